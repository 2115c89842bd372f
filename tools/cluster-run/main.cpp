/* yondra-cluster-run: loads the agent module as the framework does, over the stand-in framework
 * and the cluster API on Pacemaker, and runs a short list of steps against real clusters: the
 * local one is the cluster whose node this program runs on, the remote one is named by the
 * resource's connection attributes. Prints a timeline with both clusters' group states. */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "args/schema.h"
#include "hrx_pcmk.h"
#include "hrx_standin.h" /* the framework's HRXSiFw* calls only: the API here is Pacemaker's */
#include "tools/cluster-run/plan.h"
#include "tools/common/attributes.h"
#include "tools/common/log_view.h"
#include "tools/common/module.h"
#include "tools/common/names.h"
#include "tools/common/platform_io.h"
#include "tools/common/scratch_home.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *const kUsage =
    "usage: yondra-cluster-run [--module PATH] [--sync DIR] [--full-log] STEPS.json\n"
    "  --module PATH  the agent module (default: libyondra.so next to this program)\n"
    "  --sync DIR     folder of the hand-overs of sync steps (default: $TMPDIR or /tmp)\n"
    "  --full-log     every framework log record under each call\n"
    "exit status: 0 every step met, 1 the module or a step failed, 2 bad steps file or usage\n";

// An empty string means the option was not given. main() refuses an empty steps, and an empty
// sync_dir is replaced when a sync step runs.
struct Options {
    std::string module, sync_dir, steps;
    bool full_log = false;
};

using tools::Attribute;
using tools::cluster_run::CallStep;
using tools::cluster_run::FileStep;
using tools::cluster_run::LocalAttributeStep;
using tools::cluster_run::NoteStep;
using tools::cluster_run::Plan;
using tools::cluster_run::SetStep;
using tools::cluster_run::Step;
using tools::cluster_run::SyncStep;
using tools::cluster_run::WaitStateStep;

/* The known bits' names, or the number when none is known. */
std::string state_text(uint32_t state)
{
    // Shorter than tools::state_text(): 17 gives "OFFLINE|STARTING", and 64, which has no name,
    // gives "64". When at least one bit is known, the unknown ones are not shown, so 65 gives
    // "OFFLINE".
    std::string names = tools::state_bit_names(state);
    return names.empty() ? std::to_string(state) : names;
}

/* ---------------------------------------------------------------- the run */

void line(const std::string &text)
{
    // Flushed line by line, because stdout is buffered in blocks when it goes to a pipe or file.
    // Whoever answers sync steps can then follow the run as it happens, and a killed run keeps its
    // timeline.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Call it directly after the API call that failed, before another one can replace the record. The
// text is copied first and the record freed after that, so calling this also consumes the error.
std::string last_error()
{
    HRXErrorRecord *r = HRXApiGetLastError();
    std::string text =
        r ? "[" + std::to_string(r->id) + "] " + (r->message ? r->message : "") : "no error record";
    HRXFreeError();
    return text;
}

// Carries one run from start-up to shutdown. The plan's attributes are its working state: set
// steps change them, and later entry point calls and new connections read them. The agent's own
// connections are separate from the two held here.
class Runner {
public:
    // Options are kept by reference and must outlive the Runner, while the plan is moved in
    // because its attributes are changed during the run.
    Runner(const Options &opt, Plan plan) : opt_(opt), plan_(std::move(plan)) {}

    int run()
    {
        // Has to come before the module starts, since it clears the slots that hold the entry
        // points.
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        if (!home_.ok()) {
            std::fprintf(stderr, "yondra-cluster-run: cannot make a temporary HRX_HOME\n");
            return 1;
        }
        // Set before the module is loaded, so that agent code reading HRX_HOME finds the scratch
        // folder from its first instruction on.
        tools::set_environment("HRX_HOME", home_.path());
        std::string problem;
        if (!module_.load_agent(opt_.module, &problem)) {
            std::fprintf(stderr, "yondra-cluster-run: %s\n", problem.c_str());
            return 1;
        }
        HRXAgStartupFn startup = module_.startup();
        // Restarts the clock, so the times in the timeline count from start-up and leave out the
        // loading of the module.
        start_ = Clock::now();
        line("module: " + base_name(module_.path()));
        // The returned value is shown in the timeline and does not decide whether the run goes on.
        line("HRXAgStartup -> " + std::to_string(startup()));
        show_log("hrxapi_init");
        if (!plan_.description.empty())
            line("run: " + plan_.description);
        line("local cluster: this node " + local_node() + ", group " + plan_.local_group);
        line("remote cluster: " + attribute(yna_attribute_name(YNA_ATTR_IP_ADDRESS)) + ":" +
             attribute(yna_attribute_name(YNA_ATTR_PORT)) + " as " +
             attribute(yna_attribute_name(YNA_ATTR_USERNAME)) + ", group " + plan_.remote_group);
        // Gives the reader a starting point to compare with the states printed after the steps.
        show_states();

        // The first failed step ends the loop, not the run: shutdown, closing and the final count
        // below still take place.
        for (const Step &s : plan_.steps) {
            if (!run_step(s))
                break;
            // A note touches no cluster, and a wait has just printed the state it was waiting for,
            // so a fresh look would add nothing.
            if (!std::holds_alternative<NoteStep>(s.action) &&
                !std::holds_alternative<WaitStateStep>(s.action))
                show_states();
        }

        if (tools::call_shutdown()) {
            line(time_prefix() + "shutdown");
            show_log("hrxapi_exit");
        } else {
            line(time_prefix() + "shutdown: slot 10 is not set");
            failed_ = true;
        }
        // This program's own connections are closed before the count, so that they are not listed
        // among the outstanding objects.
        drop(local_);
        drop(remote_);
        show_outstanding();
        return failed_ ? 1 : 0;
    }

private:
    const Options &opt_;
    Plan plan_;
    // Members are destroyed in reverse order, so module_ goes before home_ and the scratch folder
    // is still there while the module is being torn down.
    tools::ScratchHome home_;
    tools::Module module_;
    tools::LogView log_;
    Clock::time_point start_ = Clock::now();
    bool failed_ = false;
    // Opened on first use by connect() and reset to null by drop(); null means not connected.
    HRXHandle local_ = nullptr, remote_ = nullptr; /* this program's own view of the clusters */

    static std::string base_name(const std::string &path)
    {
        size_t cut = path.find_last_of('/');
        // "/opt/a/lib.so" gives "lib.so"; a path without a slash is returned whole. The timeline
        // then does not depend on where the module is installed.
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }

    std::string time_prefix() const
    {
        char buf[32];
        // One decimal and a trailing space, so 1.26 s becomes "t=1.3s " and the caller appends its
        // text directly. The steady clock keeps the times rising even if the system time is
        // changed.
        std::snprintf(buf, sizeof buf, "t=%.1fs ",
                      std::chrono::duration<double>(Clock::now() - start_).count());
        return buf;
    }

    std::string attribute(const std::string &name) const
    {
        // Gives the first value, or "" both for an absent attribute and for one without values. It
        // looks at the current list, so the effect of earlier set steps is included.
        for (const Attribute &a : plan_.attributes)
            if (a.name == name && !a.values.empty())
                return a.values.front();
        return "";
    }

    void show_log(const std::string &label)
    {
        // The label picks the function whose debug records are shown without --full-log. Records
        // passed over here count as read and do not appear under a later call.
        for (const std::string &text : log_.next_lines(label, opt_.full_log, home_.path()))
            line(text);
    }

    /* ---- this program's own connections, for the states shown after each step */

    static void drop(HRXHandle &h)
    {
        // Skipping null makes a second drop() harmless.
        if (h)
            HRXClusterClose(h, 0);
        // Discards the error record too, so a caller that wants the reason must fetch it with
        // last_error() before dropping.
        HRXFreeError();
        h = nullptr;
    }

    bool connect(bool remote, std::string *why)
    {
        HRXHandle &h = remote ? remote_ : local_;
        // An open connection is reused as it is. A changed address or user therefore takes effect
        // here once the old handle has been dropped, which happens after a failed read.
        if (h)
            return true;
        // The temporary strings behind the c_str() pointers live until the end of this whole
        // expression, so they are valid during the open call. atoi() turns a missing port into 0.
        // The password comes from the plan's clear text, not from the attribute list.
        h = remote ? HRXClusterOpen(attribute(yna_attribute_name(YNA_ATTR_IP_ADDRESS)).c_str(),
                                    std::atoi(attribute(yna_attribute_name(YNA_ATTR_PORT)).c_str()),
                                    attribute(yna_attribute_name(YNA_ATTR_USERNAME)).c_str(),
                                    plan_.clear_password.c_str(), 3000, nullptr)
                   : HRXClusterOpenLocal(3000, nullptr);
        if (!h)
            *why = last_error();
        return h != nullptr;
    }

    // Cannot fail the run: a problem becomes "unknown (reason)" in the heading. It also opens the
    // local connection that the first look at the states then reuses.
    std::string local_node()
    {
        std::string why;
        char *name = nullptr;
        if (!connect(false, &why))
            return "unknown (" + why + ")";
        if (HRXClusterGetServerName(local_, &name, nullptr) != 0)
            return "unknown (" + last_error() + ")";
        // Copied before the API's string is released on the next line.
        std::string out = name;
        HRXFreeStr(&name);
        return out;
    }

    /* The group's state per node; false with the reason when it cannot be read. A failed
     * connection is dropped, so that the next look connects again. */
    bool states(bool remote, std::vector<std::pair<std::string, uint32_t>> *out, std::string *why)
    {
        // Cleared first, so after a failure the caller does not see items from an earlier look.
        out->clear();
        if (!connect(remote, why))
            return false;
        // A reference to the member, not a copy: drop(h) has to set local_ or remote_ itself to
        // null for the next connect() to open a new connection.
        HRXHandle &h = remote ? remote_ : local_;
        const std::string &group = remote ? plan_.remote_group : plan_.local_group;
        HRXStateInfo *info = nullptr;
        if (HRXObjGetState(h, OBJ_GROUP, group.c_str(), 0, &info, nullptr) != 0) {
            *why = last_error();
            // Follows last_error(), because drop() frees the error record.
            drop(h);
            return false;
        }
        // The answer is nested, entries with items in them. It is flattened to pairs of node and
        // state, copied so that the API's structure can be freed right after.
        for (int32_t e = 0; e < info->count; ++e)
            for (int32_t i = 0; i < info->entries[e].count; ++i)
                out->emplace_back(info->entries[e].items[i].system,
                                  info->entries[e].items[i].state);
        HRXFreeStateInfo(&info);
        return true;
    }

    void show_states()
    {
        // Reads local first, then remote. A cluster that cannot be read gets a line with the
        // reason and does not fail the step, since a step may well have made it unreachable.
        for (bool remote : {false, true}) {
            std::vector<std::pair<std::string, uint32_t>> items;
            std::string why, text;
            if (states(remote, &items, &why)) {
                for (const auto &i : items)
                    text += (text.empty() ? "" : ", ") + i.first + " " + state_text(i.second);
            } else {
                text = "cannot be read: " + why;
            }
            line(std::string("  = ") +
                 (remote ? "remote " + plan_.remote_group : "local " + plan_.local_group) + ": " +
                 text);
        }
    }

    void show_outstanding()
    {
        static const char *const kKinds[] = {"connections", "strings", "listings",
                                             "attrs",       "cntl",    "errors"};
        std::string text;
        // Kinds with a count of 0 are left out: 2 strings and 1 connection give "1 connections, 2
        // strings", in the order of the table. The counts are for the reader and do not change the
        // exit status.
        for (const char *k : kKinds)
            if (int32_t n = HRXPcmkOutstanding(k))
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + k;
        line("outstanding API objects: " + (text.empty() ? std::string("none") : text));
    }

    /* ---- steps */

    bool fail(const Step &s, const std::string &why)
    {
        // Returns false so that a step can report and leave in one statement. Setting failed_
        // makes run() return 1 after the shutdown.
        line("step " + s.where + " failed: " + why);
        failed_ = true;
        return false;
    }

    bool call(const Step &step, const std::string &entry, int32_t reason, int64_t *result)
    {
        // Built anew for each call, so the entry point sees what set steps have changed. The list
        // owns the memory how.args points into and has to live until the call returns.
        tools::ArgList list;
        tools::build_args(plan_.attributes, list);
        tools::EntryCall how;
        how.resource = plan_.resource.c_str();
        how.args = list.ptrs.data();
        // Used by attr_changed alone: the resource itself is reported as the one that changed.
        how.changed = how.resource;
        how.reason = reason;
        bool has_result = false;
        // Also covers a slot the module left empty, which ends the run as a failed step instead of
        // a crash.
        if (!tools::call_entry_point(tools::entry_slot(entry), how, result, &has_result))
            return fail(step, "the module set no entry point for " + entry);
        // "-" marks an entry point that returns nothing, such as open. For monitor the number is
        // replaced by its name where it has one.
        std::string shown = "-";
        if (has_result)
            shown = entry == "monitor" ? tools::monitor_result_text(static_cast<int32_t>(*result))
                                       : std::to_string(*result);
        // Markers and cookie are read after the entry point has returned, so the line shows what
        // the call left behind. A cookie other than 0 means that the agent keeps a remote
        // connection for this resource.
        line(time_prefix() + entry + " " + plan_.resource + " -> " + shown +
             " | markers: " + home_.markers_text(plan_.resource) +
             " | remote: " + (HRXAgGetCookie(how.resource) != 0 ? "cached" : "none"));
        show_log("yondra_" + entry);
        return true;
    }

    bool run(const Step &step, const CallStep &s)
    {
        int64_t result = 0;
        // Without an until value this is a single call. With one, the call is repeated until the
        // result matches. The limit is tested before the pause, so max_calls = 3 means three calls
        // and two pauses.
        for (int32_t n = 1;; ++n) {
            if (!call(step, s.entry, s.reason, &result))
                return false;
            if (!s.has_until || result == s.until)
                break;
            if (n >= s.max_calls)
                return fail(step, "monitor did not answer " +
                                      tools::monitor_result_text(static_cast<int32_t>(s.until)) +
                                      " within " + std::to_string(s.max_calls) + " calls");
            std::this_thread::sleep_for(std::chrono::milliseconds(s.every_ms));
        }
        // Looked up after the last call, so a repeated monitor is judged by its final state and
        // not by what happened on the way.
        bool cached = HRXAgGetCookie(plan_.resource.c_str()) != 0;
        if (s.has_cached && cached != s.cached)
            return fail(step, std::string("the remote connection is ") +
                                  (cached ? "cached" : "not cached"));
        // Checked after the connection, so if both differ the step reports the connection.
        if (s.has_expect && result != s.expect) {
            bool monitor = s.entry == "monitor";
            return fail(step,
                        s.entry + " answered " +
                            (monitor ? tools::monitor_result_text(static_cast<int32_t>(result))
                                     : std::to_string(result)) +
                            ", expected " +
                            (monitor ? tools::monitor_result_text(static_cast<int32_t>(s.expect))
                                     : std::to_string(s.expect)));
        }
        return true;
    }

    bool run(const Step &step, const SetStep &s)
    {
        // Changes the plan's own list, so the new value reaches later calls whether or not the
        // change is reported to the agent.
        tools::set_attribute(plan_.attributes, s.name, s.values, s.remove);
        std::string shown;
        // Quotes each value, so that an empty one stays visible: {"1", ""} is printed as ["1", ""]
        // and no values as [].
        for (const std::string &v : s.values)
            shown += (shown.empty() ? "\"" : ", \"") + v + "\"";
        std::string text = time_prefix() + plan_.resource + ": attribute " + s.name +
                           (s.remove ? std::string(" removed") : " = [" + shown + "]");
        if (!s.notify) {
            line(text);
            return true;
        }
        // A change is reported just for attributes registered with the framework for this
        // resource. If this one is not, the step still succeeds and the timeline says why no call
        // followed.
        if (!HRXSiFwIsRegistered(plan_.resource.c_str(), s.name.c_str())) {
            line(text + " (no change report: not registered)");
            return true;
        }
        // Printed before the call, so the cause stands above its effect in the timeline.
        line(text + " (change reported)");
        int64_t ignored = 0;
        return call(step, "attr_changed", 0, &ignored);
    }

    /* The resource's attribute in the local cluster, written as the agent writes it (through
     * the API): what the agent on another node of the cluster would have left there. */
    bool run(const Step &step, const LocalAttributeStep &s)
    {
        std::string why;
        if (!connect(false, &why))
            return fail(step, "no local connection: " + why);
        HRXAttr a = nullptr;
        // The second call runs just when the first has built the attribute, because && stops at
        // the first failure. Either failure is then handled by the same branch.
        bool ok = HRXAttrFillStr(s.name.c_str(), 0, 0, s.value.c_str(), &a, nullptr) == 0 &&
                  HRXObjSetAttribute(local_, OBJ_RESOURCE, plan_.resource.c_str(), a, nullptr) == 0;
        // The reason is fetched before the attribute is freed, so that the clean-up call cannot
        // disturb the error record. The free itself is done on success and failure alike.
        if (!ok)
            why = last_error();
        HRXFreeAttr(&a);
        if (!ok)
            return fail(step, "cannot set " + s.name + ": " + why);
        line(time_prefix() + "local cluster: " + plan_.resource + " " + s.name + " = \"" + s.value +
             "\"");
        return true;
    }

    bool run(const Step &step, const FileStep &s)
    {
        if (s.present) {
            // Opening the stream is enough to create the file, and an existing one is emptied. It
            // is closed at the end of this branch.
            std::ofstream f(s.path);
            if (!f)
                return fail(step, "cannot make " + s.path);
        } else if (std::remove(s.path.c_str()) != 0) {
            // Removing a file that is not there fails the step, so the plan has to match what is
            // really on disk.
            return fail(step, "cannot remove " + s.path);
        }
        line(time_prefix() + (s.present ? "made " : "removed ") + s.path);
        return true;
    }

    /* Asks whoever drives this run (outside the cluster's namespaces) to act: the request is a
     * file NAME in the sync folder, the answer NAME.done. */
    bool run(const Step &step, const SyncStep &s)
    {
        std::string dir = opt_.sync_dir.empty()
                              ? (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
                              : opt_.sync_dir;
        // With the folder /tmp and the name cut, the request is /tmp/cut and the answer
        // /tmp/cut.done.
        std::string request = dir + "/" + s.name, done = request + ".done";
        // Must come before the request: an answer left over from an earlier run would otherwise
        // end the wait at once.
        std::remove(done.c_str());
        // The temporary stream creates the file and closes it again within this statement, so the
        // request is complete when the other side sees it.
        if (!std::ofstream(request))
            return fail(step, "cannot make " + request);
        line(time_prefix() + "sync " + s.name + ": asked");
        auto end = Clock::now() + std::chrono::duration<double>(s.timeout_s);
        // The answer counts by existing; its content is not read. It is looked for before the
        // deadline is tested, so even a timeout of 0 gets one look.
        while (!std::ifstream(done)) {
            if (Clock::now() >= end) {
                // Withdraws the request, so that nobody acts on it after the run has given up.
                std::remove(request.c_str());
                return fail(step, "no answer to sync " + s.name + " within " +
                                      std::to_string(static_cast<int>(s.timeout_s)) + " s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Both files go, which lets the same name be used again by a later step.
        std::remove(done.c_str());
        std::remove(request.c_str());
        line(time_prefix() + "sync " + s.name + ": done");
        return true;
    }

    bool run(const Step &step, const WaitStateStep &s)
    {
        bool remote = s.cluster == "remote";
        // The limit may be a fraction of a second. The failure message cuts it to whole seconds,
        // so 2.5 is reported as 2.
        auto end = Clock::now() + std::chrono::duration<double>(s.within_s);
        std::string seen = "nothing";
        for (;;) {
            std::vector<std::pair<std::string, uint32_t>> items;
            std::string why;
            if (states(remote, &items, &why)) {
                // ANY accepts the first node that has the wanted state; otherwise the name has to
                // match exactly.
                bool any = s.node == "ANY";
                seen = "no item for " + s.node;
                for (const auto &i : items) {
                    if (!any && i.first != s.node)
                        continue;
                    seen = any ? seen : state_text(i.second);
                    // The whole value must be equal, not just contain the bit: a node at 17
                    // (OFFLINE|STARTING) does not satisfy a wait for OFFLINE, which is 1.
                    if (i.second == s.state) {
                        line(time_prefix() + s.cluster + ": " + i.first + " is " +
                             state_text(i.second));
                        return true;
                    }
                }
            } else {
                // A failed read does not end the wait. states() has dropped a connection that
                // failed, so the next round connects again, and the reason is kept for the message
                // at the deadline.
                seen = why;
            }
            // Tested after a look, so the state is read at least once even when within_s is 0.
            if (Clock::now() >= end)
                return fail(step, s.cluster + " " + s.node + " not " + state_text(s.state) +
                                      " within " + std::to_string(static_cast<int>(s.within_s)) +
                                      " s (last: " + seen + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    bool run(const Step &, const NoteStep &s)
    {
        line("# " + s.text);
        return true;
    }

    bool run_step(const Step &step)
    {
        // Overload resolution picks the run() for the type of step held in the variant. A new kind
        // of step therefore needs its own overload here, or this line does not compile.
        return std::visit([&](const auto &action) { return run(step, action); }, step.action);
    }
};

} /* namespace */

int main(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The next argument is taken as the value whatever it looks like. With nothing after it,
        // the option falls through to the usage error, since it starts with "-".
        if ((a == "--module" || a == "--sync") && i + 1 < argc) {
            (a == "--module" ? opt.module : opt.sync_dir) = argv[++i];
        } else if (a == "--full-log") {
            opt.full_log = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && opt.steps.empty()) {
            // Accepts one steps file. A second plain argument finds steps already filled and ends
            // in the usage error.
            opt.steps = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (opt.steps.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Plan plan;
    // The plan is read before the Runner exists, so a bad steps file gives status 2 without
    // loading the module or touching a cluster.
    try {
        plan = tools::cluster_run::load_plan(opt.steps);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yondra-cluster-run: %s: %s\n", opt.steps.c_str(), e.what());
        return 2;
    }
    return Runner(opt, std::move(plan)).run();
}
