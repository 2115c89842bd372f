/* Stand-in agent framework: keeps what the agent hands over (entry points, category, log
 * messages, cookies, registrations) where tests and the host can inspect it, and writes
 * readable log lines. One mutex guards the state; log lines are written outside it. */
#include "hrx_standin.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Record {
    int32_t form;
    int32_t level;
    std::string function;
    std::string source;
    int32_t line;
    int32_t msgnum;
    std::string text;
};

struct RegEvent {
    int32_t registered;
    std::string resource;
    std::string resource2;
    std::string attribute;
};

using RegKey = std::tuple<std::string, std::string, std::string>;

struct State {
    std::mutex mu;
    int32_t version = -1;
    int32_t category = -1;
    std::map<int32_t, HRXAgEntryPointFn> slots;
    std::vector<int32_t> slot_order;
    /* A deque keeps earlier records in place, so texts handed out stay valid. */
    std::deque<Record> records;
    std::map<std::string, uint64_t> cookies;
    /* Cookie name -> reads left until it vanishes (HRXSiFwDropCookieOnGet). */
    std::map<std::string, int32_t> drops;
    std::set<RegKey> registrations;
    std::deque<RegEvent> events;

    std::string log_file; /* empty: stderr */
    /* Read without the mutex, so that a message nobody keeps costs next to nothing. */
    std::atomic<int32_t> output{1};
    std::atomic<int32_t> record_limit{100000};
    std::once_flag settings_once;
};

/* Never destroyed: a module may still log from its own exit handlers. */
/* 1 while debug messages are neither written nor kept: the agent logs dozens per call, and a
 * framework that drops them should do so at the cost of one load. */
std::atomic<int32_t> g_debug_dropped{0};

void refresh_debug_dropped(const State &s)
{
    g_debug_dropped.store(s.output.load() < 2 && s.record_limit.load() == 0 ? 1 : 0);
}

State &state()
{
    static State *s = new State;
    return *s;
}

/* Serialises the writes so that lines from different threads never mix. */
std::mutex &sink_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

const char *text_or_empty(const char *text) { return text ? text : ""; }

/* The environment gives the defaults once; control calls made later override them. Must
 * not be called with the state mutex held. */
void load_settings(State &s)
{
    std::call_once(s.settings_once, [&s] {
        const char *debug = std::getenv("HRXAGFW_DEBUG");
        s.output.store((debug && std::strcmp(debug, "1") == 0) ? 2 : 1);
        refresh_debug_dropped(s);
        const char *file = std::getenv("HRXAGFW_LOG_FILE");
        if (file && *file) {
            std::lock_guard<std::mutex> lock(s.mu);
            s.log_file = file;
        }
    });
}

std::string vformat(const char *format, va_list args)
{
    if (!format)
        return std::string();
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    n = std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    return std::string(big.data(), static_cast<size_t>(n) < big.size() ? static_cast<size_t>(n)
                                                                       : big.size() - 1);
}

/* Proleptic Gregorian date from days since 1970-01-01; avoids gmtime and its platform
 * variants. */
void civil_from_days(int64_t z, int64_t *year, unsigned *month, unsigned *day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::string utc_now()
{
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t year;
    unsigned month, day;
    civil_from_days(days, &year, &month, &day);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<long long>(year), month, day, static_cast<unsigned>(rest / 3600000),
                  static_cast<unsigned>(rest / 60000 % 60), static_cast<unsigned>(rest / 1000 % 60),
                  static_cast<unsigned>(rest % 1000));
    return buf;
}

const char *severity_word(const Record &r)
{
    if (r.form == HRXSI_LOG_DEBUG)
        return "DEBUG";
    switch (r.level) {
    case 1: return "ERROR";
    case 2: return "WARNING";
    case 4: return "NOTICE";
    default: return "INFO";
    }
}

std::string render_line(const Record &r, int32_t category)
{
    std::string line = utc_now();
    line += ' ';
    line += severity_word(r);
    if (r.form == HRXSI_LOG_NUMBERED) {
        line += ' ';
        line += std::to_string(r.msgnum);
    }
    if (category != -1) {
        line += " [";
        line += std::to_string(category);
        line += ']';
    }
    line += ' ';
    line += r.function;
    line += ' ';
    line += r.source;
    line += ':';
    line += std::to_string(r.line);
    line += ' ';
    /* One message is one line, whatever the text holds. */
    for (char c : r.text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    return line;
}

void write_line(const std::string &line, const std::string &path)
{
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (path.empty()) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    /* Opened per line so that the file can be moved or removed between messages. */
    FILE *f = std::fopen(path.c_str(), "ab");
    if (!f)
        return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void log_message(int32_t form, int32_t level, const char *function, const char *source,
                 int32_t line, int32_t msgnum, const char *format, va_list args)
{
    State &s = state();
    load_settings(s);
    const int32_t output = s.output.load(std::memory_order_relaxed);
    const bool written = form == HRXSI_LOG_NUMBERED ? output >= 1 : output >= 2;
    if (!written && s.record_limit.load(std::memory_order_relaxed) == 0)
        return;
    Record r{form, level,  text_or_empty(function), text_or_empty(source),
             line, msgnum, vformat(format, args)};
    std::string out;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (written) {
            out = render_line(r, s.category);
            path = s.log_file;
        }
        const size_t limit = static_cast<size_t>(s.record_limit.load());
        if (limit > 0) {
            s.records.push_back(std::move(r));
            while (s.records.size() > limit)
                s.records.pop_front();
        }
    }
    if (!out.empty())
        write_line(out, path);
}

void register_event(int32_t registered, const char *resource, const char *resource2,
                    const char *attribute)
{
    State &s = state();
    RegKey key{text_or_empty(resource), text_or_empty(resource2), text_or_empty(attribute)};
    std::lock_guard<std::mutex> lock(s.mu);
    if (registered)
        s.registrations.insert(key);
    else
        s.registrations.erase(key);
    s.events.push_back(RegEvent{registered, std::get<0>(key), std::get<1>(key), std::get<2>(key)});
}

} /* namespace */

extern "C" {

void HRXAgSetLogCategory(int32_t category)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.category = category;
}

void HRXAgInitEntryPointStruct(int32_t version)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.version = version;
}

void HRXAgSetEntryPoint(int32_t slot, HRXAgEntryPointFn fn)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.slots[slot] = fn;
    s.slot_order.push_back(slot);
}

void HRXAgLogDbgMsg1(int32_t level, const char *function, const char *source, int32_t line,
                     int32_t flags, const char *format, ...)
{
    (void)flags;
    if (g_debug_dropped.load(std::memory_order_relaxed) != 0)
        return;
    va_list args;
    va_start(args, format);
    log_message(HRXSI_LOG_DEBUG, level, function, source, line, 0, format, args);
    va_end(args);
}

void HRXAgLogMsg1(int32_t severity, const char *function, const char *source, int32_t line,
                  int32_t msgnum, int32_t flags, const char *format, ...)
{
    (void)flags;
    va_list args;
    va_start(args, format);
    log_message(HRXSI_LOG_NUMBERED, severity, function, source, line, msgnum, format, args);
    va_end(args);
}

void HRXAgSetCookie(const char *name, uint64_t value)
{
    if (!name)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (value == 0)
        s.cookies.erase(name);
    else
        s.cookies[name] = value;
}

uint64_t HRXAgGetCookie(const char *name)
{
    if (!name)
        return 0;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto drop = s.drops.find(name);
    if (drop != s.drops.end() && --drop->second == 0) {
        s.drops.erase(drop);
        s.cookies.erase(name);
    }
    auto it = s.cookies.find(name);
    return it == s.cookies.end() ? 0 : it->second;
}

void HRXAgRegister(const char *resource, const char *resource2, const char *attribute)
{
    register_event(1, resource, resource2, attribute);
}

void HRXAgUnregister(const char *resource, const char *resource2, const char *attribute)
{
    register_event(0, resource, resource2, attribute);
}

/* ---- control interface ---- */

void HRXSiFwReset(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.version = -1;
    s.category = -1;
    s.slots.clear();
    s.slot_order.clear();
    s.records.clear();
    s.cookies.clear();
    s.drops.clear();
    s.registrations.clear();
    s.events.clear();
}

int32_t HRXSiFwLogCategory(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.category;
}

int32_t HRXSiFwEntryPointVersion(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.version;
}

HRXAgEntryPointFn HRXSiFwEntryPoint(int32_t slot)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.slots.find(slot);
    return it == s.slots.end() ? nullptr : it->second;
}

int32_t HRXSiFwSlotCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.slot_order.size());
}

int32_t HRXSiFwSlotAt(int32_t index)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.slot_order.size())
        return -1;
    return s.slot_order[static_cast<size_t>(index)];
}

int32_t HRXSiFwLogCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.records.size());
}

int32_t HRXSiFwLogGet(int32_t index, HRXSiLogRecord *out)
{
    if (!out)
        return -1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.records.size())
        return -1;
    const Record &r = s.records[static_cast<size_t>(index)];
    out->form = r.form;
    out->level = r.level;
    out->function = r.function.c_str();
    out->source = r.source.c_str();
    out->line = r.line;
    out->msgnum = r.msgnum;
    out->text = r.text.c_str();
    return 0;
}

void HRXSiFwLogClear(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.records.clear();
}

void HRXSiFwSetLogFile(const char *path)
{
    State &s = state();
    load_settings(s);
    std::lock_guard<std::mutex> lock(s.mu);
    s.log_file = text_or_empty(path);
}

void HRXSiFwSetLogOutput(int32_t what)
{
    State &s = state();
    load_settings(s);
    s.output.store(what < 0 ? 0 : (what > 2 ? 2 : what));
    refresh_debug_dropped(s);
}

void HRXSiFwLogSetLimit(int32_t records)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.record_limit.store(records > 0 ? records : 0);
    while (s.records.size() > static_cast<size_t>(s.record_limit.load()))
        s.records.pop_front();
    refresh_debug_dropped(s);
}

void HRXSiFwDropCookieOnGet(const char *name, int32_t nth)
{
    if (!name || nth < 1)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.drops[name] = nth;
}

int32_t HRXSiFwCookieCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.cookies.size());
}

int32_t HRXSiFwIsRegistered(const char *resource, const char *attribute)
{
    const std::string res = text_or_empty(resource);
    const std::string attr = text_or_empty(attribute);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (const RegKey &key : s.registrations) {
        if (std::get<0>(key) == res && std::get<2>(key) == attr)
            return 1;
    }
    return 0;
}

int32_t HRXSiFwRegistrationCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.registrations.size());
}

int32_t HRXSiFwRegEventCount(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<int32_t>(s.events.size());
}

int32_t HRXSiFwRegEventGet(int32_t index, HRXSiRegEvent *out)
{
    if (!out)
        return -1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.events.size())
        return -1;
    const RegEvent &e = s.events[static_cast<size_t>(index)];
    out->registered = e.registered;
    out->resource = e.resource.c_str();
    out->resource2 = e.resource2.c_str();
    out->attribute = e.attribute.c_str();
    return 0;
}

} /* extern "C" */
