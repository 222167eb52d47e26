// The decoder worker of one input stream or of one loopback decoder (fed by an encoder): takes
// packets from the scheduler, decodes them, regularises frame timestamps and durations, and
// sends the frames on, each view of a multi-view stream to the outputs that asked for it;
// answers input-loop flushes with the end time it reached and ends with an explicit
// end-of-stream frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_context.h"
#include "tools/frame_data.h"
#include "tools/pipeline/scheduler.h"
#include "tools/output/stream_map.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/rational.h"

struct Subtitle;
struct Codec;
struct InputStream;
struct Scheduler;

inline constexpr int DECODER_FLAG_FIX_SUB_DURATION = 1 << 0;
inline constexpr int DECODER_FLAG_TS_UNRELIABLE = 1 << 1;
inline constexpr int DECODER_FLAG_FRAMERATE_FORCED = 1 << 2;
inline constexpr int DECODER_FLAG_SEND_END_TS = 1 << 4;
inline constexpr int DECODER_FLAG_BITEXACT = 1 << 5;


// Outputs are chosen per view by a 64-bit mask, so at most 64 view requests.
inline constexpr int DEC_MAX_VIEW_REQUESTS = 64;
// Views a stream may carry for multi-view decoding.
inline constexpr int DEC_MAX_VIEWS = 31;
// View position of a stream without view information.
inline constexpr unsigned VIEW_POS_UNSPEC = 3;

struct DecViewRequest {
    ViewSpecifier vs;
    unsigned out_idx;
};

// A view chosen in format negotiation and the outputs that want it.
struct DecViewMap {
    unsigned id;
    uint64_t out_mask;
};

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
    const Class *av_class;
    char log_name[64];
    char name[32];
    int index; // -1 for stream decoders
    int type;
    int flags;
    Rational framerate_in;

    CodecContext *dec_ctx;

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
    Frame *sub_prev;

    uint64_t frames_decoded;
    uint64_t samples_decoded;
    uint64_t decode_errors;
    int exit_on_error;
    float max_error_rate;

    // Multi-view: the views asked for, each with its output; whether any request named a view
    // (only then is multi-view decoding configured); the views chosen in negotiation; the user
    // set "view_ids" by hand.
    DecViewRequest views_requested[DEC_MAX_VIEW_REQUESTS];
    int nb_views_requested;
    int views_named;
    DecViewMap view_map[DEC_MAX_VIEWS];
    int nb_view_map;
    int multiview_user_config;
    // Outputs that answered that they take nothing more.
    uint64_t outputs_done;

    // Loopback: the decoder forced by name (null: the codec's default) and the options opened
    // with it on the first packet.
    const Codec *standalone_codec;
    Dictionary *standalone_opts;
};

extern const Class decoder_class;

// Creates and opens the decoder of a stream with its parameters and options, and its scheduler
// node when `sch` is given. Returns the decoder's scheduler index (0 without scheduler) and the
// decoder in *out, or an error with a message.
int dec_open(Decoder **out, const CodecParameters *par, Rational pkt_tb, Dictionary **opts,
             const DecoderOptions *o, Scheduler *sch);
// A decoder whose codec is opened later (dec_open_codec), for scheduler `sch` (may be null).
// 0 and the decoder in *out, or -ENOMEM.
int dec_alloc(Decoder **out, int type, const DecoderOptions *o, Scheduler *sch);
// Registers the decoder's node with its scheduler (none: nothing to do). The scheduler index
// or -ENOMEM.
int dec_register(Decoder *dp);
// Creates and opens the codec context of `dp` with `codec`; the entries of *opts that were
// applied are removed. 0 or an error with a message.
int dec_open_codec(Decoder *dp, const Codec *codec, const CodecParameters *par, Rational pkt_tb,
                   Dictionary **opts, const char *hwaccel_device);
void dec_free(Decoder **dec);

// The decoder output that carries the view `vs` selects (null or NONE: the view with index 0),
// as a scheduler node in *src; a new distinct view adds an output. 0 or -EINVAL with a message.
int dec_request_view(Decoder *dp, const ViewSpecifier *vs, SchedulerNode *src);
// Binds a filtergraph input to a loopback decoder: the input's name ("dec%d") goes to `name`,
// the output of the view to *src. 0 or an error.
int dec_filter_add(Decoder *dp, const ViewSpecifier *vs, SchedulerNode *src, char *name,
                   size_t name_size);

// The decoder thread function registered with the scheduler.
int decoder_thread(void *arg);

// The subtitle a subtitle frame carries, or null.
Subtitle *frame_subtitle(const Frame *frame);

namespace zm::detail {
void audio_ts_process(Decoder *dp, Frame *frame);
void video_ts_process(Decoder *dp, Frame *frame);
// Wraps a decoded subtitle (moved) into a data frame of the decoder's size; 0 or -ENOMEM.
int subtitle_wrap(Decoder *dp, Subtitle *sub, Frame *frame);
// With fix-sub-duration: takes `frame` (moved) as the held subtitle and returns in *out the
// previous one, shortened to end where the new one starts, or null when there is none or it
// was shortened to nothing. A null `frame` releases the held one. 0 or -ENOMEM.
int subtitle_hold(Decoder *dp, Frame *frame, Frame **out);
// A deep copy of a decoded subtitle (rectangles, bitmaps, palettes, texts). 0 or -ENOMEM.
int subtitle_copy(const Subtitle *src, Subtitle *dst);
// ERR_ERROR_RATE_EXCEEDED (with a message) when errors exceed the allowed share.
int check_error_rate(Decoder *dp);
// Format negotiation, multi-view part: chooses the views the requests select from what the
// decoder reports, sets its "view_ids" and fills the view map. 0 or an error with a message.
int multiview_setup(Decoder *dp, CodecContext *ctx);
// The buffer-allocation hook: with multi-view active, the outputs of the frame's view go into
// its opaque value.
int dec_get_buffer(CodecContext *ctx, Frame *frame, int flags);
// The outputs of a decoded frame: its view mask (then cleared from it) with multi-view, else
// output 0 only.
uint64_t frame_outputs(Decoder *dp, Frame *frame);
// Sends `frame` (moved) to every output in `outputs` that still takes frames: clones for all
// but the last. ERR_EOF once every output of the decoder is finished.
int send_to_outputs(Decoder *dp, Frame *frame, uint64_t outputs);
} // namespace zm::detail
