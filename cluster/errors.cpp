#include "cluster.h"

HRXErrorRecord *yna_fetch_error(cluster_context *ctx)
{
    ctx->last_error = HRXApiGetLastError();
    return ctx->last_error;
}

void yna_release_error(cluster_context *ctx)
{
    /* Only a record we hold is given back: a stray release could take a later failure's. */
    if (ctx->last_error)
        HRXFreeError();
    ctx->last_error = NULL;
}
