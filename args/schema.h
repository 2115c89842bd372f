/* The resource's attributes, one row each, in the order every entry point looks them up: the
 * name, the value that a missing or unusable one stands for, whether it holds a list, and
 * whether every argument list must carry it. Plain constant data with no agent internals, so
 * that a host builds its own parameter table from it; includes nothing. */
#ifndef YONDRA_ARGS_SCHEMA_H
#define YONDRA_ARGS_SCHEMA_H

/* The remote cluster's port when the attribute's is not a number from 1 to 65535. */
#define YNA_DEFAULT_PORT 14141
#define YNA_SCHEMA_TEXT_(value) #value
#define YNA_SCHEMA_QUOTE_(value) YNA_SCHEMA_TEXT_(value)
#define YNA_DEFAULT_PORT_TEXT YNA_SCHEMA_QUOTE_(YNA_DEFAULT_PORT)

/* X(id, name, fallback, list, required): fallback null means none, the administrator gives
 * the value; required means the entry points refuse a list that lacks the record. */
/* clang-format off */
#define YNA_ATTRIBUTES(X) \
    X(IP_ADDRESS,         "IpAddress",        nullptr,               false, true)  \
    X(PORT,               "Port",             YNA_DEFAULT_PORT_TEXT, false, true)  \
    X(USERNAME,           "Username",         nullptr,               false, true)  \
    X(PASSWORD,           "Password",         nullptr,               false, true)  \
    X(GROUP_NAME,         "GroupName",        nullptr,               false, true)  \
    X(SYS_NAME,           "HRXSysName",       nullptr,               false, true)  \
    X(CONTROL_MODE,       "ControlMode",      nullptr,               false, true)  \
    X(OFFLINE_WAIT_TIME,  "OfflineWaitTime",  "0",                   false, true)  \
    X(DOMAIN_TYPE,        "DomainType",       "",                    false, true)  \
    X(BROKER_IP,          "BrokerIp",         "",                    false, true)  \
    X(RETURN_INT_OFFLINE, "ReturnIntOffline", "",                    true,  false)
/* clang-format on */

#define YNA_ATTRIBUTE_ID_(id, name, fallback, list, required) YNA_ATTR_##id,
enum yna_attribute_id { YNA_ATTRIBUTES(YNA_ATTRIBUTE_ID_) YNA_ATTR_COUNT };
#undef YNA_ATTRIBUTE_ID_

struct yna_attribute_schema {
    const char *name;
    const char *fallback;
    bool list;
    bool required;
};

#define YNA_ATTRIBUTE_ROW_(id, name, fallback, list, required) {name, fallback, list, required},
/* Indexed by yna_attribute_id. */
inline constexpr yna_attribute_schema yna_attributes[YNA_ATTR_COUNT] = {
    YNA_ATTRIBUTES(YNA_ATTRIBUTE_ROW_)};
#undef YNA_ATTRIBUTE_ROW_

/* The row's name, for lookups: yna_attribute_name(YNA_ATTR_PORT) is "Port". */
constexpr const char *yna_attribute_name(yna_attribute_id id) { return yna_attributes[id].name; }

/* ControlMode's values, compared without regard to case, blanks and tabs. */
#define YNA_CONTROL_MODES(X) \
    X(ON_OFF, "OnOff") \
    X(ONLINE_ONLY, "OnlineOnly") \
    X(MONITOR_ONLY, "MonitorOnly")

/* ReturnIntOffline's values (exact case) and the bit each sets in the monitor's policy mask. */
#define YNA_RETURN_INT_OFFLINE_VALUES(X) \
    X(REMOTE_OFFLINE, "RemoteOffline", 1) \
    X(REMOTE_FAULTED, "RemoteFaulted", 2) \
    X(REMOTE_PARTIAL, "RemotePartial", 4)

#define YNA_INTOFF_BIT_(id, word, bit) YNA_INTOFF_##id = (bit),
enum { YNA_RETURN_INT_OFFLINE_VALUES(YNA_INTOFF_BIT_) };
#undef YNA_INTOFF_BIT_

struct yna_policy_value {
    const char *word;
    int bit;
};

#define YNA_INTOFF_ROW_(id, word, bit) {word, bit},
inline constexpr yna_policy_value yna_return_int_offline_values[] = {
    YNA_RETURN_INT_OFFLINE_VALUES(YNA_INTOFF_ROW_)};
#undef YNA_INTOFF_ROW_

#endif
