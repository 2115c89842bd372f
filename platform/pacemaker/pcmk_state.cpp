/*
 * Answers questions about a Pacemaker cluster from a CIB document: how a group stands on each
 * node, which nodes exist and which is the DC, and what value a resource attribute has. Each
 * public function unpacks its own copy of the CIB into a working set, reads that, and copies the
 * results into strings before the set is freed on return. Pointers into the working set or its XML
 * therefore must not leave these functions. If unpacking fails, the caller gets the default
 * result, not an error.
 */
#include "pcmk_state.h"

#include <algorithm>
#include <cstring>

#include <crm/common/xml.h>
#include <crm/pengine/complex.h>
#include <crm/pengine/status.h>

namespace pcmkapi {
namespace {

/* A working set over a copy of the CIB, unpacked; freed with the object. */
class Unpacked {
public:
    explicit Unpacked(xmlNode *cib) : set_(pe_new_working_set())
    {
        if (!set_)
            return;
        // The working set frees its input along with itself, so it gets a copy and the caller
        // keeps ownership of cib.
        set_->input = copy_xml(cib);
        // Set before cluster_status(), which consults the flags while unpacking.
        set_->flags |= pe_flag_no_counts | pe_flag_no_compat;
        ok_ = cluster_status(set_);
    }
    ~Unpacked()
    {
        if (set_)
            pe_free_working_set(set_);
    }
    // A copy would free the same working set twice.
    Unpacked(const Unpacked &) = delete;
    Unpacked &operator=(const Unpacked &) = delete;
    // Null covers both a failed allocation and a failed unpack; in the second case the set still
    // exists and the destructor frees it.
    pe_working_set_t *get() const { return ok_ ? set_ : nullptr; }

private:
    pe_working_set_t *set_;
    bool ok_ = false;
};

// Drops a clone instance number: "web:0" becomes "web", while "web:" and "web:a" stay whole
// because the part after the last colon must be non-empty and all digits. A null id gives an empty
// string.
std::string base_id(const char *id)
{
    std::string s = id ? id : "";
    size_t colon = s.rfind(':');
    if (colon != std::string::npos && colon + 1 < s.size() &&
        std::all_of(s.begin() + colon + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        s.resize(colon);
    return s;
}

// Prefers the id as configured in the XML; the stripped runtime id is only the fallback.
std::string xml_id(const pe_resource_t *rsc)
{
    const char *id = rsc->xml ? crm_element_value(rsc->xml, "id") : nullptr;
    return id ? id : base_id(rsc->id);
}

// Pacemaker keeps several pe_node_t objects for one node, all sharing one details block, so
// comparing the node pointers themselves would miss matches.
bool same_node(const pe_node_t *a, const pe_node_t *b)
{
    return a && b && a->details == b->details;
}

bool runs_on(const pe_resource_t *rsc, const pe_node_t *node)
{
    for (GList *l = rsc->running_on; l; l = l->next)
        if (same_node(static_cast<pe_node_t *>(l->data), node))
            return true;
    return false;
}

bool pending_on(const pe_resource_t *rsc, const pe_node_t *node, const char *task)
{
    return rsc->pending_task && std::strcmp(rsc->pending_task, task) == 0 &&
           same_node(rsc->pending_node, node);
}

/* Fail counts stay in the node's transient attributes until someone clears them. */
bool has_failcount(const pe_node_t *node, const std::string &member)
{
    if (!node->details->attrs)
        return false;
    // The closing "#" ends the member name, so "web" matches "fail-count-web#start_0" but not
    // "fail-count-web2#start_0".
    std::string prefix = "fail-count-" + member + "#";
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, node->details->attrs);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        const char *k = static_cast<const char *>(key);
        const char *v = static_cast<const char *>(value);
        // Compared as text because a count may also be "INFINITY"; whatever differs from "0" is a
        // failure.
        if (std::strncmp(k, prefix.c_str(), prefix.size()) == 0 && v &&
            std::strcmp(v, "0") != 0)
            return true;
    }
    return false;
}

// Picks the clone instance that stands for a node. A pending action counts too, so an instance is
// found before its first member runs.
bool involves(const pe_resource_t *group, const pe_node_t *node)
{
    for (GList *l = group->children; l; l = l->next) {
        const pe_resource_t *m = static_cast<pe_resource_t *>(l->data);
        if (runs_on(m, node) || same_node(m->pending_node, node))
            return true;
    }
    return false;
}

// A stop overrides everything and a ban overrides a preference; with no preference, every node
// that isn't banned qualifies.
bool wanted_on(const Intent &intent, const std::string &node)
{
    if (intent.stopped)
        return false;
    if (std::find(intent.banned.begin(), intent.banned.end(), node) != intent.banned.end())
        return false;
    return intent.preferred.empty() || intent.preferred == node;
}

// A null group means nothing of it is on this node: the result is offline, though fail counts can
// still add the fault flag.
uint32_t node_state(const pe_resource_t *group, const pe_node_t *node, const Intent &intent,
                    const std::vector<std::string> &member_ids)
{
    size_t running = 0;
    /* Faults come from fail counts only: the unpacking also marks members that merely
     * need a restart. */
    bool starting = false, stopping = false, faulted = false;
    if (group) {
        for (GList *l = group->children; l; l = l->next) {
            const pe_resource_t *m = static_cast<pe_resource_t *>(l->data);
            bool here = runs_on(m, node);
            running += here ? 1 : 0;
            starting |= pending_on(m, node, "start");
            stopping |= pending_on(m, node, "stop");
        }
    }
    for (const std::string &id : member_ids)
        faulted |= has_failcount(node, id);
    // Zero is tested first, so a group without members is offline rather than online. With three
    // members, two running give partial and three give online.
    uint32_t st = running == 0 ? ST_OFFLINE
                  : running == member_ids.size() ? ST_ONLINE
                                                 : ST_PARTIAL;
    if (faulted)
        st |= ST_FAULTED;
    if (starting)
        st |= ST_STARTING;
    if (stopping)
        st |= ST_STOPPING;
    /* Between one member's end and the next one's start nothing is pending: the direction
     * comes from where the group is meant to be. */
    if (st == ST_PARTIAL)
        st |= wanted_on(intent, node->details->uname) ? ST_STARTING : ST_STOPPING;
    return st;
}

} // namespace

GroupInfo group_state(xmlNode *cib, const std::string &group, const Intent &intent)
{
    GroupInfo info;
    Unpacked u(cib);
    pe_working_set_t *ds = u.get();
    if (!ds)
        return info;
    pe_resource_t *plain = nullptr, *clone = nullptr;
    // Only top-level resources are searched, and the first match ends the loop, so at most one of
    // plain and clone is set.
    for (GList *l = ds->resources; l && !plain && !clone; l = l->next) {
        pe_resource_t *r = static_cast<pe_resource_t *>(l->data);
        if (r->variant == pe_group && group == r->id)
            plain = r;
        else if (r->variant == pe_clone && r->children) {
            // The first instance speaks for the whole clone. Its runtime id may be "grp:0", hence
            // the comparison with the XML id; the clone's own id is accepted as well.
            const pe_resource_t *first = static_cast<pe_resource_t *>(r->children->data);
            if (first->variant == pe_group && (group == xml_id(first) || group == r->id))
                clone = r;
        }
    }
    if (!plain && !clone)
        return info;
    info.found = true;
    info.cloned = clone != nullptr;
    if (clone)
        info.clone_id = clone->id;
    const pe_resource_t *shape = plain ? plain
                                       : static_cast<pe_resource_t *>(clone->children->data);
    // Instance numbers are removed so that "db:0" is looked up among the fail counts as "db".
    std::vector<std::string> members;
    for (GList *l = shape->children; l; l = l->next)
        members.push_back(base_id(static_cast<pe_resource_t *>(l->data)->id));
    for (GList *n = ds->nodes; n; n = n->next) {
        const pe_node_t *node = static_cast<pe_node_t *>(n->data);
        // For a clone this starts out null and stays null when no instance involves the node,
        // which node_state() accepts.
        const pe_resource_t *g = plain;
        if (clone)
            for (GList *c = clone->children; c && !g; c = c->next)
                if (involves(static_cast<pe_resource_t *>(c->data), node))
                    g = static_cast<pe_resource_t *>(c->data);
        info.nodes.push_back({node->details->uname, node_state(g, node, intent, members)});
    }
    return info;
}

std::vector<std::string> node_names(xmlNode *cib, std::string *dc)
{
    std::vector<std::string> out;
    Unpacked u(cib);
    pe_working_set_t *ds = u.get();
    if (!ds)
        return out;
    for (GList *n = ds->nodes; n; n = n->next)
        out.push_back(static_cast<pe_node_t *>(n->data)->details->uname);
    // Without a DC the string is emptied; after a failed unpack it is left untouched.
    if (dc)
        *dc = ds->dc_node ? ds->dc_node->details->uname : "";
    return out;
}

namespace {

bool is_element(xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(n->name),
                                                      name) == 0;
}

// Returns the first match among direct children. The pointer belongs to the XML, so copy it before
// the working set goes away.
const char *nvpair_in(xmlNode *set, const std::string &attr)
{
    for (xmlNode *p = set->children; p; p = p->next)
        if (is_element(p, "nvpair")) {
            const char *name = crm_element_value(p, "name");
            if (name && attr == name)
                return crm_element_value(p, "value");
        }
    return nullptr;
}

// Recurses because expressions sit inside rule elements, which can themselves be nested.
bool has_uname_rule(xmlNode *n)
{
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (is_element(c, "expression")) {
            const char *a = crm_element_value(c, "attribute");
            if (a && std::strcmp(a, "#uname") == 0)
                return true;
        }
        if (has_uname_rule(c))
            return true;
    }
    return false;
}

} // namespace

ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource,
                                const std::string &attr, const std::string &node)
{
    ResourceInfo info;
    Unpacked u(cib);
    pe_working_set_t *ds = u.get();
    if (!ds)
        return info;
    // These flags let a plain id find a primitive inside a clone, where runtime ids carry instance
    // numbers.
    pe_resource_t *rsc = pe_find_resource_with_flags(ds->resources, resource.c_str(),
                                                     static_cast<enum pe_find>(
                                                         pe_find_renamed | pe_find_any));
    if (!rsc || rsc->variant != pe_native)
        return info;
    info.found = true;
    if (rsc->parent && rsc->parent->variant == pe_group)
        info.group = xml_id(rsc->parent);
    // Meta attributes win over instance attributes. They are read straight from the primitive's
    // own XML, so values set on its group are not seen, and a hit returns before localized is
    // considered.
    for (xmlNode *c = rsc->xml ? rsc->xml->children : nullptr; c; c = c->next)
        if (is_element(c, "meta_attributes"))
            if (const char *v = nvpair_in(c, attr)) {
                info.has = true;
                info.value = v;
                return info;
            }
    // Marks the attribute as node-dependent if a set defining it has a "#uname" rule, whichever
    // node was asked for.
    for (xmlNode *c = rsc->xml ? rsc->xml->children : nullptr; c; c = c->next)
        if (is_element(c, "instance_attributes") && nvpair_in(c, attr) && has_uname_rule(c))
            info.localized = true;
    // With an empty or unknown node, the parameters are evaluated without one.
    pe_node_t *where = node.empty() ? nullptr : pe_find_node(ds->nodes, node.c_str());
    GHashTable *params = pe_rsc_params(rsc, where, ds);
    const char *v = params ? static_cast<const char *>(g_hash_table_lookup(params, attr.c_str()))
                           : nullptr;
    if (v) {
        info.has = true;
        info.value = v;
    }
    return info;
}

} // namespace pcmkapi
