/* Built without Pacemaker's CIB library: the configuration cannot be asked. */
#include "cib_query.h"

namespace ocf {

bool query_primitives(const std::string &, std::map<std::string, bool> *, int) { return false; }

} /* namespace ocf */
