#include "cib_session.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <crm/cib.h>
#include <crm/common/results.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gnutls/x509.h>
#include <libxml/parser.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cib_frame.h"
#include "cib_wire.h"

namespace pcmkapi::session {

namespace {

namespace wire = pcmkapi::wire;

/* A remote CIB that has not finished its handshake by then is not coming (its own clients give
 * up after as long). */
constexpr int64_t kHandshakeMs = 5000;
/* 2.1.5's server can garble a request that comes right behind the sign-on's last message. */
constexpr int64_t kSettleMs = 20;
constexpr char kClientName[] = "yondra";

const xmlChar *x(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

/* The remote cluster did not prove it is the one asked for: it got no login. */
Link untrusted(std::string why) { return Link{EKEYREJECTED, std::move(why), wire::kUntrusted}; }

/* This node's own certificates or their settings failed: nothing was tried. */
Link local_tls(std::string why) { return Link{ENOKEY, std::move(why), wire::kLocalTls}; }

/* The one place that says how this side meets the remote CIB: anonymous Diffie-Hellman, the
 * only kind both versions' servers offer without certificates; with certificates (servers from
 * 3.0.1 on) X.509 alone, never anonymous as well, so that no peer can talk us down to it. */
constexpr char kPriority[] = "NORMAL:+ANON-DH";
constexpr char kPriorityX509[] = "NORMAL";

gnutls_certificate_credentials_t g_x509 = nullptr; /* null: anonymous */

int tls_client(int fd, gnutls_session_t *out)
{
    static gnutls_anon_client_credentials_t anon = nullptr;
    if (!g_x509 && !anon && gnutls_anon_allocate_client_credentials(&anon) != GNUTLS_E_SUCCESS) {
        anon = nullptr;
        return GNUTLS_E_MEMORY_ERROR;
    }
    gnutls_session_t s;
    int rc = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (rc != GNUTLS_E_SUCCESS)
        return rc;
    rc = gnutls_priority_set_direct(s, g_x509 ? kPriorityX509 : kPriority, nullptr);
    if (rc == GNUTLS_E_SUCCESS)
        rc = g_x509 ? gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, g_x509)
                    : gnutls_credentials_set(s, GNUTLS_CRD_ANON, anon);
    if (rc != GNUTLS_E_SUCCESS) {
        gnutls_deinit(s);
        return rc;
    }
    gnutls_transport_set_int(s, fd);
    *out = s;
    return GNUTLS_E_SUCCESS;
}

std::string utc(time_t t)
{
    char b[40];
    struct tm tm;
    if (t == static_cast<time_t>(-1) || !gmtime_r(&t, &tm) ||
        !strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm))
        return "an unknown date";
    return b;
}

/* Whom a certificate names: its first DNS or IP subject alternative name, else its CN. */
std::string named(gnutls_x509_crt_t crt)
{
    for (unsigned i = 0; i < 64; ++i) {
        char buf[256];
        size_t n = sizeof buf;
        int type = gnutls_x509_crt_get_subject_alt_name(crt, i, buf, &n, nullptr);
        if (type < 0 && type != GNUTLS_E_SHORT_MEMORY_BUFFER)
            break;
        if (type == GNUTLS_SAN_DNSNAME && n < sizeof buf)
            return std::string(buf, n);
        if (type == GNUTLS_SAN_IPADDRESS && (n == 4 || n == 16)) {
            char ip[INET6_ADDRSTRLEN];
            if (inet_ntop(n == 4 ? AF_INET : AF_INET6, buf, ip, sizeof ip))
                return ip;
        }
    }
    char cn[256];
    size_t n = sizeof cn;
    if (gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &n) == 0)
        return std::string(cn, n);
    return "another name";
}

/* The remote cluster's certificate checked before anything is sent: the cause first. */
Link verify_peer(gnutls_session_t s, const char *address)
{
    const Link none = untrusted("no certificate offered (anonymous TLS only?)");
    if (gnutls_auth_get_type(s) != GNUTLS_CRD_CERTIFICATE ||
        gnutls_certificate_type_get(s) != GNUTLS_CRT_X509)
        return none;
    unsigned int count = 0;
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(s, &count);
    gnutls_x509_crt_t crt = nullptr;
    if (!chain || count == 0 || gnutls_x509_crt_init(&crt) < 0)
        return none;
    if (gnutls_x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) < 0) {
        gnutls_x509_crt_deinit(crt);
        return untrusted("a certificate that does not parse");
    }
    unsigned int status = 0;
    int rc = gnutls_certificate_verify_peers3(s, address, &status);
    std::string why;
    if (rc < 0)
        why = std::string("certificate not verified (") + gnutls_strerror(rc) + ")";
    else if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
        why = "certificate not trusted (signer unknown)";
    else if (status & GNUTLS_CERT_REVOKED)
        why = "certificate revoked (CRL)";
    else if (status & GNUTLS_CERT_EXPIRED)
        why = "certificate expired on " + utc(gnutls_x509_crt_get_expiration_time(crt));
    else if (status & GNUTLS_CERT_NOT_ACTIVATED)
        why = "certificate not valid before " + utc(gnutls_x509_crt_get_activation_time(crt));
    else if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        why = "certificate is for " + named(crt) + ", not " + address;
    else if (status != 0) {
        gnutls_datum_t out{};
        why = "certificate not trusted";
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
            why += std::string(" (") + reinterpret_cast<const char *>(out.data) + ")";
            gnutls_free(out.data);
        }
    }
    gnutls_x509_crt_deinit(crt);
    return why.empty() ? Link{} : untrusted(why);
}

/* The kernel drops quick acknowledgement after a while: set again before each read. */
void quickack(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

/* 0 when `fd` is ready, -ETIMEDOUT once the deadline passed, or another -errno. */
int wait_fd(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - wire::now_ms();
        left = left < 0 ? 0 : std::min<int64_t>(left, 1000000);
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return 0;
        if (n == 0 && left == 0)
            return -ETIMEDOUT;
        if (n < 0 && errno != EINTR)
            return -errno;
    }
}

void sleep_until(int64_t when)
{
    for (int64_t left; (left = when - wire::now_ms()) > 0;)
        ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, 1000000)));
}

/* A name that is no address is resolved asynchronously, so that the deadline bounds it; a
 * request the resolver cannot drop any more keeps its memory. */
int resolve(const char *address, const char *port, int64_t deadline, addrinfo **out)
{
    struct Request {
        std::string name, service;
        addrinfo hints{};
        gaicb cb{};
    };
    auto *r = new Request;
    r->name = address;
    r->service = port;
    r->hints.ai_socktype = SOCK_STREAM;
    r->hints.ai_flags = AI_NUMERICSERV;
    r->cb.ar_name = r->name.c_str();
    r->cb.ar_service = r->service.c_str();
    r->cb.ar_request = &r->hints;
    gaicb *list[1] = {&r->cb};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete r;
        return EAI_FAIL;
    }
    for (;;) {
        int64_t left = deadline - wire::now_ms();
        if (left <= 0)
            break;
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        int rc = gai_suspend(list, 1, &ts);
        if (rc == 0 || gai_error(&r->cb) != EAI_INPROGRESS)
            break;
    }
    int rc = gai_error(&r->cb);
    if (rc == EAI_INPROGRESS && gai_cancel(&r->cb) != EAI_CANCELED)
        return EAI_AGAIN; /* r stays the resolver's */
    if (rc == 0)
        *out = r->cb.ar_result;
    delete r;
    return rc == EAI_INPROGRESS ? EAI_AGAIN : rc;
}

/* A connected, non-blocking TCP socket, or the errno of the last address tried. */
Link connect_to(const char *address, const char *port, int64_t deadline, int64_t give_up_ms,
                int *fd_out)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    int g = getaddrinfo(address, port, &hints, &list);
    if (g == EAI_NONAME)
        g = resolve(address, port, deadline, &list);
    if (g == EAI_AGAIN && wire::now_ms() >= deadline)
        return Link{ETIMEDOUT, ""};
    if (g != 0 || !list)
        return Link{ENXIO, ""};
    int err = ENETUNREACH;
    int fd = -1;
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
            continue;
        }
        /* Each message goes out as two records: the second must not wait for an ACK. */
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        /* Without it a stream back from a long cut resends only when its backed-off timer
         * fires, up to minutes on, and every request waits behind it. */
        if (give_up_ms > 0) {
            unsigned int ut = static_cast<unsigned int>(std::min<int64_t>(give_up_ms, INT_MAX));
            setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ut, sizeof ut);
        }
        int e = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        if (e == EINPROGRESS) {
            int w = wait_fd(fd, POLLOUT, deadline);
            socklen_t l = sizeof e;
            if (w != 0)
                e = -w;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l) != 0)
                e = errno;
        }
        if (e == 0)
            break;
        ::close(fd);
        fd = -1;
        /* A black-hole route fails the connect with EINVAL: it is a route, not an argument. */
        err = e == EINVAL ? ENETUNREACH : e;
        if (err == ETIMEDOUT && wire::now_ms() >= deadline)
            break;
    }
    freeaddrinfo(list);
    if (fd < 0)
        return Link{err, ""};
    quickack(fd);
    *fd_out = fd;
    return Link{};
}

/* In TLS 1.3 the server judges this node's certificate after the client's handshake ended: a
 * refusal comes about one round trip later (`rtt_ms`, as the handshake took), and would
 * otherwise meet the login on its way and read as a refused one. The server says nothing
 * before the login, so whatever comes in that time is the refusal. */
Link accepted(Channel &c, int64_t rtt_ms, int64_t deadline)
{
    if (gnutls_protocol_get_version(c.tls) != GNUTLS_TLS1_3)
        return Link{};
    const int64_t until =
        std::min(deadline, wire::now_ms() + std::clamp<int64_t>(rtt_ms, 50, 1000));
    while (wait_fd(c.fd, POLLIN, until) == 0) {
        char b;
        ssize_t r = gnutls_record_recv(c.tls, &b, 1);
        if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
            continue; /* a session ticket, say */
        if (r == GNUTLS_E_FATAL_ALERT_RECEIVED)
            return untrusted(std::string("refused this node's certificate (TLS alert: ") +
                             gnutls_alert_get_name(gnutls_alert_get(c.tls)) + ")");
        if (r <= 0)
            return untrusted("refused this node's certificate (it closed the "
                             "connection after the TLS handshake)");
        return Link{EPROTO, "a message before the login"};
    }
    return Link{};
}

Link handshake(Channel &c, const char *address, int64_t deadline)
{
    const int64_t started = wire::now_ms();
    int64_t bound = std::min(deadline, started + kHandshakeMs);
    for (;;) {
        quickack(c.fd);
        int rc = gnutls_handshake(c.tls);
        if (rc == GNUTLS_E_SUCCESS && !g_x509)
            return Link{};
        if (rc == GNUTLS_E_SUCCESS) {
            Link l = verify_peer(c.tls, address);
            return l.err ? l : accepted(c, wire::now_ms() - started, deadline);
        }
        int w = 0;
        if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED)
            w = wait_fd(c.fd, gnutls_record_get_direction(c.tls) ? POLLOUT : POLLIN, bound);
        else if (gnutls_error_is_fatal(rc) && g_x509)
            /* A peer without certificates ends a handshake that offers nothing else. */
            return untrusted(std::string("no TLS with certificates (anonymous TLS only, "
                                         "or this node's certificate refused: ") +
                             gnutls_strerror(rc) + ")");
        else if (gnutls_error_is_fatal(rc))
            /* A CIB whose own policy bars anonymous DH ends the handshake as a stranger would. */
            return Link{EPROTO, gnutls_strerror(rc), wire::kTlsFailed, wire::kTlsHandshake};
        else if (wire::now_ms() >= bound)
            w = -ETIMEDOUT;
        if (w == -ETIMEDOUT)
            return Link{ETIMEDOUT, "", wire::kNoAnswer,
                        bound < deadline ? static_cast<uint32_t>(kHandshakeMs) : 0};
        if (w != 0)
            return Link{-w, ""};
    }
}

/* The kernel ended the stream: its bytes stayed unacknowledged past the user timeout. Read
 * once the stream failed; TCP_INFO keeps the state after SO_ERROR was consumed. */
bool gave_up(int fd)
{
    int e = 0;
    socklen_t l = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l) == 0 && e == ETIMEDOUT)
        return true;
    tcp_info info{};
    l = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &l) == 0 && info.tcpi_state == TCP_CLOSE &&
           info.tcpi_retransmits > 0;
}

/* > 0: bytes read; 0: none before the deadline; -1: the link failed (`why`). */
ssize_t tls_read(Channel &c, void *p, size_t n, int64_t deadline, Link *why)
{
    for (;;) {
        quickack(c.fd);
        ssize_t r = gnutls_record_recv(c.tls, p, n);
        int e = errno;
        if (r > 0) {
            c.bytes += static_cast<uint64_t>(r);
            return r;
        }
        if (r == 0 || r == GNUTLS_E_PREMATURE_TERMINATION || r == GNUTLS_E_PULL_ERROR) {
            *why = Link{e == ETIMEDOUT || gave_up(c.fd) ? ETIMEDOUT : ENOTCONN, ""};
            return -1;
        }
        if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
            int w = wait_fd(c.fd, POLLIN, deadline);
            if (w == -ETIMEDOUT)
                return 0;
            if (w != 0) {
                *why = Link{gave_up(c.fd) ? ETIMEDOUT : ENOTCONN, ""};
                return -1;
            }
            continue;
        }
        if (gnutls_error_is_fatal(static_cast<int>(r)) || r == GNUTLS_E_REHANDSHAKE) {
            *why = Link{EPROTO, gnutls_strerror(static_cast<int>(r)), wire::kTlsFailed,
                        wire::kTlsRecord};
            return -1;
        }
        if (wire::now_ms() >= deadline)
            return 0;
    }
}

Link send_all(Channel &c, const char *p, size_t n, int64_t deadline)
{
    while (n > 0) {
        ssize_t w = gnutls_record_send(c.tls, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w != GNUTLS_E_AGAIN && w != GNUTLS_E_INTERRUPTED)
            return Link{ENOTCONN, ""};
        /* GnuTLS wants the same data again after a wait. */
        int r = wait_fd(c.fd, POLLOUT, deadline);
        if (r == -ETIMEDOUT)
            return Link{ETIMEDOUT, ""};
        if (r != 0)
            return Link{ENOTCONN, ""};
    }
    return Link{};
}

/* Header and payload as records of their own, as the servers' readers expect them. */
Link send_message(Channel &c, const std::string &xml, int64_t deadline)
{
    unsigned char head[frame::kHeaderSize];
    frame::encode(++c.sent, static_cast<uint32_t>(xml.size() + 1), head);
    Link l = send_all(c, reinterpret_cast<const char *>(head), sizeof head, deadline);
    if (l.err == 0)
        l = send_all(c, xml.c_str(), xml.size() + 1, deadline);
    return l;
}

std::string printable(const unsigned char *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
    return out;
}

std::string describe(frame::Check k, const unsigned char *head, const frame::Header &h)
{
    uint64_t payload = h.compressed ? h.compressed : h.plain;
    switch (k) {
    case frame::kGarbage: return "garbage \"" + printable(head, 24) + "\"";
    case frame::kTooBig:
        return "a message header announcing " +
               std::to_string(std::max({h.total, h.plain, h.compressed})) + " bytes";
    case frame::kPast:
        return "a message header pointing past its message (" + std::to_string(h.offset) + "+" +
               std::to_string(payload) + " of " + std::to_string(h.total) + " bytes)";
    case frame::kBadZip: return "a compressed payload that does not decompress";
    case frame::kZipSize: return "a compressed payload of another size than its header says";
    default: return "";
    }
}

/* 1: a whole message's text in `text`; 0: no whole message by the deadline; -1: the link
 * failed (`why`). A message under way stays under way across calls. */
int receive(Session &s, Channel &c, int64_t deadline, std::string *text, Link *why)
{
    frame::Header h;
    if (c.have < frame::kHeaderSize) {
        while (c.have < frame::kHeaderSize) {
            ssize_t r = tls_read(c, c.head + c.have, frame::kHeaderSize - c.have, deadline, why);
            if (r <= 0)
                return r < 0 ? -1 : 0;
            c.have += static_cast<uint32_t>(r);
        }
        frame::Check k = frame::decode(c.head, wire::kMaxCib, &h);
        if (k != frame::kOk) {
            *why = Link{EPROTO, describe(k, c.head, h)};
            return -1;
        }
        c.rest.assign(h.total - frame::kHeaderSize, '\0');
        c.got = 0;
    }
    while (c.got < c.rest.size()) {
        ssize_t r = tls_read(c, &c.rest[c.got], c.rest.size() - c.got, deadline, why);
        if (r <= 0)
            return r < 0 ? -1 : 0;
        c.got += static_cast<size_t>(r);
    }
    frame::decode(c.head, wire::kMaxCib, &h);
    frame::Check k = frame::text(h, reinterpret_cast<const unsigned char *>(c.rest.data()),
                                 c.rest.size(), wire::kMaxCib, text);
    c.have = 0;
    c.got = 0;
    std::string().swap(c.rest);
    if (k != frame::kOk) {
        *why = Link{EPROTO, describe(k, c.head, h)};
        return -1;
    }
    /* Only the callback channel vouches for the mirror: it carries the changes. A command
     * channel that answers while the other's stream is held up (after a cut, until TCP resends)
     * would keep a mirror fresh that misses them. */
    if (&c == &s.callback)
        s.heard_ms = wire::now_ms();
    return 1;
}

std::string attr(const xmlNode *n, const char *name)
{
    xmlChar *v = n ? xmlGetProp(n, x(name)) : nullptr;
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

/* An integer attribute; false when missing or no integer. */
bool int_attr(const xmlNode *n, const char *name, int *out)
{
    std::string v = attr(n, name);
    char *end = nullptr;
    errno = 0;
    long l = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || l < INT_MIN || l > INT_MAX)
        return false;
    *out = static_cast<int>(l);
    return true;
}

const xmlNode *child(const xmlNode *n, const char *name)
{
    for (const xmlNode *c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!name || xmlStrcmp(c->name, x(name)) == 0))
            return c;
    return nullptr;
}

std::string dump(const xmlNode *node, bool secret)
{
    /* Sized for a login at once: a buffer that grows leaves copies behind. */
    xmlBufferPtr b = xmlBufferCreateSize(secret ? 16384 : 4096);
    if (!b)
        return "";
    xmlNodeDump(b, node->doc, const_cast<xmlNode *>(node), 0, 0);
    std::string out(reinterpret_cast<const char *>(xmlBufferContent(b)),
                    static_cast<size_t>(xmlBufferLength(b)));
    if (secret)
        explicit_bzero(const_cast<xmlChar *>(xmlBufferContent(b)), xmlBufferLength(b));
    xmlBufferFree(b);
    return out;
}

xmlNode *new_message(xmlDocPtr *doc)
{
    *doc = xmlNewDoc(x("1.0"));
    xmlNode *root = xmlNewDocNode(*doc, nullptr, x("cib_command"), nullptr);
    xmlDocSetRootElement(*doc, root);
    return root;
}

void set(xmlNode *n, const char *name, const std::string &value)
{
    xmlNewProp(n, x(name), x(value.c_str()));
}

int next_call(Session &s)
{
    s.call_id = s.call_id >= INT_MAX - 1 ? 1 : s.call_id + 1;
    return s.call_id;
}

/* A request of the CIB's own kind with its call id. */
xmlDocPtr request(Session &s, const char *op, int options, const std::string &section,
                  xmlNode *data, int *id)
{
    xmlDocPtr doc;
    xmlNode *root = new_message(&doc);
    *id = next_call(s);
    set(root, "t", "cib");
    set(root, "cib_op", op);
    if (!section.empty())
        set(root, "cib_section", section);
    set(root, "cib_callid", std::to_string(*id));
    set(root, "cib_callopt", std::to_string(options));
    set(root, "cib_clientname", kClientName);
    if (data) {
        xmlNode *wrap = xmlNewChild(root, nullptr, x("cib_calldata"), nullptr);
        xmlAddChild(wrap, xmlDocCopyNode(data, doc, 1));
    }
    return doc;
}

/* The next whole message as XML: 1 with `doc`; 0 when none came by the deadline; -1 when the
 * link failed or the message is no XML, and the session is closed (`why` says which). */
int next_message(Session &s, Channel &c, int64_t deadline, xmlDocPtr *doc, Link *why)
{
    std::string text;
    int got = receive(s, c, deadline, &text, why);
    if (got == 0)
        return 0;
    *doc = got > 0 ? parse(text.data(), text.size()) : nullptr;
    if (got > 0 && !*doc)
        *why = Link{EPROTO, "a message that is no XML"};
    if (!*doc) {
        close(s);
        return -1;
    }
    return 1;
}

/* Reads the channel until the reply to its awaited call came (the reply's document in
 * `reply`, when asked for); what is no reply to it is skipped, or ends the wait when `stray` is
 * given (then true). A failure ends the session. */
Link await(Session &s, Channel &c, int64_t deadline, xmlDocPtr *reply, bool *stray = nullptr)
{
    while (c.awaiting) {
        Link why;
        xmlDocPtr doc = nullptr;
        int got = next_message(s, c, deadline, &doc, &why);
        if (got == 0)
            return Link{ETIMEDOUT, ""};
        if (got < 0)
            return why;
        int id = 0;
        bool ours = int_attr(xmlDocGetRootElement(doc), "cib_callid", &id) && id == c.awaiting;
        if (ours && reply) {
            c.awaiting = 0;
            *reply = doc;
            return Link{};
        }
        xmlFreeDoc(doc);
        if (ours || stray)
            c.awaiting = 0;
        if (!ours && stray) {
            *stray = true;
            return Link{};
        }
    }
    return Link{};
}

/* One request on `c` and its reply. The server reads one request at a time: one that has not
 * answered the last yet gets no other. With every earlier reply in, a reply under another call
 * id stands for ours: 2.1.5's server sends such a stray one in a session's first moments, and
 * answers the same request asked once more. */
Link call(Session &s, Channel &c, xmlDocPtr req, int id, int64_t deadline, xmlDocPtr *reply)
{
    Link l = s.up ? await(s, c, deadline, nullptr) : Link{ENOTCONN, ""};
    if (l.err == 0 && c.quiet_ms > wire::now_ms()) {
        sleep_until(std::min(c.quiet_ms, deadline));
        if (wire::now_ms() >= deadline)
            l = Link{ETIMEDOUT, ""};
    }
    bool stray = false;
    for (int round = 0; l.err == 0 && round < 2; ++round) {
        if (round == 1)
            xmlSetProp(xmlDocGetRootElement(req), x("cib_callid"),
                       x(std::to_string(id = next_call(s)).c_str()));
        l = send_message(c, dump(xmlDocGetRootElement(req), false), deadline);
        if (l.err) {
            close(s); /* a message cut short leaves no stream to speak on */
            break;
        }
        c.awaiting = id;
        c.asked_ms = wire::now_ms();
        stray = false;
        l = await(s, c, deadline, reply, round == 0 ? &stray : nullptr);
        if (!stray)
            break;
    }
    xmlFreeDoc(req);
    return l;
}

/* The remote CIB's answer in a reply: its code, 0 for a success it calls a resync. */
int result_of(const xmlNode *reply)
{
    int rc = -EPROTO;
    int_attr(reply, "cib_rc", &rc);
    return rc == -pcmk_err_diff_resync ? pcmk_ok : rc;
}

/* One channel connected, its TLS up and its login answered; the server's id for it in
 * `token`. The remote cluster answers a refused login by closing. */
Link open_channel(Channel &c, const char *address, const char *port, const char *user,
                  const char *password, int64_t deadline, int64_t give_up_ms, std::string *token)
{
    c = Channel();
    Link l = connect_to(address, port, deadline, give_up_ms, &c.fd);
    if (l.err)
        return l;
    int rc = tls_client(c.fd, &c.tls);
    if (rc != GNUTLS_E_SUCCESS)
        return Link{EPROTO, gnutls_strerror(rc), wire::kTlsFailed, wire::kTlsSetUp};
    l = handshake(c, address, deadline);
    if (l.err)
        return l;
    xmlDocPtr doc;
    xmlNode *login = new_message(&doc);
    set(login, "op", "authenticate");
    set(login, "user", user);
    xmlAttr *secret = xmlNewProp(login, x("password"), x(password));
    set(login, "hidden", "password");
    std::string text = dump(login, true);
    if (secret && secret->children && secret->children->content)
        explicit_bzero(secret->children->content,
                       std::strlen(reinterpret_cast<char *>(secret->children->content)));
    xmlFreeDoc(doc);
    l = send_message(c, text, deadline);
    explicit_bzero(&text[0], text.size());
    if (l.err)
        return l;
    Session unused;
    std::string answer;
    int got = receive(unused, c, deadline, &answer, &l);
    if (got == 0)
        return Link{ETIMEDOUT, ""};
    if (got < 0)
        return l.err == ENOTCONN && c.bytes == 0 ? Link{EACCES, "", wire::kLoginRefused} : l;
    doc = parse(answer.data(), answer.size());
    const xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
    *token = attr(root, "cib_clientid");
    bool registered = strcasecmp(attr(root, "cib_op").c_str(), "register") == 0 && !token->empty();
    if (doc)
        xmlFreeDoc(doc);
    if (!registered)
        return Link{EPROTO, "an answer to the login that is no registration"};
    return Link{};
}

void close_channel(Channel &c)
{
    if (c.fd >= 0) {
        int queued = 0;
        if (ioctl(c.fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
            linger reset{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else {
            shutdown(c.fd, SHUT_RDWR);
        }
        ::close(c.fd);
    }
    if (c.tls)
        gnutls_deinit(c.tls);
    c = Channel();
}

/* Whether a change notification takes the CIB past `known`: its diff's target version says
 * so; one without it, or a replaced CIB, always may. */
bool moves_past(const xmlNode *note, const int *known)
{
    if (!known || attr(note, "cib_op") == "cib_replace")
        return true;
    const xmlNode *target =
        child(child(child(child(note, "cib_update_result"), "diff"), "version"), "target");
    if (!target)
        return true;
    int v[3];
    version_of(target, v);
    return compare_versions(v, known) > 0;
}

} /* namespace */

Link use_certificates(const settings::Tls *tls)
{
    if (g_x509)
        gnutls_certificate_free_credentials(g_x509);
    g_x509 = nullptr;
    if (!tls)
        return Link{};
    std::string why;
    if (settings::tls_files_readable(*tls, &why) != 0)
        return local_tls("this node's " + why);
    gnutls_certificate_credentials_t cred;
    if (gnutls_certificate_allocate_credentials(&cred) != GNUTLS_E_SUCCESS)
        return Link{ENOMEM, ""};
    /* Only the CA named: the system's authorities vouch for no remote cluster. */
    int rc = gnutls_certificate_set_x509_trust_file(cred, tls->ca.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc <= 0)
        why = "CIB_ca_file " + tls->ca + ": " +
              (rc == 0 ? "no certificate in it" : gnutls_strerror(rc));
    if (why.empty() && !tls->crl.empty() &&
        (rc = gnutls_certificate_set_x509_crl_file(cred, tls->crl.c_str(), GNUTLS_X509_FMT_PEM)) <
            0)
        why = "CIB_crl_file " + tls->crl + ": " + gnutls_strerror(rc);
    if (why.empty() && (rc = gnutls_certificate_set_x509_key_file2(
                            cred, tls->cert.c_str(), tls->key.c_str(), GNUTLS_X509_FMT_PEM, nullptr,
                            GNUTLS_PKCS_PLAIN)) < 0)
        why = "CIB_cert_file " + tls->cert + " with CIB_key_file " + tls->key + ": " +
              gnutls_strerror(rc);
    if (!why.empty()) {
        gnutls_certificate_free_credentials(cred);
        return local_tls("this node's " + why);
    }
    g_x509 = cred;
    return Link{};
}

Link use_tls(bool x509)
{
    if (!x509)
        return use_certificates(nullptr);
    settings::Tls tls;
    std::string bad;
    if (settings::tls(settings::kFile, &tls, &bad) != 0)
        return local_tls(bad);
    if (!tls.configured())
        return local_tls(std::string(settings::kFile) + " names no certificates");
    return use_certificates(&tls);
}

bool policy_allows_anonymous_dh()
{
    gnutls_priority_t prio;
    if (gnutls_priority_init(&prio, kPriority, nullptr) < 0)
        return false;
    const unsigned int *kx = nullptr;
    const int n = gnutls_priority_kx_list(prio, &kx);
    bool allowed = false;
    for (int i = 0; i < n; ++i)
        allowed = allowed || kx[i] == GNUTLS_KX_ANON_DH;
    gnutls_priority_deinit(prio);
    return allowed;
}

Link signon(Session &s, const char *address, const char *port, const char *user,
            const char *password, int64_t deadline)
{
    close(s);
    /* Permanent: say so without knocking at the remote cluster's door. */
    if (!g_x509 && !policy_allows_anonymous_dh())
        return Link{EPROTO, "", wire::kTlsNotTried};
    std::string command_id, callback_id;
    Link l =
        open_channel(s.command, address, port, user, password, deadline, s.give_up_ms, &command_id);
    if (l.err == 0)
        l = open_channel(s.callback, address, port, user, password, deadline, s.give_up_ms,
                         &callback_id);
    xmlDocPtr doc = nullptr;
    if (l.err == 0) {
        /* The command channel names the callback channel and the client, as the CIB's own
         * clients do; neither message is answered. */
        xmlNode *hello = new_message(&doc);
        set(hello, "t", "cib");
        set(hello, "cib_op", "register");
        set(hello, "cib_async_id", callback_id);
        set(hello, "cib_clientname", kClientName);
        set(hello, "cib_callid", "0");
        set(hello, "cib_callopt", "0");
        l = send_message(s.command, dump(hello, false), deadline);
        xmlFreeDoc(doc);
    }
    if (l.err == 0) {
        xmlNode *subscribe = new_message(&doc);
        set(subscribe, "cib_op", "cib_notify");
        set(subscribe, "cib_notify_type", "cib_diff_notify");
        set(subscribe, "cib_notify_activate", "1");
        l = send_message(s.callback, dump(subscribe, false), deadline);
        xmlFreeDoc(doc);
    }
    if (l.err) {
        close(s);
        return l;
    }
    int64_t now = wire::now_ms();
    s.command.quiet_ms = s.callback.quiet_ms = now + kSettleMs;
    s.heard_ms = now;
    s.up = true;
    return Link{};
}

void close(Session &s)
{
    close_channel(s.command);
    close_channel(s.callback);
    s.up = false;
}

Link query(Session &s, int64_t deadline, int *rc, xmlDocPtr *cib)
{
    *cib = nullptr;
    int id;
    xmlDocPtr req = request(s, "cib_query", cib_sync_call | cib_scope_local, "", nullptr, &id);
    xmlDocPtr reply = nullptr;
    Link l = call(s, s.command, req, id, deadline, &reply);
    if (l.err)
        return l;
    xmlNode *root = xmlDocGetRootElement(reply);
    *rc = result_of(root);
    xmlNode *top = const_cast<xmlNode *>(child(child(root, "cib_calldata"), nullptr));
    if (*rc == pcmk_ok && top) {
        /* The CIB becomes its reply's document: no copy of what can be large. */
        xmlUnlinkNode(top);
        xmlNode *old = xmlDocSetRootElement(reply, top);
        if (old)
            xmlFreeNode(old);
        *cib = reply;
        return Link{};
    }
    xmlFreeDoc(reply);
    if (*rc == pcmk_ok)
        *rc = -ENODATA;
    return Link{};
}

Link write(Session &s, char op, const std::string &section, xmlNode *data, int64_t deadline,
           int *rc)
{
    int id;
    int options = cib_sync_call | (op == 'c' ? cib_can_create : 0);
    xmlDocPtr req =
        request(s, op == 'r' ? "cib_delete" : "cib_modify", options, section, data, &id);
    xmlDocPtr reply = nullptr;
    Link l = call(s, s.command, req, id, deadline, &reply);
    if (l.err)
        return l;
    *rc = result_of(xmlDocGetRootElement(reply));
    xmlFreeDoc(reply);
    return Link{};
}

Link dispatch(Session &s, const int *known, int64_t deadline, Changes *out)
{
    Channel *channels[2] = {&s.command, &s.callback};
    for (Channel *c : channels) {
        for (;;) {
            if (!s.up)
                return Link{ENOTCONN, ""};
            Link why;
            xmlDocPtr doc = nullptr;
            /* What has come, without waiting for more: the deadline bounds a stream of it. */
            int got = next_message(s, *c, wire::now_ms(), &doc, &why);
            if (got == 0)
                break;
            if (got < 0)
                return why;
            const xmlNode *root = xmlDocGetRootElement(doc);
            int id = 0;
            if (attr(root, "t") == "cib_notify") {
                if (c == &s.callback && moves_past(root, known))
                    out->changed = true;
            } else if (int_attr(root, "cib_callid", &id) && id == c->awaiting)
                c->awaiting = 0; /* a late reply, or a heartbeat's answer */
            xmlFreeDoc(doc);
            if (wire::now_ms() >= deadline)
                break;
        }
    }
    return Link{};
}

bool pending(const Session &s)
{
    return (s.command.tls && gnutls_record_check_pending(s.command.tls) > 0) ||
           (s.callback.tls && gnutls_record_check_pending(s.callback.tls) > 0);
}

Link heartbeat(Session &s, int64_t quiet_ms)
{
    Channel &c = s.callback;
    int64_t now = wire::now_ms();
    if (!s.up || now - s.heard_ms < quiet_ms || now < c.quiet_ms ||
        (c.awaiting && now - c.asked_ms < quiet_ms))
        return Link{};
    int id;
    xmlDocPtr req = request(s, "noop", cib_none, "", nullptr, &id);
    Link l = send_message(c, dump(xmlDocGetRootElement(req), false), now + quiet_ms);
    xmlFreeDoc(req);
    if (l.err) {
        close(s);
        return l;
    }
    c.awaiting = id;
    c.asked_ms = now;
    return Link{};
}

void version_of(const xmlNode *cib, int v[3])
{
    const char *names[3] = {"admin_epoch", "epoch", "num_updates"};
    for (int i = 0; i < 3; ++i)
        if (!int_attr(cib, names[i], &v[i]))
            v[i] = 0;
}

int compare_versions(const int a[3], const int b[3])
{
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

xmlDocPtr parse(const char *text, size_t n)
{
    if (n == 0 || n > wire::kMaxCib)
        return nullptr;
    return xmlReadMemory(text, static_cast<int>(n), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                             XML_PARSE_NOWARNING);
}

std::string serialise(const xmlNode *node) { return node ? dump(node, false) : ""; }

} /* namespace pcmkapi::session */
