/*
 * Maps codec ids to the codes MP4 and QuickTime files use for them, and converts codec setup data
 * to and from its boxed form. The table lookups are linear and stop at the first match, so row
 * order decides the result wherever a code or a codec appears twice. The parsers take their
 * `Reader` by value, leaving the caller's position alone, and report bad input as false or an
 * empty vector. `write_esds` appends a complete box to the caller's `Writer`, whereas the `dops`
 * and `dec3` builders return only a payload.
 */
#include "format/mov/mov_codecs.h"

#include <algorithm>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/h2645/bit_reader.h"

namespace zm::mov {

namespace {

struct EntryCode {
    uint32_t type;
    int codec_id;
    bool quicktime_only; // written only by the QuickTime muxer
};

// The first row of a codec is the entry written for it.
constexpr EntryCode kEntries[] = {
    {fourcc("avc1"), CODEC_ID_H264, false},      {fourcc("avc3"), CODEC_ID_H264, false},
    {fourcc("hvc1"), CODEC_ID_HEVC, false},      {fourcc("hev1"), CODEC_ID_HEVC, false},
    {fourcc("av01"), CODEC_ID_AV1, false},       {fourcc("vp09"), CODEC_ID_VP9, false},
    {fourcc("vp08"), CODEC_ID_VP8, false},       {fourcc("mp4v"), CODEC_ID_MPEG4, false},
    {fourcc("jpeg"), CODEC_ID_MJPEG, true},      {fourcc("mp4v"), CODEC_ID_MJPEG, false},
    {fourcc("mp4a"), CODEC_ID_AAC, false},
    {fourcc("Opus"), CODEC_ID_OPUS, false},      {fourcc("fLaC"), CODEC_ID_FLAC, false},
    {fourcc("ac-3"), CODEC_ID_AC3, false},       {fourcc("ec-3"), CODEC_ID_EAC3, false},
    {fourcc(".mp3"), CODEC_ID_MP3, true},        {fourcc("sowt"), CODEC_ID_PCM_S16LE, true},
    {fourcc("twos"), CODEC_ID_PCM_S16BE, true},  {fourcc("in24"), CODEC_ID_PCM_S24BE, true},
    {fourcc("in32"), CODEC_ID_PCM_S32BE, true},  {fourcc("fl32"), CODEC_ID_PCM_F32BE, true},
    {fourcc("raw "), CODEC_ID_PCM_U8, true},     {fourcc("tx3g"), CODEC_ID_MOV_TEXT, false},
    {fourcc("text"), CODEC_ID_MOV_TEXT, true},   {fourcc("apch"), CODEC_ID_PRORES, true},
    {fourcc("apcn"), CODEC_ID_PRORES, true},     {fourcc("apcs"), CODEC_ID_PRORES, true},
    {fourcc("apco"), CODEC_ID_PRORES, true},     {fourcc("ap4h"), CODEC_ID_PRORES, true},
};

struct ObjectType {
    int object_type;
    int codec_id;
};

// Several codes may read as one codec, but the first row is the one written: AAC is written as
// 0x40 and MP3 as 0x69.
constexpr ObjectType kObjectTypes[] = {
    {0x40, CODEC_ID_AAC}, {0x66, CODEC_ID_AAC}, {0x67, CODEC_ID_AAC}, {0x68, CODEC_ID_AAC},
    {0x69, CODEC_ID_MP3}, {0x6B, CODEC_ID_MP3}, {0x20, CODEC_ID_MPEG4}, {0xA5, CODEC_ID_AC3},
    {0xA6, CODEC_ID_EAC3}, {0xAD, CODEC_ID_OPUS}, {0xC1, CODEC_ID_FLAC}, {0x6C, CODEC_ID_MJPEG},
};

constexpr int kEsDescriptor = 3;
constexpr int kDecoderConfig = 4;
constexpr int kDecoderSpecific = 5;
constexpr int kSlConfig = 6;
// Fixed part of the header: 8 bytes of magic, version, channels, 2 of pre-skip, 4 of rate, 2 of
// gain and the mapping family.
constexpr size_t kOpusHeadSize = 19;
constexpr size_t kStreamInfoSize = 34;

// A descriptor's tag and length (up to four 7-bit groups).
bool read_descriptor(Reader &r, int *tag, Reader *body)
{
    *tag = r.u8();
    uint32_t len = 0;
    for (int i = 0; i < 4; i++) {
        const uint8_t b = r.u8();
        // The high bit means another length byte follows: 0x81 0x05 gives 1 << 7 | 5 = 133. A
        // fourth byte ends the length whatever its high bit.
        len = len << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (!r.ok() || len > r.left())
        return false;
    *body = r.take(len);
    return true;
}

void put_descriptor_header(Writer &w, int tag, size_t len)
{
    // Always four length bytes, as most writers do.
    w.u8(static_cast<uint8_t>(tag));
    // The header is thus a fixed 5 bytes, which the sums in `write_esds` rely on. A length of 300
    // becomes 0x80 0x80 0x82 0x2C; 28 bits is the limit.
    for (int i = 3; i > 0; i--)
        w.u8(static_cast<uint8_t>(0x80 | ((len >> (7 * i)) & 0x7F)));
    w.u8(static_cast<uint8_t>(len & 0x7F));
}

void put_le16(std::vector<uint8_t> &v, unsigned x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

} // namespace

int codec_from_entry(uint32_t type)
{
    // `mp4v` is listed for two codecs, and the earlier MPEG-4 row wins here. The object type
    // inside the entry's `esds` can tell MJPEG apart.
    for (const EntryCode &e : kEntries)
        if (e.type == type)
            return e.codec_id;
    return CODEC_ID_NONE;
}

uint32_t entry_for_codec(int codec_id, bool quicktime)
{
    // Outside QuickTime the flagged rows are passed over, so MJPEG gets `mp4v` there instead of
    // `jpeg`.
    for (const EntryCode &e : kEntries)
        if (e.codec_id == codec_id && (quicktime || !e.quicktime_only))
            return e.type;
    return 0;
}

uint32_t prores_entry(uint32_t codec_tag, int profile)
{
    // By profile: proxy, LT, standard, HQ, 4444.
    static constexpr uint32_t kByProfile[] = {fourcc("apco"), fourcc("apcs"), fourcc("apcn"),
                                              fourcc("apch"), fourcc("ap4h")};
    // `fourcc` puts the first character in the highest byte, so the tag must be swapped before
    // comparing. A recognised tag takes precedence over `profile`.
    const uint32_t tag = __builtin_bswap32(codec_tag); // codec tags are kept lowest byte first
    for (uint32_t e : kByProfile)
        if (tag == e)
            return e;
    return profile >= 0 && profile < 5 ? kByProfile[profile] : fourcc("apcn");
}

int codec_from_object_type(int object_type)
{
    for (const ObjectType &o : kObjectTypes)
        if (o.object_type == object_type)
            return o.codec_id;
    return CODEC_ID_NONE;
}

int object_type_for_codec(int codec_id)
{
    for (const ObjectType &o : kObjectTypes)
        if (o.codec_id == codec_id)
            return o.object_type;
    return 0;
}

bool parse_esds(Reader r, int *object_type, std::vector<uint8_t> *config)
{
    r.skip(4); // version and flags
    int tag;
    Reader es;
    if (!read_descriptor(r, &tag, &es))
        return false;
    if (tag == kEsDescriptor) {
        es.skip(2);
        const uint8_t flags = es.u8();
        if (flags & 0x80)
            es.skip(2);
        if (flags & 0x40)
            es.skip(es.u8());
        if (flags & 0x20)
            es.skip(2);
        // From here `r` is reused for the decoder config body. `es` keeps its own pointers into
        // the same bytes, so overwriting `r` does not disturb it.
        if (!read_descriptor(es, &tag, &r))
            return false;
    } else {
        // With no ES descriptor around it, the outer descriptor is itself tested as the decoder
        // config.
        r = es;
    }
    if (tag != kDecoderConfig)
        return false;
    *object_type = r.u8();
    r.skip(12); // stream type, buffer size, bitrates
    Reader info;
    // The decoder-specific part is optional; without it `config` keeps its previous content.
    if (r.left() && read_descriptor(r, &tag, &info) && tag == kDecoderSpecific)
        config->assign(info.data(), info.data() + info.left());
    return r.ok();
}

void write_esds(Writer &w, int object_type, int stream_type, const uint8_t *config, size_t size,
                uint32_t avg_bitrate, uint32_t track_id)
{
    // Each descriptor's length precedes its body, so the lengths are worked out from the innermost
    // outwards. With 2 config bytes, `info_len` is 5 + 2 = 7, `dcd_len` is 13 + 7 = 20 and
    // `es_len` is 3 + 5 + 20 + 5 + 1 = 34.
    const size_t info_len = size ? 5 + size : 0;
    const size_t dcd_len = 13 + info_len;
    const size_t es_len = 3 + 5 + dcd_len + 5 + 1;
    const size_t at = w.begin_full(fourcc("esds"), 0, 0);
    put_descriptor_header(w, kEsDescriptor, es_len);
    w.u16(static_cast<uint16_t>(track_id));
    // Zero flags announce none of the optional fields that `parse_esds` has to step over.
    w.u8(0);
    put_descriptor_header(w, kDecoderConfig, dcd_len);
    w.u8(static_cast<uint8_t>(object_type));
    w.u8(static_cast<uint8_t>(stream_type << 2 | 1));
    w.u24(0);
    w.u32(avg_bitrate);
    w.u32(avg_bitrate);
    if (size) {
        put_descriptor_header(w, kDecoderSpecific, size);
        w.append(config, size);
    }
    put_descriptor_header(w, kSlConfig, 1);
    w.u8(2);
    w.end(at);
}

std::vector<uint8_t> opus_head_from_dops(Reader r)
{
    if (r.u8() != 0)
        return {};
    const uint8_t channels = r.u8();
    const uint16_t preskip = r.u16();
    const uint32_t rate = r.u32();
    const auto gain = r.u16();
    const uint8_t family = r.u8();
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    put_le16(head, preskip);
    // The low half goes first, giving a little-endian 32-bit value: 48000 (0xBB80) is stored as 80
    // BB 00 00.
    put_le16(head, rate & 0xFFFF);
    put_le16(head, rate >> 16);
    put_le16(head, gain);
    head.push_back(family);
    if (family) {
        // A non-zero family carries a stream count, a coupled count and one mapping byte per
        // channel, so 6 channels need 8 bytes.
        const size_t n = 2 + static_cast<size_t>(channels);
        if (r.left() < n)
            return {};
        head.insert(head.end(), r.data(), r.data() + n);
        r.skip(n);
    }
    // Short input reads as zeros above, so a truncated box is only caught here.
    return r.ok() ? head : std::vector<uint8_t>{};
}

std::vector<uint8_t> dops_from_opus_head(const uint8_t *h, size_t size)
{
    if (size < kOpusHeadSize || std::memcmp(h, "OpusHead", 8))
        return {};
    const uint8_t channels = h[9];
    const unsigned preskip = h[10] | h[11] << 8;
    // The top byte is widened to unsigned first, since a value of 128 or more shifted by 24 would
    // not fit an int.
    const uint32_t rate = h[12] | h[13] << 8 | h[14] << 16 | uint32_t(h[15]) << 24;
    const unsigned gain = h[16] | h[17] << 8;
    const uint8_t family = h[18];
    Writer w;
    w.u8(0);
    w.u8(channels);
    w.u16(static_cast<uint16_t>(preskip));
    w.u32(rate);
    w.u16(static_cast<uint16_t>(gain));
    w.u8(family);
    if (family) {
        const size_t n = 2 + static_cast<size_t>(channels);
        if (size < kOpusHeadSize + n)
            return {};
        w.append(h + kOpusHeadSize, n);
    }
    return w.bytes;
}

std::vector<uint8_t> streaminfo_from_dfla(Reader r)
{
    // Metadata blocks: a byte of last-flag and type, a 24-bit length; STREAMINFO is type 0.
    while (r.left() >= 4) {
        const uint8_t head = r.u8();
        const uint32_t len = r.u24();
        Reader block = r.take(len);
        // `take` marks `r` as failed, not `block`, when the length runs past the end.
        if (!r.ok())
            return {};
        if ((head & 0x7F) == 0 && len == kStreamInfoSize)
            return std::vector<uint8_t>(block.data(), block.data() + len);
        if (head & 0x80)
            break;
    }
    return {};
}

namespace {

struct Eac3Substream {
    uint32_t fscod, bsid, bsmod, acmod, lfeon;
    uint32_t dependents = 0, chan_loc = 0;
};

constexpr int kEac3Blocks[4] = {1, 2, 3, 6};
constexpr int kEac3Rates[3] = {48000, 44100, 32000};

} // namespace

std::vector<uint8_t> dec3_from_frames(const uint8_t *data, size_t size)
{
    std::vector<Eac3Substream> subs;
    uint64_t bits_per_second = 0;
    size_t at = 0;
    while (at + 6 <= size && data[at] == 0x0B && data[at + 1] == 0x77) {
        BitReader br;
        bit_reader_init(&br, data + at + 2, size - at - 2);
        const uint32_t strmtyp = read_bits(&br, 2);
        read_bits(&br, 3); // substream id
        // The field holds the frame size in 16-bit words minus one: 767 means 768 words, or 1536
        // bytes.
        const size_t frame_bytes = (size_t{read_bits(&br, 11)} + 1) * 2;
        uint32_t fscod = read_bits(&br, 2), blocks = 6;
        int rate = 0;
        // Code 3 selects the half sample rates through a second field. No block count is coded
        // then, so `blocks` stays at 6.
        if (fscod == 3) {
            const uint32_t fscod2 = read_bits(&br, 2);
            rate = fscod2 < 3 ? kEac3Rates[fscod2] / 2 : 0;
        } else {
            blocks = static_cast<uint32_t>(kEac3Blocks[read_bits(&br, 2)]);
            rate = kEac3Rates[fscod];
        }
        const uint32_t acmod = read_bits(&br, 3), lfeon = read_bits(&br, 1);
        const uint32_t bsid = read_bits(&br, 5);
        // A frame cut short, outside the accepted bsid range of 11 to 16 or without a valid rate
        // ends the scan; entries gathered so far are still used.
        if (br.overrun || bsid <= 10 || bsid > 16 || !rate)
            break;
        if (strmtyp != 1) {
            subs.push_back({fscod, bsid, 0, acmod, lfeon});
            // Each block holds 256 samples, so 1536 bytes with 6 blocks at 48000 Hz give 12288 *
            // 48000 / 1536 = 384000 bits per second.
            bits_per_second += uint64_t{frame_bytes} * 8 * static_cast<uint64_t>(rate) /
                               (256 * blocks);
        } else if (!subs.empty()) {
            // Dependent substream: its channel map says which channels it adds.
            read_bits(&br, 5); // dialogue normalisation
            if (read_bits(&br, 1))
                read_bits(&br, 8);
            // Mode 0 is two independent mono channels, which repeats the normalisation and
            // compression fields for the second one.
            if (acmod == 0) {
                read_bits(&br, 5);
                if (read_bits(&br, 1))
                    read_bits(&br, 8);
            }
            // A dependent frame belongs to the independent one before it, and the maps of several
            // dependents are merged. One that comes first has no owner and is stepped over.
            subs.back().dependents++;
            if (read_bits(&br, 1))
                subs.back().chan_loc |= (read_bits(&br, 16) >> 5) & 0x1FF;
        }
        if (frame_bytes < 6 || subs.size() > 8)
            break;
        at += frame_bytes;
    }
    if (subs.empty())
        return {};
    Writer w;
    // The rate in kbit/s takes 13 bits, capped so it cannot spill over, above a 3-bit count minus
    // one: 384 with one substream gives 384 << 3 = 0x0C00.
    w.u16(static_cast<uint16_t>(std::min<uint64_t>(bits_per_second / 1000, 0x1FFF) << 3 |
                                (subs.size() - 1)));
    for (const Eac3Substream &e : subs) {
        w.u8(static_cast<uint8_t>(e.fscod << 6 | e.bsid << 1));
        w.u8(static_cast<uint8_t>(e.bsmod << 4 | e.acmod << 1 | e.lfeon));
        // The channel map has 9 bits: its top bit shares this byte with the dependent count, and
        // the other 8 follow only when there are dependents.
        w.u8(static_cast<uint8_t>(std::min(e.dependents, 15u) << 1 |
                                  (e.dependents ? e.chan_loc >> 8 : 0)));
        if (e.dependents)
            w.u8(static_cast<uint8_t>(e.chan_loc & 0xFF));
    }
    return w.bytes;
}

} // namespace zm::mov
