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

StartupFn Module::startup() const
{
    return reinterpret_cast<StartupFn>(symbol("HRXAgStartup"));
}

bool call_entry_point(int32_t slot, const EntryCall &call, int64_t *result, bool *has_result)
{
    HRXAgEntryPointFn fn = HRXSiFwEntryPoint(slot);
    if (!fn)
        return false;
    *has_result = true;
    switch (slot) {
    case kSlotMonitor:
        *result = reinterpret_cast<MonitorFn>(fn)(call.resource, call.args, nullptr);
        break;
    case kSlotOnline:
    case kSlotOffline:
        *result = reinterpret_cast<CommandFn>(fn)(call.resource, call.args);
        break;
    case kSlotClean:
        *result = reinterpret_cast<CleanFn>(fn)(call.resource, call.reason, call.args);
        break;
    case kSlotAttrChanged:
        reinterpret_cast<AttrChangedFn>(fn)(call.resource, call.changed, nullptr, nullptr);
        *has_result = false;
        break;
    case kSlotOpen:
    case kSlotClose:
        reinterpret_cast<OpenCloseFn>(fn)(call.resource, call.args);
        *has_result = false;
        break;
    default:
        // No caller hands over another slot; calling it through a guessed type would not do.
        return false;
    }
    return true;
}

bool call_shutdown()
{
    auto shutdown = reinterpret_cast<ShutdownFn>(HRXSiFwEntryPoint(kSlotShutdown));
    if (!shutdown)
        return false;
    shutdown();
    return true;
}

} // namespace tools
