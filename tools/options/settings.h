// Process-wide settings filled by the global options, with their defaults.
#pragma once

#include <cstdint>

struct IOContext;

extern int stdin_interaction;     // "stdin": keys and the overwrite prompt
extern int64_t stats_period;      // "stats_period", microseconds
extern int do_benchmark;          // "benchmark"
extern int do_benchmark_all;      // "benchmark_all"
extern int print_graphs;          // "print_graphs"
extern char *print_graphs_file;   // "print_graphs_file"
extern char *print_graphs_format; // "print_graphs_format"
extern char *vstats_filename;     // "vstats_file"
extern int file_overwrite;        // "y"
extern int no_file_overwrite;     // "n"

extern int ignore_unknown_streams;   // "ignore_unknown"
extern int copy_unknown_streams;     // "copy_unknown"
extern int recast_media;             // "recast_media"
extern int hwaccel_no_cvt;           // "no_cvt_hw"
extern int do_pkt_dump;              // "dump"
extern int do_hex_dump;              // "hex"
extern int copy_ts;                  // "copyts"
extern int start_at_zero;            // "start_at_zero"
extern int copy_tb;                  // "copytb": -1 automatic
extern float frame_drop_threshold;   // "frame_drop_threshold"
extern float dts_delta_threshold;    // "dts_delta_threshold", seconds
extern float dts_error_threshold;    // "dts_error_threshold", seconds
extern int exit_on_error;            // "xerror"
extern int abort_on_flags;           // "abort_on": ABORT_ON_FLAG_*
extern char *filter_nbthreads;       // "filter_threads"
extern int filter_buffered_frames;   // "filter_buffered_frames"
extern int filter_complex_nbthreads; // "filter_complex_threads"
extern int auto_conversion_filters;  // "auto_conversion_filters"
extern int print_stats;              // "stats": -1 decided by the progress report
extern int debug_ts;                 // "debug_ts"
extern float max_error_rate;         // "max_error_rate"
extern int vstats_version;           // "vstats_version"
extern IOContext *progress_avio;   // "progress"
extern char *sdp_filename;           // "sdp_file"
extern int forced_cpu_flags;         // "cpuflags": -1 none forced
extern int forced_cpu_count;         // "cpucount": -1 none forced

inline constexpr int ABORT_ON_FLAG_EMPTY_OUTPUT = 1 << 0;
inline constexpr int ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM = 1 << 1;

// Frees the text settings and closes the progress destination.
void settings_uninit();
