// The V4L2 memory-to-memory layer's own cost per 1080p picture, through the emulated device in
// its pass-through mode (the device neither reads nor writes picture contents, so what is left is
// the layer: queueing, polling, the track ring and the frame or packet around each buffer).
// "drm_prime" pictures travel without a CPU copy; software pictures into an encoder cost the one
// row copy, shown beside a plain memcpy of the same picture.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_BENCH=ON
//   ninja -C build/bench m2m_bench && build/bench/bench/m2m_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_codecs.h"
#include "fakes/fake_m2m.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::FakeM2mDevice;
using zm::fake::FakeM2mNode;

// A 4:2:0 picture of this size holds 1920 * 1080 * 3 / 2 = 3,110,400 bytes, the figure behind the
// byte rates below.
constexpr int kW = 1920, kH = 1080;

// Builds the description of one fake device node. Decoder and encoder nodes differ just in the
// role and in the raw format list.
FakeM2mNode pass_through(zm::fake::M2mRole role, const char *name)
{
    FakeM2mNode n;
    n.name = name;
    n.role = role;
    n.opaque_payload = true;
    // The encoder node has to accept both layouts used below: planar YUV420 for software pictures
    // and NV12 for drm_prime ones. A decoder node keeps the fake's own default list.
    if (role == zm::fake::M2mRole::Encoder)
        n.raw_formats = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12};
    return n;
}

// Serves as the get_format callback: walks the offered formats up to the -1 that ends the list.
// When DRM_PRIME is not offered it returns -1 rather than another entry, so the drm_prime runs
// never ask for a software format in its place.
int pick_drm_prime(CodecContext *, const int *fmts)
{
    for (const int *p = fmts; *p != -1; p++)
        if (*p == PIX_FMT_DRM_PRIME)
            return *p;
    return -1;
}

// Returns an opened decoder that the caller must free. If opening fails the context is freed
// through its address and the same pointer is returned, and callers take null as the sign of
// failure.
CodecContext *open_decoder(bool drm)
{
    const Codec *codec = &zm::detail::mpeg2_v4l2m2m_decoder;
    CodecContext *ctx = codec_context_alloc(codec);
    // With a 1/25 time base one pts step is 40 ms, so the counter in the loops can simply go up by
    // one per packet.
    ctx->pkt_timebase = {1, 25};
    ctx->coded_width = kW;
    ctx->coded_height = kH;
    // Without the callback the context keeps its default format choice, which is what the software
    // runs measure.
    if (drm)
        ctx->get_format = pick_drm_prime;
    if (codec_open(ctx, codec, nullptr) < 0)
        codec_context_free(&ctx);
    return ctx;
}

// Makes the one coded packet that a benchmark sends again on every iteration. The caller frees it.
Packet *coded_header_packet()
{
    Packet *pkt = packet_alloc();
    const std::vector<uint8_t> bytes = FakeM2mDevice::encode_picture(kW, kH, {}, true);
    packet_new(pkt, int(bytes.size()));
    // The generated bytes live in a local vector that dies on return, so the packet needs its own
    // copy.
    memcpy(pkt->data, bytes.data(), bytes.size());
    return pkt;
}

void BM_DecodePicture(benchmark::State &state)
{
    // Log output inside the loop would be counted as cost of the layer.
    set_log_level(LOG_QUIET);
    const bool drm = state.range(0);
    // The fake device has to exist before the codec is opened. Being a local declared ahead of the
    // context, it is also destroyed after the explicit frees at the end.
    FakeM2mDevice dev({pass_through(zm::fake::M2mRole::Decoder, "video0")});
    CodecContext *ctx = open_decoder(drm);
    if (!ctx) {
        state.SkipWithError("decoder did not open");
        return;
    }
    Packet *pkt = coded_header_packet();
    Frame *frame = frame_alloc();
    // Frames are counted apart from iterations because a packet need not yield exactly one frame,
    // and the decoder is not drained after the loop.
    int64_t pts = 0, frames = 0;
    for (auto _ : state) {
        // The packet's bytes stay the same from turn to turn; the timestamps alone move on,
        // keeping them strictly increasing.
        pkt->pts = pkt->dts = pts++;
        decode_send_packet(ctx, pkt);
        // Takes whatever is ready and stops at the first non-zero result. A turn may therefore
        // give no frame, one or several.
        while (decode_receive_frame(ctx, frame) == 0) {
            frames++;
            // The same Frame object receives the next picture, so its reference is dropped first;
            // keeping it would hold on to the picture's buffer.
            frame_unref(frame);
        }
    }
    state.counters["frames"] = double(frames);
    // The item rate rests on frames that really came out, not on packets sent.
    state.SetItemsProcessed(frames);
    frame_free(&frame);
    packet_free(&pkt);
    codec_context_free(&ctx);
}
// Arg 0 runs the software format and Arg 1 the drm_prime one; the value reaches the benchmark
// through state.range(0).
BENCHMARK(BM_DecodePicture)->Arg(0)->Arg(1)->ArgName("drm_prime");

void BM_EncodeSoftwarePicture(benchmark::State &state)
{
    set_log_level(LOG_QUIET);
    FakeM2mDevice dev({pass_through(zm::fake::M2mRole::Encoder, "video0")});
    const Codec *codec = &zm::detail::h264_v4l2m2m_encoder;
    CodecContext *ctx = codec_context_alloc(codec);
    // Size, pixel format and time base are read when the codec is opened, so they are set before
    // codec_open.
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    if (codec_open(ctx, codec, nullptr) < 0) {
        state.SkipWithError("encoder did not open");
        codec_context_free(&ctx);
        return;
    }
    Frame *frame = frame_alloc();
    frame->format = PIX_FMT_YUV420P;
    frame->width = kW;
    frame->height = kH;
    // Allocates the planes with an alignment of 64. Nothing fills them, which does not matter here
    // because the device does not read picture contents.
    frame_get_buffer(frame, 64);
    Packet *pkt = packet_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        // One frame is sent again and again with a new pts, so the loop contains no allocation or
        // drawing of pictures by the benchmark itself.
        frame->pts = pts++;
        encode_send_frame(ctx, frame);
        while (encode_receive_packet(ctx, pkt) == 0)
            packet_unref(pkt);
    }
    // Each iteration counts 3,110,400 bytes, the same as BM_Memcpy1080p, so the two byte rates can
    // be compared directly. The int64_t factor comes first so that the product is formed in 64
    // bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2);
    state.SetItemsProcessed(int64_t(state.iterations()));
    packet_free(&pkt);
    frame_free(&frame);
    codec_context_free(&ctx);
}
BENCHMARK(BM_EncodeSoftwarePicture);

// Decoder to encoder with "drm_prime" frames: the encoder imports the decoder's dma-bufs.
void BM_DecodeToEncodeDrmPrime(benchmark::State &state)
{
    set_log_level(LOG_QUIET);
    // Both nodes belong to one fake device: video0 takes the decoder role and video1 the encoder
    // role.
    FakeM2mDevice dev({pass_through(zm::fake::M2mRole::Decoder, "video0"),
                       pass_through(zm::fake::M2mRole::Encoder, "video1")});
    CodecContext *dec = open_decoder(true);
    const Codec *codec = &zm::detail::h264_v4l2m2m_encoder;
    CodecContext *enc = codec_context_alloc(codec);
    enc->width = kW;
    enc->height = kH;
    // DRM_PRIME says how pictures arrive, as dma-buf descriptors, and sw_pix_fmt says what layout
    // lies behind them. NV12 is one of the two raw formats the encoder node lists.
    enc->pix_fmt = PIX_FMT_DRM_PRIME;
    enc->sw_pix_fmt = PIX_FMT_NV12;
    enc->time_base = {1, 25};
    // A null dec short-circuits the test, so the encoder is then never opened. Both contexts are
    // released on this path, whichever of the two failed.
    if (!dec || codec_open(enc, codec, nullptr) < 0) {
        state.SkipWithError("codecs did not open");
        codec_context_free(&enc);
        codec_context_free(&dec);
        return;
    }
    Packet *in = coded_header_packet();
    Packet *out = packet_alloc();
    Frame *frame = frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        in->pts = in->dts = pts++;
        decode_send_packet(dec, in);
        while (decode_receive_frame(dec, frame) == 0) {
            // The frame is sent before the loop drops its own reference. From then on the
            // picture's buffer lasts only as long as the codecs still refer to it.
            encode_send_frame(enc, frame);
            frame_unref(frame);
            // Packets are collected after each frame, not after each input packet, so the
            // encoder's output does not pile up when one packet gives several frames.
            while (encode_receive_packet(enc, out) == 0)
                packet_unref(out);
        }
    }
    // Total of buffers the device took by import over the whole run. It shows whether the pictures
    // really went across as dma-bufs; a value of zero would mean the copy-free path was not used.
    state.counters["imported"] = double(dev.stats().imported_qbufs);
    state.SetItemsProcessed(int64_t(state.iterations()));
    frame_free(&frame);
    packet_free(&out);
    packet_free(&in);
    codec_context_free(&enc);
    codec_context_free(&dec);
}
BENCHMARK(BM_DecodeToEncodeDrmPrime);

// The reference: one plain copy of a 1080p 4:2:0 picture.
void BM_Memcpy1080p(benchmark::State &state)
{
    // Both vectors are written when they are constructed, src with ones and dst with zeros, so
    // their memory is already in place when timing starts.
    std::vector<uint8_t> src(size_t(kW) * kH * 3 / 2, 1), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Together with DoNotOptimize this makes the compiler treat the copied bytes as observed,
        // so the memcpy cannot be dropped or merged across turns.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy1080p);

} // namespace
