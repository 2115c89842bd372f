#include <string.h>

#include "entrypoints.h"
#include "markers.h"

#define MONITOR_LABEL "yondra_monitor"

static int32_t marker_is_set(const char *dir, const char *resource, const char *marker)
{
    return check_if_cookie_is_set(dir, resource, marker) == 1;
}

/* Control modes in which the offline entry point leaves the RSG alone. */
static int32_t offline_is_no_op(const char *control_mode)
{
    return yna_equals_nocase(control_mode, "MonitorOnly") ||
           yna_equals_nocase(control_mode, "OnlineOnly");
}

/* This system reported offline before and no online was asked for since. The local
 * connection is open on entry and closed on return. 1 with *result when that settles the
 * answer, 0 to go on to the full evaluation. */
static int32_t offline_node_branch(cluster_context *ctx, const char *dir, const char *resource,
                                   const resource_attributes &attrs, int32_t parallel_class,
                                   int32_t *on_offline_monitoring_node, int32_t *result)
{
    if (parallel_class == YNA_LSG_PARALLEL) {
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
            return 1;
        }
        close_lsg_cluster_handle(ctx);
        node[YNA_NAME_SIZE - 1] = '\0';
        if (node[0] != '\0') {
            YNA_LOG_DEBUG(MONITOR_LABEL,
                          "Returning offline since Local Service Group is online on system (%s)",
                          node);
            *result = MON_OFFLINE;
            return 1;
        }
        if (!offline_is_no_op(attrs.control_mode_copy)) {
            /* Offline really ran here and the group runs nowhere: look at the RSG again. */
            delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
            return 0;
        }
    } else {
        if (yna_equals_nocase(attrs.control_mode_copy, "OnOff")) {
            if (check_offline_monitoring_node(ctx, resource, on_offline_monitoring_node) == -1) {
                close_lsg_cluster_handle(ctx);
                YNA_LOG_DEBUG(MONITOR_LABEL,
                              "Error in getting Resource (%s) offline monitoring node. Returning "
                              "the State as Unknown.",
                              resource);
                *result = MON_UNKNOWN;
                return 1;
            }
        }
        close_lsg_cluster_handle(ctx);
    }

    if (*on_offline_monitoring_node == YNA_TRUE)
        return 0;
    set_offline_node(dir, resource);
    YNA_LOG_DEBUG(MONITOR_LABEL,
                  "OfflineNode is detected, hence returning Offline ignoring the actual state of "
                  "Remote Service Group.");
    *result = MON_OFFLINE;
    return 1;
}

/* Every other case: only a requested offline that was a no-op can answer early. The local
 * connection is open on entry and closed on return. */
static int32_t other_branch(cluster_context *ctx, const char *dir, const char *resource,
                            const resource_attributes &attrs, int32_t parallel_class,
                            int32_t *result)
{
    close_lsg_cluster_handle(ctx);

    if (offline_is_no_op(attrs.control_mode_copy) &&
        marker_is_set(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR)) {
        set_offline_node(dir, resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Control Mode is set to either MonitorOnly or OnlineOnly for which Offline "
                      "EP is a no-op. Hence, returning State as Offline.");
        *result = MON_OFFLINE;
        return 1;
    }

    if (parallel_class == YNA_LSG_PARALLEL &&
        marker_is_set(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR)) {
        set_offline_node(dir, resource);
        if (marker_is_set(dir, resource, YNA_MARKER_NO_OP_OFFLINE)) {
            delete_cookie(dir, resource, YNA_MARKER_NO_OP_OFFLINE);
            YNA_LOG_NUMBERED(MONITOR_LABEL, 16823, resource);
            *result = MON_OFFLINE;
            return 1;
        }
    }
    return 0;
}

int32_t yondra_monitor(const char *resource, const char *const *attrs_list, void *reserved)
{
    resource_attributes attrs;
    int32_t hint = -1;
    int32_t int_offline_mask = 0;
    int32_t any_system;
    int32_t parallel_class = YNA_LSG_FAILOVER;
    int32_t on_offline_monitoring_node = YNA_FALSE;
    int32_t flag_for_first_probe = YNA_FALSE;
    int32_t lsg_state = 0;
    int32_t rsg_state = 0;
    int32_t result = MON_UNKNOWN;
    cluster_context *ctx;
    monitor_evaluation evaluation;

    (void)reserved;
    /* Every marker is a file named after the resource: without a name there is nothing to
     * look at. */
    if (resource == NULL)
        return MON_UNKNOWN;

    memset(&attrs, 0, sizeof attrs);
    if (read_resource_attributes(attrs_list, &attrs, YNA_READ_MONITOR, &hint) != YNA_ARG_OK)
        return MON_UNKNOWN;
    if (parse_return_int_offline(attrs_list, &hint, &int_offline_mask) != 0)
        return MON_UNKNOWN;

    yna_call call;
    call.obtain_dir();
    const char *dir = call.dir;

    if (verify_attributes(attrs.remote_address, &attrs.port, attrs.user_name, attrs.password,
                          attrs.group_name, attrs.sys_name_copy, attrs.control_mode_copy) == -1) {
        delete_all_cookies(dir, resource);
        return MON_UNKNOWN;
    }

    ctx = call.make_context(resource, attrs);

    /* Reachability first; the connection stays cached for the state query below. */
    if (get_remote_cluster_handle(ctx) == -1) {
        delete_all_cookies(dir, resource);
        return MON_UNKNOWN;
    }

    any_system = yna_is_any_system(attrs.sys_name_copy);
    if (any_system)
        YNA_LOG_DEBUG(MONITOR_LABEL, "Monitoring the Globle State of Remote Service Group.");
    else
        YNA_LOG_DEBUG(MONITOR_LABEL, "Monitoring the per System State of Remote Service Group.");

    if (get_local_cluster_handle(ctx) == -1)
        return MON_UNKNOWN;

    if (get_lsg_parallel_attr(ctx, resource, &parallel_class) == -1) {
        close_lsg_cluster_handle(ctx);
        delete_all_cookies(dir, resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Error in getting resource (%s) parallel behavior. Returning the State as "
                      "Unknown.",
                      resource);
        return MON_UNKNOWN;
    }

    int32_t offline_node_seen = 0;
    if (parallel_class == YNA_LSG_FAILOVER || parallel_class == YNA_LSG_PARALLEL) {
        offline_node_seen = marker_is_set(dir, resource, YNA_MARKER_OFFLINE_NODE) &&
                            !marker_is_set(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    }
    if (offline_node_seen) {
        if (offline_node_branch(ctx, dir, resource, attrs, parallel_class,
                                &on_offline_monitoring_node, &result))
            return result;
    } else {
        if (other_branch(ctx, dir, resource, attrs, parallel_class, &result))
            return result;
    }

    if (get_local_cluster_handle(ctx) == -1)
        return MON_UNKNOWN;
    lsg_state = get_lsg_state(ctx, &flag_for_first_probe);
    if (lsg_state == -1) {
        close_lsg_cluster_handle(ctx);
        delete_all_cookies(dir, resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Error in getting Local Service Group State. Returning the State as Unknown.");
        return MON_UNKNOWN;
    }
    close_lsg_cluster_handle(ctx);

    if (marker_is_set(dir, resource, YNA_MARKER_FIRST_PROBE)) {
        /* Online here before the agent restarted, active elsewhere now: the node went down
         * and the group failed over. */
        if (marker_is_set(dir, resource, YNA_MARKER_ONLINE_NODE) &&
            flag_for_first_probe == YNA_TRUE && parallel_class == YNA_LSG_FAILOVER) {
            set_offline_node(dir, resource);
            YNA_LOG_DEBUG(MONITOR_LABEL,
                          "Node Crash Detected. Local Service Group is Online or Going to be "
                          "Online or Going to be Offline on some other system in Local Cluster. "
                          "Returning the State as Offline.");
            return MON_OFFLINE;
        }
        delete_cookie(dir, resource, YNA_MARKER_FIRST_PROBE);
    }

    if (get_remote_cluster_handle(ctx) == -1) {
        delete_all_cookies(dir, resource);
        return MON_UNKNOWN;
    }

    rsg_state = get_rsg_state(ctx, attrs.group_name, attrs.sys_name_copy, any_system);
    if (rsg_state == -1) {
        close_rsg_cluster_handle(ctx);
        delete_all_cookies(dir, resource);
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "Error in getting Remote Service Group State. Returning the State as "
                      "Unknown.");
    } else {
        int32_t online_requested =
            marker_is_set(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR) ? YNA_TRUE : YNA_FALSE;

        evaluation = evaluate_monitor_state(lsg_state, rsg_state, parallel_class,
                                            on_offline_monitoring_node, online_requested,
                                            int_offline_mask);
        result = evaluation.monitor_result;
        if (evaluation.marker_group == YNA_GROUP_SET_ONLINE_NODE) {
            set_online_node(dir, resource);
            if (int_offline_mask != 0)
                YNA_LOG_DEBUG(MONITOR_LABEL, "Online node cookies are set. ");
        } else if (evaluation.marker_group == YNA_GROUP_SET_OFFLINE_NODE) {
            set_offline_node(dir, resource);
        }
    }

    close_rsg_cluster_handle(ctx);
    return result;
}
