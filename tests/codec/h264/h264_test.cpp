/*
 * Runs synthetic pictures through libx264 and back through libopenh264, checking quality, order
 * and error codes. One test repacks the encoder's start-code output as an avcC record with
 * length-prefixed packets, using nal_units to find the payloads, and decodes that. The last test
 * feeds in bad options, damaged packets and a false record, and checks which calls must fail and
 * how many pictures may still come out.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/video_round_trip.h"

namespace {

using namespace zm::test;

const Codec *x264()
{
    return find_encoder_by_name("libx264");
}
const Codec *openh264()
{
    return find_decoder_by_name("libopenh264");
}

TEST(H264, X264ToOpenH264KeepsOrderTimingAndPictures)
{
    // Each case has its own quality floor; the one held to a bitrate gets the lowest, 25.
    const struct {
        VideoSettings s;
        double min_psnr;
    } cases[] = {
        {{64, 48, 12, "preset=ultrafast:crf=18", 0}, 30},
        {{64, 48, 12, "preset=medium:bf=2:g=5:qp=20", 0}, 30},
        {{80, 64, 8, "preset=fast:tune=zerolatency:b=400000", CODEC_FLAG_GLOBAL_HEADER}, 25},
        {{64, 48, 6, "x264-params=keyint=3:bframes=1:ref=2", 0}, 28},
    };
    for (const auto &c : cases) {
        EncodedVideo enc = check_video_round_trip(x264(), openh264(), c.s, c.min_psnr);
        // Parameter sets in the stream header only when asked for.
        EXPECT_EQ(!enc.extradata.empty(), bool(c.s.flags & CODEC_FLAG_GLOBAL_HEADER));
    }
}

// Start-code NAL units of `data`: (offset, size) of each payload.
std::vector<std::pair<size_t, size_t>> nal_units(const uint8_t *data, size_t size)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0, start = 0;
    bool open = false;
    // Adding to i rather than subtracting from size keeps inputs shorter than three bytes from
    // wrapping.
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (open) {
                size_t end = i;
                // A NAL unit cannot end in a zero byte, so zeros here belong to the next start
                // code. In 0 0 0 1 67 AA 0 0 0 1 68 the second match is at 7, end moves back to 6,
                // and the unit is (4, 2).
                while (end > start && data[end - 1] == 0)
                    end--;
                out.emplace_back(start, end - start);
            }
            i += 3;
            start = i;
            open = true;
        } else {
            i++;
        }
    }
    // The last unit runs to the end of the data, and its trailing zeros are not trimmed. Without
    // any start code the result is empty.
    if (open)
        out.emplace_back(start, size - start);
    return out;
}

// Streams as MP4 carries them: an avcC record and NAL units with 4-byte lengths.
TEST(H264, DecodesLengthPrefixedStreamsWithAvcc)
{
    EncodedVideo enc =
        encode_video(x264(), {64, 48, 6, "preset=ultrafast:bf=0", CODEC_FLAG_GLOBAL_HEADER});
    ASSERT_EQ(enc.open_result, 0);
    std::vector<uint8_t> sps, pps;
    for (auto [at, size] : nal_units(enc.extradata.data(), enc.extradata.size())) {
        const uint8_t type = enc.extradata[at] & 0x1F;
        // dst also points at pps for unrelated unit types; the check below keeps those from
        // overwriting it.
        std::vector<uint8_t> &dst = type == 7 ? sps : pps;
        if (type == 7 || type == 8)
            dst.assign(enc.extradata.begin() + long(at), enc.extradata.begin() + long(at + size));
    }
    // The record copies bytes 1 to 3 of the SPS, so it must have at least four.
    ASSERT_GE(sps.size(), 4u);
    ASSERT_FALSE(pps.empty());
    // Version 1, then profile, compatibility and level from the SPS. The low two bits of 0xFF hold
    // the length size minus one, 3 for four bytes; the low five bits of 0xE1 hold the SPS count,
    // 1.
    std::vector<uint8_t> avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    // Set lengths are 16-bit, high byte first.
    avcc.push_back(uint8_t(sps.size() >> 8));
    avcc.push_back(uint8_t(sps.size()));
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    avcc.push_back(uint8_t(pps.size() >> 8));
    avcc.push_back(uint8_t(pps.size()));
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    std::vector<PacketPtr> packets;
    for (const PacketPtr &pkt : enc.packets) {
        std::vector<uint8_t> out;
        for (auto [at, size] : nal_units(pkt->data, size_t(pkt->size))) {
            // Big-endian length: a unit of 300 bytes gets 00 00 01 2C.
            for (int b = 3; b >= 0; b--)
                out.push_back(uint8_t(size >> (8 * b)));
            out.insert(out.end(), pkt->data + at, pkt->data + at + size);
        }
        PacketPtr mp4 = packet_with(out);
        mp4->pts = pkt->pts;
        packets.push_back(std::move(mp4));
    }
    DecodedVideo dec = decode_video(openh264(), avcc, packets);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    ASSERT_EQ(dec.frames.size(), 6u);
    for (size_t i = 0; i < dec.frames.size(); i++) {
        // The source picture is made again from its index, so a frame out of order is compared
        // with the wrong picture.
        FramePtr ref = test_picture(64, 48, int(i));
        EXPECT_GT(luma_psnr(ref.get(), dec.frames[i].get()), 30);
    }
    // A length running past the packet is refused.
    std::vector<PacketPtr> broken;
    // The prefix claims 0x1000, or 4096 bytes, while two follow. The record is the valid one from
    // above, so the error comes from the packet.
    broken.push_back(packet_with({0x00, 0x00, 0x10, 0x00, 0x65, 0x88}));
    EXPECT_EQ(decode_video(openh264(), avcc, broken).error, ERR_INVALIDDATA);
}

TEST(H264, RefusesBadOptionsAndSurvivesDamage)
{
    // Unknown names come first, then an unknown x264 key, then a known key with a value that is
    // not a number.
    const char *bad[] = {"preset=warpspeed", "tune=nonsense", "profile=ultra",
                         "x264-params=nosuchkey=1", "x264-params=keyint=abc"};
    for (const char *options : bad) {
        SCOPED_TRACE(options);
        EXPECT_EQ(encode_video(x264(), {64, 48, 1, options, 0}).open_result, -EINVAL);
    }

    EncodedVideo enc = encode_video(x264(), {64, 48, 6, "preset=ultrafast", 0});
    ASSERT_EQ(enc.open_result, 0);
    ASSERT_EQ(enc.packets.size(), 6u);
    // Damage the middle of a picture and drop another: the decoder conceals or reports, and
    // gives no more pictures than it was sent.
    PacketPtr &hit = enc.packets[3];
    // XOR with a nonzero value changes each byte of the second half, while the start of the packet
    // stays readable.
    for (int i = hit->size / 2; i < hit->size; i++)
        hit->data[i] ^= 0xA5;
    // hit refers into this vector, so the damage is done before the erase shifts its elements.
    enc.packets.erase(enc.packets.begin() + 4);
    DecodedVideo dec = decode_video(openh264(), enc.extradata, enc.packets);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_LE(dec.frames.size(), 5u);
    // The three packets ahead of the damaged one are intact; five are sent in all.
    EXPECT_GE(dec.frames.size(), 3u);

    // avcC extradata that lies about its lengths.
    std::vector<PacketPtr> none;
    // The SPS length reads 0x0040, 64 bytes, but a single byte follows. With no packets to decode,
    // opening itself must fail.
    EXPECT_EQ(decode_video(openh264(), {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x00, 0x40, 0x67}, none)
                  .open_result,
              ERR_INVALIDDATA);
}

} // namespace
