/* Argument lists from arbitrary bytes: 0x1F ends a text, 0x1E stands for a null entry, and the
 * list always ends with a null. Every lookup, the attribute read in every mode and the
 * normalisation of the copies must stay inside the list and terminate. */
#include <initializer_list>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "args/args.h"
#include "hrx_standin.h"

namespace {

const char kTextEnd = '\x1f';
const char kNullEntry = '\x1e';

/* clang-format off */
const char *const kNames[] = {"IpAddress",  "Port",        "Username",        "Password",
                              "GroupName",  "HRXSysName",  "ControlMode",     "OfflineWaitTime",
                              "DomainType", "BrokerIp",    "ReturnIntOffline", "A",
                              "",           "%s%n"};
/* clang-format on */

const int32_t kIndexes[] = {INT32_MIN, -1, 0, 1, 2, 3, 7, 1000, INT32_MAX};

const int32_t kHints[] = {-1, 0, 1, 2, 5, 64, INT32_MAX};

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = false;
    if (!quiet) {
        HRXSiFwSetLogOutput(0);
        quiet = true;
    }
    HRXSiFwLogClear();

    /* Each text gets its own allocation so that ASan sees a read past any one of them. */
    size_t entries = 1;
    for (size_t i = 0; i < size; ++i)
        entries += data[i] == static_cast<uint8_t>(kTextEnd)
                       ? 1
                       : (data[i] == static_cast<uint8_t>(kNullEntry) ? 2 : 0);
    const char **list = static_cast<const char **>(calloc(entries + 1, sizeof *list));
    char **owned = static_cast<char **>(calloc(entries + 1, sizeof *owned));
    if (!list || !owned) {
        free(list);
        free(owned);
        return 0;
    }
    size_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        const bool end = i == size;
        const char c = end ? kTextEnd : static_cast<char>(data[i]);
        if (c != kTextEnd && c != kNullEntry)
            continue;
        const size_t len = i - start;
        if (!(end && len == 0)) {
            char *text = static_cast<char *>(malloc(len + 1));
            if (text) {
                memcpy(text, data + start, len);
                text[len] = '\0';
            }
            owned[n] = text;
            list[n++] = text;
        }
        if (c == kNullEntry)
            list[n++] = nullptr;
        start = i + 1;
    }
    list[n] = nullptr;

    (void)yna_decimal_value(list[0]);

    for (const char *name : kNames) {
        for (int32_t start_hint : kHints) {
            int32_t hint = start_hint;
            (void)find_attribute(list, name, &hint);
        }
        /* The hint a lookup leaves behind serves the next lookup in the same list. */
        int32_t carried = -1;
        for (int32_t index : kIndexes) {
            const char *value = nullptr;
            int32_t fresh = kHints[(size_t)(index & 0xff) % (sizeof kHints / sizeof kHints[0])];
            if (get_attribute_value(list, name, &value, &fresh, index) == 0 && !value)
                abort();
            value = nullptr;
            if (get_attribute_value(list, name, &value, &carried, index) == 0 && !value)
                abort();
        }
    }

    for (yna_read_mode mode : {YNA_READ_COMMAND, YNA_READ_MONITOR, YNA_READ_OPEN, YNA_READ_CLOSE}) {
        resource_attributes a;
        int32_t hint = 3;
        if (read_resource_attributes(list, &a, mode, &hint) != 0)
            continue;
        if (mode == YNA_READ_COMMAND || mode == YNA_READ_OPEN) {
            if (a.port < 1 || a.port > 65535)
                abort();
        }
        if (a.control_mode_copy[sizeof a.control_mode_copy - 1] != '\0' ||
            a.sys_name_copy[sizeof a.sys_name_copy - 1] != '\0')
            abort();
        strip_blanks(a.control_mode_copy, strlen(a.control_mode_copy));
        strip_blanks(a.sys_name_copy, 3);
        int32_t rc = verify_attributes(a.remote_address, &a.port, a.user_name, a.password,
                                       a.group_name, a.sys_name_copy, a.control_mode_copy);
        if (rc == 0 && (a.port < 1 || a.port > 65535))
            abort();
        (void)yna_is_any_system(a.sys_name_copy);
        const char *value = nullptr;
        for (int32_t index = 0; index <= 3; ++index)
            (void)get_attribute_value(list, "ReturnIntOffline", &value, &hint, index);
    }

    for (size_t i = 0; i < n; ++i)
        free(owned[i]);
    free(owned);
    free(list);
    return 0;
}
