/* Agent framework interface: the entry-point table (its slots, each slot's function type and
 * the monitor's results), logging, bounded string helpers, the cookie store and
 * attribute-change registration, as the agent module sees them. Every function is safe to
 * call from any thread. */
#ifndef HRXAGFW_H
#define HRXAGFW_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(HRXAGFW_BUILDING)
#    define HRXAGFW_API __declspec(dllexport)
#  else
#    define HRXAGFW_API __declspec(dllimport)
#  endif
#else
#  define HRXAGFW_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#  define HRXAGFW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define HRXAGFW_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HRXAgEntryPointFn)(void); /* generic slot value; cast to the slot's own type */

/* The slots of the entry-point table. */
enum {
    HRXAG_SLOT_ATTR_CHANGED = 1,
    HRXAG_SLOT_CLEAN = 2,
    HRXAG_SLOT_CLOSE = 3,
    HRXAG_SLOT_MONITOR = 5,
    HRXAG_SLOT_OFFLINE = 6,
    HRXAG_SLOT_ONLINE = 7,
    HRXAG_SLOT_OPEN = 8,
    HRXAG_SLOT_SHUTDOWN = 10
};

/* Each slot's own function type. attrs is the attribute argument list, owned by the
 * framework for the duration of the call. */
typedef void (*HRXAgAttrChangedFn)(const char *resource, const char *changed_resource,
                                   void *arg3, void *arg4);
typedef uint32_t (*HRXAgCleanFn)(const char *resource, int32_t reason, const char *const *attrs);
typedef void (*HRXAgCloseFn)(const char *resource, const char *const *attrs);
typedef int32_t (*HRXAgMonitorFn)(const char *resource, const char *const *attrs,
                                  void *reserved);
typedef uint32_t (*HRXAgOfflineFn)(const char *resource, const char *const *attrs);
typedef uint32_t (*HRXAgOnlineFn)(const char *resource, const char *const *attrs);
typedef void (*HRXAgOpenFn)(const char *resource, const char *const *attrs);
typedef void (*HRXAgShutdownFn)(void);
/* The agent module's one export, HRXAgStartup. */
typedef int32_t (*HRXAgStartupFn)(void);

/* What a monitor entry point returns. */
enum { MON_OFFLINE = 0, MON_ONLINE = 1, MON_UNKNOWN = 2, MON_INTENTIONAL_OFFLINE = 5 };

HRXAGFW_API void HRXAgSetLogCategory(int32_t category);
HRXAGFW_API void HRXAgInitEntryPointStruct(int32_t version);
HRXAGFW_API void HRXAgSetEntryPoint(int32_t slot, HRXAgEntryPointFn fn);
HRXAGFW_API void HRXAgLogDbgMsg1(int32_t level, const char *function, const char *source,
                                 int32_t line, int32_t flags, const char *format, ...)
    HRXAGFW_PRINTF(6, 7);
HRXAGFW_API void HRXAgLogMsg1(int32_t severity, const char *function, const char *source,
                              int32_t line, int32_t msgnum, int32_t flags, const char *format, ...)
    HRXAGFW_PRINTF(7, 8);
HRXAGFW_API size_t HRXAgStrlcpy(char *dst, const char *src, size_t size);
HRXAGFW_API size_t HRXAgStrlcat(char *dst, const char *src, size_t size);
HRXAGFW_API int32_t HRXAgSnprintf(char *buf, size_t size, const char *format, ...)
    HRXAGFW_PRINTF(3, 4);
HRXAGFW_API void HRXAgSetCookie(const char *name, uint64_t value);
HRXAGFW_API uint64_t HRXAgGetCookie(const char *name);
HRXAGFW_API void HRXAgRegister(const char *resource, const char *resource2, const char *attribute);
HRXAGFW_API void HRXAgUnregister(const char *resource, const char *resource2, const char *attribute);

#ifdef __cplusplus
}
#endif

#endif
