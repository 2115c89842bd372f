/* Stand-in cluster management API: an in-memory model of a local cluster and any number of
 * remote ones, with a call trace, outstanding counts of everything handed out, injected
 * failures and a virtual clock for group transitions. One global mutex guards everything;
 * the last error is per thread.
 *
 * Error records: 1001 "cannot reach cluster at <address>:<port>", 1002 "authentication
 * failed for user <user>", 1003 "cannot reach the local cluster", 1004 "invalid connection
 * handle", 1005 "connection to cluster lost", 1006 "no such group: <g>", 1007 "no such
 * system: <s>" (or "no system to bring the group online on"), 1008 "no such resource: <r>",
 * 1009 "invalid argument: <what> is null", 1010 "this system is not known", 1011
 * "unsupported object type <n>", 1012 "invalid attribute handle", 1013 "invalid control
 * list" / "control list not started", 9000+k "injected failure in <op>" (k: the rule's
 * position, 1 for the first added since the last clear), 9500+k the same for a rule of the
 * calling thread only.
 *
 * Misuse (a caller bug, recorded as one line besides the usual answer): a null, unknown or
 * closed connection handle in any call that takes one, a null, unknown or released attribute
 * handle, a release of a text, listing, attribute handle or control list that was never
 * handed out or is released already (a null reference is no misuse), an unknown control list
 * given to an open or a fill, and HRXFreeError with no current record.
 *
 * Trace lines: Name(arg, ...) -> result. Texts quoted, null as null, connections h1, h2...,
 * attribute handles a1, a2..., out-pointers &out, passwords "***", control lists
 * cntl[1, 53="LDAP"]. Results: the value, then an out-value where there is one (0 "lsg1",
 * 0 a1 5, 0 [["rsys1":1]]); a failure adds error <id> "<message>" or no error record;
 * releases answer freed or ignored. */
#include "hrx_standin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// set_error stores these ids in the record. The last two are bases: injected() adds the rule's
// index plus one, so the first rule for all threads gives 9001 and the second rule of one thread
// gives 9502. The two ranges stay distinct for up to 500 rules of the first kind.
enum : int32_t {
    ERR_UNREACHABLE = 1001,
    ERR_AUTH = 1002,
    ERR_LOCAL_UNREACHABLE = 1003,
    ERR_BAD_HANDLE = 1004,
    ERR_CONNECTION_LOST = 1005,
    ERR_NO_GROUP = 1006,
    ERR_NO_SYSTEM = 1007,
    ERR_NO_RESOURCE = 1008,
    ERR_NULL_ARGUMENT = 1009,
    ERR_NO_THIS_SYSTEM = 1010,
    ERR_OBJECT_TYPE = 1011,
    ERR_BAD_ATTR = 1012,
    ERR_BAD_CNTL = 1013,
    ERR_INJECTED = 9000,
    ERR_INJECTED_THREAD = 9500
};

// kOffline and kOnline are the states a command ends in. The other two are shown only while a
// transition is under way, that is when the cluster has a delay above zero.
constexpr uint32_t kOffline = 1;
constexpr uint32_t kOnline = 4;
constexpr uint32_t kOfflineStarting = 17;
constexpr uint32_t kOnlineStopping = 36;

// A system may occur in several items of one group: HRXSiListingAddItem appends without looking.
// Writers therefore update each match, while HRXSiGetState answers with the first.
struct Item {
    std::string system;
    uint32_t state;
};
using Entry = std::vector<Item>;

// With has false the name is in the map but carries no value; HRXObjGetAttribute answers that
// exactly like a name that was never set.
struct GroupAttr {
    bool has;
    int32_t value;
};

// find_group hands out pointers into the cluster's vector of these. Adding a group can move them,
// so such a pointer must not be kept beyond the call that looked it up.
struct Group {
    std::string name;
    std::vector<Entry> listing;
    std::map<std::string, GroupAttr> attrs;
    uint64_t epoch = 0; /* bumped by every change of the listing */
};

// A null value given to the control interface becomes has == false with an empty text, which keeps
// "no value" apart from a value that is the empty text.
struct ResAttr {
    bool has;
    std::string value;
    bool localized;
};

// The group is held by name and is not checked against the cluster's groups, so a resource can
// name a group that does not exist.
struct Resource {
    std::string name;
    std::string group;
    std::map<std::string, ResAttr> attrs;
};

// A cluster's id is its index in World::clusters. Index 0 is created together with the world and
// has no address or user; HRXClusterOpen skips it.
struct Cluster {
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    std::vector<std::string> systems;
    // Tells a system name set by hand from none at all. While it is false, HRXClusterGetServerName
    // falls back to the first entry of systems.
    bool this_set = false;
    std::string this_system;
    std::vector<Group> groups;
    std::vector<Resource> resources;
    bool reachable = true;
    int32_t delay = 0;
    uint64_t epoch = 0; /* bumped by every state or reachability change */
};

// Holds the cluster's index and not its address, as the vector of clusters may move when another
// one is added. The number repeats the map key so that a close can erase the entry.
struct Connection {
    int32_t cluster;
    int number;
};

// A copy of one attribute, taken when the handle is made; later changes to the model do not show
// in it. is_int decides whether int_value or text counts, and with has false both getters succeed
// with a null result.
struct AttrValue {
    std::string name;
    bool has = false;
    bool is_int = false;
    int32_t int_value = 0;
    std::string text;
    bool localized = false;
    int number = 0;
};

struct CntlItem {
    int32_t code;
    std::vector<std::unique_ptr<std::string>> values; /* null: a null text */
};

// The caller's HRXCntlInfo is the plain address of this object. Membership in World::cntl_lists
// tells whether it is still alive, so look it up there before following the pointer.
struct CntlList {
    std::vector<CntlItem> items;
};

// record.message points into message, so the box lives on the heap and only its owner pointer is
// moved. The address of record is both what the caller gets and the key in World::errors.
struct ErrorBox {
    HRXErrorRecord record;
    std::string message;
    uint64_t serial;
};

// Names the group and system as text and looks them up again when due, since pointers into the
// model could be stale by then. due is a time on the virtual clock, in milliseconds.
struct Pending {
    int32_t cluster;
    std::string group;
    std::string system;
    uint32_t target;
    int64_t due;
};

// nth counts from 1 and times is the length of the failing stretch, where 0 or less means without
// end. seen counts the matching calls since the rule was added.
struct Rule {
    bool any;
    std::string op;
    int32_t nth;
    int32_t times;
    bool with_record;
    int32_t seen;
};

constexpr size_t kDefaultTraceLimit = 100000;
// Past this many lines only misuse_count goes on rising, so the count can be larger than the
// number of lines HRXSiMisuseLine can return.
constexpr size_t kMisuseLinesKept = 1000;

// Holds the whole model so that a reset can replace it by one assignment. clusters must never be
// empty, because HRXClusterOpenLocal indexes the local cluster without a check.
struct World {
    std::vector<Cluster> clusters;
    /* Live connections only, keyed by number. Handles are opaque numbers that are never
     * reused, so a closed one is still known as closed without being kept. */
    std::map<int, Connection> connections;
    // Numbers start at 1 because handed_out_number uses 0 for "no such handle".
    int next_connection = 1;
    // Addresses made by copy_text and not yet released. Nothing frees them on its own: HRXFreeStr
    // and reset_world do.
    std::set<char *> strings;
    std::map<HRXStateInfo *, int> listings;
    int next_listing = 1;
    /* Attribute handles work the same way; the values stay on the heap so that texts handed
     * out by HRXAttrGetStr keep their address. */
    std::map<int, std::unique_ptr<AttrValue>> attrs;
    int next_attr = 1;
    std::set<CntlList *> cntl_lists;
    // Holds the records of all threads. A record left behind by a thread that has ended stays
    // here, and counts as outstanding, until the next reset.
    std::map<HRXErrorRecord *, std::unique_ptr<ErrorBox>> errors;
    uint64_t next_serial = 1;
    std::vector<Pending> pending;
    // Moves only through HRXSiAdvanceClock; real time has no effect on transitions.
    int64_t clock = 0;
    std::vector<Rule> rules;
    std::map<std::thread::id, std::vector<Rule>> thread_rules;
    // Failures injected into calls of each thread, by either sort of rule. Clearing the rules
    // leaves these counts alone; a reset drops them.
    std::map<std::thread::id, int32_t> thread_fired;
    std::deque<std::string> trace; /* deque: returned line pointers survive appends */
    size_t trace_limit = kDefaultTraceLimit;
    // Calls per function name. They are counted even while tracing is off, and HRXSiTraceClear
    // empties them together with the trace.
    std::map<std::string, int32_t> calls;
    std::deque<std::string> misuse; /* at most kMisuseLinesKept, the first ones */
    int32_t misuse_count = 0;
    bool initialised = false;
};

// Not recursive. Each exported function takes it once, HRXGrpOnline and HRXGrpOffline through
// group_command, and the helpers below expect it to be held; locking it again in a helper would
// hang the call.
std::mutex g_mutex;

// The world is made on first use, with the local cluster in place, and is never deleted, so code
// that runs late in process shutdown still finds it.
World &world()
{
    static World *w = [] {
        World *fresh = new World();
        fresh->clusters.emplace_back();
        return fresh;
    }();
    return *w;
}

// The pointer may outlive its record, as a reset on another thread frees all of them. Go through
// current_error, which checks it, and never follow it directly.
struct LastError {
    HRXErrorRecord *record;
    uint64_t serial;
};
thread_local LastError t_last = {nullptr, 0};

/* ---- handles ---- */

/* Handle values are a tag in the top bits and a number that is never reused. The values are
 * no addresses (on 64-bit hosts not even canonical ones), so a caller that dereferences one
 * crashes at once instead of reading something plausible. */
constexpr unsigned kTagShift = sizeof(uintptr_t) * 8 - 4;
// The top four bits hold the kind of handle and the rest the number. The tag keeps an attribute
// handle from passing as a connection.
constexpr uintptr_t kTagMask = uintptr_t(0xF) << kTagShift;
constexpr uintptr_t kConnectionTag = uintptr_t(0x1) << kTagShift;
constexpr uintptr_t kAttrTag = uintptr_t(0x2) << kTagShift;

// On a 64-bit host connection 1 becomes 0x1000000000000001 and attribute 5 becomes
// 0x2000000000000005.
void *encode_handle(uintptr_t tag, int number)
{
    return reinterpret_cast<void *>(tag | static_cast<uintptr_t>(number));
}

/* The number of a handle of that kind that was handed out at some time, or 0. */
int handed_out_number(const void *handle, uintptr_t tag, int next)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    if ((v & kTagMask) != tag)
        return 0;
    const uintptr_t n = v & ~kTagMask;
    // next is the number that will be given out next, so valid ones run from 1 to next - 1: with
    // next at 4, number 3 is known and 4 is not. A closed handle still passes; whether it is live
    // is for the caller to look up.
    return n >= 1 && n < static_cast<uintptr_t>(next) ? static_cast<int>(n) : 0;
}

/* The same form on every platform (%p differs between C runtimes). */
std::string address_text(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Adds to the misuse record only. The last error is left as it is, so a caller that must fail sets
// it separately.
void misuse(const char *op, const std::string &what)
{
    World &w = world();
    ++w.misuse_count;
    if (w.misuse.size() < kMisuseLinesKept)
        w.misuse.push_back(std::string(op) + ": " + what);
}

/* ---- last error ---- */

ErrorBox *current_error()
{
    World &w = world();
    if (!t_last.record)
        return nullptr;
    auto it = w.errors.find(t_last.record);
    // The pointer is used as a key before anything is read through it, because the record may have
    // been freed. The serial must match too, since a later box can be placed at the same address.
    if (it == w.errors.end() || it->second->serial != t_last.serial) {
        t_last = {nullptr, 0};
        return nullptr;
    }
    return it->second.get();
}

// Frees only the calling thread's record. A pointer that HRXApiGetLastError returned earlier on
// this thread is dead after this.
void drop_current_error()
{
    if (ErrorBox *box = current_error())
        world().errors.erase(&box->record);
    t_last = {nullptr, 0};
}

// Each thread has at most one current record: the previous one is freed before the new one is
// stored, and with it the message text the caller may still hold.
void set_error(int32_t id, const std::string &message)
{
    World &w = world();
    drop_current_error();
    auto box = std::make_unique<ErrorBox>();
    box->message = message;
    box->record.id = id;
    // The text must be in the box before its address is taken. It stays valid because the box does
    // not move when its owner pointer does.
    box->record.message = box->message.c_str();
    box->serial = w.next_serial++;
    // Has to come before the box is given to the map, as the local pointer is empty afterwards.
    t_last = {&box->record, box->serial};
    w.errors[&box->record] = std::move(box);
}

/* ---- trace ---- */

std::string quote(const char *text)
{
    // A null pointer is shown without quotes, so a trace tells it from the text "null". Quotes
    // inside a text are not escaped.
    if (!text)
        return "null";
    return std::string("\"") + text + "\"";
}

// Shows a fixed word in place of the address, so that the same calls give the same trace in every
// run.
std::string pointer_arg(const void *p, const char *shown)
{
    return p ? shown : "null";
}

/* Closed handles keep their name, so a trace shows which connection was used again. */
std::string handle_name(void *handle)
{
    if (!handle)
        return "null";
    // "h?" stands for a value that was never handed out as a connection, an attribute handle
    // included.
    int n = handed_out_number(handle, kConnectionTag, world().next_connection);
    return n ? "h" + std::to_string(n) : std::string("h?");
}

std::string attr_name(void *attr)
{
    if (!attr)
        return "null";
    int n = handed_out_number(attr, kAttrTag, world().next_attr);
    return n ? "a" + std::to_string(n) : std::string("a?");
}

std::string cntl_text(void *list)
{
    if (!list)
        return "null";
    World &w = world();
    CntlList *l = static_cast<CntlList *>(list);
    // Only the address is compared up to this point; a released list must not be read.
    if (!w.cntl_lists.count(l))
        return "cntl?";
    std::string out = "cntl[";
    for (size_t i = 0; i < l->items.size(); ++i) {
        if (i)
            out += ", ";
        const CntlItem &item = l->items[i];
        out += std::to_string(item.code);
        // An item without values shows its code alone, one value gives 53="LDAP", and two give
        // 53={"a", "b"}.
        if (item.values.size() == 1) {
            out += "=" + quote(item.values[0] ? item.values[0]->c_str() : nullptr);
        } else if (!item.values.empty()) {
            out += "={";
            for (size_t v = 0; v < item.values.size(); ++v) {
                if (v)
                    out += ", ";
                out += quote(item.values[v] ? item.values[v]->c_str() : nullptr);
            }
            out += "}";
        }
    }
    return out + "]";
}

// Reads the copy made for the caller, so it must run before free_listing. A group without entries
// is shown as [].
std::string listing_text(const HRXStateInfo *info)
{
    std::string out = "[";
    for (int32_t e = 0; e < info->count; ++e) {
        if (e)
            out += ", ";
        out += "[";
        const HRXStateEntry &entry = info->entries[e];
        for (int32_t i = 0; i < entry.count; ++i) {
            if (i)
                out += ", ";
            out += quote(entry.items[i].system) + ":" + std::to_string(entry.items[i].state);
        }
        out += "]";
    }
    return out + "]";
}

// Collects the text of one API call and writes its trace line. Arguments are appended in the order
// of the calls, and done() or failed() has to come last on every path: there is no destructor that
// writes the line, so a path without either leaves no trace.
class Call {
public:
    // Create it only with the lock held, as it reads and changes the world. The name is kept as a
    // pointer and must outlive the object; the callers pass literals.
    explicit Call(const char *op) : op_(op), recording_(world().trace_limit > 0)
    {
        // Counted on entry, so calls that fail or are ignored count as well, whatever the trace
        // limit.
        ++world().calls[op];
    }
    const char *op() const { return op_; }
    Call &arg(const std::string &text)
    {
        if (!recording_)
            return *this;
        if (!args_.empty())
            args_ += ", ";
        args_ += text;
        return *this;
    }
    Call &arg(int64_t n) { return arg(std::to_string(n)); }
    Call &text(const char *t) { return arg(quote(t)); }
    Call &handle(void *h) { return arg(handle_name(h)); }
    Call &reserved(const void *p) { return arg(pointer_arg(p, "ptr")); }
    Call &out(const void *p) { return arg(pointer_arg(p, "&out")); }
    void done(const std::string &result)
    {
        if (!recording_)
            return;
        World &w = world();
        w.trace.push_back(std::string(op_) + "(" + args_ + ") -> " + result);
        // The oldest lines go first. A pointer from HRXSiTraceLine stays good until its own line
        // is dropped here.
        while (w.trace.size() > w.trace_limit)
            w.trace.pop_front();
    }
    /* Failure value followed by the record the failure left, if any. */
    void failed(const char *value)
    {
        if (!recording_)
            return;
        // Reads the thread's current record, so the error must be set, or dropped by an injected
        // failure without a record, before failed() is called.
        ErrorBox *box = current_error();
        if (box)
            done(std::string(value) + " error " + std::to_string(box->record.id) + " " +
                 quote(box->message.c_str()));
        else
            done(std::string(value) + " no error record");
    }

private:
    const char *op_;
    bool recording_;
    std::string args_;
};

/* ---- failure injection ---- */

/* Every rule naming the operation counts the call; the first rule in force decides. */
int first_in_force(std::vector<Rule> &rules, const char *op)
{
    int fired = -1;
    for (size_t i = 0; i < rules.size(); ++i) {
        Rule &r = rules[i];
        if (!r.any && r.op != op)
            continue;
        ++r.seen;
        // With nth 2 and times 3 the calls numbered 2, 3 and 4 fail, as seen must be below 5. With
        // times 0 or less every call from nth on fails.
        bool in_range = r.seen >= r.nth && (r.times <= 0 || r.seen < r.nth + r.times);
        // The loop goes on after a hit so that later rules count this call too; leaving early
        // would shift the calls on which they fire.
        if (in_range && fired < 0)
            fired = static_cast<int>(i);
    }
    return fired;
}

/* Rules for every thread go first; the calling thread's own rules count the call as well. */
bool injected(const char *op)
{
    World &w = world();
    int fired = first_in_force(w.rules, op);
    bool with_record = fired >= 0 && w.rules[fired].with_record;
    // Index 0 gives 9001. When no general rule fired the value is not used: either a rule of the
    // thread replaces it or the function returns false.
    int32_t id = ERR_INJECTED + fired + 1;
    auto own = w.thread_rules.find(std::this_thread::get_id());
    if (own != w.thread_rules.end()) {
        // Evaluated even when a general rule has fired already, because evaluating is what counts
        // the call for the thread's own rules.
        int mine = first_in_force(own->second, op);
        if (fired < 0 && mine >= 0) {
            fired = mine;
            with_record = own->second[mine].with_record;
            id = ERR_INJECTED_THREAD + mine + 1;
        }
    }
    if (fired < 0)
        return false;
    ++w.thread_fired[std::this_thread::get_id()];
    // Without a record the old error has to go as well; otherwise HRXApiGetLastError would return
    // an earlier failure as if it belonged to this one.
    if (with_record)
        set_error(id, std::string("injected failure in ") + op);
    else
        drop_current_error();
    return true;
}

/* ---- model ---- */

Cluster *cluster_by_id(int32_t id)
{
    World &w = world();
    if (id < 0 || id >= static_cast<int32_t>(w.clusters.size()))
        return nullptr;
    // Points into a vector that HRXSiAddRemoteCluster can move, so use it only within the current
    // call and keep the id instead.
    return &w.clusters[id];
}

// Compares names exactly, including case, and returns null when there is no such group; the caller
// decides whether that is an error or a warning.
Group *find_group(Cluster &c, const std::string &name)
{
    for (Group &g : c.groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

Resource *find_resource(Cluster &c, const std::string &name)
{
    for (Resource &r : c.resources)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool has_system(const Cluster &c, const std::string &name)
{
    return std::find(c.systems.begin(), c.systems.end(), name) != c.systems.end();
}

// Writes the state into each item of that system. A system not listed yet is added to the last
// entry, which is made first if there is none: an empty listing becomes [["rsys1":17]]. Both
// epochs rise even if the state was the same before.
void set_item_state(Cluster &c, Group &g, const std::string &system, uint32_t state)
{
    ++c.epoch;
    ++g.epoch;
    bool found = false;
    for (Entry &e : g.listing)
        for (Item &i : e)
            if (i.system == system) {
                i.state = state;
                found = true;
            }
    if (found)
        return;
    if (g.listing.empty())
        g.listing.emplace_back();
    g.listing.back().push_back({system, state});
}

// A null system cancels the transitions of all systems in the group.
void cancel_pending(int32_t cluster, const std::string &group, const char *system)
{
    auto &p = world().pending;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const Pending &t) {
                               return t.cluster == cluster && t.group == group &&
                                      (!system || t.system == system);
                           }),
            p.end());
}

void apply_pending()
{
    World &w = world();
    // Several transitions can fall due in one step of the clock and must take effect in order of
    // time. The sort is stable, so those due at the same moment keep the order of their commands.
    std::stable_sort(w.pending.begin(), w.pending.end(),
                     [](const Pending &a, const Pending &b) { return a.due < b.due; });
    std::vector<Pending> later;
    for (const Pending &t : w.pending) {
        // A transition due at 500 is kept while the clock shows 499 and is applied once it shows
        // 500.
        if (t.due > w.clock) {
            later.push_back(t);
            continue;
        }
        Cluster *c = cluster_by_id(t.cluster);
        // A transition whose group can no longer be found is dropped.
        Group *g = c ? find_group(*c, t.group) : nullptr;
        if (g)
            set_item_state(*c, *g, t.system, t.target);
    }
    w.pending.swap(later);
}

/* Moves one system of a group to a state, at once or through a transition. */
void command(int32_t cluster, Group &g, const std::string &system, uint32_t passing,
             uint32_t target)
{
    World &w = world();
    Cluster &c = w.clusters[cluster];
    // An earlier transition of this system must go first, or it would later overwrite the result
    // of the new command.
    cancel_pending(cluster, g.name, system.c_str());
    // Without a delay the passing state is never seen; the target is in the listing when the
    // command returns.
    if (c.delay <= 0) {
        set_item_state(c, g, system, target);
        return;
    }
    set_item_state(c, g, system, passing);
    // With the clock at 200 and a delay of 300 the target is reached at 500. A later change of the
    // delay does not move it.
    w.pending.push_back({cluster, g.name, system, target, w.clock + c.delay});
}

/* The live connection behind a handle, or null after recording the misuse. */
Connection *live_connection(const char *op, void *handle)
{
    World &w = world();
    if (!handle) {
        misuse(op, "null connection handle");
        return nullptr;
    }
    int n = handed_out_number(handle, kConnectionTag, w.next_connection);
    if (!n) {
        misuse(op, "unknown connection handle " + address_text(handle));
        return nullptr;
    }
    auto it = w.connections.find(n);
    // The number was handed out but has no entry, so the connection was closed. A handle of
    // unknown origin was already sorted out above, which lets the two get different messages.
    if (it == w.connections.end()) {
        misuse(op, "connection h" + std::to_string(n) +
                       (std::strcmp(op, "HRXClusterClose") == 0 ? " closed twice"
                                                               : " used after close"));
        return nullptr;
    }
    return &it->second;
}

/* The cluster behind a live, reachable connection; otherwise sets the error record. */
Cluster *connected(const char *op, void *handle, int32_t *cluster_id)
{
    Connection *conn = live_connection(op, handle);
    if (!conn) {
        set_error(ERR_BAD_HANDLE, "invalid connection handle");
        return nullptr;
    }
    Cluster *c = cluster_by_id(conn->cluster);
    // An unreachable cluster does not end its connections. They stay open, work again when the
    // cluster is back, and still have to be closed.
    if (!c || !c->reachable) {
        set_error(ERR_CONNECTION_LOST, "connection to cluster lost");
        return nullptr;
    }
    // Commands need the id for the pending list; the other callers pass null.
    if (cluster_id)
        *cluster_id = conn->cluster;
    return c;
}

/* An attribute handle this stand-in handed out and nobody freed, or null after recording
 * the misuse (the error is the caller's to set). */
AttrValue *find_attr(const char *op, HRXAttr attr)
{
    // Does not touch the last error, which is why HRXAttrIsLocal and HRXFreeAttr, having no
    // failure result, call it directly.
    World &w = world();
    if (!attr) {
        misuse(op, "null attribute handle");
        return nullptr;
    }
    int n = handed_out_number(attr, kAttrTag, w.next_attr);
    if (!n) {
        misuse(op, "unknown attribute handle " + address_text(attr));
        return nullptr;
    }
    auto it = w.attrs.find(n);
    if (it == w.attrs.end()) {
        misuse(op, "attribute handle a" + std::to_string(n) +
                       (std::strcmp(op, "HRXFreeAttr") == 0 ? " released twice"
                                                            : " used after release"));
        return nullptr;
    }
    return it->second.get();
}

// For the calls that can fail: adds the error record that find_attr leaves out.
AttrValue *live_attr(const char *op, HRXAttr attr)
{
    AttrValue *v = find_attr(op, attr);
    if (!v)
        set_error(ERR_BAD_ATTR, "invalid attribute handle");
    return v;
}

// Takes over the value and gives it its number. The value stays at one address until HRXFreeAttr
// or a reset, and the getters hand out pointers into it.
HRXAttr keep_attr(std::unique_ptr<AttrValue> value)
{
    World &w = world();
    value->number = w.next_attr++;
    HRXAttr h = encode_handle(kAttrTag, value->number);
    w.attrs[value->number] = std::move(value);
    return h;
}

/* A control list this stand-in made and nobody released; otherwise records the misuse. */
bool known_cntl(const char *op, void *list)
{
    // Compares addresses without reading the object, so a released pointer does no harm here.
    // Callers deal with null first, as null would be recorded as misuse.
    if (world().cntl_lists.count(static_cast<CntlList *>(list)))
        return true;
    misuse(op, "unknown or released control list " + address_text(list));
    return false;
}

// Returns true when the pointer is null, so that checks can be chained with ||: the first null
// argument sets the error and the rest are not looked at.
bool null_argument(const void *p, const char *what)
{
    if (p)
        return false;
    set_error(ERR_NULL_ARGUMENT, std::string("invalid argument: ") + what + " is null");
    return true;
}

// Uses malloc because HRXFreeStr and free_listing release the text with free; the extra byte is
// the terminator.
char *copy_text(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Undoes what HRXObjGetState builds, with the matching release for each part: free for the texts,
// delete[] for the arrays, delete for the top. Empty listings and entries hold null arrays, which
// delete[] accepts. Removing the address from World::listings is left to the caller.
void free_listing(HRXStateInfo *info)
{
    for (int32_t e = 0; e < info->count; ++e) {
        for (int32_t i = 0; i < info->entries[e].count; ++i)
            std::free(const_cast<char *>(info->entries[e].items[i].system));
        delete[] info->entries[e].items;
    }
    delete[] info->entries;
    delete info;
}

// Mistakes in the test's own setup go to stderr and not into the misuse list or the error record,
// which are kept for the code under test.
void warn(const std::string &what)
{
    std::fprintf(stderr, "hrxapi_mt stand-in: %s\n", what.c_str());
}

// A result other than null also proves that the cluster exists and the name is not null; the
// callers rely on this and use both without a further check.
Group *control_group(int32_t cluster, const char *group)
{
    Cluster *c = cluster_by_id(cluster);
    if (!c) {
        warn("no cluster " + std::to_string(cluster));
        return nullptr;
    }
    if (!group) {
        warn("null group name");
        return nullptr;
    }
    Group *g = find_group(*c, group);
    if (!g)
        warn("no group " + std::string(group) + " in cluster " + std::to_string(cluster));
    return g;
}

Resource *control_resource(int32_t cluster, const char *resource)
{
    Cluster *c = cluster_by_id(cluster);
    if (!c || !resource) {
        warn("no cluster " + std::to_string(cluster) + " or null resource name");
        return nullptr;
    }
    Resource *r = find_resource(*c, resource);
    if (!r)
        warn("no resource " + std::string(resource) + " in cluster " + std::to_string(cluster));
    return r;
}

// Frees the raw pointers first, since replacing the world destroys only the containers that hold
// them; what unique_ptr owns goes by itself.
void reset_world()
{
    World &w = world();
    for (char *s : w.strings)
        std::free(s);
    for (auto &l : w.listings)
        free_listing(l.first);
    for (CntlList *l : w.cntl_lists)
        delete l;
    const size_t trace_limit = w.trace_limit;
    w = World();
    // The trace limit is a setting that outlives a reset. Rules, counts, the clock and all handles
    // do not.
    w.trace_limit = trace_limit;
    w.clusters.emplace_back();
    // Clears only the calling thread's pointer. Other threads still hold theirs until
    // current_error finds that the record is gone.
    t_last = {nullptr, 0};
}

// Common body of going online and offline. It takes the lock itself, so its two callers must not.
// An injected failure is decided before the handle is looked at, and thus leaves no misuse line
// even for a bad handle.
int32_t group_command(const char *op, void *handle, const char *group, const char *system,
                      int32_t flags, void *reserved, bool online)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Call call(op);
    call.handle(handle).text(group).text(system).arg(flags).reserved(reserved);
    if (injected(op)) {
        call.failed("-1");
        return -1;
    }
    int32_t id = 0;
    Cluster *c = connected(op, handle, &id);
    // The order matters: connected() sets its own error, and the null check must not run after it
    // and replace that error.
    if (!c || null_argument(group, "group")) {
        call.failed("-1");
        return -1;
    }
    Group *g = find_group(*c, group);
    if (!g) {
        set_error(ERR_NO_GROUP, std::string("no such group: ") + group);
        call.failed("-1");
        return -1;
    }
    if (system && !has_system(*c, system)) {
        set_error(ERR_NO_SYSTEM, std::string("no such system: ") + system);
        call.failed("-1");
        return -1;
    }
    if (online) {
        if (!system && c->systems.empty()) {
            set_error(ERR_NO_SYSTEM, "no system to bring the group online on");
            call.failed("-1");
            return -1;
        }
        // Without a system the first one added to the cluster is used. The present state is not
        // looked at, so with a delay a system that is online already passes through the starting
        // state again.
        command(id, *g, system ? system : c->systems.front(), kOfflineStarting, kOnline);
    } else if (system) {
        command(id, *g, system, kOnlineStopping, kOffline);
    } else {
        // Without a system, each listed system that is not offline gets the command: with rsys1 at
        // 4 and rsys2 at 1 only rsys1 does, and one at 17 or 36 does too. Names are collected
        // first and only once each, so a system in two items is commanded once and the listing is
        // not changed while it is walked.
        std::vector<std::string> active;
        for (const Entry &e : g->listing)
            for (const Item &i : e)
                if (i.state != kOffline &&
                    std::find(active.begin(), active.end(), i.system) == active.end())
                    active.push_back(i.system);
        for (const std::string &s : active)
            command(id, *g, s, kOnlineStopping, kOffline);
    }
    call.done("0");
    return 0;
}

} // namespace

extern "C" {

/* ================= the API ================= */

HRXAPI_API int32_t HRXApiInit(int32_t flags, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXApiInit");
    call.arg(flags).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    // Kept only for HRXSiApiInitialised to report; no other call asks for it, so the API also
    // works before this one.
    world().initialised = true;
    call.done("0");
    return 0;
}

// Clears the flag however often init was called and releases nothing, so what is still outstanding
// can be counted afterwards.
HRXAPI_API int32_t HRXApiExit(void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXApiExit");
    call.reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    world().initialised = false;
    call.done("0");
    return 0;
}

HRXAPI_API HRXErrorRecord *HRXApiGetLastError(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXApiGetLastError");
    ErrorBox *box = current_error();
    if (!box) {
        call.done("null");
        return nullptr;
    }
    call.done("{" + std::to_string(box->record.id) + ", " + quote(box->message.c_str()) + "}");
    return &box->record;
}

HRXAPI_API void HRXFreeError(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXFreeError");
    // Taken before the drop, as the trace answer depends on whether there was a record.
    bool had = current_error() != nullptr;
    if (!had)
        misuse(call.op(), "no error record is current on this thread");
    drop_current_error();
    call.done(had ? "freed" : "ignored");
}

HRXAPI_API HRXHandle HRXClusterOpen(const char *address, int32_t port, const char *user,
                                    const char *password, int32_t timeout_ms, HRXCntlInfo cntl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXClusterOpen");
    // The password is traced only as given or null. The timeout is traced but has no other effect.
    call.text(address).arg(port).text(user).arg(password ? "\"***\"" : "null").arg(timeout_ms)
        .arg(cntl_text(cntl));
    if (injected(call.op())) {
        call.failed("null");
        return nullptr;
    }
    if (null_argument(address, "address") || null_argument(user, "user") ||
        null_argument(password, "password")) {
        call.failed("null");
        return nullptr;
    }
    if (cntl && !known_cntl(call.op(), cntl)) {
        set_error(ERR_BAD_CNTL, "invalid control list");
        call.failed("null");
        return nullptr;
    }
    int32_t found = -1;
    // Starts at 1 to leave out the local cluster. If two clusters share an address and port, the
    // one added first is found.
    for (size_t i = 1; i < w.clusters.size(); ++i)
        if (w.clusters[i].address == address && w.clusters[i].port == port) {
            found = static_cast<int32_t>(i);
            break;
        }
    // An unknown address and a cluster that is down give the same error, and both are tested
    // before the user and password.
    if (found < 0 || !w.clusters[found].reachable) {
        set_error(ERR_UNREACHABLE,
                  "cannot reach cluster at " + std::string(address) + ":" + std::to_string(port));
        call.failed("null");
        return nullptr;
    }
    if (w.clusters[found].user != user || w.clusters[found].password != password) {
        set_error(ERR_AUTH, std::string("authentication failed for user ") + user);
        call.failed("null");
        return nullptr;
    }
    const int number = w.next_connection++;
    w.connections[number] = Connection{found, number};
    void *handle = encode_handle(kConnectionTag, number);
    call.done(handle_name(handle));
    return handle;
}

// Needs no credentials; only the reachability of the local cluster can refuse it.
HRXAPI_API HRXHandle HRXClusterOpenLocal(int32_t timeout_ms, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXClusterOpenLocal");
    call.arg(timeout_ms).reserved(reserved);
    if (injected(call.op())) {
        call.failed("null");
        return nullptr;
    }
    if (!w.clusters[HRXSI_LOCAL].reachable) {
        set_error(ERR_LOCAL_UNREACHABLE, "cannot reach the local cluster");
        call.failed("null");
        return nullptr;
    }
    const int number = w.next_connection++;
    w.connections[number] = Connection{HRXSI_LOCAL, number};
    void *handle = encode_handle(kConnectionTag, number);
    call.done(handle_name(handle));
    return handle;
}

HRXAPI_API int32_t HRXClusterClose(HRXHandle handle, int32_t flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXClusterClose");
    call.handle(handle).arg(flags);
    // Looked up before the injection, unlike in the other calls, because the handle has to be
    // ended even when the failure is injected.
    Connection *conn = live_connection(call.op(), handle);
    /* The handle ends whatever the result, an injected failure included. */
    bool failed = injected(call.op());
    // An injected failure keeps its own error; only otherwise is the bad handle reported.
    if (!failed && !conn) {
        set_error(ERR_BAD_HANDLE, "invalid connection handle");
        failed = true;
    }
    if (conn) {
        Cluster *c = cluster_by_id(conn->cluster);
        // conn is dead after this line. Since a failed close ends the handle too, trying again is
        // recorded as "closed twice".
        w.connections.erase(conn->number);
        if (!failed && (!c || !c->reachable)) {
            set_error(ERR_CONNECTION_LOST, "connection to cluster lost");
            failed = true;
        }
    }
    if (failed) {
        call.failed("-1");
        return -1;
    }
    call.done("0");
    return 0;
}

HRXAPI_API int32_t HRXFillCntlInfo(int32_t code, void *values, int32_t count, HRXCntlInfo *list)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFillCntlInfo");
    call.arg(code);
    const char *const *texts = static_cast<const char *const *>(values);
    if (!texts || count <= 0) {
        call.arg(texts ? "{}" : "null");
    } else {
        std::string shown = "{";
        for (int32_t i = 0; i < count; ++i)
            shown += (i ? ", " : "") + quote(texts[i]);
        call.arg(shown + "}");
    }
    call.arg(count).arg(list ? "&" + cntl_text(*list) : std::string("null"));
    if (null_argument(list, "control list reference")) {
        call.failed("-1");
        return -1;
    }
    if (count < 0 || (count > 0 && !texts)) {
        set_error(ERR_NULL_ARGUMENT, "invalid argument: values do not match the count");
        call.failed("-1");
        return -1;
    }
    CntlList *l = static_cast<CntlList *>(*list);
    if (l && !known_cntl(call.op(), l)) {
        set_error(ERR_BAD_CNTL, "invalid control list");
        call.failed("-1");
        return -1;
    }
    if (!l && code != CNTL_START) {
        set_error(ERR_BAD_CNTL, "control list not started");
        call.failed("-1");
        return -1;
    }
    if (!l) {
        l = new CntlList();
        w.cntl_lists.insert(l);
        *list = l;
    }
    CntlItem item;
    item.code = code;
    for (int32_t i = 0; i < count; ++i)
        item.values.push_back(texts[i] ? std::make_unique<std::string>(texts[i]) : nullptr);
    l->items.push_back(std::move(item));
    call.done("0");
    return 0;
}

// Takes the list by value, so the caller's variable is not cleared and releasing it again is
// recorded as misuse. A null list is ignored without a record.
HRXAPI_API void HRXFreeCntlInfo(HRXCntlInfo list)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFreeCntlInfo");
    call.arg(cntl_text(list));
    CntlList *l = static_cast<CntlList *>(list);
    if (!l || !known_cntl(call.op(), l)) {
        call.done("ignored");
        return;
    }
    w.cntl_lists.erase(l);
    delete l;
    call.done("freed");
}

HRXAPI_API int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system,
                                int32_t flags, void *reserved)
{
    return group_command("HRXGrpOnline", handle, group, system, flags, reserved, true);
}

// A null system means every system of the group that is not offline.
HRXAPI_API int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system,
                                 int32_t flags, void *reserved)
{
    return group_command("HRXGrpOffline", handle, group, system, flags, reserved, false);
}

HRXAPI_API int32_t HRXResGetGrpName(HRXHandle handle, const char *resource, char **group,
                                    void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXResGetGrpName");
    call.handle(handle).text(resource).out(group).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    Cluster *c = connected(call.op(), handle, nullptr);
    if (!c || null_argument(resource, "resource") || null_argument(group, "group reference")) {
        call.failed("-1");
        return -1;
    }
    Resource *r = find_resource(*c, resource);
    if (!r) {
        set_error(ERR_NO_RESOURCE, std::string("no such resource: ") + resource);
        call.failed("-1");
        return -1;
    }
    *group = copy_text(r->group);
    // Registers the address so that HRXFreeStr accepts it; the caller owns the text until then. On
    // failure the caller's variable is not written.
    world().strings.insert(*group);
    call.done("0 " + quote(*group));
    return 0;
}

HRXAPI_API int32_t HRXClusterGetServerName(HRXHandle handle, char **system, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXClusterGetServerName");
    call.handle(handle).out(system).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    Cluster *c = connected(call.op(), handle, nullptr);
    if (!c || null_argument(system, "system reference")) {
        call.failed("-1");
        return -1;
    }
    // Fails only when no name was set and the cluster has no systems either.
    if (!c->this_set && c->systems.empty()) {
        set_error(ERR_NO_THIS_SYSTEM, "this system is not known");
        call.failed("-1");
        return -1;
    }
    *system = copy_text(c->this_set ? c->this_system : c->systems.front());
    world().strings.insert(*system);
    call.done("0 " + quote(*system));
    return 0;
}

HRXAPI_API int32_t HRXObjGetState(HRXHandle handle, int32_t obj_type, const char *name,
                                  int32_t flags, HRXStateInfo **states, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    apply_pending();
    Call call("HRXObjGetState");
    call.handle(handle).arg(obj_type).text(name).arg(flags).out(states).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    Cluster *c = connected(call.op(), handle, nullptr);
    if (!c || null_argument(name, "object name") || null_argument(states, "state reference")) {
        call.failed("-1");
        return -1;
    }
    if (obj_type != OBJ_GROUP) {
        set_error(ERR_OBJECT_TYPE, "unsupported object type " + std::to_string(obj_type));
        call.failed("-1");
        return -1;
    }
    Group *g = find_group(*c, name);
    if (!g) {
        set_error(ERR_NO_GROUP, std::string("no such group: ") + name);
        call.failed("-1");
        return -1;
    }
    // Builds a full copy of the listing, so what the caller holds does not change with later
    // commands and must be released with HRXFreeStateInfo.
    HRXStateInfo *info = new HRXStateInfo();
    // A group with an empty listing is a success with a count of 0 and null entries; callers must
    // not read entries without looking at the count.
    info->count = static_cast<int32_t>(g->listing.size());
    info->entries = info->count ? new HRXStateEntry[info->count] : nullptr;
    for (int32_t e = 0; e < info->count; ++e) {
        const Entry &src = g->listing[e];
        HRXStateEntry &dst = info->entries[e];
        dst.count = static_cast<int32_t>(src.size());
        dst.items = dst.count ? new HRXStateItem[dst.count] : nullptr;
        for (int32_t i = 0; i < dst.count; ++i) {
            dst.items[i].system = copy_text(src[i].system);
            dst.items[i].state = src[i].state;
        }
    }
    w.listings[info] = w.next_listing++;
    *states = info;
    call.done("0 " + listing_text(info));
    return 0;
}

HRXAPI_API int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      const char *attr_name_text, int32_t flags, HRXAttr *attr,
                                      void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXObjGetAttribute");
    call.handle(handle).arg(obj_type).text(obj_name).text(attr_name_text).arg(flags).out(attr)
        .reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    Cluster *c = connected(call.op(), handle, nullptr);
    if (!c || null_argument(obj_name, "object name") ||
        null_argument(attr_name_text, "attribute name") ||
        null_argument(attr, "attribute reference")) {
        call.failed("-1");
        return -1;
    }
    // An attribute that is not set is no failure: the call returns 0 and a handle without a value,
    // which has to be released like any other. Only a missing object or a wrong type fails.
    auto value = std::make_unique<AttrValue>();
    value->name = attr_name_text;
    if (obj_type == OBJ_GROUP) {
        Group *g = find_group(*c, obj_name);
        if (!g) {
            set_error(ERR_NO_GROUP, std::string("no such group: ") + obj_name);
            call.failed("-1");
            return -1;
        }
        auto it = g->attrs.find(attr_name_text);
        if (it != g->attrs.end() && it->second.has) {
            value->has = true;
            value->is_int = true;
            value->int_value = it->second.value;
        }
    } else if (obj_type == OBJ_RESOURCE) {
        Resource *r = find_resource(*c, obj_name);
        if (!r) {
            set_error(ERR_NO_RESOURCE, std::string("no such resource: ") + obj_name);
            call.failed("-1");
            return -1;
        }
        auto it = r->attrs.find(attr_name_text);
        if (it != r->attrs.end()) {
            value->has = it->second.has;
            value->text = it->second.value;
            value->localized = it->second.localized;
        }
    } else {
        set_error(ERR_OBJECT_TYPE, "unsupported object type " + std::to_string(obj_type));
        call.failed("-1");
        return -1;
    }
    // Must be made before keep_attr takes the value away.
    std::string shown = !value->has ? "no value"
                        : value->is_int ? std::to_string(value->int_value)
                                        : quote(value->text.c_str());
    if (value->localized)
        shown += " localized";
    HRXAttr h = keep_attr(std::move(value));
    *attr = h;
    call.done("0 " + attr_name(h) + " " + shown);
    return 0;
}

HRXAPI_API int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      HRXAttr attr, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXObjSetAttribute");
    call.handle(handle).arg(obj_type).text(obj_name).arg(attr_name(attr)).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    Cluster *c = connected(call.op(), handle, nullptr);
    if (!c || null_argument(obj_name, "object name")) {
        call.failed("-1");
        return -1;
    }
    // The handle is checked before the object type and the resource, so a bad handle is reported
    // first. It is only read and stays the caller's to release.
    const AttrValue *a = live_attr(call.op(), attr);
    if (!a) {
        call.failed("-1");
        return -1;
    }
    if (obj_type != OBJ_RESOURCE) {
        set_error(ERR_OBJECT_TYPE, "unsupported object type " + std::to_string(obj_type));
        call.failed("-1");
        return -1;
    }
    Resource *r = find_resource(*c, obj_name);
    if (!r) {
        set_error(ERR_NO_RESOURCE, std::string("no such resource: ") + obj_name);
        call.failed("-1");
        return -1;
    }
    const AttrValue &v = *a;
    // The name comes from the handle. An attribute that exists keeps its localized mark, as only
    // the value is replaced.
    ResAttr &stored = r->attrs[v.name]; /* a new attribute is not localized */
    stored.has = v.has;
    // Resource attributes are stored as text, so an integer 5 read from a group is stored as "5".
    stored.value = !v.has ? std::string() : v.is_int ? std::to_string(v.int_value) : v.text;
    call.done("0");
    return 0;
}

// Makes a handle without any connection. The value is copied, and null is refused, so a handle
// from here always has a value.
HRXAPI_API int32_t HRXAttrFillStr(const char *attr_name_text, int32_t a, int32_t b,
                                  const char *value, HRXAttr *attr, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXAttrFillStr");
    call.text(attr_name_text).arg(a).arg(b).text(value).out(attr).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    if (null_argument(attr_name_text, "attribute name") || null_argument(value, "value") ||
        null_argument(attr, "attribute reference")) {
        call.failed("-1");
        return -1;
    }
    auto v = std::make_unique<AttrValue>();
    v->name = attr_name_text;
    v->has = true;
    v->text = value;
    HRXAttr h = keep_attr(std::move(v));
    *attr = h;
    call.done("0 " + attr_name(h));
    return 0;
}

HRXAPI_API int32_t HRXAttrGetStr(HRXAttr attr, int32_t a, int32_t b, char **text, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXAttrGetStr");
    call.arg(attr_name(attr)).arg(a).arg(b).out(text).reserved(reserved);
    AttrValue *found = nullptr;
    // The checks run from left to right and stop at the first that fails, so found is set whenever
    // the code after this block is reached.
    if (injected(call.op()) || (found = live_attr(call.op(), attr)) == nullptr ||
        null_argument(text, "text reference")) {
        call.failed("-1");
        return -1;
    }
    // The caller gets a pointer into the stored value, good until HRXFreeAttr. It is not a text
    // for HRXFreeStr, which would record it as unknown. An integer or a missing value gives null
    // with a result of 0.
    AttrValue &v = *found;
    *text = v.has && !v.is_int ? &v.text[0] : nullptr;
    call.done("0 " + quote(*text));
    return 0;
}

HRXAPI_API int32_t HRXAttrGetInt(HRXAttr attr, int32_t a, int32_t b, int32_t **value,
                                 void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXAttrGetInt");
    call.arg(attr_name(attr)).arg(a).arg(b).out(value).reserved(reserved);
    AttrValue *found = nullptr;
    if (injected(call.op()) || (found = live_attr(call.op(), attr)) == nullptr ||
        null_argument(value, "value reference")) {
        call.failed("-1");
        return -1;
    }
    // Works like the text getter: the pointer leads into the stored value and is null when the
    // attribute holds a text or nothing.
    AttrValue &v = *found;
    *value = v.has && v.is_int ? &v.int_value : nullptr;
    call.done(*value ? "0 &" + std::to_string(**value) : std::string("0 null"));
    return 0;
}

// Cannot report failure and has no injection. A bad handle answers 0 with a misuse line, and the
// last error stays as it was.
HRXAPI_API int32_t HRXAttrIsLocal(HRXAttr attr, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXAttrIsLocal");
    call.arg(attr_name(attr)).reserved(reserved);
    const AttrValue *v = find_attr(call.op(), attr);
    int32_t local = v && v->localized ? 1 : 0;
    call.done(std::to_string(local));
    return local;
}

HRXAPI_API void HRXFreeStr(char **text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFreeStr");
    if (!text || !*text) {
        call.arg(text ? "&null" : "null");
        call.done("ignored");
        return;
    }
    // The address must be known before it is read or freed. Since a release sets the caller's
    // variable to null, releasing the same variable twice is harmless, while a second copy of the
    // pointer ends up here.
    if (!w.strings.count(*text)) {
        misuse(call.op(), "unknown or already released text " + address_text(*text));
        call.arg("&unknown");
        call.done("ignored");
        return;
    }
    // Quoted before the release, while the text can still be read.
    call.arg("&" + quote(*text));
    w.strings.erase(*text);
    std::free(*text);
    *text = nullptr;
    call.done("freed");
}

HRXAPI_API void HRXFreeStateInfo(HRXStateInfo **states)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFreeStateInfo");
    if (!states || !*states) {
        call.arg(states ? "&null" : "null");
        call.done("ignored");
        return;
    }
    auto it = w.listings.find(*states);
    if (it == w.listings.end()) {
        misuse(call.op(), "unknown or already released state listing " + address_text(*states));
        call.arg("&unknown");
        call.done("ignored");
        return;
    }
    // The trace text needs the listing and so comes before free_listing.
    call.arg("&" + listing_text(*states));
    free_listing(*states);
    w.listings.erase(it);
    *states = nullptr;
    call.done("freed");
}

HRXAPI_API void HRXFreeAttr(HRXAttr *attr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFreeAttr");
    if (!attr || !*attr) {
        call.arg(attr ? "&null" : "null");
        call.done("ignored");
        return;
    }
    AttrValue *v = find_attr(call.op(), *attr);
    if (!v) {
        call.arg("&unknown");
        call.done("ignored");
        return;
    }
    call.arg("&" + attr_name(*attr));
    // Ends the value together with all pointers that HRXAttrGetStr and HRXAttrGetInt returned for
    // it.
    w.attrs.erase(v->number);
    *attr = nullptr;
    call.done("freed");
}

/* ================= control interface ================= */

HRXAPI_API void HRXSiReset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    reset_world();
}

// Returns the id for the other control calls, 1 for the first remote cluster, or -1 when a text is
// null.
HRXAPI_API int32_t HRXSiAddRemoteCluster(const char *address, int32_t port, const char *user,
                                         const char *password)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (!address || !user || !password) {
        warn("remote cluster with a null address, user or password");
        return -1;
    }
    Cluster c;
    c.address = address;
    c.port = port;
    c.user = user;
    c.password = password;
    w.clusters.push_back(std::move(c));
    return static_cast<int32_t>(w.clusters.size() - 1);
}

HRXAPI_API void HRXSiSetReachable(int32_t cluster, int32_t reachable)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Cluster *c = cluster_by_id(cluster)) {
        c->reachable = reachable != 0;
        ++c->epoch;
    } else {
        warn("no cluster " + std::to_string(cluster));
    }
}

// Order counts: the first system added is the default for going online and for the server name.
// Adding one again changes nothing.
HRXAPI_API void HRXSiAddSystem(int32_t cluster, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c || !system) {
        warn("no cluster " + std::to_string(cluster) + " or null system name");
        return;
    }
    if (!has_system(*c, system))
        c->systems.push_back(system);
}

// Null goes back to the first system of the cluster. The name is not compared with the systems
// that were added.
HRXAPI_API void HRXSiSetThisSystem(int32_t cluster, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c) {
        warn("no cluster " + std::to_string(cluster));
        return;
    }
    c->this_set = system != nullptr;
    c->this_system = system ? system : "";
}

HRXAPI_API void HRXSiAddGroup(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c || !group) {
        warn("no cluster " + std::to_string(cluster) + " or null group name");
        return;
    }
    if (!find_group(*c, group))
        c->groups.push_back(Group{group, {}, {}, 0});
}

// Transitions under way are cancelled as well; left alone, they would put their systems back into
// the emptied listing.
HRXAPI_API void HRXSiListingClear(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Group *g = control_group(cluster, group)) {
        g->listing.clear();
        cancel_pending(cluster, group, nullptr);
        ++cluster_by_id(cluster)->epoch;
        ++g->epoch;
    }
}

// Starts a new entry, and the items added next go into it.
HRXAPI_API void HRXSiListingAddEntry(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Group *g = control_group(cluster, group)) {
        g->listing.emplace_back();
        ++cluster_by_id(cluster)->epoch;
        ++g->epoch;
    }
}

// Always appends, even if the system is listed already; to change a state use HRXSiSetState.
HRXAPI_API void HRXSiListingAddItem(int32_t cluster, const char *group, const char *system,
                                    uint32_t state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return;
    if (g->listing.empty())
        g->listing.emplace_back();
    g->listing.back().push_back({system, state});
    ++cluster_by_id(cluster)->epoch;
    ++g->epoch;
}

// Adds the system to the listing if it is not there, without asking whether the cluster has such a
// system.
HRXAPI_API void HRXSiSetState(int32_t cluster, const char *group, const char *system,
                              uint32_t state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return;
    /* A state set by hand wins over a transition still under way. */
    cancel_pending(cluster, group, system);
    set_item_state(*cluster_by_id(cluster), *g, system, state);
}

// Answers 0 for an unknown group or a system that is not listed.
HRXAPI_API uint32_t HRXSiGetState(int32_t cluster, const char *group, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return 0;
    for (const Entry &e : g->listing)
        for (const Item &i : e)
            if (i.system == system)
                return i.state;
    return 0;
}

HRXAPI_API void HRXSiSetGroupAttrInt(int32_t cluster, const char *group, const char *attr,
                                     int32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Group *g = control_group(cluster, group);
    if (g && attr)
        g->attrs[attr] = GroupAttr{true, value};
}

HRXAPI_API void HRXSiClearGroupAttr(int32_t cluster, const char *group, const char *attr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Group *g = control_group(cluster, group);
    if (g && attr)
        g->attrs[attr] = GroupAttr{false, 0};
}

// Adding a known resource again moves it to the other group and keeps its attributes.
HRXAPI_API void HRXSiAddResource(int32_t cluster, const char *resource, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c || !resource || !group) {
        warn("no cluster " + std::to_string(cluster) + " or null resource or group name");
        return;
    }
    if (Resource *r = find_resource(*c, resource))
        r->group = group;
    else
        c->resources.push_back(Resource{resource, group, {}});
}

// Replaces value and localized mark together, unlike HRXObjSetAttribute. A null value stores the
// attribute without one.
HRXAPI_API void HRXSiSetResourceAttr(int32_t cluster, const char *resource, const char *attr,
                                     const char *value, int32_t localized)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Resource *r = control_resource(cluster, resource);
    if (r && attr)
        r->attrs[attr] = ResAttr{value != nullptr, value ? value : "", localized != 0};
}

// Returns the stored text itself, so copy it before the attribute is changed or the world is
// reset. Null means no value; an empty value is an empty text.
HRXAPI_API const char *HRXSiGetResourceAttr(int32_t cluster, const char *resource,
                                            const char *attr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Resource *r = control_resource(cluster, resource);
    if (!r || !attr)
        return nullptr;
    auto it = r->attrs.find(attr);
    if (it == r->attrs.end() || !it->second.has)
        return nullptr;
    return it->second.value.c_str();
}

// Affects later commands only; a negative delay counts as none.
HRXAPI_API void HRXSiSetTransitionDelay(int32_t cluster, int32_t delay_ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Cluster *c = cluster_by_id(cluster))
        c->delay = delay_ms > 0 ? delay_ms : 0;
    else
        warn("no cluster " + std::to_string(cluster));
}

// The clock never runs backwards: 0 or less only applies what is due.
HRXAPI_API void HRXSiAdvanceClock(int32_t ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (ms > 0)
        world().clock += ms;
    apply_pending();
}

HRXAPI_API int64_t HRXSiClock(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return world().clock;
}

// A null op matches every call that asks for injection, and an nth below 1 counts as 1. Calls made
// before the rule was added do not count towards nth.
HRXAPI_API void HRXSiInjectFailure(const char *op, int32_t nth, int32_t times,
                                   int32_t with_record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().rules.push_back(
        Rule{op == nullptr, op ? op : "", nth < 1 ? 1 : nth, times, with_record != 0, 0});
}

// Binds the rule to the thread that calls this, so call it on the thread whose API calls are to
// fail.
HRXAPI_API void HRXSiInjectFailureThread(const char *op, int32_t nth, int32_t times,
                                         int32_t with_record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().thread_rules[std::this_thread::get_id()].push_back(
        Rule{op == nullptr, op ? op : "", nth < 1 ? 1 : nth, times, with_record != 0, 0});
}

// Includes failures from general rules that hit this thread. The count goes on after the rules are
// cleared, so compare it before and after.
HRXAPI_API int32_t HRXSiInjectedCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    auto it = w.thread_fired.find(std::this_thread::get_id());
    return it == w.thread_fired.end() ? 0 : it->second;
}

// Removes the rules of all threads, not only those of the caller.
HRXAPI_API void HRXSiClearFailures(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().rules.clear();
    world().thread_rules.clear();
}

HRXAPI_API void HRXSiClearThreadFailures(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().thread_rules.erase(std::this_thread::get_id());
}

// Two equal values around a piece of work mean that no state or reachability was set in between.
// Attribute changes are not counted.
HRXAPI_API uint64_t HRXSiClusterEpoch(int32_t cluster)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Cluster *c = cluster_by_id(cluster);
    return c ? c->epoch : 0;
}

HRXAPI_API uint64_t HRXSiGroupEpoch(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Group *g = control_group(cluster, group);
    return g ? g->epoch : 0;
}

// The number of lines still kept, which falls behind the number of calls once the limit drops old
// ones.
HRXAPI_API int32_t HRXSiTraceCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int32_t>(world().trace.size());
}

// Index 0 is the oldest line kept, so an index shifts when the limit drops lines. Copy the text
// before the trace is cleared or trimmed.
HRXAPI_API const char *HRXSiTraceLine(int32_t index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (index < 0 || index >= static_cast<int32_t>(w.trace.size()))
        return nullptr;
    return w.trace[index].c_str();
}

HRXAPI_API void HRXSiTraceClear(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().trace.clear();
    world().calls.clear();
}

// A limit of 0 or less drops all lines and turns tracing off; HRXSiCallCount goes on counting.
HRXAPI_API void HRXSiTraceSetLimit(int32_t lines)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    w.trace_limit = lines > 0 ? static_cast<size_t>(lines) : 0;
    while (w.trace.size() > w.trace_limit)
        w.trace.pop_front();
}

HRXAPI_API int32_t HRXSiMisuseCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return world().misuse_count;
}

HRXAPI_API const char *HRXSiMisuseLine(int32_t index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (index < 0 || index >= static_cast<int32_t>(w.misuse.size()))
        return nullptr;
    return w.misuse[index].c_str();
}

HRXAPI_API void HRXSiMisuseClear(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().misuse.clear();
    world().misuse_count = 0;
}

HRXAPI_API int32_t HRXSiCallCount(const char *op)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (!op)
        return 0;
    auto it = w.calls.find(op);
    return it == w.calls.end() ? 0 : it->second;
}

namespace {

// Takes no lock, as both callers hold it already. The count of errors covers the current records
// of all threads.
int32_t outstanding_of(int32_t kind)
{
    World &w = world();
    switch (kind) {
    case HRXSI_CONNECTIONS:
        return static_cast<int32_t>(w.connections.size());
    case HRXSI_STRINGS:
        return static_cast<int32_t>(w.strings.size());
    case HRXSI_LISTINGS:
        return static_cast<int32_t>(w.listings.size());
    case HRXSI_ATTRS:
        return static_cast<int32_t>(w.attrs.size());
    case HRXSI_CNTL_LISTS:
        return static_cast<int32_t>(w.cntl_lists.size());
    case HRXSI_ERRORS:
        return static_cast<int32_t>(w.errors.size());
    // The total would add this -1, so every kind below HRXSI_KINDS needs a case of its own.
    default:
        return -1;
    }
}

} // namespace

HRXAPI_API int32_t HRXSiOutstanding(int32_t kind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return outstanding_of(kind);
}

// Expects the kinds to be numbered from 0 without gaps up to HRXSI_KINDS.
HRXAPI_API int32_t HRXSiOutstandingTotal(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int32_t total = 0;
    for (int32_t kind = 0; kind < HRXSI_KINDS; ++kind)
        total += outstanding_of(kind);
    return total;
}

HRXAPI_API int32_t HRXSiApiInitialised(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return world().initialised ? 1 : 0;
}

} // extern "C"
