// Stream analysis: reads and buffers the first packets of an input, decoding a few where needed,
// until every stream's codec parameters, frame rates and timings are known or a budget is spent.
#pragma once

#include <cstdint>

#include "format/format_context.h"
#include "util/dict.h"

// `options` holds one dictionary per stream present on entry (or is null); the entries the
// analysis decoders consume are removed. -1 when streams exist and none could be completed.
int format_find_stream_info(FormatContext *ic, Dictionary **options);

// Frame-rate statistics of a video stream from its decoding timestamps.
void rate_add_sample(FormatContext *ic, Stream *st, int64_t dts);
// Derives r_frame_rate (and avg_frame_rate where it can) from the statistics and resets them.
void rate_calculate(FormatContext *ic);

// 1 when the stream has every parameter a consumer needs, else 0 with the reason in *reason.
int parameters_complete(const Stream *st, const char **reason);

// Start time, duration and bit rate of the input and its streams.
void estimate_timings(FormatContext *ic, int64_t start_offset);

// The 399 standard frame rates, in 1/12012-second units per second.
inline constexpr int STANDARD_RATE_COUNT = 399;
inline constexpr int STANDARD_RATE_BASE = 12012;
int standard_frame_rate(int index);
