// The buffer sinks "buffersink" (video) and "abuffersink" (audio): how frames leave a graph.
#pragma once
#include "filter/filter.h"

// Returns the next frame but keeps it in the sink, so the following call yields it again.
inline constexpr int BUFFERSINK_FLAG_PEEK = 1;
// Takes only what is already queued and returns -EAGAIN otherwise, without running the graph.
inline constexpr int BUFFERSINK_FLAG_NO_REQUEST = 2;

int buffersink_get_frame_flags(FilterContext *ctx, Frame *frame, int flags);
// Same as passing no flags: it may run the graph until a frame arrives, and the frame is removed
// from the sink.
int buffersink_get_frame(FilterContext *ctx, Frame *frame);
// Rejects nb_samples <= 0 with -EINVAL.
int buffersink_get_samples(FilterContext *ctx, Frame *frame, int nb_samples);
// A size of 0 turns regrouping off.
void buffersink_set_frame_size(FilterContext *ctx, unsigned frame_size);

int buffersink_get_type(const FilterContext *ctx);
Rational buffersink_get_time_base(const FilterContext *ctx);
int buffersink_get_format(const FilterContext *ctx);
Rational buffersink_get_frame_rate(const FilterContext *ctx);
int buffersink_get_w(const FilterContext *ctx);
int buffersink_get_h(const FilterContext *ctx);
Rational buffersink_get_sample_aspect_ratio(const FilterContext *ctx);
int buffersink_get_colorspace(const FilterContext *ctx);
int buffersink_get_color_range(const FilterContext *ctx);
int buffersink_get_alpha_mode(const FilterContext *ctx);
int buffersink_get_channels(const FilterContext *ctx);
// Copies the layout into out and returns a negative value on failure.
int buffersink_get_ch_layout(const FilterContext *ctx, ChannelLayout *out);
int buffersink_get_sample_rate(const FilterContext *ctx);
BufferRef *buffersink_get_hw_frames_ctx(const FilterContext *ctx);
// The array belongs to the link; nb receives its length.
const FrameSideData *const *buffersink_get_side_data(const FilterContext *ctx, int *nb);

extern const FilterDescriptor buffersink_filter;
extern const FilterDescriptor abuffersink_filter;
