/*
 * Copies, appends and formats text into caller-owned buffers without writing past the given size;
 * except when formatting fails, the return value is the length wanted rather than written, so a
 * caller detects cut text by a result of size or more.
 */
#include "bounded.h"

#include <cstdio>
#include <cstring>

namespace hrxfw {

size_t bounded_copy(char *dst, const char *src, size_t size)
{
    const char *from = src ? src : "";
    const size_t len = std::strlen(from);
    if (dst && size > 0) {
        // With size 4 and "abcdef", n is 3: dst gets "abc" and the terminator, and 6 is returned.
        const size_t n = len < size ? len : size - 1;
        std::memmove(dst, from, n);
        dst[n] = '\0';
    }
    return len;
}

size_t bounded_append(char *dst, const char *src, size_t size)
{
    const char *from = src ? src : "";
    const size_t len = std::strlen(from);
    if (!dst || size == 0)
        return len;
    size_t used = 0;
    while (used < size && dst[used] != '\0')
        ++used;
    if (used == size)
        return size + len;
    // Cannot wrap, because used is below size here.
    const size_t room = size - used - 1;
    const size_t n = len < room ? len : room;
    std::memmove(dst + used, from, n);
    dst[used + n] = '\0';
    return used + len;
}

int32_t bounded_vformat(char *buf, size_t size, const char *format, va_list args)
{
    if (!buf)
        size = 0;
    if (!format) {
        if (size > 0)
            buf[0] = '\0';
        return 0;
    }
    const int n = std::vsnprintf(size > 0 ? buf : nullptr, size, format, args);
    if (size > 0) {
        if (n < 0)
            buf[0] = '\0';
        else
            buf[size - 1 < static_cast<size_t>(n) ? size - 1 : static_cast<size_t>(n)] = '\0';
    }
    return n;
}

} // namespace hrxfw
