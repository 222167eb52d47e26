/*
 * Drives the scaling library for the filters that resize or convert, from option texts to finished
 * frames. Settings are first written into the library context, which then shapes the format lists
 * offered to negotiation. Once the links are settled, configuration computes the output size and
 * decides whether frames may pass untouched. The frame path relies on that decision and otherwise
 * converts into a new buffer. The context belongs to the caller throughout, while each frame is
 * taken over.
 */
#include "filter/video/scale_filter_common.h"

#include <cerrno>
#include <cstdio>

#include "filter/formats.h"
#include "scale/scale.h"
#include "util/log.h"
#include "util/opt/opt.h"
#include "util/parse/parse.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// A null value counts as success and leaves the library's setting alone, so callers can pass every
// field without testing it.
int set_text(FilterContext *ctx, ScaleContext *sc, const char *name, const char *value)
{
    if (!value)
        return 0;
    int ret = opt_set(sc, name, value, 0);
    if (ret < 0)
        log_message(ctx, LOG_ERROR, "Invalid value '%s' for option '%s'\n", value, name);
    return ret;
}

// Null is the failure result, which ref_or_free turns into -ENOMEM; a partly built list is
// released first.
FilterFormats *supported_formats(int is_output)
{
    FilterFormats *list = nullptr;
    for (int f = 0; f < PIX_FMT_NB; f++) {
        if (!pix_fmt_desc_get(f) || !scale_is_supported(f, is_output))
            continue;
        if (add_format(&list, f) < 0) {
            formats_free_unused(list);
            return nullptr;
        }
    }
    return list;
}

// A negative `forced` means no restriction. Otherwise the list holds that single value, so
// negotiation has to settle on it.
FilterFormats *one_or_all(int forced, FilterFormats *(*all)())
{
    if (forced < 0)
        return all();
    FilterFormats *list = nullptr;
    if (add_format(&list, forced) < 0)
        return nullptr;
    return list;
}

// A fresh list has no owner until a reference is taken, so it must be released here if that fails.
int ref_or_free(FilterFormats *list, FilterFormats **ref)
{
    if (!list)
        return -ENOMEM;
    int ret = formats_ref(list, ref);
    if (ret < 0)
        formats_free_unused(list);
    return ret;
}

} // namespace

int scale_filter_apply_size(FilterContext *ctx, void *priv, const char *size)
{
    if (!size)
        return 0;
    int w, h;
    // Parsing comes before either option is touched, so a bad size leaves "w" and "h" as they
    // were.
    if (parse_video_size(&w, &h, size) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid size '%s'\n", size);
        return -EINVAL;
    }
    // Both options are expression texts, so the numbers are printed back into strings; 16 bytes
    // hold any 32-bit value with its sign.
    char text[16];
    snprintf(text, sizeof(text), "%d", w);
    int ret = opt_set(priv, "w", text, 0);
    snprintf(text, sizeof(text), "%d", h);
    if (ret >= 0)
        ret = opt_set(priv, "h", text, 0);
    return ret;
}

int scale_filter_open_library(FilterContext *ctx, const ScaleLibrarySettings &set, ScaleContext **out)
{
    // An existing context is reused. On a later error *out still points to the context, which the
    // caller has to free in that case too.
    if (!*out && !(*out = scale_alloc_context()))
        return -ENOMEM;
    ScaleContext *sc = *out;
    int ret;
    // Stops at the first refused value; settings applied before it stay in the context.
    if ((ret = set_text(ctx, sc, "sws_flags", set.flags)) < 0 ||
        (ret = set_text(ctx, sc, "in_color_matrix", set.in_color_matrix)) < 0 ||
        (ret = set_text(ctx, sc, "out_color_matrix", set.out_color_matrix)) < 0 ||
        (ret = set_text(ctx, sc, "in_range", set.in_range)) < 0 ||
        (ret = set_text(ctx, sc, "out_range", set.out_range)) < 0)
        return ret;
    // The parameters are numbers and have no null, so a marker value stands for "not given".
    if (set.param0 != SCALE_PARAM_DEFAULT)
        sc->param[0] = set.param0;
    if (set.param1 != SCALE_PARAM_DEFAULT)
        sc->param[1] = set.param1;
    // The library runs its own named slice threads; 0 asks for one per core.
    sc->threads = get_nb_threads(ctx);
    return 0;
}

int scale_filter_query(const ScaleContext *sc, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out)
{
    int ret;
    // Each side gets lists of its own, not shared ones, so the input and output links can settle
    // on different formats, colour spaces and ranges.
    if ((ret = ref_or_free(supported_formats(0), &cfg_in[0]->formats)) < 0 ||
        (ret = ref_or_free(supported_formats(1), &cfg_out[0]->formats)) < 0 ||
        (ret = ref_or_free(all_color_spaces(), &cfg_in[0]->color_spaces)) < 0 ||
        (ret = ref_or_free(all_color_ranges(), &cfg_in[0]->color_ranges)) < 0)
        return ret;
    // The library's automatic setting is mapped to -1, the value one_or_all reads as unrestricted.
    int space = sc->out_color_matrix == SCALE_MATRIX_AUTO ? -1 : sc->out_color_matrix;
    int range = sc->out_range == SCALE_RANGE_AUTO ? -1 : sc->out_range;
    if ((ret = ref_or_free(one_or_all(space, all_color_spaces), &cfg_out[0]->color_spaces)) < 0)
        return ret;
    return ref_or_free(one_or_all(range, all_color_ranges), &cfg_out[0]->color_ranges);
}

namespace {

// Equal links are not enough: a forced matrix or range asks for a conversion even when both sides
// carry the same tags, so all four settings must be automatic.
bool is_identity(const ScaleContext *sc, const FilterLink *in, const FilterLink *out)
{
    return in->w == out->w && in->h == out->h && in->format == out->format &&
           in->colorspace == out->colorspace && in->color_range == out->color_range &&
           sc->in_color_matrix == SCALE_MATRIX_AUTO && sc->out_color_matrix == SCALE_MATRIX_AUTO &&
           sc->in_range == SCALE_RANGE_AUTO && sc->out_range == SCALE_RANGE_AUTO;
}

void log_config(FilterContext *ctx, const FilterLink *in, const FilterLink *out, const char *flags)
{
    log_message(ctx, LOG_VERBOSE, "w:%d h:%d fmt:%s csp:%s range:%s sar:%d/%d -> w:%d h:%d fmt:%s csp:%s range:%s sar:%d/%d flags:%s\n",
                in->w, in->h, pix_fmt_name(in->format), color_space_name(in->colorspace),
                color_range_name(in->color_range), in->sample_aspect_ratio.num, in->sample_aspect_ratio.den,
                out->w, out->h, pix_fmt_name(out->format), color_space_name(out->colorspace),
                color_range_name(out->color_range), out->sample_aspect_ratio.num, out->sample_aspect_ratio.den,
                flags && *flags ? flags : "default");
}

int convert(ScaleContext *sc, FilterLink *out, Frame *frame)
{
    Frame *dst = get_video_buffer(out, out->w, out->h);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    // Set before the conversion, so scale_frame receives a destination that already carries the
    // negotiated colour properties.
    dst->colorspace = out->colorspace;
    dst->color_range = out->color_range;
    int ret = scale_frame(sc, dst, frame);
    // The source is no longer needed whether or not the conversion worked, so one release here
    // covers both outcomes.
    frame_free(&frame);
    if (ret < 0) {
        frame_free(&dst);
        return ret;
    }
    dst->sample_aspect_ratio = out->sample_aspect_ratio;
    return filter_frame(out, dst);
}

} // namespace

int scale_filter_config_output(FilterLink *out, const ScaleContext *sc, const ScaleSizeRequest &req,
                               const char *flags, bool *passthrough)
{
    FilterContext *ctx = out->src;
    FilterLink *in = ctx->inputs[0];
    // The order matters: the aspect ratio is computed from the new size, and the identity test
    // compares the size just stored in the output link.
    int ret = scale_eval_size(ctx, in, out->format, req, &out->w, &out->h);
    if (ret < 0)
        return ret;
    out->sample_aspect_ratio = scale_output_sar(in, out->w, out->h);
    *passthrough = is_identity(sc, in, out);
    log_config(ctx, in, out, flags);
    return 0;
}

int scale_filter_frame(ScaleContext *sc, bool passthrough, FilterLink *out, Frame *frame)
{
    // `passthrough` was decided from the links, so the frame itself is checked again: one whose
    // size or format differs from the output link is converted even when the links match.
    if (passthrough && frame->width == out->w && frame->height == out->h && frame->format == out->format)
        return filter_frame(out, frame);
    return convert(sc, out, frame);
}
