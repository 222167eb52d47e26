#include "tools/pipeline/thread_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include <sched.h>

#include "codec/packet/packet.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/spin_lock.h"

using zm::detail::cpu_relax;
using zm::detail::spin_lock;

namespace {

// Per-stream state bits; both only ever get set.
constexpr int FINISHED_SEND = 1;
constexpr int FINISHED_RECV = 2;

// How long a blocked side watches the queue before it sleeps: a sleep with its wake-up costs
// several microseconds on both threads, and the other side often acts sooner. The time adapts
// to how long the waits of that side last: it doubles after a wait shorter than the longest
// watch and halves after a longer one, so a side that waits long (a real-time input, a slow
// encoder) hardly watches at all, while one whose waits are short keeps catching them awake.
// When the other side last ran on this side's processor, it cannot act
// while this one watches, so this one sleeps at once.
constexpr int kSpinStartUs = 50;
constexpr int kSpinMinUs = 2;
constexpr int kSpinMaxUs = 200;
constexpr unsigned kSpinsPerClockRead = 4;
// A watcher looks at the other side's line only now and then: each look takes the line away
// from its writer, whose next store then waits for it.
constexpr unsigned kRelaxPerLook = 16;

// When the process has a single processor, a sleeping side is not woken per object: the active
// side goes on until it waits itself, and only then wakes it, so that one switch hands over a
// whole queue instead of one object. Should the active side block elsewhere first, the sleeper
// looks again after this long.
constexpr auto kLazyWakeLimit = std::chrono::milliseconds(1);

} // namespace

// One side of the queue: the consumer, or all producers together. Each side has a cache line
// of its own, which the other side only reads while nothing changes on it.
struct alignas(64) ThreadQueueWaiters {
    std::condition_variable cond;         // under the queue's lock
    std::atomic<int> sleepers{0};         // nobody is woken when nobody sleeps
    std::atomic<int> lazy_sleepers{0};    // sleepers that take a late wake-up
    std::atomic<int> cpu{-1};             // where this side last called in
    // Whether this side's last sleep on a shared processor ended within kLazyWakeLimit: only
    // then may it take a late wake-up, so that a side that waits long (a real-time input) is
    // not made to look every millisecond. Under the queue's lock.
    bool lazy_ok = true;
};

// The queued objects live in a ring of `capacity` containers, made when first needed and
// reused. The producers (one at a time, under `send_lock`) fill the slot at `tail` and publish
// it by advancing `tail`; the consumer empties the slot at `head` and gives it back by advancing
// `head`. A hand-over thus takes no shared lock: the lock serves only the waits and the changes
// of stream state, pause and waiters. Each index has a cache line of its own with what only its
// side touches, so that a hand-over moves as few lines between the processors as it can.
struct ThreadQueue {
    // Fixed at creation.
    std::atomic<int> *finished = nullptr;
    unsigned nb_streams = 0;
    ThreadQueueType type = THREAD_QUEUE_FRAMES;
    void **slots = nullptr;    // containers, null until first used
    uint32_t *order = nullptr; // stream index of each queued slot
    size_t capacity = 0;

    alignas(64) std::atomic<size_t> tail{0}; // objects ever queued
    size_t head_seen = 0;                    // the producers' last look at `head`
    bool receiver_owed = false;              // a wake-up the consumer has not had yet
    std::atomic<int> send_spin_us{kSpinStartUs};
    // Off the index's line, which the consumer reads: the lock's atomic operation would wait for
    // that line to come back, where the index's plain store does not.
    alignas(64) std::mutex send_lock;

    alignas(64) std::atomic<size_t> head{0}; // objects ever taken
    size_t tail_seen = 0;                    // the consumer's last look at `tail`
    bool senders_owed = false;
    std::atomic<int> recv_spin_us{kSpinStartUs};
    alignas(64) std::mutex recv_lock;

    alignas(64) std::mutex lock;
    std::atomic<int> paused{0};
    std::atomic<uint32_t> version{0}; // bumped by every change of state under the lock

    ThreadQueueWaiters senders;  // waiting for room or for the stream's end
    ThreadQueueWaiters receiver; // waiting for objects, ends or the pause to lift
};

namespace {

void *make_container(ThreadQueueType type)
{
    return type == THREAD_QUEUE_PACKETS ? static_cast<void *>(packet_alloc())
                                        : static_cast<void *>(frame_alloc());
}

void move_object(ThreadQueueType type, void *dst, void *src)
{
    if (type == THREAD_QUEUE_PACKETS)
        packet_move_ref(static_cast<Packet *>(dst), static_cast<Packet *>(src));
    else
        frame_move_ref(static_cast<Frame *>(dst), static_cast<Frame *>(src));
}

void drop_object(ThreadQueueType type, void *obj)
{
    if (type == THREAD_QUEUE_PACKETS)
        packet_unref(static_cast<Packet *>(obj));
    else
        frame_unref(static_cast<Frame *>(obj));
}

void free_container(ThreadQueueType type, void *obj)
{
    if (type == THREAD_QUEUE_PACKETS) {
        auto *pkt = static_cast<Packet *>(obj);
        packet_free(&pkt);
    } else {
        auto *frame = static_cast<Frame *>(obj);
        frame_free(&frame);
    }
}

using Clock = std::chrono::steady_clock;

// Whether this thread may run on more than one processor. Asked at every sleep, which is rare
// next to the hand-overs: the affinity can change while the program runs.
bool watching_can_pay()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// Records where this side runs; written only when it moved, so that the other side's copy of
// the line stays valid.
int note_cpu(ThreadQueueWaiters &w)
{
    const int cpu = sched_getcpu();
    if (w.cpu.load(std::memory_order_relaxed) != cpu)
        w.cpu.store(cpu, std::memory_order_relaxed);
    return cpu;
}

ThreadQueueWaiters &other_side(ThreadQueue *tq, const ThreadQueueWaiters &w)
{
    return &w == &tq->senders ? tq->receiver : tq->senders;
}

// Wakes whoever sleeps on `w`. Taking the lock orders this after a sleeper's last look; the
// wake-up goes out once it is released, so that the woken side does not find it still held.
void wake_now(ThreadQueue *tq, ThreadQueueWaiters &w)
{
    tq->lock.lock();
    tq->lock.unlock();
    w.cond.notify_all();
}

// After this side published a change of its index: wakes the sleepers of the other side `w`,
// or, when they all take a late wake-up, owes it to them.
void announce(ThreadQueue *tq, ThreadQueueWaiters &w, bool *owed)
{
    // Pairs with the fence of a side going to sleep: either it sees the new index or this one
    // sees it sleeping.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int sleepers = w.sleepers.load(std::memory_order_relaxed);
    if (!sleepers)
        return;
    if (w.lazy_sleepers.load(std::memory_order_relaxed) == sleepers) {
        *owed = true;
        return;
    }
    *owed = false;
    wake_now(tq, w);
}

void pay_owed(ThreadQueue *tq, ThreadQueueWaiters &w, bool *owed)
{
    if (!*owed)
        return;
    *owed = false;
    wake_now(tq, w);
}

// Changes of stream state and pause: made under the lock, seen by watchers through the version
// and by sleepers of both sides at once.
class StateChange {
  public:
    explicit StateChange(ThreadQueue *tq) : tq_(tq) { tq->lock.lock(); }
    ~StateChange()
    {
        tq_->version.fetch_add(1, std::memory_order_seq_cst);
        tq_->lock.unlock();
        tq_->senders.cond.notify_all();
        tq_->receiver.cond.notify_all();
    }
    StateChange(const StateChange &) = delete;
    StateChange &operator=(const StateChange &) = delete;

  private:
    ThreadQueue *tq_;
};

// What a waiting side waits for to change: the other side's index or the state's version.
struct WaitMark {
    size_t index;
    uint32_t version;
};

bool moved_since(const ThreadQueue *tq, const std::atomic<size_t> &index, WaitMark m)
{
    return index.load(std::memory_order_acquire) != m.index ||
           tq->version.load(std::memory_order_acquire) != m.version;
}

// Watches without the lock for up to `us` microseconds; true when something moved.
bool watch(const ThreadQueue *tq, const std::atomic<size_t> &index, WaitMark m,
           Clock::time_point start, int us)
{
    const auto deadline = start + std::chrono::microseconds(us);
    for (unsigned i = 1;; i++) {
        for (unsigned j = 0; j < kRelaxPerLook; j++)
            cpu_relax();
        if (moved_since(tq, index, m))
            return true;
        if (i % kSpinsPerClockRead == 0 && Clock::now() >= deadline)
            return false;
    }
}

// Sleeps until the other side's index or the state moved past `m`; lock held.
void sleep_on(ThreadQueue *tq, std::unique_lock<std::mutex> &guard, ThreadQueueWaiters &w,
              const std::atomic<size_t> &index, WaitMark m, bool lazy)
{
    w.sleepers.fetch_add(1, std::memory_order_relaxed);
    if (lazy)
        w.lazy_sleepers.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!moved_since(tq, index, m)) {
        if (lazy)
            w.cond.wait_for(guard, kLazyWakeLimit);
        else
            w.cond.wait(guard);
    }
    if (lazy)
        w.lazy_sleepers.fetch_sub(1, std::memory_order_relaxed);
    w.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Waits until the other side's index (`index`) or the state moved past `m`: first by watching,
// then asleep. The caller holds neither lock of its side.
void wait_for_change(ThreadQueue *tq, ThreadQueueWaiters &w, const std::atomic<size_t> &index,
                     WaitMark m, std::atomic<int> &spin)
{
    const int cpu = note_cpu(w);
    std::unique_lock<std::mutex> guard(tq->lock);
    if (other_side(tq, w).cpu.load(std::memory_order_relaxed) == cpu) {
        // With processors to spare the wake-ups go out at once: two sides that only ever run
        // in turn would look like one thread to the kernel, which would then keep them together.
        const auto start = Clock::now();
        sleep_on(tq, guard, w, index, m, w.lazy_ok && !watching_can_pay());
        w.lazy_ok = Clock::now() - start < kLazyWakeLimit;
        return;
    }
    guard.unlock();
    const int spin_us = spin.load(std::memory_order_relaxed);
    const auto start = Clock::now();
    if (!watch(tq, index, m, start, spin_us)) {
        guard.lock();
        sleep_on(tq, guard, w, index, m, false);
    }
    const bool short_wait = Clock::now() - start < std::chrono::microseconds(kSpinMaxUs);
    spin.store(short_wait ? std::min(kSpinMaxUs, 2 * spin_us) : std::max(kSpinMinUs, spin_us / 2),
               std::memory_order_relaxed);
}

constexpr int kQueueFull = 1;

// One attempt at a send; kQueueFull, with `data` as it came, when there is no room. send_lock
// held.
int try_send(ThreadQueue *tq, unsigned stream_idx, void *data, WaitMark *mark)
{
    std::atomic<int> &finished = tq->finished[stream_idx];
    // The version is read before the state, so that a change after this look ends the wait.
    mark->version = tq->version.load(std::memory_order_acquire);
    const int state = finished.load(std::memory_order_acquire);
    if (state & FINISHED_SEND)
        return -EINVAL;
    if (state & FINISHED_RECV) {
        finished.fetch_or(FINISHED_SEND, std::memory_order_acq_rel);
        return ERR_EOF;
    }
    const size_t tail = tq->tail.load(std::memory_order_relaxed);
    if (tail - tq->head_seen >= tq->capacity) {
        tq->head_seen = mark->index = tq->head.load(std::memory_order_acquire);
        if (tail - tq->head_seen >= tq->capacity)
            return kQueueFull;
    }
    const size_t pos = tail % tq->capacity;
    if (!tq->slots[pos] && !(tq->slots[pos] = make_container(tq->type)))
        return -ENOMEM;
    move_object(tq->type, tq->slots[pos], data);
    tq->order[pos] = stream_idx;
    tq->tail.store(tail + 1, std::memory_order_release);
    // The consumer emptied the next slot last: fetching it now overlaps the transfer with
    // whatever this producer does before its next send.
    if (void *next = tq->slots[(tail + 1) % tq->capacity])
        __builtin_prefetch(next, 1);
    announce(tq, tq->receiver, &tq->receiver_owed);
    return 0;
}

// After the consumer freed slots: wakes the senders waiting for room.
void made_room(ThreadQueue *tq)
{
    announce(tq, tq->senders, &tq->senders_owed);
}

// Takes the oldest object of a stream the consumer still reads into `data`; objects of streams
// it stopped reading are dropped on the way. recv_lock held.
int take_oldest(ThreadQueue *tq, int *stream_idx, void *data, bool *removed)
{
    for (;;) {
        const size_t head = tq->head.load(std::memory_order_relaxed);
        if (head == tq->tail_seen) {
            tq->tail_seen = tq->tail.load(std::memory_order_acquire);
            if (head == tq->tail_seen)
                return -EAGAIN;
        }
        const size_t pos = head % tq->capacity;
        const uint32_t idx = tq->order[pos];
        const bool wanted = !(tq->finished[idx].load(std::memory_order_acquire) & FINISHED_RECV);
        if (wanted)
            move_object(tq->type, data, tq->slots[pos]);
        else
            drop_object(tq->type, tq->slots[pos]);
        tq->head.store(head + 1, std::memory_order_release);
        *removed = true;
        if (wanted) {
            *stream_idx = static_cast<int>(idx);
            return 0;
        }
    }
}

constexpr int kRetry = 1;

// With nothing queued: reports the lowest stream whose sender finished and whose end the
// consumer has not seen yet, else whether every stream has ended. kRetry when an object came in
// meanwhile.
int report_end(ThreadQueue *tq, int *stream_idx)
{
    bool all_done = true;
    for (unsigned i = 0; i < tq->nb_streams; i++) {
        int state = tq->finished[i].load(std::memory_order_acquire);
        if (state == FINISHED_SEND) {
            // What the sender queued before it finished comes first.
            if (tq->tail.load(std::memory_order_acquire) != tq->head.load(std::memory_order_relaxed))
                return kRetry;
            if (tq->finished[i].compare_exchange_strong(state, FINISHED_SEND | FINISHED_RECV,
                                                        std::memory_order_acq_rel)) {
                *stream_idx = static_cast<int>(i);
                return ERR_EOF;
            }
        }
        if (!(state & FINISHED_RECV))
            all_done = false;
    }
    return all_done ? ERR_EOF : -EAGAIN;
}

// One look at the queue; recv_lock held. The version is read before anything else, so that a
// change after this look ends the wait.
int receive_once(ThreadQueue *tq, int *stream_idx, void *data, bool *removed, WaitMark *mark)
{
    for (;;) {
        mark->version = tq->version.load(std::memory_order_acquire);
        if (!tq->paused.load(std::memory_order_acquire)) {
            const int ret = take_oldest(tq, stream_idx, data, removed);
            if (ret != -EAGAIN)
                return ret;
        }
        mark->index = tq->tail.load(std::memory_order_acquire);
        if (mark->index != tq->head.load(std::memory_order_relaxed)) {
            if (tq->paused.load(std::memory_order_acquire))
                return -EAGAIN;
            continue; // came in just now
        }
        const int ret = report_end(tq, stream_idx);
        if (ret != kRetry)
            return ret;
    }
}

} // namespace

ThreadQueue *tq_alloc(unsigned nb_streams, size_t queue_size, ThreadQueueType type)
{
    if (!queue_size)
        return nullptr;
    auto *tq = new (std::nothrow) ThreadQueue;
    if (!tq)
        return nullptr;
    tq->nb_streams = nb_streams;
    tq->type = type;
    tq->capacity = queue_size;
    tq->finished = new (std::nothrow) std::atomic<int>[nb_streams ? nb_streams : 1]();
    tq->slots = static_cast<void **>(mem_calloc(queue_size, sizeof(void *)));
    tq->order = static_cast<uint32_t *>(mem_calloc(queue_size, sizeof(uint32_t)));
    if (!tq->finished || !tq->slots || !tq->order)
        tq_free(&tq);
    return tq;
}

void tq_free(ThreadQueue **ptq)
{
    if (!ptq || !*ptq)
        return;
    ThreadQueue *tq = *ptq;
    for (size_t i = 0; tq->slots && i < tq->capacity; i++)
        if (tq->slots[i])
            free_container(tq->type, tq->slots[i]);
    mem_free(tq->slots);
    mem_free(tq->order);
    delete[] tq->finished;
    delete tq;
    *ptq = nullptr;
}

int tq_send(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    zm_assert(stream_idx < tq->nb_streams);
    for (;;) {
        WaitMark mark;
        {
            // Not held across the wait: another producer may have its own answer meanwhile.
            auto sending = spin_lock(tq->send_lock);
            note_cpu(tq->senders);
            const int ret = try_send(tq, stream_idx, data, &mark);
            if (ret != kQueueFull)
                return ret;
            // The consumer may sleep lazily on what came before.
            pay_owed(tq, tq->receiver, &tq->receiver_owed);
        }
        wait_for_change(tq, tq->senders, tq->head, mark, tq->send_spin_us);
    }
}

void tq_send_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    StateChange change(tq);
    tq->finished[stream_idx].fetch_or(FINISHED_SEND, std::memory_order_seq_cst);
    // A paused consumer must still be able to see the stream end.
    tq->paused.store(0, std::memory_order_seq_cst);
}

int tq_receive(ThreadQueue *tq, int *stream_idx, void *data, unsigned flags)
{
    *stream_idx = -1;
    auto receiving = spin_lock(tq->recv_lock);
    note_cpu(tq->receiver);
    for (;;) {
        bool removed = false;
        WaitMark mark;
        const int ret = receive_once(tq, stream_idx, data, &removed, &mark);
        // Senders blocked on a full queue wait for the room made.
        if (removed)
            made_room(tq);
        if (ret != -EAGAIN || (flags & THREAD_QUEUE_FLAG_NONBLOCK))
            return ret;
        pay_owed(tq, tq->senders, &tq->senders_owed);
        wait_for_change(tq, tq->receiver, tq->tail, mark, tq->recv_spin_us);
    }
}

void tq_receive_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    StateChange change(tq);
    tq->finished[stream_idx].fetch_or(FINISHED_RECV, std::memory_order_seq_cst);
}

namespace {

// Under the lock: whether every stream's sender has finished.
bool all_senders_finished(const ThreadQueue *tq)
{
    for (unsigned i = 0; i < tq->nb_streams; i++)
        if (!(tq->finished[i].load(std::memory_order_acquire) & FINISHED_SEND))
            return false;
    return true;
}

} // namespace

void tq_set_paused(ThreadQueue *tq, int paused)
{
    // Nothing changes, nobody is to be woken.
    if (tq->paused.load(std::memory_order_relaxed) == !!paused)
        return;
    StateChange change(tq);
    // What finished senders left must drain: nothing would lift a pause put on it, since the
    // flow control resumes only sources that still run.
    if (paused && all_senders_finished(tq))
        return;
    tq->paused.store(!!paused, std::memory_order_seq_cst);
}
