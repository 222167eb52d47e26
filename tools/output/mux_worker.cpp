/*
 * Takes one output file from header to trailer. of_stream_ready settles a stream's codec
 * parameters and time base before reporting it to the scheduler, and mux_check_init writes the
 * header. muxer_thread then pulls packets: a stream without an encoder passes the copy window,
 * then come the bitstream filter and the sync queue where present, and last write_packet, which
 * rescales and repairs timestamps. ERR_EOF travels back up that path as a normal end, while other
 * negative codes are logged as failures. of_write_trailer closes the file and turns the counters
 * gathered on the way into the statistics and the final result.
 */
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/bsf/bsf.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "format/summary/summary.h"
#include "format/io/url.h"
#include "tools/decode/decoder.h"
#include "tools/frame_data.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/settings.h"
#include "tools/pipeline/sync_queue.h"
#include "tools/pipeline/worker_time.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

// Raised by mux_check_init only after dump_format has returned, so a count of n means n complete
// dumps.
std::atomic<int> nb_output_dumped{0};

namespace zm::detail {

// Orders a and b first, so two comparisons with c settle the result. With a = 100 and b = 120, c =
// 110 gives 110, c = 90 gives 100 and c = 130 gives 120.
int64_t median3(int64_t a, int64_t b, int64_t c)
{
    if (a > b) {
        int64_t t = a;
        a = b;
        b = t;
    }
    // Now a <= b: the median is b clipped to [a, c] or a when c is below it.
    if (c <= a)
        return a;
    return c < b ? c : b;
}

// Applies two repairs in a fixed order: first a dts later than its pts, then a dts that does not
// advance past the stream's previous one. The second works on the result of the first. Returns 0
// with the values possibly changed, or -EINVAL when xerror forbids the second repair.
int mux_fix_timestamps(void *logctx, int media_type, int allow_equal, int xerror, int64_t *pts,
                       int64_t *dts, int have_last, int64_t last_dts)
{
    // Without a dts there is nothing to compare, so the packet goes on untouched and the caller
    // keeps its old last dts.
    if (*dts == NOPTS)
        return 0;
    if (*pts != NOPTS && *dts > *pts) {
        log_message(logctx, LOG_WARNING,
                    "Invalid DTS: %" PRId64 " PTS: %" PRId64 ", replacing by guess\n", *dts, *pts);
        // Without an earlier dts the pts is the only sound guess.
        int64_t guess = *pts;
        // The guess is the middle of pts, dts and the next free dts. With pts 100, dts 120 and
        // last dts 109 the candidates are 100, 120 and 110, so both stamps become 110.
        if (have_last) {
            // Adding one to INT64_MAX would overflow, so the maximum stays as it is.
            int64_t next = last_dts == INT64_MAX ? INT64_MAX : last_dts + 1;
            guess = median3(*pts, *dts, next);
        }
        *pts = *dts = guess;
    }
    bool checked_type = media_type == MEDIA_TYPE_AUDIO || media_type == MEDIA_TYPE_VIDEO ||
                        media_type == MEDIA_TYPE_SUBTITLE;
    // The first packet of a stream has no predecessor, and types other than audio, video and
    // subtitle may step backwards.
    if (!checked_type || !have_last)
        return 0;
    // The smallest dts allowed: the last one itself when equal stamps are accepted, otherwise one
    // more.
    int64_t lowest = last_dts;
    if (!allow_equal && lowest < INT64_MAX)
        lowest++;
    if (*dts >= lowest)
        return 0;
    // The two values may lie at opposite ends of the 64-bit range, where their difference would
    // overflow int64_t.
    __int128 gap = static_cast<__int128>(lowest) - *dts;
    // For audio and subtitles a gap of one or two ticks is only a debug message; video warns about
    // any gap.
    int level =
        xerror ? LOG_ERROR : (gap > 2 || media_type == MEDIA_TYPE_VIDEO ? LOG_WARNING : LOG_DEBUG);
    log_message(logctx, level, "Non-monotonic DTS; previous: %" PRId64 ", current: %" PRId64 "; ",
                last_dts, *dts);
    if (xerror) {
        log_message(logctx, LOG_ERROR, "aborting.\n");
        return -EINVAL;
    }
    log_message(logctx, level,
                "changing to %" PRId64 ". This may result in incorrect "
                "timestamps in the output file.\n",
                lowest);
    // Lifting dts alone could leave it above pts. With last dts 110 in strict mode, a packet with
    // dts 109 and pts 110 gets 111 for both, while a pts of 115 stays.
    if (*pts != NOPTS && *pts >= *dts && *pts < lowest)
        *pts = lowest;
    *dts = lowest;
    return 0;
}

} // namespace zm::detail

namespace {

constexpr int kThreadNameSize = 16;
constexpr int kLatencyTextSize = 512;
// Indexed like the stage clocks, with one extra entry at the end for the time read in
// latency_text. Two neighbours with the same name mark the start and end of one stage.
constexpr const char *kProbeNames[CLOCK_NB + 1] = {"demux",  "decode", "decode", "filter",
                                                   "filter", "encode", "encode", "mux"};

// "total:..ms" and every step above 5% of it, from the packet's stage clocks.
void latency_text(const Packet *pkt, char *out, size_t size)
{
    const FrameData *fd = packet_data_c(pkt);
    // This text stays when the packet carries no frame data.
    snprintf(out, size, "N/A");
    if (!fd)
        return;
    int64_t t[CLOCK_NB + 1];
    for (int i = 0; i < CLOCK_NB; i++)
        t[i] = fd->wallclock[i];
    t[CLOCK_NB] = wallclock_us();
    // Stages the packet never went through have no clock, so the total counts from the first one
    // that is set.
    int first = 0;
    while (first < CLOCK_NB && t[first] == NOPTS)
        first++;
    int64_t total = t[CLOCK_NB] - t[first];
    // snprintf returns the length it wanted, which can exceed the buffer. Each later write
    // therefore checks len < size first, or size - len would wrap around.
    size_t len = size_t(snprintf(out, size, "total:%gms", double(total) / 1000.0));
    for (int prev = first, i = first + 1; i <= CLOCK_NB && len < size; i++) {
        if (t[i] == NOPTS)
            continue;
        int64_t step = t[i] - t[prev];
        // Multiplying by 20 tests for 5% without division. Of a 100 ms total, a 5 ms step gives
        // 100 > 100 and is left out, while 6 ms is printed as 6%.
        if (total > 0 && step * 20 > total) {
            const char *a = kProbeNames[prev], *b = kProbeNames[i];
            len += size_t(strcmp(a, b) ? snprintf(out + len, size - len, ", %s-%s:", a, b)
                                       : snprintf(out + len, size - len, ", %s", a));
            if (len < size)
                len += size_t(snprintf(out + len, size - len, " %gms/%d%%", double(step) / 1000.0,
                                       int(step * 100 / total)));
        }
        // Moves only past clocks that are set, so a skipped stage's time falls into the next step
        // shown.
        prev = i;
    }
}

// Refreshes the stored size that of_filesize hands out. Once the IO context is closed and null,
// the last stored value is returned instead.
int64_t current_filesize(OutputFile *of)
{
    IOContext *pb = of->ctx->pb;
    if (!pb)
        return of->filesize.load();
    // What the muxer has written, including what still waits in the context's buffer: the file
    // on disk lags by up to a whole write buffer, which the size limit and the bit rate must not.
    const int64_t size = std::max(io_size(pb), io_tell(pb));
    of->filesize.store(size);
    return size;
}

// Samples in one audio packet for the remainder-keeping rescale.
int audio_packet_samples(const Packet *pkt, const CodecParameters *par)
{
    // The packet's own duration wins: 20 ms at 48000 Hz gives 960 samples. A missing or
    // out-of-range result falls back to the codec's frame size, and then to 1 so that the count
    // stays positive.
    if (pkt->duration > 0 && par->sample_rate > 0) {
        int64_t n = rescale_q_same(pkt->duration, pkt->time_base, make_q(1, par->sample_rate));
        if (n > 0 && n <= INT_MAX)
            return static_cast<int>(n);
    }
    return par->frame_size > 0 ? par->frame_size : 1;
}

void rescale_to_stream(OutputStream *ost, Packet *pkt)
{
    Stream *st = ost->st;
    const CodecParameters *par = st->codecpar;
    // Rounding each audio stamp by itself would make the spacing jitter in a coarse time base:
    // 1024 samples at 44100 Hz last 23.22 ms. rescale_delta carries the sample position in
    // ts_rescale_delta_last, so it must see the stream's packets once each and in order.
    if (ost->type == MEDIA_TYPE_AUDIO && par->sample_rate > 0 && pkt->dts != NOPTS) {
        int64_t duration = pkt->duration;
        pkt->dts = rescale_delta(pkt->time_base, pkt->dts, make_q(1, par->sample_rate),
                                 audio_packet_samples(pkt, par), &ost->ts_rescale_delta_last,
                                 st->time_base);
        pkt->pts = pkt->dts;
        pkt->duration = duration > 0 ? rescale_q_same(duration, pkt->time_base, st->time_base) : 0;
    } else {
        packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    }
    // Set last, because both branches still need the old time base to convert from.
    pkt->time_base = st->time_base;
}

// Final step for each packet. The packet is used up whether the write succeeds, fails or is
// refused by the size limit, so callers must not touch its contents afterwards.
int write_packet(OutputFile *of, OutputStream *ost, Packet *pkt)
{
    // The check comes before the write and does not count this packet. With a limit of 1000 bytes
    // a file at 999 still takes one more packet and may end above the limit.
    if (current_filesize(of) >= of->limit_filesize) {
        packet_unref(pkt);
        return ERR_EOF;
    }
    rescale_to_stream(ost, pkt);
    const OutputFormat *fmt = of->ctx->oformat;
    // Formats that store no timestamps need no ordering, so their packets skip the repair.
    if (!(fmt->flags & FORMAT_NO_TIMESTAMPS)) {
        int ret = zm::detail::mux_fix_timestamps(ost, ost->type, fmt->flags & FORMAT_TS_NONSTRICT,
                                                 exit_on_error, &pkt->pts, &pkt->dts,
                                                 ost->have_mux_dts, ost->last_mux_dts);
        if (ret < 0) {
            packet_unref(pkt);
            return ret;
        }
    }
    // Stored after the repair, because the next packet has to follow the value that is really
    // written.
    if (pkt->dts != NOPTS) {
        ost->last_mux_dts = pkt->dts;
        ost->have_mux_dts = 1;
    }
    if (debug_ts) {
        char latency[kLatencyTextSize];
        latency_text(pkt, latency, sizeof latency);
        log_message(ost, LOG_INFO,
                    "muxer <- pts:%s pts_time:%s dts:%s dts_time:%s duration:%s "
                    "duration_time:%s size:%d latency(%s)\n",
                    ts_to_string(pkt->pts).text, ts_to_time_string(pkt->pts, pkt->time_base).text,
                    ts_to_string(pkt->dts).text, ts_to_time_string(pkt->dts, pkt->time_base).text,
                    ts_to_string(pkt->duration).text,
                    ts_to_time_string(pkt->duration, pkt->time_base).text, pkt->size, latency);
    }
    ost->data_size_mux += pkt->size;
    // fetch_add returns the count before the increase, so the first packet is number 0 in the
    // statistics.
    const int64_t number = ost->packets_written.fetch_add(1);
    pkt->stream_index = ost->index;
    enc_stats_write(&ost->stats_mux, {ost->file_index, ost->index, uint64_t(number), 0,
                                      uint64_t(ost->data_size_mux), nullptr, pkt});
    // Worked out before the write, since av_interleaved_write_frame takes over the packet's
    // reference and leaves the packet blank.
    const int64_t end_us = packet_end_us(pkt->dts, pkt->duration, pkt->time_base);
    int ret = av_interleaved_write_frame(of->ctx, pkt);
    if (ret < 0) {
        log_message(ost, LOG_ERROR, "Error submitting a packet to the muxer: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    // Only this thread stores it; the report reads it.
    const int64_t until = of->muxed_until_us.load();
    // Streams interleave, so a packet may end earlier than one already written. Only a later end
    // moves the mark forward.
    if (end_us != NOPTS && (until == NOPTS || end_us > until))
        of->muxed_until_us.store(end_us);
    return ret;
}

// Writes the packet directly or through the packet sync queue. Null ends the stream.
int sync_stage(OutputFile *of, OutputStream *ost, Packet *pkt)
{
    // A negative index means that the stream takes no part in syncing. Its end then needs no
    // action here.
    if (ost->sq_idx_mux < 0)
        return pkt ? write_packet(of, ost, pkt) : 0;
    SyncQueueFrame in;
    in.p = pkt;
    int ret = sq_send(of->sq_mux, static_cast<unsigned>(ost->sq_idx_mux), in);
    // The queue accepts nothing more for this stream. That is not an error: the packet is dropped
    // here and the loop below still writes what the queue can release.
    if (ret == ERR_EOF) {
        ost->finished = 1;
        if (pkt)
            packet_unref(pkt);
    } else if (ret < 0) {
        return ret;
    }
    // One send can release several packets or none, and they may belong to other streams, so the
    // loop runs until the queue asks for more input.
    for (;;) {
        SyncQueueFrame out;
        out.p = of->sq_pkt;
        ret = sq_receive(of->sq_mux, -1, out);
        if (ret == -EAGAIN)
            return 0;
        if (ret < 0)
            return ret;
        ret = write_packet(of, of->streams[ret], of->sq_pkt);
        if (ret < 0)
            return ret;
    }
}

// Ends the stream; the caller tells the scheduler.
int flush_stream(OutputFile *of, OutputStream *ost)
{
    // A filter may still hold packets. The null packet tells it that input has ended, and the
    // remainder must pass the sync stage before the stream's own end does.
    if (ost->bsf) {
        bsf_put(ost->bsf, nullptr);
        for (;;) {
            int ret = bsf_take(ost->bsf, ost->bsf_pkt);
            if (ret < 0)
                break;
            ost->bsf_pkt->time_base = ost->bsf->tb_out;
            ret = sync_stage(of, ost, ost->bsf_pkt);
            if (ret < 0)
                return ret;
        }
    }
    // Makes muxer_thread discard packets that still arrive for this stream.
    ost->finished = 1;
    return sync_stage(of, ost, nullptr);
}

// Copy window rules; returns 1 to keep the packet, 0 to drop it, -1 when the window has ended.
int copy_window(OutputFile *of, OutputStream *ost, Packet *pkt)
{
    int64_t start = of->start_time == NOPTS ? 0 : of->start_time;
    // Without a per-packet record of the demuxer's estimate, the packet's own decoding time
    // stands in for it.
    const FrameData *fd = packet_data_c(pkt);
    int64_t e = fd ? fd->dts_est : packet_time_us(pkt->dts, pkt->pts, pkt->time_base);
    // The end is exclusive: with a start of 5 s and a length of 10 s, a packet estimated at 15 s
    // ends the stream. The sum is taken in 128 bits because a long recording time plus the start
    // could overflow.
    if (of->recording_time != INT64_MAX && e != NOPTS &&
        static_cast<__int128>(e) >= static_cast<__int128>(start) + of->recording_time)
        return -1;
    // The start rules hold only until the first packet is kept. Later ones are not tested against
    // the start again, so reordered frames just after the first are not lost.
    if (!ost->streamcopy_started) {
        if (!(pkt->flags & PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes)
            return 0;
        // A packet without pts stands in with its estimated decoding time, which for a
        // reordered stream runs ahead of presentation and starts below zero: without an output
        // start time it would drop the first key frame, and with it everything after.
        const bool estimate_only = pkt->pts == NOPTS && of->start_time == NOPTS;
        if (!ost->copy_prior_start && !estimate_only) {
            // Both forms are in microseconds, the unit that ts_copy_start is compared in.
            int64_t t = pkt->pts != NOPTS ? rescale_q(pkt->pts, pkt->time_base, TIME_BASE_Q) : e;
            if (t != NOPTS && t < ost->ts_copy_start)
                return 0;
        }
        if (of->start_time != NOPTS && e != NOPTS && e < of->start_time)
            return 0;
    }
    // Moves the window's start to zero in packet ticks. A start of 5 s in a 1/90000 time base is a
    // shift of 450000, so pts 495000 becomes 45000.
    int64_t shift = start ? rescale_q(start, TIME_BASE_Q, pkt->time_base) : 0;
    if (pkt->pts != NOPTS)
        pkt->pts = zm::detail::ts_sub_sat(pkt->pts, shift);
    // A missing dts is filled from the estimate, which first has to be converted from microseconds
    // to packet ticks.
    if (pkt->dts == NOPTS) {
        if (e != NOPTS)
            pkt->dts = zm::detail::ts_sub_sat(rescale_q(e, TIME_BASE_Q, pkt->time_base), shift);
    } else {
        pkt->dts = zm::detail::ts_sub_sat(pkt->dts, shift);
    }
    // Copied audio is given equal stamps, with dts as the leading one.
    if (ost->type == MEDIA_TYPE_AUDIO && pkt->dts != NOPTS)
        pkt->pts = pkt->dts;
    ost->streamcopy_started = 1;
    return 1;
}

// Subtitle decoders that cut their held subtitle at key frames learn only the time.
void send_heartbeat(OutputFile *of, OutputStream *ost, const Packet *pkt, Packet *hb)
{
    // The same packet serves each heartbeat, so what is left of the last one is cleared first.
    packet_unref(hb);
    hb->pts = pkt->pts;
    hb->time_base = pkt->time_base;
    hb->opaque = reinterpret_cast<void *>(PKT_SUB_DURATION_HEARTBEAT);
    muxer_send_heartbeat(of->sch, of->sch_idx, static_cast<unsigned>(ost->sch_idx), hb);
}

// Carries the failed step's name along with its code for the log line in muxer_thread. The name is
// read only when the code is negative and not ERR_EOF, so it may be null on success.
struct StepError {
    const char *step;
    int code;
};

// One received packet of a live stream. `done` is set when the stream ended.
StepError mux_packet(OutputFile *of, OutputStream *ost, Packet *pkt, Packet *hb, bool *done)
{
    // Encoded streams were cut to the window before encoding.
    int keep = ost->enc ? 1 : copy_window(of, ost, pkt);
    if (keep <= 0) {
        packet_unref(pkt);
        // Past the end of the window the stream is flushed at once. Setting done lets muxer_thread
        // tell the scheduler that no more packets are wanted.
        if (keep < 0) {
            *done = true;
            return {"submitting a packet to the muxer", flush_stream(of, ost)};
        }
        return {nullptr, 0};
    }
    // Sent before filtering and syncing, while the packet still holds its pts; the later stages
    // take the packet away.
    if (pkt->flags & PKT_FLAG_KEY)
        send_heartbeat(of, ost, pkt, hb);
    if (!ost->bsf) {
        int ret = sync_stage(of, ost, pkt);
        *done = ost->finished;
        return {"submitting a packet to the muxer", ret};
    }
    // The filter was set up with tb_in, so stamps have to be in that unit before it sees them.
    packet_rescale_ts(pkt, pkt->time_base, ost->bsf->tb_in);
    pkt->time_base = ost->bsf->tb_in;
    int ret = bsf_put(ost->bsf, pkt);
    // A refused packet still belongs to this function and must be released here.
    if (ret < 0) {
        packet_unref(pkt);
        return {"submitting a packet for bitstream filtering", ret};
    }
    // One packet in can give none, one or several out. -EAGAIN means that the filter wants more
    // input, which is the normal way out.
    for (;;) {
        ret = bsf_take(ost->bsf, ost->bsf_pkt);
        if (ret == -EAGAIN)
            break;
        // The filter itself has ended the stream, so only the sync stage is left to be told.
        if (ret == ERR_EOF) {
            *done = true;
            return {"submitting a packet to the muxer", sync_stage(of, ost, nullptr)};
        }
        if (ret < 0) {
            log_message(ost, LOG_ERROR, "Error applying bitstream filters to a packet: %s",
                        zm::err_str(ret).text);
            // Without exit_on_error a filter failure costs only the affected output, and the loop
            // goes on to take the next packet.
            if (exit_on_error)
                return {"applying bitstream filters to a packet", ret};
            continue;
        }
        ost->bsf_pkt->time_base = ost->bsf->tb_out;
        ret = sync_stage(of, ost, ost->bsf_pkt);
        if (ret < 0)
            return {"submitting a packet to the muxer", ret};
    }
    *done = ost->finished;
    return {nullptr, 0};
}

void name_mux_thread(const OutputFile *of)
{
    // Linux limits thread names to 16 bytes with the terminator; snprintf cuts longer format names
    // to fit, which pthread_setname_np would reject.
    char name[kThreadNameSize];
    snprintf(name, sizeof name, "mux%d:%s", of->index, of->ctx->oformat->name);
    pthread_setname_np(pthread_self(), name);
}

} // namespace

// Thread body for one output file. It returns 0 once all streams have finished, ERR_EOF when
// writing stopped early, for example at the size limit, or another negative code on failure.
int muxer_thread(void *arg)
{
    auto *of = static_cast<OutputFile *>(arg);
    Packet *pkt = packet_alloc();
    Packet *hb = packet_alloc();
    if (!pkt || !hb) {
        packet_free(&pkt);
        packet_free(&hb);
        return -ENOMEM;
    }
    name_mux_thread(of);
    int ret = 0;
    for (;;) {
        int r = muxer_receive(of->sch, static_cast<unsigned>(of->sch_idx), pkt);
        // Read before r is looked at: the index names the stream that a result such as ERR_EOF is
        // about, and a negative one means that none are left.
        int sidx = pkt->stream_index;
        if (sidx < 0) {
            log_message(of, LOG_VERBOSE, "All streams finished\n");
            break;
        }
        if (sidx >= of->nb_sch_streams) {
            packet_unref(pkt);
            continue;
        }
        // The scheduler numbers streams on its own, so its index goes through the map. From here
        // sidx is used only towards the scheduler, and ost->index towards the container.
        OutputStream *ost = of->streams[of->sch_stream_map[sidx]];
        StepError err = {nullptr, 0};
        bool done = false;
        // The scheduler reports the end of one stream, not of the file. The loop goes on for the
        // others after the flush.
        if (r == ERR_EOF) {
            err = {"submitting a packet to the muxer", flush_stream(of, ost)};
            done = true;
        } else if (r < 0) {
            err = {"receiving a packet", r};
        } else if (ost->finished) {
            // Packets still queued for a stream that already ended.
            packet_unref(pkt);
            continue;
        } else {
            pkt->stream_index = ost->index;
            pkt->flags &= ~PKT_FLAG_TRUSTED; // containers never hand the flag on
            err = mux_packet(of, ost, pkt, hb, &done);
        }
        // Any negative code stops the whole file, not just this stream; ERR_EOF differs only in
        // being logged quietly.
        if (err.code < 0) {
            ret = err.code;
            if (ret == ERR_EOF) {
                log_message(of, LOG_VERBOSE, "Muxer returned EOF\n");
            } else {
                log_message(ost, LOG_ERROR, "Error %s: %s\n", err.step, zm::err_str(ret).text);
                log_message(of, LOG_ERROR, "Error muxing a packet\n");
            }
            break;
        }
        // After ERR_EOF the scheduler already knows that the stream is over. It must be told only
        // when the end was decided on this side.
        if (done && r != ERR_EOF)
            muxer_receive_done(of->sch, static_cast<unsigned>(of->sch_idx),
                               static_cast<unsigned>(sidx));
    }
    packet_free(&pkt);
    packet_free(&hb);
    return ret;
}

int mux_check_init(void *arg)
{
    auto *of = static_cast<OutputFile *>(arg);
    int ret = write_header(of->ctx, &of->opts);
    if (ret < 0) {
        log_message(of, LOG_ERROR, "Could not write header (incorrect codec parameters ?): %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    // Set only on success; of_write_trailer refuses to write a trailer without it.
    of->header_written = 1;
    dump_format(of->ctx, of->index, of->url, 1);
    nb_output_dumped.fetch_add(1);
    return 0;
}

namespace {

// The encoder's results become the container stream's: time base (when the stream has none),
// frame rate, aspect ratio and codec parameters.
int stream_from_encoder(OutputStream *ost, const CodecContext *enc_ctx)
{
    Stream *st = ost->st;
    // A time base chosen earlier is kept. The encoder's is taken only when the numerator or
    // denominator is not positive.
    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        st->time_base = enc_ctx->time_base;
    st->avg_frame_rate = enc_ctx->framerate;
    st->sample_aspect_ratio = enc_ctx->sample_aspect_ratio;
    int ret = codec_parameters_from_context(st->codecpar, enc_ctx);
    if (ret < 0)
        log_message(ost, LOG_FATAL, "Error initializing the output stream codec parameters.\n");
    return ret;
}

} // namespace

// The order matters: encoder results go into the stream, from there into the filter, and the
// filter's output parameters and time base come back to the stream. A null enc_ctx keeps the
// stream parameters already set.
int of_stream_ready(OutputFile *of, OutputStream *ost, const CodecContext *enc_ctx)
{
    Stream *st = ost->st;
    if (enc_ctx) {
        int ret = stream_from_encoder(ost, enc_ctx);
        if (ret < 0)
            return ret;
    }
    if (ost->bsf) {
        int ret = codec_parameters_copy(ost->bsf->params_in, st->codecpar);
        if (ret < 0)
            return ret;
        // Must be in place before bsf_setup; mux_packet later rescales to this same time base.
        ost->bsf->tb_in = st->time_base;
        ret = bsf_setup(ost->bsf);
        if (ret < 0) {
            log_message(ost, LOG_ERROR, "Error initializing bitstream filter: %s\n",
                        ost->bsf->descriptor->name);
            return ret;
        }
        ret = codec_parameters_copy(st->codecpar, ost->bsf->params_out);
        if (ret < 0)
            return ret;
        st->time_base = ost->bsf->tb_out;
        ost->bsf_pkt = packet_alloc();
        if (!ost->bsf_pkt)
            return -ENOMEM;
    }
    // Reported last, when nothing about the stream will change here any more. A negative index
    // means that there is no scheduler stream to report.
    if (ost->sch_idx >= 0)
        return muxer_stream_ready(of->sch, static_cast<unsigned>(of->sch_idx),
                                  static_cast<unsigned>(ost->sch_idx));
    return 0;
}

// Returns the value last stored by current_filesize and does not touch the IO context, which the
// muxer thread uses.
int64_t of_filesize(const OutputFile *of)
{
    return of->filesize.load();
}

namespace {

void print_final_stats(OutputFile *of)
{
    uint64_t total_packets = 0, total_size = 0;
    log_message(of, LOG_VERBOSE, "Output file #%d (%s):\n", of->index, of->url);
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        const char *type = media_type_string(ost->type);
        log_message(of, LOG_VERBOSE, "  Output stream #%d:%d (%s): ", of->index, i,
                    type ? type : "unknown");
        uint64_t packets = static_cast<uint64_t>(ost->packets_written.load());
        uint64_t bytes = static_cast<uint64_t>(ost->data_size_mux);
        log_message(of, LOG_VERBOSE, "%lu packets muxed (%lu bytes); ", packets, bytes);
        log_message(of, LOG_VERBOSE, "\n");
        total_packets += packets;
        total_size += bytes;
    }
    log_message(of, LOG_VERBOSE, "  Total: %lu packets (%lu bytes) muxed\n", total_packets,
                total_size);
}

void print_overhead(OutputFile *of)
{
    double kib[5] = {};
    int64_t payload = 0, headers = 0;
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        // Slot 2 is for subtitles and slot 3 collects data, attachments and unknown types,
        // including negative ones that would index before the array.
        int slot = ost->type >= 0 && ost->type < MEDIA_TYPE_DATA ? ost->type
                   : ost->type == MEDIA_TYPE_SUBTITLE            ? 2
                                                                 : 3;
        kib[slot] += static_cast<double>(ost->data_size_mux) / 1024.0;
        payload += ost->data_size_mux;
        headers += ost->st->codecpar->extradata_size;
    }
    kib[4] = static_cast<double>(headers) / 1024.0;
    int64_t size = of->filesize.load();
    char overhead[64] = "unknown";
    // With 1000 payload bytes in a file of 1050 the overhead is 5%. It stays "unknown" without
    // payload, which would divide by zero, or when the known size is below the payload.
    if (payload > 0 && size >= payload)
        snprintf(overhead, sizeof overhead, "%f%%",
                 static_cast<double>(size - payload) * 100.0 / static_cast<double>(payload));
    log_message(of, LOG_INFO,
                "video:%1.0fKiB audio:%1.0fKiB subtitle:%1.0fKiB other streams:%1.0fKiB global "
                "headers:%1.0fKiB muxing overhead: %s\n",
                kib[0], kib[1], kib[2], kib[3], kib[4], overhead);
}

// Returns -EINVAL only if the matching abort flag is set; an empty file otherwise gets just a
// warning.
int check_empty_output(OutputFile *of)
{
    bool abort_empty = abort_on_flags & ABORT_ON_FLAG_EMPTY_OUTPUT;
    if (of->nb_streams == 0) {
        log_message(of, abort_empty ? LOG_FATAL : LOG_WARNING,
                    "Output file is empty, nothing was encoded%s\n", "");
        return abort_empty ? -EINVAL : 0;
    }
    int ret = 0;
    int64_t total = 0;
    for (int i = 0; i < of->nb_streams; i++) {
        int64_t n = of->streams[i]->packets_written.load();
        total += n;
        // Goes on after the first empty stream, so that each of them is named in the log.
        if (n == 0 && (abort_on_flags & ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM)) {
            log_message(of->streams[i], LOG_FATAL, "Empty output stream\n");
            ret = -EINVAL;
        }
    }
    if (total == 0) {
        log_message(of, abort_empty ? LOG_FATAL : LOG_WARNING,
                    "Output file is empty, nothing was encoded%s\n",
                    "(check -ss / -t / -frames parameters if used)");
        if (abort_empty)
            ret = -EINVAL;
    }
    return ret;
}

} // namespace

int of_write_trailer(OutputFile *of)
{
    if (!of->header_written) {
        log_message(of, LOG_ERROR,
                    "Nothing was written into output file, because at least one of its streams "
                    "received no packets.\n");
        return -EINVAL;
    }
    int ret = write_trailer(of->ctx);
    if (ret < 0)
        log_message(of, LOG_ERROR, "Error writing trailer: %s\n", zm::err_str(ret).text);
    // ERR_EOF counts as an orderly end and does not become the function's result.
    bool trailer_ok = ret >= 0 || ret == ERR_EOF;
    // Has to run after the trailer, to include its bytes, and before the close, which makes the
    // context null. The overhead line below uses the stored size.
    current_filesize(of);
    int close_ret = 0;
    if (!(of->ctx->oformat->flags & FORMAT_OWN_IO) && of->ctx->pb) {
        close_ret = io_close_and_null(&of->ctx->pb);
        if (close_ret < 0)
            log_message(of, LOG_ERROR, "Error closing file: %s\n", zm::err_str(close_ret).text);
    }
    print_final_stats(of);
    print_overhead(of);
    int empty = check_empty_output(of);
    // The trailer's error comes first, then the empty-output check, then the close error. The
    // statistics are printed in each case.
    if (!trailer_ok)
        return ret;
    if (empty < 0)
        return empty;
    return close_ret < 0 ? close_ret : 0;
}
