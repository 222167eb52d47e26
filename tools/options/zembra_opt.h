// The transcoder's own options: the per-file options record, the per-stream lookup of option
// values, the checks behind outputs (overwrite, codec names, unused codec options) and the
// top-level parse that turns the command line into inputs, outputs and filtergraphs.
#pragma once

#include <cstdint>

#include "tools/cli/cmdutils.h"
#include "tools/cli/option_groups.h"
#include "tools/output/stream_map.h"
#include "tools/cli/stream_specifier.h"
#include "tools/zembra.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/rational.h"

struct Codec;
struct Scheduler;

// One record per input or output group, with each per-file option's field.
struct FileOptions {
    // The group being applied; its routed codec and format sets belong to this file.
    ParsedGroup *g;

    // Input and output.
    char *format;           // "f"
    int64_t recording_time; // "t", INT64_MAX unlimited
    int64_t stop_time;      // "to", INT64_MAX unlimited
    int64_t start_time;     // "ss", NOPTS unset
    int bitexact;
    int thread_queue_size;
    int video_disable; // "vn"
    int audio_disable; // "an"
    int subtitle_disable;
    int data_disable;

    // Input only.
    int64_t start_time_eof; // "sseof", NOPTS unset
    int seek_timestamp;
    int accurate_seek;
    int input_sync_ref; // "isync", -1 none
    int64_t input_ts_offset;
    int rate_emu; // "re"
    float readrate;
    double readrate_initial_burst;
    float readrate_catchup;
    int loop; // "stream_loop"
    int find_stream_info;
    SpecifierValueList dump_attachment;

    // Output only.
    StreamMapList maps;
    SpecifierValueList metadata_map;
    int chapters_input_file; // "map_chapters", INT_MAX not set
    int64_t limit_filesize;  // "fs", INT64_MAX unlimited
    SpecifierValueList metadata;
    SpecifierValueList program;
    SpecifierValueList stream_groups;
    int shortest;
    double shortest_buf_duration; // seconds
    float mux_max_delay;          // "muxdelay", seconds
    float mux_preload;            // "muxpreload", seconds
    char **attachments;
    int nb_attachments;
    Dictionary *streamid; // "index" -> "value"

    int preset_depth;

    // Per stream, input and output.
    SpecifierValueList codec_names;
    SpecifierValueList codec_tags;
    SpecifierValueList frame_rates;
    SpecifierValueList frame_sizes;
    SpecifierValueList frame_pix_fmts;
    SpecifierValueList audio_sample_rate;
    SpecifierValueList audio_channels;
    SpecifierValueList sample_fmts;
    SpecifierValueList audio_ch_layouts;
    SpecifierValueList bitstream_filters;

    // Per stream, input only.
    SpecifierValueList ts_scale;
    SpecifierValueList reinit_filters;
    SpecifierValueList drop_changed;
    SpecifierValueList discard;
    SpecifierValueList display_rotations;
    SpecifierValueList display_hflips;
    SpecifierValueList display_vflips;
    SpecifierValueList mastering_displays;
    SpecifierValueList content_lights;
    SpecifierValueList hwaccels;
    SpecifierValueList hwaccel_devices;
    SpecifierValueList hwaccel_output_formats;
    SpecifierValueList autorotate;
    SpecifierValueList apply_cropping;
    SpecifierValueList guess_layout_max;
    SpecifierValueList fix_sub_duration;
    SpecifierValueList canvas_sizes;

    // Per stream, output only.
    SpecifierValueList presets;
    SpecifierValueList copy_initial_nonkeyframes;
    SpecifierValueList copy_prior_start;
    SpecifierValueList max_frames;
    SpecifierValueList qscale;
    SpecifierValueList filters;
    SpecifierValueList disposition;
    SpecifierValueList bits_per_raw_sample;
    SpecifierValueList enc_stats_pre;
    SpecifierValueList enc_stats_post;
    SpecifierValueList mux_stats;
    SpecifierValueList enc_stats_pre_fmt;
    SpecifierValueList enc_stats_post_fmt;
    SpecifierValueList mux_stats_fmt;
    SpecifierValueList max_frame_rates;
    SpecifierValueList frame_aspect_ratios;
    SpecifierValueList rc_overrides;
    SpecifierValueList pass;
    SpecifierValueList passlogfiles;
    SpecifierValueList intra_matrices;
    SpecifierValueList inter_matrices;
    SpecifierValueList chroma_intra_matrices;
    SpecifierValueList fps_mode;
    SpecifierValueList force_fps;
    SpecifierValueList forced_key_frames;
    SpecifierValueList autoscale;
    SpecifierValueList fix_sub_duration_heartbeat;
    SpecifierValueList apad;
    SpecifierValueList time_bases;
    SpecifierValueList enc_time_bases;
    SpecifierValueList max_muxing_queue_size;
    SpecifierValueList muxing_queue_data_threshold;
};

// Sets the defaults; `g` is the group the record is applied to (may be null).
void file_options_init(FileOptions *o, ParsedGroup *g);
// Frees everything the options stored; the record can be initialised again.
void file_options_uninit(FileOptions *o);

// The transcoder's option table (ends with a null name).
extern const ToolOption zembra_options[];
// Its group kinds, in split order: output file, input file, loopback decoder.
extern const OptionGroupKind zembra_groups[];
inline constexpr int ZEMBRA_NB_GROUPS = 3;

// What the option code needs to know about one stream of an opened input.
struct InputStreamView {
    Rational time_base;
    // Start time in microseconds; NOPTS when the stream has none.
    int64_t start_time;
    // Not read at all.
    int discarded;
    // Discarded entirely by the user ("-discard all"); maps only note such streams.
    int user_discarded;
};

// What the option code needs to know about one opened input, filled from the input file; the
// two result pointers receive the start-time correction and synchronisation. The effective
// start time starts out as the container's start time.
struct InputFileView {
    const char *url;
    // The input is a real file reached through the "file" protocol.
    int is_file;
    // The streams as stream specifiers see them, and their timing.
    StreamSpecContainer streams;
    const InputStreamView *stream_info;
    // Container start time and real-time start time in microseconds; NOPTS when unknown.
    int64_t start_time;
    int64_t start_time_realtime;
    // The container's timestamps may jump.
    int ts_discont;
    // The file's "ss" (NOPTS unset), "itsoffset" and "isync" as applied.
    int64_t recording_start;
    int64_t input_ts_offset;
    int input_sync_ref;
    int64_t *start_time_effective;
    int64_t *ts_offset;
};

// The operations the top-level parse calls; a null operation is skipped. Opening inputs and
// outputs and building filtergraphs belong to the files and graphs of the run.
struct TranscoderHooks {
    void *opaque;
    int (*create_filtergraph)(void *opaque, Scheduler *sch, const char *graph_desc);
    int (*open_input)(void *opaque, Scheduler *sch, FileOptions *o, const char *url);
    int (*open_output)(void *opaque, Scheduler *sch, FileOptions *o, const char *url);
    int (*create_decoder)(void *opaque, Scheduler *sch, FileOptions *o, const char *arg);
    int (*bind_filtergraphs)(void *opaque, Scheduler *sch);
    // The inputs opened so far; read by maps, targets, the overwrite check and the timing steps.
    int (*nb_inputs)(void *opaque);
    const InputFileView *(*input)(void *opaque, int index);
};

// The hooks option handlers consult (set by zembra_parse_options for its duration; tests set
// their own). Null means no inputs.
void set_transcoder_hooks(const TranscoderHooks *hooks);
const TranscoderHooks *transcoder_hooks();
int nb_input_views();
// Null for an index out of range.
const InputFileView *input_view(int index);

// Splits and applies the command line, builds filtergraphs, opens inputs, outputs and loopback
// decoders through `hooks`, then corrects input start times. Returns 0, ERR_EXIT (an option
// asked to exit; no message), ERR_OVERWRITE_REFUSED (no message), or an error after "Error %s:
// %s".
int zembra_parse_options(int argc, char **argv, Scheduler *sch, const TranscoderHooks *hooks);

// The last two steps of the parse, over the inputs of the installed hooks: the start time of
// inputs with discontinuous timestamps moves to their earliest stream, then "-isync" aligns
// inputs with their reference. Return 0 or an error (with a message).
int correct_input_start_times();
int apply_sync_offsets();

// Per-stream lookup: the last value of `sol` whose specifier selects stream `st` of `s`, with
// a warning when several did. Returns true and sets *out when one applies.
bool stream_option_string(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                          const StreamSpecStream *st, const char **out);
bool stream_option_int(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                       const StreamSpecStream *st, int *out);
bool stream_option_int64(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                         const StreamSpecStream *st, int64_t *out);
bool stream_option_double(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                          const StreamSpecStream *st, double *out);

// A stream group as group lookups see it.
struct StreamGroupView {
    int64_t id;
    unsigned disposition;
    // Key/value pairs ended by a null key; may be null.
    const char *const *metadata;
};
bool group_option_string(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                         int nb_groups, int index, const char **out);
bool group_option_int(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                      int nb_groups, int index, int *out);
bool group_option_int64(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                        int nb_groups, int index, int64_t *out);
bool group_option_double(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                         int nb_groups, int index, double *out);

// The last "codec" value whose specifier is exactly `media` ("a", "v", "s" or "d"), or null.
const char *last_codec_name_for_type(const SpecifierValueList *codec_names, char media);

// "cfr" 1, "vfr" 2, "passthrough" 0, "auto" -1 (ASCII case ignored). Returns 0 or -EINVAL.
int parse_fps_mode(const char *text, int *mode, int file_index, int stream_index);

// An encoder or decoder by its own name or by the name of its codec. Returns 0 or an error.
int find_codec_by_name(void *logctx, const char *name, int media_type, int is_encoder,
                       const Codec **codec);

// Before an output is written: "-y"/"-n", an existing file, an input of the same name.
// Returns 0, ERR_OVERWRITE_REFUSED or -EINVAL.
int check_file_overwrite(const char *path);

// Codec options of a file that no stream used: a warning for real codec options of the right
// direction, an error for options of the other direction. Returns 0 or -EINVAL.
int check_codec_options_used(const Dictionary *opts, const Dictionary *used, void *logctx,
                             int is_decoding);
