/* Agent framework interface: the entry-point table, logging, bounded string helpers,
 * the cookie store and attribute-change registration, as the agent module sees them.
 * Every function is safe to call from any thread. */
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
