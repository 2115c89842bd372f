/*
 * Turns the JSON text of a scenario into a checked Scenario and renders states, results and entry
 * points as text for messages. load_scenario reads the file and hands it to parse_scenario, which
 * parses it with a callback that rejects duplicate keys and then lets a Loader walk the tree. The
 * Loader reads the local cluster, the remote clusters, the resources and last the steps, because
 * steps refer by name to what was read before. Reading stops at the first problem with a
 * ScenarioError that carries a place, either a JSON Pointer or a line and column, and a
 * description. Small tables of names and numbers serve both directions, from text to value and
 * back.
 */
#include "scenario.h"

#include "codec.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace host {

namespace {

using json = nlohmann::ordered_json;

// An agent resource must give each of these or name it under "omit"; read_resources enforces this.
// known_attribute and attribute_names use the same array, so a name added here is at once
// accepted, required and listed in messages.
const char *const kRequiredAttributes[] = {"IpAddress", "Port", "Username", "Password",
                                           "GroupName", "HRXSysName", "ControlMode",
                                           "OfflineWaitTime", "DomainType", "BrokerIp"};
// Known but not required: when a resource neither gives nor omits it, read_resources adds it with
// an empty list of values.
const char *const kPolicyAttribute = "ReturnIntOffline";

// Operations of the API that can be made to fail.
const char *const kFallibleOps[] = {
    "HRXApiInit",       "HRXApiExit",        "HRXClusterOpen",     "HRXClusterOpenLocal",
    "HRXClusterClose",  "HRXFillCntlInfo",   "HRXGrpOnline",       "HRXGrpOffline",
    "HRXResGetGrpName", "HRXClusterGetServerName", "HRXObjGetState", "HRXObjGetAttribute",
    "HRXObjSetAttribute", "HRXAttrFillStr",  "HRXAttrGetStr",      "HRXAttrGetInt"};

// Every operation of the API, for call counts.
const char *const kApiOps[] = {
    "HRXApiInit",       "HRXApiExit",         "HRXApiGetLastError", "HRXFreeError",
    "HRXClusterOpen",   "HRXClusterOpenLocal", "HRXClusterClose",   "HRXFillCntlInfo",
    "HRXFreeCntlInfo",  "HRXGrpOnline",       "HRXGrpOffline",      "HRXResGetGrpName",
    "HRXClusterGetServerName", "HRXObjGetState", "HRXObjGetAttribute", "HRXObjSetAttribute",
    "HRXAttrFillStr",   "HRXAttrGetStr",      "HRXAttrGetInt",      "HRXAttrIsLocal",
    "HRXFreeStr",       "HRXFreeStateInfo",   "HRXFreeAttr"};

// Pairs the name of an entry point with its slot number. entry_slot and slot_entry_name search by
// either field, so both must stay unique, while the order of the rows has no effect.
struct EntryName {
    const char *name;
    int32_t slot;
};
const EntryName kEntries[] = {{"monitor", 5}, {"open", 8},         {"close", 3},  {"online", 7},
                              {"offline", 6}, {"attr_changed", 1}, {"clean", 2},  {"shutdown", 10}};

// Pairs a monitor result with its number. The values are not consecutive (0, 1, 2, 5), so the
// table is searched and must not be indexed by result.
struct ResultName {
    const char *name;
    int32_t value;
};
const ResultName kResults[] = {{"MON_OFFLINE", 0},
                               {"MON_ONLINE", 1},
                               {"MON_UNKNOWN", 2},
                               {"MON_INTENTIONAL_OFFLINE", 5}};

// Pairs a state name with its bit. Each row has a bit of its own, which lets get_state combine
// names with OR and state_text take a number apart again. The error text in get_state repeats the
// names and has to follow a change here.
struct StateBit {
    const char *name;
    uint32_t bit;
};
const StateBit kStateBits[] = {{"OFFLINE", 1}, {"FAULTED", 2},   {"ONLINE", 4},
                               {"PARTIAL", 8}, {"STARTING", 16}, {"STOPPING", 32}};

// Escapes a key for use as one part of a JSON Pointer, where "/" separates parts and "~" starts an
// escape. One pass over the input means that an inserted "~" is not escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string escape_token(const std::string &key)
{
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Extends a pointer by an object key; the overload below does so by an array index, which needs no
// escaping. From "/steps", index 2 and then key "call" give "/steps/2/call".
std::string child(const std::string &ptr, const std::string &key)
{
    return ptr + "/" + escape_token(key);
}

std::string child(const std::string &ptr, size_t index)
{
    return ptr + "/" + std::to_string(index);
}

// The pointer of the document's root is the empty string, which would leave a blank in a message,
// so it is shown as "/".
std::string place_of(const std::string &ptr)
{
    return ptr.empty() ? std::string("/") : ptr;
}

// Does not return, so callers may end a function with it in place of a return value, as
// result_by_name does.
[[noreturn]] void fail(const std::string &ptr, const std::string &problem)
{
    throw ScenarioError(place_of(ptr), problem);
}

// The library keeps signed and unsigned integers apart, a difference that the writer of a scenario
// can't see, so both get the same wording.
std::string type_name(const json &j)
{
    switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number with a fraction";
    default: return "an unexpected value";
    }
}

std::string qt(const std::string &s)
{
    return "\"" + s + "\"";
}

std::string join(const std::vector<std::string> &items, const char *sep = ", ")
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

// The parser stores an integer without a minus sign as unsigned, so a request for number_integer
// has to accept both kinds; otherwise a plain 5 would be refused. A value written as 5.0 is a
// float and fails.
void expect_type(const json &j, const std::string &ptr, json::value_t type, const char *wanted)
{
    bool ok = j.type() == type ||
              (type == json::value_t::number_integer && j.type() == json::value_t::number_unsigned);
    if (!ok)
        fail(ptr, std::string("expected ") + wanted + ", found " + type_name(j));
}

// Checks first that the value is an object, so callers can go straight on to find and require. The
// error points at the unknown key itself, not at the object around it, and lists the keys that
// would have been accepted.
void check_keys(const json &j, const std::string &ptr, std::initializer_list<const char *> allowed)
{
    expect_type(j, ptr, json::value_t::object, "an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char *a : allowed)
            known = known || it.key() == a;
        if (!known) {
            std::vector<std::string> names;
            for (const char *a : allowed)
                names.push_back(a);
            fail(child(ptr, it.key()), "unknown key " + qt(it.key()) +
                                           (names.empty() ? std::string(" (no keys are allowed here)")
                                                          : " (allowed: " + join(names) + ")"));
        }
    }
}

// Null means that the key is absent. A key that is present with a JSON null gives a valid pointer,
// and callers rely on that difference, for example for "parallel": null. The pointer refers into
// the parsed document and must not outlive it.
const json *find(const json &obj, const char *key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The error points at the object that lacks the key, since the key has no place of its own.
const json &require(const json &obj, const std::string &ptr, const char *key)
{
    const json *v = find(obj, key);
    if (!v)
        fail(ptr, std::string("missing key ") + qt(key));
    return *v;
}

std::string get_string(const json &j, const std::string &ptr)
{
    expect_type(j, ptr, json::value_t::string, "a string");
    return j.get<std::string>();
}

bool get_bool(const json &j, const std::string &ptr)
{
    expect_type(j, ptr, json::value_t::boolean, "a boolean");
    return j.get<bool>();
}

// Returns an integer within lo to hi, both included. hi must not be negative, because it is
// converted to unsigned for the first comparison.
int64_t get_int(const json &j, const std::string &ptr, int64_t lo, int64_t hi)
{
    expect_type(j, ptr, json::value_t::number_integer, "an integer");
    int64_t v;
    if (j.type() == json::value_t::number_unsigned) {
        uint64_t u = j.get<uint64_t>();
        // Compared before the conversion to signed: 18446744073709551615 would otherwise turn into
        // -1 and be judged as a negative number.
        if (u > static_cast<uint64_t>(hi))
            fail(ptr, "integer " + std::to_string(u) + " is out of range (" + std::to_string(lo) +
                          " to " + std::to_string(hi) + ")");
        v = static_cast<int64_t>(u);
    } else {
        v = j.get<int64_t>();
    }
    // Catches negative input, which arrives through the signed branch, and small unsigned values
    // below lo, such as 0 for a "max" that starts at 1.
    if (v < lo || v > hi)
        fail(ptr, "integer " + std::to_string(v) + " is out of range (" + std::to_string(lo) +
                      " to " + std::to_string(hi) + ")");
    return v;
}

// The default bounds make the narrowing cast lossless. A caller that passes its own bounds must
// keep them within the 32-bit range.
int32_t get_int32(const json &j, const std::string &ptr, int64_t lo = INT32_MIN,
                  int64_t hi = INT32_MAX)
{
    return static_cast<int32_t>(get_int(j, ptr, lo, hi));
}

std::vector<std::string> get_string_list(const json &j, const std::string &ptr)
{
    expect_type(j, ptr, json::value_t::array, "an array of strings");
    std::vector<std::string> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(get_string(j[i], child(ptr, i)));
    return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Accepts either names joined by "|" or a plain number. "OFFLINE|STARTING" gives 1 | 16 = 17, the
// same state as the number 17. Names must match exactly, without spaces around the bar, and a
// repeated name changes nothing.
uint32_t get_state(const json &j, const std::string &ptr)
{
    if (j.is_string()) {
        std::string text = j.get<std::string>();
        if (text.empty())
            fail(ptr, "empty state name");
        uint32_t state = 0;
        size_t start = 0;
        // The comparison includes the end of the text so that a trailing bar is noticed. In
        // "OFFLINE|" the second round starts at 8, the length of the text, finds an empty word and
        // fails; with "<" the bar would be ignored.
        while (start <= text.size()) {
            size_t bar = text.find('|', start);
            std::string word = text.substr(start, bar == std::string::npos ? std::string::npos
                                                                           : bar - start);
            bool found = false;
            for (const auto &b : kStateBits) {
                if (word == b.name) {
                    state |= b.bit;
                    found = true;
                }
            }
            if (!found)
                fail(ptr, "unknown state name " + qt(word) +
                              " (use OFFLINE, FAULTED, ONLINE, PARTIAL, STARTING, STOPPING joined "
                              "by |, or a number)");
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return state;
    }
    // A number may contain bits without a name; only negative values and those above 32 bits are
    // refused.
    if (!j.is_number_integer())
        fail(ptr, "expected a state (an integer or a name such as \"OFFLINE|STARTING\"), found " +
                      type_name(j));
    return static_cast<uint32_t>(get_int(j, ptr, 0, UINT32_MAX));
}

// Reads an array of entries, each an array of [system, state] pairs, such as [[["sysa",
// "ONLINE"]], []]. Order is kept, and an empty listing or an empty entry is accepted. The systems
// of the cluster must be known by now, which is why read_systems runs before read_groups.
Listing get_listing(const json &j, const std::string &ptr, const std::vector<std::string> &systems,
                    const std::string &cluster)
{
    expect_type(j, ptr, json::value_t::array, "an array of entries");
    Listing listing;
    for (size_t e = 0; e < j.size(); ++e) {
        std::string eptr = child(ptr, e);
        expect_type(j[e], eptr, json::value_t::array, "an entry: an array of [system, state] pairs");
        std::vector<ListingItem> entry;
        for (size_t i = 0; i < j[e].size(); ++i) {
            std::string iptr = child(eptr, i);
            const json &item = j[e][i];
            // Checked before item[0] and item[1] are read, since the const index operator does no
            // bounds check of its own.
            if (!item.is_array() || item.size() != 2)
                fail(iptr, "expected a [system, state] pair, found " + type_name(item));
            ListingItem li;
            li.system = get_string(item[0], child(iptr, 0));
            if (!contains(systems, li.system))
                fail(child(iptr, 0), "unknown system " + qt(li.system) + " of cluster " +
                                         qt(cluster));
            li.state = get_state(item[1], child(iptr, 1));
            entry.push_back(li);
        }
        listing.push_back(entry);
    }
    return listing;
}

bool known_attribute(const std::string &name)
{
    for (const char *a : kRequiredAttributes)
        if (name == a)
            return true;
    return name == kPolicyAttribute;
}

std::string attribute_names()
{
    std::vector<std::string> names(std::begin(kRequiredAttributes), std::end(kRequiredAttributes));
    names.push_back(kPolicyAttribute);
    return join(names);
}

// A value of the argument list: a text, a list of texts, or {"encode": clear} for Password.
std::vector<std::string> get_attribute_values(const json &j, const std::string &ptr,
                                              const std::string &name)
{
    if (j.is_string())
        return {j.get<std::string>()};
    if (j.is_array())
        return get_string_list(j, ptr);
    if (j.is_object()) {
        if (name != "Password")
            fail(ptr, "only Password takes {\"encode\": ...}");
        check_keys(j, ptr, {"encode"});
        const std::string clear = get_string(require(j, ptr, "encode"), child(ptr, "encode"));
        // The clear text is encoded while loading, so the scenario carries the encoded form as if
        // it had been written in the file.
        return {yondra_password::encode(clear, 'A')};
    }
    fail(ptr, "expected a string, an array of strings" +
                  std::string(name == "Password" ? " or {\"encode\": \"clear text\"}" : "") +
                  ", found " + type_name(j));
}

// Builds the Scenario in sc while walking the document. The need_ methods resolve a name against
// what sc already holds and fail at the name's place, so a section has to be read before the
// sections that refer to it.
struct Loader {
    Scenario sc;

    // Looks at the local cluster first, which is why read_remotes refuses the name "local". The
    // result points into sc and would dangle if sc.remotes grew; by the time steps are read, that
    // list is complete.
    const ClusterSpec *cluster(const std::string &name) const
    {
        if (name == sc.local.name)
            return &sc.local;
        for (const auto &r : sc.remotes)
            if (r.name == name)
                return &r;
        return nullptr;
    }

    std::string cluster_names() const
    {
        std::vector<std::string> names{sc.local.name};
        for (const auto &r : sc.remotes)
            names.push_back(r.name);
        return join(names);
    }

    const ClusterSpec &need_cluster(const json &j, const std::string &ptr) const
    {
        std::string name = get_string(j, ptr);
        const ClusterSpec *c = cluster(name);
        if (!c)
            fail(ptr, "unknown cluster " + qt(name) + " (known: " + cluster_names() + ")");
        return *c;
    }

    static const GroupSpec *group(const ClusterSpec &c, const std::string &name)
    {
        for (const auto &g : c.groups)
            if (g.name == name)
                return &g;
        return nullptr;
    }

    // Returns the name instead of the group because steps and resources store names. Group names
    // are looked up within one cluster only, so two clusters may use the same name.
    static std::string need_group(const ClusterSpec &c, const json &j, const std::string &ptr)
    {
        std::string name = get_string(j, ptr);
        if (!group(c, name))
            fail(ptr, "unknown group " + qt(name) + " of cluster " + qt(c.name));
        return name;
    }

    static std::string need_system(const ClusterSpec &c, const json &j, const std::string &ptr)
    {
        std::string name = get_string(j, ptr);
        if (!contains(c.systems, name))
            fail(ptr, "unknown system " + qt(name) + " of cluster " + qt(c.name));
        return name;
    }

    // Searches the resources under /resources, not those of the local cluster; the two lists are
    // separate, and named_somewhere is the one that searches both.
    const AgentResource *agent_resource(const std::string &name) const
    {
        for (const auto &r : sc.resources)
            if (r.name == name)
                return &r;
        return nullptr;
    }

    std::string need_agent_resource(const json &j, const std::string &ptr) const
    {
        std::string name = get_string(j, ptr);
        if (!agent_resource(name))
            fail(ptr, "unknown resource " + qt(name) + " (not under /resources)");
        return name;
    }

    // Shared by the local and the remote clusters. c must already have its systems and its name,
    // as the listings are checked against them.
    void read_groups(ClusterSpec &c, const json &j, const std::string &ptr)
    {
        expect_type(j, ptr, json::value_t::object, "an object of groups");
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string gptr = child(ptr, it.key());
            check_keys(*it, gptr, {"parallel", "listing"});
            GroupSpec g;
            g.name = it.key();
            if (g.name.empty())
                fail(gptr, "empty group name");
            // Three cases: without the key the setting keeps its default, null marks it as
            // cleared, and an integer is stored as its value.
            if (const json *p = find(*it, "parallel")) {
                if (p->is_null()) {
                    g.parallel = ParallelSetting::Cleared;
                } else {
                    g.parallel = ParallelSetting::Value;
                    g.parallel_value = get_int32(*p, child(gptr, "parallel"));
                }
            }
            if (const json *l = find(*it, "listing"))
                g.listing = get_listing(*l, child(gptr, "listing"), c.systems, c.name);
            c.groups.push_back(g);
        }
    }

    // Fills in the systems, this_system and reachable. The caller must set c.remote and c.name
    // beforehand, since the first decides whether this_system may be missing and the second
    // appears in messages.
    void read_systems(ClusterSpec &c, const json &j, const std::string &ptr)
    {
        c.systems = get_string_list(require(j, ptr, "systems"), child(ptr, "systems"));
        if (c.systems.empty())
            fail(child(ptr, "systems"), "a cluster needs at least one system");
        for (size_t i = 0; i < c.systems.size(); ++i) {
            if (c.systems[i].empty())
                fail(child(child(ptr, "systems"), i), "empty system name");
            // The first of the equal names is the one reported: ["a", "b", "a"] fails at index 0.
            if (std::count(c.systems.begin(), c.systems.end(), c.systems[i]) > 1)
                fail(child(child(ptr, "systems"), i), "system " + qt(c.systems[i]) +
                                                          " is listed twice");
        }
        // The name must be one of the systems just read. The local cluster has to state it, while
        // a remote cluster falls back to its first system, so the order of its list matters.
        if (const json *t = find(j, "this_system")) {
            c.this_system = need_system(c, *t, child(ptr, "this_system"));
        } else if (!c.remote) {
            fail(ptr, "missing key \"this_system\"");
        } else {
            c.this_system = c.systems.front();
        }
        if (const json *r = find(j, "reachable"))
            c.reachable = get_bool(*r, child(ptr, "reachable"));
    }

    // Groups are read before resources whatever their order in the file, because each resource
    // must name an existing group. Without "groups", a resource here can't be valid.
    void read_local(const json &j)
    {
        const std::string ptr = "/local";
        check_keys(j, ptr, {"systems", "this_system", "groups", "resources", "reachable"});
        ClusterSpec &c = sc.local;
        c.name = "local";
        read_systems(c, j, ptr);
        if (const json *g = find(j, "groups"))
            read_groups(c, *g, child(ptr, "groups"));
        if (const json *rs = find(j, "resources")) {
            std::string rptr = child(ptr, "resources");
            expect_type(*rs, rptr, json::value_t::object, "an object of resources");
            for (auto it = rs->begin(); it != rs->end(); ++it) {
                std::string optr = child(rptr, it.key());
                check_keys(*it, optr, {"group", "attributes"});
                ClusterResource r;
                r.name = it.key();
                if (r.name.empty())
                    fail(optr, "empty resource name");
                r.group = need_group(c, require(*it, optr, "group"), child(optr, "group"));
                if (const json *as = find(*it, "attributes")) {
                    std::string aptr = child(optr, "attributes");
                    expect_type(*as, aptr, json::value_t::object, "an object of attributes");
                    for (auto a = as->begin(); a != as->end(); ++a) {
                        std::string vptr = child(aptr, a.key());
                        ClusterAttribute attr;
                        attr.name = a.key();
                        // The object form can mark the attribute as localized. A plain string is
                        // the short form and leaves that flag at its default.
                        if (a->is_object()) {
                            check_keys(*a, vptr, {"value", "localized"});
                            attr.value = get_string(require(*a, vptr, "value"), child(vptr, "value"));
                            if (const json *l = find(*a, "localized"))
                                attr.localized = get_bool(*l, child(vptr, "localized"));
                        } else if (a->is_string()) {
                            attr.value = a->get<std::string>();
                        } else {
                            fail(vptr, "expected a string or {\"value\": ..., \"localized\": ...}, "
                                       "found " + type_name(*a));
                        }
                        r.attributes.push_back(attr);
                    }
                }
                c.resources.push_back(r);
            }
        }
    }

    // The keys accepted here do not include "resources", so steps that look up a resource in a
    // cluster find one only in the local cluster.
    void read_remotes(const json &j)
    {
        const std::string ptr = "/remotes";
        expect_type(j, ptr, json::value_t::object, "an object of remote clusters");
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string cptr = child(ptr, it.key());
            if (it.key() == "local" || it.key().empty())
                fail(cptr, "a remote cluster cannot be named " + qt(it.key()));
            check_keys(*it, cptr, {"address", "port", "user", "password", "systems", "this_system",
                                   "transition_delay_ms", "reachable", "groups"});
            ClusterSpec c;
            c.name = it.key();
            // Set before read_systems, which would otherwise demand this_system.
            c.remote = true;
            c.address = get_string(require(*it, cptr, "address"), child(cptr, "address"));
            c.port = get_int32(require(*it, cptr, "port"), child(cptr, "port"), 0, 65535);
            c.user = get_string(require(*it, cptr, "user"), child(cptr, "user"));
            c.password = get_string(require(*it, cptr, "password"), child(cptr, "password"));
            // Has to come before read_groups, whose listings name these systems.
            read_systems(c, *it, cptr);
            if (const json *d = find(*it, "transition_delay_ms"))
                c.transition_delay_ms = get_int32(*d, child(cptr, "transition_delay_ms"), 0);
            if (const json *g = find(*it, "groups"))
                read_groups(c, *g, child(cptr, "groups"));
            // Two remote clusters may share an address if their ports differ, or a port if their
            // addresses differ; only the pair must be unique. Each cluster is compared with those
            // already stored, so the error appears at the later one.
            for (const auto &other : sc.remotes)
                if (other.address == c.address && other.port == c.port)
                    fail(child(cptr, "address"), "remote clusters " + qt(other.name) + " and " +
                                                     qt(c.name) + " have the same address and port");
            sc.remotes.push_back(c);
        }
    }

    // Reads the resources that calls are made on. A required attribute may be missing only on
    // purpose, through "omit", so a slip in the file can't pass as a test of a missing attribute.
    void read_resources(const json &j)
    {
        const std::string ptr = "/resources";
        expect_type(j, ptr, json::value_t::object, "an object of resources");
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string rptr = child(ptr, it.key());
            check_keys(*it, rptr, {"attributes", "omit"});
            AgentResource r;
            r.name = it.key();
            if (r.name.empty())
                fail(rptr, "empty resource name");
            std::vector<std::string> omit;
            // Read before the attributes, as each of them is checked against this list.
            if (const json *o = find(*it, "omit")) {
                std::string optr = child(rptr, "omit");
                omit = get_string_list(*o, optr);
                for (size_t i = 0; i < omit.size(); ++i)
                    if (!known_attribute(omit[i]))
                        fail(child(optr, i), "unknown attribute " + qt(omit[i]) +
                                                 " (known: " + attribute_names() + ")");
            }
            const json &as = require(*it, rptr, "attributes");
            std::string aptr = child(rptr, "attributes");
            expect_type(as, aptr, json::value_t::object, "an object of attributes");
            for (auto a = as.begin(); a != as.end(); ++a) {
                std::string vptr = child(aptr, a.key());
                if (!known_attribute(a.key()))
                    fail(vptr, "unknown attribute " + qt(a.key()) + " (known: " +
                                   attribute_names() + ")");
                // Giving and omitting an attribute contradict each other, and neither is
                // preferred.
                if (contains(omit, a.key()))
                    fail(vptr, "attribute " + qt(a.key()) + " is given and also omitted");
                r.attributes.push_back({a.key(), get_attribute_values(*a, vptr, a.key())});
            }
            for (const char *req : kRequiredAttributes) {
                bool given = false;
                for (const auto &a : r.attributes)
                    given = given || a.name == req;
                if (!given && !contains(omit, req))
                    fail(aptr, "resource " + qt(r.name) + " lacks the required attribute " +
                                   qt(req) + " (list it in \"omit\" to leave it out on purpose)");
            }
            bool has_policy = false;
            for (const auto &a : r.attributes)
                has_policy = has_policy || a.name == kPolicyAttribute;
            // Present without values is not the same as absent: without this key the resource
            // holds the attribute with an empty list, and with the name under "omit" it has no
            // such entry at all.
            if (!has_policy && !contains(omit, kPolicyAttribute))
                r.attributes.push_back({kPolicyAttribute, {}});
            sc.resources.push_back(r);
        }
    }

    // Takes names only; a number such as 1 fails in get_string, although it is the value of
    // MON_ONLINE.
    static int32_t result_by_name(const json &j, const std::string &ptr)
    {
        std::string name = get_string(j, ptr);
        for (const auto &r : kResults)
            if (name == r.name)
                return r.value;
        fail(ptr, "unknown result name " + qt(name) +
                      " (MON_OFFLINE, MON_ONLINE, MON_UNKNOWN or MON_INTENTIONAL_OFFLINE)");
    }

    // Used for "changed", which may name a resource from either list.
    bool named_somewhere(const std::string &name) const
    {
        if (agent_resource(name))
            return true;
        for (const auto &r : sc.local.resources)
            if (r.name == name)
                return true;
        return false;
    }

    // Reads a step that calls an entry point. read_step has already made sure that "call" is
    // present, which the const index below relies on, and sets the pointer of the step afterwards.
    Step read_call(const json &j, const std::string &ptr)
    {
        check_keys(j, ptr, {"call", "resource", "expect", "until", "every_ms", "max", "changed",
                            "reason"});
        Step s;
        s.kind = StepKind::Call;
        s.entry = get_string(j["call"], child(ptr, "call"));
        int32_t slot = entry_slot(s.entry);
        if (slot < 0)
            fail(child(ptr, "call"), "unknown entry point " + qt(s.entry) +
                                         " (monitor, open, close, online, offline, attr_changed, clean)");
        // The number is the slot of shutdown in kEntries. The name is known, so it gets a message
        // of its own.
        if (slot == 10)
            fail(child(ptr, "call"), "shutdown is called by the host after the last step");
        s.resource = need_agent_resource(require(j, ptr, "resource"), child(ptr, "resource"));
        // Rejects an option that the chosen entry point does not use, so that a misplaced key is
        // an error and not silently ignored: "reason" in a monitor call fails.
        auto only_for = [&](const char *key, const char *entry) {
            if (find(j, key) && s.entry != entry)
                fail(child(ptr, key), std::string("\"") + key + "\" applies to " + entry +
                                          " calls only");
        };
        only_for("until", "monitor");
        only_for("every_ms", "monitor");
        only_for("max", "monitor");
        only_for("changed", "attr_changed");
        only_for("reason", "clean");
        // With "until" the step describes repeated monitor calls: every_ms can't be negative, and
        // max lies between 1 and 100000. If either is left out, the default of Step stays.
        if (const json *u = find(j, "until")) {
            s.has_until = true;
            s.until = result_by_name(*u, child(ptr, "until"));
            if (const json *e = find(j, "every_ms"))
                s.every_ms = get_int32(*e, child(ptr, "every_ms"), 0);
            if (const json *m = find(j, "max"))
                s.max_calls = get_int32(*m, child(ptr, "max"), 1, 100000);
        } else if (find(j, "every_ms") || find(j, "max")) {
            fail(ptr, "\"every_ms\" and \"max\" need \"until\"");
        }
        if (const json *c = find(j, "changed")) {
            s.changed = get_string(*c, child(ptr, "changed"));
            if (!named_somewhere(s.changed))
                fail(child(ptr, "changed"), "unknown resource " + qt(s.changed) +
                                                " (neither under /resources nor /local/resources)");
        } else {
            // Set for calls of other entry points as well, so s.changed is never left empty by a
            // missing key.
            s.changed = s.resource;
        }
        if (const json *r = find(j, "reason"))
            s.reason = get_int32(*r, child(ptr, "reason"));
        // What can be expected depends on the entry point: monitor takes a result name, while
        // online, offline and clean take a number from 0 to 4294967295. The others refuse the key.
        if (const json *e = find(j, "expect")) {
            std::string eptr = child(ptr, "expect");
            if (s.entry == "monitor") {
                s.expect = result_by_name(*e, eptr);
            } else if (s.entry == "online" || s.entry == "offline" || s.entry == "clean") {
                s.expect = get_int(*e, eptr, 0, UINT32_MAX);
            } else {
                fail(eptr, s.entry + " returns no result to expect");
            }
            // A separate flag is needed because 0 is a valid expectation, for instance
            // MON_OFFLINE.
            s.has_expect = true;
        }
        return s;
    }

    // Picks the action from the one key in kActions that the step contains and then checks the
    // value of that key. Names are checked against the clusters and resources as loaded; steps
    // don't change sc, so an earlier step can't make a later name valid.
    Step read_step(const json &j, const std::string &ptr)
    {
        static const char *const kActions[] = {"call",          "advance_ms",
                                               "set_state",     "set_listing",
                                               "set_reachable", "set_attribute",
                                               "set_cluster_attribute", "inject_failure",
                                               "clear_failures", "show", "note"};
        expect_type(j, ptr, json::value_t::object, "a step object");
        // The actions found are collected, not just counted, so that the message can name the ones
        // in conflict.
        std::vector<std::string> present;
        for (const char *a : kActions)
            if (find(j, a))
                present.push_back(a);
        if (present.size() != 1) {
            std::vector<std::string> all(std::begin(kActions), std::end(kActions));
            // With no action at all, the first key is most likely a misspelt one, so the error
            // points at it: {"advance": 5} fails at "/steps/0/advance". An empty object has no key
            // to point at.
            if (present.empty() && !j.empty())
                fail(child(ptr, j.begin().key()), "unknown key " + qt(j.begin().key()) +
                                                      " (a step is one of: " + join(all) + ")");
            fail(ptr, present.empty() ? "empty step (a step is one of: " + join(all) + ")"
                                      : "a step does one thing, found " + join(present, " and "));
        }
        const std::string &action = present.front();
        // Handled apart because a call has its options next to the action key, whereas the other
        // actions keep theirs inside its value.
        if (action == "call") {
            Step s = read_call(j, ptr);
            s.pointer = ptr;
            return s;
        }
        // Refuses stray keys beside the action, such as an "expect" next to "advance_ms".
        check_keys(j, ptr, {action.c_str()});
        const json &v = j[action];
        std::string vptr = child(ptr, action);
        Step s;
        s.pointer = ptr;
        if (action == "advance_ms") {
            s.kind = StepKind::Advance;
            s.ms = get_int32(v, vptr, 0);
        } else if (action == "note") {
            s.kind = StepKind::Note;
            s.text = get_string(v, vptr);
        } else if (action == "clear_failures") {
            s.kind = StepKind::ClearFailures;
            // False is refused because the action has no opposite; it would be a step that does
            // nothing.
            if (!get_bool(v, vptr))
                fail(vptr, "write \"clear_failures\": true");
        } else if (action == "set_state") {
            s.kind = StepKind::SetState;
            check_keys(v, vptr, {"cluster", "group", "system", "state"});
            // The group and the system below are looked up in this cluster, so it has to be
            // resolved first.
            const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
            s.cluster = c.name;
            s.group = need_group(c, require(v, vptr, "group"), child(vptr, "group"));
            s.system = need_system(c, require(v, vptr, "system"), child(vptr, "system"));
            s.state = get_state(require(v, vptr, "state"), child(vptr, "state"));
        } else if (action == "set_listing") {
            s.kind = StepKind::SetListing;
            check_keys(v, vptr, {"cluster", "group", "listing"});
            const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
            s.cluster = c.name;
            s.group = need_group(c, require(v, vptr, "group"), child(vptr, "group"));
            s.listing = get_listing(require(v, vptr, "listing"), child(vptr, "listing"), c.systems,
                                    c.name);
        } else if (action == "set_reachable") {
            s.kind = StepKind::SetReachable;
            check_keys(v, vptr, {"cluster", "reachable"});
            s.cluster = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster")).name;
            s.reachable = get_bool(require(v, vptr, "reachable"), child(vptr, "reachable"));
        } else if (action == "set_attribute") {
            s.kind = StepKind::SetAttribute;
            check_keys(v, vptr, {"resource", "name", "value", "notify"});
            s.resource = need_agent_resource(require(v, vptr, "resource"), child(vptr, "resource"));
            s.name = get_string(require(v, vptr, "name"), child(vptr, "name"));
            if (!known_attribute(s.name))
                fail(child(vptr, "name"), "unknown attribute " + qt(s.name) + " (known: " +
                                              attribute_names() + ")");
            const json &value = require(v, vptr, "value");
            // Null removes the attribute, whereas an empty array keeps it with no values; s.remove
            // tells the two apart.
            if (value.is_null())
                s.remove = true;
            else
                s.values = get_attribute_values(value, child(vptr, "value"), s.name);
            if (const json *n = find(v, "notify"))
                s.notify = get_bool(*n, child(vptr, "notify"));
        } else if (action == "set_cluster_attribute") {
            s.kind = StepKind::SetClusterAttribute;
            check_keys(v, vptr, {"cluster", "resource", "group", "name", "value", "localized"});
            const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
            s.cluster = c.name;
            s.name = get_string(require(v, vptr, "name"), child(vptr, "name"));
            if (s.name.empty())
                fail(child(vptr, "name"), "empty attribute name");
            bool has_res = find(v, "resource") != nullptr;
            bool has_group = find(v, "group") != nullptr;
            // Equal flags cover both mistakes at once, giving both keys and giving neither.
            if (has_res == has_group)
                fail(vptr, "name either a \"resource\" or a \"group\"");
            const json &value = require(v, vptr, "value");
            if (has_res) {
                std::string rptr = child(vptr, "resource");
                s.resource = get_string(v["resource"], rptr);
                bool known = false;
                // Only the resource must exist. The attribute name is not checked, so a step can
                // name one that the resource was not loaded with.
                for (const auto &r : c.resources)
                    known = known || r.name == s.resource;
                if (!known)
                    fail(rptr, "unknown resource " + qt(s.resource) + " of cluster " +
                                   qt(c.name));
                s.text_value = get_string(value, child(vptr, "value"));
                if (const json *l = find(v, "localized"))
                    s.localized = get_bool(*l, child(vptr, "localized"));
            } else {
                if (find(v, "localized"))
                    fail(child(vptr, "localized"), "group attributes are not localized");
                s.group = need_group(c, v["group"], child(vptr, "group"));
                // A group attribute is an integer or null, which clears it, matching the way
                // read_groups treats "parallel". Resource attributes above take a string and have
                // no null form.
                if (value.is_null())
                    s.clear = true;
                else
                    s.int_value = get_int32(value, child(vptr, "value"));
            }
        } else if (action == "show") {
            s.kind = StepKind::Show;
            check_keys(v, vptr, {"cluster", "group", "resource", "attribute", "calls"});
            // The call count of an operation belongs to no cluster, so this form stands alone and
            // returns before a cluster is demanded. Its names come from kApiOps, which also holds
            // operations that inject_failure does not accept.
            if (const json *calls = find(v, "calls")) {
                if (v.size() != 1)
                    fail(vptr, "show \"calls\" alone");
                s.op = get_string(*calls, child(vptr, "calls"));
                bool known = false;
                for (const char *op : kApiOps)
                    known = known || s.op == op;
                if (!known)
                    fail(child(vptr, "calls"), "unknown API operation " + qt(s.op));
                return s;
            }
            const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
            s.cluster = c.name;
            // A group is shown by itself, while a resource needs an attribute with it. Mixed forms
            // are refused instead of one key being dropped.
            if (find(v, "group")) {
                if (find(v, "resource") || find(v, "attribute"))
                    fail(vptr, "show either a \"group\" or a \"resource\" with an \"attribute\"");
                s.group = need_group(c, v["group"], child(vptr, "group"));
            } else {
                std::string rptr = child(vptr, "resource");
                s.resource = get_string(require(v, vptr, "resource"), rptr);
                bool known = false;
                for (const auto &r : c.resources)
                    known = known || r.name == s.resource;
                if (!known)
                    fail(rptr, "unknown resource " + qt(s.resource) + " of cluster " + qt(c.name));
                s.name = get_string(require(v, vptr, "attribute"), child(vptr, "attribute"));
            }
        } else if (action == "inject_failure") {
            s.kind = StepKind::InjectFailure;
            check_keys(v, vptr, {"op", "nth", "times", "record"});
            // Leaving out "op" and writing null mean the same, any operation, and both leave s.op
            // at its default. A name must be in kFallibleOps.
            if (const json *o = find(v, "op")) {
                if (!o->is_null()) {
                    s.op = get_string(*o, child(vptr, "op"));
                    bool known = false;
                    for (const char *op : kFallibleOps)
                        known = known || s.op == op;
                    if (!known) {
                        std::vector<std::string> all(std::begin(kFallibleOps), std::end(kFallibleOps));
                        fail(child(vptr, "op"), "unknown API operation " + qt(s.op) + " (one of: " +
                                                    join(all) + ", or null for any)");
                    }
                }
            }
            // Counted from 1, so 0 is refused. Keys left out here keep the defaults of Step.
            if (const json *n = find(v, "nth"))
                s.nth = get_int32(*n, child(vptr, "nth"), 1);
            if (const json *t = find(v, "times"))
                s.times = get_int32(*t, child(vptr, "times"));
            if (const json *r = find(v, "record"))
                s.record = get_bool(*r, child(vptr, "record"));
        }
        return s;
    }

    // Reads the sections in the order that the lookups need, whatever their order in the file.
    // "local", "resources" and "steps" are required, while "remotes" may be missing. An exception
    // leaves sc half filled, and parse_scenario then returns nothing.
    void read(const json &root)
    {
        check_keys(root, "", {"description", "api_start", "local", "remotes", "resources", "steps"});
        if (const json *d = find(root, "description"))
            sc.description = get_string(*d, "/description");
        if (const json *a = find(root, "api_start")) {
            std::string v = get_string(*a, "/api_start");
            if (v == "fail_with_record")
                sc.api_start = ApiStart::FailWithRecord;
            else if (v == "fail_without_record")
                sc.api_start = ApiStart::FailWithoutRecord;
            else if (v != "normal")
                throw ScenarioError("/api_start", "unknown api_start \"" + v +
                                                      "\" (normal, fail_with_record, fail_without_record)");
        }
        read_local(require(root, "", "local"));
        if (const json *r = find(root, "remotes"))
            read_remotes(*r);
        read_resources(require(root, "", "resources"));
        const json &steps = require(root, "", "steps");
        expect_type(steps, "/steps", json::value_t::array, "an array of steps");
        for (size_t i = 0; i < steps.size(); ++i)
            sc.steps.push_back(read_step(steps[i], child("/steps", i)));
    }
};

// Keeps track of where the parser is, to name the place of a duplicate key (which the
// library would otherwise let pass silently).
struct DuplicateKeyCheck {
    // One open object or array. An array uses index, which starts at -1 so that the first element
    // makes it 0; an object uses key for its current member and keys for those seen so far.
    struct Frame {
        bool array = false;
        long index = -1;
        std::string key;
        std::set<std::string> keys;
    };
    std::vector<Frame> frames;

    // Joins the current position in each open container. In {"a":[{"b":1,"b":2}]} the second "b"
    // is met with the frames at key "a", index 0 and key "b", which gives "/a/0/b".
    std::string pointer() const
    {
        std::string p;
        for (const auto &f : frames)
            p += f.array ? "/" + std::to_string(f.index) : "/" + escape_token(f.key);
        return p;
    }

    // Counts a value that starts inside an array. Inside an object nothing is counted, because the
    // key event has already recorded the position.
    void element()
    {
        if (!frames.empty() && frames.back().array)
            ++frames.back().index;
    }

    // Called by the parser for each event. Keys are compared per frame, so the same key in two
    // different objects is fine.
    bool operator()(int depth, json::parse_event_t event, json &parsed)
    {
        (void)depth;
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // The new container is itself an element of its parent, so it is counted before its
            // own frame goes on top.
            element();
            frames.push_back(Frame{});
            frames.back().array = event == json::parse_event_t::array_start;
            break;
        case json::parse_event_t::key: {
            Frame &f = frames.back();
            // Stored before the test, so that pointer() already ends in the duplicate key when
            // fail is called.
            f.key = parsed.get<std::string>();
            if (!f.keys.insert(f.key).second)
                fail(pointer(), "duplicate key " + qt(f.key));
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!frames.empty())
                frames.pop_back();
            break;
        case json::parse_event_t::value:
            element();
            break;
        }
        // True tells the parser to keep the value; false would drop it from the result.
        return true;
    }
};

// Converts a byte position into "line:column", both counted from 1. Columns are bytes, so a
// character of several bytes counts more than once. For "{\n x" and byte 4, three bytes are
// passed: the brace, the line break and the space, which gives "2:2", the place of the x.
std::string line_column(const std::string &text, size_t byte)
{
    // The library counts the byte that failed from 1; clamp for errors at the very end.
    size_t upto = std::min(byte > 0 ? byte - 1 : 0, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// The library's message, less its own prefix and its own idea of the position.
std::string syntax_problem(const std::string &what)
{
    std::string s = what;
    size_t bracket = s.find("] ");
    if (bracket != std::string::npos && s.compare(0, 1, "[") == 0)
        s = s.substr(bracket + 2);
    size_t colon = s.find(": ");
    if (s.compare(0, 11, "parse error") == 0 && colon != std::string::npos)
        s = s.substr(colon + 2);
    return "JSON syntax error: " + s;
}

} // namespace

// Works in two stages, first the syntax and the duplicate keys, then the content. The Scenario is
// returned only if both succeed, so callers never see a partial one.
Scenario parse_scenario(const std::string &text)
{
    json root;
    try {
        DuplicateKeyCheck check;
        // std::ref lets the parser work on this checker instead of a copy of it and its frames.
        root = json::parse(text, std::ref(check));
    } catch (const json::parse_error &e) {
        // A syntax error leaves no tree to point into, so the place is a line and column and not a
        // pointer. This handler must come before the one for json::exception, the base class,
        // which would otherwise catch it.
        throw ScenarioError(line_column(text, e.byte), syntax_problem(e.what()));
    } catch (const json::exception &e) {
        // Other library errors, such as a number too large to store, carry no byte position, so
        // the place is the root.
        throw ScenarioError("/", syntax_problem(e.what()));
    }
    Loader loader;
    try {
        loader.read(root);
    } catch (const json::exception &e) {
        // Checks above should leave no library error to happen; never let one escape.
        throw ScenarioError("/", std::string("unexpected content: ") + e.what());
    }
    return loader.sc;
}

// Throws std::runtime_error when the file can't be opened or read, while problems in its content
// come from parse_scenario. An empty file is no read error; it arrives there as empty text and
// fails as a syntax error.
Scenario load_scenario(const std::string &path)
{
    // Binary mode keeps the bytes as they are in the file, so that the positions in syntax errors
    // count the file's own bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open the scenario file");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("cannot read the scenario file");
    return parse_scenario(text.str());
}


// Gives the number followed by the names of its bits, in the order of kStateBits: 17 becomes "17
// (OFFLINE|STARTING)".
std::string state_text(uint32_t state)
{
    std::string names;
    uint32_t rest = state;
    for (const auto &b : kStateBits) {
        if (state & b.bit) {
            if (!names.empty())
                names += "|";
            names += b.name;
            rest &= ~b.bit;
        }
    }
    // Bits without a name are not lost but added as one hexadecimal number: 65 is OFFLINE plus 64
    // and becomes "65 (OFFLINE|0x40)".
    if (rest != 0) {
        if (!names.empty())
            names += "|";
        names += "0x" + [&] {
            std::ostringstream os;
            os << std::hex << rest;
            return os.str();
        }();
    }
    // Reached only for 0, which has no bits to name and is shown as "0" without brackets.
    if (names.empty())
        return std::to_string(state);
    return std::to_string(state) + " (" + names + ")";
}

// Returns -1 for an unknown name, which can't be mistaken for a slot since those in the table are
// positive. The comparison is exact, including case.
int32_t entry_slot(const std::string &entry)
{
    for (const auto &e : kEntries)
        if (entry == e.name)
            return e.slot;
    return -1;
}

// Reverse of entry_slot. An unknown slot gives "?" and not null, so the result can go straight
// into a message; the strings are constants that the caller must not free.
const char *slot_entry_name(int32_t slot)
{
    for (const auto &e : kEntries)
        if (slot == e.slot)
            return e.name;
    return "?";
}

// A result outside the table is shown as its number, so an unexpected value stays visible: 5 gives
// "MON_INTENTIONAL_OFFLINE" and 7 gives "7".
std::string monitor_result_text(int32_t result)
{
    for (const auto &r : kResults)
        if (result == r.value)
            return r.name;
    return std::to_string(result);
}

} // namespace host
