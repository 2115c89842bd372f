#include "tools/common/module.h"

#include "hrx_standin.h"
#include "tools/common/platform_io.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tools {

std::string default_module_name()
{
#if defined(_WIN32)
    return "yondra.dll";
#else
    return "libyondra.so";
#endif
}

Module::~Module()
{
    if (!handle_)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

bool Module::load(const std::string &path, std::string *error)
{
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = h;
#else
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        *error = why ? why : "dlopen failed";
        return false;
    }
    handle_ = h;
#endif
    return true;
}

void *Module::symbol(const char *name) const
{
    if (!handle_)
        return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

bool Module::load_agent(const std::string &path, std::string *problem)
{
    path_ = path.empty() ? executable_dir() + "/" + default_module_name() : path;
    std::string why;
    if (!load(path_, &why)) {
        *problem = "cannot load module " + path_ + ": " + why;
        return false;
    }
    if (!startup()) {
        *problem = "module " + path_ + " exports no HRXAgStartup";
        return false;
    }
    return true;
}

HRXAgStartupFn Module::startup() const
{
    return reinterpret_cast<HRXAgStartupFn>(symbol("HRXAgStartup"));
}

bool call_entry_point(int32_t slot, const EntryCall &call, int64_t *result, bool *has_result)
{
    HRXAgEntryPointFn fn = HRXSiFwEntryPoint(slot);
    if (!fn)
        return false;
    *has_result = true;
    switch (slot) {
    case HRXAG_SLOT_MONITOR:
        *result = reinterpret_cast<HRXAgMonitorFn>(fn)(call.resource, call.args, nullptr);
        break;
    case HRXAG_SLOT_ONLINE:
        *result = reinterpret_cast<HRXAgOnlineFn>(fn)(call.resource, call.args);
        break;
    case HRXAG_SLOT_OFFLINE:
        *result = reinterpret_cast<HRXAgOfflineFn>(fn)(call.resource, call.args);
        break;
    case HRXAG_SLOT_CLEAN:
        *result = reinterpret_cast<HRXAgCleanFn>(fn)(call.resource, call.reason, call.args);
        break;
    case HRXAG_SLOT_ATTR_CHANGED:
        reinterpret_cast<HRXAgAttrChangedFn>(fn)(call.resource, call.changed, nullptr, nullptr);
        *has_result = false;
        break;
    case HRXAG_SLOT_OPEN:
        reinterpret_cast<HRXAgOpenFn>(fn)(call.resource, call.args);
        *has_result = false;
        break;
    case HRXAG_SLOT_CLOSE:
        reinterpret_cast<HRXAgCloseFn>(fn)(call.resource, call.args);
        *has_result = false;
        break;
    default:
        /* No caller hands over another slot; calling it through a guessed type would not do. */
        return false;
    }
    return true;
}

bool call_shutdown()
{
    auto shutdown = reinterpret_cast<HRXAgShutdownFn>(HRXSiFwEntryPoint(HRXAG_SLOT_SHUTDOWN));
    if (!shutdown)
        return false;
    shutdown();
    return true;
}

} /* namespace tools */
