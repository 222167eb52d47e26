/*
 * Encodes successive frames in parallel while giving packets back in the order the frames came in.
 * The calling thread moves a frame into the next slot of a ring, a worker takes the slot and
 * encodes it with its own codec context, and the caller later collects the oldest slot, waiting
 * for it if need be. Three ring positions carry the flow: submit and collect are moved by the
 * caller, take by the workers. One mutex covers handing work out and another covers finished
 * results; neither is taken while the other is held.
 */
#include "codec/thread/frame_thread_encoder.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode.h"
#include "codec/encode/encode_internal.h"
#include "codec/packet/packet.h"
#include "util/assert.h"
#include "util/cpu.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace zm::detail {

struct ThreadEncoder;

namespace {

// A ring slot. Its frame and packet are allocated once and reused; between being taken and being
// marked finished, the slot is used by one worker without a lock.
struct Task {
    Frame *frame = nullptr;
    Packet *pkt = nullptr;
    int result = 0;
    int got_packet = 0;
    // Written under finished_mutex together with the two results above, which are meaningful only
    // while this is true.
    bool finished = false;
};

struct EncoderThread {
    ThreadEncoder *parent = nullptr;
    CodecContext *avctx = nullptr;
    pthread_t thread{};
    // True once pthread_create has succeeded, so that shutdown joins only threads that exist.
    bool started = false;
    int index = 0;
};

} // namespace

struct ThreadEncoder {
    Task *tasks = nullptr;
    int ring = 0; // threads + 2
    EncoderThread *threads = nullptr;
    int nb_threads = 0;
    // Positions modulo ring; submit == collect means nothing is in flight. A call leaves at most
    // nb_threads tasks in flight, so the next submission makes nb_threads + 1 at most, one less
    // than the ring size. A full ring can therefore not be mistaken for an empty one.
    int submit = 0, collect = 0, take = 0;
    // Guards take, exit and the advance of submit.
    std::mutex task_mutex;
    std::condition_variable task_cond;
    std::mutex finished_mutex;
    std::condition_variable finished_cond;
    bool exit = false;
};

namespace {

constexpr size_t MATRIX_BYTES = QUANT_MATRIX_SIZE * sizeof(uint16_t);

ThreadEncoder *thread_encoder(const CodecContext *ctx)
{
    return static_cast<ThreadEncoder *>(ctx->internal->frame_encoder);
}

void *encoder_main(void *arg)
{
    auto *t = static_cast<EncoderThread *>(arg);
    ThreadEncoder *te = t->parent;

    std::unique_lock lock(te->task_mutex);
    for (;;) {
        // The predicate is checked under the mutex, so a submission or exit made before this
        // thread sleeps is not lost.
        te->task_cond.wait(lock, [te] { return te->exit || te->take != te->submit; });
        // Exit wins over queued work: tasks not yet taken are left unencoded.
        if (te->exit)
            break;
        Task *task = &te->tasks[te->take];
        te->take = (te->take + 1) % te->ring;
        // Encoding runs unlocked; otherwise the workers would take turns instead of running in
        // parallel.
        lock.unlock();

        int got = 0;
        int ret = zm_encode_encode_cb(t->avctx, task->pkt, task->frame, &got);
        {
            std::lock_guard done(te->finished_mutex);
            task->result = ret;
            task->got_packet = got;
            task->finished = true;
            // The caller waits for the oldest task in particular, so it rechecks that task's flag
            // on each wake-up.
            te->finished_cond.notify_all();
        }
        lock.lock();
    }
    return nullptr;
}

// The count after the rules of particular encoders, which may force one thread; 0 (automatic)
// then becomes min(cores, 64).
int resolve_threads(CodecContext *ctx, int *out)
{
    int n = ctx->threads;
    const bool qscale = ctx->flags & CODEC_FLAG_QSCALE;
    if (ctx->codec_id == CODEC_ID_MJPEG && !qscale) {
        if (n > 1)
            log_message(ctx, LOG_WARNING,
                        "MJPEG CBR encoding works badly with frame multi-threading, consider using "
                        "-threads 1, -thread_type slice or a constant quantizer.\n");
        if (n == 0) {
            log_message(ctx, LOG_DEBUG,
                        "Forcing thread count to 1 for MJPEG encoding, use -thread_type slice or "
                        "a constant quantizer if you want to use multiple cpu cores\n");
            n = 1;
        }
    }
    if (ctx->codec_id == CODEC_ID_HUFFYUV || ctx->codec_id == CODEC_ID_ZMVHUFF) {
        int64_t context = 0, non_deterministic = 0;
        if (ctx->priv_data && ctx->codec->priv_class) {
            opt_get_int(ctx->priv_data, "context", 0, &context);
            opt_get_int(ctx->priv_data, "non_deterministic", 0, &non_deterministic);
        }
        // This overrides an explicit count too: 8 requested threads become 1 unless
        // non_deterministic is set.
        if (((ctx->flags & CODEC_FLAG_PASS1) || context > 0) && !non_deterministic) {
            log_message(ctx, LOG_WARNING,
                        "Forcing thread count to 1 for huffyuv encoding with first pass or "
                        "context 1\n");
            n = 1;
        }
    }
    // Only the automatic count is capped: 128 cores give 64 threads, while an explicit request for
    // 65 fails below with -EINVAL.
    if (n == 0)
        n = std::min(cpu_count(), MAX_ENCODER_THREADS);
    if (n > MAX_ENCODER_THREADS) {
        log_message(ctx, LOG_ERROR,
                    "Too many threads for the frame-threaded encoder: %d (at most %d)\n", n,
                    MAX_ENCODER_THREADS);
        return -EINVAL;
    }
    *out = n;
    return 0;
}

// A null matrix is not an error and leaves *dst as it is. Otherwise the worker gets its own copy
// instead of sharing the caller's pointer.
int copy_matrix(uint16_t **dst, const uint16_t *src)
{
    if (!src)
        return 0;
    *dst = static_cast<uint16_t *>(mem_memdup(src, MATRIX_BYTES));
    return *dst ? 0 : -ENOMEM;
}

// A context for the same codec with the caller's parameters and options, one thread and no frame
// threading, opened.
int open_worker_context(CodecContext *ctx, const CodecParameters *par, CodecContext **out)
{
    CodecContext *w = codec_context_alloc(ctx->codec);
    *out = w;
    if (!w)
        return -ENOMEM;
    int ret = codec_parameters_to_context(w, par);
    if (ret >= 0)
        ret = opt_copy(w, ctx);
    if (ret >= 0 && ctx->codec->priv_class && ctx->priv_data)
        ret = opt_copy(w->priv_data, ctx->priv_data);
    if (ret >= 0)
        ret = copy_matrix(&w->intra_matrix, ctx->intra_matrix);
    if (ret >= 0)
        ret = copy_matrix(&w->inter_matrix, ctx->inter_matrix);
    if (ret >= 0)
        ret = copy_matrix(&w->chroma_intra_matrix, ctx->chroma_intra_matrix);
    if (ret < 0)
        return ret;
    // These settings follow the option copies so that values copied from the caller cannot replace
    // them. With THREAD_FRAME cleared, frame_threads_apply is false for the worker, so opening it
    // does not start a nested frame-threaded encoder; the assertion below checks this.
    w->threads = 1;
    w->thread_type &= ~THREAD_FRAME;
    w->opaque = ctx->opaque;
    w->time_base = ctx->time_base;
    w->framerate = ctx->framerate;
    w->pkt_timebase = ctx->pkt_timebase;
    w->get_encode_buffer = ctx->get_encode_buffer;
    if ((ret = codec_open(w, ctx->codec, nullptr)) < 0)
        return ret;
    zm_assert_text(!w->internal->frame_encoder, "!thread_avctx->internal->frame_encoder");
    return 0;
}

// Stops at the first failure and leaves what was built in `te`; the caller then hands it to
// stop_encoder. The temporary parameters are freed on success and failure alike.
int start_encoder(CodecContext *ctx, ThreadEncoder *te)
{
    CodecParameters *par = codec_parameters_alloc();
    if (!par)
        return -ENOMEM;
    int ret = codec_parameters_from_context(par, ctx);
    for (int i = 0; i < te->ring && ret >= 0; i++) {
        te->tasks[i].frame = frame_alloc();
        te->tasks[i].pkt = packet_alloc();
        if (!te->tasks[i].frame || !te->tasks[i].pkt)
            ret = -ENOMEM;
    }
    for (int i = 0; i < te->nb_threads && ret >= 0; i++) {
        EncoderThread *t = &te->threads[i];
        t->parent = te;
        t->index = i;
        if ((ret = open_worker_context(ctx, par, &t->avctx)) < 0)
            break;
        // pthread_create returns a positive error number, negated here to match the other error
        // codes.
        if ((ret = -pthread_create(&t->thread, nullptr, encoder_main, t)) < 0)
            break;
        t->started = true;
        char name[32];
        std::snprintf(name, sizeof name, "av:%.7s:ef%d", ctx->codec->name, i);
        // Linux limits thread names to 15 characters plus the terminator. A seven-letter codec
        // name with index 63, as in "av:huffyuv:ef63", just fits.
        name[15] = '\0';
        pthread_setname_np(t->thread, name);
    }
    codec_parameters_free(&par);
    return ret;
}

void stop_encoder(ThreadEncoder *te)
{
    {
        // Set under the mutex so that a worker about to sleep cannot miss it.
        std::lock_guard lock(te->task_mutex);
        te->exit = true;
        te->task_cond.notify_all();
    }
    for (int i = 0; i < te->nb_threads; i++) {
        EncoderThread *t = &te->threads[i];
        // The join comes before the context is freed because the worker may still be finishing an
        // encode with it.
        if (t->started)
            pthread_join(t->thread, nullptr);
        codec_context_free(&t->avctx);
    }
    for (int i = 0; i < te->ring; i++) {
        frame_free(&te->tasks[i].frame);
        packet_free(&te->tasks[i].pkt);
    }
    delete[] te->threads;
    delete[] te->tasks;
    delete te;
}

// Only codecs with the plain encode callback qualify, since that is what the workers call.
bool frame_threads_apply(const CodecContext *ctx)
{
    return (ctx->codec->capabilities & CODEC_CAP_FRAME_THREADS) &&
           (ctx->thread_type & THREAD_FRAME) && ctx->codec->cb_type == CODEC_CB_ENCODE;
}

// Hands over the oldest task: the caller holds the finished mutex and the task is finished.
int collect_task(ThreadEncoder *te, Packet *pkt, int *got_packet)
{
    Task *task = &te->tasks[te->collect];
    // Cleared so that the slot does not look finished when the ring comes round to it again.
    task->finished = false;
    packet_move_ref(pkt, task->pkt);
    *got_packet = task->got_packet;
    te->collect = (te->collect + 1) % te->ring;
    // The result belongs to the collected frame, not the one just submitted, so an encoding error
    // shows up some calls later.
    return task->result;
}

} // namespace

int frame_thread_encoder_init(CodecContext *ctx)
{
    if (!frame_threads_apply(ctx))
        return 0;
    int n = 0;
    int ret = resolve_threads(ctx, &n);
    if (ret < 0)
        return ret;
    // A count of one, or a negative one, needs no workers; the context then encodes without this
    // ring.
    if (n <= 1) {
        ctx->threads = 1;
        return 0;
    }
    auto *te = new (std::nothrow) ThreadEncoder;
    if (!te)
        return -ENOMEM;
    te->nb_threads = n;
    te->ring = n + 2;
    te->tasks = new (std::nothrow) Task[static_cast<size_t>(te->ring)];
    te->threads = new (std::nothrow) EncoderThread[static_cast<size_t>(n)];
    ret = te->tasks && te->threads ? start_encoder(ctx, te) : -ENOMEM;
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "zm_frame_thread_encoder_init failed\n");
        stop_encoder(te);
        return ret;
    }
    // Set only after the workers are open, so the caller's context changes only on success.
    ctx->threads = n;
    ctx->internal->frame_encoder = te;
    return 0;
}

void frame_thread_encoder_free(CodecContext *ctx)
{
    if (ThreadEncoder *te = thread_encoder(ctx))
        stop_encoder(te);
    ctx->internal->frame_encoder = nullptr;
}

int frame_thread_encode(CodecContext *ctx, Packet *pkt, Frame *frame, int *got_packet)
{
    ThreadEncoder *te = thread_encoder(ctx);
    *got_packet = 0;
    if (frame) {
        // No lock is needed: workers cannot see this slot until submit moves past it.
        frame_move_ref(te->tasks[te->submit].frame, frame);
        std::lock_guard lock(te->task_mutex);
        te->submit = (te->submit + 1) % te->ring;
        te->task_cond.notify_one();
    }
    std::unique_lock lock(te->finished_mutex);
    if (te->submit == te->collect)
        return 0;
    if (frame) {
        // The added ring size keeps the difference from going negative: with ring 6, submit 1 and
        // collect 4, it is (1 - 4 + 6) % 6 = 3.
        const int in_flight = (te->submit - te->collect + te->ring) % te->ring;
        // Returning without a packet lets the caller feed more frames while workers are free. With
        // 4 threads, the fifth frame in flight makes the call wait for the oldest. While draining
        // this test is skipped, so each call waits for a task until the ring is empty.
        if (!te->tasks[te->collect].finished && in_flight <= te->nb_threads)
            return 0;
    }
    te->finished_cond.wait(lock, [te] { return te->tasks[te->collect].finished; });
    return collect_task(te, pkt, got_packet);
}

// Leaves the ring empty with the workers still running. Results are dropped along with their
// packets, including errors.
void frame_thread_encoder_discard(CodecContext *ctx)
{
    ThreadEncoder *te = thread_encoder(ctx);
    if (!te)
        return;
    std::unique_lock lock(te->finished_mutex);
    while (te->submit != te->collect) {
        te->finished_cond.wait(lock, [te] { return te->tasks[te->collect].finished; });
        Task *task = &te->tasks[te->collect];
        task->finished = false;
        packet_unref(task->pkt);
        te->collect = (te->collect + 1) % te->ring;
    }
}

} // namespace zm::detail
