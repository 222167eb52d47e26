// H.264 sequence and picture parameter sets: what the parser, the configuration records and the
// V4L2 memory-to-memory codecs need (profile, level, sizes, cropping, chroma format, bit depth,
// reorder depth, timing), read from one NAL unit with its header byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int H264_MAX_SPS = 32;
inline constexpr int H264_MAX_PPS = 256;

struct H264Sps {
    int sps_id;
    int profile_idc;
    int constraint_flags; // constraint_set0..5 as bits 7..2 of the byte
    int level_idc;
    int chroma_format_idc; // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int separate_colour_plane;
    int bit_depth_luma;
    int bit_depth_chroma;
    int log2_max_frame_num;
    int poc_type;
    int log2_max_poc_lsb;
    int delta_pic_order_always_zero;
    int max_num_ref_frames;
    int frame_mbs_only;
    int mb_adaptive_frame_field;
    int coded_width; // in luma samples, whole macroblocks
    int coded_height;
    int crop_left, crop_right, crop_top, crop_bottom; // in luma samples
    int width;                                        // after cropping
    int height;
    // VUI
    int sar_num, sar_den;
    int video_full_range;
    int colour_primaries, transfer_characteristics, matrix_coefficients; // 2 = unspecified
    int timing_info_present;
    uint32_t num_units_in_tick, time_scale;
    int fixed_frame_rate;
    int bitstream_restriction;
    int max_num_reorder_frames; // -1 when not signalled
    int max_dec_frame_buffering;
};

struct H264Pps {
    int pps_id;
    int sps_id;
    int entropy_coding_mode;
    int bottom_field_pic_order_in_frame_present;
    int num_slice_groups;
    int num_ref_idx_l0_default, num_ref_idx_l1_default;
    int weighted_pred, weighted_bipred_idc;
    int redundant_pic_cnt_present;
    int transform_8x8_mode;
};

// `nal` starts with the NAL header byte and still holds emulation prevention. 0, or
// ERR_INVALIDDATA for a truncated or out-of-range set.
int h264_parse_sps(const uint8_t *nal, size_t size, H264Sps *sps);
int h264_parse_pps(const uint8_t *nal, size_t size, H264Pps *pps);

// The reorder depth a decoder must allow for: the signalled one, else what the profile implies
// (0 for intra-only and constrained baseline profiles, the DPB size otherwise).
int h264_reorder_depth(const H264Sps *sps);
// The pixel format for the chroma format and bit depth, or -1 (PIX_FMT_NONE).
int h264_pix_fmt(const H264Sps *sps);

// The part of a slice header the parser uses to find pictures.
struct H264SliceInfo {
    int first_mb;
    int slice_type; // 0 P, 1 B, 2 I, 3 SP, 4 SI
    int pps_id;
    int frame_num;
    int field_pic;
    int bottom_field;
    int idr_pic_id;
    int poc_lsb;
};
// Reads the slice header start of a VCL NAL unit (header byte included) against the known sets.
int h264_parse_slice_start(const uint8_t *nal, size_t size, const H264Sps *const *sps_list,
                           const H264Pps *const *pps_list, H264SliceInfo *out);
