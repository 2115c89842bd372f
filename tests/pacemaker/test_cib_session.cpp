/* How the session holder lets go of a stream: one whose bytes the peer has all taken ends
 * plainly; one that still holds bytes the peer has not taken is reset, so that none of them
 * reaches the peer later (a write of an ended session must never land after a newer one's). */
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cib_session.h"

namespace {

struct Pair {
    int client = -1, server = -1;
};

Pair connected(int rcvbuf)
{
    Pair p;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return p;
    /* small buffers: the peer that does not read leaves bytes queued at the sender */
    setsockopt(l, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    p.client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int small = 4096;
    setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    connect(p.client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    pollfd w{p.client, POLLOUT, 0};
    poll(&w, 1, 2000);
    p.server = accept(l, nullptr, nullptr);
    close(l);
    return p;
}

/* Everything the peer can still read, and how its stream ended (0: an orderly end). */
size_t drain(int fd, int *end_errno)
{
    size_t got = 0;
    char buf[65536];
    for (;;) {
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 2000) <= 0) {
            *end_errno = ETIMEDOUT;
            return got;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        *end_errno = n == 0 ? 0 : errno;
        return got;
    }
}

TEST(SessionClose, AStreamWithBytesNotTakenIsResetAndDeliversNoneOfThemLater)
{
    struct Row {
        const char *what;
        size_t bytes; /* written before the close; 0: as many as the socket takes */
        bool reset;
    } rows[] = {
        {"all taken by the peer: an orderly end", 1000, false},
        {"bytes still queued: reset", 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Pair p = connected(4096);
        ASSERT_GE(p.client, 0);
        ASSERT_GE(p.server, 0);
        std::string chunk(1000, 'w');
        size_t sent = 0;
        for (;;) {
            if (r.bytes && sent >= r.bytes)
                break;
            ssize_t n = write(p.client, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ASSERT_GT(sent, 0u);
        if (r.bytes) { /* until the peer's kernel acknowledged them */
            pollfd in{p.server, POLLIN, 0};
            ASSERT_EQ(poll(&in, 1, 2000), 1);
        }
        pcmkapi::session::Session s;
        s.up = true;
        s.command.fd = p.client;
        pcmkapi::session::close(s);
        EXPECT_EQ(s.command.fd, -1);
        EXPECT_FALSE(s.up);
        int end = -1;
        size_t got = drain(p.server, &end);
        if (r.reset) {
            EXPECT_LT(got, sent) << "bytes queued at the close reached the peer after it";
            EXPECT_EQ(end, ECONNRESET);
        } else {
            EXPECT_EQ(got, sent);
            EXPECT_EQ(end, 0);
        }
        close(p.server);
    }
}

} /* namespace */
