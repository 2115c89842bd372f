#include "pcmk_remote.h"

#include "cib_wire.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace pcmkapi::remote {

struct Peer {
    std::string where, user;
    std::timed_mutex io; /* one exchange at a time */
    std::mutex m;        /* pid and fd, against a close from another thread */
    pid_t pid = -1;
    int fd = -1;
    bool dead = false;
    bool closing = false; /* close() killed the helper under an exchange */
    Failure why;          /* once dead */
};

namespace {

std::atomic<int64_t> g_action{0}; /* steady-clock ns; 0: none */
std::atomic<int32_t> g_helpers{0};
constexpr int32_t kSignoffMs = 1000;

int64_t ms_until(Clock::time_point t)
{
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return d < 0 ? 0 : d;
}

std::string seconds(int64_t ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(ms) / 1000.0);
    return b;
}

/* What the helper passes on of the peer's bytes: printable ASCII, bounded. */
std::string clean(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        if (out.size() >= 200)
            break;
        out += (ch >= 0x20 && ch < 0x7f) ? ch : '?';
    }
    return out;
}

Failure failure(int32_t id, std::string text) { return Failure{id, std::move(text)}; }

Failure not_cib(const Peer &p, const std::string &seen)
{
    return failure(EPROTO, "remote cluster " + p.where + " does not speak the CIB protocol" +
                               (seen.empty() ? "" : ": " + seen));
}

Failure timeout_of(const Peer &p, int32_t bound_ms, Clock::time_point deadline)
{
    Clock::time_point action = action_deadline();
    if (action <= deadline)
        return failure(ETIMEDOUT, "remote cluster " + p.where + ": the action's time ran out");
    return failure(ETIMEDOUT,
                   "remote cluster " + p.where + ": no answer within " + seconds(bound_ms) + " s");
}

/* The helper's path: next to the file this code was loaded from, never through PATH. */
std::string helper_path()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&helper_path), &info) || !info.dli_fname)
        return "";
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return "";
    std::string dir(resolved);
    size_t slash = dir.rfind('/');
    return dir.substr(0, slash + 1) + "yondra-cib-proxy";
}

void reap(Peer &p)
{
    std::lock_guard<std::mutex> lock(p.m);
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        int status;
        while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
        }
        p.pid = -1;
        --g_helpers;
    }
    if (p.fd >= 0) {
        ::close(p.fd);
        p.fd = -1;
    }
}

/* The helper ended without an answer: what its end says. */
Failure ended(Peer &p)
{
    int status = 0;
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(p.m);
        pid = p.pid;
        if (pid > 0) {
            pid_t r;
            while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (r == pid) {
                p.pid = -1;
                --g_helpers;
            }
        }
    }
    reap(p);
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status));
    return not_cib(p, "its answer ended the connection helper (" + how + ")");
}

Failure closed(const Peer &p)
{
    return failure(ENOTCONN, "remote cluster " + p.where + ": the connection is closed");
}

void die(Peer &p, Failure why)
{
    reap(p);
    p.dead = true;
    p.why = std::move(why);
}

/* detail: what the helper said; for a timeout the bound it met in ms, empty for bound_ms. */
Failure link_failure(const Peer &p, int32_t id, const std::string &detail, int32_t bound_ms)
{
    const std::string &w = p.where;
    switch (id) {
    case EACCES: return failure(id, "login refused by " + w + " for user " + p.user);
    case ETIMEDOUT: {
        char *end = nullptr;
        long ms = std::strtol(detail.c_str(), &end, 10);
        if (detail.empty() || *end || ms <= 0 || ms > INT32_MAX)
            ms = bound_ms;
        return failure(id, "remote cluster " + w + ": no answer within " + seconds(ms) + " s");
    }
    case ECONNREFUSED: return failure(id, "remote cluster " + w + " refused the connection");
    case EHOSTUNREACH:
    case ENETUNREACH: return failure(id, "remote cluster " + w + " is unreachable (no route)");
    case EPROTO:
        /* A failed handshake does not tell a stranger from a CIB that refuses us. */
        if (detail.compare(0, 4, "TLS ") == 0)
            return failure(id, "remote cluster " + w + ": " + clean(detail));
        return not_cib(p, clean(detail));
    case ENOTCONN: return failure(id, "remote cluster " + w + " closed the connection");
    default: return failure(id, "remote cluster " + w + ": " + std::strerror(id));
    }
}

/* One request and its reply; the caller holds p.io. */
Result exchange(Peer &p, uint32_t kind, const void *payload, size_t len, uint32_t max_reply,
                Clock::time_point deadline, int32_t bound_ms, std::string *out)
{
    Result r;
    if (p.dead) {
        r.why = p.why;
        r.rc = -r.why.id;
        return r;
    }
    int64_t left = ms_until(deadline);
    if (left <= 0) {
        r.why = timeout_of(p, bound_ms, deadline);
        r.rc = -ETIMEDOUT;
        return r; /* nothing sent: the connection stays usable */
    }
    int64_t until = pcmkapi::wire::now_ms() + left;
    pcmkapi::wire::Header h{kind, 0, static_cast<uint32_t>(left), static_cast<uint32_t>(len)};
    int rc = pcmkapi::wire::write_all(p.fd, &h, sizeof h, until);
    if (rc == 0 && len)
        rc = pcmkapi::wire::write_all(p.fd, payload, len, until);
    pcmkapi::wire::Header a{};
    if (rc == 0)
        rc = pcmkapi::wire::read_all(p.fd, &a, sizeof a, until);
    bool sane = rc == 0 && a.kind == kind && a.arg <= pcmkapi::wire::kLink && a.rc <= 0 &&
                a.rc > -100000 && a.len <= max_reply &&
                (a.arg == pcmkapi::wire::kCluster || a.rc < 0);
    std::string body;
    if (sane && a.len) {
        body.resize(a.len);
        rc = pcmkapi::wire::read_all(p.fd, &body[0], a.len, until);
        sane = rc == 0 && body.find('\0') == std::string::npos;
    }
    if (rc == -ETIMEDOUT) {
        die(p, timeout_of(p, bound_ms, deadline));
    } else if ((rc == -ECONNRESET || rc == -EPIPE) && p.closing) {
        die(p, closed(p));
    } else if (rc == -ECONNRESET || rc == -EPIPE) {
        die(p, ended(p));
    } else if (rc != 0 || !sane) {
        die(p, not_cib(p, "a malformed answer from its connection helper"));
    } else if (a.arg == pcmkapi::wire::kLink) {
        die(p, link_failure(p, -a.rc, body, bound_ms));
    } else {
        r.rc = a.rc;
        if (out)
            *out = std::move(body);
        return r;
    }
    r.why = p.why;
    r.rc = -r.why.id;
    return r;
}

Result locked_exchange(Peer &p, uint32_t kind, const void *payload, size_t len, uint32_t max_reply,
                       Clock::time_point deadline, int32_t bound_ms, std::string *out)
{
    if (!p.io.try_lock_until(deadline)) {
        Result r;
        r.why = timeout_of(p, bound_ms, deadline);
        r.rc = -ETIMEDOUT;
        return r;
    }
    Result r = exchange(p, kind, payload, len, max_reply, deadline, bound_ms, out);
    p.io.unlock();
    return r;
}

bool spawn(Peer &p, Failure *why)
{
    std::string path = helper_path();
    int sv[2];
    if (path.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = failure(EIO, "remote cluster " + p.where + ": cannot start the connection helper");
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&fa, 4);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string memory = std::to_string(pcmkapi::wire::kHelperMemory);
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("--memory"),
                    const_cast<char *>(memory.c_str()), nullptr};
    /* A clean environment: nothing of the caller's (its OCF_RESKEY_* least of all), but
     * the TLS policy file the caller's own TLS would follow. */
    std::string policy;
    if (const char *file = std::getenv("GNUTLS_SYSTEM_PRIORITY_FILE"))
        policy = std::string("GNUTLS_SYSTEM_PRIORITY_FILE=") + file;
    char *envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                    const_cast<char *>("LC_ALL=C"),
                    policy.empty() ? nullptr : const_cast<char *>(policy.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        *why = failure(rc, "remote cluster " + p.where + ": cannot start the connection helper " +
                               path + ": " + std::strerror(rc));
        return false;
    }
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(p.m);
    p.pid = pid;
    p.fd = sv[0];
    ++g_helpers;
    return true;
}

} /* namespace */

void set_action_deadline(int32_t ms_from_now)
{
    if (ms_from_now <= 0) {
        g_action = 0;
        return;
    }
    auto t = Clock::now() + std::chrono::milliseconds(ms_from_now);
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    g_action = ns ? ns : 1;
}

Clock::time_point action_deadline()
{
    int64_t ns = g_action.load();
    if (!ns)
        return Clock::time_point::max();
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

Failure timed_out(const std::string &where, int32_t bound_ms, Clock::time_point deadline)
{
    Peer p;
    p.where = where;
    return timeout_of(p, bound_ms, deadline);
}

std::shared_ptr<Peer> open(const char *address, int32_t port, const char *user,
                           const char *password, int32_t bound_ms, Failure *why)
{
    auto p = std::make_shared<Peer>();
    p->where = std::string(address) + ":" + std::to_string(port);
    p->user = user;
    Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::milliseconds(bound_ms), action_deadline());
    if (std::strlen(address) > pcmkapi::wire::kFieldMax ||
        std::strlen(user) > pcmkapi::wire::kFieldMax ||
        std::strlen(password) > pcmkapi::wire::kFieldMax) {
        *why = failure(EINVAL, "remote cluster " + p->where +
                                   ": the address, user or password is too long");
        return nullptr;
    }
    if (ms_until(deadline) <= 0) {
        *why = timeout_of(*p, bound_ms, deadline);
        return nullptr;
    }
    if (!spawn(*p, why))
        return nullptr;
    std::vector<char> login;
    auto add = [&](const char *s) { login.insert(login.end(), s, s + std::strlen(s) + 1); };
    std::string port_text = std::to_string(port);
    add(address);
    add(port_text.c_str());
    add(user);
    add(password);
    Result r = locked_exchange(*p, pcmkapi::wire::kSignon, login.data(), login.size(),
                               pcmkapi::wire::kMaxText, deadline, bound_ms, nullptr);
    explicit_bzero(login.data(), login.size());
    if (r.why.id == 0 && r.rc != 0)
        r.why = link_failure(*p, -r.rc, "", bound_ms);
    if (r.why.id != 0) {
        reap(*p);
        *why = r.why;
        return nullptr;
    }
    return p;
}

Result query(Peer &p, Clock::time_point deadline, int32_t bound_ms, std::string *xml)
{
    return locked_exchange(p, pcmkapi::wire::kQuery, nullptr, 0, pcmkapi::wire::kMaxCib, deadline,
                           bound_ms, xml);
}

Result write(Peer &p, Op op, const char *section, const std::string &xml,
             Clock::time_point deadline, int32_t bound_ms)
{
    std::string payload(1, static_cast<char>(op));
    payload += section;
    payload += '\0';
    payload += xml;
    if (payload.size() > pcmkapi::wire::kMaxRequest) {
        Result r;
        r.rc = -EMSGSIZE;
        return r;
    }
    return locked_exchange(p, pcmkapi::wire::kWrite, payload.data(), payload.size(),
                           pcmkapi::wire::kMaxText, deadline, bound_ms, nullptr);
}

int close(Peer &p)
{
    if (!p.io.try_lock()) {
        {
            std::lock_guard<std::mutex> lock(p.m);
            p.closing = true;
            if (p.pid > 0)
                kill(p.pid, SIGKILL); /* ends the exchange in flight */
        }
        p.io.lock();
    }
    int rc = 0;
    if (!p.dead) {
        Clock::time_point deadline =
            std::min(Clock::now() + std::chrono::milliseconds(kSignoffMs), action_deadline());
        Result r = exchange(p, pcmkapi::wire::kSignoff, nullptr, 0, pcmkapi::wire::kMaxText,
                            deadline, kSignoffMs, nullptr);
        rc = r.why.id ? 0 : r.rc; /* a peer gone at the close is no failure of the close */
    }
    die(p, closed(p));
    p.io.unlock();
    return rc;
}

int32_t helpers() { return g_helpers.load(); }

} /* namespace pcmkapi::remote */
