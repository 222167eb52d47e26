// The buffer sources "buffer" (video) and "abuffer" (audio): how frames enter a graph.
#pragma once
#include "filter/filter.h"

inline constexpr int BUFFERSRC_FLAG_NO_CHECK_FORMAT = 1;
inline constexpr int BUFFERSRC_FLAG_PUSH = 4;
inline constexpr int BUFFERSRC_FLAG_KEEP_REF = 8;

struct BufferSrcParameters {
    int format; // -1 = unset
    Rational time_base;
    int width, height;
    Rational sample_aspect_ratio;
    Rational frame_rate;
    BufferRef *hw_frames_ctx;
    int sample_rate;
    ChannelLayout ch_layout;
    int color_space;
    int color_range;
    int alpha_mode;
    FrameSideData **side_data;
    int nb_side_data;
};

BufferSrcParameters *buffersrc_parameters_alloc();
void buffersrc_parameters_free(BufferSrcParameters **par);
int buffersrc_parameters_set(FilterContext *ctx, const BufferSrcParameters *par);
// A null frame ends the stream. Without KEEP_REF the frame is taken (left empty).
int buffersrc_add_frame(FilterContext *ctx, Frame *frame, int flags);
int buffersrc_write_frame(FilterContext *ctx, const Frame *frame);
int buffersrc_close(FilterContext *ctx, int64_t pts, unsigned flags);
unsigned buffersrc_get_nb_failed_requests(FilterContext *ctx);

extern const FilterDescriptor buffer_filter;
extern const FilterDescriptor abuffer_filter;
