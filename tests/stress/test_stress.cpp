/* Many framework threads calling the agent module at once, several of them on the same
 * resource, while remote groups change state, a remote cluster comes and goes and cluster
 * calls fail on purpose. Every answer is checked against what the clusters allowed at the
 * time of the call; at the end nothing may be held but the connections cached in cookies.
 *
 * YONDRA_STRESS_SECONDS sets the run time, YONDRA_STRESS_SEED the random seed (printed). */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hrx_standin.h"
#include "testkit.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef YONDRA_STRESS_DEFAULT_SECONDS
// Applies when YONDRA_STRESS_SECONDS is unset or empty; the build can define another value.
#define YONDRA_STRESS_DEFAULT_SECONDS 4
#endif

namespace {

using testkit::ArgList;

// Separate bits, so that one mask can hold several policies: 7 is all three.
enum : uint32_t { POLICY_OFFLINE = 1, POLICY_FAULTED = 2, POLICY_PARTIAL = 4 };

// Loads the agent at run time by its path and hands out its startup function. A failed load leaves
// the handle null, which startup() passes on as a null function for the test to assert on.
class Module {
public:
    Module()
    {
#if defined(_WIN32)
        handle_ = LoadLibraryA(YONDRA_MODULE_PATH);
#else
        // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of a call
        // in the middle of the run.
        handle_ = dlopen(YONDRA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    /* Never unloaded: a framework keeps its agents loaded to the end of the process, and
     * what the agent keeps for the process's lifetime must stay reachable for leak checks. */
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    HRXAgStartupFn startup() const
    {
        // With glibc a null handle is RTLD_DEFAULT, and dlsym would search the whole process
        // instead of failing.
        if (!handle_)
            return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<HRXAgStartupFn>(reinterpret_cast<void *>(
            GetProcAddress(static_cast<HMODULE>(handle_), "HRXAgStartup")));
#else
        return reinterpret_cast<HRXAgStartupFn>(dlsym(handle_, "HRXAgStartup"));
#endif
    }

private:
    void *handle_ = nullptr;
};

// Filled once before the threads start and only read after that, so the workers use it without a
// lock.
struct EntryPoints {
    HRXAgMonitorFn monitor;
    HRXAgOpenFn open;
    HRXAgCloseFn close;
    HRXAgOnlineFn online;
    HRXAgOfflineFn offline;
    HRXAgAttrChangedFn attr_changed;
    HRXAgCleanFn clean;
    HRXAgShutdownFn shutdown;
};

// The cast is unchecked: Fn has to be the type that belongs to slot n. An empty slot stays null
// and is caught by the assertion in the test.
template <typename Fn> Fn slot(int32_t n) { return reinterpret_cast<Fn>(HRXSiFwEntryPoint(n)); }

constexpr int kResources = 32;
// Resources 0 to 3. They get a third of the calls directly and 4/32 of the rest, 1/3 + 1/12 = 5/12
// in all, which keeps several threads on the same resource at once.
constexpr int kHot = 4;
constexpr int kWorkers = 16;
constexpr int kRemotes = 3;
constexpr int kFlakyRemote = 0; /* the remote cluster whose reachability comes and goes */
constexpr const char *kRemoteSystems[] = {"rsys1", "rsys2"};
// Passed to the agent as OfflineWaitTime, and for that reason also an answer that offline may
// give.
constexpr uint32_t kWaitTime = 30;

// PARALLEL_LOCALIZED differs from PARALLEL only in the last argument with which HRXSysName is
// stored.
enum LsgClass { FAILOVER, PARALLEL, PARALLEL_LOCALIZED };

// One resource with its local group (lsg), its remote group (rsg) and what the checks need to know
// of its configuration. Once built it is not changed, so threads share it freely.
struct Resource {
    std::string name;
    std::string lsg;
    std::string rsg;
    int remote;         /* index into the remote cluster ids */
    bool any_system;    /* HRXSysName names no system */
    std::string system; /* the named system when not any_system */
    uint32_t policy;
    bool refused; /* the agent must refuse its configuration */
    ArgList args;
    // Obtained from args only when resources_ has stopped growing, since growth moves the
    // elements.
    const char *const *list = nullptr;
};

/* Rank of a state when the agent looks at the group over all systems. */
int rank_of(uint32_t state)
{
    // Only the order of the ranks matters. State 2 shares the lowest rank with 1, while 42 ranks
    // with the stopping states and not with 10.
    switch (state) {
    case 4: return 6;
    case 36:
    case 40:
    case 42: return 5;
    case 8:
    case 10: return 4;
    case 17:
    case 24: return 3;
    case 3: return 2;
    default: return 1;
    }
}

/* The RSG state the agent is to judge: on the named system, or ranked over all of them
 * (the later of equal ranks wins). */
uint32_t judged_state(const Resource &r, const uint32_t (&states)[2])
{
    // The index follows kRemoteSystems, the order in which snapshot() fills the array.
    if (!r.any_system)
        return states[r.system == kRemoteSystems[0] ? 0 : 1];
    uint32_t best = 1;
    // Below each rank, so the first state is always taken. Of equal ranks the later system counts:
    // {36, 42} gives 42, {42, 36} gives 36.
    int best_rank = 0;
    for (uint32_t s : states)
        if (rank_of(s) >= best_rank) {
            best = s;
            best_rank = rank_of(s);
        }
    return best;
}

// Tells whether a monitor answer can be right. may_fail says that a failure was injected or the
// remote was not reachable all the time; state is meaningful only with state_known, and without it
// the answers that depend on the state are let through.
bool monitor_allowed(const Resource &r, int32_t result, bool may_fail, bool state_known,
                     uint32_t state)
{
    if (r.refused)
        return result == MON_UNKNOWN;
    switch (result) {
    case MON_UNKNOWN: return may_fail;
    // Accepted in each state, so the checks bear on the answers that claim more: online,
    // intentional offline and unknown.
    case MON_OFFLINE: return true;
    case MON_ONLINE:
        if (!state_known)
            return true;
        // With the partial policy, state 8 has to be an intentional offline; without it, online is
        // allowed.
        if (state == 8 && (r.policy & POLICY_PARTIAL))
            return false;
        return state == 17 || state == 24 || state == 4 || state == 36 || state == 40 || state == 8;
    case MON_INTENTIONAL_OFFLINE:
        // Tested before state_known because it needs no state: without a policy this answer is
        // wrong at any time.
        if (r.policy == 0)
            return false;
        if (!state_known)
            return true;
        // Each state needs its own policy bit: state 10 passes with mask 2 or 7, but is a
        // violation with mask 1.
        return (state == 1 && (r.policy & POLICY_OFFLINE)) ||
               ((state == 3 || state == 10 || state == 42) && (r.policy & POLICY_FAULTED)) ||
               (state == 8 && (r.policy & POLICY_PARTIAL));
    default: return false;
    }
}

/* clang-format off */
const char *const kFallibleOps[] = {
    nullptr,           "HRXClusterOpen",     "HRXClusterOpenLocal", "HRXClusterClose",
    "HRXGrpOnline",    "HRXGrpOffline",      "HRXResGetGrpName",    "HRXClusterGetServerName",
    "HRXObjGetState",  "HRXObjGetAttribute", "HRXObjSetAttribute",  "HRXAttrFillStr",
    "HRXAttrGetStr",   "HRXAttrGetInt"};
/* clang-format on */

const uint32_t kControllerStates[] = {1, 2, 3, 4, 8, 10, 17, 24, 36, 40, 42};

// The values index calls_ and kOpNames, so both follow this order and OP_KINDS stays last as their
// size.
enum Op {
    OP_MONITOR,
    OP_ONLINE,
    OP_OFFLINE,
    OP_CLEAN,
    OP_OPEN,
    OP_CLOSE,
    OP_ATTR_CHANGED,
    OP_KINDS
};
/* clang-format off */
const char *const kOpNames[OP_KINDS] = {"monitor", "online", "offline", "clean",
                                        "open",    "close",  "attr_changed"};
/* clang-format on */

class StressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiReset();
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        /* Nothing reads the records of 16 interleaved threads; keeping none is also what a
         * framework that drops debug messages does. */
        HRXSiFwLogSetLimit(0);
        HRXSiTraceSetLimit(0);
        home_ = std::make_unique<testkit::TempDir>();
        std::filesystem::create_directories(home_->path() / "bin" / "Yondra");
        // Set before the test body loads the module, so the agent finds the temporary directory
        // from its first call.
        testkit::set_env("HRX_HOME", home_->path().string().c_str());
        build_clusters();
    }
    void TearDown() override
    {
        // Undoes the zero limits of SetUp, so later tests in the same process have records to look
        // at.
        HRXSiFwLogSetLimit(100000);
        HRXSiTraceSetLimit(100000);
        testkit::set_env("HRX_HOME", nullptr);
        home_.reset();
    }

    void build_clusters();
    void worker(int index, uint64_t seed, std::chrono::steady_clock::time_point end);
    void controller(uint64_t seed, std::chrono::steady_clock::time_point end);
    void call(std::mt19937_64 &rng, Resource &r);
    void violation(const std::string &what);

    /* Consistent snapshot of an RSG: its states on both systems and the epoch they belong to. */
    uint64_t snapshot(const Resource &r, uint32_t (&states)[2]) const
    {
        // States read one by one could come from different moments. If the epoch moves from 7 to 8
        // during the reads, they are thrown away and read again; the controller's pauses between
        // changes let the loop end.
        for (;;) {
            uint64_t e = HRXSiGroupEpoch(remotes_[r.remote], r.rsg.c_str());
            for (int s = 0; s < 2; ++s)
                states[s] = HRXSiGetState(remotes_[r.remote], r.rsg.c_str(), kRemoteSystems[s]);
            if (HRXSiGroupEpoch(remotes_[r.remote], r.rsg.c_str()) == e)
                return e;
        }
    }

    std::unique_ptr<testkit::TempDir> home_;
    int32_t remotes_[kRemotes] = {};
    std::vector<Resource> resources_;
    // Runs parallel to resources_: the epoch of a refused resource's remote group after set-up,
    // and an unused 0 for the others.
    std::vector<uint64_t> refused_epochs_;
    EntryPoints ep_{};

    /* Reachability of the flaky remote as a sequence lock: odd while it changes. */
    std::atomic<uint64_t> reach_seq_{0};
    // Written by the controller alone, always between two steps of reach_seq_.
    std::atomic<bool> flaky_reachable_{true};

    // Guards violations_ and violation_count_ while workers run; after the joins the test reads
    // both without it.
    std::mutex mu_;
    std::vector<std::string> violations_;
    int violation_count_ = 0;
    std::atomic<long> calls_[OP_KINDS] = {};
    std::atomic<long> monitor_results_[6] = {};
    // How many online and intentional offline answers had a steady state to be checked against;
    // state_skipped_ counts the rest.
    std::atomic<long> state_checked_{0};
    std::atomic<long> state_skipped_{0};
    std::atomic<long> fired_calls_{0};
    std::atomic<long> reach_changes_{0};
};

// Creates a local cluster and three remote ones, then 32 resources whose variants cycle at
// different steps of i, so that they mix. Resource 7 gets remote 1, the system name " any\t", mode
// "onoff", the RemoteOffline policy and class PARALLEL_LOCALIZED.
void StressTest::build_clusters()
{
    HRXSiAddSystem(HRXSI_LOCAL, "sysA");
    HRXSiAddSystem(HRXSI_LOCAL, "sysB");
    HRXSiSetThisSystem(HRXSI_LOCAL, "sysA");
    for (int c = 0; c < kRemotes; ++c) {
        // Has to equal the IpAddress argument built from r.remote further down, or the agent would
        // look for a cluster that does not exist. The block is reserved for documentation.
        const std::string address = "192.0.2." + std::to_string(11 + c);
        remotes_[c] = HRXSiAddRemoteCluster(address.c_str(), 14141, "admin", "s3cret!");
        for (const char *s : kRemoteSystems)
            HRXSiAddSystem(remotes_[c], s);
        HRXSiSetTransitionDelay(remotes_[c], 0);
    }

    // Entries 2 and 3 name no system, in different case and spacing; any_system relies on that
    // order through i % 4 >= 2.
    const char *const kSysNames[] = {"rsys1", "rsys2", "ANY", " any\t"};
    /* clang-format off */
    const char *const kModes[] = {"OnOff", "OnlineOnly", "MonitorOnly", "onoff",
                                  " Online Only\t", "\tmonitorONLY "};
    /* clang-format on */
    /* clang-format off */
    const std::vector<std::string> kPolicies[] = {
        {}, {"RemoteOffline"}, {"RemoteFaulted"}, {"RemotePartial"},
        {"RemoteOffline", "RemoteFaulted", "RemotePartial"}, {""}};
    /* clang-format on */
    const uint32_t kPolicyMasks[] = {0, POLICY_OFFLINE, POLICY_FAULTED, POLICY_PARTIAL, 7, 0};
    const uint32_t kLsgStates[][2] = {{4, 1}, {1, 1}, {1, 4}, {8, 1}};
    const std::string password = testkit::encode_password("s3cret!");

    for (int i = 0; i < kResources; ++i) {
        Resource r;
        r.name = "yres" + std::to_string(i);
        r.lsg = "lsg" + std::to_string(i);
        r.rsg = "rsg" + std::to_string(i);
        r.remote = i % kRemotes;
        const std::string sys_name = kSysNames[i % 4];
        r.any_system = i % 4 >= 2;
        r.system = r.any_system ? "" : sys_name;
        std::string mode = kModes[(i / 2) % 6];
        std::string encoded = password;
        r.refused = false;
        // The last two resources carry a configuration the agent has to refuse, here by a control
        // mode that is none of kModes.
        if (i == kResources - 2) {
            mode = "OnAndOff";
            r.refused = true;
        }
        if (i == kResources - 1) {
            encoded = "ab"; /* too short to be an encoded password */
            r.refused = true;
        }
        // kPolicyMasks and kPolicies are read with the same index. Entry 5, a list holding one
        // empty string, counts as no policy, just as the empty list does.
        r.policy = kPolicyMasks[i % 6];
        const LsgClass cls = static_cast<LsgClass>((i / 3) % 3);

        HRXSiAddGroup(HRXSI_LOCAL, r.lsg.c_str());
        HRXSiListingAddEntry(HRXSI_LOCAL, r.lsg.c_str());
        HRXSiListingAddItem(HRXSI_LOCAL, r.lsg.c_str(), "sysA", kLsgStates[i % 4][0]);
        HRXSiListingAddItem(HRXSI_LOCAL, r.lsg.c_str(), "sysB", kLsgStates[i % 4][1]);
        HRXSiSetGroupAttrInt(HRXSI_LOCAL, r.lsg.c_str(), "Parallel", cls == FAILOVER ? 0 : 1);
        HRXSiAddResource(HRXSI_LOCAL, r.name.c_str(), r.lsg.c_str());
        // The same name goes into the argument list below; the two have to agree for the expected
        // system to be the one judged.
        HRXSiSetResourceAttr(HRXSI_LOCAL, r.name.c_str(), "HRXSysName", sys_name.c_str(),
                             cls == PARALLEL_LOCALIZED ? 1 : 0);
        HRXSiSetResourceAttr(HRXSI_LOCAL, r.name.c_str(), "GroupName", r.rsg.c_str(), 0);

        HRXSiAddGroup(remotes_[r.remote], r.rsg.c_str());
        HRXSiListingAddEntry(remotes_[r.remote], r.rsg.c_str());
        for (const char *s : kRemoteSystems)
            HRXSiListingAddItem(remotes_[r.remote], r.rsg.c_str(), s, 1);

        r.args.add("IpAddress", {"192.0.2." + std::to_string(11 + r.remote)})
            .add("Port", {"14141"})
            .add("Username", {"admin"})
            .add("Password", {encoded})
            .add("GroupName", {r.rsg})
            .add("HRXSysName", {sys_name})
            .add("ControlMode", {mode})
            .add("OfflineWaitTime", {std::to_string(kWaitTime)})
            .add("DomainType", {""})
            .add("BrokerIp", {""})
            .add("ReturnIntOffline", kPolicies[i % 6]);
        resources_.push_back(std::move(r));
    }
    /* The argument lists stay unchanged from here on, so their pointers can be shared. */
    for (Resource &r : resources_)
        r.list = r.args.list();
    // Taken after all set-up. The controller leaves these groups alone, so a later change of epoch
    // can only come from the agent.
    for (const Resource &r : resources_)
        refused_epochs_.push_back(r.refused ? HRXSiGroupEpoch(remotes_[r.remote], r.rsg.c_str())
                                            : 0);
}

void StressTest::violation(const std::string &what)
{
    std::lock_guard<std::mutex> lock(mu_);
    ++violation_count_;
    // One broken rule can repeat on thousands of calls, so the texts stop at 25 while the count
    // goes on.
    if (violations_.size() < 25)
        violations_.push_back(what);
}

// Makes one random call and judges it by what held around it: reachability, remote states and the
// failure count are read before the call and compared after it. Only what stayed the same
// throughout is used against the agent.
void StressTest::call(std::mt19937_64 &rng, Resource &r)
{
    const int pick = static_cast<int>(rng() % 100);
    // Out of 100 calls, on average 50 are monitor, 10 online, 10 offline, 8 clean, 7 open, 7 close
    // and 8 attr_changed.
    const Op op = pick < 50   ? OP_MONITOR
                  : pick < 60 ? OP_ONLINE
                  : pick < 70 ? OP_OFFLINE
                  : pick < 78 ? OP_CLEAN
                  : pick < 85 ? OP_OPEN
                  : pick < 92 ? OP_CLOSE
                              : OP_ATTR_CHANGED;
    ++calls_[op];

    if (rng() % 100 < 15) {
        const char *fail_op = kFallibleOps[rng() % (sizeof kFallibleOps / sizeof kFallibleOps[0])];
        HRXSiInjectFailureThread(fail_op, static_cast<int32_t>(1 + rng() % 3), 1,
                                 static_cast<int32_t>(rng() % 2));
    }

    const bool flaky = r.remote == kFlakyRemote;
    // Read before the flag. If the controller steps in between the two loads, the number differs
    // at the end and the call does not count as reachable throughout.
    const uint64_t seq_before = reach_seq_.load();
    const bool reachable_before = !flaky || flaky_reachable_.load();
    uint32_t before[2];
    const uint64_t epoch_before = snapshot(r, before);
    const int32_t fired_before = HRXSiInjectedCount();

    // Stays for the operations that return nothing; those are judged only by the misuse and leak
    // checks at the end of the test.
    int64_t result = -1;
    switch (op) {
    case OP_MONITOR: result = ep_.monitor(r.name.c_str(), r.list, nullptr); break;
    case OP_ONLINE: result = ep_.online(r.name.c_str(), r.list); break;
    case OP_OFFLINE: result = ep_.offline(r.name.c_str(), r.list); break;
    case OP_CLEAN: result = ep_.clean(r.name.c_str(), 0, r.list); break;
    case OP_OPEN: ep_.open(r.name.c_str(), r.list); break;
    case OP_CLOSE: ep_.close(r.name.c_str(), r.list); break;
    case OP_ATTR_CHANGED: ep_.attr_changed(r.name.c_str(), r.name.c_str(), nullptr, nullptr); break;
    default: break;
    }

    // An armed failure need not fire, since the operation may never reach the chosen function.
    // Only one that fired excuses an unknown answer.
    const bool fired = HRXSiInjectedCount() != fired_before;
    // A failure that did not fire would otherwise hit a later call of this thread, which had not
    // asked for it.
    HRXSiClearThreadFailures();
    // Example: 4 before and 4 after with the flag true means reachable all the time; 5 before
    // means that a change was under way.
    const bool reachable_throughout =
        !flaky || (reachable_before && reach_seq_.load() == seq_before && seq_before % 2 == 0);
    const uint64_t epoch_after = HRXSiGroupEpoch(remotes_[r.remote], r.rsg.c_str());
    // An unchanged epoch means that the states in before held for the whole call, so the agent can
    // have seen no others.
    const bool state_known = epoch_after == epoch_before;
    const uint32_t state = judged_state(r, before);
    if (fired)
        ++fired_calls_;

    bool ok = true;
    switch (op) {
    case OP_MONITOR:
        // Protects the array from an unexpected number, which monitor_allowed then turns down.
        if (result >= 0 && result < 6)
            ++monitor_results_[result];
        ok = monitor_allowed(r, static_cast<int32_t>(result), fired || !reachable_throughout,
                             state_known, state);
        if (result == MON_ONLINE || result == MON_INTENTIONAL_OFFLINE)
            ++(state_known ? state_checked_ : state_skipped_);
        break;
    // An accepted configuration has to give 0 even when a failure was injected or the remote was
    // away; offline and clean below have a second answer they may give.
    case OP_ONLINE: ok = result == (r.refused ? 1 : 0); break;
    case OP_OFFLINE: ok = r.refused ? result == 1 : (result == 0 || result == kWaitTime); break;
    case OP_CLEAN: ok = r.refused ? result == 1 : (result == 0 || result == 1); break;
    default: break;
    }
    if (!ok)
        violation(std::string(kOpNames[op]) + " " + r.name + " -> " + std::to_string(result) +
                  " (RSG state " + (state_known ? std::to_string(state) : "changing") +
                  ", policy " + std::to_string(r.policy) + (r.refused ? ", refused" : "") +
                  (fired ? ", failure injected" : "") +
                  (reachable_throughout ? "" : ", remote unreachable at times") + ")");
}

void StressTest::worker(int index, uint64_t seed, std::chrono::steady_clock::time_point end)
{
    // Gives each thread its own sequence: with seed 5, threads 0 and 1 start from 5000015 and
    // 5000016. The same seed repeats the choices of each thread, but not how the threads
    // interleave.
    std::mt19937_64 rng(seed * 1000003u + static_cast<uint64_t>(index));
    while (std::chrono::steady_clock::now() < end) {
        /* A third of the calls go to the hot resources, so that threads share them. */
        const int i =
            rng() % 3 == 0 ? static_cast<int>(rng() % kHot) : static_cast<int>(rng() % kResources);
        call(rng, resources_[static_cast<size_t>(i)]);
    }
}

// Changes remote group states at random and, in one round of eight, cuts or restores the flaky
// remote. It is the only writer of reach_seq_.
void StressTest::controller(uint64_t seed, std::chrono::steady_clock::time_point end)
{
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ull);
    while (std::chrono::steady_clock::now() < end) {
        if (rng() % 8 == 0) {
            const bool reachable = !flaky_reachable_.load();
            // Goes odd before the change and even again after it, so a call that sees the same
            // even number at both ends cannot have overlapped the change.
            ++reach_seq_;
            HRXSiSetReachable(remotes_[kFlakyRemote], reachable ? 1 : 0);
            flaky_reachable_.store(reachable);
            ++reach_seq_;
            ++reach_changes_;
        }
        const Resource &r = resources_[rng() % kResources];
        // Refused resources are passed over, or their epochs would move without the agent having
        // done anything.
        if (!r.refused)
            HRXSiSetState(remotes_[r.remote], r.rsg.c_str(), kRemoteSystems[rng() % 2],
                          kControllerStates[rng() % (sizeof kControllerStates / sizeof(uint32_t))]);
        // Leaves calls a span of 1 to 3 ms with steady states; without it few answers could be
        // checked against a known state.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 3));
    }
    // Leaves the remote reachable for the closing checks. Workers may still be inside their last
    // call, so this change too is marked in the sequence.
    ++reach_seq_;
    HRXSiSetReachable(remotes_[kFlakyRemote], 1);
    flaky_reachable_.store(true);
    ++reach_seq_;
}

/* The first misuse lines: one race repeats itself thousands of times. */
std::string first_misuse()
{
    std::string out;
    const int32_t n = HRXSiMisuseCount();
    for (int32_t i = 0; i < n && i < 20; ++i)
        out += std::string("  ") + HRXSiMisuseLine(i) + "\n";
    // With 25 lines, 20 are shown and the last line says 5 more.
    if (n > 20)
        out += "  ... " + std::to_string(n - 20) + " more\n";
    return out;
}

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    // atoi reads text that is no number as 0; for the seconds this means that the threads make no
    // calls.
    return v && *v ? std::atoi(v) : fallback;
}

// Starts the agent, lets the workers and the controller run to a common end, joins them all and
// only then checks answers, misuse and what is still held. The checks need the quiet: a call in
// progress may rightly hold more than its cached connection.
TEST_F(StressTest, ConcurrentCallsAnswerWithinTheRulesAndLeaveNothingBehind)
{
    Module module;
    HRXAgStartupFn startup = module.startup();
    ASSERT_NE(startup, nullptr) << "cannot load " << YONDRA_MODULE_PATH;
    ASSERT_EQ(startup(), 0);
    // Filled by position, so the order has to be that of the EntryPoints fields.
    ep_ = EntryPoints{
        slot<HRXAgMonitorFn>(HRXAG_SLOT_MONITOR), slot<HRXAgOpenFn>(HRXAG_SLOT_OPEN),
        slot<HRXAgCloseFn>(HRXAG_SLOT_CLOSE),     slot<HRXAgOnlineFn>(HRXAG_SLOT_ONLINE),
        slot<HRXAgOfflineFn>(HRXAG_SLOT_OFFLINE), slot<HRXAgAttrChangedFn>(HRXAG_SLOT_ATTR_CHANGED),
        slot<HRXAgCleanFn>(HRXAG_SLOT_CLEAN),     slot<HRXAgShutdownFn>(HRXAG_SLOT_SHUTDOWN)};
    ASSERT_TRUE(ep_.monitor && ep_.open && ep_.close && ep_.online && ep_.offline &&
                ep_.attr_changed && ep_.clean && ep_.shutdown);

    const int seconds = env_int("YONDRA_STRESS_SECONDS", YONDRA_STRESS_DEFAULT_SECONDS);
    // The mask keeps a random seed within a non-negative int, so the printed number can be set in
    // YONDRA_STRESS_SEED and is read back unchanged.
    const uint64_t seed = static_cast<uint64_t>(
        env_int("YONDRA_STRESS_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    std::printf("stress: %d s, %d threads, %d resources, seed %llu\n", seconds, kWorkers,
                kResources, static_cast<unsigned long long>(seed));
    // Gets the seed out before the threads start, so that it is known even if the run crashes.
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t)
        threads.emplace_back([this, t, seed, end] { worker(t, seed, end); });
    std::thread control([this, seed, end] { controller(seed, end); });
    for (std::thread &t : threads)
        t.join();
    control.join();

    long total = 0;
    for (const auto &n : calls_)
        total += n.load();
    std::printf("stress: %ld calls (", total);
    for (int op = 0; op < OP_KINDS; ++op)
        std::printf("%s%s %ld", op ? ", " : "", kOpNames[op], calls_[op].load());
    std::printf("); monitor: offline %ld, online %ld, unknown %ld, intentional offline %ld; "
                "online/intentional answers checked against a steady state %ld, skipped %ld; "
                "%ld calls with a failure injected; %ld reachability changes\n",
                monitor_results_[MON_OFFLINE].load(), monitor_results_[MON_ONLINE].load(),
                monitor_results_[MON_UNKNOWN].load(),
                monitor_results_[MON_INTENTIONAL_OFFLINE].load(), state_checked_.load(),
                state_skipped_.load(), fired_calls_.load(), reach_changes_.load());

    // The text is built only when the expectation fails.
    EXPECT_EQ(violation_count_, 0) << [this] {
        std::string out = "answers outside the rules, the first of them:\n";
        for (const std::string &v : violations_)
            out += "  " + v + "\n";
        return out;
    }();
    EXPECT_EQ(HRXSiMisuseCount(), 0) << "the agent misused the API:\n" << first_misuse();
    for (size_t i = 0; i < resources_.size(); ++i) {
        if (resources_[i].refused) {
            EXPECT_EQ(HRXSiGroupEpoch(remotes_[resources_[i].remote], resources_[i].rsg.c_str()),
                      refused_epochs_[i])
                << resources_[i].name << ": a refused configuration reached its remote group";
        }
    }

    /* Between calls the only thing the agent may hold is one cached connection per cookie. */
    int cached = 0;
    // A cookie of 0 means that the resource has no cached connection.
    for (const Resource &r : resources_)
        cached += HRXAgGetCookie(r.name.c_str()) != 0 ? 1 : 0;
    // Checked for equality: more connections than cookies is a leak, fewer means that a cookie
    // refers to one already closed.
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), cached) << "connections beyond the cached ones";
    /* clang-format off */
    const char *const kKinds[] = {"connections", "texts", "state listings", "attribute handles",
                                  "control lists", "error records"};
    /* clang-format on */
    for (int kind = HRXSI_STRINGS; kind < HRXSI_KINDS; ++kind)
        EXPECT_EQ(HRXSiOutstanding(kind), 0) << "outstanding " << kKinds[kind];

    /* Closing every resource gives the cached connections back. */
    for (const Resource &r : resources_)
        ep_.close(r.name.c_str(), r.list);
    // No connection may be left either, now that each resource has been closed.
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    for (const Resource &r : resources_)
        EXPECT_EQ(HRXAgGetCookie(r.name.c_str()), 0u) << r.name;
    EXPECT_EQ(HRXSiMisuseCount(), 0) << first_misuse();
    // Comes after the checks, so that nothing it releases can hide what close left behind.
    ep_.shutdown();
}

} /* namespace */
