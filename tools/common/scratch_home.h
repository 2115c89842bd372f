/* The scratch home: a fresh temporary folder the tools give the module as HRX_HOME, with its
 * marker folder bin/Yondra. A ScratchHome owns the folder and removes it, with all the module
 * left there, when destroyed; use it from one thread. */
#ifndef YONDRA_TOOLS_COMMON_SCRATCH_HOME_H
#define YONDRA_TOOLS_COMMON_SCRATCH_HOME_H

#include <string>

namespace tools {

class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome &) = delete;
    ScratchHome &operator=(const ScratchHome &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    /* Path of a marker file of a resource. */
    std::string marker_path(const std::string &resource, const std::string &marker) const;
    /* The resource's markers that exist, comma-separated in the timelines' order; "none". */
    std::string markers_text(const std::string &resource) const;

private:
    std::string path_;
    std::string marker_dir_;
};

} /* namespace tools */

#endif
