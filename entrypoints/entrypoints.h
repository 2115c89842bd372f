/* The entry points the framework calls (monitor, online, offline, clean, open, close,
 * attribute changed, shutdown), the start-up that registers them, and the monitor's state
 * evaluation. Each call works on its own records; what lasts is marker files, framework
 * cookies and the local cluster's OfflineMonitoringNode. Safe to call for different resources
 * from different threads. */
#ifndef YONDRA_ENTRYPOINTS_H
#define YONDRA_ENTRYPOINTS_H

#include <stdint.h>

#include "agent/agent.h"
#include "args/args.h"
#include "cluster/cluster.h"

/* ---- monitor state evaluation (pure: no cluster, no marker) ---- */

/* The label of everything the monitor logs, its state evaluation included. */
#define MONITOR_LABEL "yondra_monitor"

typedef enum yna_marker_group {
    YNA_GROUP_NONE = 0,
    YNA_GROUP_SET_ONLINE_NODE = 1,
    YNA_GROUP_SET_OFFLINE_NODE = 2
} yna_marker_group;

typedef struct monitor_evaluation {
    int32_t monitor_result;
    yna_marker_group marker_group;
} monitor_evaluation;

/* ReturnIntOffline on the call's cursor: 0 with *mask filled, -1 (attribute unreadable or a
 * value not allowed). */
int32_t yna_parse_return_int_offline(yna_arg_cursor *cursor, int32_t *int_offline_mask);
monitor_evaluation evaluate_monitor_state(int32_t lsg_state, int32_t rsg_state,
                                          int32_t parallel_class,
                                          int32_t on_offline_monitoring_node,
                                          int32_t online_requested, int32_t int_offline_mask);

/* ---- what one entry-point call holds ---- */

/* Calls for one resource run one at a time: they share the resource's cached connection and
 * its markers. Calls for different resources never wait for each other (beyond a short table
 * lookup). A thread that already holds a resource may take it again. */
class yna_resource_lock {
public:
    explicit yna_resource_lock(const char *resource);
    ~yna_resource_lock();
    yna_resource_lock(const yna_resource_lock &) = delete;
    yna_resource_lock &operator=(const yna_resource_lock &) = delete;

private:
    void *slot_;
};

/* The marker directory buffer and the record of one call, and the resource's lock for as long
 * as the call runs. The destructor gives the buffer and the record back (the record through
 * release_context) before the lock, so every return path releases them. */
struct yna_call {
    yna_resource_lock lock;
    char dir[YNA_NAME_SIZE];
    cluster_context ctx;
    bool has_ctx;

    explicit yna_call(const char *resource);
    ~yna_call();
    yna_call(const yna_call &) = delete;
    yna_call &operator=(const yna_call &) = delete;

    /* Fills dir with the marker directory (get_cookie_dir) and makes sure it exists. 0, or -1
     * (message 370) when the markers cannot be kept. */
    int32_t obtain_dir();
    /* Makes the record with init_context from the attributes read for this call. */
    cluster_context *make_context(const char *resource, const resource_attributes &attrs);
};

/* What online, offline and clean do first, before the resource is locked: the name, the
 * attributes read (into attrs) and their lengths. 0 to go on, or the entry point's answer: 2
 * without a name or with an attribute missing, 1 for a value that does not fit. */
uint32_t yna_command_preamble(const char *label, const char *resource, const char *const *attr_list,
                              resource_attributes *attrs);

/* Before a call sends a command or opens a remote connection: the control mode is one of the
 * three (messages 356, 357) and the password decoded (init_context logged why not). 0 usable,
 * -1 refused. */
int32_t yna_check_command_config(const char *label, const resource_attributes &attrs,
                                 const cluster_context *ctx);

/* Offline and clean, over an open local connection: the LSG's class as far as it can be
 * learned (a failed classification is not fatal), and for a plain parallel LSG a system it is
 * online or starting on, in node (YNA_NAME_SIZE characters, left empty when there is none).
 * -1 when that search failed. */
int32_t yna_parallel_online_node(cluster_context *ctx, const char *resource,
                                 int32_t *parallel_class, char *node);

/* ---- entry points, in the framework's slot types ---- */

int32_t yondra_monitor(const char *resource, const char *const *attrs, void *reserved);
void yondra_open(const char *resource, const char *const *attrs);
void yondra_close(const char *resource, const char *const *attrs);
uint32_t yondra_online(const char *resource, const char *const *attrs);
uint32_t yondra_offline(const char *resource, const char *const *attrs);
void yondra_attr_changed(const char *resource, const char *changed_resource, void *arg3,
                         void *arg4);
uint32_t yondra_clean(const char *resource, int32_t reason, const char *const *attrs);
void yondra_shutdown(void);

/* The API's start and end, logged (messages 1 and 2). hrxapi_init: 0 ready, -1 not. */
int32_t hrxapi_init(void);
void hrxapi_exit(void);

#endif
