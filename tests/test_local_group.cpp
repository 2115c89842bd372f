/* Local group queries: names, the state on this system, the flag for another active system
 * and the node on which the group is online. */
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cluster/cluster.h"
#include "testkit.h"

using testkit::Model;

namespace {

// Adds nothing to its base, which supplies ctx_, the context that the queries below work on.
class LocalGroupTest : public testkit::LocalClusterTest {};

TEST_F(LocalGroupTest, NamesGoToTheCaller)
{
    char *lsg_name = nullptr;
    char *local_system_name = nullptr;
    ASSERT_EQ(get_lsg_name(&ctx_, &lsg_name), 0);
    ASSERT_NE(lsg_name, nullptr);
    EXPECT_STREQ(lsg_name, Model::kLsg);
    ASSERT_EQ(get_local_system_name(&ctx_, &local_system_name), 0);
    ASSERT_NE(local_system_name, nullptr);
    EXPECT_STREQ(local_system_name, Model::kThisSystem);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_STRINGS), 2);
    auto lines = testkit::log_lines();
    ASSERT_EQ(lines.size(), 2u) << testkit::log_dump();
    EXPECT_EQ(lines[0].text, "Successfully retrieved Local Service Group Name");
    EXPECT_EQ(lines[0].function, "get_lsg_name");
    EXPECT_EQ(lines[1].text, "Successfully retrieved Local System Name");
    EXPECT_EQ(lines[1].function, "get_local_system_name");
    HRXFreeStr(&lsg_name);
    HRXFreeStr(&local_system_name);
}

TEST_F(LocalGroupTest, NameFailures)
{
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        HRXSiFwLogClear();
        HRXSiClearFailures();
        HRXSiInjectFailure("HRXResGetGrpName", 1, 1, with_record);
        HRXSiInjectFailure("HRXClusterGetServerName", 1, 1, with_record);
        char *lsg_name = nullptr;
        char *local_system_name = nullptr;
        EXPECT_EQ(get_lsg_name(&ctx_, &lsg_name), -1);
        EXPECT_EQ(get_local_system_name(&ctx_, &local_system_name), -1);
        EXPECT_EQ(lsg_name, nullptr);
        EXPECT_EQ(local_system_name, nullptr);
        EXPECT_EQ(testkit::log_lines().size(), with_record ? 2u : 0u) << testkit::log_dump();
        if (with_record) {
            testkit::expect_numbered(
                9, 1, "get_lsg_name",
                "Error in retrieving Name of the Local Service Group for the resource "
                "(res1). Error Id ");
            EXPECT_NE(testkit::find_numbered(9)->text.find(" and Error Message: "),
                      std::string::npos);
            testkit::expect_numbered(10, 1, "get_local_system_name",
                                     "Error in retrieving Name of the Local HRX System. Error Id ");
            EXPECT_NE(testkit::find_numbered(10)->text.find(" and Error Message "),
                      std::string::npos);
        }
        testkit::expect_context_released(ctx_);
    }
}

TEST_F(LocalGroupTest, OnlineNodeIsTheFirstOnlineOrStartingItem)
{
    struct Case {
        const char *name;
        std::vector<testkit::ListingEntry> listing;
        const char *node; /* "" for none */
    };
    const Case kCases[] = {
        {"starting partial wins", {{{"A", 8}, {"B", 36}, {"C", 24}, {"D", 4}}}, "C"},
        {"none online", {{{"A", 1}, {"B", 2}}}, ""},
        {"this system first", {{{Model::kThisSystem, 4}, {"B", 4}}}, Model::kThisSystem},
        {"offline starting", {{{"A", 40}}, {{"B", 17}}}, "B"},
        {"stopping and partial do not count", {{{"A", 36}, {"B", 8}, {"C", 5}}}, ""},
        {"empty listing", {}, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::set_listing(HRXSI_LOCAL, Model::kLsg, c.listing);
        HRXSiFwLogClear();
        char node[YNA_NAME_SIZE] = "";
        EXPECT_EQ(get_online_lsg_node(&ctx_, node), 0);
        EXPECT_STREQ(node, c.node);
        EXPECT_TRUE(
            testkit::has_text("Successfully retrieved the Local Service Group (lsg1) State"));
        std::string online = "Group (lsg1) is online on node (" + std::string(c.node) + ")";
        EXPECT_EQ(testkit::count_text(online), c.node[0] ? 1 : 0) << testkit::log_dump();
        testkit::expect_context_released(ctx_);
    }
}

TEST_F(LocalGroupTest, OverlongNodeNameIsCutWithinTheBuffer)
{
    std::string longname(1500, 'n');
    testkit::set_listing(HRXSI_LOCAL, Model::kLsg, {{{longname, 4}}});
    // Char arrays have no padding between them, so the first byte written past node lands in
    // guard.
    struct Guarded {
        char node[YNA_NAME_SIZE];
        char guard[16];
    } buf;
    std::memset(&buf, 0x5a, sizeof buf);
    // Just the first byte is cleared. The rest of node stays 0x5a, so the string can end in the
    // right place only if the call writes the terminator itself.
    buf.node[0] = '\0';
    EXPECT_EQ(get_online_lsg_node(&ctx_, buf.node), 0);
    // 1500 characters are cut to YNA_NAME_SIZE - 1, leaving the last byte for the terminator, and
    // the call still returns 0.
    EXPECT_EQ(std::string(buf.node), std::string(YNA_NAME_SIZE - 1, 'n'));
    for (char g : buf.guard)
        EXPECT_EQ(g, 0x5a);
    testkit::expect_context_released(ctx_);
}

TEST_F(LocalGroupTest, OnlineNodeFailures)
{
    struct Case {
        const char *op;
        int with_record;
        int num;
        const char *head;
    };
    const Case kCases[] = {
        {"HRXResGetGrpName", 1, 9, "Error in retrieving Name of the Local Service Group"},
        {"HRXResGetGrpName", 0, 0, ""},
        {"HRXObjGetState", 1, 11,
         "Error in retrieving Local Service Group (lsg1) State. Error Id "},
        {"HRXObjGetState", 0, 0, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.op) + (c.with_record ? " with record" : " without record"));
        HRXSiFwLogClear();
        HRXSiClearFailures();
        HRXSiInjectFailure(c.op, 1, 1, c.with_record);
        char node[YNA_NAME_SIZE] = "";
        EXPECT_EQ(get_online_lsg_node(&ctx_, node), -1);
        EXPECT_STREQ(node, "");
        if (c.num)
            testkit::expect_numbered(c.num, 1, c.num == 9 ? "get_lsg_name" : "get_online_lsg_node",
                                     c.head);
        EXPECT_EQ(testkit::count_numbered(9) + testkit::count_numbered(11), c.with_record);
        testkit::expect_context_released(ctx_);
    }
}

TEST_F(LocalGroupTest, StateOnThisSystemAndTheFirstProbeFlag)
{
    struct Case {
        const char *name;
        std::vector<testkit::ListingEntry> listing;
        int32_t state;
        int32_t flag;
        int state_messages;
    };
    // The state is that of sysA, or 1 if sysA is not listed. The flag becomes 1 when another
    // system has an active state or exactly 2; the values 3, 10 and 42 contain 2 but do not count.
    // Names are compared with case, so SYSA is another system: its 4 sets the flag while the state
    // stays 1. With sysA listed as 4 and then 8, both are logged and 8 is returned.
    const Case kCases[] = {
        {"online here, offline there", {{{"sysA", 4}, {"sysB", 1}}}, 4, 0, 1},
        {"starting there", {{{"sysA", 1}, {"sysB", 17}}}, 1, 1, 1},
        {"inactive elsewhere", {{{"sysA", 1}, {"B", 3}, {"C", 10}, {"D", 42}}}, 1, 0, 1},
        {"faulted alone counts", {{{"sysA", 1}, {"sysB", 2}}}, 1, 1, 1},
        {"this system missing", {{{"sysB", 4}}}, 1, 1, 0},
        {"this system missing, others idle", {{{"sysB", 1}}}, 1, 0, 0},
        {"this system in other case", {{{"SYSA", 4}, {"sysB", 1}}}, 1, 1, 0},
        {"listed twice, last wins", {{{"sysA", 4}}, {{"sysA", 8}}}, 8, 0, 2},
        {"this system's own state never sets the flag", {{{"sysA", 36}}}, 36, 0, 1},
        {"other entry counts", {{{"sysA", 4}}, {{"sysB", 36}}}, 4, 1, 1},
        {"empty listing", {}, 1, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::set_listing(HRXSI_LOCAL, Model::kLsg, c.listing);
        HRXSiFwLogClear();
        // Neither 0 nor 1, so the call must write the flag even when no system sets it.
        int32_t flag = 7;
        EXPECT_EQ(get_lsg_state(&ctx_, &flag), c.state);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(testkit::count_text("flag_for_first_probe is YNA_TRUE"), c.flag)
            << testkit::log_dump();
        int states = 0;
        for (const auto &l : testkit::log_lines()) {
            // A test for the start of the text alone, so messages are counted whatever state they
            // end in, as needed when 4 and 8 are both logged.
            if (l.text.rfind("State of the Local Serive Group on Local System is ", 0) == 0) {
                ++states;
                EXPECT_EQ(l.function, "get_lsg_state");
            }
        }
        EXPECT_EQ(states, c.state_messages);
        if (c.state_messages) {
            EXPECT_TRUE(testkit::has_text("State of the Local Serive Group on Local System is " +
                                          std::to_string(c.state)));
        }
        testkit::expect_context_released(ctx_);

        /* Without a flag reference the state alone comes back, and no flag message. */
        HRXSiFwLogClear();
        EXPECT_EQ(get_lsg_state(&ctx_, nullptr), c.state);
        EXPECT_FALSE(testkit::has_text("flag_for_first_probe is YNA_TRUE"));
        testkit::expect_context_released(ctx_);
    }
}

TEST_F(LocalGroupTest, LocalSystemNameFailureReleasesTheGroupName)
{
    HRXSiInjectFailure("HRXClusterGetServerName", 1, 1, 1);
    int32_t flag = 1;
    EXPECT_EQ(get_lsg_state(&ctx_, &flag), -1);
    EXPECT_EQ(flag, 0);
    testkit::expect_numbered(10, 1, "get_local_system_name",
                             "Error in retrieving Name of the Local HRX System. Error Id ");
    EXPECT_EQ(HRXSiCallCount("HRXObjGetState"), 0);
    testkit::expect_context_released(ctx_);
}

/* Moves a single failure through every API call of get_lsg_state until it runs clean. */
TEST_F(LocalGroupTest, StateSurvivesAFailureAtEveryCall)
{
    // A clean run gives state 4 and flag 1, which cannot be mistaken for the -1 and 0 of a failed
    // one.
    testkit::set_listing(HRXSI_LOCAL, Model::kLsg, {{{"sysA", 4}, {"sysB", 17}}});
    for (int with_record : {1, 0}) {
        bool clean = false;
        int failures = 0;
        // The limit of 20 merely ends the loop if no run ever comes out clean.
        for (int n = 1; n <= 20 && !clean; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + (with_record ? " with" : " without") +
                         " record");
            HRXSiClearFailures();
            HRXSiFwLogClear();
            // With no function named, n counts calls of every API function together.
            HRXSiInjectFailure(nullptr, n, 1, with_record);
            int32_t flag = 5;
            int32_t state = get_lsg_state(&ctx_, &flag);
            // A failure that was never reached, as in the clean run, must not hit a later call.
            HRXSiClearFailures();
            testkit::expect_context_released(ctx_);
            if (state == -1) {
                ++failures;
                EXPECT_EQ(flag, 0);
                int numbered = 0;
                for (const auto &l : testkit::log_lines())
                    numbered += l.form == HRXSI_LOG_NUMBERED ? 1 : 0;
                EXPECT_EQ(numbered, with_record) << testkit::log_dump();
            } else {
                clean = true;
                EXPECT_EQ(state, 4);
                EXPECT_EQ(flag, 1);
            }
        }
        EXPECT_TRUE(clean);
        // Runs 1 to 3 each hit a call and run 4 gets past them all. Another API call in
        // get_lsg_state whose failure is fatal changes this number.
        EXPECT_EQ(failures, 3);
    }
}

} /* namespace */
