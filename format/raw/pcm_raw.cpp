// Headerless PCM: one demuxer and one muxer per PCM codec name, all from one table. The rate and
// layout come from the "sample_rate" and "ch_layout" options.
#include <array>
#include <climits>
#include <cstddef>
#include <utility>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/containers.h"
#include "format/raw/raw_framing.h"
#include "util/error.h"
#include "util/log.h"
#include "util/opt/opt.h"

namespace {

struct PcmRawName {
    const char *name;
    const char *long_name;
    int codec_id;
    const char *extensions;
};

// In the order of the format lists.
constexpr PcmRawName kPcmRaw[] = {
    {"alaw", "PCM A-law", CODEC_ID_PCM_ALAW, "al"},
    {"mulaw", "PCM mu-law", CODEC_ID_PCM_MULAW, "ul"},
    {"vidc", "PCM Archimedes VIDC", CODEC_ID_PCM_VIDC, nullptr},
    {"f64be", "PCM 64-bit floating-point big-endian", CODEC_ID_PCM_F64BE, nullptr},
    {"f64le", "PCM 64-bit floating-point little-endian", CODEC_ID_PCM_F64LE, nullptr},
    {"f32be", "PCM 32-bit floating-point big-endian", CODEC_ID_PCM_F32BE, nullptr},
    {"f32le", "PCM 32-bit floating-point little-endian", CODEC_ID_PCM_F32LE, nullptr},
    {"s32be", "PCM signed 32-bit big-endian", CODEC_ID_PCM_S32BE, nullptr},
    {"s32le", "PCM signed 32-bit little-endian", CODEC_ID_PCM_S32LE, nullptr},
    {"s24be", "PCM signed 24-bit big-endian", CODEC_ID_PCM_S24BE, nullptr},
    {"s24le", "PCM signed 24-bit little-endian", CODEC_ID_PCM_S24LE, nullptr},
    {"s16be", "PCM signed 16-bit big-endian", CODEC_ID_PCM_S16BE, nullptr},
    {"s16le", "PCM signed 16-bit little-endian", CODEC_ID_PCM_S16LE, nullptr},
    {"s8", "PCM signed 8-bit", CODEC_ID_PCM_S8, "sb"},
    {"u32be", "PCM unsigned 32-bit big-endian", CODEC_ID_PCM_U32BE, nullptr},
    {"u32le", "PCM unsigned 32-bit little-endian", CODEC_ID_PCM_U32LE, nullptr},
    {"u24be", "PCM unsigned 24-bit big-endian", CODEC_ID_PCM_U24BE, nullptr},
    {"u24le", "PCM unsigned 24-bit little-endian", CODEC_ID_PCM_U24LE, nullptr},
    {"u16be", "PCM unsigned 16-bit big-endian", CODEC_ID_PCM_U16BE, "uw"},
    {"u16le", "PCM unsigned 16-bit little-endian", CODEC_ID_PCM_U16LE, nullptr},
    {"u8", "PCM unsigned 8-bit", CODEC_ID_PCM_U8, "ub"},
};
constexpr size_t kCount = std::size(kPcmRaw);

struct PcmRawContext {
    const Class *av_class;
    int sample_rate;
    ChannelLayout ch_layout;
    int64_t data_start;
};

constexpr int D = OPTION_DECODING | OPTION_AUDIO;

const Option pcm_raw_options[] = {
    {.name = "sample_rate",
     .help = "",
     .offset = offsetof(PcmRawContext, sample_rate),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 44100},
     .min = 1,
     .max = INT_MAX,
     .flags = D},
    {.name = "ch_layout",
     .help = "",
     .offset = offsetof(PcmRawContext, ch_layout),
     .type = OPT_TYPE_CHLAYOUT,
     .default_value = {.str = "mono"},
     .min = 0,
     .max = 0,
     .flags = D},
    {},
};

const Class pcm_raw_class = {
    .name = "pcm demuxer",
    .instance_name_fn = default_instance_name,
    .options = pcm_raw_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

int pcm_raw_read_header(FormatContext *s)
{
    auto *c = static_cast<PcmRawContext *>(s->priv_data);
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    if (c->ch_layout.nb_channels <= 0) {
        log_message(s, LOG_ERROR, "Invalid channel layout\n");
        return -EINVAL;
    }
    int ret = pcm_stream_setup(st, s->iformat->raw_codec_id, c->sample_rate, &c->ch_layout);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Invalid sample rate or channel layout\n");
        return ret;
    }
    c->data_start = io_tell(s->pb);
    const int64_t size = io_size(s->pb);
    if (size > c->data_start)
        st->duration = (size - c->data_start) / st->codecpar->block_align;
    return 0;
}

int pcm_raw_read_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<PcmRawContext *>(s->priv_data);
    return pcm_read_packet(s, pkt, s->streams[0]->codecpar->block_align, c->data_start, -1);
}

int pcm_raw_read_seek(FormatContext *s, int, int64_t timestamp, int)
{
    auto *c = static_cast<PcmRawContext *>(s->priv_data);
    return seek_to_unit(s->pb, c->data_start, -1, s->streams[0]->codecpar->block_align, timestamp);
}

constexpr InputFormat make_demuxer(const PcmRawName &n)
{
    return InputFormat{
        .name = n.name,
        .long_name = n.long_name,
        .flags = FORMAT_NO_BINARY_SEEK,
        .extensions = nullptr, // chosen by name only: headerless data has nothing to probe
        .priv_class = &pcm_raw_class,
        .raw_codec_id = n.codec_id,
        .priv_data_size = sizeof(PcmRawContext),
        .read_header = pcm_raw_read_header,
        .read_packet = pcm_raw_read_packet,
        .read_seek = pcm_raw_read_seek,
    };
}

constexpr OutputFormat make_muxer(const PcmRawName &n)
{
    return OutputFormat{
        .name = n.name,
        .long_name = n.long_name,
        .extensions = n.extensions,
        .audio_codec = n.codec_id,
        .video_codec = CODEC_ID_NONE,
        .flags = FORMAT_NO_TIMESTAMPS,
        .internal_flags = FORMAT_INTERNAL_MAX_ONE_OF_EACH | FORMAT_INTERNAL_ONLY_DEFAULT_CODECS,
        .write_packet = raw_write_packet,
    };
}

template <size_t... I> constexpr std::array<InputFormat, kCount> demuxers(std::index_sequence<I...>)
{
    return {make_demuxer(kPcmRaw[I])...};
}
template <size_t... I> constexpr std::array<OutputFormat, kCount> muxers(std::index_sequence<I...>)
{
    return {make_muxer(kPcmRaw[I])...};
}

constexpr std::array<InputFormat, kCount> kDemuxers = demuxers(std::make_index_sequence<kCount>{});
constexpr std::array<OutputFormat, kCount> kMuxers = muxers(std::make_index_sequence<kCount>{});

template <class T, size_t... I>
constexpr std::array<const T *, kCount + 1> pointers(const std::array<T, kCount> &a,
                                                     std::index_sequence<I...>)
{
    return {&a[I]..., nullptr};
}

const auto kDemuxerList = pointers(kDemuxers, std::make_index_sequence<kCount>{});
const auto kMuxerList = pointers(kMuxers, std::make_index_sequence<kCount>{});

} // namespace

const InputFormat *const *pcm_raw_demuxers()
{
    return kDemuxerList.data();
}

const OutputFormat *const *pcm_raw_muxers()
{
    return kMuxerList.data();
}
