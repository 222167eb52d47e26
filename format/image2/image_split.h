// Where one picture ends in a stream of pictures written back to back (PNG, JPEG), so that a
// pipe of images can be cut into packets without decoding them.
#pragma once

#include <cstddef>
#include <cstdint>

// The codec id of the picture `data` starts with (PNG or MJPEG), or 0.
int image_codec_of_data(const uint8_t *data, size_t size);

// Size of the complete picture at the start of `data`; 0 when more data is needed; -EINVAL when
// the data is not a picture of that codec.
int64_t image_size_in(int codec_id, const uint8_t *data, size_t size);
