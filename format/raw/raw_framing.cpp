/*
 * Cuts raw sample and picture data into packets for demuxers and passes payloads through for
 * muxers. The PCM calls hang together by the block size: pcm_block_align computes it,
 * pcm_stream_setup stores it in the stream, and pcm_read_packet uses it to turn byte positions
 * into timestamps. Pictures take their position and number from the caller instead. No state is
 * kept here between calls: what is read next follows from where the IOContext stands, so
 * seek_to_unit only has to move it.
 */
#include "format/raw/raw_framing.h"

#include <algorithm>
#include <climits>

#include "codec/codec_id.h"
#include "codec/pcm/pcm.h"
#include "format/io/io_context.h"
#include "format/format_internal.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

int pcm_block_align(int codec_id, int channels)
{
    const PcmCodecInfo *info = pcm_codec_info(codec_id);
    // Codecs whose unit is not exactly one sample give 0 too, as stored_bytes then does not
    // describe a single sample.
    if (!info || channels <= 0 || info->samples_per_unit != 1)
        return 0;
    const int64_t align = int64_t{info->stored_bytes} * channels;
    return align <= INT_MAX ? static_cast<int>(align) : 0;
}

int pcm_stream_setup(Stream *st, int codec_id, int sample_rate, const ChannelLayout *layout)
{
    const PcmCodecInfo *info = pcm_codec_info(codec_id);
    const int channels = layout->nb_channels;
    const int align = pcm_block_align(codec_id, channels);
    if (!info || sample_rate <= 0 || align <= 0 || channels > 512)
        return -EINVAL;
    CodecParameters *par = st->codecpar;
    par->codec_type = MEDIA_TYPE_AUDIO;
    par->codec_id = codec_id;
    par->sample_rate = sample_rate;
    int ret = layout_copy(&par->ch_layout, layout);
    if (ret < 0)
        return ret;
    par->block_align = align;
    par->bits_per_coded_sample = info->stored_bytes * 8;
    // Two channels of 2 bytes at 48000 Hz give 4 * 8 * 48000 = 1536000 bits per second.
    par->bit_rate = int64_t{align} * 8 * sample_rate;
    st->time_base = Rational{1, sample_rate};
    return 0;
}

int pcm_read_packet(FormatContext *s, Packet *pkt, int block_align, int64_t data_start,
                    int64_t end)
{
    if (block_align <= 0)
        return -EINVAL;
    const int64_t pos = io_tell(s->pb);
    // Wide blocks (many channels) get fewer samples, so that packets stay bounded.
    int64_t want = int64_t{block_align} * PCM_PACKET_SAMPLES;
    // A 2048-byte block would want 2097152 bytes, so it gets 1048576 / 2048 = 512 blocks. A block
    // above the limit still gets one, or nothing could be read.
    if (want > PCM_PACKET_MAX_BYTES)
        want = std::max<int64_t>(1, PCM_PACKET_MAX_BYTES / block_align) * block_align;
    if (end >= 0) {
        const int64_t left = end - pos;
        if (left < block_align)
            return ERR_EOF;
        if (left < want)
            want = left / block_align * block_align;
    }
    int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(want));
    if (ret < 0)
        return ret;
    const int got = io_read(s->pb, pkt->data, pkt->size);
    // A short read keeps its whole blocks: 10 bytes of 4-byte blocks leave 8, and fewer than 4
    // bytes end the stream.
    const int whole = got > 0 ? got / block_align * block_align : 0;
    if (whole <= 0) {
        packet_unref(pkt);
        return got < 0 && got != ERR_EOF ? got : ERR_EOF;
    }
    packet_shrink(pkt, whole);
    pkt->pos = pos;
    pkt->stream_index = 0;
    pkt->flags |= PKT_FLAG_KEY;
    // Time counts in blocks from data_start; a packet from before it gets no timestamp.
    pkt->pts = pkt->dts = pos >= data_start ? (pos - data_start) / block_align : NOPTS;
    pkt->duration = whole / block_align;
    return 0;
}

int read_picture_packet(FormatContext *s, Packet *pkt, int size, int64_t pos, int64_t index)
{
    // A picture larger than what remains of a sized input is not allocated just to be dropped.
    // Pipes and devices answer the size query with 0: their size is unknown, not empty.
    const int64_t total = io_size(s->pb);
    if (total > 0 && io_tell(s->pb) + size > total) {
        if (io_tell(s->pb) < total)
            log_message(s, LOG_WARNING, "Truncated last frame dropped\n");
        return ERR_EOF;
    }
    int ret = zm::detail::demux_packet_new(s, pkt, size);
    if (ret < 0)
        return ret;
    const int got = io_read(s->pb, pkt->data, pkt->size);
    if (got != pkt->size) {
        packet_unref(pkt);
        if (got > 0)
            log_message(s, LOG_WARNING, "Truncated last frame dropped\n");
        return got < 0 && got != ERR_EOF ? got : ERR_EOF;
    }
    pkt->stream_index = 0;
    pkt->pos = pos;
    pkt->flags |= PKT_FLAG_KEY;
    pkt->pts = pkt->dts = index;
    pkt->duration = 1;
    return 0;
}

int seek_to_unit(IOContext *pb, int64_t data_start, int64_t end, int unit, int64_t index)
{
    if (unit <= 0)
        return -EINVAL;
    // Without a bound, the index is still limited so that data_start + index * unit fits 64 bits.
    // With data from 44 to 1044 and 4-byte units the last index is 250, which is byte 1044, the
    // end itself.
    int64_t last = (INT64_MAX - data_start) / unit;
    if (end >= data_start)
        last = (end - data_start) / unit;
    index = index < 0 ? 0 : index > last ? last : index;
    return io_seek(pb, data_start + index * unit, IO_SEEK_SET) < 0 ? -EIO : 0;
}

int raw_write_packet(FormatContext *s, Packet *pkt)
{
    io_write(s->pb, pkt->data, pkt->size);
    return 0;
}

bool skip_partial_picture(FormatContext *s, const Packet *pkt, int64_t frame_size)
{
    // A packet larger than a picture passes; what happens to it is up to the caller.
    if (!(pkt->flags & PKT_FLAG_CORRUPT) && pkt->size >= frame_size)
        return false;
    log_message(s, LOG_WARNING, "Dropping a %s frame of %d bytes (a picture has %lld)\n",
                pkt->flags & PKT_FLAG_CORRUPT ? "corrupt" : "short", pkt->size,
                static_cast<long long>(frame_size));
    return true;
}
