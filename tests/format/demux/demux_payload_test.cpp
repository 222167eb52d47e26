// Packets read from a demuxer share pooled payload memory: each must stay intact for as long as
// it is held, whatever is read after it and even after the input is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "tests/format/container_io.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"

namespace {

using zm::test::TempDir;
using zm_test::audio_stream;
using zm_test::mux_file;

constexpr int kPackets = 40;
constexpr int kBlockAlign = 4; // stereo s16

std::vector<std::vector<uint8_t>> distinct_packets(size_t size)
{
    std::vector<std::vector<uint8_t>> pkts;
    for (int i = 0; i < kPackets; i++) {
        std::vector<uint8_t> p(size);
        for (size_t b = 0; b < size; b++)
            p[b] = static_cast<uint8_t>(i * 31 + b * 7);
        pkts.push_back(p);
    }
    return pkts;
}

struct Case {
    const char *format;
    const char *file;
};

class DemuxPayload : public ::testing::TestWithParam<Case> {};

TEST_P(DemuxPayload, HeldPacketsOutliveLaterReadsAndTheInput)
{
    TempDir dir;
    const std::string path = dir.file(GetParam().file);
    // The WAV demuxer cuts its own packets: a whole number of them keeps the split known.
    const auto written = distinct_packets(1024 * kBlockAlign);
    ASSERT_EQ(mux_file(
                  path, GetParam().format,
                  [](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 48000, 0x3); }, written,
                  kBlockAlign),
              0);

    FormatContext *s = nullptr;
    ASSERT_EQ(format_open_input(&s, path.c_str(), nullptr, nullptr), 0);
    std::vector<Packet *> held;
    Packet *pkt = packet_alloc();
    std::vector<const uint8_t *> released;
    bool reused = false;
    int ret;
    for (int i = 0; (ret = read_frame(s, pkt)) >= 0; i++) {
        for (const uint8_t *p : released)
            reused |= p == pkt->data;
        // Every other packet is kept; the others go back at once and their memory may serve
        // the packets read next.
        if (i % 2 == 0) {
            Packet *keep = packet_alloc();
            packet_move_ref(keep, pkt);
            held.push_back(keep);
        } else {
            released.push_back(pkt->data);
            packet_unref(pkt);
        }
    }
    EXPECT_EQ(ret, ERR_EOF);
    packet_free(&pkt);
    close_input(&s);

    EXPECT_TRUE(reused);
    ASSERT_EQ(held.size(), size_t{kPackets / 2});
    for (size_t i = 0; i < held.size(); i++) {
        const std::vector<uint8_t> got(held[i]->data, held[i]->data + held[i]->size);
        EXPECT_EQ(got, written[2 * i]) << i;
        packet_free(&held[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DemuxPayload,
                         ::testing::Values(Case{"wav", "held.wav"}, Case{"nut", "held.nut"}),
                         [](const auto &info) { return std::string(info.param.format); });

} // namespace
