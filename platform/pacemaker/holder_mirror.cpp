#include "holder_mirror.h"

#include <algorithm>
#include <cerrno>
#include <crm/common/results.h>
#include <cstdint>

#include "holder_log.h"
#include "node_settings.h"

namespace pcmkapi::holder {

namespace {

constexpr int64_t kRefillMs = 5000;      /* a full query after a change */
constexpr int64_t kDispatchMs = 50;      /* what the loop gives the remote's messages at a time */
constexpr int64_t kRereadNoteMs = 60000; /* at most one line a minute of re-reads */

std::string where(const Holder &h) { return h.address + ":" + h.port; }

void session_failed(Holder &h, const Link &why)
{
    notice("lost remote cluster " + where(h) + ": " + link_words(why.err, why.detail));
    session::close(h.link);
    forget(h);
    h.failure = why;
    h.failed_ms = wire::now_ms();
}

Link settle(Holder &h, const Link &l)
{
    if (l.err && !h.link.up)
        session_failed(h, l);
    return l;
}

} /* namespace */

void follow_link(Holder &h);

Link sign_on(Holder &h, const char *address, const char *port, const char *user,
             const char *password, bool x509, int64_t ms)
{
    h.link.give_up_ms = give_up_ms(h.floor_ms);
    h.fresh_ms = h.floor_ms;
    Link why = session::use_tls(x509);
    if (why.err == 0)
        why = session::signon(h.link, address, port, user, password, deadline_in(ms));
    if (why.err) {
        h.failure = why;
        h.failed_ms = wire::now_ms();
    } else {
        follow_link(h); /* the handshakes measured the link already */
        notice(std::string("signed on to remote cluster ") + address + ":" + port + " as user " +
               user);
    }
    return why;
}

Link fill(Holder &h, int64_t ms)
{
    /* A link silent past its freshness is told at once, and a query waits no longer than the
     * link stays fresh: a cut under a re-read shows as the silence it is, not as the caller's
     * whole bound. */
    Link why;
    if (silent(h, &why))
        return why;
    const int64_t end = deadline_in(ms);
    int rc = pcmk_ok;
    xmlDocPtr cib = nullptr;
    Link l;
    for (;;) {
        l = settle(
            h, session::query(h.link, std::min(end, h.link.heard_ms + h.fresh_ms + 1), &rc, &cib));
        if (l.err != ETIMEDOUT || !h.link.up || wire::now_ms() >= end)
            break;
        /* The wait read only the command channel: what the callback channel heard meanwhile
         * says whether the link is silent or the answer merely slow (then asked again, after
         * the reply that is late). */
        dispatch(h);
        if (h.link.up && silent(h, &why))
            return why;
    }
    if (l.err)
        return l;
    if (rc != pcmk_ok || !cib)
        return Link{EPROTO, "a failed query of the whole CIB"};
    forget(h);
    h.mirror = cib;
    if (h.rereads > 0 && wire::now_ms() - h.reread_noted_ms >= kRereadNoteMs) {
        notice("read the CIB of remote cluster " + where(h) + " again in full after " +
               std::to_string(h.rereads) + " change(s) past its copy");
        h.rereads = 0;
        h.reread_noted_ms = wire::now_ms();
    }
    return Link{};
}

bool silent(const Holder &h, Link *why)
{
    int64_t age = wire::now_ms() - h.link.heard_ms;
    if (age <= h.fresh_ms)
        return false;
    /* the bound it passed goes with the silence, for the words */
    *why = Link{ETIMEDOUT, std::to_string(h.fresh_ms), wire::kSilent,
                static_cast<uint32_t>(std::min<int64_t>(age, UINT32_MAX))};
    return true;
}

/* A change past the mirror's version drops it; the upkeep reads it again, once for however
 * many changes came. */
void dispatch(Holder &h)
{
    int have[3];
    if (h.mirror)
        session::version_of(xmlDocGetRootElement(h.mirror), have);
    session::Changes changes;
    Link why = session::dispatch(h.link, h.mirror ? have : nullptr, wire::now_ms() + kDispatchMs,
                                 &changes);
    if (why.err)
        session_failed(h, why);
    else if (changes.changed) {
        forget(h);
        ++h.rereads;
    }
}

/* The freshness bound follows what TCP measures of the link; a sample taken while a loss backs
 * the timeout off keeps the last bound, so that a cut does not lengthen its own detection. */
void follow_link(Holder &h)
{
    LinkTimes t[2];
    bool got[2] = {sample(h.link.command.fd, &t[0]), sample(h.link.callback.fd, &t[1])};
    int64_t bound = 0;
    for (int i = 0; i < 2; ++i) {
        if (!got[i])
            continue;
        if (!t[i].steady)
            return;
        bound = std::max(bound, fresh_bound(t[i], h.floor_ms));
    }
    if (bound > 0)
        h.fresh_ms = bound;
}

/* A cheap request when nothing came for a while, so that silence shows within the freshness
 * bound; sent on the callback channel without waiting (its answer counts as heard). A mirror
 * dropped by a change is read again here rather than at the next read. */
void upkeep(Holder &h)
{
    if (h.local || !h.link.up)
        return;
    follow_link(h);
    Link why = session::heartbeat(h.link, kBeatMs);
    if (why.err) {
        session_failed(h, why);
        return;
    }
    if (!h.mirror && wire::now_ms() - h.link.heard_ms <= h.fresh_ms)
        fill(h, kRefillMs);
}

Link write(Holder &h, char op, const std::string &section, const char *xml, size_t n, int64_t ms,
           int *rc)
{
    xmlDocPtr data = session::parse(xml, n);
    if (!data || !xmlDocGetRootElement(data)) {
        if (data)
            xmlFreeDoc(data);
        *rc = -EINVAL;
        return Link{};
    }
    int64_t until = deadline_in(ms);
    Link link =
        settle(h, session::write(h.link, op, section, xmlDocGetRootElement(data), until, rc));
    xmlFreeDoc(data);
    /* A read after a write reflects it: the mirror is read again in full, now or at the next
     * read. A write whose answer never came may have landed or not: no mirror of before it
     * stays either. */
    forget(h);
    if (link.err)
        return link;
    if (*rc == pcmk_ok && until - wire::now_ms() > 0)
        fill(h, until - wire::now_ms());
    return Link{};
}

} /* namespace pcmkapi::holder */
