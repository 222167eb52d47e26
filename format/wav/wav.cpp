// The "wav" demuxer and muxer.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/codec_tag.h"
#include "format/containers.h"
#include "format/raw/raw_framing.h"
#include "format/wav/riff_info.h"
#include "format/wav/riff_tags.h"
#include "format/wav/wav_header.h"
#include "util/class.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"

namespace {

// The RIFF tag, the 32-bit size and "WAVE", four bytes each.
constexpr int kMinProbe = 12;
constexpr uint32_t kUnsetSize = 0xFFFFFFFF;
// The ds64 counterpart of kUnsetSize; above INT64_MAX, so read_size64 turns it into -1.
constexpr uint64_t kUnsetSize64 = UINT64_MAX;
constexpr uint32_t kDs64Size = 28; // RIFF size, data size, sample count, empty table

// Sizes at or past the limit do not fit a 32-bit field (0xFFFFFFFF itself means "unset").
std::atomic<int64_t> size_limit{kUnsetSize};

// Values of the "rf64" option. They decide whether room for 64-bit sizes is set aside in the
// header, which the trailer cannot add later.
enum Rf64Mode { RF64_NEVER = -1, RF64_AUTO = 0, RF64_ALWAYS = 1 };

// Filled once by wav_read_header; packet reads and seeks then take their bounds from it.
struct WavDemuxer {
    WavDataRange range;
};

// Carries file positions from wav_write_header to wav_write_trailer, which goes back to fill in
// the sizes. Position 0 can mean "not written" because the file starts with the RIFF tag.
struct WavMuxer {
    const Class *av_class;
    int rf64;         // Rf64Mode
    int64_t ds64_pos; // 0 when neither "ds64" nor a "JUNK" chunk in its place was written
    int64_t data_size_pos;
    int64_t fact_pos; // 0 when there is no "fact" chunk
    // Bytes of one sample across all channels; turns the data size into a sample count in the
    // trailer.
    int block_align;
    int64_t data_start;
};

// List of tables closed by null. The call runs at start-up and works in any initialisation order,
// because the table it returns is constant data.
const CodecTagEntry *const wav_tag_tables[] = {riff_wave_tags(), nullptr};

int wav_probe(const ProbeData *pd)
{
    if (pd->buf_size < kMinProbe)
        return 0;
    // Bytes 4 to 7 hold the size and are not checked, as a streamed or RF64 file has no usable
    // value there.
    if (!wav_is_riff_tag(pd->buf) || std::memcmp(pd->buf + 8, "WAVE", 4))
        return 0;
    return SCORE_CERTAIN;
}

// Many writers put their LIST/INFO after the samples; a seekable input is looked at there too.
int read_trailing_metadata(FormatContext *s)
{
    const WavDataRange &r = static_cast<WavDemuxer *>(s->priv_data)->range;
    // A negative data_end means the end of the samples is unknown, so there is no position to look
    // behind.
    if (!s->pb->seekable || r.data_end < 0)
        return 0;
    // Chunks start at even offsets: samples from 44 to 49 are 5 bytes long, so the next chunk
    // starts at 50.
    const int64_t after = r.data_end + ((r.data_end - r.data_start) & 1);
    // Less than a chunk header (id and size) is left. A negative size from io_size also ends here.
    if (io_size(s->pb) - after < 8)
        return 0;
    // A failure is only logged, since the samples can be played without these chunks.
    if (wav_read_trailing_chunks(s->pb, after, &s->metadata, s) < 0)
        log_message(s, LOG_VERBOSE, "Chunks after the samples not read to the end\n");
    // The walk has moved the position; packets must start at the first sample again.
    return io_seek(s->pb, r.data_start, IO_SEEK_SET) < 0 ? -EIO : 0;
}

int wav_read_header(FormatContext *s)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    // The five-argument overload from wav_header.h, which parses the chunks and stops at the first
    // sample.
    int ret = wav_read_header(s->pb, st->codecpar, &w->range, &s->metadata, s);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Invalid WAVE header\n");
        return ret;
    }
    const CodecParameters *par = st->codecpar;
    // For formats other than PCM this is the value stored in the file, which may be 0, and it is a
    // divisor below.
    if (par->block_align <= 0) {
        log_message(s, LOG_ERROR, "Unsupported WAVE format tag 0x%04x\n", par->codec_tag);
        return ERR_INVALIDDATA;
    }
    // One tick per sample; wav_read_fmt has already refused a rate of 0.
    st->time_base = Rational{1, par->sample_rate};
    const WavDataRange &r = w->range;
    if (r.data_end >= 0) {
        const int64_t blocks = (r.data_end - r.data_start) / par->block_align;
        // The ds64 count can shorten the duration but not extend it past the data: with 250 blocks
        // present, 240 gives 240, while 300 or -1 gives 250.
        st->duration = r.sample_count > 0 && r.sample_count < blocks ? r.sample_count : blocks;
    }
    return read_trailing_metadata(s);
}

int wav_read_packet(FormatContext *s, Packet *pkt)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    // Passing the range keeps chunks behind the samples from being read as sound.
    return pcm_read_packet(s, pkt, s->streams[0]->codecpar->block_align, w->range.data_start,
                           w->range.data_end);
}

// The stream index and flags go unused: there is one stream, and a timestamp counts blocks from
// data_start.
int wav_read_seek(FormatContext *s, int, int64_t timestamp, int)
{
    auto *w = static_cast<WavDemuxer *>(s->priv_data);
    return seek_to_unit(s->pb, w->range.data_start, w->range.data_end,
                        s->streams[0]->codecpar->block_align, timestamp);
}

// Copies exactly four bytes without a terminator, so `tag` needs at least four characters.
void write_tag(IOContext *pb, const char *tag)
{
    io_write(pb, reinterpret_cast<const uint8_t *>(tag), 4);
}

// Writes 8 header bytes and 28 of body, 36 in all. This must equal the "JUNK" chunk from
// write_riff_start, which the trailer overwrites in place; a different length would damage the
// "fmt " chunk that follows.
void write_sizes64(IOContext *pb, uint64_t riff, uint64_t data, uint64_t samples)
{
    write_tag(pb, "ds64");
    io_write_u32le(pb, kDs64Size);
    io_write_u64le(pb, riff);
    io_write_u64le(pb, data);
    io_write_u64le(pb, samples);
    io_write_u32le(pb, 0); // no table of other chunk sizes
}

// "RIFF" or "RF64", then the chunk that holds (or may later hold) the 64-bit sizes.
void write_riff_start(FormatContext *s, WavMuxer *w)
{
    IOContext *pb = s->pb;
    // RF64_AUTO also starts as "RIFF"; the trailer changes the tag if the file turns out large.
    const bool rf64 = w->rf64 == RF64_ALWAYS;
    write_tag(pb, rf64 ? "RF64" : "RIFF");
    // At offset 4, where the trailer patches it. That offset is absolute, so the output must begin
    // with this tag.
    io_write_u32le(pb, kUnsetSize);
    write_tag(pb, "WAVE");
    if (rf64) {
        w->ds64_pos = io_tell(pb);
        write_sizes64(pb, kUnsetSize64, kUnsetSize64, kUnsetSize64);
    } else if (w->rf64 == RF64_AUTO && pb->seekable) {
        // Room for "ds64", in case the file grows past what 32-bit sizes can say.
        w->ds64_pos = io_tell(pb);
        write_tag(pb, "JUNK");
        io_write_u32le(pb, kDs64Size);
        io_fill(pb, 0, kDs64Size);
    }
}

// Writes everything up to the first sample, with sizes left unset and their positions noted for
// the trailer. "data" has to come last, since packets are appended straight after its size field.
int wav_write_header(FormatContext *s)
{
    auto *w = static_cast<WavMuxer *>(s->priv_data);
    if (s->nb_streams != 1 || s->streams[0]->codecpar->codec_type != MEDIA_TYPE_AUDIO) {
        log_message(s, LOG_ERROR, "WAVE files have exactly one audio stream\n");
        return -EINVAL;
    }
    Stream *st = s->streams[0];
    write_riff_start(s, w);
    int ret = wav_write_fmt(s->pb, st->codecpar);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Codec not supported in WAVE\n");
        return ret;
    }
    w->block_align = pcm_block_align(st->codecpar->codec_id, st->codecpar->ch_layout.nb_channels);
    // Formats other than integer PCM carry their length in samples as well.
    const CodecTagEntry *const tables[] = {riff_wave_tags(), nullptr};
    // Asks for the codec's own tag, so 24-bit PCM gets no "fact" chunk even though its "fmt "
    // chunk is written as extensible.
    if (codec_get_tag(tables, st->codecpar->codec_id) != WAVE_FORMAT_PCM) {
        write_tag(s->pb, "fact");
        io_write_u32le(s->pb, 4);
        w->fact_pos = io_tell(s->pb);
        io_write_u32le(s->pb, kUnsetSize);
    }
    // Its length is even, so "data" still starts at an even offset.
    riff_write_info(s->pb, s->metadata, s);
    write_tag(s->pb, "data");
    w->data_size_pos = io_tell(s->pb);
    io_write_u32le(s->pb, kUnsetSize);
    // Taken right after the size field; the trailer subtracts it from the end position to get the
    // data size.
    w->data_start = io_tell(s->pb);
    st->time_base = Rational{1, st->codecpar->sample_rate};
    io_flush(s->pb);
    return 0;
}

// A 32-bit size field: past the limit it says "unset", never a wrapped value.
uint32_t clamp_size(int64_t size)
{
    // With the limit lowered to 1000, 999 is written as it is and 1000 becomes 0xFFFFFFFF.
    return size < 0 || size >= size_limit.load() ? kUnsetSize : static_cast<uint32_t>(size);
}

// Leaves the position just behind the field, so the caller must seek back to the end when done.
void write_size_at(IOContext *pb, int64_t pos, uint32_t size)
{
    io_seek(pb, pos, IO_SEEK_SET);
    io_write_u32le(pb, size);
}

int wav_write_trailer(FormatContext *s)
{
    auto *w = static_cast<WavMuxer *>(s->priv_data);
    IOContext *pb = s->pb;
    // Measured before the pad byte, which counts towards the RIFF size but not the data size.
    const int64_t data_size = io_tell(pb) - w->data_start;
    if (data_size & 1)
        io_write_byte(pb, 0);
    // Streamed outputs keep the unset sizes; readers then take the data up to the end.
    if (!pb->seekable) {
        io_flush(pb);
        return pb->error < 0 ? pb->error : 0;
    }
    const int64_t end = io_tell(pb);
    // The RIFF size leaves out its own tag and size field. Five 16-bit mono samples in auto mode
    // without metadata: data starts at 80 and ends at 90, giving a RIFF size of 82, a data size of
    // 10 and 5 samples.
    const int64_t riff_size = end - 8;
    const int64_t samples = w->block_align > 0 ? data_size / w->block_align : 0;
    const int64_t limit = size_limit.load();
    const bool large = riff_size >= limit || data_size >= limit;
    // Needs the room set aside in the header. RF64_NEVER leaves ds64_pos at 0 and so takes the
    // other branch at any size.
    if (w->ds64_pos && (large || w->rf64 == RF64_ALWAYS)) {
        io_seek(pb, 0, IO_SEEK_SET);
        write_tag(pb, "RF64");
        io_seek(pb, w->ds64_pos, IO_SEEK_SET);
        // Replaces the "JUNK" chunk, or the unset sizes of an earlier "ds64".
        write_sizes64(pb, riff_size, data_size, samples);
        if (w->fact_pos)
            write_size_at(pb, w->fact_pos, kUnsetSize);
        // An unset 32-bit size is what sends a reader to the one in "ds64".
        write_size_at(pb, w->data_size_pos, kUnsetSize);
    } else {
        if (large)
            log_message(s, LOG_WARNING,
                        "File of %lld bytes is too large for 32-bit WAVE sizes; they are set to "
                        "0xFFFFFFFF (use -rf64 auto or always for 64-bit sizes)\n",
                        static_cast<long long>(end));
        // Each field is clamped by itself: the RIFF size can pass the limit and become unset while
        // a slightly smaller data size is still written.
        write_size_at(pb, 4, clamp_size(riff_size));
        if (w->fact_pos)
            write_size_at(pb, w->fact_pos, clamp_size(samples));
        write_size_at(pb, w->data_size_pos, clamp_size(data_size));
    }
    io_seek(pb, end, IO_SEEK_SET);
    io_flush(pb);
    // Results of single writes are not checked above; the error kept in the context reports them
    // here.
    return pb->error < 0 ? pb->error : 0;
}

constexpr int E = OPTION_ENCODING;

// The named values belong to "rf64" through the shared unit, and its min and max must span them.
// The empty entry ends the list.
const Option wav_mux_options[] = {
    {.name = "rf64",
     .help = "64-bit sizes (RF64) for files past what 32-bit sizes hold",
     .offset = offsetof(WavMuxer, rf64),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = RF64_AUTO},
     .min = RF64_NEVER,
     .max = RF64_ALWAYS,
     .flags = E,
     .unit = "rf64"},
    {.name = "auto",
     .help = "RF64 once a seekable output passes 4 GiB",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = RF64_AUTO},
     .min = 0,
     .max = 0,
     .flags = E,
     .unit = "rf64"},
    {.name = "always",
     .help = "RF64 whatever the size",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = RF64_ALWAYS},
     .min = 0,
     .max = 0,
     .flags = E,
     .unit = "rf64"},
    {.name = "never",
     .help = "plain RIFF; sizes past 4 GiB are set to 0xFFFFFFFF",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = RF64_NEVER},
     .min = 0,
     .max = 0,
     .flags = E,
     .unit = "rf64"},
    {},
};

const Class wav_mux_class = {
    .name = "wav muxer",
    .options = wav_mux_options,
    .default_category = CLASS_CATEGORY_MUXER,
};

} // namespace

// Seeking goes through wav_read_seek, which works out the position from the block size, so no
// search through the file is needed.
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

// Whatever is written between header and trailer counts as samples, because the trailer derives
// the data size from the position alone.
const OutputFormat wav_muxer = {
    .name = "wav",
    .long_name = "WAV / WAVE (Waveform Audio)",
    .mime_type = "audio/x-wav",
    .extensions = "wav",
    .audio_codec = CODEC_ID_PCM_S16LE,
    .video_codec = CODEC_ID_NONE,
    .flags = 0,
    .codec_tag = wav_tag_tables,
    .priv_class = &wav_mux_class,
    .priv_data_size = sizeof(WavMuxer),
    .write_header = wav_write_header,
    .write_packet = raw_write_packet,
    .write_trailer = wav_write_trailer,
};

// Lets the large-file path be reached with small outputs. The limit is shared by all muxers in the
// process; a value outside 1 to 0xFFFFFFFF restores the default.
void zm::detail::wav_set_size_limit(int64_t limit)
{
    size_limit.store(limit > 0 && limit <= kUnsetSize ? limit : kUnsetSize);
}
