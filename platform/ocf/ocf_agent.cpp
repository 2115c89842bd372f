/*
 * Turns one Pacemaker action into calls on the agent module's entry points, and their answers into
 * an OCF exit code with a reason. The parameter table drives both the meta-data and the reading of
 * the environment; the attributes read there become the argument list passed to the module.
 * run_action hands the real actions to a Runner, which checks the attributes, opens the resource
 * if needed, and polls the monitor until the wanted state or a deadline is reached. As each action
 * is a new process, marks in the state folder carry what must last between them, while the
 * framework's numbered messages explain results within one.
 */
#include "ocf_agent.h"

#include "ocf_framework.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ocf {

namespace {

// Added by meta_data to the long description of each reloadable parameter.
const char *const kReloadNote = " A change takes effect without a restart of the resource.";

} // namespace

// After name, type and fallback come three flags: reloadable, secret and list. A null fallback
// makes a parameter required, while an empty one means optional with an empty default. The order
// here is also the order of the meta-data and of the module's argument list.
const std::vector<Param> &params()
{
    static const std::vector<Param> table = {
        {"IpAddress", "string", nullptr, true, false, false, "Address of the remote cluster",
         "Address of the remote cluster, where it accepts remote connections (TLS)."},
        {"Port", "integer", "14141", true, false, false, "Port of the remote cluster",
         "TLS port of the remote cluster. A value that is not a number from 1 to 65535 means "
         "14141."},
        {"Username", "string", nullptr, true, false, false, "User in the remote cluster",
         "User name for the remote cluster; the user must be allowed to control its groups."},
        {"Password", "string", nullptr, true, true, false, "Encoded password",
         "The user's password in its encoded form: for n characters, 2n + 1 characters. It is "
         "never shown, logged or stored."},
        {"GroupName", "string", nullptr, false, false, false, "Remote group",
         "Name of the group in the remote cluster that this resource stands for."},
        {"HRXSysName", "string", nullptr, false, false, false, "Remote node, or ANY",
         "Node of the remote cluster on which to bring the group online, or ANY for any node "
         "(any case). Blanks and tabs are removed."},
        {"ControlMode", "string", nullptr, false, false, false, "OnOff, OnlineOnly or MonitorOnly",
         "OnOff: start and stop drive the remote group. OnlineOnly: start drives it, stop "
         "leaves it running. MonitorOnly: the remote group is only watched, nothing is sent. "
         "Any case; blanks and tabs are ignored."},
        {"OfflineWaitTime", "integer", "0", true, false, false, "Seconds a stop waits",
         "Seconds that a stop waits for the remote group to go offline after the offline "
         "command, within the stop's timeout, before it cleans up. Not a number means 0."},
        {"DomainType", "string", "", true, false, false, "Domain type",
         "Domain type for the remote connection; empty: not used."},
        {"BrokerIp", "string", "", true, false, false, "Broker address",
         "Broker address for the remote connection; empty: not used."},
        {"ReturnIntOffline", "string", "", true, false, true, "Remote states reported as degraded",
         "Up to three of RemoteOffline, RemoteFaulted and RemotePartial (exact case), separated "
         "by blanks or commas: remote group states that the monitor reports as degraded (no "
         "recovery) while the local group runs, instead of a failure."},
    };
    return table;
}

// Name, timeout and interval in seconds. The timeouts are not just advertised: action_budget_ms
// falls back on them when Pacemaker passes none.
const std::vector<ActionInfo> &actions()
{
    static const std::vector<ActionInfo> table = {
        {"start", 120, 0},        {"stop", 120, 0},        {"monitor", 30, 30},
        {"reload-agent", 30, 0},  {"validate-all", 10, 0}, {"meta-data", 5, 0},
    };
    return table;
}

namespace {

// Working one character at a time keeps the ampersand of an inserted entity from being escaped
// again. Apostrophes may stay, because attribute values are written in double quotes.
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

// Removes blanks inside the text as well as around it, so "Online Only" becomes "OnlineOnly".
std::string stripped(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// The lengths are compared first because std::equal reads as many characters of b as a has.
bool equal_nocase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for negative values other than
               // EOF, which a plain char above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Separators in a row produce no empty items: "RemoteOffline, RemotePartial" gives two words, and
// a text of blanks gives an empty list.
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

} // namespace

// Built from the same tables the actions use, so a new parameter or a changed timeout shows up
// here without further edits.
std::string meta_data()
{
    std::ostringstream x;
    /* The stock DTD predates OCF 1.1: the internal subset declares what 1.1 adds
     * (reloadable and private parameters, the reload-agent action). */
    x << "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE resource-agent SYSTEM \"ra-api-1.dtd\" [\n"
         "<!ATTLIST parameter reloadable (0|1) \"0\" private (0|1) \"0\">\n"
         "<!ATTLIST action name CDATA #REQUIRED>\n"
         "]>\n"
         "<resource-agent name=\"RemoteGroup\" version=\"1.0\">\n"
         "<version>1.1</version>\n"
         "<longdesc lang=\"en\">\n"
         "Stands for a group in another cluster: start brings that remote group online, stop "
         "takes it offline, and monitor reports its state combined with the state of the local "
         "group that holds this resource.\n"
         "</longdesc>\n"
         "<shortdesc lang=\"en\">Group in a remote cluster</shortdesc>\n"
         "<parameters>\n";
    for (const Param &p : params()) {
        x << "<parameter name=\"" << p.name << "\"";
        if (!p.fallback)
            x << " required=\"1\"";
        if (p.reloadable)
            x << " reloadable=\"1\"";
        if (p.secret)
            x << " private=\"1\"";
        x << ">\n<longdesc lang=\"en\">" << xml_escape(p.longdesc)
          << (p.reloadable ? kReloadNote : "") << "</longdesc>\n"
          << "<shortdesc lang=\"en\">" << xml_escape(p.shortdesc) << "</shortdesc>\n"
          << "<content type=\"" << p.type << "\"";
        // An empty fallback is still printed, as an empty default; only a null one, or that of a
        // secret parameter, is left out.
        if (p.fallback && !p.secret)
            x << " default=\"" << xml_escape(p.fallback) << "\"";
        x << "/>\n</parameter>\n";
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

// Yields one entry per parameter in table order, set or not. A required parameter that is missing
// becomes empty text, which check reports later.
Attributes read_attributes(const Getenv &getenv)
{
    Attributes attrs;
    for (const Param &p : params()) {
        const std::string key = std::string("OCF_RESKEY_") + p.name;
        const char *set = getenv(key.c_str());
        // The fallback applies only when the variable is absent. One that is set but empty stays
        // empty, so an empty Port is passed on as such and not as 14141.
        const std::string text = set ? set : (p.fallback ? p.fallback : "");
        if (p.list)
            attrs.emplace_back(p.name, split_list(text));
        else
            attrs.emplace_back(p.name, std::vector<std::string>{text});
    }
    return attrs;
}

// Flattens the attributes to name, count, values, ended by a null pointer: a Port of 14141 gives
// "Port", "1", "14141", and an empty ReturnIntOffline gives its name and "0". The pointers lead
// into attrs, which must outlive the list and stay unchanged.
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
        // The table ends at 64, so a longer list is cut there. Count and values use the same n,
        // otherwise a reader would take values for names.
        const size_t n = std::min<size_t>(a.second.size(), counts.size() - 1);
        list.push_back(a.first.c_str());
        list.push_back(counts[n].c_str());
        for (size_t i = 0; i < n; ++i)
            list.push_back(a.second[i].c_str());
    }
    list.push_back(nullptr);
    return list;
}

// The result points into attrs, so it is valid only as long as they are; null means the name is
// absent.
const std::vector<std::string> *find(const Attributes &attrs, const std::string &name)
{
    for (const auto &a : attrs)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// An absent name, an empty list and an empty text all give an empty string, so callers need a
// single test.
std::string value(const Attributes &attrs, const std::string &name)
{
    const std::vector<std::string> *v = find(attrs, name);
    return v && !v->empty() ? v->front() : std::string();
}

// Gathers every problem instead of stopping at the first, so that one run reports them together.
// An empty result means the attributes are usable. Messages name a missing Password but never
// quote a value of it.
std::vector<std::string> check(const Attributes &attrs)
{
    std::vector<std::string> problems;
    for (const char *name : {"IpAddress", "Username", "Password", "GroupName"})
        if (value(attrs, name).empty())
            problems.push_back(std::string(name) + " is not set");
    // A value made only of blanks and tabs counts as unset, because they are removed before use.
    if (stripped(value(attrs, "HRXSysName")).empty())
        problems.push_back("HRXSysName is not set");
    // Compared without blanks and without regard to case, so "online only" passes as OnlineOnly.
    const std::string mode = stripped(value(attrs, "ControlMode"));
    if (mode.empty())
        problems.push_back("ControlMode is not set");
    else if (!equal_nocase(mode, "OnOff") && !equal_nocase(mode, "OnlineOnly") &&
             !equal_nocase(mode, "MonitorOnly"))
        problems.push_back("ControlMode \"" + mode +
                           "\" is none of OnOff, OnlineOnly, MonitorOnly");
    if (const std::vector<std::string> *policy = find(attrs, "ReturnIntOffline")) {
        if (policy->size() > 3)
            problems.push_back("ReturnIntOffline has more than three values");
        // Unlike ControlMode, these words must match in exact case: "remoteoffline" is reported as
        // a problem.
        for (const std::string &v : *policy)
            if (v != "RemoteOffline" && v != "RemoteFaulted" && v != "RemotePartial")
                problems.push_back("ReturnIntOffline value \"" + v +
                                   "\" is none of RemoteOffline, RemoteFaulted, RemotePartial");
    }
    return problems;
}

// An intentional offline becomes a degraded success, which triggers no recovery. A result outside
// the three known ones is an error, not a stopped resource.
int monitor_rc(int32_t result)
{
    switch (result) {
    case MON_ONLINE: return OCF_SUCCESS;
    case MON_OFFLINE: return OCF_NOT_RUNNING;
    case MON_INTENTIONAL_OFFLINE: return OCF_DEGRADED;
    default: return OCF_ERR_GENERIC;
    }
}

// Mixes in each byte by exclusive or and a multiplication that wraps at 64 bits, so order matters
// as well as content. The results are stored in the .seen file and compared by later processes;
// changing either constant would make unchanged attributes look changed at the next reload.
uint64_t fingerprint(const std::string &text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Collects the functions the module has put into the framework's slots, so it must run after the
// module's startup. The slot numbers and the casts have to match what the module registered, as
// neither can be checked here.
bool entry_points_from_framework(EntryPoints *out)
{
    EntryPoints ep;
    ep.attr_changed = reinterpret_cast<decltype(ep.attr_changed)>(OcfFwEntryPoint(1));
    ep.clean = reinterpret_cast<decltype(ep.clean)>(OcfFwEntryPoint(2));
    ep.close = reinterpret_cast<decltype(ep.close)>(OcfFwEntryPoint(3));
    ep.monitor = reinterpret_cast<decltype(ep.monitor)>(OcfFwEntryPoint(5));
    ep.offline = reinterpret_cast<decltype(ep.offline)>(OcfFwEntryPoint(6));
    ep.online = reinterpret_cast<decltype(ep.online)>(OcfFwEntryPoint(7));
    ep.open = reinterpret_cast<decltype(ep.open)>(OcfFwEntryPoint(8));
    ep.shutdown = reinterpret_cast<decltype(ep.shutdown)>(OcfFwEntryPoint(10));
    *out = ep;
    // shutdown is not required, so callers test it before use. The structure is filled in even
    // when the answer is false.
    return ep.attr_changed && ep.clean && ep.close && ep.monitor && ep.offline && ep.online &&
           ep.open;
}

// Based on the steady clock, so setting the system time neither shortens nor extends a deadline.
// run_action receives the clock as an argument, so another one can take its place.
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

// The time an action may use: its timeout less a margin for reporting the result before Pacemaker
// ends the process. An action that is not in the table and has no timeout gets 20000 ms.
int64_t action_budget_ms(const Context &ctx)
{
    int64_t timeout = ctx.timeout_ms;
    if (timeout <= 0) {
        timeout = 20000;
        for (const ActionInfo &a : actions())
            if (ctx.action == a.name)
                timeout = a.timeout_s * 1000LL;
    }
    // A tenth of the timeout, but at least 1 and at most 5 seconds: 120000 ms leaves 115000, 30000
    // leaves 27000 and 5000 leaves 4000. A timeout of 500 would go negative and is raised to 0.
    const int64_t margin = std::clamp<int64_t>(timeout / 10, 1000, 5000);
    return std::max<int64_t>(0, timeout - margin);
}

// The name becomes part of file names in the state folder, so it must not be able to point outside
// it.
bool usable_resource_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

namespace {

const char *result_name(int32_t m)
{
    switch (m) {
    case MON_ONLINE: return "online";
    case MON_OFFLINE: return "offline";
    case MON_INTENTIONAL_OFFLINE: return "intentional offline";
    default: return "unknown";
    }
}

/* The policy word behind an intentional offline, from the notice the monitor logged. */
std::string policy_of_last_notice(int32_t from, std::string *text)
{
    static const std::map<int32_t, const char *> words = {
        {16820, "RemoteOffline"}, {16821, "RemoteFaulted"}, {16822, "RemotePartial"}};
    // Goes from the newest message back to from, the count taken before the last monitor, so a
    // notice from an earlier monitor cannot explain the present result. Without a match the answer
    // is empty.
    for (int32_t i = OcfFwNumberedCount() - 1; i >= from; --i) {
        int32_t num = 0;
        const char *t = nullptr;
        OcfFwNumberedGet(i, &num, nullptr, &t);
        auto it = words.find(num);
        if (it != words.end()) {
            if (text)
                *text = t ? t : "";
            return it->second;
        }
    }
    return std::string();
}

/* The last failure the agent reported, to tell Pacemaker why. */
std::string last_error()
{
    // Unlike the policy search this covers all messages of the process, so a failure logged while
    // opening or going online can still explain a later timeout.
    for (int32_t i = OcfFwNumberedCount() - 1; i >= 0; --i) {
        int32_t num = 0, sev = 0;
        const char *t = nullptr;
        OcfFwNumberedGet(i, &num, &sev, &t);
        if (sev == 1 && t)
            return "[" + std::to_string(num) + "] " + t;
    }
    return std::string();
}

// Appends the last logged failure after a colon, or leaves the reason as it is when none was
// logged.
std::string with_cause(std::string reason)
{
    const std::string cause = last_error();
    if (!cause.empty())
        reason += ": " + cause;
    return reason;
}

// Carries out one action. It keeps references to the context, attributes, entry points and clock,
// and args_ and res_ point into them, so all of these must outlive it. The deadline is fixed at
// construction, so opening the resource already uses up part of the time.
class Runner {
public:
    Runner(const Context &ctx, const Attributes &attrs, const EntryPoints &ep, const Clock &clock)
        : ctx_(ctx), attrs_(attrs), ep_(ep), clock_(clock), args_(argument_list(attrs)),
          res_(ctx.resource.c_str()), deadline_(clock.now_ms() + action_budget_ms(ctx))
    {
    }

    Outcome run();

private:
    // For a resource "web" and the suffix ".open" this gives web.open in the state folder.
    std::string path(const char *suffix) const { return ctx_.state_dir + "/" + ctx_.resource + suffix; }
    bool persistent() const { return !ctx_.state_dir.empty(); }

    // The mark file tells a later process that open has been called. Without a state folder the
    // answer is false, so each action opens the resource anew.
    bool is_open() const
    {
        struct stat st;
        return persistent() && ::stat(path(".open").c_str(), &st) == 0;
    }

    // The mark is written only after open returns, so a process killed inside it leaves none and
    // the next action opens again. The values are remembered last, so attributes registered during
    // open are included.
    void open_resource()
    {
        ep_.open(res_, args_.data());
        if (persistent())
            std::ofstream(path(".open"), std::ios::trunc) << "\n";
        remember_values();
    }

    // Removing both marks makes a later action with this name start from a fresh open.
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
        // Reads pairs of name and number until the first that does not parse. A missing file gives
        // an empty map, which makes each registered attribute look changed.
        std::map<std::string, uint64_t> seen;
        std::ifstream in(path(".seen"));
        std::string name;
        uint64_t h;
        while (in >> name >> h)
            seen[name] = h;
        return seen;
    }

    // Stores fingerprints, not the values, and only for registered attributes. The new file is
    // completed first and then renamed over the old one, so a process killed midway leaves the old
    // list whole.
    void remember_values() const
    {
        if (!persistent())
            return;
        const std::string tmp = path(".seen.new");
        {
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto &a : attrs_)
                if (OcfFwIsRegistered(res_, a.first.c_str()))
                    out << a.first << ' ' << fingerprint(value(attrs_, a.first)) << '\n';
        }
        ::chmod(tmp.c_str(), 0600);
        ::rename(tmp.c_str(), path(".seen").c_str());
    }

    int32_t monitor()
    {
        // Taken before the call, so that only notices logged by this monitor are used to interpret
        // its result.
        mark_ = OcfFwNumberedCount();
        return ep_.monitor(res_, args_.data(), nullptr);
    }

    bool stopped(int32_t m) const
    {
        if (m == MON_OFFLINE)
            return true;
        /* Offline or faulted remotely is stopped too; partial means members still run. */
        const std::string policy = policy_of_last_notice(mark_, nullptr);
        return m == MON_INTENTIONAL_OFFLINE &&
               (policy == "RemoteOffline" || policy == "RemoteFaulted");
    }

    // Asks whether a whole poll pause still fits: with a pause of 1000 ms and 800 left the answer
    // is no, so a loop does not sleep past the deadline.
    bool time_left() const { return clock_.now_ms() + ctx_.poll_ms <= deadline_; }

    Outcome start();
    Outcome stop();
    Outcome monitor_action();
    Outcome reload();

    const Context &ctx_;
    const Attributes &attrs_;
    const EntryPoints &ep_;
    const Clock &clock_;
    std::vector<const char *> args_;
    const char *res_;
    int64_t deadline_;
    int32_t mark_ = 0; /* numbered messages before the last monitor */
};

Outcome Runner::run()
{
    // Checked before the resource is opened, so the module is never called with incomplete
    // attributes.
    const std::vector<std::string> problems = check(attrs_);
    if (!problems.empty()) {
        std::string reason;
        for (const std::string &p : problems)
            reason += (reason.empty() ? "" : "; ") + p;
        return {OCF_ERR_CONFIGURED, reason};
    }
    // Pacemaker runs a probe as a monitor with interval 0, while recurring monitors have a
    // positive one. A probe opens the resource even if the mark file exists.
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
    return reload();
}

// Sends the online command once and then only watches. The monitor runs at least once even if no
// time is left, so the reason can name a real last state.
Outcome Runner::start()
{
    if (ep_.online(res_, args_.data()) == 2)
        return {OCF_ERR_CONFIGURED, "the argument list lacks an attribute"};
    int32_t m = monitor();
    while (m != MON_ONLINE && time_left()) {
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
    }
    // Done on failure too, since the online command has already used the present values and may
    // have changed the registrations.
    remember_values();
    if (m == MON_ONLINE)
        return {OCF_SUCCESS, ""};
    return {OCF_ERR_GENERIC, with_cause("remote group " + value(attrs_, "GroupName") +
                                        " did not come online in time (last monitor: " +
                                        result_name(m) + ")")};
}

Outcome Runner::stop()
{
    /* Pacemaker stops a resource that was removed from its configuration; the monitor then
     * cannot find the local group, so clean (which answers 0 once the remote group is
     * offline) decides alone. */
    if (ctx_.configured && !ctx_.configured(ctx_.resource)) {
        // The monitor is not consulted on this path. Clean runs at least once and is repeated
        // until it answers 0 or no further pause fits.
        ep_.offline(res_, args_.data());
        uint32_t cleaned = ep_.clean(res_, 0, args_.data());
        while (cleaned != 0 && time_left()) {
            clock_.sleep_ms(ctx_.poll_ms);
            cleaned = ep_.clean(res_, 0, args_.data());
        }
        if (cleaned != 0)
            return {OCF_ERR_GENERIC, with_cause("remote group " + value(attrs_, "GroupName") +
                                                " did not go offline (removed resource, clean "
                                                "failed)")};
        // Only after success, so that a failed stop keeps its marks and a repeated one finds the
        // resource still open.
        close_resource();
        return {OCF_SUCCESS, ""};
    }
    const uint32_t wait_s = ep_.offline(res_, args_.data());
    // offline answers how many seconds to wait, and the deadline caps it: 300 seconds asked for
    // under a 115 second budget ends at the budget. Widening before the multiplication avoids a
    // 32-bit overflow. An answer of 0 leads to one monitor and then straight to clean.
    const int64_t window = std::min<int64_t>(clock_.now_ms() + int64_t(wait_s) * 1000, deadline_);
    int32_t m = monitor();
    while (!stopped(m) && clock_.now_ms() + ctx_.poll_ms <= window) {
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
    }
    uint32_t cleaned = 0;
    bool tried_clean = false;
    /* Not offline within the wait: clean (which sends the offline again while it can)
     * until the remote group is offline or the stop's time is up. */
    while (!stopped(m)) {
        // Runs at least once even when the time is used up. Its own answer serves only the
        // message; the monitor that follows decides whether the group has stopped.
        cleaned = ep_.clean(res_, 0, args_.data());
        tried_clean = true;
        m = monitor();
        if (stopped(m) || !time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
    }
    // The resource is not closed here: it is still configured, so its marks stay for the next
    // start or monitor.
    if (stopped(m))
        return {OCF_SUCCESS, ""};
    std::string reason = "remote group " + value(attrs_, "GroupName") +
                         " did not go offline (last monitor: " + result_name(m);
    if (tried_clean)
        reason += cleaned == 0 ? ", clean succeeded" : ", clean failed";
    return {OCF_ERR_GENERIC, with_cause(reason + ")")};
}

// Asks once without polling. A degraded result carries the policy word and the notice text as its
// reason, for example "RemoteFaulted" followed by the message in brackets, and an unknown state
// carries the last logged failure.
Outcome Runner::monitor_action()
{
    const int32_t m = monitor();
    const int rc = monitor_rc(m);
    if (rc == OCF_DEGRADED) {
        std::string text;
        const std::string policy = policy_of_last_notice(mark_, &text);
        return {rc, "remote group " + value(attrs_, "GroupName") + " " +
                        (policy.empty() ? "is not online" : policy) +
                        (text.empty() ? "" : " (" + text + ")")};
    }
    if (rc == OCF_ERR_GENERIC)
        return {rc, with_cause("state unknown")};
    return {rc, ""};
}

// Compares the present values with the fingerprints of an earlier action and tells the module
// about the differences. If run has just opened the resource, the current values were stored then,
// so nothing counts as changed.
Outcome Runner::reload()
{
    const std::map<std::string, uint64_t> seen = seen_values();
    for (const auto &a : attrs_) {
        if (!OcfFwIsRegistered(res_, a.first.c_str()))
            continue;
        auto it = seen.find(a.first);
        // An attribute without a stored fingerprint counts as changed. The call is made once for
        // each changed attribute, so two changes give two calls.
        if (it == seen.end() || it->second != fingerprint(value(attrs_, a.first)))
            ep_.attr_changed(res_, res_, nullptr, nullptr);
    }
    // Makes the present values the new baseline, so a second reload with the same values calls
    // nothing.
    remember_values();
    return {OCF_SUCCESS, ""};
}

} // namespace

// Entry for all actions but meta-data and usage. validate-all and unknown actions return before ep
// is touched, so it may be empty for them; for the rest, the entry points other than shutdown must
// be set.
Outcome run_action(const Context &ctx, const Attributes &attrs, const EntryPoints &ep,
                   const Clock &clock)
{
    if (ctx.action == "validate-all") {
        std::string reason;
        for (const std::string &p : check(attrs))
            reason += (reason.empty() ? "" : "; ") + p;
        return {reason.empty() ? OCF_SUCCESS : OCF_ERR_CONFIGURED, reason};
    }
    if (ctx.action != "start" && ctx.action != "stop" && ctx.action != "monitor" &&
        ctx.action != "reload-agent")
        return {OCF_ERR_UNIMPLEMENTED, "action " + ctx.action + " is not implemented"};
    if (!usable_resource_name(ctx.resource))
        return {OCF_ERR_CONFIGURED, "resource name \"" + ctx.resource + "\" is not usable"};
    // The Runner lives only for this call, so its references to the arguments stay valid
    // throughout.
    return Runner(ctx, attrs, ep, clock).run();
}

} // namespace ocf
