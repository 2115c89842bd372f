/*
 * Runs yondra_offline against simulated local and remote clusters and checks what a call leaves
 * behind: result, markers, offline command, cached connection and log text. A table drives one
 * parameterized body, which copies a row into the argument list and both cluster models, hands the
 * optional failure to prepare_call, makes the call and then reads traces and states back. Setup
 * comes before prepare_call and the checks after the call. Two single tests add the caching of the
 * local group's class and the survival of unrelated markers.
 */
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "entrypoints/entrypoints.h"
#include "markers/marker_names.h"
#include "testkit.h"

using namespace testkit;

namespace {

// FAILOVER leaves the group's attributes as the fixture made them. Both other kinds set Parallel
// to 1, and the last one also marks the resource's HRXSysName as localized.
enum Lsg { FAILOVER, PARALLEL, PARALLEL_SYSNAME_LOCALIZED };

// The fields up to precache shape the arguments and the clusters; those from result on are
// compared after the call.
struct OfflineCase {
    const char *name;
    const char *control_mode;
    const char *sys_name;
    // A null name means that the row overrides nothing.
    const char *override_attr; /* removed when override_value is null */
    const char *override_value;
    Lsg lsg;
    // The values count as a whole, not bit by bit. In a parallel group 4 blocks the command but 36
    // (32 + 4) does not, and 24 (16 + 8) blocks it while 8 alone does not.
    uint32_t lsg_here; /* LSG state on this system and on the other one */
    uint32_t lsg_there;
    const char *fail_op;
    // Counts the calls of fail_op from 1: HRXObjGetAttribute with 2 lets the Parallel query pass
    // and fails the one after it.
    int fail_nth;
    bool remote_reachable;
    bool precache;
    /* expected */
    uint32_t result;
    // Comma-separated in alphabetical order; an empty string means that no marker may exist.
    const char *markers;
    bool command_sent;
    const char *target; /* null: the command names no system */
    // True in the rows that start with a stored connection and send no command. Once the command
    // has gone out, accepted or rejected, no connection stays cached.
    bool cached_after;
    const char *log_text;
    // Set where the arguments alone settle the call, before any cluster is contacted. The default
    // lets the other rows leave it out.
    bool no_calls = false;
};

// This text and the next two are named arrays because the test recognizes them by address. A row
// that spelled out the same words as a literal would not be matched reliably.
const char kNoOpElsewhere[] = "Resource(res1) not bringing offline the remote service group since "
                              "it is online/going online on system (sysB)";
const char kNoOpHere[] = "Resource(res1) not bringing offline the remote service group since "
                         "it is online/going online on system (sysA)";
const char kModeNoOp[] =
    "ControlMode is set to MonitorOnly or OnlineOnly. Hence Offline is a no-op.";

// googletest finds this function through the argument type and prints the row's name instead of
// the bytes of the struct.
void PrintTo(const OfflineCase &c, std::ostream *os) { *os << c.name; }

/* clang-format off */
const OfflineCase kOfflineCases[] = {
    {"failover_named_system", "OnOff", "rsys1", nullptr, nullptr, FAILOVER, 1, 4, nullptr, 0, true,
     false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"failover_reuses_cached", "OnOff", "rsys2", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0, true,
     true, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys2", false,
     "Remote cluster handle is retrieved from the previously stored cookie."},
    {"empty_mode_refused", "", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0, true, false,
     1, "", false, nullptr, false, "ControlMode attribute is not set.", true},
    {"misspelt_mode_refused", "On Of", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0, true,
     false, 1, "", false, nullptr, false,
     "ControlMode attribute value is incorrect. Valid ControlMode attribute values are: OnOff, "
     "OnlineOnly or MonitorOnly.",
     true},
    {"undecodable_password_refused", "OnOff", "rsys1", "Password", "xyzw", FAILOVER, 1, 1, nullptr,
     0, true, true, 1, "", false, nullptr, true, nullptr, true},
    {"negative_wait_time_is_zero", "OnOff", "rsys1", "OfflineWaitTime", "-1", FAILOVER, 1, 1,
     nullptr, 0, true, false, 0, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"any_lower_case", "OnOff", "any", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0, true, false,
     30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, nullptr, false, nullptr},
    {"wait_time_without_digits", "OnOff", "rsys1", "OfflineWaitTime", "soon", FAILOVER, 1, 1,
     nullptr, 0, true, false, 0, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"onlineonly_any_case", "oNLINEoNLY", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0,
     true, true, 0, YNA_MARKER_FIRST_OFFLINE_MONITOR, false, nullptr, true, kModeNoOp, true},
    {"monitoronly_with_blanks", " Monitor Only ", "rsys1", nullptr, nullptr, FAILOVER, 1, 1,
     nullptr, 0, true, true, 0, YNA_MARKER_FIRST_OFFLINE_MONITOR, false, nullptr, true, kModeNoOp, true},
    {"domain_type_missing", "OnOff", "rsys1", "DomainType", nullptr, FAILOVER, 1, 1, nullptr, 0,
     true, true, 2, "", false, nullptr, true, nullptr, true},
    {"local_unreachable", "OnOff", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, "HRXClusterOpenLocal",
     1, true, true, 0, "", false, nullptr, true, nullptr},
    {"parallel_online_elsewhere", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 1, 4, nullptr, 0,
     true, true, 30, "firstOfflineMonitor,noOpOffline", false, nullptr, true, kNoOpElsewhere},
    {"parallel_online_here", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 4, 1, nullptr, 0, true,
     true, 30, "firstOfflineMonitor,noOpOffline", false, nullptr, true, kNoOpHere},
    {"parallel_starting_elsewhere", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 1, 24, nullptr, 0,
     true, true, 30, "firstOfflineMonitor,noOpOffline", false, nullptr, true, kNoOpElsewhere},
    {"parallel_stopping_everywhere", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 36, 36, nullptr,
     0, true, false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"parallel_partial_everywhere", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 8, 8, nullptr, 0,
     true, false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"parallel_localized_online_elsewhere", "OnOff", "rsys1", nullptr, nullptr,
     PARALLEL_SYSNAME_LOCALIZED, 1, 4, nullptr, 0, true, false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true,
     "rsys1", false, nullptr},
    {"lsg_name_unreadable_stays_failover", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 1, 4,
     "HRXResGetGrpName", 1, true, false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
    {"class_query_fails_after_parallel", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 1, 4,
     "HRXObjGetAttribute", 2, true, true, 30, "firstOfflineMonitor,noOpOffline", false, nullptr,
     true, kNoOpElsewhere},
    {"online_node_query_fails", "OnOff", "rsys1", nullptr, nullptr, PARALLEL, 1, 4, "HRXObjGetState",
     1, true, true, 0, "", false, nullptr, true, nullptr},
    {"remote_unreachable", "OnOff", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, nullptr, 0, false,
     false, 0, "", false, nullptr, false, nullptr},
    {"command_rejected", "OnOff", "rsys1", nullptr, nullptr, FAILOVER, 1, 1, "HRXGrpOffline", 1,
     true, false, 30, YNA_MARKER_FIRST_OFFLINE_MONITOR, true, "rsys1", false, nullptr},
};
/* clang-format on */

class OfflinePaths : public AgentTest, public ::testing::WithParamInterface<OfflineCase> {};

// Takes parallel_online_elsewhere as follows: the local group is at 1 here and 4 on the other
// system, so the call returns 30, leaves firstOfflineMonitor and noOpOffline, sends nothing, and
// the remote group stays at 4 on both systems.
TEST_P(OfflinePaths, ResultMarkersAndCommand)
{
    const OfflineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    args_.set("ControlMode", {c.control_mode}).set("HRXSysName", {c.sys_name});
    if (c.override_attr != nullptr)
        args_.set_or_remove(c.override_attr, c.override_value);
    if (c.lsg != FAILOVER)
        HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    // The final 1 is the localized flag. With it the other system no longer matters: the localized
    // row has 4 over there and still sends the command.
    if (c.lsg == PARALLEL_SYSNAME_LOCALIZED)
        HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "HRXSysName", Model::kRemoteSystem1, 1);
    // Set for failover groups too: failover_named_system has 4 on the other system and must send
    // the command all the same.
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, c.lsg_here);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, c.lsg_there);
    /* The RSG runs everywhere, so that an accepted offline shows in the remote model. */
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem2, 4);
    prepare_call(c.remote_reachable, c.precache, c.fail_op, c.fail_nth);

    // A result of 0 is ambiguous, since an unreachable cluster, a no-op mode and a wait time of -1
    // all give it. The checks below tell these apart.
    EXPECT_EQ(yondra_offline(Model::kResource, args_.list()), c.result) << log_dump();

    EXPECT_EQ(markers(), c.markers);
    std::vector<std::string> commands = trace_of("HRXGrpOffline");
    // Has to stop the test on a mismatch, because commands[0] is read below.
    ASSERT_EQ(commands.size(), c.command_sent ? 1u : 0u) << log_dump();
    // A rejected command still shows in the trace, so command_sent is true for that row as well.
    bool rejected = c.fail_op != nullptr && std::string(c.fail_op) == "HRXGrpOffline";
    if (c.command_sent) {
        const std::string &line = commands[0];
        EXPECT_NE(line.find(Model::kRsg), std::string::npos) << line;
        if (c.target != nullptr) {
            EXPECT_NE(line.find(c.target), std::string::npos) << line;
            // An accepted command takes the target from 4 to 1; a rejected one leaves it at 4.
            EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, c.target), rejected ? 4u : 1u);
        } else {
            // The shared prefix rules out rsys1 and rsys2 with one search.
            EXPECT_EQ(line.find("rsys"), std::string::npos) << line;
        }
    } else {
        EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 4u);
        EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem2), 4u);
    }
    EXPECT_EQ(count_numbered(8), rejected ? 1 : 0);
    EXPECT_EQ(cached_connection() != 0, c.cached_after);
    if (c.precache && c.cached_after) {
        EXPECT_FALSE(
            has_text("Remote cluster handle is retrieved from the previously stored cookie."));
    }
    if (c.log_text != nullptr) {
        int i = index_of(c.log_text);
        ASSERT_GE(i, 0) << log_dump();
        // Refusals with result 1 and the three no-op texts must be logged by yondra_offline
        // itself, while other texts, such as the one about the stored cookie, must carry another
        // function's name.
        bool own = c.log_text == kModeNoOp || c.log_text == kNoOpElsewhere ||
                   c.log_text == kNoOpHere || c.result == 1;
        EXPECT_EQ(log_lines()[static_cast<size_t>(i)].function == "yondra_offline", own);
    }
    if (c.no_calls)
        expect_no_api_calls();
    // A missing attribute has to end the call before the cookies directory is logged.
    if (c.result == 2) {
        EXPECT_FALSE(has_text("Cookies directory is " + marker_dir_text())) << log_dump();
    }
    expect_cached_connections(c.cached_after ? 1 : 0);
}

// Row names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Offline, OfflinePaths, ::testing::ValuesIn(kOfflineCases),
                         [](const ::testing::TestParamInfo<OfflineCase> &info) {
                             return std::string(info.param.name);
                         });

using OfflineTest = AgentTest;

// The state 4 on the other system makes this call a no-op that still returns 30, yet the class it
// worked out must remain in the cookie.
TEST_F(OfflineTest, ParallelClassIsCachedForTheNextCall)
{
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, 4);
    ASSERT_EQ(yondra_offline(Model::kResource, args_.list()), 30u);
    EXPECT_EQ(HRXAgGetCookie("lsg1:parallel"), static_cast<uint64_t>(YNA_LSG_PARALLEL));
    EXPECT_EQ(trace_of("HRXGrpOffline").size(), 0u);
}

// The call may add its own marker to the four made here but remove none of them.
TEST_F(OfflineTest, OtherMarkersUntouched)
{
    for (const char *m : {YNA_MARKER_FIRST_PROBE, YNA_MARKER_FIRST_ONLINE_MONITOR,
                          YNA_MARKER_ONLINE_NODE, YNA_MARKER_OFFLINE_NODE})
        make_marker(m);
    ASSERT_EQ(yondra_offline(Model::kResource, args_.list()), 30u);
    EXPECT_EQ(markers(), YNA_MARKER_FIRST_OFFLINE_MONITOR
              "," YNA_MARKER_FIRST_ONLINE_MONITOR "," YNA_MARKER_FIRST_PROBE
              "," YNA_MARKER_OFFLINE_NODE "," YNA_MARKER_ONLINE_NODE);
}

} /* namespace */
