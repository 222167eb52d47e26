/*
 * Serialises V4L2 HEVC control structures back into VPS, SPS and PPS NAL units, one syntax element
 * at a time through a BitWriter. The order and width of the writes are the HEVC parameter set
 * syntax itself, so a missing or misplaced write shifts each later element. The VPS and SPS share
 * profile_tier_level(), and the SPS embeds scaling_list_data() when a matrix is supplied. Elements
 * the controls do not carry are written as fixed values that keep the syntax valid.
 */
#include "tests/fakes/fake_hevc_rewrite.h"

#include <array>
#include <cstddef>

#include "codec/v4l2request/hevc_request_controls.h"
#include "tests/support/nal_writer.h"

namespace zm::fake {

namespace {

using zm::test::BitWriter;

bool has(uint64_t flags, uint64_t bit) { return (flags & bit) != 0; }

void profile_tier_level(BitWriter &w, const v4l2_ctrl_hevc_sps &s)
{
    const int profile = s.bit_depth_luma_minus8 ? 2 : 1; // Main 10 or Main
    w.put(0, 2);                                         // profile space
    w.put(0, 1);                                             // tier
    w.put(uint64_t(profile), 5);
    // The 32 compatibility flags go out from flag 0 at the top bit, so shifting by 31 - profile
    // sets the flag of the profile itself: Main 10 (2) gives 1 << 29.
    w.put(uint64_t(1) << (31 - profile), 32);
    w.put(0b1001, 4); // progressive, not interlaced, not non-packed, frame only
    w.put(0, 43);
    w.put(0, 1);
    w.put(186, 8); // level 6.2: any size
    // Each lower sub-layer gets two zero bits, saying that neither its profile nor its level
    // follows.
    for (int i = 0; i < s.sps_max_sub_layers_minus1; i++)
        w.put(0, 2);
    // With any sub-layers the syntax pads the pairs to eight: sps_max_sub_layers_minus1 = 2 writes
    // two pairs above and six here, 16 bits in all.
    if (s.sps_max_sub_layers_minus1)
        for (int i = s.sps_max_sub_layers_minus1; i < 8; i++)
            w.put(0, 2);
}


// scaling_list_data() with every list coded explicitly (raster lists in, coded order out).
void scaling_list_data(BitWriter &w, const v4l2_ctrl_hevc_scaling_matrix &m)
{
    static constexpr auto diag4 = hevc_diagonal_to_raster<4>();
    static constexpr auto diag8 = hevc_diagonal_to_raster<8>();
    for (int size_id = 0; size_id < 4; size_id++) {
        // The 32x32 size has two lists, at matrix ids 0 and 3, hence the step of 3 here and the
        // index matrix_id / 3 (0 and 1) below.
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            w.put(1, 1); // scaling_list_pred_mode_flag
            const uint8_t *list;
            int coefs = 64;
            int next = 8;
            switch (size_id) {
            case 0: list = m.scaling_list_4x4[matrix_id]; coefs = 16; break;
            case 1: list = m.scaling_list_8x8[matrix_id]; break;
            case 2: list = m.scaling_list_16x16[matrix_id]; break;
            default: list = m.scaling_list_32x32[matrix_id / 3]; break;
            }
            // The 16x16 and 32x32 lists are 8x8 grids plus a separate DC value. The DC is coded
            // minus 8 and then replaces 8 as the predictor of the first coefficient.
            if (size_id > 1) {
                const int dc = size_id == 2 ? m.scaling_list_dc_coef_16x16[matrix_id]
                                            : m.scaling_list_dc_coef_32x32[matrix_id / 3];
                w.se(dc - 8);
                next = dc;
            }
            for (int i = 0; i < coefs; i++) {
                const int v = list[coefs == 16 ? diag4[size_t(i)] : diag8[size_t(i)]];
                // Coefficients are coded as differences that the decoder adds modulo 256, so a
                // difference outside -128..127 is wrapped into it. With next = 8 and v = 200 the
                // delta 192 becomes -64, and (8 - 64 + 256) % 256 gives 200 again.
                int delta = v - next;
                if (delta > 127)
                    delta -= 256;
                if (delta < -128)
                    delta += 256;
                w.se(delta);
                next = v;
            }
        }
    }
}

} // namespace

std::vector<uint8_t> hevc_rewrite_vps(const v4l2_ctrl_hevc_sps &s)
{
    BitWriter w;
    w.put(s.video_parameter_set_id, 4);
    w.put(3, 2); // base layer internal and available
    w.put(0, 6); // max layers minus1
    w.put(s.sps_max_sub_layers_minus1, 3);
    // HEVC requires the nesting flag to be 1 when there is a single temporal sub-layer.
    w.put(s.sps_max_sub_layers_minus1 == 0, 1); // temporal id nesting
    w.put(0xFFFF, 16);
    profile_tier_level(w, s);
    w.put(0, 1); // sub-layer ordering info for the highest only
    w.ue(s.sps_max_dec_pic_buffering_minus1);
    // Zero reordered pictures and no latency limit, the same values the SPS carries.
    w.ue(0);
    w.ue(0);
    w.put(0, 6); // max layer id
    w.ue(0);      // layer sets
    w.put(0, 1);     // timing info
    w.put(0, 1);     // extension
    // Two-byte NAL header: the type (32 for a VPS) sits above the lowest bit of the first byte,
    // and the second byte is layer 0 with temporal id plus one equal to 1.
    return w.nal({uint8_t(32 << 1), 1});
}

std::vector<uint8_t> hevc_rewrite_sps(const v4l2_ctrl_hevc_sps &s,
                                      const v4l2_ctrl_hevc_scaling_matrix *scaling)
{
    BitWriter w;
    w.put(s.video_parameter_set_id, 4);
    w.put(s.sps_max_sub_layers_minus1, 3);
    w.put(s.sps_max_sub_layers_minus1 == 0, 1);
    profile_tier_level(w, s);
    w.ue(s.seq_parameter_set_id);
    w.ue(s.chroma_format_idc);
    // The separate-plane flag exists in the syntax for 4:4:4 (chroma_format_idc 3) and must be
    // absent for other formats.
    if (s.chroma_format_idc == 3)
        w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_SEPARATE_COLOUR_PLANE), 1);
    w.ue(s.pic_width_in_luma_samples);
    w.ue(s.pic_height_in_luma_samples);
    w.put(0, 1); // conformance window: the capture buffer holds the coded size
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
    w.put(0, 1); // ordering info for the highest sub-layer only
    w.ue(s.sps_max_dec_pic_buffering_minus1);
    w.ue(0); // no reordering: pictures leave as soon as they are decoded
    w.ue(0);
    w.ue(s.log2_min_luma_coding_block_size_minus3);
    w.ue(s.log2_diff_max_min_luma_coding_block_size);
    w.ue(s.log2_min_luma_transform_block_size_minus2);
    w.ue(s.log2_diff_max_min_luma_transform_block_size);
    w.ue(s.max_transform_hierarchy_depth_inter);
    w.ue(s.max_transform_hierarchy_depth_intra);
    const bool lists = has(s.flags, V4L2_HEVC_SPS_FLAG_SCALING_LIST_ENABLED);
    w.put(lists, 1);
    if (lists) {
        // With lists enabled but no matrix given, a 0 here makes the decoder use the standard's
        // default lists.
        w.put(scaling != nullptr, 1);
        if (scaling)
            scaling_list_data(w, *scaling);
    }
    w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_AMP_ENABLED), 1);
    w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_SAMPLE_ADAPTIVE_OFFSET), 1);
    const bool pcm = has(s.flags, V4L2_HEVC_SPS_FLAG_PCM_ENABLED);
    w.put(pcm, 1);
    if (pcm) {
        w.put(s.pcm_sample_bit_depth_luma_minus1, 4);
        w.put(s.pcm_sample_bit_depth_chroma_minus1, 4);
        w.ue(s.log2_min_pcm_luma_coding_block_size_minus3);
        w.ue(s.log2_diff_max_min_pcm_luma_coding_block_size);
        w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_PCM_LOOP_FILTER_DISABLED), 1);
    }
    // The payload counts the sets but does not carry them: empty ones keep the slice headers'
    // index width; slices that use one are described by the decode parameters instead.
    w.ue(s.num_short_term_ref_pic_sets);
    // An empty set is two zero counts, negative and positive pictures. Every set but the first is
    // preceded by a flag for prediction from an earlier set, written as 0.
    for (int i = 0; i < s.num_short_term_ref_pic_sets; i++) {
        if (i)
            w.put(0, 1);
        w.ue(0);
        w.ue(0);
    }
    const bool lt = has(s.flags, V4L2_HEVC_SPS_FLAG_LONG_TERM_REF_PICS_PRESENT);
    w.put(lt, 1);
    if (lt) {
        w.ue(s.num_long_term_ref_pics_sps);
        for (int i = 0; i < s.num_long_term_ref_pics_sps; i++) {
            // Placeholder long-term entries: the picture order count field must be as wide as the
            // count declared above, minus4 plus 4 bits, or the decoder loses its place.
            w.put(0, s.log2_max_pic_order_cnt_lsb_minus4 + 4);
            w.put(0, 1);
        }
    }
    w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_SPS_TEMPORAL_MVP_ENABLED), 1);
    w.put(has(s.flags, V4L2_HEVC_SPS_FLAG_STRONG_INTRA_SMOOTHING_ENABLED), 1);
    w.put(0, 1); // VUI
    w.put(0, 1); // extension
    return w.nal({uint8_t(33 << 1), 1});
}

// Builds the PPS from its control. The SPS id is a separate argument and must equal the id written
// into the SPS this PPS is used with. Optional fields are written exactly when their presence flag
// was, since the decoder reads them on that flag's word.
std::vector<uint8_t> hevc_rewrite_pps(const v4l2_ctrl_hevc_pps &p, int sps_id)
{
    const uint64_t f = p.flags;
    BitWriter w;
    w.ue(p.pic_parameter_set_id);
    w.ue(uint32_t(sps_id));
    w.put(has(f, V4L2_HEVC_PPS_FLAG_DEPENDENT_SLICE_SEGMENT_ENABLED), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_OUTPUT_FLAG_PRESENT), 1);
    w.put(p.num_extra_slice_header_bits, 3);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_SIGN_DATA_HIDING_ENABLED), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_CABAC_INIT_PRESENT), 1);
    w.ue(p.num_ref_idx_l0_default_active_minus1);
    w.ue(p.num_ref_idx_l1_default_active_minus1);
    w.se(p.init_qp_minus26);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_CONSTRAINED_INTRA_PRED), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_TRANSFORM_SKIP_ENABLED), 1);
    const bool qp_delta = has(f, V4L2_HEVC_PPS_FLAG_CU_QP_DELTA_ENABLED);
    w.put(qp_delta, 1);
    if (qp_delta)
        w.ue(p.diff_cu_qp_delta_depth);
    w.se(p.pps_cb_qp_offset);
    w.se(p.pps_cr_qp_offset);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_PPS_SLICE_CHROMA_QP_OFFSETS_PRESENT), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_WEIGHTED_PRED), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_WEIGHTED_BIPRED), 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_TRANSQUANT_BYPASS_ENABLED), 1);
    const bool tiles = has(f, V4L2_HEVC_PPS_FLAG_TILES_ENABLED);
    w.put(tiles, 1);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_ENTROPY_CODING_SYNC_ENABLED), 1);
    if (tiles) {
        w.ue(p.num_tile_columns_minus1);
        w.ue(p.num_tile_rows_minus1);
        const bool uniform = has(f, V4L2_HEVC_PPS_FLAG_UNIFORM_SPACING);
        w.put(uniform, 1);
        if (!uniform) {
            // Explicit spacing lists all columns and rows but the last, whose size follows from
            // the picture size: three columns need two widths.
            for (int i = 0; i < p.num_tile_columns_minus1; i++)
                w.ue(p.column_width_minus1[i]);
            for (int i = 0; i < p.num_tile_rows_minus1; i++)
                w.ue(p.row_height_minus1[i]);
        }
        w.put(has(f, V4L2_HEVC_PPS_FLAG_LOOP_FILTER_ACROSS_TILES_ENABLED), 1);
    }
    w.put(has(f, V4L2_HEVC_PPS_FLAG_PPS_LOOP_FILTER_ACROSS_SLICES_ENABLED), 1);
    const bool deblock = has(f, V4L2_HEVC_PPS_FLAG_DEBLOCKING_FILTER_CONTROL_PRESENT);
    w.put(deblock, 1);
    if (deblock) {
        w.put(has(f, V4L2_HEVC_PPS_FLAG_DEBLOCKING_FILTER_OVERRIDE_ENABLED), 1);
        const bool disabled = has(f, V4L2_HEVC_PPS_FLAG_PPS_DISABLE_DEBLOCKING_FILTER);
        w.put(disabled, 1);
        // The offsets belong in the stream when the filter is left on; a disabled filter has none.
        if (!disabled) {
            w.se(p.pps_beta_offset_div2);
            w.se(p.pps_tc_offset_div2);
        }
    }
    w.put(0, 1); // lists in force travel in the SPS
    w.put(has(f, V4L2_HEVC_PPS_FLAG_LISTS_MODIFICATION_PRESENT), 1);
    w.ue(p.log2_parallel_merge_level_minus2);
    w.put(has(f, V4L2_HEVC_PPS_FLAG_SLICE_SEGMENT_HEADER_EXTENSION_PRESENT), 1);
    w.put(0, 1); // extension
    return w.nal({uint8_t(34 << 1), 1});
}

} // namespace zm::fake
