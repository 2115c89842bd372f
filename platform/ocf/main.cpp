/* ocf:yondra:RemoteGroup: the program Pacemaker runs for each action. It hosts the agent
 * module on the OCF framework library it is linked with, and the cluster API library found
 * beside it, both loaded before the module so that the module binds to them. */
#include "ocf_agent.h"
#include "ocf_framework.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Used when YONDRA_STATE_DIR is unset or empty.
const char *kDefaultStateDir = "/var/lib/yondra";

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: RemoteGroup {start|stop|monitor|reload-agent|validate-all|meta-data}\n"
                 "Parameters come as OCF_RESKEY_<name>; see the meta-data.\n");
}

// Pacemaker picks up standard error lines with this prefix and shows the rest as the reason for
// the result. An empty reason prints nothing.
void exit_reason(const std::string &reason)
{
    if (!reason.empty()) {
        std::fprintf(stderr, "ocf-exit-reason:%s\n", reason.c_str());
        std::fflush(stderr);
    }
}

// The match is exact and in lower case, so "TRUE" or "2" count as off.
bool truthy(const char *v)
{
    if (!v)
        return false;
    const std::string s(v);
    return s == "1" || s == "yes" || s == "true" || s == "on" || s == "y";
}

// Unset or non-numeric text gives 0. For the timeout that selects the default from the actions
// table, and for the interval it marks a monitor as a probe.
int64_t env_ms(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::strtoll(v, nullptr, 10) : 0;
}

// Finds the folder through the running binary, so the libraries are found whatever the working
// directory is. For /opt/a/RemoteGroup the answer is /opt/a.
std::string executable_dir()
{
    // readlink does not terminate its result, so the string is built from the returned length.
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A path that already exists counts as success. Parents are not created, and on failure errno
// stays set for the caller's message.
bool make_dir(const std::string &path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    return false;
}

/* Whether the local cluster still configures the resource: a stop of a resource that is
 * gone from the configuration is its last action, after which the framework closes it.
 * When the question cannot be answered the resource counts as configured. */
bool configured(const std::string &resource)
{
    std::string id = resource;
    const size_t colon = id.find(':');
    // For example, "web:2" is looked up as "web".
    if (colon != std::string::npos)
        id.resize(colon); /* clone instance "name:N" */
    const std::string xpath = "//primitive[@id='" + id + "']";
    const char *argv[] = {"cibadmin", "--query", "--scope", "resources", "--xpath",
                          xpath.c_str(), "--timeout", "5", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The query's output is discarded, since only its exit status matters and the agent's own
    // standard output and error are read by Pacemaker.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int err = posix_spawnp(&pid, "cibadmin", &fa, nullptr, const_cast<char **>(argv),
                                 environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0)
        return true;
    int status = 0;
    // A child that was killed by a signal, or could not be waited for, has given no answer.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return true;
    // Only this status means the resource is gone. Other failures, such as exit status 1, still
    // count as configured, so an unreachable cluster does not lead to the closing stop.
    return WEXITSTATUS(status) != 105; /* "No such object" */
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return ocf::OCF_ERR_ARGS;
    }
    const std::string action = argv[1];
    // Answered before the environment is read or a library loaded, so the description is available
    // without a configured resource.
    if (action == "meta-data") {
        std::fputs(ocf::meta_data().c_str(), stdout);
        return ocf::OCF_SUCCESS;
    }
    if (action == "usage" || action == "help") {
        usage(stdout);
        return ocf::OCF_SUCCESS;
    }

    const char *instance = std::getenv("OCF_RESOURCE_INSTANCE");
    const std::string resource = instance ? instance : "";
    OcfFwSetLogTag(("RemoteGroup(" + resource + ")[" + std::to_string(getpid()) + "]").c_str());
    OcfFwSetDebug(truthy(std::getenv("HA_debug")) || truthy(std::getenv("PCMK_debug")));
    OcfFwSetLogFile(std::getenv("HA_LOGFILE"));

    ocf::Context ctx;
    ctx.action = action;
    ctx.resource = resource;
    ctx.timeout_ms = env_ms("OCF_RESKEY_CRM_meta_timeout");
    ctx.interval_ms = env_ms("OCF_RESKEY_CRM_meta_interval");
    ctx.configured = configured;
    const ocf::Attributes attrs = ocf::read_attributes([](const char *n) { return std::getenv(n); });

    // No entry point is needed on this path: run_action finishes validate-all and unknown actions
    // before it would call one, so neither needs the libraries or the state folder.
    ocf::EntryPoints none;
    if (action == "validate-all" || (action != "start" && action != "stop" &&
                                     action != "monitor" && action != "reload-agent")) {
        const ocf::Outcome out = ocf::run_action(ctx, attrs, none, ocf::real_clock());
        exit_reason(out.reason);
        return out.rc;
    }
    // run_action checks this too, but here it stops an unusable name before folders are made and
    // the module is loaded.
    if (!ocf::usable_resource_name(resource)) {
        exit_reason("resource name \"" + resource + "\" is not usable");
        return ocf::OCF_ERR_CONFIGURED;
    }

    const char *state_env = std::getenv("YONDRA_STATE_DIR");
    const std::string state = state_env && *state_env ? state_env : kDefaultStateDir;
    // Parents come before children, as make_dir creates one level. The chain stops at the first
    // failure, so errno still describes that one.
    if (!make_dir(state, 0700) || !make_dir(state + "/bin", 0700) ||
        !make_dir(state + "/bin/Yondra", 0700) || !make_dir(state + "/framework", 0700)) {
        exit_reason("cannot make the state folder " + state + ": " + std::strerror(errno));
        return ocf::OCF_ERR_PERM;
    }
    ::setenv("HRX_HOME", state.c_str(), 1);
    // The framework's registration files and the runner's own marks share this folder. It is set
    // before the module starts, so that registrations made from then on are kept.
    ctx.state_dir = state + "/framework";
    OcfFwSetStateDir(ctx.state_dir.c_str());

    const char *dir_env = std::getenv("YONDRA_OCF_LIBDIR");
    const std::string dir = dir_env && *dir_env ? dir_env : executable_dir();
    // RTLD_GLOBAL offers the library's symbols to the module loaded next. RTLD_NOW makes an
    // unresolved symbol fail here, with a reason, and not in the middle of an action.
    if (!dlopen((dir + "/libhrxapi_mt.so").c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        exit_reason(std::string("cluster API library: ") + dlerror());
        return ocf::OCF_ERR_INSTALLED;
    }
    void *module = dlopen((dir + "/libyondra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        exit_reason(std::string("agent module: ") + dlerror());
        return ocf::OCF_ERR_INSTALLED;
    }
    auto startup = reinterpret_cast<int32_t (*)()>(dlsym(module, "HRXAgStartup"));
    if (!startup) {
        exit_reason("the agent module has no HRXAgStartup");
        return ocf::OCF_ERR_INSTALLED;
    }
    // The result is judged only after the entry points have been fetched, because a failed start
    // still has to call shutdown.
    const int32_t started = startup();
    ocf::EntryPoints ep;
    if (!ocf::entry_points_from_framework(&ep)) {
        exit_reason("the agent module left entry points unset");
        return ocf::OCF_ERR_INSTALLED;
    }
    if (started != 0) {
        if (ep.shutdown)
            ep.shutdown();
        exit_reason("the cluster API did not start");
        return ocf::OCF_ERR_GENERIC;
    }

    /* An entry point blocked in the network must not outlast the action: report it
     * before Pacemaker kills the process without a word. */
    const int64_t budget = ocf::action_budget_ms(ctx);
    const int64_t timeout = ctx.timeout_ms > 0 ? ctx.timeout_ms : budget;
    // Halfway between the runner's own deadline and the real timeout. With a timeout of 120000 ms
    // the budget is 115000 and this limit 117500, so the runner can normally report first. Without
    // a given timeout it equals the budget.
    const int64_t hard = budget + (timeout - budget) / 2;
    // Static because the detached thread may still read it while main is returning.
    static std::atomic<bool> done{false};
    // The values are captured by copy, since the thread is never joined and must not refer to
    // main's locals.
    std::thread([hard, action] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hard);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() >= until) {
                exit_reason(action + " ran out of time in a call to the agent");
                // Leaves at once without exit handlers or destructors, which could wait on the
                // very call that is stuck.
                std::_Exit(ocf::OCF_ERR_GENERIC);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();

    const ocf::Outcome out = ocf::run_action(ctx, attrs, ep, ocf::real_clock());
    if (ep.shutdown)
        ep.shutdown();
    // Set after shutdown, so that a shutdown that hangs is also cut off by the watching thread.
    done.store(true);
    exit_reason(out.reason);
    return out.rc;
}
