/* What one session holder process holds, the record its rooms share: of a remote CIB the
 * session and its mirror, of this node's CIB the IPC sign-on and its copy; the answers computed
 * from either; the last session's failure; the keyed hash of the password it signed on with.
 * One record per process, single-threaded; the rooms take it as an argument. */
#ifndef YONDRA_PCMK_HOLDER_H
#define YONDRA_PCMK_HOLDER_H

#include <crm/cib.h>
#include <cstdint>
#include <libxml/tree.h>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "cib_session.h"
#include "cib_wire.h"
#include "holder_fresh.h"
#include "pcmk_state.h"

namespace pcmkapi::holder {

using session::Link;

struct Holder {
    bool local = false; /* this node's CIB over IPC; no sign-on, no heartbeat */
    std::string address, port, user;
    std::string tls;       /* "x509" or "anon": what the sign-on asked for */
    unsigned char key[32]; /* random, in memory only */
    unsigned char mac[32]; /* of the password under key: the clear one is never kept */
    bool has_key = false;
    /* Bumped when a holder without a session takes another password: the clients signed on
     * with the one before are no clients of the new one. */
    uint32_t key_generation = 0;
    session::Session link;                   /* of a remote CIB: live while link.up */
    cib_t *cib = nullptr;                    /* of this node's CIB */
    xmlDocPtr mirror = nullptr;              /* the remote CIB as last read; null: to be read */
    std::unique_ptr<pcmkapi::Snapshot> copy; /* this node's CIB as last read */
    std::map<std::string, std::pair<int, std::string>> answers; /* for this mirror or copy */
    int64_t floor_ms = kFreshFloorMs; /* the node's least freshness, by its setting */
    int64_t fresh_ms = kFreshFloorMs; /* a mirror is fresh while heard from within this */
    Link failure;                     /* of the last session, when none is live */
    int64_t failed_ms = -1;
    int rereads = 0; /* mirrors dropped by changes since the last line said so */
    int64_t reread_noted_ms = -60000;
};

inline bool live(const Holder &h) { return h.local ? h.cib != nullptr : h.link.up; }

inline int64_t deadline_in(int64_t ms) { return wire::now_ms() + ms; }

/* The mirror or copy and every answer computed from it dropped. */
void forget(Holder &h);

} /* namespace pcmkapi::holder */

#endif
