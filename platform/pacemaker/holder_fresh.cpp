/*
 * Reads the kernel's TCP timings of one socket and computes two millisecond bounds: what sample
 * stores is the input of fresh_bound, while give_up_ms depends on the floor alone.
 */
#include "holder_fresh.h"

#include <algorithm>
#include <cstddef>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace pcmkapi::holder {

bool sample(int fd, LinkTimes *out)
{
    tcp_info info{};
    socklen_t n = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0 ||
        n < offsetof(tcp_info, tcpi_rttvar) || info.tcpi_state != TCP_ESTABLISHED ||
        info.tcpi_rtt == 0)
        return false;
    out->rtt_us = info.tcpi_rtt;
    out->rto_us = info.tcpi_rto;
    out->steady = info.tcpi_backoff == 0 && info.tcpi_retransmits == 0;
    return true;
}

int64_t fresh_bound(const LinkTimes &t, int64_t floor_ms)
{
    int64_t rtt = std::max<int64_t>(t.rtt_us, 0), rto = std::max<int64_t>(t.rto_us, 0);
    // Adding 999 rounds the microseconds up: an RTT of 20000 and an RTO of 220000 give 500 + 1560
    // = 2060 ms.
    int64_t derived = kBeatMs + (rtt + 7 * rto + 999) / 1000;
    // The cap applies before the floors, so a floor_ms of 12000 yields 12000, not 9000.
    return std::max({std::min(derived, kFreshCapMs), floor_ms, kFreshFloorMs});
}

int64_t give_up_ms(int64_t floor_ms)
{
    /* Twice the longest a mirror stays fresh: a lossy link that still answers is never cut. */
    return std::max(2 * kFreshCapMs, 2 * floor_ms);
}

} /* namespace pcmkapi::holder */
