/*
 * Wraps the operating system calls that load a module, find the executable's directory, change the
 * environment and make a scratch directory, with one branch for Windows and one for other systems.
 * Failures of the first, second and last come back as values (false with a text, ".", an empty
 * path), so the caller has to test them. Module and TempHome own what they acquire and release it
 * in their destructors.
 */
#include "platform_io.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace host {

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
    // RTLD_NOW resolves undefined functions during the load, so a missing one fails here and not
    // at its first call; RTLD_LOCAL keeps the module's symbols out of later lookups.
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

// The address is valid only while this Module lives, because the destructor unloads the code
// behind it.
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

std::string executable_dir()
{
#if defined(_WIN32)
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A return equal to the buffer size means that the path was cut off.
    if (n == 0 || n >= sizeof buf)
        return ".";
    return fs::path(std::string(buf, n)).parent_path().string();
#else
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    return self.parent_path().string();
#endif
}

std::string default_module_name()
{
#if defined(_WIN32)
    return "yondra.dll";
#else
    return "libyondra.so";
#endif
}

void set_environment(const char *name, const std::string &value)
{
#if defined(_WIN32)
    // The module may read the process block or the C runtime's copy: set both.
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unset_environment(const char *name)
{
#if defined(_WIN32)
    SetEnvironmentVariableA(name, nullptr);
    // An empty value makes the C runtime drop the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

TempHome::TempHome()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return;
    std::mt19937_64 gen(static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()) ^ std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("yondra-host-" + std::to_string(gen() % 1000000000ULL));
        // False also when the name already exists, so a directory left by another run is never
        // adopted.
        if (!fs::create_directory(candidate, ec))
            continue;
        fs::path markers = candidate / "bin" / "Yondra";
        fs::create_directories(markers, ec);
        if (ec) {
            // path_ is still empty here, so ok() reports the failure and the destructor removes
            // nothing.
            fs::remove_all(candidate, ec);
            return;
        }
        path_ = candidate.string();
        marker_dir_ = markers.string();
        return;
    }
}

TempHome::~TempHome()
{
    if (path_.empty())
        return;
    std::error_code ec;
    fs::remove_all(fs::path(path_), ec);
}

std::string TempHome::marker_path(const std::string &resource, const std::string &marker) const
{
    return (fs::path(marker_dir_) / (resource + marker)).string();
}

} // namespace host
