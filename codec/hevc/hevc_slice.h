// HEVC slice segment headers, read completely: everything the kernel's slice-parameter and
// decode-parameter controls carry, plus the sizes of the coded reference sets in bits and the
// header's length, so a hardware front end can point at the slice data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/hevc/hevc_ps.h"

enum HevcSliceType { HEVC_SLICE_B = 0, HEVC_SLICE_P = 1, HEVC_SLICE_I = 2 };

inline constexpr int HEVC_MAX_LONG_TERM_SLICE = 32;
inline constexpr int HEVC_MAX_ENTRY_POINTS = 8192;

struct HevcPredWeightTable {
    int luma_log2_weight_denom;
    int chroma_log2_weight_denom; // derived: luma denom + delta
    int8_t delta_luma_weight[2][HEVC_MAX_REFS];
    int16_t luma_offset[2][HEVC_MAX_REFS];
    int8_t delta_chroma_weight[2][HEVC_MAX_REFS][2];
    int16_t chroma_offset[2][HEVC_MAX_REFS][2]; // derived ChromaOffset
    uint8_t luma_weight_flag[2][HEVC_MAX_REFS];
    uint8_t chroma_weight_flag[2][HEVC_MAX_REFS];
};

struct HevcSliceHeader {
    int nal_unit_type;
    int temporal_id;
    int first_slice_segment_in_pic;
    int no_output_of_prior_pics;
    int pps_id;
    int dependent_slice_segment;
    int slice_segment_address;
    // Copied from the last independent segment when dependent.
    int slice_type;
    int pic_output_flag;
    int colour_plane_id;
    int pic_order_cnt_lsb;
    int short_term_ref_pic_set_sps_flag;
    int short_term_ref_pic_set_idx;
    HevcShortTermRps st_rps;         // the set in force (from the SPS or coded here)
    int short_term_ref_pic_set_size; // bits of a set coded in the header, else 0
    int num_long_term_sps;
    int num_long_term_pics;
    int poc_lsb_lt[HEVC_MAX_LONG_TERM_SLICE];
    uint8_t used_by_curr_pic_lt[HEVC_MAX_LONG_TERM_SLICE];
    uint8_t delta_poc_msb_present[HEVC_MAX_LONG_TERM_SLICE];
    int delta_poc_msb_cycle_lt[HEVC_MAX_LONG_TERM_SLICE]; // accumulated (DeltaPocMsbCycleLt)
    int long_term_ref_pic_set_size;                       // bits
    int slice_temporal_mvp_enabled;
    int sao_luma, sao_chroma;
    int num_ref_idx_active[2]; // values, not minus1; 0 for lists the slice does not use
    int ref_pic_list_modification_flag[2];
    uint8_t list_entry[2][HEVC_MAX_REFS];
    int mvd_l1_zero;
    int cabac_init;
    int collocated_from_l0;
    int collocated_ref_idx;
    HevcPredWeightTable pwt;
    int max_num_merge_cand;
    int slice_qp_delta;
    int cb_qp_offset, cr_qp_offset;
    int cu_chroma_qp_offset_enabled;
    int deblocking_filter_override;
    int deblocking_filter_disabled;
    int beta_offset_div2, tc_offset_div2;
    int loop_filter_across_slices_enabled;
    int num_entry_point_offsets;
    int offset_len;
    std::vector<uint32_t> entry_point_offset_minus1;
    int num_pic_total_curr;
    // Bytes of the header in the payload without emulation prevention, header bytes excluded;
    // hevc_escaped_offset maps it back into the NAL unit.
    size_t header_rbsp_bytes;
};

// Reads the slice segment header of a VCL NAL unit (its two header bytes included). A dependent
// segment takes its copied fields from `prev` (the last independent segment of the picture; null
// when there is none, which fails). 0, or ERR_INVALIDDATA (absent parameter sets, out-of-range
// values, truncation).
int hevc_parse_slice_header(const uint8_t *nal, size_t size, const HevcParamSets *ps,
                            const HevcSliceHeader *prev, HevcSliceHeader *sh);

// Position in the escaped NAL unit of the byte `rbsp_offset` bytes into the payload that follows
// the two header bytes (emulation-prevention bytes before it counted).
size_t hevc_escaped_offset(const uint8_t *nal, size_t size, size_t rbsp_offset);
