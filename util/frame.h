// Frame: one decoded picture or block of audio, with its geometry, timing, colour properties,
// side data, and the buffer references that keep its planes alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/buffer/buffer.h"
#include "util/audio/channel_layout.h"
#include "util/frame_side_data.h"
#include "util/rational.h"

struct Dictionary;

inline constexpr int NUM_DATA_POINTERS = 8;

enum PictureType : int {
    PICTURE_TYPE_NONE = 0,
    PICTURE_TYPE_I = 1,
    PICTURE_TYPE_P = 2,
    PICTURE_TYPE_B = 3,
    PICTURE_TYPE_S = 4,
    PICTURE_TYPE_SI = 5,
    PICTURE_TYPE_SP = 6,
    PICTURE_TYPE_BI = 7,
};

inline constexpr int FRAME_FLAG_CORRUPT = 1;
inline constexpr int FRAME_FLAG_KEY = 2;
inline constexpr int FRAME_FLAG_DISCARD = 4; // decoder output that must not be shown
inline constexpr int FRAME_FLAG_INTERLACED = 8;
inline constexpr int FRAME_FLAG_TOP_FIELD_FIRST = 16;

// frame_apply_cropping: allow data pointers that lose their alignment.
inline constexpr int FRAME_CROP_UNALIGNED = 1;

struct Frame {
    // Video: up to 4 planes (palette in plane 1 for paletted formats). Audio: the first 8
    // channel planes, or the one interleaved plane.
    uint8_t *data[NUM_DATA_POINTERS];
    // Video: bytes from one row to the next per plane. Audio: bytes of each plane (entry 0).
    int linesize[NUM_DATA_POINTERS];
    // Audio plane pointers for all channels; points at `data` unless there are more than 8.
    uint8_t **extended_data;
    int width, height;
    int nb_samples;
    int format; // pixel format for video, sample format for audio; -1 for none
    int pict_type;
    Rational sample_aspect_ratio;
    int64_t pts; // time_base units
    int64_t pkt_dts;
    Rational time_base;
    int quality;
    void *opaque;
    int repeat_count; // extra field periods the picture is shown for
    int sample_rate;
    // References keeping the planes alive; a plane may live in any of them.
    BufferRef *buf[NUM_DATA_POINTERS];
    BufferRef **extended_buf; // for planes beyond the 8th
    int nb_extended_buf;
    FrameSideData **side_data;
    int nb_side_data;
    int flags;
    int color_range;
    int color_primaries;
    int color_trc;
    int colorspace;
    int chroma_location;
    int64_t guessed_pts;
    Dictionary *metadata;
    int decode_errors;
    BufferRef *hw_frames_ctx;
    BufferRef *opaque_ref;
    size_t crop_top, crop_bottom, crop_left, crop_right;
    void *private_ref; // a reference-counted object of the component that made the frame
    ChannelLayout ch_layout;
    int64_t duration; // time_base units, 0 = unknown
    int alpha_mode;
};

// A frame in the default state, or null.
Frame *frame_alloc();
void frame_free(Frame **frame);
// Releases everything the frame holds and resets it to the default state. Null is accepted.
void frame_unref(Frame *frame);
// `dst` must be in the default state; `src` is left in it.
void frame_move_ref(Frame *dst, Frame *src);
// `dst` must be in the default state; on failure it is left there.
int frame_ref(Frame *dst, const Frame *src);
// Makes `dst` (holding anything) refer to what `src` does, reusing references to the same blocks.
int frame_replace(Frame *dst, const Frame *src);
Frame *frame_clone(const Frame *src);

// Allocates planes for the format and size (video) or sample count and layout (audio) set by the
// caller. `align` (line-size alignment) must be a power of two; 0 is refused with EINVAL.
int frame_get_buffer(Frame *frame, int align);

int frame_is_writable(const Frame *frame);
// Copies the data into new buffers when any is shared; the frame is unchanged on failure.
int frame_make_writable(Frame *frame);
// Copies the data of `src` into the already allocated `dst`.
int frame_copy(Frame *dst, const Frame *src);
// Copies every property (deep copies of side data and metadata), not the data.
int frame_copy_props(Frame *dst, const Frame *src);
// The reference among buf and extended_buf that holds the plane's start, or null.
BufferRef *frame_get_plane_buffer(const Frame *frame, int plane);

// Appends a `size`-byte entry without looking at entries of the same type.
FrameSideData *frame_new_side_data(Frame *frame, int type, size_t size);
// Appends an entry that takes over `buf`; on failure the caller keeps it.
FrameSideData *frame_new_side_data_from_buf(Frame *frame, int type, BufferRef *buf);
FrameSideData *frame_get_side_data(const Frame *frame, int type);
void frame_remove_side_data(Frame *frame, int type);

// Applies the crop fields by moving the data pointers; without FRAME_CROP_UNALIGNED the left crop
// is reduced as far as needed to keep the planes 32-byte aligned.
int frame_apply_cropping(Frame *frame, int flags);

namespace zm::detail {
// Points extended_data at the frame's own array, or for more than 8 audio planes at new pointer
// and buffer arrays.
int frame_alloc_plane_arrays(Frame *frame, int planes);
// The reference that holds audio plane `plane` (buf, or extended_buf beyond the eighth).
BufferRef *&frame_plane_slot(Frame *frame, int plane);
} // namespace zm::detail
