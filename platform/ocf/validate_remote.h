/* validate-all's second half: the sign-on it checks afresh with the configured address, port,
 * user and password, outside any kept session, and what that means for the configuration.
 * Stateless; one action's thread. */
#ifndef YONDRA_OCF_VALIDATE_REMOTE_H
#define YONDRA_OCF_VALIDATE_REMOTE_H

#include "actions.h"

namespace ocf {

/* For attributes the checks passed: 0 when the login works and the group is there; 1 with the
 * refusal or the outage's cause first; 6 for a group the remote CIB does not hold, unless this
 * node started the resource (then 1: it may still run there). Bounded by the action's budget;
 * without ctx.check_remote nothing is asked (0). */
Outcome validate_signon(const Context &ctx, const Attributes &attrs);

/* The sign-on of the configured attributes checked afresh, bounded by the action's budget;
 * cause -1 when it cannot be asked (no ctx.check_remote, a password that does not decode). */
RemoteCheck check_signon(const Context &ctx, const Attributes &attrs);

/* "no group G in remote cluster ADDR:PORT": the first words of every answer about such a
 * group. */
std::string no_group_words(const Attributes &attrs);

} /* namespace ocf */

#endif
