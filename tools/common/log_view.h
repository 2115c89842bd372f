/* What the tools show of the stand-in framework's log under a call, with the scratch home's
 * path written as $HRX_HOME so that a transcript does not depend on where it ran. A LogView
 * remembers how far it has read the log; use it from one thread. */
#ifndef YONDRA_TOOLS_COMMON_LOG_VIEW_H
#define YONDRA_TOOLS_COMMON_LOG_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "hrx_standin.h"

namespace tools {

/* text with every occurrence of home (when not empty) replaced by "$HRX_HOME". */
std::string scrub(std::string text, const std::string &home);

/* The line shown for one record, empty when it is not shown: with full every record (numbered
 * ones with their number and severity), else the numbered ones and the debug messages logged
 * under label. */
std::string log_line(const HRXSiLogRecord &r, const std::string &label, bool full,
                     const std::string &home);

class LogView {
public:
    /* The lines shown for the records logged since the last call. */
    std::vector<std::string> next_lines(const std::string &label, bool full,
                                        const std::string &home);

private:
    int32_t seen_ = 0;
};

} /* namespace tools */

#endif
