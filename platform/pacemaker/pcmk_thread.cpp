/* The Pacemaker thread every call runs on, the per-thread error records, the registries and the
 * helpers of every call. */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>

#include "hrx_pcmk.h"
#include "pcmk_calls.h"
#include "pcmk_xml.h"

namespace pcmkapi::calls {

std::mutex g_lib; /* every call into Pacemaker, and the registries below */

std::set<Connection *> g_connections;
std::set<char *> g_strings;
std::set<HRXStateInfo *> g_listings;
std::set<Attr *> g_attrs;
std::set<CntlList *> g_cntl;
std::atomic<int32_t> g_errors{0};

thread_local std::unique_ptr<ErrorBox> t_error;

/* Per API call on a Pacemaker thread: its deadline (set by its first exchange), the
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
    /* Pacemaker words an errno as strerror does: only its own codes need its libraries, so a
     * monitor that fails on the link maps none of them. */
    const char *what =
        code < PCMK_ERROR_OFFSET || !need_pacemaker() ? std::strerror(code) : pcmk_strerror(-code);
    record_failure(code, std::string(what) + ": " + context, HRXPCMK_CAUSE_OTHER);
}

namespace {

std::atomic<bool> g_pacemaker{false};
thread_local bool t_xml_ready = false;

} /* namespace */

bool need_pacemaker()
{
    if (!g_pacemaker.load()) {
        static std::mutex m;
        std::lock_guard<std::mutex> lock(m);
        /* Global: the calls of this library into Pacemaker's bind to it at their first use. */
        if (!g_pacemaker.load() &&
            dlopen(pcmkapi::remote::beside_library("libhrxapi_pcmk_libs.so").c_str(),
                   RTLD_NOW | RTLD_GLOBAL))
            g_pacemaker = true;
        if (!g_pacemaker.load())
            return false;
    }
    if (!t_xml_ready) {
        pcmkapi::pcmk_xml_thread_init();
        t_xml_ready = true;
    }
    return true;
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

PcmkThread &PcmkThread::get()
{
    static PcmkThread *t = new PcmkThread(); /* lives as long as the process */
    return *t;
}

void PcmkThread::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
}

void PcmkThread::step_out()
{
    std::lock_guard<std::mutex> lock(m_);
    if (idle_ > 0)
        return;
    std::thread([this] {
        block_pipe();
        serve();
    }).detach();
}

PcmkThread::PcmkThread()
{
    std::thread([this] {
        block_pipe();
        serve();
    }).detach();
}

void PcmkThread::block_pipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void PcmkThread::serve()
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
