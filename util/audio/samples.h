// Audio sample buffers: the size and plane layout of nb_samples samples of a sample format, their
// allocation, copying and silencing. Planar formats have one plane per channel, packed formats one
// plane. Sizes are bounded to what fits an int.
#pragma once

#include <cstdint>

// Bytes needed for the samples; the plane size (line) goes to `linesize` when it is given.
// `align` 0 rounds nb_samples up to a multiple of 32 and aligns lines to 1 byte; otherwise lines
// are rounded up to a multiple of `align`. -EINVAL for an unknown format, a non-positive count or
// channel count, a negative alignment, or a size beyond INT_MAX.
int samples_get_buffer_size(int *linesize, int channels, int nb_samples, int fmt, int align);

// Points `data` (channels entries for planar formats, 1 for packed) into `buf`: plane 0 at `buf`,
// each further plane `linesize` bytes after the previous; all null when `buf` is null. Returns the
// total size or a negative error code.
int samples_fill_arrays(uint8_t **data, int *linesize, const uint8_t *buf, int channels,
                        int nb_samples, int fmt, int align);

// Allocates one block for the samples, fills `data` and sets the whole block to silence. The block
// is data[0]: free it with mem_freep(&data[0]). Returns the size or a negative error code.
int samples_alloc(uint8_t **data, int *linesize, int channels, int nb_samples, int fmt, int align);
// As samples_alloc, also allocating the pointer array into *data (null on failure). Free with
// mem_freep(&(*data)[0]) then mem_freep(data).
int samples_alloc_array_and_samples(uint8_t ***data, int *linesize, int channels, int nb_samples,
                                    int fmt, int align);

// Copies nb_samples samples of every plane from `src` at src_offset to `dst` at dst_offset
// (offsets in samples). Overlapping ranges are moved safely. Returns 0 or -EINVAL (also for a
// missing plane, before anything is written).
int samples_copy(uint8_t *const *dst, const uint8_t *const *src, int dst_offset, int src_offset,
                 int nb_samples, int channels, int fmt);
// Fills nb_samples samples of every plane from `offset` on with silence (128 for the unsigned
// 8-bit formats, else 0). Returns 0 or -EINVAL.
int samples_set_silence(uint8_t *const *data, int offset, int nb_samples, int channels, int fmt);
