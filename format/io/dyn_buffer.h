// Write contexts whose sink is memory: a growing block (dynamic buffer), a block of length-
// prefixed packets, or a counter that only measures what would be written.
#pragma once

#include <cstdint>

#include "format/io/io_context.h"

inline constexpr int DYN_BUFFER_IO_SIZE = 1024;
// Zero bytes a plain dynamic buffer appends at close, not counted in its size.
inline constexpr int DYN_BUFFER_PADDING = 64;

int io_open_dyn_buf(IOContext **out);
// Every write-out is one packet of at most max_packet_size bytes, stored as a 4-byte big-endian
// length and the bytes.
int io_open_dyn_packet_buf(IOContext **out, int max_packet_size);
// The bytes so far; the context stays usable and keeps the block.
int io_get_dyn_buf(IOContext *s, uint8_t **out);
// Hands the block to the caller (free with mem_free) and frees the context. A stored error
// frees the block too and is returned.
int io_close_dyn_buf(IOContext *s, uint8_t **out);
void io_reset_dyn_buf(IOContext *s);
void io_free_dyn_buf(IOContext **ps);

int io_open_null_buf(IOContext **out);
// The counted size, or the stored error.
int io_close_null_buf(IOContext *s);
