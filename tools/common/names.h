/* The names the tools print and read for the module's numbers: entry points and their slots,
 * monitor results, group state bits and the marker files. Tables are constant; every function
 * is safe from any thread. */
#ifndef YONDRA_TOOLS_COMMON_NAMES_H
#define YONDRA_TOOLS_COMMON_NAMES_H

#include <cstdint>
#include <string>

#include "markers/marker_names.h"

namespace tools {

/* The markers in the order the timelines show them. */
#define YONDRA_TOOLS_MARKER_(name) name,
inline constexpr const char *kMarkerNames[] = {YNA_MARKER_NAMES(YONDRA_TOOLS_MARKER_)};
#undef YONDRA_TOOLS_MARKER_

/* Entry-point names ("monitor", "attr_changed", "shutdown", ...) and their slots. */
int32_t entry_slot(const std::string &entry); /* -1 when unknown */
const char *slot_entry_name(int32_t slot);    /* "?" when unknown */

/* MON_* names of monitor results. */
bool monitor_result_by_name(const std::string &name, int32_t *result);
std::string monitor_result_text(int32_t result); /* the number as text when it has no name */

/* Group state bits by name; text is names joined by '|' ("OFFLINE|STARTING"). False with the
 * first unknown word (possibly empty) in *unknown. */
bool parse_state_names(const std::string &text, uint32_t *state, std::string *unknown);
/* The known bits' names joined by '|'; empty when none is set. */
std::string state_bit_names(uint32_t state);
/* "17 (OFFLINE|STARTING)", unknown bits in hex ("65 (OFFLINE|0x40)"); "0" for no bits. */
std::string state_text(uint32_t state);

} /* namespace tools */

#endif
