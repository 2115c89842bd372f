/* The cluster API on Pacemaker: connections are CIB connections (remote over TLS with a PAM
 * login, local over IPC); group commands write target-role and location constraints of this
 * library's own (ids in pcmk_xml.h); states and attributes come from the whole CIB unpacked by
 * the scheduler library.
 *
 * Remote connections run in a helper process each (pcmk_remote.h): this process only parses
 * what they send. The Pacemaker libraries are not thread-safe: one mutex serialises every
 * call into them (and guards this library's registries); it is not held while waiting for a
 * helper. Error records are per thread. */
#include "hrx_pcmk.h"
#include "pcmk_remote.h"
#include "pcmk_state.h"
#include "pcmk_xml.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <crm/cib.h>
#include <crm/cluster.h>
#include <crm/common/results.h>
#include <crm/common/xml.h>
#include <libxml/globals.h>

namespace {

using Clock = std::chrono::steady_clock;
using pcmkapi::GroupInfo;
using pcmkapi::Intent;

constexpr int32_t kDefaultTimeoutMs = 10000;

std::mutex g_lib; /* every call into Pacemaker, and the registries below */

struct Connection {
    cib_t *cib;        /* local connections */
    bool remote;
    std::string where; /* "address:port" or "the local cluster" */
    std::shared_ptr<pcmkremote::Peer> peer; /* remote connections */
    int32_t timeout_ms = kDefaultTimeoutMs; /* each call's bound */
    int users = 0;       /* calls in flight that hold this object (see pin) */
    bool closed = false; /* out of the registry; the last user deletes it */
};

struct Attr {
    std::string name;
    bool has = false;
    bool is_int = false;
    int32_t int_value = 0;
    std::string text;
    bool localized = false;
};

struct CntlList {
    std::vector<std::pair<int32_t, std::vector<std::string>>> items;
};

std::set<Connection *> g_connections;
std::set<char *> g_strings;
std::set<HRXStateInfo *> g_listings;
std::set<Attr *> g_attrs;
std::set<CntlList *> g_cntl;
std::atomic<int32_t> g_errors{0};

/* ---------------- error records ---------------- */

struct ErrorBox {
    HRXErrorRecord record;
    std::string message;
    ErrorBox(int32_t id, std::string text) : message(std::move(text))
    {
        record.id = id;
        record.message = message.c_str();
        ++g_errors;
    }
    ~ErrorBox() { --g_errors; }
};

thread_local std::unique_ptr<ErrorBox> t_error;

/* Per API call on a Pacemaker thread: its deadline (set by its first exchange), the
 * connections it holds, and the failure of the connection behind the last code it got. */
thread_local Clock::time_point t_call_deadline{};
thread_local std::vector<Connection *> t_pinned;
thread_local pcmkremote::Failure t_link;

/* rc: a negative errno or legacy Pacemaker code; the record's id is its absolute value. When
 * the code came from a failed connection, the record says what failed there. */
void fail(int rc, const std::string &context)
{
    int code = rc < 0 ? -rc : rc;
    if (code == 0)
        code = EIO;
    if (t_link.id != 0 && t_link.id == code) {
        t_error = std::make_unique<ErrorBox>(code, t_link.text + " (" + context + ")");
        t_link = pcmkremote::Failure{};
        return;
    }
    t_error = std::make_unique<ErrorBox>(code, std::string(pcmk_strerror(-code)) + ": " + context);
}

/* libxml2 keeps Pacemaker's node hooks per thread: so every Pacemaker call runs on a thread of
 * ours that has them set, one call at a time. A failure's record moves back to the calling
 * thread. */
class PcmkThread {
public:
    static PcmkThread &get()
    {
        static PcmkThread *t = new PcmkThread(); /* lives as long as the process */
        return *t;
    }
    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }

    /* A job on one of these threads is about to wait for a remote peer without g_lib: another
     * thread (same XML hooks) serves the queue meanwhile, and the spare ends once idle. */
    void step_out()
    {
        std::lock_guard<std::mutex> lock(m_);
        if (idle_ > 0)
            return;
        std::thread([this] {
            block_pipe();
            pcmkapi::pcmk_xml_thread_init();
            serve();
        }).detach();
    }

private:
    PcmkThread()
    {
        std::thread([this] {
            block_pipe();
            pcmkapi::pcmk_xml_thread_init();
            serve();
        }).detach();
    }
    /* A write to a cluster that went away must fail with EPIPE, not end the caller's
     * process: the signal stays pending on this thread only. */
    static void block_pipe()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    }
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            ++idle_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !jobs_.empty() || idle_ > 1; });
            --idle_;
            if (jobs_.empty())
                return; /* a spare: another thread is idle */
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0; /* threads waiting for a job */
};

/* Held by g_lib's owner: the connections this call uses stay until the call ends. */
void pin(Connection *c)
{
    if (std::find(t_pinned.begin(), t_pinned.end(), c) == t_pinned.end()) {
        ++c->users;
        t_pinned.push_back(c);
    }
}

void unpin_all()
{
    if (t_pinned.empty())
        return;
    std::lock_guard<std::mutex> lib(g_lib);
    for (Connection *c : t_pinned)
        if (--c->users == 0 && c->closed)
            delete c;
    t_pinned.clear();
}

template <typename F> int32_t on_pcmk(F fn)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int32_t result = -1;
    std::unique_ptr<ErrorBox> err;
    PcmkThread::get().post([&] {
        t_error.reset();
        t_link = pcmkremote::Failure{};
        t_call_deadline = Clock::time_point{};
        int32_t r = fn();
        unpin_all();
        std::unique_ptr<ErrorBox> e = std::move(t_error);
        std::lock_guard<std::mutex> lock(m);
        result = r;
        err = std::move(e);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (err)
        t_error = std::move(err);
    return result;
}

bool null_arg(const void *p, const char *what)
{
    if (p)
        return false;
    fail(-EINVAL, std::string(what) + " is null");
    return true;
}

char *give_text(const std::string &s)
{
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    g_strings.insert(out);
    return out;
}

/* ---------------- connections ---------------- */

/* A local sign-on runs on the Pacemaker thread; the caller waits until its deadline, and a
 * worker whose caller gave up cleans up after itself. */
struct Signon {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = 0;
    cib_t *cib = nullptr;
};

void drop_cib(cib_t *cib)
{
    if (!cib)
        return;
    cib->cmds->signoff(cib);
    cib_delete(cib);
}

void signon_worker(std::shared_ptr<Signon> s, int timeout_s)
{
    cib_t *cib = nullptr;
    int rc;
    {
        std::lock_guard<std::mutex> lib(g_lib);
        cib = cib_native_new();
        if (!cib) {
            rc = -ENOMEM;
        } else {
            cib->call_timeout = timeout_s;
            rc = cib->cmds->signon(cib, "yondra", cib_command);
            if (rc != pcmk_ok) {
                cib_delete(cib);
                cib = nullptr;
            }
        }
    }
    std::unique_lock<std::mutex> lock(s->m);
    if (s->abandoned) {
        lock.unlock();
        std::lock_guard<std::mutex> lib(g_lib);
        drop_cib(cib);
        return;
    }
    s->rc = rc;
    s->cib = cib;
    s->done = true;
    s->cv.notify_all();
}

const char *const kLocal = "the local cluster";

void local_timed_out(const char *what)
{
    t_error = std::make_unique<ErrorBox>(ETIMEDOUT, std::string(kLocal) + ": " + what);
}

HRXHandle open_connection(bool remote, const char *address, int32_t port, const char *user,
                          const char *password, int32_t timeout_ms)
{
    if (timeout_ms <= 0)
        timeout_ms = kDefaultTimeoutMs;
    if (remote) {
        pcmkremote::Failure why;
        std::shared_ptr<pcmkremote::Peer> peer =
            pcmkremote::open(address, port, user, password, timeout_ms, &why);
        if (!peer) {
            t_error = std::make_unique<ErrorBox>(why.id, why.text);
            return nullptr;
        }
        std::lock_guard<std::mutex> lib(g_lib);
        auto *c = new Connection{nullptr, true, std::string(address) + ":" + std::to_string(port),
                                 peer, timeout_ms};
        g_connections.insert(c);
        return c;
    }
    auto deadline = std::min(Clock::now() + std::chrono::milliseconds(timeout_ms),
                             pcmkremote::action_deadline());
    if (Clock::now() >= deadline) {
        local_timed_out("the action's time ran out");
        return nullptr;
    }
    auto s = std::make_shared<Signon>();
    int timeout_s = (timeout_ms + 999) / 1000;
    PcmkThread::get().post([s, timeout_s] { signon_worker(s, timeout_s); });
    std::unique_lock<std::mutex> lock(s->m);
    if (!s->cv.wait_until(lock, deadline, [&] { return s->done; })) {
        s->abandoned = true;
        local_timed_out(("no sign-on answer within " + std::to_string(timeout_ms) + " ms").c_str());
        return nullptr;
    }
    if (s->rc != pcmk_ok) {
        fail(s->rc, std::string("cannot sign on to ") + kLocal);
        return nullptr;
    }
    lock.unlock();
    std::lock_guard<std::mutex> lib(g_lib);
    auto *c = new Connection{s->cib, false, kLocal, nullptr, timeout_ms};
    g_connections.insert(c);
    return c;
}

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

/* This call's deadline on c: its bound from the call's first exchange, cut to the action's. */
Clock::time_point call_deadline(Connection *c)
{
    if (t_call_deadline == Clock::time_point{})
        t_call_deadline = Clock::now() + std::chrono::milliseconds(c->timeout_ms);
    return std::min(t_call_deadline, pcmkremote::action_deadline());
}

/* A local call's time left, as the whole seconds the library takes; 0 when none is left. */
int local_seconds(Connection *c)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call_deadline(c) -
                                                                      Clock::now()).count();
    if (left <= 0) {
        t_link = pcmkremote::Failure{ETIMEDOUT, std::string(kLocal) + ": the action's time ran out"};
        return 0;
    }
    return static_cast<int>((left + 999) / 1000);
}

/* One exchange with c's helper. The caller holds g_lib (through its guard) on a Pacemaker
 * thread; both are let go while the helper works, so a stalled peer delays no other call. */
template <typename Fn> pcmkremote::Result remote_call(Connection *c, Fn fn)
{
    pin(c);
    std::shared_ptr<pcmkremote::Peer> peer = c->peer;
    Clock::time_point deadline = call_deadline(c);
    int32_t bound = c->timeout_ms;
    pcmkremote::Result r;
    if (c->closed) {
        r.why = pcmkremote::Failure{ENOTCONN, "remote cluster " + c->where +
                                                  ": the connection is closed"};
        r.rc = -ENOTCONN;
    } else {
        PcmkThread::get().step_out();
        g_lib.unlock();
        r = fn(*peer, deadline, bound);
        g_lib.lock();
    }
    if (r.why.id != 0)
        t_link = r.why;
    return r;
}

struct XmlOwner {
    xmlNode *xml = nullptr;
    ~XmlOwner()
    {
        if (xml)
            free_xml(xml);
    }
};

bool query(Connection *c, XmlOwner &out)
{
    if (out.xml) {
        free_xml(out.xml);
        out.xml = nullptr;
    }
    int rc;
    if (c->remote) {
        std::string text;
        rc = remote_call(c, [&](pcmkremote::Peer &p, Clock::time_point d, int32_t b) {
                 return pcmkremote::query(p, d, b, &text);
             }).rc;
        if (rc == pcmk_ok) {
            out.xml = string2xml(text.c_str());
            if (!out.xml) {
                fail(-EPROTO, "remote cluster " + c->where +
                                  " does not speak the CIB protocol: its configuration is no XML");
                return false;
            }
        }
    } else {
        int seconds = local_seconds(c);
        if (seconds == 0) {
            rc = -ETIMEDOUT;
        } else {
            c->cib->call_timeout = seconds;
            rc = c->cib->cmds->query(c->cib, nullptr, &out.xml, cib_sync_call | cib_scope_local);
        }
    }
    if (rc != pcmk_ok || !out.xml) {
        fail(rc ? rc : -ENODATA, "cannot read the configuration of " + c->where);
        return false;
    }
    return true;
}

enum class CibWrite { modify, create_or_modify, remove };

/* Every write of the CIB goes through here, whatever carries the connection. Returns pcmk_ok
 * or a negative errno / legacy Pacemaker code; sets no error record. */
int cib_write(Connection *c, CibWrite op, const char *section, xmlNode *data)
{
    if (c->remote) {
        char *text = dump_xml_unformatted(data);
        if (!text)
            return -ENOMEM;
        std::string xml(text);
        free(text);
        pcmkremote::Op how = op == CibWrite::modify           ? pcmkremote::Op::modify
                             : op == CibWrite::create_or_modify ? pcmkremote::Op::create_or_modify
                                                                : pcmkremote::Op::remove;
        return remote_call(c, [&](pcmkremote::Peer &p, Clock::time_point d, int32_t b) {
                   return pcmkremote::write(p, how, section, xml, d, b);
               }).rc;
    }
    int seconds = local_seconds(c);
    if (seconds == 0)
        return -ETIMEDOUT;
    c->cib->call_timeout = seconds;
    switch (op) {
    case CibWrite::modify:
        return c->cib->cmds->modify(c->cib, section, data, cib_sync_call);
    case CibWrite::create_or_modify:
        return c->cib->cmds->modify(c->cib, section, data, cib_sync_call | cib_can_create);
    case CibWrite::remove:
        return c->cib->cmds->remove(c->cib, section, data, cib_sync_call);
    }
    return -EINVAL;
}

/* This node's name: the local node for a local connection, the DC for a remote one. Run by
 * Pacemaker, an agent's environment names its node; asking corosync costs a connection. */
bool this_node(Connection *c, xmlNode *cib, std::string *name)
{
    if (!c->remote) {
        const char *n = std::getenv("OCF_RESKEY_CRM_meta_on_node");
        if (!n || !*n)
            n = get_local_node_name();
        if (!n || !*n) {
            fail(-ENXIO, "this node's cluster name is not known");
            return false;
        }
        *name = n;
        return true;
    }
    *name = pcmkapi::dc_name(cib);
    if (name->empty()) {
        fail(-EAGAIN, "the cluster at " + c->where + " has no designated controller yet");
        return false;
    }
    return true;
}

/* ---------------- CIB helpers ---------------- */

bool is_element(xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE &&
           (!name || std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0);
}

xmlNode *find_child(xmlNode *parent, const char *name)
{
    for (xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, name))
            return c;
    return nullptr;
}

xmlNode *find_by_id(xmlNode *top, const std::string &id)
{
    for (xmlNode *c = top ? top->children : nullptr; c; c = c->next) {
        if (!is_element(c, nullptr))
            continue;
        const char *cid = crm_element_value(c, "id");
        if (cid && id == cid)
            return c;
        if (xmlNode *deeper = find_by_id(c, id))
            return deeper;
    }
    return nullptr;
}

xmlNode *section(xmlNode *cib, const char *name)
{
    return find_child(find_child(cib, "configuration"), name);
}

using pcmkapi::OurLocation;
using pcmkapi::offline_constraint_id;
using pcmkapi::online_constraint_id;

/* Caller text bound for the CIB: refused before anything is written when the CIB cannot carry
 * it exactly. */
bool text_ok(const char *text, const std::string &what)
{
    if (pcmkapi::cib_text_ok(text))
        return true;
    fail(-EINVAL, what + " is not valid UTF-8 or holds a character the CIB cannot carry exactly");
    return false;
}

/* An id made from a name: bytes an XML id cannot hold become '_'. */
std::string id_part(const std::string &name)
{
    std::string out = name;
    for (char &ch : out)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '_' || ch == '.'))
            ch = '_';
    return out;
}

/* Ours are the locations with our id prefix for the group's target and a node: matched by
 * what they say, not by how their id is spelt. */
Intent read_intent(xmlNode *cib, const std::string &, const std::string &target)
{
    Intent in;
    if (xmlNode *t = find_by_id(section(cib, "resources"), target))
        for (xmlNode *m = t->children; m; m = m->next)
            if (is_element(m, "meta_attributes"))
                for (xmlNode *p = m->children; p; p = p->next)
                    if (is_element(p, "nvpair")) {
                        const char *n = crm_element_value(p, "name");
                        const char *v = crm_element_value(p, "value");
                        if (n && v && std::strcmp(n, "target-role") == 0)
                            in.stopped = strcasecmp(v, "Stopped") == 0;
                    }
    const size_t prefix = std::strlen(pcmkapi::kOurPrefix);
    for (xmlNode *l = section(cib, "constraints") ? section(cib, "constraints")->children : nullptr;
         l; l = l->next) {
        if (!is_element(l, "rsc_location"))
            continue;
        const char *id = crm_element_value(l, "id");
        const char *rsc = crm_element_value(l, "rsc");
        const char *node = crm_element_value(l, "node");
        const char *score = crm_element_value(l, "score");
        if (!id || !rsc || !node || !score || std::strncmp(id, pcmkapi::kOurPrefix, prefix) != 0 ||
            target != rsc)
            continue;
        int value = char2score(score);
        if (value >= CRM_SCORE_INFINITY)
            in.preferred = OurLocation{id, node};
        else if (value <= -CRM_SCORE_INFINITY)
            in.banned.push_back(OurLocation{id, node});
    }
    return in;
}

bool write_meta(Connection *c, xmlNode *cib, const std::string &id, const std::string &name,
                const std::string &value)
{
    xmlNode *element = find_by_id(section(cib, "resources"), id);
    if (!element) {
        fail(-ENXIO, "no resource " + id + " in " + c->where);
        return false;
    }
    std::string set_id = id + "-meta_attributes", pair_id = set_id + "-" + id_part(name);
    for (xmlNode *m = element->children; m; m = m->next)
        if (is_element(m, "meta_attributes"))
            for (xmlNode *p = m->children; p; p = p->next) {
                const char *n = crm_element_value(p, "name");
                if (is_element(p, "nvpair") && n && name == n) {
                    set_id = crm_element_value(m, "id");
                    pair_id = crm_element_value(p, "id");
                }
            }
    xmlNode *top = create_xml_node(nullptr, reinterpret_cast<const char *>(element->name));
    crm_xml_add(top, "id", id.c_str());
    xmlNode *set = create_xml_node(top, "meta_attributes");
    crm_xml_add(set, "id", set_id.c_str());
    xmlNode *pair = create_xml_node(set, "nvpair");
    crm_xml_add(pair, "id", pair_id.c_str());
    crm_xml_add(pair, "name", name.c_str());
    crm_xml_add(pair, "value", value.c_str());
    int rc = cib_write(c, CibWrite::modify, "resources", top);
    free_xml(top);
    if (rc != pcmk_ok) {
        fail(rc, "cannot set " + name + " of " + id + " in " + c->where);
        return false;
    }
    return true;
}

bool put_location(Connection *c, const std::string &id, const std::string &rsc,
                  const std::string &node, const char *score)
{
    xmlNode *top = create_xml_node(nullptr, "constraints");
    xmlNode *loc = create_xml_node(top, "rsc_location");
    crm_xml_add(loc, "id", id.c_str());
    crm_xml_add(loc, "rsc", rsc.c_str());
    crm_xml_add(loc, "node", node.c_str());
    crm_xml_add(loc, "score", score);
    int rc = cib_write(c, CibWrite::create_or_modify, "constraints", top);
    free_xml(top);
    if (rc != pcmk_ok) {
        fail(rc, "cannot write constraint " + id + " in " + c->where);
        return false;
    }
    return true;
}

bool drop_location(Connection *c, xmlNode *cib, const std::string &id)
{
    if (id.empty() || !find_by_id(section(cib, "constraints"), id))
        return true;
    xmlNode *loc = create_xml_node(nullptr, "rsc_location");
    crm_xml_add(loc, "id", id.c_str());
    int rc = cib_write(c, CibWrite::remove, "constraints", loc);
    free_xml(loc);
    if (rc != pcmk_ok && rc != -ENXIO) {
        fail(rc, "cannot remove constraint " + id + " in " + c->where);
        return false;
    }
    return true;
}

/* Our bans of the group: from every node, or (node given) from that node only. */
bool drop_bans(Connection *c, xmlNode *cib, const Intent &in, const char *node = nullptr)
{
    for (const OurLocation &b : in.banned)
        if ((!node || b.node == node) && !drop_location(c, cib, b.id))
            return false;
    return true;
}

bool banned_from(const Intent &in, const std::string &node)
{
    for (const OurLocation &b : in.banned)
        if (b.node == node)
            return true;
    return false;
}

bool known_node(const GroupInfo &g, const char *node)
{
    for (const auto &n : g.nodes)
        if (n.node == node)
            return true;
    return false;
}

uint32_t state_on(const GroupInfo &g, const std::string &node)
{
    for (const auto &n : g.nodes)
        if (n.node == node)
            return n.state;
    return STATE_OFFLINE;
}

/* Our ban of the group's target from a node, unless one of ours is there already. */
bool put_ban(Connection *c, const Intent &in, const std::string &group, const std::string &target,
             const std::string &node)
{
    if (banned_from(in, node))
        return true;
    if (!pcmkapi::xml_id_text_ok(node.c_str())) {
        fail(-EINVAL, "node name " + node + " cannot be part of a constraint id");
        return false;
    }
    return put_location(c, offline_constraint_id(group, node), target, node, "-INFINITY");
}

int32_t group_command(HRXHandle handle, const char *group, const char *node, bool online)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(group, "group name") || !text_ok(group, "the group name") ||
            (node && !text_ok(node, "the system name")))
            return -1;
        XmlOwner cib;
        if (!query(c, cib))
            return -1;
        GroupInfo g = pcmkapi::group_state(cib.xml, group, nullptr);
        if (!g.found) {
            fail(-ENXIO, std::string("no group ") + group + " in " + c->where);
            return -1;
        }
        if (node && !known_node(g, node)) {
            fail(-ENXIO, std::string("no node ") + node + " in " + c->where);
            return -1;
        }
        const std::string target = g.cloned ? g.clone_id : group;
        Intent in = read_intent(cib.xml, group, target);
        bool ok = true;
        if (!g.cloned) {
            if (online) {
                /* Where first, then start: the other order lets the scheduler start the
                 * group elsewhere and move it a moment later. */
                ok = (node ? put_location(c, online_constraint_id(group), target, node,
                                          "INFINITY")
                           : drop_location(c, cib.xml, in.preferred.id)) &&
                     write_meta(c, cib.xml, target, "target-role", "Started");
            } else {
                uint32_t st = node ? state_on(g, node) : 0;
                bool active = !node || (st & ~(STATE_OFFLINE | STATE_FAULTED)) != 0;
                if (active)
                    ok = write_meta(c, cib.xml, target, "target-role", "Stopped") &&
                         drop_location(c, cib.xml, in.preferred.id);
            }
        } else if (online) {
            if (node) {
                /* From stopped everywhere, online on one node means on that node only. */
                if (in.stopped)
                    for (const auto &n : g.nodes)
                        if (ok && n.node != node)
                            ok = put_ban(c, in, group, target, n.node);
                ok = ok && write_meta(c, cib.xml, target, "target-role", "Started") &&
                     drop_bans(c, cib.xml, in, node);
            } else {
                ok = drop_bans(c, cib.xml, in) &&
                     write_meta(c, cib.xml, target, "target-role", "Started");
            }
        } else {
            ok = node ? put_ban(c, in, group, target, node)
                      : write_meta(c, cib.xml, target, "target-role", "Stopped") &&
                            drop_bans(c, cib.xml, in);
        }
        return ok ? 0 : -1;
    });
}

} // namespace

extern "C" {

HRXAPI_API int32_t HRXApiInit(int32_t, void *) { return 0; }

HRXAPI_API int32_t HRXApiExit(void *) { return 0; }

HRXAPI_API HRXErrorRecord *HRXApiGetLastError(void)
{
    return t_error ? &t_error->record : nullptr;
}

HRXAPI_API void HRXFreeError(void) { t_error.reset(); }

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
    std::shared_ptr<pcmkremote::Peer> peer;
    std::string where;
    {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c)
            return -1;
        if (c->remote) {
            g_connections.erase(c);
            peer = c->peer;
            where = c->where;
            c->closed = true;
            if (c->users == 0)
                delete c;
        }
    }
    if (peer) {
        int rc = pcmkremote::close(*peer);
        if (rc != pcmk_ok) {
            fail(rc, "the sign-off from " + where + " was not clean");
            return -1;
        }
        return 0;
    }
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c)
            return -1;
        g_connections.erase(c);
        int rc = c->cib->cmds->signoff(c->cib);
        cib_delete(c->cib);
        std::string where = c->where;
        delete c;
        if (rc != pcmk_ok) {
            fail(rc, "the sign-off from " + where + " was not clean");
            return -1;
        }
        return 0;
    });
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

HRXAPI_API int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system,
                                int32_t, void *)
{
    return group_command(handle, group, system, true);
}

HRXAPI_API int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system,
                                 int32_t, void *)
{
    return group_command(handle, group, system, false);
}

HRXAPI_API int32_t HRXResGetGrpName(HRXHandle handle, const char *resource, char **group, void *)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(resource, "resource name") || null_arg(group, "group reference"))
            return -1;
        XmlOwner cib;
        if (!query(c, cib))
            return -1;
        pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(cib.xml, resource, "", "");
        if (!r.found) {
            fail(-ENXIO, std::string("no resource ") + resource + " in " + c->where);
            return -1;
        }
        if (r.group.empty()) {
            fail(-ENXIO, std::string("resource ") + resource + " is in no group");
            return -1;
        }
        *group = give_text(r.group);
        return 0;
    });
}

HRXAPI_API int32_t HRXClusterGetServerName(HRXHandle handle, char **system, void *)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(system, "system reference"))
            return -1;
        XmlOwner cib;
        std::string name;
        if (c->remote && !query(c, cib))
            return -1;
        if (!this_node(c, cib.xml, &name))
            return -1;
        *system = give_text(name);
        return 0;
    });
}

HRXAPI_API int32_t HRXObjGetState(HRXHandle handle, int32_t obj_type, const char *name, int32_t,
                                  HRXStateInfo **states, void *)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(name, "object name") || null_arg(states, "state reference"))
            return -1;
        if (obj_type != OBJ_GROUP) {
            fail(-EINVAL, "states are kept for groups only (object type " +
                              std::to_string(obj_type) + ")");
            return -1;
        }
        XmlOwner cib;
        if (!query(c, cib))
            return -1;
        GroupInfo g = pcmkapi::group_state(cib.xml, name, read_intent);
        if (!g.found) {
            fail(-ENXIO, std::string("no group ") + name + " in " + c->where);
            return -1;
        }
        auto *info = new HRXStateInfo();
        info->count = 1;
        info->entries = new HRXStateEntry[1];
        info->entries[0].count = static_cast<int32_t>(g.nodes.size());
        info->entries[0].items = g.nodes.empty() ? nullptr : new HRXStateItem[g.nodes.size()];
        for (size_t i = 0; i < g.nodes.size(); ++i) {
            char *text = static_cast<char *>(std::malloc(g.nodes[i].node.size() + 1));
            std::memcpy(text, g.nodes[i].node.c_str(), g.nodes[i].node.size() + 1);
            info->entries[0].items[i].system = text;
            info->entries[0].items[i].state = g.nodes[i].state;
        }
        g_listings.insert(info);
        *states = info;
        return 0;
    });
}

HRXAPI_API int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      const char *attr_name, int32_t, HRXAttr *attr, void *)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(obj_name, "object name") || null_arg(attr_name, "attribute name") ||
            null_arg(attr, "attribute reference"))
            return -1;
        if (obj_type != OBJ_GROUP && obj_type != OBJ_RESOURCE) {
            fail(-EINVAL, "unsupported object type " + std::to_string(obj_type));
            return -1;
        }
        XmlOwner cib;
        if (!query(c, cib))
            return -1;
        auto value = std::make_unique<Attr>();
        value->name = attr_name;
        if (obj_type == OBJ_GROUP) {
            GroupInfo g = pcmkapi::group_state(cib.xml, obj_name, nullptr);
            if (!g.found) {
                fail(-ENXIO, std::string("no group ") + obj_name + " in " + c->where);
                return -1;
            }
            if (std::strcmp(attr_name, "Parallel") == 0) {
                value->has = true;
                value->is_int = true;
                value->int_value = g.cloned ? 1 : 0;
            }
        } else {
            std::string node;
            if (!this_node(c, cib.xml, &node))
                return -1;
            pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(cib.xml, obj_name, attr_name, node);
            if (!r.found) {
                fail(-ENXIO, std::string("no resource ") + obj_name + " in " + c->where);
                return -1;
            }
            value->has = r.has;
            value->text = r.value;
            value->localized = r.localized;
        }
        Attr *h = value.release();
        g_attrs.insert(h);
        *attr = h;
        return 0;
    });
}

HRXAPI_API int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      HRXAttr attr, void *)
{
    return on_pcmk([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        if (!c || null_arg(obj_name, "object name"))
            return -1;
        auto *a = static_cast<Attr *>(attr);
        if (!a || !g_attrs.count(a)) {
            fail(-EINVAL, "not an attribute handle of this library");
            return -1;
        }
        std::string text = !a->has ? "" : a->is_int ? std::to_string(a->int_value) : a->text;
        if (!text_ok(obj_name, "the object name") ||
            !text_ok(a->name.c_str(), "the attribute name") ||
            !text_ok(text.c_str(), "the value of " + a->name))
            return -1;
        if (a->name.empty()) {
            fail(-EINVAL, "the attribute name is empty");
            return -1;
        }
        if (obj_type != OBJ_RESOURCE) {
            fail(-EINVAL, "only resource attributes can be set (object type " +
                              std::to_string(obj_type) + ")");
            return -1;
        }
        XmlOwner cib;
        if (!query(c, cib))
            return -1;
        pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(cib.xml, obj_name, a->name, "");
        if (!r.found) {
            fail(-ENXIO, std::string("no resource ") + obj_name + " in " + c->where);
            return -1;
        }
        return write_meta(c, cib.xml, obj_name, a->name, text) ? 0 : -1;
    });
}

HRXAPI_API int32_t HRXAttrFillStr(const char *attr_name, int32_t, int32_t, const char *value,
                                  HRXAttr *attr, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (null_arg(attr_name, "attribute name") || null_arg(value, "value") ||
        null_arg(attr, "attribute reference"))
        return -1;
    auto *a = new Attr();
    a->name = attr_name;
    a->has = true;
    a->text = value;
    g_attrs.insert(a);
    *attr = a;
    return 0;
}

HRXAPI_API int32_t HRXAttrGetStr(HRXAttr attr, int32_t, int32_t, char **text, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    if (!a || !g_attrs.count(a)) {
        fail(-EINVAL, "not an attribute handle of this library");
        return -1;
    }
    if (null_arg(text, "text reference"))
        return -1;
    *text = a->has && !a->is_int ? &a->text[0] : nullptr;
    return 0;
}

HRXAPI_API int32_t HRXAttrGetInt(HRXAttr attr, int32_t, int32_t, int32_t **value, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    if (!a || !g_attrs.count(a)) {
        fail(-EINVAL, "not an attribute handle of this library");
        return -1;
    }
    if (null_arg(value, "value reference"))
        return -1;
    *value = a->has && a->is_int ? &a->int_value : nullptr;
    return 0;
}

HRXAPI_API int32_t HRXAttrIsLocal(HRXAttr attr, void *)
{
    std::lock_guard<std::mutex> lib(g_lib);
    auto *a = static_cast<Attr *>(attr);
    return a && g_attrs.count(a) && a->localized ? 1 : 0;
}

HRXAPI_API void HRXFreeStr(char **text)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (!text || !*text || !g_strings.erase(*text))
        return;
    std::free(*text);
    *text = nullptr;
}

HRXAPI_API void HRXFreeStateInfo(HRXStateInfo **states)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (!states || !*states || !g_listings.erase(*states))
        return;
    HRXStateInfo *info = *states;
    for (int32_t e = 0; e < info->count; ++e) {
        for (int32_t i = 0; i < info->entries[e].count; ++i)
            std::free(const_cast<char *>(info->entries[e].items[i].system));
        delete[] info->entries[e].items;
    }
    delete[] info->entries;
    delete info;
    *states = nullptr;
}

HRXAPI_API void HRXFreeAttr(HRXAttr *attr)
{
    std::lock_guard<std::mutex> lib(g_lib);
    if (!attr || !*attr)
        return;
    auto *a = static_cast<Attr *>(*attr);
    if (!g_attrs.erase(a))
        return;
    delete a;
    *attr = nullptr;
}

HRXAPI_API int32_t HRXPcmkOutstanding(const char *kind)
{
    std::lock_guard<std::mutex> lib(g_lib);
    const std::map<std::string, int32_t> counts = {
        {"connections", static_cast<int32_t>(g_connections.size())},
        {"strings", static_cast<int32_t>(g_strings.size())},
        {"listings", static_cast<int32_t>(g_listings.size())},
        {"attrs", static_cast<int32_t>(g_attrs.size())},
        {"cntl", static_cast<int32_t>(g_cntl.size())},
        {"errors", g_errors.load()},
        {"helpers", pcmkremote::helpers()},
    };
    if (!kind) {
        int32_t sum = 0;
        for (const auto &k : counts)
            sum += k.second;
        return sum;
    }
    auto it = counts.find(kind);
    return it == counts.end() ? -1 : it->second;
}

HRXAPI_API void HRXPcmkSetDeadline(int32_t ms_from_now)
{
    pcmkremote::set_action_deadline(ms_from_now);
}

} // extern "C"
