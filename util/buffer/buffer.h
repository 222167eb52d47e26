// Reference-counted byte blocks: a BufferRef is one holder's view of a shared block; the block is
// released by its callback when the last reference goes, on whichever thread drops it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int BUFFER_READONLY = 1;

struct SharedBuffer;

struct BufferRef {
    SharedBuffer *buffer;
    uint8_t *data; // start of the referenced range, may lie inside the block
    size_t size;   // size of the referenced range
};

using BufferFreeFn = void (*)(void *opaque, uint8_t *data);

// Frees the block with the library allocator.
void buffer_default_free(void *opaque, uint8_t *data);

BufferRef *buffer_alloc(size_t size);
BufferRef *buffer_allocz(size_t size);
// Wraps caller memory; `free` null means buffer_default_free. On failure the caller keeps `data`.
BufferRef *buffer_create(uint8_t *data, size_t size, BufferFreeFn free, void *opaque, int flags);

BufferRef *buffer_ref(const BufferRef *ref);
// Clears *ref; releases the block when this was its last reference. Null is accepted.
void buffer_unref(BufferRef **ref);

int buffer_is_writable(const BufferRef *ref);
void *buffer_get_opaque(const BufferRef *ref);
int av_buffer_get_ref_count(const BufferRef *ref);

// Copy-on-write: afterwards *ref is the only reference to a writable block.
int buffer_make_writable(BufferRef **ref);
// Resizes *ref (an empty slot gets a new block), in place when the block allows it.
int buffer_realloc(BufferRef **ref, size_t size);
// Makes *dst refer to what src refers to; a null src empties *dst.
int buffer_replace(BufferRef **dst, const BufferRef *src);
