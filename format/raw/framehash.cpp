#include "format/raw/framehash.h"

#include <cinttypes>
#include <cstdio>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/containers.h"
#include "format/format_context.h"
#include "util/error.h"
#include "util/hash.h"

namespace {

constexpr size_t kLineSize = 256;

int checksum_text(FrameHash kind, const Packet *pkt, char *buf, size_t size)
{
    const size_t n = pkt->size > 0 ? static_cast<size_t>(pkt->size) : 0;
    if (kind == FrameHash::Crc32)
        return std::snprintf(buf, size, "0x%08" PRIx32, crc32_update(0, pkt->data, n));
    uint8_t digest[16];
    md5_sum(digest, pkt->data, n);
    int len = 0;
    for (uint8_t b : digest)
        len += std::snprintf(buf + len, size - static_cast<size_t>(len), "%02x", b);
    return len;
}

int framehash_header(FormatContext *s)
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const Rational tb = s->streams[i]->time_base;
        io_printf(s->pb, "#tb %u: %d/%d\n", i, tb.num, tb.den);
    }
    return 0;
}

template <FrameHash Kind> int framehash_write_packet(FormatContext *s, Packet *pkt)
{
    char line[kLineSize];
    const int n = framehash_line(Kind, pkt, line, sizeof line);
    if (n < 0)
        return n;
    io_write(s->pb, reinterpret_cast<const uint8_t *>(line), n);
    return 0;
}

} // namespace

int framehash_line(FrameHash kind, const Packet *pkt, char *buf, size_t size)
{
    char sum[40];
    checksum_text(kind, pkt, sum, sizeof sum);
    const int n =
        std::snprintf(buf, size, "%d, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8d, %s\n",
                      pkt->stream_index, pkt->dts, pkt->pts, pkt->duration, pkt->size, sum);
    if (n < 0)
        return -EINVAL;
    return static_cast<size_t>(n) < size ? n : -ENOSPC;
}

const OutputFormat framecrc_muxer = {
    .name = "framecrc",
    .long_name = "framecrc testing",
    .audio_codec = CODEC_ID_PCM_S16LE,
    .video_codec = CODEC_ID_RAWVIDEO,
    .flags = FORMAT_VARIABLE_RATE | FORMAT_TS_NONSTRICT | FORMAT_TS_NEGATIVE,
    .write_header = framehash_header,
    .write_packet = framehash_write_packet<FrameHash::Crc32>,
};

const OutputFormat framemd5_muxer = {
    .name = "framemd5",
    .long_name = "Per-frame MD5 testing",
    .audio_codec = CODEC_ID_PCM_S16LE,
    .video_codec = CODEC_ID_RAWVIDEO,
    .flags = FORMAT_VARIABLE_RATE | FORMAT_TS_NONSTRICT | FORMAT_TS_NEGATIVE,
    .write_header = framehash_header,
    .write_packet = framehash_write_packet<FrameHash::Md5>,
};
