#include <string.h>

#include "cluster/cluster.h"

int32_t get_lsg_name(cluster_context *ctx, char **lsg_name)
{
    static const char kLabel[] = "get_lsg_name";

    if (HRXResGetGrpName(ctx->local, ctx->resource_name, lsg_name, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 9, ctx->resource_name);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved Local Service Group Name");
    return 0;
}

int32_t get_local_system_name(cluster_context *ctx, char **system)
{
    static const char kLabel[] = "get_local_system_name";

    if (HRXClusterGetServerName(ctx->local, system, nullptr) != 0) {
        YNA_REPORT_API_ERROR(kLabel, 10);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Successfully retrieved Local System Name");
    return 0;
}

/* What the two state walks hold while they look at the LSG's listing. */
struct lsg_listing {
    char *lsg_name;
    char *local_system_name;
    HRXStateInfo *states;
};

/* After the walk, in this order. */
static void release_listing(lsg_listing *l)
{
    HRXFreeStr(&l->lsg_name);
    HRXFreeStr(&l->local_system_name);
    HRXFreeStateInfo(&l->states);
}

/* Query of the LSG's listing shared by the two state walks; releases all it holds on
 * failure. */
static int32_t query_lsg_states(cluster_context *ctx, lsg_listing *l, const char *label)
{
    if (HRXObjGetState(ctx->local, OBJ_GROUP, l->lsg_name, 0, &l->states, nullptr) != 0) {
        YNA_REPORT_API_ERROR(label, 11, yna_text(l->lsg_name));
        HRXFreeStateInfo(&l->states);
        HRXFreeStr(&l->lsg_name);
        HRXFreeStr(&l->local_system_name);
        return -1;
    }
    YNA_LOG_DEBUG(label, "Successfully retrieved the Local Service Group (%s) State",
                  yna_text(l->lsg_name));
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

int32_t get_online_lsg_node(cluster_context *ctx, char *node)
{
    static const char kLabel[] = "get_online_lsg_node";

    lsg_listing l = {nullptr, nullptr, nullptr};
    if (get_lsg_name(ctx, &l.lsg_name) != 0)
        return -1;
    if (query_lsg_states(ctx, &l, kLabel) != 0)
        return -1;

    const HRXStateInfo *states = l.states;
    bool found = false;
    for (int32_t e = 0; states && states->entries && e < states->count && !found; ++e) {
        const HRXStateEntry *entry = &states->entries[e];
        for (int32_t i = 0; entry->items && i < entry->count; ++i) {
            const HRXStateItem *item = &entry->items[i];
            if (!is_online_state(item->state))
                continue;
            /* A longer name is cut: the buffer is the caller's fixed node buffer. */
            copy_bounded(node, yna_text(item->system), YNA_NAME_SIZE);
            YNA_LOG_DEBUG(kLabel, "Group (%s) is online on node (%s)", yna_text(l.lsg_name), node);
            found = true;
            break;
        }
    }

    release_listing(&l);
    return 0;
}

int32_t get_lsg_state(cluster_context *ctx, int32_t *flag_for_first_probe)
{
    static const char kLabel[] = "get_lsg_state";

    if (flag_for_first_probe)
        *flag_for_first_probe = YNA_FALSE;
    lsg_listing l = {nullptr, nullptr, nullptr};
    if (get_lsg_name(ctx, &l.lsg_name) != 0)
        return -1;
    if (get_local_system_name(ctx, &l.local_system_name) != 0) {
        HRXFreeStr(&l.lsg_name);
        return -1;
    }
    if (query_lsg_states(ctx, &l, kLabel) != 0)
        return -1;

    int32_t state = STATE_OFFLINE;
    const char *this_system = l.local_system_name;
    const HRXStateInfo *states = l.states;
    for (int32_t e = 0; states && states->entries && e < states->count; ++e) {
        const HRXStateEntry *entry = &states->entries[e];
        for (int32_t i = 0; entry->items && i < entry->count; ++i) {
            const HRXStateItem *item = &entry->items[i];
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

    release_listing(&l);
    return state;
}
