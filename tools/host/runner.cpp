#include "tools/host/runner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hrx_standin.h"
#include "tools/common/log_view.h"
#include "tools/common/module.h"
#include "tools/common/names.h"
#include "tools/common/platform_io.h"
#include "tools/common/scratch_home.h"

namespace tools::host {

// Unbuffered lines are flushed one by one, so what was written before a crash inside the module is
// still seen. In the buffer the last line ends with a newline too, as it does on stdout.
void Output::line(const std::string &text)
{
    if (buffered_) {
        text_ += text;
        text_ += '\n';
    } else {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

namespace {

using tools::monitor_result_text;
using tools::state_text;

/* The module's name without its folder and the platform's prefix and suffix, so that one
 * transcript serves both platforms. */
std::string module_label(const std::string &path)
{
    // Both separators are accepted on both platforms. For example "/opt/x/libyondra.so" and
    // "C:\x\yondra.dll" both become "yondra".
    size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    auto ends_with = [&](const char *suffix) {
        size_t n = std::strlen(suffix);
        // The strict comparison leaves a name that is nothing but the suffix as it is, so the
        // label cannot become empty here.
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends_with(".so"))
        name.resize(name.size() - 3);
    else if (ends_with(".dll") || ends_with(".DLL"))
        name.resize(name.size() - 4);
    // Runs after the suffix is gone, and again needs something to remain: "lib.so" is first cut to
    // "lib" and then stays "lib".
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0)
        name = name.substr(3);
    return name;
}

// Writes milliseconds as seconds with at least one decimal and no needless zeros: 2000 gives
// "2.0s", 1500 gives "1.5s", 50 gives "0.05s" and -250 gives "-0.25s". The sign is kept apart
// because -250 / 1000 is 0 and would lose it.
std::string clock_text(int64_t ms)
{
    std::string sign = ms < 0 ? "-" : "";
    int64_t v = ms < 0 ? -ms : ms;
    std::string text = sign + std::to_string(v / 1000) + ".";
    int64_t frac = v % 1000;
    if (frac == 0)
        return text + "0s";
    char digits[4];
    // Padding to three digits keeps the place value: 50 becomes "050", then "05" once the zero at
    // the end is dropped. The value lies between 1 and 999 here, so three digits and the
    // terminator fit.
    std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(frac));
    std::string f = digits;
    while (f.size() > 1 && f.back() == '0')
        f.pop_back();
    return text + f + "s";
}

// A single value is shown bare in quotes, other counts as a list: {"a"} gives "a" in quotes, {"a",
// "b"} gives ["a", "b"] and no values give []. Quotes inside a value are not escaped.
std::string values_text(const std::vector<std::string> &values)
{
    if (values.size() == 1)
        return "\"" + values.front() + "\"";
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", \"" : "\"") + values[i] + "\"";
    return out + "]";
}

// Holds the state of one run. opt_ and out_ are references, so the caller's objects must outlive
// the Runner, while the scenario is its own copy because set_attribute steps change the resources
// in it.
class Runner {
public:
    Runner(const RunOptions &opt, Scenario sc, Output &out)
        : opt_(opt), sc_(std::move(sc)), out_(out)
    {
    }

    int run()
    {
        HRXSiReset();
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        // The order matters from here on: the environment variable and the clusters are in place
        // before the module is loaded, so its startup already finds them. A failure in make_home
        // or start_module returns at once, without steps or a shutdown call.
        if (!make_home())
            return 1;
        build_model();
        if (!start_module())
            return 1;
        if (!sc_.description.empty())
            out_.line("scenario: " + sc_.description);

        // The first failed step ends the loop unless keep_going is set. Either way control goes on
        // to the shutdown below.
        for (const Step &step : sc_.steps) {
            if (!run_step(step) && !opt_.keep_going)
                break;
        }

        // Shutdown is called after a failed step as well, so that the module gets the chance to
        // release what it holds before the count. A module without a shutdown entry makes the run
        // fail.
        if (tools::call_shutdown()) {
            out_.line(time_prefix() + "shutdown");
            show_log("hrxapi_exit");
            show_trace();
        } else {
            out_.line(time_prefix() + "shutdown: slot 10 is not set");
            failed_ = true;
        }
        // Counted after shutdown, so objects released there no longer show. The line is
        // information for the transcript and does not change the returned status.
        show_outstanding();
        return failed_ ? 1 : 0;
    }

private:
    const RunOptions &opt_;
    Scenario sc_;
    Output &out_;
    // Declared before module_, and members are destroyed in reverse order, so the scratch home
    // outlives the module object.
    tools::ScratchHome home_;
    tools::Module module_;
    tools::LogView log_;
    std::map<std::string, int32_t> cluster_ids_;
    // Index of the first trace line that show_trace has not yet passed.
    int32_t trace_seen_ = 0;
    // Once set it stays set, so with keep_going a run that recovers after a failed step still
    // returns 1.
    bool failed_ = false;

    int32_t cluster_id(const std::string &name) const { return cluster_ids_.at(name); }

    // Clears first, so that the set_listing step replaces the old listing instead of adding to it.
    // An entry is opened before its items are added. An empty listing just leaves the group with a
    // cleared one.
    static void add_listing(int32_t id, const std::string &group, const Listing &listing)
    {
        HRXSiListingClear(id, group.c_str());
        for (const auto &entry : listing) {
            HRXSiListingAddEntry(id, group.c_str());
            for (const auto &item : entry)
                HRXSiListingAddItem(id, group.c_str(), item.system.c_str(), item.state);
        }
    }

    static void add_groups(int32_t id, const ClusterSpec &c)
    {
        for (const auto &g : c.groups) {
            HRXSiAddGroup(id, g.name.c_str());
            add_listing(id, g.name, g.listing);
            if (g.parallel == ParallelSetting::Value)
                HRXSiSetGroupAttrInt(id, g.name.c_str(), "Parallel", g.parallel_value);
            else if (g.parallel == ParallelSetting::Cleared)
                HRXSiClearGroupAttr(id, g.name.c_str(), "Parallel");
        }
    }

    const AgentResource *agent_resource(const std::string &name) const
    {
        for (const auto &r : sc_.resources)
            if (r.name == name)
                return &r;
        return nullptr;
    }

    void build_model()
    {
        const ClusterSpec &local = sc_.local;
        cluster_ids_[local.name] = HRXSI_LOCAL;
        for (const auto &s : local.systems)
            HRXSiAddSystem(HRXSI_LOCAL, s.c_str());
        HRXSiSetThisSystem(HRXSI_LOCAL, local.this_system.c_str());
        add_groups(HRXSI_LOCAL, local);
        for (const auto &r : local.resources) {
            HRXSiAddResource(HRXSI_LOCAL, r.name.c_str(), r.group.c_str());
            /* The cluster holds the resource's attributes; by default they are the values
             * the agent is given. */
            for (const char *name : {"HRXSysName", "GroupName"}) {
                // A value written in the scenario for the cluster's resource wins over the
                // default. Take a resource with its own HRXSysName whose agent side has GroupName
                // "g1": only GroupName is copied. Nothing is copied when the agent has no resource
                // of that name or its attribute has no values, and only the first of several
                // values is used.
                bool given = false;
                for (const auto &a : r.attributes)
                    given = given || a.name == name;
                const AgentResource *agent = agent_resource(r.name);
                if (given || !agent)
                    continue;
                for (const auto &a : agent->attributes)
                    if (a.name == name && !a.values.empty())
                        HRXSiSetResourceAttr(HRXSI_LOCAL, r.name.c_str(), name,
                                             a.values.front().c_str(), 0);
            }
            for (const auto &a : r.attributes)
                HRXSiSetResourceAttr(HRXSI_LOCAL, r.name.c_str(), a.name.c_str(), a.value.c_str(),
                                     a.localized ? 1 : 0);
        }
        if (!local.reachable)
            HRXSiSetReachable(HRXSI_LOCAL, 0);

        for (const auto &c : sc_.remotes) {
            int32_t id = HRXSiAddRemoteCluster(c.address.c_str(), c.port, c.user.c_str(),
                                               c.password.c_str());
            cluster_ids_[c.name] = id;
            for (const auto &s : c.systems)
                HRXSiAddSystem(id, s.c_str());
            HRXSiSetThisSystem(id, c.this_system.c_str());
            add_groups(id, c);
            if (c.transition_delay_ms > 0)
                HRXSiSetTransitionDelay(id, c.transition_delay_ms);
            if (!c.reachable)
                HRXSiSetReachable(id, 0);
        }
    }

    bool make_home()
    {
        if (!home_.ok()) {
            std::fprintf(stderr, "yondra-host: cannot make a temporary HRX_HOME\n");
            return false;
        }
        if (opt_.no_marker_dir) {
            std::error_code ec;
            // Removes bin with the marker folder inside it and keeps the home itself. The
            // error_code form reports a failure through ec instead of throwing, and a folder that
            // is already missing is not an error.
            std::filesystem::remove_all(std::filesystem::path(home_.path()) / "bin", ec);
            if (ec) {
                std::fprintf(stderr, "yondra-host: cannot leave out the marker directory\n");
                return false;
            }
        }
        // Has to happen before the module is loaded, since the module may read the variable as
        // early as its startup.
        tools::set_environment("HRX_HOME", home_.path());
        return true;
    }

    /* Loads the module, calls HRXAgStartup and shows what it registered. */
    bool start_module()
    {
        std::string problem;
        if (!module_.load_agent(opt_.module, &problem)) {
            std::fprintf(stderr, "yondra-host: %s\n", problem.c_str());
            return false;
        }
        HRXAgStartupFn startup = module_.startup();
        // Uses the path the module object reports, since opt_.module may be empty.
        out_.line("module: " + module_label(module_.path()));
        // Set up after loading and before startup is called, so that the failure meets the first
        // HRXApiInit call from then on, and just that one.
        if (sc_.api_start != ApiStart::Normal)
            HRXSiInjectFailure("HRXApiInit", 1, 1, sc_.api_start == ApiStart::FailWithRecord);
        // The returned value is shown but not judged. A startup that fails does not end the run,
        // so a scenario can go on to show how the agent behaves afterwards.
        int32_t started = startup();
        out_.line("HRXAgStartup -> " + std::to_string(started));
        show_log("hrxapi_init");
        show_trace();

        std::string slots;
        // i counts the slots that were set, while slot is the number of the slot itself. A slot
        // that was set to a null entry point is listed too and marked as such.
        for (int32_t i = 0; i < HRXSiFwSlotCount(); ++i) {
            int32_t slot = HRXSiFwSlotAt(i);
            slots += (i ? ", " : "") + std::to_string(slot) + " " + tools::slot_entry_name(slot);
            if (!HRXSiFwEntryPoint(slot))
                slots += " (null)";
        }
        out_.line("slots: " + (slots.empty() ? std::string("none") : slots));
        out_.line("log category " + std::to_string(HRXSiFwLogCategory()) +
                  ", entry-point struct version " + std::to_string(HRXSiFwEntryPointVersion()));
        return true;
    }

    std::string time_prefix() const { return "t=" + clock_text(HRXSiClock()) + " "; }

    /* Log records since the last look: all of them with --full-log, else the numbered ones
     * and the debug messages under the given label. */
    void show_log(const std::string &label)
    {
        for (const std::string &text : log_.next_lines(label, opt_.full_log, home_.path()))
            out_.line(text);
    }

    void show_trace()
    {
        int32_t n = HRXSiTraceCount();
        if (n < trace_seen_) /* the trace was cleared behind our back */
            trace_seen_ = 0;
        for (; trace_seen_ < n; ++trace_seen_) {
            if (!opt_.trace)
                continue;
            const char *line = HRXSiTraceLine(trace_seen_);
            out_.line("  api: " + tools::scrub(line ? line : "", home_.path()));
        }
    }

    void show_outstanding()
    {
        /* clang-format off */
        static const char *const kKinds[HRXSI_KINDS] = {
            "connections", "strings", "listings", "attribute handles", "control lists",
            "error records"};
        /* clang-format on */
        std::string text;
        for (int32_t kind = 0; kind < HRXSI_KINDS; ++kind) {
            int32_t n = HRXSiOutstanding(kind);
            if (n != 0)
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + kKinds[kind];
        }
        out_.line("outstanding API objects: " + (text.empty() ? std::string("none") : text));
    }

    // Returns a reference that can be changed, because the set_attribute step edits the attributes
    // in place. A missing name means that the loader's checks and this code disagree, hence an
    // exception and not a failed step.
    AgentResource &resource(const std::string &name)
    {
        for (auto &r : sc_.resources)
            if (r.name == name)
                return r;
        throw std::logic_error("resource checked on load is missing: " + name);
    }

    /* One entry-point call and its timeline lines, or why it could not be made. result is set
     * for entry points that return one. */
    std::string call(const CallStep &c, int64_t *result, bool *has_result)
    {
        int32_t slot = tools::entry_slot(c.entry);
        const std::string &name = c.resource;
        tools::ArgList args;
        // Built anew for each call, so a call sees the attributes as the latest set_attribute step
        // left them. how holds bare pointers into args, name and c, which therefore have to live
        // until the call is over.
        tools::build_args(resource(name).attributes, args);
        tools::EntryCall how;
        how.resource = name.c_str();
        how.args = args.ptrs.data();
        how.changed = c.changed.c_str();
        how.reason = c.reason;
        // When the slot is empty nothing is written here. The reason goes back to run_step, which
        // writes it with the step's place.
        if (!tools::call_entry_point(slot, how, result, has_result))
            return "the module set no entry point in slot " + std::to_string(slot) + " (" +
                   c.entry + ")";
        // Stays "-" for an entry point that returns nothing. Monitor results are shown by name,
        // others as numbers.
        std::string shown = "-";
        if (*has_result)
            shown = c.entry == "monitor" ? monitor_result_text(static_cast<int32_t>(*result))
                                         : std::to_string(*result);
        std::string what = c.entry + " " + name;
        if (c.entry == "attr_changed" && c.changed != name)
            what += " (changed " + c.changed + ")";
        if (c.entry == "clean" && c.reason != 0)
            what += " (reason " + std::to_string(c.reason) + ")";
        // Clock, markers and cookie are read after the call has returned, so the line shows the
        // state that the call left behind.
        out_.line(time_prefix() + what + " -> " + shown +
                  " | markers: " + home_.markers_text(name) +
                  " | remote: " + (HRXAgGetCookie(name.c_str()) != 0 ? "cached" : "none"));
        show_log("yondra_" + c.entry);
        show_trace();
        return {};
    }

    /* Each kind of step: why the step failed, or an empty text to go on with the next one. */
    std::string run(const CallStep &c)
    {
        int64_t result = 0;
        bool has_result = false;
        // Without an until this makes a single call. With until, max 3 and every_ms 1000, calls
        // are made at 0, 1000 and 2000 ms after the start of the step; if the third still gives
        // another result the step fails, and the clock is not advanced again.
        for (int32_t n = 1;; ++n) {
            std::string failure = call(c, &result, &has_result);
            if (!failure.empty())
                return failure;
            if (!c.has_until || result == c.until)
                break;
            if (n >= c.max_calls)
                return "monitor " + c.resource + " did not answer " + monitor_result_text(c.until) +
                       " within " + std::to_string(c.max_calls) + " calls";
            HRXSiAdvanceClock(c.every_ms);
        }
        // Looks at the last result, so a step with both until and expect has to satisfy both with
        // the same call.
        if (c.has_expect && result != c.expect) {
            std::string want = c.entry == "monitor"
                                   ? monitor_result_text(static_cast<int32_t>(c.expect))
                                   : std::to_string(c.expect);
            std::string got = c.entry == "monitor"
                                  ? monitor_result_text(static_cast<int32_t>(result))
                                  : std::to_string(result);
            return c.entry + " " + c.resource + " answered " + got + ", expected " + want;
        }
        return {};
    }

    std::string run(const NoteStep &s)
    {
        out_.line("# " + s.text);
        return {};
    }

    std::string run(const AdvanceStep &s)
    {
        // The clock moves before time_prefix reads it, so the line carries the new time: from 0, a
        // step of 1500 gives "t=1.5s clock advanced by 1.5s".
        HRXSiAdvanceClock(s.ms);
        out_.line(time_prefix() + "clock advanced by " + clock_text(s.ms));
        return {};
    }

    std::string run(const SetStateStep &s)
    {
        HRXSiSetState(cluster_id(s.cluster), s.group.c_str(), s.system.c_str(), s.state);
        out_.line(time_prefix() + s.cluster + ": " + s.group + " on " + s.system + " is " +
                  state_text(s.state));
        return {};
    }

    std::string run(const SetListingStep &s)
    {
        add_listing(cluster_id(s.cluster), s.group, s.listing);
        std::string text;
        // Entries are separated by " | " and the pairs inside one by ", ". A listing whose single
        // entry has no pairs gives no text either and is also shown as "empty".
        for (size_t e = 0; e < s.listing.size(); ++e) {
            text += e ? " | " : "";
            for (size_t i = 0; i < s.listing[e].size(); ++i)
                text += (i ? ", " : "") + s.listing[e][i].system + " " +
                        state_text(s.listing[e][i].state);
        }
        out_.line(time_prefix() + s.cluster + ": " + s.group +
                  " listing: " + (text.empty() ? std::string("empty") : text));
        return {};
    }

    std::string run(const SetReachableStep &s)
    {
        HRXSiSetReachable(cluster_id(s.cluster), s.reachable ? 1 : 0);
        out_.line(time_prefix() + s.cluster + ": " + (s.reachable ? "reachable" : "unreachable"));
        return {};
    }

    std::string run(const SetAttributeStep &s)
    {
        // Changes the runner's own copy of the arguments. The module learns of it through the next
        // call, or at once when the change is reported below.
        tools::set_attribute(resource(s.resource).attributes, s.name, s.values, s.remove);
        std::string text = time_prefix() + s.resource + ": attribute " + s.name +
                           (s.remove ? std::string(" removed") : " = " + values_text(s.values));
        if (!s.notify) {
            out_.line(text);
            return {};
        }
        // Asks the framework whether the module registered this attribute of this resource.
        // Without a registration no call is made, and the timeline says why.
        if (!HRXSiFwIsRegistered(s.resource.c_str(), s.name.c_str())) {
            out_.line(text + " (no change report: not registered)");
            return {};
        }
        out_.line(text + " (change reported)");
        // The report is an ordinary attr_changed call that names the resource itself as the
        // changed one. If the module has no such entry point, the text that call returns makes
        // this step fail.
        CallStep report;
        report.entry = "attr_changed";
        report.resource = s.resource;
        report.changed = s.resource;
        int64_t result = 0;
        bool has_result = false;
        return call(report, &result, &has_result);
    }

    std::string run(const SetResourceAttributeStep &s)
    {
        HRXSiSetResourceAttr(cluster_id(s.cluster), s.resource.c_str(), s.name.c_str(),
                             s.value.c_str(), s.localized ? 1 : 0);
        out_.line(time_prefix() + s.cluster + ": resource " + s.resource + " " + s.name + " = \"" +
                  s.value + "\"" + (s.localized ? " (localized)" : ""));
        return {};
    }

    std::string run(const SetGroupAttributeStep &s)
    {
        int32_t id = cluster_id(s.cluster);
        if (s.clear) {
            HRXSiClearGroupAttr(id, s.group.c_str(), s.name.c_str());
            out_.line(time_prefix() + s.cluster + ": group " + s.group + " " + s.name + " cleared");
        } else {
            HRXSiSetGroupAttrInt(id, s.group.c_str(), s.name.c_str(), s.value);
            out_.line(time_prefix() + s.cluster + ": group " + s.group + " " + s.name + " = " +
                      std::to_string(s.value));
        }
        return {};
    }

    std::string run(const InjectFailureStep &s)
    {
        HRXSiInjectFailure(s.op.empty() ? nullptr : s.op.c_str(), s.nth, s.times, s.record ? 1 : 0);
        // The range includes both ends: nth 2 with times 3 reads "calls 2 to 4". A times of zero
        // or less stands for no upper end.
        std::string calls = s.times <= 0
                                ? "calls from " + std::to_string(s.nth) + " on"
                                : (s.times == 1 ? "call " + std::to_string(s.nth)
                                                : "calls " + std::to_string(s.nth) + " to " +
                                                      std::to_string(s.nth + s.times - 1));
        out_.line(time_prefix() +
                  "failure injected: " + (s.op.empty() ? std::string("any operation") : s.op) +
                  ", " + calls + (s.record ? ", with error record" : ", without error record"));
        return {};
    }

    std::string run(const ClearFailuresStep &)
    {
        HRXSiClearFailures();
        out_.line(time_prefix() + "failures cleared");
        return {};
    }

    std::string run(const ShowCallsStep &s)
    {
        int32_t n = HRXSiCallCount(s.op.c_str());
        out_.line(time_prefix() + s.op + " called " + std::to_string(n) +
                  (n == 1 ? " time" : " times") + " so far");
        return {};
    }

    std::string run(const ShowGroupStep &s)
    {
        int32_t id = cluster_id(s.cluster);
        // Starts from the local cluster and is redirected when a remote one has the name. The
        // loader refuses a remote cluster called "local", so there is no clash. The systems are
        // shown in the scenario's order.
        const ClusterSpec *c = &sc_.local;
        for (const auto &r : sc_.remotes)
            if (r.name == s.cluster)
                c = &r;
        std::string text;
        for (const auto &system : c->systems)
            text += (text.empty() ? "" : ", ") + system + " " +
                    state_text(HRXSiGetState(id, s.group.c_str(), system.c_str()));
        out_.line(time_prefix() + s.cluster + ": " + s.group + " states: " + text);
        return {};
    }

    std::string run(const ShowAttributeStep &s)
    {
        // A null pointer means that the attribute has no value, which is shown differently from an
        // empty one (= "").
        const char *value =
            HRXSiGetResourceAttr(cluster_id(s.cluster), s.resource.c_str(), s.name.c_str());
        out_.line(time_prefix() + s.cluster + ": resource " + s.resource + " " + s.name +
                  (value ? " = \"" + std::string(value) + "\"" : " has no value"));
        return {};
    }

    /* A step that went on ends with the API calls it made (a call step has shown them under
     * each call already). */
    bool run_step(const Step &step)
    {
        // The overload is chosen at compile time for each alternative of the variant, so a new
        // kind of step does not build until it has a run function.
        std::string failure =
            std::visit([&](const auto &action) { return run(action); }, step.action);
        if (!failure.empty()) {
            // The trace is not shown on this path. Lines the step left behind stay beyond
            // trace_seen_ and come out with the next show_trace, at the latest after shutdown.
            out_.line("step " + step.pointer + " failed: " + failure);
            failed_ = true;
            return false;
        }
        show_trace();
        return true;
    }
};

} /* namespace */

int run_scenario(const RunOptions &opt, Scenario sc, Output &out)
{
    // The Runner lives for this call alone, so the module and the scratch home are released on
    // return, before the caller looks at the buffered output.
    Runner runner(opt, std::move(sc), out);
    return runner.run();
}

} /* namespace tools::host */
