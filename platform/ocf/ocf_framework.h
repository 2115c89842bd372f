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
HRXAGFW_API int32_t OcfFwLogCategory(void);                  /* -1 until set */

/* 1 when the resource asked for change reports of the attribute. */
HRXAGFW_API int32_t OcfFwIsRegistered(const char *resource, const char *attribute);

/* The numbered messages logged since the last OcfFwClearNumbered, oldest first. Texts stay
 * valid until the next clear. */
HRXAGFW_API int32_t OcfFwNumberedCount(void);
HRXAGFW_API int32_t OcfFwNumberedGet(int32_t index, int32_t *msgnum, int32_t *severity,
                                     const char **text); /* 0, or -1 out of range */
HRXAGFW_API void OcfFwClearNumbered(void);

/* The debug messages are recorded as well (debug on or off), the last 256 of them, under
 * sequence numbers: OcfFwDebugCount is the next number, OcfFwDebugGet answers -1 for one that
 * was dropped or not yet given. Texts stay valid until the next clear. */
HRXAGFW_API int32_t OcfFwDebugCount(void);
HRXAGFW_API int32_t OcfFwDebugGet(int32_t seq, const char **label, const char **text);

/* A line of the host's own, in the same form and sink as the agent's (level "ERROR",
 * "WARNING", "INFO"). */
HRXAGFW_API void OcfFwLog(const char *level, const char *text);

/* Numbered messages with this number are written as INFO rather than at their severity (they
 * are still recorded with it): what the host expects, such as a group lookup of a resource
 * that left the configuration. 0 forgets every such number. */
HRXAGFW_API void OcfFwExpectMessage(int32_t msgnum);

/* Replaces the file at path with text, through a temporary made with O_EXCL and O_NOFOLLOW,
 * mode 0600, renamed over it: a link planted at either name is never followed. 0 or -1. */
HRXAGFW_API int32_t OcfFwWriteStateFile(const char *path, const char *text);

/* Forgets the entry points, cookies, in-memory registrations and recorded messages. */
HRXAGFW_API void OcfFwReset(void);

#ifdef __cplusplus
}
#endif

#endif
