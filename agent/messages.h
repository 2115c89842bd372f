/* The agent's numbered messages, one table: name, number, severity, printf format. The
 * numbers and texts, spellings included, are part of the module's interface; a host that must
 * tell one message from another compares YNA_MSG_... numbers, never texts. Also the formats of
 * the agent's debug lines of group states (for readers of the log: a host takes states from
 * the cluster API, hrx_pcmk.h) and the entry points' answers beyond 0 and 1. Plain C
 * declarations, no agent internals; includes nothing. */
#ifndef YONDRA_AGENT_MESSAGES_H
#define YONDRA_AGENT_MESSAGES_H

enum { YNA_SEV_FAILURE = 1, YNA_SEV_VALUE = 2, YNA_SEV_NOTICE = 4 };

/* What online, offline and clean answer, beyond 0 (done) and 1 (failed), when the resource's
 * name or an attribute of the list is missing: the host's configuration, not the remote
 * cluster, is at fault. */
enum { YNA_COMMAND_ARGS_MISSING = 2 };

/* clang-format off */
#define YNA_MESSAGES(X) \
    X(API_INIT,                    1,     YNA_SEV_FAILURE, "Error in initializing HRX API. Error Id %d and Error Message: %s") \
    X(API_EXIT,                    2,     YNA_SEV_FAILURE, "Error in exiting HRX API. Error Id %d and Error Message: %s") \
    X(REMOTE_CONNECT,              3,     YNA_SEV_FAILURE, "Error in connecting to the remote cluster (ip address %s). HRX API call returned with Error Id %d and Error Message: %s") \
    X(LOCAL_CONNECT,               4,     YNA_SEV_FAILURE, "Error in getting local cluster handle. Error Id %d and Error Message: %s") \
    X(REMOTE_CLOSE,                6,     YNA_SEV_FAILURE, "Error in closing remote cluster handle. Error Id %d and Error Message: %s") \
    X(RSG_ONLINE,                  7,     YNA_SEV_FAILURE, "Error in Onlining the Remote Service Group. Error Id %d and Error Message: %s") \
    X(RSG_OFFLINE,                 8,     YNA_SEV_FAILURE, "Error in Offlining the Remote Service Group. Error Id %d and Error Message: %s") \
    X(LSG_NAME,                    9,     YNA_SEV_FAILURE, "Error in retrieving Name of the Local Service Group for the resource (%s). Error Id %d and Error Message: %s") \
    X(LOCAL_SYSTEM_NAME,           10,    YNA_SEV_FAILURE, "Error in retrieving Name of the Local HRX System. Error Id %d and Error Message %s") \
    X(LSG_STATE,                   11,    YNA_SEV_FAILURE, "Error in retrieving Local Service Group (%s) State. Error Id %d and Error Message %s") \
    X(RSG_STATE,                   12,    YNA_SEV_FAILURE, "Error in retrieving Remote Service Group (%s) State. Error Id %d and Error Message: %s") \
    X(LOCAL_CLOSE,                 13,    YNA_SEV_FAILURE, "Error in closing local cluster handle. Error Id %d and Error Message: %s") \
    X(OFFLINE_NODE_FILL,           14,    YNA_SEV_FAILURE, "Error in filling Resource (%s) OfflineMonitoringNode attribute with value (%s). Error Id %d and Error Message %s") \
    X(OFFLINE_NODE_SET,            15,    YNA_SEV_FAILURE, "Error in setting Resource (%s) OfflineMonitoringNode attribute with value (%s). Error Id %d and Error Message %s") \
    X(OFFLINE_NODE_GET,            16,    YNA_SEV_FAILURE, "Error in retrieving Resource (%s) OfflineMonitoringNodeattribute. Error Id %d and Error Message %s") \
    X(LSG_PARALLEL,                17,    YNA_SEV_FAILURE, "Error in retrieving Local Service Group (%s) Parallel attribute. Error Id %d and Error Message %s") \
    X(SYSTEM_NAME_ATTR,            18,    YNA_SEV_FAILURE, "Error in retrieving Resource (%s) HRXSysName attribute. Error Id %d and Error Message %s") \
    X(GROUP_NAME_ATTR,             19,    YNA_SEV_FAILURE, "Error in retrieving Resource (%s) GroupName attribute. Error Id %d and Error Message %s") \
    X(NO_IP_ADDRESS,               351,   YNA_SEV_FAILURE, "IpAddress attribute is not set.") \
    X(NO_USERNAME,                 352,   YNA_SEV_FAILURE, "Username attribute is not set.") \
    X(NO_PASSWORD,                 353,   YNA_SEV_FAILURE, "Password attribute is not set.") \
    X(NO_GROUP_NAME,               354,   YNA_SEV_FAILURE, "GroupName attribute is not set.") \
    X(NO_SYSTEM_NAME,              355,   YNA_SEV_FAILURE, "HRXSysName attribute is not set.") \
    X(NO_CONTROL_MODE,             356,   YNA_SEV_FAILURE, "ControlMode attribute is not set.") \
    X(BAD_CONTROL_MODE,            357,   YNA_SEV_FAILURE, "ControlMode attribute value is incorrect. Valid ControlMode attribute values are: OnOff, OnlineOnly or MonitorOnly.") \
    X(OFFLINE_NODE_VALUE,          358,   YNA_SEV_VALUE,   "Failed to get OfflineMonitoringNode value. Error:(%d, %s)") \
    X(PARALLEL_VALUE,              359,   YNA_SEV_VALUE,   "Failed to get Service Group Parallel value. Error:(%d, %s)") \
    X(BAD_RETURN_INT_OFFLINE,      360,   YNA_SEV_FAILURE, "ReturnIntOffline attribute value [%s] is incorrect.Valid attribute values are: RemotePartial, RemoteOffline, RemoteFaulted") \
    /* A value that does not fit its field: refused, since a cut name would act on another group, system or resource. */ \
    X(TOO_LONG,                    361,   YNA_SEV_FAILURE, "%s is longer than %d characters and is refused.") \
    /* A marker file or directory that cannot be used: what, which path, the system's error text. */ \
    X(MARKER_FILE,                 370,   YNA_SEV_FAILURE, "Error in %s %s. Error Message: %s") \
    X(INTENTIONAL_OFFLINE_OFFLINE, 16820, YNA_SEV_NOTICE,  "Returning Intentional Offline since the remote service group state is OFFLINE") \
    X(INTENTIONAL_OFFLINE_FAULTED, 16821, YNA_SEV_NOTICE,  "Returning Intentional Offline since the remote service group state is FAULTED") \
    X(INTENTIONAL_OFFLINE_PARTIAL, 16822, YNA_SEV_NOTICE,  "Returning Intentional Offline since the remote service group state is PARTIAL") \
    X(NO_OP_OFFLINE,               16823, YNA_SEV_NOTICE,  "Returning no-op offline for Resource (%s) since the Local Service Group is online on other cluster node")
/* clang-format on */

#define YNA_MESSAGE_NUMBER_(name, num, sev, text) YNA_MSG_##name = (num),
enum YnaMessage { YNA_MESSAGES(YNA_MESSAGE_NUMBER_) };
#undef YNA_MESSAGE_NUMBER_

/* The remote group's state as get_rsg_state read it, one debug line under this label per
 * call: per system (system name, state) or over all systems (state). */
#define YNA_RSG_STATE_LABEL "get_rsg_state"
/* clang-format off */
#define YNA_RSG_STATE_PER_SYSTEM_HEAD "Monitoring per system state. State of Remote Service Group on "
#define YNA_RSG_STATE_PER_SYSTEM_TAIL " System is %d."
#define YNA_RSG_STATE_PER_SYSTEM_FORMAT YNA_RSG_STATE_PER_SYSTEM_HEAD "%s" YNA_RSG_STATE_PER_SYSTEM_TAIL
#define YNA_RSG_STATE_GLOBAL_FORMAT "Global State of Remote Service Group is %d"
/* clang-format on */

#endif
