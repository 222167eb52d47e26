// libde265 straight on an HEVC stream: the independent reference the decoders are held to.
#pragma once

#include <libde265/de265.h>

#include <cstdint>
#include <vector>

namespace zm::test {

// A picture in output order, cropped, as planar 4:2:0 (two bytes a sample above 8 bits).
struct Reference {
    int width, height;
    std::vector<uint8_t> planes[3];
};

inline std::vector<Reference> decode_directly(const std::vector<uint8_t> &stream)
{
    std::vector<Reference> out;
    de265_decoder_context *ctx = de265_new_decoder();
    de265_push_data(ctx, stream.data(), int(stream.size()), 0, nullptr);
    de265_flush_data(ctx);
    int more = 1;
    while (more) {
        de265_decode(ctx, &more);
        while (const de265_image *img = de265_get_next_picture(ctx)) {
            Reference r{de265_get_image_width(img, 0), de265_get_image_height(img, 0), {}};
            const int bytes = de265_get_bits_per_pixel(img, 0) > 8 ? 2 : 1;
            for (int c = 0; c < 3; c++) {
                int stride;
                const uint8_t *p = de265_get_image_plane(img, c, &stride);
                const int w = (c ? (r.width + 1) / 2 : r.width) * bytes;
                const int h = c ? (r.height + 1) / 2 : r.height;
                for (int y = 0; y < h; y++)
                    r.planes[c].insert(r.planes[c].end(), p + size_t(y) * size_t(stride),
                                       p + size_t(y) * size_t(stride) + w);
            }
            out.push_back(std::move(r));
        }
    }
    de265_free_decoder(ctx);
    return out;
}

// The pictures one after the other, as a raw planar video file holds them.
inline std::vector<uint8_t> raw_video_of(const std::vector<Reference> &pictures)
{
    std::vector<uint8_t> raw;
    for (const Reference &r : pictures)
        for (const auto &plane : r.planes)
            raw.insert(raw.end(), plane.begin(), plane.end());
    return raw;
}

} // namespace zm::test
