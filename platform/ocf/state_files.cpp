/*
 * Sweeps two folders for files of resources the configuration no longer knows, and computes the
 * hash kept in place of values. A file name is split into resource and known suffix, the resource
 * is put to known(), and the file is unlinked if the answer is no. Both sweeps share one table of
 * verdicts, so known() is asked once at most for each resource name.
 */
#include "state_files.h"

#include <dirent.h>
#include <iterator>
#include <map>
#include <unistd.h>
#include <vector>

#include "markers/marker_names.h"
#include "params.h"

namespace ocf {

void forget_unknown_resources(const std::string &framework_dir, const std::string &marker_dir,
                              const std::function<bool(const std::string &)> &known)
{
    std::vector<std::string> suffixes;
    for (StateFile kind : kStateFiles) {
        suffixes.push_back(state_suffix(kind));
        suffixes.push_back(std::string(state_suffix(kind)) + kTemporarySuffix);
    }
#define YNA_OCF_MARKER_(name) name,
    static const char *const kMarkers[] = {YNA_MARKER_NAMES(YNA_OCF_MARKER_)};
#undef YNA_OCF_MARKER_
    std::map<std::string, bool> verdicts;
    auto unknown = [&](const std::string &resource) {
        // Files whose leading part is not a usable resource name are left in place, without asking
        // known().
        if (!usable_resource_name(resource))
            return false;
        auto it = verdicts.find(resource);
        if (it != verdicts.end())
            return it->second;
        std::string id = resource;
        // For "web:2" known() is asked about "web", but the verdict is stored under "web:2".
        const size_t colon = id.find(':');
        if (colon != std::string::npos)
            id.resize(colon);
        return verdicts[resource] = !known(id);
    };
    auto sweep = [&](const std::string &dir, const std::vector<std::string> &suffixes) {
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return;
        // Names are collected first and unlinked after closedir, so the folder is not changed by
        // this loop while readdir walks it.
        std::vector<std::string> doomed;
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            for (const std::string &suffix : suffixes) {
                // The name must be longer than the suffix: a file called just ".open" names no
                // resource.
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    unknown(name.substr(0, name.size() - suffix.size()))) {
                    doomed.push_back(name);
                    break;
                }
            }
        }
        ::closedir(d);
        for (const std::string &name : doomed)
            ::unlink((dir + "/" + name).c_str());
    };
    sweep(framework_dir, suffixes);
    sweep(marker_dir, std::vector<std::string>(std::begin(kMarkers), std::end(kMarkers)));
}

uint64_t fingerprint(const std::string &text)
{
    uint64_t h = 1469598103934665603ull;
    // The unsigned type gives bytes above 127 the same hash whether plain char is signed or not.
    // Overflow in the product wraps modulo 2^64, which is defined for uint64_t.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} /* namespace ocf */
