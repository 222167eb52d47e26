// What the audio sources share: rate, duration and frame size, and the sample clock that ends
// the stream after the duration.
#pragma once
#include "filter/common/passthrough.h"

struct AudioSourceCommon {
    int sample_rate;
    int64_t duration; // microseconds; -1 = until the reader stops
    int samples_per_frame;
    int64_t next;  // the next sample number
    int64_t total; // samples to make, or -1
};

#define ZM_AUDIO_SOURCE_OPTIONS(Ctx, default_rate)                                                 \
    {"sample_rate", "set the sample rate", offsetof(Ctx, common.sample_rate), OPT_TYPE_INT, {.i64 = default_rate}, 1, INT_MAX, FILTER_OPT_A, nullptr}, \
    {"r", "set the sample rate", offsetof(Ctx, common.sample_rate), OPT_TYPE_INT, {.i64 = default_rate}, 1, INT_MAX, FILTER_OPT_A, nullptr}, \
    {"duration", "set the audio duration", offsetof(Ctx, common.duration), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr}, \
    {"d", "set the audio duration", offsetof(Ctx, common.duration), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr}, \
    {"samples_per_frame", "set the number of samples per frame", offsetof(Ctx, common.samples_per_frame), OPT_TYPE_INT, {.i64 = 1024}, 1, INT_MAX, FILTER_OPT_A, nullptr}

void audio_source_init(AudioSourceCommon *c);
void audio_source_config(FilterLink *out, const AudioSourceCommon *c);
// The size of the next frame; 0 (and the output closed) once the duration is reached.
int audio_source_next_size(FilterLink *out, AudioSourceCommon *c);
// A frame of `n` samples on `out` at the source's clock (advanced by n).
Frame *audio_source_frame(FilterLink *out, AudioSourceCommon *c, int n);
