#include "holder_local.h"

#include <cerrno>
#include <crm/common/results.h>

#include "cib_tree.h"

namespace pcmkapi::holder {

namespace {

void local_failed(Holder &h)
{
    if (h.cib) {
        h.cib->cmds->signoff(h.cib);
        cib_delete(h.cib);
    }
    h.cib = nullptr;
    forget(h);
    h.failed_ms = wire::now_ms();
}

/* Codes that say the IPC sign-on itself is gone: the next request signs on anew. */
bool sign_on_lost(int rc)
{
    return rc == -ENOTCONN || rc == -ECONNRESET || rc == -ECONNREFUSED || rc == -EPIPE ||
           rc == -ETIME || rc == -ETIMEDOUT;
}

} /* namespace */

int local_signon(Holder &h, int64_t ms)
{
    cib_t *cib = cib_native_new();
    if (!cib)
        return -ENOMEM;
    cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    int rc = cib->cmds->signon(cib, "yondra", cib_command);
    if (rc != pcmk_ok) {
        cib_delete(cib);
        return rc;
    }
    h.cib = cib;
    return pcmk_ok;
}

/* The version comes from the CIB's top element alone, a small answer. libcib's trees are owned
 * by Snapshots, which free them as Pacemaker wants its trees freed. */
int local_current(Holder &h, int64_t ms)
{
    if (!h.cib) {
        int rc = local_signon(h, ms);
        if (rc != pcmk_ok)
            return rc;
    }
    h.cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    xmlNode *top = nullptr;
    int rc =
        h.cib->cmds->query(h.cib, nullptr, &top, cib_sync_call | cib_scope_local | cib_no_children);
    pcmkapi::Snapshot top_owner(top);
    if (rc == pcmk_ok && top && h.copy) {
        int now[3], have[3];
        session::version_of(top, now);
        session::version_of(h.copy->xml(), have);
        if (session::compare_versions(now, have) == 0)
            return pcmk_ok;
    }
    xmlNode *whole = nullptr;
    if (rc == pcmk_ok)
        rc = h.cib->cmds->query(h.cib, nullptr, &whole, cib_sync_call | cib_scope_local);
    auto copy = std::make_unique<pcmkapi::Snapshot>(whole);
    if (rc != pcmk_ok || !whole) {
        local_failed(h);
        return rc != pcmk_ok ? rc : -ENODATA;
    }
    forget(h);
    h.copy = std::move(copy);
    return pcmk_ok;
}

/* The tree is parsed on this thread, whose libxml2 hooks give its nodes Pacemaker's data. */
int local_write(Holder &h, char op, const std::string &section, const char *xml, size_t n,
                int64_t ms)
{
    if (!h.cib) {
        int rc = local_signon(h, ms);
        if (rc != pcmk_ok)
            return rc;
    }
    xmlNode *data = pcmkapi::xml_parse(xml, n);
    if (!data)
        return -EINVAL;
    h.cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    const char *where = section.empty() ? nullptr : section.c_str();
    int rc = -EINVAL;
    if (op == 'm')
        rc = h.cib->cmds->modify(h.cib, where, data, cib_sync_call);
    else if (op == 'c')
        rc = h.cib->cmds->modify(h.cib, where, data, cib_sync_call | cib_can_create);
    else if (op == 'r')
        rc = h.cib->cmds->remove(h.cib, where, data, cib_sync_call);
    pcmkapi::xml_free(data);
    forget(h); /* whatever the outcome, the next read asks anew */
    if (sign_on_lost(rc))
        local_failed(h);
    return rc;
}

} /* namespace pcmkapi::holder */
