/* Local and remote connections: the remote one cached under the resource's name. */
#include <cstdint>
#include <string>

#include "cluster/cluster.h"
#include "testkit.h"

using testkit::Model;

namespace {

// Each test works on one context, ctx_, while the remote connection itself is remembered outside
// it under the resource name. That is why tests compare ctx_.remote with cached_connection(), and
// why releasing or refilling the context does not end a connection.
class ConnectionsTest : public testkit::AgentTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the context is filled and torn down after it is
        // released, so the context lives entirely inside the simulated environment.
        AgentTest::SetUp();
        make_context("", "");
    }
    void TearDown() override
    {
        release_context(&ctx_);
        AgentTest::TearDown();
    }
    void make_context(const char *domain, const char *broker)
    {
        testkit::init_standard_context(&ctx_, Model::kResource, domain, broker);
    }
    // The cache holds the handle as a 64-bit number, so a pointer is widened the same way before
    // the two are compared.
    static uint64_t as_cookie(HRXHandle h)
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    }

    cluster_context ctx_{};
};

// Asks twice for the remote connection with a local open and close in between. Only one
// HRXClusterOpen may result, and the second request has to hand back the first handle.
TEST_F(ConnectionsTest, SecondRequestReusesTheCachedConnection)
{
    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0) << testkit::log_dump();
    HRXHandle first = ctx_.remote;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cached_connection(), as_cookie(first));
    EXPECT_TRUE(testkit::has_text(
        "Successfully openned a new connection to the remote cluster 192.0.2.10"));

    /* A local phase in between leaves the remote connection alone. */
    ASSERT_EQ(get_local_cluster_handle(&ctx_), 0);
    EXPECT_NE(ctx_.local, first);
    EXPECT_EQ(ctx_.remote, first);
    close_lsg_cluster_handle(&ctx_);

    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
    EXPECT_EQ(ctx_.remote, first);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    EXPECT_EQ(testkit::count_text(
                  "Remote cluster handle is retrieved from the previously stored cookie."),
              1);
    // Checks that both the opening and the reuse message are logged under the function that did
    // the work.
    for (const auto &l : testkit::log_lines()) {
        if (l.text.rfind("Remote cluster", 0) == 0 ||
            l.text.rfind("Successfully openned", 0) == 0) {
            EXPECT_EQ(l.function, "get_remote_cluster_handle");
        }
    }
    // The test ends without closing the remote connection, so exactly one is expected to be left
    // in the cache.
    expect_cached_connections(1);
}

// Runs once with and once without an error record from the failed call, because the record decides
// which message is logged: the numbered message 3 or the plain text, not both.
TEST_F(ConnectionsTest, FailedOpenCachesNothingAndTheNextRequestOpensAnew)
{
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        HRXSiFwLogClear();
        // Also restarts the call counts, so each round can expect exactly two opens.
        HRXSiTraceClear();
        // Only the first open fails. The second request in the same round therefore reaches the
        // cluster normally, which shows that the failure left nothing behind in the cache.
        HRXSiInjectFailure("HRXClusterOpen", 1, 1, with_record);

        EXPECT_EQ(get_remote_cluster_handle(&ctx_), -1);
        EXPECT_EQ(ctx_.remote, nullptr);
        EXPECT_EQ(cached_connection(), 0u);
        // The error record has to be freed on the failure path too, just as the control list is
        // below.
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
        const testkit::LogLine *m3 = testkit::find_numbered(3);
        if (with_record) {
            ASSERT_NE(m3, nullptr) << testkit::log_dump();
            EXPECT_EQ(m3->level, 1);
            EXPECT_EQ(m3->function, "get_remote_cluster_handle");
            const std::string head = "Error in connecting to the remote cluster (ip address "
                                     "192.0.2.10). HRX API call returned with Error Id ";
            EXPECT_EQ(m3->text.compare(0, head.size(), head), 0) << m3->text;
            EXPECT_NE(m3->text.find(" and Error Message: "), std::string::npos);
            // The message gives the address but leaves out the port.
            EXPECT_EQ(m3->text.find("14141"), std::string::npos);
            EXPECT_FALSE(testkit::has_text("Error in connecting to the remote cluster"));
        } else {
            EXPECT_EQ(m3, nullptr);
            EXPECT_EQ(testkit::count_text("Error in connecting to the remote cluster"), 1);
        }
        EXPECT_EQ(HRXSiOutstanding(HRXSI_CNTL_LISTS), 0);

        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0) << testkit::log_dump();
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 2);
        EXPECT_EQ(cached_connection(), as_cookie(ctx_.remote));
        // Empties the cache, otherwise the next round would reuse this connection and its injected
        // failure would not be met.
        close_rsg_cluster_handle(&ctx_);
        HRXSiClearFailures();
    }
}

// The password is encoded correctly, so decoding succeeds and it is the remote cluster that turns
// the connection down.
TEST_F(ConnectionsTest, WrongPasswordIsReportedWithTheAddress)
{
    init_context(&ctx_, Model::kResource, Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                 testkit::encode_password("wrong").c_str(), "", "");
    EXPECT_EQ(get_remote_cluster_handle(&ctx_), -1);
    ASSERT_NE(testkit::find_numbered(3), nullptr) << testkit::log_dump();
    EXPECT_EQ(cached_connection(), 0u);
}

// The cached connection is found by resource name alone. A new address, port, user, password,
// domain or broker therefore has no effect until the old connection is closed.
TEST_F(ConnectionsTest, ChangedSettingsWaitForTheNextNewConnection)
{
    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
    HRXHandle first = ctx_.remote;
    // Releasing the context wipes the settings but leaves the cached connection open for the next
    // context of the same resource.
    release_context(&ctx_);
    init_context(&ctx_, Model::kResource, "198.51.100.99", 14142, "other",
                 testkit::encode_password("other").c_str(), "unixpwd", "198.51.100.7");
    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
    EXPECT_EQ(ctx_.remote, first);
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
    // The single call comes from the first open. The new context has a domain and a broker, which
    // would have added two more options had a new list been built.
    EXPECT_EQ(HRXSiCallCount("HRXFillCntlInfo"), 1);

    // Closing works from the new context as well, since it needs only the resource name to find
    // the old connection.
    close_rsg_cluster_handle(&ctx_);
    EXPECT_EQ(get_remote_cluster_handle(&ctx_), -1); /* the new settings reach nothing */
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 2);
    ASSERT_NE(testkit::find_numbered(3), nullptr) << testkit::log_dump();
    EXPECT_NE(testkit::find_numbered(3)->text.find("(ip address 198.51.100.99)"),
              std::string::npos);
}

// Opens one connection for each combination of domain and broker and reads the control list back
// from the trace. An empty text means that the option is left out, not that it is sent empty.
TEST_F(ConnectionsTest, ControlListCarriesTheGivenOptionsInOrder)
{
    struct Case {
        const char *name;
        const char *domain;
        const char *broker;
        bool has_domain;
        bool has_broker;
    };
    const Case kCases[] = {
        {"neither", "", "", false, false},
        {"domain only", "unixpwd", "", true, false},
        {"broker only", "", "198.51.100.7", false, true},
        {"both", "unixpwd", "198.51.100.7", true, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        HRXSiFwLogClear();
        HRXSiTraceClear();
        make_context(c.domain, c.broker);
        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0) << testkit::log_dump();

        // One call for the fixed entry plus one per option given: 1 for neither, 2 for either one,
        // 3 for both.
        EXPECT_EQ(HRXSiCallCount("HRXFillCntlInfo"),
                  1 + (c.has_domain ? 1 : 0) + (c.has_broker ? 1 : 0));
        EXPECT_EQ(HRXSiCallCount("HRXFreeCntlInfo"), 1);
        std::string list = "cntl[1";
        if (c.has_domain)
            list += ", 53=\"unixpwd\"";
        if (c.has_broker)
            list += ", 54=\"198.51.100.7\"";
        list += "]";
        std::string open = testkit::last_trace_of("HRXClusterOpen");
        // The comparison stops at the "h" because the handle after it is not fixed. The trace
        // shows the password only as asterisks.
        EXPECT_EQ(open.rfind("HRXClusterOpen(\"192.0.2.10\", 14141, \"admin\", \"***\", 10000, " +
                                 list + ") -> h",
                             0),
                  0u)
            << open;
        EXPECT_EQ(testkit::has_text("Domain Type unixpwd is specified by the user"), c.has_domain);
        EXPECT_EQ(testkit::has_text("Broker IP 198.51.100.7 is specified by the user"),
                  c.has_broker);
        /* The record's own texts stay as they were after the list is released. */
        EXPECT_STREQ(ctx_.domain_type, c.domain);
        EXPECT_STREQ(ctx_.broker_address, c.broker);
        // Without this close the next combination would be served from the cache and no new list
        // would be built.
        close_rsg_cluster_handle(&ctx_);
    }
}

TEST_F(ConnectionsTest, CloseWithNothingCachedOnlySaysSo)
{
    // A made-up handle with nothing in the cache. If the close used ctx_.remote instead of the
    // cache it would pass this value to HRXClusterClose; instead it only resets the field and logs
    // one line. The second round repeats this with the field already null.
    ctx_.remote = reinterpret_cast<HRXHandle>(static_cast<uintptr_t>(0x1234));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HRXSiFwLogClear();
        close_rsg_cluster_handle(&ctx_);
        EXPECT_EQ(ctx_.remote, nullptr);
        auto lines = testkit::log_lines();
        ASSERT_EQ(lines.size(), 1u) << testkit::log_dump();
        EXPECT_EQ(lines[0].text, "Cluster Handle Cookie is not set.");
        EXPECT_EQ(lines[0].function, "close_rsg_cluster_handle");
    }
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 0);
}

TEST_F(ConnectionsTest, CloseEndsTheCachedConnectionAfterALocalPhase)
{
    ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
    ASSERT_EQ(get_local_cluster_handle(&ctx_), 0);
    close_lsg_cluster_handle(&ctx_);
    // Drops the lines of the opens and of the local close, so the single line counted below
    // belongs to the remote close.
    HRXSiFwLogClear();

    close_rsg_cluster_handle(&ctx_);
    EXPECT_EQ(ctx_.remote, nullptr);
    EXPECT_EQ(cached_connection(), 0u);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 0);
    auto lines = testkit::log_lines();
    ASSERT_EQ(lines.size(), 1u) << testkit::log_dump();
    EXPECT_EQ(lines[0].text, "Successfully closed connection to the cluster.");
    EXPECT_EQ(lines[0].function, "close_rsg_cluster_handle");
}

// A close that fails is not retried: the context field and the cache entry are cleared anyway, so
// a handle in doubt is not offered to a later request.
TEST_F(ConnectionsTest, FailedRemoteCloseStillForgetsTheConnection)
{
    for (int with_record : {1, 0}) {
        SCOPED_TRACE(with_record ? "with error record" : "without error record");
        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
        HRXSiFwLogClear();
        HRXSiInjectFailure("HRXClusterClose", 1, 1, with_record);

        close_rsg_cluster_handle(&ctx_);
        EXPECT_EQ(ctx_.remote, nullptr);
        EXPECT_EQ(cached_connection(), 0u);
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
        EXPECT_FALSE(testkit::has_text("Successfully closed connection to the cluster."));
        // with_record doubles as the expected count: one numbered message with a record, none
        // without.
        EXPECT_EQ(testkit::count_numbered(6), with_record) << testkit::log_dump();
        if (with_record) {
            const testkit::LogLine *m = testkit::find_numbered(6);
            EXPECT_EQ(m->function, "close_rsg_cluster_handle");
            EXPECT_EQ(m->level, 1);
            EXPECT_EQ(m->text.rfind("Error in closing remote cluster handle. Error Id ", 0), 0u);
        }
        // Without an error record the failed close leaves no line in the log at all.
        EXPECT_EQ(testkit::log_lines().size(), static_cast<size_t>(with_record));
        HRXSiClearFailures();

        /* Not offered again: the next request opens a new connection. */
        HRXSiTraceClear();
        ASSERT_EQ(get_remote_cluster_handle(&ctx_), 0);
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 1);
        close_rsg_cluster_handle(&ctx_);
    }
}

TEST_F(ConnectionsTest, LocalOpenAndClose)
{
    ASSERT_EQ(get_local_cluster_handle(&ctx_), 0);
    EXPECT_NE(ctx_.local, nullptr);
    EXPECT_EQ(testkit::count_text("Successfully connected to the local cluster."), 1);
    const std::string open = testkit::last_trace_of("HRXClusterOpenLocal");
    EXPECT_EQ(open.rfind("HRXClusterOpenLocal(10000, null) -> h", 0), 0u) << open;
    HRXHandle local = ctx_.local;
    close_lsg_cluster_handle(&ctx_);
    // Unlike the remote close, the local one does not reset its field. The old value stays after
    // the connection has ended, so a caller has to request a new handle before using it again.
    EXPECT_EQ(ctx_.local, local);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 0);
    auto lines = testkit::log_lines();
    ASSERT_EQ(lines.size(), 2u) << testkit::log_dump();
    EXPECT_EQ(lines[0].function, "get_local_cluster_handle");
    EXPECT_EQ(lines[1].text, "Successfully closed connection to the cluster.");
    EXPECT_EQ(lines[1].function, "close_lsg_cluster_handle");
    // The local connection is not cached, so each local phase opens and closes its own.
    EXPECT_EQ(cached_connection(), 0u);
}

// Covers the local open and the local close, each failing with and without an error record. A
// failed open returns -1 and leaves ctx_.local null; a failed close has no result to return and
// shows only in the log.
TEST_F(ConnectionsTest, LocalFailures)
{
    struct Case {
        const char *op;
        int with_record;
    };
    const Case kCases[] = {
        {"HRXClusterOpenLocal", 1},
        {"HRXClusterOpenLocal", 0},
        {"HRXClusterClose", 1},
        {"HRXClusterClose", 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.op) + (c.with_record ? " with record" : " without record"));
        HRXSiFwLogClear();
        HRXSiClearFailures();
        bool open_fails = std::string(c.op) == "HRXClusterOpenLocal";
        // Armed before the open in both kinds of case. The fault is tied to the operation's name,
        // so one meant for HRXClusterClose lets the open succeed.
        HRXSiInjectFailure(c.op, 1, 1, c.with_record);

        int32_t rc = get_local_cluster_handle(&ctx_);
        if (open_fails) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ctx_.local, nullptr);
            EXPECT_EQ(testkit::count_numbered(4), c.with_record) << testkit::log_dump();
            if (c.with_record) {
                EXPECT_EQ(testkit::find_numbered(4)->text.rfind(
                              "Error in getting local cluster handle. Error Id ", 0),
                          0u);
            }
            EXPECT_EQ(testkit::log_lines().size(), static_cast<size_t>(c.with_record));
        } else {
            ASSERT_EQ(rc, 0);
            HRXHandle local = ctx_.local;
            // Removes the success line of the open, leaving only what the failing close writes.
            HRXSiFwLogClear();
            close_lsg_cluster_handle(&ctx_);
            EXPECT_EQ(ctx_.local, local);
            EXPECT_EQ(testkit::count_numbered(13), c.with_record) << testkit::log_dump();
            if (c.with_record) {
                const testkit::LogLine *m = testkit::find_numbered(13);
                EXPECT_EQ(m->function, "close_lsg_cluster_handle");
                EXPECT_EQ(m->text.rfind("Error in closing local cluster handle. Error Id ", 0), 0u);
            }
            EXPECT_FALSE(testkit::has_text("Successfully closed connection to the cluster."));
        }
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
        EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 0);
    }
}

} /* namespace */
