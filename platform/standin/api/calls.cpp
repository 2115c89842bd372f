/* The cluster management API's calls on the model: each takes the mutex, writes its trace
 * line and answers as the platform contract says. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "standin_api.h"

using namespace standin::api;

namespace {

// Plays a cluster management API on a world held in memory: connections open to modelled clusters,
// group states and attributes are read back, and online or offline commands start transitions. The
// calls run under g_mutex and log arguments and outcome through a Call; an injected failure ends a
// call before its own work, except in HRXClusterClose, which still drops the connection. Texts,
// listings, attributes and control lists handed out are entered in tables of the world until the
// matching free call takes them out. A connection must be opened first, because the group,
// resource and object calls find their cluster through its handle.
int32_t group_command(const char *op, void *handle, const char *group, const char *system,
                      int32_t flags, void *reserved, bool online)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Transitions that are due by the model's clock are settled before anything else, so the
    // command below judges the group by its present states and not by states that should already
    // have ended.
    apply_pending();
    Call call(op);
    call.handle(handle).text(group).text(system).arg(flags).reserved(reserved);
    if (injected(op)) {
        call.failed("-1");
        return -1;
    }
    int32_t id = 0;
    Cluster *c = connected(op, handle, &id);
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
    // A null system is legal and gets its meaning from the direction further down: the first
    // system when going online, every active system when going offline. Only a system that is
    // named has to exist in the cluster.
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
        // Without a named system the first one added to the cluster is taken: with systems n1 and
        // n2 the group starts on n1. The check above keeps front() from being called on an empty
        // list. The two states are the one shown during the transition and the one it ends in.
        command(id, *g, system ? system : c->systems.front(), kOfflineStarting, kOnline);
    } else if (system) {
        command(id, *g, system, kOnlineStopping, kOffline);
    } else {
        // The names are copied out before any command runs, so the listing is not being walked
        // while command works on the group. A system counts as active in any state but kOffline, a
        // transitional one included, and is taken once even if several entries list it: n1 online,
        // n2 offline, n1 online gives just n1.
        std::vector<std::string> active;
        for (const Entry &e : g->listing)
            for (const Item &i : e)
                if (i.state != kOffline &&
                    std::find(active.begin(), active.end(), i.system) == active.end())
                    active.push_back(i.system);
        // With no active system the loop does nothing and the call still succeeds, so taking a
        // group offline twice is no error.
        for (const std::string &s : active)
            command(id, *g, s, kOnlineStopping, kOffline);
    }
    call.done("0");
    return 0;
}

} /* namespace */

extern "C" {

// Sets a plain flag, not a counter: after two calls of HRXApiInit a single HRXApiExit leaves the
// API uninitialised. HRXSiApiInitialised reads the flag back. An injected failure leaves it
// unchanged.
HRXAPI_API int32_t HRXApiInit(int32_t flags, void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXApiInit");
    call.arg(flags).reserved(reserved);
    if (injected(call.op())) {
        call.failed("-1");
        return -1;
    }
    world().initialised = true;
    call.done("0");
    return 0;
}

// Clears the flag only. Open connections and objects not yet released stay in the world's tables,
// where HRXSiOutstanding still counts them.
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

// Hands out a pointer into the current error box, not a copy, so the caller must not delete it and
// must read it before HRXFreeError drops the box. Null means that there is no current error.
// Injected failures are not consulted here, so a test can still read the record of a call that was
// made to fail.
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
    // Taken before the drop, because afterwards the trace could no longer tell a real release from
    // a call made with no record, which is reported as misuse and otherwise ignored.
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
    // The password goes into the trace as a fixed mask, or as null when none was given, so that
    // trace lines can be printed or compared without exposing it.
    call.text(address)
        .arg(port)
        .text(user)
        .arg(password ? "\"***\"" : "null")
        .arg(timeout_ms)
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
    // A null control list is accepted and skips this test. A non-null one must still be registered
    // in the world, so a list that was already freed is refused.
    if (cntl && !known_cntl(call.op(), cntl)) {
        set_error(ERR_BAD_CNTL, "invalid control list");
        call.failed("null");
        return nullptr;
    }
    int32_t found = -1;
    // The search starts at index 1, so the first cluster is not matched by address;
    // HRXClusterOpenLocal has its own way in. The first match wins: of two clusters with the same
    // address and port only the earlier one can be opened here.
    for (size_t i = 1; i < w.clusters.size(); ++i)
        if (w.clusters[i].address == address && w.clusters[i].port == port) {
            found = static_cast<int32_t>(i);
            break;
        }
    // An unknown address and a cluster switched off give the same error, and both are tested
    // before the user and password. Wrong credentials for an unreachable cluster are therefore
    // reported as ERR_UNREACHABLE, not as ERR_AUTH.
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
    // The handle carries a number from a rising counter and not the address of an object. The
    // connection is looked up by that number, so a handle that was closed does not come to life
    // again when the next connection is opened.
    const int number = w.next_connection++;
    w.connections[number] = Connection{found, number};
    void *handle = encode_handle(kConnectionTag, number);
    call.done(handle_name(handle));
    return handle;
}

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
    // The local cluster needs no address or credentials, only to be reachable. It has an error
    // code of its own, so a caller can tell this failure from that of a remote open.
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
    // The lookup comes before the test for an injected failure, because the connection must be at
    // hand for removal even when the call is going to fail.
    Connection *conn = live_connection(call.op(), handle);
    /* The handle ends whatever the result, an injected failure included. */
    bool failed = injected(call.op());
    if (!failed && !conn) {
        set_error(ERR_BAD_HANDLE, "invalid connection handle");
        failed = true;
    }
    if (conn) {
        // The cluster is fetched before the erase, and conn is not used after it, since its entry
        // is then gone. A cluster that became unreachable turns the close into an error, but only
        // after the connection has been removed, so the caller must not close the same handle
        // again.
        Cluster *c = cluster_by_id(conn->cluster);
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
    // This part only builds the trace text, ahead of the argument checks, and so has to cope with
    // bad input itself: the array is read only when it is non-null and the count is positive.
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
    // No values at all is fine: a count of 0 passes with or without an array. A negative count, or
    // a positive one without an array, is refused before the loop below could read from it.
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
    // A list comes into being only through CNTL_START on a null reference; any other code needs a
    // list that was started before. Later calls pass the same reference and append to that list.
    if (!l && code != CNTL_START) {
        set_error(ERR_BAD_CNTL, "control list not started");
        call.failed("-1");
        return -1;
    }
    // Reached only after every check has passed, so a refused call neither creates a list nor
    // changes the caller's reference. The list stays in cntl_lists until HRXFreeCntlInfo deletes
    // it.
    if (!l) {
        l = new CntlList();
        w.cntl_lists.insert(l);
        *list = l;
    }
    CntlItem item;
    item.code = code;
    // The texts are copied, so the caller may release its array after the call. A null element is
    // kept as a null pointer, which keeps the number and positions of the values as given.
    for (int32_t i = 0; i < count; ++i)
        item.values.push_back(texts[i] ? std::make_unique<std::string>(texts[i]) : nullptr);
    l->items.push_back(std::move(item));
    call.done("0");
    return 0;
}

HRXAPI_API void HRXFreeCntlInfo(HRXCntlInfo list)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    Call call("HRXFreeCntlInfo");
    call.arg(cntl_text(list));
    CntlList *l = static_cast<CntlList *>(list);
    // The list is checked against the registered ones before the delete, so a second release of
    // the same list is ignored instead of freeing memory twice. The reference is passed by value,
    // so the caller's own variable keeps the old pointer.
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
    // The caller owns the copy and gives it back through HRXFreeStr, which accepts only pointers
    // entered in this set. The group name comes from the resource itself; whether such a group
    // exists is not checked.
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
    // A name set through HRXSiSetThisSystem has priority, even if it is not in the list of
    // systems. Otherwise the first system stands for this one, and the call fails only when there
    // is neither.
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
    int32_t cluster_id = HRXSI_LOCAL;
    Cluster *c = connected(call.op(), handle, &cluster_id);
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
    // The caller gets a deep copy, so later transitions do not change a listing already handed
    // out. The shape is kept, empty entries included: a listing of {n1, n2} and {} becomes two
    // entries with counts 2 and 0, the second with null items. HRXFreeStateInfo releases it all.
    HRXStateInfo *info = new HRXStateInfo();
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
    // Only reads of remote clusters are remembered, under "address:port" and the group's name. The
    // first member counts the successful reads, the second holds the items of the latest one,
    // flattened over all entries. HRXPcmkGroupStateGet answers from this record.
    if (cluster_id != HRXSI_LOCAL) {
        auto &last = w.last_states[{c->address + ":" + std::to_string(c->port), name}];
        ++last.first;
        last.second.clear();
        for (const Entry &e : g->listing)
            for (const auto &item : e)
                last.second.emplace_back(item.system, item.state);
    }
    call.done("0 " + listing_text(info));
    return 0;
}

// Reads back what HRXObjGetState last returned for a remote group, without a connection and
// without touching the live state. The result is the number of items, or -1 when the group was
// never read, in which case reads is 0. An index out of range still returns the count but leaves
// system and state untouched, so index -1 can be used to ask for the count alone.
HRXAPI_API int32_t HRXPcmkGroupStateGet(const char *address, int32_t port, const char *group,
                                        int32_t index, int32_t *reads, char *system, int32_t size,
                                        uint32_t *state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    World &w = world();
    if (reads)
        *reads = 0;
    if (!address || !group)
        return -1;
    auto it = w.last_states.find({std::string(address) + ":" + std::to_string(port), group});
    if (it == w.last_states.end())
        return -1;
    if (reads)
        *reads = it->second.first;
    const auto &items = it->second.second;
    if (index >= 0 && static_cast<size_t>(index) < items.size()) {
        const auto &item = items[static_cast<size_t>(index)];
        if (system && size > 0) {
            // One byte is kept for the terminator, and a longer name is cut: "node1" with size 4
            // copies min(5, 3) = 3 bytes and yields "nod".
            const size_t n = std::min(item.first.size(), static_cast<size_t>(size) - 1);
            std::memcpy(system, item.first.data(), n);
            system[n] = '\0';
        }
        if (state)
            *state = item.second;
    }
    return static_cast<int32_t>(items.size());
}

HRXAPI_API int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      const char *attr_name_text, int32_t flags, HRXAttr *attr,
                                      void *reserved)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call("HRXObjGetAttribute");
    call.handle(handle)
        .arg(obj_type)
        .text(obj_name)
        .text(attr_name_text)
        .arg(flags)
        .out(attr)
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
    // The value starts out without content, and a missing attribute leaves it so: the call then
    // succeeds with an attribute that holds no value. Only a missing group or resource is an
    // error. Group attributes are integers and resource attributes are texts, which decides
    // whether HRXAttrGetInt or HRXAttrGetStr yields something.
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
    // The trace text is made now because the next step moves value into the world's table, after
    // which the local pointer is null.
    std::string shown = !value->has     ? "no value"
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
    // The attribute's name comes from the handle, not from an argument. The localized mark is left
    // alone, so an attribute that had it keeps it. Resource values are stored as text: an integer
    // 30 becomes "30", and an attribute without a value is stored as present but empty of content.
    ResAttr &stored = r->attrs[v.name]; /* a new attribute is not localized */
    stored.has = v.has;
    stored.value = !v.has ? std::string() : v.is_int ? std::to_string(v.int_value) : v.text;
    call.done("0");
    return 0;
}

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
    // The world takes ownership and the caller gets only a handle, to be ended with HRXFreeAttr.
    // Both texts were copied before, so the caller's buffers need not outlive the call.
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
    // The order matters: an injected failure stops before the handle is looked up, and found is
    // set before the reference is tested, so past this block it is non-null.
    if (injected(call.op()) || (found = live_attr(call.op(), attr)) == nullptr ||
        null_argument(text, "text reference")) {
        call.failed("-1");
        return -1;
    }
    // The text is handed out as a pointer into the stored attribute. It ends with HRXFreeAttr and
    // must not go to HRXFreeStr, which does not know it and would report misuse. An integer or a
    // missing value gives success with a null text, so the caller has to test the pointer as well
    // as the result.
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
    // As with texts, the pointer leads into the attribute and is valid only while that lives. A
    // text attribute yields success with null, even if its text consists of digits.
    AttrValue &v = *found;
    *value = v.has && v.is_int ? &v.int_value : nullptr;
    call.done(*value ? "0 &" + std::to_string(**value) : std::string("0 null"));
    return 0;
}

// Has no failure result: an unknown handle gives 0, the same answer as an attribute that is not
// localized.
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
    // The pointer is looked up before its characters are read, since a released text must not be
    // dereferenced. That is why the misuse line shows only the address.
    if (!w.strings.count(*text)) {
        misuse(call.op(), "unknown or already released text " + address_text(*text));
        call.arg("&unknown");
        call.done("ignored");
        return;
    }
    // The text is quoted while it still exists. It is released with std::free, so copy_text has to
    // allocate with malloc or a relative of it. Afterwards the caller's variable is null, and a
    // repeated call with it takes the harmless branch at the top.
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
    // The trace needs the contents, so it is written before free_listing. The table entry goes
    // too, so a second release through another copy of the pointer is caught above as misuse.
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
    // The name is traced first because the erase destroys the attribute, and with it the memory
    // behind pointers that HRXAttrGetStr or HRXAttrGetInt returned for it.
    call.arg("&" + attr_name(*attr));
    w.attrs.erase(v->number);
    *attr = nullptr;
    call.done("freed");
}

} /* extern "C" */
