/* The tool's encoder against the agent's own decoder, and the tool's check against the same. */
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>

#include "cluster/cluster.h"
#include "tools/common/password_codec.h"

using namespace tools::password;

namespace {

// The 95 characters from blank (32) to tilde (126), the range the encoding accepts.
std::string all_printable()
{
    std::string s;
    for (int c = 32; c <= 126; ++c)
        s += static_cast<char>(c);
    return s;
}

/* What the agent makes of an attribute value: the record's field holds at most 1023. */
bool agent_decodes(const std::string &encoded, std::string *clear)
{
    char field[YNA_NAME_SIZE] = {};
    copy_bounded(field, encoded.c_str(), sizeof field);
    // Decoding works in place: after a zero return, field holds the clear text instead of the
    // encoded one.
    if (decode_password(field, nullptr, 0) != 0)
        return false;
    *clear = field;
    return true;
}

// Letters are tested by explicit ASCII ranges, so the locale has no say. An empty text passes; the
// callers check the length or the decoding as well.
bool all_letters(const std::string &s)
{
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// The name is used for SCOPED_TRACE, so a failure tells which password was at work without
// printing 511 characters.
struct PasswordCase {
    const char *name;
    std::string password;
};

/* clang-format off */
const PasswordCase kPasswords[] = {
    {"one character", "x"},
    {"one blank", " "},
    {"every printable character", all_printable()},
    {"longest the agent decodes", std::string(kMaxPassword, '~')},
    {"longest, mixed", [] {
         // Whole runs of 95 characters are appended until the limit is reached or passed, then the
         // surplus is cut: six runs make 570, of which 511 remain.
         std::string s;
         while (s.size() < kMaxPassword)
             s += all_printable();
         return s.substr(0, kMaxPassword);
     }()},
};
/* clang-format on */

} /* namespace */

TEST(PasswordEncode, EveryLetterBaseDecodesBackThroughTheAgent)
{
    // Goes through each password with each base letter offered for it, so a base that breaks only
    // for some characters is found here and not by a chance draw.
    for (const PasswordCase &c : kPasswords) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(refusal(c.password), "");
        std::vector<char> bases = letter_bases(c.password);
        ASSERT_GE(bases.size(), 2u) << "a single base would make the output predictable";
        for (char base : bases) {
            SCOPED_TRACE(std::string("base ") + base);
            std::string encoded = encode(c.password, base);
            // One base letter and two letters per character: "x" gives 3 letters, 511 characters
            // give 1023, which just fits the agent's field.
            EXPECT_EQ(encoded.size(), 2 * c.password.size() + 1);
            EXPECT_TRUE(all_letters(encoded)) << encoded;
            std::string clear;
            ASSERT_TRUE(agent_decodes(encoded, &clear)) << encoded;
            EXPECT_EQ(clear, c.password);
            // The tool's own check has to agree with the agent's decoder and report the length of
            // the clear text, not of the encoded one.
            Check check = check_encoded(encoded);
            EXPECT_TRUE(check.decodes) << check.problem;
            EXPECT_EQ(check.length, c.password.size());
        }
    }
}

TEST(PasswordEncode, RandomBaseVariesAndStaysDecodable)
{
    std::set<std::string> seen;
    // The base is drawn anew on each call. Each result must decode to the same password, and the
    // set must end with more than one spelling, so 64 equal draws fail the test.
    for (int i = 0; i < 64; ++i) {
        std::string encoded = encode_random("s3cret!");
        std::string clear;
        ASSERT_TRUE(agent_decodes(encoded, &clear));
        EXPECT_EQ(clear, "s3cret!");
        EXPECT_TRUE(all_letters(encoded)) << encoded;
        seen.insert(encoded);
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(PasswordEncode, RefusesWhatTheEncodingCannotCarry)
{
    // Pairs of neighbours mark the limits: 511 and 512 characters, 31 against the blank (32), and
    // the tilde (126) against 127. refusal() answers with an empty text when the password is
    // acceptable.
    struct {
        const char *name;
        std::string password;
        bool refused;
    } cases[] = {
        {"empty", "", true},
        {"one too long", std::string(kMaxPassword + 1, 'a'), true},
        {"longest", std::string(kMaxPassword, 'a'), false},
        {"tab", "a\tb", true},
        {"unit separator (31)", std::string("a\x1f"), true},
        {"delete (127)", std::string("a\x7f"), true},
        {"byte above 127", std::string("caf\xc3\xa9"), true},
        {"line break", "a\nb", true},
        {"blank and tilde", " ~", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!refusal(c.password).empty(), c.refused) << refusal(c.password);
    }
    // The position in the message counts from 1: the bad byte has index 2 and is reported as
    // character 3.
    EXPECT_NE(refusal("ab\x01").find("character 3"), std::string::npos) << refusal("ab\x01");
}

/* The tool's verdict must be the agent's on every text the agent keeps whole. */
TEST(PasswordCheck, AgreesWithTheAgentsDecoder)
{
    /* clang-format off */
    std::vector<std::string> texts = {
        "", "a", "ab", "abc", "abcd", "ESHkHQhSGqJSiIF",
        "aaa",     /* base A, stored pair "aa" is (A, A): character 0 */
        "aea",     /* (E, A): 32, the lowest printable */
        "apg",     /* (P, G): 126, the highest */
        "aph",     /* (P, H): 127, one above */
        "aAPH",    /* even length */
        "aAAAAAA", /* position 3 keeps its case, 4 and 5 do not */
        "a!!", "1!!",
        std::string(1023, 'a'),
    };
    /* clang-format on */
    std::mt19937 rng(20240611);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!~ ";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<std::size_t> length(0, 16);
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        for (std::size_t n = length(rng); n > 0; --n)
            t += alphabet[pick(rng)];
        texts.push_back(t);
    }
    for (const std::string &t : texts) {
        SCOPED_TRACE("\"" + t.substr(0, 40) + "\"");
        std::string clear;
        bool agent = agent_decodes(t, &clear);
        Check check = check_encoded(t);
        ASSERT_EQ(check.decodes, agent) << check.problem;
        if (agent)
            EXPECT_EQ(check.length, clear.size());
        else
            EXPECT_FALSE(check.problem.empty());
    }
}

TEST(PasswordCheck, RefusesWhatTheAgentRefuses)
{
    /* 1025 characters would decode, but the agent refuses a value longer than 1023. */
    std::string longer = encode(std::string(kMaxPassword + 1, 'a'), 'A');
    ASSERT_EQ(longer.size(), kMaxEncoded + 2);
    Check check = check_encoded(longer);
    EXPECT_FALSE(check.decodes);
    EXPECT_NE(check.problem.find("1023"), std::string::npos) << check.problem;
}
