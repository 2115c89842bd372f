#include "args/args.h"
#include "cluster/cluster.h"

enum { YNA_COOKIE_NAME_SIZE = 4096 };

/* Reads one of the resource's attributes and tells whether it is localized: 1 or 0, or -1
 * after a failed query (the numbered message is the caller's, given by msgnum). */
static int32_t resource_attr_is_local(cluster_context *ctx, const char *resource_name,
                                      const char *attr_name, int32_t msgnum)
{
    static const char kLabel[] = "get_lsg_parallel_attr";
    HRXAttr attr = nullptr;

    if (HRXObjGetAttribute(ctx->local, OBJ_RESOURCE, resource_name, attr_name, 0, &attr, nullptr) !=
        0) {
        if (msgnum == 18)
            YNA_REPORT_API_ERROR(kLabel, 18, yna_text(resource_name));
        else
            YNA_REPORT_API_ERROR(kLabel, 19, yna_text(resource_name));
        HRXFreeAttr(&attr);
        return -1;
    }
    int32_t local = HRXAttrIsLocal(attr, nullptr) == 1 ? 1 : 0;
    HRXFreeAttr(&attr);
    return local;
}

int32_t get_lsg_parallel_attr(cluster_context *ctx, const char *resource_name,
                              int32_t *parallel_class)
{
    static const char kLabel[] = "get_lsg_parallel_attr";
    char cookie_name[YNA_COOKIE_NAME_SIZE];
    int32_t ignored_class = 0;
    int32_t *cls = parallel_class ? parallel_class : &ignored_class;
    int32_t result = -1;
    int32_t *value = nullptr;
    int32_t local = 0;
    uint64_t cached = 0;
    char *lsg_name = nullptr;
    char *local_system_name = nullptr;
    HRXAttr attr = nullptr;

    if (get_lsg_name(ctx, &lsg_name) != 0)
        goto done;

    HRXAgSnprintf(cookie_name, sizeof cookie_name, "%s:parallel", yna_text(lsg_name));
    cached = HRXAgGetCookie(cookie_name);
    if (cached != 0) {
        YNA_LOG_DEBUG(kLabel, "Group (%s) cookiie value for Parallel attribute is (%d)",
                      yna_text(lsg_name), static_cast<int32_t>(cached));
        *cls = static_cast<int32_t>(cached);
        result = 0;
        goto done;
    }

    if (get_local_system_name(ctx, &local_system_name) != 0)
        goto done;

    if (HRXObjGetAttribute(ctx->local, OBJ_GROUP, lsg_name, "Parallel", 0, &attr, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 17, yna_text(lsg_name));
        goto done;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved the Local Service Group (%s) Parallel attribute",
                  yna_text(lsg_name));

    if (HRXAttrGetInt(attr, 0, 0, &value, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 359);
        goto done;
    }
    if (!value || *value != 1) {
        /* Failover groups are never cached: a later change to Parallel is seen at once. */
        *cls = YNA_LSG_FAILOVER;
        result = 0;
        goto done;
    }
    YNA_LOG_DEBUG(kLabel, "Parallel attribute for Local Service Group (%s) is (%d)",
                  yna_text(lsg_name), *value);
    *cls = YNA_LSG_PARALLEL;

    local = resource_attr_is_local(ctx, resource_name, "HRXSysName", 18);
    if (local < 0)
        goto done;
    if (local) {
        YNA_LOG_DEBUG(kLabel, "Local Service Group (%s) has localized attribute HRXSysName",
                      yna_text(lsg_name));
        *cls = YNA_LSG_PARALLEL_LOCALIZED;
    }

    local = resource_attr_is_local(ctx, resource_name, "GroupName", 19);
    if (local < 0)
        goto done;
    if (local) {
        YNA_LOG_DEBUG(kLabel, "Local Service Group (%s) has localized attribute GroupName",
                      yna_text(lsg_name));
        *cls = YNA_LSG_PARALLEL_LOCALIZED;
    }

    YNA_LOG_DEBUG(kLabel, "Storing the value (%d) as cookie for Group (%s)", *cls,
                  yna_text(lsg_name));
    HRXAgSetCookie(cookie_name, static_cast<uint64_t>(*cls));
    result = 0;

done:
    HRXFreeStr(&lsg_name);
    HRXFreeStr(&local_system_name);
    HRXFreeAttr(&attr);
    return result;
}

int32_t set_offline_monitoring_node(cluster_context *ctx, const char *resource_name)
{
    static const char kLabel[] = "set_offline_monitoring_node";
    HRXAttr attr = nullptr;
    char *local_system_name = nullptr;
    int32_t result = -1;

    if (get_local_system_name(ctx, &local_system_name) != 0)
        goto done;

    if (HRXAttrFillStr("OfflineMonitoringNode", 0, 0, local_system_name, &attr, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 14, yna_text(resource_name), yna_text(local_system_name));
        goto done;
    }

    if (HRXObjSetAttribute(ctx->local, OBJ_RESOURCE, resource_name, attr, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 15, yna_text(resource_name), yna_text(local_system_name));
        goto done;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully updated the Resource (%s) OfflineMonitoringNode attribute",
                  yna_text(resource_name));
    result = 0;

done:
    HRXFreeAttr(&attr);
    /* The attribute keeps its own value; the record is given back as plain storage. */
    HRXFreeStr(&local_system_name);
    return result;
}

int32_t check_offline_monitoring_node(cluster_context *ctx, const char *resource_name,
                                      int32_t *on_offline_monitoring_node)
{
    static const char kLabel[] = "check_offline_monitoring_node";
    HRXAttr attr = nullptr;
    char *text = nullptr;
    char *local_system_name = nullptr;
    int32_t result = -1;

    if (get_local_system_name(ctx, &local_system_name) != 0)
        goto done;

    if (HRXObjGetAttribute(ctx->local, OBJ_RESOURCE, resource_name, "OfflineMonitoringNode", 0,
                           &attr, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 16, yna_text(resource_name));
        goto done;
    }
    YNA_LOG_DEBUG(kLabel,
                  "Successfully retrieved the Resource (%s) OfflineMonitoringNode attribute",
                  yna_text(resource_name));

    /* The text belongs to the attribute handle and goes with it. */
    if (HRXAttrGetStr(attr, 0, 0, &text, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 358);
        goto done;
    }
    result = 0;
    if (text && text[0] != '\0' && local_system_name &&
        yna_equals_nocase(text, local_system_name) && on_offline_monitoring_node)
        *on_offline_monitoring_node = YNA_TRUE;

done:
    HRXFreeStr(&local_system_name);
    HRXFreeAttr(&attr);
    return result;
}
