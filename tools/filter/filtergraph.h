// The tool's filtergraphs: one graph description with its inputs bound to input streams and its
// outputs bound to encoders, registered with the scheduler and run by a worker thread that
// builds the real graph (sources, the description, format, trim and sink filters) from the
// first frames, rebuilds it when input parameters change, and times the frames it hands to the
// encoders.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tools/filter/frame_rate.h"
#include "tools/input/input_file.h"
#include "util/audio/channel_layout.h"
#include "util/class.h"
#include "util/rational.h"

struct BufferRef;

struct Codec;
struct FilterContext;
struct FilterGraphContext;
struct FilterGraph;
struct Frame;
struct OutputStream;
struct Scheduler;
struct OutputFilter;

struct InputFilter {
    FilterGraph *graph;
    int index;
    std::string label; // empty: none
    std::string name;  // for the stream mapping
    int bound;
    InputStream *ist; // once bound
    OutputFilter *feed; // another graph's output promised to it (complex graph bindings)
    int type; // MediaType of the pad
    InputFilterOptions opts;
    FilterContext *source; // in the current graph
    // Frames that arrived before the graph could be built.
    std::deque<Frame *> queued;

    // The parameters the graph was (or will be) built for; format -1 until known.
    int format;
    int width, height;
    Rational sample_aspect_ratio;
    int color_space, color_range, alpha_mode;
    int sample_rate;
    ChannelLayout ch_layout;
    Rational time_base;
    Rational framerate;
    BufferRef *hw_frames_ctx; // the surfaces of hardware frames, null for software ones
    int has_displaymatrix;
    int32_t displaymatrix[9];
    int rotation_applied; // the graph turns the picture, so frames lose their matrix

    int eof;
    int64_t nb_dropped;
    int drop_logged;

    // Fed by a subtitle stream: the canvas and its timing, in the input's time base.
    int sub2video;
    int64_t s2v_last_pts, s2v_end_pts;
    int s2v_initialize;
    Frame *s2v_canvas;
};

// "-enc_time_base" special values.
inline constexpr int ENC_TIME_BASE_DEMUX = -1;
inline constexpr int ENC_TIME_BASE_FILTER = -2;

struct OutputFilter {
    FilterGraph *graph;
    int index;
    int type;
    char name[64];
    std::string label; // empty: none
    FilterContext *sink;
    OutputStream *ost; // null when it feeds another graph
    unsigned enc_idx;
    int bound;   // to an encoder or another graph's input
    int claimed; // a later binding will take it (complex graph bindings)

    // What the encoder takes: null lists accept anything.
    const int *formats;     // ends with -1
    const int *sample_rates; // ends with 0
    const ChannelLayout *ch_layouts; // ends with an empty layout
    int format;              // "-pix_fmt"/"-sample_fmt", -1 none
    int width, height;       // "-s", 0 none
    int autoscale;           // scale to width x height
    int pinned;              // the requests above now include what the first graph gave
    int sample_rate;         // "-ar", 0 none
    ChannelLayout ch_layout; // "-ac"/"-ch_layout", order unspecified none
    std::optional<std::string> apad; // "apad" arguments in front of the trim

    // The output window, microseconds (NOPTS / INT64_MAX when unset).
    int64_t trim_start_us, trim_duration_us;
    int64_t ts_offset_us;

    // Frame timing.
    Rational framerate;     // "-r", 0/0 none
    Rational max_framerate; // "-fpsmax", 0/0 none
    const Rational *supported_framerates; // ends with 0/0; null any
    int enc_time_base_mode; // 0 default, ENC_TIME_BASE_*, 1 explicit
    Rational enc_time_base;
    FrameRateControl frc;
    Rational tb_out;
    int tb_locked;
    Rational fr_chosen;
    Frame *last_frame;

    // Read back from the sink after configuration.
    int out_format, out_width, out_height, out_sample_rate;
    Rational out_framerate, out_time_base, out_sar;
    ChannelLayout out_ch_layout;

    int eof;
    int got_frame;
};

struct FilterGraph {
    const Class *av_class;
    int index; // -1 for simple graphs
    char name[64];
    char *desc;
    int is_simple;
    Scheduler *sch;
    unsigned sch_idx;
    InputFilter **inputs;
    int nb_inputs;
    OutputFilter **outputs;
    int nb_outputs;
    int nb_threads; // -1 default

    // Worker state.
    FilterGraphContext *graph;
};

// Creates the simple graph of an encoded stream: `desc` between input stream `ist` and the
// encoder whose scheduler node is `enc_idx`; registers it with `sch`. The caller fills the
// output's requests (out_requests) before the run. 0 or an error with a message.
int fg_create_simple(FilterGraph **out, OutputStream *ost, InputStream *ist, const char *desc,
                     Scheduler *sch, unsigned enc_idx, const Codec *enc);
// Creates complex graph `index` of `desc` and registers it; its inputs are bound later
// (fg_bind_complex_inputs) and its outputs by the output set-up. 0 or an error with a message.
int fg_create_complex(FilterGraph **out, const char *desc, Scheduler *sch, int index);
void fg_free(FilterGraph **fg);

// Binds a graph output to the encoder node `enc_idx` of `ost`; 0 or an error.
int ofilter_bind_encoder(OutputFilter *ofp, OutputStream *ost, unsigned enc_idx, const Codec *enc);
// Binds a graph output to an input of another graph; 0 or an error with a message.
int ofilter_bind_ifilter(OutputFilter *ofp, InputFilter *ifp);
// Binds a graph input to the decoder of `ist`; 0 or an error with a message.
int ifilter_bind_ist(InputFilter *ifp, InputStream *ist);
// Binds a graph input to another source node (a loopback decoder's output) named `name`.
int ifilter_bind_source(InputFilter *ifp, SchedulerNode src, const char *name);

// Builds the real graph from the inputs' parameters (the worker calls it). 0 or an error.
int fg_configure(FilterGraph *fg);

// Hands a filter command to the graph's worker (from the main thread): at once when `time` < 0,
// else queued for that time. `all`: every matching filter rather than the first.
int fg_send_command(FilterGraph *fg, double time, const char *target, const char *command,
                    const char *arg, int all);

// The worker thread registered with the scheduler.
int filter_thread(void *arg);

extern const Class filtergraph_class;
