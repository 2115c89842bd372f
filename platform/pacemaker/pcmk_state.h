/* Group state per node, computed from a whole CIB (configuration and status) with the
 * scheduler library's unpacking. Pure: no connection, no global state of its own; callers
 * serialise calls into the Pacemaker libraries (they are not thread-safe). */
#ifndef PCMK_STATE_H
#define PCMK_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace pcmkapi {

constexpr uint32_t ST_OFFLINE = 1, ST_FAULTED = 2, ST_ONLINE = 4, ST_PARTIAL = 8,
                   ST_STARTING = 16, ST_STOPPING = 32;

struct NodeState {
    std::string node;
    uint32_t state;
};

struct GroupInfo {
    bool found = false;      /* a group (possibly inside a clone) of that name exists */
    bool cloned = false;     /* the group is the template of a clone */
    std::string clone_id;    /* the clone's id when cloned */
    std::vector<NodeState> nodes; /* one per node of the cluster, in the CIB's node order */
};

/* Where this library wants a group; read from its own constraints and the target-role. */
struct Intent {
    bool stopped = false;           /* target-role Stopped */
    std::string preferred;          /* node of our INFINITY location, empty: none */
    std::vector<std::string> banned; /* nodes of our -INFINITY locations */
};

/* Computes the group's state on every node. `cib` is the whole CIB (not consumed). */
GroupInfo group_state(xmlNode *cib, const std::string &group, const Intent &intent);

/* Names of the cluster's nodes, in the CIB's order, and the DC's name (empty when none). */
std::vector<std::string> node_names(xmlNode *cib, std::string *dc);

struct ResourceInfo {
    bool found = false;
    std::string group;     /* id of the group that holds it, empty when none */
    bool has = false;      /* the attribute has a value */
    std::string value;     /* evaluated for the node given */
    bool localized = false; /* a #uname rule gives the attribute per node */
};

/* A primitive's attribute: a meta attribute of that name wins over an instance attribute
 * (meta attributes are where this library writes); instance attributes are evaluated with
 * their rules for `node`. */
ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource,
                                const std::string &attr, const std::string &node);

} // namespace pcmkapi

#endif
