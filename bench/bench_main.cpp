/* Benchmarks of the agent module loaded on the stand-ins, each entry-point case beside its
 * floors (the same call's file-system calls alone, its cluster API calls alone), the
 * argument-list lookups and the password decoder; then the ratios and the call counts. */
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "args/args.h"
#include "cases.h"
#include "cluster/cluster.h"
#include "hrx_standin.h"
#include "recorder.h"

namespace {

// One case with the calls recorded from it, which the two floors replay. repeat_needs_prepare is
// set when the recorded call changed the snapshot, because a second call would then start from
// another state.
struct CaseRun {
    cases::Case c;
    recorder::Sequence seq;
    bool repeat_needs_prepare = false;
};

std::string g_marker_dir;
cases::EntryPoints g_ep{};
// Registered benchmarks keep raw pointers to these objects; separate allocation keeps their
// addresses fixed while the vector grows.
std::vector<std::unique_ptr<CaseRun>> g_runs;

// Exit code 2 stands for a setup that did not work, apart from the 3 that main returns for a
// missed check.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "yondra-bench: %s\n", what.c_str());
    exit(2);
}

/* A fresh HRX_HOME with its marker directory. */
std::string make_home()
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/yondra-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        die("cannot make a temporary directory");
    std::string home = tmpl;
    std::filesystem::create_directories(home + "/bin/Yondra");
    setenv("HRX_HOME", home.c_str(), 1);
    g_marker_dir = home + "/bin/Yondra";
    return home;
}

void load_module()
{
    // RTLD_NOW makes an unresolved symbol fail here rather than inside a timed call. The handle is
    // not closed, as the entry points must stay callable until the last benchmark.
    void *m = dlopen(YONDRA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr)
        die(std::string("cannot load the module: ") + dlerror());
    auto startup = reinterpret_cast<int32_t (*)(void)>(dlsym(m, "HRXAgStartup"));
    if (startup == nullptr || startup() != 0)
        die("HRXAgStartup failed");
    // Comes after startup, which is what fills the entry-point table.
    if (!cases::entry_points(&g_ep))
        die("the module left an entry-point slot empty");
}

/* Warm-up, then one recorded call; a call that leaves another state than it started from
 * is prepared again before every repetition, and so are its floors. */
void record_case(CaseRun &run)
{
    const cases::Case &c = run.c;
    cases::prepare(c, g_marker_dir);
    int32_t r = cases::invoke(g_ep, c);
    if (r != c.expect)
        die(std::string(c.name) + ": answered " + std::to_string(r) + ", expected " +
            std::to_string(c.expect));
    cases::prepare(c, g_marker_dir);
    std::string before = cases::snapshot(g_marker_dir);
    // Starts after the second prepare and the snapshot, so the sequence holds the call's own work
    // and the floors are not inflated by setup.
    recorder::start(&run.seq, HRXAgGetCookie(cases::kResource));
    r = cases::invoke(g_ep, c);
    recorder::stop();
    if (r != c.expect)
        die(std::string(c.name) + ": recorded call answered " + std::to_string(r));
    // Taken after recorder::stop, to keep the snapshot's own work out of the sequence.
    run.repeat_needs_prepare = cases::snapshot(g_marker_dir) != before;
}

void prepare_paused(benchmark::State &state, const cases::Case &c)
{
    state.PauseTiming();
    cases::prepare(c, g_marker_dir);
    state.ResumeTiming();
}

void bm_entry(benchmark::State &state, const CaseRun *run)
{
    // A steady case is prepared just this once; its repetitions all start from the state the
    // previous one left.
    cases::prepare(run->c, g_marker_dir);
    for (auto _ : state) {
        if (run->repeat_needs_prepare)
            prepare_paused(state, run->c);
        benchmark::DoNotOptimize(cases::invoke(g_ep, run->c));
    }
}

// Has the same loop as bm_entry, pause included, so that main can take the same pause cost off
// both figures.
void bm_fs_floor(benchmark::State &state, const CaseRun *run)
{
    cases::prepare(run->c, g_marker_dir);
    for (auto _ : state) {
        if (run->repeat_needs_prepare)
            prepare_paused(state, run->c);
        recorder::replay_fs(run->seq);
    }
}

void bm_api_floor(benchmark::State &state, const CaseRun *run)
{
    cases::prepare(run->c, g_marker_dir);
    uint64_t cookie = HRXAgGetCookie(cases::kResource);
    for (auto _ : state) {
        if (run->repeat_needs_prepare) {
            state.PauseTiming();
            /* A replayed close ended the cached connection but left its cookie. */
            if (run->c.cached)
                HRXAgSetCookie(cases::kResource, 0);
            cases::prepare(run->c, g_marker_dir);
            // Read again after each prepare: the connection behind the previous cookie may be
            // gone, and the replay needs the current one.
            cookie = HRXAgGetCookie(cases::kResource);
            state.ResumeTiming();
        }
        recorder::replay_api(run->seq, cookie);
    }
    // The last replay may also have ended the connection, and the next benchmark's prepare must
    // not find its cookie.
    if (run->c.cached && run->repeat_needs_prepare)
        HRXAgSetCookie(cases::kResource, 0);
}

/* What a prepare between repetitions costs the timed loop though timing is paused: the
 * pause itself. Subtracted from every prepared case's figures. */
void bm_pause(benchmark::State &state, const CaseRun *run)
{
    for (auto _ : state)
        prepare_paused(state, run->c);
}

/* ---- argument lists ---- */

struct List {
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
};

/* n attributes, the wanted one last. */
const List &list_of(int n)
{
    // Each size is built once, an empty ptrs marking one not built yet. A std::map does not move
    // its elements, so returned references stay valid when further sizes are added.
    static std::map<int, List> lists;
    List &l = lists[n];
    if (l.ptrs.empty()) {
        // For n = 10 the nine fillers take positions 0 to 26, which puts "Wanted" at 27, its value
        // at 29 and the terminator at 30.
        for (int i = 0; i < n - 1; ++i) {
            l.texts.push_back("Filler" + std::to_string(i));
            l.texts.push_back("1");
            l.texts.push_back("value" + std::to_string(i));
        }
        l.texts.push_back("Wanted");
        l.texts.push_back("1");
        l.texts.push_back("here");
        // Pointers are taken only once texts is complete: a later push_back could move the
        // strings, and short ones carry their characters inside the object.
        for (const std::string &t : l.texts)
            l.ptrs.push_back(t.c_str());
        l.ptrs.push_back(nullptr);
    }
    return l;
}

void bm_lookup(benchmark::State &state, bool hinted)
{
    const List &l = list_of(static_cast<int>(state.range(0)));
    int32_t hint = -1;
    const char *value = nullptr;
    // Leaves the hint on the wanted name, which is where the hinted loop starts.
    if (get_attribute_value(l.ptrs.data(), "Wanted", &value, &hint, 1) != 0)
        die("lookup setup failed");
    for (auto _ : state) {
        if (!hinted)
            hint = -1;
        // Even with a hint, each call builds a new cursor and tests every position up to it, so
        // this figure still grows with the list; bm_cursor measures the lookup without that.
        benchmark::DoNotOptimize(get_attribute_value(l.ptrs.data(), "Wanted", &value, &hint, 1));
        benchmark::DoNotOptimize(value);
    }
}

/* The per-call cursor the entry points read with: its hint set by a first lookup. */
void bm_cursor(benchmark::State &state, bool hinted)
{
    const List &l = list_of(static_cast<int>(state.range(0)));
    yna_arg_cursor cursor;
    const char *value = nullptr;
    yna_cursor_init(&cursor, l.ptrs.data());
    if (yna_cursor_value(&cursor, "Wanted", &value, 1) != 0)
        die("cursor setup failed");
    // A new cursor forgets the checked range and the remembered records as well as the hint, so
    // the unhinted loop walks the whole list each round. The kept cursor needs one name comparison
    // at any size.
    for (auto _ : state) {
        if (!hinted)
            yna_cursor_init(&cursor, l.ptrs.data());
        benchmark::DoNotOptimize(yna_cursor_value(&cursor, "Wanted", &value, 1));
        benchmark::DoNotOptimize(value);
    }
}

void bm_password(benchmark::State &state)
{
    const char *encoded = cases::standard_args()[11];
    char work[64];
    char clear[64];
    const size_t len = strlen(encoded) + 1;
    for (auto _ : state) {
        memcpy(work, encoded, len); /* the decoder changes its input */
        benchmark::DoNotOptimize(decode_password(work, clear, sizeof clear));
        benchmark::ClobberMemory();
    }
}

/* Keeps each benchmark's CPU time per iteration in ns (the median when repeated): on a shared
 * machine the time others take from this process is not the agent's. */
class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed by the benchmark's name without an aggregate suffix. When runs are repeated, the
    // median is reported after the single runs and replaces their figure under the same key.
    std::map<std::string, double> ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            bool plain = r.run_type == Run::RT_Iteration;
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (plain || median)
                ns[r.run_name.str()] = r.GetAdjustedCPUTime();
        }
        // The base class still prints the usual table; this class only listens in.
        ConsoleReporter::ReportRuns(runs);
    }
};

} /* namespace */

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string home = make_home();

    /* Nothing recorded or written, and so nothing formatted: memory stays flat, and the
     * floors run with the same settings as the calls they stand beside. */
    cases::build_model();
    HRXSiFwLogSetLimit(0);
    HRXSiTraceSetLimit(0);
    load_module();
    recorder::init();

    for (const cases::Case &c : cases::all()) {
        auto run = std::make_unique<CaseRun>();
        run->c = c;
        record_case(*run);
        g_runs.push_back(std::move(run));
    }
    for (const auto &run : g_runs) {
        const CaseRun *r = run.get();
        std::string n = r->c.name;
        benchmark::RegisterBenchmark(("entry/" + n).c_str(), bm_entry, r);
        benchmark::RegisterBenchmark(("fs_floor/" + n).c_str(), bm_fs_floor, r);
        benchmark::RegisterBenchmark(("api_floor/" + n).c_str(), bm_api_floor, r);
    }
    benchmark::RegisterBenchmark("pause/prepare", bm_pause, g_runs.back().get());
    for (bool hinted : {true, false}) {
        benchmark::RegisterBenchmark(hinted ? "cursor/hinted" : "cursor/unhinted", bm_cursor,
                                     hinted)
            ->Arg(10)
            ->Arg(100)
            ->Arg(1000);
        benchmark::RegisterBenchmark(hinted ? "lookup/hinted" : "lookup/unhinted", bm_lookup,
                                     hinted)
            ->Arg(10)
            ->Arg(100)
            ->Arg(1000);
    }
    benchmark::RegisterBenchmark("password/decode", bm_password);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto get = [&](const std::string &name) {
        auto it = collector.ns.find(name);
        return it == collector.ns.end() ? -1.0 : it->second;
    };

    printf("\n%-32s %12s %12s %12s %7s  %s\n", "case", "call ns", "fs floor", "api floor", "ratio",
           "repeat");
    double steady_ratio = -1;
    const double pause = get("pause/prepare") > 0 ? get("pause/prepare") : 0;
    for (const auto &run : g_runs) {
        std::string n = run->c.name;
        double total = get("entry/" + n), fs = get("fs_floor/" + n), api = get("api_floor/" + n);
        if (total < 0 || fs < 0 || api < 0)
            continue;
        if (run->repeat_needs_prepare) {
            total -= pause;
            fs -= pause;
            api -= pause;
        }
        double ratio = total / (fs + api);
        if (n == "monitor/online-steady")
            steady_ratio = ratio;
        printf("%-32s %12.0f %12.0f %12.0f %7.2f  %s\n", n.c_str(), total, fs, api, ratio,
               run->repeat_needs_prepare ? "prepared each time" : "steady");
    }
    printf("(prepared cases: the paused prepare's own cost, %.0f ns, is taken off each figure)\n",
           pause);

    printf("\n%-32s %s\n", "case", "file-system calls | cluster API calls");
    for (const auto &run : g_runs)
        printf("%-32s %zu (%s) | %zu (%s)\n", run->c.name, run->seq.fs.size(),
               run->seq.fs_summary().c_str(), run->seq.api.size(), run->seq.api_summary().c_str());

    int failed = 0;
    if (steady_ratio >= 0) {
        bool ok = steady_ratio <= 1.25;
        printf("\ncheck: steady-state monitor of an online resource %.2f x its floor (at most "
               "1.25): %s\n",
               steady_ratio, ok ? "met" : "NOT met");
        failed += ok ? 0 : 1;
    }
    double h10 = get("cursor/hinted/10"), h1000 = get("cursor/hinted/1000");
    if (h10 > 0 && h1000 > 0) {
        bool ok = h1000 / h10 <= 1.5;
        printf(
            "check: hinted cursor lookup, 1000 attributes %.2f x 10 attributes (at most 1.5): %s\n",
            h1000 / h10, ok ? "met" : "NOT met");
        failed += ok ? 0 : 1;
    }

    std::filesystem::remove_all(home);
    return failed == 0 ? 0 : 3;
}
