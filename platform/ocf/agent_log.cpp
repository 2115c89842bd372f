#include "agent_log.h"

#include <cstring>
#include <map>
#include <utility>

#include "agent/messages.h"
#include "hrx_state_names.h"
#include "hrxapi.h"
#include "ocf_framework.h"
#include "platform/pacemaker/hrx_pcmk.h"

namespace ocf {

namespace {

/* The agent's messages of failed calls to the remote cluster: connect, close, online,
 * offline, state. */
bool remote_message(int32_t num)
{
    switch (num) {
    case YNA_MSG_REMOTE_CONNECT:
    case YNA_MSG_REMOTE_CLOSE:
    case YNA_MSG_RSG_ONLINE:
    case YNA_MSG_RSG_OFFLINE:
    case YNA_MSG_RSG_STATE: return true;
    default: return false;
    }
}

} /* namespace */

std::string state_words(int32_t state)
{
    std::string out;
    for (const HRXStateName &b : HRX_STATE_NAMES)
        if (static_cast<uint32_t>(state) & b.bit)
            out += (out.empty() ? "" : "|") + std::string(b.name);
    return out.empty() ? std::to_string(state) : out;
}

/* The policy word behind an intentional offline, from the notice the monitor logged. */
std::string policy_of_last_notice(int32_t from)
{
    static const std::map<int32_t, const char *> words = {
        {YNA_MSG_INTENTIONAL_OFFLINE_OFFLINE, "RemoteOffline"},
        {YNA_MSG_INTENTIONAL_OFFLINE_FAULTED, "RemoteFaulted"},
        {YNA_MSG_INTENTIONAL_OFFLINE_PARTIAL, "RemotePartial"}};
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0;
        OcfFwNumberedGet(i, &num, nullptr, nullptr);
        auto it = words.find(num);
        if (it != words.end())
            return it->second;
    }
    return std::string();
}

Mark mark_now(const ApiLog &api)
{
    Mark m;
    m.numbered = OcfFwNumberedCount();
    m.api = api.count ? api.count() : 0;
    return m;
}

Cause cause_since(const Mark &from, const ApiLog &api)
{
    Cause c;
    std::string agent_words; /* the newest failure the agent reported, in its words */
    int local = 0;           /* failures of this node's own calls: no outage can explain them */
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from.numbered; --i) {
        int32_t num = 0, sev = 0;
        const char *t = nullptr;
        if (OcfFwNumberedGet(i, &num, &sev, &t) != 0 || sev != YNA_SEV_FAILURE || !t)
            continue;
        if (agent_words.empty()) {
            /* Short enough that the reason keeps its context after it. */
            const size_t kMax = 48;
            agent_words = "[" + std::to_string(num) + "] " + t;
            if (agent_words.size() > kMax)
                agent_words = agent_words.substr(0, kMax - 3) + "...";
        }
        if (!remote_message(num))
            ++local;
    }
    if (!api.count || !api.get) {
        c.text = agent_words; /* no causes known: the words alone */
        return c;
    }
    int links = 0;
    bool only_cut = false; /* c.text is only that the action's deadline cut a call */
    for (int32_t seq = api.count() - 1; seq >= from.api; --seq) {
        ApiFailure f;
        if (!api.get(seq, &f))
            break;
        switch (f.cause) {
        case HRXPCMK_CAUSE_LOGIN_REFUSED: c.refused_login = true; /* fall through */
        case HRXPCMK_CAUSE_TLS_POLICY:
            c.permanent = true;
            c.text = f.text;
            return c;
        case HRXPCMK_CAUSE_LOCAL_TLS:
            c.local_tls = true;
            c.permanent = true;
            c.text = f.text;
            return c;
        case HRXPCMK_CAUSE_UNTRUSTED: c.untrusted = true; /* fall through */
        case HRXPCMK_CAUSE_LINK:
        case HRXPCMK_CAUSE_UNREADABLE:
        case HRXPCMK_CAUSE_DEADLINE: ++links; break;
        case HRXPCMK_CAUSE_NO_GROUP: c.no_group = true; break;
        default: break;
        }
        /* A call the action's own deadline cut short says only that: an older failure (no
         * answer, refused, unreachable) is why the action ran out of time. */
        const bool cut = f.cause == HRXPCMK_CAUSE_DEADLINE;
        if (c.text.empty() || (only_cut && !cut)) {
            c.text = f.text;
            only_cut = cut;
        }
    }
    c.cut = only_cut;
    c.link = links > 0 && local == 0;
    if (c.text.empty())
        c.text = agent_words;
    return c;
}

/* A numbered failure with this number was logged since the mark. */
bool failed_since(int32_t from, int32_t msgnum)
{
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0, sev = 0;
        if (OcfFwNumberedGet(i, &num, &sev, nullptr) == 0 && num == msgnum &&
            sev == YNA_SEV_FAILURE)
            return true;
    }
    return false;
}

} /* namespace ocf */
