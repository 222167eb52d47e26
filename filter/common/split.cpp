// "split", "asplit": every input frame to each output, by reference.
#include <cerrno>
#include <climits>
#include <cstdio>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "util/mem.h"

namespace {

// Sends each input frame to all outputs that are still open. Output pads are created at init from
// the option, so the descriptors list none and set the dynamic-outputs flag. The frame callback
// gives each open output a clone of its own and then drops the original.
constexpr int MAX_OUTPUTS = 1024;

struct SplitContext {
    const Class *cls;
    int nb_outputs;
};

const Option split_options[] = {
    // Pads are made one by one at init; a bound keeps absurd counts from stalling start-up.
    {"outputs", "set number of outputs", offsetof(SplitContext, nb_outputs), OPT_TYPE_INT, {.i64 = 2}, 1, MAX_OUTPUTS, FILTER_OPT_VA, nullptr},
    {nullptr},
};
ZM_FILTER_CLASS(split_class, "split", split_options);
ZM_FILTER_CLASS(asplit_class, "asplit", split_options);

// Takes the media type from the descriptor's input pad, which lets one function serve video and
// audio. A count of 2 makes output0 and output1.
int init(FilterContext *ctx)
{
    auto *s = static_cast<SplitContext *>(ctx->priv);
    return append_numbered_pads(ctx, false, s->nb_outputs, ctx->filter->inputs[0].type, "output");
}

int filter_frame_split(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    int ret = 0;
    for (unsigned i = 0; i < ctx->nb_outputs && ret >= 0; i++) {
        FilterLink *out = ctx->outputs[i];
        // A nonzero status means this output is closed; the others must still get the frame.
        if (outlink_get_status(out))
            continue;
        Frame *copy = frame_clone(frame);
        // Each clone is handed over with the call. A failure ends the loop, so later outputs miss
        // this frame.
        ret = copy ? filter_frame(out, copy) : -ENOMEM;
    }
    // Reached on success and failure alike, as this function owns the input frame.
    frame_free(&frame);
    return ret;
}

const FilterPad split_video_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_split}};
const FilterPad split_audio_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = filter_frame_split}};

} // namespace

const FilterDescriptor split_filter = {
    .name = "split",
    .description = "Pass on the input to N video outputs.",
    .inputs = split_video_in,
    .priv_class = &split_class,
    .flags = FILTER_FLAG_DYNAMIC_OUTPUTS | FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .init = init,
    .priv_size = sizeof(SplitContext),
};

const FilterDescriptor asplit_filter = {
    .name = "asplit",
    .description = "Pass on the audio input to N audio outputs.",
    .inputs = split_audio_in,
    .priv_class = &asplit_class,
    .flags = FILTER_FLAG_DYNAMIC_OUTPUTS | FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .init = init,
    .priv_size = sizeof(SplitContext),
};
