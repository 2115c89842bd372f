/* The library the tools share: the name tables, JSON with error places, driving the entry
 * points through the stand-in framework, the log view, the argument list and the scratch home. */
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "hrx_standin.h"
#include "markers/marker_names.h"
#include "tools/common/attributes.h"
#include "tools/common/json_places.h"
#include "tools/common/log_view.h"
#include "tools/common/module.h"
#include "tools/common/names.h"
#include "tools/common/scratch_home.h"

namespace fs = std::filesystem;

namespace {

// Holds two renderings of one state value together: state_text() for people, with the number
// first, and state_bit_names() with the names alone. Bits without a name show up in the first and
// are dropped from the second.
TEST(ToolNames, StateTexts)
{
    // The six named bits add up to 63, and whatever lies above them is printed as a single
    // hexadecimal rest. So 65 is 64 + 1: the text is "65 (OFFLINE|0x40)", the names are just
    // "OFFLINE". For 0xFFFFFFFF the rest is 0xffffffc0, and 0 gets no parentheses.
    struct Case {
        uint32_t state;
        const char *text;  /* state_text */
        const char *names; /* state_bit_names */
    } const kCases[] = {
        {0, "0", ""},
        {1, "1 (OFFLINE)", "OFFLINE"},
        {17, "17 (OFFLINE|STARTING)", "OFFLINE|STARTING"},
        {63, "63 (OFFLINE|FAULTED|ONLINE|PARTIAL|STARTING|STOPPING)",
         "OFFLINE|FAULTED|ONLINE|PARTIAL|STARTING|STOPPING"},
        {64, "64 (0x40)", ""},
        {65, "65 (OFFLINE|0x40)", "OFFLINE"},
        {0xFFFFFFFFu, "4294967295 (OFFLINE|FAULTED|ONLINE|PARTIAL|STARTING|STOPPING|0xffffffc0)",
         "OFFLINE|FAULTED|ONLINE|PARTIAL|STARTING|STOPPING"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tools::state_text(c.state), c.text);
        EXPECT_EQ(tools::state_bit_names(c.state), c.names);
    }
}

// The reverse direction: names joined by "|" become bits again. The words are matched exactly,
// case included, and an empty word is refused wherever it stands, as in "ONLINE|" or "|ONLINE".
TEST(ToolNames, ParseStateNames)
{
    // The bits are combined with OR, so order and repetition don't matter: STOPPING|ONLINE|ONLINE
    // gives 36, the same as with ONLINE once. The unknown column is the first word refused, which
    // is empty when a "|" has nothing beside it.
    struct Case {
        const char *text;
        bool ok;
        uint32_t state;      /* when ok */
        const char *unknown; /* when not */
    } const kCases[] = {
        {"OFFLINE", true, 1, ""},
        {"OFFLINE|STARTING", true, 17, ""},
        {"STOPPING|ONLINE|ONLINE", true, 36, ""},
        {"STARTED", false, 0, "STARTED"},
        {"ONLINE|", false, 0, ""},
        {"|ONLINE", false, 0, ""},
        {"ONLINE||OFFLINE", false, 0, ""},
        {"online", false, 0, "online"},
        {"", false, 0, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with values that appear in no row, so a parser that returns the right
        // verdict but forgets to write its output still fails the check below.
        uint32_t state = 12345;
        std::string unknown = "untouched";
        // ASSERT rather than EXPECT: with the wrong verdict the branch below would look at the
        // output that was not meant to be filled.
        ASSERT_EQ(tools::parse_state_names(c.text, &state, &unknown), c.ok);
        if (c.ok)
            EXPECT_EQ(state, c.state);
        else
            EXPECT_EQ(unknown, c.unknown);
    }
}

// Names and numbers have to map both ways without loss, because a caller may look up a slot by
// name and report it by name again.
TEST(ToolNames, EntryPointsAndResults)
{
    const char *const kEntries[] = {"monitor", "open",  "close",        "online",
                                    "offline", "clean", "attr_changed", "shutdown"};
    for (const char *entry : kEntries) {
        SCOPED_TRACE(entry);
        int32_t slot = tools::entry_slot(entry);
        // A failed lookup gives -1, so the test stops here instead of asking for the name of a
        // slot that does not exist.
        ASSERT_GT(slot, 0);
        EXPECT_STREQ(tools::slot_entry_name(slot), entry);
    }
    EXPECT_EQ(tools::entry_slot("monitr"), -1);
    EXPECT_EQ(tools::entry_slot(""), -1);
    // Slot 4 belongs to no entry point. The answer is a printable "?" and not a null pointer, so
    // it can go straight into a message.
    EXPECT_STREQ(tools::slot_entry_name(4), "?");
    EXPECT_EQ(tools::entry_slot("shutdown"), HRXAG_SLOT_SHUTDOWN);

    // These four results have names that lead back to the same number. Values without a name, such
    // as 3 and -1 below, are shown as plain decimals.
    for (int32_t value : {0, 1, 2, 5}) {
        std::string name = tools::monitor_result_text(value);
        int32_t back = -1;
        EXPECT_TRUE(tools::monitor_result_by_name(name, &back)) << name;
        EXPECT_EQ(back, value) << name;
    }
    EXPECT_EQ(tools::monitor_result_text(3), "3");
    EXPECT_EQ(tools::monitor_result_text(-1), "-1");
    // A refused name must leave the caller's variable alone, so a default set beforehand survives
    // the failed lookup.
    int32_t unchanged = 7;
    EXPECT_FALSE(tools::monitor_result_by_name("MON_UP", &unchanged));
    EXPECT_EQ(unchanged, 7);
}

/* The place and the problem of the error a piece of JSON raises. */
struct Refusal {
    std::string place, problem;
};

// Runs f and turns a JsonError into a value that a table row can compare. Another type of
// exception is not caught here and fails the test through GoogleTest. "(accepted)" cannot be
// mistaken for a place, since the places in these tables start with "/" or a line number.
template <class F> Refusal refusal(F &&f)
{
    try {
        f();
    } catch (const tools::JsonError &e) {
        // The message is copied into a string here because e, and the text what() points to, end
        // with the handler.
        return {e.place(), e.what()};
    }
    return {"(accepted)", ""};
}

// Two forms of place are expected from the parser: line:column where the text is not JSON at all,
// and a path of keys and indexes where it is well formed but repeats a key within one object.
TEST(ToolJson, SyntaxAndDuplicateKeysNameTheirPlace)
{
    struct Case {
        const char *name;
        const char *text;
        const char *place;
        const char *problem; /* the start of the message */
    } const kCases[] = {
        {"empty", "", "1:1", "JSON syntax error"},
        {"third line", "{\n  \"a\": 1,\n  \"b\": ,\n}", "3:8", "JSON syntax error: syntax error"},
        {"after the end", "{} x", "1:4", "JSON syntax error"},
        {"duplicate at the top", "{\"a\": 1, \"a\": 2}", "/a", "duplicate key \"a\""},
        {"duplicate in an array", "{\"steps\": [{\"note\": 1}, {\"x\": [], \"x\": 2}]}",
         "/steps/1/x", "duplicate key \"x\""},
        {"duplicate after a nested array", "[[1, 2], {\"k\": 1, \"k\": 1}]", "/1/k",
         "duplicate key \"k\""},
        {"escaped key", "{\"a/b~c\": {\"d\": 1, \"d\": 2}}", "/a~1b~0c/d", "duplicate key \"d\""},
        {"same key in two objects", "[{\"a\": 1}, {\"a\": 2}]", "(accepted)", ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Refusal r = refusal([&] { tools::parse_with_places(c.text); });
        EXPECT_EQ(r.place, c.place);
        // rfind() with position 0 can match at the start alone, so this is a prefix test and the
        // parser's wording after the prefix is free. An empty expected problem matches every
        // message, which leaves the decision to the place.
        EXPECT_EQ(r.problem.rfind(c.problem, 0), 0u) << r.problem;
    }
}

// The getters know nothing about where a value came from: the caller passes the path, and they
// extend it when the fault lies deeper, as in /list/1 for the second item of /list.
TEST(ToolJson, GettersNameTheWrongValue)
{
    // "big" is 2^32, one more than a uint32_t holds, and "max" is the largest value that still
    // fits, so the two sit on either side of the limit.
    const tools::Json doc = tools::Json::parse(R"({
        "big": 4294967296, "neg": -1, "frac": 1.5, "text": "x", "flag": true, "max": 4294967295,
        "list": ["a", 2], "obj": {"good": 1, "b/d": 2}, "state": "ONLINE|", "nostate": ""
    })");
    struct Case {
        const char *name;
        // Each read is wrapped in a function so that it throws inside refusal() and not while the
        // table is being built. The lambdas refer to doc, which is declared before the table and
        // outlives it.
        std::function<void()> read;
        const char *place;
        const char *problem;
    } const kCases[] = {
        {"unsigned above the range", [&] { tools::get_int(doc["big"], "/big", 0, UINT32_MAX); },
         "/big", "integer 4294967296 is out of range (0 to 4294967295)"},
        {"largest accepted", [&] { tools::get_int(doc["max"], "/max", 0, UINT32_MAX); },
         "(accepted)", ""},
        {"below the range", [&] { tools::get_int32(doc["neg"], "/neg", 0); }, "/neg",
         "integer -1 is out of range (0 to 2147483647)"},
        {"int32 range", [&] { tools::get_int32(doc["big"], "/big"); }, "/big",
         "integer 4294967296 is out of range (-2147483648 to 2147483647)"},
        {"fraction", [&] { tools::get_int(doc["frac"], "/frac", 0, 9); }, "/frac",
         "expected an integer, found a number with a fraction"},
        {"string as bool", [&] { tools::get_bool(doc["text"], "/text"); }, "/text",
         "expected a boolean, found a string"},
        {"bool as string", [&] { tools::get_string(doc["flag"], "/flag"); }, "/flag",
         "expected a string, found a boolean"},
        {"list item", [&] { tools::get_string_list(doc["list"], "/list"); }, "/list/1",
         "expected a string, found an integer"},
        {"missing key", [&] { tools::require(doc["obj"], "/obj", "gone"); }, "/obj",
         "missing key \"gone\""},
        {"missing at the top", [&] { tools::require(doc, "", "gone"); }, "/",
         "missing key \"gone\""},
        {"unknown key", [&] { tools::check_keys(doc["obj"], "/obj", {"good"}); }, "/obj/b~1d",
         "unknown key \"b/d\" (allowed: good)"},
        {"no keys allowed", [&] { tools::check_keys(doc["obj"], "/obj", {}); }, "/obj/good",
         "unknown key \"good\" (no keys are allowed here)"},
        {"not an object", [&] { tools::check_keys(doc["list"], "/list", {"a"}); }, "/list",
         "expected an object, found an array"},
        {"state with an empty word", [&] { tools::get_state(doc["state"], "/state"); }, "/state",
         "unknown state name \"\""},
        {"empty state", [&] { tools::get_state(doc["nostate"], "/nostate"); }, "/nostate",
         "empty state name"},
        {"negative state", [&] { tools::get_state(doc["neg"], "/neg"); }, "/neg",
         "integer -1 is out of range (0 to 4294967295)"},
        {"state as fraction", [&] { tools::get_state(doc["frac"], "/frac"); }, "/frac",
         "expected a state (an integer or a name such as \"OFFLINE|STARTING\"), found a number "
         "with a fraction"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Refusal r = refusal(c.read);
        EXPECT_EQ(r.place, c.place);
        EXPECT_EQ(r.problem.rfind(c.problem, 0), 0u) << r.problem;
    }
    EXPECT_EQ(tools::get_state(doc["max"], "/max"), 4294967295u);
    // "~" has to be escaped before "/". The other way round, the "~" of a fresh ~1 would be
    // escaped a second time and x~/y would end as x~0~01y.
    EXPECT_EQ(tools::child("/a", "x~/y"), "/a/x~0~1y");
}

/* Entry points that record how the framework called them, to hold the driver's casts and
 * argument order against the slot's function type. */
struct Seen {
    // Fields an entry point does not receive are set to "", nullptr or -1, so a row can also prove
    // that nothing was handed over. The argument list is kept as a pointer, not copied, because
    // the test compares its address.
    std::string resource, second;
    const char *const *args = nullptr;
    int32_t reason = -1;
    int calls = 0;
} g_seen;

// The flat layout of an attribute list: a name, the number of its values, the values, and a null
// pointer at the end.
const char *const kArgs[] = {"GroupName", "1", "rsg1", nullptr};

int32_t fake_monitor(const char *r, const char *const *args, void *)
{
    // The whole record is replaced, so nothing from an earlier call remains except the count. The
    // right side is evaluated first, which is why g_seen.calls + 1 still reads the old count.
    g_seen = {r, "", args, -1, g_seen.calls + 1};
    return 5;
}
uint32_t fake_online(const char *r, const char *const *args)
{
    g_seen = {r, "", args, -1, g_seen.calls + 1};
    // Larger than INT32_MAX on purpose: a driver that passed it through int32_t would report
    // -294967296.
    return 4000000000u;
}
uint32_t fake_clean(const char *r, int32_t reason, const char *const *args)
{
    g_seen = {r, "", args, reason, g_seen.calls + 1};
    return 3;
}
void fake_open(const char *r, const char *const *args)
{
    g_seen = {r, "", args, -1, g_seen.calls + 1};
}
// Takes the changed resource in the place where the other entry points take the argument list, so
// a mix-up of the function types would show in second. args is recorded as null.
void fake_attr_changed(const char *r, const char *changed, void *, void *)
{
    g_seen = {r, changed, nullptr, -1, g_seen.calls + 1};
}

// The framework stores entry points under one generic function type. Calling through a type other
// than the real one is undefined, so call_entry_point() has to choose the type by slot; each fake
// here has its slot's signature and records what arrived.
TEST(ToolModule, EntryPointsAreCalledWithTheirSlotsTypes)
{
    HRXSiFwReset();
    tools::EntryCall how;
    how.resource = "res1";
    how.args = kArgs;
    how.changed = "other";
    // Differs from the -1 recorded by the fakes that take no reason, so the table shows that the
    // reason reaches clean.
    how.reason = 7;
    int64_t result = -1;
    bool has_result = true;
    // After the reset no slot is filled. The driver must answer false instead of calling through a
    // null pointer, and the same goes for call_shutdown().
    EXPECT_FALSE(tools::call_entry_point(HRXAG_SLOT_MONITOR, how, &result, &has_result))
        << "an empty slot";
    EXPECT_FALSE(tools::call_shutdown());

    HRXAgSetEntryPoint(HRXAG_SLOT_MONITOR, reinterpret_cast<HRXAgEntryPointFn>(fake_monitor));
    HRXAgSetEntryPoint(HRXAG_SLOT_ONLINE, reinterpret_cast<HRXAgEntryPointFn>(fake_online));
    HRXAgSetEntryPoint(HRXAG_SLOT_CLEAN, reinterpret_cast<HRXAgEntryPointFn>(fake_clean));
    HRXAgSetEntryPoint(HRXAG_SLOT_OPEN, reinterpret_cast<HRXAgEntryPointFn>(fake_open));
    HRXAgSetEntryPoint(HRXAG_SLOT_ATTR_CHANGED,
                       reinterpret_cast<HRXAgEntryPointFn>(fake_attr_changed));
    struct Case {
        const char *name;
        int32_t slot;
        bool has_result;
        int64_t result;
        const char *second; /* attr_changed's changed resource */
        bool args;          /* the argument list handed over */
        int32_t reason;
    } const kCases[] = {
        {"monitor", HRXAG_SLOT_MONITOR, true, 5, "", true, -1},
        {"online keeps an unsigned result whole", HRXAG_SLOT_ONLINE, true, 4000000000, "", true,
         -1},
        {"clean", HRXAG_SLOT_CLEAN, true, 3, "", true, 7},
        {"open", HRXAG_SLOT_OPEN, false, -1, "", true, -1},
        {"attr_changed", HRXAG_SLOT_ATTR_CHANGED, false, -1, "other", false, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int before = g_seen.calls;
        result = -1;
        // Starts as the opposite of what is expected, so the driver has to write it. result starts
        // at -1 and must still be -1 after open and attr_changed, which return nothing.
        has_result = !c.has_result;
        ASSERT_TRUE(tools::call_entry_point(c.slot, how, &result, &has_result));
        EXPECT_EQ(g_seen.calls, before + 1);
        EXPECT_EQ(has_result, c.has_result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_seen.resource, "res1");
        EXPECT_EQ(g_seen.second, c.second);
        // Compares addresses: the entry point must get the caller's own array.
        EXPECT_EQ(g_seen.args, c.args ? kArgs : nullptr);
        EXPECT_EQ(g_seen.reason, c.reason);
    }
    // The slots are global to the process. Without this reset, later tests would find the fakes
    // still registered.
    HRXSiFwReset();
}

// A failed load must be harmless to the object: it gives a reason for the user, and startup()
// answers null, which a caller can test before calling it.
TEST(ToolModule, LoadFailureSaysWhy)
{
    tools::Module module;
    std::string why;
    EXPECT_FALSE(module.load((fs::temp_directory_path() / "no-such-module.so").string(), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(module.startup(), nullptr);
}

// Checks how one record becomes one line. A numbered record is shown whatever its function; a
// debug record is shown in the short form if its function equals the label. The full form shows
// both kinds, with the function name in front.
TEST(ToolLogView, LinesByForm)
{
    const std::string home = "/tmp/h1";
    HRXSiLogRecord numbered{HRXSI_LOG_NUMBERED,       3, "yondra_monitor", "m.cpp", 1, 12,
                            "cannot open /tmp/h1/bin"};
    HRXSiLogRecord debug{HRXSI_LOG_DEBUG, 5, "yondra_monitor", "m.cpp", 2, 0, "in /tmp/h1"};
    HRXSiLogRecord other{HRXSI_LOG_DEBUG, 5, "get_lsg_state", "m.cpp", 3, 0, "state 1"};
    HRXSiLogRecord bare{HRXSI_LOG_DEBUG, 5, nullptr, nullptr, 4, 0, nullptr};
    // An empty line stands for a record that is left out. The "no texts" row has null pointers for
    // function and message, and these must come out as empty text, giving "  : ".
    struct Case {
        const char *name;
        const HRXSiLogRecord &record;
        bool full;
        const char *line;
    } const kCases[] = {
        {"numbered", numbered, false, "  [12] cannot open $HRX_HOME/bin"},
        {"numbered in full", numbered, true, "  [12] s3 yondra_monitor: cannot open $HRX_HOME/bin"},
        {"debug under the label", debug, false, "  in $HRX_HOME"},
        {"debug in full", debug, true, "  yondra_monitor: in $HRX_HOME"},
        {"debug of another function", other, false, ""},
        {"another function in full", other, true, "  get_lsg_state: state 1"},
        {"no texts", bare, true, "  : "},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tools::log_line(c.record, "yondra_monitor", c.full, home), c.line);
    }
}

TEST(ToolLogView, Scrub)
{
    EXPECT_EQ(tools::scrub("/h/a and /h/b", "/h"), "$HRX_HOME/a and $HRX_HOME/b");
    // An empty home matches at every position, so it has to be treated as nothing to replace.
    EXPECT_EQ(tools::scrub("/h/a", ""), "/h/a");
    /* A home found inside its own replacement is not replaced again. */
    EXPECT_EQ(tools::scrub("HOME/x HOME", "HOME"), "$HRX_HOME/x $HRX_HOME");
}

// The view remembers how far it has read in the framework's log, so successive calls divide the
// records among themselves.
TEST(ToolLogView, NextLinesShowsEachRecordOnce)
{
    HRXSiFwReset();
    HRXSiFwSetLogOutput(0);
    tools::LogView view;
    HRXAgLogDbgMsg1(1, "yondra_open", "f.cpp", 1, 0, "first %d", 1);
    HRXAgLogDbgMsg1(1, "elsewhere", "f.cpp", 2, 0, "hidden");
    HRXAgLogMsg1(2, "elsewhere", "f.cpp", 3, 7, 0, "numbered");
    EXPECT_EQ(view.next_lines("yondra_open", false, ""),
              (std::vector<std::string>{"  first 1", "  [7] numbered"}));
    // Asks for the full form, yet gets nothing: the "hidden" record was passed over by the call
    // above and counts as read. Changing label or form later does not bring it back.
    EXPECT_TRUE(view.next_lines("yondra_open", true, "").empty());
    HRXAgLogDbgMsg1(1, "yondra_close", "f.cpp", 4, 0, "second");
    EXPECT_EQ(view.next_lines("yondra_close", false, ""), (std::vector<std::string>{"  second"}));
    HRXSiFwReset();
}

// Covers the list the entry points receive and the edits made to it between calls. An attribute
// without values still takes two places, its name and "0".
TEST(ToolAttributes, LayoutAndChanges)
{
    std::vector<tools::Attribute> attributes = {
        {"IpAddress", {"192.0.2.1"}}, {"ReturnIntOffline", {}}, {"Port", {"1", "2"}}};
    tools::ArgList list;
    tools::build_args(attributes, list);
    std::vector<std::string> laid_out;
    // Stops before the last pointer, the closing null, which must not be turned into a string.
    // Writing i + 1 < size() instead of i < size() - 1 also avoids the wrap-around for an empty
    // vector.
    for (size_t i = 0; i + 1 < list.ptrs.size(); ++i)
        laid_out.push_back(list.ptrs[i]);
    EXPECT_EQ(laid_out, (std::vector<std::string>{"IpAddress", "1", "192.0.2.1", "ReturnIntOffline",
                                                  "0", "Port", "2", "1", "2"}));
    EXPECT_EQ(list.ptrs.back(), nullptr);

    /* clang-format off */
    struct Case {
        // Replacing keeps the position, a new attribute goes last, and removing an absent one
        // changes nothing. BrokerIp with {""} has one value that is empty, which is different from
        // having no values.
        const char *name;
        const char *attribute;
        std::vector<std::string> values;
        bool remove;
        std::vector<std::string> names_after;
    } const kCases[] = {
        {"replaced in place", "IpAddress", {"x"}, false, {"IpAddress", "ReturnIntOffline", "Port"}},
        {"removed", "ReturnIntOffline", {}, true, {"IpAddress", "Port"}},
        {"new one last", "BrokerIp", {""}, false,
         {"IpAddress", "ReturnIntOffline", "Port", "BrokerIp"}},
        {"removing an absent one", "BrokerIp", {}, true, {"IpAddress", "ReturnIntOffline", "Port"}},
    };
    /* clang-format on */
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row edits its own copy, so the rows do not depend on their order.
        std::vector<tools::Attribute> changed = attributes;
        tools::set_attribute(changed, c.attribute, c.values, c.remove);
        std::vector<std::string> names;
        for (const auto &a : changed) {
            names.push_back(a.name);
            if (a.name == c.attribute) {
                EXPECT_EQ(a.values, c.values);
            }
        }
        EXPECT_EQ(names, c.names_after);
    }
}

TEST(ToolScratchHome, MarkerFolderMarkersAndCleanUp)
{
    // Declared outside the block because it is needed after the home has been destroyed, to check
    // that the folder is gone.
    std::string path;
    {
        tools::ScratchHome home;
        ASSERT_TRUE(home.ok());
        path = home.path();
        EXPECT_TRUE(fs::is_directory(fs::path(path) / "bin" / "Yondra"));
        EXPECT_EQ(home.markers_text("res1"), "none");
        /* Made out of order; shown in the timelines' order, other resources' left out. */
        for (const char *m : {YNA_MARKER_NO_OP_OFFLINE, YNA_MARKER_FIRST_PROBE})
            std::fclose(std::fopen(home.marker_path("res1", m).c_str(), "wb"));
        // res12 begins with res1, so a lookup that compared just the start of the file name would
        // wrongly count this marker for res1.
        std::fclose(std::fopen(home.marker_path("res12", YNA_MARKER_ONLINE_NODE).c_str(), "wb"));
        EXPECT_EQ(home.markers_text("res1"), "firstProbe,noOpOffline");
        // Two homes alive at the same time need different folders, or one would delete the other's
        // files on destruction.
        tools::ScratchHome other;
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other.path(), path);
    }
    // The folder still held marker files when the block ended, so the clean-up has to remove
    // contents as well as the folder itself.
    EXPECT_FALSE(fs::exists(path));
}

} /* namespace */
