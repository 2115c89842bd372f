// yondra-cluster-run: loads the agent module as the framework does, over the stand-in framework
// and the cluster API on Pacemaker, and runs a short list of steps against real clusters: the
// local one is the cluster whose node this program runs on, the remote one is named by the
// resource's connection attributes. Prints a timeline with both clusters' group states.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec.h"
#include "hrx_pcmk.h"
#include "hrx_standin.h" // the framework's HRXSiFw* calls only: the API here is Pacemaker's
#include "../host/attributes.h"
#include "../host/log_view.h"
#include "../host/platform_io.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char *const kUsage =
    "usage: yondra-cluster-run [--module PATH] [--sync DIR] [--full-log] STEPS.json\n"
    "  --module PATH  the agent module (default: libyondra.so next to this program)\n"
    "  --sync DIR     folder of the hand-overs of sync steps (default: $TMPDIR or /tmp)\n"
    "  --full-log     every framework log record under each call\n"
    "exit status: 0 every step met, 1 the module or a step failed, 2 bad steps file or usage\n";

// markers_text() prints the markers found in this order, whatever the order in which they were
// made.
const char *const kMarkers[] = {"firstProbe",  "firstOnlineMonitor", "firstOfflineMonitor",
                                "onlineNode",  "offlineNode",        "noOpOffline"};

// Raised for whatever is wrong in the steps file, with the place in the JSON at the front of the
// message. main() adds the file's name and ends with status 2, before the module is loaded.
struct BadFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An empty module or sync_dir means that the default is to be used; it is worked out at the place
// of use, in Runner::run() and run_sync(). An empty steps path is a usage error.
struct Options {
    std::string module, sync_dir, steps;
    bool full_log = false;
};

using host::Attribute;

enum class Kind { Call, Set, LocalAttribute, File, Sync, WaitState, Note };

// One flat record for all kinds of step. parse_step() fills the fields that belong to the kind and
// leaves the others at their defaults, so a handler should read only its own kind's fields.
struct Step {
    Kind kind;
    std::string where; // "/steps/N", for messages
    std::string entry, text, name, path, cluster, group, node;
    std::vector<std::string> values;
    bool remove = false, notify = false, present = true;
    // The has_ flags tell "not asked for" from a real value, which is needed because 0 is a valid
    // expectation: it is MON_OFFLINE for a monitor.
    bool has_expect = false, has_until = false, has_cached = false, cached = false;
    int64_t expect = 0, until = 0;
    int32_t every_ms = 1000, max_calls = 10, reason = 0;
    uint32_t state = 0;
    double within_s = 60, timeout_s = 120;
};

// The attributes are those the module gets, with the password encoded; clear_password is the same
// secret for this program's own remote connection. Set steps change attributes during the run but
// leave clear_password as loaded.
struct Plan {
    std::string description, resource, clear_password, local_group, remote_group;
    std::vector<Attribute> attributes;
    std::vector<Step> steps;
};

// ---------------------------------------------------------------- names and texts

struct Named {
    const char *name;
    int32_t value;
};
// The value is the entry point's slot number, as call() passes it to HRXSiFwEntryPoint(). A name
// missing here is refused while the file is read.
const Named kEntries[] = {{"attr_changed", 1}, {"clean", 2}, {"close", 3}, {"monitor", 5},
                          {"offline", 6},      {"online", 7}, {"open", 8}};
const Named kResults[] = {{"MON_OFFLINE", 0}, {"MON_ONLINE", 1}, {"MON_UNKNOWN", 2},
                          {"MON_INTENTIONAL_OFFLINE", 5}};
// Each value is a single bit, so a state can combine several: 20 is printed as ONLINE|STARTING.
const Named kBits[] = {{"OFFLINE", 1}, {"FAULTED", 2},   {"ONLINE", 4},
                       {"PARTIAL", 8}, {"STARTING", 16}, {"STOPPING", 32}};

std::string result_text(int32_t r)
{
    for (const Named &n : kResults)
        if (n.value == r)
            return n.name;
    // A result without a name is shown as its number, so an unexpected answer still reaches the
    // timeline.
    return std::to_string(r);
}

std::string state_text(uint32_t state)
{
    std::string out;
    for (const Named &b : kBits)
        if (state & static_cast<uint32_t>(b.value))
            out += (out.empty() ? "" : "|") + std::string(b.name);
    // A state with none of the named bits is shown as a number: 0 gives "0" and 64 gives "64".
    return out.empty() ? std::to_string(state) : out;
}

// ---------------------------------------------------------------- the steps file

// "${NAME}" takes the environment's value, so that one file serves any pair of clusters.
std::string expand(const std::string &in, const std::string &where)
{
    std::string out;
    // Copies the text and replaces each reference: with HOST set to "n1", "x-${HOST}/b" becomes
    // "x-n1/b". Values go straight to the output and are not expanded again, so a value that
    // itself contains "${" stays as it is.
    for (size_t i = 0; i < in.size(); ++i) {
        // A "$" without a brace after it, also at the end of the text, does not match and is
        // copied as an ordinary character.
        if (in.compare(i, 2, "${") != 0) {
            out += in[i];
            continue;
        }
        size_t end = in.find('}', i);
        if (end == std::string::npos)
            throw BadFile(where + ": unclosed ${ in \"" + in + "\"");
        std::string name = in.substr(i + 2, end - i - 2);
        const char *v = std::getenv(name.c_str());
        // An unset variable is an error, while one set to an empty text is accepted and expands to
        // nothing.
        if (!v)
            throw BadFile(where + ": the environment has no " + name);
        out += v;
        // Stops on the closing brace; the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// Rejects misspelt keys, which would otherwise be ignored and leave a default in force unnoticed.
// It also establishes that j is an object, on which the callers' later lookups rely.
void only_keys(const json &j, const std::string &where, std::initializer_list<const char *> keys)
{
    if (!j.is_object())
        throw BadFile(where + ": not an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char *k : keys)
            known = known || it.key() == k;
        if (!known)
            throw BadFile(where + ": unknown key \"" + it.key() + "\"");
    }
}

std::string text_at(const json &j, const char *key, const std::string &where)
{
    if (!j.contains(key) || !j.at(key).is_string())
        throw BadFile(where + "/" + key + ": a text is required");
    return expand(j.at(key).get<std::string>(), where + "/" + key);
}

// A whole number is taken as it stands, even if the table has no name for it. With an empty table
// names are refused, which is how calls other than monitor are limited to numbers.
int64_t named_value(const json &j, const Named *table, size_t n, const std::string &where)
{
    if (j.is_number_integer())
        return j.get<int64_t>();
    if (j.is_string())
        for (size_t i = 0; i < n; ++i)
            if (j.get<std::string>() == table[i].name)
                return table[i].value;
    throw BadFile(where + ": not a known name or a number");
}

uint32_t state_value(const json &j, const std::string &where)
{
    // A negative number is not unsigned and falls through to the error below.
    if (j.is_number_unsigned())
        return j.get<uint32_t>();
    if (!j.is_string())
        throw BadFile(where + ": a state is a number or bit names joined by |");
    uint32_t state = 0;
    std::string s = j.get<std::string>();
    size_t start = 0;
    // Using <= keeps an empty piece at the end: for "ONLINE|" start reaches the size, the empty
    // name is looked up and refused. "ONLINE|PARTIAL" gives 4 | 8 = 12.
    while (start <= s.size()) {
        size_t bar = s.find('|', start);
        std::string bit = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // Each piece is looked up as a text, so digits between bars, as in "4|8", are refused; a
        // number has to be a JSON number for the whole state.
        json b = bit;
        state |= static_cast<uint32_t>(named_value(b, kBits, std::size(kBits), where));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return state;
}

// A single text is a list of one value. An empty array is allowed and gives an attribute without
// values, unlike the null of a set step, which removes the attribute.
std::vector<std::string> values_of(const json &v, const std::string &where)
{
    std::vector<std::string> out;
    if (v.is_string()) {
        out.push_back(expand(v.get<std::string>(), where));
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string())
                throw BadFile(where + "/" + std::to_string(i) + ": a text is required");
            out.push_back(expand(v[i].get<std::string>(), where));
        }
    } else {
        throw BadFile(where + ": a text or an array of texts is required");
    }
    return out;
}

// The first key found of the known kinds decides the kind. Each branch then allows just its own
// keys, so a step that mixes two kinds, such as "call" and "note", is refused instead of half
// used.
Step parse_step(const json &j, const std::string &where)
{
    Step s{};
    s.where = where;
    if (j.contains("call")) {
        only_keys(j, where, {"call", "expect", "until", "every_ms", "max", "reason", "remote"});
        s.kind = Kind::Call;
        s.entry = text_at(j, "call", where);
        bool known = false;
        for (const Named &e : kEntries)
            known = known || s.entry == e.name;
        if (!known)
            throw BadFile(where + "/call: unknown entry point \"" + s.entry + "\"");
        bool monitor = s.entry == "monitor";
        if (j.contains("expect")) {
            s.has_expect = true;
            // Names such as MON_ONLINE make sense for a monitor's answer only; for the other entry
            // points the table is empty and a number is required.
            s.expect = monitor ? named_value(j["expect"], kResults, std::size(kResults), where + "/expect")
                               : named_value(j["expect"], nullptr, 0, where + "/expect");
        }
        if (j.contains("until")) {
            // Repeating is limited to monitor because run_call() would otherwise issue a command
            // such as online several times.
            if (!monitor)
                throw BadFile(where + "/until: only a monitor repeats");
            s.has_until = true;
            s.until = named_value(j["until"], kResults, std::size(kResults), where + "/until");
        }
        if (j.contains("remote")) {
            std::string r = text_at(j, "remote", where);
            if (r != "cached" && r != "none")
                throw BadFile(where + "/remote: \"cached\" or \"none\"");
            s.has_cached = true;
            s.cached = r == "cached";
        }
        // value() gives the default when the key is absent, but throws when the type is wrong;
        // main() catches that exception along with BadFile.
        s.every_ms = j.value("every_ms", 1000);
        s.max_calls = j.value("max", 10);
        s.reason = j.value("reason", 0);
    } else if (j.contains("set")) {
        only_keys(j, where, {"set"});
        const json &a = j["set"];
        only_keys(a, where + "/set", {"name", "value", "notify"});
        s.kind = Kind::Set;
        s.name = text_at(a, "name", where + "/set");
        if (!a.contains("value"))
            throw BadFile(where + "/set/value: a value (or null to remove) is required");
        // null asks for removal, so it has to be told apart from a missing key, which is an error.
        s.remove = a["value"].is_null();
        if (!s.remove)
            s.values = values_of(a["value"], where + "/set/value");
        s.notify = a.value("notify", false);
    } else if (j.contains("local_attribute")) {
        only_keys(j, where, {"local_attribute"});
        const json &a = j["local_attribute"];
        only_keys(a, where + "/local_attribute", {"name", "value"});
        s.kind = Kind::LocalAttribute;
        s.name = text_at(a, "name", where + "/local_attribute");
        s.text = text_at(a, "value", where + "/local_attribute");
    } else if (j.contains("file")) {
        only_keys(j, where, {"file"});
        only_keys(j["file"], where + "/file", {"path", "present"});
        s.kind = Kind::File;
        s.path = text_at(j["file"], "path", where + "/file");
        s.present = j["file"].value("present", true);
    } else if (j.contains("sync")) {
        only_keys(j, where, {"sync", "timeout_s"});
        s.kind = Kind::Sync;
        s.name = text_at(j, "sync", where);
        // The name becomes a file name in the sync folder; a slash would lead to another one.
        if (s.name.empty() || s.name.find('/') != std::string::npos)
            throw BadFile(where + "/sync: a plain name is required");
        s.timeout_s = j.value("timeout_s", 120.0);
    } else if (j.contains("wait_state")) {
        only_keys(j, where, {"wait_state"});
        const json &w = j["wait_state"];
        only_keys(w, where + "/wait_state", {"cluster", "node", "state", "within_s"});
        s.kind = Kind::WaitState;
        s.cluster = text_at(w, "cluster", where + "/wait_state");
        if (s.cluster != "local" && s.cluster != "remote")
            throw BadFile(where + "/wait_state/cluster: \"local\" or \"remote\"");
        s.node = text_at(w, "node", where + "/wait_state");
        if (!w.contains("state"))
            throw BadFile(where + "/wait_state/state: a state is required");
        s.state = state_value(w["state"], where + "/wait_state/state");
        s.within_s = w.value("within_s", 60.0);
    } else if (j.contains("note")) {
        only_keys(j, where, {"note"});
        s.kind = Kind::Note;
        s.text = text_at(j, "note", where);
    } else {
        throw BadFile(where + ": a step is one of call, set, local_attribute, file, sync, wait_state, note");
    }
    return s;
}

// Reads and checks the complete file before any step runs, so a mistake in the last step cannot
// leave the clusters half way through a run.
Plan load_plan(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw BadFile("cannot read the file");
    json j;
    try {
        j = json::parse(in);
    } catch (const json::parse_error &e) {
        throw BadFile(std::string("JSON syntax error: ") + e.what());
    }
    only_keys(j, "", {"description", "resource", "attributes", "local_group", "remote_group", "steps"});
    Plan p;
    p.description = j.value("description", "");
    p.resource = text_at(j, "resource", "");
    p.local_group = text_at(j, "local_group", "");
    p.remote_group = text_at(j, "remote_group", "");
    if (!j.contains("attributes") || !j["attributes"].is_object())
        throw BadFile("/attributes: an object is required");
    for (auto it = j["attributes"].begin(); it != j["attributes"].end(); ++it) {
        std::string where = "/attributes/" + it.key();
        // The password is written in clear as {"encode": ...}, usually as a "${NAME}" reference,
        // and encoded here with the fixed base 'A', so equal input gives an equal attribute from
        // run to run.
        if (it.key() == "Password" && it->is_object()) {
            only_keys(*it, where, {"encode"});
            p.clear_password = text_at(*it, "encode", where);
            p.attributes.push_back({it.key(), {yondra_password::encode(p.clear_password, 'A')}});
        } else {
            p.attributes.push_back({it.key(), values_of(*it, where)});
        }
    }
    // Also reached when Password is given as a plain text: that would do for the module, but
    // connect() needs the clear text for the remote cluster.
    if (p.clear_password.empty())
        throw BadFile("/attributes/Password: give {\"encode\": clear text}, to read the remote state");
    if (!j.contains("steps") || !j["steps"].is_array())
        throw BadFile("/steps: an array is required");
    // The index in "where" counts from 0, so "/steps/0" in a message is the first step.
    for (size_t i = 0; i < j["steps"].size(); ++i)
        p.steps.push_back(parse_step(j["steps"][i], "/steps/" + std::to_string(i)));
    return p;
}

// ---------------------------------------------------------------- the run

using MonitorFn = int32_t (*)(const char *, const char *const *, void *);
using OpenCloseFn = void (*)(const char *, const char *const *);
using CommandFn = uint32_t (*)(const char *, const char *const *);
using AttrChangedFn = void (*)(const char *, const char *, void *, void *);
using CleanFn = uint32_t (*)(const char *, int32_t, const char *const *);
using ShutdownFn = void (*)(void);
using StartupFn = int32_t (*)(void);

// Flushes after each line, so that whoever follows a piped run sees it as it happens, and the
// lines before a crash in the module are not lost.
void line(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string last_error()
{
    // The text is copied out of the record before HRXFreeError() releases it.
    HRXErrorRecord *r = HRXApiGetLastError();
    std::string text = r ? "[" + std::to_string(r->id) + "] " + (r->message ? r->message : "")
                         : "no error record";
    HRXFreeError();
    return text;
}

// Carries out one plan: it loads and starts the module, runs the steps in order and shuts the
// module down. It holds two sets of connections apart: the module's own, reached through the entry
// points, and local_ and remote_, with which the program looks at the clusters independently. The
// options are held by reference and must outlive the object; the plan is its own copy, which set
// steps modify.
class Runner {
public:
    Runner(const Options &opt, Plan plan) : opt_(opt), plan_(std::move(plan)) {}

    int run()
    {
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
        if (!home_.ok()) {
            std::fprintf(stderr, "yondra-cluster-run: cannot make a temporary HRX_HOME\n");
            return 1;
        }
        // Set before the module is loaded and started, so that its markers go to the temporary
        // directory and not to a real installation's.
        host::set_environment("HRX_HOME", home_.path());
        std::string path = opt_.module.empty()
                               ? host::executable_dir() + "/" + host::default_module_name()
                               : opt_.module;
        std::string why;
        if (!module_.load(path, &why)) {
            std::fprintf(stderr, "yondra-cluster-run: cannot load module %s: %s\n", path.c_str(),
                         why.c_str());
            return 1;
        }
        // This is the one function looked up by name in the module; the others are fetched from
        // the framework's table of slots once startup has run.
        auto startup = reinterpret_cast<StartupFn>(module_.symbol("HRXAgStartup"));
        if (!startup) {
            std::fprintf(stderr, "yondra-cluster-run: module %s exports no HRXAgStartup\n",
                         path.c_str());
            return 1;
        }
        // The clock starts again here, so the times in the timeline leave out the loading of the
        // module.
        start_ = Clock::now();
        line("module: " + base_name(path));
        line("HRXAgStartup -> " + std::to_string(startup()));
        show_log("hrxapi_init");
        if (!plan_.description.empty())
            line("run: " + plan_.description);
        line("local cluster: this node " + local_node() + ", group " + plan_.local_group);
        line("remote cluster: " + attribute("IpAddress") + ":" + attribute("Port") + " as " +
             attribute("Username") + ", group " + plan_.remote_group);
        show_states();

        // The first failing step ends the list, as later steps build on earlier ones, but the
        // shutdown below still takes place and is logged.
        for (const Step &s : plan_.steps) {
            if (!run_step(s))
                break;
            // A note changes nothing, and a wait has just printed the state it was looking for;
            // the other kinds may have moved a group.
            if (s.kind != Kind::Note && s.kind != Kind::WaitState)
                show_states();
        }

        // Slot 10 has no entry in kEntries, so a steps file cannot call shutdown; it happens once,
        // here.
        if (auto shutdown = reinterpret_cast<ShutdownFn>(HRXSiFwEntryPoint(10))) {
            shutdown();
            line(time_prefix() + "shutdown");
            show_log("hrxapi_exit");
        } else {
            line(time_prefix() + "shutdown: slot 10 is not set");
            failed_ = true;
        }
        // This program's own connections are closed first; otherwise they would be counted among
        // the objects still outstanding. The count is printed for the reader and does not change
        // the exit status.
        drop(local_);
        drop(remote_);
        show_outstanding();
        return failed_ ? 1 : 0;
    }

private:
    const Options &opt_;
    Plan plan_;
    host::TempHome home_;
    host::Module module_;
    Clock::time_point start_ = Clock::now();
    // Index of the first log record not yet shown. show_log() moves it on, so each record is
    // handled under the call that caused it.
    int32_t log_seen_ = 0;
    bool failed_ = false;
    HRXHandle local_ = nullptr, remote_ = nullptr; // this program's own view of the clusters

    static std::string base_name(const std::string &path)
    {
        size_t cut = path.find_last_of('/');
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }

    std::string time_prefix() const
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "t=%.1fs ",
                      std::chrono::duration<double>(Clock::now() - start_).count());
        return buf;
    }

    // Gives the first value, or an empty text if the attribute is missing or has none. It reads
    // the current list, so a connection opened after a set step uses the changed address.
    std::string attribute(const std::string &name) const
    {
        for (const Attribute &a : plan_.attributes)
            if (a.name == name && !a.values.empty())
                return a.values.front();
        return "";
    }

    void show_log(const std::string &label)
    {
        int32_t n = HRXSiFwLogCount();
        for (; log_seen_ < n; ++log_seen_) {
            HRXSiLogRecord r{};
            if (HRXSiFwLogGet(log_seen_, &r) != 0)
                break;
            // An empty line from host::log_line() means that the record is not to be shown; it
            // still counts as seen.
            std::string text = host::log_line(r, label, opt_.full_log, home_.path());
            if (!text.empty())
                line(text);
        }
    }

    std::string markers_text() const
    {
        std::string text;
        for (const char *m : kMarkers) {
            // Being able to open the file is the test for the marker; its contents do not matter.
            if (std::FILE *f = std::fopen(home_.marker_path(plan_.resource, m).c_str(), "rb")) {
                std::fclose(f);
                text += (text.empty() ? "" : ",") + std::string(m);
            }
        }
        return text.empty() ? "none" : text;
    }

    // ---- this program's own connections, for the states shown after each step

    static void drop(HRXHandle &h)
    {
        // Accepts a null handle, so it can be called whether or not the connection was ever made.
        // The error record is released too, so a caller that wants its text has to take it first.
        if (h)
            HRXClusterClose(h, 0);
        HRXFreeError();
        h = nullptr;
    }

    bool connect(bool remote, std::string *why)
    {
        // A reference, so the new handle lands in the member and is reused by later looks. After a
        // failure it is null and the next call tries again.
        HRXHandle &h = remote ? remote_ : local_;
        if (h)
            return true;
        h = remote ? HRXClusterOpen(attribute("IpAddress").c_str(),
                                    std::atoi(attribute("Port").c_str()),
                                    attribute("Username").c_str(), plan_.clear_password.c_str(),
                                    3000, nullptr)
                   : HRXClusterOpenLocal(3000, nullptr);
        if (!h)
            *why = last_error();
        return h != nullptr;
    }

    std::string local_node()
    {
        std::string why;
        char *name = nullptr;
        if (!connect(false, &why))
            return "unknown (" + why + ")";
        if (HRXClusterGetServerName(local_, &name, nullptr) != 0)
            return "unknown (" + last_error() + ")";
        // The name is copied, since HRXFreeStr() releases the API's string.
        std::string out = name;
        HRXFreeStr(&name);
        return out;
    }

    // The group's state per node; false with the reason when it cannot be read. A failed
    // connection is dropped, so that the next look connects again.
    bool states(bool remote, std::vector<std::pair<std::string, uint32_t>> *out, std::string *why)
    {
        out->clear();
        if (!connect(remote, why))
            return false;
        // Again a reference: drop() below has to clear the member, not a local copy, for the
        // reconnect to happen.
        HRXHandle &h = remote ? remote_ : local_;
        const std::string &group = remote ? plan_.remote_group : plan_.local_group;
        HRXStateInfo *info = nullptr;
        if (HRXObjGetState(h, OBJ_GROUP, group.c_str(), 0, &info, nullptr) != 0) {
            *why = last_error();
            // Comes after last_error(), because drop() releases the error record.
            drop(h);
            return false;
        }
        // The listing is nested, groups of entries with items per node; it is flattened into pairs
        // of node and state, copied before the listing is released.
        for (int32_t e = 0; e < info->count; ++e)
            for (int32_t i = 0; i < info->entries[e].count; ++i)
                out->emplace_back(info->entries[e].items[i].system, info->entries[e].items[i].state);
        HRXFreeStateInfo(&info);
        return true;
    }

    void show_states()
    {
        // Both clusters are always shown, local first. One that cannot be read gets its reason on
        // the line and does not fail the step, since some runs cut the connection on purpose or
        // stop a cluster.
        for (bool remote : {false, true}) {
            std::vector<std::pair<std::string, uint32_t>> items;
            std::string why, text;
            if (states(remote, &items, &why)) {
                for (const auto &i : items)
                    text += (text.empty() ? "" : ", ") + i.first + " " + state_text(i.second);
            } else {
                text = "cannot be read: " + why;
            }
            line(std::string("  = ") + (remote ? "remote " + plan_.remote_group
                                               : "local " + plan_.local_group) +
                 ": " + text);
        }
    }

    void show_outstanding()
    {
        static const char *const kKinds[] = {"connections", "strings", "listings",
                                             "attrs",       "cntl",    "errors"};
        std::string text;
        // Kinds with a count of zero are skipped, so "none" means that each of the six came back
        // as zero.
        for (const char *k : kKinds)
            if (int32_t n = HRXPcmkOutstanding(k))
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + k;
        line("outstanding API objects: " + (text.empty() ? std::string("none") : text));
    }

    // ---- steps

    bool fail(const Step &s, const std::string &why)
    {
        // The result is always false, so that a step can report and leave with a single return.
        line("step " + s.where + " failed: " + why);
        failed_ = true;
        return false;
    }

    // Calls one entry point with the current attributes and prints its line of the timeline.
    // *result is written for monitor, online, offline and clean; for the others it keeps what the
    // caller put there, which is 0, and the timeline shows "-".
    bool call(const Step &s, const std::string &entry, int64_t *result)
    {
        int32_t slot = 0;
        for (const Named &e : kEntries)
            if (entry == e.name)
                slot = e.value;
        HRXAgEntryPointFn fn = HRXSiFwEntryPoint(slot);
        if (!fn)
            return fail(s, "the module set no entry point for " + entry);
        // The list is built anew for each call, so set steps take effect on the next one. args
        // points into it, so it has to live until the entry point has returned.
        host::ArgList list;
        host::build_args(plan_.attributes, list);
        const char *const *args = list.ptrs.data();
        const char *name = plan_.resource.c_str();
        std::string shown = "-";
        // The table holds one generic function type, so each pointer is cast back to the signature
        // of its entry point. Choosing the wrong one would be undefined behaviour, which is why
        // the branches go by name.
        if (entry == "monitor") {
            *result = reinterpret_cast<MonitorFn>(fn)(name, args, nullptr);
            shown = result_text(static_cast<int32_t>(*result));
        } else if (entry == "online" || entry == "offline") {
            *result = reinterpret_cast<CommandFn>(fn)(name, args);
            shown = std::to_string(*result);
        } else if (entry == "clean") {
            *result = reinterpret_cast<CleanFn>(fn)(name, s.reason, args);
            shown = std::to_string(*result);
        } else if (entry == "attr_changed") {
            reinterpret_cast<AttrChangedFn>(fn)(name, name, nullptr, nullptr);
        } else {
            reinterpret_cast<OpenCloseFn>(fn)(name, args);
        }
        // Markers and cookie are read right after the call, so the line shows what the call left
        // behind. A cookie other than 0 is taken as a cached remote connection.
        line(time_prefix() + entry + " " + plan_.resource + " -> " + shown + " | markers: " +
             markers_text() + " | remote: " + (HRXAgGetCookie(name) != 0 ? "cached" : "none"));
        show_log("yondra_" + entry);
        return true;
    }

    bool run_call(const Step &s)
    {
        int64_t result = 0;
        // Without "until" the loop ends after one call. With it, the limit counts calls, not
        // pauses: max 3 means up to three monitors with two sleeps between them, and no sleep
        // after the last.
        for (int32_t n = 1;; ++n) {
            if (!call(s, s.entry, &result))
                return false;
            if (!s.has_until || result == s.until)
                break;
            if (n >= s.max_calls)
                return fail(s, "monitor did not answer " + result_text(static_cast<int32_t>(s.until)) +
                                   " within " + std::to_string(s.max_calls) + " calls");
            std::this_thread::sleep_for(std::chrono::milliseconds(s.every_ms));
        }
        // Checked once, after the last call, so the answers and cookies of earlier repeats do not
        // matter.
        bool cached = HRXAgGetCookie(plan_.resource.c_str()) != 0;
        if (s.has_cached && cached != s.cached)
            return fail(s, std::string("the remote connection is ") + (cached ? "cached" : "not cached"));
        if (s.has_expect && result != s.expect) {
            bool monitor = s.entry == "monitor";
            return fail(s, s.entry + " answered " +
                               (monitor ? result_text(static_cast<int32_t>(result)) : std::to_string(result)) +
                               ", expected " +
                               (monitor ? result_text(static_cast<int32_t>(s.expect)) : std::to_string(s.expect)));
        }
        return true;
    }

    bool run_set(const Step &s)
    {
        // The plan's own list is changed first, so that attr_changed, if it follows, and all later
        // calls see the new value.
        host::set_attribute(plan_.attributes, s.name, s.values, s.remove);
        std::string shown;
        for (const std::string &v : s.values)
            shown += (shown.empty() ? "\"" : ", \"") + v + "\"";
        std::string text = time_prefix() + plan_.resource + ": attribute " + s.name +
                           (s.remove ? std::string(" removed") : " = [" + shown + "]");
        if (!s.notify) {
            line(text);
            return true;
        }
        // As in the framework, a change is reported only for attributes the module registered for.
        // An unregistered one is not a failure; the line says that no report was made.
        if (!HRXSiFwIsRegistered(plan_.resource.c_str(), s.name.c_str())) {
            line(text + " (no change report: not registered)");
            return true;
        }
        line(text + " (change reported)");
        int64_t ignored = 0;
        return call(s, "attr_changed", &ignored);
    }

    // The resource's attribute in the local cluster, written as the agent writes it (through
    // the API): what the agent on another node of the cluster would have left there.
    bool run_local_attribute(const Step &s)
    {
        std::string why;
        if (!connect(false, &why))
            return fail(s, "no local connection: " + why);
        // The second call runs only if the first succeeded, so a null attribute is never sent to
        // the cluster.
        HRXAttr a = nullptr;
        bool ok = HRXAttrFillStr(s.name.c_str(), 0, 0, s.text.c_str(), &a, nullptr) == 0 &&
                  HRXObjSetAttribute(local_, OBJ_RESOURCE, plan_.resource.c_str(), a, nullptr) == 0;
        if (!ok)
            why = last_error();
        // Released on success and failure alike, but after last_error() has copied the message.
        HRXFreeAttr(&a);
        if (!ok)
            return fail(s, "cannot set " + s.name + ": " + why);
        line(time_prefix() + "local cluster: " + plan_.resource + " " + s.name + " = \"" + s.text + "\"");
        return true;
    }

    bool run_file(const Step &s)
    {
        // Making a file that exists empties it and succeeds, while removing one that is not there
        // fails the step.
        if (s.present) {
            std::ofstream f(s.path);
            if (!f)
                return fail(s, "cannot make " + s.path);
        } else if (std::remove(s.path.c_str()) != 0) {
            return fail(s, "cannot remove " + s.path);
        }
        line(time_prefix() + (s.present ? "made " : "removed ") + s.path);
        return true;
    }

    // Asks whoever drives this run (outside the cluster's namespaces) to act: the request is a
    // file NAME in the sync folder, the answer NAME.done.
    bool run_sync(const Step &s)
    {
        std::string dir = opt_.sync_dir.empty() ? (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
                                                : opt_.sync_dir;
        std::string request = dir + "/" + s.name, done = request + ".done";
        // An answer left over from an earlier run would be taken for this one's, so it is removed
        // before the request appears.
        std::remove(done.c_str());
        if (!std::ofstream(request))
            return fail(s, "cannot make " + request);
        line(time_prefix() + "sync " + s.name + ": asked");
        auto end = Clock::now() + std::chrono::duration<double>(s.timeout_s);
        // The answer is there as soon as the file can be opened; its contents are not read, so an
        // empty file will do.
        while (!std::ifstream(done)) {
            if (Clock::now() >= end) {
                // The request is withdrawn, so that the driver does not act on it after the run
                // has given up.
                std::remove(request.c_str());
                return fail(s, "no answer to sync " + s.name + " within " +
                                   std::to_string(static_cast<int>(s.timeout_s)) + " s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::remove(done.c_str());
        std::remove(request.c_str());
        line(time_prefix() + "sync " + s.name + ": done");
        return true;
    }

    bool run_wait_state(const Step &s)
    {
        bool remote = s.cluster == "remote";
        // The deadline is tested after each look, so the state is read at least once even with
        // within_s at 0, and a state reached by the last look still counts.
        auto end = Clock::now() + std::chrono::duration<double>(s.within_s);
        std::string seen = "nothing";
        for (;;) {
            std::vector<std::pair<std::string, uint32_t>> items;
            std::string why;
            if (states(remote, &items, &why)) {
                // "ANY" is satisfied by the first node in the wanted state; any other text has to
                // equal the node's name.
                bool any = s.node == "ANY";
                seen = "no item for " + s.node;
                for (const auto &i : items) {
                    if (!any && i.first != s.node)
                        continue;
                    seen = any ? seen : state_text(i.second);
                    // The whole state must be equal, not just contain the bits: a group that is
                    // ONLINE|STARTING (20) does not satisfy a wait for ONLINE (4).
                    if (i.second == s.state) {
                        line(time_prefix() + s.cluster + ": " + i.first + " is " + state_text(i.second));
                        return true;
                    }
                }
            } else {
                // A cluster that cannot be read does not end the wait. The reason is kept for the
                // final message and the next round tries again, so a wait can span a cluster's
                // restart.
                seen = why;
            }
            if (Clock::now() >= end)
                return fail(s, s.cluster + " " + s.node + " not " + state_text(s.state) + " within " +
                                   std::to_string(static_cast<int>(s.within_s)) + " s (last: " + seen + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    bool run_step(const Step &s)
    {
        switch (s.kind) {
        case Kind::Call:
            return run_call(s);
        case Kind::Set:
            return run_set(s);
        case Kind::LocalAttribute:
            return run_local_attribute(s);
        case Kind::File:
            return run_file(s);
        case Kind::Sync:
            return run_sync(s);
        case Kind::WaitState:
            return run_wait_state(s);
        case Kind::Note:
            line("# " + s.text);
            return true;
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last, without its value, fails this test and ends in the usage message,
        // since it starts with "-". So does a second steps file, because steps is then already
        // filled.
        if ((a == "--module" || a == "--sync") && i + 1 < argc) {
            (a == "--module" ? opt.module : opt.sync_dir) = argv[++i];
        } else if (a == "--full-log") {
            opt.full_log = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && opt.steps.empty()) {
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
    // Catches std::exception and not just BadFile, as the JSON library throws types of its own,
    // for example when "max" is a text.
    try {
        plan = load_plan(opt.steps);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yondra-cluster-run: %s: %s\n", opt.steps.c_str(), e.what());
        return 2;
    }
    // opt is a local of main() and so outlives the temporary Runner, which keeps a reference to
    // it.
    return Runner(opt, std::move(plan)).run();
}
