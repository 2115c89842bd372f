/* Cluster management API: connections, group commands, state listings and attributes, with
 * the values they exchange (object types, group state bits, control-list codes). Results and
 * out-parameters follow the platform contract; the last error is per thread. */
#ifndef HRXAPI_H
#define HRXAPI_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(HRXAPI_BUILDING)
/* The build of the library defines HRXAPI_BUILDING before including this header, so one
   declaration exports the functions there and imports them in client code. */
#    define HRXAPI_API __declspec(dllexport)
#  else
#    define HRXAPI_API __declspec(dllimport)
#  endif
#else
/* Default visibility keeps the functions exported even when the library is compiled with hidden
   visibility. */
#  define HRXAPI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HRXHandle;   /* a connection; null means none */
typedef void *HRXAttr;     /* an attribute value handle; null means none */
typedef void *HRXCntlInfo; /* a control list; null before its first item */

/* message is text to read beside the numeric id. Records are reached through a pointer, so copy
   what is needed before releasing them with HRXFreeError. */
typedef struct HRXErrorRecord { int32_t id; const char *message; } HRXErrorRecord;
typedef struct HRXStateItem   { const char *system; uint32_t state; } HRXStateItem;
typedef struct HRXStateEntry  { int32_t count; HRXStateItem *items; } HRXStateEntry;
/* A listing has two levels: entries holds count elements, and each entry has its own count of
   system and state pairs. Both counts bound their loops separately. */
typedef struct HRXStateInfo   { int32_t count; HRXStateEntry *entries; } HRXStateInfo;

/* These are the numbers passed as obj_type, which is a plain int32_t, so the values belong to the
   binary interface and must not be renumbered. */
enum { OBJ_GROUP = 2, OBJ_RESOURCE = 3 };

/* Group state on one system: a bit set, compared as a whole value. */
enum {
    STATE_OFFLINE = 1,
    STATE_FAULTED = 2,
    STATE_ONLINE = 4,
    STATE_PARTIAL = 8,
    STATE_STARTING = 16,
    STATE_STOPPING = 32
};

/* Control-list items: the start (no value), then the connection options (one text each). */
enum { CNTL_START = 1, CNTL_DOMAIN_TYPE = 53, CNTL_BROKER_ADDRESS = 54 };

HRXAPI_API int32_t HRXApiInit(int32_t flags, void *reserved);
HRXAPI_API int32_t HRXApiExit(void *reserved);
/* Because the last error is kept per thread, it has to be fetched on the same thread that made the
   failing call. */
HRXAPI_API HRXErrorRecord *HRXApiGetLastError(void);
HRXAPI_API void HRXFreeError(void);
/* Failure shows as a null handle here, not as an int32_t result as in most calls below. */
HRXAPI_API HRXHandle HRXClusterOpen(const char *address, int32_t port, const char *user,
                                    const char *password, int32_t timeout_ms, HRXCntlInfo cntl);
HRXAPI_API HRXHandle HRXClusterOpenLocal(int32_t timeout_ms, void *reserved);
HRXAPI_API int32_t HRXClusterClose(HRXHandle handle, int32_t flags);
/* The list is passed by address because it is null before the first item, so the call needs a way
   to hand back a list. */
HRXAPI_API int32_t HRXFillCntlInfo(int32_t code, void *values, int32_t count, HRXCntlInfo *list);
HRXAPI_API void HRXFreeCntlInfo(HRXCntlInfo list);
HRXAPI_API int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system,
                                int32_t flags, void *reserved);
HRXAPI_API int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system,
                                 int32_t flags, void *reserved);
HRXAPI_API int32_t HRXResGetGrpName(HRXHandle handle, const char *resource, char **group,
                                    void *reserved);
HRXAPI_API int32_t HRXClusterGetServerName(HRXHandle handle, char **system, void *reserved);
/* The listing comes back through states, whose type is the one HRXFreeStateInfo takes. */
HRXAPI_API int32_t HRXObjGetState(HRXHandle handle, int32_t obj_type, const char *name,
                                  int32_t flags, HRXStateInfo **states, void *reserved);
HRXAPI_API int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      const char *attr_name, int32_t flags, HRXAttr *attr,
                                      void *reserved);
HRXAPI_API int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      HRXAttr attr, void *reserved);
HRXAPI_API int32_t HRXAttrFillStr(const char *attr_name, int32_t a, int32_t b, const char *value,
                                  HRXAttr *attr, void *reserved);
HRXAPI_API int32_t HRXAttrGetStr(HRXAttr attr, int32_t a, int32_t b, char **text, void *reserved);
/* The number arrives through a pointer to a pointer, so the caller dereferences once more than for
   a plain out-parameter. The release calls below cover strings, listings and attributes. */
HRXAPI_API int32_t HRXAttrGetInt(HRXAttr attr, int32_t a, int32_t b, int32_t **value,
                                 void *reserved);
HRXAPI_API int32_t HRXAttrIsLocal(HRXAttr attr, void *reserved);
/* The release calls for strings, listings and attributes take the address of the caller's pointer,
   not the pointer itself. */
HRXAPI_API void HRXFreeStr(char **text);
HRXAPI_API void HRXFreeStateInfo(HRXStateInfo **states);
HRXAPI_API void HRXFreeAttr(HRXAttr *attr);

#ifdef __cplusplus
}
#endif

#endif
