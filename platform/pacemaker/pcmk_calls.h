/* The cluster API on Pacemaker: connections are CIB connections (remote over TLS with a PAM
 * login, local over IPC); group commands write target-role and location constraints of this
 * library's own (ids in pcmk_xml.h); states and attributes come from the whole CIB unpacked by
 * the scheduler library.
 *
 * Remote connections run in a helper process each (pcmk_remote.h): this process only parses
 * what they send. The Pacemaker libraries are not thread-safe: one mutex serialises every
 * call into them (and guards this library's registries); it is not held while waiting for a
 * helper. Error records are per thread.
 *
 * What the library's files share, and nothing outside them includes: the connection, attribute
 * and control-list objects with their registries and the one mutex, error records, and the
 * Pacemaker thread every call runs on. pcmk_thread.cpp holds that thread, the error records
 * and the helpers of every call; pcmk_connect.cpp sign-on, sign-off and each exchange with a
 * cluster; pcmk_cib_write.cpp the group commands and what they write; pcmk_api.cpp the calls
 * that read states and attributes and release what the library handed out. */
#ifndef YONDRA_PCMK_CALLS_H
#define YONDRA_PCMK_CALLS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <crm/cib.h>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hrx_pcmk.h"
#include "pcmk_remote.h"
#include "pcmk_state.h"

namespace pcmkapi::calls {

using Clock = std::chrono::steady_clock;
using pcmkapi::GroupInfo;
using pcmkapi::Intent;

constexpr int32_t kDefaultTimeoutMs = 10000;

extern std::mutex g_lib; /* every call into Pacemaker, and the registries below */

struct Connection {
    cib_t *cib; /* local connections */
    bool remote;
    std::string where;                           /* "address:port" or "the local cluster" */
    std::shared_ptr<pcmkapi::remote::Peer> peer; /* remote connections */
    int32_t timeout_ms = kDefaultTimeoutMs;      /* each call's bound */
    int users = 0;       /* calls in flight that hold this object (see pin) */
    bool closed = false; /* out of the registry; the last user deletes it */
    /* Local connections: this node's CIB holder, which answers the reads that would fetch
     * and unpack the whole CIB; null once it failed (reads go to c->cib). */
    std::shared_ptr<pcmkapi::remote::Peer> held;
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

extern std::set<Connection *> g_connections;
extern std::set<char *> g_strings;
extern std::set<HRXStateInfo *> g_listings;
extern std::set<Attr *> g_attrs;
extern std::set<CntlList *> g_cntl;
extern std::atomic<int32_t> g_errors;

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

extern thread_local std::unique_ptr<ErrorBox> t_error;

/* Per API call on a Pacemaker thread: its deadline (set by its first exchange) and the
 * failure of the connection behind the last code it got. */
extern thread_local Clock::time_point t_call_deadline;
extern thread_local pcmkapi::remote::Failure t_link;

void fail(int rc, const std::string &context);

/* Pacemaker's libraries are no link of this library's: they come in (libhrxapi_pcmk_libs.so,
 * beside it, and everything that one links) at the first call that needs them, and this
 * thread's XML state with them. A monitor served by session holders never maps them. False
 * when they cannot be loaded; nothing of Pacemaker's may be called then. */
bool need_pacemaker();
/* The calling thread's error record, kept with its cause (HRXPCMK_CAUSE_*) for the hosts. */
void record_failure(int32_t id, const std::string &text, int32_t cause);

/* The failures fail() recorded, with their causes (HRXPcmkFailureCount, HRXPcmkFailureGet). */
int32_t failure_count();
int32_t failure_get(int32_t seq, int32_t *id, char *text, int32_t size);

/* libxml2 keeps Pacemaker's node hooks per thread: so every Pacemaker call runs on a thread of
 * ours that has them set, one call at a time. A failure's record moves back to the calling
 * thread. */
class PcmkThread {
public:
    static PcmkThread &get();
    void post(std::function<void()> job);

    /* A job on one of these threads is about to wait for a remote peer without g_lib: another
     * thread (same XML hooks) serves the queue meanwhile, and the spare ends once idle. */
    void step_out();

private:
    PcmkThread();
    /* A write to a cluster that went away must fail with EPIPE, not end the caller's
     * process: the signal stays pending on this thread only. */
    static void block_pipe();
    void serve();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0; /* threads waiting for a job */
};

void pin(Connection *c);
void unpin_all();

/* Runs fn on the Pacemaker thread. Pacemaker's libraries are loaded first, unless the call
 * says it loads them itself where it needs them (`libs` false). */
template <typename F> int32_t on_pcmk(F fn, bool libs = true)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int32_t result = -1;
    std::unique_ptr<ErrorBox> err;
    PcmkThread::get().post([&] {
        t_error.reset();
        t_link = pcmkapi::remote::Failure{};
        t_call_deadline = Clock::time_point{};
        int32_t r = -1;
        if (libs && !need_pacemaker())
            record_failure(ELIBACC, "cannot load the Pacemaker libraries of the cluster API",
                           HRXPCMK_CAUSE_OTHER);
        else
            r = fn();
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

bool null_arg(const void *p, const char *what);
char *give_text(const std::string &s);

/* ---------------- connections ---------------- */

struct XmlOwner {
    xmlNode *xml = nullptr;
    ~XmlOwner()
    {
        if (xml)
            pcmkapi::xml_free(xml);
    }
};

enum class CibWrite { modify, create_or_modify, remove };

Connection *live(HRXHandle h); /* callers hold g_lib */
bool query(Connection *c, XmlOwner &out);
/* The whole CIB. The local one is kept for every local connection and
 * read again when its version (Pacemaker's own test of sameness) moved on, when this process
 * wrote to it, and at least every second; null with the error set. */
std::shared_ptr<pcmkapi::Snapshot> read_cib(Connection *c);
void forget_local_cib(); /* callers hold g_lib */
int cib_write(Connection *c, CibWrite op, const char *section, xmlNode *data);
bool this_node(Connection *c, xmlNode *cib, std::string *name);

/* Remote reads the session holder answers from its mirror, without the whole CIB coming here:
 * a group's state, a resource's group and attribute (evaluated for the DC), the DC's name.
 * False, with the error set, when the read failed. */
bool remote_group(Connection *c, const char *group, GroupInfo *g);
/* The same reads of the local CIB from this node's CIB holder, the resource's attribute for
 * `node`: false (and nothing recorded) when the holder did not answer; read directly then. */
bool held_group(Connection *c, const char *group, GroupInfo *g);
bool held_resource(Connection *c, const char *resource, const char *attr, const std::string &node,
                   pcmkapi::ResourceInfo *r);
bool remote_resource(Connection *c, const char *resource, const char *attr,
                     pcmkapi::ResourceInfo *r);
bool remote_dc(Connection *c, std::string *name);

} /* namespace pcmkapi::calls */

#endif
