/* decode_password on arbitrary text, in both output forms. Buffers are sized exactly so that
 * the sanitizer sees any write past the text or the output. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cluster/cluster.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

bool printable(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) < 32 || static_cast<unsigned char>(s[i]) > 126)
            return false;
    return true;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    /* The first byte picks the output size, the rest is the encoded text. */
    const int32_t out_size = static_cast<int32_t>(data[0] % 40) - 2;
    const uint8_t *text = data + 1;
    const size_t text_size = size - 1;

    char *in_place = static_cast<char *>(malloc(text_size + 1));
    char *to_out = static_cast<char *>(malloc(text_size + 1));
    memcpy(in_place, text, text_size);
    in_place[text_size] = '\0';
    memcpy(to_out, in_place, text_size + 1);
    const size_t len = strlen(in_place);

    int32_t rc1 = decode_password(in_place, nullptr, 0);
    check(rc1 == 0 || rc1 == -2);
    if (rc1 == 0) {
        const size_t n = strlen(in_place);
        check(n == (len - 1) / 2);
        check(printable(in_place, n));
    }

    /* A buffer with a size of 0 or less must be left alone: the text is decoded over. */
    const bool ignored_out = out_size <= 0 && (data[0] & 0x80) != 0;
    char *out = nullptr;
    if (out_size > 0)
        out = static_cast<char *>(malloc(static_cast<size_t>(out_size)));
    else if (ignored_out)
        out = static_cast<char *>(malloc(1));
    if (out != nullptr)
        out[0] = '#';
    int32_t rc2 = decode_password(to_out, out, out_size);
    check(rc2 == rc1);
    if (ignored_out)
        check(out[0] == '#');
    if (rc2 == 0) {
        const bool to_buffer = out_size > 0;
        const char *result = to_buffer ? out : to_out;
        size_t expected = (len - 1) / 2;
        if (to_buffer && expected > static_cast<size_t>(out_size - 1))
            expected = static_cast<size_t>(out_size - 1);
        check(strlen(result) == expected);
        check(memcmp(result, in_place, expected) == 0);
    }

    free(out);
    free(to_out);
    free(in_place);
    return 0;
}
