/* The names of the group state bits of hrxapi.h, in bit order, for the programs that show a
 * state or read one from text (tools, hosts). Constant data for C++; holds no state. */
#ifndef YONDRA_HRX_STATE_NAMES_H
#define YONDRA_HRX_STATE_NAMES_H

#include <stdint.h>

#include "hrxapi.h"

struct HRXStateName {
    const char *name;
    uint32_t bit;
};

/* clang-format off */
inline constexpr HRXStateName HRX_STATE_NAMES[] = {
    {"OFFLINE", STATE_OFFLINE},   {"FAULTED", STATE_FAULTED},   {"ONLINE", STATE_ONLINE},
    {"PARTIAL", STATE_PARTIAL},   {"STARTING", STATE_STARTING}, {"STOPPING", STATE_STOPPING},
};
/* clang-format on */

#endif
