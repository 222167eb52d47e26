// Stream analysis: the reading loop, its per-stream completeness rules and budgets, the decode
// step, and the frame-rate statistics.
#include "format/demux/stream_info.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>

#include "codec/codec_desc.h"
#include "codec/decode/decode.h"
#include "codec/raw/raw_tags.h"
#include "codec/subtitle.h"
#include "format/io/io_context.h"
#include "format/demux/demux.h"
#include "format/demux/demux_internal.h"
#include "format/summary/summary.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

using zm::detail::format_internal;
using zm::detail::FormatInternal;
using zm::detail::stream_internal;
using zm::detail::StreamInternal;

namespace zm::detail {

// What the analysis learns about one stream while it runs.
struct StreamAnalysis {
    // Last timestamp given to rate_add_sample, against which the next frame duration is measured.
    int64_t previous_dts = NOPTS;
    // Greatest common divisor of the frame durations seen, in time base units. Zero means none has
    // been taken in yet.
    int64_t duration_divisor = 0;
    // Number of durations in duration_sum; it also serves as the sample count for the means and
    // variances of rate_error_table.
    int duration_samples = 0;
    int64_t duration_sum = 0;
    // Allocated on the first usable duration and owned by this record. For each phase and
    // candidate rate it holds the running sum of the errors and the running sum of their squares.
    double (*rate_error_table)[2][STANDARD_RATE_COUNT] = nullptr; // [2 phases][sum, square]
    // Sum of packet durations in the stream's time base. For subtitles it is capped by the time
    // elapsed since the start of the stream.
    int64_t analysed_duration = 0;
    // Counted in fields rather than frames, so an ordinary frame adds two.
    int64_t analysed_fields = 0;
    // Set once a video packet arrives whose pts and dts differ.
    int reorder_seen = 0;
    // Zero before the first attempt to open a decoder, 1 once one is open, and minus the codec id
    // after a failure, which stops further attempts.
    int decoder_state = 0;
    // This and the next three fields bound the current run of increasing dts. The indices are
    // packet counts, so that an average step can be computed. track_rate_dts starts a new run at a
    // break.
    int64_t first_rate_dts = NOPTS;
    int64_t last_rate_dts = NOPTS;
    int first_rate_dts_index = 0;
    int last_rate_dts_index = 0;
    bool found_complete = false;
    bool extract_tried = false;

    ~StreamAnalysis() { mem_free(rate_error_table); }
};

// Clearing the pointer lets this be called again, and lets record_of create a fresh record later.
void stream_analysis_free(StreamInternal *sti)
{
    delete sti->analysis;
    sti->analysis = nullptr;
}

} // namespace zm::detail

using zm::detail::StreamAnalysis;

namespace {

constexpr int64_t DEFAULT_ANALYZE_US = 5 * TIME_BASE;
constexpr int64_t FLV_ANALYZE_US = 90 * TIME_BASE;
constexpr int64_t MPEG_ANALYZE_US = 7 * TIME_BASE;
constexpr int64_t SUBTITLE_ANALYZE_US = 30 * TIME_BASE;
// Base number of frames wanted for a rate estimate; fps_frames_wanted doubles it for coarse time
// bases.
constexpr int FPS_FRAMES = 20;
constexpr int RATE_PRUNE_PERIOD = 10;
constexpr double RATE_CANDIDATE_LIMIT = 1e10;
// Lies above RATE_CANDIDATE_LIMIT on purpose: a squared-error sum set to this value makes
// rate_add_sample skip the candidate from then on.
constexpr double RATE_DISCARDED = 2e10;
constexpr double RATE_MAX_VARIANCE = 0.04;
constexpr int AVG_RATE_MAX = 60000;

// Records live in the stream's internal state while analysis runs; demuxers that call the rate
// statistics on their own get a record on demand, released by rate_calculate or with the stream.
StreamAnalysis *record_of(const Stream *st, bool create)
{
    // The slot is taken by reference so that a record created here is stored in the stream. The
    // result is null when no record exists and none was asked for, or when the allocation fails,
    // so callers have to check it.
    StreamAnalysis *&slot = stream_internal(const_cast<Stream *>(st))->analysis;
    if (!slot && create)
        slot = new (std::nothrow) StreamAnalysis;
    return slot;
}

void release_record(const Stream *st)
{
    zm::detail::stream_analysis_free(stream_internal(const_cast<Stream *>(st)));
}

bool field_based(int codec_id)
{
    const CodecDescriptor *d = codec_descriptor_get(codec_id);
    return d && (d->props & CODEC_PROP_FIELDS);
}

// Tells whether the nominal frame period is too odd to be taken as the frame rate. The period
// comes from the codec's frame rate if known, otherwise from the stream's time base, except for
// audio and for formats without a header. A true result makes analysis gather frames and lets
// calculate_stream_rate estimate a rate.
bool time_base_unreliable(const FormatContext *ic, const Stream *st)
{
    const StreamInternal *sti = stream_internal(st);
    const CodecContext *c = sti->avctx;
    Rational period{0, 1};
    if (c && c->framerate.num > 0 && c->framerate.den > 0) {
        period = rational_invert(c->framerate);
        // Field-based codecs count in fields, so the period is halved: 1/25 becomes 1/50. The
        // bounds keep the doubling within an int.
        if (field_based(st->codecpar->codec_id) && period.num <= INT_MAX / 2)
            period.den = period.den <= INT_MAX / 2 ? period.den * 2 : period.den;
    } else if (st->codecpar->codec_type != MEDIA_TYPE_AUDIO &&
               !(ic->ctx_flags & CTX_FLAG_NOHEADER)) {
        period = st->time_base;
    }
    const int64_t num = period.num, den = period.den;
    // Accepts only rates from 5 up to just under 101 per second. A 1/90000 time base fails, and so
    // does the 0/1 default left when no period was found. The products are 64-bit, so they cannot
    // overflow.
    if (den >= 101 * num || den < 5 * num)
        return true;
    const uint32_t mp4v = 'm' | ('p' << 8) | ('4' << 16) | (static_cast<uint32_t>('v') << 24);
    if (st->codecpar->codec_tag == mp4v)
        return true;
    // For these codecs the period is not relied on, even when it looks plausible.
    switch (st->codecpar->codec_id) {
    case CODEC_ID_MPEG2VIDEO:
    case CODEC_ID_GIF:
    case CODEC_ID_HEVC:
    case CODEC_ID_H264: return true;
    default: return false;
    }
}

int analysis_sample_count(const FormatContext *ic, const StreamAnalysis *a)
{
    // Without timestamps there are no durations to count, so frames are derived from the fields,
    // two to a frame.
    if (ic->iformat->flags & FORMAT_NO_TIMESTAMPS)
        return static_cast<int>(std::min<int64_t>(a->analysed_fields / 2, INT_MAX));
    return a->duration_samples;
}

// Number of frames to collect before the rate counts as settled. An attached picture needs none, a
// probe size set by the caller wins over the heuristics, and a plausible time base needs none
// either.
int fps_frames_wanted(const FormatContext *ic, const Stream *st)
{
    if (st->disposition & DISPOSITION_ATTACHED_PIC)
        return 0;
    if (ic->fps_probe_size >= 0)
        return ic->fps_probe_size;
    if (!time_base_unreliable(ic, st))
        return 0;
    // A tick longer than half a millisecond rounds timestamps more coarsely, so more samples are
    // needed: 1/1000 asks for 40 frames, 1/90000 for 20.
    return rational_to_double(st->time_base) > 0.0005 ? 2 * FPS_FRAMES : FPS_FRAMES;
}

int reorder_delay_of(const Stream *st)
{
    const CodecContext *c = stream_internal(st)->avctx;
    // A nonzero delay in the codec context takes precedence over the one in the stream parameters.
    return c && c->has_b_frames ? c->has_b_frames : st->codecpar->video_delay;
}

bool lacks_extradata(const Stream *st)
{
    const CodecContext *c = stream_internal(st)->avctx;
    return !st->codecpar->extradata && !(c && c->extradata);
}

// The extradata filter has not been tried yet, or is still looking.
bool extradata_still_extractable(const Stream *st, const StreamAnalysis *a)
{
    return lacks_extradata(st) && (!a->extract_tried || stream_internal(st)->extract_bsf) &&
           zm::detail::extradata_filter_takes(st->codecpar->codec_id);
}

// Decides whether the reading loop must go on for this stream. Each test names one thing still
// missing, and the first that holds is enough. The result can change with every packet, so
// format_find_stream_info asks again before each read.
bool stream_needs_data(const FormatContext *ic, const Stream *st, const StreamAnalysis *a)
{
    const StreamInternal *sti = stream_internal(st);
    const CodecParameters *par = st->codecpar;
    const char *reason = nullptr;
    if (!parameters_complete(st, &reason))
        return true;
    // Frames are collected only while at least one of the two rates is unknown; a container that
    // supplied both skips the wait.
    if (par->codec_type == MEDIA_TYPE_VIDEO && (!st->r_frame_rate.num || !st->avg_frame_rate.num) &&
        analysis_sample_count(ic, a) < fps_frames_wanted(ic, st))
        return true;
    // Reordered timestamps but no delay known: two frame durations tell whether there is one.
    if (par->codec_type == MEDIA_TYPE_VIDEO && a->reorder_seen &&
        analysis_sample_count(ic, a) < 2 && !reorder_delay_of(st))
        return true;
    if (extradata_still_extractable(st, a))
        return true;
    const bool typed = par->codec_type == MEDIA_TYPE_VIDEO || par->codec_type == MEDIA_TYPE_AUDIO;
    const bool has_ts = !(ic->iformat->flags & FORMAT_NO_TIMESTAMPS) || sti->parse_mode == 5;
    const int max_ts = (st->disposition & DISPOSITION_ATTACHED_PIC) ? 1 : ic->max_ts_probe;
    // Waits for a first dts where one can be expected, but only for a bounded number of packets,
    // so that a stream that never yields one does not hold up the loop. An attached picture gets
    // one packet.
    if (typed && has_ts && sti->first_dts == NOPTS &&
        stream_internal(st)->analysed_packets < max_ts)
        return true;
    return false;
}

// The decoder analysis opens for a stream.
// The native H.264 decoder where the build has one; otherwise the first decoder of the codec that
// may be opened for probing (hardware decoders ask not to be).
const Codec *probe_decoder(const Stream *st)
{
    const int id = st->codecpar->codec_id;
    // If the lookup by name fails, H.264 goes through the general search below like the other
    // codecs.
    if (id == CODEC_ID_H264)
        if (const Codec *native = find_decoder_by_name("h264"))
            return native;
    // The default decoder is used unless it asks not to be probed with. Only then are the
    // registered codecs walked for an alternative.
    const Codec *first = find_decoder(id);
    if (!first || !(first->capabilities & CODEC_CAP_AVOID_PROBING))
        return first;
    void *cursor = nullptr;
    while (const Codec *c = codec_iterate(&cursor))
        if (c->id == id && codec_is_decoder(c) && !(c->capabilities & CODEC_CAP_AVOID_PROBING))
            return c;
    // Having no suitable decoder is not fatal: open_analysis_decoder records the failure and the
    // stream is judged on what the container and the parser provide.
    return nullptr;
}

// Makes sure the stream's analysis context has an open decoder, and returns a negative value if it
// cannot. It is called for each packet through try_decode, so both outcomes are remembered in
// decoder_state and repeated calls are cheap.
int open_analysis_decoder(FormatContext *ic, Stream *st, StreamAnalysis *a,
                          Dictionary **options)
{
    StreamInternal *sti = stream_internal(st);
    CodecContext *c = sti->avctx;
    if (!c)
        return -1;
    // This test comes before the one for an earlier failure, so a context that is already open is
    // accepted whatever decoder_state says.
    if (codec_is_open(c)) {
        if (a->decoder_state == 0)
            a->decoder_state = 1;
        return 0;
    }
    if (a->decoder_state < 0)
        return -1;
    const Codec *codec = probe_decoder(st);
    if (!codec) {
        a->decoder_state = -st->codecpar->codec_id;
        return -1;
    }
    Dictionary *local = nullptr;
    // With a caller's dictionary these keys go into that dictionary itself, not into a copy. The
    // local one serves streams without options, and it is the only one freed here.
    Dictionary **opts = options ? options : &local;
    dict_set(opts, "threads", "1", 0);
    dict_set(opts, "lowres", "0", 0);
    if (ic->codec_whitelist)
        dict_set(opts, "codec_whitelist", ic->codec_whitelist, 0);
    const int ret = codec_open(c, codec, opts);
    dict_free(&local);
    if (ret < 0) {
        a->decoder_state = -st->codecpar->codec_id;
        return ret;
    }
    a->decoder_state = 1;
    return 0;
}

// Decoding goes on while parameters are missing, while the reorder delay is not yet trusted, or
// until a first frame from a decoder that sets the channel configuration itself. The context is
// dereferenced without a check, so an analysis decoder must have been opened first, as try_decode
// does.
bool decoding_useful(const Stream *st)
{
    const char *reason = nullptr;
    return !parameters_complete(st, &reason) || !reorder_delay_trusted(st) ||
           (stream_internal(st)->avctx->codec &&
            (stream_internal(st)->avctx->codec->capabilities & CODEC_CAP_CHANNEL_CONF) &&
            stream_internal(st)->decoded_frames == 0);
}

int decode_subtitle_once(Stream *st, const Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    // A null packet means drain, but the subtitle decoder is handed a packet in either case, so an
    // empty one is allocated for that call and freed below.
    Packet *blank = pkt ? nullptr : packet_alloc();
    if (!pkt && !blank)
        return -ENOMEM;
    Subtitle sub{};
    int got = 0;
    int ret = decode_subtitle(sti->avctx, &sub, &got, pkt ? pkt : blank);
    // The decoded content is of no interest. A result only raises the frame count, and the
    // subtitle is released at once.
    if (ret >= 0 && got) {
        sti->decoded_frames++;
        subtitle_free(&sub);
    }
    packet_free(&blank);
    // Needing more input and having reached the end are normal outcomes here, not failures.
    if (ret == -EAGAIN || ret == ERR_EOF)
        ret = 0;
    return ret < 0 ? ret : 0;
}

// Feeds one packet (null: drain) to the stream's analysis decoder while it can still teach
// something; decoded frames are counted and dropped.
int try_decode(FormatContext *ic, Stream *st, StreamAnalysis *a, const Packet *pkt,
               Dictionary **options)
{
    StreamInternal *sti = stream_internal(st);
    int ret = open_analysis_decoder(ic, st, a, options);
    if (ret < 0)
        return ret;
    CodecContext *c = sti->avctx;
    // The check follows the opening because it reads the codec context, and it spares the cost of
    // decoding once nothing more can be learned.
    if (!decoding_useful(st))
        return 0;
    if (c->codec_type == MEDIA_TYPE_SUBTITLE)
        return decode_subtitle_once(st, pkt);
    if (c->codec_type != MEDIA_TYPE_VIDEO && c->codec_type != MEDIA_TYPE_AUDIO)
        return 0;
    Frame *frame = frame_alloc();
    if (!frame)
        return -ENOMEM;
    ret = decode_send_packet(c, pkt);
    if (ret >= 0 || ret == -EAGAIN) {
        // One packet can release several frames, or none because of reordering, so frames are
        // pulled until the decoder has no more or nothing further is needed.
        while ((ret = decode_receive_frame(c, frame)) >= 0) {
            sti->decoded_frames++;
            frame_unref(frame);
            if (!decoding_useful(st))
                break;
        }
    }
    frame_free(&frame);
    // The receive loop normally ends with one of these two codes. Turning them into success leaves
    // only real decoding errors for the caller.
    if (ret == -EAGAIN || ret == ERR_EOF)
        ret = 0;
    if (ret >= 0) {
        // Copies what the decoder found into the stream parameters. parameters_complete reads most
        // audio values only from there, so without this step decoding would not complete an audio
        // stream.
        const int u = codec_parameters_from_context(st->codecpar, c);
        if (u < 0)
            return u;
    }
    return ret;
}

// Chooses how many microseconds of a stream may be analysed. Once all streams have been complete
// at the same time the overall limit applies; before that, subtitles and other streams have their
// own. An flv stream may thus run for 90 seconds while something is missing, but for only 5
// afterwards.
int64_t stream_limit(const FormatContext *ic, const Stream *st, bool all_complete,
                     int64_t overall, int64_t per_stream, int64_t subtitle)
{
    (void)ic;
    if (all_complete)
        return overall;
    if (st->codecpar->codec_type == MEDIA_TYPE_SUBTITLE)
        return subtitle;
    return per_stream;
}

// Maintains the dts run that analysed_time falls back on when durations are missing. A dts that
// does not increase, or that jumps far ahead, starts a new run at the current packet, so the span
// between first and last never covers a break.
void track_rate_dts(FormatContext *ic, Stream *st, StreamAnalysis *a, const Packet *pkt)
{
    if (pkt->dts == NOPTS || stream_internal(st)->analysed_packets <= 1)
        return;
    const int idx = stream_internal(st)->analysed_packets;
    if (a->last_rate_dts != NOPTS && pkt->dts <= a->last_rate_dts) {
        log_message(ic, LOG_DEBUG,
                    "Non-increasing DTS in stream %d: packet %d with DTS %" PRId64
                    ", packet %d with DTS %" PRId64 "\n",
                    st->index, a->last_rate_dts_index, a->last_rate_dts, idx, pkt->dts);
        a->first_rate_dts = a->last_rate_dts = NOPTS;
    }
    // The index comparison ensures that the run holds at least two packets, so the division below
    // cannot be by zero.
    if (a->last_rate_dts != NOPTS && a->first_rate_dts != NOPTS &&
        a->last_rate_dts_index > a->first_rate_dts_index) {
        const int64_t span = a->last_rate_dts - a->first_rate_dts;
        const int64_t average = span / (a->last_rate_dts_index - a->first_rate_dts_index);
        int64_t jump = 0;
        // A step counts as a break when a thousandth of it, rounded down, exceeds the average
        // step. With an average of 40 ticks a jump of 41000 breaks the run and one of 40999 does
        // not. A difference that overflows is not treated as a break.
        if (!__builtin_sub_overflow(pkt->dts, a->last_rate_dts, &jump) && jump / 1000 > average) {
            log_message(ic, LOG_WARNING,
                        "DTS discontinuity in stream %d: packet %d with DTS %" PRId64
                        ", packet %d with DTS %" PRId64 "\n",
                        st->index, a->last_rate_dts_index, a->last_rate_dts, idx, pkt->dts);
            a->first_rate_dts = a->last_rate_dts = NOPTS;
        }
    }
    if (a->first_rate_dts == NOPTS) {
        a->first_rate_dts = pkt->dts;
        a->first_rate_dts_index = idx;
    }
    a->last_rate_dts = pkt->dts;
    a->last_rate_dts_index = idx;
}

// Analysed time of a stream in microseconds.
int64_t analysed_time(const Stream *st, const StreamAnalysis *a)
{
    int64_t t = 0;
    if (st->time_base.num > 0 && st->time_base.den > 0)
        t = std::max<int64_t>(0, rescale_q(a->analysed_duration, st->time_base, TIME_BASE_Q));
    // The packet count over the average rate gives a second estimate, and the larger one wins.
    // This still shows progress when packets carry no duration.
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        t = std::max(t, rescale_q(stream_internal(st)->analysed_packets,
                                  rational_invert(st->avg_frame_rate), TIME_BASE_Q));
    // The last resort, used when both estimates are zero. It waits for more than 30 packets so
    // that the span of the dts run means something.
    if (t == 0 && stream_internal(st)->analysed_packets > 30 && a->first_rate_dts != NOPTS &&
        a->last_rate_dts != NOPTS && st->time_base.num > 0 && st->time_base.den > 0)
        t = std::max<int64_t>(
            0, rescale_q(a->last_rate_dts - a->first_rate_dts, st->time_base, TIME_BASE_Q));
    return t;
}

// Adds one packet to the analysed duration and field count. Negative durations count as zero, and
// an addition that would overflow leaves the total unchanged.
void accumulate(Stream *st, StreamAnalysis *a, const Packet *pkt)
{
    const StreamInternal *sti = stream_internal(st);
    int64_t duration = pkt->duration > 0 ? pkt->duration : 0;
    if (st->codecpar->codec_type == MEDIA_TYPE_SUBTITLE && pkt->pts != NOPTS &&
        !is_relative_ts(pkt->pts) && st->start_time != NOPTS && pkt->pts >= st->start_time) {
        int64_t sum = 0;
        // Subtitle durations can overlap or run far beyond the present, so the total is limited to
        // the time between the stream's start and this packet. With 8000 ticks summed but only
        // 5000 elapsed, 5000 is stored.
        if (!__builtin_add_overflow(a->analysed_duration, duration, &sum))
            a->analysed_duration = std::min(pkt->pts - st->start_time, sum);
    } else if (!__builtin_add_overflow(a->analysed_duration, duration, &duration)) {
        a->analysed_duration = duration;
    }
    // The parser reports how many extra fields a picture lasts: a repeat count of 0 is one field,
    // 1 is a normal frame, and 2 is a frame with one field repeated. Without that information each
    // packet counts as one frame.
    if (sti->parser && field_based(st->codecpar->codec_id))
        a->analysed_fields += sti->parser->repeat_count + 1;
    else
        a->analysed_fields += 2;
}

// Relative distance between a rate and candidate i. The candidates are scaled by
// STANDARD_RATE_BASE, so the rate is scaled likewise before the division.
double standard_error(double rate, int i)
{
    return std::fabs(rate * STANDARD_RATE_BASE / standard_frame_rate(i) - 1);
}

// Rounds *r to the nearest standard rate within 1%; with a codec rate, a standard rate near that
// counts as well.
void round_to_standard(Rational *r, Rational codec_rate)
{
    const double value = rational_to_double(*r);
    const bool with_codec = codec_rate.num > 0 && codec_rate.den > 0;
    const double codec = with_codec ? rational_to_double(codec_rate) : 0;
    // Starting at the 1% tolerance means that a candidate must beat it to be taken at all. On a
    // tie the earlier candidate stays, and if none qualifies the rate is left as it was.
    double best = 0.01;
    int best_i = -1;
    for (int i = 0; i < STANDARD_RATE_COUNT; i++) {
        double err = standard_error(value, i);
        if (with_codec)
            err = std::min(err, standard_error(codec, i));
        if (err < best) {
            best = err;
            best_i = i;
        }
    }
    if (best_i >= 0)
        rational_reduce(&r->num, &r->den, standard_frame_rate(best_i), STANDARD_RATE_BASE, INT_MAX);
}

// Fills in what is still missing for a video stream once reading has ended. It must run after
// rate_calculate, because it sets r_frame_rate and avg_frame_rate only where they are still empty,
// and its guesses would otherwise stand in the way of the measured values.
void finish_video(FormatContext *ic, Stream *st, StreamAnalysis *a)
{
    CodecParameters *par = st->codecpar;
    const CodecContext *c = stream_internal(st)->avctx;
    if (par->codec_id == CODEC_ID_RAWVIDEO && !par->codec_tag && !par->bits_per_coded_sample) {
        const uint32_t tag = raw_tag_from_pix_fmt(par->format);
        // Several pixel formats may share a tag, so the tag is used only if it maps back to the
        // very format it was derived from.
        if (tag && raw_pix_fmt_from_tag(tag) == par->format) {
            par->codec_tag = tag;
            // The analysis context is copied back into the parameters at the end.
            if (CodecContext *ac = stream_internal(st)->avctx)
                ac->codec_tag = static_cast<int>(tag);
        }
    }
    const Rational tb = st->time_base;
    if (!st->avg_frame_rate.num && a->analysed_fields && a->analysed_duration > 0 && tb.num > 0 &&
        tb.den > 0) {
        int64_t num = 0, den = 0;
        // The rate is frames over seconds, with fields halved by the factor 2 in the denominator.
        // 50 fields over 1000 ticks of 1/1000 s give 50000/2000, which is 25. If either product
        // overflows, the average rate stays unset.
        if (!__builtin_mul_overflow(a->analysed_fields, int64_t{tb.den}, &num) &&
            !__builtin_mul_overflow(a->analysed_duration, 2 * int64_t{tb.num}, &den)) {
            rational_reduce(&st->avg_frame_rate.num, &st->avg_frame_rate.den, num, den,
                            AVG_RATE_MAX);
            const bool prefer_codec =
                ic->iformat->internal_flags & FORMAT_INTERNAL_PREFER_CODEC_FRAMERATE;
            // The codec's rate takes part in the rounding only for formats that ask for it.
            // Otherwise 0/1 is passed, which round_to_standard reads as no codec rate.
            if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
                round_to_standard(&st->avg_frame_rate,
                                  prefer_codec && c ? c->framerate : Rational{0, 1});
        }
    }
    if (!st->r_frame_rate.num) {
        Rational fr = c ? c->framerate : Rational{0, 1};
        if (fr.num > 0 && fr.den > 0 && field_based(par->codec_id) && fr.num <= INT_MAX / 2)
            fr.num *= 2;
        // The codec rate is taken only if it does not exceed one frame per tick; otherwise the
        // tick rate itself is used. With a time base of 1/25, a codec rate of 50 is rejected and
        // 25 results.
        if (fr.num > 0 && fr.den > 0 && tb.num > 0 &&
            int64_t{tb.num} * fr.num <= int64_t{fr.den} * tb.den)
            st->r_frame_rate = fr;
        else if (tb.num > 0 && tb.den > 0)
            st->r_frame_rate = rational_invert(tb);
    }
    if (c && c->framerate.num)
        par->framerate = c->framerate;
    const Rational dar = stream_internal(st)->display_aspect_ratio;
    // The pixel shape follows from the display shape times height over width: 16:9 at 720x576
    // gives 64:45.
    if (dar.num > 0 && dar.den > 0 && par->width > 0 && par->height > 0)
        st->sample_aspect_ratio = rational_mul(dar, Rational{par->height, par->width});
}

// Writing byte by byte makes the layout independent of the host's byte order and of the alignment
// of p.
void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Coded-picture-buffer properties as stream side data: maximum, minimum and average rate,
// buffer size and delay (all ones: unknown), each 64-bit little-endian.
int attach_cpb_properties(Stream *st, const CodecContext *c)
{
    // Without a buffer size or a rate bound there is nothing to describe, so no side data is
    // added. An average bit rate alone is not enough.
    if (c->bufsize <= 0 && c->maxrate <= 0 && c->minrate <= 0)
        return 0;
    constexpr size_t CPB_PROPERTIES_SIZE = 40;
    CodecParameters *par = st->codecpar;
    PacketSideData *sd = side_data_array_new(&par->coded_side_data, &par->nb_coded_side_data,
                                             PKT_DATA_CPB_PROPERTIES, CPB_PROPERTIES_SIZE, 0);
    if (!sd)
        return -ENOMEM;
    put_le64(sd->data, static_cast<uint64_t>(c->maxrate));
    put_le64(sd->data + 8, static_cast<uint64_t>(c->minrate));
    put_le64(sd->data + 16, static_cast<uint64_t>(c->bit_rate));
    put_le64(sd->data + 24, static_cast<uint64_t>(std::max(c->bufsize, 0)));
    put_le64(sd->data + 32, UINT64_MAX);
    return 0;
}

void finish_audio(Stream *st)
{
    CodecParameters *par = st->codecpar;
    const CodecContext *c = stream_internal(st)->avctx;
    if (!c)
        return;
    // A value from the container is kept; the decoder's only fills a gap.
    if (!par->bits_per_coded_sample)
        par->bits_per_coded_sample = c->bits_per_coded_sample;
    switch (c->audio_service_type) {
    case 1: st->disposition = DISPOSITION_CLEAN_EFFECTS; break;
    case 2: st->disposition = DISPOSITION_VISUAL_IMPAIRED; break;
    case 3: st->disposition = DISPOSITION_HEARING_IMPAIRED; break;
    case 5: st->disposition = DISPOSITION_COMMENT; break;
    case 8: st->disposition = DISPOSITION_KARAOKE; break;
    default: break;
    }
}

// Gives each chapter without an end the start of the next later chapter, or the end of the file.
// With starts at 0, 10 and 30 and a file end of 60, the ends become 10, 30 and 60. The chapters
// need not be sorted, since each one is compared with all others.
void compute_chapter_ends(FormatContext *ic)
{
    const int64_t end = ic->duration != NOPTS && ic->start_time != NOPTS
                            ? zm::detail::ts_add_saturating(ic->start_time, ic->duration)
                            : NOPTS;
    for (unsigned i = 0; i < ic->chapter_count; i++) {
        Chapter *ch = ic->chapters[i];
        if (ch->end != NOPTS || ch->time_base.num <= 0 || ch->time_base.den <= 0)
            continue;
        // INT64_MAX stands for no known end. If no later chapter lowers it, the chapter gets zero
        // length below.
        int64_t next = end != NOPTS ? rescale_q(end, TIME_BASE_Q, ch->time_base) : INT64_MAX;
        for (unsigned j = 0; j < ic->chapter_count; j++) {
            const Chapter *o = ic->chapters[j];
            if (o->time_base.num <= 0 || o->time_base.den <= 0)
                continue;
            // Chapters may use different time bases, so the other start is converted before
            // comparing. The strict comparison keeps chapters that share a start from ending each
            // other at once.
            const int64_t start = rescale_q(o->start, o->time_base, ch->time_base);
            if (start > ch->start && start < next)
                next = start;
        }
        ch->end = next == INT64_MAX ? ch->start : next;
    }
}

// Analysis limits in microseconds, from which stream_limit picks one for each packet.
struct Budgets {
    int64_t overall, per_stream, subtitle;
};

Budgets analysis_budgets(const FormatContext *ic)
{
    // A limit set by the caller replaces all three values, including the longer ones for
    // particular formats and for subtitles.
    if (ic->max_analyze_duration)
        return {ic->max_analyze_duration, ic->max_analyze_duration, ic->max_analyze_duration};
    int64_t per_stream = DEFAULT_ANALYZE_US;
    const char *name = ic->iformat->name;
    if (!std::strcmp(name, "flv"))
        per_stream = FLV_ANALYZE_US;
    else if (!std::strcmp(name, "mpeg") || !std::strcmp(name, "mpegts"))
        per_stream = MPEG_ANALYZE_US;
    return {DEFAULT_ANALYZE_US, per_stream, SUBTITLE_ANALYZE_US};
}

// Gets a stream ready before any packet is read: the analysis context is filled from the known
// parameters, and a decoder is opened early where parameters are missing or the stream is a
// subtitle. While request_probe is positive the codec is still being determined, so both steps are
// skipped.
void prepare_stream(FormatContext *ic, Stream *st, StreamAnalysis *a, Dictionary **options)
{
    StreamInternal *sti = stream_internal(st);
    if (sti->avctx && !sti->avctx_inited && sti->request_probe <= 0)
        zm::detail::analysis_codec_update(sti);
    const char *reason = nullptr;
    if (sti->request_probe <= 0 &&
        (!parameters_complete(st, &reason) || st->codecpar->codec_type == MEDIA_TYPE_SUBTITLE)) {
        // Failing to open a decoder only causes a warning, as reading packets may still complete
        // the stream.
        if (sti->avctx && open_analysis_decoder(ic, st, a, options) < 0)
            log_message(ic, LOG_WARNING, "Failed to open codec in %s\n", "format_find_stream_info");
    }
}

void log_incomplete(FormatContext *ic, Stream *st)
{
    const char *reason = nullptr;
    if (parameters_complete(st, &reason))
        return;
    char desc[256] = "";
    if (const CodecContext *c = stream_internal(st)->avctx)
        codec_description(desc, sizeof desc, c, 0);
    log_message(ic, LOG_WARNING,
                "Could not find codec parameters for stream %d (%s): %s\nConsider increasing the "
                "value for the 'analyzeduration' (%" PRId64 ") and 'probesize' (%" PRId64
                ") options\n",
                st->index, desc, reason, ic->max_analyze_duration, ic->probesize);
}

} // namespace

// Returns candidate rate i multiplied by STANDARD_RATE_BASE, or 0 outside the table. The table has
// a fine ladder in steps of 1001, then the whole rates from 31 to 60, then 80, 120 and 240, and
// finally the multiples of 12000.
int standard_frame_rate(int i)
{
    static constexpr int high[] = {80, 120, 240};
    static constexpr int ntsc[] = {24, 30, 60, 12, 15, 48};
    if (i < 0 || i >= STANDARD_RATE_COUNT)
        return 0;
    if (i < 360)
        return (i + 1) * 1001;
    // Index 360 gives 31 frames per second and index 389 gives 60.
    if (i < 390)
        return (i - 329) * STANDARD_RATE_BASE;
    if (i < 393)
        return high[i - 390] * STANDARD_RATE_BASE;
    // Only six values follow index 392, so STANDARD_RATE_COUNT must not exceed 399 unless this
    // array grows with it.
    return ntsc[i - 393] * 12000;
}

// Returns 1 when enough is known to describe the stream, otherwise 0 with a fixed string in
// *reason. Nothing is written to *reason on success. The reading loop, the decode step and the
// final result all rest on this test, so a stricter rule here also means more reading and
// decoding.
int parameters_complete(const Stream *st, const char **reason)
{
    const char *dummy = nullptr;
    const char **why = reason ? reason : &dummy;
    const CodecParameters *par = st->codecpar;
    const CodecContext *c = stream_internal(st)->avctx;
    const bool decoder = find_decoder(par->codec_id) != nullptr;
    const int id = par->codec_id;
    // A data stream may do without a known codec; other types may not.
    if (id == CODEC_ID_NONE && par->codec_type != MEDIA_TYPE_DATA) {
        *why = "unknown codec";
        return 0;
    }
    switch (par->codec_type) {
    case MEDIA_TYPE_AUDIO:
        if (!par->frame_size && (id == CODEC_ID_MP1 || id == CODEC_ID_MP2 || id == CODEC_ID_MP3 ||
                                 id == CODEC_ID_CODEC2)) {
            *why = "unspecified frame size";
            return 0;
        }
        // The sample format is demanded only if a decoder exists, since without one analysis could
        // not decode a frame to find it. The pixel format below follows the same rule.
        if (decoder && par->format == SAMPLE_FMT_NONE) {
            *why = "unspecified sample format";
            return 0;
        }
        if (!par->sample_rate) {
            *why = "unspecified sample rate";
            return 0;
        }
        if (!par->ch_layout.nb_channels) {
            *why = "unspecified number of channels";
            return 0;
        }
        // The header values alone are not accepted for this codec while a decoder exists; at least
        // one frame must have been decoded.
        if (id == CODEC_ID_DTS && decoder && !stream_internal(st)->decoded_frames) {
            *why = "no decodable DTS frames";
            return 0;
        }
        break;
    case MEDIA_TYPE_VIDEO:
        // A parser fills the analysis context; its values reach the parameters at the end.
        if (!par->width && !(c && c->width > 0)) {
            *why = "unspecified size";
            return 0;
        }
        if (decoder && par->format == PIX_FMT_NONE && !(c && c->pix_fmt >= 0)) {
            *why = "unspecified pixel format";
            return 0;
        }
        // A missing aspect ratio is accepted once a frame has been decoded, because nothing better
        // can then be expected.
        if ((id == CODEC_ID_RV30 || id == CODEC_ID_RV40) && !par->sample_aspect_ratio.num &&
            !stream_internal(st)->decoded_frames) {
            *why = "no frame in rv30/40 and no sar";
            return 0;
        }
        break;
    case MEDIA_TYPE_SUBTITLE:
        if (id == CODEC_ID_HDMV_PGS_SUBTITLE && !par->width) {
            *why = "unspecified size";
            return 0;
        }
        break;
    default: break;
    }
    return 1;
}

// Updates the frame-rate statistics with one dts. At the right rate, time multiplied by rate keeps
// a constant distance from whole numbers, so the variance of that distance is near zero; at a
// wrong rate it spreads. Timestamps that are missing or do not increase add no sample.
void rate_add_sample(FormatContext *ic, Stream *st, int64_t ts)
{
    (void)ic;
    StreamAnalysis *a = record_of(st, true);
    if (!a)
        return;
    const int64_t last = a->previous_dts;
    if (ts != NOPTS && last != NOPTS && ts > last) {
        int64_t duration = 0;
        const bool no_overflow = !__builtin_sub_overflow(ts, last, &duration);
        if (!a->rate_error_table) {
            a->rate_error_table = static_cast<double(*)[2][STANDARD_RATE_COUNT]>(
                mem_allocz(sizeof(double) * 2 * 2 * STANDARD_RATE_COUNT));
            if (!a->rate_error_table)
                return;
        }
        // Taking off the large relative origin first keeps the conversion to double from losing
        // the small differences being measured.
        const int64_t rel_ts = is_relative_ts(ts) ? ts - RELATIVE_TIME_ORIGIN : ts;
        const double seconds = static_cast<double>(rel_ts) * rational_to_double(st->time_base);
        double(*err)[2][STANDARD_RATE_COUNT] = a->rate_error_table;
        for (int i = 0; i < STANDARD_RATE_COUNT; i++) {
            // A discarded candidate stays out until rate_calculate drops the table.
            if (err[0][1][i] >= RATE_CANDIDATE_LIMIT)
                continue;
            const double scaled = seconds * standard_frame_rate(i) / STANDARD_RATE_BASE;
            for (int j = 0; j < 2; j++) {
                // Two roundings are tried because one fails for timestamps near the half. Values
                // of 10.45 and 10.55 give errors of 0.45 and -0.45 in phase 0, which looks like a
                // wide spread, but -0.05 and 0.05 in phase 0.5.
                const double phase = 0.5 * j;
                const double e = scaled - std::round(scaled + phase) + phase;
                err[j][0][i] += e;
                err[j][1][i] += e * e;
            }
        }
        if (no_overflow && a->duration_sum <= INT64_MAX - duration) {
            a->duration_samples++;
            a->duration_sum += duration;
        }
        // Candidates are dropped at intervals to save work on later packets. The count can still
        // be 0 here if the first difference overflowed, so the loop below also tests n before
        // dividing by it.
        if (a->duration_samples % RATE_PRUNE_PERIOD == 0) {
            const int n = a->duration_samples;
            for (int i = 0; i < STANDARD_RATE_COUNT && n; i++) {
                bool keep = false;
                for (int j = 0; j < 2; j++) {
                    const double mean = err[j][0][i] / n;
                    // Variance as the mean of the squares less the square of the mean. One good
                    // phase is enough to keep the candidate.
                    if (err[j][1][i] / n - mean * mean <= RATE_MAX_VARIANCE)
                        keep = true;
                }
                if (!keep)
                    err[0][1][i] = err[1][1][i] = RATE_DISCARDED;
            }
        }
        // The first three durations are left out of the divisor. So is a pair in which only one
        // timestamp is relative, since their difference is no duration.
        if (a->duration_samples > 3 && is_relative_ts(ts) == is_relative_ts(last) && no_overflow)
            a->duration_divisor = gcd64(a->duration_divisor, duration);
    }
    // This also happens after a backward step, so the next duration is measured from the new
    // position.
    if (ts != NOPTS)
        a->previous_dts = ts;
}

namespace {

// Turns the collected statistics into rates, trying the exact method first and the statistical one
// second. Rates already set are left alone, and an estimate of r_frame_rate is made only where the
// time base is unreliable.
void calculate_stream_rate(FormatContext *ic, Stream *st, StreamAnalysis *a)
{
    const Rational tb = st->time_base;
    if (tb.num <= 0 || tb.den <= 0)
        return;
    const bool unreliable = time_base_unreliable(ic, st);
    // If all durations are multiples of one step, that step gives the rate. At 1/90000 a divisor
    // of 3600 yields 25. The lower bound, 180 ticks in this case, rejects divisors that would mean
    // 500 frames per second or more.
    if (unreliable && a->duration_samples > 15 &&
        a->duration_divisor > std::max<int64_t>(1, tb.den / (500 * int64_t{tb.num})) &&
        !st->r_frame_rate.num) {
        int64_t den = 0;
        if (!__builtin_mul_overflow(int64_t{tb.num}, a->duration_divisor, &den))
            rational_reduce(&st->r_frame_rate.num, &st->r_frame_rate.den, tb.den, den, INT_MAX);
    }
    if (a->duration_samples > 1 && !st->r_frame_rate.num && unreliable && a->rate_error_table) {
        const double seconds_analysed =
            static_cast<double>(a->analysed_duration) * rational_to_double(tb);
        const double mean_duration =
            static_cast<double>(a->duration_sum) / a->duration_samples * rational_to_double(tb);
        const double reference = 1 / rational_to_double(tb);
        double best = 0.01;
        int best_i = -1;
        const int n = a->duration_samples;
        for (int i = 0; i < STANDARD_RATE_COUNT; i++) {
            const double r = standard_frame_rate(i);
            // Low candidates are skipped when the analysed stretch is too short to judge them. If
            // no duration was collected, those below one frame per second are skipped instead.
            if (a->analysed_duration ? seconds_analysed < 11511.5 / r : r < STANDARD_RATE_BASE)
                continue;
            // Leaves out candidates whose frame period would be too long for the mean duration
            // measured.
            if (mean_duration < 9609.6 / r)
                continue;
            for (int j = 0; j < 2; j++) {
                const double mean = a->rate_error_table[j][0][i] / n;
                const double variance = a->rate_error_table[j][1][i] / n - mean * mean;
                // Once a fit is practically perfect it is not replaced. Timestamps at 25 frames
                // per second fit 50 just as exactly, and without this stop rounding noise could
                // let a later multiple win.
                if (variance < best && best > 1e-9) {
                    best = variance;
                    best_i = i;
                }
                if (variance < 0.02)
                    log_message(ic, LOG_DEBUG, "rfps: %f %f\n", r / STANDARD_RATE_BASE, variance);
            }
        }
        // A rate more than about 1% above the tick rate cannot be told apart by the timestamps, so
        // it is refused.
        if (best_i >= 0 && standard_frame_rate(best_i) / static_cast<double>(STANDARD_RATE_BASE) <
                               reference * 1.01)
            rational_reduce(&st->r_frame_rate.num, &st->r_frame_rate.den,
                            standard_frame_rate(best_i), STANDARD_RATE_BASE, INT_MAX);
    }
    // Applies when only timestamps were collected and no packet durations were added up. The
    // estimated rate also becomes the average if its frame period lies within one tick of the
    // mean: at 1/1000, 30 frames per second expects 33.3 ticks, so a mean of 33 passes.
    if (!st->avg_frame_rate.num && st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0 &&
        a->duration_sum && !a->analysed_duration && a->duration_samples > 2) {
        const double mean = static_cast<double>(a->duration_sum) / a->duration_samples;
        const double expected = 1 / (rational_to_double(st->r_frame_rate) * rational_to_double(tb));
        if (std::fabs(expected - mean) <= 1) {
            log_message(ic, LOG_DEBUG, "Setting avg frame rate based on r frame rate\n");
            st->avg_frame_rate = st->r_frame_rate;
        }
    }
    // Later samples start from nothing. analysed_duration and analysed_fields are kept, because
    // finish_video still needs them for the average rate.
    mem_freep(&a->rate_error_table);
    a->previous_dts = NOPTS;
    a->duration_samples = 0;
    a->duration_sum = 0;
    a->duration_divisor = 0;
}

} // namespace

void rate_calculate(FormatContext *ic)
{
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        Stream *st = ic->streams[i];
        if (st->codecpar->codec_type != MEDIA_TYPE_VIDEO)
            continue;
        // No record is created here, so video streams that were never sampled are passed over.
        if (StreamAnalysis *a = record_of(st, false))
            calculate_stream_rate(ic, st, a);
    }
}

// Reads packets until each stream is described well enough or a limit is reached, then derives
// rates and timings and writes the results into the stream parameters. Returns 0 if at least one
// stream is complete or there are no streams, and a negative value otherwise. The final steps also
// run after an error, so decoders are closed and records released on that path as well.
int format_find_stream_info(FormatContext *ic, Dictionary **options)
{
    if (!ic || !ic->iformat)
        return -EINVAL;
    FormatInternal *fi = format_internal(ic);
    // Streams can appear while reading, but the options array covers only those present at the
    // call. opts_of gives null for the later ones.
    const unsigned orig_streams = ic->nb_streams;
    const int64_t start_pos = ic->pb ? io_tell(ic->pb) : 0;
    const Budgets budget = analysis_budgets(ic);
    log_message(ic, LOG_DEBUG,
                "Before format_find_stream_info() pos: %" PRId64 " bytes read:%" PRId64
                " seeks:%d nb_streams:%d\n",
                start_pos, ic->pb ? ic->pb->read_total : 0, ic->pb ? ic->pb->seeks_done : 0,
                static_cast<int>(ic->nb_streams));
    // Demuxers with this option keep their programs and streams while analysis reads.
    opt_set_int(ic, "skip_clear", 1, SEARCH_CHILDREN);
    auto opts_of = [&](unsigned i) { return options && i < orig_streams ? &options[i] : nullptr; };
    auto analysis_of = [&](Stream *st) { return record_of(st, true); };
    int ret = 0;
    bool all_found = false;
    bool input_ended = false;
    int64_t bytes_read = 0;
    int frames = 0;
    {
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            StreamAnalysis *a = analysis_of(ic->streams[i]);
            if (!a) {
                ret = -ENOMEM;
                break;
            }
            prepare_stream(ic, ic->streams[i], a, opts_of(i));
        }
        Packet *pkt = packet_alloc();
        if (!pkt)
            ret = -ENOMEM;
        bool every_found_once = false;
        // Each pass tests completeness, then the byte limit, reads one packet, and tests that
        // stream's time limit before learning from it. A failure in the preparation above skips
        // the loop entirely.
        while (ret >= 0) {
            if (ic->interrupt_callback.callback &&
                ic->interrupt_callback.callback(ic->interrupt_callback.opaque)) {
                log_message(ic, LOG_DEBUG, "interrupted\n");
                ret = ERR_EXIT;
                break;
            }
            unsigned i = 0;
            for (; i < ic->nb_streams; i++) {
                StreamAnalysis *a = analysis_of(ic->streams[i]);
                if (!a || stream_needs_data(ic, ic->streams[i], a))
                    break;
                a->found_complete = true;
            }
            // All streams must be complete in the same pass, and none may still be pending.
            if (i == ic->nb_streams && !fi->pending_streams) {
                every_found_once = true;
                // A format without a header can add streams at any point, so completeness does not
                // end the reading there. It only switches stream_limit to the overall budget.
                if (!(ic->ctx_flags & CTX_FLAG_NOHEADER)) {
                    log_message(ic, LOG_DEBUG, "All info found\n");
                    all_found = true;
                    break;
                }
            }
            if (bytes_read >= ic->probesize) {
                log_message(ic, LOG_DEBUG, "Probe buffer size limit of %" PRId64 " bytes reached\n",
                            ic->probesize);
                for (unsigned k = 0; k < ic->nb_streams; k++) {
                    Stream *st = ic->streams[k];
                    StreamAnalysis *a = analysis_of(st);
                    if (a && st->codecpar->codec_type == MEDIA_TYPE_VIDEO &&
                        !st->r_frame_rate.num && a->duration_samples <= 1 &&
                        std::strcmp(ic->iformat->name, "image2"))
                        log_message(ic, LOG_WARNING,
                                    "Stream #%d: not enough frames to estimate rate; consider "
                                    "increasing probesize\n",
                                    static_cast<int>(k));
                }
                break;
            }
            int r = zm::detail::read_frame_unbuffered(ic, pkt);
            // A temporary lack of data leads to another try, and the interrupt callback at the top
            // of the loop can end the wait. Any other error counts as the end of input and is not
            // returned as a failure.
            if (r == -EAGAIN)
                continue;
            if (r < 0) {
                input_ended = true;
                break;
            }
            Stream *st = ic->streams[pkt->stream_index];
            StreamInternal *sti = stream_internal(st);
            // Streams that appeared after the preparation get their record here.
            StreamAnalysis *a = analysis_of(st);
            if (!a) {
                ret = -ENOMEM;
                packet_unref(pkt);
                break;
            }
            // Buffered packets still count from the relative origin, so the first real
            // timestamp that arrives later moves them onto the stream's clock.
            const Packet *seen = pkt;
            // In buffered mode the packet moves to the queue and is examined there through seen.
            // Otherwise pkt keeps it, and the unref at the end of the pass frees it.
            if (!(ic->flags & FMT_FLAG_NOBUFFER)) {
                if ((r = zm::detail::packet_list_put(&fi->packet_buffer, pkt, false)) < 0) {
                    ret = r;
                    packet_unref(pkt);
                    break;
                }
                seen = &fi->packet_buffer.tail->pkt;
            }
            frames++;
            // Attached pictures do not count towards probesize, so a large cover image cannot use
            // up the limit before real data arrives.
            if (!(st->disposition & DISPOSITION_ATTACHED_PIC))
                bytes_read += seen->size;
            if (sti->avctx && !sti->avctx_inited)
                zm::detail::analysis_codec_update(sti);
            track_rate_dts(ic, st, a, seen);
            if (stream_internal(st)->analysed_packets > 1) {
                const int64_t t = analysed_time(st, a);
                const int64_t limit = stream_limit(ic, st, every_found_once, budget.overall,
                                                   budget.per_stream, budget.subtitle);
                // Reaching the limit on one stream ends the reading for all of them. The packet is
                // still counted, but its duration and content are not used.
                if (t >= limit) {
                    log_message(ic, LOG_VERBOSE,
                                "max_analyze_duration %" PRId64 " reached at %" PRId64
                                " microseconds st:%d\n",
                                limit, t, st->index);
                    stream_internal(st)->analysed_packets++;
                    packet_unref(pkt);
                    break;
                }
            }
            accumulate(st, a, seen);
            if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO) {
                // Sampling uses the dts, which rises steadily even where pictures are reordered
                // and the pts does not.
                rate_add_sample(ic, st, seen->dts);
                if (seen->pts != NOPTS && seen->dts != NOPTS && seen->pts != seen->dts)
                    a->reorder_seen = 1;
            }
            int d = 0;
            // The filter runs before the decoder and is marked as tried whatever the outcome, so
            // it goes on only while its bsf remains in place.
            if (sti->avctx && extradata_still_extractable(st, a)) {
                a->extract_tried = true;
                d = zm::detail::extract_extradata_from(ic, st, seen);
            }
            if (sti->avctx && d != -ENOMEM)
                d = try_decode(ic, st, a, seen, opts_of(st->index));
            stream_internal(st)->analysed_packets++;
            packet_unref(pkt);
            // Only lack of memory stops the analysis. Other decoding errors are ignored, since a
            // later packet may still decode.
            if (d == -ENOMEM) {
                ret = d;
                break;
            }
        }
        packet_free(&pkt);
        if (ret >= 0 && !all_found) {
            // Only the end of the input leaves decoders as the last way to learn parameters.
            for (unsigned i = 0; input_ended && i < ic->nb_streams; i++) {
                Stream *st = ic->streams[i];
                StreamAnalysis *a = analysis_of(st);
                const char *reason = nullptr;
                if (!a || parameters_complete(st, &reason) || !stream_internal(st)->avctx)
                    continue;
                // Remembered from before the call, so a stream whose decoder had already failed
                // does not cause a second warning.
                const bool tried = a->decoder_state < 0;
                if (open_analysis_decoder(ic, st, a, opts_of(i)) < 0 && !tried)
                    log_message(ic, LOG_WARNING, "Failed to open codec in %s\n",
                                "format_find_stream_info");
            }
            // Drains the open decoders with a null packet, as frames held back for reordering may
            // supply the missing parameters. A probesize of 0 turns this off, along with the
            // timing estimate below.
            if (ic->probesize) {
                for (unsigned i = 0; i < ic->nb_streams; i++) {
                    Stream *st = ic->streams[i];
                    StreamAnalysis *a = analysis_of(st);
                    CodecContext *c = stream_internal(st)->avctx;
                    if (a && c && codec_is_open(c) &&
                        try_decode(ic, st, a, nullptr, opts_of(i)) < 0)
                        log_message(ic, LOG_INFO, "decoding for stream %d failed\n",
                                    static_cast<int>(i));
                }
            }
        }
    }
    // Has to precede finish_video, which fills only the rates left empty here.
    rate_calculate(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        Stream *st = ic->streams[i];
        StreamAnalysis *a = record_of(st, false);
        if (!a)
            continue;
        if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO)
            finish_video(ic, st, a);
        else if (st->codecpar->codec_type == MEDIA_TYPE_AUDIO)
            finish_audio(st);
    }
    if (ic->probesize)
        estimate_timings(ic, start_pos);
    opt_set_int(ic, "skip_clear", 0, SEARCH_CHILDREN);
    if (ret >= 0 && ic->nb_streams) {
        bool any = false;
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            const char *reason = nullptr;
            if (parameters_complete(ic->streams[i], &reason))
                any = true;
            else
                log_incomplete(ic, ic->streams[i]);
        }
        // One complete stream is enough for success; the incomplete ones have only been logged.
        // Errors from the reading loop do not reach this point and are returned as they are.
        ret = any ? 0 : -1;
    }
    // Reads the file's start time and duration, so it has to stay behind the timing estimate.
    compute_chapter_ends(ic);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        Stream *st = ic->streams[i];
        StreamInternal *sti = stream_internal(st);
        if (sti->avctx && sti->avctx_inited) {
            // The context is copied only if it was initialised, since its defaults would otherwise
            // overwrite the container's values. This must happen before the codec is closed.
            int r = codec_parameters_from_context(st->codecpar, sti->avctx);
            if (r >= 0)
                r = attach_cpb_properties(st, sti->avctx);
            // The first error is kept, and the loop carries on so that the remaining streams are
            // still cleaned up.
            if (r < 0 && ret >= 0)
                ret = r;
        }
        if (sti->avctx)
            codec_close(sti->avctx);
        sti->analysis_done = 1;
        release_record(st);
    }
    log_message(ic, LOG_DEBUG,
                "After format_find_stream_info() pos: %" PRId64 " bytes read:%" PRId64
                " seeks:%d frames:%d\n",
                ic->pb ? io_tell(ic->pb) : 0, ic->pb ? ic->pb->read_total : 0,
                ic->pb ? ic->pb->seeks_done : 0, frames);
    return ret;
}
