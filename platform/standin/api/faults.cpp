/* Failure injection: the rules for every thread and for one thread, and which of them fails
 * a call. */
#include "standin_api.h"

namespace standin::api {

namespace {

/* Every rule naming the operation counts the call; the first rule in force decides. */
int first_in_force(std::vector<Rule> &rules, const char *op)
{
    int fired = -1;
    for (size_t i = 0; i < rules.size(); ++i) {
        Rule &r = rules[i];
        if (!r.any && r.op != op)
            continue;
        ++r.seen;
        bool in_range = r.seen >= r.nth && (r.times <= 0 || r.seen < r.nth + r.times);
        if (in_range && fired < 0)
            fired = static_cast<int>(i);
    }
    return fired;
}

} /* namespace */

/* Rules for every thread go first; the calling thread's own rules count the call as well. */
bool injected(const char *op)
{
    World &w = world();
    int fired = first_in_force(w.rules, op);
    bool with_record = fired >= 0 && w.rules[fired].with_record;
    int32_t id = ERR_INJECTED + fired + 1;
    auto own = w.thread_rules.find(std::this_thread::get_id());
    if (own != w.thread_rules.end()) {
        int mine = first_in_force(own->second, op);
        if (fired < 0 && mine >= 0) {
            fired = mine;
            with_record = own->second[mine].with_record;
            id = ERR_INJECTED_THREAD + mine + 1;
        }
    }
    if (fired < 0)
        return false;
    ++w.thread_fired[std::this_thread::get_id()];
    if (with_record)
        set_error(id, std::string("injected failure in ") + op);
    else
        drop_current_error();
    return true;
}

} /* namespace standin::api */
