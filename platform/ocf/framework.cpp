/* hrxagfw for agents hosted by Pacemaker: entry-point table and cookies per process (kept by
 * the framework half every implementation shares), log lines in the form of OCF agents,
 * registrations kept in the state folder as well. One mutex guards the state here; log lines
 * are written outside it. */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "fw_common.h"
#include "ocf_framework.h"
#include "state_files.h"

namespace {

// A message from HRXAgLogMsg1 as the host reads it back. The severity is the one the agent gave,
// even when the line was written as INFO.
struct Numbered {
    int32_t msgnum;
    int32_t severity;
    std::string text;
};

struct Debug {
    int32_t seq;
    std::string label;
    std::string text;
};

// Caps the debug messages alone: the 257th pushes out the oldest. Numbered messages stay until
// they are cleared.
const size_t kDebugKept = 256;

struct State {
    std::mutex mu;
    std::string tag = "RemoteGroup";
    bool debug = false;
    std::string log_file;
    std::string state_dir;
    /* The resources whose registrations were read from the state folder (on first use). */
    std::set<std::string> loaded;
    std::deque<Numbered> numbered;
    std::deque<Debug> debug_log;
    // The number the next debug message gets. Neither clearing nor OcfFwReset sets it back, so a
    // count the host took earlier still marks the same point.
    int32_t debug_seq = 0;
    std::set<int32_t> expected;
};

/* Never destroyed: the module may still log from its exit handlers. */
State &state()
{
    static State *s = new State;
    return *s;
}

// A second lock, for output alone: a slow log file holds up other writers, but not those who only
// need the state. Never destroyed, like the state, so that exit handlers can still log.
std::mutex &sink_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

using fw_common::text_or_empty;

/* One message is one log line, whatever the text holds. */
std::string one_line(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string vformat(const char *format, va_list args)
{
    return one_line(fw_common::vformat(format, args));
}

const char *severity_word(int32_t severity)
{
    switch (severity) {
    case 1: return "ERROR";
    case 2: return "WARNING";
    default: return "INFO";
    }
}

// Callers copy the tag and file name out under the state mutex and release it before they come
// here. With tag "RemoteGroup(a)[7]", level INFO and text "up", standard error gets
// "RemoteGroup(a)[7]: INFO: up"; a log file gets the same behind a time stamp.
void write_line(const std::string &tag, const char *level, const std::string &text,
                const std::string &file)
{
    std::lock_guard<std::mutex> lock(sink_mutex());
    /* As OCF agents do: the cluster's log file when it names one, else standard error,
     * which the executor copies into its log. */
    if (file.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", tag.c_str(), level, text.c_str());
        std::fflush(stderr);
        return;
    }
    // Opened anew for each line, so a log file that was rotated away is created again by the next
    // one. A file that cannot be opened costs the line, never the action.
    FILE *f = std::fopen(file.c_str(), "a");
    if (!f)
        return;
    char stamp[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm))
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d_%H:%M:%S", &tm);
    std::fprintf(f, "%s %s: %s: %s\n", stamp, tag.c_str(), level, text.c_str());
    std::fclose(f);
}

/* A resource name is a file name in the state folder only when it cannot leave it. */
bool storable(const std::string &resource)
{
    return !resource.empty() && resource != "." && resource != ".." &&
           resource.find('/') == std::string::npos;
}

std::string registrations_path(const State &s, const std::string &resource)
{
    return ocf::state_path(s.state_dir, resource, ocf::StateFile::registrations);
}

/* Caller holds the mutex. */
void load_registrations(State &s, const std::string &resource)
{
    // insert tells whether the name was new, so a resource's file is read once, until
    // OcfFwSetStateDir or OcfFwReset empties the set.
    if (!s.loaded.insert(resource).second)
        return;
    if (s.state_dir.empty() || !storable(resource))
        return;
    std::ifstream in(registrations_path(s, resource));
    std::string line;
    // One attribute per line, put straight into fw_common: this file's own change_registration
    // would lock the mutex a second time and write the list back while it is being read.
    while (std::getline(in, line))
        if (!line.empty())
            fw_common::change_registration(true, resource.c_str(), resource.c_str(), line.c_str());
}

/* Caller holds the mutex. Written to a new file and renamed, so that a reader never sees
 * half a list. */
void save_registrations(const State &s, const std::string &resource)
{
    if (s.state_dir.empty() || !storable(resource))
        return;
    const std::string path = registrations_path(s, resource);
    const std::vector<std::string> attributes = fw_common::registered_attributes(resource);
    // No attributes means no file, so a resource whose last attribute was unregistered looks to
    // the next process like one that never had any.
    if (attributes.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::string text;
    for (const std::string &a : attributes)
        text += a + '\n';
    // Called with the state mutex held, which works only because OcfFwWriteStateFile takes no lock
    // and logs nothing.
    OcfFwWriteStateFile(path.c_str(), text.c_str());
}

// The load must come before the change, because a save rewrites the file from the whole list in
// memory. With x in the file and y being added, the load brings in x and the save writes both;
// without it, x would be lost.
void change_registration(bool add, const char *resource, const char *attribute)
{
    if (!resource || !attribute)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    load_registrations(s, resource);
    /* Kept under the resource alone: the state folder has one file per resource. */
    if (fw_common::change_registration(add, resource, resource, attribute))
        save_registrations(s, resource);
}

} /* namespace */

extern "C" {

void HRXAgSetLogCategory(int32_t category) { fw_common::set_category(category); }

// Empties the table, so it has to come before the HRXAgSetEntryPoint calls: slots set earlier are
// gone.
void HRXAgInitEntryPointStruct(int32_t version)
{
    fw_common::set_version(version);
    fw_common::clear_entry_points();
}

void HRXAgSetEntryPoint(int32_t slot, HRXAgEntryPointFn fn)
{
    fw_common::set_entry_point(slot, fn);
}

// Formats before it takes the mutex, keeps the message, then writes the line after the lock is
// released, and only when debug is on. The function name is kept as the label.
void HRXAgLogDbgMsg1(int32_t level, const char *function, const char *source, int32_t line,
                     int32_t flags, const char *format, ...)
{
    (void)level;
    (void)source;
    (void)line;
    (void)flags;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    std::string tag, file;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        /* Kept whether shown or not: the host reads the remote group's state from them. */
        s.debug_log.push_back(Debug{s.debug_seq++, text_or_empty(function), text});
        if (s.debug_log.size() > kDebugKept)
            s.debug_log.pop_front();
        if (!s.debug)
            return;
        tag = s.tag;
        file = s.log_file;
    }
    write_line(tag, "DEBUG", std::string(text_or_empty(function)) + ": " + text, file);
}

// Keeps the message for the host, then writes it. Message 12 of severity 1 with text "open failed"
// is written as "ERROR: [12] open failed", or as "INFO: [12] open failed" after
// OcfFwExpectMessage(12).
void HRXAgLogMsg1(int32_t severity, const char *function, const char *source, int32_t line,
                  int32_t msgnum, int32_t flags, const char *format, ...)
{
    (void)function;
    (void)source;
    (void)line;
    (void)flags;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    std::string tag, file;
    bool expected = false;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        s.numbered.push_back(Numbered{msgnum, severity, text});
        expected = s.expected.count(msgnum) > 0;
        tag = s.tag;
        file = s.log_file;
    }
    write_line(tag, expected ? "INFO" : severity_word(severity),
               "[" + std::to_string(msgnum) + "] " + text, file);
}

void HRXAgSetCookie(const char *name, uint64_t value) { fw_common::set_cookie(name, value); }

uint64_t HRXAgGetCookie(const char *name) { return fw_common::get_cookie(name); }

void HRXAgRegister(const char *resource, const char *resource2, const char *attribute)
{
    (void)resource2;
    change_registration(true, resource, attribute);
}

void HRXAgUnregister(const char *resource, const char *resource2, const char *attribute)
{
    (void)resource2;
    change_registration(false, resource, attribute);
}

/* ---- host side ---- */

void OcfFwSetLogTag(const char *tag)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.tag = text_or_empty(tag);
}

void OcfFwSetDebug(int32_t on)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.debug = on != 0;
}

void OcfFwSetLogFile(const char *path)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.log_file = text_or_empty(path);
}

// Drops both the marks of what was loaded and the registrations in memory, so that the next use of
// a resource reads the new folder. It must therefore be called before the agent registers
// anything.
void OcfFwSetStateDir(const char *dir)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.state_dir = text_or_empty(dir);
    s.loaded.clear();
    fw_common::clear_registrations();
}

HRXAgEntryPointFn OcfFwEntryPoint(int32_t slot) { return fw_common::entry_point(slot); }

int32_t OcfFwLogCategory(void) { return fw_common::category(); }

// Reads the resource's file first if that has not been done, so a registration saved by the
// process of an earlier action counts here too.
int32_t OcfFwIsRegistered(const char *resource, const char *attribute)
{
    if (!resource || !attribute)
        return 0;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    load_registrations(s, resource);
    return fw_common::is_registered(resource, attribute) ? 1 : 0;
}

int32_t OcfFwNumberedCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.numbered.size());
}

// Returns -1 for an index out of range; each out pointer may be null. The text still belongs to
// the kept message: later messages do not move it, but OcfFwClearNumbered and OcfFwReset end its
// life.
int32_t OcfFwNumberedGet(int32_t index, int32_t *msgnum, int32_t *severity, const char **text)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.numbered.size())
        return -1;
    const Numbered &n = s.numbered[static_cast<size_t>(index)];
    if (msgnum)
        *msgnum = n.msgnum;
    if (severity)
        *severity = n.severity;
    if (text)
        *text = n.text.c_str();
    return 0;
}

// Drops the debug messages as well, while their numbering goes on.
void OcfFwClearNumbered(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.numbered.clear();
    s.debug_log.clear();
}

// Counts the messages logged so far, not those still kept. Taken before a call into the agent, it
// is the number of the first message logged after that.
int32_t OcfFwDebugCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.debug_seq;
}

int32_t OcfFwDebugGet(int32_t seq, const char **label, const char **text)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Kept numbers have no gaps, so the place is the distance from the front. After 300 messages
    // without a clear, 44 to 299 are kept and number 50 lies at place 6; number 43 gives -1. The
    // pointers handed out last until the message is dropped or cleared.
    if (s.debug_log.empty() || seq < s.debug_log.front().seq || seq > s.debug_log.back().seq)
        return -1;
    const Debug &d = s.debug_log[static_cast<size_t>(seq - s.debug_log.front().seq)];
    if (label)
        *label = d.label.c_str();
    if (text)
        *text = d.text.c_str();
    return 0;
}

void OcfFwLog(const char *level, const char *text)
{
    std::string tag, file;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        tag = s.tag;
        file = s.log_file;
    }
    write_line(tag, level ? level : "INFO", one_line(text_or_empty(text)), file);
}

// Changes only the level the line is written with; the message is still kept with its own
// severity. Numbers add up until 0 empties the set.
void OcfFwExpectMessage(int32_t msgnum)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (msgnum == 0)
        s.expected.clear();
    else
        s.expected.insert(msgnum);
}

// Fills a temporary beside the target and renames it over the target, which replaces the old file
// in one step. On -1 the old target is as it was. A null text writes an empty file.
int32_t OcfFwWriteStateFile(const char *path, const char *text)
{
    if (!path || !*path)
        return -1;
    const std::string target = path;
    const std::string tmp = target + ocf::kTemporarySuffix;
    /* A temporary left by a process that died is ours: the folder admits no one else. */
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return -1;
    // O_EXCL makes the open fail if the name is taken again after the unlink, so what gets written
    // is a new file and not one reached through a link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string body = text_or_empty(text);
    size_t done = 0;
    bool ok = true;
    // One write may take only part: if 4 of 10 bytes go out, the next starts at offset 4 with 6
    // left. An interrupted write is tried again.
    while (done < body.size()) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close can be the first to report a failed write, so its result also decides whether the
    // rename happens.
    if (::close(fd) != 0)
        ok = false;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// Keeps the tag, debug switch, log file and state folder, and touches no file: registrations are
// read from the folder again at their next use.
void OcfFwReset(void)
{
    fw_common::reset();
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.loaded.clear();
    s.numbered.clear();
    s.debug_log.clear();
    s.expected.clear();
}

} /* extern "C" */
