/* Diagnostics of the cluster API on Pacemaker, beyond the platform contract: how many objects
 * the library has handed out and not yet had back. Safe from any thread. */
#ifndef HRX_PCMK_H
#define HRX_PCMK_H

#include "hrxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connections, texts, state listings, attribute handles, control lists and error records
 * now outstanding, added up; per kind with the names "connections", "strings", "listings",
 * "attrs", "cntl", "errors" (-1 for an unknown name). Null: the sum. */
HRXAPI_API int32_t HRXPcmkOutstanding(const char *kind);

#ifdef __cplusplus
}
#endif

#endif
