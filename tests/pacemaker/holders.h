/* What the tests see of the session holders from outside: the holder processes of the build
 * under test running (in this PID namespace), the socket each serves, whether one has ended,
 * and the mirror one holds, read over its socket as the library reads it. */
#ifndef YONDRA_TESTS_PCMK_HOLDERS_H
#define YONDRA_TESTS_PCMK_HOLDERS_H

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cib_wire.h"
#include "hrxapi.h"

namespace holders {

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string pid_namespace(const std::string &pid)
{
    char target[64] = {};
    ssize_t n = readlink(("/proc/" + pid + "/ns/pid").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

/* The holder the library under test starts: the one beside it. */
inline std::string this_builds_holder()
{
    Dl_info info{};
    char dir[PATH_MAX];
    if (!dladdr(reinterpret_cast<void *>(&HRXClusterOpen), &info) || !info.dli_fname ||
        !realpath(info.dli_fname, dir))
        return "";
    std::string path(dir);
    return path.substr(0, path.rfind('/') + 1) + "yondra-cib-proxy";
}

inline std::string exe_of(const std::string &pid)
{
    char target[PATH_MAX] = {};
    ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

/* PIDs of this build's holders running now in this PID namespace: a cluster's nodes keep
 * theirs in namespaces of their own, another build's tests (run beside these) their own
 * binary, and the tests never touch those. */
inline std::vector<std::string> running()
{
    std::vector<std::string> out;
    const std::string ours = pid_namespace("self");
    static const std::string holder = this_builds_holder();
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::string argv = slurp(std::string("/proc/") + e->d_name + "/cmdline");
            std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
            size_t paren = stat.rfind(')');
            bool zombie = paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
            if (!zombie && argv.find("yondra-cib-proxy") != std::string::npos &&
                argv.find("--serve") != std::string::npos && pid_namespace(e->d_name) == ours &&
                exe_of(e->d_name) == holder)
                out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

/* The socket a holder serves. */
inline std::string socket_of(const std::string &pid)
{
    std::string argv = slurp("/proc/" + pid + "/cmdline");
    size_t at = argv.find(std::string("--serve") + '\0');
    return at == std::string::npos ? "" : std::string(argv.c_str() + at + 8);
}

/* Ended within the time (a zombie has ended: its reaper is not ours). */
inline bool gone(const std::string &pid, double within_s)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(within_s);
    while (std::chrono::steady_clock::now() < end) {
        std::string stat = slurp("/proc/" + pid + "/stat");
        size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/* One request to the holder at `path` after a sign-on; false when either failed. */
inline bool ask(const std::string &path, const std::string &login, uint32_t kind,
                const std::string &payload, std::string *answer)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const int64_t until = pcmkapi::wire::now_ms() + 5000;
    auto exchange = [&](uint32_t k, const std::string &body, std::string *out) {
        pcmkapi::wire::Header h =
            pcmkapi::wire::request(k, 5000, static_cast<uint32_t>(body.size()));
        pcmkapi::wire::Header r{};
        if (pcmkapi::wire::write_all(fd, &h, sizeof h, until) != 0 ||
            pcmkapi::wire::write_all(fd, body.data(), body.size(), until) != 0 ||
            pcmkapi::wire::read_all(fd, &r, sizeof r, until) != 0 || r.len > (64u << 20))
            return false;
        out->assign(r.len, '\0');
        return (r.len == 0 || pcmkapi::wire::read_all(fd, &(*out)[0], r.len, until) == 0) &&
               r.rc == 0;
    };
    std::string ignored;
    ok = ok && exchange(pcmkapi::wire::kSignon, login, &ignored) && exchange(kind, payload, answer);
    if (fd >= 0)
        close(fd);
    return ok;
}

} /* namespace holders */

#endif
