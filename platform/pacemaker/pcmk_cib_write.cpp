/* Group commands: target-role and this library's own location constraints, read back as the
 * group's intent and written through the connection's CIB; resource attributes set as meta
 * attributes. */
#include <cerrno>
#include <crm/common/results.h>
#include <cstring>
#include <strings.h>

#include "pcmk_calls.h"
#include "pcmk_xml.h"

namespace pcmkapi::calls {

namespace {

using pcmkapi::find_by_id;
using pcmkapi::is_element;
using pcmkapi::offline_constraint_id;
using pcmkapi::online_constraint_id;
using pcmkapi::OurLocation;
using pcmkapi::read_intent;
using pcmkapi::section;

/* Caller text bound for the CIB: refused before anything is written when the CIB cannot carry
 * it exactly. */
bool text_ok(const char *text, const std::string &what)
{
    if (pcmkapi::cib_text_ok(text))
        return true;
    fail(-EINVAL, what + " is not valid UTF-8 or holds a character the CIB cannot carry exactly");
    return false;
}

/* An id made from a name: bytes an XML id cannot hold become '_'. */
std::string id_part(const std::string &name)
{
    std::string out = name;
    for (char &ch : out)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '_' || ch == '.'))
            ch = '_';
    return out;
}

} /* namespace */

namespace {

bool write_meta(Connection *c, xmlNode *cib, const std::string &id, const std::string &name,
                const std::string &value)
{
    xmlNode *element = find_by_id(section(cib, "resources"), id);
    if (!element) {
        fail(-ENXIO, "no resource " + id + " in " + c->where);
        return false;
    }
    std::string set_id = id + "-meta_attributes", pair_id = set_id + "-" + id_part(name);
    for (xmlNode *m = element->children; m; m = m->next)
        if (is_element(m, "meta_attributes"))
            for (xmlNode *p = m->children; p; p = p->next) {
                const char *n = pcmkapi::attr(p, "name");
                if (is_element(p, "nvpair") && n && name == n) {
                    set_id = pcmkapi::attr(m, "id");
                    pair_id = pcmkapi::attr(p, "id");
                }
            }
    xmlNode *top = pcmkapi::xml_new(nullptr, reinterpret_cast<const char *>(element->name));
    pcmkapi::xml_set(top, "id", id.c_str());
    xmlNode *set = pcmkapi::xml_new(top, "meta_attributes");
    pcmkapi::xml_set(set, "id", set_id.c_str());
    xmlNode *pair = pcmkapi::xml_new(set, "nvpair");
    pcmkapi::xml_set(pair, "id", pair_id.c_str());
    pcmkapi::xml_set(pair, "name", name.c_str());
    pcmkapi::xml_set(pair, "value", value.c_str());
    int rc = cib_write(c, CibWrite::modify, "resources", top);
    pcmkapi::xml_free(top);
    if (rc != pcmk_ok) {
        fail(rc, "cannot set " + name + " of " + id + " in " + c->where);
        return false;
    }
    return true;
}

bool put_location(Connection *c, const std::string &id, const std::string &rsc,
                  const std::string &node, const char *score)
{
    xmlNode *top = pcmkapi::xml_new(nullptr, "constraints");
    xmlNode *loc = pcmkapi::xml_new(top, "rsc_location");
    pcmkapi::xml_set(loc, "id", id.c_str());
    pcmkapi::xml_set(loc, "rsc", rsc.c_str());
    pcmkapi::xml_set(loc, "node", node.c_str());
    pcmkapi::xml_set(loc, "score", score);
    int rc = cib_write(c, CibWrite::create_or_modify, "constraints", top);
    pcmkapi::xml_free(top);
    if (rc != pcmk_ok) {
        fail(rc, "cannot write constraint " + id + " in " + c->where);
        return false;
    }
    return true;
}

bool drop_location(Connection *c, xmlNode *cib, const std::string &id)
{
    if (id.empty() || !find_by_id(section(cib, "constraints"), id))
        return true;
    xmlNode *loc = pcmkapi::xml_new(nullptr, "rsc_location");
    pcmkapi::xml_set(loc, "id", id.c_str());
    int rc = cib_write(c, CibWrite::remove, "constraints", loc);
    pcmkapi::xml_free(loc);
    if (rc != pcmk_ok && rc != -ENXIO) {
        fail(rc, "cannot remove constraint " + id + " in " + c->where);
        return false;
    }
    return true;
}

/* Our bans of the group: from every node, or (node given) from that node only. */
bool drop_bans(Connection *c, xmlNode *cib, const Intent &in, const char *node = nullptr)
{
    for (const OurLocation &b : in.banned)
        if ((!node || b.node == node) && !drop_location(c, cib, b.id))
            return false;
    return true;
}

bool banned_from(const Intent &in, const std::string &node)
{
    for (const OurLocation &b : in.banned)
        if (b.node == node)
            return true;
    return false;
}

bool known_node(const GroupInfo &g, const char *node)
{
    for (const auto &n : g.nodes)
        if (n.node == node)
            return true;
    return false;
}

uint32_t state_on(const GroupInfo &g, const std::string &node)
{
    for (const auto &n : g.nodes)
        if (n.node == node)
            return n.state;
    return STATE_OFFLINE;
}

/* Our ban of the group's target from a node, unless one of ours is there already. */
bool put_ban(Connection *c, const Intent &in, const std::string &group, const std::string &target,
             const std::string &node)
{
    if (banned_from(in, node))
        return true;
    if (!pcmkapi::xml_id_text_ok(node.c_str())) {
        fail(-EINVAL, "node name " + node + " cannot be part of a constraint id");
        return false;
    }
    return put_location(c, offline_constraint_id(group, node), target, node, "-INFINITY");
}

int32_t group_command(HRXHandle handle, const char *group, const char *node, bool online)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(group, "group name") || !text_ok(group, "the group name") ||
            (node && !text_ok(node, "the system name")))
            return -1;
        auto snapshot = read_cib(c);
        if (!snapshot)
            return -1;
        GroupInfo g = pcmkapi::group_state(*snapshot, group, nullptr);
        xmlNode *cib = snapshot->xml();
        if (!g.found) {
            fail(-ENXIO, std::string("no group ") + group + " in " + c->where);
            return -1;
        }
        if (node && !known_node(g, node)) {
            fail(-ENXIO, std::string("no node ") + node + " in " + c->where);
            return -1;
        }
        const std::string target = g.cloned ? g.clone_id : group;
        Intent in = read_intent(cib, group, target);
        bool ok = true;
        if (!g.cloned) {
            if (online) {
                /* Where first, then start: the other order lets the scheduler start the
                 * group elsewhere and move it a moment later. */
                ok = (node ? put_location(c, online_constraint_id(group), target, node, "INFINITY")
                           : drop_location(c, cib, in.preferred.id)) &&
                     write_meta(c, cib, target, "target-role", "Started");
            } else {
                uint32_t st = node ? state_on(g, node) : 0;
                bool active = !node || (st & ~(STATE_OFFLINE | STATE_FAULTED)) != 0;
                if (active)
                    ok = write_meta(c, cib, target, "target-role", "Stopped") &&
                         drop_location(c, cib, in.preferred.id);
            }
        } else if (online) {
            if (node) {
                /* From stopped everywhere, online on one node means on that node only. */
                if (in.stopped)
                    for (const auto &n : g.nodes)
                        if (ok && n.node != node)
                            ok = put_ban(c, in, group, target, n.node);
                ok = ok && write_meta(c, cib, target, "target-role", "Started") &&
                     drop_bans(c, cib, in, node);
            } else {
                ok = drop_bans(c, cib, in) && write_meta(c, cib, target, "target-role", "Started");
            }
        } else {
            ok = node ? put_ban(c, in, group, target, node)
                      : write_meta(c, cib, target, "target-role", "Stopped") &&
                            drop_bans(c, cib, in);
        }
        return ok ? 0 : -1;
    });
}

} /* namespace */

} /* namespace pcmkapi::calls */

using namespace pcmkapi::calls;

extern "C" {

HRXAPI_API int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system, int32_t,
                                void *)
{
    return group_command(handle, group, system, true);
}

HRXAPI_API int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system, int32_t,
                                 void *)
{
    return group_command(handle, group, system, false);
}

HRXAPI_API int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      HRXAttr attr, void *)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(obj_name, "object name"))
            return -1;
        auto *a = static_cast<Attr *>(attr);
        if (!a || !g_attrs.count(a)) {
            fail(-EINVAL, "not an attribute handle of this library");
            return -1;
        }
        std::string text = !a->has ? "" : a->is_int ? std::to_string(a->int_value) : a->text;
        if (!text_ok(obj_name, "the object name") ||
            !text_ok(a->name.c_str(), "the attribute name") ||
            !text_ok(text.c_str(), "the value of " + a->name))
            return -1;
        if (a->name.empty()) {
            fail(-EINVAL, "the attribute name is empty");
            return -1;
        }
        if (obj_type != OBJ_RESOURCE) {
            fail(-EINVAL, "only resource attributes can be set (object type " +
                              std::to_string(obj_type) + ")");
            return -1;
        }
        auto cib = read_cib(c);
        if (!cib)
            return -1;
        pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(*cib, obj_name, a->name, "", nullptr);
        if (!r.found) {
            fail(-ENXIO, std::string("no resource ") + obj_name + " in " + c->where);
            return -1;
        }
        return write_meta(c, cib->xml(), obj_name, a->name, text) ? 0 : -1;
    });
}

} /* extern "C" */
