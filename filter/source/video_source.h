// What the video sources share: size, rate and duration options, the output pad set-up and the
// frame clock that ends the stream after the duration.
#pragma once
#include "filter/common/passthrough.h"

struct VideoSourceCommon {
    int w, h;
    Rational frame_rate;
    int64_t duration; // microseconds; -1 = until the reader stops
    int64_t pts;      // of the next frame, in 1/frame_rate
    int64_t end_pts;  // NOPTS without a duration
};

#define ZM_VIDEO_SOURCE_OPTIONS(Ctx, default_size)                                                 \
    {"size", "set video size", offsetof(Ctx, common.w), OPT_TYPE_IMAGE_SIZE, {.str = default_size}, 0, 0, FILTER_OPT_V, nullptr}, \
    {"s", "set video size", offsetof(Ctx, common.w), OPT_TYPE_IMAGE_SIZE, {.str = default_size}, 0, 0, FILTER_OPT_V, nullptr}, \
    {"rate", "set video rate", offsetof(Ctx, common.frame_rate), OPT_TYPE_VIDEO_RATE, {.str = "25"}, 0, INT_MAX, FILTER_OPT_V, nullptr}, \
    {"r", "set video rate", offsetof(Ctx, common.frame_rate), OPT_TYPE_VIDEO_RATE, {.str = "25"}, 0, INT_MAX, FILTER_OPT_V, nullptr}, \
    {"duration", "set video duration", offsetof(Ctx, common.duration), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_V, nullptr}, \
    {"d", "set video duration", offsetof(Ctx, common.duration), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_V, nullptr}

int video_source_init(FilterContext *ctx, VideoSourceCommon *c);
void video_source_config(FilterLink *out, const VideoSourceCommon *c);
// True (and the output closed at the end time) once the duration is reached.
bool video_source_finished(FilterLink *out, VideoSourceCommon *c);
