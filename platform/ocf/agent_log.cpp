#include "agent_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "agent/messages.h"
#include "hrxapi.h"
#include "ocf_framework.h"
#include "platform/pacemaker/hrx_pcmk.h"

namespace ocf {

namespace {

/* The cluster API's words inside a message of a failed call ("... Error Message: WORDS"),
 * where the API itself keeps no record of them. */
std::string api_words(const std::string &message)
{
    size_t m = message.find("Error Message");
    if (m == std::string::npos)
        return std::string();
    m += std::strlen("Error Message");
    if (m < message.size() && message[m] == ':')
        ++m;
    while (m < message.size() && message[m] == ' ')
        ++m;
    return message.substr(m);
}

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
    static const std::pair<int32_t, const char *> bits[] = {
        {STATE_OFFLINE, "OFFLINE"}, {STATE_FAULTED, "FAULTED"},   {STATE_ONLINE, "ONLINE"},
        {STATE_PARTIAL, "PARTIAL"}, {STATE_STARTING, "STARTING"}, {STATE_STOPPING, "STOPPING"}};
    std::string out;
    for (const auto &b : bits)
        if (state & b.first)
            out += (out.empty() ? "" : "|") + std::string(b.second);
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

RemoteState remote_state_since(int32_t from_seq)
{
    RemoteState r;
    for (int32_t seq = OcfFwDebugCount() - 1; seq >= from_seq; --seq) {
        const char *label = nullptr, *text = nullptr;
        if (OcfFwDebugGet(seq, &label, &text) != 0)
            break;
        if (!label || !text || std::strcmp(label, YNA_RSG_STATE_LABEL) != 0)
            continue;
        char system[1024];
        int state = 0;
        if (std::sscanf(text, YNA_RSG_STATE_PER_SYSTEM_HEAD "%1023s" YNA_RSG_STATE_PER_SYSTEM_TAIL,
                        system, &state) == 2) {
            r.known = true;
            r.state = state;
            r.system = system;
            return r;
        }
        if (std::sscanf(text, YNA_RSG_STATE_GLOBAL_FORMAT, &state) == 1) {
            r.known = true;
            r.state = state;
            return r;
        }
    }
    return r;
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
            const std::string words = api_words(t);
            agent_words = words.empty() ? "[" + std::to_string(num) + "] " + t : words;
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
        case HRXPCMK_CAUSE_LINK:
        case HRXPCMK_CAUSE_UNREADABLE:
        case HRXPCMK_CAUSE_DEADLINE: ++links; break;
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
