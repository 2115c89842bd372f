/*
 * Tests the text helpers and the life of a cluster_context: bounded copying, case toggling,
 * password decoding, and filling and wiping the context. An encoder written here builds both valid
 * and deliberately broken passwords, so the decoder is not checked against its own arithmetic
 * alone. The decoder tests fix which inputs are accepted, what is left in the input buffer and
 * what reaches a separate output buffer. The context tests then rely on those outcomes to state
 * what the password field holds after success, failure and release.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "testkit.h"

namespace {

using testkit::log_dump;
using testkit::log_lines;

// Kept apart from toggle_case so that the code under test does not supply its own expected values.
// The two cases of an ASCII letter lie 32 apart, as 'a' is 97 and 'A' is 65.
char flip(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + 32);
    return c;
}

/* The storage form: base character and pair characters off every third position have their
 * case inverted. */
std::string stored(std::string plain)
{
    // For "I" with base 'A' the plain form is "AJB"; positions 1 and 2 are inverted here and
    // position 0 just below, giving "ajb". Positions 3, 6, 9 and so on stay as they are. The text
    // needs at least its base character.
    for (size_t i = 0; i < plain.size(); ++i)
        if (i % 3 != 0)
            plain[i] = flip(plain[i]);
    plain[0] = flip(plain[0]);
    return plain;
}

/* The test's own encoder. shift moves the high part by +-32 steps, which wrap away in the low
 * eight bits of the product: the decoder must take only those. Any byte value may be encoded,
 * so malformed pairs can be built the same way. */
std::string encode_bytes(const std::vector<unsigned char> &bytes, unsigned char base, int shift = 0)
{
    std::string plain(1, static_cast<char>(base));
    for (unsigned char c : bytes) {
        // Splits the byte into its upper five and lower three bits, each added to the base. 'I' is
        // 73, so 73 >> 3 is 9 and 73 & 7 is 1, and with base 'A' the pair is 'J' and 'B'. The
        // decoder gets back 9 * 8 + 1 = 73.
        plain.push_back(static_cast<char>(base + (c >> 3) + shift));
        plain.push_back(static_cast<char>(base + (c & 7)));
    }
    return stored(plain);
}

std::string encode(const std::string &clear, unsigned char base = 'A', int shift = 0)
{
    return encode_bytes(std::vector<unsigned char>(clear.begin(), clear.end()), base, shift);
}

/* What the decoder leaves behind when it gives up after the case inversion. */
std::string inverted(std::string t)
{
    // Unlike stored(), this leaves position 0 alone, because the decoder does not change the base
    // character in the buffer. "ajbJ" becomes "aJBJ".
    for (size_t i = 0; i < t.size(); ++i)
        if (i % 3 != 0)
            t[i] = flip(t[i]);
    return t;
}

// The 95 characters from space to tilde, which are the values a decoded password may contain.
std::string all_printable()
{
    std::string s;
    for (int c = 32; c <= 126; ++c)
        s.push_back(static_cast<char>(c));
    return s;
}

/* Decodes a copy in place; returns the result and leaves the text in *text. */
int32_t decode_in_place(std::string *text)
{
    // The decoder writes into its input, so it gets a terminated copy. A null output with size 0
    // selects decoding in place.
    std::vector<char> buf(text->begin(), text->end());
    buf.push_back('\0');
    int32_t rc = decode_password(buf.data(), nullptr, 0);
    *text = buf.data();
    return rc;
}

// The result is the length of the source whatever the size, so a caller can detect a cut by
// comparing the two. Size 5 stores "abcd" and a terminator and still returns 5.
TEST(CopyBounded, SizesAroundTheSourceLength)
{
    /* clang-format off */
    struct Case {
        const char *name;
        size_t size;
        const char *expected; /* null: nothing written */
    } cases[] = {
        {"size 0", 0, nullptr}, {"size 1", 1, ""},    {"one over", 5, "abcd"},
        {"exact", 6, "abcde"},  {"fit", 9, "abcde"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        // The filler makes a write past the given size visible. With size 0 even the terminator
        // must be missing.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(copy_bounded(buf, "abcde", c.size), 5u);
        if (c.expected == nullptr) {
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#'));
            continue;
        }
        EXPECT_STREQ(buf, c.expected);
        for (size_t i = c.size; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << "written at " << i;
    }
}

TEST(ToggleCase, OnlyAsciiLettersChange)
{
    // Covers all byte values, so the neighbours of the letter ranges and the bytes from 128 up are
    // shown to come back unchanged.
    for (int v = 0; v < 256; ++v) {
        char c = static_cast<char>(v);
        char expected = c;
        if (v >= 'a' && v <= 'z')
            expected = static_cast<char>(v - 'a' + 'A');
        else if (v >= 'A' && v <= 'Z')
            expected = static_cast<char>(v - 'A' + 'a');
        EXPECT_EQ(toggle_case(c), expected) << "byte " << v;
    }
}

// Fixed texts that do not depend on the encoder above, so an error shared by encoder and decoder
// would still show. For "040" the base is '0', and the pair gives 4 * 8 + 0 = 32, a space.
TEST(DecodePassword, WorkedExamples)
{
    struct Case {
        const char *encoded;
        const char *clear;
    } cases[] = {
        {"ajb", "I"},       /* three characters, one password character */
        {"040", " "},       /* a base that is no letter */
        {"ajbJbjB", "III"}, /* 'J' at 3 and 'B' at 6 are taken as stored */
        {"ANBnBNb", "iii"}, /* base 'a': inverting 'b' at 6 would give 'A' */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        std::string t = c.encoded;
        EXPECT_EQ(decode_in_place(&t), 0);
        EXPECT_EQ(t, c.clear);
    }
}

TEST(DecodePassword, RoundTripOfEveryPrintableCharacter)
{
    /* The test's encoder and the shared one must agree where both apply. */
    ASSERT_EQ(encode(all_printable()), testkit::encode_password(all_printable()));

    struct Base {
        unsigned char base;
        // A shift of 32 adds 32 * 8 = 256 to the product and 64 adds 512; neither changes the low
        // eight bits.
        int shift;
    } bases[] = {{'A', 0}, {'z', 0}, {'0', 0}, {'~', 0}, {'A', 32}, {'z', -32}, {'#', 64}};
    // Reversing puts most characters at other positions, so they meet a different pattern of
    // inverted and untouched letters.
    std::string reversed = all_printable();
    std::reverse(reversed.begin(), reversed.end());
    for (const auto &b : bases) {
        SCOPED_TRACE(std::string("base ") + static_cast<char>(b.base) + " shift " +
                     std::to_string(b.shift));
        std::vector<std::string> passwords = {all_printable(), reversed};
        for (int c = 32; c <= 126; ++c)
            passwords.push_back(std::string(1, static_cast<char>(c)));
        for (const auto &p : passwords) {
            std::string t = encode(p, b.base, b.shift);
            std::string in_place = t;
            ASSERT_EQ(decode_in_place(&in_place), 0) << p;
            EXPECT_EQ(in_place, p);

            // Repeats the decoding with a separate output buffer; 128 bytes are enough for the
            // longest password of 95 characters and its terminator.
            std::vector<char> enc(t.begin(), t.end());
            enc.push_back('\0');
            char out[128];
            ASSERT_EQ(decode_password(enc.data(), out, sizeof out), 0) << p;
            EXPECT_EQ(std::string(out), p);
        }
    }
}

// A valid text has an odd length of at least 3 and decodes only to values from 32 to 126. Texts
// shorter than 3 are refused before anything is changed, while the other rows fail after the case
// inversion and leave the inverted text. 127 is the first value too high: its pair holds 15 and 7,
// and 15 * 8 + 7 = 127.
TEST(DecodePassword, MalformedTexts)
{
    const std::string valid = encode("II");
    struct Case {
        const char *name;
        std::string encoded;
        std::string left; /* the text after the attempt */
    } cases[] = {
        {"empty", "", ""},
        {"one", "a", "a"},
        {"two", "aB", "aB"},
        {"even", "ajbJ", "aJBJ"},
        {"even after pairs", valid + "x", inverted(valid + "x")},
        {"31", encode_bytes({'I', 31}, 'A'), inverted(encode_bytes({'I', 31}, 'A'))},
        {"0", encode_bytes({'I', 'I', 0}, 'A'), inverted(encode_bytes({'I', 'I', 0}, 'A'))},
        {"127", encode_bytes({'I', 127}, 'A'), inverted(encode_bytes({'I', 127}, 'A'))},
        {"128", encode_bytes({'I', 128}, 'A'), inverted(encode_bytes({'I', 128}, 'A'))},
        {"255 first", encode_bytes({255, 'I'}, 'a'), inverted(encode_bytes({255, 'I'}, 'a'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string t = c.encoded;
        EXPECT_EQ(decode_in_place(&t), -2);
        EXPECT_EQ(t, c.left);

        std::vector<char> enc(c.encoded.begin(), c.encoded.end());
        enc.push_back('\0');
        char out[32];
        memset(out, '#', sizeof out);
        EXPECT_EQ(decode_password(enc.data(), out, sizeof out), -2);
        // With a separate output buffer a failure writes nothing to it, not even the characters
        // decoded before the bad pair.
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
    }
}

TEST(DecodePassword, OutputBufferSizes)
{
    const std::string clear = testkit::Model::kPassword;
    // A size of 0 or less means decoding in place even though an output buffer is passed. A
    // positive size counts the terminator, so 1 gives an empty text and 3 gives two characters,
    // and the call still returns 0 when the text is cut.
    for (int32_t size : {-1, 0, 1, 3, 7, 8, 64}) {
        SCOPED_TRACE(size);
        std::string t = encode(clear, 'q');
        std::vector<char> enc(t.begin(), t.end());
        enc.push_back('\0');
        char out[80];
        memset(out, '#', sizeof out);
        ASSERT_EQ(decode_password(enc.data(), out, size), 0);
        if (size <= 0) {
            EXPECT_EQ(std::string(enc.data()), clear);
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
            continue;
        }
        EXPECT_EQ(std::string(out), clear.substr(0, static_cast<size_t>(size - 1)));
        for (size_t i = static_cast<size_t>(size); i < sizeof out; ++i)
            ASSERT_EQ(out[i], '#') << "written at " << i;
        // When the result goes to the output buffer, the input keeps the inverted encoded text and
        // not the clear password.
        EXPECT_EQ(std::string(enc.data()), inverted(t));
    }
}

// 2047 characters take 1 + 2 * 2047 = 4095 bytes, which is accepted. One more gives 4097, the next
// odd length, and is refused before the inversion, so the text is returned unchanged.
TEST(DecodePassword, LongestAcceptedInput)
{
    std::string clear;
    for (int i = 0; i < 2047; ++i)
        clear.push_back(static_cast<char>(32 + i % 95));
    std::string t = encode(clear, 'K');
    ASSERT_EQ(t.size(), 4095u);
    EXPECT_EQ(decode_in_place(&t), 0);
    EXPECT_EQ(t, clear);

    std::string longer = encode(clear + "x", 'K');
    ASSERT_EQ(longer.size(), 4097u);
    std::string left = longer;
    EXPECT_EQ(decode_in_place(&left), -2);
    EXPECT_EQ(left, longer);
}

// Works on the context without opening any connection, so it resets only the simulated framework
// and its log.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        // Fills the context with a pattern that is neither zero nor text, so a field that
        // init_context forgets to set fails the checks.
        memset(&ctx_, 0xab, sizeof ctx_);
    }

    /* Fails when a log line holds the clear text. */
    void expect_not_logged(const std::string &secret)
    {
        for (const auto &l : log_lines())
            EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    }

    cluster_context ctx_;
};

// Null texts are accepted and give empty fields. Both handles must be set to null, since the
// pattern from SetUp would otherwise look like open connections.
TEST_F(ContextTest, AbsentTextsGiveEmptyFields)
{
    EXPECT_EQ(init_context(&ctx_, nullptr, nullptr, 14141, nullptr, nullptr, nullptr, nullptr),
              &ctx_);
    for (const char *field : {ctx_.resource_name, ctx_.remote_address, ctx_.user_name,
                              ctx_.password, ctx_.domain_type, ctx_.broker_address})
        EXPECT_STREQ(field, "");
    EXPECT_EQ(ctx_.port, 14141);
    EXPECT_EQ(ctx_.local, nullptr);
    EXPECT_EQ(ctx_.remote, nullptr);
}

// 1023 characters and the terminator are kept. A longer text is cut without an error, and the
// texts that fit are not affected by cut neighbours.
TEST_F(ContextTest, TextsAreCopiedAndCutTo1023)
{
    const std::string long_text(2000, 'x');
    const std::string pw = encode(testkit::Model::kPassword);
    init_context(&ctx_, long_text.c_str(), "192.0.2.10", 7, long_text.c_str(), pw.c_str(),
                 long_text.c_str(), "broker");
    EXPECT_EQ(std::string(ctx_.resource_name), long_text.substr(0, 1023));
    EXPECT_EQ(std::string(ctx_.user_name), long_text.substr(0, 1023));
    EXPECT_EQ(std::string(ctx_.domain_type), long_text.substr(0, 1023));
    EXPECT_STREQ(ctx_.remote_address, "192.0.2.10");
    EXPECT_STREQ(ctx_.broker_address, "broker");
    EXPECT_STREQ(ctx_.password, testkit::Model::kPassword);
    EXPECT_EQ(ctx_.port, 7);

    /* Nothing of the encoded form is left behind the clear password. */
    const size_t clear_len = strlen(testkit::Model::kPassword);
    // A password of n characters takes 2n + 1 bytes when encoded, so decoding in the field would
    // leave a tail behind the clear text if it were not zeroed.
    for (size_t i = clear_len; i < pw.size(); ++i)
        EXPECT_EQ(ctx_.password[i], '\0') << "byte " << i;
}

TEST_F(ContextTest, PasswordDecodingOutcomes)
{
    const std::string clear = testkit::Model::kPassword;
    /* A valid prefix followed by one bad pair: the prefix must not appear anywhere. */
    std::vector<unsigned char> bad(clear.begin(), clear.end());
    // The value 127 is the first one refused, so every pair before it is good and only the last
    // one fails.
    bad.push_back(127);
    const std::string bad_pair = encode_bytes(bad, 'A');
    // Cutting leaves 1023 characters, an odd length that passes the length check. The first pair
    // then equals the base and decodes to 0, which is refused.
    const std::string cut(1500, 'p');
    struct Case {
        const char *name;
        const char *password;
        std::string field;
        bool fails;
    } cases[] = {
        {"valid", nullptr, clear, false},
        {"absent", nullptr, "", true},
        {"empty", "", "", true},
        {"one", "x", "x", true},
        {"two", "aB", "aB", true},
        {"even", "ajbJ", "aJBJ", true},
        {"bad pair", bad_pair.c_str(), inverted(bad_pair), true},
        {"cut to 1023", cut.c_str(), inverted(cut.substr(0, 1023)), true},
    };
    const std::string valid = encode(clear, 'M');
    // Filled in here because the encoded text is declared after the table; the strings behind
    // these pointers must live until the loop ends.
    cases[0].password = valid.c_str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HRXSiFwLogClear();
        init_context(&ctx_, "res1", "192.0.2.10", 14141, "admin", c.password, "", "");
        // In the bad pair row the field equals the whole inverted text, so no clear character was
        // written before the fault was found.
        EXPECT_EQ(std::string(ctx_.password), c.field);
        auto lines = log_lines();
        if (c.fails) {
            // A failed decoding does not stop init_context; the single debug line is its only
            // report, so callers cannot tell from the return value.
            ASSERT_EQ(lines.size(), 1u) << log_dump();
            EXPECT_EQ(lines[0].form, HRXSI_LOG_DEBUG);
            EXPECT_EQ(lines[0].function, "Hrx_api");
            EXPECT_EQ(lines[0].text, "Error in decrypting the password.");
        } else {
            EXPECT_TRUE(lines.empty()) << log_dump();
        }
        expect_not_logged(clear);
    }
}

TEST_F(ContextTest, ReleaseLeavesNoTraceOfThePassword)
{
    const std::string clear = testkit::Model::kPassword;
    const std::string pw = encode(clear, 'A');
    init_context(&ctx_, "res1", "192.0.2.10", 14141, "admin", pw.c_str(), "dom", "broker");
    ASSERT_STREQ(ctx_.password, clear.c_str());
    release_context(&ctx_);

    // Searches the raw bytes of the whole context, padding included, for both the clear and the
    // encoded password. std::search returns the end when there is no match.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&ctx_);
    const unsigned char *end = bytes + sizeof ctx_;
    EXPECT_EQ(std::search(bytes, end, clear.begin(), clear.end()), end);
    EXPECT_EQ(std::search(bytes, end, pw.begin(), pw.end()), end);
    const char *field = ctx_.password;
    // The entire field must be zero, not only its first byte, which would be enough to make it
    // look empty as a string.
    EXPECT_EQ(std::count(field, field + sizeof ctx_.password, 0),
              static_cast<std::ptrdiff_t>(sizeof ctx_.password));
    EXPECT_EQ(ctx_.local, nullptr);
    EXPECT_EQ(ctx_.remote, nullptr);
}

} /* namespace */
