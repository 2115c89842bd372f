/*
 * Runs yondra_online against simulated local and remote clusters and checks the result, the
 * markers, the OfflineMonitoringNode attribute, the online command and the cached connection. One
 * parameterized body takes each table row through argument setup, prepare_call, the call itself
 * and the checks on what it left. The single tests after it cover empty values passed on to the
 * cluster, the label of the entry point's own message and markers that belong to other steps.
 */
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "entrypoints/entrypoints.h"
#include "testkit.h"

using namespace testkit;

namespace {

// Gives the position of the first traced call of op, or -1. The added parenthesis keeps
// HRXClusterOpen from matching a line of HRXClusterOpenLocal.
int trace_index(const std::string &op)
{
    for (int32_t i = 0; i < HRXSiTraceCount(); ++i)
        if (std::string(yna_text(HRXSiTraceLine(i))).rfind(op + "(", 0) == 0)
            return i;
    return -1;
}

// Goes through yna_text so that an attribute never written compares equal to an empty string.
std::string offline_monitoring_node()
{
    return yna_text(HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode"));
}

// The first fields, up to precache, describe the call and its surroundings, and the rest what must
// be found afterwards.
struct OnlineCase {
    const char *name;
    const char *control_mode;
    const char *sys_name;
    const char
        *override_attr; /* another attribute's value, or removed when override_value is null */
    const char *override_value;
    const char *fail_op;
    bool remote_reachable;
    bool precache;
    /* expected */
    uint32_t result;
    // firstOnlineMonitor is expected wherever the command was issued, even if rejected, and for
    // the MonitorOnly no-op, but not when a cluster could not be reached.
    const char *markers;
    // Can be true without a command: in remote_unreachable the node is already written when the
    // remote cluster turns out to be out of reach.
    bool node_written;
    bool command_sent;
    const char *target; /* system named by the command; null: none (any system) */
    // Differs from command_sent when the cluster receives the command but refuses it, as in
    // command_rejected.
    bool accepted;
    // A stored connection is kept when the call ends before the command; after a command, accepted
    // or not, none is cached.
    bool cached_after;
    const char *log_text;  /* must appear (null: nothing particular) */
    bool no_calls = false; /* neither cluster contacted */
};

void PrintTo(const OnlineCase &c, std::ostream *os) { *os << c.name; }

/* clang-format off */
const OnlineCase kOnlineCases[] = {
    {"onoff_named_system", "OnOff", "rsys1", nullptr, nullptr, nullptr, true, false,
     0, "firstOnlineMonitor", true, true, "rsys1", true, false, nullptr},
    {"onoff_with_blank_reuses_cached", " On Off\t", "rsys1", nullptr, nullptr, nullptr, true, true,
     0, "firstOnlineMonitor", true, true, "rsys1", true, false,
     "Remote cluster handle is retrieved from the previously stored cookie."},
    {"onlineonly_no_node_write", "OnlineOnly", "rsys2", nullptr, nullptr, nullptr, true, false,
     0, "firstOnlineMonitor", false, true, "rsys2", true, false, nullptr},
    {"empty_mode_refused", "", "rsys1", nullptr, nullptr, nullptr, true, false,
     1, "", false, false, nullptr, false, false, "ControlMode attribute is not set.", true},
    {"misspelt_mode_refused", "MonitorOnyl", "rsys1", nullptr, nullptr, nullptr, true, false,
     1, "", false, false, nullptr, false, false,
     "ControlMode attribute value is incorrect. Valid ControlMode attribute values are: OnOff, "
     "OnlineOnly or MonitorOnly.",
     true},
    {"undecodable_password_refused", "OnOff", "rsys1", "Password", "AB", nullptr, true, false,
     1, "", false, false, nullptr, false, false, "Error in decrypting the password.", true},
    {"any_lower_case", "OnOff", "any", nullptr, nullptr, nullptr, true, false,
     0, "firstOnlineMonitor", true, true, nullptr, true, false,
     "Trying to online rsg = rsg1 on ANY remote system"},
    {"any_with_blanks", "OnOff", " a N y ", nullptr, nullptr, nullptr, true, false,
     0, "firstOnlineMonitor", true, true, nullptr, true, false, nullptr},
    {"monitoronly_lower_with_blanks", " monitor\tONLY ", "rsys1", nullptr, nullptr, nullptr, true,
     true, 0, "firstOnlineMonitor", false, false, nullptr, false, true,
     "ControlMode is set to MonitorOnly. Hence, Online is a no-op", true},
    {"broker_ip_missing", "OnOff", "rsys1", "BrokerIp", nullptr, nullptr, true, true,
     2, "", false, false, nullptr, false, true, nullptr, true},
    {"local_unreachable_onlineonly", "OnlineOnly", "rsys1", nullptr, nullptr, "HRXClusterOpenLocal",
     true, true, 0, "", false, false, nullptr, false, true, nullptr},
    {"onoff_node_write_fails", "OnOff", "rsys1", nullptr, nullptr, "HRXObjSetAttribute", true, true,
     0, "", false, false, nullptr, false, true, nullptr},
    {"remote_unreachable", "OnOff", "rsys1", nullptr, nullptr, nullptr, false, false,
     0, "", true, false, nullptr, false, false, nullptr},
    {"empty_address_passed_on", "OnOff", "rsys1", "IpAddress", "", nullptr, true, false,
     0, "", true, false, nullptr, false, false, nullptr},
    {"command_rejected", "OnOff", "rsys1", nullptr, nullptr, "HRXGrpOnline", true, false,
     0, "firstOnlineMonitor", true, true, "rsys1", false, false,
     "Cluster Handle Cookie is not set."},
};
/* clang-format on */

class OnlinePaths : public AgentTest, public ::testing::WithParamInterface<OnlineCase> {};

// Takes monitoronly_lower_with_blanks as follows: " monitor\tONLY " is matched without regard to
// case or blanks, so the call returns 0, leaves firstOnlineMonitor, writes no node, sends no
// command and keeps the stored connection.
TEST_P(OnlinePaths, ResultMarkersNodeAndCommand)
{
    const OnlineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    args_.set("ControlMode", {c.control_mode}).set("HRXSysName", {c.sys_name});
    if (c.override_attr != nullptr)
        args_.set_or_remove(c.override_attr, c.override_value);
    prepare_call(c.remote_reachable, c.precache, c.fail_op);

    EXPECT_EQ(yondra_online(Model::kResource, args_.list()), c.result) << log_dump();

    EXPECT_EQ(markers(), c.markers);
    // OnOff writes the node and OnlineOnly does not. If the write fails, the call stops there and
    // sends no command.
    EXPECT_EQ(offline_monitoring_node(), c.node_written ? Model::kThisSystem : "");
    std::vector<std::string> commands = trace_of("HRXGrpOnline");
    // Ends the test on a mismatch, since commands[0] would not exist.
    ASSERT_EQ(commands.size(), c.command_sent ? 1u : 0u) << log_dump();
    if (c.command_sent) {
        const std::string &line = commands[0];
        EXPECT_NE(line.find(Model::kRsg), std::string::npos) << line;
        if (c.target != nullptr) {
            EXPECT_NE(line.find(c.target), std::string::npos) << line;
        } else {
            // A command for any system must name neither rsys1 nor rsys2.
            EXPECT_EQ(line.find("rsys"), std::string::npos) << line;
        }
    }
    if (c.node_written && c.command_sent) {
        // This system must be recorded as the monitoring node before the remote group is told to
        // start.
        EXPECT_LT(trace_index("HRXObjSetAttribute"), trace_index("HRXGrpOnline"));
    }
    if (c.command_sent && c.target != nullptr) {
        // The target reaches 4 when the command is accepted and stays at 1 when it is refused.
        EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, c.target), c.accepted ? 4u : 1u);
    }
    if (c.command_sent && !c.accepted) {
        // Message 7 reports the refused command, and once only.
        EXPECT_EQ(count_numbered(7), 1);
    }
    EXPECT_EQ(cached_connection() != 0, c.cached_after);
    if (c.log_text != nullptr) {
        EXPECT_TRUE(has_text(c.log_text)) << log_dump();
    }
    if (c.no_calls)
        expect_no_api_calls();
    // The call must give up on a missing attribute before it logs the cookies directory.
    if (c.result == 2) {
        EXPECT_FALSE(has_text("Cookies directory is " + marker_dir_text())) << log_dump();
    }
    expect_cached_connections(c.cached_after ? 1 : 0);
}

// googletest builds the test names from the row names, which must therefore be unique and free of
// blanks and punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Online, OnlinePaths, ::testing::ValuesIn(kOnlineCases),
                         [](const ::testing::TestParamInfo<OnlineCase> &info) {
                             return std::string(info.param.name);
                         });

using OnlineTest = AgentTest;

/* Online checks no value itself: an empty address or group goes to the cluster as it is. */
TEST_F(OnlineTest, EmptyAddressIsTriedAsItIs)
{
    args_.set("IpAddress", {""});
    EXPECT_EQ(yondra_online(Model::kResource, args_.list()), 0u);
    ASSERT_EQ(trace_of("HRXClusterOpen").size(), 1u);
    // Matches from the start of the line, so the empty address must be the first argument,
    // directly followed by the port.
    EXPECT_EQ(trace_of("HRXClusterOpen")[0].rfind("HRXClusterOpen(\"\", 14141, ", 0), 0u);
    // Must stop here if message 3 is missing, because the next line dereferences the pointer.
    ASSERT_NE(find_numbered(3), nullptr) << log_dump();
    EXPECT_NE(find_numbered(3)->text.find("(ip address )"), std::string::npos);
    EXPECT_EQ(markers(), "");
}

// Unlike an empty address, an empty group name gets as far as the command. The cluster answers -1,
// so message 7 appears, the marker is left, no connection stays cached and the result is still 0.
TEST_F(OnlineTest, EmptyGroupNameIsSentAsItIs)
{
    args_.set("GroupName", {""});
    EXPECT_EQ(yondra_online(Model::kResource, args_.list()), 0u);
    ASSERT_EQ(trace_of("HRXGrpOnline").size(), 1u);
    EXPECT_NE(trace_of("HRXGrpOnline")[0].find(", \"\", \"rsys1\", 0, null) -> -1"),
              std::string::npos)
        << trace_of("HRXGrpOnline")[0];
    EXPECT_EQ(count_numbered(7), 1) << log_dump();
    EXPECT_EQ(markers(), "firstOnlineMonitor");
    EXPECT_EQ(cached_connection(), 0u);
}

TEST_F(OnlineTest, OwnMessageUnderItsLabel)
{
    args_.set("ControlMode", {"monitoronly"});
    ASSERT_EQ(yondra_online(Model::kResource, args_.list()), 0u);
    int i = index_of("ControlMode is set to MonitorOnly. Hence, Online is a no-op");
    ASSERT_GE(i, 0) << log_dump();
    // Copied, so the checks below do not depend on how long the list lives.
    LogLine line = log_lines()[static_cast<size_t>(i)];
    EXPECT_EQ(line.function, "yondra_online");
    EXPECT_EQ(line.source, ".\\Yondra");
    EXPECT_EQ(line.form, HRXSI_LOG_DEBUG);
}

// noOpOffline, which yondra_offline leaves, is among the markers that an online must not remove.
TEST_F(OnlineTest, OtherMarkersUntouched)
{
    for (const char *m :
         {"firstProbe", "firstOfflineMonitor", "onlineNode", "offlineNode", "noOpOffline"})
        make_marker(m);
    ASSERT_EQ(yondra_online(Model::kResource, args_.list()), 0u);
    EXPECT_EQ(markers(), "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                         "offlineNode,onlineNode");
}

} /* namespace */
