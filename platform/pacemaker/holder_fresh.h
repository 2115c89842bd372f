/* How long the mirror of a remote CIB stays fresh, and how long TCP may hold the session's
 * unacknowledged bytes before the kernel gives the stream up: both follow the link, from the
 * round trip and retransmission timeout TCP measured on the session's sockets, and never fall
 * below a floor this node may raise for a link of known quality. */
#ifndef YONDRA_PCMK_HOLDER_FRESH_H
#define YONDRA_PCMK_HOLDER_FRESH_H

#include <cstdint>

namespace pcmkapi::holder {

constexpr int64_t kFreshFloorMs = 2000; /* the least a mirror stays fresh on any link */
constexpr int64_t kBeatMs = 500;        /* silence after which a heartbeat goes */
/* However poor the link measures, a cut shows within this (a longer bound is the node's own
 * choice, by its setting). */
constexpr int64_t kFreshCapMs = 9000;

/* What TCP measured on one socket, in microseconds; `steady`: no retransmission is backing the
 * timeout off right now (a backed-off one says how long the link was lost, not its quality). */
struct LinkTimes {
    int64_t rtt_us = 0;
    int64_t rto_us = 0;
    bool steady = false;
};

/* TCP_INFO of a connected socket; false when it has none yet. */
bool sample(int fd, LinkTimes *out);

/* The heartbeat's wait, one round trip and three sends of what was lost twice in a row
 * (RTO + 2 RTO + 4 RTO), at most kFreshCapMs; never below `floor_ms`. */
int64_t fresh_bound(const LinkTimes &t, int64_t floor_ms);

/* The bound of unacknowledged bytes on a session's sockets: past it the kernel ends the stream
 * and discards what it still held, so nothing of it can land after a newer session's writes. */
int64_t give_up_ms(int64_t floor_ms);

} /* namespace pcmkapi::holder */

#endif
