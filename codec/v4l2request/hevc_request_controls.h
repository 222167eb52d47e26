// The kernel's stateless HEVC control payloads (the current layout: SPS 40, PPS 64, slice
// parameters 280, decode parameters 328, scaling matrix 1000 bytes) filled from the HEVC front
// end. References are named by the V4L2 timestamps of their capture buffers, which are the
// front end's picture ids.
#pragma once

#include <linux/v4l2-controls.h>

#include <array>
#include <cstdint>

#include "codec/hevc/hevc_frontend.h"

// Raster position of each coefficient of a square scaling list in up-right diagonal (coded) order.
template <int N> constexpr std::array<uint8_t, N * N> hevc_diagonal_to_raster()
{
    std::array<uint8_t, N * N> order{};
    int i = 0, x = 0, y = 0;
    while (i < N * N) {
        while (y >= 0) {
            if (x < N && y < N)
                order[size_t(i++)] = uint8_t(y * N + x);
            y--;
            x++;
        }
        y = x;
        x = 0;
    }
    return order;
}

void hevc_request_fill_sps(const HevcSps *sps, v4l2_ctrl_hevc_sps *out);
void hevc_request_fill_pps(const HevcPps *pps, v4l2_ctrl_hevc_pps *out);
// The lists in force (the PPS's when it carries its own), in raster order as the kernel wants
// them. Returns 0 when scaling lists are not enabled (the payload is then left flat).
int hevc_request_fill_scaling(const HevcSps *sps, const HevcPps *pps,
                              v4l2_ctrl_hevc_scaling_matrix *out);

// The decode parameters of the current picture. `dpb_index` gets, for each front-end DPB slot,
// its index in the payload's DPB array (-1 when not there); the slice parameters refer to
// pictures through it.
void hevc_request_fill_decode_params(const HevcFrontEnd *fe, v4l2_ctrl_hevc_decode_params *out,
                                     int dpb_index[HEVC_DPB_SLOTS]);

// Where a slice's data sits in the source buffer, as the slice-parameter control reports it.
struct HevcRequestSliceData {
    uint32_t bit_size;         // of this slice's bytes in the buffer, start code included
    uint32_t data_byte_offset; // from the start of those bytes to the first byte after the header
};

void hevc_request_fill_slice(const HevcFrontEnd *fe, const int dpb_index[HEVC_DPB_SLOTS],
                             const HevcRequestSliceData &data, v4l2_ctrl_hevc_slice_params *out);
