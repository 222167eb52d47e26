/*
 * Turns a snapshot of the outputs into a status line and a key=value block. print_report drives
 * it: it fills the snapshot through the bound source, asks report_due whether to go on, has
 * format_report build both texts from the same figures, then sends each to its destination.
 * g_state carries the last report time, the first-report flag and the copy_ts origin between
 * calls; nothing locks it, so calls must not overlap.
 */
#include "tools/progress.h"

#include <cstdio>

#include "format/io/io_context.h"
#include "format/io/url.h"
#include "tools/options/settings.h"
#include "util/error.h"
#include "util/log.h"
#include "util/parse/text_buffer.h"
#include "util/timestamp.h"

namespace {

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kUsPerHundredth = 10000;
// Below this rate the frame rate gets a decimal.
constexpr double kFpsDecimalLimit = 9.95;

ReportSourceFunc g_source = nullptr;
void *g_source_opaque = nullptr;
ReportState g_state;

struct Clock {
    const char *sign;
    long hours;
    int minutes, seconds, micros;
};

// Keeps the sign apart from the magnitude, so -3723450000 gives "-", 1 h, 2 min, 3 s and 450000 µs
// instead of a minus on every field.
Clock split_time(int64_t us)
{
    Clock c;
    c.sign = us < 0 ? "-" : "";
    // Never NOPTS here, so the negation cannot overflow.
    int64_t a = us < 0 ? -us : us;
    int64_t secs = a / kUsPerSecond;
    c.micros = int(a % kUsPerSecond);
    c.hours = long(secs / 3600);
    c.minutes = int(secs / 60 % 60);
    c.seconds = int(secs % 60);
    return c;
}

// Overflow with a positive b means the result fell below the range. It stops at INT64_MIN + 1
// because split_time negates negative times and INT64_MIN has no positive counterpart.
int64_t sub_saturated(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b > 0 ? INT64_MIN + 1 : INT64_MAX;
    return r;
}

// Step through the video streams: the first one brings the frame counter and its filter's
// duplicate and drop counters, every further one only its quantiser.
void format_video_streams(const ReportSnapshot &snap, int is_last, double t, TextBuffer *line,
                          TextBuffer *block, int64_t *dup, int64_t *drop)
{
    bool first = true;
    for (const ReportStream &s : snap.streams) {
        if (!s.is_video)
            continue;
        // A quality of 2360 shows as 20.0; a stream without an encoder shows -1.0.
        double q = s.has_encoder ? double(s.quality) / QP2LAMBDA : -1;
        if (!first) {
            text_buffer_printf(line, "q=%2.1f ", q);
            text_buffer_printf(block, "stream_%d_%d_q=%.1f\n", s.file_index, s.index, q);
            continue;
        }
        first = false;
        int64_t frames = s.packets_written;
        // Up to one elapsed second the rate is given as 0, which also keeps t = 0 out of the
        // division.
        double fps = t > 1 ? double(frames) / t : 0;
        // The limit sits below 10 because one decimal would turn 9.96 into "10.0"; 9.94 prints as
        // 9.9, 25 as 25.
        text_buffer_printf(line, "frame=%5ld fps=%3.*f q=%3.1f ", long(frames),
                           fps < kFpsDecimalLimit ? 1 : 0, fps, q);
        text_buffer_printf(block, "frame=%ld\n", long(frames));
        text_buffer_printf(block, "fps=%.2f\n", fps);
        text_buffer_printf(block, "stream_%d_%d_q=%.1f\n", s.file_index, s.index, q);
        if (is_last)
            text_buffer_printf(line, "L");
        *dup = s.nb_frames_dup;
        *drop = s.nb_frames_drop;
    }
}

void print_line(const TextBuffer &line, int is_last)
{
    char end = is_last ? '\n' : '\r';
    // Only print_stats == 1 bypasses the log, and only when the log level would hide an info line.
    // Otherwise the log level decides, also for the last line that is forced with print_stats 0.
    if (print_stats == 1 && get_log_level() < LOG_INFO)
        fprintf(stderr, "%s    %c", line.str, end);
    else
        log_message(nullptr, LOG_INFO, "%s    %c", line.str, end);
    fflush(stderr);
}

void write_progress(const TextBuffer &block, int is_last)
{
    io_write(progress_avio, reinterpret_cast<const uint8_t *>(block.str), int(block.len));
    io_flush(progress_avio);
    if (!is_last)
        return;
    int ret = io_close_and_null(&progress_avio);
    if (ret < 0)
        log_message(nullptr, LOG_ERROR,
                    "Error closing progress log, loss of information possible: %s\n",
                    zm::err_str(ret).text);
}

} // namespace

ReportState::ReportState() : copy_ts_first_pts(NOPTS) {}

void set_report_source(ReportSourceFunc func, void *opaque)
{
    g_source = func;
    g_source_opaque = opaque;
}

bool report_due(ReportState *st, const ReportSnapshot &snap, int is_last, int64_t cur_time,
                int64_t period, int stats_on, int has_progress)
{
    if (is_last)
        return true;
    if (!stats_on && !has_progress)
        return false;
    // -1 means no report time is known yet, so the period counts from the first call that gets
    // this far.
    if (st->last_time == -1)
        st->last_time = cur_time;
    // The first report ignores the period and waits until every output file's summary is printed.
    // Later ones wait for the period: with 500000, a call 400000 µs after the last report returns
    // false and leaves last_time alone.
    if ((cur_time - st->last_time < period && !st->first_report) ||
        (st->first_report && snap.nb_output_dumped < snap.nb_output_files))
        return false;
    st->last_time = cur_time;
    return true;
}

void format_report(ReportState *st, const ReportSnapshot &snap, int is_last, int64_t elapsed_us,
                   int64_t pts, int copy_ts, TextBuffer *line, TextBuffer *block)
{
    if (elapsed_us < 0)
        elapsed_us = 0;
    double t = double(elapsed_us) / kUsPerSecond;
    int64_t dup = 0, drop = 0;
    format_video_streams(snap, is_last, t, line, block, &dup, &drop);

    // The first time above 1 µs becomes the origin: 5000000 is remembered and shown as 0, and a
    // later 7000000 shows as 2 s.
    if (copy_ts && pts != NOPTS) {
        if (st->copy_ts_first_pts == NOPTS && pts > 1)
            st->copy_ts_first_pts = pts;
        if (st->copy_ts_first_pts != NOPTS)
            pts = sub_saturated(pts, st->copy_ts_first_pts);
    }

    // pts is the divisor, so 0 is ruled out as well as unset. Bytes times 8 over milliseconds
    // gives kbits/s: 1000000 bytes over 8000000 µs is 8000000 / 8000 = 1000.
    bool have_bitrate = snap.total_size >= 0 && pts != NOPTS && pts != 0;
    double bitrate = have_bitrate ? double(snap.total_size) * 8 / (double(pts) / 1000) : 0;
    // Output time over wall time: 10 s written in 5 s is 2x. Unlike for the bitrate, an output
    // time of 0 is valid and gives 0x.
    bool have_speed = pts != NOPTS && t != 0;
    double speed = have_speed ? double(pts) / kUsPerSecond / t : 0;

    if (snap.total_size < 0)
        text_buffer_printf(line, "size=N/A time=");
    else
        text_buffer_printf(line, "size=%8.0fKiB time=", double(snap.total_size) / 1024);
    if (pts == NOPTS) {
        text_buffer_printf(line, "N/A ");
    } else {
        // Hundredths are cut off, not rounded, so 999999 µs prints as .99 and never has to carry
        // into the seconds.
        Clock c = split_time(pts);
        text_buffer_printf(line, "%s%02ld:%02d:%02d.%02d ", c.sign, c.hours, c.minutes, c.seconds,
                           int(c.micros / kUsPerHundredth));
    }
    if (have_bitrate)
        text_buffer_printf(line, "bitrate=%6.1fkbits/s", bitrate);
    else
        text_buffer_printf(line, "bitrate=N/A");
    if (dup || drop)
        text_buffer_printf(line, " dup=%ld drop=%ld", long(dup), long(drop));
    if (have_speed)
        text_buffer_printf(line, " speed=%4.3gx", speed);
    else
        text_buffer_printf(line, " speed=N/A");
    Clock e = split_time(elapsed_us);
    text_buffer_printf(line, " elapsed=%ld:%02d:%02d.%02d", e.hours, e.minutes, e.seconds,
                       int(e.micros / kUsPerHundredth));

    if (have_bitrate)
        text_buffer_printf(block, "bitrate=%6.1fkbits/s\n", bitrate);
    else
        text_buffer_printf(block, "bitrate=N/A\n");
    if (snap.total_size < 0)
        text_buffer_printf(block, "total_size=N/A\n");
    else
        text_buffer_printf(block, "total_size=%ld\n", long(snap.total_size));
    if (pts == NOPTS) {
        text_buffer_printf(block, "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n");
    } else {
        Clock c = split_time(pts);
        text_buffer_printf(block, "out_time_us=%ld\n", long(pts));
        text_buffer_printf(block, "out_time_ms=%ld\n", long(pts));
        text_buffer_printf(block, "out_time=%s%02ld:%02d:%02d.%06d\n", c.sign, c.hours, c.minutes,
                           c.seconds, c.micros);
    }
    text_buffer_printf(block, "dup_frames=%ld\n", long(dup));
    text_buffer_printf(block, "drop_frames=%ld\n", long(drop));
    if (have_speed)
        text_buffer_printf(block, "speed=%4.3gx\n", speed);
    else
        text_buffer_printf(block, "speed=N/A\n");
    text_buffer_printf(block, "progress=%s\n", is_last ? "end" : "continue");
}

void print_report(int is_last, int64_t timer_start, int64_t cur_time, int64_t pts)
{
    ReportSnapshot snap;
    if (g_source)
        g_source(g_source_opaque, &snap);
    if (!report_due(&g_state, snap, is_last, cur_time, stats_period, print_stats != 0,
                    progress_avio != nullptr))
        return;

    // A source that follows the muxers overrides the caller's pts even with NOPTS, and the time
    // then shows as N/A.
    if (snap.muxed_until_us)
        pts = *snap.muxed_until_us;
    TextBuffer line, block;
    text_buffer_init(&line, 0, TEXT_BUFFER_UNLIMITED);
    text_buffer_init(&block, 0, TEXT_BUFFER_UNLIMITED);
    format_report(&g_state, snap, is_last, cur_time - timer_start, pts, copy_ts, &line, &block);
    if (print_stats != 0 || is_last)
        print_line(line, is_last);
    if (progress_avio)
        write_progress(block, is_last);
    text_buffer_finalize(&line, nullptr);
    text_buffer_finalize(&block, nullptr);
    // Cleared only once a report went out. A call that report_due turned down returns earlier, so
    // the wait for the output summaries stays in force.
    g_state.first_report = 0;
}

void report_reset()
{
    g_state = ReportState();
}
