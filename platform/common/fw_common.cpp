/*
 * Keeps the framework's shared tables in one Store and formats printf-style messages. Each
 * accessor hands locked() a lambda that runs under the store's mutex, and results leave as copies,
 * so no caller holds a reference into a container. The mutex is not recursive: a lambda that
 * called another accessor here would deadlock. vformat touches no shared state and takes no lock.
 */
#include "fw_common.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace fw_common {
namespace {

using RegKey = std::tuple<std::string, std::string, std::string>;

struct Store {
    std::mutex mu;
    int32_t version = -1;
    int32_t category = -1;
    std::map<int32_t, HRXAgEntryPointFn> slots;
    // Grows on each set call, repeats included, while slots keeps one function per slot: setting
    // slot 5 twice gives slot_count() 2 but one entry in slots.
    std::vector<int32_t> slot_order;
    std::map<std::string, uint64_t> cookies;
    /* Cookie name -> reads left until it vanishes. */
    std::map<std::string, int32_t> drops;
    std::set<RegKey> registrations; /* resource, resource2, attribute */
};

Store &store()
{
    // Initialised once even when threads race to the first call; only the pointer is static, so no
    // destructor runs at exit.
    static Store *s = new Store;
    return *s;
}

/* f(store) under the store's mutex. */
template <typename F> auto locked(F f)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mu);
    // The plain auto return type makes this a copy, finished before the lock is released.
    return f(s);
}

} /* namespace */

void set_version(int32_t version)
{
    locked([&](Store &s) { s.version = version; });
}

int32_t version()
{
    return locked([&](Store &s) { return s.version; });
}

void set_entry_point(int32_t slot, HRXAgEntryPointFn fn)
{
    locked([&](Store &s) {
        s.slots[slot] = fn;
        s.slot_order.push_back(slot);
    });
}

void clear_entry_points()
{
    locked([&](Store &s) {
        s.slots.clear();
        s.slot_order.clear();
    });
}

HRXAgEntryPointFn entry_point(int32_t slot)
{
    return locked([&](Store &s) {
        auto it = s.slots.find(slot);
        return it == s.slots.end() ? nullptr : it->second;
    });
}

int32_t slot_count()
{
    return locked([&](Store &s) { return static_cast<int32_t>(s.slot_order.size()); });
}

int32_t slot_at(int32_t index)
{
    return locked([&](Store &s) {
        if (index < 0 || static_cast<size_t>(index) >= s.slot_order.size())
            return -1;
        return s.slot_order[static_cast<size_t>(index)];
    });
}

void set_category(int32_t category)
{
    locked([&](Store &s) { s.category = category; });
}

int32_t category()
{
    return locked([&](Store &s) { return s.category; });
}

void set_cookie(const char *name, uint64_t value)
{
    if (!name)
        return;
    locked([&](Store &s) {
        // Zero is never stored, so a 0 from get_cookie means the cookie is absent. A pending
        // countdown in drops is left as it was.
        if (value == 0)
            s.cookies.erase(name);
        else
            s.cookies[name] = value;
    });
}

uint64_t get_cookie(const char *name)
{
    if (!name)
        return 0;
    return locked([&](Store &s) {
        auto drop = s.drops.find(name);
        // Runs before the lookup, so the read that ends the countdown already gets 0: with nth 3,
        // two reads see the value and the third does not. Reads of an absent cookie count too.
        if (drop != s.drops.end() && --drop->second == 0) {
            s.drops.erase(drop);
            s.cookies.erase(name);
        }
        auto it = s.cookies.find(name);
        return it == s.cookies.end() ? 0 : it->second;
    });
}

void drop_cookie_on_get(const char *name, int32_t nth)
{
    // The countdown fires on reaching exactly 0 after a decrement, so a start below 1 would step
    // past it.
    if (!name || nth < 1)
        return;
    locked([&](Store &s) { s.drops[name] = nth; });
}

int32_t cookie_count()
{
    return locked([&](Store &s) { return static_cast<int32_t>(s.cookies.size()); });
}

bool change_registration(bool add, const char *resource, const char *resource2,
                         const char *attribute)
{
    // Null and "" give the same key.
    RegKey key{text_or_empty(resource), text_or_empty(resource2), text_or_empty(attribute)};
    return locked([&](Store &s) {
        return add ? s.registrations.insert(key).second : s.registrations.erase(key) > 0;
    });
}

bool is_registered(const std::string &resource, const std::string &attribute)
{
    return locked([&](Store &s) {
        return std::any_of(s.registrations.begin(), s.registrations.end(), [&](const RegKey &key) {
            // The second resource is ignored, so this can hold for several keys.
            return std::get<0>(key) == resource && std::get<2>(key) == attribute;
        });
    });
}

int32_t registration_count()
{
    return locked([&](Store &s) { return static_cast<int32_t>(s.registrations.size()); });
}

std::vector<std::string> registered_attributes(const std::string &resource)
{
    return locked([&](Store &s) {
        // Keys that differ only in the second resource repeat an attribute; the set merges them
        // and sorts.
        std::set<std::string> names;
        for (const RegKey &key : s.registrations) {
            if (std::get<0>(key) == resource)
                names.insert(std::get<2>(key));
        }
        return std::vector<std::string>(names.begin(), names.end());
    });
}

void clear_registrations()
{
    locked([&](Store &s) { s.registrations.clear(); });
}

void reset()
{
    // One lock for all fields, so no other thread sees a half-reset store.
    locked([&](Store &s) {
        s.version = -1;
        s.category = -1;
        s.slots.clear();
        s.slot_order.clear();
        s.cookies.clear();
        s.drops.clear();
        s.registrations.clear();
    });
}

std::string vformat(const char *format, va_list args)
{
    if (!format)
        return std::string();
    char small[512];
    va_list copy;
    // vsnprintf consumes its list, so each pass gets a fresh copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n excludes the terminator: 511 characters fit, 512 need the larger buffer.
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

} /* namespace fw_common */
