// Audio sample formats: how one sample is stored and whether the channels share one interleaved
// plane (packed) or each have their own (planar). Every format has a twin of the other kind.
#pragma once

#include <cstddef>

enum SampleFormat : int {
    SAMPLE_FMT_NONE = -1,
    SAMPLE_FMT_U8,  // unsigned 8 bits, silence at 128
    SAMPLE_FMT_S16, // signed 16 bits
    SAMPLE_FMT_S32, // signed 32 bits
    SAMPLE_FMT_FLT, // float
    SAMPLE_FMT_DBL, // double
    SAMPLE_FMT_U8P, // the same five, planar
    SAMPLE_FMT_S16P,
    SAMPLE_FMT_S32P,
    SAMPLE_FMT_FLTP,
    SAMPLE_FMT_DBLP,
    SAMPLE_FMT_S64,  // signed 64 bits
    SAMPLE_FMT_S64P, // signed 64 bits, planar
    SAMPLE_FMT_NB    // number of formats, not a format
};

// Formats are taken as int so that the int `format` fields of frames and parameters pass as
// they are; any value outside 0..SAMPLE_FMT_NB-1 is an unknown format.

// The format's name ("s16", "fltp", ...), or null for none or an unknown format.
const char *sample_fmt_name(int fmt);
// The format with that exact name, or SAMPLE_FMT_NONE.
SampleFormat sample_fmt_from_name(const char *name);
// Bytes of one sample of one channel; 0 for an unknown format.
int bytes_per_sample(int fmt);
// 1 for a planar format, 0 for a packed or unknown one.
int sample_fmt_is_planar(int fmt);
// The format itself when its planarity already is `planar` (nonzero: planar), else its twin;
// SAMPLE_FMT_NONE for an unknown format.
SampleFormat alt_sample_fmt(int fmt, int planar);
SampleFormat packed_sample_fmt(int fmt);
SampleFormat planar_sample_fmt(int fmt);
// One line of the format listing into `buf` (truncated to `size`): the header "name   depth"
// for a negative `fmt`, else the format's row. Returns `buf`, or null for an unknown format
// (then `buf` holds an empty text).
char *sample_fmt_string(char *buf, size_t size, int fmt);
