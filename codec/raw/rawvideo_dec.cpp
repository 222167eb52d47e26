// The "rawvideo" decoder: pictures stored as plain rows. Packets are referenced, not copied,
// unless the rows need widening or an in-place fix-up.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "codec/codec_context.h"
#include "codec/decode/decode_internal.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "codec/private_class.h"
#include "codec/raw/raw_codec_record.h"
#include "codec/raw/raw_tags.h"
#include "codec/raw/raw_unpack.h"
#include "codec/raw/rawvideo_codecs.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"

namespace zm::detail {

namespace {

constexpr uint32_t TAG_MOV_RAW = make_tag('r', 'a', 'w', ' ');
constexpr uint32_t TAG_MOV_NO16 = make_tag('N', 'O', '1', '6');
constexpr uint32_t TAG_AVI_WRAW = make_tag('W', 'R', 'A', 'W');
constexpr uint32_t TAG_BOTTOM_UP_3 = make_tag(3, 0, 0, 0);
constexpr uint32_t TAG_CYUV = make_tag('c', 'y', 'u', 'v');
constexpr uint32_t TAG_MONO_WHITE = make_tag('B', '1', 'W', '0');
constexpr uint32_t TAG_MONO_BLACK = make_tag('B', '0', 'W', '1');
// The fourth byte is the number 8, not a character.
constexpr uint32_t TAG_PALETTE_IN_PACKET = make_tag('P', 'A', 'L', 8);
constexpr uint32_t TAG_SIGNED_CHROMA = make_tag('y', 'u', 'v', '2');
constexpr uint32_t TAG_ARGB64 = make_tag('b', '6', '4', 'a');
constexpr uint32_t TAG_NV12 = make_tag('N', 'V', '1', '2');
constexpr uint32_t TAG_AV1X = make_tag('A', 'V', '1', 'x');
constexpr uint32_t TAG_AVUP = make_tag('A', 'V', 'u', 'p');
constexpr uint32_t SWAPPED_CHROMA_TAGS[] = {
    make_tag('Y', 'V', '1', '2'),
    make_tag('Y', 'V', '1', '6'),
    make_tag('Y', 'V', '2', '4'),
    make_tag('Y', 'V', 'U', '9'),
};

// Extradata ending in this marker (with its terminating zero) stores pictures bottom-up.
constexpr char BOTTOM_UP_MARKER[] = "BottomUp";
// All bits set, which is opaque white in a 32-bit palette entry.
constexpr int WHITE = static_cast<int>(0xFFFFFFFFu);
constexpr int EXPANDED_ROW_ALIGN = 16;
constexpr int PLAIN_ROW_ALIGN = 4;

// The two field_order values that put the top field first; mark_fields treats the other values
// from 2 up as interlaced without that flag.
enum FieldOrder { FIELD_TT = 2, FIELD_TB = 4 };

// The flags and sample_bits are decided once in rawvideo_init and only read while decoding, and
// `top` comes from the option table. The palette is the one part that changes: it lasts from
// packet to packet, so a picture that brings none shows the previous one.
struct RawVideoDecoder {
    const Class *av_class;
    int top; // "top": -1 unset, else top field first
    BufferRef *palette;
    bool flip;
    bool expand_indices; // 1, 2, 4 (or 8 with the palette in the packet) bits to bytes
    bool widen_samples;  // 9..15 bits to 16
    int sample_bits;
    bool is_mono;
    bool is_pal8;
    bool is_nut_mono;
    bool is_nut_pal8;
    bool is_yuv2;
};

constexpr Option RAWDEC_OPTIONS[] = {
    {"top",
     "top field first",
     offsetof(RawVideoDecoder, top),
     OPT_TYPE_BOOL,
     {.i64 = -1},
     -1,
     1,
     OPTION_DECODING | OPTION_VIDEO,
     nullptr},
    {nullptr, nullptr, 0, 0, {.i64 = 0}, 0, 0, 0, nullptr},
};

constexpr Class RAWDEC_CLASS = zm::detail::codec_private_class("rawdec", RAWDEC_OPTIONS);

// Ignores the lowest byte, which in such a tag carries a bit depth that widened_bits reads.
bool ends_in_bit(uint32_t tag)
{
    return (tag & 0xFFFFFF00u) == make_tag(0, 'B', 'I', 'T');
}

int64_t align_up(int64_t v, int64_t a)
{
    return (v + a - 1) / a * a;
}

// Decides the format in a fixed order. Three tags leave it to bits_per_coded_sample, other tags
// are looked up in the main table with the caller's format as fallback, and a "BIT" tag keeps the
// caller's format because it only tells the sample depth. Without a tag, the depth is used only if
// no format was set. The result can be PIX_FMT_NONE, so rawvideo_init checks it.
int format_from_tag(const CodecContext *ctx)
{
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    if (tag == TAG_MOV_RAW || tag == TAG_MOV_NO16)
        return raw_pix_fmt_from_bits(RAW_BITS_MOV, ctx->bits_per_coded_sample);
    if (tag == TAG_AVI_WRAW)
        return raw_pix_fmt_from_bits(RAW_BITS_AVI, ctx->bits_per_coded_sample);
    if (tag && !ends_in_bit(tag)) {
        const int fmt = raw_pix_fmt_from_tag(tag);
        return fmt != PIX_FMT_NONE ? fmt : ctx->pix_fmt;
    }
    if (!tag && ctx->pix_fmt == PIX_FMT_NONE && ctx->bits_per_coded_sample)
        return raw_pix_fmt_from_bits(RAW_BITS_AVI, ctx->bits_per_coded_sample);
    return ctx->pix_fmt;
}

bool stored_bottom_up(const CodecContext *ctx)
{
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    const size_t marker = sizeof(BOTTOM_UP_MARKER);
    // The cast keeps the comparison signed, so a negative size fails it rather than wrapping.
    if (ctx->extradata && ctx->extradata_size >= static_cast<int>(marker) &&
        !memcmp(ctx->extradata + ctx->extradata_size - marker, BOTTOM_UP_MARKER, marker))
        return true;
    return tag == TAG_BOTTOM_UP_3 || tag == TAG_AVI_WRAW || tag == TAG_CYUV;
}

// Bits of the samples to widen: bits_per_coded_sample, or the first byte of a "BIT" tag.
int widened_bits(const CodecContext *ctx, const PixelFormatDescriptor *desc)
{
    // raw_unpack_to_16 writes two bytes per sample, so only 16-bit formats qualify.
    if (desc->comp[0].depth != 16 || (desc->flags & PIXFMT_FLAG_BITSTREAM))
        return 0;
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    int bits = ctx->bits_per_coded_sample;
    // A tag of bytes 12, 'B', 'I', 'T' gives 12 when bits_per_coded_sample is, say, 16; a depth
    // already in 9..15 wins over the tag.
    if ((bits < 9 || bits > 15) && ends_in_bit(tag))
        bits = static_cast<int>(tag & 0xFF);
    return bits >= 9 && bits <= 15 ? bits : 0;
}

int rawvideo_init(CodecContext *ctx)
{
    auto *st = static_cast<RawVideoDecoder *>(ctx->priv_data);
    ctx->pix_fmt = format_from_tag(ctx);
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(ctx->pix_fmt);
    if (!desc || (desc->flags & PIXFMT_FLAG_HWACCEL) || pix_fmt_is_sand(ctx->pix_fmt)) {
        log_message(ctx, LOG_ERROR, "Invalid pixel format.\n");
        return -EINVAL;
    }
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    const int bits = ctx->bits_per_coded_sample;
    st->is_pal8 = desc->flags & PIXFMT_FLAG_PAL;
    st->is_mono = ctx->pix_fmt == PIX_FMT_MONOW || ctx->pix_fmt == PIX_FMT_MONOB;
    st->is_nut_mono = tag == TAG_MONO_WHITE || tag == TAG_MONO_BLACK;
    st->is_nut_pal8 = tag == TAG_PALETTE_IN_PACKET;
    st->is_yuv2 = tag == TAG_SIGNED_CHROMA && ctx->pix_fmt == PIX_FMT_YUYV422;
    // An 8-bit picture with its palette in the packet is copied too, although its indices are
    // already bytes. The copy leaves the palette behind; otherwise fix_row_alignment would count
    // those bytes as room for padded rows.
    st->expand_indices = (st->is_pal8 && (bits == 1 || bits == 2 || bits == 4)) ||
                         (st->is_pal8 && st->is_nut_pal8 && bits == 8) ||
                         (st->is_mono && bits == 1);
    st->sample_bits = widened_bits(ctx, desc);
    st->widen_samples = st->sample_bits != 0;
    st->flip = stored_bottom_up(ctx);
    if (st->is_pal8) {
        st->palette = buffer_allocz(PALETTE_SIZE);
        if (!st->palette)
            return -ENOMEM;
        // Until a palette arrives, a 1-bit picture shows index 0 as white and index 1 as the
        // zeroed entry.
        if (bits == 1)
            std::memcpy(st->palette->data, &WHITE, sizeof(WHITE));
    }
    return 0;
}

int rawvideo_close(CodecContext *ctx)
{
    auto *st = static_cast<RawVideoDecoder *>(ctx->priv_data);
    buffer_unref(&st->palette);
    return 0;
}

// The picture data the frame will show: a buffer, where its rows start, and how many bytes
// are there.
struct Picture {
    // Owned here until lay_out_frame moves it into the frame and clears this pointer.
    BufferRef *buf = nullptr;
    uint8_t *data = nullptr;
    int64_t size = 0;
    // The step to which fix_row_alignment may round rows: 4 for packet bytes, 16 for expanded or
    // widened samples.
    int row_align = PLAIN_ROW_ALIGN;
};

int too_small(CodecContext *ctx, int size)
{
    log_message(ctx, LOG_ERROR, "Packet too small (%d)\n", size);
    return ERR_INVALIDDATA;
}

// Bytes one stored row needs.
int64_t row_bytes_needed(const CodecContext *ctx, const RawVideoDecoder *st, int64_t frame_size)
{
    if (st->expand_indices)
        return (int64_t{ctx->width} * ctx->bits_per_coded_sample + 7) / 8;
    // Packed samples run on across row ends without a gap, so this is an average rounded down: 5x3
    // grey at 10 bits needs 19 bytes, or 6 per row. widen_samples therefore checks the exact
    // total.
    if (st->widen_samples)
        return static_cast<int64_t>(
                   raw_packed_bytes(static_cast<uint64_t>(frame_size / 2), st->sample_bits)) /
               ctx->height;
    return av_image_get_linesize(ctx->pix_fmt, ctx->width, 0);
}

int expand_indices(const CodecContext *ctx, const RawVideoDecoder *st, const uint8_t *src,
                   int64_t stride, Picture *pic)
{
    const int w = ctx->width, h = ctx->height;
    // Index rows are rounded up to 16, so a width of 20 takes 32 bytes; fix_row_alignment later
    // arrives at the same 32 from the line size of 20.
    const int64_t row =
        st->is_mono ? align_up(w, EXPANDED_ROW_ALIGN) / 8 : align_up(w, EXPANDED_ROW_ALIGN);
    pic->buf = buffer_allocz(static_cast<size_t>(row * h));
    if (!pic->buf)
        return -ENOMEM;
    if (st->is_mono)
        image_copy_plane(pic->buf->data, static_cast<ptrdiff_t>(row), src,
                         static_cast<ptrdiff_t>(stride), ptrdiff_t{(w + 7) / 8}, h);
    else
        raw_expand_indices(pic->buf->data, static_cast<ptrdiff_t>(row), src,
                           static_cast<ptrdiff_t>(stride), w, h, ctx->bits_per_coded_sample);
    pic->data = pic->buf->data;
    pic->size = row * h;
    pic->row_align = EXPANDED_ROW_ALIGN;
    return 0;
}

int widen_samples(CodecContext *ctx, const RawVideoDecoder *st, const Packet *pkt,
                  int64_t frame_size, Picture *pic)
{
    const uint64_t count = static_cast<uint64_t>(frame_size / 2);
    // Repeats the size check on the total: for 5x3 at 10 bits an 18-byte packet has a stride of 6
    // and passes the row check, but falls short of 19.
    if (raw_packed_bytes(count, st->sample_bits) > static_cast<uint64_t>(pkt->size))
        return too_small(ctx, pkt->size);
    pic->buf = buffer_alloc(static_cast<size_t>(frame_size));
    if (!pic->buf)
        return -ENOMEM;
    const bool be = pix_fmt_desc_get(ctx->pix_fmt)->flags & PIXFMT_FLAG_BE;
    raw_unpack_to_16(pic->buf->data, pkt->data, count, st->sample_bits, be);
    pic->data = pic->buf->data;
    pic->size = frame_size;
    pic->row_align = EXPANDED_ROW_ALIGN;
    return 0;
}

// The packet's own buffer, or a private copy when the packet has none or a fix-up will
// write into a shared one.
int reference_packet(const RawVideoDecoder *st, const CodecContext *ctx, const Packet *pkt,
                     Picture *pic)
{
    // True for the two cases in which apply_tag_fixups writes to the rows. The conditions there
    // and here must stay in step, or a fix-up would alter bytes another owner still reads.
    const bool writes = st->is_yuv2 || (static_cast<uint32_t>(ctx->codec_tag) == TAG_ARGB64 &&
                                        ctx->pix_fmt == PIX_FMT_RGBA64BE);
    if (pkt->buf && !(writes && !buffer_is_writable(pkt->buf))) {
        pic->buf = buffer_ref(pkt->buf);
        pic->data = pkt->data;
    } else {
        pic->buf = buffer_alloc(static_cast<size_t>(pkt->size) + PACKET_PADDING);
        if (pic->buf) {
            std::memcpy(pic->buf->data, pkt->data, static_cast<size_t>(pkt->size));
            pic->data = pic->buf->data;
        }
    }
    pic->size = pkt->size;
    return pic->buf ? 0 : -ENOMEM;
}

bool aligns_rows(int fmt)
{
    switch (fmt) {
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
    case PIX_FMT_GRAY:
    case PIX_FMT_MONOW:
    case PIX_FMT_MONOB:
    case PIX_FMT_PAL8:
    case PIX_FMT_RGB565LE:
    case PIX_FMT_RGB555BE:
    case PIX_FMT_RGB555LE: return true;
    default: return false;
    }
}

// Writers that pad rows: take the padded line size when the data holds every padded row.
void fix_row_alignment(const CodecContext *ctx, const Picture &pic, Frame *frame)
{
    const int64_t h = ctx->height;
    if (aligns_rows(ctx->pix_fmt)) {
        // Width 5 in RGB24 gives 15 bytes, rounded to 16 if the data holds height * 16 bytes;
        // otherwise the rows stay packed.
        const int64_t padded = align_up(frame->linesize[0], pic.row_align);
        if (pic.size >= h * padded)
            frame->linesize[0] = static_cast<int>(padded);
        const int64_t padded4 = align_up(frame->linesize[0], 4);
        if (ctx->pix_fmt == PIX_FMT_BGR24 && pic.size >= h * padded4)
            frame->linesize[0] = static_cast<int>(padded4);
    }
    if (ctx->pix_fmt == PIX_FMT_NV12 && static_cast<uint32_t>(ctx->codec_tag) == TAG_NV12) {
        const int64_t luma = align_up(frame->linesize[0], pic.row_align);
        const int64_t chroma = align_up(frame->linesize[1], pic.row_align);
        // For 6x4 this asks for 4 * 8 + 2 * 8 = 48 bytes. The chroma plane then starts (8 - 6) * 4
        // = 8 bytes later, and must be moved before linesize[0] changes, because the shift is
        // computed from the old value.
        if (pic.size >= h * luma + (h + 1) / 2 * chroma) {
            frame->data[1] += (luma - frame->linesize[0]) * h;
            frame->linesize[0] = static_cast<int>(luma);
            frame->linesize[1] = static_cast<int>(chroma);
        }
    }
}

// Points each plane at its last row and negates the line size, so the picture turns over without
// moving bytes. It needs the final line sizes, hence its place after fix_row_alignment.
void flip_planes(const CodecContext *ctx, Frame *frame)
{
    int h_shift = 0, v_shift = 0;
    chroma_sub_sample(ctx->pix_fmt, &h_shift, &v_shift);
    const bool paletted = pix_fmt_desc_get(ctx->pix_fmt)->flags & PIXFMT_FLAG_PAL;
    for (int i = 0; i < 4 && frame->data[i]; i++) {
        // For paletted formats plane 1 is the palette, which has no rows to turn.
        if (paletted && i == 1)
            break;
        // Negating before the shift rounds up: height 5 with a shift of 1 gives -(-5 >> 1) = 3
        // chroma rows.
        const int rows = (i == 1 || i == 2) ? -((-ctx->height) >> v_shift) : ctx->height;
        frame->data[i] += static_cast<ptrdiff_t>(rows - 1) * frame->linesize[i];
        frame->linesize[i] = -frame->linesize[i];
    }
}

// Swapping chroma only exchanges pointers and line sizes; the sign flip and the ARGB reordering
// rewrite bytes and rely on reference_packet having supplied a buffer that may be written.
void apply_tag_fixups(const CodecContext *ctx, Frame *frame)
{
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    for (uint32_t swapped : SWAPPED_CHROMA_TAGS) {
        if (tag == swapped) {
            std::swap(frame->data[1], frame->data[2]);
            std::swap(frame->linesize[1], frame->linesize[2]);
        }
    }
    const auto *st = static_cast<const RawVideoDecoder *>(ctx->priv_data);
    const bool argb64 = tag == TAG_ARGB64 && ctx->pix_fmt == PIX_FMT_RGBA64BE;
    if (!st->is_yuv2 && !argb64)
        return;
    // Visible bytes only, so row padding stays as it was; stepping by linesize[0] also works when
    // flip_planes has made it negative.
    const size_t row = static_cast<size_t>(av_image_get_linesize(ctx->pix_fmt, ctx->width, 0));
    uint8_t *line = frame->data[0];
    for (int y = 0; y < ctx->height; y++, line += frame->linesize[0]) {
        if (st->is_yuv2)
            raw_flip_chroma_sign(line, row);
        else
            raw_argb64_to_rgba64(line, row);
    }
}

// Takes a new palette from side data of exactly PALETTE_SIZE bytes or, failing that, from the
// bytes after the picture if the tag says it is there. With neither, the frame gets the palette
// kept from earlier.
int attach_palette(RawVideoDecoder *st, const Packet *pkt, int64_t picture_bytes, Frame *frame)
{
    size_t side_size = 0;
    const uint8_t *side = packet_get_side_data(pkt, PKT_DATA_PALETTE, &side_size);
    const uint8_t *src = nullptr;
    size_t size = 0;
    if (side && side_size == PALETTE_SIZE) {
        src = side, size = PALETTE_SIZE;
    } else if (st->is_nut_pal8 && pkt->size > picture_bytes) {
        src = pkt->data + picture_bytes;
        // A shorter tail replaces only the first entries and leaves the rest as they were.
        size = std::min<size_t>(static_cast<size_t>(pkt->size - picture_bytes), PALETTE_SIZE);
    }
    if (src) {
        // Frames already out keep the palette they were given.
        const int ret = buffer_make_writable(&st->palette);
        if (ret < 0)
            return ret;
        std::memcpy(st->palette->data, src, size);
    }
    frame->buf[1] = buffer_ref(st->palette);
    if (!frame->buf[1])
        return -ENOMEM;
    frame->data[1] = frame->buf[1]->data;
    frame->linesize[1] = 0;
    return 0;
}

void mark_fields(const CodecContext *ctx, const RawVideoDecoder *st, Frame *frame)
{
    // An explicitly set option overrides the field order of the stream; 0 marks the frame
    // interlaced without the top-field flag.
    if (st->top != -1) {
        frame->flags |= FRAME_FLAG_INTERLACED;
        if (st->top == 1)
            frame->flags |= FRAME_FLAG_TOP_FIELD_FIRST;
    } else if (ctx->field_order >= FIELD_TT) {
        frame->flags |= FRAME_FLAG_INTERLACED;
        if (ctx->field_order == FIELD_TT || ctx->field_order == FIELD_TB)
            frame->flags |= FRAME_FLAG_TOP_FIELD_FIRST;
    }
}

// Normally the packet size divided by the height, which picks up whatever row padding the writer
// used. A palette in the packet would inflate that figure, so there the stride is the width, one
// byte per index.
int64_t stored_stride(const CodecContext *ctx, const RawVideoDecoder *st, const Packet *pkt)
{
    if (st->is_nut_mono)
        return (int64_t{ctx->width} + 7) / 8;
    if (st->is_nut_pal8)
        return ctx->width;
    return pkt->size / ctx->height;
}

// The steps depend on their order: the palette replaces what image_fill_arrays put in data[1],
// padding settles the line sizes, and only then can rows be flipped and rewritten.
int lay_out_frame(CodecContext *ctx, RawVideoDecoder *st, const Packet *pkt, int64_t frame_size,
                  Picture &pic, Frame *frame)
{
    const uint32_t tag = static_cast<uint32_t>(ctx->codec_tag);
    if (pic.size < frame_size) {
        log_message(ctx, LOG_ERROR,
                    "Invalid buffer size, packet size %d < expected frame_size %d\n",
                    static_cast<int>(pic.size), static_cast<int>(frame_size));
        return -EINVAL;
    }
    if (tag == TAG_AV1X || tag == TAG_AVUP) { // leading bytes before the picture
        // The picture is the last frame_size bytes. Trimming the size also keeps fix_row_alignment
        // from taking the leading bytes for padding.
        pic.data += pic.size - frame_size;
        pic.size = frame_size;
    }
    int ret = image_fill_arrays(frame->data, frame->linesize, pic.data, ctx->pix_fmt, ctx->width,
                                ctx->height, 1);
    if (ret < 0)
        return ret;
    // From here on the frame owns the buffer, and clearing pic.buf keeps the caller from releasing
    // it a second time.
    frame->buf[0] = pic.buf;
    pic.buf = nullptr;
    if (st->is_pal8) {
        frame->data[1] = nullptr;
        if ((ret = attach_palette(st, pkt, int64_t{ctx->width} * ctx->height, frame)) < 0)
            return ret;
    }
    fix_row_alignment(ctx, pic, frame);
    if (st->flip)
        flip_planes(ctx, frame);
    apply_tag_fixups(ctx, frame);
    return 0;
}

int rawvideo_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<RawVideoDecoder *>(ctx->priv_data);
    if (ctx->width < 1) {
        log_message(ctx, LOG_ERROR, "width is not set\n");
        return ERR_INVALIDDATA;
    }
    if (ctx->height < 1) {
        log_message(ctx, LOG_ERROR, "height is not set\n");
        return ERR_INVALIDDATA;
    }
    int64_t frame_size = image_get_buffer_size(ctx->pix_fmt, ctx->width, ctx->height, 1);
    if (frame_size < 0)
        return static_cast<int>(frame_size);
    // The buffer size counts the palette for paletted formats, while frame_size must cover the
    // indices alone.
    if (st->is_pal8)
        frame_size -= PALETTE_SIZE;

    const int64_t stride = stored_stride(ctx, st, pkt);
    log_message(ctx, LOG_DEBUG, "PACKET SIZE: %d, STRIDE: %d\n", pkt->size,
                static_cast<int>(stride));
    // A zero stride means fewer bytes than rows. The product matters for the tags whose stride
    // does not come from the packet size.
    if (stride == 0 || pkt->size < stride * ctx->height ||
        stride < row_bytes_needed(ctx, st, frame_size))
        return too_small(ctx, pkt->size);

    Picture pic;
    int ret;
    if (st->expand_indices)
        ret = expand_indices(ctx, st, pkt->data, stride, &pic);
    else if (st->widen_samples)
        ret = widen_samples(ctx, st, pkt, frame_size, &pic);
    else
        ret = reference_packet(st, ctx, pkt, &pic);
    if (ret >= 0)
        ret = lay_out_frame(ctx, st, pkt, frame_size, pic, frame);
    // Pictures made from packet bytes skip the buffer allocator that attaches the stream's
    // side data (a display matrix, for instance) and the packet's properties.
    if (ret >= 0)
        ret = frame_props_from_context(ctx, frame);
    // Holds a buffer only if a step failed before lay_out_frame took it; after that frame_unref
    // releases it.
    buffer_unref(&pic.buf);
    if (ret < 0) {
        frame_unref(frame);
        return ret;
    }
    frame->width = ctx->width;
    frame->height = ctx->height;
    frame->format = ctx->pix_fmt;
    frame->pict_type = PICTURE_TYPE_I;
    // Raw pictures depend on no other picture, so each one is a key frame.
    frame->flags |= FRAME_FLAG_KEY;
    mark_fields(ctx, st, frame);
    *got_frame = 1;
    return pkt->size;
}

constexpr Codec rawvideo_decoder_record()
{
    Codec c = raw_codec_record(MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, "rawvideo", "raw video", true,
                               sizeof(RawVideoDecoder));
    c.priv_class = &RAWDEC_CLASS;
    c.init = rawvideo_init;
    c.cb.decode = rawvideo_decode;
    c.close = rawvideo_close;
    return c;
}

} // namespace

const Codec rawvideo_decoder = rawvideo_decoder_record();

} // namespace zm::detail
