#include "pcmk_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cib_history.h"
#include "pcmk_xml.h"

namespace pcmkapi {

Snapshot::~Snapshot()
{
    if (cib_)
        xml_free(cib_);
}

namespace {

bool is(const char *v, const std::string &what) { return v && what == v; }

/* An nvpair's value in one attribute block, null when it is not there. */
const char *nvpair_in(xmlNode *set, const char *name)
{
    for (xmlNode *p = set ? set->children : nullptr; p; p = p->next)
        if (is_element(p, "nvpair")) {
            const char *n = attr(p, "name");
            if (n && std::strcmp(n, name) == 0)
                return attr(p, "value");
        }
    return nullptr;
}

/* A meta attribute of the element itself (rules aside: this library writes them plainly). */
const char *own_meta(xmlNode *element, const char *name)
{
    for (xmlNode *m = element ? element->children : nullptr; m; m = m->next)
        if (is_element(m, "meta_attributes"))
            if (const char *v = nvpair_in(m, name))
                return v;
    return nullptr;
}

/* A meta attribute as a resource inherits it: its own, its parents', the defaults'. */
const char *inherited_meta(xmlNode *cib, xmlNode *element, const char *name)
{
    for (xmlNode *e = element; e && !is_element(e, "resources"); e = e->parent)
        if (const char *v = own_meta(e, name))
            return v;
    return own_meta(section(cib, "rsc_defaults"), name);
}

/* The member's own target-role, from its own element: the one it inherits from its group is
 * the group's intent, and a group on its way down passes moments with nothing pending. */
bool meant_stopped(xmlNode *member)
{
    const char *v = own_meta(member, "target-role");
    return v && strcasecmp(v, "Stopped") == 0;
}

int migration_threshold(xmlNode *cib, xmlNode *member)
{
    const char *v = inherited_meta(cib, member, "migration-threshold");
    return v ? score_of(v) : kInfinity;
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

struct Member {
    std::string id;
    xmlNode *xml;
};

Situation situation(xmlNode *cib, const std::vector<Member> &members, const char *uname,
                    const Intent &intent)
{
    Situation s;
    s.members = members.size();
    s.wanted = wanted_on(intent, uname);
    s.rest_held = true;
    xmlNode *ns = node_state_of(cib, uname);
    const bool up_node = node_up(ns);
    for (const Member &m : members) {
        /* A node that is not up runs nothing, whatever its last records say. */
        History h = up_node ? history_of(ns, m.id) : History{};
        bool here = h.active;
        bool start = h.pending == "start";
        bool stop = h.pending == "stop";
        /* A failure not yet followed by a stop: the member still counts as active, but broken. */
        bool broken = h.failed && h.active;
        /* Kept off this node by its failures (a failed start, or the migration threshold),
         * or stopped here for a recovery that has not brought it back yet. */
        int failures = here ? 0 : fail_count(ns, m.id);
        int threshold = migration_threshold(cib, m.xml);
        bool unrecovered = h.last_failure >= 0 && h.last_good_monitor <= h.last_failure;
        bool barred = failures > 0 && ((threshold > 0 && failures >= threshold) || unrecovered);
        bool up = here && !start && !broken;
        s.up += up ? 1 : 0;
        s.starting |= start;
        s.stopping |= stop;
        s.faulted |= broken || barred;
        if (!up && !meant_stopped(m.xml))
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

/* The group element of that name, and the clone that holds it, if any; a clone may be named
 * by its own id too. */
xmlNode *find_group(xmlNode *cib, const std::string &group, xmlNode **clone)
{
    *clone = nullptr;
    for (xmlNode *r = find_child(section(cib, "resources"), nullptr); r; r = r->next) {
        if (is_element(r, "group") && is(attr(r, "id"), group))
            return r;
        if (is_element(r, "clone") || is_element(r, "master")) {
            xmlNode *g = find_child(r, "group");
            if (g && (is(attr(g, "id"), group) || is(attr(r, "id"), group))) {
                *clone = r;
                return g;
            }
        }
    }
    return nullptr;
}

} /* namespace */

GroupInfo group_state(xmlNode *cib, const std::string &group, IntentReader read)
{
    GroupInfo info;
    xmlNode *clone = nullptr;
    xmlNode *g = cib ? find_group(cib, group, &clone) : nullptr;
    if (!g)
        return info;
    info.found = true;
    info.cloned = clone != nullptr;
    if (clone)
        info.clone_id = attr(clone, "id") ? attr(clone, "id") : "";
    Intent intent = read ? read(cib, group, clone ? info.clone_id : group) : Intent{};
    std::vector<Member> members;
    for (xmlNode *m = find_child(g, "primitive"); m; m = m->next)
        if (is_element(m, "primitive") && attr(m, "id"))
            members.push_back(Member{attr(m, "id"), m});
    for (xmlNode *n = find_child(section(cib, "nodes"), "node"); n; n = n->next) {
        const char *uname = is_element(n, "node") ? attr(n, "uname") : nullptr;
        if (uname)
            info.nodes.push_back({uname, state_of(situation(cib, members, uname, intent))});
    }
    return info;
}

GroupInfo group_state(Snapshot &cib, const std::string &group, IntentReader read)
{
    return group_state(cib.xml(), group, read);
}

std::string dc_name(xmlNode *cib)
{
    const char *dc = attr(cib, "dc-uuid");
    if (!dc)
        return "";
    for (xmlNode *n = find_child(section(cib, "nodes"), "node"); n; n = n->next)
        if (is_element(n, "node")) {
            const char *id = attr(n, "id");
            const char *uname = attr(n, "uname");
            if (id && uname && std::strcmp(id, dc) == 0)
                return uname;
        }
    return "";
}

namespace {

bool has_uname_rule(xmlNode *n)
{
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (is_element(c, "expression") && is(attr(c, "attribute"), std::string("#uname")))
            return true;
        if (has_uname_rule(c))
            return true;
    }
    return false;
}

/* The attributes a rule may ask of a node: its name and id, and its own attributes. */
NodeAttributes facts_of(xmlNode *cib, const std::string &uname)
{
    NodeAttributes facts;
    if (uname.empty())
        return facts;
    facts.emplace_back("#uname", uname);
    for (xmlNode *n = find_child(section(cib, "nodes"), "node"); n; n = n->next) {
        if (!is_element(n, "node") || !is(attr(n, "uname"), uname))
            continue;
        if (const char *id = attr(n, "id"))
            facts.emplace_back("#id", id);
        for (xmlNode *set = find_child(n, "instance_attributes"); set; set = set->next)
            if (is_element(set, "instance_attributes") && !find_child(set, "rule"))
                for (xmlNode *p = find_child(set, "nvpair"); p; p = p->next)
                    if (is_element(p, "nvpair") && attr(p, "name") && attr(p, "value"))
                        facts.emplace_back(attr(p, "name"), attr(p, "value"));
    }
    return facts;
}

/* A block holds when it has no rule or one of its rules holds for the node. */
bool block_holds(xmlNode *block, const NodeAttributes &facts, RuleTest holds)
{
    bool any = false;
    for (xmlNode *r = find_child(block, "rule"); r; r = r->next) {
        if (!is_element(r, "rule"))
            continue;
        any = true;
        if (!facts.empty() && holds && holds(r, facts))
            return true;
    }
    return !any;
}

/* An instance attribute as Pacemaker evaluates it for a node: the resource's blocks, then its
 * template's, then its parents', each element's blocks by descending score; the first block
 * that holds and has the name gives the value. */
const char *instance_value(xmlNode *cib, xmlNode *rsc, const char *name,
                           const NodeAttributes &facts, RuleTest holds)
{
    std::vector<xmlNode *> owners{rsc};
    if (const char *t = attr(rsc, "template"))
        if (xmlNode *tmpl = find_by_id(section(cib, "resources"), t))
            owners.push_back(tmpl);
    for (xmlNode *p = rsc->parent; p && !is_element(p, "resources"); p = p->parent)
        owners.push_back(p);
    for (xmlNode *owner : owners) {
        std::vector<std::pair<int, xmlNode *>> blocks;
        for (xmlNode *b = find_child(owner, "instance_attributes"); b; b = b->next) {
            if (!is_element(b, "instance_attributes"))
                continue;
            xmlNode *real = b;
            if (const char *ref = attr(b, "id-ref"))
                real = find_by_id(find_child(cib, "configuration"), ref);
            if (real)
                blocks.emplace_back(score_of(attr(b, "score")), real);
        }
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &b : blocks)
            if (const char *v = nvpair_in(b.second, name))
                if (block_holds(b.second, facts, holds))
                    return v;
    }
    return nullptr;
}

xmlNode *find_primitive(xmlNode *cib, const std::string &resource)
{
    xmlNode *r = find_by_id(section(cib, "resources"), resource);
    if (!r) /* a clone's instance, as Pacemaker names it */
        r = find_by_id(section(cib, "resources"), base_id(resource.c_str()));
    return is_element(r, "primitive") ? r : nullptr;
}

} /* namespace */

ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource, const std::string &name,
                                const std::string &node, RuleTest holds)
{
    ResourceInfo info;
    xmlNode *rsc = cib ? find_primitive(cib, resource) : nullptr;
    if (!rsc)
        return info;
    info.found = true;
    if (is_element(rsc->parent, "group") && attr(rsc->parent, "id"))
        info.group = attr(rsc->parent, "id");
    if (const char *v = own_meta(rsc, name.c_str())) {
        info.has = true;
        info.value = v;
        return info;
    }
    for (xmlNode *c = rsc->children; c; c = c->next)
        if (is_element(c, "instance_attributes") && nvpair_in(c, name.c_str()) && has_uname_rule(c))
            info.localized = true;
    if (const char *v = instance_value(cib, rsc, name.c_str(), facts_of(cib, node), holds)) {
        info.has = true;
        info.value = v;
    }
    return info;
}

ResourceInfo resource_attribute(Snapshot &cib, const std::string &resource, const std::string &name,
                                const std::string &node, RuleTest holds)
{
    return resource_attribute(cib.xml(), resource, name, node, holds);
}

/* Ours are the locations with our id prefix for the group's target and a node: matched by
 * what they say, not by how their id is spelt. */
Intent read_intent(xmlNode *cib, const std::string &, const std::string &target)
{
    Intent in;
    if (xmlNode *t = find_by_id(section(cib, "resources"), target))
        if (const char *v = own_meta(t, "target-role"))
            in.stopped = strcasecmp(v, "Stopped") == 0;
    const size_t prefix = std::strlen(pcmkapi::kOurPrefix);
    for (xmlNode *l = find_child(section(cib, "constraints"), nullptr); l; l = l->next) {
        if (!is_element(l, "rsc_location"))
            continue;
        const char *id = attr(l, "id");
        const char *rsc = attr(l, "rsc");
        const char *node = attr(l, "node");
        const char *score = attr(l, "score");
        if (!id || !rsc || !node || !score || std::strncmp(id, pcmkapi::kOurPrefix, prefix) != 0 ||
            target != rsc)
            continue;
        int value = score_of(score);
        if (value >= kInfinity)
            in.preferred = OurLocation{id, node};
        else if (value <= -kInfinity)
            in.banned.push_back(OurLocation{id, node});
    }
    return in;
}

} /* namespace pcmkapi */
