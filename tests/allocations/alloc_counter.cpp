#include "alloc_counter.h"

#include <new>
#include <stdlib.h>
#include <string.h>

/* The linker sends every reference to a wrapped symbol from the linked objects to __wrap_X
 * and __real_X to the original. A static runtime's operator new calls malloc through the
 * wrapper too; depth keeps that one allocation from counting twice. */

namespace {
bool g_open = false;
int g_depth = 0;
size_t g_count = 0;

inline void note()
{
    if (g_open && g_depth == 0)
        ++g_count;
}

struct Nested {
    Nested() { ++g_depth; }
    ~Nested() { --g_depth; }
};
} /* namespace */

namespace alloc_counter {

void open_window()
{
    g_count = 0;
    g_open = true;
}

size_t close_window()
{
    g_open = false;
    return g_count;
}

} /* namespace alloc_counter */

#if defined(_WIN32)
#define SIZE_MANGLE(prefix, suffix) prefix##y##suffix
#else
#define SIZE_MANGLE(prefix, suffix) prefix##m##suffix
#endif

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
char *__real_strdup(const char *s);

void *__wrap_malloc(size_t n)
{
    note();
    Nested nested;
    return __real_malloc(n);
}

void *__wrap_calloc(size_t n, size_t size)
{
    note();
    Nested nested;
    return __real_calloc(n, size);
}

void *__wrap_realloc(void *p, size_t n)
{
    note();
    Nested nested;
    return __real_realloc(p, n);
}

char *__wrap_strdup(const char *s)
{
    note();
    Nested nested;
    return __real_strdup(s);
}

/* operator new(size_t), new[](size_t), their nothrow forms and their aligned forms. */
void *SIZE_MANGLE(__real__Znw, )(size_t n);
void *SIZE_MANGLE(__real__Zna, )(size_t n);
void *SIZE_MANGLE(__real__Znw, RKSt9nothrow_t)(size_t n, const std::nothrow_t &);
void *SIZE_MANGLE(__real__Zna, RKSt9nothrow_t)(size_t n, const std::nothrow_t &);
void *SIZE_MANGLE(__real__Znw, St11align_val_t)(size_t n, std::align_val_t a);
void *SIZE_MANGLE(__real__Zna, St11align_val_t)(size_t n, std::align_val_t a);

void *SIZE_MANGLE(__wrap__Znw, )(size_t n)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Znw, )(n);
}

void *SIZE_MANGLE(__wrap__Zna, )(size_t n)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Zna, )(n);
}

void *SIZE_MANGLE(__wrap__Znw, RKSt9nothrow_t)(size_t n, const std::nothrow_t &t)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Znw, RKSt9nothrow_t)(n, t);
}

void *SIZE_MANGLE(__wrap__Zna, RKSt9nothrow_t)(size_t n, const std::nothrow_t &t)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Zna, RKSt9nothrow_t)(n, t);
}

void *SIZE_MANGLE(__wrap__Znw, St11align_val_t)(size_t n, std::align_val_t a)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Znw, St11align_val_t)(n, a);
}

void *SIZE_MANGLE(__wrap__Zna, St11align_val_t)(size_t n, std::align_val_t a)
{
    note();
    Nested nested;
    return SIZE_MANGLE(__real__Zna, St11align_val_t)(n, a);
}
}
