/*
 * Judges from two attributes of the CIB's root whether its format can be read, the feature set
 * first and the schema after it. cib_format returns the code of the first check that fails, and
 * cib_readable has format_text turn that code into words.
 */
#include "cib_version.h"

#include <cstdlib>
#include <cstring>

#include "cib_tree.h"

namespace pcmkapi {

namespace {

/* "A.B[.C]" with decimal parts; false for anything else. */
bool major_minor(const char *text, long *major, long *minor)
{
    // strtol would accept leading blanks and a sign, so each part must be seen to start with a
    // digit.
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
    // "3.19.1" gives 3 and 19; the third part is only checked for form. The bounds also reject
    // parts that overflowed strtol.
    return *end == '\0' && *major < 1000 && *minor < 1000;
}

} /* namespace */

Format cib_format(const xmlNode *cib, std::string *features, std::string *schema)
{
    const char *f = attr(cib, "crm_feature_set");
    const char *v = attr(cib, "validate-with");
    /* bounded: the fields travel to the library, which shows a few characters of them */
    *features = std::string(f ? f : "").substr(0, 64);
    *schema = std::string(v ? v : "").substr(0, 64);
    long major = 0, minor = 0;
    if (!f)
        return kNoFeatureSet;
    if (!major_minor(f, &major, &minor))
        return kBadFeatureSet;
    if (major < 3)
        return kOldFeatureSet;
    if (major > 3 || minor > kNewestFeatureMinor)
        return kNewFeatureSet;
    if (!v || std::strcmp(v, "none") == 0)
        return kReadable; /* not validated: the feature set tells the format */
    // "pacemaker-3.10" is read from its eleventh character as 3 and 10, and only the 3 is
    // compared; a name without such numbers counts as too new.
    if (std::strncmp(v, "pacemaker-", 10) != 0 || !major_minor(v + 10, &major, &minor) ||
        major > kNewestSchemaMajor)
        return kNewSchema;
    return kReadable;
}

bool cib_readable(const xmlNode *cib, std::string *why)
{
    std::string features, schema;
    Format f = cib_format(cib, &features, &schema);
    *why = format_text(f, features, schema);
    return f == kReadable;
}

} /* namespace pcmkapi */
