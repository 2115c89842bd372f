/* What a CIB's status section says by our own rules, the same for every Pacemaker version we
 * read (2.1.5 through 3.0.x): whether a node is up, and what one resource's operation history
 * on a node leaves it doing. A scheduler library of one version misreads another's status
 * (3.0 writes a node's membership as timestamps where 2.1.5 reads "true"), so none is asked.
 * Pure functions of the XML. */
#ifndef YONDRA_PCMK_CIB_HISTORY_H
#define YONDRA_PCMK_CIB_HISTORY_H

#include <libxml/tree.h>
#include <string>

namespace pcmkapi {

/* A node_state's membership: corosync and the controller both have it, and it joined. 2.1.5
 * writes in_ccm="true" crmd="online"; 3.0 writes the time it joined (0: it left). */
bool node_up(const xmlNode *node_state);

/* The node_state of the node named `uname`; null when the status has none. */
xmlNode *node_state_of(xmlNode *cib, const char *uname);

/* One resource on one node, from its lrm_rsc_op records in call order. */
struct History {
    bool active = false;        /* running, or possibly so after a failure not yet cleaned up */
    bool failed = false;        /* a failure since its last successful start or stop */
    std::string pending;        /* the task in flight ("start", "stop", ...), empty: none */
    int last_failure = -1;      /* call id of the newest failure record */
    int last_good_monitor = -1; /* call id of the newest successful recurring monitor */
};

/* The history of resource `id` on the node (an lrm_resource whose id is `id`, or `id:N` for a
 * clone's instance). A resource without records is inactive. */
History history_of(xmlNode *node_state, const std::string &id);

/* The resource's fail count on the node, every operation added up, at most INFINITY. */
int fail_count(xmlNode *node_state, const std::string &id);

/* The id without a clone instance's ":N". */
std::string base_id(const char *id);

} /* namespace pcmkapi */

#endif
