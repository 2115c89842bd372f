/* Group state per node, computed from a whole CIB (configuration and status) with the
 * scheduler library's unpacking, and the one table that turns what a group's members do on a
 * node into a platform state. Pure: no connection, no global state of its own; callers
 * serialise calls into the Pacemaker libraries (they are not thread-safe). */
#ifndef YONDRA_PCMK_STATE_H
#define YONDRA_PCMK_STATE_H

#include <cstdint>
#include <libxml/tree.h>
#include <memory>
#include <string>
#include <vector>

#include "hrxapi.h"

typedef struct pe_working_set_s pe_working_set_t;

namespace pcmkapi {

/* A working set over a CIB, unpacked in place; the CIB stays its owner's. */
class Unpacked {
public:
    explicit Unpacked(xmlNode *cib);
    ~Unpacked();
    Unpacked(const Unpacked &) = delete;
    Unpacked &operator=(const Unpacked &) = delete;
    pe_working_set_t *get() const { return ok_ ? set_ : nullptr; }

private:
    pe_working_set_t *set_;
    bool ok_ = false;
};

/* One whole CIB, owned, unpacked on first use only: several reads of the same CIB pay for one
 * parse and one unpacking. */
class Snapshot {
public:
    explicit Snapshot(xmlNode *cib) : cib_(cib) {}
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    xmlNode *xml() const { return cib_; }
    pe_working_set_t *unpacked(); /* null when the CIB does not unpack */

private:
    xmlNode *cib_;
    std::unique_ptr<Unpacked> unpacked_;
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

/* Computes the group's state on every node with one unpacking of `cib`, which is the whole
 * CIB, used in place (not copied, not consumed; the unpacking may add to it). `read` gives
 * the intent once the group is found; null: no intent. */
GroupInfo group_state(xmlNode *cib, const std::string &group, IntentReader read);
GroupInfo group_state(Snapshot &cib, const std::string &group, IntentReader read);

/* Our intent for a group whose target-role lives on `target`: read from the target-role and
 * our own location constraints (an IntentReader). */
Intent read_intent(xmlNode *cib, const std::string &group, const std::string &target);

/* Element lookups of the CIB's tree: an element child by name (null: any), an element by id
 * anywhere below `top`, a section of the configuration. */
bool is_element(xmlNode *n, const char *name);
xmlNode *find_child(xmlNode *parent, const char *name);
xmlNode *find_by_id(xmlNode *top, const std::string &id);
xmlNode *section(xmlNode *cib, const char *name);

/* The DC's name from the CIB's own records (no unpacking); empty when there is none. */
std::string dc_name(xmlNode *cib);

struct ResourceInfo {
    bool found = false;
    std::string group;      /* id of the group that holds it, empty when none */
    bool has = false;       /* the attribute has a value */
    std::string value;      /* evaluated for the node given */
    bool localized = false; /* a #uname rule gives the attribute per node */
};

/* A primitive's attribute: a meta attribute of that name wins over an instance attribute
 * (meta attributes are where this library writes); instance attributes are evaluated with
 * their rules for `node`. */
ResourceInfo resource_attribute(xmlNode *cib, const std::string &resource, const std::string &attr,
                                const std::string &node);
ResourceInfo resource_attribute(Snapshot &cib, const std::string &resource, const std::string &attr,
                                const std::string &node);

} /* namespace pcmkapi */

#endif
