/* Encoding of the Password attribute, for the administrator's tool and every other program of
 * the project that writes one: what a clear password may hold, its encoded form under a chosen
 * base, and whether an encoded text decodes the way the agent reads it. Pure functions; safe
 * from any thread. */
#ifndef YONDRA_TOOLS_COMMON_PASSWORD_CODEC_H
#define YONDRA_TOOLS_COMMON_PASSWORD_CODEC_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "password/password.h"

namespace tools::password {

/* The agent keeps at most this much of the attribute; a password is half of it, less the base. */
constexpr std::size_t kMaxEncoded = YNA_PASSWORD_MAX_ENCODED;
constexpr std::size_t kMaxPassword = YNA_PASSWORD_MAX_CLEAR;

/* Empty when the password can be encoded, otherwise why not (without quoting the password). */
std::string refusal(std::string_view password);

/* The bases under which every character of the encoded password is a letter. */
std::vector<char> letter_bases(std::string_view password);

/* The encoded text of an acceptable password under base (any byte). */
std::string encode(std::string_view password, char base);

/* Encodes under a base drawn at random from letter_bases. */
std::string encode_random(std::string_view password);

struct Check {
    bool decodes = false;
    std::size_t length = 0; /* of the clear password, when it decodes */
    std::string problem;    /* when it does not */
};

/* Whether the agent, given this attribute value, decodes it to a password. */
Check check_encoded(std::string_view encoded);

} /* namespace tools::password */

#endif
