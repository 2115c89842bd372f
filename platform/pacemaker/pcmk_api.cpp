/* The calls that read states, attributes and names from the CIB, the attribute handles, the
 * releases of what the library handed out, and its own extras (hrx_pcmk.h), among them the
 * group states it last answered. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pcmk_calls.h"

using namespace pcmkapi::calls;

namespace {

/* HRXObjGetState's last answer per remote connection ("address:port") and group, for
 * HRXPcmkGroupStateGet; guarded by g_lib. A process asks of few groups: past the bound the
 * oldest knowledge goes. */
struct LastStates {
    // Answers remembered for this key; a host can compare it with an earlier value to see whether
    // a new one came in.
    int32_t reads = 0;
    std::vector<std::pair<std::string, uint32_t>> items;
};
std::map<std::pair<std::string, std::string>, LastStates> g_last_states;
constexpr size_t kLastStatesMax = 64;

// Replaces the node list of this connection and group with the newest answer. Callers hold g_lib.
// With 64 keys kept, a new one empties the whole map, so every group's read count starts over at
// 1; a key already known never causes that.
void remember_states(const std::string &where, const std::string &group, const GroupInfo &g)
{
    const auto key = std::make_pair(where, group);
    if (g_last_states.size() >= kLastStatesMax && !g_last_states.count(key))
        g_last_states.clear();
    LastStates &last = g_last_states[key];
    ++last.reads;
    last.items.clear();
    for (const auto &n : g.nodes)
        last.items.emplace_back(n.node, n.state);
}

/* A remote CIB without the group says so by a cause of its own: a configuration that names
 * another cluster's group wrongly, not a failure of this node. */
void no_group(const Connection *c, const char *name)
{
    // fail() takes no cause, so the remote case calls record_failure itself and puts the error's
    // words in front of the text as fail() would.
    const std::string text = std::string("no group ") + name + " in " + c->where;
    if (c->remote)
        record_failure(ENXIO, std::string(std::strerror(ENXIO)) + ": " + text,
                       HRXPCMK_CAUSE_NO_GROUP);
    else
        fail(-ENXIO, text);
}

} /* namespace */

extern "C" {

// Nothing needs setting up: the registries are globals, and the calls here do not ask whether this
// one was made.
HRXAPI_API int32_t HRXApiInit(int32_t, void *) { return 0; }

// Frees nothing: handles, strings and listings stay registered until their own release calls.
HRXAPI_API int32_t HRXApiExit(void *) { return 0; }

// The record belongs to the calling thread and is still the library's. The pointer lasts until
// that thread records another failure or calls HRXFreeError; a call that succeeds leaves it in
// place, as api_call puts the old record back.
HRXAPI_API HRXErrorRecord *HRXApiGetLastError(void) { return t_error ? &t_error->record : nullptr; }

HRXAPI_API void HRXFreeError(void) { t_error.reset(); }

HRXAPI_API int32_t HRXResGetGrpName(HRXHandle handle, const char *resource, char **group, void *)
{
    return api_call([&]() -> int32_t {
        // Taken inside the lambda so that it is released before api_call runs unpin_all, which
        // locks g_lib again; the mutex is not recursive, and holding it around api_call would
        // deadlock.
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(resource, "resource name") || null_arg(group, "group reference"))
            return -1;
        pcmkapi::ResourceInfo r;
        // Attribute and node stay empty, as only the resource's group is wanted here.
        if (!held_resource(c, resource, "", "", &r))
            return -1;
        if (!r.found) {
            fail(-ENXIO, std::string("no resource ") + resource + " in " + c->where);
            return -1;
        }
        // A resource in no group is a failure too, with the same ENXIO as an unknown one; only the
        // text tells them apart.
        if (r.group.empty()) {
            fail(-ENXIO, std::string("resource ") + resource + " is in no group");
            return -1;
        }
        *group = give_text(r.group);
        return 0;
    });
}

HRXAPI_API int32_t HRXClusterGetServerName(HRXHandle handle, char **system, void *)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(system, "system reference"))
            return -1;
        std::string name;
        // For a remote cluster the answer is the name of its DC, for the local one the name of
        // this node. Both helpers set the error themselves when they fail.
        if (c->remote ? !held_dc(c, &name) : !this_node(&name))
            return -1;
        *system = give_text(name);
        return 0;
    });
}

HRXAPI_API int32_t HRXObjGetState(HRXHandle handle, int32_t obj_type, const char *name, int32_t,
                                  HRXStateInfo **states, void *)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(name, "object name") || null_arg(states, "state reference"))
            return -1;
        if (obj_type != OBJ_GROUP) {
            fail(-EINVAL,
                 "states are kept for groups only (object type " + std::to_string(obj_type) + ")");
            return -1;
        }
        GroupInfo g;
        if (!held_group(c, name, &g))
            return -1;
        if (!g.found) {
            no_group(c, name);
            return -1;
        }
        // Builds one entry with an item per node. A group without nodes still gets its entry, with
        // count 0 and items null, so callers must go by the count.
        auto *info = new HRXStateInfo();
        info->count = 1;
        info->entries = new HRXStateEntry[1];
        info->entries[0].count = static_cast<int32_t>(g.nodes.size());
        info->entries[0].items = g.nodes.empty() ? nullptr : new HRXStateItem[g.nodes.size()];
        for (size_t i = 0; i < g.nodes.size(); ++i) {
            // The names come from malloc and the structures from new, and HRXFreeStateInfo
            // releases each in the matching way; change both together. The extra byte takes the
            // closing NUL.
            char *text = static_cast<char *>(std::malloc(g.nodes[i].node.size() + 1));
            std::memcpy(text, g.nodes[i].node.c_str(), g.nodes[i].node.size() + 1);
            info->entries[0].items[i].system = text;
            info->entries[0].items[i].state = g.nodes[i].state;
        }
        // Registered before it is handed out: HRXFreeStateInfo frees only what it finds here.
        g_listings.insert(info);
        *states = info;
        // Only remote answers are kept, as HRXPcmkGroupStateGet looks them up by address and port.
        if (c->remote)
            remember_states(c->where, name, g);
        return 0;
    });
}

HRXAPI_API int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      const char *attr_name, int32_t, HRXAttr *attr, void *)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(obj_name, "object name") || null_arg(attr_name, "attribute name") ||
            null_arg(attr, "attribute reference"))
            return -1;
        if (obj_type != OBJ_GROUP && obj_type != OBJ_RESOURCE) {
            fail(-EINVAL, "unsupported object type " + std::to_string(obj_type));
            return -1;
        }
        // Owned here until everything has worked, so each early return below frees it; release()
        // comes just before the handle is registered.
        auto value = std::make_unique<Attr>();
        value->name = attr_name;
        if (obj_type == OBJ_GROUP) {
            GroupInfo g;
            if (!held_group(c, obj_name, &g))
                return -1;
            if (!g.found) {
                no_group(c, obj_name);
                return -1;
            }
            // The one group attribute known here. Another name is no error: the call succeeds with
            // a handle whose has is false, and both getters then give null.
            if (std::strcmp(attr_name, "Parallel") == 0) {
                value->has = true;
                value->is_int = true;
                value->int_value = g.cloned ? 1 : 0;
            }
        } else {
            std::string node;
            pcmkapi::ResourceInfo r;
            // A local resource is evaluated for this node, so its name is needed first; for a
            // remote one node stays empty and this_node is not called.
            if ((!c->remote && !this_node(&node)) ||
                !held_resource(c, obj_name, attr_name, node, &r))
                return -1;
            if (!r.found) {
                fail(-ENXIO, std::string("no resource ") + obj_name + " in " + c->where);
                return -1;
            }
            // Resource values are kept as text even when they look like numbers, so HRXAttrGetInt
            // gives null for them and the caller converts what HRXAttrGetStr returns.
            value->has = r.has;
            value->text = r.value;
            value->localized = r.localized;
        }
        Attr *h = value.release();
        g_attrs.insert(h);
        *attr = h;
        return 0;
    });
}

// Makes a handle from the caller's own text, without a connection and so without api_call. It is
// registered like one that was read, and the caller releases it with HRXFreeAttr.
HRXAPI_API int32_t HRXAttrFillStr(const char *attr_name, int32_t, int32_t, const char *value,
                                  HRXAttr *attr, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (null_arg(attr_name, "attribute name") || null_arg(value, "value") ||
        null_arg(attr, "attribute reference"))
        return -1;
    auto *a = new Attr();
    a->name = attr_name;
    a->has = true;
    a->text = value;
    g_attrs.insert(a);
    *attr = a;
    return 0;
}

// Gives a pointer into the handle, not a copy: it ends with HRXFreeAttr, and HRXFreeStr ignores it
// because it is not in g_strings. An attribute without a value, or one held as a number, gives
// null and still returns 0.
HRXAPI_API int32_t HRXAttrGetStr(HRXAttr attr, int32_t, int32_t, char **text, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    // Looked up by address before anything is read through it, so a handle that is not registered
    // is refused without being dereferenced.
    if (!a || !g_attrs.count(a)) {
        fail(-EINVAL, "not an attribute handle of this library");
        return -1;
    }
    if (null_arg(text, "text reference"))
        return -1;
    *text = a->has && !a->is_int ? &a->text[0] : nullptr;
    return 0;
}

// The counterpart of HRXAttrGetStr for numbers, with the same lifetime: *value points into the
// handle. Text attributes give null and return 0.
HRXAPI_API int32_t HRXAttrGetInt(HRXAttr attr, int32_t, int32_t, int32_t **value, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    if (!a || !g_attrs.count(a)) {
        fail(-EINVAL, "not an attribute handle of this library");
        return -1;
    }
    if (null_arg(value, "value reference"))
        return -1;
    *value = a->has && a->is_int ? &a->int_value : nullptr;
    return 0;
}

// An unknown or null handle answers 0 and records no error, so 0 alone does not prove the handle
// good.
HRXAPI_API int32_t HRXAttrIsLocal(HRXAttr attr, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    return a && g_attrs.count(a) && a->localized ? 1 : 0;
}

HRXAPI_API void HRXFreeStr(char **text)
{
    std::lock_guard<std::mutex> lib(g_lib);
    // Erasing from the registry is also the test: a text that was not handed out by give_text, or
    // was freed already, is left alone, and so is the caller's pointer.
    if (!text || !*text || !g_strings.erase(*text))
        return;
    std::free(*text);
    *text = nullptr;
}

HRXAPI_API void HRXFreeStateInfo(HRXStateInfo **states)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (!states || !*states || !g_listings.erase(*states))
        return;
    HRXStateInfo *info = *states;
    // Inner parts go first, because the counts and pointers that lead to them live in the outer
    // ones.
    for (int32_t e = 0; e < info->count; ++e) {
        for (int32_t i = 0; i < info->entries[e].count; ++i)
            std::free(const_cast<char *>(info->entries[e].items[i].system));
        delete[] info->entries[e].items;
    }
    delete[] info->entries;
    delete info;
    *states = nullptr;
}

HRXAPI_API void HRXFreeAttr(HRXAttr *attr)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (!attr || !*attr)
        return;
    auto *a = static_cast<Attr *>(*attr);
    // The set compares addresses only, so the erase reads nothing through the pointer; delete runs
    // just for a handle that was still registered.
    if (!g_attrs.erase(a))
        return;
    delete a;
    *attr = nullptr;
}

// Counts what is still held, by kind, so a host can find what it did not release. The errors are
// those of all threads together. A null kind gives the sum: with one connection, two strings and
// nothing else it is 3. An unknown kind gives -1.
HRXAPI_API int32_t HRXPcmkOutstanding(const char *kind)
{
    std::lock_guard<std::mutex> lib(g_lib);
    const std::map<std::string, int32_t> counts = {
        {"connections", static_cast<int32_t>(g_connections.size())},
        {"strings", static_cast<int32_t>(g_strings.size())},
        {"listings", static_cast<int32_t>(g_listings.size())},
        {"attrs", static_cast<int32_t>(g_attrs.size())},
        {"cntl", static_cast<int32_t>(g_cntl.size())},
        {"errors", g_errors.load()},
        {"helpers", pcmkapi::remote::helpers()},
    };
    if (!kind) {
        int32_t sum = 0;
        for (const auto &k : counts)
            sum += k.second;
        return sum;
    }
    auto it = counts.find(kind);
    return it == counts.end() ? -1 : it->second;
}

// A running total that does not stop at the 256 failures kept: after 300 of them,
// HRXPcmkFailureGet still answers for 44 to 299.
HRXAPI_API int32_t HRXPcmkFailureCount(void) { return pcmkapi::calls::failure_count(); }

HRXAPI_API int32_t HRXPcmkFailureGet(int32_t seq, int32_t *id, char *text, int32_t size)
{
    return pcmkapi::calls::failure_get(seq, id, text, size);
}

// Answers from memory what HRXObjGetState last got, without asking the cluster. Returns the number
// of nodes, or -1 when nothing is remembered. An index out of range still returns that number and
// leaves system and state untouched, so a caller can pass -1 to learn the count first.
HRXAPI_API int32_t HRXPcmkGroupStateGet(const char *address, int32_t port, const char *group,
                                        int32_t index, int32_t *reads, char *system, int32_t size,
                                        uint32_t *state)
{
    std::lock_guard<std::mutex> lib(g_lib);
    // Cleared before any return, so a caller that gets -1 reads 0 and not a stale count.
    if (reads)
        *reads = 0;
    if (!address || !group)
        return -1;
    // The key must be spelled exactly as Connection::where, "address:port"; a different spelling
    // of the same address finds nothing.
    auto it = g_last_states.find(
        std::make_pair(std::string(address) + ":" + std::to_string(port), std::string(group)));
    if (it == g_last_states.end())
        return -1;
    const LastStates &last = it->second;
    if (reads)
        *reads = last.reads;
    if (index >= 0 && static_cast<size_t>(index) < last.items.size()) {
        const auto &item = last.items[static_cast<size_t>(index)];
        if (system && size > 0) {
            // Cuts the name to leave room for the NUL: `node1` with size 4 becomes `nod`. The test
            // for size > 0 has to come first, since 0 - 1 would wrap to a huge length.
            const size_t n = std::min(item.first.size(), static_cast<size_t>(size) - 1);
            std::memcpy(system, item.first.data(), n);
            system[n] = '\0';
        }
        if (state)
            *state = item.second;
    }
    return static_cast<int32_t>(last.items.size());
}

HRXAPI_API void HRXPcmkSetDeadline(int32_t ms_from_now)
{
    pcmkapi::remote::set_action_deadline(ms_from_now);
}

HRXAPI_API void HRXPcmkSetRemoteTls(int32_t requirement)
{
    pcmkapi::remote::set_tls_requirement(requirement);
}

// Tries the TLS choice for this requirement and returns its cause, without recording an error for
// the thread. On success text is left as it was, so callers should look at the result first.
HRXAPI_API int32_t HRXPcmkCheckRemoteTls(int32_t requirement, char *text, int32_t size)
{
    pcmkapi::remote::Failure why;
    if (pcmkapi::remote::tls_choice(requirement, nullptr, &why))
        return HRXPCMK_CAUSE_NONE;
    if (text && size > 0) {
        size_t n = std::min(why.text.size(), static_cast<size_t>(size - 1));
        std::memcpy(text, why.text.data(), n);
        text[n] = '\0';
    }
    return why.cause;
}

} /* extern "C" */
