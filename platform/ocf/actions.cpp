#include "actions.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "agent/messages.h"
#include "agent_log.h"
#include "hrxapi.h"
#include "login_key.h"
#include "ocf_framework.h"
#include "platform/pacemaker/hrx_pcmk.h"
#include "remote_view.h"
#include "state_files.h"
#include "validate_remote.h"

namespace ocf {

int monitor_rc(int32_t result)
{
    switch (result) {
    case MON_ONLINE: return OCF_SUCCESS;
    case MON_OFFLINE: return OCF_NOT_RUNNING;
    case MON_INTENTIONAL_OFFLINE: return OCF_DEGRADED;
    default: return OCF_ERR_GENERIC;
    }
}

namespace {

template <typename Fn> void take_slot(int32_t slot, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(OcfFwEntryPoint(slot));
}

} /* namespace */

bool entry_points_from_framework(EntryPoints *out)
{
    EntryPoints ep;
    take_slot(HRXAG_SLOT_ATTR_CHANGED, &ep.attr_changed);
    take_slot(HRXAG_SLOT_CLEAN, &ep.clean);
    take_slot(HRXAG_SLOT_CLOSE, &ep.close);
    take_slot(HRXAG_SLOT_MONITOR, &ep.monitor);
    take_slot(HRXAG_SLOT_OFFLINE, &ep.offline);
    take_slot(HRXAG_SLOT_ONLINE, &ep.online);
    take_slot(HRXAG_SLOT_OPEN, &ep.open);
    take_slot(HRXAG_SLOT_SHUTDOWN, &ep.shutdown);
    *out = ep;
    return ep.attr_changed && ep.clean && ep.close && ep.monitor && ep.offline && ep.online &&
           ep.open;
}

Clock real_clock()
{
    Clock c;
    c.now_ms = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    c.sleep_ms = [](int64_t ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    c.wall_s = [] { return static_cast<int64_t>(std::time(nullptr)); };
    return c;
}

std::string remote_attribute(const std::string &resource)
{
    return "yondra-" + resource + "-remote";
}

std::string clock_time(int64_t epoch_s)
{
    const std::time_t t = static_cast<std::time_t>(epoch_s);
    struct tm local;
    char text[16];
    if (!::localtime_r(&t, &local) || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return "?";
    return text;
}

int64_t action_budget_ms(const Context &ctx)
{
    int64_t timeout = ctx.timeout_ms;
    if (timeout <= 0) {
        timeout = 20000;
        for (const ActionInfo &a : actions())
            if (ctx.action == a.name)
                timeout = a.timeout_s * 1000LL;
    }
    const int64_t margin = std::clamp<int64_t>(timeout / 10, 1000, 5000);
    return std::max<int64_t>(0, timeout - margin);
}

namespace {

/* Polls that must agree before a start gives up on a remote group that will not come online:
 * a moment's reading is not enough (a member being recovered passes through such states). */
const int kPermanentPolls = 5;

const char *result_name(int32_t m)
{
    switch (m) {
    case MON_ONLINE: return "online";
    case MON_OFFLINE: return "offline";
    case MON_INTENTIONAL_OFFLINE: return "intentional offline";
    default: return "unknown";
    }
}

std::string cause_first(const std::string &cause, const std::string &context)
{
    return cause.empty() ? context : cause + "; " + context;
}

std::string tls_problem(const Context &ctx)
{
    return "RemoteTls " + quoted(stripped(ctx.remote_tls_text)) +
           " is none of auto, certificates, anonymous";
}

class Runner {
public:
    Runner(const Context &ctx, const Attributes &attrs, const EntryPoints &ep, const Clock &clock)
        : ctx_(ctx), attrs_(attrs), ep_(ep), clock_(clock), args_(argument_list(attrs)),
          res_(ctx.resource.c_str()), group_(value(attrs, "GroupName")), place_(group_place(attrs)),
          deadline_(clock.now_ms() + action_budget_ms(ctx))
    {
    }

    Outcome run();

private:
    std::string path(StateFile kind) const
    {
        return state_path(ctx_.state_dir, ctx_.resource, kind);
    }
    bool persistent() const { return !ctx_.state_dir.empty(); }

    /* This node may have asked the remote cluster for the group: recorded before a start
     * sends the online, removed once a stop saw the group offline. Without a state folder
     * nothing is known, so the node counts as one that did. */
    bool started_here() const
    {
        struct stat st;
        return !persistent() || ::lstat(path(StateFile::started).c_str(), &st) == 0;
    }
    void set_started(bool started) const
    {
        if (!persistent())
            return;
        if (started)
            OcfFwWriteStateFile(path(StateFile::started).c_str(), "\n");
        else
            ::unlink(path(StateFile::started).c_str());
    }

    bool is_open() const
    {
        struct stat st;
        return persistent() && ::lstat(path(StateFile::open).c_str(), &st) == 0 &&
               S_ISREG(st.st_mode);
    }

    Place placement() const
    {
        return ctx_.placement ? ctx_.placement(ctx_.resource) : Place::Unknown;
    }

    /* Every call into the agent ends by the action's own deadline. */
    void arm()
    {
        step_started_ = clock_.now_ms();
        if (ctx_.set_deadline)
            ctx_.set_deadline(std::max<int64_t>(1, deadline_ - step_started_));
    }

    /* After a call: how long the slowest one took, so that a cluster API that takes no
     * deadline is never started on a call that could not end within the action's time. */
    void measure()
    {
        if (!ctx_.set_deadline)
            longest_step_ = std::max(longest_step_, clock_.now_ms() - step_started_);
    }

    void open_resource()
    {
        arm();
        ep_.open(res_, args_.data());
        measure();
        if (persistent())
            OcfFwWriteStateFile(path(StateFile::open).c_str(), "\n");
        remember_values();
    }

    void close_resource()
    {
        ep_.close(res_, args_.data());
        if (persistent()) {
            ::unlink(path(StateFile::open).c_str());
            ::unlink(path(StateFile::seen).c_str());
        }
    }

    /* Fingerprints of the attributes the agent registered for, so that reload-agent can
     * tell which of them changed. */
    std::map<std::string, uint64_t> seen_values() const
    {
        std::map<std::string, uint64_t> seen;
        std::ifstream in(path(StateFile::seen));
        std::string name;
        uint64_t h;
        while (in >> name >> h)
            seen[name] = h;
        return seen;
    }

    void remember_values() const
    {
        if (!persistent())
            return;
        std::string text;
        for (const auto &a : attrs_)
            if (OcfFwIsRegistered(res_, a.first.c_str()))
                text += a.first + ' ' + std::to_string(fingerprint(value(attrs_, a.first))) + '\n';
        OcfFwWriteStateFile(path(StateFile::seen).c_str(), text.c_str());
    }

    /* What is known of the remote group across actions: when a monitor last read its state,
     * and since when none could reach the remote cluster (0: not since it was read). A
     * refused login adds since when logins are refused, when the last one was, what it
     * presented (login_fingerprint) and the refusal's words, so that the same password is
     * not presented again within kRefusedLoginPauseS. */
    struct RemoteRecord {
        int64_t seen_at = 0;
        int32_t state = 0;
        int64_t lost_at = 0;
        int64_t refused_since = 0; /* 0: the last login was not refused */
        int64_t refused_at = 0;
        std::string refused_login; /* the fingerprint of what was refused */
        std::string refused_why;
        std::string shown; /* the node attribute's text as last published */

        bool same(const RemoteRecord &o) const
        {
            return seen_at == o.seen_at && state == o.state && lost_at == o.lost_at &&
                   refused_since == o.refused_since && refused_at == o.refused_at &&
                   refused_login == o.refused_login && refused_why == o.refused_why &&
                   shown == o.shown;
        }
    };

    RemoteRecord remote_record() const
    {
        RemoteRecord r;
        std::ifstream in(path(StateFile::remote));
        std::string key;
        while (in >> key) {
            if (key == "seen") {
                in >> r.seen_at >> r.state;
            } else if (key == "lost") {
                in >> r.lost_at;
            } else if (key == "refused") {
                in >> r.refused_since >> r.refused_at >> r.refused_login;
            } else if (key == "why") {
                std::getline(in >> std::ws, r.refused_why);
            } else if (key == "shown") {
                std::getline(in >> std::ws, r.shown);
            } else {
                break;
            }
        }
        return r;
    }

    /* What the attribute shows: the state where it was read, or since when it is unknown. */
    std::string shown_text(const RemoteRecord &r) const
    {
        if (r.refused_since)
            return "login refused since " + clock_time(r.refused_since).substr(0, 5);
        if (r.lost_at)
            return "unknown since " + clock_time(r.lost_at).substr(0, 5);
        return state_words(r.state) + (rsg_.system.empty() ? "" : "@" + rsg_.system);
    }

    /* The outage began when the last read was followed by silence: at that read, or, with
     * none on record, when this monitor set out (asked_at). Leaves the record in record_. */
    void keep_remote_record(const Cause &cause, int64_t asked_at)
    {
        if (persistent())
            record_ = remote_record();
        RemoteRecord &r = record_;
        const RemoteRecord before = r;
        if (cause.refused_login) {
            if (!r.refused_since)
                r.refused_since = asked_at;
            r.refused_at = asked_at;
            r.refused_login = login_id();
            r.refused_why = cause.text;
            std::replace(r.refused_why.begin(), r.refused_why.end(), '\n', ' '); /* one line */
        } else {
            r.refused_since = r.refused_at = 0;
            r.refused_login.clear();
            r.refused_why.clear();
        }
        if (rsg_.known) {
            r.seen_at = wall_s();
            r.state = rsg_.state;
            r.lost_at = 0;
        } else if (r.lost_at == 0 && (cause.link || cause.refused_login)) {
            r.lost_at = r.seen_at ? r.seen_at : asked_at;
        }
        if (!persistent())
            return;
        if (rsg_.known || cause.link || cause.refused_login) {
            const std::string shown = shown_text(r);
            if (ctx_.publish && shown != r.shown) {
                ctx_.publish(remote_attribute(ctx_.resource), shown);
                r.shown = shown;
            }
        }
        if (r.same(before))
            return;
        std::string text = "seen " + std::to_string(r.seen_at) + ' ' + std::to_string(r.state) +
                           "\nlost " + std::to_string(r.lost_at) + '\n';
        /* Without a key nothing could tell a changed password: no pause across actions. */
        if (r.refused_since && !r.refused_login.empty())
            text += "refused " + std::to_string(r.refused_since) + ' ' +
                    std::to_string(r.refused_at) + ' ' + r.refused_login + "\nwhy " +
                    r.refused_why + '\n';
        text += "shown " + r.shown + '\n';
        OcfFwWriteStateFile(path(StateFile::remote).c_str(), text.c_str());
    }

    /* What this action's sign-on presents, keyed (login_key.h); computed once. Without a
     * state folder nothing outlives the action, and the action's own record needs none. */
    const std::string &login_id()
    {
        if (!login_id_known_) {
            login_id_ = persistent() ? login_fingerprint(ctx_.state_dir, attrs_) : std::string();
            login_id_known_ = true;
        }
        return login_id_;
    }

    /* The same password, address, port and user were refused less than kRefusedLoginPauseS
     * ago: presenting them again would only cost the remote cluster two more logins. */
    bool login_paused()
    {
        const RemoteRecord &r = record_;
        if (!r.refused_at || r.refused_login != login_id())
            return false;
        const int64_t now = wall_s();
        if (now < r.refused_at || now - r.refused_at >= kRefusedLoginPauseS)
            return false;
        if (!told_pause_) {
            told_pause_ = true;
            OcfFwLog("INFO",
                     ("login refused at " + clock_time(r.refused_at) + " not tried again before " +
                      clock_time(r.refused_at + kRefusedLoginPauseS) +
                      " unless the password or the connection's attributes change")
                         .c_str());
        }
        return true;
    }

    /* The refusal as the record keeps it, in place of a call that would be refused again. */
    Cause paused_cause() const
    {
        Cause c;
        c.permanent = true;
        c.refused_login = true;
        c.text = record_.refused_why;
        return c;
    }

    /* The library read the remote CIB without the group. Its ACLs may only hide it from
     * the user, which reads alike there: a fresh sign-on tells (cheap enough for a mistake
     * that should not last). False when it only hides it: the cause is then an outage's. */
    bool group_absent(Cause *cause)
    {
        if (!cause->no_group)
            return false;
        /* Once per action: a start's monitors that keep failing ask the remote cluster no
         * more logins than one check. */
        if (!checked_) {
            arm();
            check_ = check_signon(ctx_, attrs_);
            measure();
            checked_ = true;
        }
        const RemoteCheck &r = check_;
        if (r.cause < 0 || r.cause == HRXPCMK_CAUSE_NO_GROUP || r.cause == HRXPCMK_CAUSE_NONE)
            return r.cause != HRXPCMK_CAUSE_NONE; /* there again: as any failed read */
        cause->no_group = false;
        cause->refused_login = r.cause == HRXPCMK_CAUSE_LOGIN_REFUSED;
        cause->permanent = cause->refused_login || r.cause == HRXPCMK_CAUSE_TLS_POLICY;
        cause->link = !cause->permanent;
        cause->text = r.text;
        return false;
    }

    /* A start finds no such group: nothing was asked, nothing will come online. */
    Outcome no_group_start(bool asked_before)
    {
        if (!asked_before)
            set_started(false);
        remember_values();
        return {OCF_ERR_CONFIGURED,
                no_group_words(attrs_) + "; remote group " + group_ + " not started"};
    }

    int64_t wall_s() const
    {
        return clock_.wall_s ? clock_.wall_s() : static_cast<int64_t>(std::time(nullptr));
    }

    int32_t monitor()
    {
        mark_ = mark_now(ctx_.api_log);
        if (login_paused()) {
            rsg_ = RemoteState{};
            cause_ = paused_cause();
            return MON_UNKNOWN;
        }
        const GroupListing before = group_listing(ctx_.group_states, place_);
        const int64_t asked_at = wall_s();
        arm();
        const int32_t m = ep_.monitor(res_, args_.data(), nullptr);
        measure();
        rsg_ = remote_state_between(before, group_listing(ctx_.group_states, place_), place_);
        cause_ = cause_since(mark_, ctx_.api_log);
        keep_remote_record(cause_, asked_at);
        return m;
    }

    /* The remote cluster cannot be reached, or refuses the login: the cause, since when, and
     * what was last seen. */
    std::string outage_words(const std::string &cause, int64_t since) const
    {
        const RemoteRecord &r = record_;
        std::string out = cause + " since " + clock_time(since ? since : wall_s());
        if (r.seen_at)
            return out + "; remote group " + group_ + " last seen " + state_words(r.state) +
                   " at " + clock_time(r.seen_at);
        return out + "; state of remote group " + group_ + " unknown";
    }

    bool stopped(int32_t m) const
    {
        if (m == MON_OFFLINE)
            return true;
        /* A mode whose stop leaves the remote group alone needs nothing from the remote
         * cluster: what cannot be read there does not keep it from stopping here. */
        if (m == MON_UNKNOWN && control_mode(attrs_) != ControlMode::on_off)
            return true;
        /* Offline or faulted remotely is stopped too; partial means members still run. */
        const std::string policy = policy_of_last_notice(mark_.numbered);
        return m == MON_INTENTIONAL_OFFLINE &&
               (policy == "RemoteOffline" || policy == "RemoteFaulted");
    }

    std::string remote_words() const
    {
        if (!rsg_.known)
            return std::string();
        return "remote group " + group_ + " is " + state_words(rsg_.state) +
               (rsg_.system.empty() ? "" : " on " + rsg_.system);
    }

    /* Why the remote group cannot come online within this start, or empty while it may. */
    std::string will_not_come_online() const
    {
        if (!rsg_.known || (rsg_.state & (STATE_STARTING | STATE_STOPPING)))
            return std::string();
        if (rsg_.state & STATE_FAULTED)
            return remote_words();
        if (rsg_.state == STATE_OFFLINE && control_mode(attrs_) == ControlMode::monitor_only)
            return remote_words() + " and MonitorOnly does not start it";
        return std::string();
    }

    /* Why the last step failed; when the action's deadline cut it, why the earlier steps
     * failed, which is why time ran out. */
    Cause last_cause(const Mark &last_step, const Mark &action_start) const
    {
        Cause c = cause_since(last_step, ctx_.api_log);
        if (c.cut) {
            Cause older = cause_since(action_start, ctx_.api_log);
            if (!older.text.empty())
                c = older;
        }
        return c;
    }

    /* Room for a pause and one more call as slow as the slowest so far. */
    bool time_left() const { return clock_.now_ms() + ctx_.poll_ms + longest_step_ <= deadline_; }
    bool any_time() const { return clock_.now_ms() + longest_step_ < deadline_; }

    Outcome start();
    Outcome stop();
    Outcome stop_removed();
    Outcome monitor_action();
    Outcome reload();

    const Context &ctx_;
    const Attributes &attrs_;
    const EntryPoints &ep_;
    const Clock &clock_;
    std::vector<const char *> args_;
    const char *res_;
    const std::string group_;
    const GroupPlace place_; /* where the agent reads the remote group */
    int64_t deadline_;
    Mark mark_; /* the records before the last monitor */
    int64_t step_started_ = 0;
    int64_t longest_step_ = 0;
    RemoteState rsg_;     /* as the last monitor read it */
    Cause cause_;         /* why the last monitor failed, if it did */
    RemoteRecord record_; /* what the state folder knew after the last monitor */
    std::string login_id_;
    bool login_id_known_ = false;
    bool told_pause_ = false;
    RemoteCheck check_; /* the fresh sign-on, once checked_ */
    bool checked_ = false;
};

Outcome Runner::run()
{
    const bool recurring = ctx_.action == "monitor" && ctx_.interval_ms != 0;
    if (!recurring)
        for (const std::string &name : ctx_.unknown_params)
            OcfFwLog("WARNING",
                     ("parameter " + name + " is unknown to the agent and ignored").c_str());

    std::vector<std::string> problems = check(attrs_);
    if (remote_tls(ctx_.remote_tls_text) < 0)
        problems.push_back(tls_problem(ctx_));
    const Place place = recurring ? Place::InGroup : placement();
    if (place == Place::NoGroup)
        problems.push_back("resource " + ctx_.resource +
                           " is in no group (the agent follows its local group)");
    if (!problems.empty()) {
        std::string reason;
        for (const std::string &p : problems)
            reason += (reason.empty() ? "" : "; ") + p;
        /* Every action refuses such a configuration before it sends anything, so no start
         * with it can have changed the remote group: there is nothing to stop. Unless a
         * start with an earlier configuration brought the group online here: that stop
         * cannot be done, and saying so is the only honest answer. */
        if (ctx_.action == "stop") {
            if (started_here())
                return {OCF_ERR_CONFIGURED, reason + "; remote group " + group_ +
                                                " was started here and may still run"};
            OcfFwLog("INFO",
                     ("stop sends nothing, the configuration is refused: " + reason).c_str());
            return {OCF_SUCCESS, ""};
        }
        return {OCF_ERR_CONFIGURED, reason};
    }
    /* Nothing was asked of the remote cluster from here: there is nothing to undo, and an
     * outage or a refused login must not leave the resource blocked on this node. */
    if (ctx_.action == "stop" && !started_here()) {
        if (place == Place::Removed && is_open())
            close_resource();
        OcfFwLog("INFO",
                 ("stop sends nothing: this node never asked for remote group " + group_).c_str());
        return {OCF_SUCCESS, ""};
    }

    if (ctx_.action == "stop" && place == Place::Removed) {
        /* Never opened here (every action refused it): it cannot have started anything. */
        if (!is_open())
            return {OCF_SUCCESS, ""};
        return stop_removed();
    }
    if (ctx_.action == "start" && place == Place::Removed)
        return {OCF_ERR_CONFIGURED,
                "resource " + ctx_.resource + " is not in the cluster's configuration"};

    if (persistent())
        record_ = remote_record();
    const bool probe = ctx_.action == "monitor" && ctx_.interval_ms == 0;
    /* The framework opens a resource before anything else is asked of it; Pacemaker
     * probes whenever a node learns of a resource or has forgotten its state. */
    if (probe || !is_open())
        open_resource();
    if (ctx_.action == "start")
        return start();
    if (ctx_.action == "stop")
        return stop();
    if (ctx_.action == "monitor")
        return monitor_action();
    return reload();
}

Outcome Runner::start()
{
    const std::string not_started = "remote group " + group_ + " not started";
    if (login_paused())
        return {OCF_ERR_GENERIC, cause_first(record_.refused_why, not_started)};
    const bool asked_before = started_here();
    set_started(true);
    const Mark from = mark_now(ctx_.api_log);
    const int64_t asked_at = wall_s();
    arm();
    const uint32_t online = ep_.online(res_, args_.data());
    measure();
    /* The online never got a connection: nothing was asked of the remote cluster. */
    if (!asked_before && failed_since(from.numbered, YNA_MSG_REMOTE_CONNECT))
        set_started(false);
    if (online == YNA_COMMAND_ARGS_MISSING)
        return {OCF_ERR_CONFIGURED, "the argument list lacks an attribute"};
    Cause cause = cause_since(from, ctx_.api_log);
    if (cause.refused_login)
        keep_remote_record(cause, asked_at);
    if (cause.permanent || cause.untrusted) {
        remember_values();
        return {cause.local_tls ? OCF_ERR_ARGS : OCF_ERR_GENERIC,
                cause_first(cause.text, not_started)};
    }
    if (group_absent(&cause))
        return no_group_start(asked_before);
    int32_t m = monitor();
    int hopeless = 0;
    while (m != MON_ONLINE) {
        if (group_absent(&cause_))
            return no_group_start(asked_before);
        cause = cause_;
        if (cause.permanent || cause.untrusted)
            break;
        const std::string never = will_not_come_online();
        hopeless = never.empty() ? 0 : hopeless + 1;
        if (hopeless >= kPermanentPolls) {
            remember_values();
            return {OCF_ERR_GENERIC, cause_first(never, not_started)};
        }
        if (!time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
    }
    remember_values();
    if (m == MON_ONLINE) {
        set_started(true);
        return {OCF_SUCCESS, ""};
    }
    if (cause.permanent || cause.untrusted)
        return {cause.local_tls ? OCF_ERR_ARGS : OCF_ERR_GENERIC,
                cause_first(cause.text, not_started)};
    cause = last_cause(mark_, from);
    const std::string why = cause.text.empty() ? remote_words() : cause.text;
    return {OCF_ERR_GENERIC, cause_first(why, "remote group " + group_ +
                                                  " did not come online in time (last monitor: " +
                                                  result_name(m) + ")")};
}

/* A refused login cannot take the remote group offline, but the password may be put right
 * while the stop waits: like an outage, it keeps trying (no sooner than the pause allows)
 * until its time is up. Only this node's TLS policy ends it at once. */
Outcome Runner::stop()
{
    const std::string not_stopped = "remote group " + group_ + " not stopped";
    const Mark first = mark_now(ctx_.api_log);
    Mark from = first;
    Cause cause;
    /* A call that may sign on, unless the same login was just refused; false when it
     * was not made. */
    auto command = [&](const std::function<uint32_t()> &call, uint32_t *answer) {
        if (login_paused())
            return false;
        from = mark_now(ctx_.api_log);
        const int64_t asked_at = wall_s();
        arm();
        *answer = call();
        measure();
        cause = cause_since(from, ctx_.api_log);
        if (cause.refused_login)
            keep_remote_record(cause, asked_at);
        return true;
    };
    auto hopeless = [&] { return cause.permanent && !cause.refused_login; };
    uint32_t wait_s = 0;
    if (command([&] { return ep_.offline(res_, args_.data()); }, &wait_s) && hopeless())
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
    if (cause.refused_login)
        wait_s = 0; /* no offline was sent: nothing to wait for */
    const int64_t window =
        std::min<int64_t>(clock_.now_ms() + static_cast<int64_t>(wait_s) * 1000, deadline_);
    int32_t m = any_time() ? monitor() : MON_UNKNOWN;
    from = mark_;
    while (!stopped(m) && clock_.now_ms() + ctx_.poll_ms <= window && time_left()) {
        cause = cause_since(from, ctx_.api_log);
        if (hopeless())
            return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
        clock_.sleep_ms(ctx_.poll_ms);
        m = monitor();
        from = mark_;
    }
    uint32_t cleaned = 0;
    bool tried_clean = false;
    /* Not offline within the wait: clean (which sends the offline again while it can)
     * until the remote group is offline or the stop's time is up. */
    while (!stopped(m) && time_left()) {
        const Mark before_clean = mark_now(ctx_.api_log);
        tried_clean |= command([&] { return ep_.clean(res_, 0, args_.data()); }, &cleaned);
        if (!any_time())
            break;
        m = monitor();
        from = before_clean;
        cause = cause_since(from, ctx_.api_log);
        if (hopeless())
            return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped)};
        if (stopped(m) || !time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
    }
    if (stopped(m)) {
        set_started(false);
        return {OCF_SUCCESS, ""};
    }
    /* The last word was a refusal, fresh or kept: the password is what stops the stop. */
    if (cause_.refused_login || cause_since(from, ctx_.api_log).refused_login)
        return {OCF_ERR_GENERIC,
                cause_first(cause_.refused_login ? cause_.text : record_.refused_why, not_stopped)};
    std::string context =
        "remote group " + group_ + " did not go offline (last monitor: " + result_name(m);
    if (tried_clean)
        context += cleaned == 0 ? ", clean succeeded" : ", clean failed";
    cause = last_cause(from, first);
    const std::string why = cause.text.empty() ? remote_words() : cause.text;
    return {OCF_ERR_GENERIC, cause_first(why, context + ")")};
}

Outcome Runner::stop_removed()
{
    /* Pacemaker stops a resource that was removed from its configuration; the monitor then
     * cannot find the local group, so clean (which answers 0 once the remote group is
     * offline) decides alone. The agent's failed lookups of that group are expected here. */
    OcfFwExpectMessage(YNA_MSG_LSG_NAME);
    OcfFwExpectMessage(YNA_MSG_LSG_PARALLEL);
    const std::string not_stopped = "remote group " + group_ + " not stopped (removed resource)";
    Mark from = mark_now(ctx_.api_log);
    arm();
    ep_.offline(res_, args_.data());
    measure();
    Cause cause = cause_since(from, ctx_.api_log);
    uint32_t cleaned = 1;
    while (!cause.permanent) {
        from = mark_now(ctx_.api_log);
        arm();
        cleaned = ep_.clean(res_, 0, args_.data());
        measure();
        cause = cause_since(from, ctx_.api_log);
        if (cleaned == 0 || !time_left())
            break;
        clock_.sleep_ms(ctx_.poll_ms);
    }
    OcfFwExpectMessage(0);
    if (cause.permanent || cleaned != 0)
        return {OCF_ERR_GENERIC, cause_first(cause.text, not_stopped + ", clean failed")};
    set_started(false);
    close_resource();
    return {OCF_SUCCESS, ""};
}

Outcome Runner::monitor_action()
{
    const int32_t m = monitor();
    const int rc = monitor_rc(m);
    /* A node that never asked for a group the remote CIB does not hold: the configuration
     * names it wrongly. Where it did, the group went from under it: as any failed read. A
     * group the remote ACLs hide is an outage on either. */
    if (cause_.no_group) {
        if (group_absent(&cause_)) {
            if (!started_here())
                return {OCF_ERR_CONFIGURED, no_group_words(attrs_)};
        } else if (cause_.link) {
            keep_remote_record(cause_, wall_s());
        }
    }
    const Cause &cause = cause_;
    const bool unknown_remotely = m == MON_UNKNOWN && cause.link;
    /* This node's certificates are its own fault (2, so that Pacemaker runs the resource
     * elsewhere), except under a resource running here: that keeps running, degraded. */
    if (cause.local_tls) {
        if (started_here() && ctx_.interval_ms != 0)
            return {OCF_DEGRADED, outage_words(cause.text, record_.lost_at)};
        return {OCF_ERR_ARGS, cause.text};
    }
    /* What cannot be known about the remote group is no failure of this node: one that never
     * started the resource does not run it; one that did keeps running it, degraded. */
    if (!started_here() && (cause.refused_login || unknown_remotely))
        return {OCF_NOT_RUNNING,
                cause_first(cause.text, "remote group " + group_ + " not started on this node")};
    /* A refused login says nothing of the remote group either: it runs on, degraded, until
     * the password is put right; recovery could not sign on any better. */
    if (cause.refused_login)
        return {OCF_DEGRADED, outage_words(cause.text, record_.refused_since)};
    if (cause.permanent)
        return {OCF_ERR_GENERIC, cause.text};
    if (unknown_remotely)
        return {OCF_DEGRADED, outage_words(cause.text, record_.lost_at)};
    if (rc == OCF_DEGRADED) {
        const std::string policy = policy_of_last_notice(mark_.numbered);
        const std::string state = remote_words();
        return {rc, (state.empty() ? "remote group " + group_ + " is not online" : state) +
                        (policy.empty() ? "" : " (" + policy + ")")};
    }
    if (rc == OCF_ERR_GENERIC)
        return {rc, cause_first(cause.text, "state of remote group " + group_ + " unknown")};
    if (rc == OCF_NOT_RUNNING)
        return {rc, remote_words()};
    return {rc, ""};
}

Outcome Runner::reload()
{
    const std::map<std::string, uint64_t> seen = seen_values();
    for (const auto &a : attrs_) {
        if (!OcfFwIsRegistered(res_, a.first.c_str()))
            continue;
        auto it = seen.find(a.first);
        if (it == seen.end() || it->second != fingerprint(value(attrs_, a.first)))
            ep_.attr_changed(res_, res_, nullptr, nullptr);
    }
    remember_values();
    return {OCF_SUCCESS, ""};
}

Outcome finish(Outcome out, const Context &ctx)
{
    if (ctx.set_deadline)
        ctx.set_deadline(0);
    /* The whole story goes to the log; Pacemaker keeps only the first 128 characters. */
    if (out.rc != OCF_SUCCESS && out.rc != OCF_NOT_RUNNING && !out.reason.empty())
        OcfFwLog(out.rc == OCF_DEGRADED ? "WARNING" : "ERROR",
                 (ctx.action + ": " + out.reason).c_str());
    out.reason = fit_reason(out.reason);
    return out;
}

} /* namespace */

Outcome run_action(const Context &ctx, const Attributes &attrs, const EntryPoints &ep,
                   const Clock &clock)
{
    if (ctx.action == "validate-all") {
        for (const std::string &name : ctx.unknown_params)
            OcfFwLog("WARNING",
                     ("parameter " + name + " is unknown to the agent and ignored").c_str());
        std::vector<std::string> problems = check(attrs);
        const int32_t tls = remote_tls(ctx.remote_tls_text);
        if (tls < 0)
            problems.push_back(tls_problem(ctx));
        if (ctx.placement && ctx.placement(ctx.resource) == Place::NoGroup)
            problems.push_back("resource " + ctx.resource +
                               " is in no group (the agent follows its local group)");
        std::string reason;
        for (const std::string &p : problems)
            reason += (reason.empty() ? "" : "; ") + p;
        if (!reason.empty())
            return finish({OCF_ERR_CONFIGURED, reason}, ctx);
        /* This node's own certificates first: without them no sign-on is tried. */
        if (ctx.check_tls) {
            const std::string why = ctx.check_tls(tls);
            if (!why.empty())
                return finish({OCF_ERR_ARGS, why}, ctx);
        }
        return finish(validate_signon(ctx, attrs), ctx);
    }
    if (ctx.action != "start" && ctx.action != "stop" && ctx.action != "monitor" &&
        ctx.action != "reload-agent")
        return finish({OCF_ERR_UNIMPLEMENTED, "action " + ctx.action + " is not implemented"}, ctx);
    if (!usable_resource_name(ctx.resource))
        return finish(
            {OCF_ERR_CONFIGURED, "resource name " + quoted(ctx.resource) + " is not usable"}, ctx);
    const Outcome out = Runner(ctx, attrs, ep, clock).run();
    if (ctx.action == "stop" && out.rc == OCF_SUCCESS)
        forget_remote_view(ctx);
    return finish(out, ctx);
}

} /* namespace ocf */
