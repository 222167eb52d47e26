// Seeking an input: the demuxer's own seek, binary search over read_timestamp, the generic
// index-driven seek, byte seeks, and the flush that follows every reposition.
#include <algorithm>
#include <climits>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/demux/demux.h"
#include "format/demux/demux_internal.h"
#include "util/log.h"
#include "util/timestamp.h"

using zm::detail::format_internal;
using zm::detail::FormatInternal;
using zm::detail::stream_internal;
using zm::detail::StreamInternal;

namespace {

// Non-key packets read past the target before the generic seek gives up.
constexpr int MAX_NONKEY_PACKETS = 1000;
// Bytes before the end of the input that are tried first; the window then grows to 2048, 4096 and
// so on.
constexpr int64_t END_SEARCH_FIRST_STEP = 1024;
// A hostile read_timestamp must not keep the search going for ever.
constexpr int MAX_SEARCH_STEPS = 4096;

// The target is held between the end of the header and the last byte. With a header ending at 100
// and an input of 1000 bytes, 5 becomes 100 and 5000 becomes 999.
int seek_by_byte(FormatContext *s, int64_t pos)
{
    if (s->iformat->flags & FORMAT_NO_BYTE_SEEK)
        return -1;
    if (!s->pb)
        return -ENOSYS;
    const int64_t header_end = format_internal(s)->header_end_pos;
    flush_after_seek(s);
    const int64_t size = io_size(s->pb);
    // Without a known size there is no upper bound to apply.
    if (size > 0)
        pos = std::min(pos, size - 1);
    // Applied last, so the header bound wins if the two limits conflict.
    pos = std::max(pos, header_end);
    const int64_t ret = io_seek(s->pb, pos, IO_SEEK_SET);
    return ret < 0 ? static_cast<int>(ret) : 0;
}

// `pos` goes in as the place to start looking and comes back as the position of the timestamp
// found; NOPTS means none was found. The demuxer must have read_timestamp, which
// seek_frame_internal checks before the search.
int64_t read_ts(FormatContext *s, int stream_index, int64_t *pos, int64_t limit)
{
    return s->iformat->read_timestamp(s, stream_index, pos, limit);
}

// The last timestamp of the input, read back from the end in doubling steps.
int find_last_timestamp(FormatContext *s, int stream_index, int64_t *ts_max, int64_t *pos_max)
{
    const int64_t size = io_size(s->pb);
    if (size <= 0)
        return -1;
    int64_t step = END_SEARCH_FIRST_STEP;
    int64_t found_pos = -1, found_ts = NOPTS;
    for (;;) {
        // For an input of 5000 bytes the first window is 3976 to 5000 and the second starts at
        // 2952. Once `start` reaches 0 the whole input has been tried and the search fails.
        const int64_t start = std::max<int64_t>(0, size - step);
        int64_t pos = start;
        const int64_t ts = read_ts(s, stream_index, &pos, start + step);
        if (ts != NOPTS) {
            found_pos = pos;
            found_ts = ts;
            break;
        }
        if (start == 0 || step > INT64_MAX / 2)
            return -1;
        step += step;
    }
    // Walk forward to the very last timestamp.
    for (int i = 0; i < MAX_SEARCH_STEPS; i++) {
        // Starting one byte past the last hit finds the next timestamp. A miss, or a position that
        // does not advance, ends the walk.
        int64_t pos = found_pos + 1;
        const int64_t ts = read_ts(s, stream_index, &pos, INT64_MAX);
        if (ts == NOPTS || pos <= found_pos)
            break;
        found_pos = pos;
        found_ts = ts;
    }
    *ts_max = found_ts;
    *pos_max = found_pos;
    return 0;
}

// A linear guess at where the target lies. For target 50 between timestamps 0 and 100 at positions
// 1000 and 3000 it gives 50 * 2000 / 100 + 1000 = 2000. An empty or reversed time span gives
// pos_min, which also avoids dividing by zero.
int64_t interpolate_position(int64_t target, int64_t ts_min, int64_t ts_max, int64_t pos_min,
                             int64_t pos_max)
{
    const __int128 span_ts = static_cast<__int128>(ts_max) - ts_min;
    if (span_ts <= 0)
        return pos_min;
    // 128-bit arithmetic, since the product of a time span and a byte span can exceed int64.
    const __int128 v = (static_cast<__int128>(target) - ts_min) * (pos_max - pos_min) / span_ts;
    return static_cast<int64_t>(std::clamp<__int128>(v + pos_min, pos_min, pos_max));
}

// Narrows a bracket whose ends are pos_min/ts_min and pos_max/ts_max. The ends come from the index
// if it has them, otherwise from the first and last timestamps of the input. pos_limit is the
// highest position from which a read is still worth starting.
int binary_search_seek(FormatContext *s, int stream_index, int64_t target, int flags)
{
    Stream *st = s->streams[stream_index];
    const StreamInternal *sti = stream_internal(st);
    log_message(s, LOG_TRACE, "read_seek: %d %s\n", stream_index, ts_to_string(target).text);

    int64_t pos_min = NOPTS, pos_max = NOPTS, pos_limit = -1;
    int64_t ts_min = NOPTS, ts_max = NOPTS;
    if (sti->nb_index_entries) {
        // The backward lookup supplies the lower end of the bracket, the forward lookup below the
        // upper end.
        int idx = index_lookup(st, target, flags | SEEK_FLAG_BACKWARD);
        if (idx >= 0) {
            const IndexEntry &e = sti->index_entries[idx];
            if (e.timestamp <= target || e.pos == e.min_distance) {
                pos_min = e.pos;
                ts_min = e.timestamp;
                log_message(s, LOG_TRACE, "using cached pos_min=0x%lx dts_min=%s\n",
                            static_cast<unsigned long>(pos_min), ts_to_string(ts_min).text);
            }
        }
        idx = index_lookup(st, target, flags & ~SEEK_FLAG_BACKWARD);
        if (idx >= 0) {
            const IndexEntry &e = sti->index_entries[idx];
            pos_max = e.pos;
            ts_max = e.timestamp;
            // No read needs to start within min_distance bytes before the upper entry. An entry at
            // 5000 with min_distance 800 limits the search to 4200.
            pos_limit = pos_max - e.min_distance;
            log_message(s, LOG_TRACE, "using cached pos_max=0x%lx pos_limit=0x%lx dts_max=%s\n",
                        static_cast<unsigned long>(pos_max), static_cast<unsigned long>(pos_limit),
                        ts_to_string(ts_max).text);
        }
    }

    // With no usable index entry the bracket starts at the first timestamp after the header;
    // read_ts moves pos_min to where it was found.
    if (ts_min == NOPTS) {
        pos_min = format_internal(s)->header_end_pos;
        ts_min = read_ts(s, stream_index, &pos_min, INT64_MAX);
        if (ts_min == NOPTS)
            return -1;
    }
    int64_t pos, ts;
    // A target at or before the first timestamp needs no search.
    if (ts_min >= target) {
        pos = pos_min;
        ts = ts_min;
    } else {
        if (ts_max == NOPTS) {
            if (find_last_timestamp(s, stream_index, &ts_max, &pos_max) < 0)
                return -1;
            pos_limit = pos_max;
        }
        // Likewise for a target at or past the upper end. Beyond this test ts_min < target <
        // ts_max holds.
        if (ts_max <= target) {
            pos = pos_max;
            ts = ts_max;
        } else {
            // A limit taken from the index can fall below pos_min, which would skip the loop
            // entirely; pos_max is the wider bound.
            if (pos_limit < pos_min)
                pos_limit = pos_max;
            int no_change = 0;
            int steps = 0;
            while (pos_min < pos_limit) {
                if (++steps > MAX_SEARCH_STEPS)
                    return -1;
                log_message(s, LOG_TRACE, "pos_min=0x%lx pos_max=0x%lx dts_min=%s dts_max=%s\n",
                            static_cast<unsigned long>(pos_min),
                            static_cast<unsigned long>(pos_max), ts_to_string(ts_min).text,
                            ts_to_string(ts_max).text);
                int64_t guess;
                // Interpolation comes first. If the last read landed on pos_max again, the middle
                // is tried, and after that a crawl from the lower end. With pos_min 1000 and
                // pos_limit 3000, those guesses are 2000 and then 1001.
                if (no_change == 0)
                    guess = interpolate_position(target, ts_min, ts_max, pos_min, pos_max);
                else if (no_change == 1)
                    guess = pos_min + (pos_limit - pos_min) / 2;
                else
                    guess = pos_min;
                // Starting above pos_min avoids finding the same lower timestamp again. The loop
                // condition guarantees pos_min + 1 <= pos_limit, as clamp requires.
                guess = std::clamp(guess, pos_min + 1, pos_limit);
                const int64_t start_pos = guess;
                int64_t found = guess;
                const int64_t t = read_ts(s, stream_index, &found, INT64_MAX);
                // Must be compared before pos_max is updated below, or every lowering of the upper
                // end would count as no change.
                no_change = found == pos_max ? no_change + 1 : 0;
                log_message(
                    s, LOG_TRACE, "%ld %ld %ld / %s %s %s target:%s limit:%ld start:%ld noc:%d\n",
                    static_cast<long>(pos_min), static_cast<long>(found),
                    static_cast<long>(pos_max), ts_to_string(ts_min).text, ts_to_string(t).text,
                    ts_to_string(ts_max).text, ts_to_string(target).text,
                    static_cast<long>(pos_limit), static_cast<long>(start_pos), no_change);
                if (t == NOPTS) {
                    log_message(s, LOG_ERROR, "read_timestamp() failed in the middle\n");
                    return -1;
                }
                // The limit drops below start_pos rather than below `found`, because the read from
                // start_pos met nothing earlier than `found`. When t equals the target both
                // branches run, and the two ends meet on that position.
                if (target <= t) {
                    pos_limit = start_pos - 1;
                    pos_max = found;
                    ts_max = t;
                }
                if (target >= t) {
                    pos_min = found;
                    ts_min = t;
                }
            }
            // The ends now lie on either side of the target or coincide on it; the flag picks the
            // earlier or the later one.
            const bool backward = flags & SEEK_FLAG_BACKWARD;
            pos = backward ? pos_min : pos_max;
            ts = backward ? ts_min : ts_max;
        }
    }
    const int64_t r = io_seek(s->pb, pos, IO_SEEK_SET);
    if (r < 0)
        return static_cast<int>(r);
    // The clocks follow the timestamp actually reached, not the one asked for.
    zm::detail::set_streams_cur_dts(s, st, ts);
    return 0;
}

// Seeks to an index entry. When the target lies past the index, packets are first read and dropped
// until a key packet beyond the target turns up, and the lookup is then repeated.
int generic_seek(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    Stream *st = s->streams[stream_index];
    StreamInternal *sti = stream_internal(st);
    FormatInternal *fi = format_internal(s);
    if (!s->pb)
        return -1;
    int idx = index_lookup(st, timestamp, flags);
    const int n = sti->nb_index_entries;
    if (!n || timestamp > sti->index_entries[n - 1].timestamp) {
        // Beyond the index: read on from its end until a key packet passes the target.
        if (sti->nb_index_entries) {
            const IndexEntry &last = sti->index_entries[sti->nb_index_entries - 1];
            const int64_t r = io_seek(s->pb, last.pos, IO_SEEK_SET);
            if (r < 0)
                return static_cast<int>(r);
            // The clocks must match the new position, since reading on from here completes packet
            // timestamps from them.
            zm::detail::set_streams_cur_dts(s, st, last.timestamp);
        } else {
            const int64_t r = io_seek(s->pb, fi->header_end_pos, IO_SEEK_SET);
            if (r < 0)
                return static_cast<int>(r);
        }
        Packet *pkt = fi->scratch;
        int nonkey = 0;
        for (;;) {
            if (read_frame(s, pkt) < 0)
                break;
            // Packets of other streams and packets without a dts never end the search. Both facts
            // are taken before the packet is released.
            const bool past =
                pkt->stream_index == stream_index && pkt->dts != NOPTS && pkt->dts > timestamp;
            const bool key = pkt->flags & PKT_FLAG_KEY;
            packet_unref(pkt);
            if (!past)
                continue;
            if (key)
                break;
            // The count is tested before it is incremented, so the search gives up at the 1002nd
            // non-key packet past the target.
            if (nonkey++ > MAX_NONKEY_PACKETS && st->codecpar->codec_id != CODEC_ID_CDGRAPHICS) {
                log_message(s, LOG_ERROR,
                            "seek_frame_generic failed as this stream seems to contain no "
                            "keyframes after the target timestamp, %d non keyframes found\n",
                            nonkey);
                break;
            }
        }
        // Reading on may have extended the index, so the first lookup is out of date.
        idx = index_lookup(st, timestamp, flags);
    }
    if (idx < 0)
        return -1;
    // Needed although the caller has already flushed: the read loop above may have refilled the
    // queues and parsers from positions now abandoned.
    flush_after_seek(s);
    if (s->iformat->read_seek && s->iformat->read_seek(s, stream_index, timestamp, flags) >= 0)
        return 0;
    const IndexEntry &e = sti->index_entries[idx];
    const int64_t r = io_seek(s->pb, e.pos, IO_SEEK_SET);
    if (r < 0)
        return static_cast<int>(r);
    zm::detail::set_streams_cur_dts(s, st, e.timestamp);
    return 0;
}

// Tries the demuxer's read_seek, then binary search, then the index. A failed read_seek falls
// through to the next method, but a failed binary search is final and does not reach generic_seek.
int seek_frame_internal(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    if (flags & SEEK_FLAG_BYTE)
        return seek_by_byte(s, timestamp);
    if (stream_index < 0) {
        stream_index = find_default_stream_index(s);
        if (stream_index < 0)
            return -1;
        const Stream *st = s->streams[stream_index];
        // Without a stream the timestamp counts in TIME_BASE_Q, while the methods below expect the
        // chosen stream's own time base.
        timestamp = rescale_q_rnd(timestamp, TIME_BASE_Q, st->time_base,
                                  ROUND_NEAR_INF | ROUND_PASS_MINMAX);
    }
    int ret = -1;
    if (s->iformat->read_seek) {
        flush_after_seek(s);
        ret = s->iformat->read_seek(s, stream_index, timestamp, flags);
    }
    if (ret >= 0)
        return 0;
    if (s->iformat->read_timestamp && !(s->iformat->flags & FORMAT_NO_BINARY_SEEK)) {
        flush_after_seek(s);
        return binary_search_seek(s, stream_index, timestamp, flags);
    }
    if (!(s->iformat->flags & FORMAT_NO_LINEAR_SEEK)) {
        flush_after_seek(s);
        return generic_seek(s, stream_index, timestamp, flags);
    }
    return -1;
}

} // namespace

// A stream_index of -1 lets the default stream be chosen. Demuxers that offer only read_seek2 are
// served through seek_file.
int seek_frame(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    if (stream_index < -1 || stream_index >= static_cast<int>(s->nb_streams))
        return -EINVAL;
    if (!s->iformat->read_seek && s->iformat->read_seek2) {
        // The direction becomes an open-ended range: backward allows anything up to the timestamp,
        // forward anything from it on. The flag itself is then dropped, as the range already says
        // it.
        const bool backward = flags & SEEK_FLAG_BACKWARD;
        const int64_t min_ts = backward ? INT64_MIN : timestamp;
        const int64_t max_ts = backward ? timestamp : INT64_MAX;
        return seek_file(s, stream_index, min_ts, timestamp, max_ts, flags & ~SEEK_FLAG_BACKWARD);
    }
    int ret = seek_frame_internal(s, stream_index, timestamp, flags);
    // The flush emptied the packet queues, so the cover pictures have to be queued again.
    if (ret >= 0)
        ret = queue_cover_pictures(s);
    return ret;
}

// Accepts any position in min_ts to max_ts, preferring ts; a range that does not contain ts is
// refused.
int seek_file(FormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts,
              int flags)
{
    if (min_ts > ts || max_ts < ts)
        return -1;
    if (stream_index < -1 || stream_index >= static_cast<int>(s->nb_streams))
        return -EINVAL;
    if (s->seek2any > 0)
        flags |= SEEK_FLAG_ANY;
    // The direction is not the caller's choice here: the range replaces it, and the fallback below
    // picks its own.
    flags &= ~SEEK_FLAG_BACKWARD;

    if (s->iformat->read_seek2) {
        flush_after_seek(s);
        // With a single stream the default can only be stream 0, so the range is converted to its
        // time base. The lower end rounds up and the upper end down, so that rounding never widens
        // the range.
        if (stream_index == -1 && s->nb_streams == 1) {
            const Rational tb = s->streams[0]->time_base;
            ts = rescale_q(ts, TIME_BASE_Q, tb);
            min_ts = rescale_q_rnd(min_ts, TIME_BASE_Q, tb, ROUND_UP | ROUND_PASS_MINMAX);
            max_ts = rescale_q_rnd(max_ts, TIME_BASE_Q, tb, ROUND_DOWN | ROUND_PASS_MINMAX);
            stream_index = 0;
        }
        int ret = s->iformat->read_seek2(s, stream_index, min_ts, ts, max_ts, flags);
        if (ret >= 0)
            ret = queue_cover_pictures(s);
        return ret;
    }
    // Seek towards the nearer end of the range first.
    const int dir = static_cast<uint64_t>(ts) - static_cast<uint64_t>(min_ts) >
                            static_cast<uint64_t>(max_ts) - static_cast<uint64_t>(ts)
                        ? SEEK_FLAG_BACKWARD
                        : 0;
    // Reached only without read_seek2, so seek_frame cannot call back into this function.
    int ret = seek_frame(s, stream_index, ts, flags | dir);
    // For the range 100 to 1000 with ts 900, the first try is backward from 900. If that fails,
    // 1000 is tried backward, and if that works, 900 is tried again forward. The last seek made
    // decides the result.
    if (ret < 0 && ts != min_ts && max_ts != ts) {
        ret = seek_frame(s, stream_index, dir ? max_ts : min_ts, flags | dir);
        if (ret >= 0)
            ret = seek_frame(s, stream_index, ts, flags | (dir ^ SEEK_FLAG_BACKWARD));
    }
    return ret;
}

// Clears whatever belongs to the old position. It moves no read position and sets no clock from
// the target; the seek methods do that afterwards.
void flush_after_seek(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    zm::detail::packet_list_free(&fi->parse_queue);
    zm::detail::packet_list_free(&fi->packet_buffer);
    zm::detail::packet_list_free(&fi->raw_queue);
    // The byte count must agree with the queue just emptied.
    fi->raw_queue_bytes = 0;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        StreamInternal *sti = stream_internal(s->streams[i]);
        // A parser may hold part of a frame from the old position, which must not be joined to
        // data from the new one.
        zm::detail::detach_parser(sti);
        sti->last_ref_pts = NOPTS;
        sti->order_check_dts = NOPTS;
        // While first_dts is unknown the clock restarts at the relative origin, so
        // settle_first_timestamps can still fix it later. Otherwise it stays unknown until a seek
        // method or a packet's dts sets it.
        sti->cur_dts = sti->first_dts == NOPTS ? RELATIVE_TIME_ORIGIN : NOPTS;
        sti->probe_packets = s->max_probe_packets;
        // Presentation times from before the seek would otherwise come out as decoding times of
        // the new packets.
        for (auto &p : sti->reorder_pts)
            p = NOPTS;
        sti->skip_samples = 0;
    }
}
