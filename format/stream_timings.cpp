// Start time, duration and bit rate of an input, from its streams or from its size.
#include <cinttypes>
#include <climits>
#include <cstring>

#include "format/avio.h"
#include "format/format_internal.h"
#include "format/stream_info.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

using zm::detail::format_internal;
using zm::detail::stream_internal;

namespace {

constexpr int ESTIMATE_FROM_PTS = 0;
constexpr int ESTIMATE_FROM_STREAM = 1;
constexpr int ESTIMATE_FROM_BITRATE = 2;
// Indexed by the ESTIMATE_ values, so the order must match them.
constexpr const char *ESTIMATE_NAMES[] = {"pts", "stream", "bit rate"};

// Callers test this before rescaling, which would otherwise divide by a zero or negative term.
bool tb_usable(Rational tb)
{
    return tb.num > 0 && tb.den > 0;
}

// The defaults mark "nothing seen" and also lose every min or max, so the first real value
// replaces them without a special case.
struct Extent {
    int64_t start = INT64_MAX;
    int64_t end = INT64_MIN;
    int64_t duration = INT64_MIN;
};

// Folds one stream into the extent, in TIME_BASE units. The caller must have checked that the
// start time is set and the time base usable; a missing duration leaves end and duration alone.
void widen(Extent &e, const AVStream *st)
{
    const int64_t start = rescale_q(st->start_time, st->time_base, TIME_BASE_Q);
    e.start = std::min(e.start, start);
    if (st->duration == NOPTS)
        return;
    const int64_t duration = rescale_q(st->duration, st->time_base, TIME_BASE_Q);
    int64_t end = 0;
    // An end that overflows is dropped, while the duration itself still counts.
    if (!__builtin_add_overflow(start, duration, &end))
        e.end = std::max(e.end, end);
    e.duration = std::max(e.duration, duration);
}

// Widens every program that lists stream si. An end of INT64_MIN means the stream's end is unknown
// and leaves the program's end as it was.
void widen_programs(DURivevoContext *ic, unsigned si, int64_t start, int64_t end)
{
    for (unsigned p = 0; p < ic->nb_programs; p++) {
        AVProgram *prog = ic->programs[p];
        for (unsigned k = 0; k < prog->nb_stream_indexes; k++) {
            if (prog->stream_index[k] != si)
                continue;
            if (prog->start_time == NOPTS || start < prog->start_time)
                prog->start_time = start;
            if (end != INT64_MIN && (prog->end_time == NOPTS || end > prog->end_time))
                prog->end_time = end;
        }
    }
}

// Derives the container's start, duration and bit rate from the streams. Audio and video form the
// primary extent, other types the secondary one, so that a stray subtitle or data stream can't
// distort the result. Streams without a start time add nothing.
void update_stream_timings(DURivevoContext *ic)
{
    Extent primary, secondary;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVStream *st = ic->streams[i];
        if (st->start_time == NOPTS || !tb_usable(st->time_base))
            continue;
        const int type = st->codecpar->codec_type;
        Extent &e = type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO ? primary : secondary;
        widen(e, st);
        // A fresh extent holds this stream's own times, since e already mixes in earlier streams.
        Extent one;
        widen(one, st);
        widen_programs(ic, i, one.start, one.end);
    }
    int64_t start = primary.start, end = primary.end, duration = primary.duration;
    // Secondary times are used when there are no primary ones, or when they reach at most one
    // second further. With video starting at 5 s, a subtitle at 4.5 s moves the start to 4.5 s,
    // but one at 0 s is logged and ignored. End and duration below follow the same rule.
    if (start == INT64_MAX) {
        start = secondary.start;
    } else if (secondary.start < start) {
        if (start - secondary.start <= TIME_BASE)
            start = secondary.start;
        else
            log_message(ic, LOG_VERBOSE, "Ignoring outlier non primary stream starttime %f\n",
                        secondary.start / static_cast<double>(TIME_BASE));
    }
    if (end == INT64_MIN) {
        end = secondary.end;
    } else if (secondary.end > end) {
        if (secondary.end - end <= TIME_BASE)
            end = secondary.end;
        else
            log_message(ic, LOG_VERBOSE, "Ignoring outlier non primary stream endtime %f\n",
                        secondary.end / static_cast<double>(TIME_BASE));
    }
    if (duration == INT64_MIN) {
        duration = secondary.duration;
    } else if (secondary.duration > duration) {
        if (secondary.duration - duration <= TIME_BASE)
            duration = secondary.duration;
        else
            log_message(ic, LOG_VERBOSE, "Ignoring outlier non primary stream duration %f\n",
                        secondary.duration / static_cast<double>(TIME_BASE));
    }
    if (start != INT64_MAX) {
        ic->start_time = start;
        if (end != INT64_MIN) {
            int64_t span = 0;
            // Programs may run on unrelated clocks, so with several the longest single span
            // counts. Programs covering 0 to 60 s and 1000 to 1050 s give 60 s, not 1050 s.
            if (ic->nb_programs > 1) {
                for (unsigned p = 0; p < ic->nb_programs; p++) {
                    const AVProgram *prog = ic->programs[p];
                    int64_t d = 0;
                    if (prog->start_time != NOPTS && prog->end_time != NOPTS &&
                        !__builtin_sub_overflow(prog->end_time, prog->start_time, &d))
                        span = std::max(span, d);
                }
            } else if (__builtin_sub_overflow(end, start, &span)) {
                span = 0;
            }
            // Takes the longer of the longest stream and the span, as streams that start at
            // different times can cover more together than any one alone.
            duration = std::max(duration, span);
        }
    }
    // A duration that is already set is kept, so a repeated call doesn't replace it.
    if (duration > 0 && ic->duration == NOPTS)
        ic->duration = duration;
    if (ic->pb && ic->duration > 0) {
        const int64_t size = io_size(ic->pb);
        if (size > 0) {
            // Bits divided by seconds, in floating point because size * 8 * TIME_BASE could
            // overflow 64 bits. A 1,000,000 byte input lasting 10 s gives 800,000 bit/s.
            const double rate = static_cast<double>(size) * 8 * TIME_BASE / ic->duration;
            if (rate >= 0 && rate <= static_cast<double>(INT64_MAX))
                ic->bit_rate = static_cast<int64_t>(rate);
        }
    }
}

// Settles the container's times first, then copies them to the streams that have no start time.
// Such a stream's own duration is overwritten too once the container's is known.
void fill_all_stream_timings(DURivevoContext *ic)
{
    update_stream_timings(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream *st = ic->streams[i];
        if (st->start_time != NOPTS || !tb_usable(st->time_base))
            continue;
        if (ic->start_time != NOPTS)
            st->start_time = rescale_q(ic->start_time, TIME_BASE_Q, st->time_base);
        if (ic->duration != NOPTS)
            st->duration = rescale_q(ic->duration, TIME_BASE_Q, st->time_base);
    }
}

// Assumes a constant rate over the bytes after the header. A missing container rate is first
// replaced by the sum of the stream rates.
void estimate_from_bit_rate(DURivevoContext *ic, int64_t file_size)
{
    if (ic->bit_rate <= 0) {
        int64_t sum = 0;
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            const AVStream *st = ic->streams[i];
            int64_t rate = st->codecpar->bit_rate;
            const DUVidezContext *c = stream_internal(st)->avctx;
            if (rate <= 0 && c)
                rate = c->bit_rate;
            if (rate > 0) {
                // An overflowing sum is treated as unknown, and 0 stops the estimate below.
                if (__builtin_add_overflow(sum, rate, &sum)) {
                    sum = 0;
                    break;
                }
            } else if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO && st->nb_frames > 1) {
                // A video stream with frames but no rate would make the sum far too low, and the
                // duration too long, so no total is used.
                sum = 0;
                break;
            }
        }
        ic->bit_rate = sum;
    }
    const int64_t header_end = format_internal(ic)->header_end_pos;
    if (ic->duration != NOPTS || ic->bit_rate <= 0 || file_size <= header_end)
        return;
    bool set = false;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream *st = ic->streams[i];
        if (st->duration != NOPTS || !tb_usable(st->time_base))
            continue;
        int64_t den = 0;
        if (__builtin_mul_overflow(ic->bit_rate, int64_t{st->time_base.num}, &den))
            continue;
        // Ticks are bits * den / (bit_rate * num). With 1,000,000 bytes after the header, 128,000
        // bit/s and a time base of 1/1000, that is 8,000,000 * 1000 / 128,000 = 62,500 ticks, or
        // 62.5 s.
        st->duration = rescale(8 * (file_size - header_end), st->time_base.den, den);
        set = true;
    }
    if (set)
        log_message(ic, LOG_WARNING, "Estimating duration from bitrate, this may be inaccurate\n");
}

bool has_duration(const DURivevoContext *ic)
{
    if (ic->duration != NOPTS)
        return true;
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (ic->streams[i]->duration != NOPTS)
            return true;
    return false;
}

} // namespace

void estimate_timings(DURivevoContext *ic, int64_t start_offset)
{
    (void)start_offset;
    int64_t file_size = 0;
    // For formats that do their own I/O the size stays 0, and a failed size query is clamped to 0
    // as well.
    if (ic->pb && !(ic->iformat && (ic->iformat->flags & FORMAT_OWN_IO)))
        file_size = std::max<int64_t>(0, io_size(ic->pb));
    int method;
    if (has_duration(ic)) {
        fill_all_stream_timings(ic);
        method = ic->iformat && !std::strcmp(ic->iformat->name, "nut") ? ESTIMATE_FROM_PTS
                                                                       : ESTIMATE_FROM_STREAM;
    } else {
        estimate_from_bit_rate(ic, file_size);
        method = ESTIMATE_FROM_BITRATE;
    }
    ic->duration_estimation_method = method;
    // Runs again so that the container's values take in what was just filled in or estimated for
    // the streams.
    update_stream_timings(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVStream *st = ic->streams[i];
        // The strings live in temporaries that last until the end of this statement, so their text
        // can be passed straight to the logger.
        log_message(ic, LOG_TRACE, "stream %u: start_time: %s duration: %s\n", i,
                    ts_to_time_string(st->start_time, st->time_base).text,
                    ts_to_time_string(st->duration, st->time_base).text);
    }
    log_message(ic, LOG_TRACE,
                "format: start_time: %s duration: %s (estimate from %s) bitrate=%" PRId64 " kb/s\n",
                ts_to_time_string(ic->start_time, TIME_BASE_Q).text,
                ts_to_time_string(ic->duration, TIME_BASE_Q).text, ESTIMATE_NAMES[method],
                ic->bit_rate / 1000);
}
