// One picture through an image encoder record and back through a decoder record.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/codec/external/video_round_trip.h"
#include "util/pixfmt/image.h"

namespace zm::test {

// A `fmt` picture whose bytes follow a pattern (every byte of every row differs from its
// neighbours), so that any lost or moved byte shows.
inline FramePtr pattern_picture(int width, int height, int fmt)
{
    FramePtr f(frame_alloc());
    f->width = width;
    f->height = height;
    f->format = fmt;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    const int row_bytes = int(av_image_get_linesize(fmt, width, 0));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < row_bytes; x++)
            f->data[0][y * f->linesize[0] + x] = uint8_t(x * 7 + y * 13 + (x * y) / 5);
    return f;
}

struct PictureTrip {
    int encode_result = 0;
    int decode_result = 0;
    std::vector<uint8_t> coded;
    FramePtr decoded;
};

inline PictureTrip picture_round_trip(const Codec *encoder, const Codec *decoder,
                                      const Frame *picture, const char *options = nullptr)
{
    PictureTrip out;
    ContextPtr enc(codec_context_alloc(encoder));
    enc->width = picture->width;
    enc->height = picture->height;
    enc->pix_fmt = picture->format;
    enc->time_base = Rational{1, 25};
    Dictionary *opts = nullptr;
    if (options)
        dict_parse_string(&opts, options, "=", ":", 0);
    out.encode_result = codec_open(enc.get(), encoder, &opts);
    dict_free(&opts);
    if (out.encode_result < 0)
        return out;
    PacketPtr pkt(packet_alloc());
    out.encode_result = encode_send_frame(enc.get(), picture);
    if (out.encode_result >= 0)
        out.encode_result = encode_receive_packet(enc.get(), pkt.get());
    if (out.encode_result < 0)
        return out;
    out.coded.assign(pkt->data, pkt->data + pkt->size);
    DecodedVideo dec = decode_video(decoder, {}, [&] {
        std::vector<PacketPtr> v;
        v.push_back(std::move(pkt));
        return v;
    }());
    out.decode_result = dec.error ? dec.error : dec.open_result;
    if (!dec.frames.empty())
        out.decoded = std::move(dec.frames.front());
    return out;
}

// The visible bytes of two pictures of one packed format are the same.
inline bool same_pixels(const Frame *a, const Frame *b)
{
    if (a->width != b->width || a->height != b->height || a->format != b->format)
        return false;
    const int row_bytes = int(av_image_get_linesize(a->format, a->width, 0));
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->data[0] + y * a->linesize[0], b->data[0] + y * b->linesize[0],
                        size_t(row_bytes)) != 0)
            return false;
    return true;
}

} // namespace zm::test
