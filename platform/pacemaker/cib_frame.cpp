/*
 * Builds and takes apart the fixed header of a message and extracts the text behind it. A reader
 * calls decode on the first 40 bytes, reads the rest of the message by the total it gives, and
 * passes header and rest to text. Numbers are written in the host's byte order and swapped on
 * reading when the mark arrives reversed.
 */
#include "cib_frame.h"

#include <bzlib.h>
#include <cstring>
#include <vector>

namespace pcmkapi::frame {

namespace {

// Copied with memcpy because p need not be aligned for a 32-bit read.
uint32_t get32(const unsigned char *p, bool swapped)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

uint64_t get64(const unsigned char *p, bool swapped)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap64(v) : v;
}

void put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
void put64(unsigned char *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

} /* namespace */

// Announces a plain payload that follows the header directly. For n = 100 the total is 140, the
// offset 40, the compressed size 0 and the plain size 100.
void encode(uint64_t id, uint32_t n, unsigned char out[kHeaderSize])
{
    put32(out, kEndian);
    put32(out + 4, kVersion);
    put64(out + 8, id);
    put64(out + 16, 0);
    put32(out + 24, kHeaderSize + n);
    put32(out + 28, kHeaderSize);
    put32(out + 32, 0);
    put32(out + 36, n);
}

Check decode(const unsigned char in[kHeaderSize], uint32_t max, Header *out)
{
    uint32_t mark;
    std::memcpy(&mark, in, sizeof mark);
    bool swapped = mark != kEndian;
    if (swapped && __builtin_bswap32(mark) != kEndian)
        return kGarbage;
    Header h;
    h.version = get32(in + 4, swapped);
    h.id = get64(in + 8, swapped);
    h.flags = get64(in + 16, swapped);
    h.total = get32(in + 24, swapped);
    h.offset = get32(in + 28, swapped);
    h.compressed = get32(in + 32, swapped);
    h.plain = get32(in + 36, swapped);
    *out = h;
    if (h.total > max || h.plain > max || h.compressed > max)
        return kTooBig;
    // The sum is taken in 64 bits: in 32 bits, 40 + 0xFFFFFFF0 would wrap to 24 and seem to fit.
    uint64_t payload = h.compressed ? h.compressed : h.plain;
    if (h.total < kHeaderSize || h.offset < kHeaderSize ||
        static_cast<uint64_t>(h.offset) + payload > h.total)
        return kPast;
    return kOk;
}

Check text(const Header &h, const unsigned char *rest, size_t n, uint32_t max, std::string *out)
{
    out->clear();
    uint64_t payload = h.compressed ? h.compressed : h.plain;
    // The offset is tested first because the subtraction is unsigned and would wrap for anything
    // below 40. The payload is measured against n, the bytes really at hand, not against the
    // header's total.
    if (h.offset < kHeaderSize || h.offset - kHeaderSize + payload > n)
        return kPast;
    const char *at = reinterpret_cast<const char *>(rest) + (h.offset - kHeaderSize);
    if (!h.compressed && h.plain == 0)
        return kOk; /* nothing to read, maybe not even a buffer */
    if (!h.compressed) {
        const void *nul = std::memchr(at, '\0', h.plain);
        out->assign(at, nul ? static_cast<const char *>(nul) - at : h.plain);
        return kOk;
    }
    // Checked before the buffer is allocated, so the announced size cannot ask for more than max
    // plus one byte.
    if (h.plain > max)
        return kTooBig;
    /* One byte more than announced: a payload that fills it is larger than it says. */
    std::vector<char> plain(static_cast<size_t>(h.plain) + 1);
    unsigned int got = h.plain + 1;
    int rc =
        BZ2_bzBuffToBuffDecompress(plain.data(), &got, const_cast<char *>(at), h.compressed, 0, 0);
    // With 100 bytes announced the buffer has 101. A payload of 101 fits but gives got = 101, a
    // longer one gives BZ_OUTBUFF_FULL, and a shorter one gives got below 100; all three are size
    // errors.
    if (rc == BZ_OUTBUFF_FULL || (rc == BZ_OK && got != h.plain))
        return kZipSize;
    if (rc != BZ_OK)
        return kBadZip;
    const void *nul = std::memchr(plain.data(), '\0', got);
    out->assign(plain.data(), nul ? static_cast<const char *>(nul) - plain.data() : got);
    return kOk;
}

} /* namespace pcmkapi::frame */
