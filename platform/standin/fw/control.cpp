/* The stand-in framework's control interface (hrx_standin.h): what tests and tools read of
 * what the agent handed over, and the settings they change. */
#include <cstdint>
#include <mutex>
#include <string>

#include "fw_common.h"
#include "standin_fw.h"

using fw_common::text_or_empty;
using namespace standin::fw;

extern "C" {

void HRXSiFwReset(void)
{
    fw_common::reset();
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.records.clear();
    s.events.clear();
}

int32_t HRXSiFwLogCategory(void) { return fw_common::category(); }

int32_t HRXSiFwEntryPointVersion(void) { return fw_common::version(); }

HRXAgEntryPointFn HRXSiFwEntryPoint(int32_t slot) { return fw_common::entry_point(slot); }

int32_t HRXSiFwSlotCount(void) { return fw_common::slot_count(); }

int32_t HRXSiFwSlotAt(int32_t index) { return fw_common::slot_at(index); }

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
    fw_common::drop_cookie_on_get(name, nth);
}

int32_t HRXSiFwCookieCount(void) { return fw_common::cookie_count(); }

int32_t HRXSiFwIsRegistered(const char *resource, const char *attribute)
{
    return fw_common::is_registered(text_or_empty(resource), text_or_empty(attribute)) ? 1 : 0;
}

int32_t HRXSiFwRegistrationCount(void) { return fw_common::registration_count(); }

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
