// The shared H.264/HEVC pieces: the bit reader, start codes and emulation prevention, the H.264
// SPS, and the configuration records with their bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/h264/h264_ps.h"
#include "codec/h2645/bit_reader.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "tests/support/nal_writer.h"
#include "util/error.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::BitWriter;

TEST(BitReader, ExpGolombAndFixedFieldsRoundTrip)
{
    BitWriter w;
    const uint32_t ues[] = {0, 1, 2, 7, 254, 65535, (1u << 30) - 1};
    const int ses[] = {0, 1, -1, 17, -300, 1 << 20};
    for (uint32_t v : ues)
        w.ue(v);
    for (int v : ses)
        w.se(v);
    w.put(0xABCDE, 20);
    w.put(0xFFFFFFFF, 32);
    BitReader br;
    bit_reader_init(&br, w.bytes.data(), w.bytes.size());
    for (uint32_t v : ues)
        EXPECT_EQ(read_ue(&br), v);
    for (int v : ses)
        EXPECT_EQ(read_se(&br), v);
    EXPECT_EQ(read_bits(&br, 20), 0xABCDEu);
    EXPECT_EQ(read_bits(&br, 32), 0xFFFFFFFFu);
    EXPECT_FALSE(br.overrun);
    // Past the end: zeros, and the overrun is remembered.
    bit_reader_init(&br, w.bytes.data(), 1);
    EXPECT_EQ(read_bits(&br, 9), 0u);
    EXPECT_TRUE(br.overrun);
    // A code of 31 leading zeros and more is malformed, not a huge value.
    const std::vector<uint8_t> zeros(8, 0);
    bit_reader_init(&br, zeros.data(), zeros.size());
    EXPECT_EQ(read_ue(&br), 0u);
    EXPECT_TRUE(br.overrun);
}

TEST(Nal, StartCodesSplitAndUnescape)
{
    const std::vector<uint8_t> stream = {0xAA, 0, 0, 1, 0x67, 1, 2, 0, 0, 0,    1, 0x68,
                                         0,    0, 3, 1, 0,    0, 0, 0, 1, 0x65, 9, 0};
    const auto units = split_annexb(stream.data(), stream.size());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].size, 3u); // trailing zeros belong to the next start code
    EXPECT_EQ(units[0].start_code_pos, 1u);
    EXPECT_EQ(units[1].start_code_pos, 7u); // four-byte start code
    EXPECT_EQ(units[2].data[0], 0x65);
    EXPECT_EQ(units[2].size, 2u);
    std::vector<uint8_t> rbsp;
    nal_unescape(units[1].data, units[1].size, &rbsp);
    EXPECT_EQ(rbsp, (std::vector<uint8_t>{0x68, 0, 0, 1}));
    EXPECT_EQ(find_start_code(stream.data(), 3, 0), 3u); // none within the bytes given
    EXPECT_TRUE(split_annexb(stream.data(), 2).empty());
}

// An SPS of the given size, chroma format and depth (High profiles carry both).
std::vector<uint8_t> make_sps(int profile, int mb_w, int mb_h, int crop_right, int crop_bottom,
                              int chroma = 1, int depth = 8, int reorder = -1)
{
    BitWriter w;
    w.put(uint32_t(profile), 8);
    w.put(0, 8);
    w.put(40, 8); // level 4.0
    w.ue(0);      // sps id
    if (profile >= 100) {
        w.ue(uint32_t(chroma));
        if (chroma == 3)
            w.put(0, 1); // separate_colour_plane
        w.ue(uint32_t(depth - 8));
        w.ue(uint32_t(depth - 8));
        w.put(0, 1);
        w.put(0, 1); // no scaling matrices
    }
    w.ue(0); // log2_max_frame_num - 4
    w.ue(0); // poc type 0
    w.ue(2); // log2_max_poc_lsb - 4
    w.ue(4); // refs
    w.put(0, 1);
    w.ue(uint32_t(mb_w - 1));
    w.ue(uint32_t(mb_h - 1));
    w.put(1, 1); // frame_mbs_only
    w.put(1, 1);
    const bool crop = crop_right || crop_bottom;
    w.put(crop, 1);
    if (crop) {
        w.ue(0);
        w.ue(uint32_t(crop_right));
        w.ue(0);
        w.ue(uint32_t(crop_bottom));
    }
    w.put(reorder >= 0, 1); // VUI only to signal the reorder depth
    if (reorder >= 0) {
        w.put(0, 5); // no aspect, overscan, signal type, chroma location, timing
        w.put(0, 2); // no HRD
        w.put(0, 1); // pic_struct
        w.put(1, 1); // bitstream restriction
        w.put(1, 1);
        for (int i = 0; i < 4; i++)
            w.ue(0);
        w.ue(uint32_t(reorder));
        w.ue(4);
    }
    return w.nal(0x67);
}

TEST(H264Sps, SizesCropFormatAndReorder)
{
    struct Case {
        int profile, mb_w, mb_h, crop_r, crop_b, chroma, depth, reorder;
        int width, height, pix_fmt, depth_out;
    };
    const Case cases[] = {
        {66, 120, 68, 0, 4, 1, 8, -1, 1920, 1080, PIX_FMT_YUV420P, 4},
        {100, 5, 4, 1, 1, 1, 8, 2, 78, 62, PIX_FMT_YUV420P, 2},
        {110, 4, 3, 0, 0, 1, 10, 0, 64, 48, PIX_FMT_YUV420P10LE, 0},
        {122, 4, 3, 3, 0, 2, 10, 1, 58, 48, PIX_FMT_YUV422P10LE, 1},
        {244, 4, 3, 0, 5, 3, 8, -1, 64, 43, PIX_FMT_YUV444P, 4},
        {100, 4, 3, 0, 0, 0, 8, -1, 64, 48, PIX_FMT_GRAY, 4},
    };
    for (const Case &c : cases) {
        const auto nal =
            make_sps(c.profile, c.mb_w, c.mb_h, c.crop_r, c.crop_b, c.chroma, c.depth, c.reorder);
        H264Sps sps;
        ASSERT_EQ(h264_parse_sps(nal.data(), nal.size(), &sps), 0) << c.profile;
        EXPECT_EQ(sps.width, c.width) << c.profile;
        EXPECT_EQ(sps.height, c.height) << c.profile;
        EXPECT_EQ(sps.coded_width, c.mb_w * 16);
        EXPECT_EQ(h264_pix_fmt(&sps), c.pix_fmt) << c.profile;
        EXPECT_EQ(h264_reorder_depth(&sps), c.depth_out) << c.profile;
        // Every truncation fails cleanly.
        for (size_t n = 0; n + 1 < nal.size(); n++)
            EXPECT_NE(h264_parse_sps(nal.data(), n, &sps), 0) << c.profile << " cut at " << n;
    }
    // Cropping away the whole picture is refused.
    const auto bad = make_sps(66, 2, 2, 16, 0);
    H264Sps sps;
    EXPECT_EQ(h264_parse_sps(bad.data(), bad.size(), &sps), ERR_INVALIDDATA);
}

std::vector<uint8_t> annexb_of(const std::vector<std::vector<uint8_t>> &nals)
{
    std::vector<uint8_t> out;
    for (const auto &n : nals)
        annexb_append(&out, n.data(), n.size());
    return out;
}

TEST(ConfigRecord, AvccRoundTripsAndRefusesWhatItCannotHold)
{
    const auto sps = make_sps(100, 4, 3, 0, 0);
    const std::vector<uint8_t> pps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
    const auto ps = annexb_of({sps, pps});
    std::vector<uint8_t> rec;
    ASSERT_EQ(build_avcc(ps.data(), ps.size(), &rec), 0);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[1], 100);
    EXPECT_EQ(rec[4], 0xFF);
    EXPECT_EQ(rec[5], 0xE1);
    EXPECT_TRUE(is_config_record(rec.data(), rec.size()));
    std::vector<uint8_t> back;
    int ls = 0;
    ASSERT_EQ(avcc_to_annexb(rec.data(), rec.size(), &ls, &back), 0);
    EXPECT_EQ(ls, 4);
    EXPECT_EQ(back, ps);
    // No PPS, or a unit too long for its 16-bit length: nothing to build.
    const auto only_sps = annexb_of({sps});
    EXPECT_EQ(build_avcc(only_sps.data(), only_sps.size(), &rec), ERR_INVALIDDATA);
    std::vector<uint8_t> huge(70000, 0x11);
    huge[0] = 0x68;
    const auto big = annexb_of({sps, huge});
    EXPECT_EQ(build_avcc(big.data(), big.size(), &rec), ERR_INVALIDDATA);
    // Every truncation of a record, and lengths pointing past it, are refused (the four bytes of
    // High-profile fields at the end are optional for a reader).
    ASSERT_EQ(build_avcc(ps.data(), ps.size(), &rec), 0);
    for (size_t n = 0; n + 4 < rec.size(); n++)
        EXPECT_EQ(avcc_to_annexb(rec.data(), n, &ls, &back), ERR_INVALIDDATA) << n;
    std::vector<uint8_t> lying = rec;
    lying[6] = 0xFF;
    EXPECT_EQ(avcc_to_annexb(lying.data(), lying.size(), &ls, &back), ERR_INVALIDDATA);
    lying = rec;
    lying[4] = 0xFE; // three-byte lengths do not exist
    EXPECT_EQ(avcc_to_annexb(lying.data(), lying.size(), &ls, &back), ERR_INVALIDDATA);
}

} // namespace
