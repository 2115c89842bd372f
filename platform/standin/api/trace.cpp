/* The call trace and the misuse lines, and the text of arguments and results in them.
 *
 * Misuse (a caller bug, recorded as one line besides the usual answer): a null, unknown or
 * closed connection handle in any call that takes one, a null, unknown or released attribute
 * handle, a release of a text, listing, attribute handle or control list that was never
 * handed out or is released already (a null reference is no misuse), an unknown control list
 * given to an open or a fill, and HRXFreeError with no current record.
 *
 * Trace lines: Name(arg, ...) -> result. Texts quoted, null as null, connections h1, h2...,
 * attribute handles a1, a2..., out-pointers &out, passwords "***", control lists
 * cntl[1, 53="LDAP"]. Results: the value, then an out-value where there is one (0 "lsg1",
 * 0 a1 5, 0 [["rsys1":1]]); a failure adds error <id> "<message>" or no error record;
 * releases answer freed or ignored. */
#include <cstdio>

#include "standin_api.h"

namespace standin::api {

/* The same form on every platform (%p differs between C runtimes). */
std::string address_text(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

void misuse(const char *op, const std::string &what)
{
    World &w = world();
    ++w.misuse_count;
    if (w.misuse.size() < kMisuseLinesKept)
        w.misuse.push_back(std::string(op) + ": " + what);
}

/* ---- trace ---- */

std::string quote(const char *text)
{
    if (!text)
        return "null";
    return std::string("\"") + text + "\"";
}

std::string pointer_arg(const void *p, const char *shown) { return p ? shown : "null"; }

/* Closed handles keep their name, so a trace shows which connection was used again. */
std::string handle_name(void *handle)
{
    if (!handle)
        return "null";
    int n = handed_out_number(handle, kConnectionTag, world().next_connection);
    return n ? "h" + std::to_string(n) : std::string("h?");
}

std::string attr_name(void *attr)
{
    if (!attr)
        return "null";
    int n = handed_out_number(attr, kAttrTag, world().next_attr);
    return n ? "a" + std::to_string(n) : std::string("a?");
}

std::string cntl_text(void *list)
{
    if (!list)
        return "null";
    World &w = world();
    CntlList *l = static_cast<CntlList *>(list);
    if (!w.cntl_lists.count(l))
        return "cntl?";
    std::string out = "cntl[";
    for (size_t i = 0; i < l->items.size(); ++i) {
        if (i)
            out += ", ";
        const CntlItem &item = l->items[i];
        out += std::to_string(item.code);
        if (item.values.size() == 1) {
            out += "=" + quote(item.values[0] ? item.values[0]->c_str() : nullptr);
        } else if (!item.values.empty()) {
            out += "={";
            for (size_t v = 0; v < item.values.size(); ++v) {
                if (v)
                    out += ", ";
                out += quote(item.values[v] ? item.values[v]->c_str() : nullptr);
            }
            out += "}";
        }
    }
    return out + "]";
}

std::string listing_text(const HRXStateInfo *info)
{
    std::string out = "[";
    for (int32_t e = 0; e < info->count; ++e) {
        if (e)
            out += ", ";
        out += "[";
        const HRXStateEntry &entry = info->entries[e];
        for (int32_t i = 0; i < entry.count; ++i) {
            if (i)
                out += ", ";
            out += quote(entry.items[i].system) + ":" + std::to_string(entry.items[i].state);
        }
        out += "]";
    }
    return out + "]";
}

void Call::done(const std::string &result)
{
    if (!recording_)
        return;
    World &w = world();
    w.trace.push_back(std::string(op_) + "(" + args_ + ") -> " + result);
    while (w.trace.size() > w.trace_limit)
        w.trace.pop_front();
}

/* Failure value followed by the record the failure left, if any. */
void Call::failed(const char *value)
{
    if (!recording_)
        return;
    ErrorBox *box = current_error();
    if (box)
        done(std::string(value) + " error " + std::to_string(box->record.id) + " " +
             quote(box->message.c_str()));
    else
        done(std::string(value) + " no error record");
}

} /* namespace standin::api */
