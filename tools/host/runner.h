/* The run of one scenario: the clusters it builds on the stand-in platform, the agent module it
 * loads, its steps in order on the calling thread and the timeline they write. One run at a
 * time in a process: the stand-ins, the framework's slots and HRX_HOME belong to the process. */
#ifndef YONDRA_TOOLS_HOST_RUNNER_H
#define YONDRA_TOOLS_HOST_RUNNER_H

#include <string>

#include "tools/host/scenario.h"

namespace tools::host {

struct RunOptions {
    std::string module; /* empty: the module next to this program */
    bool full_log = false;
    bool trace = false;
    bool keep_going = false;
    bool no_marker_dir = false;
};

/* Where the timeline goes: to stdout as each line is written, or kept whole for a comparison
 * with the expected text. */
class Output {
public:
    explicit Output(bool buffered) : buffered_(buffered) {}
    void line(const std::string &text);
    const std::string &text() const { return text_; }

private:
    bool buffered_;
    std::string text_;
};

/* 0 when the module loaded and every step and the shutdown went as the scenario says, else 1;
 * what kept the module from loading goes to stderr, not to the timeline. HRX_HOME is left set
 * to the scratch home, which is gone by then. */
int run_scenario(const RunOptions &opt, Scenario sc, Output &out);

} /* namespace tools::host */

#endif
