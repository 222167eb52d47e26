// "color": frames of one colour.
#include <cerrno>
#include <climits>

#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/source/video_source.h"
#include "filter/video/planes.h"

namespace {

struct ColorContext {
    const Class *cls;
    VideoSourceCommon common;
    uint8_t color[4];
    Frame *picture; // drawn once, handed out by reference
};

#define OFF(x) offsetof(ColorContext, x)
// Only the two colour names carry OPTION_RUNTIME; the size, rate and duration entries from the
// macro do not.
const Option color_options[] = {
    {"color", "set color", OFF(color), OPT_TYPE_COLOR, {.str = "black"}, 0, 0, FILTER_OPT_V | OPTION_RUNTIME, nullptr},
    {"c", "set color", OFF(color), OPT_TYPE_COLOR, {.str = "black"}, 0, 0, FILTER_OPT_V | OPTION_RUNTIME, nullptr},
    ZM_VIDEO_SOURCE_OPTIONS(ColorContext, "320x240"),
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(color_class, "color", color_options);

int init(FilterContext *ctx)
{
    return video_source_init(ctx, &static_cast<ColorContext *>(ctx->priv)->common);
}

void uninit(FilterContext *ctx)
{
    frame_free(&static_cast<ColorContext *>(ctx->priv)->picture);
}

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

int config_props(FilterLink *out)
{
    video_source_config(out, &static_cast<ColorContext *>(out->src->priv)->common);
    return 0;
}

// Draws the picture on the first request, when the link's size is settled, and from then on sends
// clones of it, so a frame costs no drawing.
int request_frame_color(FilterLink *out)
{
    auto *s = static_cast<ColorContext *>(out->src->priv);
    // The end status is already set on the link here, so no frame and no error is returned.
    if (video_source_finished(out, &s->common))
        return 0;
    if (!s->picture) {
        s->picture = get_video_buffer(out, out->w, out->h);
        if (!s->picture)
            return -ENOMEM;
        fill_rect_rgba(s->picture, 0, 0, out->w, out->h, s->color);
    }
    // The clone carries its own timestamp and flags, while the context keeps its reference to the
    // pixels for the next request.
    Frame *f = frame_clone(s->picture);
    if (!f)
        return -ENOMEM;
    // The clock moves only after both allocations have succeeded, so a failed request does not
    // skip a timestamp.
    f->pts = s->common.pts++;
    f->duration = 1;
    f->time_base = out->time_base;
    f->flags |= FRAME_FLAG_KEY;
    f->pict_type = PICTURE_TYPE_I;
    return filter_frame(out, f);
}

int command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len, int flags)
{
    int ret = filter_process_command(ctx, cmd, arg, res, res_len, flags);
    // Any accepted command drops the picture; request_frame_color then finds none and draws it
    // again. The clock is left alone, so timestamps run on across a colour change.
    if (ret >= 0)
        frame_free(&static_cast<ColorContext *>(ctx->priv)->picture); // redrawn with the new colour
    return ret;
}

const FilterPad color_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .request_frame = request_frame_color, .config_props = config_props}};

} // namespace

const FilterDescriptor color_filter = {
    .name = "color",
    .description = "Provide an uniformly colored input.",
    .outputs = color_out,
    .priv_class = &color_class,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(ColorContext),
    .process_command = command,
};
