/*
 * Keeps constant tables that pair codec ids with RIFF tags and answers lookups over them. Two
 * accessors hand out the tables themselves, which callers walk until codec id 0. Going from a tag
 * back to a PCM codec needs a third, separate table, because one WAVE tag covers several sample
 * sizes and the tag alone cannot tell them apart. Nothing here changes at run time, so calls need
 * no order or locking.
 */
#include "format/wav/riff_tags.h"

#include "codec/codec_id.h"
#include "codec/raw/raw_tags.h"

namespace {

// The first entry of a codec is the tag writers use.
constexpr CodecTagEntry kWaveTags[] = {
    {CODEC_ID_PCM_S16LE, WAVE_FORMAT_PCM},
    {CODEC_ID_PCM_U8, WAVE_FORMAT_PCM},
    {CODEC_ID_PCM_S24LE, WAVE_FORMAT_PCM},
    {CODEC_ID_PCM_S32LE, WAVE_FORMAT_PCM},
    {CODEC_ID_PCM_S64LE, WAVE_FORMAT_PCM},
    {CODEC_ID_PCM_F32LE, WAVE_FORMAT_IEEE_FLOAT},
    {CODEC_ID_PCM_F64LE, WAVE_FORMAT_IEEE_FLOAT},
    {CODEC_ID_PCM_ALAW, WAVE_FORMAT_ALAW},
    {CODEC_ID_PCM_MULAW, WAVE_FORMAT_MULAW},
    {CODEC_ID_MP2, WAVE_FORMAT_MPEG},
    {CODEC_ID_MP3, WAVE_FORMAT_MPEGLAYER3},
    {CODEC_ID_VORBIS, WAVE_FORMAT_VORBIS},
    {0, 0},
};

// Uncompressed pictures first: tag 0 is the plain bitmap; the four-character codes name planar and
// packed YUV layouts.
constexpr CodecTagEntry kBitmapTags[] = {
    {CODEC_ID_RAWVIDEO, 0},
    {CODEC_ID_RAWVIDEO, make_tag('R', 'A', 'W', ' ')},
    {CODEC_ID_RAWVIDEO, make_tag('I', '4', '2', '0')},
    {CODEC_ID_RAWVIDEO, make_tag('I', 'Y', 'U', 'V')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', 'V', '1', '2')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', 'U', 'Y', '2')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', 'U', 'Y', 'V')},
    {CODEC_ID_RAWVIDEO, make_tag('U', 'Y', 'V', 'Y')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', 'V', '1', '6')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', '8', '0', '0')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', '8', ' ', ' ')},
    {CODEC_ID_RAWVIDEO, make_tag('G', 'R', 'E', 'Y')},
    {CODEC_ID_RAWVIDEO, make_tag('N', 'V', '1', '2')},
    {CODEC_ID_RAWVIDEO, make_tag('N', 'V', '2', '1')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', '4', '1', 'B')},
    {CODEC_ID_RAWVIDEO, make_tag('Y', '4', '2', 'B')},
    {CODEC_ID_RAWVIDEO, make_tag('4', '4', '4', 'P')},
    // Compressed pictures.
    {CODEC_ID_H264, make_tag('H', '2', '6', '4')},
    {CODEC_ID_H264, make_tag('h', '2', '6', '4')},
    {CODEC_ID_H264, make_tag('X', '2', '6', '4')},
    {CODEC_ID_H264, make_tag('a', 'v', 'c', '1')},
    {CODEC_ID_MPEG4, make_tag('F', 'M', 'P', '4')},
    {CODEC_ID_MPEG4, make_tag('D', 'I', 'V', 'X')},
    {CODEC_ID_MPEG4, make_tag('D', 'X', '5', '0')},
    {CODEC_ID_MPEG4, make_tag('X', 'V', 'I', 'D')},
    {CODEC_ID_MPEG4, make_tag('M', 'P', '4', 'V')},
    {CODEC_ID_MPEG4, make_tag('m', 'p', '4', 'v')},
    {CODEC_ID_MPEG1VIDEO, make_tag('m', 'p', 'g', '1')},
    {CODEC_ID_MPEG2VIDEO, make_tag('m', 'p', 'g', '2')},
    {CODEC_ID_MPEG2VIDEO, make_tag('M', 'P', 'E', 'G')},
    {CODEC_ID_MJPEG, make_tag('M', 'J', 'P', 'G')},
    {CODEC_ID_HEVC, make_tag('h', 'e', 'v', '1')},
    {CODEC_ID_HEVC, make_tag('h', 'v', 'c', '1')},
    {0, 0},
};

// One row reads: this WAVE tag at this sample size means this codec.
struct PcmBits {
    // Not unique by itself: WAVE_FORMAT_PCM appears in five rows, so a match needs `bits` as well.
    uint32_t tag;
    // Whole bytes, since the lookup rounds up before comparing; a row with 12 here could not
    // match.
    int bits;
    int codec_id;
};

// Searched by range, so unlike the tag tables it has no closing zero row.
constexpr PcmBits kPcmBits[] = {
    {WAVE_FORMAT_PCM, 8, CODEC_ID_PCM_U8},
    {WAVE_FORMAT_PCM, 16, CODEC_ID_PCM_S16LE},
    {WAVE_FORMAT_PCM, 24, CODEC_ID_PCM_S24LE},
    {WAVE_FORMAT_PCM, 32, CODEC_ID_PCM_S32LE},
    {WAVE_FORMAT_PCM, 64, CODEC_ID_PCM_S64LE},
    {WAVE_FORMAT_IEEE_FLOAT, 32, CODEC_ID_PCM_F32LE},
    {WAVE_FORMAT_IEEE_FLOAT, 64, CODEC_ID_PCM_F64LE},
    {WAVE_FORMAT_ALAW, 8, CODEC_ID_PCM_ALAW},
    {WAVE_FORMAT_MULAW, 8, CODEC_ID_PCM_MULAW},
};

} // namespace

// Points to static data that the caller must not free.
const CodecTagEntry *riff_wave_tags()
{
    return kWaveTags;
}

// Tag 0 is a real entry here (plain bitmap), so a walk must stop on codec id 0, not on tag 0.
const CodecTagEntry *riff_bitmap_tags()
{
    return kBitmapTags;
}

int riff_wave_pcm_codec(uint32_t tag, int bits)
{
    // 12 bits give 19 / 8 * 8 = 16 and so S16LE; 20 bits give 24. 0 stays 0 and matches no row.
    const int rounded = (bits + 7) / 8 * 8;
    for (const auto &e : kPcmBits)
        if (e.tag == tag && e.bits == rounded)
            return e.codec_id;
    // Reached by compressed tags such as MP3 and by sizes without a row, such as 16-bit float.
    return 0;
}
