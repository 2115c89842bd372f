#include "pcmk_state.h"

#include <algorithm>
#include <crm/common/xml.h>
#include <crm/msg_xml.h>
#include <crm/pengine/complex.h>
#include <crm/pengine/status.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "pcmk_xml.h"

namespace pcmkapi {

Unpacked::Unpacked(xmlNode *cib) : set_(pe_new_working_set())
{
    if (!set_)
        return;
    set_->input = cib;
    set_->flags |= pe_flag_no_counts | pe_flag_no_compat;
    ok_ = cluster_status(set_);
}

Unpacked::~Unpacked()
{
    if (!set_)
        return;
    set_->input = nullptr; /* not ours to free */
    pe_free_working_set(set_);
}

Snapshot::~Snapshot()
{
    unpacked_.reset(); /* before the CIB it points into */
    if (cib_)
        free_xml(cib_);
}

pe_working_set_t *Snapshot::unpacked()
{
    if (!unpacked_)
        unpacked_ = std::make_unique<Unpacked>(cib_);
    return unpacked_->get();
}

namespace {

std::string base_id(const char *id)
{
    std::string s = id ? id : "";
    size_t colon = s.rfind(':');
    if (colon != std::string::npos && colon + 1 < s.size() &&
        std::all_of(s.begin() + colon + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        s.resize(colon);
    return s;
}

std::string xml_id(const pe_resource_t *rsc)
{
    const char *id = rsc->xml ? crm_element_value(rsc->xml, "id") : nullptr;
    return id ? id : base_id(rsc->id);
}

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

/* The member's fail count on the node, all operations added up (INFINITY as the score). Fail
 * counts stay in the node's transient attributes until someone clears them. */
int failcount(const pe_node_t *node, const std::string &member)
{
    if (!node->details->attrs)
        return 0;
    std::string prefix = "fail-count-" + member + "#";
    GHashTableIter it;
    gpointer key, value;
    int sum = 0;
    g_hash_table_iter_init(&it, node->details->attrs);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        const char *k = static_cast<const char *>(key);
        const char *v = static_cast<const char *>(value);
        if (std::strncmp(k, prefix.c_str(), prefix.size()) == 0 && v)
            sum = std::min(sum + std::max(char2score(v), 0), CRM_SCORE_INFINITY);
    }
    return sum;
}

bool involves(const pe_resource_t *group, const pe_node_t *node)
{
    for (GList *l = group->children; l; l = l->next) {
        const pe_resource_t *m = static_cast<pe_resource_t *>(l->data);
        if (runs_on(m, node) || same_node(m->pending_node, node))
            return true;
    }
    return false;
}

bool wanted_on(const Intent &intent, const std::string &node)
{
    if (intent.stopped)
        return false;
    for (const OurLocation &b : intent.banned)
        if (b.node == node)
            return false;
    return intent.preferred.node.empty() || intent.preferred.node == node;
}

/* The member's own target-role, from its own element: the one it inherits from its group is
 * the group's intent, and a group on its way down passes moments with nothing pending. */
bool meant_stopped(const pe_resource_t *m)
{
    for (xmlNode *meta = m->xml ? m->xml->children : nullptr; meta; meta = meta->next) {
        if (!is_element(meta, "meta_attributes"))
            continue;
        for (xmlNode *p = meta->children; p; p = p->next) {
            const char *n = is_element(p, "nvpair") ? crm_element_value(p, "name") : nullptr;
            const char *v = n ? crm_element_value(p, "value") : nullptr;
            if (v && std::strcmp(n, XML_RSC_ATTR_TARGET_ROLE) == 0)
                return strcasecmp(v, "Stopped") == 0;
        }
    }
    return false;
}

int call_id(xmlNode *op)
{
    const char *v = crm_element_value(op, "call-id");
    return v ? std::atoi(v) : -1;
}

/* A member whose last failure on the node came after its last good recurring monitor there:
 * it has not run well since (it is stopped for its recovery, or stays down). A recurring
 * monitor keeps the call id of its first run, so a restart gives it a higher one. */
bool unrecovered(xmlNode *cib, const char *uname, const std::string &member)
{
    xmlNode *status = find_child(cib, "status");
    for (xmlNode *ns = status ? status->children : nullptr; ns; ns = ns->next) {
        const char *u = is_element(ns, "node_state") ? crm_element_value(ns, "uname") : nullptr;
        if (!u || std::strcmp(u, uname) != 0)
            continue;
        int failure = -1, good = -1;
        for (xmlNode *r =
                 find_child(find_child(find_child(ns, "lrm"), "lrm_resources"), "lrm_resource");
             r; r = r->next) {
            if (!is_element(r, "lrm_resource") || base_id(crm_element_value(r, "id")) != member)
                continue;
            for (xmlNode *op = r->children; op; op = op->next) {
                if (!is_element(op, "lrm_rsc_op"))
                    continue;
                const char *id = crm_element_value(op, "id");
                const char *interval = crm_element_value(op, "interval");
                const char *rc = crm_element_value(op, "rc-code");
                const char *status_code = crm_element_value(op, "op-status");
                if (id && std::strstr(id, "_last_failure_"))
                    failure = std::max(failure, call_id(op));
                else if (interval && std::strcmp(interval, "0") != 0 && rc && status_code &&
                         std::strcmp(rc, "0") == 0 && std::strcmp(status_code, "0") == 0)
                    good = std::max(good, call_id(op));
            }
        }
        return failure >= 0 && good <= failure;
    }
    return false;
}

Situation situation(xmlNode *cib, const pe_resource_t *group, const pe_node_t *node,
                    const Intent &intent, const std::vector<std::string> &member_ids)
{
    Situation s;
    s.members = member_ids.size();
    s.wanted = wanted_on(intent, node->details->uname);
    s.rest_held = true;
    size_t i = 0;
    for (GList *l = group->children; l; l = l->next, ++i) {
        const pe_resource_t *m = static_cast<pe_resource_t *>(l->data);
        const std::string &id = i < member_ids.size() ? member_ids[i] : base_id(m->id);
        bool here = runs_on(m, node);
        bool start = pending_on(m, node, "start");
        bool stop = pending_on(m, node, "stop");
        /* A failure not yet followed by a stop: the member still counts as active, but broken. */
        bool broken = (m->flags & pe_rsc_failed) && (here || same_node(m->pending_node, node));
        /* Kept off this node by its failures (a failed start, or the migration threshold),
         * or stopped here for a recovery that has not brought it back yet. */
        int failures = here ? 0 : failcount(node, id);
        bool barred =
            failures > 0 && ((m->migration_threshold > 0 && failures >= m->migration_threshold) ||
                             unrecovered(cib, node->details->uname, id));
        bool up = here && !start && !broken;
        s.up += up ? 1 : 0;
        s.starting |= start;
        s.stopping |= stop;
        s.faulted |= broken || barred;
        if (!up && !meant_stopped(m))
            s.rest_held = false;
    }
    return s;
}

} /* namespace */

uint32_t state_of(const Situation &s)
{
    const bool none = s.up == 0, all = s.members > 0 && s.up == s.members;
    if (s.faulted)
        return s.stopping ? STATE_FAULTED | STATE_PARTIAL | STATE_STOPPING /* 42 */
               : none     ? STATE_OFFLINE | STATE_FAULTED                  /* 3 */
                          : STATE_FAULTED | STATE_PARTIAL;                     /* 10 */
    /* A member starting while another stops: the group goes where it is meant to. */
    bool starting = s.starting && (!s.stopping || s.wanted);
    bool stopping = s.stopping && !starting;
    if (starting)
        return none ? STATE_OFFLINE | STATE_STARTING : STATE_PARTIAL | STATE_STARTING; /* 17, 24 */
    if (stopping)
        return all ? STATE_ONLINE | STATE_STOPPING : STATE_PARTIAL | STATE_STOPPING; /* 36, 40 */
    if (none)
        return STATE_OFFLINE; /* 1 */
    if (all)
        return STATE_ONLINE; /* 4 */
    /* Partial with nothing pending: held there by the members' own target-role, or between
     * one member's end and the next one's start, going where the group is meant to be. */
    if (s.rest_held)
        return STATE_PARTIAL;                                                          /* 8 */
    return s.wanted ? STATE_PARTIAL | STATE_STARTING : STATE_PARTIAL | STATE_STOPPING; /* 24, 40 */
}

namespace {

GroupInfo group_state_in(pe_working_set_t *ds, xmlNode *cib, const std::string &group,
                         IntentReader read)
{
    GroupInfo info;
    if (!ds)
        return info;
    pe_resource_t *plain = nullptr, *clone = nullptr;
    for (GList *l = ds->resources; l && !plain && !clone; l = l->next) {
        pe_resource_t *r = static_cast<pe_resource_t *>(l->data);
        if (r->variant == pe_group && group == r->id)
            plain = r;
        else if (r->variant == pe_clone && r->children) {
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
    Intent intent = read ? read(cib, group, clone ? info.clone_id : group) : Intent{};
    const pe_resource_t *shape =
        plain ? plain : static_cast<pe_resource_t *>(clone->children->data);
    std::vector<std::string> members;
    for (GList *l = shape->children; l; l = l->next)
        members.push_back(base_id(static_cast<pe_resource_t *>(l->data)->id));
    for (GList *n = ds->nodes; n; n = n->next) {
        const pe_node_t *node = static_cast<pe_node_t *>(n->data);
        const pe_resource_t *g = plain;
        if (clone)
            for (GList *c = clone->children; c && !g; c = c->next)
                if (involves(static_cast<pe_resource_t *>(c->data), node))
                    g = static_cast<pe_resource_t *>(c->data);
        /* No instance here: any instance shows whether failures bar its members from here. */
        if (!g)
            g = shape;
        info.nodes.push_back(
            {node->details->uname, state_of(situation(cib, g, node, intent, members))});
    }
    return info;
}

} /* namespace */

GroupInfo group_state(xmlNode *cib, const std::string &group, IntentReader read)
{
    Unpacked u(cib);
    return group_state_in(u.get(), cib, group, read);
}

GroupInfo group_state(Snapshot &cib, const std::string &group, IntentReader read)
{
    return group_state_in(cib.unpacked(), cib.xml(), group, read);
}

std::string dc_name(xmlNode *cib)
{
    const char *dc = cib ? crm_element_value(cib, XML_ATTR_DC_UUID) : nullptr;
    if (!dc)
        return "";
    for (xmlNode *n = find_child(find_child(find_child(cib, "configuration"), "nodes"), "node"); n;
         n = n->next)
        if (is_element(n, "node")) {
            const char *id = crm_element_value(n, "id");
            const char *uname = crm_element_value(n, "uname");
            if (id && uname && std::strcmp(id, dc) == 0)
                return uname;
        }
    return "";
}

namespace {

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

ResourceInfo resource_attribute_in(pe_working_set_t *ds, const std::string &resource,
                                   const std::string &attr, const std::string &node)
{
    ResourceInfo info;
    if (!ds)
        return info;
    pe_resource_t *rsc = pe_find_resource_with_flags(
        ds->resources, resource.c_str(), static_cast<enum pe_find>(pe_find_renamed | pe_find_any));
    if (!rsc || rsc->variant != pe_native)
        return info;
    info.found = true;
    if (rsc->parent && rsc->parent->variant == pe_group)
        info.group = xml_id(rsc->parent);
    for (xmlNode *c = rsc->xml ? rsc->xml->children : nullptr; c; c = c->next)
        if (is_element(c, "meta_attributes"))
            if (const char *v = nvpair_in(c, attr)) {
                info.has = true;
                info.value = v;
                return info;
            }
    for (xmlNode *c = rsc->xml ? rsc->xml->children : nullptr; c; c = c->next)
        if (is_element(c, "instance_attributes") && nvpair_in(c, attr) && has_uname_rule(c))
            info.localized = true;
    pe_node_t *where = node.empty() ? nullptr : pe_find_node(ds->nodes, node.c_str());
    GHashTable *params = pe_rsc_params(rsc, where, ds);
    const char *v =
        params ? static_cast<const char *>(g_hash_table_lookup(params, attr.c_str())) : nullptr;
    if (v) {
        info.has = true;
        info.value = v;
    }
    return info;
}

} /* namespace */

ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource, const std::string &attr,
                                const std::string &node)
{
    Unpacked u(cib);
    return resource_attribute_in(u.get(), resource, attr, node);
}

ResourceInfo resource_attribute(Snapshot &cib, const std::string &resource, const std::string &attr,
                                const std::string &node)
{
    return resource_attribute_in(cib.unpacked(), resource, attr, node);
}

bool is_element(xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE &&
           (!name || std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0);
}

xmlNode *find_child(xmlNode *parent, const char *name)
{
    for (xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, name))
            return c;
    return nullptr;
}

xmlNode *find_by_id(xmlNode *top, const std::string &id)
{
    for (xmlNode *c = top ? top->children : nullptr; c; c = c->next) {
        if (!is_element(c, nullptr))
            continue;
        const char *cid = crm_element_value(c, "id");
        if (cid && id == cid)
            return c;
        if (xmlNode *deeper = find_by_id(c, id))
            return deeper;
    }
    return nullptr;
}

xmlNode *section(xmlNode *cib, const char *name)
{
    return find_child(find_child(cib, "configuration"), name);
}

/* Ours are the locations with our id prefix for the group's target and a node: matched by
 * what they say, not by how their id is spelt. */
Intent read_intent(xmlNode *cib, const std::string &, const std::string &target)
{
    Intent in;
    if (xmlNode *t = find_by_id(section(cib, "resources"), target))
        for (xmlNode *m = t->children; m; m = m->next)
            if (is_element(m, "meta_attributes"))
                for (xmlNode *p = m->children; p; p = p->next)
                    if (is_element(p, "nvpair")) {
                        const char *n = crm_element_value(p, "name");
                        const char *v = crm_element_value(p, "value");
                        if (n && v && std::strcmp(n, "target-role") == 0)
                            in.stopped = strcasecmp(v, "Stopped") == 0;
                    }
    const size_t prefix = std::strlen(pcmkapi::kOurPrefix);
    for (xmlNode *l = section(cib, "constraints") ? section(cib, "constraints")->children : nullptr;
         l; l = l->next) {
        if (!is_element(l, "rsc_location"))
            continue;
        const char *id = crm_element_value(l, "id");
        const char *rsc = crm_element_value(l, "rsc");
        const char *node = crm_element_value(l, "node");
        const char *score = crm_element_value(l, "score");
        if (!id || !rsc || !node || !score || std::strncmp(id, pcmkapi::kOurPrefix, prefix) != 0 ||
            target != rsc)
            continue;
        int value = char2score(score);
        if (value >= CRM_SCORE_INFINITY)
            in.preferred = OurLocation{id, node};
        else if (value <= -CRM_SCORE_INFINITY)
            in.banned.push_back(OurLocation{id, node});
    }
    return in;
}

} /* namespace pcmkapi */
