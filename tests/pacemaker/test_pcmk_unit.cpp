/* The state table of the cluster API on Pacemaker and its checks of text bound for the CIB,
 * without a cluster. */
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "entrypoints/entrypoints.h"
#include "pcmk_state.h"
#include "pcmk_xml.h"

namespace {

using pcmkapi::Situation;
using pcmkapi::state_of;

// The other flags keep what Situation itself gives them. The rows that set no flag, such as
// "between two stops", count on them being false.
Situation on_two(size_t up)
{
    Situation s;
    s.members = 2;
    s.up = up;
    return s;
}

// The expected numbers are sums of the simpler ones: "starting, some running" is 8 + 16 = 24 and
// "stopping, some running" is 8 + 32 = 40. A fault hides a start (10, not 26) but not a stop (42 =
// 10 + 32). With both or neither of starting and stopping set and some members up, wanted decides
// between 24 and 40, unless rest_held makes it a plain 8.
TEST(PcmkStateTable, EachSituationHasItsState)
{
    /* clang-format off */
    struct Case {
        const char *name;
        Situation s;
        uint32_t state;
    } cases[] = {
        {"fully stopped", on_two(0), 1},
        {"all running", on_two(2), 4},
        {"starting, none running", [] { auto s = on_two(0); s.starting = true; return s; }(), 17},
        {"starting, some running", [] { auto s = on_two(1); s.starting = true; return s; }(), 24},
        {"stopping, all running", [] { auto s = on_two(2); s.stopping = true; return s; }(), 36},
        {"stopping, some running", [] { auto s = on_two(1); s.stopping = true; return s; }(), 40},
        {"failed, none running", [] { auto s = on_two(0); s.faulted = true; return s; }(), 3},
        {"failed, some running", [] { auto s = on_two(1); s.faulted = true; return s; }(), 10},
        {"failed, being restarted",
         [] { auto s = on_two(1); s.faulted = s.starting = true; return s; }(), 10},
        {"failed while the rest stop",
         [] { auto s = on_two(1); s.faulted = s.stopping = true; return s; }(), 42},
        {"between two starts", [] { auto s = on_two(1); s.wanted = true; return s; }(), 24},
        {"between two stops", on_two(1), 40},
        {"partial, the rest held stopped",
         [] { auto s = on_two(1); s.rest_held = s.wanted = true; return s; }(), 8},
        {"a start and a stop, meant here",
         [] { auto s = on_two(1); s.starting = s.stopping = s.wanted = true; return s; }(), 24},
        {"a start and a stop, meant elsewhere",
         [] { auto s = on_two(1); s.starting = s.stopping = true; return s; }(), 40},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        // All rows share one expectation, so only this name tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state_of(c.s), c.state);
    }
}

/* Whatever the members do, only states of the platform come out, and a group of which
 * nothing failed and something runs is never read as not running. */
TEST(PcmkStateTable, NothingOutsideThePlatformsStates)
{
    // Sums that the platform does not know, such as 26 for a fault during a start, are missing
    // here on purpose of the check below.
    const std::set<uint32_t> platform = {1, 2, 3, 4, 8, 10, 17, 24, 36, 40, 42};
    // Three members are the smallest group with two different partial counts. The loops give 2 + 3
    // + 4 = 9 pairs of members and up, times 32 flag sets: 288 situations.
    for (size_t members = 1; members <= 3; ++members)
        for (size_t up = 0; up <= members; ++up)
            for (int bits = 0; bits < 32; ++bits) {
                Situation s;
                s.members = members;
                s.up = up;
                // A mask leaves zero or a nonzero value, read as false or true: bits 20 (4 + 16)
                // sets faulted and wanted and nothing else.
                s.starting = bits & 1;
                s.stopping = bits & 2;
                s.faulted = bits & 4;
                s.rest_held = bits & 8;
                s.wanted = bits & 16;
                uint32_t st = state_of(s);
                SCOPED_TRACE(std::to_string(members) + " members, " + std::to_string(up) +
                             " up, bits " + std::to_string(bits));
                EXPECT_TRUE(platform.count(st)) << st;
                // The check is on bits, not whole values, so a state that mixes one of the two
                // with a start or a stop fails as well.
                if (!s.faulted && up > 0) {
                    EXPECT_FALSE(st & (STATE_OFFLINE | STATE_FAULTED)) << st;
                }
                // A fault has to show whatever the other flags say, even with no member up and a
                // start under way.
                if (s.faulted) {
                    EXPECT_TRUE(st & STATE_FAULTED) << st;
                }
            }
}

/* What the agent's monitor makes of each state for a remote group, beside a local group that
 * runs: a running group that failed nowhere is online; a failed member makes it not running,
 * and with the RemoteFaulted policy an intentional offline. */
TEST(PcmkStateTable, AgentSeesRunningAsRunningAndFaultsAsFaults)
{
    const int32_t remote_faulted = 2;
    for (size_t up = 0; up <= 2; ++up)
        for (int bits = 0; bits < 32; ++bits) {
            Situation s = on_two(up);
            s.starting = bits & 1;
            s.stopping = bits & 2;
            s.faulted = bits & 4;
            s.rest_held = bits & 8;
            s.wanted = bits & 16;
            int32_t st = static_cast<int32_t>(state_of(s));
            SCOPED_TRACE("state " + std::to_string(st));
            // Both evaluations get the same input but for the last argument, so a difference
            // between them can come only from the policy.
            monitor_evaluation plain = evaluate_monitor_state(4, st, YNA_LSG_FAILOVER, 0, 0, 0);
            monitor_evaluation policy =
                evaluate_monitor_state(4, st, YNA_LSG_FAILOVER, 0, 0, remote_faulted);
            // A group with no member up and no fault gets no expectation here; its answer is left
            // open by this test.
            if (s.faulted) {
                EXPECT_EQ(plain.monitor_result, MON_OFFLINE);
                EXPECT_EQ(policy.monitor_result, MON_INTENTIONAL_OFFLINE);
            } else if (up > 0) {
                EXPECT_EQ(plain.monitor_result, MON_ONLINE);
            }
        }
}

// The byte rows sit on both sides of the limits: ED 9F BF is U+D7FF and passes, ED A0 80 is
// U+D800, the first surrogate, and does not; F4 90 80 80 would be 0x110000, one past the highest
// scalar value. Tab, newline and carriage return are legal in XML, but a parser turns literal ones
// in attribute values into spaces, so they would not arrive unchanged.
TEST(PcmkXmlText, CarriedExactlyOrRefused)
{
    struct Case {
        const char *name;
        // Ends at its NUL, so in the cut sequence the terminator stands where the third byte
        // should be, and the check must stop there.
        const char *text;
        bool ok;
    } cases[] = {
        {"ASCII", "node-1.example", true},
        {"empty", "", true},
        {"tab", "a\tb", false},
        {"newline", "a\nb", false},
        {"carriage return", "a\rb", false},
        {"two, three and four bytes", "\xc3\xb8\xe2\x9c\x93\xf0\x9d\x84\x9e", true},
        {"last character before the surrogates", "\xed\x9f\xbf", true},
        {"highest scalar value", "\xf4\x8f\xbf\xbf", true},
        {"FF FE", "\xff\xfe", false},
        {"control character", "a\x01", false},
        {"DEL", "\x7f", false},
        {"C1 control", "\xc2\x85", true},
        {"unit separator", "\x1f", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "\xef\xbf\xbf", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lone continuation byte", "a\x80", false},
        {"sequence cut by the end", "\xe2\x9c", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pcmkapi::cib_text_ok(c.text), c.ok);
    }
    // Null differs from the empty text, which the table expects to pass.
    EXPECT_FALSE(pcmkapi::cib_text_ok(nullptr));
}

// Ids are held to a narrower rule than other text: the empty string and the space pass
// cib_text_ok's kind of check but are refused here. The split literal in the third row keeps "de"
// from being read as further hex digits of the escape.
TEST(PcmkXmlText, IdTexts)
{
    /* clang-format off */
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"node1", true}, {"duo-2.lan", true}, {"n\xc3\xb8" "de", true}, {"", false},
        {"a b", false},  {"a:b", false},      {"a/b", false},          {"\xff", false},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pcmkapi::xml_id_text_ok(c.text), c.ok);
    }
}

/* Group and node names holding '-' never give two (group, node) pairs one id. */
TEST(PcmkXmlText, BanIdsUniquePerPair)
{
    // Joined with a bare '-', the pairs (cl, x-n1) and (cl-x, n1) would both read cl-x-n1. The
    // names starting with 2 imitate a length prefix.
    const char *names[] = {"cl", "cl-x", "x", "x-n1", "n1", "cl-x-n1", "2-cl", "2"};
    std::set<std::string> ids;
    size_t pairs = 0;
    for (const char *g : names)
        for (const char *n : names) {
            // A repeated id is dropped by the set, so one clash among the 64 pairs leaves it
            // smaller than the count.
            ids.insert(pcmkapi::offline_constraint_id(g, n));
            ++pairs;
        }
    EXPECT_EQ(ids.size(), pairs);
    // The 4 is the length of "cl-x"; it tells where the group name ends, whatever dashes follow.
    EXPECT_EQ(pcmkapi::offline_constraint_id("cl-x", "n1"), "yondra-api-offline-4-cl-x-n1");
    EXPECT_TRUE(pcmkapi::xml_id_text_ok(pcmkapi::offline_constraint_id("cl-x", "n1").c_str()));
}

} /* namespace */
