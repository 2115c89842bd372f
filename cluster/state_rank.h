/* How the agent ranks a group's state on one system when it takes the group's state over all
 * systems (HRXSysName ANY): the highest rank wins, the last of equals. Shared with the hosts
 * that must take the state as the agent took it. Pure; includes only the platform's states. */
#ifndef YONDRA_CLUSTER_STATE_RANK_H
#define YONDRA_CLUSTER_STATE_RANK_H

#include <stdint.h>

#include "hrxapi.h"

static inline int32_t rsg_state_rank(uint32_t state)
{
    switch (state) {
    case STATE_ONLINE: return 6;
    case STATE_ONLINE | STATE_STOPPING:
    case STATE_PARTIAL | STATE_STOPPING:
    case STATE_FAULTED | STATE_PARTIAL | STATE_STOPPING: return 5;
    case STATE_PARTIAL:
    case STATE_FAULTED | STATE_PARTIAL: return 4;
    case STATE_OFFLINE | STATE_STARTING:
    case STATE_PARTIAL | STATE_STARTING: return 3;
    case STATE_OFFLINE | STATE_FAULTED: return 2;
    default: return 1;
    }
}

#endif
