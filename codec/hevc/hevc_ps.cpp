/*
 * Turns HEVC parameter set NAL units (VPS, SPS, PPS) into structs for the decoder.
 * HevcParamSets::add picks the parser by NAL type and stores the result under its id only when
 * parsing succeeds. The parsers pull fields in bitstream order through one BitReader, so a dropped
 * or reordered read shifts everything after it. Running past the end raises the reader's overrun
 * flag, which is mainly tested at the end of a parse rather than after each read. PPS parsing uses
 * picture size, bit depth and block sizes from its SPS, so that SPS has to be added first.
 */
#include "codec/hevc/hevc_ps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/h2645/nal.h"
#include "codec/h2645/vui.h"
#include "codec/hevc/hevc_rbsp.h"
#include "util/error.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Both tables are copied unchanged into the same arrays that parse_scaling_list fills in coded
// order, so their entries must stay in coded order, not raster order.
constexpr uint8_t default_intra8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr uint8_t default_inter8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// The list a (size, matrix) pair is stored in.
uint8_t *list_of(HevcScalingList *sl, int size_id, int matrix_id)
{
    // The 32x32 size has two lists, addressed with matrix ids 0 and 3; dividing by 3 maps them to
    // slots 0 and 1.
    switch (size_id) {
    case 0: return sl->list4[matrix_id];
    case 1: return sl->list8[matrix_id];
    case 2: return sl->list16[matrix_id];
    default: return sl->list32[matrix_id / 3];
    }
}

// Only 16x16 and 32x32 matrices carry a separate DC value. The smaller sizes give nullptr, which
// callers use as the test for "no DC here".
uint8_t *dc_of(HevcScalingList *sl, int size_id, int matrix_id)
{
    return size_id == 2 ? &sl->dc16[matrix_id] : size_id == 3 ? &sl->dc32[matrix_id / 3] : nullptr;
}

// Loads one default matrix: flat 16 for 4x4, otherwise the intra table for matrix ids 0 to 2 and
// the inter table for 3 to 5. For 32x32, ids 0 and 3 therefore get one of each. The DC has to be
// reset as well, or a value from an earlier list would survive.
void set_default(HevcScalingList *sl, int size_id, int matrix_id)
{
    uint8_t *l = list_of(sl, size_id, matrix_id);
    if (size_id == 0)
        std::memset(l, 16, 16);
    else
        std::memcpy(l, matrix_id < 3 ? default_intra8 : default_inter8, 64);
    if (uint8_t *dc = dc_of(sl, size_id, matrix_id))
        *dc = 16;
}

// Fills each list in one of three ways: default, copy of an earlier list of the same size, or
// delta-coded coefficients. Lists are updated in place in ascending matrix order, because a copy
// takes the current content of its reference.
int parse_scaling_list(BitReader *br, HevcScalingList *sl)
{
    for (int size_id = 0; size_id < 4; size_id++) {
        // 32x32 lists exist for matrix ids 0 and 3 only, so both the loop and the reference
        // distance move in steps of 3.
        const int step = size_id == 3 ? 3 : 1;
        // Size 0 gives 1 << 4 = 16 and size 1 gives 1 << 6 = 64. Sizes 2 and 3 would give 256 and
        // 1024 but are capped at 64, since large matrices are coded as an 8x8 grid plus a DC
        // value.
        const int coefs = std::min(64, 1 << (4 + (size_id << 1)));
        for (int matrix_id = 0; matrix_id < 6; matrix_id += step) {
            uint8_t *l = list_of(sl, size_id, matrix_id);
            uint8_t *dc = dc_of(sl, size_id, matrix_id);
            if (!read_bit(br)) { // pred_mode_flag 0: copy or default
                const uint32_t delta = read_ue(br);
                // Keeps the reference index from going below 0. For 32x32 with matrix_id 3 the
                // largest delta is 1, which gives ref = 3 - 1 * 3 = 0.
                if (delta > uint32_t(matrix_id / step))
                    return ERR_INVALIDDATA;
                if (!delta) {
                    set_default(sl, size_id, matrix_id);
                    continue;
                }
                const int ref = matrix_id - int(delta) * step;
                std::memcpy(l, list_of(sl, size_id, ref), coefs);
                // The copied 64 entries do not include the DC, so it has to follow its list
                // separately.
                if (dc)
                    *dc = *dc_of(sl, size_id, ref);
                continue;
            }
            // Coefficients are coded as differences from the previous one, and the first is
            // predicted from 8 unless a DC was coded.
            int next = 8;
            if (size_id > 1) {
                const int d = read_se(br);
                if (d < -7 || d > 247)
                    return ERR_INVALIDDATA;
                // The DC is coded relative to 8 and also becomes the predictor for the first
                // coefficient. The range check on d keeps it within 1 to 255; d = 8 gives a DC of
                // 16.
                next = d + 8;
                *dc = static_cast<uint8_t>(next);
            }
            for (int i = 0; i < coefs; i++) {
                const int d = read_se(br);
                if (d < -128 || d > 127)
                    return ERR_INVALIDDATA;
                // Wraps modulo 256. Adding 256 first keeps the left operand non-negative, since d
                // can be as low as -128. With next = 250 and d = 10, 516 % 256 gives 4.
                next = (next + d + 256) % 256;
                l[i] = static_cast<uint8_t>(next);
            }
        }
    }
    return br->overrun ? ERR_INVALIDDATA : 0;
}

// Stores the general profile, tier and level, and steps over the per-sub-layer copies. The caller
// must pass at most 8 sub-layers less one, because the presence flags are held in arrays of 8.
void parse_ptl(BitReader *br, int max_sub_layers_minus1, HevcProfileTierLevel *ptl)
{
    ptl->profile_space = static_cast<int>(read_bits(br, 2));
    ptl->tier_flag = static_cast<int>(read_bit(br));
    ptl->profile_idc = static_cast<int>(read_bits(br, 5));
    ptl->compatibility_flags = read_bits(br, 32);
    // The 48 constraint bits arrive as 16 high and 32 low bits. The widening to 64 bits must
    // happen before the shift, or the high part would be lost.
    ptl->constraint_flags = uint64_t{read_bits(br, 16)} << 32;
    ptl->constraint_flags |= read_bits(br, 32);
    ptl->level_idc = static_cast<int>(read_bits(br, 8));
    bool profile_present[8] = {}, level_present[8] = {};
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        profile_present[i] = read_bit(br);
        level_present[i] = read_bit(br);
    }
    // With at least one sub-layer entry, the flag pairs are padded to 8 pairs. For 2 entries, 4
    // flag bits are followed by 2 * (8 - 2) = 12 padding bits, 16 in total.
    if (max_sub_layers_minus1 > 0)
        skip_bits(br, 2 * (8 - max_sub_layers_minus1));
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        // 88 bits are the same fields as the general profile above without the level: 8 + 32 + 48.
        // The level follows separately, under its own flag.
        if (profile_present[i])
            skip_bits(br, 88);
        if (level_present[i])
            skip_bits(br, 8);
    }
}

// Reads and drops the entries of one HRD set. They are variable-length codes, so they must be
// decoded one by one to find where the set ends. The overrun test stops the loop early on
// truncated data.
void parse_sub_layer_hrd(BitReader *br, int cpb_cnt, bool sub_pic)
{
    for (int i = 0; i < cpb_cnt && !br->overrun; i++) {
        read_ue(br);
        read_ue(br);
        if (sub_pic) {
            read_ue(br);
            read_ue(br);
        }
        read_bit(br);
    }
}

// Walks the HRD parameters without storing them, purely to bring the reader to the VUI fields that
// follow. The sub_pic flag from the common part changes the layout of each later sub-layer entry,
// so it is carried through the loop.
int parse_hrd(BitReader *br, bool common, int max_sub_layers_minus1)
{
    bool nal = false, vcl = false, sub_pic = false;
    if (common) {
        nal = read_bit(br);
        vcl = read_bit(br);
        if (nal || vcl) {
            sub_pic = read_bit(br);
            if (sub_pic)
                skip_bits(br, 19);
            skip_bits(br, 8);
            if (sub_pic)
                skip_bits(br, 4);
            skip_bits(br, 15);
        }
    }
    for (int i = 0; i <= max_sub_layers_minus1 && !br->overrun; i++) {
        const bool general = read_bit(br);
        bool within_cvs = true;
        // A set general flag implies a fixed rate within the sequence too, so the second flag is
        // present in the stream only when the first is 0.
        if (!general)
            within_cvs = read_bit(br);
        bool low_delay = false;
        if (within_cvs)
            read_ue(br);
        else
            low_delay = read_bit(br);
        uint32_t cpb_cnt = 1;
        // In low-delay mode the count is not coded and stays 1. Otherwise it is coded less one and
        // limited to 32.
        if (!low_delay) {
            cpb_cnt = read_ue(br) + 1;
            if (cpb_cnt > 32)
                return ERR_INVALIDDATA;
        }
        // NAL and VCL parameters are two independent sets of the same length, in this order, and
        // either one may be missing.
        if (nal)
            parse_sub_layer_hrd(br, int(cpb_cnt), sub_pic);
        if (vcl)
            parse_sub_layer_hrd(br, int(cpb_cnt), sub_pic);
    }
    return br->overrun ? ERR_INVALIDDATA : 0;
}

// Parses the optional usability block of the SPS. Fields with no place in HevcVui are still read,
// to keep the position right. sps->max_sub_layers must already be set, because the HRD part has
// one entry per sub-layer.
int parse_vui(BitReader *br, HevcSps *sps)
{
    HevcVui *v = &sps->vui;
    if (read_bit(br)) // aspect_ratio_info_present
        read_sample_aspect_ratio(br, &v->sar_num, &v->sar_den);
    // Overscan: a presence flag and, when it is set, one more flag; neither is kept.
    if (read_bit(br))
        read_bit(br);
    if (read_bit(br)) {
        skip_bits(br, 3);
        v->video_full_range = static_cast<int>(read_bit(br));
        if (read_bit(br)) {
            v->colour_primaries = static_cast<int>(read_bits(br, 8));
            v->transfer_characteristics = static_cast<int>(read_bits(br, 8));
            v->matrix_coefficients = static_cast<int>(read_bits(br, 8));
        }
    }
    if (read_bit(br)) {
        v->chroma_loc_top = static_cast<int>(read_ue(br));
        v->chroma_loc_bottom = static_cast<int>(read_ue(br));
    }
    read_bit(br); // neutral_chroma_indication
    v->field_seq = static_cast<int>(read_bit(br));
    v->frame_field_info_present = static_cast<int>(read_bit(br));
    v->default_display_window = static_cast<int>(read_bit(br));
    if (v->default_display_window) {
        v->def_disp_left = static_cast<int>(read_ue(br));
        v->def_disp_right = static_cast<int>(read_ue(br));
        v->def_disp_top = static_cast<int>(read_ue(br));
        v->def_disp_bottom = static_cast<int>(read_ue(br));
    }
    v->timing_info_present = static_cast<int>(read_bit(br));
    if (v->timing_info_present) {
        v->num_units_in_tick = read_bits(br, 32);
        v->time_scale = read_bits(br, 32);
        // An optional tick count per picture order step, then an optional HRD block. Both sit
        // inside the timing branch and are absent when timing info is.
        if (read_bit(br))
            read_ue(br);
        if (read_bit(br)) {
            const int ret = parse_hrd(br, true, sps->max_sub_layers - 1);
            if (ret < 0)
                return ret;
        }
    }
    v->bitstream_restriction = static_cast<int>(read_bit(br));
    if (v->bitstream_restriction) {
        skip_bits(br, 3);
        v->min_spatial_segmentation = static_cast<int>(read_ue(br));
        for (int i = 0; i < 4; i++)
            read_ue(br);
    }
    return br->overrun ? ERR_INVALIDDATA : 0;
}

// Long-term and high-level checks shared by SPS size fields.
bool in_range(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// Reads picture size, cropping, bit depths and POC LSB width. The chroma format and
// separate_colour_plane must already be in sps, because they set the units of the crop offsets.
int parse_sps_sizes(BitReader *br, HevcSps *sps)
{
    // Declarators in one declaration are evaluated left to right, so several reads on a line still
    // follow bitstream order. The same pattern is used throughout and must not be turned into
    // function arguments, whose evaluation order is unspecified.
    const uint32_t w = read_ue(br), h = read_ue(br);
    if (!in_range(w, 1, 16888) || !in_range(h, 1, 16888))
        return ERR_INVALIDDATA;
    sps->width = static_cast<int>(w);
    sps->height = static_cast<int>(h);
    if (read_bit(br)) { // conformance_window_flag
        const int cf = sps->separate_colour_plane ? 0 : sps->chroma_format_idc;
        // Crop offsets are coded in chroma sample units and stored here in luma samples. For
        // 4:2:0, a coded bottom offset of 4 becomes 8, so a 1088-line picture is shown as 1080
        // lines. Separately coded planes have no subsampling and use units of 1.
        const uint64_t sx = cf == 1 || cf == 2 ? 2 : 1, sy = cf == 1 ? 2 : 1;
        const uint64_t l = read_ue(br) * sx, r = read_ue(br) * sx;
        const uint64_t t = read_ue(br) * sy, b = read_ue(br) * sy;
        // The offsets are 64-bit, so neither the scaling nor the sums can wrap before this test.
        // It guarantees at least one visible row and column, which keeps the cropped size in
        // derive_sps positive.
        if (l + r >= w || t + b >= h)
            return ERR_INVALIDDATA;
        sps->conf_win_left = static_cast<int>(l);
        sps->conf_win_right = static_cast<int>(r);
        sps->conf_win_top = static_cast<int>(t);
        sps->conf_win_bottom = static_cast<int>(b);
    }
    const uint32_t bl = read_ue(br), bc = read_ue(br), lsb = read_ue(br);
    // These limits allow bit depths from 8 to 16 and a POC LSB width from 4 to 16 bits.
    if (bl > 8 || bc > 8 || lsb > 12)
        return ERR_INVALIDDATA;
    sps->bit_depth_luma = static_cast<int>(bl) + 8;
    sps->bit_depth_chroma = static_cast<int>(bc) + 8;
    sps->log2_max_poc_lsb = static_cast<int>(lsb) + 4;
    return 0;
}

// Fills the buffering limits for every sub-layer. They are coded either for all of them or for the
// highest one only.
int parse_sub_layer_ordering(BitReader *br, HevcSps *sps)
{
    const bool all = read_bit(br);
    const int top = sps->max_sub_layers - 1;
    for (int i = all ? 0 : top; i <= top; i++) {
        const uint32_t dpb = read_ue(br) + 1, reorder = read_ue(br), latency = read_ue(br);
        // dpb already includes the +1, so a coded 4 gives 5 pictures, of which at most 4 may be
        // waiting for reordering.
        if (dpb > HEVC_MAX_DPB || reorder >= dpb)
            return ERR_INVALIDDATA;
        sps->max_dec_pic_buffering[i] = static_cast<int>(dpb);
        sps->max_num_reorder[i] = static_cast<int>(reorder);
        sps->max_latency_increase_plus1[i] = static_cast<int>(latency);
    }
    // With only the top sub-layer coded, its values are copied down so readers can index any
    // sub-layer.
    for (int i = 0; !all && i < top; i++) {
        sps->max_dec_pic_buffering[i] = sps->max_dec_pic_buffering[top];
        sps->max_num_reorder[i] = sps->max_num_reorder[top];
        sps->max_latency_increase_plus1[i] = sps->max_latency_increase_plus1[top];
    }
    return 0;
}

// Reads the coding and transform block sizes, all held as log2 values: a coded 0 means 8x8 for the
// smallest coding block and 4x4 for the smallest transform block. The picture size must be known
// by now for the alignment test at the end.
int parse_block_sizes(BitReader *br, HevcSps *sps)
{
    const uint32_t min_cb = read_ue(br) + 3, diff_cb = read_ue(br);
    const uint32_t min_tb = read_ue(br) + 2, diff_tb = read_ue(br);
    if (min_cb > 6 || min_cb + diff_cb > 6 || min_cb + diff_cb < 4 || min_tb >= min_cb ||
        min_tb + diff_tb > 5 || min_tb + diff_tb > min_cb + diff_cb)
        return ERR_INVALIDDATA;
    sps->log2_min_cb_size = static_cast<int>(min_cb);
    sps->log2_diff_max_min_cb_size = static_cast<int>(diff_cb);
    sps->log2_min_tb_size = static_cast<int>(min_tb);
    sps->log2_diff_max_min_tb_size = static_cast<int>(diff_tb);
    const uint32_t inter = read_ue(br), intra = read_ue(br);
    if (inter > diff_cb || intra > diff_cb)
        return ERR_INVALIDDATA;
    sps->max_transform_hierarchy_depth_inter = static_cast<int>(inter);
    sps->max_transform_hierarchy_depth_intra = static_cast<int>(intra);
    // Coded dimensions must be a multiple of the smallest coding block. With 16x16 blocks a height
    // of 1080 fails (1080 & 15 = 8); such a picture is coded as 1088 lines and cropped.
    if ((sps->width & ((1 << min_cb) - 1)) || (sps->height & ((1 << min_cb) - 1)))
        return ERR_INVALIDDATA;
    return 0;
}

int parse_pcm(BitReader *br, HevcSps *sps)
{
    // PCM depths are coded less one and may not exceed the normal sample depths, so
    // parse_sps_sizes has to run first.
    sps->pcm_bit_depth_luma = static_cast<int>(read_bits(br, 4)) + 1;
    sps->pcm_bit_depth_chroma = static_cast<int>(read_bits(br, 4)) + 1;
    const uint32_t min = read_ue(br) + 3, diff = read_ue(br);
    if (min > 5 || min + diff > 5 || sps->pcm_bit_depth_luma > sps->bit_depth_luma ||
        sps->pcm_bit_depth_chroma > sps->bit_depth_chroma)
        return ERR_INVALIDDATA;
    sps->log2_min_pcm_cb_size = static_cast<int>(min);
    sps->log2_diff_max_min_pcm_cb_size = static_cast<int>(diff);
    sps->pcm_loop_filter_disabled = static_cast<int>(read_bit(br));
    return 0;
}

// Reads the table of long-term reference candidates. Each POC LSB is a fixed-length field whose
// width is log2_max_poc_lsb, so a wrong width would misplace all that follows.
int parse_long_term_sps(BitReader *br, HevcSps *sps)
{
    const uint32_t n = read_ue(br);
    if (n > HEVC_MAX_LONG_TERM_SPS)
        return ERR_INVALIDDATA;
    sps->num_long_term_ref_pics_sps = static_cast<int>(n);
    for (uint32_t i = 0; i < n; i++) {
        sps->lt_ref_pic_poc_lsb_sps[i] = static_cast<int>(read_bits(br, sps->log2_max_poc_lsb));
        sps->used_by_curr_pic_lt_sps[i] = static_cast<uint8_t>(read_bit(br));
    }
    return 0;
}

void parse_sps_range_extension(BitReader *br, HevcSps *sps)
{
    sps->transform_skip_rotation_enabled = static_cast<int>(read_bit(br));
    sps->transform_skip_context_enabled = static_cast<int>(read_bit(br));
    sps->implicit_rdpcm_enabled = static_cast<int>(read_bit(br));
    sps->explicit_rdpcm_enabled = static_cast<int>(read_bit(br));
    sps->extended_precision_processing = static_cast<int>(read_bit(br));
    sps->intra_smoothing_disabled = static_cast<int>(read_bit(br));
    sps->high_precision_offsets_enabled = static_cast<int>(read_bit(br));
    sps->persistent_rice_adaptation_enabled = static_cast<int>(read_bit(br));
    sps->cabac_bypass_alignment_enabled = static_cast<int>(read_bit(br));
}

// Computes values that are not in the bitstream. Sizes in coding tree blocks round up so that a
// partial block at the edge counts: 1080 lines with 64x64 blocks give (1080 + 63) / 64 = 17 rows.
void derive_sps(HevcSps *sps)
{
    sps->ctb_log2_size = sps->log2_min_cb_size + sps->log2_diff_max_min_cb_size;
    const int ctb = 1 << sps->ctb_log2_size;
    sps->ctb_width = (sps->width + ctb - 1) / ctb;
    sps->ctb_height = (sps->height + ctb - 1) / ctb;
    sps->cropped_width = sps->width - sps->conf_win_left - sps->conf_win_right;
    sps->cropped_height = sps->height - sps->conf_win_top - sps->conf_win_bottom;
}

// Parses the SPS from the picture size onward. The order is fixed by the syntax, and later helpers
// rely on fields set by earlier ones. Overrun is left for hevc_parse_sps to check, since the last
// reads here are not followed by a test.
int parse_sps_body(BitReader *br, HevcSps *sps)
{
    int ret;
    if ((ret = parse_sps_sizes(br, sps)) < 0 || (ret = parse_sub_layer_ordering(br, sps)) < 0 ||
        (ret = parse_block_sizes(br, sps)) < 0)
        return ret;
    sps->scaling_list_enabled = static_cast<int>(read_bit(br));
    if (sps->scaling_list_enabled) {
        // Defaults are loaded even when no lists are coded, because an enabled scaling list
        // without data means the default matrices.
        hevc_default_scaling_list(&sps->scaling_list);
        sps->scaling_list_data_present = static_cast<int>(read_bit(br));
        if (sps->scaling_list_data_present &&
            (ret = parse_scaling_list(br, &sps->scaling_list)) < 0)
            return ret;
    }
    sps->amp_enabled = static_cast<int>(read_bit(br));
    sps->sample_adaptive_offset_enabled = static_cast<int>(read_bit(br));
    sps->pcm_enabled = static_cast<int>(read_bit(br));
    if (sps->pcm_enabled && (ret = parse_pcm(br, sps)) < 0)
        return ret;
    const uint32_t nrps = read_ue(br);
    if (nrps > HEVC_MAX_SHORT_TERM_RPS)
        return ERR_INVALIDDATA;
    // The count must be stored before the loop, since hevc_parse_st_rps compares idx with it to
    // tell an SPS entry from a set coded outside the SPS table.
    sps->num_short_term_rps = static_cast<int>(nrps);
    for (int i = 0; i < sps->num_short_term_rps; i++)
        if ((ret = hevc_parse_st_rps(br, i, sps, &sps->st_rps[i])) < 0)
            return ret;
    sps->long_term_ref_pics_present = static_cast<int>(read_bit(br));
    if (sps->long_term_ref_pics_present && (ret = parse_long_term_sps(br, sps)) < 0)
        return ret;
    sps->temporal_mvp_enabled = static_cast<int>(read_bit(br));
    sps->strong_intra_smoothing_enabled = static_cast<int>(read_bit(br));
    sps->vui_present = static_cast<int>(read_bit(br));
    if (sps->vui_present && (ret = parse_vui(br, sps)) < 0)
        return ret;
    if (read_bit(br)) { // sps_extension_present
        sps->range_extension = static_cast<int>(read_bit(br));
        skip_bits(br, 7); // multilayer, 3d, scc, 4 more bits; their payloads are not needed
        if (sps->range_extension)
            parse_sps_range_extension(br, sps);
    }
    return 0;
}

} // namespace

// Parses one short-term reference picture set, either coded directly or predicted from an earlier
// one. In the result the negative POC deltas come first, then the positive ones, each group
// ordered from nearest to farthest. sps must already hold the buffering limits and the sets before
// idx.
int hevc_parse_st_rps(BitReader *br, int idx, const HevcSps *sps, HevcShortTermRps *rps)
{
    *rps = {};
    const int max_refs = sps->max_dec_pic_buffering[sps->max_sub_layers - 1];
    // Set 0 has nothing before it to predict from, so the flag is not in the stream for it.
    if (idx && read_bit(br)) { // inter_ref_pic_set_prediction_flag
        uint32_t delta_idx = 1;
        // Inside the SPS the reference is the set just before this one. Only a set with idx equal
        // to the table size, one past its end, may name a more distant reference.
        if (idx == sps->num_short_term_rps) {
            delta_idx = read_ue(br) + 1;
            if (delta_idx > uint32_t(idx))
                return ERR_INVALIDDATA;
        }
        const int sign = static_cast<int>(read_bit(br));
        const uint32_t abs = read_ue(br) + 1;
        if (abs > 32768)
            return ERR_INVALIDDATA;
        const int delta_rps = (1 - 2 * sign) * static_cast<int>(abs);
        const HevcShortTermRps *ref = &sps->st_rps[idx - delta_idx];
        const int n = ref->num_delta_pocs();
        uint8_t used[HEVC_MAX_REFS + 1], use_delta[HEVC_MAX_REFS + 1];
        // There are n + 1 flag groups: one per entry of the reference set, and a last one for the
        // picture that set belongs to, whose delta is delta_rps itself. The second bit is present
        // only if the first is 0, and a 0 there drops the entry.
        for (int j = 0; j <= n; j++) {
            used[j] = static_cast<uint8_t>(read_bit(br));
            use_delta[j] = used[j] ? 1 : static_cast<uint8_t>(read_bit(br));
        }
        int s0[HEVC_MAX_REFS * 2 + 1], s1[HEVC_MAX_REFS * 2 + 1];
        uint8_t u0[HEVC_MAX_REFS * 2 + 1], u1[HEVC_MAX_REFS * 2 + 1];
        int i = 0;
        const int nneg = ref->num_negative, npos = ref->num_positive;
        // Builds the negative list nearest first: former positive entries that turned negative, in
        // reverse, then delta_rps, then the former negative ones. With reference deltas -1, -3,
        // +2, delta_rps = -1 and all entries kept, this yields -1, -2, -4.
        for (int j = npos - 1; j >= 0; j--) {
            const int d = ref->delta_poc[nneg + j] + delta_rps;
            if (d < 0 && use_delta[nneg + j]) {
                s0[i] = d;
                u0[i++] = used[nneg + j];
            }
        }
        if (delta_rps < 0 && use_delta[n]) {
            s0[i] = delta_rps;
            u0[i++] = used[n];
        }
        for (int j = 0; j < nneg; j++) {
            const int d = ref->delta_poc[j] + delta_rps;
            if (d < 0 && use_delta[j]) {
                s0[i] = d;
                u0[i++] = used[j];
            }
        }
        const int neg = i;
        i = 0;
        // Mirror image for the positive list; the example above leaves +1 here. A sum of exactly 0
        // would be the current picture and goes into neither list.
        for (int j = nneg - 1; j >= 0; j--) {
            const int d = ref->delta_poc[j] + delta_rps;
            if (d > 0 && use_delta[j]) {
                s1[i] = d;
                u1[i++] = used[j];
            }
        }
        if (delta_rps > 0 && use_delta[n]) {
            s1[i] = delta_rps;
            u1[i++] = used[n];
        }
        for (int j = 0; j < npos; j++) {
            const int d = ref->delta_poc[nneg + j] + delta_rps;
            if (d > 0 && use_delta[nneg + j]) {
                s1[i] = d;
                u1[i++] = used[nneg + j];
            }
        }
        if (neg + i > HEVC_MAX_REFS || neg + i > max_refs)
            return ERR_INVALIDDATA;
        rps->num_negative = neg;
        rps->num_positive = i;
        for (int j = 0; j < neg; j++) {
            rps->delta_poc[j] = s0[j];
            rps->used[j] = u0[j];
        }
        for (int j = 0; j < i; j++) {
            rps->delta_poc[neg + j] = s1[j];
            rps->used[neg + j] = u1[j];
        }
        return br->overrun ? ERR_INVALIDDATA : 0;
    }
    const uint32_t neg = read_ue(br), pos = read_ue(br);
    if (neg > uint32_t(max_refs) || pos > uint32_t(max_refs) - neg)
        return ERR_INVALIDDATA;
    rps->num_negative = static_cast<int>(neg);
    rps->num_positive = static_cast<int>(pos);
    // Direct coding stores gaps less one, so deltas accumulate: coded gaps 0 and 1 give -1 and
    // then -3. The sum restarts at 0 for the positive half.
    int poc = 0;
    for (uint32_t j = 0; j < neg; j++) {
        const uint32_t d = read_ue(br) + 1;
        if (d > 32768)
            return ERR_INVALIDDATA;
        poc -= static_cast<int>(d);
        rps->delta_poc[j] = poc;
        rps->used[j] = static_cast<uint8_t>(read_bit(br));
    }
    poc = 0;
    for (uint32_t j = 0; j < pos; j++) {
        const uint32_t d = read_ue(br) + 1;
        if (d > 32768)
            return ERR_INVALIDDATA;
        poc += static_cast<int>(d);
        rps->delta_poc[neg + j] = poc;
        rps->used[neg + j] = static_cast<uint8_t>(read_bit(br));
    }
    return br->overrun ? ERR_INVALIDDATA : 0;
}

void hevc_default_scaling_list(HevcScalingList *sl)
{
    for (int size_id = 0; size_id < 4; size_id++)
        for (int m = 0; m < 6; m += size_id == 3 ? 3 : 1)
            set_default(sl, size_id, m);
}

// Parses a VPS, keeping the id, sub-layer count, profile and timing. The rest is read only as far
// as needed to reach the timing fields, and extension data is not looked at.
int hevc_parse_vps(const uint8_t *nal, size_t size, HevcVps *vps)
{
    // The NAL type is the six bits below the top bit of the first byte: 0x40 gives 32, a VPS. The
    // reads further down start at the first payload field, so HevcRbsp must leave the reader past
    // the NAL header.
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != HEVC_NAL_VPS)
        return ERR_INVALIDDATA;
    HevcRbsp r(nal, size);
    BitReader *br = &r.br;
    *vps = {};
    vps->vps_id = static_cast<int>(read_bits(br, 4));
    skip_bits(br, 8); // base layer flags, max_layers_minus1
    vps->max_sub_layers = static_cast<int>(read_bits(br, 3)) + 1;
    vps->temporal_id_nesting = static_cast<int>(read_bit(br));
    skip_bits(br, 16);
    if (vps->max_sub_layers > HEVC_MAX_SUB_LAYERS)
        return ERR_INVALIDDATA;
    parse_ptl(br, vps->max_sub_layers - 1, &vps->ptl);
    const bool all = read_bit(br);
    // Three buffering values per sub-layer, or for the top one alone; the decoder takes them from
    // the SPS instead, so they are dropped.
    for (int i = all ? 0 : vps->max_sub_layers - 1; i < vps->max_sub_layers; i++) {
        read_ue(br);
        read_ue(br);
        read_ue(br);
    }
    const uint32_t max_layer_id = read_bits(br, 6), sets = read_ue(br);
    if (sets > 1023)
        return ERR_INVALIDDATA;
    // One flag per layer id for each set. The coded count is one less than the number of sets,
    // because the first set has no flags. With sets = 2 and max_layer_id = 3, 8 bits are skipped.
    skip_bits(br, size_t{sets} * (max_layer_id + 1));
    vps->timing_info_present = static_cast<int>(read_bit(br));
    if (vps->timing_info_present) {
        vps->num_units_in_tick = read_bits(br, 32);
        vps->time_scale = read_bits(br, 32);
    }
    return br->overrun ? ERR_INVALIDDATA : 0;
}

// Parses an SPS into a caller-owned struct. On error the struct may be partly filled and must not
// be used.
int hevc_parse_sps(const uint8_t *nal, size_t size, HevcSps *sps)
{
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != HEVC_NAL_SPS)
        return ERR_INVALIDDATA;
    HevcRbsp r(nal, size);
    BitReader *br = &r.br;
    // Optional fields are written only when present in the stream, so clearing everything first
    // makes an absent flag read as 0.
    std::memset(static_cast<void *>(sps), 0, sizeof(*sps));
    // 2 is the code for "unspecified" in these fields, so it has to replace the zeros before the
    // optional VUI may overwrite it.
    sps->vui.colour_primaries = sps->vui.transfer_characteristics = sps->vui.matrix_coefficients =
        2;
    sps->vps_id = static_cast<int>(read_bits(br, 4));
    sps->max_sub_layers = static_cast<int>(read_bits(br, 3)) + 1;
    sps->temporal_id_nesting = static_cast<int>(read_bit(br));
    if (sps->max_sub_layers > HEVC_MAX_SUB_LAYERS)
        return ERR_INVALIDDATA;
    parse_ptl(br, sps->max_sub_layers - 1, &sps->ptl);
    const uint32_t id = read_ue(br), cf = read_ue(br);
    if (id >= HEVC_MAX_SPS || cf > 3)
        return ERR_INVALIDDATA;
    sps->sps_id = static_cast<int>(id);
    sps->chroma_format_idc = static_cast<int>(cf);
    if (cf == 3)
        sps->separate_colour_plane = static_cast<int>(read_bit(br));
    const int ret = parse_sps_body(br, sps);
    // Any failure in the body and any read past the end give the same error. The derived sizes are
    // computed only after this point, from fields that have passed their range checks.
    if (ret < 0 || br->overrun)
        return ERR_INVALIDDATA;
    derive_sps(sps);
    return 0;
}

// Finds which SPS a PPS refers to, because that SPS is needed before the PPS can be parsed in
// full. Returns -1 when the id cannot be read or is out of range. The NAL type is not tested; add
// has done that.
int hevc_pps_sps_id(const uint8_t *nal, size_t size)
{
    if (size < 3)
        return -1;
    // The two ids are the first fields of a PPS, so the first 16 bytes are enough for this lookup.
    HevcRbsp r(nal, size < 16 ? size : 16);
    BitReader *br = &r.br;
    read_ue(br);
    const uint32_t sps_id = read_ue(br);
    return br->overrun || sps_id >= HEVC_MAX_SPS ? -1 : static_cast<int>(sps_id);
}

namespace {

// Reads the tile grid and stores sizes in coding tree blocks, less one. A 1x1 grid is refused,
// because tiles_enabled promises more than one tile.
int parse_tiles(BitReader *br, const HevcSps *sps, HevcPps *pps)
{
    const uint32_t cols = read_ue(br) + 1, rows = read_ue(br) + 1;
    if (cols > HEVC_MAX_TILE_COLUMNS || rows > HEVC_MAX_TILE_ROWS ||
        cols > uint32_t(sps->ctb_width) || rows > uint32_t(sps->ctb_height) ||
        (cols == 1 && rows == 1))
        return ERR_INVALIDDATA;
    pps->num_tile_columns = static_cast<int>(cols);
    pps->num_tile_rows = static_cast<int>(rows);
    pps->uniform_spacing = static_cast<int>(read_bit(br));
    const int w = sps->ctb_width, h = sps->ctb_height;
    // Even spacing takes differences of rounded-down boundaries, so sizes differ by at most one
    // and add up to the picture. 10 blocks in 3 columns give boundaries 3, 6, 10 and widths 3, 3,
    // 4.
    if (pps->uniform_spacing) {
        for (int i = 0; i < int(cols); i++)
            pps->column_width_minus1[i] = ((i + 1) * w) / int(cols) - (i * w) / int(cols) - 1;
        for (int i = 0; i < int(rows); i++)
            pps->row_height_minus1[i] = ((i + 1) * h) / int(rows) - (i * h) / int(rows) - 1;
    } else {
        int64_t used = 0;
        for (int i = 0; i < int(cols) - 1; i++) {
            pps->column_width_minus1[i] = static_cast<int>(read_ue(br));
            used += int64_t{pps->column_width_minus1[i]} + 1;
        }
        if (used >= w)
            return ERR_INVALIDDATA;
        // The last column is not coded and takes what is left: with w = 10 and coded widths 3 and
        // 4, it stores 10 - 7 - 1 = 2, meaning 3 blocks. Rows work the same way.
        pps->column_width_minus1[cols - 1] = static_cast<int>(w - used - 1);
        used = 0;
        for (int i = 0; i < int(rows) - 1; i++) {
            pps->row_height_minus1[i] = static_cast<int>(read_ue(br));
            used += int64_t{pps->row_height_minus1[i]} + 1;
        }
        if (used >= h)
            return ERR_INVALIDDATA;
        pps->row_height_minus1[rows - 1] = static_cast<int>(h - used - 1);
    }
    pps->loop_filter_across_tiles_enabled = static_cast<int>(read_bit(br));
    return 0;
}

int parse_pps_range_extension(BitReader *br, HevcPps *pps)
{
    // This size is in the stream only when transform skip is on, so hevc_parse_pps must have read
    // that flag already. The stored log2 value is between 2 and 5.
    if (pps->transform_skip_enabled) {
        const uint32_t v = read_ue(br);
        if (v > 3)
            return ERR_INVALIDDATA;
        pps->log2_max_transform_skip_block_size = static_cast<int>(v) + 2;
    }
    pps->cross_component_prediction_enabled = static_cast<int>(read_bit(br));
    pps->chroma_qp_offset_list_enabled = static_cast<int>(read_bit(br));
    if (pps->chroma_qp_offset_list_enabled) {
        pps->diff_cu_chroma_qp_offset_depth = static_cast<int>(read_ue(br));
        const uint32_t len = read_ue(br) + 1;
        if (len > 6)
            return ERR_INVALIDDATA;
        pps->chroma_qp_offset_list_len = static_cast<int>(len);
        for (uint32_t i = 0; i < len; i++) {
            pps->cb_qp_offset_list[i] = read_se(br);
            pps->cr_qp_offset_list[i] = read_se(br);
            if (std::abs(pps->cb_qp_offset_list[i]) > 12 ||
                std::abs(pps->cr_qp_offset_list[i]) > 12)
                return ERR_INVALIDDATA;
        }
    }
    pps->log2_sao_offset_scale_luma = static_cast<int>(read_ue(br));
    pps->log2_sao_offset_scale_chroma = static_cast<int>(read_ue(br));
    if (pps->log2_sao_offset_scale_luma > 6 || pps->log2_sao_offset_scale_chroma > 6)
        return ERR_INVALIDDATA;
    return 0;
}

// Parses the PPS from the tile flags to the end. As in parse_sps_body, a final read past the end
// is caught by the caller.
int parse_pps_tail(BitReader *br, const HevcSps *sps, HevcPps *pps)
{
    int ret;
    pps->tiles_enabled = static_cast<int>(read_bit(br));
    pps->entropy_coding_sync_enabled = static_cast<int>(read_bit(br));
    // Without tiles the picture is a single tile covering all blocks, so tile loops need no
    // special case. parse_tiles overwrites these values.
    pps->num_tile_columns = pps->num_tile_rows = 1;
    pps->column_width_minus1[0] = sps->ctb_width - 1;
    pps->row_height_minus1[0] = sps->ctb_height - 1;
    if (pps->tiles_enabled && (ret = parse_tiles(br, sps, pps)) < 0)
        return ret;
    pps->loop_filter_across_slices_enabled = static_cast<int>(read_bit(br));
    pps->deblocking_filter_control_present = static_cast<int>(read_bit(br));
    if (pps->deblocking_filter_control_present) {
        pps->deblocking_filter_override_enabled = static_cast<int>(read_bit(br));
        pps->pps_deblocking_filter_disabled = static_cast<int>(read_bit(br));
        if (!pps->pps_deblocking_filter_disabled) {
            pps->beta_offset_div2 = read_se(br);
            pps->tc_offset_div2 = read_se(br);
            if (std::abs(pps->beta_offset_div2) > 6 || std::abs(pps->tc_offset_div2) > 6)
                return ERR_INVALIDDATA;
        }
    }
    pps->scaling_list_data_present = static_cast<int>(read_bit(br));
    if (pps->scaling_list_data_present) {
        hevc_default_scaling_list(&pps->scaling_list);
        if ((ret = parse_scaling_list(br, &pps->scaling_list)) < 0)
            return ret;
    }
    pps->lists_modification_present = static_cast<int>(read_bit(br));
    // The merge level is coded less 2 and may not exceed the coding tree block size, which is why
    // the SPS is needed here.
    const uint32_t pml = read_ue(br) + 2;
    if (pml > uint32_t(sps->ctb_log2_size))
        return ERR_INVALIDDATA;
    pps->log2_parallel_merge_level = static_cast<int>(pml);
    pps->slice_segment_header_extension_present = static_cast<int>(read_bit(br));
    if (read_bit(br)) { // pps_extension_present
        pps->range_extension = static_cast<int>(read_bit(br));
        skip_bits(br, 7);
        if (pps->range_extension && (ret = parse_pps_range_extension(br, pps)) < 0)
            return ret;
    }
    return 0;
}

} // namespace

// Parses a PPS against the SPS it names. A null sps or one with a different id is an error,
// because the limits and tile sizes below are taken from it.
int hevc_parse_pps(const uint8_t *nal, size_t size, const HevcSps *sps, HevcPps *pps)
{
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != HEVC_NAL_PPS)
        return ERR_INVALIDDATA;
    HevcRbsp r(nal, size);
    BitReader *br = &r.br;
    std::memset(static_cast<void *>(pps), 0, sizeof(*pps));
    const uint32_t id = read_ue(br), sps_id = read_ue(br);
    if (id >= HEVC_MAX_PPS || sps_id >= HEVC_MAX_SPS || !sps || sps->sps_id != int(sps_id))
        return ERR_INVALIDDATA;
    pps->pps_id = static_cast<int>(id);
    pps->sps_id = static_cast<int>(sps_id);
    pps->dependent_slice_segments_enabled = static_cast<int>(read_bit(br));
    pps->output_flag_present = static_cast<int>(read_bit(br));
    pps->num_extra_slice_header_bits = static_cast<int>(read_bits(br, 3));
    pps->sign_data_hiding_enabled = static_cast<int>(read_bit(br));
    pps->cabac_init_present = static_cast<int>(read_bit(br));
    const uint32_t l0 = read_ue(br) + 1, l1 = read_ue(br) + 1;
    if (l0 > 15 || l1 > 15)
        return ERR_INVALIDDATA;
    pps->num_ref_idx_l0_default_active = static_cast<int>(l0);
    pps->num_ref_idx_l1_default_active = static_cast<int>(l1);
    pps->init_qp_minus26 = read_se(br);
    // Higher bit depths extend the QP range downward by 6 per extra bit. For 10-bit luma the
    // offset is 12, so init_qp_minus26 may go down to -38; the upper limit stays 25.
    const int qp_bd_offset = 6 * (sps->bit_depth_luma - 8);
    if (pps->init_qp_minus26 < -(26 + qp_bd_offset) || pps->init_qp_minus26 > 25)
        return ERR_INVALIDDATA;
    pps->constrained_intra_pred = static_cast<int>(read_bit(br));
    pps->transform_skip_enabled = static_cast<int>(read_bit(br));
    pps->cu_qp_delta_enabled = static_cast<int>(read_bit(br));
    if (pps->cu_qp_delta_enabled) {
        const uint32_t d = read_ue(br);
        // Each depth step halves the block size at which a QP delta can be sent, so the depth
        // cannot exceed the number of splits from the largest to the smallest coding block.
        if (d > uint32_t(sps->log2_diff_max_min_cb_size))
            return ERR_INVALIDDATA;
        pps->diff_cu_qp_delta_depth = static_cast<int>(d);
    }
    pps->cb_qp_offset = read_se(br);
    pps->cr_qp_offset = read_se(br);
    if (std::abs(pps->cb_qp_offset) > 12 || std::abs(pps->cr_qp_offset) > 12)
        return ERR_INVALIDDATA;
    pps->slice_chroma_qp_offsets_present = static_cast<int>(read_bit(br));
    pps->weighted_pred = static_cast<int>(read_bit(br));
    pps->weighted_bipred = static_cast<int>(read_bit(br));
    pps->transquant_bypass_enabled = static_cast<int>(read_bit(br));
    const int ret = parse_pps_tail(br, sps, pps);
    return ret < 0 || br->overrun ? ERR_INVALIDDATA : 0;
}

// Maps bit depth and chroma format to a pixel format. Depths 8, 10 and 12 are covered; any other
// combination gives PIX_FMT_NONE, which the caller has to handle.
int hevc_pix_fmt(const HevcSps *sps)
{
    struct Entry {
        int depth, chroma, fmt;
    };
    static constexpr Entry table[] = {
        {8, 0, PIX_FMT_GRAY},         {8, 1, PIX_FMT_YUV420P},      {8, 2, PIX_FMT_YUV422P},
        {8, 3, PIX_FMT_YUV444P},      {10, 0, PIX_FMT_GRAY10LE},    {10, 1, PIX_FMT_YUV420P10LE},
        {10, 2, PIX_FMT_YUV422P10LE}, {10, 3, PIX_FMT_YUV444P10LE}, {12, 0, PIX_FMT_GRAY12LE},
        {12, 1, PIX_FMT_YUV420P12LE}, {12, 2, PIX_FMT_YUV422P12LE}, {12, 3, PIX_FMT_YUV444P12LE},
    };
    // The table has a single depth per entry, so mixed luma and chroma depths have no match.
    // Monochrome is exempt, as it has no chroma samples.
    if (sps->bit_depth_chroma != sps->bit_depth_luma && sps->chroma_format_idc)
        return PIX_FMT_NONE;
    for (const Entry &e : table)
        if (e.depth == sps->bit_depth_luma && e.chroma == sps->chroma_format_idc)
            return e.fmt;
    return PIX_FMT_NONE;
}

// Each set is parsed into a fresh object and moved into its slot only on success, so a broken NAL
// leaves the set stored under that id untouched. Returns 0, -ENOMEM or a parse error; other NAL
// types are reported as invalid data.
int HevcParamSets::add(const uint8_t *nal, size_t size)
{
    if (size < 3)
        return ERR_INVALIDDATA;
    const int type = (nal[0] >> 1) & 0x3F;
    int ret = ERR_INVALIDDATA;
    if (type == HEVC_NAL_VPS) {
        auto v = std::unique_ptr<HevcVps>(new (std::nothrow) HevcVps);
        if (!v)
            return -ENOMEM;
        // The index can be read from v in the same statement because std::move is only a cast;
        // ownership passes later, inside the assignment.
        if ((ret = hevc_parse_vps(nal, size, v.get())) == 0)
            vps[v->vps_id] = std::move(v);
    } else if (type == HEVC_NAL_SPS) {
        auto s = std::unique_ptr<HevcSps>(new (std::nothrow) HevcSps);
        if (!s)
            return -ENOMEM;
        if ((ret = hevc_parse_sps(nal, size, s.get())) == 0)
            sps[s->sps_id] = std::move(s);
    } else if (type == HEVC_NAL_PPS) {
        const int sps_id = hevc_pps_sps_id(nal, size);
        auto p = std::unique_ptr<HevcPps>(new (std::nothrow) HevcPps);
        if (!p)
            return -ENOMEM;
        // A negative id skips the parse and leaves ret at its initial error. An empty SPS slot
        // passes null, which hevc_parse_pps rejects.
        if (sps_id >= 0 && (ret = hevc_parse_pps(nal, size, sps[sps_id].get(), p.get())) == 0)
            pps[p->pps_id] = std::move(p);
    }
    return ret;
}
