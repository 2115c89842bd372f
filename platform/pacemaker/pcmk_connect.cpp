/* Connections: each through its session holder (this node's CIB holder for the local one),
 * sign-off, the control lists of an open, and each exchange with a holder (query, write, the
 * reads it answers) within the call's time; this node's name. */
#include <algorithm>
#include <cerrno>
#include <crm/common/results.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cib_wire.h"
#include "pcmk_calls.h"
#include "pcmk_xml.h"

namespace pcmkapi::calls {

namespace {

const char *const kLocal = "the local cluster";

HRXHandle open_connection(bool remote, const char *address, int32_t port, const char *user,
                          const char *password, int32_t timeout_ms)
{
    if (timeout_ms <= 0)
        timeout_ms = kDefaultTimeoutMs;
    if (remote) {
        pcmkapi::remote::Failure why;
        std::shared_ptr<pcmkapi::remote::Peer> peer =
            pcmkapi::remote::open(address, port, user, password, timeout_ms, &why);
        if (!peer) {
            record_failure(why.id, why.text, why.cause);
            return nullptr;
        }
        std::lock_guard<std::mutex> lib(g_lib);
        auto *c = new Connection{true, std::string(address) + ":" + std::to_string(port), peer,
                                 timeout_ms};
        g_connections.insert(c);
        return c;
    }
    /* This node's CIB holder signs on to the CIB over IPC: when it cannot, its code says why. */
    pcmkapi::remote::Failure why;
    int refused = 0;
    std::shared_ptr<pcmkapi::remote::Peer> held =
        pcmkapi::remote::open_local(timeout_ms, &why, &refused);
    if (!held) {
        t_link = pcmkapi::remote::Failure{}; /* the CIB's own code, no link's */
        if (refused)
            fail(refused, std::string("cannot sign on to ") + kLocal);
        else
            record_failure(why.id, why.text, why.cause);
        return nullptr;
    }
    std::lock_guard<std::mutex> lib(g_lib);
    auto *c = new Connection{false, kLocal, held, timeout_ms};
    g_connections.insert(c);
    return c;
}

} /* namespace */

/* Callers hold g_lib. */
Connection *live(HRXHandle h)
{
    auto *c = static_cast<Connection *>(h);
    if (!h || !g_connections.count(c)) {
        fail(-EINVAL, "not a connection of this library");
        return nullptr;
    }
    return c;
}

namespace {

/* This call's deadline on c: its bound from the call's first exchange, cut to the action's. */
Clock::time_point call_deadline(Connection *c)
{
    if (t_call_deadline == Clock::time_point{})
        t_call_deadline = Clock::now() + std::chrono::milliseconds(c->timeout_ms);
    return std::min(t_call_deadline, pcmkapi::remote::action_deadline());
}

/* How a failure names c's cluster. */
std::string named(const Connection *c)
{
    return c->remote ? "remote cluster " + c->where : c->where;
}

/* One exchange with c's holder. The caller holds g_lib (through its guard); it is let go
 * while the holder works, so a stalled peer delays no other call. */
template <typename Fn> pcmkapi::remote::Result remote_call(Connection *c, Fn fn)
{
    pin(c);
    std::shared_ptr<pcmkapi::remote::Peer> peer = c->peer;
    Clock::time_point deadline = call_deadline(c);
    int32_t bound = c->timeout_ms;
    pcmkapi::remote::Result r;
    if (c->closed) {
        r.why = pcmkapi::remote::Failure{ENOTCONN, named(c) + ": the connection is closed"};
        r.rc = -ENOTCONN;
    } else {
        g_lib.unlock();
        r = fn(*peer, deadline, bound);
        g_lib.lock();
    }
    if (r.why.id != 0)
        t_link = r.why;
    return r;
}

} /* namespace */

bool held_command(Connection *c, const std::string &payload, int *rc, std::string *reply)
{
    pcmkapi::remote::Result r =
        remote_call(c, [&](pcmkapi::remote::Peer &p, Clock::time_point d, int32_t b) {
            return pcmkapi::remote::ask(p, pcmkapi::wire::kCommand, payload, d, b, reply);
        });
    if (r.why.id != 0) {
        fail(r.rc, "cannot change the configuration of " + c->where);
        return false;
    }
    *rc = r.rc;
    return true;
}

namespace {

/* A read the holder answers from its mirror: false (with the error set) when it failed. */
bool ask_holder(Connection *c, uint32_t kind, const std::string &payload, std::string *out,
                const std::string &what)
{
    int rc = remote_call(c, [&](pcmkapi::remote::Peer &p, Clock::time_point d, int32_t b) {
                 return pcmkapi::remote::ask(p, kind, payload, d, b, out);
             }).rc;
    if (rc == pcmk_ok)
        return true;
    if (rc == -EAGAIN)
        fail(rc, "the cluster at " + c->where + " has no designated controller yet");
    else
        fail(rc, what + " " + c->where);
    return false;
}

bool malformed(Connection *c)
{
    fail(-EPROTO, named(c) + ": a malformed answer from its session holder");
    return false;
}

} /* namespace */

namespace {

bool parse_group(const std::string &text, GroupInfo *g)
{
    std::vector<std::string> f = pcmkapi::wire::split_fields(text);
    if (f.size() < 3 || f.size() % 2 != 1)
        return false;
    g->found = f[0] == "1";
    g->cloned = f[1] == "1";
    g->clone_id = f[2];
    for (size_t i = 3; i + 1 < f.size(); i += 2)
        g->nodes.push_back(pcmkapi::NodeState{
            f[i], static_cast<uint32_t>(std::strtoul(f[i + 1].c_str(), nullptr, 10))});
    return true;
}

bool parse_resource(const std::string &text, pcmkapi::ResourceInfo *r)
{
    std::vector<std::string> f = pcmkapi::wire::split_fields(text);
    if (f.size() != 5)
        return false;
    r->found = f[0] == "1";
    r->group = f[1];
    r->has = f[2] == "1";
    r->value = f[3];
    r->localized = f[4] == "1";
    return true;
}

} /* namespace */

bool held_group(Connection *c, const char *group, GroupInfo *g)
{
    std::string text;
    if (!ask_holder(c, pcmkapi::wire::kState, std::string(group) + '\0', &text,
                    "cannot read the configuration of"))
        return false;
    return parse_group(text, g) || malformed(c);
}

/* Of a remote cluster, an attribute is evaluated for its DC; of this one, for `node`. */
bool held_resource(Connection *c, const char *resource, const char *attr, const std::string &node,
                   pcmkapi::ResourceInfo *r)
{
    std::string text;
    std::string payload = std::string(resource) + '\0' + attr + '\0';
    if (!c->remote)
        payload += node + '\0';
    if (!ask_holder(c, pcmkapi::wire::kResource, payload, &text,
                    "cannot read the configuration of"))
        return false;
    return parse_resource(text, r) || malformed(c);
}

bool held_dc(Connection *c, std::string *name)
{
    if (!ask_holder(c, pcmkapi::wire::kDc, "", name, "cannot read the configuration of"))
        return false;
    if (name->empty()) {
        fail(-EAGAIN, "the cluster at " + c->where + " has no designated controller yet");
        return false;
    }
    return true;
}

namespace {

/* corosync's name of this node, as Pacemaker's own tool tells it: no version of Pacemaker
 * declares one function for it in both. Run by Pacemaker, an action never needs it. */
const char *corosync_node_name()
{
    static std::string name;
    static bool asked = false;
    if (asked)
        return name.empty() ? nullptr : name.c_str();
    asked = true;
    /* crm_node answers from this variable when it is set, even empty: that is our question. */
    std::vector<char *> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "OCF_RESKEY_CRM_meta_on_node=", 28) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDERR_FILENO);
        }
        char *const argv[] = {const_cast<char *>("crm_node"), const_cast<char *>("-n"), nullptr};
        execve("/usr/sbin/crm_node", argv, env.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return nullptr;
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::string text;
    char buf[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0 || text.size() > 1024)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (!text.empty() && text.find_first_of(" \t\n") == std::string::npos)
        name = text;
    return name.empty() ? nullptr : name.c_str();
}

} /* namespace */

/* Run by Pacemaker, an agent's environment names its node; asking corosync costs a process. */
bool this_node(std::string *name)
{
    const char *n = std::getenv("OCF_RESKEY_CRM_meta_on_node");
    if (!n || !*n)
        n = corosync_node_name();
    if (!n || !*n) {
        fail(-ENXIO, "this node's cluster name is not known");
        return false;
    }
    *name = n;
    return true;
}

} /* namespace pcmkapi::calls */

using namespace pcmkapi::calls;

extern "C" {

HRXAPI_API HRXHandle HRXClusterOpen(const char *address, int32_t port, const char *user,
                                    const char *password, int32_t timeout_ms, HRXCntlInfo cntl)
{
    if (null_arg(address, "address") || null_arg(user, "user") || null_arg(password, "password"))
        return nullptr;
    if (port < 1 || port > 65535) {
        fail(-EINVAL, "port " + std::to_string(port) + " is out of range");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lib(g_lib);
        if (cntl && !g_cntl.count(static_cast<CntlList *>(cntl))) {
            fail(-EINVAL, "not a control list of this library");
            return nullptr;
        }
    }
    /* Domain type and broker address have no meaning for a CIB login; they are accepted. */
    return open_connection(true, address, port, user, password, timeout_ms);
}

HRXAPI_API HRXHandle HRXClusterOpenLocal(int32_t timeout_ms, void *)
{
    return open_connection(false, nullptr, 0, nullptr, nullptr, timeout_ms);
}

HRXAPI_API int32_t HRXClusterClose(HRXHandle handle, int32_t)
{
    std::shared_ptr<pcmkapi::remote::Peer> peer;
    std::string where;
    {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c)
            return -1;
        g_connections.erase(c);
        peer = c->peer;
        where = c->where;
        c->closed = true;
        if (c->users == 0)
            delete c;
    }
    int rc = pcmkapi::remote::close(*peer);
    if (rc != pcmk_ok) {
        fail(rc, "the sign-off from " + where + " was not clean");
        return -1;
    }
    return 0;
}

HRXAPI_API int32_t HRXFillCntlInfo(int32_t code, void *values, int32_t count, HRXCntlInfo *list)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (null_arg(list, "control list reference"))
        return -1;
    const char *const *texts = static_cast<const char *const *>(values);
    if (count < 0 || (count > 0 && !texts)) {
        fail(-EINVAL, "values do not match the count");
        return -1;
    }
    auto *l = static_cast<CntlList *>(*list);
    if (l && !g_cntl.count(l)) {
        fail(-EINVAL, "not a control list of this library");
        return -1;
    }
    if (!l && code != CNTL_START) {
        fail(-EINVAL, "control list not started (code 1 starts it)");
        return -1;
    }
    if (!l) {
        l = new CntlList();
        g_cntl.insert(l);
        *list = l;
    }
    std::vector<std::string> copies;
    for (int32_t i = 0; i < count; ++i)
        copies.emplace_back(texts[i] ? texts[i] : "");
    l->items.emplace_back(code, std::move(copies));
    return 0;
}

HRXAPI_API void HRXFreeCntlInfo(HRXCntlInfo list)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *l = static_cast<CntlList *>(list);
    if (l && g_cntl.erase(l))
        delete l;
}

} /* extern "C" */
