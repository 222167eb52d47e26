// HEVC video, sequence and picture parameter sets, read completely enough to drive a stateless
// hardware decoder: every field the kernel's SPS, PPS and scaling-matrix controls carry is here
// under its syntax-element name. Each parse takes one NAL unit with its two header bytes, still
// holding emulation prevention, and returns 0 or ERR_INVALIDDATA (truncated, out of range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr int HEVC_MAX_VPS = 16;
inline constexpr int HEVC_MAX_SPS = 16;
inline constexpr int HEVC_MAX_PPS = 64;
inline constexpr int HEVC_MAX_SUB_LAYERS = 7;
inline constexpr int HEVC_MAX_SHORT_TERM_RPS = 64;
inline constexpr int HEVC_MAX_LONG_TERM_SPS = 32;
inline constexpr int HEVC_MAX_REFS = 16;
inline constexpr int HEVC_MAX_DPB = 16;
inline constexpr int HEVC_MAX_TILE_COLUMNS = 20;
inline constexpr int HEVC_MAX_TILE_ROWS = 22;

struct HevcProfileTierLevel {
    int profile_space;
    int tier_flag;
    int profile_idc;
    uint32_t compatibility_flags;
    uint64_t constraint_flags; // the 48 bits after the compatibility flags
    int level_idc;
};

// One short-term reference picture set, already resolved from inter-set prediction.
struct HevcShortTermRps {
    int num_negative;
    int num_positive;
    int delta_poc[HEVC_MAX_REFS]; // negatives first (closest first), then positives
    uint8_t used[HEVC_MAX_REFS];
    int num_delta_pocs() const { return num_negative + num_positive; }
};

// Scaling factors in coded (up-right diagonal) order; size_id 3 uses matrix ids 0 and 3 only
// (stored at 0 and 1 in `list32`).
struct HevcScalingList {
    uint8_t list4[6][16];
    uint8_t list8[6][64];
    uint8_t list16[6][64];
    uint8_t list32[2][64];
    uint8_t dc16[6];
    uint8_t dc32[2];
};

struct HevcVps {
    int vps_id;
    int max_sub_layers;
    int temporal_id_nesting;
    HevcProfileTierLevel ptl;
    int timing_info_present;
    uint32_t num_units_in_tick, time_scale;
};

struct HevcVui {
    int sar_num, sar_den;
    int video_full_range;
    int colour_primaries, transfer_characteristics, matrix_coefficients; // 2 = unspecified
    int chroma_loc_top, chroma_loc_bottom;
    int field_seq;
    int frame_field_info_present;
    int default_display_window;
    int def_disp_left, def_disp_right, def_disp_top, def_disp_bottom;
    int timing_info_present;
    uint32_t num_units_in_tick, time_scale;
    int bitstream_restriction;
    int min_spatial_segmentation;
};

struct HevcSps {
    int vps_id;
    int sps_id;
    int max_sub_layers;
    int temporal_id_nesting;
    HevcProfileTierLevel ptl;
    int chroma_format_idc;
    int separate_colour_plane;
    int width, height; // pic_width/height_in_luma_samples
    int conf_win_left, conf_win_right, conf_win_top, conf_win_bottom; // in luma samples
    int bit_depth_luma, bit_depth_chroma;
    int log2_max_poc_lsb;
    // Per sub-layer; the highest one decides output and bumping.
    int max_dec_pic_buffering[HEVC_MAX_SUB_LAYERS]; // value, not minus1
    int max_num_reorder[HEVC_MAX_SUB_LAYERS];
    int max_latency_increase_plus1[HEVC_MAX_SUB_LAYERS];
    int log2_min_cb_size;
    int log2_diff_max_min_cb_size;
    int log2_min_tb_size;
    int log2_diff_max_min_tb_size;
    int max_transform_hierarchy_depth_inter;
    int max_transform_hierarchy_depth_intra;
    int scaling_list_enabled;
    int scaling_list_data_present; // else the default lists apply
    HevcScalingList scaling_list;
    int amp_enabled;
    int sample_adaptive_offset_enabled;
    int pcm_enabled;
    int pcm_bit_depth_luma, pcm_bit_depth_chroma;
    int log2_min_pcm_cb_size, log2_diff_max_min_pcm_cb_size;
    int pcm_loop_filter_disabled;
    int num_short_term_rps;
    HevcShortTermRps st_rps[HEVC_MAX_SHORT_TERM_RPS];
    int long_term_ref_pics_present;
    int num_long_term_ref_pics_sps;
    int lt_ref_pic_poc_lsb_sps[HEVC_MAX_LONG_TERM_SPS];
    uint8_t used_by_curr_pic_lt_sps[HEVC_MAX_LONG_TERM_SPS];
    int temporal_mvp_enabled;
    int strong_intra_smoothing_enabled;
    int vui_present;
    HevcVui vui;
    // Range extension
    int range_extension;
    int transform_skip_rotation_enabled;
    int transform_skip_context_enabled;
    int implicit_rdpcm_enabled;
    int explicit_rdpcm_enabled;
    int extended_precision_processing;
    int intra_smoothing_disabled;
    int high_precision_offsets_enabled;
    int persistent_rice_adaptation_enabled;
    int cabac_bypass_alignment_enabled;
    // Derived
    int ctb_log2_size;
    int ctb_width, ctb_height; // picture size in CTBs
    int cropped_width, cropped_height;
};

struct HevcPps {
    int pps_id;
    int sps_id;
    int dependent_slice_segments_enabled;
    int output_flag_present;
    int num_extra_slice_header_bits;
    int sign_data_hiding_enabled;
    int cabac_init_present;
    int num_ref_idx_l0_default_active; // value, not minus1
    int num_ref_idx_l1_default_active;
    int init_qp_minus26;
    int constrained_intra_pred;
    int transform_skip_enabled;
    int cu_qp_delta_enabled;
    int diff_cu_qp_delta_depth;
    int cb_qp_offset, cr_qp_offset;
    int slice_chroma_qp_offsets_present;
    int weighted_pred, weighted_bipred;
    int transquant_bypass_enabled;
    int tiles_enabled;
    int entropy_coding_sync_enabled;
    int num_tile_columns, num_tile_rows; // values, not minus1
    int uniform_spacing;
    int column_width_minus1[HEVC_MAX_TILE_COLUMNS]; // as coded (uniform: derived)
    int row_height_minus1[HEVC_MAX_TILE_ROWS];
    int loop_filter_across_tiles_enabled;
    int loop_filter_across_slices_enabled;
    int deblocking_filter_control_present;
    int deblocking_filter_override_enabled;
    int pps_deblocking_filter_disabled;
    int beta_offset_div2, tc_offset_div2;
    int scaling_list_data_present;
    HevcScalingList scaling_list;
    int lists_modification_present;
    int log2_parallel_merge_level;
    int slice_segment_header_extension_present;
    // Range extension
    int range_extension;
    int log2_max_transform_skip_block_size;
    int cross_component_prediction_enabled;
    int chroma_qp_offset_list_enabled;
    int diff_cu_chroma_qp_offset_depth;
    int chroma_qp_offset_list_len;
    int cb_qp_offset_list[6], cr_qp_offset_list[6];
    int log2_sao_offset_scale_luma, log2_sao_offset_scale_chroma;
};

int hevc_parse_vps(const uint8_t *nal, size_t size, HevcVps *vps);
int hevc_parse_sps(const uint8_t *nal, size_t size, HevcSps *sps);
// The PPS needs its SPS (the one hevc_pps_sps_id names) for tile sizes and range limits;
// ERR_INVALIDDATA without it.
int hevc_parse_pps(const uint8_t *nal, size_t size, const HevcSps *sps, HevcPps *pps);

// Reads the SPS id of a PPS without parsing the rest (-1 on failure).
int hevc_pps_sps_id(const uint8_t *nal, size_t size);

// The default lists (flat 16 for 4x4, the standard intra/inter tables otherwise).
void hevc_default_scaling_list(HevcScalingList *sl);
// Pixel format for the chroma format and bit depth, or -1.
int hevc_pix_fmt(const HevcSps *sps);

// The parameter sets seen so far, by id. A new set replaces the old one of the same id.
struct HevcParamSets {
    std::unique_ptr<HevcVps> vps[HEVC_MAX_VPS];
    std::unique_ptr<HevcSps> sps[HEVC_MAX_SPS];
    std::unique_ptr<HevcPps> pps[HEVC_MAX_PPS];
    // Parses a VPS, SPS or PPS NAL unit into the table: 0, ERR_INVALIDDATA or -ENOMEM.
    int add(const uint8_t *nal, size_t size);
};
