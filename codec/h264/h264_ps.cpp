/*
 * Reads H.264 parameter sets and the start of slice headers from single NAL units, and derives
 * reorder depth and pixel format from a parsed SPS. Each parse function removes emulation
 * prevention through Rbsp, then reads fields strictly in bitstream order, since one skipped or
 * misjudged field would shift those after it. Reading past the end is noted in the reader's
 * `overrun` flag, which is tested before success is returned. A slice header can be read only once
 * its PPS, and the SPS that PPS names, are in the caller's lists, because they set the width and
 * presence of its fields. On failure the output struct may be partly filled and must not be used.
 */
#include "codec/h264/h264_ps.h"

#include <vector>

#include "codec/h2645/bit_reader.h"
#include "codec/h2645/nal.h"
#include "codec/h2645/vui.h"
#include "util/error.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Holds the unescaped bytes together with the reader that runs over them, so the buffer lives as
// long as the reader. A unit no longer than its header gives an empty buffer.
struct Rbsp {
    std::vector<uint8_t> bytes;
    BitReader br;
    Rbsp(const uint8_t *nal, size_t size, size_t header)
    {
        if (size > header)
            nal_unescape(nal + header, size - header, &bytes);
        bit_reader_init(&br, bytes.data(), bytes.size());
    }
};

// Steps over one scaling list without keeping it. Once `next` becomes 0 the remaining entries
// repeat `last` and have no bits in the stream: a first delta of -8 gives (8 - 8 + 256) % 256 = 0,
// so nothing more is read for that list.
void skip_scaling_list(BitReader *br, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !br->overrun; j++) {
        if (next) {
            const int delta = read_se(br);
            next = (last + delta + 256) % 256;
        }
        last = next ? next : last;
    }
}

// Profiles whose SPS carries chroma format, bit depths and scaling lists. A wrong answer here
// would make h264_parse_sps misread the rest of the set.
bool high_profile(int p)
{
    switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
    }
}

// Steps over HRD parameters, needed only to reach the fields behind them. The count is widened to
// 64 bits so that adding 1 cannot wrap to 0.
void parse_hrd(BitReader *br)
{
    const uint64_t cpb_cnt = uint64_t{read_ue(br)} + 1;
    if (cpb_cnt > 32) {
        // This function returns nothing, so it reports a bad count through the flag that
        // h264_parse_sps tests at the end.
        br->overrun = true;
        return;
    }
    skip_bits(br, 8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpb_cnt && !br->overrun; i++) {
        read_ue(br);
        read_ue(br);
        read_bit(br);
    }
    skip_bits(br, 20); // four delay and length fields
}

// Reads the VUI fields in stream order, dropping those H264Sps has no place for. Absent fields
// keep the defaults that h264_parse_sps set beforehand.
void parse_vui(BitReader *br, H264Sps *sps)
{
    if (read_bit(br)) // aspect_ratio_info_present
        read_sample_aspect_ratio(br, &sps->sar_num, &sps->sar_den);
    if (read_bit(br)) // overscan_info_present
        read_bit(br);
    if (read_bit(br)) { // video_signal_type_present
        // video_format, three bits, not kept.
        skip_bits(br, 3);
        sps->video_full_range = static_cast<int>(read_bit(br));
        if (read_bit(br)) {
            sps->colour_primaries = static_cast<int>(read_bits(br, 8));
            sps->transfer_characteristics = static_cast<int>(read_bits(br, 8));
            sps->matrix_coefficients = static_cast<int>(read_bits(br, 8));
        }
    }
    if (read_bit(br)) { // chroma_loc_info_present
        read_ue(br);
        read_ue(br);
    }
    sps->timing_info_present = static_cast<int>(read_bit(br));
    if (sps->timing_info_present) {
        sps->num_units_in_tick = read_bits(br, 32);
        sps->time_scale = read_bits(br, 32);
        sps->fixed_frame_rate = static_cast<int>(read_bit(br));
    }
    const bool nal_hrd = read_bit(br);
    if (nal_hrd)
        parse_hrd(br);
    const bool vcl_hrd = read_bit(br);
    if (vcl_hrd)
        parse_hrd(br);
    // Present if either HRD was, and once even if both were.
    if (nal_hrd || vcl_hrd)
        read_bit(br); // low_delay_hrd
    read_bit(br);     // pic_struct_present
    // Leaving here keeps max_num_reorder_frames at -1, so h264_reorder_depth falls back to the
    // profile and reference count.
    if (bits_left(br) == 0)
        return; // some encoders stop here
    sps->bitstream_restriction = static_cast<int>(read_bit(br));
    if (sps->bitstream_restriction) {
        read_bit(br);
        for (int i = 0; i < 4; i++)
            read_ue(br);
        sps->max_num_reorder_frames = static_cast<int>(read_ue(br));
        sps->max_dec_frame_buffering = static_cast<int>(read_ue(br));
        if (sps->max_num_reorder_frames > 16 || sps->max_dec_frame_buffering > 16)
            br->overrun = true;
    }
}

} // namespace

// Range checks come before values are narrowed to int or used as a width or loop bound. The caller
// may store the set under sps_id without checking the id again.
int h264_parse_sps(const uint8_t *nal, size_t size, H264Sps *sps)
{
    if (size < 4 || (nal[0] & 0x1F) != H264_NAL_SPS)
        return ERR_INVALIDDATA;
    Rbsp r(nal, size, 1);
    BitReader *br = &r.br;
    *sps = {};
    sps->profile_idc = static_cast<int>(read_bits(br, 8));
    sps->constraint_flags = static_cast<int>(read_bits(br, 8));
    sps->level_idc = static_cast<int>(read_bits(br, 8));
    const uint32_t id = read_ue(br);
    if (id >= H264_MAX_SPS)
        return ERR_INVALIDDATA;
    sps->sps_id = static_cast<int>(id);
    // Other profiles do not send these fields; they imply 4:2:0 with 8 bits.
    sps->chroma_format_idc = 1;
    sps->bit_depth_luma = sps->bit_depth_chroma = 8;
    sps->colour_primaries = sps->transfer_characteristics = sps->matrix_coefficients = 2;
    // Distinguishes "not signalled" from a signalled depth of 0.
    sps->max_num_reorder_frames = -1;
    if (high_profile(sps->profile_idc)) {
        const uint32_t cf = read_ue(br);
        if (cf > 3)
            return ERR_INVALIDDATA;
        sps->chroma_format_idc = static_cast<int>(cf);
        if (cf == 3)
            sps->separate_colour_plane = static_cast<int>(read_bit(br));
        // Declarators are evaluated left to right, so luma is read before chroma, as the stream
        // has them. Accepted depths are 8 to 14.
        const uint64_t bl = uint64_t{read_ue(br)} + 8, bc = uint64_t{read_ue(br)} + 8;
        if (bl > 14 || bc > 14)
            return ERR_INVALIDDATA;
        sps->bit_depth_luma = static_cast<int>(bl);
        sps->bit_depth_chroma = static_cast<int>(bc);
        read_bit(br); // qpprime_y_zero_transform_bypass
        if (read_bit(br)) {
            // Six 4x4 lists of 16 entries come first, then 8x8 lists of 64: two normally, six for
            // 4:4:4.
            for (int i = 0; i < (cf != 3 ? 8 : 12) && !br->overrun; i++)
                if (read_bit(br))
                    skip_scaling_list(br, i < 6 ? 16 : 64);
        }
    }
    const uint64_t lfn = uint64_t{read_ue(br)} + 4;
    if (lfn > 16)
        return ERR_INVALIDDATA;
    sps->log2_max_frame_num = static_cast<int>(lfn);
    const uint32_t poc_type = read_ue(br);
    if (poc_type > 2)
        return ERR_INVALIDDATA;
    sps->poc_type = static_cast<int>(poc_type);
    if (poc_type == 0) {
        const uint64_t l = uint64_t{read_ue(br)} + 4;
        if (l > 16)
            return ERR_INVALIDDATA;
        sps->log2_max_poc_lsb = static_cast<int>(l);
    } else if (poc_type == 1) {
        // Type 1 offsets are read only to move past them.
        sps->delta_pic_order_always_zero = static_cast<int>(read_bit(br));
        read_se(br);
        read_se(br);
        const uint32_t n = read_ue(br);
        if (n > 255)
            return ERR_INVALIDDATA;
        for (uint32_t i = 0; i < n && !br->overrun; i++)
            read_se(br);
    }
    const uint32_t refs = read_ue(br);
    if (refs > 16)
        return ERR_INVALIDDATA;
    sps->max_num_ref_frames = static_cast<int>(refs);
    read_bit(br); // gaps_in_frame_num_allowed
    // Height is counted in map units, which cover two macroblock rows when the stream may contain
    // fields. 34 units with frame_mbs_only 0 give 34 * 16 * 2 = 1088 lines; progressive video
    // needs 68 units for the same height.
    const uint64_t mbw = uint64_t{read_ue(br)} + 1, mbh_units = uint64_t{read_ue(br)} + 1;
    sps->frame_mbs_only = static_cast<int>(read_bit(br));
    if (!sps->frame_mbs_only)
        sps->mb_adaptive_frame_field = static_cast<int>(read_bit(br));
    read_bit(br); // direct_8x8_inference
    const uint64_t w = mbw * 16, h = mbh_units * 16 * (2 - sps->frame_mbs_only);
    // Overrun is tested here too, so sizes from a truncated set are not used. The limit also keeps
    // the later int casts in range.
    if (br->overrun || w > 16384 || h > 16384)
        return ERR_INVALIDDATA;
    sps->coded_width = static_cast<int>(w);
    sps->coded_height = static_cast<int>(h);
    if (read_bit(br)) { // frame_cropping
        const uint32_t l = read_ue(br), rr = read_ue(br), t = read_ue(br), b = read_ue(br);
        const int cf = sps->separate_colour_plane ? 0 : sps->chroma_format_idc;
        // Cropping is coded in chroma sample units, doubled vertically when fields are possible.
        // For 4:2:0 progressive video uy is 2, so a bottom offset of 4 removes 8 lines and 1088
        // becomes 1080. Separately coded planes count like monochrome, in single luma samples.
        const uint64_t ux = cf == 1 || cf == 2 ? 2 : 1;
        const uint64_t uy = (cf == 1 ? 2 : 1) * uint64_t(2 - sps->frame_mbs_only);
        // Using >= ensures that at least one column and one row remain.
        if ((uint64_t{l} + rr) * ux >= w || (uint64_t{t} + b) * uy >= h)
            return ERR_INVALIDDATA;
        sps->crop_left = static_cast<int>(l * ux);
        sps->crop_right = static_cast<int>(rr * ux);
        sps->crop_top = static_cast<int>(t * uy);
        sps->crop_bottom = static_cast<int>(b * uy);
    }
    sps->width = sps->coded_width - sps->crop_left - sps->crop_right;
    sps->height = sps->coded_height - sps->crop_top - sps->crop_bottom;
    if (read_bit(br))
        parse_vui(br, sps);
    return br->overrun ? ERR_INVALIDDATA : 0;
}

// Needs no SPS: only its id is kept, and h264_parse_slice_start looks it up later. A PPS may
// therefore arrive before the SPS it names.
int h264_parse_pps(const uint8_t *nal, size_t size, H264Pps *pps)
{
    if (size < 2 || (nal[0] & 0x1F) != H264_NAL_PPS)
        return ERR_INVALIDDATA;
    Rbsp r(nal, size, 1);
    BitReader *br = &r.br;
    *pps = {};
    const uint32_t id = read_ue(br), sid = read_ue(br);
    if (id >= H264_MAX_PPS || sid >= H264_MAX_SPS)
        return ERR_INVALIDDATA;
    pps->pps_id = static_cast<int>(id);
    pps->sps_id = static_cast<int>(sid);
    pps->entropy_coding_mode = static_cast<int>(read_bit(br));
    pps->bottom_field_pic_order_in_frame_present = static_cast<int>(read_bit(br));
    const uint64_t groups = uint64_t{read_ue(br)} + 1;
    if (groups > 8)
        return ERR_INVALIDDATA;
    pps->num_slice_groups = static_cast<int>(groups);
    // The fields after this point stay 0 for such streams.
    if (groups > 1) {
        // Slice-group maps (baseline FMO) are not needed to find pictures: stop here.
        return br->overrun ? ERR_INVALIDDATA : 0;
    }
    const uint64_t l0 = uint64_t{read_ue(br)} + 1, l1 = uint64_t{read_ue(br)} + 1;
    if (l0 > 32 || l1 > 32)
        return ERR_INVALIDDATA;
    pps->num_ref_idx_l0_default = static_cast<int>(l0);
    pps->num_ref_idx_l1_default = static_cast<int>(l1);
    pps->weighted_pred = static_cast<int>(read_bit(br));
    pps->weighted_bipred_idc = static_cast<int>(read_bits(br, 2));
    read_se(br); // pic_init_qp
    read_se(br); // pic_init_qs
    read_se(br); // chroma_qp_index_offset
    // Deblocking control and constrained intra prediction flags, not kept.
    read_bit(br);
    read_bit(br);
    pps->redundant_pic_cnt_present = static_cast<int>(read_bit(br));
    // The 8x8 transform flag is an optional extension. Without this test the stop bit of a shorter
    // PPS would be taken for the flag.
    if (more_rbsp_data(br))
        pps->transform_8x8_mode = static_cast<int>(read_bit(br));
    return br->overrun ? ERR_INVALIDDATA : 0;
}

int h264_reorder_depth(const H264Sps *sps)
{
    // A signalled 0 counts as an answer; only -1 goes on to the guesses below.
    if (sps->max_num_reorder_frames >= 0)
        return sps->max_num_reorder_frames;
    // Intra-only profiles and constrained baseline cannot reorder.
    if ((sps->profile_idc == 44 || sps->profile_idc == 66 || sps->profile_idc == 83 ||
         sps->profile_idc == 110 || sps->profile_idc == 122 || sps->profile_idc == 244) &&
        (sps->constraint_flags & 0x10))
        return 0;
    if (sps->profile_idc == 66 && (sps->constraint_flags & 0x40))
        return 0;
    // Reordering is assumed to reach as far as the reference frames: 4 give a depth of 4, while 0
    // still gives 1.
    return sps->max_num_ref_frames > 0 ? sps->max_num_ref_frames : 1;
}

// Looks for an exact match of luma depth and chroma format, so a depth without an entry, such as
// 9, gives PIX_FMT_NONE.
int h264_pix_fmt(const H264Sps *sps)
{
    const int d = sps->bit_depth_luma;
    const int cf = sps->chroma_format_idc;
    struct Entry {
        int depth, chroma, fmt;
    };
    static constexpr Entry table[] = {
        {8, 0, PIX_FMT_GRAY},         {8, 1, PIX_FMT_YUV420P},      {8, 2, PIX_FMT_YUV422P},
        {8, 3, PIX_FMT_YUV444P},      {10, 0, PIX_FMT_GRAY10LE},    {10, 1, PIX_FMT_YUV420P10LE},
        {10, 2, PIX_FMT_YUV422P10LE}, {10, 3, PIX_FMT_YUV444P10LE}, {12, 0, PIX_FMT_GRAY12LE},
        {12, 1, PIX_FMT_YUV420P12LE}, {12, 2, PIX_FMT_YUV422P12LE}, {12, 3, PIX_FMT_YUV444P12LE},
    };
    for (const Entry &e : table)
        if (e.depth == d && e.chroma == cf)
            return e.fmt;
    return PIX_FMT_NONE;
}

// Follows the slice's PPS id to the PPS and from there to the SPS, whose fields decide how the
// remaining bits are laid out. Both lists are indexed by id, with null for unknown sets.
int h264_parse_slice_start(const uint8_t *nal, size_t size, const H264Sps *const *sps_list,
                           const H264Pps *const *pps_list, H264SliceInfo *out)
{
    if (size < 2)
        return ERR_INVALIDDATA;
    // The slice header start fits easily into the first bytes.
    Rbsp r(nal, size < 64 ? size : 64, 1);
    BitReader *br = &r.br;
    *out = {};
    const uint32_t first_mb = read_ue(br), type = read_ue(br), pps_id = read_ue(br);
    // Must come before pps_list is indexed.
    if (type > 9 || pps_id >= H264_MAX_PPS || br->overrun)
        return ERR_INVALIDDATA;
    out->first_mb = static_cast<int>(first_mb);
    out->slice_type = static_cast<int>(type % 5);
    out->pps_id = static_cast<int>(pps_id);
    const H264Pps *pps = pps_list[pps_id];
    const H264Sps *sps = pps ? sps_list[pps->sps_id] : nullptr;
    if (!sps)
        return ERR_INVALIDDATA;
    // colour_plane_id, present only with separate planes; leaving it unread would shift frame_num
    // by two bits.
    if (sps->separate_colour_plane)
        read_bits(br, 2);
    out->frame_num = static_cast<int>(read_bits(br, sps->log2_max_frame_num));
    if (!sps->frame_mbs_only) {
        out->field_pic = static_cast<int>(read_bit(br));
        if (out->field_pic)
            out->bottom_field = static_cast<int>(read_bit(br));
    }
    if ((nal[0] & 0x1F) == H264_NAL_IDR)
        out->idr_pic_id = static_cast<int>(read_ue(br));
    // For other types poc_lsb stays 0 and has no meaning.
    if (sps->poc_type == 0)
        out->poc_lsb = static_cast<int>(read_bits(br, sps->log2_max_poc_lsb));
    return br->overrun ? ERR_INVALIDDATA : 0;
}
