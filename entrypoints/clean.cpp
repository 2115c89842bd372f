#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

/* Everything after the markers are cleared: 0 when the RSG is offline or on its way there,
 * or must be left alone; 1 when that is not known or not achieved. */
static uint32_t clean_remote_group(yna_call &call, cluster_context *ctx,
                                   const resource_attributes &attrs, const char *resource)
{
    if (yna_offline_is_no_op(attrs.control))
        return 0;
    if (yna_check_command_config("yondra_clean", attrs, ctx) != 0)
        return 1;

    int32_t any_system = yna_is_any_system(attrs.sys_name_copy);
    int32_t parallel_class = YNA_LSG_FAILOVER;
    char node[YNA_NAME_SIZE];

    if (get_local_cluster_handle(ctx) != 0)
        return 1;
    /* Not knowing whether the group runs elsewhere, the RSG is neither taken offline nor
     * reported clean. */
    if (yna_parallel_online_node(ctx, resource, &parallel_class, node) != 0) {
        close_lsg_cluster_handle(ctx);
        return 1;
    }
    if (node[0] != '\0') {
        YNA_LOG_DEBUG("yondra_clean",
                      "Resource(%s) not bringing offline the remote service group since it is "
                      "online on system (%s)",
                      yna_text(resource), node);
        close_lsg_cluster_handle(ctx);
        return set_cookie(call.dir, resource, YNA_MARKER_NO_OP_OFFLINE) == 0 ? 0 : 1;
    }
    close_lsg_cluster_handle(ctx);

    if (get_remote_cluster_handle(ctx) != 0)
        return 1;

    uint32_t result = 0;
    int32_t rsg_state = get_rsg_state(ctx, attrs.group_name, attrs.sys_name_copy, any_system);
    if (rsg_state == -1) {
        /* An RSG of unknown state is not known to be offline: cleaning has not succeeded. */
        YNA_LOG_DEBUG("yondra_clean",
                      "Remote Service Group state is not known. Clean is returning Error.");
        result = 1;
    } else if (rsg_state == STATE_OFFLINE) {
        result = 0;
    } else if (rsg_state == (STATE_ONLINE | STATE_STOPPING) ||
               rsg_state == (STATE_PARTIAL | STATE_STOPPING)) {
        /* Still on its way down: the framework is to come back until it is offline. */
        YNA_LOG_DEBUG("yondra_clean",
                      "Yondra is in either ONLINE|STOPPING or STOPPING|PARTIAL state. Clean is "
                      "returning Error to make sure the group is Completely Offlined.");
        result = 1;
    } else {
        YNA_LOG_DEBUG("yondra_clean", "RSG is in ONLINE or OFFLINE|STARTING or STARTING|PARTIAL "
                                      "state. Clean is issuing Offline for RSG.");
        if (offline_remote_service_group(ctx, attrs.group_name, attrs.sys_name_copy, any_system) ==
            -1)
            result = 1;
    }

    close_rsg_cluster_handle(ctx);
    return result;
}

uint32_t yondra_clean(const char *resource, int32_t reason, const char *const *attr_list)
{
    (void)reason; /* every reason is cleaned the same way */

    resource_attributes attrs;
    if (uint32_t refused = yna_command_preamble("yondra_clean", resource, attr_list, &attrs))
        return refused;

    yna_call call(resource);
    int32_t dir_ready = call.obtain_dir();
    YNA_LOG_DEBUG("yondra_clean", "All the required attributes are set.");
    cluster_context *ctx = call.make_context(resource, attrs);

    /* Markers that cannot be cleared fail the clean, since they would go on answering for the
     * old history; the RSG is still taken down, as that does not rest on the markers. */
    bool markers_cleared = dir_ready == 0 && delete_all_cookies(call.dir, resource) == 0;
    if (markers_cleared)
        YNA_LOG_DEBUG("yondra_clean", "Deleted All Cookies.");
    uint32_t result = clean_remote_group(call, ctx, attrs, resource);
    return markers_cleared ? result : 1;
}
