// What differs between Linux and Windows for the host: loading the module, the executable's
// own path, the environment and a fresh temporary directory.
#ifndef YONDRA_HOST_PLATFORM_IO_H
#define YONDRA_HOST_PLATFORM_IO_H

#include <string>

namespace host {

// A loaded module; unloads it when destroyed.
class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // False with a readable reason when the module cannot be loaded.
    bool load(const std::string &path, std::string *error);
    // Address of an exported function, or null.
    void *symbol(const char *name) const;

private:
    void *handle_ = nullptr;
};

std::string executable_dir();
std::string default_module_name(); // libyondra.so / yondra.dll
void set_environment(const char *name, const std::string &value);
void unset_environment(const char *name);

// A fresh directory holding bin/Yondra (the marker directory), removed when destroyed.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // Path of a marker file of a resource.
    std::string marker_path(const std::string &resource, const std::string &marker) const;

private:
    std::string path_;
    std::string marker_dir_;
};

} // namespace host

#endif
