#include "tools/common/password_codec.h"

#include <random>
#include <stdexcept>

#include "password/password.h"

namespace tools::password {
namespace {

bool printable(unsigned char c) { return c >= 32 && c <= 126; }

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} /* namespace */

std::string refusal(std::string_view password)
{
    if (password.empty())
        return "the password is empty";
    if (password.size() > kMaxPassword)
        return "the password has more than " + std::to_string(kMaxPassword) +
               " characters, the most the agent decodes";
    for (std::size_t i = 0; i < password.size(); ++i) {
        if (!printable(static_cast<unsigned char>(password[i])))
            return "character " + std::to_string(i + 1) +
                   " of the password is not printable ASCII (blank to '~')";
    }
    return {};
}

std::string encode(std::string_view password, char base)
{
    std::string out(2 * password.size() + 2, '\0');
    out.resize(yna_password_encode(password.data(), password.size(), base, out.data(), out.size()));
    return out;
}

std::vector<char> letter_bases(std::string_view password)
{
    std::vector<char> bases;
    for (int b = 0; b < 256; ++b) {
        std::string text = encode(password, static_cast<char>(b));
        bool all_letters = true;
        for (char c : text)
            all_letters = all_letters && letter(static_cast<unsigned char>(c));
        if (all_letters)
            bases.push_back(static_cast<char>(b));
    }
    return bases;
}

std::string encode_random(std::string_view password)
{
    std::vector<char> bases = letter_bases(password);
    if (bases.empty())
        throw std::logic_error("no letter base for this password");
    std::random_device rd;
    std::uniform_int_distribution<std::size_t> pick(0, bases.size() - 1);
    return encode(password, bases[pick(rd)]);
}

Check check_encoded(std::string_view encoded)
{
    Check r;
    std::size_t bad = 0;
    switch (yna_password_check(encoded.data(), encoded.size(), &bad)) {
    case YNA_PASSWORD_OK:
        r.decodes = true;
        r.length = (encoded.size() - 1) / 2;
        break;
    case YNA_PASSWORD_TOO_LONG:
        r.problem = "it has more than " + std::to_string(kMaxEncoded) +
                    " characters, which the agent refuses (message 361)";
        break;
    case YNA_PASSWORD_TOO_SHORT: r.problem = "it has fewer than 3 characters"; break;
    case YNA_PASSWORD_EVEN_LENGTH:
        r.problem = "its length is even: the last character has no partner";
        break;
    case YNA_PASSWORD_NOT_PRINTABLE:
        r.problem = "the pair at positions " + std::to_string(bad) + " and " +
                    std::to_string(bad + 1) + " (counted from 0) decodes to no printable character";
        break;
    }
    return r;
}

} /* namespace tools::password */
