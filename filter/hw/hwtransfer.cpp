// "hwupload", "hwdownload": frames into and out of hardware surfaces; "unsand": column-tiled
// frames into planar ones.
#include <cerrno>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/pixfmt/sand_frame.h"

namespace {

// Tests each pixel format number from 0 up to PIX_FMT_NB and collects those the predicate accepts.
// The result is null both when adding to the list fails and when nothing matches.
FilterFormats *formats_where(bool (*keep)(int))
{
    FilterFormats *list = nullptr;
    for (int f = 0; f < PIX_FMT_NB; f++)
        if (keep(f) && add_format(&list, f) < 0)
            return nullptr;
    return list;
}

bool is_hw(int f)
{
    return pix_fmt_is_hwaccel(f);
}

// Formats without a descriptor, or whose descriptor has no components, are rejected. Hardware and
// sand formats are left out too, so this list never overlaps those of is_hw and is_sand.
bool is_software(int f)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(f);
    return d && d->nb_components && !pix_fmt_is_hwaccel(f) && !pix_fmt_is_sand(f);
}

bool is_sand(int f)
{
    return pix_fmt_is_sand(f);
}

// Input of one kind, output of another: separate lists on the two sides.
int query_in_out(FilterContext *ctx, bool (*in)(int), bool (*out)(int))
{
    // On the input link, outcfg holds what this filter accepts; on the output link, incfg holds
    // what it can produce. Two independent lists let the two sides settle on different formats,
    // which a converting filter needs.
    int ret = formats_ref(formats_where(in), &ctx->inputs[0]->outcfg.formats);
    if (ret >= 0)
        ret = formats_ref(formats_where(out), &ctx->outputs[0]->incfg.formats);
    return ret;
}

// ---- hwdownload ----

int download_query(FilterContext *ctx)
{
    return query_in_out(ctx, is_hw, is_software);
}

// Configuration of a link ends with its destination pad's callback, so hw_frames_ctx has already
// been filled in when it is tested here. download_config_output depends on it being set.
int download_config_input(FilterLink *in)
{
    if (!in->hw_frames_ctx) {
        log_message(in->dst, LOG_ERROR, "The input must have a hardware frame reference.\n");
        return -EINVAL;
    }
    return 0;
}

int download_config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    FilterLink *in = ctx->inputs[0];
    int *formats = nullptr;
    // Negotiation offered every software format, but a given frames context can read back only
    // some of them. The negotiated output format is therefore checked against the context's own
    // list, which ends with -1 and must be freed here.
    int ret = hwframe_transfer_get_formats(in->hw_frames_ctx, HWFRAME_TRANSFER_DIRECTION_FROM, &formats, 0);
    if (ret < 0)
        return ret;
    bool found = false;
    for (int *f = formats; *f != -1; f++)
        found = found || *f == out->format;
    mem_free(formats);
    if (!found) {
        log_message(ctx, LOG_ERROR, "Invalid output format %s for hwframe download.\n", pix_fmt_name(out->format));
        return -EINVAL;
    }
    out->w = in->w;
    out->h = in->h;
    return 0;
}

// Takes ownership of the frame and frees it on every path. The new frame is either freed on
// failure or handed on to filter_frame.
int download_frame(FilterLink *in, Frame *frame)
{
    FilterLink *out = in->dst->outputs[0];
    Frame *dst = get_video_buffer(out, frame->width, frame->height);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    // The transfer fills the picture data and frame_copy_props adds the properties. Both read the
    // source, so it can be freed only after them.
    int ret = hwframe_transfer_data(dst, frame, 0);
    if (ret >= 0)
        ret = frame_copy_props(dst, frame);
    frame_free(&frame);
    if (ret < 0) {
        log_message(in->dst, LOG_ERROR, "Failed to download frame: %d.\n", ret);
        frame_free(&dst);
        return ret;
    }
    return filter_frame(out, dst);
}

// ---- hwupload ----

struct UploadContext {
    const Class *cls;
    // Reference owned by the filter: made in upload_config_output, used for each surface in
    // upload_frame, dropped in upload_uninit.
    BufferRef *frames;
};

// The device must be attached to the filter before initialisation, because upload_config_output
// builds its frames context from it.
int upload_init(FilterContext *ctx)
{
    if (!ctx->hw_device_ctx) {
        log_message(ctx, LOG_ERROR, "A hardware device reference is required to upload frames to.\n");
        return -EINVAL;
    }
    return 0;
}

void upload_uninit(FilterContext *ctx)
{
    buffer_unref(&static_cast<UploadContext *>(ctx->priv)->frames);
}

int upload_query(FilterContext *ctx)
{
    return query_in_out(ctx, is_software, is_hw);
}

int upload_config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<UploadContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    // Drops the context of an earlier configuration, so configuring again does not leak it.
    buffer_unref(&s->frames);
    s->frames = hwframe_ctx_alloc(ctx->hw_device_ctx);
    if (!s->frames)
        return -ENOMEM;
    auto *frames = reinterpret_cast<HWFramesContext *>(s->frames->data);
    frames->format = out->format;
    frames->sw_format = in->format;
    frames->width = in->w;
    frames->height = in->h;
    // Surfaces are made on demand; "extra_hw_frames" adds to an initial pool when set.
    frames->initial_pool_size = ctx->extra_hw_frames > 0 ? ctx->extra_hw_frames : 0;
    // The formats, size and pool size must be set before this call. With extra_hw_frames at 8 the
    // initial pool size is 8; with 0 or a negative value it is 0. On failure s->frames stays set
    // and is released by upload_uninit or the next configuration.
    int ret = hwframe_ctx_init(s->frames);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Failed to configure output pad on %s\n", ctx->name ? ctx->name : "hwupload");
        return ret;
    }
    // The link gets a reference of its own, so the link and the filter can each release theirs
    // independently.
    out->hw_frames_ctx = buffer_ref(s->frames);
    return out->hw_frames_ctx ? 0 : -ENOMEM;
}

int upload_frame(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<UploadContext *>(ctx->priv);
    Frame *dst = frame_alloc();
    // A failed frame allocation becomes -ENOMEM here. Each later step runs only while ret is not
    // negative, so a single cleanup below serves every failure.
    int ret = dst ? hwframe_get_buffer(s->frames, dst, 0) : -ENOMEM;
    if (ret < 0 && dst)
        log_message(ctx, LOG_ERROR, "No hardware surface to upload to: %s\n", zm::err_str(ret).text);
    if (ret >= 0)
        ret = hwframe_transfer_data(dst, frame, 0);
    if (ret >= 0)
        ret = frame_copy_props(dst, frame);
    frame_free(&frame);
    if (ret < 0) {
        frame_free(&dst);
        return ret;
    }
    return filter_frame(ctx->outputs[0], dst);
}

// ---- unsand ----

int unsand_query(FilterContext *ctx)
{
    // The output choices are 8-bit planar, 8-bit with interleaved chroma, and 10-bit planar; -1
    // ends the list.
    const int planar[] = {PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_YUV420P10LE, -1};
    int ret = formats_ref(formats_where(is_sand), &ctx->inputs[0]->outcfg.formats);
    if (ret >= 0)
        ret = formats_ref(make_format_list(planar), &ctx->outputs[0]->incfg.formats);
    return ret;
}

int unsand_frame(FilterLink *in, Frame *frame)
{
    FilterLink *out = in->dst->outputs[0];
    // The output has the visible size, with the cropping already applied. A 1920x1088 frame with
    // crop_bottom 8 and no other crop gives 1920x1080.
    int w = frame->width - static_cast<int>(frame->crop_left + frame->crop_right);
    int h = frame->height - static_cast<int>(frame->crop_top + frame->crop_bottom);
    // A null dst can mean that cropping left no picture or that no buffer was available. The size
    // test is repeated below to return -EINVAL for the first and -ENOMEM for the second.
    Frame *dst = w > 0 && h > 0 ? get_video_buffer(out, w, h) : nullptr;
    if (!dst) {
        frame_free(&frame);
        return w > 0 && h > 0 ? -ENOMEM : -EINVAL;
    }
    int ret = sand_to_planar_frame(dst, frame);
    frame_free(&frame);
    if (ret < 0) {
        log_message(in->dst, LOG_ERROR, "Cannot convert this column-tiled frame to %s.\n", pix_fmt_name(out->format));
        frame_free(&dst);
        // A plain -1 from the converter is reported as "not supported"; other negative values pass
        // through unchanged.
        return ret == -1 ? -ENOSYS : ret;
    }
    return filter_frame(out, dst);
}

const FilterPad download_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = download_frame, .config_props = download_config_input}};
const FilterPad download_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = download_config_output}};
const FilterPad upload_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = upload_frame}};
const FilterPad upload_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = upload_config_output}};
const FilterPad unsand_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = unsand_frame}};

const Option no_options[] = {{nullptr}};
ZM_FILTER_CLASS(hwupload_class, "hwupload", no_options);

} // namespace

// The hardware-aware flag stops config_one_input from copying the input's frames context onto the
// output link, which carries software frames.
const FilterDescriptor hwdownload_filter = {
    .name = "hwdownload",
    .description = "Download a hardware frame to a normal frame",
    .inputs = download_in,
    .outputs = download_out,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = download_query},
    .flags_internal = FILTER_INTERNAL_HWFRAME_AWARE,
};

// Being hardware-aware matters here because config_one_input would otherwise replace the frames
// context that upload_config_output has just put on the output link.
const FilterDescriptor hwupload_filter = {
    .name = "hwupload",
    .description = "Upload a normal frame to a hardware frame",
    .inputs = upload_in,
    .outputs = upload_out,
    .priv_class = &hwupload_class,
    .flags = FILTER_FLAG_HWDEVICE,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = upload_init,
    .uninit = upload_uninit,
    .formats = {.query_func = upload_query},
    .priv_size = sizeof(UploadContext),
    .flags_internal = FILTER_INTERNAL_HWFRAME_AWARE,
};

const FilterDescriptor unsand_filter = {
    .name = "unsand",
    .description = "Convert column-tiled (sand) frames to planar ones.",
    .inputs = unsand_in,
    .outputs = passthrough_video_pad,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = unsand_query},
};
