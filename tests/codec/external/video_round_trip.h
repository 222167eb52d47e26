// Video through an encoder record and a decoder record with the real pipelines, for the tests
// of the codecs over libraries: a small moving test picture, and the luma PSNR of decodes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "tests/support/codec_objects.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::test {

// Picture `index` of a 4:2:0 sequence: a diagonal gradient drifting right and a bright square
// moving down, so that motion search and reordering have work.
inline FramePtr test_picture(int width, int height, int index, int pix_fmt = PIX_FMT_YUV420P)
{
    FramePtr f(frame_alloc());
    f->width = width;
    f->height = height;
    f->format = pix_fmt;
    f->pts = index;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // The gradient stays within 16 to 215, so the square at 235 stands out against it
            // everywhere.
            int v = (x + y + 3 * index) % 200 + 16;
            // The square is 16 by 16 and moves down 2 rows per picture. At a height of 48 its top
            // runs from 0 to 30 and wraps at picture 16. The height must be above 16, or the
            // remainder has no valid divisor.
            if (x >= 8 && x < 24 && y >= 2 * index % (height - 16) &&
                y < 2 * index % (height - 16) + 16)
                v = 235;
            f->data[0][y * f->linesize[0] + x] = uint8_t(v);
        }
    // Plane 1 climbs from 128 to 167 along x. Plane 2 falls from 128 to 89 along y, as % keeps the
    // sign of -y. Each repeats after 40 samples.
    for (int p = 1; p < 3; p++)
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < width / 2; x++)
                f->data[p][y * f->linesize[p] + x] = uint8_t(128 + (p == 1 ? x : -y) % 40);
    return f;
}

// The result of encode_video. `error` holds the latest failure of sending or receiving, and the
// packets gathered around it are kept.
struct EncodedVideo {
    int open_result = 0;
    int error = 0;
    std::vector<PacketPtr> packets;
    std::vector<uint8_t> extradata;
    int has_b_frames = 0;
};

// The pictures themselves are not chosen here: encode_video makes them with test_picture from the
// size and the index.
struct VideoSettings {
    int width = 64;
    int height = 48;
    int frames = 10;
    const char *options = nullptr;
    int flags = 0;
};

// Encodes s.frames generated pictures. Since test_picture depends on nothing but its arguments, a
// checker can make the same pictures again for comparison.
inline EncodedVideo encode_video(const Codec *codec, const VideoSettings &s)
{
    EncodedVideo out;
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->pix_fmt = PIX_FMT_YUV420P;
    // One tick is one picture, matching the pts that test_picture sets to the index.
    ctx->time_base = Rational{1, 25};
    ctx->framerate = Rational{25, 1};
    // Or-ed in, so that flags the context already has are kept.
    ctx->flags |= s.flags;
    Dictionary *opts = nullptr;
    if (s.options)
        dict_parse_string(&opts, s.options, "=", ":", 0);
    out.open_result = codec_open(ctx.get(), codec, &opts);
    // Done before the early return, so a failed open frees the options as well.
    dict_free(&opts);
    if (out.open_result < 0)
        return out;
    // Copied out now because the context is gone when the function returns.
    out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    out.has_b_frames = ctx->has_b_frames;
    auto drain = [&] {
        for (;;) {
            PacketPtr pkt(packet_alloc());
            const int ret = encode_receive_packet(ctx.get(), pkt.get());
            if (ret == -EAGAIN || ret == ERR_EOF)
                return;
            if (ret < 0) {
                out.error = ret;
                return;
            }
            out.packets.push_back(std::move(pkt));
        }
    };
    for (int i = 0; i < s.frames; i++) {
        FramePtr f = test_picture(s.width, s.height, i);
        const int ret = encode_send_frame(ctx.get(), f.get());
        if (ret < 0)
            out.error = ret;
        drain();
    }
    // The null frame ends the input. An encoder that reorders or looks ahead still holds pictures
    // at this point, and without the flush their packets would be missing.
    encode_send_frame(ctx.get(), nullptr);
    drain();
    return out;
}

// Frames are in the order the decoder gave them, and `error` is the first failure.
struct DecodedVideo {
    int open_result = 0;
    int error = 0;
    std::vector<FramePtr> frames;
};

// Sends each packet and takes the pictures out as they come, then flushes. Empty extradata leaves
// the context's field untouched, as the still picture trip needs.
inline DecodedVideo decode_video(const Codec *codec, const std::vector<uint8_t> &extradata,
                                 const std::vector<PacketPtr> &packets)
{
    DecodedVideo out;
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->pkt_timebase = Rational{1, 25};
    if (!extradata.empty()) {
        // The zeroed padding after the data lets a reader run past the end; it is not counted in
        // the size.
        ctx->extradata = static_cast<uint8_t *>(mem_allocz(extradata.size() + PACKET_PADDING));
        std::memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = int(extradata.size());
    }
    out.open_result = codec_open(ctx.get(), codec, nullptr);
    if (out.open_result < 0)
        return out;
    auto receive = [&] {
        for (;;) {
            // A new frame per round, because the finished ones are kept in the result instead of
            // being copied out and reused.
            FramePtr f(frame_alloc());
            const int ret = decode_receive_frame(ctx.get(), f.get());
            if (ret == -EAGAIN || ret == ERR_EOF)
                return;
            if (ret < 0) {
                out.error = out.error ? out.error : ret;
                return;
            }
            out.frames.push_back(std::move(f));
        }
    };
    for (const PacketPtr &pkt : packets) {
        int ret = decode_send_packet(ctx.get(), pkt.get());
        receive();
        // The decoder was full, and receive() has made room, so the packet is offered again. `ret`
        // is replaced so that the error check below judges the second try.
        if (ret == -EAGAIN) {
            ret = decode_send_packet(ctx.get(), pkt.get());
            receive();
        }
        if (ret < 0 && ret != -EAGAIN)
            out.error = out.error ? out.error : ret;
    }
    // Brings out the pictures a reordering decoder still holds.
    decode_send_packet(ctx.get(), nullptr);
    receive();
    return out;
}

// The pictures as one raw 4:2:0 file, as the tools read and write them.
inline std::vector<uint8_t> i420_bytes(const std::vector<FramePtr> &frames)
{
    std::vector<uint8_t> out;
    for (const FramePtr &f : frames)
        for (int p = 0; p < 3; p++) {
            const int w = p ? f->width / 2 : f->width, h = p ? f->height / 2 : f->height;
            // Copied row by row, because linesize may exceed the visible width and that padding
            // must not get into the file. A 64x48 picture gives 3072 + 768 + 768 = 4608 bytes.
            for (int y = 0; y < h; y++)
                out.insert(out.end(), f->data[p] + y * f->linesize[p],
                           f->data[p] + y * f->linesize[p] + w);
        }
    return out;
}

// Luma PSNR of `got` against `ref` in dB (99 for identical pictures).
inline double luma_psnr(const Frame *ref, const Frame *got)
{
    // The loops below use ref's size for both pictures, so a different size has to stop here.
    if (ref->width != got->width || ref->height != got->height) {
        ADD_FAILURE() << "sizes differ";
        return 0;
    }
    double err = 0;
    for (int y = 0; y < ref->height; y++)
        for (int x = 0; x < ref->width; x++) {
            const double d = double(ref->data[0][y * ref->linesize[0] + x]) -
                             got->data[0][y * got->linesize[0] + x];
            err += d * d;
        }
    err /= double(ref->width) * ref->height;
    // Zero error would divide by zero, hence the fixed 99. A mean squared error of 1 gives about
    // 48.1 dB.
    return err == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / err);
}

// A lossy video pair: every picture comes back once, in presentation order with its pts, at
// `min_psnr` or better. Returns what the encoder gave for further checks.
inline EncodedVideo check_video_round_trip(const Codec *encoder, const Codec *decoder,
                                           const VideoSettings &s, double min_psnr)
{
    SCOPED_TRACE(s.options ? s.options : "defaults");
    EncodedVideo enc = encode_video(encoder, s);
    EXPECT_EQ(enc.open_result, 0);
    EXPECT_EQ(enc.error, 0);
    // One packet per picture is expected, so options that make the encoder drop pictures do not
    // fit this check.
    EXPECT_EQ(int(enc.packets.size()), s.frames);
    // A picture must be decoded no later than it is shown, also when the packets are reordered.
    for (const PacketPtr &pkt : enc.packets)
        EXPECT_LE(pkt->dts, pkt->pts);
    if (!enc.packets.empty())
        EXPECT_TRUE(enc.packets.front()->flags & PKT_FLAG_KEY);
    DecodedVideo dec = decode_video(decoder, enc.extradata, enc.packets);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(int(dec.frames.size()), s.frames);
    for (size_t i = 0; i < dec.frames.size(); i++) {
        SCOPED_TRACE(i);
        // The pts equals the position, so lost, doubled or misordered pictures show here and not
        // just as a poor PSNR.
        EXPECT_EQ(dec.frames[i]->pts, int64_t(i));
        FramePtr ref = test_picture(s.width, s.height, int(i));
        EXPECT_GT(luma_psnr(ref.get(), dec.frames[i].get()), min_psnr);
    }
    return enc;
}

} // namespace zm::test
