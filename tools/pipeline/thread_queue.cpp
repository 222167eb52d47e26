#include "tools/pipeline/thread_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include <sched.h>

#include "codec/packet/packet.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/spin_lock.h"

using zm::detail::cpu_relax;
using zm::detail::lock_spinning;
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
// When the other side last ran on this side's processor (or there is only one), it cannot act
// while this one watches, so this one sleeps at once.
constexpr int kSpinStartUs = 50;
constexpr int kSpinMinUs = 2;
constexpr int kSpinMaxUs = 200;
constexpr unsigned kSpinsPerClockRead = 64;

} // namespace

// One side of the queue: the consumer, or all producers together. Each side has a cache line
// of its own, which the other side only reads while nothing changes on it.
struct alignas(64) ThreadQueueWaiters {
    std::condition_variable cond;
    int sleepers = 0; // nobody is woken when nobody sleeps
    int spin_us = kSpinStartUs;
    int cpu = -1; // where this side last called in
};

// Queued objects live in a ring of `capacity` containers, made when first needed and reused, so
// a hand-over moves references and allocates nothing. What every call changes shares the lock's
// cache line, what is fixed at creation has a line of its own, so that a hand-over moves as few
// lines between the two processors as it can.
struct ThreadQueue {
    std::mutex lock;
    size_t head = 0;  // oldest queued slot
    size_t count = 0; // queued objects
    int watchers = 0; // waiters watching `version` instead of sleeping
    int paused = 0;

    alignas(64) int *finished = nullptr;
    unsigned nb_streams = 0;
    ThreadQueueType type = THREAD_QUEUE_FRAMES;
    void **slots = nullptr;    // containers, null until first used
    uint32_t *order = nullptr; // stream index of each queued slot
    size_t capacity = 0;

    // Bumped by changes under the lock while anybody watches it before sleeping.
    alignas(64) std::atomic<uint32_t> version{0};

    ThreadQueueWaiters senders;  // waiting for space or for the stream's end
    ThreadQueueWaiters receiver; // waiting for objects, ends or the pause to lift

    // Objects are moved into and out of these spare containers outside the queue's lock, and
    // the lock is held only to exchange container pointers with the ring: the moves touch
    // memory the other side wrote last, which would keep the lock held for the transfers.
    // `send_lock` is held by one producer at a time while it uses `send_spare`, and never
    // across a wait; `recv_lock` by the consumer for the whole call.
    alignas(64) std::mutex send_lock;
    void *send_spare = nullptr;
    alignas(64) std::mutex recv_lock;
    void *recv_spare = nullptr;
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

// The queue's lock. State changes made under it are announced by bumping the version, which
// watching waiters see; sleeping ones are woken once the lock is released (so that they do
// not wake up only to find it still held), or at the latest when the holder goes to sleep.
class QueueGuard {
  public:
    explicit QueueGuard(ThreadQueue *tq) : tq_(tq), lock_(tq->lock, std::defer_lock)
    {
        lock_spinning(lock_);
    }
    ~QueueGuard() { unlock(); }
    QueueGuard(const QueueGuard &) = delete;
    QueueGuard &operator=(const QueueGuard &) = delete;

    void changed(bool for_senders, bool for_receiver)
    {
        if (tq_->watchers)
            tq_->version.fetch_add(1, std::memory_order_release);
        wake_senders_ |= for_senders && tq_->senders.sleepers;
        wake_receiver_ |= for_receiver && tq_->receiver.sleepers;
    }
    void lock() { lock_spinning(lock_); }
    // Releases the lock and wakes whoever the changes made under it concern.
    void unlock()
    {
        if (!lock_.owns_lock())
            return;
        lock_.unlock();
        wake();
    }
    // Sleeps on `w` until woken, lock held on entry and exit. The wake-ups owed so far go out
    // first: the side they concern may be the one that is to wake this one.
    void sleep(ThreadQueueWaiters &w)
    {
        wake();
        w.sleepers++;
        w.cond.wait(lock_);
        w.sleepers--;
    }

  private:
    void wake()
    {
        if (wake_senders_)
            tq_->senders.cond.notify_all();
        if (wake_receiver_)
            tq_->receiver.cond.notify_all();
        wake_senders_ = wake_receiver_ = false;
    }

    ThreadQueue *tq_;
    std::unique_lock<std::mutex> lock_;
    bool wake_senders_ = false;
    bool wake_receiver_ = false;
};

using Clock = std::chrono::steady_clock;

// Whether this process may run on more than one processor.
bool watching_can_pay()
{
    static const bool several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

// Watches the version without the lock for up to `us` microseconds; true when it moved.
bool watch_version(const ThreadQueue *tq, uint32_t seen, Clock::time_point start, int us)
{
    const auto deadline = start + std::chrono::microseconds(us);
    for (unsigned i = 1;; i++) {
        cpu_relax();
        if (tq->version.load(std::memory_order_acquire) != seen)
            return true;
        if (i % kSpinsPerClockRead == 0 && Clock::now() >= deadline)
            return false;
    }
}

// Records where this side runs; written only when it moved, so that the other side's copy of
// the line stays valid.
void note_cpu(ThreadQueueWaiters &w)
{
    const int cpu = sched_getcpu();
    if (w.cpu != cpu)
        w.cpu = cpu;
}

// Waits, lock held on entry and exit, until something changed: first by watching, then asleep.
void wait_for_change(ThreadQueue *tq, QueueGuard &guard, ThreadQueueWaiters &w)
{
    const ThreadQueueWaiters &other = &w == &tq->senders ? tq->receiver : tq->senders;
    // This thread's own processor: among several senders the one that called in last may be
    // another thread, and a woken waiter may have moved since it called in.
    note_cpu(w);
    if (!watching_can_pay() || other.cpu == w.cpu) {
        guard.sleep(w);
        return;
    }
    const uint32_t seen = tq->version.load(std::memory_order_relaxed);
    const int spin_us = w.spin_us;
    const auto start = Clock::now();
    tq->watchers++;
    guard.unlock();
    const bool moved = watch_version(tq, seen, start, spin_us);
    guard.lock();
    tq->watchers--;
    if (!moved && tq->version.load(std::memory_order_relaxed) == seen)
        guard.sleep(w);
    const bool short_wait = Clock::now() - start < std::chrono::microseconds(kSpinMaxUs);
    w.spin_us =
        short_wait ? std::min(kSpinMaxUs, 2 * w.spin_us) : std::max(kSpinMinUs, w.spin_us / 2);
}

// Moves the object into the newest slot; lock held, room checked.
int push(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    const size_t pos = (tq->head + tq->count) % tq->capacity;
    if (!tq->slots[pos] && !(tq->slots[pos] = make_container(tq->type)))
        return -ENOMEM;
    move_object(tq->type, tq->slots[pos], data);
    tq->order[pos] = stream_idx;
    tq->count++;
    return 0;
}

// Removes the oldest slot, returning its stream; the container stays for reuse.
uint32_t pop(ThreadQueue *tq, void **obj)
{
    *obj = tq->slots[tq->head];
    const uint32_t idx = tq->order[tq->head];
    tq->head = (tq->head + 1) % tq->capacity;
    tq->count--;
    return idx;
}

// Takes the oldest object of a stream the consumer still reads, leaving it in the receive
// spare (the spare's blank container takes its place in the ring); objects of streams it
// stopped reading are dropped on the way. Sets *removed when anything left the queue.
int take_oldest(ThreadQueue *tq, int *stream_idx, bool *removed)
{
    while (tq->count) {
        const size_t pos = tq->head;
        void *obj;
        const uint32_t idx = pop(tq, &obj);
        *removed = true;
        if (tq->finished[idx] & FINISHED_RECV) {
            drop_object(tq->type, obj);
            continue;
        }
        tq->slots[pos] = tq->recv_spare;
        tq->recv_spare = obj;
        *stream_idx = static_cast<int>(idx);
        return 0;
    }
    return -EAGAIN;
}

// With nothing queued: reports the lowest stream whose sender finished and whose end the
// consumer has not seen yet, else whether every stream has ended.
int report_end(ThreadQueue *tq, int *stream_idx, bool *changed)
{
    bool all_done = true;
    for (unsigned i = 0; i < tq->nb_streams; i++) {
        if (tq->finished[i] == FINISHED_SEND) {
            tq->finished[i] |= FINISHED_RECV;
            *stream_idx = static_cast<int>(i);
            *changed = true;
            return ERR_EOF;
        }
        if (!(tq->finished[i] & FINISHED_RECV))
            all_done = false;
    }
    return all_done ? ERR_EOF : -EAGAIN;
}

int receive_locked(ThreadQueue *tq, int *stream_idx, bool *changed)
{
    if (!tq->paused) {
        const int ret = take_oldest(tq, stream_idx, changed);
        if (ret != -EAGAIN)
            return ret;
    }
    if (tq->count)
        return -EAGAIN; // paused with data
    return report_end(tq, stream_idx, changed);
}

constexpr int kQueueFull = 1;

// A send that finds room: the object goes into the send spare before the queue's lock is
// taken, and the spare into the ring under it. kQueueFull, with `data` as it came, when the
// caller has to wait for room. send_lock held.
int send_without_wait(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    if (!tq->send_spare && !(tq->send_spare = make_container(tq->type)))
        return -ENOMEM;
    move_object(tq->type, tq->send_spare, data);
    QueueGuard guard(tq);
    note_cpu(tq->senders);
    int &finished = tq->finished[stream_idx];
    int ret = kQueueFull;
    if (finished & FINISHED_SEND) {
        ret = -EINVAL;
    } else if (finished & FINISHED_RECV) {
        finished |= FINISHED_SEND;
        ret = ERR_EOF;
    } else if (tq->count < tq->capacity) {
        const size_t pos = (tq->head + tq->count) % tq->capacity;
        std::swap(tq->slots[pos], tq->send_spare);
        tq->order[pos] = stream_idx;
        tq->count++;
        guard.changed(false, true);
        return 0;
    }
    move_object(tq->type, data, tq->send_spare);
    return ret;
}

int send_waiting(ThreadQueue *tq, unsigned stream_idx, void *data);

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
    tq->finished = static_cast<int *>(mem_calloc(nb_streams ? nb_streams : 1, sizeof(int)));
    tq->slots = static_cast<void **>(mem_calloc(queue_size, sizeof(void *)));
    tq->order = static_cast<uint32_t *>(mem_calloc(queue_size, sizeof(uint32_t)));
    tq->recv_spare = make_container(type);
    if (!tq->finished || !tq->slots || !tq->order || !tq->recv_spare)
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
    for (void *spare : {tq->send_spare, tq->recv_spare})
        if (spare)
            free_container(tq->type, spare);
    mem_free(tq->slots);
    mem_free(tq->order);
    mem_free(tq->finished);
    delete tq;
    *ptq = nullptr;
}

int tq_send(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    zm_assert(stream_idx < tq->nb_streams);
    {
        auto sending = spin_lock(tq->send_lock);
        const int ret = send_without_wait(tq, stream_idx, data);
        if (ret != kQueueFull)
            return ret;
    }
    return send_waiting(tq, stream_idx, data);
}

namespace {

// The full path of a send: waits under the queue's lock while the queue is full.
int send_waiting(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    QueueGuard guard(tq);
    note_cpu(tq->senders);
    int &finished = tq->finished[stream_idx];
    if (finished & FINISHED_SEND)
        return -EINVAL;
    while (!(finished & FINISHED_RECV)) {
        if (tq->count < tq->capacity) {
            const int ret = push(tq, stream_idx, data);
            if (ret >= 0)
                guard.changed(false, true);
            return ret;
        }
        wait_for_change(tq, guard, tq->senders);
    }
    finished |= FINISHED_SEND;
    return ERR_EOF;
}

} // namespace

void tq_send_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    QueueGuard guard(tq);
    tq->finished[stream_idx] |= FINISHED_SEND;
    // A paused consumer must still be able to see the stream end.
    tq->paused = 0;
    guard.changed(true, true);
}

int tq_receive(ThreadQueue *tq, int *stream_idx, void *data, unsigned flags)
{
    *stream_idx = -1;
    auto receiving = spin_lock(tq->recv_lock);
    int ret;
    {
        QueueGuard guard(tq);
        note_cpu(tq->receiver);
        bool removed = false;
        while ((ret = receive_locked(tq, stream_idx, &removed)) == -EAGAIN &&
               !(flags & THREAD_QUEUE_FLAG_NONBLOCK)) {
            // Senders blocked on a full queue wait for the room already made.
            if (removed) {
                guard.changed(true, false);
                removed = false;
            }
            wait_for_change(tq, guard, tq->receiver);
        }
        if (removed)
            guard.changed(true, false);
    }
    if (ret == 0)
        move_object(tq->type, data, tq->recv_spare);
    return ret;
}

void tq_receive_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    QueueGuard guard(tq);
    tq->finished[stream_idx] |= FINISHED_RECV;
    guard.changed(true, true);
}

void tq_set_paused(ThreadQueue *tq, int paused)
{
    QueueGuard guard(tq);
    const int was = tq->paused;
    tq->paused = !!paused;
    if (was != tq->paused)
        guard.changed(true, true);
}
