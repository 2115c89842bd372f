#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

uint32_t yondra_online(const char *resource, const char *const *attr_list)
{
    resource_attributes attrs;
    if (uint32_t refused = yna_command_preamble("yondra_online", resource, attr_list, &attrs))
        return refused;

    yna_call call(resource);
    /* Without its marker the monitor could not tell that an online was asked for. */
    if (call.obtain_dir() != 0)
        return 1;
    cluster_context *ctx = call.make_context(resource, attrs);

    if (attrs.control == YNA_CONTROL_MONITOR_ONLY) {
        /* The monitor still has to see that an online was asked for. */
        if (set_cookie(call.dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR) != 0)
            return 1;
        YNA_LOG_DEBUG("yondra_online",
                      "ControlMode is set to MonitorOnly. Hence, Online is a no-op");
        return 0;
    }
    if (yna_check_command_config("yondra_online", attrs, ctx) != 0)
        return 1;

    int32_t any_system = yna_is_any_system(attrs.sys_name_copy);

    /* Every other mode goes through the local cluster first, so an unreachable local cluster
     * stops the online even where nothing is written there. */
    if (get_local_cluster_handle(ctx) != 0)
        return 0;
    if (attrs.control == YNA_CONTROL_ON_OFF && set_offline_monitoring_node(ctx, resource) != 0) {
        close_lsg_cluster_handle(ctx);
        return 0;
    }
    close_lsg_cluster_handle(ctx);

    if (get_remote_cluster_handle(ctx) != 0)
        return 0;
    /* A rejected command is judged by the monitor, which the marker below sends there. */
    (void)online_remote_service_group(ctx, attrs.group_name, attrs.sys_name_copy, any_system);
    close_rsg_cluster_handle(ctx);

    if (set_cookie(call.dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR) != 0)
        return 1;
    return 0;
}
