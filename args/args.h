/* The attribute argument list the framework passes: lookups by name and index, the reporter
 * of malformed lists, and reading, normalising and verifying a resource's connection
 * attributes. Stateless; values handed out point into the caller's list. Safe from any thread. */
#ifndef YONDRA_ARGS_H
#define YONDRA_ARGS_H

#include <stddef.h>
#include <stdint.h>

#include "agent/agent.h"
#include "args/schema.h"

/* Error ids of the lookups. */
enum {
    YNA_ARG_OK = 0,
    YNA_ARG_NO_NAME = 1,
    YNA_ARG_NO_LIST = 2,
    YNA_ARG_NOT_FOUND = 3,
    YNA_ARG_LIST_INVALID = 4,
    YNA_ARG_BAD_INDEX = 5,
    YNA_ARG_COUNT_NOT_NUMBER = 6,
    YNA_ARG_NO_RESULT = 7
};

/* Null-terminated list of records: name, count text, count values. */
typedef const char *const *yna_arg_list;

/* Decimal value of a text: leading white space, optional sign, digits up to the first other
 * character; no digits (or null) is 0. Values beyond 32 bits saturate. */
int32_t yna_decimal_value(const char *text);

/* 0 and the name's position in *hint, or error id 1, 2, 3 or 4 (already reported). */
int32_t find_attribute(yna_arg_list list, const char *name, int32_t *hint);
/* Index >= 1: that value; index <= 0: the count text. 0, or error id 1..5 or 7 (already
 * reported); *value is left unchanged on error. */
int32_t get_attribute_value(yna_arg_list list, const char *name, const char **value, int32_t *hint,
                            int32_t index);
/* One call's reader of one list: the hint of every lookup, and how far the list is known to
 * hold texts, so that a hinted lookup costs one comparison however long the list is. */
enum { YNA_CURSOR_RECORDS = 32 };

typedef struct yna_arg_cursor {
    yna_arg_list list;
    int32_t hint;
    int64_t checked; /* positions below this hold texts */
    /* The well-formed records met so far from the list's start, so that the next walk compares
     * their names without reading their counts again; the walk goes on at walked. */
    int32_t records[YNA_CURSOR_RECORDS];
    int32_t record_count;
    int64_t walked;
} yna_arg_cursor;

void yna_cursor_init(yna_arg_cursor *cursor, yna_arg_list list);
/* find_attribute and get_attribute_value on the cursor's list with its hint. */
int32_t yna_cursor_find(yna_arg_cursor *cursor, const char *name);
int32_t yna_cursor_value(yna_arg_cursor *cursor, const char *name, const char **value,
                         int32_t index);

/* Logs the id's text as a debug message (source "HRXAgHelper") and returns the id. */
uint32_t hrxag_print_error(uint32_t id, const char *name, const char *count_text, int32_t index);

/* ControlMode as the calls act on it: not set (absent or empty), none of the three, or one. */
#define YNA_CONTROL_ENUM_(id, text) YNA_CONTROL_##id,
typedef enum yna_control_mode {
    YNA_CONTROL_UNSET = 0,
    YNA_CONTROL_INVALID,
    YNA_CONTROL_MODES(YNA_CONTROL_ENUM_)
} yna_control_mode;
#undef YNA_CONTROL_ENUM_

/* The value without regard to case, blanks and tabs; null or empty is YNA_CONTROL_UNSET. */
yna_control_mode yna_parse_control_mode(const char *text);
/* The modes in which offline and clean leave the RSG alone. */
static inline bool yna_offline_is_no_op(yna_control_mode mode)
{
    return mode == YNA_CONTROL_MONITOR_ONLY || mode == YNA_CONTROL_ONLINE_ONLY;
}

typedef struct resource_attributes {
    const char *remote_address;
    int32_t port;
    const char *user_name;
    const char *password;
    const char *group_name;
    const char *sys_name;
    const char *control_mode;
    int32_t offline_wait_time;
    const char *domain_type;
    const char *broker_address;
    char control_mode_copy[YNA_MODE_SIZE];
    char sys_name_copy[YNA_NAME_SIZE];
    /* control_mode_copy parsed; YNA_CONTROL_UNSET in the modes that make no copies. */
    yna_control_mode control;
} resource_attributes;

/* What each entry point does after the ten lookups. */
typedef enum yna_read_mode {
    YNA_READ_COMMAND, /* online, offline, clean: port default, copies stripped */
    YNA_READ_MONITOR, /* copies made, not stripped; no port default (verify_attributes does both) */
    YNA_READ_OPEN,    /* port default; no copies */
    YNA_READ_CLOSE    /* values converted only */
} yna_read_mode;

/* Ten lookups in the fixed order with one hint (hint may be null; when given it is set to -1
 * first and left for the caller's later lookups). 0, or the first failed lookup's error id;
 * on failure nothing beyond the lookup's own message is logged. */
int32_t read_resource_attributes(yna_arg_list list, resource_attributes *attrs, yna_read_mode mode,
                                 int32_t *hint);
/* The same on a cursor whose hint the call's later lookups go on with. */
int32_t yna_read_attributes(yna_arg_cursor *cursor, resource_attributes *attrs, yna_read_mode mode);
/* Drops blanks and tabs among the first count characters, in place; cuts the rest. */
void strip_blanks(char *text, size_t count);
/* The monitor's check: messages 351..357. 0 usable, -1 not. */
int32_t verify_attributes(const char *remote_address, int32_t *port, const char *user_name,
                          const char *password, const char *group_name, char *sys_name_copy,
                          char *control_mode_copy);
/* Its control-mode part, for every call that acts on it: message 356 when empty, 357 when none
 * of MonitorOnly, OnlineOnly and OnOff, logged under label. 0 usable, -1 not. */
int32_t yna_check_control_mode(const char *label, const char *control_mode);

/* Before anything is contacted: the resource's name and, when attrs is given, the texts the
 * call copies into fields of YNA_NAME_SIZE (IpAddress, Username, Password, GroupName,
 * HRXSysName, DomainType, BrokerIp) fit them. Message 361 under label for the first that does
 * not. 0 all fit, -1 not. */
int32_t yna_check_lengths(const char *label, const char *resource,
                          const resource_attributes *attrs);

/* ASCII comparison without regard to case; null equals nothing. */
int32_t yna_equals_nocase(const char *a, const char *b);
/* 1 when the stripped system name is "ANY" in any case. */
int32_t yna_is_any_system(const char *sys_name_copy);

#endif
