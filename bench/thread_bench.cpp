// Codec threading: frames per second of a decoder with a fixed cost per frame at 1, 4 and 8
// frame threads, the hand-over cost of frame threading for a decoder that does no work, and equal
// slice jobs at 1 and 4 threads. Compare the items_per_second of the rows of one family.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "codec/thread/frame_thread.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// CPU work the compiler cannot drop: about `micros` microseconds on one core.
uint32_t burn(int micros, uint32_t seed)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    uint32_t x = seed | 1;
    do {
        for (int i = 0; i < 256; i++)
            x = x * 1664525u + 1013904223u;
    } while (std::chrono::steady_clock::now() < end);
    return x;
}

int frame_cost_us = 0;
int slice_job_us = 0;

int fixed_cost_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return 0;
    int ret = thread_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    frame->data[0][0] = static_cast<uint8_t>(frame_cost_us ? burn(frame_cost_us, pkt->data[0]) : 0);
    *got = 1;
    return pkt->size;
}

int slice_job(CodecContext *, void *arg, int jobnr, int)
{
    static_cast<uint32_t *>(arg)[jobnr] = burn(slice_job_us, static_cast<uint32_t>(jobnr));
    return 0;
}

int slice_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return 0;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    uint32_t results[16];
    ctx->execute2(ctx, slice_job, results, nullptr, 16);
    frame->data[0][0] = static_cast<uint8_t>(results[0]);
    *got = 1;
    return pkt->size;
}

Codec decoder_record(const char *name, int caps, int (*decode)(CodecContext *, Frame *, int *,
                                                                 Packet *))
{
    Codec c{};
    c.name = c.long_name = name;
    c.type = MEDIA_TYPE_VIDEO;
    c.id = CODEC_ID_RAWVIDEO;
    c.capabilities = CODEC_CAP_DR1 | caps;
    c.is_decoder = 1;
    c.cb_type = CODEC_CB_DECODE;
    c.cb.decode = decode;
    return c;
}

const Codec fixed_cost_decoder = decoder_record("fixedcost", CODEC_CAP_FRAME_THREADS,
                                                fixed_cost_decode);
const Codec slice_decoder = decoder_record("slicejobs", CODEC_CAP_SLICE_THREADS, slice_decode);

CodecContext *open_decoder(const Codec *codec, int threads, int thread_type)
{
    CodecContext *ctx = codec_context_alloc(codec);
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = PIX_FMT_GRAY;
    ctx->threads = threads;
    ctx->thread_type = thread_type;
    if (codec_open(ctx, codec, nullptr) < 0)
        codec_context_free(&ctx);
    return ctx;
}

// Steady state: one packet in, whatever is ready out, per iteration.
void run_decoder(benchmark::State &state, const Codec *codec, int thread_type)
{
    CodecContext *ctx = open_decoder(codec, static_cast<int>(state.range(0)), thread_type);
    if (!ctx) {
        state.SkipWithError("open failed");
        return;
    }
    Packet *pkt = packet_alloc();
    Frame *frame = frame_alloc();
    packet_new(pkt, 8);
    std::memset(pkt->data, 7, 8);
    int64_t frames = 0;
    for (auto _ : state) {
        while (decode_send_packet(ctx, pkt) == -EAGAIN)
            frames += decode_receive_frame(ctx, frame) == 0;
        while (decode_receive_frame(ctx, frame) == 0)
            frames++;
    }
    decode_send_packet(ctx, nullptr);
    while (decode_receive_frame(ctx, frame) == 0)
        frames++;
    state.SetItemsProcessed(state.iterations());
    if (frames != state.iterations())
        state.SkipWithError("frames were lost");
    state.counters["threads"] = ctx->threads;
    frame_free(&frame);
    packet_free(&pkt);
    codec_context_free(&ctx);
}

// A decoder that spends about 1 ms per frame.
void BM_FixedCostFrames(benchmark::State &state)
{
    frame_cost_us = 1000;
    run_decoder(state, &fixed_cost_decoder, THREAD_FRAME);
}
BENCHMARK(BM_FixedCostFrames)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->MinTime(2.0);

// No work per frame: the time per frame at 2 threads minus that at 1 is the hand-over.
void BM_HandOver(benchmark::State &state)
{
    frame_cost_us = 0;
    run_decoder(state, &fixed_cost_decoder, THREAD_FRAME);
}
BENCHMARK(BM_HandOver)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// 16 equal jobs of 100 us per frame.
void BM_SliceJobs(benchmark::State &state)
{
    slice_job_us = 100;
    run_decoder(state, &slice_decoder, THREAD_SLICE);
}
BENCHMARK(BM_SliceJobs)->Arg(1)->Arg(4)->UseRealTime()->MinTime(2.0);

} // namespace
