/* Pacemaker's actions on the agent's entry points: one call of run_action serves one action of
 * one process, bounded by the action's timeout, and answers the OCF code with a reason that
 * puts the cause first. What each answer means for the remote group is decided here. Not
 * thread-safe (it drives the agent on the calling thread). */
#ifndef YONDRA_OCF_ACTIONS_H
#define YONDRA_OCF_ACTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent_log.h"
#include "group_state.h"
#include "hrxagfw.h"
#include "params.h"

namespace ocf {

/* The OCF code of a monitor result: whether it is a probe makes no difference. */
int monitor_rc(int32_t result);

/* The agent's entry points, as the framework's table holds them. */
struct EntryPoints {
    HRXAgAttrChangedFn attr_changed = nullptr;
    HRXAgCleanFn clean = nullptr;
    HRXAgCloseFn close = nullptr;
    HRXAgMonitorFn monitor = nullptr;
    HRXAgOfflineFn offline = nullptr;
    HRXAgOnlineFn online = nullptr;
    HRXAgOpenFn open = nullptr;
    HRXAgShutdownFn shutdown = nullptr;
};
/* From the framework's table; false when a slot the actions need is empty. */
bool entry_points_from_framework(EntryPoints *out);

struct Clock {
    std::function<int64_t()> now_ms; /* steady: bounds and pauses */
    std::function<void(int64_t)> sleep_ms;
    /* Seconds since the epoch: what outlives the process (when a remote group was last seen);
     * null: the system's clock. */
    std::function<int64_t()> wall_s;
};
Clock real_clock();

/* Where the local cluster's configuration puts a resource. */
enum class Place {
    InGroup, /* a member of a group */
    NoGroup, /* configured, but in no group: the agent cannot find its local group */
    Removed, /* not in the configuration (Pacemaker stops a deleted resource) */
    Unknown, /* the question could not be answered */
};

/* A sign-on checked afresh, outside any kept session (the cluster API's HRXPcmkCheckRemote):
 * its cause (HRXPCMK_CAUSE_*), whether the group was there (1, 2 as a clone's template, 0 not
 * in the remote CIB, -1 not known) and the failure's words. */
struct RemoteCheck {
    int32_t cause = 0;
    int32_t found = -1;
    std::string text;
};
using RemoteCheckFn =
    std::function<RemoteCheck(const std::string &address, int32_t port, const std::string &user,
                              const char *password, const std::string &group, int64_t timeout_ms)>;

struct Context {
    std::string action;
    std::string resource;    /* OCF_RESOURCE_INSTANCE */
    int64_t timeout_ms = 0;  /* OCF_RESKEY_CRM_meta_timeout; 0: the advertised default */
    int64_t interval_ms = 0; /* OCF_RESKEY_CRM_meta_interval; 0 for a probe */
    std::string state_dir;   /* registrations, fingerprints, open resources */
    int64_t poll_ms = 1000;  /* between two monitors while waiting */
    /* Where the configuration puts the resource; null: Unknown. */
    std::function<Place(const std::string &)> placement;
    /* Bounds every later cluster call to ms from now (<= 0 clears); null: no such bound. */
    std::function<void(int64_t)> set_deadline;
    std::vector<std::string> unknown_params; /* warned about, not refused */
    /* The cluster API's record of failed calls and their causes; empty where it keeps none. */
    ApiLog api_log;
    /* The cluster API's record of the group states it answered; null where it keeps none. */
    GroupStates group_states;
    /* Shows a text beside the resource where administrators look (a transient attribute of
     * this node); called only when the text changed; an empty text deletes it. Null: not
     * shown. */
    std::function<void(const std::string &name, const std::string &text)> publish;
    std::string remote_tls_text; /* OCF_RESKEY_RemoteTls as set */
    /* Why this node cannot meet the remote cluster as RemoteTls requires, without connecting;
     * empty: it can. Null: not known here. */
    std::function<std::string(int32_t requirement)> check_tls;
    /* validate-all's own sign-on; null where the cluster API offers none. */
    RemoteCheckFn check_remote;
};

/* The name of the node attribute that shows what is known of a resource's remote group. */
std::string remote_attribute(const std::string &resource);

struct Outcome {
    int rc = OCF_SUCCESS;
    std::string reason; /* exit reason for Pacemaker; empty on success */
};

/* Time the action may use before Pacemaker gives up on it, less the margin that leaves
 * room to report why. */
int64_t action_budget_ms(const Context &ctx);

Outcome run_action(const Context &ctx, const Attributes &attrs, const EntryPoints &ep,
                   const Clock &clock);

/* "HH:MM:SS" of a time in seconds since the epoch, in local time, as an administrator
 * reads it beside crm_mon's. */
std::string clock_time(int64_t epoch_s);

} /* namespace ocf */

#endif
