#include "tools/common/names.h"

#include <iterator>
#include <sstream>

#include "hrx_state_names.h"
#include "hrxagfw.h"
#include "hrxapi.h"

namespace tools {

namespace {

struct EntryName {
    const char *name;
    int32_t slot;
};
/* In the order the framework's table lists the slots the host reports. */
/* clang-format off */
const EntryName kEntries[] = {{"monitor", HRXAG_SLOT_MONITOR},
                              {"open", HRXAG_SLOT_OPEN},
                              {"close", HRXAG_SLOT_CLOSE},
                              {"online", HRXAG_SLOT_ONLINE},
                              {"offline", HRXAG_SLOT_OFFLINE},
                              {"attr_changed", HRXAG_SLOT_ATTR_CHANGED},
                              {"clean", HRXAG_SLOT_CLEAN},
                              {"shutdown", HRXAG_SLOT_SHUTDOWN}};
/* clang-format on */

struct ResultName {
    const char *name;
    int32_t value;
};
const ResultName kResults[] = {{"MON_OFFLINE", MON_OFFLINE},
                               {"MON_ONLINE", MON_ONLINE},
                               {"MON_UNKNOWN", MON_UNKNOWN},
                               {"MON_INTENTIONAL_OFFLINE", MON_INTENTIONAL_OFFLINE}};

} /* namespace */

int32_t entry_slot(const std::string &entry)
{
    for (const auto &e : kEntries)
        if (entry == e.name)
            return e.slot;
    return -1;
}

const char *slot_entry_name(int32_t slot)
{
    for (const auto &e : kEntries)
        if (slot == e.slot)
            return e.name;
    return "?";
}

bool monitor_result_by_name(const std::string &name, int32_t *result)
{
    for (const auto &r : kResults) {
        if (name == r.name) {
            *result = r.value;
            return true;
        }
    }
    return false;
}

std::string monitor_result_text(int32_t result)
{
    for (const auto &r : kResults)
        if (result == r.value)
            return r.name;
    return std::to_string(result);
}

bool parse_state_names(const std::string &text, uint32_t *state, std::string *unknown)
{
    uint32_t bits = 0;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        std::string word =
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        bool found = false;
        for (const auto &b : HRX_STATE_NAMES) {
            if (word == b.name) {
                bits |= b.bit;
                found = true;
            }
        }
        if (!found) {
            *unknown = word;
            return false;
        }
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    *state = bits;
    return true;
}

std::string state_bit_names(uint32_t state)
{
    std::string names;
    for (const auto &b : HRX_STATE_NAMES)
        if (state & b.bit)
            names += (names.empty() ? "" : "|") + std::string(b.name);
    return names;
}

std::string state_text(uint32_t state)
{
    std::string names = state_bit_names(state);
    uint32_t rest = state;
    for (const auto &b : HRX_STATE_NAMES)
        rest &= ~b.bit;
    if (rest != 0) {
        std::ostringstream hex;
        hex << std::hex << rest;
        names += (names.empty() ? "0x" : "|0x") + hex.str();
    }
    if (names.empty())
        return std::to_string(state);
    return std::to_string(state) + " (" + names + ")";
}

} /* namespace tools */
