/* The remote CIB's message framing, as its servers write it on the wire: a 40-byte header (an
 * endian mark, the format's version, an id, flags, the message's total size, where the payload
 * starts, its compressed and its plain size) before an XML text that ends with a NUL, bz2-
 * compressed when the compressed size is not 0. Encoding, strict decoding with size caps, and
 * the payload's text. Pure functions; no I/O. */
#ifndef YONDRA_PCMK_CIB_FRAME_H
#define YONDRA_PCMK_CIB_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcmkapi::frame {

constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kEndian = 0xBADADBBD; /* as the sender's byte order writes it */
constexpr uint32_t kVersion = 1;

struct Header {
    uint32_t version = 0;
    uint64_t id = 0;
    uint64_t flags = 0;
    uint32_t total = 0;      /* header included */
    uint32_t offset = 0;     /* of the payload, from the message's first byte */
    uint32_t compressed = 0; /* 0: the payload is plain */
    uint32_t plain = 0;      /* the payload's plain size, its NUL included */
};

enum Check : int {
    kOk = 0,
    kGarbage, /* no endian mark in either byte order: not this protocol */
    kTooBig,  /* a size above the cap */
    kPast,    /* the payload does not lie inside the message */
    kBadZip,  /* a compressed payload that does not decompress */
    kZipSize, /* one whose plain size is not what the header says */
};

/* The header of `n` payload bytes (the NUL included), in this host's byte order. */
void encode(uint64_t id, uint32_t n, unsigned char out[kHeaderSize]);

/* The header in `in`, from either byte order, checked against `max` (no size above it, the
 * payload inside the message). kOk, kGarbage, kTooBig or kPast; `out` is filled either way
 * where the endian mark was found (a report can name the sizes). */
Check decode(const unsigned char in[kHeaderSize], uint32_t max, Header *out);

/* The payload's text from the message's bytes after its header (`rest`, total - 40 of them):
 * decompressed when it is, and cut at its first NUL (a payload without one is taken whole).
 * `max` caps the decompressed size as well. kOk, kTooBig, kPast, kBadZip or kZipSize. */
Check text(const Header &h, const unsigned char *rest, size_t n, uint32_t max, std::string *out);

} /* namespace pcmkapi::frame */

#endif
