#include "holder_check.h"

#include <algorithm>
#include <cerrno>
#include <crm/common/results.h>
#include <cstring>
#include <libxml/tree.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cib_session.h"
#include "cib_version.h"
#include "cib_wire.h"
#include "holder_answers.h"
#include "pcmk_state.h"

namespace pcmkapi::check {

namespace {

namespace wire = pcmkapi::wire;

/* The whole input within the bound; false for one that does not end in time or is too long. */
bool read_chunks(int64_t deadline, std::string *out, char (&buf)[1024])
{
    for (;;) {
        const int64_t left = deadline - wire::now_ms();
        if (left <= 0)
            return false;
        pollfd p{0, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out->size() + static_cast<size_t>(n) > kMaxInput)
            return false;
        out->append(buf, static_cast<size_t>(n));
    }
}

bool read_input(int64_t deadline, std::string *out)
{
    char buf[1024];
    const bool whole = read_chunks(deadline, out, buf);
    explicit_bzero(buf, sizeof buf); /* it held a piece of the password */
    return whole;
}

bool is_element(const xmlNode *n, const char *name)
{
    return n && n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}

const xmlNode *child(const xmlNode *n, const char *name)
{
    for (const xmlNode *c = n ? n->children : nullptr; c; c = c->next)
        if (is_element(c, name))
            return c;
    return nullptr;
}

std::string prop(const xmlNode *n, const char *name)
{
    xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
    std::string s = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

bool any_deny(const xmlNode *n)
{
    for (const xmlNode *c = n ? n->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (is_element(c, "deny") || (is_element(c, "acl_permission") && prop(c, "kind") == "deny"))
            return true;
        if (any_deny(c))
            return true;
    }
    return false;
}

/* Whether the remote ACLs may have taken the group out of what this user reads: the cluster
 * options are not shown (every running cluster has its DC's version there), or ACLs are on
 * and either not shown or denying something. A user who reads the whole CIB sees every group,
 * so an absent one is absent. */
bool filtered(const xmlNode *cib)
{
    const xmlNode *configuration = child(cib, "configuration");
    const xmlNode *options = child(configuration, "crm_config");
    bool dc_version = false, acl = false;
    for (const xmlNode *set = options ? options->children : nullptr; set; set = set->next) {
        if (!is_element(set, "cluster_property_set"))
            continue;
        for (const xmlNode *nv = set->children; nv; nv = nv->next) {
            if (!is_element(nv, "nvpair"))
                continue;
            const std::string name = prop(nv, "name");
            std::string v = prop(nv, "value");
            std::transform(v.begin(), v.end(), v.begin(), ::tolower);
            dc_version |= name == "dc-version";
            acl |= name == "enable-acl" && (v == "true" || v == "yes" || v == "on" || v == "1");
        }
    }
    if (!dc_version || !child(configuration, "resources"))
        return true;
    const xmlNode *acls = child(configuration, "acls");
    return acl && (!acls || any_deny(acls));
}

void answer(Signon s, const session::Link &l, Group g)
{
    std::string detail = l.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    const std::string text = std::to_string(s) + " " + std::to_string(l.err) + " " +
                             std::to_string(g) + " " + std::to_string(l.cause) + " " +
                             std::to_string(l.value) + "\n" + detail + "\n";
    wire::write_all(1, text.data(), text.size(), wire::now_ms() + 1000);
}

} /* namespace */

int run(int64_t bound_ms)
{
    /* The last word on the bound: a session stuck past it ends with the process. */
    ::alarm(static_cast<unsigned>(bound_ms / 1000 + 2));
    const int64_t deadline = wire::now_ms() + bound_ms;
    std::string input;
    input.reserve(kMaxInput); /* never grown: no copy of the password left behind */
    if (!read_input(deadline, &input))
        return 2;
    std::vector<std::string> f = holder::fields(input, 6);
    explicit_bzero(&input[0], input.size());
    if (f.size() != 6 || f[4].empty() || (f[5] != "x509" && f[5] != "anon"))
        return 2;
    session::Session s;
    /* The kept sessions' TLS: with certificates, nothing reaches a peer that fails them. */
    session::Link l = session::use_tls(f[5] == "x509");
    if (!l.err)
        l = session::signon(s, f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), deadline);
    explicit_bzero(&f[3][0], f[3].size());
    if (l.err) {
        answer(l.err == EACCES ? kRefused : kLink, l, kNotAsked);
        return 0;
    }
    int rc = pcmk_ok;
    xmlDocPtr cib = nullptr;
    session::Link q = session::query(s, deadline, &rc, &cib);
    session::close(s);
    if (!q.err && (rc != pcmk_ok || !cib))
        q = session::Link{EPROTO, "a failed query of the whole CIB"};
    if (q.err) {
        if (cib)
            xmlFreeDoc(cib);
        answer(kLink, q, kNotAsked);
        return 0;
    }
    xmlNode *root = xmlDocGetRootElement(cib);
    std::string features, schema;
    const Format format = cib_format(root, &features, &schema);
    if (format != kReadable) {
        xmlFreeDoc(cib);
        answer(kUnreadable,
               session::Link{EPROTONOSUPPORT, features + '\0' + schema + '\0', wire::kUnreadable,
                             format},
               kNotAsked);
        return 0;
    }
    const GroupInfo g = group_state(root, f[4], nullptr);
    const Group found = g.found          ? (g.cloned ? kCloned : kPresent)
                        : filtered(root) ? kHidden
                                         : kAbsent;
    xmlFreeDoc(cib);
    answer(kSignedOn, session::Link{}, found);
    return 0;
}

} /* namespace pcmkapi::check */
