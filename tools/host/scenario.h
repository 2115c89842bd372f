// A scenario as the host runs it: the two sides of the cluster model, the agent's resources
// and the steps. load_scenario checks the whole file before anything runs, so a bad file
// never half-runs.
#ifndef YONDRA_HOST_SCENARIO_H
#define YONDRA_HOST_SCENARIO_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "attributes.h"

namespace host {

// The place is "LINE:COLUMN" for syntax errors and a JSON pointer for content errors.
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string place, const std::string &problem)
        : std::runtime_error(problem), place_(std::move(place)) {}
    const std::string &place() const { return place_; }

private:
    std::string place_;
};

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
    std::string name; // "local" or the remote's key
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
    std::vector<Attribute> attributes; // in the order the argument list shows them
};

enum class StepKind {
    Call,
    Advance,
    SetState,
    SetListing,
    SetReachable,
    SetAttribute,
    SetClusterAttribute,
    InjectFailure,
    ClearFailures,
    Show,
    Note
};

struct Step {
    StepKind kind = StepKind::Note;
    std::string pointer; // "/steps/N", for messages about the step

    // call
    std::string entry;
    std::string resource;
    std::string changed;  // attr_changed: name of the changed resource
    int32_t reason = 0;   // clean
    bool has_until = false;
    int32_t until = 0;    // monitor result to wait for
    int32_t every_ms = 1000;
    int32_t max_calls = 10;
    bool has_expect = false;
    int64_t expect = 0;

    // advance
    int32_t ms = 0;

    // cluster changes
    std::string cluster;
    std::string group;
    std::string system;
    uint32_t state = 0;
    Listing listing;
    bool reachable = true;

    // set_attribute (agent resource) and set_cluster_attribute
    std::string name;
    bool remove = false;             // set_attribute with "value": null
    std::vector<std::string> values; // set_attribute
    bool notify = false;
    std::string text_value;          // cluster resource attribute
    bool localized = false;
    bool clear = false;              // cluster group attribute with "value": null
    int32_t int_value = 0;           // cluster group attribute

    // inject_failure
    std::string op; // empty: any fallible operation
    int32_t nth = 1;
    int32_t times = 1;
    bool record = true;

    // show: a group's states, or one attribute of a cluster resource (name)
    // note
    std::string text;
};

// How the API start behaves when the host calls HRXAgStartup.
enum class ApiStart { Normal, FailWithRecord, FailWithoutRecord };

struct Scenario {
    std::string description;
    ApiStart api_start = ApiStart::Normal;
    ClusterSpec local;
    std::vector<ClusterSpec> remotes;
    std::vector<AgentResource> resources;
    std::vector<Step> steps;
};

// Reads and checks a scenario file; throws ScenarioError naming the place of the problem,
// or std::runtime_error when the file cannot be read.
Scenario load_scenario(const std::string &path);
Scenario parse_scenario(const std::string &text);

// "17 (OFFLINE|STARTING)"; "0" for no bits.
std::string state_text(uint32_t state);

// Entry-point names of the scenario format and their slots.
int32_t entry_slot(const std::string &entry); // -1 when unknown
const char *slot_entry_name(int32_t slot);    // "?" when unknown

// MON_* name of a monitor result, or the number as text.
std::string monitor_result_text(int32_t result);

} // namespace host

#endif
