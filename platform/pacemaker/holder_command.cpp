/*
 * Carries out a group's online or offline command, or the write of one attribute, on the CIB this
 * holder serves. The entry point checks the payload, takes a private copy of the CIB, decides from
 * that copy what has to change, and sends each change as a separate write. The copy is not
 * refreshed between writes, so every decision rests on the state at the start. One run record
 * travels through all steps with the shared deadline and the first failure. A failed link is
 * reported through the link, any other result as an outcome with the names it concerns.
 */
#include "holder_command.h"

#include <cerrno>
#include <crm/common/results.h>
#include <cstring>
#include <vector>

#include "cib_tree.h"
#include "cib_version.h"
#include "holder_answers.h"
#include "holder_local.h"
#include "holder_mirror.h"
#include "hrxapi.h"
#include "pcmk_command.h"
#include "pcmk_state.h"
#include "pcmk_xml.h"

namespace pcmkapi::holder {

namespace {

using namespace pcmkapi::command;

/* One command's run: its CIB as read at its start, its deadline, and how it ended. */
struct Run {
    Holder &h;
    xmlNode *cib;
    int64_t until;
    // Set only when the link fails; it then takes precedence over the outcome and rc below.
    Link link;
    int rc = pcmk_ok;
    // Stays kDone until a refusal is recorded, which is how command() recognises a read that
    // failed without giving a cause.
    Outcome out = kDone;
    std::string f1, f2;
};

// The result is false in every case, so a caller can record the failure and stop its chain of
// steps in one expression.
bool refuse(Run &r, Outcome out, int rc, const std::string &f1, const std::string &f2 = "")
{
    r.out = out;
    r.rc = rc;
    r.f1 = f1;
    r.f2 = f2;
    return false;
}

/* One write through this holder's sign-on: the CIB's code; a failed link ends the run. */
int put(Run &r, char op, const char *section, xmlNode *data)
{
    std::string text = pcmkapi::xml_text(data);
    if (text.empty())
        return -ENOMEM;
    // All writes of a command share one budget: of 5000 ms, a read and a first write that took
    // 3000 leave 2000 for the next.
    int64_t ms = r.until - wire::now_ms();
    if (ms <= 0) {
        r.link = Link{ETIMEDOUT, "", wire::kNoAnswer, 0};
        return -ETIMEDOUT;
    }
    if (r.h.local)
        return local_write(r.h, op, section, text.data(), text.size(), ms);
    int rc = pcmk_ok;
    Link l = write(r.h, op, section, text.data(), text.size(), ms, &rc);
    if (l.err) {
        r.link = l;
        return -l.err;
    }
    return rc;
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

bool write_meta(Run &r, const std::string &id, const std::string &name, const std::string &value)
{
    // The search covers only the resources section, so a constraint or node with the same id is
    // not taken for the resource.
    xmlNode *element = pcmkapi::find_by_id(pcmkapi::section(r.cib, "resources"), id);
    if (!element)
        return refuse(r, kNoResource, -ENXIO, id);
    // Ids for a pair that does not exist yet: resource db and name target-role give
    // db-meta_attributes and db-meta_attributes-target-role.
    std::string set_id = id + "-meta_attributes", pair_id = set_id + "-" + id_part(name);
    for (xmlNode *m = element->children; m; m = m->next)
        if (pcmkapi::is_element(m, "meta_attributes"))
            for (xmlNode *p = m->children; p; p = p->next) {
                // A pair that already carries this name lends its own ids and its set's, so the
                // write addresses that pair and adds no second one under a made-up id.
                const char *n = pcmkapi::attr(p, "name");
                if (pcmkapi::is_element(p, "nvpair") && n && name == n) {
                    set_id = pcmkapi::attr(m, "id");
                    pair_id = pcmkapi::attr(p, "id");
                }
            }
    // The tree sent holds just the path from the resource to the one pair, under the element name
    // the resource has in the CIB.
    xmlNode *top = pcmkapi::xml_new(nullptr, reinterpret_cast<const char *>(element->name));
    pcmkapi::xml_set(top, "id", id.c_str());
    xmlNode *set = pcmkapi::xml_new(top, "meta_attributes");
    pcmkapi::xml_set(set, "id", set_id.c_str());
    xmlNode *pair = pcmkapi::xml_new(set, "nvpair");
    pcmkapi::xml_set(pair, "id", pair_id.c_str());
    pcmkapi::xml_set(pair, "name", name.c_str());
    pcmkapi::xml_set(pair, "value", value.c_str());
    int rc = put(r, 'm', "resources", top);
    pcmkapi::xml_free(top);
    return rc == pcmk_ok || refuse(r, kSetFailed, rc, name, id);
}

bool put_location(Run &r, const std::string &id, const std::string &rsc, const std::string &node,
                  const char *score)
{
    xmlNode *top = pcmkapi::xml_new(nullptr, "constraints");
    xmlNode *loc = pcmkapi::xml_new(top, "rsc_location");
    pcmkapi::xml_set(loc, "id", id.c_str());
    pcmkapi::xml_set(loc, "rsc", rsc.c_str());
    pcmkapi::xml_set(loc, "node", node.c_str());
    pcmkapi::xml_set(loc, "score", score);
    int rc = put(r, 'c', "constraints", top);
    pcmkapi::xml_free(top);
    return rc == pcmk_ok || refuse(r, kPutFailed, rc, id);
}

bool drop_location(Run &r, const std::string &id)
{
    // An empty id means there is no such constraint to remove, and one absent from the copy needs
    // no write.
    if (id.empty() || !pcmkapi::find_by_id(pcmkapi::section(r.cib, "constraints"), id))
        return true;
    xmlNode *loc = pcmkapi::xml_new(nullptr, "rsc_location");
    pcmkapi::xml_set(loc, "id", id.c_str());
    int rc = put(r, 'r', "constraints", loc);
    pcmkapi::xml_free(loc);
    // -ENXIO counts as success: the constraint went away after the copy was read, which is the
    // result wanted.
    return rc == pcmk_ok || rc == -ENXIO || refuse(r, kDropFailed, rc, id);
}

/* Our bans of the group: from every node, or (node given) from that node only. */
bool drop_bans(Run &r, const Intent &in, const char *node = nullptr)
{
    for (const OurLocation &b : in.banned)
        if ((!node || b.node == node) && !drop_location(r, b.id))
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

uint32_t state_on(const GroupInfo &g, const std::string &node)
{
    for (const auto &n : g.nodes)
        if (n.node == node)
            return n.state;
    return STATE_OFFLINE;
}

/* Our ban of the group's target from a node, unless one of ours is there already. */
bool put_ban(Run &r, const Intent &in, const std::string &group, const std::string &target,
             const std::string &node)
{
    if (banned_from(in, node))
        return true;
    // The node name becomes part of the constraint's id. One that does not fit is refused, not
    // rewritten as id_part does for attribute names.
    if (!pcmkapi::xml_id_text_ok(node.c_str()))
        return refuse(r, kBadNodeName, -EINVAL, node);
    return put_location(r, pcmkapi::offline_constraint_id(group, node), target, node, "-INFINITY");
}

bool group_command(Run &r, const std::string &group, const char *node, bool online)
{
    GroupInfo g = pcmkapi::group_state(r.cib, group, nullptr);
    if (!g.found)
        return refuse(r, kNoGroup, -ENXIO, group);
    // Without a node the command means the whole group; a named node has to be among those listed
    // for the group.
    bool known = !node;
    for (const auto &n : g.nodes)
        known = known || n.node == node;
    if (!known)
        return refuse(r, kNoNode, -ENXIO, node);
    // Constraints and target-role act on the clone when there is one, while constraint ids are
    // still built from the group's name.
    const std::string target = g.cloned ? g.clone_id : group;
    Intent in = pcmkapi::read_intent(r.cib, group, target);
    if (!g.cloned) {
        if (online)
            /* Where first, then start: the other order lets the scheduler start the group
             * elsewhere and move it a moment later. */
            return (node ? put_location(r, pcmkapi::online_constraint_id(group), target, node,
                                        "INFINITY")
                         : drop_location(r, in.preferred.id)) &&
                   write_meta(r, target, "target-role", "Started");
        // Taking a group that is not cloned offline on a node where it is only offline or faulted
        // writes nothing and succeeds. Otherwise target-role stops it altogether, and the
        // preferred location goes afterwards.
        uint32_t st = node ? state_on(g, node) : 0;
        bool active = !node || (st & ~(STATE_OFFLINE | STATE_FAULTED)) != 0;
        return !active || (write_meta(r, target, "target-role", "Stopped") &&
                           drop_location(r, in.preferred.id));
    }
    if (online) {
        if (!node)
            return drop_bans(r, in) && write_meta(r, target, "target-role", "Started");
        /* From stopped everywhere, online on one node means on that node only. */
        bool ok = true;
        // With nodes n1, n2 and n3 and the clone stopped, online on n1 first bans n2 and n3, then
        // sets Started, then lifts a ban on n1. Starting before the bans would let instances come
        // up on n2 and n3.
        if (in.stopped)
            for (const auto &n : g.nodes)
                if (ok && n.node != node)
                    ok = put_ban(r, in, group, target, n.node);
        return ok && write_meta(r, target, "target-role", "Started") && drop_bans(r, in, node);
    }
    // One node is taken offline by a ban, leaving the others running. For all nodes the stop comes
    // before the bans are lifted, or instances could start on the nodes just freed.
    return node ? put_ban(r, in, group, target, node)
                : write_meta(r, target, "target-role", "Stopped") && drop_bans(r, in);
}

bool set_attribute(Run &r, const std::string &resource, const std::string &name,
                   const std::string &value)
{
    // Only the existence of the resource matters here; the attribute's present value is not looked
    // at.
    if (!pcmkapi::resource_attribute(r.cib, resource, name, "", nullptr).found)
        return refuse(r, kNoResource, -ENXIO, resource);
    return write_meta(r, resource, name, value);
}

/* The CIB the command decides on, as a copy of its own: a write drops the mirror or copy. */
xmlNode *read_for_command(Holder &h, int64_t ms, Run *r)
{
    // This node's CIB is brought up to date before it is copied, and a failure there is an outcome
    // with a code, not a link failure.
    if (h.local) {
        int rc = local_current(h, ms);
        if (rc != pcmk_ok) {
            refuse(*r, kReadFailed, rc, "");
            return nullptr;
        }
        return pcmkapi::xml_copy(h.copy->xml());
    }
    // Without a session the command fails at once with the last session's failure, or ENOTCONN if
    // none is recorded.
    if (!h.link.up) {
        r->link = h.failure.err ? h.failure : Link{ENOTCONN, ""};
        return nullptr;
    }
    /* Nothing is written into a CIB this node cannot read back. */
    if (!h.mirror && (r->link = fill(h, ms)).err)
        return nullptr;
    std::string features, schema;
    Format f = cib_format(xmlDocGetRootElement(h.mirror), &features, &schema);
    if (f != kReadable) {
        r->link = Link{EPROTONOSUPPORT, features + '\0' + schema + '\0', wire::kUnreadable, f};
        return nullptr;
    }
    return pcmkapi::xml_copy(xmlDocGetRootElement(h.mirror));
}

} /* namespace */

int command(Holder &h, const std::string &payload, int64_t ms, std::string *reply, Link *link)
{
    // The deadline is fixed before the CIB is read, so time spent reading shortens what is left
    // for the writes.
    Run r{h, nullptr, deadline_in(ms), Link{}};
    const char op = payload.empty() ? '\0' : payload[0];
    std::vector<std::string> f = fields(payload.substr(payload.empty() ? 0 : 1), 3);
    const bool group_op = op == kOnline || op == kOffline;
    // A group command needs two ended fields, group and node, the node possibly empty; an
    // attribute write needs three. Anything else is rejected before the CIB is read.
    if ((!group_op && op != kAttribute) || (group_op && fields(payload.substr(1), 2).empty()) ||
        (!group_op && f.empty()))
        return -EINVAL;
    // The snapshot owns the copy and frees it on every return below; r.cib merely borrows it.
    pcmkapi::Snapshot cib(read_for_command(h, ms, &r));
    r.cib = cib.xml();
    bool done = false;
    if (r.cib && group_op) {
        std::vector<std::string> g = fields(payload.substr(1), 2);
        done = group_command(r, g[0], g[1].empty() ? nullptr : g[1].c_str(), op == kOnline);
    } else if (r.cib) {
        done = set_attribute(r, f[0], f[1], f[2]);
    } else if (!r.link.err && r.out == kDone) {
        // No copy, no link error and no refusal leaves one explanation: copying the tree failed.
        r.rc = -ENOMEM;
        r.out = kReadFailed;
    }
    *link = r.link;
    // After a link failure the reply is left untouched and the caller works from the link alone.
    if (r.link.err)
        return -r.link.err;
    if (done)
        r.out = kDone;
    *reply = std::to_string(r.out) + '\0' + r.f1 + '\0' + r.f2 + '\0';
    // A refusal still returns a negative code, with -EIO standing in if none was recorded.
    return done ? pcmk_ok : (r.rc != pcmk_ok ? r.rc : -EIO);
}

} /* namespace pcmkapi::holder */
