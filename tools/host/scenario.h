/* A scenario as the host runs it: the two sides of the cluster model, the agent's resources
 * and the steps. load_scenario checks the whole file before anything runs, so a bad file
 * never half-runs. Plain values; the reader keeps no state between files. */
#ifndef YONDRA_TOOLS_HOST_SCENARIO_H
#define YONDRA_TOOLS_HOST_SCENARIO_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/attributes.h"
#include "tools/common/json_places.h"

namespace tools::host {

/* The place is "LINE:COLUMN" for syntax errors and a JSON pointer for content errors. */
using ScenarioError = tools::JsonError;

struct ListingItem {
    std::string system;
    uint32_t state = 0;
};
using Listing = std::vector<std::vector<ListingItem>>;

enum class ParallelSetting { Unset, Cleared, Value };

struct GroupSpec {
    std::string name;
    Listing listing;
    ParallelSetting parallel = ParallelSetting::Unset;
    int32_t parallel_value = 0;
};

struct ClusterAttribute {
    std::string name;
    std::string value;
    bool localized = false;
};

struct ClusterResource {
    std::string name;
    std::string group;
    std::vector<ClusterAttribute> attributes;
};

struct ClusterSpec {
    std::string name; /* "local" or the remote's key */
    bool remote = false;
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    std::vector<std::string> systems;
    std::string this_system;
    int32_t transition_delay_ms = 0;
    bool reachable = true;
    std::vector<GroupSpec> groups;
    std::vector<ClusterResource> resources;
};

struct AgentResource {
    std::string name;
    std::vector<tools::Attribute> attributes; /* in the order the argument list shows them */
};

/* One record per kind of step, as the scenario file names them. */
struct CallStep { /* "call" */
    std::string entry;
    std::string resource;
    std::string changed; /* attr_changed: name of the changed resource */
    int32_t reason = 0;  /* clean */
    bool has_until = false;
    int32_t until = 0; /* monitor result to wait for */
    int32_t every_ms = 1000;
    int32_t max_calls = 10;
    bool has_expect = false;
    int64_t expect = 0;
};

struct AdvanceStep { /* "advance_ms" */
    int32_t ms = 0;
};

struct SetStateStep {
    std::string cluster;
    std::string group;
    std::string system;
    uint32_t state = 0;
};

struct SetListingStep {
    std::string cluster;
    std::string group;
    Listing listing;
};

struct SetReachableStep {
    std::string cluster;
    bool reachable = true;
};

/* An attribute of an agent resource's argument list. */
struct SetAttributeStep {
    std::string resource;
    std::string name;
    bool remove = false; /* "value": null */
    std::vector<std::string> values;
    bool notify = false;
};

/* "set_cluster_attribute" of a cluster resource, a text. */
struct SetResourceAttributeStep {
    std::string cluster;
    std::string resource;
    std::string name;
    std::string value;
    bool localized = false;
};

/* "set_cluster_attribute" of a cluster group, a number. */
struct SetGroupAttributeStep {
    std::string cluster;
    std::string group;
    std::string name;
    bool clear = false; /* "value": null */
    int32_t value = 0;
};

struct InjectFailureStep {
    std::string op; /* empty: any fallible operation */
    int32_t nth = 1;
    int32_t times = 1;
    bool record = true;
};

struct ClearFailuresStep {};

/* "show" of the calls of one API operation. */
struct ShowCallsStep {
    std::string op;
};

/* "show" of a group's states on every system of its cluster. */
struct ShowGroupStep {
    std::string cluster;
    std::string group;
};

/* "show" of one attribute of a cluster resource. */
struct ShowAttributeStep {
    std::string cluster;
    std::string resource;
    std::string name;
};

struct NoteStep {
    std::string text;
};

using StepAction = std::variant<CallStep, AdvanceStep, SetStateStep, SetListingStep,
                                SetReachableStep, SetAttributeStep, SetResourceAttributeStep,
                                SetGroupAttributeStep, InjectFailureStep, ClearFailuresStep,
                                ShowCallsStep, ShowGroupStep, ShowAttributeStep, NoteStep>;

struct Step {
    std::string pointer; /* "/steps/N", for messages about the step */
    StepAction action;
};

/* How the API start behaves when the host calls HRXAgStartup. */
enum class ApiStart { Normal, FailWithRecord, FailWithoutRecord };

struct Scenario {
    std::string description;
    ApiStart api_start = ApiStart::Normal;
    ClusterSpec local;
    std::vector<ClusterSpec> remotes;
    std::vector<AgentResource> resources;
    std::vector<Step> steps;
};

/* Reads and checks a scenario file; throws ScenarioError naming the place of the problem,
 * or std::runtime_error when the file cannot be read. Each step kind has a reader of its own. */
Scenario load_scenario(const std::string &path);
Scenario parse_scenario(const std::string &text);

} /* namespace tools::host */

#endif
