// One slice's bytes as a stateless decoder takes them: where the data starts after the header,
// its size in bits up to the stop bit, and the copy into the source buffer (behind a start code
// written here when the device wants Annex B, so nothing before the slice is ever read).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/hevc/hevc_slice.h"
#include "codec/v4l2request/hevc_request_controls.h"

inline constexpr int HEVC_REQUEST_MAX_ENTRY_POINTS = 256;
inline constexpr size_t HEVC_REQUEST_START_CODE_SIZE = 3;

// Checks the slice NAL unit `nal` (header bytes included) against its parsed header and fills
// `out`. Frame-based decoding counts whole bytes; slice-based decoding stops at the stop bit.
// ERR_INVALIDDATA, logged on `log_ctx`, for a header longer than the unit, data without a stop
// bit, or more entry points than a request carries.
int hevc_request_slice_prepare(void *log_ctx, const uint8_t *nal, size_t size,
                               const HevcSliceHeader *sh, bool frame_based, bool annex_b,
                               HevcRequestSliceData *out);

// Bytes the slice takes in the source buffer.
inline size_t hevc_request_slice_size(size_t size, bool annex_b)
{
    return size + (annex_b ? HEVC_REQUEST_START_CODE_SIZE : 0);
}

// Copies the slice to `dst` (room for hevc_request_slice_size bytes), behind 00 00 01 in Annex B
// mode; returns the bytes written.
size_t hevc_request_slice_write(uint8_t *dst, const uint8_t *nal, size_t size, bool annex_b);
