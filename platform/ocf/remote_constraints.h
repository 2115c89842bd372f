/* Removing what a RemoteGroup resource left in its remote cluster: the location constraints
 * with ids beginning "yondra-api-" that the cluster API wrote for the resource's remote group,
 * before the resource (and the CIB secret that opens the remote cluster) go. Run by an
 * administrator, `yondra-ocf remove-constraints RESOURCE`, never by Pacemaker. The local and
 * remote CIB calls live in libyondra_ocf_cib.so beside the program (Pacemaker's CIB library);
 * the choice of what to remove is a plain function here. Not thread-safe. */
#ifndef YONDRA_OCF_REMOTE_CONSTRAINTS_H
#define YONDRA_OCF_REMOTE_CONSTRAINTS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ocf {

/* A RemoteGroup primitive of the local configuration: its id and instance attributes (the
 * plain nvpairs; blocks with rules are left out). */
struct LocalRemoteGroup {
    std::string id;
    std::map<std::string, std::string> params;
};

/* A location constraint of the remote CIB, as it reads. */
struct RemoteLocation {
    std::string id, rsc, node, score;
};

/* The remote constraints to remove for `group` (its clone, when it has one, is `clone`):
 * ours by what they say (prefix, the group or its clone, a node, score INFINITY or
 * -INFINITY), except those on a node in keep_nodes. */
std::vector<RemoteLocation> constraints_to_remove(const std::vector<RemoteLocation> &all,
                                                  const std::string &group,
                                                  const std::string &clone,
                                                  const std::set<std::string> &keep_nodes);

/* The nodes whose constraints another resource of this configuration still uses: every other
 * RemoteGroup resource with the same GroupName names its HRXSysName (ANY uses none). Each
 * such node maps to the resources that name it. */
std::map<std::string, std::vector<std::string>>
nodes_used_by_others(const std::vector<LocalRemoteGroup> &all, const std::string &resource,
                     const std::string &group);

/* The command: 0 done (also with nothing to remove), 1 the remote cluster failed or refused,
 * 2 usage, 6 the resource or its password cannot be used. Lines go to stdout, errors to
 * stderr; the password is never shown. */
int remove_constraints_command(int argc, char **argv, const std::string &dir);

} /* namespace ocf */

#endif
