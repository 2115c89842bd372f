#include "cases.h"

#include <cstdio>
#include <filesystem>

#include "hrx_standin.h"
#include "markers/marker_names.h"
#include "tools/common/password_codec.h"

namespace cases {

namespace {

constexpr const char *kLsg = "lsg1";
constexpr const char *kThisSystem = "sysA";
constexpr const char *kOtherSystem = "sysB";
constexpr const char *kRemoteAddress = "192.0.2.10";
constexpr int32_t kRemotePort = 14141;
constexpr const char *kUser = "admin";
constexpr const char *kPassword = "s3cret!";
constexpr const char *kRsg = "rsg1";
constexpr const char *kRemote1 = "rsys1";
constexpr const char *kRemote2 = "rsys2";
/* clang-format off */
#define BENCH_MARKER_(name) name,
constexpr const char *kMarkers[] = {YNA_MARKER_NAMES(BENCH_MARKER_)};
#undef BENCH_MARKER_
/* clang-format on */

int32_t g_remote = 0;

// Wraps both list and marker in commas so that whole names are compared.
// "firstOfflineMonitor,onlineNode" becomes ",firstOfflineMonitor,onlineNode,", in which
// ",onlineNode," is found. An empty list becomes ",,", which matches none of the markers. list
// must not be null.
bool has_marker(const char *list, const char *marker)
{
    std::string all = std::string(",") + list + ",";
    return all.find(std::string(",") + marker + ",") != std::string::npos;
}

// Resource and marker name are joined without a separator: "res1" and "onlineNode" give
// "res1onlineNode".
std::filesystem::path marker_file(const std::string &dir, const char *marker)
{
    return std::filesystem::path(dir) / (std::string(kResource) + marker);
}

} /* namespace */

// Each row follows the field order of Case. In monitor/standby-offline-node the local group is 1
// here and 4 on sysB, the remote group is 4 on rsys1 and 1 on rsys2, sysB is the monitoring node,
// a connection is cached and the call must return 0.
const std::vector<Case> &all()
{
    /* Result values: MON_OFFLINE 0, MON_ONLINE 1; OfflineWaitTime is 30. */
    /* clang-format off */
    static const std::vector<Case> kCases = {
        {"monitor/online-steady", Call::Monitor, "onlineNode", 4, 1, 4, 1, nullptr, false, 1},
        {"monitor/standby-offline-node", Call::Monitor, "offlineNode", 1, 4, 4, 1, "sysB", true, 0},
        {"monitor/offline-monitoring-node", Call::Monitor, "offlineNode", 1, 1, 4, 1, "sysA", false, 1},
        {"monitor/after-online", Call::Monitor, "firstOnlineMonitor", 4, 1, 4, 1, nullptr, false, 1},
        {"monitor/after-offline", Call::Monitor, "firstOfflineMonitor,onlineNode", 1, 1, 1, 1, nullptr,
         false, 0},
        {"online", Call::Online, "", 1, 1, 1, 1, nullptr, false, 0},
        {"offline", Call::Offline, "onlineNode", 4, 1, 4, 1, nullptr, false, 30},
        {"clean", Call::Clean, "onlineNode", 1, 1, 4, 1, nullptr, false, 0},
        {"open", Call::Open, "", 1, 1, 1, 1, nullptr, false, kVoid},
        {"close", Call::Close, "onlineNode", 4, 1, 4, 1, nullptr, true, kVoid},
        {"attr_changed", Call::AttrChanged, "onlineNode", 4, 1, 4, 1, nullptr, true, kVoid},
    };
    /* clang-format on */
    return kCases;
}

const char *const *standard_args()
{
    /* clang-format off */
    static const std::vector<std::string> kTexts = {
        "IpAddress", "1", kRemoteAddress, "Port", "1", std::to_string(kRemotePort),
        "Username", "1", kUser, "Password", "1", tools::password::encode(kPassword, 'A'),
        "GroupName", "1", kRsg, "HRXSysName", "1", kRemote1,
        "ControlMode", "1", "OnOff", "OfflineWaitTime", "1", "30",
        "DomainType", "1", "", "BrokerIp", "1", "",
        "ReturnIntOffline", "0"};
    /* clang-format on */
    static const std::vector<const char *> kList = [] {
        std::vector<const char *> list;
        for (const std::string &t : kTexts)
            list.push_back(t.c_str());
        list.push_back(nullptr);
        return list;
    }();
    return kList.data();
}

void build_model()
{
    // Starting from a reset lets the model be built again without leftovers of an earlier one.
    HRXSiReset();
    HRXSiFwReset();
    HRXSiFwSetLogOutput(0);

    HRXSiAddSystem(HRXSI_LOCAL, kThisSystem);
    HRXSiAddSystem(HRXSI_LOCAL, kOtherSystem);
    HRXSiSetThisSystem(HRXSI_LOCAL, kThisSystem);
    HRXSiAddGroup(HRXSI_LOCAL, kLsg);
    HRXSiListingAddEntry(HRXSI_LOCAL, kLsg);
    HRXSiListingAddItem(HRXSI_LOCAL, kLsg, kThisSystem, 1);
    HRXSiListingAddItem(HRXSI_LOCAL, kLsg, kOtherSystem, 1);
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, kLsg, "Parallel", 0);
    HRXSiAddResource(HRXSI_LOCAL, kResource, kLsg);
    HRXSiSetResourceAttr(HRXSI_LOCAL, kResource, "HRXSysName", kRemote1, 0);
    HRXSiSetResourceAttr(HRXSI_LOCAL, kResource, "GroupName", kRsg, 0);

    // Registered with the same address, port and user that standard_args and prepare use, so these
    // have to change together.
    g_remote = HRXSiAddRemoteCluster(kRemoteAddress, kRemotePort, kUser, kPassword);
    HRXSiAddSystem(g_remote, kRemote1);
    HRXSiAddSystem(g_remote, kRemote2);
    HRXSiSetThisSystem(g_remote, kRemote1);
    HRXSiAddGroup(g_remote, kRsg);
    HRXSiListingAddEntry(g_remote, kRsg);
    HRXSiListingAddItem(g_remote, kRsg, kRemote1, 1);
    HRXSiListingAddItem(g_remote, kRsg, kRemote2, 1);
}

void prepare(const Case &c, const std::string &marker_dir)
{
    // Touches a marker file just where its presence differs from what the case wants.
    for (const char *m : kMarkers) {
        std::filesystem::path p = marker_file(marker_dir, m);
        bool want = has_marker(c.markers, m);
        bool have = std::filesystem::exists(p);
        if (want && !have) {
            std::FILE *f = std::fopen(p.string().c_str(), "w");
            if (f != nullptr) {
                std::fputc(' ', f);
                std::fclose(f);
            }
        } else if (!want && have) {
            std::filesystem::remove(p);
        }
    }
    HRXSiSetState(HRXSI_LOCAL, kLsg, kThisSystem, c.lsg_here);
    HRXSiSetState(HRXSI_LOCAL, kLsg, kOtherSystem, c.lsg_other);
    HRXSiSetState(g_remote, kRsg, kRemote1, c.rsg1);
    HRXSiSetState(g_remote, kRsg, kRemote2, c.rsg2);
    // Written in both branches, because the value of the preceding case would otherwise stay in
    // place.
    if (c.monitoring_node != nullptr)
        HRXSiSetResourceAttr(HRXSI_LOCAL, kResource, "OfflineMonitoringNode", c.monitoring_node, 0);
    else
        HRXSiSetResourceAttr(HRXSI_LOCAL, kResource, "OfflineMonitoringNode", "", 0);

    // The cookie is the connection handle stored as an integer, with 0 meaning none. A connection
    // left by an earlier case is kept if this one wants it too.
    uint64_t cookie = HRXAgGetCookie(kResource);
    if (c.cached && cookie == 0) {
        HRXHandle h = HRXClusterOpen(kRemoteAddress, kRemotePort, kUser, kPassword, 10000, nullptr);
        HRXAgSetCookie(kResource, reinterpret_cast<uint64_t>(h));
    } else if (!c.cached && cookie != 0) {
        // The cookie is cleared after the close so that a later call does not pick up a closed
        // handle.
        HRXClusterClose(reinterpret_cast<HRXHandle>(cookie), 0);
        HRXAgSetCookie(kResource, 0);
    }
}

// After prepare for monitor/standby-offline-node the text reads "offlineNode, lsg 1/4 rsg 4/1 omn
// sysB cached".
std::string snapshot(const std::string &marker_dir)
{
    std::string s;
    for (const char *m : kMarkers)
        if (std::filesystem::exists(marker_file(marker_dir, m)))
            s += std::string(m) + ",";
    s += " lsg " + std::to_string(HRXSiGetState(HRXSI_LOCAL, kLsg, kThisSystem)) + "/" +
         std::to_string(HRXSiGetState(HRXSI_LOCAL, kLsg, kOtherSystem));
    s += " rsg " + std::to_string(HRXSiGetState(g_remote, kRsg, kRemote1)) + "/" +
         std::to_string(HRXSiGetState(g_remote, kRsg, kRemote2));
    const char *omn = HRXSiGetResourceAttr(HRXSI_LOCAL, kResource, "OfflineMonitoringNode");
    s += std::string(" omn ") + (omn != nullptr ? omn : "-");
    s += HRXAgGetCookie(kResource) != 0 ? " cached" : " uncached";
    return s;
}

bool entry_points(EntryPoints *out)
{
    out->monitor = reinterpret_cast<HRXAgMonitorFn>(HRXSiFwEntryPoint(HRXAG_SLOT_MONITOR));
    out->online = reinterpret_cast<HRXAgOnlineFn>(HRXSiFwEntryPoint(HRXAG_SLOT_ONLINE));
    out->offline = reinterpret_cast<HRXAgOfflineFn>(HRXSiFwEntryPoint(HRXAG_SLOT_OFFLINE));
    out->clean = reinterpret_cast<HRXAgCleanFn>(HRXSiFwEntryPoint(HRXAG_SLOT_CLEAN));
    out->open = reinterpret_cast<HRXAgOpenFn>(HRXSiFwEntryPoint(HRXAG_SLOT_OPEN));
    out->close = reinterpret_cast<HRXAgCloseFn>(HRXSiFwEntryPoint(HRXAG_SLOT_CLOSE));
    out->attr_changed =
        reinterpret_cast<HRXAgAttrChangedFn>(HRXSiFwEntryPoint(HRXAG_SLOT_ATTR_CHANGED));
    return out->monitor && out->online && out->offline && out->clean && out->open && out->close &&
           out->attr_changed;
}

int32_t invoke(const EntryPoints &ep, const Case &c)
{
    const char *const *args = standard_args();
    switch (c.call) {
    case Call::Monitor: return ep.monitor(kResource, args, nullptr);
    case Call::Online: return static_cast<int32_t>(ep.online(kResource, args));
    case Call::Offline: return static_cast<int32_t>(ep.offline(kResource, args));
    case Call::Clean: return static_cast<int32_t>(ep.clean(kResource, 0, args));
    case Call::Open: ep.open(kResource, args); return kVoid;
    case Call::Close: ep.close(kResource, args); return kVoid;
    case Call::AttrChanged: ep.attr_changed(kResource, kResource, nullptr, nullptr); return kVoid;
    }
    return kVoid;
}

} /* namespace cases */
