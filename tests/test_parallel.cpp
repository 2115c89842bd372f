/* The LSG's parallel class (cached per LSG) and the resource's OfflineMonitoringNode. */
#include <cstdint>
#include <string>

#include "cluster/cluster.h"
#include "testkit.h"

using testkit::Model;

namespace {

// The key holds the name of the group, not of the resource, so all resources of lsg1 share one
// entry. It reads as 0 while nothing is stored, and the tests write 0 to forget a class.
const char kClassCookie[] = "lsg1:parallel";

// Calls the cluster functions directly on ctx_, without an entry point, so that return code,
// output value, cookie and released context can be checked after a single call.
class ParallelTest : public testkit::LocalClusterTest {
protected:
    // Sets both flags on each call, so a table row also undoes what the row before it had
    // localized. The values stay the same; only the last argument, the localized flag, changes.
    static void localize(const char *resource, bool sys_name, bool group_name)
    {
        HRXSiSetResourceAttr(HRXSI_LOCAL, resource, "HRXSysName", Model::kRemoteSystem1,
                             sys_name ? 1 : 0);
        HRXSiSetResourceAttr(HRXSI_LOCAL, resource, "GroupName", Model::kRsg, group_name ? 1 : 0);
    }
};

// Only Parallel 1 makes a group parallel: 0, 2 and a missing value all give the failover class
// with return code 0.
TEST_F(ParallelTest, FailoverGroupsAreNeverCached)
{
    struct Case {
        const char *name;
        bool has_value;
        int32_t parallel;
    };
    const Case kCases[] = {
        {"Parallel 0", true, 0}, {"Parallel 2", true, 2}, {"no value", false, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.has_value)
            HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", c.parallel);
        else
            HRXSiClearGroupAttr(HRXSI_LOCAL, Model::kLsg, "Parallel");
        // The second round proves that nothing was cached: it has to query the cluster again,
        // whereas a stored class would bring the HRXObjGetAttribute count down to 0.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            HRXSiFwLogClear();
            HRXSiTraceClear();
            int32_t cls = 0;
            EXPECT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), 0)
                << testkit::log_dump();
            EXPECT_EQ(cls, YNA_LSG_FAILOVER);
            EXPECT_EQ(HRXAgGetCookie(kClassCookie), 0u);
            // Just the Parallel query. The localized flags matter for parallel groups alone and
            // are not asked for here.
            EXPECT_EQ(HRXSiCallCount("HRXObjGetAttribute"), 1);
            EXPECT_TRUE(testkit::has_text(
                "Successfully retrieved the Local Service Group (lsg1) Parallel attribute"));
            for (const auto &l : testkit::log_lines()) {
                EXPECT_EQ(l.text.find("Storing the value"), std::string::npos);
                // Spelled as in the log. Any other spelling would make this check pass no matter
                // what was logged.
                EXPECT_EQ(l.text.find("cookiie"), std::string::npos);
                EXPECT_EQ(l.text.find("Parallel attribute for"), std::string::npos);
            }
            testkit::expect_context_released(ctx_);
        }
    }
}

// With Parallel at 1, one localized attribute is enough for the localized class, and a second
// changes nothing.
TEST_F(ParallelTest, ParallelClassByLocalization)
{
    struct Case {
        const char *name;
        bool sys_name;
        bool group_name;
        int32_t expected;
    };
    const Case kCases[] = {
        {"neither localized", false, false, YNA_LSG_PARALLEL},
        {"HRXSysName localized", true, false, YNA_LSG_PARALLEL_LOCALIZED},
        {"GroupName localized", false, true, YNA_LSG_PARALLEL_LOCALIZED},
        {"both localized", true, true, YNA_LSG_PARALLEL_LOCALIZED},
    };
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Forgets the class of the row before. Otherwise the first row's YNA_LSG_PARALLEL would
        // answer for the three localized ones.
        HRXAgSetCookie(kClassCookie, 0);
        localize(Model::kResource, c.sys_name, c.group_name);
        HRXSiFwLogClear();
        HRXSiTraceClear();
        int32_t cls = 0;
        EXPECT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), 0) << testkit::log_dump();
        EXPECT_EQ(cls, c.expected);
        // The cookie holds the class itself, not the value of the Parallel attribute.
        EXPECT_EQ(HRXAgGetCookie(kClassCookie), static_cast<uint64_t>(c.expected));
        /* GroupName is read even when HRXSysName settled the class already. */
        EXPECT_EQ(HRXSiCallCount("HRXObjGetAttribute"), 3);
        EXPECT_TRUE(testkit::has_text("Parallel attribute for Local Service Group (lsg1) is (1)"));
        EXPECT_EQ(
            testkit::has_text("Local Service Group (lsg1) has localized attribute HRXSysName"),
            c.sys_name);
        EXPECT_EQ(testkit::has_text("Local Service Group (lsg1) has localized attribute GroupName"),
                  c.group_name);
        EXPECT_EQ(testkit::count_text("Storing the value (" + std::to_string(c.expected) +
                                      ") as cookie for Group (lsg1)"),
                  1);
        // The storing message does not contain the word Parallel, so it is picked by its first
        // letters.
        for (const auto &l : testkit::log_lines())
            if (l.text.find("Parallel") != std::string::npos || l.text.find("Stor") == 0) {
                EXPECT_EQ(l.function, "get_lsg_parallel_attr");
            }
        testkit::expect_context_released(ctx_);
    }
}

// The first call fills the cookie and the second must live on it, even though Parallel is 0 by
// then.
TEST_F(ParallelTest, CachedClassNeedsNoClusterQuery)
{
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    int32_t cls = 0;
    ASSERT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), 0);
    ASSERT_EQ(cls, YNA_LSG_PARALLEL);

    /* Changes in the cluster no longer reach the cached class. */
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 0);
    HRXSiFwLogClear();
    HRXSiTraceClear();
    // Cleared so that the class checked below can only have come from the second call.
    cls = 0;
    EXPECT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), 0);
    EXPECT_EQ(cls, YNA_LSG_PARALLEL);
    EXPECT_TRUE(testkit::has_text("Group (lsg1) cookiie value for Parallel attribute is (11)"))
        << testkit::log_dump();
    // The cached path must do without the system name and both attribute calls. The group name is
    // not in this list, as the cookie's key is built from it.
    EXPECT_EQ(HRXSiCallCount("HRXClusterGetServerName"), 0);
    EXPECT_EQ(HRXSiCallCount("HRXObjGetAttribute"), 0);
    EXPECT_EQ(HRXSiCallCount("HRXAttrGetInt"), 0);
    testkit::expect_context_released(ctx_);
}

// The first resource to ask decides for the whole group. Asked on its own, res2 would get the
// localized class, as both its attributes are localized; here it gets the class that res1 has
// already stored.
TEST_F(ParallelTest, ResourcesOfOneGroupShareTheClass)
{
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    HRXSiAddResource(HRXSI_LOCAL, "res2", Model::kLsg);
    localize("res2", true, true);

    int32_t cls = 0;
    ASSERT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), 0);
    EXPECT_EQ(cls, YNA_LSG_PARALLEL);

    // A second context, emptied by its initializer. The test opens it and so has to close and
    // release it itself.
    cluster_context other{};
    open_local(&other, "res2");
    HRXSiTraceClear();
    int32_t other_cls = 0;
    EXPECT_EQ(get_lsg_parallel_attr(&other, "res2", &other_cls), 0);
    EXPECT_EQ(other_cls, YNA_LSG_PARALLEL);
    // No attribute is read at all, so the localized flags of res2 go unnoticed.
    EXPECT_EQ(HRXSiCallCount("HRXObjGetAttribute"), 0);
    close_lsg_cluster_handle(&other);
    release_context(&other);
}

// A failure after the Parallel query returns -1 but still hands back the class known so far. In
// the row with the localized HRXSysName, Parallel 1 gives the parallel class, the flag raises it
// to the localized one, and then the third query fails: the output keeps the localized class and
// the cookie stays at 0.
TEST_F(ParallelTest, FailedResourceQueriesLeaveWhatWasLearned)
{
    struct Case {
        const char *name;
        bool sys_name_localized;
        int nth; /* which HRXObjGetAttribute fails: 2 HRXSysName, 3 GroupName */
        // Says whether the injected failure leaves an error record. Without one the function still
        // returns -1 but logs no numbered message.
        int with_record;
        int32_t expected_class;
        // 0 in the rows without a record, which skips the check of the message text.
        int num;
        const char *head;
    };
    const Case kCases[] = {
        {"HRXSysName", false, 2, 1, YNA_LSG_PARALLEL, 18,
         "Error in retrieving Resource (res1) HRXSysName attribute. Error Id "},
        {"HRXSysName, no record", false, 2, 0, YNA_LSG_PARALLEL, 0, ""},
        {"GroupName after localized HRXSysName", true, 3, 1, YNA_LSG_PARALLEL_LOCALIZED, 19,
         "Error in retrieving Resource (res1) GroupName attribute. Error Id "},
        {"GroupName, not localized", false, 3, 1, YNA_LSG_PARALLEL, 19,
         "Error in retrieving Resource (res1) GroupName attribute. Error Id "},
        {"GroupName, no record", true, 3, 0, YNA_LSG_PARALLEL_LOCALIZED, 0, ""},
    };
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        localize(Model::kResource, c.sys_name_localized, false);
        HRXSiFwLogClear();
        // Drops a failure that the previous row may have left armed, so that nth counts for this
        // row alone.
        HRXSiClearFailures();
        HRXSiInjectFailure("HRXObjGetAttribute", c.nth, 1, c.with_record);
        // Starts from a class that no row expects, so a function that wrote nothing would be
        // noticed.
        int32_t cls = YNA_LSG_FAILOVER;
        EXPECT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), -1);
        EXPECT_EQ(cls, c.expected_class);
        // An incomplete class must not be cached, or later calls would take it for the final one.
        // This also lets the rows run without resetting the cookie.
        EXPECT_EQ(HRXAgGetCookie(kClassCookie), 0u);
        EXPECT_FALSE(testkit::has_text("Storing the value (" + std::to_string(c.expected_class) +
                                       ") as cookie for Group (lsg1)"));
        if (c.num) {
            testkit::expect_numbered(c.num, 1, "get_lsg_parallel_attr", c.head);
            EXPECT_NE(testkit::find_numbered(c.num)->text.find(" and Error Message "),
                      std::string::npos);
        }
        // Adds up both messages, so that neither the wrong one nor both together can slip through.
        EXPECT_EQ(testkit::count_numbered(18) + testkit::count_numbered(19), c.with_record)
            << testkit::log_dump();
        testkit::expect_context_released(ctx_);
    }
}

// The counterpart of the test above: when a query fails before the Parallel value is known, there
// is no class to hand back and the output must stay as it was.
TEST_F(ParallelTest, FailedGroupQueriesLeaveTheClassAlone)
{
    struct Case {
        const char *op;
        int nth;
        int num;
        // A failed read of the fetched value is logged with severity 2, the failed queries with 1.
        int severity;
        const char *label;
        const char *head;
    };
    const Case kCases[] = {
        {"HRXResGetGrpName", 1, 9, 1, "get_lsg_name",
         "Error in retrieving Name of the Local Service Group for the resource (res1)."},
        {"HRXClusterGetServerName", 1, 10, 1, "get_local_system_name",
         "Error in retrieving Name of the Local HRX System. Error Id "},
        {"HRXObjGetAttribute", 1, 17, 1, "get_lsg_parallel_attr",
         "Error in retrieving Local Service Group (lsg1) Parallel attribute. Error Id "},
        {"HRXAttrGetInt", 1, 359, 2, "get_lsg_parallel_attr",
         "Failed to get Service Group Parallel value. Error:("},
    };
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    for (const Case &c : kCases) {
        for (int with_record : {1, 0}) {
            SCOPED_TRACE(std::string(c.op) + (with_record ? " with record" : " without record"));
            HRXSiFwLogClear();
            HRXSiClearFailures();
            HRXSiInjectFailure(c.op, c.nth, 1, with_record);
            // 99 is none of the classes, so finding it again shows that the function never wrote
            // to the output.
            int32_t cls = 99;
            EXPECT_EQ(get_lsg_parallel_attr(&ctx_, Model::kResource, &cls), -1);
            EXPECT_EQ(cls, 99);
            EXPECT_EQ(HRXAgGetCookie(kClassCookie), 0u);
            // with_record serves as the expected count: one message with a record, none without.
            EXPECT_EQ(testkit::count_numbered(c.num), with_record) << testkit::log_dump();
            if (with_record)
                testkit::expect_numbered(c.num, c.severity, c.label, c.head);
            testkit::expect_context_released(ctx_);
        }
    }
}

/* Moves a single failure through every API call until the classification runs clean. */
TEST_F(ParallelTest, ClassificationSurvivesAFailureAtEveryCall)
{
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    // Localizes GroupName only, the attribute read last. The localized class can then come out
    // only if the whole sequence has run.
    localize(Model::kResource, false, true);
    for (int with_record : {1, 0}) {
        bool clean = false;
        int failures = 0;
        // The limit ends the loop if no run ever comes out clean; the check of clean below then
        // fails.
        for (int n = 1; n <= 30 && !clean; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + (with_record ? " with" : " without") +
                         " record");
            // The clean run of the first pass stores the class. Without this reset the second pass
            // would be answered from the cookie and not reach the queries.
            HRXAgSetCookie(kClassCookie, 0);
            HRXSiClearFailures();
            HRXSiFwLogClear();
            // With no operation named, n counts calls of every kind, so each round fails one call
            // further along.
            HRXSiInjectFailure(nullptr, n, 1, with_record);
            int32_t cls = YNA_LSG_FAILOVER;
            int32_t rc = get_lsg_parallel_attr(&ctx_, Model::kResource, &cls);
            // Disarms a failure that was not reached, as happens in the clean run.
            HRXSiClearFailures();
            testkit::expect_context_released(ctx_);
            int numbered = 0;
            for (const auto &l : testkit::log_lines())
                numbered += l.form == HRXSI_LOG_NUMBERED ? 1 : 0;
            if (rc == -1) {
                // Counts the positions at which a failure is reported. A query added to or dropped
                // from the classification changes the total checked below.
                ++failures;
                EXPECT_EQ(HRXAgGetCookie(kClassCookie), 0u);
                EXPECT_EQ(numbered, with_record) << testkit::log_dump();
            } else if (cls == YNA_LSG_PARALLEL_LOCALIZED) {
                clean = true;
                EXPECT_EQ(numbered, 0);
                EXPECT_EQ(HRXAgGetCookie(kClassCookie), 12u);
            }
        }
        EXPECT_TRUE(clean);
        /* Group name, system name, Parallel, its value, HRXSysName, GroupName. */
        EXPECT_EQ(failures, 6);
    }
}

// Reads the attribute back from the simulated cluster, so that the stored value is checked and not
// just the return code.
TEST_F(ParallelTest, SetOfflineMonitoringNodeWritesThisSystem)
{
    EXPECT_EQ(set_offline_monitoring_node(&ctx_, Model::kResource), 0) << testkit::log_dump();
    const char *value =
        HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode");
    // A null pointer has to stop the test before the string comparison.
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, Model::kThisSystem);
    auto lines = testkit::log_lines();
    ASSERT_FALSE(lines.empty());
    // The success message must be the last line, with nothing logged after the attribute is set.
    EXPECT_EQ(lines.back().text,
              "Successfully updated the Resource (res1) OfflineMonitoringNode attribute");
    EXPECT_EQ(lines.back().function, "set_offline_monitoring_node");
    testkit::expect_context_released(ctx_);
}

// Fails the three steps in the order they run: getting the system name, filling the attribute,
// setting it. The last two messages quote sysA because the name is known by then; the first
// cannot.
TEST_F(ParallelTest, SetOfflineMonitoringNodeFailures)
{
    struct Case {
        const char *op;
        int num;
        const char *label;
        const char *head;
    };
    const Case kCases[] = {
        {"HRXClusterGetServerName", 10, "get_local_system_name",
         "Error in retrieving Name of the Local HRX System. Error Id "},
        {"HRXAttrFillStr", 14, "set_offline_monitoring_node",
         "Error in filling Resource (res1) OfflineMonitoringNode attribute with value (sysA). "
         "Error Id "},
        {"HRXObjSetAttribute", 15, "set_offline_monitoring_node",
         "Error in setting Resource (res1) OfflineMonitoringNode attribute with value (sysA). "
         "Error Id "},
    };
    for (const Case &c : kCases) {
        for (int with_record : {1, 0}) {
            SCOPED_TRACE(std::string(c.op) + (with_record ? " with record" : " without record"));
            HRXSiFwLogClear();
            HRXSiClearFailures();
            HRXSiInjectFailure(c.op, 1, 1, with_record);
            EXPECT_EQ(set_offline_monitoring_node(&ctx_, Model::kResource), -1);
            // Null means that the attribute was never written. No row gets that far, so none has
            // to clean up for the next.
            EXPECT_EQ(HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode"),
                      nullptr);
            EXPECT_EQ(testkit::count_numbered(c.num), with_record) << testkit::log_dump();
            if (with_record) {
                testkit::expect_numbered(c.num, 1, c.label, c.head);
                EXPECT_NE(testkit::find_numbered(c.num)->text.find(" and Error Message "),
                          std::string::npos);
            }
            // A failure must not be followed by the message of success.
            EXPECT_FALSE(testkit::has_text(
                "Successfully updated the Resource (res1) OfflineMonitoringNode attribute"));
            testkit::expect_context_released(ctx_);
        }
    }
}

// The stored name is compared with this system's name as a whole and without regard to case:
// "SYSa" matches sysA, while "sys" does not.
TEST_F(ParallelTest, CheckOfflineMonitoringNode)
{
    struct Case {
        const char *name;
        const char *value; /* null: never set */
        int32_t flag_before;
        int32_t flag_after;
    };
    // The row that was never set has to stay first, because the later rows write the attribute and
    // nothing in the loop removes it again.
    const Case kCases[] = {
        {"never set", nullptr, 0, 0},
        {"empty", "", 0, 0},
        {"other system", Model::kOtherSystem, 0, 0},
        {"prefix of this system", "sys", 0, 0},
        {"this system", Model::kThisSystem, 0, 1},
        {"this system in other case", "SYSa", 0, 1},
        {"flag is only ever raised", Model::kOtherSystem, 1, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode", c.value,
                                 0);
        HRXSiFwLogClear();
        // The function raises the flag on a match but does not lower it otherwise, so a caller has
        // to start from 0 to get a usable answer. The last row starts from 1 with another system's
        // name and keeps the 1.
        int32_t flag = c.flag_before;
        EXPECT_EQ(check_offline_monitoring_node(&ctx_, Model::kResource, &flag), 0)
            << testkit::log_dump();
        EXPECT_EQ(flag, c.flag_after);
        // A missing or empty value counts as a successful read too, and the message appears once
        // in every row.
        EXPECT_EQ(testkit::count_text(
                      "Successfully retrieved the Resource (res1) OfflineMonitoringNode attribute"),
                  1);
        testkit::expect_context_released(ctx_);
    }
}

// The attribute names this system, so a completed check would raise the flag. Finding 0 afterwards
// shows that the failed call left it alone.
TEST_F(ParallelTest, CheckOfflineMonitoringNodeFailuresLeaveTheFlag)
{
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode", Model::kThisSystem,
                         0);
    struct Case {
        const char *op;
        int num;
        int severity;
        const char *label;
        const char *head;
    };
    // The texts must match the log letter for letter, including where two words run together.
    const Case kCases[] = {
        {"HRXClusterGetServerName", 10, 1, "get_local_system_name",
         "Error in retrieving Name of the Local HRX System. Error Id "},
        {"HRXObjGetAttribute", 16, 1, "check_offline_monitoring_node",
         "Error in retrieving Resource (res1) OfflineMonitoringNodeattribute. Error Id "},
        {"HRXAttrGetStr", 358, 2, "check_offline_monitoring_node",
         "Failed to get OfflineMonitoringNode value. Error:("},
    };
    for (const Case &c : kCases) {
        for (int with_record : {1, 0}) {
            SCOPED_TRACE(std::string(c.op) + (with_record ? " with record" : " without record"));
            HRXSiFwLogClear();
            HRXSiClearFailures();
            HRXSiInjectFailure(c.op, 1, 1, with_record);
            int32_t flag = 0;
            EXPECT_EQ(check_offline_monitoring_node(&ctx_, Model::kResource, &flag), -1);
            EXPECT_EQ(flag, 0);
            // The return code is -1 either way; the record only decides whether the numbered
            // message is written.
            EXPECT_EQ(testkit::count_numbered(c.num), with_record) << testkit::log_dump();
            if (with_record)
                testkit::expect_numbered(c.num, c.severity, c.label, c.head);
            // The context must be released on the failure paths as well, because the next round
            // uses the same ctx_ again.
            testkit::expect_context_released(ctx_);
        }
    }
}

} /* namespace */
