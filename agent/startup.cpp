/*
 * Registers the agent's handlers with the framework and brings the cluster API up and down.
 * yna_agent_startup fills the entry-point table first and starts the API last, so its result
 * speaks for the API alone and the table stays filled even when that start fails. yondra_shutdown,
 * itself one of the table's entries, ends the API through hrxapi_exit.
 */
#include "agent.h"

#include "entrypoints.h"

namespace {

// One overload per handler signature, so a handler of another shape fails to compile instead of
// being cast blindly. The cast changes only the pointer's type: whoever calls the slot must use
// the handler's real signature.
HRXAgEntryPointFn as_slot(int32_t (*fn)(const char *, const char *const *, void *))
{
    return reinterpret_cast<HRXAgEntryPointFn>(fn);
}
HRXAgEntryPointFn as_slot(void (*fn)(const char *, const char *const *))
{
    return reinterpret_cast<HRXAgEntryPointFn>(fn);
}
HRXAgEntryPointFn as_slot(uint32_t (*fn)(const char *, const char *const *))
{
    return reinterpret_cast<HRXAgEntryPointFn>(fn);
}
HRXAgEntryPointFn as_slot(void (*fn)(const char *, const char *, void *, void *))
{
    return reinterpret_cast<HRXAgEntryPointFn>(fn);
}
HRXAgEntryPointFn as_slot(uint32_t (*fn)(const char *, int32_t, const char *const *))
{
    return reinterpret_cast<HRXAgEntryPointFn>(fn);
}
HRXAgEntryPointFn as_slot(void (*fn)(void))
{
    return fn;
}

} // namespace

int32_t hrxapi_init(void)
{
    if (HRXApiInit(0, nullptr) == 0) {
        YNA_LOG_DEBUG("hrxapi_init", "HRX API successfully initialized");
        return 0;
    }
    // The message is logged before HRXFreeError gives the record up; without a record the failure
    // is still returned, just not logged.
    HRXErrorRecord *error = HRXApiGetLastError();
    if (error != nullptr) {
        YNA_LOG_NUMBERED("hrxapi_init", 1, error->id, yna_text(error->message));
        HRXFreeError();
    }
    return -1;
}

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

void yondra_shutdown(void)
{
    hrxapi_exit();
}

int32_t yna_agent_startup(void)
{
    HRXAgSetLogCategory(YNA_LOG_CATEGORY);
    HRXAgInitEntryPointStruct(YNA_ENTRY_POINT_VERSION);
    HRXAgSetEntryPoint(YNA_SLOT_MONITOR, as_slot(yondra_monitor));
    HRXAgSetEntryPoint(YNA_SLOT_OPEN, as_slot(yondra_open));
    HRXAgSetEntryPoint(YNA_SLOT_CLOSE, as_slot(yondra_close));
    HRXAgSetEntryPoint(YNA_SLOT_ONLINE, as_slot(yondra_online));
    HRXAgSetEntryPoint(YNA_SLOT_OFFLINE, as_slot(yondra_offline));
    HRXAgSetEntryPoint(YNA_SLOT_ATTR_CHANGED, as_slot(yondra_attr_changed));
    HRXAgSetEntryPoint(YNA_SLOT_CLEAN, as_slot(yondra_clean));
    HRXAgSetEntryPoint(YNA_SLOT_SHUTDOWN, as_slot(yondra_shutdown));
    return hrxapi_init();
}
