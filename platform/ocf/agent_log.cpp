#include "agent_log.h"

#include "agent/messages.h"
#include "hrxapi.h"
#include "ocf_framework.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace ocf {

namespace {

std::string api_words(const std::string &message, int32_t *id)
{
    const size_t at = message.find("Error Id ");
    *id = at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 9);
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

/* The cluster API's ids of a remote cluster that could not be reached or answered nothing
 * usable. EINVAL only from the connect: a route that black-holes the address. */
bool link_id(int32_t num, int32_t id)
{
    switch (id) {
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOTCONN:
    case EPROTO: return true;
    case EINVAL: return num == YNA_MSG_REMOTE_CONNECT;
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

/* What the library says of a call that the action's own deadline cut short. */
bool cut_short(const std::string &words)
{
    return words.find("the action's time ran out") != std::string::npos;
}

Cause cause_since(int32_t from, const Attributes &attrs)
{
    static const std::string kRefused = "login refused by ";
    Cause c;
    bool only_cut = false; /* c.text is only that the action's deadline cut a call */
    int links = 0, others = 0;
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0, sev = 0;
        const char *t = nullptr;
        if (OcfFwNumberedGet(i, &num, &sev, &t) != 0 || sev != YNA_SEV_FAILURE || !t)
            continue;
        int32_t id = 0;
        const std::string words = api_words(t, &id);
        const bool refused_now = id == EACCES && words.compare(0, kRefused.size(), kRefused) == 0;
        /* The library's older wording of the same refusal. */
        const bool refused_before = words.find("refused the login") != std::string::npos;
        if (num == YNA_MSG_REMOTE_CONNECT && id == EPROTO &&
            words.find("TLS policy disables") != std::string::npos) {
            c.permanent = true;
            c.text = words;
            return c;
        }
        if (num == YNA_MSG_REMOTE_CONNECT && (refused_now || refused_before)) {
            c.permanent = c.refused_login = true;
            if (refused_now) {
                c.text = words;
            } else {
                const std::string port = value(attrs, "Port");
                c.text = kRefused + value(attrs, "IpAddress") + ":" +
                         (port_usable(port) ? stripped(port) : "14141") + " for user " +
                         value(attrs, "Username");
            }
            return c;
        }
        if (remote_message(num) && link_id(num, id))
            ++links;
        else
            ++others;
        /* A call the action's own deadline cut short says only that: an older failure
         * (no answer, refused, unreachable) is why the action ran out of time. */
        const bool cut = cut_short(words);
        if (c.text.empty() || (only_cut && !cut)) {
            c.text = words.empty() ? "[" + std::to_string(num) + "] " + t : words;
            only_cut = cut;
        }
    }
    c.link = links > 0 && others == 0;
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
