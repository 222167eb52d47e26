/*
 * Exposes the PCM conversions as decoder and encoder records that share one set of callbacks. The
 * id in a record picks the table row; init looks the row up and keeps it in the context's private
 * data, where the frame callbacks read it without checking, so init must have succeeded first.
 * Decoding validates the packet, derives the sample count, obtains a frame buffer and converts
 * into it. Encoding checks the frame against the context, computes the packet size, obtains a
 * packet buffer and converts.
 */
#include "codec/pcm/pcm_codecs.h"

#include <cerrno>
#include <cinttypes>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/pcm/pcm.h"
#include "codec/pcm/pcm_tables.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/raw/raw_codec_record.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/audio/sample_format.h"

namespace zm::detail {

namespace {

// Bits per coded sample accepted by the integer-word float codecs.
constexpr int MAX_INT_WORD_BITS = 24;

// Private data of a decoder context, its size given to the record in pcm_decoder. The row pointer
// refers to the static table, so nothing here needs freeing; scale stays 1 except for the
// integer-word codecs.
struct PcmDecoderState {
    const PcmCodecInfo *info;
    float scale;
};

// Private data of an encoder context. After a successful init the row is known to have an encode
// kernel.
struct PcmEncoderState {
    const PcmCodecInfo *info;
};

// One-format lists, indexed by sample format, for the supported-configuration query.
struct FormatLists {
    int lists[SAMPLE_FMT_NB][2];
    constexpr FormatLists() : lists{}
    {
        // Each list is the format followed by the SAMPLE_FMT_NONE terminator, so a row's
        // sample_fmt can serve directly as the index.
        for (int f = 0; f < SAMPLE_FMT_NB; f++)
            lists[f][0] = f, lists[f][1] = SAMPLE_FMT_NONE;
    }
};
// Static and constant, so the pointer handed out by pcm_supported_config stays valid and is not
// the caller's to free.
constexpr FormatLists FORMAT_LISTS;

// Works from the codec record alone and leaves the context parameter unused, so the answer does
// not depend on how a context is set up.
int pcm_supported_config(const CodecContext *, const Codec *codec, int kind, unsigned,
                         const void **out, int *count)
{
    *out = nullptr;
    *count = 0;
    const PcmCodecInfo *info = pcm_codec_info(codec->id);
    // Other kinds of query, or an id without a table row, still return success, with a null list
    // and a count of 0.
    if (kind != CODEC_CONFIG_SAMPLE_FORMAT || !info)
        return 0;
    *out = FORMAT_LISTS.lists[info->sample_fmt];
    *count = 1;
    return 0;
}

int pcm_decode_init(CodecContext *ctx)
{
    auto *st = static_cast<PcmDecoderState *>(ctx->priv_data);
    st->info = pcm_codec_info(ctx->codec->id);
    // The id comes from the codec record, not from the stream, so a missing row means that records
    // and table disagree, not that the input is bad.
    if (!st->info)
        return ERR_BUG;
    st->scale = 1.0f;
    if (st->info->int_words) {
        const int bits = ctx->bits_per_coded_sample;
        // The lower bound also protects the shift below, which would be by -1 for a bit count of
        // 0. The count must therefore be set on the context before opening.
        if (bits < 1 || bits > MAX_INT_WORD_BITS) {
            log_message(ctx, LOG_ERROR, "PCM bits %d is invalid\n", bits);
            return ERR_INVALIDDATA;
        }
        // Full scale maps to 1.0: 16 bits give 1/32768 and 24 bits give 1/8388608. Both are powers
        // of two and exact in a float.
        st->scale = 1.0f / static_cast<float>(1u << (bits - 1));
    }
    // The decoder dictates the frame format, replacing whatever the context held; the encoder
    // instead rejects a mismatch.
    ctx->sample_fmt = st->info->sample_fmt;
    // A zero in the table means there is nothing to report, and the context's value is left as it
    // was.
    if (st->info->raw_bits)
        ctx->bits_per_raw_sample = st->info->raw_bits;
    return 0;
}

// Decodes as many whole units as the packet holds and returns the bytes used, which can be fewer
// than the packet's size.
int pcm_decode_frame(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    const auto *st = static_cast<const PcmDecoderState *>(ctx->priv_data);
    const PcmCodecInfo &info = *st->info;
    const int channels = ctx->ch_layout.nb_channels;
    // The layout is read again for every packet, and this check keeps the divisor used below above
    // zero.
    if (channels <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid number of channels\n");
        return -EINVAL;
    }
    // The row was chosen at init from the codec's own id; if the context's id has changed since,
    // the bytes would be read in the wrong layout.
    if (ctx->codec_id != ctx->codec->id) {
        log_message(ctx, LOG_ERROR, "codec ids mismatch\n");
        return -EINVAL;
    }
    // One unit of every channel: the smallest packet that decodes.
    const int64_t unit = int64_t{info.stored_bytes} * channels;
    int64_t size = pkt->size;
    // Empty packets fail here too, as a unit is at least one byte.
    if (size < unit) {
        log_message(ctx, LOG_ERROR,
                    "Invalid PCM packet, data has size %d but at least a size of %" PRId64
                    " was expected\n",
                    pkt->size, unit);
        return ERR_INVALIDDATA;
    }
    // For 16-bit stereo a unit is 4 bytes, so a 10-byte packet uses 8 bytes, yields 2 samples per
    // channel and leaves 2 bytes.
    size -= size % unit; // the tail comes back with the next call
    // A unit of 20-bit pairs carries two samples per channel: in stereo it is 10 bytes, so 4000
    // bytes make 400 units and 800 samples.
    const int64_t nb_samples = size / unit * info.samples_per_unit;
    if (nb_samples > INT32_MAX)
        return ERR_INVALIDDATA;
    // Must be set before the buffer request, which is passed only the context and the frame and so
    // has no other source for the sample count.
    frame->nb_samples = static_cast<int>(nb_samples);
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    // The scale matters only to the integer-word codecs; the other kernels ignore it.
    pcm_decode_samples(info, pkt->data, frame->nb_samples, channels, frame->extended_data,
                       st->scale);
    *got_frame = 1;
    // Reports the trimmed size, not pkt->size, so that the caller can tell how much is left over.
    return static_cast<int>(size);
}

// Built once per process, here rather than on the first frame.
void build_compression_table(int codec_id)
{
    switch (codec_id) {
    // The returned pointer is dropped, as the call is made for its side effect; the encode kernel
    // asks for the table again by law.
    case CODEC_ID_PCM_ALAW: pcm_compress_table(PCM_LAW_ALAW); break;
    case CODEC_ID_PCM_MULAW: pcm_compress_table(PCM_LAW_MULAW); break;
    case CODEC_ID_PCM_VIDC: pcm_compress_table(PCM_LAW_VIDC); break;
    default: break;
    }
}

int pcm_encode_init(CodecContext *ctx)
{
    auto *st = static_cast<PcmEncoderState *>(ctx->priv_data);
    st->info = pcm_codec_info(ctx->codec->id);
    // Rows without an encode kernel are refused here, which lets pcm_encode_frame rely on having
    // one.
    if (!st->info || !st->info->encode)
        return ERR_BUG;
    const PcmCodecInfo &info = *st->info;
    // The kernels read samples at the table's width and do no format conversion, so any other
    // format would be misread.
    if (ctx->sample_fmt != info.sample_fmt) {
        log_message(ctx, LOG_ERROR, "Sample format %s is not supported, use %s\n",
                    sample_fmt_name(ctx->sample_fmt) ? sample_fmt_name(ctx->sample_fmt) : "none",
                    sample_fmt_name(info.sample_fmt));
        return -EINVAL;
    }
    const int channels = ctx->ch_layout.nb_channels;
    // Bytes for one sample of every channel: 24 coded bits in stereo give 6. The 64-bit product
    // cannot overflow even before the channel count has been checked.
    const int64_t block_align = int64_t{info.coded_bits} * channels / 8;
    if (channels <= 0 || block_align > INT32_MAX) {
        log_message(ctx, LOG_ERROR, "Invalid number of channels\n");
        return -EINVAL;
    }
    // Done after the parameter checks, so a rejected context builds no table.
    build_compression_table(info.codec_id);
    ctx->bits_per_coded_sample = info.coded_bits;
    ctx->block_align = static_cast<int>(block_align);
    // Block size times rate in bits: 6 bytes at 48000 Hz is 2304000 bits per second.
    ctx->bit_rate = block_align * ctx->sample_rate * 8;
    return 0;
}

// Frames must be what the context was opened with: the kernels trust their planes.
int check_audio_frame(CodecContext *ctx, const Frame *frame, const PcmCodecInfo &info)
{
    const int channels = ctx->ch_layout.nb_channels;
    // Bytes the kernel will read from one plane. For 1024 samples of 16-bit stereo that is 4096
    // when interleaved, but 2048 per channel when planar.
    const int64_t plane = int64_t{frame->nb_samples} * bytes_per_sample(info.sample_fmt) *
                          (info.planar ? 1 : channels);
    // The line size may exceed the needed bytes, since planes can be padded, but must not fall
    // short. The null test of extended_data has to precede the loop that indexes it.
    if (frame->format != ctx->sample_fmt || frame->ch_layout.nb_channels != channels ||
        frame->nb_samples <= 0 || !frame->extended_data || frame->linesize[0] < plane) {
        log_message(ctx, LOG_ERROR, "Frame does not match the encoder's parameters\n");
        return -EINVAL;
    }
    // Planar formats need a pointer for each channel; interleaved ones keep every channel in the
    // first plane.
    for (int ch = 0; ch < (info.planar ? channels : 1); ch++)
        if (!frame->extended_data[ch])
            return -EINVAL;
    return 0;
}

// One frame in gives one packet out, with no samples carried over between calls, so there is
// nothing to flush at the end.
int pcm_encode_frame(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    const PcmCodecInfo &info = *static_cast<const PcmEncoderState *>(ctx->priv_data)->info;
    int ret = check_audio_frame(ctx, frame, info);
    if (ret < 0)
        return ret;
    const int channels = ctx->ch_layout.nb_channels;
    const int64_t size = pcm_packet_size(info, frame->nb_samples, channels);
    // pcm_packet_size reports a size too large for an int as 0, so that case fails here, before
    // any allocation is requested.
    if (size <= 0)
        return -EINVAL;
    if ((ret = zm_get_encode_buffer(ctx, pkt, size, 0)) < 0)
        return ret;
    // The packet buffer was requested with exactly the size computed above, and the kernels write
    // that many bytes without a bounds check of their own.
    pcm_encode_samples(info, frame->extended_data, frame->nb_samples, channels, pkt->data);
    *got_packet = 1;
    return 0;
}

// Builds a decoder record from an id and names only; the shared callbacks find everything else in
// the table row for that id.
constexpr Codec pcm_decoder(int id, const char *name, const char *long_name)
{
    Codec c =
        raw_codec_record(MEDIA_TYPE_AUDIO, id, name, long_name, true, sizeof(PcmDecoderState));
    // Frames come from zm_get_buffer.
    c.capabilities |= CODEC_CAP_DR1;
    c.init = pcm_decode_init;
    c.cb.decode = pcm_decode_frame;
    return c;
}

constexpr Codec pcm_encoder(int id, const char *name, const char *long_name)
{
    Codec c =
        raw_codec_record(MEDIA_TYPE_AUDIO, id, name, long_name, false, sizeof(PcmEncoderState));
    // The encoder takes the sample count from each frame, so successive frames may differ in
    // length.
    c.capabilities |= CODEC_CAP_VARIABLE_FRAME_SIZE;
    c.init = pcm_encode_init;
    c.cb.encode = pcm_encode_frame;
    // Set for encoders only, since their callers must choose the format before opening; decoders
    // choose it themselves in init.
    c.get_supported_config = pcm_supported_config;
    return c;
}

} // namespace

// An encoder record belongs here only if its table row has an encode kernel; without one, opening
// it ends in ERR_BUG.
const Codec pcm_s8_encoder = pcm_encoder(CODEC_ID_PCM_S8, "pcm_s8", "PCM signed 8-bit");
const Codec pcm_s8_planar_encoder =
    pcm_encoder(CODEC_ID_PCM_S8_PLANAR, "pcm_s8_planar", "PCM signed 8-bit planar");
const Codec pcm_s16be_encoder =
    pcm_encoder(CODEC_ID_PCM_S16BE, "pcm_s16be", "PCM signed 16-bit big-endian");
const Codec pcm_s16be_planar_encoder = pcm_encoder(CODEC_ID_PCM_S16BE_PLANAR, "pcm_s16be_planar",
                                                   "PCM signed 16-bit big-endian planar");
const Codec pcm_s16le_encoder =
    pcm_encoder(CODEC_ID_PCM_S16LE, "pcm_s16le", "PCM signed 16-bit little-endian");
const Codec pcm_s16le_planar_encoder = pcm_encoder(CODEC_ID_PCM_S16LE_PLANAR, "pcm_s16le_planar",
                                                   "PCM signed 16-bit little-endian planar");
// Takes 16-bit frames although each sample fills three stored bytes; the 24 coded bits count
// storage.
const Codec pcm_s24daud_encoder =
    pcm_encoder(CODEC_ID_PCM_S24DAUD, "pcm_s24daud", "PCM D-Cinema audio signed 24-bit");
const Codec pcm_s24be_encoder =
    pcm_encoder(CODEC_ID_PCM_S24BE, "pcm_s24be", "PCM signed 24-bit big-endian");
const Codec pcm_s24le_encoder =
    pcm_encoder(CODEC_ID_PCM_S24LE, "pcm_s24le", "PCM signed 24-bit little-endian");
const Codec pcm_s24le_planar_encoder = pcm_encoder(CODEC_ID_PCM_S24LE_PLANAR, "pcm_s24le_planar",
                                                   "PCM signed 24-bit little-endian planar");
const Codec pcm_s32be_encoder =
    pcm_encoder(CODEC_ID_PCM_S32BE, "pcm_s32be", "PCM signed 32-bit big-endian");
const Codec pcm_s32le_encoder =
    pcm_encoder(CODEC_ID_PCM_S32LE, "pcm_s32le", "PCM signed 32-bit little-endian");
const Codec pcm_s32le_planar_encoder = pcm_encoder(CODEC_ID_PCM_S32LE_PLANAR, "pcm_s32le_planar",
                                                   "PCM signed 32-bit little-endian planar");
const Codec pcm_s64be_encoder =
    pcm_encoder(CODEC_ID_PCM_S64BE, "pcm_s64be", "PCM signed 64-bit big-endian");
const Codec pcm_s64le_encoder =
    pcm_encoder(CODEC_ID_PCM_S64LE, "pcm_s64le", "PCM signed 64-bit little-endian");
const Codec pcm_u8_encoder = pcm_encoder(CODEC_ID_PCM_U8, "pcm_u8", "PCM unsigned 8-bit");
const Codec pcm_u16be_encoder =
    pcm_encoder(CODEC_ID_PCM_U16BE, "pcm_u16be", "PCM unsigned 16-bit big-endian");
const Codec pcm_u16le_encoder =
    pcm_encoder(CODEC_ID_PCM_U16LE, "pcm_u16le", "PCM unsigned 16-bit little-endian");
const Codec pcm_u24be_encoder =
    pcm_encoder(CODEC_ID_PCM_U24BE, "pcm_u24be", "PCM unsigned 24-bit big-endian");
const Codec pcm_u24le_encoder =
    pcm_encoder(CODEC_ID_PCM_U24LE, "pcm_u24le", "PCM unsigned 24-bit little-endian");
const Codec pcm_u32be_encoder =
    pcm_encoder(CODEC_ID_PCM_U32BE, "pcm_u32be", "PCM unsigned 32-bit big-endian");
const Codec pcm_u32le_encoder =
    pcm_encoder(CODEC_ID_PCM_U32LE, "pcm_u32le", "PCM unsigned 32-bit little-endian");
// The floating-point encoders copy bit patterns as integers, so values outside -1 to 1, infinities
// and NaNs pass through without clipping.
const Codec pcm_f32be_encoder =
    pcm_encoder(CODEC_ID_PCM_F32BE, "pcm_f32be", "PCM 32-bit floating point big-endian");
const Codec pcm_f32le_encoder =
    pcm_encoder(CODEC_ID_PCM_F32LE, "pcm_f32le", "PCM 32-bit floating point little-endian");
const Codec pcm_f64be_encoder =
    pcm_encoder(CODEC_ID_PCM_F64BE, "pcm_f64be", "PCM 64-bit floating point big-endian");
const Codec pcm_f64le_encoder =
    pcm_encoder(CODEC_ID_PCM_F64LE, "pcm_f64le", "PCM 64-bit floating point little-endian");
// The three companded encoders take 16-bit frames and write one byte per sample, halving the data.
const Codec pcm_alaw_encoder =
    pcm_encoder(CODEC_ID_PCM_ALAW, "pcm_alaw", "PCM A-law / G.711 A-law");
const Codec pcm_mulaw_encoder =
    pcm_encoder(CODEC_ID_PCM_MULAW, "pcm_mulaw", "PCM mu-law / G.711 mu-law");
const Codec pcm_vidc_encoder = pcm_encoder(CODEC_ID_PCM_VIDC, "pcm_vidc", "PCM Archimedes VIDC");

const Codec pcm_s8_decoder = pcm_decoder(CODEC_ID_PCM_S8, "pcm_s8", "PCM signed 8-bit");
const Codec pcm_s8_planar_decoder =
    pcm_decoder(CODEC_ID_PCM_S8_PLANAR, "pcm_s8_planar", "PCM signed 8-bit planar");
const Codec pcm_s16be_decoder =
    pcm_decoder(CODEC_ID_PCM_S16BE, "pcm_s16be", "PCM signed 16-bit big-endian");
const Codec pcm_s16be_planar_decoder = pcm_decoder(CODEC_ID_PCM_S16BE_PLANAR, "pcm_s16be_planar",
                                                   "PCM signed 16-bit big-endian planar");
const Codec pcm_s16le_decoder =
    pcm_decoder(CODEC_ID_PCM_S16LE, "pcm_s16le", "PCM signed 16-bit little-endian");
const Codec pcm_s16le_planar_decoder = pcm_decoder(CODEC_ID_PCM_S16LE_PLANAR, "pcm_s16le_planar",
                                                   "PCM signed 16-bit little-endian planar");
const Codec pcm_s24daud_decoder =
    pcm_decoder(CODEC_ID_PCM_S24DAUD, "pcm_s24daud", "PCM D-Cinema audio signed 24-bit");
// The 24-bit decoders output 32-bit samples with the low byte zero and set bits_per_raw_sample to
// 24, which tells consumers how many bits are real.
const Codec pcm_s24be_decoder =
    pcm_decoder(CODEC_ID_PCM_S24BE, "pcm_s24be", "PCM signed 24-bit big-endian");
const Codec pcm_s24le_decoder =
    pcm_decoder(CODEC_ID_PCM_S24LE, "pcm_s24le", "PCM signed 24-bit little-endian");
const Codec pcm_s24le_planar_decoder = pcm_decoder(CODEC_ID_PCM_S24LE_PLANAR, "pcm_s24le_planar",
                                                   "PCM signed 24-bit little-endian planar");
const Codec pcm_s32be_decoder =
    pcm_decoder(CODEC_ID_PCM_S32BE, "pcm_s32be", "PCM signed 32-bit big-endian");
const Codec pcm_s32le_decoder =
    pcm_decoder(CODEC_ID_PCM_S32LE, "pcm_s32le", "PCM signed 32-bit little-endian");
const Codec pcm_s32le_planar_decoder = pcm_decoder(CODEC_ID_PCM_S32LE_PLANAR, "pcm_s32le_planar",
                                                   "PCM signed 32-bit little-endian planar");
const Codec pcm_s64be_decoder =
    pcm_decoder(CODEC_ID_PCM_S64BE, "pcm_s64be", "PCM signed 64-bit big-endian");
const Codec pcm_s64le_decoder =
    pcm_decoder(CODEC_ID_PCM_S64LE, "pcm_s64le", "PCM signed 64-bit little-endian");
// Decode only, as its row has no encode kernel.
const Codec pcm_sga_decoder = pcm_decoder(CODEC_ID_PCM_SGA, "pcm_sga", "PCM SGA");
const Codec pcm_u8_decoder = pcm_decoder(CODEC_ID_PCM_U8, "pcm_u8", "PCM unsigned 8-bit");
const Codec pcm_u16be_decoder =
    pcm_decoder(CODEC_ID_PCM_U16BE, "pcm_u16be", "PCM unsigned 16-bit big-endian");
const Codec pcm_u16le_decoder =
    pcm_decoder(CODEC_ID_PCM_U16LE, "pcm_u16le", "PCM unsigned 16-bit little-endian");
const Codec pcm_u24be_decoder =
    pcm_decoder(CODEC_ID_PCM_U24BE, "pcm_u24be", "PCM unsigned 24-bit big-endian");
const Codec pcm_u24le_decoder =
    pcm_decoder(CODEC_ID_PCM_U24LE, "pcm_u24le", "PCM unsigned 24-bit little-endian");
const Codec pcm_u32be_decoder =
    pcm_decoder(CODEC_ID_PCM_U32BE, "pcm_u32be", "PCM unsigned 32-bit big-endian");
const Codec pcm_u32le_decoder =
    pcm_decoder(CODEC_ID_PCM_U32LE, "pcm_u32le", "PCM unsigned 32-bit little-endian");
const Codec pcm_f32be_decoder =
    pcm_decoder(CODEC_ID_PCM_F32BE, "pcm_f32be", "PCM 32-bit floating point big-endian");
const Codec pcm_f32le_decoder =
    pcm_decoder(CODEC_ID_PCM_F32LE, "pcm_f32le", "PCM 32-bit floating point little-endian");
const Codec pcm_f64be_decoder =
    pcm_decoder(CODEC_ID_PCM_F64BE, "pcm_f64be", "PCM 64-bit floating point big-endian");
const Codec pcm_f64le_decoder =
    pcm_decoder(CODEC_ID_PCM_F64LE, "pcm_f64le", "PCM 64-bit floating point little-endian");
// Also decode only. The smallest accepted packet is 5 bytes per channel, which yields two samples
// for each.
const Codec pcm_lxf_decoder =
    pcm_decoder(CODEC_ID_PCM_LXF, "pcm_lxf", "PCM signed 20-bit little-endian planar");
const Codec pcm_alaw_decoder =
    pcm_decoder(CODEC_ID_PCM_ALAW, "pcm_alaw", "PCM A-law / G.711 A-law");
const Codec pcm_mulaw_decoder =
    pcm_decoder(CODEC_ID_PCM_MULAW, "pcm_mulaw", "PCM mu-law / G.711 mu-law");
const Codec pcm_vidc_decoder = pcm_decoder(CODEC_ID_PCM_VIDC, "pcm_vidc", "PCM Archimedes VIDC");
// Stored words are 32-bit integers despite the name, and the scale comes from
// bits_per_coded_sample on the context. This record and the next therefore decode alike when given
// the same bit count.
const Codec pcm_f16le_decoder =
    pcm_decoder(CODEC_ID_PCM_F16LE, "pcm_f16le", "PCM 16.8 floating point little-endian");
const Codec pcm_f24le_decoder =
    pcm_decoder(CODEC_ID_PCM_F24LE, "pcm_f24le", "PCM 24.0 floating point little-endian");

} // namespace zm::detail
