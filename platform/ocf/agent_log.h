/* What the agent's log says of the calls since a mark, read back by the OCF host from the
 * framework's records: the cause of the failures (by message number and the cluster API's
 * causes), and the policy behind an intentional offline (by message number). Reads the OCF
 * framework's records; one action's thread. */
#ifndef YONDRA_OCF_AGENT_LOG_H
#define YONDRA_OCF_AGENT_LOG_H

#include <cstdint>
#include <functional>
#include <string>

namespace ocf {

/* The cluster API's own record of failed calls, where it keeps one (on Pacemaker): how many
 * so far, and one of them with its cause (HRXPCMK_CAUSE_*). Null: only the agent's words are
 * known, no cause. */
struct ApiFailure {
    int32_t cause = 0;
    int32_t id = 0;
    std::string text;
};
struct ApiLog {
    std::function<int32_t()> count;
    std::function<bool(int32_t seq, ApiFailure *out)> get;
};

/* Where the records stood before a step. */
struct Mark {
    int32_t numbered = 0; /* the agent's numbered messages */
    int32_t api = 0;      /* the cluster API's failures */
};
Mark mark_now(const ApiLog &api);

/* What went wrong since a mark, newest first: a cause that no retry can change (a refused
 * login, a TLS policy that bars the remote CIB) above all, else the words of the last
 * failure, told apart by the cluster API's codes. Where the cluster API keeps no record, the
 * agent's newest failure, its number first and cut short. */
struct Cause {
    bool permanent = false;
    bool refused_login = false;
    /* The remote cluster could not be reached or answered nothing usable, and nothing of this
     * node's own failed: the remote group's state is unknown, nothing here failed. */
    bool link = false;
    bool cut = false; /* the text is only that the action's deadline cut a call */
    /* Certificates required, and the peer did not prove it is the remote cluster: like an
     * outage for what runs; a start ends on it. */
    bool untrusted = false;
    /* This node's certificates (or their settings) are missing or unreadable: its own fault,
     * nothing was tried (permanent too). */
    bool local_tls = false;
    bool no_group = false; /* the remote CIB, read whole, holds no group of the name asked */
    std::string text;      /* cause first; empty: none */
};
Cause cause_since(const Mark &from, const ApiLog &api);

/* A numbered failure with this number was logged since the mark. */
bool failed_since(int32_t from, int32_t msgnum);

/* The policy word behind the last intentional offline since the mark; empty: none. */
std::string policy_of_last_notice(int32_t from);

/* A group state's bits as words: "OFFLINE|FAULTED". */
std::string state_words(int32_t state);

} /* namespace ocf */

#endif
