/*
 * Implements the entry points of a filter graph, through which the application feeds in decoded
 * video or audio frames. The stream's properties arrive as options or through
 * buffersrc_parameters_set, are validated by init, offered as the only choices in format
 * negotiation and then written to the output link. After that each added frame is checked against
 * those properties, referenced or moved into a new frame and sent down the link, optionally
 * running the graph at once. When the graph asks for a frame and none was pushed, activation
 * reports an empty source so that the caller knows to add more. Adding a null frame, or closing,
 * ends the stream at the last known time, and the eof flag then refuses anything further.
 */
#include "filter/buffer/buffersrc.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "filter/formats.h"
#include "util/audio/sample_format.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

// First queue length worth a warning; each warning raises the limit tenfold, so a growing queue
// logs at 100, 1000 and so on, not for every frame.
constexpr unsigned FIRST_QUEUE_WARNING = 100;

// Shared by the video and the audio source; each uses its own half of the properties, while time
// base, side data, end state and warning limit serve both.
struct BufferSourceContext {
    const Class *cls;
    Rational time_base;
    Rational frame_rate;
    // The video_size option is given the offset of w alone and fills both numbers, so h must stay
    // right behind w.
    int w, h;
    // A negative value means not set, which init_video refuses.
    int pix_fmt;
    Rational pixel_aspect;
    int color_space;
    int color_range;
    int alpha_mode;
    int sample_rate;
    int sample_fmt;
    // Only needed when no layout is given; together with a layout it must match the layout's
    // count.
    int channels;
    char *channel_layout_str;
    ChannelLayout ch_layout;
    // The source's own reference, released in uninit; config_props gives the link a separate one.
    BufferRef *hw_frames_ctx;
    FrameSideData **side_data;
    int nb_side_data;
    // Set when the application ends the stream or when the output is found closed; it is not
    // cleared again here.
    int eof;
    // End time of the last timed frame, in time_base units, reported as the timestamp of the end
    // of stream.
    int64_t last_pts;
    unsigned nb_failed_requests;
    // The properties of the last frame seen, to tell changes.
    int prev_w, prev_h, prev_fmt, prev_csp, prev_range, prev_alpha;
    // Set by a frame that differs from its predecessor and cleared once a frame matches the link
    // again.
    int changed;
    unsigned warning_limit;
};

constexpr int FV = OPTION_FILTERING | OPTION_VIDEO;
constexpr int FA = OPTION_FILTERING | OPTION_AUDIO;

#define OFF(x) offsetof(BufferSourceContext, x)
// The named constants belong to an option through the unit string at the end of the row, which is
// why "unknown" can appear for colour space, range and alpha mode with different values. Several
// names may share a value, such as "limited", "tv" and "mpeg".
const Option buffer_options[] = {
    {"width", nullptr, OFF(w), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, FV, nullptr},
    {"video_size", nullptr, OFF(w), OPT_TYPE_IMAGE_SIZE, {.str = nullptr}, 0, 0, FV, nullptr},
    {"height", nullptr, OFF(h), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, FV, nullptr},
    {"pix_fmt", nullptr, OFF(pix_fmt), OPT_TYPE_PIXEL_FMT, {.i64 = -1}, -1, INT_MAX, FV, nullptr},
    {"sar", "sample aspect ratio", OFF(pixel_aspect), OPT_TYPE_RATIONAL, {.dbl = 0}, 0, INT_MAX, FV, nullptr},
    {"pixel_aspect", "sample aspect ratio", OFF(pixel_aspect), OPT_TYPE_RATIONAL, {.dbl = 0}, 0, INT_MAX, FV, nullptr},
    {"time_base", nullptr, OFF(time_base), OPT_TYPE_RATIONAL, {.dbl = 0}, 0, INT_MAX, FV, nullptr},
    {"frame_rate", nullptr, OFF(frame_rate), OPT_TYPE_RATIONAL, {.dbl = 0}, 0, INT_MAX, FV, nullptr},
    {"colorspace", "select colorspace", OFF(color_space), OPT_TYPE_INT, {.i64 = COLOR_SPACE_UNSPECIFIED}, 0, COLOR_SPACE_NB - 1, FV, "colorspace"},
    {"gbr", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_RGB}, 0, 0, FV, "colorspace"},
    {"bt709", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_BT709}, 0, 0, FV, "colorspace"},
    {"unknown", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_UNSPECIFIED}, 0, 0, FV, "colorspace"},
    {"fcc", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_FCC}, 0, 0, FV, "colorspace"},
    {"bt470bg", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_BT470BG}, 0, 0, FV, "colorspace"},
    {"smpte170m", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_SMPTE170M}, 0, 0, FV, "colorspace"},
    {"smpte240m", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_SMPTE240M}, 0, 0, FV, "colorspace"},
    {"ycgco", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_YCGCO}, 0, 0, FV, "colorspace"},
    {"ycgco-re", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_YCGCO_RE}, 0, 0, FV, "colorspace"},
    {"ycgco-ro", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_YCGCO_RO}, 0, 0, FV, "colorspace"},
    {"bt2020nc", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_BT2020_NCL}, 0, 0, FV, "colorspace"},
    {"bt2020c", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_BT2020_CL}, 0, 0, FV, "colorspace"},
    {"smpte2085", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_SMPTE2085}, 0, 0, FV, "colorspace"},
    {"chroma-derived-nc", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_CHROMA_DERIVED_NCL}, 0, 0, FV, "colorspace"},
    {"chroma-derived-c", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_CHROMA_DERIVED_CL}, 0, 0, FV, "colorspace"},
    {"ictcp", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_ICTCP}, 0, 0, FV, "colorspace"},
    {"ipt-c2", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_SPACE_IPT_C2}, 0, 0, FV, "colorspace"},
    {"range", "select color range", OFF(color_range), OPT_TYPE_INT, {.i64 = COLOR_RANGE_UNSPECIFIED}, 0, COLOR_RANGE_NB - 1, FV, "range"},
    {"unspecified", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_UNSPECIFIED}, 0, 0, FV, "range"},
    {"unknown", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_UNSPECIFIED}, 0, 0, FV, "range"},
    {"limited", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_TV}, 0, 0, FV, "range"},
    {"tv", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_TV}, 0, 0, FV, "range"},
    {"mpeg", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_TV}, 0, 0, FV, "range"},
    {"full", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_PC}, 0, 0, FV, "range"},
    {"pc", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_PC}, 0, 0, FV, "range"},
    {"jpeg", nullptr, 0, OPT_TYPE_CONST, {.i64 = COLOR_RANGE_PC}, 0, 0, FV, "range"},
    {"alpha_mode", "select alpha mode", OFF(alpha_mode), OPT_TYPE_INT, {.i64 = ALPHA_MODE_UNSPECIFIED}, 0, ALPHA_MODE_NB - 1, FV, "alpha"},
    {"unspecified", nullptr, 0, OPT_TYPE_CONST, {.i64 = ALPHA_MODE_UNSPECIFIED}, 0, 0, FV, "alpha"},
    {"unknown", nullptr, 0, OPT_TYPE_CONST, {.i64 = ALPHA_MODE_UNSPECIFIED}, 0, 0, FV, "alpha"},
    {"straight", nullptr, 0, OPT_TYPE_CONST, {.i64 = ALPHA_MODE_STRAIGHT}, 0, 0, FV, "alpha"},
    {"premultiplied", nullptr, 0, OPT_TYPE_CONST, {.i64 = ALPHA_MODE_PREMULTIPLIED}, 0, 0, FV, "alpha"},
    {nullptr},
};

// sample_fmt starts at -1 and sample_rate at 0, both of which init_audio refuses, so these two
// have to be set.
const Option abuffer_options[] = {
    {"time_base", nullptr, OFF(time_base), OPT_TYPE_RATIONAL, {.dbl = 0}, 0, INT_MAX, FA, nullptr},
    {"sample_rate", nullptr, OFF(sample_rate), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, FA, nullptr},
    {"sample_fmt", nullptr, OFF(sample_fmt), OPT_TYPE_SAMPLE_FMT, {.i64 = -1}, -1, INT_MAX, FA, nullptr},
    {"channel_layout", nullptr, OFF(channel_layout_str), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, FA, nullptr},
    {"channels", nullptr, OFF(channels), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, FA, nullptr},
    {nullptr},
};
#undef OFF

const Class buffer_class = {.name = "buffer", .instance_name_fn = default_instance_name, .options = buffer_options, .layout_version = LIBUTIL_VERSION_INT, .default_category = CLASS_CATEGORY_FILTER};
const Class abuffer_class = {.name = "abuffer", .instance_name_fn = default_instance_name, .options = abuffer_options, .layout_version = LIBUTIL_VERSION_INT, .default_category = CLASS_CATEGORY_FILTER};

BufferSourceContext *priv_of(FilterContext *ctx)
{
    return static_cast<BufferSourceContext *>(ctx->priv);
}

// Both parts must be positive: 1/25 passes, while 0/1 and 1/0 are refused.
int check_time_base(FilterContext *ctx, Rational tb)
{
    if (tb.num <= 0 || tb.den <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid time base %d/%d\n", tb.num, tb.den);
        return -EINVAL;
    }
    return 0;
}

// Supplies a printable name for the log messages, where a null string must not reach %s; the two
// functions below do the same for range and alpha mode.
const char *csp_name(int v)
{
    const char *n = color_space_name(v);
    return n ? n : "unknown";
}

const char *range_name(int v)
{
    const char *n = color_range_name(v);
    return n ? n : "unknown";
}

const char *alpha_name(int v)
{
    const char *n = alpha_mode_name(v);
    return n ? n : "unspecified";
}

// Checks that the properties needed for negotiation are present, so the options or
// buffersrc_parameters_set must have supplied them before this runs.
int init_video(FilterContext *ctx)
{
    BufferSourceContext *c = priv_of(ctx);
    c->warning_limit = FIRST_QUEUE_WARNING;
    if (c->pix_fmt < 0) {
        log_message(ctx, LOG_ERROR, "Unspecified pixel format\n");
        return -EINVAL;
    }
    // Frames in a hardware format live in a pool described by the frames context, and the software
    // format used in query_formats is read from it.
    if (pix_fmt_is_hwaccel(c->pix_fmt) && !c->hw_frames_ctx) {
        log_message(ctx, LOG_ERROR, "Setting BufferSourceContext.pix_fmt to a HW format requires hw_frames_ctx to be non-NULL!\n");
        return -EINVAL;
    }
    if (c->w <= 0 || c->h <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid size %dx%d\n", c->w, c->h);
        return -EINVAL;
    }
    // A zero numerator counts as not set and is let through; a time base that was set must be
    // valid.
    if (c->time_base.num) {
        int ret = check_time_base(ctx, c->time_base);
        if (ret < 0)
            return ret;
    }
    // The configured values serve as the "previous frame", so that the first frame is already
    // compared with them.
    c->prev_w = c->w;
    c->prev_h = c->h;
    c->prev_fmt = c->pix_fmt;
    c->prev_csp = c->color_space;
    c->prev_range = c->color_range;
    c->prev_alpha = c->alpha_mode;
    log_message(ctx, LOG_VERBOSE, "w:%d h:%d pixfmt:%s tb:%d/%d fr:%d/%d sar:%d/%d csp:%s range:%s alpha:%s\n",
                c->w, c->h, pix_fmt_name(c->pix_fmt), c->time_base.num, c->time_base.den,
                c->frame_rate.num, c->frame_rate.den, c->pixel_aspect.num, c->pixel_aspect.den,
                csp_name(c->color_space), range_name(c->color_range), alpha_name(c->alpha_mode));
    return 0;
}

int init_audio(FilterContext *ctx)
{
    BufferSourceContext *c = priv_of(ctx);
    c->warning_limit = FIRST_QUEUE_WARNING;
    if (c->sample_fmt < 0 || c->sample_fmt >= SAMPLE_FMT_NB) {
        log_message(ctx, LOG_ERROR, "Sample format was not set or was invalid\n");
        return -EINVAL;
    }
    if (c->sample_rate <= 0) {
        log_message(ctx, LOG_ERROR, "Sample rate not set\n");
        return -EINVAL;
    }
    // A layout that came through buffersrc_parameters_set wins; the string is parsed only when
    // there is none.
    if (c->channel_layout_str && c->ch_layout.nb_channels == 0) {
        int ret = layout_from_string(&c->ch_layout, c->channel_layout_str);
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Invalid channel layout %s.\n", c->channel_layout_str);
            return -EINVAL;
        }
    }
    // With only a count, the layout has unspecified order: channels = 2 means two channels whose
    // positions are not known.
    if (c->ch_layout.nb_channels == 0) {
        if (c->channels <= 0) {
            log_message(ctx, LOG_ERROR, "Neither number of channels nor channel layout specified\n");
            return -EINVAL;
        }
        layout_uninit(&c->ch_layout);
        c->ch_layout.order = CHANNEL_ORDER_UNSPEC;
        c->ch_layout.nb_channels = c->channels;
    } else if (c->channels && c->channels != c->ch_layout.nb_channels) {
        char name[128] = "";
        layout_describe(&c->ch_layout, name, sizeof(name));
        log_message(ctx, LOG_ERROR, "Mismatching channel count %d and layout '%s' (%d channels)\n",
                    c->channels, name, c->ch_layout.nb_channels);
        return -EINVAL;
    }
    // The default lets one tick equal one sample: 1/48000 at 48 kHz.
    if (!c->time_base.num)
        c->time_base = make_q(1, c->sample_rate);
    int ret = check_time_base(ctx, c->time_base);
    if (ret < 0)
        return ret;
    char name[128] = "";
    layout_describe(&c->ch_layout, name, sizeof(name));
    log_message(ctx, LOG_VERBOSE, "tb:%d/%d samplefmt:%s samplerate:%d chlayout:%s\n", c->time_base.num,
                c->time_base.den, sample_fmt_name(c->sample_fmt), c->sample_rate, name);
    return 0;
}

void uninit(FilterContext *ctx)
{
    BufferSourceContext *c = priv_of(ctx);
    buffer_unref(&c->hw_frames_ctx);
    layout_uninit(&c->ch_layout);
    side_data_free(&c->side_data, &c->nb_side_data);
}

// Offers just the configured properties, because a source cannot convert; if the next filter needs
// something else, conversion has to happen after this one.
int query_formats(const FilterContext *ctx, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out)
{
    const BufferSourceContext *c = static_cast<const BufferSourceContext *>(ctx->priv);
    FilterFormatsConfig *out = cfg_out[0];
    if (ctx->output_pads[0].type == MEDIA_TYPE_AUDIO) {
        // The lists end with -1.
        int fmts[2] = {c->sample_fmt, -1}, rates[2] = {c->sample_rate, -1};
        int ret = formats_ref(make_format_list(fmts), &out->formats);
        if (ret >= 0)
            ret = formats_ref(make_format_list(rates), &out->samplerates);
        FilterChannelLayouts *layouts = nullptr;
        if (ret >= 0 && (ret = add_channel_layout(&layouts, &c->ch_layout)) >= 0)
            ret = channel_layouts_ref(layouts, &out->channel_layouts);
        return ret;
    }
    int fmts[2] = {c->pix_fmt, -1};
    int ret = formats_ref(make_format_list(fmts), &out->formats);
    if (ret < 0)
        return ret;
    // Colour properties depend on the layout of the pixels, which a hardware format does not tell,
    // so the descriptor is taken from the software format behind it.
    int sw = c->pix_fmt;
    if (pix_fmt_is_hwaccel(sw) && c->hw_frames_ctx)
        sw = reinterpret_cast<HWFramesContext *>(c->hw_frames_ctx->data)->sw_format;
    const PixelFormatDescriptor *d = pix_fmt_desc_get(sw);
    // RGB has no luma and chroma matrix or range to negotiate here, so its slots are left
    // untouched.
    if (d && !(d->flags & PIXFMT_FLAG_RGB) && d->nb_components) {
        FilterFormats *spaces = nullptr;
        if ((ret = add_format(&spaces, c->color_space)) < 0 || (ret = formats_ref(spaces, &out->color_spaces)) < 0)
            return ret;
        FilterFormats *ranges = nullptr;
        // The "yuvj" formats imply full range by name, so whatever range was configured, only full
        // is offered for them.
        bool full_only = d->name && !strncmp(d->name, "yuvj", 4);
        ret = add_format(&ranges, full_only ? COLOR_RANGE_PC : c->color_range);
        // An unspecified range also offers limited, so a neighbour that insists on limited range
        // can be satisfied without a conversion.
        if (ret >= 0 && !full_only && c->color_range == COLOR_RANGE_UNSPECIFIED)
            ret = add_format(&ranges, COLOR_RANGE_TV);
        if (ret < 0 || (ret = formats_ref(ranges, &out->color_ranges)) < 0)
            return ret;
    }
    // Alpha mode matters only to formats with an alpha channel. An unspecified mode is offered
    // together with straight, in the same way as the range above.
    if (d && (d->flags & PIXFMT_FLAG_ALPHA)) {
        FilterFormats *modes = nullptr;
        ret = add_format(&modes, c->alpha_mode);
        if (ret >= 0 && c->alpha_mode == ALPHA_MODE_UNSPECIFIED)
            ret = add_format(&modes, ALPHA_MODE_STRAIGHT);
        if (ret < 0 || (ret = formats_ref(modes, &out->alpha_modes)) < 0)
            return ret;
    }
    return 0;
}

// Writes what the source knows to its output link, from where later filters and the sink read it.
int config_props(FilterLink *link)
{
    BufferSourceContext *c = priv_of(link->src);
    if (link->type == MEDIA_TYPE_VIDEO) {
        link->w = c->w;
        link->h = c->h;
        link->sample_aspect_ratio = c->pixel_aspect;
        link->frame_rate = c->frame_rate;
        // The link gets a reference of its own, so that it and the source can be released
        // independently.
        if (c->hw_frames_ctx && !(link->hw_frames_ctx = buffer_ref(c->hw_frames_ctx)))
            return -ENOMEM;
    } else {
        // A layout already present on the link is kept; the configured one only fills a gap.
        if (!link->ch_layout.nb_channels) {
            int ret = layout_copy(&link->ch_layout, &c->ch_layout);
            if (ret < 0)
                return ret;
        }
    }
    link->time_base = c->time_base;
    for (int i = 0; i < c->nb_side_data; i++) {
        // Cloned entry by entry, since both the source and the link keep a list.
        int ret = side_data_clone(&link->side_data, &link->nb_side_data, c->side_data[i], 0);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Runs when the graph schedules this filter. Frames do not come from here, as buffersrc_add_frame
// sends them directly; this only passes on the end of stream or reports that input is missing.
int activate(FilterContext *ctx)
{
    BufferSourceContext *c = priv_of(ctx);
    FilterLink *out = ctx->outputs[0];
    // The output already has a status, so there is no use for more frames; setting eof makes later
    // calls to buffersrc_add_frame return ERR_EOF.
    if (!c->eof && outlink_get_status(out)) {
        c->eof = 1;
        return 0;
    }
    if (c->eof) {
        outlink_set_status(out, ERR_EOF, c->last_pts);
        return 0;
    }
    // Without demand from downstream an empty source is no failure and must not be counted as one.
    if (!outlink_frame_wanted(out))
        return ERR_NOT_READY;
    c->nb_failed_requests++;
    // buffersink's loop recognises this code and goes on with whatever else the graph can still
    // do.
    return ERR_BUFFERSRC_EMPTY;
}

// Without the PUSH flag the frame just stays queued on the link until something else runs the
// graph, for example a sink being read.
int push_and_run(FilterContext *ctx, int flags)
{
    if (!(flags & BUFFERSRC_FLAG_PUSH))
        return 0;
    return zm::detail::graph_run_until_drained(ctx->graph);
}

// Audio must match the link exactly in format, rate and layout, and a mismatch refuses the frame.
// Video is treated more leniently in check_video_frame.
int check_audio_frame(FilterContext *ctx, const FilterLink *l, const Frame *f)
{
    if (f->format == l->format && f->sample_rate == l->sample_rate &&
        !av_channel_layout_compare(&f->ch_layout, &l->ch_layout))
        return 0;
    log_message(ctx, LOG_DEBUG,
                "filter context - fmt: %s r: %d layout: %lX ch: %d, incoming frame - fmt: %s r: %d "
                "layout: %lX ch: %d pts_time: %s\n",
                sample_fmt_name(l->format), l->sample_rate,
                static_cast<unsigned long>(l->ch_layout.order == CHANNEL_ORDER_NATIVE ? l->ch_layout.mask : 0),
                l->ch_layout.nb_channels, sample_fmt_name(f->format), f->sample_rate,
                static_cast<unsigned long>(f->ch_layout.order == CHANNEL_ORDER_NATIVE ? f->ch_layout.mask : 0),
                f->ch_layout.nb_channels, ts_to_time_string(f->pts, l->time_base).text);
    log_message(ctx, LOG_ERROR, "Changing audio frame properties on the fly is not supported.\n");
    return -EINVAL;
}

// Never refuses a frame; it logs changes and remembers the new properties. Two comparisons run
// side by side: with the previous frame, to warn once per change, and with the link, to note when
// the stream is back to what was negotiated.
void check_video_frame(FilterContext *ctx, BufferSourceContext *c, const FilterLink *l, const Frame *f)
{
    // The visible size counts, not the coded one: height 1088 with crop_bottom 8 is compared as
    // 1080.
    int w = f->width - static_cast<int>(f->crop_left + f->crop_right);
    int h = f->height - static_cast<int>(f->crop_top + f->crop_bottom);
    bool differs_prev = w != c->prev_w || h != c->prev_h || f->format != c->prev_fmt ||
                        f->colorspace != c->prev_csp || f->color_range != c->prev_range ||
                        f->alpha_mode != c->prev_alpha;
    if (differs_prev) {
        log_message(ctx, LOG_WARNING, "Changing video frame properties on the fly is not supported by all filters.\n");
        log_message(ctx, LOG_WARNING,
                    "filter context - w: %d h: %d fmt: %d csp: %s range: %s alpha: %s, incoming "
                    "frame - w: %d h: %d fmt: %d csp: %s range: %s alpha: %s pts_time: %s\n",
                    c->prev_w, c->prev_h, c->prev_fmt, csp_name(c->prev_csp), range_name(c->prev_range),
                    alpha_name(c->prev_alpha), w, h, f->format, csp_name(f->colorspace),
                    range_name(f->color_range), alpha_name(f->alpha_mode),
                    ts_to_time_string(f->pts, l->time_base).text);
        // Remembering the new values keeps the following frames of the same kind from warning
        // again.
        c->prev_w = w;
        c->prev_h = h;
        c->prev_fmt = f->format;
        c->prev_csp = f->colorspace;
        c->prev_range = f->color_range;
        c->prev_alpha = f->alpha_mode;
        c->changed = 1;
    }
    bool congruent = w == l->w && h == l->h && f->format == l->format &&
                     f->colorspace == l->colorspace && f->color_range == l->color_range &&
                     f->alpha_mode == l->alpha_mode;
    // Logged only after an earlier change, so an unchanging stream stays quiet.
    if (c->changed && congruent) {
        log_message(ctx, LOG_VERBOSE, "video frame properties congruent with link at pts_time: %s\n",
                    ts_to_time_string(f->pts, l->time_base).text);
        c->changed = 0;
    }
}

const FilterPad source_video_output[] = {
    {.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_props},
};
const FilterPad source_audio_output[] = {
    {.name = "default", .type = MEDIA_TYPE_AUDIO, .config_props = config_props},
};

} // namespace

const FilterDescriptor buffer_filter = {
    .name = "buffer",
    .description = "Buffer video frames, and make them accessible to the filterchain.",
    .outputs = source_video_output,
    .priv_class = &buffer_class,
    .flags = 0,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .init = init_video,
    .uninit = uninit,
    .formats = {.query_func2 = query_formats},
    .priv_size = sizeof(BufferSourceContext),
    // Its link carries the frames context of the hardware frames it is given.
    .flags_internal = FILTER_INTERNAL_HWFRAME_AWARE,
    .activate = activate,
};

// Differs from the video source in its pad, options and init function; the other functions are
// shared and branch on the media type.
const FilterDescriptor abuffer_filter = {
    .name = "abuffer",
    .description = "Buffer audio frames, and make them accessible to the filterchain.",
    .outputs = source_audio_output,
    .priv_class = &abuffer_class,
    .flags = 0,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .init = init_audio,
    .uninit = uninit,
    .formats = {.query_func2 = query_formats},
    .priv_size = sizeof(BufferSourceContext),
    .activate = activate,
};

// Returns a block in which each field reads as "not set" for buffersrc_parameters_set, or null
// when out of memory. Zero serves as that mark except for the two fields assigned here, whose
// marks are -1 and COLOR_SPACE_UNSPECIFIED. Release it with buffersrc_parameters_free.
BufferSrcParameters *buffersrc_parameters_alloc()
{
    auto *p = static_cast<BufferSrcParameters *>(mem_allocz(sizeof(BufferSrcParameters)));
    if (p) {
        p->format = -1;
        p->color_space = COLOR_SPACE_UNSPECIFIED;
    }
    return p;
}

// Drops the members' own resources before the block that holds them; a pointer to null is
// accepted.
void buffersrc_parameters_free(BufferSrcParameters **par)
{
    if (!*par)
        return;
    buffer_unref(&(*par)->hw_frames_ctx);
    layout_uninit(&(*par)->ch_layout);
    side_data_free(&(*par)->side_data, &(*par)->nb_side_data);
    mem_freep(par);
}

// Overrides only the fields that are set in par and keeps the rest, so it can be combined with
// options. It must come before init, which validates the values and takes the copies used to
// detect changes. The caller keeps par, as references and copies are made.
int buffersrc_parameters_set(FilterContext *ctx, const BufferSrcParameters *par)
{
    BufferSourceContext *c = priv_of(ctx);
    int type = ctx->output_pads[0].type;
    if (type == MEDIA_TYPE_VIDEO) {
        if (par->format != -1)
            c->pix_fmt = par->format;
        if (par->width > 0)
            c->w = par->width;
        if (par->height > 0)
            c->h = par->height;
        if (par->sample_aspect_ratio.num > 0 && par->sample_aspect_ratio.den > 0)
            c->pixel_aspect = par->sample_aspect_ratio;
        if (par->frame_rate.num > 0 && par->frame_rate.den > 0)
            c->frame_rate = par->frame_rate;
        if (par->hw_frames_ctx) {
            // The new reference is taken before the old one is dropped, so a failure leaves the
            // source as it was.
            BufferRef *ref = buffer_ref(par->hw_frames_ctx);
            if (!ref)
                return -ENOMEM;
            buffer_unref(&c->hw_frames_ctx);
            c->hw_frames_ctx = ref;
        }
        if (par->color_space != COLOR_SPACE_UNSPECIFIED)
            c->color_space = par->color_space;
        if (par->color_range)
            c->color_range = par->color_range;
        if (par->alpha_mode)
            c->alpha_mode = par->alpha_mode;
    } else if (type == MEDIA_TYPE_AUDIO) {
        if (par->format != -1)
            c->sample_fmt = par->format;
        if (par->sample_rate > 0)
            c->sample_rate = par->sample_rate;
        // The old layout is released first because the copy replaces it completely.
        if (par->ch_layout.nb_channels) {
            layout_uninit(&c->ch_layout);
            int ret = layout_copy(&c->ch_layout, &par->ch_layout);
            if (ret < 0)
                return ret;
        }
    } else {
        return -EINVAL;
    }
    // An invalid or missing time base is ignored and the earlier one stays.
    if (par->time_base.num > 0 && par->time_base.den > 0)
        c->time_base = par->time_base;
    // A given list replaces the old one as a whole; an empty list keeps what was there.
    if (par->nb_side_data > 0) {
        side_data_free(&c->side_data, &c->nb_side_data);
        for (int i = 0; i < par->nb_side_data; i++) {
            int ret = side_data_clone(&c->side_data, &c->nb_side_data, par->side_data[i], 0);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

// Takes one frame into the graph, or ends the stream when frame is null. With KEEP_REF the
// caller's frame stays intact; without it, the content of a reference-counted frame is moved out.
// Refusals before the copy is allocated, such as ERR_EOF or -EAGAIN, leave the frame with the
// caller, who can offer it again.
int buffersrc_add_frame(FilterContext *ctx, Frame *frame, int flags)
{
    BufferSourceContext *c = priv_of(ctx);
    FilterLink *l = ctx->outputs[0];
    if (c->eof)
        return ERR_EOF;
    if (!l || l->init_state != 2)
        return -EINVAL;
    if (!frame) {
        // eof is set before the graph runs, so an activation during that run already sees the end.
        c->eof = 1;
        outlink_set_status(l, ERR_EOF, c->last_pts);
        return push_and_run(ctx, flags);
    }
    // The end time moves only with frames that carry a time.
    if (frame->pts != NOPTS)
        c->last_pts = frame->pts + (frame->duration > 0 ? frame->duration : 0);
    if (!(flags & BUFFERSRC_FLAG_NO_CHECK_FORMAT)) {
        if (l->type == MEDIA_TYPE_AUDIO) {
            int ret = check_audio_frame(ctx, l, frame);
            if (ret < 0)
                return ret;
        } else {
            check_video_frame(ctx, c, l, frame);
        }
    }
    // A graph holding its maximum of frames takes no more until some leave.
    const FrameQueueGlobal &q = ctx->graph->frame_queues;
    // Tested before anything is moved, so the caller still holds the frame and can retry after
    // draining a sink.
    if (q.queued >= q.max_queued)
        return -EAGAIN;
    Frame *copy = frame_alloc();
    if (!copy)
        return -ENOMEM;
    // A frame without buf[0] has no counted buffer whose reference could be moved, so it goes
    // through frame_ref even without KEEP_REF.
    if ((flags & BUFFERSRC_FLAG_KEEP_REF) || !frame->buf[0]) {
        int ret = frame_ref(copy, frame);
        if (ret < 0) {
            frame_free(&copy);
            return ret;
        }
    } else {
        frame_move_ref(copy, frame);
    }
    // Unspecified properties take the negotiated values, so later filters see what was agreed on
    // the link. Working on the copy leaves a frame kept by the caller unchanged.
    if (l->type == MEDIA_TYPE_VIDEO) {
        if (copy->colorspace == COLOR_SPACE_UNSPECIFIED)
            copy->colorspace = l->colorspace;
        if (copy->color_range == COLOR_RANGE_UNSPECIFIED)
            copy->color_range = l->color_range;
        if (copy->alpha_mode == ALPHA_MODE_UNSPECIFIED)
            copy->alpha_mode = l->alpha_mode;
    }
    int ret = filter_frame(l, copy);
    if (ret < 0)
        return ret;
    if ((ret = push_and_run(ctx, flags)) < 0)
        return ret;
    // Measured after the optional run, so only frames that the graph did not take away are
    // counted.
    size_t queued = inlink_queued_frames(l);
    if (queued >= c->warning_limit) {
        log_message(ctx, LOG_WARNING, "%d buffers queued in %s, something may be wrong.\n",
                    static_cast<int>(queued), ctx->name ? ctx->name : ctx->filter->name);
        c->warning_limit *= 10;
    }
    return 0;
}

// The cast is sound because KEEP_REF sends the frame through frame_ref, and the branch that moves
// its content out is not reached. A null frame ends the stream here too.
int buffersrc_write_frame(FilterContext *ctx, const Frame *frame)
{
    return buffersrc_add_frame(ctx, const_cast<Frame *>(frame), BUFFERSRC_FLAG_KEEP_REF);
}

// Ends the stream at a time chosen by the caller instead of the end of the last frame. pts is in
// the source's time base. Closing again does nothing and returns 0, and the first end time stays.
int buffersrc_close(FilterContext *ctx, int64_t pts, unsigned flags)
{
    BufferSourceContext *c = priv_of(ctx);
    if (c->eof)
        return 0;
    c->last_pts = pts;
    return buffersrc_add_frame(ctx, nullptr, static_cast<int>(flags));
}

// Counts the activations where a frame was wanted and none was there. With several sources,
// comparing the counts shows which one the graph is waiting for.
unsigned buffersrc_get_nb_failed_requests(FilterContext *ctx)
{
    return priv_of(ctx)->nb_failed_requests;
}
