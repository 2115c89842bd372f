/* yondra-cib-proxy: the session holder of one remote CIB for the cluster API on this node,
 * per (address, port, user, password), or (--cluster local) of this node's own CIB, whose
 * reads it answers from one copy that it reads again whenever the CIB's version moved on. It signs
 * on once, keeps a mirror of the remote CIB current from the change notifications (applied with
 * Pacemaker's own patch functions), and answers the library's processes over a Unix socket in
 * /run/yondra: group states, resource attributes and the DC's name from the mirror while it is
 * fresh, writes over the same session. Pacemaker's remote client trusts its peer (message headers,
 * sizes, how long it waits), so it runs here, where a crash, a leak or a 60 s wait ends with this
 * process; it watches the stream on the way in (connect, TLS handshake, each message header) to
 * refuse what the library would choke on and to say what went wrong. Single-threaded, one poll
 * loop; GLib's main loop is never run, so libcib's own sources never fire. */
#include <algorithm>
#include <cerrno>
#include <crm/cib.h>
#include <crm/common/results.h>
#include <crm/common/xml.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include "pcmk_state.h"
#include "pcmk_xml.h"

namespace {

constexpr int kChannel = 3;
constexpr uint32_t kHeaderSize = 40; /* Pacemaker's remote message header */
constexpr uint32_t kEndian = 0xBADADBBD;

int64_t g_deadline = -1; /* of the request being served */
int g_connect_errno = 0; /* the last failed connect */
int g_handshake_rc = 0;  /* the last handshake's result, 0 before any */
bool g_handshake_timed_out = false;
std::string g_violation;    /* what the peer sent that no CIB sends */
int64_t g_heard_ms = 0;     /* when the last whole message came from the remote cluster */
std::vector<int> g_sockets; /* the TCP sockets the client connected */

struct Stream {
    gnutls_session_t session = nullptr;
    unsigned char header[kHeaderSize];
    uint32_t have = 0;     /* header bytes collected */
    uint64_t left = 0;     /* payload bytes of the current message still to come */
    uint64_t bytes = 0;    /* application bytes received */
    uint64_t messages = 0; /* complete messages received */
    bool closed = false;   /* the peer ended the stream */
    bool poisoned = false;
};
Stream g_streams[4];

Stream *stream_of(gnutls_session_t s)
{
    for (Stream &st : g_streams)
        if (st.session == s)
            return &st;
    for (Stream &st : g_streams)
        if (!st.session) {
            st = Stream();
            st.session = s;
            return &st;
        }
    return &g_streams[3];
}

uint64_t messages_seen()
{
    uint64_t n = 0;
    for (const Stream &st : g_streams)
        n += st.messages;
    return n;
}

bool peer_closed()
{
    for (const Stream &st : g_streams)
        if (st.closed)
            return true;
    return false;
}

std::string printable(const unsigned char *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && i < 24; ++i)
        out += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
    return out;
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

/* The header is complete: accept it or say why not. */
bool check_header(Stream &st)
{
    uint32_t f[8];
    std::memcpy(&f[0], st.header, 8);
    std::memcpy(&f[2], st.header + 24, 16);
    bool swapped = f[0] == swap32(kEndian);
    if (f[0] != kEndian && !swapped) {
        g_violation = "garbage \"" + printable(st.header, kHeaderSize) + "\"";
        return false;
    }
    uint32_t total = swapped ? swap32(f[2]) : f[2], offset = swapped ? swap32(f[3]) : f[3],
             zipped = swapped ? swap32(f[4]) : f[4], plain = swapped ? swap32(f[5]) : f[5];
    if (total > pcmkapi::wire::kMaxCib || plain > pcmkapi::wire::kMaxCib) {
        g_violation = "a message header announcing " +
                      std::to_string(total > plain ? total : plain) + " bytes";
        return false;
    }
    uint64_t payload = zipped ? zipped : plain;
    if (total < kHeaderSize || offset < kHeaderSize || offset + payload > total) {
        g_violation = "a message header pointing past its message (" + std::to_string(offset) +
                      "+" + std::to_string(payload) + " of " + std::to_string(total) + " bytes)";
        return false;
    }
    st.left = total - kHeaderSize;
    return true;
}

/* Follows the message stream of one session; false once it holds something no CIB sends. */
bool inspect(Stream &st, const unsigned char *p, size_t n)
{
    st.bytes += n;
    while (n > 0) {
        if (st.have < kHeaderSize) {
            size_t take = kHeaderSize - st.have < n ? kHeaderSize - st.have : n;
            std::memcpy(st.header + st.have, p, take);
            st.have += static_cast<uint32_t>(take);
            p += take;
            n -= take;
            if (st.have == kHeaderSize && !check_header(st))
                return false;
            if (st.have == kHeaderSize && st.left == 0) {
                st.have = 0;
                ++st.messages;
                g_heard_ms = pcmkapi::wire::now_ms();
            }
            continue;
        }
        size_t take = st.left < n ? static_cast<size_t>(st.left) : n;
        st.left -= take;
        p += take;
        n -= take;
        if (st.left == 0) {
            st.have = 0;
            ++st.messages;
            g_heard_ms = pcmkapi::wire::now_ms();
        }
    }
    return true;
}

void tcp_options(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} /* namespace */

/* Pacemaker's remote client calls these through the dynamic linker; ours come first. */
extern "C" {

/* A connect with the request's deadline (the client has none) and the socket options that
 * keep each message's two TLS records from waiting on a delayed acknowledgement. */
__attribute__((visibility("default"))) int connect(int fd, const sockaddr *addr, socklen_t len)
{
    static auto next = real<int (*)(int, const sockaddr *, socklen_t)>("connect");
    if (!addr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return next(fd, addr, len);
    int flags = fcntl(fd, F_GETFL);
    bool was_blocking = flags >= 0 && !(flags & O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (was_blocking)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = next(fd, addr, len);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS && was_blocking) {
        for (;;) {
            int64_t left = g_deadline < 0 ? 60000 : g_deadline - pcmkapi::wire::now_ms();
            if (left <= 0) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err = n == 0 ? ETIMEDOUT : errno;
                break;
            }
            socklen_t l = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0)
                err = errno;
            break;
        }
        rc = err == 0 ? 0 : -1;
    }
    if (was_blocking)
        fcntl(fd, F_SETFL, flags);
    if (rc == 0) {
        tcp_options(fd);
        g_sockets.push_back(fd);
        return 0;
    }
    /* A black-hole route fails the connect with EINVAL: it is a route, not an argument. */
    if (err == EINVAL)
        err = ENETUNREACH;
    if (err != EINPROGRESS)
        g_connect_errno = err;
    errno = err;
    return -1;
}

/* Every read re-arms the quick acknowledgement, which the kernel drops after a while. */
__attribute__((visibility("default"))) ssize_t recv(int fd, void *buf, size_t n, int flags)
{
    static auto next = real<ssize_t (*)(int, void *, size_t, int)>("recv");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return next(fd, buf, n, flags);
}

__attribute__((visibility("default"))) int gnutls_handshake(gnutls_session_t s)
{
    static auto next = real<int (*)(gnutls_session_t)>("gnutls_handshake");
    int rc = next(s);
    g_handshake_rc = rc;
    /* The caller gives up after its own bound: a last "again" means the peer said nothing. */
    g_handshake_timed_out = rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED;
    if (rc == GNUTLS_E_SUCCESS)
        stream_of(s);
    return rc;
}

__attribute__((visibility("default"))) ssize_t gnutls_record_recv(gnutls_session_t s, void *data,
                                                                  size_t size)
{
    static auto next = real<ssize_t (*)(gnutls_session_t, void *, size_t)>("gnutls_record_recv");
    Stream &st = *stream_of(s);
    if (st.poisoned)
        return GNUTLS_E_DECRYPTION_FAILED;
    ssize_t n = next(s, data, size);
    if (n > 0 && !inspect(st, static_cast<unsigned char *>(data), static_cast<size_t>(n))) {
        st.poisoned = true;
        return GNUTLS_E_DECRYPTION_FAILED;
    }
    if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION || n == GNUTLS_E_PULL_ERROR)
        st.closed = true;
    return n;
}

} /* extern "C" */

/* Timeouts the client library cannot cut short: Pacemaker's remote client polls without a
 * bound (the sign-on's reply, a message's rest); within a call, no wait outlives its request. */
bool g_calling = false;

/* libcib's reader of the callback channel (exported, not declared in its headers). */
extern "C" int cib_remote_callback_dispatch(gpointer user_data);

extern "C" __attribute__((visibility("default"))) int poll(pollfd *fds, nfds_t n, int timeout)
{
    static auto next = real<int (*)(pollfd *, nfds_t, int)>("poll");
    if (g_calling && g_deadline >= 0) {
        int64_t left = g_deadline - pcmkapi::wire::now_ms();
        left = left < 0 ? 0 : left;
        if (timeout < 0 || timeout > left)
            timeout = static_cast<int>(left);
    }
    return next(fds, n, timeout);
}

namespace {

namespace wire = pcmkapi::wire;

/* How the session's link failed: a positive errno and what the client's text adds to it. */
struct Link {
    int err = 0;
    std::string detail;
};

constexpr int64_t kFreshMs = 2000;    /* a mirror is fresh while heard from within this */
constexpr int64_t kTickMs = 250;      /* heartbeat and housekeeping */
constexpr int64_t kClientIoMs = 1000; /* a request comes whole, at once */
constexpr int64_t kReplyIoMs = 5000;
constexpr int64_t kRefillMs = 5000; /* a full query after a diff that did not apply */
constexpr unsigned kWatchdogS = 120;
constexpr size_t kMaxClients = 256;

struct Client {
    int fd;
    bool authed;
};

struct Session {
    bool local = false; /* this node's CIB over IPC; no sign-on, no heartbeat */
    std::string address, port, user;
    unsigned char key[32]; /* random, in memory only */
    unsigned char mac[32]; /* of the password under key: the clear one is never kept */
    bool has_key = false;
    cib_t *cib = nullptr;                                       /* live session */
    xmlNode *mirror = nullptr;                                  /* null: to be queried in full */
    std::map<std::string, std::pair<int, std::string>> answers; /* for this mirror */
    Link failure; /* of the last session, when none is live */
    int64_t failed_ms = -1;
    int64_t pinged_ms = 0;
};

Session g_s;
void begin_call(int64_t ms)
{
    g_deadline = wire::now_ms() + ms;
    g_connect_errno = 0;
    g_violation.clear();
    for (Stream &st : g_streams)
        st.closed = false;
    if (g_s.cib)
        g_s.cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    g_calling = true;
}

void end_call() { g_calling = false; }

bool policy_allows_anonymous_dh()
{
    gnutls_priority_t prio;
    if (gnutls_priority_init(&prio, "NORMAL:+ANON-DH", nullptr) < 0)
        return false;
    const unsigned int *kx = nullptr;
    const int n = gnutls_priority_kx_list(prio, &kx);
    bool allowed = false;
    for (int i = 0; i < n; ++i)
        allowed = allowed || kx[i] == GNUTLS_KX_ANON_DH;
    gnutls_priority_deinit(prio);
    return allowed;
}

/* How a failed sign-on or call looks from the socket, before what the client returned. */
Link classify(int rc, int64_t ms, bool signing_on)
{
    if (!g_violation.empty())
        return Link{EPROTO, g_violation};
    if (g_connect_errno)
        return Link{g_connect_errno, ""};
    if (g_handshake_rc != GNUTLS_E_SUCCESS) {
        if (g_handshake_timed_out)
            return Link{ETIMEDOUT, ms < 5000 ? "" : "5000"}; /* the handshake's bound */
        /* A CIB whose own policy bars anonymous DH ends the handshake as a stranger would. */
        return Link{EPROTO, std::string("TLS handshake failed: not a CIB, or one whose TLS "
                                        "policy refuses anonymous DH (") +
                                gnutls_strerror(g_handshake_rc) + ")"};
    }
    if (g_deadline >= 0 && wire::now_ms() >= g_deadline && !peer_closed())
        return Link{ETIMEDOUT, ""};
    if (signing_on) {
        Stream *command = &g_streams[0];
        /* The remote cluster answers a refused login by closing, a CIB never sends that. */
        if (command->bytes == 0 && (command->closed || rc == -ENOTCONN || rc == -EPROTO))
            return Link{EACCES, ""};
        if (rc == -EPROTO)
            return Link{EPROTO, "an answer to the login that is no registration"};
    }
    /* libcib also gives up a wait saying ENOTCONN while the stream is open (stale replies
     * only, say; it counts in whole seconds of time()): the peer did not close, so this is
     * a wait that ended, not a lost link. */
    if (rc == -ENOTCONN && !peer_closed())
        return Link{ETIMEDOUT, ""};
    if (peer_closed() || rc == -ENOTCONN)
        return Link{ENOTCONN, ""};
    if (rc == -ENOMSG || rc == -ETIME || rc == -ETIMEDOUT)
        return Link{ETIMEDOUT, ""}; /* the request's own bound */
    return Link{};
}

/* Frees a cib_t whatever its state (libcib frees a disconnected one never), after cutting its
 * sockets so that the TLS goodbye waits on nobody. */
void drop_cib(cib_t *cib)
{
    for (int fd : g_sockets)
        shutdown(fd, SHUT_RDWR);
    g_sockets.clear();
    if (!cib)
        return;
    cib->state = cib_connected_command;
    cib_delete(cib);
}

void forget_mirror()
{
    if (g_s.mirror)
        free_xml(g_s.mirror);
    g_s.mirror = nullptr;
    g_s.answers.clear();
}

void session_failed(const Link &why)
{
    drop_cib(g_s.cib);
    g_s.cib = nullptr;
    forget_mirror();
    g_s.failure = why;
    g_s.failed_ms = wire::now_ms();
}

/* A version as admin_epoch, epoch, num_updates. */
void version_of(xmlNode *cib, int v[3])
{
    const char *names[3] = {"admin_epoch", "epoch", "num_updates"};
    for (int i = 0; i < 3; ++i) {
        v[i] = 0;
        crm_element_value_int(cib, names[i], &v[i]);
    }
}

int compare(const int a[3], const int b[3])
{
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

/* A change of the remote CIB: applied when it starts from the mirror's version; one we hold
 * already (our own write, read back) is skipped; a gap, a replaced CIB or a diff that does
 * not apply means a full query. */
void on_diff(const char *, xmlNode *msg)
{
    if (!g_s.mirror)
        return;
    const char *op = crm_element_value(msg, "cib_op");
    xmlNode *diff = get_message_xml(msg, "cib_update_result");
    int add[3] = {0, 0, 0}, del[3] = {0, 0, 0}, have[3];
    /* xml_patch_versions returns pcmk_ok or -EINVAL as a bool: true means it failed */
    if (!diff || (op && std::strcmp(op, "cib_replace") == 0) ||
        xml_patch_versions(diff, add, del)) {
        forget_mirror();
        return;
    }
    version_of(g_s.mirror, have);
    if (compare(add, have) <= 0)
        return;
    if (compare(del, have) != 0 || xml_apply_patchset(g_s.mirror, diff, TRUE) != pcmk_ok) {
        forget_mirror();
        return;
    }
    g_s.answers.clear();
}

/* One synchronous call within ms; again while it met stale replies only (a reply that came
 * after its request's time), within the same bound. A link failure other than a timeout ends
 * the session; a timeout leaves it to the heartbeat. */
template <typename Fn> int call(int64_t ms, Link *link, Fn fn)
{
    begin_call(ms);
    int rc;
    for (;;) {
        uint64_t seen = messages_seen();
        rc = fn();
        if (rc != -ENOMSG || messages_seen() == seen || peer_closed() || !g_violation.empty() ||
            wire::now_ms() >= g_deadline)
            break;
        g_s.cib->call_timeout = static_cast<int>((g_deadline - wire::now_ms() + 999) / 1000);
    }
    end_call();
    *link = Link{};
    if (rc == -ENOMSG || rc == -ENOTCONN || rc == -ETIME || !g_violation.empty() || peer_closed())
        *link = classify(rc, ms, false);
    if (link->err && link->err != ETIMEDOUT)
        session_failed(*link);
    return rc;
}

Link fill(int64_t ms)
{
    xmlNode *out = nullptr;
    Link link;
    int rc = call(ms, &link, [&] {
        if (out) {
            free_xml(out);
            out = nullptr;
        }
        return g_s.cib->cmds->query(g_s.cib, nullptr, &out, cib_sync_call | cib_scope_local);
    });
    if (link.err == 0 && (rc != pcmk_ok || !out))
        link = Link{EPROTO, "a failed query of the whole CIB"};
    if (link.err) {
        if (out)
            free_xml(out);
        return link;
    }
    forget_mirror();
    g_s.mirror = out;
    return Link{};
}

Link signon(const char *address, const char *port, const char *user, const char *password,
            int64_t ms)
{
    for (Stream &st : g_streams)
        st = Stream();
    g_handshake_rc = 0;
    g_handshake_timed_out = false;
    begin_call(ms);
    /* Permanent: say so without knocking at the remote cluster's door. */
    if (!policy_allows_anonymous_dh()) {
        end_call();
        return Link{EPROTO, std::string(pcmkapi::wire::kTlsNotTried) +
                                ": this node's TLS policy disables "
                                "anonymous Diffie-Hellman (ANON-DH), which a remote CIB needs"};
    }
    cib_t *cib = cib_remote_new(address, user, password, std::atoi(port), TRUE);
    if (!cib) {
        end_call();
        return Link{ENOMEM, ""};
    }
    cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    int rc = cib->cmds->signon(cib, "yondra", cib_command);
    end_call();
    if (rc != pcmk_ok) {
        Link why = classify(rc, ms, true);
        drop_cib(cib);
        return why.err ? why : Link{rc < 0 ? -rc : EIO, ""};
    }
    g_s.cib = cib;
    g_s.pinged_ms = wire::now_ms();
    cib->cmds->add_notify_callback(cib, T_CIB_DIFF_NOTIFY, on_diff);
    return Link{};
}

/* This node's CIB over IPC; its own code when it cannot be reached. */
int local_signon(int64_t ms)
{
    cib_t *cib = cib_native_new();
    if (!cib)
        return -ENOMEM;
    cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    int rc = cib->cmds->signon(cib, "yondra", cib_command);
    if (rc != pcmk_ok) {
        cib_delete(cib);
        return rc;
    }
    g_s.cib = cib;
    return pcmk_ok;
}

void local_failed()
{
    if (g_s.cib) {
        g_s.cib->cmds->signoff(g_s.cib);
        cib_delete(g_s.cib);
    }
    g_s.cib = nullptr;
    forget_mirror();
    g_s.failed_ms = wire::now_ms();
}

/* The local copy made current: kept while the CIB's version (from its top element alone, a
 * small answer) is the copy's, read again in full otherwise. pcmk_ok or the CIB's own code. */
int local_current(int64_t ms)
{
    if (!g_s.cib) {
        int rc = local_signon(ms);
        if (rc != pcmk_ok)
            return rc;
    }
    g_s.cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    xmlNode *top = nullptr;
    int rc = g_s.cib->cmds->query(g_s.cib, nullptr, &top,
                                  cib_sync_call | cib_scope_local | cib_no_children);
    if (rc == pcmk_ok && top && g_s.mirror) {
        int now[3], have[3];
        version_of(top, now);
        version_of(g_s.mirror, have);
        if (compare(now, have) == 0) {
            free_xml(top);
            return pcmk_ok;
        }
    }
    if (top)
        free_xml(top);
    xmlNode *whole = nullptr;
    if (rc == pcmk_ok)
        rc = g_s.cib->cmds->query(g_s.cib, nullptr, &whole, cib_sync_call | cib_scope_local);
    if (rc != pcmk_ok || !whole) {
        if (whole)
            free_xml(whole);
        local_failed();
        return rc != pcmk_ok ? rc : -ENODATA;
    }
    forget_mirror();
    g_s.mirror = whole;
    return pcmk_ok;
}

bool reply(int fd, uint32_t kind, int rc, wire::Detail detail, const std::string &payload)
{
    wire::Header h{kind, rc, detail, static_cast<uint32_t>(payload.size())};
    int64_t until = wire::now_ms() + kReplyIoMs;
    return wire::write_all(fd, &h, sizeof h, until) == 0 &&
           wire::write_all(fd, payload.data(), payload.size(), until) == 0;
}

bool reply_link(int fd, uint32_t kind, const Link &l)
{
    return reply(fd, kind, -l.err, wire::kLink, l.detail);
}

/* The remote cluster has been silent for longer than a mirror stays fresh. */
bool silent(Link *why)
{
    int64_t age = wire::now_ms() - g_heard_ms;
    if (age <= kFreshMs)
        return false;
    *why = Link{ETIMEDOUT, "for " + std::to_string(age)};
    return true;
}

std::vector<std::string> fields(const std::string &payload, size_t n)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < n) {
        size_t end = payload.find('\0', at);
        if (end == std::string::npos)
            return {};
        out.emplace_back(payload, at, end - at);
        at = end + 1;
    }
    return out;
}

void wipe(std::string &s) { explicit_bzero(&s[0], s.size()); }

bool handle_signon(Client &c, std::string &payload, int64_t ms)
{
    if (g_s.local) { /* no credentials: a client learns whether the CIB can be reached */
        if (!payload.empty())
            return false;
        int rc = g_s.cib ? pcmk_ok : local_signon(ms);
        c.authed = rc == pcmk_ok;
        return reply(c.fd, wire::kSignon, rc, wire::kCluster, "");
    }
    /* address \0 port \0 user \0 password \0 */
    std::vector<std::string> f = fields(payload, 4);
    wipe(payload);
    if (f.size() != 4)
        return false;
    unsigned char mac[32];
    if (!g_s.has_key) {
        gnutls_rnd(GNUTLS_RND_KEY, g_s.key, sizeof g_s.key);
        gnutls_hmac_fast(GNUTLS_MAC_SHA256, g_s.key, sizeof g_s.key, f[3].data(), f[3].size(),
                         g_s.mac);
        g_s.address = f[0];
        g_s.port = f[1];
        g_s.user = f[2];
        g_s.has_key = true;
    }
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, g_s.key, sizeof g_s.key, f[3].data(), f[3].size(), mac);
    bool same = gnutls_memcmp(mac, g_s.mac, sizeof mac) == 0 && f[0] == g_s.address &&
                f[1] == g_s.port && f[2] == g_s.user;
    if (!same) {
        wipe(f[3]);
        reply(c.fd, wire::kSignon, -EKEYREJECTED, wire::kCluster, "");
        return false;
    }
    Link why;
    if (g_s.cib) {
        silent(&why);
    } else {
        why = signon(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), ms);
        if (why.err) {
            g_s.failure = why;
            g_s.failed_ms = wire::now_ms();
        }
    }
    wipe(f[3]);
    if (why.err)
        return reply_link(c.fd, wire::kSignon, why);
    c.authed = true;
    return reply(c.fd, wire::kSignon, 0, wire::kCluster, "");
}

std::string flag(bool b) { return b ? "1" : "0"; }

/* The answer to a read from the mirror, computed once per request and mirror. Pacemaker's
 * unpacking may add to what it reads: it works on a copy. */
std::pair<int, std::string> answer(uint32_t kind, const std::string &payload)
{
    std::string key = std::to_string(kind) + ":" + payload;
    auto it = g_s.answers.find(key);
    if (it != g_s.answers.end())
        return it->second;
    std::pair<int, std::string> a{0, ""};
    if (kind == wire::kQuery) {
        char *text = dump_xml_unformatted(g_s.mirror);
        a.second = text ? text : "";
        free(text);
        return a; /* not kept: the copy would double the mirror */
    }
    xmlNode *copy = copy_xml(g_s.mirror);
    if (kind == wire::kDc) {
        a.second = pcmkapi::dc_name(copy);
    } else if (kind == wire::kState) {
        std::vector<std::string> f = fields(payload, 1);
        pcmkapi::GroupInfo g;
        if (!f.empty())
            g = pcmkapi::group_state(copy, f[0], pcmkapi::read_intent);
        std::string out = flag(g.found) + '\0' + flag(g.cloned) + '\0' + g.clone_id + '\0';
        for (const pcmkapi::NodeState &n : g.nodes)
            out += n.node + '\0' + std::to_string(n.state) + '\0';
        a.second = out;
    } else if (kind == wire::kResource && g_s.local) {
        /* resource \0 attribute \0 node \0: evaluated for the caller's node */
        std::vector<std::string> f = fields(payload, 3);
        if (f.size() != 3) {
            a.first = -EINVAL;
        } else {
            pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(copy, f[0], f[1], f[2]);
            a.second = flag(r.found) + '\0' + r.group + '\0' + flag(r.has) + '\0' + r.value + '\0' +
                       flag(r.localized) + '\0';
        }
    } else if (kind == wire::kResource) {
        /* resource \0 attribute \0; an attribute is evaluated for the DC */
        std::vector<std::string> f = fields(payload, 2);
        std::string node = f.size() == 2 && !f[1].empty() ? pcmkapi::dc_name(copy) : "";
        if (f.size() != 2) {
            a.first = -EINVAL;
        } else if (!f[1].empty() && node.empty()) {
            a.first = -EAGAIN;
        } else {
            pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(copy, f[0], f[1], node);
            a.second = flag(r.found) + '\0' + r.group + '\0' + flag(r.has) + '\0' + r.value + '\0' +
                       flag(r.localized) + '\0';
        }
    }
    free_xml(copy);
    g_s.answers[key] = a;
    return a;
}

bool handle_read(Client &c, uint32_t kind, const std::string &payload, int64_t ms)
{
    Link why;
    if (g_s.local) {
        if (kind != wire::kState && kind != wire::kResource)
            return false; /* the library reads the rest itself */
        int rc = local_current(ms);
        if (rc != pcmk_ok)
            return reply(c.fd, kind, rc, wire::kCluster, "");
        std::pair<int, std::string> a = answer(kind, payload);
        if (a.second.size() > wire::kMaxCib)
            return reply(c.fd, kind, -EMSGSIZE, wire::kCluster, "");
        return reply(c.fd, kind, a.first, wire::kCluster, a.second);
    }
    if (!g_s.cib)
        return reply_link(c.fd, kind, g_s.failure.err ? g_s.failure : Link{ENOTCONN, ""});
    if (g_s.mirror && silent(&why))
        return reply_link(c.fd, kind, why);
    if (!g_s.mirror) {
        why = fill(ms);
        if (why.err)
            return reply_link(c.fd, kind, why);
    }
    std::pair<int, std::string> a = answer(kind, payload);
    if (a.second.size() > wire::kMaxCib)
        return reply_link(c.fd, kind,
                          Link{EPROTO, "a configuration larger than the helper "
                                       "passes on"});
    return reply(c.fd, kind, a.first, wire::kCluster, a.second);
}

bool handle_write(Client &c, const std::string &payload, int64_t ms)
{
    /* op byte, section \0, XML text */
    size_t end = payload.find('\0', 1);
    if (payload.empty() || end == std::string::npos)
        return false;
    if (!g_s.cib)
        return reply_link(c.fd, wire::kWrite, g_s.failure.err ? g_s.failure : Link{ENOTCONN, ""});
    std::string section = payload.substr(1, end - 1);
    xmlNode *data = string2xml(payload.c_str() + end + 1);
    if (!data)
        return reply(c.fd, wire::kWrite, -EINVAL, wire::kCluster, "");
    char op = payload[0];
    int64_t until = wire::now_ms() + ms;
    Link link;
    int rc = call(ms, &link, [&] {
        if (op == 'r')
            return g_s.cib->cmds->remove(g_s.cib, section.c_str(), data, cib_sync_call);
        return g_s.cib->cmds->modify(g_s.cib, section.c_str(), data,
                                     op == 'c' ? cib_sync_call | cib_can_create : cib_sync_call);
    });
    free_xml(data);
    if (link.err)
        return reply_link(c.fd, wire::kWrite, link);
    /* A read after a write reflects it: the mirror is read again in full, now or at the next
     * read. */
    forget_mirror();
    if (rc == pcmk_ok && until - wire::now_ms() > 0)
        fill(until - wire::now_ms());
    return reply(c.fd, wire::kWrite, rc, wire::kCluster, "");
}

/* One request of a client; false ends the client. */
bool serve(Client &c)
{
    wire::Header h;
    int64_t until = wire::now_ms() + kClientIoMs;
    if (wire::read_all(c.fd, &h, sizeof h, until) != 0 || h.len > wire::kMaxRequest)
        return false;
    std::string payload(h.len, '\0');
    if (h.len && wire::read_all(c.fd, &payload[0], h.len, until) != 0)
        return false;
    int64_t ms = h.arg;
    if (h.kind == wire::kSignon)
        return handle_signon(c, payload, ms);
    if (!c.authed)
        return false;
    switch (h.kind) {
    case wire::kQuery:
    case wire::kState:
    case wire::kResource:
    case wire::kDc: return handle_read(c, h.kind, payload, ms);
    case wire::kWrite: return !g_s.local && handle_write(c, payload, ms);
    default: return false;
    }
}

/* Notifications and the answers to heartbeats, on the session's callback channel. */
void dispatch()
{
    begin_call(kFreshMs);
    int rc = cib_remote_callback_dispatch(g_s.cib);
    end_call();
    if (rc < 0 || !g_violation.empty() || peer_closed()) {
        Link why = classify(-ENOTCONN, kFreshMs, false);
        session_failed(why.err && why.err != ETIMEDOUT ? why : Link{ENOTCONN, ""});
    }
}

/* A cheap request when nothing came for a while, so that silence shows within kFreshMs; sent
 * on the callback channel without waiting (its answer counts as heard). A mirror dropped by
 * a diff is read again here rather than at the next read. */
void heartbeat()
{
    if (!g_s.cib || g_s.local)
        return;
    int64_t now = wire::now_ms();
    if (now - g_heard_ms >= kFreshMs / 2 && now - g_s.pinged_ms >= kFreshMs / 2) {
        g_s.pinged_ms = now;
        g_s.cib->cmds->noop(g_s.cib, cib_none);
    }
    if (g_s.cib && !g_s.mirror && now - g_heard_ms <= kFreshMs)
        fill(kRefillMs);
}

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
[[noreturn]] void leave(const char *path, ino_t ino)
{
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
        int channel = g_s.cib && !g_s.local ? g_s.cib->cmds->inputfd(g_s.cib) : -1;
        fds.push_back(pollfd{channel, POLLIN, 0});
        for (const Client &c : clients)
            fds.push_back(pollfd{c.fd, POLLIN, 0});
        /* Records GnuTLS read ahead wake no poll. */
        bool pending = g_s.cib && g_streams[1].session &&
                       gnutls_record_check_pending(g_streams[1].session) > 0;
        ::poll(fds.data(), fds.size(), pending ? 0 : static_cast<int>(kTickMs));
        if ((fds[1].revents || pending) && channel >= 0 && g_s.cib)
            dispatch();
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!fds[i + 2].revents)
                continue;
            if (!serve(clients[i])) {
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
        heartbeat();
        int64_t now = wire::now_ms();
        if (!clients.empty())
            last_client = now;
        bool idle = clients.empty() && now - last_client >= idle_ms;
        bool nothing_kept = clients.empty() && !g_s.cib &&
                            (g_s.failed_ms < 0 || now - g_s.failed_ms >= kFreshMs) &&
                            now - last_client >= kFreshMs;
        if (idle || nothing_kept || !same_file(path, ino))
            leave(path, ino);
    }
}

} /* namespace */

int main(int argc, char **argv)
{
    /* No core and no ptrace: this process holds a clear password while it signs on. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    const char *path = nullptr;
    unsigned long long memory = 0, idle_s = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        char *end = nullptr;
        if (std::strcmp(argv[i], "--serve") == 0)
            path = argv[i + 1];
        else if (std::strcmp(argv[i], "--memory") == 0)
            memory = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--idle") == 0)
            idle_s = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--cluster") == 0 &&
                 (std::strcmp(argv[i + 1], "local") == 0 ||
                  std::strcmp(argv[i + 1], "remote") == 0))
            g_s.local = std::strcmp(argv[i + 1], "local") == 0;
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
    crm_xml_init();
    run(listener, path, st.st_ino, static_cast<int64_t>(idle_s) * 1000);
}
