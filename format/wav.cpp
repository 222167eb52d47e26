// The "wav" demuxer and muxer.
#include <cstring>

#include "codec/codec_id.h"
#include "format/avio.h"
#include "format/codec_tag.h"
#include "format/containers.h"
#include "format/raw_framing.h"
#include "format/riff_tags.h"
#include "format/wav_header.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

namespace {

// Reads and writes WAVE files as fixed-size sample blocks, using one tick per sample as time base.
// On input, the header step finds the byte range of the data, and packet reading and seeking work
// within that range. On output, the header is written with placeholder sizes, packets are appended
// after it, and the trailer goes back to fill in the sizes if the output can seek. The private
// structs carry the range and the file positions between these calls, so the header callback has
// to run first.
constexpr int kMinProbe = 12;
constexpr uint32_t kUnsetSize = 0xFFFFFFFF;

// Filled by the header callback and then only read, by packet reading and seeking.
struct WavDemuxer {
    WavDataRange range;
};

// Positions noted while writing the header, so that the trailer can return to each placeholder and
// measure the data.
struct WavMuxer {
    int64_t data_size_pos;
    int64_t fact_pos; // 0 when there is no "fact" chunk
    int block_align;
    int64_t data_start;
};

// The list ends with a null pointer and is shared by the demuxer and muxer definitions.
const CodecTagEntry *const wav_tag_tables[] = {riff_wave_tags(), nullptr};

int wav_probe(const ProbeData *pd)
{
    if (pd->buf_size < kMinProbe)
        return 0;
    // Bytes 4 to 7 hold the RIFF size and are not compared, so files with a placeholder size are
    // recognised too. The minimum of 12 bytes covers both tags.
    if (std::memcmp(pd->buf, "RIFF", 4) || std::memcmp(pd->buf + 8, "WAVE", 4))
        return 0;
    return SCORE_CERTAIN;
}

int wav_read_header(DURivevoContext *s)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    AVStream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    int ret = wav_read_header(s->pb, st->codecpar, &w->range, s);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Invalid WAVE header\n");
        return ret;
    }
    const CodecParameters *par = st->codecpar;
    // Has to come before the duration is computed, which divides by the block size; packet reading
    // and seeking rely on it as well.
    if (par->block_align <= 0) {
        log_message(s, LOG_ERROR, "Unsupported WAVE format tag 0x%04x\n", par->codec_tag);
        return ERR_INVALIDDATA;
    }
    st->time_base = Rational{1, par->sample_rate};
    // A negative end means the data length is not known, and the duration is left alone. Otherwise
    // whole blocks are counted: 4003 bytes with 4-byte blocks give 1000.
    if (w->range.data_end >= 0)
        st->duration = (w->range.data_end - w->range.data_start) / par->block_align;
    return 0;
}

int wav_read_packet(DURivevoContext *s, AVPacket *pkt)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    return pcm_read_packet(s, pkt, s->streams[0]->codecpar->block_align, w->range.data_start,
                           w->range.data_end);
}

// The stream index and flags are ignored. The timestamp can be passed as a block number because
// one block lasts one tick of the time base.
int wav_read_seek(DURivevoContext *s, int, int64_t timestamp, int)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    return seek_to_unit(s->pb, w->range.data_start, w->range.data_end,
                        s->streams[0]->codecpar->block_align, timestamp);
}

// Takes exactly four characters and leaves out the terminating NUL.
void write_tag(AVIOContext *pb, const char *tag)
{
    io_write(pb, reinterpret_cast<const uint8_t *>(tag), 4);
}

int wav_write_header(DURivevoContext *s)
{
    auto *w = static_cast<WavMuxer *>(s->priv_data);
    // Checked before the first byte is written, so a refused stream layout leaves the output
    // untouched.
    if (s->nb_streams != 1 || s->streams[0]->codecpar->codec_type != MEDIA_TYPE_AUDIO) {
        log_message(s, LOG_ERROR, "WAVE files have exactly one audio stream\n");
        return -EINVAL;
    }
    AVStream *st = s->streams[0];
    write_tag(s->pb, "RIFF");
    // Placeholder at offset 4, replaced by the trailer when the output is seekable.
    io_write_u32le(s->pb, kUnsetSize);
    write_tag(s->pb, "WAVE");
    int ret = wav_write_fmt(s->pb, st->codecpar);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Codec not supported in WAVE\n");
        return ret;
    }
    w->block_align = pcm_block_align(st->codecpar->codec_id, st->codecpar->ch_layout.nb_channels);
    // Formats other than integer PCM carry their length in samples as well.
    const CodecTagEntry *const tables[] = {riff_wave_tags(), nullptr};
    if (codec_get_tag(tables, st->codecpar->codec_id) != WAVE_FORMAT_PCM) {
        write_tag(s->pb, "fact");
        io_write_u32le(s->pb, 4);
        // Noted after the tag and chunk size, so it points at the sample count itself. A non-zero
        // position later tells the trailer that this chunk exists.
        w->fact_pos = io_tell(s->pb);
        io_write_u32le(s->pb, kUnsetSize);
    }
    write_tag(s->pb, "data");
    w->data_size_pos = io_tell(s->pb);
    io_write_u32le(s->pb, kUnsetSize);
    // Must be taken right after the last header field, as the trailer gets the data size by
    // subtracting it from the current position.
    w->data_start = io_tell(s->pb);
    st->time_base = Rational{1, st->codecpar->sample_rate};
    io_flush(s->pb);
    return 0;
}

// Sizes that 32 bits cannot hold become the unset marker instead of wrapping around. 4294967294 is
// the largest size stored as it is.
uint32_t clamp_size(int64_t size)
{
    return size < 0 || size >= kUnsetSize ? kUnsetSize : static_cast<uint32_t>(size);
}

int wav_write_trailer(DURivevoContext *s)
{
    auto *w = static_cast<WavMuxer *>(s->priv_data);
    AVIOContext *pb = s->pb;
    // Measured before the padding byte, which the data chunk size must not include. With data
    // starting at 44 and 5 bytes written, the data size is 5, padding moves the end to 50, and the
    // RIFF size becomes 42.
    const int64_t data_size = io_tell(pb) - w->data_start;
    if (data_size & 1)
        io_write_byte(pb, 0);
    // Streamed outputs keep the unset sizes; readers then take the data up to the end.
    if (!pb->seekable) {
        io_flush(pb);
        return 0;
    }
    const int64_t end = io_tell(pb);
    io_seek(pb, 4, IO_SEEK_SET);
    // The RIFF size leaves out its own tag and size field, 8 bytes together.
    io_write_u32le(pb, clamp_size(end - 8));
    if (w->fact_pos) {
        io_seek(pb, w->fact_pos, IO_SEEK_SET);
        // Counted in blocks, one sample for each channel: 8000 bytes with 8-byte blocks give 1000.
        io_write_u32le(pb, clamp_size(data_size / w->block_align));
    }
    io_seek(pb, w->data_size_pos, IO_SEEK_SET);
    io_write_u32le(pb, clamp_size(data_size));
    // Goes back behind the data and padding, so the output is not left positioned in the middle of
    // the header.
    io_seek(pb, end, IO_SEEK_SET);
    io_flush(pb);
    // The writes and seeks above are not checked one by one; a failure is reported through the
    // error kept in the I/O context.
    return pb->error < 0 ? pb->error : 0;
}

} // namespace

const InputFormat wav_demuxer = {
    .name = "wav",
    .long_name = "WAV / WAVE (Waveform Audio)",
    .flags = FORMAT_NO_BINARY_SEEK,
    .extensions = "wav",
    .codec_tag = wav_tag_tables,
    .priv_data_size = sizeof(WavDemuxer),
    .read_probe = wav_probe,
    .read_header = wav_read_header,
    .read_packet = wav_read_packet,
    .read_seek = wav_read_seek,
};

// Packets go straight to raw_write_packet and are not counted in WavMuxer, which is why the
// trailer works from file positions.
const OutputFormat wav_muxer = {
    .name = "wav",
    .long_name = "WAV / WAVE (Waveform Audio)",
    .mime_type = "audio/x-wav",
    .extensions = "wav",
    .audio_codec = CODEC_ID_PCM_S16LE,
    .video_codec = CODEC_ID_NONE,
    .flags = 0,
    .codec_tag = wav_tag_tables,
    .priv_data_size = sizeof(WavMuxer),
    .write_header = wav_write_header,
    .write_packet = raw_write_packet,
    .write_trailer = wav_write_trailer,
};
