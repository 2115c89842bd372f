/* yondra-markers: shows the agent's marker files per resource, and clears one resource's
 * markers, for an administrator who repairs a resource by hand. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "markers/markers.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: yondra-markers [--home DIR] [RESOURCE...]   list the markers of every resource, or\n"
    "                                                   of the named ones\n"
    "       yondra-markers [--home DIR] --clear RESOURCE  remove all markers of one resource\n"
    "       yondra-markers --version | --help\n"
    "The marker directory is DIR" YNA_MARKER_SUBDIR
    ", DIR being --home, else HRX_HOME, else\n" YNA_DEFAULT_HOME ".\n"
    "exit status: 0 success, 1 the directory or a file cannot be used, 2 usage or unusable name\n";

/* In the order the host's timeline shows them. */
/* clang-format off */
const char *const kMarkers[] = {YNA_MARKER_FIRST_PROBE,         YNA_MARKER_FIRST_ONLINE_MONITOR,
                                YNA_MARKER_FIRST_OFFLINE_MONITOR, YNA_MARKER_ONLINE_NODE,
                                YNA_MARKER_OFFLINE_NODE,        YNA_MARKER_NO_OP_OFFLINE};
/* clang-format on */

/* The agent refuses these names before it builds a path; a file under such a name is not its. */
bool usable_name(const std::string &name)
{
    // A separator of either kind would turn the name into a path of several parts, so both are
    // refused whatever the platform.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// The size test comes first because s.size() - n is unsigned and would wrap for a shorter string.
// A string equal to the suffix also matches, which gives list_all an empty resource name.
bool ends_with(const std::string &s, const char *suffix)
{
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The --home value wins, then HRX_HOME, then the default. An HRX_HOME that is set but empty counts
// as unset; main has already refused an empty --home.
std::string marker_dir(const char *home_option)
{
    const char *home = home_option;
    if (home == nullptr) {
        home = std::getenv("HRX_HOME");
        if (home == nullptr || home[0] == '\0')
            home = YNA_DEFAULT_HOME;
    }
    // Nothing is inserted between the two parts, so YNA_MARKER_SUBDIR has to bring its own leading
    // separator.
    return std::string(home) + YNA_MARKER_SUBDIR;
}

// The marker follows the resource name with nothing between them, and list_all relies on this when
// it cuts the marker off a file name. The name is not checked here; main does that for names from
// the command line.
std::string marker_path(const std::string &dir, const std::string &resource, const char *marker)
{
    return dir + YNA_PATH_SEP + resource + marker;
}

/* Set as the agent sees it: the file opens for reading. */
bool marker_set(const std::string &path)
{
    // A marker that exists but cannot be opened counts as not set here, while clear looks at the
    // directory entry and still finds it.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

// Joins the set markers with commas in the order of kMarkers. Each call opens the files afresh, so
// the answer is the state at that moment.
std::string markers_text(const std::string &dir, const std::string &resource)
{
    std::string text;
    for (const char *m : kMarkers) {
        if (marker_set(marker_path(dir, resource, m)))
            text += (text.empty() ? "" : ",") + std::string(m);
    }
    return text.empty() ? "none" : text;
}

int refuse_name(const std::string &name)
{
    std::fprintf(stderr,
                 "yondra-markers: resource name \"%s\" is not usable (empty, \".\", \"..\", or "
                 "holding '/' or '\\'); the agent keeps no markers for it\n",
                 name.c_str());
    return 2;
}

// The error_code overload returns false instead of throwing, so a path that is no directory or
// cannot be examined ends up here too.
bool directory_present(const std::string &dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    std::fprintf(stderr, "yondra-markers: marker directory %s does not exist\n", dir.c_str());
    return false;
}

// Works in two passes: names are collected first and printed only after the whole directory was
// read, so a read error leaves no partial list on standard output. The set gives one line per
// resource, sorted, however many markers it has.
int list_all(const std::string &dir)
{
    /* No marker name ends another, so a file name splits into resource and marker one way. */
    std::set<std::string> resources;
    std::error_code ec;
    // increment(ec) reports a failure through ec where ++ would throw. A failure also ends the
    // loop, so ec must be tested afterwards to tell it from a normal end.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string file = it->path().filename().string();
        for (const char *m : kMarkers) {
            if (ends_with(file, m)) {
                resources.insert(file.substr(0, file.size() - std::strlen(m)));
                break;
            }
        }
    }
    if (ec) {
        std::fprintf(stderr, "yondra-markers: cannot read %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::printf("marker directory: %s\n", dir.c_str());
    for (const std::string &name : resources) {
        // These names come from the disk and have not passed main's check. The quotes keep an
        // empty name visible.
        if (usable_name(name))
            std::printf("%s: %s\n", name.c_str(), markers_text(dir, name).c_str());
        else
            std::printf("\"%s\": %s (unusable name: the agent never uses these files)\n",
                        name.c_str(), markers_text(dir, name).c_str());
    }
    return 0;
}

// Keeps the order of the command line and repeats a name given twice. A resource without markers
// is shown as "none" and is no error.
int list_named(const std::string &dir, const std::vector<std::string> &names)
{
    std::printf("marker directory: %s\n", dir.c_str());
    for (const std::string &name : names)
        std::printf("%s: %s\n", name.c_str(), markers_text(dir, name).c_str());
    return 0;
}

// A marker that cannot be removed does not stop the loop: the others are still tried, and the
// status becomes 1 if one failed.
int clear(const std::string &dir, const std::string &resource)
{
    int status = 0;
    int removed = 0;
    for (const char *m : kMarkers) {
        std::string path = marker_path(dir, resource, m);
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone is still found, and
        // remove then deletes the link itself.
        if (!fs::exists(fs::symlink_status(path, ec)))
            continue;
        if (fs::remove(path, ec)) {
            std::printf("removed %s\n", path.c_str());
            ++removed;
        } else {
            std::fprintf(stderr, "yondra-markers: cannot remove %s: %s\n", path.c_str(),
                         ec.message().c_str());
            status = 1;
        }
    }
    // Said only when nothing was removed and nothing failed, so it never follows a removal error.
    if (removed == 0 && status == 0)
        std::printf("%s: no markers\n", resource.c_str());
    return status;
}

int usage_error(const std::string &why)
{
    std::fprintf(stderr, "yondra-markers: %s\n%s", why.c_str(), kUsage);
    return 2;
}

} /* namespace */

// Parses all options, then checks their combination and every name, and only then touches the
// directory; one bad name therefore stops the run before anything is listed or removed. --version
// and --help act as soon as they are reached.
int main(int argc, char **argv)
{
    const char *home = nullptr;
    const char *to_clear = nullptr;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            std::printf("yondra-markers %s\n", YONDRA_VERSION);
            return 0;
        }
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--home" || a == "--clear") {
            // The conditional picks which pointer to assign. The next argument is taken as the
            // value even if it starts with '-', and a repeated option keeps its last value.
            if (i + 1 >= argc)
                return usage_error(a + " needs a value");
            (a == "--home" ? home : to_clear) = argv[++i];
        } else if (a == "--") {
            // Everything after "--" is a resource name, which allows names that start with '-'.
            // The inner loop uses up i, so the outer loop ends as well.
            for (++i; i < argc; ++i)
                names.emplace_back(argv[i]);
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else {
            names.push_back(a);
        }
    }
    if (to_clear != nullptr && !names.empty())
        return usage_error("--clear takes one resource and no other names");
    // marker_dir would use an empty string as given, leaving YNA_MARKER_SUBDIR alone as the
    // directory.
    if (home != nullptr && home[0] == '\0')
        return usage_error("--home needs a directory");
    if (to_clear != nullptr && !usable_name(to_clear))
        return refuse_name(to_clear);
    for (const std::string &name : names) {
        if (!usable_name(name))
            return refuse_name(name);
    }

    // The filesystem calls report through error_code, but building strings and paths can still
    // throw; that becomes status 1 as well.
    try {
        std::string dir = marker_dir(home);
        if (!directory_present(dir))
            return 1;
        if (to_clear != nullptr)
            return clear(dir, to_clear);
        return names.empty() ? list_all(dir) : list_named(dir, names);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yondra-markers: %s\n", e.what());
        return 1;
    }
}
