// The raw "h264" and "hevc" containers: probing tells the two apart and refuses noise; the
// demuxer frames access units with the stream's properties; the muxer turns MP4-style packets
// into Annex B by itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "format/demux/stream_info.h"
#include "format/format.h"
#include "format/probe.h"
#include "tests/format/container_io.h"
#include "tests/support/x265_stream.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::read_bytes;

// What reading a file through the demuxing core gives: parameters after stream analysis, and
// the packets the parser cut.
struct Parsed {
    // Holds the result of opening or, once that worked, of the stream analysis; a negative value
    // means packets stayed empty.
    int ret = 0;
    CodecParameters par{};
    std::vector<std::vector<uint8_t>> packets;
    // Runs parallel to packets: zero for an ordinary packet, PKT_FLAG_KEY for a key packet.
    std::vector<int> keys;
};

// Opens the file, analyses it and copies out every packet, using only the first stream's
// parameters. The context is closed before returning, so the result must not point into it.
Parsed read_parsed(const std::string &path)
{
    Parsed out;
    FormatContext *s = nullptr;
    if ((out.ret = format_open_input(&s, path.c_str(), nullptr, nullptr)) < 0)
        return out;
    if ((out.ret = format_find_stream_info(s, nullptr)) >= 0) {
        out.par = *s->streams[0]->codecpar;
        // The struct copy also copied these two pointers, whose data belongs to the stream. They
        // are cleared so that the result does not keep them past close_input.
        out.par.extradata = nullptr;
        out.par.coded_side_data = nullptr;
        Packet *pkt = packet_alloc();
        // A negative result ends the loop, whether it means end of file or an error. The bytes are
        // copied out before the unref, which lets one Packet serve every read.
        while (read_frame(s, pkt) >= 0) {
            out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            out.keys.push_back(pkt->flags & PKT_FLAG_KEY);
            packet_unref(pkt);
        }
        packet_free(&pkt);
    }
    close_input(&s);
    return out;
}
using zm::test::TempDir;

std::string probed(const std::vector<uint8_t> &bytes, int *score)
{
    std::vector<uint8_t> padded(bytes);
    // The probe buffer needs zeros behind the data, while the size passed on counts the real bytes
    // only.
    padded.resize(bytes.size() + PROBE_TAIL_ZEROS);
    ProbeData pd{"", padded.data(), int(bytes.size()), nullptr};
    *score = 0;
    // The score goes in as well as out, so it is reset before each call to keep an earlier result
    // from influencing this one.
    const InputFormat *f = probe_format(&pd, 1, score);
    return f ? f->name : "";
}

std::vector<uint8_t> gst_h264(const std::string &path)
{
    const std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=6 ! "
                            "video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc !"
                            " video/x-h264,stream-format=byte-stream ! filesink location='" +
                            path + "' >/dev/null 2>&1";
    // A nonzero status from either command gives an empty result, which the caller takes as a
    // reason to skip. The encoder is looked for first, so the pipeline runs only where it exists.
    if (std::system("gst-inspect-1.0 x264enc >/dev/null 2>&1") || std::system(cmd.c_str()))
        return {};
    return read_bytes(path);
}

TEST(Annexb, ProbingTellsTheCodecsApartAndRefusesNoise)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    ASSERT_TRUE(zm::test::make_x265_stream(dir.file("a.hevc"), "--bframes 2"));
    const auto hevc = read_bytes(dir.file("a.hevc"));
    int score = 0;
    EXPECT_EQ(probed(hevc, &score), "hevc");
    // One point above an extension match, so the content outweighs a file name that merely
    // suggests another format.
    EXPECT_EQ(score, SCORE_EXTENSION_MATCH + 1);
    // Parameter sets without a picture yet are not enough: the probe reads on.
    EXPECT_EQ(probed(std::vector<uint8_t>(hevc.begin(), hevc.begin() + 1024), &score), "");
    // Noise full of start codes is neither.
    std::vector<uint8_t> noise;
    // A fixed seed makes the noise identical on every run. The arithmetic is unsigned, so its
    // wrap-around is well defined.
    uint32_t seed = 5;
    for (int i = 0; i < 4000; i++) {
        seed = seed * 1103515245 + 12345;
        // Every 97 bytes begin with 00 00 01, a start code, and the rest come from the top byte of
        // the generator, whose low bits vary least.
        noise.push_back(i % 97 < 3 ? uint8_t(i % 97 == 2) : uint8_t(seed >> 24));
    }
    const std::string n = probed(noise, &score);
    // Another format may still claim the noise; only the two raw containers are ruled out.
    EXPECT_TRUE(n != "hevc" && n != "h264") << n;
    const auto h264 = gst_h264(dir.file("g.h264"));
    if (h264.empty())
        GTEST_SKIP() << "gst-launch-1.0 with x264enc is not installed: H.264 probing not checked";
    EXPECT_EQ(probed(h264, &score), "h264");
}

TEST(Annexb, DemuxedAccessUnitsCarryTheStreamProperties)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    // HEVC codes whole blocks of at least 8x8, so 50x34 can only be reported correctly if the
    // cropping in the parameter sets is applied.
    ASSERT_TRUE(zm::test::make_x265_stream(
        dir.file("a.hevc"), "--profile main10 --output-depth 10 --keyint 5", 50, 34));
    const Parsed got = read_parsed(dir.file("a.hevc"));
    ASSERT_GE(got.ret, 0);
    EXPECT_EQ(got.par.codec_id, CODEC_ID_HEVC);
    EXPECT_EQ(got.par.width, 50);
    EXPECT_EQ(got.par.height, 34);
    EXPECT_EQ(got.par.format, PIX_FMT_YUV420P10LE);
    // Profile 2 is Main 10 in HEVC, matching the profile requested from the encoder.
    EXPECT_EQ(got.par.profile, 2);
    ASSERT_EQ(got.packets.size(), 12u);
    // Key packets are exactly the random-access pictures.
    for (size_t i = 0; i < got.packets.size(); i++) {
        // The unit type sits in bits 1 to 6 of the first header byte: 0x26 gives 19, an IDR
        // picture. Types below 32 are slices, and the first slice decides for the whole access
        // unit.
        int type = -1;
        for (const NalUnit &u : split_annexb(got.packets[i].data(), got.packets[i].size()))
            if (type < 0 && ((u.data[0] >> 1) & 0x3F) < 32)
                type = (u.data[0] >> 1) & 0x3F;
        EXPECT_EQ(got.keys[i] != 0, hevc_is_irap(type)) << "packet " << i;
    }
    EXPECT_EQ(got.keys[0], 1);
    std::vector<uint8_t> joined;
    for (const auto &p : got.packets)
        joined.insert(joined.end(), p.begin(), p.end());
    // The packets keep their start codes, so joining them must give back the file byte for byte,
    // with nothing lost or repeated at the cuts.
    EXPECT_EQ(joined, read_bytes(dir.file("a.hevc")));
}

// An MP4-style stream (hvcC extradata, length-prefixed packets) written as "hevc" comes out as
// the Annex B it was made from.
TEST(Annexb, MuxerConvertsLengthPrefixedPackets)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    // With 4 frames and a key interval of 30, only the first picture is a key picture.
    ASSERT_TRUE(
        zm::test::make_x265_stream(dir.file("a.hevc"), "--bframes 0 --keyint 30", 66, 50, 4));
    const auto aus = read_parsed(dir.file("a.hevc")).packets;
    ASSERT_EQ(aus.size(), 4u);
    std::vector<uint8_t> ps, expect;
    std::vector<std::vector<uint8_t>> mp4;
    for (const auto &au : aus) {
        std::vector<uint8_t> pkt;
        for (const NalUnit &u : split_annexb(au.data(), au.size())) {
            const int type = (u.data[0] >> 1) & 0x3F;
            if (type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS) {
                // Parameter sets are collected for the hvcC record and left out of the packets, so
                // the muxer can only get them from the extradata.
                annexb_append(&ps, u.data, u.size);
                continue;
            }
            // Writes the unit size as four bytes, highest first: 300 becomes 00 00 01 2C.
            for (int s = 24; s >= 0; s -= 8)
                pkt.push_back(uint8_t(u.size >> s));
            pkt.insert(pkt.end(), u.data, u.data + u.size);
        }
        mp4.push_back(pkt);
    }
    std::vector<uint8_t> hvcc;
    ASSERT_EQ(build_hvcc(ps.data(), ps.size(), &hvcc), 0);
    const std::string out = dir.file("out.hevc");
    ASSERT_EQ(zm_test::mux_file(
                  out, "hevc",
                  [&](Stream *st) {
                      st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
                      st->codecpar->codec_id = CODEC_ID_HEVC;
                      st->codecpar->width = 66;
                      st->codecpar->height = 50;
                      st->time_base = {1, 25};
                      zm::detail::copy_extradata(&st->codecpar->extradata,
                                                 &st->codecpar->extradata_size, hvcc.data(),
                                                 int(hvcc.size()));
                  },
                  mp4),
              0);
    // The same units in the same order, and the parameter sets once, before the key picture.
    const auto is_ps = [](const NalUnit &u) {
        const int type = (u.data[0] >> 1) & 0x3F;
        return type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS;
    };
    std::vector<std::vector<uint8_t>> want, got, sets;
    for (const auto &au : aus)
        for (const NalUnit &u : split_annexb(au.data(), au.size()))
            if (!is_ps(u))
                want.emplace_back(u.data, u.data + u.size);
    const auto written = read_bytes(out);
    // Set once a slice has been written; a parameter set turning up after that would be out of
    // place.
    bool vcl_seen = false;
    for (const NalUnit &u : split_annexb(written.data(), written.size())) {
        if (is_ps(u)) {
            EXPECT_FALSE(vcl_seen);
            sets.emplace_back(u.data, u.data + u.size);
        } else {
            vcl_seen = vcl_seen || ((u.data[0] >> 1) & 0x3F) < 32;
            // Units other than parameter sets are collected in file order, including any that are
            // not slices, so that comparing with want checks both content and order.
            got.emplace_back(u.data, u.data + u.size);
        }
    }
    EXPECT_EQ(got, want);
    // One VPS, one SPS and one PPS.
    EXPECT_EQ(sets.size(), 3u);
}

} // namespace
