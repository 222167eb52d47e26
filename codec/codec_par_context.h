// Copies between CodecParameters and a codec context. Written against the context's field names
// so that the context type (which owns the definitions of codec_parameters_from_context and
// codec_parameters_to_context) only instantiates these. A context without trailing_padding or
// seek_preroll fields simply does not carry them.
#pragma once

#include <cerrno>

#include "codec/codec_par.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace zm::detail {

// Copies stream parameters field by field between a CodecParameters object and a context, one
// function per direction. Both take the common fields first, then the group selected by
// codec_type, then the extradata and coded side data. Only the layout, extradata and side data
// copies can fail, and a failure returns at once with the destination partly written, so the
// caller must not use it as complete. The directions differ at the start: this one resets its
// destination, while parameters_to_context overwrites a context that keeps whatever the selected
// group does not cover.
template <class Context> int parameters_from_context(CodecParameters *par, const Context *ctx)
{
    // The switch below fills the fields of one media type, so the other groups hold what this
    // reset leaves and nothing from an earlier stream.
    codec_parameters_reset(par);
    par->codec_type = ctx->codec_type;
    par->codec_id = ctx->codec_id;
    // The casts in both directions keep the 32-bit pattern: a tag of 0x80000000 or more is
    // negative as an int and comes back unchanged.
    par->codec_tag = static_cast<uint32_t>(ctx->codec_tag);
    par->bit_rate = ctx->bit_rate;
    par->bits_per_coded_sample = ctx->bits_per_coded_sample;
    par->bits_per_raw_sample = ctx->bits_per_raw_sample;
    par->profile = ctx->profile;
    par->level = ctx->level;

    switch (par->codec_type) {
    case MEDIA_TYPE_VIDEO:
        // With hardware decoding the software format is the one a consumer can use.
        par->format = ctx->sw_pix_fmt >= 0 ? ctx->sw_pix_fmt : ctx->pix_fmt;
        par->width = ctx->width;
        par->height = ctx->height;
        par->field_order = ctx->field_order;
        par->color_range = ctx->color_range;
        par->color_primaries = ctx->color_primaries;
        par->color_trc = ctx->color_trc;
        par->color_space = ctx->colorspace;
        par->chroma_location = ctx->chroma_sample_location;
        par->sample_aspect_ratio = ctx->sample_aspect_ratio;
        par->framerate = ctx->framerate;
        par->video_delay = ctx->has_b_frames;
        par->alpha_mode = ctx->alpha_mode;
        break;
    case MEDIA_TYPE_AUDIO: {
        // The same field holds a pixel format for video and a sample format here, so readers have
        // to look at codec_type first.
        par->format = ctx->sample_fmt;
        int ret = layout_copy(&par->ch_layout, &ctx->ch_layout);
        if (ret < 0)
            return ret;
        par->sample_rate = ctx->sample_rate;
        par->block_align = ctx->block_align;
        par->frame_size = ctx->frame_size;
        par->initial_padding = ctx->initial_padding;
        // Resolved at compile time: for a context type without the field the assignment is
        // discarded, and par keeps its reset value.
        if constexpr (requires { ctx->trailing_padding; })
            par->trailing_padding = ctx->trailing_padding;
        if constexpr (requires { ctx->seek_preroll; })
            par->seek_preroll = ctx->seek_preroll;
        break;
    }
    case MEDIA_TYPE_SUBTITLE:
        par->width = ctx->width;
        par->height = ctx->height;
        break;
    default: break;
    }

    int ret =
        copy_extradata(&par->extradata, &par->extradata_size, ctx->extradata, ctx->extradata_size);
    if (ret < 0)
        return ret;
    return copy_side_data_array(&par->coded_side_data, &par->nb_coded_side_data,
                                ctx->coded_side_data, ctx->nb_coded_side_data);
}

// Does not restore everything its counterpart read: a context with sw_pix_fmt 0 and pix_fmt 50
// gives format 0, which comes back as pix_fmt 0, and sw_pix_fmt is not written.
template <class Context> int parameters_to_context(Context *ctx, const CodecParameters *par)
{
    ctx->codec_type = par->codec_type;
    ctx->codec_id = par->codec_id;
    ctx->codec_tag = static_cast<int>(par->codec_tag);
    ctx->bit_rate = par->bit_rate;
    ctx->bits_per_coded_sample = par->bits_per_coded_sample;
    ctx->bits_per_raw_sample = par->bits_per_raw_sample;
    ctx->profile = par->profile;
    ctx->level = par->level;

    switch (par->codec_type) {
    case MEDIA_TYPE_VIDEO:
        ctx->pix_fmt = par->format;
        ctx->width = par->width;
        ctx->height = par->height;
        ctx->field_order = par->field_order;
        ctx->color_range = par->color_range;
        ctx->color_primaries = par->color_primaries;
        ctx->color_trc = par->color_trc;
        ctx->colorspace = par->color_space;
        ctx->chroma_sample_location = par->chroma_location;
        ctx->sample_aspect_ratio = par->sample_aspect_ratio;
        ctx->framerate = par->framerate;
        ctx->has_b_frames = par->video_delay;
        ctx->alpha_mode = par->alpha_mode;
        break;
    case MEDIA_TYPE_AUDIO: {
        ctx->sample_fmt = par->format;
        // Nothing was reset on entry, so a layout the context already holds is released before it
        // is replaced.
        layout_uninit(&ctx->ch_layout);
        int ret = layout_copy(&ctx->ch_layout, &par->ch_layout);
        if (ret < 0)
            return ret;
        ctx->sample_rate = par->sample_rate;
        ctx->block_align = par->block_align;
        ctx->frame_size = par->frame_size;
        // The decoding pipeline skips `delay` priming samples at the start.
        ctx->initial_padding = par->initial_padding;
        // decode_receive_internal reads this once as its starting skip count: an initial_padding
        // of 1024 drops the first 1024 samples unless the decoder changes delay or a frame's side
        // data replaces the count.
        ctx->delay = par->initial_padding;
        if constexpr (requires { ctx->trailing_padding; })
            ctx->trailing_padding = par->trailing_padding;
        if constexpr (requires { ctx->seek_preroll; })
            ctx->seek_preroll = par->seek_preroll;
        break;
    }
    case MEDIA_TYPE_SUBTITLE:
        ctx->width = par->width;
        ctx->height = par->height;
        break;
    default: break;
    }

    int ret =
        copy_extradata(&ctx->extradata, &ctx->extradata_size, par->extradata, par->extradata_size);
    if (ret < 0)
        return ret;
    return copy_side_data_array(&ctx->coded_side_data, &ctx->nb_coded_side_data,
                                par->coded_side_data, par->nb_coded_side_data);
}

} // namespace zm::detail
