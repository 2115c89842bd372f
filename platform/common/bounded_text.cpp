/* The framework's bounded text operations, the same in every framework implementation (the
 * stand-in and the one on OCF), which each compile this file: copy, append and format within a
 * size, terminated whenever the size allows. Stateless; safe from any thread. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hrxagfw.h"

/* At most size - 1 characters; returns the source's length (null is ""). */
size_t HRXAgStrlcpy(char *dst, const char *src, size_t size)
{
    const char *from = src ? src : "";
    const size_t len = std::strlen(from);
    if (dst && size > 0) {
        const size_t n = len < size ? len : size - 1;
        std::memmove(dst, from, n);
        dst[n] = '\0';
    }
    return len;
}

/* Returns the length it tried to make; a destination that is not terminated within size is
 * never read past it. */
size_t HRXAgStrlcat(char *dst, const char *src, size_t size)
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
    const size_t room = size - used - 1;
    const size_t n = len < room ? len : room;
    std::memmove(dst + used, from, n);
    dst[used + n] = '\0';
    return used + len;
}

/* vsnprintf that always terminates; a null format gives "". */
int32_t HRXAgSnprintf(char *buf, size_t size, const char *format, ...)
{
    if (!buf)
        size = 0;
    if (!format) {
        if (size > 0)
            buf[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(size > 0 ? buf : nullptr, size, format, args);
    va_end(args);
    if (size > 0) {
        if (n < 0)
            buf[0] = '\0';
        else
            buf[size - 1 < static_cast<size_t>(n) ? size - 1 : static_cast<size_t>(n)] = '\0';
    }
    return n;
}
