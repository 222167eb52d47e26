// The "hevc" parser: access units out of an Annex B stream, with key frames (IRAP pictures and
// recovery points), picture type, sizes, pixel format, profile, level and reorder depth, and
// how far each picture's presentation follows its decoding (codec/h2645/presentation_order.h).
#include <algorithm>
#include <climits>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/h2645/au_splitter.h"
#include "codec/h2645/nal_walk.h"
#include "codec/h2645/presentation_order.h"
#include "codec/hevc/hevc_dpb.h"
#include "codec/hevc/hevc_parser.h"
#include "codec/hevc/hevc_ps.h"
#include "codec/hevc/hevc_sei.h"
#include "codec/hevc/hevc_slice.h"
#include "util/frame.h"
#include "util/pixfmt/color_props.h"

namespace {

// Picture order count state for presentation times (only that of the DPB is used).
struct HevcOrder {
    HevcDpb poc;
    PresentationOrder order;
    bool first = true, skipping_rasl = false;
};

// Lives in the parser's impl_state memory, where open constructs it and close destroys it. The
// parameter sets persist across access units, since later slices refer to them by id.
struct HevcParser {
    AuSplitter sp;
    HevcParamSets ps;
    HevcOrder order;
};

// The gap in frames, or INT32_MIN (a RASL picture that cannot be shown, or a stream whose
// counts do not step by one a frame: it gets no presentation times).
int presentation_gap(HevcOrder *o, const HevcSps *sps, const HevcSliceHeader *sh,
                     int *output_number)
{
    const int type = sh->nal_unit_type;
    const bool irap = hevc_is_irap(type);
    // The same rule as in hevc_dpb_start_picture, so RASL pictures are skipped here just when they
    // follow such an IRAP.
    const bool no_rasl = irap && (hevc_is_idr(type) || hevc_is_bla(type) || o->first);
    o->first = false;
    if (irap)
        o->skipping_rasl = no_rasl;
    // Returns before any count is computed, so a skipped picture leaves the order state alone.
    if ((type == HEVC_NAL_RASL_N || type == HEVC_NAL_RASL_R) && o->skipping_rasl)
        return INT32_MIN;
    const int poc = hevc_compute_poc(&o->poc, sps, sh, no_rasl);
    hevc_note_poc(&o->poc, sh, poc);
    // This is the overload taking a PresentationOrder, not a recursive call.
    return presentation_gap(&o->order, poc, 1, no_rasl,
                            sps->max_num_reorder[sps->max_sub_layers - 1], output_number);
}

// Decides from a NAL unit's first three bytes whether it begins a new access unit. has_vcl records
// whether the current unit already has a slice, and it carries over between calls.
bool starts_au(const uint8_t *h, bool *has_vcl)
{
    const int type = (h[0] >> 1) & 0x3F;
    const int layer = ((h[0] & 1) << 5) | (h[1] >> 3);
    if (layer)
        return false;
    if (type < 32) {
        // The top bit after the two-byte header marks a picture's first slice segment. A second
        // slice of the same picture has it clear and so does not split the picture.
        const bool first_slice = h[2] & 0x80;
        const bool starts = *has_vcl && first_slice;
        *has_vcl = true;
        return starts;
    }
    // Parameter sets, delimiters, prefix SEI and these reserved or unspecified types may only come
    // before a picture's slices, so one met after a slice belongs to the next access unit.
    const bool opens = (type >= HEVC_NAL_VPS && type <= HEVC_NAL_AUD) ||
                       type == HEVC_NAL_SEI_PREFIX || (type >= 41 && type <= 44) ||
                       (type >= 48 && type <= 55);
    // Clearing has_vcl makes the split happen once: for a slice followed by SPS, PPS and slice,
    // the boundary falls at the SPS alone.
    if (opens && *has_vcl) {
        *has_vcl = false;
        return true;
    }
    return false;
}

int hevc_parser_open(ParserState *s)
{
    // Constructed in place, because the members include C++ objects that raw memory would not set
    // up.
    auto *p = new (s->impl_state) HevcParser;
    au_splitter_init(&p->sp, starts_au, 3);
    // HevcDpb has no initializers of its own; this clears have_prev_tid0, which hevc_compute_poc
    // reads.
    hevc_dpb_init(&p->order.poc);
    return 0;
}

void hevc_parser_close(ParserState *s)
{
    auto *p = static_cast<HevcParser *>(s->impl_state);
    au_splitter_free(&p->sp);
    // Placement new needs an explicit destructor call; the memory itself is not freed here.
    p->~HevcParser();
}

// Copies the stream's properties out. The parser state is overwritten each time, while most
// context fields are filled only when unset, so values the caller already has win.
void report_sps(ParserState *s, CodecContext *ctx, const HevcSps *sps)
{
    s->coded_width = sps->width;
    s->coded_height = sps->height;
    s->width = sps->cropped_width;
    s->height = sps->cropped_height;
    s->format = hevc_pix_fmt(sps);
    if (!ctx)
        return;
    ctx->profile = sps->ptl.profile_idc;
    ctx->level = sps->ptl.level_idc;
    // The depth only grows, so a later SPS with less reordering does not lower it.
    ctx->has_b_frames = std::max(ctx->has_b_frames, sps->max_num_reorder[sps->max_sub_layers - 1]);
    if (ctx->pix_fmt < 0)
        ctx->pix_fmt = s->format;
    const HevcVui &v = sps->vui;
    if (sps->vui_present) {
        if (v.sar_num > 0 && v.sar_den > 0 && !ctx->sample_aspect_ratio.num)
            ctx->sample_aspect_ratio = {v.sar_num, v.sar_den};
        if (!ctx->color_range)
            ctx->color_range = v.video_full_range ? COLOR_RANGE_PC : COLOR_RANGE_TV;
        // Code 2 means unspecified, so it may be replaced just like 0.
        if (!ctx->color_primaries || ctx->color_primaries == 2)
            ctx->color_primaries = v.colour_primaries;
        if (!ctx->color_trc || ctx->color_trc == 2)
            ctx->color_trc = v.transfer_characteristics;
        if (!ctx->colorspace || ctx->colorspace == 2)
            ctx->colorspace = v.matrix_coefficients;
        // Both values must be nonzero and fit an int, as the cast needs. A time scale of 60000
        // with 1001 units per tick gives 60000/1001, about 59.94 frames a second.
        if (v.timing_info_present && v.num_units_in_tick && v.time_scale &&
            v.time_scale <= 0x7FFFFFFF && v.num_units_in_tick <= 0x7FFFFFFF && !ctx->framerate.num)
            ctx->framerate = {int(v.time_scale), int(v.num_units_in_tick)};
    } else if (!ctx->color_range) {
        // Without VUI the video counts as limited range, which is the default.
        ctx->color_range = COLOR_RANGE_TV;
    }
}

// Walks the access unit up to its first slice and describes the picture from that slice alone. The
// defaults set here remain when no slice is found or its header cannot be read.
void analyse(ParserState *s, CodecContext *ctx, HevcParser *p, const uint8_t *au, int size)
{
    s->is_key = 0;
    s->picture_type = 0;
    s->pts_dts_gap = INT32_MIN;
    bool recovery = false;
    for_each_nal(au, size_t(size), [&](const uint8_t *nal, size_t len) {
        if (len < 3)
            return true;
        const int type = (nal[0] >> 1) & 0x3F;
        if (type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS) {
            p->ps.add(nal, len); // a broken set is ignored; slices naming it say so
            return true;
        }
        if (type == HEVC_NAL_SEI_PREFIX) {
            HevcSei sei{};
            // A recovery point makes the picture a key frame even if it is not an IRAP; only
            // messages ahead of the first slice count.
            if (hevc_parse_sei(nal, len, 3, &sei) == 0 && sei.has_recovery_point)
                recovery = true;
            return true;
        }
        if (type >= 32)
            return true;
        HevcSliceHeader sh;
        if (hevc_parse_slice_header(nal, len, &p->ps, nullptr, &sh) < 0) {
            // This picture's count is unknown, so the order tracking is told before the walk
            // stops.
            presentation_lost(&p->order.order);
            return false;
        }
        const HevcPps *pps = p->ps.pps[sh.pps_id].get();
        const HevcSps *sps = p->ps.sps[pps->sps_id].get();
        report_sps(s, ctx, sps);
        // Advances the order state, so it must run once for each picture, in decoding order.
        s->pts_dts_gap = presentation_gap(&p->order, sps, &sh, &s->output_number);
        s->is_key = hevc_is_irap(type) || recovery;
        s->picture_type = sh.slice_type == HEVC_SLICE_I   ? PICTURE_TYPE_I
                          : sh.slice_type == HEVC_SLICE_P ? PICTURE_TYPE_P
                                                          : PICTURE_TYPE_B;
        s->picture_structure = 3; // frame
        return false;
    });
}

int hevc_parse(ParserState *s, CodecContext *ctx, const uint8_t **out, int *out_size,
               const uint8_t *buf, int size)
{
    auto *p = static_cast<HevcParser *>(s->impl_state);
    const int used = annexb_parse_step(s, &p->sp, out, out_size, buf, size);
    // A step may consume input without completing an access unit; then there is nothing to analyse
    // and the state keeps its last values.
    if (*out_size)
        analyse(s, ctx, p, *out, *out_size);
    return used;
}

} // namespace

const ParserDescriptor hevc_parser = {
    .codec_ids = {CODEC_ID_HEVC},
    .priv_data_size = sizeof(HevcParser),
    .open = hevc_parser_open,
    .parse = hevc_parse,
    .close = hevc_parser_close,
};
