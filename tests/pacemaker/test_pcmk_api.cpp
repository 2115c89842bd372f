/* The cluster API on Pacemaker against real clusters started by scripts/pacemaker-cluster.sh.
 * The test runs inside a node's namespaces; the cluster is named by the environment:
 * PCMK_ADDR, PCMK_PORT, PCMK_USER, PCMK_PASS and the cluster script's PCMK_CLUSTER_STATE. */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "holders.h"
#include "hrx_pcmk.h"

namespace {

using Clock = std::chrono::steady_clock;

// An unset variable comes back as an empty string, because building a std::string from a null
// pointer is undefined. SetUp relies on this to detect a missing address.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Collects what the command writes to standard output, so callers that also want its error text
// append 2>&1. The exit status is dropped, and an empty result can also mean that popen failed.
std::string shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    // fgets hands over at most 511 characters at a time. A longer line arrives in pieces that the
    // append joins again.
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

/* The states the platform knows; the library must never report another. */
bool platform_state(uint32_t s)
{
    for (uint32_t k : {1u, 2u, 3u, 4u, 8u, 10u, 17u, 24u, 36u, 40u, 42u})
        if (s == k)
            return true;
    return false;
}

struct Seen {
    std::vector<uint32_t> states; /* distinct successive states on the node watched */
    bool reached = false;
};

class Cluster : public ::testing::Test {
protected:
    std::string addr = env("PCMK_ADDR"), user = env("PCMK_USER"), pass = env("PCMK_PASS");
    int32_t port = std::atoi(env("PCMK_PORT").c_str());
    HRXHandle h = nullptr;

    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the handle for null.
    void SetUp() override
    {
        ASSERT_FALSE(addr.empty()) << "run through scripts/test-pacemaker.sh";
        h = HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, nullptr);
        ASSERT_NE(h, nullptr) << last_message();
    }
    // The order matters: a failed close is reported from the error record, the record is then
    // released, and only after that are objects counted, since records are counted as objects too.
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(HRXClusterClose(h, 0), 0) << last_message();
        }
        HRXFreeError();
        EXPECT_EQ(HRXPcmkOutstanding(nullptr), 0) << "objects left outstanding";
    }

    // Copies the calling thread's record into a string such as "22 text" without releasing it. It
    // has to run before HRXFreeError and on the thread whose call failed.
    static std::string last_message()
    {
        HRXErrorRecord *r = HRXApiGetLastError();
        return r ? std::to_string(r->id) + " " + r->message : "no record";
    }

    /* The state of `group` on every node, released at once. */
    std::vector<std::pair<std::string, uint32_t>> listing(const char *group)
    {
        HRXStateInfo *info = nullptr;
        std::vector<std::pair<std::string, uint32_t>> out;
        if (HRXObjGetState(h, OBJ_GROUP, group, 0, &info, nullptr) != 0) {
            // ASSERT macros return void and cannot be used in a function that returns a value, so
            // the failure is recorded here and an empty list goes back.
            ADD_FAILURE() << "HRXObjGetState " << group << ": " << last_message();
            return out;
        }
        // One group was asked for, so one entry is expected. Its items are the nodes, each with
        // its own state.
        EXPECT_EQ(info->count, 1);
        for (int32_t i = 0; i < info->entries[0].count; ++i)
            out.emplace_back(info->entries[0].items[i].system, info->entries[0].items[i].state);
        // The node names were copied into std::string above, so nothing in the result points into
        // the memory released here.
        HRXFreeStateInfo(&info);
        EXPECT_EQ(info, nullptr);
        return out;
    }

    // Makes a fresh query on each call. The 0 returned for a missing node matches none of the
    // states the tests wait for, so a watch cannot take it for success.
    uint32_t state(const char *group, const std::string &node)
    {
        for (const auto &i : listing(group))
            if (i.first == node)
                return i.second;
        ADD_FAILURE() << "no item for " << node;
        return 0;
    }

    /* Polls until the group reaches `want` on `node`, recording every state passed; each one
     * must be a state of the platform. */
    Seen watch(const char *group, const std::string &node, uint32_t want, int seconds = 40,
               int every_ms = 150)
    {
        Seen seen;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            uint32_t s = state(group, node);
            if (seen.states.empty() || seen.states.back() != s) {
                seen.states.push_back(s);
                EXPECT_TRUE(platform_state(s)) << group << " on " << node << ": " << s;
            }
            if (s == want) {
                seen.reached = true;
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
        }
        return seen;
    }

    /* Polls for `seconds` and returns every distinct state seen on `node`. */
    Seen hold(const char *group, const std::string &node, int seconds)
    {
        return watch(group, node, 0xFFFFFFFFu, seconds, 100);
    }

    // True if any recorded state equals one of the given values as a whole. With {ON | STOP, PART
    // | STOP} that means 36 or 40, and a plain 4 does not count.
    static bool passed(const Seen &s, std::initializer_list<uint32_t> any_of)
    {
        for (uint32_t st : s.states)
            for (uint32_t w : any_of)
                if (st == w)
                    return true;
        return false;
    }

    // Writes the states as decimal sums of the flags for failure messages: "1 17 4 " reads as OFF,
    // OFF | START, ON.
    static std::string text(const Seen &s)
    {
        std::ostringstream o;
        for (uint32_t st : s.states)
            o << st << " ";
        return o.str();
    }

    std::string attr_text(int32_t type, const char *obj, const char *name, int32_t *local)
    {
        HRXAttr a = nullptr;
        if (HRXObjGetAttribute(h, type, obj, name, 0, &a, nullptr) != 0) {
            ADD_FAILURE() << name << ": " << last_message();
            return "<error>";
        }
        char *t = nullptr;
        EXPECT_EQ(HRXAttrGetStr(a, 0, 0, &t, nullptr), 0);
        // The string is not released on its own, so it is copied before the attribute it was read
        // from goes away.
        std::string out = t ? t : "<none>";
        if (local)
            *local = HRXAttrIsLocal(a, nullptr);
        HRXFreeAttr(&a);
        EXPECT_EQ(a, nullptr);
        return out;
    }

    // Reads the constraints with Pacemaker's own tool instead of the API under test, so the checks
    // do not depend on the API's account of itself.
    static std::string constraints() { return shell("cibadmin -Q -o constraints 2>&1"); }
};

constexpr uint32_t OFF = STATE_OFFLINE, FLT = STATE_FAULTED, ON = STATE_ONLINE,
                   PART = STATE_PARTIAL, START = STATE_STARTING, STOP = STATE_STOPPING;

/* ---------------------------------------------------------------- solo: one node */

using Solo = Cluster;

TEST_F(Solo, OpenRefusedWithActionableRecords)
{
    /* An output rule inside this namespace black-holes one port of the cluster's address. */
    ASSERT_EQ(std::system("nft add table inet yondra_test && nft add chain inet yondra_test out "
                          "'{ type filter hook output priority 0; }' && nft add rule inet "
                          "yondra_test out tcp dport 14150 drop"),
              0);
    /* clang-format off */
    struct Case {
        const char *name;
        const char *user, *password;
        int32_t port, timeout_ms;
        int32_t id;
        std::string text;
        double max_s;
    } cases[] = {
        {"wrong password", user.c_str(), "not-it", port, 10000, EACCES,
         "login refused by " + addr + ":" + std::to_string(port) + " for user " + user, 3},
        {"unknown user", "nobody-here", pass.c_str(), port, 10000, EACCES, "for user nobody-here", 3},
        {"refused port", user.c_str(), pass.c_str(), 14149, 10000, ECONNREFUSED,
         "remote cluster " + addr + ":14149 refused the connection", 1},
        {"dropped port", user.c_str(), pass.c_str(), 14150, 2000, ETIMEDOUT,
         "remote cluster " + addr + ":14150: no answer within 2 s", 3},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = Clock::now();
        HRXHandle bad =
            HRXClusterOpen(addr.c_str(), c.port, c.user, c.password, c.timeout_ms, nullptr);
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(bad, nullptr);
        EXPECT_LT(took, c.max_s);
        HRXErrorRecord *r = HRXApiGetLastError();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, c.id);
        EXPECT_NE(std::string(r->message).find(c.text), std::string::npos) << r->message;
        HRXFreeError();
        EXPECT_EQ(HRXApiGetLastError(), nullptr);
    }
    std::system("nft delete table inet yondra_test");
}

TEST_F(Solo, ServerNameLocalAndRemote)
{
    char *name = nullptr;
    ASSERT_EQ(HRXClusterGetServerName(h, &name, nullptr), 0) << last_message();
    EXPECT_STREQ(name, "solo1");
    HRXFreeStr(&name);
    EXPECT_EQ(name, nullptr);

    // This way in takes neither address nor login, and it must still report the same node name as
    // the connection opened by address.
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(local, nullptr) << last_message();
    ASSERT_EQ(HRXClusterGetServerName(local, &name, nullptr), 0) << last_message();
    EXPECT_STREQ(name, "solo1");
    HRXFreeStr(&name);
    EXPECT_EQ(HRXClusterClose(local, 0), 0);
}

/* What a host reads instead of the agent's log: HRXObjGetState's last answer, per remote
 * connection and group, as codes. */
TEST_F(Solo, TheLastStatesAnsweredAreKeptPerConnectionAndGroup)
{
    auto last = [&](int32_t at_port, const char *group, int32_t *reads) {
        return HRXPcmkGroupStateGet(addr.c_str(), at_port, group, -1, reads, nullptr, 0, nullptr);
    };
    int32_t before = -1;
    last(port, "app", &before);
    const auto items = listing("app");
    ASSERT_FALSE(items.empty());
    int32_t reads = -1;
    EXPECT_EQ(last(port, "app", &reads), static_cast<int32_t>(items.size()));
    EXPECT_EQ(reads, before + 1);
    for (size_t i = 0; i < items.size(); ++i) {
        char system[64] = "";
        uint32_t s = 0;
        EXPECT_EQ(HRXPcmkGroupStateGet(addr.c_str(), port, "app", static_cast<int32_t>(i), nullptr,
                                       system, sizeof system, &s),
                  static_cast<int32_t>(items.size()));
        EXPECT_EQ(system, items[i].first);
        EXPECT_EQ(s, items[i].second);
    }
    char small[3] = "xx";
    HRXPcmkGroupStateGet(addr.c_str(), port, "app", 0, nullptr, small, sizeof small, nullptr);
    EXPECT_EQ(std::string(small), items[0].first.substr(0, 2)) << "a bounded copy that ends";

    /* A failed read leaves the last answer; another port or group has none. */
    HRXStateInfo *info = nullptr;
    EXPECT_NE(HRXObjGetState(h, OBJ_GROUP, "ghost", 0, &info, nullptr), 0);
    HRXFreeError();
    EXPECT_EQ(last(port, "app", &reads), static_cast<int32_t>(items.size()));
    EXPECT_EQ(reads, before + 1);
    EXPECT_EQ(last(port, "ghost", &reads), -1);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(last(port + 1, "app", &reads), -1);
    EXPECT_EQ(reads, 0);
}

TEST_F(Solo, ErrorsNameWhatIsMissingAndRecordsFollowTheRules)
{
    HRXStateInfo *info = nullptr;
    char *group = nullptr;
    HRXAttr a = nullptr;
    struct Case {
        const char *name;
        int32_t rc;
        const char *text;
    } cases[] = {
        {"state of a missing group", HRXObjGetState(h, OBJ_GROUP, "ghost", 0, &info, nullptr),
         "no group ghost"},
        {"online of a missing group", HRXGrpOnline(h, "ghost", nullptr, 0, nullptr),
         "no group ghost"},
        {"offline on a missing node", HRXGrpOffline(h, "app", "nowhere", 0, nullptr),
         "no node nowhere"},
        {"group of a missing resource", HRXResGetGrpName(h, "ghost", &group, nullptr),
         "no resource ghost"},
        {"group of a resource in no group", HRXResGetGrpName(h, "loner", &group, nullptr),
         "in no group"},
        {"attribute of a missing resource",
         HRXObjGetAttribute(h, OBJ_RESOURCE, "ghost", "X", 0, &a, nullptr), "no resource ghost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, -1);
        /* Only the last failure's record is left; each replaced the one before. */
    }
    HRXErrorRecord *r = HRXApiGetLastError();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, ENXIO);
    EXPECT_NE(std::string(r->message).find("No such device or address: no resource ghost"),
              std::string::npos)
        << r->message;
    EXPECT_EQ(HRXPcmkOutstanding("errors"), 1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(a, nullptr);

    /* Records are per thread: another thread's failure neither shows here nor replaces ours. */
    std::thread([] {
        EXPECT_EQ(HRXApiGetLastError(), nullptr);
        EXPECT_EQ(HRXClusterClose(nullptr, 0), -1);
        ASSERT_NE(HRXApiGetLastError(), nullptr);
        EXPECT_EQ(HRXApiGetLastError()->id, EINVAL);
        HRXFreeError();
    }).join();
    EXPECT_EQ(HRXApiGetLastError(), r);
    HRXFreeError();
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    HRXFreeError(); /* a second release is harmless */
}

TEST_F(Solo, AttributesLocalizedAndMetaWrite)
{
    HRXAttr a = nullptr;
    ASSERT_EQ(HRXObjGetAttribute(h, OBJ_GROUP, "app", "Parallel", 0, &a, nullptr), 0);
    int32_t *v = nullptr;
    ASSERT_EQ(HRXAttrGetInt(a, 0, 0, &v, nullptr), 0);
    ASSERT_NE(v, nullptr);
    // The value is read through a pointer obtained from the attribute, so this comes before
    // HRXFreeAttr. The group here gives 0, while the cloned group in the Duo tests gives 1.
    EXPECT_EQ(*v, 0);
    HRXFreeAttr(&a);

    // Starting at -1 means a flag that was never written fails both the check for 1 and the check
    // for 0.
    int32_t local = -1;
    EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "HRXSysName", &local), "east1");
    EXPECT_EQ(local, 1);
    EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "GroupName", &local), "app");
    EXPECT_EQ(local, 0);
    // An unknown attribute name is not an error: the query succeeds and the string is null. An
    // unknown resource, by contrast, makes the call fail.
    EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "NoSuchAttribute", nullptr), "<none>");

    char *group = nullptr;
    ASSERT_EQ(HRXResGetGrpName(h, "holder", &group, nullptr), 0) << last_message();
    // The resource's GroupName attribute reads "app", while this call answers "lsg". The two are
    // separate values and cannot stand in for each other.
    EXPECT_STREQ(group, "lsg");
    HRXFreeStr(&group);

    /* The value lands in a meta attribute (no restart), and a second write replaces it. */
    for (const char *node : {"solo1", "elsewhere"}) {
        SCOPED_TRACE(node);
        // The caller owns the filled attribute and releases it after the write. The value is then
        // read back through a new query.
        ASSERT_EQ(HRXAttrFillStr("OfflineMonitoringNode", 0, 0, node, &a, nullptr), 0);
        ASSERT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, "holder", a, nullptr), 0) << last_message();
        HRXFreeAttr(&a);
        EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "OfflineMonitoringNode", nullptr), node);
    }
    // Looks at the stored configuration itself. Finding the second value without the first shows
    // that the entry was rewritten, not joined by another.
    std::string meta = shell("cibadmin -Q --xpath \"//primitive[@id='holder']/meta_attributes\"");
    EXPECT_NE(meta.find("name=\"OfflineMonitoringNode\" value=\"elsewhere\""), std::string::npos)
        << meta;
    EXPECT_EQ(meta.find("value=\"solo1\""), std::string::npos) << "one nvpair, rewritten";
}

/* Local reads share one copy of the CIB across calls and connections; each read still sees
 * every change made before it, whether another process or this one made it. */
TEST_F(Solo, LocalReadsSeeEveryEarlierChange)
{
    HRXHandle one = HRXClusterOpenLocal(10000, nullptr), two = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(one, nullptr) << last_message();
    ASSERT_NE(two, nullptr) << last_message();
    auto read = [&](HRXHandle on) {
        std::swap(h, on);
        std::string v = attr_text(OBJ_RESOURCE, "holder", "yondra-local", nullptr);
        std::swap(h, on);
        return v;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string theirs = "theirs" + std::to_string(round);
        read(one); /* the copy is current, and then the CIB moves on */
        ASSERT_EQ(std::system(("crm_resource -r holder --meta -p yondra-local -v " + theirs +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        EXPECT_EQ(read(one), theirs);
        EXPECT_EQ(read(two), theirs);

        const std::string ours = "ours" + std::to_string(round);
        HRXAttr a = nullptr;
        ASSERT_EQ(HRXAttrFillStr("yondra-local", 0, 0, ours.c_str(), &a, nullptr), 0);
        ASSERT_EQ(HRXObjSetAttribute(one, OBJ_RESOURCE, "holder", a, nullptr), 0) << last_message();
        HRXFreeAttr(&a);
        EXPECT_EQ(read(two), ours);
        EXPECT_EQ(read(one), ours);
    }
    EXPECT_EQ(HRXClusterClose(one, 0), 0);
    EXPECT_EQ(HRXClusterClose(two, 0), 0);
}

/* A monitor's reads in a process of their own that loads the library binding every symbol at
 * once: this node's CIB holder and the remote cluster's answer them all, so the process maps
 * none of Pacemaker's libraries, nor TLS, GLib or XML. */
TEST_F(Solo, AMonitorsReadsMapNoPacemakerLibrary)
{
    FILE *p = popen(
        ("LD_BIND_NOW=1 " + env("PCMK_MONITOR_HOST") + " " + env("PCMK_API_LIB") + " 2>&1").c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "remote app nodes 1\nlocal group lsg\nlocal HRXSysName east1\n"
                   "local lsg nodes 1\nmapped:\n");
}

/* This node's CIB holder killed under a connection: every call of it fails as a remote
 * connection's would (its holder ended, a link cause), reads and writes alike, and nothing
 * is written behind the holder's back; the next open starts another holder, which reads and
 * writes the CIB as the first did. */
TEST_F(Solo, LocalCallsFailWithTheirHolder)
{
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(local, nullptr) << last_message();
    std::swap(h, local);
    EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "GroupName", nullptr), "app");
    ASSERT_EQ(std::system("pkill -9 -f '[y]ondra-cib-proxy .*--cluster local' && sleep 0.2"), 0);
    const std::string ended = "this node's CIB holder ended; a new one is starting";
    char *group = nullptr;
    EXPECT_EQ(HRXResGetGrpName(h, "holder", &group, nullptr), -1);
    EXPECT_NE(last_message().find(ended), std::string::npos) << last_message();
    const int32_t seq = HRXPcmkFailureCount() - 1;
    EXPECT_EQ(HRXPcmkFailureGet(seq, nullptr, nullptr, 0), HRXPCMK_CAUSE_LINK);
    HRXAttr a = nullptr;
    ASSERT_EQ(HRXAttrFillStr("yondra-direct", 0, 0, "unseen", &a, nullptr), 0);
    EXPECT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, "holder", a, nullptr), -1);
    EXPECT_NE(last_message().find(ended), std::string::npos) << last_message();
    HRXFreeAttr(&a);
    std::swap(h, local);
    EXPECT_EQ(HRXClusterClose(local, 0), 0) << last_message();

    local = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(local, nullptr) << last_message();
    EXPECT_EQ(std::system("pgrep -f '[y]ondra-cib-proxy .*--cluster local' >/dev/null"), 0)
        << "no new holder";
    std::swap(h, local);
    EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "yondra-direct", nullptr), "<none>")
        << "a write of the dead holder's connection reached the CIB";
    ASSERT_EQ(HRXAttrFillStr("yondra-direct", 0, 0, "after", &a, nullptr), 0);
    ASSERT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, "holder", a, nullptr), 0) << last_message();
    HRXFreeAttr(&a);
    EXPECT_EQ(shell("crm_resource -r holder --meta -g yondra-direct 2>/dev/null"), "after\n")
        << "the holder's write is in the CIB";
    EXPECT_EQ(state("lsg", "solo1"), OFF);
    std::system("crm_resource -r holder --meta -d yondra-direct >/dev/null 2>&1");
    std::swap(h, local);
    EXPECT_EQ(HRXClusterClose(local, 0), 0);
}

TEST_F(Solo, OnlineAndOfflineThroughStartingAndStopping)
{
    // Stands for a constraint set by an administrator. It names the same group and node as the
    // API's own, so the test can show that going offline removes only the latter.
    ASSERT_EQ(std::system("cibadmin -C -o constraints -X '<rsc_location id=\"admin-keep\" "
                          "rsc=\"app\" node=\"solo1\" score=\"10\"/>'"),
              0);
    // The test needs the group stopped at the start, or there would be no starting states to
    // observe.
    ASSERT_EQ(state("app", "solo1"), OFF);

    ASSERT_EQ(HRXGrpOnline(h, "app", "solo1", 0, nullptr), 0) << last_message();
    EXPECT_NE(constraints().find("yondra-api-online-app"), std::string::npos);
    Seen up = watch("app", "solo1", ON);
    EXPECT_TRUE(up.reached) << text(up);
    // Either state will do, 17 before any member is up or 24 with some up, because polling may
    // miss one of them. PART | STOP on the way up would mean the group had turned back.
    EXPECT_TRUE(passed(up, {OFF | START, PART | START})) << text(up);
    EXPECT_FALSE(passed(up, {PART | STOP})) << text(up);

    // Without a node name, the request applies to the group wherever it runs.
    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    Seen down = watch("app", "solo1", OFF);
    EXPECT_TRUE(down.reached) << text(down);
    EXPECT_TRUE(passed(down, {ON | STOP, PART | STOP})) << text(down);
    EXPECT_FALSE(passed(down, {PART | START})) << text(down);

    std::string cons = constraints();
    EXPECT_EQ(cons.find("yondra-api-online-app"), std::string::npos) << "ours removed";
    EXPECT_NE(cons.find("admin-keep"), std::string::npos) << "the administrator's kept";
    std::system("cibadmin -D -o constraints -X '<rsc_location id=\"admin-keep\"/>'");

    /* Offline on a node where the group does not run changes nothing. */
    ASSERT_EQ(HRXGrpOffline(h, "app", "solo1", 0, nullptr), 0) << last_message();
    EXPECT_EQ(state("app", "solo1"), OFF);
}

TEST_F(Solo, FailedMemberShowsFaulted)
{
    ASSERT_EQ(HRXGrpOnline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_TRUE(watch("app", "solo1", ON).reached);
    std::string fault = env("PCMK_CLUSTER_STATE") + "/faults/app-b";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // watch begins.
    std::ofstream(fault).put('x');
    /* One failure bans the member here (migration-threshold 1): app-a alone keeps running. */
    Seen failed = watch("app", "solo1", FLT | PART);
    // Removed as soon as the watch ends, whether or not it succeeded, so that the fault does not
    // linger into later starts.
    std::remove(fault.c_str());
    EXPECT_TRUE(failed.reached) << text(failed);
    // The first polls may still see ON because the failure is not yet known. From then on FLT must
    // be set: 10 passes, while a bare PART of 8 would fail.
    for (uint32_t s : failed.states) {
        if (s != ON) {
            EXPECT_TRUE(s & FLT) << "the fault shows from the moment it is known: " << text(failed);
        }
    }

    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    // Stopping the group does not clear the fault, so the state is 3 here. It returns to plain OFF
    // after the cleanup below.
    EXPECT_TRUE(watch("app", "solo1", OFF | FLT).reached);
    shell("crm_resource --cleanup -r app 2>&1");
    EXPECT_TRUE(watch("app", "solo1", OFF, 20).reached);
}

TEST_F(Solo, ConnectionsFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            HRXHandle mine = t % 2 ? HRXClusterOpenLocal(10000, nullptr)
                                   : HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(),
                                                    10000, nullptr);
            if (!mine) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < 5; ++i) {
                HRXStateInfo *info = nullptr;
                /* The shared connection and this thread's own, interleaved. */
                HRXHandle use = i % 2 ? h : mine;
                if (HRXObjGetState(use, OBJ_GROUP, "app", 0, &info, nullptr) != 0)
                    ++failures[t];
                HRXFreeStateInfo(&info);
            }
            if (HRXClusterClose(mine, 0) != 0)
                ++failures[t];
            HRXFreeError();
        });
    for (auto &t : threads)
        t.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(Solo, ControlListAcceptedAndReleased)
{
    HRXCntlInfo list = nullptr;
    const char *domain = "unixpwd", *broker = "10.211.1.99";
    // The first call starts the list from a null handle, and the next two add to it.
    ASSERT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
    ASSERT_EQ(HRXFillCntlInfo(53, &domain, 1, &list), 0);
    ASSERT_EQ(HRXFillCntlInfo(54, &broker, 1, &list), 0);
    HRXHandle with = HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, list);
    // The list is released while the connection is still open, so the connection must not depend
    // on it afterwards.
    HRXFreeCntlInfo(list);
    ASSERT_NE(with, nullptr) << last_message();
    EXPECT_EQ(HRXClusterClose(with, 0), 0);
    HRXCntlInfo unstarted = nullptr;
    // An entry of this kind cannot begin a list. The call fails and leaves the handle null.
    EXPECT_EQ(HRXFillCntlInfo(53, &domain, 1, &unstarted), -1);
    EXPECT_EQ(unstarted, nullptr);
}

/* ---------------------------------------------------------------- the session holder: one
 * sign-on per password on this node, reads from its mirror */

/* Sign-ons the remote cluster logged (one line per channel: two per sign-on), as 2.1 words them
 * (its login function's lines) or 3.0 does (accepted, or denied by PAM). */
int logins()
{
    return std::atoi(
        shell("grep -cE 'cib_remote_auth|Remote connection accepted for authenticated "
              "user|Access for remote user .* denied' /var/log/pacemaker/pacemaker.log")
            .c_str());
}

/* The log may lag its writer by a moment. */
int logins_after(int at_least, int seconds = 2)
{
    int n = logins();
    for (int i = 0; i < seconds * 20 && n < at_least; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = logins();
    }
    return n;
}

TEST_F(Solo, OpensShareOneSignOnOfTheirPassword)
{
    ASSERT_NE(state("app", "solo1"), 0u);
    const int before = logins();
    /* Several resources' monitors, each with an open of its own: no login at all. */
    std::vector<HRXHandle> opens;
    for (int i = 0; i < 5; ++i) {
        HRXHandle o =
            HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, nullptr);
        ASSERT_NE(o, nullptr) << last_message();
        opens.push_back(o);
    }
    for (int round = 0; round < 3; ++round)
        for (HRXHandle o : opens) {
            HRXStateInfo *info = nullptr;
            EXPECT_EQ(HRXObjGetState(o, OBJ_GROUP, "app", 0, &info, nullptr), 0) << last_message();
            HRXFreeStateInfo(&info);
        }
    for (HRXHandle o : opens)
        EXPECT_EQ(HRXClusterClose(o, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logins(), before) << "an open signed on again";

    /* Another password for the same user never rides that session: it is refused. */
    EXPECT_EQ(HRXClusterOpen(addr.c_str(), port, user.c_str(), "not-it", 10000, nullptr), nullptr);
    EXPECT_EQ(HRXApiGetLastError()->id, EACCES) << last_message();
    HRXFreeError();
    EXPECT_GE(logins_after(before + 1), before + 1) << "the wrong password was never tried";
    EXPECT_LE(logins(), before + 2);
}

TEST_F(Solo, AKilledHolderCostsAMonitorOneErrorAtMost)
{
    std::vector<std::string> first = holders::running();
    ASSERT_FALSE(first.empty());
    std::atomic<int> errors{0}, reads_after{0};
    std::atomic<bool> killed{false};
    std::thread monitor([&] {
        HRXHandle o = nullptr;
        auto end = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < end) {
            if (!o)
                o = HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, nullptr);
            HRXStateInfo *info = nullptr;
            if (o && HRXObjGetState(o, OBJ_GROUP, "app", 0, &info, nullptr) == 0) {
                HRXFreeStateInfo(&info);
                if (killed)
                    ++reads_after;
            } else {
                ++errors;
                if (o)
                    HRXClusterClose(o, 0);
                o = nullptr;
                HRXFreeError();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (o)
            HRXClusterClose(o, 0);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const std::string &pid : first)
        kill(std::atoi(pid.c_str()), SIGKILL);
    killed = true;
    monitor.join();
    EXPECT_LE(errors.load(), 1);
    EXPECT_GT(reads_after.load(), 10);
    std::vector<std::string> now = holders::running();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(std::find(first.begin(), first.end(), now[0]), first.end());
    /* the fixture's connection was on the killed holder: it says so once */
    char *name = nullptr;
    EXPECT_EQ(HRXClusterGetServerName(h, &name, nullptr), -1);
    EXPECT_EQ(HRXApiGetLastError()->id, ECONNABORTED) << last_message();
}

TEST_F(Solo, ARemoteChangeIsSeenWithinASecond)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string value = "v" + std::to_string(round) + "-" +
                                  std::to_string(Clock::now().time_since_epoch().count());
        ASSERT_EQ(std::system(("crm_resource -r holder --meta -p yondra-seen -v " + value +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        auto t0 = Clock::now();
        std::string seen;
        while (Clock::now() - t0 < std::chrono::seconds(3) &&
               (seen = attr_text(OBJ_RESOURCE, "holder", "yondra-seen", nullptr)) != value)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(seen, value);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0);
    }
}

/* Every packet between this node and the remote CIB dropped: reads stop answering within 5 s
 * and say why; once the link is back they answer again, on the same session. */
TEST_F(Solo, ACutOffIsToldWithinFiveSeconds)
{
    const int before = logins();
    std::string name;
    ASSERT_EQ(state("app", "solo1"), OFF);
    ASSERT_EQ(std::system(("nft add table inet yondra_cut && nft add chain inet yondra_cut out "
                           "'{ type filter hook output priority 0; }' && nft add rule inet "
                           "yondra_cut out tcp dport " +
                           std::to_string(port) + " drop && nft add rule inet yondra_cut out " +
                           "tcp sport " + std::to_string(port) + " drop")
                              .c_str()),
              0);
    auto t0 = Clock::now();
    HRXHandle o = HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, nullptr);
    double told = -1;
    std::string why;
    while (o && Clock::now() - t0 < std::chrono::seconds(12)) {
        HRXStateInfo *info = nullptr;
        auto r0 = Clock::now();
        if (HRXObjGetState(o, OBJ_GROUP, "app", 0, &info, nullptr) != 0) {
            told = std::chrono::duration<double>(Clock::now() - t0).count();
            why = last_message();
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - r0).count(), 0.5);
            break;
        }
        HRXFreeStateInfo(&info);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (o)
        HRXClusterClose(o, 0);
    std::system("nft delete table inet yondra_cut");
    EXPECT_GE(told, 0) << "reads went on answering";
    EXPECT_LT(told, 5.0);
    /* heard from within the last heartbeat, the mirror stays fresh through a shorter silence */
    EXPECT_GT(told, 0.9) << why;
    EXPECT_EQ(
        why.rfind("110 remote cluster " + addr + ":" + std::to_string(port) + ": no answer for ",
                  0),
        0u)
        << why;
    /* Back: the session held through the cut. */
    bool again = false;
    auto t1 = Clock::now();
    while (!again && Clock::now() - t1 < std::chrono::seconds(30)) {
        o = HRXClusterOpen(addr.c_str(), port, user.c_str(), pass.c_str(), 10000, nullptr);
        HRXStateInfo *info = nullptr;
        again = o && HRXObjGetState(o, OBJ_GROUP, "app", 0, &info, nullptr) == 0;
        HRXFreeStateInfo(&info);
        if (o)
            HRXClusterClose(o, 0);
        HRXFreeError();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(again);
    EXPECT_EQ(logins(), before) << "the cut cost a new sign-on";
}

std::string canonical(const std::string &xml)
{
    char path[] = "/tmp/yondra-c14n-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    std::string out;
    if (write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size()))
        out = shell(std::string("xmllint --noblanks ") + path + " | xmllint --c14n - 2>&1");
    close(fd);
    unlink(path);
    return out;
}

std::string versions(const std::string &canonical_cib)
{
    std::string out;
    for (const char *a : {"admin_epoch=", "epoch=", "num_updates="}) {
        size_t at = canonical_cib.find(std::string(" ") + a);
        size_t end =
            at == std::string::npos ? at : canonical_cib.find('"', at + std::strlen(a) + 2);
        out += at == std::string::npos ? "?" : canonical_cib.substr(at + 1, end - at);
        out += " ";
    }
    return out;
}

/* 200 random changes of the remote CIB (values set and deleted, one section replaced): the
 * holder's mirror ends as the remote CIB is, version and document alike. */
TEST_F(Solo, TheMirrorIsTheRemoteCibAfterRandomChanges)
{
    std::vector<std::string> running = holders::running();
    ASSERT_EQ(running.size(), 1u);
    const std::string socket = holders::socket_of(running[0]);
    const std::string login =
        addr + '\0' + std::to_string(port) + '\0' + user + '\0' + pass + '\0' + "anon" + '\0';
    /* Only real changes: a write that changes nothing (a delete of what is not there) moves
     * no version and sends no notification, yet the remote cluster records its writer. */
    std::string script;
    unsigned seed = 26;
    bool set[2][12] = {};
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned k = (seed >> 16) % 12, where = (seed >> 8) % 2;
        const std::string name = "yondra-rnd-" + std::to_string(k), value = std::to_string(i);
        if (i == 120) {
            script += "cibadmin --replace -o crm_config --xml-text \"$(cibadmin -Q -o crm_config "
                      "| sed 's/yondra-rnd-/yondra-rpl-/g')\";";
            for (bool &b : set[0])
                b = false;
        } else if (set[where][k] && (seed >> 4) % 3 == 0) {
            script += where == 0 ? "crm_attribute --type crm_config --name " + name + " --delete;"
                                 : "crm_resource -r holder --meta -d " + name + ";";
            set[where][k] = false;
        } else {
            script +=
                where == 0
                    ? "crm_attribute --type crm_config --name " + name + " --update " + value + ";"
                    : "crm_resource -r holder --meta -p " + name + " -v " + value + ";";
            set[where][k] = true;
        }
    }
    shell("(" + script + ") >/dev/null 2>&1");
    std::string remote, mirror;
    for (int i = 0; i < 50; ++i) {
        remote = canonical(shell("cibadmin -Q 2>/dev/null"));
        std::string text;
        ASSERT_TRUE(holders::ask(socket, login, pcmkapi::wire::kQuery, "", &text));
        mirror = canonical(text);
        if (versions(mirror) == versions(remote))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(versions(mirror), versions(remote));
    EXPECT_NE(remote.find("yondra-rnd-"), std::string::npos);
    EXPECT_NE(remote.find("yondra-rpl-"), std::string::npos);
    EXPECT_TRUE(mirror == remote) << "mirror:\n" << mirror << "\nremote:\n" << remote;
}

/* ---------------------------------------------------------------- duo: two nodes */

using Duo = Cluster;

TEST_F(Duo, MoveBetweenNodes)
{
    std::string from, to;
    auto end = Clock::now() + std::chrono::seconds(30);
    // Finds out where the group runs instead of assuming it. In the pass that sees it ON on one
    // node, the other node becomes the target. Earlier passes may set `to` as well, but this last
    // one overwrites it.
    while (from.empty() && Clock::now() < end) {
        for (const auto &i : listing("mv"))
            if (i.second == ON)
                from = i.first;
            else
                to = i.first;
        if (from.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_FALSE(from.empty()) << "mv never came online";
    ASSERT_EQ(HRXGrpOnline(h, "mv", to.c_str(), 0, nullptr), 0) << last_message();
    Seen away = watch("mv", from, OFF);
    // This watch starts only after the first has ended, so it may miss early states on the target.
    // For that reason only its final state is checked.
    Seen there = watch("mv", to, ON);
    EXPECT_TRUE(away.reached) << text(away);
    EXPECT_TRUE(passed(away, {ON | STOP, PART | STOP})) << text(away);
    EXPECT_TRUE(there.reached) << text(there);
    EXPECT_EQ(state("mv", from), OFF);
}

/* From stopped, online on a named node starts the group there and nowhere else first. */
TEST_F(Duo, OnlineOnANamedNodeStartsOnlyThere)
{
    ASSERT_EQ(HRXGrpOffline(h, "mv", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_TRUE(watch("mv", "duo1", OFF).reached);
    ASSERT_TRUE(watch("mv", "duo2", OFF).reached);
    ASSERT_EQ(HRXGrpOnline(h, "mv", "duo2", 0, nullptr), 0) << last_message();
    // Collects the successive states on duo1, with equal neighbours collapsed. Both nodes are read
    // from one listing per poll, which watch, following a single node, cannot do.
    std::vector<uint32_t> elsewhere;
    bool there = false;
    auto end = Clock::now() + std::chrono::seconds(40);
    while (!there && Clock::now() < end) {
        for (const auto &i : listing("mv")) {
            if (i.first == "duo1" && (elsewhere.empty() || elsewhere.back() != i.second))
                elsewhere.push_back(i.second);
            if (i.first == "duo2")
                there = i.second == ON;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(there);
    // Exactly one entry, OFF, is allowed. Even a brief OFF | START on duo1, if polled, would add a
    // second and fail the test.
    EXPECT_EQ(elsewhere, std::vector<uint32_t>{OFF});
}

TEST_F(Duo, ClonedGroupOfflineOnOneNode)
{
    HRXAttr a = nullptr;
    int32_t *v = nullptr;
    ASSERT_EQ(HRXObjGetAttribute(h, OBJ_GROUP, "pc", "Parallel", 0, &a, nullptr), 0);
    ASSERT_EQ(HRXAttrGetInt(a, 0, 0, &v, nullptr), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 1);
    HRXFreeAttr(&a);

    ASSERT_EQ(HRXGrpOnline(h, "pc", nullptr, 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("pc", "duo1", ON).reached);
    EXPECT_TRUE(watch("pc", "duo2", ON).reached);

    ASSERT_EQ(HRXGrpOffline(h, "pc", "duo2", 0, nullptr), 0) << last_message();
    Seen down = watch("pc", "duo2", OFF);
    EXPECT_TRUE(down.reached) << text(down);
    EXPECT_TRUE(passed(down, {ON | STOP})) << text(down);
    EXPECT_EQ(state("pc", "duo1"), ON);
    EXPECT_NE(constraints().find("yondra-api-offline-2-pc-duo2"), std::string::npos);

    ASSERT_EQ(HRXGrpOnline(h, "pc", "duo2", 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("pc", "duo2", ON).reached);
    EXPECT_EQ(constraints().find("yondra-api-offline-2-pc-duo2"), std::string::npos);

    /* From stopped everywhere, online on one node starts it there only. */
    ASSERT_EQ(HRXGrpOffline(h, "pc", nullptr, 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("pc", "duo1", OFF).reached);
    EXPECT_TRUE(watch("pc", "duo2", OFF).reached);
    ASSERT_EQ(HRXGrpOnline(h, "pc", "duo1", 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("pc", "duo1", ON).reached);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(state("pc", "duo2"), OFF);
}

/* ---------------------------------------------------------------- state: two nodes, the
 * default migration-threshold (a failed member is restarted in place), cloned groups whose
 * names share a prefix */

class State : public Cluster {
protected:
    void SetUp() override
    {
        Cluster::SetUp();
        /* The cluster script sets migration-threshold 1; this suite wants Pacemaker's default. */
        shell("cibadmin -D -o rsc_defaults -X '<nvpair id=\"rsc-defaults-threshold\"/>' 2>&1");
    }
    void TearDown() override
    {
        for (const char *f : {"app-a", "app-b"})
            std::remove((faults() + f).c_str());
        Cluster::TearDown();
    }
    static std::string faults() { return env("PCMK_CLUSTER_STATE") + "/faults/"; }
    static void fault(const char *member) { std::ofstream(faults() + member).put('x'); }
    static void cleanup(const char *rsc)
    {
        shell(std::string("crm_resource --cleanup -r ") + rsc + " 2>&1");
    }
    static bool fail_count_kept(const char *member)
    {
        return shell("cibadmin -Q -o status 2>&1").find(std::string("fail-count-") + member) !=
               std::string::npos;
    }
    /* Runs the host that initialised libxml2 before its first API call. */
    static std::string xml_first_host(const char *group, int *status)
    {
        std::string out;
        FILE *p = popen((env("PCMK_XML_FIRST_HOST") + " " + group + " 2>&1").c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p))
            out += buf;
        *status = p ? pclose(p) : -1;
        return out;
    }
};

TEST_F(State, StartAndStopPassOnlyThroughTheTable)
{
    ASSERT_EQ(HRXGrpOnline(h, "app", "yst1", 0, nullptr), 0) << last_message();
    Seen up = watch("app", "yst1", ON, 40, 50);
    EXPECT_TRUE(up.reached) << text(up);
    EXPECT_TRUE(passed(up, {OFF | START, PART | START})) << text(up);
    EXPECT_FALSE(passed(up, {ON | STOP, PART | STOP, PART, FLT | PART})) << text(up);
    EXPECT_EQ(state("app", "yst2"), OFF);

    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    Seen down = watch("app", "yst1", OFF, 40, 50);
    EXPECT_TRUE(down.reached) << text(down);
    EXPECT_TRUE(passed(down, {ON | STOP, PART | STOP})) << text(down);
    EXPECT_FALSE(passed(down, {OFF | START, PART | START, PART})) << text(down);
}

/* A member held stopped by its own target-role leaves the group PARTIAL, nothing pending; the
 * target-role the members inherit from their group is no such hold (a group on its way down). */
TEST_F(State, AMemberHeldByItsOwnRoleLeavesThePartPartial)
{
    shell("crm_resource -r app-b --meta -p target-role -v Stopped 2>&1");
    ASSERT_EQ(HRXGrpOnline(h, "app", "yst1", 0, nullptr), 0) << last_message();
    Seen up = watch("app", "yst1", PART, 40, 50);
    EXPECT_TRUE(up.reached) << text(up);
    Seen held = hold("app", "yst1", 2);
    EXPECT_EQ(text(held), "8 ") << "held PARTIAL";
    shell("crm_resource -r app-b --meta -d target-role 2>&1");
    EXPECT_TRUE(watch("app", "yst1", ON, 40, 50).reached);
    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("app", "yst1", OFF, 40, 50).reached);
}

/* A member whose monitor fails is restarted where it runs; the group reads FAULTED until the
 * member runs again, then ONLINE although its fail count stays. */
TEST_F(State, FailureRecoveredInPlace)
{
    ASSERT_EQ(HRXGrpOnline(h, "app", "yst1", 0, nullptr), 0) << last_message();
    ASSERT_TRUE(watch("app", "yst1", ON).reached);
    /* The last member fails: nothing depends on it, so its stop begins at once, and the
     * fault goes before its restart. */
    fault("app-b");
    Seen failing;
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && !(failing.states.size() && (failing.states.back() & FLT))) {
        uint32_t s = state("app", "yst1");
        if (failing.states.empty() || failing.states.back() != s)
            failing.states.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::remove((faults() + "app-b").c_str());
    ASSERT_TRUE(failing.states.size() && (failing.states.back() & FLT)) << text(failing);
    Seen back = watch("app", "yst1", ON, 30, 50);
    EXPECT_TRUE(back.reached) << text(back);
    for (uint32_t s : back.states) {
        SCOPED_TRACE(text(back));
        /* While the member is down or coming back the group is faulted, never offline. */
        EXPECT_TRUE(s == ON || s == (FLT | PART) || s == (FLT | PART | STOP) || s == (OFF | FLT) ||
                    s == (PART | START))
            << s;
    }
    EXPECT_TRUE(fail_count_kept("app-b"));
    Seen after = hold("app", "yst1", 5);
    EXPECT_EQ(after.states, std::vector<uint32_t>{ON}) << "an old fail count: " << text(after);

    /* Stopped later on purpose, the group is plainly offline. */
    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    Seen down = watch("app", "yst1", OFF, 40, 50);
    EXPECT_TRUE(down.reached) << text(down);
    for (uint32_t s : down.states)
        EXPECT_FALSE(s & FLT) << text(down);
    cleanup("app");
}

/* A member that cannot start stays down: FAULTED and PARTIAL while the rest runs, FAULTED and
 * OFFLINE once the rest stopped, until the failure is cleared. A host that initialised
 * libxml2 first reads such a group too. */
TEST_F(State, FailureThatStaysDown)
{
    /* Pinned by the administrator: otherwise Pacemaker may first move the whole group to the
     * node where app-b has not failed yet (42, then 3 here) before it settles back. */
    ASSERT_EQ(std::system("cibadmin -C -o constraints -X '<rsc_location id=\"admin-pin\" "
                          "rsc=\"app\" node=\"yst2\" score=\"-INFINITY\"/>'"),
              0);
    fault("app-b");
    ASSERT_EQ(HRXGrpOnline(h, "app", "yst1", 0, nullptr), 0) << last_message();
    Seen up = watch("app", "yst1", FLT | PART, 40, 50);
    EXPECT_TRUE(up.reached) << text(up);
    EXPECT_FALSE(passed(up, {ON})) << text(up);
    /* The failed start may still be followed by its stop (42 for the member's delay). */
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Seen stays = hold("app", "yst1", 5);
    EXPECT_EQ(stays.states, std::vector<uint32_t>{FLT | PART}) << text(stays);

    int status = -1;
    std::string out = xml_first_host("app", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("yst1 10\n"), std::string::npos) << out;

    ASSERT_EQ(HRXGrpOffline(h, "app", nullptr, 0, nullptr), 0) << last_message();
    Seen down = watch("app", "yst1", OFF | FLT, 40, 50);
    EXPECT_TRUE(down.reached) << text(down);
    EXPECT_TRUE(passed(down, {FLT | PART | STOP})) << text(down);
    std::remove((faults() + "app-b").c_str());
    cleanup("app");
    EXPECT_TRUE(watch("app", "yst1", OFF, 20).reached);
    std::system("cibadmin -D -o constraints -X '<rsc_location id=\"admin-pin\"/>'");
}

/* Run by Pacemaker, an agent's environment names its node; without it corosync is asked. */
TEST_F(State, LocalNodeNameFromPacemakersEnvironment)
{
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(local, nullptr) << last_message();
    for (const char *named : {"yst2", ""}) {
        SCOPED_TRACE(named);
        setenv("OCF_RESKEY_CRM_meta_on_node", named, 1);
        char *name = nullptr;
        ASSERT_EQ(HRXClusterGetServerName(local, &name, nullptr), 0) << last_message();
        EXPECT_STREQ(name, *named ? named : "yst1");
        HRXFreeStr(&name);
    }
    unsetenv("OCF_RESKEY_CRM_meta_on_node");
    EXPECT_EQ(HRXClusterClose(local, 0), 0);
}

/* Bans of two cloned groups whose names share a prefix stay each group's own. */
TEST_F(State, BansOfClonedGroupsWithSharedPrefix)
{
    ASSERT_EQ(HRXGrpOffline(h, "cl-x", "yst1", 0, nullptr), 0) << last_message();
    ASSERT_EQ(HRXGrpOffline(h, "cl", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_EQ(HRXGrpOnline(h, "cl", "yst2", 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("cl", "yst2", ON).reached);
    Seen elsewhere = hold("cl", "yst1", 3);
    EXPECT_EQ(elsewhere.states, std::vector<uint32_t>{OFF}) << text(elsewhere);
    std::string cons = constraints();
    EXPECT_NE(cons.find("\"yondra-api-offline-4-cl-x-yst1\""), std::string::npos) << cons;
    EXPECT_NE(cons.find("\"yondra-api-offline-2-cl-yst1\""), std::string::npos) << cons;

    /* Online everywhere drops cl's bans only. */
    ASSERT_EQ(HRXGrpOnline(h, "cl", nullptr, 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("cl", "yst1", ON).reached);
    cons = constraints();
    EXPECT_EQ(cons.find("yondra-api-offline-2-cl-"), std::string::npos) << cons;
    EXPECT_NE(cons.find("\"yondra-api-offline-4-cl-x-yst1\""), std::string::npos) << cons;

    /* A ban of ours written under an earlier id is still known by what it says. */
    ASSERT_EQ(HRXGrpOffline(h, "cl", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_EQ(std::system("cibadmin -C -o constraints -X '<rsc_location id=\"yondra-api-offline-"
                          "cl-yst2\" rsc=\"cl-clone\" node=\"yst2\" score=\"-INFINITY\"/>'"),
              0);
    ASSERT_EQ(HRXGrpOnline(h, "cl", "yst1", 0, nullptr), 0) << last_message();
    EXPECT_TRUE(watch("cl", "yst1", ON).reached);
    cons = constraints();
    EXPECT_NE(cons.find("yondra-api-offline-cl-yst2"), std::string::npos) << "kept: " << cons;
    EXPECT_EQ(cons.find("yondra-api-offline-2-cl-yst2"), std::string::npos) << "no twin: " << cons;
    ASSERT_EQ(HRXGrpOnline(h, "cl", "yst2", 0, nullptr), 0) << last_message();
    EXPECT_EQ(constraints().find("yondra-api-offline-cl-yst2"), std::string::npos);
    ASSERT_EQ(HRXGrpOffline(h, "cl", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_EQ(HRXGrpOnline(h, "cl-x", nullptr, 0, nullptr), 0) << last_message();
    ASSERT_EQ(HRXGrpOffline(h, "cl-x", nullptr, 0, nullptr), 0) << last_message();
    EXPECT_EQ(constraints().find("yondra-api-offline"), std::string::npos);
}

/* What goes into the CIB reads back byte for byte; what it cannot carry exactly is refused
 * before anything is written, and every node's CIB stays well-formed. */
TEST_F(State, WritesExactOrRefused)
{
    /* clang-format off */
    struct Case {
        const char *name;
        const char *value;
        bool accepted;
    } cases[] = {
        {"plain", "yst1", true},
        {"markup characters", "a<b>&\"c'", true},
        {"non-ASCII", "n\xc3\xb8" "de \xe2\x9c\x93 \xf0\x9d\x84\x9e", true},
        {"empty", "", true},
        {"a C1 control", "b\xc2\x85" "c", true},
        {"bytes FF FE", "\xff\xfe", false},
        {"control character", "a\x01" "b", false},
        /* XML could hold these, but Pacemaker writes them back as blanks or backslash escapes. */
        {"tab", "a\tb", false},
        {"newline", "a\nb", false},
        {"carriage return", "a\rb", false},
        {"DEL", "a\x7f" "b", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"noncharacter FFFE", "\xef\xbf\xbe", false},
        {"cut sequence", "ab\xe2\x9c", false},
    };
    /* clang-format on */
    auto cib_of = [](const char *node) {
        return env("PCMK_CLUSTER_STATE") + "/" + node + "/lib-pacemaker/cib/cib.xml";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = shell("cibadmin -Q -o resources 2>&1");
        HRXAttr a = nullptr;
        ASSERT_EQ(HRXAttrFillStr("OfflineMonitoringNode", 0, 0, c.value, &a, nullptr), 0);
        int32_t rc = HRXObjSetAttribute(h, OBJ_RESOURCE, "holder", a, nullptr);
        HRXFreeAttr(&a);
        if (c.accepted) {
            ASSERT_EQ(rc, 0) << last_message();
            EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "OfflineMonitoringNode", nullptr), c.value);
            HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
            ASSERT_NE(local, nullptr) << last_message();
            std::swap(h, local);
            EXPECT_EQ(attr_text(OBJ_RESOURCE, "holder", "OfflineMonitoringNode", nullptr), c.value)
                << "through the other path";
            std::swap(h, local);
            EXPECT_EQ(HRXClusterClose(local, 0), 0);
        } else {
            EXPECT_EQ(rc, -1);
            HRXErrorRecord *r = HRXApiGetLastError();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->id, EINVAL);
            EXPECT_NE(std::string(r->message).find("cannot carry exactly"), std::string::npos)
                << r->message;
            HRXFreeError();
            EXPECT_EQ(shell("cibadmin -Q -o resources 2>&1"), before) << "nothing written";
        }
    }
    /* Names are checked as well: the attribute's, the resource's, and a group command's. */
    HRXAttr a = nullptr;
    ASSERT_EQ(HRXAttrFillStr("Bad\x02Name", 0, 0, "v", &a, nullptr), 0);
    EXPECT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, "holder", a, nullptr), -1);
    HRXFreeAttr(&a);
    ASSERT_EQ(HRXAttrFillStr("OfflineMonitoringNode", 0, 0, "v", &a, nullptr), 0);
    EXPECT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, "hold\xfer", a, nullptr), -1);
    HRXFreeAttr(&a);
    EXPECT_EQ(HRXGrpOffline(h, "cl", "yst\xff", 0, nullptr), -1);
    ASSERT_NE(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXApiGetLastError()->id, EINVAL);
    HRXFreeError();
    for (const char *node : {"yst1", "yst2"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(std::system(("xmllint --noout " + cib_of(node)).c_str()), 0);
    }
}

} /* namespace */
