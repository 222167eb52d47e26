// The records over codec libraries against the same library called directly, in one run: FLAC
// encoding (libFLAC, level 5), VP8 decoding (libvpx) and AV1 decoding (dav1d, one thread and
// the library's automatic count). Compare each Record/Direct pair.
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Two seconds are 88,200 samples per channel, which a block of 4096 splits into 21 full blocks and
// a last one of 2184.
constexpr int kRate = 44100, kChannels = 2, kSeconds = 2, kBlock = 4096;

std::vector<int16_t> tone()
{
    std::vector<int16_t> s(size_t(kRate) * kSeconds * kChannels);
    // Interleaved stereo: i / kChannels is the time and i % kChannels the channel. The first
    // channel is a tone of 0.03 radians per sample, about 211 Hz at 44.1 kHz, and the second has
    // twice that frequency. The added 0 to 63 roughens the signal so that it does not compress too
    // easily, and the sum stays well inside 16 bits.
    for (size_t i = 0; i < s.size(); i++)
        s[i] = int16_t(8000 * std::sin(double(i / kChannels) * 0.03 * (1 + i % kChannels)) +
                       int(i * 7919 % 64));
    return s;
}

// Discards the encoded data and adds up its size. opaque is the &bytes given to init_stream, and
// the OK status lets the encoder carry on.
FLAC__StreamEncoderWriteStatus count_bytes(const FLAC__StreamEncoder *, const FLAC__byte[],
                                           size_t bytes, uint32_t, uint32_t, void *opaque)
{
    *static_cast<size_t *>(opaque) += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void BM_FlacEncodeDirect(benchmark::State &state)
{
    const std::vector<int16_t> in = tone();
    // libFLAC takes 32-bit samples whatever the bit depth. Widening here keeps the conversion out
    // of the direct timing, while the record has to do its own inside the loop.
    std::vector<FLAC__int32> wide(in.begin(), in.end());
    for (auto _ : state) {
        size_t bytes = 0;
        FLAC__StreamEncoder *enc = FLAC__stream_encoder_new();
        // The settings must precede init_stream, since libFLAC refuses changes to an initialised
        // encoder.
        FLAC__stream_encoder_set_channels(enc, kChannels);
        FLAC__stream_encoder_set_bits_per_sample(enc, 16);
        FLAC__stream_encoder_set_sample_rate(enc, kRate);
        FLAC__stream_encoder_set_compression_level(enc, 5);
        FLAC__stream_encoder_set_blocksize(enc, kBlock);
        // Without seek and tell callbacks the output is a plain forward stream, so the encoder
        // does not go back to update its header at the end.
        FLAC__stream_encoder_init_stream(enc, count_bytes, nullptr, nullptr, nullptr, &bytes);
        const int total = int(wide.size() / kChannels);
        // at counts samples per channel, so the index into the interleaved data is multiplied by
        // kChannels. The final call passes the 2184 samples left over.
        for (int at = 0; at < total; at += kBlock)
            FLAC__stream_encoder_process_interleaved(enc, &wide[size_t(at) * kChannels],
                                                     unsigned(std::min(kBlock, total - at)));
        // Encodes the samples still buffered and passes them to count_bytes, so it must come
        // before the total is used.
        FLAC__stream_encoder_finish(enc);
        FLAC__stream_encoder_delete(enc);
        benchmark::DoNotOptimize(bytes);
    }
    // Items are samples per channel, 88,200 per iteration in both FLAC benchmarks.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size() / kChannels));
}

void BM_FlacEncodeRecord(benchmark::State &state)
{
    const std::vector<int16_t> in = tone();
    const Codec *codec = find_encoder_by_name("libflac");
    for (auto _ : state) {
        CodecContext *ctx = codec_context_alloc(codec);
        // The stream parameters are set before codec_open, with level 5 as in the direct run so
        // that both do the same compression work.
        layout_default(&ctx->ch_layout, kChannels);
        ctx->sample_rate = kRate;
        ctx->sample_fmt = SAMPLE_FMT_S16;
        ctx->time_base = Rational{1, kRate};
        ctx->compression_level = 5;
        codec_open(ctx, codec, nullptr);
        Frame *f = frame_alloc();
        Packet *pkt = packet_alloc();
        size_t bytes = 0;
        const int total = int(in.size() / kChannels);
        auto drain = [&] {
            while (encode_receive_packet(ctx, pkt) == 0) {
                bytes += size_t(pkt->size);
                packet_unref(pkt);
            }
        };
        for (int at = 0; at < total; at += kBlock) {
            // frame_unref releases the frame after each send, so its description and buffer are
            // set up anew for every block.
            f->nb_samples = std::min(kBlock, total - at);
            f->format = SAMPLE_FMT_S16;
            f->sample_rate = kRate;
            // The time base is 1 / 44100, so a timestamp is simply a sample position: 0, 4096,
            // 8192 and so on.
            f->pts = at;
            layout_default(&f->ch_layout, kChannels);
            frame_get_buffer(f, 32);
            // S16 is interleaved, so both channels lie in data[0]: 4096 * 2 * 2 = 16,384 bytes for
            // a full block and 8736 for the last.
            std::memcpy(f->data[0], &in[size_t(at) * kChannels],
                        size_t(f->nb_samples) * kChannels * sizeof(int16_t));
            encode_send_frame(ctx, f);
            frame_unref(f);
            drain();
        }
        // A null frame ends the stream; the drain after it collects the packets the encoder still
        // held.
        encode_send_frame(ctx, nullptr);
        drain();
        benchmark::DoNotOptimize(bytes);
        frame_free(&f);
        packet_free(&pkt);
        codec_context_free(&ctx);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size() / kChannels));
}

using Stream = std::vector<std::vector<uint8_t>>;

// 60 moving pictures of 640x360 through one of our encoders, made once per encoder.
Stream encoded_stream(const char *encoder, const char *options)
{
    Stream out;
    const Codec *codec = find_encoder_by_name(encoder);
    CodecContext *ctx = codec_context_alloc(codec);
    ctx->width = 640;
    ctx->height = 360;
    ctx->pix_fmt = PIX_FMT_YUV420P;
    ctx->time_base = Rational{1, 30};
    Dictionary *opts = nullptr;
    // Splits "deadline=realtime:b=2000000" at the colons into entries and at the equals signs into
    // key and value.
    dict_parse_string(&opts, options, "=", ":", 0);
    // The dictionary is passed by address, so dict_free releases whatever it holds after the open.
    codec_open(ctx, codec, &opts);
    dict_free(&opts);
    Packet *pkt = packet_alloc();
    // 61 passes: 0 to 59 send pictures, and the last sends null to flush the encoder, so the same
    // receive loop also picks up the delayed packets.
    for (int i = 0; i <= 60; i++) {
        Frame *f = nullptr;
        if (i < 60) {
            f = frame_alloc();
            f->width = 640;
            f->height = 360;
            f->format = PIX_FMT_YUV420P;
            f->pts = i;
            frame_get_buffer(f, 32);
            // The pattern grows by 1 per column and by 5 per picture, so it appears to slide left
            // by 5 pixels each time, giving the encoder real motion. Values wrap modulo 256.
            for (int p = 0; p < 3; p++)
                for (int y = 0; y < (p ? 180 : 360); y++)
                    for (int x = 0; x < (p ? 320 : 640); x++)
                        f->data[p][y * f->linesize[p] + x] = uint8_t(x + y * 3 + i * 5 + p);
        }
        encode_send_frame(ctx, f);
        frame_free(&f);
        while (encode_receive_packet(ctx, pkt) == 0) {
            // The bytes are copied out because the packet is released right after and reused for
            // the next one.
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            packet_unref(pkt);
        }
    }
    packet_free(&pkt);
    codec_context_free(&ctx);
    return out;
}

// Encoded on the first call and kept for the whole run. The benchmarks call it before their loop,
// so encoding is not timed.
const Stream &vp8_stream()
{
    static const Stream packets = encoded_stream("libvpx", "deadline=realtime:b=2000000");
    return packets;
}

const Stream &av1_stream()
{
    static const Stream packets =
        encoded_stream("libaom-av1", "usage=realtime:cpu-used=10:b=2000000");
    return packets;
}

// The record's decode loop over a stream: packets in, every frame taken out.
void decode_with_record(const char *decoder, const Stream &stream, int threads)
{
    // The lookup, open and teardown are all part of the measured time, as this function runs once
    // per iteration.
    const Codec *codec = find_decoder_by_name(decoder);
    CodecContext *ctx = codec_context_alloc(codec);
    // Must be set before codec_open. The VP8 benchmark passes 1, and the AV1 benchmark passes its
    // registered argument.
    ctx->threads = threads;
    codec_open(ctx, codec, nullptr);
    Packet *pkt = packet_alloc();
    Frame *f = frame_alloc();
    auto drain = [&] {
        while (decode_receive_frame(ctx, f) == 0) {
            benchmark::DoNotOptimize(f->data[0][0]);
            frame_unref(f);
        }
    };
    for (const auto &p : stream) {
        // Each packet gets a fresh buffer and a copy of the data, a cost that the direct VP8 loop
        // does not have.
        packet_new(pkt, int(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        decode_send_packet(ctx, pkt);
        packet_unref(pkt);
        drain();
    }
    // The null packet starts draining, so frames the decoder still holds are counted in its time.
    decode_send_packet(ctx, nullptr);
    drain();
    frame_free(&f);
    packet_free(&pkt);
    codec_context_free(&ctx);
}

void BM_Vp8DecodeDirect(benchmark::State &state)
{
    const auto &stream = vp8_stream();
    for (auto _ : state) {
        vpx_codec_ctx_t dec;
        // The zeroed configuration states no picture size; the decoder takes it from the stream.
        vpx_codec_dec_cfg_t cfg = {};
        vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &cfg, 0);
        for (const auto &p : stream) {
            vpx_codec_decode(&dec, p.data(), unsigned(p.size()), nullptr, 0);
            // A null iterator starts the frame list anew. It must be reset for each packet, since
            // the library advances it while frames are fetched.
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_image_t *img = vpx_codec_get_frame(&dec, &iter))
                benchmark::DoNotOptimize(img->planes[0][0]);
        }
        vpx_codec_destroy(&dec);
    }
    // Items are packets, not decoded pictures; the record benchmark counts the same way.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_Vp8DecodeRecord(benchmark::State &state)
{
    const auto &stream = vp8_stream();
    for (auto _ : state)
        decode_with_record("libvpx", stream, 1);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

// dav1d's own loop: send each packet, take every picture, then drain.
void BM_Av1DecodeDirect(benchmark::State &state)
{
    const auto &stream = av1_stream();
    for (auto _ : state) {
        Dav1dSettings s;
        dav1d_default_settings(&s);
        // Zero lets dav1d choose the thread count from the machine.
        s.n_threads = int(state.range(0));
        Dav1dContext *dec = nullptr;
        dav1d_open(&dec, &s);
        Dav1dPicture pic = {};
        auto take = [&] {
            // Every picture obtained is a reference that must be released, or its memory would
            // stay in use.
            while (dav1d_get_picture(dec, &pic) == 0) {
                benchmark::DoNotOptimize(static_cast<uint8_t *>(pic.data[0])[0]);
                dav1d_picture_unref(&pic);
            }
        };
        for (const auto &p : stream) {
            Dav1dData data = {};
            // dav1d_data_create allocates the buffer and returns its address, so the copy fills
            // the data object directly.
            std::memcpy(dav1d_data_create(&data, p.size()), p.data(), p.size());
            // The library may accept part of the data or none. EAGAIN means that pictures must be
            // taken first, so take() makes room and the same data is offered again; other errors
            // give up on this packet.
            while (data.sz) {
                const int ret = dav1d_send_data(dec, &data);
                if (ret < 0 && ret != DAV1D_ERR(EAGAIN))
                    break;
                take();
            }
            // Releases what an early break left unsent; fully consumed data holds nothing more.
            dav1d_data_unref(&data);
        }
        // take() stops at the first call that yields no picture, which does not prove that the
        // decoder is empty, so it is repeated a fixed number of times.
        for (int i = 0; i < 64; i++) // draining: the library hands out what it still holds
            take();
        dav1d_close(&dec);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_Av1DecodeRecord(benchmark::State &state)
{
    const auto &stream = av1_stream();
    for (auto _ : state)
        decode_with_record("libdav1d", stream, int(state.range(0)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

} // namespace

BENCHMARK(BM_FlacEncodeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacEncodeRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8DecodeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8DecodeRecord)->Unit(benchmark::kMillisecond);
// Argument 1 is one thread and 0 the automatic count. Wall-clock time is used because the worker
// threads' CPU time is not in the main thread's figure.
BENCHMARK(BM_Av1DecodeDirect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Av1DecodeRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
