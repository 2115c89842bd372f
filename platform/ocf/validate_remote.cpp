/*
 * Tries the configured login against the remote cluster and turns the answer into an OCF outcome.
 * validate_signon calls check_signon, which decodes the password, hands it to ctx.check_remote and
 * returns the cause; a negative cause means that nothing was asked. When the group is missing, the
 * started file in the state folder decides between a configuration error and a general one.
 */
#include "validate_remote.h"

#include <cstdlib>
#include <sys/stat.h>

#include "args/schema.h"
#include "password/password.h"
#include "platform/pacemaker/hrx_pcmk.h"
#include "state_files.h"

namespace ocf {

namespace {

// A port that is missing or not usable becomes the default. The sign-on and the messages both take
// the port from here, so they name the same one.
int32_t port_of(const Attributes &attrs)
{
    const std::string text = stripped(value(attrs, "Port"));
    return port_usable(text) ? static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10))
                             : YNA_DEFAULT_PORT;
}

/* Without a state folder nothing is known: the node counts as one that started it. */
bool started_here(const Context &ctx)
{
    struct stat st;
    // Any entry of that name counts, since lstat does not follow links; an lstat that fails counts
    // as not started.
    return ctx.state_dir.empty() ||
           ::lstat(state_path(ctx.state_dir, ctx.resource, StateFile::started).c_str(), &st) == 0;
}

} /* namespace */

std::string no_group_words(const Attributes &attrs)
{
    return "no group " + value(attrs, "GroupName") + " in remote cluster " +
           value(attrs, "IpAddress") + ":" + std::to_string(port_of(attrs));
}

RemoteCheck check_signon(const Context &ctx, const Attributes &attrs)
{
    RemoteCheck r;
    // Stands on every path that does not reach check_remote, whose result replaces the whole
    // structure.
    r.cause = -1;
    const std::string encoded = value(attrs, "Password");
    const size_t n = encoded.size();
    // The upper bound must be checked before the copy below, which writes n bytes into a buffer of
    // fixed size.
    if (!ctx.check_remote || n < 3 || n > YNA_PASSWORD_MAX_ENCODED)
        return r;
    char flipped[YNA_PASSWORD_MAX_ENCODED + 1];
    char clear[YNA_PASSWORD_MAX_CLEAR + 1];
    // copy adds no closing NUL, so the length is passed along with the buffer from here on.
    encoded.copy(flipped, n);
    yna_password_flip(flipped, n);
    const bool decoded = yna_password_decode_flipped(flipped, n, clear, nullptr) == YNA_PASSWORD_OK;
    yna_password_wipe(flipped, sizeof flipped);
    if (decoded)
        r = ctx.check_remote(value(attrs, "IpAddress"), port_of(attrs), value(attrs, "Username"),
                             clear, value(attrs, "GroupName"), action_budget_ms(ctx));
    // Runs whether or not the decoding worked, and only after check_remote has returned, because
    // that call reads this buffer.
    yna_password_wipe(clear, sizeof clear);
    return r;
}

Outcome validate_signon(const Context &ctx, const Attributes &attrs)
{
    // Must come before check_signon: without the callback that returns -1, which would be reported
    // below as a password that does not decode.
    if (!ctx.check_remote)
        return {OCF_SUCCESS, ""};
    const std::string group = value(attrs, "GroupName");
    const RemoteCheck r = check_signon(ctx, attrs);
    if (r.cause < 0) /* the checks before this one let only a password that decodes through */
        return {OCF_ERR_CONFIGURED, "Password does not decode"};
    switch (r.cause) {
    case HRXPCMK_CAUSE_NONE: return {OCF_SUCCESS, ""};
    case HRXPCMK_CAUSE_NO_GROUP:
        if (started_here(ctx))
            return {OCF_ERR_GENERIC, no_group_words(attrs) + "; remote group " + group +
                                         " was started here and may still run"};
        return {OCF_ERR_CONFIGURED, no_group_words(attrs)};
    case HRXPCMK_CAUSE_LOGIN_REFUSED: return {OCF_ERR_GENERIC, r.text};
    case HRXPCMK_CAUSE_LOCAL_TLS: return {OCF_ERR_ARGS, r.text}; /* this node's own fault */
    default:
        return {OCF_ERR_GENERIC, (r.text.empty() ? std::string("the sign-on failed") : r.text) +
                                     "; remote group " + group + " not looked for"};
    }
}

} /* namespace ocf */
