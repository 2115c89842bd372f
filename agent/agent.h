/* What every module of the agent shares: its own constants (LSG classes, sizes, severities),
 * the numbered messages, the logging macros and the start-up that the module's export calls.
 * What the platform gives (states, monitor results, slots) comes from the platform headers.
 * The message texts, spellings included, are the platform's own texts, kept as they are.
 * Holds no mutable data; safe from any thread. */
#ifndef YONDRA_AGENT_H
#define YONDRA_AGENT_H

#include <stdint.h>

#include "hrxagfw.h"
#include "hrxapi.h"

enum { YNA_LSG_FAILOVER = 10, YNA_LSG_PARALLEL = 11, YNA_LSG_PARALLEL_LOCALIZED = 12 };

enum { YNA_FALSE = 0, YNA_TRUE = 1 };

/* Fixed value given to the API's opens. */
enum { YNA_OPEN_TIMEOUT = 10000 };

enum { YNA_NAME_SIZE = 1024, YNA_MODE_SIZE = 256 };

enum { YNA_SEV_FAILURE = 1, YNA_SEV_VALUE = 2, YNA_SEV_NOTICE = 4 };

#define YNA_SOURCE ".\\Yondra"

/* Numbered messages: severity and text by number. The texts are part of the interface. */
/* clang-format off */
#define YNA_M1_SEV YNA_SEV_FAILURE
#define YNA_M1_TEXT "Error in initializing HRX API. Error Id %d and Error Message: %s"
#define YNA_M2_SEV YNA_SEV_FAILURE
#define YNA_M2_TEXT "Error in exiting HRX API. Error Id %d and Error Message: %s"
#define YNA_M3_SEV YNA_SEV_FAILURE
#define YNA_M3_TEXT "Error in connecting to the remote cluster (ip address %s). HRX API call returned with Error Id %d and Error Message: %s"
#define YNA_M4_SEV YNA_SEV_FAILURE
#define YNA_M4_TEXT "Error in getting local cluster handle. Error Id %d and Error Message: %s"
#define YNA_M6_SEV YNA_SEV_FAILURE
#define YNA_M6_TEXT "Error in closing remote cluster handle. Error Id %d and Error Message: %s"
#define YNA_M7_SEV YNA_SEV_FAILURE
#define YNA_M7_TEXT "Error in Onlining the Remote Service Group. Error Id %d and Error Message: %s"
#define YNA_M8_SEV YNA_SEV_FAILURE
#define YNA_M8_TEXT "Error in Offlining the Remote Service Group. Error Id %d and Error Message: %s"
#define YNA_M9_SEV YNA_SEV_FAILURE
#define YNA_M9_TEXT "Error in retrieving Name of the Local Service Group for the resource (%s). Error Id %d and Error Message: %s"
#define YNA_M10_SEV YNA_SEV_FAILURE
#define YNA_M10_TEXT "Error in retrieving Name of the Local HRX System. Error Id %d and Error Message %s"
#define YNA_M11_SEV YNA_SEV_FAILURE
#define YNA_M11_TEXT "Error in retrieving Local Service Group (%s) State. Error Id %d and Error Message %s"
#define YNA_M12_SEV YNA_SEV_FAILURE
#define YNA_M12_TEXT "Error in retrieving Remote Service Group (%s) State. Error Id %d and Error Message: %s"
#define YNA_M13_SEV YNA_SEV_FAILURE
#define YNA_M13_TEXT "Error in closing local cluster handle. Error Id %d and Error Message: %s"
#define YNA_M14_SEV YNA_SEV_FAILURE
#define YNA_M14_TEXT "Error in filling Resource (%s) OfflineMonitoringNode attribute with value (%s). Error Id %d and Error Message %s"
#define YNA_M15_SEV YNA_SEV_FAILURE
#define YNA_M15_TEXT "Error in setting Resource (%s) OfflineMonitoringNode attribute with value (%s). Error Id %d and Error Message %s"
#define YNA_M16_SEV YNA_SEV_FAILURE
#define YNA_M16_TEXT "Error in retrieving Resource (%s) OfflineMonitoringNodeattribute. Error Id %d and Error Message %s"
#define YNA_M17_SEV YNA_SEV_FAILURE
#define YNA_M17_TEXT "Error in retrieving Local Service Group (%s) Parallel attribute. Error Id %d and Error Message %s"
#define YNA_M18_SEV YNA_SEV_FAILURE
#define YNA_M18_TEXT "Error in retrieving Resource (%s) HRXSysName attribute. Error Id %d and Error Message %s"
#define YNA_M19_SEV YNA_SEV_FAILURE
#define YNA_M19_TEXT "Error in retrieving Resource (%s) GroupName attribute. Error Id %d and Error Message %s"
#define YNA_M351_SEV YNA_SEV_FAILURE
#define YNA_M351_TEXT "IpAddress attribute is not set."
#define YNA_M352_SEV YNA_SEV_FAILURE
#define YNA_M352_TEXT "Username attribute is not set."
#define YNA_M353_SEV YNA_SEV_FAILURE
#define YNA_M353_TEXT "Password attribute is not set."
#define YNA_M354_SEV YNA_SEV_FAILURE
#define YNA_M354_TEXT "GroupName attribute is not set."
#define YNA_M355_SEV YNA_SEV_FAILURE
#define YNA_M355_TEXT "HRXSysName attribute is not set."
#define YNA_M356_SEV YNA_SEV_FAILURE
#define YNA_M356_TEXT "ControlMode attribute is not set."
#define YNA_M357_SEV YNA_SEV_FAILURE
#define YNA_M357_TEXT "ControlMode attribute value is incorrect. Valid ControlMode attribute values are: OnOff, OnlineOnly or MonitorOnly."
#define YNA_M358_SEV YNA_SEV_VALUE
#define YNA_M358_TEXT "Failed to get OfflineMonitoringNode value. Error:(%d, %s)"
#define YNA_M359_SEV YNA_SEV_VALUE
#define YNA_M359_TEXT "Failed to get Service Group Parallel value. Error:(%d, %s)"
#define YNA_M360_SEV YNA_SEV_FAILURE
#define YNA_M360_TEXT "ReturnIntOffline attribute value [%s] is incorrect.Valid attribute values are: RemotePartial, RemoteOffline, RemoteFaulted"
/* A value that does not fit its field: refused, since a cut name would act on another
 * group, system or resource. */
#define YNA_M361_SEV YNA_SEV_FAILURE
#define YNA_M361_TEXT "%s is longer than %d characters and is refused."
/* A marker file that cannot be tested, created or removed, or a marker directory that cannot
 * be used: what, which path, and the system's error text. */
#define YNA_M370_SEV YNA_SEV_FAILURE
#define YNA_M370_TEXT "Error in %s %s. Error Message: %s"
#define YNA_M16820_SEV YNA_SEV_NOTICE
#define YNA_M16820_TEXT "Returning Intentional Offline since the remote service group state is OFFLINE"
#define YNA_M16821_SEV YNA_SEV_NOTICE
#define YNA_M16821_TEXT "Returning Intentional Offline since the remote service group state is FAULTED"
#define YNA_M16822_SEV YNA_SEV_NOTICE
#define YNA_M16822_TEXT "Returning Intentional Offline since the remote service group state is PARTIAL"
#define YNA_M16823_SEV YNA_SEV_NOTICE
#define YNA_M16823_TEXT "Returning no-op offline for Resource (%s) since the Local Service Group is online on other cluster node"
/* clang-format on */

/* The formats stay literals so that the compiler checks every call's arguments. */
#define YNA_LOG_DEBUG(label, ...) HRXAgLogDbgMsg1(0, (label), YNA_SOURCE, __LINE__, 0, __VA_ARGS__)
#define YNA_LOG_NUMBERED(label, num, ...) \
    HRXAgLogMsg1(YNA_M##num##_SEV, (label), YNA_SOURCE, __LINE__, (num), 0, YNA_M##num##_TEXT, \
                 ##__VA_ARGS__)

/* Texts from the API may be null; never hand null to a %s. */
static inline const char *yna_text(const char *s) { return s ? s : ""; }

/* What HRXAgStartup does: log category, entry-point table, API start. Returns the API
 * start's result (0 ready, -1 not). Defined beside the entry points it registers. */
int32_t yna_agent_startup(void);

#endif
