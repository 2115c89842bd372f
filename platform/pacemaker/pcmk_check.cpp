/* HRXPcmkCheckRemote: the session holder's one-off check (holder_check.h), run beside this
 * library with its input and answer on one socket, bounded here whatever it does, and its
 * answer turned into a cause and an error record worded as a kept session's. */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cib_wire.h"
#include "holder_check.h"
#include "hrx_pcmk.h"
#include "pcmk_calls.h"
#include "pcmk_remote.h"

namespace {

namespace check = pcmkapi::check;
namespace remote = pcmkapi::remote;
using remote::Clock;

// Whole milliseconds left until t, cut down and never negative: 2.7 ms left gives 2, while 0.9 ms
// left or a deadline already past gives 0, which callers take as no time left.
int64_t ms_until(Clock::time_point t)
{
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return d < 0 ? 0 : d;
}

struct Answer {
    bool complete = false; /* the holder answered before its bound and ended */
    std::string text;
};

/* The holder in --check mode, fed the input and read until it closes, within the deadline;
 * killed by its PID past it. */
Answer run_holder(const std::string &program, std::string &input, Clock::time_point deadline,
                  int32_t bound_ms)
{
    // It starts out incomplete, so a return before the read loop hands back no answer at all.
    Answer a;
    int sv[2];
    // Close-on-exec keeps both ends out of other programs this process starts. A stray copy of
    // sv[1] held elsewhere would hold back the end of file that the read loop waits for.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return a;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The holder gets the same socket end as standard input and output. The copies that dup2 makes
    // lose close-on-exec, so they survive the exec.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added, so this must come after the two dup2 calls: it closes
    // everything from 3 up, including descriptors the calling program opened without
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    remote::holder_signals(&attr);
    std::string ms = std::to_string(bound_ms);
    // Only the mode and the bound go on the command line, which other processes can list; the
    // password goes over the socket.
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("--check"), &ms[0],
                    nullptr};
    remote::HolderEnvironment env; /* the kept holders' */
    remote::holder_environment(&env);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. This process then closes its own
    // copy of sv[1]: left open, it would keep the loop below from seeing end of file.
    const int spawned = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, env.vars);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (spawned != 0) {
        ::close(sv[0]);
        explicit_bzero(&input[0], input.size());
        return a;
    }
    // The deadline is restated on the wire's clock, the one that write_all and the loop below
    // measure by.
    const int64_t until = pcmkapi::wire::now_ms() + ms_until(deadline);
    const bool sent = pcmkapi::wire::write_all(sv[0], input.data(), input.size(), until) == 0;
    // input is the caller's own buffer, passed by reference, and is wiped whether or not the write
    // succeeded. The shutdown that follows gives the holder its end of input while the other
    // direction stays open for the answer.
    explicit_bzero(&input[0], input.size());
    ::shutdown(sv[0], SHUT_WR);
    char buf[512];
    while (sent) {
        // The time left is worked out again on each pass, so signals and answers that arrive in
        // pieces cannot stretch the bound.
        const int64_t left = until - pcmkapi::wire::now_ms();
        if (left <= 0)
            break;
        pollfd p{sv[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(sv[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only end of file completes an answer; a read error leaves it incomplete, as a
            // timeout does.
            a.complete = n == 0;
            break;
        }
        // An answer past kMaxText is given up, not cut short: complete stays false and the holder
        // is killed below.
        if (a.text.size() + static_cast<size_t>(n) > pcmkapi::wire::kMaxText)
            break;
        a.text.append(buf, static_cast<size_t>(n));
    }
    ::close(sv[0]);
    // The kill has to come before waitpid: once the child is reaped, its PID may belong to another
    // process.
    if (!a.complete)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code other than 0, or death by a signal, voids even an answer that was read to its
    // end.
    a.complete = a.complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return a;
}

// Records the failure and hands back its cause, so that a failing path can do both in one return.
int32_t recorded(const remote::Failure &f)
{
    pcmkapi::calls::record_failure(f.id, f.text, f.cause);
    return f.cause;
}

// Null, empty and over-long texts are refused. The password is checked apart from this, because it
// may be empty.
bool usable(const char *text)
{
    return text && *text && std::strlen(text) <= pcmkapi::wire::kFieldMax;
}

} /* namespace */

extern "C" {

HRXAPI_API int32_t HRXPcmkCheckRemote(const char *address, int32_t port, const char *user,
                                      const char *password, const char *group, int32_t timeout_ms,
                                      int32_t *group_found)
{
    // Set before any check, so a caller that gets a failure sees -1 (not known) and not a stale
    // value.
    if (group_found)
        *group_found = -1;
    if (!usable(address) || !usable(user) || !password ||
        std::strlen(password) > pcmkapi::wire::kFieldMax || !usable(group) || port < 1 ||
        port > 65535 || timeout_ms <= 0)
        return recorded({EINVAL,
                         "a remote sign-on check needs an address, a port from 1 to "
                         "65535, a user, a password, a group and a bound",
                         HRXPCMK_CAUSE_OTHER});
    const std::string where = std::string(address) + ":" + std::to_string(port);
    // The earlier bound wins: with a timeout of 30000 ms and 10 s left to the action, the check
    // gets 10 s.
    const Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::milliseconds(timeout_ms), remote::action_deadline());
    const int64_t left = ms_until(deadline);
    // With the action's time already spent, no holder is started.
    if (left <= 0)
        return recorded(remote::timed_out(where, timeout_ms, deadline));
    const std::string program = remote::beside_library("yondra-cib-proxy");
    if (program.empty())
        return recorded({EIO, "remote cluster " + where + ": cannot find its session holder",
                         HRXPCMK_CAUSE_OTHER});
    /* The TLS a kept session would speak: never anonymous where certificates are required. */
    std::string tls;
    remote::Failure local;
    if (!remote::tls_choice(remote::tls_requirement(), &tls, &local))
        return recorded(local);
    const char *tls_mode = tls.compare(0, 4, "x509") == 0 ? "x509" : "anon";
    const std::string port_text = std::to_string(port);
    std::string input;
    /* One buffer, never grown: a reallocation would leave a copy of the password behind. */
    input.reserve(std::strlen(address) + port_text.size() + std::strlen(user) +
                  std::strlen(password) + std::strlen(group) + std::strlen(tls_mode) + 6);
    // Six fields in a fixed order, each ended by a zero byte, which is the 6 in the reserve above.
    // An empty password still takes its place as a lone terminator.
    for (const char *f : {address, port_text.c_str(), user, password, group, tls_mode}) {
        input += f;
        input += '\0';
    }
    /* The holder's own bound leaves it room to answer before this one. */
    const int32_t holder_ms = static_cast<int32_t>(left > 1000 ? left - 250 : left);
    // With 5000 ms left the holder is told 4750; with 800 ms left it is told 800, too little to
    // give any away.
    const Answer a = run_holder(program, input, deadline, holder_ms);
    int signon = -1, err = 0, found = check::kNotAsked;
    unsigned cause = 0, value = 0;
    const size_t eol = a.text.find('\n');
    // The first line must hold all five numbers. A finished answer that does not parse is a
    // protocol error; an unfinished one is reported as a timeout.
    if (!a.complete || eol == std::string::npos ||
        std::sscanf(a.text.c_str(), "%d %d %d %u %u", &signon, &err, &found, &cause, &value) != 5)
        return recorded(a.complete ? remote::link_failure_at(where, user, EPROTO,
                                                             pcmkapi::wire::kLinkLost, 0,
                                                             "an answer of its holder's that "
                                                             "it does not read",
                                                             timeout_ms)
                                   : remote::timed_out(where, timeout_ms, deadline));
    // Whatever follows the first line is the holder's own wording, less one closing newline.
    std::string detail = a.text.substr(eol + 1);
    if (!detail.empty() && detail.back() == '\n')
        detail.pop_back();
    // A timeout that the holder reports without details is worded just like one met on this side.
    if (signon != check::kSignedOn && err == ETIMEDOUT && detail.empty())
        return recorded(remote::timed_out(where, timeout_ms, deadline));
    // A code that is not positive becomes EIO, so the failure is not recorded under errno 0.
    if (signon != check::kSignedOn)
        return recorded(remote::link_failure_at(where, user, err > 0 ? err : EIO, cause, value,
                                                detail, timeout_ms));
    switch (found) {
    case check::kPresent:
    case check::kCloned:
        if (group_found)
            *group_found = found;
        return HRXPCMK_CAUSE_NONE;
    // The sign-on worked and the group is known to be missing: 0 is written, unlike the -1 of an
    // unknown result.
    case check::kAbsent:
        if (group_found)
            *group_found = 0;
        return recorded({ENXIO,
                         std::string(std::strerror(ENXIO)) + ": no group " + group + " in " + where,
                         HRXPCMK_CAUSE_NO_GROUP});
    // Signed on, but without a verdict on the group: group_found stays -1, and the failure counts
    // as the link's, not as a missing group.
    default:
        return recorded({ENXIO,
                         "remote cluster " + where + ": no group " + group + " shown to user " +
                             user + " (its ACLs filter what the user reads)",
                         HRXPCMK_CAUSE_LINK});
    }
}

} /* extern "C" */
