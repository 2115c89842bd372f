#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "testkit.h"

namespace {

using testkit::AgentTest;
using testkit::count_text;
using testkit::has_text;
using testkit::log_dump;
using testkit::log_lines;
using testkit::Model;

// Sorted and joined by commas, in the form that markers() returns, so it can be compared directly.
const char *const kAllMarkers = "firstOfflineMonitor,firstOnlineMonitor,firstProbe,noOpOffline,"
                                "offlineNode,onlineNode";

class MarkerTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        // The base setup has to come first, since the directory is worked out from the environment
        // at this moment. dir_ is not updated when a test changes HRX_HOME later.
        get_cookie_dir(dir_);
        // get_cookie_dir logs a line of its own, which would upset the tests that compare the
        // whole log.
        HRXSiFwLogClear();
    }

    // Builds the path as the log messages spell it, with a separator before the resource but none
    // between resource and marker, as in res1firstProbe.
    std::string path_of(const std::string &marker, const std::string &resource = Model::kResource)
    {
        return std::string(dir_) + YNA_PATH_SEP + resource + marker;
    }

    // Joins function and text, so that one vector comparison checks wording, origin and order
    // together.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &l : log_lines())
            out.push_back(l.function + ": " + l.text);
        return out;
    }

    std::string contents(const std::string &marker) const
    {
        // Binary mode keeps line ends untranslated. A missing file reads as an empty string, which
        // still differs from the single blank of a marker.
        std::ifstream in(marker_dir() / (std::string(Model::kResource) + marker), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    /* Everything under HRX_HOME, so a test can prove nothing was created anywhere. */
    std::vector<std::string> tree() const
    {
        std::vector<std::string> out;
        // The marker directory lies two levels below HRX_HOME, in bin/Yondra, hence the two steps
        // up.
        for (const auto &e : std::filesystem::recursive_directory_iterator(
                 marker_dir().parent_path().parent_path()))
            out.push_back(e.path().string());
        // Directory iteration has no fixed order, so two listings of the same tree are comparable
        // only after sorting.
        std::sort(out.begin(), out.end());
        return out;
    }

    char dir_[YNA_NAME_SIZE];
};

TEST_F(MarkerTest, DirectoryComesFromHrxHome)
{
    HRXSiFwLogClear();
    char buf[YNA_NAME_SIZE];
    // Without zero bytes in the buffer, the result can end correctly only if the call writes a
    // terminator.
    memset(buf, 'x', sizeof buf);
    // The call returns the buffer it was given, so nothing has to be freed.
    EXPECT_EQ(get_cookie_dir(buf), buf);
    EXPECT_EQ(std::string(buf), marker_dir_text());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_dump();
    // The line is logged under the name Cookies, not under the name of the function.
    EXPECT_EQ(lines[0].function, "Cookies");
    EXPECT_EQ(lines[0].text, "Cookies directory is " + marker_dir_text());
}

TEST_F(MarkerTest, DefaultDirectoryWhenHrxHomeUnsetOrEmpty)
{
#if defined(_WIN32)
    const std::string expected = "C:\\Program Files\\MORVITH\\Corvane\\bin\\Yondra";
#else
    const std::string expected = "/opt/MORVITH/Corvane/bin/Yondra";
#endif
    // A plain nullptr beside a string literal would leave the list without a common element type,
    // hence the cast.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        testkit::set_env("HRX_HOME", value);
        HRXSiFwLogClear();
        char buf[YNA_NAME_SIZE];
        get_cookie_dir(buf);
        EXPECT_EQ(std::string(buf), expected);
        EXPECT_EQ(count_text("Cookies directory is " + expected), 1) << log_dump();
    }
}

TEST_F(MarkerTest, MarkerPathUsesThePlatformSeparator)
{
    check_if_cookie_is_set("C:\\data\\bin\\Yondra", "web1", "firstProbe");
#if defined(_WIN32)
    EXPECT_EQ(count_text("Cookie C:\\data\\bin\\Yondra\\web1firstProbe is not set."), 1)
        << log_dump();
#else
    EXPECT_EQ(count_text("Cookie C:\\data\\bin\\Yondra/web1firstProbe is not set."), 1)
        << log_dump();
    HRXSiFwLogClear();
    check_if_cookie_is_set("/var/x/bin/Yondra", "web1", "firstProbe");
    EXPECT_EQ(count_text("Cookie /var/x/bin/Yondra/web1firstProbe is not set."), 1) << log_dump();
#endif
}

TEST_F(MarkerTest, SetCreatesOneBlankAndDeleteRemovesIt)
{
    const std::string p = path_of("firstProbe");
    EXPECT_EQ(check_if_cookie_is_set(dir_, Model::kResource, "firstProbe"), 0);
    EXPECT_EQ(set_cookie(dir_, Model::kResource, "firstProbe"), 0);
    EXPECT_TRUE(marker("firstProbe"));
    // Presence is what counts as set; the blank merely gives the file a fixed content.
    EXPECT_EQ(contents("firstProbe"), " ");
    EXPECT_EQ(check_if_cookie_is_set(dir_, Model::kResource, "firstProbe"), 1);
    EXPECT_EQ(delete_cookie(dir_, Model::kResource, "firstProbe"), 0);
    EXPECT_FALSE(marker("firstProbe"));

    const std::string d = "check_if_dir_is_set: Directory " + std::string(dir_) + " is present.";
    /* clang-format off */
    const std::vector<std::string> expected = {
        d, "check_if_cookie_is_set: Cookie " + p + " is not set.",
        d, "check_if_cookie_is_set: Cookie " + p + " is not set.",
        "set_cookie: Successfully set Cookie " + p + ".",
        d, "check_if_cookie_is_set: Cookie " + p + " is set.",
        d, "check_if_cookie_is_set: Cookie " + p + " is set.",
        "delete_cookie: Successfully deleted Cookie " + p + ".",
    };
    /* clang-format on */
    EXPECT_EQ(texts(), expected);
}

TEST_F(MarkerTest, SetOnSetAndDeleteOnUnsetOnlyTest)
{
    make_marker("onlineNode");
    const std::string d = "check_if_dir_is_set: Directory " + std::string(dir_) + " is present.";

    EXPECT_EQ(set_cookie(dir_, Model::kResource, "onlineNode"), 0);
    EXPECT_EQ(contents("onlineNode"), " ");
    EXPECT_EQ(texts(), (std::vector<std::string>{d, "check_if_cookie_is_set: Cookie " +
                                                        path_of("onlineNode") + " is set."}));

    HRXSiFwLogClear();
    EXPECT_EQ(delete_cookie(dir_, Model::kResource, "offlineNode"), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{d, "check_if_cookie_is_set: Cookie " +
                                                        path_of("offlineNode") + " is not set."}));
    EXPECT_EQ(markers(), "onlineNode");
}

// Going online removes offlineNode and firstOnlineMonitor and sets onlineNode; going offline
// mirrors this with onlineNode, firstOfflineMonitor and offlineNode. Each leaves the other side's
// first-monitor marker in place. Deleting all spares noOpOffline, so that marker outlives all
// three groups.
TEST_F(MarkerTest, GroupsLeaveExactlyTheirMarkers)
{
    /* clang-format off */
    struct Case {
        const char *name;
        std::vector<std::string> before;
        // The three group calls share this signature, directory then resource, which lets one
        // table drive them.
        int32_t (*op)(const char *, const char *);
        const char *after;
    } cases[] = {
        {"online from offline", {"offlineNode", "firstOnlineMonitor", "firstProbe", "noOpOffline"},
         set_online_node, "firstProbe,noOpOffline,onlineNode"},
        {"online from all", {"firstOfflineMonitor", "firstOnlineMonitor", "firstProbe", "noOpOffline",
                             "offlineNode", "onlineNode"},
         set_online_node, "firstOfflineMonitor,firstProbe,noOpOffline,onlineNode"},
        {"online from none", {}, set_online_node, "onlineNode"},
        {"offline from online", {"onlineNode", "firstOfflineMonitor", "firstProbe", "noOpOffline"},
         set_offline_node, "firstProbe,noOpOffline,offlineNode"},
        {"offline from all", {"firstOfflineMonitor", "firstOnlineMonitor", "firstProbe",
                              "noOpOffline", "offlineNode", "onlineNode"},
         set_offline_node, "firstOnlineMonitor,firstProbe,noOpOffline,offlineNode"},
        {"delete all from all", {"firstOfflineMonitor", "firstOnlineMonitor", "firstProbe",
                                 "noOpOffline", "offlineNode", "onlineNode"},
         delete_all_cookies, "noOpOffline"},
        {"delete all from none", {}, delete_all_cookies, ""},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *m : {"firstOfflineMonitor", "firstOnlineMonitor", "firstProbe",
                              "noOpOffline", "offlineNode", "onlineNode"}) {
            std::error_code ec;
            // Clears what the previous case left behind. An absent file is no error here, and the
            // error_code form keeps other failures from throwing.
            std::filesystem::remove(marker_dir() / (std::string(Model::kResource) + m), ec);
            // A second resource gets the full set before every case, to show that a group touches
            // the markers of its own resource alone.
            make_marker(m, "res2");
        }
        for (const auto &m : c.before)
            make_marker(m);
        EXPECT_EQ(c.op(dir_, Model::kResource), 0) << log_dump();
        EXPECT_EQ(markers(), c.after);
        EXPECT_EQ(markers("res2"), kAllMarkers);
    }
}

#if !defined(_WIN32)
/* A non-empty directory under a marker's name is there to test but cannot be removed. */
TEST_F(MarkerTest, GroupsRunOnPastAFailedStep)
{
    // Removing a directory fails while it holds a file, which gives a failure that does not depend
    // on user rights.
    auto stuck = marker_dir() / (std::string(Model::kResource) + "firstOnlineMonitor");
    std::filesystem::create_directory(stuck);
    std::ofstream(stuck / "inside") << "x";
    make_marker("offlineNode");
    make_marker("onlineNode");

    EXPECT_EQ(delete_cookie(dir_, Model::kResource, "firstOnlineMonitor"), -1);
    // The fault is logged twice, as a plain line and as message 370 with the system's reason.
    EXPECT_EQ(count_text("Error in deleting the Cookie " + path_of("firstOnlineMonitor") + "."), 1);
    testkit::expect_numbered(370, 1, "delete_cookie",
                             "Error in deleting the Cookie " + path_of("firstOnlineMonitor") +
                                 ". Error Message: ");
    EXPECT_EQ(check_if_cookie_is_set(dir_, Model::kResource, "firstOnlineMonitor"), 1);

    /* The group reports the failed step but still does the others. */
    EXPECT_EQ(set_online_node(dir_, Model::kResource), -1);
    EXPECT_FALSE(marker("offlineNode"));
    EXPECT_TRUE(marker("onlineNode"));

    // onlineNode is still there from the step before. Both it and firstProbe must go although
    // firstOnlineMonitor cannot, so the stuck entry is the only one left.
    make_marker("firstProbe");
    EXPECT_EQ(delete_all_cookies(dir_, Model::kResource), -1);
    EXPECT_EQ(markers(), "firstOnlineMonitor");
}

/* Only a marker that is not there is unset: a marker behind a path that cannot be walked is a
 * fault of every operation, named with the path and the system's reason. */
TEST_F(MarkerTest, UnreadablePathIsAFaultNotAnUnsetMarker)
{
    // A regular file stands where a directory is needed, so the system answers "Not a directory"
    // instead of reporting a missing file. That difference separates a fault from an unset marker.
    const std::string blocked_home = marker_dir().parent_path().parent_path().string() + "/file";
    std::ofstream(blocked_home) << "x";
    const std::string dir = blocked_home + "/bin/Yondra";
    const std::string path = dir + "/res1firstProbe";
    struct Op {
        // Serves both as trace text and as the function name expected in message 370.
        const char *label;
        const char *verb;
        int32_t (*run)(const char *, const char *, const char *);
    } ops[] = {
        {"check_if_cookie_is_set", "testing", check_if_cookie_is_set},
        {"set_cookie", "setting", set_cookie},
        {"delete_cookie", "deleting", delete_cookie},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.label);
        HRXSiFwLogClear();
        EXPECT_EQ(op.run(dir.c_str(), Model::kResource, "firstProbe"), -1);
        // Set and delete already fail while testing the marker, yet the message must carry their
        // own name and verb, and must appear once rather than once per layer.
        testkit::expect_numbered(370, 1, op.label,
                                 std::string("Error in ") + op.verb + " the Cookie " + path +
                                     ". Error Message: Not a directory");
        EXPECT_FALSE(has_text("Cookie " + path + " is set.")) << log_dump();
        EXPECT_FALSE(has_text("Cookie " + path + " is not set.")) << log_dump();
    }
    // A group passes the fault of its steps on as -1.
    EXPECT_EQ(set_online_node(dir.c_str(), Model::kResource), -1);
    EXPECT_EQ(delete_all_cookies(dir.c_str(), Model::kResource), -1);
}
#endif

TEST_F(MarkerTest, MissingDirectoryFailsOnlyTheCreate)
{
    std::filesystem::remove_all(marker_dir());
    HRXSiFwLogClear();
    EXPECT_EQ(check_if_cookie_is_set(dir_, Model::kResource, "firstProbe"), 0);
    EXPECT_EQ(set_cookie(dir_, Model::kResource, "firstProbe"), -1);
    EXPECT_EQ(
        count_text("There was some error in setting the Cookie " + path_of("firstProbe") + "."), 1);
    testkit::expect_numbered(370, 1, "set_cookie",
                             "Error in setting the Cookie " + path_of("firstProbe") +
                                 ". Error Message: ");
    EXPECT_EQ(delete_cookie(dir_, Model::kResource, "firstProbe"), 0);
    EXPECT_EQ(set_online_node(dir_, Model::kResource), -1);
    EXPECT_EQ(set_offline_node(dir_, Model::kResource), -1);
    EXPECT_EQ(delete_all_cookies(dir_, Model::kResource), 0);
    /* Every group ran all of its steps. */
    EXPECT_EQ(count_text("Cookie " + path_of("firstOnlineMonitor") + " is not set."), 2);
    EXPECT_EQ(count_text("Cookie " + path_of("firstProbe") + " is not set."), 3) << log_dump();
    EXPECT_FALSE(std::filesystem::exists(marker_dir()));
}

/* Each call makes sure of its directory once: silent when it is there, created when it is
 * not, and message 370 when it cannot be used. */
TEST_F(MarkerTest, CallPreparesItsDirectory)
{
    HRXSiFwLogClear();
    EXPECT_EQ(prepare_cookie_dir(dir_), 0);
    EXPECT_TRUE(log_lines().empty()) << log_dump();

    // Removes the parent as well, so two levels have to be created, not one.
    std::filesystem::remove_all(marker_dir().parent_path());
    EXPECT_EQ(prepare_cookie_dir(dir_), 0);
    EXPECT_TRUE(std::filesystem::is_directory(marker_dir()));
    EXPECT_EQ(count_text("Directory " + std::string(dir_) + " is created."), 1) << log_dump();

    std::filesystem::remove_all(marker_dir().parent_path());
    // A file now takes the parent's place, so the marker directory can be neither found nor
    // created. The old directory had to go first, because a file cannot be opened for writing
    // under the name of a directory.
    std::ofstream(marker_dir().parent_path()) << "not a directory";
    HRXSiFwLogClear();
    EXPECT_EQ(prepare_cookie_dir(dir_), -1);
    // The message is logged under the name of the inner directory check, not of
    // prepare_cookie_dir.
    testkit::expect_numbered(370, 1, "check_if_dir_is_set",
                             "Error in creating the Cookies directory " + std::string(dir_) +
                                 ". Error Message: ");
    std::filesystem::remove(marker_dir().parent_path());

    HRXSiFwLogClear();
    // An empty string is what get_cookie_dir yields for an unusable HRX_HOME, so it must be
    // refused here too.
    EXPECT_EQ(prepare_cookie_dir(""), -1);
    EXPECT_EQ(testkit::count_numbered(370), 1) << log_dump();
}

TEST_F(MarkerTest, UnsafeNamesNeverReachTheFileSystem)
{
    // Names are refused when null, empty, a dot name or containing a separator. A null name is
    // logged as if empty, which leaves two blanks in the text. The backslash is refused on every
    // platform, even where it is an ordinary file name character.
    struct Case {
        const char *resource;
        const char *marker;
        const char *why;
    } cases[] = {
        {"", "firstProbe", "Resource name  is not usable in a marker file name."},
        {nullptr, "firstProbe", "Resource name  is not usable in a marker file name."},
        {".", "firstProbe", "Resource name . is not usable in a marker file name."},
        {"..", "firstProbe", "Resource name .. is not usable in a marker file name."},
        {"../x", "firstProbe", "Resource name ../x is not usable in a marker file name."},
        {"..\\x", "firstProbe", "Resource name ..\\x is not usable in a marker file name."},
        {"a/b", "firstProbe", "Resource name a/b is not usable in a marker file name."},
        {"res1", "../x", "Marker name ../x is not usable in a marker file name."},
        {"res1", "", "Marker name  is not usable in a marker file name."},
        {"res1", nullptr, "Marker name  is not usable in a marker file name."},
    };
    const auto before = tree();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.resource ? c.resource : "(null)") + " / " +
                     (c.marker ? c.marker : "(null)"));
        HRXSiFwLogClear();
        EXPECT_EQ(check_if_cookie_is_set(dir_, c.resource, c.marker), -1);
        EXPECT_EQ(set_cookie(dir_, c.resource, c.marker), -1);
        EXPECT_EQ(delete_cookie(dir_, c.resource, c.marker), -1);
        EXPECT_EQ(count_text(c.why), 3) << log_dump();
        EXPECT_EQ(testkit::count_numbered(370), 3) << log_dump();
        // Three calls with two lines each, the reason and message 370. There is no room for a
        // directory line, so the names are checked before the directory is looked at.
        EXPECT_EQ(log_lines().size(), 6u) << log_dump();
    }
    EXPECT_EQ(tree(), before);
}

TEST_F(MarkerTest, TooLongHrxHomeIsRefusedNotCut)
{
    const std::string base = marker_dir().parent_path().parent_path().string();
    // The fill length below is 298 minus this size in unsigned arithmetic, which would wrap to a
    // huge count for a longer base.
    ASSERT_LT(base.size(), 290u);
    std::string fits = base + std::string(298 - base.size(), 'h');
    std::string over = fits + "h";

    char buf[YNA_NAME_SIZE];
    testkit::set_env("HRX_HOME", fits.c_str());
    get_cookie_dir(buf);
    // At exactly 298 characters the value is used whole, with the subdirectory appended.
    EXPECT_EQ(std::string(buf), fits + YNA_MARKER_SUBDIR);

    testkit::set_env("HRX_HOME", over.c_str());
    HRXSiFwLogClear();
    memset(buf, 'x', sizeof buf);
    get_cookie_dir(buf);
    // An empty string stands for no directory; the call has no other way to report it, as it
    // returns the buffer.
    EXPECT_EQ(buf[0], '\0');
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_dump();
    EXPECT_EQ(lines[0].function, "Cookies");
    EXPECT_EQ(lines[0].text, "HRX_HOME is 299 characters long, at most 298 are usable; no marker "
                             "directory is used.");

    /* Every operation on the empty directory refuses instead of using a relative path. */
    const auto before = tree();
    HRXSiFwLogClear();
    EXPECT_EQ(check_if_cookie_is_set(buf, Model::kResource, "firstProbe"), -1);
    EXPECT_EQ(set_cookie(buf, Model::kResource, "firstProbe"), -1);
    EXPECT_EQ(delete_cookie(buf, Model::kResource, "firstProbe"), -1);
    EXPECT_EQ(set_online_node(buf, Model::kResource), -1);
    // Counts the three direct calls alone, since set_online_node does not touch firstProbe.
    EXPECT_EQ(count_text("No marker directory is known; marker firstProbe of resource res1 is not "
                         "used."),
              3)
        << log_dump();
    /* Each refusal is also a numbered fault. */
    EXPECT_EQ(testkit::count_numbered(370), 6) << log_dump();
    EXPECT_EQ(static_cast<int>(log_lines().size()), 12) << log_dump();
    // Joining an empty directory without a check could have put the file into the current
    // directory, which tree() does not cover.
    EXPECT_FALSE(std::filesystem::exists("res1firstProbe"));
    EXPECT_EQ(tree(), before);
}

TEST_F(MarkerTest, TooLongPathIsRefusedNotCut)
{
    const std::string marker = "firstProbe";
    /* dir + separator + resource + marker fills exactly 1023 characters. */
    const size_t room = YNA_NAME_SIZE - 1 - strlen(dir_) - 1 - marker.size();
    const std::string exact(room, 'r');
    // One character more makes 1024, which leaves no byte for the terminator in a buffer of
    // YNA_NAME_SIZE.
    const std::string over = exact + "r";

    HRXSiFwLogClear();
    // Resource and marker form a single file name, and many file systems allow just 255 bytes for
    // one. Both results are therefore accepted, as long as the log shows the path uncut.
    const int32_t tested = check_if_cookie_is_set(dir_, exact.c_str(), marker.c_str());
    const std::string full = path_of(marker, exact);
    ASSERT_EQ(full.size(), 1023u);
    /* The whole path reaches the file system, which may find a name that long unusable. */
    if (tested == 0) {
        EXPECT_EQ(count_text("Cookie " + full + " is not set."), 1) << log_dump();
    } else {
        EXPECT_EQ(tested, -1);
        const testkit::LogLine *fault = testkit::find_numbered(370);
        ASSERT_NE(fault, nullptr) << log_dump();
        EXPECT_NE(fault->text.find(full + ". Error Message: "), std::string::npos) << fault->text;
    }

    // The three functions have the same type, so they can share one list and must all refuse in
    // the same way.
    for (auto op : {check_if_cookie_is_set, set_cookie, delete_cookie}) {
        HRXSiFwLogClear();
        EXPECT_EQ(op(dir_, over.c_str(), marker.c_str()), -1);
        auto lines = log_lines();
        // Two lines and no directory line: the length is checked before the file system is asked,
        // and the plain reason comes ahead of message 370.
        ASSERT_EQ(lines.size(), 2u) << log_dump();
        EXPECT_EQ(lines[0].text, "Marker path for resource " + over +
                                     " and marker firstProbe does not fit in 1023 characters; "
                                     "the marker is not used.");
        EXPECT_EQ(lines[1].msgnum, 370);
    }
}

} /* namespace */
