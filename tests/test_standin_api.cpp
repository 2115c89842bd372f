/* The stand-in cluster API is the only cluster every agent test talks to: its ownership
 * rules, per-thread last error, injected failures, transitions and trace must be exact, or
 * the agent's tests prove nothing. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hrx_standin.h"
#include "testkit.h"

namespace {

using testkit::Model;

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiReset();
        remote_ = testkit::build_standard_model();
    }
    void TearDown() override { HRXSiReset(); }

    HRXHandle open_remote()
    {
        return HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                              Model::kPassword, 10000, nullptr);
    }

    int32_t remote_ = 0;
};

/* The last error of this thread as "id message" (or "none"), released afterwards. */
std::string take_error()
{
    HRXErrorRecord *e = HRXApiGetLastError();
    if (!e)
        return "none";
    std::string out = std::to_string(e->id) + " " + (e->message ? e->message : "(null)");
    HRXFreeError();
    return out;
}

std::vector<std::string> trace()
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < HRXSiTraceCount(); ++i)
        lines.push_back(HRXSiTraceLine(i));
    return lines;
}

std::string last_trace()
{
    int32_t n = HRXSiTraceCount();
    return n ? HRXSiTraceLine(n - 1) : "";
}

std::string outstanding()
{
    std::string out;
    for (int32_t k = 0; k < HRXSI_KINDS; ++k)
        out += (k ? "," : "") + std::to_string(HRXSiOutstanding(k));
    return out;
}

/* Group listing as "[sys:state sys:state][...]". */
std::string listing_of(HRXHandle h, const char *group)
{
    HRXStateInfo *info = nullptr;
    if (HRXObjGetState(h, OBJ_GROUP, group, 0, &info, nullptr) != 0)
        return "failed: " + take_error();
    std::string out;
    for (int32_t e = 0; e < info->count; ++e) {
        out += "[";
        for (int32_t i = 0; i < info->entries[e].count; ++i)
            out += (i ? " " : "") + std::string(info->entries[e].items[i].system) + ":" +
                   std::to_string(info->entries[e].items[i].state);
        out += "]";
    }
    HRXFreeStateInfo(&info);
    return out;
}

/* ---- releases ---- */

TEST_F(ApiTest, ReleasesEmptyTheReferenceAndLeaveEmptyOrForeignOnesAlone)
{
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(h, nullptr);

    char *text = nullptr;
    ASSERT_EQ(HRXClusterGetServerName(h, &text, nullptr), 0);
    ASSERT_STREQ(text, Model::kThisSystem);
    HRXStateInfo *info = nullptr;
    ASSERT_EQ(HRXObjGetState(h, OBJ_GROUP, Model::kLsg, 0, &info, nullptr), 0);
    HRXAttr attr = nullptr;
    ASSERT_EQ(HRXObjGetAttribute(h, OBJ_GROUP, Model::kLsg, "Parallel", 0, &attr, nullptr), 0);
    EXPECT_EQ(outstanding(), "1,1,1,1,0,0");

    HRXFreeStr(&text);
    HRXFreeStateInfo(&info);
    HRXFreeAttr(&attr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(outstanding(), "1,0,0,0,0,0");

    /* Released twice, through a null reference, or never handed out: nothing happens. */
    HRXFreeStr(&text);
    HRXFreeStateInfo(&info);
    HRXFreeAttr(&attr);
    HRXFreeStr(nullptr);
    HRXFreeStateInfo(nullptr);
    HRXFreeAttr(nullptr);
    HRXFreeCntlInfo(nullptr);
    char foreign_text[] = "mine";
    char *foreign = foreign_text;
    HRXFreeStr(&foreign);
    EXPECT_EQ(foreign, foreign_text);
    HRXStateInfo foreign_info{0, nullptr};
    HRXStateInfo *foreign_info_ref = &foreign_info;
    HRXFreeStateInfo(&foreign_info_ref);
    EXPECT_EQ(foreign_info_ref, &foreign_info);
    int foreign_attr = 0;
    HRXAttr foreign_attr_ref = &foreign_attr;
    HRXFreeAttr(&foreign_attr_ref);
    EXPECT_EQ(foreign_attr_ref, &foreign_attr);
    EXPECT_EQ(outstanding(), "1,0,0,0,0,0");
    EXPECT_EQ(take_error(), "none") << "releases never leave an error";

    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- last error ---- */

TEST_F(ApiTest, LastErrorBelongsToTheFailingThread)
{
    ASSERT_EQ(HRXClusterOpen("198.51.100.1", 1, "u", "p", 10000, nullptr), nullptr);
    HRXErrorRecord *mine = HRXApiGetLastError();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->id, 1001);

    std::string other_before, other_after, other_after_free;
    std::thread other([&] {
        HRXErrorRecord *e = HRXApiGetLastError();
        other_before = e ? std::to_string(e->id) : "none";
        HRXClusterClose(nullptr, 0);
        e = HRXApiGetLastError();
        other_after = e ? std::to_string(e->id) : "none";
        HRXFreeError();
        other_after_free = HRXApiGetLastError() ? "still there" : "none";
    });
    other.join();
    EXPECT_EQ(other_before, "none");
    EXPECT_EQ(other_after, "1004");
    EXPECT_EQ(other_after_free, "none");

    /* The other thread's failure and release left this thread's record as it was. */
    EXPECT_EQ(HRXApiGetLastError(), mine);
    EXPECT_EQ(mine->id, 1001);
    EXPECT_STREQ(mine->message, "cannot reach cluster at 198.51.100.1:1");
    HRXFreeError();
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    HRXFreeError(); /* nothing left to release */
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
}

TEST_F(ApiTest, NewFailureReplacesTheRecordAndSuccessKeepsIt)
{
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(h, nullptr);

    EXPECT_NE(HRXGrpOnline(h, "nogroup", nullptr, 0, nullptr), 0);
    EXPECT_NE(HRXGrpOnline(h, Model::kLsg, "nosys", 0, nullptr), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 1) << "the replaced record was released";
    char *name = nullptr;
    ASSERT_EQ(HRXClusterGetServerName(h, &name, nullptr), 0);
    HRXFreeStr(&name);
    EXPECT_EQ(take_error(), "1007 no such system: nosys") << "success leaves the last error";

    /* A failure without a record clears the one before it. */
    EXPECT_NE(HRXGrpOnline(h, "nogroup", nullptr, 0, nullptr), 0);
    HRXSiInjectFailure("HRXGrpOnline", 1, 1, 0);
    EXPECT_NE(HRXGrpOnline(h, Model::kLsg, nullptr, 0, nullptr), 0);
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

TEST_F(ApiTest, ResetDropsRecordsOfEveryThread)
{
    std::thread other([] { HRXClusterClose(nullptr, 0); });
    other.join();
    HRXClusterClose(nullptr, 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 2);
    HRXSiReset();
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
}

/* ---- control list ---- */

TEST_F(ApiTest, ControlListKeepsItsOwnCopies)
{
    char *domain = strdup("LDAP");
    char *broker = strdup("10.1.1.1");
    HRXCntlInfo list = nullptr;
    EXPECT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
    ASSERT_NE(list, nullptr);
    const char *values = domain;
    EXPECT_EQ(HRXFillCntlInfo(53, &values, 1, &list), 0);
    values = broker;
    EXPECT_EQ(HRXFillCntlInfo(54, &values, 1, &list), 0);
    std::memset(domain, 'X', 4);
    std::memset(broker, 'Y', 8);
    std::free(domain);
    std::free(broker);

    HRXHandle h = HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                 Model::kPassword, 10000, list);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(last_trace(), "HRXClusterOpen(\"192.0.2.10\", 14141, \"admin\", \"***\", 10000, "
                            "cntl[1, 53=\"LDAP\", 54=\"10.1.1.1\"]) -> h1");
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CNTL_LISTS), 1);
    HRXFreeCntlInfo(list);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CNTL_LISTS), 0);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

TEST_F(ApiTest, ControlListRejectsMisuse)
{
    const char *value = "LDAP";
    HRXCntlInfo list = nullptr;
    EXPECT_NE(HRXFillCntlInfo(53, &value, 1, &list), 0) << "an item before the start";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(take_error(), "1013 control list not started");
    EXPECT_NE(HRXFillCntlInfo(1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: control list reference is null");
    ASSERT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
    EXPECT_NE(HRXFillCntlInfo(53, nullptr, 1, &list), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: values do not match the count");
    HRXFreeCntlInfo(list);

    /* A released list is not a list any more. */
    EXPECT_EQ(HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                             Model::kPassword, 10000, list),
              nullptr);
    EXPECT_EQ(take_error(), "1013 invalid control list");
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- a whole sequence comes back to zero ---- */

TEST_F(ApiTest, OutstandingCountsFollowEveryHandOutAndRelease)
{
    struct Step {
        const char *what;
        std::function<void()> run;
        const char *counts; /* connections,strings,listings,attrs,cntl,errors after the step */
    };
    HRXHandle local = nullptr, remote = nullptr;
    HRXCntlInfo list = nullptr;
    char *group = nullptr, *system = nullptr;
    HRXStateInfo *info = nullptr;
    HRXAttr parallel = nullptr, filled = nullptr;
    const Step kSteps[] = {
        {"init", [&] { EXPECT_EQ(HRXApiInit(0, nullptr), 0); }, "0,0,0,0,0,0"},
        {"start list", [&] { HRXFillCntlInfo(1, nullptr, 0, &list); }, "0,0,0,0,1,0"},
        {"open remote",
         [&] {
             remote = HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                     Model::kPassword, 10000, list);
         },
         "1,0,0,0,1,0"},
        {"free list", [&] { HRXFreeCntlInfo(list); }, "1,0,0,0,0,0"},
        {"online", [&] { EXPECT_EQ(HRXGrpOnline(remote, Model::kRsg, nullptr, 0, nullptr), 0); },
         "1,0,0,0,0,0"},
        {"remote state",
         [&] { EXPECT_EQ(HRXObjGetState(remote, OBJ_GROUP, Model::kRsg, 0, &info, nullptr), 0); },
         "1,0,1,0,0,0"},
        {"free state", [&] { HRXFreeStateInfo(&info); }, "1,0,0,0,0,0"},
        {"close remote", [&] { EXPECT_EQ(HRXClusterClose(remote, 0), 0); }, "0,0,0,0,0,0"},
        {"open local", [&] { local = HRXClusterOpenLocal(10000, nullptr); }, "1,0,0,0,0,0"},
        {"group name",
         [&] { EXPECT_EQ(HRXResGetGrpName(local, Model::kResource, &group, nullptr), 0); },
         "1,1,0,0,0,0"},
        {"server name", [&] { EXPECT_EQ(HRXClusterGetServerName(local, &system, nullptr), 0); },
         "1,2,0,0,0,0"},
        {"parallel",
         [&] {
             EXPECT_EQ(HRXObjGetAttribute(local, OBJ_GROUP, group, "Parallel", 0, &parallel,
                                          nullptr),
                       0);
         },
         "1,2,0,1,0,0"},
        {"fill", [&] { EXPECT_EQ(HRXAttrFillStr("OfflineMonitoringNode", 0, 0, system, &filled, nullptr), 0); },
         "1,2,0,2,0,0"},
        {"set",
         [&] { EXPECT_EQ(HRXObjSetAttribute(local, OBJ_RESOURCE, Model::kResource, filled, nullptr), 0); },
         "1,2,0,2,0,0"},
        {"failure", [&] { EXPECT_NE(HRXGrpOnline(local, "nogroup", nullptr, 0, nullptr), 0); },
         "1,2,0,2,0,1"},
        {"free error", [&] { HRXFreeError(); }, "1,2,0,2,0,0"},
        {"free texts", [&] { HRXFreeStr(&group); HRXFreeStr(&system); }, "1,0,0,2,0,0"},
        {"free attrs", [&] { HRXFreeAttr(&parallel); HRXFreeAttr(&filled); }, "1,0,0,0,0,0"},
        {"close local", [&] { EXPECT_EQ(HRXClusterClose(local, 0), 0); }, "0,0,0,0,0,0"},
        {"exit", [&] { EXPECT_EQ(HRXApiExit(nullptr), 0); }, "0,0,0,0,0,0"},
    };
    for (const Step &s : kSteps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(outstanding(), s.counts);
    }
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    EXPECT_STREQ(HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode"),
                 Model::kThisSystem);
}

TEST_F(ApiTest, ResetReleasesEverythingAndStartsOver)
{
    HRXApiInit(0, nullptr);
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    char *text = nullptr;
    HRXClusterGetServerName(h, &text, nullptr);
    HRXCntlInfo list = nullptr;
    HRXFillCntlInfo(1, nullptr, 0, &list);
    HRXClusterClose(nullptr, 0);
    HRXSiSetTransitionDelay(HRXSI_LOCAL, 50);
    HRXGrpOnline(h, Model::kLsg, nullptr, 0, nullptr);
    HRXSiAdvanceClock(10);
    HRXSiInjectFailure(nullptr, 1, 0, 1);
    ASSERT_GT(HRXSiOutstandingTotal(), 0);

    HRXSiReset();
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiApiInitialised(), 0);
    EXPECT_EQ(HRXSiClock(), 0);
    EXPECT_EQ(HRXSiTraceCount(), 1) << "only the GetLastError above";
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), 0);

    /* No failure rule survived; handle numbers start again; the old handle is gone. */
    HRXHandle again = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(last_trace(), "HRXClusterOpenLocal(10000, null) -> h1");
    char *none = nullptr;
    EXPECT_NE(HRXClusterGetServerName(again, &none, nullptr), 0) << "the empty model has no systems";
    EXPECT_EQ(take_error(), "1010 this system is not known");
    EXPECT_EQ(HRXClusterClose(again, 0), 0);
}

/* ---- failure injection ---- */

