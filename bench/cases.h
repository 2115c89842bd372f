/* The entry-point cases measured by the benchmark and counted by the allocation test: one
 * cluster model on the stand-in platform, the state each case starts from, and the call.
 * Owns nothing between calls but what it put into the stand-ins and the marker directory;
 * single-threaded use only. */
#ifndef YONDRA_BENCH_CASES_H
#define YONDRA_BENCH_CASES_H

#include <stdint.h>
#include <string>
#include <vector>

#include "hrxagfw.h"

namespace cases {

enum class Call { Monitor, Online, Offline, Clean, Open, Close, AttrChanged };

constexpr const char *kResource = "res1";
constexpr int32_t kVoid = -1; /* expected result of open, close and attr_changed */

struct Case {
    const char *name;
    Call call;
    const char *markers; /* markers set before the call, joined by ','; all others cleared */
    uint32_t lsg_here, lsg_other;
    uint32_t rsg1, rsg2;
    const char *monitoring_node; /* the resource's OfflineMonitoringNode, or null for none */
    bool cached;                 /* a remote connection is cached for the resource */
    int32_t expect;
};

/* Every case, in the order they are reported. */
const std::vector<Case> &all();

/* The agent's argument list of the standard resource; pointers stay valid for the process. */
const char *const *standard_args();

/* Resets both stand-ins (log output off) and builds the local and the remote cluster. */
void build_model();

/* Puts markers, group states, the monitoring node and the cached connection in the state
 * the case starts from. marker_dir is the agent's marker directory. */
void prepare(const Case &c, const std::string &marker_dir);

/* Markers, group states and the cached connection, for checking that a call left the state
 * it started from (then the case can repeat without a prepare). */
std::string snapshot(const std::string &marker_dir);

/* Entry points as the framework's table holds them, after HRXAgStartup (or its core). */
struct EntryPoints {
    HRXAgMonitorFn monitor;
    HRXAgOnlineFn online;
    HRXAgOfflineFn offline;
    HRXAgCleanFn clean;
    HRXAgOpenFn open;
    HRXAgCloseFn close;
    HRXAgAttrChangedFn attr_changed;
};

/* Reads the table from the stand-in framework; false when a slot is missing. */
bool entry_points(EntryPoints *out);

/* One call of the case's entry point; kVoid for those without a result. */
int32_t invoke(const EntryPoints &ep, const Case &c);

} /* namespace cases */

#endif
