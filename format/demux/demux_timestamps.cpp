// Completing packet timestamps: decoding-order checks, single-wrap repair, durations from frame
// rates, interpolation for codecs with one packet per frame, the reorder buffer, and the moment
// a stream's relative clock becomes absolute.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "codec/codec_desc.h"
#include "codec/sample_bits.h"
#include "format/demux/demux.h"
#include "format/demux/demux_internal.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

// Once the two order counters together exceed this, both are halved: their ratio survives while
// recent packets weigh more.
constexpr int ORDER_COUNTER_LIMIT = 250;
// The same ageing for the error sums of the reorder buffer slots.
constexpr int REORDER_ERROR_COUNT_LIMIT = 250;

// Both bounds are exclusive, so a value that passes can be cast to int, as interpolate does for
// last_ref_duration.
bool fits_31_bits(int64_t v)
{
    return v > -(int64_t{1} << 31) && v < (int64_t{1} << 31);
}

// A sum equal to INT64_MIN is refused too, since that value stands for no timestamp. On failure
// *out is left untouched.
bool checked_add(int64_t a, int64_t b, int64_t *out)
{
    __int128 r = static_cast<__int128>(a) + b;
    if (r > INT64_MAX || r <= INT64_MIN)
        return false;
    *out = static_cast<int64_t>(r);
    return true;
}

// Gives the head of one list only: parse_queue is looked at just when packet_buffer is empty.
PacketListEntry *queued_packets(FormatInternal *fi)
{
    return fi->packet_buffer.head ? fi->packet_buffer.head : fi->parse_queue.head;
}

// The descriptor properties of a codec; packets of one stream ask for the same codec again and
// again, so the last answer is kept.
int codec_props(int codec_id)
{
    // Kept per thread, so concurrent callers do not disturb each other's last answer. An unknown
    // codec is remembered with no properties.
    thread_local int last_id = -1, last_props = 0;
    if (codec_id != last_id) {
        const CodecDescriptor *d = codec_descriptor_get(codec_id);
        last_props = d ? d->props : 0;
        last_id = codec_id;
    }
    return last_props;
}

bool field_based(int codec_id)
{
    return codec_props(codec_id) & CODEC_PROP_FIELDS;
}

// Samples in one packet: the context's frame size, then the stream parameters', then a count from
// the packet size. A 4096-byte packet of 16-bit stereo gives 4096 * 8 / 32 = 1024 samples. 0 means
// unknown.
int audio_frame_samples(const Stream *st, const StreamInternal *sti, int packet_size)
{
    if (sti->avctx_inited && sti->avctx->frame_size > 0)
        return sti->avctx->frame_size;
    const CodecParameters *par = st->codecpar;
    if (par->frame_size > 0)
        return par->frame_size;
    // Codecs with a fixed sample size: the packet size tells the sample count.
    int bits_per_sample = codec_bits_per_sample(par->codec_id);
    if (bits_per_sample <= 0)
        bits_per_sample = par->bits_per_coded_sample;
    if (packet_size > 0 && bits_per_sample > 0 && par->ch_layout.nb_channels > 0) {
        const int64_t bits = int64_t{bits_per_sample} * par->ch_layout.nb_channels;
        const int64_t samples = int64_t{packet_size} * 8 / bits;
        // A count that does not fit an int is treated as unknown.
        return samples <= INT_MAX ? static_cast<int>(samples) : 0;
    }
    return 0;
}

// Frame duration in seconds as num/den; 0/0 when unknown.
void frame_duration(FormatContext *s, Stream *st, const ParserState *pc, const Packet *pkt,
                    int *num, int *den)
{
    const StreamInternal *sti = stream_internal(st);
    const CodecContext &a = *sti->avctx;
    *num = *den = 0;
    switch (st->codecpar->codec_type) {
    case MEDIA_TYPE_VIDEO: {
        // Sources are tried in order: r_frame_rate, avg_frame_rate for formats without timestamps,
        // the time base, then the codec's frame rate. The time base counts as a frame duration
        // only if one tick is longer than a millisecond: 1/25 passes (1000 > 25), 1/90000 does
        // not.
        const Rational tb = st->time_base;
        if (st->r_frame_rate.num && st->r_frame_rate.den && (!pc || !a.framerate.num)) {
            *num = st->r_frame_rate.den;
            *den = st->r_frame_rate.num;
        } else if ((s->iformat->flags & FORMAT_NO_TIMESTAMPS) && !a.framerate.num &&
                   st->avg_frame_rate.num && st->avg_frame_rate.den) {
            *num = st->avg_frame_rate.den;
            *den = st->avg_frame_rate.num;
        } else if (tb.num > 0 && tb.den > 0 && int64_t{tb.num} * 1000 > tb.den) {
            *num = tb.num;
            *den = tb.den;
        } else if (a.framerate.num > 0 && a.framerate.den > 0 &&
                   int64_t{a.framerate.den} * 1000 > a.framerate.num) {
            // For field-based codecs the unit is one field: 25 frames per second give 1/50. A
            // parser's repeat_count of 1 then doubles that to 2/50, reduced to 1/25.
            const bool fields = field_based(a.codec_id);
            const int ticks = fields ? 2 : 1;
            rational_reduce(num, den, a.framerate.den, int64_t{a.framerate.num} * ticks, INT_MAX);
            if (pc && pc->repeat_count > 0)
                rational_reduce(num, den, int64_t{*num} * (1 + int64_t{pc->repeat_count}), *den,
                                INT_MAX);
            // Interlaced or progressive: only a parser can tell a packet's duration.
            if (fields && !pc)
                *num = *den = 0;
        }
        break;
    }
    case MEDIA_TYPE_AUDIO: {
        const int samples = audio_frame_samples(st, sti, pkt->size);
        // The context's rate is used only once the context has been filled from the stream
        // parameters.
        const int rate =
            sti->avctx_inited && a.sample_rate > 0 ? a.sample_rate : st->codecpar->sample_rate;
        if (samples > 0 && rate > 0) {
            *num = samples;
            *den = rate;
        }
        break;
    }
    default: break;
    }
}

// Returns a given dts unchanged. For codecs outside one_in_one_out, each known dts also teaches
// which buffer slot predicts it best, and a missing dts is then taken from that slot. The last
// resort is slot 0, the smallest presentation time held.
int64_t select_from_reorder_buffer(Stream *st, int64_t *buffer, int64_t dts)
{
    StreamInternal *sti = stream_internal(st);
    const int delay = std::min(sti->avctx->has_b_frames, MAX_REORDER_DELAY);
    if (!one_in_one_out(st->codecpar->codec_id)) {
        if (dts == NOPTS) {
            int64_t best = INT64_MAX;
            for (int i = 0; i < delay; i++) {
                // Slots without a measurement are skipped, which also avoids dividing by zero.
                if (!sti->reorder_error_count[i])
                    continue;
                const int64_t score = sti->reorder_error[i] / sti->reorder_error_count[i];
                if (score < best) {
                    best = score;
                    dts = buffer[i];
                }
            }
        } else {
            for (int i = 0; i < delay; i++) {
                if (buffer[i] == NOPTS)
                    continue;
                // With 100 in the slot and a dts of 90, the slot's error sum grows by 10. The slot
                // with the lowest average error wins later.
                __int128 diff = static_cast<__int128>(buffer[i]) - dts;
                if (diff < 0)
                    diff = -diff;
                __int128 sum = diff + sti->reorder_error[i];
                sti->reorder_error[i] = sum > INT64_MAX ? INT64_MAX : static_cast<int64_t>(sum);
                // Halving sum and count together keeps the average while giving newer packets more
                // weight.
                if (++sti->reorder_error_count[i] > REORDER_ERROR_COUNT_LIMIT) {
                    sti->reorder_error[i] >>= 1;
                    sti->reorder_error_count[i] >>= 1;
                }
            }
        }
    }
    // Slot 0 stays NOPTS until delay + 1 presentation times have been inserted, so the result can
    // still be unknown.
    if (dts == NOPTS)
        dts = buffer[0];
    return dts;
}

// Overwrites the smallest value and moves the new one up, keeping slots 0 to `delay` ascending.
// With delay 2, {0, 40, 80} and pts 120 become {40, 80, 120}, and 40 is the next dts. The buffer
// needs delay + 1 slots, so callers cap `delay`.
void insert_into_reorder_buffer(int64_t *buffer, int64_t pts, int delay)
{
    buffer[0] = pts;
    for (int i = 0; i < delay && buffer[i] > buffer[i + 1]; i++)
        std::swap(buffer[i], buffer[i + 1]);
}

// Recomputes the dts of the stream's queued packets through a fresh reorder buffer.
void redo_queued_dts(Stream *st, PacketListEntry *list)
{
    // A local buffer, because the stream's own one may hold times from before the shift to
    // absolute time. The stream's slot error statistics are still read and updated.
    int64_t buffer[REORDER_BUFFER_SIZE];
    std::fill(std::begin(buffer), std::end(buffer), NOPTS);
    const int delay = std::min(stream_internal(st)->avctx->has_b_frames, MAX_REORDER_DELAY);
    for (PacketListEntry *e = list; e; e = e->next) {
        if (e->pkt.stream_index != st->index)
            continue;
        if (e->pkt.pts != NOPTS)
            insert_into_reorder_buffer(buffer, e->pkt.pts, delay);
        e->pkt.dts = select_from_reorder_buffer(st, buffer, e->pkt.dts);
    }
}

// The samples to skip at the start, as a span of stream time: 1024 samples at 48000 Hz in a
// 1/90000 time base are 1920 ticks. Other media types give 0.
int64_t audio_skip_in_time_base(const Stream *st)
{
    const StreamInternal *sti = stream_internal(st);
    if (st->codecpar->codec_type != MEDIA_TYPE_AUDIO || st->codecpar->sample_rate <= 0 ||
        !sti->skip_samples)
        return 0;
    const int64_t v = rescale_q(sti->skip_samples, {1, st->codecpar->sample_rate}, st->time_base);
    return v == INT64_MIN ? 0 : v;
}

// Runs to completion once per stream, at the first absolute dts met while the clock is still
// relative. With the clock at origin + 3000 and a dts of 10000, first_dts becomes 7000, and a
// queued packet at origin + 3000 moves to 10000.
void settle_first_timestamps(FormatContext *s, Stream *st, int64_t dts, int64_t pts,
                             const Packet *pkt)
{
    FormatInternal *fi = format_internal(s);
    StreamInternal *sti = stream_internal(st);
    if (sti->first_dts != NOPTS || dts == NOPTS || is_relative_ts(dts) || sti->cur_dts == NOPTS ||
        !is_relative_ts(sti->cur_dts))
        return;
    int64_t first_dts;
    // The distance the clock has run since the origin is taken off the dts. If the result does not
    // fit, nothing is changed and a later packet may try again.
    if (!checked_add(dts, -(sti->cur_dts - RELATIVE_TIME_ORIGIN), &first_dts))
        return;
    sti->first_dts = first_dts;
    sti->cur_dts = dts;
    auto shifted = [&](int64_t ts) {
        int64_t out;
        return checked_add(ts - RELATIVE_TIME_ORIGIN, first_dts, &out) ? out : ts;
    };
    if (is_relative_ts(pts))
        pts = shifted(pts);
    // Packets already queued still carry relative times and need the same shift.
    PacketListEntry *list = queued_packets(fi);
    for (PacketListEntry *e = list; e; e = e->next) {
        if (e->pkt.stream_index != st->index)
            continue;
        if (is_relative_ts(e->pkt.pts))
            e->pkt.pts = shifted(e->pkt.pts);
        if (is_relative_ts(e->pkt.dts))
            e->pkt.dts = shifted(e->pkt.dts);
        // The first queued packet of the stream with a pts sets the start time; skipped audio
        // samples push it later.
        if (st->start_time == NOPTS && e->pkt.pts != NOPTS)
            st->start_time = ts_add_saturating(e->pkt.pts, audio_skip_in_time_base(st));
    }
    // Must follow the shift, since the dts values are derived anew from the shifted presentation
    // times.
    if (reorder_delay_trusted(st))
        redo_queued_dts(st, list);
    // No queued packet gave a start time, so the current one does, unless it is a non-audio packet
    // marked for discarding.
    if (st->start_time == NOPTS && pts != NOPTS) {
        if (st->codecpar->codec_type == MEDIA_TYPE_AUDIO || !(pkt->flags & PKT_FLAG_DISCARD))
            st->start_time = ts_add_saturating(pts, audio_skip_in_time_base(st));
    }
}

// Gives queued packets of the stream that lack them a duration and timestamps counted back
// from the first known dts.
void fill_queued_durations(FormatContext *s, Stream *st, int64_t duration)
{
    FormatInternal *fi = format_internal(s);
    StreamInternal *sti = stream_internal(st);
    // The filling succeeds once per stream; the early returns below leave the flag clear so that a
    // later packet can try again.
    if (sti->durations_filled)
        return;
    PacketListEntry *list = queued_packets(fi);
    int64_t cur_dts = RELATIVE_TIME_ORIGIN;
    if (sti->first_dts != NOPTS) {
        cur_dts = sti->first_dts;
        PacketListEntry *e = list;
        for (; e; e = e->next) {
            if (e->pkt.stream_index != st->index)
                continue;
            // Each leading packet with no time and no duration moves the start back by one
            // duration. With first_dts 9000, duration 3000 and two such packets, counting starts
            // at 3000.
            if (e->pkt.pts != e->pkt.dts || e->pkt.dts != NOPTS || e->pkt.duration)
                break;
            cur_dts = ts_add_saturating(cur_dts, -duration);
        }
        // The first timed packet must carry first_dts itself, or the count back would have nothing
        // to rest on.
        if (e && e->pkt.dts != sti->first_dts) {
            log_message(s, LOG_DEBUG,
                        "first_dts %s not matching first dts %s (pts %s, duration %ld) in the "
                        "queue\n",
                        ts_to_string(sti->first_dts).text, ts_to_string(e->pkt.dts).text,
                        ts_to_string(e->pkt.pts).text, static_cast<long>(e->pkt.duration));
            return;
        }
        if (!e) {
            log_message(s, LOG_DEBUG, "first_dts %s but no packet with dts in the queue\n",
                        ts_to_string(sti->first_dts).text);
            return;
        }
        // The stream now starts at the earliest queued packet, so first_dts moves back with it.
        sti->first_dts = cur_dts;
    } else if (sti->cur_dts != RELATIVE_TIME_ORIGIN) {
        // The clock has already left the origin, so times counted from the origin would not fit
        // the packets that moved it.
        return;
    }
    PacketListEntry *e = list;
    for (; e; e = e->next) {
        Packet &p = e->pkt;
        if (p.stream_index != st->index)
            continue;
        // A dts equal to first_dts or the relative origin is still treated as unset, provided the
        // packet has no duration.
        const bool untimed =
            (p.pts == p.dts || p.pts == NOPTS) &&
            (p.dts == NOPTS || p.dts == sti->first_dts || p.dts == RELATIVE_TIME_ORIGIN) &&
            !p.duration;
        if (!untimed)
            break;
        p.dts = cur_dts;
        // With reordering the pts may differ from the dts, so it is left as it was.
        if (!sti->avctx->has_b_frames)
            p.pts = cur_dts;
        p.duration = duration;
        cur_dts = ts_add_saturating(p.dts, p.duration);
    }
    // Every queued packet of the stream was filled, so the clock continues after the last one. If
    // a timed packet stopped the loop, the clock is left alone.
    if (!e)
        sti->cur_dts = cur_dts;
    sti->durations_filled = 1;
}

// A dts more than half a counter period above the pts means that one of the two has wrapped. With
// 8 bits, dts 250 and pts 4: 250 - 128 = 122 exceeds 4. If the clock stands at 248 the pts becomes
// 260; if it stands at 100 the dts becomes -6.
void repair_single_wrap(const StreamInternal *sti, Packet *pkt, int bits)
{
    if (bits >= 63 || bits <= 0 || pkt->pts == NOPTS || pkt->dts == NOPTS)
        return;
    const __int128 half = static_cast<__int128>(1) << (bits - 1);
    const __int128 period = static_cast<__int128>(1) << bits;
    const __int128 dts_minus_half = static_cast<__int128>(pkt->dts) - half;
    if (dts_minus_half <= pkt->pts)
        return;
    // The clock decides which value moves: a dts far ahead of it, or a clock that is still
    // relative, makes the dts the one to lower.
    if (is_relative_ts(sti->cur_dts) || dts_minus_half > sti->cur_dts) {
        const __int128 v = pkt->dts - period;
        if (v > INT64_MIN)
            pkt->dts = static_cast<int64_t>(v);
    } else {
        const __int128 v = pkt->pts + period;
        if (v <= INT64_MAX)
            pkt->pts = static_cast<int64_t>(v);
    }
}

// Judges whether the dts of a video stream can be believed when it merely equals the pts. Eight
// ordered packets are required for each misordered one: with 10 against 2, 10 < 16 and the dts is
// dropped. With no misordered packet it is kept.
void check_dts_order(FormatContext *s, StreamInternal *sti, Packet *pkt)
{
    if (sti->pub.codecpar->codec_type != MEDIA_TYPE_VIDEO || pkt->dts == NOPTS)
        return;
    if (pkt->dts == pkt->pts && sti->order_check_dts != NOPTS) {
        if (sti->order_check_dts <= pkt->dts) {
            sti->dts_ordered++;
        } else {
            log_once(s, LOG_WARNING, LOG_DEBUG, &sti->misorder_logged,
                     "DTS %li < %li out of order\n", static_cast<long>(pkt->dts),
                     static_cast<long>(sti->order_check_dts));
            sti->dts_misordered++;
        }
        if (sti->dts_ordered + sti->dts_misordered > ORDER_COUNTER_LIMIT) {
            sti->dts_ordered >>= 1;
            sti->dts_misordered >>= 1;
        }
    }
    // Stored before the dts may be dropped, so the next packet is still compared with it.
    sti->order_check_dts = pkt->dts;
    if (sti->dts_ordered < 8 * sti->dts_misordered && pkt->dts == pkt->pts)
        pkt->dts = NOPTS;
}

// The duration in seconds as a fraction: 3000 ticks of 1/90000 give 1/30. A duration that is not
// positive or does not fit an int gives 0/1, which the caller detects by its zero numerator.
Rational duration_as_fraction(Rational tb, int64_t duration)
{
    if (duration <= 0 || duration > INT_MAX)
        return {0, 1};
    // Packets repeat the same duration in the same time base; the reduction is the costly part.
    thread_local Rational last_tb{0, 0}, last_inc{0, 1};
    thread_local int64_t last_duration = 0;
    if (tb.num != last_tb.num || tb.den != last_tb.den || duration != last_duration) {
        last_inc = rational_mul(tb, {static_cast<int>(duration), 1});
        last_tb = tb;
        last_duration = duration;
    }
    return last_inc;
}

// Fills missing times from the stream's clock and advances the clock by a duration. It is called
// only for one_in_one_out codecs with no delay, or with a delay of one frame and a parser.
void interpolate(FormatContext *s, Stream *st, Packet *pkt, bool presentation_delayed,
                 int64_t next_dts, int64_t next_pts)
{
    StreamInternal *sti = stream_internal(st);
    if (presentation_delayed) {
        // Decoding order differs from presentation order: the previous reference frame's pts
        // is this packet's dts.
        if (pkt->dts == NOPTS)
            pkt->dts = sti->last_ref_pts;
        // Placed before the clock is used as a fallback, because this call may turn the clock from
        // relative to absolute.
        settle_first_timestamps(s, st, pkt->dts, pkt->pts, pkt);
        if (pkt->dts == NOPTS)
            pkt->dts = sti->cur_dts;
        if (sti->last_ref_duration == 0 && fits_31_bits(pkt->duration))
            sti->last_ref_duration = static_cast<int>(pkt->duration);
        // The dts is the previous reference's pts, so the clock advances by that frame's duration
        // rather than by this packet's.
        if (pkt->dts != NOPTS)
            sti->cur_dts = ts_add_saturating(pkt->dts, sti->last_ref_duration);
        // The unsigned test holds when cur_dts and next_dts differ by at most 1: differences of
        // -1, 0 and 1 become 0, 1 and 2, and others wrap to large values or exceed 2.
        if (pkt->dts != NOPTS && pkt->pts == NOPTS && sti->last_ref_duration > 0 &&
            static_cast<uint64_t>(sti->cur_dts) - static_cast<uint64_t>(next_dts) + 1 <= 2 &&
            next_dts != next_pts && next_pts != NOPTS)
            pkt->pts = next_dts;
        if (fits_31_bits(pkt->duration))
            sti->last_ref_duration = static_cast<int>(pkt->duration);
        // Becomes the dts of the next delayed packet that has none; it may be NOPTS.
        sti->last_ref_pts = pkt->pts;
    } else if (pkt->pts != NOPTS || pkt->dts != NOPTS || pkt->duration > 0) {
        // Without delay decoding and presentation times are the same, so either one stands in for
        // the other and the clock for both.
        if (pkt->pts == NOPTS)
            pkt->pts = pkt->dts;
        settle_first_timestamps(s, st, pkt->pts, pkt->pts, pkt);
        if (pkt->pts == NOPTS)
            pkt->pts = sti->cur_dts;
        pkt->dts = pkt->pts;
        if (pkt->pts != NOPTS && pkt->duration) {
            // An absolute time advances by the exact fraction; a relative one, or a duration
            // without a usable fraction, by the plain sum.
            const Rational inc = duration_as_fraction(st->time_base, pkt->duration);
            if (inc.num && !is_relative_ts(pkt->pts))
                sti->cur_dts = add_stable(st->time_base, pkt->pts, inc, 1);
            else
                sti->cur_dts = ts_add_saturating(pkt->pts, pkt->duration);
        }
    }
}

// Streams without timestamps whose parser knows how far each picture's presentation follows
// its decoding (from the picture order): decoding times one frame apart, starting `delay`
// frames early so that presentation starts at zero.
bool timed_by_parser(const FormatContext *s, const ParserState *pc, const Packet *pkt)
{
    // A pts_dts_gap of INT32_MIN marks a gap the parser does not know.
    return pc && pc->pts_dts_gap != INT32_MIN && (s->iformat->flags & FORMAT_NO_TIMESTAMPS) &&
           pkt->pts == NOPTS && pkt->dts == NOPTS && pkt->duration > 0;
}

// With a delay of 2 and a duration of 1, the first picture gets dts origin - 2; a gap of 2 then
// puts its pts at the origin. Each later picture is decoded one duration after the one before.
void time_from_parser(Stream *st, const ParserState *pc, Packet *pkt, int delay)
{
    StreamInternal *sti = stream_internal(st);
    int64_t dts = sti->cur_dts;
    if (dts == NOPTS)
        return;
    // The early start applies only while the clock is untouched and the parser is at output number
    // 0; otherwise the delay would be subtracted again.
    if (dts == RELATIVE_TIME_ORIGIN && sti->first_dts == NOPTS && pc->output_number == 0)
        dts = ts_add_saturating(dts, -int64_t{delay} * pkt->duration);
    pkt->dts = dts;
    pkt->pts = ts_add_saturating(dts, int64_t{pc->pts_dts_gap} * pkt->duration);
    sti->cur_dts = ts_add_saturating(dts, pkt->duration);
}

bool intra_only(int codec_id)
{
    return codec_props(codec_id) & CODEC_PROP_INTRA_ONLY;
}

} // namespace

int64_t ts_add_saturating(int64_t a, int64_t b)
{
    const __int128 r = static_cast<__int128>(a) + b;
    // Sums are clamped to INT64_MIN + 1 through INT64_MAX, so an overflow can never turn into
    // NOPTS.
    if (r > INT64_MAX)
        return INT64_MAX;
    if (r < INT64_MIN + 1)
        return INT64_MIN + 1;
    return static_cast<int64_t>(r);
}

// Codecs for which this is false skip interpolation and get a missing dts from the reorder
// buffer's learned slots.
bool one_in_one_out(int codec_id)
{
    return codec_id != CODEC_ID_H264 && codec_id != CODEC_ID_HEVC && codec_id != CODEC_ID_VVC;
}

// A positive wrap_mode lifts values below the reference by one period, a negative one lowers those
// at or above it. With 8 bits, reference 200 and positive mode, 10 becomes 266 while 210 stays. A
// shift that would leave the int64 range is not made.
int64_t wrap_timestamp(const StreamInternal *sti, int64_t ts)
{
    const int bits = sti->pub.wrap_bits;
    if (ts == NOPTS || sti->wrap_reference == NOPTS || !sti->wrap_mode || bits <= 0 || bits >= 63)
        return ts;
    const int64_t period = int64_t{1} << bits;
    if (sti->wrap_mode > 0 && ts < sti->wrap_reference && ts <= INT64_MAX - period)
        return ts + period;
    if (sti->wrap_mode < 0 && ts >= sti->wrap_reference && ts > INT64_MIN + period)
        return ts - period;
    return ts;
}

int64_t frame_duration_in_time_base(FormatContext *s, Stream *st, const ParserState *pc,
                                    const Packet *pkt)
{
    int num, den;
    frame_duration(s, st, pc, pkt, &num, &den);
    if (num <= 0 || den <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0)
        return 0;
    // One frame of num/den seconds in ticks: 1/25 s in a 1/90000 time base gives 90000 / 25 =
    // 3600, and 1001/24000 s in 1/1000 gives 41.
    const int64_t d = rescale_rnd(1, int64_t{num} * st->time_base.den,
                                  int64_t{den} * st->time_base.num, ROUND_DOWN);
    return d > 0 ? d : 0;
}

// Repairs or drops doubtful input times, finds a duration, then fills missing times by one of
// three ways: the parser's picture gap, interpolation, or the reorder buffer. The order matters
// because each step relies on the values the earlier ones left.
void complete_packet_times(FormatContext *s, Stream *st, const ParserState *pc, Packet *pkt,
                           int64_t next_dts, int64_t next_pts)
{
    if (s->flags & FMT_FLAG_NOFILLIN)
        return;
    FormatInternal *fi = format_internal(s);
    StreamInternal *sti = stream_internal(st);
    const int codec_id = st->codecpar->codec_id;
    const bool onein_oneout = one_in_one_out(codec_id);

    // Runs first, on the times as they arrived, since it compares dts with pts before anything
    // here alters them.
    check_dts_order(s, sti, pkt);
    if ((s->flags & FMT_FLAG_IGNDTS) && pkt->pts != NOPTS)
        pkt->dts = NOPTS;
    // A B picture proves that the stream reorders, even if the codec context did not say so.
    if (pc && pc->picture_type == PICTURE_TYPE_B && !sti->avctx->has_b_frames)
        sti->avctx->has_b_frames = 1;
    const int delay = sti->avctx->has_b_frames;
    bool presentation_delayed = delay > 0 && pc && pc->picture_type != PICTURE_TYPE_B;

    repair_single_wrap(sti, pkt, st->wrap_bits);

    // A picture shown one frame late cannot have equal decoding and presentation times, so the dts
    // is dropped, except for the formats named below.
    if (delay == 1 && pkt->dts == pkt->pts && pkt->dts != NOPTS && presentation_delayed) {
        log_message(s, LOG_DEBUG, "invalid dts/pts combination %li\n", static_cast<long>(pkt->dts));
        if (std::strcmp(s->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") &&
            std::strcmp(s->iformat->name, "flv"))
            pkt->dts = NOPTS;
    }

    if (pkt->duration == 0)
        pkt->duration = frame_duration_in_time_base(s, st, pc, pkt);
    // Packets queued earlier may have lacked the duration that is known only now.
    if (pkt->duration > 0 && (fi->packet_buffer.head || fi->parse_queue.head))
        fill_queued_durations(s, st, pkt->duration);

    // The input's time is moved on in proportion to the frame's place in it: offset 500 in a
    // 1000-byte packet lasting 40 adds 20.
    if (pc && sti->parse_mode == 3 && pkt->size && pkt->duration > 0) {
        const int64_t offset = rescale(pc->frame_byte_offset, pkt->duration, pkt->size);
        if (offset != INT64_MIN) {
            if (pkt->pts != NOPTS)
                pkt->pts = ts_add_saturating(pkt->pts, offset);
            if (pkt->dts != NOPTS)
                pkt->dts = ts_add_saturating(pkt->dts, offset);
        }
    }

    // A pts later than the dts shows the delay even without a parser.
    if (pkt->pts != NOPTS && pkt->dts != NOPTS && pkt->pts > pkt->dts)
        presentation_delayed = true;
    if (s->debug & FMT_DEBUG_TS)
        log_message(s, LOG_DEBUG,
                    "IN delayed:%d pts:%s, dts:%s cur_dts:%s st:%d pc:%p duration:%ld delay:%d "
                    "onein_oneout:%d\n",
                    presentation_delayed, ts_to_string(pkt->pts).text, ts_to_string(pkt->dts).text,
                    ts_to_string(sti->cur_dts).text, pkt->stream_index,
                    static_cast<const void *>(pc), static_cast<long>(pkt->duration), delay,
                    onein_oneout);

    // Decided before any time is filled in, because the test requires both to be missing. Times
    // from the parser then bypass the reorder buffer below.
    const bool parser_times = timed_by_parser(s, pc, pkt);
    if (parser_times)
        time_from_parser(st, pc, pkt, delay);
    else if ((delay == 0 || (delay == 1 && pc)) && onein_oneout)
        interpolate(s, st, pkt, presentation_delayed, next_dts, next_pts);

    // Every known pts enters the buffer, even while the delay is not trusted, so the history is
    // ready once it is. With delay 0, a missing dts simply becomes the pts.
    if (pkt->pts != NOPTS && delay <= MAX_REORDER_DELAY && !parser_times) {
        insert_into_reorder_buffer(sti->reorder_pts, pkt->pts, delay);
        if (reorder_delay_trusted(st))
            pkt->dts = select_from_reorder_buffer(st, sti->reorder_pts, pkt->dts);
    }
    // interpolate does this for the other codecs; here it has to wait until the reorder buffer has
    // supplied a dts.
    if (!onein_oneout)
        settle_first_timestamps(s, st, pkt->dts, pkt->pts, pkt);
    // The clock only moves forward here; a smaller dts leaves it alone.
    if (pkt->dts != NOPTS && (sti->cur_dts == NOPTS || pkt->dts > sti->cur_dts))
        sti->cur_dts = pkt->dts;
    if (s->debug & FMT_DEBUG_TS)
        log_message(s, LOG_DEBUG, "OUTdelayed:%d/%d pts:%s, dts:%s cur_dts:%s st:%d (%d)\n",
                    presentation_delayed, delay, ts_to_string(pkt->pts).text,
                    ts_to_string(pkt->dts).text, ts_to_string(sti->cur_dts).text, st->index,
                    st->id);

    // Packets of data streams and intra-only codecs depend on no other packet, so each can be a
    // seek target.
    if (st->codecpar->codec_type == MEDIA_TYPE_DATA || intra_only(codec_id))
        pkt->flags |= PKT_FLAG_KEY;
}

void set_streams_cur_dts(FormatContext *s, Stream *ref, int64_t timestamp)
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        Stream *st = s->streams[i];
        // The time is converted to each stream's own time base: 90000 in 1/90000 becomes 1000 in
        // 1/1000.
        const int64_t v = rescale_q(timestamp, ref->time_base, st->time_base);
        stream_internal(st)->cur_dts = v;
    }
}

void detach_parser(StreamInternal *sti)
{
    parser_free(sti->parser);
    // Clearing the pointer keeps a second call from freeing the same parser again.
    sti->parser = nullptr;
}

// Copies the stream parameters into the analysis context. Success sets avctx_inited, which lets
// the duration code above use the context's frame size and sample rate. A stream without a context
// is not an error.
int analysis_codec_update(StreamInternal *sti)
{
    if (!sti->avctx)
        return 0;
    const int ret = codec_parameters_to_context(sti->avctx, sti->pub.codecpar);
    if (ret >= 0)
        sti->avctx_inited = 1;
    return ret;
}

} // namespace zm::detail
