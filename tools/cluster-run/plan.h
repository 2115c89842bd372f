// The steps file of the lifecycle runner: the resource, its argument list, the two groups to
// watch and the steps. load_plan reads and checks the whole file before anything runs; plain
// values, no state kept between files.
#ifndef YONDRA_CLUSTER_RUN_PLAN_H
#define YONDRA_CLUSTER_RUN_PLAN_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/attributes.h"

namespace cluster_run {

// A steps file that cannot be run; the text says where ("/steps/3/call: ...") and what.
struct BadFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { Call, Set, LocalAttribute, File, Sync, WaitState, Note };

struct Step {
    Kind kind;
    std::string where; // "/steps/N", for messages
    std::string entry, text, name, path, cluster, group, node;
    std::vector<std::string> values;
    bool remove = false, notify = false, present = true;
    bool has_expect = false, has_until = false, has_cached = false, cached = false;
    int64_t expect = 0, until = 0;
    int32_t every_ms = 1000, max_calls = 10, reason = 0;
    uint32_t state = 0;
    double within_s = 60, timeout_s = 120;
};

struct Plan {
    std::string description, resource, clear_password, local_group, remote_group;
    std::vector<tools::Attribute> attributes;
    std::vector<Step> steps;
};

// "${NAME}" in a text takes the environment's value, so that one file serves any pair of
// clusters. Throws BadFile.
Plan load_plan(const std::string &path);

} // namespace cluster_run

#endif
