/*
 * Implements the actions of a cluster resource that stands for a group in another cluster. A table
 * of parameters drives the metadata, the reading of the environment and the argument list handed
 * to the agent's entry points. run_action answers validate-all from check alone and gives start,
 * stop, monitor and reload-agent to a Runner, which checks the configuration, opens the resource
 * if needed, and calls the entry points against one deadline. What those calls did is read back
 * from the framework's numbered and debug messages, so marks must be taken before a call. Marker
 * files in the state directory carry facts from one action to the next.
 */
#include "ocf_agent.h"

#include "tools/common/password_codec.h"
#include "hrxapi.h"
#include "ocf_framework.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ocf {

namespace {

// Follows the long description of reloadable parameters, hence the leading blank.
const char *const kReloadNote = " A change takes effect without a restart of the resource.";

} /* namespace */

// The order of the rows is the order of the attributes in read_attributes and so in argument_list.
// The three flags are reloadable, secret and list. A null fallback makes a parameter required in
// the metadata, while "" makes it optional with an empty default, so the two are not
// interchangeable.
const std::vector<Param> &params()
{
    /* Two resources with the same address, port and group would drive one remote group. */
    static const char *const kRemote = "remote-group";
    static const std::vector<Param> table = {
        {"IpAddress", "string", nullptr, true, false, false, kRemote, nullptr,
         "Address of the remote cluster",
         "Address or host name of the remote cluster, where it accepts remote connections "
         "(remote-tls-port)."},
        {"Port", "integer", "14141", true, false, false, kRemote, nullptr,
         "Port of the remote cluster",
         "TLS port of the remote cluster (its remote-tls-port). A value that is not a number "
         "from 1 to 65535 is refused: validate-all, start and monitor answer 6 (not "
         "configured)."},
        {"Username", "string", nullptr, true, false, false, nullptr, nullptr,
         "User in the remote cluster",
         "User name for the remote cluster: a member of haclient whose password the remote "
         "cluster's PAM accepts, allowed (with enable-acl) to read the CIB and write the "
         "remote group's target-role and location constraints whose ids begin with "
         "yondra-api-."},
        {"Password", "string", nullptr, true, true, false, nullptr, nullptr, "Encoded password",
         "The user's password in its encoded form (yondra-password makes it): for n characters, "
         "2n + 1 characters. The agent never shows, logs or stores it; keep it out of the CIB "
         "with a CIB secret (lrm://, cibsecret set)."},
        {"GroupName", "string", nullptr, false, false, false, kRemote, nullptr, "Remote group",
         "Name of the group in the remote cluster that this resource stands for. A change "
         "restarts the resource."},
        {"HRXSysName", "string", nullptr, false, false, false, nullptr, nullptr,
         "Remote node, or ANY",
         "Node of the remote cluster on which to bring the group online, or ANY for any node "
         "(any case). Blanks and tabs are removed. A change restarts the resource."},
        {"ControlMode", "select", nullptr, true, false, false, nullptr,
         "OnOff OnlineOnly MonitorOnly", "OnOff, OnlineOnly or MonitorOnly",
         "OnOff: start and stop drive the remote group. OnlineOnly: start drives it, stop "
         "leaves it running. MonitorOnly: the remote group is only watched, nothing is sent "
         "(switch to it before deleting the resource, which would otherwise take the remote "
         "group offline). Any case; blanks and tabs are ignored."},
        {"OfflineWaitTime", "integer", "0", true, false, false, nullptr, nullptr,
         "Seconds a stop waits",
         "Seconds that a stop waits for the remote group to go offline after the offline "
         "command, within the stop's timeout, before it cleans up. Not a number means 0."},
        {"DomainType", "string", "", true, false, false, nullptr, nullptr, "Domain type",
         "Domain type of the platform's remote connection; ignored on Pacemaker."},
        {"BrokerIp", "string", "", true, false, false, nullptr, nullptr, "Broker address",
         "Broker address of the platform's remote connection; ignored on Pacemaker."},
        {"ReturnIntOffline", "string", "", true, false, true, nullptr, nullptr,
         "Remote states reported as degraded",
         "Up to three of RemoteOffline, RemoteFaulted and RemotePartial (exact case), separated "
         "by blanks or commas: remote group states that the monitor reports as degraded (190, "
         "no recovery) while the local group runs, instead of a failure. RemoteOffline suits "
         "a planned stop of the remote group."},
    };
    return table;
}

// Timeouts and intervals are in seconds, and an interval of 0 is left out of the metadata. The
// timeouts also serve action_budget_ms when the caller gives none, so a change here alters how
// long such an action keeps trying.
const std::vector<ActionInfo> &actions()
{
    /* clang-format off */
    static const std::vector<ActionInfo> table = {
        {"start", 120, 0},        {"stop", 120, 0},        {"monitor", 30, 30},
        {"reload-agent", 30, 0},  {"validate-all", 10, 0}, {"meta-data", 5, 0},
    };
    /* clang-format on */
    return table;
}

namespace {

// One pass over the input, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b". Single quotes stay as they are, because the attributes in meta_data are written in
// double quotes.
std::string xml_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Removes blanks and tabs inside the text as well as at its ends: " Online Only" becomes
// "OnlineOnly".
std::string stripped(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed because tolower is undefined for a negative char.
bool equal_nocase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs of separators count as one, so "RemoteOffline, RemoteFaulted" gives two words and no empty
// one between them. Empty or blank text gives an empty list.
std::vector<std::string> split_list(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\n') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} /* namespace */

// Only the head of the document is fixed text. The parameters and actions come from the two
// tables, so a new row there is announced without a change here. The table's texts pass through
// xml_escape, but the literal head does not and must be written as valid XML.
std::string meta_data()
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE resource-agent SYSTEM \"ra-api-1.dtd\">\n"
         "<resource-agent name=\"RemoteGroup\" version=\"" YONDRA_VERSION "\">\n"
         "<version>1.1</version>\n"
         "<longdesc lang=\"en\">\n"
         "Stands for a group in another cluster, the remote group: start brings it online, "
         "stop takes it offline, and monitor reports its state combined with the state of the "
         "local group that holds this resource (0 running, 7 stopped, 190 degraded: running, "
         "no recovery).\n"
         "\n"
         "The resource must be a member of a group: the agent follows that local group, and a "
         "primitive outside any group is refused (validate-all answers 6).\n"
         "\n"
         "Prerequisites: the package yondra-pacemaker on every node of this cluster; in the "
         "remote cluster, remote TLS access (remote-tls-port on its cib element) and a user in "
         "haclient whose password its PAM accepts; CIB secrets (pacemakerd --features lists "
         "cibsecrets) to keep Password out of the CIB.\n"
         "\n"
         "Give the stop on-fail=block: a stop fails only when the remote cluster cannot be "
         "reached or refuses, and fencing this node cannot take a remote group down; block "
         "keeps the resource where it is until crm_resource --cleanup once the remote cluster "
         "answers again.\n"
         "\n"
         "More in ocf_yondra_RemoteGroup(7) and under /usr/share/doc/yondra.\n"
         "</longdesc>\n"
         "<shortdesc lang=\"en\">Group in a remote cluster</shortdesc>\n"
         "<parameters>\n";
    for (const Param &p : params()) {
        x << "<parameter name=\"" << p.name << "\"";
        if (p.unique_group)
            x << " unique-group=\"" << p.unique_group << "\"";
        // Tests the pointer, not the text: DomainType with the fallback "" is optional, IpAddress
        // with a null one is required.
        if (!p.fallback)
            x << " required=\"1\"";
        if (p.reloadable)
            x << " reloadable=\"1\"";
        x << ">\n<longdesc lang=\"en\">" << xml_escape(p.longdesc)
          << (p.reloadable ? kReloadNote : "") << "</longdesc>\n"
          << "<shortdesc lang=\"en\">" << xml_escape(p.shortdesc) << "</shortdesc>\n"
          << "<content type=\"" << p.type << "\"";
        // An empty default is printed too, as default="". A secret parameter would show no default
        // even if the table gave it one.
        if (p.fallback && !p.secret)
            x << " default=\"" << xml_escape(p.fallback) << "\"";
        if (p.options) {
            x << ">\n";
            std::istringstream options(p.options);
            // Reads the options as words separated by blanks, so an option value cannot itself
            // contain a blank.
            for (std::string option; options >> option;)
                x << "<option value=\"" << xml_escape(option) << "\"/>\n";
            x << "</content>\n</parameter>\n";
        } else {
            x << "/>\n</parameter>\n";
        }
    }
    x << "</parameters>\n<actions>\n";
    for (const ActionInfo &a : actions()) {
        x << "<action name=\"" << a.name << "\" timeout=\"" << a.timeout_s << "s\"";
        if (a.interval_s > 0)
            x << " interval=\"" << a.interval_s << "s\"";
        x << "/>\n";
    }
    x << "</actions>\n</resource-agent>\n";
    return x.str();
}

// Gives one entry per row of the table, whether or not the environment sets it. A variable that is
// set but empty keeps its empty value; the fallback applies only when the variable is absent. A
// scalar thus has exactly one value, perhaps empty, while a list may have none.
Attributes read_attributes(const Getenv &getenv)
{
    Attributes attrs;
    for (const Param &p : params()) {
        const std::string key = std::string("OCF_RESKEY_") + p.name;
        const char *set = getenv(key.c_str());
        const std::string text = set ? set : (p.fallback ? p.fallback : "");
        if (p.list)
            attrs.emplace_back(p.name, split_list(text));
        else
            attrs.emplace_back(p.name, std::vector<std::string>{text});
    }
    return attrs;
}

// Lays each attribute out as name, count, values, with a null pointer at the end of the whole
// list: Port gives "Port", "1", "14141", and an empty ReturnIntOffline gives "ReturnIntOffline",
// "0". The pointers lead into attrs, which must outlive the list and stay unchanged while it is in
// use.
std::vector<const char *> argument_list(const Attributes &attrs)
{
    /* The counts need storage of their own that lives as long as attrs: one static table
     * of decimal texts covers every list the parameters can make. */
    static const std::vector<std::string> counts = [] {
        std::vector<std::string> c;
        for (int i = 0; i <= 64; ++i)
            c.push_back(std::to_string(i));
        return c;
    }();
    std::vector<const char *> list;
    for (const auto &a : attrs) {
        // The table of counts ends at 64, so values beyond the 64th are left out and the count
        // still agrees with the values that follow it.
        const size_t n = std::min<size_t>(a.second.size(), counts.size() - 1);
        list.push_back(a.first.c_str());
        list.push_back(counts[n].c_str());
        for (size_t i = 0; i < n; ++i)
            list.push_back(a.second[i].c_str());
    }
    list.push_back(nullptr);
    return list;
}

// The result points into attrs and is null when the name is absent, which differs from an entry
// with an empty list.
const std::vector<std::string> *find(const Attributes &attrs, const std::string &name)
{
    for (const auto &a : attrs)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// Gives the first value only. An absent attribute, an empty list and an empty value all come back
// as "", so a caller that must tell them apart needs find.
std::string value(const Attributes &attrs, const std::string &name)
{
    const std::vector<std::string> *v = find(attrs, name);
    return v && !v->empty() ? v->front() : std::string();
}

namespace {

/* The agent keeps these in fields of 1024 characters and refuses longer values. */
const size_t kFieldMax = 1023;

/* A value quoted in a reason: short, so that the reason keeps its cause. */
std::string quoted(const std::string &v)
{
    // Up to 24 characters stay whole. A value of 25 becomes its first 21 and three dots, which is
    // 24 again.
    return "\"" + (v.size() > 24 ? v.substr(0, 21) + "..." : v) + "\"";
}

// Blanks and tabs are dropped first, so " 14141 " passes. Signs and letters fail the digit test:
// "+80" is refused.
bool port_usable(const std::string &text)
{
    const std::string t = stripped(text);
    if (t.empty() || t.size() > 5 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // With at most five digits the value cannot overflow a long. "65536" and "0" get this far and
    // fail the range below.
    const long v = std::strtol(t.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535;
}

/* An IPv4 or IPv6 address, or a host name of letters, digits and hyphens in dot-separated
 * labels of at most 63 characters (253 in all), no label starting or ending with a hyphen. */
bool address_usable(const std::string &text)
{
    // Sixteen bytes hold the larger of the two binary forms, an IPv6 address. Addresses are tried
    // first because the rules for names below would refuse the colons of "::1".
    unsigned char buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1)
        return true;
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    // The comparison includes the end of the text so that a trailing dot shows up as an empty
    // label. For "host." the second round starts at 5, the size, finds an empty label and refuses
    // it. For "host" the next start is 5, past the size of 4, and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        start = end + 1;
    }
    /* All digits and dots is a mistyped IPv4 address, not a name. */
    return !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
}

} /* namespace */

// Collects the problems it finds instead of stopping at the first, so one run shows an
// administrator the whole list. An empty result means the configuration is accepted. The
// password's text is not quoted in any message, because the messages end up in the log and in the
// exit reason.
std::vector<std::string> check(const Attributes &attrs)
{
    std::vector<std::string> problems;
    for (const char *name : {"IpAddress", "Username", "Password", "GroupName"})
        if (value(attrs, name).empty())
            problems.push_back(std::string(name) + " is not set");
    for (const char *name :
         {"IpAddress", "Username", "Password", "GroupName", "HRXSysName", "DomainType", "BrokerIp"})
        if (value(attrs, name).size() > kFieldMax)
            problems.push_back(std::string(name) + " is longer than 1023 characters");
    // An empty or overlong address already has its own entry, so the form is tested only for the
    // rest and one mistake is not reported twice.
    const std::string address = value(attrs, "IpAddress");
    if (!address.empty() && address.size() <= kFieldMax && !address_usable(address))
        problems.push_back("IpAddress " + quoted(address) +
                           " is neither an address nor a host name");
    if (!port_usable(value(attrs, "Port")))
        problems.push_back("Port " + quoted(value(attrs, "Port")) +
                           " is not a number from 1 to 65535");
    // Decoding is tried only on a value that is present and of acceptable length, for the same
    // reason as with the address.
    const std::string password = value(attrs, "Password");
    if (!password.empty() && password.size() <= kFieldMax &&
        !tools::password::check_encoded(password).decodes)
        problems.push_back("Password does not decode (check it with yondra-password --check -)");
    // A value of nothing but blanks counts as missing, since only the stripped form matters.
    if (stripped(value(attrs, "HRXSysName")).empty())
        problems.push_back("HRXSysName is not set");
    // Compared without blanks and in any case, so "online only" is accepted as OnlineOnly.
    const std::string mode = stripped(value(attrs, "ControlMode"));
    if (mode.empty())
        problems.push_back("ControlMode is not set");
    else if (!equal_nocase(mode, "OnOff") && !equal_nocase(mode, "OnlineOnly") &&
             !equal_nocase(mode, "MonitorOnly"))
        problems.push_back("ControlMode " + quoted(mode) +
                           " is none of OnOff, OnlineOnly, MonitorOnly");
    // These words must match in exact case, unlike ControlMode. A fourth value adds the message
    // about the count, and a misspelled one adds its own message besides.
    if (const std::vector<std::string> *policy = find(attrs, "ReturnIntOffline")) {
        if (policy->size() > 3)
            problems.push_back("ReturnIntOffline has more than three values");
        for (const std::string &v : *policy)
            if (v != "RemoteOffline" && v != "RemoteFaulted" && v != "RemotePartial")
                problems.push_back("ReturnIntOffline value " + quoted(v) +
                                   " is none of RemoteOffline, RemoteFaulted, RemotePartial");
    }
    return problems;
}

// Takes an environment in the form of a null-terminated array of "NAME=value" entries; a null
// array gives an empty result. Only names come back, so a value cannot reach the log through the
// warnings made from them.
std::vector<std::string> unknown_parameters(const char *const *env)
{
    static const std::string prefix = "OCF_RESKEY_";
    std::vector<std::string> unknown;
    for (; env && *env; ++env) {
        const std::string entry = *env;
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        // For "OCF_RESKEY_Foo=1" the prefix has 11 characters and the equals sign stands at 14, so
        // three characters remain: "Foo". An entry without an equals sign gives everything after
        // the prefix.
        const std::string name = entry.substr(prefix.size(), entry.find('=') - prefix.size());
        /* What Pacemaker adds to every action's parameters. */
        if (name.compare(0, 9, "CRM_meta_") == 0 || name == "crm_feature_set")
            continue;
        const bool known = std::any_of(params().begin(), params().end(),
                                       [&](const Param &p) { return name == p.name; });
        if (!known)
            unknown.push_back(name);
    }
    return unknown;
}

// Line breaks become blanks first, so the result is a single line of at most 128 characters. A
// reason of 200 is cut to its first 125 and three dots, which is why the callers put the cause at
// the front.
std::string fit_reason(const std::string &reason)
{
    const size_t kMax = 128;
    std::string r = reason;
    for (char &c : r)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (r.size() <= kMax)
        return r;
    return r.substr(0, kMax - 3) + "...";
}

// Removes state files left by resources that known no longer recognises. A file's name is the
// resource's name followed directly by one of the suffixes, so the resource is found by cutting
// the suffix off. A file that matches no suffix is left alone.
void forget_unknown_resources(const std::string &framework_dir, const std::string &marker_dir,
                              const std::function<bool(const std::string &)> &known)
{
    /* clang-format off */
    static const char *const kFrameworkSuffixes[] = {".registrations", ".open", ".seen", ".started",
                                                     ".registrations.new", ".seen.new",
                                                     ".open.new", ".started.new"};
    /* clang-format on */
    /* clang-format off */
    static const char *const kMarkers[] = {"firstProbe",  "firstOnlineMonitor", "firstOfflineMonitor",
                                           "onlineNode",  "offlineNode",        "noOpOffline"};
    /* clang-format on */
    std::map<std::string, bool> verdicts;
    // Keeps the verdicts, so known is asked once per resource name although a resource can have
    // several files in both directories.
    auto unknown = [&](const std::string &resource) {
        // A name that no resource can have is not called unknown, so its file stays.
        if (!usable_resource_name(resource))
            return false;
        auto it = verdicts.find(resource);
        if (it != verdicts.end())
            return it->second;
        // An instance such as "rg:0" is looked up under the part before the colon, "rg", while its
        // verdict is stored under the full name.
        std::string id = resource;
        const size_t colon = id.find(':');
        if (colon != std::string::npos)
            id.resize(colon);
        return verdicts[resource] = !known(id);
    };
    auto sweep = [&](const std::string &dir, const char *const *suffixes, size_t count) {
        // A directory that cannot be opened has nothing to sweep and is not an error.
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return;
        // Names are gathered first and unlinked after closedir, so the directory is not changed by
        // this loop while readdir walks it.
        std::vector<std::string> doomed;
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            for (size_t i = 0; i < count; ++i) {
                const std::string suffix = suffixes[i];
                // Strictly longer than the suffix: a file called just ".open" has no resource name
                // in front and is passed over.
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    unknown(name.substr(0, name.size() - suffix.size()))) {
                    doomed.push_back(name);
                    break;
                }
            }
        }
        ::closedir(d);
        for (const std::string &name : doomed)
            ::unlink((dir + "/" + name).c_str());
    };
    sweep(framework_dir, kFrameworkSuffixes,
          sizeof kFrameworkSuffixes / sizeof *kFrameworkSuffixes);
    sweep(marker_dir, kMarkers, sizeof kMarkers / sizeof *kMarkers);
}

// Any result other than the three named ones, an unknown state included, becomes a generic error,
// so an unreadable remote state is not mistaken for a stopped group.
int monitor_rc(int32_t result)
{
    switch (result) {
    case MON_ONLINE: return OCF_SUCCESS;
    case MON_OFFLINE: return OCF_NOT_RUNNING;
    case MON_INTENTIONAL_OFFLINE: return OCF_DEGRADED;
    default: return OCF_ERR_GENERIC;
    }
}

// Mixes in one byte at a time, so the order of the characters counts; the multiplication wraps at
// 64 bits, which is defined for unsigned numbers. The results are stored in the ".seen" files and
// compared by a later reload, so a change to either constant makes the stored values look like
// changed attributes.
uint64_t fingerprint(const std::string &text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

namespace {

// The function type comes from the target pointer and the cast checks nothing, so the slot number
// and the field must belong together at each call.
template <typename Fn> void take_slot(int32_t slot, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(OcfFwEntryPoint(slot));
}

} /* namespace */

// Fills *out even when it returns false, so the caller must go by the result and not by the
// pointers.
bool entry_points_from_framework(EntryPoints *out)
{
    EntryPoints ep;
    take_slot(HRXAG_SLOT_ATTR_CHANGED, &ep.attr_changed);
    take_slot(HRXAG_SLOT_CLEAN, &ep.clean);
    take_slot(HRXAG_SLOT_CLOSE, &ep.close);
    take_slot(HRXAG_SLOT_MONITOR, &ep.monitor);
    take_slot(HRXAG_SLOT_OFFLINE, &ep.offline);
    take_slot(HRXAG_SLOT_ONLINE, &ep.online);
    take_slot(HRXAG_SLOT_OPEN, &ep.open);
    take_slot(HRXAG_SLOT_SHUTDOWN, &ep.shutdown);
    *out = ep;
    // The shutdown entry is fetched but not demanded here, so it may be null after a true result.
    return ep.attr_changed && ep.clean && ep.close && ep.monitor && ep.offline && ep.online &&
           ep.open;
}

// Uses the steady clock, so setting the system's time does not move a deadline. Its values mean
// something only relative to each other. The functions sit in a structure so that a caller can
// hand run_action a different clock.
Clock real_clock()
{
    Clock c;
    c.now_ms = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    c.sleep_ms = [](int64_t ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    return c;
}

// The time the runner allows itself, a tenth of the timeout less, with that margin held between 1
// and 5 seconds. A timeout of 120 s leaves 115 s, 30 s leaves 27 s and 5 s leaves 4 s; one shorter
// than a second leaves 0.
int64_t action_budget_ms(const Context &ctx)
{
    int64_t timeout = ctx.timeout_ms;
    // Without a timeout the action's row in the table decides. An action that is not in the table
    // gets 20 s, so 18 s after the margin.
    if (timeout <= 0) {
        timeout = 20000;
        for (const ActionInfo &a : actions())
            if (ctx.action == a.name)
                timeout = a.timeout_s * 1000LL;
    }
    const int64_t margin = std::clamp<int64_t>(timeout / 10, 1000, 5000);
    return std::max<int64_t>(0, timeout - margin);
}

// The name becomes part of file names in the state directory, so a slash or a dot entry would lead
// to some other place.
bool usable_resource_name(const std::string &name)
{
    return !name.empty() && name.size() <= kFieldMax && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

namespace {

/* Polls that must agree before a start gives up on a remote group that will not come online:
 * a moment's reading is not enough (a member being recovered passes through such states). */
const int kPermanentPolls = 5;

const char *result_name(int32_t m)
{
    switch (m) {
    case MON_ONLINE: return "online";
    case MON_OFFLINE: return "offline";
    case MON_INTENTIONAL_OFFLINE: return "intentional offline";
    default: return "unknown";
    }
}

// Several bits can be set together, giving for instance "OFFLINE|FAULTED". A state with none of
// these bits is shown as its number.
std::string state_words(int32_t state)
{
    static const std::pair<int32_t, const char *> bits[] = {
        {STATE_OFFLINE, "OFFLINE"}, {STATE_FAULTED, "FAULTED"},   {STATE_ONLINE, "ONLINE"},
        {STATE_PARTIAL, "PARTIAL"}, {STATE_STARTING, "STARTING"}, {STATE_STOPPING, "STOPPING"}};
    std::string out;
    for (const auto &b : bits)
        if (state & b.first)
            out += (out.empty() ? "" : "|") + std::string(b.second);
    return out.empty() ? std::to_string(state) : out;
}

/* The policy word behind an intentional offline, from the notice the monitor logged. */
std::string policy_of_last_notice(int32_t from)
{
    static const std::map<int32_t, const char *> words = {
        {16820, "RemoteOffline"}, {16821, "RemoteFaulted"}, {16822, "RemotePartial"}};
    // Goes from the newest message back to the mark, so the latest notice wins. A message with any
    // other number is passed over.
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0;
        OcfFwNumberedGet(i, &num, nullptr, nullptr);
        auto it = words.find(num);
        if (it != words.end())
            return it->second;
    }
    return std::string();
}

/* The remote group's state as the last monitor read it, from the agent's debug messages. */
struct RemoteState {
    // While this is false the state below is only its initial 0 and says nothing about the remote
    // group.
    bool known = false;
    int32_t state = 0;
    std::string system; /* empty: over all systems */
};

// Searches backwards from the newest debug message and takes the first that fits either of two
// wordings, one per system and one global. The patterns depend on the exact text of those
// messages: if the wording changes, the result stays unknown and the reasons lose their
// description of the remote state.
RemoteState remote_state_since(int32_t from_seq)
{
    RemoteState r;
    for (int32_t seq = OcfFwDebugCount() - 1; seq >= from_seq; --seq) {
        const char *label = nullptr, *text = nullptr;
        // A message that cannot be fetched ends the search; what was found so far is nothing, so
        // the state stays unknown.
        if (OcfFwDebugGet(seq, &label, &text) != 0)
            break;
        if (!label || !text || std::strcmp(label, "get_rsg_state") != 0)
            continue;
        // Room for the 1023 characters that the pattern admits and the terminating zero; the two
        // sizes must change together.
        char system[1024];
        int state = 0;
        if (std::sscanf(text,
                        "Monitoring per system state. State of Remote Service Group on "
                        "%1023s System is %d.",
                        system, &state) == 2) {
            r.known = true;
            r.state = state;
            r.system = system;
            return r;
        }
        if (std::sscanf(text, "Global State of Remote Service Group is %d", &state) == 1) {
            r.known = true;
            r.state = state;
            return r;
        }
    }
    return r;
}

/* What the library says of a call that the action's own deadline cut short. */
bool cut_short(const std::string &words)
{
    return words.find("the action's time ran out") != std::string::npos;
}

/* What the agent's numbered messages since a mark say went wrong, newest first: a cause
 * that no retry can change (a refused login, a TLS policy that bars the remote CIB) above
 * all, else the API's own words of the last failure. */
struct Cause {
    // Tells start and both kinds of stop to give up at once instead of trying until the deadline.
    bool permanent = false;
    std::string text; /* cause first; empty: none */
};

// Splits a message into its error id and the text after "Error Message", without the colon and
// blanks. "Error Id 13 Error Message: no answer" gives 13 and "no answer". A message without an id
// gives 0, and one without the text gives an empty string. The 9 added below is the length of
// "Error Id " with its blank.
std::string api_words(const std::string &message, int32_t *id)
{
    const size_t at = message.find("Error Id ");
    *id = at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 9);
    size_t m = message.find("Error Message");
    if (m == std::string::npos)
        return std::string();
    m += std::strlen("Error Message");
    if (m < message.size() && message[m] == ':')
        ++m;
    while (m < message.size() && message[m] == ' ')
        ++m;
    return message.substr(m);
}

// Walks from the newest message back to the mark. A permanent cause returns at once, even when
// newer passing failures were met before it. Otherwise the newest failure supplies the text,
// unless it says only that time ran out and an older one says more.
Cause cause_since(int32_t from, const Attributes &attrs)
{
    static const std::string kRefused = "login refused by ";
    Cause c;
    bool only_cut = false; /* c.text is only that the action's deadline cut a call */
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0, sev = 0;
        const char *t = nullptr;
        // Only messages of severity 1 are taken as failures.
        if (OcfFwNumberedGet(i, &num, &sev, &t) != 0 || sev != 1 || !t)
            continue;
        int32_t id = 0;
        const std::string words = api_words(t, &id);
        // Both the id and the opening words must fit, so another failure with the same id is not
        // taken for a refused login.
        const bool refused_now = id == 13 && words.compare(0, kRefused.size(), kRefused) == 0;
        /* The library's older wording of the same refusal. */
        const bool refused_before = words.find("refused the login") != std::string::npos;
        // Here the remote side's policy bars the access, which repeating the call does not change.
        if (num == 3 && id == 71 && words.find("TLS policy disables") != std::string::npos) {
            c.permanent = true;
            c.text = words;
            return c;
        }
        if (num == 3 && (refused_now || refused_before)) {
            c.permanent = true;
            if (refused_now) {
                c.text = words;
            } else {
                // The older wording is recast in the form of the newer one from the configured
                // values, so both read alike, as in "login refused by hostb:14141 for user ops".
                // An unusable port is replaced by the default one.
                const std::string port = value(attrs, "Port");
                c.text = kRefused + value(attrs, "IpAddress") + ":" +
                         (port_usable(port) ? stripped(port) : "14141") + " for user " +
                         value(attrs, "Username");
            }
            return c;
        }
        /* A call the action's own deadline cut short says only that: an older failure
         * (no answer, refused, unreachable) is why the action ran out of time. */
        const bool cut = cut_short(words);
        // Suppose the newest message says that time ran out and the one before it "no answer". The
        // first fills the empty text and sets only_cut; the second then replaces it and clears the
        // flag, after which older messages change nothing unless they are permanent.
        if (c.text.empty() || (only_cut && !cut)) {
            // A message without API words is quoted whole behind its number, so that the reason
            // still points to something in the log.
            c.text = words.empty() ? "[" + std::to_string(num) + "] " + t : words;
            only_cut = cut;
        }
    }
    return c;
}

// fit_reason cuts at the end, so what stands first survives the limit of 128 characters.
std::string cause_first(const std::string &cause, const std::string &context)
{
    return cause.empty() ? context : cause + "; " + context;
}

// Carries out one action on one resource. The deadline is set once, in the constructor, so
// opening, commands, polls and pauses draw on the same budget. After a call, the marks and the
// last reading of the remote state are kept here for the helpers that explain a failure.
class Runner {
public:
    // Keeps references to its arguments, and args_ and res_ point into attrs and ctx, so the four
    // objects must outlive the runner and stay unchanged. The budget starts running here, not in
    // run().
    Runner(const Context &ctx, const Attributes &attrs, const EntryPoints &ep, const Clock &clock)
        : ctx_(ctx), attrs_(attrs), ep_(ep), clock_(clock), args_(argument_list(attrs)),
          res_(ctx.resource.c_str()), group_(value(attrs, "GroupName")),
          deadline_(clock.now_ms() + action_budget_ms(ctx))
    {
    }

    Outcome run();

private:
    // Gives for instance "<state_dir>/rg1.open" for the resource rg1. The resource's name has
    // passed usable_resource_name in run_action before a runner is made.
    std::string path(const char *suffix) const
    {
        return ctx_.state_dir + "/" + ctx_.resource + suffix;
    }
    // Without a state directory no markers are written. The resource then looks unopened to every
    // action, so each run that gets past the checks opens it again.
    bool persistent() const { return !ctx_.state_dir.empty(); }

    /* A start succeeded here and no stop since. */
    bool started_here() const
    {
        struct stat st;
        return persistent() && ::lstat(path(".started").c_str(), &st) == 0;
    }
    // Set after a successful start and removed after a successful stop. A failed stop leaves the
    // marker in place, so a later stop with a refused configuration still reports that the remote
    // group may be running.
    void set_started(bool started) const
    {
        if (!persistent())
            return;
        if (started)
            OcfFwWriteStateFile(path(".started").c_str(), "\n");
        else
            ::unlink(path(".started").c_str());
    }

    // Only a regular file counts. lstat does not follow a symbolic link, so a link under this name
    // reads as not open.
    bool is_open() const
    {
        struct stat st;
        return persistent() && ::lstat(path(".open").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // Without a lookup function the place is Unknown, which run() treats neither as outside a
    // group nor as removed, so the action goes ahead.
    Place placement() const
    {
        return ctx_.placement ? ctx_.placement(ctx_.resource) : Place::Unknown;
    }

    /* Every call into the agent ends by the action's own deadline. */
    void arm()
    {
        // measure() subtracts this value, so the two must enclose the same call.
        step_started_ = clock_.now_ms();
        // Hands the call whatever is left: with 115 s in all and 15 s gone, 100 s. At least 1 is
        // passed even when the time is over, because 0 is the value finish uses once the action
        // has ended.
        if (ctx_.set_deadline)
            ctx_.set_deadline(std::max<int64_t>(1, deadline_ - step_started_));
    }

    /* After a call: how long the slowest one took, so that a cluster API that takes no
     * deadline is never started on a call that could not end within the action's time. */
    void measure()
    {
        // With a deadline in force the longest step stays 0, and time_left then sets aside only
        // the pause between polls.
        if (!ctx_.set_deadline)
            longest_step_ = std::max(longest_step_, clock_.now_ms() - step_started_);
    }

    // The marker is written after the call returns. The fingerprints come last because they cover
    // only attributes that are registered by then.
    void open_resource()
    {
        arm();
        ep_.open(res_, args_.data());
        measure();
        if (persistent())
            OcfFwWriteStateFile(path(".open").c_str(), "\n");
        remember_values();
    }

    // Removing both markers makes a later action on this resource open it afresh. The ".started"
    // marker is not touched here; the caller clears it.
    void close_resource()
    {
        ep_.close(res_, args_.data());
        if (persistent()) {
            ::unlink(path(".open").c_str());
            ::unlink(path(".seen").c_str());
        }
    }

    /* Fingerprints of the attributes the agent registered for, so that reload-agent can
     * tell which of them changed. */
    std::map<std::string, uint64_t> seen_values() const
    {
        // The file holds one "name number" pair per line, as remember_values writes it. A missing
        // file gives an empty map, which reload takes to mean that every registered attribute
        // changed.
        std::map<std::string, uint64_t> seen;
        std::ifstream in(path(".seen"));
        std::string name;
        uint64_t h;
        while (in >> name >> h)
            seen[name] = h;
        return seen;
    }

    // Writes the whole file anew, with fingerprints in place of the values, so a registered
    // password does not appear in it as text.
    void remember_values() const
    {
        if (!persistent())
            return;
        std::string text;
        for (const auto &a : attrs_)
            if (OcfFwIsRegistered(res_, a.first.c_str()))
                text += a.first + ' ' + std::to_string(fingerprint(value(attrs_, a.first))) + '\n';
        OcfFwWriteStateFile(path(".seen").c_str(), text.c_str());
    }

    // Both marks are taken before the call, so that the cause, the policy word and the remote
    // state come from this reading and not from an older one. If the call logs no state, rsg_ goes
    // back to unknown rather than keeping the previous value.
    int32_t monitor()
    {
        mark_ = OcfFwNumberedCount();
        const int32_t debug_mark = OcfFwDebugCount();
        arm();
        const int32_t m = ep_.monitor(res_, args_.data(), nullptr);
        measure();
        rsg_ = remote_state_since(debug_mark);
        return m;
    }

    // m must be the result of the latest monitor(), because the policy word is searched from that
    // call's mark. An unknown result is not stopped. An intentional offline counts only for the
    // policies RemoteOffline and RemoteFaulted, so with RemotePartial a stop keeps working on the
    // group.
    bool stopped(int32_t m) const
    {
        if (m == MON_OFFLINE)
            return true;
        /* Offline or faulted remotely is stopped too; partial means members still run. */
        const std::string policy = policy_of_last_notice(mark_);
        return m == MON_INTENTIONAL_OFFLINE &&
               (policy == "RemoteOffline" || policy == "RemoteFaulted");
    }

    // Gives for instance "remote group web is OFFLINE|FAULTED on nodeb". It is empty when the last
    // monitor showed no state, and callers test for that.
    std::string remote_words() const
    {
        if (!rsg_.known)
            return std::string();
        return "remote group " + group_ + " is " + state_words(rsg_.state) +
               (rsg_.system.empty() ? "" : " on " + rsg_.system);
    }

    /* Why the remote group cannot come online within this start, or empty while it may. */
    std::string will_not_come_online() const
    {
        // A group that is starting or stopping is still moving, so even a fault bit beside those
        // does not count against it.
        if (!rsg_.known || (rsg_.state & (STATE_STARTING | STATE_STOPPING)))
            return std::string();
        if (rsg_.state & STATE_FAULTED)
            return remote_words();
        // An exact comparison, not a test of one bit: only a group that is purely offline is
        // waiting for a start that MonitorOnly does not send.
        if (rsg_.state == STATE_OFFLINE &&
            equal_nocase(stripped(value(attrs_, "ControlMode")), "MonitorOnly"))
            return remote_words() + " and MonitorOnly does not start it";
        return std::string();
    }

    /* Why the last step failed; when the action's deadline cut it, why the earlier steps
     * failed, which is why time ran out. */
    Cause last_cause(int32_t last_step, int32_t action_start) const
    {
        Cause c = cause_since(last_step, attrs_);
        if (cut_short(c.text)) {
            // Widens the search from the last step to the whole action, where an earlier call may
            // have logged why the time was used up.
            Cause older = cause_since(action_start, attrs_);
            if (!older.text.empty())
                c = older;
        }
        return c;
    }

    /* Room for a pause and one more call as slow as the slowest so far. */
    bool time_left() const { return clock_.now_ms() + ctx_.poll_ms + longest_step_ <= deadline_; }
    // Like time_left but without the pause, for a call that follows immediately.
    bool any_time() const { return clock_.now_ms() + longest_step_ < deadline_; }

    Outcome start();
    Outcome stop();
    Outcome stop_removed();
    Outcome monitor_action();
    Outcome reload();

    const Context &ctx_;
    const Attributes &attrs_;
    const EntryPoints &ep_;
    const Clock &clock_;
    std::vector<const char *> args_;
    const char *res_;
    const std::string group_;
    // On the scale of clock_.now_ms(), already reduced by the margin of action_budget_ms.
    int64_t deadline_;
    int32_t mark_ = 0; /* numbered messages before the last monitor */
    int64_t step_started_ = 0;
    // Grows only when the caller gave no set_deadline; see measure().
    int64_t longest_step_ = 0;
    RemoteState rsg_; /* as the last monitor read it */
};

// The order of the steps matters. Configuration and placement are judged before any entry point is
// called, a removed resource is dealt with before the open, and the open comes before the action
// itself.
Outcome Runner::run()
{
    // A recurring monitor would repeat the same warnings at each interval, so they are left to the
    // other actions and to probes.
    const bool recurring = ctx_.action == "monitor" && ctx_.interval_ms != 0;
    if (!recurring)
        for (const std::string &name : ctx_.unknown_params)
            OcfFwLog("WARNING",
                     ("parameter " + name + " is unknown to the agent and ignored").c_str());

    std::vector<std::string> problems = check(attrs_);
    const Place place = placement();
    // Treated like a configuration problem, so the rules for refused configurations below cover
    // it, including the special case for stop.
    if (place == Place::NoGroup)
        problems.push_back("resource " + ctx_.resource +
                           " is in no group (the agent follows its local group)");
    if (!problems.empty()) {
        std::string reason;
        for (const std::string &p : problems)
            reason += (reason.empty() ? "" : "; ") + p;
        /* Every action refuses such a configuration before it sends anything, so no start
         * with it can have changed the remote group: there is nothing to stop. Unless a
         * start with an earlier configuration brought the group online here: that stop
         * cannot be done, and saying so is the only honest answer. */
        if (ctx_.action == "stop") {
            if (started_here())
                return {OCF_ERR_CONFIGURED, reason + "; remote group " + group_ +
                                                " was started here and may still run"};
            OcfFwLog("INFO",
                     ("stop sends nothing, the configuration is refused: " + reason).c_str());
            return {OCF_SUCCESS, ""};
        }
        return {OCF_ERR_CONFIGURED, reason};
    }
    // Must stand before the open below, which would write the very marker that is_open looks for
    // and turn a resource that was never opened into one that needs a remote stop.
    if (ctx_.action == "stop" && place == Place::Removed) {
        /* Never opened here (every action refused it): it cannot have started anything. */
        if (!is_open())
            return {OCF_SUCCESS, ""};
        return stop_removed();
    }
    if (ctx_.action == "start" && place == Place::Removed)
        return {OCF_ERR_CONFIGURED,
                "resource " + ctx_.resource + " is not in the cluster's configuration"};

    const bool probe = ctx_.action == "monitor" && ctx_.interval_ms == 0;
    /* The framework opens a resource before anything else is asked of it; Pacemaker
     * probes whenever a node learns of a resource or has forgotten its state. */
    if (probe || !is_open())
        open_resource();
    if (ctx_.action == "start")
        return start();
    if (ctx_.action == "stop")
        return stop();
    if (ctx_.action == "monitor")
        return monitor_action();
    // Only reload-agent is left, since run_action lets no other action through.
    return reload();
}

// Sends the online once and then polls. It ends when the group is online, when a cause is
// permanent, when enough consecutive polls show that it will not come up, or when no time is left
// for another round. Only the first of these writes the ".started" marker.
Outcome Runner::start()
{
    // Marks the beginning of the whole action, which last_cause needs when the last call was
    // merely cut short.
    const int32_t from = OcfFwNumberedCount();
    arm();
    const uint32_t online = ep_.online(res_, args_.data());
    measure();
    if (online == 2)
        return {OCF_ERR_CONFIGURED, "the argument list lacks an attribute"};
    const std::string not_started = "remote group " + group_ + " not started";
    Cause cause = cause_since(from, attrs_);
    if (cause.permanent) {
        remember_values();
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_started)};
    }
    // The first reading follows without a pause, so a group that is already online costs no
    // waiting.
    int32_t m = monitor();
    int hopeless = 0;
    while (m != MON_ONLINE) {
        cause = cause_since(mark_, attrs_);
        if (cause.permanent)
            break;
        const std::string never = will_not_come_online();
        // One promising poll starts the count again: four faulted readings and then a starting one
        // leave it at 0, and five more bad ones in a row are needed to give up.
        hopeless = never.empty() ? 0 : hopeless + 1;
        if (hopeless >= kPermanentPolls) {
            remember_values();
            return {OCF_ERR_GENERIC, cause_first(never, not_started)};
        }
        // Checked before the pause, so the action does not sleep into its own deadline and then
        // have no time to read the result.
        if (!time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
    }
    remember_values();
    if (m == MON_ONLINE) {
        set_started(true);
        return {OCF_SUCCESS, ""};
    }
    if (cause.permanent)
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_started)};
    cause = last_cause(mark_, from);
    // If no failure was logged, the last known remote state is the best explanation; if that is
    // missing too, the context stands alone.
    const std::string why = cause.text.empty() ? remote_words() : cause.text;
    return {OCF_ERR_GENERIC, cause_first(why, "remote group " + group_ +
                                                  " did not come online in time (last monitor: " +
                                                  result_name(m) + ")")};
}

// Works in three stages: send the offline, watch the group for as long as that call asks, then
// clean repeatedly until the group is offline or the time is up. Success rests on a monitor that
// shows the group stopped, not on the answers of offline or clean.
Outcome Runner::stop()
{
    const std::string not_stopped = "remote group " + group_ + " not stopped";
    const int32_t first = OcfFwNumberedCount();
    int32_t from = first;
    arm();
    const uint32_t wait_s = ep_.offline(res_, args_.data());
    measure();
    Cause cause = cause_since(from, attrs_);
    if (cause.permanent)
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
    // The wait runs from now but not past the deadline: with 115 s left, an answer of 30 gives 30
    // s and one of 300 gives 115 s. The cast to 64 bits comes before the multiplication, so a
    // large number of seconds does not overflow.
    const int64_t window =
        std::min<int64_t>(clock_.now_ms() + static_cast<int64_t>(wait_s) * 1000, deadline_);
    // If there is no time for a reading the result stays unknown, which counts as not stopped.
    int32_t m = any_time() ? monitor() : MON_UNKNOWN;
    from = mark_;
    // With a wait of 0 and a poll interval above 0 the condition fails at once, and the stop goes
    // straight on to clean.
    while (!stopped(m) && clock_.now_ms() + ctx_.poll_ms <= window && time_left()) {
        if ((cause = cause_since(from, attrs_)).permanent)
            return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
        from = mark_;
    }
    uint32_t cleaned = 0;
    bool tried_clean = false;
    /* Not offline within the wait: clean (which sends the offline again while it can)
     * until the remote group is offline or the stop's time is up. */
    while (!stopped(m) && time_left()) {
        // Taken before clean, so the check after the monitor sees the messages of both calls.
        from = OcfFwNumberedCount();
        arm();
        cleaned = ep_.clean(res_, 0, args_.data());
        measure();
        tried_clean = true;
        // Even a clean that answered 0 does not make the stop succeed when no reading can confirm
        // it; its answer only appears in the reason.
        if (!any_time())
            break;
        m = monitor();
        if ((cause = cause_since(from, attrs_)).permanent)
            return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
        if (stopped(m) || !time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
    }
    // The only way to success, and the only place in this method that clears the ".started"
    // marker.
    if (stopped(m)) {
        set_started(false);
        return {OCF_SUCCESS, ""};
    }
    std::string context =
        "remote group " + group_ + " did not go offline (last monitor: " + result_name(m);
    if (tried_clean)
        context += cleaned == 0 ? ", clean succeeded" : ", clean failed";
    // from marks the last step and first the beginning of the stop, so a step that was cut short
    // is explained by what failed earlier.
    cause = last_cause(from, first);
    const std::string why = cause.text.empty() ? remote_words() : cause.text;
    return {OCF_ERR_GENERIC, cause_first(why, context + ")")};
}

Outcome Runner::stop_removed()
{
    /* Pacemaker stops a resource that was removed from its configuration; the monitor then
     * cannot find the local group, so clean (which answers 0 once the remote group is
     * offline) decides alone. The agent's failed lookups of that group are expected here. */
    OcfFwExpectMessage(9);
    // The call with 0 after the loop belongs to these two and comes before both returns, so
    // failing paths pass it as well.
    OcfFwExpectMessage(17);
    const std::string not_stopped = "remote group " + group_ + " not stopped (removed resource)";
    int32_t from = OcfFwNumberedCount();
    arm();
    ep_.offline(res_, args_.data());
    measure();
    Cause cause = cause_since(from, attrs_);
    // Starts as a failure: if the offline already met a permanent cause the loop is skipped, and
    // this must not read as a clean that succeeded.
    uint32_t cleaned = 1;
    while (!cause.permanent) {
        from = OcfFwNumberedCount();
        arm();
        cleaned = ep_.clean(res_, 0, args_.data());
        measure();
        cause = cause_since(from, attrs_);
        // Time is checked only after a clean, so one is tried even when little is left, unless the
        // cause is already permanent.
        if (cleaned == 0 || !time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
    }
    OcfFwExpectMessage(0);
    if (cause.permanent || cleaned != 0)
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped + ", clean failed")};
    // The markers go only after success. After a failure ".open" remains, so a repeated stop comes
    // back here instead of being answered as a resource that was never opened.
    set_started(false);
    close_resource();
    return {OCF_SUCCESS, ""};
}

// Takes a single reading without polling and turns it into an exit code with a reason.
Outcome Runner::monitor_action()
{
    const int32_t m = monitor();
    const int rc = monitor_rc(m);
    const Cause cause = cause_since(mark_, attrs_);
    // Comes before the result is used, so a refused login is reported as an error whatever state
    // the monitor returned.
    if (cause.permanent)
        return {OCF_ERR_GENERIC, cause.text};
    if (rc == OCF_DEGRADED) {
        // The word names the configured policy that turned a failure into a degraded result, for
        // instance "remote group web is OFFLINE (RemoteOffline)".
        const std::string policy = policy_of_last_notice(mark_);
        const std::string state = remote_words();
        return {rc, (state.empty() ? "remote group " + group_ + " is not online" : state) +
                        (policy.empty() ? "" : " (" + policy + ")")};
    }
    if (rc == OCF_ERR_GENERIC)
        return {rc, cause_first(cause.text, "state of remote group " + group_ + " unknown")};
    // The reason is passed on with the result, but finish does not log it, because a stopped group
    // is an ordinary answer to a monitor.
    if (rc == OCF_NOT_RUNNING)
        return {rc, remote_words()};
    return {rc, ""};
}

// Compares the stored fingerprints with the present values and calls attr_changed once for each
// registered attribute that differs. If run() has just opened the resource and stored its values,
// they already agree and nothing is called.
Outcome Runner::reload()
{
    const std::map<std::string, uint64_t> seen = seen_values();
    for (const auto &a : attrs_) {
        if (!OcfFwIsRegistered(res_, a.first.c_str()))
            continue;
        auto it = seen.find(a.first);
        // An attribute without a stored fingerprint counts as changed, so a lost ".seen" file
        // leads to extra calls rather than a missed change.
        if (it == seen.end() || it->second != fingerprint(value(attrs_, a.first)))
            ep_.attr_changed(res_, res_, nullptr, nullptr);
    }
    // After the calls, so the next reload compares with the values that were just announced.
    remember_values();
    return {OCF_SUCCESS, ""};
}

// Every return of run_action goes through here. The full reason is logged before it is shortened,
// and a degraded result is a warning where other failures are errors.
Outcome finish(Outcome out, const Context &ctx)
{
    if (ctx.set_deadline)
        ctx.set_deadline(0);
    /* The whole story goes to the log; Pacemaker keeps only the first 128 characters. */
    if (out.rc != OCF_SUCCESS && out.rc != OCF_NOT_RUNNING && !out.reason.empty())
        OcfFwLog(out.rc == OCF_DEGRADED ? "WARNING" : "ERROR",
                 (ctx.action + ": " + out.reason).c_str());
    out.reason = fit_reason(out.reason);
    return out;
}

} /* namespace */

// validate-all is answered without a runner and so without any entry point, marker file or contact
// with the remote cluster. The metadata action is not served here: it would be answered as not
// implemented, since its text comes from meta_data().
Outcome run_action(const Context &ctx, const Attributes &attrs, const EntryPoints &ep,
                   const Clock &clock)
{
    if (ctx.action == "validate-all") {
        for (const std::string &name : ctx.unknown_params)
            OcfFwLog("WARNING",
                     ("parameter " + name + " is unknown to the agent and ignored").c_str());
        std::vector<std::string> problems = check(attrs);
        // Only a resource outside a group is refused. One that is removed or whose place is
        // unknown can still validate.
        if (ctx.placement && ctx.placement(ctx.resource) == Place::NoGroup)
            problems.push_back("resource " + ctx.resource +
                               " is in no group (the agent follows its local group)");
        std::string reason;
        for (const std::string &p : problems)
            reason += (reason.empty() ? "" : "; ") + p;
        return finish({reason.empty() ? OCF_SUCCESS : OCF_ERR_CONFIGURED, reason}, ctx);
    }
    if (ctx.action != "start" && ctx.action != "stop" && ctx.action != "monitor" &&
        ctx.action != "reload-agent")
        return finish({OCF_ERR_UNIMPLEMENTED, "action " + ctx.action + " is not implemented"}, ctx);
    // Must come before the runner is made, because the runner builds file paths from this name.
    if (!usable_resource_name(ctx.resource))
        return finish(
            {OCF_ERR_CONFIGURED, "resource name " + quoted(ctx.resource) + " is not usable"}, ctx);
    return finish(Runner(ctx, attrs, ep, clock).run(), ctx);
}

} /* namespace ocf */
