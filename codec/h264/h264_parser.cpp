// The "h264" parser: access units out of an Annex B stream, with key frames (IDR pictures and
// recovery points), picture type and structure, sizes, pixel format, profile, level and
// reorder depth.
#include "codec/h264/h264_parser.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/h264/h264_ps.h"
#include "codec/h2645/au_splitter.h"
#include "codec/h2645/nal_walk.h"
#include "codec/h2645/presentation_order.h"
#include "codec/h2645/sei.h"
#include "util/frame.h"
#include "util/pixfmt/color_props.h"

namespace {

// SEI payload type that marks a point where decoding can begin without an IDR picture.
constexpr int SEI_RECOVERY_POINT = 6;
// Flag bits added to profile_idc, which fills only 8 bits, so bits 9 and 11 cannot collide with
// it: constrained baseline becomes 66 + 512 = 578.
constexpr int PROFILE_CONSTRAINED = 1 << 9;
constexpr int PROFILE_INTRA = 1 << 11;

// Picture order counts of frames for presentation times (types 0 and 2; type 1 and field
// pictures get none).
struct H264Order {
    PresentationOrder order;
    // Lets a stream joined at a non-IDR picture start an order too.
    bool first = true;
    int prev_msb = 0, prev_lsb = 0;  // of the last reference picture (type 0)
    int prev_frame_num = 0;          // type 2
};

// Parser state, built in place in impl_state. The unique_ptr arrays own the parameter sets; the
// view arrays hold the same pointers in the form h264_parse_slice_start takes, null for ids not
// stored yet.
struct H264Parser {
    H264Order order;
    AuSplitter sp;
    std::unique_ptr<H264Sps> sps[H264_MAX_SPS];
    std::unique_ptr<H264Pps> pps[H264_MAX_PPS];
    const H264Sps *sps_view[H264_MAX_SPS];
    const H264Pps *pps_view[H264_MAX_PPS];
};

// Tells the splitter whether the NAL unit at `h` begins a new access unit. `has_vcl` records that
// the current unit already has a slice: headers before the first slice stay with it, the same
// headers after a slice open the next unit. Reads two bytes, hence the 2 passed to
// au_splitter_init.
bool starts_au(const uint8_t *h, bool *has_vcl)
{
    const int type = h[0] & 0x1F;
    if (type == H264_NAL_SLICE || type == H264_NAL_IDR || type == H264_NAL_DPA) {
        // first_mb_in_slice is Exp-Golomb coded and 0 is the single bit 1, so this bit is set just
        // when the slice starts at macroblock 0. Later slices of a picture have it clear and do
        // not split it.
        const bool first_mb_zero = h[1] & 0x80;
        const bool starts = *has_vcl && first_mb_zero;
        *has_vcl = true;
        return starts;
    }
    const bool opens = (type >= H264_NAL_SEI && type <= H264_NAL_AUD) || (type >= 14 && type <= 18);
    if (opens && *has_vcl) {
        *has_vcl = false;
        return true;
    }
    return false;
}

// Rebuilds the full picture order count from its low bits by picking the high part that lands
// nearest the last reference picture. With max_lsb 16, previous msb 0 and lsb 14, a new lsb of 2
// lies 12 back, at least 8, so msb becomes 16 and the result is 18.
int poc_type0(H264Order *o, const H264Sps *sps, const H264SliceInfo &si, bool idr, bool ref)
{
    if (idr)
        o->prev_msb = o->prev_lsb = 0;
    const int max_lsb = 1 << sps->log2_max_poc_lsb;
    const int lsb = si.poc_lsb;
    int msb = o->prev_msb;
    if (lsb < o->prev_lsb && o->prev_lsb - lsb >= max_lsb / 2)
        msb += max_lsb;
    else if (lsb > o->prev_lsb && lsb - o->prev_lsb > max_lsb / 2)
        msb -= max_lsb;
    // Later counts are predicted from reference pictures, so others must leave the state alone.
    if (ref) {
        o->prev_msb = msb;
        o->prev_lsb = lsb;
    }
    return msb + lsb;
}

// The gap in frames (codec/h2645/presentation_order.h), or INT32_MIN.
int presentation_gap(H264Order *o, const H264Sps *sps, const H264SliceInfo &si, bool idr,
                     bool ref, int *place)
{
    const bool starts = idr || o->first;
    o->first = false;
    if (si.field_pic || (sps->poc_type != 0 && sps->poc_type != 2)) {
        presentation_lost(&o->order);
        return INT32_MIN;
    }
    const int reorder = h264_reorder_depth(sps);
    if (sps->poc_type == 2) // output order is decoding order
        return presentation_gap(&o->order, o->order.decoded, 1, starts, reorder, place);
    // Type 0 counts normally advance by 2 per frame, one for each field, hence 2 here against 1
    // above.
    return presentation_gap(&o->order, poc_type0(o, sps, si, idr, ref), 2, starts, reorder, place);
}

int h264_parser_open(ParserState *s)
{
    // The braces also null the view arrays, which the unknown-set check in h264_parse_slice_start
    // relies on.
    auto *p = new (s->impl_state) H264Parser{};
    au_splitter_init(&p->sp, starts_au, 2);
    return 0;
}

void h264_parser_close(ParserState *s)
{
    auto *p = static_cast<H264Parser *>(s->impl_state);
    au_splitter_free(&p->sp);
    // Placement new needs this explicit destructor call, which frees the parameter sets but not
    // impl_state itself.
    p->~H264Parser();
}

// Keeps a copy of a set under its id, already range-checked by the parse functions. A repeated id
// overwrites the same object, so its pointer in `view` stays valid. If allocation fails the view
// stays null and slices needing the set are rejected.
template <class Set, size_t N>
void store(std::unique_ptr<Set> (&slots)[N], const Set *(&view)[N], const Set &set, int id)
{
    if (!slots[id]) {
        slots[id].reset(new (std::nothrow) Set);
        if (!slots[id])
            return;
    }
    *slots[id] = set;
    view[id] = slots[id].get();
}

int profile_of(const H264Sps *sps)
{
    int p = sps->profile_idc;
    if (p == 66 && (sps->constraint_flags & 0x40))
        p |= PROFILE_CONSTRAINED;
    if ((p == 110 || p == 122 || p == 244 || p == 44) && (sps->constraint_flags & 0x10))
        p |= PROFILE_INTRA;
    return p;
}

void report_sps(ParserState *s, CodecContext *ctx, const H264Sps *sps)
{
    s->coded_width = sps->coded_width;
    s->coded_height = sps->coded_height;
    s->width = sps->width;
    s->height = sps->height;
    s->format = h264_pix_fmt(sps);
    if (!ctx)
        return;
    ctx->profile = profile_of(sps);
    ctx->level = sps->level_idc;
    // The depth only grows, so a later SPS cannot shrink it.
    ctx->has_b_frames = std::max(ctx->has_b_frames, h264_reorder_depth(sps));
    if (ctx->pix_fmt < 0)
        ctx->pix_fmt = s->format;
    if (sps->sar_num > 0 && sps->sar_den > 0 && !ctx->sample_aspect_ratio.num)
        ctx->sample_aspect_ratio = {sps->sar_num, sps->sar_den};
    if (!ctx->color_range)
        ctx->color_range = sps->video_full_range ? COLOR_RANGE_PC : COLOR_RANGE_TV;
    // 2 means unspecified and is replaced just as 0 is.
    if (!ctx->color_primaries || ctx->color_primaries == 2)
        ctx->color_primaries = sps->colour_primaries;
    if (!ctx->color_trc || ctx->color_trc == 2)
        ctx->color_trc = sps->transfer_characteristics;
    if (!ctx->colorspace || ctx->colorspace == 2)
        ctx->colorspace = sps->matrix_coefficients;
}

bool has_recovery_point(const uint8_t *nal, size_t len)
{
    std::vector<uint8_t> rbsp;
    nal_unescape(nal + 1, len - 1, &rbsp);
    bool found = false;
    for_each_sei_message(rbsp.data(), rbsp.size(), [&](int type, BitReader *) {
        found = found || type == SEI_RECOVERY_POINT;
    });
    return found;
}

// Describes one access unit. Parameter sets and SEI messages precede the slices, so they are
// handled first and the first readable slice header settles the rest.
void analyse(ParserState *s, CodecContext *ctx, H264Parser *p, const uint8_t *au, int size)
{
    s->is_key = 0;
    s->picture_type = 0;
    bool recovery = false;
    s->pts_dts_gap = INT32_MIN;
    for_each_nal(au, size_t(size), [&](const uint8_t *nal, size_t len) {
        if (len < 2)
            return true;
        const int type = nal[0] & 0x1F;
        if (type == H264_NAL_SPS) {
            H264Sps sps;
            // Parsing into a local keeps the stored set intact when the new one is damaged.
            if (h264_parse_sps(nal, len, &sps) == 0)
                store(p->sps, p->sps_view, sps, sps.sps_id);
            return true;
        }
        if (type == H264_NAL_PPS) {
            H264Pps pps;
            if (h264_parse_pps(nal, len, &pps) == 0)
                store(p->pps, p->pps_view, pps, pps.pps_id);
            return true;
        }
        if (type == H264_NAL_SEI) {
            recovery = recovery || has_recovery_point(nal, len);
            return true;
        }
        if (type != H264_NAL_SLICE && type != H264_NAL_IDR)
            return true;
        H264SliceInfo si;
        // Also fails when the slice names a set not stored yet; the picture's place is then
        // unknown, so the order is given up.
        if (h264_parse_slice_start(nal, len, p->sps_view, p->pps_view, &si) < 0) {
            presentation_lost(&p->order.order);
            return false;
        }
        // Neither pointer is null here, since h264_parse_slice_start succeeds only after finding
        // both sets.
        const H264Sps *sps = p->sps_view[p->pps_view[si.pps_id]->sps_id];
        report_sps(s, ctx, sps);
        // The two bits are nal_ref_idc, nonzero for a reference picture: header 0x65 gives 3, 0x01
        // gives 0.
        s->pts_dts_gap = presentation_gap(&p->order, sps, si, type == H264_NAL_IDR,
                                          (nal[0] >> 5) & 3, &s->output_number);
        s->is_key = type == H264_NAL_IDR || recovery;
        static constexpr int types[5] = {PICTURE_TYPE_P, PICTURE_TYPE_B, PICTURE_TYPE_I,
                                         PICTURE_TYPE_SP, PICTURE_TYPE_SI};
        s->picture_type = types[si.slice_type];
        s->picture_structure = si.field_pic ? (si.bottom_field ? 2 : 1) : 3;
        // Durations count fields: a frame lasts two.
        s->repeat_count = si.field_pic ? 0 : 1;
        return false;
    });
}

int h264_parse(ParserState *s, CodecContext *ctx, const uint8_t **out, int *out_size,
               const uint8_t *buf, int size)
{
    auto *p = static_cast<H264Parser *>(s->impl_state);
    // While no unit is complete, out_size is 0 and there is nothing to analyse.
    const int used = annexb_parse_step(s, &p->sp, out, out_size, buf, size);
    if (*out_size)
        analyse(s, ctx, p, *out, *out_size);
    return used;
}

} // namespace

const ParserDescriptor h264_parser = {
    .codec_ids = {CODEC_ID_H264},
    .priv_data_size = sizeof(H264Parser),
    .open = h264_parser_open,
    .parse = h264_parse,
    .close = h264_parser_close,
};
