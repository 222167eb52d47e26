// The sample formats the value-based audio filters work in (read and written as doubles).
#pragma once
#include "util/audio/sample_format.h"

inline constexpr int value_sample_formats[] = {
    SAMPLE_FMT_U8, SAMPLE_FMT_U8P, SAMPLE_FMT_S16, SAMPLE_FMT_S16P, SAMPLE_FMT_S32, SAMPLE_FMT_S32P,
    SAMPLE_FMT_FLT, SAMPLE_FMT_FLTP, SAMPLE_FMT_DBL, SAMPLE_FMT_DBLP, -1,
};
