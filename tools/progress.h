// The progress report: the status line printed while the run goes on (overwritten in place with
// a carriage return, ended with a newline by the last report) and the "key=value" block written
// to the "-progress" destination for programs to read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct TextBuffer;

// Encoder quality is kept in lambda units; the report shows the quantiser.
inline constexpr int QP2LAMBDA = 118;

// What the report reads of one output stream.
struct ReportStream {
    int file_index;
    int index;
    int is_video;
    int has_encoder;
    int quality; // the encoder's last quality, lambda units
    int64_t packets_written;
    // Of the stream's filter output; only those of the first video stream are shown.
    int64_t nb_frames_dup;
    int64_t nb_frames_drop;
};

// The pipeline values of one report, read through atomics by whoever owns the records.
struct ReportSnapshot {
    std::vector<ReportStream> streams; // files in order, streams in order
    int64_t total_size = -1;           // of the first output file, -1 unknown
    int nb_output_files = 0;
    int nb_output_dumped = 0; // output files whose summary was printed
    // The furthest end (µs) of what the outputs muxed, NOPTS before the first packet; unset when
    // the source does not follow it, and the time the run passes in is shown instead. Packets
    // still queued, or dropped at a recording limit, never count.
    std::optional<int64_t> muxed_until_us;
};

using ReportSourceFunc = void (*)(void *opaque, ReportSnapshot *snap);
// Binds the report to the output records; without a source the report has no streams and an
// unknown size.
void set_report_source(ReportSourceFunc func, void *opaque);

// Process-wide report state.
struct ReportState {
    int64_t last_time = -1; // µs
    int first_report = 1;
    int64_t copy_ts_first_pts; // NOPTS until seen
    ReportState();
};

// Decides whether a report is printed now (updating the state); the last report always is.
// `stats_on`: the status line is wanted; `has_progress`: a "-progress" destination is open.
bool report_due(ReportState *st, const ReportSnapshot &snap, int is_last, int64_t cur_time,
                int64_t period, int stats_on, int has_progress);

// Formats the status line (without its ending) and the progress block for `elapsed_us` since
// the start and output time `pts` (µs, NOPTS unset). With `copy_ts` the first output time seen
// is remembered in `st` and subtracted.
void format_report(ReportState *st, const ReportSnapshot &snap, int is_last, int64_t elapsed_us,
                   int64_t pts, int copy_ts, TextBuffer *line, TextBuffer *block);

// Main thread: called after every scheduler wait (is_last 0) and once after the trailers
// (is_last 1). Times are monotonic µs; `pts` the furthest output time or NOPTS.
void print_report(int is_last, int64_t timer_start, int64_t cur_time, int64_t pts);

// Starts the report afresh (tests, and a process that runs twice).
void report_reset();
