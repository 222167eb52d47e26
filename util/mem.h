// The utility library's allocator: blocks aligned to 16 bytes, a zero-byte request served as a
// one-byte block, and any single request above the ceiling (default INT_MAX) refused.
#pragma once

#include <cstddef>
#include <cstdint>

void *mem_alloc(size_t size);
void *mem_allocz(size_t size);
// Allocates nmemb * size bytes, failing (null) when the product overflows.
void *mem_alloc_array(size_t nmemb, size_t size);
void *mem_calloc(size_t nmemb, size_t size);
// Grows or shrinks a block from mem_alloc/mem_realloc; null on failure, the old block intact.
void *mem_realloc(void *ptr, size_t size);
void *mem_realloc_array(void *ptr, size_t nmemb, size_t size);
void mem_free(void *ptr);
// Frees *(void **)ptr and sets it to null.
void mem_freep(void *ptr);
char *mem_strdup(const char *s);
char *mem_strndup(const char *s, size_t len);
void *mem_memdup(const void *p, size_t size);

// The largest single block mem_alloc hands out.
void set_max_alloc(size_t max);
size_t get_max_alloc();

// a * b into *out; returns -EINVAL (nothing written) when the product overflows.
int size_mult(size_t a, size_t b, size_t *out);
