/* The model and the handles: the one world and its mutex, handle values, the per-thread last
 * error, group transitions on the virtual clock, and the lookups every call makes first. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "standin_api.h"

namespace standin::api {

std::mutex g_mutex;

World &world()
{
    static World *w = [] {
        World *fresh = new World();
        fresh->clusters.emplace_back();
        return fresh;
    }();
    return *w;
}

namespace {

struct LastError {
    HRXErrorRecord *record;
    uint64_t serial;
};
thread_local LastError t_last = {nullptr, 0};

} /* namespace */

/* ---- handles ---- */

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
    return n >= 1 && n < static_cast<uintptr_t>(next) ? static_cast<int>(n) : 0;
}

/* ---- last error ---- */

ErrorBox *current_error()
{
    World &w = world();
    if (!t_last.record)
        return nullptr;
    auto it = w.errors.find(t_last.record);
    if (it == w.errors.end() || it->second->serial != t_last.serial) {
        t_last = {nullptr, 0};
        return nullptr;
    }
    return it->second.get();
}

void drop_current_error()
{
    if (ErrorBox *box = current_error())
        world().errors.erase(&box->record);
    t_last = {nullptr, 0};
}

void set_error(int32_t id, const std::string &message)
{
    World &w = world();
    drop_current_error();
    auto box = std::make_unique<ErrorBox>();
    box->message = message;
    box->record.id = id;
    box->record.message = box->message.c_str();
    box->serial = w.next_serial++;
    t_last = {&box->record, box->serial};
    w.errors[&box->record] = std::move(box);
}

/* ---- model ---- */

Cluster *cluster_by_id(int32_t id)
{
    World &w = world();
    if (id < 0 || id >= static_cast<int32_t>(w.clusters.size()))
        return nullptr;
    return &w.clusters[id];
}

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
    std::stable_sort(w.pending.begin(), w.pending.end(),
                     [](const Pending &a, const Pending &b) { return a.due < b.due; });
    std::vector<Pending> later;
    for (const Pending &t : w.pending) {
        if (t.due > w.clock) {
            later.push_back(t);
            continue;
        }
        Cluster *c = cluster_by_id(t.cluster);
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
    cancel_pending(cluster, g.name, system.c_str());
    if (c.delay <= 0) {
        set_item_state(c, g, system, target);
        return;
    }
    set_item_state(c, g, system, passing);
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
    if (!c || !c->reachable) {
        set_error(ERR_CONNECTION_LOST, "connection to cluster lost");
        return nullptr;
    }
    if (cluster_id)
        *cluster_id = conn->cluster;
    return c;
}

/* An attribute handle this stand-in handed out and nobody freed, or null after recording
 * the misuse (the error is the caller's to set). */
AttrValue *find_attr(const char *op, HRXAttr attr)
{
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

AttrValue *live_attr(const char *op, HRXAttr attr)
{
    AttrValue *v = find_attr(op, attr);
    if (!v)
        set_error(ERR_BAD_ATTR, "invalid attribute handle");
    return v;
}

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
    if (world().cntl_lists.count(static_cast<CntlList *>(list)))
        return true;
    misuse(op, "unknown or released control list " + address_text(list));
    return false;
}

bool null_argument(const void *p, const char *what)
{
    if (p)
        return false;
    set_error(ERR_NULL_ARGUMENT, std::string("invalid argument: ") + what + " is null");
    return true;
}

char *copy_text(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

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
    w.trace_limit = trace_limit;
    w.clusters.emplace_back();
    t_last = {nullptr, 0};
}

} /* namespace standin::api */
