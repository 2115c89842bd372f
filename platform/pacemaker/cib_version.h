/* Which remote CIBs this node reads: the formats of Pacemaker 2.1.5 through 3.0.x, named by
 * the CIB's feature set (3.x up to 3.20.x) and schema (up to pacemaker-4.x). A CIB beyond
 * them may record states in words our rules do not know, so it gets no definite answer and
 * nothing is written there. Pure. */
#ifndef YONDRA_PCMK_CIB_VERSION_H
#define YONDRA_PCMK_CIB_VERSION_H

#include <cstdint>
#include <libxml/tree.h>
#include <string>

namespace pcmkapi {

inline constexpr int kNewestFeatureMinor = 20; /* feature set 3.20.x */
inline constexpr int kNewestSchemaMajor = 4;   /* pacemaker-4.x */

/* Whether this node reads a CIB's format, and if not, why not. */
enum Format : uint32_t {
    kReadable = 0,
    kNoFeatureSet = 1,
    kBadFeatureSet = 2, /* not "A.B[.C]" */
    kOldFeatureSet = 3,
    kNewFeatureSet = 4,
    kNewSchema = 5,
    kFormats
};

/* The format of the CIB whose root is `cib`, with its feature set and schema as it names them
 * (empty when absent). */
Format cib_format(const xmlNode *cib, std::string *features, std::string *schema);

/* What an unreadable format says of the CIB ("keeps its CIB in feature set 3.21.0, newer than
 * this node reads (3.20.x)"), from the code and the fields cib_format gave. */
std::string format_text(Format f, const std::string &features, const std::string &schema);

/* True when this node reads the CIB whose root is `cib`; otherwise `why` says what it keeps. */
bool cib_readable(const xmlNode *cib, std::string *why);

} /* namespace pcmkapi */

#endif
