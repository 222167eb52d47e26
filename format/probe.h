// Format detection: scoring every demuxer on the first bytes of an input, its file name and MIME
// type, and reading growing prefixes of a byte source until a score can be trusted.
#pragma once

#include <cstdint>

#include "format/format.h"

struct IOContext;

inline constexpr int ID3V2_HEADER_SIZE = 10;

// 1 when `buf` (at least `size` bytes) starts with an ID3v2 tag.
int id3v2_match(const uint8_t *buf, int size);
// Total length of the tag at the start of `buf` (header, body and footer).
int64_t id3v2_tag_length(const uint8_t *buf);

const InputFormat *probe_format(const ProbeData *pd, int is_opened, int *score);
// The best format only when its score beats *score_max, which it then replaces.
const InputFormat *probe_format_min(const ProbeData *pd, int is_opened, int *score_max);
const InputFormat *probe_format_any(const ProbeData *pd, int is_opened);

// Reads prefixes of 2048, 4096, ... up to max_probe_size bytes (0 = 1 MiB) until a format
// scores high enough; the bytes read are handed back to `pb`. The score, 0 when *fmt was already
// set, or an error.
int probe_buffer(IOContext *pb, const InputFormat **fmt, const char *filename, void *log_ctx,
                 unsigned offset, unsigned max_probe_size);
int probe_buffer_quiet(IOContext *pb, const InputFormat **fmt, const char *filename,
                       void *log_ctx, unsigned offset, unsigned max_probe_size);
