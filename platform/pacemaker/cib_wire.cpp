/*
 * Moves bytes over a socket under a deadline and splits a payload into fields. write_all and
 * read_all try a non-blocking call first and turn to wait_for only when the socket is not ready,
 * then try again. Deadlines are points on the clock of now_ms, which setting the system time does
 * not move.
 */
#include "cib_wire.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace pcmkapi::wire {

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Returns 0 also when poll reports an error or hangup; the caller's next send or recv then yields
// the actual error. A negative deadline waits without limit.
int wait_for(int fd, short events, int64_t deadline_ms)
{
    for (;;) {
        int left = -1;
        if (deadline_ms >= 0) {
            int64_t l = deadline_ms - now_ms();
            if (l <= 0)
                return -ETIMEDOUT;
            // Keeps the wait within poll's int; when a slice ends early, the loop measures the
            // time left again.
            left = l > 1000000 ? 1000000 : static_cast<int>(l);
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left);
        if (n > 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return -errno;
    }
}

} /* namespace */

int write_all(int fd, const void *data, size_t n, int64_t deadline_ms)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // A reset and a closed pipe both reach the caller as -EPIPE.
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ECONNRESET ? -EPIPE : -errno;
        int rc = wait_for(fd, POLLOUT, deadline_ms);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int read_all(int fd, void *data, size_t n, int64_t deadline_ms)
{
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        // The peer closed before all n bytes came; those already read stay in `data`, but the call
        // fails.
        if (r == 0)
            return -ECONNRESET;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -errno;
        int rc = wait_for(fd, POLLIN, deadline_ms);
        if (rc != 0)
            return rc;
    }
    return 0;
}

std::vector<std::string> split_fields(const std::string &payload)
{
    std::vector<std::string> out;
    size_t at = 0, end;
    // Each field ends at its NUL: "a\0\0b\0" gives "a", "" and "b", while bytes after the last NUL
    // are dropped.
    while ((end = payload.find('\0', at)) != std::string::npos) {
        out.emplace_back(payload, at, end - at);
        at = end + 1;
    }
    return out;
}

} /* namespace pcmkapi::wire */
