/* Which remote CIBs this node reads: the formats of Pacemaker 2.1.5 through 3.0.x, named by
 * the CIB's feature set (3.x up to 3.20.x) and schema (up to pacemaker-4.x). A CIB beyond
 * them may record states in words our rules do not know, so it gets no definite answer and
 * nothing is written there. Pure. */
#ifndef YONDRA_PCMK_CIB_VERSION_H
#define YONDRA_PCMK_CIB_VERSION_H

#include <libxml/tree.h>
#include <string>

namespace pcmkapi {

inline constexpr int kNewestFeatureMinor = 20; /* feature set 3.20.x */
inline constexpr int kNewestSchemaMajor = 4;   /* pacemaker-4.x */

/* True when this node reads the CIB whose root is `cib`; otherwise `why` says what it keeps
 * ("keeps its CIB in feature set 3.21.0, newer than this node reads (3.20.x)"). */
bool cib_readable(const xmlNode *cib, std::string *why);

} /* namespace pcmkapi */

#endif
