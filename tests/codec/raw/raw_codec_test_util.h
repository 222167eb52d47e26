// Owners and small builders shared by the raw and PCM codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "tests/support/codec_objects.h"
#include "util/frame.h"

namespace zm::test {

inline PacketPtr packet_of(const std::vector<uint8_t> &bytes)
{
    PacketPtr pkt(packet_alloc());
    EXPECT_EQ(packet_new(pkt.get(), static_cast<int>(bytes.size())), 0);
    if (!bytes.empty())
        std::memcpy(pkt->data, bytes.data(), bytes.size());
    return pkt;
}

// Calls the decoder's decode callback; got-frame must agree with the result.
inline int decode_packet(CodecContext *ctx, Frame *frame, Packet *pkt)
{
    int got = 0;
    const int ret = ctx->codec->cb.decode(ctx, frame, &got, pkt);
    EXPECT_EQ(got, ret >= 0 ? 1 : 0);
    return ret;
}

inline int encode_frame(CodecContext *ctx, Packet *pkt, const Frame *frame)
{
    int got = 0;
    const int ret = ctx->codec->cb.encode(ctx, pkt, frame, &got);
    EXPECT_EQ(got, ret >= 0 ? 1 : 0);
    return ret;
}

} // namespace zm::test
