// The "rawvideo" encoder: the cropped picture as plain rows with no padding. Column-tiled input
// is written as the planar 4:2:0 picture it holds.
#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/raw/raw_codec_record.h"
#include "codec/raw/raw_tags.h"
#include "codec/raw/raw_unpack.h"
#include "codec/raw/rawvideo_codecs.h"
#include "util/buffer/buffer.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/sand.h"
#include "util/pixfmt/sand_frame.h"

namespace zm::detail {

namespace {

constexpr uint32_t TAG_SIGNED_CHROMA = make_tag('y', 'u', 'v', '2');
constexpr uint32_t TAG_ARGB64 = make_tag('b', '6', '4', 'a');

struct RawVideoEncoder {
    int input_fmt; // what frames arrive in; the context declares what is written
};

// The planar layout a column-tiled format is written as, or PIX_FMT_NONE.
int planar_layout_of(int sand_fmt)
{
    switch (sand_fmt) {
    case PIX_FMT_SAND128:
    case PIX_FMT_TLX4_8: return PIX_FMT_YUV420P;
    case PIX_FMT_SAND64_10:
    case PIX_FMT_TLX4_10: return PIX_FMT_YUV420P10LE;
    case PIX_FMT_SAND64_16: return PIX_FMT_YUV420P16LE;
    default: return PIX_FMT_NONE;
    }
}

int rawvideo_encode_init(CodecContext *ctx)
{
    auto *st = static_cast<RawVideoEncoder *>(ctx->priv_data);
    // Saved before the context's own format may be replaced: rawvideo_encode compares frames with
    // this one and sizes packets with the other.
    st->input_fmt = ctx->pix_fmt;
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(ctx->pix_fmt);
    // The tiled formats with 4-wide tiles count as hardware formats, yet are plain memory.
    if (!desc || (!pix_fmt_is_sand(ctx->pix_fmt) && (desc->flags & PIXFMT_FLAG_HWACCEL))) {
        log_message(ctx, LOG_ERROR, "Invalid pixel format.\n");
        return -EINVAL;
    }
    if (pix_fmt_is_sand(ctx->pix_fmt)) {
        const int planar = planar_layout_of(ctx->pix_fmt);
        if (planar == PIX_FMT_NONE)
            return -1;
        // From here the context describes the planar output, so the tag is set for it even if the
        // caller chose another.
        ctx->pix_fmt = planar;
        ctx->codec_tag = static_cast<int>(raw_tag_from_pix_fmt(planar));
        desc = pix_fmt_desc_get(planar);
    } else if (!ctx->codec_tag) {
        // A tag set by the caller stays, because write_plain_picture picks its byte fix-ups by it.
        ctx->codec_tag = static_cast<int>(raw_tag_from_pix_fmt(ctx->pix_fmt));
    }
    ctx->bits_per_coded_sample = bits_per_pixel(desc);
    return 0;
}

// The picture size after cropping, or false when the crop does not fit.
bool cropped_size(const Frame *frame, int *w, int *h)
{
    const auto fw = static_cast<size_t>(frame->width > 0 ? frame->width : 0);
    const auto fh = static_cast<size_t>(frame->height > 0 ? frame->height : 0);
    // Left and top are tested first so that the subtractions cannot wrap. A crop must leave at
    // least one pixel: width 100 with 60 off the left and 40 off the right fails on 40 >= 40.
    if (frame->crop_left >= fw || frame->crop_right >= fw - frame->crop_left ||
        frame->crop_top >= fh || frame->crop_bottom >= fh - frame->crop_top)
        return false;
    *w = static_cast<int>(fw - frame->crop_left - frame->crop_right);
    *h = static_cast<int>(fh - frame->crop_top - frame->crop_bottom);
    return true;
}

// Bytes from a plane's start to the end of the last column a rectangle touches.
bool sand_plane_fits(const Frame *frame, int plane, uint64_t right_px, uint64_t rows)
{
    const uint64_t col_width = static_cast<uint64_t>(frame->linesize[plane]);
    // Column-tiled frames keep the height of a column in linesize[3] for luma and linesize[4] for
    // chroma, while linesize[0] and linesize[1] are column widths in bytes.
    const uint64_t col_height = static_cast<uint64_t>(frame->linesize[plane == 0 ? 3 : 4]);
    if (!frame->data[plane] || frame->linesize[plane] <= 0 ||
        frame->linesize[plane == 0 ? 3 : 4] <= 0 || col_height < rows)
        return false;
    const uint64_t span = sand_row_bytes(frame->format, static_cast<unsigned>(right_px), plane);
    // Columns lie one after another, each col_width * col_height bytes, so a column touched at all
    // counts whole: a span of 200 bytes with 128-byte columns needs 2 * 128 * col_height.
    const uint64_t needed = (span + col_width - 1) / col_width * col_width * col_height;
    const BufferRef *buf = frame_get_plane_buffer(frame, plane);
    if (!buf)
        return true; // memory the caller vouches for
    const uint8_t *end = buf->data + buf->size;
    return frame->data[plane] >= buf->data &&
           needed <= static_cast<uint64_t>(end - frame->data[plane]);
}

int write_sand_picture(CodecContext *ctx, const Frame *frame, int w, int h, uint8_t *dst)
{
    const auto x = static_cast<unsigned>(frame->crop_left);
    const auto y = static_cast<unsigned>(frame->crop_top);
    // Chroma has half the resolution, so an odd offset would fall between two chroma samples. The
    // or tests both offsets at once.
    if ((x | y) & 1) {
        log_message(ctx, LOG_ERROR, "Odd crop of a column-tiled picture\n");
        return -EINVAL;
    }
    // Rounds up, so an odd size keeps its last chroma column and row.
    const unsigned cw = (static_cast<unsigned>(w) + 1) / 2, ch = (static_cast<unsigned>(h) + 1) / 2;
    // The copies below are given no buffer size, so the source is measured first. Chroma is
    // checked up to x + 2 * cw because that argument counts luma pixels, while its rows are chroma
    // rows.
    if (!sand_plane_fits(frame, 0, x + static_cast<unsigned>(w), y + static_cast<unsigned>(h)) ||
        !sand_plane_fits(frame, 1, x + 2 * cw, y / 2 + ch)) {
        log_message(ctx, LOG_ERROR, "Column-tiled picture does not hold its size\n");
        return -EINVAL;
    }
    const auto uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    const unsigned lw = static_cast<unsigned>(frame->linesize[0]);
    const unsigned lh = static_cast<unsigned>(frame->linesize[3]);
    const unsigned cwid = static_cast<unsigned>(frame->linesize[1]);
    const unsigned chgt = static_cast<unsigned>(frame->linesize[4]);
    const int bytes = frame->format == PIX_FMT_SAND128 || frame->format == PIX_FMT_TLX4_8 ? 1 : 2;
    // Y, U and V follow one another without gaps. For 5x3 at one byte per sample, U starts at 15,
    // V at 21 and the picture ends at 27.
    uint8_t *u = dst + size_t{uw} * uh * bytes;
    uint8_t *v = u + size_t{cw} * ch * bytes;
    const ptrdiff_t ls = ptrdiff_t{w} * bytes, cls = ptrdiff_t{cw} * bytes;
    switch (frame->format) {
    case PIX_FMT_SAND128:
    case PIX_FMT_TLX4_8:
        sand_copy_8(dst, ls, frame->data[0], lw, lh, x, y, uw, uh);
        sand_copy_chroma_8(u, cls, v, cls, frame->data[1], cwid, chgt, x / 2, y / 2, cw, ch);
        break;
    case PIX_FMT_SAND64_10:
    case PIX_FMT_SAND64_16:
        sand_copy_16(dst, ls, frame->data[0], lw, lh, x, y, uw, uh);
        sand_copy_chroma_16(u, cls, v, cls, frame->data[1], cwid, chgt, x / 2, y / 2, cw, ch);
        break;
    case PIX_FMT_TLX4_10:
        sand_unpack10_to_16(dst, ls, frame->data[0], lw, lh, x, y, uw, uh);
        sand_unpack10_chroma_to_16(u, cls, v, cls, frame->data[1], cwid, chgt, x / 2, y / 2, cw,
                                   ch);
        break;
    default: return -1;
    }
    return 0;
}

int write_plain_picture(CodecContext *ctx, const Frame *frame, uint8_t *dst, int size)
{
    // Cropping changes the frame it is given, so it works on a clone and the caller's frame stays
    // as it was.
    Frame *clone = frame_clone(frame);
    if (!clone)
        return -ENOMEM;
    int ret = frame_apply_cropping(clone, FRAME_CROP_UNALIGNED);
    if (ret >= 0)
        ret = image_copy_to_buffer(dst, size, clone->data, clone->linesize, clone->format,
                                   clone->width, clone->height, 1);
    // Freed before the result is looked at, so a failure does not leak it.
    frame_free(&clone);
    if (ret < 0)
        return ret;
    // The fix-ups run on the packet, never on the source, and can cover it in one call because
    // rows were written without padding. They undo what the decoder does for the same tags.
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    if (tag == TAG_SIGNED_CHROMA && ctx->pix_fmt == PIX_FMT_YUYV422)
        raw_flip_chroma_sign(dst, static_cast<size_t>(size));
    if (tag == TAG_ARGB64 && ctx->pix_fmt == PIX_FMT_RGBA64BE)
        raw_rgba64_to_argb64(dst, static_cast<size_t>(size));
    return 0;
}

int rawvideo_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    const auto *st = static_cast<const RawVideoEncoder *>(ctx->priv_data);
    int w = 0, h = 0;
    // cropped_size fills w and h only on success, so the comparisons with the context have to come
    // after it.
    if (frame->format != st->input_fmt || !cropped_size(frame, &w, &h) || w != ctx->width ||
        h != ctx->height) {
        log_message(ctx, LOG_ERROR, "Frame does not match the encoder's parameters\n");
        return -EINVAL;
    }
    // Uses the context's format, which for column-tiled input is the planar one being written.
    const int size = image_get_buffer_size(ctx->pix_fmt, w, h, 1);
    if (size < 0)
        return size;
    int ret = zm_get_encode_buffer(ctx, pkt, size, 0);
    if (ret < 0)
        return ret;
    if (pix_fmt_is_sand(frame->format))
        ret = write_sand_picture(ctx, frame, w, h, pkt->data);
    else
        ret = write_plain_picture(ctx, frame, pkt->data, size);
    if (ret < 0) {
        // The packet already has its buffer, so a failed write must give it back.
        packet_unref(pkt);
        return ret;
    }
    pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

constexpr Codec rawvideo_encoder_record()
{
    Codec c = raw_codec_record(MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, "rawvideo", "raw video", false,
                               sizeof(RawVideoEncoder));
    // No close callback is set, as the private data holds a single int.
    c.init = rawvideo_encode_init;
    c.cb.encode = rawvideo_encode;
    return c;
}

} // namespace

const Codec rawvideo_encoder = rawvideo_encoder_record();

} // namespace zm::detail
