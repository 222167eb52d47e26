/*
 * Maps Matroska codec names to codec ids and back through one table, searched from the top in both
 * directions, so the row order decides where a name or a codec occurs more than once. The two
 * CodecPrivate functions undo each other for a bare FLAC STREAMINFO block and copy other bytes as
 * they are. No state is kept between calls.
 */
#include "format/matroska/matroska_codecs.h"

#include <cstring>

#include "codec/codec_id.h"

namespace zm::mkv {

namespace {

struct CodecName {
    const char *name;
    int codec_id;
    int bit_depth; // PCM rows: the depth they stand for; 0 for any
};

// The first row of a codec is the name written for it.
constexpr CodecName kCodecs[] = {
    {"V_MPEG4/ISO/AVC", CODEC_ID_H264, 0},
    {"V_MPEGH/ISO/HEVC", CODEC_ID_HEVC, 0},
    {"V_AV1", CODEC_ID_AV1, 0},
    {"V_VP8", CODEC_ID_VP8, 0},
    {"V_VP9", CODEC_ID_VP9, 0},
    {"V_MPEG4/ISO/ASP", CODEC_ID_MPEG4, 0},
    {"V_MPEG2", CODEC_ID_MPEG2VIDEO, 0},
    {"V_MJPEG", CODEC_ID_MJPEG, 0},
    {"V_THEORA", CODEC_ID_THEORA, 0},
    {"A_OPUS", CODEC_ID_OPUS, 0},
    {"A_VORBIS", CODEC_ID_VORBIS, 0},
    {"A_FLAC", CODEC_ID_FLAC, 0},
    {"A_AAC", CODEC_ID_AAC, 0},
    {"A_MPEG/L3", CODEC_ID_MP3, 0},
    {"A_MPEG/L2", CODEC_ID_MP2, 0},
    {"A_AC3", CODEC_ID_AC3, 0},
    {"A_EAC3", CODEC_ID_EAC3, 0},
    {"A_DTS", CODEC_ID_DTS, 0},
    {"A_TRUEHD", CODEC_ID_TRUEHD, 0},
    {"A_ALAC", CODEC_ID_ALAC, 0},
    {"A_PCM/INT/LIT", CODEC_ID_PCM_U8, 8},
    {"A_PCM/INT/LIT", CODEC_ID_PCM_S16LE, 16},
    {"A_PCM/INT/LIT", CODEC_ID_PCM_S24LE, 24},
    {"A_PCM/INT/LIT", CODEC_ID_PCM_S32LE, 32},
    {"A_PCM/INT/BIG", CODEC_ID_PCM_S16BE, 16},
    {"A_PCM/INT/BIG", CODEC_ID_PCM_S24BE, 24},
    {"A_PCM/INT/BIG", CODEC_ID_PCM_S32BE, 32},
    {"A_PCM/FLOAT/IEEE", CODEC_ID_PCM_F32LE, 32},
    {"A_PCM/FLOAT/IEEE", CODEC_ID_PCM_F64LE, 64},
    {"S_TEXT/UTF8", CODEC_ID_SUBRIP, 0},
    {"S_TEXT/ASS", CODEC_ID_ASS, 0},
    {"S_TEXT/SSA", CODEC_ID_ASS, 0},
    {"S_ASS", CODEC_ID_ASS, 0},
    {"S_SSA", CODEC_ID_ASS, 0},
    {"S_TEXT/WEBVTT", CODEC_ID_WEBVTT, 0},
    {"S_VOBSUB", CODEC_ID_DVD_SUBTITLE, 0},
    {"S_HDMV/PGS", CODEC_ID_HDMV_PGS_SUBTITLE, 0},
};

constexpr int kWebmCodecs[] = {CODEC_ID_VP8,  CODEC_ID_VP9,    CODEC_ID_AV1,
                               CODEC_ID_OPUS, CODEC_ID_VORBIS, CODEC_ID_WEBVTT};

constexpr uint8_t kFlacMarker[4] = {'f', 'L', 'a', 'C'};
// The block without its 4-byte header. It is written into a single length byte below, so it has to
// stay under 256.
constexpr size_t kStreamInfoSize = 34;

} // namespace

int codec_from_name(const std::string &name, int bit_depth)
{
    // The depth picks among rows that share a name: A_PCM/INT/LIT with 16 gives PCM_S16LE, while
    // 20 matches no row and ends as CODEC_ID_NONE.
    for (const CodecName &c : kCodecs)
        if (name == c.name && (!c.bit_depth || c.bit_depth == bit_depth))
            return c.codec_id;
    // AAC once had profile-named ids ("A_AAC/MPEG4/LC", ...).
    if (name.starts_with("A_AAC/"))
        return CODEC_ID_AAC;
    return CODEC_ID_NONE;
}

const char *codec_name(int codec_id)
{
    // The first match wins, so CODEC_ID_ASS is written as S_TEXT/ASS although four more rows read
    // as it or its older spellings.
    for (const CodecName &c : kCodecs)
        if (c.codec_id == codec_id)
            return c.name;
    return nullptr;
}

bool webm_allows(int codec_id)
{
    for (int id : kWebmCodecs)
        if (id == codec_id)
            return true;
    return false;
}

// The mask 0x7F ignores the last-block flag and leaves the block type. Metadata blocks after
// STREAMINFO are dropped, and bytes that fail the test are copied whole.
std::vector<uint8_t> extradata_from_private(int codec_id, const uint8_t *data, size_t size)
{
    // "fLaC", then a block header of 4 bytes, then STREAMINFO.
    if (codec_id == CODEC_ID_FLAC && size >= 8 + kStreamInfoSize &&
        !std::memcmp(data, kFlacMarker, 4) && (data[4] & 0x7F) == 0)
        return std::vector<uint8_t>(data + 8, data + 8 + kStreamInfoSize);
    return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> private_from_extradata(int codec_id, const uint8_t *data, size_t size)
{
    // Only a block of exactly 34 bytes is wrapped, giving 4 + 4 + 34 = 42; extradata of another
    // size passes through unchanged.
    if (codec_id == CODEC_ID_FLAC && size == kStreamInfoSize) {
        std::vector<uint8_t> out(kFlacMarker, kFlacMarker + 4);
        // The last metadata block, of type STREAMINFO.
        const uint8_t header[4] = {0x80, 0, 0, static_cast<uint8_t>(kStreamInfoSize)};
        out.insert(out.end(), header, header + 4);
        out.insert(out.end(), data, data + size);
        return out;
    }
    return std::vector<uint8_t>(data, data + size);
}

} // namespace zm::mkv
