/* The monitor entry point, in phases: the configuration, the remote cluster's reachability, the
 * LSG's class, the answers the markers give early, the LSG's state here, the first probe after
 * open, and the RSG's state judged against the LSG's. Each phase either settles the answer or
 * hands over to the next. The function names and message texts, spellings included, are the
 * platform's own names and texts, kept as they are. */
#include <string.h>

#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

/* A marker the monitor cannot read or write leaves it without the history its answer rests
 * on: the call answers unknown, as when a cluster cannot be reached (message 370 said why). */
static const int32_t MARKER_FAULT = -1;

/* An offline was asked for through the resource: the offline markers are written. 1 when it
 * was and they are, 0 when it was not, MARKER_FAULT when either cannot be told or done. */
static int32_t take_requested_offline(const char *dir, const char *resource)
{
    int32_t requested = check_if_cookie_is_set(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
    if (requested != 1)
        return requested;
    return set_offline_node(dir, resource) == 0 ? 1 : MARKER_FAULT;
}

namespace {

/* What one monitor call has learned so far, phase by phase. */
struct monitor_call {
    const char *resource;
    const char *dir;
    resource_attributes attrs;
    cluster_context *ctx;
    int32_t int_offline_mask;
    int32_t any_system;
    int32_t parallel_class;
    int32_t on_offline_monitoring_node;
    int32_t flag_for_first_probe;
    int32_t lsg_state;
};

/* The phases: each returns true when it settled the answer, in *result. */

/* The attributes and the policy, before anything is locked or contacted. */
bool read_configuration(monitor_call *m, const char *const *attrs_list, int32_t *result)
{
    yna_arg_cursor args;
    *result = MON_UNKNOWN;
    yna_cursor_init(&args, attrs_list);
    if (yna_read_attributes(&args, &m->attrs, YNA_READ_MONITOR) != YNA_ARG_OK)
        return true;
    if (yna_check_lengths(MONITOR_LABEL, m->resource, &m->attrs) != 0)
        return true;
    return yna_parse_return_int_offline(&args, &m->int_offline_mask) != 0;
}

/* The marker directory, the attributes' verification and the call's record. */
bool prepare(monitor_call *m, yna_call &call, int32_t *result)
{
    *result = MON_UNKNOWN;
    if (call.obtain_dir() != 0)
        return true;
    m->dir = call.dir;

    resource_attributes &attrs = m->attrs;
    if (verify_attributes(attrs.remote_address, &attrs.port, attrs.user_name, attrs.password,
                          attrs.group_name, attrs.sys_name_copy, attrs.control_mode_copy) == -1) {
        delete_all_cookies(m->dir, m->resource);
        return true;
    }

    m->ctx = call.make_context(m->resource, attrs);
    /* A garbled password would reach the remote cluster's login and may lock the account. */
    if (m->ctx->password_decoded != YNA_TRUE) {
        delete_all_cookies(m->dir, m->resource);
        return true;
    }
    return false;
}

/* Reachability first; the connection stays cached for the state query at the end. */
bool reach_remote(monitor_call *m, int32_t *result)
{
    *result = MON_UNKNOWN;
    if (get_remote_cluster_handle(m->ctx) == -1) {
        delete_all_cookies(m->dir, m->resource);
        return true;
    }
    m->any_system = yna_is_any_system(m->attrs.sys_name_copy);
    if (m->any_system)
        YNA_LOG_DEBUG(MONITOR_LABEL, "Monitoring the Globle State of Remote Service Group.");
    else
        YNA_LOG_DEBUG(MONITOR_LABEL, "Monitoring the per System State of Remote Service Group.");
    return false;
}

/* First local phase: the LSG's class. Leaves the local connection open for the next phase. */
bool classify_lsg(monitor_call *m, int32_t *result)
{
    *result = MON_UNKNOWN;
    if (get_local_cluster_handle(m->ctx) == -1)
        return true;
    if (get_lsg_parallel_attr(m->ctx, m->resource, &m->parallel_class) == -1) {
        close_lsg_cluster_handle(m->ctx);
        delete_all_cookies(m->dir, m->resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Error in getting resource (%s) parallel behavior. Returning the State as "
                      "Unknown.",
                      m->resource);
        return true;
    }
    return false;
}

/* This system reported offline before and no online was asked for since. The local
 * connection is open on entry and closed on return. */
bool offline_node_branch(monitor_call *m, int32_t *result)
{
    cluster_context *ctx = m->ctx;
    const char *dir = m->dir;
    const char *resource = m->resource;
    if (m->parallel_class == YNA_LSG_PARALLEL) {
        char node[YNA_NAME_SIZE];

        memset(node, 0, sizeof node);
        if (get_online_lsg_node(ctx, node) == -1) {
            delete_all_cookies(dir, resource);
            close_lsg_cluster_handle(ctx);
            YNA_LOG_DEBUG(MONITOR_LABEL,
                          "Error in getting resource (%s) parallel behavior. Returning the State "
                          "as Unknown.",
                          resource);
            *result = MON_UNKNOWN;
            return true;
        }
        close_lsg_cluster_handle(ctx);
        node[YNA_NAME_SIZE - 1] = '\0';
        if (node[0] != '\0') {
            YNA_LOG_DEBUG(MONITOR_LABEL,
                          "Returning offline since Local Service Group is online on system (%s)",
                          node);
            *result = MON_OFFLINE;
            return true;
        }
        if (!yna_offline_is_no_op(m->attrs.control)) {
            /* Offline really ran here and the group runs nowhere: look at the RSG again. */
            if (delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE) != 0) {
                *result = MON_UNKNOWN;
                return true;
            }
            return false;
        }
    } else {
        if (m->attrs.control == YNA_CONTROL_ON_OFF) {
            if (check_offline_monitoring_node(ctx, resource, &m->on_offline_monitoring_node) ==
                -1) {
                close_lsg_cluster_handle(ctx);
                YNA_LOG_DEBUG(MONITOR_LABEL,
                              "Error in getting Resource (%s) offline monitoring node. Returning "
                              "the State as Unknown.",
                              resource);
                *result = MON_UNKNOWN;
                return true;
            }
        }
        close_lsg_cluster_handle(ctx);
    }

    if (m->on_offline_monitoring_node == YNA_TRUE)
        return false;
    if (set_offline_node(dir, resource) != 0) {
        *result = MON_UNKNOWN;
        return true;
    }
    YNA_LOG_DEBUG(MONITOR_LABEL,
                  "OfflineNode is detected, hence returning Offline ignoring the actual state of "
                  "Remote Service Group.");
    *result = MON_OFFLINE;
    return true;
}

/* Every other case: only a requested offline that was a no-op can answer early. The local
 * connection is open on entry and closed on return. */
bool other_branch(monitor_call *m, int32_t *result)
{
    cluster_context *ctx = m->ctx;
    const char *dir = m->dir;
    const char *resource = m->resource;
    close_lsg_cluster_handle(ctx);
    *result = MON_UNKNOWN;

    int32_t taken = 0;
    if (yna_offline_is_no_op(m->attrs.control)) {
        taken = take_requested_offline(dir, resource);
        if (taken == MARKER_FAULT)
            return true;
        if (taken == 1) {
            YNA_LOG_DEBUG(MONITOR_LABEL,
                          "Control Mode is set to either MonitorOnly or OnlineOnly for which "
                          "Offline EP is a no-op. Hence, returning State as Offline.");
            *result = MON_OFFLINE;
            return true;
        }
    }

    if (m->parallel_class == YNA_LSG_PARALLEL) {
        taken = take_requested_offline(dir, resource);
        if (taken == MARKER_FAULT)
            return true;
        if (taken == 1) {
            int32_t no_op = check_if_cookie_is_set(dir, resource, YNA_MARKER_NO_OP_OFFLINE);
            if (no_op == MARKER_FAULT)
                return true;
            if (no_op == 1) {
                if (delete_cookie(dir, resource, YNA_MARKER_NO_OP_OFFLINE) != 0)
                    return true;
                YNA_LOG_NUMBERED(MONITOR_LABEL, 16823, resource);
                *result = MON_OFFLINE;
                return true;
            }
        }
    }
    return false;
}

/* The markers' early answers. The local connection is open on entry and closed on return. */
bool early_answer(monitor_call *m, int32_t *result)
{
    *result = MON_UNKNOWN;
    int32_t offline_node_seen = 0;
    if (m->parallel_class == YNA_LSG_FAILOVER || m->parallel_class == YNA_LSG_PARALLEL) {
        /* Seen while no online has been asked for since. */
        int32_t marker = check_if_cookie_is_set(m->dir, m->resource, YNA_MARKER_OFFLINE_NODE);
        if (marker == 1) {
            int32_t online_requested =
                check_if_cookie_is_set(m->dir, m->resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
            if (online_requested != 0)
                marker = online_requested == 1 ? 0 : MARKER_FAULT;
        }
        if (marker == MARKER_FAULT) {
            close_lsg_cluster_handle(m->ctx);
            return true;
        }
        offline_node_seen = marker;
    }
    if (offline_node_seen)
        return offline_node_branch(m, result);
    return other_branch(m, result);
}

/* Second local phase: the LSG's state here, and whether it is active elsewhere. */
bool read_lsg_state(monitor_call *m, int32_t *result)
{
    *result = MON_UNKNOWN;
    if (get_local_cluster_handle(m->ctx) == -1)
        return true;
    m->lsg_state = get_lsg_state(m->ctx, &m->flag_for_first_probe);
    if (m->lsg_state == -1) {
        close_lsg_cluster_handle(m->ctx);
        delete_all_cookies(m->dir, m->resource);
        YNA_LOG_DEBUG(
            MONITOR_LABEL,
            "Error in getting Local Service Group State. Returning the State as Unknown.");
        return true;
    }
    close_lsg_cluster_handle(m->ctx);
    return false;
}

/* The first probe after open: online here before the agent restarted, active elsewhere now,
 * means the node went down and the group failed over. */
bool first_probe(monitor_call *m, int32_t *result)
{
    *result = MON_UNKNOWN;
    int32_t marker = check_if_cookie_is_set(m->dir, m->resource, YNA_MARKER_FIRST_PROBE);
    if (marker == MARKER_FAULT)
        return true;
    if (marker != 1)
        return false;
    marker = check_if_cookie_is_set(m->dir, m->resource, YNA_MARKER_ONLINE_NODE);
    if (marker == MARKER_FAULT)
        return true;
    if (marker == 1 && m->flag_for_first_probe == YNA_TRUE &&
        m->parallel_class == YNA_LSG_FAILOVER) {
        if (set_offline_node(m->dir, m->resource) != 0)
            return true;
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Node Crash Detected. Local Service Group is Online or Going to be "
                      "Online or Going to be Offline on some other system in Local Cluster. "
                      "Returning the State as Offline.");
        *result = MON_OFFLINE;
        return true;
    }
    return delete_cookie(m->dir, m->resource, YNA_MARKER_FIRST_PROBE) != 0;
}

/* Last phase, which always answers: the RSG's state judged against the LSG's, the markers
 * that go with the answer, and the remote connection closed. */
int32_t judge_rsg(monitor_call *m)
{
    cluster_context *ctx = m->ctx;
    if (get_remote_cluster_handle(ctx) == -1) {
        delete_all_cookies(m->dir, m->resource);
        return MON_UNKNOWN;
    }

    int32_t result = MON_UNKNOWN;
    int32_t rsg_state =
        get_rsg_state(ctx, m->attrs.group_name, m->attrs.sys_name_copy, m->any_system);
    if (rsg_state == -1) {
        close_rsg_cluster_handle(ctx);
        delete_all_cookies(m->dir, m->resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Error in getting Remote Service Group State. Returning the State as "
                      "Unknown.");
    } else {
        int32_t online_requested =
            check_if_cookie_is_set(m->dir, m->resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
        if (online_requested != MARKER_FAULT) {
            monitor_evaluation evaluation = evaluate_monitor_state(
                m->lsg_state, rsg_state, m->parallel_class, m->on_offline_monitoring_node,
                online_requested, m->int_offline_mask);
            result = evaluation.monitor_result;
            if (evaluation.marker_group == YNA_GROUP_SET_ONLINE_NODE) {
                if (set_online_node(m->dir, m->resource) != 0)
                    result = MON_UNKNOWN;
                else if (m->int_offline_mask != 0)
                    YNA_LOG_DEBUG(MONITOR_LABEL, "Online node cookies are set. ");
            } else if (evaluation.marker_group == YNA_GROUP_SET_OFFLINE_NODE) {
                if (set_offline_node(m->dir, m->resource) != 0)
                    result = MON_UNKNOWN;
            }
        }
    }

    close_rsg_cluster_handle(ctx);
    return result;
}

} /* namespace */

int32_t yondra_monitor(const char *resource, const char *const *attrs_list, void *reserved)
{
    (void)reserved;
    /* Every marker is a file named after the resource: without a name there is nothing to
     * look at. */
    if (resource == nullptr)
        return MON_UNKNOWN;

    monitor_call m;
    memset(&m, 0, sizeof m);
    m.resource = resource;
    m.parallel_class = YNA_LSG_FAILOVER;
    m.on_offline_monitoring_node = YNA_FALSE;
    m.flag_for_first_probe = YNA_FALSE;

    int32_t result = MON_UNKNOWN;
    if (read_configuration(&m, attrs_list, &result))
        return result;

    yna_call call(resource);
    if (prepare(&m, call, &result) || reach_remote(&m, &result) || classify_lsg(&m, &result) ||
        early_answer(&m, &result) || read_lsg_state(&m, &result) || first_probe(&m, &result))
        return result;
    return judge_rsg(&m);
}
