/*
 * Turns the start of a VCL NAL unit into an HevcSliceHeader and locates the slice data behind it.
 * parse_slice resets the output, finds the PPS and SPS, then either parses an independent header
 * field by field or copies the previous independent one, and finishes with entry points, extension
 * and alignment. The helpers share one BitReader and one header, and they must run in bitstream
 * order, because later fields depend on earlier ones for their presence, width or range. Fields
 * that are not coded keep the zero of the reset unless a helper sets a default.
 * hevc_escaped_offset then converts the payload length back to a NAL position.
 */
#include "codec/hevc/hevc_slice.h"

#include <cstdlib>

#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_rbsp.h"
#include "util/error.h"

namespace {

// Smallest n with 2^n >= v, the width of a fixed-length field that tells v values apart: 5 and 8
// both give 3, while 0 and 1 give 0, so no bits are read.
int ceil_log2(int v)
{
    int n = 0;
    while ((1 << n) < v)
        n++;
    return n;
}

// Fills one run of entries from two sources: first those picked by index from the SPS table, then
// those coded in the slice. num_long_term_sps marks the border between the groups in the shared
// arrays.
int parse_long_term(BitReader *br, const HevcSps *sps, HevcSliceHeader *sh)
{
    // Marked before the two counts are read, so the size stored at the end covers the whole
    // long-term syntax, not just the entries.
    const size_t start = br->pos;
    if (sps->num_long_term_ref_pics_sps > 0) {
        const uint32_t n = read_ue(br);
        if (n > uint32_t(sps->num_long_term_ref_pics_sps))
            return ERR_INVALIDDATA;
        sh->num_long_term_sps = static_cast<int>(n);
    }
    const uint32_t pics = read_ue(br);
    if (pics + sh->num_long_term_sps > HEVC_MAX_LONG_TERM_SLICE)
        return ERR_INVALIDDATA;
    sh->num_long_term_pics = static_cast<int>(pics);
    const int total = sh->num_long_term_sps + sh->num_long_term_pics;
    const int idx_bits = ceil_log2(sps->num_long_term_ref_pics_sps);
    for (int i = 0; i < total; i++) {
        if (i < sh->num_long_term_sps) {
            // The index is not coded when the table has a single entry. Otherwise its width rounds
            // up, so with 5 entries 3 bits could also code 5 to 7, which the check below refuses
            // before the table is read.
            const int idx =
                sps->num_long_term_ref_pics_sps > 1 ? static_cast<int>(read_bits(br, idx_bits)) : 0;
            if (idx >= sps->num_long_term_ref_pics_sps)
                return ERR_INVALIDDATA;
            sh->poc_lsb_lt[i] = sps->lt_ref_pic_poc_lsb_sps[idx];
            sh->used_by_curr_pic_lt[i] = sps->used_by_curr_pic_lt_sps[idx];
        } else {
            sh->poc_lsb_lt[i] = static_cast<int>(read_bits(br, sps->log2_max_poc_lsb));
            sh->used_by_curr_pic_lt[i] = static_cast<uint8_t>(read_bit(br));
        }
        sh->delta_poc_msb_present[i] = static_cast<uint8_t>(read_bit(br));
        int cycle = sh->delta_poc_msb_present[i] ? static_cast<int>(read_ue(br)) : 0;
        if (cycle > (1 << 24))
            return ERR_INVALIDDATA;
        // Accumulated within each of the two groups (7-52).
        if (i != 0 && i != sh->num_long_term_sps)
            cycle += sh->delta_poc_msb_cycle_lt[i - 1];
        // Coded cycles 2, 1, 0 within one group are stored as 2, 3, 3; the first entry of each
        // group starts afresh.
        sh->delta_poc_msb_cycle_lt[i] = cycle;
    }
    sh->long_term_ref_pic_set_size = static_cast<int>(br->pos - start);
    return 0;
}

// Leaves the short-term set in force in sh->st_rps whichever source it came from, so
// count_pic_total_curr need not tell the cases apart.
int parse_rps(BitReader *br, const HevcSps *sps, HevcSliceHeader *sh)
{
    sh->pic_order_cnt_lsb = static_cast<int>(read_bits(br, sps->log2_max_poc_lsb));
    sh->short_term_ref_pic_set_sps_flag = static_cast<int>(read_bit(br));
    if (!sh->short_term_ref_pic_set_sps_flag) {
        const size_t start = br->pos;
        const int ret = hevc_parse_st_rps(br, sps->num_short_term_rps, sps, &sh->st_rps);
        if (ret < 0)
            return ret;
        sh->short_term_ref_pic_set_size = static_cast<int>(br->pos - start);
    } else {
        if (!sps->num_short_term_rps)
            return ERR_INVALIDDATA;
        // With just one set in the SPS no index is coded, and the zero from the reset in
        // parse_slice selects it.
        if (sps->num_short_term_rps > 1)
            sh->short_term_ref_pic_set_idx =
                static_cast<int>(read_bits(br, ceil_log2(sps->num_short_term_rps)));
        if (sh->short_term_ref_pic_set_idx >= sps->num_short_term_rps)
            return ERR_INVALIDDATA;
        sh->st_rps = sps->st_rps[sh->short_term_ref_pic_set_idx];
    }
    if (sps->long_term_ref_pics_present) {
        const int ret = parse_long_term(br, sps, sh);
        if (ret < 0)
            return ret;
    }
    if (sps->temporal_mvp_enabled)
        sh->slice_temporal_mvp_enabled = static_cast<int>(read_bit(br));
    return 0;
}

// Counts the pictures the current one may refer to: short-term flags 1, 0, 1 plus one used
// long-term entry give 3. It needs the sets from parse_rps. The total decides in parse_inter
// whether an inter slice is possible and how wide a list_entry is.
int count_pic_total_curr(const HevcSliceHeader *sh)
{
    int n = 0;
    for (int i = 0; i < sh->st_rps.num_delta_pocs(); i++)
        n += sh->st_rps.used[i];
    for (int i = 0; i < sh->num_long_term_sps + sh->num_long_term_pics; i++)
        n += sh->used_by_curr_pic_lt[i];
    return n;
}

// Needs slice_type and the final num_ref_idx_active, which fix how many flags are coded. An entry
// whose flag is clear keeps zero delta and offset from the reset.
int parse_weights(BitReader *br, const HevcSps *sps, HevcSliceHeader *sh)
{
    HevcPredWeightTable *w = &sh->pwt;
    const uint32_t denom = read_ue(br);
    if (denom > 7)
        return ERR_INVALIDDATA;
    w->luma_log2_weight_denom = static_cast<int>(denom);
    const bool chroma = sps->chroma_format_idc && !sps->separate_colour_plane;
    w->chroma_log2_weight_denom = w->luma_log2_weight_denom;
    if (chroma) {
        const int c = w->luma_log2_weight_denom + read_se(br);
        if (c < 0 || c > 7)
            return ERR_INVALIDDATA;
        w->chroma_log2_weight_denom = c;
    }
    // Half the offset range: 128 normally, or half the sample range with high precision offsets,
    // such as 512 for 10 bits.
    const int half_c = 1 << (sps->high_precision_offsets_enabled ? sps->bit_depth_chroma - 1 : 7);
    const int half_y = 1 << (sps->high_precision_offsets_enabled ? sps->bit_depth_luma - 1 : 7);
    for (int list = 0; list < (sh->slice_type == HEVC_SLICE_B ? 2 : 1); list++) {
        const int n = sh->num_ref_idx_active[list];
        // The flags of a whole list come before its first weight, luma then chroma, so they need
        // loops of their own.
        for (int i = 0; i < n; i++)
            w->luma_weight_flag[list][i] = static_cast<uint8_t>(read_bit(br));
        if (chroma)
            for (int i = 0; i < n; i++)
                w->chroma_weight_flag[list][i] = static_cast<uint8_t>(read_bit(br));
        for (int i = 0; i < n; i++) {
            if (w->luma_weight_flag[list][i]) {
                const int dw = read_se(br), off = read_se(br);
                if (dw < -128 || dw > 127 || off < -half_y || off >= half_y)
                    return ERR_INVALIDDATA;
                w->delta_luma_weight[list][i] = static_cast<int8_t>(dw);
                w->luma_offset[list][i] = static_cast<int16_t>(off);
            }
            // Without chroma planes the flags were never read and are still zero, so this also
            // skips the chroma part for such streams.
            if (!w->chroma_weight_flag[list][i])
                continue;
            for (int j = 0; j < 2; j++) {
                const int dw = read_se(br), doff = read_se(br);
                if (dw < -128 || dw > 127 || doff < -4 * half_c || doff >= 4 * half_c)
                    return ERR_INVALIDDATA;
                w->delta_chroma_weight[list][i][j] = static_cast<int8_t>(dw);
                const int weight = (1 << w->chroma_log2_weight_denom) + dw;
                // The offset is coded relative to a prediction from the weight. With half_c 128,
                // denominator 6, dw 16 and doff 10, weight is 80, the shifted product 160, and the
                // offset 128 - 160 + 10 = -22. The next line clips the result to -half_c..half_c -
                // 1.
                int off = half_c - ((half_c * weight) >> w->chroma_log2_weight_denom) + doff;
                off = off < -half_c ? -half_c : off > half_c - 1 ? half_c - 1 : off;
                w->chroma_offset[list][i][j] = static_cast<int16_t>(off);
            }
        }
    }
    return 0;
}

int parse_inter(BitReader *br, const HevcSps *sps, const HevcPps *pps, HevcSliceHeader *sh)
{
    const bool b = sh->slice_type == HEVC_SLICE_B;
    // The PPS defaults hold unless the override flag below replaces them. List 1 stays at 0 for a
    // P slice.
    sh->num_ref_idx_active[0] = pps->num_ref_idx_l0_default_active;
    sh->num_ref_idx_active[1] = b ? pps->num_ref_idx_l1_default_active : 0;
    if (read_bit(br)) { // num_ref_idx_active_override_flag
        for (int l = 0; l < (b ? 2 : 1); l++) {
            const uint32_t n = read_ue(br) + 1;
            if (n > 15)
                return ERR_INVALIDDATA;
            sh->num_ref_idx_active[l] = static_cast<int>(n);
        }
    }
    if (!sh->num_pic_total_curr)
        return ERR_INVALIDDATA; // an inter slice with nothing to refer to
    // With a single candidate there is nothing to reorder, so the flags are not coded. The entry
    // width comes from the candidate count, not from the number of active references, and 3
    // candidates take 2 bits, so the value 3 must be refused.
    if (pps->lists_modification_present && sh->num_pic_total_curr > 1) {
        const int bits = ceil_log2(sh->num_pic_total_curr);
        for (int l = 0; l < (b ? 2 : 1); l++) {
            sh->ref_pic_list_modification_flag[l] = static_cast<int>(read_bit(br));
            if (!sh->ref_pic_list_modification_flag[l])
                continue;
            for (int i = 0; i < sh->num_ref_idx_active[l]; i++) {
                const uint32_t e = read_bits(br, bits);
                if (e >= uint32_t(sh->num_pic_total_curr))
                    return ERR_INVALIDDATA;
                sh->list_entry[l][i] = static_cast<uint8_t>(e);
            }
        }
    }
    if (b)
        sh->mvd_l1_zero = static_cast<int>(read_bit(br));
    if (pps->cabac_init_present)
        sh->cabac_init = static_cast<int>(read_bit(br));
    // This default serves P slices, which never code the flag, and must be set before the active
    // count of the chosen list is looked up.
    sh->collocated_from_l0 = 1;
    if (sh->slice_temporal_mvp_enabled) {
        if (b)
            sh->collocated_from_l0 = static_cast<int>(read_bit(br));
        const int n = sh->num_ref_idx_active[sh->collocated_from_l0 ? 0 : 1];
        // With one active reference the index is not coded and stays 0.
        if (n > 1) {
            const uint32_t idx = read_ue(br);
            if (idx >= uint32_t(n))
                return ERR_INVALIDDATA;
            sh->collocated_ref_idx = static_cast<int>(idx);
        }
    }
    if ((pps->weighted_pred && sh->slice_type == HEVC_SLICE_P) || (pps->weighted_bipred && b)) {
        const int ret = parse_weights(br, sps, sh);
        if (ret < 0)
            return ret;
    }
    const uint32_t merge = read_ue(br);
    if (merge > 4)
        return ERR_INVALIDDATA;
    // Coded as the distance from five, so 0 to 4 give 5 down to 1 candidates.
    sh->max_num_merge_cand = 5 - static_cast<int>(merge);
    return 0;
}

int parse_qp_and_filters(BitReader *br, const HevcSps *sps, const HevcPps *pps, HevcSliceHeader *sh)
{
    sh->slice_qp_delta = read_se(br);
    // The lower limit drops by 6 for each luma bit above 8. With init_qp_minus26 at 0 and a delta
    // of -30 the QP is -4, accepted at 10 bits (limit -12) but refused at 8 bits (limit 0).
    const int qp = 26 + pps->init_qp_minus26 + sh->slice_qp_delta;
    if (qp < -6 * (sps->bit_depth_luma - 8) || qp > 51)
        return ERR_INVALIDDATA;
    if (pps->slice_chroma_qp_offsets_present) {
        sh->cb_qp_offset = read_se(br);
        sh->cr_qp_offset = read_se(br);
        // Both the slice offset and its sum with the PPS offset must lie within -12..12: a slice
        // offset of 8 passes alone but fails with a PPS offset of 6.
        if (std::abs(sh->cb_qp_offset) > 12 || std::abs(sh->cr_qp_offset) > 12 ||
            std::abs(sh->cb_qp_offset + pps->cb_qp_offset) > 12 ||
            std::abs(sh->cr_qp_offset + pps->cr_qp_offset) > 12)
            return ERR_INVALIDDATA;
    }
    if (pps->chroma_qp_offset_list_enabled)
        sh->cu_chroma_qp_offset_enabled = static_cast<int>(read_bit(br));
    if (pps->deblocking_filter_override_enabled)
        sh->deblocking_filter_override = static_cast<int>(read_bit(br));
    // PPS values are loaded first, so the override only has to replace what it codes. If it
    // disables deblocking, no offsets follow and the PPS ones remain.
    sh->deblocking_filter_disabled = pps->pps_deblocking_filter_disabled;
    sh->beta_offset_div2 = pps->beta_offset_div2;
    sh->tc_offset_div2 = pps->tc_offset_div2;
    if (sh->deblocking_filter_override) {
        sh->deblocking_filter_disabled = static_cast<int>(read_bit(br));
        if (!sh->deblocking_filter_disabled) {
            sh->beta_offset_div2 = read_se(br);
            sh->tc_offset_div2 = read_se(br);
            if (std::abs(sh->beta_offset_div2) > 6 || std::abs(sh->tc_offset_div2) > 6)
                return ERR_INVALIDDATA;
        }
    }
    sh->loop_filter_across_slices_enabled = pps->loop_filter_across_slices_enabled;
    // The flag is coded only when the PPS allows filtering across slices and SAO or deblocking is
    // active in this slice. It therefore has to come after the SAO flags and the final deblocking
    // state; testing the PPS value instead would shift the bits that follow.
    if (pps->loop_filter_across_slices_enabled &&
        (sh->sao_luma || sh->sao_chroma || !sh->deblocking_filter_disabled))
        sh->loop_filter_across_slices_enabled = static_cast<int>(read_bit(br));
    return 0;
}

// Parses the part a dependent segment inherits. The call order is the bitstream order: reference
// sets, SAO flags, inter fields, then QP and filters.
int parse_independent(BitReader *br, const HevcSps *sps, const HevcPps *pps, HevcSliceHeader *sh)
{
    skip_bits(br, pps->num_extra_slice_header_bits);
    const uint32_t type = read_ue(br);
    if (type > 2)
        return ERR_INVALIDDATA;
    sh->slice_type = static_cast<int>(type);
    // IRAP pictures hold only I slices when they are the first layer.
    if (hevc_is_irap(sh->nal_unit_type) && type != HEVC_SLICE_I)
        return ERR_INVALIDDATA;
    sh->pic_output_flag = 1;
    if (pps->output_flag_present)
        sh->pic_output_flag = static_cast<int>(read_bit(br));
    if (sps->separate_colour_plane)
        sh->colour_plane_id = static_cast<int>(read_bits(br, 2));
    int ret;
    // IDR slices code no picture order count or reference sets. Those fields stay zero, and the
    // count below comes out as 0.
    if (!hevc_is_idr(sh->nal_unit_type) && (ret = parse_rps(br, sps, sh)) < 0)
        return ret;
    sh->num_pic_total_curr = count_pic_total_curr(sh);
    if (sps->sample_adaptive_offset_enabled) {
        sh->sao_luma = static_cast<int>(read_bit(br));
        if (sps->chroma_format_idc && !sps->separate_colour_plane)
            sh->sao_chroma = static_cast<int>(read_bit(br));
    }
    if (type != HEVC_SLICE_I && (ret = parse_inter(br, sps, pps, sh)) < 0)
        return ret;
    return parse_qp_and_filters(br, sps, pps, sh);
}

int parse_entry_points(BitReader *br, const HevcSps *sps, const HevcPps *pps, HevcSliceHeader *sh)
{
    if (!pps->tiles_enabled && !pps->entropy_coding_sync_enabled)
        return 0;
    // The limit is the number of substreams less one, as the first needs no offset. With tiles and
    // entropy sync together there is one substream per CTB row in each tile column: 4 columns and
    // 17 rows allow at most 67 offsets.
    const uint32_t n = read_ue(br);
    int64_t max;
    if (pps->tiles_enabled && pps->entropy_coding_sync_enabled)
        max = int64_t{pps->num_tile_columns} * sps->ctb_height - 1;
    else if (pps->tiles_enabled)
        max = int64_t{pps->num_tile_columns} * pps->num_tile_rows - 1;
    else
        max = sps->ctb_height - 1;
    if (n > max || n > HEVC_MAX_ENTRY_POINTS)
        return ERR_INVALIDDATA;
    sh->num_entry_point_offsets = static_cast<int>(n);
    if (!n)
        return 0;
    const uint32_t len = read_ue(br) + 1;
    if (len > 32)
        return ERR_INVALIDDATA;
    sh->offset_len = static_cast<int>(len);
    // Each offset takes `len` bits: a count the payload cannot hold is refused before allocating.
    if (uint64_t{n} * len > bits_left(br))
        return ERR_INVALIDDATA;
    sh->entry_point_offset_minus1.resize(n);
    for (uint32_t i = 0; i < n; i++)
        sh->entry_point_offset_minus1[i] = read_bits(br, static_cast<int>(len));
    return 0;
}

} // namespace

namespace {

// Parses one complete attempt over the given bytes. prev must not be the same object as sh,
// because sh is cleared before prev is read. After an error sh may be partly filled.
int parse_slice(const uint8_t *nal, size_t size, const HevcParamSets *ps,
                const HevcSliceHeader *prev, HevcSliceHeader *sh)
{
    HevcRbsp r(nal, size);
    BitReader *br = &r.br;
    HevcSliceHeader fresh{};
    // Moving the vector into the blank header keeps its allocation for the next slice, while the
    // other fields return to zero, which the helpers rely on for syntax that is not coded.
    fresh.entry_point_offset_minus1.swap(sh->entry_point_offset_minus1);
    fresh.entry_point_offset_minus1.clear();
    *sh = std::move(fresh);
    sh->nal_unit_type = (nal[0] >> 1) & 0x3F;
    // The temporal id is coded plus one, so a coded 0 becomes -1 and is refused.
    sh->temporal_id = (nal[1] & 7) - 1;
    if (sh->temporal_id < 0)
        return ERR_INVALIDDATA;
    sh->first_slice_segment_in_pic = static_cast<int>(read_bit(br));
    if (hevc_is_irap(sh->nal_unit_type))
        sh->no_output_of_prior_pics = static_cast<int>(read_bit(br));
    const uint32_t pps_id = read_ue(br);
    if (pps_id >= HEVC_MAX_PPS || !ps->pps[pps_id])
        return ERR_INVALIDDATA;
    const HevcPps *pps = ps->pps[pps_id].get();
    // The PPS only names its SPS by id, and that slot may be empty, hence the check before use.
    const HevcSps *sps = ps->sps[pps->sps_id].get();
    if (!sps)
        return ERR_INVALIDDATA;
    sh->pps_id = static_cast<int>(pps_id);
    if (!sh->first_slice_segment_in_pic) {
        if (pps->dependent_slice_segments_enabled)
            sh->dependent_slice_segment = static_cast<int>(read_bit(br));
        const int ctbs = sps->ctb_width * sps->ctb_height;
        // The width follows from the picture size: 30 by 17 CTBs make 510 addresses and take 9
        // bits. Address 0 belongs to the first segment and is refused here, as are 510 and 511.
        const uint32_t addr = read_bits(br, ceil_log2(ctbs));
        if (addr == 0 || addr >= uint32_t(ctbs))
            return ERR_INVALIDDATA;
        sh->slice_segment_address = static_cast<int>(addr);
    }
    int ret;
    if (sh->dependent_slice_segment) {
        // The inherited fields were read under the PPS of prev, so a segment naming another PPS
        // cannot reuse them.
        if (!prev || prev->pps_id != sh->pps_id)
            return ERR_INVALIDDATA;
        // The copy from prev overwrites the whole header, so the values this segment read for
        // itself are saved here and restored after it. keep holds the vector's allocation
        // meanwhile, and the entry points copied from prev are dropped, since each segment codes
        // its own.
        const int addr = sh->slice_segment_address, type = sh->nal_unit_type;
        std::vector<uint32_t> keep;
        keep.swap(sh->entry_point_offset_minus1);
        *sh = *prev;
        sh->entry_point_offset_minus1.swap(keep);
        sh->entry_point_offset_minus1.clear();
        sh->first_slice_segment_in_pic = 0;
        sh->dependent_slice_segment = 1;
        sh->slice_segment_address = addr;
        sh->nal_unit_type = type;
        sh->num_entry_point_offsets = 0;
        sh->offset_len = 0;
    } else if ((ret = parse_independent(br, sps, pps, sh)) < 0) {
        return ret;
    }
    // Dependent and independent segments both continue here, with the reader just past their own
    // fields.
    if ((ret = parse_entry_points(br, sps, pps, sh)) < 0)
        return ret;
    if (pps->slice_segment_header_extension_present) {
        const uint32_t len = read_ue(br);
        if (len > 256)
            return ERR_INVALIDDATA;
        skip_bits(br, size_t{len} * 8);
    }
    // byte_alignment(): a one bit, then zeros.
    if (!read_bit(br))
        return ERR_INVALIDDATA;
    byte_align(br);
    // Running out of data is checked once here for the fields read above, so their values count
    // only if this passes.
    if (br->overrun)
        return ERR_INVALIDDATA;
    // The reader is byte aligned at this point, so the division is exact and gives the offset of
    // the first slice data byte in the unescaped payload.
    sh->header_rbsp_bytes = br->pos / 8;
    return 0;
}

} // namespace

int hevc_parse_slice_header(const uint8_t *nal, size_t size, const HevcParamSets *ps,
                            const HevcSliceHeader *prev, HevcSliceHeader *sh)
{
    // Two header bytes and at least one payload byte are required, which also lets parse_slice
    // read nal[0] and nal[1].
    if (size < 3 || !hevc_is_vcl((nal[0] >> 1) & 0x3F))
        return ERR_INVALIDDATA;
    // Headers are short: unescape a prefix first, the whole slice only when that ran out.
    constexpr size_t prefix = 256;
    // A failure on the prefix may just mean that the cut fell inside the header, for instance in a
    // long entry point list, so every error leads to a second attempt on the whole unit. That
    // attempt resets sh again, and its result is the one returned.
    if (size > prefix) {
        const int ret = parse_slice(nal, prefix, ps, prev, sh);
        if (ret == 0)
            return 0;
    }
    return parse_slice(nal, size, ps, prev, sh);
}

size_t hevc_escaped_offset(const uint8_t *nal, size_t size, size_t rbsp_offset)
{
    // i walks the escaped NAL unit from behind its header, while n counts only payload bytes that
    // survive unescaping. If the data ends first, the result is the end of the unit.
    size_t i = 2, n = 0;
    int zeros = 0;
    while (i < size && n < rbsp_offset) {
        const uint8_t b = nal[i++];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        n++;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // An emulation-prevention byte right at the boundary belongs to the header.
    if (i + 1 < size && zeros >= 2 && nal[i] == 3)
        i++;
    return i;
}
