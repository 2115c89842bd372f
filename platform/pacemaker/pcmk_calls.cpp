/* The per-thread error records with the wording of every code, the registries and the helpers
 * of every call. */
#include "pcmk_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <crm/common/results.h> /* the legacy codes' values: macros, no symbol */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hrx_pcmk.h"

namespace pcmkapi::calls {

std::mutex g_lib; /* the registries below and the connections in them */

std::set<Connection *> g_connections;
std::set<char *> g_strings;
std::set<HRXStateInfo *> g_listings;
std::set<Attr *> g_attrs;
std::set<CntlList *> g_cntl;
std::atomic<int32_t> g_errors{0};

thread_local std::unique_ptr<ErrorBox> t_error;

/* Per API call: its deadline (set by its first exchange), the
 * connections it holds, and the failure of the connection behind the last code it got. */
thread_local Clock::time_point t_call_deadline{};
thread_local std::vector<Connection *> t_pinned;
thread_local pcmkapi::remote::Failure t_link;

/* rc: a negative errno or legacy Pacemaker code; the record's id is its absolute value. When
 * the code came from a failed connection, the record says what failed there. */
namespace {

/* The last failures of the process with their causes, for hosts that must tell them apart. */
struct FailureLog {
    std::mutex m;
    int32_t next = 0;
    struct Entry {
        int32_t cause = HRXPCMK_CAUSE_NONE;
        int32_t id = 0;
        std::string text;
    } kept[256];
};

FailureLog &failure_log()
{
    static FailureLog *log = new FailureLog(); /* lives as long as the process */
    return *log;
}

void keep_failure(int32_t cause, int32_t id, const std::string &text)
{
    FailureLog &log = failure_log();
    std::lock_guard<std::mutex> lock(log.m);
    FailureLog::Entry &e = log.kept[log.next % 256];
    e.cause = cause;
    e.id = id;
    e.text = text;
    ++log.next;
}

/* Pacemaker's words for its legacy codes, as its own tools print them; other codes are errnos. */
const char *legacy_text(int code)
{
    struct Word {
        int code;
        const char *text;
    };
    static const Word words[] = {
        {pcmk_err_generic, "Error"},
        {pcmk_err_no_quorum, "Operation requires quorum"},
        {pcmk_err_schema_validation, "Update does not conform to the configured schema"},
        {pcmk_err_transform_failed, "Schema transform failed"},
        {pcmk_err_old_data, "Update was older than existing configuration"},
        {pcmk_err_diff_failed, "Application of update diff failed"},
        {pcmk_err_diff_resync, "Application of update diff failed, requesting full refresh"},
        {pcmk_err_cib_modified, "On-disk configuration was manually modified"},
        {pcmk_err_cib_backup, "Could not archive previous configuration"},
        {pcmk_err_cib_save, "Could not save new configuration to disk"},
        {pcmk_err_schema_unchanged, "Schema is already the latest available"},
        {pcmk_err_cib_corrupt, "Could not parse on-disk configuration"},
        {pcmk_err_multiple, "Resource active on multiple nodes"},
        {pcmk_err_node_unknown, "Node not found"},
        {pcmk_err_already, "Already in requested state"},
        {pcmk_err_bad_nvpair, "Bad name/value pair given"},
        {pcmk_err_unknown_format, "Unknown output format"},
    };
    for (const Word &w : words)
        if (w.code == code)
            return w.text;
    return nullptr;
}

std::string code_text(int code)
{
    if (code < PCMK_ERROR_OFFSET)
        return std::strerror(code);
    if (const char *text = legacy_text(code))
        return text;
    return "Unknown error " + std::to_string(code);
}

} /* namespace */

void record_failure(int32_t id, const std::string &text, int32_t cause)
{
    t_error = std::make_unique<ErrorBox>(id, text);
    keep_failure(cause, id, t_error->message);
}

void fail(int rc, const std::string &context)
{
    int code = rc < 0 ? -rc : rc;
    if (code == 0)
        code = EIO;
    if (t_link.id != 0 && t_link.id == code) {
        record_failure(code, t_link.text + " (" + context + ")", t_link.cause);
        t_link = pcmkapi::remote::Failure{};
        return;
    }
    record_failure(code, code_text(code) + ": " + context, HRXPCMK_CAUSE_OTHER);
}

int32_t failure_count()
{
    FailureLog &log = failure_log();
    std::lock_guard<std::mutex> lock(log.m);
    return log.next;
}

int32_t failure_get(int32_t seq, int32_t *id, char *text, int32_t size)
{
    FailureLog &log = failure_log();
    std::lock_guard<std::mutex> lock(log.m);
    if (seq < 0 || seq >= log.next || log.next - seq > 256)
        return HRXPCMK_CAUSE_NONE;
    const FailureLog::Entry &e = log.kept[seq % 256];
    if (id)
        *id = e.id;
    if (text && size > 0) {
        const size_t n = std::min(e.text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(text, e.text.data(), n);
        text[n] = '\0';
    }
    return e.cause;
}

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

} /* namespace pcmkapi::calls */
