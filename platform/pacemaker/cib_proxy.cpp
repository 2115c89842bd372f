/* yondra-cib-proxy: the session holder of one remote CIB for the cluster API on this node,
 * per (address, port, user, password), or (--cluster local) of this node's own CIB. This file is
 * the process: its arguments and limits, its socket, the one poll loop that serves clients one
 * request at a time and keeps the session up between them, the watchdog and the idle exit.
 * What it holds is holder.h's record; the remote CIB's protocol is cib_session.h's, the mirror
 * holder_mirror.h's, this node's copy holder_local.h's, the requests holder_serve.h's. */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "cib_wire.h"
#include "holder.h"
#include "holder_check.h"
#include "holder_log.h"
#include "holder_mirror.h"
#include "holder_serve.h"
#include "node_settings.h"
#include "pcmk_xml.h"

namespace {

namespace wire = pcmkapi::wire;
using namespace pcmkapi::holder;

constexpr int64_t kTickMs = 250;            /* heartbeat and housekeeping */
constexpr int64_t kFreshnessMaxMs = 300000; /* a node's setting beyond it is a typo */
constexpr unsigned kWatchdogS = 120;
constexpr size_t kMaxClients = 256;

Holder g_h;

bool uid_is_root(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

bool same_file(const char *path, ino_t ino)
{
    struct stat st;
    return lstat(path, &st) == 0 && st.st_ino == ino;
}

/* Ends: the socket goes, and with the last socket of its name the start lock's file, under that
 * lock (an opener that took the lock on a file no longer there takes it again). */
[[noreturn]] void leave(const char *path, ino_t ino, const char *why)
{
    notice(std::string("ends: ") + why);
    std::string name(path);
    name.resize(name.rfind('-')); /* NAME-SLOT.sock */
    const std::string lock_path = name + ".lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool locked = false;
    for (int i = 0; lock >= 0 && i < 100 && !(locked = flock(lock, LOCK_EX | LOCK_NB) == 0); ++i)
        usleep(1000);
    if (same_file(path, ino))
        unlink(path);
    bool last = true;
    for (int slot = 0; slot < wire::kSlots && last; ++slot) {
        struct stat st;
        last = lstat((name + "-" + std::to_string(slot) + ".sock").c_str(), &st) != 0;
    }
    if (locked && last)
        unlink(lock_path.c_str());
    _exit(0);
}

[[noreturn]] void run(int listener, const char *path, ino_t ino, int64_t idle_ms)
{
    std::vector<Client> clients;
    int64_t last_client = wire::now_ms();
    for (;;) {
        alarm(kWatchdogS); /* a holder stuck anywhere ends; the next open starts another */
        std::vector<pollfd> fds;
        fds.push_back(pollfd{listener, POLLIN, 0});
        const bool up = !g_h.local && g_h.link.up;
        fds.push_back(pollfd{up ? g_h.link.command.fd : -1, POLLIN, 0});
        fds.push_back(pollfd{up ? g_h.link.callback.fd : -1, POLLIN, 0});
        for (const Client &c : clients)
            fds.push_back(pollfd{c.fd, POLLIN, 0});
        /* Records GnuTLS read ahead wake no poll. */
        bool pending = up && pcmkapi::session::pending(g_h.link);
        ::poll(fds.data(), fds.size(), pending ? 0 : static_cast<int>(kTickMs));
        if (up && (fds[1].revents || fds[2].revents || pending))
            dispatch(g_h);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!fds[i + 3].revents)
                continue;
            if (!serve(g_h, clients[i])) {
                close(clients[i].fd);
                clients[i].fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const Client &c) { return c.fd < 0; }),
                      clients.end());
        if (fds[0].revents) {
            int fd;
            while ((fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                if (!uid_is_root(fd) || clients.size() >= kMaxClients)
                    close(fd);
                else
                    clients.push_back(Client{fd, false});
            }
        }
        int64_t now = wire::now_ms();
        if (!clients.empty())
            last_client = now;
        bool idle = clients.empty() && now - last_client >= idle_ms;
        bool nothing_kept = clients.empty() && !live(g_h) &&
                            (g_h.failed_ms < 0 || now - g_h.failed_ms >= kFreshFloorMs) &&
                            now - last_client >= kFreshFloorMs;
        if (idle || nothing_kept || !same_file(path, ino))
            leave(path, ino,
                  idle           ? "no client for its idle time"
                  : nothing_kept ? "no session to keep"
                                 : "its socket was removed");
        upkeep(g_h); /* after: a holder that leaves asks the remote cluster nothing first */
    }
}

} /* namespace */

int main(int argc, char **argv)
{
    /* No core and no ptrace: this process holds a clear password while it signs on. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    /* One sign-on checked afresh, its answer on standard output (holder_check.h). */
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        char *end = nullptr;
        const unsigned long long ms = std::strtoull(argv[2], &end, 10);
        rlimit as{wire::kHelperMemory, wire::kHelperMemory};
        if (*end || ms == 0 || ms > 3600000 || setrlimit(RLIMIT_AS, &as) != 0)
            return 2;
        signal(SIGPIPE, SIG_IGN);
        return pcmkapi::check::run(static_cast<int64_t>(ms));
    }
    const char *path = nullptr;
    unsigned long long memory = 0, idle_s = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        char *end = nullptr;
        if (std::strcmp(argv[i], "--serve") == 0)
            path = argv[i + 1];
        else if (std::strcmp(argv[i], "--memory") == 0)
            memory = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--log") == 0)
            log_to(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle") == 0)
            idle_s = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--cluster") == 0 &&
                 (std::strcmp(argv[i + 1], "local") == 0 ||
                  std::strcmp(argv[i + 1], "remote") == 0))
            g_h.local = std::strcmp(argv[i + 1], "local") == 0;
        else
            return 2;
        if (end && *end)
            return 2;
    }
    if (!path || argc % 2 != 1 || memory == 0 || idle_s == 0 || idle_s > 86400 ||
        std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "yondra-cib-proxy is started by the cluster API only\n");
        return 2;
    }
    int64_t floor_ms = 0;
    namespace settings = pcmkapi::settings;
    using settings::Setting;
    switch (settings::number(settings::kFile, settings::kFreshnessKey, kFreshFloorMs,
                             kFreshnessMaxMs, &floor_ms)) {
    case Setting::found: g_h.floor_ms = floor_ms; break;
    case Setting::absent: break;
    case Setting::refused:
        notice(std::string(settings::kFile) +
               " is no regular file of root's alone that others cannot write: not read");
        break;
    case Setting::invalid:
        notice(std::string(settings::kFreshnessKey) + " in " + settings::kFile +
               " is no number from " + std::to_string(kFreshFloorMs) + " to " +
               std::to_string(kFreshnessMaxMs) + ": not used");
        break;
    }
    rlimit as{memory, memory};
    if (setrlimit(RLIMIT_AS, &as) != 0)
        return 2;
    signal(SIGPIPE, SIG_IGN);

    /* The caller removed a stale socket under its lock; it connects once this process ended,
     * by when the socket listens. */
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    umask(077);
    struct stat st;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0 || lstat(path, &st) != 0)
        return 1;
    pid_t pid = fork();
    if (pid < 0) {
        unlink(path);
        return 1;
    }
    if (pid > 0)
        _exit(0);
    setsid();
    pcmkapi::pcmk_xml_thread_init();
    run(listener, path, st.st_ino, static_cast<int64_t>(idle_s) * 1000);
}
