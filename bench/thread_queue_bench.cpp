// Packets handed from one thread to another through a ThreadQueue of the muxer's default
// capacity: the hand-over rate of the stream-copy pipeline without any demuxing or muxing, and
// the heap allocations it costs once warm.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/alloc_counter.h"
#include "codec/packet/packet.h"
#include "tools/pipeline/thread_queue.h"
#include "util/error.h"

namespace {

constexpr size_t kQueuePackets = 8; // the muxer queue's default
constexpr int kPacketsPerRound = 100000;

// One round: a producer thread sends kPacketsPerRound packets, this thread receives them all.
void hand_over(ThreadQueue *tq, Packet *in, Packet *out)
{
    std::thread producer([tq, in] {
        for (int i = 0; i < kPacketsPerRound; i++) {
            in->pts = i;
            tq_send(tq, 0, in);
        }
    });
    int stream;
    for (int i = 0; i < kPacketsPerRound; i++) {
        tq_receive(tq, &stream, out, 0);
        benchmark::DoNotOptimize(out->pts);
        packet_unref(out);
    }
    producer.join();
}

void BM_ThreadQueueHandOver(benchmark::State &state)
{
    ThreadQueue *tq = tq_alloc(1, kQueuePackets, THREAD_QUEUE_PACKETS);
    Packet *in = packet_alloc();
    Packet *out = packet_alloc();
    hand_over(tq, in, out); // every container of the ring made once
    const uint64_t allocs = zm::bench::allocation_count();
    for (auto _ : state)
        hand_over(tq, in, out);
    const double packets = double(state.iterations()) * kPacketsPerRound;
    state.SetItemsProcessed(int64_t(packets));
    // The producer thread itself allocates a little per round.
    state.counters["allocs/packet"] = double(zm::bench::allocation_count() - allocs) / packets;
    packet_free(&in);
    packet_free(&out);
    tq_free(&tq);
}
BENCHMARK(BM_ThreadQueueHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
