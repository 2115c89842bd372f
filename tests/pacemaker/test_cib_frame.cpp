/* The remote CIB's message framing as the session holder reads it: headers of either byte order
 * and the ones no server writes, payloads plain, padded and bz2-compressed, honest or not. */
#include <bzlib.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cib_frame.h"

namespace {

using namespace pcmkapi::frame;

// The cap handed to decode() and text(), 1 MiB. Cases use kMax + 1 to land just above it. A total
// of exactly kMax is not too big, as the wrapping-offset case shows: it has that total and is
// refused as kPast instead.
constexpr uint32_t kMax = 1u << 20;

// The header's fields in wire order. raw() places each at an explicit byte offset, so padding or
// reordering in this struct cannot change the bytes under test.
struct Fields {
    uint32_t endian, version;
    uint64_t id, flags;
    uint32_t total, offset, compressed, plain;
};

/* A header written field by field, as a peer of either byte order would. */
std::vector<unsigned char> raw(const Fields &f, bool swapped = false)
{
    std::vector<unsigned char> out(kHeaderSize);
    // Takes the value by copy, so swapping it leaves the caller's Fields untouched for the later
    // comparison. The swap is applied to each field separately, which is what a peer of the other
    // byte order would have sent.
    auto put32 = [&](size_t at, uint32_t v) {
        v = swapped ? __builtin_bswap32(v) : v;
        std::memcpy(&out[at], &v, 4);
    };
    auto put64 = [&](size_t at, uint64_t v) {
        v = swapped ? __builtin_bswap64(v) : v;
        std::memcpy(&out[at], &v, 8);
    };
    put32(0, f.endian);
    put32(4, f.version);
    put64(8, f.id);
    put64(16, f.flags);
    put32(24, f.total);
    put32(28, f.offset);
    put32(32, f.compressed);
    put32(36, f.plain);
    return out;
}

TEST(CibFrame, HeadersAreCheckedInEitherByteOrder)
{
    /* clang-format off */
    struct Case {
        const char *name;
        // The payload must end within the total: offset 40 plus 10 bytes fits a total of 50, while
        // 40 plus 11 gives 51 and is kPast. When compressed is not 0, that size is what counts on
        // the wire, so a plain size of 900 is fine in a 70-byte message and only the cap limits
        // it. In the wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would seem to fit,
        // so a 32-bit sum must not decide.
        Fields f;
        Check want;
    } cases[] = {
        {"a plain message", {kEndian, 1, 7, 0, 50, 40, 0, 10}, kOk},
        {"a padded payload", {kEndian, 1, 7, 0, 60, 48, 0, 12}, kOk},
        {"a compressed payload", {kEndian, 1, 7, 0, 70, 40, 30, 900}, kOk},
        {"a later version", {kEndian, 2, 7, 3, 50, 40, 0, 10}, kOk},
        {"no endian mark", {0x3c636962, 1, 7, 0, 50, 40, 0, 10}, kGarbage},
        {"a total above the cap", {kEndian, 1, 7, 0, kMax + 1, 40, 0, 10}, kTooBig},
        {"a plain size above the cap", {kEndian, 1, 7, 0, 70, 40, 30, kMax + 1}, kTooBig},
        {"a compressed size above the cap", {kEndian, 1, 7, 0, 70, 40, kMax + 1, 10}, kTooBig},
        {"a total short of the header", {kEndian, 1, 7, 0, 39, 40, 0, 0}, kPast},
        {"a payload inside the header", {kEndian, 1, 7, 0, 50, 39, 0, 10}, kPast},
        {"a payload past the total", {kEndian, 1, 7, 0, 50, 40, 0, 11}, kPast},
        {"a compressed payload past the total", {kEndian, 1, 7, 0, 70, 40, 31, 10}, kPast},
        {"an offset that wraps", {kEndian, 1, 7, 0, kMax, 0xFFFFFFF0u, 0, 0x20}, kPast},
    };
    /* clang-format on */
    for (const Case &c : cases)
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? ", byte-swapped" : ""));
            Header h;
            EXPECT_EQ(decode(raw(c.f, swapped).data(), kMax, &h), c.want);
            // Without a known endian mark the byte order is undetermined, so there are no field
            // values to compare. For kTooBig and kPast the checks below still run: decode() has to
            // fill the header in host order even when it refuses the sizes.
            if (c.want == kGarbage)
                continue;
            EXPECT_EQ(h.version, c.f.version);
            EXPECT_EQ(h.id, c.f.id);
            EXPECT_EQ(h.flags, c.f.flags);
            EXPECT_EQ(h.total, c.f.total);
            EXPECT_EQ(h.offset, c.f.offset);
            EXPECT_EQ(h.compressed, c.f.compressed);
            EXPECT_EQ(h.plain, c.f.plain);
        }
}

TEST(CibFrame, WhatIsEncodedDecodesToItsPayload)
{
    const std::string xml = "<cib_command cib_op=\"noop\"/>";
    unsigned char head[kHeaderSize];
    // The length given to encode() counts the terminating NUL, which travels as part of the
    // payload. text() must then drop it again, so the result equals xml without the extra byte.
    encode(42, static_cast<uint32_t>(xml.size() + 1), head);
    Header h;
    ASSERT_EQ(decode(head, kMax, &h), kOk);
    EXPECT_EQ(h.id, 42u);
    EXPECT_EQ(h.version, kVersion);
    EXPECT_EQ(h.total, kHeaderSize + xml.size() + 1);
    std::string rest = xml + '\0', out;
    ASSERT_EQ(
        text(h, reinterpret_cast<const unsigned char *>(rest.data()), rest.size(), kMax, &out),
        kOk);
    EXPECT_EQ(out, xml);
}

std::string zip(const std::string &plain)
{
    // bzip2 asks for an output buffer 1% larger than the input plus 600 bytes; twice the size plus
    // 600 covers that for any input. n goes in as the capacity and comes back as the compressed
    // length.
    std::vector<char> out(plain.size() * 2 + 600);
    unsigned int n = static_cast<unsigned int>(out.size());
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function returning a string.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(plain.data()),
                                       static_cast<unsigned int>(plain.size()), 9, 0, 0),
              BZ_OK);
    return std::string(out.data(), n);
}

TEST(CibFrame, PayloadsPlainPaddedOrCompressed)
{
    const std::string xml = "<cib epoch=\"3\">" + std::string(2000, ' ') + "</cib>";
    // Both sizes include the NUL: n is the plain length with it, z the length of its bz2 form. The
    // 2000 spaces make z far smaller than n, so mixing up the two sizes shows.
    const std::string plain = xml + '\0', zipped = zip(plain);
    const uint32_t n = static_cast<uint32_t>(plain.size()),
                   z = static_cast<uint32_t>(zipped.size());
    /* clang-format off */
    struct Case {
        const char *name;
        // For compressed payloads the announced plain size has to match exactly: n - 1 and n + 1
        // are both kZipSize. One above the cap is refused as kTooBig.
        uint32_t offset, compressed, plain;
        // Begins at message byte 40, so an offset of 44 means the payload starts at rest[4], after
        // "PAD!". The case with an embedded NUL passes its length, 6, since building the string
        // from the bare literal would stop at that NUL.
        std::string rest; /* the message after its header */
        Check want;
        std::string text;
    } cases[] = {
        {"plain", 40, 0, n, plain, kOk, xml},
        {"plain after padding", 44, 0, n, "PAD!" + plain, kOk, xml},
        {"plain, cut at its first NUL", 40, 0, 6, std::string("<a/>\0x", 6), kOk, "<a/>"},
        {"plain without a NUL", 40, 0, 4, "<a/>", kOk, "<a/>"},
        {"compressed", 40, z, n, zipped, kOk, xml},
        {"compressed, announcing less", 40, z, n - 1, zipped, kZipSize, ""},
        {"compressed, announcing more", 40, z, n + 1, zipped, kZipSize, ""},
        {"compressed, announcing more than the cap", 40, z, kMax + 1, zipped, kTooBig, ""},
        {"compressed garbage", 40, 64, n, std::string(64, 'B'), kBadZip, ""},
        {"compressed, cut short", 40, z / 2, n, zipped.substr(0, z / 2), kBadZip, ""},
        {"a payload past what came", 40, 0, n + 1, plain, kPast, ""},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by hand instead of through decode(), so text() is tested on sizes nothing has
        // checked before. In the last case it must itself notice that n + 1 bytes are announced
        // but only n came.
        Header h;
        h.total = static_cast<uint32_t>(kHeaderSize + c.rest.size());
        h.offset = c.offset;
        h.compressed = c.compressed;
        h.plain = c.plain;
        // Starts non-empty so that the refused cases, which expect an empty text, prove that
        // text() clears its output on failure.
        std::string out = "left over";
        EXPECT_EQ(text(h, reinterpret_cast<const unsigned char *>(c.rest.data()), c.rest.size(),
                       kMax, &out),
                  c.want);
        EXPECT_EQ(out, c.text);
    }
}

} /* namespace */
