/* Extras of the cluster API on Pacemaker, beyond the platform contract: how many objects the
 * library has handed out and not yet had back, and a deadline for a whole action. Safe from
 * any thread. */
#ifndef YONDRA_PCMK_HRX_PCMK_H
#define YONDRA_PCMK_HRX_PCMK_H

#include "hrxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connections, texts, state listings, attribute handles, control lists, error records and
 * connection helper processes now outstanding, added up; per kind with the names
 * "connections", "strings", "listings", "attrs", "cntl", "errors", "helpers" (-1 for an
 * unknown name). Null: the sum. */
HRXAPI_API int32_t HRXPcmkOutstanding(const char *kind);

/* From now on, every open and every call on an open connection ends within ms_from_now
 * (their own bounds are cut to what is left; once it has passed they fail at once with
 * ETIMEDOUT). ms_from_now <= 0 clears it. Process-wide. */
HRXAPI_API void HRXPcmkSetDeadline(int32_t ms_from_now);

#ifdef __cplusplus
}
#endif

#endif
