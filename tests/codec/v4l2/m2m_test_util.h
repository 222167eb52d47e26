// Shared pieces of the memory-to-memory codec tests: packets and frames of the fake device's
// codec, and running a decoder to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "fakes/fake_m2m.h"
#include "support/codec_objects.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::test {

inline PacketPtr coded_packet(const std::vector<uint8_t> &bytes, int64_t pts, bool key)
{
    PacketPtr pkt(packet_alloc());
    EXPECT_EQ(packet_new(pkt.get(), int(bytes.size())), 0);
    memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pkt->dts = pts;
    pkt->duration = 1;
    if (key)
        pkt->flags |= PKT_FLAG_KEY;
    return pkt;
}

// A coded picture whose content is the test picture of `seed`.
inline PacketPtr picture_packet(int w, int h, int seed, int64_t pts, bool key = false)
{
    return coded_packet(fake::FakeM2mDevice::encode_picture(w, h, fake::FakeM2mDevice::test_picture(w, h, seed), key),
                        pts, key);
}

// The picture of a software frame packed as I420 (yuv420p or nv12 frames).
inline std::vector<uint8_t> frame_i420(const Frame *f)
{
    const int w = f->width, h = f->height;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3 / 2);
    uint8_t *y = out.data(), *u = y + size_t(w) * size_t(h), *v = u + size_t(w / 2) * size_t(h / 2);
    for (int r = 0; r < h; r++)
        memcpy(y + size_t(r) * size_t(w), f->data[0] + ptrdiff_t(r) * f->linesize[0], size_t(w));
    for (int r = 0; r < h / 2; r++)
        for (int x = 0; x < w / 2; x++) {
            if (f->format == PIX_FMT_NV12) {
                u[size_t(r) * size_t(w / 2) + size_t(x)] = f->data[1][ptrdiff_t(r) * f->linesize[1] + 2 * x];
                v[size_t(r) * size_t(w / 2) + size_t(x)] = f->data[1][ptrdiff_t(r) * f->linesize[1] + 2 * x + 1];
            } else {
                u[size_t(r) * size_t(w / 2) + size_t(x)] = f->data[1][ptrdiff_t(r) * f->linesize[1] + x];
                v[size_t(r) * size_t(w / 2) + size_t(x)] = f->data[2][ptrdiff_t(r) * f->linesize[2] + x];
            }
        }
    return out;
}

// Receives every frame the decoder has now; the last result (-EAGAIN, ERR_EOF or an error).
inline int receive_all(CodecContext *ctx, std::vector<FramePtr> &frames)
{
    for (;;) {
        FramePtr f(frame_alloc());
        const int ret = decode_receive_frame(ctx, f.get());
        if (ret < 0)
            return ret;
        frames.push_back(std::move(f));
    }
}

// Sends every packet, then drains; the final result.
inline int decode_packets(CodecContext *ctx, std::vector<PacketPtr> &packets, std::vector<FramePtr> &frames)
{
    for (PacketPtr &p : packets) {
        int ret;
        while ((ret = decode_send_packet(ctx, p.get())) == -EAGAIN) {
            ret = receive_all(ctx, frames);
            if (ret != -EAGAIN)
                return ret;
        }
        if (ret < 0)
            return ret;
        ret = receive_all(ctx, frames);
        if (ret != -EAGAIN)
            return ret;
    }
    int ret = decode_send_packet(ctx, nullptr);
    if (ret < 0)
        return ret;
    return receive_all(ctx, frames);
}

inline void set_extradata(CodecContext *ctx, const std::vector<uint8_t> &bytes)
{
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(bytes.size() + 64));
    memcpy(ctx->extradata, bytes.data(), bytes.size());
    ctx->extradata_size = int(bytes.size());
}

} // namespace zm::test
