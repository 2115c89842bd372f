/* This node's own settings for Yondra, from a file of root's alone (/etc/default/yondra):
 * lines of KEY=VALUE, `#` comments, blank lines; a file that others could write, or that is
 * no regular file, or larger than a few kilobytes, gives no setting at all. */
#ifndef YONDRA_PCMK_NODE_SETTING_H
#define YONDRA_PCMK_NODE_SETTING_H

#include <cstdint>

namespace pcmkapi::holder {

constexpr char kNodeSettings[] = "/etc/default/yondra";
/* How long, in ms, a remote cluster's mirror at least stays fresh on this node's links. */
constexpr char kFreshnessKey[] = "YONDRA_FRESHNESS_MS";

enum class Setting {
    found,
    absent,  /* no file, or no such key in it */
    refused, /* the file is not root's alone, not regular, or too large */
    invalid, /* the key's value is no whole number within [low, high] */
};

/* The whole-number value of `key` in the file at `path` (the last line that sets it counts). */
Setting read_number(const char *path, const char *key, int64_t low, int64_t high, int64_t *out);

} /* namespace pcmkapi::holder */

#endif
