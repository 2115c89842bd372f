/*
 * Asks Pacemaker's library for the resources section of the local CIB and turns it into a map from
 * primitive id to whether its parent is a group. The exported C function is the entry that the
 * loader finds by name. It hands a lambda to with_local_resources, which owns the connection and
 * the XML, and the lambda walks the tree with collect. The XML may be freed as soon as the
 * callback returns, so collect copies what it keeps.
 */
#include "cib_query.h"

#include <crm/cib.h>
#include <crm/common/results.h>
#include <cstring>
#include <libxml/tree.h>

#include "local_resources.h"
#include "params.h"

namespace ocf {

/* What the program answers is what Pacemaker reads: the codes agree with its own. */
constexpr bool same(int ours, int pacemakers) { return ours == pacemakers; }
static_assert(same(OCF_SUCCESS, PCMK_OCF_OK) && same(OCF_ERR_GENERIC, PCMK_OCF_UNKNOWN_ERROR) &&
                  same(OCF_ERR_ARGS, PCMK_OCF_INVALID_PARAM) &&
                  same(OCF_ERR_UNIMPLEMENTED, PCMK_OCF_UNIMPLEMENT_FEATURE) &&
                  same(OCF_ERR_PERM, PCMK_OCF_INSUFFICIENT_PRIV) &&
                  same(OCF_ERR_INSTALLED, PCMK_OCF_NOT_INSTALLED) &&
                  same(OCF_ERR_CONFIGURED, PCMK_OCF_NOT_CONFIGURED) &&
                  same(OCF_NOT_RUNNING, PCMK_OCF_NOT_RUNNING) &&
                  same(OCF_DEGRADED, PCMK_OCF_DEGRADED),
              "OCF exit codes differ from Pacemaker's");

namespace {

// Looks at the children of node, not at node itself, and goes down into each element that is not a
// primitive. In a clone holding a group holding A, the call on the group stores A as true; a
// primitive directly under a clone is stored as false. A null node adds nothing.
void collect(xmlNode *node, std::map<std::string, bool> *out)
{
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const char *name = reinterpret_cast<const char *>(child->name);
        if (std::strcmp(name, "primitive") == 0) {
            xmlChar *id = xmlGetProp(child, reinterpret_cast<const xmlChar *>("id"));
            if (id) {
                (*out)[reinterpret_cast<const char *>(id)] =
                    std::strcmp(reinterpret_cast<const char *>(node->name), "group") == 0;
                // xmlGetProp returned a copy that is ours to free; the map has its own string by
                // now.
                xmlFree(id);
            }
        } else {
            collect(child, out); /* groups, clones, bundles */
        }
    }
}

} /* namespace */

bool with_local_resources(int timeout_s, const std::function<void(xmlNode *)> &use)
{
    cib_t *cib = cib_native_new();
    if (!cib)
        return false;
    cib->call_timeout = timeout_s;
    bool ok = false;
    if (cib->cmds->signon(cib, "yondra-ocf", cib_query) == pcmk_ok) {
        xmlNode *out = nullptr;
        if (cib->cmds->query(cib, "resources", &out, cib_sync_call | cib_scope_local) == pcmk_ok &&
            out) {
            use(out);
            ok = true;
        }
        // Freed through its document, and only when the result is that document's root: a node
        // inside a larger tree must not take the tree with it.
        if (out && out->doc && xmlDocGetRootElement(out->doc) == out)
            xmlFreeDoc(out->doc);
        cib->cmds->signoff(cib);
    }
    cib_delete(cib);
    return ok;
}

extern "C" __attribute__((visibility("default"))) bool
yondra_ocf_query_primitives(std::map<std::string, bool> *in_group, int timeout_s)
{
    return with_local_resources(timeout_s,
                                [&](xmlNode *resources) { collect(resources, in_group); });
}

} /* namespace ocf */
