/*
 * Derives a remote group's state from the cluster API's record of its answers. group_place takes
 * the connection, group and system from the attributes; group_states_of wraps the C getter so that
 * group_listing can fetch the record for that place. One listing from before an agent call and one
 * from after it go to remote_state_between, which trusts the later one only if the read count has
 * changed.
 */
#include "group_state.h"

#include <cstdlib>

#include "args/args.h"
#include "cluster/state_rank.h"
#include "hrxapi.h"

namespace ocf {

GroupPlace group_place(const Attributes &attrs)
{
    GroupPlace p;
    /* As the agent passes them to its open: the address as written, the port as a number. */
    p.address = value(attrs, "IpAddress");
    p.port = static_cast<int32_t>(std::strtol(stripped(value(attrs, "Port")).c_str(), nullptr, 10));
    p.group = value(attrs, "GroupName");
    const std::string system = stripped(value(attrs, "HRXSysName"));
    if (!yna_is_any_system(system.c_str()))
        p.system = system;
    return p;
}

GroupStates group_states_of(GroupStateGetFn get)
{
    if (!get)
        return nullptr;
    return [get](const std::string &address, int32_t port, const std::string &group) {
        GroupListing listing;
        // Index -1 asks for the number of items and the read count; indexes from 0 to n - 1 then
        // fetch one item each.
        const int32_t n =
            get(address.c_str(), port, group.c_str(), -1, &listing.reads, nullptr, 0, nullptr);
        for (int32_t i = 0; i < n; ++i) {
            char system[1024] = "";
            uint32_t state = 0;
            get(address.c_str(), port, group.c_str(), i, nullptr, system, sizeof system, &state);
            listing.items.emplace_back(system, state);
        }
        return listing;
    };
}

GroupListing group_listing(const GroupStates &states, const GroupPlace &place)
{
    return states ? states(place.address, place.port, place.group) : GroupListing{};
}

RemoteState remote_state_between(const GroupListing &before, const GroupListing &after,
                                 const GroupPlace &place)
{
    RemoteState r;
    if (after.reads == before.reads)
        return r;
    r.known = true;
    r.state = STATE_OFFLINE; /* what the agent takes where its system is not listed */
    r.system = place.system;
    int32_t best = 0;
    for (const auto &item : after.items) {
        if (place.system.empty()) {
            const int32_t rank = rsg_state_rank(item.second);
            // A later item wins a tie: ranks 1, 3, 3 give the third one's state. A rank below 0
            // never replaces offline.
            if (rank >= best) {
                best = rank;
                r.state = static_cast<int32_t>(item.second);
            }
        } else if (item.first == place.system) {
            r.state = static_cast<int32_t>(item.second);
            break;
        }
    }
    return r;
}

} /* namespace ocf */
