/* yondra-monitor-table: prints, as Markdown, what the monitor answers for each state of the
 * local and the remote group and each ReturnIntOffline value, and the OCF code Pacemaker gets
 * for it, computed by the agent's own evaluation and the OCF program's own mapping. The
 * administrator's pages hold its output; a test compares the two. */
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "entrypoints/entrypoints.h"
#include "entrypoints/evaluate_internal.h"
#include "ocf_framework.h"
#include "platform/ocf/actions.h"
#include "tools/common/names.h"

namespace {

struct Policy {
    const char *name;
    int32_t mask;
};
/* clang-format off */
const Policy kPolicies[] = {
    {"no ReturnIntOffline", 0},
    {"`RemoteOffline`", YNA_INTOFF_REMOTE_OFFLINE},
    {"`RemoteFaulted`", YNA_INTOFF_REMOTE_FAULTED},
    {"`RemotePartial`", YNA_INTOFF_REMOTE_PARTIAL},
};
/* clang-format on */

/* Every state the agent's tables name, on either side: the states it tells apart. */
std::vector<int32_t> states()
{
    std::set<int32_t> all;
    for (const auto &pair : online_pairs)
        all.insert({pair[0], pair[1]});
    for (const auto &pair : idle_node_online_pairs)
        all.insert({pair[0], pair[1]});
    return {all.begin(), all.end()};
}

/* A state's names as a table cell holds them: '|' would end the cell. */
std::string cell(int32_t state)
{
    std::string out;
    for (char c : tools::state_bit_names(static_cast<uint32_t>(state)))
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

std::string answer(int32_t result)
{
    const std::string text =
        std::to_string(ocf::monitor_rc(result)) + " `" + tools::monitor_result_text(result) + "`";
    return result == MON_INTENTIONAL_OFFLINE ? "**" + text + "**" : text;
}

struct Situation {
    int32_t parallel_class;
    int32_t on_offline_monitoring_node;
};

std::vector<std::string> answers(const Situation &s, int32_t local, int32_t remote)
{
    std::vector<std::string> row;
    for (const Policy &p : kPolicies)
        row.push_back(answer(evaluate_monitor_state(local, remote, s.parallel_class,
                                                    s.on_offline_monitoring_node, YNA_FALSE, p.mask)
                                 .monitor_result));
    return row;
}

void header()
{
    std::printf("| remote group | local group |");
    for (const Policy &p : kPolicies)
        std::printf(" %s |", p.name);
    std::printf("\n|---|---|");
    for (size_t i = 0; i < sizeof kPolicies / sizeof *kPolicies; ++i)
        std::printf("---|");
    std::printf("\n");
}

/* One row per remote state and set of local states that answer alike; with a baseline, only
 * the rows whose answers differ from it. */
void table(const Situation &s, const Situation *baseline)
{
    const std::vector<int32_t> all = states();
    header();
    for (int32_t remote : all) {
        std::vector<bool> done(all.size(), false);
        for (size_t i = 0; i < all.size(); ++i) {
            if (done[i])
                continue;
            const std::vector<std::string> row = answers(s, all[i], remote);
            if (baseline && row == answers(*baseline, all[i], remote)) {
                done[i] = true;
                continue;
            }
            std::string locals;
            for (size_t j = i; j < all.size(); ++j) {
                if (done[j] || answers(s, all[j], remote) != row ||
                    (baseline && answers(*baseline, all[j], remote) == row))
                    continue;
                done[j] = true;
                locals += (locals.empty() ? "" : ", ") + cell(all[j]);
            }
            std::printf("| %s | %s |", cell(remote).c_str(), locals.c_str());
            for (const std::string &a : row)
                std::printf(" %s |", a.c_str());
            std::printf("\n");
        }
    }
}

} /* namespace */

int main()
{
    /* The evaluation logs the notices it would give; the page needs only the answers. */
    OcfFwSetLogFile("/dev/null");
    std::printf("What Pacemaker gets for each monitor result:\n\n"
                "| monitor result | OCF code |\n|---|---|\n");
    for (int32_t r : {MON_ONLINE, MON_OFFLINE, MON_INTENTIONAL_OFFLINE, MON_UNKNOWN})
        std::printf("| `%s` | %d |\n", tools::monitor_result_text(r).c_str(), ocf::monitor_rc(r));
    const Situation failover = {YNA_LSG_FAILOVER, YNA_FALSE};
    std::printf("\nA local group that runs on one node at a time, on a node that is not the "
                "resource's `OfflineMonitoringNode`:\n\n");
    table(failover, nullptr);
    const Situation idle = {YNA_LSG_FAILOVER, YNA_TRUE};
    std::printf("\nOn the node named in `OfflineMonitoringNode`, and on every node of a local "
                "group inside a clone, these rows answer otherwise:\n\n");
    table(idle, &failover);
    const Situation parallel = {YNA_LSG_PARALLEL, YNA_FALSE};
    for (int32_t l : states())
        for (int32_t r : states())
            if (answers(parallel, l, r) != answers(idle, l, r)) {
                std::fprintf(stderr, "yondra-monitor-table: a parallel group answers unlike the "
                                     "offline monitoring node; the page's wording no longer "
                                     "holds\n");
                return 1;
            }
    return 0;
}
