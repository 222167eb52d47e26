// Frame properties a decoder's output takes from its packet and its context: timing, flags,
// opaque data and side data (with EXIF blocks read into metadata and a display matrix).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>

#include "codec/decode/decode.h"
#include "codec/decode/decode_internal.h"
#include "codec/packet/packet.h"
#include "codec/packet/side_data_map.h"
#include "util/pixfmt/color_props.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/parse/text_buffer.h"

namespace {

using zm::detail::ExifInfo;
using zm::detail::SideDataPair;

// ---- EXIF ----

constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// The two directory tags below hold the offset of a nested directory, which read_entry follows.
// Orientation, stored as one SHORT, goes into ExifInfo instead of the tag dictionary.
constexpr uint16_t TAG_ORIENTATION = 0x0112;
constexpr uint16_t TAG_EXIF_IFD = 0x8769;
constexpr uint16_t TAG_GPS_IFD = 0x8825;
// Directories are read at depths 0, 1 and 2. The limit also stops a directory whose pointer tag
// leads back to itself, which would otherwise recurse without end.
constexpr int EXIF_MAX_DEPTH = 3;
// Two bytes of tag, two of type, four of count, then four that hold the value itself or the offset
// of a longer one.
constexpr size_t IFD_ENTRY_SIZE = 12;
// Values printed per tag; longer arrays are cut there.
constexpr uint32_t EXIF_MAX_PRINTED_VALUES = 64;

// The numbers are those stored in the file, and they also index kExifTypeSize, so the two must
// stay in step.
enum ExifType : uint16_t {
    EXIF_BYTE = 1,
    EXIF_ASCII = 2,
    EXIF_SHORT = 3,
    EXIF_LONG = 4,
    EXIF_RATIONAL = 5,
    EXIF_SBYTE = 6,
    EXIF_UNDEFINED = 7,
    EXIF_SSHORT = 8,
    EXIF_SLONG = 9,
    EXIF_SRATIONAL = 10,
    EXIF_FLOAT = 11,
    EXIF_DOUBLE = 12,
};

// Bytes per value, indexed by type; entry 0 is a filler because types start at 1. A RATIONAL (5)
// takes 8 bytes, being two 32-bit words.
constexpr unsigned kExifTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

struct ExifTagName {
    uint16_t tag;
    const char *name;
};
// Tags not listed here are still kept, under a hexadecimal key built in add_tag.
constexpr ExifTagName kExifTagNames[] = {
    {0x010E, "ImageDescription"},
    {0x010F, "Make"},
    {0x0110, "Model"},
    {0x011A, "XResolution"},
    {0x011B, "YResolution"},
    {0x0128, "ResolutionUnit"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013B, "Artist"},
    {0x8298, "Copyright"},
    {0x829A, "ExposureTime"},
    {0x829D, "FNumber"},
    {0x8827, "ISOSpeedRatings"},
    {0x9003, "DateTimeOriginal"},
    {0x920A, "FocalLength"},
    {0xA002, "PixelXDimension"},
    {0xA003, "PixelYDimension"},
};

// Reads a TIFF-style block in place. The data must outlive the reader, and offsets count from the
// byte-order mark, so the caller strips any prefix first. The u16, u32 and print_value helpers do
// no bounds checks; their callers call fits beforehand.
class ExifReader {
  public:
    ExifReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // Checks the 8-byte header (byte order, the number 42, offset of the first directory) and
    // walks that directory. The byte order has to be settled first, since every later read depends
    // on it. Directories chained after the first are not followed.
    int parse(ExifInfo *info)
    {
        if (size_ < 8)
            return ERR_INVALIDDATA;
        if (data_[0] == 'I' && data_[1] == 'I')
            little_ = true;
        else if (data_[0] == 'M' && data_[1] == 'M')
            little_ = false;
        else
            return ERR_INVALIDDATA;
        if (u16(2) != 42)
            return ERR_INVALIDDATA;
        return read_ifd(u32(4), 0, info);
    }

    // Where the orientation value sits, for rewriting it; 0 when there is none.
    size_t orientation_offset() const { return orientation_offset_; }
    bool little_endian() const { return little_; }

  private:
    // Two bytes at `off` in the block's byte order, whatever the host's: 01 00 gives 1 when
    // little-endian and 256 when big-endian.
    uint16_t u16(size_t off) const
    {
        return little_ ? data_[off] | (data_[off + 1] << 8) : (data_[off] << 8) | data_[off + 1];
    }
    uint32_t u32(size_t off) const
    {
        // The upper half is widened before the shift; shifted as a signed int, a half of 0x8000 or
        // more would overflow.
        return little_ ? u16(off) | (static_cast<uint32_t>(u16(off + 2)) << 16)
                       : (static_cast<uint32_t>(u16(off)) << 16) | u16(off + 2);
    }
    // Subtracting from size_ rather than adding to `off` keeps the test free of overflow. In a
    // block of 100 bytes, offset 96 with length 4 fits, while offset 98 leaves only 2 bytes and
    // fails.
    bool fits(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }

    // A directory is a 16-bit count followed by that many entries. The whole table is checked
    // before the loop, so read_entry can read its 12 bytes unchecked: a directory at offset 8 with
    // 3 entries has them at 10, 22 and 34.
    int read_ifd(uint64_t off, int depth, ExifInfo *info)
    {
        if (depth >= EXIF_MAX_DEPTH || !fits(off, 2))
            return ERR_INVALIDDATA;
        const uint16_t count = u16(off);
        if (!fits(off + 2, uint64_t{count} * IFD_ENTRY_SIZE))
            return ERR_INVALIDDATA;
        for (uint16_t i = 0; i < count; i++) {
            int ret = read_entry(off + 2 + i * IFD_ENTRY_SIZE, depth, info);
            if (ret < 0)
                return ret;
        }
        return 0;
    }

    int read_entry(size_t off, int depth, ExifInfo *info)
    {
        const uint16_t tag = u16(off);
        const uint16_t type = u16(off + 2);
        const uint32_t count = u32(off + 4);
        if (type == 0 || type >= std::size(kExifTypeSize))
            return 0; // a type we do not know says nothing we could use
        // Done in 64 bits: a 32-bit count times 8 would not fit in 32.
        const uint64_t bytes = uint64_t{count} * kExifTypeSize[type];
        uint64_t value_off = off + 8;
        // Values of up to four bytes sit in the entry itself; longer ones are stored elsewhere and
        // the entry gives their offset. One SHORT is inline, one RATIONAL is not.
        if (bytes > 4)
            value_off = u32(off + 8);
        if (!fits(value_off, bytes))
            return ERR_INVALIDDATA;

        if ((tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD) && (type == EXIF_LONG) && count == 1)
            return read_ifd(u32(value_off), depth + 1, info);
        if (tag == TAG_ORIENTATION && type == EXIF_SHORT && count == 1) {
            info->orientation = u16(value_off);
            // One SHORT is always inline, at least 10 bytes into the block, so an offset of 0 can
            // stand for "no orientation seen".
            orientation_offset_ = value_off;
            return 0;
        }
        return add_tag(tag, type, count, value_off, info);
    }

    void print_value(TextBuffer *tb, uint16_t type, size_t off) const
    {
        switch (type) {
        case EXIF_BYTE:
        case EXIF_UNDEFINED: text_buffer_printf(tb, "%u", data_[off]); break;
        case EXIF_SBYTE: text_buffer_printf(tb, "%d", static_cast<int8_t>(data_[off])); break;
        case EXIF_SHORT: text_buffer_printf(tb, "%u", u16(off)); break;
        case EXIF_SSHORT: text_buffer_printf(tb, "%d", static_cast<int16_t>(u16(off))); break;
        case EXIF_LONG: text_buffer_printf(tb, "%u", u32(off)); break;
        case EXIF_SLONG: text_buffer_printf(tb, "%d", static_cast<int32_t>(u32(off))); break;
        case EXIF_RATIONAL: text_buffer_printf(tb, "%u:%u", u32(off), u32(off + 4)); break;
        case EXIF_SRATIONAL:
            text_buffer_printf(tb, "%d:%d", static_cast<int32_t>(u32(off)),
                               static_cast<int32_t>(u32(off + 4)));
            break;
        case EXIF_FLOAT: {
            uint32_t bits = u32(off);
            float f;
            // u32 has already put the bytes in value order, so copying the bits gives the number
            // without reading the block through a float pointer.
            memcpy(&f, &bits, sizeof f);
            text_buffer_printf(tb, "%g", static_cast<double>(f));
            break;
        }
        case EXIF_DOUBLE: {
            // The high word comes second in a little-endian block and first in a big-endian one;
            // u32 only orders the bytes within each word.
            uint64_t bits =
                (uint64_t{u32(little_ ? off + 4 : off)} << 32) | u32(little_ ? off : off + 4);
            double d;
            memcpy(&d, &bits, sizeof d);
            text_buffer_printf(tb, "%g", d);
            break;
        }
        default: break;
        }
    }

    // Turns one value array into a dictionary entry. A RATIONAL of 1 and 60 under tag 0x829A
    // becomes "ExposureTime" with the text "1:60"; several values are joined with ", ". A count of
    // zero gives an empty text.
    int add_tag(uint16_t tag, uint16_t type, uint32_t count, size_t off, ExifInfo *info) const
    {
        char key[16];
        const char *name = nullptr;
        for (const ExifTagName &t : kExifTagNames)
            if (t.tag == tag)
                name = t.name;
        if (!name) {
            snprintf(key, sizeof key, "0x%04X", tag);
            name = key;
        }
        TextBuffer tb;
        text_buffer_init(&tb, 0, TEXT_BUFFER_UNLIMITED);
        if (type == EXIF_ASCII) {
            const auto *start = reinterpret_cast<const char *>(data_ + off);
            // The string may lack its terminating zero, so the length is bounded by the entry's
            // count, which read_entry has checked against the block.
            text_buffer_append(&tb, start, strnlen(start, count));
        } else {
            const unsigned step = kExifTypeSize[type];
            for (uint32_t i = 0; i < std::min(count, EXIF_MAX_PRINTED_VALUES); i++) {
                if (i)
                    text_buffer_append(&tb, ", ", 2);
                print_value(&tb, type, off + size_t{i} * step);
            }
        }
        char *text = nullptr;
        const bool complete = text_buffer_is_complete(&tb);
        int ret = text_buffer_finalize(&tb, &text);
        // An incomplete buffer means that memory ran out while printing; a cut-off value is
        // dropped with an error rather than stored.
        if (ret < 0 || !complete) {
            std::free(text);
            return -ENOMEM;
        }
        ret = dict_set(&info->tags, name, text, 0);
        std::free(text);
        return ret < 0 ? ret : 0;
    }

    const uint8_t *data_;
    size_t size_;
    bool little_ = true;
    size_t orientation_offset_ = 0;
};

// ---- copying side data ----

// The fields of a "Stereo 3D" entry a packet may complete: view, primary eye, baseline and the
// two rationals, as 32-bit words after type and flags.
constexpr size_t STEREO3D_SIZE = 36;
// Words 0 and 1, type and flags, stay as the frame has them; words 2 to 8 may be filled in.
constexpr size_t STEREO3D_FIRST_COMPLETED_WORD = 2;

// Fills in only the words that are zero in `dst`, so a value the frame already has is never
// overwritten. Going through memcpy avoids assuming that either buffer is aligned for 32-bit
// access.
void complete_stereo3d(uint8_t *dst, const uint8_t *src)
{
    for (size_t w = STEREO3D_FIRST_COMPLETED_WORD; w < STEREO3D_SIZE / 4; w++) {
        uint32_t d, s;
        memcpy(&d, dst + 4 * w, 4);
        memcpy(&s, src + 4 * w, 4);
        if (!d && s)
            memcpy(dst + 4 * w, &s, 4);
    }
}

// Entries shorter than the full layout are left as they are, which is not an error.
int merge_stereo3d(FrameSideData *dst, const PacketSideData &src)
{
    if (dst->size < STEREO3D_SIZE || src.size < STEREO3D_SIZE)
        return 0;
    int ret = buffer_make_writable(&dst->buf);
    if (ret < 0)
        return ret;
    // Making the buffer writable may have replaced it, so the data pointer is taken again before
    // writing.
    dst->data = dst->buf->data;
    complete_stereo3d(dst->data, src.data);
    return 0;
}

// Splits one EXIF block three ways: the orientation becomes a display matrix, the tags become
// frame metadata, and a copy with its orientation reset becomes the EXIF side data. Both
// temporaries from exif_parse are released on each path after a successful parse.
int attach_exif(CodecContext *ctx, Frame *frame, const PacketSideData &src)
{
    ExifInfo info = {};
    uint8_t *cleaned = nullptr;
    int ret = zm::detail::exif_parse(src.data, src.size, &info, &cleaned);
    if (ret < 0) {
        log_message(ctx, LOG_WARNING, "Invalid EXIF metadata\n");
        return ret;
    }
    int32_t matrix[9];
    // A matrix already on the frame wins. An orientation outside 1 to 8, including 0 for "none",
    // yields no matrix.
    if (!frame_get_side_data(frame, FRAME_DATA_DISPLAYMATRIX) &&
        zm::detail::exif_orientation_matrix(info.orientation, matrix)) {
        FrameSideData *sd = frame_new_side_data(frame, FRAME_DATA_DISPLAYMATRIX, sizeof matrix);
        if (!sd)
            ret = -ENOMEM;
        else
            memcpy(sd->data, matrix, sizeof matrix);
    }
    if (ret >= 0 && info.tags)
        ret = dict_copy(&frame->metadata, info.tags, 0);
    if (ret >= 0) {
        FrameSideData *sd = frame_new_side_data(frame, FRAME_DATA_EXIF, src.size);
        if (!sd)
            ret = -ENOMEM;
        else
            memcpy(sd->data, cleaned, src.size);
    }
    dict_free(&info.tags);
    mem_free(cleaned);
    return ret < 0 ? ret : 0;
}

// For each pair in `map`, carries the packet-side entry over to the frame type. If the list has
// several entries of one type, the last is used, as the search doesn't stop early.
int copy_mapped(CodecContext *ctx, Frame *frame, const PacketSideData *sd, int nb_sd,
                std::span<const SideDataPair> map)
{
    for (const SideDataPair &entry : map) {
        const PacketSideData *src = nullptr;
        for (int i = 0; i < nb_sd; i++)
            if (sd[i].type == entry.packet)
                src = &sd[i];
        if (!src)
            continue;
        // What the frame already has stays, so the order in which callers pass their sources sets
        // the priority. Stereo 3D is the exception: its gaps are filled from the later source.
        FrameSideData *existing = frame_get_side_data(frame, entry.frame);
        int ret = 0;
        if (existing) {
            if (entry.frame == FRAME_DATA_STEREO3D)
                ret = merge_stereo3d(existing, *src);
        } else if (entry.frame == FRAME_DATA_EXIF) {
            ret = attach_exif(ctx, frame, *src);
        } else {
            FrameSideData *dst = frame_new_side_data(frame, entry.frame, src->size);
            if (!dst)
                return -ENOMEM;
            if (src->size)
                memcpy(dst->data, src->data, src->size);
        }
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace

namespace zm::detail {

// On success the caller owns info->tags and, if asked for, `*cleaned`, which has the full input
// size including any prefix. On failure both are freed and left null.
int exif_parse(const uint8_t *data, size_t size, ExifInfo *info, uint8_t **cleaned)
{
    info->orientation = 0;
    info->tags = nullptr;
    if (cleaned)
        *cleaned = nullptr;
    if (!data)
        return ERR_INVALIDDATA;
    size_t prefix = 0;
    // The prefix is optional. It is cut off for the reader, since the offsets inside the block do
    // not count it.
    if (size >= sizeof kExifPrefix && !memcmp(data, kExifPrefix, sizeof kExifPrefix))
        prefix = sizeof kExifPrefix;
    ExifReader reader(data + prefix, size - prefix);
    int ret = reader.parse(info);
    if (ret >= 0 && cleaned) {
        *cleaned = static_cast<uint8_t *>(mem_alloc(size ? size : 1));
        if (!*cleaned) {
            ret = -ENOMEM;
        } else {
            memcpy(*cleaned, data, size);
            // The picture's orientation now travels as a display matrix.
            if (size_t off = reader.orientation_offset()) {
                // Writes the SHORT value 1, the upright orientation, in the block's own byte
                // order. The reader's offset excludes the prefix, so it is added back here.
                uint8_t *p = *cleaned + prefix + off;
                p[0] = reader.little_endian() ? 1 : 0;
                p[1] = reader.little_endian() ? 0 : 1;
            }
        }
    }
    if (ret < 0) {
        dict_free(&info->tags);
        if (cleaned)
            mem_freep(cleaned);
    }
    return ret;
}

// Returns false and leaves `m` untouched for values outside 1 to 8. Orientation 3, a half turn,
// gives m[0] = m[4] = -65536 and zeros for m[1] and m[3].
bool exif_orientation_matrix(int orientation, int32_t m[9])
{
    // 2x2 rotation/flip parts per orientation, as (a, b, c, d) in units of 1.0.
    static constexpr int8_t kParts[9][4] = {
        {0, 0, 0, 0}, {1, 0, 0, 1},  {-1, 0, 0, 1},  {-1, 0, 0, -1}, {1, 0, 0, -1},
        {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0},
    };
    if (orientation < 1 || orientation > 8)
        return false;
    constexpr int32_t ONE = 1 << 16;
    const int8_t *p = kParts[orientation];
    m[0] = p[0] * ONE;
    m[1] = p[1] * ONE;
    m[2] = 0;
    m[3] = p[2] * ONE;
    m[4] = p[3] * ONE;
    m[5] = 0;
    m[6] = 0;
    m[7] = 0;
    // The last column of a display matrix is 2.30 fixed point, unlike the 16.16 of the other
    // parts, so this is 1.0.
    m[8] = 1 << 30;
    return true;
}

void frame_defaults_from_context(const CodecContext *ctx, Frame *frame)
{
    if (ctx->codec_type == MEDIA_TYPE_VIDEO) {
        if (!frame->width)
            frame->width = ctx->width;
        if (!frame->height)
            frame->height = ctx->height;
        if (frame->color_primaries == COLOR_PRI_UNSPECIFIED)
            frame->color_primaries = ctx->color_primaries;
        if (frame->color_trc == COLOR_TRC_UNSPECIFIED)
            frame->color_trc = ctx->color_trc;
        if (frame->colorspace == COLOR_SPACE_UNSPECIFIED)
            frame->colorspace = ctx->colorspace;
        if (frame->color_range == COLOR_RANGE_UNSPECIFIED)
            frame->color_range = ctx->color_range;
        if (frame->chroma_location == CHROMA_LOC_UNSPECIFIED)
            frame->chroma_location = ctx->chroma_sample_location;
        if (frame->alpha_mode == ALPHA_MODE_UNSPECIFIED)
            frame->alpha_mode = ctx->alpha_mode;
        if (!frame->sample_aspect_ratio.num)
            frame->sample_aspect_ratio = ctx->sample_aspect_ratio;
        if (frame->format < 0)
            frame->format = ctx->pix_fmt;
    } else if (ctx->codec_type == MEDIA_TYPE_AUDIO) {
        if (frame->format < 0)
            frame->format = ctx->sample_fmt;
        if (!frame->ch_layout.nb_channels)
            layout_copy(&frame->ch_layout, &ctx->ch_layout);
        if (!frame->sample_rate)
            frame->sample_rate = ctx->ar;
    }
}

// The sources are applied in order of priority: stream-wide side data, then decoded side data of
// the context, then the last packet. Context defaults come last because they only fill what is
// still unset.
int frame_props_from_context(CodecContext *ctx, Frame *frame)
{
    int ret = copy_mapped(ctx, frame, ctx->coded_side_data, ctx->nb_coded_side_data,
                          global_side_data_map());
    if (ret < 0)
        return ret;
    for (int i = 0; i < ctx->nb_decoded_side_data; i++) {
        const FrameSideData *src = ctx->decoded_side_data[i];
        if (frame_get_side_data(frame, src->type))
            continue;
        ret = side_data_clone(&frame->side_data, &frame->nb_side_data, src, 0);
        if (ret < 0)
            return ret;
    }
    // Decoders with this capability set the packet-derived properties on their own, so
    // last_pkt_props is not consulted for them.
    if (!(ctx->codec->caps_internal & CODEC_CAP_INTERNAL_SETS_FRAME_PROPS)) {
        ret = zm_decode_frame_props_from_pkt(ctx, frame, decode_state(ctx)->last_pkt_props);
        if (ret < 0)
            return ret;
    }
    frame_defaults_from_context(ctx, frame);
    // Checked after the defaults, so that a ratio taken from the context is tested too, against
    // the final frame size. An invalid one becomes 0/1, meaning unknown.
    if (ctx->codec_type == MEDIA_TYPE_VIDEO && frame->sample_aspect_ratio.num &&
        image_check_sar(frame->width, frame->height, frame->sample_aspect_ratio) < 0) {
        log_message(ctx, LOG_WARNING, "ignoring invalid SAR: %u/%u\n",
                    frame->sample_aspect_ratio.num, frame->sample_aspect_ratio.den);
        frame->sample_aspect_ratio = {0, 1};
    }
    return 0;
}

} // namespace zm::detail

int zm_decode_frame_props_from_pkt(CodecContext *ctx, Frame *frame, const Packet *pkt)
{
    frame->pts = pkt->pts;
    frame->duration = pkt->duration;
    // Types from the global map are tried before the per-packet ones. Both passes skip what the
    // frame already has, so stream-wide data added earlier is kept.
    int ret = copy_mapped(ctx, frame, pkt->side_data, pkt->side_data_elems,
                          zm::detail::global_side_data_map());
    if (ret >= 0)
        ret = copy_mapped(ctx, frame, pkt->side_data, pkt->side_data_elems,
                          zm::detail::per_packet_side_data_map());
    if (ret < 0)
        return ret;
    size_t size = 0;
    if (const uint8_t *strings = packet_get_side_data(pkt, PKT_DATA_STRINGS_METADATA, &size)) {
        ret = packet_unpack_dictionary(strings, size, &frame->metadata);
        if (ret < 0)
            return ret;
    }
    if (pkt->flags & PKT_FLAG_DISCARD)
        frame->flags |= FRAME_FLAG_DISCARD;
    if (ctx->flags & CODEC_FLAG_COPY_OPAQUE) {
        ret = buffer_replace(&frame->opaque_ref, pkt->opaque_ref);
        if (ret < 0)
            return ret;
        frame->opaque = pkt->opaque;
    }
    return 0;
}

// For side data a decoder finds in the bitstream. Success with a null `*out` means that the
// packet's version is preferred and nothing is to be written, so callers must test the pointer as
// well as the result.
int zm_decode_side_data_new(CodecContext *ctx, Frame *frame, int type, size_t size,
                            FrameSideData **out)
{
    *out = nullptr;
    const uint64_t mask = zm::detail::decode_state(ctx)->side_data_pref_mask;
    // The mask has 64 bits; the range test keeps the shift defined for other types, which never
    // prefer the packet.
    const bool packet_wins = type >= 0 && type < 64 && ((mask >> type) & 1);
    if (frame_get_side_data(frame, type)) {
        if (packet_wins)
            return 0;
        frame_remove_side_data(frame, type);
    }
    *out = frame_new_side_data(frame, type, size);
    return *out ? 0 : -ENOMEM;
}
