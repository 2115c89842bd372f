/* The remote group's state as the agent derived it in one call: from the cluster API's own
 * record of the group states it answered (HRXPcmkGroupStateGet), taken as the agent takes
 * them, on the resource's system or, for HRXSysName ANY, the best over all systems by the
 * agent's rank. Plain values; one action's thread. */
#ifndef YONDRA_OCF_GROUP_STATE_H
#define YONDRA_OCF_GROUP_STATE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "params.h"

namespace ocf {

/* What the cluster API last answered for a group over a connection to address:port: how many
 * answers so far, and the last one's systems and states. */
struct GroupListing {
    int32_t reads = 0;
    std::vector<std::pair<std::string, uint32_t>> items;
};
/* Null: the cluster API keeps no such record, and no state is ever known. */
using GroupStates =
    std::function<GroupListing(const std::string &address, int32_t port, const std::string &group)>;

/* HRXPcmkGroupStateGet's type (hrx_pcmk.h), and the record read through it; null for null. */
using GroupStateGetFn = int32_t (*)(const char *address, int32_t port, const char *group,
                                    int32_t index, int32_t *reads, char *system, int32_t size,
                                    uint32_t *state);
GroupStates group_states_of(GroupStateGetFn get);

/* The remote group's state as a call the agent made derived it. */
struct RemoteState {
    bool known = false;
    int32_t state = 0;
    std::string system; /* empty: over all systems */
};

/* Where the resource's remote group is read: the connection and group its attributes name. */
struct GroupPlace {
    std::string address;
    int32_t port = 0;
    std::string group;
    std::string system; /* empty: ANY */
};
GroupPlace group_place(const Attributes &attrs);

GroupListing group_listing(const GroupStates &states, const GroupPlace &place);

/* The state the agent derived, if the cluster API answered anything between the two looks. */
RemoteState remote_state_between(const GroupListing &before, const GroupListing &after,
                                 const GroupPlace &place);

} /* namespace ocf */

#endif
