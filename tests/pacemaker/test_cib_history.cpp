/* Our reading of a CIB's status, fed the records of each Pacemaker version we read: the same
 * cluster written by 2.1.5 and by 3.0 gives the same states. */
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "cib_history.h"
#include "cib_tree.h"
#include "cib_version.h"
#include "pcmk_state.h"
#include "pcmk_version.h"

namespace {

using pcmkapi::GroupInfo;

// A file that cannot be opened yields an empty string rather than an error, so a caller has to
// check for that to tell a missing fixture from a wrong reading.
std::string fixture(const char *name)
{
    std::ifstream in(std::string(CIB_FIXTURES) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns the parsed tree: root and every node reached from it are valid only while the Doc lives.
// Callers check root for null before reading from it.
struct Doc {
    explicit Doc(const std::string &text) : root(pcmkapi::xml_parse(text)) {}
    ~Doc() { pcmkapi::xml_free(root); }
    xmlNode *root;
};

TEST(CibHistory, NodeMembershipInEitherVersionsWords)
{
    struct Case {
        // in_ccm and crmd come either as words or as numbers, where 0 means no and another number
        // yes. A node is up only if both say so and join is "member": a node still at
        // join="pending" is down, and so is one whose in_ccm is empty or absent.
        const char *attrs;
        bool up;
    } cases[] = {
        {R"(in_ccm="true" crmd="online" join="member" expected="member")", true},
        {R"(in_ccm="1799062095" crmd="1799062095" join="member" expected="member")", true},
        {R"(in_ccm="false" crmd="offline" join="down" expected="down")", false},
        {R"(in_ccm="0" crmd="0" join="down" expected="down")", false},
        {R"(in_ccm="1799062095" crmd="0" join="down" expected="member")", false},
        {R"(in_ccm="true" crmd="online" join="pending")", false},
        {R"(in_ccm="" crmd="online" join="member")", false},
        {R"(crmd="online" join="member")", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        Doc d(std::string("<node_state id=\"1\" uname=\"n1\" ") + c.attrs + "/>");
        ASSERT_NE(d.root, nullptr);
        EXPECT_EQ(pcmkapi::node_up(d.root), c.up);
    }
}

/* One resource's records, as Pacemaker leaves them, and what they mean. */
TEST(CibHistory, RecordsInCallOrder)
{
    // Builds one operation record. A call of -1 with status -1 stands for an operation still in
    // flight. target is the result the cluster expected, the third field of the transition key; it
    // defaults to 0, while the probes pass 7 because they expect to find the resource not running.
    auto op = [](const char *id, const char *task, int call, int rc, int status, int interval,
                 int target = 0) {
        return std::string("<lrm_rsc_op id=\"") + id + "\" operation=\"" + task + "\" call-id=\"" +
               std::to_string(call) + "\" rc-code=\"" + std::to_string(rc) + "\" op-status=\"" +
               std::to_string(status) + "\" interval=\"" + std::to_string(interval) +
               "\" transition-key=\"3:7:" + std::to_string(target) +
               ":0f1e2d3c-aaaa-bbbb-cccc-000000000000\"/>";
    };
    struct Case {
        const char *name;
        // The records are not always listed in call order, so the reading has to follow call-id.
        // In the recovered case the failure of call 6 comes first, the start of call 8 clears it
        // and the monitor of call 9 confirms it: active, not failed. The -1 of an operation in
        // flight is numerically the lowest, yet it must still be reported as pending.
        std::string ops;
        // A failed or timed-out start still counts as active until a stop succeeds. A probe
        // returning 0 where 7 was expected means running, not failed. A failed monitor may appear
        // twice with the same call-id, as its own record and as the last failure. The cancelled
        // monitor has a higher call (10) than the stop (9) and rc 0, so counting it would wrongly
        // turn the stopped resource active.
        bool active, failed;
        // The task in flight, or empty. A pending stop leaves the resource active, since it has
        // not finished yet.
        const char *pending;
    } cases[] = {
        {"never seen", "", false, false, ""},
        {"probe: not running", op("r_last_0", "monitor", 2, 7, 0, 0, 7), false, false, ""},
        {"probe: running", op("r_last_0", "monitor", 2, 0, 0, 0, 7), true, false, ""},
        {"started and monitored",
         op("r_last_0", "start", 5, 0, 0, 0) + op("r_monitor_10000", "monitor", 6, 0, 0, 10000),
         true, false, ""},
        {"start in flight", op("r_last_0", "start", -1, 193, -1, 0), true, false, "start"},
        {"stop in flight after a monitor",
         op("r_monitor_10000", "monitor", 6, 0, 0, 10000) + op("r_last_0", "stop", -1, 193, -1, 0),
         true, false, "stop"},
        {"stopped", op("r_last_0", "stop", 9, 0, 0, 0), false, false, ""},
        {"a monitor failed: active until stopped",
         op("r_last_0", "start", 5, 0, 0, 0) + op("r_monitor_10000", "monitor", 6, 7, 0, 10000) +
             op("r_last_failure_0", "monitor", 6, 7, 0, 10000),
         true, true, ""},
        {"recovered: stopped, started again",
         op("r_last_failure_0", "monitor", 6, 7, 0, 10000) + op("r_last_0", "start", 8, 0, 0, 0) +
             op("r_monitor_10000", "monitor", 9, 0, 0, 10000),
         true, false, ""},
        {"restarted in place, the restart's records overwritten by a stop in flight",
         op("r_last_failure_0", "monitor", 6, 7, 0, 10000) +
             op("r_monitor_10000", "monitor", 9, 0, 0, 10000) +
             op("r_last_0", "stop", -1, 193, -1, 0),
         true, false, "stop"},
        {"a failed start",
         op("r_last_0", "start", 5, 1, 0, 0) + op("r_last_failure_0", "start", 5, 1, 0, 0), true,
         true, ""},
        {"a failed start, stopped",
         op("r_last_failure_0", "start", 5, 1, 0, 0) + op("r_last_0", "stop", 6, 0, 0, 0), false,
         false, ""},
        {"a start that timed out", op("r_last_0", "start", 5, 198, 2, 0), true, true, ""},
        {"degraded is running",
         op("r_last_0", "start", 5, 0, 0, 0) + op("r_monitor_10000", "monitor", 6, 190, 0, 10000),
         true, false, ""},
        {"a cancelled monitor changes nothing",
         op("r_last_0", "stop", 9, 0, 0, 0) + op("r_monitor_10000", "monitor", 10, 0, 1, 10000),
         false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The neighbouring resource has a successful start with call 99, higher than the calls in
        // the cases. If its records leaked into those of "r", the cases "never seen" and "stopped"
        // would come out active.
        Doc d("<node_state id=\"1\" uname=\"n1\"><lrm id=\"1\"><lrm_resources>"
              "<lrm_resource id=\"other\" type=\"Dummy\" class=\"ocf\"><lrm_rsc_op id=\"o\" "
              "operation=\"start\" call-id=\"99\" rc-code=\"0\" op-status=\"0\" interval=\"0\"/>"
              "</lrm_resource><lrm_resource id=\"r\" type=\"Dummy\" class=\"ocf\">" +
              c.ops + "</lrm_resource></lrm_resources></lrm></node_state>");
        ASSERT_NE(d.root, nullptr);
        pcmkapi::History h = pcmkapi::history_of(d.root, "r");
        EXPECT_EQ(h.active, c.active);
        EXPECT_EQ(h.failed, c.failed);
        EXPECT_EQ(h.pending, c.pending);
    }
    // A clone's records are kept under its instance id, here "r:1", and asking for plain "r" must
    // still find them.
    Doc clone("<node_state><lrm><lrm_resources><lrm_resource id=\"r:1\">" +
              op("r:1_last_0", "start", 4, 0, 0, 0) +
              "</lrm_resource></lrm_resources></lrm>"
              "</node_state>");
    EXPECT_TRUE(pcmkapi::history_of(clone.root, "r").active);
}

TEST(CibHistory, FailCountsAddUpToInfinity)
{
    // Counts are kept per operation, so a resource's total is a sum: r has 2 + 3 = 5. The name has
    // to match up to the "#", otherwise the 5 of "rr" would be added and give 10. INFINITY absorbs
    // what is added to it, so q stays at kInfinity despite its extra 4, and a resource without any
    // count has 0.
    Doc d(R"(<node_state><transient_attributes id="1"><instance_attributes id="s">
        <nvpair id="a" name="fail-count-r#monitor_10000" value="2"/>
        <nvpair id="b" name="fail-count-r#start_0" value="3"/>
        <nvpair id="c" name="fail-count-rr#start_0" value="5"/>
        <nvpair id="d" name="fail-count-q#start_0" value="INFINITY"/>
        <nvpair id="e" name="fail-count-q#stop_0" value="4"/>
        </instance_attributes></transient_attributes></node_state>)");
    EXPECT_EQ(pcmkapi::fail_count(d.root, "r"), 5);
    EXPECT_EQ(pcmkapi::fail_count(d.root, "q"), pcmkapi::kInfinity);
    EXPECT_EQ(pcmkapi::fail_count(d.root, "x"), 0);
}

// Flattens a group's state into one line such as "found n1=4 n2=1", so two readings compare as
// strings and a mismatch prints in full. Node order is part of the comparison.
std::string states(const GroupInfo &g)
{
    std::string out = g.found ? "found" : "missing";
    for (const auto &n : g.nodes)
        out += " " + n.node + "=" + std::to_string(n.state);
    return out;
}

/* The same two-node cluster as each version records it: app runs on n1, db is stopping on
 * n2, web's member failed on n2. */
TEST(CibHistory, EachVersionsCibReadsTheSame)
{
    const char *files[] = {"cib-2.1.5.xml", "cib-3.0.0.xml"};
    // Declared outside the loop because the readings of both files are compared only after it: the
    // first against literal values, the second against the first.
    std::string seen[2][4];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        std::string text = fixture(files[i]);
        // Stops here when the fixture is missing, so the failure names the file instead of
        // appearing as wrong states further down.
        ASSERT_FALSE(text.empty());
        Doc d(text);
        ASSERT_NE(d.root, nullptr);
        const char *groups[] = {"app", "db", "web", "nosuch"};
        for (int g = 0; g < 4; ++g)
            seen[i][g] = states(pcmkapi::group_state(d.root, groups[g], pcmkapi::read_intent));
        // The name of the DC must also resolve to the same node in both files.
        EXPECT_EQ(pcmkapi::dc_name(d.root), "n1");
    }
    // Here 4 is the state of a running group, 36 of one that is stopping and 3 of one with a
    // failed member. The other node, where the group has nothing, reads 1 in each line. An unknown
    // group is "missing" and lists no nodes.
    EXPECT_EQ(seen[0][0], "found n1=4 n2=1");
    EXPECT_EQ(seen[0][1], "found n1=1 n2=36");
    EXPECT_EQ(seen[0][2], "found n1=1 n2=3");
    EXPECT_EQ(seen[0][3], "missing");
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(seen[1][g], seen[0][g]);
}

TEST(CibHistory, AttributesByTheNodesRules)
{
    // Sys is set in three blocks. On n1 the node attribute site is "east", so the block with score
    // 1 applies and gives east1. On n2 the #uname rule holds and the block with score 2 gives
    // west2; n2 has no site, so the east rule fails there. Without a node name neither rule holds,
    // leaving "any" from the block without a rule. Mon sits among the meta attributes, and
    // Inherited is set on the group only.
    Doc d(R"(<cib><configuration><nodes><node id="1" uname="n1"><instance_attributes id="n1-a">
        <nvpair id="n1-site" name="site" value="east"/></instance_attributes></node>
        <node id="2" uname="n2"/></nodes><resources><group id="g"><instance_attributes id="g-ia">
        <nvpair id="g-x" name="Inherited" value="fromgroup"/></instance_attributes>
        <primitive id="r" class="ocf" provider="p" type="t">
        <instance_attributes id="r-n2" score="2"><rule id="r-n2-r" score="0">
        <expression id="r-n2-e" attribute="#uname" operation="eq" value="n2"/></rule>
        <nvpair id="r-n2-s" name="Sys" value="west2"/></instance_attributes>
        <instance_attributes id="r-east" score="1"><rule id="r-east-r" score="0">
        <expression id="r-east-e" attribute="site" operation="eq" value="east"/></rule>
        <nvpair id="r-east-s" name="Sys" value="east1"/></instance_attributes>
        <instance_attributes id="r-all"><nvpair id="r-all-s" name="Sys" value="any"/>
        </instance_attributes><meta_attributes id="r-m"><nvpair id="r-m-o" name="Mon"
        value="n1"/></meta_attributes></primitive></group></resources></configuration>
        <status/></cib>)");
    struct Case {
        const char *attr, *node, *value;
        // Says that the attribute has values under rules, not that such a value was chosen: Sys
        // without a node is localized although its value comes from the unconditional block. Mon
        // and Inherited have no ruled block.
        bool localized;
    } cases[] = {
        {"Sys", "n1", "east1", true},
        {"Sys", "n2", "west2", true},
        {"Sys", "", "any", true},
        {"Mon", "n2", "n1", false},
        {"Inherited", "n1", "fromgroup", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "@" + c.node);
        pcmkapi::ResourceInfo r =
            pcmkapi::resource_attribute(d.root, "r", c.attr, c.node, pcmkapi::rule_holds);
        EXPECT_TRUE(r.found);
        // The enclosing group is reported whichever attribute was asked for, and also when the
        // value was set on the resource itself.
        EXPECT_EQ(r.group, "g");
        EXPECT_TRUE(r.has);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.localized, c.localized);
    }
    // An attribute set nowhere still finds the resource's record but has no value, so callers must
    // look at has before using value.
    EXPECT_FALSE(
        pcmkapi::resource_attribute(d.root, "r", "Nothing", "n1", pcmkapi::rule_holds).has);
    // "g" exists in the document but is a group, not a primitive, so it does not count as a found
    // resource.
    EXPECT_FALSE(pcmkapi::resource_attribute(d.root, "g", "Sys", "n1", pcmkapi::rule_holds).found);
    /* Without an evaluator (the cluster API's case) a block under a rule never applies. */
    pcmkapi::ResourceInfo plain = pcmkapi::resource_attribute(d.root, "r", "Sys", "n2", nullptr);
    // The same question with rule_holds gave west2. With a null evaluator only the unconditional
    // block is left, yet localized stays true because the ruled blocks are still seen.
    EXPECT_TRUE(plain.found);
    EXPECT_EQ(plain.value, "any");
    EXPECT_TRUE(plain.localized);
}

} /* namespace */

namespace {

TEST(CibVersion, ReadsTheFormatsOfTheVersionsItKnows)
{
    struct Case {
        // Only major and minor of the feature set decide: 3.20.7 is readable while 3.21.0 is not,
        // and 3.19 needs no third part. The major number goes first, so 4.0.0 is newer than 3.20
        // although its minor is lower. For the schema any pacemaker-4.x passes, as does "none",
        // while a name without a number, such as pacemaker-next, counts as newer.
        const char *attrs;
        // The refusals are phrases without a subject, starting with a verb. The feature set is
        // judged before the schema: the case with 2.0 and pacemaker-1.0 reports the feature set. A
        // malformed feature set is quoted back, and an absent one has a text of its own.
        const char *why; /* empty: readable */
    } cases[] = {
        {R"(crm_feature_set="3.16.2" validate-with="pacemaker-3.9")", ""},
        {R"(crm_feature_set="3.20.0" validate-with="pacemaker-4.0")", ""},
        {R"(crm_feature_set="3.20.7" validate-with="pacemaker-4.3")", ""},
        {R"(crm_feature_set="3.19" validate-with="none")", ""},
        {R"(crm_feature_set="3.21.0" validate-with="pacemaker-4.0")",
         "keeps its CIB in feature set 3.21.0, newer than this node reads (3.20.x)"},
        {R"(crm_feature_set="4.0.0" validate-with="pacemaker-4.0")",
         "keeps its CIB in feature set 4.0.0, newer than this node reads (3.20.x)"},
        {R"(crm_feature_set="2.0" validate-with="pacemaker-1.0")",
         "keeps its CIB in feature set 2.0, older than this node reads (3.0 to 3.20.x)"},
        {R"(crm_feature_set="3.20.0" validate-with="pacemaker-5.0")",
         "validates its CIB with pacemaker-5.0, newer than this node reads (pacemaker-4.x)"},
        {R"(crm_feature_set="3.20.0" validate-with="pacemaker-next")",
         "validates its CIB with pacemaker-next, newer than this node reads (pacemaker-4.x)"},
        {R"(crm_feature_set="3.x" validate-with="pacemaker-4.0")",
         "keeps its CIB in feature set \"3.x\", which this node does not read"},
        {R"(validate-with="pacemaker-4.0")", "keeps its CIB without a feature set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        Doc d(std::string("<cib ") + c.attrs + "/>");
        ASSERT_NE(d.root, nullptr);
        std::string why;
        // The expected verdict is derived from the text: an empty why means readable. The
        // comparison below then also requires that a readable CIB leaves why empty.
        EXPECT_EQ(pcmkapi::cib_readable(d.root, &why), *c.why == '\0');
        EXPECT_EQ(why, c.why);
    }
    // The fixtures used for the state readings have to pass the version check as well, and on
    // failure the reason is printed with the file's name.
    for (const char *file : {"cib-2.1.5.xml", "cib-3.0.0.xml"}) {
        Doc d(fixture(file));
        std::string why;
        EXPECT_TRUE(pcmkapi::cib_readable(d.root, &why)) << file << ": " << why;
    }
}

} /* namespace */
