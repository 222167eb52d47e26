// The "hevc" decoder through the codec interface: after a flush (a seek) it decodes from a
// random-access picture whose parameter sets came before the seek.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "tests/support/de265_reference.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"
#include "util/error.h"
#include "util/frame.h"

namespace {

// The stream cut before every unit that opens an access unit with a slice in it.
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t> &stream)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> current;
    bool has_slice = false;
    for (const NalUnit &nal : split_annexb(stream.data(), stream.size())) {
        if (hevc_begins_access_unit(nal.data, nal.size) && has_slice) {
            out.push_back(current);
            current.clear();
            has_slice = false;
        }
        current.insert(current.end(), {0, 0, 0, 1});
        current.insert(current.end(), nal.data, nal.data + nal.size);
        has_slice |= hevc_is_vcl((nal.data[0] >> 1) & 0x3F);
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

// Luma planes of the pictures that come out for `units` (then a drain).
std::vector<std::vector<uint8_t>> feed(CodecContext *ctx, const std::vector<std::vector<uint8_t>> &units)
{
    std::vector<std::vector<uint8_t>> lumas;
    Packet *pkt = packet_alloc();
    Frame *f = frame_alloc();
    auto take = [&] {
        while (decode_receive_frame(ctx, f) == 0) {
            std::vector<uint8_t> luma;
            for (int y = 0; y < f->height; y++)
                luma.insert(luma.end(), f->data[0] + size_t(y) * size_t(f->linesize[0]),
                            f->data[0] + size_t(y) * size_t(f->linesize[0]) + f->width);
            lumas.push_back(luma);
            frame_unref(f);
        }
    };
    for (const auto &u : units) {
        packet_new(pkt, int(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        EXPECT_EQ(decode_send_packet(ctx, pkt), 0);
        packet_unref(pkt);
        take();
    }
    decode_send_packet(ctx, nullptr);
    take();
    frame_free(&f);
    packet_free(&pkt);
    return lumas;
}

TEST(HevcDecoder, DecodesAfterAFlushFromAPictureWithoutParameterSets)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    zm::test::TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, "--keyint 4 --min-keyint 4 --bframes 0", 64, 48, 8));
    const std::vector<uint8_t> stream = zm::test::read_file(path);
    const auto units = access_units(stream);
    ASSERT_EQ(units.size(), 8u);
    const Codec *codec = find_decoder_by_name("hevc");
    ASSERT_NE(codec, nullptr);
    CodecContext *ctx = codec_context_alloc(codec);
    ASSERT_EQ(codec_open(ctx, codec, nullptr), 0);
    const auto all = feed(ctx, units);
    ASSERT_EQ(all.size(), 8u);
    const auto ref = zm::test::decode_directly(stream);
    ASSERT_EQ(ref.size(), 8u);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(all[i], ref[i].planes[0]) << i;
    // The second random-access picture carries no parameter sets of its own.
    codec_flush(ctx);
    const auto later = feed(ctx, {units.begin() + 4, units.end()});
    ASSERT_EQ(later.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(later[i], all[4 + i]) << i;
    codec_context_free(&ctx);
}

} // namespace
