/*
 * Answers one framed request of a library process per serve call: the header is read, then the
 * payload, then the kind picks a handler. Other kinds are accepted only after a sign-on, which
 * marks a remote client with the holder's current key generation. Handlers work on this node's CIB
 * or on the remote cluster's mirror and session. Returning false ends the client, whereas a CIB or
 * link failure is sent as a reply and leaves it connected.
 */
#include "holder_serve.h"

#include <cerrno>
#include <crm/common/results.h>
#include <cstring>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <vector>

#include "cib_version.h"
#include "holder_answers.h"
#include "holder_command.h"
#include "holder_local.h"
#include "holder_mirror.h"

namespace pcmkapi::holder {

namespace {

constexpr int64_t kClientIoMs = 1000; /* a request comes whole, at once */
constexpr int64_t kReplyIoMs = 5000;

bool reply(int fd, uint32_t kind, int rc, wire::Cause cause, const std::string &payload,
           uint32_t value = 0)
{
    // Header and payload share one deadline, kReplyIoMs from here, rather than getting five
    // seconds each.
    wire::Header h{wire::kVersion, kind, rc, cause, value, static_cast<uint32_t>(payload.size())};
    int64_t until = wire::now_ms() + kReplyIoMs;
    return wire::write_all(fd, &h, sizeof h, until) == 0 &&
           wire::write_all(fd, payload.data(), payload.size(), until) == 0;
}

bool reply_link(int fd, uint32_t kind, const Link &l)
{
    // A cause that does not lie between kCluster and kCauses goes out as kLinkLost, so a link
    // failure is never sent as kCluster, which marks the CIB's own codes.
    const wire::Cause cause = l.cause > wire::kCluster && l.cause < wire::kCauses
                                  ? static_cast<wire::Cause>(l.cause)
                                  : wire::kLinkLost;
    return reply(fd, kind, -l.err, cause, l.detail, l.value);
}

// Unlike a plain memset on a string about to be destroyed, explicit_bzero is not optimised away.
void wipe(std::string &s) { explicit_bzero(&s[0], s.size()); }

bool handle_signon(Holder &h, Client &c, std::string &payload, int64_t ms)
{
    if (h.local) { /* no credentials: a client learns whether the CIB can be reached */
        if (!payload.empty())
            return false;
        // An existing sign-on is reused. A failed one is answered rather than ending the client,
        // which may ask again on the same connection.
        int rc = h.cib ? pcmk_ok : local_signon(h, ms);
        c.authed = rc == pcmk_ok;
        return reply(c.fd, wire::kSignon, rc, wire::kCluster, "");
    }
    /* address \0 port \0 user \0 password \0 TLS ("x509" or "anon") \0 */
    std::vector<std::string> f = fields(payload, 5);
    wipe(payload);
    if (f.size() != 5 || (f[4] != "x509" && f[4] != "anon"))
        return false;
    unsigned char mac[32];
    /* A password keeps its slot only while it holds a session: one refused (or whose session
     * ended) gives way to the next, so wrong passwords cannot crowd out a right one. */
    if (h.has_key && !h.link.up && f[0] == h.address && f[1] == h.port && f[2] == h.user &&
        f[4] == h.tls) {
        gnutls_hmac_fast(GNUTLS_MAC_SHA256, h.key, sizeof h.key, f[3].data(), f[3].size(), mac);
        if (gnutls_memcmp(mac, h.mac, sizeof mac) != 0) {
            forget(h);
            h.failure = Link{};
            h.failed_ms = -1;
            h.has_key = false;
            // Clients signed on with the replaced password still carry the old generation, so
            // serve ends them at their next request other than a sign-on.
            ++h.key_generation;
        }
    }
    if (!h.has_key) {
        // Each newly kept password gets a fresh random key, and what is stored here is its MAC
        // under that key, not the password.
        gnutls_rnd(GNUTLS_RND_KEY, h.key, sizeof h.key);
        gnutls_hmac_fast(GNUTLS_MAC_SHA256, h.key, sizeof h.key, f[3].data(), f[3].size(), h.mac);
        h.address = f[0];
        h.port = f[1];
        h.user = f[2];
        h.tls = f[4];
        h.has_key = true;
    }
    // Computed again because the key may have been made just above. All four link settings must
    // match too: once a key is kept, a request naming another address, port, user or TLS mode is
    // refused here, even while the link is down.
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, h.key, sizeof h.key, f[3].data(), f[3].size(), mac);
    bool same = gnutls_memcmp(mac, h.mac, sizeof mac) == 0 && f[0] == h.address && f[1] == h.port &&
                f[2] == h.user && f[4] == h.tls;
    if (!same) {
        wipe(f[3]);
        reply(c.fd, wire::kSignon, -EKEYREJECTED, wire::kCluster, "");
        return false;
    }
    Link why;
    // A live session is shared without another handshake, so the matching password is enough
    // unless the link has fallen silent; then the silence is the answer.
    if (h.link.up)
        silent(h, &why);
    else
        why =
            sign_on(h, f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4] == "x509", ms);
    wipe(f[3]);
    if (why.err)
        return reply_link(c.fd, wire::kSignon, why);
    c.authed = true;
    c.generation = h.key_generation;
    return reply(c.fd, wire::kSignon, 0, wire::kCluster, "");
}

/* The mirror is in a format this node reads; otherwise why not, for the library to word. */
bool readable(const Holder &h, Link *why)
{
    // Needs a mirror, which both callers fill first. On refusal the two strings travel NUL-ended
    // in the reply's payload and the format code in its value.
    std::string features, schema;
    Format f = cib_format(xmlDocGetRootElement(h.mirror), &features, &schema);
    if (f == kReadable)
        return true;
    *why = Link{EPROTONOSUPPORT, features + '\0' + schema + '\0', wire::kUnreadable, f};
    return false;
}

bool handle_read(Holder &h, Client &c, uint32_t kind, const std::string &payload, int64_t ms)
{
    Link why;
    if (h.local) {
        if (kind == wire::kDc)
            return false; /* a local connection names this node, not the DC */
        int rc = local_current(h, ms);
        if (rc != pcmk_ok)
            return reply(c.fd, kind, rc, wire::kCluster, "");
        std::pair<int, std::string> a = answer(h, kind, payload);
        if (a.second.size() > wire::kMaxCib)
            return reply(c.fd, kind, -EMSGSIZE, wire::kCluster, "");
        return reply(c.fd, kind, a.first, wire::kCluster, a.second);
    }
    // The failure kept when the session ended tells the client why it is gone; ENOTCONN stands in
    // when none was kept.
    if (!h.link.up)
        return reply_link(c.fd, kind, h.failure.err ? h.failure : Link{ENOTCONN, ""});
    // An existing mirror is answered from only while the link was heard within fresh_ms. Without
    // one, fill makes the same check before it queries.
    if (h.mirror && silent(h, &why))
        return reply_link(c.fd, kind, why);
    if (!h.mirror) {
        why = fill(h, ms);
        if (why.err)
            return reply_link(c.fd, kind, why);
    }
    if (!readable(h, &why))
        return reply_link(c.fd, kind, why);
    std::pair<int, std::string> a = answer(h, kind, payload);
    if (a.second.size() > wire::kMaxCib)
        return reply_link(c.fd, kind,
                          Link{EPROTO, "a configuration larger than the helper passes on"});
    return reply(c.fd, kind, a.first, wire::kCluster, a.second);
}

bool handle_write(Holder &h, Client &c, const std::string &payload, int64_t ms)
{
    /* op byte, section \0, XML text */
    size_t end = payload.find('\0', 1);
    // The search began at 1 to step over the op byte. For 'm', "nodes", NUL, "<x/>" the size is 11
    // and end is 6: the section is the 5 bytes from 1, the XML the 4 bytes from 7.
    if (payload.empty() || end == std::string::npos)
        return false;
    const char op = payload[0];
    if (op != 'm' && op != 'c' && op != 'r')
        return false;
    if (h.local)
        return reply(c.fd, wire::kWrite,
                     local_write(h, op, payload.substr(1, end - 1), payload.data() + end + 1,
                                 payload.size() - end - 1, ms),
                     wire::kCluster, "");
    if (!h.link.up)
        return reply_link(c.fd, wire::kWrite, h.failure.err ? h.failure : Link{ENOTCONN, ""});
    /* Nothing is written into a CIB this node cannot read back. */
    Link unread;
    if (!h.mirror && (unread = fill(h, ms)).err)
        return reply_link(c.fd, wire::kWrite, unread);
    if (!readable(h, &unread))
        return reply_link(c.fd, wire::kWrite, unread);
    int rc = pcmk_ok;
    Link link = write(h, op, payload.substr(1, end - 1), payload.data() + end + 1,
                      payload.size() - end - 1, ms, &rc);
    // A link error means the write's outcome is not known from an answer, so rc is not sent.
    // Otherwise rc carries the CIB's own code, or -EINVAL for XML that did not parse.
    if (link.err)
        return reply_link(c.fd, wire::kWrite, link);
    return reply(c.fd, wire::kWrite, rc, wire::kCluster, "");
}

/* A group command or attribute write, decided here on the CIB as read at its start. */
bool handle_command(Holder &h, Client &c, const std::string &payload, int64_t ms)
{
    std::string out;
    Link link;
    int rc = command(h, payload, ms, &out, &link);
    // Tested before out, so that a link failure is reported as one even if it left out empty.
    if (link.err)
        return reply_link(c.fd, wire::kCommand, link);
    if (out.empty())
        return false; /* malformed */
    return reply(c.fd, wire::kCommand, rc, wire::kCluster, out);
}

} /* namespace */

bool serve(Holder &h, Client &c)
{
    wire::Header head;
    // One deadline covers header and payload, so a client that sends half a request cannot keep
    // the holder waiting past kClientIoMs.
    int64_t until = wire::now_ms() + kClientIoMs;
    if (wire::read_all(c.fd, &head, sizeof head, until) != 0)
        return false;
    if (head.version != wire::kVersion) { /* told so, in this build's header, and let go */
        reply(c.fd, head.kind, -EPROTO, wire::kLinkLost, "");
        return false;
    }
    // Checked before the payload is allocated, so the length a client claims cannot cost more than
    // kMaxRequest bytes.
    if (head.len > wire::kMaxRequest)
        return false;
    std::string payload(head.len, '\0');
    if (head.len && wire::read_all(c.fd, &payload[0], head.len, until) != 0)
        return false;
    int64_t ms = head.arg;
    if (head.kind == wire::kSignon)
        return handle_signon(h, c, payload, ms);
    // Tested at every request, not just once, because another client's sign-on can replace the
    // password while this one stays connected.
    if (!c.authed || c.generation != h.key_generation)
        return false;
    switch (head.kind) {
    case wire::kQuery:
    case wire::kState:
    case wire::kResource:
    case wire::kDc: return handle_read(h, c, head.kind, payload, ms);
    case wire::kWrite: return handle_write(h, c, payload, ms);
    case wire::kCommand: return handle_command(h, c, payload, ms);
    default: return false;
    }
}

} /* namespace pcmkapi::holder */
