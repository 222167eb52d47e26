// The few OpenH264 calls the decoder makes, behind a header of our own: OpenH264's headers
// declare names in the global namespace that clash with ours.
#pragma once

#include <cstdint>

namespace zm::detail {

struct OpenH264Decoder;

struct OpenH264Picture {
    bool ready;   // a picture came out
    bool damaged; // the library reported an error or concealed
    int width, height;
    const uint8_t *planes[3];
    int strides[2]; // luma, chroma
    uint64_t timestamp;
};

// Null when the library cannot start.
OpenH264Decoder *openh264_open();
void openh264_close(OpenH264Decoder *dec);
// Decodes start-code data carrying `timestamp`; false for an error without a picture.
bool openh264_decode(OpenH264Decoder *dec, const uint8_t *data, int size, uint64_t timestamp,
                     OpenH264Picture *pic);
// A picture held back for reordering, if any.
void openh264_flush(OpenH264Decoder *dec, OpenH264Picture *pic);

} // namespace zm::detail
