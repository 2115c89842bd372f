/*
 * Runs yondra_clean against a simulated cluster and checks its result, the marker files, the
 * commands sent, the cached remote connection and the log. Most scenarios are rows of one table,
 * fed through a single parameterised test that sets up arguments, group states, markers and an
 * optional injected fault before the call. The rows follow the order of the function: attribute
 * checks, deletion of markers, the local parallel check, then the remote group. A row that ends
 * before the remote phase expects a cached connection to stay, and a row that reaches it expects
 * the connection to be gone. Separate tests cover orderings and marker faults that the table
 * cannot express.
 */
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "entrypoints/entrypoints.h"
#include "markers/marker_names.h"
#include "testkit.h"

using namespace testkit;

namespace {

// Created before each table row, so that a deletion is visible. YNA_MARKER_NO_OP_OFFLINE is left
// out because the clean creates it in the parallel no-op case and otherwise leaves it alone.
const char *const kDeletedByClean[] = {YNA_MARKER_FIRST_ONLINE_MONITOR,
                                       YNA_MARKER_FIRST_OFFLINE_MONITOR, YNA_MARKER_ONLINE_NODE,
                                       YNA_MARKER_OFFLINE_NODE, YNA_MARKER_FIRST_PROBE};

// Both PARALLEL kinds set the Parallel attribute on the local group. The localized kind also sets
// GroupName on the resource itself, and with the same states 1 and 4 the clean then sends the
// offline instead of taking the no-op.
enum Lsg { FAILOVER, PARALLEL, PARALLEL_GROUPNAME_LOCALIZED };

// Expected only for the remote states 36 (32 + 4) and 40 (32 + 8). State 42 (32 + 8 + 2) also has
// the 32 bit but expects the offline to be sent, so a test of that bit alone would break the
// table.
const char kStopping[] = "Yondra is in either ONLINE|STOPPING or STOPPING|PARTIAL state. Clean is "
                         "returning Error to make sure the group is Completely Offlined.";
// The rows with states 2, 8, 10 and 42 expect this text as well, so it marks that the command is
// sent rather than one particular state.
const char kIssuing[] = "RSG is in ONLINE or OFFLINE|STARTING or STARTING|PARTIAL state. Clean is "
                        "issuing Offline for RSG.";
// The system in the text is the one where the local group is online: states 1 here and 4 there
// name sysB, 4 here and 1 there name sysA.
const char kNoOpElsewhere[] = "Resource(res1) not bringing offline the remote service group since "
                              "it is online on system (sysB)";
const char kNoOpHere[] = "Resource(res1) not bringing offline the remote service group since "
                         "it is online on system (sysA)";

// Rows fill this struct by position. A new field belongs at the end with a default, as no_calls
// has; inserted in the middle it would shift the values of the existing rows, often without a
// compile error because many neighbours are plain numbers or flags.
struct CleanCase {
    const char *name;
    const char *control_mode;
    const char *sys_name;
    const char *override_attr; /* removed when override_value is null */
    const char *override_value;
    int32_t reason;
    Lsg lsg;
    // Only the value 4 counts as online for the parallel no-op. The row with 36 here and 8 there
    // goes on to the remote group.
    uint32_t lsg_here;
    uint32_t lsg_there;
    uint32_t rsg_state; /* on the named remote system */
    const char *fail_op;
    // Which call of fail_op fails, counted from 1. With HRXObjGetAttribute and 2, the first query
    // succeeds and the second one fails, and the clean still ends as a no-op with result 0.
    int fail_nth;
    bool remote_reachable;
    // Puts a remote connection in the cache before the call. Rows without it make the clean open
    // its own if it gets that far.
    bool precache;
    /* expected */
    uint32_t result;
    // False only in the row with result 2: a missing attribute ends the call before any marker is
    // touched.
    bool markers_deleted;
    bool no_op_marker;
    // True even when the offline is refused, since the trace records the attempt; that row differs
    // from rsg_online in its result, 1 instead of 0.
    bool command_sent;
    bool cached_after;
    // Null when the row checks no particular line.
    const char *log_text;
    // Set for rows that must end before the first cluster API call, such as a bad ControlMode or
    // an undecodable password.
    bool no_calls = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CleanCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CleanCase &c, std::ostream *os) { *os << c.name; }

/* clang-format off */
const CleanCase kCleanCases[] = {
    {"rsg_offline", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 1, nullptr, 0, true,
     true, 0, true, false, false, false, nullptr},
    {"rsg_online_stopping", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 36, nullptr, 0,
     true, false, 1, true, false, false, false, kStopping},
    {"rsg_partial_stopping", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 40, nullptr, 0,
     true, false, 1, true, false, false, false, kStopping},
    {"rsg_online", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0, true,
     true, 0, true, false, true, false, kIssuing},
    {"rsg_starting", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 17, nullptr, 0, true,
     false, 0, true, false, true, false, kIssuing},
    {"rsg_partial_starting", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 24, nullptr, 0,
     true, false, 0, true, false, true, false, kIssuing},
    {"rsg_partial", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 8, nullptr, 0, true,
     false, 0, true, false, true, false, kIssuing},
    {"rsg_faulted", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 2, nullptr, 0, true,
     false, 0, true, false, true, false, kIssuing},
    {"rsg_faulted_partial", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 10, nullptr, 0,
     true, false, 0, true, false, true, false, kIssuing},
    {"rsg_faulted_partial_stopping", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 42,
     nullptr, 0, true, false, 0, true, false, true, false, kIssuing},
    {"rsg_state_unreadable", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4,
     "HRXObjGetState", 1, true, true, 1, true, false, false, false,
     "Remote Service Group state is not known. Clean is returning Error."},
    {"offline_refused", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, "HRXGrpOffline",
     1, true, true, 1, true, false, true, false, kIssuing},
    {"reason_has_no_effect_1", "OnOff", "rsys1", nullptr, nullptr, 1, FAILOVER, 1, 1, 4, nullptr, 0,
     true, false, 0, true, false, true, false, kIssuing},
    {"reason_has_no_effect_minus_1", "OnOff", "rsys1", nullptr, nullptr, -1, FAILOVER, 1, 1, 4,
     nullptr, 0, true, false, 0, true, false, true, false, kIssuing},
    {"any_lower_case", "OnOff", "any", nullptr, nullptr, 0, FAILOVER, 1, 1, 17, nullptr, 0, true,
     false, 0, true, false, true, false, kIssuing},
    {"empty_mode_refused", "", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0, true,
     false, 1, true, false, false, false, "ControlMode attribute is not set.", true},
    {"misspelt_mode_refused", "OnOf", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0,
     true, false, 1, true, false, false, false,
     "ControlMode attribute value is incorrect. Valid ControlMode attribute values are: OnOff, "
     "OnlineOnly or MonitorOnly.",
     true},
    {"undecodable_password_refused", "OnOff", "rsys1", "Password", "AAAA", 0, FAILOVER, 1, 1, 4,
     nullptr, 0, true, true, 1, true, false, false, true, nullptr, true},
    {"monitoronly_lower_with_blanks", " monitor only", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1,
     4, nullptr, 0, true, true, 0, true, false, false, true, "Deleted All Cookies.", true},
    {"onlineonly", "OnlineOnly", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0, true,
     true, 0, true, false, false, true, "Deleted All Cookies.", true},
    {"broker_ip_missing", "OnOff", "rsys1", "BrokerIp", nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0,
     true, true, 2, false, false, false, true, nullptr, true},
    {"local_unreachable", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4,
     "HRXClusterOpenLocal", 1, true, true, 1, true, false, false, true, nullptr},
    {"parallel_online_elsewhere", "OnOff", "rsys1", nullptr, nullptr, 0, PARALLEL, 1, 4, 4, nullptr,
     0, true, true, 0, true, true, false, true, kNoOpElsewhere},
    {"parallel_online_here", "OnOff", "rsys1", nullptr, nullptr, 0, PARALLEL, 4, 1, 4, nullptr, 0,
     true, true, 0, true, true, false, true, kNoOpHere},
    {"parallel_search_fails", "OnOff", "rsys1", nullptr, nullptr, 0, PARALLEL, 1, 4, 4,
     "HRXObjGetState", 1, true, true, 1, true, false, false, true, nullptr},
    {"parallel_nowhere_online", "OnOff", "rsys1", nullptr, nullptr, 0, PARALLEL, 36, 8, 4, nullptr,
     0, true, false, 0, true, false, true, false, kIssuing},
    {"parallel_localized_online_elsewhere", "OnOff", "rsys1", nullptr, nullptr, 0,
     PARALLEL_GROUPNAME_LOCALIZED, 1, 4, 4, nullptr, 0, true, false, 0, true, false, true, false,
     kIssuing},
    {"class_query_fails_after_parallel", "OnOff", "rsys1", nullptr, nullptr, 0, PARALLEL, 1, 4, 4,
     "HRXObjGetAttribute", 2, true, true, 0, true, true, false, true, kNoOpElsewhere},
    {"remote_unreachable", "OnOff", "rsys1", nullptr, nullptr, 0, FAILOVER, 1, 1, 4, nullptr, 0,
     false, false, 1, true, false, false, false, nullptr},
    {"empty_address_tried", "OnOff", "rsys1", "IpAddress", "", 0, FAILOVER, 1, 1, 4, nullptr, 0,
     true, false, 1, true, false, false, false, nullptr},
};
/* clang-format on */

class CleanPaths : public AgentTest, public ::testing::WithParamInterface<CleanCase> {};

// Sets up arguments, states and markers first and arms the fault last, then compares each visible
// effect of one call with the row.
TEST_P(CleanPaths, ResultMarkersAndCommand)
{
    const CleanCase &c = GetParam();
    SCOPED_TRACE(c.name);
    args_.set("ControlMode", {c.control_mode}).set("HRXSysName", {c.sys_name});
    // A null override_value removes the attribute, while an empty string keeps it present but
    // empty. The broker_ip_missing and empty_address_tried rows depend on that difference.
    if (c.override_attr != nullptr)
        args_.set_or_remove(c.override_attr, c.override_value);
    if (c.lsg != FAILOVER)
        HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    if (c.lsg == PARALLEL_GROUPNAME_LOCALIZED)
        HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "GroupName", Model::kRsg, 1);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, c.lsg_here);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, c.lsg_there);
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, c.rsg_state);
    for (const char *m : kDeletedByClean)
        make_marker(m);
    prepare_call(c.remote_reachable, c.precache, c.fail_op, c.fail_nth);

    EXPECT_EQ(yondra_clean(Model::kResource, c.reason, args_.list()), c.result) << log_dump();

    // The names stand in the order in which markers() joins them, which is not the order of
    // kDeletedByClean.
    std::string expected_markers = c.markers_deleted ? ""
                                                     : YNA_MARKER_FIRST_OFFLINE_MONITOR
                                       "," YNA_MARKER_FIRST_ONLINE_MONITOR
                                       "," YNA_MARKER_FIRST_PROBE "," YNA_MARKER_OFFLINE_NODE
                                       "," YNA_MARKER_ONLINE_NODE;
    // Replaces the list instead of adding to it, because the no-op rows also expect the five other
    // markers to be deleted.
    if (c.no_op_marker)
        expected_markers = YNA_MARKER_NO_OP_OFFLINE;
    EXPECT_EQ(markers(), expected_markers);
    std::vector<std::string> commands = trace_of("HRXGrpOffline");
    // An assertion rather than an expectation, because commands[0] is read below and would not
    // exist if nothing was sent.
    ASSERT_EQ(commands.size(), c.command_sent ? 1u : 0u) << log_dump();
    if (c.command_sent) {
        EXPECT_NE(commands[0].find(Model::kRsg), std::string::npos) << commands[0];
        // For "any" the command must name no system at all, although the model keeps the group's
        // state on a named one.
        if (yna_is_any_system(c.sys_name)) {
            EXPECT_EQ(commands[0].find("rsys"), std::string::npos) << commands[0];
        } else {
            EXPECT_NE(commands[0].find(c.sys_name), std::string::npos) << commands[0];
        }
    }
    EXPECT_EQ(cached_connection() != 0, c.cached_after);
    if (c.precache && c.cached_after) {
        /* Untouched: the remote cluster was not even asked for the cached connection. */
        EXPECT_FALSE(
            has_text("Remote cluster handle is retrieved from the previously stored cookie."));
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 0);
    }
    if (c.log_text != nullptr) {
        // The index is checked before use: a missing text gives a negative value, which the cast
        // would turn into a huge subscript.
        int i = index_of(c.log_text);
        ASSERT_GE(i, 0) << log_dump();
        EXPECT_EQ(log_lines()[static_cast<size_t>(i)].function, "yondra_clean");
    }
    // Ties the text to the command in both directions, also for rows whose log_text is something
    // else or null.
    EXPECT_EQ(has_text(kIssuing), c.command_sent);
    // Every result but 2 requires the attribute check to be logged before the deletion of the
    // markers.
    if (c.result != 2) {
        int attrs_set = index_of("All the required attributes are set.");
        EXPECT_GE(attrs_set, 0) << log_dump();
        EXPECT_GT(index_of("Deleted All Cookies."), attrs_set) << log_dump();
    } else {
        EXPECT_FALSE(has_text("All the required attributes are set.")) << log_dump();
    }
    if (c.no_calls)
        expect_no_api_calls();
    expect_cached_connections(c.cached_after ? 1 : 0);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Clean, CleanPaths, ::testing::ValuesIn(kCleanCases),
                         [](const ::testing::TestParamInfo<CleanCase> &info) {
                             return std::string(info.param.name);
                         });

using CleanTest = AgentTest;

TEST_F(CleanTest, EmptyAddressIsTriedAsItIs)
{
    args_.set("IpAddress", {""});
    EXPECT_EQ(yondra_clean(Model::kResource, 0, args_.list()), 1u);
    ASSERT_EQ(trace_of("HRXClusterOpen").size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
    // trace line is left open.
    EXPECT_EQ(trace_of("HRXClusterOpen")[0].rfind("HRXClusterOpen(\"\", 14141, ", 0), 0u);
    EXPECT_EQ(count_numbered(3), 1) << log_dump();
}

TEST_F(CleanTest, NoOpOfflineMarkerSurvives)
{
    make_marker(YNA_MARKER_NO_OP_OFFLINE);
    make_marker(YNA_MARKER_ONLINE_NODE);
    ASSERT_EQ(yondra_clean(Model::kResource, 0, args_.list()), 0u);
    EXPECT_EQ(markers(), YNA_MARKER_NO_OP_OFFLINE);
}

TEST_F(CleanTest, DeletesBeforeTheLocalCluster)
{
    make_marker(YNA_MARKER_FIRST_PROBE);
    // The last argument asks for an error record, without which the numbered message 4 searched
    // for below would not be logged.
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 1, 1);
    ASSERT_EQ(yondra_clean(Model::kResource, 0, args_.list()), 1u);
    EXPECT_EQ(markers(), "");
    std::vector<LogLine> lines = log_lines();
    int failure = -1;
    // Stops at the first match, since failure is then no longer negative.
    for (size_t i = 0; i < lines.size() && failure < 0; ++i)
        if (lines[i].form == HRXSI_LOG_NUMBERED && lines[i].msgnum == 4)
            failure = static_cast<int>(i);
    ASSERT_GE(failure, 0) << log_dump();
    EXPECT_LT(index_of("Deleted All Cookies."), failure) << log_dump();
}

/* A marker that cannot be removed fails the clean, which still takes the RSG offline: what the
 * clean does to the remote cluster does not rest on the markers. */
TEST_F(CleanTest, MarkerFaultFailsTheCleanButStillTakesTheGroupDown)
{
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
    auto stuck = marker_dir() / (std::string(Model::kResource) + YNA_MARKER_ONLINE_NODE);
    // A directory with something in it cannot be removed by a plain file removal, whatever rights
    // the test runs with, so the marker stays stuck.
    std::filesystem::create_directory(stuck);
    std::filesystem::create_directory(stuck / "inside");
    EXPECT_EQ(yondra_clean(Model::kResource, 0, args_.list()), 1u);
    EXPECT_EQ(count_numbered(370), 1) << log_dump();
    EXPECT_FALSE(has_text("Deleted All Cookies.")) << log_dump();
    EXPECT_EQ(trace_of("HRXGrpOffline").size(), 1u) << log_dump();
    // The state went from 4 to 1, so the offline took effect and was not merely attempted.
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 1u);
    std::filesystem::remove_all(stuck);
}

} /* namespace */
