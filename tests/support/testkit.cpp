#include "testkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "cluster/cluster.h"
#include "markers/marker_names.h"
#include "tools/common/password_codec.h"

namespace testkit {

// Leaves ptrs_ empty, because the other object's pointers refer to its own strings.
ArgList::ArgList(const ArgList &other) : slots_(other.slots_) {}

ArgList &ArgList::operator=(const ArgList &other)
{
    slots_ = other.slots_;
    // The old pointers refer to text just replaced; list() builds them again when asked.
    ptrs_.clear();
    return *this;
}

ArgList &ArgList::add(const std::string &name, std::initializer_list<std::string> values)
{
    return add(name, std::vector<std::string>(values));
}

ArgList &ArgList::add(const std::string &name, const std::vector<std::string> &values)
{
    // A record is the name, the number of values, then the values: Port with one value 14141
    // becomes the three slots Port, 1, 14141. An empty vector gives the name and 0.
    slots_.push_back({false, name});
    slots_.push_back({false, std::to_string(values.size())});
    for (const auto &v : values)
        slots_.push_back({false, v});
    return *this;
}

// Adds slots exactly as given, without a count, and turns a null into a null slot, so a test can
// build lists that break the record layout.
ArgList &ArgList::raw(std::initializer_list<const char *> texts)
{
    for (const char *t : texts)
        slots_.push_back(t ? Slot{false, t} : Slot{true, {}});
    return *this;
}

ArgList &ArgList::remove(const std::string &name)
{
    // Steps from record to record by the stored count, so a value that happens to equal the name
    // is not taken for a record. The first match is removed and the search ends.
    for (size_t i = 0; i + 1 < slots_.size();) {
        if (!slots_[i].null && slots_[i].text == name) {
            // A negative or unreadable count is taken as 0, which keeps the step at two slots or
            // more and the loop moving.
            size_t n = static_cast<size_t>(std::max(0, std::atoi(slots_[i + 1].text.c_str())));
            // The end is cut to the list size for a count that promises too much: with 5 slots, a
            // record at 2 claiming 9 values is erased from 2 to 5.
            slots_.erase(slots_.begin() + static_cast<long>(i),
                         slots_.begin() + static_cast<long>(std::min(slots_.size(), i + 2 + n)));
            return *this;
        }
        i += 2 + static_cast<size_t>(std::max(0, std::atoi(slots_[i + 1].text.c_str())));
    }
    return *this;
}

ArgList &ArgList::set(const std::string &name, std::initializer_list<std::string> values)
{
    std::vector<std::string> v(values);
    for (size_t i = 0; i + 1 < slots_.size();) {
        size_t n = static_cast<size_t>(std::max(0, std::atoi(slots_[i + 1].text.c_str())));
        if (!slots_[i].null && slots_[i].text == name) {
            std::vector<Slot> record;
            record.push_back({false, name});
            record.push_back({false, std::to_string(v.size())});
            for (const auto &s : v)
                record.push_back({false, s});
            size_t end = std::min(slots_.size(), i + 2 + n);
            slots_.erase(slots_.begin() + static_cast<long>(i),
                         slots_.begin() + static_cast<long>(end));
            slots_.insert(slots_.begin() + static_cast<long>(i), record.begin(), record.end());
            return *this;
        }
        i += 2 + n;
    }
    return add(name, v);
}

// A null value means that the argument is missing altogether, which differs from an argument with
// an empty value.
ArgList &ArgList::set_or_remove(const std::string &name, const char *value)
{
    return value != nullptr ? set(name, {value}) : remove(name);
}

const char *const *ArgList::list() const
{
    // The pointers are rebuilt on each call and refer to the strings in slots_, so a result lasts
    // until the next list() call or the next change to the object.
    ptrs_.clear();
    for (const auto &s : slots_)
        ptrs_.push_back(s.null ? nullptr : s.text.c_str());
    // Ends the list with a null. After raw() there may be an earlier null as well, where a reader
    // that stops at the first one ends.
    ptrs_.push_back(nullptr);
    return ptrs_.data();
}

std::string encode_password(const std::string &clear, char base)
{
    return tools::password::encode(clear, base);
}

// The values match build_standard_model(): address, port, user, group and system have to be
// changed in both places.
ArgList standard_args()
{
    ArgList a;
    a.add("IpAddress", {Model::kRemoteAddress})
        .add("Port", {std::to_string(Model::kRemotePort)})
        .add("Username", {Model::kUser})
        .add("Password", {encode_password(Model::kPassword)})
        .add("GroupName", {Model::kRsg})
        .add("HRXSysName", {Model::kRemoteSystem1})
        .add("ControlMode", {"OnOff"})
        .add("OfflineWaitTime", {"30"})
        .add("DomainType", {""})
        .add("BrokerIp", {""})
        .add("ReturnIntOffline", std::vector<std::string>{});
    return a;
}

int32_t build_standard_model()
{
    HRXSiAddSystem(HRXSI_LOCAL, Model::kThisSystem);
    HRXSiAddSystem(HRXSI_LOCAL, Model::kOtherSystem);
    HRXSiSetThisSystem(HRXSI_LOCAL, Model::kThisSystem);
    HRXSiAddGroup(HRXSI_LOCAL, Model::kLsg);
    HRXSiListingAddEntry(HRXSI_LOCAL, Model::kLsg);
    HRXSiListingAddItem(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, 1);
    // The local group, like the remote one below, starts in state 1 on both of its systems.
    HRXSiListingAddItem(HRXSI_LOCAL, Model::kLsg, Model::kOtherSystem, 1);
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, Model::kLsg, "Parallel", 0);
    HRXSiAddResource(HRXSI_LOCAL, Model::kResource, Model::kLsg);
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "HRXSysName", Model::kRemoteSystem1, 0);
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "GroupName", Model::kRsg, 0);

    int32_t remote = HRXSiAddRemoteCluster(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                           Model::kPassword);
    HRXSiAddSystem(remote, Model::kRemoteSystem1);
    HRXSiAddSystem(remote, Model::kRemoteSystem2);
    HRXSiSetThisSystem(remote, Model::kRemoteSystem1);
    HRXSiAddGroup(remote, Model::kRsg);
    HRXSiListingAddEntry(remote, Model::kRsg);
    HRXSiListingAddItem(remote, Model::kRsg, Model::kRemoteSystem1, 1);
    HRXSiListingAddItem(remote, Model::kRsg, Model::kRemoteSystem2, 1);
    // The caller needs this id to change states or reachability on the remote side.
    return remote;
}

void init_standard_context(cluster_context *ctx, const char *resource, const char *domain,
                           const char *broker)
{
    // The encoded password is a temporary that lives until this call returns.
    init_context(ctx, resource, Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                 encode_password(Model::kPassword).c_str(), domain, broker);
}

void cache_remote_connection(const char *resource)
{
    cluster_context ctx;
    init_standard_context(&ctx, resource);
    // A failed assertion leaves this helper but not the calling test, and the context is then not
    // released.
    ASSERT_EQ(get_remote_cluster_handle(&ctx), 0) << log_dump();
    // Releasing the context leaves the connection cached for the resource, which is the purpose of
    // the helper; the test has to count it in cached_connections_.
    release_context(&ctx);
}

void set_listing(int32_t cluster, const char *group, const std::vector<ListingEntry> &entries)
{
    // Replaces the old listing. Each entry is opened before its items are added, and an empty
    // vector leaves the group without entries.
    HRXSiListingClear(cluster, group);
    for (const ListingEntry &entry : entries) {
        HRXSiListingAddEntry(cluster, group);
        for (const auto &item : entry)
            HRXSiListingAddItem(cluster, group, item.first.c_str(), item.second);
    }
}

void expect_context_released(const cluster_context &)
{
    EXPECT_EQ(HRXSiOutstanding(HRXSI_STRINGS), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_LISTINGS), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ATTRS), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
}

std::vector<std::string> trace_of(const std::string &op)
{
    // The bracket belongs to the match: without it, a search for HRXClusterOpen would also return
    // the lines of HRXClusterOpenLocal.
    const std::string head = op + "(";
    std::vector<std::string> out;
    for (int32_t i = 0; i < HRXSiTraceCount(); ++i) {
        std::string line = yna_text(HRXSiTraceLine(i));
        if (line.compare(0, head.size(), head) == 0)
            out.push_back(line);
    }
    return out;
}

std::string last_trace_of(const std::string &op)
{
    std::vector<std::string> lines = trace_of(op);
    // Returns an empty string when the operation was not called, so a comparison fails instead of
    // reading past the list.
    return lines.empty() ? std::string() : lines.back();
}

void expect_no_api_calls() { EXPECT_EQ(HRXSiTraceCount(), 0) << yna_text(HRXSiTraceLine(0)); }

std::vector<LogLine> log_lines()
{
    std::vector<LogLine> out;
    int32_t n = HRXSiFwLogCount();
    for (int32_t i = 0; i < n; ++i) {
        HRXSiLogRecord r{};
        if (HRXSiFwLogGet(i, &r) != 0)
            break;
        // The texts are copied and nulls become empty strings, so the lines remain usable after
        // the log is cleared.
        out.push_back({r.form, r.level, r.function ? r.function : "", r.source ? r.source : "",
                       r.line, r.msgnum, r.text ? r.text : ""});
    }
    return out;
}

std::string log_dump()
{
    std::ostringstream os;
    for (const auto &l : log_lines()) {
        if (l.form == HRXSI_LOG_NUMBERED)
            os << "  N" << l.msgnum << " s" << l.level << " " << l.function << ": " << l.text
               << "\n";
        else
            os << "  D " << l.function << ": " << l.text << "\n";
    }
    return os.str();
}

std::string misuse_dump()
{
    std::ostringstream os;
    for (int32_t i = 0; i < HRXSiMisuseCount(); ++i) {
        const char *line = HRXSiMisuseLine(i);
        if (!line)
            break;
        os << "  " << line << "\n";
    }
    return os.str();
}

// Counts lines whose text is equal as a whole; part of a line does not match.
int count_text(const std::string &text)
{
    int n = 0;
    for (const auto &l : log_lines())
        n += l.text == text ? 1 : 0;
    return n;
}

bool has_text(const std::string &text) { return count_text(text) > 0; }

int count_numbered(int msgnum)
{
    int n = 0;
    for (const auto &l : log_lines())
        n += (l.form == HRXSI_LOG_NUMBERED && l.msgnum == msgnum) ? 1 : 0;
    return n;
}

const LogLine *find_numbered(int msgnum)
{
    // The static copy outlives the temporary list, but the next successful search overwrites it,
    // so two results cannot be held at once.
    static LogLine found;
    for (const auto &l : log_lines()) {
        if (l.form == HRXSI_LOG_NUMBERED && l.msgnum == msgnum) {
            found = l;
            return &found;
        }
    }
    return nullptr;
}

void expect_numbered(int msgnum, int severity, const std::string &label, const std::string &head)
{
    const LogLine *m = find_numbered(msgnum);
    // Has to be an ASSERT, because the checks below read through the pointer. The text is compared
    // only as far as head reaches, which leaves room for variable parts after it.
    ASSERT_NE(m, nullptr) << "message " << msgnum << "\n" << log_dump();
    EXPECT_EQ(m->function, label);
    EXPECT_EQ(m->level, severity);
    EXPECT_EQ(m->text.compare(0, head.size(), head), 0) << m->text;
}

int index_of(const std::string &text, int from)
{
    auto lines = log_lines();
    // A negative start is taken as 0. Passing the last result plus one checks that a second line
    // follows the first; -1 means not found.
    for (int i = std::max(0, from); i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].text == text)
            return i;
    return -1;
}

void set_env(const char *name, const char *value)
{
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so null and an empty string have the same
    // effect there, unlike in the other branch.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

TempDir::TempDir()
{
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("yondra-test-" + std::to_string(gen() % 1000000000ULL));
        std::error_code ec;
        // This is false for a name already in use, so a directory of another test process is not
        // taken over; another number is tried, up to 100 times.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    ADD_FAILURE() << "cannot make a temporary directory";
}

TempDir::~TempDir()
{
    // With an error code the removal does not throw out of the destructor. The path is empty if no
    // directory could be made, and then nothing is removed.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

void AgentTest::SetUp()
{
    // The reset comes before the model is built, since it would wipe the clusters. HRX_HOME is set
    // here too, before a test can call the agent.
    HRXSiReset();
    HRXSiFwReset();
    HRXSiFwSetLogOutput(0);
    home_ = std::make_unique<TempDir>();
    marker_dir_ = home_->path() / "bin" / "Yondra";
    std::filesystem::create_directories(marker_dir_);
    set_env("HRX_HOME", home_->path().string().c_str());
    remote_ = build_standard_model();
    args_ = standard_args();
}

void AgentTest::TearDown()
{
    /* clang-format off */
    static const char *kKinds[HRXSI_KINDS] = {"connections", "strings", "listings",
                                              "attribute handles", "control lists",
                                              "error records"};
    /* clang-format on */
    for (int kind = 0; kind < HRXSI_KINDS; ++kind) {
        // Connections may stay open in cookies, so a test that leaves some sets
        // cached_connections_ to their number; the other kinds must be back at 0.
        int expected = kind == HRXSI_CONNECTIONS ? cached_connections_ : 0;
        EXPECT_EQ(HRXSiOutstanding(kind), expected) << "outstanding " << kKinds[kind] << "\nlog:\n"
                                                    << log_dump();
    }
    EXPECT_EQ(HRXSiMisuseCount(), 0) << "the API was misused:\n" << misuse_dump();
    set_env("HRX_HOME", nullptr);
    home_.reset();
}

// Brings the model into the wanted state before the call under test. The failure is armed after
// the connection is cached, so the caching does not use it up, and the records are cleared last,
// so they hold just what the call does.
void AgentTest::prepare_call(bool remote_reachable, bool precache, const char *fail_op,
                             int fail_nth)
{
    if (!remote_reachable)
        HRXSiSetReachable(remote_, 0);
    if (precache)
        cache_remote_connection();
    if (fail_op != nullptr)
        HRXSiInjectFailure(fail_op, fail_nth, 1, 1);
    HRXSiTraceClear();
    HRXSiFwLogClear();
}

bool AgentTest::marker(const std::string &name, const std::string &resource) const
{
    // The file name is the resource name directly followed by the marker name, without a
    // separator.
    return std::filesystem::exists(marker_dir_ / (resource + name));
}

void AgentTest::make_marker(const std::string &name, const std::string &resource) const
{
    std::FILE *f = std::fopen((marker_dir_ / (resource + name)).string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(" ", f);
    std::fclose(f);
}

std::string AgentTest::markers(const std::string &resource) const
{
    /* clang-format off */
    static const char *kNames[] = {YNA_MARKER_FIRST_OFFLINE_MONITOR, YNA_MARKER_FIRST_ONLINE_MONITOR, YNA_MARKER_FIRST_PROBE,
                                   YNA_MARKER_NO_OP_OFFLINE, YNA_MARKER_OFFLINE_NODE, YNA_MARKER_ONLINE_NODE};
    /* clang-format on */
    std::string out;
    for (const char *n : kNames) {
        if (marker(n, resource)) {
            if (!out.empty())
                out += ",";
            out += n;
        }
    }
    return out;
}

uint64_t AgentTest::cached_connection(const std::string &resource) const
{
    return HRXAgGetCookie(resource.c_str());
}

void LocalClusterTest::SetUp()
{
    AgentTest::SetUp();
    open_local(&ctx_);
    // Cleared after the context is open, so a test does not find the opening calls among its own.
    HRXSiFwLogClear();
    HRXSiTraceClear();
}

void LocalClusterTest::TearDown()
{
    // Leftover failures go first, or they could hit the close below. The context is released
    // before the base class counts what is outstanding.
    HRXSiClearFailures();
    close_lsg_cluster_handle(&ctx_);
    release_context(&ctx_);
    AgentTest::TearDown();
}

void LocalClusterTest::open_local(cluster_context *ctx, const char *resource)
{
    init_standard_context(ctx, resource);
    // The assertion returns from this helper alone, so a caller that needs to stop must check for
    // the failure itself.
    ASSERT_EQ(get_local_cluster_handle(ctx), 0) << log_dump();
}

} /* namespace testkit */
