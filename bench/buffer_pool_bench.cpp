// Pooled buffers and queued containers after warm-up: how many heap allocations each round costs.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_fifo.h"
#include "util/buffer/buffer.h"
#include "util/buffer/buffer_pool.h"
#include "util/buffer/container_fifo.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::bench::allocation_count;
using zm::bench::large_allocation_count;

// Reports the allocations of the timed loop per iteration.
struct AllocationMeter {
    // Held by reference, since the destructor both reads the iteration count and writes the
    // counters there.
    benchmark::State &state;
    // The baselines are read when the meter is constructed, so it must come after the warm-up;
    // otherwise the first allocations would be charged to the loop.
    uint64_t all = allocation_count();
    uint64_t large = large_allocation_count();
    // Runs when the enclosing block ends: the loop is over, so the iteration count is final, and
    // the teardown after the block stays uncounted.
    ~AllocationMeter()
    {
        double n = double(state.iterations());
        // An average, so rare allocations show as fractions: 5 allocations over 1000 iterations
        // give 0.005.
        state.counters["allocs/iter"] = double(allocation_count() - all) / n;
        state.counters["block_allocs/iter"] = double(large_allocation_count() - large) / n;
    }
};

// 1 MiB, far above kLargeAllocation, so a payload block allocated during a round also shows up in
// block_allocs/iter.
constexpr size_t kBlock = 1 << 20;

void BM_BufferPoolGetRelease(benchmark::State &state)
{
    BufferPool *pool = buffer_pool_init(kBlock, nullptr);
    // One get and release before the meter starts leaves a block in the pool for the timed rounds
    // to reuse.
    BufferRef *warm = buffer_pool_get(pool);
    buffer_unref(&warm);
    {
        AllocationMeter meter{state};
        for (auto _ : state) {
            BufferRef *ref = buffer_pool_get(pool);
            benchmark::DoNotOptimize(ref->data);
            buffer_unref(&ref);
        }
    }
    buffer_pool_uninit(&pool);
}
BENCHMARK(BM_BufferPoolGetRelease);

void BM_PacketFifoRoundTrip(benchmark::State &state)
{
    ContainerFifo *fifo = container_fifo_alloc_packet(0);
    Packet *pkt = packet_alloc();
    packet_new(pkt, int(kBlock));
    // The untimed round trip lets the queue allocate what it needs. The read puts the payload back
    // into pkt, so the timed rounds start from the same state.
    container_fifo_write(fifo, pkt, 0);
    container_fifo_read(fifo, pkt);
    {
        AllocationMeter meter{state};
        for (auto _ : state) {
            container_fifo_write(fifo, pkt, 0);
            container_fifo_read(fifo, pkt);
            benchmark::DoNotOptimize(pkt->data);
        }
    }
    packet_free(&pkt);
    container_fifo_free(&fifo);
}
BENCHMARK(BM_PacketFifoRoundTrip);

void BM_FrameFifoRoundTrip(benchmark::State &state)
{
    ContainerFifo *fifo = container_fifo_alloc_frame(0);
    Frame *frame = frame_alloc();
    frame->format = PIX_FMT_YUV420P;
    frame->width = 1920;
    frame->height = 1080;
    frame_get_buffer(frame, 32);
    // Same warm-up as for the packet: after the read the frame holds its picture again, ready for
    // the first timed write.
    container_fifo_write(fifo, frame, 0);
    container_fifo_read(fifo, frame);
    {
        AllocationMeter meter{state};
        for (auto _ : state) {
            container_fifo_write(fifo, frame, 0);
            container_fifo_read(fifo, frame);
            benchmark::DoNotOptimize(frame->data[0]);
        }
    }
    frame_free(&frame);
    container_fifo_free(&fifo);
}
BENCHMARK(BM_FrameFifoRoundTrip);

} // namespace
