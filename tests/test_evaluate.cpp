/*
 * Checks how a monitor result is reached from a pair of group states. Case tables drive the
 * evaluation with a local state (L), a remote state (R), the group class, two flags and a policy
 * mask, and compare the result, the marker group and the log. A second part holds the two lists of
 * online pairs to their rows and lookups. The last part feeds argument lists to the
 * ReturnIntOffline parser, whose mask uses the same bits the evaluation takes. Log counts are
 * exact, so the log has to be cleared between cases.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entrypoints/entrypoints.h"
#include "entrypoints/evaluate_internal.h"
#include "testkit.h"

using namespace testkit;

namespace {

// Compared as a whole line as well as counted, so the two literals must join to the exact message,
// including the space at the end of the first.
const char kOnlineRequested[] =
    "User called 'hrxobj -online' for the resource. Defaulting the Local Service Group State as "
    "OFFLINE|STARTING.";
// Expected once per evaluation, even for the unknown pair 0/0, so its presence does not tell that
// the states were usable.
const char kBothRetrieved[] = "Both RSG and LSG States are retrieved correctly.";

// Plain int copies of the policy bits, which can be combined with OR: the row with bits 1 and 2
// passes kOff | kFlt. Each bit answers to its own kind of remote state, so L4 R3 stays offline
// with kOff but becomes intentional offline with kFlt.
const int kOff = YNA_INTOFF_REMOTE_OFFLINE;
const int kFlt = YNA_INTOFF_REMOTE_FAULTED;
const int kPar = YNA_INTOFF_REMOTE_PARTIAL;

class EvaluateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Framework state outlives a single test, so it is reset here before anything is logged or
        // counted.
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
    }
};

// One call of evaluate_monitor_state: the inputs in argument order, then what must come back. The
// initialisers are positional, so a new field in the middle shifts the values of all rows.
struct EvalCase {
    const char *name;
    int32_t lsg;
    int32_t rsg;
    // Matters twice: a parallel or localized class opens the idle-node table (L1 R4 becomes
    // online), and an offline outcome then names no marker group instead of the offline-node one.
    int32_t parallel_class;
    // With 1, the idle-node table also applies to a failover group: L1 R4 is offline with 0 and
    // online with 1.
    int32_t on_offline_monitoring_node;
    // Must be 0 or 1, because the test also uses it as the expected number of "online requested"
    // messages.
    int32_t online_requested;
    int32_t mask;
    int32_t result;
    // Follows the result: online gives the online-node group for all classes, while offline and
    // intentional offline give the offline-node group for failover and none for the parallel
    // classes.
    yna_marker_group group;
    int notice; /* numbered notice expected, 0 none */
};

/* clang-format off */
const EvalCase kEvalCases[] = {
    /* plain pairs, no policy */
    {"L4 R4 mask 0", 4, 4, YNA_LSG_FAILOVER, 0, 0, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L4 R4 RemoteOffline", 4, 4, YNA_LSG_FAILOVER, 0, 0, kOff, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L17 R4 first row", 17, 4, YNA_LSG_FAILOVER, 0, 0, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L42 R8 last row", 42, 8, YNA_LSG_FAILOVER, 0, 0, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L17 R24 failover", 17, 24, YNA_LSG_FAILOVER, 0, 0, 0, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L17 R24 parallel", 17, 24, YNA_LSG_PARALLEL, 0, 0, 0, MON_OFFLINE, YNA_GROUP_NONE, 0},
    {"L17 R24 localized", 17, 24, YNA_LSG_PARALLEL_LOCALIZED, 0, 0, 0, MON_OFFLINE,
     YNA_GROUP_NONE, 0},
    {"unknown states", 0, 0, YNA_LSG_FAILOVER, 0, 0, 0, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R2 not faulted enough", 4, 2, YNA_LSG_FAILOVER, 0, 0, kFlt, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},

    /* idle-node table: only for a parallel class or on the offline monitoring node */
    {"L1 R4 failover", 1, 4, YNA_LSG_FAILOVER, 0, 0, 0, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L1 R4 parallel", 1, 4, YNA_LSG_PARALLEL, 0, 0, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L1 R4 localized", 1, 4, YNA_LSG_PARALLEL_LOCALIZED, 0, 0, 0, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L1 R4 monitoring node", 1, 4, YNA_LSG_FAILOVER, 1, 0, 0, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L3 R8 monitoring node", 3, 8, YNA_LSG_FAILOVER, 1, 0, 0, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L3 R1 parallel", 3, 1, YNA_LSG_PARALLEL, 0, 0, 0, MON_OFFLINE, YNA_GROUP_NONE, 0},

    /* mask 0 versus each bit, L4 R1 */
    {"L4 R1 mask 0", 4, 1, YNA_LSG_FAILOVER, 0, 0, 0, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R1 bit 1", 4, 1, YNA_LSG_FAILOVER, 0, 0, kOff, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 16820},
    {"L4 R1 bit 1 parallel", 4, 1, YNA_LSG_PARALLEL, 0, 0, kOff, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_NONE, 16820},
    {"L4 R1 bit 2", 4, 1, YNA_LSG_FAILOVER, 0, 0, kFlt, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R1 bit 4", 4, 1, YNA_LSG_FAILOVER, 0, 0, kPar, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L8 R1 bit 1", 8, 1, YNA_LSG_FAILOVER, 0, 0, kOff, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 16820},
    {"L36 R1 bit 1", 36, 1, YNA_LSG_FAILOVER, 0, 0, kOff, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L1 R1 bit 1", 1, 1, YNA_LSG_PARALLEL, 0, 0, kOff, MON_OFFLINE, YNA_GROUP_NONE, 0},

    /* faulted states, L4 / L8 */
    {"L4 R3 mask 0", 4, 3, YNA_LSG_FAILOVER, 0, 0, 0, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R3 bit 1 only", 4, 3, YNA_LSG_FAILOVER, 0, 0, kOff, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R3 bit 2", 4, 3, YNA_LSG_FAILOVER, 0, 0, kFlt, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 16821},
    {"L8 R10 bit 2", 8, 10, YNA_LSG_FAILOVER, 0, 0, kFlt, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 16821},
    {"L8 R42 bit 2 parallel", 8, 42, YNA_LSG_PARALLEL, 0, 0, kFlt, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_NONE, 16821},
    {"L10 R10 bit 2", 10, 10, YNA_LSG_FAILOVER, 0, 0, kFlt, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},

    /* partial RSG on an online pair */
    {"L4 R8 mask 0", 4, 8, YNA_LSG_FAILOVER, 0, 0, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L4 R8 bits 1 and 2", 4, 8, YNA_LSG_FAILOVER, 0, 0, kOff | kFlt, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},
    {"L4 R8 bit 4", 4, 8, YNA_LSG_FAILOVER, 0, 0, kPar, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 16822},
    {"L4 R8 bit 4 parallel", 4, 8, YNA_LSG_PARALLEL, 0, 0, kPar, MON_INTENTIONAL_OFFLINE,
     YNA_GROUP_NONE, 16822},
    {"L1 R8 bit 4 parallel (idle pair)", 1, 8, YNA_LSG_PARALLEL, 0, 0, kPar,
     MON_INTENTIONAL_OFFLINE, YNA_GROUP_NONE, 16822},
    {"L1 R8 bit 4 failover", 1, 8, YNA_LSG_FAILOVER, 0, 0, kPar, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"L4 R4 all bits", 4, 4, YNA_LSG_FAILOVER, 0, 0, kOff | kFlt | kPar, MON_ONLINE,
     YNA_GROUP_SET_ONLINE_NODE, 0},

    /* an online was requested: L is taken as 17 whatever it is */
    {"requested L4 R4", 4, 4, YNA_LSG_FAILOVER, 0, 1, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"requested L4 R8", 4, 8, YNA_LSG_FAILOVER, 0, 1, 0, MON_OFFLINE, YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"requested L4 R1 bit 1", 4, 1, YNA_LSG_FAILOVER, 0, 1, kOff, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
    {"requested L1 R4", 1, 4, YNA_LSG_FAILOVER, 0, 1, 0, MON_ONLINE, YNA_GROUP_SET_ONLINE_NODE, 0},
    {"requested L1 R8 parallel", 1, 8, YNA_LSG_PARALLEL, 0, 1, 0, MON_OFFLINE, YNA_GROUP_NONE, 0},
    {"requested L1 R8 monitoring node", 1, 8, YNA_LSG_FAILOVER, 1, 1, 0, MON_OFFLINE,
     YNA_GROUP_SET_OFFLINE_NODE, 0},
};
/* clang-format on */

TEST_F(EvaluateTest, ResultMarkerGroupAndNoticesPerCase)
{
    // All three numbers are counted in each case, so a wrong notice fails as surely as an absent
    // one. For L4 R3 with bit 2 the counts must be 0, 1 and 0.
    const int kNotices[] = {16820, 16821, 16822};
    for (const auto &c : kEvalCases) {
        SCOPED_TRACE(c.name);
        // The counts below are exact; without this the second case would already find two
        // "retrieved correctly" lines.
        HRXSiFwLogClear();
        // Example: L1 R8 with kPar in a parallel class is an idle-node online pair, the partial
        // bit then turns it into intentional offline, and notice 16822 is logged. In a failover
        // class the same pair is not online, so the bit has nothing to act on and the result is
        // plain offline.
        monitor_evaluation e =
            evaluate_monitor_state(c.lsg, c.rsg, c.parallel_class, c.on_offline_monitoring_node,
                                   c.online_requested, c.mask);
        EXPECT_EQ(e.monitor_result, c.result);
        EXPECT_EQ(e.marker_group, c.group);
        for (int n : kNotices)
            EXPECT_EQ(count_numbered(n), n == c.notice ? 1 : 0) << "notice " << n << "\n"
                                                                << log_dump();
        EXPECT_EQ(count_text(kOnlineRequested), c.online_requested);
        EXPECT_EQ(count_text(kBothRetrieved), 1);
        // The evaluation just returns the marker group; this message must not appear as a result
        // of it.
        EXPECT_EQ(count_text("Online node cookies are set. "), 0);
    }
}

TEST_F(EvaluateTest, MessagesComeInOrderUnderTheMonitorLabel)
{
    // L4 R1 with the remote-offline bit is the shortest path that logs a notice, which must follow
    // the general message.
    evaluate_monitor_state(4, 1, YNA_LSG_FAILOVER, 0, 0, kOff);
    auto lines = log_lines();
    // Fatal on purpose: the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 2u) << log_dump();
    EXPECT_EQ(lines[0].text, kBothRetrieved);
    EXPECT_EQ(lines[1].form, HRXSI_LOG_NUMBERED);
    EXPECT_EQ(lines[1].msgnum, 16820);
    EXPECT_EQ(lines[1].level, 4);
    EXPECT_EQ(lines[1].text,
              "Returning Intentional Offline since the remote service group state is OFFLINE");

    HRXSiFwLogClear();
    // The request replaces L36 by L17, and 17/8 is not an online pair. The partial bit therefore
    // yields no notice, and the log ends with the general message.
    evaluate_monitor_state(36, 8, YNA_LSG_PARALLEL, 0, 1, kPar);
    lines = log_lines();
    ASSERT_EQ(lines.size(), 2u) << log_dump();
    EXPECT_EQ(lines[0].text, kOnlineRequested);
    EXPECT_EQ(lines[1].text, kBothRetrieved);

    HRXSiFwLogClear();
    // Both evaluations write to the same log, with no clearing in between; the notices are then
    // picked out by number, not by position.
    evaluate_monitor_state(8, 8, YNA_LSG_FAILOVER, 0, 0, kPar);
    evaluate_monitor_state(4, 42, YNA_LSG_FAILOVER, 0, 0, kFlt);
    const LogLine *partial = find_numbered(16822);
    // Stops the test before a null pointer is dereferenced. The same guard precedes the faulted
    // notice.
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->text,
              "Returning Intentional Offline since the remote service group state is PARTIAL");
    EXPECT_EQ(partial->level, 4);
    const LogLine *faulted = find_numbered(16821);
    ASSERT_NE(faulted, nullptr);
    EXPECT_EQ(faulted->text,
              "Returning Intentional Offline since the remote service group state is FAULTED");
    // Covers the general messages as well as the notices: the label is that of the monitor entry
    // point, not the name of the function called here.
    for (const auto &l : log_lines()) {
        EXPECT_EQ(l.function, "yondra_monitor");
        EXPECT_EQ(l.source, ".\\Yondra");
    }
}

TEST_F(EvaluateTest, TablesHoldTheListedRowsOnce)
{
    // The sizes are asserted first because the spot checks index up to 37, the last of 38 rows.
    // Adding a row means updating this count, the total of 42 and perhaps the sampled positions.
    ASSERT_EQ(sizeof online_pairs / sizeof online_pairs[0], 38u);
    ASSERT_EQ(sizeof idle_node_online_pairs / sizeof idle_node_online_pairs[0], 4u);

    /* clang-format off */
    const std::vector<std::pair<int, std::pair<int, int>>> rows = {
        {0, {17, 4}}, {1, {24, 4}}, {2, {4, 17}}, {7, {4, 8}}, {8, {36, 17}},
        {14, {40, 17}}, {22, {8, 4}}, {26, {10, 17}}, {31, {10, 8}}, {37, {42, 8}}};
    /* clang-format on */
    for (const auto &r : rows) {
        // The sample uses indexes from 0 while the trace counts rows from 1, so index 37, the pair
        // 42/8, is reported as row 38.
        SCOPED_TRACE("row " + std::to_string(r.first + 1));
        EXPECT_EQ(online_pairs[r.first][0], r.second.first);
        EXPECT_EQ(online_pairs[r.first][1], r.second.second);
    }
    // The idle-node rows are the local states 1 and 3, each combined with the remote states 4 and
    // 8.
    const int idle[4][2] = {{1, 4}, {1, 8}, {3, 4}, {3, 8}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(idle_node_online_pairs[i][0], idle[i][0]);
        EXPECT_EQ(idle_node_online_pairs[i][1], idle[i][1]);
    }

    // One set is shared by both tables, so a pair repeated within a table or present in both makes
    // insert report false.
    std::set<std::pair<int, int>> seen;
    for (const auto &row : online_pairs)
        EXPECT_TRUE(seen.insert({row[0], row[1]}).second) << row[0] << "," << row[1];
    for (const auto &row : idle_node_online_pairs)
        EXPECT_TRUE(seen.insert({row[0], row[1]}).second) << row[0] << "," << row[1];
    // 38 rows plus 4 rows, all different.
    EXPECT_EQ(seen.size(), 42u);

    /* Every row is found by its own lookup and by no other. */
    for (const auto &row : online_pairs) {
        // A row that answered to both lookups would lose the distinction that makes L1 R4 offline
        // for an ordinary failover group.
        EXPECT_EQ(is_online_pair(row[0], row[1]), YNA_PAIR_LISTED);
        EXPECT_EQ(is_idle_node_online_pair(row[0], row[1]), YNA_PAIR_NOT_LISTED);
    }
    for (const auto &row : idle_node_online_pairs) {
        EXPECT_EQ(is_idle_node_online_pair(row[0], row[1]), YNA_PAIR_LISTED);
        EXPECT_EQ(is_online_pair(row[0], row[1]), YNA_PAIR_NOT_LISTED);
    }
    /* Both columns must match: swapped or half-matching pairs are not listed. */
    EXPECT_EQ(is_online_pair(4, 1), YNA_PAIR_NOT_LISTED);
    // 24 is listed with remote state 4, and 8 is listed with other local states, but that does not
    // make the combination a row.
    EXPECT_EQ(is_online_pair(24, 8), YNA_PAIR_NOT_LISTED);
    EXPECT_EQ(is_online_pair(17, 24), YNA_PAIR_NOT_LISTED);
    // The reverse of the idle-node row 1/4: the local state has to be the first argument.
    EXPECT_EQ(is_idle_node_online_pair(4, 1), YNA_PAIR_NOT_LISTED);
    EXPECT_EQ(is_idle_node_online_pair(1, 1), YNA_PAIR_NOT_LISTED);
    EXPECT_EQ(is_idle_node_online_pair(2, 4), YNA_PAIR_NOT_LISTED);
}

/* ---- ReturnIntOffline ---- */

struct ParseCase {
    // Serves as the trace text, so a failure names the row it came from.
    const char *name;
    ArgList list;
    int32_t result;
    // Example: RemotePartial, an empty value and RemoteFaulted give kPar | kFlt; the empty value
    // is counted but adds no bit, and repeating a value leaves its bit as it is.
    int32_t mask;    /* checked when result is 0 */
    // One message per value looked at, including the one that fails: a bad first value of two
    // gives one message, a bad third of three gives three.
    int counters;    /* "Counter" messages expected */
    // Limited to 3: with five values the messages show 3, and neither the bogus fourth nor the
    // valid fifth has an effect.
    int counted;     /* the count they show */
    const char *bad; /* value quoted by message 360, or null */
};

// Places the attribute between two others, so the parser must find it by name and must not take
// the following record for further values.
ArgList with_values(std::vector<std::string> values)
{
    ArgList a;
    a.add("IpAddress", {"x"}).add("ReturnIntOffline", values).add("BrokerIp", {""});
    return a;
}

// Appends the entries as given, so the count can disagree with the values. In the last case the
// count says 2 but one value follows: the second step is logged, then parsing fails without
// message 360.
ArgList raw_list(std::initializer_list<const char *> texts)
{
    ArgList a;
    a.add("IpAddress", {"x"}).raw(texts);
    return a;
}

TEST_F(EvaluateTest, ParseReturnIntOfflineCases)
{
    /* clang-format off */
    const std::vector<ParseCase> cases = {
        {"missing", ArgList().add("IpAddress", {"x"}), -1, 0, 0, 0, nullptr},
        {"count 0", with_values({}), 0, 0, 0, 0, nullptr},
        {"one empty value", with_values({""}), 0, 0, 1, 1, nullptr},
        {"RemoteOffline", with_values({"RemoteOffline"}), 0, kOff, 1, 1, nullptr},
        {"RemoteFaulted", with_values({"RemoteFaulted"}), 0, kFlt, 1, 1, nullptr},
        {"RemotePartial", with_values({"RemotePartial"}), 0, kPar, 1, 1, nullptr},
        {"all three", with_values({"RemotePartial", "", "RemoteFaulted"}), 0, kPar | kFlt, 3, 3,
         nullptr},
        {"twice", with_values({"RemoteOffline", "RemoteOffline"}), 0, kOff, 2, 2, nullptr},
        {"five values, only three read",
         with_values({"RemoteOffline", "", "RemoteOffline", "Bogus", "RemoteFaulted"}), 0, kOff, 3,
         3, nullptr},
        {"lower case", with_values({"remoteoffline"}), -1, 0, 1, 1, "remoteoffline"},
        {"bad first stops", with_values({"Remote Offline", "RemoteFaulted"}), -1, 0, 1, 2,
         "Remote Offline"},
        {"bad third", with_values({"RemotePartial", "RemoteFaulted", "%s%n"}), -1, 0, 3, 3,
         "%s%n"},
        {"count without digits", raw_list({"ReturnIntOffline", "many"}), 0, 0, 0, 0, nullptr},
        {"count above the values", raw_list({"ReturnIntOffline", "2", "RemoteOffline"}), -1, 0, 2,
         2, nullptr},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HRXSiFwLogClear();
        int32_t hint = -1;
        // A value no case expects, so a successful parse that forgets to store its mask is
        // noticed, above all where the mask should be 0.
        int32_t mask = -7;
        int32_t r = parse_return_int_offline(c.list.list(), &hint, &mask);
        EXPECT_EQ(r, c.result) << log_dump();
        // After a failure the mask is left unchecked; the zeros in those rows are fillers.
        if (c.result == 0) {
            EXPECT_EQ(mask, c.mask);
        }
        int counters = 0;
        for (const auto &l : log_lines()) {
            // Searching backwards from position 0 can match only there, which makes this a "starts
            // with" test.
            if (l.text.rfind("Counter: [", 0) != 0)
                continue;
            // Also the number the next check expects in the text, so the messages must count 1, 2,
            // 3 without gaps.
            ++counters;
            EXPECT_EQ(l.function, "yondra_monitor");
            EXPECT_EQ(l.text, "Counter: [" + std::to_string(counters) + "], Num_IntOffline: [" +
                                  std::to_string(c.counted) + "]");
        }
        EXPECT_EQ(counters, c.counters);
        if (c.bad) {
            // Ensures the lookup below finds a line before it is dereferenced.
            ASSERT_EQ(count_numbered(360), 1) << log_dump();
            const LogLine *m = find_numbered(360);
            EXPECT_EQ(m->level, 1);
            EXPECT_EQ(m->function, "yondra_monitor");
            // The value must be quoted unchanged. The "%s%n" case shows that it is inserted as
            // text and not interpreted as a format.
            EXPECT_EQ(m->text, std::string("ReturnIntOffline attribute value [") + c.bad +
                                   "] is incorrect.Valid attribute values are: RemotePartial, "
                                   "RemoteOffline, RemoteFaulted");
        } else {
            // Also holds for failures without a value to blame: a missing attribute, or a count
            // larger than the values present.
            EXPECT_EQ(count_numbered(360), 0);
        }
    }
}

TEST_F(EvaluateTest, ParseReadsThroughTheCallersHint)
{
    ArgList a = standard_args();
    a.set("ReturnIntOffline", {"RemoteFaulted"});
    /* The hint left by an earlier lookup of another attribute must not mislead the lookup. */
    int32_t hint = 0;
    int32_t mask = 0;
    ASSERT_EQ(parse_return_int_offline(a.list(), &hint, &mask), 0) << log_dump();
    EXPECT_EQ(mask, kFlt);
    // A single-valued record takes three entries (name, count, value), so ten of them put this
    // name at index 30. The hint must be moved there from the 0 passed in.
    EXPECT_EQ(hint, 30); /* ten single-valued records before it */
}

} /* namespace */
