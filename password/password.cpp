#include "password/password.h"

#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#endif

char toggle_case(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

void yna_password_flip(char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (i % 3 != 0)
            text[i] = toggle_case(text[i]);
    }
}

void yna_password_wipe(void *p, size_t n)
{
#if defined(_WIN32)
    SecureZeroMemory(p, n);
#else
    explicit_bzero(p, n);
#endif
}

yna_password_result yna_password_decode_flipped(const char *flipped, size_t n, char *clear,
                                                size_t *bad_pair)
{
    /* Unsigned arithmetic wraps like two's complement; only the low eight bits count. */
    const unsigned base = static_cast<unsigned char>(toggle_case(flipped[0]));
    const size_t count = (n - 1) / 2;
    for (size_t k = 0; k < count; ++k) {
        unsigned x = static_cast<unsigned char>(flipped[2 * k + 1]);
        unsigned y = static_cast<unsigned char>(flipped[2 * k + 2]);
        unsigned c = (((x - base) * 8u) | (y - base)) & 0xffu;
        if (c < 32 || c > 126) {
            yna_password_wipe(clear, k);
            if (bad_pair)
                *bad_pair = 2 * k + 1;
            return YNA_PASSWORD_NOT_PRINTABLE;
        }
        clear[k] = static_cast<char>(c);
    }
    clear[count] = '\0';
    return YNA_PASSWORD_OK;
}

yna_password_result yna_password_check(const char *encoded, size_t n, size_t *bad_pair)
{
    if (n > YNA_PASSWORD_MAX_ENCODED)
        return YNA_PASSWORD_TOO_LONG;
    if (n < 3)
        return YNA_PASSWORD_TOO_SHORT;
    if (n % 2 == 0)
        return YNA_PASSWORD_EVEN_LENGTH;
    char flipped[YNA_PASSWORD_MAX_ENCODED];
    char clear[YNA_PASSWORD_MAX_CLEAR + 1];
    memcpy(flipped, encoded, n);
    yna_password_flip(flipped, n);
    yna_password_result r = yna_password_decode_flipped(flipped, n, clear, bad_pair);
    yna_password_wipe(flipped, n);
    yna_password_wipe(clear, sizeof clear);
    return r;
}

size_t yna_password_encode(const char *clear, size_t n, char base, char *out, size_t out_size)
{
    const size_t length = 2 * n + 1;
    if (out == nullptr || out_size <= length)
        return length;
    const unsigned char b = static_cast<unsigned char>(base);
    out[0] = toggle_case(base);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        out[2 * i + 1] = static_cast<char>(b + (c >> 3));
        out[2 * i + 2] = static_cast<char>(b + (c & 7));
    }
    out[length] = '\0';
    yna_password_flip(out, length);
    return length;
}
