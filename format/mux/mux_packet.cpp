// Packets on their way into a muxer: checked, given the timestamps and durations they lack,
// optionally filtered, interleaved, shifted clear of negative timestamps and written.
#include <atomic>
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/codec_desc.h"
#include "codec/packet/packet.h"
#include "codec/sample_bits.h"
#include "format/io/io_context.h"
#include "format/mux/mux.h"
#include "format/mux/mux_internal.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::detail {
namespace {

// Carries packets from the write entry points to the muxer's callbacks. The entry points load the
// scratch packet of MuxState, and a bitstream filter may turn it into several packets or none.
// write_packet_common then works on durations and timestamps, and write_packet sends the result
// out, either at once or when the interleaver releases it. Running state is kept per stream: the
// last dts, the next expected pts and the shift against negative timestamps. init_pts has to run
// before the first packet, since it sets up the pts fractions and decides whether shifting is
// wanted.
void fraction_add(TimestampFraction *f, int64_t incr)
{
    // num < den and incr stay below 2^62, so the sum cannot overflow.
    int64_t num = f->num + incr;
    // num holds the part of a tick that val cannot express. In 1/90000 at 44100 Hz, 1024 samples
    // add 92160000 to a num starting at 22050 of 44100, so val moves by 2090, 2090, then 2089 and
    // rounding errors do not add up.
    if (num >= f->den) {
        f->val = ts_add_saturating(f->val, num / f->den);
        num %= f->den;
    }
    f->num = num;
}

// Samples in an audio packet of `size` bytes, 0 when it cannot be told.
int64_t audio_packet_samples(const CodecParameters *par, int size)
{
    // A fixed frame size wins over the byte count, so even an empty packet counts as a full frame
    // here.
    if (par->frame_size > 0)
        return par->frame_size;
    const int64_t channels = par->ch_layout.nb_channels;
    int64_t bits = codec_bits_per_sample(par->codec_id);
    // Otherwise only a block alignment says the coded sample size is what the stream tells.
    if (!bits && par->block_align > 0)
        bits = par->bits_per_coded_sample;
    if (channels <= 0 || bits <= 0 || size <= 0)
        return 0;
    // 4096 bytes of 16-bit stereo give 4096 * 8 / (16 * 2) = 1024 samples. The product is 64 bits
    // wide because size * 8 may not fit an int.
    return int64_t{size} * 8 / (bits * channels);
}

// Timed thumbnails carry the attached-picture flag too, but they have a place in time and so do
// not count here.
bool is_pure_attached_picture(const Stream *st)
{
    return (st->disposition & DISPOSITION_ATTACHED_PIC) &&
           !(st->disposition & DISPOSITION_TIMED_THUMBNAILS);
}

void guess_packet_duration(FormatContext *s, Stream *st, Packet *pkt)
{
    const CodecParameters *par = st->codecpar;
    // A negative subtitle duration passes through unchanged. For other types it is reset to 0 and
    // then guessed like a missing one.
    if (pkt->duration < 0 && par->codec_type != MEDIA_TYPE_SUBTITLE) {
        log_message(s, LOG_WARNING, "Packet with invalid duration %ld in stream %d\n",
                    static_cast<long>(pkt->duration), st->index);
        pkt->duration = 0;
    }
    if (pkt->duration)
        return;
    int64_t guess = 0;
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        const Rational rate = st->avg_frame_rate;
        // One frame lasts den / num seconds, so 25 frames per second in 1/90000 gives 3600.
        // Without a rate, a tick is taken as one frame only if it is longer than a millisecond:
        // 1/25 gives 1, while 1/90000 leaves the duration at 0.
        if (rate.num > 0 && rate.den > 0)
            guess = rescale_q(1, Rational{rate.den, rate.num}, st->time_base);
        else if (st->time_base.den < int64_t{1000} * st->time_base.num)
            guess = 1;
    } else if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        const int64_t samples = audio_packet_samples(par, pkt->size);
        if (samples > 0)
            guess = rescale_q(samples, Rational{1, par->sample_rate}, st->time_base);
    }
    if (guess > 0)
        pkt->duration = guess;
}

void warn_missing_timestamps(FormatContext *s, MuxState *state, const Stream *st,
                             const Packet *pkt)
{
    // The flag lives in the muxing state, so one output warns at most once, whichever stream is
    // concerned.
    if (state->missing_ts_warned || (pkt->pts != NOPTS && pkt->dts != NOPTS) ||
        (s->oformat->flags & FORMAT_NO_TIMESTAMPS) || is_pure_attached_picture(st))
        return;
    log_message(s, LOG_WARNING,
                "Timestamps are unset in a packet for stream %d. This is deprecated and will stop "
                "working in the future. Fix your code to set the timestamps properly\n",
                st->index);
    state->missing_ts_warned = 1;
}

// dts from the reorder buffer for encoders that give only pts: the buffer keeps the last
// delay + 1 pts sorted, and its lowest entry is the dts.
void dts_from_reorder_buffer(StreamInternal *sti, Packet *pkt, int delay)
{
    int64_t *r = sti->reorder_pts;
    // Slot 0 still holds the dts handed out last time, which is used up, so the new pts replaces
    // it.
    r[0] = pkt->pts;
    // Fills slots that have had no pts yet, stepping back from this one. With delay 2, duration 1
    // and pts 0 they become -2 and -1; sorting gives -2, -1, 0 and a dts of -2. A following pts of
    // 4 gives -1, 0, 4 and a dts of -1.
    for (int i = 1; i <= delay && r[i] == NOPTS; i++) {
        // Computed in 128 bits so that extreme timestamps are clamped instead of overflowing.
        const __int128 guess = __int128(pkt->pts) + __int128(i - delay - 1) * pkt->duration;
        r[i] = guess > INT64_MAX ? INT64_MAX : guess < TS_LOWEST ? TS_LOWEST : int64_t(guess);
    }
    // Only the new value can be out of place, so one pass that carries it upwards restores the
    // order.
    for (int i = 0; i < delay && r[i] > r[i + 1]; i++)
        std::swap(r[i], r[i + 1]);
    pkt->dts = r[0];
}

int check_timestamps(FormatContext *s, const Stream *st, const MuxStream *ms,
                     const Packet *pkt)
{
    const StreamInternal *sti = stream_internal(st);
    const int type = st->codecpar->codec_type;
    // In these cases neighbouring packets may share a dts; elsewhere it has to grow strictly.
    const bool equal_allowed = (s->oformat->flags & FORMAT_TS_NONSTRICT) ||
                               type == MEDIA_TYPE_DATA || type == MEDIA_TYPE_SUBTITLE;
    int ret = 0;
    // cur_dts means nothing until dts_written is set, so the first dts of a stream is not
    // compared.
    if (ms->dts_written && pkt->dts != NOPTS &&
        (equal_allowed ? pkt->dts < sti->cur_dts : pkt->dts <= sti->cur_dts)) {
        log_message(s, LOG_ERROR,
                    "Application provided invalid, non monotonically increasing dts to muxer in "
                    "stream %d: %s >= %s\n",
                    st->index, ts_to_string(sti->cur_dts).text, ts_to_string(pkt->dts).text);
        ret = -EINVAL;
    }
    // A frame cannot be shown before it is decoded. Equal values are fine.
    if (pkt->pts != NOPTS && pkt->dts != NOPTS && pkt->pts < pkt->dts) {
        log_message(s, LOG_ERROR, "pts (%s) < dts (%s) in stream %d\n", ts_to_string(pkt->pts).text,
                    ts_to_string(pkt->dts).text, st->index);
        ret = -EINVAL;
    }
    // Formats without timestamps only report.
    return (s->oformat->flags & FORMAT_NO_TIMESTAMPS) ? 0 : ret;
}

// Empty audio packets before the first real one carry no time.
bool is_timeless_lead_in(const Stream *st, const MuxStream *ms, const Packet *pkt)
{
    // val 0 with num at half of den is exactly what init_pts stores, so it marks a stream on which
    // no time has passed.
    const TimestampFraction &next = ms->next_pts;
    return st->codecpar->codec_type == MEDIA_TYPE_AUDIO && !pkt->size && next.den > 0 &&
           next.val == 0 && next.num == next.den / 2;
}

void advance_next_pts(const Stream *st, MuxStream *ms, const Packet *pkt)
{
    const CodecParameters *par = st->codecpar;
    TimestampFraction &next = ms->next_pts;
    if (next.den <= 0 || is_timeless_lead_in(st, ms, pkt))
        return;
    if (par->codec_type == MEDIA_TYPE_AUDIO) {
        const int64_t samples = audio_packet_samples(par, pkt->size);
        // The upper limit keeps time_base.den * samples below 2^62, as fraction_add requires.
        if (samples > 0 && samples <= INT32_MAX)
            fraction_add(&next, int64_t{st->time_base.den} * samples);
    } else if (par->codec_type == MEDIA_TYPE_VIDEO) {
        // init_pts uses this same product as den for video, so each packet moves val by exactly
        // one tick.
        fraction_add(&next, int64_t{st->time_base.den} * st->time_base.num);
    }
}

// cur_dts and next_pts move on only after check_timestamps has accepted the packet, so a refused
// packet leaves both as they were.
int compute_muxer_pkt_fields(FormatContext *s, Stream *st, Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    MuxStream *ms = mux_stream(s, st->index);
    if (!ms)
        return -ENOMEM;
    const int delay = st->codecpar->video_delay;
    if (s->debug & FMT_DEBUG_TS)
        log_message(s, LOG_DEBUG,
                    "compute_muxer_pkt_fields: pts:%s dts:%s cur_dts:%s b:%d size:%d st:%d\n",
                    ts_to_string(pkt->pts).text, ts_to_string(pkt->dts).text,
                    ts_to_string(sti->cur_dts).text, delay, pkt->size, pkt->stream_index);

    // Without reordering, decoding order is display order, so the dts can serve as pts.
    if (pkt->pts == NOPTS && pkt->dts != NOPTS && !delay)
        pkt->pts = pkt->dts;
    // A pts of 0 without a dts is treated like a missing one. next_pts then supplies both values:
    // packets of 1024 samples at 48000 Hz in 1/90000 get 0, 1920, 3840.
    if ((pkt->pts == 0 || pkt->pts == NOPTS) && pkt->dts == NOPTS && !delay) {
        // Shared by all outputs in the process. The atomic exchange lets just one thread print the
        // message.
        static std::atomic<bool> warned;
        if (!warned.exchange(true))
            log_message(s, LOG_WARNING, "Encoder did not produce proper pts, making some up.\n");
        pkt->pts = pkt->dts = ms->next_pts.val;
    }
    if (pkt->pts != NOPTS && pkt->dts == NOPTS && delay > 0 && delay <= MAX_REORDER_DELAY)
        dts_from_reorder_buffer(sti, pkt, delay);

    int ret = check_timestamps(s, st, ms, pkt);
    if (ret < 0)
        return ret;
    if (s->debug & FMT_DEBUG_TS)
        log_message(s, LOG_DEBUG, "av_write_frame: pts2:%s dts2:%s\n", ts_to_string(pkt->pts).text,
                    ts_to_string(pkt->dts).text);

    // A lead-in packet takes no time, so the first real packet may repeat its dts.
    if (pkt->dts != NOPTS && !is_timeless_lead_in(st, ms, pkt)) {
        sti->cur_dts = pkt->dts;
        ms->dts_written = 1;
        // Only val follows the real dts while num keeps its fraction, so a made-up timestamp
        // continues from the last packet written.
        ms->next_pts.val = pkt->dts;
    }
    advance_next_pts(st, ms, pkt);
    return 0;
}

// The first packet with a timestamp decides the shift that keeps every stream at or above its
// lowest allowed timestamp; queued packets that would come out earlier count too.
void choose_negative_ts_shift(FormatContext *s, MuxState *state, Stream *st, int64_t ts)
{
    const bool use_pts = state->negative_ts_use_pts;
    Rational tb = st->time_base;
    // From here ts is the distance above the stream's lowest allowed value, so a negative result
    // means that a shift is needed.
    ts = sub_saturated(ts, mux_stream(s, st->index)->lowest_ts_allowed);
    for (PacketListEntry *e = state->queue.head; e; e = e->next) {
        const int64_t queued = use_pts ? e->pkt.pts : e->pkt.dts;
        if (queued == NOPTS)
            continue;
        const Stream *qst = s->streams[e->pkt.stream_index];
        // Queued packets have not been through write_packet yet. The output offset is already part
        // of ts, so it must be added to them before comparing.
        const int64_t offset = rescale_q(s->output_ts_offset, TIME_BASE_Q, qst->time_base);
        int64_t cmp = sub_saturated(queued, state->streams[qst->index].lowest_ts_allowed);
        if (offset != NOPTS)
            cmp = ts_add_saturating(cmp, offset);
        // Time bases differ between streams, so tb has to change together with ts.
        if (compare_ts(cmp, qst->time_base, ts, tb) < 0) {
            ts = cmp;
            tb = qst->time_base;
        }
    }
    if (ts < 0 || (ts > 0 && s->avoid_negative_ts == AVOID_NEG_TS_MAKE_ZERO)) {
        // Every stream moves by the same span of time, which keeps them in sync. Rounding up
        // avoids falling just short: -1024 in 1/48000 is 21.33 ms, so a 1/1000 stream moves by 22.
        // With AVOID_NEG_TS_MAKE_ZERO a positive start gives a negative shift.
        for (unsigned i = 0; i < s->nb_streams; i++) {
            const int64_t shift =
                rescale_q_rnd(sub_saturated(0, ts), tb, s->streams[i]->time_base, ROUND_UP);
            state->streams[i].mux_ts_offset = shift == NOPTS ? 0 : shift;
        }
    }
    // Set even when no shift was needed. The choice is made once, because changing it later would
    // break the spacing between packets already written and those to come.
    state->negative_ts_status = NEGATIVE_TS_KNOWN;
}

void avoid_negative_ts(FormatContext *s, MuxState *state, Stream *st, Packet *pkt)
{
    if (state->negative_ts_status == NEGATIVE_TS_DISABLED)
        return;
    const bool use_pts = state->negative_ts_use_pts;
    const int64_t ts = use_pts ? pkt->pts : pkt->dts;
    // A packet that lacks the compared timestamp leaves the status unknown, so a later one
    // decides.
    if (state->negative_ts_status == NEGATIVE_TS_UNKNOWN && ts != NOPTS)
        choose_negative_ts_shift(s, state, st, ts);
    const MuxStream &ms = state->streams[st->index];
    if (pkt->pts != NOPTS)
        pkt->pts = ts_add_saturating(pkt->pts, ms.mux_ts_offset);
    if (pkt->dts != NOPTS)
        pkt->dts = ts_add_saturating(pkt->dts, ms.mux_ts_offset);
    // The shift was fixed by earlier packets, so a later one can still fall below the limit. It is
    // reported and written anyway.
    const int64_t shifted = use_pts ? pkt->pts : pkt->dts;
    if (shifted == NOPTS || shifted >= ms.lowest_ts_allowed)
        return;
    if (use_pts)
        log_message(s, LOG_WARNING,
                    "failed to avoid negative pts %s in stream %d.\nTry -avoid_negative_ts 1 as a "
                    "possible workaround.\n",
                    ts_to_string(shifted).text, st->index);
    else
        log_message(s, LOG_WARNING,
                    "Packets poorly interleaved, failed to avoid negative timestamp %s in stream "
                    "%d.\nTry -max_interleave_delta 0 as a possible workaround.\n",
                    ts_to_string(shifted).text, st->index);
}

int call_muxer(FormatContext *s, Packet *pkt)
{
    if (pkt->flags & PKT_FLAG_UNCODED_FRAME) {
        // The payload is a Frame pointer, not media bytes. The muxer gets the address of that
        // slot, the same one free_uncoded_frame reads when the buffer is released.
        zm_assert(pkt->size == sizeof(Frame *));
        if (!s->oformat->write_uncoded_frame)
            return -ENOSYS;
        return s->oformat->write_uncoded_frame(s, pkt->stream_index,
                                               reinterpret_cast<Frame **>(pkt->data), 0);
    }
    if (!s->oformat->write_packet)
        return -ENOSYS;
    return s->oformat->write_packet(s, pkt);
}

// Hands one packet to the muxer, with the output offset and the negative-timestamp shift.
int write_packet(FormatContext *s, Packet *pkt)
{
    MuxState *state = mux_state(s);
    if (!state || !mux_stream(s, pkt->stream_index))
        return -ENOMEM;
    Stream *st = s->streams[pkt->stream_index];
    // Added before avoid_negative_ts, so that the shift is chosen from the timestamps as they will
    // be written.
    if (s->output_ts_offset) {
        const int64_t offset = rescale_q(s->output_ts_offset, TIME_BASE_Q, st->time_base);
        if (offset != NOPTS && pkt->pts != NOPTS)
            pkt->pts = ts_add_saturating(pkt->pts, offset);
        if (offset != NOPTS && pkt->dts != NOPTS)
            pkt->dts = ts_add_saturating(pkt->dts, offset);
    }
    avoid_negative_ts(s, state, st, pkt);

    int ret = call_muxer(s, pkt);
    if (s->pb) {
        if (ret < 0)
            return ret;
        // The muxer may report success although the byte stream has failed, so the stream's own
        // error counts too. It is checked again below because flushing can bring up a new one.
        if (s->pb->error < 0)
            return s->pb->error;
        apply_flush_policy(s);
        if (s->pb->error < 0)
            return s->pb->error;
    }
    if (ret >= 0)
        state->streams[pkt->stream_index].nb_frames++;
    return ret;
}

// The packet's checks and timestamps, then the muxer or the interleaver.
int write_packet_common(FormatContext *s, Stream *st, Packet *pkt, int interleaved)
{
    MuxState *state = mux_state(s);
    if (!state)
        return -ENOMEM;
    if (s->debug & FMT_DEBUG_TS)
        log_message(s, LOG_DEBUG, "%s size:%d dts:%s pts:%s\n", "write_packet_common", pkt->size,
                    ts_to_string(pkt->dts).text, ts_to_string(pkt->pts).text);
    // Has to come before the timestamps, because the reorder buffer uses the duration to
    // extrapolate.
    guess_packet_duration(s, st, pkt);
    // Has to look at the packet before compute_muxer_pkt_fields, which may fill in the very
    // timestamps this warns about.
    warn_missing_timestamps(s, state, st, pkt);
    int ret = compute_muxer_pkt_fields(s, st, pkt);
    if (ret < 0)
        return ret;
    if (!interleaved)
        return write_packet(s, pkt);
    if (pkt->dts == NOPTS && !(s->oformat->flags & FORMAT_NO_TIMESTAMPS))
        return -EINVAL;
    return interleaved_write_packet(s, pkt, 0, 1);
}

// Later steps index s->streams with stream_index unchecked, so a packet has to pass here first.
int check_packet_stream(FormatContext *s, const Packet *pkt)
{
    if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= s->nb_streams) {
        log_message(s, LOG_ERROR, "Invalid packet stream index: %d\n", pkt->stream_index);
        return -EINVAL;
    }
    if (s->streams[pkt->stream_index]->codecpar->codec_type == MEDIA_TYPE_ATTACHMENT) {
        log_message(s, LOG_ERROR, "Received a packet for an attachment stream.\n");
        return -EINVAL;
    }
    return 0;
}

int prepare_input_packet(FormatContext *s, Stream *st, Packet *pkt)
{
    // A null data pointer is accepted only together with size 0.
    if (pkt->size < 0 || (pkt->size > 0 && !pkt->data))
        return -EINVAL;
    MuxStream *ms = mux_stream(s, st->index);
    if (!ms)
        return -ENOMEM;
    // Each packet of an intra-only stream can be decoded by itself, so it is marked as a key even
    // if the caller did not do so.
    if (ms->intra_only)
        pkt->flags |= PKT_FLAG_KEY;
    // A packet without data or side data gets an empty buffer, like any other.
    return packet_make_refcounted(pkt);
}

int check_bitstream(FormatContext *s, Stream *st, const Packet *pkt)
{
    MuxStream *ms = mux_stream(s, st->index);
    if (!ms)
        return -ENOMEM;
    if (!(s->flags & FMT_FLAG_AUTO_BSF) || !s->oformat->check_bitstream || ms->bitstream_checked)
        return 0;
    int ret = s->oformat->check_bitstream(s, st, pkt);
    if (ret < 0)
        return ret;
    // The muxer may have attached a filter meanwhile; look the stream up again.
    ms = mux_stream(s, st->index);
    // A result of 1 settles the matter for this stream; 0 means the muxer is asked again with the
    // next packet.
    if (ms && ret == 1)
        ms->bitstream_checked = 1;
    return ms ? 0 : -ENOMEM;
}

// Both entry points: `pkt` belongs to the muxing core here and is left blank.
int write_frame_internal(FormatContext *s, Packet *pkt, int interleaved)
{
    Stream *st = s->streams[pkt->stream_index];
    int ret = prepare_input_packet(s, st, pkt);
    if (ret >= 0)
        ret = check_bitstream(s, st, pkt);
    if (ret >= 0) {
        // With a filter attached, write_packet_common runs once per packet the filter gives out,
        // not once per packet put in.
        if (mux_stream(s, st->index)->bsf)
            ret = write_packets_from_bsf(s, st, pkt, interleaved);
        else
            ret = write_packet_common(s, st, pkt, interleaved);
    }
    packet_unref(pkt);
    return ret;
}

// A null packet asks muxers that accept it to flush their own buffers.
int flush_muxer(FormatContext *s)
{
    // A muxer that does not accept null packets is left alone, and the result 1 is not an error.
    if (!(s->oformat->internal_flags & FORMAT_INTERNAL_ALLOW_FLUSH))
        return 1;
    int ret = s->oformat->write_packet ? s->oformat->write_packet(s, nullptr) : 0;
    if (s->pb && ret >= 0) {
        if (s->pb->error < 0)
            return s->pb->error;
        apply_flush_policy(s);
        if (s->pb->error < 0)
            ret = s->pb->error;
    }
    return ret;
}

// Release callback of the packet buffer: frees the frame as well as the small allocation holding
// its pointer. The pointer is copied out because data is a plain byte array.
void free_uncoded_frame(void *, uint8_t *data)
{
    Frame *frame;
    std::memcpy(&frame, data, sizeof frame);
    frame_free(&frame);
    mem_free(data);
}

// The frame travels as a packet whose payload is the frame pointer; the packet's buffer owns it.
int wrap_uncoded_frame(Packet *pkt, int stream_index, Frame *frame)
{
    // sizeof frame is the size of the pointer, not of the frame itself.
    auto *data = static_cast<uint8_t *>(mem_allocz(sizeof frame + PACKET_PADDING));
    if (!data) {
        frame_free(&frame);
        return -ENOMEM;
    }
    std::memcpy(data, &frame, sizeof frame);
    // From here the buffer owns both data and frame. If creating it fails, both have to be
    // released by hand.
    pkt->buf = buffer_create(data, sizeof frame, free_uncoded_frame, nullptr, 0);
    if (!pkt->buf) {
        free_uncoded_frame(nullptr, data);
        return -ENOMEM;
    }
    pkt->data = data;
    pkt->size = sizeof frame;
    pkt->stream_index = stream_index;
    pkt->pts = pkt->dts = frame->pts;
    pkt->duration = frame->duration;
    pkt->flags |= PKT_FLAG_UNCODED_FRAME;
    return 0;
}

// Takes over the frame whatever the result: early errors free it directly, and once it is wrapped
// the packet's buffer does. It goes straight to write_packet_common, so uncoded frames bypass the
// bitstream filters.
int write_uncoded_internal(FormatContext *s, int stream_index, Frame *frame, int interleaved)
{
    if (!s || !s->oformat) {
        frame_free(&frame);
        return -EINVAL;
    }
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= s->nb_streams) {
        frame_free(&frame);
        log_message(s, LOG_ERROR, "Invalid packet stream index: %d\n", stream_index);
        return -EINVAL;
    }
    if (!s->oformat->write_uncoded_frame) {
        frame_free(&frame);
        return -ENOSYS;
    }
    // No frame means flush, but only after the stream index and the muxer's support for uncoded
    // frames have been checked.
    if (!frame)
        return interleaved ? av_interleaved_write_frame(s, nullptr) : av_write_frame(s, nullptr);
    MuxState *state = mux_state(s);
    if (!state) {
        frame_free(&frame);
        return -ENOMEM;
    }
    Packet *pkt = state->scratch;
    packet_unref(pkt);
    int ret = wrap_uncoded_frame(pkt, stream_index, frame);
    if (ret < 0)
        return ret;
    ret = check_packet_stream(s, pkt);
    if (ret >= 0) {
        Stream *st = s->streams[stream_index];
        ret = write_packet_common(s, st, pkt, interleaved);
    }
    packet_unref(pkt);
    return ret;
}

} // namespace

void apply_flush_policy(FormatContext *s)
{
    if (!s->pb)
        return;
    // A value of 1, or the flag, pushes the bytes out each time. With -1 only a marker is left in
    // the stream as a possible flush point, and other values do nothing.
    if (s->flush_packets == 1 || (s->flags & FMT_FLAG_FLUSH_PACKETS))
        io_flush(s->pb);
    else if (s->flush_packets == -1 && !(s->oformat->flags & FORMAT_OWN_IO))
        io_write_marker(s->pb, NOPTS, MarkFlush);
}

int init_pts(FormatContext *s)
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const Stream *st = s->streams[i];
        const int type = st->codecpar->codec_type;
        if (type != MEDIA_TYPE_VIDEO && type != MEDIA_TYPE_AUDIO)
            continue;
        // Chosen so that one audio sample adds time_base.den to num: in 1/90000 at 48000 Hz a
        // sample lasts 90000 / 48000 = 1.875 ticks.
        const int64_t den =
            int64_t{st->time_base.num} *
            (type == MEDIA_TYPE_AUDIO ? st->codecpar->sample_rate : st->time_base.den);
        // fraction_add divides by den, so a zero sample rate or time base is refused here.
        if (den < 1)
            return ERR_INVALIDDATA;
        MuxStream *ms = mux_stream(s, static_cast<int>(i));
        if (!ms)
            return -ENOMEM;
        // Starting half a tick up makes val round to the nearest tick instead of down.
        ms->next_pts = {0, den / 2, den};
    }
    MuxState *state = mux_state(s);
    if (!state)
        return -ENOMEM;
    state->negative_ts_status = NEGATIVE_TS_UNKNOWN;
    // The automatic setting is replaced in the context itself, so choose_negative_ts_shift later
    // finds a definite mode.
    if (s->avoid_negative_ts == AVOID_NEG_TS_AUTO)
        s->avoid_negative_ts = (s->oformat->flags & (FORMAT_TS_NEGATIVE | FORMAT_NO_TIMESTAMPS))
                                   ? AVOID_NEG_TS_DISABLED
                                   : AVOID_NEG_TS_MAKE_NON_NEGATIVE;
    if (s->avoid_negative_ts == AVOID_NEG_TS_DISABLED)
        state->negative_ts_status = NEGATIVE_TS_DISABLED;
    return 0;
}

// Hands the packet over once, then keeps asking until the interleaver has nothing ready or fails.
// One new packet can thus release several waiting ones, or none.
int interleaved_write_packet(FormatContext *s, Packet *pkt, int flush, int has_packet)
{
    MuxState *state = mux_state(s);
    if (!state)
        return -ENOMEM;
    InterleaveFn interleave = state->interleave_fn ? state->interleave_fn : interleave_by_dts;
    for (;;) {
        int ret = interleave(s, pkt, flush, has_packet);
        if (ret <= 0)
            return ret;
        // pkt now carries a released packet, not the new input, so it must not be queued again in
        // the next round.
        has_packet = 0;
        ret = write_packet(s, pkt);
        packet_unref(pkt);
        if (ret < 0)
            return ret;
    }
}

int write_packets_from_bsf(FormatContext *s, Stream *st, Packet *pkt, int interleaved)
{
    BSFContext *bsf = mux_stream(s, st->index)->bsf;
    int ret = bsf_put(bsf, pkt);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Failed to send packet to filter %s for stream %d\n",
                    bsf->descriptor->name, st->index);
        return ret;
    }
    // bsf_put has taken the input by now, so the same packet can receive the output. A null pkt
    // brings none, and scratch stands in.
    Packet *out = pkt ? pkt : mux_state(s)->scratch;
    for (;;) {
        ret = bsf_take(bsf, out);
        // The filter either wants more input or is drained; both are a normal end.
        if (ret == -EAGAIN || ret == ERR_EOF)
            return 0;
        if (ret < 0) {
            log_message(s, LOG_ERROR,
                        "Error applying bitstream filters to an output packet for stream #%d: %s\n",
                        st->index, err_str(ret).text);
            return ret;
        }
        // The filter may work in another time base than the stream, while the steps that follow
        // count in the stream's.
        packet_rescale_ts(out, bsf->tb_out, st->time_base);
        out->stream_index = st->index;
        ret = write_packet_common(s, st, out, interleaved);
        // A direct write leaves the packet filled, so it is emptied before the filter uses it
        // again.
        packet_unref(out);
        if (ret < 0)
            return ret;
    }
}

} // namespace zm::detail

using namespace zm::detail;

int av_write_frame(FormatContext *s, Packet *pkt)
{
    if (!s || !s->oformat)
        return -EINVAL;
    // This reaches only the muxer's own buffers; packets waiting in the interleaving queue stay
    // there.
    if (!pkt)
        return flush_muxer(s);
    int ret = check_packet_stream(s, pkt);
    if (ret < 0)
        return ret;
    MuxState *state = mux_state(s);
    if (!state)
        return -ENOMEM;
    // The caller keeps its packet: work on a new reference to the same data.
    Packet *own = state->scratch;
    packet_unref(own);
    ret = packet_ref(own, pkt);
    if (ret < 0)
        return ret;
    // With the flag set, call_muxer would read the packet's bytes as a Frame pointer.
    own->flags &= ~PKT_FLAG_UNCODED_FRAME;
    return write_frame_internal(s, own, 0);
}

// Takes over the caller's reference in every case, errors included, so the caller's packet is
// blank afterwards.
int av_interleaved_write_frame(FormatContext *s, Packet *pkt)
{
    if (!s || !s->oformat) {
        if (pkt)
            packet_unref(pkt);
        return -EINVAL;
    }
    MuxState *state = mux_state(s);
    if (!state) {
        if (pkt)
            packet_unref(pkt);
        return -ENOMEM;
    }
    if (!pkt) {
        log_message(s, LOG_TRACE, "av_interleaved_write_frame FLUSH\n");
        packet_unref(state->scratch);
        // With flush set and no new packet, the interleaver gives out what it holds, and scratch
        // only receives it.
        return interleaved_write_packet(s, state->scratch, 1, 0);
    }
    int ret = check_packet_stream(s, pkt);
    if (ret < 0) {
        packet_unref(pkt);
        return ret;
    }
    Packet *own = state->scratch;
    packet_unref(own);
    packet_move_ref(own, pkt);
    // Frame references enter only through the uncoded-frame functions.
    own->flags &= ~PKT_FLAG_UNCODED_FRAME;
    return write_frame_internal(s, own, 1);
}

int write_uncoded_frame(FormatContext *s, int stream_index, Frame *frame)
{
    return write_uncoded_internal(s, stream_index, frame, 0);
}

// The frame may wait in the interleaving queue; the packet that carries it keeps it alive until
// then.
int interleaved_write_uncoded_frame(FormatContext *s, int stream_index, Frame *frame)
{
    return write_uncoded_internal(s, stream_index, frame, 1);
}
