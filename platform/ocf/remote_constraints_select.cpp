/* Which remote constraints remove-constraints takes: plain functions, tested without a
 * cluster and compiled into the CIB library that applies them. */
#include "remote_constraints.h"

namespace ocf {

namespace {

const char kPrefix[] = "yondra-api-";

// The score is compared as text, so a large number such as "1000000" does not count as infinite.
bool infinite(const std::string &score)
{
    return score == "INFINITY" || score == "+INFINITY" || score == "-INFINITY";
}

} /* namespace */

std::vector<RemoteLocation> constraints_to_remove(const std::vector<RemoteLocation> &all,
                                                  const std::string &group,
                                                  const std::string &clone,
                                                  const std::set<std::string> &keep_nodes)
{
    std::vector<RemoteLocation> out;
    for (const RemoteLocation &l : all) {
        // sizeof counts the closing NUL, hence the minus one: 11 characters are compared, and a
        // shorter id never matches. The check for an empty clone keeps a constraint without rsc
        // from passing as the clone's.
        const bool ours = l.id.compare(0, sizeof kPrefix - 1, kPrefix) == 0 &&
                          (l.rsc == group || (!clone.empty() && l.rsc == clone)) &&
                          !l.node.empty() && infinite(l.score);
        if (ours && keep_nodes.count(l.node) == 0)
            out.push_back(l);
    }
    return out;
}

// Maps a node to the ids of the other resources that name it for the same group. If r1 asks and r2
// has that group with HRXSysName n2, the result is n2 with r2. "ANY", an empty or a missing
// HRXSysName ties a resource to no node, so it is skipped.
std::map<std::string, std::vector<std::string>>
nodes_used_by_others(const std::vector<LocalRemoteGroup> &all, const std::string &resource,
                     const std::string &group)
{
    std::map<std::string, std::vector<std::string>> used;
    for (const LocalRemoteGroup &r : all) {
        if (r.id == resource)
            continue;
        auto g = r.params.find("GroupName");
        auto n = r.params.find("HRXSysName");
        if (g == r.params.end() || g->second != group || n == r.params.end() || n->second.empty() ||
            n->second == "ANY")
            continue;
        used[n->second].push_back(r.id);
    }
    return used;
}

} /* namespace ocf */
