/* Stand-in agent framework: keeps what the agent hands over (entry points, category, log
 * messages, cookies, registrations) where tests and the host can inspect it, and writes
 * readable log lines. One mutex guards the log records; log lines are written outside it. */
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_common.h"
#include "standin_fw.h"

namespace standin::fw {

// Zero fits the defaults in State, where output is 1 and record_limit is 100000, so debug messages
// are still recorded. The first message therefore gets through to log_message, which loads the
// real settings.
std::atomic<int32_t> g_debug_dropped{0};

// Combines both settings: output 1 with limit 0 gives 1, while output 2 with limit 0, or output 1
// with limit 100000, gives 0. It must run again after either value changes, or HRXAgLogDbgMsg1
// goes on acting on the old answer.
void refresh_debug_dropped(const State &s)
{
    g_debug_dropped.store(s.output.load() < 2 && s.record_limit.load() == 0 ? 1 : 0);
}

State &state()
{
    static State *s = new State;
    return *s;
}

void load_settings(State &s)
{
    // Threads that arrive during the first call wait here, so no message is judged by the built-in
    // defaults while another thread is still reading the environment.
    std::call_once(s.settings_once, [&s] {
        const char *debug = std::getenv("HRXAGFW_DEBUG");
        // Only the exact text 1 turns debug lines on; an unset variable or a value such as "true"
        // leaves numbered messages alone being written.
        s.output.store((debug && std::strcmp(debug, "1") == 0) ? 2 : 1);
        refresh_debug_dropped(s);
        const char *file = std::getenv("HRXAGFW_LOG_FILE");
        if (file && *file) {
            // This lock is why a caller that already holds s.mu would deadlock on the first call.
            std::lock_guard<std::mutex> lock(s.mu);
            s.log_file = file;
        }
    });
}

} /* namespace standin::fw */

namespace {

using fw_common::text_or_empty;
using fw_common::vformat;
using namespace standin::fw;

/* Serialises the writes so that lines from different threads never mix. */
std::mutex &sink_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

/* Proleptic Gregorian date from days since 1970-01-01; avoids gmtime and its platform
 * variants. */
void civil_from_days(int64_t z, int64_t *year, unsigned *month, unsigned *day)
{
    // Moves the origin to 0000-03-01, so that a leap day is the last day of the counted year and
    // needs no special case.
    z += 719468;
    // Rounds down for negative days too: z = -1 gives era -1 and doe 146096, the last day of that
    // era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe before dividing, which gives a year of the era from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0. For 1970-01-01, doe is 135080, yoe 369 and doy 306, so mp is
    // 10, which becomes day 1 of month 1 in year 1969 + 1.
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
    // Division truncates towards zero, so a clock before 1970 needs a borrow: -1 ms becomes day -1
    // with 86399999 ms, which prints as 23:59:59.999.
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
    // Tested before the level, because a debug level of 1 would otherwise read as ERROR.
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

// Takes the sink mutex alone, so a slow file holds up other writers but not threads that add or
// read records.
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
    // The line is dropped without a sign when the file cannot be opened; a kept record is not
    // affected.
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
    // The record owns its strings, since the caller's pointers and args are good for this call
    // alone. Formatting here also keeps that work outside the lock.
    Record r{form, level,  text_or_empty(function), text_or_empty(source),
             line, msgnum, vformat(format, args)};
    std::string out;
    std::string path;
    const int32_t category = written ? fw_common::category() : -1;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (written) {
            // Must come before the record is moved into the deque below, which leaves the texts of
            // r unspecified.
            out = render_line(r, category);
            path = s.log_file;
        }
        // Read again under the lock, as the limit may have changed since the early check.
        const size_t limit = static_cast<size_t>(s.record_limit.load());
        if (limit > 0) {
            s.records.push_back(std::move(r));
            // A loop, because a lowered limit can leave more than one record too many.
            while (s.records.size() > limit)
                s.records.pop_front();
        }
    }
    // A rendered line ends in a newline, so an empty out means that this message is not to be
    // written.
    if (!out.empty())
        write_line(out, path);
}

} /* namespace */

extern "C" {

void HRXAgSetLogCategory(int32_t category) { fw_common::set_category(category); }

void HRXAgInitEntryPointStruct(int32_t version) { fw_common::set_version(version); }

void HRXAgSetEntryPoint(int32_t slot, HRXAgEntryPointFn fn)
{
    fw_common::set_entry_point(slot, fn);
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

void HRXAgSetCookie(const char *name, uint64_t value) { fw_common::set_cookie(name, value); }

uint64_t HRXAgGetCookie(const char *name) { return fw_common::get_cookie(name); }

/* Every call is an event for the control interface, also one that changes nothing. */
static void register_event(int32_t registered, const char *resource, const char *resource2,
                           const char *attribute)
{
    // Done before s.mu is taken, so the registration change does not run under the lock that
    // guards the event list.
    fw_common::change_registration(registered != 0, resource, resource2, attribute);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.events.push_back(RegEvent{registered, text_or_empty(resource), text_or_empty(resource2),
                                text_or_empty(attribute)});
}

void HRXAgRegister(const char *resource, const char *resource2, const char *attribute)
{
    register_event(1, resource, resource2, attribute);
}

void HRXAgUnregister(const char *resource, const char *resource2, const char *attribute)
{
    register_event(0, resource, resource2, attribute);
}

} /* extern "C" */
