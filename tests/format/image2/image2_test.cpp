// Numbered file names and the cutting of piped pictures into packets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "format/format_registry.h"
#include "format/image2/frame_filename.h"
#include "format/image2/image_split.h"

namespace {

TEST(FrameFilename, ReplacesTheOnePlaceholder)
{
    // A case with ret 0 gives the expected name; the others leave name null, so the buffer is not
    // compared. The patterns need exactly one %d: "%%" is a literal percent sign and does not
    // count, and two placeholders are refused. The width is a minimum, so 12345 under "%03d" keeps
    // its five digits.
    struct Case {
        const char *pattern;
        int64_t number;
        int ret;
        const char *name;
    } cases[] = {
        {"img%03d.png", 7, 0, "img007.png"},
        {"img%d.png", 1234, 0, "img1234.png"},
        {"img%03d.png", 12345, 0, "img12345.png"},
        {"100%%-%02d.jpg", 3, 0, "100%-03.jpg"},
        {"dir%d/x.png", 2, 0, "dir2/x.png"},
        {"img.png", 1, -EINVAL, nullptr},
        {"img%%d.png", 1, -EINVAL, nullptr},
        {"a%d%d.png", 1, -EINVAL, nullptr},
        {"a%s.png", 1, -EINVAL, nullptr},
        {"a%", 1, -EINVAL, nullptr},
        {"a%99999999999d.png", 1, -EINVAL, nullptr},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_EQ(frame_filename(buf, sizeof buf, c.pattern, c.number), c.ret) << c.pattern;
        if (c.name)
            EXPECT_STREQ(buf, c.name) << c.pattern;
        // The check without a buffer has to agree with the real formatting for every pattern.
        EXPECT_EQ(filename_number_test(c.pattern), c.ret == 0) << c.pattern;
    }
    // "picture00001.png" takes 17 bytes with its terminator, so eight are too few.
    char small[8];
    EXPECT_EQ(frame_filename(small, sizeof small, "picture%05d.png", 1), -ENAMETOOLONG);
    EXPECT_EQ(filename_number_test("a-very-long-directory-name/picture%05d.png"), 1);
}

// Length, type, payload and a four-byte checksum field. The 0x55 filler is no valid CRC, so the
// splitter can only follow lengths here. A length of 13 gives 25 bytes.
std::vector<uint8_t> png_chunk(const char *type, size_t length)
{
    std::vector<uint8_t> c = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                              uint8_t(length)};
    c.insert(c.end(), type, type + 4);
    c.resize(c.size() + length + 4, 0x55);
    return c;
}

std::vector<uint8_t> fake_png()
{
    std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (auto c : {png_chunk("IHDR", 13), png_chunk("IDAT", 40), png_chunk("IEND", 0)})
        p.insert(p.end(), c.begin(), c.end());
    return p;
}

// SOI, a DQT segment, a scan whose data holds a stuffed 0xFF00 and a restart marker, EOI.
std::vector<uint8_t> fake_jpeg()
{
    // The DQT length 4 counts itself and two bytes, and the scan header's 3 counts itself and one.
    // The extra 0xff before the final 0xff 0xd9 is a fill byte.
    return {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x04, 0x01, 0x02, 0xff, 0xda, 0x00, 0x03, 0x01,
            0x11, 0xff, 0x00, 0x22, 0xff, 0xd3, 0x33, 0xff, 0xff, 0xd9};
}

TEST(ImageSplit, FindsWhereEachPictureEnds)
{
    for (const auto &[codec, picture] :
         {std::pair{int(CODEC_ID_PNG), fake_png()}, std::pair{int(CODEC_ID_MJPEG), fake_jpeg()}}) {
        EXPECT_EQ(image_codec_of_data(picture.data(), picture.size()), codec);
        std::vector<uint8_t> two = picture;
        // With a second picture behind it, the answer must still be the size of the first alone.
        two.insert(two.end(), picture.begin(), picture.end());
        EXPECT_EQ(image_size_in(codec, two.data(), two.size()), int64_t(picture.size()));
        // Every cut short of the whole picture asks for more data.
        for (size_t n = 0; n < picture.size(); n++)
            EXPECT_EQ(image_size_in(codec, picture.data(), n), 0) << codec << " at " << n;
    }
    // Bad data gives -EINVAL, not the 0 that means more data is needed, so a caller does not wait
    // forever.
    const std::vector<uint8_t> garbage = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(image_codec_of_data(garbage.data(), garbage.size()), 0);
    EXPECT_EQ(image_size_in(CODEC_ID_PNG, garbage.data(), garbage.size()), -EINVAL);
    EXPECT_EQ(image_size_in(CODEC_ID_MJPEG, garbage.data(), garbage.size()), -EINVAL);
    std::vector<uint8_t> bad_segment = {0xff, 0xd8, 0x12, 0x34};
    EXPECT_EQ(image_size_in(CODEC_ID_MJPEG, bad_segment.data(), bad_segment.size()), -EINVAL);
    std::vector<uint8_t> huge = fake_png();
    // Index 8 follows the signature, so the IHDR length 0x0000000D becomes 0xFF00000D.
    huge[8] = 0xff; // a chunk length beyond 2^31
    EXPECT_EQ(image_size_in(CODEC_ID_PNG, huge.data(), huge.size()), -EINVAL);
}

} // namespace
