/* The agent framework on OCF, its host side: what the OCF program (and its tests) ask of
 * the hrxagfw implementation that the agent module links against. One process serves one
 * Pacemaker action, so the entry-point table, the log settings and the cookie store live
 * for the process; registrations are kept in the state folder so that they outlast it.
 * Every function is safe to call from any thread. */
#ifndef YONDRA_OCF_FRAMEWORK_H
#define YONDRA_OCF_FRAMEWORK_H

#include <stdint.h>

#include "hrxagfw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log lines "TAG: LEVEL: text" are appended to the log file with a time stamp when one is
 * set, else written to stderr, which Pacemaker's executor copies into the cluster log.
 * Numbered messages are always written, debug messages only with debug on. */
HRXAGFW_API void OcfFwSetLogTag(const char *tag);
HRXAGFW_API void OcfFwSetDebug(int32_t on);
HRXAGFW_API void OcfFwSetLogFile(const char *path); /* null or empty: none */

/* Folder that keeps the registrations (one file per resource); null or empty: they are
 * kept in memory only. */
HRXAGFW_API void OcfFwSetStateDir(const char *dir);

HRXAGFW_API HRXAgEntryPointFn OcfFwEntryPoint(int32_t slot); /* null when unset */
HRXAGFW_API int32_t OcfFwLogCategory(void);                   /* -1 until set */

/* 1 when the resource asked for change reports of the attribute. */
HRXAGFW_API int32_t OcfFwIsRegistered(const char *resource, const char *attribute);

/* The numbered messages logged since the last OcfFwClearNumbered, oldest first. Texts stay
 * valid until the next clear. */
HRXAGFW_API int32_t OcfFwNumberedCount(void);
HRXAGFW_API int32_t OcfFwNumberedGet(int32_t index, int32_t *msgnum, int32_t *severity,
                                     const char **text); /* 0, or -1 out of range */
HRXAGFW_API void OcfFwClearNumbered(void);

/* Forgets the entry points, cookies, in-memory registrations and recorded messages. */
HRXAGFW_API void OcfFwReset(void);

#ifdef __cplusplus
}
#endif

#endif
