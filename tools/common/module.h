/* Loading the agent module and driving it as the framework does: HRXAgStartup, then the entry
 * points the module put in the framework's slots. A Module owns its loaded library and unloads
 * it when destroyed; use it from one thread. */
#ifndef YONDRA_TOOLS_COMMON_MODULE_H
#define YONDRA_TOOLS_COMMON_MODULE_H

#include <cstdint>
#include <string>

#include "hrxagfw.h"

namespace tools {

std::string default_module_name(); /* libyondra.so / yondra.dll */

class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    /* False with a readable reason when the module cannot be loaded. */
    bool load(const std::string &path, std::string *error);
    /* The agent at path, or with an empty path default_module_name() beside this program,
     * loaded and its HRXAgStartup found; false with the problem to report. */
    bool load_agent(const std::string &path, std::string *problem);
    const std::string &path() const { return path_; } /* what load_agent loaded */
    /* Address of an exported function, or null. */
    void *symbol(const char *name) const;
    /* The module's HRXAgStartup, or null when it exports none. */
    HRXAgStartupFn startup() const;

private:
    void *handle_ = nullptr;
    std::string path_;
};

/* One call of an entry point, with what the framework hands over. */
struct EntryCall {
    const char *resource = "";
    const char *const *args = nullptr; /* the argument list (see attributes.h) */
    const char *changed = "";          /* attr_changed: the resource whose attribute changed */
    int32_t reason = 0;                /* clean */
};

/* Calls the entry point the module set in slot; false when the slot is empty (or is none of
 * the framework's slots). *has_result tells whether the entry point returns a result (monitor,
 * online, offline, clean), then in *result. */
bool call_entry_point(int32_t slot, const EntryCall &call, int64_t *result, bool *has_result);

/* Calls the module's shutdown; false when the module set none. */
bool call_shutdown();

} /* namespace tools */

#endif
