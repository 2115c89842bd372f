/* Values longer than the fields the agent copies them into are refused, never cut: a cut
 * group, system or resource name would act on another object. Every entry point answers as
 * for an unusable configuration, with message 361 naming the value, before either cluster is
 * contacted; a value that just fits still goes through. */
#include <string>

#include "entrypoints/entrypoints.h"
#include "testkit.h"

using namespace testkit;

namespace {

const std::string kTooLong(YNA_NAME_SIZE, 'g');      /* 1024 characters: one too many */
const std::string kJustFits(YNA_NAME_SIZE - 1, 'g'); /* 1023 */

class LongValues : public AgentTest {};

TEST_F(LongValues, RefusedByEveryEntryPointBeforeAnyCall)
{
    struct Case {
        const char *attribute; /* null: the resource name */
        const char *named;     /* how message 361 names it */
    } cases[] = {
        {"IpAddress", "IpAddress attribute"},   {"Username", "Username attribute"},
        {"Password", "Password attribute"},     {"GroupName", "GroupName attribute"},
        {"HRXSysName", "HRXSysName attribute"}, {"DomainType", "DomainType attribute"},
        {"BrokerIp", "BrokerIp attribute"},     {nullptr, "Resource name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        ArgList args = standard_args();
        std::string resource = Model::kResource;
        if (c.attribute)
            args.set(c.attribute, {kTooLong});
        else
            resource = kTooLong;
        const std::string want =
            std::string(c.named) + " is longer than 1023 characters and is refused.";

        struct Call {
            const char *label;
            uint32_t result;
            uint32_t want;
        };
        prepare_call(true, false, nullptr);
        const Call calls[] = {
            {"yondra_online", yondra_online(resource.c_str(), args.list()), 1},
            {"yondra_offline", yondra_offline(resource.c_str(), args.list()), 1},
            {"yondra_clean", yondra_clean(resource.c_str(), 0, args.list()), 1},
            {"yondra_monitor",
             static_cast<uint32_t>(yondra_monitor(resource.c_str(), args.list(), nullptr)),
             MON_UNKNOWN},
        };
        for (const Call &call : calls) {
            EXPECT_EQ(call.result, call.want) << call.label;
        }
        expect_no_api_calls();
        EXPECT_EQ(count_numbered(361), 4) << log_dump();
        for (const LogLine &l : log_lines()) {
            if (l.msgnum == 361) {
                EXPECT_EQ(l.text, want);
            }
        }
        EXPECT_EQ(markers(), "");
    }
}

TEST_F(LongValues, OpenCloseAndAttributeChangeLeaveALongNamedResourceAlone)
{
    cache_remote_connection();
    prepare_call(true, false, nullptr);
    const ArgList args = standard_args();
    yondra_open(kTooLong.c_str(), args.list());
    yondra_close(kTooLong.c_str(), args.list());
    yondra_attr_changed(kTooLong.c_str(), kTooLong.c_str(), nullptr, nullptr);
    expect_no_api_calls();
    EXPECT_EQ(count_numbered(361), 3) << log_dump();
    /* The name cut to 1023 characters is another resource's; its connection is untouched. */
    EXPECT_NE(cached_connection(), 0u);
    expect_cached_connections(1);
}

TEST_F(LongValues, AValueThatFitsIsUsedWhole)
{
    ArgList args = standard_args();
    args.set("GroupName", {kJustFits});
    HRXSiAddGroup(remote_, kJustFits.c_str());
    HRXSiListingAddItem(remote_, kJustFits.c_str(), Model::kRemoteSystem1, 1);
    prepare_call(true, false, nullptr);
    EXPECT_EQ(yondra_online(Model::kResource, args.list()), 0u);
    EXPECT_EQ(count_numbered(361), 0) << log_dump();
    EXPECT_NE(last_trace_of("HRXGrpOnline").find(kJustFits), std::string::npos);
}

} /* namespace */
