// The leading ID3v2 tag some inputs carry before their container data: text frames become
// metadata, everything else is skipped.
#include <algorithm>
#include <cstring>

#include "format/avio.h"
#include "format/demux_internal.h"
#include "format/probe.h"
#include "util/log.h"
#include "util/mem.h"

namespace zm::detail {

namespace {

constexpr int FRAME_HEADER_SIZE = 10;
// Tags larger than this are skipped unread.
constexpr int64_t MAX_TAG_BYTES = 16 << 20;

struct TextKey {
    const char *frame;
    const char *key;
};
constexpr TextKey text_keys[] = {
    {"TALB", "album"},        {"TCOM", "composer"},  {"TCON", "genre"},    {"TCOP", "copyright"},
    {"TENC", "encoded_by"},   {"TIT2", "title"},     {"TLAN", "language"}, {"TPE1", "artist"},
    {"TPE2", "album_artist"}, {"TPE3", "performer"}, {"TPOS", "disc"},     {"TPUB", "publisher"},
    {"TRCK", "track"},        {"TSSE", "encoder"},   {"TYER", "date"},     {"TDRC", "date"},
};

uint32_t syncsafe(const uint8_t *p)
{
    return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) |
           (uint32_t{p[2] & 0x7Fu} << 7) | (p[3] & 0x7Fu);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Latin-1 or UTF-8 text of a frame body as an owned UTF-8 string; null for other encodings.
char *frame_text(const uint8_t *body, uint32_t size)
{
    if (size < 1)
        return nullptr;
    const uint8_t encoding = body[0];
    const uint8_t *t = body + 1;
    const uint32_t n = size - 1;
    if (encoding == 3)
        return mem_strndup(reinterpret_cast<const char *>(t), n);
    if (encoding != 0)
        return nullptr;
    auto *out = static_cast<char *>(mem_alloc(size_t{n} * 2 + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    for (uint32_t i = 0; i < n && t[i]; i++) {
        if (t[i] < 0x80) {
            out[o++] = static_cast<char>(t[i]);
        } else {
            out[o++] = static_cast<char>(0xC0 | (t[i] >> 6));
            out[o++] = static_cast<char>(0x80 | (t[i] & 0x3F));
        }
    }
    out[o] = '\0';
    return out;
}

void parse_frames(const uint8_t *data, int64_t size, int version, Dictionary **metadata)
{
    int64_t at = 0;
    while (at + FRAME_HEADER_SIZE <= size) {
        const uint8_t *h = data + at;
        if (!h[0])
            break; // padding
        const uint32_t frame_size = version >= 4 ? syncsafe(h + 4) : be32(h + 4);
        at += FRAME_HEADER_SIZE;
        if (frame_size > size - at)
            break;
        for (const auto &k : text_keys) {
            if (std::memcmp(h, k.frame, 4))
                continue;
            if (char *text = frame_text(data + at, frame_size)) {
                if (*text)
                    dict_set(metadata, k.key, text, DICT_DONT_COPY_VALUE);
                else
                    mem_free(text);
            }
            break;
        }
        at += frame_size;
    }
}

} // namespace

int id3v2_read_leading(DURivevoContext *s, Dictionary **metadata)
{
    AVIOContext *pb = s->pb;
    uint8_t header[ID3V2_HEADER_SIZE];
    const int64_t start = io_tell(pb);
    const int got = io_read(pb, header, ID3V2_HEADER_SIZE);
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
    const int64_t remaining = size > 0 ? size - io_tell(pb) : body;
    if (!plain || body > MAX_TAG_BYTES || body > remaining) {
        const int64_t r = io_skip(pb, body);
        return r < 0 ? static_cast<int>(r) : 0;
    }
    auto *data = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(body) + 1));
    if (!data)
        return -ENOMEM;
    const int n = body ? io_read(pb, data, static_cast<int>(body)) : 0;
    if (n > 0)
        parse_frames(data, n, version, metadata);
    mem_free(data);
    return 0;
}

} // namespace zm::detail
