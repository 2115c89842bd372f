/* What the local cluster's configuration says about the RemoteGroup resources: one query of
 * the resources section of the local CIB through Pacemaker's library. The OCF program calls it
 * in a child process of its own, forked once the password is out of the environment and
 * bounded in time, so that the library never runs in the process that hosts the agent; the
 * query lives in libyondra_ocf_cib.so beside the program, which only that child loads.
 * Plain values; one call per action. Not thread-safe (Pacemaker's library is not). */
#ifndef YONDRA_OCF_CIB_QUERY_H
#define YONDRA_OCF_CIB_QUERY_H

#include <map>
#include <string>

namespace ocf {

/* Every primitive's id, and whether its parent element is a group, through the library in
 * `dir` (the program's folder). False when the CIB could not be asked within timeout_s. */
bool query_primitives(const std::string &dir, std::map<std::string, bool> *in_group, int timeout_s);

} /* namespace ocf */

#endif
