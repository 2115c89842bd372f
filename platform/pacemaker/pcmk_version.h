/* What differs between the Pacemaker versions this library builds against: the one unit of
 * each (pcmk_version_2.cpp for 2.1, pcmk_version_3.cpp for 3.0), picked at configure time by
 * the version pkg-config reports. Everything else reads the CIB as XML by rules of its own. */
#ifndef YONDRA_PCMK_VERSION_H
#define YONDRA_PCMK_VERSION_H

#include <libxml/tree.h>
#include <string>
#include <utility>
#include <vector>

namespace pcmkapi {

using NodeAttributes = std::vector<std::pair<std::string, std::string>>;

/* Whether the `rule` element holds now for a node with these attributes (#uname among them),
 * as the installed Pacemaker evaluates rules. */
bool rule_holds(xmlNode *rule, const NodeAttributes &node);

/* Pacemaker's XML hooks (its private data on every node) for the calling thread's libxml2. */
void pacemaker_xml_init();

} /* namespace pcmkapi */

#endif
