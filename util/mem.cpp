/*
 * Puts a size check in front of malloc and realloc. The array forms multiply through size_mult and
 * then join the plain forms, which compare the total with one shared ceiling; zeroed blocks and
 * duplicates pass through mem_alloc as well. The ceiling is a relaxed atomic, so a change affects
 * later requests and leaves existing blocks alone.
 */
#include "util/mem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<size_t> g_max_alloc{INT_MAX};

// glibc's malloc already aligns to 16 bytes on 64-bit targets, which is what callers rely on.
static_assert(alignof(std::max_align_t) >= 16, "the allocator relies on 16-byte malloc alignment");

bool over_ceiling(size_t size)
{
    return size > g_max_alloc.load(std::memory_order_relaxed);
}

} // namespace

void *mem_alloc(size_t size)
{
    if (over_ceiling(size))
        return nullptr;
    return std::malloc(size ? size : 1);
}

void *mem_allocz(size_t size)
{
    void *ptr = mem_alloc(size);
    if (ptr)
        memset(ptr, 0, size ? size : 1);
    return ptr;
}

void *mem_alloc_array(size_t nmemb, size_t size)
{
    size_t total;
    return size_mult(nmemb, size, &total) < 0 ? nullptr : mem_alloc(total);
}

void *mem_calloc(size_t nmemb, size_t size)
{
    size_t total;
    return size_mult(nmemb, size, &total) < 0 ? nullptr : mem_allocz(total);
}

void *mem_realloc(void *ptr, size_t size)
{
    if (over_ceiling(size))
        return nullptr;
    // Asking for one byte keeps a zero-size call from freeing the block and returning null, which
    // a caller would take for failure.
    return std::realloc(ptr, size ? size : 1);
}

void *mem_realloc_array(void *ptr, size_t nmemb, size_t size)
{
    size_t total;
    return size_mult(nmemb, size, &total) < 0 ? nullptr : mem_realloc(ptr, total);
}

void mem_free(void *ptr)
{
    std::free(ptr);
}

void mem_freep(void *ptr)
{
    // The argument is the address of the caller's pointer; that pointer may be null, its address
    // may not.
    void **slot = static_cast<void **>(ptr);
    std::free(*slot);
    *slot = nullptr;
}

char *mem_strdup(const char *s)
{
    return s ? mem_strndup(s, strlen(s)) : nullptr;
}

char *mem_strndup(const char *s, size_t len)
{
    if (!s)
        return nullptr;
    // Stops at the terminator or at len, so "abc" with len 10 takes 4 bytes, and an unterminated
    // source works if len bytes are readable.
    len = strnlen(s, len);
    char *copy = static_cast<char *>(mem_alloc(len + 1));
    if (copy) {
        memcpy(copy, s, len);
        copy[len] = '\0';
    }
    return copy;
}

void *mem_memdup(const void *p, size_t size)
{
    if (!p)
        return nullptr;
    void *copy = mem_alloc(size);
    if (copy)
        memcpy(copy, p, size);
    return copy;
}

void set_max_alloc(size_t max)
{
    g_max_alloc.store(max, std::memory_order_relaxed);
}
size_t get_max_alloc()
{
    return g_max_alloc.load(std::memory_order_relaxed);
}

int size_mult(size_t a, size_t b, size_t *out)
{
    size_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return -EINVAL;
    *out = r;
    return 0;
}
