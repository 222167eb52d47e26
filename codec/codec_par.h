// CodecParameters: the coded format of a stream, as containers, the tool and codec contexts
// exchange it.
#pragma once

#include <cstdint>

#include "codec/packet/packet_side_data.h"
#include "util/audio/channel_layout.h"
#include "util/rational.h"

struct CodecContext;

// Field orders of interlaced video (`field_order`): which field is coded first, then which is
// displayed first.
inline constexpr int FIELD_UNKNOWN = 0;
inline constexpr int FIELD_PROGRESSIVE = 1;
inline constexpr int FIELD_TT = 2; // top coded first, top displayed first
inline constexpr int FIELD_BB = 3; // bottom coded first, bottom displayed first
inline constexpr int FIELD_TB = 4; // top coded first, bottom displayed first
inline constexpr int FIELD_BT = 5; // bottom coded first, top displayed first

struct CodecParameters {
    int codec_type; // MediaType
    int codec_id;
    uint32_t codec_tag;
    uint8_t *extradata; // owned, followed by PACKET_PADDING zero bytes
    int extradata_size;
    PacketSideData *coded_side_data; // owned
    int nb_coded_side_data;
    int format; // pixel format (video) or sample format (audio)
    int64_t bit_rate;
    int bits_per_coded_sample;
    int bits_per_raw_sample;
    int profile;
    int level;
    int width;
    int height;
    Rational sample_aspect_ratio;
    Rational framerate;
    int field_order;
    int color_range;
    int color_primaries;
    int color_trc;
    int color_space;
    int chroma_location;
    int video_delay;
    ChannelLayout ch_layout;
    int sample_rate;
    int block_align;
    int frame_size;
    int initial_padding;  // samples
    int trailing_padding; // samples
    int seek_preroll;     // samples
    int alpha_mode;
};

// Parameters with every default, or null.
CodecParameters *codec_parameters_alloc();
void codec_parameters_free(CodecParameters **par);
// Makes `dst` a deep copy of `src`. Out of memory leaves `dst` partly filled; it stays valid for
// codec_parameters_free.
int codec_parameters_copy(CodecParameters *dst, const CodecParameters *src);

// Copies to and from a codec context; defined with the codec context, from the templates in
// codec/codec_par_context.h.
int codec_parameters_from_context(CodecParameters *par, const CodecContext *ctx);
int codec_parameters_to_context(CodecContext *ctx, const CodecParameters *par);

namespace zm::detail {
// Frees what `par` owns and restores every default.
void codec_parameters_reset(CodecParameters *par);
// Replaces *dst with a padded copy of `size` bytes of `src` (none for size 0). EINVAL for a
// negative size or missing bytes; on failure *dst is empty.
int copy_extradata(uint8_t **dst, int *dst_size, const uint8_t *src, int size);
// Replaces *dst with deep copies of the `n` entries of `src`; on failure *dst holds the entries
// copied so far.
int copy_side_data_array(PacketSideData **dst, int *dst_n, const PacketSideData *src, int n);
// Adds the display matrix `m` to the parameters' stream side data. 0 or -ENOMEM.
int add_display_matrix(CodecParameters *par, const int32_t m[9]);
// Frame cropping side data: rows and columns to remove, in the order top, bottom, left, right.
int add_frame_cropping(CodecParameters *par, const uint32_t crop[4]);
// The parameters' frame cropping when it leaves a picture of their size; false otherwise.
bool frame_cropping(const CodecParameters *par, uint32_t crop[4]);
} // namespace zm::detail
