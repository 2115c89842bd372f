/* What the agent's log says of the calls since a mark, read back by the OCF host from the
 * framework's records: the cause of the failures (by message number and the cluster API's
 * ids), the remote group's state as the monitor logged it, and the policy behind an
 * intentional offline. Reads the OCF framework's records; one action's thread. */
#ifndef YONDRA_OCF_AGENT_LOG_H
#define YONDRA_OCF_AGENT_LOG_H

#include <cstdint>
#include <string>

#include "ocf_agent.h"

namespace ocf {

/* The remote group's state as the last monitor read it, from the agent's debug messages. */
struct RemoteState {
    bool known = false;
    int32_t state = 0;
    std::string system; /* empty: over all systems */
};
RemoteState remote_state_since(int32_t from_seq);

/* What the numbered messages since a mark say went wrong, newest first: a cause that no
 * retry can change (a refused login, a TLS policy that bars the remote CIB) above all, else
 * the API's own words of the last failure. */
struct Cause {
    bool permanent = false;
    bool refused_login = false;
    /* Every failure was the link to the remote cluster (no answer, refused, unreachable,
     * closed, not a CIB, TLS): the remote group's state is unknown, nothing here failed. */
    bool link = false;
    std::string text; /* cause first; empty: none */
};
Cause cause_since(int32_t from, const Attributes &attrs);

/* The words of a call the action's own deadline cut short. */
bool cut_short(const std::string &words);

/* A numbered failure with this number was logged since the mark. */
bool failed_since(int32_t from, int32_t msgnum);

/* The policy word behind the last intentional offline since the mark; empty: none. */
std::string policy_of_last_notice(int32_t from);

/* A group state's bits as words: "OFFLINE|FAULTED". */
std::string state_words(int32_t state);

} /* namespace ocf */

#endif
