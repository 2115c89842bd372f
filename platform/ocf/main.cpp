/* ocf:yondra:RemoteGroup: the program Pacemaker runs for each action. It hosts the agent
 * module on the OCF framework library it is linked with, and the cluster API library found
 * beside it, both loaded before the module so that the module binds to them. */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "actions.h"
#include "cib_query.h"
#include "ocf_framework.h"
#include "params.h"
#include "platform/pacemaker/hrx_pcmk.h"
#include "remote_constraints.h"
#include "state_files.h"

extern char **environ;

namespace {

// Used when YONDRA_STATE_DIR is unset or empty.
const char *kDefaultStateDir = "/var/lib/yondra";

void usage(FILE *to)
{
    std::fprintf(to, "usage: RemoteGroup {start|stop|monitor|reload-agent|validate-all|meta-data}\n"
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

/* The folder must be a directory of ours that nobody else may write: the agent runs as root,
 * and a planted link or file in it would be written through. Empty, or why not. */
std::string unsafe_dir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + std::strerror(errno);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "cannot use " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return path + " is not a directory";
    if (st.st_uid != ::geteuid())
        return path + " is not owned by " + (::geteuid() == 0 ? "root" : "this user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " is writable by group or others";
    return std::string();
}

/* Pacemaker's library keeps per-thread XML hooks set up by the first thread that uses it, and
 * the cluster API on Pacemaker uses it from a thread of its own: so this process never touches
 * it. A child made before anything else runs (one thread, the password gone from the
 * environment) asks the CIB and writes "ok", then "1 ID" or "0 ID" (in a group or not) per
 * primitive; it is bounded in time. */
bool query_in_child(std::map<std::string, bool> *in_group)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::map<std::string, bool> found;
        std::string text;
        if (ocf::query_primitives(executable_dir(), &found, 5)) {
            text = "ok\n";
            for (const auto &kv : found)
                text += (kv.second ? "1 " : "0 ") + kv.first + "\n";
        }
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    bool complete = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        struct pollfd p = {fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!complete)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!complete || text.compare(0, 3, "ok\n") != 0)
        return false;
    size_t at = 3;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at + 2)
            (*in_group)[text.substr(at + 2, end - at - 2)] = text[at] == '1';
        at = end + 1;
    }
    return true;
}

/* A transient attribute of this node, written (or, for an empty text, deleted) by
 * Pacemaker's own tool (no shell: the text is one argument), bounded so that a stalled
 * attribute manager costs the action little. */
void set_node_attribute(const std::string &name, const std::string &text)
{
    const char *tool = "/usr/sbin/attrd_updater";
    const char *update[] = {tool, "-n", name.c_str(), "-U", text.c_str(), nullptr};
    const char *remove[] = {tool, "-n", name.c_str(), "-D", nullptr};
    const char **argv = text.empty() ? remove : update;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, tool, &files, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        OcfFwLog("WARNING", ("cannot run " + std::string(tool) + ": " + std::strerror(rc)).c_str());
        return;
    }
    int status = 0;
    for (int waited = 0; waited < 3000; waited += 20) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                OcfFwLog("WARNING", ("node attribute " + name + " not set").c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    OcfFwLog("WARNING", ("node attribute " + name + " not set in time").c_str());
}

/* The resources of the local configuration, asked once per action, first thing. */
struct Configuration {
    bool asked = false;
    bool known = false;
    std::map<std::string, bool> in_group;

    void ask()
    {
        if (asked)
            return;
        asked = true;
        known = query_in_child(&in_group);
    }

    static std::string id_of(const std::string &resource)
    {
        const size_t colon = resource.find(':');
        return colon == std::string::npos ? resource
                                          : resource.substr(0, colon); /* clone "name:N" */
    }

    ocf::Place place(const std::string &resource)
    {
        ask();
        if (!known)
            return ocf::Place::Unknown;
        auto it = in_group.find(id_of(resource));
        if (it == in_group.end())
            return ocf::Place::Removed;
        return it->second ? ocf::Place::InGroup : ocf::Place::NoGroup;
    }
};

Configuration g_config;

/* The cluster API library beside this program (or where YONDRA_OCF_LIBDIR says); null with
 * dlerror() set when it cannot be loaded. */
void *load_api()
{
    const char *dir_env = std::getenv("YONDRA_OCF_LIBDIR");
    const std::string dir = dir_env && *dir_env ? dir_env : executable_dir();
    return dlopen((dir + "/libhrxapi_mt.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
}

/* A fresh sign-on's check, where the library offers one; its words from the library's record
 * of the failure. */
ocf::RemoteCheckFn remote_check_of(void *api)
{
    using CheckFn = int32_t (*)(const char *, int32_t, const char *, const char *, const char *,
                                int32_t, int32_t *);
    auto check = reinterpret_cast<CheckFn>(dlsym(api, "HRXPcmkCheckRemote"));
    auto count = reinterpret_cast<int32_t (*)()>(dlsym(api, "HRXPcmkFailureCount"));
    auto get = reinterpret_cast<int32_t (*)(int32_t, int32_t *, char *, int32_t)>(
        dlsym(api, "HRXPcmkFailureGet"));
    if (!check || !count || !get)
        return nullptr;
    return [check, count, get](const std::string &address, int32_t port, const std::string &user,
                               const char *password, const std::string &group, int64_t timeout_ms) {
        ocf::RemoteCheck r;
        const int32_t before = count();
        r.cause =
            check(address.c_str(), port, user.c_str(), password, group.c_str(),
                  static_cast<int32_t>(std::clamp<int64_t>(timeout_ms, 1, INT32_MAX)), &r.found);
        char text[1024] = "";
        int32_t id = 0;
        if (r.cause != HRXPCMK_CAUSE_NONE && count() > before)
            get(count() - 1, &id, text, sizeof text);
        r.text = text;
        return r;
    };
}

} /* namespace */

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return ocf::OCF_ERR_ARGS;
    }
    /* Nothing of this process may end up in a core file or be read through ptrace by
     * another user: it holds the clear password. */
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);

    const std::string action = argv[1];
    /* An administrator's command, never Pacemaker's: no agent module, no state folder. */
    if (action == "remove-constraints")
        return ocf::remove_constraints_command(argc, argv, executable_dir());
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
    ctx.placement = [](const std::string &r) { return g_config.place(r); };
    ctx.unknown_params = ocf::unknown_parameters(environ);
    ctx.publish = set_node_attribute;
    const ocf::Attributes attrs =
        ocf::read_attributes([](const char *n) { return std::getenv(n); });
    /* Read once; no process this one starts (the cluster API may start one) inherits it. */
    ::unsetenv("OCF_RESKEY_Password");
    /* A recurring monitor asks nothing of the configuration: the probe and the start before it
     * did, and a resource moved out of its group is restarted, not monitored. */
    const bool recurring = action == "monitor" && ctx.interval_ms != 0;
    if (!recurring)
        g_config.ask();
    const char *tls = std::getenv("OCF_RESKEY_RemoteTls");
    ctx.remote_tls_text = tls ? tls : "";

    const char *state_env = std::getenv("YONDRA_STATE_DIR");
    const std::string state = state_env && *state_env ? state_env : kDefaultStateDir;
    ocf::EntryPoints none;
    if (action == "validate-all" && ocf::usable_resource_name(resource)) {
        /* Read only: whether this node started the resource; this node's certificates and the
         * sign-on are checked through the cluster API alone, no agent module. A library
         * without the checks (the stand-in's) has no certificates and no sign-on to check. */
        ctx.state_dir = state + "/framework";
        if (void *api = load_api()) {
            if (auto set_tls =
                    reinterpret_cast<void (*)(int32_t)>(dlsym(api, "HRXPcmkSetRemoteTls")))
                set_tls(std::max<int32_t>(ocf::remote_tls(ctx.remote_tls_text), HRXPCMK_TLS_AUTO));
            if (auto check = reinterpret_cast<int32_t (*)(int32_t, char *, int32_t)>(
                    dlsym(api, "HRXPcmkCheckRemoteTls")))
                ctx.check_tls = [check](int32_t requirement) {
                    char text[1024] = "";
                    return check(requirement, text, sizeof text) == HRXPCMK_CAUSE_NONE
                               ? std::string()
                               : std::string(text);
                };
            ctx.check_remote = remote_check_of(api);
            if (auto set_deadline =
                    reinterpret_cast<void (*)(int32_t)>(dlsym(api, "HRXPcmkSetDeadline")))
                set_deadline(
                    static_cast<int32_t>(std::min<int64_t>(ocf::action_budget_ms(ctx), INT32_MAX)));
        }
    }
    if (action == "validate-all" || (action != "start" && action != "stop" && action != "monitor" &&
                                     action != "reload-agent")) {
        const ocf::Outcome out = ocf::run_action(ctx, attrs, none, ocf::real_clock());
        exit_reason(out.reason);
        return out.rc;
    }
    if (!ocf::usable_resource_name(resource)) {
        exit_reason("resource name \"" + resource + "\" is not usable");
        return ocf::OCF_ERR_CONFIGURED;
    }

    for (const std::string &dir :
         {state, state + "/bin", state + "/bin/Yondra", state + "/framework"}) {
        const std::string why = unsafe_dir(dir);
        if (!why.empty()) {
            const std::string reason = "state folder refused: " + why;
            OcfFwLog("ERROR", reason.c_str());
            exit_reason(ocf::fit_reason(reason));
            return ocf::OCF_ERR_CONFIGURED;
        }
    }
    ::setenv("HRX_HOME", state.c_str(), 1);
    ctx.state_dir = state + "/framework";
    OcfFwSetStateDir(ctx.state_dir.c_str());

    /* A resource deleted while stopped gets no action any more: its state goes at the next
     * action of another one on this node (recurring monitors aside, to keep them cheap). */
    if (!(action == "monitor" && ctx.interval_ms != 0)) {
        if (g_config.known)
            /* The resource acted on keeps its state: a removed one is being stopped now. */
            ocf::forget_unknown_resources(
                ctx.state_dir, state + "/bin/Yondra", [&](const std::string &id) {
                    return g_config.in_group.count(id) > 0 || id == Configuration::id_of(resource);
                });
    }

    const char *dir_env = std::getenv("YONDRA_OCF_LIBDIR");
    const std::string dir = dir_env && *dir_env ? dir_env : executable_dir();
    void *api = load_api();
    if (!api) {
        exit_reason(std::string("cluster API library: ") + dlerror());
        return ocf::OCF_ERR_INSTALLED;
    }
    /* Only the library on Pacemaker bounds its calls by a deadline of the whole action. */
    if (auto set_deadline = reinterpret_cast<void (*)(int32_t)>(dlsym(api, "HRXPcmkSetDeadline")))
        ctx.set_deadline = [set_deadline](int64_t ms) {
            set_deadline(static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX)));
        };
    /* What the link requires, for every open of this action. */
    if (auto set_tls = reinterpret_cast<void (*)(int32_t)>(dlsym(api, "HRXPcmkSetRemoteTls")))
        set_tls(std::max<int32_t>(ocf::remote_tls(ctx.remote_tls_text), HRXPCMK_TLS_AUTO));
    /* Why calls failed, as codes, where the library keeps them. */
    auto failure_count = reinterpret_cast<int32_t (*)()>(dlsym(api, "HRXPcmkFailureCount"));
    auto failure_get = reinterpret_cast<int32_t (*)(int32_t, int32_t *, char *, int32_t)>(
        dlsym(api, "HRXPcmkFailureGet"));
    if (failure_count && failure_get) {
        ctx.api_log.count = failure_count;
        ctx.api_log.get = [failure_get](int32_t seq, ocf::ApiFailure *out) {
            char text[1024];
            int32_t id = 0;
            const int32_t cause = failure_get(seq, &id, text, sizeof text);
            if (cause == HRXPCMK_CAUSE_NONE)
                return false;
            *out = ocf::ApiFailure{cause, id, text};
            return true;
        };
    }
    /* The group states the library answered, as codes, where it keeps them. */
    ctx.group_states = ocf::group_states_of(
        reinterpret_cast<ocf::GroupStateGetFn>(dlsym(api, "HRXPcmkGroupStateGet")));
    ctx.check_remote = remote_check_of(api);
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
    const int64_t hard = budget + (timeout - budget) / 2;
    static std::atomic<bool> done{false};
    std::thread([hard, action] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hard);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() >= until) {
                exit_reason(action + " ran out of time in a call to the agent");
                std::_Exit(ocf::OCF_ERR_GENERIC);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();

    const ocf::Outcome out = ocf::run_action(ctx, attrs, ep, ocf::real_clock());
    if (ep.shutdown)
        ep.shutdown();
    done.store(true);
    exit_reason(out.reason);
    return out.rc;
}
