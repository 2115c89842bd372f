/* The module's start-up and shutdown: the API's start and end, and the entry-point table. */
#include "entrypoints/entrypoints.h"

namespace {

enum { LOG_CATEGORY = 10051, ENTRY_POINT_VERSION = 4 };

/* The slot's own type is named at each call: an entry point of another type does not compile. */
template <typename SlotFn> void set_entry_point(int32_t slot, SlotFn fn)
{
    // The cast erases the signature, and calling through a different function type is undefined.
    // The compiler checks the function against SlotFn, but not SlotFn against the slot number, so
    // each caller must pair those two correctly.
    HRXAgSetEntryPoint(slot, reinterpret_cast<HRXAgEntryPointFn>(fn));
}

} /* namespace */

int32_t hrxapi_init(void)
{
    if (HRXApiInit(0, nullptr) == 0) {
        YNA_LOG_DEBUG("hrxapi_init", "HRX API successfully initialized");
        return 0;
    }
    // A failed start answers -1 even when no error record exists; then nothing is logged. The
    // record is freed only after its id and message have been used.
    HRXErrorRecord *error = HRXApiGetLastError();
    if (error != nullptr) {
        YNA_LOG_NUMBERED("hrxapi_init", 1, error->id, yna_text(error->message));
        HRXFreeError();
    }
    return -1;
}

// There is no result to return, so a failed exit shows only in the log.
void hrxapi_exit(void)
{
    if (HRXApiExit(nullptr) == 0) {
        YNA_LOG_DEBUG("hrxapi_exit", "HRX API successfully exited");
        return;
    }
    HRXErrorRecord *error = HRXApiGetLastError();
    if (error != nullptr) {
        YNA_LOG_NUMBERED("hrxapi_exit", 2, error->id, yna_text(error->message));
        HRXFreeError();
    }
}

void yondra_shutdown(void) { hrxapi_exit(); }

// The entry points are registered before the API is started, so the table is already filled when
// hrxapi_init() fails. Its 0 or -1 is the only outcome passed on; the registration calls are not
// checked.
int32_t yna_agent_startup(void)
{
    HRXAgSetLogCategory(LOG_CATEGORY);
    HRXAgInitEntryPointStruct(ENTRY_POINT_VERSION);
    set_entry_point<HRXAgMonitorFn>(HRXAG_SLOT_MONITOR, yondra_monitor);
    set_entry_point<HRXAgOpenFn>(HRXAG_SLOT_OPEN, yondra_open);
    set_entry_point<HRXAgCloseFn>(HRXAG_SLOT_CLOSE, yondra_close);
    set_entry_point<HRXAgOnlineFn>(HRXAG_SLOT_ONLINE, yondra_online);
    set_entry_point<HRXAgOfflineFn>(HRXAG_SLOT_OFFLINE, yondra_offline);
    set_entry_point<HRXAgAttrChangedFn>(HRXAG_SLOT_ATTR_CHANGED, yondra_attr_changed);
    set_entry_point<HRXAgCleanFn>(HRXAG_SLOT_CLEAN, yondra_clean);
    set_entry_point<HRXAgShutdownFn>(HRXAG_SLOT_SHUTDOWN, yondra_shutdown);
    return hrxapi_init();
}
