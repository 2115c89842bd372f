/*
 * Drives the open, close and attribute-changed entry points against a simulated framework and
 * cluster, and inspects what they leave behind: marker files, attribute registrations, the cached
 * remote connection and the log. Open registers four attributes and trims the markers according to
 * the local group state; a change to one of the resource's attributes drops its cached connection,
 * so that the next request connects again; close undoes the registrations and removes nearly all
 * markers. The tests prepare this state first and then clear the trace or log, so that the counts
 * belong to the call under test.
 */
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "entrypoints/entrypoints.h"
#include "testkit.h"

using namespace testkit;

namespace {

// The order is part of the expectation: registration events are compared with this array index by
// index.
const char *const kRegistered[] = {"IpAddress", "Port", "Username", "Password"};

// Copies the framework's event history, registrations and unregistrations alike, oldest first. An
// event that cannot be read is left out, which then shows as a wrong size in the caller.
std::vector<HRXSiRegEvent> reg_events()
{
    std::vector<HRXSiRegEvent> out;
    for (int32_t i = 0; i < HRXSiFwRegEventCount(); ++i) {
        HRXSiRegEvent e{};
        if (HRXSiFwRegEventGet(i, &e) == 0)
            out.push_back(e);
    }
    return out;
}

/* Events [from, from + 4) are the four connection attributes, in order, for res1 twice. */
void expect_four_events(const std::vector<HRXSiRegEvent> &events, size_t from, int registered)
{
    // A fatal check leaves just this helper, not the calling test, which is why callers also
    // assert the number of events themselves.
    ASSERT_GE(events.size(), from + 4);
    for (size_t i = 0; i < 4; ++i) {
        const HRXSiRegEvent &e = events[from + i];
        SCOPED_TRACE(kRegistered[i]);
        EXPECT_EQ(e.registered, registered);
        // Compares the characters; a plain equality check would compare two pointers.
        EXPECT_STREQ(yna_text(e.attribute), kRegistered[i]);
        EXPECT_STREQ(yna_text(e.resource), Model::kResource);
        EXPECT_STREQ(yna_text(e.resource2), Model::kResource);
    }
}

class LifecycleTest : public AgentTest {
protected:
    // Starting with all markers present makes removals visible, and shows which markers an entry
    // point leaves alone.
    void make_all_markers()
    {
        for (const char *m : kAllMarkers)
            make_marker(m);
    }
};

/* ---- open ---- */

struct OpenCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    uint32_t lsg_state; /* this system's state; ignored when the query fails */
    bool query_fails;
    // The complete set of markers left afterwards, compared as one string, so the order of the
    // names matters too.
    const char *markers;
};

// Lets the test framework print a case by its name instead of dumping its bytes.
void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

// Settled states 4 and 1 lose both first-monitor markers, the starting states 17 and 24 keep the
// online one, and the stopping states 36 and 40 keep the offline one. Partial (8) and an
// unreadable state decide neither, so both stay. offlineNode goes in all rows.
const OpenCase kOpenCases[] = {
    {"online", 4, false, "firstProbe,noOpOffline,onlineNode"},
    {"offline", 1, false, "firstProbe,noOpOffline,onlineNode"},
    {"starting", 17, false, "firstOnlineMonitor,firstProbe,noOpOffline,onlineNode"},
    {"partial_starting", 24, false, "firstOnlineMonitor,firstProbe,noOpOffline,onlineNode"},
    {"stopping", 36, false, "firstOfflineMonitor,firstProbe,noOpOffline,onlineNode"},
    {"partial_stopping", 40, false, "firstOfflineMonitor,firstProbe,noOpOffline,onlineNode"},
    {"partial", 8, false,
     "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,onlineNode"},
    {"state_unreadable", 4, true,
     "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,onlineNode"},
};

// The fixture already derives from the test base class, so the parameter is added through the
// interface class; TestWithParam would bring in that base a second time.
class OpenStates : public LifecycleTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenStates, FirstProbeMarkersFollowTheLsgState)
{
    const OpenCase &c = GetParam();
    SCOPED_TRACE(c.name);
    HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, c.lsg_state);
    make_all_markers();
    cache_remote_connection();
    // The unreadable row still sets state 4, which when read removes both first-monitor markers.
    // Keeping them therefore proves that the failed query decided the outcome.
    if (c.query_fails)
        HRXSiInjectFailure("HRXObjGetState", 1, 1, 1);
    // Calls made while preparing the case must not enter the counts below.
    HRXSiTraceClear();

    yondra_open(Model::kResource, args_.list());

    EXPECT_EQ(markers(), c.markers) << log_dump();
    EXPECT_EQ(HRXSiFwRegistrationCount(), 4);
    /* Open never goes near the remote cluster. */
    EXPECT_NE(cached_connection(), 0u);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 0);
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 1); /* the local connection only */
    // The remote connection cached above is still the sole one, so open has neither dropped it nor
    // added another.
    expect_cached_connections(1);
}

INSTANTIATE_TEST_SUITE_P(Open, OpenStates, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(LifecycleTest, OpenRegistersTheFourConnectionAttributesInOrder)
{
    yondra_open(Model::kResource, args_.list());

    std::vector<HRXSiRegEvent> events = reg_events();
    // An exact count, so registering a fifth attribute fails here as well.
    ASSERT_EQ(events.size(), 4u);
    expect_four_events(events, 0, 1);
    EXPECT_EQ(HRXSiFwIsRegistered(Model::kResource, "DomainType"), 0);
    // Open insists on BrokerIp being present in the arguments, yet does not register it.
    EXPECT_EQ(HRXSiFwIsRegistered(Model::kResource, "BrokerIp"), 0);
    for (const char *a : kRegistered) {
        EXPECT_EQ(HRXSiFwIsRegistered(Model::kResource, a), 1) << a;
    }
}

TEST_F(LifecycleTest, OpenWithLocalClusterUnreachableKeepsRegistrationsAndMarkers)
{
    make_all_markers();
    // Registration must not depend on the local cluster, while trimming the markers does: even
    // offlineNode, which a normal open removes, stays.
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 1, 1);

    yondra_open(Model::kResource, args_.list());

    EXPECT_EQ(HRXSiFwRegistrationCount(), 4);
    EXPECT_EQ(markers(), "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                         "offlineNode,onlineNode");
    EXPECT_EQ(count_numbered(4), 1);
}

TEST_F(LifecycleTest, OpenAndCloseWithAMissingAttributeDoNothing)
{
    /* OfflineWaitTime is unused by both, yet it must be present. */
    for (const char *missing : {"OfflineWaitTime", "BrokerIp"}) {
        SCOPED_TRACE(missing);
        ArgList args = standard_args();
        args.remove(missing);
        make_all_markers();
        cache_remote_connection();
        HRXSiTraceClear();

        yondra_open(Model::kResource, args.list());
        yondra_close(Model::kResource, args.list());

        // Counts unregistrations too, so close must also have returned before touching the
        // registrations.
        EXPECT_EQ(HRXSiFwRegEventCount(), 0);
        EXPECT_EQ(HRXSiTraceCount(), 0);
        EXPECT_NE(cached_connection(), 0u);
        EXPECT_EQ(markers(), "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                             "offlineNode,onlineNode");
        // The arguments are checked before the marker directory is reported.
        EXPECT_FALSE(has_text("Cookies directory is " + marker_dir_text()));
        /* Drop the connection again so that the next round starts alike. */
        yondra_attr_changed(Model::kResource, Model::kResource, nullptr, nullptr);
        // A leftover connection would let the second round's check pass without its own set-up.
        ASSERT_EQ(cached_connection(), 0u);
    }
}

/* Every marker, cookie and cluster lookup goes by the resource's name: without one, no entry
 * point touches anything. */
TEST_F(LifecycleTest, NoResourceNameTouchesNothing)
{
    make_all_markers();
    cache_remote_connection();
    HRXSiTraceClear();
    HRXSiFwLogClear();

    // The request entry points answer 2 here, against 0 for a successful online, and the monitor
    // answers unknown.
    EXPECT_EQ(yondra_online(nullptr, args_.list()), 2u);
    EXPECT_EQ(yondra_offline(nullptr, args_.list()), 2u);
    EXPECT_EQ(yondra_clean(nullptr, 0, args_.list()), 2u);
    EXPECT_EQ(yondra_monitor(nullptr, args_.list(), nullptr), MON_UNKNOWN);
    yondra_open(nullptr, args_.list());
    yondra_close(nullptr, args_.list());
    // This entry point takes two names, its own resource and the changed one; a null in either
    // place is enough to make it do nothing.
    yondra_attr_changed(nullptr, Model::kResource, nullptr, nullptr);
    yondra_attr_changed(Model::kResource, nullptr, nullptr, nullptr);

    EXPECT_EQ(HRXSiTraceCount(), 0) << yna_text(HRXSiTraceLine(0));
    EXPECT_EQ(HRXSiFwRegEventCount(), 0);
    EXPECT_NE(cached_connection(), 0u);
    EXPECT_EQ(markers(), "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                         "offlineNode,onlineNode");
    expect_cached_connections(1);
}

/* ---- close ---- */

TEST_F(LifecycleTest, CloseDropsConnectionMarkersAndRegistrations)
{
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "connection cached" : "nothing cached");
        // Clears the event history of the first round; otherwise the second would find more than
        // eight events.
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        yondra_open(Model::kResource, args_.list());
        // Must come after open, which would remove some of these markers again.
        make_all_markers();
        if (cached)
            cache_remote_connection();
        HRXSiFwLogClear();

        yondra_close(Model::kResource, args_.list());

        EXPECT_EQ(cached_connection(), 0u);
        // noOpOffline is the one marker that survives a close.
        EXPECT_EQ(markers(), "noOpOffline");
        EXPECT_EQ(HRXSiFwRegistrationCount(), 0);
        std::vector<HRXSiRegEvent> events = reg_events();
        ASSERT_EQ(events.size(), 8u);
        expect_four_events(events, 0, 1);
        // Events 4 to 7 are the unregistrations, in the same order as the registrations.
        expect_four_events(events, 4, 0);
        // Exactly one of the two messages is expected per round. With nothing cached, close still
        // goes on to the markers and registrations.
        EXPECT_EQ(has_text("Cluster Handle Cookie is not set."), !cached) << log_dump();
        EXPECT_EQ(has_text("Successfully closed connection to the cluster."), cached) << log_dump();
        // What close logs must carry other function labels than its own.
        for (const LogLine &l : log_lines()) {
            EXPECT_NE(l.function, "yondra_close") << l.text;
        }
    }
}

/* ---- attribute changed ---- */

struct ChangeCase {
    const char *name;
    // Compared with the resource's own name including case, so "RES1" counts as another resource.
    const char *changed; /* resource whose attribute changed */
    bool cached_before;
    // An additional, absent or reordered line fails the case. With nothing cached, the closing
    // message still comes last, after the note that no cookie is set.
    std::vector<std::string> log; /* the whole log of the call, in order */
    bool cached_after;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

/* clang-format off */
const ChangeCase kChangeCases[] = {
    {"other_resource", "res2", true, {"Attribute Changed EP got called."}, true},
    {"name_differs_in_case", "RES1", true, {"Attribute Changed EP got called."}, true},
    {"this_resource_cached", Model::kResource, true,
     {"Attribute Changed EP got called.", "Attribute for this resource changed.",
      "Successfully closed connection to the cluster.", "Closed Remote Cluster Handle."},
     false},
    {"this_resource_nothing_cached", Model::kResource, false,
     {"Attribute Changed EP got called.", "Attribute for this resource changed.",
      "Cluster Handle Cookie is not set.", "Closed Remote Cluster Handle."},
     false},
};
/* clang-format on */

class AttrChanged : public LifecycleTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(AttrChanged, DropsOnlyThisResourcesConnection)
{
    const ChangeCase &c = GetParam();
    SCOPED_TRACE(c.name);
    if (c.cached_before)
        cache_remote_connection();
    // A second resource's connection is cached in all cases and has to survive, even when res2 is
    // the one reported as changed: the call is made on behalf of the first resource.
    cache_remote_connection("res2");
    make_all_markers();
    HRXSiTraceClear();
    HRXSiFwLogClear();

    /* The two further arguments are the framework's; whatever they hold changes nothing. */
    int sentinel3 = 3;
    int sentinel4 = 4;
    yondra_attr_changed(Model::kResource, c.changed, &sentinel3, &sentinel4);
    // The arguments must not be written through either.
    EXPECT_EQ(sentinel3, 3);
    EXPECT_EQ(sentinel4, 4);

    std::vector<std::string> texts;
    for (const LogLine &l : log_lines()) {
        texts.push_back(l.text);
        /* The placeholder settings are never shown, never decoded in vain, never used. */
        EXPECT_EQ(l.text.find("Junk"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("127.0.0.1"), std::string::npos) << l.text;
    }
    EXPECT_EQ(texts, c.log) << log_dump();
    // Just these two messages are held to the entry point's label; the others are compared by text
    // alone.
    for (const LogLine &l : log_lines())
        if (l.text == "Attribute Changed EP got called." ||
            l.text == "Closed Remote Cluster Handle.") {
            EXPECT_EQ(l.function, "yondra_attr_changed");
        }
    EXPECT_EQ(cached_connection() != 0, c.cached_after);
    EXPECT_NE(cached_connection("res2"), 0u);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 0);
    EXPECT_EQ(markers(), "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                         "offlineNode,onlineNode");
    // One is res2's connection, the other this resource's if kept: 2 when another resource
    // changed, 1 when this one did.
    expect_cached_connections(1 + (c.cached_after ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, AttrChanged, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(LifecycleTest, NextRequestAfterAChangeConnectsAnew)
{
    yondra_open(Model::kResource, args_.list());
    cache_remote_connection();
    yondra_attr_changed(Model::kResource, Model::kResource, nullptr, nullptr);
    // From here on the trace holds the online request alone, so the single cluster open counted
    // below is its reconnection.
    HRXSiTraceClear();

    args_.set("ControlMode", {"OnlineOnly"});
    ASSERT_EQ(yondra_online(Model::kResource, args_.list()), 0u);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    EXPECT_FALSE(has_text("Remote cluster handle is retrieved from the previously stored cookie."));
    // State 4 on the remote system shows that the new connection was really used to bring the
    // group online.
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 4u);

    // Open, change, online and close form a full cycle; the registrations made at its start must
    // be gone at its end.
    yondra_close(Model::kResource, args_.list());
    EXPECT_EQ(HRXSiFwRegistrationCount(), 0);
}

} /* namespace */
