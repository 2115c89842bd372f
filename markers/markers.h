/* Marker files of one resource: the marker directory, test/set/delete of one marker and the
 * three fixed groups. Stateless (the file system holds the markers); safe from any thread,
 * though the groups are not atomic. A marker that cannot be tested, created or removed is a
 * fault: it is logged as message 370 and reported as -1, never taken for "not set".
 * The function names (*_cookie*, check_if_dir_is_set) and the message texts, spellings
 * included, are the platform's own names and texts, kept as they are. */
#ifndef YONDRA_MARKERS_H
#define YONDRA_MARKERS_H

#include <stdint.h>

#include "agent/agent.h"
#include "markers/marker_names.h"

#if defined(_WIN32)
#define YNA_PATH_SEP "\\"
#define YNA_DEFAULT_HOME "C:\\Program Files\\MORVITH\\Corvane"
#else
#define YNA_PATH_SEP "/"
#define YNA_DEFAULT_HOME "/opt/MORVITH/Corvane"
#endif
#define YNA_MARKER_SUBDIR YNA_PATH_SEP "bin" YNA_PATH_SEP "Yondra"

/* Fills buf (YNA_NAME_SIZE characters) with the marker directory and returns it; empty when
 * HRX_HOME cannot be used. */
char *get_cookie_dir(char *buf);
/* Once per call: 0 when the directory exists or was created now, -1 (message 370) when it
 * cannot be used. Logs nothing when it is there. */
int32_t prepare_cookie_dir(const char *dir);
/* Logs that the directory is present; returns 0. */
int32_t check_if_dir_is_set(const char *dir);
/* 1 set, 0 not set, -1 cannot tell. */
int32_t check_if_cookie_is_set(const char *dir, const char *resource, const char *marker);
/* 0 set (now or before), -1 not. */
int32_t set_cookie(const char *dir, const char *resource, const char *marker);
/* 0 not set (now or before), -1 not removed. */
int32_t delete_cookie(const char *dir, const char *resource, const char *marker);

/* Each group runs all of its steps; 0 when every step succeeded, else -1. */
int32_t set_online_node(const char *dir, const char *resource);
int32_t set_offline_node(const char *dir, const char *resource);
/* Every marker but "noOpOffline". */
int32_t delete_all_cookies(const char *dir, const char *resource);

#endif
