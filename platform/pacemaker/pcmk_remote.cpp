#include "pcmk_remote.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <nettle/sha2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cib_version.h"
#include "cib_wire.h"
#include "node_settings.h"

namespace pcmkapi::remote {

struct Peer {
    bool local = false; /* the holder of this node's own CIB */
    std::string where, user;
    std::timed_mutex io; /* one exchange at a time */
    std::mutex m;        /* fd, against a close from another thread */
    int fd = -1;         /* to the session holder */
    bool dead = false;
    bool closing = false; /* close() cut the socket under an exchange */
    Failure why;          /* once dead */
};

namespace {

std::atomic<int64_t> g_action{0}; /* steady-clock ns; 0: none */
std::atomic<int32_t> g_tls{HRXPCMK_TLS_AUTO};
std::atomic<int32_t> g_helpers{0};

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

/* How a failure names the cluster behind its holder. */
std::string who(const Peer &p) { return p.local ? p.where : "remote cluster " + p.where; }

Failure failure(int32_t id, std::string text, int32_t cause = HRXPCMK_CAUSE_OTHER)
{
    return Failure{id, std::move(text), cause};
}

/* The remote cluster could not be reached or answered nothing usable. */
Failure lost(int32_t id, std::string text)
{
    return failure(id, std::move(text), HRXPCMK_CAUSE_LINK);
}

Failure not_cib(const Peer &p, const std::string &seen)
{
    return lost(EPROTO,
                who(p) + " does not speak the CIB protocol" + (seen.empty() ? "" : ": " + seen));
}

Failure timeout_of(const Peer &p, int32_t bound_ms, Clock::time_point deadline)
{
    Clock::time_point action = action_deadline();
    if (action <= deadline)
        return failure(ETIMEDOUT, who(p) + ": the action's time ran out", HRXPCMK_CAUSE_DEADLINE);
    return lost(ETIMEDOUT, who(p) + ": no answer within " + seconds(bound_ms) + " s");
}

void reap(Peer &p)
{
    std::lock_guard<std::mutex> lock(p.m);
    if (p.fd >= 0) {
        ::close(p.fd);
        p.fd = -1;
        --g_helpers;
    }
}

/* The holder went away under an exchange (killed, or it crashed on what the remote sent):
 * this node's trouble, told as such; the remote cluster's state is not known meanwhile. */
Failure ended(Peer &p)
{
    reap(p);
    return lost(ECONNABORTED,
                (p.local ? std::string("this node's CIB holder")
                         : "this node's session holder for remote cluster " + p.where) +
                    " ended; a new one is starting");
}

Failure closed(const Peer &p) { return failure(ENOTCONN, who(p) + ": the connection is closed"); }

void die(Peer &p, Failure why)
{
    reap(p);
    p.dead = true;
    p.why = std::move(why);
}

/* The words of a link's failure, from the holder's cause, its number and its fields. */
Failure link_failure(const Peer &p, int32_t id, uint32_t cause, uint32_t value,
                     const std::string &fields, int32_t bound_ms)
{
    const std::string w = who(p);
    switch (cause) {
    case pcmkapi::wire::kLoginRefused:
        return failure(id, "login refused by " + p.where + " for user " + p.user,
                       HRXPCMK_CAUSE_LOGIN_REFUSED);
    case pcmkapi::wire::kSilent: {
        /* the holder knows the remote cluster silent since then, longer than its mirror stays
         * fresh on this link (the bound, in ms, is the field) */
        std::string text = w + ": no answer for " + seconds(value / 100 * 100) + " s";
        char *end = nullptr;
        const long bound = fields.size() < 12 ? std::strtol(fields.c_str(), &end, 10) : 0;
        if (end && *end == '\0' && bound > 0 && bound <= INT32_MAX)
            text += " (>" + seconds(bound / 100 * 100) + " s)";
        return lost(id, text);
    }
    case pcmkapi::wire::kNoAnswer:
        return lost(id, w + ": no answer within " +
                            seconds(value > 0 && value <= INT32_MAX ? value : bound_ms) + " s");
    case pcmkapi::wire::kTlsNotTried:
        return failure(id,
                       w + ": TLS handshake not tried: this node's TLS policy disables anonymous "
                           "Diffie-Hellman (ANON-DH), which a remote CIB needs",
                       HRXPCMK_CAUSE_TLS_POLICY);
    case pcmkapi::wire::kTlsFailed: {
        const std::string said = clean(fields);
        if (value == pcmkapi::wire::kTlsSetUp)
            return lost(id, w + ": TLS set-up failed (" + said + ")");
        if (value == pcmkapi::wire::kTlsRecord)
            return lost(id, w + ": TLS record refused (" + said + ")");
        /* A failed handshake does not tell a stranger from a CIB that refuses us. */
        return lost(id, w +
                            ": TLS handshake failed: not a CIB, or one whose TLS policy refuses "
                            "anonymous DH (" +
                            said + ")");
    }
    case pcmkapi::wire::kUnreadable: {
        /* The holder keeps the session: the CIB is read again as it changes. */
        const size_t end = fields.find('\0');
        const std::string features = fields.substr(0, end);
        const std::string schema =
            end == std::string::npos ? ""
                                     : fields.substr(end + 1, fields.find('\0', end + 1) - end - 1);
        const pcmkapi::Format f = value > pcmkapi::kReadable && value < pcmkapi::kFormats
                                      ? static_cast<pcmkapi::Format>(value)
                                      : pcmkapi::kNewSchema;
        return failure(id, w + " " + pcmkapi::format_text(f, features, schema),
                       HRXPCMK_CAUSE_UNREADABLE);
    }
    case pcmkapi::wire::kUntrusted:
        return failure(id, w + ": " + clean(fields), HRXPCMK_CAUSE_UNTRUSTED);
    case pcmkapi::wire::kLocalTls: return failure(id, clean(fields), HRXPCMK_CAUSE_LOCAL_TLS);
    default: break;
    }
    switch (id) {
    case EACCES:
        return failure(id, "login refused by " + p.where + " for user " + p.user,
                       HRXPCMK_CAUSE_LOGIN_REFUSED);
    case ETIMEDOUT: return lost(id, w + ": no answer within " + seconds(bound_ms) + " s");
    case ECONNREFUSED: return lost(id, w + " refused the connection");
    case EHOSTUNREACH:
    case ENETUNREACH: return lost(id, w + " is unreachable (no route)");
    case EPROTO: return not_cib(p, clean(fields));
    case ENOTCONN: return lost(id, w + " closed the connection");
    default: return lost(id, w + ": " + std::strerror(id));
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
    pcmkapi::wire::Header h =
        pcmkapi::wire::request(kind, static_cast<uint32_t>(left), static_cast<uint32_t>(len));
    int rc = pcmkapi::wire::write_all(p.fd, &h, sizeof h, until);
    if (rc == 0 && len)
        rc = pcmkapi::wire::write_all(p.fd, payload, len, until);
    pcmkapi::wire::Header a{};
    if (rc == 0)
        rc = pcmkapi::wire::read_all(p.fd, &a, sizeof a, until);
    const bool other_build = rc == 0 && a.version != pcmkapi::wire::kVersion;
    bool sane = rc == 0 && !other_build && a.kind == kind && a.arg < pcmkapi::wire::kCauses &&
                a.rc <= 0 && a.rc > -100000 && a.len <= max_reply &&
                (a.arg == pcmkapi::wire::kCluster || a.rc < 0);
    std::string body;
    if (sane && a.len) {
        body.resize(a.len);
        rc = pcmkapi::wire::read_all(p.fd, &body[0], a.len, until);
        /* XML and texts hold no NUL; the state and attribute answers and a cause's fields
         * separate by it */
        sane = rc == 0 && (kind == pcmkapi::wire::kState || kind == pcmkapi::wire::kResource ||
                           kind == pcmkapi::wire::kCommand || a.arg == pcmkapi::wire::kUnreadable ||
                           body.find('\0') == std::string::npos);
    }
    if (other_build) {
        die(p,
            failure(EPROTO, "this node's session holder for " + who(p) + " is of another build"));
    } else if (rc == -ETIMEDOUT) {
        die(p, timeout_of(p, bound_ms, deadline));
    } else if (p.closing) {
        die(p, closed(p));
    } else if (rc == -ECONNRESET || rc == -EPIPE) {
        die(p, ended(p));
    } else if (rc != 0 || !sane) {
        die(p, not_cib(p, "a malformed answer from its connection helper"));
    } else if (a.arg != pcmkapi::wire::kCluster) {
        die(p, link_failure(p, -a.rc, a.arg, a.value, body, bound_ms));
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

const char *const kRunDir = "/run/yondra";
using pcmkapi::wire::kSlots;

Failure holder_failure(const Peer &p, int err, const std::string &what)
{
    return failure(err, who(p) + ": " + what);
}

/* The folder of the holders' sockets: root's alone, or no holder is trusted. */
bool run_dir_ok(const Peer &p, Failure *why)
{
    mkdir(kRunDir, 0700);
    struct stat st;
    if (lstat(kRunDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 077) != 0) {
        *why = holder_failure(p, EPERM,
                              std::string("the session folder ") + kRunDir +
                                  " is not a folder of root's alone (mode 0700)");
        return false;
    }
    return true;
}

/* The sockets' common name: a hash of what a session is for besides the password (which
 * each holder compares itself), of the TLS it speaks (the certificates' paths: a changed
 * setting gets a session of its own), and of this network namespace and TLS policy; for this
 * node's own CIB (address null), of the namespaces its IPC lives in. */
std::string session_name(const char *address, int32_t port, const char *user,
                         const std::string &tls = "")
{
    std::string key = address ? std::string(address) + '\0' + std::to_string(port) + '\0' + user +
                                    '\0' + tls + '\0'
                              : std::string("local") + '\0';
    if (const char *file = std::getenv("GNUTLS_SYSTEM_PRIORITY_FILE"); file && address)
        key += file;
    const std::vector<const char *> spaces =
        address ? std::vector<const char *>{"net"} : std::vector<const char *>{"net", "ipc", "mnt"};
    for (const char *space : spaces) {
        struct stat ns;
        if (stat((std::string("/proc/self/ns/") + space).c_str(), &ns) == 0)
            key += '\0' + std::to_string(ns.st_ino);
    }
    /* nettle, not GnuTLS: a monitor served by holders maps no TLS library at all */
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, key.size(), reinterpret_cast<const uint8_t *>(key.data()));
    sha256_digest(&ctx, sizeof digest, digest);
    static const char hex[] = "0123456789abcdef";
    /* the build of cib_wire.h's messages: a holder left by another release is never asked
     * (v1 took no TLS requirement and would sign on anonymously) */
    std::string out =
        std::string(kRunDir) + "/cib-v" + std::to_string(pcmkapi::wire::kVersion) + "-";
    for (int i = 0; i < 12; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

/* A connected socket to a holder of root's, or -1 (errno: ENOENT or ECONNREFUSED when none
 * listens there). */
int dial(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int err = errno == EAGAIN ? ECONNREFUSED : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

/* Starts a holder listening on `path` (under the caller's lock): the program forks and ends
 * once its socket listens, so that the holder is nobody's child here. */
bool start_holder(const Peer &p, const std::string &path, Clock::time_point deadline, Failure *why)
{
    std::string program = beside_library("yondra-cib-proxy");
    if (program.empty()) {
        *why = holder_failure(p, EIO, "cannot find its session holder");
        return false;
    }
    unlink(path.c_str()); /* a stale socket of a holder that is gone */
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    holder_signals(&attr);
    std::string memory = std::to_string(pcmkapi::wire::kHelperMemory);
    /* How long a holder stays without a client: 10 minutes; tests shorten it. */
    std::string idle = "600";
    if (const char *s = std::getenv("YONDRA_CIB_IDLE_S")) {
        long v = std::strtol(s, nullptr, 10);
        if (v >= 1 && v <= 600)
            idle = std::to_string(v);
    }
    char *argv[] = {const_cast<char *>(program.c_str()),
                    const_cast<char *>("--serve"),
                    const_cast<char *>(path.c_str()),
                    const_cast<char *>("--memory"),
                    const_cast<char *>(memory.c_str()),
                    const_cast<char *>("--idle"),
                    const_cast<char *>(idle.c_str()),
                    const_cast<char *>("--cluster"),
                    const_cast<char *>(p.local ? "local" : "remote"),
                    nullptr,
                    nullptr,
                    nullptr};
    /* Its lines go where the action's own go: the log file the executor named. */
    const char *log = std::getenv("HA_LOGFILE");
    if (log && log[0] == '/') {
        argv[9] = const_cast<char *>("--log");
        argv[10] = const_cast<char *>(log);
    }
    HolderEnvironment env;
    holder_environment(&env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, env.vars);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        *why = holder_failure(
            p, rc, "cannot start its session holder " + program + ": " + std::strerror(rc));
        return false;
    }
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            status = 1;
            break;
        }
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *why = timeout_of(p, 0, deadline);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = holder_failure(p, EIO, "its session holder did not start");
        return false;
    }
    return true;
}

/* One holder's socket for slot `slot`: connected to the one there, or to a new one. */
int holder_socket(const Peer &p, const std::string &name, int slot, Clock::time_point deadline,
                  Failure *why)
{
    const std::string path = name + "-" + std::to_string(slot) + ".sock";
    int fd = dial(path);
    if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED))
        return fd >= 0 ? fd
                       : (*why = holder_failure(p, errno, "no session holder of root's at " + path),
                          -1);
    /* One start at a time: whoever holds the lock starts it, the others find it there. */
    const std::string lock_path = name + ".lock";
    int lock = -1;
    for (;;) {
        lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            *why = holder_failure(p, errno, "cannot lock " + lock_path);
            return -1;
        }
        while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() >= deadline) {
                ::close(lock);
                *why = timeout_of(p, 0, deadline);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        /* The last holder of a name removes its lock file under the lock as it ends: a lock
         * on a file no longer there excludes nobody, so it is taken again. */
        struct stat held, named;
        if (fstat(lock, &held) == 0 && lstat(lock_path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            break;
        ::close(lock);
    }
    fd = dial(path);
    if (fd < 0 && start_holder(p, path, deadline, why))
        fd = dial(path);
    if (fd < 0 && why->id == 0)
        *why = holder_failure(p, errno ? errno : EIO, "cannot reach its session holder");
    ::close(lock); /* and with it the lock */
    return fd;
}
} /* namespace */

void set_tls_requirement(int32_t requirement)
{
    g_tls = requirement == HRXPCMK_TLS_CERTIFICATES || requirement == HRXPCMK_TLS_ANONYMOUS
                ? requirement
                : HRXPCMK_TLS_AUTO;
}

int32_t tls_requirement() { return g_tls.load(); }

bool tls_choice(int32_t requirement, std::string *key, Failure *why)
{
    settings::Tls tls;
    std::string bad;
    int rc = settings::tls(settings::kFile, &tls, &bad);
    const bool anonymous =
        requirement == HRXPCMK_TLS_ANONYMOUS ||
        (requirement != HRXPCMK_TLS_CERTIFICATES && rc == 0 && !tls.configured());
    if (anonymous) {
        if (key)
            *key = "anon";
        return true;
    }
    if (rc == 0 && !tls.configured()) {
        *why = failure(ENOKEY,
                       std::string("certificates required, and ") + settings::kFile +
                           " names none (CIB_ca_file, CIB_cert_file, CIB_key_file)",
                       HRXPCMK_CAUSE_LOCAL_TLS);
        return false;
    }
    if (rc == 0)
        rc = settings::tls_files_readable(tls, &bad);
    if (rc != 0) {
        *why = failure(ENOKEY, "this node's " + bad, HRXPCMK_CAUSE_LOCAL_TLS);
        return false;
    }
    if (key)
        *key =
            std::string("x509") + '\0' + tls.ca + '\0' + tls.cert + '\0' + tls.key + '\0' + tls.crl;
    return true;
}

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

Failure link_failure_at(const std::string &where, const std::string &user, int32_t id,
                        uint32_t cause, uint32_t value, const std::string &fields, int32_t bound_ms)
{
    Peer p;
    p.where = where;
    p.user = user;
    return link_failure(p, id, cause, value, fields, bound_ms);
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
    if (!run_dir_ok(*p, why))
        return nullptr;
    /* This node's files read again at each open: a changed setting reaches a new session. */
    std::string tls;
    if (!tls_choice(g_tls.load(), &tls, why))
        return nullptr;
    std::vector<char> login;
    auto add = [&](const char *s) { login.insert(login.end(), s, s + std::strlen(s) + 1); };
    std::string port_text = std::to_string(port);
    add(address);
    add(port_text.c_str());
    add(user);
    add(password);
    add(tls.compare(0, 4, "x509") == 0 ? "x509" : "anon");
    const std::string name = session_name(address, port, user, tls);
    /* Each holder serves one password; another password is told so and tries the next. A
     * holder that ends under the sign-on is replaced once, within the deadline. */
    Result r;
    r.rc = -EKEYREJECTED;
    bool replaced = false;
    for (int slot = 0; slot < kSlots && r.rc == -EKEYREJECTED && r.why.id == 0; ++slot) {
        int fd = holder_socket(*p, name, slot, deadline, why);
        if (fd < 0) {
            explicit_bzero(login.data(), login.size());
            if (why->id == ETIMEDOUT)
                *why = timeout_of(*p, bound_ms, deadline);
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(p->m);
            p->fd = fd;
            p->dead = false;
            ++g_helpers;
        }
        r = locked_exchange(*p, pcmkapi::wire::kSignon, login.data(), login.size(),
                            pcmkapi::wire::kMaxText, deadline, bound_ms, nullptr);
        if (r.rc == -EKEYREJECTED && r.why.id == 0)
            reap(*p);
        if (r.why.id == ECONNABORTED && !replaced && ms_until(deadline) > 0) {
            replaced = true;
            r = Result{};
            r.rc = -EKEYREJECTED;
            --slot;
        }
    }
    explicit_bzero(login.data(), login.size());
    /* Holders keep only passwords that signed on: these are all in use. What the remote group
     * does is not known, which is no failure of this node's. */
    if (r.why.id == 0 && r.rc == -EKEYREJECTED)
        r.why =
            lost(EUSERS, "remote cluster " + p->where + ": sessions of " + std::to_string(kSlots) +
                             " passwords of user " + p->user + " are kept already");
    if (r.why.id == 0 && r.rc != 0)
        r.why = link_failure(*p, -r.rc, pcmkapi::wire::kLinkLost, 0, "", bound_ms);
    if (r.why.id != 0) {
        reap(*p);
        *why = r.why;
        return nullptr;
    }
    return p;
}

void holder_signals(posix_spawnattr_t *attr)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void holder_environment(HolderEnvironment *e)
{
    e->policy.clear();
    if (const char *file = std::getenv("GNUTLS_SYSTEM_PRIORITY_FILE"))
        e->policy = std::string("GNUTLS_SYSTEM_PRIORITY_FILE=") + file;
    e->vars[0] = const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    e->vars[1] = const_cast<char *>("LC_ALL=C");
    e->vars[2] = e->policy.empty() ? nullptr : &e->policy[0];
    e->vars[3] = nullptr;
}

std::string beside_library(const char *file)
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&beside_library), &info) || !info.dli_fname)
        return "";
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return "";
    std::string dir(resolved);
    return dir.substr(0, dir.rfind('/') + 1) + file;
}

std::shared_ptr<Peer> open_local(int32_t bound_ms, Failure *why, int *refused)
{
    *refused = 0;
    auto p = std::make_shared<Peer>();
    p->local = true;
    p->where = "the local cluster";
    Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::milliseconds(bound_ms), action_deadline());
    if (ms_until(deadline) <= 0) {
        *why = timeout_of(*p, bound_ms, deadline);
        return nullptr;
    }
    if (!run_dir_ok(*p, why))
        return nullptr;
    int fd = holder_socket(*p, session_name(nullptr, 0, nullptr), 0, deadline, why);
    if (fd < 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->fd = fd;
        ++g_helpers;
    }
    Result r = locked_exchange(*p, pcmkapi::wire::kSignon, nullptr, 0, pcmkapi::wire::kMaxText,
                               deadline, bound_ms, nullptr);
    if (r.why.id == 0 && r.rc != 0) {
        reap(*p);
        *refused = r.rc;
        return nullptr;
    }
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
            if (p.fd >= 0)
                shutdown(p.fd, SHUT_RDWR); /* ends the exchange in flight */
        }
        p.io.lock();
    }
    die(p, closed(p));
    p.io.unlock();
    return 0;
}

Result ask(Peer &p, uint32_t kind, const std::string &payload, Clock::time_point deadline,
           int32_t bound_ms, std::string *out)
{
    return locked_exchange(p, kind, payload.data(), payload.size(),
                           kind == pcmkapi::wire::kQuery ? pcmkapi::wire::kMaxCib
                                                         : pcmkapi::wire::kMaxRequest,
                           deadline, bound_ms, out);
}

int32_t helpers() { return g_helpers.load(); }

} /* namespace pcmkapi::remote */
