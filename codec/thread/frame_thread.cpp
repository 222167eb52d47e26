// Frame threading for decoders: the worker threads with their context copies, submission of
// packets in turn, collection of frames in packet order, progress between pictures, flushing and
// freeing in every state.
#include "codec/thread/frame_thread.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/decode/decode.h"
#include "codec/decode/decode_internal.h"
#include "codec/packet/packet.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/buffer/refobject.h"

namespace zm::detail {

enum ThreadState : int {
    STATE_INPUT_READY = 0,    // idle, waiting for a packet
    STATE_SETTING_UP = 1,     // decoding before the codec declared its set-up finished
    STATE_SETUP_FINISHED = 2, // decoding; the next thread may copy the state
};

struct FrameThreadContext;

// A growing list of frames.
struct FrameList {
    Frame **frames = nullptr;
    int count = 0;
    int head = 0; // frames before it were taken out
    int capacity = 0;
};

struct FrameThread {
    FrameThreadContext *parent = nullptr;
    pthread_t thread{};
    bool thread_started = false;
    bool thread_inited = false; // the codec's close must run on the copy
    CodecContext *avctx = nullptr;

    // Held by the worker while it decodes; guards the packet, the die flag and submission.
    std::mutex mutex;
    std::condition_variable input_cond;
    // Guards progress values and the later state changes.
    std::mutex progress_mutex;
    std::condition_variable progress_cond; // progress or set-up finished
    std::condition_variable output_cond;   // back to input ready

    std::atomic<int> state{STATE_INPUT_READY};
    Packet *avpkt = nullptr;
    bool packet_taken = false;
    FrameList frames;
    int result = 0;
    bool die = false;
    bool hwaccel_serializing = false;
    bool async_serializing = false;
    bool hwaccel_stashed = false; // this packet's set-up handed the accelerator state on

    // Progress records allocated while decoding the current packet (one reference each).
    ThreadProgress **owned = nullptr;
    int nb_owned = 0, owned_capacity = 0;
    // The progress this thread waits for, guarded by the parent's wait mutex.
    const ThreadProgress *awaiting = nullptr;
    int awaiting_n = 0, awaiting_field = 0;
    bool deadlocked = false;
};

struct FrameThreadContext {
    FrameThread *threads = nullptr;
    int nb_threads = 0;
    std::mutex buffer_mutex;
    std::mutex hwaccel_mutex;
    std::mutex async_mutex;
    std::condition_variable async_cond;
    bool async_lock = false;
    Packet *next_pkt = nullptr;
    int next_decoding = 0;
    int next_finished = 0;
    int in_flight = 0;
    bool drain_submitted = false;
    FrameThread *prev_thread = nullptr;
    FrameList ready;
    int result = 0;
    std::mutex wait_mutex; // the graph of threads waiting on each other
    // Accelerator state on its way to the next thread.
    std::mutex stash_mutex;
    const HWAccel *stash_hwaccel = nullptr;
    void *stash_hwaccel_priv = nullptr;
};

namespace {

thread_local FrameThread *current_thread = nullptr;

FrameThreadContext *frame_thread_context(const CodecContext *ctx)
{
    return static_cast<FrameThreadContext *>(ctx->internal->thread_ctx);
}

FrameThread *worker_of(const CodecContext *ctx)
{
    if (!(ctx->active_thread_type & THREAD_FRAME) || !ctx->internal)
        return nullptr;
    return static_cast<FrameThread *>(ctx->internal->thread_worker);
}

// ---- frame lists ----

int list_push(FrameList *list, Frame *frame)
{
    if (list->count == list->capacity) {
        int grown = list->capacity ? list->capacity * 2 : 4;
        void *p = mem_realloc_array(list->frames, static_cast<size_t>(grown), sizeof(Frame *));
        if (!p)
            return -ENOMEM;
        list->frames = static_cast<Frame **>(p);
        list->capacity = grown;
    }
    list->frames[list->count++] = frame;
    return 0;
}

bool list_empty(const FrameList *list)
{
    return list->head == list->count;
}

Frame *list_pop(FrameList *list)
{
    Frame *f = list->frames[list->head++];
    if (list->head == list->count)
        list->head = list->count = 0;
    return f;
}

void list_clear(FrameList *list)
{
    for (int i = list->head; i < list->count; i++)
        frame_free(&list->frames[i]);
    list->head = list->count = 0;
}

void list_free(FrameList *list)
{
    list_clear(list);
    mem_freep(&list->frames);
    list->capacity = 0;
}

void list_swap(FrameList *a, FrameList *b)
{
    FrameList t = *a;
    *a = *b;
    *b = t;
}

// ---- the asynchronous lock ----

void async_lock(FrameThreadContext *fctx)
{
    std::unique_lock lock(fctx->async_mutex);
    fctx->async_cond.wait(lock, [fctx] { return !fctx->async_lock; });
    fctx->async_lock = true;
}

void async_unlock(FrameThreadContext *fctx)
{
    std::lock_guard lock(fctx->async_mutex);
    zm_assert_text(fctx->async_lock, "fctx->async_lock");
    fctx->async_lock = false;
    fctx->async_cond.notify_all();
}

// ---- progress ----

void complete_owned_progress(FrameThread *p)
{
    for (int i = 0; i < p->nb_owned; i++) {
        thread_report_progress(p->owned[i], INT_MAX, 0);
        thread_report_progress(p->owned[i], INT_MAX, 1);
        refobj_unref(&p->owned[i]);
    }
    p->nb_owned = 0;
}

int own_progress(FrameThread *p, ThreadProgress *progress)
{
    if (p->nb_owned == p->owned_capacity) {
        int grown = p->owned_capacity ? p->owned_capacity * 2 : 4;
        void *q = mem_realloc_array(p->owned, static_cast<size_t>(grown), sizeof(*p->owned));
        if (!q)
            return -ENOMEM;
        p->owned = static_cast<ThreadProgress **>(q);
        p->owned_capacity = grown;
    }
    p->owned[p->nb_owned++] = refobj_ref(progress);
    return 0;
}

// True when `self` waiting for `n` in `field` of `progress` would close a cycle: each awaited
// picture still short of what its waiter needs, and its owner (still decoding the packet that
// allocated it) waiting in turn, back to `self`. Under the wait mutex, which also orders the
// completion of a packet's pictures before its thread waits anew.
bool wait_closes_cycle(const FrameThread *self, const ThreadProgress *progress, int n, int field,
                       int nb_threads)
{
    for (int steps = 0; steps <= nb_threads; steps++) {
        if (progress->progress[field].load(std::memory_order_acquire) >= n)
            return false;
        const FrameThread *owner = progress->owner;
        if (owner == self)
            return true;
        if (!owner->awaiting)
            return false;
        progress = owner->awaiting;
        n = owner->awaiting_n;
        field = owner->awaiting_field;
    }
    return false;
}

// ---- context copies ----

// Stream fields a thread's decode may change; they travel from thread to thread and to the
// caller.
void copy_stream_fields(CodecContext *dst, const CodecContext *src)
{
    dst->width = src->width;
    dst->height = src->height;
    dst->coded_width = src->coded_width;
    dst->coded_height = src->coded_height;
    dst->pix_fmt = src->pix_fmt;
    dst->sw_pix_fmt = src->sw_pix_fmt;
    dst->has_b_frames = src->has_b_frames;
    dst->sample_aspect_ratio = src->sample_aspect_ratio;
    dst->framerate = src->framerate;
    dst->profile = src->profile;
    dst->level = src->level;
    dst->refs = src->refs;
    dst->bits_per_coded_sample = src->bits_per_coded_sample;
    dst->bits_per_raw_sample = src->bits_per_raw_sample;
    dst->color_primaries = src->color_primaries;
    dst->color_trc = src->color_trc;
    dst->colorspace = src->colorspace;
    dst->color_range = src->color_range;
    dst->chroma_sample_location = src->chroma_sample_location;
    dst->field_order = src->field_order;
    dst->ar = src->ar;
    dst->sample_fmt = src->sample_fmt;
    dst->frame_size = src->frame_size;
}

int update_context_from_thread(CodecContext *dst, const CodecContext *src, bool for_user)
{
    if (dst == src)
        return 0;
    copy_stream_fields(dst, src);
    int ret = layout_copy(&dst->ch_layout, &src->ch_layout);
    if (ret < 0)
        return ret;
    if ((ret = buffer_replace(&dst->hw_frames_ctx, src->hw_frames_ctx)) < 0)
        return ret;
    if (for_user)
        return 0;
    if (dst->codec->update_thread_context &&
        (ret = dst->codec->update_thread_context(dst, src)) < 0)
        return ret;
    // Only a thread-safe accelerator has state in each copy; the pointers of one that is not are
    // cleared by its thread at the end of the decode, so they are not read here.
    const HWAccel *accel = dst->hwaccel;
    if (accel && (accel->capabilities & HWACCEL_CAP_THREAD_SAFE) && accel->update_thread_context &&
        src->hwaccel == accel)
        ret = accel->update_thread_context(dst, src);
    return ret;
}

// The fields a caller may change between calls go to the thread about to decode.
void update_context_from_user(CodecContext *dst, const CodecContext *src)
{
    dst->opaque = src->opaque;
    dst->flags = src->flags;
    dst->flags2 = src->flags2;
    dst->slice_flags = src->slice_flags;
    dst->get_buffer2 = src->get_buffer2;
    dst->debug = src->debug;
    dst->skip_loop_filter = src->skip_loop_filter;
    dst->skip_idct = src->skip_idct;
    dst->skip_frame = src->skip_frame;
    dst->export_side_data = src->export_side_data;
    dst->frame_num = src->frame_num;
}

// A copy of the caller's context: a byte copy sharing the caller's read-only data (extradata,
// matrices, option strings), with its own internal state, private data and references.
int make_thread_copy(FrameThread *p, CodecContext *caller)
{
    auto *copy = static_cast<CodecContext *>(mem_alloc(sizeof(CodecContext)));
    if (!copy)
        return -ENOMEM;
    std::memcpy(static_cast<void *>(copy), caller, sizeof(CodecContext));
    p->avctx = copy;
    copy->internal = nullptr;
    copy->priv_data = nullptr;
    copy->decoded_side_data = nullptr;
    copy->nb_decoded_side_data = 0;
    copy->hw_frames_ctx = caller->hw_frames_ctx ? buffer_ref(caller->hw_frames_ctx) : nullptr;
    copy->hw_device_ctx = caller->hw_device_ctx ? buffer_ref(caller->hw_device_ctx) : nullptr;
    std::memset(&copy->ch_layout, 0, sizeof(copy->ch_layout));
    if ((caller->hw_frames_ctx && !copy->hw_frames_ctx) ||
        (caller->hw_device_ctx && !copy->hw_device_ctx))
        return -ENOMEM;
    int ret = layout_copy(&copy->ch_layout, &caller->ch_layout);
    if (ret < 0)
        return ret;

    auto *internal = static_cast<CodecInternal *>(mem_allocz(sizeof(CodecInternal)));
    if (!internal)
        return -ENOMEM;
    copy->internal = internal;
    internal->is_decoder = true;
    internal->thread_worker = p;
    internal->buffer_frame = frame_alloc();
    internal->buffer_pkt = packet_alloc();
    if (!internal->buffer_frame || !internal->buffer_pkt)
        return -ENOMEM;

    const Codec *codec = caller->codec;
    if (codec->priv_data_size > 0) {
        copy->priv_data = mem_alloc(static_cast<size_t>(codec->priv_data_size));
        if (!copy->priv_data)
            return -ENOMEM;
        std::memcpy(copy->priv_data, caller->priv_data, static_cast<size_t>(codec->priv_data_size));
        if (codec->priv_class && (ret = opt_copy(copy->priv_data, caller->priv_data)) < 0)
            return ret;
    }
    return decode_worker_init(copy, caller);
}

// Releases what make_thread_copy and the copy's own use created; shared data stays.
void free_thread_copy(FrameThread *p)
{
    CodecContext *copy = p->avctx;
    if (!copy)
        return;
    if (CodecInternal *internal = copy->internal) {
        if (p->thread_inited && copy->codec->close)
            copy->codec->close(copy);
        frame_free(&internal->buffer_frame);
        packet_free(&internal->buffer_pkt);
        if (internal->pipeline)
            decode_uninit(copy);
        hwaccel_uninit(copy);
        mem_freep(&copy->internal);
    }
    if (copy->priv_data && copy->codec->priv_class)
        opt_free(copy->priv_data);
    mem_freep(&copy->priv_data);
    side_data_free(&copy->decoded_side_data, &copy->nb_decoded_side_data);
    buffer_unref(&copy->hw_frames_ctx);
    buffer_unref(&copy->hw_device_ctx);
    layout_uninit(&copy->ch_layout);
    mem_freep(&p->avctx);
}

// Stream-level side data the first thread's init declared belongs to the caller's context.
int copy_decoded_side_data(CodecContext *caller, const CodecContext *copy)
{
    for (int i = 0; i < copy->nb_decoded_side_data; i++) {
        int ret = side_data_clone(&caller->decoded_side_data, &caller->nb_decoded_side_data,
                                  copy->decoded_side_data[i], SD_REPLACE);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// ---- short spins ----

// Cheap pictures are handed over within microseconds: a short spin before sleeping on a
// condition saves a sleep and a wake-up (tens of microseconds) per frame on each side.
constexpr auto HAND_OVER_SPIN = std::chrono::microseconds(50);

template <class Done> void spin_until(const std::atomic<int> &state, Done done)
{
    if (done(state.load(std::memory_order_acquire)))
        return;
    const auto until = std::chrono::steady_clock::now() + HAND_OVER_SPIN;
    while (!done(state.load(std::memory_order_acquire)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// The worker waits for its next packet with the mutex released, so that it can be submitted.
void spin_for_input(FrameThread *p, std::unique_lock<std::mutex> &lock)
{
    if (p->die || p->state.load() != STATE_INPUT_READY)
        return;
    lock.unlock();
    spin_until(p->state, [](int state) { return state != STATE_INPUT_READY; });
    lock.lock();
}

// ---- the worker ----

// Named by the starting thread, so the name is there as soon as the thread exists.
void name_worker(const FrameThread *p, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "av:%.7s:df%d", p->avctx->codec->name, index);
    name[15] = '\0';
    pthread_setname_np(p->thread, name);
}

void finish_setup(FrameThread *p)
{
    std::lock_guard lock(p->progress_mutex);
    p->state.store(STATE_SETUP_FINISHED);
    p->progress_cond.notify_all();
}

// An accelerator that is not thread-safe runs one thread at a time, and its state moves from
// thread to thread with the decoder state.
bool hwaccel_unsafe(const CodecContext *ctx)
{
    return ctx->hwaccel && !(ctx->hwaccel->capabilities & HWACCEL_CAP_THREAD_SAFE);
}

void serialize_hwaccel(FrameThread *p)
{
    if (!hwaccel_unsafe(p->avctx))
        return;
    p->parent->hwaccel_mutex.lock();
    zm_assert_text(!p->hwaccel_serializing, "!p->hwaccel_serializing");
    p->hwaccel_serializing = true;
    // The accelerator also runs only while the caller is inside the receive call.
    async_lock(p->parent);
    p->async_serializing = true;
}

// Hands the accelerator state of `ctx` on unless a state is on its way already; false then.
bool stash_hwaccel(FrameThreadContext *fctx, CodecContext *ctx)
{
    std::lock_guard lock(fctx->stash_mutex);
    if (fctx->stash_hwaccel)
        return false;
    fctx->stash_hwaccel = ctx->hwaccel;
    fctx->stash_hwaccel_priv = ctx->internal->hwaccel_priv_data;
    return true;
}

void release_hwaccel(FrameThread *p)
{
    CodecContext *ctx = p->avctx;
    if (hwaccel_unsafe(ctx)) {
        // Normally the state went on through the stash at the end of the set-up. A codec that
        // hands no state on sets the accelerator up while decoding: it goes on now, or is
        // released when another thread's state is on its way already.
        bool handed_on = p->hwaccel_stashed;
        if (!handed_on && !ctx->codec->update_thread_context)
            handed_on = stash_hwaccel(p->parent, ctx);
        else if (!handed_on)
            log_message(ctx, LOG_ERROR,
                        "Hardware accelerator set up after the decoder's set-up finished\n");
        if (!handed_on)
            hwaccel_uninit(ctx);
        ctx->hwaccel = nullptr;
        ctx->internal->hwaccel_priv_data = nullptr;
    }
    p->hwaccel_stashed = false;
    if (p->hwaccel_serializing) {
        p->hwaccel_serializing = false;
        p->parent->hwaccel_mutex.unlock();
    }
    if (p->async_serializing) {
        p->async_serializing = false;
        async_unlock(p->parent);
    }
}

// Decodes the submitted packet into p->frames until the decoder needs more input.
int decode_packet(FrameThread *p)
{
    int ret;
    for (;;) {
        Frame *frame = frame_alloc();
        if (!frame)
            return -ENOMEM;
        ret = decode_worker_receive(p->avctx, frame);
        if (ret >= 0 && (ret = list_push(&p->frames, frame)) >= 0)
            continue;
        frame_free(&frame);
        break;
    }
    return ret == -EAGAIN || ret == ERR_EOF ? 0 : ret;
}

void *worker_main(void *arg)
{
    auto *p = static_cast<FrameThread *>(arg);
    current_thread = p;
    const Codec *codec = p->avctx->codec;

    std::unique_lock lock(p->mutex);
    for (;;) {
        spin_for_input(p, lock);
        p->input_cond.wait(lock,
                           [p] { return p->die || p->state.load() != STATE_INPUT_READY; });
        if (p->die)
            break;
        if (!codec->update_thread_context)
            finish_setup(p);
        serialize_hwaccel(p);

        int ret = decode_packet(p);
        if (p->deadlocked) {
            // Its pictures miss rows that never came: the packet failed.
            list_clear(&p->frames);
            ret = ERR_BUG;
        }
        p->deadlocked = false;
        p->result = ret;

        if (p->state.load() == STATE_SETTING_UP)
            zm_thread_finish_setup(p->avctx);
        // Nothing more is decoded into this packet's pictures.
        complete_owned_progress(p);
        release_hwaccel(p);

        std::lock_guard progress_lock(p->progress_mutex);
        p->state.store(STATE_INPUT_READY);
        p->progress_cond.notify_all();
        p->output_cond.notify_all();
    }
    return nullptr;
}

// ---- submission and collection ----

int submit_packet(FrameThreadContext *fctx, CodecContext *user, Packet *pkt)
{
    FrameThread *p = &fctx->threads[fctx->next_decoding];
    FrameThread *prev = fctx->prev_thread;
    const bool draining = !pkt->data && !pkt->side_data_elems;
    std::lock_guard lock(p->mutex);

    packet_unref(p->avpkt);
    packet_move_ref(p->avpkt, pkt);
    p->packet_taken = false;
    update_context_from_user(p->avctx, user);
    DecodeState *user_ds = decode_state(user);
    DecodeState *ds = decode_state(p->avctx);
    packet_unref(ds->last_pkt_props);
    int ret = packet_copy_props(ds->last_pkt_props, user_ds->last_pkt_props);
    if (ret < 0)
        return ret;

    // A codec without an update callback declares its set-up finished before decoding anything:
    // its previous thread has nothing to give, and is decoding while this one starts.
    if (prev && user->codec->update_thread_context) {
        spin_until(prev->state, [](int state) { return state != STATE_SETTING_UP; });
        {
            std::unique_lock wait(prev->progress_mutex);
            prev->progress_cond.wait(
                wait, [prev] { return prev->state.load() != STATE_SETTING_UP; });
        }
        // A thread that drains a codec without delay has no state to take, but passes the
        // stream fields on unchanged.
        const bool takes_state = !draining || (user->codec->capabilities & CODEC_CAP_DELAY);
        if ((ret = update_context_from_thread(p->avctx, prev->avctx, !takes_state)) < 0) {
            packet_unref(p->avpkt);
            return ret;
        }
    }

    // A thread-unsafe accelerator's state moves on with the decoder state.
    zm_assert_text(!hwaccel_unsafe(p->avctx), "!p->avctx->hwaccel || p->hwaccel_threadsafe");
    {
        std::lock_guard stash(fctx->stash_mutex);
        if (fctx->stash_hwaccel) {
            p->avctx->hwaccel = fctx->stash_hwaccel;
            p->avctx->internal->hwaccel_priv_data = fctx->stash_hwaccel_priv;
            fctx->stash_hwaccel = nullptr;
            fctx->stash_hwaccel_priv = nullptr;
        }
    }

    p->state.store(STATE_SETTING_UP);
    p->input_cond.notify_one();
    fctx->prev_thread = p;
    fctx->next_decoding = (fctx->next_decoding + 1) % fctx->nb_threads;
    fctx->in_flight++;
    return 0;
}

void wait_until_idle(FrameThread *p)
{
    spin_until(p->state, [](int state) { return state == STATE_INPUT_READY; });
    std::unique_lock lock(p->progress_mutex);
    p->output_cond.wait(lock, [p] { return p->state.load() == STATE_INPUT_READY; });
}

int collect_frames(FrameThreadContext *fctx, CodecContext *user)
{
    FrameThread *p = &fctx->threads[fctx->next_finished];
    wait_until_idle(p);
    fctx->next_finished = (fctx->next_finished + 1) % fctx->nb_threads;
    fctx->in_flight--;
    int ret = update_context_from_thread(user, p->avctx, true);
    fctx->result = p->result < 0 ? p->result : ret;
    p->result = 0;
    list_swap(&fctx->ready, &p->frames);
    return 0;
}

// Submits packets while threads are free and input is available. 0, or an error of the input.
int fill_threads(FrameThreadContext *fctx, CodecContext *user)
{
    while (fctx->in_flight < fctx->nb_threads && !fctx->drain_submitted) {
        Packet *pkt = fctx->next_pkt;
        int ret = zm_decode_get_packet(user, pkt);
        if (ret == -EAGAIN)
            return 0;
        if (ret < 0 && ret != ERR_EOF)
            return ret;
        if (ret == ERR_EOF) {
            packet_unref(pkt); // an empty packet makes the thread drain
            fctx->drain_submitted = true;
        }
        if ((ret = submit_packet(fctx, user, pkt)) < 0) {
            packet_unref(pkt);
            return ret;
        }
    }
    return 0;
}

int receive_loop(FrameThreadContext *fctx, CodecContext *ctx, Frame *frame)
{
    for (;;) {
        if (!list_empty(&fctx->ready)) {
            Frame *f = list_pop(&fctx->ready);
            frame_move_ref(frame, f);
            frame_free(&f);
            return 0;
        }
        if (fctx->result < 0) {
            int ret = fctx->result;
            fctx->result = 0;
            return ret;
        }
        int ret = fill_threads(fctx, ctx);
        if (ret < 0)
            return ret;
        if (!fctx->in_flight)
            return fctx->drain_submitted ? ERR_EOF : -EAGAIN;
        // Until every thread is busy, more input is worth more than waiting.
        if (fctx->in_flight < fctx->nb_threads && !fctx->drain_submitted)
            return -EAGAIN;
        collect_frames(fctx, ctx);
    }
}

// Waits until no thread decodes. This ends: a wait for progress ends when the picture's packet is
// decoded, and a wait that would close a cycle is refused.
void park_threads(FrameThreadContext *fctx)
{
    for (int i = 0; i < fctx->nb_threads; i++)
        wait_until_idle(&fctx->threads[i]);
}

int start_thread(FrameThreadContext *fctx, CodecContext *caller, int i)
{
    FrameThread *p = &fctx->threads[i];
    p->parent = fctx;
    p->avpkt = packet_alloc();
    if (!p->avpkt)
        return -ENOMEM;
    int ret = make_thread_copy(p, caller);
    if (ret < 0)
        return ret;
    CodecContext *copy = p->avctx;
    const Codec *codec = caller->codec;
    if (codec->init) {
        ret = codec->init(copy);
        p->thread_inited = ret >= 0 || (codec->caps_internal & CODEC_CAP_INTERNAL_INIT_CLEANUP);
        if (ret < 0)
            return ret;
    }
    p->thread_inited = true;
    if (codec->init_thread_copy && (ret = codec->init_thread_copy(copy)) < 0)
        return ret;
    if (i == 0 && (ret = copy_decoded_side_data(caller, copy)) < 0)
        return ret;
    // What the init declared (formats, delays) is seen by the caller right after opening, as
    // without threads.
    if (i == 0 && (ret = update_context_from_thread(caller, copy, true)) < 0)
        return ret;
    ret = pthread_create(&p->thread, nullptr, worker_main, p);
    if (ret)
        return -ret;
    p->thread_started = true;
    name_worker(p, i);
    return 0;
}

void stop_thread(FrameThread *p)
{
    if (p->thread_started) {
        {
            std::lock_guard lock(p->mutex);
            p->die = true;
            p->input_cond.notify_one();
        }
        pthread_join(p->thread, nullptr);
        p->thread_started = false;
    }
    list_free(&p->frames);
    complete_owned_progress(p);
    mem_freep(&p->owned);
    packet_free(&p->avpkt);
    free_thread_copy(p);
}

} // namespace

// ---- entry points ----

int frame_thread_init(CodecContext *ctx)
{
    const int n = ctx->threads;
    auto *fctx = new (std::nothrow) FrameThreadContext;
    if (!fctx)
        return -ENOMEM;
    fctx->threads = new (std::nothrow) FrameThread[static_cast<size_t>(n)];
    fctx->next_pkt = packet_alloc();
    ctx->internal->thread_ctx = fctx;
    ctx->internal->frame_thread_workers = true;
    // The caller holds the asynchronous lock whenever it is outside the receive call.
    fctx->async_lock = true;
    if (!fctx->threads || !fctx->next_pkt) {
        frame_thread_free(ctx);
        return -ENOMEM;
    }
    fctx->nb_threads = n;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        ctx->delay = n - 1;
    for (int i = 0; i < n; i++) {
        int ret = start_thread(fctx, ctx, i);
        if (ret < 0) {
            frame_thread_free(ctx);
            return ret;
        }
    }
    return 0;
}

void frame_thread_flush(CodecContext *ctx)
{
    FrameThreadContext *fctx = frame_thread_context(ctx);
    if (!fctx)
        return;
    async_unlock(fctx);
    park_threads(fctx);
    FrameThread *first = &fctx->threads[0];
    if (fctx->prev_thread && fctx->prev_thread != first)
        update_context_from_thread(first->avctx, fctx->prev_thread->avctx, false);
    fctx->prev_thread = nullptr;
    fctx->next_decoding = fctx->next_finished = fctx->in_flight = 0;
    fctx->drain_submitted = false;
    list_clear(&fctx->ready);
    fctx->result = 0;
    packet_unref(fctx->next_pkt);
    for (int i = 0; i < fctx->nb_threads; i++) {
        FrameThread *p = &fctx->threads[i];
        list_clear(&p->frames);
        p->result = 0;
        packet_unref(p->avpkt);
        codec_flush(p->avctx);
    }
    async_lock(fctx);
}

void frame_thread_free(CodecContext *ctx)
{
    FrameThreadContext *fctx = frame_thread_context(ctx);
    if (!fctx)
        return;
    async_unlock(fctx);
    if (fctx->threads) {
        park_threads(fctx);
        // The accelerator state still stashed is released with the first thread's copy.
        FrameThread *first = &fctx->threads[0];
        if (fctx->stash_hwaccel && first->avctx && first->avctx->internal &&
            !first->avctx->hwaccel) {
            first->avctx->hwaccel = fctx->stash_hwaccel;
            first->avctx->internal->hwaccel_priv_data = fctx->stash_hwaccel_priv;
            fctx->stash_hwaccel = nullptr;
        }
        for (int i = 0; i < fctx->nb_threads; i++)
            stop_thread(&fctx->threads[i]);
        delete[] fctx->threads;
    }
    list_free(&fctx->ready);
    packet_free(&fctx->next_pkt);
    delete fctx;
    ctx->internal->thread_ctx = nullptr;
}

int thread_receive_frame(CodecContext *ctx, Frame *frame)
{
    FrameThreadContext *fctx = frame_thread_context(ctx);
    async_unlock(fctx);
    int ret = receive_loop(fctx, ctx, frame);
    async_lock(fctx);
    return ret;
}

int thread_get_packet(CodecContext *ctx, Packet *pkt)
{
    auto *p = static_cast<FrameThread *>(ctx->internal->thread_worker);
    if (p->packet_taken)
        return -EAGAIN;
    p->packet_taken = true;
    if (!p->avpkt->data && !p->avpkt->side_data_elems) {
        ctx->internal->draining = true;
        return ERR_EOF;
    }
    packet_move_ref(pkt, p->avpkt);
    return 0;
}

} // namespace zm::detail

using zm::detail::FrameThread;

void zm_thread_finish_setup(CodecContext *ctx)
{
    FrameThread *p = zm::detail::worker_of(ctx);
    if (!p)
        return;
    // Without an update callback the state goes on at the end of the decode instead.
    if (zm::detail::hwaccel_unsafe(ctx) && !p->hwaccel_stashed &&
        ctx->codec->update_thread_context) {
        bool stashed = zm::detail::stash_hwaccel(p->parent, ctx);
        zm_assert_text(stashed, "!p->parent->stash_hwaccel");
        p->hwaccel_stashed = true;
    }
    if (p->state.load() == zm::detail::STATE_SETUP_FINISHED)
        log_message(ctx, LOG_WARNING, "Multiple zm_thread_finish_setup() calls\n");
    zm::detail::finish_setup(p);
}

void thread_report_progress(ThreadProgress *progress, int n, int field)
{
    if (!progress || progress->progress[field].load(std::memory_order_acquire) >= n)
        return;
    FrameThread *owner = progress->owner;
    if (owner->avctx->debug & DEBUG_THREAD_OPS)
        log_message(owner->avctx, LOG_DEBUG, "%p finished %d field %d\n",
                    static_cast<void *>(progress), n, field);
    std::lock_guard lock(owner->progress_mutex);
    if (progress->progress[field].load(std::memory_order_relaxed) < n)
        progress->progress[field].store(n, std::memory_order_release);
    owner->progress_cond.notify_all();
}

void thread_await_progress(ThreadProgress *progress, int n, int field)
{
    if (!progress || progress->progress[field].load(std::memory_order_acquire) >= n)
        return;
    FrameThread *owner = progress->owner;
    FrameThread *self = zm::detail::current_thread;
    zm::detail::FrameThreadContext *fctx = owner->parent;
    CodecContext *log_ctx = self ? self->avctx : owner->avctx;
    if (log_ctx->debug & DEBUG_THREAD_OPS)
        log_message(log_ctx, LOG_DEBUG, "thread awaiting %d field %d from %p\n", n, field,
                    static_cast<void *>(progress));
    if (self) {
        std::lock_guard graph(fctx->wait_mutex);
        if (zm::detail::wait_closes_cycle(self, progress, n, field, fctx->nb_threads)) {
            log_message(self->avctx, LOG_ERROR,
                        "Awaited progress %d of field %d can never be reported\n", n, field);
            self->deadlocked = true;
            return;
        }
        self->awaiting = progress;
        self->awaiting_n = n;
        self->awaiting_field = field;
    }
    {
        std::unique_lock lock(owner->progress_mutex);
        owner->progress_cond.wait(lock, [&] {
            return progress->progress[field].load(std::memory_order_acquire) >= n;
        });
    }
    if (self) {
        std::lock_guard graph(fctx->wait_mutex);
        self->awaiting = nullptr;
    }
}

int thread_get_buffer(CodecContext *ctx, Frame *frame, int flags)
{
    FrameThread *p = zm::detail::worker_of(ctx);
    if (!p)
        return zm_get_buffer(ctx, frame, flags);
    if (p->state.load() != zm::detail::STATE_SETTING_UP && ctx->codec->update_thread_context) {
        log_message(ctx, LOG_ERROR, "get_buffer() cannot be called after zm_thread_finish_setup()\n");
        return -1;
    }
    int ret;
    {
        std::lock_guard lock(p->parent->buffer_mutex);
        ret = zm_get_buffer(ctx, frame, flags);
    }
    if (ret < 0)
        log_message(ctx, LOG_ERROR, "thread_get_buffer() failed\n");
    return ret;
}

int thread_get_buffer_progress(CodecContext *ctx, ThreadFrame *f, int flags)
{
    refobj_unref(&f->progress);
    FrameThread *p = zm::detail::worker_of(ctx);
    if (p) {
        void *mem = refobj_alloc(sizeof(ThreadProgress));
        if (!mem)
            return -ENOMEM;
        auto *progress = new (mem) ThreadProgress{{-1, -1}, p};
        if (zm::detail::own_progress(p, progress) < 0) {
            refobj_unref(&progress);
            return -ENOMEM;
        }
        f->progress = progress;
    }
    int ret = thread_get_buffer(ctx, f->f, flags);
    if (ret < 0)
        refobj_unref(&f->progress);
    return ret;
}

void thread_release_buffer(ThreadFrame *f)
{
    if (f->f)
        frame_unref(f->f);
    refobj_unref(&f->progress);
}

int thread_frame_ref(ThreadFrame *dst, const ThreadFrame *src)
{
    thread_release_buffer(dst);
    int ret = frame_ref(dst->f, src->f);
    if (ret < 0)
        return ret;
    if (src->progress)
        dst->progress = refobj_ref(src->progress);
    return 0;
}
