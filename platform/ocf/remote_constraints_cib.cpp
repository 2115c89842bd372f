/* The CIB calls of remove-constraints, in libyondra_ocf_cib.so: the local RemoteGroup
 * primitives, and the remote cluster's location constraints read and removed over its
 * remote-tls-port, with 2.1.5's workarounds (a pause after the sign-on, one more try of a
 * request answered with a stale reply, no pipelining). */
#include <cerrno>
#include <chrono>
#include <crm/cib.h>
#include <crm/common/results.h>
#include <cstring>
#include <libxml/tree.h>
#include <thread>

#include "local_resources.h"
#include "remote_constraints.h"

namespace ocf {

namespace {

// An absent attribute and an empty one both come back as "", so callers cannot tell them apart.
// xmlGetProp returns an allocated copy, which is freed here once the string holds its own.
std::string prop(xmlNode *node, const char *name)
{
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!v)
        return std::string();
    std::string out(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return out;
}

/* A tree libcib handed over: its whole document when it is the root. */
void free_tree(xmlNode *node)
{
    // A document owns its nodes, so freeing the root alone would leave the document behind. Any
    // other node is unlinked first, or its parent and siblings would keep pointers to freed
    // memory.
    if (node && node->doc && xmlDocGetRootElement(node->doc) == node) {
        xmlFreeDoc(node->doc);
    } else if (node) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
}

bool named(xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

bool has_child(xmlNode *node, const char *name)
{
    for (xmlNode *c = node->children; c; c = c->next)
        if (named(c, name))
            return true;
    return false;
}

// Walks the tree depth first and appends matches in document order. Elements other than primitives
// are descended into, at whatever depth; a null node adds nothing.
void collect_remote_groups(xmlNode *node, std::vector<LocalRemoteGroup> *out)
{
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (!named(child, "primitive")) {
            collect_remote_groups(child, out); /* groups, clones, bundles */
            continue;
        }
        if (prop(child, "class") != "ocf" || prop(child, "provider") != "yondra" ||
            prop(child, "type") != "RemoteGroup")
            continue;
        LocalRemoteGroup r;
        r.id = prop(child, "id");
        for (xmlNode *block = child->children; block; block = block->next) {
            // A block with a rule holds its values only under a condition, which is not evaluated
            // here, so it is left out altogether.
            if (!named(block, "instance_attributes") || has_child(block, "rule"))
                continue;
            // Blocks and pairs are taken in document order, so when a name occurs twice the later
            // value replaces the earlier one.
            for (xmlNode *nv = block->children; nv; nv = nv->next)
                if (named(nv, "nvpair"))
                    r.params[prop(nv, "name")] = prop(nv, "value");
        }
        out->push_back(r);
    }
}

// Depth-first search, so a group inside a clone is found too. The result points into the tree and
// is valid only until that tree is freed; null when no group has the id.
xmlNode *find_group(xmlNode *node, const std::string &id)
{
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (named(child, "group") && prop(child, "id") == id)
            return child;
        if (xmlNode *found = find_group(child, id))
            return found;
    }
    return nullptr;
}

// Accepts a null node and then returns null, so that lookups can be chained without a check at
// each level.
xmlNode *child_named(xmlNode *node, const char *name)
{
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (named(c, name))
            return c;
    return nullptr;
}

/* 2.1.5's remote client may hand a stale reply to the first request: one more try. */
template <typename Call> int with_retry(Call call)
{
    int rc = call();
    // Only -ENOMSG leads to a second call. Its answer is final, even if it is -ENOMSG again.
    if (rc == -ENOMSG)
        rc = call();
    return rc;
}

} /* namespace */

extern "C" __attribute__((visibility("default"))) bool
yondra_ocf_local_remote_groups(std::vector<LocalRemoteGroup> *out, int timeout_s)
{
    return with_local_resources(timeout_s,
                                [&](xmlNode *resources) { collect_remote_groups(resources, out); });
}

/* Signs on to the remote cluster, reads its CIB once and removes, one request at a time,
 * the constraints constraints_to_remove picks. 0, or the failure (a Pacemaker code,
 * negative) with *stage saying where; *removed holds what went before it. */
extern "C" __attribute__((visibility("default"))) int yondra_ocf_remove_remote_constraints(
    const char *address, int port, const char *user, const char *password, const std::string *group,
    const std::set<std::string> *keep_nodes, std::vector<RemoteLocation> *removed,
    std::vector<RemoteLocation> *ours, bool *group_found, const char **stage)
{
    *stage = "connection";
    cib_t *cib = cib_remote_new(address, user, password, port, TRUE);
    if (!cib)
        return -ENOMEM;
    cib->call_timeout = 20;
    *stage = "sign-on";
    int rc = cib->cmds->signon(cib, "yondra-ocf", cib_command);
    if (rc == pcmk_ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xmlNode *whole = nullptr;
        *stage = "query";
        rc = with_retry([&] {
            // The first try may have left a tree here although its answer was refused; it is freed
            // before the second try overwrites the pointer.
            if (whole) {
                free_tree(whole);
                whole = nullptr;
            }
            return cib->cmds->query(cib, nullptr, &whole, cib_sync_call);
        });
        // group_found and ours are written only in this branch, so after an earlier failure they
        // still hold what the caller put there.
        if (rc == pcmk_ok && whole) {
            xmlNode *config = child_named(whole, "configuration");
            xmlNode *g = find_group(child_named(config, "resources"), *group);
            *group_found = g != nullptr;
            // Constraints on a cloned group may name the clone instead of the group. The id is
            // taken only from a clone that is the group's direct parent; "" stands for no clone
            // and switches that match off in constraints_to_remove.
            const std::string clone =
                g && g->parent && named(g->parent, "clone") ? prop(g->parent, "id") : "";
            std::vector<RemoteLocation> all;
            xmlNode *cons = child_named(config, "constraints");
            // A constraint that places by rule has no node attribute of its own; it is listed with
            // an empty node, and the selection then drops it.
            for (xmlNode *c = cons ? cons->children : nullptr; c; c = c->next)
                if (named(c, "rsc_location"))
                    all.push_back(
                        {prop(c, "id"), prop(c, "rsc"), prop(c, "node"), prop(c, "score")});
            *ours = constraints_to_remove(all, *group, clone, std::set<std::string>());
            *stage = "removal";
            // The selection above keeps no node and so reports all that are ours; this one spares
            // keep_nodes. With constraints on n1 and n2 and n2 in keep_nodes, ours gets both and
            // only the one on n1 is removed.
            for (const RemoteLocation &l : constraints_to_remove(all, *group, clone, *keep_nodes)) {
                // The request element carries nothing but the id. It is the root of a document of
                // its own, so free_tree below releases both together, whatever the call returned.
                xmlDoc *doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
                xmlNode *x = xmlNewDocNode(
                    doc, nullptr, reinterpret_cast<const xmlChar *>("rsc_location"), nullptr);
                xmlDocSetRootElement(doc, x);
                xmlSetProp(x, reinterpret_cast<const xmlChar *>("id"),
                           reinterpret_cast<const xmlChar *>(l.id.c_str()));
                rc = with_retry(
                    [&] { return cib->cmds->remove(cib, "constraints", x, cib_sync_call); });
                free_tree(x);
                // A constraint that is already gone counts as a success and is listed in removed
                // like the others.
                if (rc == -ENXIO) /* gone meanwhile */
                    rc = pcmk_ok;
                // The first real failure ends the loop: later constraints stay untouched, and rc
                // and the stage "removal" go back to the caller.
                if (rc != pcmk_ok)
                    break;
                removed->push_back(l);
            }
        }
        if (whole)
            free_tree(whole);
        // Signing off belongs to a successful sign-on only, while the object is deleted on both
        // paths. Neither step changes rc, so the first failure is what the caller sees.
        cib->cmds->signoff(cib);
    }
    cib_delete(cib);
    return rc;
}

// Takes the codes of yondra_ocf_remove_remote_constraints as they are, negative sign included.
extern "C" __attribute__((visibility("default"))) const char *yondra_ocf_cib_error(int rc)
{
    return pcmk_strerror(rc);
}

} /* namespace ocf */
