/* What the files of the stand-in cluster API share, and nothing outside them includes: the
 * model (World and what it holds), the one mutex that guards it, handle values, the per-thread
 * last error, the call trace's Call and the question whether a call is to fail. model.cpp
 * holds the model and the handles, trace.cpp the trace and misuse text, faults.cpp failure
 * injection, calls.cpp the platform's calls and control.cpp the control interface.
 *
 * The model is an in-memory local cluster and any number of remote ones, with a call trace,
 * outstanding counts of everything handed out, injected failures and a virtual clock for group
 * transitions. One global mutex guards everything; the last error is per thread.
 *
 * Error records: 1001 "cannot reach cluster at <address>:<port>", 1002 "authentication
 * failed for user <user>", 1003 "cannot reach the local cluster", 1004 "invalid connection
 * handle", 1005 "connection to cluster lost", 1006 "no such group: <g>", 1007 "no such
 * system: <s>" (or "no system to bring the group online on"), 1008 "no such resource: <r>",
 * 1009 "invalid argument: <what> is null", 1010 "this system is not known", 1011
 * "unsupported object type <n>", 1012 "invalid attribute handle", 1013 "invalid control
 * list" / "control list not started", 9000+k "injected failure in <op>" (k: the rule's
 * position, 1 for the first added since the last clear), 9500+k the same for a rule of the
 * calling thread only. */
#ifndef YONDRA_STANDIN_API_H
#define YONDRA_STANDIN_API_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hrx_standin.h"

namespace standin::api {

enum : int32_t {
    ERR_UNREACHABLE = 1001,
    ERR_AUTH = 1002,
    ERR_LOCAL_UNREACHABLE = 1003,
    ERR_BAD_HANDLE = 1004,
    ERR_CONNECTION_LOST = 1005,
    ERR_NO_GROUP = 1006,
    ERR_NO_SYSTEM = 1007,
    ERR_NO_RESOURCE = 1008,
    ERR_NULL_ARGUMENT = 1009,
    ERR_NO_THIS_SYSTEM = 1010,
    ERR_OBJECT_TYPE = 1011,
    ERR_BAD_ATTR = 1012,
    ERR_BAD_CNTL = 1013,
    ERR_INJECTED = 9000,
    ERR_INJECTED_THREAD = 9500
};

constexpr uint32_t kOffline = STATE_OFFLINE;
constexpr uint32_t kOnline = STATE_ONLINE;
constexpr uint32_t kOfflineStarting = STATE_OFFLINE | STATE_STARTING;
constexpr uint32_t kOnlineStopping = STATE_ONLINE | STATE_STOPPING;

struct Item {
    std::string system;
    uint32_t state;
};
using Entry = std::vector<Item>;

struct GroupAttr {
    bool has;
    int32_t value;
};

struct Group {
    std::string name;
    std::vector<Entry> listing;
    std::map<std::string, GroupAttr> attrs;
    uint64_t epoch = 0; /* bumped by every change of the listing */
};

struct ResAttr {
    bool has;
    std::string value;
    bool localized;
};

struct Resource {
    std::string name;
    std::string group;
    std::map<std::string, ResAttr> attrs;
};

struct Cluster {
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    std::vector<std::string> systems;
    bool this_set = false;
    std::string this_system;
    std::vector<Group> groups;
    std::vector<Resource> resources;
    bool reachable = true;
    int32_t delay = 0;
    uint64_t epoch = 0; /* bumped by every state or reachability change */
};

struct Connection {
    int32_t cluster;
    int number;
};

struct AttrValue {
    std::string name;
    bool has = false;
    bool is_int = false;
    int32_t int_value = 0;
    std::string text;
    bool localized = false;
    int number = 0;
};

struct CntlItem {
    int32_t code;
    std::vector<std::unique_ptr<std::string>> values; /* null: a null text */
};

struct CntlList {
    std::vector<CntlItem> items;
};

struct ErrorBox {
    HRXErrorRecord record;
    std::string message;
    uint64_t serial;
};

struct Pending {
    int32_t cluster;
    std::string group;
    std::string system;
    uint32_t target;
    int64_t due;
};

struct Rule {
    bool any;
    std::string op;
    int32_t nth;
    int32_t times;
    bool with_record;
    int32_t seen;
};

constexpr size_t kDefaultTraceLimit = 100000;
constexpr size_t kMisuseLinesKept = 1000;

struct World {
    std::vector<Cluster> clusters;
    /* Live connections only, keyed by number. Handles are opaque numbers that are never
     * reused, so a closed one is still known as closed without being kept. */
    std::map<int, Connection> connections;
    int next_connection = 1;
    std::set<char *> strings;
    std::map<HRXStateInfo *, int> listings;
    int next_listing = 1;
    /* Attribute handles work the same way; the values stay on the heap so that texts handed
     * out by HRXAttrGetStr keep their address. */
    std::map<int, std::unique_ptr<AttrValue>> attrs;
    int next_attr = 1;
    std::set<CntlList *> cntl_lists;
    std::map<HRXErrorRecord *, std::unique_ptr<ErrorBox>> errors;
    uint64_t next_serial = 1;
    std::vector<Pending> pending;
    int64_t clock = 0;
    std::vector<Rule> rules;
    std::map<std::thread::id, std::vector<Rule>> thread_rules;
    std::map<std::thread::id, int32_t> thread_fired;
    std::deque<std::string> trace; /* deque: returned line pointers survive appends */
    size_t trace_limit = kDefaultTraceLimit;
    std::map<std::string, int32_t> calls;
    std::deque<std::string> misuse; /* at most kMisuseLinesKept, the first ones */
    int32_t misuse_count = 0;
    bool initialised = false;
    /* HRXObjGetState's last answer per remote "address:port" and group (HRXPcmkGroupStateGet):
     * how many so far, and its items. */
    std::map<std::pair<std::string, std::string>,
             std::pair<int32_t, std::vector<std::pair<std::string, uint32_t>>>>
        last_states;
};

extern std::mutex g_mutex;

World &world();

/* ---- handles ---- */

/* Handle values are a tag in the top bits and a number that is never reused. The values are
 * no addresses (on 64-bit hosts not even canonical ones), so a caller that dereferences one
 * crashes at once instead of reading something plausible. */
constexpr unsigned kTagShift = sizeof(uintptr_t) * 8 - 4;
constexpr uintptr_t kTagMask = static_cast<uintptr_t>(0xF) << kTagShift;
constexpr uintptr_t kConnectionTag = static_cast<uintptr_t>(0x1) << kTagShift;
constexpr uintptr_t kAttrTag = static_cast<uintptr_t>(0x2) << kTagShift;

void *encode_handle(uintptr_t tag, int number);
int handed_out_number(const void *handle, uintptr_t tag, int next);

/* ---- last error ---- */

ErrorBox *current_error();
void drop_current_error();
void set_error(int32_t id, const std::string &message);

/* ---- trace and misuse text ---- */

std::string address_text(const void *p);
void misuse(const char *op, const std::string &what);
std::string quote(const char *text);
std::string pointer_arg(const void *p, const char *shown);
std::string handle_name(void *handle);
std::string attr_name(void *attr);
std::string cntl_text(void *list);
std::string listing_text(const HRXStateInfo *info);

class Call {
public:
    explicit Call(const char *op) : op_(op), recording_(world().trace_limit > 0)
    {
        ++world().calls[op];
    }
    const char *op() const { return op_; }
    Call &arg(const std::string &text)
    {
        if (!recording_)
            return *this;
        if (!args_.empty())
            args_ += ", ";
        args_ += text;
        return *this;
    }
    Call &arg(int64_t n) { return arg(std::to_string(n)); }
    Call &text(const char *t) { return arg(quote(t)); }
    Call &handle(void *h) { return arg(handle_name(h)); }
    Call &reserved(const void *p) { return arg(pointer_arg(p, "ptr")); }
    Call &out(const void *p) { return arg(pointer_arg(p, "&out")); }
    void done(const std::string &result);
    /* Failure value followed by the record the failure left, if any. */
    void failed(const char *value);

private:
    const char *op_;
    bool recording_;
    std::string args_;
};

/* ---- failure injection ---- */

/* Whether the call is to fail; if so, the error record is set or dropped as the rule says. */
bool injected(const char *op);

/* ---- model ---- */

Cluster *cluster_by_id(int32_t id);
Group *find_group(Cluster &c, const std::string &name);
Resource *find_resource(Cluster &c, const std::string &name);
bool has_system(const Cluster &c, const std::string &name);
void set_item_state(Cluster &c, Group &g, const std::string &system, uint32_t state);
void cancel_pending(int32_t cluster, const std::string &group, const char *system);
void apply_pending();
void command(int32_t cluster, Group &g, const std::string &system, uint32_t passing,
             uint32_t target);
Connection *live_connection(const char *op, void *handle);
Cluster *connected(const char *op, void *handle, int32_t *cluster_id);
AttrValue *find_attr(const char *op, HRXAttr attr);
AttrValue *live_attr(const char *op, HRXAttr attr);
HRXAttr keep_attr(std::unique_ptr<AttrValue> value);
bool known_cntl(const char *op, void *list);
bool null_argument(const void *p, const char *what);
char *copy_text(const std::string &text);
void free_listing(HRXStateInfo *info);
void reset_world();

} /* namespace standin::api */

#endif
