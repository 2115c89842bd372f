/* What a refused login leaves behind instead of the password: a keyed fingerprint
 * (HMAC-SHA256) of what a sign-on presents, under a random key of this node that lives in the
 * state folder (root's alone, 0600) and is made at its first use. The same fingerprint means
 * the same address, port, user and password; a changed one may be tried at once. Safe from
 * any thread; two processes that make the key at once end with the same one. */
#ifndef YONDRA_OCF_LOGIN_KEY_H
#define YONDRA_OCF_LOGIN_KEY_H

#include <cstdint>
#include <string>

#include "params.h"

namespace ocf {

/* How long a refused password is not presented again (unless something of the sign-on
 * changes): each sign-on costs the remote cluster two logins. */
inline constexpr int64_t kRefusedLoginPauseS = 60;

/* The key file's name in the state folder: no resource's state file ends like it. */
inline constexpr const char *kLoginKeyFile = "login.key";

/* The fingerprint (64 hex digits) of IpAddress, Port, Username and Password as the sign-on
 * takes them; empty when the key cannot be had (the state folder's fault: then nothing is
 * kept across actions). */
std::string login_fingerprint(const std::string &state_dir, const Attributes &attrs);

} /* namespace ocf */

#endif
