/*
 * Checks and measures one slice NAL unit for a decode request, then copies it.
 * hevc_request_slice_prepare copies nothing, and its offset and bit count already include the
 * start code, so hevc_request_slice_write must get the same annex_b value.
 */
#include "codec/v4l2request/hevc_request_slice.h"

#include <cstring>

#include "util/error.h"
#include "util/log.h"

namespace {

// Bits up to and including the stop bit, or 0 when the bytes hold none. Trailing zero bytes and
// cabac_zero_words (00 00 03) come after it.
uint64_t bits_to_stop_bit(const uint8_t *p, size_t size)
{
    while (size) {
        if (p[size - 1] == 0) {
            size--;
        } else if (p[size - 1] == 3 && size >= 3 && p[size - 2] == 0 && p[size - 3] == 0) {
            size -= 3;
        } else {
            break;
        }
    }
    if (!size)
        return 0;
    // The lowest set bit of the last byte is the stop bit: a single byte 0x90 gives 8 - 4 = 4
    // bits. The loop leaves that byte nonzero, which __builtin_ctz requires.
    return uint64_t(size) * 8 - uint64_t(__builtin_ctz(p[size - 1]));
}

} // namespace

int hevc_request_slice_prepare(void *log_ctx, const uint8_t *nal, size_t size,
                               const HevcSliceHeader *sh, bool frame_based, bool annex_b,
                               HevcRequestSliceData *out)
{
    if (sh->num_entry_point_offsets > HEVC_REQUEST_MAX_ENTRY_POINTS) {
        log_message(log_ctx, LOG_ERROR,
                    "%s: Currently only 256 entry points are supported, but slice has %d entry points.\n",
                    __func__, sh->num_entry_point_offsets);
        return ERR_INVALIDDATA;
    }
    const size_t header = hevc_escaped_offset(nal, size, sh->header_rbsp_bytes);
    // The upper limit keeps (lead + size) * 8 within the 32-bit bit_size, start code included.
    if (size < 2 || header >= size || size > UINT32_MAX / 8 - HEVC_REQUEST_START_CODE_SIZE) {
        log_message(log_ctx, LOG_ERROR, "Slice header of %zu bytes in a slice of %zu\n", header, size);
        return ERR_INVALIDDATA;
    }
    const uint64_t bits = bits_to_stop_bit(nal + header, size - header);
    if (!bits) {
        log_message(log_ctx, LOG_ERROR, "Slice data without a stop bit\n");
        return ERR_INVALIDDATA;
    }
    const size_t lead = annex_b ? HEVC_REQUEST_START_CODE_SIZE : 0;
    out->data_byte_offset = uint32_t(lead + header);
    // With a start code, a 100-byte slice and a 10-byte header, frame-based decoding gets 103 * 8
    // = 824 bits, slice-based 13 * 8 = 104 plus the data bits.
    out->bit_size = uint32_t(frame_based ? (lead + size) * 8 : (lead + header) * 8 + bits);
    return 0;
}

size_t hevc_request_slice_write(uint8_t *dst, const uint8_t *nal, size_t size, bool annex_b)
{
    size_t n = 0;
    if (annex_b) {
        static const uint8_t start_code[HEVC_REQUEST_START_CODE_SIZE] = {0, 0, 1};
        memcpy(dst, start_code, sizeof start_code);
        n = sizeof start_code;
    }
    memcpy(dst + n, nal, size);
    return n + size;
}
