#include "args/args.h"

#include <string.h>

#define YNA_HELPER_SOURCE "HRXAgHelper"
#define YNA_HELPER_LABEL "hrxag_print_error"

enum { YNA_ERROR_TEXT_SIZE = 1024 };

static int yna_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t yna_decimal_value(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (yna_is_space(*p))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    /* Accumulate the magnitude in 64 bits and stop growing once past the 32-bit range, so a
     * long digit run saturates instead of overflowing. */
    int64_t magnitude = 0;
    const int64_t limit = static_cast<int64_t>(INT32_MAX) + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude < limit)
            magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative)
        return magnitude >= limit ? INT32_MIN : static_cast<int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

uint32_t hrxag_print_error(uint32_t id, const char *name, const char *count_text, int32_t index)
{
    if (id == YNA_ARG_OK)
        return id;

    char text[YNA_ERROR_TEXT_SIZE];
    text[0] = '\0';
    const char *n = yna_text(name);
    const char *c = yna_text(count_text);
    switch (id) {
    case YNA_ARG_NO_NAME:
        HRXAgSnprintf(text, sizeof text, "Attribute argument is pointing to NULL.");
        break;
    case YNA_ARG_NO_LIST:
        HRXAgSnprintf(text, sizeof text, "Attribute:%s:Argument list is pointing to NULL.", n);
        break;
    case YNA_ARG_NOT_FOUND:
        HRXAgSnprintf(text, sizeof text, "Attribute %s not found in the argument list.", n);
        break;
    case YNA_ARG_LIST_INVALID:
        HRXAgSnprintf(text, sizeof text, "Attribute:%s:Argument list is not valid.", n);
        break;
    case YNA_ARG_BAD_INDEX:
        HRXAgSnprintf(text, sizeof text,
                      "Attribute:%s:Index %d is not valid. Total number of elements is %s.", n,
                      static_cast<int>(index), c);
        break;
    case YNA_ARG_COUNT_NOT_NUMBER:
        HRXAgSnprintf(text, sizeof text, "Attribute:%s:Number of elements %s is not a number.", n,
                      c);
        break;
    case YNA_ARG_NO_RESULT:
        HRXAgSnprintf(text, sizeof text, "Value argument is pointing to NULL.");
        break;
    default: HRXAgSnprintf(text, sizeof text, "Unknown error id:%d.", static_cast<int>(id)); break;
    }
    text[sizeof text - 1] = '\0';
    /* Names come from the list: the text is an argument, never the format. */
    HRXAgLogDbgMsg1(0, YNA_HELPER_LABEL, YNA_HELPER_SOURCE, __LINE__, 0, "%s", text);
    return id;
}

static int32_t report(uint32_t id, const char *name)
{
    return static_cast<int32_t>(hrxag_print_error(id, name, nullptr, -1));
}

/* A hint is only trusted when every position up to it is known to hold a text: a stale or
 * foreign hint beyond the terminator is then never dereferenced. What was checked once in a
 * call is not checked again. */
static int hint_within_list(yna_arg_cursor *c)
{
    if (c->hint < 0)
        return 0;
    // With checked 3 and hint 8 this tests positions 3 to 8 and leaves checked at 9; a null at 5
    // leaves it at 5 and rejects the hint. A hint below checked costs no test at all.
    for (int64_t i = c->checked; i <= c->hint; ++i) {
        if (!c->list[i])
            return 0;
        c->checked = i + 1;
    }
    return 1;
}

// Only ever raises the mark: looking up an early record must not forget what a longer walk has
// already proved.
static void mark_checked(yna_arg_cursor *c, int64_t below)
{
    if (below > c->checked)
        c->checked = below;
}

void yna_cursor_init(yna_arg_cursor *cursor, yna_arg_list list)
{
    // A hint of -1 means none. The records array may stay unset, because record_count 0 keeps it
    // from being read.
    cursor->list = list;
    cursor->hint = -1;
    cursor->checked = 0;
    cursor->record_count = 0;
    cursor->walked = 0;
}

int32_t yna_cursor_find(yna_arg_cursor *c, const char *name)
{
    yna_arg_list list = c->list;
    if (!name)
        return report(YNA_ARG_NO_NAME, nullptr);
    if (!list)
        return report(YNA_ARG_NO_LIST, name);

    if (hint_within_list(c) && strcmp(list[c->hint], name) == 0)
        return YNA_ARG_OK;

    /* The records an earlier walk of this call went past: only their names are compared. */
    for (int32_t i = 0; i < c->record_count; ++i) {
        const char *seen = list[c->records[i]];
        if (seen[0] == name[0] && strcmp(seen, name) == 0) {
            c->hint = c->records[i];
            return YNA_ARG_OK;
        }
    }

    /* Positions in 64 bits: a huge count cannot wrap the walk backwards. Each position is
     * checked before the next is read, so the walk never passes the terminator. */
    int64_t pos = c->walked;
    while (list[pos]) {
        if (strcmp(list[pos], name) == 0) {
            mark_checked(c, pos + 1);
            c->hint = static_cast<int32_t>(pos);
            return YNA_ARG_OK;
        }
        const char *count_text = list[pos + 1];
        if (!count_text)
            return report(YNA_ARG_LIST_INVALID, name);
        int32_t count = yna_decimal_value(count_text);
        if (count < 0)
            return report(YNA_ARG_LIST_INVALID, name);
        int64_t next = pos + 2 + static_cast<int64_t>(count);
        for (int64_t i = pos + 2 > c->checked ? pos + 2 : c->checked; i < next; ++i) {
            if (!list[i])
                return report(YNA_ARG_LIST_INVALID, name);
        }
        mark_checked(c, next);
        /* The hint is 32 bits; a list that long cannot be described by it. */
        if (next > INT32_MAX)
            return report(YNA_ARG_LIST_INVALID, name);
        /* Remembered only while every record before it is, so the walk can go on from here. */
        if (pos == c->walked && c->record_count < YNA_CURSOR_RECORDS) {
            c->records[c->record_count++] = static_cast<int32_t>(pos);
            c->walked = next;
        }
        pos = next;
    }
    return report(YNA_ARG_NOT_FOUND, name);
}

int32_t yna_cursor_value(yna_arg_cursor *c, const char *name, const char **value, int32_t index)
{
    if (!value)
        return report(YNA_ARG_NO_RESULT, name);

    int32_t rc = yna_cursor_find(c, name);
    if (rc != YNA_ARG_OK)
        return rc;

    /* The found position holds a text, so the next one is within the list. */
    yna_arg_list list = c->list;
    const int64_t p = c->hint;
    const char *count_text = list[p + 1];
    if (!count_text)
        return report(YNA_ARG_LIST_INVALID, name);
    mark_checked(c, p + 2);
    if (index <= 0) {
        *value = count_text;
        return YNA_ARG_OK;
    }
    if (index > yna_decimal_value(count_text))
        return static_cast<int32_t>(hrxag_print_error(YNA_ARG_BAD_INDEX, name, count_text, index));
    const int64_t last = p + 1 + static_cast<int64_t>(index);
    for (int64_t i = p + 2 > c->checked ? p + 2 : c->checked; i <= last; ++i) {
        if (!list[i])
            return report(YNA_ARG_LIST_INVALID, name);
    }
    mark_checked(c, last + 1);
    *value = list[last];
    return YNA_ARG_OK;
}

// Uses a cursor that lives for this call only. Just the hint survives, so the positions up to it
// are tested again on each call.
int32_t find_attribute(yna_arg_list list, const char *name, int32_t *hint)
{
    yna_arg_cursor c;
    yna_cursor_init(&c, list);
    if (hint)
        c.hint = *hint;
    int32_t rc = yna_cursor_find(&c, name);
    if (hint)
        *hint = c.hint;
    return rc;
}

int32_t get_attribute_value(yna_arg_list list, const char *name, const char **value, int32_t *hint,
                            int32_t index)
{
    yna_arg_cursor c;
    yna_cursor_init(&c, list);
    if (hint)
        c.hint = *hint;
    int32_t rc = yna_cursor_value(&c, name, value, index);
    if (hint)
        *hint = c.hint;
    return rc;
}

// Compacts in place, which works because out never gets ahead of in: " On Off" with count 7
// becomes "OnOff". The terminator can land at text[count], so the buffer must have room for count
// + 1 characters.
void strip_blanks(char *text, size_t count)
{
    if (!text)
        return;
    size_t out = 0;
    for (size_t in = 0; in < count && text[in] != '\0'; ++in) {
        if (text[in] != ' ' && text[in] != '\t')
            text[out++] = text[in];
    }
    text[out] = '\0';
}

int32_t read_resource_attributes(yna_arg_list list, resource_attributes *attrs, yna_read_mode mode,
                                 int32_t *hint)
{
    yna_arg_cursor c;
    yna_cursor_init(&c, list);
    int32_t rc = yna_read_attributes(&c, attrs, mode);
    if (hint && attrs)
        *hint = c.hint;
    return rc;
}

int32_t yna_read_attributes(yna_arg_cursor *cursor, resource_attributes *attrs, yna_read_mode mode)
{
    if (!attrs)
        return report(YNA_ARG_NO_RESULT, nullptr);
    /* As if cleared; the two copies only need to start empty. */
    attrs->remote_address = nullptr;
    attrs->port = 0;
    attrs->user_name = nullptr;
    attrs->password = nullptr;
    attrs->group_name = nullptr;
    attrs->sys_name = nullptr;
    attrs->control_mode = nullptr;
    attrs->offline_wait_time = 0;
    attrs->domain_type = nullptr;
    attrs->broker_address = nullptr;
    attrs->control_mode_copy[0] = '\0';
    attrs->sys_name_copy[0] = '\0';
    attrs->control = YNA_CONTROL_UNSET;
    cursor->hint = -1;

    const char *port_text = nullptr;
    const char *wait_text = nullptr;
    /* The ten records every entry point needs, in the schema's order. */
    const char **const values[] = {
        &attrs->remote_address, &port_text,         &attrs->user_name,
        &attrs->password,       &attrs->group_name, &attrs->sys_name,
        &attrs->control_mode,   &wait_text,         &attrs->domain_type,
        &attrs->broker_address,
    };
    static_assert(sizeof values / sizeof values[0] == YNA_ATTR_RETURN_INT_OFFLINE,
                  "one value for each attribute every entry point reads");
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        int32_t rc = yna_cursor_value(cursor, yna_attributes[i].name, values[i], 1);
        if (rc != YNA_ARG_OK)
            return rc;
    }

    attrs->port = yna_decimal_value(port_text);
    attrs->offline_wait_time = yna_decimal_value(wait_text);
    /* Handed back as an unsigned wait: a negative one would read as about 136 years. */
    if (attrs->offline_wait_time < 0)
        attrs->offline_wait_time = 0;

    if (mode == YNA_READ_COMMAND || mode == YNA_READ_OPEN) {
        if (attrs->port < 1 || attrs->port > 65535)
            attrs->port = YNA_DEFAULT_PORT;
    }
    if (mode == YNA_READ_COMMAND || mode == YNA_READ_MONITOR) {
        HRXAgStrlcpy(attrs->control_mode_copy, attrs->control_mode,
                     sizeof attrs->control_mode_copy);
        HRXAgStrlcpy(attrs->sys_name_copy, attrs->sys_name, sizeof attrs->sys_name_copy);
        attrs->control_mode_copy[sizeof attrs->control_mode_copy - 1] = '\0';
        attrs->sys_name_copy[sizeof attrs->sys_name_copy - 1] = '\0';
    }
    if (mode == YNA_READ_COMMAND) {
        strip_blanks(attrs->control_mode_copy, strlen(attrs->control_mode_copy));
        strip_blanks(attrs->sys_name_copy, strlen(attrs->sys_name_copy));
    }
    attrs->control = yna_parse_control_mode(attrs->control_mode_copy);
    return YNA_ARG_OK;
}

static char lower_ascii(char c);

static int is_set(const char *text) { return text && text[0] != '\0'; }

// Stops at the first failure, so at most one message is logged per call. It also edits its
// arguments: an unusable *port is replaced and both copies are stripped, but only if the checks
// before those steps pass.
int32_t verify_attributes(const char *remote_address, int32_t *port, const char *user_name,
                          const char *password, const char *group_name, char *sys_name_copy,
                          char *control_mode_copy)
{
    if (!is_set(remote_address)) {
        YNA_LOG_NUMBERED("verify_attributes", 351);
        return -1;
    }
    if (port && (*port < 1 || *port > 65535))
        *port = YNA_DEFAULT_PORT;
    if (!is_set(user_name)) {
        YNA_LOG_NUMBERED("verify_attributes", 352);
        return -1;
    }
    if (!is_set(password)) {
        YNA_LOG_NUMBERED("verify_attributes", 353);
        return -1;
    }
    if (!is_set(group_name)) {
        YNA_LOG_NUMBERED("verify_attributes", 354);
        return -1;
    }
    if (control_mode_copy)
        strip_blanks(control_mode_copy, strlen(control_mode_copy));
    if (sys_name_copy)
        strip_blanks(sys_name_copy, strlen(sys_name_copy));
    // Tested after stripping, so a name made only of blanks counts as not set, as does a null
    // copy.
    if (!is_set(sys_name_copy)) {
        YNA_LOG_NUMBERED("verify_attributes", 355);
        return -1;
    }
    return yna_check_control_mode("verify_attributes", control_mode_copy);
}

int32_t yna_check_control_mode(const char *label, const char *control_mode)
{
    switch (yna_parse_control_mode(control_mode)) {
    case YNA_CONTROL_UNSET: YNA_LOG_NUMBERED(label, 356); return -1;
    case YNA_CONTROL_INVALID: YNA_LOG_NUMBERED(label, 357); return -1;
    default: return 0;
    }
}

/* a equals the word b when blanks and tabs in a are skipped and case is ignored. */
static int equals_word_loosely(const char *a, const char *b)
{
    for (;; ++a) {
        while (*a == ' ' || *a == '\t')
            ++a;
        if (*a == '\0' || *b == '\0')
            return *a == *b;
        if (lower_ascii(*a) != lower_ascii(*b))
            return 0;
        ++b;
    }
}

yna_control_mode yna_parse_control_mode(const char *text)
{
#define YNA_CONTROL_ROW_(id, word) {word, YNA_CONTROL_##id},
    static const struct {
        const char *word;
        yna_control_mode mode;
    } modes[] = {YNA_CONTROL_MODES(YNA_CONTROL_ROW_)};
#undef YNA_CONTROL_ROW_
    if (!text || equals_word_loosely(text, ""))
        return YNA_CONTROL_UNSET;
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        if (equals_word_loosely(text, modes[i].word))
            return modes[i].mode;
    }
    return YNA_CONTROL_INVALID;
}

/* Counts no further than one past the limit, however long the text. */
static int fits(const char *text, size_t limit)
{
    if (!text)
        return 1;
    for (size_t i = 0; i <= limit; ++i) {
        if (text[i] == '\0')
            return 1;
    }
    return 0;
}

int32_t yna_check_lengths(const char *label, const char *resource, const resource_attributes *attrs)
{
    const size_t limit = YNA_NAME_SIZE - 1;
    if (!fits(resource, limit)) {
        YNA_LOG_NUMBERED(label, 361, "Resource name", static_cast<int>(limit));
        return -1;
    }
    if (!attrs)
        return 0;
    /* clang-format off */
    struct {
        const char *what;
        const char *text;
    } const fields[] = {
        {"IpAddress attribute", attrs->remote_address}, {"Username attribute", attrs->user_name},
        {"Password attribute", attrs->password},        {"GroupName attribute", attrs->group_name},
        {"HRXSysName attribute", attrs->sys_name},      {"DomainType attribute", attrs->domain_type},
        {"BrokerIp attribute", attrs->broker_address},
    };
    /* clang-format on */
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (!fits(fields[i].text, limit)) {
            YNA_LOG_NUMBERED(label, 361, fields[i].what, static_cast<int>(limit));
            return -1;
        }
    }
    return 0;
}

static char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int32_t yna_equals_nocase(const char *a, const char *b)
{
    if (!a || !b)
        return YNA_FALSE;
    for (; *a && *b; ++a, ++b) {
        if (lower_ascii(*a) != lower_ascii(*b))
            return YNA_FALSE;
    }
    // The loop ends with the shorter text, and only two texts ending together are equal: "On"
    // against "OnOff" stops at a terminator facing 'O'.
    return *a == *b ? YNA_TRUE : YNA_FALSE;
}

int32_t yna_is_any_system(const char *sys_name_copy)
{
    return yna_equals_nocase(sys_name_copy, "ANY");
}
