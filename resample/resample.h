// Sample-format, channel-layout and sample-rate conversion of audio: the resampling library.
//
// The filter library uses it like this:
//
//     ResampleContext *rc = resample_alloc_context();
//     opt_set_dict(rc, &options);                   // "precision", "dither_method", ...
//     out->format = SAMPLE_FMT_S16; out->sample_rate = 44100; out->ch_layout = stereo;
//     resample_convert_frame(rc, out, in);          // configures itself from the two frames
//     ...
//     resample_convert_frame(rc, out, nullptr);     // flush: the delayed tail
//     resample_free_context(&rc);
//
// Input is converted to planar float (double when either side needs more than 24 bits),
// remixed by a matrix (the standard downmix coefficients or the caller's), resampled by soxr and
// written in the output format, dithered when the output is shallower than the input. Every
// input sample comes out exactly once across calls: what does not fit in the caller's output
// waits for the next call. "async" compensates timestamp drift (resample_next_pts): from 1 on
// by padding silence or dropping samples past "min_hard_comp", above 1 also by stretching or
// squeezing at most "async" samples per second through soxr's variable-rate mode ("min_comp",
// "comp_duration" and "max_soft_comp" tune the stretching).
#pragma once

#include <cstdint>

#include "util/audio/channel_layout.h"
#include "util/class.h"

struct Frame;
struct ResampleState;

enum ResampleDither : int {
    RESAMPLE_DITHER_NONE = 0,
    RESAMPLE_DITHER_RECTANGULAR = 1,
    RESAMPLE_DITHER_TRIANGULAR = 2,
    RESAMPLE_DITHER_TRIANGULAR_HP = 3,
};

enum MatrixEncoding : int {
    MATRIX_ENCODING_NONE = 0,
    MATRIX_ENCODING_DOLBY = 1,
    MATRIX_ENCODING_DPLII = 2,
};

struct ResampleContext {
    const Class *av_class;
    int in_sample_fmt, out_sample_fmt;
    int in_sample_rate, out_sample_rate;
    ChannelLayout in_chlayout, out_chlayout;
    int output_sample_bits; // significant bits of s32 output, 0 = all
    int precision;          // soxr quality in bits
    double cutoff;          // passband end as a fraction of the lower Nyquist; 0 = soxr's
    int dither_method;
    double dither_scale;
    int matrix_encoding;
    double center_mix_level, surround_mix_level, lfe_mix_level;
    double rematrix_volume;
    double rematrix_maxval; // 0: 1.0 for integer output, unlimited for float
    float async;            // 0 off, >= 1 fill and trim, > 1 also stretch (samples per second)
    float min_hard_comp;    // seconds of drift before filling or trimming
    float min_comp;         // seconds of drift below which nothing is compensated
    float comp_duration;    // seconds over which a drift is stretched away
    float max_soft_comp;    // largest stretch factor change; 0 takes it from "async"
    int64_t first_pts;      // output timestamp of the first sample (out-rate units), or unset
    ResampleState *state;
};

extern const Class resample_context_class;

ResampleContext *resample_alloc_context();
void resample_free_context(ResampleContext **ctx);

// A custom mix matrix: out_channels rows of in_channels coefficients, `stride` doubles apart.
// Set before resample_init; replaces the computed downmix.
int resample_set_matrix(ResampleContext *ctx, const double *matrix, int stride);

// Configures from the options. 0 or a negative error code, with a message naming the value
// refused.
int resample_init(ResampleContext *ctx);
int resample_is_initialized(const ResampleContext *ctx);

// Sets the in/out options from two frames (format, rate, layout) and configures. A no-op when
// already configured so.
int resample_config_frame(ResampleContext *ctx, const Frame *out, const Frame *in);

// Converts in_count samples per channel from `in` (plane pointers, one for packed formats) and
// writes at most out_count into `out`. Null `in` flushes the delayed samples. Returns the
// samples written per channel or a negative error code.
int resample_convert(ResampleContext *ctx, uint8_t *const *out, int out_count,
                     const uint8_t *const *in, int in_count);

// Frame form: `out` carries the wanted format, rate and layout; without buffers it gets room
// for everything available, from the context's pool (held frames keep theirs). Null `in`
// flushes. out->nb_samples tells how many came out.
int resample_convert_frame(ResampleContext *ctx, Frame *out, const Frame *in);

// The delay of the next input sample through the resampler, in 1/base seconds (rounded up).
int64_t resample_get_delay(ResampleContext *ctx, int64_t base);
// An upper bound of the samples the next call with in_count input samples can return.
int resample_get_out_samples(ResampleContext *ctx, int in_count);

// Timestamp compensation: `pts` is the timestamp of the next input samples in output-rate
// units; returns the timestamp of the next output sample. Without "async" the output follows
// the input's timestamps. With it, the output stays continuous: a gap larger than
// "min_hard_comp" is filled with silence and an overlap trimmed from the coming samples, and
// with "async" above 1 smaller drifts are stretched away. "first_pts" pads or trims the start.
int64_t resample_next_pts(ResampleContext *ctx, int64_t pts);
