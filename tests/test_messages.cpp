/* The numbered-message table: every number once, each severity the one its range calls for,
 * and the formats a host reads back as the agent writes them. */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "agent/messages.h"

namespace {

struct Row {
    const char *name;
    int number;
    int severity;
    const char *text;
};

#define YNA_TEST_ROW_(name, num, sev, text) {#name, (num), (sev), (text)},
const Row kRows[] = {YNA_MESSAGES(YNA_TEST_ROW_)};
#undef YNA_TEST_ROW_

/* A repeated number would give two enumerators one value without a word from the compiler. */
TEST(Messages, EveryNumberOnce)
{
    std::set<int> seen;
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(seen.insert(r.number).second) << r.number;
    }
}

TEST(Messages, SeverityFollowsTheNumberRange)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        int expected = YNA_SEV_FAILURE;
        if (r.number == 358 || r.number == 359)
            expected = YNA_SEV_VALUE;
        else if (r.number >= 16820)
            expected = YNA_SEV_NOTICE;
        EXPECT_EQ(expected, r.severity);
        EXPECT_NE(5, r.number);
        EXPECT_GT(std::strlen(r.text), 0u);
    }
}

TEST(Messages, NamesCarryTheirNumbers)
{
    struct Case {
        int named;
        int number;
    } cases[] = {
        {YNA_MSG_API_INIT, 1},
        {YNA_MSG_REMOTE_CONNECT, 3},
        {YNA_MSG_GROUP_NAME_ATTR, 19},
        {YNA_MSG_NO_IP_ADDRESS, 351},
        {YNA_MSG_BAD_RETURN_INT_OFFLINE, 360},
        {YNA_MSG_MARKER_FILE, 370},
        {YNA_MSG_INTENTIONAL_OFFLINE_OFFLINE, 16820},
        {YNA_MSG_INTENTIONAL_OFFLINE_FAULTED, 16821},
        {YNA_MSG_INTENTIONAL_OFFLINE_PARTIAL, 16822},
        {YNA_MSG_NO_OP_OFFLINE, 16823},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.number, c.named);
    }
}

/* A reader scans the per-system line with a bounded field between the head and the tail. */
TEST(Messages, RemoteStateLinesReadBack)
{
    char line[256];
    std::snprintf(line, sizeof line, YNA_RSG_STATE_PER_SYSTEM_FORMAT, "rsys1", 8);
    EXPECT_STREQ("Monitoring per system state. State of Remote Service Group on rsys1 System is 8.",
                 line);
    char system[64] = "";
    int state = 0;
    ASSERT_EQ(2,
              std::sscanf(line, YNA_RSG_STATE_PER_SYSTEM_HEAD "%63s" YNA_RSG_STATE_PER_SYSTEM_TAIL,
                          system, &state));
    EXPECT_STREQ("rsys1", system);
    EXPECT_EQ(8, state);

    std::snprintf(line, sizeof line, YNA_RSG_STATE_GLOBAL_FORMAT, 42);
    EXPECT_STREQ("Global State of Remote Service Group is 42", line);
}

} // namespace
