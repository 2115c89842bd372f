/* The OCF state folder's files, named in one place: per resource one file of each kind,
 * each written through a temporary of its name plus kTemporarySuffix; the sweep of resources
 * the configuration forgot; the fingerprints kept instead of values. Stateless; safe from any
 * thread. */
#ifndef YONDRA_OCF_STATE_FILES_H
#define YONDRA_OCF_STATE_FILES_H

#include <cstdint>
#include <functional>
#include <string>

namespace ocf {

enum class StateFile {
    registrations, /* the attributes the agent asked change reports of (the framework's) */
    open,          /* the resource was opened on this node */
    seen,          /* fingerprints of the registered attributes' values */
    started,       /* this node asked the remote cluster for the group */
    remote,        /* when the remote group was last read, and since when it cannot be */
};

inline constexpr StateFile kStateFiles[] = {StateFile::registrations, StateFile::open,
                                            StateFile::seen, StateFile::started, StateFile::remote};

inline constexpr const char *kTemporarySuffix = ".new";

inline constexpr const char *state_suffix(StateFile kind)
{
    switch (kind) {
    case StateFile::registrations: return ".registrations";
    case StateFile::open: return ".open";
    case StateFile::seen: return ".seen";
    case StateFile::started: return ".started";
    case StateFile::remote: return ".remote";
    }
    return "";
}

inline std::string state_path(const std::string &dir, const std::string &resource, StateFile kind)
{
    return dir + "/" + resource + state_suffix(kind);
}

/* Removes every state file (temporaries included) and the markers of each resource that
 * known() does not recognise (clone instances "name:N" are asked as "name"). Files of other
 * names are left alone. */
void forget_unknown_resources(const std::string &framework_dir, const std::string &marker_dir,
                              const std::function<bool(const std::string &)> &known);

/* Fingerprint of a value, kept in the state folder instead of the value itself. */
uint64_t fingerprint(const std::string &value);

} /* namespace ocf */

#endif
