/* The words of a CIB format this node does not read (cib_version.h): in the cluster API, which
 * words what a holder found, with no XML of its own. */
#include <string>

#include "cib_version.h"

namespace pcmkapi {

namespace {

std::string shown(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() > 24)
        s.resize(24);
    for (char &c : s)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return s;
}

} /* namespace */

std::string format_text(Format f, const std::string &features, const std::string &schema)
{
    const std::string newest = "3." + std::to_string(kNewestFeatureMinor) + ".x";
    switch (f) {
    case kReadable: return "";
    case kNoFeatureSet: return "keeps its CIB without a feature set";
    case kBadFeatureSet:
        return "keeps its CIB in feature set \"" + shown(features.c_str()) +
               "\", which this node does not read";
    case kOldFeatureSet:
        return "keeps its CIB in feature set " + shown(features.c_str()) +
               ", older than this node reads (3.0 to " + newest + ")";
    case kNewFeatureSet:
        return "keeps its CIB in feature set " + shown(features.c_str()) +
               ", newer than this node reads (" + newest + ")";
    case kNewSchema:
    case kFormats: break;
    }
    return "validates its CIB with " + shown(schema.c_str()) +
           ", newer than this node reads (pacemaker-" + std::to_string(kNewestSchemaMajor) + ".x)";
}

} /* namespace pcmkapi */
