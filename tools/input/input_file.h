// One opened input: the container with its streams as the transcoder sees them, the options
// that shape its timing (start, duration, offsets, looping, read rate), the use of its streams
// by outputs and filtergraphs, and the demuxer thread that feeds the scheduler.
#pragma once

#include <cstdint>

#include "format/format_context.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/zembra_opt.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/rational.h"

struct BSFContext;
struct Codec;
struct Decoder;
struct InputFile;
struct InputStreamGroup;

// Decoding-needed bits of an input stream.
inline constexpr int DECODING_FOR_OST = 1;
inline constexpr int DECODING_FOR_FILTER = 2;

// "-apply_cropping" modes.
enum CropMode : int {
    CROP_DISABLED = 0,
    CROP_ALL = 1,
    CROP_CODEC = 2,
    CROP_CONTAINER = 3,
};

enum HWAccelMode : int {
    HWACCEL_NONE = 0,
    HWACCEL_AUTO = 1,
    HWACCEL_GENERIC = 2,
};

struct InputStream {
    const Class *av_class;
    InputFile *file;
    int index;
    Stream *st;
    // Our copy of the stream parameters (after any bitstream filter).
    CodecParameters *par;
    char name[64];

    int user_discard; // DISCARD_* the user asked for
    int discard;      // 1 until some consumer uses the stream

    int sch_stream; // -1 until used
    int dec_index;  // decoder node, -1 until decoding is set up
    int decoding_needed;
    int streamcopy_needed;

    double ts_scale;
    Rational framerate; // "-r", or 0/0
    int canvas_width, canvas_height;
    int fix_sub_duration;
    int autorotate;
    int apply_cropping;
    int reinit_filters;
    int drop_changed;
    int guess_layout_max; // channels up to which a decoder gets the usual layout of an unknown one

    const char *hwaccel_name; // as given, or null
    int hwaccel_mode;
    int hwaccel_device_type;
    const char *hwaccel_device;
    int hwaccel_output_format;

    const Codec *dec;
    Dictionary *decoder_opts;
    Decoder *decoder;
    BSFContext *bsf; // "-bsf", or null

    // Timestamp prediction in microseconds.
    int64_t first_dts;
    int64_t dts;
    int64_t next_dts;
    int saw_first_ts;
    int wrap_correction_done;

    int finished;
    int sub2video;
    uint64_t nb_packets;
    uint64_t data_size;
};

struct InputFile {
    const Class *av_class;
    int index;
    char name[64];
    FormatContext *ctx;
    Scheduler *sch;
    int sch_index;
    const char *url;

    int64_t start_time;      // "-ss", NOPTS unset
    int64_t recording_time;  // INT64_MAX unlimited
    int64_t input_ts_offset; // "-itsoffset"
    int64_t ts_offset;       // effective offset added to every timestamp
    int64_t start_time_effective;
    int accurate_seek;
    int input_sync_ref;
    int loop;
    int64_t loop_start; // where every pass starts: the container start, or the "-ss" seek (µs)

    float readrate;
    double readrate_initial_burst;
    float readrate_catchup;

    InputStream **streams;
    int nb_streams;
    InputStreamGroup **stream_groups;
    int nb_stream_groups;

    // One pass of a looped input and the timestamp range seen in it.
    int64_t duration;
    Rational time_base;
    int64_t min_pts;
    Rational min_pts_tb;
    int64_t max_pts;
    Rational max_pts_tb;
    int audio_decoder_present;

    int64_t ts_offset_discont;
    int64_t last_ts;

    int64_t wallclock_start;
    int64_t resume_wc;
    int64_t resume_pts;
    int64_t lag;
    int resume_logged;

    int nb_streams_used;
    int nb_streams_finished;
    int nb_streams_warn;

    Packet *pkt_heartbeat;
    int read_started;
    int exit_on_error;
    int bitexact;

    // What the option code sees of this input.
    InputFileView view;
    StreamSpecStream *spec_streams;
    InputStreamView *view_streams;
};

// InputFilterOptions::flags
inline constexpr int IFILTER_FLAG_AUTOROTATE = 1 << 0;
inline constexpr int IFILTER_FLAG_REINIT = 1 << 1;
inline constexpr int IFILTER_FLAG_CFR = 1 << 2;
inline constexpr int IFILTER_FLAG_CROP = 1 << 3;
inline constexpr int IFILTER_FLAG_DROPCHANGED = 1 << 4;

// What a filtergraph input learns from the input stream that feeds it.
struct InputFilterOptions {
    int64_t trim_start_us; // NOPTS unset
    int64_t trim_end_us;   // the recording duration, INT64_MAX unlimited
    char name[32];
    int flags;
    Rational framerate;
    unsigned crop_top, crop_bottom, crop_left, crop_right;
    // Subtitles feeding a video input: the canvas.
    int sub2video_width, sub2video_height;
    // The decoder's output parameters, for a graph that never sees a frame (caller's frame;
    // only properties are set).
    Frame *fallback;
};

extern const Class input_file_class;
extern const Class input_stream_class;

// The inputs opened so far, in command-line order.
extern InputFile **input_files;
extern int nb_input_files;

// Opens `url` with the options of its group and registers it with `sch` (which may be null in
// tests: no demuxer node is made). Messages as the user sees them; returns 0 or an error.
int ifile_open(const FileOptions *o, const char *url, Scheduler *sch);
// Prints the per-input statistics (when reading started) and frees the input; *f becomes null.
void ifile_close(InputFile **f);
// Closes every input.
void ifile_close_all();

// Makes `ist` available to one consumer: for decoding when `decoding_needed` holds
// DECODING_FOR_* bits, for stream copy when 0. *src receives the node the consumer connects to.
int ist_use(InputStream *ist, int decoding_needed, SchedulerNode *src);

// Uses `ist` for decoding into a filtergraph input (`is_simple`: the graph of one output
// stream) and fills what the input needs.
int ist_filter_add(InputStream *ist, int is_simple, InputFilterOptions *opts, SchedulerNode *src);

// The demuxer thread: reads, repairs and sends packets until input ends or consumers are done.
int input_thread(void *arg);

// Hooks for the top-level parse: open_input wrapping ifile_open, and the input views.
int ifile_open_hook(void *opaque, Scheduler *sch, FileOptions *o, const char *url);
int ifile_count_hook(void *opaque);
const InputFileView *ifile_view_hook(void *opaque, int index);

namespace zm::detail {

// Per-packet timestamp repair: offset, scale, loop offset, discontinuities, dts prediction.
void ts_fixup(InputFile *f, InputStream *ist, Packet *pkt);
// The microseconds to sleep before the next packet at time `now` (µs), 0 for none; updates the
// catch-up state of `f`.
int64_t readrate_delay(InputFile *f, int64_t now);
// After a loop pass: folds the end time answered by the decoders (NOPTS: none) into the range
// and sets the pass duration.
void loop_duration_update(InputFile *f, int64_t end_pts, Rational end_tb);
// Where the wanted part of the input starts among copied timestamps (µs): 0 without "-copyts";
// else the "-ss" position on top of the container's start, which "-start_at_zero" leaves out.
int64_t copied_start(const InputFile *f);

} // namespace zm::detail
