/* The messages between the cluster API and the session holder of a remote CIB (one holder
 * process per node and remote sign-on, over a Unix socket): framing, size caps and the
 * bounded I/O on both ends. Plain functions on a descriptor; no state; safe from any thread. */
#ifndef YONDRA_PCMK_CIB_WIRE_H
#define YONDRA_PCMK_CIB_WIRE_H

#include <cstddef>
#include <cstdint>

namespace pcmkapi::wire {

/* How the helper begins a handshake it did not try because this node's TLS policy bars it:
 * the library tells that cause apart by it. */
inline constexpr const char kTlsNotTried[] = "TLS handshake not tried";

/* kSignon: address, port, user, password, the TLS required ("x509" or "anon"), each \0-ended;
 * kQuery: the whole CIB as text; kWrite: op byte, section \0, XML; kState: group \0 -> found,
 * cloned, clone \0 then node, state \0 pairs; kResource: resource \0 attribute \0 -> found, group,
 * has, value, localized \0; kDc: the DC's name. */
enum Kind : uint32_t { kSignon = 1, kQuery = 2, kWrite = 3, kState = 5, kResource = 6, kDc = 7 };

/* What a reply's `detail` says about its rc. */
enum Detail : uint32_t {
    kCluster = 0, /* rc is the remote CIB's own answer (pcmk_ok or a negative code) */
    kLink = 1,    /* rc is a negative errno: the remote link failed (the payload says more) */
};

/* Request: kind, rc 0, arg = the milliseconds the helper may spend, len of the payload.
 * Reply: the request's kind, rc, arg = a Detail, len of the payload. */
struct Header {
    uint32_t kind;
    int32_t rc;
    uint32_t arg;
    uint32_t len;
};

constexpr uint32_t kMaxRequest = 1u << 20;     /* a write of one constraint or attribute */
constexpr uint32_t kMaxCib = 64u << 20;        /* a whole CIB, as text */
constexpr uint32_t kMaxText = 4096;            /* a sign-on's or a write's reply */
constexpr uint64_t kHelperMemory = 1ull << 30; /* the holder's address space */
constexpr size_t kFieldMax = 1024;             /* address, user, password */
constexpr int kSlots =
    8; /* holders per remote cluster and user, one per password: NAME-SLOT.sock */

/* Write or read exactly n bytes before `deadline_ms` (CLOCK_MONOTONIC, ms; < 0: no bound) on a
 * non-blocking or blocking descriptor. 0, or a negative errno (-ETIMEDOUT, -EPIPE for a
 * peer that went away, -ECONNRESET for an end of stream). */
int write_all(int fd, const void *data, size_t n, int64_t deadline_ms);
int read_all(int fd, void *data, size_t n, int64_t deadline_ms);
int64_t now_ms();

} /* namespace pcmkapi::wire */

#endif
