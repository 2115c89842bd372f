/*
 * Turns the JSON text of a scenario into a Scenario whose names have been checked against each
 * other, or fails with the place of the mistake. load_scenario reads the file; parse_scenario
 * parses it and gives the root to a Loader, which fills its member sc. Loader::read takes the
 * local cluster, the remote ones, the agent's resources and then the steps, because the later
 * parts are checked against what the earlier ones put into sc. A step is recognised by its one
 * kind key in kStepKinds, whose reader builds the matching step type. The runner can therefore
 * look names up without handling unknown ones.
 */
#include "tools/host/scenario.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "args/schema.h"
#include "hrxagfw.h"
#include "tools/common/names.h"
#include "tools/common/password_codec.h"

namespace tools::host {

namespace {

using tools::check_keys;
using tools::child;
using tools::expect_type;
using tools::fail;
using tools::find;
using tools::get_bool;
using tools::get_int;
using tools::get_int32;
using tools::get_state;
using tools::get_string;
using tools::get_string_list;
using tools::join;
using tools::Json;
using tools::qt;
using tools::require;
using tools::type_name;
using json = Json;

constexpr const char *kPolicyAttribute = yna_attribute_name(YNA_ATTR_RETURN_INT_OFFLINE);

/* Operations of the API that can be made to fail. */
/* clang-format off */
const char *const kFallibleOps[] = {
    "HRXApiInit",       "HRXApiExit",        "HRXClusterOpen",     "HRXClusterOpenLocal",
    "HRXClusterClose",  "HRXFillCntlInfo",   "HRXGrpOnline",       "HRXGrpOffline",
    "HRXResGetGrpName", "HRXClusterGetServerName", "HRXObjGetState", "HRXObjGetAttribute",
    "HRXObjSetAttribute", "HRXAttrFillStr",  "HRXAttrGetStr",      "HRXAttrGetInt"};
/* clang-format on */

/* Every operation of the API, for call counts. */
/* clang-format off */
const char *const kApiOps[] = {
    "HRXApiInit",       "HRXApiExit",         "HRXApiGetLastError", "HRXFreeError",
    "HRXClusterOpen",   "HRXClusterOpenLocal", "HRXClusterClose",   "HRXFillCntlInfo",
    "HRXFreeCntlInfo",  "HRXGrpOnline",       "HRXGrpOffline",      "HRXResGetGrpName",
    "HRXClusterGetServerName", "HRXObjGetState", "HRXObjGetAttribute", "HRXObjSetAttribute",
    "HRXAttrFillStr",   "HRXAttrGetStr",      "HRXAttrGetInt",      "HRXAttrIsLocal",
    "HRXFreeStr",       "HRXFreeStateInfo",   "HRXFreeAttr"};
/* clang-format on */

template <size_t N> bool listed(const char *const (&names)[N], const std::string &name)
{
    // Comparing a std::string with a const char * compares the text, not the address. The match is
    // exact and depends on upper and lower case.
    return std::find_if(std::begin(names), std::end(names),
                        [&](const char *n) { return name == n; }) != std::end(names);
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Reads a listing of three nested arrays: entries, pairs within an entry, and [system, state]
// within a pair. [[["s1", X], ["s2", Y]]] is thus one entry with two pairs. An empty array is
// accepted for the listing and for an entry. systems must already hold the cluster's systems,
// since each pair is checked against it.
Listing get_listing(const json &j, const std::string &ptr, const std::vector<std::string> &systems,
                    const std::string &cluster)
{
    expect_type(j, ptr, json::value_t::array, "an array of entries");
    Listing listing;
    for (size_t e = 0; e < j.size(); ++e) {
        std::string eptr = child(ptr, e);
        expect_type(j[e], eptr, json::value_t::array,
                    "an entry: an array of [system, state] pairs");
        std::vector<ListingItem> entry;
        for (size_t i = 0; i < j[e].size(); ++i) {
            // The pointer grows with the nesting, so a message names the exact pair or half of a
            // pair that is wrong.
            std::string iptr = child(eptr, i);
            const json &item = j[e][i];
            if (!item.is_array() || item.size() != 2)
                fail(iptr, "expected a [system, state] pair, found " + type_name(item));
            ListingItem li;
            li.system = get_string(item[0], child(iptr, 0));
            if (!contains(systems, li.system))
                fail(child(iptr, 0),
                     "unknown system " + qt(li.system) + " of cluster " + qt(cluster));
            li.state = get_state(item[1], child(iptr, 1));
            entry.push_back(li);
        }
        listing.push_back(entry);
    }
    return listing;
}

// Compares with the schema's table, so an attribute added there is accepted by the loader without
// a change here.
bool known_attribute(const std::string &name)
{
    for (const yna_attribute_schema &a : yna_attributes) {
        if (name == a.name)
            return true;
    }
    return false;
}

std::string attribute_names()
{
    std::vector<std::string> names;
    for (const yna_attribute_schema &a : yna_attributes)
        names.push_back(a.name);
    return join(names);
}

/* A value of the argument list: a text, a list of texts, or {"encode": clear} for Password. */
std::vector<std::string> get_attribute_values(const json &j, const std::string &ptr,
                                              const std::string &name)
{
    // A plain text is the short form of a list with one element: "a" and ["a"] give the same
    // result.
    if (j.is_string())
        return {j.get<std::string>()};
    if (j.is_array())
        return get_string_list(j, ptr);
    if (j.is_object()) {
        // Checked before the keys, so that an object given for another attribute gets the message
        // about Password and not one about an unknown key.
        if (name != "Password")
            fail(ptr, "only Password takes {\"encode\": ...}");
        check_keys(j, ptr, {"encode"});
        const std::string clear = get_string(require(j, ptr, "encode"), child(ptr, "encode"));
        // The scenario holds the clear text and the resource gets the encoded form, as a single
        // value. A Password written as a plain string takes the first branch and is passed on as
        // it stands.
        return {tools::password::encode(clear, 'A')};
    }
    // The function has no return after this line and relies on fail not coming back.
    fail(ptr, "expected a string, an array of strings" +
                  std::string(name == "Password" ? " or {\"encode\": \"clear text\"}" : "") +
                  ", found " + type_name(j));
}

// Carries the scenario while it is being built. The lookup helpers search what has been read so
// far, so a reader may refer only to parts that come before it in read().
struct Loader {
    Scenario sc;

    // Returns null for an unknown name. The pointer leads into sc, and adding to sc.remotes can
    // move its elements, so it must not be kept while remote clusters are still being read. The
    // steps, which use it through need_cluster, are read after that.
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

    // Reads a cluster name and returns its description. fail must not return here, since c would
    // be null in the last line. The message lists the known clusters to help with spelling
    // mistakes.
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

    // The need_ helpers share one pattern: read a text, look it up in the given cluster and return
    // the name, or fail at the pointer of that value. Steps store the name and not a pointer into
    // sc.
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

    // The cluster's systems have to be read before this, because a group's listing is checked
    // against them.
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
            // Three cases are kept apart: a missing key leaves the default setting, null asks for
            // the attribute to be cleared, and a number becomes its value. "parallel": 0 is
            // therefore a value and not the same as null.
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

    // Shared by the local and the remote clusters. c.remote must be set beforehand, because it
    // decides whether "this_system" may be left out.
    void read_systems(ClusterSpec &c, const json &j, const std::string &ptr)
    {
        c.systems = get_string_list(require(j, ptr, "systems"), child(ptr, "systems"));
        if (c.systems.empty())
            fail(child(ptr, "systems"), "a cluster needs at least one system");
        for (size_t i = 0; i < c.systems.size(); ++i) {
            if (c.systems[i].empty())
                fail(child(child(ptr, "systems"), i), "empty system name");
            // The count covers the whole list, so the first of two equal names is the one
            // reported: ["a", "b", "a"] fails at index 0.
            if (std::count(c.systems.begin(), c.systems.end(), c.systems[i]) > 1)
                fail(child(child(ptr, "systems"), i),
                     "system " + qt(c.systems[i]) + " is listed twice");
        }
        // A given name must be one of the systems just read. A remote cluster without the key
        // falls back to its first system, which exists because an empty list was refused above.
        // The local cluster has to say which system the agent runs on.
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

    void read_local(const json &j)
    {
        const std::string ptr = "/local";
        check_keys(j, ptr, {"systems", "this_system", "groups", "resources", "reachable"});
        ClusterSpec &c = sc.local;
        // The name is fixed and is what steps write to mean this cluster. read_remotes keeps
        // others from taking it.
        c.name = "local";
        // Systems come first, then groups, then resources: listings are checked against the
        // systems, and a resource's group against the groups. A resource in a scenario without
        // "groups" fails in need_group.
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
                        // An attribute is either a plain text or an object with "value" and an
                        // optional "localized". The plain form "x" equals {"value": "x"}, and both
                        // leave localized at its default.
                        if (a->is_object()) {
                            check_keys(*a, vptr, {"value", "localized"});
                            attr.value =
                                get_string(require(*a, vptr, "value"), child(vptr, "value"));
                            if (const json *l = find(*a, "localized"))
                                attr.localized = get_bool(*l, child(vptr, "localized"));
                        } else if (a->is_string()) {
                            attr.value = a->get<std::string>();
                        } else {
                            fail(vptr, "expected a string or {\"value\": ..., \"localized\": ...}, "
                                       "found " +
                                           type_name(*a));
                        }
                        r.attributes.push_back(attr);
                    }
                }
                c.resources.push_back(r);
            }
        }
    }

    void read_remotes(const json &j)
    {
        const std::string ptr = "/remotes";
        expect_type(j, ptr, json::value_t::object, "an object of remote clusters");
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string cptr = child(ptr, it.key());
            // cluster() tries the local cluster first, so a remote one of the same name could not
            // be reached by a step.
            if (it.key() == "local" || it.key().empty())
                fail(cptr, "a remote cluster cannot be named " + qt(it.key()));
            check_keys(*it, cptr,
                       {"address", "port", "user", "password", "systems", "this_system",
                        "transition_delay_ms", "reachable", "groups"});
            ClusterSpec c;
            c.name = it.key();
            // Set before read_systems, which would otherwise insist on "this_system".
            c.remote = true;
            c.address = get_string(require(*it, cptr, "address"), child(cptr, "address"));
            // The range check covers what a port number can hold, both ends included.
            c.port = get_int32(require(*it, cptr, "port"), child(cptr, "port"), 0, 65535);
            c.user = get_string(require(*it, cptr, "user"), child(cptr, "user"));
            c.password = get_string(require(*it, cptr, "password"), child(cptr, "password"));
            read_systems(c, *it, cptr);
            if (const json *d = find(*it, "transition_delay_ms"))
                c.transition_delay_ms = get_int32(*d, child(cptr, "transition_delay_ms"), 0);
            if (const json *g = find(*it, "groups"))
                read_groups(c, *g, child(cptr, "groups"));
            // Compares with the clusters read so far; c itself is added afterwards and is not
            // compared with itself. Two clusters may share an address if their ports differ, or a
            // port if their addresses differ.
            for (const auto &other : sc.remotes)
                if (other.address == c.address && other.port == c.port)
                    fail(child(cptr, "address"), "remote clusters " + qt(other.name) + " and " +
                                                     qt(c.name) +
                                                     " have the same address and port");
            sc.remotes.push_back(c);
        }
    }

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
            // Read ahead of the attributes, whatever the order in the file, because the loops
            // below need the full list to judge whether an attribute is contradictory or left out
            // on purpose.
            std::vector<std::string> omit;
            if (const json *o = find(*it, "omit")) {
                std::string optr = child(rptr, "omit");
                omit = get_string_list(*o, optr);
                // A misspelt name is refused here. Otherwise it would have no effect, and the
                // attribute it was meant for would be reported as missing.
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
                    fail(vptr, "unknown attribute " + qt(a.key()) +
                                   " (known: " + attribute_names() + ")");
                // An attribute cannot be both present and left out, so neither entry silently
                // wins.
                if (contains(omit, a.key()))
                    fail(vptr, "attribute " + qt(a.key()) + " is given and also omitted");
                r.attributes.push_back({a.key(), get_attribute_values(*a, vptr, a.key())});
            }
            // Each required attribute must be given or named in "omit". Being given is a matter of
            // the name alone: an attribute with an empty list of values passes. This lets a
            // scenario try the agent with an incomplete resource, but not by accident.
            for (const yna_attribute_schema &schema : yna_attributes) {
                if (!schema.required)
                    continue;
                const char *req = schema.name;
                bool given = false;
                for (const auto &a : r.attributes)
                    given = given || a.name == req;
                if (!given && !contains(omit, req))
                    fail(aptr, "resource " + qt(r.name) + " lacks the required attribute " +
                                   qt(req) + " (list it in \"omit\" to leave it out on purpose)");
            }
            // A resource that does not mention the policy attribute gets it with no values, so the
            // agent sees an attribute that is present but empty. Naming it in "omit" keeps it out
            // of the argument list altogether. Since this comes after the check for required
            // attributes, it does not hide a missing one.
            bool has_policy = false;
            for (const auto &a : r.attributes)
                has_policy = has_policy || a.name == kPolicyAttribute;
            if (!has_policy && !contains(omit, kPolicyAttribute))
                r.attributes.push_back({kPolicyAttribute, {}});
            sc.resources.push_back(r);
        }
    }

    // Scenarios write monitor results by name, so that they read like the timeline, which shows
    // the names as well.
    static int32_t result_by_name(const json &j, const std::string &ptr)
    {
        std::string name = get_string(j, ptr);
        int32_t value = 0;
        if (!tools::monitor_result_by_name(name, &value))
            fail(ptr, "unknown result name " + qt(name) +
                          " (MON_OFFLINE, MON_ONLINE, MON_UNKNOWN or MON_INTENTIONAL_OFFLINE)");
        return value;
    }

    // Wider than need_agent_resource: the resource named as changed in an attr_changed call may be
    // one that just the local cluster knows.
    bool named_somewhere(const std::string &name) const
    {
        if (agent_resource(name))
            return true;
        for (const auto &r : sc.local.resources)
            if (r.name == name)
                return true;
        return false;
    }

    // Resources are read for the local cluster alone, so the list of a remote cluster is empty and
    // a step that asks for one of its resources fails here.
    static std::string need_cluster_resource(const ClusterSpec &c, const json &j,
                                             const std::string &ptr)
    {
        std::string name = get_string(j, ptr);
        bool known = false;
        for (const auto &r : c.resources)
            known = known || r.name == name;
        if (!known)
            fail(ptr, "unknown resource " + qt(name) + " of cluster " + qt(c.name));
        return name;
    }

    /* A call reads its keys beside "call", in the step itself. */
    StepAction read_call(const json &j, const std::string &ptr)
    {
        check_keys(j, ptr,
                   {"call", "resource", "expect", "until", "every_ms", "max", "changed", "reason"});
        CallStep s;
        // The const operator[] of the JSON library requires the key to exist. read_step has found
        // "call" before it comes here.
        s.entry = get_string(j["call"], child(ptr, "call"));
        int32_t slot = tools::entry_slot(s.entry);
        if (slot < 0)
            fail(child(ptr, "call"),
                 "unknown entry point " + qt(s.entry) +
                     " (monitor, open, close, online, offline, attr_changed, clean)");
        // Shutdown has a slot and so passes the test above, but the runner calls it once itself at
        // the end, and a second call from a step would disturb that.
        if (slot == HRXAG_SLOT_SHUTDOWN)
            fail(child(ptr, "call"), "shutdown is called by the host after the last step");
        s.resource = need_agent_resource(require(j, ptr, "resource"), child(ptr, "resource"));
        // Refuses a key that would have no effect on this entry point, instead of ignoring it. For
        // example "reason" on a monitor call fails with a message that it applies to clean calls
        // only.
        auto only_for = [&](const char *key, const char *entry) {
            if (find(j, key) && s.entry != entry)
                fail(child(ptr, key),
                     std::string("\"") + key + "\" applies to " + entry + " calls only");
        };
        only_for("until", "monitor");
        only_for("every_ms", "monitor");
        only_for("max", "monitor");
        only_for("changed", "attr_changed");
        only_for("reason", "clean");
        // until brings the two keys that control the repetition. max is at least 1, because the
        // first call is made in any case, and its upper bound keeps a result that never comes from
        // running on without end. every_ms may be 0, which repeats without moving the clock.
        if (const json *u = find(j, "until")) {
            s.has_until = true;
            s.until = result_by_name(*u, child(ptr, "until"));
            if (const json *e = find(j, "every_ms"))
                s.every_ms = get_int32(*e, child(ptr, "every_ms"), 0);
            if (const json *m = find(j, "max"))
                s.max_calls = get_int32(*m, child(ptr, "max"), 1, 100000);
        } else if (find(j, "every_ms") || find(j, "max")) {
            // Without until there is a single call, so a pause or a limit would have nothing to
            // act on.
            fail(ptr, "\"every_ms\" and \"max\" need \"until\"");
        }
        if (const json *c = find(j, "changed")) {
            s.changed = get_string(*c, child(ptr, "changed"));
            if (!named_somewhere(s.changed))
                fail(child(ptr, "changed"), "unknown resource " + qt(s.changed) +
                                                " (neither under /resources nor /local/resources)");
        } else {
            // By default the change is one of the resource's own, and the runner then leaves the
            // "(changed ...)" note out of the timeline.
            s.changed = s.resource;
        }
        if (const json *r = find(j, "reason"))
            s.reason = get_int32(*r, child(ptr, "reason"));
        if (const json *e = find(j, "expect")) {
            std::string eptr = child(ptr, "expect");
            // The form of the expected result follows the entry point: a name for monitor, a
            // number from 0 to 4294967295 for online, offline and clean. The others return nothing
            // that could be compared.
            if (s.entry == "monitor") {
                s.expect = result_by_name(*e, eptr);
            } else if (s.entry == "online" || s.entry == "offline" || s.entry == "clean") {
                s.expect = get_int(*e, eptr, 0, UINT32_MAX);
            } else {
                fail(eptr, s.entry + " returns no result to expect");
            }
            s.has_expect = true;
        }
        return s;
    }

    /* The other readers get the value of their key (v) and its pointer. */
    StepAction read_advance(const json &v, const std::string &vptr)
    {
        // The lower bound of 0 means that a scenario cannot turn the clock back.
        return AdvanceStep{get_int32(v, vptr, 0)};
    }

    StepAction read_note(const json &v, const std::string &vptr)
    {
        return NoteStep{get_string(v, vptr)};
    }

    StepAction read_clear_failures(const json &v, const std::string &vptr)
    {
        // The key alone selects the step, so false would still clear the failures. It is refused
        // instead.
        if (!get_bool(v, vptr))
            fail(vptr, "write \"clear_failures\": true");
        return ClearFailuresStep{};
    }

    StepAction read_set_state(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"cluster", "group", "system", "state"});
        // The cluster is resolved first, because the group and the system are looked up within it.
        // A group of another cluster is refused even if its name exists there.
        const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
        SetStateStep s;
        s.cluster = c.name;
        s.group = need_group(c, require(v, vptr, "group"), child(vptr, "group"));
        s.system = need_system(c, require(v, vptr, "system"), child(vptr, "system"));
        s.state = get_state(require(v, vptr, "state"), child(vptr, "state"));
        return s;
    }

    StepAction read_set_listing(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"cluster", "group", "listing"});
        const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
        SetListingStep s;
        s.cluster = c.name;
        s.group = need_group(c, require(v, vptr, "group"), child(vptr, "group"));
        // Goes through the same check as the listings at the top of the file, so a step can only
        // list systems that its cluster has.
        s.listing =
            get_listing(require(v, vptr, "listing"), child(vptr, "listing"), c.systems, c.name);
        return s;
    }

    StepAction read_set_reachable(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"cluster", "reachable"});
        SetReachableStep s;
        s.cluster = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster")).name;
        s.reachable = get_bool(require(v, vptr, "reachable"), child(vptr, "reachable"));
        return s;
    }

    StepAction read_set_attribute(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"resource", "name", "value", "notify"});
        SetAttributeStep s;
        s.resource = need_agent_resource(require(v, vptr, "resource"), child(vptr, "resource"));
        s.name = get_string(require(v, vptr, "name"), child(vptr, "name"));
        if (!known_attribute(s.name))
            fail(child(vptr, "name"),
                 "unknown attribute " + qt(s.name) + " (known: " + attribute_names() + ")");
        // The key has to be there even for a removal, which is written as null. That keeps it
        // apart from "" (one empty value) and from a forgotten key, which fails.
        const json &value = require(v, vptr, "value");
        if (value.is_null())
            s.remove = true;
        else
            s.values = get_attribute_values(value, child(vptr, "value"), s.name);
        // Without the key the default of SetAttributeStep decides whether the change is reported
        // to the module.
        if (const json *n = find(v, "notify"))
            s.notify = get_bool(*n, child(vptr, "notify"));
        return s;
    }

    /* Of a cluster resource (a text, maybe localized) or of a group (a number, or null). */
    StepAction read_set_cluster_attribute(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"cluster", "resource", "group", "name", "value", "localized"});
        const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
        std::string name = get_string(require(v, vptr, "name"), child(vptr, "name"));
        if (name.empty())
            fail(child(vptr, "name"), "empty attribute name");
        bool has_res = find(v, "resource") != nullptr;
        bool has_group = find(v, "group") != nullptr;
        // True when both keys are given and when neither is, so one test covers both mistakes.
        if (has_res == has_group)
            fail(vptr, "name either a \"resource\" or a \"group\"");
        const json &value = require(v, vptr, "value");
        if (has_res) {
            SetResourceAttributeStep s;
            s.cluster = c.name;
            s.name = name;
            // has_res was established above, which makes the const operator[] valid; the same goes
            // for "group" and has_group further down.
            s.resource = need_cluster_resource(c, v["resource"], child(vptr, "resource"));
            s.value = get_string(value, child(vptr, "value"));
            if (const json *l = find(v, "localized"))
                s.localized = get_bool(*l, child(vptr, "localized"));
            return s;
        }
        // Refused even when it is false, because a step about a group has no place to keep it.
        if (find(v, "localized"))
            fail(child(vptr, "localized"), "group attributes are not localized");
        SetGroupAttributeStep s;
        s.cluster = c.name;
        s.name = name;
        s.group = need_group(c, v["group"], child(vptr, "group"));
        // For a group, null clears the attribute and a number sets it. The branch for resources
        // takes a text instead, so null is an error there.
        if (value.is_null())
            s.clear = true;
        else
            s.value = get_int32(value, child(vptr, "value"));
        return s;
    }

    StepAction read_show(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"cluster", "group", "resource", "attribute", "calls"});
        // One of three forms: a call count, the states of a group, or an attribute of a resource.
        // The count comes first because it belongs to no cluster, whereas the other two need one.
        if (const json *calls = find(v, "calls")) {
            if (v.size() != 1)
                fail(vptr, "show \"calls\" alone");
            ShowCallsStep s{get_string(*calls, child(vptr, "calls"))};
            // Checked against the full list of operations, which is wider than the one for
            // injected failures: HRXFreeStr, for example, can be counted but not made to fail.
            if (!listed(kApiOps, s.op))
                fail(child(vptr, "calls"), "unknown API operation " + qt(s.op));
            return s;
        }
        const ClusterSpec &c = need_cluster(require(v, vptr, "cluster"), child(vptr, "cluster"));
        if (find(v, "group")) {
            // Without this check a stray "resource" or "attribute" beside "group" would be dropped
            // without a word.
            if (find(v, "resource") || find(v, "attribute"))
                fail(vptr, "show either a \"group\" or a \"resource\" with an \"attribute\"");
            return ShowGroupStep{c.name, need_group(c, v["group"], child(vptr, "group"))};
        }
        ShowAttributeStep s;
        s.cluster = c.name;
        s.resource =
            need_cluster_resource(c, require(v, vptr, "resource"), child(vptr, "resource"));
        s.name = get_string(require(v, vptr, "attribute"), child(vptr, "attribute"));
        return s;
    }

    StepAction read_inject_failure(const json &v, const std::string &vptr)
    {
        check_keys(v, vptr, {"op", "nth", "times", "record"});
        InjectFailureStep s;
        if (const json *o = find(v, "op")) {
            // Null and a missing key both leave op empty, which the runner passes on as "any
            // operation".
            if (!o->is_null()) {
                s.op = get_string(*o, child(vptr, "op"));
                if (!listed(kFallibleOps, s.op)) {
                    std::vector<std::string> all(std::begin(kFallibleOps), std::end(kFallibleOps));
                    fail(child(vptr, "op"), "unknown API operation " + qt(s.op) +
                                                " (one of: " + join(all) + ", or null for any)");
                }
            }
        }
        // Calls are counted from 1. times has no lower bound, since the runner shows zero or less
        // as lasting from the nth call on.
        if (const json *n = find(v, "nth"))
            s.nth = get_int32(*n, child(vptr, "nth"), 1);
        if (const json *t = find(v, "times"))
            s.times = get_int32(*t, child(vptr, "times"));
        if (const json *r = find(v, "record"))
            s.record = get_bool(*r, child(vptr, "record"));
        return s;
    }

    using StepReader = StepAction (Loader::*)(const json &, const std::string &);
    // Pairs the key that marks a step with the member function that reads it. A new kind needs an
    // entry in the table here, and its step type needs a run function in the runner.
    struct StepKind {
        const char *key;
        StepReader read;
    };
    /* In the order the messages list them. */
    static constexpr StepKind kStepKinds[] = {
        {"call", &Loader::read_call},
        {"advance_ms", &Loader::read_advance},
        {"set_state", &Loader::read_set_state},
        {"set_listing", &Loader::read_set_listing},
        {"set_reachable", &Loader::read_set_reachable},
        {"set_attribute", &Loader::read_set_attribute},
        {"set_cluster_attribute", &Loader::read_set_cluster_attribute},
        {"inject_failure", &Loader::read_inject_failure},
        {"clear_failures", &Loader::read_clear_failures},
        {"show", &Loader::read_show},
        {"note", &Loader::read_note}};

    /* A step is an object with the key of one kind. */
    Step read_step(const json &j, const std::string &ptr)
    {
        expect_type(j, ptr, json::value_t::object, "a step object");
        std::vector<std::string> all, present;
        const StepKind *kind = nullptr;
        // Goes through the whole table instead of stopping at the first hit: all is needed for the
        // messages, and a second kind in the same step has to be noticed.
        for (const StepKind &k : kStepKinds) {
            all.push_back(k.key);
            if (find(j, k.key)) {
                present.push_back(k.key);
                kind = &k;
            }
        }
        if (present.size() != 1) {
            // No kind was found, but the step has keys, so the first of them is reported as
            // unknown. This is the usual result of a misspelt kind. An empty object has no key to
            // name and gets the message below.
            if (present.empty() && !j.empty())
                fail(child(ptr, j.begin().key()), "unknown key " + qt(j.begin().key()) +
                                                      " (a step is one of: " + join(all) + ")");
            fail(ptr, present.empty() ? "empty step (a step is one of: " + join(all) + ")"
                                      : "a step does one thing, found " + join(present, " and "));
        }
        // A call spreads its keys over the step object itself and checks them in read_call. The
        // other kinds keep their content under the one key, so a further key beside it is an
        // error, as in {"note": "x", "group": "g"}.
        if (kind->read == &Loader::read_call)
            return Step{ptr, read_call(j, ptr)};
        check_keys(j, ptr, {kind->key});
        // kind points to the single match here, as the other counts have failed above. The step's
        // own pointer is stored with it, and the runner names it when the step fails.
        return Step{ptr, (this->*kind->read)(j[kind->key], child(ptr, kind->key))};
    }

    void read(const json &root)
    {
        check_keys(root, "",
                   {"description", "api_start", "local", "remotes", "resources", "steps"});
        if (const json *d = find(root, "description"))
            sc.description = get_string(*d, "/description");
        if (const json *a = find(root, "api_start")) {
            std::string v = get_string(*a, "/api_start");
            if (v == "fail_with_record")
                sc.api_start = ApiStart::FailWithRecord;
            else if (v == "fail_without_record")
                sc.api_start = ApiStart::FailWithoutRecord;
            else if (v != "normal")
                throw ScenarioError("/api_start",
                                    "unknown api_start \"" + v +
                                        "\" (normal, fail_with_record, fail_without_record)");
        }
        // The order of these calls is what makes the checks work: resources and steps are tested
        // against clusters that must already be in sc. The order of the keys in the file plays no
        // part.
        read_local(require(root, "", "local"));
        if (const json *r = find(root, "remotes"))
            read_remotes(*r);
        read_resources(require(root, "", "resources"));
        const std::string top; /* a named path: no temporary for the reference to outlive */
        const json &steps = require(root, top, "steps");
        expect_type(steps, "/steps", json::value_t::array, "an array of steps");
        // The steps are kept in file order, which is the order the runner plays them in. An empty
        // array is accepted and gives a run of just startup and shutdown.
        for (size_t i = 0; i < steps.size(); ++i)
            sc.steps.push_back(read_step(steps[i], child("/steps", i)));
    }
};

} /* namespace */

Scenario parse_scenario(const std::string &text)
{
    // Parsed outside the try block, so errors from parsing reach the caller as they are.
    json root = tools::parse_with_places(text);
    Loader loader;
    try {
        loader.read(root);
    } catch (const json::exception &e) {
        /* Checks above should leave no library error to happen; never let one escape. */
        throw ScenarioError("/", std::string("unexpected content: ") + e.what());
    }
    return loader.sc;
}

Scenario load_scenario(const std::string &path)
{
    // Opened in binary, so the parser gets the bytes of the file unchanged.
    std::ifstream in(path, std::ios::binary);
    // The message leaves out the path, because run_host puts it in front of the text it prints.
    if (!in)
        throw std::runtime_error("cannot open the scenario file");
    std::ostringstream text;
    text << in.rdbuf();
    // A read error shows on in after the copy. Without this test a text cut short would go to the
    // parser and be reported as a mistake in the JSON.
    if (in.bad())
        throw std::runtime_error("cannot read the scenario file");
    return parse_scenario(text.str());
}

} /* namespace tools::host */
