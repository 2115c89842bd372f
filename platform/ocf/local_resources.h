/* The resources section of this node's CIB, read once through Pacemaker's library: the one
 * local query the OCF program's query library makes (cib_query.cpp), for each of its users. */
#ifndef YONDRA_OCF_LOCAL_RESOURCES_H
#define YONDRA_OCF_LOCAL_RESOURCES_H

#include <functional>
#include <libxml/tree.h>

namespace ocf {

/* Signs on to this node's CIB, queries its resources section and hands it to `use` (valid only
 * during the call). False when the CIB could not be asked within timeout_s. */
bool with_local_resources(int timeout_s, const std::function<void(xmlNode *)> &use);

} /* namespace ocf */

#endif
