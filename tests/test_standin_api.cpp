/* The stand-in cluster API is the only cluster every agent test talks to: its ownership
 * rules, per-thread last error, injected failures, transitions and trace must be exact, or
 * the agent's tests prove nothing. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hrx_standin.h"
#include "testkit.h"

namespace {

using testkit::Model;

// Each test gets a freshly reset API with the standard model. A test that provokes misuse on
// purpose must collect it with take_misuse() before it ends, because TearDown accepts none.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The API's state outlives a single test, so the reset comes first. It empties the model
        // too, which is why the model is built after it.
        HRXSiReset();
        remote_ = testkit::build_standard_model();
    }
    void TearDown() override
    {
        // The count is checked before the reset, since the reset forgets the recorded misuse.
        EXPECT_EQ(HRXSiMisuseCount(), 0) << "misuse the test did not expect:\n"
                                         << testkit::misuse_dump();
        HRXSiReset();
    }

    // Uses the address, port, user and password of the standard model, so a null result points to
    // reachability or an injected failure. The caller has to close the handle.
    HRXHandle open_remote()
    {
        return HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                              Model::kPassword, 10000, nullptr);
    }

    // Number of the remote cluster in the model, passed to the HRXSi functions. The local cluster
    // is reached with HRXSI_LOCAL instead. A test that resets and builds a model again must use
    // the number returned by that build.
    int32_t remote_ = 0;
};

/* The last error of this thread as "id message" (or "none"), released afterwards. */
std::string take_error()
{
    // Reading does not consume the record: it stays current on this thread until HRXFreeError. The
    // text is therefore copied into out before the release.
    HRXErrorRecord *e = HRXApiGetLastError();
    // Returning early matters: HRXFreeError without a current record is itself recorded as misuse
    // and would make TearDown fail.
    if (!e)
        return "none";
    // Building a std::string from a null pointer is undefined, so a null message gets a visible
    // text of its own.
    std::string out = std::to_string(e->id) + " " + (e->message ? e->message : "(null)");
    HRXFreeError();
    return out;
}

/* The recorded misuse lines, addresses shown as 0x..., then cleared. */
std::vector<std::string> take_misuse()
{
    // Addresses change from run to run, so each one is replaced to allow comparison with fixed
    // text. Being static, the expression is compiled once for all calls.
    static const std::regex kAddress("0x[0-9a-f]+");
    std::vector<std::string> lines;
    for (int32_t i = 0; i < HRXSiMisuseCount(); ++i)
        lines.push_back(std::regex_replace(std::string(HRXSiMisuseLine(i)), kAddress, "0x..."));
    // Clearing here lets a test call this after each step and see only the new lines, and it
    // leaves the count at zero for TearDown.
    HRXSiMisuseClear();
    return lines;
}

using Lines = std::vector<std::string>;

std::vector<std::string> trace()
{
    // Index 0 is the oldest line still kept. The lines are copied, so the result does not change
    // when further calls are traced.
    std::vector<std::string> lines;
    for (int32_t i = 0; i < HRXSiTraceCount(); ++i)
        lines.push_back(HRXSiTraceLine(i));
    return lines;
}

std::string last_trace()
{
    int32_t n = HRXSiTraceCount();
    // An empty trace gives "", which avoids asking for index -1.
    return n ? HRXSiTraceLine(n - 1) : "";
}

std::string outstanding()
{
    // Gives one number per kind in the API's own order. "1,2,0,1,0,0" stands for one connection,
    // two texts, no listing, one attribute, no control list and no error record.
    std::string out;
    for (int32_t k = 0; k < HRXSI_KINDS; ++k)
        out += (k ? "," : "") + std::to_string(HRXSiOutstanding(k));
    return out;
}

/* Group listing as "[sys:state sys:state][...]". */
std::string listing_of(HRXHandle h, const char *group)
{
    // Taking a listing is itself an API call and adds lines to the trace, so tests that compare
    // the whole trace do not use this helper.
    HRXStateInfo *info = nullptr;
    // A failed query hands out nothing to free, and take_error() also releases the record, so this
    // path leaves nothing outstanding.
    if (HRXObjGetState(h, OBJ_GROUP, group, 0, &info, nullptr) != 0)
        return "failed: " + take_error();
    std::string out;
    // Two entries, one with rsys1 at 4 and one with rsys1 at 4 and rsys2 at 2, give
    // "[rsys1:4][rsys1:4 rsys2:2]". An empty entry shows as "[]", while a listing without entries
    // gives "".
    for (int32_t e = 0; e < info->count; ++e) {
        out += "[";
        for (int32_t i = 0; i < info->entries[e].count; ++i)
            out += (i ? " " : "") + std::string(info->entries[e].items[i].system) + ":" +
                   std::to_string(info->entries[e].items[i].state);
        out += "]";
    }
    // The system names belong to the listing, so the text has to be complete before this release.
    HRXFreeStateInfo(&info);
    return out;
}

/* ---- releases ---- */

TEST_F(ApiTest, ReleasesEmptyTheReferenceAndLeaveEmptyOrForeignOnesAlone)
{
    // This connection stays open through the whole test, which is why the first number is still 1
    // after the other things have been released.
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

    // These releases take the address of the caller's pointer and set it to null. That is what
    // makes the repeated releases further down harmless.
    HRXFreeStr(&text);
    HRXFreeStateInfo(&info);
    HRXFreeAttr(&attr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(outstanding(), "1,0,0,0,0,0");

    /* Released twice, through a null reference, or never handed out: nothing happens, but a
     * release of something never handed out is a misuse. */
    HRXFreeStr(&text);
    HRXFreeStateInfo(&info);
    HRXFreeAttr(&attr);
    HRXFreeStr(nullptr);
    HRXFreeStateInfo(nullptr);
    HRXFreeAttr(nullptr);
    HRXFreeCntlInfo(nullptr);
    // This array was never handed out by the API. The release must refuse it without freeing it,
    // and must leave the caller's pointer as it was.
    char foreign_text[] = "mine";
    char *foreign = foreign_text;
    HRXFreeStr(&foreign);
    EXPECT_EQ(foreign, foreign_text);
    HRXStateInfo foreign_info{0, nullptr};
    HRXStateInfo *foreign_info_ref = &foreign_info;
    HRXFreeStateInfo(&foreign_info_ref);
    EXPECT_EQ(foreign_info_ref, &foreign_info);
    // The address of a plain int serves as an attribute handle that the API has never seen.
    int foreign_attr = 0;
    HRXAttr foreign_attr_ref = &foreign_attr;
    HRXFreeAttr(&foreign_attr_ref);
    EXPECT_EQ(foreign_attr_ref, &foreign_attr);
    EXPECT_EQ(outstanding(), "1,0,0,0,0,0");
    // Three lines for the three foreign releases. The seven releases of null before them left
    // none.
    EXPECT_EQ(take_misuse(),
              (Lines{"HRXFreeStr: unknown or already released text 0x...",
                     "HRXFreeStateInfo: unknown or already released state listing 0x...",
                     "HRXFreeAttr: unknown attribute handle 0x..."}));
    // Misuse is recorded apart from the last error. A refused release must not overwrite or create
    // an error that the caller may still want to read.
    EXPECT_EQ(take_error(), "none") << "releases never leave an error";

    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- last error ---- */

TEST_F(ApiTest, LastErrorBelongsToTheFailingThread)
{
    // The failure leaves a record on the main thread. It is not released until the other thread
    // has finished, so that the pointer and its content can be compared afterwards.
    ASSERT_EQ(HRXClusterOpen("198.51.100.1", 1, "u", "p", 10000, nullptr), nullptr);
    HRXErrorRecord *mine = HRXApiGetLastError();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->id, 1001);

    // The other thread writes these and the main thread reads them only after join(), so they need
    // no lock.
    std::string other_before, other_after, other_after_free;
    std::thread other([&] {
        HRXErrorRecord *e = HRXApiGetLastError();
        other_before = e ? std::to_string(e->id) : "none";
        // Closing a null handle is a failure with error 1004 and also a misuse, which explains the
        // first misuse line expected at the end.
        HRXClusterClose(nullptr, 0);
        // The record has to be fetched again: the pointer from before the failure was null and
        // does not follow later errors.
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
    // The same pointer alone would not be enough, so the content is compared too: a record
    // overwritten in place by the other thread would show here.
    EXPECT_EQ(mine->id, 1001);
    EXPECT_STREQ(mine->message, "cannot reach cluster at 198.51.100.1:1");
    HRXFreeError();
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    // Releasing once more must leave the count at 0 and not push it below. The attempt is recorded
    // as misuse.
    HRXFreeError(); /* nothing left to release */
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    // The misuse list is shared by all threads, unlike the last error, so the line caused by the
    // other thread appears here as well.
    EXPECT_EQ(take_misuse(), (Lines{"HRXClusterClose: null connection handle",
                                    "HRXFreeError: no error record is current on this thread"}));
}

TEST_F(ApiTest, NewFailureReplacesTheRecordAndSuccessKeepsIt)
{
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(h, nullptr);

    // Two failures in a row with different errors, 1006 and then 1007. The text read later shows
    // which of them survived.
    EXPECT_NE(HRXGrpOnline(h, "nogroup", nullptr, 0, nullptr), 0);
    EXPECT_NE(HRXGrpOnline(h, Model::kLsg, "nosys", 0, nullptr), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 1) << "the replaced record was released";
    char *name = nullptr;
    // A successful call between the failure and the reading of its error must not clear the
    // record.
    ASSERT_EQ(HRXClusterGetServerName(h, &name, nullptr), 0);
    HRXFreeStr(&name);
    EXPECT_EQ(take_error(), "1007 no such system: nosys") << "success leaves the last error";

    /* A failure without a record clears the one before it. */
    EXPECT_NE(HRXGrpOnline(h, "nogroup", nullptr, 0, nullptr), 0);
    // The last argument 0 makes the call fail without leaving a record.
    HRXSiInjectFailure("HRXGrpOnline", 1, 1, 0);
    // The group exists and no system is named, so this call can fail only because of the rule.
    EXPECT_NE(HRXGrpOnline(h, Model::kLsg, nullptr, 0, nullptr), 0);
    // The 1006 record from two calls earlier must be gone. Otherwise a caller would take it for
    // the cause of the failure that has just happened.
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

TEST_F(ApiTest, ResetDropsRecordsOfEveryThread)
{
    // The thread ends without releasing its record. The record still counts as outstanding, which
    // gives 2 together with the main thread's own.
    std::thread other([] { HRXClusterClose(nullptr, 0); });
    other.join();
    HRXClusterClose(nullptr, 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 2);
    EXPECT_EQ(HRXSiMisuseCount(), 2);
    // A single reset from one thread has to drop the records of both, including the one whose
    // thread no longer exists.
    HRXSiReset();
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    EXPECT_EQ(HRXSiMisuseCount(), 0) << "reset forgets misuse too";
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
}

/* ---- control list ---- */

TEST_F(ApiTest, ControlListKeepsItsOwnCopies)
{
    // Heap copies are used because they can be overwritten and freed while the list lives on.
    char *domain = strdup("LDAP");
    char *broker = strdup("10.1.1.1");
    HRXCntlInfo list = nullptr;
    // Item 1, with no values, creates the list and stores it through the reference. The items 53
    // and 54 can be added only after that.
    EXPECT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
    ASSERT_NE(list, nullptr);
    // The function takes an array of texts. The address of this single pointer serves as an array
    // of length one.
    const char *values = domain;
    EXPECT_EQ(HRXFillCntlInfo(53, &values, 1, &list), 0);
    values = broker;
    EXPECT_EQ(HRXFillCntlInfo(54, &values, 1, &list), 0);
    // The texts are overwritten in full, 4 and 8 characters, before they are freed. A list that
    // kept only the pointers would then show the X and Y characters in the trace.
    std::memset(domain, 'X', 4);
    std::memset(broker, 'Y', 8);
    std::free(domain);
    std::free(broker);

    HRXHandle h = HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                 Model::kPassword, 10000, list);
    ASSERT_NE(h, nullptr);
    // The trace prints the content of the list, which makes the copied values visible. The
    // password is shown as "***".
    EXPECT_EQ(last_trace(), "HRXClusterOpen(\"192.0.2.10\", 14141, \"admin\", \"***\", 10000, "
                            "cntl[1, 53=\"LDAP\", 54=\"10.1.1.1\"]) -> h1");
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CNTL_LISTS), 1);
    // The list can be released while the connection opened with it is still in use. It is passed
    // by value, so the variable keeps its old value afterwards.
    HRXFreeCntlInfo(list);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CNTL_LISTS), 0);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

TEST_F(ApiTest, ControlListRejectsMisuse)
{
    const char *value = "LDAP";
    HRXCntlInfo list = nullptr;
    // An item other than 1 does not create a list by itself, so the reference stays null.
    EXPECT_NE(HRXFillCntlInfo(53, &value, 1, &list), 0) << "an item before the start";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(take_error(), "1013 control list not started");
    EXPECT_NE(HRXFillCntlInfo(1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: control list reference is null");
    ASSERT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
    // A count of 1 promises one value, but the array is null, so the call is refused. The list
    // itself stays valid and is released next.
    EXPECT_NE(HRXFillCntlInfo(53, nullptr, 1, &list), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: values do not match the count");
    HRXFreeCntlInfo(list);

    /* A released list is not a list any more. */
    EXPECT_EQ(HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                             Model::kPassword, 10000, list),
              nullptr);
    // The handle in list is not null, only no longer known. The open fails with an ordinary error
    // and in addition leaves a misuse line.
    EXPECT_EQ(take_error(), "1013 invalid control list");
    EXPECT_EQ(take_misuse(), Lines{"HRXClusterOpen: unknown or released control list 0x..."});
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- a whole sequence comes back to zero ---- */

TEST_F(ApiTest, OutstandingCountsFollowEveryHandOutAndRelease)
{
    // The steps build on each other: a later one uses the handle or text that an earlier one
    // stored. Moving or removing a step changes what follows, and counts gives the full state
    // after each one.
    struct Step {
        const char *what;
        std::function<void()> run;
        const char *counts; /* connections,strings,listings,attrs,cntl,errors after the step */
    };
    // The steps capture these by reference, so they are declared before the table and carry
    // results from step to step.
    HRXHandle local = nullptr, remote = nullptr;
    HRXCntlInfo list = nullptr;
    char *group = nullptr, *system = nullptr;
    HRXStateInfo *info = nullptr;
    HRXAttr parallel = nullptr, filled = nullptr;
    /* clang-format off */
    const Step kSteps[] = {
        {"init", [&] { EXPECT_EQ(HRXApiInit(0, nullptr), 0); }, "0,0,0,0,0,0"},
        {"start list", [&] { HRXFillCntlInfo(1, nullptr, 0, &list); }, "0,0,0,0,1,0"},
        {"open remote",
         [&] {
             // Opening with a control list does not take the list over: it stays counted as the
             // caller's until the next step frees it.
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
             // group was filled two steps earlier. The attribute handle is a thing of its own to
             // release, separate from the texts.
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
    /* clang-format on */
    for (const Step &s : kSteps) {
        // The checks inside the steps have no message of their own, so the scoped name tells which
        // step failed.
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(outstanding(), s.counts);
    }
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    // All handles are gone by now, yet the value set through the API is still in the model. It
    // equals this system's name because the "fill" step copied it from system.
    EXPECT_STREQ(HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode"),
                 Model::kThisSystem);
}

TEST_F(ApiTest, ResetReleasesEverythingAndStartsOver)
{
    // The test leaves something behind in every area: initialisation, a connection, a text, a
    // list, an error record, a transition, the clock and a failure rule. The reset must undo all
    // of it.
    HRXApiInit(0, nullptr);
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    char *text = nullptr;
    HRXClusterGetServerName(h, &text, nullptr);
    HRXCntlInfo list = nullptr;
    HRXFillCntlInfo(1, nullptr, 0, &list);
    HRXClusterClose(nullptr, 0);
    // With a delay of 50 and the clock moved by only 10, the transition started next is still
    // under way when the reset comes.
    HRXSiSetTransitionDelay(HRXSI_LOCAL, 50);
    HRXGrpOnline(h, Model::kLsg, nullptr, 0, nullptr);
    HRXSiAdvanceClock(10);
    // A null operation matches any fallible call, and 0 as the number of times means without end.
    // If this rule survived, the open after the reset would fail.
    HRXSiInjectFailure(nullptr, 1, 0, 1);
    ASSERT_GT(HRXSiOutstandingTotal(), 0);

    HRXSiReset();
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    EXPECT_EQ(HRXSiMisuseCount(), 0);
    EXPECT_EQ(HRXApiGetLastError(), nullptr);
    EXPECT_EQ(HRXSiApiInitialised(), 0);
    EXPECT_EQ(HRXSiClock(), 0);
    // The HRXSi calls do not appear in the trace, so the one line comes from the call that checked
    // the last error.
    EXPECT_EQ(HRXSiTraceCount(), 1) << "only the GetLastError above";
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), 0);

    /* No failure rule survived; handle numbers start again; the old handle is gone. */
    HRXHandle again = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(again, nullptr);
    // Handle numbers start again at h1, although h1 had been given out before the reset.
    EXPECT_EQ(last_trace(), "HRXClusterOpenLocal(10000, null) -> h1");
    // The connection works, but the model has no systems any more, so the failure shows that the
    // reset emptied the model too.
    char *none = nullptr;
    EXPECT_NE(HRXClusterGetServerName(again, &none, nullptr), 0)
        << "the empty model has no systems";
    EXPECT_EQ(take_error(), "1010 this system is not known");
    EXPECT_EQ(HRXClusterClose(again, 0), 0);
}

/* ---- failure injection ---- */

TEST_F(ApiTest, InjectedFailuresHitExactlyTheCountedCalls)
{
    // nth counts from 1, and times is how many calls fail from there on. With nth 2 and times 2,
    // six calls give "011000". Zero or a negative number of times has no end.
    struct Case {
        const char *name;
        const char *op;
        int32_t nth, times;
        const char *expected; /* per call of HRXClusterOpenLocal: 1 failed, 0 opened */
    };
    // The last case shows that the operation name must match in full: "HRXClusterOpen" is the
    // beginning of "HRXClusterOpenLocal" and still does not hit it.
    const Case kCases[] = {
        {"first call", "HRXClusterOpenLocal", 1, 1, "100000"},
        {"second and third", "HRXClusterOpenLocal", 2, 2, "011000"},
        {"every call from the fourth", "HRXClusterOpenLocal", 4, 0, "000111"},
        {"negative times, every call from the fifth", "HRXClusterOpenLocal", 5, -1, "000011"},
        {"any operation", nullptr, 3, 1, "001000"},
        {"another operation", "HRXClusterOpen", 1, 0, "000000"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The reset removes the rule and the counts of the previous case. It also restarts the
        // numbering of rules, so the failing rule is 9001 in every case.
        HRXSiReset();
        HRXSiInjectFailure(c.op, c.nth, c.times, 1);
        std::string got;
        std::vector<HRXHandle> opened;
        for (int i = 0; i < 6; ++i) {
            HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
            got += h ? "0" : "1";
            if (h)
                opened.push_back(h);
            else
                EXPECT_EQ(take_error(), "9001 injected failure in HRXClusterOpenLocal");
        }
        EXPECT_EQ(got, c.expected);
        // Failed calls are counted like successful ones, so the number is 6 whatever the rule did.
        EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), 6);
        // The rules go before the closes, so that none of them can reach the clean-up.
        HRXSiClearFailures();
        for (HRXHandle h : opened)
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
        EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    }
}

TEST_F(ApiTest, EveryFallibleOperationCanBeMadeToFail)
{
    // fails runs the operation once and tells whether it failed. It is called a second time when
    // the operation should succeed, so it also has to release whatever a success hands out.
    struct Case {
        const char *op;
        std::function<bool(HRXHandle, HRXAttr)> fails;
    };
    /* clang-format off */
    const Case kCases[] = {
        {"HRXApiInit", [](HRXHandle, HRXAttr) { return HRXApiInit(0, nullptr) != 0; }},
        {"HRXApiExit", [](HRXHandle, HRXAttr) { return HRXApiExit(nullptr) != 0; }},
        {"HRXClusterOpen",
         [](HRXHandle, HRXAttr) {
             HRXHandle h = HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                          Model::kPassword, 10000, nullptr);
             // On the second run the open succeeds. Without this close the final count of
             // outstanding things would not be 0.
             if (h)
                 HRXClusterClose(h, 0);
             return h == nullptr;
         }},
        {"HRXClusterOpenLocal",
         [](HRXHandle, HRXAttr) {
             HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
             if (h)
                 HRXClusterClose(h, 0);
             return h == nullptr;
         }},
        {"HRXClusterClose", [](HRXHandle h, HRXAttr) { return HRXClusterClose(h, 0) != 0; }},
        {"HRXGrpOnline",
         [](HRXHandle h, HRXAttr) { return HRXGrpOnline(h, Model::kLsg, nullptr, 0, nullptr) != 0; }},
        {"HRXGrpOffline",
         [](HRXHandle h, HRXAttr) { return HRXGrpOffline(h, Model::kLsg, nullptr, 0, nullptr) != 0; }},
        {"HRXResGetGrpName",
         [](HRXHandle h, HRXAttr) {
             char *g = nullptr;
             bool failed = HRXResGetGrpName(h, Model::kResource, &g, nullptr) != 0;
             HRXFreeStr(&g);
             return failed && g == nullptr;
         }},
        {"HRXClusterGetServerName",
         [](HRXHandle h, HRXAttr) {
             char *s = nullptr;
             bool failed = HRXClusterGetServerName(h, &s, nullptr) != 0;
             HRXFreeStr(&s);
             return failed;
         }},
        {"HRXObjGetState",
         [](HRXHandle h, HRXAttr) {
             HRXStateInfo *i = nullptr;
             bool failed = HRXObjGetState(h, OBJ_GROUP, Model::kLsg, 0, &i, nullptr) != 0;
             HRXFreeStateInfo(&i);
             return failed;
         }},
        {"HRXObjGetAttribute",
         [](HRXHandle h, HRXAttr) {
             HRXAttr a = nullptr;
             bool failed =
                 HRXObjGetAttribute(h, OBJ_GROUP, Model::kLsg, "Parallel", 0, &a, nullptr) != 0;
             HRXFreeAttr(&a);
             return failed;
         }},
        {"HRXObjSetAttribute",
         [](HRXHandle h, HRXAttr a) {
             return HRXObjSetAttribute(h, OBJ_RESOURCE, Model::kResource, a, nullptr) != 0;
         }},
        {"HRXAttrFillStr",
         [](HRXHandle, HRXAttr) {
             HRXAttr a = nullptr;
             bool failed = HRXAttrFillStr("X", 0, 0, "v", &a, nullptr) != 0;
             HRXFreeAttr(&a);
             return failed;
         }},
        {"HRXAttrGetStr",
         [](HRXHandle, HRXAttr a) {
             // The text read from an attribute belongs to the attribute handle, so it is not
             // released here.
             char *t = nullptr;
             return HRXAttrGetStr(a, 0, 0, &t, nullptr) != 0;
         }},
        {"HRXAttrGetInt",
         [](HRXHandle, HRXAttr a) {
             // The attribute holds a text, not a number. The call still succeeds and gives a null
             // pointer, so a nonzero result comes from the rule and not from the missing number.
             int32_t *v = nullptr;
             return HRXAttrGetInt(a, 0, 0, &v, nullptr) != 0;
         }},
    };
    /* clang-format on */
    /* Named one by one, then all at once through a rule for any operation. */
    for (int any = 0; any < 2; ++any) {
        // In the second pass the rule names no operation. It then hits the first fallible call,
        // which is again the one under test, because nothing else runs in between.
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.op) + (any ? " (any)" : ""));
            // Each case starts from a new model, because some operations end the handle or change
            // states and attributes.
            HRXSiReset();
            testkit::build_standard_model();
            // The last argument 1 marks the attribute as localized, which the HRXAttrIsLocal check
            // below relies on.
            HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "Local", "x", 1);
            HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
            HRXAttr a = nullptr;
            ASSERT_EQ(
                HRXObjGetAttribute(h, OBJ_RESOURCE, Model::kResource, "Local", 0, &a, nullptr), 0);
            // Clearing the trace also clears the call counts, so the count checked below is that
            // of the tested call. The rule is added only after the preparing calls, or it would
            // hit them.
            HRXSiTraceClear();
            HRXSiInjectFailure(any ? nullptr : c.op, 1, 1, 1);
            EXPECT_TRUE(c.fails(h, a));
            // The message names the operation that failed, also when the rule itself named none.
            EXPECT_EQ(take_error(), std::string("9001 injected failure in ") + c.op);
            EXPECT_EQ(HRXSiCallCount(c.op), 1);
            /* The infallible operations are not counted by a rule for any operation. */
            EXPECT_EQ(HRXAttrIsLocal(a, nullptr), 1);
            HRXCntlInfo list = nullptr;
            EXPECT_EQ(HRXFillCntlInfo(1, nullptr, 0, &list), 0);
            HRXFreeCntlInfo(list);
            // HRXClusterClose is left out: a failed close still ends the handle, so a second one
            // would be misuse, and there is nothing left to close.
            if (std::string(c.op) != "HRXClusterClose") {
                EXPECT_FALSE(c.fails(h, a)) << "only the first call was to fail";
                EXPECT_EQ(HRXClusterClose(h, 0), 0);
            }
            HRXFreeAttr(&a);
            EXPECT_EQ(HRXSiOutstandingTotal(), 0) << "closed handle counts as ended";
        }
    }
}

TEST_F(ApiTest, InjectedFailureHasNoSideEffect)
{
    // The connection is opened before the rule, because from then on every fallible call fails.
    // The last argument 0 means that no error records are left.
    HRXHandle h = open_remote();
    ASSERT_NE(h, nullptr);
    HRXSiInjectFailure(nullptr, 1, 0, 0);

    EXPECT_NE(HRXGrpOnline(h, Model::kRsg, Model::kRemoteSystem1, 0, nullptr), 0);
    EXPECT_EQ(HRXApiGetLastError(), nullptr) << "injected without a record";
    // This pointer is never followed. A null start value would not show whether the failed call
    // had written null, so a value other than null is used.
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_NE(HRXClusterGetServerName(h, &text, nullptr), 0);
    EXPECT_EQ(text, reinterpret_cast<char *>(0x1)) << "out-parameter left as it was";
    EXPECT_EQ(HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                             Model::kPassword, 10000, nullptr),
              nullptr);
    EXPECT_NE(HRXApiInit(0, nullptr), 0);
    // The failed initialisation must not count as one, and the failed online must leave rsys1 at
    // 1: an injected failure stops the operation before it has any effect.
    EXPECT_EQ(HRXSiApiInitialised(), 0);
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 1u);
    // The one connection is the handle opened at the start; the failed open added none.
    EXPECT_EQ(outstanding(), "1,0,0,0,0,0");

    /* A close that fails still ends the handle. */
    EXPECT_NE(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 0);
    // Without the rule, the error that follows comes from the check of the handle itself.
    HRXSiClearFailures();
    EXPECT_NE(HRXGrpOnline(h, Model::kRsg, nullptr, 0, nullptr), 0);
    EXPECT_EQ(take_error(), "1004 invalid connection handle");
    EXPECT_EQ(take_misuse(), Lines{"HRXGrpOnline: connection h1 used after close"});
}

TEST_F(ApiTest, FailureRulesAddUpUntilCleared)
{
    // Both rules count the same calls. The first open is hit by the rule added second, with id
    // 9002. The second open is the second call for the rule added first, with id 9001. The id
    // tells the rules apart by the order they were added.
    HRXSiInjectFailure("HRXClusterOpenLocal", 2, 1, 1);
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 1, 1);
    HRXSiInjectFailure("HRXApiInit", 1, 1, 0);
    HRXHandle first = HRXClusterOpenLocal(10000, nullptr);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(take_error(), "9002 injected failure in HRXClusterOpenLocal");
    EXPECT_EQ(HRXClusterOpenLocal(10000, nullptr), nullptr);
    EXPECT_EQ(take_error(), "9001 injected failure in HRXClusterOpenLocal");
    // This rule works on another operation and leaves no record, so take_error() gives "none" even
    // though the call failed.
    EXPECT_NE(HRXApiInit(0, nullptr), 0);
    EXPECT_EQ(take_error(), "none");
    // This rule would fail every open. It is cleared before any call, so the next open shows that
    // clearing removes rules that have not yet been used.
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 0, 1);
    HRXSiClearFailures();
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(HRXApiInit(0, nullptr), 0);
    EXPECT_EQ(HRXSiApiInitialised(), 1);
    EXPECT_EQ(HRXApiExit(nullptr), 0);
    EXPECT_EQ(HRXSiApiInitialised(), 0);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* ---- listings ---- */

TEST_F(ApiTest, ListingIsADeepCopyInTheOrderBuilt)
{
    // The listing is built with an empty entry in the middle and rsys1 in two different entries,
    // in an order that is not sorted, so any rearranging would show.
    HRXSiAddGroup(remote_, "big");
    HRXSiListingAddItem(remote_, "big", "rsys2", 17); /* starts the first entry */
    HRXSiListingAddItem(remote_, "big", "rsys1", 4);
    // Two entries are added in a row. The first stays empty and the items below go to the second,
    // which gives the "[]" in the middle of the expected text.
    HRXSiListingAddEntry(remote_, "big");
    HRXSiListingAddEntry(remote_, "big");
    HRXSiListingAddItem(remote_, "big", "rsys1", 42);
    HRXSiListingAddItem(remote_, "big", "rsys3", 2);
    HRXSiListingAddItem(remote_, "big", "rsys1", 8);
    HRXSiAddGroup(remote_, "empty");

    HRXHandle h = open_remote();
    ASSERT_NE(h, nullptr);
    HRXStateInfo *info = nullptr;
    // This listing is held while the model changes below, so that it can be compared with fresh
    // listings.
    ASSERT_EQ(HRXObjGetState(h, OBJ_GROUP, "big", 0, &info, nullptr), 0);
    ASSERT_EQ(info->count, 3);
    EXPECT_EQ(info->entries[1].count, 0);
    EXPECT_EQ(listing_of(h, "big"), "[rsys2:17 rsys1:4][][rsys1:42 rsys3:2 rsys1:8]");
    EXPECT_EQ(listing_of(h, "empty"), "");
    EXPECT_EQ(listing_of(h, Model::kRsg), "[rsys1:1 rsys2:1]");

    /* The copy does not follow the model, and its texts are its own. */
    HRXSiSetState(remote_, "big", "rsys1", 1);
    // The copy still has 4 for rsys1, while the model has 1 by now.
    EXPECT_EQ(info->entries[0].items[1].state, 4u);
    // Setting the state changed all three items that name rsys1, across both entries, from 4, 42
    // and 8 to 1.
    EXPECT_EQ(listing_of(h, "big"), "[rsys2:17 rsys1:1][][rsys1:1 rsys3:2 rsys1:1]");
    HRXSiListingClear(remote_, "big");
    // The model's listing is gone at this point, so the name can be read only if the copy owns its
    // texts.
    EXPECT_STREQ(info->entries[2].items[1].system, "rsys3");
    // State 0 is the answer for a system that no item names.
    EXPECT_EQ(HRXSiGetState(remote_, "big", "rsys1"), 0u) << "no item names it any more";
    // The release sets info to null. The two failing queries below must leave it that way.
    HRXFreeStateInfo(&info);

    EXPECT_NE(HRXObjGetState(h, OBJ_GROUP, "nogroup", 0, &info, nullptr), 0);
    EXPECT_EQ(take_error(), "1006 no such group: nogroup");
    // OBJ_RESOURCE is a valid type for attributes, but states exist only for groups. The error
    // gives the number of the type, 3.
    EXPECT_NE(HRXObjGetState(h, OBJ_RESOURCE, Model::kRsg, 0, &info, nullptr), 0);
    EXPECT_EQ(take_error(), "1011 unsupported object type 3");
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

TEST_F(ApiTest, SetStateChangesEveryItemOrAppendsToTheLastEntry)
{
    // rsys1 appears once in each of two entries, and rsys2 in none. Setting rsys1 must therefore
    // change two items, while setting rsys2 must add one to the end of the second entry.
    HRXSiAddGroup(remote_, "g");
    HRXSiListingAddItem(remote_, "g", "rsys1", 1);
    HRXSiListingAddEntry(remote_, "g");
    HRXSiListingAddItem(remote_, "g", "rsys1", 1);
    HRXSiSetState(remote_, "g", "rsys1", 4);
    HRXSiSetState(remote_, "g", "rsys2", 2);
    HRXHandle h = open_remote();
    EXPECT_EQ(listing_of(h, "g"), "[rsys1:4][rsys1:4 rsys2:2]");
    EXPECT_EQ(HRXSiGetState(remote_, "g", "rsys2"), 2u);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* ---- group commands ---- */

TEST_F(ApiTest, GroupCommandsImmediateAndThroughTransitions)
{
    // at_once is the listing right after the command and after_delay the one when the delay has
    // passed. With delay 0 the two are the same.
    struct Case {
        const char *name;
        int32_t delay;
        bool online;
        const char *system;
        uint32_t before1, before2; /* rsys1, rsys2 */
        const char *at_once;
        const char *after_delay;
    };
    // With a delay, online passes through 17 on its way to 4, and offline through 36 on its way to
    // 1. An offline for any system touches those not yet at 1: with rsys1 at 1 and rsys2 at 10,
    // only rsys2 goes to 36 and then 1.
    const Case kCases[] = {
        {"online named", 0, true, "rsys2", 1, 1, "[rsys1:1 rsys2:4]", "[rsys1:1 rsys2:4]"},
        {"online any is the first system", 0, true, nullptr, 1, 1, "[rsys1:4 rsys2:1]",
         "[rsys1:4 rsys2:1]"},
        {"offline named", 0, false, "rsys1", 4, 4, "[rsys1:1 rsys2:4]", "[rsys1:1 rsys2:4]"},
        {"offline any, every system not offline", 0, false, nullptr, 4, 2, "[rsys1:1 rsys2:1]",
         "[rsys1:1 rsys2:1]"},
        {"online named, delayed", 100, true, "rsys2", 1, 1, "[rsys1:1 rsys2:17]",
         "[rsys1:1 rsys2:4]"},
        {"online any, delayed", 100, true, nullptr, 1, 1, "[rsys1:17 rsys2:1]",
         "[rsys1:4 rsys2:1]"},
        {"offline named, delayed", 100, false, "rsys2", 4, 4, "[rsys1:4 rsys2:36]",
         "[rsys1:4 rsys2:1]"},
        {"offline any, delayed, offline ones stay", 100, false, nullptr, 1, 10,
         "[rsys1:1 rsys2:36]", "[rsys1:1 rsys2:1]"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        HRXSiReset();
        // This cluster number replaces the fixture's remote_, which belongs to the model that the
        // reset has just removed.
        int32_t remote = testkit::build_standard_model();
        HRXSiSetTransitionDelay(remote, c.delay);
        // The starting states are set before the command, because a state set by hand afterwards
        // would cancel the transition.
        HRXSiSetState(remote, Model::kRsg, "rsys1", c.before1);
        HRXSiSetState(remote, Model::kRsg, "rsys2", c.before2);
        HRXHandle h = open_remote();
        int32_t rc = c.online ? HRXGrpOnline(h, Model::kRsg, c.system, 0, nullptr)
                              : HRXGrpOffline(h, Model::kRsg, c.system, 0, nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(listing_of(h, Model::kRsg), c.at_once);
        if (c.delay) {
            // The clock is moved by hand and nobody waits. With a delay of 100 it stops at 99,
            // where the state must still be the passing one, and the last millisecond completes
            // the change.
            HRXSiAdvanceClock(c.delay - 1);
            EXPECT_EQ(listing_of(h, Model::kRsg), c.at_once) << "one ms early";
            HRXSiAdvanceClock(1);
        }
        EXPECT_EQ(listing_of(h, Model::kRsg), c.after_delay);
        // 99 + 1 gives the delay again. In the cases without a delay the clock was not touched and
        // stays at 0.
        EXPECT_EQ(HRXSiClock(), c.delay);
        EXPECT_EQ(HRXClusterClose(h, 0), 0);
        EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    }
}

TEST_F(ApiTest, GroupCommandEdges)
{
    HRXSiAddSystem(remote_, "rsys3"); /* a system the listing does not name yet */
    HRXSiSetTransitionDelay(remote_, 50);
    HRXHandle h = open_remote();
    ASSERT_NE(h, nullptr);

    // The command adds rsys3 to the listing, at 17 since a delay is set.
    EXPECT_EQ(HRXGrpOnline(h, Model::kRsg, "rsys3", 0, nullptr), 0);
    EXPECT_EQ(listing_of(h, Model::kRsg), "[rsys1:1 rsys2:1 rsys3:17]");
    /* A later command replaces the transition under way. */
    HRXSiAdvanceClock(30);
    // The offline is given at 30, so its 50 ms end at 80. The replaced online would have ended at
    // 50.
    EXPECT_EQ(HRXGrpOffline(h, Model::kRsg, "rsys3", 0, nullptr), 0);
    HRXSiAdvanceClock(30);
    // At 60 the state is 36. Had the first transition still been alive, it would have set 4 at 50.
    EXPECT_EQ(listing_of(h, Model::kRsg), "[rsys1:1 rsys2:1 rsys3:36]");
    HRXSiAdvanceClock(20);
    EXPECT_EQ(listing_of(h, Model::kRsg), "[rsys1:1 rsys2:1 rsys3:1]");
    /* A state set by hand wins over a transition. */
    EXPECT_EQ(HRXGrpOnline(h, Model::kRsg, "rsys1", 0, nullptr), 0);
    // The online for rsys1 is under way, and this cancels it. After 100 ms, twice the delay, the
    // state is still 2.
    HRXSiSetState(remote_, Model::kRsg, "rsys1", 2);
    HRXSiAdvanceClock(100);
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, "rsys1"), 2u);

    struct Bad {
        const char *group;
        const char *system;
        const char *error;
    };
    const Bad kBad[] = {
        {"nogroup", nullptr, "1006 no such group: nogroup"},
        {Model::kRsg, "nosys", "1007 no such system: nosys"},
        {nullptr, nullptr, "1009 invalid argument: group is null"},
    };
    // Both commands check their arguments in the same way, so each row is tried with both.
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.error);
        EXPECT_NE(HRXGrpOnline(h, b.group, b.system, 0, nullptr), 0);
        EXPECT_EQ(take_error(), b.error);
        EXPECT_NE(HRXGrpOffline(h, b.group, b.system, 0, nullptr), 0);
        EXPECT_EQ(take_error(), b.error);
    }
    // The rejected commands changed nothing: rsys1 has its 2 set by hand, and the others are at 1.
    EXPECT_EQ(listing_of(h, Model::kRsg), "[rsys1:2 rsys2:1 rsys3:1]");
    EXPECT_EQ(HRXClusterClose(h, 0), 0);

    /* With no systems at all, "any" has nothing to start on. */
    HRXSiReset();
    // This group exists in a cluster without systems, so the failure below is about the system and
    // not about the group.
    HRXSiAddGroup(HRXSI_LOCAL, "g");
    h = HRXClusterOpenLocal(10000, nullptr);
    EXPECT_NE(HRXGrpOnline(h, "g", nullptr, 0, nullptr), 0);
    EXPECT_EQ(take_error(), "1007 no system to bring the group online on");
    // Starting needs a system, but stopping is satisfied when there is nothing to stop, so the
    // same situation is a success for offline.
    EXPECT_EQ(HRXGrpOffline(h, "g", nullptr, 0, nullptr), 0) << "nothing to stop";
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* ---- connections ---- */

TEST_F(ApiTest, OpenChecksAddressPortAndCredentials)
{
    // Each failing row changes one argument of the first, good row, so its error can be traced to
    // that argument.
    struct Case {
        const char *name;
        const char *address;
        int32_t port;
        const char *user;
        const char *password;
        const char *error; /* null: opens */
    };
    /* clang-format off */
    const Case kCases[] = {
        {"all right", "192.0.2.10", 14141, "admin", "s3cret!", nullptr},
        {"wrong password", "192.0.2.10", 14141, "admin", "s3cret", "1002 authentication failed for user admin"},
        {"password case", "192.0.2.10", 14141, "admin", "S3CRET!", "1002 authentication failed for user admin"},
        {"wrong user", "192.0.2.10", 14141, "root", "s3cret!", "1002 authentication failed for user root"},
        {"empty password", "192.0.2.10", 14141, "admin", "", "1002 authentication failed for user admin"},
        {"wrong port", "192.0.2.10", 14142, "admin", "s3cret!", "1001 cannot reach cluster at 192.0.2.10:14142"},
        {"wrong address", "192.0.2.11", 14141, "admin", "s3cret!", "1001 cannot reach cluster at 192.0.2.11:14141"},
        {"null address", nullptr, 14141, "admin", "s3cret!", "1009 invalid argument: address is null"},
        {"null user", "192.0.2.10", 14141, nullptr, "s3cret!", "1009 invalid argument: user is null"},
        {"null password", "192.0.2.10", 14141, "admin", nullptr, "1009 invalid argument: password is null"},
    };
    /* clang-format on */
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The password must match in full and in case, and an empty one is a wrong password
        // (1002), whereas a null one is an invalid argument (1009).
        HRXHandle h = HRXClusterOpen(c.address, c.port, c.user, c.password, 10000, nullptr);
        if (!c.error) {
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(HRXClusterClose(h, 0), 0);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(take_error(), c.error);
        }
        // A refused open leaves no connection behind, and take_error() has released its record.
        EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    }
    /* The password never shows in the trace. */
    for (const std::string &line : trace())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ApiTest, UnreachableClustersAndBrokenHandles)
{
    // Both connections are opened while their clusters can be reached. That gives handles that are
    // valid but broken once the remote cluster goes away.
    HRXHandle h = open_remote();
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(local, nullptr);
    HRXSiSetReachable(remote_, 0);

    EXPECT_EQ(open_remote(), nullptr);
    EXPECT_EQ(take_error(), "1001 cannot reach cluster at 192.0.2.10:14141");

    // run takes the handle as a parameter, so the same operation can be tried on a broken, a null,
    // a foreign and a closed one.
    struct Call {
        const char *name;
        std::function<int32_t(HRXHandle)> run;
    };
    /* clang-format off */
    const Call kCalls[] = {
        {"HRXGrpOnline", [](HRXHandle x) { return HRXGrpOnline(x, Model::kRsg, nullptr, 0, nullptr); }},
        {"HRXGrpOffline", [](HRXHandle x) { return HRXGrpOffline(x, Model::kRsg, nullptr, 0, nullptr); }},
        {"HRXResGetGrpName",
         [](HRXHandle x) {
             // No release is needed in these calls, since each is run only with a handle that
             // makes it fail, and a failure hands out nothing.
             char *g = nullptr;
             return HRXResGetGrpName(x, Model::kResource, &g, nullptr);
         }},
        {"HRXClusterGetServerName",
         [](HRXHandle x) {
             char *s = nullptr;
             return HRXClusterGetServerName(x, &s, nullptr);
         }},
        {"HRXObjGetState",
         [](HRXHandle x) {
             HRXStateInfo *i = nullptr;
             return HRXObjGetState(x, OBJ_GROUP, Model::kRsg, 0, &i, nullptr);
         }},
        {"HRXObjGetAttribute",
         [](HRXHandle x) {
             HRXAttr a = nullptr;
             return HRXObjGetAttribute(x, OBJ_GROUP, Model::kRsg, "Parallel", 0, &a, nullptr);
         }},
        {"HRXObjSetAttribute",
         [](HRXHandle x) {
             HRXAttr a = nullptr;
             // Filling an attribute needs no connection, so the result kept in rc is that of the
             // set call alone. The attribute has to be freed even though that call fails.
             HRXAttrFillStr("A", 0, 0, "v", &a, nullptr);
             int32_t rc = HRXObjSetAttribute(x, OBJ_RESOURCE, Model::kResource, a, nullptr);
             HRXFreeAttr(&a);
             return rc;
         }},
    };
    /* clang-format on */
    for (const Call &c : kCalls) {
        SCOPED_TRACE(c.name);
        // A lost connection is an error but no misuse, because the caller did nothing wrong. That
        // is why only the null and the foreign handle add lines to the list checked below.
        EXPECT_NE(c.run(h), 0);
        EXPECT_EQ(take_error(), "1005 connection to cluster lost");
        EXPECT_NE(c.run(nullptr), 0);
        EXPECT_EQ(take_error(), "1004 invalid connection handle");
        // The address of a local variable is a handle that was never given out. It must be
        // recognised as unknown without being read as a connection.
        int foreign = 0;
        EXPECT_NE(c.run(&foreign), 0);
        EXPECT_EQ(take_error(), "1004 invalid connection handle");
        EXPECT_EQ(take_misuse(),
                  (Lines{std::string(c.name) + ": null connection handle",
                         std::string(c.name) + ": unknown connection handle 0x..."}));
    }
    // The online and offline calls on the broken connection did not reach the model.
    EXPECT_EQ(HRXSiGetState(remote_, Model::kRsg, Model::kRemoteSystem1), 1u);

    /* A close of a broken connection is not clean, but the handle is gone. */
    EXPECT_NE(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(take_error(), "1005 connection to cluster lost");
    // The one still counted is the local connection.
    EXPECT_EQ(HRXSiOutstanding(HRXSI_CONNECTIONS), 1);
    // With the cluster reachable again, error 1005 is ruled out, so the 1004 below shows that the
    // closed handle stays closed.
    HRXSiSetReachable(remote_, 1);
    for (const Call &c : kCalls) {
        SCOPED_TRACE(std::string(c.name) + " on a closed handle");
        EXPECT_NE(c.run(h), 0);
        EXPECT_EQ(take_error(), "1004 invalid connection handle");
        EXPECT_EQ(take_misuse(), Lines{std::string(c.name) + ": connection h1 used after close"});
    }
    EXPECT_NE(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(take_error(), "1004 invalid connection handle");
    // A second close gets its own wording, "closed twice", where other operations report "used
    // after close".
    EXPECT_EQ(take_misuse(), Lines{"HRXClusterClose: connection h1 closed twice"});

    /* The local cluster made unreachable: no new local connection, the open one is broken. */
    HRXSiSetReachable(HRXSI_LOCAL, 0);
    EXPECT_EQ(HRXClusterOpenLocal(10000, nullptr), nullptr);
    EXPECT_EQ(take_error(), "1003 cannot reach the local cluster");
    char *name = nullptr;
    EXPECT_NE(HRXClusterGetServerName(local, &name, nullptr), 0);
    EXPECT_EQ(take_error(), "1005 connection to cluster lost");
    // Being unreachable does not end a handle. The same connection works again as soon as the
    // cluster is back, unlike one that has been closed.
    HRXSiSetReachable(HRXSI_LOCAL, 1);
    EXPECT_EQ(HRXClusterGetServerName(local, &name, nullptr), 0) << "reachable again";
    HRXFreeStr(&name);
    EXPECT_EQ(HRXClusterClose(local, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- names and attributes ---- */

TEST_F(ApiTest, NamesOfGroupAndThisSystem)
{
    // A second resource in a different group shows that the answer depends on the resource asked
    // for.
    HRXSiAddResource(HRXSI_LOCAL, "res2", "otherlsg");
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    char *text = nullptr;
    ASSERT_EQ(HRXResGetGrpName(h, Model::kResource, &text, nullptr), 0);
    EXPECT_STREQ(text, Model::kLsg);
    HRXFreeStr(&text);
    ASSERT_EQ(HRXResGetGrpName(h, "res2", &text, nullptr), 0);
    EXPECT_STREQ(text, "otherlsg");
    HRXFreeStr(&text);
    // text was set to null by the release just before, and the failing call hands out nothing new
    // to free.
    EXPECT_NE(HRXResGetGrpName(h, "nores", &text, nullptr), 0);
    EXPECT_EQ(take_error(), "1008 no such resource: nores");
    EXPECT_NE(HRXResGetGrpName(h, Model::kResource, nullptr, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: group reference is null");

    // The connection was opened before this change and still reports the new name, so the name is
    // looked up at each call and not kept with the handle.
    HRXSiSetThisSystem(HRXSI_LOCAL, Model::kOtherSystem);
    ASSERT_EQ(HRXClusterGetServerName(h, &text, nullptr), 0);
    EXPECT_STREQ(text, Model::kOtherSystem);
    HRXFreeStr(&text);
    EXPECT_NE(HRXClusterGetServerName(h, nullptr, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: system reference is null");
    EXPECT_EQ(HRXClusterClose(h, 0), 0);

    /* Without a set one, this system is the first system. */
    HRXSiReset();
    // n1 is added first and no system is marked as this one, so n1 is the expected answer.
    HRXSiAddSystem(HRXSI_LOCAL, "n1");
    HRXSiAddSystem(HRXSI_LOCAL, "n2");
    h = HRXClusterOpenLocal(10000, nullptr);
    ASSERT_EQ(HRXClusterGetServerName(h, &text, nullptr), 0);
    EXPECT_STREQ(text, "n1");
    HRXFreeStr(&text);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

TEST_F(ApiTest, AttributeValuesAsTheyAreRead)
{
    // The groups lsg1 and plsg differ in "Parallel", 0 against 5, so a value taken from the wrong
    // group would show.
    HRXSiAddGroup(HRXSI_LOCAL, "plsg");
    HRXSiSetGroupAttrInt(HRXSI_LOCAL, "plsg", "Parallel", 5);
    HRXSiClearGroupAttr(HRXSI_LOCAL, "plsg", "Cleared");
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "Loc", "perSys", 1);
    // has_int is separate from int_value because 0 is a real value. "Parallel" of lsg1 is 0 and
    // present, while an attribute that was never set has no number at all.
    struct Case {
        const char *name;
        int32_t type;
        const char *object;
        const char *attr;
        const char *text; /* null: no text */
        bool has_int;
        int32_t int_value;
        int32_t local;
    };
    /* clang-format off */
    const Case kCases[] = {
        {"group int", OBJ_GROUP, Model::kLsg, "Parallel", nullptr, true, 0, 0},
        {"group int 5", OBJ_GROUP, "plsg", "Parallel", nullptr, true, 5, 0},
        {"group attribute cleared", OBJ_GROUP, "plsg", "Cleared", nullptr, false, 0, 0},
        {"group attribute never set", OBJ_GROUP, "plsg", "Other", nullptr, false, 0, 0},
        {"resource text", OBJ_RESOURCE, Model::kResource, "GroupName", Model::kRsg, false, 0, 0},
        {"resource localized", OBJ_RESOURCE, Model::kResource, "Loc", "perSys", false, 0, 1},
        {"resource attribute unknown", OBJ_RESOURCE, Model::kResource, "Nope", nullptr, false, 0, 0},
    };
    /* clang-format on */
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        HRXAttr a = nullptr;
        // Asking for an attribute that is not set succeeds and hands out a handle. That it has no
        // value shows only when the handle is read, as a null text and a null number.
        ASSERT_EQ(HRXObjGetAttribute(h, c.type, c.object, c.attr, 0, &a, nullptr), 0);
        // The start value is neither null nor ever followed. If the call returned 0 without
        // writing anything, the comparison with null would fail.
        char *text = reinterpret_cast<char *>(0x1);
        ASSERT_EQ(HRXAttrGetStr(a, 0, 0, &text, nullptr), 0);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
        int32_t *value = reinterpret_cast<int32_t *>(0x1);
        ASSERT_EQ(HRXAttrGetInt(a, 0, 0, &value, nullptr), 0);
        if (c.has_int) {
            ASSERT_NE(value, nullptr);
            // The number is reached through a pointer into the attribute, so it has to be read
            // before the handle is freed.
            EXPECT_EQ(*value, c.int_value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_EQ(HRXAttrIsLocal(a, nullptr), c.local);
        HRXFreeAttr(&a);
    }
    // The result for a null handle is 0, the same as for an attribute that is not localized. It is
    // also recorded as misuse and gives the first of the three lines expected below.
    EXPECT_EQ(HRXAttrIsLocal(nullptr, nullptr), 0);

    struct Bad {
        int32_t type;
        const char *object;
        const char *attr;
        const char *error;
    };
    const Bad kBad[] = {
        {OBJ_GROUP, "nogroup", "Parallel", "1006 no such group: nogroup"},
        {OBJ_RESOURCE, "nores", "GroupName", "1008 no such resource: nores"},
        {7, Model::kLsg, "Parallel", "1011 unsupported object type 7"},
        {OBJ_GROUP, nullptr, "Parallel", "1009 invalid argument: object name is null"},
        {OBJ_GROUP, Model::kLsg, nullptr, "1009 invalid argument: attribute name is null"},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.error);
        HRXAttr a = nullptr;
        EXPECT_NE(HRXObjGetAttribute(h, b.type, b.object, b.attr, 0, &a, nullptr), 0);
        // A failed call leaves the caller's handle null, so there is nothing to free in this loop.
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(take_error(), b.error);
    }
    EXPECT_NE(HRXObjGetAttribute(h, OBJ_GROUP, Model::kLsg, "Parallel", 0, nullptr, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: attribute reference is null");
    int foreign = 0;
    char *text = nullptr;
    EXPECT_NE(HRXAttrGetStr(&foreign, 0, 0, &text, nullptr), 0);
    EXPECT_EQ(take_error(), "1012 invalid attribute handle");
    int32_t *value = nullptr;
    EXPECT_NE(HRXAttrGetInt(nullptr, 0, 0, &value, nullptr), 0);
    EXPECT_EQ(take_error(), "1012 invalid attribute handle");
    // The lines come in the order of the calls. The errors above do not tell a null handle from an
    // unknown one, both being 1012, but the misuse lines do.
    EXPECT_EQ(take_misuse(), (Lines{"HRXAttrIsLocal: null attribute handle",
                                    "HRXAttrGetStr: unknown attribute handle 0x...",
                                    "HRXAttrGetInt: null attribute handle"}));
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

TEST_F(ApiTest, FilledAttributeIsACopyAndSettingDoesNotConsumeIt)
{
    char *value = strdup("sysB");
    HRXAttr a = nullptr;
    ASSERT_EQ(HRXAttrFillStr("OfflineMonitoringNode", 0, 0, value, &a, nullptr), 0);
    // The text is overwritten before it is freed, so an attribute that kept only the pointer would
    // not give "sysB" below.
    std::memset(value, 'X', 4);
    std::free(value);
    char *text = nullptr;
    // The text stays the property of the attribute and is not released by the caller.
    ASSERT_EQ(HRXAttrGetStr(a, 0, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "sysB");

    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    // The attribute starts empty and localized. Setting it through the API must replace the value
    // and keep the mark, which is checked through a new handle below.
    HRXSiSetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode", "", 1);
    ASSERT_EQ(HRXObjSetAttribute(h, OBJ_RESOURCE, Model::kResource, a, nullptr), 0);
    EXPECT_STREQ(HRXSiGetResourceAttr(HRXSI_LOCAL, Model::kResource, "OfflineMonitoringNode"),
                 "sysB");
    EXPECT_EQ(HRXSiOutstanding(HRXSI_ATTRS), 1) << "the handle is still the caller's";
    // Reading the handle again after it was used for setting shows that its content was left
    // intact, not only that it is still counted.
    ASSERT_EQ(HRXAttrGetStr(a, 0, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "sysB");

    HRXAttr read = nullptr;
    ASSERT_EQ(HRXObjGetAttribute(h, OBJ_RESOURCE, Model::kResource, "OfflineMonitoringNode", 0,
                                 &read, nullptr),
              0);
    EXPECT_EQ(HRXAttrIsLocal(read, nullptr), 1) << "setting keeps the attribute's localization";
    HRXFreeAttr(&read);

    EXPECT_NE(HRXObjSetAttribute(h, OBJ_RESOURCE, "nores", a, nullptr), 0);
    EXPECT_EQ(take_error(), "1008 no such resource: nores");
    EXPECT_NE(HRXObjSetAttribute(h, OBJ_RESOURCE, Model::kResource, nullptr, nullptr), 0);
    EXPECT_EQ(take_error(), "1012 invalid attribute handle");
    EXPECT_EQ(take_misuse(), Lines{"HRXObjSetAttribute: null attribute handle"});
    // read is null again after its release, and these refused calls must not store anything in it.
    EXPECT_NE(HRXAttrFillStr("X", 0, 0, nullptr, &read, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: value is null");
    EXPECT_NE(HRXAttrFillStr("X", 0, 0, "v", nullptr, nullptr), 0);
    EXPECT_EQ(take_error(), "1009 invalid argument: attribute reference is null");

    HRXFreeAttr(&a);
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

/* ---- trace ---- */

TEST_F(ApiTest, TraceShowsEveryCallInOneLine)
{
    // The results of the calls are not checked one by one. The trace compared at the end holds
    // them all, in order, so every call added or moved here needs its line in the list.
    HRXCntlInfo list = nullptr;
    HRXFillCntlInfo(1, nullptr, 0, &list);
    const char *domain = "LDAP";
    HRXFillCntlInfo(53, &domain, 1, &list);
    HRXHandle remote = HRXClusterOpen(Model::kRemoteAddress, Model::kRemotePort, Model::kUser,
                                      Model::kPassword, 10000, list);
    HRXFreeCntlInfo(list);
    HRXGrpOnline(remote, Model::kRsg, Model::kRemoteSystem1, 0, nullptr);
    HRXGrpOffline(remote, Model::kRsg, nullptr, 0, nullptr);
    HRXStateInfo *info = nullptr;
    HRXObjGetState(remote, OBJ_GROUP, Model::kRsg, 0, &info, nullptr);
    HRXFreeStateInfo(&info);
    // The first release set info to null, so this one appears as "ignored" and is no misuse.
    HRXFreeStateInfo(&info);
    HRXClusterClose(remote, 0);
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    char *group = nullptr;
    HRXResGetGrpName(local, Model::kResource, &group, nullptr);
    HRXFreeStr(&group);
    HRXAttr attr = nullptr;
    HRXObjGetAttribute(local, OBJ_GROUP, Model::kLsg, "Parallel", 0, &attr, nullptr);
    int32_t *value = nullptr;
    HRXAttrGetInt(attr, 0, 0, &value, nullptr);
    HRXAttrIsLocal(attr, nullptr);
    HRXFreeAttr(&attr);
    // The failure puts the error id and text into its own trace line, ahead of the line for
    // reading the error.
    HRXGrpOnline(local, "nogroup", nullptr, 0, nullptr);
    HRXApiGetLastError();
    HRXFreeError();
    HRXClusterClose(local, 0);
    // The second close fails with 1004 and leaves a new record. That record is read in the last
    // traced call and released only near the end of the test.
    HRXClusterClose(local, 0);
    HRXApiGetLastError();

    /* clang-format off */
    const std::vector<std::string> expected = {
        "HRXFillCntlInfo(1, null, 0, &null) -> 0",
        "HRXFillCntlInfo(53, {\"LDAP\"}, 1, &cntl[1]) -> 0",
        "HRXClusterOpen(\"192.0.2.10\", 14141, \"admin\", \"***\", 10000, cntl[1, 53=\"LDAP\"]) -> h1",
        "HRXFreeCntlInfo(cntl[1, 53=\"LDAP\"]) -> freed",
        "HRXGrpOnline(h1, \"rsg1\", \"rsys1\", 0, null) -> 0",
        "HRXGrpOffline(h1, \"rsg1\", null, 0, null) -> 0",
        "HRXObjGetState(h1, 2, \"rsg1\", 0, &out, null) -> 0 [[\"rsys1\":1, \"rsys2\":1]]",
        "HRXFreeStateInfo(&[[\"rsys1\":1, \"rsys2\":1]]) -> freed",
        "HRXFreeStateInfo(&null) -> ignored",
        "HRXClusterClose(h1, 0) -> 0",
        "HRXClusterOpenLocal(10000, null) -> h2",
        "HRXResGetGrpName(h2, \"res1\", &out, null) -> 0 \"lsg1\"",
        "HRXFreeStr(&\"lsg1\") -> freed",
        "HRXObjGetAttribute(h2, 2, \"lsg1\", \"Parallel\", 0, &out, null) -> 0 a1 0",
        "HRXAttrGetInt(a1, 0, 0, &out, null) -> 0 &0",
        "HRXAttrIsLocal(a1, null) -> 0",
        "HRXFreeAttr(&a1) -> freed",
        "HRXGrpOnline(h2, \"nogroup\", null, 0, null) -> -1 error 1006 \"no such group: nogroup\"",
        "HRXApiGetLastError() -> {1006, \"no such group: nogroup\"}",
        "HRXFreeError() -> freed",
        "HRXClusterClose(h2, 0) -> 0",
        "HRXClusterClose(h2, 0) -> -1 error 1004 \"invalid connection handle\"",
        "HRXApiGetLastError() -> {1004, \"invalid connection handle\"}",
    };
    /* clang-format on */
    EXPECT_EQ(trace(), expected);
    // The ignored release of a null listing is not in the list. The second close of h2 is the only
    // misuse in the whole sequence.
    EXPECT_EQ(take_misuse(), Lines{"HRXClusterClose: connection h2 closed twice"});
    // Three closes: one of the remote connection and two of the local one, the failed one
    // included. The two listing releases likewise include the ignored one.
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 3);
    EXPECT_EQ(HRXSiCallCount("HRXFreeStateInfo"), 2);
    EXPECT_EQ(HRXSiCallCount("HRXApiInit"), 0);
    // The index just past the last line gives null and not a stale line.
    EXPECT_EQ(HRXSiTraceLine(HRXSiTraceCount()), nullptr);

    /* A line handed out stays valid while the trace grows. */
    const char *first = HRXSiTraceLine(0);
    // 200 further lines are enough to make a growing container move its elements. The text that
    // first points to must not move with them.
    for (int i = 0; i < 200; ++i)
        HRXApiGetLastError();
    EXPECT_STREQ(first, expected[0].c_str());
    // This releases the record of the second close, which the 200 calls read without consuming.
    HRXFreeError();
    HRXSiTraceClear();
    EXPECT_EQ(HRXSiTraceCount(), 0);
    EXPECT_EQ(HRXSiCallCount("HRXClusterClose"), 0);
}

/* ---- misuse ---- */

TEST_F(ApiTest, EachKindOfMisuseIsRecordedAsOneLine)
{
    // Each run commits exactly one misuse and has to clean up the rest itself, error records
    // included, because the loop also checks that nothing stays outstanding.
    struct Case {
        const char *name;
        std::function<void()> run;
        const char *line; /* addresses as 0x... */
    };
    // The returned handle has already ended. It serves only as a value to pass in again.
    auto closed_local = [] {
        HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
        EXPECT_EQ(HRXClusterClose(h, 0), 0);
        return h;
    };
    const Case kCases[] = {
        {"connection used after close",
         [&] {
             HRXHandle h = closed_local();
             char *name = nullptr;
             EXPECT_NE(HRXClusterGetServerName(h, &name, nullptr), 0);
             EXPECT_EQ(take_error(), "1004 invalid connection handle");
         },
         "HRXClusterGetServerName: connection h1 used after close"},
        {"connection closed twice",
         [&] {
             HRXHandle h = closed_local();
             EXPECT_NE(HRXClusterClose(h, 0), 0);
             HRXFreeError();
         },
         "HRXClusterClose: connection h1 closed twice"},
        {"connection never handed out",
         [] {
             // An address that the API never gave out has no handle number, so the message shows
             // the address instead of a name such as h1.
             int foreign = 0;
             HRXStateInfo *info = nullptr;
             EXPECT_NE(HRXObjGetState(&foreign, OBJ_GROUP, Model::kLsg, 0, &info, nullptr), 0);
             HRXFreeError();
         },
         "HRXObjGetState: unknown connection handle 0x..."},
        {"null connection",
         [] {
             EXPECT_NE(HRXGrpOffline(nullptr, Model::kLsg, nullptr, 0, nullptr), 0);
             HRXFreeError();
         },
         "HRXGrpOffline: null connection handle"},
        {"attribute used after release",
         [] {
             HRXAttr a = nullptr;
             // An assertion in a lambda leaves only the lambda, not the test. The checks in the
             // loop still run after it.
             ASSERT_EQ(HRXAttrFillStr("A", 0, 0, "v", &a, nullptr), 0);
             // The copy is needed because the release sets a to null, and a null handle would be
             // reported as a different kind of misuse.
             HRXAttr copy = a;
             HRXFreeAttr(&a);
             char *text = nullptr;
             EXPECT_NE(HRXAttrGetStr(copy, 0, 0, &text, nullptr), 0);
             EXPECT_EQ(take_error(), "1012 invalid attribute handle");
         },
         "HRXAttrGetStr: attribute handle a1 used after release"},
        {"attribute released twice",
         [] {
             HRXAttr a = nullptr;
             ASSERT_EQ(HRXAttrFillStr("A", 0, 0, "v", &a, nullptr), 0);
             HRXAttr copy = a;
             HRXFreeAttr(&a);
             HRXFreeAttr(&copy);
             EXPECT_NE(copy, nullptr) << "a refused release leaves the reference alone";
         },
         "HRXFreeAttr: attribute handle a1 released twice"},
        {"text released twice",
         [] {
             HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
             char *text = nullptr;
             ASSERT_EQ(HRXClusterGetServerName(h, &text, nullptr), 0);
             char *copy = text;
             HRXFreeStr(&text);
             // The message does not tell a text released twice from one never handed out. Texts
             // have no numbers, unlike connections and attributes.
             HRXFreeStr(&copy);
             HRXClusterClose(h, 0);
         },
         "HRXFreeStr: unknown or already released text 0x..."},
        {"listing released twice",
         [] {
             HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
             HRXStateInfo *info = nullptr;
             ASSERT_EQ(HRXObjGetState(h, OBJ_GROUP, Model::kLsg, 0, &info, nullptr), 0);
             HRXStateInfo *copy = info;
             HRXFreeStateInfo(&info);
             HRXFreeStateInfo(&copy);
             HRXClusterClose(h, 0);
         },
         "HRXFreeStateInfo: unknown or already released state listing 0x..."},
        {"control list released twice",
         [] {
             HRXCntlInfo list = nullptr;
             HRXFillCntlInfo(1, nullptr, 0, &list);
             HRXFreeCntlInfo(list);
             // No copy is needed here: the release takes the list by value and leaves the variable
             // unchanged.
             HRXFreeCntlInfo(list);
         },
         "HRXFreeCntlInfo: unknown or released control list 0x..."},
        {"released control list filled",
         [] {
             HRXCntlInfo list = nullptr;
             HRXFillCntlInfo(1, nullptr, 0, &list);
             HRXFreeCntlInfo(list);
             const char *value = "LDAP";
             EXPECT_NE(HRXFillCntlInfo(53, &value, 1, &list), 0);
             EXPECT_EQ(take_error(), "1013 invalid control list");
         },
         "HRXFillCntlInfo: unknown or released control list 0x..."},
        {"error record released when none is current",
         [] {
             // A real failure comes first, so that the first release has a record to take and only
             // the second finds none.
             HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
             EXPECT_NE(HRXGrpOnline(h, "nogroup", nullptr, 0, nullptr), 0);
             HRXFreeError();
             HRXFreeError();
             HRXClusterClose(h, 0);
         },
         "HRXFreeError: no error record is current on this thread"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The numbering starts again with each reset, so the expected lines can name h1 and a1 in
        // every case.
        HRXSiReset();
        testkit::build_standard_model();
        c.run();
        // The whole list is compared, so a second, unexpected misuse line would fail the case too.
        EXPECT_EQ(take_misuse(), Lines{c.line});
        EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    }

    /* Releases through null references, the contract says, are no misuse. */
    char *text = nullptr;
    HRXStateInfo *info = nullptr;
    HRXAttr attr = nullptr;
    // These repeat every kind of release with a null pointer or a null reference, and the count
    // must stay at 0.
    HRXFreeStr(&text);
    HRXFreeStr(nullptr);
    HRXFreeStateInfo(&info);
    HRXFreeStateInfo(nullptr);
    HRXFreeAttr(&attr);
    HRXFreeAttr(nullptr);
    HRXFreeCntlInfo(nullptr);
    EXPECT_EQ(HRXSiMisuseCount(), 0) << testkit::misuse_dump();
}

TEST_F(ApiTest, HandlesAreNeverReusedSoOldOnesStayKnownAsEnded)
{
    HRXHandle first = HRXClusterOpenLocal(10000, nullptr);
    HRXAttr first_attr = nullptr;
    ASSERT_EQ(HRXAttrFillStr("A", 0, 0, "v", &first_attr, nullptr), 0);
    // The release below sets first_attr to null, so the old value is kept here to be used at the
    // end.
    HRXAttr first_attr_copy = first_attr;
    ASSERT_EQ(HRXClusterClose(first, 0), 0);
    HRXFreeAttr(&first_attr);
    // The sets start with the two ended handles, so a reuse of either would also be noticed.
    std::set<HRXHandle> seen = {first};
    std::set<HRXAttr> seen_attrs = {first_attr_copy};
    // Every round gives its handles back at once. Handles that were plain heap addresses, freed on
    // close, would very likely come round again within 3000 rounds.
    for (int i = 0; i < 3000; ++i) {
        HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
        HRXAttr a = nullptr;
        HRXAttrFillStr("A", 0, 0, "v", &a, nullptr);
        // insert() reports false in second when the value is already in the set.
        EXPECT_TRUE(seen.insert(h).second) << "handle value given out twice";
        EXPECT_TRUE(seen_attrs.insert(a).second) << "attribute handle given out twice";
        HRXFreeAttr(&a);
        HRXClusterClose(h, 0);
    }
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
    char *name = nullptr;
    // After 3000 more handles the first ones are still recognised by their old numbers, h1 and a1,
    // and reported as ended, not as unknown.
    EXPECT_NE(HRXClusterGetServerName(first, &name, nullptr), 0);
    HRXFreeError();
    int32_t *value = nullptr;
    EXPECT_NE(HRXAttrGetInt(first_attr_copy, 0, 0, &value, nullptr), 0);
    HRXFreeError();
    EXPECT_EQ(take_misuse(), (Lines{"HRXClusterGetServerName: connection h1 used after close",
                                    "HRXAttrGetInt: attribute handle a1 used after release"}));
}

/* ---- bounded trace ---- */

TEST_F(ApiTest, TraceKeepsTheNewestLinesUpToItsLimit)
{
    // Five opens with room for three lines drop the lines for h1 and h2. The handles themselves
    // are not affected.
    HRXSiTraceSetLimit(3);
    std::vector<HRXHandle> opened;
    for (int i = 0; i < 5; ++i)
        opened.push_back(HRXClusterOpenLocal(10000, nullptr));
    EXPECT_EQ(trace(), (Lines{"HRXClusterOpenLocal(10000, null) -> h3",
                              "HRXClusterOpenLocal(10000, null) -> h4",
                              "HRXClusterOpenLocal(10000, null) -> h5"}));
    // Index 2 is the newest of the three kept lines. The close below adds a line and drops the
    // oldest, so the same text moves to index 1, and the pointer must still be good.
    const char *newest = HRXSiTraceLine(2);
    HRXClusterClose(opened[0], 0);
    EXPECT_STREQ(newest, "HRXClusterOpenLocal(10000, null) -> h5") << "kept lines stay valid";
    EXPECT_EQ(last_trace(), "HRXClusterClose(h1, 0) -> 0");

    // The four connections still open are ended by this reset.
    HRXSiReset();
    HRXSiTraceSetLimit(0);
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    HRXClusterClose(h, 0);
    EXPECT_EQ(HRXSiTraceCount(), 0);
    // With a limit of 0 nothing is kept, yet the counter works, so a test can count calls without
    // storing lines.
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), 1) << "calls are counted all the same";

    // The limit is raised before the reset, and all four lines after it are kept, so the reset
    // does not bring back the earlier limits of 0 or 3.
    HRXSiTraceSetLimit(100000);
    HRXSiReset();
    for (int i = 0; i < 4; ++i)
        HRXApiGetLastError();
    EXPECT_EQ(HRXSiTraceCount(), 4);
}

/* ---- failures for one thread ---- */

TEST_F(ApiTest, ThreadRulesFailOnlyTheCallsOfTheirOwnThread)
{
    // The rule belongs to the thread that adds it, here the main thread, and is meant for its
    // second open.
    HRXSiInjectFailureThread("HRXClusterOpenLocal", 2, 1, 1);
    std::string other_opens;
    int32_t other_fired = -1;
    // Each open adds "0" or, when it fails, "1" with the error in brackets. The closes between
    // them do not advance the rule, since it names another operation.
    auto open_three = [](std::string *out) {
        for (int i = 0; i < 3; ++i) {
            HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
            *out += h ? "0" : "1";
            if (h)
                HRXClusterClose(h, 0);
            else
                *out += "(" + take_error() + ")";
        }
    };
    // The other thread runs to its end before the main thread opens anything. If its calls
    // counted, the rule would fire there or be used up before the main thread's second open.
    std::thread other([&] {
        open_three(&other_opens);
        other_fired = HRXSiInjectedCount();
        HRXSiClearThreadFailures(); /* has none; leaves the main thread's alone */
    });
    other.join();
    EXPECT_EQ(other_opens, "000");
    EXPECT_EQ(other_fired, 0);

    std::string mine;
    open_three(&mine);
    // Rules for one thread have ids from 9501, while those for all threads start at 9001, so the
    // message tells which kind has fired.
    EXPECT_EQ(mine, "01(9501 injected failure in HRXClusterOpenLocal)0")
        << "the other thread's calls did not count";
    EXPECT_EQ(HRXSiInjectedCount(), 1);

    /* A rule for every thread counts as well and wins. */
    HRXSiInjectFailureThread(nullptr, 1, 1, 0);
    // The next open matches both rules. The thread's own would leave no record, so the error 9001
    // shows that the general one decided the outcome.
    HRXSiInjectFailure("HRXClusterOpenLocal", 1, 1, 1);
    EXPECT_EQ(HRXClusterOpenLocal(10000, nullptr), nullptr);
    EXPECT_EQ(take_error(), "9001 injected failure in HRXClusterOpenLocal");
    // Two rules matched, but only one call failed, so the count goes from 1 to 2.
    EXPECT_EQ(HRXSiInjectedCount(), 2);
    // This rule would fail every call of this thread from here on. The general clear that follows
    // must remove it too.
    HRXSiInjectFailureThread(nullptr, 1, 0, 0);
    HRXSiClearFailures();
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    EXPECT_NE(h, nullptr) << "clearing removes every thread's rules";
    HRXClusterClose(h, 0);
    HRXSiReset();
    EXPECT_EQ(HRXSiInjectedCount(), 0);
}

/* ---- cluster changes ---- */

TEST_F(ApiTest, EpochsGrowWithEveryStateAndReachabilityChange)
{
    // A second group in the same cluster allows the two counters to differ: a change in it must
    // move the cluster's epoch but not that of rsg1.
    HRXSiAddGroup(remote_, "other");
    HRXSiListingAddItem(remote_, "other", Model::kRemoteSystem1, 1);
    // The delay of 10 is covered by two steps of 5. The first must change no epoch, and the second
    // completes the transition.
    HRXSiSetTransitionDelay(remote_, 10);
    HRXHandle h = open_remote();
    // The steps run in order on one model. Both clock steps depend on the online command before
    // them, and the connection must be open before the cluster is made unreachable.
    struct Step {
        const char *what;
        std::function<void()> run;
        bool cluster, rsg, local; /* which epochs grow */
    };
    /* clang-format off */
    const Step kSteps[] = {
        {"state set by hand", [&] { HRXSiSetState(remote_, Model::kRsg, "rsys2", 4); }, true, true, false},
        {"another group", [&] { HRXSiSetState(remote_, "other", "rsys1", 4); }, true, false, false},
        {"online command", [&] { HRXGrpOnline(h, Model::kRsg, "rsys1", 0, nullptr); }, true, true, false},
        {"transition still under way", [] { HRXSiAdvanceClock(5); }, false, false, false},
        {"transition done", [] { HRXSiAdvanceClock(5); }, true, true, false},
        {"a read", [&] { listing_of(h, Model::kRsg); }, false, false, false},
        {"unreachable", [&] { HRXSiSetReachable(remote_, 0); }, true, false, false},
        {"reachable again", [&] { HRXSiSetReachable(remote_, 1); }, true, false, false},
        {"listing replaced", [&] { testkit::set_listing(remote_, Model::kRsg, {{{"rsys1", 2}}}); }, true, true, false},
        {"local group", [] { HRXSiSetState(HRXSI_LOCAL, Model::kLsg, Model::kThisSystem, 4); }, false, false, true},
    };
    /* clang-format on */
    for (const Step &s : kSteps) {
        SCOPED_TRACE(s.what);
        // The epochs are read right before each step, and only growth is checked. By how much they
        // grow is left open.
        const uint64_t cluster = HRXSiClusterEpoch(remote_);
        const uint64_t rsg = HRXSiGroupEpoch(remote_, Model::kRsg);
        const uint64_t local = HRXSiClusterEpoch(HRXSI_LOCAL);
        s.run();
        EXPECT_EQ(HRXSiClusterEpoch(remote_) > cluster, s.cluster);
        // Reachability belongs to the cluster, so going away and coming back move the cluster's
        // epoch and leave the group's as it is.
        EXPECT_EQ(HRXSiGroupEpoch(remote_, Model::kRsg) > rsg, s.rsg);
        EXPECT_EQ(HRXSiClusterEpoch(HRXSI_LOCAL) > local, s.local);
    }
    EXPECT_EQ(HRXClusterClose(h, 0), 0);
}

/* ---- many threads at once ---- */

TEST_F(ApiTest, ConcurrentCallersKeepTheirOwnErrorsAndCounts)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    // Each thread writes to its own element, and the main thread reads them after all joins, so no
    // lock is needed. This would not hold for a vector of bool, which packs neighbours together.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable goes on changing while the threads run.
        threads.emplace_back([t, &wrong] {
            // The name differs for each thread and comes back in the error text. Thread 3 must
            // read "no such group: g3"; any other number means that it got another thread's
            // record.
            std::string missing = "g" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
                char *name = nullptr;
                // Failures are counted here and checked once on the main thread, so one bad round
                // does not stop the others.
                if (!h || HRXClusterGetServerName(h, &name, nullptr) != 0)
                    ++wrong[t];
                // If the call above failed, name is still null and this release does nothing.
                HRXFreeStr(&name);
                HRXGrpOnline(h, missing.c_str(), nullptr, 0, nullptr);
                HRXErrorRecord *e = HRXApiGetLastError();
                if (!e || std::string(e->message) != "no such group: " + missing)
                    ++wrong[t];
                // The record is released in each round, so it cannot be mistaken for the error of
                // the next one, and none is left when the thread ends.
                HRXFreeError();
                HRXClusterClose(h, 0);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // 8 threads with 200 rounds make 1600 opens. A lost update in the shared counter would give a
    // smaller number.
    EXPECT_EQ(HRXSiCallCount("HRXClusterOpenLocal"), kThreads * kRounds);
    EXPECT_EQ(HRXSiOutstandingTotal(), 0);
}

} /* namespace */
