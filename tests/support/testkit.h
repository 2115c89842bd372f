/* Test support shared by the unit and entry-point tests: argument lists, the recorded
 * framework log, a temporary marker directory, a standard cluster model and a fixture that
 * proves nothing the API handed out is left outstanding. */
#ifndef YONDRA_TESTS_TESTKIT_H
#define YONDRA_TESTS_TESTKIT_H

#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster/cluster.h"
#include "hrx_standin.h"
#include "markers/marker_names.h"

namespace testkit {

/* An argument list in the framework's layout, built attribute by attribute. The pointers
 * stay valid as long as the ArgList lives and is not changed. */
class ArgList {
public:
    ArgList() = default;
    ArgList(const ArgList &other);
    ArgList &operator=(const ArgList &other);
    /* Record with a count that matches the values. */
    ArgList &add(const std::string &name, std::initializer_list<std::string> values);
    ArgList &add(const std::string &name, const std::vector<std::string> &values);
    /* Raw texts, for malformed lists: each element is one position; nullptr_pos marks a null. */
    ArgList &raw(std::initializer_list<const char *> texts);
    /* Replaces the values of the first record of that name (adds it when missing). */
    ArgList &set(const std::string &name, std::initializer_list<std::string> values);
    ArgList &remove(const std::string &name);
    /* set() with that one value; value null: remove(). */
    ArgList &set_or_remove(const std::string &name, const char *value);
    const char *const *list() const;

private:
    struct Slot {
        bool null;
        std::string text;
    };
    std::vector<Slot> slots_;
    mutable std::vector<const char *> ptrs_;
};

/* Settings of the standard model below. */
struct Model {
    static constexpr const char *kResource = "res1";
    static constexpr const char *kLsg = "lsg1";
    static constexpr const char *kThisSystem = "sysA";
    static constexpr const char *kOtherSystem = "sysB";
    static constexpr const char *kRemoteAddress = "192.0.2.10";
    static constexpr int kRemotePort = 14141;
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "s3cret!";
    static constexpr const char *kRsg = "rsg1";
    static constexpr const char *kRemoteSystem1 = "rsys1";
    static constexpr const char *kRemoteSystem2 = "rsys2";
};

/* Encodes a clear password in the Password attribute's form, with the given base. */
std::string encode_password(const std::string &clear, char base = 'A');

/* The ten connection attributes of the standard model, ControlMode "OnOff", HRXSysName the
 * first remote system, plus ReturnIntOffline with no values. */
ArgList standard_args();

/* Local cluster: systems sysA (this) and sysB, group lsg1 (listing sysA:1, sysB:1, Parallel 0)
 * with resource res1 (HRXSysName and GroupName not localized). Remote cluster 192.0.2.10:14141
 * accepting admin / s3cret!, systems rsys1 and rsys2, group rsg1 (rsys1:1, rsys2:1).
 * Returns the remote cluster's id. */
int32_t build_standard_model();

/* Every marker an entry point may leave for a resource. */
/* clang-format off */
#define TESTKIT_MARKER_(name) name,
inline constexpr const char *kAllMarkers[] = {YNA_MARKER_NAMES(TESTKIT_MARKER_)};
#undef TESTKIT_MARKER_
/* clang-format on */

/* ---- cluster access on the standard model ---- */

/* A record for the standard remote cluster and credentials. */
void init_standard_context(cluster_context *ctx, const char *resource = Model::kResource,
                           const char *domain = "", const char *broker = "");
/* What an earlier monitor leaves behind: the remote connection open and cached for the
 * resource. */
void cache_remote_connection(const char *resource = Model::kResource);

/* One (system, state) list per listing entry, items in the order given. */
using ListingEntry = std::vector<std::pair<std::string, uint32_t>>;
void set_listing(int32_t cluster, const char *group, const std::vector<ListingEntry> &entries);

/* Nothing the API handed out is outstanding, connections aside (the record holds no more than
 * its connections). */
void expect_context_released(const cluster_context &ctx);

/* ---- the recorded API trace ---- */

std::vector<std::string> trace_of(const std::string &op); /* every line of one operation */
std::string last_trace_of(const std::string &op);         /* "" when it was not called */
/* Neither cluster was contacted since the trace was last cleared. */
void expect_no_api_calls();

/* ---- the recorded framework log ---- */

struct LogLine {
    int form;
    int level;
    std::string function;
    std::string source;
    int line;
    int msgnum;
    std::string text;
};

std::vector<LogLine> log_lines();
/* Lines as "D label: text" or "N<num> s<sev> label: text", for readable failures. */
std::string log_dump();
/* Misuse lines the API recorded, one per line, for failure messages. */
std::string misuse_dump();
int count_text(const std::string &text); /* lines with exactly this text */
bool has_text(const std::string &text);
int count_numbered(int msgnum);
const LogLine *find_numbered(int msgnum); /* first; pointer into a static copy */
/* The first message of that number is there, from that label, at that severity, and its text
 * starts with head. */
void expect_numbered(int msgnum, int severity, const std::string &label, const std::string &head);
/* Index of the first line with this text at or after from, or -1. */
int index_of(const std::string &text, int from = 0);

/* ---- environment and files ---- */

void set_env(const char *name, const char *value); /* value null: unset */

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

/* ---- the fixture ---- */

/* Resets both stand-ins, makes a temporary HRX_HOME with its bin/Yondra marker directory and
 * builds the standard model. TearDown fails the test when the API was misused, or when
 * anything it handed out is outstanding, except the connections the test declares with
 * expect_cached_connections(). */
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void expect_cached_connections(int n) { cached_connections_ = n; }
    /* Last steps before an entry point runs: the remote cluster unreachable, or its connection
     * already cached, an API failure armed (null: none); then trace and log cleared. */
    void prepare_call(bool remote_reachable, bool precache, const char *fail_op, int fail_nth = 1);
    const std::filesystem::path &marker_dir() const { return marker_dir_; }
    std::string marker_dir_text() const { return marker_dir_.string(); }
    bool marker(const std::string &name, const std::string &resource = Model::kResource) const;
    void make_marker(const std::string &name, const std::string &resource = Model::kResource) const;
    /* Names of the set markers of a resource, sorted, joined by ','. */
    std::string markers(const std::string &resource = Model::kResource) const;
    /* Cookie of the cached remote connection of a resource (0: none). */
    uint64_t cached_connection(const std::string &resource = Model::kResource) const;

    int32_t remote_ = 0;
    ArgList args_;

private:
    int cached_connections_ = 0;
    std::unique_ptr<TempDir> home_;
    std::filesystem::path marker_dir_;
};

/* AgentTest with a standard record for the resource connected to the local cluster, the log
 * and trace cleared; TearDown closes and releases it. */
class LocalClusterTest : public AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static void open_local(cluster_context *ctx, const char *resource = Model::kResource);

    cluster_context ctx_{};
};

} /* namespace testkit */

#endif
