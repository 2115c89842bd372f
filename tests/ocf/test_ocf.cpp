/* The framework on OCF without a cluster: parameter mapping, checks and exit codes, and the
 * actions driving the real agent module on the stand-in cluster API, in process, on the
 * stand-in's virtual clock. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "actions.h"
#include "hrx_standin.h"
#include "ocf_framework.h"
#include "params.h"
#include "platform/pacemaker/hrx_pcmk.h"
#include "remote_constraints.h"
#include "state_files.h"
#include "tools/common/password_codec.h"

namespace fs = std::filesystem;
using namespace ocf;

namespace {

using Env = std::map<std::string, std::string>;

// The returned function refers to env and hands out pointers into its strings, so env must outlive
// it and stay unchanged while they are in use. A missing name gives null, whereas a name set to an
// empty text gives "", which keeps unset and empty apart.
Getenv getenv_of(const Env &env)
{
    return [&env](const char *name) -> const char * {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

/* The documented encoding, base character 'A'. */
std::string encode(const std::string &clear) { return tools::password::encode(clear, 'A'); }

// A configuration that passes the checks as it stands; tests override or erase single entries to
// reach the case they want. Address, port, user and password are those of the remote cluster that
// OcfActions::build_model creates, so a change here needs the same change there.
Env full_env()
{
    return {{"OCF_RESKEY_IpAddress", "192.0.2.10"}, {"OCF_RESKEY_Port", "14141"},
            {"OCF_RESKEY_Username", "admin"},       {"OCF_RESKEY_Password", encode("s3cret!")},
            {"OCF_RESKEY_GroupName", "app"},        {"OCF_RESKEY_HRXSysName", "east1"},
            {"OCF_RESKEY_ControlMode", "OnOff"},    {"OCF_RESKEY_OfflineWaitTime", "30"}};
}

/* name count values... as one text, to compare whole lists. */
std::string render(const std::vector<const char *> &list)
{
    // A null pointer is spelled out, which makes the list's terminator part of the comparison:
    // Port, 1, 14141, null becomes "Port|1|14141|<null>".
    std::string out;
    for (const char *p : list)
        out += p ? std::string(p) + "|" : std::string("<null>");
    return out;
}

// The agent gets each attribute as its name, a count and that many values, in a fixed order. A
// single value has count 1 even when it is empty, while ReturnIntOffline is a list whose count
// runs from 0 upwards. The first case erases Port and OfflineWaitTime, so the 14141 and 0 it
// expects are defaults and not the 14141 and 30 of full_env.
TEST(OcfParameters, EnvironmentBecomesTheArgumentList)
{
    const std::string pw = encode("s3cret!");
    /* clang-format off */
    struct Case {
        // Shown by SCOPED_TRACE when a row fails, so it should tell the rows apart.
        const char *name;
        // Set on top of full_env, replacing a value that is already there.
        Env extra;
        // Taken out of the environment altogether, which is not the same as setting an empty
        // value.
        std::vector<const char *> erase;
        // Written in the form that render produces, with a bar after each element.
        std::string want;
    } cases[] = {
        {"defaults fill what is not set", {}, {"OCF_RESKEY_Port", "OCF_RESKEY_OfflineWaitTime"},
         "IpAddress|1|192.0.2.10|Port|1|14141|Username|1|admin|Password|1|" + pw +
             "|GroupName|1|app|HRXSysName|1|east1|ControlMode|1|OnOff|OfflineWaitTime|1|0|"
             "DomainType|1||BrokerIp|1||ReturnIntOffline|0|<null>"},
        {"required ones pass empty when unset", {}, {"OCF_RESKEY_IpAddress", "OCF_RESKEY_Password"},
         "IpAddress|1||Port|1|14141|Username|1|admin|Password|1||GroupName|1|app|HRXSysName|1|"
         "east1|ControlMode|1|OnOff|OfflineWaitTime|1|30|DomainType|1||BrokerIp|1||"
         "ReturnIntOffline|0|<null>"},
        {"list split at blanks and commas",
         {{"OCF_RESKEY_ReturnIntOffline", " RemoteFaulted,RemotePartial  RemoteOffline"},
          {"OCF_RESKEY_BrokerIp", "10.0.0.1"}},
         {},
         "IpAddress|1|192.0.2.10|Port|1|14141|Username|1|admin|Password|1|" + pw +
             "|GroupName|1|app|HRXSysName|1|east1|ControlMode|1|OnOff|OfflineWaitTime|1|30|"
             "DomainType|1||BrokerIp|1|10.0.0.1|ReturnIntOffline|3|RemoteFaulted|RemotePartial|"
             "RemoteOffline|<null>"},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = full_env();
        // Additions come before removals, so a name given in both extra and erase would end up
        // unset.
        for (const auto &kv : c.extra)
            env[kv.first] = kv.second;
        for (const char *k : c.erase)
            env.erase(k);
        // Kept in a variable of its own, because argument_list gives back bare pointers and the
        // attributes should still exist while render copies the texts.
        const Attributes attrs = read_attributes(getenv_of(env));
        EXPECT_EQ(render(argument_list(attrs)), c.want);
    }
}

// Each row changes a few parameters of a usable configuration and names the exact complaint.
// Several problems are joined with "; " in one reason. The rows also fix how strict the comparison
// is: the control mode and ANY may differ in case and contain blanks, but a ReturnIntOffline value
// such as "remotefaulted" must match exactly. The limits are tried on both sides, with names of
// 1023 and 1024 characters and ports 65535 and 70020.
TEST(OcfParameters, ChecksOfTheMonitorAndValidateAll)
{
    /* clang-format off */
    struct Case {
        const char *name;
        // An empty text here stands for a parameter that is set but empty, and the rows expect
        // that to count as not set.
        Env change;
        std::string want; /* problems joined, empty: usable */
    } cases[] = {
        {"usable", {}, ""},
        {"blanks in the mode and ANY", {{"OCF_RESKEY_ControlMode", " on\tOff "},
                                        {"OCF_RESKEY_HRXSysName", " a n y"}}, ""},
        {"no address", {{"OCF_RESKEY_IpAddress", ""}}, "IpAddress is not set"},
        {"no user nor password", {{"OCF_RESKEY_Username", ""}, {"OCF_RESKEY_Password", ""}},
         "Username is not set; Password is not set"},
        {"system of blanks", {{"OCF_RESKEY_HRXSysName", " \t "}}, "HRXSysName is not set"},
        {"unknown mode", {{"OCF_RESKEY_ControlMode", "Sometimes"}},
         "ControlMode \"Sometimes\" is none of OnOff, OnlineOnly, MonitorOnly"},
        {"policy in the wrong case", {{"OCF_RESKEY_ReturnIntOffline", "remotefaulted"}},
         "ReturnIntOffline value \"remotefaulted\" is none of RemoteOffline, RemoteFaulted, "
         "RemotePartial"},
        {"four policy values",
         {{"OCF_RESKEY_ReturnIntOffline", "RemoteFaulted RemoteFaulted RemoteOffline RemotePartial"}},
         "ReturnIntOffline has more than three values"},
        {"host name and IPv6 address are addresses", {{"OCF_RESKEY_IpAddress", "cluster-b.example.org"},
                                                     {"OCF_RESKEY_BrokerIp", "2001:db8::5"}}, ""},
        {"IPv6 address", {{"OCF_RESKEY_IpAddress", "2001:db8::5"}}, ""},
        {"not an address", {{"OCF_RESKEY_IpAddress", "not an ip!"}},
         "IpAddress \"not an ip!\" is neither an address nor a host name"},
        {"mistyped IPv4 address", {{"OCF_RESKEY_IpAddress", "10.0.0.300"}},
         "IpAddress \"10.0.0.300\" is neither an address nor a host name"},
        {"port out of range", {{"OCF_RESKEY_Port", "70020"}},
         "Port \"70020\" is not a number from 1 to 65535"},
        {"port not a number", {{"OCF_RESKEY_Port", "abc"}}, "Port \"abc\" is not a number from 1 to 65535"},
        {"port zero", {{"OCF_RESKEY_Port", "0"}}, "Port \"0\" is not a number from 1 to 65535"},
        {"highest port", {{"OCF_RESKEY_Port", "65535"}}, ""},
        {"password in clear by mistake", {{"OCF_RESKEY_Password", "s3cret!"}},
         "Password does not decode (check it with yondra-password --check -)"},
        {"group name longer than its field", {{"OCF_RESKEY_GroupName", std::string(1024, 'g')}},
         "GroupName is longer than 1023 characters"},
        {"group name that fits", {{"OCF_RESKEY_GroupName", std::string(1023, 'g')}}, ""},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = full_env();
        for (const auto &kv : c.change)
            env[kv.first] = kv.second;
        const Attributes attrs = read_attributes(getenv_of(env));
        Context ctx;
        ctx.action = "validate-all";
        // The entry points are left empty on purpose: validate-all must reach its answer without
        // calling the agent, and a call through one of these null pointers would crash the test.
        const Outcome out = run_action(ctx, attrs, EntryPoints{}, real_clock());
        EXPECT_EQ(out.reason, c.want);
        // One column serves both checks: no expected complaint means success, and any complaint
        // means a configuration error.
        EXPECT_EQ(out.rc, c.want.empty() ? OCF_SUCCESS : OCF_ERR_CONFIGURED);
    }
}

/* What RemoteTls asks of this node reaches the check, and validate-all answers it before it
 * connects: a value it does not know is the configuration's (6), missing certificates this
 * node's (2). */
TEST(OcfParameters, ValidateAllChecksThisNodesCertificates)
{
    // Handed back by the stub check below and expected as the reason word for word, which shows
    // that the check's text is passed on unchanged.
    const std::string missing = "this node's CIB_cert_file /etc/yondra/node.pem: No such file";
    // The rows separate three outcomes. A known word, in any case and with blanks around it, is
    // turned into a requirement and checked; a text from the check gives OCF_ERR_ARGS; an unknown
    // word such as "x509" gives OCF_ERR_CONFIGURED before the check is called, so asked stays at
    // -1.
    struct Case {
        const char *tls;   /* null: not set */
        std::string lacks; /* what the check says; empty: nothing */
        int32_t asked;     /* the requirement the check got; -1: not called */
        int rc;
        std::string reason;
    } cases[] = {
        {nullptr, "", HRXPCMK_TLS_AUTO, OCF_SUCCESS, ""},
        {" Certificates", "", HRXPCMK_TLS_CERTIFICATES, OCF_SUCCESS, ""},
        {"anonymous", "", HRXPCMK_TLS_ANONYMOUS, OCF_SUCCESS, ""},
        {"auto", missing, HRXPCMK_TLS_AUTO, OCF_ERR_ARGS, missing},
        {"certificates", missing, HRXPCMK_TLS_CERTIFICATES, OCF_ERR_ARGS, missing},
        {"x509", "", -1, OCF_ERR_CONFIGURED,
         "RemoteTls \"x509\" is none of auto, certificates, anonymous"},
    };
    for (const Case &c : cases) {
        // The null of the first row cannot be streamed as a text, hence the replacement.
        SCOPED_TRACE(c.tls ? c.tls : "unset");
        Env env = full_env();
        if (c.tls)
            env["OCF_RESKEY_RemoteTls"] = c.tls;
        // The name has to be known even though the agent does not take it, or users of the
        // parameter would be warned that it is ignored.
        EXPECT_TRUE(unknown_parameters(
                        std::vector<const char *>{"OCF_RESKEY_RemoteTls=auto", nullptr}.data())
                        .empty());
        const Attributes attrs = read_attributes(getenv_of(env));
        // The environment holds RemoteTls, yet it must not turn up among the attributes, since
        // those become the agent's argument list. The value reaches run_action through
        // ctx.remote_tls_text instead.
        for (const auto &a : attrs)
            EXPECT_NE(a.first, "RemoteTls") << "a parameter of the host reached the agent";
        Context ctx;
        ctx.action = "validate-all";
        ctx.remote_tls_text = c.tls ? c.tls : "";
        // Reset for each row, so that a requirement left from the row before cannot pass for a
        // call.
        int32_t asked = -1;
        // Captures c and asked by reference, which holds because run_action returns before this
        // round of the loop ends.
        ctx.check_tls = [&](int32_t requirement) {
            asked = requirement;
            return c.lacks;
        };
        const Outcome out = run_action(ctx, attrs, EntryPoints{}, real_clock());
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.reason, c.reason);
        EXPECT_EQ(asked, c.asked);
    }
}

// Unknown names come back without their prefix and in the order of the environment. Matching is by
// exact case, so "groupname" is reported next to the misspelt "Passwort". The names that Pacemaker
// adds itself, CRM_meta_timeout and crm_feature_set, are passed over, as are variables without the
// OCF_RESKEY_ prefix.
TEST(OcfParameters, UnknownParametersAndReasonLength)
{
    /* clang-format off */
    const char *env[] = {"OCF_RESKEY_IpAddress=192.0.2.10", "OCF_RESKEY_Passwort=x",
                         "OCF_RESKEY_CRM_meta_timeout=20000", "OCF_RESKEY_groupname=app",
                         "OCF_RESKEY_crm_feature_set=3.16.1",
                         "PATH=/usr/bin", "OCF_RESOURCE_INSTANCE=appdr", nullptr};
    /* clang-format on */
    const std::vector<std::string> want = {"Passwort", "groupname"};
    // The array ends in a null pointer, as environ does; without it the scan would have no end.
    EXPECT_EQ(unknown_parameters(env), want);

    // A reason is a single line, so a line break inside it becomes a blank.
    EXPECT_EQ(fit_reason("short\nreason"), "short reason");
    // From 200 characters the first 125 stay and "..." fills up to 128, so the result is 100 times
    // a, 25 times b and the dots.
    const std::string cut = fit_reason(std::string(100, 'a') + std::string(100, 'b'));
    EXPECT_EQ(cut.size(), 128u);
    EXPECT_EQ(cut.substr(0, 100), std::string(100, 'a'));
    EXPECT_EQ(cut.substr(125), "...");
}

// Two mappings that the actions rest on: from the agent's monitor result to an exit code, and from
// the timeout that Pacemaker gives to the time an action may use. An intentional offline counts as
// degraded, that is, as still running, and not as stopped.
TEST(OcfParameters, MonitorResultsAndBudgets)
{
    EXPECT_EQ(monitor_rc(MON_ONLINE), OCF_SUCCESS);
    EXPECT_EQ(monitor_rc(MON_OFFLINE), OCF_NOT_RUNNING);
    EXPECT_EQ(monitor_rc(MON_INTENTIONAL_OFFLINE), OCF_DEGRADED);
    EXPECT_EQ(monitor_rc(MON_UNKNOWN), OCF_ERR_GENERIC);
    // A bare 3 has to come out as an error too, neither as running nor as stopped.
    EXPECT_EQ(monitor_rc(3), OCF_ERR_GENERIC);

    /* clang-format off */
    struct Case {
        const char *action;
        int64_t timeout;
        // The rows fit a reserve of a tenth of the timeout, held between 1000 and 5000 ms: 20000
        // keeps 2000 back, 120000 keeps 5000 and 5000 keeps 1000. With timeout 0 a default
        // applies, where 115000 fits 120000 and 27000 fits 30000. A timeout of 500 is smaller than
        // the reserve and gives 0, not a negative budget.
        int64_t budget;
    } cases[] = {{"start", 20000, 18000}, {"stop", 120000, 115000}, {"monitor", 5000, 4000},
                 {"start", 0, 115000},   {"monitor", 0, 27000},    {"stop", 500, 0}};
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.timeout));
        Context ctx;
        ctx.action = c.action;
        ctx.timeout_ms = c.timeout;
        EXPECT_EQ(action_budget_ms(ctx), c.budget);
    }
}

// A state counts only when the read counter moved between two looks at the listing. From the first
// listing to the second, reads goes from 0 to 3 and the state is known; with the same listing
// twice it stays at 3, and an old answer must not pass for a new one. The rows then check which
// system's state is chosen.
TEST(OcfGroupState, TheStateIsTakenAsTheAgentTakesIt)
{
    // Has a read count of 0 and no systems, as before the first answer of the remote cluster.
    const GroupListing none{};
    // The states are bit sets: 1 is OFFLINE, 3 adds FAULTED, 4 is ONLINE and 6 is ONLINE with
    // FAULTED. For ANY the expected answer is 4 although 6 is the larger number, so taking the
    // maximum would be wrong.
    const GroupListing read{3, {{"east1", 1}, {"east2", 3}, {"east3", 4}, {"east4", 6}}};
    /* PARTIAL and PARTIAL|FAULTED rank alike. */
    const GroupListing equal{1, {{"a", 8}, {"b", 10}}};
    /* clang-format off */
    struct Case {
        const char *name;
        const char *system;  /* HRXSysName */
        GroupListing before; /* the record before the call, and after it */
        GroupListing after;
        // When this is false, state and system are not compared.
        bool known;
        int32_t state;
        // Empty for ANY, because the answer is then for the group and not for one system.
        const char *on;      /* the system named */
    } cases[] = {
        {"on the resource's system", "east2", none, read, true, 3, "east2"},
        {"blanks in the system's name", " east3 ", none, read, true, 4, "east3"},
        {"its system not listed: offline, as the agent takes it", "west", none, read, true, 1, "west"},
        {"ANY: the best by the agent's rank, not the highest bits", "any", none, read, true, 4, ""},
        {"ANY: of equal ranks the last", "ANY", none, equal, true, 10, ""},
        {"no answer since the earlier look", "east2", read, read, false, 0, ""},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = full_env();
        env["OCF_RESKEY_HRXSysName"] = c.system;
        // The name passes through group_place first, so blanks around a system name are expected
        // to be gone before the listing is searched.
        const RemoteState r =
            remote_state_between(c.before, c.after, group_place(read_attributes(getenv_of(env))));
        EXPECT_EQ(r.known, c.known);
        if (c.known) {
            EXPECT_EQ(r.state, c.state);
            EXPECT_EQ(r.system, c.on);
        }
    }
    Env env = full_env();
    // The leading blank is deliberate: the port must be read as 14142 all the same, or the place
    // would not match the connection the agent opened.
    env["OCF_RESKEY_Port"] = " 14142";
    const GroupPlace place = group_place(read_attributes(getenv_of(env)));
    EXPECT_EQ(place.address, "192.0.2.10");
    EXPECT_EQ(place.port, 14142);
    EXPECT_EQ(place.group, "app");
}

/* ---- the actions on the real module ---- */

int attr_changed_calls = 0;
// Global because an entry point is a plain function pointer and cannot carry state. build_model
// fills it before the wrapper is put into the table.
HRXAgAttrChangedFn real_attr_changed = nullptr;
// Counts the call and passes it on unchanged, so that the reload test can count the notices while
// the real agent still handles them.
void counting_attr_changed(const char *r, const char *c, void *a, void *b)
{
    ++attr_changed_calls;
    real_attr_changed(r, c, a, b);
}

class OcfActions : public ::testing::Test {
protected:
    // Part of the state files' names, such as appdr.open, and of many expected reasons; renaming
    // it means changing those texts as well.
    static constexpr const char *kRes = "appdr";

    void SetUp() override
    {
        // Static, so the module is loaded once for the whole process and the tests share it. What
        // each test needs fresh is made by calling its startup function again.
        static void *module = dlopen(YONDRA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // Looked up by name because the test does not link against the module; its other functions
        // come later through the framework's entry-point table.
        startup_ = reinterpret_cast<int32_t (*)()>(dlsym(module, "HRXAgStartup"));
        ASSERT_NE(startup_, nullptr);

        // Process id and test name keep the folders of tests that run at the same time apart.
        home_ = fs::temp_directory_path() /
                ("yondra-ocf-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left behind.
        fs::remove_all(home_);
        fs::create_directories(home_ / "bin" / "Yondra");
        fs::create_directories(home_ / "framework");
        ::setenv("HRX_HOME", home_.c_str(), 1);

        // The framework is emptied and given its state folder before build_model starts the agent,
        // so that the entry points and registrations of this test arrive in an empty table.
        OcfFwReset();
        OcfFwSetStateDir((home_ / "framework").c_str());
        build_model(true);
        env_ = full_env();
    }

    /* The local cluster without the resource: what a stop of a removed resource meets. */
    void build_model(bool with_resource)
    {
        // A second call within a test has to shut the running agent down before HRXSiReset takes
        // the cluster from under it. On the first call the pointer is still null, as the fixture
        // is new.
        if (ep_.shutdown)
            ep_.shutdown();
        HRXSiReset();
        HRXSiAddSystem(HRXSI_LOCAL, "sysA");
        HRXSiSetThisSystem(HRXSI_LOCAL, "sysA");
        HRXSiAddGroup(HRXSI_LOCAL, "web");
        HRXSiListingAddItem(HRXSI_LOCAL, "web", "sysA", 4);
        HRXSiSetGroupAttrInt(HRXSI_LOCAL, "web", "Parallel", 0);
        if (with_resource) {
            HRXSiAddResource(HRXSI_LOCAL, kRes, "web");
            // These two repeat the HRXSysName and GroupName of full_env, so the local cluster and
            // the environment describe the same resource.
            HRXSiSetResourceAttr(HRXSI_LOCAL, kRes, "HRXSysName", "east1", 0);
            HRXSiSetResourceAttr(HRXSI_LOCAL, kRes, "GroupName", "app", 0);
        }
        // Given in clear, while full_env holds the encoded form, so a login succeeds only if the
        // password was decoded on the way.
        remote_ = HRXSiAddRemoteCluster("192.0.2.10", 14141, "admin", "s3cret!");
        HRXSiAddSystem(remote_, "east1");
        HRXSiAddSystem(remote_, "east2");
        HRXSiAddGroup(remote_, "app");
        // State 1 is OFFLINE, so every test begins with the remote group down on both systems.
        HRXSiListingAddItem(remote_, "app", "east1", 1);
        HRXSiListingAddItem(remote_, "app", "east2", 1);
        // With a delay the group shows 17 after an online command and reaches 4 once the clock has
        // moved on by 3000 ms. This gives the actions something to wait for.
        HRXSiSetTransitionDelay(remote_, 3000);

        ASSERT_EQ(startup_(), 0);
        // The table is read back after startup, because that is when the agent hands its functions
        // over.
        ASSERT_TRUE(entry_points_from_framework(&ep_));
        // Saved from the table just read, not from an earlier one that already held the wrapper,
        // which would then call itself without end.
        real_attr_changed = ep_.attr_changed;
        ep_.attr_changed = counting_attr_changed;
        attr_changed_calls = 0;

        clock_.now_ms = [this] { return now_; };
        clock_.sleep_ms = [this](int64_t ms) {
            now_ += ms;
            HRXSiAdvanceClock(static_cast<int32_t>(ms));
        };
    }

    void TearDown() override
    {
        // The agent goes down while its folders still exist.
        if (ep_.shutdown)
            ep_.shutdown();
        fs::remove_all(home_);
    }

    // Runs one action as a separate call of the program would, with a new Context each time, so
    // what carries over is in the state folder, the module and the framework. The default timeout
    // of 20000 ms gives a budget of 18000, the bound that many tests check. An interval of 0 makes
    // a monitor a probe.
    Outcome act(const std::string &action, int64_t timeout_ms = 20000, int64_t interval_ms = 5000)
    {
        Context ctx;
        ctx.action = action;
        ctx.resource = kRes;
        ctx.timeout_ms = timeout_ms;
        ctx.interval_ms = interval_ms;
        ctx.state_dir = (home_ / "framework").string();
        // Answers for the cluster configuration: place_ says whether the resource is in a group,
        // in none or removed.
        ctx.placement = [this](const std::string &) { return place_; };
        ctx.group_states = group_states_of(HRXPcmkGroupStateGet);
        attrs_ = read_attributes(getenv_of(env_));
        // Taken right before the run, so that now_ - started_at_ is the virtual time of this
        // action alone.
        started_at_ = now_;
        return run_action(ctx, attrs_, ep_, clock_);
    }

    uint32_t rsg(const char *system = "east1") { return HRXSiGetState(remote_, "app", system); }
    // Looks in the framework's state folder, not in the agent's own folder under bin.
    bool exists(const std::string &name) const { return fs::exists(home_ / "framework" / name); }

    fs::path home_;
    int32_t (*startup_)() = nullptr;
    int32_t remote_ = 0;
    // Empty until build_model fills it; the null shutdown pointer tells that no agent is running
    // yet.
    EntryPoints ep_;
    Clock clock_;
    int64_t now_ = 0;
    int64_t started_at_ = 0;
    Env env_;
    Attributes attrs_;
    // The usual case; tests about removed or ungrouped resources set it before the action.
    Place place_ = Place::InGroup;
};

// The online command returns while the group is still starting, so success has to come from
// monitoring the state and not from the command.
TEST_F(OcfActions, StartWaitsForTheRemoteGroupToComeOnline)
{
    const Outcome out = act("start");
    EXPECT_EQ(out.rc, OCF_SUCCESS) << out.reason;
    EXPECT_EQ(rsg(), 4u);
    // The group cannot be ONLINE before 3000 ms have passed, so a shorter start would have
    // reported success too early.
    EXPECT_GE(now_ - started_at_, 3000) << "answered before the remote group was online";
    EXPECT_EQ(act("monitor").rc, OCF_SUCCESS);
    /* The first action opened the resource: registered as the framework keeps it. */
    EXPECT_TRUE(exists("appdr.open"));
    // These are the four attributes the agent asks to be told about; the reload test relies on the
    // same set.
    for (const char *a : {"IpAddress", "Port", "Username", "Password"})
        EXPECT_EQ(OcfFwIsRegistered(kRes, a), 1) << a;
}

// Both failures last the whole budget. The password "wrong" is properly encoded, so it passes the
// checks and fails at the login. This context has no api_log, so the start does not single out a
// refused login as final, unlike in the scripted tests further down.
TEST_F(OcfActions, StartFailsWithinItsTimeoutAndSaysWhy)
{
    /* clang-format off */
    struct Case {
        const char *name;
        bool reachable;
        const char *password;
        // Searched for anywhere in the reason, since the words before it come from the failing
        // call.
        const char *cause; /* part of the reason */
    } cases[] = {
        {"remote cluster unreachable", false, "s3cret!", "; remote group app did not come online in "
                                                         "time (last monitor: unknown)"},
        {"wrong password", true, "wrong", "; remote group app did not come online in time (last "
                                          "monitor: unknown)"},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set in both directions, because the rows share one fixture and the second one needs the
        // link again.
        HRXSiSetReachable(remote_, c.reachable ? 1 : 0);
        env_["OCF_RESKEY_Password"] = encode(c.password);
        const Outcome out = act("start", 20000);
        EXPECT_EQ(out.rc, OCF_ERR_GENERIC);
        EXPECT_NE(out.reason.find(c.cause), std::string::npos) << out.reason;
        EXPECT_LE(now_ - started_at_, 18000);
        // Still OFFLINE: the failed start must not have moved the remote group.
        EXPECT_EQ(rsg(), 1u);
    }
}

// A stop first gives the agent's offline call its wait and then cleans until the group is down.
// Wait 30 is longer than the 3000 ms transition, so offline is enough; with wait 0 the cleaning
// loop has to see it through; without a link neither can work and the stop must say so.
TEST_F(OcfActions, StopWaitsThenCleansBeforeItFails)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    struct Case {
        const char *name;
        // Seconds for OfflineWaitTime, as text because it goes into the environment.
        const char *wait;
        bool reachable;
        int rc;
        const char *reason;
    } cases[] = {
        {"within the offline's wait", "30", true, OCF_SUCCESS, ""},
        {"no wait: clean until offline", "0", true, OCF_SUCCESS, ""},
        {"unreachable: clean fails", "5", false, OCF_ERR_GENERIC,
         "; remote group app did not go offline (last monitor: unknown, clean failed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The link is restored first, so that the start before each stop can succeed whatever the
        // row before did to it.
        HRXSiSetReachable(remote_, 1);
        ASSERT_EQ(act("start").rc, OCF_SUCCESS);
        HRXSiSetReachable(remote_, c.reachable ? 1 : 0);
        env_["OCF_RESKEY_OfflineWaitTime"] = c.wait;
        const Outcome out = act("stop", 20000);
        EXPECT_EQ(out.rc, c.rc) << out.reason;
        if (*c.reason)
            EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
        else
            EXPECT_EQ(out.reason, "");
        // A successful stop leaves the group OFFLINE; a failed one leaves it ONLINE, which is why
        // the failure has to be reported.
        EXPECT_EQ(rsg(), c.rc == OCF_SUCCESS ? 1u : 4u);
        EXPECT_LE(now_ - started_at_, 18000);
    }
}

// One remote state, OFFLINE with FAULTED, is judged under three policies. Only the policy that
// names the fault turns not running into degraded, and the reason then names it in brackets.
// RemotePartial does not match this state and changes nothing.
TEST_F(OcfActions, MonitorAnswersPerPolicy)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    HRXSiSetState(remote_, "app", "east1", 3); /* OFFLINE|FAULTED */
    /* clang-format off */
    struct Case {
        const char *policy;
        int rc;
        const char *reason;
    } cases[] = {
        {"RemoteFaulted", OCF_DEGRADED, "remote group app is OFFLINE|FAULTED on east1 (RemoteFaulted)"},
        {"", OCF_NOT_RUNNING, "remote group app is OFFLINE|FAULTED on east1"},
        {"RemotePartial", OCF_NOT_RUNNING, "remote group app is OFFLINE|FAULTED on east1"},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.policy);
        // An empty policy is the default, under which an offline remote group is simply not
        // running.
        env_["OCF_RESKEY_ReturnIntOffline"] = c.policy;
        const Outcome out = act("monitor");
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.reason, c.reason);
    }
    // Without a link the state is unknown, which must not be reported as not running: Pacemaker
    // could then start the group somewhere else.
    HRXSiSetReachable(remote_, 0);
    const Outcome lost = act("monitor");
    EXPECT_EQ(lost.rc, OCF_ERR_GENERIC);
    EXPECT_NE(lost.reason.find("; state of remote group app unknown"), std::string::npos)
        << lost.reason;
    // The cause from the failing call may be long, so the limit for a reason is checked here on a
    // real one.
    EXPECT_LE(lost.reason.size(), 128u);
}

// In this mode both actions succeed by watching alone. The remote group is set ONLINE by hand so
// that the start has something to find, and the stop leaves it running.
TEST_F(OcfActions, MonitorOnlySendsNothing)
{
    env_["OCF_RESKEY_ControlMode"] = "MonitorOnly";
    HRXSiSetTransitionDelay(remote_, 0);
    HRXSiSetState(remote_, "app", "east1", 4);
    EXPECT_EQ(act("start").rc, OCF_SUCCESS);
    EXPECT_EQ(act("stop").rc, OCF_SUCCESS);
    // Counts from the reset in build_model on, so both actions are covered.
    EXPECT_EQ(HRXSiCallCount("HRXGrpOnline"), 0);
    EXPECT_EQ(HRXSiCallCount("HRXGrpOffline"), 0);
    EXPECT_EQ(rsg(), 4u);
}

// Where a stop would send no offline anyway, an unreachable remote cluster is no reason to fail
// it. A failed stop is serious in Pacemaker, which may fence the node for it.
TEST_F(OcfActions, ModesThatSendNoOfflineStopDuringAnOutage)
{
    HRXSiSetTransitionDelay(remote_, 0);
    for (const char *mode : {"MonitorOnly", "OnlineOnly"}) {
        SCOPED_TRACE(mode);
        HRXSiSetReachable(remote_, 1);
        // Already ONLINE before the start, since MonitorOnly could not bring the group up itself.
        HRXSiSetState(remote_, "app", "east1", 4);
        env_["OCF_RESKEY_ControlMode"] = mode;
        ASSERT_EQ(act("start").rc, OCF_SUCCESS);
        HRXSiSetReachable(remote_, 0);
        const Outcome out = act("stop");
        EXPECT_EQ(out.rc, OCF_SUCCESS) << out.reason;
        // The count is not reset between the two modes, so zero in the second round covers both.
        EXPECT_EQ(HRXSiCallCount("HRXGrpOffline"), 0);
        EXPECT_LE(now_ - started_at_, 18000);
    }
}

// Nothing in this mode will bring the group online, so waiting for the full budget is pointless:
// the start has to end within 6000 ms of its 18000.
TEST_F(OcfActions, MonitorOnlyGivesUpOnAnOfflineRemoteGroupAndStopsQuietly)
{
    env_["OCF_RESKEY_ControlMode"] = "MonitorOnly";
    // With ANY the reason names no system, in contrast to "is OFFLINE on east1" elsewhere.
    env_["OCF_RESKEY_HRXSysName"] = "ANY";
    HRXSiSetTransitionDelay(remote_, 0);
    const Outcome start = act("start");
    EXPECT_EQ(start.rc, OCF_ERR_GENERIC);
    EXPECT_EQ(start.reason, "remote group app is OFFLINE and MonitorOnly does not start it; remote "
                            "group app not started");
    EXPECT_LE(now_ - started_at_, 6000) << "waited for what cannot happen";
    const Outcome stop = act("stop");
    EXPECT_EQ(stop.rc, OCF_SUCCESS) << stop.reason;
    // The sum of both counts covers the start and the stop in one check.
    EXPECT_EQ(HRXSiCallCount("HRXGrpOnline") + HRXSiCallCount("HRXGrpOffline"), 0);
}

// A reload compares the parameters with what was last seen and tells the agent once for each
// registered attribute that changed. Hence user and password together give 2 calls, while BrokerIp
// gives none because the agent did not register it.
TEST_F(OcfActions, ReloadReportsChangedRegisteredAttributes)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    /* clang-format off */
    struct Case {
        const char *name;
        Env change;
        int calls;
    } cases[] = {
        {"nothing changed", {}, 0},
        {"port", {{"OCF_RESKEY_Port", "14142"}}, 1},
        {"user and password", {{"OCF_RESKEY_Username", "ops"}, {"OCF_RESKEY_Password", encode("x")}}, 2},
        {"broker: not registered", {{"OCF_RESKEY_BrokerIp", "192.0.2.99"}}, 0},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changes stay in env_ for the rows after. The last row therefore also shows that the
        // earlier changes were remembered and are not reported twice.
        for (const auto &kv : c.change)
            env_[kv.first] = kv.second;
        // Cleared for each row, since the start before the loop and earlier rows may have counted.
        attr_changed_calls = 0;
        EXPECT_EQ(act("reload-agent").rc, OCF_SUCCESS);
        EXPECT_EQ(attr_changed_calls, c.calls);
    }
    /* The fingerprints hold no password in clear. */
    std::ifstream seen(home_ / "framework" / "appdr.seen");
    // Reads the whole file that holds what was last seen of each attribute.
    std::stringstream text;
    text << seen.rdbuf();
    // Searches for the encoded form, which is as good as the password itself because anyone with
    // the decoder can turn it back.
    EXPECT_EQ(text.str().find(encode("x")), std::string::npos);
}

// Follows the resource through its life: a probe opens it, a normal stop leaves it open, and a
// stop after its removal from the configuration closes it and takes its registrations away. The
// files in the state folder show each step.
TEST_F(OcfActions, ProbeOpensAndStopOfARemovedResourceCloses)
{
    HRXSiSetTransitionDelay(remote_, 0);
    // Interval 0 makes this a probe. The remote group is OFFLINE, yet the probe still has to open
    // the resource.
    EXPECT_EQ(act("monitor", 20000, 0).rc, OCF_NOT_RUNNING);
    EXPECT_TRUE(exists("appdr.open"));
    EXPECT_TRUE(exists("appdr.registrations"));
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);

    EXPECT_EQ(act("stop").rc, OCF_SUCCESS);
    // A stopped resource may be started again on this node, so its registrations stay until it is
    // removed.
    EXPECT_TRUE(exists("appdr.registrations")) << "closed while still configured";

    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    /* Removed from the configuration: the local cluster no longer knows the resource. */
    build_model(false);
    HRXSiSetTransitionDelay(remote_, 3000);
    // build_model put the remote group back to OFFLINE, so it is set ONLINE again for the stop to
    // have real work.
    HRXSiSetState(remote_, "app", "east1", 4);
    // Matches the model above: the configuration and the local cluster both no longer know the
    // resource.
    place_ = Place::Removed;
    const fs::path log = home_ / "log";
    // The log goes to a file for this one action, so the checks below see its lines and no others.
    OcfFwSetLogFile(log.c_str());
    const Outcome out = act("stop");
    OcfFwSetLogFile(nullptr);
    EXPECT_EQ(out.rc, OCF_SUCCESS) << out.reason;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Message 9 has to appear with severity INFO, and no line of severity ERROR beside it: an
    // unknown local resource is expected here.
    EXPECT_NE(text.str().find("INFO: [9]"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("ERROR"), std::string::npos) << "a successful stop logged an error:\n"
                                                           << text.str();
    // The removed resource still had to bring its remote group down before it was closed.
    EXPECT_EQ(rsg(), 1u);
    EXPECT_FALSE(exists("appdr.open"));
    EXPECT_FALSE(exists("appdr.registrations"));
    EXPECT_EQ(OcfFwIsRegistered(kRes, "IpAddress"), 0);
}

// A configuration that fails the checks is refused by every action but stop, before any cluster is
// contacted. Stop succeeds because nothing was started here: an error would leave Pacemaker with a
// failed stop for a resource that never ran.
TEST_F(OcfActions, RefusedConfigurationFailsFastAndItsStopSendsNothing)
{
    /* clang-format off */
    struct Case {
        const char *name;
        Env change;
        // The last row has sound parameters and fails on the placement alone.
        Place place;
        const char *reason; /* part of the reason of every action but stop */
    } cases[] = {
        {"no control mode", {{"OCF_RESKEY_ControlMode", ""}}, Place::InGroup, "ControlMode is not set"},
        {"password that does not decode", {{"OCF_RESKEY_Password", "s3cret!"}}, Place::InGroup,
         "Password does not decode"},
        {"port out of range", {{"OCF_RESKEY_Port", "70020"}}, Place::InGroup, "Port \"70020\""},
        {"primitive outside any group", {}, Place::NoGroup, "resource appdr is in no group"},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the full set each time, so that the mistake of one row does not carry into
        // the next.
        env_ = full_env();
        for (const auto &kv : c.change)
            env_[kv.first] = kv.second;
        place_ = c.place;
        // Cleared once for each row; the count below then covers all five actions.
        HRXSiTraceClear();
        for (const char *action : {"validate-all", "start", "monitor", "reload-agent", "stop"}) {
            SCOPED_TRACE(action);
            const Outcome out = act(action, 20000, 0);
            // The one action that must not complain, hence the empty reason as well.
            if (std::string(action) == "stop") {
                EXPECT_EQ(out.rc, OCF_SUCCESS);
                EXPECT_EQ(out.reason, "");
            } else {
                EXPECT_EQ(out.rc, OCF_ERR_CONFIGURED);
                EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
                // In the second row the password was given in clear, so quoting the bad value, as
                // is done for the port, would put it into the cluster's status.
                EXPECT_EQ(out.reason.find("s3cret"), std::string::npos) << out.reason;
            }
        }
        EXPECT_EQ(HRXSiTraceCount(), 0) << "a cluster was contacted: " << HRXSiTraceLine(0);
        // The resource was not even opened, so the agent has not been called for it.
        EXPECT_FALSE(exists("appdr.open"));
    }
}

// The counterpart to the stop that sends nothing: here the group does run because of this node.
// Answering success would let Pacemaker start it elsewhere while it is still ONLINE, so the stop
// has to fail until the configuration is repaired.
TEST_F(OcfActions, StopOfARunningResourceWhoseConfigurationBecameUnusableFails)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    env_["OCF_RESKEY_Password"] = "s3cret!"; /* the clear text pasted by mistake */
    HRXSiTraceClear();
    const Outcome out = act("stop");
    EXPECT_EQ(out.rc, OCF_ERR_CONFIGURED) << "a stop that cannot be done answered " << out.rc;
    EXPECT_NE(out.reason.find("Password does not decode"), std::string::npos) << out.reason;
    // Shows why success would be wrong here: the group is still running.
    EXPECT_EQ(rsg(), 4u);
    EXPECT_EQ(HRXSiTraceCount(), 0);

    // With the password repaired the same stop goes through.
    env_ = full_env();
    ASSERT_EQ(act("stop").rc, OCF_SUCCESS);
    // The same mistake again, but now after a stop that worked, so the answer depends on the
    // record of this node and not on the parameters alone.
    env_["OCF_RESKEY_Password"] = "s3cret!";
    EXPECT_EQ(act("stop").rc, OCF_SUCCESS) << "stopped already: nothing to do";
}

// Only a stop has a purpose for a removed resource. A start would open it and bring up a remote
// group that no later action is sure to stop.
TEST_F(OcfActions, StartOfAResourceOutsideTheConfigurationIsRefused)
{
    place_ = Place::Removed;
    HRXSiTraceClear();
    const Outcome out = act("start");
    EXPECT_EQ(out.rc, OCF_ERR_CONFIGURED);
    EXPECT_EQ(out.reason, "resource appdr is not in the cluster's configuration");
    EXPECT_EQ(HRXSiTraceCount(), 0);
}

// The resource name becomes part of file names, so names that are empty, point to a folder,
// contain a slash or are too long are refused.
TEST_F(OcfActions, UnusableNamesAndActions)
{
    Context ctx;
    ctx.action = "start";
    const std::vector<std::string> names = {"", ".", "..", "a/b", std::string(1024, 'r')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ctx.resource = name;
        attrs_ = read_attributes(getenv_of(env_));
        EXPECT_EQ(run_action(ctx, attrs_, ep_, clock_).rc, OCF_ERR_CONFIGURED);
    }
    // ctx.resource still holds the name of 1024 characters from the loop, so this also shows that
    // an unknown action is answered before the name is looked at.
    ctx.action = "promote";
    EXPECT_EQ(run_action(ctx, attrs_, ep_, clock_).rc, OCF_ERR_UNIMPLEMENTED);
}

// Links are laid under the final names and under the ".new" names used while writing. An
// implementation that opened them for writing would overwrite the file they point to; here the
// links have to be replaced by regular files.
TEST_F(OcfActions, StateFilesNeverFollowAPlantedLink)
{
    const fs::path victim = home_ / "victim";
    std::ofstream(victim) << "keep\n";
    for (const char *planted : {"appdr.seen.new", "appdr.seen", "appdr.registrations.new"})
        fs::create_symlink(victim, home_ / "framework" / planted);
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    // The linked file still holds its line, so nothing was written through any of the three links.
    EXPECT_EQ(text, "keep");
    for (const char *file : {"appdr.seen", "appdr.open", "appdr.registrations"}) {
        SCOPED_TRACE(file);
        // symlink_status looks at the entry itself; status would follow a remaining link and
        // report the target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home_ / "framework" / file)));
        // The files tell about logins and registrations, so neither group nor others may have any
        // access.
        EXPECT_EQ(fs::status(home_ / "framework" / file).permissions() &
                      (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
    // The replaced files must also be usable, not just present.
    EXPECT_EQ(act("reload-agent").rc, OCF_SUCCESS);
}

// Both folders are swept by file name: the known ending is taken off and the rest is the
// resource's name. For a clone the instance number goes too, so "clone:1.seen" leads to the
// question about "clone". Files with unknown endings, such as notes.txt and README, stay and are
// not asked about.
TEST(OcfState, StateOfResourcesTheConfigurationForgotIsRemoved)
{
    const fs::path base =
        fs::temp_directory_path() / ("yondra-ocf-sweep-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "framework");
    fs::create_directories(base / "markers");
    /* clang-format off */
    const std::vector<std::string> framework = {
        "kept.open", "kept.registrations", "gone.open", "gone.registrations", "gone.seen",
        "gone.started", "clone:1.seen", "notes.txt"};
    /* clang-format on */
    const std::vector<std::string> markers = {"keptonlineNode", "goneofflineNode", "gonefirstProbe",
                                              "clone:1firstProbe", "README"};
    // The content does not matter, as the sweep decides by name.
    for (const auto &f : framework)
        std::ofstream(base / "framework" / f) << "\n";
    for (const auto &f : markers)
        std::ofstream(base / "markers" / f) << "\n";
    std::vector<std::string> asked;
    forget_unknown_resources((base / "framework").string(), (base / "markers").string(),
                             [&](const std::string &id) {
                                 // Notes each question, so that the test can check how file names
                                 // were turned into resource names.
                                 asked.push_back(id);
                                 return id == "kept" || id == "clone";
                             });
    // Sorted, because a directory is listed in no particular order.
    auto left = [&](const char *dir) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(base / dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(left("framework"), (std::vector<std::string>{"clone:1.seen", "kept.open",
                                                           "kept.registrations", "notes.txt"}));
    EXPECT_EQ(left("markers"),
              (std::vector<std::string>{"README", "clone:1firstProbe", "keptonlineNode"}));
    // Sorted and made unique, so the comparison below is about which names came up, whatever their
    // order.
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"clone", "gone", "kept"})) << "asked once per name";
    fs::remove_all(base);
}

/* ---- the actions on a scripted agent: what the cluster API reports decides ---- */

namespace scripted {

// Sets how the scripted agent behaves and collects what was called. Tests fill it by position, as
// in {refused, "", refused}, so the first five fields must keep their order and new ones belong
// behind them.
struct Script {
    std::string online_error;  /* message 3's API text of each call; empty: none */
    std::string offline_error; /* offline and clean */
    std::string monitor_error;
    // Returned by the monitor whatever error it reports, so a test on an outage sets MON_UNKNOWN
    // itself.
    int32_t monitor_result = MON_OFFLINE;
    int rsg_state = 0;   /* read by the monitor and logged as the agent does; 0: not read */
    int64_t call_ms = 0; /* what each call takes at most (the deadline cuts it) */
    /* The monitor's failure: message number and API id; 0: message 3, id from the text. */
    int32_t monitor_msg = 0, monitor_id = 0;
    // Calls received so far; assigning a new Script sets them back to zero.
    int onlines = 0, offlines = 0, cleans = 0, monitors = 0;
    // Virtual milliseconds, moved on by calls and by waits alike.
    int64_t now = 0;
    // The last value that the action handed over through set_deadline; 0 means that there is none
    // and calls take their full time.
    int64_t last_deadline = 0;
    std::vector<ApiFailure> failures{}; /* as the cluster API on Pacemaker records them */
    GroupListing read{};                /* the group states the cluster API answered */
};
// One global object, because entry points are plain functions without room for a context. Each
// test assigns it anew, or counts and failures of the one before would remain.
Script s;

/* The cause the library gives a failure, as it words it. */
int32_t cause_of(const std::string &said, int32_t msg, int32_t id, bool cut)
{
    // Messages that count as being about the remote cluster. The same error number then means
    // different things: EINVAL is a link failure with message 3 but not with message 12, and EIO
    // with message 11 concerns the local cluster and comes out as OTHER.
    const bool remote = msg == 0 || msg == 3 || msg == 6 || msg == 7 || msg == 8 || msg == 12;
    // First of all, since a call that was cut short says nothing about the remote cluster,
    // whatever its error number.
    if (cut)
        return HRXPCMK_CAUSE_DEADLINE;
    if (id == EACCES)
        return HRXPCMK_CAUSE_LOGIN_REFUSED;
    // Needs number, message and text together: ENXIO with message 12 and ": no group app" is an
    // absent group, while ENXIO alone falls through to OTHER.
    if (id == ENXIO && remote && said.find(": no group ") != std::string::npos)
        return HRXPCMK_CAUSE_NO_GROUP;
    // Decided by the text and ahead of the link test, because this failure carries EPROTO and
    // would otherwise pass for an outage that may heal.
    if (said.find("TLS policy disables") != std::string::npos)
        return HRXPCMK_CAUSE_TLS_POLICY;
    // The text counts as well, since an expired certificate that is scripted without a number
    // arrives here as ETIMEDOUT.
    if (id == EKEYREJECTED || said.find(": certificate ") != std::string::npos)
        return HRXPCMK_CAUSE_UNTRUSTED;
    if (id == ENOKEY)
        return HRXPCMK_CAUSE_LOCAL_TLS;
    // The numbers that stand for a broken or missing connection. They are looked at last, after
    // the more exact causes have been ruled out.
    const bool link = id == ETIMEDOUT || id == ECONNREFUSED || id == EHOSTUNREACH ||
                      id == ENETUNREACH || id == ENOTCONN || id == EPROTO || id == ECONNABORTED ||
                      (id == EINVAL && msg != 12);
    return remote && link ? HRXPCMK_CAUSE_LINK : HRXPCMK_CAUSE_OTHER;
}

// Offers s.failures by position, counted from 0. The functions capture nothing and read the
// global, so they see failures added after the log was handed out.
ApiLog api_log()
{
    ApiLog log;
    log.count = [] { return static_cast<int32_t>(s.failures.size()); };
    log.get = [](int32_t seq, ApiFailure *out) {
        // A number outside the list gives false and leaves out untouched.
        if (seq < 0 || seq >= static_cast<int32_t>(s.failures.size()))
            return false;
        *out = s.failures[static_cast<size_t>(seq)];
        return true;
    };
    return log;
}

// Plays one call to the remote cluster: it takes its time, then records the failure and logs it.
// With call_ms 20000 and a deadline of 15000 the clock moves by 15000 and the text becomes "the
// action's time ran out". A call without an error text records nothing, even when it is cut.
void api_call(const std::string &error, int32_t msg = 0, int32_t id = 0)
{
    const int64_t took = s.last_deadline > 0 ? std::min(s.call_ms, s.last_deadline) : s.call_ms;
    s.now += took;
    /* As the library says it of a call the action's deadline cut short. */
    const std::string cut = "remote cluster 10.0.0.5:7002: the action's time ran out";
    // Refers to one of the two texts, and the address then tells which: &said == &cut marks the
    // call as cut short.
    const std::string &said = took < s.call_ms && !error.empty() ? cut : error;
    if (!said.empty()) {
        // A number given by the test wins. Otherwise the text decides: "login..." gives EACCES,
        // "TLS handshake" gives EPROTO and anything else ETIMEDOUT.
        const int32_t said_id = id                                                ? id
                                : said.rfind("login", 0) == 0                     ? EACCES
                                : said.find("TLS handshake") != std::string::npos ? EPROTO
                                                                                  : ETIMEDOUT;
        s.failures.push_back(
            ApiFailure{cause_of(said, msg, said_id, &said == &cut), said_id, said});
    }
    // The failure is also logged in the agent's words. Message 3 is the failed connection, which 0
    // stands for too; any other number is logged as a failed look at the group's state.
    if (!said.empty() && msg != 0 && msg != 3)
        HRXAgLogMsg1(1, "get_rsg_state", ".\\Yondra", 1, msg, 0,
                     "Error in retrieving a Service Group State. Error Id %d and Error Message: %s",
                     id, said.c_str());
    else if (!said.empty())
        HRXAgLogMsg1(1, "get_remote_cluster_handle", ".\\Yondra", 1, 3, 0,
                     "Error in connecting to the remote cluster (ip address %s). HRX API call "
                     "returned with Error Id %d and Error Message: %s",
                     "10.0.0.5",
                     id                                                ? id
                     : said.rfind("login", 0) == 0                     ? 13
                     : said.find("TLS handshake") != std::string::npos ? 71
                                                                       : 110,
                     said.c_str());
}
// Returns 0 even when it failed: as with the real agent, the outcome shows in the error record and
// the next monitor, not here.
uint32_t online(const char *, const char *const *)
{
    ++s.onlines;
    api_call(s.online_error);
    return 0;
}
// Shares offline_error with clean, so a test sets the failure of a whole stop in one place.
uint32_t offline(const char *, const char *const *)
{
    ++s.offlines;
    api_call(s.offline_error);
    return 0;
}
// Changes no state, so a stop succeeds only when the test has scripted the monitor to report the
// group as down.
uint32_t clean(const char *, int32_t, const char *const *)
{
    ++s.cleans;
    api_call(s.offline_error);
    return 1;
}
// Reports the scripted result, and with rsg_state set it also plays a successful read of the
// group.
int32_t monitor(const char *, const char *const *, void *)
{
    ++s.monitors;
    api_call(s.monitor_error, s.monitor_msg, s.monitor_id);
    if (s.rsg_state) {
        // The counter has to move with each read, because remote_state_between takes an unchanged
        // count as no new answer.
        ++s.read.reads;
        s.read.items = {{"east2", 1}, {"east1", static_cast<uint32_t>(s.rsg_state)}};
    }
    return s.monitor_result;
}
// This and the next two would reach no remote cluster, so they do nothing and are left out of the
// counts.
void open(const char *, const char *const *) {}
void close(const char *, const char *const *) {}
void attr_changed(const char *, const char *, void *, void *) {}

// Has the same shape as the table of the real module, which lets run_action work on either.
EntryPoints entry_points()
{
    EntryPoints ep;
    ep.online = online;
    ep.offline = offline;
    ep.clean = clean;
    ep.monitor = monitor;
    ep.open = open;
    ep.close = close;
    ep.attr_changed = attr_changed;
    return ep;
}

/* What the cluster API answered, for the connection and group of the scripted resource only. */
GroupStates group_states()
{
    // Any other place gets an empty listing with a read count of 0, so a test that changes address
    // or port no longer sees a group state.
    return [](const std::string &address, int32_t port, const std::string &group) {
        return address == "10.0.0.5" && port == 7002 && group == "app" ? s.read : GroupListing{};
    };
}

/* 17:19:05 UTC on the last day of 2026: the wall clock of every scripted action. */
const int64_t kWallStart = 1798737545;

/* The scripted calls take virtual time. */
Clock clock()
{
    // Every part reads or moves s.now, so time passes only through scripted calls and waits. The
    // wall clock follows in whole seconds: at now = 10000 it is 17:19:15.
    Clock c;
    c.now_ms = [] { return s.now; };
    c.sleep_ms = [](int64_t ms) { s.now += ms; };
    c.wall_s = [] { return kWallStart + s.now / 1000; };
    return c;
}

} /* namespace scripted */

// Separates failures that waiting cannot heal from those it can. A refused login, a barring TLS
// policy or a bad certificate ends the action after the first call that meets it, so the password
// is not presented again; a failed handshake or a group that is still starting is waited for. The
// cause stands first because a reason is cut at 128 characters.
TEST(OcfScripted, PermanentFailuresEndTheActionAtOnceWithTheCauseFirst)
{
    const std::string refused = "login refused by 10.0.0.5:7002 for user admin";
    const std::string stalled = "remote cluster 10.0.0.5:7002: no answer within 10 s";
    // Longer than a reason may be, so the rows compare its first 100 characters.
    const std::string barred = "remote cluster 10.0.0.5:7002: TLS handshake not tried: this node's "
                               "TLS policy disables anonymous Diffie-Hellman (ANON-DH), which a "
                               "remote CIB needs";
    const std::string untrusted = "remote cluster 10.0.0.5:7002: certificate expired on "
                                  "2021-01-01 00:00:00 UTC";
    const std::string handshake = "remote cluster 10.0.0.5:7002: TLS handshake failed: not a CIB, "
                                  "or one whose TLS policy refuses anonymous DH (x)";
    /* clang-format off */
    struct Case {
        const char *name;
        const char *action;
        const char *mode;
        // Filled in the order online, offline, monitor error, monitor result and group state: {"",
        // "", "", MON_OFFLINE, 3} means no errors and a group that is OFFLINE and FAULTED.
        scripted::Script script;
        int rc;
        std::string reason; /* the reason starts with it */
        // 0 where the very first command already failed for good, 1 where the first monitor did.
        // The 5 leaves a faulted or offline group a few looks before the start gives up.
        int max_monitors;   /* -1: any */
        int max_logins;     /* calls that may log in: online, offline, clean, monitor; -1: any */
    } cases[] = {
        {"login refused at start", "start", "OnOff", {refused, "", refused}, OCF_ERR_GENERIC,
         refused + "; remote group app not started", 0, 1},
        {"login refused by the monitors", "start", "OnOff", {"", "", refused}, OCF_ERR_GENERIC,
         refused + "; remote group app not started", 1, 2},
        {"login refused in a monitor where it runs: degraded", "monitor", "OnOff",
         {"", "", refused}, OCF_DEGRADED, refused + " since ", 1, 1},
        {"login refused in a stop", "stop", "OnOff", {"", refused, refused}, OCF_ERR_GENERIC,
         refused + "; remote group app not stopped", 0, 1},
        {"TLS policy bars the remote CIB at start", "start", "OnOff", {barred, "", barred},
         OCF_ERR_GENERIC, barred.substr(0, 100), 0, 1},
        {"TLS policy bars the remote CIB in a stop", "stop", "OnOff", {"", barred, barred},
         OCF_ERR_GENERIC, barred.substr(0, 100), 0, 1},
        {"a certificate that fails ends the start", "start", "OnOff", {untrusted, "", untrusted},
         OCF_ERR_GENERIC, untrusted + "; remote group app not started", 0, 1},
        {"a failed handshake may heal: wait for it", "start", "OnOff", {handshake, "", handshake},
         OCF_ERR_GENERIC, handshake.substr(0, 100), -1, -1},
        {"remote group faulted", "start", "OnOff", {"", "", "", MON_OFFLINE, 3}, OCF_ERR_GENERIC,
         "remote group app is OFFLINE|FAULTED on east1; remote group app not started", 5, -1},
        {"MonitorOnly and the remote group offline", "start", "MonitorOnly",
         {"", "", "", MON_OFFLINE, 1}, OCF_ERR_GENERIC,
         "remote group app is OFFLINE on east1 and MonitorOnly does not start it", 5, -1},
        {"remote group starting: wait for it", "start", "OnOff", {"", "", "", MON_OFFLINE, 17},
         OCF_ERR_GENERIC, "remote group app is OFFLINE|STARTING on east1; remote group app did "
                          "not come online in time (last monitor: offline)", -1, -1},
        {"remote group offline with OnOff: wait for it", "start", "OnOff",
         {"", "", "", MON_OFFLINE, 1}, OCF_ERR_GENERIC,
         "remote group app is OFFLINE on east1; remote group app did not come online in time", -1, -1},
    };
    /* clang-format on */
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        OcfFwReset();
        // A copy, so the counters start from zero and the row itself stays as written.
        scripted::s = c.script;
        const EntryPoints ep = scripted::entry_points();
        Env env = full_env();
        env["OCF_RESKEY_ControlMode"] = c.mode;
        // The address and port named in the scripted error texts, and the ones that group_states
        // answers for.
        env["OCF_RESKEY_IpAddress"] = "10.0.0.5";
        env["OCF_RESKEY_Port"] = "7002";
        const Attributes attrs = read_attributes(getenv_of(env));
        Context ctx;
        ctx.action = c.action;
        ctx.resource = "appdr";
        ctx.timeout_ms = 20000;
        ctx.interval_ms = 5000;
        ctx.api_log = scripted::api_log();
        ctx.group_states = scripted::group_states();
        const Clock clock = scripted::clock();
        const Outcome out = run_action(ctx, attrs, ep, clock);
        EXPECT_EQ(out.rc, c.rc);
        // Searching backwards from position 0 finds the text at the very start or not at all, so
        // this checks for a prefix.
        EXPECT_EQ(out.reason.rfind(c.reason, 0), 0u) << out.reason;
        EXPECT_LE(out.reason.size(), 128u);
        if (c.max_monitors >= 0) {
            EXPECT_LE(scripted::s.monitors, c.max_monitors);
        } else {
            // The budget is 18000 ms and the calls take no time, so an action that really waits
            // gets in more than ten looks.
            EXPECT_GT(scripted::s.monitors, 10) << "gave up on a remote group that may come online";
        }
        // Each of the four signs on to the remote cluster, so their sum is how often a bad
        // password would have been presented.
        const int logins =
            scripted::s.onlines + scripted::s.offlines + scripted::s.cleans + scripted::s.monitors;
        if (c.max_logins >= 0) {
            EXPECT_LE(logins, c.max_logins);
        }
        EXPECT_LE(scripted::s.now, action_budget_ms(ctx));
    }
}

// Two ways of keeping to the budget when calls hang. With a timeout of 60000 it is 55000 ms. If
// the cluster API takes a deadline, a call of 20000 may begin late and is cut to what is left; if
// it does not, a call of 10000 must not begin unless it can still end in time.
TEST(OcfScripted, AStopAnswersWithinItsBudgetWhenTheRemoteClusterDoesNotAnswer)
{
    struct Case {
        const char *name;
        bool deadline; /* the cluster API takes a deadline of the whole action */
        // How long an unanswered call hangs when nothing cuts it.
        int64_t call_ms;
    } cases[] = {
        {"every call cut to what is left", true, 20000},
        {"no call started that cannot end in time", false, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OcfFwReset();
        scripted::s = scripted::Script{};
        // Offline, clean and monitor fail alike, so it does not matter which one the stop tries
        // first.
        scripted::s.offline_error = scripted::s.monitor_error =
            "remote cluster 10.0.0.5:7002: no answer within 10 s";
        scripted::s.monitor_result = MON_UNKNOWN;
        scripted::s.call_ms = c.call_ms; /* a black hole */
        const EntryPoints ep = scripted::entry_points();
        const Attributes attrs = read_attributes(getenv_of(full_env()));
        Context ctx;
        ctx.action = "stop";
        ctx.resource = "appdr";
        ctx.timeout_ms = 60000;
        ctx.api_log = scripted::api_log();
        std::vector<int64_t> handed;
        // Left unset in the second row, which is how the action learns that calls cannot be cut.
        if (c.deadline)
            ctx.set_deadline = [&](int64_t ms) {
                handed.push_back(ms);
                // Makes the scripted calls obey the value, as the real cluster API would.
                scripted::s.last_deadline = ms;
            };
        const Clock clock = scripted::clock();
        const Outcome out = run_action(ctx, attrs, ep, clock);
        EXPECT_EQ(out.rc, OCF_ERR_GENERIC);
        EXPECT_EQ(out.reason.rfind("remote cluster 10.0.0.5:7002: no answer within 10 s; remote "
                                   "group app did not go offline",
                                   0),
                  0u)
            << out.reason;
        EXPECT_LE(scripted::s.now, action_budget_ms(ctx)) << "the stop outlived its budget";
        // Keeping to the time must not be achieved by giving up after one call.
        EXPECT_GE(scripted::s.offlines + scripted::s.cleans, 2) << "gave up before its time";
        if (!c.deadline)
            continue;
        // At least two steps with time left and the final 0, or the comparisons below would have
        // nothing to compare.
        ASSERT_GE(handed.size(), 3u);
        EXPECT_EQ(handed.back(), 0) << "the deadline is cleared at the end";
        // Stops short of the last entry, which is the 0 that clears the deadline.
        for (size_t i = 0; i + 1 < handed.size(); ++i) {
            EXPECT_GT(handed[i], 0);
            EXPECT_LE(handed[i], action_budget_ms(ctx));
            if (i > 0) {
                EXPECT_LE(handed[i], handed[i - 1]) << "each step gets what is left";
            }
        }
    }
}

/* The answers when the remote group's state cannot be known, by whether this node asked for
 * it: the link's failures degrade what runs here and fail nothing; a refused login fails only
 * where the resource runs; a node that never asked answers not running and stops sending
 * nothing. */
class OcfOutage : public ::testing::Test {
protected:
    // Reasons show times of day in local time, so the zone is fixed at UTC; the expected 17:19:05
    // would not hold elsewhere. The change takes effect with tzset.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // One folder for the fixture, made anew for each test; tests with several rows empty it
        // themselves between them.
        dir_ = fs::temp_directory_path() / ("yondra-ocf-outage-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        OcfFwReset();
        scripted::s = scripted::Script{};
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One action against the scripted agent. What lasts from one call to the next is the state
    // folder, the script and the published texts, as with separate runs of the program. change_ is
    // applied last, so a test can also replace the address and port set here.
    Outcome act(const char *action, int64_t interval_ms = 5000)
    {
        Env env = full_env();
        env["OCF_RESKEY_IpAddress"] = "10.0.0.5";
        env["OCF_RESKEY_Port"] = "7002";
        for (const auto &kv : change_)
            env[kv.first] = kv.second;
        const Attributes attrs = read_attributes(getenv_of(env));
        Context ctx;
        ctx.action = action;
        ctx.resource = "appdr";
        ctx.timeout_ms = 20000;
        ctx.interval_ms = interval_ms;
        ctx.state_dir = dir_.string();
        ctx.placement = [](const std::string &) { return Place::InGroup; };
        ctx.api_log = scripted::api_log();
        ctx.group_states = scripted::group_states();
        // Stands in for the node attribute shown beside the resource. An empty text, as in
        // "yondra-appdr-remote=", means that it was deleted.
        ctx.publish = [this](const std::string &name, const std::string &text) {
            published_.push_back(name + "=" + text);
        };
        // Null unless the test sets it, in which case no fresh sign-on is available to the action.
        ctx.check_remote = check_;
        const EntryPoints ep = scripted::entry_points();
        const Clock clock = scripted::clock();
        // Kept so that tests can compare times with it, also from within the check that runs
        // during the action.
        budget_ms_ = action_budget_ms(ctx);
        return run_action(ctx, attrs, ep, clock);
    }

    // Takes the ending alone, such as ".started", the mark of a node that asked for the remote
    // group.
    bool has(const char *suffix) const
    {
        return fs::exists(dir_ / (std::string("appdr") + suffix));
    }
    // A missing file reads as an empty text, so tests can search the record without checking first
    // that it is there.
    std::string read(const char *suffix) const
    {
        std::ifstream in(dir_ / (std::string("appdr") + suffix));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Puts a state file in place as an earlier action would have left it.
    void write(const char *suffix, const std::string &text) const
    {
        std::ofstream(dir_ / (std::string("appdr") + suffix)) << text;
    }
    // The calls that would have signed on to the remote cluster; open, close and attribute changes
    // are not among them.
    int sends() const
    {
        const scripted::Script &s = scripted::s;
        return s.onlines + s.offlines + s.cleans + s.monitors;
    }

    fs::path dir_;
    // In the order they were written, so back() is what the node shows now.
    std::vector<std::string> published_;
    Env change_; /* over the resource's parameters */
    int64_t budget_ms_ = 0;
    RemoteCheckFn check_; /* the fresh sign-on's check; null: none offered */
};

// The table behind the fixture's rule. Each row gives one failure, whether this node started the
// resource, and the expected code, reason, record and attribute. The same outage is degraded where
// the resource runs and not running where it never did. Times differ by cause: an outage counts
// from the last successful read at 17:18:55, a refused login from the moment it was met, 17:19:05.
TEST_F(OcfOutage, AnswersByCauseAndWhetherThisNodeStartedTheResource)
{
    const std::string at = "remote cluster 10.0.0.5:7002";
    const std::string noanswer = at + ": no answer within 10 s";
    const std::string refused = "login refused by 10.0.0.5:7002 for user admin";
    const std::string barred = at + ": TLS handshake not tried: this node's TLS policy disables "
                                    "anonymous Diffie-Hellman (ANON-DH), which a remote CIB needs";
    // Comes from the record written below for started rows: state 4, read ten seconds before the
    // action.
    const std::string seen = "; remote group app last seen ONLINE at 17:18:55";
    // Ends the reason where the node has no mark, so that not running is not taken for a statement
    // about the remote group.
    const std::string here = "; remote group app not started on this node";
    const std::string untrusted = at + ": certificate not trusted (signer unknown)";
    const std::string nocert = "this node's CIB_cert_file /etc/yondra/node.pem: No such file";
    /* clang-format off */
    struct Case {
        const char *name;
        const char *action; /* "probe": a monitor of interval 0 */
        bool started;       /* this node asked for the remote group before */
        // Number and id decide the cause together. EINVAL shows it: with message 3 it is an
        // outage, with message 12 a plain error.
        int32_t msg, id;    /* the failure: message number and API id */
        std::string error;
        int rc;
        std::string reason;
        bool record_after;  /* the node still counts as one that asked */
        const char *mode = "OnOff";
        const char *shown = nullptr; /* the node attribute's last text, "": none; null: any */
        bool refusal_kept = false;   /* the record keeps the refusal for the pause */
    } cases[] = {
        {"no answer, running here", "monitor", true, 3, ETIMEDOUT, noanswer, OCF_DEGRADED,
         noanswer + " since 17:18:55" + seen, true},
        {"connection refused", "monitor", true, 3, ECONNREFUSED, at + " refused the connection",
         OCF_DEGRADED, at + " refused the connection since 17:18:55" + seen, true},
        {"no route", "monitor", true, 3, ENETUNREACH, at + " is unreachable (no route)",
         OCF_DEGRADED, at + " is unreachable (no route) since 17:18:55" + seen, true},
        {"host unreachable", "monitor", true, 3, EHOSTUNREACH, at + " is unreachable (no route)",
         OCF_DEGRADED, at + " is unreachable (no route) since 17:18:55" + seen, true},
        {"black-hole route, older wording", "monitor", true, 3, EINVAL, at + ": Invalid argument",
         OCF_DEGRADED, at + ": Invalid argument since 17:18:55" + seen, true},
        {"closed while reading the state", "monitor", true, 12, ENOTCONN,
         at + " closed the connection", OCF_DEGRADED,
         at + " closed the connection since 17:18:55" + seen, true},
        {"not a CIB", "monitor", true, 3, EPROTO, at + " does not speak the CIB protocol: junk",
         OCF_DEGRADED, at + " does not speak the CIB protocol: junk since 17:18:55" + seen, true},
        {"re-probe of a resource running here", "probe", true, 3, ETIMEDOUT, noanswer,
         OCF_DEGRADED, noanswer + " since 17:18:55" + seen, true},
        {"probe where it never started", "probe", false, 3, ETIMEDOUT, noanswer, OCF_NOT_RUNNING,
         noanswer + here, false},
        {"monitor where it never started", "monitor", false, 3, ECONNREFUSED,
         at + " refused the connection", OCF_NOT_RUNNING, at + " refused the connection" + here,
         false},
        {"no answer, shown beside the node", "monitor", true, 3, ETIMEDOUT, noanswer,
         OCF_DEGRADED, noanswer + " since 17:18:55" + seen, true, "OnOff", "unknown since 17:18"},
        {"login refused where it runs: degraded, the last state kept", "monitor", true, 3, EACCES,
         refused, OCF_DEGRADED, refused + " since 17:19:05" + seen, true, "OnOff",
         "login refused since 17:19", true},
        {"login refused on a re-probe where it runs", "probe", true, 3, EACCES, refused,
         OCF_DEGRADED, refused + " since 17:19:05" + seen, true, "OnOff",
         "login refused since 17:19", true},
        {"login refused on a probe where it never started", "probe", false, 3, EACCES, refused,
         OCF_NOT_RUNNING, refused + here, false, "OnOff", "login refused since 17:19", true},
        {"login refused on a monitor where it never started", "monitor", false, 3, EACCES, refused,
         OCF_NOT_RUNNING, refused + here, false, "OnOff", "login refused since 17:19", true},
        {"stop where it runs, login refused: tries until its time is up", "stop", true, 3, EACCES,
         refused, OCF_ERR_GENERIC, refused + "; remote group app not stopped", true, "OnOff",
         "login refused since 17:19", true},
        /* A stop that succeeds takes the record with it: a later start tries the login. */
        {"stop where it runs, login refused, MonitorOnly", "stop", true, 3, EACCES, refused,
         OCF_SUCCESS, "", false, "MonitorOnly", nullptr, false},
        {"stop where it runs, login refused, OnlineOnly", "stop", true, 3, EACCES, refused,
         OCF_SUCCESS, "", false, "OnlineOnly", nullptr, false},
        {"stop where it runs, no answer, MonitorOnly", "stop", true, 3, ETIMEDOUT, noanswer,
         OCF_SUCCESS, "", false, "MonitorOnly"},
        {"this node's TLS policy", "probe", false, 3, EPROTO, barred, OCF_ERR_GENERIC,
         fit_reason(barred), false},
        {"the remote group is not in the remote CIB", "monitor", true, 12, ENXIO,
         "No such device or address: no group app", OCF_ERR_GENERIC,
         "No such device or address: no group app; state of remote group app unknown", true},
        {"an invalid argument is no route failure past the connect", "monitor", true, 12, EINVAL,
         "Invalid argument: x", OCF_ERR_GENERIC,
         "Invalid argument: x; state of remote group app unknown", true},
        {"the local cluster failed", "monitor", true, 11, EIO, "local CIB: Input/output error",
         OCF_ERR_GENERIC, "local CIB: Input/output error; state of remote group app unknown", true},
        {"stop where it never started, no answer", "stop", false, 3, ETIMEDOUT, noanswer,
         OCF_SUCCESS, "", false},
        {"stop where it never started, login refused", "stop", false, 3, EACCES, refused,
         OCF_SUCCESS, "", false},
        {"start in an outage", "start", false, 3, ETIMEDOUT, noanswer, OCF_ERR_GENERIC,
         noanswer + "; remote group app did not come online in time (last monitor: unknown)",
         false},
        {"start with a refused login", "start", false, 3, EACCES, refused, OCF_ERR_GENERIC,
         refused + "; remote group app not started", false, "OnOff", nullptr, true},
        /* A peer that proves nothing is an outage for what runs; a start ends on it. */
        {"certificate refused, running here", "monitor", true, 3, EKEYREJECTED, untrusted,
         OCF_DEGRADED, fit_reason(untrusted + " since 17:18:55" + seen), true},
        {"certificate refused, probe where it never started", "probe", false, 3, EKEYREJECTED,
         untrusted, OCF_NOT_RUNNING, untrusted + here, false},
        {"certificate refused at start", "start", false, 3, EKEYREJECTED, untrusted,
         OCF_ERR_GENERIC, untrusted + "; remote group app not started", false},
        /* This node's own certificate is its fault: 2, except under what runs here. */
        {"no certificate of this node's, running here", "monitor", true, 3, ENOKEY, nocert,
         OCF_DEGRADED, nocert + " since 17:19:05" + seen, true},
        {"no certificate of this node's, probe", "probe", false, 3, ENOKEY, nocert, OCF_ERR_ARGS,
         nocert, false},
        {"no certificate of this node's, re-probe where it runs", "probe", true, 3, ENOKEY,
         nocert, OCF_ERR_ARGS, nocert, true},
        {"no certificate of this node's, start", "start", false, 3, ENOKEY, nocert, OCF_ERR_ARGS,
         nocert + "; remote group app not started", false},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A mark or a recorded refusal from the row before would change the answer, so each row
        // gets an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        OcfFwReset();
        scripted::s = scripted::Script{};
        // The same failure for each call, so the outcome does not depend on which one the action
        // makes first.
        scripted::s.online_error = scripted::s.offline_error = scripted::s.monitor_error = c.error;
        scripted::s.monitor_msg = c.msg;
        scripted::s.monitor_id = c.id;
        scripted::s.monitor_result = MON_UNKNOWN;
        if (c.started) {
            // The file alone is the mark; its content is not what counts here.
            write(".started", "\n");
            // A read at 17:18:55 that found state 4, ONLINE, and no outage noted since.
            write(".remote", "seen " + std::to_string(scripted::kWallStart - 10) + " 4\nlost 0\n");
        }
        published_.clear();
        change_ = {{"OCF_RESKEY_ControlMode", c.mode}};
        // A probe is a monitor with interval 0, so the word in the table is translated here.
        const bool probe = std::string(c.action) == "probe";
        const Outcome out = act(probe ? "monitor" : c.action, probe ? 0 : 5000);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.reason, c.reason);
        EXPECT_EQ(has(".started"), c.record_after);
        // Null leaves the attribute unchecked, while an empty text demands that nothing was
        // published.
        if (c.shown) {
            EXPECT_EQ(published_.empty() ? "" : published_.back(),
                      *c.shown ? std::string("yondra-appdr-remote=") + c.shown : "");
        }
        // The line break in front makes sure that a line of the record begins with the word.
        EXPECT_EQ(read(".remote").find("\nrefused ") != std::string::npos, c.refusal_kept)
            << read(".remote");
        const bool stop = std::string(c.action) == "stop";
        // Without the mark there is nothing to stop, so even a remote cluster that answers would
        // not be asked.
        if (stop && !c.started) {
            EXPECT_EQ(sends(), 0) << "a node that never asked for the remote group sent";
        }
        // One call learns of the refusal and the rest of the stop must do without presenting the
        // password again. Where the stop fails it still uses its time, to at least 16000 of the
        // 18000 ms, in case the cause goes away.
        if (stop && c.started && c.id == EACCES) {
            EXPECT_EQ(sends(), 1) << "the refused password was presented again within the pause";
            if (out.rc != OCF_SUCCESS) {
                EXPECT_GE(scripted::s.now, budget_ms_ - 2000) << "gave up before its time";
            }
        }
        EXPECT_LE(scripted::s.now, budget_ms_);
    }
}

/* A GroupName the remote CIB does not hold is the configuration's mistake where this node
 * never asked for it (6 at once, so that Pacemaker stops trying); where it did, the group went
 * from under it and the answers stay what they were. A fresh sign-on tells an absent group
 * from one the remote ACLs hide, which is an outage. */
TEST_F(OcfOutage, AGroupTheRemoteCibDoesNotHoldIsAConfigurationMistakeWhereNeverStarted)
{
    // Together with ENXIO and message 12 this text makes cause_of answer NO_GROUP.
    const std::string absent = "No such device or address: no group app in 10.0.0.5:7002";
    // What the administrator reads where the group was never started: the cause in plain words,
    // without the system's error text.
    const std::string words = "no group app in remote cluster 10.0.0.5:7002";
    const std::string hidden = "remote cluster 10.0.0.5:7002: no group app shown to user admin "
                               "(its ACLs filter what the user reads)";
    // none offers no check at all, absent confirms that the group does not exist, and hidden says
    // that the user is not allowed to see it.
    enum class Check { none, absent, hidden };
    /* clang-format off */
    struct Case {
        const char *name;
        const char *action; /* "probe": a monitor of interval 0 */
        bool started;
        Check check;
        int rc;
        std::string reason;
        bool record_after;
        // At most one for each action, and none for a stop on a node that never asked for the
        // group.
        int checks;         /* fresh sign-ons asked for */
    } cases[] = {
        {"probe where never started", "probe", false, Check::none, OCF_ERR_CONFIGURED, words,
         false, 0},
        {"probe where never started, checked", "probe", false, Check::absent, OCF_ERR_CONFIGURED,
         words, false, 1},
        {"probe where never started, hidden", "probe", false, Check::hidden, OCF_NOT_RUNNING,
         hidden + "; remote group app not started on this node", false, 1},
        {"monitor where started: as before", "monitor", true, Check::absent, OCF_ERR_GENERIC,
         absent + "; state of remote group app unknown", true, 1},
        {"probe where started: as before", "probe", true, Check::none, OCF_ERR_GENERIC,
         absent + "; state of remote group app unknown", true, 0},
        {"monitor where started, hidden: an outage", "monitor", true, Check::hidden, OCF_DEGRADED,
         hidden + " since 17:18:55; remote group app last seen ONLINE at 17:18:55", true, 1},
        {"start where never started", "start", false, Check::absent, OCF_ERR_CONFIGURED,
         words + "; remote group app not started", false, 1},
        {"stop where never started", "stop", false, Check::absent, OCF_SUCCESS, "", false, 0},
        {"start where never started, hidden: one check for all its monitors", "start", false,
         Check::hidden, OCF_ERR_GENERIC, "", false, 1},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        OcfFwReset();
        scripted::s = scripted::Script{};
        // The offline error stays empty, because the one stop in the table must not send anything.
        scripted::s.online_error = scripted::s.monitor_error = absent;
        scripted::s.monitor_msg = 12;
        scripted::s.monitor_id = ENXIO;
        scripted::s.monitor_result = MON_UNKNOWN;
        if (c.started) {
            write(".started", "\n");
            write(".remote", "seen " + std::to_string(scripted::kWallStart - 10) + " 4\nlost 0\n");
        }
        int checks = 0;
        check_ = nullptr;
        // Without this the pointer stays null, which is how an action without a fresh sign-on
        // looks.
        if (c.check != Check::none)
            check_ = [&](const std::string &address, int32_t port, const std::string &user,
                         const char *password, const std::string &group, int64_t timeout_ms) {
                // The values are checked inside the call. The password has to arrive decoded,
                // although the parameter holds the encoded form.
                ++checks;
                EXPECT_EQ(address, "10.0.0.5");
                EXPECT_EQ(port, 7002);
                EXPECT_EQ(user, "admin");
                EXPECT_STREQ(password, "s3cret!");
                EXPECT_EQ(group, "app");
                EXPECT_GT(timeout_ms, 0);
                RemoteCheck r;
                // The two answers differ in cause and in found, 0 for a group that is not there
                // and -1 for one that could not be judged. A hidden group therefore follows the
                // rules for an outage.
                r.cause = c.check == Check::absent ? HRXPCMK_CAUSE_NO_GROUP : HRXPCMK_CAUSE_LINK;
                r.found = c.check == Check::absent ? 0 : -1;
                r.text = c.check == Check::absent ? absent : hidden;
                return r;
            };
        const bool probe = std::string(c.action) == "probe";
        const Outcome out = act(probe ? "monitor" : c.action, probe ? 0 : 5000);
        EXPECT_EQ(out.rc, c.rc);
        // The last row leaves its reason open and is judged by its code, checks and monitors.
        if (!c.reason.empty()) {
            EXPECT_EQ(out.reason, fit_reason(c.reason));
        }
        EXPECT_EQ(has(".started"), c.record_after);
        EXPECT_EQ(checks, c.checks);
        // A hidden group may become visible again, so the start keeps looking, yet it asks for the
        // fresh sign-on just once. An absent group ends the start within 2000 ms.
        if (std::string(c.action) == "start" && c.check == Check::hidden) {
            EXPECT_GT(scripted::s.monitors, 3) << "gave up on a group that may come back";
        } else if (std::string(c.action) == "start") {
            EXPECT_LE(scripted::s.monitors, 1) << "waited for a group that is not there";
            EXPECT_LT(scripted::s.now, 2000);
        }
        if (std::string(c.action) == "stop") {
            EXPECT_EQ(sends(), 0);
        }
    }
    // The function refers to variables of a loop round that is over, so it must not be left
    // behind.
    check_ = nullptr;
}

/* validate-all signs on afresh: the administrator learns of a refused password before the
 * next sign-on of a kept session would, and of a group the remote CIB does not hold. */
TEST_F(OcfOutage, ValidateAllAnswersFromAFreshSignOn)
{
    const std::string refused = "login refused by 10.0.0.5:7002 for user admin";
    const std::string noanswer = "remote cluster 10.0.0.5:7002: no answer within 10 s";
    /* clang-format off */
    struct Case {
        const char *name;
        int32_t cause;
        std::string text;
        // Matters for an absent group: without the mark it is a mistake in the configuration, with
        // it the group may still be running and the answer is a general error.
        bool started;
        int rc;
        std::string reason;
    } cases[] = {
        {"signed on, group there", HRXPCMK_CAUSE_NONE, "", false, OCF_SUCCESS, ""},
        {"login refused", HRXPCMK_CAUSE_LOGIN_REFUSED, refused, true, OCF_ERR_GENERIC, refused},
        {"an outage", HRXPCMK_CAUSE_LINK, noanswer, false, OCF_ERR_GENERIC,
         noanswer + "; remote group app not looked for"},
        {"the action's time ran out", HRXPCMK_CAUSE_DEADLINE,
         "remote cluster 10.0.0.5:7002: the action's time ran out", false, OCF_ERR_GENERIC,
         "remote cluster 10.0.0.5:7002: the action's time ran out; remote group app not looked for"},
        {"no such group, never started here", HRXPCMK_CAUSE_NO_GROUP, "x", false,
         OCF_ERR_CONFIGURED, "no group app in remote cluster 10.0.0.5:7002"},
        {"no such group, started here", HRXPCMK_CAUSE_NO_GROUP, "x", true, OCF_ERR_GENERIC,
         "no group app in remote cluster 10.0.0.5:7002; remote group app was started here and "
         "may still run"},
    };
    /* clang-format on */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.started)
            write(".started", "\n");
        int checks = 0;
        check_ = [&](const std::string &, int32_t, const std::string &, const char *password,
                     const std::string &, int64_t timeout_ms) {
            ++checks;
            EXPECT_STREQ(password, "s3cret!");
            EXPECT_GT(timeout_ms, 0);
            // budget_ms_ is set by act just before the action runs, so the sign-on is compared
            // with the budget of this very call.
            EXPECT_LE(timeout_ms, budget_ms_);
            RemoteCheck r;
            r.cause = c.cause;
            r.text = c.text;
            return r;
        };
        const Outcome out = act("validate-all", 0);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.reason, fit_reason(c.reason));
        // Asked once even when it failed: validate-all reports and does not try again.
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(scripted::s.onlines + scripted::s.monitors, 0) << "no agent call";
    }
    /* A configuration the checks refuse asks the remote cluster nothing. */
    int checks = 0;
    check_ = [&](const std::string &, int32_t, const std::string &, const char *,
                 const std::string &, int64_t) {
        ++checks;
        return RemoteCheck{};
    };
    // A port out of range fails the local checks, which come first, so the new check function must
    // stay uncalled.
    change_ = {{"OCF_RESKEY_Port", "70020"}};
    EXPECT_EQ(act("validate-all", 0).rc, OCF_ERR_CONFIGURED);
    EXPECT_EQ(checks, 0);
    check_ = nullptr;
}

// Follows one resource through two outages on the virtual clock. The first read succeeds at
// 17:19:05; the next monitor sets out at 17:19:15 and fails at 17:19:25, yet the outage counts
// from 17:19:05, the last moment the state was known.
TEST_F(OcfOutage, SinceIsTheLastReadBeforeTheSilenceAndTheNextReadingEndsIt)
{
    const std::string noanswer = "remote cluster 10.0.0.5:7002: no answer within 10 s";
    // Marks the resource as started here, without which an outage would be answered with not
    // running.
    write(".started", "\n");
    scripted::Script &s = scripted::s;
    s.monitor_result = MON_ONLINE;
    s.rsg_state = 4;
    ASSERT_EQ(act("monitor").rc, OCF_SUCCESS);

    // Ten seconds to the next monitor, as its interval might bring about.
    s.now += 10000;
    s.monitor_result = MON_UNKNOWN;
    s.rsg_state = 0;
    s.monitor_error = noanswer;
    s.call_ms = 10000; /* each one waits for its bound, noticed later than the silence began */
    Outcome out = act("monitor");
    EXPECT_EQ(out.rc, OCF_DEGRADED);
    EXPECT_EQ(out.reason,
              noanswer + " since 17:19:05; remote group app last seen ONLINE at 17:19:05");
    // The second silent monitor ends at 17:19:45. Neither time in its reason may move, or a long
    // outage would always look recent.
    s.now += 10000;
    out = act("monitor");
    EXPECT_EQ(out.reason,
              noanswer + " since 17:19:05; remote group app last seen ONLINE at 17:19:05")
        << "the outage began after the last successful read, whichever monitor noticed it";

    // Still 17:19:45, as calls take no time from here on; this read becomes the start of the next
    // outage.
    s.call_ms = 0; /* the link is back: the real state, nothing to clean up */
    s.monitor_error.clear();
    s.monitor_result = MON_OFFLINE;
    s.rsg_state = 1;
    out = act("monitor");
    EXPECT_EQ(out.rc, OCF_NOT_RUNNING);
    EXPECT_EQ(out.reason, "remote group app is OFFLINE on east1");

    // The new outage counts from the read that found the group OFFLINE, not from the earlier
    // ONLINE.
    s.now += 10000;
    s.monitor_result = MON_UNKNOWN;
    s.rsg_state = 0;
    s.monitor_error = noanswer;
    // The fifth monitor but the fourth text published, since the second silent one had nothing new
    // to show.
    out = act("monitor");
    EXPECT_EQ(out.reason,
              noanswer + " since 17:19:45; remote group app last seen OFFLINE at 17:19:45");

    /* Beside the resource in crm_mon, written only when it changes. */
    EXPECT_EQ(published_, (std::vector<std::string>{"yondra-appdr-remote=ONLINE@east1",
                                                    "yondra-appdr-remote=unknown since 17:19",
                                                    "yondra-appdr-remote=OFFLINE@east1",
                                                    "yondra-appdr-remote=unknown since 17:19"}));
}

/* A refused password costs the remote cluster one sign-on a minute at most: within the pause
 * the answers come from the record; a changed password or connection is tried at once. */
TEST_F(OcfOutage, ARefusedPasswordIsNotPresentedAgainWithinAMinute)
{
    const std::string refused = "login refused by 10.0.0.5:7002 for user admin";
    const std::string seen = "; remote group app last seen ONLINE at 17:18:55";
    write(".started", "\n");
    // A last known state from before the refusals, so that the reasons can show that it is kept
    // through all of them.
    write(".remote", "seen " + std::to_string(scripted::kWallStart - 10) + " 4\nlost 0\n");
    scripted::Script &s = scripted::s;
    s.monitor_result = MON_UNKNOWN;
    s.online_error = s.offline_error = s.monitor_error = refused;
    // Properly encoded, so it passes the checks and is refused by the remote cluster only.
    const std::string wrong = encode("wrong-1");
    change_ = {{"OCF_RESKEY_Password", wrong}};
    /* clang-format off */
    struct Step {
        const char *name;
        // Virtual time. The third step comes 59000 ms after the first refusal, one second short of
        // the minute.
        int64_t after_ms;  /* since the step before */
        Env change;        /* over the parameters; empty: as before */
        const char *action;
        // A running total: a step that repeats the number before it must not have called the
        // agent.
        int signons;       /* calls that reached the agent so far */
        int rc;
    } steps[] = {
        {"refused", 0, {}, "monitor", 1, OCF_DEGRADED},
        {"half a minute on: not presented again", 30000, {}, "monitor", 1, OCF_DEGRADED},
        {"a re-probe within the pause", 29000, {}, "probe", 1, OCF_DEGRADED},
        {"another password: tried at once", 0, {{"OCF_RESKEY_Password", encode("wrong-2")}},
         "monitor", 2, OCF_DEGRADED},
        {"back to the first: tried at once", 1000, {{"OCF_RESKEY_Password", wrong}}, "monitor", 3,
         OCF_DEGRADED},
        {"another port: tried at once", 1000, {{"OCF_RESKEY_Port", "7003"}}, "monitor", 4,
         OCF_DEGRADED},
        {"another user: tried at once", 1000, {{"OCF_RESKEY_Username", "ops"}}, "monitor", 5,
         OCF_DEGRADED},
        {"another address: tried at once", 1000, {{"OCF_RESKEY_IpAddress", "10.0.0.6"}}, "monitor",
         6, OCF_DEGRADED},
        {"a stop within the pause: nothing presented", 1000, {}, "stop", 6, OCF_ERR_GENERIC},
        {"a minute after the last refusal: tried again", 60000, {}, "monitor", 7, OCF_DEGRADED},
    };
    /* clang-format on */
    Env params = change_;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        s.now += st.after_ms;
        for (const auto &kv : st.change)
            params[kv.first] = kv.second;
        change_ = params;
        const bool probe = std::string(st.action) == "probe";
        const Outcome out = act(probe ? "monitor" : st.action, probe ? 0 : 5000);
        EXPECT_EQ(out.rc, st.rc) << out.reason;
        // Held for the stop as well, whose reason also begins with the refusal although it
        // presented nothing.
        EXPECT_EQ(out.reason.rfind(refused, 0), 0u) << out.reason;
        if (st.rc == OCF_DEGRADED) {
            // New passwords that are refused too do not restart the time: it stays at the first
            // refusal through every step.
            EXPECT_EQ(out.reason, refused + " since 17:19:05" + seen)
                << "the refusals' first moment and the last state seen";
        }
        EXPECT_EQ(sends(), st.signons);
    }
    EXPECT_EQ(published_, std::vector<std::string>{"yondra-appdr-remote=login refused since 17:19"})
        << "written once, while it did not change";

    /* The record and the key: no password, nor a plain hash anyone could compare. */
    const std::string record = read(".remote");
    // Looks for both encoded passwords and the first one in clear; none may be found in the file.
    for (const std::string &secret : {wrong, std::string("wrong-1"), encode("wrong-2")})
        EXPECT_EQ(record.find(secret), std::string::npos) << record;
    // The refusal itself is there, so the search above did not pass on an empty record.
    EXPECT_NE(record.find("\nrefused "), std::string::npos) << record;
    const fs::path key = dir_ / "login.key";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(key)));
    // 32 bytes of its own beside the record, so what the record keeps of a password cannot be
    // compared without this file.
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    /* A start within the pause fails at once, sending nothing; the right password ends it. */
    s.now += 1000;
    // The last refusal was a second ago with the same parameters. A start does not wait for the
    // pause to end but fails at once, and the count stays at 7.
    const Outcome start = act("start");
    EXPECT_EQ(start.rc, OCF_ERR_GENERIC);
    EXPECT_EQ(start.reason, refused + "; remote group app not started");
    EXPECT_EQ(sends(), 7);
    s.online_error = s.offline_error = s.monitor_error = "";
    s.monitor_result = MON_ONLINE;
    s.rsg_state = 4;
    change_ = {{"OCF_RESKEY_Password", encode("s3cret!")}}; /* and the first connection */
    const Outcome right = act("monitor");
    EXPECT_EQ(right.rc, OCF_SUCCESS) << right.reason;
    EXPECT_EQ(sends(), 8) << "the changed password was not tried at once";
    EXPECT_EQ(published_.back(), "yondra-appdr-remote=ONLINE@east1");
    // A login that worked takes the refusal out of the record, so it cannot hold back a later one.
    EXPECT_EQ(read(".remote").find("\nrefused "), std::string::npos) << read(".remote");
}

/* The key is this node's own: one that another could have read or planted is replaced. */
TEST_F(OcfOutage, AKeyOthersCouldReadIsReplaced)
{
    const std::string refused = "login refused by 10.0.0.5:7002 for user admin";
    write(".started", "\n");
    scripted::Script &s = scripted::s;
    s.monitor_result = MON_UNKNOWN;
    s.monitor_error = refused;
    // The first refusal creates the key and the record.
    ASSERT_EQ(act("monitor").rc, OCF_DEGRADED);
    const fs::path key = dir_ / "login.key";
    std::ifstream in(key, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // Adds read access for others, which is enough for the key to be given up.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    s.now += 1000;
    ASSERT_EQ(act("monitor").rc, OCF_DEGRADED);
    // One second after the refusal the pause would normally hold the password back and leave the
    // count at 1.
    EXPECT_EQ(sends(), 2) << "a record made under an untrusted key held the sign-on back";
    std::ifstream again(key, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(again)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(after.size(), 32u);
    // New bytes and not just corrected permissions, since the old content may already have been
    // read.
    EXPECT_NE(after, before);
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

// There is a mark but no record of a read. The monitor fails at 17:19:15 after its call of 10
// seconds, and the time given is when it set out, 17:19:05. The second monitor has to find that
// moment in the record and repeat it.
TEST_F(OcfOutage, WithNoReadOnRecordSinceIsWhenTheFirstMonitorSetOut)
{
    const std::string noanswer = "remote cluster 10.0.0.5:7002: no answer within 10 s";
    write(".started", "\n");
    scripted::Script &s = scripted::s;
    s.monitor_result = MON_UNKNOWN;
    s.monitor_error = noanswer;
    s.call_ms = 10000;
    EXPECT_EQ(act("monitor").reason,
              noanswer + " since 17:19:05; state of remote group app unknown");
    s.now += 10000;
    EXPECT_EQ(act("monitor").reason,
              noanswer + " since 17:19:05; state of remote group app unknown");
}

// The attribute and the record live as long as the resource runs here. A stop deletes both, so the
// node does not go on showing an old state, and the next start has to publish it again even though
// the text is the same as before.
TEST_F(OcfOutage, AStopTakesTheAttributeAndTheRecordAndTheNextStartShowsItAgain)
{
    scripted::Script &s = scripted::s;
    s.monitor_result = MON_ONLINE;
    s.rsg_state = 4;
    ASSERT_EQ(act("start", 0).rc, OCF_SUCCESS);
    ASSERT_EQ(act("monitor").rc, OCF_SUCCESS);
    ASSERT_TRUE(has(".remote"));
    // The scripted offline changes nothing by itself, so the group is set to OFFLINE for the stop
    // to succeed.
    s.monitor_result = MON_OFFLINE;
    s.rsg_state = 1;
    ASSERT_EQ(act("stop", 0).rc, OCF_SUCCESS);
    // With the record gone, a later outage cannot refer to a state from before the stop.
    EXPECT_FALSE(has(".remote"));
    ASSERT_FALSE(published_.empty());
    EXPECT_EQ(published_.back(), "yondra-appdr-remote=") << "deleted with the stop";
    /* Stopped where it never started: nothing was shown, and nothing may stay. */
    published_.clear();
    // A second stop finds no mark and sends nothing, but it still publishes the empty text in case
    // an attribute was left over.
    ASSERT_EQ(act("stop", 0).rc, OCF_SUCCESS);
    EXPECT_EQ(published_, (std::vector<std::string>{"yondra-appdr-remote="}));
    s.monitor_result = MON_ONLINE;
    s.rsg_state = 4;
    ASSERT_EQ(act("start", 0).rc, OCF_SUCCESS);
    EXPECT_EQ(published_.back(), "yondra-appdr-remote=ONLINE@east1")
        << "a start after a stop shows the state again";
}

/* remove-constraints takes only what the cluster API wrote for this remote group, and leaves
 * what another resource of this cluster still names. */
TEST(OcfRemoveConstraints, TakesOursForTheGroupAndLeavesWhatOthersUse)
{
    // A mix of constraints in which each entry but the first three misses on one point: the group,
    // the beginning of the name, the score or the node. An entry has to match on all of them to be
    // removed.
    const std::vector<RemoteLocation> remote = {
        {"yondra-api-online-app", "app", "nodeb", "INFINITY"},
        {"yondra-api-offline-2-cl-nodeb", "cl", "nodeb", "-INFINITY"},
        {"yondra-api-offline-3-app-nodec", "app", "nodec", "-INFINITY"},
        {"yondra-api-online-app2", "app2", "nodeb", "INFINITY"}, /* another group */
        {"admin-app-prefers-nodeb", "app", "nodeb", "INFINITY"}, /* an administrator's */
        {"yondra-api-online-app-x", "app", "nodeb", "100"},      /* not a score we write */
        {"yondra-api-rule-app", "app", "", "INFINITY"},          /* no node: a rule */
    };
    struct Case {
        const char *name;
        // Bans may be written for the clone around the group, here "cl", so its name is looked for
        // as well; empty means that there is no clone.
        std::string clone;
        // Nodes that other resources still name. Keeping nodeb saves both the preference and the
        // ban for it, and leaves nodec alone to be removed.
        std::set<std::string> keep;
        std::vector<std::string> removed;
    } cases[] = {
        {"a plain group", "", {}, {"yondra-api-online-app", "yondra-api-offline-3-app-nodec"}},
        {"its clone's bans too",
         "cl",
         {},
         {"yondra-api-online-app", "yondra-api-offline-2-cl-nodeb",
          "yondra-api-offline-3-app-nodec"}},
        {"another resource names nodeb", "cl", {"nodeb"}, {"yondra-api-offline-3-app-nodec"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // Collects the names in the order returned, and the comparison below expects the order of
        // the remote list.
        for (const RemoteLocation &l : constraints_to_remove(remote, "app", c.clone, c.keep))
            got.push_back(l.id);
        EXPECT_EQ(got, c.removed);
    }

    // Seen from appdr, only appdr2 counts: it names the same group and a definite node. appdr
    // itself is left out, appdr3 says ANY and dbdr belongs to another group.
    const std::vector<LocalRemoteGroup> local = {
        {"appdr", {{"GroupName", "app"}, {"HRXSysName", "nodeb"}}},
        {"appdr2", {{"GroupName", "app"}, {"HRXSysName", "nodeb"}}},
        {"appdr3", {{"GroupName", "app"}, {"HRXSysName", "ANY"}}}, /* writes no preference */
        {"dbdr", {{"GroupName", "db"}, {"HRXSysName", "nodec"}}},  /* another group */
    };
    const auto used = nodes_used_by_others(local, "appdr", "app");
    // The answer lists the resources for each node, so that a message can say who still needs it.
    EXPECT_EQ(used, (std::map<std::string, std::vector<std::string>>{{"nodeb", {"appdr2"}}}));
    // dbdr is the one resource for its group, so nothing has to be kept for others.
    EXPECT_TRUE(nodes_used_by_others(local, "dbdr", "db").empty());
}

/* ---- the program ---- */

struct ProgramRun {
    // The exit code, or -1 when the program ended by a signal or could not be run to its end.
    int rc;
    std::string err;
};

// Runs the built program through the shell. env -i empties the environment first, so settings of
// the test's own environment cannot leak in. The prefix is not quoted, so values must not contain
// blanks or characters special to the shell.
ProgramRun run_program(const std::string &env_prefix, const std::string &action)
{
    const fs::path err =
        fs::temp_directory_path() / ("yondra-ocf-err-" + std::to_string(::getpid()));
    const std::string cmd = "env -i " + env_prefix + " " + YONDRA_OCF_PROGRAM + " " + action +
                            " >/dev/null 2>" + err.string();
    // A wait status and not an exit code; the macros at the end take it apart.
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Checks what the in-process tests cannot: the exit code of the process, the "ocf-exit-reason:"
// line on stderr and the failures before any action runs, such as a missing library or no action
// at all. A parameter with a wrong name is just a warning, and validate-all still succeeds.
TEST(OcfProgram, ExitCodesAndReasons)
{
    // Passed as the state folder but not created here.
    const fs::path state =
        fs::temp_directory_path() / ("yondra-ocf-prog-" + std::to_string(::getpid()));
    const fs::path open_dir = state.string() + "-open";
    fs::create_directories(open_dir);
    // Set explicitly, because the umask would take write access from others when the folder is
    // created, and the last row needs it.
    fs::permissions(open_dir, fs::perms::all);
    const std::string good = "OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_IpAddress=192.0.2.10 "
                             "OCF_RESKEY_Username=admin OCF_RESKEY_Password=" +
                             encode("x") +
                             " "
                             "OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=ANY "
                             "OCF_RESKEY_ControlMode=OnOff YONDRA_STATE_DIR=" +
                             state.string();
    struct Case {
        const char *name;
        // Rows append to the good settings. env applies assignments from left to right, so a
        // second OCF_RESKEY_ControlMode or YONDRA_STATE_DIR replaces the first.
        std::string env;
        const char *action;
        int rc;
        const char *err; /* part of stderr */
    } cases[] = {
        {"valid", good, "validate-all", OCF_SUCCESS, ""},
        {"invalid", good + " OCF_RESKEY_ControlMode=Off", "validate-all", OCF_ERR_CONFIGURED,
         "ocf-exit-reason:ControlMode \"Off\" is none of OnOff, OnlineOnly, MonitorOnly\n"},
        {"no module", good + " YONDRA_OCF_LIBDIR=/nonexistent", "start", OCF_ERR_INSTALLED,
         "ocf-exit-reason:cluster API library: "},
        {"unknown action", good, "promote", OCF_ERR_UNIMPLEMENTED,
         "ocf-exit-reason:action promote is not implemented"},
        {"no action", good, "", OCF_ERR_ARGS, "usage: RemoteGroup"},
        {"meta-data without any environment", "", "meta-data", OCF_SUCCESS, ""},
        {"unknown parameter", good + " OCF_RESKEY_Groupname=app", "validate-all", OCF_SUCCESS,
         "WARNING: parameter Groupname is unknown to the agent and ignored"},
        {"state folder others may write", good + " YONDRA_STATE_DIR=" + open_dir.string(), "start",
         OCF_ERR_CONFIGURED, "is writable by group or others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_program(c.env, c.action);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        // An empty expectation is strict: it demands that nothing at all was written to stderr.
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
    fs::remove_all(state);
    fs::remove_all(open_dir);
}

} /* namespace */
