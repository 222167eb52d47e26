/*
 * Translates parsed HEVC parameter sets, reference state and slice headers into the payloads of
 * the V4L2 stateless HEVC controls. Each fill function first overwrites its whole output, so
 * fields that do not apply keep a defined value, and then narrows the front end's integers to the
 * kernel's field widths and biases. The decode parameters have to be filled before the slices of
 * the same picture: that step builds the DPB array and the map from front-end slots to array
 * positions, and the slice step resolves its reference lists through that map.
 */
#include "codec/v4l2request/hevc_request_controls.h"

#include <array>
#include <cstring>

// These structures cross into the kernel as raw bytes. Headers with another layout stop the build
// here instead of sending payloads of the wrong shape.
static_assert(sizeof(v4l2_ctrl_hevc_sps) == 40);
static_assert(sizeof(v4l2_ctrl_hevc_pps) == 64);
static_assert(sizeof(v4l2_ctrl_hevc_slice_params) == 280);
static_assert(sizeof(v4l2_ctrl_hevc_decode_params) == 328);
static_assert(sizeof(v4l2_ctrl_hevc_scaling_matrix) == 1000);

namespace {

// Any nonzero value selects the whole bit, so a parsed field does not have to be exactly 1.
uint64_t flag(int set, uint64_t bit) { return set ? bit : 0; }


// Built at compile time. The 4x4 order begins 0, 4, 1, 8, 5, 2: each diagonal runs from its lower
// left end to its upper right end.
constexpr auto kDiag4 = hevc_diagonal_to_raster<4>();
constexpr auto kDiag8 = hevc_diagonal_to_raster<8>();

template <size_t N> void to_raster(const uint8_t *coded, uint8_t *raster, const std::array<uint8_t, N> &order)
{
    // The order table gives the destination, not the source: in a 4x4 list the coefficient coded
    // second lands at raster position 4, the start of the second row.
    for (size_t i = 0; i < N; i++)
        raster[order[i]] = coded[i];
}

} // namespace

void hevc_request_fill_sps(const HevcSps *s, v4l2_ctrl_hevc_sps *o)
{
    *o = {};
    // The buffering, reorder and latency limits are taken from the highest sub-layer. There has to
    // be at least one sub-layer, or the index would be -1.
    const int top = s->max_sub_layers - 1;
    o->video_parameter_set_id = uint8_t(s->vps_id);
    o->seq_parameter_set_id = uint8_t(s->sps_id);
    o->pic_width_in_luma_samples = uint16_t(s->width);
    o->pic_height_in_luma_samples = uint16_t(s->height);
    // The kernel fields hold the distance from the smallest legal value, so a bit depth of 10 is
    // stored as 2.
    o->bit_depth_luma_minus8 = uint8_t(s->bit_depth_luma - 8);
    o->bit_depth_chroma_minus8 = uint8_t(s->bit_depth_chroma - 8);
    o->log2_max_pic_order_cnt_lsb_minus4 = uint8_t(s->log2_max_poc_lsb - 4);
    o->sps_max_dec_pic_buffering_minus1 = uint8_t(s->max_dec_pic_buffering[top] - 1);
    o->sps_max_num_reorder_pics = uint8_t(s->max_num_reorder[top]);
    o->sps_max_latency_increase_plus1 = uint8_t(s->max_latency_increase_plus1[top]);
    o->log2_min_luma_coding_block_size_minus3 = uint8_t(s->log2_min_cb_size - 3);
    o->log2_diff_max_min_luma_coding_block_size = uint8_t(s->log2_diff_max_min_cb_size);
    o->log2_min_luma_transform_block_size_minus2 = uint8_t(s->log2_min_tb_size - 2);
    o->log2_diff_max_min_luma_transform_block_size = uint8_t(s->log2_diff_max_min_tb_size);
    o->max_transform_hierarchy_depth_inter = uint8_t(s->max_transform_hierarchy_depth_inter);
    o->max_transform_hierarchy_depth_intra = uint8_t(s->max_transform_hierarchy_depth_intra);
    // Without PCM these fields stay at zero. Converting an unset depth of 0 would wrap to 255 in
    // the unsigned byte.
    if (s->pcm_enabled) {
        o->pcm_sample_bit_depth_luma_minus1 = uint8_t(s->pcm_bit_depth_luma - 1);
        o->pcm_sample_bit_depth_chroma_minus1 = uint8_t(s->pcm_bit_depth_chroma - 1);
        o->log2_min_pcm_luma_coding_block_size_minus3 = uint8_t(s->log2_min_pcm_cb_size - 3);
        o->log2_diff_max_min_pcm_luma_coding_block_size = uint8_t(s->log2_diff_max_min_pcm_cb_size);
    }
    o->num_short_term_ref_pic_sets = uint8_t(s->num_short_term_rps);
    if (s->long_term_ref_pics_present)
        o->num_long_term_ref_pics_sps = uint8_t(s->num_long_term_ref_pics_sps);
    o->chroma_format_idc = uint8_t(s->chroma_format_idc);
    o->sps_max_sub_layers_minus1 = uint8_t(top);
    // The PCM loop filter bit is masked with pcm_enabled, so a leftover value in the parsed SPS
    // cannot set it for a stream without PCM.
    o->flags = flag(s->separate_colour_plane, V4L2_HEVC_SPS_FLAG_SEPARATE_COLOUR_PLANE) |
               flag(s->scaling_list_enabled, V4L2_HEVC_SPS_FLAG_SCALING_LIST_ENABLED) |
               flag(s->amp_enabled, V4L2_HEVC_SPS_FLAG_AMP_ENABLED) |
               flag(s->sample_adaptive_offset_enabled, V4L2_HEVC_SPS_FLAG_SAMPLE_ADAPTIVE_OFFSET) |
               flag(s->pcm_enabled, V4L2_HEVC_SPS_FLAG_PCM_ENABLED) |
               flag(s->pcm_enabled && s->pcm_loop_filter_disabled,
                    V4L2_HEVC_SPS_FLAG_PCM_LOOP_FILTER_DISABLED) |
               flag(s->long_term_ref_pics_present, V4L2_HEVC_SPS_FLAG_LONG_TERM_REF_PICS_PRESENT) |
               flag(s->temporal_mvp_enabled, V4L2_HEVC_SPS_FLAG_SPS_TEMPORAL_MVP_ENABLED) |
               flag(s->strong_intra_smoothing_enabled,
                    V4L2_HEVC_SPS_FLAG_STRONG_INTRA_SMOOTHING_ENABLED);
}

void hevc_request_fill_pps(const HevcPps *p, v4l2_ctrl_hevc_pps *o)
{
    *o = {};
    o->pic_parameter_set_id = uint8_t(p->pps_id);
    o->num_extra_slice_header_bits = uint8_t(p->num_extra_slice_header_bits);
    // The front end keeps real counts and the kernel wants them less one, so a default of 1 is
    // stored as 0. A count of 0 would wrap to 255.
    o->num_ref_idx_l0_default_active_minus1 = uint8_t(p->num_ref_idx_l0_default_active - 1);
    o->num_ref_idx_l1_default_active_minus1 = uint8_t(p->num_ref_idx_l1_default_active - 1);
    // The QP base and the chroma offsets can be negative, hence the signed casts.
    o->init_qp_minus26 = int8_t(p->init_qp_minus26);
    o->diff_cu_qp_delta_depth = uint8_t(p->diff_cu_qp_delta_depth);
    o->pps_cb_qp_offset = int8_t(p->cb_qp_offset);
    o->pps_cr_qp_offset = int8_t(p->cr_qp_offset);
    // Sizes are copied only with tiles enabled, and the loops stop at the array limits even if the
    // parsed counts are larger. Otherwise the counts and arrays stay zero, which reads as a single
    // tile.
    if (p->tiles_enabled) {
        o->num_tile_columns_minus1 = uint8_t(p->num_tile_columns - 1);
        o->num_tile_rows_minus1 = uint8_t(p->num_tile_rows - 1);
        for (int i = 0; i < p->num_tile_columns && i < HEVC_MAX_TILE_COLUMNS; i++)
            o->column_width_minus1[i] = uint8_t(p->column_width_minus1[i]);
        for (int i = 0; i < p->num_tile_rows && i < HEVC_MAX_TILE_ROWS; i++)
            o->row_height_minus1[i] = uint8_t(p->row_height_minus1[i]);
    }
    o->pps_beta_offset_div2 = int8_t(p->beta_offset_div2);
    o->pps_tc_offset_div2 = int8_t(p->tc_offset_div2);
    // The smallest merge level, 2, is stored as 0.
    o->log2_parallel_merge_level_minus2 = uint8_t(p->log2_parallel_merge_level - 2);
    // Uniform spacing is reported only together with tiles, since it describes how tile sizes were
    // derived.
    o->flags =
        flag(p->dependent_slice_segments_enabled, V4L2_HEVC_PPS_FLAG_DEPENDENT_SLICE_SEGMENT_ENABLED) |
        flag(p->output_flag_present, V4L2_HEVC_PPS_FLAG_OUTPUT_FLAG_PRESENT) |
        flag(p->sign_data_hiding_enabled, V4L2_HEVC_PPS_FLAG_SIGN_DATA_HIDING_ENABLED) |
        flag(p->cabac_init_present, V4L2_HEVC_PPS_FLAG_CABAC_INIT_PRESENT) |
        flag(p->constrained_intra_pred, V4L2_HEVC_PPS_FLAG_CONSTRAINED_INTRA_PRED) |
        flag(p->transform_skip_enabled, V4L2_HEVC_PPS_FLAG_TRANSFORM_SKIP_ENABLED) |
        flag(p->cu_qp_delta_enabled, V4L2_HEVC_PPS_FLAG_CU_QP_DELTA_ENABLED) |
        flag(p->slice_chroma_qp_offsets_present, V4L2_HEVC_PPS_FLAG_PPS_SLICE_CHROMA_QP_OFFSETS_PRESENT) |
        flag(p->weighted_pred, V4L2_HEVC_PPS_FLAG_WEIGHTED_PRED) |
        flag(p->weighted_bipred, V4L2_HEVC_PPS_FLAG_WEIGHTED_BIPRED) |
        flag(p->transquant_bypass_enabled, V4L2_HEVC_PPS_FLAG_TRANSQUANT_BYPASS_ENABLED) |
        flag(p->tiles_enabled, V4L2_HEVC_PPS_FLAG_TILES_ENABLED) |
        flag(p->entropy_coding_sync_enabled, V4L2_HEVC_PPS_FLAG_ENTROPY_CODING_SYNC_ENABLED) |
        flag(p->loop_filter_across_tiles_enabled, V4L2_HEVC_PPS_FLAG_LOOP_FILTER_ACROSS_TILES_ENABLED) |
        flag(p->loop_filter_across_slices_enabled,
             V4L2_HEVC_PPS_FLAG_PPS_LOOP_FILTER_ACROSS_SLICES_ENABLED) |
        flag(p->deblocking_filter_override_enabled,
             V4L2_HEVC_PPS_FLAG_DEBLOCKING_FILTER_OVERRIDE_ENABLED) |
        flag(p->pps_deblocking_filter_disabled, V4L2_HEVC_PPS_FLAG_PPS_DISABLE_DEBLOCKING_FILTER) |
        flag(p->lists_modification_present, V4L2_HEVC_PPS_FLAG_LISTS_MODIFICATION_PRESENT) |
        flag(p->slice_segment_header_extension_present,
             V4L2_HEVC_PPS_FLAG_SLICE_SEGMENT_HEADER_EXTENSION_PRESENT) |
        flag(p->deblocking_filter_control_present, V4L2_HEVC_PPS_FLAG_DEBLOCKING_FILTER_CONTROL_PRESENT) |
        flag(p->tiles_enabled && p->uniform_spacing, V4L2_HEVC_PPS_FLAG_UNIFORM_SPACING);
}

// Lists are chosen in order of precedence: the PPS's own, then those of the SPS, then the defaults
// when scaling is enabled but neither set carries data.
int hevc_request_fill_scaling(const HevcSps *sps, const HevcPps *pps,
                              v4l2_ctrl_hevc_scaling_matrix *o)
{
    // A weight of 16 is flat scaling. Filling bytes works because the payload is nothing but byte
    // coefficients: 96 + 384 + 384 + 128 for the lists and 6 + 2 for the DC values make 1000.
    memset(o, 16, sizeof *o);
    if (!sps->scaling_list_enabled)
        return 0;
    // Declared outside the branch that fills it, because sl may point to it until the copies below
    // are finished.
    HevcScalingList defaults;
    const HevcScalingList *sl = &sps->scaling_list;
    if (pps->scaling_list_data_present) {
        sl = &pps->scaling_list;
    } else if (!sps->scaling_list_data_present) {
        hevc_default_scaling_list(&defaults);
        sl = &defaults;
    }
    for (int m = 0; m < 6; m++) {
        to_raster(sl->list4[m], o->scaling_list_4x4[m], kDiag4);
        to_raster(sl->list8[m], o->scaling_list_8x8[m], kDiag8);
        // Lists for 16x16 are coded as 8x8 coefficients plus a separate DC value, so they use the
        // 8x8 order and the DC is copied on its own.
        to_raster(sl->list16[m], o->scaling_list_16x16[m], kDiag8);
        o->scaling_list_dc_coef_16x16[m] = sl->dc16[m];
    }
    // The 32x32 size has two lists here instead of six, so it needs its own loop.
    for (int m = 0; m < 2; m++) {
        to_raster(sl->list32[m], o->scaling_list_32x32[m], kDiag8);
        o->scaling_list_dc_coef_32x32[m] = sl->dc32[m];
    }
    return 1;
}

// Packs the reference pictures into consecutive DPB entries and records where each went. If slots
// 0, 2 and 5 hold references, dpb_index gives them 0, 1 and 2 and every other slot -1.
void hevc_request_fill_decode_params(const HevcFrontEnd *fe, v4l2_ctrl_hevc_decode_params *o,
                                     int dpb_index[HEVC_DPB_SLOTS])
{
    *o = {};
    const HevcPictureRefs &r = fe->refs;
    int n = 0;
    for (int s = 0; s < HEVC_DPB_SLOTS; s++) {
        // Set before the checks below, so that skipped slots have a defined answer for the lookups
        // that follow.
        dpb_index[s] = -1;
        const HevcPicture &pic = fe->dpb.pics[s];
        // The current picture is not its own reference. Once the payload's array is full, further
        // references are dropped and stay at -1.
        if (s == r.slot || !pic.in_use || pic.reference == HEVC_REF_NONE ||
            n == V4L2_HEVC_DPB_ENTRIES_NUM_MAX)
            continue;
        v4l2_hevc_dpb_entry &e = o->dpb[n];
        e.timestamp = pic.id < 0 ? 0 : uint64_t(pic.id); // a stand-in has no buffer of its own
        e.flags = pic.reference == HEVC_REF_LONG ? V4L2_HEVC_DPB_ENTRY_LONG_TERM_REFERENCE : 0;
        e.pic_order_cnt_val = pic.poc;
        dpb_index[s] = n++;
    }
    o->num_active_dpb_entries = uint8_t(n);
    o->pic_order_cnt_val = r.poc;
    o->short_term_ref_pic_set_size = uint16_t(fe->sh.short_term_ref_pic_set_size);
    o->long_term_ref_pic_set_size = uint16_t(fe->sh.long_term_ref_pic_set_size);
    // Turns front-end slots into DPB array positions and closes the gaps left by absent
    // references. Slots 2, -1 and 5, with 2 and 5 at positions 1 and 2, give the list 1, 2 and a
    // count of 2, so the count can be lower than the front end's.
    auto list = [&](int count, const int *slots, uint8_t *out, uint8_t *num) {
        int k = 0;
        for (int i = 0; i < count && k < V4L2_HEVC_DPB_ENTRIES_NUM_MAX; i++)
            if (slots[i] >= 0 && dpb_index[slots[i]] >= 0)
                out[k++] = uint8_t(dpb_index[slots[i]]);
        *num = uint8_t(k);
    };
    list(r.num_st_curr_before, r.st_curr_before, o->poc_st_curr_before, &o->num_poc_st_curr_before);
    list(r.num_st_curr_after, r.st_curr_after, o->poc_st_curr_after, &o->num_poc_st_curr_after);
    list(r.num_lt_curr, r.lt_curr, o->poc_lt_curr, &o->num_poc_lt_curr);
    o->flags = flag(r.irap, V4L2_HEVC_DECODE_PARAM_FLAG_IRAP_PIC) |
               flag(r.idr, V4L2_HEVC_DECODE_PARAM_FLAG_IDR_PIC) |
               flag(fe->sh.no_output_of_prior_pics, V4L2_HEVC_DECODE_PARAM_FLAG_NO_OUTPUT_OF_PRIOR);
}

// The map must come from hevc_request_fill_decode_params for the same picture, or the reference
// indices would name the wrong DPB entries.
void hevc_request_fill_slice(const HevcFrontEnd *fe, const int dpb_index[HEVC_DPB_SLOTS],
                             const HevcRequestSliceData &data, v4l2_ctrl_hevc_slice_params *o)
{
    *o = {};
    const HevcSliceHeader &sh = fe->sh;
    o->bit_size = data.bit_size;
    o->data_byte_offset = data.data_byte_offset;
    o->num_entry_point_offsets = uint32_t(sh.num_entry_point_offsets);
    o->nal_unit_type = uint8_t(sh.nal_unit_type);
    // Temporal layer 0 is stored as 1.
    o->nuh_temporal_id_plus1 = uint8_t(sh.temporal_id + 1);
    o->slice_type = uint8_t(sh.slice_type);
    o->colour_plane_id = uint8_t(sh.colour_plane_id);
    // Taken from the picture's reference state, so the slices of one picture carry the same order
    // count.
    o->slice_pic_order_cnt = fe->refs.poc;
    o->num_ref_idx_l0_active_minus1 = uint8_t(sh.num_ref_idx_active[0] ? sh.num_ref_idx_active[0] - 1 : 0);
    o->num_ref_idx_l1_active_minus1 = uint8_t(sh.num_ref_idx_active[1] ? sh.num_ref_idx_active[1] - 1 : 0);
    o->collocated_ref_idx = uint8_t(sh.collocated_ref_idx);
    // Five merge candidates, the maximum, are stored as 0.
    o->five_minus_max_num_merge_cand = uint8_t(5 - sh.max_num_merge_cand);
    o->slice_qp_delta = int8_t(sh.slice_qp_delta);
    o->slice_cb_qp_offset = int8_t(sh.cb_qp_offset);
    o->slice_cr_qp_offset = int8_t(sh.cr_qp_offset);
    o->slice_beta_offset_div2 = int8_t(sh.beta_offset_div2);
    o->slice_tc_offset_div2 = int8_t(sh.tc_offset_div2);
    o->slice_segment_addr = uint32_t(sh.slice_segment_address);
    for (int l = 0; l < 2; l++) {
        uint8_t *idx = l ? o->ref_idx_l1 : o->ref_idx_l0;
        for (int i = 0; i < sh.num_ref_idx_active[l] && i < V4L2_HEVC_DPB_ENTRIES_NUM_MAX; i++) {
            const int slot = fe->ref_lists[l][i];
            // A missing reference becomes entry 0 instead of being skipped. The position in this
            // list is the reference index used by the coded blocks, so closing a gap would shift
            // all later references.
            idx[i] = uint8_t(slot >= 0 && dpb_index[slot] >= 0 ? dpb_index[slot] : 0);
        }
    }
    o->short_term_ref_pic_set_size = uint16_t(sh.short_term_ref_pic_set_size);
    o->long_term_ref_pic_set_size = uint16_t(sh.long_term_ref_pic_set_size);
    const HevcPredWeightTable &w = sh.pwt;
    v4l2_hevc_pred_weight_table &t = o->pred_weight_table;
    t.luma_log2_weight_denom = uint8_t(w.luma_log2_weight_denom);
    // The kernel takes the chroma denominator relative to luma: chroma 5 with luma 6 is stored as
    // -1.
    t.delta_chroma_log2_weight_denom = int8_t(w.chroma_log2_weight_denom - w.luma_log2_weight_denom);
    // The weights are copied for whole lists, whatever the active counts are, within the limits of
    // both the kernel's and the front end's arrays.
    for (int i = 0; i < V4L2_HEVC_DPB_ENTRIES_NUM_MAX && i < HEVC_MAX_REFS; i++) {
        t.delta_luma_weight_l0[i] = w.delta_luma_weight[0][i];
        t.luma_offset_l0[i] = int8_t(w.luma_offset[0][i]);
        t.delta_luma_weight_l1[i] = w.delta_luma_weight[1][i];
        t.luma_offset_l1[i] = int8_t(w.luma_offset[1][i]);
        for (int c = 0; c < 2; c++) {
            t.delta_chroma_weight_l0[i][c] = w.delta_chroma_weight[0][i][c];
            t.chroma_offset_l0[i][c] = int8_t(w.chroma_offset[0][i][c]);
            t.delta_chroma_weight_l1[i][c] = w.delta_chroma_weight[1][i][c];
            t.chroma_offset_l1[i][c] = int8_t(w.chroma_offset[1][i][c]);
        }
    }
    o->flags = flag(sh.sao_luma, V4L2_HEVC_SLICE_PARAMS_FLAG_SLICE_SAO_LUMA) |
               flag(sh.sao_chroma, V4L2_HEVC_SLICE_PARAMS_FLAG_SLICE_SAO_CHROMA) |
               flag(sh.slice_temporal_mvp_enabled, V4L2_HEVC_SLICE_PARAMS_FLAG_SLICE_TEMPORAL_MVP_ENABLED) |
               flag(sh.mvd_l1_zero, V4L2_HEVC_SLICE_PARAMS_FLAG_MVD_L1_ZERO) |
               flag(sh.cabac_init, V4L2_HEVC_SLICE_PARAMS_FLAG_CABAC_INIT) |
               flag(sh.collocated_from_l0, V4L2_HEVC_SLICE_PARAMS_FLAG_COLLOCATED_FROM_L0) |
               flag(sh.deblocking_filter_disabled,
                    V4L2_HEVC_SLICE_PARAMS_FLAG_SLICE_DEBLOCKING_FILTER_DISABLED) |
               flag(sh.loop_filter_across_slices_enabled,
                    V4L2_HEVC_SLICE_PARAMS_FLAG_SLICE_LOOP_FILTER_ACROSS_SLICES_ENABLED) |
               flag(sh.dependent_slice_segment, V4L2_HEVC_SLICE_PARAMS_FLAG_DEPENDENT_SLICE_SEGMENT);
}
