#include <string.h>

#include "entrypoints/evaluate_internal.h"

/* Values of ReturnIntOffline beyond this many are never looked at. */
enum { MAX_INT_OFFLINE_VALUES = 3 };

/* The whole states the tables list, each compared as a whole value. */
namespace {
enum : int32_t {
    ON = STATE_ONLINE,
    PART = STATE_PARTIAL,
    OFF_START = STATE_OFFLINE | STATE_STARTING,
    PART_START = STATE_PARTIAL | STATE_STARTING,
    ON_STOP = STATE_ONLINE | STATE_STOPPING,
    PART_STOP = STATE_PARTIAL | STATE_STOPPING,
    FLT_PART = STATE_FAULTED | STATE_PARTIAL,
    FLT_PART_STOP = STATE_FAULTED | STATE_PARTIAL | STATE_STOPPING,
    OFF = STATE_OFFLINE,
    OFF_FLT = STATE_OFFLINE | STATE_FAULTED,
};
} /* namespace */

/* {LSG state, RSG state} */
/* clang-format off */
const int32_t online_pairs[38][2] = {
    {OFF_START, ON},
    {PART_START, ON},
    {ON, OFF_START},            {ON, PART_START},            {ON, ON},
    {ON, ON_STOP},              {ON, PART_STOP},             {ON, PART},
    {ON_STOP, OFF_START},       {ON_STOP, PART_START},       {ON_STOP, ON},
    {ON_STOP, ON_STOP},         {ON_STOP, PART_STOP},        {ON_STOP, PART},
    {PART_STOP, OFF_START},     {PART_STOP, PART_START},     {PART_STOP, ON},
    {PART_STOP, ON_STOP},       {PART_STOP, PART_STOP},      {PART_STOP, PART},
    {PART, OFF_START},          {PART, PART_START},          {PART, ON},
    {PART, ON_STOP},            {PART, PART_STOP},           {PART, PART},
    {FLT_PART, OFF_START},      {FLT_PART, PART_START},      {FLT_PART, ON},
    {FLT_PART, ON_STOP},        {FLT_PART, PART_STOP},       {FLT_PART, PART},
    {FLT_PART_STOP, OFF_START}, {FLT_PART_STOP, PART_START}, {FLT_PART_STOP, ON},
    {FLT_PART_STOP, ON_STOP},   {FLT_PART_STOP, PART_STOP},  {FLT_PART_STOP, PART},
};

const int32_t idle_node_online_pairs[4][2] = {
    {OFF, ON},
    {OFF, PART},
    {OFF_FLT, ON},
    {OFF_FLT, PART},
};
/* clang-format on */

int32_t parse_return_int_offline(yna_arg_list list, int32_t *hint, int32_t *int_offline_mask)
{
    yna_arg_cursor c;
    yna_cursor_init(&c, list);
    if (hint)
        c.hint = *hint;
    int32_t rc = yna_parse_return_int_offline(&c, int_offline_mask);
    if (hint)
        *hint = c.hint;
    return rc;
}

int32_t yna_parse_return_int_offline(yna_arg_cursor *cursor, int32_t *int_offline_mask)
{
    const char *count_text = nullptr;
    const char *value = nullptr;
    int32_t mask = 0;
    int32_t count;
    int32_t i;

    *int_offline_mask = 0;
    if (yna_cursor_value(cursor, yna_attribute_name(YNA_ATTR_RETURN_INT_OFFLINE), &count_text,
                         -1) != YNA_ARG_OK)
        return -1;

    count = yna_decimal_value(count_text);
    if (count > MAX_INT_OFFLINE_VALUES)
        count = MAX_INT_OFFLINE_VALUES;

    for (i = 1; i <= count; ++i) {
        YNA_LOG_DEBUG(MONITOR_LABEL, "Counter: [%d], Num_IntOffline: [%d]", i, count);
        value = nullptr;
        if (yna_cursor_value(cursor, yna_attribute_name(YNA_ATTR_RETURN_INT_OFFLINE), &value, i) !=
            YNA_ARG_OK)
            return -1;
        if (value == nullptr)
            return -1;
        /* An empty entry is allowed and means nothing. */
        int32_t bit = value[0] == '\0' ? 0 : -1;
        for (const yna_policy_value &known : yna_return_int_offline_values) {
            if (strcmp(value, known.word) == 0)
                bit = known.bit;
        }
        if (bit < 0) {
            YNA_LOG_NUMBERED(MONITOR_LABEL, 360, value);
            return -1;
        }
        mask |= bit;
    }

    *int_offline_mask = mask;
    return 0;
}

static int32_t find_pair(const int32_t (*table)[2], size_t rows, int32_t lsg_state,
                         int32_t rsg_state)
{
    size_t i;

    for (i = 0; i < rows; ++i) {
        if (table[i][0] == lsg_state && table[i][1] == rsg_state)
            return YNA_PAIR_LISTED;
    }
    return YNA_PAIR_NOT_LISTED;
}

int32_t is_online_pair(int32_t lsg_state, int32_t rsg_state)
{
    return find_pair(online_pairs, sizeof online_pairs / sizeof online_pairs[0], lsg_state,
                     rsg_state);
}

int32_t is_idle_node_online_pair(int32_t lsg_state, int32_t rsg_state)
{
    return find_pair(idle_node_online_pairs,
                     sizeof idle_node_online_pairs / sizeof idle_node_online_pairs[0], lsg_state,
                     rsg_state);
}

static int32_t offline_verdict(int32_t lsg_state, int32_t rsg_state, int32_t int_offline_mask)
{
    if (int_offline_mask == 0)
        return MON_OFFLINE;
    // Intentional offline needs the local group plainly online or partial. A requested online
    // replaces the local state with OFFLINE|STARTING, so it ends here as ordinary offline.
    if (lsg_state != STATE_ONLINE && lsg_state != STATE_PARTIAL)
        return MON_OFFLINE;
    // The comparison is exact: OFFLINE|FAULTED does not match here and needs the RemoteFaulted bit
    // below.
    if ((int_offline_mask & YNA_INTOFF_REMOTE_OFFLINE) && rsg_state == STATE_OFFLINE) {
        YNA_LOG_NUMBERED(MONITOR_LABEL, 16820);
        return MON_INTENTIONAL_OFFLINE;
    }
    if ((int_offline_mask & YNA_INTOFF_REMOTE_FAULTED) &&
        (rsg_state == (STATE_OFFLINE | STATE_FAULTED) ||
         rsg_state == (STATE_FAULTED | STATE_PARTIAL) ||
         rsg_state == (STATE_FAULTED | STATE_PARTIAL | STATE_STOPPING))) {
        YNA_LOG_NUMBERED(MONITOR_LABEL, 16821);
        return MON_INTENTIONAL_OFFLINE;
    }
    return MON_OFFLINE;
}

static int32_t online_verdict(int32_t rsg_state, int32_t int_offline_mask)
{
    if (int_offline_mask == 0)
        return MON_ONLINE;
    if ((int_offline_mask & YNA_INTOFF_REMOTE_PARTIAL) && rsg_state == STATE_PARTIAL) {
        YNA_LOG_NUMBERED(MONITOR_LABEL, 16822);
        return MON_INTENTIONAL_OFFLINE;
    }
    return MON_ONLINE;
}

monitor_evaluation evaluate_monitor_state(int32_t lsg_state, int32_t rsg_state,
                                          int32_t parallel_class,
                                          int32_t on_offline_monitoring_node,
                                          int32_t online_requested, int32_t int_offline_mask)
{
    monitor_evaluation out;
    int32_t online;

    if (online_requested == YNA_TRUE) {
        /* The online was asked through this resource: until the RSG is up the LSG counts as
         * starting, whatever it does here. */
        lsg_state = STATE_OFFLINE | STATE_STARTING;
        YNA_LOG_DEBUG(MONITOR_LABEL,
                      "User called 'hrxobj -online' for the resource. Defaulting the Local "
                      "Service Group State as OFFLINE|STARTING.");
    }
    YNA_LOG_DEBUG(MONITOR_LABEL, "Both RSG and LSG States are retrieved correctly.");

    online = is_online_pair(lsg_state, rsg_state) == YNA_PAIR_LISTED;
    // The idle-node table can add an online but not take one away. {1, 8} is missing from
    // online_pairs, so a failover group is judged offline on it, unless on_offline_monitoring_node
    // is set, which makes it online.
    if ((parallel_class != YNA_LSG_FAILOVER || on_offline_monitoring_node == YNA_TRUE) &&
        is_idle_node_online_pair(lsg_state, rsg_state) == YNA_PAIR_LISTED)
        online = 1;

    out.monitor_result = online ? online_verdict(rsg_state, int_offline_mask)
                                : offline_verdict(lsg_state, rsg_state, int_offline_mask);

    // Intentional offline counts as not online here, so a failover group gets its offline markers
    // even when the pair itself was listed as online.
    if (out.monitor_result == MON_ONLINE)
        out.marker_group = YNA_GROUP_SET_ONLINE_NODE;
    else if (parallel_class == YNA_LSG_FAILOVER)
        out.marker_group = YNA_GROUP_SET_OFFLINE_NODE;
    else
        /* other nodes of a parallel group may still run it: leave this node's markers */
        out.marker_group = YNA_GROUP_NONE;
    return out;
}
