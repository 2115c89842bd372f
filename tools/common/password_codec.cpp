#include "tools/common/password_codec.h"

#include <random>
#include <stdexcept>

namespace tools::password {
namespace {

bool printable(unsigned char c) { return c >= 32 && c <= 126; }

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char toggle(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

/* Pair positions not divisible by 3 are stored with their case inverted. */
char stored(char c, std::size_t position) { return position % 3 != 0 ? toggle(c) : c; }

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
    std::string out(1, toggle(base));
    for (char ch : password) {
        unsigned char c = static_cast<unsigned char>(ch);
        char x = static_cast<char>(static_cast<unsigned char>(base) + (c >> 3));
        char y = static_cast<char>(static_cast<unsigned char>(base) + (c & 7));
        out += stored(x, out.size());
        out += stored(y, out.size());
    }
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
    const std::size_t len = encoded.size();
    if (len > kMaxEncoded) {
        r.problem = "it has more than " + std::to_string(kMaxEncoded) +
                    " characters, which the agent refuses (message 361)";
        return r;
    }
    if (len < 3) {
        r.problem = "it has fewer than 3 characters";
        return r;
    }
    if (len % 2 == 0) {
        r.problem = "its length is even: the last character has no partner";
        return r;
    }
    const unsigned base = static_cast<unsigned char>(toggle(encoded[0]));
    for (std::size_t p = 1; p + 1 < len; p += 2) {
        unsigned x = static_cast<unsigned char>(stored(encoded[p], p));
        unsigned y = static_cast<unsigned char>(stored(encoded[p + 1], p + 1));
        unsigned c = (((x - base) * 8u) | (y - base)) & 0xffu;
        if (!printable(static_cast<unsigned char>(c))) {
            r.problem = "the pair at positions " + std::to_string(p) + " and " +
                        std::to_string(p + 1) +
                        " (counted from 0) decodes to no printable character";
            return r;
        }
    }
    r.decodes = true;
    r.length = (len - 1) / 2;
    return r;
}

} /* namespace tools::password */
