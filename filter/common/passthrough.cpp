// "null", "anull", "nullsink", "anullsink": frames pass (or vanish) untouched.
#include "filter/common/passthrough.h"

#include "filter/filter_list.h"

// Provides the plain pads that simple filters share, and four filters that need no private data. A
// pad without callbacks leaves frames alone, which is all that the two pass-through filters
// consist of; the two sinks use pads whose callback frees each frame. These arrays are const, so
// they have external linkage only because the included header declares them extern first.
const FilterPad passthrough_video_pad[1] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
const FilterPad passthrough_audio_pad[1] = {{.name = "default", .type = MEDIA_TYPE_AUDIO}};

namespace {

// Owns the frame it is given, so it must free it, and returns 0 so that the sender sees a normal
// delivery.
int discard(FilterLink *, Frame *frame)
{
    frame_free(&frame);
    return 0;
}

const FilterPad sink_video[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = discard}};
const FilterPad sink_audio[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = discard}};

} // namespace

const FilterPad passthrough_video_pad_in[1] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
const FilterPad passthrough_audio_pad_in[1] = {{.name = "default", .type = MEDIA_TYPE_AUDIO}};

const FilterDescriptor null_filter = {
    .name = "null",
    .description = "Pass the source unchanged to the output.",
    .inputs = passthrough_video_pad_in,
    .outputs = passthrough_video_pad,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
};

const FilterDescriptor anull_filter = {
    .name = "anull",
    .description = "Pass the source unchanged to the output.",
    .inputs = passthrough_audio_pad_in,
    .outputs = passthrough_audio_pad,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
};

// With no outputs listed, the count stays 0 and copy_pads allocates nothing for that side.
const FilterDescriptor nullsink_filter = {
    .name = "nullsink",
    .description = "Do absolutely nothing with the input video.",
    .inputs = sink_video,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
};

const FilterDescriptor anullsink_filter = {
    .name = "anullsink",
    .description = "Do absolutely nothing with the input audio.",
    .inputs = sink_audio,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
};
