/*
 * Works out from the status section of a CIB whether a node is up and what its recorded actions
 * say about a resource. history_of gathers the actions of one resource, sorts them and replays
 * them through apply, where a later action overrides the flags an earlier one set; the result
 * therefore depends on the order. fail_count reads the node's transient attributes instead. Both
 * compare ids through base_id, so the numbered instances of a clone count as one resource.
 */
#include "cib_history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "cib_tree.h"

namespace pcmkapi {

namespace {

/* A boolean as Pacemaker writes one, or (3.0) a timestamp that is non-zero while it holds. */
bool yes_or_since(const char *v, const char *word)
{
    if (!v || !*v)
        return false;
    if (strcasecmp(v, word) == 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0 ||
        strcasecmp(v, "on") == 0)
        return true;
    char *end = nullptr;
    long long t = std::strtoll(v, &end, 10);
    // The whole text must be a positive number: "1700000000" holds, while "0" and "12x" do not.
    return end != v && !*end && t > 0;
}

// One recorded action; xml points into the CIB's tree and is not owned, so the tree must outlive
// the replay.
struct Op {
    xmlNode *xml;
    int call;
    bool pending;
};

// Reads the number between the second and the third colon: "4:17:8:abc" gives 8. A missing key,
// too few colons or a field that is not a number gives the fallback.
int target_rc(const xmlNode *op, int otherwise)
{
    /* action:transition:target-rc:uuid */
    const char *key = attr(op, "transition-key");
    const char *p = key ? std::strchr(key, ':') : nullptr;
    p = p ? std::strchr(p + 1, ':') : nullptr;
    if (!p)
        return otherwise;
    char *end = nullptr;
    long rc = std::strtol(p + 1, &end, 10);
    return end != p + 1 && *end == ':' ? static_cast<int>(rc) : otherwise;
}

bool is(const char *v, const char *what) { return v && std::strcmp(v, what) == 0; }

// The first line holds values of rc-code, the second values of op-status.
constexpr int kNotRunning = 7, kPromoted = 8, kDegraded = 190, kDegradedPromoted = 191;
constexpr int kExecPending = -1, kExecDone = 0, kExecCancelled = 1;

// Applies one action to the history so far; callers must feed the actions oldest first.
void apply(History &h, const Op &op)
{
    const char *task = attr(op.xml, "operation");
    const char *id = attr(op.xml, "id");
    if (!task)
        return;
    // This comes before the returns below, so such a record counts whatever its status. It is then
    // also replayed as an ordinary action.
    if (id && std::strstr(id, "_last_failure_"))
        h.last_failure = std::max(h.last_failure, op.call);
    int status = kExecDone, rc = 0, interval = 0;
    attr_int(op.xml, "op-status", &status);
    attr_int(op.xml, "rc-code", &rc);
    attr_int(op.xml, "interval", &interval);
    // A cancelled action says nothing about the resource, so the flags stay as they are.
    if (status == kExecCancelled)
        return;
    if (op.pending || status == kExecPending) {
        // An unfinished start, promote or migrate_from already counts as active, as the resource
        // may be running. An unfinished stop leaves active unchanged, because the resource may not
        // be down yet.
        h.pending = task;
        if (is(task, "start") || is(task, "promote") || is(task, "migrate_from"))
            h.active = true;
        return;
    }
    const bool monitor = is(task, "monitor");
    // A probe asks what the state is, so "not running" is as good an answer as "running". A
    // recurring monitor is held to the result its transition key expects: with 8 expected, 0 is a
    // failure.
    const bool probe = monitor && interval == 0;
    bool ok;
    if (status != kExecDone)
        ok = false;
    else if (probe)
        ok = rc == 0 || rc == kNotRunning || rc == kPromoted || rc == kDegraded ||
             rc == kDegradedPromoted;
    else
        ok =
            rc == target_rc(op.xml, 0) || (monitor && (rc == kDegraded || rc == kDegradedPromoted));
    if (!ok) {
        /* A failed action may have left the resource half-running: active until a stop. */
        h.failed = true;
        h.active = true;
        return;
    }
    if (probe || monitor) {
        h.active = rc != kNotRunning;
        /* A monitor that answers as expected after the failure (a restart in place gives the
         * recurring one a new call id) or a probe: the failure is behind it. */
        h.failed = false;
        // Probes and degraded results are left out, so this is the newest recurring monitor that
        // found the resource fully healthy.
        if (!probe && h.active && (rc == 0 || rc == kPromoted))
            h.last_good_monitor = std::max(h.last_good_monitor, op.call);
    } else if (is(task, "start")) {
        h.active = true;
        h.failed = false;
    } else if (is(task, "stop") || is(task, "migrate_to")) {
        // After a successful migrate_to the resource has left this node, which for this history
        // equals a stop.
        h.active = false;
        h.failed = false;
    } else if (is(task, "promote") || is(task, "demote") || is(task, "migrate_from")) {
        // The failed flag is left alone here: unlike a start or a stop, these successes do not
        // clear an earlier failure.
        h.active = true;
    }
}

} /* namespace */

// Strips an instance number: "web:2" becomes "web". Only digits after the last colon count, so
// "web:" and "web:a" stay whole, and null gives "".
std::string base_id(const char *id)
{
    std::string s = id ? id : "";
    size_t colon = s.rfind(':');
    if (colon != std::string::npos && colon + 1 < s.size() &&
        std::all_of(s.begin() + colon + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        s.resize(colon);
    return s;
}

// All three attributes must agree; a missing one makes the node count as down.
bool node_up(const xmlNode *ns)
{
    return ns && yes_or_since(attr(ns, "in_ccm"), "true") &&
           yes_or_since(attr(ns, "crmd"), "online") && is(attr(ns, "join"), "member");
}

xmlNode *node_state_of(xmlNode *cib, const char *uname)
{
    // The walk goes over all later siblings, text and comments included, hence the element test
    // each time. A null uname matches no node.
    for (xmlNode *ns = find_child(find_child(cib, "status"), "node_state"); ns; ns = ns->next)
        if (is_element(ns, "node_state") && uname && is(attr(ns, "uname"), uname))
            return ns;
    return nullptr;
}

History history_of(xmlNode *ns, const std::string &id)
{
    History h;
    std::vector<Op> ops;
    for (xmlNode *r = find_child(find_child(find_child(ns, "lrm"), "lrm_resources"), nullptr); r;
         r = r->next) {
        // Entries "web:0" and "web:1" on the same node both match "web", and their actions are
        // merged into one history.
        if (!is_element(r, "lrm_resource") || base_id(attr(r, "id")) != id)
            continue;
        for (xmlNode *op = r->children; op; op = op->next) {
            if (!is_element(op, "lrm_rsc_op"))
                continue;
            int call = -1, status = kExecDone;
            attr_int(op, "call-id", &call);
            attr_int(op, "op-status", &status);
            ops.push_back(Op{op, call, status == kExecPending || call < 0});
        }
    }
    /* In call order; an action in flight has no call id yet and is the newest. */
    std::stable_sort(ops.begin(), ops.end(), [](const Op &a, const Op &b) {
        // Finished actions go before pending ones: calls 12, none and 9 are replayed as 9, 12,
        // none. Equal call ids keep their order in the document, as the sort is stable.
        if (a.pending != b.pending)
            return b.pending;
        return a.call < b.call;
    });
    for (const Op &op : ops)
        apply(h, op);
    return h;
}

// Sums the failures over all operations and instances of the resource on this node, 0 when there
// are none.
int fail_count(xmlNode *ns, const std::string &id)
{
    int sum = 0;
    for (xmlNode *t = find_child(ns, "transient_attributes"); t; t = t->next) {
        if (!is_element(t, "transient_attributes"))
            continue;
        for (xmlNode *set = find_child(t, "instance_attributes"); set; set = set->next) {
            if (!is_element(set, "instance_attributes"))
                continue;
            for (xmlNode *p = find_child(set, "nvpair"); p; p = p->next) {
                const char *name = is_element(p, "nvpair") ? attr(p, "name") : nullptr;
                if (!name || std::strncmp(name, "fail-count-", 11) != 0)
                    continue;
                // In "fail-count-web:1#start_0" the id lies between the 11-character prefix and
                // the '#', here "web:1", compared as "web". A name without '#' is skipped.
                const char *hash = std::strchr(name + 11, '#');
                if (!hash || base_id(std::string(name + 11, hash).c_str()) != id)
                    continue;
                // Negative values count as 0, and the sum is held at kInfinity after each step so
                // that it does not grow past it.
                sum = std::min(sum + std::max(score_of(attr(p, "value")), 0), kInfinity);
            }
        }
    }
    return sum;
}

} /* namespace pcmkapi */
