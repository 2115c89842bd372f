#include <stdint.h>

#include "cluster/cluster.h"

// Cookie 0 gives a null handle, so after a cookie miss the record holds no connection until the
// open succeeds.
static HRXHandle handle_of(uint64_t cookie)
{
    return reinterpret_cast<HRXHandle>(static_cast<uintptr_t>(cookie));
}

static uint64_t cookie_of(HRXHandle handle)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

int32_t get_remote_cluster_handle(cluster_context *ctx)
{
    static const char kLabel[] = "get_remote_cluster_handle";

    uint64_t cookie = HRXAgGetCookie(ctx->resource_name);
    ctx->remote = handle_of(cookie);
    if (cookie != 0) {
        YNA_LOG_DEBUG(kLabel,
                      "Remote cluster handle is retrieved from the previously stored cookie.");
        return 0;
    }

    /* The list keeps its own copies of the values, so the record's fields are passed as they
     * are and nothing needs releasing here but the list. */
    HRXCntlInfo cntl = nullptr;
    HRXFillCntlInfo(CNTL_START, nullptr, 0, &cntl);
    if (ctx->domain_type[0] != '\0') {
        YNA_LOG_DEBUG(kLabel, "Domain Type %s is specified by the user", ctx->domain_type);
        const char *value = ctx->domain_type;
        HRXFillCntlInfo(CNTL_DOMAIN_TYPE, &value, 1, &cntl);
    }
    if (ctx->broker_address[0] != '\0') {
        YNA_LOG_DEBUG(kLabel, "Broker IP %s is specified by the user", ctx->broker_address);
        const char *value = ctx->broker_address;
        HRXFillCntlInfo(CNTL_BROKER_ADDRESS, &value, 1, &cntl);
    }

    ctx->remote = HRXClusterOpen(ctx->remote_address, ctx->port, ctx->user_name, ctx->password,
                                 YNA_OPEN_TIMEOUT, cntl);
    if (!ctx->remote) {
        if (HRXErrorRecord *error = HRXApiGetLastError()) {
            YNA_LOG_NUMBERED(kLabel, 3, ctx->remote_address, error->id, yna_text(error->message));
            HRXFreeError();
        } else {
            YNA_LOG_DEBUG(kLabel, "Error in connecting to the remote cluster");
        }
        HRXFreeCntlInfo(cntl);
        return -1;
    }

    HRXAgSetCookie(ctx->resource_name, cookie_of(ctx->remote));
    YNA_LOG_DEBUG(kLabel, "Successfully openned a new connection to the remote cluster %s",
                  ctx->remote_address);
    HRXFreeCntlInfo(cntl);
    return 0;
}

int32_t get_local_cluster_handle(cluster_context *ctx)
{
    static const char kLabel[] = "get_local_cluster_handle";

    ctx->local = HRXClusterOpenLocal(YNA_OPEN_TIMEOUT, nullptr);
    if (!ctx->local) {
        YNA_REPORT_API_ERROR(kLabel, 4);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully connected to the local cluster.");
    return 0;
}

void close_lsg_cluster_handle(cluster_context *ctx)
{
    static const char kLabel[] = "close_lsg_cluster_handle";

    if (HRXClusterClose(ctx->local, 0) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 13);
        return;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully closed connection to the cluster.");
}

void close_cached_connection(const char *resource)
{
    static const char kLabel[] = "close_rsg_cluster_handle";

    uint64_t cookie = HRXAgGetCookie(resource);
    if (cookie == 0) {
        YNA_LOG_DEBUG(kLabel, "Cluster Handle Cookie is not set.");
        return;
    }
    /* Forgotten before the close, so a connection that failed to close is never reused. */
    HRXAgSetCookie(resource, 0);
    if (HRXClusterClose(handle_of(cookie), 0) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 6);
    } else {
        YNA_LOG_DEBUG(kLabel, "Successfully closed connection to the cluster.");
    }
}

void close_rsg_cluster_handle(cluster_context *ctx)
{
    close_cached_connection(ctx->resource_name);
    ctx->remote = nullptr;
}
