/* The steps file of the lifecycle runner: the resource, its argument list, the two groups to
 * watch and the steps. load_plan reads and checks the whole file before anything runs; plain
 * values, no state kept between files. */
#ifndef YONDRA_TOOLS_CLUSTER_RUN_PLAN_H
#define YONDRA_TOOLS_CLUSTER_RUN_PLAN_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/attributes.h"

namespace tools::cluster_run {

/* A steps file that cannot be run; the text says where ("/steps/3/call: ...") and what. */
struct BadFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/* One record per kind of step, as the steps file names them. */
struct CallStep {
    std::string entry;
    bool has_expect = false, has_until = false;
    int64_t expect = 0, until = 0;
    int32_t every_ms = 1000, max_calls = 10, reason = 0;
    bool has_cached = false, cached = false; /* "remote": "cached" or "none" after the call */
};

/* "set": an attribute of the resource's argument list. */
struct SetStep {
    std::string name;
    std::vector<std::string> values;
    bool remove = false, notify = false;
};

/* The resource's attribute in the local cluster. */
struct LocalAttributeStep {
    std::string name, value;
};

struct FileStep {
    std::string path;
    bool present = true;
};

struct SyncStep {
    std::string name;
    double timeout_s = 120;
};

struct WaitStateStep {
    std::string cluster; /* "local" or "remote" */
    std::string node;    /* or "ANY" */
    uint32_t state = 0;
    double within_s = 60;
};

struct NoteStep {
    std::string text;
};

using StepAction = std::variant<CallStep, SetStep, LocalAttributeStep, FileStep, SyncStep,
                                WaitStateStep, NoteStep>;

struct Step {
    std::string where; /* "/steps/N", for messages */
    StepAction action;
};

struct Plan {
    std::string description, resource, clear_password, local_group, remote_group;
    std::vector<tools::Attribute> attributes;
    std::vector<Step> steps;
};

/* "${NAME}" in a text takes the environment's value, so that one file serves any pair of
 * clusters. Throws BadFile. */
Plan load_plan(const std::string &path);

} /* namespace tools::cluster_run */

#endif
