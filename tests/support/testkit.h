/* Test support shared by the unit and entry-point tests: argument lists, the recorded
 * framework log, a temporary marker directory, a standard cluster model and a fixture that
 * proves nothing the API handed out is left outstanding. */
#ifndef YONDRA_TESTKIT_H
#define YONDRA_TESTKIT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hrx_standin.h"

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
int count_text(const std::string &text);             /* lines with exactly this text */
bool has_text(const std::string &text);
int count_numbered(int msgnum);
const LogLine *find_numbered(int msgnum);            /* first; pointer into a static copy */
/* Index of the first line with this text at or after from, or -1. */
int index_of(const std::string &text, int from = 0);

/* ---- environment and files ---- */

void set_env(const char *name, const char *value);   /* value null: unset */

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
 * builds the standard model. TearDown fails the test when anything the API handed out is
 * outstanding, except the connections the test declares with expect_cached_connections(). */
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void expect_cached_connections(int n) { cached_connections_ = n; }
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

} // namespace testkit

#endif
