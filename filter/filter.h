// Filter graphs: filter kinds (descriptors), their instances, the links between them, and the
// frame flow, status and readiness rules that drive a graph one activation at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include "util/audio/channel_layout.h"
#include "util/buffer/buffer.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/media_type.h"
#include "util/rational.h"
#include "util/timestamp.h"

struct Expr;
struct FilterContext;
struct FilterLink;
struct FilterGraphContext;
struct FilterFormats;
struct FilterChannelLayouts;
struct BufferPool;
struct FramePool;
struct SlicePool;

// Internal result codes: never shown to users.
inline constexpr int ERR_NOT_READY = err_tag('N', 'R', 'D', 'Y');
inline constexpr int ERR_BUFFERSRC_EMPTY = err_tag('M', 'P', 'T', 'Y');

inline constexpr int FILTER_FLAG_DYNAMIC_INPUTS = 1;
inline constexpr int FILTER_FLAG_DYNAMIC_OUTPUTS = 2;
inline constexpr int FILTER_FLAG_SLICE_THREADS = 4;
inline constexpr int FILTER_FLAG_METADATA_ONLY = 8;
inline constexpr int FILTER_FLAG_HWDEVICE = 16;
inline constexpr int FILTER_FLAG_TIMELINE_GENERIC = 0x10000;
inline constexpr int FILTER_FLAG_TIMELINE_INTERNAL = 0x20000;
inline constexpr int FILTER_FLAG_TIMELINE =
    FILTER_FLAG_TIMELINE_GENERIC | FILTER_FLAG_TIMELINE_INTERNAL;

inline constexpr int FILTER_INTERNAL_HWFRAME_AWARE = 1;

inline constexpr int PAD_FLAG_NEEDS_WRITABLE = 1;
inline constexpr int PAD_FLAG_FREE_NAME = 2;

inline constexpr int CMD_FLAG_ONE = 1;
inline constexpr int CMD_FLAG_FAST = 2;

inline constexpr int THREAD_SLICE = 1;

struct FilterPad {
    const char *name;
    int type; // MEDIA_TYPE_VIDEO or MEDIA_TYPE_AUDIO
    int flags;
    union {
        Frame *(*video)(FilterLink *link, int w, int h);
        Frame *(*audio)(FilterLink *link, int nb_samples);
    } get_buffer;
    // Takes ownership of the frame.
    int (*filter_frame)(FilterLink *link, Frame *frame);
    int (*request_frame)(FilterLink *link);
    int (*config_props)(FilterLink *link);
};

// How a descriptor states its formats.
enum FilterFormatsState : uint8_t {
    FILTER_FORMATS_PASSTHROUGH = 0, // nothing: the defaults
    FILTER_FORMATS_QUERY_FUNC = 1,
    FILTER_FORMATS_QUERY_FUNC2 = 2,
    FILTER_FORMATS_PIXFMT_LIST = 3,
    FILTER_FORMATS_SAMPLEFMTS_LIST = 4,
    FILTER_FORMATS_SINGLE_PIXFMT = 5,
    FILTER_FORMATS_SINGLE_SAMPLEFMT = 6,
};

// The lists one side of a link offers or accepts (filled during negotiation).
struct FilterFormatsConfig {
    FilterFormats *formats;
    FilterFormats *samplerates;
    FilterChannelLayouts *channel_layouts;
    FilterFormats *color_spaces;
    FilterFormats *color_ranges;
    FilterFormats *alpha_modes;
};

struct FilterDescriptor {
    const char *name;
    const char *description;
    const FilterPad *inputs;
    const FilterPad *outputs;
    const Class *priv_class;
    int flags;
    uint8_t nb_inputs;
    uint8_t nb_outputs;
    uint8_t formats_state;
    int (*preinit)(FilterContext *ctx);
    int (*init)(FilterContext *ctx);
    void (*uninit)(FilterContext *ctx);
    union {
        int (*query_func)(FilterContext *ctx);
        int (*query_func2)(const FilterContext *ctx, FilterFormatsConfig **cfg_in,
                           FilterFormatsConfig **cfg_out);
        const int *pixels_list; // ends with -1
        const int *samples_list;
        int pix_fmt;
        int sample_fmt;
    } formats;
    int priv_size;
    int flags_internal;
    int (*process_command)(FilterContext *ctx, const char *cmd, const char *arg, char *res,
                           int res_len, int flags);
    int (*activate)(FilterContext *ctx);
};

struct FilterCommand {
    double time;
    char *command;
    char *arg;
    int flags;
    FilterCommand *next;
};

inline constexpr int TIMELINE_VAR_NB = 4; // t, n, w, h

struct FilterContext {
    const Class *av_class;
    const FilterDescriptor *filter;
    char *name;
    FilterPad *input_pads;
    FilterLink **inputs;
    unsigned nb_inputs;
    FilterPad *output_pads;
    FilterLink **outputs;
    unsigned nb_outputs;
    void *priv;
    FilterGraphContext *graph;
    int thread_type;
    int nb_threads;
    char *enable_str;
    int is_disabled;
    BufferRef *hw_device_ctx;
    int extra_hw_frames;
    int (*execute)(FilterContext *ctx, int (*job)(FilterContext *, void *arg, int jobnr, int nb_jobs),
                   void *arg, int *ret, int nb_jobs);
    int state_flags;
    unsigned ready;
    Expr *enable;
    double var_values[TIMELINE_VAR_NB];
    FilterCommand *command_queue;
};

using FilterJobFn = int (*)(FilterContext *ctx, void *arg, int jobnr, int nb_jobs);

struct FrameQueueGlobal {
    uint64_t max_queued;
    uint64_t queued;
};

struct FrameQueue {
    FrameQueueGlobal *global;
    Frame **queue; // the ring, or &first_slot while the capacity is 1
    size_t allocated;
    size_t tail;
    size_t queued;
    Frame *first_slot;
    uint64_t total_frames_head, total_frames_tail;
    uint64_t total_samples_head, total_samples_tail;
    int samples_skipped;
};

struct FilterLink {
    FilterContext *src;
    FilterPad *srcpad;
    FilterContext *dst;
    FilterPad *dstpad;
    int type;
    int format;
    int w, h;
    Rational sample_aspect_ratio;
    int colorspace;
    int color_range;
    int sample_rate;
    ChannelLayout ch_layout;
    Rational time_base;
    FrameSideData **side_data;
    int nb_side_data;
    int alpha_mode;
    FilterFormatsConfig incfg;
    FilterFormatsConfig outcfg;
    FilterGraphContext *graph;
    int64_t current_pts;
    int64_t current_pts_us;
    int min_samples;
    int max_samples;
    int64_t frame_count_in, frame_count_out;
    int64_t sample_count_in, sample_count_out;
    Rational frame_rate;
    BufferRef *hw_frames_ctx;
    FramePool *frame_pool;
    FrameQueue fifo;
    int frame_blocked_in;
    int status_in;
    int64_t status_in_pts;
    int status_out;
    int frame_wanted_out;
    int age_index;
    int init_state;
};

struct FilterGraphContext {
    const Class *av_class;
    FilterContext **filters;
    unsigned nb_filters;
    char *scale_sws_opts;
    int thread_type;
    int nb_threads;
    void *opaque;
    int (*execute)(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs);
    char *aresample_swr_opts;
    unsigned max_buffered_frames;
    // Internal.
    FilterLink **sink_links;
    int sink_links_count;
    int disable_auto_convert;
    SlicePool *thread_pool;
    int (*thread_execute)(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs);
    FrameQueueGlobal frame_queues;
    unsigned auto_convert_counter;
};

// ---- registry ----
const FilterDescriptor *filter_iterate(void **opaque);
const FilterDescriptor *filter_get_by_name(const char *name);

// ---- instances ----
FilterContext *graph_alloc_filter(FilterGraphContext *graph, const FilterDescriptor *filter,
                                  const char *name);
int graph_create_filter(FilterContext **out, const FilterDescriptor *filter, const char *name,
                        const char *args, FilterGraphContext *graph);
int init_str(FilterContext *ctx, const char *args);
int init_dict(FilterContext *ctx, Dictionary **options);
void filter_free(FilterContext *ctx);
const Class *filter_class();
// Parses "key=value:..." text (positional values first) into a dictionary of the filter's
// private options, as the graph parser does.
int filter_args_to_dict(FilterContext *ctx, const char *args, Dictionary **options);

int append_inpad(FilterContext *ctx, const FilterPad *pad);
int append_inpad_free_name(FilterContext *ctx, FilterPad *pad);
int append_outpad(FilterContext *ctx, const FilterPad *pad);
int append_outpad_free_name(FilterContext *ctx, FilterPad *pad);
// Appends `count` pads of `type` named PREFIX0, PREFIX1, ... (the dynamic pads of split, amix,
// the stacks).
int append_numbered_pads(FilterContext *ctx, bool input, int count, int type, const char *prefix);

int get_nb_threads(FilterContext *ctx);
int process_command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len,
                    int flags);
// The generic handler: sets a runtime option named like the command.
int filter_process_command(FilterContext *ctx, const char *cmd, const char *arg, char *res,
                           int res_len, int flags);
int init_hw_frames(FilterContext *ctx, FilterLink *link, int default_pool_size);

// ---- links ----
int link(FilterContext *src, unsigned srcpad, FilterContext *dst, unsigned dstpad);
int insert_filter(FilterLink *link, FilterContext *filt, unsigned filt_srcpad_idx,
                  unsigned filt_dstpad_idx);
void link_free(FilterLink **link);
int config_links(FilterContext *ctx);

// ---- frame flow (for filter implementations) ----
int filter_frame(FilterLink *link, Frame *frame);
int request_frame(FilterLink *link);
void inlink_request_frame(FilterLink *link);
int inlink_consume_frame(FilterLink *link, Frame **frame);
int inlink_consume_samples(FilterLink *link, unsigned min, unsigned max, Frame **frame);
Frame *inlink_peek_frame(FilterLink *link, size_t idx);
size_t inlink_queued_frames(const FilterLink *link);
uint64_t inlink_queued_samples(const FilterLink *link);
int inlink_check_available_frame(const FilterLink *link);
int inlink_check_available_samples(const FilterLink *link, unsigned min);
int inlink_make_frame_writable(FilterLink *link, Frame **frame);
void inlink_process_commands(FilterLink *link, const Frame *frame);
int inlink_acknowledge_status(FilterLink *link, int *status, int64_t *pts);
void inlink_set_status(FilterLink *link, int status);
void outlink_set_status(FilterLink *link, int status, int64_t pts);
int outlink_get_status(const FilterLink *link);
int outlink_frame_wanted(const FilterLink *link);
int inoutlink_check_flow(FilterLink *inlink, FilterLink *outlink);
void filter_set_ready(FilterContext *ctx, unsigned priority);
int filter_activate(FilterContext *ctx);
Frame *get_video_buffer(FilterLink *link, int w, int h);
Frame *get_audio_buffer(FilterLink *link, int nb_samples);
Frame *default_get_video_buffer(FilterLink *link, int w, int h);
Frame *default_get_audio_buffer(FilterLink *link, int nb_samples);
int filter_execute(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs);
// Evaluates the timeline expression for a frame on `link`, setting is_disabled.
void filter_eval_timeline(FilterContext *ctx, FilterLink *link, const Frame *frame);

// ---- graph ----
FilterGraphContext *graph_alloc();
void graph_free(FilterGraphContext **graph);
void graph_set_auto_convert(FilterGraphContext *graph, unsigned flags);
inline constexpr unsigned AUTO_CONVERT_ALL = 0;
inline constexpr unsigned AUTO_CONVERT_NONE = static_cast<unsigned>(-1);
int graph_config(FilterGraphContext *graph, void *log_ctx);
FilterContext *graph_get_filter(FilterGraphContext *graph, const char *name);
int graph_send_command(FilterGraphContext *graph, const char *target, const char *cmd,
                       const char *arg, char *res, int res_len, int flags);
int graph_queue_command(FilterGraphContext *graph, const char *target, const char *cmd,
                        const char *arg, int flags, double ts);
int graph_run_once(FilterGraphContext *graph);
int graph_request_oldest(FilterGraphContext *graph);

// The media type's name ("video", "audio").
const char *filter_media_type_name(int type);

namespace zm::detail {
// Registers extra descriptors looked up after the built-in list (null ends the list). For test
// binaries that stand in for filters built elsewhere.
void filter_register_extra(const FilterDescriptor *const *list);
// Hides the built-in filter of that name from lookups (null shows every one again). For test
// binaries that reach the paths taken when a filter is missing.
void filter_hide_builtin(const char *name);
// Graph internals shared by the core files.
int graph_insert_filter_slot(FilterGraphContext *graph, FilterContext *ctx);
void graph_remove_filter(FilterGraphContext *graph, FilterContext *ctx);
void graph_update_heap(FilterGraphContext *graph, FilterLink *link);
void link_set_current_pts(FilterLink *link, int64_t pts);
int filter_request_frame_to_filter(FilterLink *link);
// 1 once preinit ran successfully, so that uninit must run.
inline constexpr int FILTER_STATE_PREINIT_DONE = 2;
// Starts the graph's slice-thread pool on first use ("Error initializing threading").
int graph_ensure_thread_pool(FilterGraphContext *graph);
// Text-form options into a dictionary: positional values go to the options of `cls` in table
// order (a null class takes only named ones).
int filter_opt_parse(void *log_ctx, const Class *cls, const char *args, Dictionary **options);
// Sets the generic, then the private options the dictionary names; the rest stay in it.
int filter_apply_options(FilterContext *ctx, Dictionary **options);
// Peeks the sink's next frame (running the graph as needed): 0, -11, ERR_EOF or an error.
int buffersink_peek(FilterContext *sink);
// Runs the graph until it answers -11; ERR_BUFFERSRC_EMPTY counts as done.
int graph_run_until_drained(FilterGraphContext *graph);
} // namespace zm::detail
