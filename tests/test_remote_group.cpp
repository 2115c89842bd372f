/* Remote group commands and the remote group's state, over the cached remote connection. */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cluster/cluster.h"
#include "testkit.h"

using testkit::Model;

namespace {

/* What the API answered, from its trace line "Name(args) -> result ...". */
std::string api_result(const std::string &trace)
{
    // The search runs from the back, so the last ") -> " in the line counts. A line ending in
    // "null, 0, null) -> 0" gives "0".
    size_t arrow = trace.rfind(") -> ");
    // Text without a result marker, the empty text included, gives "", which equals neither "0"
    // nor "-1", so a check on a call that was not traced fails.
    if (arrow == std::string::npos)
        return "";
    // 5 is the length of ") -> ", which puts rest at the first character of the result.
    std::string rest = trace.substr(arrow + 5);
    // A result may be followed by more: "-1 error 1006 ..." is cut at the first space to "-1".
    // With no space, find gives npos and substr keeps the whole rest.
    return rest.substr(0, rest.find(' '));
}

// Every test starts with a remote connection already opened through ctx_, and with an empty log
// and trace, so exact line counts and positions refer to the tested call alone.
class RemoteGroupTest : public testkit::AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        testkit::init_standard_context(&ctx_);
        // A failed assertion here makes gtest skip the test body, but TearDown still runs.
        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
        // The log and the trace are cleared last, because opening the connection may add lines to
        // both and the tests count lines exactly.
        HRXSiFwLogClear();
        HRXSiTraceClear();
    }
    void TearDown() override
    {
        // The close needs the context, so it comes before the release. It also runs after tests
        // that have already lost the connection and left ctx_.remote null.
        close_rsg_cluster_handle(&ctx_);
        release_context(&ctx_);
        AgentTest::TearDown();
    }

    cluster_context ctx_{};
};

TEST_F(RemoteGroupTest, OnlineOnANamedSystem)
{
    EXPECT_EQ(online_remote_service_group(&ctx_, Model::kRsg, Model::kRemoteSystem2, 0), 0)
        << testkit::log_dump();
    EXPECT_EQ(api_result(testkit::last_trace_of("HRXGrpOnline")), "0");
    // Only the named system moves. rsys2 reaches 4 while rsys1 keeps 1, so a command sent to the
    // wrong system or to every system would show here.
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem2), 4u);
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 1u);
    EXPECT_NE(testkit::last_trace_of("HRXGrpOnline").find(Model::kRemoteSystem2),
              std::string::npos);
    auto lines = testkit::log_lines();
    // This is an assertion because the next lines index lines[0] and lines[1].
    ASSERT_EQ(lines.size(), 2u) << testkit::log_dump();
    EXPECT_EQ(lines[0].text, "Trying to online rsg = rsg1 on system hrx_sys_name = rsys2");
    EXPECT_EQ(lines[1].text, "Successfully Onlined the Remote Service Group");
    for (const auto &l : lines)
        EXPECT_EQ(l.function, "online_remote_service_group");
}

TEST_F(RemoteGroupTest, AnySystemCommandsNameNoSystem)
{
    /* The system argument is ignored, whatever it holds. */
    EXPECT_EQ(online_remote_service_group(&ctx_, Model::kRsg, "AnY", 1), 0);
    std::string online = testkit::last_trace_of("HRXGrpOnline");
    // The null after the group name is the system argument. With the last parameter at 1 the text
    // "AnY" is not passed on, so the API itself picks the system.
    EXPECT_NE(online.find(", \"rsg1\", null, 0, null) -> 0"), std::string::npos) << online;
    EXPECT_TRUE(testkit::has_text("Trying to online rsg = rsg1 on ANY remote system"))
        << testkit::log_dump();
    EXPECT_FALSE(testkit::has_text("Trying to online rsg = rsg1 on system hrx_sys_name = AnY"));

    EXPECT_EQ(offline_remote_service_group(&ctx_, Model::kRsg, "AnY", 1), 0);
    std::string offline = testkit::last_trace_of("HRXGrpOffline");
    EXPECT_NE(offline.find(", \"rsg1\", null, 0, null) -> 0"), std::string::npos) << offline;
}

TEST_F(RemoteGroupTest, OfflineOnANamedSystem)
{
    // rsys1 is raised to 4 first. Without that it would already be at 1 and the state check below
    // would pass even if the command did nothing.
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
    EXPECT_EQ(offline_remote_service_group(&ctx_, Model::kRsg, Model::kRemoteSystem1, 0), 0);
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 1u);
    auto lines = testkit::log_lines();
    // Taking a group offline logs the outcome only, without a "Trying to" line first as online
    // does, hence one line and not two.
    ASSERT_EQ(lines.size(), 1u) << testkit::log_dump();
    EXPECT_EQ(lines[0].text, "Successfully Offlined Remote Service Group");
    EXPECT_EQ(lines[0].function, "offline_remote_service_group");
}

TEST_F(RemoteGroupTest, FailedOnlineClosesTheConnectionAtOnce)
{
    // with_record says whether the injected failure leaves an error record, and it doubles as the
    // expected number of message 7 lines: 1 with a record, 0 without.
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        // The failed online of the first round closed the connection, so the second round needs a
        // new one. The clears follow it so that opening leaves nothing in the log.
        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
        HRXSiFwLogClear();
        HRXSiClearFailures();
        HRXSiInjectFailure("HRXGrpOnline", 1, 1, with_record);

        EXPECT_EQ(online_remote_service_group(&ctx_, Model::kRsg, Model::kRemoteSystem1, 0), -1);
        EXPECT_EQ(api_result(testkit::last_trace_of("HRXGrpOnline")), "-1");
        // The cached value and the context's pointer must both be emptied. If either kept the old
        // handle, a later call could use a closed connection.
        EXPECT_EQ(cached_connection(), 0u);
        EXPECT_EQ(ctx_.remote, nullptr);
        // The agent has to release the error record it read as well as the connection.
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
        EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 0);
        EXPECT_EQ(testkit::count_numbered(7), with_record) << testkit::log_dump();
        int closed = testkit::index_of("Successfully closed connection to the cluster.");
        EXPECT_GE(closed, 0) << testkit::log_dump();
        if (with_record) {
            const testkit::LogLine *m = testkit::find_numbered(7);
            EXPECT_EQ(m->function, "online_remote_service_group");
            EXPECT_EQ(m->level, 1);
            // rfind with start position 0 can match only at the very beginning, so this is a
            // starts-with test.
            EXPECT_EQ(m->text.rfind("Error in Onlining the Remote Service Group. Error Id ", 0),
                      0u);
            EXPECT_NE(m->text.find("and Error Message: "), std::string::npos);
            int m7 = testkit::index_of(m->text);
            // The error is logged before the connection is closed, which keeps the cause ahead of
            // its consequence in the log.
            EXPECT_LT(m7, closed);
        }
        EXPECT_FALSE(testkit::has_text("Successfully Onlined the Remote Service Group"));
    }
}

TEST_F(RemoteGroupTest, FailedOfflineLeavesTheConnectionToTheCaller)
{
    // Unlike the online test, this loop opens nothing between rounds: a failed offline must leave
    // the cached connection in place for the next round.
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        HRXSiFwLogClear();
        HRXSiClearFailures();
        HRXSiInjectFailure("HRXGrpOffline", 1, 1, with_record);
        uint64_t cached = cached_connection();

        EXPECT_EQ(offline_remote_service_group(&ctx_, Model::kRsg, Model::kRemoteSystem1, 0), -1);
        EXPECT_EQ(api_result(testkit::last_trace_of("HRXGrpOffline")), "-1");
        EXPECT_EQ(cached_connection(), cached);
        EXPECT_EQ(testkit::count_numbered(8), with_record) << testkit::log_dump();
        if (with_record) {
            EXPECT_EQ(testkit::find_numbered(8)->text.rfind(
                          "Error in Offlining the Remote Service Group. Error Id ", 0),
                      0u);
        }
        // The log holds message 8 and nothing else, or nothing at all when there is no record to
        // quote.
        EXPECT_EQ(testkit::log_lines().size(), static_cast<size_t>(with_record));
    }
    // The trace clear in SetUp also set the call counts to zero, so this covers both rounds.
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 0);
}

TEST_F(RemoteGroupTest, LongNamesAreCutTo1023Characters)
{
    // 1500 characters lie well above the limit. Finding a run of 1023 but none of 1024 pins the
    // cut to exactly 1023.
    std::string group(1500, 'g');
    std::string system(1500, 's');
    // The result is not checked, since no group has such a name. The failed command also closes
    // the connection, which is why a new one is fetched before the state query.
    online_remote_service_group(&ctx_, group.c_str(), system.c_str(), 0);
    std::string online = testkit::last_trace_of("HRXGrpOnline");
    EXPECT_NE(online.find(std::string(1023, 'g')), std::string::npos);
    EXPECT_EQ(online.find(std::string(1024, 'g')), std::string::npos);
    EXPECT_NE(online.find(std::string(1023, 's')), std::string::npos);
    EXPECT_EQ(online.find(std::string(1024, 's')), std::string::npos);

    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
    EXPECT_EQ(get_rsg_state(&ctx_, group.c_str(), system.c_str(), 0), -1);
    std::string query = testkit::last_trace_of("HRXObjGetState");
    EXPECT_NE(query.find(std::string(1023, 'g')), std::string::npos);
    EXPECT_EQ(query.find(std::string(1024, 'g')), std::string::npos);
}

TEST(RsgStateRank, Table)
{
    /* clang-format off */
    const std::pair<uint32_t, int32_t> kCases[] = {
        {4, 6},  {36, 5}, {40, 5}, {42, 5}, {8, 4}, {10, 4},       {17, 3},
        {24, 3}, {3, 2},  {0, 1},  {1, 1},  {2, 1}, {5, 1},        {16, 1},
        {32, 1}, {12, 1}, {20, 1}, {63, 1}, {0x80000004u, 1}, {0xFFFFFFFFu, 1},
    };
    /* clang-format on */
    for (const auto &c : kCases) {
        // The rank goes by the whole value and not by single bits: 12 is 8 + 4 and 0x80000004
        // contains 4, yet both get rank 1, the rank of states without one of their own.
        SCOPED_TRACE(c.first);
        EXPECT_EQ(rsg_state_rank(c.first), c.second);
    }
}

TEST_F(RemoteGroupTest, AnySystemModeRanksTheWholeListing)
{
    // expected is the winning state, not its rank. The listing may have several entries, and all
    // their items compete together.
    struct Case {
        const char *name;
        std::vector<testkit::ListingEntry> listing;
        int32_t expected;
    };
    // States 4 and 36 rank 6 and 5, so 4 wins. 8 and 10 both rank 4, so the later one wins. State
    // 0 ranks 1 and is returned once seen, while 1 is the answer only when no item exists at all.
    const Case kCases[] = {
        {"online beats offline", {{{"A", 1}, {"B", 4}}}, 4},
        {"online beats stopping", {{{"A", 4}, {"B", 36}}}, 4},
        {"later of equal rank wins (8,10)", {{{"A", 8}, {"B", 10}}}, 10},
        {"later of equal rank wins (10,8)", {{{"A", 10}, {"B", 8}}}, 8},
        {"(2,1)", {{{"A", 2}, {"B", 1}}}, 1},
        {"(1,2)", {{{"A", 1}, {"B", 2}}}, 2},
        {"(3,1)", {{{"A", 3}, {"B", 1}}}, 3},
        {"(1,3)", {{{"A", 1}, {"B", 3}}}, 3},
        {"across entries", {{{"A", 4}}, {{"B", 17}}, {{"C", 24}}}, 4},
        {"later entry of equal rank", {{{"A", 17}}, {{"B", 24}}}, 24},
        {"unranked state counts once seen", {{{"A", 0}}}, 0},
        {"empty listing", {}, 1},
        {"empty entries", {{}, {}}, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::set_listing(remote_, Model::kRsg, c.listing);
        HRXSiFwLogClear();
        // "ignored" appears in no listing, so a result other than the default shows that the name
        // was not used to select an item.
        EXPECT_EQ(get_rsg_state(&ctx_, Model::kRsg, "ignored", 1), c.expected);
        auto lines = testkit::log_lines();
        ASSERT_EQ(lines.size(), 2u) << testkit::log_dump();
        EXPECT_EQ(lines[0].text, "Successfully retrieved Remote Service Group State");
        EXPECT_EQ(lines[1].text,
                  "Global State of Remote Service Group is " + std::to_string(c.expected));
        for (const auto &l : lines)
            EXPECT_EQ(l.function, "get_rsg_state");
        // The listing must be released on every path, including the ones with no entries or only
        // empty ones.
        EXPECT_EQ(HRXSiOutstanding(HRXSI_LISTINGS), 0);
    }
}

TEST_F(RemoteGroupTest, PerSystemModeTakesTheFirstExactMatch)
{
    // found is needed because state 1 is also the answer for a system that is not listed, so the
    // number alone cannot tell the two apart.
    struct Case {
        const char *name;
        std::vector<testkit::ListingEntry> listing;
        const char *system;
        int32_t expected;
        bool found;
    };
    // No ranking happens here: with rsys2 listed at 8 and then at 4, the first one, 8, is returned
    // although 4 ranks higher. Names must match in full and in case, so "rsys22" and "RSYS2" do
    // not count.
    const Case kCases[] = {
        {"found", {{{"rsys1", 1}, {"rsys2", 4}}}, "rsys2", 4, true},
        {"missing", {{{"rsys1", 4}}}, "rsys2", 1, false},
        {"other case", {{{"RSYS2", 4}}}, "rsys2", 1, false},
        {"prefix only", {{{"rsys22", 4}}}, "rsys2", 1, false},
        {"listed twice", {{{"rsys2", 8}}, {{"rsys2", 4}}}, "rsys2", 8, true},
        {"twice in one entry", {{{"rsys2", 17}, {"rsys2", 4}}}, "rsys2", 17, true},
        {"found in a later entry", {{{"rsys1", 4}}, {{"rsys2", 36}}}, "rsys2", 36, true},
        {"empty listing", {}, "rsys2", 1, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::set_listing(remote_, Model::kRsg, c.listing);
        HRXSiFwLogClear();
        EXPECT_EQ(get_rsg_state(&ctx_, Model::kRsg, c.system, 0), c.expected);
        std::string per = "Monitoring per system state. State of Remote Service Group on " +
                          std::string(c.system) + " System is " + std::to_string(c.expected) + ".";
        EXPECT_EQ(testkit::count_text(per), c.found ? 1 : 0) << testkit::log_dump();
        EXPECT_FALSE(testkit::has_text("Global State of Remote Service Group is " +
                                       std::to_string(c.expected)));
        // One line is logged either way, and a match adds the per-system line.
        EXPECT_EQ(testkit::log_lines().size(), c.found ? 2u : 1u);
        EXPECT_EQ(HRXSiOutstanding(HRXSI_LISTINGS), 0);
    }
}

TEST_F(RemoteGroupTest, FailedStateQuery)
{
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        HRXSiFwLogClear();
        HRXSiClearFailures();
        HRXSiInjectFailure("HRXObjGetState", 1, 1, with_record);
        EXPECT_EQ(get_rsg_state(&ctx_, Model::kRsg, Model::kRemoteSystem1, 0), -1);
        // A failed query hands out no listing, and the error record must have been released even
        // though the function returns early with -1.
        EXPECT_EQ(HRXSiOutstanding(HRXSI_LISTINGS), 0);
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
        EXPECT_EQ(testkit::log_lines().size(), static_cast<size_t>(with_record))
            << testkit::log_dump();
        if (with_record) {
            const testkit::LogLine *m = testkit::find_numbered(12);
            // The pointer is read right below, so a missing message must end the test here.
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->function, "get_rsg_state");
            EXPECT_EQ(m->level, 1);
            EXPECT_EQ(m->text.rfind("Error in retrieving Remote Service Group (rsg1) State. "
                                    "Error Id ",
                                    0),
                      0u);
            EXPECT_NE(m->text.find("and Error Message: "), std::string::npos);
        }
    }
}

TEST_F(RemoteGroupTest, UnknownGroupIsAFailedQuery)
{
    // The failure comes from the API itself this time, without injection, and must take the same
    // path: -1 and message 12 with the group name in parentheses.
    EXPECT_EQ(get_rsg_state(&ctx_, "nosuchgroup", "", 1), -1);
    ASSERT_NE(testkit::find_numbered(12), nullptr) << testkit::log_dump();
    EXPECT_NE(testkit::find_numbered(12)->text.find("(nosuchgroup)"), std::string::npos);
}

} /* namespace */
