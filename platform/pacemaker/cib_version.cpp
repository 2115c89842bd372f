#include "cib_version.h"

#include <cstdlib>
#include <cstring>

#include "cib_tree.h"

namespace pcmkapi {

namespace {

/* "A.B[.C]" with decimal parts; false for anything else. */
bool major_minor(const char *text, long *major, long *minor)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    *major = std::strtol(text, &end, 10);
    if (*end != '.' || end[1] < '0' || end[1] > '9')
        return false;
    *minor = std::strtol(end + 1, &end, 10);
    if (*end == '.') {
        if (end[1] < '0' || end[1] > '9')
            return false;
        std::strtol(end + 1, &end, 10);
    }
    return *end == '\0' && *major < 1000 && *minor < 1000;
}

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

bool cib_readable(const xmlNode *cib, std::string *why)
{
    const char *features = attr(cib, "crm_feature_set");
    long major = 0, minor = 0;
    const std::string newest = "3." + std::to_string(kNewestFeatureMinor) + ".x";
    if (!features) {
        *why = "keeps its CIB without a feature set";
        return false;
    }
    if (!major_minor(features, &major, &minor)) {
        *why = "keeps its CIB in feature set \"" + shown(features) +
               "\", which this node does not read";
        return false;
    }
    if (major != 3 || minor > kNewestFeatureMinor) {
        *why = "keeps its CIB in feature set " + shown(features) +
               (major < 3 ? ", older than this node reads (3.0 to "
                          : ", newer than this node reads (") +
               newest + ")";
        return false;
    }
    const char *schema = attr(cib, "validate-with");
    if (!schema || std::strcmp(schema, "none") == 0)
        return true; /* not validated: the feature set tells the format */
    if (std::strncmp(schema, "pacemaker-", 10) != 0 || !major_minor(schema + 10, &major, &minor) ||
        major > kNewestSchemaMajor) {
        *why = "validates its CIB with " + shown(schema) +
               ", newer than this node reads (pacemaker-" + std::to_string(kNewestSchemaMajor) +
               ".x)";
        return false;
    }
    return true;
}

} /* namespace pcmkapi */
