/* The stand-in framework is what every agent test reads its evidence from, so its records,
 * bounded string helpers and cookie store must be exact. */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hrx_standin.h"
#include "testkit.h"

namespace {

// Framework state outlives a single test, so the fixture clears it before and after each one.
// HRXSiFwReset leaves the log file, the output level and the record limit as they are, which is
// why those are put back by separate calls.
class FwTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiFwReset();
        HRXSiFwSetLogFile(nullptr);
        HRXSiFwSetLogOutput(0);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test body early, before its own call that detaches the log
        // file, so the file is detached here too.
        HRXSiFwSetLogFile(nullptr);
        HRXSiFwSetLogOutput(0);
        // The limit survives a reset. Without this call a test that lowered it to 0 would leave
        // later tests with no records; the threaded test alone needs 2400.
        HRXSiFwLogSetLimit(100000);
        HRXSiFwReset();
    }
};

// A failed lookup is reported but does not stop the test: the caller gets the zeroed record, whose
// text is null. Tests that build a std::string from the text therefore assert the record count
// first.
HRXSiLogRecord record_at(int index)
{
    HRXSiLogRecord r{};
    EXPECT_EQ(HRXSiFwLogGet(index, &r), 0) << "index " << index;
    return r;
}

// Binary mode keeps line endings as written, so a stray carriage return would show in a
// comparison. A file that cannot be opened gives an empty list, and a final newline adds no empty
// last line.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

/* ---- bounded copy, append and format ---- */

enum class Op { Copy, Append, Format };

struct BoundedCase {
    const char *name;
    Op op;
    const char *initial; /* destination before the call */
    size_t size;
    size_t result;
    const char *after; /* destination after the call */
};

TEST_F(FwTest, BoundedOperationsStayWithinSizeAndTerminate)
{
    /* Copy and append of "abcd", format of "%s%d" with "ab", 12: all want 4 characters. */
    static const BoundedCase kCases[] = {
        {"copy size 0", Op::Copy, "zz", 0, 4, "zz"},
        {"copy fits", Op::Copy, "zz", 8, 4, "abcd"},
        {"copy exact fill", Op::Copy, "zz", 5, 4, "abcd"},
        {"copy one over", Op::Copy, "zz", 4, 4, "abc"},
        {"append size 0", Op::Append, "ab", 0, 2, "ab"},
        {"append fits", Op::Append, "ab", 8, 4, "abcd"},
        {"append exact fill", Op::Append, "ab", 5, 4, "abcd"},
        {"append one over", Op::Append, "ab", 4, 4, "abc"},
        {"append to full destination", Op::Append, "ab", 3, 4, "ab"},
        {"append to unterminated destination", Op::Append, "abcdef", 3, 5, "abcdef"},
        {"format size 0", Op::Format, "zz", 0, 4, "zz"},
        {"format fits", Op::Format, "zz", 8, 4, "ab12"},
        {"format exact fill", Op::Format, "zz", 5, 4, "ab12"},
        {"format one over", Op::Format, "zz", 4, 4, "ab1"},
    };
    // Larger than every size and text in the table (at most 8 bytes), so a write past size lands
    // in the filler and is seen, not outside the array.
    constexpr size_t kBuf = 16;
    for (const BoundedCase &c : kCases) {
        SCOPED_TRACE(c.name);
        char buf[kBuf];
        char expected[kBuf];
        std::memset(buf, '#', kBuf);
        std::memcpy(buf, c.initial, std::strlen(c.initial) + 1);
        // Starting from a copy of the filled buffer means every byte after the expected terminator
        // must be unchanged. For "copy one over" the expected bytes are "abc", a terminator, then
        // the '#' filler from index 4 on.
        std::memcpy(expected, buf, kBuf);
        std::memcpy(expected, c.after, std::strlen(c.after) + 1);

        size_t result = 0;
        switch (c.op) {
        case Op::Copy: result = HRXAgStrlcpy(buf, "abcd", c.size); break;
        // Append returns the smaller of size and the destination length, plus the 2 characters of
        // "cd". Size 0 gives 0 + 2 = 2, a full "ab" with size 3 gives 2 + 2 = 4, and "abcdef" with
        // size 3 has no terminator in range, so 3 + 2 = 5.
        case Op::Append: result = HRXAgStrlcat(buf, "cd", c.size); break;
        case Op::Format:
            result = static_cast<size_t>(HRXAgSnprintf(buf, c.size, "%s%d", "ab", 12));
            break;
        }
        // A caller detects a cut text by result >= size: 4 with size 5 fitted, 4 with size 4 lost
        // a character.
        EXPECT_EQ(result, c.result);
        /* The whole buffer, so that a write past size shows. */
        EXPECT_EQ(std::string(buf, kBuf), std::string(expected, kBuf));
    }
}

TEST_F(FwTest, NullArgumentsAreHarmless)
{
    char buf[8] = "xyz";
    EXPECT_EQ(HRXAgStrlcpy(buf, nullptr, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "ab");
    EXPECT_EQ(HRXAgStrlcat(buf, nullptr, sizeof buf), 2u);
    EXPECT_STREQ(buf, "ab");
    // With size 0 nothing is written, so a null destination is allowed and the call only measures:
    // 3 for "abc" and, below, 5 for "12345".
    EXPECT_EQ(HRXAgStrlcpy(nullptr, "abc", 0), 3u);
    EXPECT_EQ(HRXAgStrlcat(nullptr, "abc", 0), 3u);
    EXPECT_EQ(HRXAgSnprintf(nullptr, 0, "%d", 12345), 5);

    const char *no_text = nullptr;
    // Null function, source and format must each be recorded as an empty string, so that readers
    // of a record need no null checks. The last argument, 1, has no format to consume it.
    HRXAgLogDbgMsg1(0, no_text, no_text, 3, 0, no_text, 1);
    HRXAgLogMsg1(1, no_text, no_text, 4, 9, 0, no_text, 1);
    ASSERT_EQ(HRXSiFwLogCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        HRXSiLogRecord r = record_at(i);
        ASSERT_NE(r.function, nullptr);
        ASSERT_NE(r.source, nullptr);
        ASSERT_NE(r.text, nullptr);
        EXPECT_STREQ(r.function, "");
        EXPECT_STREQ(r.source, "");
        EXPECT_STREQ(r.text, "");
    }
    HRXSiLogRecord out{};
    // Two records exist, so only indexes 0 and 1 are valid; one past the end, a negative index and
    // a null output pointer all give -1.
    EXPECT_EQ(HRXSiFwLogGet(2, &out), -1);
    EXPECT_EQ(HRXSiFwLogGet(-1, &out), -1);
    EXPECT_EQ(HRXSiFwLogGet(0, nullptr), -1);

    // A null name stores nothing, which the count of 0 confirms, and reading it gives the same 0
    // as a name that was never set.
    HRXAgSetCookie(nullptr, 7);
    EXPECT_EQ(HRXAgGetCookie(nullptr), 0u);
    EXPECT_EQ(HRXSiFwCookieCount(), 0);
}

/* ---- log records ---- */

TEST_F(FwTest, RecordsHoldExactFieldsAndFormattedText)
{
    HRXAgLogMsg1(2, "yondra_monitor", ".\\Yondra", 412, 358, 0, "value %s of %s at %d%%", "50%d",
                 "Port", 7);
    HRXAgLogDbgMsg1(0, "hrxag_print_error", "HRXAgHelper", 88, 0, "count %u", 3u);
    const std::string long_text(5000, 'x');
    HRXAgLogDbgMsg1(0, "f", "s", 1, 0, "<%s>", long_text.c_str());

    ASSERT_EQ(HRXSiFwLogCount(), 3);
    HRXSiLogRecord n = record_at(0);
    EXPECT_EQ(n.form, HRXSI_LOG_NUMBERED);
    EXPECT_EQ(n.level, 2);
    EXPECT_STREQ(n.function, "yondra_monitor");
    EXPECT_STREQ(n.source, ".\\Yondra");
    EXPECT_EQ(n.line, 412);
    EXPECT_EQ(n.msgnum, 358);
    EXPECT_STREQ(n.text, "value 50%d of Port at 7%");

    HRXSiLogRecord d = record_at(1);
    EXPECT_EQ(d.form, HRXSI_LOG_DEBUG);
    EXPECT_EQ(d.level, 0);
    EXPECT_STREQ(d.function, "hrxag_print_error");
    EXPECT_STREQ(d.source, "HRXAgHelper");
    EXPECT_EQ(d.line, 88);
    EXPECT_EQ(d.msgnum, 0);
    EXPECT_STREQ(d.text, "count 3");

    EXPECT_EQ(std::string(record_at(2).text), "<" + long_text + ">");

    /* Texts handed out earlier survive many later messages. */
    const char *first_text = n.text;
    const char *first_function = n.function;
    for (int i = 0; i < 2000; ++i)
        HRXAgLogDbgMsg1(0, "filler", "s", i, 0, "filler %d", i);
    EXPECT_STREQ(first_text, "value 50%d of Port at 7%");
    EXPECT_STREQ(first_function, "yondra_monitor");
    EXPECT_STREQ(record_at(1001).text, "filler 998");

    HRXSiFwLogClear();
    EXPECT_EQ(HRXSiFwLogCount(), 0);
}

/* ---- written log lines ---- */

TEST_F(FwTest, OutputLevelSelectsWhatIsWrittenToTheFile)
{
    struct Case {
        int32_t output;
        bool numbered;
        bool debug;
    };
    // Level 0 writes nothing, 1 writes numbered messages only, and 2 adds debug messages.
    static const Case kCases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z )");
    for (const Case &c : kCases) {
        SCOPED_TRACE("output " + std::to_string(c.output));
        // Drops the previous round's records so that the count below is 2 in every round. The
        // output level is not reset, so each round sets it again.
        HRXSiFwReset();
        testkit::TempDir dir;
        const std::string path = (dir.path() / "fw.log").string();
        {
            // The line already in the file shows that the framework appends and does not truncate.
            // The temporary stream closes at the end of this statement, before the framework is
            // given the path.
            std::ofstream(path, std::ios::binary) << "earlier line\n";
        }
        HRXSiFwSetLogFile(path.c_str());
        HRXSiFwSetLogOutput(c.output);
        HRXAgSetLogCategory(10051);
        // The line break inside the message must reach the file as a space, so that one message
        // stays one line: "first part", break, "second" becomes "first part second".
        HRXAgLogMsg1(1, "yondra_online", ".\\Yondra", 12, 351, 0, "first %s\nsecond", "part");
        HRXAgLogDbgMsg1(0, "yondra_open", ".\\Yondra", 34, 0, "debug %d", 5);
        HRXSiFwSetLogFile(nullptr);
        EXPECT_EQ(HRXSiFwLogCount(), 2) << "records are kept whatever is written";

        std::vector<std::string> lines = read_lines(path);
        std::vector<std::string> expected_tails;
        if (c.numbered)
            expected_tails.push_back(
                "ERROR 351 [10051] yondra_online .\\Yondra:12 first part second");
        if (c.debug)
            expected_tails.push_back("DEBUG [10051] yondra_open .\\Yondra:34 debug 5");
        // Stops the test on a wrong count, because the loop below reads lines[i + 1] without
        // checking.
        ASSERT_EQ(lines.size(), 1 + expected_tails.size());
        EXPECT_EQ(lines[0], "earlier line");
        for (size_t i = 0; i < expected_tails.size(); ++i) {
            const std::string &line = lines[i + 1];
            EXPECT_TRUE(std::regex_search(line, stamp)) << line;
            // The time stamp contains no space, so cutting after the first space leaves exactly
            // the part that does not change from run to run.
            EXPECT_EQ(line.substr(line.find(' ') + 1), expected_tails[i]);
        }
    }
}

TEST_F(FwTest, RecorderKeepsTheNewestRecordsUpToItsLimit)
{
    // With room for two, the third message pushes out m1 and leaves m2 and m3 at indexes 0 and 1.
    HRXSiFwLogSetLimit(2);
    for (int i = 1; i <= 3; ++i)
        HRXAgLogDbgMsg1(0, "f", "s", i, 0, "m%d", i);
    ASSERT_EQ(HRXSiFwLogCount(), 2);
    EXPECT_STREQ(record_at(0).text, "m2") << "index 0 is the oldest kept";
    // The fourth message drops m2 and moves m3 from index 1 to index 0. The pointer must follow
    // the text and not the index, so it still reads m3 afterwards.
    const char *newest = record_at(1).text;
    HRXAgLogMsg1(1, "f", "s", 4, 7, 0, "m%d", 4);
    EXPECT_STREQ(newest, "m3") << "a kept record's text stays where it was";
    EXPECT_STREQ(record_at(1).text, "m4");
    HRXSiFwReset();
    // Three messages are sent because two would fit either way; only a third can show that the
    // limit of 2 still holds.
    HRXAgLogDbgMsg1(0, "f", "s", 5, 0, "a");
    HRXAgLogDbgMsg1(0, "f", "s", 6, 0, "b");
    HRXAgLogDbgMsg1(0, "f", "s", 7, 0, "c");
    EXPECT_EQ(HRXSiFwLogCount(), 2) << "the limit survives a reset";

    /* Limit 0 keeps nothing; a message that is not written either is not even formatted:
     * the argument below would crash the formatting. */
    HRXSiFwLogSetLimit(0);
    EXPECT_EQ(HRXSiFwLogCount(), 0) << "lowering the limit drops the oldest at once";
    const char *bad = reinterpret_cast<const char *>(0x1);
    HRXAgLogDbgMsg1(0, "f", "s", 8, 0, "%s", bad);
    HRXAgLogMsg1(1, "f", "s", 9, 5, 0, "%s", bad);
    EXPECT_EQ(HRXSiFwLogCount(), 0);

    /* What is written is still written, though none of it is kept. */
    testkit::TempDir dir;
    const std::string path = (dir.path() / "fw.log").string();
    HRXSiFwSetLogFile(path.c_str());
    HRXSiFwSetLogOutput(1);
    HRXAgLogMsg1(1, "f", "s", 10, 5, 0, "written %d", 10);
    // At output level 1 a debug message is neither kept nor written, so the unreadable argument
    // must again stay untouched. The numbered message above is written, and so needs a real
    // argument.
    HRXAgLogDbgMsg1(0, "f", "s", 11, 0, "%s", bad);
    HRXSiFwSetLogFile(nullptr);
    EXPECT_EQ(HRXSiFwLogCount(), 0);
    std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("written 10"), std::string::npos) << lines[0];
}

TEST_F(FwTest, SeverityWordsAndMissingCategory)
{
    // Severities 3 and 0 share the word INFO. The rows are logged in table order, so line i of the
    // file belongs to row i.
    static const struct {
        int32_t severity;
        const char *word;
    } kCases[] = {{1, "ERROR"}, {2, "WARNING"}, {4, "NOTICE"}, {3, "INFO"}, {0, "INFO"}};
    testkit::TempDir dir;
    const std::string path = (dir.path() / "sev.log").string();
    HRXSiFwSetLogFile(path.c_str());
    HRXSiFwSetLogOutput(1);
    for (const auto &c : kCases)
        HRXAgLogMsg1(c.severity, "f", "s", 1, 16820, 0, "m");
    HRXSiFwSetLogFile(nullptr);

    std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), sizeof kCases / sizeof kCases[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(kCases[i].word);
        /* No category was set, so none is shown. */
        EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1),
                  std::string(kCases[i].word) + " 16820 f s:1 m");
    }
}

/* ---- cookies ---- */

TEST_F(FwTest, CookieSetGetAndClearByZero)
{
    // A name that was never set reads as 0. Zero thus means "no cookie", and storing it removes
    // the entry: the count goes from 2 to 1 at the end.
    EXPECT_EQ(HRXAgGetCookie("res1"), 0u);
    HRXAgSetCookie("res1", 5);
    // The largest value shows that all 64 bits are kept, and "res" below shows that a prefix of a
    // stored name does not match.
    HRXAgSetCookie("lsg1:parallel", UINT64_MAX);
    EXPECT_EQ(HRXAgGetCookie("res1"), 5u);
    EXPECT_EQ(HRXAgGetCookie("lsg1:parallel"), UINT64_MAX);
    EXPECT_EQ(HRXAgGetCookie("res"), 0u);
    HRXAgSetCookie("res1", 6);
    EXPECT_EQ(HRXAgGetCookie("res1"), 6u);
    EXPECT_EQ(HRXSiFwCookieCount(), 2);
    HRXAgSetCookie("res1", 0);
    EXPECT_EQ(HRXAgGetCookie("res1"), 0u);
    EXPECT_EQ(HRXSiFwCookieCount(), 1);
}

TEST_F(FwTest, CookieDroppedOnTheNthGetOnly)
{
    HRXAgSetCookie("res1", 5);
    HRXAgSetCookie("res2", 7);
    HRXSiFwDropCookieOnGet("res1", 2);
    EXPECT_EQ(HRXAgGetCookie("res2"), 7u); /* other names do not count */
    EXPECT_EQ(HRXAgGetCookie("res1"), 5u);
    EXPECT_EQ(HRXAgGetCookie("res1"), 0u);
    HRXAgSetCookie("res1", 9); /* the drop happened once */
    EXPECT_EQ(HRXAgGetCookie("res1"), 9u);
    EXPECT_EQ(HRXAgGetCookie("res1"), 9u);

    HRXSiFwDropCookieOnGet("res2", 1);
    HRXSiFwReset();
    HRXAgSetCookie("res2", 7);
    EXPECT_EQ(HRXAgGetCookie("res2"), 7u); /* reset forgets pending drops */
}

TEST_F(FwTest, ConcurrentCallsLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            for (int k = 0; k < kRounds; ++k) {
                const std::string own = "t" + std::to_string(t) + ":" + std::to_string(k);
                const uint64_t value = static_cast<uint64_t>(t) * 100000u + k + 1;
                HRXAgSetCookie(own.c_str(), value);
                HRXAgSetCookie("shared", static_cast<uint64_t>(t) + 1);
                const uint64_t shared = HRXAgGetCookie("shared");
                if (HRXAgGetCookie(own.c_str()) != value || shared < 1 || shared > kThreads)
                    ++bad[t];
                HRXAgLogDbgMsg1(0, "worker", "s", t, 0, "%s", own.c_str());
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(HRXSiFwCookieCount(), kThreads * kRounds + 1);
    for (int t = 0; t < kThreads; ++t) {
        const std::string last = "t" + std::to_string(t) + ":" + std::to_string(kRounds - 1);
        EXPECT_EQ(HRXAgGetCookie(last.c_str()), static_cast<uint64_t>(t) * 100000u + kRounds);
    }
    ASSERT_EQ(HRXSiFwLogCount(), kThreads * kRounds);
    std::vector<int> per_thread(kThreads, 0);
    for (int i = 0; i < kThreads * kRounds; ++i) {
        HRXSiLogRecord r = record_at(i);
        ASSERT_TRUE(r.line >= 0 && r.line < kThreads);
        EXPECT_EQ(std::string(r.text).rfind("t" + std::to_string(r.line) + ":", 0), 0u) << r.text;
        ++per_thread[r.line];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(per_thread[t], kRounds);
}

/* ---- registration ---- */

TEST_F(FwTest, RegistrationsInForceAndEventsInOrder)
{
    HRXAgRegister("res1", "res1", "IpAddress");
    HRXAgRegister("res1", "res1", "Port");
    HRXAgRegister("res1", "res1", "Port");
    HRXAgRegister("res2", "res2", "IpAddress");
    HRXAgUnregister("res1", "res1", "IpAddress");
    // Nothing was registered under res3, so the set does not change, but the call is still
    // recorded as the sixth event.
    HRXAgUnregister("res3", "res3", "Password");

    EXPECT_EQ(HRXSiFwIsRegistered("res1", "IpAddress"), 0);
    EXPECT_EQ(HRXSiFwIsRegistered("res1", "Port"), 1);
    EXPECT_EQ(HRXSiFwIsRegistered("res2", "IpAddress"), 1);
    EXPECT_EQ(HRXSiFwIsRegistered("res2", "Port"), 0);
    EXPECT_EQ(HRXSiFwIsRegistered("res3", "Password"), 0);
    // Left in force are res1 Port, registered twice but held once, and res2 IpAddress.
    EXPECT_EQ(HRXSiFwRegistrationCount(), 2);

    static const struct {
        int32_t registered;
        const char *resource;
        const char *attribute;
    } kEvents[] = {{1, "res1", "IpAddress"}, {1, "res1", "Port"},      {1, "res1", "Port"},
                   {1, "res2", "IpAddress"}, {0, "res1", "IpAddress"}, {0, "res3", "Password"}};
    // The event list is a history, not the current state: it keeps the repeated registration and
    // the unregister that had no effect.
    ASSERT_EQ(HRXSiFwRegEventCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        HRXSiRegEvent e{};
        ASSERT_EQ(HRXSiFwRegEventGet(i, &e), 0);
        EXPECT_EQ(e.registered, kEvents[i].registered);
        EXPECT_STREQ(e.resource, kEvents[i].resource);
        EXPECT_STREQ(e.resource2, kEvents[i].resource);
        EXPECT_STREQ(e.attribute, kEvents[i].attribute);
    }
    HRXSiRegEvent e{};
    EXPECT_EQ(HRXSiFwRegEventGet(6, &e), -1);

    /* A set, not a count: one unregister ends a doubled registration. */
    HRXAgUnregister("res1", "res1", "Port");
    EXPECT_EQ(HRXSiFwIsRegistered("res1", "Port"), 0);
}

/* ---- entry-point table and reset ---- */

template <int N> void entry() {}

TEST_F(FwTest, SlotOrderIsKeptAndResetForgetsEverything)
{
    // Each slot gets its own instantiation of entry, so a function stored under the wrong slot
    // would not compare equal. The slots are out of numeric order to show that the order of the
    // calls is kept.
    static const struct {
        int32_t slot;
        HRXAgEntryPointFn fn;
    } kSlots[] = {{5, entry<5>}, {8, entry<8>}, {3, entry<3>}, {7, entry<7>},
                  {6, entry<6>}, {1, entry<1>}, {2, entry<2>}, {10, entry<10>}};
    // -1 means that the version or category has not been set since the last reset.
    EXPECT_EQ(HRXSiFwEntryPointVersion(), -1);
    EXPECT_EQ(HRXSiFwLogCategory(), -1);
    HRXAgSetLogCategory(10051);
    HRXAgInitEntryPointStruct(4);
    for (const auto &s : kSlots)
        HRXAgSetEntryPoint(s.slot, s.fn);
    EXPECT_EQ(HRXSiFwLogCategory(), 10051);
    EXPECT_EQ(HRXSiFwEntryPointVersion(), 4);
    ASSERT_EQ(HRXSiFwSlotCount(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(kSlots[i].slot);
        EXPECT_EQ(HRXSiFwSlotAt(i), kSlots[i].slot);
        EXPECT_EQ(HRXSiFwEntryPoint(kSlots[i].slot), kSlots[i].fn);
    }
    // Past the last position the answer is -1, while a slot number that was never filled gives a
    // null function.
    EXPECT_EQ(HRXSiFwSlotAt(8), -1);
    EXPECT_EQ(HRXSiFwEntryPoint(4), nullptr);

    testkit::TempDir dir;
    const std::string path = (dir.path() / "reset.log").string();
    HRXSiFwSetLogFile(path.c_str());
    HRXSiFwSetLogOutput(1);
    HRXAgLogMsg1(1, "f", "s", 1, 1, 0, "before");
    HRXAgSetCookie("res1", 9);
    HRXAgRegister("res1", "res1", "Port");

    HRXSiFwReset();
    EXPECT_EQ(HRXSiFwLogCategory(), -1);
    EXPECT_EQ(HRXSiFwEntryPointVersion(), -1);
    EXPECT_EQ(HRXSiFwSlotCount(), 0);
    EXPECT_EQ(HRXSiFwEntryPoint(5), nullptr);
    EXPECT_EQ(HRXSiFwLogCount(), 0);
    EXPECT_EQ(HRXAgGetCookie("res1"), 0u);
    EXPECT_EQ(HRXSiFwCookieCount(), 0);
    EXPECT_EQ(HRXSiFwIsRegistered("res1", "Port"), 0);
    EXPECT_EQ(HRXSiFwRegistrationCount(), 0);
    EXPECT_EQ(HRXSiFwRegEventCount(), 0);

    /* Output settings survive the reset. */
    HRXAgLogMsg1(1, "f", "s", 2, 1, 0, "after");
    HRXSiFwSetLogFile(nullptr);
    std::vector<std::string> lines = read_lines(path);
    // The file is not set again after the reset, so finding both messages shows that the reset
    // neither detached nor emptied it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" after"), std::string::npos) << lines[1];
}

} /* namespace */
