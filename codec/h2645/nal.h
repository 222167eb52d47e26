// NAL units of H.264 and HEVC: finding Annex B start codes, removing emulation prevention,
// walking length-prefixed payloads and writing Annex B. Shared by the parsers, the bitstream
// filters and the configuration-record builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Position of the first 00 00 01 at or after `from`, or `size` when there is none.
size_t find_start_code(const uint8_t *data, size_t size, size_t from);

// One NAL unit of an Annex B buffer: its payload without the start code and without trailing
// zero bytes (which belong to the next start code or are padding).
struct NalUnit {
    const uint8_t *data;
    size_t size;
    size_t start_code_pos; // where its start code (with any leading zero byte) begins
};

// Splits an Annex B buffer into NAL units (bytes before the first start code are ignored).
std::vector<NalUnit> split_annexb(const uint8_t *data, size_t size);

// Copies the payload with emulation-prevention bytes (00 00 03) removed.
void nal_unescape(const uint8_t *data, size_t size, std::vector<uint8_t> *out);

// Appends 00 00 00 01 and the NAL unit.
void annexb_append(std::vector<uint8_t> *out, const uint8_t *nal, size_t size);

// Reads a big-endian length of 1-4 bytes.
inline uint32_t read_be(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = (v << 8) | p[i];
    return v;
}

// The NAL unit types the parsers, filters and the front end name.
enum H264NalType {
    H264_NAL_SLICE = 1,
    H264_NAL_DPA = 2,
    H264_NAL_IDR = 5,
    H264_NAL_SEI = 6,
    H264_NAL_SPS = 7,
    H264_NAL_PPS = 8,
    H264_NAL_AUD = 9,
    H264_NAL_END_SEQUENCE = 10,
    H264_NAL_SPS_EXT = 13,
    H264_NAL_PREFIX = 14,
    H264_NAL_SUBSET_SPS = 15,
};

enum HevcNalType {
    HEVC_NAL_TRAIL_N = 0,
    HEVC_NAL_TRAIL_R = 1,
    HEVC_NAL_TSA_N = 2,
    HEVC_NAL_RADL_N = 6,
    HEVC_NAL_RADL_R = 7,
    HEVC_NAL_RASL_N = 8,
    HEVC_NAL_RASL_R = 9,
    HEVC_NAL_BLA_W_LP = 16,
    HEVC_NAL_BLA_W_RADL = 17,
    HEVC_NAL_BLA_N_LP = 18,
    HEVC_NAL_IDR_W_RADL = 19,
    HEVC_NAL_IDR_N_LP = 20,
    HEVC_NAL_CRA = 21,
    HEVC_NAL_VPS = 32,
    HEVC_NAL_SPS = 33,
    HEVC_NAL_PPS = 34,
    HEVC_NAL_AUD = 35,
    HEVC_NAL_EOS = 36,
    HEVC_NAL_EOB = 37,
    HEVC_NAL_FD = 38,
    HEVC_NAL_SEI_PREFIX = 39,
    HEVC_NAL_SEI_SUFFIX = 40,
};

inline bool hevc_is_irap(int type)
{
    return type >= HEVC_NAL_BLA_W_LP && type <= 23;
}
inline bool hevc_is_idr(int type)
{
    return type == HEVC_NAL_IDR_W_RADL || type == HEVC_NAL_IDR_N_LP;
}
inline bool hevc_is_bla(int type)
{
    return type >= HEVC_NAL_BLA_W_LP && type <= HEVC_NAL_BLA_N_LP;
}
inline bool hevc_is_vcl(int type)
{
    return type < 32;
}
// Whether the HEVC NAL unit (header included) opens a new access unit: the first slice of a
// picture, or a unit that may only come before one.
inline bool hevc_begins_access_unit(const uint8_t *nal, size_t size)
{
    if (size < 2)
        return false;
    const int type = (nal[0] >> 1) & 0x3F;
    if (hevc_is_vcl(type))
        return size > 2 && (nal[2] & 0x80); // first_slice_segment_in_pic_flag
    return (type >= HEVC_NAL_VPS && type <= HEVC_NAL_AUD) || type == HEVC_NAL_SEI_PREFIX ||
           type == HEVC_NAL_EOS || type == HEVC_NAL_EOB;
}
