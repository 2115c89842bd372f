/* The administrator's programs as installed: yondra-password through standard input, and
 * yondra-markers on a marker directory. Runs on Linux and under wine. */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "cluster/cluster.h"
#include "run_program.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// A string, not a char, so that it can be joined into the expected paths, which the program prints
// with the platform's own separator.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

// Without a "\n" find() gives npos and substr() takes everything, so an unterminated line is
// returned whole.
std::string first_line(const std::string &out)
{
    std::string line = out.substr(0, out.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// A text that does not decode comes back as a message holding that text, so the caller's
// comparison fails and shows what was wrong.
std::string agent_decoded(std::string encoded)
{
    char field[YNA_NAME_SIZE] = {};
    copy_bounded(field, encoded.c_str(), sizeof field);
    if (decode_password(field, nullptr, 0) != 0)
        return "<does not decode: " + encoded + ">";
    return field;
}

// All 95 characters the encoding accepts, including quote, backslash and blank.
std::string printable_ascii()
{
    std::string s;
    for (int c = 32; c <= 126; ++c)
        s += static_cast<char>(c);
    return s;
}

} /* namespace */

TEST(PasswordProgram, StandardInputEncodesWhatTheAgentDecodes)
{
    // One line end, "\n" or "\r\n", is not part of the password, while blanks at either end are.
    // The longest case fills the agent's field exactly: 2 * 511 + 1 = 1023 letters.
    struct {
        const char *name;
        std::string input;
        std::string password;
    } cases[] = {
        {"one character", "x\n", "x"},
        {"no line end", "x", "x"},
        {"Windows line end", "pass word\r\n", "pass word"},
        {"blanks kept", "  a  \n", "  a  "},
        {"every printable character", printable_ascii() + "\n", printable_ascii()},
        {"longest the agent decodes", std::string(511, 'Q') + "\n", std::string(511, 'Q')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = run_program("yondra-password", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string encoded = first_line(r.out);
        // run_program() has already turned "\r\n" into "\n", so the same comparison holds on
        // Windows.
        EXPECT_EQ(r.out, encoded + "\n") << "one line, the encoded text, and nothing else";
        EXPECT_EQ(encoded.size(), 2 * c.password.size() + 1);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos);
        EXPECT_EQ(agent_decoded(encoded), c.password);

        // The text just produced is fed back to the program's own check, this time as an argument,
        // and must report the original length.
        ProgramRun check = run_program("yondra-password", {"--check", encoded});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out, "decodes: a password of " + std::to_string(c.password.size()) +
                                 (c.password.size() == 1 ? " character\n" : " characters\n"));
    }
}

TEST(PasswordProgram, RefusesWithStatusTwoAndPrintsNothing)
{
    /* clang-format off */
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        const char *message;
    } cases[] = {
        {"empty input", {}, "", "empty"},
        {"empty line", {}, "\n", "empty"},
        {"control character", {}, "ab\x01" "c\n", "character 3"},
        {"byte above 127", {}, "caf\xc3\xa9\n", "character 4"},
        {"second line", {}, "one\ntwo\n", "character 4"},
        {"one character too long", {}, std::string(512, 'Q') + "\n", "more than 511"},
        {"password on the command line", {"s3cret"}, "", "command line"},
        {"unknown option", {"--bogus"}, "", "unknown option"},
        {"check without a text", {"--check"}, "", "--check"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = run_program("yondra-password", c.args, c.input);
        // Besides the status, standard output must be empty, so a script that captures it cannot
        // mistake a message for an encoded password; the reason goes to standard error.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(PasswordProgram, BaseDiffersFromRunToRun)
{
    // Each run is a new process, so this covers the seeding across processes as well as the draw
    // itself. Five equal results would fail the test.
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        ProgramRun r = run_program("yondra-password", {}, "s3cret!\n");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(agent_decoded(first_line(r.out)), "s3cret!");
        seen.insert(first_line(r.out));
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(PasswordProgram, CheckReportsTextsThatDoNotDecode)
{
    /* clang-format off */
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *out;
    } cases[] = {
        {"even length", {"--check", "aEaE"}, "", 1, "does not decode: its length is even"},
        {"pair outside printable", {"--check", "aph"}, "", 1, "does not decode: the pair"},
        {"too short", {"--check", "ab"}, "", 1, "does not decode: it has fewer than 3"},
        {"longer than the agent keeps", {"--check", "a" + std::string(1024, 'e')}, "", 1,
         "does not decode: it has more than 1023 characters, which the agent refuses (message "
         "361)"},
        {"from standard input", {"--check", "-"}, "aea\n", 0, "decodes: a password of 1 character\n"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = run_program("yondra-password", c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
}

// Gives each test its own home directory with bin/Yondra below it, filled with markers of several
// resources. A marker is a file whose name is the resource's name followed directly by the
// marker's name. Tests may delete files freely, since SetUp() builds a new tree for the next one.
class MarkersProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = scratch_directory("markers");
        dir_ = home_ / "bin" / "Yondra";
        fs::create_directories(dir_);
        /* Created out of the order in which they are listed. */
        for (const char *f : {"appdrnoOpOffline", "appdronlineNode", "appdrfirstProbe",
                              "web1offlineNode", "web1firstOfflineMonitor",
                              /* a resource whose name holds a marker name */
                              "xonlineNodefirstProbe", "..onlineNode", "README.txt"})
            touch(f);
    }
    void TearDown() override
    {
        // A failed removal is ignored, so that cleaning up does not turn a passed test into a
        // failed one.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program runs.
    void touch(const std::string &name) { std::ofstream(dir_ / name) << ' '; }
    std::string home() const { return home_.string(); }
    std::string dir() const { return dir_.string(); }
    bool present(const std::string &name) const { return fs::exists(dir_ / name); }

    fs::path home_, dir_;
};

TEST_F(MarkersProgram, ListsEveryResourceInTheTimelinesOrder)
{
    ProgramRun r = run_program("yondra-markers", {"--home", home()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Resources are sorted by name, markers by their place in the timeline: appdr's files were
    // made as noOpOffline, onlineNode, firstProbe and come out the other way round. The marker is
    // taken from the end of the file name, so "xonlineNodefirstProbe" belongs to "xonlineNode".
    // README.txt ends in no marker name and is left out.
    EXPECT_EQ(r.out, "marker directory: " + dir() + "\n" +
                         "\"..\": onlineNode (unusable name: the agent never uses these files)\n"
                         "appdr: firstProbe,onlineNode,noOpOffline\n"
                         "web1: firstOfflineMonitor,offlineNode\n"
                         "xonlineNode: firstProbe\n");
}

TEST_F(MarkersProgram, ListsNamedResourcesFromHrxHome)
{
#if defined(_WIN32)
    // The variable is set in the test's own process, from which the child inherits it.
    _putenv_s("HRX_HOME", home().c_str());
#else
    setenv("HRX_HOME", home().c_str(), 1);
#endif
    ProgramRun r = run_program("yondra-markers", {"web1", "ghost"});
#if defined(_WIN32)
    _putenv_s("HRX_HOME", "");
#else
    unsetenv("HRX_HOME");
#endif
    // The assertions come after the variable has been reset, because a failing ASSERT returns at
    // once and would leave it set for later tests.
    ASSERT_EQ(r.status, 0) << r.err;
    // Named resources appear in the order given, not sorted, and one without markers is reported
    // as "none" with status 0.
    EXPECT_EQ(r.out, "marker directory: " + dir() + "\n" +
                         "web1: firstOfflineMonitor,offlineNode\n"
                         "ghost: none\n");
}

TEST_F(MarkersProgram, ClearRemovesEveryMarkerOfOneResourceOnly)
{
    ProgramRun r = run_program("yondra-markers", {"--home", home(), "--clear", "appdr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed " + dir() + kSep + "appdrfirstProbe\n" + "removed " + dir() + kSep +
                         "appdronlineNode\n" + "removed " + dir() + kSep + "appdrnoOpOffline\n");
    EXPECT_FALSE(present("appdrfirstProbe"));
    EXPECT_FALSE(present("appdrnoOpOffline"));
    EXPECT_TRUE(present("web1offlineNode"));
    EXPECT_TRUE(present("xonlineNodefirstProbe"));

    r = run_program("yondra-markers", {"--home", home(), "--clear", "appdr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "appdr: no markers\n");
}

TEST_F(MarkersProgram, RefusesUnusableNamesBeforeTouchingAnything)
{
    std::ofstream(home_ / "bin" / "xfirstProbe") << ' ';
    for (const std::string &name :
         {std::string(""), std::string("."), std::string(".."), std::string("../x"),
          std::string("..\\x"), std::string("a/b")}) {
        SCOPED_TRACE("\"" + name + "\"");
        ProgramRun r = run_program("yondra-markers", {"--home", home(), "--clear", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is not usable"), std::string::npos) << r.err;
        r = run_program("yondra-markers", {"--home", home(), "web1", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(present("..onlineNode"));
    EXPECT_TRUE(fs::exists(home_ / "bin" / "xfirstProbe"));
}

TEST_F(MarkersProgram, MissingDirectoryIsAnError)
{
    // A missing directory gives 1, unlike the 2 for unusable arguments.
    ProgramRun r = run_program("yondra-markers", {"--home", (home_ / "nowhere").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST(Version, EveryToolAndTheModuleCarryTheBuildsVersion)
{
    for (const char *tool : {"yondra-password", "yondra-markers"}) {
        ProgramRun r = run_program(tool, {"--version"});
        EXPECT_EQ(r.status, 0);
        // YONDRA_VERSION is a string literal that the preprocessor puts between the neighbouring
        // literals, so tool and test have to be built with the same value.
        EXPECT_EQ(r.out, std::string(tool) + " " YONDRA_VERSION "\n");
    }
#if defined(_WIN32)
    std::string dll = own_directory() + "yondra.dll";
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << dll;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, info.data()));
    // VerQueryValueA returns pointers into info, so that buffer has to stay alive and unchanged
    // while fixed and text are in use.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
    // Each 32-bit half packs two numbers of 16 bits: 1.4.2 is stored as 1 and 4 in the upper half
    // and 2 in the high word of the lower. The fourth number is left out of the comparison.
    std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, YONDRA_VERSION);
    char *text = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\ProductVersion",
                               reinterpret_cast<void **>(&text), &len));
    EXPECT_STREQ(text, YONDRA_VERSION);
#endif
}
