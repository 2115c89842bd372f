/* remove-constraints: the resource's parameters from the local CIB, its password from the CIB
 * secret where the CIB holds lrm:// (the file Pacemaker's executor reads), then the remote
 * cluster's constraints through the CIB library beside the program. Bounded as a whole. */
#include "remote_constraints.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "params.h"
#include "password/password.h"

namespace ocf {

namespace {

// read_secret() looks below this directory for the resource's name and, in it, a file called
// Password.
const char kSecretsDir[] = "/var/lib/pacemaker/lrm/secrets";
// Seconds for the whole command, the local query and the remote work together.
const unsigned kBoundS = 90;

using LocalQuery = bool (*)(std::vector<LocalRemoteGroup> *, int);
using RemoteRemove = int (*)(const char *, int, const char *, const char *, const std::string *,
                             const std::set<std::string> *, std::vector<RemoteLocation> *,
                             std::vector<RemoteLocation> *, bool *, const char **);
using ErrorText = const char *(*)(int);

// Returns the code it was given, so that a caller can report and leave in one statement.
int fail(int rc, const std::string &text)
{
    std::fprintf(stderr, "remove-constraints: %s\n", text.c_str());
    return rc;
}

/* The secret as cibsecret stored it: one line, no newline kept. Empty when unreadable. */
std::string read_secret(const std::string &resource, std::string *why)
{
    // Relies on the caller having passed the resource through usable_resource_name(), which keeps
    // it a single path component.
    const std::string path = std::string(kSecretsDir) + "/" + resource + "/Password";
    // O_NOFOLLOW makes the open fail when Password itself is a symbolic link; links in the
    // directories above are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot read the CIB secret " + path + ": " + std::strerror(errno);
        return std::string();
    }
    struct stat st;
    std::string text;
    // The checks use the open descriptor, so they concern the very file that is read. The extra
    // character leaves room for a final newline.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size <= YNA_PASSWORD_MAX_ENCODED + 1) {
        char buf[YNA_PASSWORD_MAX_ENCODED + 2];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.assign(buf, static_cast<size_t>(n));
        yna_password_wipe(buf, sizeof buf);
    } else {
        *why = "the CIB secret " + path + " is not a file of at most " +
               std::to_string(YNA_PASSWORD_MAX_ENCODED) + " characters";
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A reason set above is kept, which is why the caller must pass in an empty one.
    if (text.empty() && why->empty())
        *why = "the CIB secret " + path + " is empty";
    return text;
}

// A missing parameter reads as an empty text, so the caller's tests for empty cover both cases.
std::string value_of(const LocalRemoteGroup &r, const char *name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
}

} /* namespace */

int remove_constraints_command(int argc, char **argv, const std::string &dir)
{
    // argv[2] is looked at only once argc is known to be 3.
    if (argc != 3 || !usable_resource_name(argv[2]))
        return fail(OCF_ERR_ARGS, "usage: yondra-ocf remove-constraints RESOURCE");
    const std::string resource = argv[2];
    /* A remote cluster that never answers would hold the administrator's shell. */
    ::alarm(kBoundS);
    // RTLD_NOW makes an unresolved function fail here with a message, not later in the middle of
    // the remote work. The library is not closed, so its functions and the texts they return stay
    // valid.
    void *lib = dlopen((dir + "/libyondra_ocf_cib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return fail(OCF_ERR_INSTALLED, std::string("CIB library: ") + dlerror());
    // The casts are unchecked: a signature changed in the library must be changed in the aliases
    // above too. C++ containers cross this boundary, so both sides need the same standard library
    // ABI.
    auto local = reinterpret_cast<LocalQuery>(dlsym(lib, "yondra_ocf_local_remote_groups"));
    auto remote =
        reinterpret_cast<RemoteRemove>(dlsym(lib, "yondra_ocf_remove_remote_constraints"));
    auto error_text = reinterpret_cast<ErrorText>(dlsym(lib, "yondra_ocf_cib_error"));
    if (!local || !remote || !error_text)
        return fail(OCF_ERR_INSTALLED, "the CIB library lacks remove-constraints");

    std::vector<LocalRemoteGroup> all;
    if (!local(&all, 10))
        return fail(OCF_ERR_GENERIC, "the local CIB could not be read (run as root on a node "
                                     "of the local cluster)");
    // Points into all, which must not grow or shrink from here on; nodes_used_by_others() below
    // reads the same list.
    const LocalRemoteGroup *self = nullptr;
    for (const LocalRemoteGroup &r : all)
        if (r.id == resource)
            self = &r;
    if (!self)
        return fail(OCF_ERR_CONFIGURED,
                    "no ocf:yondra:RemoteGroup resource " + resource +
                        " in the local configuration (remove its constraints before the resource)");
    const std::string address = value_of(*self, "IpAddress");
    const std::string user = value_of(*self, "Username");
    const std::string group = value_of(*self, "GroupName");
    const std::string port_text = value_of(*self, "Port");
    char *end = nullptr;
    // An unset port means 14141. end stays null in that case, which is why the test below looks at
    // *end only for a port that is set: 5404x stops at the x and is refused.
    const long port = port_text.empty() ? 14141 : std::strtol(port_text.c_str(), &end, 10);
    if (address.empty() || user.empty() || group.empty() ||
        (!port_text.empty() && (*end != '\0' || port < 1 || port > 65535)))
        return fail(OCF_ERR_CONFIGURED, resource + ": IpAddress, Username, GroupName and Port must "
                                                   "be set as validate-all wants them");

    std::string encoded = value_of(*self, "Password");
    // The CIB holds exactly this text when the password is kept as a secret; any other value is
    // taken as the encoded password itself.
    if (encoded == "lrm://") {
        std::string why;
        encoded = read_secret(resource, &why);
        if (encoded.empty())
            return fail(OCF_ERR_CONFIGURED, why);
    }
    char flipped[YNA_PASSWORD_MAX_ENCODED + 1];
    char clear[YNA_PASSWORD_MAX_CLEAR + 1];
    const size_t n = encoded.size();
    // The starting value is the answer for a text that does not fit flipped: the copy is skipped
    // and the command refuses below.
    yna_password_result decoded = YNA_PASSWORD_TOO_LONG;
    if (n <= YNA_PASSWORD_MAX_ENCODED) {
        std::memcpy(flipped, encoded.data(), n);
        yna_password_flip(flipped, n);
        // A clear text of n characters is encoded in 2n + 1, so even a single character needs 3.
        decoded = n < 3 ? YNA_PASSWORD_TOO_SHORT
                        : yna_password_decode_flipped(flipped, n, clear, nullptr);
        yna_password_wipe(flipped, sizeof flipped);
    }
    // Comes before the result is tested, so that the refusal below returns with this copy already
    // overwritten.
    yna_password_wipe(&encoded[0], encoded.size());
    if (decoded != YNA_PASSWORD_OK)
        return fail(OCF_ERR_CONFIGURED, resource + ": Password does not decode (check it with "
                                                   "yondra-password --check -)");

    // Maps each node that another resource for the same group names to those resources. The keys
    // become the set to keep, and the ids explain the kept lines at the end.
    const auto used = nodes_used_by_others(all, resource, group);
    std::set<std::string> keep;
    for (const auto &u : used)
        keep.insert(u.first);
    std::vector<RemoteLocation> removed, ours;
    bool group_found = false;
    // Not null from the start, so that the message and strcmp below work even if the call sets no
    // stage.
    const char *stage = "";
    const int rc = remote(address.c_str(), static_cast<int>(port), user.c_str(), clear, &group,
                          &keep, &removed, &ours, &group_found, &stage);
    // Done before rc is looked at, so that success and failure both pass through it.
    yna_password_wipe(clear, sizeof clear);
    const std::string at = address + ":" + std::to_string(port);
    // Printed before the failure test: if the call fails after some removals, the administrator
    // still learns which constraints are gone.
    for (const RemoteLocation &l : removed)
        std::printf("removed %s (%s on %s, %s) in %s\n", l.id.c_str(), l.rsc.c_str(),
                    l.node.c_str(), l.score.c_str(), at.c_str());
    if (rc != 0) {
        std::string text = "remote cluster " + at + ": " + stage + " failed: " + error_text(rc);
        if (rc == -EPROTO && std::strcmp(stage, "sign-on") == 0)
            text += " (a refused login for user " + user + " reads so too)";
        return fail(OCF_ERR_GENERIC, text);
    }
    // Reports only those of the group's constraints whose node another resource names; for two
    // such resources the line lists both ids, separated by a comma.
    for (const RemoteLocation &l : ours) {
        auto u = used.find(l.node);
        if (u == used.end())
            continue;
        std::string by;
        for (const std::string &id : u->second)
            by += (by.empty() ? "" : ", ") + id;
        std::printf("kept %s (%s on %s): %s still names %s for group %s\n", l.id.c_str(),
                    l.rsc.c_str(), l.node.c_str(), by.c_str(), l.node.c_str(), group.c_str());
    }
    if (removed.empty())
        std::printf("no constraint of %s to remove in %s for group %s%s\n", resource.c_str(),
                    at.c_str(), group.c_str(), group_found ? "" : " (no such group there)");
    // The alarm is still running, and lines left in the buffer would be lost if it ended the
    // process.
    std::fflush(stdout);
    return OCF_SUCCESS;
}

} /* namespace ocf */
