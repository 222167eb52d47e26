// The leading ID3v2 tag some inputs carry before their container data: text frames become
// metadata, everything else is skipped.
#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>

#include "codec/codec_desc.h"
#include "codec/packet/packet.h"
#include "util/media_type.h"

#include "format/io/io_context.h"
#include "format/demux/demux_internal.h"
#include "format/probe.h"
#include "util/log.h"
#include "util/mem.h"

namespace zm::detail {

namespace {

// Four identifier bytes, four size bytes and two flag bytes; parse_frames does not look at the
// flags.
constexpr int FRAME_HEADER_SIZE = 10;
// Tags larger than this are skipped unread.
constexpr int64_t MAX_TAG_BYTES = 16 << 20;

struct TextKey {
    const char *frame;
    const char *key;
};
// TYER and TDRC both feed "date", since version 3 and version 4 tags name the date differently.
constexpr TextKey text_keys[] = {
    {"TALB", "album"},        {"TCOM", "composer"},  {"TCON", "genre"},    {"TCOP", "copyright"},
    {"TENC", "encoded_by"},   {"TIT2", "title"},     {"TLAN", "language"}, {"TPE1", "artist"},
    {"TPE2", "album_artist"}, {"TPE3", "performer"}, {"TPOS", "disc"},     {"TPUB", "publisher"},
    {"TRCK", "track"},        {"TSSE", "encoder"},   {"TYER", "date"},     {"TDRC", "date"},
};

// Joins four groups of seven bits and drops the top bit of each byte: 00 00 02 01 gives 2 * 128 +
// 1 = 257.
uint32_t syncsafe(const uint8_t *p)
{
    return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) |
           (uint32_t{p[2] & 0x7Fu} << 7) | (p[3] & 0x7Fu);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Latin-1 (encoding 0) or UTF-8 (3) text as an owned UTF-8 string; null for other encodings.
char *decode_text(int encoding, const uint8_t *t, uint32_t n)
{
    if (encoding == 3)
        return mem_strndup(reinterpret_cast<const char *>(t), n);
    if (encoding != 0)
        return nullptr;
    // A Latin-1 byte grows to at most two UTF-8 bytes, so twice the length plus the terminator is
    // the worst case.
    auto *out = static_cast<char *>(mem_alloc(size_t{n} * 2 + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    // A NUL ends the text early, so padding or a second value after it is dropped.
    for (uint32_t i = 0; i < n && t[i]; i++) {
        if (t[i] < 0x80) {
            out[o++] = static_cast<char>(t[i]);
        } else {
            // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes
            // 0xC3 0xA9.
            out[o++] = static_cast<char>(0xC0 | (t[i] >> 6));
            out[o++] = static_cast<char>(0x80 | (t[i] & 0x3F));
        }
    }
    out[o] = '\0';
    return out;
}

// The text of a text frame: an encoding byte, then the text.
char *frame_text(const uint8_t *body, uint32_t size)
{
    // Without the size test, an empty frame would make the unsigned size - 1 wrap to a huge
    // length.
    return size < 1 ? nullptr : decode_text(body[0], body + 1, size - 1);
}

struct PictureCodec {
    const char *mime;
    const char *codec;
};
constexpr PictureCodec picture_codecs[] = {
    {"image/jpeg", "mjpeg"}, {"image/jpg", "mjpeg"}, {"image/png", "png"},   {"image/bmp", "bmp"},
    {"image/gif", "gif"},    {"image/tiff", "tiff"}, {"image/webp", "webp"},
};

// Length of a terminated text of the encoding within `size` bytes, terminator included; -1 when
// it is not terminated.
int64_t terminated_length(const uint8_t *p, int64_t size, int encoding)
{
    // Encodings 1 and 2 are UTF-16 and end in two zero bytes. Stepping by whole units keeps the
    // zero half of an ordinary character from passing for the terminator.
    const int unit = encoding == 1 || encoding == 2 ? 2 : 1;
    for (int64_t i = 0; i + unit <= size; i += unit)
        if (!p[i] && (unit == 1 || !p[i + 1]))
            return i + unit;
    return -1;
}

// An attached picture frame: encoding, MIME type, picture type, description, image data.
void read_picture(FormatInternal *fi, const uint8_t *body, int64_t size)
{
    if (size < 2)
        return;
    const int encoding = body[0];
    int64_t at = 1;
    // The MIME type is Latin-1 whatever the frame's encoding byte says, hence the fixed 0.
    const int64_t mime_len = terminated_length(body + at, size - at, 0);
    if (mime_len < 0)
        return;
    const char *mime = reinterpret_cast<const char *>(body + at);
    at += mime_len + 1; // the picture type byte
    // Catches a frame that ends right after the MIME type: with "image/png" and 11 bytes in all,
    // at becomes 1 + 10 + 1 = 12.
    if (at > size)
        return;
    const int64_t desc_len = terminated_length(body + at, size - at, encoding);
    if (desc_len < 0)
        return;
    const uint8_t *desc = body + at;
    at += desc_len;
    const int64_t data_size = size - at;
    // Stays 0 for an unlisted MIME type or a codec without a descriptor, and the picture is then
    // dropped.
    int codec_id = 0;
    for (const auto &p : picture_codecs)
        if (!strcasecmp(mime, p.mime))
            if (const CodecDescriptor *d = codec_descriptor_get_by_name(p.codec))
                codec_id = d->id;
    // The upper bound keeps the size plus padding within an int, the type Id3Picture and the
    // packet call use.
    if (!codec_id || data_size <= 0 || data_size > INT_MAX - PACKET_PADDING)
        return;
    auto *pic = static_cast<Id3Picture *>(mem_allocz(sizeof(Id3Picture)));
    // Zeroed memory leaves the padding behind the image bytes at zero after the copy.
    auto *data =
        static_cast<uint8_t *>(mem_allocz(static_cast<size_t>(data_size) + PACKET_PADDING));
    // Either allocation can fail alone, so both pointers are released.
    if (!pic || !data) {
        mem_free(pic);
        mem_free(data);
        return;
    }
    std::memcpy(data, body + at, data_size);
    pic->data = data;
    pic->size = static_cast<int>(data_size);
    pic->codec_id = codec_id;
    // A UTF-16 description is left null, which id3v2_attach_pictures accepts as no title.
    if (encoding == 0 || encoding == 3)
        pic->description = decode_text(encoding, desc, static_cast<uint32_t>(desc_len));
    // Walks the link fields themselves, so an empty list needs no special case. Appending keeps
    // the pictures, and later their streams, in tag order.
    Id3Picture **tail = &fi->id3_pictures;
    while (*tail)
        tail = &(*tail)->next;
    *tail = pic;
}

void parse_frames(FormatInternal *fi, const uint8_t *data, int64_t size, int version,
                  Dictionary **metadata)
{
    int64_t at = 0;
    while (at + FRAME_HEADER_SIZE <= size) {
        const uint8_t *h = data + at;
        if (!h[0])
            break; // padding
        // Version 4 stores seven bits per byte, version 3 plain big-endian: the bytes 00 00 02 01
        // mean 257 in the first and 513 in the second.
        const uint32_t frame_size = version >= 4 ? syncsafe(h + 4) : be32(h + 4);
        at += FRAME_HEADER_SIZE;
        // A frame that claims more than what is left ends the parsing; metadata and pictures from
        // earlier frames are kept.
        if (frame_size > size - at)
            break;
        if (!std::memcmp(h, "APIC", 4))
            read_picture(fi, data + at, frame_size);
        for (const auto &k : text_keys) {
            if (std::memcmp(h, k.frame, 4))
                continue;
            if (char *text = frame_text(data + at, frame_size)) {
                // The dictionary takes over the string without a copy, so it is freed here just
                // when it is empty and not stored.
                if (*text)
                    dict_set(metadata, k.key, text, DICT_DONT_COPY_VALUE);
                else
                    mem_free(text);
            }
            break;
        }
        // Advances by the declared size whether or not the frame was used, which is how unknown
        // frames are skipped.
        at += frame_size;
    }
}

} // namespace

// Returns 0 both without a tag and after one that was read or skipped, and a negative code when
// skipping or allocation fails. Pictures found on the way wait in FormatInternal until
// id3v2_attach_pictures turns them into streams.
int id3v2_read_leading(FormatContext *s, Dictionary **metadata)
{
    IOContext *pb = s->pb;
    uint8_t header[ID3V2_HEADER_SIZE];
    const int64_t start = io_tell(pb);
    const int got = io_read(pb, header, ID3V2_HEADER_SIZE);
    // Puts the position back so that the demuxer sees the bytes consumed by this check.
    if (got != ID3V2_HEADER_SIZE || !id3v2_match(header, ID3V2_HEADER_SIZE)) {
        io_seek(pb, start, IO_SEEK_SET);
        return 0;
    }
    const int version = header[3];
    const int64_t body = id3v2_tag_length(header) - ID3V2_HEADER_SIZE;
    if (s->debug & FMT_DEBUG_ID3V2)
        log_message(s, LOG_DEBUG, "id3v2 ver:%d flags:%02X len:%ld\n", version, header[5],
                    static_cast<long>(body));
    // Unsynchronised and extended-header tags are skipped whole.
    const bool plain = version >= 3 && version <= 4 && !(header[5] & 0xC0);
    // No size is trusted past what the input holds.
    const int64_t size = io_size(pb);
    // When the input cannot tell its size, the declared length stands in for the remainder and
    // MAX_TAG_BYTES is the bound that still applies.
    const int64_t remaining = size > 0 ? size - io_tell(pb) : body;
    if (!plain || body > MAX_TAG_BYTES || body > remaining) {
        const int64_t r = io_skip(pb, body);
        return r < 0 ? static_cast<int>(r) : 0;
    }
    // The extra byte keeps the request nonzero for a tag with an empty body.
    auto *data = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(body) + 1));
    if (!data)
        return -ENOMEM;
    const int n = body ? io_read(pb, data, static_cast<int>(body)) : 0;
    // After a short read, parsing covers just the n bytes that arrived.
    if (n > 0)
        parse_frames(format_internal(s), data, n, version, metadata);
    mem_free(data);
    return 0;
}

// Runs after id3v2_read_leading has filled the list. On failure the current picture and those
// behind it stay listed for id3v2_free_pictures.
int id3v2_attach_pictures(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    while (Id3Picture *pic = fi->id3_pictures) {
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = pic->codec_id;
        st->disposition |= DISPOSITION_ATTACHED_PIC;
        int ret = packet_from_data(&st->attached_pic, pic->data, pic->size);
        if (ret < 0)
            return ret;
        // The packet now owns the image bytes, so the list entry must let go of them or they could
        // be freed twice.
        pic->data = nullptr;
        st->attached_pic.stream_index = st->index;
        st->attached_pic.flags |= PKT_FLAG_KEY;
        if (pic->description && *pic->description)
            dict_set(&st->metadata, "title", pic->description, 0);
        // Unlinked once the stream is complete; the early returns above therefore leave the entry
        // reachable.
        fi->id3_pictures = pic->next;
        mem_free(pic->description);
        mem_free(pic);
    }
    return 0;
}

// Releases pictures that never became streams; the head moves on before its entry is freed.
void id3v2_free_pictures(FormatInternal *fi)
{
    while (Id3Picture *pic = fi->id3_pictures) {
        fi->id3_pictures = pic->next;
        mem_free(pic->data);
        mem_free(pic->description);
        mem_free(pic);
    }
}

} // namespace zm::detail
