/*
 * Finds the local service group that owns the resource and reads its state across the systems. The
 * group and system names and the state listing are parked in the record while an operation runs
 * and released before it ends. Both walks need an open ctx->handle and the resource name; one
 * looks for a node where the group is up, the other for the state on this system.
 */
#include <string.h>

#include "cluster.h"

// On success ctx->lsg_name is the caller's to release with HRXFreeStr, as the walks here and
// get_lsg_parallel_attr do.
int32_t get_lsg_name(cluster_context *ctx)
{
    static const char kLabel[] = "get_lsg_name";

    if (HRXResGetGrpName(ctx->handle, ctx->resource_name, &ctx->lsg_name, NULL) != 0) {
        YNA_REPORT_API_ERROR(ctx, kLabel, 9, ctx->resource_name);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved Local Service Group Name");
    return 0;
}

int32_t get_local_system_name(cluster_context *ctx)
{
    static const char kLabel[] = "get_local_system_name";

    if (HRXClusterGetServerName(ctx->handle, &ctx->local_system_name, NULL) != 0) {
        YNA_REPORT_API_ERROR(ctx, kLabel, 10);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved Local System Name");
    return 0;
}

/* Query of the LSG's listing shared by the two state walks; releases both names on failure. */
static int32_t query_lsg_states(cluster_context *ctx, const char *label)
{
    if (HRXObjGetState(ctx->handle, ctx->object_type, ctx->lsg_name, 0, &ctx->group_states,
                       NULL) != 0) {
        // Reported before the releases below, because the message still uses lsg_name.
        YNA_REPORT_API_ERROR(ctx, label, 11, yna_text(ctx->lsg_name));
        HRXFreeStateInfo(&ctx->group_states);
        HRXFreeStr(&ctx->lsg_name);
        HRXFreeStr(&ctx->local_system_name);
        return -1;
    }
    YNA_LOG_DEBUG(label, "Successfully retrieved the Local Service Group (%s) State",
                  yna_text(ctx->lsg_name));
    return 0;
}

// Compares the whole state word, not single bits: a group starting from offline or partial counts
// as online, while STATE_PARTIAL alone does not.
static bool is_online_state(uint32_t state)
{
    return state == STATE_ONLINE || state == (STATE_OFFLINE | STATE_STARTING) ||
           state == (STATE_PARTIAL | STATE_STARTING);
}

// A combination not listed counts as active, so STATE_PARTIAL alone or STATE_OFFLINE with
// STATE_STARTING raises the flag in get_lsg_state.
static bool is_inactive_state(uint32_t state)
{
    return state == STATE_OFFLINE || state == (STATE_OFFLINE | STATE_FAULTED) ||
           state == (STATE_FAULTED | STATE_PARTIAL) ||
           state == (STATE_FAULTED | STATE_PARTIAL | STATE_STOPPING);
}

// Returns 0 even when no node is online; the caller tells by the buffer still being empty. The
// first match in listing order wins, so a group online on two nodes yields just the first.
int32_t get_online_lsg_node(cluster_context *ctx, char *node)
{
    static const char kLabel[] = "get_online_lsg_node";

    if (get_lsg_name(ctx) != 0)
        return -1;
    if (query_lsg_states(ctx, kLabel) != 0)
        return -1;

    const HRXStateInfo *states = ctx->group_states;
    bool found = false;
    for (int32_t e = 0; states && states->entries && e < states->count && !found; ++e) {
        const HRXStateEntry *entry = &states->entries[e];
        for (int32_t i = 0; entry->items && i < entry->count; ++i) {
            const HRXStateItem *item = &entry->items[i];
            if (!is_online_state(item->state))
                continue;
            /* A longer name is cut: the buffer is the caller's fixed node buffer. */
            copy_bounded(node, yna_text(item->system), YNA_NAME_SIZE);
            YNA_LOG_DEBUG(kLabel, "Group (%s) is online on node (%s)", yna_text(ctx->lsg_name),
                          node);
            found = true;
            break;
        }
    }

    HRXFreeStr(&ctx->lsg_name);
    HRXFreeStr(&ctx->local_system_name);
    HRXFreeStateInfo(&ctx->group_states);
    return 0;
}

// With this system offline and another online, it returns STATE_OFFLINE and sets the flag to
// YNA_TRUE; with the two swapped, it returns STATE_ONLINE and the flag stays YNA_FALSE.
int32_t get_lsg_state(cluster_context *ctx, int32_t *flag_for_first_probe)
{
    static const char kLabel[] = "get_lsg_state";

    if (flag_for_first_probe)
        *flag_for_first_probe = YNA_FALSE;
    if (get_lsg_name(ctx) != 0)
        return -1;
    if (get_local_system_name(ctx) != 0) {
        HRXFreeStr(&ctx->lsg_name);
        return -1;
    }
    // Nothing to release on this path: query_lsg_states has already given back both names.
    if (query_lsg_states(ctx, kLabel) != 0)
        return -1;

    // Stays the answer when the listing is empty or has no item for this system.
    int32_t state = STATE_OFFLINE;
    const char *this_system = ctx->local_system_name;
    const HRXStateInfo *states = ctx->group_states;
    for (int32_t e = 0; states && states->entries && e < states->count; ++e) {
        const HRXStateEntry *entry = &states->entries[e];
        for (int32_t i = 0; entry->items && i < entry->count; ++i) {
            const HRXStateItem *item = &entry->items[i];
            // The match is case-sensitive, and an item without a system name is treated as another
            // system. The walk goes on after a match because later items can still raise the flag.
            if (this_system && item->system && strcmp(item->system, this_system) == 0) {
                state = static_cast<int32_t>(item->state);
                YNA_LOG_DEBUG(kLabel, "State of the Local Serive Group on Local System is %d",
                              state);
            } else if (!is_inactive_state(item->state) && flag_for_first_probe) {
                *flag_for_first_probe = YNA_TRUE;
            }
        }
    }
    if (flag_for_first_probe && *flag_for_first_probe == YNA_TRUE)
        YNA_LOG_DEBUG(kLabel, "flag_for_first_probe is YNA_TRUE");

    HRXFreeStr(&ctx->lsg_name);
    HRXFreeStr(&ctx->local_system_name);
    HRXFreeStateInfo(&ctx->group_states);
    return state;
}
