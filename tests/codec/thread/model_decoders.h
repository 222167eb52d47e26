// Test-only decoders that behave like real ones under frame and slice threading, and the harness
// that runs a packet list through a decoder and records what comes out.
//
// Pictures are gray, one byte per pixel. Packet bytes: [0] seed, [1] reference (0 none, 1 the last
// picture, 2 the one before), [2] behaviour flags, optionally [3] width / 8 and [4] height / 8 (a
// parameter change). Every row of a picture mixes its seed with row y + 1 of the reference, so a
// decoder that did not wait for the reference's rows gives different pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "codec/thread/frame_thread.h"
#include "codec/thread/slice_thread.h"
#include "support/codec_objects.h"
#include "tests/support/test_codec.h"
#include "util/buffer/refobject.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hash.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::test::model {

// Behaviour flags (packet byte 2).
constexpr uint8_t FAIL_MIDWAY = 1;     // give up after half the rows (the rest is zeroed)
constexpr uint8_t AWAIT_OWN = 2;       // wait on rows of its own picture no one will report
constexpr uint8_t SLOW_ROWS = 4;       // take time per row
constexpr uint8_t SETUP_TWICE = 8;     // declare the set-up finished twice
constexpr uint8_t LATE_BUFFER = 16;    // ask for a second buffer after the set-up
constexpr uint8_t AWAIT_FOREVER = 32;  // wait on a reference row beyond the picture

// The size open_decoder starts with; packets of five or more bytes replace it.
constexpr int kWidth = 24;
constexpr int kHeight = 32;

// Written on a decoding thread and read by the test, hence atomic.
inline std::atomic<int> late_buffer_result{0};

// After ref_init both slots own a frame until ref_close, and an empty slot is one whose f->buf[0]
// is null. A packet's reference 1 means refs[0] and 2 means refs[1].
struct RefPriv {
    ThreadFrame refs[2]; // the last picture, the one before
};

// The frame has no buffers and no progress yet. f is null if the allocation failed, which callers
// have to test.
inline ThreadFrame new_thread_frame()
{
    return ThreadFrame{frame_alloc(), nullptr};
}

// The release comes first because it needs the frame that frame_free takes away.
inline void free_thread_frame(ThreadFrame *f)
{
    thread_release_buffer(f);
    frame_free(&f->f);
}

inline int ref_init(CodecContext *ctx)
{
    auto *p = static_cast<RefPriv *>(ctx->priv_data);
    for (ThreadFrame &r : p->refs)
        if (!(r = new_thread_frame()).f)
            return -ENOMEM;
    ctx->pix_fmt = PIX_FMT_GRAY;
    return 0;
}

inline int ref_close(CodecContext *ctx)
{
    auto *p = static_cast<RefPriv *>(ctx->priv_data);
    for (ThreadFrame &r : p->refs)
        free_thread_frame(&r);
    return 0;
}

// Drops the pictures but keeps the frames, so decoding can go on without another ref_init. The
// next packet then finds no reference.
inline void ref_flush(CodecContext *ctx)
{
    auto *p = static_cast<RefPriv *>(ctx->priv_data);
    for (ThreadFrame &r : p->refs)
        thread_release_buffer(&r);
}

// Makes n slots of dst mirror src. An empty source slot empties the destination as well; otherwise
// the thread would keep an older picture and use it as a reference. Stops at the first failure,
// leaving later slots as they were.
inline int copy_refs(ThreadFrame *dst, const ThreadFrame *src, int n)
{
    for (int i = 0; i < n; i++) {
        if (!src[i].f->buf[0]) {
            thread_release_buffer(&dst[i]);
            continue;
        }
        int ret = thread_frame_ref(&dst[i], &src[i]);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Hands the references on to the next thread's context. The source may still be decoding rows, but
// ref_decode no longer changes its refs once it has called zm_thread_finish_setup.
inline int ref_update(CodecContext *dst, const CodecContext *src)
{
    return copy_refs(static_cast<RefPriv *>(dst->priv_data)->refs,
                     static_cast<const RefPriv *>(src->priv_data)->refs, 2);
}

// Fills rows of `cur` from the seed and the reference, reporting each row; stops early (rows
// zeroed) with FAIL_MIDWAY. 0 or ERR_INVALIDDATA.
inline int decode_rows(const ThreadFrame *cur, const ThreadFrame *ref, int seed, uint8_t flags)
{
    Frame *f = cur->f;
    const int rows = flags & FAIL_MIDWAY ? f->height / 2 : f->height;
    for (int y = 0; y < f->height; y++) {
        uint8_t *row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        if (y >= rows) {
            // Zeroed rows are not reported, so a thread waiting for one is not released by this
            // loop.
            std::memset(row, 0, static_cast<size_t>(f->width));
            continue;
        }
        const uint8_t *ref_row = nullptr;
        int ref_w = 0;
        if (ref && ref->f->buf[0]) {
            // Clamped to the reference's last row: with a 16-row reference, rows 14 and up read
            // row 15. Without the clamp the last row would wait for, and read, a row outside the
            // picture.
            const int ry = std::min(y + 1, ref->f->height - 1);
            thread_await_progress(ref->progress, flags & AWAIT_FOREVER ? INT_MAX - 1 : ry, 0);
            ref_row = ref->f->data[0] + static_cast<ptrdiff_t>(ry) * ref->f->linesize[0];
            ref_w = ref->f->width;
        }
        if (flags & SLOW_ROWS)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        for (int x = 0; x < f->width; x++) {
            // Seed 14, x 2 and y 3 give 98 + 6 + 15 = 119. If the reference is intra with seed 1,
            // its row 4 holds 7 + 6 + 20 = 33 at x 2, so the pixel becomes 152. Larger sums wrap
            // at 256.
            int v = seed * 7 + x * 3 + y * 5;
            // Columns beyond a narrower reference use its last one.
            if (ref_row)
                v += ref_row[std::min(x, ref_w - 1)];
            row[x] = static_cast<uint8_t>(v);
        }
        // Reported after the row is written; earlier, a waiting thread could read unfinished
        // pixels.
        thread_report_progress(cur->progress, y, 0);
    }
    thread_report_progress(cur->progress, f->height, 1);
    return rows == f->height ? 0 : ERR_INVALIDDATA;
}

// Gets a buffer, takes the reference, updates the reference list and then declares the set-up
// finished before decoding rows. From that call on the next thread may copy p->refs, so they must
// not change any more.
inline int ref_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return 0;
    if (pkt->size < 3)
        return ERR_INVALIDDATA;
    auto *p = static_cast<RefPriv *>(ctx->priv_data);
    const int seed = pkt->data[0], which = pkt->data[1];
    const uint8_t flags = pkt->data[2];
    // Has to happen before the buffer is requested, so that the picture is allocated with the new
    // size. Bytes 5 and 2 give 40x16.
    if (pkt->size >= 5) {
        ctx->width = ctx->coded_width = pkt->data[3] * 8;
        ctx->height = ctx->coded_height = pkt->data[4] * 8;
    }

    // Borrows the caller's frame. That is why just the progress reference is given up at the end,
    // while the buffer stays with frame.
    ThreadFrame cur{frame, nullptr};
    int ret = thread_get_buffer_progress(ctx, &cur, 0);
    if (ret < 0)
        return ret;
    ThreadFrame ref = new_thread_frame();
    if (!ref.f)
        return -ENOMEM;
    // Takes its own reference before the list shifts, since refs[1] is about to be overwritten. A
    // number above 2 or an empty slot leaves ref empty, and the picture is decoded as intra.
    if (which >= 1 && which <= 2 && p->refs[which - 1].f->buf[0])
        ret = thread_frame_ref(&ref, &p->refs[which - 1]);
    // The new picture becomes the last reference before the next thread may start.
    if (ret >= 0)
        ret = thread_frame_ref(&p->refs[1], &p->refs[0]);
    // Comes after refs[0] was copied to refs[1]; the other way round both slots would hold the new
    // picture.
    if (ret >= 0)
        ret = thread_frame_ref(&p->refs[0], &cur);
    if (ret >= 0) {
        zm_thread_finish_setup(ctx);
        if (flags & SETUP_TWICE)
            zm_thread_finish_setup(ctx);
        if (flags & LATE_BUFFER) {
            Frame *extra = frame_alloc();
            // The result is kept for the test and not returned, so the packet still decodes.
            late_buffer_result = thread_get_buffer(ctx, extra, 0);
            frame_free(&extra);
        }
        if (flags & AWAIT_OWN)
            thread_await_progress(cur.progress, cur.f->height + 5, 0);
        ret = decode_rows(&cur, &ref, seed, flags);
    }
    free_thread_frame(&ref);
    ThreadProgress *progress = cur.progress;
    refobj_unref(&progress);
    if (ret < 0)
        return ret;
    frame->pts = pkt->pts;
    *got = 1;
    return pkt->size;
}

// ---- delayed output with reordering ----

// Packets as above; byte 0 is also the display number. Up to kReorderDepth pictures wait, and the
// one with the smallest display number leaves when the list is fuller, or while draining.
constexpr int kReorderDepth = 2;

// held and held_order run in parallel, with the first nb_held entries in use. At most
// kReorderDepth pictures stay between packets; the extra slot takes the new one before another
// leaves.
struct ReorderPriv {
    ThreadFrame last;
    ThreadFrame held[kReorderDepth + 1];
    int held_order[kReorderDepth + 1];
    int nb_held;
};

inline int reorder_init(CodecContext *ctx)
{
    auto *p = static_cast<ReorderPriv *>(ctx->priv_data);
    if (!(p->last = new_thread_frame()).f)
        return -ENOMEM;
    for (ThreadFrame &h : p->held)
        if (!(h = new_thread_frame()).f)
            return -ENOMEM;
    ctx->pix_fmt = PIX_FMT_GRAY;
    ctx->has_b_frames = kReorderDepth;
    return 0;
}

inline int reorder_close(CodecContext *ctx)
{
    auto *p = static_cast<ReorderPriv *>(ctx->priv_data);
    free_thread_frame(&p->last);
    for (ThreadFrame &h : p->held)
        free_thread_frame(&h);
    return 0;
}

// nb_held has to be cleared with the slots, or the next picture would be added behind entries that
// have none.
inline void reorder_flush(CodecContext *ctx)
{
    auto *p = static_cast<ReorderPriv *>(ctx->priv_data);
    thread_release_buffer(&p->last);
    for (ThreadFrame &h : p->held)
        thread_release_buffer(&h);
    p->nb_held = 0;
}

// Unused slots are copied too, so they end up empty in dst as in src. The numbers and the count
// travel with the pictures, because the next thread picks its output from them.
inline int reorder_update(CodecContext *dst, const CodecContext *src)
{
    auto *d = static_cast<ReorderPriv *>(dst->priv_data);
    auto *s = static_cast<const ReorderPriv *>(src->priv_data);
    int ret = copy_refs(&d->last, &s->last, 1);
    if (ret >= 0)
        ret = copy_refs(d->held, s->held, kReorderDepth + 1);
    std::copy(std::begin(s->held_order), std::end(s->held_order), d->held_order);
    d->nb_held = s->nb_held;
    return ret;
}

// Moves the held picture with the smallest display number into `frame`.
inline int output_smallest(ReorderPriv *p, Frame *frame)
{
    // Needs at least one held picture. With numbers {3, 1, 2} best becomes 1, the list closes up
    // to {3, 2} and nb_held drops to 2.
    int best = 0;
    for (int i = 1; i < p->nb_held; i++)
        if (p->held_order[i] < p->held_order[best])
            best = i;
    int ret = frame_ref(frame, p->held[best].f);
    frame->pts = p->held_order[best];
    // frame has its own reference by now, so the slot can be emptied.
    thread_release_buffer(&p->held[best]);
    for (int i = best; i + 1 < p->nb_held; i++) {
        // Swapping carries the emptied slot to the end with its frame, ready for a later picture.
        // The number is just copied down, as it is set anew when that slot is filled.
        std::swap(p->held[i], p->held[i + 1]);
        p->held_order[i] = p->held_order[i + 1];
    }
    p->nb_held--;
    return ret;
}

// Byte 1 is ignored: a picture references the last decoded one if there is one. Both last and the
// held list are updated before zm_thread_finish_setup, so the next thread copies the state this
// packet leaves.
inline int reorder_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    auto *p = static_cast<ReorderPriv *>(ctx->priv_data);
    // While draining, an empty packet takes out one held picture. Returning 0 without setting got
    // means none is left.
    if (!pkt->size) {
        if (!p->nb_held)
            return 0;
        int ret = output_smallest(p, frame);
        *got = ret >= 0;
        return ret;
    }
    if (pkt->size < 3)
        return ERR_INVALIDDATA;
    // At most kReorderDepth pictures are held at this point, so this slot exists and is free.
    ThreadFrame *cur = &p->held[p->nb_held];
    int ret = thread_get_buffer_progress(ctx, cur, 0);
    if (ret < 0)
        return ret;
    p->held_order[p->nb_held++] = pkt->data[0];
    ThreadFrame ref = new_thread_frame();
    if (!ref.f)
        return -ENOMEM;
    // A further reference to the new picture, used for decoding its rows. output_smallest may move
    // or empty the slot cur points to, for instance when the new picture has the smallest number
    // itself.
    ThreadFrame own = new_thread_frame();
    if (!own.f) {
        free_thread_frame(&ref);
        return -ENOMEM;
    }
    if (p->last.f->buf[0])
        ret = thread_frame_ref(&ref, &p->last);
    if (ret >= 0)
        ret = thread_frame_ref(&p->last, cur);
    if (ret >= 0)
        ret = thread_frame_ref(&own, cur);
    // After packets 0, 3 and 1 three pictures are held, so 0 leaves. The picture that leaves can
    // be the new one, whose rows are filled in below through own.
    if (ret >= 0 && p->nb_held > kReorderDepth) {
        ret = output_smallest(p, frame);
        *got = ret >= 0;
    }
    if (ret >= 0) {
        zm_thread_finish_setup(ctx);
        ret = decode_rows(&own, &ref, pkt->data[0], pkt->data[2]);
    }
    free_thread_frame(&ref);
    free_thread_frame(&own);
    // got may already be set by the output step even though the rows failed later.
    if (ret < 0) {
        *got = 0;
        return ret;
    }
    return pkt->size;
}

// ---- slice threading ----

struct SliceJob {
    Frame *frame;
    int seed;
    std::atomic<int> *threads_seen; // one counter per thread number, 64 entries
    int nb_threads;
};

// Fills rows jobnr * 4 to jobnr * 4 + 3, cut at the height, so bands never share a row. The result
// jobnr * 2 lets the caller check that it was stored at the right index.
inline int slice_band(CodecContext *, void *arg, int jobnr, int threadnr)
{
    auto *job = static_cast<SliceJob *>(arg);
    // A bad thread number must not index the counters. Number 4 with 4 threads returns -1004,
    // which fails the caller's check.
    if (threadnr < 0 || threadnr >= job->nb_threads)
        return -1000 - threadnr;
    job->threads_seen[threadnr]++;
    Frame *f = job->frame;
    for (int y = jobnr * 4; y < std::min(f->height, jobnr * 4 + 4); y++)
        for (int x = 0; x < f->width; x++)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(job->seed * 11 + x * y);
    return jobnr * 2;
}

struct RowArg {
    Frame *frame;
    int row;
};

// Gets no job number, so the row has to come through arg; it is returned for the caller to check.
inline int slice_row_xor(CodecContext *, void *arg)
{
    auto *r = static_cast<RowArg *>(arg);
    uint8_t *row = r->frame->data[0] + r->row * r->frame->linesize[0];
    for (int x = 0; x < r->frame->width; x++)
        row[x] ^= static_cast<uint8_t>(r->row);
    return r->row;
}

// Adds up over packets and is not cleared by the decoder.
inline std::atomic<int> slice_threads_seen[64];

inline int slice_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return 0;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    // Rounds up: 30 rows give 8 bands, the last with 2 rows.
    const int bands = (frame->height + 3) / 4;
    SliceJob job{frame, pkt->data[0], slice_threads_seen, std::max(ctx->threads, 1)};
    // -1 is not a valid result of a band, so a job that did not run is found below.
    std::vector<int> rets(static_cast<size_t>(bands), -1);
    // Must not return before the last band is done: job and rets are local, and the XOR pass below
    // changes the pixels the bands wrote.
    ctx->execute2(ctx, slice_band, &job, rets.data(), bands);
    for (int i = 0; i < bands; i++)
        if (rets[i] != i * 2)
            return ERR_BUG;
    std::vector<RowArg> rows(static_cast<size_t>(frame->height));
    for (int y = 0; y < frame->height; y++)
        rows[static_cast<size_t>(y)] = {frame, y};
    std::vector<int> row_rets(rows.size(), -1);
    // Each job gets the address of its own RowArg, sizeof(RowArg) apart. With seed 2, x 3 and y 5
    // the band wrote 22 + 15 = 37, and 37 ^ 5 gives 32.
    ctx->execute(ctx, slice_row_xor, rows.data(), row_rets.data(), frame->height,
                 sizeof(RowArg));
    for (int y = 0; y < frame->height; y++)
        if (row_rets[static_cast<size_t>(y)] != y)
            return ERR_BUG;
    frame->pts = pkt->pts;
    *got = 1;
    return pkt->size;
}

// ---- an accelerator that is not thread-safe ----

// Set up by the first packet that finds none (as format negotiation would), then handed from
// thread to thread; records any overlap of two threads inside it.
struct AccelState {
    std::atomic<int> busy;
    int pictures; // only ever touched by the thread holding the accelerator
};

inline std::atomic<int> accel_setups{0}, accel_releases{0}, accel_overlaps{0};
inline std::atomic<int> accel_pictures_at_release{0};

// Reads the count while the state still exists; it does not free the state.
inline int accel_uninit(CodecContext *ctx)
{
    accel_releases++;
    accel_pictures_at_release = static_cast<AccelState *>(ctx->internal->hwaccel_priv_data)->pictures;
    return 0;
}

constexpr HWAccel unsafe_accel_record()
{
    // Fields not set below stay zero, so the record claims no capabilities.
    HWAccel a{};
    a.name = "zmtest_unsafe";
    a.pix_fmt = PIX_FMT_GRAY;
    a.priv_data_size = sizeof(AccelState);
    a.uninit = accel_uninit;
    return a;
}
inline const HWAccel unsafe_accel = unsafe_accel_record();

inline int accel_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    // A thread that was handed the accelerator finds hwaccel set and skips this. The state is
    // allocated zeroed, so busy and pictures start at 0.
    if (pkt->size && !ctx->hwaccel) {
        ctx->internal->hwaccel_priv_data = mem_allocz(sizeof(AccelState));
        if (!ctx->internal->hwaccel_priv_data)
            return -ENOMEM;
        ctx->hwaccel = &unsafe_accel;
        accel_setups++;
    }
    if (pkt->size) {
        auto *st = static_cast<AccelState *>(ctx->internal->hwaccel_priv_data);
        // exchange returns the old value, so non-zero means another thread has entered and not yet
        // left.
        if (st->busy.exchange(1))
            accel_overlaps++;
        st->pictures++;
        // Lengthens the stay, so two threads let in together are likely to meet.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        st->busy = 0;
    }
    // busy is already cleared, so overlapping row decoding is not counted as an overlap in the
    // accelerator.
    return ref_decode(ctx, frame, got, pkt);
}

// ---- the records ----

constexpr Codec make_video_decoder(const char *name, int caps)
{
    return zm::test::test_codec(name, MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, true,
                                CODEC_CAP_DR1 | caps, CODEC_CB_DECODE);
}

constexpr Codec ref_decoder_record()
{
    Codec c = make_video_decoder("zmtest_refrows", CODEC_CAP_FRAME_THREADS);
    c.priv_data_size = sizeof(RefPriv);
    c.init = ref_init;
    c.close = ref_close;
    c.flush = ref_flush;
    c.cb.decode = ref_decode;
    c.update_thread_context = ref_update;
    return c;
}

constexpr Codec reorder_decoder_record()
{
    // Needs the delay capability because pictures are still held when the packets end, and they
    // leave through empty packets.
    Codec c = make_video_decoder("zmtest_reorder", CODEC_CAP_FRAME_THREADS | CODEC_CAP_DELAY);
    c.priv_data_size = sizeof(ReorderPriv);
    c.init = reorder_init;
    c.close = reorder_close;
    c.flush = reorder_flush;
    c.cb.decode = reorder_decode;
    c.update_thread_context = reorder_update;
    return c;
}

inline int slice_init(CodecContext *ctx)
{
    ctx->pix_fmt = PIX_FMT_GRAY;
    return 0;
}

constexpr Codec slice_decoder_record()
{
    Codec c = make_video_decoder("zmtest_slices", CODEC_CAP_SLICE_THREADS);
    c.init = slice_init;
    c.cb.decode = slice_decode;
    return c;
}

constexpr Codec accel_decoder_record()
{
    // Shares init, close, flush and the state update with ref_decoder, so both should give the
    // same pictures for the same stream.
    Codec c = ref_decoder_record();
    c.name = "zmtest_accel";
    c.cb.decode = accel_decode;
    return c;
}

// Without an update callback: no state travels, so only intra pictures decode alike.
constexpr Codec intra_accel_decoder_record()
{
    Codec c = accel_decoder_record();
    c.name = "zmtest_accel_intra";
    c.update_thread_context = nullptr;
    return c;
}

inline const Codec ref_decoder = ref_decoder_record();
inline const Codec accel_decoder = accel_decoder_record();
inline const Codec intra_accel_decoder = intra_accel_decoder_record();
inline const Codec reorder_decoder = reorder_decoder_record();
inline const Codec slice_decoder = slice_decoder_record();

// ---- the harness ----

struct Picture {
    int width, height;
    int64_t pts;
    uint32_t crc;
    bool operator==(const Picture &) const = default;
};

struct Output {
    std::vector<Picture> pictures;
    std::vector<int> errors; // every failure reported, in order
};

// Hashes the visible width of each row and skips the padding, which may differ between buffers.
inline Picture describe(const Frame *f)
{
    uint32_t crc = 0;
    for (int y = 0; y < f->height; y++)
        crc = crc32_update(crc, f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                           static_cast<size_t>(f->width));
    return Picture{f->width, f->height, f->pts, crc};
}

inline std::vector<uint8_t> packet_bytes(int seed, int ref, uint8_t flags = 0, int w8 = 0,
                                         int h8 = 0)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>(seed), static_cast<uint8_t>(ref), flags};
    // Without a width the packet keeps three bytes and h8 is ignored, so the decoder stays at its
    // current size.
    if (w8) {
        b.push_back(static_cast<uint8_t>(w8));
        b.push_back(static_cast<uint8_t>(h8));
    }
    return b;
}

inline ContextPtr open_decoder(const Codec *codec, int threads, int thread_type = THREAD_FRAME,
                               int debug = 0)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->threads = threads;
    ctx->thread_type = thread_type;
    ctx->debug = debug;
    if (codec_open(ctx.get(), codec, nullptr) < 0)
        ctx.reset();
    return ctx;
}

// Receives every frame available now; false once the stream ended.
inline bool receive_available(CodecContext *ctx, Output *out)
{
    // One frame serves the whole loop, so describe has to take the CRC before the next receive
    // reuses it.
    FramePtr frame(frame_alloc());
    for (;;) {
        int ret = decode_receive_frame(ctx, frame.get());
        if (ret == -EAGAIN)
            return true;
        if (ret == ERR_EOF)
            return false;
        // A failure does not end the loop, so pictures behind it are still collected.
        if (ret < 0)
            out->errors.push_back(ret);
        else
            out->pictures.push_back(describe(frame.get()));
    }
}

inline void send_one(CodecContext *ctx, const std::vector<uint8_t> &bytes, int64_t pts,
                     Output *out)
{
    PacketPtr pkt(packet_alloc());
    packet_new(pkt.get(), static_cast<int>(bytes.size()));
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pts;
    // On -EAGAIN the packet was not taken. Receiving makes room and the same packet is tried
    // again, so the stream has no gap.
    for (;;) {
        int ret = decode_send_packet(ctx, pkt.get());
        if (ret != -EAGAIN) {
            if (ret < 0)
                out->errors.push_back(ret);
            break;
        }
        receive_available(ctx, out);
    }
    receive_available(ctx, out);
}

inline void drain(CodecContext *ctx, Output *out)
{
    decode_send_packet(ctx, nullptr);
    // -EAGAIN does not end the drain; it goes on until the decoder reports ERR_EOF.
    while (receive_available(ctx, out)) {
    }
}

// The packet index becomes the pts, so runs with different thread counts have comparable
// timestamps. The context is left at the end of its stream; the tests call codec_flush before
// using it again.
inline Output decode_stream(CodecContext *ctx, const std::vector<std::vector<uint8_t>> &packets)
{
    Output out;
    for (size_t i = 0; i < packets.size(); i++)
        send_one(ctx, packets[i], static_cast<int64_t>(i), &out);
    drain(ctx, &out);
    return out;
}

inline Output decode_with(const Codec *codec, int threads,
                          const std::vector<std::vector<uint8_t>> &packets,
                          int thread_type = THREAD_FRAME)
{
    ContextPtr ctx = open_decoder(codec, threads, thread_type);
    // A failed open gives an error and no pictures, so it cannot pass for a run without errors.
    if (!ctx)
        return Output{{}, {-1}};
    return decode_stream(ctx.get(), packets);
}

} // namespace zm::test::model
