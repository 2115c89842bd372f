/* The control interface of the stand-in cluster API (its HRXSi* calls; the HRXSiFw* ones are
 * the framework's): builds clusters, states and failures, moves the clock, and reads back the
 * trace, the misuse lines and the outstanding counts. No part of the platform. */
#include <cstdio>

#include "standin_api.h"

using namespace standin::api;

namespace {

// Builds and inspects the world that the API calls work on: tests add clusters, systems, groups
// and resources, set states, plan failures and move the clock, then read trace, misuse and leak
// counts. The exported calls take g_mutex, while the helpers expect it to be held already. A
// cluster must exist before its systems, groups and resources, and a group before its listing. A
// bad cluster, group or resource mostly leads to a line on stderr and a neutral result. Changes to
// listings and reachability raise epoch counters, by which a test can see that something moved.
void warn(const std::string &what)
{
    std::fprintf(stderr, "hrxapi_mt stand-in: %s\n", what.c_str());
}

// Finds the group or warns and returns null. The caller must hold g_mutex, which is not recursive,
// so locking it here would hang the caller. A non-null result also proves that the cluster exists,
// and callers rely on that when they dereference cluster_by_id.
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

// Same contract as control_group: mutex held by the caller, warning and null on failure. One
// message covers both a bad cluster and a null name.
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

} /* namespace */

extern "C" {

HRXAPI_API void HRXSiReset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    reset_world();
}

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
    // The index in the list is the cluster id that the other control calls take. With one cluster
    // present, the first remote one gets 2 - 1 = 1. Duplicates are not refused, but HRXClusterOpen
    // finds only the earlier of two with the same address and port.
    return static_cast<int32_t>(w.clusters.size() - 1);
}

HRXAPI_API void HRXSiSetReachable(int32_t cluster, int32_t reachable)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Cluster *c = cluster_by_id(cluster)) {
        // Open connections are not removed; HRXClusterClose on one of them then reports a lost
        // connection. The epoch rises on each call, even if the value stays the same.
        c->reachable = reachable != 0;
        ++c->epoch;
    } else {
        warn("no cluster " + std::to_string(cluster));
    }
}

HRXAPI_API void HRXSiAddSystem(int32_t cluster, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c || !system) {
        warn("no cluster " + std::to_string(cluster) + " or null system name");
        return;
    }
    // A known name is skipped, so the order is that of first addition. It matters: the first
    // system is where HRXGrpOnline starts a group when none is named, and what
    // HRXClusterGetServerName falls back to.
    if (!has_system(*c, system))
        c->systems.push_back(system);
}

HRXAPI_API void HRXSiSetThisSystem(int32_t cluster, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c) {
        warn("no cluster " + std::to_string(cluster));
        return;
    }
    // Null withdraws the name, and HRXClusterGetServerName then falls back to the first system.
    // The name is not checked against the systems, so a mismatch can be set up on purpose.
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
    // Adding an existing group changes nothing: its listing, attributes and epoch stay. A new one
    // starts with an empty listing and epoch 0.
    if (!find_group(*c, group))
        c->groups.push_back(Group{group, {}, {}, 0});
}

HRXAPI_API void HRXSiListingClear(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Group *g = control_group(cluster, group)) {
        g->listing.clear();
        // Transitions under way are cancelled for the group, with null in place of a single
        // system, so that none of them writes a state into the listing after it was emptied.
        cancel_pending(cluster, group, nullptr);
        ++cluster_by_id(cluster)->epoch;
        ++g->epoch;
    }
}

HRXAPI_API void HRXSiListingAddEntry(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Group *g = control_group(cluster, group)) {
        // Opens a new empty entry, into which the following HRXSiListingAddItem calls go. Left
        // empty, it is still reported by HRXObjGetState as an entry with count 0.
        g->listing.emplace_back();
        ++cluster_by_id(cluster)->epoch;
        ++g->epoch;
    }
}

HRXAPI_API void HRXSiListingAddItem(int32_t cluster, const char *group, const char *system,
                                    uint32_t state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return;
    // Items go into the last entry, and one is created if there is none. Add n1, add n2, new
    // entry, add n1 gives {n1, n2} and {n1}; a system listed twice is kept twice.
    if (g->listing.empty())
        g->listing.emplace_back();
    g->listing.back().push_back({system, state});
    ++cluster_by_id(cluster)->epoch;
    ++g->epoch;
}

HRXAPI_API void HRXSiSetState(int32_t cluster, const char *group, const char *system,
                              uint32_t state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Due transitions are applied first, so they take effect in their proper order before the new
    // state replaces the result.
    apply_pending();
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return;
    /* A state set by hand wins over a transition still under way. */
    cancel_pending(cluster, group, system);
    set_item_state(*cluster_by_id(cluster), *g, system, state);
}

HRXAPI_API uint32_t HRXSiGetState(int32_t cluster, const char *group, const char *system)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Group *g = control_group(cluster, group);
    if (!g || !system)
        return 0;
    // The first item for the system wins when several entries list it. The result 0 also stands
    // for an unknown group or a system not listed, so it does not by itself prove a state.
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
    // The attribute's name stays in the map without a value. HRXObjGetAttribute answers the same
    // for it as for a name never set: success, no value.
    if (g && attr)
        g->attrs[attr] = GroupAttr{false, 0};
}

HRXAPI_API void HRXSiAddResource(int32_t cluster, const char *resource, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cluster *c = cluster_by_id(cluster);
    if (!c || !resource || !group) {
        warn("no cluster " + std::to_string(cluster) + " or null resource or group name");
        return;
    }
    // An existing resource is only moved to the other group and keeps its attributes. The group
    // need not exist.
    if (Resource *r = find_resource(*c, resource))
        r->group = group;
    else
        c->resources.push_back(Resource{resource, group, {}});
}

HRXAPI_API void HRXSiSetResourceAttr(int32_t cluster, const char *resource, const char *attr,
                                     const char *value, int32_t localized)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Resource *r = control_resource(cluster, resource);
    // Replaces the whole attribute, the localized mark included, whereas HRXObjSetAttribute keeps
    // that mark. A null value stores an attribute that is present but has no value.
    if (r && attr)
        r->attrs[attr] = ResAttr{value != nullptr, value ? value : "", localized != 0};
}

HRXAPI_API const char *HRXSiGetResourceAttr(int32_t cluster, const char *resource, const char *attr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Resource *r = control_resource(cluster, resource);
    if (!r || !attr)
        return nullptr;
    auto it = r->attrs.find(attr);
    if (it == r->attrs.end() || !it->second.has)
        return nullptr;
    // The pointer leads into the stored text and outlives the lock, so the caller should copy it
    // before anything changes this attribute or resets the world.
    return it->second.value.c_str();
}

HRXAPI_API void HRXSiSetTransitionDelay(int32_t cluster, int32_t delay_ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Cluster *c = cluster_by_id(cluster))
        c->delay = delay_ms > 0 ? delay_ms : 0;
    else
        warn("no cluster " + std::to_string(cluster));
}

HRXAPI_API void HRXSiAdvanceClock(int32_t ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The clock does not run backwards: from 100, a step of 50 gives 150, and a step of -20 leaves
    // 150. Due transitions are applied in either case.
    if (ms > 0)
        world().clock += ms;
    apply_pending();
}

HRXAPI_API int64_t HRXSiClock(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return world().clock;
}

HRXAPI_API void HRXSiInjectFailure(const char *op, int32_t nth, int32_t times, int32_t with_record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null op sets the rule's first flag instead of a name. An nth below 1 is stored as 1, so 0
    // and -3 mean the same as 1; times is passed on as given.
    world().rules.push_back(
        Rule{op == nullptr, op ? op : "", nth < 1 ? 1 : nth, times, with_record != 0, 0});
}

HRXAPI_API void HRXSiInjectFailureThread(const char *op, int32_t nth, int32_t times,
                                         int32_t with_record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The rule is filed under the calling thread's id, so this must be called on the very thread
    // whose calls are to fail. Other threads keep their own lists.
    world().thread_rules[std::this_thread::get_id()].push_back(
        Rule{op == nullptr, op ? op : "", nth < 1 ? 1 : nth, times, with_record != 0, 0});
}

HRXAPI_API int32_t HRXSiInjectedCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    // Counts for the calling thread alone; a thread without an entry gets 0. Clearing the rules
    // does not reset this number.
    auto it = w.thread_fired.find(std::this_thread::get_id());
    return it == w.thread_fired.end() ? 0 : it->second;
}

HRXAPI_API void HRXSiClearFailures(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Drops the shared rules and those of all threads, while HRXSiClearThreadFailures drops only
    // the caller's own and leaves the shared ones in force.
    world().rules.clear();
    world().thread_rules.clear();
}

HRXAPI_API void HRXSiClearThreadFailures(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().thread_rules.erase(std::this_thread::get_id());
}

HRXAPI_API uint64_t HRXSiClusterEpoch(int32_t cluster)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Due transitions are applied before the read, so the number covers changes that time alone
    // has brought about.
    apply_pending();
    Cluster *c = cluster_by_id(cluster);
    return c ? c->epoch : 0;
}

HRXAPI_API uint64_t HRXSiGroupEpoch(int32_t cluster, const char *group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    apply_pending();
    Group *g = control_group(cluster, group);
    // A result of 0 is ambiguous: it stands for an unknown group, which also gives a warning, and
    // for a new group that has not changed yet.
    return g ? g->epoch : 0;
}

HRXAPI_API int32_t HRXSiTraceCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int32_t>(world().trace.size());
}

HRXAPI_API const char *HRXSiTraceLine(int32_t index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (index < 0 || index >= static_cast<int32_t>(w.trace.size()))
        return nullptr;
    // The line is not copied: the pointer is good only until the line is dropped by a clear, a
    // reset or the limit. Dropping lines at the front also shifts the indexes of the rest.
    return w.trace[index].c_str();
}

HRXAPI_API void HRXSiTraceClear(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    world().trace.clear();
    // The call counts go with the trace, so HRXSiCallCount starts again from 0 after this.
    world().calls.clear();
}

HRXAPI_API void HRXSiTraceSetLimit(int32_t lines)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    w.trace_limit = lines > 0 ? static_cast<size_t>(lines) : 0;
    // Lines already over the new limit go at once, from the front: 5 lines with a limit of 3 lose
    // the first two. A limit of 0 or less empties the trace.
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
    // The number is held apart from the lines, so both have to be reset together; otherwise
    // HRXSiMisuseCount would go on reporting lines that are gone.
    world().misuse_count = 0;
}

HRXAPI_API int32_t HRXSiCallCount(const char *op)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    // Null does not ask for a total; it gives 0, like a name that was not called since the last
    // clear.
    if (!op)
        return 0;
    auto it = w.calls.find(op);
    return it == w.calls.end() ? 0 : it->second;
}

namespace {

// Expects the mutex to be held, so that HRXSiOutstandingTotal can add up all kinds under one lock
// and get a consistent sum.
int32_t outstanding_of(int32_t kind)
{
    World &w = world();
    switch (kind) {
    case HRXSI_CONNECTIONS: return static_cast<int32_t>(w.connections.size());
    case HRXSI_STRINGS: return static_cast<int32_t>(w.strings.size());
    case HRXSI_LISTINGS: return static_cast<int32_t>(w.listings.size());
    case HRXSI_ATTRS: return static_cast<int32_t>(w.attrs.size());
    case HRXSI_CNTL_LISTS: return static_cast<int32_t>(w.cntl_lists.size());
    case HRXSI_ERRORS: return static_cast<int32_t>(w.errors.size());
    default: return -1;
    }
}

} /* namespace */

HRXAPI_API int32_t HRXSiOutstanding(int32_t kind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return outstanding_of(kind);
}

HRXAPI_API int32_t HRXSiOutstandingTotal(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int32_t total = 0;
    // The sum is right only if every kind from 0 to HRXSI_KINDS - 1 has a case in outstanding_of,
    // since its default of -1 would lower the total. A new kind needs a case there as well.
    for (int32_t kind = 0; kind < HRXSI_KINDS; ++kind)
        total += outstanding_of(kind);
    return total;
}

HRXAPI_API int32_t HRXSiApiInitialised(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return world().initialised ? 1 : 0;
}

} /* extern "C" */
