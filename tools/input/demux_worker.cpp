// The demuxer thread of one input: reads packets, repairs their timestamps, loops the input,
// paces reading to real time and hands the packets to the scheduler.
#include <pthread.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "codec/bsf/bsf.h"
#include "codec/packet/packet.h"
#include "format/demux/demux.h"
#include "format/summary/summary.h"
#include "tools/decode/decoder.h"
#include "tools/frame_data.h"
#include "tools/input/input_file.h"
#include "tools/input/input_stream_group.h"
#include "tools/options/settings.h"
#include "tools/pipeline/worker_time.h"
#include "util/buffer/buffer_pool.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace {

// read_loop tests stopping() again after each of these 10 ms pauses, so a quiet non-blocking input
// can still be ended promptly.
constexpr int64_t kEagainSleepUs = 10000;
// A backwards jump beyond this (µs) in a discontinuous format is a discontinuity too.
constexpr int64_t kBackwardsJumpUs = 100000;
// A lag of reading that restarts catching up.
constexpr int64_t kLagThresholdUs = 300000;
// Linux takes thread names of at most 15 characters plus the terminator and refuses longer ones,
// so name_thread cuts to this size.
constexpr int kThreadNameSize = 16;

// Products of a rate and a time can leave the 64-bit range, where a plain cast would be undefined,
// so the rounded value is clamped instead.
int64_t round_sat(double v)
{
    return saturate_to_int64(std::round(v));
}

// ROUND_PASS_MINMAX lets INT64_MIN and INT64_MAX through unscaled. Any other value is rounded to
// the nearest µs: 90000 ticks of 1/90000 give 1000000.
int64_t to_us(int64_t ts, Rational tb)
{
    return rescale_q_rnd(ts, tb, TIME_BASE_Q, ROUND_NEAR_INF | ROUND_PASS_MINMAX);
}

// There is no pass-through for special values here, so the caller must check for NOPTS first, as
// correct_wrap does.
int64_t from_us(int64_t us, Rational tb)
{
    return rescale_q(us, TIME_BASE_Q, tb);
}

// Timestamps add only when set.
void shift(int64_t *ts, int64_t by)
{
    if (*ts != NOPTS)
        *ts = add_saturated(*ts, by);
}

// Both timestamps move by the same amount, which keeps the distance between pts and dts unless one
// of them saturates.
void shift_packet(Packet *pkt, int64_t by)
{
    shift(&pkt->dts, by);
    shift(&pkt->pts, by);
}

// Moves the packet by an offset in another time base; most offsets are 0 and need no rescale.
void shift_packet_by(Packet *pkt, int64_t offset, Rational offset_tb, Rational tb)
{
    if (offset)
        shift_packet(pkt, rescale_q(offset, offset_tb, tb));
}

// The packet's dts in µs, converted once for as long as the dts stays the same.
struct DtsUs {
    // Both fields start as NOPTS, so a packet without a dts matches the memo at once and yields
    // NOPTS without a conversion.
    int64_t dts = NOPTS;
    int64_t us = NOPTS;
};

// The dts value itself is the key: when check_discontinuity moves or drops the dts, the next call
// converts anew without an explicit reset. One memo must be used with a single time base.
int64_t dts_us(DtsUs *memo, const Packet *pkt, Rational tb)
{
    if (memo->dts != pkt->dts) {
        memo->dts = pkt->dts;
        memo->us = to_us(pkt->dts, tb);
    }
    return memo->us;
}

// Another timestamp of the packet in µs; the pts mostly equals the dts converted already.
int64_t ts_us(const DtsUs *memo, int64_t ts, Rational tb)
{
    // This reads the memo but never fills it, so it saves a conversion only after dts_us has run
    // for the packet.
    return ts == memo->dts ? memo->us : to_us(ts, tb);
}

// Moves the packet back by `delta` µs.
void unshift_packet(Packet *pkt, int64_t delta_us, Rational tb)
{
    // The offset is rounded to whole ticks of the stream, so the packet may land a fraction of a
    // tick beside the exact µs position. 1000000 µs is 90000 ticks at 1/90000.
    int64_t by = rescale_q(delta_us, TIME_BASE_Q, tb);
    for (int64_t *ts : {&pkt->dts, &pkt->pts})
        if (*ts != NOPTS)
            *ts = sub_saturated(*ts, by);
}

const char *type_name(int type)
{
    const char *name = media_type_string(type);
    return name ? name : "unknown";
}

// Without a scheduler nobody can ask for a stop, and reading goes on to the end of the input.
bool stopping(const InputFile *f)
{
    return f->sch && scheduler_stopping(f->sch);
}

// Undoes a counter wrap near the start of the input. A timestamp more than half the counter range
// past the container's start is taken to lie before it and loses one full range. With 33 bits and
// a start of 0, half is 4294967296, so a dts of 8589934000 becomes 8589934000 - 8589934592 = -592.
void correct_wrap(InputFile *f, InputStream *ist, Packet *pkt)
{
    const Stream *st = ist->st;
    int bits = st->wrap_bits;
    // A shift by 63 bits would not fit a signed 64-bit value, and without a start time there is
    // nothing to compare with.
    if (ist->wrap_correction_done || f->ctx->start_time == NOPTS || bits <= 0 || bits >= 63)
        return;
    int64_t s = from_us(f->ctx->start_time, st->time_base);
    int64_t w = int64_t{1} << bits;
    int64_t limit;
    // The sum serves just as a range test: when start plus one full range does not fit in 64 bits,
    // the packet is left as it is.
    if (__builtin_add_overflow(s, w, &limit))
        return;
    // The check is taken as finished and reopened below whenever a timestamp had to be corrected.
    // The first packet that needs no correction therefore ends it for this stream.
    ist->wrap_correction_done = 1;
    int64_t half = add_saturated(s, int64_t{1} << (bits - 1));
    if (pkt->dts != NOPTS && pkt->dts > half) {
        pkt->dts -= w;
        ist->wrap_correction_done = 0;
    }
    if (pkt->pts != NOPTS && pkt->pts > half) {
        pkt->pts -= w;
        ist->wrap_correction_done = 0;
    }
}

void scale(int64_t *ts, double factor)
{
    // A factor of 1.0 skips the trip through double, which holds integers exactly only up to 53
    // bits.
    if (*ts != NOPTS && factor != 1.0)
        *ts = saturate_to_int64(double(*ts) * factor);
}

// Keeps the earliest pts and latest end over all streams of the input, each with the time base it
// came in. loop_duration_update turns the two into the shift for the next pass.
void track_range(InputFile *f, const InputStream *ist, const Packet *pkt)
{
    if (pkt->pts == NOPTS)
        return;
    Rational tb = ist->st->time_base;
    // With an audio decoder the packet's duration is left out, because the end time that
    // loop_input gets back from the scheduler can raise the maximum. Otherwise a pts of 1000 with
    // a duration of 40 ends at 1040.
    int64_t end = add_saturated(pkt->pts, f->audio_decoder_present ? 0 : pkt->duration);
    if (f->min_pts == NOPTS || compare_ts_same(pkt->pts, tb, f->min_pts, f->min_pts_tb) < 0) {
        f->min_pts = pkt->pts;
        f->min_pts_tb = tb;
    }
    if (f->max_pts == NOPTS || compare_ts_same(end, tb, f->max_pts, f->max_pts_tb) > 0) {
        f->max_pts = end;
        f->max_pts_tb = tb;
    }
}

void debug_packet(const char *stage, const InputFile *f, const InputStream *ist,
                  const Packet *pkt)
{
    if (!debug_ts)
        return;
    Rational tb = ist->st->time_base;
    log_message(nullptr, LOG_INFO,
                "%s -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
                "pkt_dts_time:%s duration:%s duration_time:%s\n",
                stage, f->index, ist->index, type_name(ist->par->codec_type),
                ts_to_string(pkt->pts).text, ts_to_time_string(pkt->pts, tb).text,
                ts_to_string(pkt->dts).text, ts_to_time_string(pkt->dts, tb).text,
                ts_to_string(pkt->duration).text, ts_to_time_string(pkt->duration, tb).text);
}

// The offset belongs to the whole file, so ts_fixup applies it to later packets of every stream.
// The current packet was already shifted by the old offset and has to be moved separately by
// `delta`, which is in µs.
void take_discontinuity(InputFile *f, InputStream *ist, Packet *pkt, int64_t delta)
{
    f->ts_offset_discont = sub_saturated(f->ts_offset_discont, delta);
    log_message(f, LOG_WARNING,
                "timestamp discontinuity (stream id=%d): %" PRId64 ", new offset= %" PRId64 "\n",
                ist->st->id, delta, f->ts_offset_discont);
    unshift_packet(pkt, delta, ist->st->time_base);
}

// INT64_MIN has no positive counterpart and std::llabs would be undefined for it; the saturating
// subtractions can produce that value.
int64_t llabs64(int64_t v)
{
    return v == INT64_MIN ? INT64_MAX : std::llabs(v);
}

// Compares the packet's dts with the predicted one, or with the last dts of the file when the
// stream has no prediction yet. Depending on the format it shifts the whole file or drops the
// timestamp. It must run before predict_dts, which overwrites the prediction.
void check_discontinuity(InputFile *f, InputStream *ist, Packet *pkt, DtsUs *memo)
{
    int type = ist->par->codec_type;
    if ((type != MEDIA_TYPE_VIDEO && type != MEDIA_TYPE_AUDIO) || pkt->dts == NOPTS)
        return;
    Rational tb = ist->st->time_base;
    bool discont = f->ctx->iformat->flags & FORMAT_TS_DISCONTINUOUS;
    int64_t d = dts_us(memo, pkt, tb);
    // The settings are in seconds. The clamp lets a huge value work as "no threshold" instead of
    // overflowing in µs.
    int64_t delta_threshold = saturate_to_int64(double(dts_delta_threshold) * TIME_BASE);
    int64_t error_threshold = saturate_to_int64(double(dts_error_threshold) * TIME_BASE);

    if (!copy_ts && ist->next_dts != NOPTS) {
        int64_t delta = sub_saturated(d, ist->next_dts);
        if (discont) {
            // Example with a 10 s threshold: a dts of 20 s where 5 s was predicted gives a delta
            // of 15 s, so the file offset falls by 15 s and the packet lands on 5 s. A jump back
            // of over 100 ms behind the stream's last dts counts even below the threshold.
            if (llabs64(delta) > delta_threshold ||
                (ist->dts != NOPTS && add_saturated(d, kBackwardsJumpUs) < ist->dts))
                take_discontinuity(f, ist, pkt, delta);
        } else {
            // In a continuous format a far-off timestamp is treated as damage to one packet, not
            // as a new time line. It is cleared, and predict_dts carries on from its own estimate.
            if (llabs64(delta) > error_threshold) {
                log_message(f, LOG_WARNING,
                            "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping\n", pkt->dts,
                            ist->next_dts, pkt->stream_index);
                pkt->dts = NOPTS;
            }
            // The pts is measured against the predicted dts as well, and is judged even when the
            // dts has just been cleared.
            if (pkt->pts != NOPTS) {
                int64_t p = ts_us(memo, pkt->pts, tb);
                if (llabs64(sub_saturated(p, ist->next_dts)) > error_threshold) {
                    log_message(f, LOG_WARNING,
                                "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d\n",
                                pkt->pts, ist->next_dts, pkt->stream_index);
                    pkt->pts = NOPTS;
                }
            }
        }
    } else if (!copy_ts && discont && f->last_ts != NOPTS) {
        // The stream's first timed packet has no prediction, so the last dts seen on any audio or
        // video stream stands in. The offset is updated here rather than through
        // take_discontinuity because this case is logged at debug level.
        int64_t delta = sub_saturated(d, f->last_ts);
        if (llabs64(delta) > delta_threshold) {
            f->ts_offset_discont = sub_saturated(f->ts_offset_discont, delta);
            log_message(f, LOG_DEBUG,
                        "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64
                        "\n",
                        delta, f->ts_offset_discont);
            unshift_packet(pkt, delta, tb);
        }
    } else if (copy_ts && discont && ist->next_dts != NOPTS && ist->st->wrap_bits > 0 &&
               ist->st->wrap_bits <= 59) {
        // With copied timestamps nothing but a counter wrap is corrected, recognised by one full
        // range bringing the dts over ten times closer to the prediction. 33 bits at 1/90000 make
        // about 95443.7 s: a dts of 0 after 95443 s is off by 95443 s, but by just 0.7 s with the
        // range added.
        int64_t wrap = to_us(int64_t{1} << ist->st->wrap_bits, tb);
        int64_t delta = sub_saturated(d, ist->next_dts);
        if (llabs64(sub_saturated(add_saturated(d, wrap), ist->next_dts)) < llabs64(delta) / 10)
            take_discontinuity(f, ist, pkt, delta);
    }
    // The value stored is the one after correction, so the next stream is compared on the shifted
    // time line. A cleared dts leaves the previous value in place.
    if (pkt->dts != NOPTS)
        f->last_ts = dts_us(memo, pkt, tb);
}

// Sets ist->dts to the packet's own time in µs, estimated when the packet has none, and next_dts
// to where the following packet should start. The discontinuity check, the recording limit, the
// pacing and the FrameData record all build on these two.
void predict_dts(InputStream *ist, const Packet *pkt, DtsUs *memo)
{
    const Stream *st = ist->st;
    const CodecParameters *par = ist->par;
    Rational tb = st->time_base;
    // For the first packet the dts is guessed as its pts minus the codec's reorder delay. Two
    // delayed frames at 25 fps put it 80000 µs before the pts. A real dts further down replaces
    // the guess.
    if (!ist->saw_first_ts) {
        Rational avg = st->avg_frame_rate;
        ist->dts = avg.num > 0 && avg.den > 0 && par->video_delay
                       ? -rescale(int64_t(par->video_delay) * TIME_BASE, avg.den, avg.num)
                       : 0;
        if (pkt->pts != NOPTS)
            ist->dts = add_saturated(ist->dts, to_us(pkt->pts, tb));
        ist->saw_first_ts = 1;
    }
    if (ist->next_dts == NOPTS)
        ist->next_dts = ist->dts;
    if (ist->first_dts == NOPTS)
        ist->first_dts = ist->dts;
    // A real dts wins over the prediction and also restarts it; without one, the packet takes over
    // the predicted value below.
    if (pkt->dts != NOPTS)
        ist->next_dts = ist->dts = dts_us(memo, pkt, tb);
    ist->dts = ist->next_dts;

    int64_t step = 0;
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        // A forced frame rate steps on the grid of frame numbers, so rounding errors do not add
        // up. At 25 fps a dts of 50000 µs lies in frame 1, and the next one is frame 2 at 80000
        // µs.
        if (ist->framerate.num > 0 && ist->framerate.den > 0) {
            Rational frame = {ist->framerate.den, ist->framerate.num};
            int64_t n = rescale_q_rnd(ist->next_dts, TIME_BASE_Q, frame, ROUND_DOWN);
            ist->next_dts = rescale_q(add_saturated(n, 1), frame, TIME_BASE_Q);
            return;
        }
        // The packet's own duration comes first, the codec's nominal rate second. 30000/1001 fps
        // gives a step of 33367 µs.
        if (pkt->duration > 0)
            step = to_us(pkt->duration, tb);
        else if (par->framerate.num > 0 && par->framerate.den > 0)
            step = rescale(2 * TIME_BASE, par->framerate.den, 2 * int64_t(par->framerate.num));
    } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
        // For audio the fixed frame size is preferred to the packet duration: 1024 samples at
        // 48000 Hz are 21333 µs.
        if (par->sample_rate > 0 && par->frame_size > 0)
            step = rescale(par->frame_size, TIME_BASE, par->sample_rate);
        else if (pkt->duration > 0)
            step = to_us(pkt->duration, tb);
    } else if (pkt->duration > 0) {
        step = to_us(pkt->duration, tb);
    }
    // With an unknown length the step is 0, and a following packet without a dts gets the same
    // time as this one.
    ist->next_dts = add_saturated(ist->next_dts, step);
}

void name_thread(const InputFile *f)
{
    char name[kThreadNameSize];
    // snprintf cuts to 15 characters: input 0 of format "matroska,webm" is named
    // "dmx0:matroska,w".
    snprintf(name, sizeof name, "dmx%d:%s", f->index, f->ctx->iformat->name);
    pthread_setname_np(pthread_self(), name);
}

// Tells the consumers of subtitle streams drawn as video how far the input has come, since
// subtitle packets may be long apart. The packets carry a time but no data, and `opaque` marks
// them as heartbeats.
int send_heartbeats(InputFile *f, const Packet *pkt)
{
    for (int i = 0; i < f->nb_streams; i++) {
        InputStream *sub = f->streams[i];
        if (!sub->sub2video || sub->finished || sub->sch_stream < 0)
            continue;
        Packet *hb = f->pkt_heartbeat;
        packet_unref(hb);
        hb->pts = pkt->pts;
        hb->time_base = pkt->time_base;
        hb->opaque = reinterpret_cast<void *>(PKT_HEARTBEAT);
        hb->stream_index = sub->sch_stream;
        int ret = demuxer_send(f->sch, unsigned(f->sch_index), hb, 0);
        // A consumer that has ended or a scheduler that is stopping does not count as a failure
        // here; the loop goes on to the next subtitle stream.
        if (ret < 0 && ret != ERR_EOF && ret != ERR_EXIT) {
            log_message(sub, LOG_ERROR, "Unable to send %s packet to consumers: %s\n", "heartbeat",
                        zm::err_str(ret).text);
            return ret;
        }
    }
    return 0;
}

// One packet to the stream's consumers; ERR_EOF once no stream of the input has any left.
int deliver(InputFile *f, InputStream *ist, Packet *pkt, unsigned flags, const char *what)
{
    // From here on the index is the scheduler's stream number, no longer the container's, so
    // nothing may look up f->streams with it afterwards.
    pkt->stream_index = ist->sch_stream;
    int ret = demuxer_send(f->sch, unsigned(f->sch_index), pkt, flags);
    if (ret == ERR_EOF) {
        log_message(ist, LOG_VERBOSE, "All consumers of this stream are done\n");
        ist->finished = 1;
        // A stream is counted once, because packet_stream drops all later packets of a finished
        // stream. When the last used stream ends, ERR_EOF ends the whole input.
        if (++f->nb_streams_finished == f->nb_streams_used) {
            log_message(f, LOG_VERBOSE, "All consumers are done\n");
            return ERR_EOF;
        }
        return 0;
    }
    if (ret < 0 && ret != ERR_EXIT)
        log_message(f, LOG_ERROR, "Unable to send %s packet to consumers: %s\n", what,
                    zm::err_str(ret).text);
    return ret;
}

// Sends what the filter has ready. 0 when it needs input, ERR_EOF once drained or done.
int drain_bsf(InputFile *f, InputStream *ist, Packet *out)
{
    // One packet put in may come out as none or several, hence the loop until the filter asks for
    // more.
    for (;;) {
        int ret = bsf_take(ist->bsf, out);
        if (ret == -EAGAIN)
            return 0;
        if (ret == ERR_EOF)
            return ret;
        if (ret < 0) {
            log_message(ist, LOG_ERROR, "Error applying bitstream filters to a packet: %s\n",
                        zm::err_str(ret).text);
            return ret;
        }
        out->time_base = ist->bsf->tb_out;
        ret = deliver(f, ist, out, 0, "filtered");
        packet_unref(out);
        if (ret < 0)
            return ret;
        // ERR_EOF here means that this stream is done; the callers compare the finished count to
        // learn whether the input is.
        if (ist->finished)
            return ERR_EOF;
    }
}

int send_filtered(InputFile *f, InputStream *ist, Packet *pkt, Packet *out)
{
    // The filter was set up with its own input time base, so the timestamps and the packet's time
    // base must be converted before it takes the packet.
    packet_rescale_ts(pkt, pkt->time_base, ist->bsf->tb_in);
    pkt->time_base = ist->bsf->tb_in;
    int ret = bsf_put(ist->bsf, pkt);
    if (ret < 0) {
        log_message(ist, LOG_ERROR, "Error submitting a packet for filtering: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    ret = drain_bsf(f, ist, out);
    // The stream's own end is not the end of the input.
    return ret == ERR_EOF && !(f->nb_streams_finished == f->nb_streams_used) ? 0 : ret;
}

int send_packet(InputFile *f, InputStream *ist, Packet *pkt, unsigned flags, Packet *out)
{
    // The heartbeat packet exists once a subtitle stream has been attached to a filter, so other
    // inputs skip this. A packet without a pts has no progress to report.
    if (f->pkt_heartbeat && pkt->pts != NOPTS) {
        if (int ret = send_heartbeats(f, pkt); ret < 0)
            return ret;
    }
    if (ist->bsf)
        return send_filtered(f, ist, pkt, out);
    return deliver(f, ist, pkt, flags, "demuxed");
}

// At the end of the input every filter gives up what it holds, and starts afresh for a loop.
int flush_bsfs(InputFile *f, Packet *out)
{
    for (int i = 0; i < f->nb_streams; i++) {
        InputStream *ist = f->streams[i];
        if (!ist->bsf)
            continue;
        if (!ist->discard && !ist->finished) {
            // A null packet signals the end of the data. After that the filter must end in
            // ERR_EOF; a plain 0, meaning that it still wants input, is reported as ERR_BUG.
            int ret = bsf_put(ist->bsf, nullptr);
            if (ret >= 0)
                ret = drain_bsf(f, ist, out);
            if (ret != ERR_EOF) {
                log_message(ist, LOG_ERROR, "Error flushing BSFs: %s\n", zm::err_str(ret).text);
                return ret < 0 ? ret : ERR_BUG;
            }
            if (f->nb_streams_used && f->nb_streams_finished == f->nb_streams_used)
                return ERR_EOF;
        }
        bsf_reset(ist->bsf);
    }
    return 0;
}

// End of one pass with loops left: flush the decoders, rewind and measure the pass.
int loop_input(InputFile *f, Packet *pkt)
{
    packet_unref(pkt);
    // The empty packet with stream index -1 is the mark for the end of a pass. If the scheduler
    // fills in a pts, it is the end time used to measure the pass; ERR_EOF means there is none.
    pkt->stream_index = -1;
    int ret = demuxer_send(f->sch, unsigned(f->sch_index), pkt, 0);
    if (ret < 0 && ret != ERR_EOF)
        return ret;
    int64_t end_pts = ret == ERR_EOF ? NOPTS : pkt->pts;
    Rational end_tb = pkt->time_base;
    packet_unref(pkt);
    // The target is also the upper limit, so the seek may land at or before loop_start but not
    // after it.
    ret = seek_file(f->ctx, -1, INT64_MIN, f->loop_start, f->loop_start, 0);
    if (ret < 0) {
        log_message(f, LOG_ERROR, "Error seeking to the start of the input: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    zm::detail::loop_duration_update(f, end_pts, end_tb);
    // A positive count falls by one per pass, so a loop value of 2 reads the input three times. A
    // negative value is never counted down and loops without end.
    if (f->loop > 0)
        f->loop--;
    return 0;
}

// Returns the stream of a packet worth sending, or null when it is dropped.
InputStream *packet_stream(InputFile *f, const Packet *pkt)
{
    int idx = pkt->stream_index;
    if (idx < 0)
        return nullptr;
    // Raising the limit to idx + 1 makes each stream that appears while reading show up in the log
    // once at most.
    if (idx >= f->nb_streams_warn) {
        const Stream *st = unsigned(idx) < f->ctx->nb_streams ? f->ctx->streams[idx] : nullptr;
        log_message(f, LOG_WARNING, "New %s stream with index %d at pos:%" PRId64 " and DTS:%ss\n",
                    type_name(st ? st->codecpar->codec_type : MEDIA_TYPE_UNKNOWN), idx, pkt->pos,
                    st ? ts_to_time_string(pkt->dts, st->time_base).text : "NOPTS");
        f->nb_streams_warn = idx + 1;
    }
    // Streams that appear after opening have no InputStream, so their packets are dropped.
    if (idx >= f->nb_streams)
        return nullptr;
    InputStream *ist = f->streams[idx];
    return ist->discard || ist->finished ? nullptr : ist;
}

// The recording time is a length while the dts is a position, so the start that the timestamps
// still carry is added. With 10 s to record and copied timestamps starting at 5 s, the end is at
// 15 s.
bool past_recording_end(const InputFile *f, const InputStream *ist)
{
    if (f->recording_time == INT64_MAX || ist->dts == NOPTS)
        return false;
    return ist->dts >= add_saturated(f->recording_time, zm::detail::copied_start(f));
}

// The demuxer thread's own objects, reused for every packet.
struct DemuxScratch {
    Packet *pkt = nullptr;
    Packet *out = nullptr;       // a bitstream filter's output
    BufferPool *fd_pool = nullptr; // the FrameData records of the packets
};

// Whether the packet needs its FrameData record. One that only muxers take, unchanged on the
// way, goes without when the muxer's stand-in for the estimate, the packet's own time, gives the
// same value: the record would cost a pooled block per packet on both threads.
bool needs_record(const InputStream *ist, const Packet *pkt)
{
    return ist->decoding_needed || ist->bsf || debug_ts ||
           ist->dts != packet_time_us(pkt->dts, pkt->pts, pkt->time_base);
}

// ts_fixup has to come first: the record, the recording limit and the pacing all use the ist->dts
// it computes, and needs_record also reads the time base it sets.
int handle_packet(InputFile *f, InputStream *ist, Packet *pkt, const DemuxScratch &s)
{
    if (pkt->flags & PKT_FLAG_CORRUPT) {
        log_message(f, f->exit_on_error ? LOG_FATAL : LOG_WARNING,
                    "corrupt input packet in stream %d\n", pkt->stream_index);
        if (f->exit_on_error)
            return ERR_INVALIDDATA;
    }
    zm::detail::ts_fixup(f, ist, pkt);
    if (needs_record(ist, pkt)) {
        FrameData *fd = packet_data_pooled(pkt, s.fd_pool);
        if (!fd)
            return -ENOMEM;
        fd->dts_est = ist->dts;
        // Only the -debug_ts latency report reads the stage clocks.
        if (debug_ts)
            fd->wallclock[CLOCK_DEMUX] = wallclock_us();
    }
    // A packet past the end is still sent; the flag passes the decision on with it instead of
    // ending the stream here.
    unsigned flags = past_recording_end(f, ist) ? DEMUX_SEND_COPY_EOF : 0;
    ist->nb_packets++;
    ist->data_size += uint64_t(pkt->size > 0 ? pkt->size : 0);
    if (debug_ts) {
        Rational tb = ist->st->time_base;
        log_message(nullptr, LOG_INFO,
                    "demuxer+zembra -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s "
                    "pkt_dts:%s pkt_dts_time:%s duration:%s duration_time:%s off:%s off_time:%s\n",
                    f->index, ist->index, type_name(ist->par->codec_type),
                    ts_to_string(pkt->pts).text, ts_to_time_string(pkt->pts, tb).text,
                    ts_to_string(pkt->dts).text, ts_to_time_string(pkt->dts, tb).text,
                    ts_to_string(pkt->duration).text, ts_to_time_string(pkt->duration, tb).text,
                    ts_to_string(f->ts_offset).text,
                    ts_to_time_string(f->ts_offset, TIME_BASE_Q).text);
    }
    // The wait comes before sending, so the consumers receive the packets at the paced rate.
    if (f->readrate) {
        int64_t delay = zm::detail::readrate_delay(f, wallclock_us());
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    return send_packet(f, ist, pkt, flags, s.out);
}

// Leaves with a negative code: ERR_EOF at the end of the last pass or when all consumers are done,
// ERR_EXIT on a stop, otherwise the error. One packet is reused and must be unreferenced before
// the next read.
int read_loop(InputFile *f, const DemuxScratch &s)
{
    Packet *pkt = s.pkt;
    for (;;) {
        if (stopping(f))
            return ERR_EXIT;
        int ret = read_frame(f->ctx, pkt);
        if (ret == -EAGAIN) {
            std::this_thread::sleep_for(std::chrono::microseconds(kEagainSleepUs));
            continue;
        }
        if (ret < 0) {
            if (ret == ERR_EOF) {
                log_message(f, LOG_VERBOSE, "EOF while reading input\n");
            } else {
                log_message(f, LOG_ERROR, "Error during demuxing: %s\n", zm::err_str(ret).text);
                if (f->exit_on_error)
                    return ret;
                // What was read so far is good: the input simply ends here.
                ret = ERR_EOF;
            }
            // The filters are flushed before the loop test, so their held packets go out in each
            // pass and they start the next one empty.
            if (int flushed = flush_bsfs(f, s.out); flushed < 0)
                return flushed;
            if (!f->loop)
                return ret;
            if ((ret = loop_input(f, pkt)) < 0)
                return ret;
            continue;
        }
        if (do_pkt_dump)
            packet_dump_log(nullptr, LOG_INFO, pkt, do_hex_dump,
                            f->ctx->streams[pkt->stream_index]);
        InputStream *ist = packet_stream(f, pkt);
        if (!ist) {
            packet_unref(pkt);
            continue;
        }
        ret = handle_packet(f, ist, pkt, s);
        packet_unref(pkt);
        if (ret < 0)
            return ret;
    }
}

} // namespace

namespace zm::detail {

// The order matters. Wraps are judged on raw container times, and the range is tracked on scaled
// times that include earlier passes but not the discontinuity offset. The discontinuity check and
// the prediction need the final time line.
void ts_fixup(InputFile *f, InputStream *ist, Packet *pkt)
{
    Rational tb = ist->st->time_base;
    pkt->time_base = tb;
    debug_packet("demuxer", f, ist, pkt);
    correct_wrap(f, ist, pkt);
    shift_packet_by(pkt, f->ts_offset, TIME_BASE_Q, tb);
    scale(&pkt->dts, ist->ts_scale);
    scale(&pkt->pts, ist->ts_scale);
    shift_packet_by(pkt, f->duration, f->time_base, tb);
    track_range(f, ist, pkt);
    debug_packet("demuxer+tsfixup", f, ist, pkt);
    shift_packet_by(pkt, f->ts_offset_discont, TIME_BASE_Q, tb);
    DtsUs memo;
    check_discontinuity(f, ist, pkt, &memo);
    predict_dts(ist, pkt, &memo);
}

// With "-start_at_zero" the timestamps no longer carry the container's start, but still the
// "-ss" position.
int64_t copied_start(const InputFile *f)
{
    // Without copied timestamps the offset has already moved the wanted start to 0. With them,
    // "-ss" 5 s in a container starting at 1.4 s gives 6.4 s, or 5 s under "-start_at_zero".
    if (!copy_ts)
        return 0;
    int64_t start = f->start_time == NOPTS ? 0 : f->start_time;
    if (!start_at_zero && f->ctx->start_time != NOPTS)
        start = add_saturated(start, f->ctx->start_time);
    return start;
}

// Returns how many µs to sleep before sending. The stream that is furthest behind sets the pace.
// At rate 1 with a burst of 0.5 s, 2 s after the start, 2.5 s of media are allowed, so 3 s read
// means a wait of 0.5 s.
int64_t readrate_delay(InputFile *f, int64_t now)
{
    int64_t file_start = copied_start(f);
    int64_t m = INT64_MAX, offset = 0;
    for (int i = 0; i < f->nb_streams; i++) {
        const InputStream *ist = f->streams[i];
        if (ist->discard || ist->finished || ist->first_dts == NOPTS || ist->dts == NOPTS)
            continue;
        int64_t start = std::max(ist->first_dts, file_start);
        int64_t elapsed = sub_saturated(ist->dts, start);
        if (elapsed < m) {
            m = elapsed;
            offset = start;
        }
    }
    int64_t burst = round_sat(f->readrate_initial_burst * TIME_BASE);
    // The first `burst` µs of media pass at full speed; the same exit serves an input where no
    // stream has a time yet.
    if (m == INT64_MAX || m <= burst)
        return 0;
    int64_t allowed =
        add_saturated(burst, round_sat(double(now - f->wallclock_start) * f->readrate));
    int64_t lag = std::max<int64_t>(0, sub_saturated(allowed, m));
    // Catching up starts at a lag of over 0.3 s and restarts from the current point when the lag
    // has grown by another 0.3 s.
    if ((!f->lag && lag > kLagThresholdUs) || lag > add_saturated(f->lag, kLagThresholdUs)) {
        f->lag = lag;
        f->resume_wc = now;
        f->resume_pts = m;
        log_message(f, f->resume_logged ? LOG_DEBUG : LOG_WARNING,
                    "Resumed reading at pts %0.3f with rate %0.3f after a lag of %0.3fs\n",
                    double(add_saturated(m, offset)) / TIME_BASE, double(f->readrate_catchup),
                    double(lag) / TIME_BASE);
        f->resume_logged = 1;
    }
    double rate = f->readrate;
    // Once reading is level with the normal schedule again, the lag is cleared and the normal rate
    // applies.
    if (f->lag && allowed <= m) {
        f->lag = 0;
    } else if (f->lag) {
        rate = f->readrate_catchup;
        // While catching up, the allowance runs from the resume point, so the lost time is not
        // read in one go. Resumed at 10 s with rate 1.05, 20 s later 10 + 21 = 31 s are allowed.
        allowed = add_saturated(f->resume_pts, round_sat(double(now - f->resume_wc) * rate));
    }
    // The lead is media time; at `rate` it takes lead / rate of wall time to be allowed.
    return allowed < m ? round_sat(double(m - allowed) / rate) : 0;
}

// Sets the shift for the next pass. The tracked times already include the earlier passes and the
// minimum stays that of the first, so the result is the length of all passes so far: 10 s after
// one pass, 20 s after two.
void loop_duration_update(InputFile *f, int64_t end_pts, Rational end_tb)
{
    if (end_pts != NOPTS &&
        (f->max_pts == NOPTS || compare_ts(end_pts, end_tb, f->max_pts, f->max_pts_tb) > 0)) {
        f->max_pts = end_pts;
        f->max_pts_tb = end_tb;
    }
    // Nothing timed yet: the previous pass length stays.
    if (f->min_pts == NOPTS || f->max_pts == NOPTS)
        return;
    int64_t min = rescale_q(f->min_pts, f->min_pts_tb, f->max_pts_tb);
    f->duration = sub_saturated(f->max_pts, min);
    f->time_base = f->max_pts_tb;
}

} // namespace zm::detail

// Entry point registered by ifile_open; `arg` is the InputFile, which must outlive the thread. A
// missing allocation skips reading and returns -ENOMEM through the common cleanup.
int input_thread(void *arg)
{
    auto *f = static_cast<InputFile *>(arg);
    DemuxScratch s;
    s.pkt = packet_alloc();
    s.out = packet_alloc();
    // Records still travelling when the thread ends keep the pool alive until they return.
    s.fd_pool = frame_data_pool_init();
    int ret = -ENOMEM;
    if (s.pkt && s.out && s.fd_pool) {
        name_thread(f);
        zm::detail::discard_unused_groups(f);
        // Pacing counts from here, so the time spent on opening the input does not add to the
        // reading allowance.
        f->wallclock_start = wallclock_us();
        // ifile_close prints the read statistics when this is set.
        f->read_started = 1;
        ret = read_loop(f, s);
    }
    packet_free(&s.pkt);
    packet_free(&s.out);
    buffer_pool_uninit(&s.fd_pool);
    // The end of the input and a requested stop are both normal ends for the scheduler.
    return ret == ERR_EOF || ret == ERR_EXIT ? 0 : ret;
}
