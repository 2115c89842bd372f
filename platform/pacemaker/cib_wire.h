/* The messages between the cluster API and a session holder (one holder process per node and
 * remote sign-on, or of this node's CIB, over a Unix socket): framing, the build they carry,
 * the causes of a failure, size caps and the bounded I/O on both ends. Plain functions on a
 * descriptor; no state; safe from any thread. */
#ifndef YONDRA_PCMK_CIB_WIRE_H
#define YONDRA_PCMK_CIB_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pcmkapi::wire {

/* The build of the messages below. Both ends link this one codec; a peer of another build
 * is refused by it rather than misread. */
constexpr uint32_t kVersion = 2;

/* kSignon: address, port, user, password, the TLS required ("x509" or "anon"), each \0-ended;
 * kQuery: the whole CIB as text; kWrite: op byte, section \0, XML; kState: group \0 -> found,
 * cloned, clone \0 then node, state \0 pairs; kResource: resource \0 attribute \0 -> found,
 * group, has, value, localized \0; kDc: the DC's name; kCommand: a group command or attribute
 * write, decided by the holder (pcmk_command.h). */
enum Kind : uint32_t {
    kSignon = 1,
    kQuery = 2,
    kWrite = 3,
    kState = 5,
    kResource = 6,
    kDc = 7,
    kCommand = 8
};

/* What a reply says of its rc: the cluster's own answer, or why the link failed, with the
 * cause's number in `value` and its fields in the payload. The library words them all. */
enum Cause : uint32_t {
    kCluster = 0,      /* rc is the CIB's own answer (pcmk_ok or a negative code) */
    kLinkLost = 1,     /* rc a negative errno; payload: what was seen of the peer, if anything */
    kSilent = 2,       /* silent for `value` ms; payload: the freshness bound passed, in ms */
    kNoAnswer = 3,     /* no answer within `value` ms (0: the request's own bound) */
    kTlsFailed = 4,    /* at the TlsStep `value`; payload: the TLS library's words */
    kTlsNotTried = 5,  /* this node's TLS policy bars the handshake */
    kLoginRefused = 6, /* the remote cluster closed on the login */
    kUnreadable = 7,   /* the CIB's format (`value`, a pcmkapi::Format); payload: feature set \0
                        * schema \0 */
    kUntrusted = 8,    /* certificates required, and the peer did not prove it is the remote
                        * cluster, or refused ours; payload: the verification's words */
    kLocalTls = 9,     /* this node's certificates or their settings failed; payload: which */
    kCauses
};

enum TlsStep : uint32_t { kTlsHandshake = 0, kTlsSetUp = 1, kTlsRecord = 2 };

/* Request: version, kind, rc 0, arg = the milliseconds the helper may spend, value 0, len of
 * the payload. Reply: version, the request's kind, rc, arg = a Cause, value, len. */
struct Header {
    uint32_t version;
    uint32_t kind;
    int32_t rc;
    uint32_t arg;
    uint32_t value;
    uint32_t len;
};

inline Header request(uint32_t kind, uint32_t ms, uint32_t len)
{
    return Header{kVersion, kind, 0, ms, 0, len};
}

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

/* The \0-ended fields of a payload, in order (what follows the last \0 is no field). */
std::vector<std::string> split_fields(const std::string &payload);

} /* namespace pcmkapi::wire */

#endif
