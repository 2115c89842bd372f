/* The framework's bounded text operations, shared by its implementations (the stand-in and the
 * one on OCF): copy, append and format within a size, terminated whenever the size allows.
 * Stateless; safe from any thread. Internal to each framework library, never exported. */
#ifndef HRX_FW_BOUNDED_H
#define HRX_FW_BOUNDED_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace hrxfw {

/* HRXAgStrlcpy: at most size - 1 characters, returns the source's length (null is ""). */
size_t bounded_copy(char *dst, const char *src, size_t size);
/* HRXAgStrlcat: appends within size, returns the length it tried to make; a destination that
 * is not terminated within size is never read past it. */
size_t bounded_append(char *dst, const char *src, size_t size);
/* HRXAgSnprintf: vsnprintf that always terminates; a null format gives "". */
int32_t bounded_vformat(char *buf, size_t size, const char *format, va_list args);

} // namespace hrxfw

#endif
