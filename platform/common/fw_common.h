/* The half of hrxagfw that every framework implementation keeps the same way (the stand-in
 * and the one on OCF each compile it in): the entry-point table, the log category, the cookie
 * store and the attribute registrations, plus the formatting of a log message. One store per
 * library, never destroyed (a module may still call in from its exit handlers); one mutex
 * guards it, so every function is safe from any thread. */
#ifndef YONDRA_FW_COMMON_H
#define YONDRA_FW_COMMON_H

#include <stdarg.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "hrxagfw.h"

namespace fw_common {

/* ---- entry-point table ---- */

void set_version(int32_t version);
int32_t version(); /* -1 until set */
/* The slot's function is replaced; the slot is listed again in the order of the calls. */
void set_entry_point(int32_t slot, HRXAgEntryPointFn fn);
void clear_entry_points();
HRXAgEntryPointFn entry_point(int32_t slot); /* null when unset */
int32_t slot_count();                        /* calls of set_entry_point since the clear */
int32_t slot_at(int32_t index);              /* the index-th slot set, or -1 */

/* ---- log category ---- */

void set_category(int32_t category);
int32_t category(); /* -1 until set */

/* ---- cookies ---- */

/* A value of 0 removes the cookie; a null name is ignored (and reads 0). */
void set_cookie(const char *name, uint64_t value);
uint64_t get_cookie(const char *name);
/* The cookie vanishes at its nth read from now (a test's stand-in for a lost store). */
void drop_cookie_on_get(const char *name, int32_t nth);
int32_t cookie_count();

/* ---- registrations ---- */

/* true when the registration was not there (add) or was there (remove); null texts are "". */
bool change_registration(bool add, const char *resource, const char *resource2,
                         const char *attribute);
/* Whether any registration of the resource names the attribute. */
bool is_registered(const std::string &resource, const std::string &attribute);
int32_t registration_count();
/* The attributes registered for the resource, sorted, each once. */
std::vector<std::string> registered_attributes(const std::string &resource);
void clear_registrations();

/* Forgets the version, category, entry points, cookies and registrations. */
void reset();

/* ---- log messages ---- */

/* The message as printf would write it; null format: empty. */
std::string vformat(const char *format, va_list args);
inline const char *text_or_empty(const char *text) { return text ? text : ""; }

} /* namespace fw_common */

#endif
