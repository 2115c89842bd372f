/* The CIB connections of the cluster API, each a client of a session holder on this node
 * (yondra-cib-proxy, next to this library's file): of its (address, port, user, password) for
 * a remote one, of this node's CIB for the local one; started at an open when there is none. Every
 * exchange is bounded here, whatever the holder does; a failed one leaves the Peer dead. A Peer
 * lives until close() and the last shared owner let go; one exchange at a time per Peer, any number
 * of Peers at once, from any thread. Nothing here touches Pacemaker's libraries or holds a lock of
 * the caller's. */
#ifndef YONDRA_PCMK_REMOTE_H
#define YONDRA_PCMK_REMOTE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <spawn.h>
#include <string>

#include "hrx_pcmk.h"

namespace pcmkapi::remote {

using Clock = std::chrono::steady_clock;

/* An error record's content: a positive errno and its text. */
struct Failure {
    int32_t id = 0;
    std::string text;
    int32_t cause = HRXPCMK_CAUSE_OTHER; /* HRXPCMK_CAUSE_*, what a host compares */
};

struct Peer;

/* The deadline set for the whole action (HRXPcmkSetDeadline); time_point::max() when none. */
void set_action_deadline(int32_t ms_from_now);
Clock::time_point action_deadline();

/* "remote cluster ADDR:PORT: no answer within N s" or "...: the action's time ran out",
 * whichever bound `deadline` was. */
Failure timed_out(const std::string &where, int32_t bound_ms, Clock::time_point deadline);

/* What the opens that follow require of the link (HRXPCMK_TLS_*; another value: AUTO). */
void set_tls_requirement(int32_t requirement);
int32_t tls_requirement();

/* What an open with `requirement` speaks: true with, in *key (null: not asked), "x509" and the
 * certificates' paths, or "anon"; false with a failure of cause
 * HRXPCMK_CAUSE_LOCAL_TLS when this node cannot meet it (nothing tried). */
bool tls_choice(int32_t requirement, std::string *key, Failure *why);

/* What a holder's failed sign-on or read (its errno, and its cause, number and fields as a
 * reply carries them: cib_wire.h) means at ADDR:PORT for user: the words and cause a kept
 * session's open would record. */
Failure link_failure_at(const std::string &where, const std::string &user, int32_t id,
                        uint32_t cause, uint32_t value, const std::string &fields,
                        int32_t bound_ms);

/* Connects to the holder (starting one when there is none) and signs on within bound_ms (cut
 * to the action's deadline); a holder with a live session answers at once. The password goes
 * over the socket only; our copy of it is wiped once sent. */
std::shared_ptr<Peer> open(const char *address, int32_t port, const char *user,
                           const char *password, int32_t bound_ms, Failure *why);

/* A file beside the one this code was loaded from (never through PATH); empty when unknown. */
std::string beside_library(const char *file);

/* A holder starts with no signal blocked or ignored, whatever the caller's threads do. */
void holder_signals(posix_spawnattr_t *attr);

/* A holder's environment: nothing of the caller's (its OCF_RESKEY_* least of all) but the TLS
 * policy file the caller's own TLS would follow. `vars` points into `policy`: fill in place. */
struct HolderEnvironment {
    std::string policy;
    char *vars[4];
};
void holder_environment(HolderEnvironment *e);

/* The holder of this node's own CIB (started when there is none), which serves the whole
 * CIB, its writes, group states and resource attributes (kResource with the node to evaluate
 * for) from one copy kept current by the CIB's version. Null with `why` set when there is
 * none to be had, or with `refused` set to the CIB's own code when the holder cannot reach it. */
std::shared_ptr<Peer> open_local(int32_t bound_ms, Failure *why, int *refused);

/* A call's result: rc is pcmk_ok or the remote CIB's negative code when `why.id` is 0; when
 * the connection failed, rc is -why.id and the Peer is dead (later calls fail at once). */
struct Result {
    int rc = 0;
    Failure why;
};

/* The whole CIB as text, bounded by the caller's deadline. */
Result query(Peer &p, Clock::time_point deadline, int32_t bound_ms, std::string *xml);

/* A read the holder answers from its mirror (pcmkapi::wire's kState, kResource, kDc): the
 * payload and answer as cib_wire.h lays them out. */
Result ask(Peer &p, uint32_t kind, const std::string &payload, Clock::time_point deadline,
           int32_t bound_ms, std::string *out);

enum class Op : char { modify = 'm', create_or_modify = 'c', remove = 'r' };
Result write(Peer &p, Op op, const char *section, const std::string &xml,
             Clock::time_point deadline, int32_t bound_ms);

/* Leaves the holder (which keeps the session for others); ends an exchange in flight at once. */
int close(Peer &p);

/* Connections to holders now open. */
int32_t helpers();

} /* namespace pcmkapi::remote */

#endif
