#include "tools/pipeline/sync_queue.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "codec/packet/packet.h"
#include "codec/packet/packet_fifo.h"
#include "util/assert.h"
#include "util/buffer/container_fifo.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/audio/sample_format.h"
#include "util/audio/samples.h"
#include "util/timestamp.h"

namespace {

// The largest alignment the vector code relies on; audio cut at such a boundary can be handed
// out by reference.
#if defined(__ARM_NEON) || defined(__SSE2__)
constexpr uintptr_t DATA_ALIGN = 16;
#else
constexpr uintptr_t DATA_ALIGN = 8;
#endif

// Alignment of the frames assembled from pieces of several queued frames.
constexpr int ASSEMBLED_ALIGN = 32;

struct SyncQueueStream {
    ContainerFifo *fifo;
    Rational tb;
    uint64_t samples_queued;
    // The largest end timestamp seen, in tb.
    int64_t head_ts;
    int limiting;
    int finished;
    uint64_t frames_sent;
    uint64_t samples_sent;
    uint64_t frames_max;
    // Re-cut audio into frames of this many samples; 0 passes frames as they are.
    int frame_samples;
};

} // namespace

struct SyncQueue {
    SyncQueueType type;
    void *logctx;
    int finished;
    // The limiting stream with the smallest head, -1 while not every limiting stream has one.
    int head_stream;
    // Among finished limiting streams, the one with the smallest head; -1 for none.
    int head_finished_stream;
    int64_t buf_size_us;
    SyncQueueStream *streams;
    unsigned nb_streams;
    int have_limiting;
    uintptr_t align_mask;
};

namespace {

bool is_frames(const SyncQueue *sq)
{
    return sq->type == SYNC_QUEUE_FRAMES;
}

void *object_of(const SyncQueue *sq, SyncQueueFrame frame)
{
    return is_frames(sq) ? static_cast<void *>(frame.f) : static_cast<void *>(frame.p);
}

SyncQueueFrame frame_of(const SyncQueue *sq, void *obj)
{
    SyncQueueFrame frame;
    if (is_frames(sq))
        frame.f = static_cast<Frame *>(obj);
    else
        frame.p = static_cast<Packet *>(obj);
    return frame;
}

int64_t frame_pts(const SyncQueue *sq, SyncQueueFrame frame)
{
    return is_frames(sq) ? frame.f->pts : frame.p->pts;
}

int64_t frame_duration(const SyncQueue *sq, SyncQueueFrame frame)
{
    return is_frames(sq) ? frame.f->duration : frame.p->duration;
}

Rational frame_tb(const SyncQueue *sq, SyncQueueFrame frame)
{
    return is_frames(sq) ? frame.f->time_base : frame.p->time_base;
}

// The audio samples an object counts for (none for packets and video).
uint64_t frame_samples(const SyncQueue *sq, SyncQueueFrame frame)
{
    return is_frames(sq) && frame.f->nb_samples > 0 ? static_cast<uint64_t>(frame.f->nb_samples)
                                                    : 0;
}

// pts + delta, or no timestamp when pts has none or the sum does not fit.
int64_t ts_add(int64_t pts, int64_t delta)
{
    int64_t sum;
    if (pts == NOPTS || delta == NOPTS || __builtin_add_overflow(pts, delta, &sum) || sum == NOPTS)
        return NOPTS;
    return sum;
}

int64_t frame_end(const SyncQueue *sq, SyncQueueFrame frame)
{
    return ts_add(frame_pts(sq, frame), frame_duration(sq, frame));
}

// The duration of `nb_samples` audio samples in the frame's time base.
int64_t samples_duration(const Frame *frame, int64_t nb_samples)
{
    return rescale_q(nb_samples, make_q(1, frame->sample_rate), frame->time_base);
}

const char *head_text(const SyncQueueStream *st, TsText *buf)
{
    *buf = ts_to_time_string(st->head_ts, st->tb);
    return buf->text;
}

bool all_finished(const SyncQueue *sq)
{
    for (unsigned i = 0; i < sq->nb_streams; i++)
        if (!sq->streams[i].finished)
            return false;
    return true;
}

// Ends every other stream that has reached the end of the earliest finished limiting stream.
void finish_secondary(SyncQueue *sq, unsigned stream_idx)
{
    const SyncQueueStream *hfs = &sq->streams[sq->head_finished_stream];
    for (unsigned i = 0; i < sq->nb_streams; i++) {
        SyncQueueStream *other = &sq->streams[i];
        if (i == stream_idx || other->head_ts == NOPTS ||
            compare_ts(other->head_ts, other->tb, hfs->head_ts, hfs->tb) < 0)
            continue;
        if (!other->finished) {
            TsText text;
            log_message(sq->logctx, LOG_DEBUG, "sq: finish secondary %u; head ts %s\n", i,
                        head_text(other, &text));
        }
        other->finished = 1;
    }
}

void finish_stream(SyncQueue *sq, unsigned stream_idx)
{
    SyncQueueStream *st = &sq->streams[stream_idx];
    if (!st->finished) {
        TsText text;
        log_message(sq->logctx, LOG_DEBUG, "sq: finish %u; head ts %s\n", stream_idx,
                    head_text(st, &text));
    }
    st->finished = 1;

    if (st->limiting && st->head_ts != NOPTS) {
        const int hfs = sq->head_finished_stream;
        if (hfs < 0 ||
            compare_ts(st->head_ts, st->tb, sq->streams[hfs].head_ts, sq->streams[hfs].tb) < 0)
            sq->head_finished_stream = static_cast<int>(stream_idx);
        finish_secondary(sq, stream_idx);
    }

    if (!all_finished(sq))
        return;
    sq->finished = 1;
    log_message(sq->logctx, LOG_DEBUG, "sq: finish queue\n");
}

bool head_earlier(const SyncQueue *sq, unsigned a, unsigned b)
{
    const SyncQueueStream *sa = &sq->streams[a];
    const SyncQueueStream *sb = &sq->streams[b];
    return compare_ts(sa->head_ts, sa->tb, sb->head_ts, sb->tb) < 0;
}

void queue_head_update(SyncQueue *sq)
{
    zm_assert(sq->have_limiting);

    if (sq->head_stream < 0) {
        unsigned first_limiting = UINT_MAX;
        // The head is known only once every limiting stream has one.
        for (unsigned i = 0; i < sq->nb_streams; i++) {
            const SyncQueueStream *st = &sq->streams[i];
            if (!st->limiting)
                continue;
            if (st->head_ts == NOPTS)
                return;
            if (first_limiting == UINT_MAX)
                first_limiting = i;
        }
        // UINT_MAX written out so that the message reads the same with any library headers.
        zm_assert(first_limiting < (0x7fffffff * 2U + 1U));
        sq->head_stream = static_cast<int>(first_limiting);
    }

    for (unsigned i = 0; i < sq->nb_streams; i++) {
        const SyncQueueStream *st = &sq->streams[i];
        if (st->limiting && st->head_ts != NOPTS &&
            head_earlier(sq, i, static_cast<unsigned>(sq->head_stream)))
            sq->head_stream = static_cast<int>(i);
    }
}

void stream_update_ts(SyncQueue *sq, unsigned stream_idx, int64_t ts)
{
    SyncQueueStream *st = &sq->streams[stream_idx];
    if (ts == NOPTS || (st->head_ts != NOPTS && st->head_ts >= ts))
        return;
    st->head_ts = ts;

    // Past the end of the earliest finished limiting stream nothing more is wanted.
    const int hfs = sq->head_finished_stream;
    if (hfs >= 0 &&
        compare_ts(sq->streams[hfs].head_ts, sq->streams[hfs].tb, st->head_ts, st->tb) <= 0)
        finish_stream(sq, stream_idx);

    if (st->limiting && (sq->head_stream < 0 || sq->head_stream == static_cast<int>(stream_idx)))
        queue_head_update(sq);
}

void stream_set_tb(SyncQueueStream *st, Rational tb)
{
    zm_assert(!av_container_fifo_can_read(st->fifo));
    if (st->head_ts != NOPTS)
        st->head_ts = rescale_q(st->head_ts, st->tb, tb);
    st->tb = tb;
}

// Whether samples of the two frames can be joined into one frame.
bool same_sample_layout(const Frame *a, const Frame *b)
{
    return a->format == b->format && a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// A stream that re-cuts audio joins samples of successive frames, so they must agree with what
// is queued (another layout would overrun the assembled frame's planes).
bool fits_recut_stream(const SyncQueue *sq, const SyncQueueStream *st, const Frame *frame)
{
    const size_t queued = av_container_fifo_can_read(st->fifo);
    if (!st->frame_samples || !queued)
        return true;
    void *newest;
    container_fifo_peek(st->fifo, &newest, queued - 1);
    return same_sample_layout(static_cast<Frame *>(newest), frame);
}

// ---- receiving

// Whether every plane pointer and the plane size are aligned, so that references into the frame
// can be handed out as they are.
bool frame_is_aligned(const SyncQueue *sq, const Frame *frame)
{
    zm_assert(sq->align_mask);
    const int planes = sample_fmt_is_planar(frame->format) ? frame->ch_layout.nb_channels : 1;
    for (int i = 0; i < planes; i++)
        if (reinterpret_cast<uintptr_t>(frame->extended_data[i]) & sq->align_mask)
            return false;
    const int linesize = frame->linesize[0];
    return !(static_cast<uintptr_t>(linesize) & sq->align_mask) && linesize > 0 &&
           sq->align_mask < static_cast<uintptr_t>(linesize);
}

// Drops the first `nb_samples` samples of the frame by moving its plane pointers forward.
void offset_audio(Frame *f, int nb_samples)
{
    const int planar = sample_fmt_is_planar(f->format);
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    const int bps = bytes_per_sample(f->format);
    const int64_t offset =
        static_cast<int64_t>(nb_samples) * bps * (planar ? 1 : f->ch_layout.nb_channels);

    zm_assert(bps > 0);
    zm_assert(nb_samples < f->nb_samples);

    for (int i = 0; i < planes; i++) {
        f->extended_data[i] += offset;
        if (i < NUM_DATA_POINTERS)
            f->data[i] = f->extended_data[i];
    }
    f->linesize[0] -= static_cast<int>(offset);
    f->nb_samples -= nb_samples;
    f->duration = samples_duration(f, f->nb_samples);
    f->pts = ts_add(f->pts, samples_duration(f, nb_samples));
}

// Fills the blank `dst` with `nb_samples` samples copied from successive queued frames.
int assemble_samples(SyncQueueStream *st, Frame *dst, int nb_samples)
{
    void *obj;
    container_fifo_peek(st->fifo, &obj, 0);
    const Frame *src = static_cast<Frame *>(obj);

    dst->format = src->format;
    dst->nb_samples = nb_samples;
    int ret = layout_copy(&dst->ch_layout, &src->ch_layout);
    if (ret >= 0)
        ret = frame_get_buffer(dst, ASSEMBLED_ALIGN);
    if (ret >= 0)
        ret = frame_copy_props(dst, src);
    if (ret < 0) {
        frame_unref(dst);
        return ret;
    }

    int copied = 0;
    while (copied < nb_samples) {
        container_fifo_peek(st->fifo, &obj, 0);
        Frame *frame = static_cast<Frame *>(obj);
        zm_assert(frame->nb_samples > 0);
        const int take = std::min(frame->nb_samples, nb_samples - copied);
        ret = samples_copy(dst->extended_data, frame->extended_data, copied, 0, take,
                           frame->ch_layout.nb_channels, frame->format);
        if (ret < 0) {
            frame_unref(dst);
            return ret;
        }
        if (take < frame->nb_samples)
            offset_audio(frame, take);
        else
            container_fifo_drain(st->fifo, 1);
        copied += take;
    }
    dst->duration = samples_duration(dst, nb_samples);
    return 0;
}

// Hands out `nb_samples` samples of a re-cut audio stream: the oldest frame itself or a
// reference to its start when the alignment allows it, else a frame assembled by copying.
int receive_samples(SyncQueue *sq, SyncQueueStream *st, Frame *dst, unsigned nb_samples)
{
    void *obj;
    container_fifo_peek(st->fifo, &obj, 0);
    Frame *src = static_cast<Frame *>(obj);
    const bool aligned = frame_is_aligned(sq, src);

    const auto src_samples = static_cast<unsigned>(src->nb_samples);
    if (aligned && nb_samples == src_samples) {
        container_fifo_read(st->fifo, dst);
    } else if (aligned && nb_samples < src_samples) {
        const int ret = frame_ref(dst, src);
        if (ret < 0)
            return ret;
        dst->nb_samples = static_cast<int>(nb_samples);
        dst->duration = samples_duration(dst, nb_samples);
        offset_audio(src, static_cast<int>(nb_samples));
    } else {
        zm_assert(st->samples_queued >= nb_samples);
        const int ret = assemble_samples(st, dst, static_cast<int>(nb_samples));
        if (ret < 0)
            return ret;
    }
    st->samples_queued -= nb_samples;
    return 0;
}

// The answer of a stream that holds nothing releasable now.
int nothing_to_release(const SyncQueue *sq, const SyncQueueStream *st)
{
    const bool drained = st->finished && !av_container_fifo_can_read(st->fifo);
    return sq->finished || drained ? ERR_EOF : -EAGAIN;
}

// Whether an object ending at `ts` (in the stream's time base) is no later than the head.
bool may_release(const SyncQueue *sq, const SyncQueueStream *st, int64_t ts)
{
    if (ts == NOPTS || !sq->have_limiting)
        return true;
    if (sq->head_stream < 0)
        return false;
    const SyncQueueStream *head = &sq->streams[sq->head_stream];
    return compare_ts(ts, st->tb, head->head_ts, head->tb) <= 0;
}

int receive_for_stream(SyncQueue *sq, unsigned stream_idx, SyncQueueFrame frame)
{
    SyncQueueStream *st = &sq->streams[stream_idx];
    if (!av_container_fifo_can_read(st->fifo))
        return nothing_to_release(sq, st);

    auto nb_samples = static_cast<unsigned>(st->frame_samples);
    if (nb_samples && st->samples_queued < nb_samples) {
        if (!st->finished)
            return sq->finished ? ERR_EOF : -EAGAIN;
        // The stream's last frame is whatever is left.
        nb_samples = static_cast<unsigned>(st->samples_queued);
    }

    void *obj;
    container_fifo_peek(st->fifo, &obj, 0);
    const SyncQueueFrame oldest = frame_of(sq, obj);
    const int64_t ts = nb_samples ? ts_add(oldest.f->pts, samples_duration(oldest.f, nb_samples))
                                  : frame_end(sq, oldest);
    if (!may_release(sq, st, ts))
        return nothing_to_release(sq, st);

    if (nb_samples) {
        const int ret = receive_samples(sq, st, frame.f, nb_samples);
        if (ret < 0)
            return ret;
    } else {
        container_fifo_read(st->fifo, object_of(sq, frame));
        zm_assert(st->samples_queued >= frame_samples(sq, frame));
        st->samples_queued -= frame_samples(sq, frame);
    }

    TsText ts_text = ts_to_time_string(ts, st->tb);
    TsText head_ts_text;
    const char *head_ts = "N/A";
    if (sq->head_stream >= 0)
        head_ts = head_text(&sq->streams[sq->head_stream], &head_ts_text);
    log_message(sq->logctx, LOG_DEBUG, "sq: receive %u ts %s queue head %d ts %s\n", stream_idx,
                ts_text.text, sq->head_stream, head_ts);
    return 0;
}

// One pass: the given stream, or every stream in order until one releases something.
int receive_internal(SyncQueue *sq, int stream_idx, SyncQueueFrame frame)
{
    if (stream_idx >= 0) {
        const int ret = receive_for_stream(sq, static_cast<unsigned>(stream_idx), frame);
        return ret < 0 ? ret : stream_idx;
    }
    unsigned nb_eof = 0;
    for (unsigned i = 0; i < sq->nb_streams; i++) {
        const int ret = receive_for_stream(sq, i, frame);
        if (ret == ERR_EOF)
            nb_eof++;
        else if (ret != -EAGAIN)
            return ret < 0 ? ret : static_cast<int>(i);
    }
    return nb_eof == sq->nb_streams ? ERR_EOF : -EAGAIN;
}

// The oldest queued end timestamp of the stream, or no timestamp.
int64_t oldest_end(const SyncQueue *sq, const SyncQueueStream *st)
{
    const size_t queued = av_container_fifo_can_read(st->fifo);
    for (size_t i = 0; i < queued; i++) {
        void *obj;
        container_fifo_peek(st->fifo, &obj, i);
        const int64_t ts = frame_end(sq, frame_of(sq, obj));
        if (ts != NOPTS)
            return ts;
    }
    return NOPTS;
}

// When the stream has buffered more than the buffering duration, moves the heads of the streams
// behind it up to its oldest queued object, so that a silent stream stops holding it back.
void overflow_heartbeat(SyncQueue *sq, unsigned stream_idx)
{
    const SyncQueueStream *st = &sq->streams[stream_idx];
    const int64_t tail = oldest_end(sq, st);
    if (tail == NOPTS || tail >= st->head_ts)
        return;
    int64_t span;
    if (!__builtin_sub_overflow(st->head_ts, tail, &span) &&
        rescale_q(span, st->tb, TIME_BASE_Q) < sq->buf_size_us)
        return;

    const Rational tb = st->tb;
    const int64_t ts = tail + 1;
    for (unsigned i = 0; i < sq->nb_streams; i++) {
        SyncQueueStream *other = &sq->streams[i];
        if (i == stream_idx || other->finished)
            continue;
        if (other->head_ts != NOPTS && compare_ts(other->head_ts, other->tb, ts, tb) >= 0)
            continue;
        int64_t new_head = rescale_q(ts, tb, other->tb);
        const int64_t next = ts_add(other->head_ts, 1);
        if (next != NOPTS && next > new_head)
            new_head = next;
        TsText old_text;
        log_message(sq->logctx, LOG_DEBUG, "sq: %u overflow heardbeat %s -> %s\n", i,
                    head_text(other, &old_text), ts_to_time_string(new_head, other->tb).text);
        stream_update_ts(sq, i, new_head);
    }
}

// The stream with the largest head timestamp, or -1 when none has one.
int stream_with_latest_head(const SyncQueue *sq)
{
    int latest = -1;
    for (unsigned i = 0; i < sq->nb_streams; i++) {
        if (sq->streams[i].head_ts == NOPTS)
            continue;
        if (latest < 0 || head_earlier(sq, static_cast<unsigned>(latest), i))
            latest = static_cast<int>(i);
    }
    return latest;
}

} // namespace

SyncQueue *sq_alloc(SyncQueueType type, int64_t buf_size_us, void *logctx)
{
    auto *sq = static_cast<SyncQueue *>(mem_allocz(sizeof(SyncQueue)));
    if (!sq)
        return nullptr;
    sq->type = type;
    sq->buf_size_us = buf_size_us;
    sq->logctx = logctx;
    sq->head_stream = -1;
    sq->head_finished_stream = -1;
    return sq;
}

void sq_free(SyncQueue **psq)
{
    if (!psq || !*psq)
        return;
    SyncQueue *sq = *psq;
    for (unsigned i = 0; i < sq->nb_streams; i++)
        container_fifo_free(&sq->streams[i].fifo);
    mem_free(sq->streams);
    mem_freep(psq);
}

int sq_add_stream(SyncQueue *sq, int limiting)
{
    if (sq->nb_streams >= INT_MAX)
        return -EINVAL;
    auto *streams = static_cast<SyncQueueStream *>(
        mem_realloc_array(sq->streams, sq->nb_streams + 1, sizeof(*sq->streams)));
    if (!streams)
        return -ENOMEM;
    sq->streams = streams;

    SyncQueueStream *st = &sq->streams[sq->nb_streams];
    *st = SyncQueueStream{};
    st->fifo = is_frames(sq) ? container_fifo_alloc_frame(0) : container_fifo_alloc_packet(0);
    if (!st->fifo)
        return -ENOMEM;
    st->tb = make_q(1, 1);
    st->head_ts = NOPTS;
    st->frames_max = UINT64_MAX;
    st->limiting = !!limiting;
    sq->have_limiting |= st->limiting;
    return static_cast<int>(sq->nb_streams++);
}

void sq_limit_frames(SyncQueue *sq, unsigned stream_idx, uint64_t max_frames)
{
    zm_assert(stream_idx < sq->nb_streams);
    SyncQueueStream *st = &sq->streams[stream_idx];
    st->frames_max = max_frames;
    if (st->frames_sent >= st->frames_max)
        finish_stream(sq, stream_idx);
}

void sq_frame_samples(SyncQueue *sq, unsigned stream_idx, int frame_samples)
{
    zm_assert(sq->type == SYNC_QUEUE_FRAMES);
    zm_assert(stream_idx < sq->nb_streams);
    sq->streams[stream_idx].frame_samples = frame_samples > 0 ? frame_samples : 0;
    sq->align_mask = DATA_ALIGN - 1;
}

int sq_send(SyncQueue *sq, unsigned stream_idx, SyncQueueFrame frame)
{
    zm_assert(stream_idx < sq->nb_streams);
    SyncQueueStream *st = &sq->streams[stream_idx];

    if (!object_of(sq, frame)) {
        log_message(sq->logctx, LOG_DEBUG, "sq: %u EOF\n", stream_idx);
        finish_stream(sq, stream_idx);
        return 0;
    }
    if (st->finished)
        return ERR_EOF;

    const Rational tb = frame_tb(sq, frame);
    zm_assert(tb.num > 0 && tb.den > 0);
    if (rational_cmp(tb, st->tb))
        stream_set_tb(st, tb);

    const uint64_t nb_samples = frame_samples(sq, frame);
    if (nb_samples) {
        if (frame.f->sample_rate <= 0 || !fits_recut_stream(sq, st, frame.f))
            return -EINVAL;
        frame.f->duration = samples_duration(frame.f, static_cast<int64_t>(nb_samples));
    }
    const int64_t ts = frame_end(sq, frame);

    log_message(sq->logctx, LOG_DEBUG, "sq: send %u ts %s\n", stream_idx,
                ts_to_time_string(ts, st->tb).text);

    const int ret = container_fifo_write(st->fifo, object_of(sq, frame), 0);
    if (ret < 0)
        return ret;

    stream_update_ts(sq, stream_idx, ts);

    st->samples_queued += nb_samples;
    st->samples_sent += nb_samples;
    if (st->frame_samples)
        st->frames_sent = st->samples_sent / st->frame_samples;
    else
        st->frames_sent++;
    if (st->frames_sent >= st->frames_max) {
        log_message(sq->logctx, LOG_DEBUG, "sq: %u frames_max %lu reached\n", stream_idx,
                    st->frames_max);
        finish_stream(sq, stream_idx);
    }
    return 0;
}

int sq_receive(SyncQueue *sq, int stream_idx, SyncQueueFrame frame)
{
    zm_assert(stream_idx < 0 || static_cast<unsigned>(stream_idx) < sq->nb_streams);
    int ret = receive_internal(sq, stream_idx, frame);
    if (ret != -EAGAIN)
        return ret;

    // Nothing is releasable: a stream far ahead may be waiting for one that sends nothing.
    const int overflowed = stream_idx >= 0 ? stream_idx : stream_with_latest_head(sq);
    if (overflowed < 0)
        return -EAGAIN;
    overflow_heartbeat(sq, static_cast<unsigned>(overflowed));
    return receive_internal(sq, stream_idx, frame);
}
