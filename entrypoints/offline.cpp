/*
 * Takes a remote service group offline on request and leaves markers through which the monitor
 * learns of that request. Attributes are checked first, then the local cluster is asked whether
 * the group runs elsewhere, and only then is the remote cluster contacted. Each connection is
 * closed before the next is opened. A marker that cannot be written answers 1, an unreachable
 * cluster 0.
 */
#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

uint32_t yondra_offline(const char *resource, const char *const *attr_list)
{
    resource_attributes attrs;
    if (uint32_t refused = yna_command_preamble("yondra_offline", resource, attr_list, &attrs))
        return refused;

    yna_call call(resource);
    /* Without its markers the monitor could not tell that an offline was asked for. */
    if (call.obtain_dir() != 0)
        return 1;
    cluster_context *ctx = call.make_context(resource, attrs);

    // Nothing is contacted in these modes; the marker alone makes the monitor's
    // take_requested_offline() answer offline.
    if (yna_offline_is_no_op(attrs.control)) {
        if (set_cookie(call.dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR) != 0)
            return 1;
        YNA_LOG_DEBUG("yondra_offline",
                      "ControlMode is set to MonitorOnly or OnlineOnly. Hence Offline is a no-op.");
        return 0;
    }
    if (yna_check_command_config("yondra_offline", attrs, ctx) != 0)
        return 1;

    int32_t any_system = yna_is_any_system(attrs.sys_name_copy);
    int32_t parallel_class = YNA_LSG_FAILOVER;
    int32_t no_op = 0;
    char node[YNA_NAME_SIZE];

    if (get_local_cluster_handle(ctx) != 0)
        return 0;
    if (yna_parallel_online_node(ctx, resource, &parallel_class, node) != 0) {
        close_lsg_cluster_handle(ctx);
        return 0;
    }
    /* The RSG still serves the LSG running elsewhere; taking it down would stop that too. */
    if (node[0] != '\0') {
        YNA_LOG_DEBUG("yondra_offline",
                      "Resource(%s) not bringing offline the remote service group since it is "
                      "online/going online on system (%s)",
                      yna_text(resource), node);
        no_op = 1;
        // Written before the request marker, because the monitor looks for this one only after it
        // has found a request.
        if (set_cookie(call.dir, resource, YNA_MARKER_NO_OP_OFFLINE) != 0) {
            close_lsg_cluster_handle(ctx);
            return 1;
        }
    }
    close_lsg_cluster_handle(ctx);

    if (!no_op) {
        if (get_remote_cluster_handle(ctx) != 0)
            return 0;
        (void)offline_remote_service_group(ctx, attrs.group_name, attrs.sys_name_copy, any_system);
        close_rsg_cluster_handle(ctx);
    }

    // Reached even when the remote command was rejected, since its result is dropped and the
    // monitor judges the outcome.
    if (set_cookie(call.dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR) != 0)
        return 1;
    return static_cast<uint32_t>(attrs.offline_wait_time);
}
