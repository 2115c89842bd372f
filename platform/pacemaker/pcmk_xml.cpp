#include "pcmk_xml.h"

#include <cstdint>
#include <cstring>

namespace pcmkapi {

const char *const kOurPrefix = "yondra-api-";

namespace {

/* Decodes one UTF-8 character at `p`; returns its length, 0 when the bytes are not a valid,
 * shortest-form encoding of a scalar value. */
size_t utf8_char(const unsigned char *p, uint32_t *cp)
{
    unsigned char c = p[0];
    size_t len;
    uint32_t v, min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) /* also stops at the terminating 0 */
            return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

bool cib_char(uint32_t c)
{
    return (c >= 0x20 && c <= 0xD7FF && c != 0x7F) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

/* Characters of an XML name (no ':'): ASCII letters, digits, '-', '_', '.', and what lies
 * above U+00BF in the ranges XML 1.0 (fifth edition) gives names. */
bool name_char(uint32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.')
        return true;
    return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
           (c >= 0xF8 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
           (c >= 0x203F && c <= 0x2040) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

template <typename Ok> bool each_char(const char *text, Ok ok)
{
    if (!text)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        uint32_t c = 0;
        size_t n = utf8_char(p, &c);
        if (n == 0 || !ok(c))
            return false;
        p += n;
    }
    return true;
}

} /* namespace */

bool cib_text_ok(const char *text) { return each_char(text, cib_char); }

bool xml_id_text_ok(const char *text) { return text && *text && each_char(text, name_char); }

std::string online_constraint_id(const std::string &group)
{
    return std::string(kOurPrefix) + "online-" + group;
}

std::string offline_constraint_id(const std::string &group, const std::string &node)
{
    return std::string(kOurPrefix) + "offline-" + std::to_string(group.size()) + "-" + group + "-" +
           node;
}

} /* namespace pcmkapi */
