/* One session with a remote CIB, in its own protocol over TLS (anonymous DH, or X.509 with this
 * node's certificate and the remote cluster's verified before anything is sent): the TLS set-up,
 * the bounded connect and handshake, the sign-on of the command and the callback channel (one
 * login each at the remote), whole-CIB queries and section writes on the command channel, the
 * change-notification subscription and the heartbeat on the callback channel. Requests never
 * overlap on a channel (a reply, or its bound, comes before the next request); replies are
 * matched to their call id. Every wait ends by the deadline it is given, whatever the peer
 * does. How a failure looks from here is a Link: a positive errno and a few words on what was
 * seen. Single-threaded; no Pacemaker library under it. */
#ifndef YONDRA_PCMK_CIB_SESSION_H
#define YONDRA_PCMK_CIB_SESSION_H

#include <cstdint>
#include <gnutls/gnutls.h>
#include <libxml/tree.h>
#include <string>

#include "cib_wire.h"
#include "node_settings.h"

namespace pcmkapi::session {

/* How the session's link failed; err 0: it did not. The cause and its number and fields (the
 * detail) as a reply carries them (cib_wire.h). */
struct Link {
    int err = 0;
    std::string detail;
    uint32_t cause = wire::kLinkLost;
    uint32_t value = 0;
};

struct Channel {
    int fd = -1;
    gnutls_session_t tls = nullptr;
    unsigned char head[40];
    uint32_t have = 0;    /* header bytes read of the message under way */
    std::string rest;     /* the rest of it, once its header is known */
    size_t got = 0;       /* bytes of `rest` read */
    uint64_t bytes = 0;   /* all bytes read since the sign-on of this channel */
    int awaiting = 0;     /* call id whose reply has not come; 0: none */
    int64_t asked_ms = 0; /* when that request went out */
    int64_t quiet_ms = 0; /* no request before this (the server's first moments) */
    uint64_t sent = 0;    /* messages sent, the next header's id */
};

struct Session {
    bool up = false;
    Channel command, callback;
    int call_id = 0;
    int64_t heard_ms = 0; /* when a whole message last came on the callback channel */
    /* TCP_USER_TIMEOUT of both channels, set at the sign-on (0: the kernel's own): a stream
     * whose bytes stay unacknowledged this long ends, what it held discarded. */
    int64_t give_up_ms = 0;
};

/* The TLS the next sign-ons speak: with `tls` (its files loaded now, so a renewed file counts
 * from the next sign-on on) X.509 only, the remote cluster's certificate verified against the
 * CA, the CRL, its dates and the address signed on to; null: anonymous DH. ENOKEY with the file
 * and why when one does not load (this node's fault). */
Link use_certificates(const settings::Tls *tls);
/* The TLS the next sign-on speaks: with x509 the certificates this node's settings file names
 * at this moment (read again at each sign-on) and nothing else; otherwise anonymous DH. */
Link use_tls(bool x509);

/* Whether this node's TLS policy lets the handshake offer anonymous DH at all. */
bool policy_allows_anonymous_dh();

/* Both channels signed on within `deadline` (CLOCK_MONOTONIC ms), the notifications
 * subscribed; or the failure, with nothing left open. */
Link signon(Session &s, const char *address, const char *port, const char *user,
            const char *password, int64_t deadline);

/* Closes both channels at once (no TLS goodbye that could wait on the peer). A channel that
 * still holds bytes the peer has not acknowledged is reset, so that the kernel sends none of
 * them later: a write cut off here never lands behind a newer session's. */
void close(Session &s);

/* The whole CIB: `rc` is the remote CIB's answer (pcmk_ok or a negative code), `*cib` the
 * document on success, the caller's to free with xmlFreeDoc. */
Link query(Session &s, int64_t deadline, int *rc, xmlDocPtr *cib);

/* A section's XML modified ('m'), modified or created ('c') or removed ('r'). */
Link write(Session &s, char op, const std::string &section, xmlNode *data, int64_t deadline,
           int *rc);

/* What came on the callback channel. */
struct Changes {
    bool changed = false; /* the CIB moved past `known` (or could have) */
};

/* Reads what both channels have now, without waiting for more, until `deadline`: the answers to
 * heartbeats, late replies and the change notifications; `known` is the version the caller's
 * copy has (admin_epoch, epoch, num_updates; null: none), against which a change counts. */
Link dispatch(Session &s, const int *known, int64_t deadline, Changes *out);

/* True when the callback channel has bytes read ahead that no poll would see. */
bool pending(const Session &s);

/* A heartbeat request on the callback channel when nothing came for `quiet_ms` and none is
 * awaiting its answer (or its answer is overdue by `quiet_ms` too); sent, never waited for. */
Link heartbeat(Session &s, int64_t quiet_ms);

/* The version of a CIB's top element: admin_epoch, epoch, num_updates (0 when missing). */
void version_of(const xmlNode *cib, int v[3]);
int compare_versions(const int a[3], const int b[3]);

/* Texts parsed and written with libxml2 alone: parsing caps the size, loads nothing, expands
 * no entity. */
xmlDocPtr parse(const char *text, size_t n);
std::string serialise(const xmlNode *node);

} /* namespace pcmkapi::session */

#endif
