/* The framework on OCF without a cluster: parameter mapping, checks and exit codes, and the
 * actions driving the real agent module on the stand-in cluster API, in process, on the
 * stand-in's virtual clock. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec.h"
#include "hrx_standin.h"
#include "ocf_agent.h"
#include "ocf_framework.h"

namespace fs = std::filesystem;
using namespace ocf;

namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds env by reference and returns pointers into its strings, so env must outlive the
// lambda and stay unchanged while the pointers are in use. A missing name gives nullptr, a name
// set to nothing gives "".
Getenv getenv_of(const Env &env)
{
    return [&env](const char *name) -> const char * {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

/* The documented encoding, base character 'A'. */
std::string encode(const std::string &clear) { return yondra_password::encode(clear, 'A'); }

// A usable configuration that tests alter one value at a time. Address, port, user and the clear
// form of the password must match the remote cluster made in build_model(), or no action could
// reach it. DomainType, BrokerIp and ReturnIntOffline are left out on purpose so their unset form
// is covered.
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
    // Each entry ends in a bar and a null pointer shows as <null>, so an empty value, a missing
    // one and the list's closing null can be told apart: an empty DomainType reads
    // "DomainType|1||".
    std::string out;
    for (const char *p : list)
        out += p ? std::string(p) + "|" : std::string("<null>");
    return out;
}

TEST(OcfParameters, EnvironmentBecomesTheArgumentList)
{
    // The argument list is expected to carry the password still encoded, just as it stood in the
    // environment.
    const std::string pw = encode("s3cret!");
    // The wanted text is name, number of values, then the values. An unset scalar still has count
    // 1 with an empty or default value, while the list ReturnIntOffline has count 0 when unset and
    // 3 for three words, however many blanks or commas part them.
    struct Case {
        const char *name;
        Env extra;
        std::vector<const char *> erase;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that an erased or added variable does not leak into the
        // next one.
        Env env = full_env();
        for (const auto &kv : c.extra)
            env[kv.first] = kv.second;
        for (const char *k : c.erase)
            env.erase(k);
        const Attributes attrs = read_attributes(getenv_of(env));
        EXPECT_EQ(render(argument_list(attrs)), c.want);
    }
}

TEST(OcfParameters, ChecksOfTheMonitorAndValidateAll)
{
    // The wanted texts are compared whole, which also fixes the order of the problems and the "; "
    // between them. In the last case four values are refused although only three differ, so
    // repeats count.
    struct Case {
        const char *name;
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = full_env();
        for (const auto &kv : c.change)
            env[kv.first] = kv.second;
        const Attributes attrs = read_attributes(getenv_of(env));
        Context ctx;
        ctx.action = "validate-all";
        // Empty entry points show that validate-all answers from the attributes alone; a call into
        // the agent would go through a null pointer.
        const Outcome out = run_action(ctx, attrs, EntryPoints{}, real_clock());
        EXPECT_EQ(out.reason, c.want);
        EXPECT_EQ(out.rc, c.want.empty() ? OCF_SUCCESS : OCF_ERR_CONFIGURED);
    }
}

TEST(OcfParameters, MonitorResultsAndBudgets)
{
    EXPECT_EQ(monitor_rc(MON_ONLINE), OCF_SUCCESS);
    EXPECT_EQ(monitor_rc(MON_OFFLINE), OCF_NOT_RUNNING);
    EXPECT_EQ(monitor_rc(MON_INTENTIONAL_OFFLINE), OCF_DEGRADED);
    EXPECT_EQ(monitor_rc(MON_UNKNOWN), OCF_ERR_GENERIC);
    EXPECT_EQ(monitor_rc(3), OCF_ERR_GENERIC);

    // Part of the timeout is kept back: 2 s of 20, 5 s of 120, 1 s of 5. A timeout of 500 ms
    // leaves 0 and not a negative budget. A timeout of 0 selects a default per action, 115000 ms
    // for start and 27000 ms for monitor.
    struct Case {
        const char *action;
        int64_t timeout;
        int64_t budget;
    } cases[] = {{"start", 20000, 18000}, {"stop", 120000, 115000}, {"monitor", 5000, 4000},
                 {"start", 0, 115000},   {"monitor", 0, 27000},    {"stop", 500, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.timeout));
        Context ctx;
        ctx.action = c.action;
        ctx.timeout_ms = c.timeout;
        EXPECT_EQ(action_budget_ms(ctx), c.budget);
    }
}

/* ---- the actions on the real module ---- */

int attr_changed_calls = 0;
void (*real_attr_changed)(const char *, const char *, void *, void *) = nullptr;
// Put in place of the agent's entry point by build_model(). The entry is a plain function pointer
// that can carry no state, hence the two globals. It forwards each call, so the agent still acts
// on the change.
void counting_attr_changed(const char *r, const char *c, void *a, void *b)
{
    ++attr_changed_calls;
    real_attr_changed(r, c, a, b);
}

class OcfActions : public ::testing::Test {
protected:
    // Also the stem of the state files the tests look for, such as appdr.open and appdr.seen.
    static constexpr const char *kRes = "appdr";

    void SetUp() override
    {
        // Static, so the module is opened once per process and stays loaded across tests; its own
        // state is reset by shutdown and startup in build_model() instead.
        static void *module = dlopen(YONDRA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        startup_ = reinterpret_cast<int32_t (*)()>(dlsym(module, "HRXAgStartup"));
        ASSERT_NE(startup_, nullptr);

        // Process id and test name keep parallel runs apart; the removal below clears what an
        // aborted run with the same id may have left.
        home_ = fs::temp_directory_path() /
                ("yondra-ocf-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "bin" / "Yondra");
        fs::create_directories(home_ / "framework");
        ::setenv("HRX_HOME", home_.c_str(), 1);

        OcfFwReset();
        // The same directory goes into Context::state_dir in act(); the two must agree, as the
        // tests look there for files of both the actions and the framework.
        OcfFwSetStateDir((home_ / "framework").c_str());
        build_model(true);
        env_ = full_env();
    }

    /* The local cluster without the resource: what a stop of a removed resource meets. */
    void build_model(bool with_resource)
    {
        // On a second call within a test the agent is still running. It is shut down before the
        // reset takes away the clusters it works with.
        if (ep_.shutdown)
            ep_.shutdown();
        // Clears the model but leaves the framework's directory and registrations alone, so a
        // rebuilt model meets the state of earlier actions, as the removed-resource test needs.
        HRXSiReset();
        HRXSiAddSystem(HRXSI_LOCAL, "sysA");
        HRXSiSetThisSystem(HRXSI_LOCAL, "sysA");
        HRXSiAddGroup(HRXSI_LOCAL, "web");
        HRXSiListingAddItem(HRXSI_LOCAL, "web", "sysA", 4);
        HRXSiSetGroupAttrInt(HRXSI_LOCAL, "web", "Parallel", 0);
        if (with_resource) {
            HRXSiAddResource(HRXSI_LOCAL, kRes, "web");
            HRXSiSetResourceAttr(HRXSI_LOCAL, kRes, "HRXSysName", "east1", 0);
            HRXSiSetResourceAttr(HRXSI_LOCAL, kRes, "GroupName", "app", 0);
        }
        remote_ = HRXSiAddRemoteCluster("192.0.2.10", 14141, "admin", "s3cret!");
        HRXSiAddSystem(remote_, "east1");
        HRXSiAddSystem(remote_, "east2");
        HRXSiAddGroup(remote_, "app");
        // Both systems start offline (1); after an online the state reads 4.
        HRXSiListingAddItem(remote_, "app", "east1", 1);
        HRXSiListingAddItem(remote_, "app", "east2", 1);
        // Going online or offline takes 3000 ms of virtual time, so an action that does not wait
        // is caught answering too early.
        HRXSiSetTransitionDelay(remote_, 3000);

        // Startup must precede fetching the entry points.
        ASSERT_EQ(startup_(), 0);
        ASSERT_TRUE(entry_points_from_framework(&ep_));
        // Saved from the freshly fetched table, before the counter takes its place. Saving the
        // counter itself would make it call itself without end.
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
        if (ep_.shutdown)
            ep_.shutdown();
        fs::remove_all(home_);
    }

    // Runs one action as a separate invocation would: new context, attributes read again from
    // env_, so a change a test made to env_ takes effect at the next call. The default timeout of
    // 20000 ms gives a budget of 18000.
    Outcome act(const std::string &action, int64_t timeout_ms = 20000, int64_t interval_ms = 5000)
    {
        Context ctx;
        ctx.action = action;
        ctx.resource = kRes;
        ctx.timeout_ms = timeout_ms;
        ctx.interval_ms = interval_ms;
        ctx.state_dir = (home_ / "framework").string();
        // Reads configured_ when asked, not when the context is made.
        ctx.configured = [this](const std::string &) { return configured_; };
        attrs_ = read_attributes(getenv_of(env_));
        // Lets a test measure the virtual time of the last action as now_ - started_at_.
        started_at_ = now_;
        return run_action(ctx, attrs_, ep_, clock_);
    }

    uint32_t rsg(const char *system = "east1") { return HRXSiGetState(remote_, "app", system); }
    bool exists(const std::string &name) const { return fs::exists(home_ / "framework" / name); }

    fs::path home_;
    int32_t (*startup_)() = nullptr;
    int32_t remote_ = 0;
    EntryPoints ep_;
    Clock clock_;
    // Virtual milliseconds, moved only by clock_.sleep_ms.
    int64_t now_ = 0;
    int64_t started_at_ = 0;
    Env env_;
    Attributes attrs_;
    // False stands for a resource that is no longer in the cluster's configuration.
    bool configured_ = true;
};

TEST_F(OcfActions, StartWaitsForTheRemoteGroupToComeOnline)
{
    const Outcome out = act("start");
    EXPECT_EQ(out.rc, OCF_SUCCESS) << out.reason;
    EXPECT_EQ(rsg(), 4u);
    // At least the transition delay must have gone by, which shows that start polled until online
    // and did not just send the command.
    EXPECT_GE(now_ - started_at_, 3000) << "answered before the remote group was online";
    EXPECT_EQ(act("monitor").rc, OCF_SUCCESS);
    /* The first action opened the resource: registered as the framework keeps it. */
    EXPECT_TRUE(exists("appdr.open"));
    for (const char *a : {"IpAddress", "Port", "Username", "Password"})
        EXPECT_EQ(OcfFwIsRegistered(kRes, a), 1) << a;
}

TEST_F(OcfActions, StartFailsWithinItsTimeoutAndSaysWhy)
{
    struct Case {
        const char *name;
        bool reachable;
        const char *password;
        const char *cause; /* part of the reason */
    } cases[] = {
        {"remote cluster unreachable", false, "s3cret!", "did not come online in time (last "
                                                         "monitor: unknown): ["},
        {"wrong password", true, "wrong", "did not come online in time (last monitor: unknown): ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second case makes the cluster reachable again, so its failure can come only from the
        // password.
        HRXSiSetReachable(remote_, c.reachable ? 1 : 0);
        env_["OCF_RESKEY_Password"] = encode(c.password);
        const Outcome out = act("start", 20000);
        EXPECT_EQ(out.rc, OCF_ERR_GENERIC);
        // The expected part ends in an opening bracket: what follows inside it is not compared.
        EXPECT_NE(out.reason.find(c.cause), std::string::npos) << out.reason;
        // The budget for 20000 ms, so the action gives its own reason before the caller's timeout
        // would end it.
        EXPECT_LE(now_ - started_at_, 18000);
        EXPECT_EQ(rsg(), 1u);
    }
}

TEST_F(OcfActions, StopWaitsThenCleansBeforeItFails)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    struct Case {
        const char *name;
        const char *wait;
        bool reachable;
        int rc;
        const char *reason;
    } cases[] = {
        {"within the offline's wait", "30", true, OCF_SUCCESS, ""},
        {"no wait: clean until offline", "0", true, OCF_SUCCESS, ""},
        {"unreachable: clean fails", "5", false, OCF_ERR_GENERIC,
         "did not go offline (last monitor: unknown, clean failed): ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HRXSiSetReachable(remote_, 1);
        // The first two cases leave the group offline, so each one starts it again, with the
        // cluster reachable, before its own settings apply.
        ASSERT_EQ(act("start").rc, OCF_SUCCESS);
        HRXSiSetReachable(remote_, c.reachable ? 1 : 0);
        // Against the 3000 ms transition, 30 leaves the offline time to finish, while 0 forces the
        // way through clean.
        env_["OCF_RESKEY_OfflineWaitTime"] = c.wait;
        const Outcome out = act("stop", 20000);
        EXPECT_EQ(out.rc, c.rc) << out.reason;
        if (*c.reason)
            EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
        else
            EXPECT_EQ(out.reason, "");
        // In the failing case the remote group is untouched and still online, so reporting success
        // there would be wrong.
        EXPECT_EQ(rsg(), c.rc == OCF_SUCCESS ? 1u : 4u);
        EXPECT_LE(now_ - started_at_, 18000);
    }
}

TEST_F(OcfActions, MonitorAnswersPerPolicy)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    // 3 is 1 for offline plus 2 for faulted, so only the RemoteFaulted policy matches; with no
    // policy or RemotePartial the group is simply not running.
    HRXSiSetState(remote_, "app", "east1", 3); /* OFFLINE|FAULTED */
    struct Case {
        const char *policy;
        int rc;
        const char *reason;
    } cases[] = {
        {"RemoteFaulted", OCF_DEGRADED, "remote group app RemoteFaulted (Returning Intentional "
                                        "Offline since the remote service group state is FAULTED)"},
        {"", OCF_NOT_RUNNING, ""},
        {"RemotePartial", OCF_NOT_RUNNING, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.policy);
        env_["OCF_RESKEY_ReturnIntOffline"] = c.policy;
        const Outcome out = act("monitor");
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.reason, c.reason);
    }
    HRXSiSetReachable(remote_, 0);
    const Outcome lost = act("monitor");
    EXPECT_EQ(lost.rc, OCF_ERR_GENERIC);
    // rfind with start position 0 can match only at the front, so this checks that the reason
    // begins with the text.
    EXPECT_EQ(lost.reason.rfind("state unknown: [", 0), 0u) << lost.reason;
}

TEST_F(OcfActions, MonitorOnlySendsNothing)
{
    env_["OCF_RESKEY_ControlMode"] = "MonitorOnly";
    HRXSiSetTransitionDelay(remote_, 0);
    // Set by hand, because in this mode start would not bring the group online and could only wait
    // for it.
    HRXSiSetState(remote_, "app", "east1", 4);
    EXPECT_EQ(act("start").rc, OCF_SUCCESS);
    // Stop succeeds although the group stays online, as the state check at the end confirms.
    EXPECT_EQ(act("stop").rc, OCF_SUCCESS);
    EXPECT_EQ(HRXSiCallCount("HRXGrpOnline"), 0);
    EXPECT_EQ(HRXSiCallCount("HRXGrpOffline"), 0);
    EXPECT_EQ(rsg(), 4u);
}

TEST_F(OcfActions, ReloadReportsChangedRegisteredAttributes)
{
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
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
    // Changes add up, since env_ is not restored between cases. Each reload is therefore measured
    // against the one before: the second case reports the port, the third only user and password,
    // giving 2 calls and not 3.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &kv : c.change)
            env_[kv.first] = kv.second;
        // Cleared per case, so that calls made by the start or by an earlier reload are not
        // counted.
        attr_changed_calls = 0;
        EXPECT_EQ(act("reload-agent").rc, OCF_SUCCESS);
        EXPECT_EQ(attr_changed_calls, c.calls);
    }
    /* The fingerprints hold no password in clear. */
    std::ifstream seen(home_ / "framework" / "appdr.seen");
    std::stringstream text;
    text << seen.rdbuf();
    EXPECT_EQ(text.str().find(encode("x")), std::string::npos);
}

TEST_F(OcfActions, ProbeOpensAndStopOfARemovedResourceCloses)
{
    HRXSiSetTransitionDelay(remote_, 0);
    // Interval 0 makes this monitor a probe. It finds the group offline, yet it is the first
    // action here and so has to open the resource.
    EXPECT_EQ(act("monitor", 20000, 0).rc, OCF_NOT_RUNNING);
    EXPECT_TRUE(exists("appdr.open"));
    EXPECT_TRUE(exists("appdr.registrations"));
    ASSERT_EQ(act("start").rc, OCF_SUCCESS);

    EXPECT_EQ(act("stop").rc, OCF_SUCCESS);
    // An ordinary stop keeps the registrations, because the resource is still configured and may
    // be started again.
    EXPECT_TRUE(exists("appdr.registrations")) << "closed while still configured";

    ASSERT_EQ(act("start").rc, OCF_SUCCESS);
    /* Removed from the configuration: the local cluster no longer knows the resource. */
    build_model(false);
    HRXSiSetTransitionDelay(remote_, 3000);
    // The rebuilt model begins with the group offline, so it is put back online to give the stop
    // something to do.
    HRXSiSetState(remote_, "app", "east1", 4);
    // With the resource gone from the local cluster as well, stop has to work from the
    // environment, take the remote group offline, and then close: state files and registrations
    // go.
    configured_ = false;
    const Outcome out = act("stop");
    EXPECT_EQ(out.rc, OCF_SUCCESS) << out.reason;
    EXPECT_EQ(rsg(), 1u);
    EXPECT_FALSE(exists("appdr.open"));
    EXPECT_FALSE(exists("appdr.registrations"));
    EXPECT_EQ(OcfFwIsRegistered(kRes, "IpAddress"), 0);
}

TEST_F(OcfActions, BadConfigurationOrNameNeverReachesTheAgent)
{
    // A variable set to nothing is reported the same way as one that is not set.
    env_["OCF_RESKEY_ControlMode"] = "";
    for (const char *action : {"start", "stop", "monitor"}) {
        SCOPED_TRACE(action);
        const Outcome out = act(action);
        EXPECT_EQ(out.rc, OCF_ERR_CONFIGURED);
        EXPECT_EQ(out.reason, "ControlMode is not set");
    }
    EXPECT_FALSE(exists("appdr.open"));
    // No connection was even tried, which shows that the check comes before the agent is opened.
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpen"), 0);

    env_ = full_env();
    Context ctx;
    ctx.action = "start";
    // The resource name becomes part of file names in the state directory; an empty name, a dot
    // name or one with a slash would point elsewhere and is refused as bad configuration.
    for (const char *name : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        ctx.resource = name;
        attrs_ = read_attributes(getenv_of(env_));
        EXPECT_EQ(run_action(ctx, attrs_, ep_, clock_).rc, OCF_ERR_CONFIGURED);
    }
    // The context still carries the bad name "a/b", so this also fixes the order of checks: an
    // unknown action is reported before the name is looked at.
    ctx.action = "promote";
    EXPECT_EQ(run_action(ctx, attrs_, ep_, clock_).rc, OCF_ERR_UNIMPLEMENTED);
}

/* ---- the program ---- */

struct ProgramRun {
    // The exit code, or -1 when the program did not exit normally, for instance on a signal.
    int rc;
    std::string err;
};

// Runs the built program through the shell with env -i, so it sees only the variables in
// env_prefix. The prefix is not quoted: values must hold no blanks or shell characters.
ProgramRun run_program(const std::string &env_prefix, const std::string &action)
{
    // Named by process id alone, so runs must follow one another; the file is removed after each.
    const fs::path err = fs::temp_directory_path() / ("yondra-ocf-err-" + std::to_string(::getpid()));
    const std::string cmd = "env -i " + env_prefix + " " + YONDRA_OCF_PROGRAM + " " + action +
                            " >/dev/null 2>" + err.string();
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(OcfProgram, ExitCodesAndReasons)
{
    const fs::path state = fs::temp_directory_path() / ("yondra-ocf-prog-" + std::to_string(::getpid()));
    // Cases append to this string. When a name is given twice, env keeps the later one, so adding
    // ControlMode=Off overrides OnOff.
    const std::string good = "OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_IpAddress=192.0.2.10 "
                             "OCF_RESKEY_Username=admin OCF_RESKEY_Password=x "
                             "OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=ANY "
                             "OCF_RESKEY_ControlMode=OnOff YONDRA_STATE_DIR=" + state.string();
    struct Case {
        const char *name;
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_program(c.env, c.action);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        // An empty expectation means that stderr must be empty, not that anything will do.
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
    fs::remove_all(state);
}

} // namespace
