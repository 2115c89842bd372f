/* The parameters of a RemoteGroup resource: their table and the meta-data made from it, the
 * argument list built from OCF_RESKEY_* variables, and the configuration checks every action
 * runs first. Plain values and functions; stateless, safe from any thread. */
#ifndef YONDRA_OCF_PARAMS_H
#define YONDRA_OCF_PARAMS_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

/* Parameters of this host alone, never passed to the agent. */
const std::vector<Param> &host_params();

/* RemoteTls as the cluster API takes it (HRXPCMK_TLS_*); -1 for none of its values. */
int32_t remote_tls(const std::string &text);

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

/* ControlMode as the agent reads it: any case, blanks and tabs aside. */
enum class ControlMode { none, on_off, online_only, monitor_only, unknown };
ControlMode control_mode(const Attributes &attrs);

/* Texts as the checks compare them: without blanks and tabs; equal in any case. */
std::string stripped(const std::string &text);
bool equal_nocase(const std::string &a, const std::string &b);
/* A number from 1 to 65535, blanks and tabs aside. */
bool port_usable(const std::string &text);
/* A value quoted in a reason: short, so that the reason keeps its cause. */
std::string quoted(const std::string &v);

/* Refused resource names: they would reach the file system as paths. */
bool usable_resource_name(const std::string &name);

} /* namespace ocf */

#endif
