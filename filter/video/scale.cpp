// "scale": resizing and pixel-format conversion over the scaling library. Negotiation inserts
// it where two video links have no format, colour space or range in common, so its input takes
// every format the library reads and its output gives whatever the next link negotiated.
#include <cerrno>
#include <climits>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/scale_filter_common.h"
#include "scale/scale.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"

namespace {

// Holds the option values next to the library context they are applied to. The texts are filled by
// the option system, `sc` exists from preinit to uninit, and `passthrough` links configuration to
// the frame path.
struct ScaleFilterContext {
    const Class *cls;
    // Size expressions, evaluated when the output link is configured; init overwrites both when
    // `size` is given.
    char *w_expr, *h_expr;
    char *flags;
    int interl;
    // Stays null unless given, which scale_filter_apply_size takes as no override.
    char *size;
    int aspect_rule;
    int divisible_by;
    ScaleContext *sc; // the library's options ("sws_flags", "in_range", ...) are set on it directly
    // Written by config_output and read for each frame, so it holds for the current link
    // configuration only.
    bool passthrough;
};

#define OFF(x) offsetof(ScaleFilterContext, x)
constexpr int V = FILTER_OPT_V;
// Alternative names of an option share one field and must repeat the same default. The "force_oar"
// unit ties the three named constants to force_original_aspect_ratio.
const Option scale_options[] = {
    {"w", "Output video width", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, V, nullptr},
    {"width", "Output video width", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, V, nullptr},
    {"h", "Output video height", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, V, nullptr},
    {"height", "Output video height", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, V, nullptr},
    {"flags", "Flags to pass to the scaler", OFF(flags), OPT_TYPE_STRING, {.str = ""}, 0, 0, V, nullptr},
    {"interl", "set interlacing", OFF(interl), OPT_TYPE_BOOL, {.i64 = 0}, -1, 1, V, nullptr},
    {"size", "set video size", OFF(size), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, V, nullptr},
    {"s", "set video size", OFF(size), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, V, nullptr},
    {"force_original_aspect_ratio", "decrease or increase w/h if necessary to keep the original AR", OFF(aspect_rule), OPT_TYPE_INT, {.i64 = SCALE_ASPECT_DISABLE}, 0, 2, V, "force_oar"},
    {"disable", nullptr, 0, OPT_TYPE_CONST, {.i64 = SCALE_ASPECT_DISABLE}, 0, 0, V, "force_oar"},
    {"decrease", nullptr, 0, OPT_TYPE_CONST, {.i64 = SCALE_ASPECT_DECREASE}, 0, 0, V, "force_oar"},
    {"increase", nullptr, 0, OPT_TYPE_CONST, {.i64 = SCALE_ASPECT_INCREASE}, 0, 0, V, "force_oar"},
    {"force_divisible_by", "enforce that the output resolution is divisible by a defined integer when force_original_aspect_ratio is used", OFF(divisible_by), OPT_TYPE_INT, {.i64 = 1}, 1, 256, V, nullptr},
    {nullptr},
};
#undef OFF

// The library's context is the child object, so that every "SWScaler" option can be given too.
ZM_FILTER_CLASS_WITH_CHILD(scale_class, "scale", scale_options, ScaleFilterContext, sc, scale_context_class);

// The library context is created here, ahead of init, because it is the child object that receives
// the library's own options; they need a target before init runs.
int preinit(FilterContext *ctx)
{
    auto *s = static_cast<ScaleFilterContext *>(ctx->priv);
    s->sc = scale_alloc_context();
    return s->sc ? 0 : -ENOMEM;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<ScaleFilterContext *>(ctx->priv);
    // Comes first in init so that w_expr and h_expr are final before any link is configured; a
    // size that cannot be parsed stops the filter here.
    int ret = scale_filter_apply_size(ctx, s, s->size);
    if (ret < 0)
        return ret;
    // Any nonzero setting, -1 included, only triggers this warning; scaling itself does not read
    // the option.
    if (s->interl)
        log_message(ctx, LOG_WARNING, "Interlaced scaling is not available; frames are scaled as progressive.\n");
    // An empty flags text is passed as null so that it does not overwrite a "sws_flags" given
    // directly. The matrix and range members are left out and hence null, with the same effect.
    // The two parameters need their marker spelled out, because an omitted one would be 0 and be
    // written as a real value.
    const ScaleLibrarySettings set = {.flags = s->flags && *s->flags ? s->flags : nullptr,
                                      .param0 = SCALE_PARAM_DEFAULT, .param1 = SCALE_PARAM_DEFAULT};
    // `sc` is already set by preinit, so the call configures that context and allocates no second
    // one.
    return scale_filter_open_library(ctx, set, &s->sc);
}

void uninit(FilterContext *ctx)
{
    scale_free_context(&static_cast<ScaleFilterContext *>(ctx->priv)->sc);
}

// Passes the library context along because a matrix or range forced on it narrows the output
// lists.
int query(const FilterContext *ctx, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out)
{
    return scale_filter_query(static_cast<const ScaleFilterContext *>(ctx->priv)->sc, cfg_in, cfg_out);
}

int config_output(FilterLink *out)
{
    auto *s = static_cast<ScaleFilterContext *>(out->src->priv);
    // Filled by position, so the order must follow the members of ScaleSizeRequest.
    const ScaleSizeRequest req = {s->w_expr, s->h_expr, s->aspect_rule, s->divisible_by};
    return scale_filter_config_output(out, s->sc, req, s->flags, &s->passthrough);
}

// Ownership of the frame passes to scale_filter_frame, which sends it on or frees it.
int filter_frame_scale(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<ScaleFilterContext *>(in->dst->priv);
    return scale_filter_frame(s->sc, s->passthrough, in->dst->outputs[0], frame);
}

const FilterPad scale_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_scale}};
const FilterPad scale_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

// formats_state selects which member of `formats` is used, so FILTER_FORMATS_QUERY_FUNC2 and
// query_func2 must change together.
const FilterDescriptor scale_filter = {
    .name = "scale",
    .description = "Scale the input video size and/or convert the image format.",
    .inputs = scale_in,
    .outputs = scale_out,
    .priv_class = &scale_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .preinit = preinit,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func2 = query},
    .priv_size = sizeof(ScaleFilterContext),
};
