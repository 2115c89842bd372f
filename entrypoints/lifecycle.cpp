#include <string.h>

#include "entrypoints/entrypoints.h"
#include "markers/markers.h"

namespace {

/* The attributes whose change makes a cached remote connection stale. DomainType and
 * BrokerIp are left out on purpose: a change of them keeps the connection. */
const char *const kConnectionAttributes[] = {
    yna_attribute_name(YNA_ATTR_IP_ADDRESS), yna_attribute_name(YNA_ATTR_PORT),
    yna_attribute_name(YNA_ATTR_USERNAME), yna_attribute_name(YNA_ATTR_PASSWORD)};

void register_connection_attributes(const char *resource)
{
    for (const char *attribute : kConnectionAttributes)
        HRXAgRegister(resource, resource, attribute);
}

void unregister_connection_attributes(const char *resource)
{
    for (const char *attribute : kConnectionAttributes)
        HRXAgUnregister(resource, resource, attribute);
}

} /* namespace */

void yondra_open(const char *resource, const char *const *attr_list)
{
    resource_attributes attrs;
    int32_t hint = -1;
    if (resource == nullptr ||
        read_resource_attributes(attr_list, &attrs, YNA_READ_OPEN, &hint) != YNA_ARG_OK)
        return;
    /* Markers, cookies and registrations are all kept under the name: a cut one is another's. */
    if (yna_check_lengths("yondra_open", resource, nullptr) != 0)
        return;

    yna_call call(resource);
    int32_t dir_ok = call.obtain_dir();
    register_connection_attributes(resource);
    /* Without a marker directory the first probe cannot be prepared; message 370 said why. */
    if (dir_ok != 0)
        return;
    cluster_context *ctx = call.make_context(resource, attrs);

    if (get_local_cluster_handle(ctx) != 0)
        return;
    int32_t lsg_state = get_lsg_state(ctx, nullptr);
    close_lsg_cluster_handle(ctx);

    set_cookie(call.dir, resource, YNA_MARKER_FIRST_PROBE);
    delete_cookie(call.dir, resource, YNA_MARKER_OFFLINE_NODE);

    /* A request still in progress keeps its marker, so the first probe judges it as such. */
    bool keep_online_request;
    bool keep_offline_request;
    switch (lsg_state) {
    case -1:
    case STATE_PARTIAL:
        keep_online_request = true;
        keep_offline_request = true;
        break;
    case STATE_OFFLINE | STATE_STARTING:
    case STATE_PARTIAL | STATE_STARTING:
        keep_online_request = true;
        keep_offline_request = false;
        break;
    case STATE_ONLINE | STATE_STOPPING:
    case STATE_PARTIAL | STATE_STOPPING:
        keep_online_request = false;
        keep_offline_request = true;
        break;
    default:
        keep_online_request = false;
        keep_offline_request = false;
        break;
    }
    if (!keep_online_request)
        delete_cookie(call.dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    if (!keep_offline_request)
        delete_cookie(call.dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
}

void yondra_close(const char *resource, const char *const *attr_list)
{
    resource_attributes attrs;
    int32_t hint = -1;
    if (resource == nullptr ||
        read_resource_attributes(attr_list, &attrs, YNA_READ_CLOSE, &hint) != YNA_ARG_OK)
        return;
    if (yna_check_lengths("yondra_close", resource, nullptr) != 0)
        return;

    yna_call call(resource);
    cluster_context *ctx = call.make_context(resource, attrs);
    close_rsg_cluster_handle(ctx);

    /* Open and close have no answer: a marker fault shows only in message 370. */
    if (call.obtain_dir() == 0)
        delete_all_cookies(call.dir, resource);
    unregister_connection_attributes(resource);
}

void yondra_attr_changed(const char *resource, const char *changed_resource, void *arg3, void *arg4)
{
    (void)arg3;
    (void)arg4;

    YNA_LOG_DEBUG("yondra_attr_changed", "Attribute Changed EP got called.");
    if (resource == nullptr || changed_resource == nullptr ||
        strcmp(resource, changed_resource) != 0)
        return;
    if (yna_check_lengths("yondra_attr_changed", resource, nullptr) != 0)
        return;
    YNA_LOG_DEBUG("yondra_attr_changed", "Attribute for this resource changed.");

    {
        yna_resource_lock lock(resource);
        close_cached_connection(resource);
    }
    YNA_LOG_DEBUG("yondra_attr_changed", "Closed Remote Cluster Handle.");
}
