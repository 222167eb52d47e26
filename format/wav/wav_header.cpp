#include "format/wav/wav_header.h"

#include <climits>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/pcm/pcm.h"
#include "format/io/io_context.h"
#include "format/codec_tag.h"
#include "format/wav/riff_info.h"
#include "format/wav/riff_tags.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

namespace {

constexpr int kFmtMinSize = 16;
constexpr int kExtensionSize = 22; // valid bits, mask, sub-format GUID
constexpr int kFmtMaxSize = 1 << 16;
// Bytes 4..15 of every sub-format GUID derived from a WAVE format tag.
constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Speaker positions WAVE masks can name; they coincide with our native channel bits.
constexpr uint64_t kWaveMaskBits = (uint64_t{1} << 18) - 1;

uint32_t tag_from_guid(const uint8_t guid[16])
{
    if (std::memcmp(guid + 4, kGuidTail, sizeof kGuidTail))
        return 0;
    return uint32_t(guid[0]) | uint32_t(guid[1]) << 8 | uint32_t(guid[2]) << 16 |
           uint32_t(guid[3]) << 24;
}

// An extensible chunk without a mask says the positions are unknown; a plain chunk says nothing,
// and the usual layout of its channel count is assumed.
void set_layout(CodecParameters *par, int channels, uint64_t mask, bool extensible)
{
    layout_uninit(&par->ch_layout);
    if (mask && __builtin_popcountll(mask & kWaveMaskBits) == channels && !(mask & ~kWaveMaskBits))
        par->ch_layout = layout_native(mask);
    else if (extensible && mask == 0 && channels > 2)
        par->ch_layout = ChannelLayout{CHANNEL_ORDER_UNSPEC, channels, {0}, nullptr};
    else
        layout_default(&par->ch_layout, channels);
}

int64_t remaining(IOContext *pb)
{
    const int64_t size = io_size(pb);
    return size >= 0 ? size - io_tell(pb) : -1;
}

} // namespace

int wav_read_fmt(IOContext *pb, int64_t size, CodecParameters *par)
{
    if (size < kFmtMinSize || size > kFmtMaxSize)
        return ERR_INVALIDDATA;
    const int64_t start = io_tell(pb);
    uint32_t tag = io_read_u16le(pb);
    const int channels = static_cast<int>(io_read_u16le(pb));
    const uint32_t rate = io_read_u32le(pb);
    const uint32_t byte_rate = io_read_u32le(pb);
    const int block_align = static_cast<int>(io_read_u16le(pb));
    const int bits = static_cast<int>(io_read_u16le(pb));
    int valid_bits = 0;
    uint64_t mask = 0;
    const bool extensible = tag == WAVE_FORMAT_EXTENSIBLE;
    if (size >= kFmtMinSize + 2) {
        const unsigned extra = io_read_u16le(pb);
        if (tag == WAVE_FORMAT_EXTENSIBLE) {
            if (extra < kExtensionSize || size < kFmtMinSize + 2 + kExtensionSize)
                return ERR_INVALIDDATA;
            valid_bits = static_cast<int>(io_read_u16le(pb));
            mask = io_read_u32le(pb);
            uint8_t guid[16];
            if (io_read(pb, guid, sizeof guid) != sizeof guid)
                return ERR_INVALIDDATA;
            tag = tag_from_guid(guid);
        }
    } else if (tag == WAVE_FORMAT_EXTENSIBLE) {
        return ERR_INVALIDDATA;
    }
    if (pb->error)
        return pb->error;
    if (io_at_end(pb) && io_tell(pb) < start + kFmtMinSize)
        return ERR_INVALIDDATA;
    if (channels == 0 || rate == 0 || rate > INT_MAX)
        return ERR_INVALIDDATA;
    const int64_t skip = start + size - io_tell(pb);
    if (skip > 0 && io_skip(pb, skip) < 0)
        return ERR_INVALIDDATA;

    par->codec_type = MEDIA_TYPE_AUDIO;
    par->codec_tag = tag;
    par->codec_id = riff_wave_pcm_codec(tag, bits);
    if (!par->codec_id) {
        const CodecTagEntry *const tables[] = {riff_wave_tags(), nullptr};
        par->codec_id = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT
                            ? CODEC_ID_NONE
                            : codec_get_id(tables, tag);
    }
    par->sample_rate = static_cast<int>(rate);
    set_layout(par, channels, mask, extensible);
    par->bits_per_coded_sample = bits;
    par->bits_per_raw_sample = valid_bits > 0 && valid_bits < bits ? valid_bits : 0;
    // PCM blocks follow from the sample size; some writers get the stored value wrong.
    const PcmCodecInfo *info = pcm_codec_info(par->codec_id);
    par->block_align = info ? info->stored_bytes * channels : block_align;
    par->bit_rate = info ? int64_t{par->block_align} * 8 * rate : int64_t{byte_rate} * 8;
    return 0;
}

namespace {

constexpr uint32_t kUnsetSize32 = 0xFFFFFFFF;
constexpr int kDs64MinSize = 28; // RIFF size, data size, sample count, table length
// Writers put a few chunks after the samples (metadata, cue points); a file that has more is not
// walked to its end.
constexpr int kMaxTrailingChunks = 64;
constexpr int kMaxLists = 8;

bool is_tag(const uint8_t *id, const char *tag)
{
    return !std::memcmp(id, tag, 4);
}

// The sizes an RF64 file keeps in its "ds64" chunk; -1 where a streaming writer left them unset.
struct Ds64 {
    bool seen = false;
    int64_t data_size = -1;
    int64_t sample_count = -1;
};

int64_t read_size64(IOContext *pb)
{
    const uint64_t v = io_read_u64le(pb);
    return v == 0 || v > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v);
}

int read_ds64(IOContext *pb, int64_t size, Ds64 *ds64)
{
    if (size < kDs64MinSize)
        return ERR_INVALIDDATA;
    read_size64(pb); // the RIFF size: the file's own end bounds every chunk
    ds64->data_size = read_size64(pb);
    ds64->sample_count = read_size64(pb);
    ds64->seen = true;
    if (pb->error < 0)
        return pb->error;
    return io_skip(pb, size - 24 + (size & 1)) < 0 ? ERR_INVALIDDATA : 0;
}

// Reads a chunk's id and 32-bit size; ERR_INVALIDDATA when the input ends first.
int read_chunk_header(IOContext *pb, uint8_t id[4], int64_t *size)
{
    const int got = io_read(pb, id, 4);
    if (got != 4)
        return got < 0 && got != ERR_EOF ? got : ERR_INVALIDDATA;
    *size = io_read_u32le(pb);
    if (pb->error < 0)
        return pb->error;
    return io_at_end(pb) ? ERR_INVALIDDATA : 0;
}

// Reads a LIST chunk body and its pad byte; past kMaxLists lists of one walk are only skipped,
// so that a file of many small lists costs no more than its length.
int read_list(IOContext *pb, int64_t size, Dictionary **metadata, void *log_ctx, int *lists)
{
    if (!metadata || ++*lists > kMaxLists)
        return io_skip(pb, size + (size & 1)) < 0 ? ERR_INVALIDDATA : 0;
    int ret = riff_read_list(pb, size, metadata, log_ctx);
    if (ret >= 0 && (size & 1))
        io_skip(pb, 1);
    return ret;
}

// Where the samples end: the chunk's size, the ds64 size it defers to, or the end of the input
// when a streaming writer left it unset; never past the input's end.
int64_t data_end(int64_t start, int64_t size, const Ds64 &ds64, int64_t left, void *log_ctx)
{
    if (size == kUnsetSize32 && ds64.seen)
        size = ds64.data_size;
    // A 64-bit size past any position an input can have says no more than "unset" does.
    if (size <= 0 || size == kUnsetSize32 || size > INT64_MAX - start)
        return left >= 0 ? start + left : -1;
    if (left >= 0 && size > left) {
        log_message(log_ctx, LOG_WARNING, "Data chunk of %lld bytes cut to %lld\n",
                    static_cast<long long>(size), static_cast<long long>(left));
        return start + left;
    }
    return start + size;
}

} // namespace

int wav_read_header(IOContext *pb, CodecParameters *par, WavDataRange *range,
                    Dictionary **metadata, void *log_ctx)
{
    uint8_t riff[12];
    if (io_read(pb, riff, sizeof riff) != sizeof riff || !wav_is_riff_tag(riff) ||
        !is_tag(riff + 8, "WAVE"))
        return ERR_INVALIDDATA;
    const bool rf64 = !is_tag(riff, "RIFF");
    Ds64 ds64;
    bool have_fmt = false;
    int lists = 0;
    for (;;) {
        uint8_t id[4];
        int64_t size;
        int ret = read_chunk_header(pb, id, &size);
        if (ret < 0)
            return ret;
        const int64_t left = remaining(pb);
        if (is_tag(id, "data")) {
            if (!have_fmt)
                return ERR_INVALIDDATA;
            range->data_start = io_tell(pb);
            range->data_end = data_end(range->data_start, size, ds64, left, log_ctx);
            range->sample_count = ds64.sample_count;
            return 0;
        }
        if (left >= 0 && size > left)
            return ERR_INVALIDDATA;
        if (is_tag(id, "fmt ")) {
            layout_uninit(&par->ch_layout);
            ret = wav_read_fmt(pb, size, par);
            if (ret < 0)
                return ret;
            have_fmt = true;
            if (size & 1)
                io_skip(pb, 1);
        } else if (rf64 && is_tag(id, "ds64")) {
            ret = read_ds64(pb, size, &ds64);
        } else if (is_tag(id, "LIST")) {
            ret = read_list(pb, size, metadata, log_ctx, &lists);
        } else if (io_skip(pb, size + (size & 1)) < 0) {
            return ERR_INVALIDDATA;
        }
        if (ret < 0)
            return ret;
    }
}

int wav_read_trailing_chunks(IOContext *pb, int64_t from, Dictionary **metadata, void *log_ctx)
{
    const int64_t file_size = io_size(pb);
    if (file_size < 0 || io_seek(pb, from, IO_SEEK_SET) < 0)
        return -EIO;
    int lists = 0;
    for (int chunks = 0; chunks < kMaxTrailingChunks && file_size - io_tell(pb) >= 8; chunks++) {
        uint8_t id[4];
        int64_t size;
        int ret = read_chunk_header(pb, id, &size);
        if (ret < 0)
            return ret;
        if (size > file_size - io_tell(pb))
            return ERR_INVALIDDATA;
        if (is_tag(id, "LIST"))
            ret = read_list(pb, size, metadata, log_ctx, &lists);
        else if (io_skip(pb, size + (size & 1)) < 0)
            ret = ERR_INVALIDDATA;
        if (ret < 0)
            return ret;
    }
    return 0;
}

bool wav_is_riff_tag(const uint8_t tag[4])
{
    return is_tag(tag, "RIFF") || is_tag(tag, "RF64") || is_tag(tag, "BW64");
}

int wav_write_fmt(IOContext *pb, const CodecParameters *par)
{
    const PcmCodecInfo *info = pcm_codec_info(par->codec_id);
    const CodecTagEntry *const tables[] = {riff_wave_tags(), nullptr};
    const uint32_t tag = codec_get_tag(tables, par->codec_id);
    const int channels = par->ch_layout.nb_channels;
    if (!info || !tag || channels <= 0 || channels > 0xFFFF || par->sample_rate <= 0)
        return -EINVAL;
    const int bits = info->stored_bytes * 8;
    const int block_align = info->stored_bytes * channels;
    if (block_align > 0xFFFF)
        return -EINVAL;
    const bool native = par->ch_layout.order == CHANNEL_ORDER_NATIVE;
    const uint64_t mask = native ? par->ch_layout.mask : 0;
    ChannelLayout plain{};
    layout_default(&plain, channels);
    const bool plain_mask = !native || (plain.order == CHANNEL_ORDER_NATIVE && plain.mask == mask);
    const bool extensible = channels > 2 || (tag == WAVE_FORMAT_PCM && bits > 16) || !plain_mask;
    if (extensible && (mask & ~kWaveMaskBits))
        return -EINVAL;

    const int body = extensible ? kFmtMinSize + 2 + kExtensionSize
                                : (tag == WAVE_FORMAT_PCM ? kFmtMinSize : kFmtMinSize + 2);
    io_write(pb, reinterpret_cast<const uint8_t *>("fmt "), 4);
    io_write_u32le(pb, body);
    io_write_u16le(pb, extensible ? WAVE_FORMAT_EXTENSIBLE : tag);
    io_write_u16le(pb, channels);
    io_write_u32le(pb, par->sample_rate);
    io_write_u32le(pb, static_cast<uint32_t>(int64_t{block_align} * par->sample_rate));
    io_write_u16le(pb, block_align);
    io_write_u16le(pb, bits);
    if (body == kFmtMinSize)
        return 0;
    io_write_u16le(pb, extensible ? kExtensionSize : 0);
    if (!extensible)
        return 0;
    const int raw = par->bits_per_raw_sample;
    io_write_u16le(pb, raw > 0 && raw < bits ? raw : bits);
    io_write_u32le(pb, static_cast<uint32_t>(mask));
    io_write_u32le(pb, tag);
    io_write(pb, kGuidTail, sizeof kGuidTail);
    return 0;
}
