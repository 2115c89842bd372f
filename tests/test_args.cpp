#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "args/args.h"
#include "testkit.h"

using testkit::ArgList;

namespace {

// Derives straight from the gtest base class rather than from AgentTest, so no cluster model,
// temporary directory or TearDown check takes part.
class ArgsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
    }

    /* Texts of the argument-list reporter's lines; every one must carry its fixed labels. */
    static std::vector<std::string> helper_texts()
    {
        // Lines from other sources are skipped, so a test that must rule out further output also
        // looks at testkit::log_lines(). The label checks are EXPECT because a fatal ASSERT
        // returns without a value and would not compile in a function that returns a vector.
        std::vector<std::string> out;
        for (const auto &l : testkit::log_lines()) {
            if (l.source != "HRXAgHelper")
                continue;
            EXPECT_EQ(l.form, HRXSI_LOG_DEBUG);
            EXPECT_EQ(l.level, 0);
            EXPECT_EQ(l.function, "hrxag_print_error");
            EXPECT_EQ(l.msgnum, 0);
            out.push_back(l.text);
        }
        return out;
    }

    // A braced list cannot be an arm of a conditional expression; these two helpers give both arms
    // the same vector type.
    static std::vector<std::string> one(const std::string &s) { return {s}; }
    static std::vector<std::string> none() { return {}; }
};

// Marks a result that a failing call must leave alone. EXPECT_EQ compares it by address, which
// shows whether the pointer was written at all.
const char *const kUnset = "<unset>";

/* ---------------- find_attribute / get_attribute_value ---------------- */

struct LookupCase {
    const char *what;
    // Held by value: the pointer array returned by list() belongs to this copy and stays valid as
    // long as the row does.
    ArgList args;
    const char *name;
    // 1 is the first value. 0 and -1 ask for the count instead, which comes back as the text in
    // the list, not as a number.
    int32_t index;
    // Position where the name is expected, -1 when none is known. It is used if the name stands
    // there; otherwise the search starts at position 0.
    int32_t hint_in;
    int32_t rc;
    const char *value;  /* expected value on success */
    // Moves as soon as the name is found, even if fetching the value then fails with 4 or 5. A
    // search that does not find the name leaves it as it came in, as the INT32_MAX row shows.
    int32_t hint_out;   /* expected hint afterwards */
    const char *logged; /* expected reporter text, null: none */
};

std::vector<LookupCase> lookup_cases()
{
    return {
        {"first record wins", ArgList().add("A", {"first"}).add("B", {"b"}).add("A", {"second"}),
         "A", 1, -1, 0, "first", 0, nullptr},
        {"value equal to a name is stepped over",
         ArgList().add("X", {"Port", "1"}).add("Port", {"80"}), "Port", 1, -1, 0, "80", 4, nullptr},
        {"second value of a list", ArgList().add("Z", {}).add("L", {"v1", "v2"}), "L", 2, -1, 0,
         "v2", 2, nullptr},
        {"count without digits is 0: next name right after it",
         ArgList().raw({"A", "abc", "B", "1", "vb"}), "B", 1, -1, 0, "vb", 2, nullptr},
        {"count without digits: index 1 quotes the count text",
         ArgList().raw({"A", "abc", "B", "1", "vb"}), "A", 1, -1, 5, nullptr, 0,
         "Attribute:A:Index 1 is not valid. Total number of elements is abc."},
        {"index 0 gives the count text", ArgList().add("L", {"v1", "v2"}), "L", 0, -1, 0, "2", 0,
         nullptr},
        {"index -1 gives the count text", ArgList().add("L", {"v1", "v2"}), "L", -1, -1, 0, "2", 0,
         nullptr},
        {"index past the count", ArgList().add("L", {"v1", "v2"}), "L", 3, -1, 5, nullptr, 0,
         "Attribute:L:Index 3 is not valid. Total number of elements is 2."},
        {"index INT32_MAX past the count", ArgList().add("L", {"v1"}), "L", INT32_MAX, -1, 5,
         nullptr, 0, "Attribute:L:Index 2147483647 is not valid. Total number of elements is 1."},
        {"count text quoted as it stands", ArgList().raw({"L", " 1x", "v"}), "L", 2, -1, 5, nullptr,
         0, "Attribute:L:Index 2 is not valid. Total number of elements is  1x."},
        {"percent signs in the name printed as they stand", ArgList().add("A", {"a"}), "%s%n%d", 1,
         -1, 3, nullptr, -1, "Attribute %s%n%d not found in the argument list."},
        {"percent signs in the count text printed as they stand",
         ArgList().raw({"A", "%s%n", "B", "0"}), "A", 1, -1, 5, nullptr, 0,
         "Attribute:A:Index 1 is not valid. Total number of elements is %s%n."},
        {"missing attribute", ArgList().add("Port", {"80"}), "IpAddress", 1, -1, 3, nullptr, -1,
         "Attribute IpAddress not found in the argument list."},
        {"empty list", ArgList(), "A", 1, -1, 3, nullptr, -1,
         "Attribute A not found in the argument list."},
        {"count larger than values: walk", ArgList().raw({"A", "3", "v1", "v2"}), "B", 1, -1, 4,
         nullptr, -1, "Attribute:B:Argument list is not valid."},
        {"count larger than values: fetch", ArgList().raw({"A", "3", "v1", "v2"}), "A", 3, -1, 4,
         nullptr, 0, "Attribute:A:Argument list is not valid."},
        {"count larger than values: present value still fetched",
         ArgList().raw({"A", "3", "v1", "v2"}), "A", 2, -1, 0, "v2", 0, nullptr},
        {"name at the very end", ArgList().add("A", {"a"}).raw({"B"}), "B", 1, -1, 4, nullptr, 3,
         "Attribute:B:Argument list is not valid."},
        {"name at the very end, count asked", ArgList().add("A", {"a"}).raw({"B"}), "B", 0, -1, 4,
         nullptr, 3, "Attribute:B:Argument list is not valid."},
        {"record without count before the sought one", ArgList().raw({"A"}), "B", 1, -1, 4, nullptr,
         -1, "Attribute:B:Argument list is not valid."},
        {"negative count never steps back", ArgList().raw({"A", "-2", "B", "1", "vb"}), "B", 1, -1,
         4, nullptr, -1, "Attribute:B:Argument list is not valid."},
        {"negative count: any value index is past it", ArgList().raw({"A", "-2", "B"}), "A", 1, -1,
         5, nullptr, 0, "Attribute:A:Index 1 is not valid. Total number of elements is -2."},
        {"count INT32_MAX stops at the terminator", ArgList().raw({"A", "2147483647", "v"}), "B", 1,
         -1, 4, nullptr, -1, "Attribute:B:Argument list is not valid."},
        {"count beyond 32 bits stops at the terminator",
         ArgList().raw({"A", "99999999999999999999", "v"}), "B", 1, -1, 4, nullptr, -1,
         "Attribute:B:Argument list is not valid."},
        {"count beyond 32 bits: huge index fetch stops at the terminator",
         ArgList().raw({"A", "99999999999999999999", "v"}), "A", INT32_MAX, -1, 4, nullptr, 0,
         "Attribute:A:Argument list is not valid."},
        {"count below -2^31 saturates, never wraps forward",
         ArgList().raw({"A", "-99999999999999999999", "B", "0"}), "B", 1, -1, 4, nullptr, -1,
         "Attribute:B:Argument list is not valid."},
        {"null inside the values", ArgList().raw({"A", "2", "v1", nullptr, "B", "0"}), "B", 1, -1,
         4, nullptr, -1, "Attribute:B:Argument list is not valid."},
        {"hint at another name: walk from the start", ArgList().add("A", {"a"}).add("B", {"b"}),
         "A", 1, 3, 0, "a", 0, nullptr},
        {"hint at the name: used", ArgList().add("A", {"a"}).add("B", {"b"}), "B", 1, 3, 0, "b", 3,
         nullptr},
        {"hint at the name: no walk", ArgList().raw({"A", "3", "x", "B", "1", "b", "C", "0"}), "B",
         1, 3, 0, "b", 3, nullptr},
        {"same list without the hint: the walk finds it malformed",
         ArgList().raw({"A", "3", "x", "B", "1", "b", "C", "0"}), "B", 1, -1, 4, nullptr, -1,
         "Attribute:B:Argument list is not valid."},
        {"hint at a value: walk from the start", ArgList().add("A", {"a"}).add("B", {"b"}), "B", 1,
         2, 0, "b", 3, nullptr},
        {"hint beyond the terminator: not trusted", ArgList().add("A", {"a"}).add("B", {"b"}), "B",
         1, 100000, 0, "b", 3, nullptr},
        {"hint beyond the terminator, name missing", ArgList().add("A", {"a"}), "C", 1, INT32_MAX,
         3, nullptr, INT32_MAX, "Attribute C not found in the argument list."},
    };
}

TEST_F(ArgsTest, LookupTable)
{
    // The vector lives until the loop ends, so c and the list taken from it stay valid through the
    // body.
    for (const auto &c : lookup_cases()) {
        SCOPED_TRACE(c.what);
        HRXSiFwLogClear();
        const char *const *list = c.args.list();

        // A good hint can reach a name that a walk would miss. In the list A, 3, x, B, 1, b, C, 0
        // the hint 3 leads straight to B. A walk jumps to 0 + 2 + 3 = 5, takes b for a name with
        // count text C, which is 0, moves to 7, finds no count after it and returns 4.
        int32_t hint = c.hint_in;
        const char *value = kUnset;
        EXPECT_EQ(get_attribute_value(list, c.name, &value, &hint, c.index), c.rc);
        if (c.rc == 0)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value, kUnset) << "result changed on error";
        EXPECT_EQ(hint, c.hint_out);
        // Comparing whole lists also catches a second message, so a failed lookup has to report
        // exactly once.
        EXPECT_EQ(helper_texts(), c.logged ? one(c.logged) : none()) << testkit::log_dump();
    }
}

// find_attribute needs nothing after the name. A name that is the last entry is found at 3 with
// code 0, although get_attribute_value returns 4 for the same list.
TEST_F(ArgsTest, FindAgreesWithGetOnWhereTheNameIs)
{
    struct {
        const char *what;
        ArgList args;
        const char *name;
        int32_t rc;
        int32_t pos;
    } const cases[] = {
        {"name at the very end is found", ArgList().add("A", {"a"}).raw({"B"}), "B", 0, 3},
        {"first record", ArgList().add("A", {"x"}).add("A", {"y"}), "A", 0, 0},
        {"after an empty list attribute", ArgList().add("R", {}).add("B", {"b"}), "B", 0, 2},
        {"not found", ArgList().add("A", {"a"}), "a", 3, -1},
        {"case matters", ArgList().add("Port", {"1"}), "port", 3, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t hint = -1;
        EXPECT_EQ(find_attribute(c.args.list(), c.name, &hint), c.rc);
        EXPECT_EQ(hint, c.pos);
    }
}

// Ids 1, 2 and 7 stand for a null name, a null list and a null result pointer. Neither the result
// nor the hint may change in these calls.
TEST_F(ArgsTest, MissingArgumentsGiveTheirIds)
{
    ArgList args = ArgList().add("A", {"a"});
    const char *const *list = args.list();
    int32_t hint = -1;
    const char *value = kUnset;

    EXPECT_EQ(find_attribute(list, nullptr, &hint), 1);
    EXPECT_EQ(find_attribute(nullptr, "A", &hint), 2);
    EXPECT_EQ(get_attribute_value(list, nullptr, &value, &hint, 1), 1);
    EXPECT_EQ(get_attribute_value(nullptr, "A", &value, &hint, 1), 2);
    EXPECT_EQ(get_attribute_value(list, "A", nullptr, &hint, 1), 7);
    EXPECT_EQ(value, kUnset);
    EXPECT_EQ(hint, -1);
    // The log is not cleared between the calls, so the five messages must appear in call order.
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(helper_texts(),
              (std::vector<std::string>{"Attribute argument is pointing to NULL.",
                                        "Attribute:A:Argument list is pointing to NULL.",
                                        "Attribute argument is pointing to NULL.",
                                        "Attribute:A:Argument list is pointing to NULL.",
                                        "Value argument is pointing to NULL."}));
}

// A is at 0, L at 3 with its values at 5 to 7, and B at 8. The first lookup moves the hint to 3
// and the next two find L there. When B is asked for, the hint still points at L, so the search
// starts again at 0 and ends at 8.
TEST_F(ArgsTest, HintServesRepeatedLookupsOfOneList)
{
    ArgList args = ArgList().add("A", {"a"}).add("L", {"x", "y", "z"}).add("B", {"b"});
    const char *const *list = args.list();
    int32_t hint = -1;
    const char *value = nullptr;
    const char *want[] = {"x", "y", "z"};
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(get_attribute_value(list, "L", &value, &hint, i), 0);
        EXPECT_STREQ(value, want[i - 1]);
        EXPECT_EQ(hint, 3);
    }
    ASSERT_EQ(get_attribute_value(list, "B", &value, &hint, 1), 0);
    EXPECT_STREQ(value, "b");
    EXPECT_EQ(hint, 8);
}

/* One call's cursor remembers what its earlier walks met; every lookup through it must answer
 * as the same lookup with only the hint kept between them, results and messages alike. */
TEST_F(ArgsTest, CursorAnswersAsLookupsWithOnlyTheHint)
{
    // With three positions per record, N35 is at 3 * 35 = 105 and its duplicate follows the forty
    // records at 120. The earlier one must win even where the cursor's memory does not reach.
    ArgList many;
    for (int i = 0; i < 40; ++i)
        many.add("N" + std::to_string(i), {"v" + std::to_string(i)});
    many.add("N35", {"second"}).add("Z", {"z1", "z2"});
    struct Extra {
        const char *what;
        ArgList args;
        const char *name;
    };
    std::vector<Extra> lists = {
        {"longer than the cursor remembers", many, "N35"},
        {"duplicate after a remembered record",
         ArgList().add("A", {"a"}).add("B", {"b"}).add("A", {"again"}), "A"},
        {"malformed after two good records", ArgList().add("A", {"a"}).add("B", {"b"}).raw({"C"}),
         "B"},
    };
    // The lookup rows serve here as further lists. Their expected values are left out because
    // get_attribute_value itself is the reference.
    for (const auto &c : lookup_cases())
        lists.push_back({c.what, c.args, c.name});

    for (const auto &l : lists) {
        SCOPED_TRACE(l.what);
        const char *const *list = l.args.list();
        // The sequence asks for the row's own name first, in the middle and last, so it meets both
        // a fresh and a filled cursor. N39 comes before N35 to send a walk past the record wanted
        // later, and the indexes mix first values, second values and the count text (index 0).
        const char *names[] = {l.name, "A", "B", "N39", l.name, "Z", "N35", "A", l.name};
        const int32_t indexes[] = {1, 1, 1, 1, 0, 2, 1, 2, 1};
        // Hint and cursor are set up once per list and carried through all nine lookups; a fresh
        // cursor for each lookup would have nothing remembered to test.
        int32_t hint = -1;
        yna_arg_cursor cursor;
        yna_cursor_init(&cursor, list);
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            SCOPED_TRACE(std::string(names[i]) + " #" + std::to_string(indexes[i]));
            const char *expected = kUnset;
            const char *got = kUnset;
            HRXSiFwLogClear();
            int32_t rc = get_attribute_value(list, names[i], &expected, &hint, indexes[i]);
            // Both calls write to the same log, so the reference's messages are saved and the log
            // is cleared before the cursor runs.
            auto logged = helper_texts();
            HRXSiFwLogClear();
            EXPECT_EQ(yna_cursor_value(&cursor, names[i], &got, indexes[i]), rc);
            // Compares texts, with kUnset turned into a fixed word, so a result written by one
            // call and not by the other shows up as a difference.
            EXPECT_EQ(got == kUnset ? std::string("(unset)") : std::string(got),
                      expected == kUnset ? std::string("(unset)") : std::string(expected));
            EXPECT_EQ(helper_texts(), logged);
            // The positions are compared after successful lookups; failed ones are held to the
            // same code, result and messages.
            if (rc == 0) {
                EXPECT_EQ(cursor.hint, hint);
            }
        }
    }
}

/* ---------------- hrxag_print_error ---------------- */

TEST_F(ArgsTest, PrintErrorTexts)
{
    // The id decides which arguments are printed: 5 uses name, count text and index, 6 name and
    // count text, 2 to 4 the name, while 1 and 7 are fixed sentences. The id comes back unchanged,
    // unknown ones included, so a caller can return the reporter's result directly. Id 0 passes
    // through without a line.
    struct {
        uint32_t id;
        const char *name;
        const char *count;
        int32_t index;
        const char *text; /* null: nothing logged */
    } const cases[] = {
        {0, "A", "2", 3, nullptr},
        {1, nullptr, nullptr, -1, "Attribute argument is pointing to NULL."},
        {2, "A", nullptr, -1, "Attribute:A:Argument list is pointing to NULL."},
        {3, "IpAddress", nullptr, -1, "Attribute IpAddress not found in the argument list."},
        {4, "A", nullptr, -1, "Attribute:A:Argument list is not valid."},
        {5, "A", "2", 3, "Attribute:A:Index 3 is not valid. Total number of elements is 2."},
        {5, "A", "2", -7, "Attribute:A:Index -7 is not valid. Total number of elements is 2."},
        {6, "A", "x1", -1, "Attribute:A:Number of elements x1 is not a number."},
        {7, "A", nullptr, -1, "Value argument is pointing to NULL."},
        {8, "A", nullptr, -1, "Unknown error id:8."},
        {1000, nullptr, nullptr, -1, "Unknown error id:1000."},
        /* absent texts print as empty */
        {2, nullptr, nullptr, -1, "Attribute::Argument list is pointing to NULL."},
        {5, nullptr, nullptr, 1, "Attribute::Index 1 is not valid. Total number of elements is ."},
        {6, nullptr, nullptr, -1, "Attribute::Number of elements  is not a number."},
        {3, "%s%s%n%p", nullptr, -1, "Attribute %s%s%n%p not found in the argument list."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " name " + (c.name ? c.name : "(absent)"));
        HRXSiFwLogClear();
        EXPECT_EQ(hrxag_print_error(c.id, c.name, c.count, c.index), c.id);
        EXPECT_EQ(helper_texts(), c.text ? one(c.text) : none());
        // helper_texts() skips other sources, so the total is checked as well.
        EXPECT_EQ(testkit::log_lines().size(), c.text ? 1u : 0u);
    }
}

// The limit applies to the whole line: "Attribute " takes 10 of the 1023 characters, 1013 of the
// 3000 name characters fit, and the rest of the sentence is dropped.
TEST_F(ArgsTest, PrintErrorTruncatesLongTexts)
{
    const std::string name(3000, 'n');
    EXPECT_EQ(hrxag_print_error(3, name.c_str(), nullptr, -1), 3u);
    auto texts = helper_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 1023u);
    EXPECT_EQ(texts[0], ("Attribute " + name).substr(0, 1023));
}

/* ---------------- read_resource_attributes ---------------- */

/* clang-format off */
const char *const kOrder[] = {"IpAddress",   "Port",           "Username",   "Password",
                              "GroupName",   "HRXSysName",     "ControlMode", "OfflineWaitTime",
                              "DomainType",  "BrokerIp"};
/* clang-format on */

TEST_F(ArgsTest, ReadFillsEveryField)
{
    ArgList args = testkit::standard_args();
    args.set("DomainType", {"unixpwd"}).set("BrokerIp", {"192.0.2.99"});
    resource_attributes a;
    // An arbitrary incoming hint must not matter, because the read sets it to -1 before its first
    // lookup.
    int32_t hint = 12345;
    ASSERT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, &hint), 0);
    EXPECT_STREQ(a.remote_address, testkit::Model::kRemoteAddress);
    EXPECT_EQ(a.port, testkit::Model::kRemotePort);
    EXPECT_STREQ(a.user_name, testkit::Model::kUser);
    // Reading leaves the password in its encoded form.
    EXPECT_STREQ(a.password, testkit::encode_password(testkit::Model::kPassword).c_str());
    EXPECT_STREQ(a.group_name, testkit::Model::kRsg);
    EXPECT_STREQ(a.sys_name, testkit::Model::kRemoteSystem1);
    EXPECT_STREQ(a.control_mode, "OnOff");
    EXPECT_EQ(a.offline_wait_time, 30);
    EXPECT_STREQ(a.domain_type, "unixpwd");
    EXPECT_STREQ(a.broker_address, "192.0.2.99");
    EXPECT_STREQ(a.control_mode_copy, "OnOff");
    EXPECT_STREQ(a.sys_name_copy, testkit::Model::kRemoteSystem1);
    // BrokerIp is the tenth record, and the nine before it take a name, a count and one value
    // each: 9 * 3 = 27. set() replaces values in place, so the order is kept.
    EXPECT_EQ(hint, 27) << "hint left at BrokerIp for the caller's later lookups";
    EXPECT_TRUE(testkit::log_lines().empty()) << testkit::log_dump();

    const char *value = nullptr;
    // Index 0 tells an attribute without values (count text "0") from a missing one (code 3). The
    // hint still points at BrokerIp here, so this lookup searches from the start.
    ASSERT_EQ(get_attribute_value(args.list(), "ReturnIntOffline", &value, &hint, 0), 0);
    EXPECT_STREQ(value, "0");
}

TEST_F(ArgsTest, ReadStopsAtTheFirstMissingAttribute)
{
    for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i) {
        // Starting at i makes the first pair remove a single attribute; the others remove a later
        // one too, and the message must still name the earlier. This relies on kOrder being the
        // order in which the attributes are read.
        for (size_t j = i; j < sizeof kOrder / sizeof kOrder[0]; ++j) {
            SCOPED_TRACE(std::string("without ") + kOrder[i] + " and " + kOrder[j]);
            HRXSiFwLogClear();
            ArgList args = testkit::standard_args();
            args.remove(kOrder[i]).remove(kOrder[j]);
            for (yna_read_mode mode :
                 {YNA_READ_COMMAND, YNA_READ_MONITOR, YNA_READ_OPEN, YNA_READ_CLOSE}) {
                resource_attributes a;
                int32_t hint = 5;
                EXPECT_EQ(read_resource_attributes(args.list(), &a, mode, &hint), 3);
                // Without Username, i is 2 and the last name found is Port at 3 * (2 - 1) = 3. The
                // formula holds because the records before i are all present with one value each.
                EXPECT_EQ(hint, i == 0 ? -1 : static_cast<int32_t>(3 * (i - 1)))
                    << "hint set to -1 first, then left at the last found name";
            }
            const std::string want =
                std::string("Attribute ") + kOrder[i] + " not found in the argument list.";
            // One line for each of the four modes; the second missing attribute adds none.
            EXPECT_EQ(helper_texts(), (std::vector<std::string>(4, want)));
            EXPECT_EQ(testkit::log_lines().size(), 4u);
        }
    }
}

/* The schema that hosts build their parameter tables from says what the reader does: the
 * required rows are the records it cannot do without, in its order, and a missing
 * ReturnIntOffline does not stop it. */
TEST_F(ArgsTest, SchemaAgreesWithTheReader)
{
    std::vector<std::string> required;
    for (const yna_attribute_schema &row : yna_attributes) {
        SCOPED_TRACE(row.name);
        if (row.required)
            required.push_back(row.name);
        ArgList args = testkit::standard_args();
        args.set("ReturnIntOffline", {"RemoteOffline"}).remove(row.name);
        resource_attributes a;
        EXPECT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, nullptr),
                  row.required ? YNA_ARG_NOT_FOUND : YNA_ARG_OK);
    }
    EXPECT_EQ(required, std::vector<std::string>(std::begin(kOrder), std::end(kOrder)));

    ArgList args = testkit::standard_args();
    args.set("Port", {"none"});
    resource_attributes a;
    ASSERT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, nullptr), YNA_ARG_OK);
    EXPECT_EQ(std::to_string(a.port), yna_attributes[YNA_ATTR_PORT].fallback);
}

TEST_F(ArgsTest, ReadReturnsTheLookupsIdForAMalformedList)
{
    ArgList args = testkit::standard_args();
    // Adding the bare name again puts it at the very end with no count behind it, which gives 4
    // rather than 3. The null hint in the calls below is accepted.
    args.remove("BrokerIp").raw({"BrokerIp"});
    resource_attributes a;
    EXPECT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, nullptr), 4);
    EXPECT_EQ(helper_texts(), one("Attribute:BrokerIp:Argument list is not valid."));

    // Here the record is well formed but its count is 0, so there is no first value to fetch and
    // the code is 5.
    ArgList empty_value = testkit::standard_args();
    empty_value.set("BrokerIp", {});
    EXPECT_EQ(read_resource_attributes(empty_value.list(), &a, YNA_READ_COMMAND, nullptr), 5);
}

TEST_F(ArgsTest, ReadModes)
{
    // The mode decides two things. COMMAND and OPEN replace a port outside the range by
    // YNA_DEFAULT_PORT, while MONITOR and CLOSE keep the number as read. COMMAND fills the two
    // copies without blanks, MONITOR fills them as they stand, and OPEN and CLOSE make them empty
    // strings.
    struct {
        yna_read_mode mode;
        int32_t port;
        const char *mode_copy;
        const char *sys_copy;
    } const cases[] = {
        {YNA_READ_COMMAND, YNA_DEFAULT_PORT, "OnOff", "anY"},
        {YNA_READ_MONITOR, 0, " On\tOff ", "\ta n Y "},
        {YNA_READ_OPEN, YNA_DEFAULT_PORT, "", ""},
        {YNA_READ_CLOSE, 0, "", ""},
    };
    ArgList args = testkit::standard_args();
    args.set("Port", {"0"}).set("ControlMode", {" On\tOff "}).set("HRXSysName", {"\ta n Y "});
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        resource_attributes a;
        // Fills the record with non-zero bytes, so an empty copy has to be written by the read and
        // cannot come from memory that happened to be zero.
        memset(&a, 'Z', sizeof a);
        ASSERT_EQ(read_resource_attributes(args.list(), &a, c.mode, nullptr), 0);
        EXPECT_EQ(a.port, c.port);
        EXPECT_STREQ(a.control_mode_copy, c.mode_copy);
        EXPECT_STREQ(a.sys_name_copy, c.sys_copy);
        // control_mode keeps the attribute's text in all four modes; stripping touches the copy
        // alone.
        EXPECT_STREQ(a.control_mode, " On\tOff ");
        EXPECT_EQ(a.offline_wait_time, 30);
    }
}

TEST_F(ArgsTest, PortDefault)
{
    // The text is converted first and the range 1 to 65535 is checked afterwards. "4294967376"
    // saturates to INT32_MAX, which is out of range and gives the default. "abc" and "" convert to
    // 0 and end the same way, while " 80" and "80abc" both give 80.
    struct {
        const char *text;
        int32_t command; /* COMMAND and OPEN */
        int32_t raw;     /* MONITOR and CLOSE */
    } const cases[] = {
        {"0", YNA_DEFAULT_PORT, 0},
        {"-80", YNA_DEFAULT_PORT, -80},
        {"65536", YNA_DEFAULT_PORT, 65536},
        {"abc", YNA_DEFAULT_PORT, 0},
        {"", YNA_DEFAULT_PORT, 0},
        {"99999999999", YNA_DEFAULT_PORT, INT32_MAX},
        {"-99999999999", YNA_DEFAULT_PORT, INT32_MIN},
        {"4294967376", YNA_DEFAULT_PORT, INT32_MAX}, /* 2^32 + 80 must not wrap to 80 */
        {"65535", 65535, 65535},
        {"1", 1, 1},
        {" 80", 80, 80},
        {"\t+80", 80, 80},
        {"80abc", 80, 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("Port \"") + c.text + "\"");
        ArgList args = testkit::standard_args();
        args.set("Port", {c.text});
        struct {
            yna_read_mode mode;
            int32_t want;
        } const modes[] = {{YNA_READ_COMMAND, c.command},
                           {YNA_READ_OPEN, c.command},
                           {YNA_READ_MONITOR, c.raw},
                           {YNA_READ_CLOSE, c.raw}};
        for (const auto &m : modes) {
            resource_attributes a;
            ASSERT_EQ(read_resource_attributes(args.list(), &a, m.mode, nullptr), 0);
            EXPECT_EQ(a.port, m.want) << "mode " << m.mode;
        }
    }
    // The log is not cleared inside the loop, so this covers every row in all four modes.
    EXPECT_TRUE(testkit::log_lines().empty()) << "the port default is never reported";
}

// Each copy keeps room for its terminator: 300 characters are cut to 255 and 2000 to 1023, with
// return code 0 and no log line. The texts hold no blanks, so the cut is the one change COMMAND
// mode makes to them.
TEST_F(ArgsTest, LongValuesAreCutInTheCopies)
{
    const std::string mode(300, 'm');
    const std::string sys(2000, 's');
    ArgList args = testkit::standard_args();
    args.set("ControlMode", {mode}).set("HRXSysName", {sys});
    resource_attributes a;
    ASSERT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, nullptr), 0);
    EXPECT_EQ(std::string(a.control_mode_copy), mode.substr(0, 255));
    EXPECT_EQ(std::string(a.sys_name_copy), sys.substr(0, 1023));
    EXPECT_TRUE(testkit::log_lines().empty());
}

/* ---------------- strip_blanks ---------------- */

TEST_F(ArgsTest, StripBlanks)
{
    // The count limits how much text is read, and what lies beyond it is dropped: the first 3
    // characters of "a b c" are "a b", which leaves "ab". A count past the end stops at the
    // terminator. Space and tab are removed; line breaks stay.
    struct {
        const char *in;
        size_t count; /* SIZE_MAX: the text's length */
        const char *out;
    } const cases[] = {
        {"a b c", 3, "ab"},
        {"a b c", SIZE_MAX, "abc"},
        {" \tOn  O\tff \t", SIZE_MAX, "OnOff"},
        {" \t \t", SIZE_MAX, ""},
        {"", SIZE_MAX, ""},
        {"abc", 0, ""},
        {"a b", 100, "ab"},
        {"x\ny\rz", SIZE_MAX, "x\ny\rz"},
        {"sys 1", SIZE_MAX, "sys1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.in + "\" count " + std::to_string(c.count));
        char buf[64];
        // The filling makes reading past the terminator visible: with count 100 the extra letters
        // would end up in the result.
        memset(buf, 'Q', sizeof buf);
        memcpy(buf, c.in, strlen(c.in) + 1);
        strip_blanks(buf, c.count == SIZE_MAX ? strlen(buf) : c.count);
        EXPECT_STREQ(buf, c.out);
    }
    // A null text must be accepted; the call just has to return.
    strip_blanks(nullptr, 10);
}

/* ---------------- verify_attributes ---------------- */

TEST_F(ArgsTest, VerifyAttributes)
{
    /* clang-format off */
    struct {
        const char *what;
        const char *ip;
        int32_t port;
        const char *user;
        const char *password;
        const char *group;
        const char *sys;
        const char *mode;
        int32_t msgnum; /* 0: accepted */
        int32_t port_out;
        const char *sys_out;
        const char *mode_out;
    } const cases[] = {
        {"all set", "ip", 80, "u", "p", "g", "rsys1", "OnOff", 0, 80, "rsys1", "OnOff"},
        {"port default", "ip", 0, "u", "p", "g", "s", "OnOff", 0, YNA_DEFAULT_PORT, "s", "OnOff"},
        {"port above range", "ip", 65536, "u", "p", "g", "s", "OnOff", 0, YNA_DEFAULT_PORT, "s",
         "OnOff"},
        {"no address: port unchanged, stops before 352", "", 0, "", "", "", "", "", 351, 0,
         "", ""},
        {"absent address", nullptr, -3, "u", "p", "g", "s", "OnOff", 351, -3, "s", "OnOff"},
        {"user and password empty: only 352", "ip", 0, "", "", "g", "s", "OnOff", 352,
         YNA_DEFAULT_PORT, "s", "OnOff"},
        {"password empty", "ip", 1, "u", "", "g", "s", "OnOff", 353, 1, "s", "OnOff"},
        {"password absent", "ip", 1, "u", nullptr, "g", "s", "OnOff", 353, 1, "s", "OnOff"},
        {"group empty: copies not yet stripped", "ip", 1, "u", "p", "", " s ", " On Off", 354, 1,
         " s ", " On Off"},
        {"system blanks only", "ip", 1, "u", "p", "g", " \t ", "", 355, 1, "", ""},
        {"mode blanks only", "ip", 1, "u", "p", "g", "s", " \t \t", 356, 1, "s", ""},
        {"mode invalid", "ip", 1, "u", "p", "g", "s", "OnOffOnly", 357, 1, "s", "OnOffOnly"},
        {"mode with blanks, any case", "ip", 1, "u", "p", "g", "\tr s y s ", " o N\toFF ", 0, 1,
         "rsys", "oNoFF"},
        {"OnlineOnly", "ip", 1, "u", "p", "g", "s", "onlineonly", 0, 1, "s", "onlineonly"},
        {"MonitorOnly", "ip", 1, "u", "p", "g", "s", "MONITORONLY", 0, 1, "s", "MONITORONLY"},
        {"prefix of a mode", "ip", 1, "u", "p", "g", "s", "Monitor", 357, 1, "s", "Monitor"},
    };
    /* clang-format on */
    const char *texts[] = {YNA_M351_TEXT, YNA_M352_TEXT, YNA_M353_TEXT, YNA_M354_TEXT,
                           YNA_M355_TEXT, YNA_M356_TEXT, YNA_M357_TEXT};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HRXSiFwLogClear();
        // Both texts are stripped in place, so they are copied from the constant table into
        // writable buffers; the port is also changed through its pointer.
        char sys[YNA_NAME_SIZE];
        char mode[YNA_MODE_SIZE];
        HRXAgStrlcpy(sys, c.sys, sizeof sys);
        HRXAgStrlcpy(mode, c.mode, sizeof mode);
        int32_t port = c.port;
        EXPECT_EQ(verify_attributes(c.ip, &port, c.user, c.password, c.group, sys, mode),
                  c.msgnum ? -1 : 0);
        EXPECT_EQ(port, c.port_out);
        EXPECT_STREQ(sys, c.sys_out);
        EXPECT_STREQ(mode, c.mode_out);
        auto lines = testkit::log_lines();
        if (c.msgnum == 0) {
            EXPECT_TRUE(lines.empty()) << testkit::log_dump();
            continue;
        }
        // Has to be fatal, since lines[0] is read below.
        ASSERT_EQ(lines.size(), 1u) << testkit::log_dump();
        EXPECT_EQ(lines[0].form, HRXSI_LOG_NUMBERED);
        EXPECT_EQ(lines[0].msgnum, c.msgnum);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].function, "verify_attributes");
        EXPECT_EQ(lines[0].source, YNA_SOURCE);
        // The texts are ordered by number from 351, so message 354 picks element 3.
        EXPECT_EQ(lines[0].text, texts[c.msgnum - 351]);
    }
}

/* ---------------- any system ---------------- */

/* ControlMode is read once per call; every decision after that looks at the parsed value,
 * so a spelling that verification accepts must parse to the same mode. */
TEST_F(ArgsTest, ControlModeParsesOnce)
{
    struct Case {
        const char *text;
        yna_control_mode mode;
    } cases[] = {
        {"OnOff", YNA_CONTROL_ON_OFF},
        {"oNoFF", YNA_CONTROL_ON_OFF},
        {" o N\toFF ", YNA_CONTROL_ON_OFF},
        {"OnlineOnly", YNA_CONTROL_ONLINE_ONLY},
        {"MONITORONLY", YNA_CONTROL_MONITOR_ONLY},
        {"", YNA_CONTROL_UNSET},
        {" \t ", YNA_CONTROL_UNSET},
        {nullptr, YNA_CONTROL_UNSET},
        {"Monitor", YNA_CONTROL_INVALID},
        {"OnOffOnly", YNA_CONTROL_INVALID},
        {"OnOf", YNA_CONTROL_INVALID},
        {"On-Off", YNA_CONTROL_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.mode, yna_parse_control_mode(c.text));
    }
}

/* The parsed mode in the record, by read mode: the copies are parsed, what has no copy is
 * not set. */
TEST_F(ArgsTest, ReadParsesTheControlMode)
{
    struct Case {
        yna_read_mode mode;
        const char *value;
        yna_control_mode parsed;
    } cases[] = {
        {YNA_READ_COMMAND, " Online Only", YNA_CONTROL_ONLINE_ONLY},
        {YNA_READ_MONITOR, "monitor only", YNA_CONTROL_MONITOR_ONLY},
        {YNA_READ_COMMAND, "OnOffX", YNA_CONTROL_INVALID},
        {YNA_READ_OPEN, "OnOff", YNA_CONTROL_UNSET},
        {YNA_READ_CLOSE, "OnOff", YNA_CONTROL_UNSET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        testkit::ArgList a = testkit::standard_args();
        a.set("ControlMode", {c.value});
        resource_attributes attrs;
        attrs.control = YNA_CONTROL_INVALID;
        ASSERT_EQ(YNA_ARG_OK, read_resource_attributes(a.list(), &attrs, c.mode, nullptr));
        EXPECT_EQ(c.parsed, attrs.control);
    }
}

TEST_F(ArgsTest, AnySystemAfterStripping)
{
    /* clang-format off */
    struct {
        const char *sys;
        int32_t any;
    } const cases[] = {
        {"ANY", 1},   {"any", 1},   {"aNy", 1},  {" A N Y\t", 1}, {"\tany ", 1},
        {"ANY1", 0},  {"AN", 0},    {"rsys1", 0}, {"ANYANY", 0},  {"", 0},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("HRXSysName \"") + c.sys + "\"");
        ArgList args = testkit::standard_args();
        args.set("HRXSysName", {c.sys});

        resource_attributes a;
        ASSERT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_COMMAND, nullptr), 0);
        EXPECT_EQ(yna_is_any_system(a.sys_name_copy), c.any) << "command path";

        ASSERT_EQ(read_resource_attributes(args.list(), &a, YNA_READ_MONITOR, nullptr), 0);
        // Must come before the any-system check on this path, because after the MONITOR read " A N
        // Y\t" still has its blanks.
        int32_t rc = verify_attributes(a.remote_address, &a.port, a.user_name, a.password,
                                       a.group_name, a.sys_name_copy, a.control_mode_copy);
        // strspn skips leading blanks. If it lands on the terminator, stripping leaves no name and
        // the verification fails, which here happens for the empty name.
        EXPECT_EQ(rc, c.sys[strspn(c.sys, " \t")] ? 0 : -1);
        EXPECT_EQ(yna_is_any_system(a.sys_name_copy), c.any) << "monitor path";
    }
    EXPECT_EQ(yna_is_any_system(nullptr), 0);
}

TEST_F(ArgsTest, EqualsNocase)
{
    /* clang-format off */
    struct {
        const char *a;
        const char *b;
        int32_t eq;
    } const cases[] = {
        {"OnOff", "onoff", 1}, {"", "", 1},           {"OnOff", "OnOf", 0},
        {"OnOf", "OnOff", 0},  {"On[ff", "On{ff", 0}, {nullptr, "x", 0},
        {"x", nullptr, 0},     {nullptr, nullptr, 0},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(yna_equals_nocase(c.a, c.b), c.eq);
    }
}

TEST_F(ArgsTest, DecimalValue)
{
    /* clang-format off */
    struct {
        const char *text;
        int32_t value;
    } const cases[] = {
        {"0", 0},          {"42", 42},         {"  \t\n-17x", -17}, {"+5", 5},
        {"", 0},           {"abc", 0},         {"-", 0},            {"- 5", 0},
        {"2147483647", INT32_MAX},             {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},            {"-2147483649", INT32_MIN},
        {"000000000000000000007", 7},          {nullptr, 0},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(yna_decimal_value(c.text), c.value);
    }
}

} /* namespace */
