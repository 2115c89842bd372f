/* The cluster API on Pacemaker against remote peers that misbehave: a fake remote CIB of our
 * own on loopback (anonymous-DH TLS and the remote CIB's message framing, as the real one),
 * bounded in time and connections. Every row: the call's bound, its error id and text, and
 * descriptors, threads, memory and outstanding objects back where they were. */
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <bzlib.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "holders.h"
#include "hrx_pcmk.h"

namespace {

using holders::slurp;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* ---------------------------------------------------------------- the fake remote CIB */

enum class Peer {
    tcp_silent,
    tcp_junk,
    tcp_close,
    tcp_reads, /* before any TLS */
    tls_stall,
    tls_garbage,
    tls_huge,
    tls_past,  /* after the handshake, answering the login */
    tls_other, /* a well-framed answer to the login that is no registration */
    login_refused,
    second_refused,
    tls_no_anon, /* a CIB whose TLS policy refuses anonymous Diffie-Hellman */
    cib,         /* signs on; then `Call` decides how requests are answered */
};
/* mute: answers the first query, then nothing on either channel (a link cut off); not_xml: a
 * well-framed answer that is no XML; zipped:
 * bz2-compressed answers, zip_lie: one that is larger than its header says; swapped: headers in
 * the other byte order; future_once: a first reply under a later call id; stray: a reply under
 * call id 0 as soon as the sign-on ends; notify: change notifications after the first query;
 * newer: answers with a CIB in a feature set past what this node reads. */
enum class Call {
    answer,
    close,
    stall,
    garbage,
    stale,
    stale_once,
    huge,
    mute,
    not_xml,
    zipped,
    zip_lie,
    swapped,
    future_once,
    stray,
    notify,
    newer,
    steady, /* a change past the client's copy every 100 ms on the callback channel (the soak) */
    cut,    /* as mute, and a change past the copy once muted: a cut under the re-read */
};

constexpr uint32_t kEndian = 0xBADADBBD;
const char *const kCibRest =
    "<configuration><crm_config/><nodes><node id=\"1\" uname=\"fake1\"/></nodes>"
    "<resources/><constraints/></configuration>"
    "<status><node_state id=\"1\" uname=\"fake1\" in_ccm=\"true\" crmd=\"online\" join=\"member\" "
    "expected=\"member\"/></status></cib>";

std::string cib_at(int epoch, const char *features = "3.16.2", const char *rest = kCibRest)
{
    return "<cib epoch=\"" + std::to_string(epoch) +
           "\" num_updates=\"0\" admin_epoch=\"0\" dc-uuid=\"1\" have-quorum=\"1\" "
           "validate-with=\"pacemaker-3.9\" crm_feature_set=\"" +
           features + "\">" + rest;
}

std::string header(uint32_t total, uint32_t offset, uint32_t plain, uint32_t compressed = 0,
                   bool swapped = false)
{
    uint32_t f[10] = {kEndian, 1, 0, 0, 0, 0, total, offset, compressed, plain};
    for (uint32_t &w : f)
        w = swapped ? __builtin_bswap32(w) : w;
    return std::string(reinterpret_cast<const char *>(f), sizeof f);
}

/* A change notification whose diff takes the CIB from `from` to `to` (epochs). */
std::string note(int from, int to)
{
    auto v = [](const char *tag, int epoch) {
        return std::string("<") + tag + " admin_epoch=\"0\" epoch=\"" + std::to_string(epoch) +
               "\" num_updates=\"0\"/>";
    };
    return "<notify t=\"cib_notify\" subt=\"cib_diff_notify\" cib_op=\"cib_modify\" "
           "cib_rc=\"0\"><cib_update_result><diff format=\"2\"><version>" +
           v("source", from) + v("target", to) + "</version></diff></cib_update_result></notify>";
}

/* A server certificate and the CA that its clients' certificates must chain to: the fake
 * then speaks X.509 only and requires a client certificate, as a remote CIB from 3.0.1 on. */
struct Certs {
    std::string cert, key, ca;
};

class FakeCib {
public:
    FakeCib(Peer mode, const Certs &c) : FakeCib(mode, Call::answer, &c) {}
    explicit FakeCib(Peer mode, Call call = Call::answer, const Certs *certs = nullptr,
                     int lifetime_s = kLifetimeS)
        : mode_(mode), call_(call), lifetime_s_(lifetime_s)
    {
        if (certs) {
            gnutls_certificate_allocate_credentials(&x509_);
            if (gnutls_certificate_set_x509_key_file(x509_, certs->cert.c_str(), certs->key.c_str(),
                                                     GNUTLS_X509_FMT_PEM) < 0 ||
                gnutls_certificate_set_x509_trust_file(x509_, certs->ca.c_str(),
                                                       GNUTLS_X509_FMT_PEM) <= 0)
                ADD_FAILURE() << "fake peer's certificates do not load: " << certs->cert;
        }
        gnutls_anon_allocate_server_credentials(&cred_);
        gnutls_anon_set_server_known_dh_params(cred_, GNUTLS_SEC_PARAM_MEDIUM);
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 8) ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~FakeCib()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread &t : conns_)
            t.join();
        if (listen_ >= 0)
            close(listen_);
        gnutls_anon_free_server_credentials(cred_);
        if (x509_)
            gnutls_certificate_free_credentials(x509_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int logins() const { return logins_; }   /* sign-ons seen, one per channel */
    int queries() const { return queries_; } /* whole-CIB queries answered */
    int notes() const { return notes_; }     /* change notifications sent */
    int writes() const { return writes_; }   /* modify, create, delete and replace requests */
    int client_certs() const { return client_certs_; } /* handshakes with a verified client */
    /* What follows the CIB's top element in its answers (kCibRest unless set), before the
     * first connection. */
    void answer_with(const char *rest) { rest_ = rest; }
    /* Every later login is refused, as after a password change; sessions signed on stay. */
    void refuse_logins(bool on = true) { refusing_ = on; }

private:
    static constexpr int kMaxConnections = 24;
    static constexpr int kLifetimeS = 30;

    bool alive() const { return !stop_ && since(born_) < lifetime_s_; }

    void accept_loop()
    {
        while (alive() && static_cast<int>(conns_.size()) < kMaxConnections) {
            if (refuse_) {
                std::lock_guard<std::mutex> l(m_);
                close(listen_);
                listen_ = -1;
                refused_ = true;
                cv_.notify_all();
                return;
            }
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int index = static_cast<int>(conns_.size());
            ++accepted_;
            conns_.emplace_back([this, fd, index] {
                serve(fd, index);
                close(fd);
            });
        }
    }

    /* Waits (bounded) until the peer goes away or the fixture ends. */
    void linger(int fd)
    {
        char buf[4096];
        while (alive()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }

    static bool send_all(gnutls_session_t s, const std::string &data)
    {
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = gnutls_record_send(s, data.data() + at, data.size() - at);
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                continue;
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    bool recv_exact(gnutls_session_t s, char *p, size_t n)
    {
        while (n > 0 && alive()) {
            ssize_t r = gnutls_record_recv(s, p, n);
            if (r == GNUTLS_E_TIMEDOUT || r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return n == 0;
    }

    /* One framed message's XML: the operation and call id of its root element. */
    bool read_request(gnutls_session_t s, std::string *op, int *callid)
    {
        uint32_t f[10];
        if (!recv_exact(s, reinterpret_cast<char *>(f), sizeof f) || f[0] != kEndian || f[6] < 40 ||
            f[6] > (1u << 20))
            return false;
        std::string body(f[6] - 40, '\0');
        if (!recv_exact(s, &body[0], body.size()))
            return false;
        xmlDocPtr doc = xmlReadMemory(body.c_str(), static_cast<int>(std::strlen(body.c_str())),
                                      nullptr, nullptr, XML_PARSE_NONET);
        if (!doc)
            return false;
        auto attr = [&](const char *name) {
            xmlChar *v = xmlGetProp(xmlDocGetRootElement(doc), BAD_CAST name);
            std::string out = v ? reinterpret_cast<const char *>(v) : "";
            xmlFree(v);
            return out;
        };
        *op = attr("cib_op").empty() ? attr("op") : attr("cib_op");
        *callid = std::atoi(attr("cib_callid").c_str());
        xmlFreeDoc(doc);
        return true;
    }

    enum class Form { plain, zipped, zip_lie, swapped };

    /* Header and payload as two records, as the remote CIB sends them (its client polls the
     * socket between them: a payload left in the TLS buffer would never be read). */
    static bool send_message(gnutls_session_t s, const std::string &xml, Form form = Form::plain)
    {
        const std::string plain = xml + '\0';
        uint32_t n = static_cast<uint32_t>(plain.size());
        if (form == Form::plain || form == Form::swapped)
            return send_all(s, header(40 + n, 40, n, 0, form == Form::swapped)) &&
                   send_all(s, plain);
        std::vector<char> zipped(plain.size() + 600);
        unsigned int z = static_cast<unsigned int>(zipped.size());
        if (BZ2_bzBuffToBuffCompress(zipped.data(), &z, const_cast<char *>(plain.data()), n, 9, 0,
                                     0) != BZ_OK)
            return false;
        return send_all(s, header(40 + z, 40, form == Form::zip_lie ? n + 1 : n, z)) &&
               send_all(s, std::string(zipped.data(), z));
    }

    std::string reply(const std::string &op, int callid, bool with_cib) const
    {
        return ("<cib-reply t=\"cib\" cib_op=\"" + op + "\" cib_callid=\"" +
                std::to_string(callid) + "\" cib_rc=\"0\">" +
                (with_cib ? "<cib_calldata>" +
                                cib_at(epoch_, call_ == Call::newer ? "3.21.0" : "3.16.2",
                                       rest_.load()) +
                                "</cib_calldata>"
                          : "") +
                "</cib-reply>");
    }

    void serve(int fd, int index)
    {
        switch (mode_) {
        case Peer::tcp_silent:
            while (alive())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        case Peer::tcp_junk: send(fd, "HTTP/1.0 400 Bad Request\r\n\r\n", 28, MSG_NOSIGNAL); return;
        case Peer::tcp_close: return;
        case Peer::tcp_reads: linger(fd); return;
        default: break;
        }
        gnutls_session_t s;
        gnutls_init(&s, GNUTLS_SERVER);
        gnutls_priority_set_direct(
            s, mode_ == Peer::tls_no_anon || x509_ ? "NORMAL" : "NORMAL:+ANON-DH:+ANON-ECDH",
            nullptr);
        if (x509_) {
            gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, x509_);
            gnutls_certificate_server_set_request(s, GNUTLS_CERT_REQUIRE);
            gnutls_session_set_verify_cert(s, nullptr, 0);
        } else {
            gnutls_credentials_set(s, GNUTLS_CRD_ANON, cred_);
        }
        gnutls_transport_set_int(s, fd);
        /* A client that went away under a reply must not end the test with SIGPIPE. */
        gnutls_transport_set_push_function(
            s, [](gnutls_transport_ptr_t p, const void *data, size_t n) -> ssize_t {
                return send(static_cast<int>(reinterpret_cast<intptr_t>(p)), data, n, MSG_NOSIGNAL);
            });
        gnutls_handshake_set_timeout(s, 5000);
        gnutls_record_set_timeout(s, 50);
        int rc;
        do
            rc = gnutls_handshake(s);
        while (rc < 0 && !gnutls_error_is_fatal(rc) && alive());
        unsigned int status = 1;
        unsigned int n = 0;
        if (rc == 0 && x509_ && gnutls_certificate_get_peers(s, &n) && n > 0 &&
            gnutls_certificate_verify_peers2(s, &status) == 0 && status == 0)
            ++client_certs_;
        if (rc == 0)
            converse(s, fd, index);
        gnutls_deinit(s);
    }

    void converse(gnutls_session_t s, int fd, int index)
    {
        std::string op;
        int callid = 0;
        if (!read_request(s, &op, &callid) || op != "authenticate")
            return;
        ++logins_;
        switch (mode_) {
        case Peer::tls_stall: linger(fd); return;
        case Peer::tls_garbage:
            send_all(s, std::string(64, '\x07') + "no CIB here");
            linger(fd);
            return;
        case Peer::tls_huge:
            send_all(s, header(0xFFFFFFFFu, 40, 0xFFFFFFF0u));
            linger(fd);
            return;
        case Peer::tls_past:
            send_all(s, header(60, 1u << 30, 20) + std::string(20, 'x'));
            linger(fd);
            return;
        case Peer::tls_other:
            send_message(s, "<cib_result cib_op=\"cib_query\" cib_clientid=\"fake\"/>");
            linger(fd);
            return;
        case Peer::login_refused: gnutls_bye(s, GNUTLS_SHUT_WR); return;
        default: break;
        }
        if (refusing_) {
            gnutls_bye(s, GNUTLS_SHUT_WR);
            return;
        }
        if (mode_ == Peer::second_refused) {
            /* The next connection (the client's second channel) finds the port closed. */
            std::unique_lock<std::mutex> l(m_);
            refuse_ = true;
            cv_.wait_for(l, std::chrono::seconds(2), [this] { return refused_; });
        }
        send_message(s, "<cib_result cib_op=\"register\" cib_clientid=\"fake-" +
                            std::to_string(index) + "\"/>");
        if (index % 2 != 0) {
            /* A callback channel (each sign-on opens its command channel, then this one):
             * heartbeats are answered there, as the real one does. */
            auto next_change = Clock::now();
            while (alive()) {
                if (call_ == Call::steady) {
                    /* nothing is silent long enough for a heartbeat: poll, and change */
                    if (Clock::now() >= next_change) {
                        int from = epoch_++;
                        send_message(s, note(from, from + 1));
                        ++notes_;
                        next_change += std::chrono::milliseconds(100);
                    }
                    pollfd p{fd, POLLIN, 0};
                    if (gnutls_record_check_pending(s) == 0 && poll(&p, 1, 20) <= 0)
                        continue;
                }
                if (!read_request(s, &op, &callid))
                    break;
                if (call_ == Call::cut && muted_ && notes_ == 0) {
                    send_message(s, note(1, 2));
                    ++notes_;
                }
                if (op == "noop" && !muted_)
                    send_message(s, "<cib-reply t=\"cib\" cib_op=\"noop\" cib_callid=\"" +
                                        std::to_string(callid) + "\" cib_rc=\"0\"/>");
                /* After the first query, at the heartbeats that follow: a change the client
                 * holds already, then a burst of changes past it. */
                if (call_ == Call::notify && queries_ > 0 && notes_ == 0) {
                    send_message(s, note(0, 1));
                    ++notes_;
                } else if (call_ == Call::notify && notes_ == 1) {
                    epoch_ = 2;
                    for (int i = 0; i < 3; ++i, ++notes_)
                        send_message(s, note(1, 2));
                }
            }
            return;
        }
        bool stale_sent = false, first = true;
        while (alive() && read_request(s, &op, &callid)) {
            if (op == "register") {
                /* the client names its callback channel; no answer, as the real one */
                if (call_ == Call::stray)
                    send_message(s, reply("cib_query", 0, false));
                continue;
            }
            if (op == "cib_query")
                ++queries_;
            else if (op == "cib_modify" || op == "cib_create" || op == "cib_delete" ||
                     op == "cib_replace")
                ++writes_;
            const bool was_first = first;
            first = false;
            switch (call_) {
            case Call::answer:
            case Call::stray:
            case Call::newer:
            case Call::steady:
            case Call::notify: send_message(s, reply(op, callid, op == "cib_query")); break;
            case Call::zipped:
                send_message(s, reply(op, callid, op == "cib_query"), Form::zipped);
                break;
            case Call::zip_lie:
                send_message(s, reply(op, callid, op == "cib_query"), Form::zip_lie);
                break;
            case Call::swapped:
                send_message(s, reply(op, callid, op == "cib_query"), Form::swapped);
                break;
            case Call::future_once:
                send_message(s, reply(op, was_first ? callid + 1 : callid, op == "cib_query"));
                break;
            case Call::mute:
            case Call::cut:
                if (!muted_)
                    send_message(s, reply(op, callid, op == "cib_query"));
                muted_ = true;
                break;
            case Call::close: return;
            case Call::stall: linger(fd); return;
            case Call::garbage:
                send_all(s, std::string(80, '\x01'));
                linger(fd);
                return;
            case Call::not_xml:
                send_message(s, "<cib-reply cib_callid=");
                linger(fd);
                return;
            case Call::huge:
                send_all(s, header(0xFFFFFFFFu, 40, 0xFFFFFFF0u));
                linger(fd);
                return;
            case Call::stale:
                while (alive() && send_message(s, reply(op, callid - 1, false)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return;
            case Call::stale_once:
                if (stale_sent) {
                    send_message(s, reply(op, callid, op == "cib_query"));
                } else {
                    send_message(s, reply(op, callid - 1, false));
                    stale_sent = true;
                }
                break;
            }
        }
    }

    Peer mode_;
    Call call_;
    gnutls_anon_server_credentials_t cred_;
    gnutls_certificate_credentials_t x509_ = nullptr;
    std::atomic<int> client_certs_{0};
    int listen_ = -1, port_ = 0;
    Clock::time_point born_ = Clock::now();
    std::atomic<bool> stop_{false}, refuse_{false};
    std::atomic<int> accepted_{0}, logins_{0}, queries_{0}, notes_{0}, epoch_{1}, writes_{0};
    std::atomic<const char *> rest_{kCibRest};
    std::atomic<bool> refusing_{false};
    int lifetime_s_;
    std::atomic<bool> muted_{false};
    bool refused_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread acceptor_;
    std::vector<std::thread> conns_;
};

/* ---------------------------------------------------------------- what the process holds */

struct Usage {
    int fds, threads;
    long rss_kb;
};

Usage usage()
{
    Usage u{0, 0, 0};
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++u.fds;
        closedir(d);
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            u.threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0)
            u.rss_kb = std::atol(line.c_str() + 6);
    }
    return u;
}

/* Spare threads of the library end a moment after their call. */
Usage settled(const Usage &want)
{
    Usage u = usage();
    for (int i = 0; i < 50 && (u.threads > want.threads || u.fds > want.fds); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        u = usage();
    }
    return u;
}

std::string record()
{
    HRXErrorRecord *r = HRXApiGetLastError();
    return r ? std::to_string(r->id) + " " + r->message : "no record";
}

const char *const kUser = "yondra";

HRXHandle open_at(int port, int32_t timeout_ms, const char *password = "yondra-pass")
{
    return HRXClusterOpen("127.0.0.1", port, kUser, password, timeout_ms, nullptr);
}

/* A call that reads the remote CIB: the DC's name, "fake1" on our fake. */
int32_t server_name(HRXHandle h, std::string *name)
{
    char *text = nullptr;
    int32_t rc = HRXClusterGetServerName(h, &text, nullptr);
    if (rc == 0) {
        *name = text;
        HRXFreeStr(&text);
    }
    return rc;
}

class PeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* The first GnuTLS and libxml2 set-up, before any count. */
        FakeCib warm(Peer::cib);
        HRXHandle h = open_at(warm.port(), 2000);
        std::string name;
        if (h) {
            server_name(h, &name);
            HRXClusterClose(h, 0);
        }
    }
    void TearDown() override
    {
        HRXFreeError();
        HRXPcmkSetDeadline(0);
        EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0) << "objects or helpers left outstanding";
    }

    /* cause: what HRXPcmkFailureGet must say of the same failure; -1: not asked. */
    static void expect_record(int32_t id, const std::string &starts, int32_t cause = -1)
    {
        HRXErrorRecord *r = HRXApiGetLastError();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, id) << r->message;
        EXPECT_EQ(std::string(r->message).rfind(starts, 0), 0u) << r->message;
        EXPECT_EQ(std::string(r->message).find("yondra-pass"), std::string::npos) << r->message;
        if (cause < 0)
            return;
        int32_t kept_id = 0;
        char text[1024] = "";
        EXPECT_EQ(HRXPcmkFailureGet(HRXPcmkFailureCount() - 1, &kept_id, text, sizeof text), cause)
            << r->message;
        EXPECT_EQ(kept_id, id);
        EXPECT_STREQ(text, r->message);
    }
    static void expect_flat(const Usage &before, long rss_slack_kb)
    {
        Usage after = settled(before);
        EXPECT_EQ(after.fds, before.fds);
        EXPECT_EQ(after.threads, before.threads);
        EXPECT_LT(after.rss_kb - before.rss_kb, rss_slack_kb);
    }
};

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST_F(PeerTest, OpenFailsWithinItsBoundSayingWhy)
{
    const std::string kNoHandshake =
        ": TLS handshake failed: not a CIB, or one whose TLS policy refuses anonymous DH (";
    struct Case {
        const char *name;
        Peer peer;
        int32_t timeout_ms;
        int32_t id;
        std::string text; /* after "remote cluster ADDR:PORT" */
        double max_s;
    } cases[] = {
        {"TCP silent", Peer::tcp_silent, 2000, ETIMEDOUT, ": no answer within 2 s", 3},
        {"TCP silent, fractional bound", Peer::tcp_silent, 1500, ETIMEDOUT,
         ": no answer within 1.5 s", 2.5},
        {"TCP junk", Peer::tcp_junk, 5000, EPROTO, kNoHandshake, 3},
        {"TCP close at once", Peer::tcp_close, 5000, EPROTO, kNoHandshake, 3},
        {"TLS without anonymous DH", Peer::tls_no_anon, 5000, EPROTO, kNoHandshake, 3},
        {"TCP reads forever", Peer::tcp_reads, 2000, ETIMEDOUT, ": no answer within 2 s", 3},
        {"TLS stall after the login", Peer::tls_stall, 2000, ETIMEDOUT, ": no answer within 2 s",
         3},
        {"TLS garbage", Peer::tls_garbage, 5000, EPROTO,
         " does not speak the CIB protocol: garbage", 3},
        {"TLS header announcing 4 GB", Peer::tls_huge, 5000, EPROTO,
         " does not speak the CIB protocol: a message header announcing 4294967295 bytes", 3},
        {"TLS answer to the login that is no registration", Peer::tls_other, 5000, EPROTO,
         " does not speak the CIB protocol: an answer to the login that is no registration", 3},
        {"TLS header past its buffer", Peer::tls_past, 5000, EPROTO,
         " does not speak the CIB protocol: a message header pointing past its message", 3},
        {"second channel refused", Peer::second_refused, 5000, ECONNREFUSED,
         " refused the connection", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Usage before = usage();
        {
            FakeCib peer(c.peer);
            auto t0 = Clock::now();
            HRXHandle h = open_at(peer.port(), c.timeout_ms);
            double took = since(t0);
            EXPECT_EQ(h, nullptr);
            EXPECT_LT(took, c.max_s);
            expect_record(c.id, "remote cluster " + at(peer.port()) + c.text, HRXPCMK_CAUSE_LINK);
            HRXFreeError();
            EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0);
        }
        expect_flat(before, 4096);
    }
}

/* This node's TLS policy bars the only kind of TLS a remote CIB speaks: the open says so at
 * once and never knocks at the remote cluster's door. */
TEST_F(PeerTest, ALocalPolicyWithoutAnonymousDHIsNamed)
{
    const char *before = std::getenv("GNUTLS_SYSTEM_PRIORITY_FILE");
    const std::string kept = before ? before : "";
    setenv("GNUTLS_SYSTEM_PRIORITY_FILE", TLS_POLICY_DIR "/tls-policy-no-anon-dh", 1);
    {
        FakeCib peer(Peer::cib);
        auto t0 = Clock::now();
        EXPECT_EQ(open_at(peer.port(), 5000), nullptr);
        EXPECT_LT(since(t0), 1.0);
        expect_record(EPROTO,
                      "remote cluster " + at(peer.port()) +
                          ": TLS handshake not tried: this node's TLS policy disables "
                          "anonymous Diffie-Hellman (ANON-DH), which a remote CIB needs",
                      HRXPCMK_CAUSE_TLS_POLICY);
        HRXFreeError();
        EXPECT_EQ(peer.accepted(), 0);
        EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0);
    }
    if (before)
        setenv("GNUTLS_SYSTEM_PRIORITY_FILE", kept.c_str(), 1);
    else
        unsetenv("GNUTLS_SYSTEM_PRIORITY_FILE");
    FakeCib peer(Peer::cib); /* and the usual policy again */
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

TEST_F(PeerTest, LoginRefusedAndClosedPortAreToldApart)
{
    {
        FakeCib peer(Peer::login_refused);
        EXPECT_EQ(open_at(peer.port(), 5000, "wrong"), nullptr);
        expect_record(EACCES, "login refused by " + at(peer.port()) + " for user yondra",
                      HRXPCMK_CAUSE_LOGIN_REFUSED);
    }
    int port;
    {
        FakeCib gone(Peer::tcp_close); /* a port that was ours a moment ago and is closed now */
        port = gone.port();
    }
    auto t0 = Clock::now();
    EXPECT_EQ(open_at(port, 5000), nullptr);
    EXPECT_LT(since(t0), 1.0);
    expect_record(ECONNREFUSED, "remote cluster " + at(port) + " refused the connection",
                  HRXPCMK_CAUSE_LINK);
}

TEST_F(PeerTest, CallsOnAnOpenConnectionEndWithinTheirBound)
{
    struct Case {
        const char *name;
        Call call;
        int32_t id; /* 0: the call works */
        std::string text;
        double max_s;
    } cases[] = {
        {"answers", Call::answer, 0, "", 1},
        {"one stale reply, then the answer", Call::stale_once, 0, "", 2},
        {"closes", Call::close, ENOTCONN, " closed the connection", 1.5},
        /* The call's bound and the link's freshness are both 2 s here: either may be told first
         * ("no answer within 2 s", or "no answer for 2 s (>2 s)"). */
        {"stalls", Call::stall, ETIMEDOUT, ": no answer ", 3},
        {"garbage", Call::garbage, EPROTO, " does not speak the CIB protocol: garbage", 2},
        {"stale replies forever", Call::stale, ETIMEDOUT, ": no answer ", 3},
        {"a message of 4 GB", Call::huge, EPROTO,
         " does not speak the CIB protocol: a message header announcing", 2},
        {"an answer that is no XML", Call::not_xml, EPROTO,
         " does not speak the CIB protocol: a message that is no XML", 2},
        {"a compressed answer", Call::zipped, 0, "", 1},
        {"a compressed answer larger than its header says", Call::zip_lie, EPROTO,
         " does not speak the CIB protocol: a compressed payload of another size", 2},
        {"headers in the other byte order", Call::swapped, 0, "", 1},
        {"a first reply under a later call id", Call::future_once, 0, "", 2},
        {"a stray reply as the sign-on ends", Call::stray, 0, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Usage before = usage();
        {
            FakeCib peer(Peer::cib, c.call);
            HRXHandle h = open_at(peer.port(), 2000);
            ASSERT_NE(h, nullptr) << record();
            std::string name;
            auto t0 = Clock::now();
            int32_t rc = server_name(h, &name);
            EXPECT_LT(since(t0), c.max_s);
            if (c.id == 0) {
                EXPECT_EQ(rc, 0) << record();
                EXPECT_EQ(name, "fake1");
            } else {
                EXPECT_EQ(rc, -1);
                expect_record(c.id, "remote cluster " + at(peer.port()) + c.text);
                /* The connection stays failed: the next call says so at once. */
                t0 = Clock::now();
                EXPECT_EQ(server_name(h, &name), -1);
                EXPECT_LT(since(t0), 0.05);
                expect_record(c.id, "remote cluster " + at(peer.port()) + c.text);
            }
            HRXFreeError();
            EXPECT_EQ(HRXPcmkOutstanding("helpers"), c.id == 0 ? 1 : 0); /* a failure ends it */
            t0 = Clock::now();
            EXPECT_EQ(HRXClusterClose(h, 0), 0) << record();
            EXPECT_LT(since(t0), 1.5);
            EXPECT_EQ(HRXPcmkOutstanding("helpers"), 0);
        }
        expect_flat(before, 4096);
    }
}

TEST_F(PeerTest, AStalledConnectionDelaysNoOther)
{
    FakeCib stalled(Peer::cib, Call::stall), healthy(Peer::cib);
    HRXHandle slow = open_at(stalled.port(), 3000), fast = open_at(healthy.port(), 3000);
    ASSERT_NE(slow, nullptr) << record();
    ASSERT_NE(fast, nullptr) << record();
    std::string name;
    double alone = 0; /* the slowest of a few calls while nothing stalls */
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        ASSERT_EQ(server_name(fast, &name), 0) << record();
        alone = std::max(alone, since(t0));
    }

    std::thread blocked([&] {
        std::string n;
        EXPECT_EQ(server_name(slow, &n), -1);
        expect_record(ENOTCONN,
                      "remote cluster " + at(stalled.port()) + ": the connection is closed");
        HRXFreeError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); /* the slow call waits now */
    auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        t0 = Clock::now();
        EXPECT_EQ(server_name(fast, &name), 0) << record();
        EXPECT_LT(since(t0), alone + 0.05);
    }
    /* A close of the stalled connection ends its call in flight at once. */
    t0 = Clock::now();
    EXPECT_EQ(HRXClusterClose(slow, 0), 0);
    blocked.join();
    EXPECT_LT(since(t0), 0.5);
    EXPECT_EQ(HRXClusterClose(fast, 0), 0);
}

TEST_F(PeerTest, TheActionsDeadlineCutsOpensAndCalls)
{
    FakeCib stalled(Peer::cib, Call::stall);
    HRXHandle h = open_at(stalled.port(), 10000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    HRXPcmkSetDeadline(500);
    auto t0 = Clock::now();
    EXPECT_EQ(server_name(h, &name), -1);
    EXPECT_LT(since(t0), 1.5);
    expect_record(ETIMEDOUT, "remote cluster " + at(stalled.port()) + ": the action's time ran out",
                  HRXPCMK_CAUSE_DEADLINE);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);

    /* Once it has passed, an open fails at once. */
    FakeCib healthy(Peer::cib);
    t0 = Clock::now();
    EXPECT_EQ(open_at(healthy.port(), 10000), nullptr);
    EXPECT_LT(since(t0), 0.05);
    expect_record(ETIMEDOUT, "remote cluster " + at(healthy.port()) + ": the action's time ran out",
                  HRXPCMK_CAUSE_DEADLINE);
    HRXPcmkSetDeadline(0);
    h = open_at(healthy.port(), 10000);
    ASSERT_NE(h, nullptr) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* Whether `secret` (kept masked here, so that the search itself holds no clear copy) is
 * anywhere in this process's writable memory. */
bool in_memory(const std::vector<unsigned char> &masked, unsigned char mask)
{
    std::ifstream maps("/proc/self/maps");
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    bool found = false;
    std::vector<unsigned char> buf;
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long lo, hi;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w' || line.find("[vvar]") != std::string::npos)
            continue;
        buf.resize(hi - lo);
        ssize_t n = pread(mem, buf.data(), buf.size(), static_cast<off_t>(lo));
        for (ssize_t i = 0; n > 0 && !found && i + static_cast<ssize_t>(masked.size()) <= n; ++i) {
            size_t j = 0;
            while (j < masked.size() && buf[i + j] == (masked[j] ^ mask))
                ++j;
            found = j == masked.size();
        }
    }
    close(mem);
    return found;
}

TEST_F(PeerTest, NoClearPasswordStaysInTheProcess)
{
    const unsigned char mask = 0x5a;
    std::vector<unsigned char> masked;
    for (char ch : std::string("pw-") + std::to_string(Clock::now().time_since_epoch().count()))
        masked.push_back(static_cast<unsigned char>(ch) ^ mask);
    {
        std::vector<char> password;
        for (unsigned char m : masked)
            password.push_back(static_cast<char>(m ^ mask));
        password.push_back('\0');
        ASSERT_TRUE(in_memory(masked, mask)) << "the search does not see the heap";
        FakeCib peer(Peer::tcp_close); /* the helper never sends the login on */
        EXPECT_EQ(open_at(peer.port(), 3000, password.data()), nullptr);
        HRXFreeError();
        explicit_bzero(password.data(), password.size());
    }
    EXPECT_FALSE(in_memory(masked, mask)) << "a clear copy of the password outlived its open";
}

/* The holder of an open connection: what it inherited from us, and that it is nobody's child
 * here (it outlives the action that started it). */
TEST_F(PeerTest, TheHolderGetsNothingOfTheCallers)
{
    setenv("OCF_RESKEY_Password", "from-the-caller", 1);
    int inheritable = open("/dev/null", O_RDONLY); /* no close-on-exec */
    FakeCib peer(Peer::cib);
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    std::vector<std::string> found = holders::running();
    ASSERT_FALSE(found.empty());
    for (const std::string &pid : found) {
        SCOPED_TRACE("holder " + pid);
        const std::string proc = "/proc/" + pid;
        std::string argv = slurp(proc + "/cmdline"), env = slurp(proc + "/environ");
        EXPECT_EQ(argv.find("yondra-pass"), std::string::npos) << "the password is in its argv";
        EXPECT_NE(env.find("PATH="), std::string::npos) << "its environment cannot be read";
        EXPECT_EQ(env.find("OCF_RESKEY"), std::string::npos) << "the caller's environment";
        EXPECT_EQ(env.find("yondra-pass"), std::string::npos)
            << "the password is in its environment";
        std::istringstream stat(slurp(proc + "/stat"));
        std::string field;
        std::vector<std::string> fields;
        while (stat >> field)
            fields.push_back(field);
        ASSERT_GT(fields.size(), 5u);
        EXPECT_NE(std::atoi(fields[3].c_str()), getpid()) << "a child of the caller";
        EXPECT_EQ(fields[5], pid) << "not in a session of its own";
        /* 0-2 on /dev/null; the rest it made itself (sockets, GLib's eventfd). */
        if (DIR *d = opendir((proc + "/fd").c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                char target[256] = {};
                readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
                int fd = std::atoi(e->d_name);
                SCOPED_TRACE("descriptor " + std::to_string(fd) + " -> " + target);
                if (fd <= 2)
                    EXPECT_STREQ(target, "/dev/null");
                else
                    EXPECT_TRUE(std::strncmp(target, "socket:", 7) == 0 ||
                                std::strncmp(target, "anon_inode:", 11) == 0);
            }
            closedir(d);
        }
        std::string limits = slurp(proc + "/limits");
        EXPECT_NE(limits.find("Max core file size        0"), std::string::npos) << limits;
        EXPECT_NE(limits.find("Max address space         1073741824"), std::string::npos) << limits;
        EXPECT_NE(slurp(proc + "/status").find("\nUid:\t0\t"), std::string::npos);
    }
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    close(inheritable);
    unsetenv("OCF_RESKEY_Password");
}

/* The holders started since `before`. */
std::vector<std::string> holders_since(const std::vector<std::string> &before)
{
    std::vector<std::string> out;
    for (const std::string &pid : holders::running())
        if (std::find(before.begin(), before.end(), pid) == before.end())
            out.push_back(pid);
    return out;
}

/* Opens of one user share the session of their password, and only of theirs: one sign-on
 * (two logins, one per channel) per password, however many opens; reads come from the mirror,
 * not from a query each. */
TEST_F(PeerTest, OpensShareTheSessionOfTheirPasswordOnly)
{
    struct Case {
        const char *name;
        std::vector<const char *> passwords; /* one open each, in this order */
        int logins;
    } cases[] = {
        {"three opens, one password", {"yondra-pass", "yondra-pass", "yondra-pass"}, 2},
        {"two passwords", {"yondra-pass", "other-pass", "yondra-pass", "other-pass"}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCib peer(Peer::cib);
        std::vector<HRXHandle> handles;
        for (const char *pw : c.passwords) {
            HRXHandle h = open_at(peer.port(), 3000, pw);
            ASSERT_NE(h, nullptr) << record();
            handles.push_back(h);
        }
        for (int round = 0; round < 3; ++round)
            for (HRXHandle h : handles) {
                std::string name;
                EXPECT_EQ(server_name(h, &name), 0) << record();
                EXPECT_EQ(name, "fake1");
            }
        EXPECT_EQ(peer.logins(), c.logins);
        EXPECT_EQ(peer.queries(), c.logins / 2) << "a read that queried the remote CIB";
        for (HRXHandle h : handles)
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
    }
}

/* Change notifications on the callback channel: one the mirror holds already costs nothing; a
 * burst past it costs one full query, after which reads come from the mirror again. */
TEST_F(PeerTest, ChangesPastTheMirrorCostOneFullQuery)
{
    FakeCib peer(Peer::cib, Call::notify);
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    ASSERT_EQ(server_name(h, &name), 0) << record();
    auto wait_for = [](const std::function<bool()> &done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); /* a query would come by now */
    };
    wait_for([&] { return peer.notes() >= 1; });
    ASSERT_EQ(peer.notes(), 1);
    EXPECT_EQ(peer.queries(), 1) << "a change the mirror held already was read again";
    wait_for([&] { return peer.notes() >= 4 && peer.queries() >= 2; });
    EXPECT_EQ(peer.notes(), 4);
    EXPECT_EQ(peer.queries(), 2) << "one full query for a burst of changes";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server_name(h, &name), 0) << record();
        EXPECT_EQ(name, "fake1");
    }
    EXPECT_EQ(peer.queries(), 2);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* The holder's own lines go to the log file the executor named to the action that started it:
 * its sign-on, the session's loss and its end, each one line, never the password. */
TEST_F(PeerTest, TheHolderLogsItsSessionWhereTheActionLogs)
{
    char dir[] = "/tmp/yondra-holder-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/pacemaker.log";
    setenv("HA_LOGFILE", log.c_str(), 1);
    auto text = [&] {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    {
        FakeCib peer(Peer::cib, Call::close);
        HRXHandle h = open_at(peer.port(), 3000);
        unsetenv("HA_LOGFILE"); /* the holder keeps what its starter named */
        ASSERT_NE(h, nullptr) << record();
        std::string name;
        EXPECT_EQ(server_name(h, &name), -1);
        HRXFreeError();
        EXPECT_EQ(HRXClusterClose(h, 0), 0);
        for (int i = 0; i < 100 && text().find("ends: ") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string at = "remote cluster 127.0.0.1:" + std::to_string(peer.port());
        const std::string all = text();
        EXPECT_NE(all.find("]: NOTICE: signed on to " + at + " as user " + kUser + "\n"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("]: NOTICE: lost " + at + ": "), std::string::npos) << all;
        EXPECT_NE(all.find("]: NOTICE: ends: "), std::string::npos) << all;
        EXPECT_EQ(all.find("yondra-pass"), std::string::npos) << all;
        EXPECT_NE(all.find(" yondra-cib-proxy["), std::string::npos) << all;
    }
    unlink(log.c_str());
    rmdir(dir);
}

/* A remote CIB in a format newer than this node reads: no read answers, nothing is written, and
 * the failure names what it keeps under a cause of its own. */
TEST_F(PeerTest, ACibNewerThanThisNodeReadsIsNeitherReadNorWritten)
{
    FakeCib peer(Peer::cib, Call::newer);
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    const std::string why = "remote cluster " + at(peer.port()) +
                            " keeps its CIB in feature set 3.21.0, newer than this node reads "
                            "(3.20.x)";
    std::string name;
    EXPECT_EQ(server_name(h, &name), -1);
    expect_record(EPROTONOSUPPORT, why, HRXPCMK_CAUSE_UNREADABLE);
    HRXFreeError();
    for (const char *node : {"fake1", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(node ? node : "any");
        EXPECT_EQ(HRXGrpOffline(h, "app", node, 0, nullptr), -1);
        expect_record(EPROTONOSUPPORT, why, HRXPCMK_CAUSE_UNREADABLE);
        HRXFreeError();
        EXPECT_EQ(HRXGrpOnline(h, "app", node, 0, nullptr), -1);
        expect_record(EPROTONOSUPPORT, why, HRXPCMK_CAUSE_UNREADABLE);
        HRXFreeError();
    }
    EXPECT_EQ(peer.writes(), 0) << "a write reached a CIB this node does not read";
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* A remote cluster that stops answering (every heartbeat unanswered): once the mirror is older
 * than its freshness (on loopback the floor, 2 s), reads say so at once instead of waiting for
 * their bound, naming it. */
TEST_F(PeerTest, ASilentRemoteClusterIsToldAtOnce)
{
    FakeCib peer(Peer::cib, Call::mute);
    HRXHandle h = open_at(peer.port(), 10000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    ASSERT_EQ(server_name(h, &name), 0) << record();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server_name(h, &name), 0) << "stale before its bound: " << record();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto t0 = Clock::now();
    EXPECT_EQ(server_name(h, &name), -1);
    EXPECT_LT(since(t0), 0.2);
    expect_record(ETIMEDOUT, "remote cluster " + at(peer.port()) + ": no answer for 3");
    if (HRXErrorRecord *r = HRXApiGetLastError()) {
        EXPECT_NE(std::string(r->message).find(" s (>2 s)"), std::string::npos) << r->message;
    }
    HRXFreeError();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    /* an open meanwhile is answered the same way, at once */
    t0 = Clock::now();
    EXPECT_EQ(open_at(peer.port(), 10000), nullptr);
    EXPECT_LT(since(t0), 0.2);
    expect_record(ETIMEDOUT, "remote cluster " + at(peer.port()) + ": no answer for ");
}

/* A cut while the mirror is read again (a change dropped it, then nothing came, not even the
 * answer to the re-read): a read tells the silence once the link's bound passed, instead of
 * waiting behind the re-read for its own bound. */
TEST_F(PeerTest, ACutUnderAReReadIsToldAsSilence)
{
    FakeCib peer(Peer::cib, Call::cut);
    HRXHandle h = open_at(peer.port(), 10000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    ASSERT_EQ(server_name(h, &name), 0) << record();
    auto t0 = Clock::now();
    for (int i = 0; i < 300 && peer.notes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(peer.notes(), 1);
    EXPECT_EQ(server_name(h, &name), -1);
    EXPECT_LT(since(t0), 4.0) << "the read waited out its own bound (10 s)";
    expect_record(ETIMEDOUT, "remote cluster " + at(peer.port()) + ": no answer for ");
    HRXFreeError();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* kill -9 of the holder between or under calls: one error at most, at once; the next open
 * starts a new holder over the stale socket. */
TEST_F(PeerTest, AKilledHolderCostsOneErrorAtMost)
{
    FakeCib peer(Peer::cib);
    const std::vector<std::string> before = holders::running();
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    ASSERT_EQ(server_name(h, &name), 0) << record();
    std::vector<std::string> ours = holders_since(before);
    ASSERT_EQ(ours.size(), 1u);
    kill(std::atoi(ours[0].c_str()), SIGKILL);
    ASSERT_TRUE(holders::gone(ours[0], 2));
    auto t0 = Clock::now();
    EXPECT_EQ(server_name(h, &name), -1);
    EXPECT_LT(since(t0), 0.2);
    expect_record(ECONNABORTED, "this node's session holder for remote cluster " + at(peer.port()) +
                                    " ended; a new one is starting");
    HRXFreeError();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    t0 = Clock::now();
    h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    EXPECT_LT(since(t0), 1.0);
    EXPECT_EQ(server_name(h, &name), 0) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* A holder killed while it signs on is replaced once within the open's bound: the open goes on
 * on a new holder (here the peer stalls that one too, so it ends at its bound, not at the
 * kill), and no third holder is started. */
TEST_F(PeerTest, AHolderKilledUnderTheSignOnIsReplacedOnce)
{
    FakeCib peer(Peer::tls_stall);
    const std::vector<std::string> before = holders::running();
    HRXHandle h = reinterpret_cast<HRXHandle>(1);
    auto t0 = Clock::now();
    std::string said; /* the open's record, which is its thread's */
    int32_t said_id = 0;
    std::atomic<bool> done{false};
    std::thread open([&] {
        h = open_at(peer.port(), 5000);
        if (HRXErrorRecord *r = HRXApiGetLastError()) {
            said = r->message;
            said_id = r->id;
        }
        HRXFreeError();
        done = true;
    });
    std::vector<std::string> first;
    while (!done && ((first = holders_since(before)).empty() || peer.logins() == 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (first.size() != 1u || done) { /* no thread is left running past the test */
        open.join();
        FAIL() << "the holder under the sign-on was not seen: " << first.size() << " " << said;
    }
    kill(std::atoi(first[0].c_str()), SIGKILL);
    /* The holders started while the open goes on (a holder left alone may end as it ends). */
    std::set<std::string> later;
    while (!done) {
        for (const std::string &pid : holders_since(before))
            if (pid != first[0])
                later.insert(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    open.join();
    EXPECT_EQ(h, nullptr);
    EXPECT_GT(since(t0), 4.5) << "the open ended at the kill";
    EXPECT_EQ(said_id, ETIMEDOUT);
    EXPECT_EQ(said.rfind("remote cluster " + at(peer.port()) + ": no answer within 5 s", 0), 0u)
        << said;
    EXPECT_EQ(later.size(), 1u) << "one replacement, no more";
}

/* A password keeps a holder's slot only while it holds a session: eight refused passwords leave
 * the right one its place (each slot taken over), and it signs on. */
TEST_F(PeerTest, RefusedPasswordsHoldNoSlot)
{
    FakeCib peer(Peer::cib);
    peer.refuse_logins();
    for (int i = 0; i < 8; ++i) {
        const std::string wrong = "wrong-" + std::to_string(i);
        EXPECT_EQ(open_at(peer.port(), 3000, wrong.c_str()), nullptr);
        expect_record(EACCES, "login refused by " + at(peer.port()), HRXPCMK_CAUSE_LOGIN_REFUSED);
        HRXFreeError();
    }
    peer.refuse_logins(false);
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    EXPECT_EQ(server_name(h, &name), 0) << record();
    /* a refused password now cannot take the slot a session holds */
    peer.refuse_logins();
    EXPECT_EQ(open_at(peer.port(), 3000, "wrong-again"), nullptr);
    EXPECT_EQ(server_name(h, &name), 0) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* Both ends refuse a peer of another build and say so: a holder answers a request of another
 * build in its own build's header and lets the client go; the library, meeting a holder of
 * another build where its own would listen, fails the open with those words. */
TEST_F(PeerTest, APeerOfAnotherBuildIsRefused)
{
    namespace wire = pcmkapi::wire;
    FakeCib peer(Peer::cib);
    const std::vector<std::string> before = holders::running();
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    std::vector<std::string> ours = holders_since(before);
    ASSERT_EQ(ours.size(), 1u);
    const std::string path = holders::socket_of(ours[0]);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const int64_t until = wire::now_ms() + 3000;
    wire::Header ask = wire::request(wire::kQuery, 1000, 0), answer{};
    ask.version = wire::kVersion + 1;
    ASSERT_EQ(wire::write_all(fd, &ask, sizeof ask, until), 0);
    ASSERT_EQ(wire::read_all(fd, &answer, sizeof answer, until), 0);
    EXPECT_EQ(answer.version, wire::kVersion);
    EXPECT_EQ(answer.rc, -EPROTO);
    EXPECT_EQ(answer.len, 0u);
    char more = 0;
    EXPECT_EQ(wire::read_all(fd, &more, 1, until), -ECONNRESET) << "a client of another build kept";
    close(fd);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    kill(std::atoi(ours[0].c_str()), SIGKILL);
    ASSERT_TRUE(holders::gone(ours[0], 2));

    unlink(path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread other([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            return;
        int c = accept(listener, nullptr, nullptr);
        const int64_t by = wire::now_ms() + 3000;
        wire::Header got{};
        if (wire::read_all(c, &got, sizeof got, by) == 0) {
            std::string body(got.len, '\0');
            wire::read_all(c, &body[0], body.size(), by);
            explicit_bzero(&body[0], body.size());
            wire::Header reply{wire::kVersion + 1, got.kind, 0, wire::kCluster, 0, 0};
            wire::write_all(c, &reply, sizeof reply, by);
            char end = 0;
            wire::read_all(c, &end, 1, by); /* until the library lets go */
        }
        close(c);
    });
    EXPECT_EQ(open_at(peer.port(), 2000), nullptr);
    expect_record(EPROTO,
                  "this node's session holder for remote cluster " + at(peer.port()) +
                      " is of another build",
                  HRXPCMK_CAUSE_OTHER);
    other.join();
    close(listener);
    unlink(path.c_str());
}

/* A holder that hangs (stopped): every call and open still ends within its own bound. */
TEST_F(PeerTest, AHungHolderDelaysNoCallBeyondItsBound)
{
    FakeCib peer(Peer::cib);
    const std::vector<std::string> before = holders::running();
    HRXHandle h = open_at(peer.port(), 2000);
    ASSERT_NE(h, nullptr) << record();
    std::vector<std::string> ours = holders_since(before);
    ASSERT_EQ(ours.size(), 1u);
    const pid_t pid = std::atoi(ours[0].c_str());
    kill(pid, SIGSTOP);
    std::string name;
    auto t0 = Clock::now();
    EXPECT_EQ(server_name(h, &name), -1);
    EXPECT_LT(since(t0), 2.5);
    expect_record(ETIMEDOUT, "remote cluster " + at(peer.port()) + ": no answer within 2 s");
    HRXFreeError();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    t0 = Clock::now();
    EXPECT_EQ(open_at(peer.port(), 1500), nullptr);
    EXPECT_LT(since(t0), 2.0);
    expect_record(ETIMEDOUT, "remote cluster " + at(peer.port()) + ": no answer within 1.5 s");
    HRXFreeError();
    kill(pid, SIGKILL);
    ASSERT_TRUE(holders::gone(ours[0], 2));
    h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    EXPECT_EQ(server_name(h, &name), 0) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* A holder without clients ends after its idle time (3 s in these tests), and at once when its
 * socket is removed. */
TEST_F(PeerTest, AHolderEndsIdleOrWithoutItsSocket)
{
    struct Case {
        const char *name;
        bool remove_socket;
        double min_s, max_s;
    } cases[] = {
        {"idle", false, 2.5, 5},
        {"socket removed", true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCib peer(Peer::cib);
        const std::vector<std::string> before = holders::running();
        HRXHandle h = open_at(peer.port(), 3000);
        ASSERT_NE(h, nullptr) << record();
        std::vector<std::string> ours = holders_since(before);
        ASSERT_EQ(ours.size(), 1u);
        const std::string path = holders::socket_of(ours[0]);
        EXPECT_EQ(path.rfind("/run/yondra/cib-", 0), 0u) << path;
        EXPECT_EQ(HRXClusterClose(h, 0), 0);
        auto t0 = Clock::now();
        if (c.remove_socket)
            unlink(path.c_str());
        EXPECT_TRUE(holders::gone(ours[0], c.max_s));
        EXPECT_GE(since(t0), c.min_s);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "its socket outlived it";
        /* NAME-SLOT.sock: the last holder of its name takes the start lock's file along */
        const std::string lock = path.substr(0, path.rfind('-')) + ".lock";
        EXPECT_NE(access(lock.c_str(), F_OK), 0) << "its start lock outlived it";
    }
}

/* The holders' folder must be root's alone, or no holder there is trusted. */
TEST_F(PeerTest, ASessionFolderOthersCanWriteIsRefused)
{
    FakeCib peer(Peer::cib);
    struct stat st;
    HRXHandle h = open_at(peer.port(), 3000); /* makes the folder */
    ASSERT_NE(h, nullptr) << record();
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    ASSERT_EQ(stat("/run/yondra", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(chmod("/run/yondra", 0733), 0);
    EXPECT_EQ(open_at(peer.port(), 3000), nullptr);
    chmod("/run/yondra", 0700);
    expect_record(EPERM, "remote cluster " + at(peer.port()) + ": the session folder /run/yondra");
}

/* Open/close cycles that mix every failure: nothing grows. PCMK_PEER_CYCLES sets the count. */
TEST_F(PeerTest, CyclesOfFailuresLeaveNothingBehind)
{
    const char *env = std::getenv("PCMK_PEER_CYCLES");
    const int cycles = env ? std::atoi(env) : 200;
    /* clang-format off */
    struct Kind {
        Peer peer;
        Call call;
    } kinds[] = {
        {Peer::cib, Call::answer},      {Peer::tcp_close, Call::answer},
        {Peer::tcp_junk, Call::answer}, {Peer::tls_garbage, Call::answer},
        {Peer::tls_huge, Call::answer}, {Peer::tls_past, Call::answer},
        {Peer::login_refused, Call::answer}, {Peer::second_refused, Call::answer},
        {Peer::cib, Call::close},       {Peer::cib, Call::garbage},
        {Peer::cib, Call::huge},
    };
    /* clang-format on */
    const int n = static_cast<int>(sizeof kinds / sizeof kinds[0]);
    Usage warm{};
    for (int i = 0; i < cycles; ++i) {
        if (i == cycles / 10)
            warm = settled(usage()); /* allocator and library caches have their size by now */
        const Kind &k = kinds[i % n];
        FakeCib peer(k.peer, k.call);
        HRXHandle h = open_at(peer.port(), 3000);
        if (h) {
            std::string name;
            server_name(h, &name);
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
        }
        HRXFreeError();
        ASSERT_EQ(HRXPcmkOutstanding(nullptr), 0) << "cycle " << i;
    }
    Usage end = settled(warm);
    EXPECT_EQ(end.fds, warm.fds);
    EXPECT_EQ(end.threads, warm.threads);
    EXPECT_LT(end.rss_kb - warm.rss_kb, 2048) << "resident memory grows with the cycles";
    std::printf("%d cycles: fds %d -> %d, threads %d -> %d, RSS %ld -> %ld kB\n", cycles, warm.fds,
                end.fds, warm.threads, end.threads, warm.rss_kb, end.rss_kb);
}

/* Routes that refuse a destination, in a network namespace of the test's own (CMake sets them
 * up and names them in PCMK_ROUTES); the connect's errno must read as the route it is. */
/* ---------------------------------------------------------------- X.509 */

/* Rows that write this node's settings file: in a mount namespace of their own whose
 * /etc/default is the test's (ctest -R pcmk_x509), with the certificates make-certs.sh made. */
class X509Test : public PeerTest {
protected:
    void SetUp() override
    {
        const char *d = std::getenv("PCMK_X509_DIR");
        if (!d)
            GTEST_SKIP() << "runs in its own mount namespace (ctest -R pcmk_x509)";
        dir_ = d;
    }
    void TearDown() override
    {
        HRXPcmkSetRemoteTls(HRXPCMK_TLS_AUTO);
        unlink(kSettings);
        PeerTest::TearDown();
    }
    static constexpr const char *kSettings = "/etc/default/yondra";
    std::string file(const char *name) const { return dir_ + "/" + name; }
    Certs server(const char *name) const
    {
        return Certs{file((std::string(name) + ".pem").c_str()),
                     file((std::string(name) + ".key").c_str()), file("ca.pem")};
    }
    /* This node's certificates, signed by the CA (or another), and a CRL file when named. */
    std::string client(const char *crl = nullptr, const char *name = "client") const
    {
        const std::string n = name;
        return "# this node's certificates\nCIB_ca_file=" + file("ca.pem") + "\nCIB_cert_file=\"" +
               file((n + ".pem").c_str()) + "\"\nCIB_key_file=" + file((n + ".key").c_str()) +
               "\n" + (crl ? "CIB_crl_file=" + file(crl) + "\n" : "");
    }
    static void settings(const std::string &text, mode_t mode = 0644)
    {
        std::ofstream(kSettings, std::ios::trunc) << text;
        chmod(kSettings, mode);
    }
    std::string dir_;
};

TEST_F(X509Test, TheRemoteClusterProvesWhoItIsBeforeTheLogin)
{
    struct Case {
        const char *name;
        const char *server; /* its certificate; null: anonymous TLS only */
        const char *crl;    /* in this node's settings */
        std::string text;   /* after "remote cluster ADDR:PORT"; empty: signs on */
        const char *client = "client";
    } cases[] = {
        {"good certificates", "server", nullptr, ""},
        {"good, and a CRL that lists another", "server", "crl.pem", ""},
        {"signed by another CA", "server-other-ca", nullptr,
         ": certificate not trusted (signer unknown)"},
        {"expired", "server-expired", nullptr, ": certificate expired on 2021-01-01 00:00:00 UTC"},
        {"for another name", "server-nodeb", nullptr,
         ": certificate is for nodeb.example, not 127.0.0.1"},
        {"revoked", "server-revoked", "crl.pem", ": certificate revoked (CRL)"},
        {"anonymous TLS only", nullptr, nullptr,
         ": no TLS with certificates (anonymous TLS only, or this node's certificate refused: "},
        {"this node's certificate signed by a CA the remote cluster does not trust", "server",
         nullptr, ": refused this node's certificate (", "client-other-ca"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings(client(c.crl, c.client));
        const Certs certs = c.server ? server(c.server) : Certs{};
        std::unique_ptr<FakeCib> peer(c.server ? new FakeCib(Peer::cib, certs)
                                               : new FakeCib(Peer::cib));
        HRXHandle h = open_at(peer->port(), 5000);
        if (c.text.empty()) {
            ASSERT_NE(h, nullptr) << record();
            std::string name;
            EXPECT_EQ(server_name(h, &name), 0) << record();
            EXPECT_EQ(name, "fake1");
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
            EXPECT_EQ(peer->logins(), 2);
            EXPECT_EQ(peer->client_certs(), 2) << "this node presented no certificate it trusts";
        } else {
            EXPECT_EQ(h, nullptr);
            expect_record(EKEYREJECTED, "remote cluster " + at(peer->port()) + c.text,
                          HRXPCMK_CAUSE_UNTRUSTED);
            EXPECT_EQ(peer->logins(), 0) << "a login went to a peer that proved nothing";
        }
        HRXFreeError();
        /* validate-all's fresh sign-on meets the peer as the kept session does */
        int32_t found = -1;
        const int32_t cause = HRXPcmkCheckRemote("127.0.0.1", peer->port(), kUser, "yondra-pass",
                                                 "app", 5000, &found);
        if (c.text.empty()) {
            /* signed on and read: the fake CIB shows no group, and not whether ACLs hide one */
            EXPECT_EQ(cause, HRXPCMK_CAUSE_LINK);
            expect_record(ENXIO, "remote cluster " + at(peer->port()) + ": no group app shown to",
                          HRXPCMK_CAUSE_LINK);
            EXPECT_EQ(peer->logins(), 4);
            EXPECT_EQ(peer->client_certs(), 4) << "the check presented no certificate";
        } else {
            EXPECT_EQ(cause, HRXPCMK_CAUSE_UNTRUSTED);
            expect_record(EKEYREJECTED, "remote cluster " + at(peer->port()) + c.text,
                          HRXPCMK_CAUSE_UNTRUSTED);
            EXPECT_EQ(peer->logins(), 0) << "the check's login went to a peer that proved nothing";
        }
        HRXFreeError();
    }
}

/* The hostile peers of the anonymous table, met with certificates: past the handshake they
 * are told as before; before it, as a peer that proved nothing (no login sent). Every open
 * ends within its bound. */
TEST_F(X509Test, HostilePeersAreToldAsWithoutCertificates)
{
    const std::string kNoCertificates =
        ": no TLS with certificates (anonymous TLS only, or this node's certificate refused: ";
    struct Case {
        const char *name;
        Peer peer;
        int32_t timeout_ms;
        int32_t id;
        std::string text; /* after "remote cluster ADDR:PORT" */
        int32_t cause;
    } cases[] = {
        {"TCP silent", Peer::tcp_silent, 2000, ETIMEDOUT, ": no answer within 2 s",
         HRXPCMK_CAUSE_LINK},
        {"TCP junk", Peer::tcp_junk, 5000, EKEYREJECTED, kNoCertificates, HRXPCMK_CAUSE_UNTRUSTED},
        {"TCP close at once", Peer::tcp_close, 5000, EKEYREJECTED, kNoCertificates,
         HRXPCMK_CAUSE_UNTRUSTED},
        {"TLS stall after the login", Peer::tls_stall, 2000, ETIMEDOUT, ": no answer within 2 s",
         HRXPCMK_CAUSE_LINK},
        {"TLS garbage", Peer::tls_garbage, 5000, EPROTO,
         " does not speak the CIB protocol: garbage", HRXPCMK_CAUSE_LINK},
        {"TLS header announcing 4 GB", Peer::tls_huge, 5000, EPROTO,
         " does not speak the CIB protocol: a message header announcing 4294967295 bytes",
         HRXPCMK_CAUSE_LINK},
        {"TLS header past its buffer", Peer::tls_past, 5000, EPROTO,
         " does not speak the CIB protocol: a message header pointing past its message",
         HRXPCMK_CAUSE_LINK},
        {"TLS answer to the login that is no registration", Peer::tls_other, 5000, EPROTO,
         " does not speak the CIB protocol: an answer to the login that is no registration",
         HRXPCMK_CAUSE_LINK},
        {"second channel refused", Peer::second_refused, 5000, ECONNREFUSED,
         " refused the connection", HRXPCMK_CAUSE_LINK},
    };
    settings(client());
    const Certs certs = server("server");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCib peer(c.peer, certs);
        auto t0 = Clock::now();
        EXPECT_EQ(open_at(peer.port(), c.timeout_ms), nullptr);
        EXPECT_LT(since(t0), c.timeout_ms / 1000.0 + 1);
        expect_record(c.id, "remote cluster " + at(peer.port()) + c.text, c.cause);
        if (c.cause == HRXPCMK_CAUSE_UNTRUSTED) {
            EXPECT_EQ(peer.logins(), 0) << "a login went to a peer that proved nothing";
        }
        HRXFreeError();
        EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0);
    }
}

/* What this node lacks is its own fault, told before anything is tried, by the open and by
 * the check that validate-all asks. */
TEST_F(X509Test, ThisNodesMissingCertificatesAreItsOwnFault)
{
    struct Case {
        const char *name;
        int32_t requirement;
        std::string settings; /* empty: no file */
        mode_t mode;
        std::string text;
    } cases[] = {
        {"required, no file", HRXPCMK_TLS_CERTIFICATES, "", 0644,
         "certificates required, and /etc/default/yondra names none (CIB_ca_file, "
         "CIB_cert_file, CIB_key_file)"},
        {"required, none named", HRXPCMK_TLS_CERTIFICATES, "YONDRA_OTHER=1\n", 0644,
         "certificates required, and /etc/default/yondra names none"},
        {"a certificate file missing", HRXPCMK_TLS_AUTO,
         "CIB_ca_file=" + file("ca.pem") + "\nCIB_cert_file=" + file("missing.pem") +
             "\nCIB_key_file=" + file("client.key") + "\n",
         0644, "this node's CIB_cert_file " + file("missing.pem") + ": No such file or directory"},
        {"the CA alone", HRXPCMK_TLS_AUTO, "CIB_ca_file=" + file("ca.pem") + "\n", 0644,
         "this node's /etc/default/yondra: CIB_ca_file, CIB_cert_file and CIB_key_file are set "
         "together or not at all"},
        {"a file its group can write", HRXPCMK_TLS_AUTO, client(), 0664,
         "this node's /etc/default/yondra is refused: others than root can write it"},
        {"a line a shell would expand", HRXPCMK_TLS_AUTO, "CIB_ca_file=$(cat /tmp/x)\n", 0644,
         "this node's /etc/default/yondra line 1 is no KEY=VALUE line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kSettings);
        if (!c.settings.empty())
            settings(c.settings, c.mode);
        char text[1024] = "";
        EXPECT_EQ(HRXPcmkCheckRemoteTls(c.requirement, text, sizeof text), HRXPCMK_CAUSE_LOCAL_TLS);
        EXPECT_EQ(std::string(text).rfind(c.text, 0), 0u) << text;
        FakeCib peer(Peer::cib, server("server"));
        HRXPcmkSetRemoteTls(c.requirement);
        EXPECT_EQ(open_at(peer.port(), 5000), nullptr);
        expect_record(ENOKEY, c.text, HRXPCMK_CAUSE_LOCAL_TLS);
        HRXFreeError();
        EXPECT_EQ(peer.accepted(), 0);
    }
}

/* A remote cluster before 3.0.1 speaks anonymous TLS only: a resource that says so meets it,
 * certificates or not; one that requires certificates never falls back. */
TEST_F(X509Test, AnonymousOnlyWhereTheResourceAsksForIt)
{
    settings(client());
    char text[64] = "";
    EXPECT_EQ(HRXPcmkCheckRemoteTls(HRXPCMK_TLS_CERTIFICATES, text, sizeof text),
              HRXPCMK_CAUSE_NONE)
        << text;
    for (int32_t requirement : {HRXPCMK_TLS_ANONYMOUS, HRXPCMK_TLS_CERTIFICATES}) {
        SCOPED_TRACE(requirement);
        HRXPcmkSetRemoteTls(requirement);
        FakeCib anonymous(Peer::cib);
        HRXHandle h = open_at(anonymous.port(), 5000);
        if (requirement == HRXPCMK_TLS_ANONYMOUS) {
            ASSERT_NE(h, nullptr) << record();
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
            EXPECT_EQ(anonymous.logins(), 2);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(anonymous.logins(), 0);
            HRXFreeError();
        }
    }
}

/* A kept session is kept for the settings it signed on with: changed paths get a sign-on of
 * their own, verified again. */
TEST_F(X509Test, AChangedSettingGetsASessionOfItsOwn)
{
    settings(client());
    FakeCib peer(Peer::cib, server("server"));
    HRXHandle kept = open_at(peer.port(), 5000);
    ASSERT_NE(kept, nullptr) << record();
    settings("CIB_ca_file=" + file("other-ca.pem") + "\nCIB_cert_file=" + file("client.pem") +
             "\nCIB_key_file=" + file("client.key") + "\n");
    EXPECT_EQ(open_at(peer.port(), 5000), nullptr) << "the kept session answered";
    expect_record(EKEYREJECTED,
                  "remote cluster " + at(peer.port()) +
                      ": certificate not trusted (signer unknown)",
                  HRXPCMK_CAUSE_UNTRUSTED);
    HRXFreeError();
    settings(client());
    HRXHandle again = open_at(peer.port(), 5000);
    ASSERT_NE(again, nullptr) << record();
    EXPECT_EQ(peer.logins(), 2) << "the first settings' session was not the one kept";
    EXPECT_EQ(HRXClusterClose(again, 0), 0);
    EXPECT_EQ(HRXClusterClose(kept, 0), 0);
}

/* The soak (bench/soak-holder.sh runs it, never the test command): SOAK_SECONDS of a remote
 * cluster that changes every 100 ms, a read a second; every read answers, and the holder reads
 * the CIB again for the changes all along. */
TEST_F(PeerTest, DISABLED_Soak)
{
    const char *env = std::getenv("SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    ASSERT_GT(seconds, 0);
    FakeCib peer(Peer::cib, Call::steady, nullptr, seconds + 30);
    HRXHandle h = open_at(peer.port(), 10000);
    ASSERT_NE(h, nullptr) << record();
    std::string name;
    int failed = 0, reads = 0;
    auto t0 = Clock::now();
    while (since(t0) < seconds) {
        ++reads;
        if (server_name(h, &name) != 0 || name != "fake1") {
            ++failed;
            HRXFreeError();
        }
        if (reads % 600 == 0)
            std::printf("soak: %.0f s, %d reads (%d failed), %d changes, %d full queries\n",
                        since(t0), reads, failed, peer.notes(), peer.queries());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("soak: %d reads (%d failed), %d changes, %d full queries\n", reads, failed,
                peer.notes(), peer.queries());
    EXPECT_EQ(failed, 0);
    EXPECT_GE(peer.notes(), seconds * 5) << "the peer did not change as often as it should";
    EXPECT_GE(peer.queries(), seconds / 2) << "the holder stopped reading the changes";
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

TEST(Route, ANoRouteReadsAsUnreachable)
{
    if (!std::getenv("PCMK_ROUTES"))
        GTEST_SKIP() << "runs in its own network namespace (ctest -R pcmk_route)";
    struct Case {
        const char *name;
        const char *address;
        int32_t id;
    } cases[] = {
        {"black-hole route", "10.211.250.1", ENETUNREACH},
        {"unreachable route", "10.211.250.2", EHOSTUNREACH},
        {"no route at all", "10.211.251.1", ENETUNREACH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = Clock::now();
        EXPECT_EQ(HRXClusterOpen(c.address, 14141, kUser, "yondra-pass", 5000, nullptr), nullptr);
        EXPECT_LT(since(t0), 1.0);
        HRXErrorRecord *r = HRXApiGetLastError();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, c.id) << r->message;
        EXPECT_EQ(std::string(r->message),
                  std::string("remote cluster ") + c.address + ":14141 is unreachable (no route)");
        HRXFreeError();
    }
    EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0);
}

/* ------------------------------------------------------- a sign-on checked afresh */

const char *const kCibGroups =
    "<configuration><crm_config><cluster_property_set id=\"o\"><nvpair id=\"o-v\" "
    "name=\"dc-version\" value=\"2.1.5\"/></cluster_property_set></crm_config>"
    "<nodes><node id=\"1\" uname=\"fake1\"/></nodes><resources>"
    "<group id=\"app\"><primitive id=\"a1\" class=\"ocf\" provider=\"heartbeat\" type=\"Dummy\"/>"
    "</group><clone id=\"web-clone\"><group id=\"web\"><primitive id=\"w1\" class=\"ocf\" "
    "provider=\"heartbeat\" type=\"Dummy\"/></group></clone></resources><constraints/>"
    "</configuration><status/></cib>";
/* With ACLs on that let the user read the whole CIB: an absent group is absent. */
const char *const kCibAclReadAll =
    "<configuration><crm_config><cluster_property_set id=\"o\"><nvpair id=\"o-v\" "
    "name=\"dc-version\" value=\"2.1.5\"/><nvpair id=\"o-a\" name=\"enable-acl\" "
    "value=\"true\"/></cluster_property_set></crm_config><nodes/><resources><group id=\"app\"/>"
    "</resources><constraints/><acls><acl_target id=\"yondra\"><role id=\"r\"/></acl_target>"
    "<acl_role id=\"r\"><acl_permission id=\"r-read\" kind=\"read\" xpath=\"/cib\"/>"
    "</acl_role></acls></configuration><status/></cib>";
/* ACLs on, and a permission that denies part of the CIB to someone. */
const char *const kCibAclDeny =
    "<configuration><crm_config><cluster_property_set id=\"o\"><nvpair id=\"o-v\" "
    "name=\"dc-version\" value=\"2.1.5\"/><nvpair id=\"o-a\" name=\"enable-acl\" "
    "value=\"true\"/></cluster_property_set></crm_config><nodes/><resources/><constraints/>"
    "<acls><acl_role id=\"r\"><acl_permission id=\"r-no\" kind=\"deny\" "
    "xpath=\"//group\"/></acl_role></acls></configuration><status/></cib>";
/* ACLs on, their own section not shown to the user. */
const char *const kCibFiltered =
    "<configuration><crm_config><cluster_property_set id=\"o\"><nvpair id=\"o-v\" "
    "name=\"dc-version\" value=\"2.1.5\"/><nvpair id=\"o-a\" name=\"enable-acl\" "
    "value=\"true\"/></cluster_property_set></crm_config><nodes/><resources/>"
    "<constraints/></configuration><status/></cib>";

struct Check {
    int32_t cause;
    int32_t found;
    double took_s;
};

Check check_at(int port, const char *group, int32_t timeout_ms = 3000)
{
    Check c{};
    c.found = 99;
    auto t0 = Clock::now();
    c.cause =
        HRXPcmkCheckRemote("127.0.0.1", port, kUser, "yondra-pass", group, timeout_ms, &c.found);
    c.took_s = since(t0);
    return c;
}

/* Each answer of the check, the words it leaves (those of a kept session's open), and its
 * bound; nothing of it outlives the call. */
TEST_F(PeerTest, ACheckSaysWhatASignOnAndTheGroupCameTo)
{
    struct Case {
        const char *name;
        Peer peer;
        Call call;
        const char *cib; /* null: the fake's own */
        const char *group;
        int32_t timeout_ms;
        int32_t cause;
        int32_t found;
        int32_t id;       /* 0: no record */
        std::string text; /* after the port; empty with id 0 */
        double max_s;
    } cases[] = {
        {"a group", Peer::cib, Call::answer, kCibGroups, "app", 3000, HRXPCMK_CAUSE_NONE, 1, 0, "",
         2},
        {"a cloned group", Peer::cib, Call::answer, kCibGroups, "web", 3000, HRXPCMK_CAUSE_NONE, 2,
         0, "", 2},
        {"no such group", Peer::cib, Call::answer, kCibGroups, "nosuch", 3000,
         HRXPCMK_CAUSE_NO_GROUP, 0, ENXIO, "", 2},
        {"a group the ACLs may hide", Peer::cib, Call::answer, kCibFiltered, "app", 3000,
         HRXPCMK_CAUSE_LINK, -1, ENXIO, ": no group app shown to user yondra", 2},
        {"ACLs on, the whole CIB readable", Peer::cib, Call::answer, kCibAclReadAll, "nosuch", 3000,
         HRXPCMK_CAUSE_NO_GROUP, 0, ENXIO, "", 2},
        {"ACLs on, a deny", Peer::cib, Call::answer, kCibAclDeny, "app", 3000, HRXPCMK_CAUSE_LINK,
         -1, ENXIO, ": no group app shown to user yondra", 2},
        {"cluster options not shown", Peer::cib, Call::answer, nullptr, "app", 3000,
         HRXPCMK_CAUSE_LINK, -1, ENXIO, ": no group app shown to user yondra", 2},
        {"login refused", Peer::login_refused, Call::answer, nullptr, "app", 3000,
         HRXPCMK_CAUSE_LOGIN_REFUSED, -1, EACCES, "", 2},
        {"no answer after the login", Peer::tls_stall, Call::answer, nullptr, "app", 2000,
         HRXPCMK_CAUSE_LINK, -1, ETIMEDOUT, ": no answer within 2 s", 3},
        {"no answer to the query", Peer::cib, Call::stall, nullptr, "app", 2000, HRXPCMK_CAUSE_LINK,
         -1, ETIMEDOUT, ": no answer within 2 s", 3},
        {"garbage", Peer::tls_garbage, Call::answer, nullptr, "app", 3000, HRXPCMK_CAUSE_LINK, -1,
         EPROTO, " does not speak the CIB protocol: garbage", 2},
        {"a newer format", Peer::cib, Call::newer, nullptr, "app", 3000, HRXPCMK_CAUSE_UNREADABLE,
         -1, EPROTONOSUPPORT, " keeps its CIB in feature set 3.21.0, newer than this node reads",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Usage before = usage();
        {
            FakeCib peer(c.peer, c.call);
            if (c.cib)
                peer.answer_with(c.cib);
            HRXFreeError();
            const Check got = check_at(peer.port(), c.group, c.timeout_ms);
            EXPECT_EQ(got.cause, c.cause);
            EXPECT_EQ(got.found, c.found);
            EXPECT_LT(got.took_s, c.max_s);
            EXPECT_GE(peer.logins(), 1); /* a sign-on of its own, no holder's kept one */
            if (c.id == 0) {
                EXPECT_EQ(HRXApiGetLastError(), nullptr) << record();
            } else if (c.id == EACCES) {
                expect_record(c.id, "login refused by " + at(peer.port()) + " for user yondra",
                              c.cause);
            } else if (c.cause == HRXPCMK_CAUSE_NO_GROUP) {
                expect_record(c.id,
                              std::string(std::strerror(ENXIO)) + ": no group nosuch in " +
                                  at(peer.port()),
                              c.cause);
            } else {
                expect_record(c.id, "remote cluster " + at(peer.port()) + c.text, c.cause);
            }
            HRXFreeError();
        }
        expect_flat(before, 4096);
    }
    {
        int port;
        {
            FakeCib gone(Peer::tcp_close);
            port = gone.port();
        }
        const Check got = check_at(port, "app");
        EXPECT_EQ(got.cause, HRXPCMK_CAUSE_LINK);
        expect_record(ECONNREFUSED, "remote cluster " + at(port) + " refused the connection",
                      HRXPCMK_CAUSE_LINK);
    }
    /* The action's deadline cuts the check's bound, and a bad argument is no sign-on. */
    FakeCib silent(Peer::tls_stall);
    HRXPcmkSetDeadline(1000);
    const Check cut = check_at(silent.port(), "app", 10000);
    HRXPcmkSetDeadline(0);
    EXPECT_EQ(cut.cause, HRXPCMK_CAUSE_DEADLINE);
    EXPECT_LT(cut.took_s, 2.0);
    expect_record(ETIMEDOUT, "remote cluster " + at(silent.port()) + ": the action's time ran out",
                  HRXPCMK_CAUSE_DEADLINE);
    int32_t found = 99;
    EXPECT_EQ(HRXPcmkCheckRemote("127.0.0.1", 0, kUser, "x", "app", 1000, &found),
              HRXPCMK_CAUSE_OTHER);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(HRXPcmkCheckRemote("127.0.0.1", silent.port(), kUser, "x", "", 1000, nullptr),
              HRXPCMK_CAUSE_OTHER);
}

/* A kept session stays signed on after the password changed remotely; the check does not
 * borrow it, so it finds the refusal the next sign-on would meet. */
TEST_F(PeerTest, ACheckIsRefusedWhileAKeptSessionStillWorks)
{
    FakeCib peer(Peer::cib);
    peer.answer_with(kCibGroups);
    HRXHandle h = open_at(peer.port(), 3000);
    ASSERT_NE(h, nullptr) << record();
    EXPECT_EQ(check_at(peer.port(), "app").cause, HRXPCMK_CAUSE_NONE);
    const int logins = peer.logins();
    peer.refuse_logins();
    std::string name;
    EXPECT_EQ(server_name(h, &name), 0) << record();
    EXPECT_EQ(name, "fake1");
    const Check got = check_at(peer.port(), "app");
    EXPECT_EQ(got.cause, HRXPCMK_CAUSE_LOGIN_REFUSED);
    EXPECT_EQ(got.found, -1);
    EXPECT_GT(peer.logins(), logins);
    expect_record(EACCES, "login refused by " + at(peer.port()) + " for user yondra",
                  HRXPCMK_CAUSE_LOGIN_REFUSED);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* After a password change the next open presents the new password to the remote cluster: the
 * session kept for the old one, still signed on, is not lent to it. */
TEST_F(PeerTest, ANewPasswordNeverBorrowsTheSessionOfTheOldOne)
{
    FakeCib peer(Peer::cib);
    HRXHandle old_one = open_at(peer.port(), 3000, "yondra-pass");
    ASSERT_NE(old_one, nullptr) << record();
    peer.refuse_logins();
    const int logins = peer.logins();
    EXPECT_EQ(open_at(peer.port(), 3000, "yondra-pass-2"), nullptr);
    expect_record(EACCES, "login refused by " + at(peer.port()) + " for user yondra",
                  HRXPCMK_CAUSE_LOGIN_REFUSED);
    EXPECT_GT(peer.logins(), logins);
    HRXHandle again = open_at(peer.port(), 3000, "yondra-pass");
    ASSERT_NE(again, nullptr) << "the old password's session is still kept: " << record();
    EXPECT_EQ(peer.logins(), logins + 1) << "the old password's holder signed on again";
    EXPECT_EQ(HRXClusterClose(again, 0), 0);
    EXPECT_EQ(HRXClusterClose(old_one, 0), 0);
}

} /* namespace */
