// The "h264" and "hevc" raw elementary streams: Annex B byte streams with no container around
// them. The demuxers hand out chunks of bytes and leave access units to the codec parsers; the
// muxers write packets as they are.
#include <climits>
#include <cstddef>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/h264/h264_ps.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_ps.h"
#include "format/containers.h"
#include "format/format_internal.h"
#include "format/io/io_context.h"
#include "format/mux/mux.h"
#include "format/raw/raw_framing.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"

namespace {

// Bytes per demuxed packet: large enough that the parser, not the reads, sets the pace.
constexpr int CHUNK_SIZE = 32768;

// Private data of both demuxers. The stream's timing is set from this rate, which the user may
// override; the default is 25.
struct AnnexbContext {
    const Class *av_class;
    Rational framerate;
};

// The minimum lets 0 through, so annexb_read_header() checks the rate again before using it.
const Option annexb_options[] = {
    {.name = "framerate",
     .help = "",
     .offset = offsetof(AnnexbContext, framerate),
     .type = OPT_TYPE_VIDEO_RATE,
     .default_value = {.str = "25"},
     .min = 0,
     .max = INT_MAX,
     .flags = OPTION_DECODING},
    {},
};

const Class h264_demuxer_class = {
    .name = "h264 demuxer",
    .instance_name_fn = default_instance_name,
    .options = annexb_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class hevc_demuxer_class = {
    .name = "hevc demuxer",
    .instance_name_fn = default_instance_name,
    .options = annexb_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// Counts of what the probe saw.
struct NalCounts {
    int params = 0; // SPS/VPS/PPS that parse
    int sps = 0, pps = 0, vps = 0;
    int key = 0; // IDR or IRAP slices
    // Slices outside key pictures; those are counted in `key` alone.
    int slices = 0;
    int invalid = 0;
};

// Walks the probe buffer from one start code to the next and passes what lies between to
// `classify`. In 00 00 00 01 67 the start code is found at index 1 and the unit begins at 4. The
// last unit runs to the end of the buffer and may be cut short.
template <class Classify> NalCounts count_nals(const ProbeData *pd, Classify classify)
{
    NalCounts c;
    const auto *buf = pd->buf;
    const size_t size = size_t(pd->buf_size);
    size_t sc = find_start_code(buf, size, 0);
    while (sc < size) {
        const size_t begin = sc + 3;
        const size_t next = find_start_code(buf, size, begin);
        // A start code that closes the buffer has no header byte behind it and is left out, so the
        // classifiers can read nal[0].
        if (begin < size)
            classify(buf + begin, next - begin, &c);
        sc = next;
    }
    return c;
}

// Sorts a unit by its one-byte header: a bit that must be 0, two bits of reference importance,
// five of type. 0x67 gives importance 3 and type 7, an SPS. Types not named here, such as SEI,
// count neither for nor against.
void classify_h264(const uint8_t *nal, size_t size, NalCounts *c)
{
    const int ref_idc = (nal[0] >> 5) & 3, type = nal[0] & 0x1F;
    if (nal[0] & 0x80) {
        c->invalid++;
        return;
    }
    switch (type) {
    case H264_NAL_SPS: {
        H264Sps sps;
        // The standard requires a nonzero importance for SPS, PPS and IDR units, so 0 speaks
        // against H.264. An SPS must also parse, while a PPS is accepted on its header.
        if (!ref_idc || h264_parse_sps(nal, size, &sps) < 0)
            c->invalid++;
        else
            c->sps++;
        break;
    }
    case H264_NAL_PPS:
        if (!ref_idc)
            c->invalid++;
        else
            c->pps++;
        break;
    case H264_NAL_IDR:
        if (!ref_idc)
            c->invalid++;
        else
            c->key++;
        break;
    case H264_NAL_SLICE: c->slices++; break;
    // When two start codes touch, `size` is 0 and nal[0] is the first zero byte of the second one,
    // which ends up here as type 0.
    case 0:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31: c->invalid++; break;
    default: break;
    }
}

// The header has two bytes: a zero bit, six bits of type, six of layer and three of temporal id
// plus one, which may not be 0. A nonzero layer also counts as invalid here. 40 01 is type 32, a
// VPS, in layer 0; H.264's SPS byte 0x67 fails because its lowest bit belongs to the layer.
void classify_hevc(const uint8_t *nal, size_t size, NalCounts *c)
{
    if (size < 2 || (nal[0] & 0x80) || (nal[0] & 1) || (nal[1] & 0xF8) || !(nal[1] & 7)) {
        c->invalid++;
        return;
    }
    const int type = (nal[0] >> 1) & 0x3F;
    if (type == HEVC_NAL_VPS) {
        HevcVps vps;
        hevc_parse_vps(nal, size, &vps) < 0 ? c->invalid++ : c->vps++;
    } else if (type == HEVC_NAL_SPS) {
        HevcSps sps;
        hevc_parse_sps(nal, size, &sps) < 0 ? c->invalid++ : c->sps++;
    } else if (type == HEVC_NAL_PPS) {
        c->pps++;
    } else if (hevc_is_irap(type) && type <= HEVC_NAL_CRA) {
        c->key++;
    } else if (type <= HEVC_NAL_RASL_R) {
        c->slices++;
    } else if ((type >= 10 && type <= 15) || (type >= 22 && type <= 31) ||
               (type >= 41 && type <= 47)) {
        c->invalid++; // reserved types
    }
}

// More than three plain slices stand in for an IDR, which a stream need not have near its start.
// With one SPS, one PPS and one IDR, two invalid units are tolerated and a third gives 0. The
// score lies just above that of a matching file extension.
int h264_probe(const ProbeData *pd)
{
    const NalCounts c = count_nals(pd, classify_h264);
    if (c.sps && c.pps && (c.key || c.slices > 3) && c.invalid < c.sps + c.pps + c.key)
        return SCORE_EXTENSION_MATCH + 1;
    return 0;
}

// Stricter than for H.264: a VPS and a key picture are required, and plain slices do not help.
// With one of each, up to three invalid units are tolerated.
int hevc_probe(const ProbeData *pd)
{
    const NalCounts c = count_nals(pd, classify_hevc);
    if (c.vps && c.sps && c.pps && c.key && c.invalid < c.vps + c.sps + c.pps + c.key)
        return SCORE_EXTENSION_MATCH + 1;
    return 0;
}

int annexb_read_header(FormatContext *s, int codec_id)
{
    auto *c = static_cast<AnnexbContext *>(s->priv_data);
    if (c->framerate.num <= 0 || c->framerate.den <= 0) {
        log_message(s, LOG_ERROR, "Invalid frame rate\n");
        return -EINVAL;
    }
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = codec_id;
    st->avg_frame_rate = c->framerate;
    // Fine enough for common rates to have whole frame durations: 48000 ticks at 25 fps, 40040 at
    // 30000/1001.
    st->time_base = {1, 1200000};
    zm::detail::StreamInternal *sti = zm::detail::stream_internal(st);
    sti->parse_mode = 5; // the parser frames every chunk, timestamps come from the rate
    sti->avctx->framerate = c->framerate;
    return 0;
}

int h264_read_header(FormatContext *s)
{
    return annexb_read_header(s, CODEC_ID_H264);
}

int hevc_read_header(FormatContext *s)
{
    return annexb_read_header(s, CODEC_ID_HEVC);
}

// Returns the next chunk with no regard to unit borders, so a unit may be split across packets.
// The position is taken before the read because reading moves it.
int annexb_read_packet(FormatContext *s, Packet *pkt)
{
    const int64_t pos = io_tell(s->pb);
    int ret = zm::detail::demux_packet_new(s, pkt, CHUNK_SIZE);
    if (ret < 0)
        return ret;
    // A short read is not an error: if 1000 bytes arrive, the packet is shrunk to 1000.
    ret = io_read_partial(s->pb, pkt->data, CHUNK_SIZE);
    if (ret <= 0) {
        packet_unref(pkt);
        // Reading nothing and ERR_EOF both end the stream; other errors are passed on. The packet
        // is released in either case.
        return ret < 0 && ret != ERR_EOF ? ret : ERR_EOF;
    }
    packet_shrink(pkt, ret);
    pkt->stream_index = 0;
    pkt->pos = pos;
    return 0;
}

// Packets from MP4 or Matroska carry length prefixes: the muxer turns them into start codes.
int annexb_check_bitstream(FormatContext *, Stream *st, const Packet *pkt)
{
    const CodecParameters *par = st->codecpar;
    // A configuration record outweighs the look of the packet, since a length prefix can resemble
    // a start code: 00 00 01 2C is the length 300, yet its first three bytes read as 1.
    const bool record =
        par->extradata && is_config_record(par->extradata, size_t(par->extradata_size));
    const bool start_code =
        pkt->size >= 4 && (read_be(pkt->data, 3) == 1 || read_be(pkt->data, 4) == 1);
    // 1 means the packet can be written as it is. Without a record, one under 4 bytes is too short
    // to hold a length prefix and is left alone.
    if (!record && (start_code || pkt->size < 4))
        return 1;
    // Whatever is not HEVC gets the H.264 filter, so the stream must carry one of these two
    // codecs.
    return attach_stream_filter(
        st, par->codec_id == CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb", nullptr);
}

} // namespace

const InputFormat h264_demuxer = {
    .name = "h264",
    .long_name = "raw H.264 video",
    .flags = FORMAT_BUILD_INDEX | FORMAT_NO_TIMESTAMPS,
    .extensions = "h264,264,avc",
    .priv_class = &h264_demuxer_class,
    .raw_codec_id = CODEC_ID_H264,
    .priv_data_size = sizeof(AnnexbContext),
    .read_probe = h264_probe,
    .read_header = h264_read_header,
    .read_packet = annexb_read_packet,
};

const InputFormat hevc_demuxer = {
    .name = "hevc",
    .long_name = "raw HEVC video",
    .flags = FORMAT_BUILD_INDEX | FORMAT_NO_TIMESTAMPS,
    .extensions = "hevc,h265,265",
    .priv_class = &hevc_demuxer_class,
    .raw_codec_id = CODEC_ID_HEVC,
    .priv_data_size = sizeof(AnnexbContext),
    .read_probe = hevc_probe,
    .read_header = hevc_read_header,
    .read_packet = annexb_read_packet,
};

const OutputFormat h264_muxer = {
    .name = "h264",
    .long_name = "raw H.264 video",
    .extensions = "h264,264",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_H264,
    .flags = FORMAT_NO_TIMESTAMPS,
    .internal_flags = FORMAT_INTERNAL_MAX_ONE_OF_EACH | FORMAT_INTERNAL_ONLY_DEFAULT_CODECS,
    .write_packet = raw_write_packet,
    .check_bitstream = annexb_check_bitstream,
};

const OutputFormat hevc_muxer = {
    .name = "hevc",
    .long_name = "raw HEVC video",
    .extensions = "hevc,h265,265",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_HEVC,
    .flags = FORMAT_NO_TIMESTAMPS,
    .internal_flags = FORMAT_INTERNAL_MAX_ONE_OF_EACH | FORMAT_INTERNAL_ONLY_DEFAULT_CODECS,
    .write_packet = raw_write_packet,
    .check_bitstream = annexb_check_bitstream,
};
