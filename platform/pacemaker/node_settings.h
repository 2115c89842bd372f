/* This node's own settings for Yondra: the file /etc/default/yondra, KEY=VALUE lines read with
 * bounds (its size, a line's, a key's), root's alone or refused, and what it says of the
 * certificates this node meets remote CIBs with (CIB_ca_file, CIB_cert_file, CIB_key_file
 * together, CIB_crl_file optional). Read again by each caller that needs it; no state; safe
 * from any thread. Pacemaker's own file is never read: its PCMK_* settings are the server's. */
#ifndef YONDRA_PCMK_NODE_SETTINGS_H
#define YONDRA_PCMK_NODE_SETTINGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pcmkapi::settings {

inline constexpr const char kFile[] = "/etc/default/yondra";

using Entries = std::vector<std::pair<std::string, std::string>>;

/* The file's entries in its order (none when there is no file): 0; or an errno with why in
 * words (a file others than root can write or own, no regular file, one too large, a line
 * that is no KEY=VALUE). */
int read(const char *path, Entries *out, std::string *why);

/* The last value of key; empty when unset. */
std::string get(const Entries &e, const char *key);

/* How long, in ms, a remote cluster's mirror at least stays fresh on this node's links. */
inline constexpr const char kFreshnessKey[] = "YONDRA_FRESHNESS_MS";

enum class Setting {
    found,
    absent,  /* no file, or no such key in it */
    refused, /* the file is refused (see read) */
    invalid, /* the key's value is no whole number within [low, high] */
};

/* The whole-number value of key in the file at path (the last line that sets it counts). */
Setting number(const char *path, const char *key, int64_t low, int64_t high, int64_t *out);

/* The certificates of this node: all three paths set, or none (anonymous TLS). */
struct Tls {
    std::string ca, cert, key, crl; /* crl may stay empty */
    bool configured() const { return !ca.empty(); }
};

/* Tls from the file: 0; or an errno with why (the file refused, or only some of the three
 * set). Files are not opened here. */
int tls(const char *path, Tls *out, std::string *why);

/* The first of the configured files that cannot be read as root reads it: 0; or its errno
 * with why ("CIB_cert_file /etc/...: No such file or directory"). */
int tls_files_readable(const Tls &t, std::string *why);

} /* namespace pcmkapi::settings */

#endif
