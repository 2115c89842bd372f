/* Control interface of the stand-in platform, for the tests and the tools only (the agent's
 * targets do not have it on their include path). The HRXSiFw* functions live in hrxagfw, the
 * other HRXSi* functions in hrxapi_mt. Texts returned here belong to the stand-in and stay
 * valid until the next reset or clear of what they describe. All functions are thread-safe. */
#ifndef YONDRA_HRX_STANDIN_H
#define YONDRA_HRX_STANDIN_H

#include "hrxagfw.h"
#include "hrxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- agent framework (hrxagfw) ---- */

enum { HRXSI_LOG_DEBUG = 0, HRXSI_LOG_NUMBERED = 1 };

typedef struct HRXSiLogRecord {
    int32_t form;  /* HRXSI_LOG_DEBUG or HRXSI_LOG_NUMBERED */
    int32_t level; /* debug level, or severity of a numbered message */
    const char *function;
    const char *source;
    int32_t line;
    int32_t msgnum;   /* 0 for debug messages */
    const char *text; /* the formatted message */
} HRXSiLogRecord;

typedef struct HRXSiRegEvent {
    int32_t registered; /* 1 HRXAgRegister, 0 HRXAgUnregister */
    const char *resource;
    const char *resource2;
    const char *attribute;
} HRXSiRegEvent;

/* Forgets the entry-point table, log category, log records, cookies and registrations. */
HRXAGFW_API void HRXSiFwReset(void);
HRXAGFW_API int32_t HRXSiFwLogCategory(void);       /* -1 until set */
HRXAGFW_API int32_t HRXSiFwEntryPointVersion(void); /* -1 until HRXAgInitEntryPointStruct */
HRXAGFW_API HRXAgEntryPointFn HRXSiFwEntryPoint(int32_t slot); /* null when unset */
/* Slot numbers in the order HRXAgSetEntryPoint was called. */
HRXAGFW_API int32_t HRXSiFwSlotCount(void);
HRXAGFW_API int32_t HRXSiFwSlotAt(int32_t index);

/* Every message is recorded, debug or not, up to the limit; what is written out is separate.
 * Index 0 is the oldest record kept. */
HRXAGFW_API int32_t HRXSiFwLogCount(void);
HRXAGFW_API int32_t HRXSiFwLogGet(int32_t index, HRXSiLogRecord *out); /* 0, or -1 out of range */
HRXAGFW_API void HRXSiFwLogClear(void);
/* At most this many records are kept (default 100000), the oldest dropped first; a dropped
 * record's texts are gone. 0 keeps none, and a message that is neither kept nor written is
 * not even formatted. The limit survives HRXSiFwReset. */
HRXAGFW_API void HRXSiFwLogSetLimit(int32_t records);
/* Where readable log lines go: a file path (appended), or null for stderr. */
HRXAGFW_API void HRXSiFwSetLogFile(const char *path);
/* 0: nothing is written (records are still kept); 1: numbered only; 2: numbered and debug. */
HRXAGFW_API void HRXSiFwSetLogOutput(int32_t what);

HRXAGFW_API int32_t HRXSiFwCookieCount(void); /* cookies with a non-zero value */
/* The nth HRXAgGetCookie of this name from now finds the cookie gone, as when another call
 * cleared it in between; the value itself is not released. */
HRXAGFW_API void HRXSiFwDropCookieOnGet(const char *name, int32_t nth);
HRXAGFW_API int32_t HRXSiFwIsRegistered(const char *resource, const char *attribute);
HRXAGFW_API int32_t HRXSiFwRegistrationCount(void); /* registrations now in force */
HRXAGFW_API int32_t HRXSiFwRegEventCount(void);
HRXAGFW_API int32_t HRXSiFwRegEventGet(int32_t index, HRXSiRegEvent *out); /* 0 or -1 */

/* ---- cluster management API (hrxapi_mt) ---- */

/* Cluster ids: the local cluster is always 0; remote clusters get 1, 2, ... */
enum { HRXSI_LOCAL = 0 };

enum {
    HRXSI_CONNECTIONS = 0,
    HRXSI_STRINGS = 1,
    HRXSI_LISTINGS = 2,
    HRXSI_ATTRS = 3,
    HRXSI_CNTL_LISTS = 4,
    HRXSI_ERRORS = 5,
    HRXSI_KINDS = 6
};

/* The same export as the cluster API on Pacemaker's (platform/pacemaker/hrx_pcmk.h), so that a
 * host tested here reads group states as it does there: what HRXObjGetState last answered for
 * group over a remote connection to address:port. */
HRXAPI_API int32_t HRXPcmkGroupStateGet(const char *address, int32_t port, const char *group,
                                        int32_t index, int32_t *reads, char *system, int32_t size,
                                        uint32_t *state);

/* Empty model (a local cluster with no systems), counts at zero, no injected failures,
 * empty trace, no misuse, virtual clock at 0, API not initialised. Handle numbers start
 * again at 1. */
HRXAPI_API void HRXSiReset(void);

/* A remote cluster reached by address and port that accepts exactly these credentials
 * (the clear password). Returns its id. */
HRXAPI_API int32_t HRXSiAddRemoteCluster(const char *address, int32_t port, const char *user,
                                         const char *password);
/* Unreachable: opens fail, and every call on an open connection to it fails, each with an
 * error record. */
HRXAPI_API void HRXSiSetReachable(int32_t cluster, int32_t reachable);
HRXAPI_API void HRXSiAddSystem(int32_t cluster, const char *system);
/* The name HRXClusterGetServerName reports ("this system"). */
HRXAPI_API void HRXSiSetThisSystem(int32_t cluster, const char *system);
HRXAPI_API void HRXSiAddGroup(int32_t cluster, const char *group);

/* State listing of a group, built entry by entry and item by item in the order given. */
HRXAPI_API void HRXSiListingClear(int32_t cluster, const char *group);
HRXAPI_API void HRXSiListingAddEntry(int32_t cluster, const char *group);
/* Appends to the last entry (starts one when there is none). */
HRXAPI_API void HRXSiListingAddItem(int32_t cluster, const char *group, const char *system,
                                    uint32_t state);
/* Sets the state of every item naming the system; appends an item to the last entry when
 * none does. */
HRXAPI_API void HRXSiSetState(int32_t cluster, const char *group, const char *system,
                              uint32_t state);
/* State of the first item naming the system, or 0 when none does. */
HRXAPI_API uint32_t HRXSiGetState(int32_t cluster, const char *group, const char *system);

/* Group attributes hold integers (Parallel); a cleared attribute exists with no value. */
HRXAPI_API void HRXSiSetGroupAttrInt(int32_t cluster, const char *group, const char *attr,
                                     int32_t value);
HRXAPI_API void HRXSiClearGroupAttr(int32_t cluster, const char *group, const char *attr);

HRXAPI_API void HRXSiAddResource(int32_t cluster, const char *resource, const char *group);
/* Resource attributes hold texts; localized marks a per-system value. */
HRXAPI_API void HRXSiSetResourceAttr(int32_t cluster, const char *resource, const char *attr,
                                     const char *value, int32_t localized);
/* Current text of a resource attribute, or null when it has none. */
HRXAPI_API const char *HRXSiGetResourceAttr(int32_t cluster, const char *resource,
                                            const char *attr);

/* Group commands: with delay 0 (default) a command takes effect at once; otherwise the
 * group passes through OFFLINE|STARTING (17) or ONLINE|STOPPING (36) and reaches ONLINE (4)
 * or OFFLINE (1) once the virtual clock has advanced by the delay. */
HRXAPI_API void HRXSiSetTransitionDelay(int32_t cluster, int32_t delay_ms);
HRXAPI_API void HRXSiAdvanceClock(int32_t ms);
HRXAPI_API int64_t HRXSiClock(void);

/* Failure injection: counting from now, calls number nth .. nth+times-1 (1-based) of the
 * named operation fail (op null: any fallible operation); times <= 0 means every call from
 * nth on. with_record 1 leaves an error record, 0 none. Rules add up until cleared. */
HRXAPI_API void HRXSiInjectFailure(const char *op, int32_t nth, int32_t times, int32_t with_record);
/* The same for the calling thread only: the rule counts and fails only that thread's calls.
 * A rule for every thread that fires first wins. */
HRXAPI_API void HRXSiInjectFailureThread(const char *op, int32_t nth, int32_t times,
                                         int32_t with_record);
/* Injected failures (of any rule) that fired on the calling thread since the last reset. */
HRXAPI_API int32_t HRXSiInjectedCount(void);
/* Removes every rule, those of every thread included. */
HRXAPI_API void HRXSiClearFailures(void);
/* Removes the calling thread's own rules. */
HRXAPI_API void HRXSiClearThreadFailures(void);

/* Grows with every change of a group state (commands, transitions, listings set by hand) and
 * of reachability in that cluster: equal values before and after a call mean the cluster did
 * not change while it ran. */
HRXAPI_API uint64_t HRXSiClusterEpoch(int32_t cluster);
/* The same for one group's listing alone. */
HRXAPI_API uint64_t HRXSiGroupEpoch(int32_t cluster, const char *group);

/* Call trace: one line per API call, "Name(arg, ...) -> result"; passwords show as "***".
 * Index 0 is the oldest line kept; a line stays valid until it is dropped or cleared. */
HRXAPI_API int32_t HRXSiTraceCount(void);
HRXAPI_API const char *HRXSiTraceLine(int32_t index);
HRXAPI_API void HRXSiTraceClear(void);
/* At most this many lines are kept (default 100000), the oldest dropped first; 0 records
 * none and spares the formatting. The limit survives HRXSiReset. */
HRXAPI_API void HRXSiTraceSetLimit(int32_t lines);
/* Calls of one operation since the last reset or trace clear. */
HRXAPI_API int32_t HRXSiCallCount(const char *op);

/* Misuse by callers, one readable line each ("HRXGrpOnline: connection h7 used after close"):
 * a null, unknown or closed connection handle in any call that takes one, a null, unknown or
 * released attribute handle, a release of something never handed out or released already
 * (a null reference is no misuse), an unknown control list, HRXFreeError with no current
 * record. The call answers as it would anyway. The first 1000 lines are kept; the count goes
 * on. */
HRXAPI_API int32_t HRXSiMisuseCount(void);
HRXAPI_API const char *HRXSiMisuseLine(int32_t index); /* null out of range */
HRXAPI_API void HRXSiMisuseClear(void);

HRXAPI_API int32_t HRXSiOutstanding(int32_t kind);
HRXAPI_API int32_t HRXSiOutstandingTotal(void);
HRXAPI_API int32_t HRXSiApiInitialised(void);

#ifdef __cplusplus
}
#endif

#endif
