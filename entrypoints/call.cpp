#include <string.h>

#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

yna_call::yna_call(const char *resource) : lock(resource), has_ctx(false) { dir[0] = '\0'; }

yna_call::~yna_call()
{
    // ctx stays unset until make_context runs, so a call that returns earlier has no record to
    // release.
    if (has_ctx)
        release_context(&ctx);
}

int32_t yna_call::obtain_dir()
{
    get_cookie_dir(dir);
    return prepare_cookie_dir(dir);
}

cluster_context *yna_call::make_context(const char *resource, const resource_attributes &attrs)
{
    init_context(&ctx, resource, attrs.remote_address, attrs.port, attrs.user_name, attrs.password,
                 attrs.domain_type, attrs.broker_address);
    has_ctx = true;
    return &ctx;
}

uint32_t yna_command_preamble(const char *label, const char *resource, const char *const *attr_list,
                              resource_attributes *attrs)
{
    int32_t hint = -1;
    /* Markers, cookies and the LSG are all found by the resource's name. */
    if (resource == nullptr)
        return YNA_COMMAND_ARGS_MISSING;
    if (read_resource_attributes(attr_list, attrs, YNA_READ_COMMAND, &hint) != YNA_ARG_OK)
        return YNA_COMMAND_ARGS_MISSING;
    if (yna_check_lengths(label, resource, attrs) != 0)
        return 1;
    return 0;
}

int32_t yna_check_command_config(const char *label, const resource_attributes &attrs,
                                 const cluster_context *ctx)
{
    if (yna_check_control_mode(label, attrs.control_mode_copy) != 0)
        return -1;
    /* A garbled password would reach the remote cluster's login and may lock the account. */
    if (ctx->password_decoded != YNA_TRUE)
        return -1;
    return 0;
}

int32_t yna_parallel_online_node(cluster_context *ctx, const char *resource,
                                 int32_t *parallel_class, char *node)
{
    // Defaults go in first because the class lookup's result is ignored; any class but plain
    // parallel then returns 0 with node empty.
    node[0] = '\0';
    *parallel_class = YNA_LSG_FAILOVER;
    (void)get_lsg_parallel_attr(ctx, resource, parallel_class);
    if (*parallel_class != YNA_LSG_PARALLEL)
        return 0;
    return get_online_lsg_node(ctx, node) == 0 ? 0 : -1;
}
