// The "h264" parser on streams from GStreamer's x264enc: access units whatever the pieces,
// key frames at IDR pictures, picture types, cropped sizes and pixel formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/nal.h"
#include "codec/parser/parser.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Encodes short test patterns with GStreamer's x264enc and checks what the parser makes of the
// byte stream. Each encoder setup is parsed once as a single large piece, and those results are
// held against the picture settings and the NAL units in the bytes. The same stream is then parsed
// in small pieces, which must give the same access units. A Frame keeps a copy of one access
// unit's bytes with the parser's fields as they stood when it came out.
struct Frame {
    std::vector<uint8_t> bytes;
    int key, type, width, height, format, structure, repeat;
};

std::vector<Frame> parse(const std::vector<uint8_t> &stream, size_t chunk)
{
    std::vector<Frame> frames;
    ParserState *s = parser_open(CODEC_ID_H264);
    EXPECT_NE(s, nullptr);
    size_t pos = 0;
    for (;;) {
        // pos never passes the stream size, so the subtraction cannot wrap; at the end it gives 0,
        // and that empty piece is still fed below.
        const size_t n = std::min(chunk, stream.size() - pos);
        std::vector<uint8_t> piece(stream.begin() + long(pos), stream.begin() + long(pos + n));
        // The 64 zero bytes are padding and are not counted in the size passed on. They also give
        // the empty last piece a real buffer.
        piece.resize(n + 64);
        size_t off = 0;
        const uint8_t *out = nullptr;
        int out_size = 0;
        // One feed may use only part of a piece, so the rest is offered again from off. An empty
        // piece is repeated for as long as access units keep coming out.
        do {
            const int used = parser_feed(s, nullptr, &out, &out_size, piece.data() + off,
                                         int(n - off), 0, 0, int64_t(pos + off));
            EXPECT_GE(used, 0);
            if (out_size)
                frames.push_back({std::vector<uint8_t>(out, out + out_size), s->is_key,
                                  s->picture_type, s->width, s->height, s->format,
                                  s->picture_structure, s->repeat_count});
            off += size_t(used);
        } while (off < n || (n == 0 && out_size));
        pos += n;
        // Leaving only after the empty piece was fed matters: no later unit follows the last
        // access unit to mark its end.
        if (n == 0)
            break;
    }
    parser_free(s);
    return frames;
}

TEST(H264Parser, X264StreamsMatchTheirPictures)
{
    if (std::system("gst-inspect-1.0 x264enc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-launch-1.0 with x264enc (gstreamer1.0-plugins-ugly) is not installed";
    struct Case {
        const char *caps;
        const char *enc;
        int width, height, format;
    };
    // 70x38 is not a multiple of 16: it is coded as 80x48 and cropped, so a parser that ignored
    // cropping would fail here.
    const Case cases[] = {
        {"format=I420,width=70,height=38", "bframes=2 key-int-max=4", 70, 38, PIX_FMT_YUV420P},
        {"format=I420,width=64,height=48", "bframes=0 key-int-max=30", 64, 48, PIX_FMT_YUV420P},
        {"format=Y444,width=48,height=32", "bframes=3 b-pyramid=true key-int-max=8", 48, 32,
         PIX_FMT_YUV444P},
    };
    zm::test::TempDir dir;
    for (const Case &c : cases) {
        const std::string path = dir.file("s.h264");
        const std::string cmd = std::string("gst-launch-1.0 -q videotestsrc pattern=ball "
                                            "num-buffers=12 ! video/x-raw,framerate=25/1,") +
                                c.caps + " ! x264enc " + c.enc +
                                " ! video/x-h264,stream-format=byte-stream ! filesink location='" +
                                path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const auto stream = zm::test::read_bytes(path);
        const auto frames = parse(stream, 1 << 20);
        ASSERT_EQ(frames.size(), 12u) << c.enc;
        std::vector<uint8_t> joined;
        for (const Frame &f : frames) {
            joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
            // The key frames are exactly the access units holding an IDR slice.
            bool idr = false;
            // The low five bits of the first byte are the unit type: 0x65 & 0x1F is 5, an IDR
            // slice.
            for (const NalUnit &u : split_annexb(f.bytes.data(), f.bytes.size()))
                idr = idr || (u.data[0] & 0x1F) == H264_NAL_IDR;
            EXPECT_EQ(f.key, idr) << c.enc;
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.height, c.height);
            EXPECT_EQ(f.format, c.format);
            EXPECT_EQ(f.structure, 3);
            EXPECT_EQ(f.repeat, 1); // a frame lasts two field periods
        }
        // Nothing may be lost, repeated or reordered, start codes included.
        EXPECT_EQ(joined, stream);
        EXPECT_EQ(frames[0].type, PICTURE_TYPE_I);
        const bool has_b = std::string(c.enc).find("bframes=0") == std::string::npos;
        EXPECT_EQ(std::any_of(frames.begin(), frames.end(),
                              [](const Frame &f) { return f.type == PICTURE_TYPE_B; }),
                  has_b)
            << c.enc;
        // One-byte pieces split every start code across feeds.
        for (size_t chunk : {size_t{1}, size_t{4}, size_t{333}}) {
            const auto again = parse(stream, chunk);
            ASSERT_EQ(again.size(), frames.size()) << chunk;
            for (size_t i = 0; i < frames.size(); i++)
                EXPECT_EQ(again[i].bytes, frames[i].bytes) << "chunk " << chunk << " frame " << i;
        }
    }
}

} // namespace
