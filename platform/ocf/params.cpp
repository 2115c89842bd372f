/*
 * Holds the table of the resource's parameters and derives from it the meta-data XML, the agent's
 * argument list and the configuration checks. params() joins the rows here with the agent's
 * schema; meta_data(), read_attributes() and unknown_parameters() walk the result. Environment
 * variables become Attributes in read_attributes(), check() and control_mode() judge them, and
 * argument_list() turns them into pointers that last only as long as those Attributes.
 * host_params() takes part in the meta-data and in the search for unknown names but stays out of
 * the Attributes. Shared state is limited to constant tables, the function-local ones filled on
 * first use.
 */
#include "params.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "args/args.h"
#include "args/schema.h"
#include "password/password.h"
#include "platform/pacemaker/hrx_pcmk.h"

namespace ocf {

namespace {

// Starts with a blank because meta_data() appends it directly to the end of a long description.
const char *const kReloadNote = " A change takes effect without a restart of the resource.";

} /* namespace */

// The reference is to a function-local static, so callers may keep it, and pointers to its
// elements, until the program ends.
const std::vector<Param> &params()
{
    /* What OCF adds to each of the agent's attributes, whose names, defaults and lists come
     * from the agent's own schema. */
    struct Row {
        // Index into yna_attributes, from which the name, the fallback and the list flag are
        // taken.
        yna_attribute_id id;
        const char *type;
        // Rows are filled by position, so two swapped flags still compile. A wrong secret flag
        // would put the parameter's default into the meta-data.
        bool reloadable, secret;
        const char *unique_group, *options, *shortdesc, *longdesc;
    };
    /* Two resources with the same address, port and group would drive one remote group. */
    static const char *const kRemote = "remote-group";
    // Row order is the order of the parameters in the meta-data, in the Attributes and in the
    // argument list.
    static const Row rows[] = {
        {YNA_ATTR_IP_ADDRESS, "string", true, false, kRemote, nullptr,
         "Address of the remote cluster",
         "Address or host name of the remote cluster, where it accepts remote connections "
         "(remote-tls-port)."},
        {YNA_ATTR_PORT, "integer", true, false, kRemote, nullptr, "Port of the remote cluster",
         "TLS port of the remote cluster (its remote-tls-port). A value that is not a number "
         "from 1 to 65535 is refused: validate-all, start and monitor answer 6 (not "
         "configured)."},
        {YNA_ATTR_USERNAME, "string", true, false, nullptr, nullptr, "User in the remote cluster",
         "User name for the remote cluster: a member of haclient whose password the remote "
         "cluster's PAM accepts, allowed (with enable-acl) to read the CIB and write the "
         "remote group's target-role and location constraints whose ids begin with "
         "yondra-api-."},
        {YNA_ATTR_PASSWORD, "string", true, true, nullptr, nullptr, "Encoded password",
         "The user's password in its encoded form (yondra-password makes it): for n characters, "
         "2n + 1 characters. The agent never shows, logs or stores it; keep it out of the CIB "
         "with a CIB secret (lrm://, cibsecret set)."},
        {YNA_ATTR_GROUP_NAME, "string", false, false, kRemote, nullptr, "Remote group",
         "Name of the group in the remote cluster that this resource stands for. A change "
         "restarts the resource."},
        {YNA_ATTR_SYS_NAME, "string", false, false, nullptr, nullptr, "Remote node, or ANY",
         "Node of the remote cluster on which to bring the group online, or ANY for any node "
         "(any case). Blanks and tabs are removed. A change restarts the resource."},
        {YNA_ATTR_CONTROL_MODE, "select", true, false, nullptr, "OnOff OnlineOnly MonitorOnly",
         "OnOff, OnlineOnly or MonitorOnly",
         "OnOff: start and stop drive the remote group. OnlineOnly: start drives it, stop "
         "leaves it running. MonitorOnly: the remote group is only watched, nothing is sent "
         "(switch to it before deleting the resource, which would otherwise take the remote "
         "group offline). Any case; blanks and tabs are ignored."},
        {YNA_ATTR_OFFLINE_WAIT_TIME, "integer", true, false, nullptr, nullptr,
         "Seconds a stop waits",
         "Seconds that a stop waits for the remote group to go offline after the offline "
         "command, within the stop's timeout, before it cleans up. Not a number means 0."},
        {YNA_ATTR_DOMAIN_TYPE, "string", true, false, nullptr, nullptr, "Domain type",
         "Domain type of the platform's remote connection; ignored on Pacemaker."},
        {YNA_ATTR_BROKER_IP, "string", true, false, nullptr, nullptr, "Broker address",
         "Broker address of the platform's remote connection; ignored on Pacemaker."},
        {YNA_ATTR_RETURN_INT_OFFLINE, "string", true, false, nullptr, nullptr,
         "Remote states reported as degraded",
         "Up to three of RemoteOffline, RemoteFaulted and RemotePartial (exact case), separated "
         "by blanks or commas: remote group states that the monitor reports as degraded (190, "
         "no recovery) while the local group runs, instead of a failure. RemoteOffline suits "
         "a planned stop of the remote group."},
    };
    // Compares counts only: an attribute added to the schema stops the build until it has a row
    // here, while a repeated id has to be noticed by eye.
    static_assert(sizeof rows / sizeof *rows == YNA_ATTR_COUNT, "every attribute, once");
    // The lambda runs once, on the first call, and the language makes concurrent first calls wait
    // for it. It needs no capture because rows is static.
    static const std::vector<Param> table = [] {
        std::vector<Param> t;
        for (const Row &r : rows) {
            // Param keeps plain pointers, so the schema's texts have to live as long as this
            // table.
            const yna_attribute_schema &a = yna_attributes[r.id];
            t.push_back({a.name, r.type, a.fallback, r.reloadable, r.secret, a.list, r.unique_group,
                         r.options, r.shortdesc, r.longdesc});
        }
        return t;
    }();
    return table;
}

// These parameters have no schema entry, so each row is written out in full in the field order of
// Param; the three flags are reloadable, secret and list.
const std::vector<Param> &host_params()
{
    // The blank-separated options must stay the words that remote_tls() accepts, since the
    // meta-data offers them as the choices.
    static const std::vector<Param> table = {
        {"RemoteTls", "select", "auto", true, false, false, nullptr, "auto certificates anonymous",
         "What the link to the remote cluster requires",
         "certificates: the remote cluster proves who it is with an X.509 certificate signed by "
         "this node's CA, and this node presents its own (remote clusters on Pacemaker 3.0.1 "
         "or later with PCMK_cert_file set); the user and password go to no one else. "
         "anonymous: anonymous TLS, for remote clusters on Pacemaker 2.1 or 3.0.0 (anyone who "
         "answers at IpAddress:Port gets the password). auto: certificates where "
         "/etc/default/yondra names them on this node (CIB_ca_file, CIB_cert_file, "
         "CIB_key_file), else anonymous. Certificates required and none set, or one that "
         "cannot be read: validate-all, probe and start answer 2."},
    };
    return table;
}

// Unset and blank both mean auto, and case does not matter: " Certificates " gives
// HRXPCMK_TLS_CERTIFICATES, while "tls" gives -1, which the caller must test before using the
// result as a mode.
int32_t remote_tls(const std::string &text)
{
    const std::string t = stripped(text);
    if (t.empty() || equal_nocase(t, "auto"))
        return HRXPCMK_TLS_AUTO;
    if (equal_nocase(t, "certificates"))
        return HRXPCMK_TLS_CERTIFICATES;
    if (equal_nocase(t, "anonymous"))
        return HRXPCMK_TLS_ANONYMOUS;
    return -1;
}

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

// Works one character at a time on the input, so the ampersands it writes are not escaped again:
// a<b becomes a&lt;b. An apostrophe passes unchanged, which is enough because meta_data() puts its
// attribute values in double quotes.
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

// Separators in a row count as one and yield no empty value: for "RemoteOffline, RemoteFaulted"
// the comma ends the first word, the blank finds cur empty, and two values result. A text of
// separators alone gives an empty list.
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
    // The last word has no separator after it and would be lost without this.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} /* namespace */

// Removes blanks and tabs everywhere, also inside the text: "On Off" becomes "OnOff". Newlines
// stay.
std::string stripped(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// The size test must come first: std::equal gets no end for b and would read past it if a were
// longer.
bool equal_nocase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // have; hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Descriptions, defaults and options go through xml_escape(), but names, types and unique groups
// are written as they stand, and so is the fixed text below. Any of those must be free of XML's
// special characters. YONDRA_VERSION has to be a string literal, as it is joined to its neighbours
// at compile time.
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
    // A copy, so that appending the host's parameters leaves the shared table as it is.
    std::vector<Param> all = params();
    all.insert(all.end(), host_params().begin(), host_params().end());
    for (const Param &p : all) {
        x << "<parameter name=\"" << p.name << "\"";
        if (p.unique_group)
            x << " unique-group=\"" << p.unique_group << "\"";
        // A null fallback is what makes a parameter required, so the required and default
        // attributes cannot both appear on one parameter.
        if (!p.fallback)
            x << " required=\"1\"";
        if (p.reloadable)
            x << " reloadable=\"1\"";
        x << ">\n<longdesc lang=\"en\">" << xml_escape(p.longdesc)
          << (p.reloadable ? kReloadNote : "") << "</longdesc>\n"
          << "<shortdesc lang=\"en\">" << xml_escape(p.shortdesc) << "</shortdesc>\n"
          << "<content type=\"" << p.type << "\"";
        // A secret's fallback is held back here, though a null fallback still marks it as required
        // above.
        if (p.fallback && !p.secret)
            x << " default=\"" << xml_escape(p.fallback) << "\"";
        if (p.options) {
            x << ">\n";
            // Extraction splits at white space, so "OnOff OnlineOnly MonitorOnly" gives three
            // option elements; an option therefore cannot contain a blank.
            std::istringstream options(p.options);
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
        // An interval of 0 is left out: of the present actions only monitor gets one,
        // interval="30s".
        if (a.interval_s > 0)
            x << " interval=\"" << a.interval_s << "s\"";
        x << "/>\n";
    }
    x << "</actions>\n</resource-agent>\n";
    return x.str();
}

// The lookup is passed in, so the variables can come from any source. A fallback applies only when
// the lookup returns null: a variable set to an empty text stays empty, and check() then sees it
// as such.
Attributes read_attributes(const Getenv &getenv)
{
    Attributes attrs;
    for (const Param &p : params()) {
        const std::string key = std::string("OCF_RESKEY_") + p.name;
        const char *set = getenv(key.c_str());
        // A required parameter that is not set becomes an empty text instead of being dropped, so
        // every parameter of the table has an entry.
        const std::string text = set ? set : (p.fallback ? p.fallback : "");
        // A list may end up with no values at all, while any other parameter has exactly one,
        // possibly empty.
        if (p.list)
            attrs.emplace_back(p.name, split_list(text));
        else
            attrs.emplace_back(p.name, std::vector<std::string>{text});
    }
    return attrs;
}

// Each attribute becomes its name, its count as text and that many values: two values give name,
// "2", first, second. The pointers go into attrs, so changing or destroying attrs leaves the list
// dangling.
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
        // Keeps the index inside the table of counts, which ends at 64. Count and values use the
        // same n, so they agree even when a longer list is cut: 70 values are passed as "64" and
        // the first 64.
        const size_t n = std::min<size_t>(a.second.size(), counts.size() - 1);
        list.push_back(a.first.c_str());
        list.push_back(counts[n].c_str());
        for (size_t i = 0; i < n; ++i)
            list.push_back(a.second[i].c_str());
    }
    list.push_back(nullptr);
    return list;
}

// Names are compared exactly, and null means no such entry. The pointer goes into attrs and is
// valid only while attrs is unchanged.
const std::vector<std::string> *find(const Attributes &attrs, const std::string &name)
{
    for (const auto &a : attrs)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// Gives the first value only, and an empty text both for an unknown name and for an empty list;
// use find() where the difference or the further values matter.
std::string value(const Attributes &attrs, const std::string &name)
{
    const std::vector<std::string> *v = find(attrs, name);
    return v && !v->empty() ? v->front() : std::string();
}

namespace {

/* The agent keeps these in fields of 1024 characters and refuses longer values. */
const size_t kFieldMax = 1023;

/* An IPv4 or IPv6 address, or a host name of letters, digits and hyphens in dot-separated
 * labels of at most 63 characters (253 in all), no label starting or ending with a hyphen. */
bool address_usable(const std::string &text)
{
    // Sixteen bytes is what inet_pton writes for IPv6, the larger of the two forms. The bytes
    // themselves are not used, only whether the text parsed.
    unsigned char buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1)
        return true;
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    // The comparison includes size() so that a trailing dot is caught: for "a." the second round
    // starts at 2, finds an empty label and refuses the name. For "a.b" start becomes 4 after the
    // last label and the loop ends.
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

/* A value quoted in a reason: short, so that the reason keeps its cause. */
std::string quoted(const std::string &v)
{
    // Up to 24 characters stay whole; from 25 on, 21 characters and three dots make 24 again, with
    // the quotation marks on top.
    return "\"" + (v.size() > 24 ? v.substr(0, 21) + "..." : v) + "\"";
}

// Testing for digits alone rules out signs, and the limit of five characters keeps strtol far from
// overflow. 99999 gets as far as the range test and fails there; 00080 passes as 80.
bool port_usable(const std::string &text)
{
    const std::string t = stripped(text);
    if (t.empty() || t.size() > 5 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long v = std::strtol(t.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535;
}

ControlMode control_mode(const Attributes &attrs)
{
    /* The agent's own reading of it: what the host decides on is what the agent does. */
    const std::string text = value(attrs, yna_attribute_name(YNA_ATTR_CONTROL_MODE));
    // There is no default label, so a compiler can warn when the agent's enumeration gains a
    // value. Until it is handled here, such a value ends as unknown, like YNA_CONTROL_INVALID.
    switch (yna_parse_control_mode(text.c_str())) {
    case YNA_CONTROL_UNSET: return ControlMode::none;
    case YNA_CONTROL_ON_OFF: return ControlMode::on_off;
    case YNA_CONTROL_ONLINE_ONLY: return ControlMode::online_only;
    case YNA_CONTROL_MONITOR_ONLY: return ControlMode::monitor_only;
    case YNA_CONTROL_INVALID: break;
    }
    return ControlMode::unknown;
}

// Collects every problem instead of stopping at the first. The parameter names are spelled out
// here and must match the schema's: value() gives an empty text for a name it does not find, which
// would read as not set.
std::vector<std::string> check(const Attributes &attrs)
{
    std::vector<std::string> problems;
    for (const char *name : {"IpAddress", "Username", "Password", "GroupName"})
        if (value(attrs, name).empty())
            problems.push_back(std::string(name) + " is not set");
    // Tests length alone; the tests of form further down skip values that are empty or too long,
    // so one cause is not reported twice.
    for (const char *name :
         {"IpAddress", "Username", "Password", "GroupName", "HRXSysName", "DomainType", "BrokerIp"})
        if (value(attrs, name).size() > kFieldMax)
            problems.push_back(std::string(name) + " is longer than 1023 characters");
    const std::string address = value(attrs, "IpAddress");
    if (!address.empty() && address.size() <= kFieldMax && !address_usable(address))
        problems.push_back("IpAddress " + quoted(address) +
                           " is neither an address nor a host name");
    // Port has no "not set" message of its own: an empty one is reported here as Port "".
    if (!port_usable(value(attrs, "Port")))
        problems.push_back("Port " + quoted(value(attrs, "Port")) +
                           " is not a number from 1 to 65535");
    // The message leaves the value out, unlike those for the address and the port, because
    // problems are meant to be shown.
    const std::string password = value(attrs, "Password");
    if (!password.empty() && password.size() <= kFieldMax &&
        yna_password_check(password.data(), password.size(), nullptr) != YNA_PASSWORD_OK)
        problems.push_back("Password does not decode (check it with yondra-password --check -)");
    // Tested after stripping, so a name made of blanks counts as not set.
    if (stripped(value(attrs, "HRXSysName")).empty())
        problems.push_back("HRXSysName is not set");
    switch (control_mode(attrs)) {
    case ControlMode::none: problems.push_back("ControlMode is not set"); break;
    case ControlMode::unknown:
        problems.push_back("ControlMode " + quoted(stripped(value(attrs, "ControlMode"))) +
                           " is none of OnOff, OnlineOnly, MonitorOnly");
        break;
    default: break;
    }
    // An absent entry and an empty list both pass, as the policy is optional. The values must
    // match in exact case, each wrong one gets its own message, and repeated values count towards
    // the three.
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

// Reads the names only; the result holds no values. A null env gives an empty result.
std::vector<std::string> unknown_parameters(const char *const *env)
{
    static const std::string prefix = "OCF_RESKEY_";
    std::vector<std::string> unknown;
    for (; env && *env; ++env) {
        const std::string entry = *env;
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        // For OCF_RESKEY_Port=14141 the sign is at 15 and the prefix is 11 long, so four
        // characters remain: Port. Without a sign the count is huge and substr takes the rest of
        // the entry.
        const std::string name = entry.substr(prefix.size(), entry.find('=') - prefix.size());
        /* What Pacemaker adds to every action's parameters. */
        if (name.compare(0, 9, "CRM_meta_") == 0 || name == "crm_feature_set")
            continue;
        // The comparison is exact, so a name that differs from the table only in case is reported
        // as unknown.
        auto named = [&](const Param &p) { return name == p.name; };
        // The host's parameters have to be searched too, or RemoteTls would be reported although
        // the meta-data offers it.
        const bool known = std::any_of(params().begin(), params().end(), named) ||
                           std::any_of(host_params().begin(), host_params().end(), named);
        if (!known)
            unknown.push_back(name);
    }
    return unknown;
}

// Line breaks become blanks one for one, which keeps the reason on a single line without changing
// its length. 128 characters pass whole; 129 are cut to 125 and three dots.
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
// The name becomes one directory in the path of the CIB secret, so it must not be able to name
// another place: "." and ".." are refused, as is any slash, while "..a" is an ordinary name.
bool usable_resource_name(const std::string &name)
{
    return !name.empty() && name.size() <= kFieldMax && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}
} /* namespace ocf */
