#include "holder_answers.h"

#include <cerrno>

#include "pcmk_version.h"

namespace pcmkapi::holder {

namespace {

std::string flag(bool b) { return b ? "1" : "0"; }

/* A copy of `top` in a document of its own, for Pacemaker's unpacking to add to. */
xmlNode *copy_of(const xmlNode *top)
{
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    xmlNode *copy = doc ? xmlDocCopyNode(const_cast<xmlNode *>(top), doc, 1) : nullptr;
    if (!copy) {
        if (doc)
            xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, copy);
    return copy;
}

std::string resource_text(const pcmkapi::ResourceInfo &r)
{
    return flag(r.found) + '\0' + r.group + '\0' + flag(r.has) + '\0' + r.value + '\0' +
           flag(r.localized) + '\0';
}

} /* namespace */

std::vector<std::string> fields(const std::string &payload, size_t n)
{
    std::vector<std::string> out;
    out.reserve(n); /* no moves that would leave a copy of the password behind */
    size_t at = 0;
    while (out.size() < n) {
        size_t end = payload.find('\0', at);
        if (end == std::string::npos)
            return {};
        out.emplace_back(payload, at, end - at);
        at = end + 1;
    }
    return out;
}

/* Pacemaker's unpacking may add to what it reads: it works on a copy, which a Snapshot owns
 * (and frees as Pacemaker wants a tree it may have added to freed). */
std::pair<int, std::string> answer(Holder &h, uint32_t kind, const std::string &payload)
{
    std::string key = std::to_string(kind) + ":" + payload;
    auto it = h.answers.find(key);
    if (it != h.answers.end())
        return it->second;
    std::pair<int, std::string> a{0, ""};
    if (kind == wire::kQuery) {
        a.second = session::serialise(h.local ? h.copy->xml() : xmlDocGetRootElement(h.mirror));
        return a; /* not kept: the copy would double the mirror */
    }
    pcmkapi::Snapshot owner(copy_of(h.local ? h.copy->xml() : xmlDocGetRootElement(h.mirror)));
    xmlNode *copy = owner.xml();
    if (!copy)
        return {-ENOMEM, ""};
    if (kind == wire::kDc) {
        a.second = pcmkapi::dc_name(copy);
    } else if (kind == wire::kState) {
        std::vector<std::string> f = fields(payload, 1);
        pcmkapi::GroupInfo g;
        if (!f.empty())
            g = pcmkapi::group_state(copy, f[0], pcmkapi::read_intent);
        std::string out = flag(g.found) + '\0' + flag(g.cloned) + '\0' + g.clone_id + '\0';
        for (const pcmkapi::NodeState &n : g.nodes)
            out += n.node + '\0' + std::to_string(n.state) + '\0';
        a.second = out;
    } else if (kind == wire::kResource && h.local) {
        /* resource \0 attribute \0 node \0: evaluated for the caller's node */
        std::vector<std::string> f = fields(payload, 3);
        if (f.size() != 3)
            a.first = -EINVAL;
        else
            a.second = resource_text(
                pcmkapi::resource_attribute(copy, f[0], f[1], f[2], pcmkapi::rule_holds));
    } else if (kind == wire::kResource) {
        /* resource \0 attribute \0; an attribute is evaluated for the DC */
        std::vector<std::string> f = fields(payload, 2);
        std::string node = f.size() == 2 && !f[1].empty() ? pcmkapi::dc_name(copy) : "";
        if (f.size() != 2)
            a.first = -EINVAL;
        else if (!f[1].empty() && node.empty())
            a.first = -EAGAIN;
        else
            a.second = resource_text(
                pcmkapi::resource_attribute(copy, f[0], f[1], node, pcmkapi::rule_holds));
    }
    h.answers[key] = a;
    return a;
}

} /* namespace pcmkapi::holder */
