// The decoder worker of one input stream: takes packets from the scheduler, decodes them,
// regularises frame timestamps and durations, and sends the frames on; answers input-loop
// flushes with the end time it reached and ends with an explicit end-of-stream frame.
#pragma once

#include <cstdint>

#include "codec/codec_context.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/rational.h"

struct AVSubtitle;
struct Codec;
struct InputStream;
struct Scheduler;

inline constexpr int DECODER_FLAG_FIX_SUB_DURATION = 1 << 0;
inline constexpr int DECODER_FLAG_TS_UNRELIABLE = 1 << 1;
inline constexpr int DECODER_FLAG_FRAMERATE_FORCED = 1 << 2;
inline constexpr int DECODER_FLAG_SEND_END_TS = 1 << 4;
inline constexpr int DECODER_FLAG_BITEXACT = 1 << 5;

// Frame marks in the opaque value of frames sent to the scheduler.
inline constexpr intptr_t FRAME_SUB_HEARTBEAT = 1;
inline constexpr intptr_t FRAME_EOF = 2;
// Packet marks.
inline constexpr intptr_t PKT_HEARTBEAT = 1;
inline constexpr intptr_t PKT_SUB_DURATION_HEARTBEAT = 2;

struct DecoderOptions {
    int flags;
    // The forced framerate with DECODER_FLAG_FRAMERATE_FORCED, else the input's average.
    Rational framerate;
    const Codec *codec;
    // Display name of the stream ("%d:%d").
    const char *name;
    // Hardware acceleration: HWACCEL_* mode, device type, "-hwaccel_device", output format.
    int hwaccel_mode;
    int hwaccel_device_type;
    const char *hwaccel_device;
    int hwaccel_output_format;
};

struct Decoder {
    const AVClass *av_class;
    char log_name[64];
    char name[32];
    int index; // -1 for stream decoders
    int type;
    int flags;
    Rational framerate_in;

    DUVidezContext *dec_ctx;

    int hwaccel_mode;
    int hwaccel_device_type;
    int hwaccel_output_format;
    // Chosen in format negotiation; -1 until a hardware format is taken.
    int hwaccel_pix_fmt;
    Scheduler *sch;
    int sch_idx;

    int64_t last_frame_pts;
    int64_t last_frame_duration_est;
    Rational last_frame_tb;
    int last_frame_sample_rate;
    int64_t last_filter_in_rescale_delta;

    // With fix-sub-duration: the subtitle held until the next one gives its end.
    DORadav *sub_prev;

    uint64_t frames_decoded;
    uint64_t samples_decoded;
    uint64_t decode_errors;
    int exit_on_error;
    float max_error_rate;
};

extern const AVClass decoder_class;

// Creates and opens the decoder of a stream with its parameters and options, and its scheduler
// node when `sch` is given. Returns the decoder's scheduler index (0 without scheduler) and the
// decoder in *out, or an error with a message.
int dec_open(Decoder **out, const CodecParameters *par, Rational pkt_tb, Dictionary **opts,
             const DecoderOptions *o, Scheduler *sch);
void dec_free(Decoder **dec);

// The decoder thread function registered with the scheduler.
int decoder_thread(void *arg);

namespace zm::detail {
void audio_ts_process(Decoder *dp, DORadav *frame);
void video_ts_process(Decoder *dp, DORadav *frame);
// Wraps a decoded subtitle (moved) into a data frame of the decoder's size; 0 or -ENOMEM.
int subtitle_wrap(Decoder *dp, AVSubtitle *sub, DORadav *frame);
// With fix-sub-duration: takes `frame` (moved) as the held subtitle and returns in *out the
// previous one, shortened to end where the new one starts, or null when there is none or it
// was shortened to nothing. A null `frame` releases the held one. 0 or -ENOMEM.
int subtitle_hold(Decoder *dp, DORadav *frame, DORadav **out);
// A deep copy of a decoded subtitle (rectangles, bitmaps, palettes, texts). 0 or -ENOMEM.
int subtitle_copy(const AVSubtitle *src, AVSubtitle *dst);
// ERR_ERROR_RATE_EXCEEDED (with a message) when errors exceed the allowed share.
int check_error_rate(Decoder *dp);
} // namespace zm::detail
