#include <string.h>

#include "cluster/cluster.h"

int32_t online_remote_service_group(cluster_context *ctx, const char *group, const char *system,
                                    int32_t any_system)
{
    static const char kLabel[] = "online_remote_service_group";
    char group_name[YNA_NAME_SIZE];
    char system_name[YNA_NAME_SIZE];

    copy_bounded(group_name, yna_text(group), sizeof group_name);
    const char *target = nullptr;
    if (any_system == 0) {
        copy_bounded(system_name, yna_text(system), sizeof system_name);
        target = system_name;
        YNA_LOG_DEBUG(kLabel, "Trying to online rsg = %s on system hrx_sys_name = %s", group_name,
                      system_name);
    } else {
        YNA_LOG_DEBUG(kLabel, "Trying to online rsg = %s on ANY remote system", group_name);
    }

    if (HRXGrpOnline(ctx->remote, group_name, target, 0, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 7);
        /* The next request must open a fresh connection rather than reuse this one. */
        close_rsg_cluster_handle(ctx);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully Onlined the Remote Service Group");
    return 0;
}

int32_t offline_remote_service_group(cluster_context *ctx, const char *group, const char *system,
                                     int32_t any_system)
{
    static const char kLabel[] = "offline_remote_service_group";
    char group_name[YNA_NAME_SIZE];
    char system_name[YNA_NAME_SIZE];

    copy_bounded(group_name, yna_text(group), sizeof group_name);
    copy_bounded(system_name, yna_text(system), sizeof system_name);

    if (HRXGrpOffline(ctx->remote, group_name, any_system ? nullptr : system_name, 0, nullptr) !=
        0) {
        YNA_REPORT_API_ERROR(kLabel, 8);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully Offlined Remote Service Group");
    return 0;
}

int32_t get_rsg_state(cluster_context *ctx, const char *group, const char *system,
                      int32_t any_system)
{
    static const char kLabel[] = YNA_RSG_STATE_LABEL;
    char group_name[YNA_NAME_SIZE];
    char system_name[YNA_NAME_SIZE];

    copy_bounded(group_name, yna_text(group), sizeof group_name);
    system_name[0] = '\0';
    if (any_system == 0)
        copy_bounded(system_name, yna_text(system), sizeof system_name);

    int32_t result = STATE_OFFLINE;
    int32_t best_rank = 0;

    HRXStateInfo *states = nullptr;
    if (HRXObjGetState(ctx->remote, OBJ_GROUP, group_name, 0, &states, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 12, group_name);
        HRXFreeStateInfo(&states);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved Remote Service Group State");

    bool found = false;
    for (int32_t e = 0; states && states->entries && e < states->count && !found; ++e) {
        const HRXStateEntry *entry = &states->entries[e];
        for (int32_t i = 0; entry->items && i < entry->count; ++i) {
            const HRXStateItem *item = &entry->items[i];
            if (any_system) {
                int32_t rank = rsg_state_rank(item->state);
                if (rank >= best_rank) {
                    best_rank = rank;
                    result = static_cast<int32_t>(item->state);
                }
            } else if (item->system && strcmp(item->system, system_name) == 0) {
                result = static_cast<int32_t>(item->state);
                YNA_LOG_DEBUG(kLabel, YNA_RSG_STATE_PER_SYSTEM_FORMAT, system_name, result);
                found = true;
                break;
            }
        }
    }
    if (any_system)
        YNA_LOG_DEBUG(kLabel, YNA_RSG_STATE_GLOBAL_FORMAT, result);

    HRXFreeStateInfo(&states);
    return result;
}
