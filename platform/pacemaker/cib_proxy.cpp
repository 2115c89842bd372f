/* yondra-cib-proxy: serves one remote CIB connection for the cluster API, which starts it
 * with the socketpair as descriptor 3 and kills it at every deadline. Pacemaker's remote
 * client trusts its peer (message headers, sizes, how long it waits), so it runs here, where
 * a crash, a leak or a 60 s wait ends with this process. It watches the stream on the way in
 * (connect, TLS handshake, each message header) to refuse what the library would choke on
 * and to say what went wrong. Single-threaded. */
#include "cib_wire.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gnutls/gnutls.h>

#include <crm/cib.h>
#include <crm/common/results.h>
#include <crm/common/xml.h>

namespace {

constexpr int kChannel = 3;
constexpr uint32_t kHeaderSize = 40; /* Pacemaker's remote message header */
constexpr uint32_t kEndian = 0xBADADBBD;

int64_t g_deadline = -1; /* of the request being served */
int g_connect_errno = 0; /* the last failed connect */
int g_handshake_rc = 0;  /* the last handshake's result, 0 before any */
bool g_handshake_timed_out = false;
std::string g_violation; /* what the peer sent that no CIB sends */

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

namespace {

cib_t *g_cib = nullptr;

void reply(uint32_t kind, int rc, pcmkapi::wire::Detail detail, const std::string &payload)
{
    pcmkapi::wire::Header h{kind, rc, detail, static_cast<uint32_t>(payload.size())};
    if (pcmkapi::wire::write_all(kChannel, &h, sizeof h, -1) != 0 ||
        pcmkapi::wire::write_all(kChannel, payload.data(), payload.size(), -1) != 0)
        _exit(0);
}

/* The connection failed: say how, and end (nothing on it can be trusted any more). */
[[noreturn]] void link_failed(uint32_t kind, int err, const std::string &detail)
{
    reply(kind, -err, pcmkapi::wire::kLink, detail);
    _exit(0);
}

void begin(uint32_t ms)
{
    g_deadline = pcmkapi::wire::now_ms() + ms;
    g_connect_errno = 0;
    g_violation.clear();
    for (Stream &st : g_streams)
        st.closed = false;
    if (g_cib)
        g_cib->call_timeout = static_cast<int>((ms + 999) / 1000);
}

/* A remote CIB speaks anonymous TLS only, and gnutls applies this node's system policy
 * (/etc/gnutls/config) to the priorities the client asks for. */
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
void classify(uint32_t kind, int rc, uint32_t ms, bool signing_on)
{
    if (!g_violation.empty())
        link_failed(kind, EPROTO, g_violation);
    if (g_connect_errno)
        link_failed(kind, g_connect_errno, "");
    if (g_handshake_rc != GNUTLS_E_SUCCESS) {
        if (g_handshake_timed_out)
            link_failed(kind, ETIMEDOUT, ms < 5000 ? "" : "5000"); /* the handshake's bound */
        /* A CIB whose own policy bars anonymous DH ends the handshake as a stranger would. */
        link_failed(kind, EPROTO,
                    std::string("TLS handshake failed: not a CIB, or one whose TLS policy refuses "
                                "anonymous DH (") +
                        gnutls_strerror(g_handshake_rc) + ")");
    }
    if (signing_on) {
        Stream *command = &g_streams[0];
        /* The remote cluster answers a refused login by closing, a CIB never sends that. */
        if (command->bytes == 0 && (command->closed || rc == -ENOTCONN || rc == -EPROTO))
            link_failed(kind, EACCES, "");
        if (rc == -EPROTO)
            link_failed(kind, EPROTO, "an answer to the login that is no registration");
    }
    if (peer_closed() || rc == -ENOTCONN)
        link_failed(kind, ENOTCONN, "");
    if (rc == -ENOMSG || rc == -ETIME || rc == -ETIMEDOUT)
        link_failed(kind, ETIMEDOUT, ""); /* the request's own bound */
}

void signon(const std::string &payload, uint32_t ms)
{
    /* address \0 port \0 user \0 password \0 */
    const char *f[4];
    size_t at = 0;
    for (const char *&field : f) {
        size_t end = payload.find('\0', at);
        if (end == std::string::npos)
            _exit(2);
        field = payload.c_str() + at;
        at = end + 1;
    }
    begin(ms);
    /* Permanent: say so without knocking at the remote cluster's door. */
    if (!policy_allows_anonymous_dh())
        link_failed(pcmkapi::wire::kSignon, EPROTO,
                    "TLS handshake not tried: this node's TLS policy disables anonymous "
                    "Diffie-Hellman (ANON-DH), which a remote CIB needs");
    int port = std::atoi(f[1]);
    g_cib = cib_remote_new(f[0], f[2], f[3], port, TRUE);
    explicit_bzero(const_cast<char *>(payload.data()), payload.size());
    if (!g_cib)
        link_failed(pcmkapi::wire::kSignon, ENOMEM, "");
    g_cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    int rc = g_cib->cmds->signon(g_cib, "yondra", cib_command);
    if (rc != pcmk_ok)
        classify(pcmkapi::wire::kSignon, rc, ms, true);
    if (rc != pcmk_ok)
        link_failed(pcmkapi::wire::kSignon, rc < 0 ? -rc : EIO, "");
    reply(pcmkapi::wire::kSignon, 0, pcmkapi::wire::kCluster, "");
}

/* One call; again once when it met a stale reply (the protocol delivers those first after a
 * sign-on), within the same bound. */
template <typename Fn> int call(uint32_t kind, uint32_t ms, Fn fn)
{
    begin(ms);
    uint64_t seen = messages_seen();
    int rc = fn();
    if (rc == -ENOMSG && messages_seen() > seen && !peer_closed() && g_violation.empty() &&
        pcmkapi::wire::now_ms() < g_deadline) {
        g_cib->call_timeout = static_cast<int>((g_deadline - pcmkapi::wire::now_ms() + 999) / 1000);
        rc = fn();
    }
    if (rc == -ENOMSG || rc == -ENOTCONN || rc == -ETIME || !g_violation.empty() || peer_closed())
        classify(kind, rc, ms, false);
    return rc;
}

void do_query(uint32_t ms)
{
    xmlNode *out = nullptr;
    int rc = call(pcmkapi::wire::kQuery, ms, [&] {
        if (out) {
            free_xml(out);
            out = nullptr;
        }
        return g_cib->cmds->query(g_cib, nullptr, &out, cib_sync_call | cib_scope_local);
    });
    if (rc != pcmk_ok || !out) {
        if (out)
            free_xml(out);
        reply(pcmkapi::wire::kQuery, rc != pcmk_ok ? rc : -ENODATA, pcmkapi::wire::kCluster, "");
        return;
    }
    char *text = dump_xml_unformatted(out);
    free_xml(out);
    size_t n = text ? std::strlen(text) : 0;
    if (!text || n > pcmkapi::wire::kMaxCib) {
        free(text);
        link_failed(pcmkapi::wire::kQuery, EPROTO,
                    "a configuration larger than the helper passes on");
    }
    std::string payload(text, n);
    free(text);
    reply(pcmkapi::wire::kQuery, 0, pcmkapi::wire::kCluster, payload);
}

void do_write(const std::string &payload, uint32_t ms)
{
    /* op byte, section \0, XML text */
    size_t end = payload.find('\0', 1);
    if (payload.empty() || end == std::string::npos)
        _exit(2);
    std::string section = payload.substr(1, end - 1);
    xmlNode *data = string2xml(payload.c_str() + end + 1);
    if (!data) {
        reply(pcmkapi::wire::kWrite, -EINVAL, pcmkapi::wire::kCluster, "");
        return;
    }
    char op = payload[0];
    int rc = call(pcmkapi::wire::kWrite, ms, [&] {
        if (op == 'r')
            return g_cib->cmds->remove(g_cib, section.c_str(), data, cib_sync_call);
        return g_cib->cmds->modify(g_cib, section.c_str(), data,
                                   op == 'c' ? cib_sync_call | cib_can_create : cib_sync_call);
    });
    free_xml(data);
    reply(pcmkapi::wire::kWrite, rc, pcmkapi::wire::kCluster, "");
}

} /* namespace */

int main(int argc, char **argv)
{
    /* No core and no ptrace: this process holds a clear password. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) {
        char *end = nullptr;
        unsigned long long bytes = std::strtoull(argv[2], &end, 10);
        if (!end || *end || bytes == 0)
            return 2;
        rlimit as{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &as) != 0)
            return 2;
    } else {
        std::fprintf(stderr, "yondra-cib-proxy is started by the cluster API only\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (fcntl(kChannel, F_GETFD) < 0)
        return 2;

    for (;;) {
        pcmkapi::wire::Header h;
        if (pcmkapi::wire::read_all(kChannel, &h, sizeof h, -1) != 0 ||
            h.len > pcmkapi::wire::kMaxRequest)
            break;
        std::string payload(h.len, '\0');
        if (pcmkapi::wire::read_all(kChannel, &payload[0], h.len, -1) != 0)
            break;
        if (h.kind == pcmkapi::wire::kSignon && !g_cib) {
            signon(payload, h.arg);
        } else if (h.kind == pcmkapi::wire::kQuery && g_cib) {
            do_query(h.arg);
        } else if (h.kind == pcmkapi::wire::kWrite && g_cib) {
            do_write(payload, h.arg);
        } else if (h.kind == pcmkapi::wire::kSignoff) {
            begin(h.arg);
            int rc = g_cib ? g_cib->cmds->signoff(g_cib) : pcmk_ok;
            reply(pcmkapi::wire::kSignoff, rc, pcmkapi::wire::kCluster, "");
            break;
        } else {
            break;
        }
    }
    _exit(0);
}
