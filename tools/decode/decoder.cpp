/*
 * Decodes one stream on its own thread: packets come from the scheduler, and frames, subtitles and
 * heartbeats go to the outputs. A Decoder is allocated and registered before its thread runs; one
 * registered without a codec opens it on the first packet. The receive loop sorts packets into
 * flushes, subtitles, heartbeats and media data, and repairs audio and video timestamps before
 * sending. That repair relies on the previous frame's pts, duration and time base, kept in the
 * Decoder, which also give the end time reported at a flush and at the end of the stream.
 */
#include "tools/decode/decoder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <numeric>

#include "codec/codec.h"
#include "codec/codec_par.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "tools/decode/decoder_hw.h"
#include "tools/frame_data.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/settings.h"
#include "tools/pipeline/worker_time.h"
#include "tools/zembra.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// A common multiple of the usual sample rates, for rate changes whose exact one overflows.
constexpr int kFallbackAudioTbDen = 28224000;
// The size counts the terminating zero, so 15 characters remain; Linux refuses a longer name
// instead of cutting it.
constexpr int kThreadNameSize = 16;

const char *decoder_item_name(void *ctx)
{
    return static_cast<Decoder *>(ctx)->log_name;
}

bool valid(Rational q)
{
    return q.num > 0 && q.den > 0;
}

// Last pts plus last duration in the last time base, or NOPTS without history.
int64_t predicted_pts(const Decoder *dp)
{
    if (dp->last_frame_pts == NOPTS)
        return NOPTS;
    return add_saturated(dp->last_frame_pts, dp->last_frame_duration_est);
}

// Picks a time base that holds both the old timestamps and the new rate exactly, then moves the
// history into it. Going from 1/44100 to 48000 Hz, the least common multiple gives 1/7056000.
// Before the first frame the base is 1/1, so the multiple is the sample rate itself.
void audio_rate_change(Decoder *dp, Frame *frame)
{
    Rational tb = dp->last_frame_tb;
    int64_t den = std::lcm(int64_t(tb.den), int64_t(frame->sample_rate));
    if (den > INT_MAX) {
        log_message(dp, LOG_WARNING,
                    "Audio timestamps cannot be represented exactly after sample rate change: "
                    "%d -> %d\n",
                    dp->last_frame_sample_rate, frame->sample_rate);
        den = kFallbackAudioTbDen;
    }
    // A finer frame time base is taken over when it is a whole multiple, as nothing exact is lost:
    // with den at 48000, a frame in 1/96000 raises it to 96000.
    if (frame->time_base.num == 1 && frame->time_base.den > den && frame->time_base.den % den == 0)
        den = frame->time_base.den;
    Rational tb_new = {1, int(den)};
    // The history must change together with last_frame_tb, or the next prediction would read old
    // ticks in the new unit.
    if (dp->last_frame_pts != NOPTS) {
        dp->last_frame_pts = rescale_q(dp->last_frame_pts, tb, tb_new);
        dp->last_frame_duration_est = rescale_q(dp->last_frame_duration_est, tb, tb_new);
    }
    dp->last_frame_tb = tb_new;
    dp->last_frame_sample_rate = frame->sample_rate;
}

// Tries one source after another and returns the first usable duration, in units of
// frame->time_base. The last resort is the previous estimate, or 1 without one, so the next
// prediction still moves forward.
int64_t video_duration_estimate(const Decoder *dp, const Frame *frame)
{
    const bool ts_unreliable = dp->flags & DECODER_FLAG_TS_UNRELIABLE;
    const bool fr_forced = dp->flags & DECODER_FLAG_FRAMERATE_FORCED;
    // -1 stands for no difference; the later test for a positive value skips it along with
    // timestamps that run backwards.
    int64_t ts_diff = frame->pts != NOPTS && dp->last_frame_pts != NOPTS
                          ? sub_saturated(frame->pts, dp->last_frame_pts)
                          : -1;
    // A duration of 1 tick beside a step of more than 2 is taken for a placeholder, so the
    // timestamp difference is used instead.
    const bool duration_unreliable = frame->duration == 1 && ts_diff > 2;
    if (fr_forced)
        return frame->duration;
    if (frame->duration > 0 && !ts_unreliable && !duration_unreliable)
        return frame->duration;
    int64_t codec_duration = 0;
    Rational rate = dp->dec_ctx ? dp->dec_ctx->framerate : Rational{0, 1};
    // Counting in half frames lets repeat_count add a single field: at 25 fps a plain frame is
    // 2/50 s, or 40 in a 1/1000 base, and one repeat makes it 3/50 s, or 60. The limit on rate.num
    // keeps its doubling within an int.
    if (valid(rate) && valid(frame->time_base) && rate.num <= INT_MAX / 2) {
        int64_t fields = int64_t(frame->repeat_count) + 2;
        codec_duration = rescale_q(fields, {rate.den, 2 * rate.num}, frame->time_base);
    }
    if (codec_duration > 0 && ts_unreliable)
        return codec_duration;
    if (ts_diff > 0)
        return ts_diff;
    if (frame->duration > 0)
        return frame->duration;
    if (codec_duration > 0)
        return codec_duration;
    if (valid(dp->framerate_in) && valid(frame->time_base)) {
        // A frame much shorter than a tick rounds to 0, which is no usable duration: 25 fps in a
        // 1/10 base gives 0.4 and falls through to the last estimate.
        int64_t d = rescale_q(1, rational_invert(dp->framerate_in), frame->time_base);
        if (d > 0)
            return d;
    }
    return dp->last_frame_duration_est > 0 ? dp->last_frame_duration_est : 1;
}

// Subtitles, heartbeats: output 0.
int send_frame(Decoder *dp, Frame *frame)
{
    return zm::detail::send_to_outputs(dp, frame, 1);
}

// Records decoding details with the frame, repairs its timestamps and sends it to the outputs that
// frame_outputs selects. The caller keeps the frame and must unref it afterwards.
int process_frame(Decoder *dp, Frame *frame)
{
    CodecContext *ctx = dp->dec_ctx;
    FrameData *fd = frame_data(frame);
    if (!fd)
        return -ENOMEM;
    // One is taken off to number frames from 0; the test keeps a count of 0 from wrapping to a
    // huge unsigned value.
    fd->dec_frame_num = uint64_t(ctx->frame_num > 0 ? ctx->frame_num - 1 : 0);
    fd->dec_pts = frame->pts;
    fd->dec_tb = ctx->pkt_timebase;
    fd->bits_per_raw_sample = ctx->bits_per_raw_sample;
    fd->wallclock[CLOCK_DECODE_END] = wallclock_us();
    // The timestamp functions rescale from this base, so it must be set first. They overwrite the
    // frame's pts, which is why dec_pts was saved above.
    frame->time_base = ctx->pkt_timebase;
    if (ctx->codec_type == MEDIA_TYPE_AUDIO) {
        dp->samples_decoded += uint64_t(frame->nb_samples);
        zm::detail::audio_ts_process(dp, frame);
    } else {
        if (int ret = dec_hw_download(dp, frame); ret < 0) {
            log_message(dp, LOG_FATAL, "Error while processing the decoded data\n");
            return ret;
        }
        zm::detail::video_ts_process(dp, frame);
    }
    dp->frames_decoded++;
    return zm::detail::send_to_outputs(dp, frame, zm::detail::frame_outputs(dp, frame));
}

// Feeds one packet (null drains) and sends every frame it yields. ERR_EOF: fully drained.
int decode_packet(Decoder *dp, Packet *pkt, Frame *frame)
{
    CodecContext *ctx = dp->dec_ctx;
    // Only a null pkt may start a drain, so an empty packet ends here without reaching the codec.
    if (pkt && pkt->size == 0)
        return 0;
    // Cleared before submission, so the codec cannot carry these timestamps over to its frames.
    if (pkt && (dp->flags & DECODER_FLAG_TS_UNRELIABLE))
        pkt->pts = pkt->dts = NOPTS;
    if (pkt) {
        if (FrameData *fd = packet_data(pkt))
            fd->wallclock[CLOCK_DECODE_START] = wallclock_us();
    }
    int ret = decode_send_packet(ctx, pkt);
    // The loop below empties the codec after each packet, so it must have room for the next one
    // here.
    if (ret == -EAGAIN) {
        log_message(dp, LOG_FATAL,
                    "A decoder returned an unexpected error code. This is a bug, please report "
                    "it.\n");
        return ERR_BUG;
    }
    // Unless exit_on_error is set, a rejected packet still goes on to the receive loop, so frames
    // that are ready are not left behind.
    if (ret < 0 && ret != ERR_EOF) {
        log_message(dp, LOG_ERROR, "Error submitting %s to decoder: %s\n", "packet",
                    zm::err_str(ret).text);
        dp->decode_errors++;
        if (dp->exit_on_error)
            return ret;
    }
    // A packet may yield no frame, one or several, so the loop runs until the codec wants more
    // input (-EAGAIN) or is drained.
    for (;;) {
        ret = decode_receive_frame(ctx, frame);
        if (ret == -EAGAIN)
            return 0;
        if (ret == ERR_EOF)
            return ERR_EOF;
        if (ret < 0) {
            log_message(dp, LOG_ERROR, "Decoding error: %s\n", zm::err_str(ret).text);
            dp->decode_errors++;
            if (dp->exit_on_error)
                return ret;
            continue;
        }
        // Without exit_on_error a corrupt frame is logged and sent on, and adds nothing to
        // decode_errors.
        if (frame->decode_errors || (frame->flags & FRAME_FLAG_CORRUPT)) {
            log_message(dp, dp->exit_on_error ? LOG_FATAL : LOG_WARNING, "corrupt decoded frame\n");
            if (dp->exit_on_error) {
                frame_unref(frame);
                return ERR_INVALIDDATA;
            }
        }
        ret = process_frame(dp, frame);
        // The same Frame is refilled in the next round, so its references go whether or not
        // sending worked.
        frame_unref(frame);
        if (ret < 0)
            return ret;
    }
}

// Drains after a loop flush, leaves the end time in `pkt` for the scheduler, and resets.
int serve_flush(Decoder *dp, Packet *pkt, Frame *frame)
{
    log_message(dp, LOG_VERBOSE, "Decoder thread received %s packet\n", "flush");
    // Frames still inside the codec must come out first: they belong to the finished pass and move
    // the end time reported below.
    int ret = decode_packet(dp, nullptr, frame);
    if (ret < 0 && ret != ERR_EOF)
        return ret;
    log_message(dp, LOG_VERBOSE, "Decoder returned EOF, %s\n", "resetting");
    packet_unref(pkt);
    // Nothing decoded: no end time to report.
    pkt->pts = predicted_pts(dp);
    pkt->time_base = dp->last_frame_tb;
    // A drained codec takes no more packets until it is flushed. Only the codec is reset; the
    // timestamp history in dp carries on into the next pass.
    codec_flush(dp->dec_ctx);
    return 0;
}

// Sends an empty frame marked FRAME_EOF that carries just the end time, NOPTS if no decoded frame
// has set the history.
int send_eof(Decoder *dp, Frame *frame)
{
    log_message(dp, LOG_VERBOSE, "Decoder returned EOF, %s\n", "finishing");
    frame_unref(frame);
    frame->opaque = reinterpret_cast<void *>(FRAME_EOF);
    frame->pts = predicted_pts(dp);
    frame->time_base = dp->last_frame_tb;
    // Every view's consumer needs the end time.
    int ret = zm::detail::send_to_outputs(dp, frame, ~uint64_t(0));
    // Consumers that have already finished need no end time, so ERR_EOF counts as success.
    if (ret < 0 && ret != ERR_EOF) {
        log_message(dp, LOG_FATAL, "Error signalling EOF timestamp: %s\n", zm::err_str(ret).text);
        return ret;
    }
    return 0;
}

// Release callback for the buffer made in subtitle_wrap. The data is a Subtitle, whose contents
// must go before the struct itself.
void free_subtitle_buffer(void *, uint8_t *data)
{
    auto *sub = reinterpret_cast<Subtitle *>(data);
    subtitle_free(sub);
    mem_free(sub);
}

// A send that finds no consumer left ends decoding normally.
int send_subtitle(Decoder *dp, Frame *frame)
{
    int ret = send_frame(dp, frame);
    frame_unref(frame);
    // ERR_EXIT passes up through run to decoder_thread, which still sends the end frame for it.
    return ret == ERR_EOF ? ERR_EXIT : ret;
}

// Without DECODER_FLAG_FIX_SUB_DURATION the subtitle goes straight out. With it, a subtitle waits
// in sub_prev until its successor shows when it must end, so what is sent here is the previous
// one.
int process_subtitle(Decoder *dp, Frame *frame)
{
    if (!(dp->flags & DECODER_FLAG_FIX_SUB_DURATION))
        return send_subtitle(dp, frame);
    Frame *moved = frame_alloc();
    if (!moved)
        return -ENOMEM;
    // The caller reuses frame for the next packet, while a held subtitle has to outlive this call,
    // so the contents move to a Frame of their own.
    frame_move_ref(moved, frame);
    Frame *out = nullptr;
    int ret = zm::detail::subtitle_hold(dp, moved, &out);
    if (ret >= 0 && out)
        ret = send_subtitle(dp, out);
    frame_free(&out);
    return ret;
}

// Bytes a plane of a bitmap rectangle holds: the picture, then the palette.
int64_t rect_plane_size(const SubtitleRect *r, int plane)
{
    // Widened before multiplying, so that a large picture cannot overflow an int. Palette entries
    // take 4 bytes each: 16 colours need 64.
    if (plane == 0)
        return int64_t(r->linesize[0]) * r->h;
    if (plane == 1)
        return int64_t(r->nb_colors) * 4;
    return 0;
}

// The new rectangle is stored in out before its planes and texts are copied, so the caller can
// release a half-finished one through subtitle_free.
int copy_rect(const SubtitleRect *src, SubtitleRect **out)
{
    auto *r = static_cast<SubtitleRect *>(mem_allocz(sizeof(SubtitleRect)));
    if (!r)
        return -ENOMEM;
    *out = r;
    *r = *src;
    // The struct copy brought the source's pointers along; left in place, cleanup after a failed
    // copy would free memory that src still owns.
    for (int i = 0; i < 4; i++)
        r->data[i] = nullptr;
    r->text = r->ass = nullptr;
    for (int i = 0; i < 4; i++) {
        int64_t size = rect_plane_size(src, i);
        if (!src->data[i] || size <= 0)
            continue;
        if (!(r->data[i] = static_cast<uint8_t *>(mem_memdup(src->data[i], size_t(size)))))
            return -ENOMEM;
    }
    if (src->text && !(r->text = mem_strdup(src->text)))
        return -ENOMEM;
    if (src->ass && !(r->ass = mem_strdup(src->ass)))
        return -ENOMEM;
    return 0;
}

} // namespace

// The pointer is borrowed from the frame's first buffer and is valid only as long as that buffer.
// Frames without one, such as heartbeats, give null.
Subtitle *frame_subtitle(const Frame *frame)
{
    return frame->buf[0] ? reinterpret_cast<Subtitle *>(frame->buf[0]->data) : nullptr;
}

// Makes a deep copy, so dst and src can be freed independently. On failure the rectangles copied
// so far are released again.
int zm::detail::subtitle_copy(const Subtitle *src, Subtitle *dst)
{
    *dst = *src;
    dst->num_rects = 0;
    dst->rects = nullptr;
    if (!src->num_rects)
        return 0;
    dst->rects = static_cast<SubtitleRect **>(mem_calloc(src->num_rects, sizeof(void *)));
    if (!dst->rects)
        return -ENOMEM;
    for (unsigned i = 0; i < src->num_rects; i++) {
        // Raised before the copy, so that subtitle_free also reaches the rectangle that failed.
        dst->num_rects = i + 1;
        if (int ret = copy_rect(src->rects[i], &dst->rects[i]); ret < 0) {
            subtitle_free(dst);
            return ret;
        }
    }
    return 0;
}

namespace {

// A muxer heartbeat: the held subtitle is repeated from the heartbeat on, which ends the held
// one there.
int cut_held_subtitle(Decoder *dp, const Packet *pkt, Frame *frame)
{
    if (!(dp->flags & DECODER_FLAG_FIX_SUB_DURATION) || !dp->sub_prev || pkt->pts == NOPTS)
        return 0;
    const Subtitle *held = frame_subtitle(dp->sub_prev);
    int64_t now = rescale_q(pkt->pts, pkt->time_base, TIME_BASE_Q);
    // A subtitle that is empty, has no time or starts at or after the heartbeat stays held as it
    // is.
    if (!held || !held->num_rects || held->pts == NOPTS || held->pts >= now)
        return 0;
    Subtitle copy{};
    if (int ret = zm::detail::subtitle_copy(held, &copy); ret < 0)
        return ret;
    // The copy shows only what is left of the held one.
    int64_t elapsed_ms = (now - held->pts) / 1000;
    // Take a subtitle held from 10 s for 5000 ms and a heartbeat at 12 s: elapsed_ms is 2000, the
    // copy starts at 12 s and lasts 3000, and subtitle_hold then cuts the held one to 2000. With
    // the heartbeat at 20 s the copy lasts 0, and the next timed subtitle makes subtitle_hold drop
    // it.
    copy.pts = now;
    copy.start_display_time = 0;
    copy.end_display_time =
        uint32_t(std::max<int64_t>(0, int64_t(held->end_display_time) - elapsed_ms));
    // subtitle_wrap takes over the copy even when it fails, so nothing is freed here.
    if (int ret = zm::detail::subtitle_wrap(dp, &copy, frame); ret < 0)
        return ret;
    return process_subtitle(dp, frame);
}

// pkt->opaque tells markers from data. A plain heartbeat becomes an empty frame with a time, a
// duration heartbeat may split the held subtitle, other markers are ignored, and the rest is
// decoded.
int decode_subtitle_packet(Decoder *dp, Packet *pkt, Frame *frame)
{
    if (reinterpret_cast<intptr_t>(pkt->opaque) == PKT_HEARTBEAT) {
        frame_unref(frame);
        frame->opaque = reinterpret_cast<void *>(FRAME_SUB_HEARTBEAT);
        frame->pts = pkt->pts;
        frame->time_base = pkt->time_base;
        return send_subtitle(dp, frame);
    }
    if (reinterpret_cast<intptr_t>(pkt->opaque) == PKT_SUB_DURATION_HEARTBEAT)
        return cut_held_subtitle(dp, pkt, frame);
    if (pkt->opaque)
        return 0;
    Subtitle sub{};
    int got = 0;
    int ret = decode_subtitle(dp->dec_ctx, &sub, &got, pkt);
    // Unless exit_on_error is set a bad packet is skipped, but it still counts towards the error
    // rate.
    if (ret < 0) {
        log_message(dp, LOG_ERROR, "Error decoding subtitles: %s\n", zm::err_str(ret).text);
        dp->decode_errors++;
        return dp->exit_on_error ? ret : 0;
    }
    if (!got)
        return 0;
    dp->frames_decoded++;
    if ((ret = zm::detail::subtitle_wrap(dp, &sub, frame)) < 0)
        return ret;
    return process_subtitle(dp, frame);
}

// The end of a subtitle stream: the held subtitle goes out before the end frame.
int finish_subtitles(Decoder *dp)
{
    Frame *out = nullptr;
    // A null frame pushes out the held subtitle and leaves the slot empty. If nothing was held,
    // out stays null and nothing is sent.
    int ret = zm::detail::subtitle_hold(dp, nullptr, &out);
    if (ret >= 0 && out)
        ret = send_subtitle(dp, out);
    frame_free(&out);
    return ret;
}

// A flush carries nothing at all. The opaque test matters because heartbeats may be just as empty
// and must not reset the codec.
bool is_flush(const Packet *pkt)
{
    return !pkt->buf && !pkt->data && !pkt->side_data_elems && !pkt->opaque;
}

// Builds names such as dec0:h264, or dec followed by the decoder's name while the index is
// negative. The codec part is left out until one is open. It names the calling thread, so it must
// run on the decoder's own.
void name_thread(const Decoder *dp)
{
    char name[64];
    const char *codec = dp->dec_ctx && dp->dec_ctx->codec ? dp->dec_ctx->codec->name : nullptr;
    if (dp->index >= 0)
        snprintf(name, sizeof name, "dec%d%s%s", dp->index, codec ? ":" : "", codec ? codec : "");
    else
        snprintf(name, sizeof name, "dec%s%s%s", dp->name, codec ? ":" : "", codec ? codec : "");
    // Thread names are cut to what the system keeps.
    name[kThreadNameSize - 1] = 0;
    pthread_setname_np(pthread_self(), name);
}

// A loopback decoder opens from the parameters its encoder attached to the first packet.
int open_standalone(Decoder *dp, const Packet *pkt)
{
    const FrameData *fd = packet_data_c(pkt);
    if (!fd || !fd->par_enc)
        return ERR_BUG;
    const CodecParameters *par = fd->par_enc;
    // A codec chosen beforehand wins over the default one for the codec ID.
    const Codec *codec = dp->standalone_codec ? dp->standalone_codec : find_decoder(par->codec_id);
    if (!codec) {
        log_message(dp, LOG_ERROR, "Cannot find a decoder for codec ID '%s'\n",
                    codec_get_name(par->codec_id));
        return ERR_DECODER_NOT_FOUND;
    }
    int ret = dec_open_codec(dp, codec, par, pkt->time_base, &dp->standalone_opts, nullptr);
    if (ret >= 0)
        name_thread(dp);
    return ret;
}

// Receives and dispatches packets until the stream ends or an error stops it. One Packet and one
// Frame serve the whole loop, so each branch must leave them ready for reuse.
int run(Decoder *dp, Packet *pkt, Frame *frame)
{
    for (;;) {
        int ret = decoder_receive(dp->sch, unsigned(dp->sch_idx), pkt);
        if (ret == ERR_EOF) {
            log_message(dp, LOG_VERBOSE, "Decoder thread received %s packet\n", "EOF");
            // A loopback decoder that never got a packet has no parameters to open from, and so no
            // codec to drain.
            if (!dp->dec_ctx) {
                log_message(dp, LOG_ERROR, "Cannot initialize a standalone decoder\n");
                return -EINVAL;
            }
            if (dp->type == MEDIA_TYPE_SUBTITLE)
                return finish_subtitles(dp);
            ret = decode_packet(dp, nullptr, frame);
            return ret == ERR_EOF ? 0 : ret;
        }
        if (ret < 0)
            return ret;
        // Opening comes before the flush test because flushing and decoding both need dec_ctx.
        if (!dp->dec_ctx && (ret = open_standalone(dp, pkt)) < 0) {
            packet_unref(pkt);
            return ret;
        }
        if (is_flush(pkt)) {
            // pkt is not cleared after a flush: it carries the end time into the next
            // decoder_receive.
            if ((ret = serve_flush(dp, pkt, frame)) < 0)
                return ret;
            continue;
        }
        if (dp->type == MEDIA_TYPE_SUBTITLE) {
            ret = decode_subtitle_packet(dp, pkt, frame);
            packet_unref(pkt);
            if (ret < 0)
                return ret;
            continue;
        }
        if (pkt->opaque) {
            // Heartbeats only matter to subtitle decoders.
            packet_unref(pkt);
            continue;
        }
        ret = decode_packet(dp, pkt, frame);
        packet_unref(pkt);
        // ERR_EOF can also come from sending, once no consumer is left; either way decoding ends
        // normally.
        if (ret == ERR_EOF)
            return 0;
        if (ret < 0)
            return ret;
    }
}

} // namespace

const Class decoder_class = {
    .name = "Decoder",
    .instance_name_fn = decoder_item_name,
};

namespace zm::detail {

// Works in two bases: the history stays in last_frame_tb, which is fine enough to survive rate
// changes, while the frame leaves in 1/sample_rate with its sample count as duration. A frame
// without a rate is left unchanged, as it has no such base.
void audio_ts_process(Decoder *dp, Frame *frame)
{
    if (frame->sample_rate <= 0)
        return;
    if (frame->sample_rate != dp->last_frame_sample_rate)
        audio_rate_change(dp, frame);
    Rational tb = dp->last_frame_tb;
    // The prediction is rounded up for the gap test below, so that mere rounding does not look
    // like a gap. After 1024 samples at 48000 Hz it is 21.33 ms, compared as 22 in a 1/1000 base:
    // a pts of 22 continues the stream, 23 is a gap.
    int64_t pred = predicted_pts(dp);
    if (frame->pts == NOPTS) {
        // A missing pts continues from the previous frame, or starts at 0 without history.
        frame->pts = pred == NOPTS ? 0 : pred;
        frame->time_base = tb;
    } else if (pred != NOPTS && rescale_q_rnd(pred, tb, frame->time_base, ROUND_UP) < frame->pts) {
        // A gap: the rounding remainder of the earlier frames no longer applies.
        dp->last_filter_in_rescale_delta = NOPTS;
    }
    Rational sr_tb = {1, frame->sample_rate};
    dp->last_frame_pts = rescale_delta(frame->time_base, frame->pts, sr_tb, frame->nb_samples,
                                       &dp->last_filter_in_rescale_delta, tb);
    dp->last_frame_duration_est = rescale_q(frame->nb_samples, sr_tb, tb);
    // The outgoing pts is derived from the stored one, so the output and the next prediction
    // agree.
    frame->pts = rescale_q(dp->last_frame_pts, tb, sr_tb);
    frame->time_base = sr_tb;
    frame->duration = frame->nb_samples;
}

void video_ts_process(Decoder *dp, Frame *frame)
{
    frame->pts = frame->guessed_pts;
    if (dp->flags & DECODER_FLAG_FRAMERATE_FORCED) {
        frame->time_base = rational_invert(dp->framerate_in);
        frame->duration = 1;
    }
    // With a forced rate the incoming pts is ignored and frames are counted: each lasts one tick,
    // so the predictions run 0, 1, 2. Otherwise the prediction only fills in a missing pts.
    if (frame->pts == NOPTS || (dp->flags & DECODER_FLAG_FRAMERATE_FORCED)) {
        int64_t pred = predicted_pts(dp);
        frame->pts = pred == NOPTS ? 0 : rescale_q(pred, dp->last_frame_tb, frame->time_base);
    }
    // Must come before the history is overwritten, because the estimate measures from the previous
    // frame's pts.
    int64_t est = video_duration_estimate(dp, frame);
    dp->last_frame_pts = frame->pts;
    dp->last_frame_duration_est = est;
    dp->last_frame_tb = frame->time_base;
    frame->duration = est;
}

// Moves sub into a reference-counted buffer owned by frame. sub is used up on failure as well, so
// callers must not free its contents afterwards.
int subtitle_wrap(Decoder *dp, Subtitle *sub, Frame *frame)
{
    auto *copy = static_cast<Subtitle *>(mem_alloc(sizeof(Subtitle)));
    if (!copy) {
        subtitle_free(sub);
        return -ENOMEM;
    }
    *copy = *sub;
    *sub = Subtitle{};
    frame_unref(frame);
    frame->buf[0] = buffer_create(reinterpret_cast<uint8_t *>(copy), sizeof(Subtitle),
                                  free_subtitle_buffer, nullptr, 0);
    // Without a buffer nothing owns the copy yet, so it is released by hand; sub was already
    // emptied and cannot free the same rectangles again.
    if (!frame->buf[0]) {
        free_subtitle_buffer(nullptr, reinterpret_cast<uint8_t *>(copy));
        return -ENOMEM;
    }
    frame->data[0] = frame->buf[0]->data;
    if (dp->dec_ctx) {
        frame->width = dp->dec_ctx->width;
        frame->height = dp->dec_ctx->height;
    }
    frame->pts = copy->pts;
    frame->time_base = TIME_BASE_Q;
    return 0;
}

// Delays subtitles by one: it takes ownership of frame, keeps it in sub_prev and hands the
// previous one to the caller through out. out stays null for the first subtitle and when the
// previous one is dropped.
int subtitle_hold(Decoder *dp, Frame *frame, Frame **out)
{
    *out = nullptr;
    Frame *prev = dp->sub_prev;
    dp->sub_prev = frame;
    if (!prev)
        return 0;
    Subtitle *p = frame_subtitle(prev);
    Subtitle *cur = frame ? frame_subtitle(frame) : nullptr;
    if (p && cur && p->pts != NOPTS && cur->pts != NOPTS) {
        // pts are in microseconds, display times in milliseconds. Subtitles at 10 s and 12 s give
        // a gap of 2000, so an end of 5000 becomes 2000 while one of 1500 stays. Equal or backward
        // timestamps give 0 or less, and the earlier subtitle is freed unsent.
        int64_t gap_ms = (cur->pts - p->pts) / 1000;
        int64_t end = std::min<int64_t>(p->end_display_time, gap_ms);
        if (end < int64_t(p->end_display_time)) {
            log_message(dp, LOG_DEBUG, "Subtitle duration reduced from %d to %d%s\n",
                        int(p->end_display_time), int(std::max<int64_t>(end, INT_MIN)),
                        end <= 0 ? ", dropping it" : "");
            p->end_display_time = uint32_t(std::max<int64_t>(end, 0));
        }
        if (end <= 0) {
            frame_free(&prev);
            return 0;
        }
    }
    *out = prev;
    return 0;
}

// 98 frames and 2 errors give a rate of 0.02. A rate equal to the limit still passes, and a stream
// with neither frames nor errors counts as 0 instead of dividing by zero.
int check_error_rate(Decoder *dp)
{
    uint64_t total = dp->frames_decoded + dp->decode_errors;
    double rate = total ? double(dp->decode_errors) / double(total) : 0.0;
    if (rate > dp->max_error_rate) {
        log_message(dp, LOG_FATAL, "Decode error rate %g exceeds maximum %g\n", rate,
                    double(dp->max_error_rate));
        return ERR_ERROR_RATE_EXCEEDED;
    }
    if (rate)
        log_message(dp, LOG_VERBOSE, "Decode error rate %g\n", rate);
    return 0;
}

} // namespace zm::detail

// Fields not set here rely on the zeroed allocation. last_frame_sample_rate is one: at 0 it
// differs from the first audio frame's rate, which makes that frame set up the time base.
int dec_alloc(Decoder **out, int type, const DecoderOptions *o, Scheduler *sch)
{
    *out = nullptr;
    auto *dp = static_cast<Decoder *>(mem_allocz(sizeof(Decoder)));
    if (!dp)
        return -ENOMEM;
    dp->av_class = &decoder_class;
    dp->index = -1;
    dp->type = type;
    dp->flags = o->flags;
    dp->framerate_in = o->framerate;
    dp->last_frame_pts = NOPTS;
    dp->last_frame_tb = {1, 1};
    dp->last_filter_in_rescale_delta = NOPTS;
    dp->exit_on_error = exit_on_error;
    dp->max_error_rate = max_error_rate;
    dp->sch = sch;
    dp->hwaccel_mode = o->hwaccel_mode;
    dp->hwaccel_device_type = o->hwaccel_device_type;
    dp->hwaccel_output_format = o->hwaccel_output_format;
    dp->hwaccel_pix_fmt = -1;
    snprintf(dp->name, sizeof dp->name, "%s", o->name ? o->name : "");
    // A loopback decoder goes by its display name until its codec is known.
    if (o->codec)
        snprintf(dp->log_name, sizeof dp->log_name, "dec:%s", o->codec->name);
    else
        snprintf(dp->log_name, sizeof dp->log_name, "%s", dp->name);
    *out = dp;
    return 0;
}

// The scheduler gets dp itself as the thread argument, so the Decoder must outlive its thread.
// Without a scheduler the call succeeds and sch_idx stays 0.
int dec_register(Decoder *dp)
{
    if (!dp->sch)
        return 0;
    int ret = add_decoder(dp->sch, decoder_thread, dp, !!(dp->flags & DECODER_FLAG_SEND_END_TS));
    if (ret >= 0)
        dp->sch_idx = ret;
    return ret;
}

// Callbacks, hardware setup and options must be in place before codec_open. On failure the context
// stays in dp, where dec_free releases it.
int dec_open_codec(Decoder *dp, const Codec *codec, const CodecParameters *par, Rational pkt_tb,
                   Dictionary **opts, const char *hwaccel_device)
{
    snprintf(dp->log_name, sizeof dp->log_name, "dec:%s", codec->name);
    dp->dec_ctx = codec_context_alloc(codec);
    if (!dp->dec_ctx || codec_parameters_to_context(dp->dec_ctx, par) < 0) {
        log_message(dp, LOG_ERROR, "Error initializing the decoder context.\n");
        return -ENOMEM;
    }
    dp->dec_ctx->opaque = dp;
    dp->dec_ctx->get_format = dec_get_format;
    dp->dec_ctx->get_buffer2 = zm::detail::dec_get_buffer;
    int ret = dec_hw_setup(dp, hwaccel_device);
    if (ret < 0)
        return ret;
    dp->dec_ctx->pkt_timebase = pkt_tb;
    dp->dec_ctx->flags |= CODEC_FLAG_COPY_OPAQUE;
    if (!dict_get(*opts, "threads", nullptr, 0) && (ret = dict_set(opts, "threads", "auto", 0)) < 0)
        return ret;
    // Appended, so that flags the user gave are kept.
    if ((dp->flags & DECODER_FLAG_BITEXACT) &&
        (ret = dict_set(opts, "flags", "+bitexact", DICT_APPEND)) < 0)
        return ret;
    ret = codec_open(dp->dec_ctx, codec, opts);
    if (ret < 0) {
        log_message(dp, LOG_ERROR, "Error while opening decoder: %s\n", zm::err_str(ret).text);
        return ret;
    }
    // codec_open takes out the options it knows, so whatever remains was not recognised and is
    // reported instead of being silently ignored.
    if (const DictionaryEntry *e = dict_iterate(*opts, nullptr)) {
        log_message(dp, LOG_ERROR, "Error applying decoder options: %s\n", e->key);
        return ERR_OPTION_NOT_FOUND;
    }
    return 0;
}

// Returns the scheduler index, 0 without a scheduler, or a negative error with out left null.
int dec_open(Decoder **out, const CodecParameters *par, Rational pkt_tb, Dictionary **opts,
             const DecoderOptions *o, Scheduler *sch)
{
    *out = nullptr;
    if (par->codec_type != MEDIA_TYPE_AUDIO && par->codec_type != MEDIA_TYPE_VIDEO &&
        par->codec_type != MEDIA_TYPE_SUBTITLE) {
        log_message(nullptr, LOG_ERROR, "Decoding of %s streams is not supported.\n",
                    media_type_string(par->codec_type) ? media_type_string(par->codec_type)
                                                       : "unknown");
        return -ENOSYS;
    }
    Decoder *dp;
    int ret = dec_alloc(&dp, par->codec_type, o, sch);
    if (ret < 0)
        return ret;
    if (dict_get(*opts, "view_ids", nullptr, 0)) {
        log_message(dp, LOG_WARNING,
                    "Manually selecting views with -view_ids is not recommended, use view "
                    "specifiers instead\n");
        dp->multiview_user_config = 1;
    }
    // Registration comes last, so that on this path the scheduler gets no decoder whose codec
    // failed to open; dec_free undoes a partial opening.
    if ((ret = dec_open_codec(dp, o->codec, par, pkt_tb, opts, o->hwaccel_device)) < 0 ||
        (ret = dec_register(dp)) < 0) {
        dec_free(&dp);
        return ret;
    }
    *out = dp;
    return dp->sch_idx;
}

// Accepts a null Decoder. A subtitle still held, as after an error, is released here unsent.
void dec_free(Decoder **pdp)
{
    Decoder *dp = *pdp;
    if (!dp)
        return;
    frame_free(&dp->sub_prev);
    codec_context_free(&dp->dec_ctx);
    dict_free(&dp->standalone_opts);
    mem_freep(pdp);
}

// The result is 0 only after the end frame went out and the error rate stayed within its limit.
// Other errors skip the end frame. The Decoder itself is left for dec_free.
int decoder_thread(void *arg)
{
    auto *dp = static_cast<Decoder *>(arg);
    Packet *pkt = packet_alloc();
    Frame *frame = frame_alloc();
    int ret = pkt && frame ? 0 : -ENOMEM;
    if (ret >= 0) {
        name_thread(dp);
        ret = run(dp, pkt, frame);
    }
    // All consumers done or a stop still ends with the end-of-stream frame.
    if (ret >= 0 || ret == ERR_EOF || ret == ERR_EXIT) {
        ret = send_eof(dp, frame);
        if (ret >= 0)
            ret = zm::detail::check_error_rate(dp);
    } else {
        log_message(dp, LOG_ERROR, "Error processing packet in decoder: %s\n",
                    zm::err_str(ret).text);
    }
    packet_free(&pkt);
    frame_free(&frame);
    return ret;
}
