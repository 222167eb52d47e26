// Annex B H.264/HEVC packets without extradata into MP4 and Matroska: the configuration record
// comes from the first key packet's parameter sets, and outputs that must have it up front, or a
// stream that never carries it, are refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "format/demux/stream_info.h"
#include "tests/format/container_io.h"
#include "tests/format/format_test_support.h"
#include "tests/format/gst_peer.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/x265_stream.h"
#include "util/mem.h"

namespace {

using zm::test::TempDir;
using Bytes = std::vector<uint8_t>;
using zm_test::MuxSpec;
using zm_test::ReadBack;

Bytes length_prefixed(const Bytes &au)
{
    Bytes out;
    for (const NalUnit &n : split_annexb(au.data(), au.size())) {
        const uint32_t len = uint32_t(n.size);
        out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), n.data, n.data + n.size);
    }
    return out;
}

// The access units the parser cuts from a raw stream, with their timestamps.
void read_parsed(ReadBack &raw, const std::string &path)
{
    zm_test::read_streams(raw, path, nullptr, false);
    if (raw.open_result < 0 || (raw.open_result = format_find_stream_info(raw.s, nullptr)) < 0)
        return;
    Packet *pkt = packet_alloc();
    while (read_frame(raw.s, pkt) >= 0) {
        raw.packets.push_back({0, pkt->pts, pkt->dts, pkt->duration, (pkt->flags & PKT_FLAG_KEY) != 0,
                               Bytes(pkt->data, pkt->data + pkt->size)});
        packet_unref(pkt);
    }
    packet_free(&pkt);
}

// The packets of a raw stream as a spec without extradata, from packet `first` on.
MuxSpec without_extradata(const ReadBack &raw, size_t first = 0)
{
    MuxSpec spec;
    const CodecParameters *par = raw.s->streams[0]->codecpar;
    const int w = par->width, h = par->height;
    spec.streams = {[w, h](Stream *st) {
        st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = CODEC_ID_HEVC;
        st->codecpar->width = w;
        st->codecpar->height = h;
        st->time_base = Rational{1, 25};
    }};
    spec.packets.assign(raw.packets.begin() + long(first), raw.packets.end());
    return spec;
}

TEST(AnnexbRecord, BuiltFromTheFirstKeyPacketOrRefused)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string in = dir.file("a.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(in, "--bframes 2 --keyint 4", 66, 50, 8));
    ReadBack raw;
    read_parsed(raw, in);
    ASSERT_EQ(raw.open_result, 0);
    ASSERT_EQ(raw.packets.size(), 8u);
    const Rational tb = raw.s->streams[0]->time_base;
    const MuxSpec spec = without_extradata(raw);
    int ls = 0;
    Bytes want_ps;
    for (const NalUnit &n : split_annexb(raw.packets[0].data.data(), raw.packets[0].data.size()))
        if (((n.data[0] >> 1) & 0x3F) >= HEVC_NAL_VPS && ((n.data[0] >> 1) & 0x3F) <= HEVC_NAL_PPS)
            annexb_append(&want_ps, n.data, n.size);
    for (const char *format : {"mp4", "matroska"}) {
        const std::string out = dir.file(std::string("a.") + format);
        ASSERT_EQ(zm_test::write_streams(out, format, spec, tb), 0) << format;
        ReadBack back;
        zm_test::read_streams(back, out);
        ASSERT_EQ(back.open_result, 0) << format;
        const CodecParameters *par = back.s->streams[0]->codecpar;
        ASSERT_TRUE(is_config_record(par->extradata, size_t(par->extradata_size))) << format;
        Bytes ps;
        ASSERT_EQ(hvcc_to_annexb(par->extradata, size_t(par->extradata_size), &ls, &ps), 0);
        EXPECT_EQ(ls, 4) << format;
        EXPECT_EQ(ps, want_ps) << format;
        ASSERT_EQ(back.packets.size(), raw.packets.size()) << format;
        for (size_t i = 0; i < raw.packets.size(); i++)
            EXPECT_EQ(back.packets[i].data, length_prefixed(raw.packets[i].data))
                << format << " packet " << i;
        // GStreamer finds the record where it was filled in afterwards too.
        if (!zm_test::have_gstreamer_elements({"qtdemux", "matroskademux"})) {
            std::printf("GStreamer's demuxers are missing: their read-back is not checked\n");
            continue;
        }
        const auto gst = zm_test::without_headers(zm_test::gst_packets(
            "filesrc location='" + out + "' ! " +
            (std::string(format) == "mp4" ? "qtdemux" : "matroskademux")));
        ASSERT_EQ(gst.size(), raw.packets.size()) << format;
        for (size_t i = 0; i < gst.size(); i++)
            EXPECT_EQ(gst[i].data, back.packets[i].data) << format << " packet " << i;
    }
    // Length-prefixed packets whose first unit is 256-511 bytes start like a start code; with
    // a record as extradata they are stored untouched.
    {
        std::vector<uint8_t> hvcc;
        ASSERT_EQ(build_hvcc(want_ps.data(), want_ps.size(), &hvcc), 0);
        MuxSpec prefixed = spec;
        prefixed.streams = {[&, first = spec.streams[0]](Stream *st) {
            first(st);
            zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size,
                                       hvcc.data(), int(hvcc.size()));
        }};
        Bytes unit(300, 0x5A);
        unit[0] = HEVC_NAL_IDR_W_RADL << 1;
        unit[1] = 1;
        Bytes pkt = {0, 0, 0x01, 0x2C};
        pkt.insert(pkt.end(), unit.begin(), unit.end());
        prefixed.packets = {{0, 0, 0, 1, true, pkt}};
        for (const char *format : {"mp4", "matroska"}) {
            const std::string out = dir.file(std::string("l.") + format);
            ASSERT_EQ(zm_test::write_streams(out, format, prefixed), 0) << format;
            ReadBack back;
            zm_test::read_streams(back, out);
            ASSERT_EQ(back.packets.size(), 1u) << format;
            EXPECT_EQ(back.packets[0].data, pkt) << format;
        }
    }
    zm_test::LogCapture log(LOG_ERROR);
    // An empty moov first, or a pipe Matroska cannot seek back in: the record is needed now.
    MuxSpec fragmented = spec;
    fragmented.options = {{"movflags", "+frag_keyframe+empty_moov"}};
    EXPECT_EQ(zm_test::write_streams(dir.file("f.mp4"), "mp4", fragmented, tb), -EINVAL);
    EXPECT_TRUE(log.has("fragmented file needs"));
    EXPECT_EQ(zm_test::write_streams("pipe:1", "matroska", spec, tb), -EINVAL);
    EXPECT_TRUE(log.has("seekable output"));
    // Key packets without parameter sets never give a record.
    const MuxSpec headless = without_extradata(raw, 1);
    for (const char *format : {"mp4", "matroska"}) {
        EXPECT_EQ(zm_test::write_streams(dir.file("h.out"), format, headless, tb), -EINVAL)
            << format;
        EXPECT_TRUE(log.has("no key packet carried the parameter sets for its hvcC record"))
            << format;
    }
}

} // namespace
