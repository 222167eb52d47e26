// The "graph" input device: streams from a source graph, read as packets.
#include <gtest/gtest.h>

#include <string>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "device/device_list.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "support/log_capture.h"
#include "util/audio/sample_format.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::test {
namespace {

// Opens the graph text on construction and closes it on destruction, so an ASSERT that returns
// early from a test still releases the context. `ret` keeps the result of the open for the test to
// judge.
struct Opened {
    FormatContext *s = nullptr;
    int ret = 0;
    explicit Opened(const char *text)
    {
        device_register_all();
        ret = format_open_input(&s, text, find_demuxer("graph"), nullptr);
    }
    ~Opened() { close_input(&s); }
};

TEST(GraphDevice, RegisteredAfterTheContainers)
{
    device_register_all();
    ASSERT_NE(find_demuxer("graph"), nullptr);
}

TEST(GraphDevice, DeliversRawPicturesAndSamples)
{
    Opened in("testpattern=size=32x16:rate=25:duration=0.2[v];sine=frequency=1000:sample_rate=8000:duration=0.2[a]");
    ASSERT_EQ(in.ret, 0);
    // This has to be fatal, since the next line indexes both streams.
    ASSERT_EQ(in.s->nb_streams, 2u);
    CodecParameters *v = in.s->streams[0]->codecpar, *a = in.s->streams[1]->codecpar;
    EXPECT_EQ(v->codec_id, CODEC_ID_RAWVIDEO);
    EXPECT_EQ(v->format, PIX_FMT_YUV420P);
    EXPECT_EQ(v->width, 32);
    EXPECT_EQ(a->codec_id, CODEC_ID_PCM_S16LE);
    EXPECT_EQ(a->sample_rate, 8000);
    EXPECT_EQ(a->ch_layout.nb_channels, 1);
    Packet *pkt = packet_alloc();
    int video = 0;
    int64_t samples = 0;
    int ret;
    // `ret` lives outside the loop because the value that ends the reading is checked below: it
    // has to be the end of the stream, not some other error.
    while ((ret = read_frame(in.s, pkt)) >= 0) {
        if (pkt->stream_index == 0) {
            // A 4:2:0 picture of this size is 512 luma bytes plus two chroma planes of 128, which
            // makes 768.
            EXPECT_EQ(pkt->size, 32 * 16 * 3 / 2);
            EXPECT_EQ(pkt->pts, video);
            video++;
        } else {
            // The timestamp must equal the number of samples counted before this packet; mono
            // 16-bit samples take two bytes each.
            EXPECT_EQ(pkt->pts, samples);
            samples += pkt->size / 2;
        }
        packet_unref(pkt);
    }
    packet_free(&pkt);
    EXPECT_EQ(ret, ERR_EOF);
    // 0.2 s is 5 pictures at 25 per second and 1600 samples at 8000 per second.
    EXPECT_EQ(video, 5);
    EXPECT_EQ(samples, 1600);
}

TEST(GraphDevice, RefusesGraphsWithInputsOrErrors)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"null", "The graph has an open input pad (Parsed_null_0); a graph input takes only sources.\n"},
        {"testpattern,nosuch", "No such filter: 'nosuch'\n"},
        {"testpattern,nullsink", "The graph has no open output pad.\n"},
    };
    for (const Case &c : cases) {
        // The capture has to exist before the open, whose messages are searched for below.
        LogCapture log;
        Opened in(c.text);
        EXPECT_LT(in.ret, 0) << c.text;
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.text << "\n" << LogCapture::text();
    }
}

} // namespace
} // namespace zm::test
