// Start time, duration and bit rate of an input, from its streams or from its size.
#include <cinttypes>
#include <climits>
#include <cstring>
#include <memory>

#include "format/io/io_context.h"
#include "format/demux/demux.h"
#include "format/demux/demux_internal.h"
#include "format/demux/stream_info.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using zm::detail::format_internal;
using zm::detail::stream_internal;
using zm::detail::StreamInternal;

namespace {

// Works out start time, duration and bit rate for an input and its streams, from timestamps near
// the end of the data, from durations already present, or from size and bit rate. The entry point,
// estimate_timings, picks the source. Values per stream stay in the stream's own time base;
// update_stream_timings folds them into totals in TIME_BASE units, and fill_all_stream_timings
// copies those totals back to streams lacking a start time. NOPTS marks an unknown value. The
// folding sets the input's duration only while it is NOPTS, so stream durations have to be in
// place before the folding that first yields one.
constexpr int ESTIMATE_FROM_PTS = 0;
constexpr int ESTIMATE_FROM_STREAM = 1;
constexpr int ESTIMATE_FROM_BITRATE = 2;
// Indexed by the ESTIMATE_ constants, so the order of the names must follow their values.
constexpr const char *ESTIMATE_NAMES[] = {"pts", "stream", "bit rate"};

// Guards the rescaling below, which divides by one term of the time base or the other depending on
// direction, so both must be positive.
bool tb_usable(Rational tb)
{
    return tb.num > 0 && tb.den > 0;
}

// The initial values are the identities of min and max, and double as "nothing seen": a start of
// INT64_MAX or an end or duration of INT64_MIN means that no stream supplied one.
struct Extent {
    int64_t start = INT64_MAX;
    int64_t end = INT64_MIN;
    int64_t duration = INT64_MIN;
};

// Requires a known start time and a usable time base, which the caller checks. A stream without a
// duration still moves the start.
void widen(Extent &e, const Stream *st)
{
    const int64_t start = rescale_q(st->start_time, st->time_base, TIME_BASE_Q);
    e.start = std::min(e.start, start);
    if (st->duration == NOPTS)
        return;
    const int64_t duration = rescale_q(st->duration, st->time_base, TIME_BASE_Q);
    int64_t end = 0;
    // If start plus duration overflows, only the end is dropped; the duration itself still counts.
    if (!__builtin_add_overflow(start, duration, &end))
        e.end = std::max(e.end, end);
    e.duration = std::max(e.duration, duration);
}

// A stream may be listed in several programs, and each of them is widened. Program times only ever
// grow outwards here, so repeated calls with the same values change nothing.
void widen_programs(FormatContext *ic, unsigned si, int64_t start, int64_t end)
{
    for (unsigned p = 0; p < ic->nb_programs; p++) {
        Program *prog = ic->programs[p];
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

// The secondary streams' value where the primary streams have none, or where it reaches at most
// one second beyond theirs; further out it is an outlier. `none` marks an absent value, `lower`
// says that "beyond" means earlier.
int64_t merge_secondary(FormatContext *ic, int64_t primary, int64_t secondary, int64_t none,
                        bool lower, const char *what)
{
    // With starts, a primary value of 10 s and a secondary one of 9.5 s give 9.5 s, while a
    // secondary one of 3 s is dropped and 10 s stays.
    if (primary == none)
        return secondary;
    if (secondary == none || (lower ? secondary >= primary : secondary <= primary))
        return primary;
    // Subtracting as unsigned keeps the gap well defined when the two values lie so far apart that
    // a signed difference would overflow.
    const uint64_t gap = lower ? static_cast<uint64_t>(primary) - static_cast<uint64_t>(secondary)
                               : static_cast<uint64_t>(secondary) - static_cast<uint64_t>(primary);
    if (gap <= static_cast<uint64_t>(TIME_BASE))
        return secondary;
    log_message(ic, LOG_VERBOSE, "Ignoring outlier non primary stream %s %f\n", what,
                static_cast<double>(secondary) / TIME_BASE);
    return primary;
}

// Streams without a start time or a usable time base contribute nothing, not even a duration they
// may have.
void update_stream_timings(FormatContext *ic)
{
    Extent primary, secondary;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const Stream *st = ic->streams[i];
        if (st->start_time == NOPTS || !tb_usable(st->time_base))
            continue;
        const int type = st->codecpar->codec_type;
        // Audio and video decide the totals; streams of other types can only extend them within
        // the limit of merge_secondary.
        Extent &e = type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO ? primary : secondary;
        widen(e, st);
        // A separate extent for this stream alone, since `e` already mixes in the earlier ones.
        // Its end stays INT64_MIN when the duration is unknown, which widen_programs skips.
        Extent one;
        widen(one, st);
        widen_programs(ic, i, one.start, one.end);
    }
    const int64_t start =
        merge_secondary(ic, primary.start, secondary.start, INT64_MAX, true, "starttime");
    const int64_t end =
        merge_secondary(ic, primary.end, secondary.end, INT64_MIN, false, "endtime");
    int64_t duration =
        merge_secondary(ic, primary.duration, secondary.duration, INT64_MIN, false, "duration");
    if (start != INT64_MAX) {
        ic->start_time = start;
        if (end != INT64_MIN) {
            int64_t span = 0;
            // With several programs the span is that of the longest one, not the distance across
            // all: programs covering 0 to 10 s and 100 to 110 s give 10 s rather than 110 s.
            if (ic->nb_programs > 1) {
                for (unsigned p = 0; p < ic->nb_programs; p++) {
                    const Program *prog = ic->programs[p];
                    int64_t d = 0;
                    if (prog->start_time != NOPTS && prog->end_time != NOPTS &&
                        !__builtin_sub_overflow(prog->end_time, prog->start_time, &d))
                        span = std::max(span, d);
                }
            } else if (__builtin_sub_overflow(end, start, &span)) {
                span = 0;
            }
            // The span can exceed every single duration: streams covering 0 to 10 s and 2 to 11 s
            // last 10 s and 9 s, but the input lasts 11 s.
            duration = std::max(duration, span);
        }
    }
    if (duration > 0 && ic->duration == NOPTS)
        ic->duration = duration;
    // Size over duration replaces any bit rate set before: 1000000 bytes lasting 8 s give 1000000
    // bits per second. The product is formed in double because it could overflow 64-bit integers
    // for large inputs.
    if (ic->pb && ic->duration > 0) {
        const int64_t size = io_size(ic->pb);
        if (size > 0) {
            const double rate = static_cast<double>(size) * 8 * TIME_BASE / ic->duration;
            if (rate >= 0 && rate <= static_cast<double>(INT64_MAX))
                ic->bit_rate = static_cast<int64_t>(rate);
        }
    }
}

// The totals must be computed first, as they are what the loop hands out. A stream that has a
// start time but no duration is left as it is.
void fill_all_stream_timings(FormatContext *ic)
{
    update_stream_timings(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        Stream *st = ic->streams[i];
        if (st->start_time != NOPTS || !tb_usable(st->time_base))
            continue;
        if (ic->start_time != NOPTS)
            st->start_time = rescale_q(ic->start_time, TIME_BASE_Q, st->time_base);
        if (ic->duration != NOPTS)
            st->duration = rescale_q(ic->duration, TIME_BASE_Q, st->time_base);
    }
}

void estimate_from_bit_rate(FormatContext *ic, int64_t file_size)
{
    // A bit rate already known for the input wins over the sum. Streams of unknown rate are
    // otherwise just left out of the sum, and a sum of 0 ends the estimate below.
    if (ic->bit_rate <= 0) {
        int64_t sum = 0;
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            const Stream *st = ic->streams[i];
            int64_t rate = st->codecpar->bit_rate;
            const CodecContext *c = stream_internal(st)->avctx;
            if (rate <= 0 && c)
                rate = c->bit_rate;
            if (rate > 0) {
                if (__builtin_add_overflow(sum, rate, &sum)) {
                    sum = 0;
                    break;
                }
            } else if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO &&
                       stream_internal(st)->analysed_packets > 1) {
                // A video stream of unknown rate makes any sum meaningless.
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
        Stream *st = ic->streams[i];
        if (st->duration != NOPTS || !tb_usable(st->time_base))
            continue;
        int64_t den = 0;
        if (__builtin_mul_overflow(ic->bit_rate, int64_t{st->time_base.num}, &den))
            continue;
        // Bits divided by bit rate, in ticks of the stream: 1000000 bytes after the header at
        // 800000 bits per second with a time base of 1/1000 give 8000000 * 1000 / 800000 = 10000
        // ticks, or 10 s.
        st->duration = rescale(8 * (file_size - header_end), st->time_base.den, den);
        set = true;
    }
    if (set)
        log_message(ic, LOG_WARNING, "Estimating duration from bitrate, this may be inaccurate\n");
}

bool has_duration(const FormatContext *ic)
{
    if (ic->duration != NOPTS)
        return true;
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (ic->streams[i]->duration != NOPTS)
            return true;
    return false;
}

constexpr int64_t SCAN_BLOCK = 250000;
constexpr int SCAN_RETRIES = 6;
constexpr int64_t SCAN_WINDOW_SECONDS = 60;

bool typed(const Stream *st)
{
    const int type = st->codecpar->codec_type;
    return type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO;
}

// Looks at one packet of the scanned tail; true when it gave its stream a duration.
bool scan_packet(FormatContext *ic, const Packet *pkt, int64_t *last_scanned)
{
    Stream *st = ic->streams[pkt->stream_index];
    const int64_t first = stream_internal(st)->first_dts;
    // The first decoding timestamp stands in for a missing start time; with neither, the packet
    // says nothing about length.
    const int64_t start = st->start_time != NOPTS ? st->start_time : first;
    if (pkt->pts == NOPTS || start == NOPTS || !tb_usable(st->time_base))
        return false;
    int64_t duration = 0;
    const int64_t packet_duration =
        pkt->duration > 0 ? pkt->duration
                          : zm::detail::frame_duration_in_time_base(ic, st, nullptr, pkt);
    // Length up to the end of this packet: with a time base of 1/90000, pts 990000, packet
    // duration 3000 and start 90000 the result is 903000 ticks, about 10.03 s.
    if (__builtin_add_overflow(pkt->pts, packet_duration, &duration) ||
        __builtin_sub_overflow(duration, start, &duration) || duration <= 0)
        return false;
    int64_t &last = last_scanned[pkt->stream_index];
    const int64_t window = rescale(SCAN_WINDOW_SECONDS, st->time_base.den, st->time_base.num);
    bool set = false;
    // `last` is 0 until the stream's first usable packet of the scan, which therefore replaces
    // even an existing duration. Later packets may only lengthen it, and only when within 60 s of
    // the packet before.
    if (st->duration == NOPTS || last <= 0 ||
        (duration > st->duration && duration - last <= window && last - duration <= window)) {
        st->duration = duration;
        set = true;
    }
    // Updated even when the value was rejected. After 10 s, a lone jump to 500 s is ignored, but a
    // following packet at 500.04 s is close to it and gets accepted.
    last = duration;
    return set;
}

bool all_typed_have_duration(const FormatContext *ic)
{
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (typed(ic->streams[i]) && ic->streams[i]->duration == NOPTS)
            return false;
    return true;
}

// Each round starts twice as far from the end as the one before: 250000 bytes, then 500000, up to
// 16000000 in the seventh. A set duration_probesize gives two rounds instead, the second starting
// about that many bytes from the end.
void scan_tail(FormatContext *ic, int64_t file_size)
{
    const bool sized = ic->duration_probesize > 0;
    const int64_t block = sized ? ic->duration_probesize / 2 : SCAN_BLOCK;
    const int retries = sized ? 1 : SCAN_RETRIES;
    std::unique_ptr<int64_t[]> last(new (std::nothrow) int64_t[ic->nb_streams]());
    Packet *pkt = packet_alloc();
    if (!last || !pkt || block <= 0) {
        packet_free(&pkt);
        return;
    }
    bool found = false;
    for (int retry = 0; retry <= retries; retry++) {
        // A round that follows one which found a duration is the last.
        const bool found_before = found;
        const int64_t back = block << retry;
        const int64_t offset = std::max<int64_t>(0, file_size - back);
        if (io_seek(ic->pb, offset, IO_SEEK_SET) < 0)
            break;
        // Rounds after the first read only about the stretch the previous one did not cover: round
        // 2 starts 1000000 bytes before the end and reads 500000, where round 1 began.
        const int64_t wanted = block << std::max(retry - 1, 0);
        int64_t read = 0;
        while (read < wanted) {
            const int ret = read_raw_packet(ic, pkt);
            if (ret == -EAGAIN)
                continue;
            if (ret < 0)
                break;
            read += pkt->size;
            found |= scan_packet(ic, pkt, last.get());
            packet_unref(pkt);
        }
        // One extra round after the first hit gives streams with sparser packets a chance. From
        // offset 0 a further round would only start at the same place again.
        if (found_before || all_typed_have_duration(ic) || offset == 0)
            break;
    }
    packet_free(&pkt);
}

// Durations from the timestamps near the end of the input, for containers without an index.
void estimate_timings_from_pts(FormatContext *ic, int64_t old_offset, int64_t file_size)
{
    flush_after_seek(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const Stream *st = ic->streams[i];
        if (typed(st) && st->start_time == NOPTS && stream_internal(st)->first_dts == NOPTS)
            log_message(ic, LOG_WARNING,
                        "start time for stream %d is not set in estimate_timings_from_pts\n", i);
    }
    if (ic->skip_estimate_duration_from_pts) {
        log_message(ic, LOG_INFO, "Skipping duration calculation in estimate_timings_from_pts\n");
    } else {
        // The tail is read only for its timestamps: demuxers with this option add no streams.
        opt_set_int(ic, "skip_changes", 1, SEARCH_CHILDREN);
        scan_tail(ic, file_size);
        opt_set_int(ic, "skip_changes", 0, SEARCH_CHILDREN);
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            const Stream *st = ic->streams[i];
            if (!typed(st) || st->duration != NOPTS)
                continue;
            if (st->start_time != NOPTS || stream_internal(st)->first_dts != NOPTS)
                log_message(ic, LOG_WARNING,
                            "stream %d : no PTS found at end of file, duration not set\n", i);
            else
                log_message(ic, LOG_WARNING,
                            "stream %d : no TS found at start of file, duration not set\n", i);
        }
    }
    // Has to follow the scan, whose stream durations become the input's duration here.
    fill_all_stream_timings(ic);
    // The scan moved the read position and disturbed the timestamp state, so both are put back for
    // reading to continue from old_offset.
    io_seek(ic->pb, old_offset, IO_SEEK_SET);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        StreamInternal *sti = stream_internal(ic->streams[i]);
        sti->cur_dts = sti->first_dts;
        sti->last_ref_pts = NOPTS;
        sti->order_check_dts = NOPTS;
        for (auto &p : sti->reorder_pts)
            p = NOPTS;
    }
}

bool scans_timestamps(const FormatContext *ic)
{
    const char *name = ic->iformat ? ic->iformat->name : "";
    return !std::strcmp(name, "mpeg") || !std::strcmp(name, "mpegts");
}

} // namespace

void estimate_timings(FormatContext *ic, int64_t start_offset)
{
    int64_t file_size = 0;
    // The size stays 0 for a format that does its own I/O, which rules out the tail scan.
    if (ic->pb && !(ic->iformat && (ic->iformat->flags & FORMAT_OWN_IO)))
        file_size = std::max<int64_t>(0, io_size(ic->pb));
    int method;
    // A positive file_size implies that ic->pb is set, so the test order protects the access to
    // `seekable`.
    if (scans_timestamps(ic) && file_size > 0 && ic->pb->seekable) {
        estimate_timings_from_pts(ic, start_offset, file_size);
        method = ESTIMATE_FROM_PTS;
    } else if (has_duration(ic)) {
        fill_all_stream_timings(ic);
        // For "nut" only the reported method differs; the timings are obtained in the same way.
        method = ic->iformat && !std::strcmp(ic->iformat->name, "nut") ? ESTIMATE_FROM_PTS
                                                                       : ESTIMATE_FROM_STREAM;
    } else {
        estimate_from_bit_rate(ic, file_size);
        method = ESTIMATE_FROM_BITRATE;
    }
    ic->duration_estimation_method = method;
    // Needed after the bit rate estimate, which sets durations on streams only. After the other
    // two paths it takes in the streams that were just filled, without changing a duration already
    // set on the input.
    update_stream_timings(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const Stream *st = ic->streams[i];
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
