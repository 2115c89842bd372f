/* The OCF face of a RemoteGroup resource: its parameters and meta-data, the argument list
 * built from OCF_RESKEY_* variables, the configuration checks, and the mapping of
 * Pacemaker's actions onto the agent's entry points. Plain values and functions; one call of
 * run_action serves one action of one process. Not thread-safe (it drives the agent on
 * the calling thread). */
#ifndef YONDRA_OCF_AGENT_H
#define YONDRA_OCF_AGENT_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hrxagfw.h"

namespace ocf {

/* OCF exit codes. */
enum Rc : int {
    OCF_SUCCESS = 0,
    OCF_ERR_GENERIC = 1,
    OCF_ERR_ARGS = 2,
    OCF_ERR_UNIMPLEMENTED = 3,
    OCF_ERR_PERM = 4,
    OCF_ERR_INSTALLED = 5,
    OCF_ERR_CONFIGURED = 6,
    OCF_NOT_RUNNING = 7,
    OCF_DEGRADED = 190,
};

struct Param {
    const char *name;
    const char *type;     /* "string", "integer" or "select" */
    const char *fallback; /* passed when the parameter is not set; null: required */
    bool reloadable;      /* a change is applied by reload-agent, not by a restart */
    bool secret;          /* never shown: no default, never logged */
    bool list;            /* values separated by blanks or commas */
    /* Parameters of one unique group must not all be equal in two resources; null: none. */
    const char *unique_group;
    const char *options; /* the values of a select, blank-separated; null: no select */
    const char *shortdesc;
    const char *longdesc;
};

const std::vector<Param> &params();

/* Default timeouts (seconds) that the meta-data advertises. */
struct ActionInfo {
    const char *name;
    int timeout_s;
    int interval_s; /* 0: none advertised */
};
const std::vector<ActionInfo> &actions();

std::string meta_data();

/* The attributes as the agent receives them: name and values, in the table's order. */
using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Getenv = std::function<const char *(const char *)>;

Attributes read_attributes(const Getenv &getenv);

/* The framework's argument list: name, count, values ..., null. It points into the
 * Attributes it was built from, which must outlive it. */
std::vector<const char *> argument_list(const Attributes &attrs);

const std::vector<std::string> *find(const Attributes &attrs, const std::string &name);
std::string value(const Attributes &attrs, const std::string &name);

/* The configuration checks of every action; each problem in words (never a secret's value),
 * none when usable. */
std::vector<std::string> check(const Attributes &attrs);

/* The names of OCF_RESKEY_ variables in env (NAME=VALUE texts, null-terminated) that are no
 * parameter of the agent and none that Pacemaker adds (CRM_meta_*, crm_feature_set). */
std::vector<std::string> unknown_parameters(const char *const *env);

/* An exit reason as Pacemaker keeps it: at most 128 characters, cut with "...". */
std::string fit_reason(const std::string &reason);

/* Removes the registrations, fingerprints, open records and markers of every resource that
 * known() does not recognise (clone instances "name:N" are asked as "name"). Files of other
 * names are left alone. */
void forget_unknown_resources(const std::string &framework_dir, const std::string &marker_dir,
                              const std::function<bool(const std::string &)> &known);

/* The OCF code of a monitor result: whether it is a probe makes no difference. */
int monitor_rc(int32_t result);

/* Fingerprint of a value, kept in the state folder instead of the value itself. */
uint64_t fingerprint(const std::string &value);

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
    std::function<int64_t()> now_ms;
    std::function<void(int64_t)> sleep_ms;
};
Clock real_clock();

/* Where the local cluster's configuration puts a resource. */
enum class Place {
    InGroup, /* a member of a group */
    NoGroup, /* configured, but in no group: the agent cannot find its local group */
    Removed, /* not in the configuration (Pacemaker stops a deleted resource) */
    Unknown, /* the question could not be answered */
};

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
};

struct Outcome {
    int rc = OCF_SUCCESS;
    std::string reason; /* exit reason for Pacemaker; empty on success */
};

/* Time the action may use before Pacemaker gives up on it, less the margin that leaves
 * room to report why. */
int64_t action_budget_ms(const Context &ctx);

Outcome run_action(const Context &ctx, const Attributes &attrs, const EntryPoints &ep,
                   const Clock &clock);

/* Refused resource names: they would reach the file system as paths. */
bool usable_resource_name(const std::string &name);

} /* namespace ocf */

#endif
