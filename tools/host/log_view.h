// What the host programs show of the stand-in framework's log under a call, with the marker
// folder's path written as $HRX_HOME so that a transcript does not depend on where it ran.
#ifndef YONDRA_HOST_LOG_VIEW_H
#define YONDRA_HOST_LOG_VIEW_H

#include <string>

#include "hrx_standin.h"

namespace host {

// text with every occurrence of home (when not empty) replaced by "$HRX_HOME".
std::string scrub(std::string text, const std::string &home);

// The line shown for one record, empty when it is not shown: with full every record (numbered
// ones with their number and severity), else the numbered ones and the debug messages logged
// under label.
std::string log_line(const HRXSiLogRecord &r, const std::string &label, bool full,
                     const std::string &home);

} // namespace host

#endif
