/* The cluster API on Pacemaker: connections are CIB connections (remote over TLS with a PAM
 * login, local over IPC); group commands write target-role and location constraints of this
 * library's own (ids in pcmk_xml.h); states and attributes are computed from the CIB by the
 * session holders.
 *
 * Every connection, the local one too, is a client of a session holder process
 * (pcmk_remote.h), which alone signs on to a CIB and calls into Pacemaker's libraries: this
 * process maps none of them and only parses what the holders send. One mutex guards this
 * library's registries; it is not held while waiting for a holder. Calls run on the caller's
 * thread. Error records are per thread.
 *
 * What the library's files share, and nothing outside them includes: the connection, attribute
 * and control-list objects with their registries and the one mutex, error records, and the
 * frame of every call. pcmk_thread.cpp holds the error records and the helpers of every call;
 * pcmk_connect.cpp sign-on, sign-off and each exchange with a holder; pcmk_cib_write.cpp the
 * group commands and what they write; pcmk_api.cpp the calls that read states and attributes
 * and release what the library handed out. */
#ifndef YONDRA_PCMK_CALLS_H
#define YONDRA_PCMK_CALLS_H

#include <atomic>
#include <chrono>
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

extern std::mutex g_lib; /* the registries below and the connections in them */

struct Connection {
    bool remote;
    std::string where; /* "address:port" or "the local cluster" */
    /* Its holder: of the remote sign-on, or this node's CIB holder */
    std::shared_ptr<pcmkapi::remote::Peer> peer;
    int32_t timeout_ms = kDefaultTimeoutMs; /* each call's bound */
    int users = 0;                          /* calls in flight that hold this object (see pin) */
    bool closed = false;                    /* out of the registry; the last user deletes it */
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

/* Per API call: its deadline (set by its first exchange) and the
 * failure of the connection behind the last code it got. */
extern thread_local Clock::time_point t_call_deadline;
extern thread_local pcmkapi::remote::Failure t_link;

void fail(int rc, const std::string &context);

/* The calling thread's error record, kept with its cause (HRXPCMK_CAUSE_*) for the hosts. */
void record_failure(int32_t id, const std::string &text, int32_t cause);

/* The failures fail() recorded, with their causes (HRXPcmkFailureCount, HRXPcmkFailureGet). */
int32_t failure_count();
int32_t failure_get(int32_t seq, int32_t *id, char *text, int32_t size);

void pin(Connection *c);
void unpin_all();

/* One API call's frame around fn, on the caller's thread: a fresh deadline and link failure,
 * the connections it pinned let go, and the caller's last error record kept unless fn failed
 * with one of its own. */
template <typename F> int32_t api_call(F fn)
{
    std::unique_ptr<ErrorBox> before = std::move(t_error);
    t_link = pcmkapi::remote::Failure{};
    t_call_deadline = Clock::time_point{};
    int32_t result = fn();
    unpin_all();
    if (!t_error)
        t_error = std::move(before);
    return result;
}

bool null_arg(const void *p, const char *what);
char *give_text(const std::string &s);

/* ---------------- connections ---------------- */

Connection *live(HRXHandle h); /* callers hold g_lib */
/* A group command or attribute write (pcmk_command.h) decided by c's holder: its rc and
 * reply; false, with the error set, when the link failed. */
bool held_command(Connection *c, const std::string &payload, int *rc, std::string *reply);
/* This node's name for a local connection (the environment's or corosync's); false with the
 * error set when it is not known. */
bool this_node(std::string *name);

/* Reads the holder answers from its mirror or copy, without the whole CIB coming here: a
 * group's state, a resource's group and attribute (of a remote cluster evaluated for its DC,
 * of the local one for `node`), a remote cluster's DC. False, with the error set, when the
 * read failed. */
bool held_group(Connection *c, const char *group, GroupInfo *g);
bool held_resource(Connection *c, const char *resource, const char *attr, const std::string &node,
                   pcmkapi::ResourceInfo *r);
bool held_dc(Connection *c, std::string *name);

} /* namespace pcmkapi::calls */

#endif
