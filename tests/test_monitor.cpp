/*
 * Runs yondra_monitor against simulated local and remote clusters and checks its result together
 * with its side effects: marker files, the cached remote connection, API call counts and log
 * lines. Most scenarios are rows built by chained setters; run_table() resets the world for each
 * row, arranges it, makes one call and compares the outcome. Log texts count as much as results,
 * because several branches return the same MON_OFFLINE or MON_UNKNOWN and the text tells them
 * apart. The separate tests cover what one row cannot show, such as the order of log lines, state
 * carried from call to call, and a connection dropped midway.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "entrypoints/entrypoints.h"
#include "testkit.h"

using namespace testkit;

namespace {

// Counting this text gives the number of remote connection requests served from the cache: one
// when the same call opened the connection, two when it was cached before the call.
const char kReused[] = "Remote cluster handle is retrieved from the previously stored cookie.";
const char kParallelFailed[] =
    "Error in getting resource (res1) parallel behavior. Returning the State as Unknown.";
const char kMonitoringNodeFailed[] =
    "Error in getting Resource (res1) offline monitoring node. Returning the State as Unknown.";
// This answer, the control mode one, the no-op one and the crash one all come with MON_OFFLINE, so
// these texts are what proves which branch replied.
const char kOfflineNode[] = "OfflineNode is detected, hence returning Offline ignoring the actual "
                            "state of Remote Service Group.";
const char kControlMode[] = "Control Mode is set to either MonitorOnly or OnlineOnly for which "
                            "Offline EP is a no-op. Hence, returning State as Offline.";
const char kNoOp[] = "Returning no-op offline for Resource (res1) since the Local Service Group "
                     "is online on other cluster node";
const char kLsgFailed[] =
    "Error in getting Local Service Group State. Returning the State as Unknown.";
const char kCrash[] = "Node Crash Detected. Local Service Group is Online or Going to be Online or "
                      "Going to be Offline on some other system in Local Cluster. Returning the "
                      "State as Offline.";
const char kRsgFailed[] =
    "Error in getting Remote Service Group State. Returning the State as Unknown.";
const char kEvaluated[] = "Both RSG and LSG States are retrieved correctly.";
// The trailing space is part of the expected text.
const char kOnlineCookies[] = "Online node cookies are set. ";
// The spelling follows the logged message; changing it here alone would make the global state row
// fail.
const char kGlobal[] = "Monitoring the Globle State of Remote Service Group.";
const char kPerSystem[] = "Monitoring the per System State of Remote Service Group.";

/* One monitor call on the standard model: what to set up and what must come out. */
struct Case {
    // Starts from the field defaults below, so a row spells out just what differs from an ordinary
    // OnOff, non-parallel set-up. The setters return the same object and may be chained in any
    // order, since nothing is applied before arrange().
    explicit Case(const char *n) : name(n) {}

    /* clang-format off */
    Case &markers(std::vector<std::string> m) { before = std::move(m); return *this; }
    Case &lsg(uint32_t here, uint32_t other) { lsg_here = here; lsg_other = other; return *this; }
    Case &rsg(uint32_t first, uint32_t second) { rsg1 = first; rsg2 = second; return *this; }
    // Marks the local group as parallel; with true, the resource's HRXSysName attribute is also
    // set to the first remote system when the row is arranged.
    Case &parallel(bool localized = false) { is_parallel = true; localize = localized; return *this; }
    Case &mode(const char *m) { control_mode = m; return *this; }
    Case &system(const char *s) { sys_name = s; return *this; }
    Case &monitoring_node(const char *s) { omn = s; return *this; }
    Case &policy(std::vector<std::string> p) { int_offline = std::move(p); return *this; }
    // Makes the nth call of the named API function fail. For example, fail("HRXObjGetState", 2) on
    // a non-parallel row lets the local group query succeed and breaks the remote one.
    Case &fail(const char *op, int nth = 1) { fail_op = op; fail_nth = nth; return *this; }
    Case &unreachable() { remote_down = true; return *this; }
    // Removes the argument altogether, whereas blank() keeps it with one empty value. The monitor
    // treats the two differently: a missing BrokerIp leaves the markers in place, a blank
    // IpAddress clears them.
    Case &without(const char *attr) { missing = attr; return *this; }
    Case &blank(const char *attr) { empty = attr; return *this; }
    /* clang-format on */
    Case &expect(int32_t r, const char *m, bool c, const char *text, int num = 0, int open = 1)
    {
        // The marker list is one comma-joined string with the names in alphabetical order,
        // whatever order markers() was given. A num of 0 means no numbered message is checked, and
        // open is the expected count of remote opens, failed attempts included.
        result = r;
        after = m;
        cached = c;
        answer = text;
        answer_num = num;
        opens = open;
        return *this;
    }

    // The pointers are stored as given and not copied, so they must outlive the row; string
    // literals and the Model constants do.
    const char *name;
    std::vector<std::string> before;
    uint32_t lsg_here = 1, lsg_other = 1, rsg1 = 1, rsg2 = 1;
    bool is_parallel = false, localize = false, remote_down = false;
    const char *control_mode = "OnOff";
    // A null pointer here and in omn means that the setting is left as the standard model or
    // arguments have it. An empty string is a real value and is applied, as in the row with an
    // empty monitoring node.
    const char *sys_name = nullptr;
    const char *omn = nullptr;
    std::vector<std::string> int_offline;
    const char *fail_op = nullptr;
    int fail_nth = 1;
    const char *missing = nullptr;
    const char *empty = nullptr;

    int32_t result = MON_UNKNOWN;
    const char *after = "";
    bool cached = false;
    // Null skips the text check, for rows identified by their message number alone.
    const char *answer = nullptr;
    int answer_num = 0;
    int opens = 1;
};

// Keeps the simulated clusters, the marker directory and the argument list in step: remote_ and
// args_ are shared by the helpers and tests, and reset_world() renews both.
class MonitorTest : public AgentTest {
protected:
    // Reads args_ at the time of the call, so a test can edit the arguments between two calls and
    // the next one sees the change.
    int32_t monitor(void *reserved = nullptr)
    {
        return yondra_monitor(Model::kResource, args_.list(), reserved);
    }

    /* A fresh world between the cases of one table. */
    void reset_world()
    {
        // check() compares absolute totals, such as exactly one HRXClusterOpen, so counts, cookies
        // and log lines left by the previous row would spoil the next one.
        HRXSiReset();
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        // Markers are files on disk, so they are deleted by name, resource name first and marker
        // name after it. Removing a file that does not exist returns false and does not throw.
        for (const char *m : kAllMarkers)
            std::filesystem::remove(marker_dir() / (std::string(Model::kResource) + m));
        // The model must be rebuilt after the reset, and remote_ taken from the new one, because
        // the later state, reachability and attribute calls address the remote cluster through it.
        remote_ = build_standard_model();
        args_ = standard_args();
    }

    // Turns a row into markers, cluster state and arguments. It expects a world fresh from
    // reset_world(), since it adds to what is there and clears nothing left by an earlier row.
    void arrange(const Case &c)
    {
        for (const auto &m : c.before)
            make_marker(m);
        // All four states are written for every row, so a row without lsg() or rsg() runs with the
        // value 1 from Case and does not depend on what the model was built with.
        HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, c.lsg_here);
        HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, c.lsg_other);
        HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, c.rsg1);
        HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem2, c.rsg2);
        if (c.is_parallel)
            HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 1);
        // This changes the attribute stored on the resource in the local cluster. The HRXSysName
        // passed to the monitor is a separate input, set further down from sys_name.
        if (c.localize)
            HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "HRXSysName", Model::kRemoteSystem1,
                                 1);
        if (c.omn)
            HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode", c.omn, 0);
        if (c.remote_down)
            HRXSiSetReachable(remote_, 0);
        args_.set("ControlMode", {c.control_mode});
        if (c.sys_name)
            args_.set("HRXSysName", {c.sys_name});
        // An empty list keeps the ReturnIntOffline of the standard arguments; otherwise the
        // argument is replaced as a whole, so no earlier value is mixed with the row's policy.
        if (!c.int_offline.empty()) {
            args_.remove("ReturnIntOffline");
            args_.add("ReturnIntOffline", c.int_offline);
        }
        if (c.empty)
            args_.set(c.empty, {""});
        // Removal follows the other argument edits, so it wins if a row also sets the same
        // attribute.
        if (c.missing)
            args_.remove(c.missing);
        // Armed last, so that no set-up step can use up the call that is meant to fail inside the
        // monitor.
        if (c.fail_op)
            HRXSiInjectFailure(c.fail_op, c.fail_nth, 1, 1);
    }

    // Compares everything one call leaves behind. The checks are non-fatal, so a single run
    // reports every mismatch of a row.
    void check(const Case &c, int32_t r)
    {
        EXPECT_EQ(r, c.result) << log_dump();
        EXPECT_EQ(markers(), c.after);
        EXPECT_EQ(cached_connection() != 0, c.cached);
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), c.opens);
        // One open connection is allowed, and only if the row expects it to stay cached. An
        // uncached but unclosed handle would show up here even though the cookie check passes.
        EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), c.cached ? 1 : 0);
        // Starts after the connections, which were compared above; every other kind of resource
        // must be fully released on all paths, failed ones included.
        for (int kind = HRXSI_STRINGS; kind < HRXSI_KINDS; ++kind)
            EXPECT_EQ(HRXSiOutstanding(kind), 0) << "kind " << kind;
        if (c.answer) {
            // Exactly one occurrence is required, so an answer logged twice fails as well as one
            // not logged.
            EXPECT_EQ(count_text(c.answer), 1) << c.answer << "\n" << log_dump();
        }
        if (c.answer_num) {
            EXPECT_EQ(count_numbered(c.answer_num), 1) << log_dump();
            const LogLine *notice = find_numbered(c.answer_num);
            // The null test is needed because the count above does not stop the test when the
            // message is absent. Numbers from 16820 up are the notices, such as 16823 for the
            // no-op offline, and must carry level 4 and the monitor's name.
            if (notice != nullptr && c.answer_num >= 16820) {
                EXPECT_EQ(notice->level, 4);
                EXPECT_EQ(notice->function, "yondra_monitor");
            }
        }
        expect_cached_connections(c.cached ? 1 : 0);
    }

    // The reset comes before each row and not after it, so rows do not depend on their order and
    // the state of the last one remains until the fixture ends.
    void run_table(const std::vector<Case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            reset_world();
            arrange(c);
            check(c, monitor());
        }
    }
};

// The rows show three treatments of the markers. A missing argument, a bad ReturnIntOffline, an
// unreadable monitoring node or an unreachable local cluster deletes none of them in answering. A
// failed verification, connection, group class or state query clears them, sparing noOpOffline.
// Where the second local open fails, changes made earlier in the call stay: firstOfflineMonitor
// and onlineNode have already become offlineNode.
TEST_F(MonitorTest, PreparationAndConnectionFailures)
{
    // The connection column follows how far the call got. Failures before the first remote request
    // expect 0 opens, an unreachable remote cluster expects 1 open and nothing cached, and
    // failures in the local phases leave the new connection cached. The unreadable remote group
    // state comes after the second request and ends with the connection closed.
    run_table({
        Case("attribute missing")
            .markers({"firstProbe", "offlineNode"})
            .without("BrokerIp")
            .expect(MON_UNKNOWN, "firstProbe,offlineNode", false,
                    "Attribute BrokerIp not found in the argument list.", 0, 0),
        Case("ReturnIntOffline missing")
            .markers({"onlineNode"})
            .without("ReturnIntOffline")
            .expect(MON_UNKNOWN, "onlineNode", false,
                    "Attribute ReturnIntOffline not found in the argument list.", 0, 0),
        Case("bad ReturnIntOffline")
            .markers({"onlineNode", "firstProbe"})
            .policy({"remoteoffline"})
            .expect(MON_UNKNOWN, "firstProbe,onlineNode", false, nullptr, 360, 0),
        Case("verification failed")
            .markers({"firstProbe", "firstOnlineMonitor", "firstOfflineMonitor", "onlineNode",
                      "offlineNode", "noOpOffline"})
            .blank("IpAddress")
            .expect(MON_UNKNOWN, "noOpOffline", false, "IpAddress attribute is not set.", 351, 0),
        Case("control mode of blanks only")
            .markers({"onlineNode"})
            .mode(" \t ")
            .expect(MON_UNKNOWN, "", false, "ControlMode attribute is not set.", 356, 0),
        Case("remote cluster unreachable")
            .markers({"firstProbe", "onlineNode", "noOpOffline"})
            .unreachable()
            .expect(MON_UNKNOWN, "noOpOffline", false, nullptr, 3),
        Case("local cluster unreachable first")
            .markers({"firstProbe", "onlineNode"})
            .fail("HRXClusterOpenLocal", 1)
            .expect(MON_UNKNOWN, "firstProbe,onlineNode", true, nullptr, 4),
        Case("parallel class unreadable")
            .markers({"firstProbe", "onlineNode", "noOpOffline"})
            .fail("HRXResGetGrpName", 1)
            .expect(MON_UNKNOWN, "noOpOffline", true, kParallelFailed, 9),
        Case("online node search failed")
            .parallel()
            .markers({"offlineNode", "firstProbe"})
            .fail("HRXObjGetState", 1)
            .expect(MON_UNKNOWN, "", true, kParallelFailed, 11),
        Case("offline monitoring node unreadable")
            .monitoring_node(Model::kOtherSystem)
            .markers({"offlineNode", "firstProbe"})
            .fail("HRXAttrGetStr", 1)
            .expect(MON_UNKNOWN, "firstProbe,offlineNode", true, kMonitoringNodeFailed, 358),
        Case("local cluster unreachable second")
            .markers({"firstProbe", "onlineNode"})
            .fail("HRXClusterOpenLocal", 2)
            .expect(MON_UNKNOWN, "firstProbe,onlineNode", true, nullptr, 4),
        Case("local unreachable second after offlineNode was dropped")
            .parallel()
            .markers({"offlineNode", "firstProbe"})
            .fail("HRXClusterOpenLocal", 2)
            .expect(MON_UNKNOWN, "firstProbe", true, nullptr, 4),
        Case("local unreachable second after the offline markers")
            .parallel()
            .markers({"firstOfflineMonitor", "onlineNode"})
            .fail("HRXClusterOpenLocal", 2)
            .expect(MON_UNKNOWN, "offlineNode", true, nullptr, 4),
        Case("LSG state unreadable")
            .markers({"firstProbe", "onlineNode", "noOpOffline"})
            .fail("HRXObjGetState", 1)
            .expect(MON_UNKNOWN, "noOpOffline", true, kLsgFailed, 11),
        Case("RSG state unreadable")
            .markers({"firstProbe", "onlineNode", "noOpOffline"})
            .fail("HRXObjGetState", 2)
            .expect(MON_UNKNOWN, "noOpOffline", false, kRsgFailed, 12),
    });
}

// These answers are given between the two remote requests, so each row expects one open and a
// connection still cached. Control modes match regardless of case and blanks: "monitoronly" and "
// Online Only " behave like the plain spellings.
TEST_F(MonitorTest, EarlyAnswers)
{
    // All rows but one set both remote systems to 4, the state that full evaluation reports as
    // online. A branch that failed to answer early would therefore tend to show up as a different
    // result and not pass by chance.
    run_table({
        Case("parallel LSG online on another system")
            .parallel()
            .markers({"offlineNode", "firstOfflineMonitor"})
            .lsg(1, 4)
            .rsg(4, 4)
            .expect(MON_OFFLINE, "firstOfflineMonitor,offlineNode", true,
                    "Returning offline since Local Service Group is online on system (sysB)"),
        Case("parallel LSG starting here")
            .parallel()
            .markers({"offlineNode"})
            .lsg(17, 1)
            .expect(MON_OFFLINE, "offlineNode", true,
                    "Returning offline since Local Service Group is online on system (sysA)"),
        Case("offline node, OnlineOnly")
            .mode("OnlineOnly")
            .markers({"offlineNode", "firstOfflineMonitor"})
            .lsg(4, 1)
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kOfflineNode),
        Case("offline node, monitoring node elsewhere")
            .monitoring_node(Model::kOtherSystem)
            .markers({"offlineNode"})
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kOfflineNode),
        Case("offline node, OnOff without a monitoring node value")
            .monitoring_node("")
            .markers({"offlineNode"})
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kOfflineNode),
        Case("offline node, parallel MonitorOnly, running nowhere")
            .parallel()
            .mode("monitoronly")
            .markers({"offlineNode"})
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kOfflineNode),
        Case("control mode answer")
            .mode("MonitorOnly")
            .markers({"firstOfflineMonitor", "onlineNode"})
            .lsg(4, 1)
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kControlMode),
        Case("control mode answer, localized class with offlineNode")
            .parallel(true)
            .mode(" Online Only ")
            .markers({"offlineNode", "firstOfflineMonitor"})
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kControlMode),
        Case("no-op offline of a parallel LSG")
            .parallel()
            .markers({"firstOfflineMonitor", "noOpOffline", "onlineNode"})
            .lsg(1, 4)
            .rsg(4, 4)
            .expect(MON_OFFLINE, "offlineNode", true, kNoOp, 16823),
        Case("node crash")
            .markers({"firstProbe", "onlineNode"})
            .lsg(1, 4)
            .rsg(4, 4)
            .expect(MON_OFFLINE, "firstProbe,offlineNode", true, kCrash),
    });
}

// Each row reaches the remote state query, so each expects the connection closed and nothing
// cached. The choice of system matters: rsg(1, 4) gives an intentional offline when the per-system
// state is read, but online when HRXSysName is " a Ny" and the global state is taken.
TEST_F(MonitorTest, FullEvaluation)
{
    // The first probe rows differ by onlineNode. For lsg(1, 4) and rsg(4, 1), a parallel group
    // with that marker is evaluated as online, while a non-parallel one without it is reported
    // offline and gets offlineNode.
    run_table({
        Case("online")
            .markers({"offlineNode", "firstOnlineMonitor", "firstOfflineMonitor"})
            .lsg(4, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "firstOfflineMonitor,onlineNode", false, kEvaluated),
        Case("offline, failover")
            .markers({"onlineNode", "firstOfflineMonitor"})
            .lsg(4, 1)
            .rsg(1, 1)
            .expect(MON_OFFLINE, "offlineNode", false, kEvaluated),
        Case("intentional offline")
            .policy({"RemoteOffline"})
            .lsg(4, 1)
            .rsg(1, 4)
            .expect(MON_INTENTIONAL_OFFLINE, "offlineNode", false, kPerSystem, 16820),
        Case("online with a policy")
            .policy({"RemotePartial"})
            .lsg(4, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kOnlineCookies),
        Case("any system takes the global state")
            .system(" a Ny")
            .lsg(4, 1)
            .rsg(1, 4)
            .expect(MON_ONLINE, "onlineNode", false, kGlobal),
        Case("offline node on the monitoring node")
            .monitoring_node("SYSA")
            .markers({"offlineNode"})
            .lsg(1, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kEvaluated),
        Case("parallel offline node, running nowhere, OnOff")
            .parallel()
            .markers({"offlineNode"})
            .expect(MON_OFFLINE, "", false, kEvaluated),
        Case("parallel offline recorded, then online")
            .parallel()
            .markers({"firstOfflineMonitor", "onlineNode"})
            .lsg(4, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kEvaluated),
        Case("offline node with an online requested")
            .markers({"offlineNode", "firstOnlineMonitor"})
            .lsg(4, 1)
            .rsg(8, 1)
            .expect(MON_OFFLINE, "firstOnlineMonitor,offlineNode", false,
                    "User called 'hrxobj -online' for the resource. Defaulting the Local Service "
                    "Group State as OFFLINE|STARTING."),
        Case("localized class with offline node")
            .parallel(true)
            .markers({"offlineNode"})
            .lsg(1, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kEvaluated),
        Case("first probe of a parallel LSG active elsewhere")
            .parallel()
            .markers({"firstProbe", "onlineNode"})
            .lsg(1, 4)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kEvaluated),
        Case("first probe, not online before")
            .markers({"firstProbe"})
            .lsg(1, 4)
            .rsg(4, 1)
            .expect(MON_OFFLINE, "offlineNode", false, kEvaluated),
        Case("first probe, active nowhere else")
            .markers({"firstProbe", "onlineNode"})
            .lsg(4, 1)
            .rsg(4, 1)
            .expect(MON_ONLINE, "onlineNode", false, kEvaluated),
    });
}

// Checks that one call needs just one real open although it asks for the connection twice: the
// second request finds the handle cached by the first, hence a single reuse message.
TEST_F(MonitorTest, EvaluationRequestsTheRemoteConnectionTwiceAndClosesIt)
{
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, 4);
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
    EXPECT_EQ(monitor(), MON_ONLINE) << log_dump();
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    EXPECT_EQ(count_text(kReused), 1);
    // The table expects this text when a ReturnIntOffline policy is given; with the standard
    // arguments it must not appear.
    EXPECT_EQ(count_text("Online node cookies are set. "), 0);
    EXPECT_EQ(cached_connection(), 0u);
    /* The local phases run between the two requests and close what they open. */
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), 2);
    // Two local connections and the remote one.
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 3);
}

TEST_F(MonitorTest, FailedRsgStateClosesBeforeTheFinalClose)
{
    make_marker("onlineNode");
    // The second state query is the remote one, after the local group's. The last argument is 0
    // here, where the table passes 1 and expects message 12; this run expects the failure without
    // that message.
    HRXSiInjectFailure("HRXObjGetState", 2, 1, 0);
    EXPECT_EQ(monitor(), MON_UNKNOWN);
    int answer = index_of(kRsgFailed);
    ASSERT_GE(answer, 0) << log_dump();
    EXPECT_EQ(count_text("Cluster Handle Cookie is not set."), 1);
    // The final close finds no cookie because the failure path has already closed the connection,
    // so its message must come after the answer.
    EXPECT_GT(index_of("Cluster Handle Cookie is not set."), answer);
    // The search starts at the reuse message, so closes logged during the local phases, before the
    // second remote request, cannot be taken for the remote one.
    EXPECT_LT(index_of("Successfully closed connection to the cluster.", index_of(kReused)),
              answer);
    EXPECT_EQ(count_numbered(12), 0); /* no error record */
    EXPECT_EQ(cached_connection(), 0u);
    EXPECT_EQ(markers(), "");
}

// Follows two calls in a row. The crash answer swaps onlineNode for offlineNode but keeps
// firstProbe, and the second call, with the same cluster states, goes on to the evaluation and
// reports online.
TEST_F(MonitorTest, NodeCrashKeepsFirstProbeForTheNextCall)
{
    make_marker("firstProbe");
    make_marker("onlineNode");
    /* The monitoring node lets the next call pass the offline-node answer. */
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode", Model::kThisSystem,
                         0);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, 4);
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);

    EXPECT_EQ(monitor(), MON_OFFLINE);
    EXPECT_TRUE(has_text(kCrash)) << log_dump();
    EXPECT_EQ(markers(), "firstProbe,offlineNode");
    EXPECT_NE(cached_connection(), 0u);

    // Clears the log but not the call counts. The two reuse messages below thus belong to the
    // second call alone, while the single open covers both calls.
    HRXSiFwLogClear();
    EXPECT_EQ(monitor(), MON_ONLINE) << log_dump();
    EXPECT_FALSE(has_text(kCrash));
    EXPECT_EQ(markers(), "onlineNode");
    EXPECT_EQ(count_text(kReused), 2);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    EXPECT_EQ(cached_connection(), 0u);
}

TEST_F(MonitorTest, ConnectionLeftByAnEarlyAnswerIsReused)
{
    // The local open fails after the remote connection was made, so the call ends with the handle
    // cached. The failure applies once; the last call of this test gets through its local phases.
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 1, 1);
    EXPECT_EQ(monitor(), MON_UNKNOWN);
    uint64_t handle = cached_connection();
    ASSERT_NE(handle, 0u) << log_dump();
    EXPECT_EQ(count_text(kReused), 0);

    /* A call that ends before it connects leaves the cached connection alone. */
    ArgList full = args_;
    args_.remove("Password");
    HRXSiFwLogClear();
    EXPECT_EQ(monitor(), MON_UNKNOWN);
    EXPECT_EQ(cached_connection(), handle);
    // Puts back the complete arguments, Password included, so that the last call can connect.
    args_ = full;

    HRXSiFwLogClear();
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, 4);
    HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
    EXPECT_EQ(monitor(), MON_ONLINE) << log_dump();
    // Both requests of this call are served by the handle from the first call, and the evaluation
    // then closes it.
    EXPECT_EQ(count_text(kReused), 2);
    EXPECT_FALSE(
        has_text("Successfully openned a new connection to the remote cluster 192.0.2.10"));
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    EXPECT_EQ(cached_connection(), 0u);
}

/* Another call may close the cached connection between the reachability test and the state
 * query: the second request then opens anew, and when that fails the answer is unknown with
 * the markers cleared. */
TEST_F(MonitorTest, ConnectionClosedByAnotherCallBetweenTheRequests)
{
    struct Scenario {
        const char *name;
        bool reopen_fails;
        int32_t result;
        const char *markers_after;
    };
    const Scenario scenarios[] = {
        {"reopened", false, MON_ONLINE, "noOpOffline,onlineNode"},
        {"reopen fails", true, MON_UNKNOWN, "noOpOffline"},
    };
    for (const auto &s : scenarios) {
        SCOPED_TRACE(s.name);
        reset_world();
        cache_remote_connection();
        // Remembered because the cookie is dropped later while the handle itself stays open, and
        // the test has to close it by hand.
        const uint64_t first = cached_connection();
        ASSERT_NE(first, 0u);
        for (const char *m : {"firstProbe", "offlineNode", "firstOnlineMonitor", "noOpOffline"})
            make_marker(m);
        HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, 4);
        HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, 4);
        // Armed after the connection was cached, so the failing open is the monitor's second
        // request and not the preparation.
        if (s.reopen_fails)
            HRXSiInjectFailure("HRXClusterOpen", 1, 1, 1);
        HRXSiFwDropCookieOnGet(Model::kResource, 2); /* the second request finds nothing cached */
        HRXSiFwLogClear();

        EXPECT_EQ(monitor(), s.result) << log_dump();
        EXPECT_EQ(markers(), s.markers_after);
        EXPECT_EQ(count_text(kReused), 1);
        // One open comes from the preparation and one from the second request; a failed attempt
        // counts too, so both scenarios expect 2.
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 2);
        EXPECT_EQ(count_numbered(3), s.reopen_fails ? 1 : 0);
        EXPECT_EQ(cached_connection(), 0u);
        // Dropping the cookie does not close the handle. Without this close the first connection
        // would still be outstanding in the loop below, which unlike check() includes connections.
        EXPECT_EQ(HRXClusterClose(reinterpret_cast<HRXHandle>(static_cast<uintptr_t>(first)), 0),
                  0); /* what the other call did */
        for (int kind = 0; kind < HRXSI_KINDS; ++kind)
            EXPECT_EQ(HRXSiOutstanding(kind), 0) << "kind " << kind;
    }
}

// Runs each scenario once with a null third argument and once with a filled buffer, then compares
// results, markers and log texts. Differences would reveal that the argument is read, a changed
// buffer that it is written.
TEST_F(MonitorTest, ThirdArgumentHasNoEffect)
{
    struct Scenario {
        const char *name;
        std::vector<std::string> before;
        uint32_t lsg_here;
        uint32_t lsg_other;
        uint32_t rsg;
    };
    const Scenario scenarios[] = {
        {"evaluation", {"firstProbe"}, 4, 1, 4},
        {"early answer", {"firstProbe", "onlineNode"}, 1, 4, 4},
    };
    for (const auto &s : scenarios) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> texts[2];
        int32_t results[2];
        std::string after[2];
        unsigned char sentinel[64];
        std::memset(sentinel, 0xA5, sizeof sentinel);
        for (int i = 0; i < 2; ++i) {
            // The first run changes markers and may leave a connection cached, so the second needs
            // a fresh world for the comparison to mean anything.
            reset_world();
            for (const auto &m : s.before)
                make_marker(m);
            HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, s.lsg_here);
            HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, s.lsg_other);
            HRXSiSetState(remote_, Model::kRsg, Model::kRemoteSystem1, s.rsg);
            results[i] = monitor(i == 0 ? nullptr : sentinel);
            after[i] = markers();
            for (const auto &l : log_lines())
                texts[i].push_back(l.text);
            expect_cached_connections(cached_connection() != 0 ? 1 : 0);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(after[0], after[1]);
        EXPECT_EQ(texts[0], texts[1]);
        for (unsigned char b : sentinel)
            ASSERT_EQ(b, 0xA5);
    }
}

/* The unknown answers that clear the markers say so after the markers are gone. */
TEST_F(MonitorTest, UnknownAnswersFollowTheMarkerDeletion)
{
    struct Scenario {
        const char *name;
        const char *fail_op;
        int nth;
        const char *answer;
    };
    const Scenario scenarios[] = {
        {"parallel class", "HRXResGetGrpName", 1, kParallelFailed},
        {"LSG state", "HRXObjGetState", 1, kLsgFailed},
        {"RSG state", "HRXObjGetState", 2, kRsgFailed},
    };
    for (const auto &s : scenarios) {
        SCOPED_TRACE(s.name);
        reset_world();
        // Gives the deletion something to remove, since its log line is what the order is measured
        // against.
        make_marker("firstOnlineMonitor");
        HRXSiInjectFailure(s.fail_op, s.nth, 1, 1);
        EXPECT_EQ(monitor(), MON_UNKNOWN);
        // The marker's path is the resource name directly followed by the marker name, with no
        // separator, as in reset_world().
        const std::string deleted = "Successfully deleted Cookie " +
                                    (marker_dir() / "res1firstOnlineMonitor").string() + ".";
        int gone = index_of(deleted);
        // Fatal on purpose: a missing line gives a negative index, and the comparison after it
        // would then pass for any answer found.
        ASSERT_GE(gone, 0) << log_dump();
        EXPECT_GT(index_of(s.answer), gone) << log_dump();
        expect_cached_connections(cached_connection() != 0 ? 1 : 0);
    }
}

// Uses the node crash set-up because that one call logs both of the monitor's own messages checked
// here.
TEST_F(MonitorTest, OwnMessagesUseTheMonitorLabel)
{
    make_marker("firstProbe");
    make_marker("onlineNode");
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, 4);
    EXPECT_EQ(monitor(), MON_OFFLINE);
    expect_cached_connections(1);
    const char *own[] = {kPerSystem, kCrash};
    auto lines = log_lines();
    for (const char *t : own) {
        SCOPED_TRACE(t);
        int i = index_of(t);
        // Must stop the test, because the index is converted to an unsigned subscript just below.
        ASSERT_GE(i, 0) << log_dump();
        EXPECT_EQ(lines[static_cast<size_t>(i)].function, "yondra_monitor");
        EXPECT_EQ(lines[static_cast<size_t>(i)].source, ".\\Yondra");
        EXPECT_EQ(lines[static_cast<size_t>(i)].form, HRXSI_LOG_DEBUG);
    }
    /* The per-system message follows the first request of the remote connection. */
    EXPECT_GT(index_of(kPerSystem),
              index_of("Successfully openned a new connection to the remote cluster 192.0.2.10"));
}

/* A password that does not decode never reaches the remote login, not even through a
 * connection cached before; the monitor answers as for any unusable configuration. */
TEST_F(MonitorTest, UndecodablePasswordIsRefusedBeforeAnyConnection)
{
    for (bool precache : {false, true}) {
        SCOPED_TRACE(precache ? "cached connection" : "no connection");
        reset_world();
        args_.set("Password", {"AbCd"});
        for (const char *m : {"firstProbe", "onlineNode", "noOpOffline"})
            make_marker(m);
        // Comes before the call, so that the connection cached for the second pass belongs to the
        // preparation, and the check for API calls is about the monitor.
        prepare_call(true, precache, nullptr);
        EXPECT_EQ(monitor(), MON_UNKNOWN);
        // Same clearing as for a failed verification in the table: noOpOffline is the one marker
        // that survives.
        EXPECT_EQ(markers(), "noOpOffline");
        EXPECT_EQ(count_text("Error in decrypting the password."), 1) << log_dump();
        expect_no_api_calls();
        // Refusing the password neither uses nor closes a connection cached earlier, so the cookie
        // must be there exactly when the pass started with one.
        EXPECT_EQ(cached_connection() != 0, precache);
        expect_cached_connections(precache ? 1 : 0);
    }
}

} /* namespace */
