/* Group state per node, computed from a whole CIB (configuration and status) by our own
 * reading of its operation history (cib_history.h), the one table that turns what a group's
 * members do on a node into a platform state, and a resource's attributes as they apply to a
 * node. Pure: no connection, no global state of its own; rules are evaluated by the function
 * the caller passes. */
#ifndef YONDRA_PCMK_STATE_H
#define YONDRA_PCMK_STATE_H

#include <cstdint>
#include <libxml/tree.h>
#include <string>
#include <utility>
#include <vector>

#include "cib_tree.h"
#include "hrxapi.h"

namespace pcmkapi {

/* One whole CIB, owned: several reads of the same CIB pay for one parse. */
class Snapshot {
public:
    explicit Snapshot(xmlNode *cib) : cib_(cib) {}
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    xmlNode *xml() const { return cib_; }

private:
    xmlNode *cib_;
};

struct NodeState {
    std::string node;
    uint32_t state;
};

struct GroupInfo {
    bool found = false;           /* a group (possibly inside a clone) of that name exists */
    bool cloned = false;          /* the group is the template of a clone */
    std::string clone_id;         /* the clone's id when cloned */
    std::vector<NodeState> nodes; /* one per node of the cluster, in the CIB's node order */
};

/* One of our location constraints: its id (as found, whatever its spelling) and node. */
struct OurLocation {
    std::string id;
    std::string node;
};

/* Where this library wants a group; read from its own constraints and the target-role. */
struct Intent {
    bool stopped = false;            /* target-role Stopped */
    OurLocation preferred;           /* our INFINITY location; node empty: none */
    std::vector<OurLocation> banned; /* our -INFINITY locations */
};

/* Reads the intent for a group whose target-role lives on `target` (the group, or its clone). */
using IntentReader = Intent (*)(xmlNode *cib, const std::string &group, const std::string &target);

/* What a group's members do on one node, as far as the state table needs it. */
struct Situation {
    size_t members = 0;
    size_t up = 0;          /* running, and neither starting nor failed */
    bool starting = false;  /* a member's start is pending here */
    bool stopping = false;  /* a member's stop is pending here */
    bool faulted = false;   /* a member failed here and does not run, or awaits its recovery */
    bool rest_held = false; /* every member that is not up is itself meant to stay stopped */
    bool wanted = false;    /* the group is meant to run on this node */
};

/* The platform state of a Situation; only 1, 3, 4, 8, 10, 17, 24, 36, 40 and 42 come out. */
uint32_t state_of(const Situation &s);

/* Computes the group's state on every node from `cib`, the whole CIB, read in place (not
 * copied, not changed). `read` gives the intent once the group is found; null: no intent. */
GroupInfo group_state(xmlNode *cib, const std::string &group, IntentReader read);
GroupInfo group_state(Snapshot &cib, const std::string &group, IntentReader read);

/* Our intent for a group whose target-role lives on `target`: read from the target-role and
 * our own location constraints (an IntentReader). */
Intent read_intent(xmlNode *cib, const std::string &group, const std::string &target);

/* The DC's name from the CIB's own records (no unpacking); empty when there is none. */
std::string dc_name(xmlNode *cib);

struct ResourceInfo {
    bool found = false;
    std::string group;      /* id of the group that holds it, empty when none */
    bool has = false;       /* the attribute has a value */
    std::string value;      /* evaluated for the node given */
    bool localized = false; /* a #uname rule gives the attribute per node */
};

/* Whether a rule holds for a node with these attributes (the holders pass Pacemaker's own
 * evaluation, pcmk_version.h; the cluster API evaluates no rule). */
using NodeAttributes = std::vector<std::pair<std::string, std::string>>;
using RuleTest = bool (*)(xmlNode *rule, const NodeAttributes &node);

/* A primitive's attribute: a meta attribute of that name wins over an instance attribute
 * (meta attributes are where this library writes); instance attributes are evaluated with
 * their rules for `node` (with `holds` null, a block under a rule never applies). */
ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource, const std::string &attr,
                                const std::string &node, RuleTest holds);
ResourceInfo resource_attribute(Snapshot &cib, const std::string &resource, const std::string &attr,
                                const std::string &node, RuleTest holds);

} /* namespace pcmkapi */

#endif
