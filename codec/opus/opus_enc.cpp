/*
 * Encodes interleaved float or 16-bit audio into Opus packets of one fixed duration. Init checks
 * the layout and duration, creates the encoder, applies the options and writes the stream layout
 * the library chose into an Opus header in extradata. Each frame is then padded to full length if
 * short, put into Vorbis channel order if it has more than two channels, encoded, and passed to
 * the audio clock that issues the packet. Once input ends, frames of silence are encoded until the
 * clock owes nothing more. The silence buffer doubles as the padding buffer, so it must be all
 * zero again after each short frame.
 */
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/audio_encoder_clock.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/external/vorbis_order.h"
#include "codec/external/xiph_channels.h"
#include "codec/private_class.h"
#include "codec/opus/opus_codecs.h"
#include "codec/opus/opus_header.h"
#include "codec/packet/packet.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace zm::detail {

namespace {

constexpr int OPUS_RATE = 48000;
// The most one Opus packet of every stream can hold.
constexpr int MAX_PACKET_BYTES = (1275 * 3 + 7) * OPUS_MAX_CHANNELS;

// The option table below writes application, frame_duration, vbr, packet_loss and fec by offset;
// init creates the rest.
struct OpusEncoderState {
    const Class *av_class;
    // One of the OPUS_APPLICATION_ constants, handed to the library when the encoder is created.
    int application;
    float frame_duration; // milliseconds
    int vbr;
    int packet_loss;
    int fec;
    OpusMSEncoder *enc;
    AudioEncoderClock clock;
    // All zero between calls; frame_input writes to it and libopus_encode wipes it.
    std::vector<uint8_t> *silence;   // one frame, for padding and draining
    std::vector<uint8_t> *reordered; // one frame in Vorbis channel order (3 or more channels)
};

constexpr int OPUS_FLAGS = OPTION_ENCODING | OPTION_AUDIO;
// The named constants belong to the option with the same unit string, so "voip" is a value of
// application and "off" a value of vbr.
constexpr Option OPUS_OPTIONS[] = {
    {"application",
     "Intended application type",
     offsetof(OpusEncoderState, application),
     OPT_TYPE_INT,
     {.i64 = OPUS_APPLICATION_AUDIO},
     OPUS_APPLICATION_VOIP,
     OPUS_APPLICATION_RESTRICTED_LOWDELAY,
     OPUS_FLAGS,
     "application"},
    {"voip",
     "Favor improved speech intelligibility",
     0,
     OPT_TYPE_CONST,
     {.i64 = OPUS_APPLICATION_VOIP},
     0,
     0,
     OPUS_FLAGS,
     "application"},
    {"audio",
     "Favor faithfulness to the input",
     0,
     OPT_TYPE_CONST,
     {.i64 = OPUS_APPLICATION_AUDIO},
     0,
     0,
     OPUS_FLAGS,
     "application"},
    {"lowdelay",
     "Restrict to only the lowest delay modes",
     0,
     OPT_TYPE_CONST,
     {.i64 = OPUS_APPLICATION_RESTRICTED_LOWDELAY},
     0,
     0,
     OPUS_FLAGS,
     "application"},
    {"frame_duration",
     "Duration of a frame in milliseconds",
     offsetof(OpusEncoderState, frame_duration),
     OPT_TYPE_FLOAT,
     {.dbl = 20.0},
     2.5,
     120.0,
     OPUS_FLAGS,
     nullptr},
    {"packet_loss",
     "Expected packet loss percentage",
     offsetof(OpusEncoderState, packet_loss),
     OPT_TYPE_INT,
     {.i64 = 0},
     0,
     100,
     OPUS_FLAGS,
     nullptr},
    {"fec",
     "Enable inband FEC. Expected packet loss must be non-zero",
     offsetof(OpusEncoderState, fec),
     OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     OPUS_FLAGS,
     nullptr},
    {"vbr",
     "Variable bit rate mode",
     offsetof(OpusEncoderState, vbr),
     OPT_TYPE_INT,
     {.i64 = 1},
     0,
     2,
     OPUS_FLAGS,
     "vbr"},
    {"off", "Use constant bit rate", 0, OPT_TYPE_CONST, {.i64 = 0}, 0, 0, OPUS_FLAGS, "vbr"},
    {"on", "Use variable bit rate", 0, OPT_TYPE_CONST, {.i64 = 1}, 0, 0, OPUS_FLAGS, "vbr"},
    {"constrained", "Use constrained VBR", 0, OPT_TYPE_CONST, {.i64 = 2}, 0, 0, OPUS_FLAGS, "vbr"},
    OPTION_END,
};

constexpr Class OPUS_CLASS = codec_private_class("libopus", OPUS_OPTIONS);

constexpr int OPUS_SAMPLE_FMTS[] = {SAMPLE_FMT_FLT, SAMPLE_FMT_S16, SAMPLE_FMT_NONE};
// The rates the Opus encoder accepts as input; the 0 ends the list.
constexpr int OPUS_SAMPLE_RATES[] = {48000, 24000, 16000, 12000, 8000, 0};
// Mono and stereo in one stream (mapping family 0); 3 to 8 channels in the Vorbis layouts of
// mapping family 1.
constexpr ChannelLayout OPUS_LAYOUTS[] = {
    layout_native(CH_LAYOUT_MONO),    layout_native(CH_LAYOUT_STEREO),
    layout_native(CH_LAYOUT_3POINT0), layout_native(CH_LAYOUT_QUAD),
    layout_native(CH_LAYOUT_5POINT0), layout_native(CH_LAYOUT_5POINT1),
    layout_native(CH_LAYOUT_6POINT1), layout_native(CH_LAYOUT_7POINT1),
    ChannelLayout{}};
// The counts leave out the end markers: 2 formats, 5 rates, 8 layouts. They have to be changed
// together with the arrays.
constexpr ConfigLists OPUS_LISTS = {nullptr,           0, OPUS_SAMPLE_FMTS, 2,
                                    OPUS_SAMPLE_RATES, 5, OPUS_LAYOUTS,     8};

// The answer comes from fixed tables and does not depend on the context.
int libopus_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return config_lists_answer(OPUS_LISTS, kind, out, count);
}

// Opus frames last 2.5, 5, 10, 20, 40, 60, 80, 100 or 120 ms.
int frame_samples(CodecContext *ctx, float duration_ms)
{
    constexpr float DURATIONS[] = {2.5f, 5, 10, 20, 40, 60, 80, 100, 120};
    // The option is a float, so it is matched with a small tolerance and the exact table value is
    // used: 2.5004 counts as 2.5. At 48 kHz, 20 ms gives 960 samples; at 8 kHz, 2.5 ms gives 20.
    for (float d : DURATIONS)
        if (std::fabs(duration_ms - d) < 1e-3f)
            return static_cast<int>(std::lround(double(d) * ctx->sample_rate / 1000.0));
    log_message(ctx, LOG_ERROR,
                "Invalid frame duration: %g.\nFrame duration must be exactly one of: 2.5, 5, 10, "
                "20, 40, 60, 80, 100 or 120.\n",
                double(duration_ms));
    // Negative, so that init can tell it from a sample count.
    return -EINVAL;
}

int apply_settings(CodecContext *ctx, OpusEncoderState *st)
{
    int ret = OPUS_OK;
    // Zero or less leaves the choice to the library. The cap is applied in 64 bits before
    // narrowing: 5000000000 becomes 1024000 instead of overflowing an int.
    const int bitrate = ctx->bit_rate > 0
                            ? static_cast<int>(std::min<int64_t>(ctx->bit_rate, 512000 * 2))
                            : OPUS_AUTO;
    if (ctx->bit_rate > 0 && ctx->bit_rate < 500) {
        log_message(ctx, LOG_ERROR, "The bit rate %lld bps is below what Opus can code\n",
                    static_cast<long long>(ctx->bit_rate));
        return -EINVAL;
    }
    // OPUS_OK is 0 and errors are negative, so OR-ing the results leaves a nonzero value if any
    // call failed. The single codes are lost, hence the general message below.
    ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_BITRATE(bitrate));
    ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_VBR(st->vbr != 0));
    if (st->vbr == 2)
        ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_VBR_CONSTRAINT(1));
    // A negative level keeps the library's own default; levels above 10, the highest complexity
    // Opus has, are lowered to 10.
    if (ctx->compression_level >= 0)
        ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_COMPLEXITY(std::min(ctx->compression_level, 10)));
    ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_PACKET_LOSS_PERC(st->packet_loss));
    // In-band error correction costs bits and has an effect only with a nonzero expected loss, set
    // just above.
    ret |= opus_multistream_encoder_ctl(st->enc, OPUS_SET_INBAND_FEC(st->fec));
    if (ret != OPUS_OK) {
        log_message(ctx, LOG_ERROR, "Unable to set the Opus encoder settings\n");
        return ERR_EXTERNAL;
    }
    return 0;
}

// Replaces extradata with a header built from the stream layout that create_encoder stored in
// head, so a decoder splits the packets the way they were coded.
int write_header(CodecContext *ctx, OpusHead &head, int pre_skip)
{
    mem_free(ctx->extradata);
    // Cleared before the allocation, so a failure leaves a size of 0 beside the null pointer.
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(OPUS_HEAD_MAX_SIZE + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    // Counted in 48 kHz samples whatever the input rate is, while input_rate only records the
    // original rate.
    head.pre_skip = pre_skip;
    head.input_rate = static_cast<uint32_t>(ctx->sample_rate);
    ctx->extradata_size = opus_head_write(ctx->extradata, head);
    return 0;
}

// Channels beyond stereo only in the family's own layouts: others would be coded in the
// wrong places.
bool layout_supported(const CodecContext *ctx)
{
    const int channels = ctx->ch_layout.nb_channels;
    if (channels < 1 || channels > OPUS_MAX_CHANNELS)
        return false;
    // One or two channels are coded in the order given, so their layout is not examined.
    if (channels <= 2)
        return true;
    // The native order and the exact speaker mask are both needed, because vorbis_ordered picks
    // positions from the channel count alone.
    return ctx->ch_layout.order == CHANNEL_ORDER_NATIVE &&
           ctx->ch_layout.mask == xiph_channel_mask(channels);
}

int create_encoder(CodecContext *ctx, OpusEncoderState *st, OpusHead *head)
{
    const int channels = ctx->ch_layout.nb_channels;
    *head = {};
    head->channels = channels;
    // Stereo gets family 0 and a short header; 6 channels get family 1 and a header with a mapping
    // table.
    head->family = channels > 2 ? 1 : 0;
    int err = OPUS_OK;
    // The library decides how channels are paired into streams and fills in streams, coupled and
    // mapping, which write_header later stores.
    st->enc = opus_multistream_surround_encoder_create(ctx->sample_rate, channels, head->family,
                                                       &head->streams, &head->coupled,
                                                       head->mapping, st->application, &err);
    if (!st->enc) {
        log_message(ctx, LOG_ERROR, "Unable to create the Opus encoder: %s\n", opus_strerror(err));
        return err == OPUS_ALLOC_FAIL ? -ENOMEM : -EINVAL;
    }
    return 0;
}

int libopus_encode_init(CodecContext *ctx)
{
    auto *st = static_cast<OpusEncoderState *>(ctx->priv_data);
    const int channels = ctx->ch_layout.nb_channels;
    // Layout and duration are checked before anything is allocated.
    if (!layout_supported(ctx)) {
        char name[64];
        layout_describe(&ctx->ch_layout, name, sizeof name);
        log_message(ctx, LOG_ERROR, "Opus cannot code the channel layout %s\n", name);
        return ERR_PATCHWELCOME;
    }
    const int samples = frame_samples(ctx, st->frame_duration);
    if (samples < 0)
        return samples;
    // Carries the library's stream layout from create_encoder to write_header.
    OpusHead head;
    int ret = create_encoder(ctx, st, &head);
    if (ret < 0 || (ret = apply_settings(ctx, st)) < 0)
        return ret;
    int lookahead = 0;
    opus_multistream_encoder_ctl(st->enc, OPUS_GET_LOOKAHEAD(&lookahead));
    // Callers must deliver frames of this many samples; only a short one is padded.
    ctx->frame_size = samples;
    // Priming in output samples, which are always at 48 kHz.
    ctx->initial_padding = static_cast<int>(int64_t{lookahead} * OPUS_RATE / ctx->sample_rate);
    audio_clock_init(&st->clock, lookahead, OPUS_RATE);
    // For 20 ms of stereo float at 48 kHz this is 960 * 2 * 4 = 7680 bytes.
    const size_t frame_bytes = size_t(samples) * channels * bytes_per_sample(ctx->sample_fmt);
    // The vector starts zeroed, and zero bytes are silence in both sample formats.
    st->silence = new (std::nothrow) std::vector<uint8_t>(frame_bytes);
    if (!st->silence)
        return -ENOMEM;
    // Mono and stereo leave this null, which holds up because vorbis_ordered returns before using
    // it for them.
    if (channels > 2 && !(st->reordered = new (std::nothrow) std::vector<uint8_t>(frame_bytes)))
        return -ENOMEM;
    return write_header(ctx, head, ctx->initial_padding);
}

// Family 1 codes the channels in Vorbis order.
const uint8_t *vorbis_ordered(CodecContext *ctx, OpusEncoderState *st, const uint8_t *in)
{
    const int channels = ctx->ch_layout.nb_channels;
    // The input pointer itself is returned, with no copy made.
    if (channels <= 2)
        return in;
    const size_t bytes = size_t(bytes_per_sample(ctx->sample_fmt));
    int to[OPUS_MAX_CHANNELS];
    // The slot each native channel moves to, worked out once per call and not per sample. With 3
    // channels, native 1 (right) goes to slot 2 and native 2 (centre) to slot 1.
    for (int ch = 0; ch < channels; ch++)
        to[ch] = vorbis_channel_of(channels, ch);
    uint8_t *out = st->reordered->data();
    // Reads a full frame regardless of how many samples the caller had, so the input must already
    // have been through frame_input.
    for (int i = 0; i < ctx->frame_size; i++) {
        const uint8_t *src = in + size_t(i) * channels * bytes;
        uint8_t *dst = out + size_t(i) * channels * bytes;
        // Samples are moved as raw bytes, so one loop serves both formats.
        for (int ch = 0; ch < channels; ch++)
            std::memcpy(dst + size_t(to[ch]) * bytes, src + size_t(ch) * bytes, bytes);
    }
    return out;
}

// The samples of `frame`, padded with silence to a whole Opus frame when it is short.
const uint8_t *frame_input(CodecContext *ctx, OpusEncoderState *st, const Frame *frame)
{
    // Draining: a whole frame of silence pushes out what the encoder still holds back.
    if (!frame)
        return st->silence->data();
    // A full frame is used in place, without a copy.
    if (frame->nb_samples == ctx->frame_size)
        return frame->data[0];
    const size_t bytes =
        size_t(frame->nb_samples) * ctx->ch_layout.nb_channels * bytes_per_sample(ctx->sample_fmt);
    // Overwrites only the start of the zeroed buffer: 400 samples in a 960-sample frame leave 560
    // of silence. The buffer holds one frame, so nb_samples must not exceed frame_size.
    std::memcpy(st->silence->data(), frame->data[0], bytes);
    return st->silence->data();
}

int libopus_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<OpusEncoderState *>(ctx->priv_data);
    if (frame) {
        if (int ret = audio_frame_check(ctx, frame); ret < 0)
            return ret;
        // The clock is given the real sample count, not the padded one.
        audio_clock_input(&st->clock, frame, frame->nb_samples);
    } else if (!audio_clock_owes(&st->clock)) {
        return 0; // fully drained
    }
    // Room for the largest packet: 1275 * 3 + 7 = 3832 bytes for each possible channel.
    uint8_t out[MAX_PACKET_BYTES];
    // Padding comes first, since the reordering needs a full frame.
    const uint8_t *in = vorbis_ordered(ctx, st, frame_input(ctx, st, frame));
    const int n =
        ctx->sample_fmt == SAMPLE_FMT_FLT
            ? opus_multistream_encode_float(st->enc, reinterpret_cast<const float *>(in),
                                            ctx->frame_size, out, sizeof(out))
            : opus_multistream_encode(st->enc, reinterpret_cast<const opus_int16 *>(in),
                                      ctx->frame_size, out, sizeof(out));
    // The padding copy left audio in the silence buffer. It is wiped only after encoding, which
    // may read from it, and before the error check, so that a failed call does not leak old
    // samples into later frames.
    if (frame && frame->nb_samples != ctx->frame_size)
        std::memset(st->silence->data(), 0, st->silence->size());
    if (n < 0) {
        log_message(ctx, LOG_ERROR, "Error encoding frame: %s\n", opus_strerror(n));
        return ERR_EXTERNAL;
    }
    int ret = audio_clock_emit(ctx, &st->clock, pkt, out, n, ctx->frame_size);
    if (ret < 0)
        return ret;
    *got_packet = 1;
    return 0;
}

// The pointers are reset after being freed, so the state keeps none that dangle.
int libopus_encode_close(CodecContext *ctx)
{
    auto *st = static_cast<OpusEncoderState *>(ctx->priv_data);
    opus_multistream_encoder_destroy(st->enc);
    st->enc = nullptr;
    delete st->silence;
    st->silence = nullptr;
    delete st->reordered;
    st->reordered = nullptr;
    return 0;
}

// A bit rate of 0 makes apply_settings choose OPUS_AUTO; level 10 asks for the highest complexity.
constexpr CodecDefault OPUS_DEFAULTS[] = {
    {"b", "0"},
    {"compression_level", "10"},
    {nullptr, nullptr},
};

constexpr Codec libopus_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_AUDIO, CODEC_ID_OPUS, "libopus", "libopus Opus",
                              sizeof(OpusEncoderState), &OPUS_CLASS,
                              {libopus_encode_init, libopus_encode_close, nullptr}, libopus_encode);
    // The last frame may be shorter than frame_size, as frame_input pads it.
    c.capabilities |= CODEC_CAP_SMALL_LAST_FRAME;
    c.defaults = OPUS_DEFAULTS;
    c.get_supported_config = libopus_supported_config;
    return c;
}

} // namespace

const Codec libopus_encoder = libopus_encoder_record();

} // namespace zm::detail
