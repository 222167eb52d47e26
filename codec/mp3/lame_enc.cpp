/*
 * Encodes PCM to MP3 with LAME and cuts its byte stream into packets of one MP3 frame. run_lame
 * appends whatever LAME writes to the bytes vector, next_frame reads the header at its front to
 * find the frame's length, and libmp3lame_encode takes that frame off and gives it to the audio
 * clock for the packet. Input and output are not in step: a call may give no packet, or leave
 * further frames for later calls. After the last input, calls with a null frame flush LAME once
 * and then empty the vector.
 */
#include <lame/lame.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/audio_encoder_clock.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/mp3/mp3_codecs.h"
#include "codec/mp3/mp3_header.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {

namespace {

// Samples an MP3 decoder gives out before the first coded one.
constexpr int DECODER_DELAY = 528 + 1;
// Lambda units of one quantiser step in global_quality.
constexpr int QP_LAMBDA = 118;

// The options are written into the int fields by offset, so those fields must match LAME_OPTIONS.
// The encoder handle and the vector are made in libmp3lame_init and released in libmp3lame_close.
struct LameEncoderState {
    const Class *av_class;
    int reservoir;
    int joint_stereo;
    int abr;
    lame_global_flags *gf;
    std::vector<uint8_t> *bytes; // coded bytes not yet cut into frames
    AudioEncoderClock clock;
    bool flushed;
};

constexpr int LAME_FLAGS = OPTION_ENCODING | OPTION_AUDIO;
constexpr Option LAME_OPTIONS[] = {
    {"reservoir",
     "use bit reservoir",
     offsetof(LameEncoderState, reservoir),
     OPT_TYPE_BOOL,
     {.i64 = 1},
     0,
     1,
     LAME_FLAGS,
     nullptr},
    {"joint_stereo",
     "use joint stereo",
     offsetof(LameEncoderState, joint_stereo),
     OPT_TYPE_BOOL,
     {.i64 = 1},
     0,
     1,
     LAME_FLAGS,
     nullptr},
    {"abr",
     "use ABR",
     offsetof(LameEncoderState, abr),
     OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     LAME_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class LAME_CLASS = codec_private_class("libmp3lame", LAME_OPTIONS);

constexpr int LAME_SAMPLE_FMTS[] = {SAMPLE_FMT_FLTP, SAMPLE_FMT_S16P, SAMPLE_FMT_NONE};
constexpr int LAME_SAMPLE_RATES[] = {44100, 48000, 32000, 22050, 24000,
                                     16000, 11025, 12000, 8000,  0};
constexpr ChannelLayout LAME_LAYOUTS[] = {layout_native(CH_LAYOUT_MONO),
                                          layout_native(CH_LAYOUT_STEREO), ChannelLayout{}};
// The counts leave out the closing entry of each list: 2 sample formats, 9 rates and 2 layouts.
constexpr ConfigLists LAME_LISTS = {nullptr,           0, LAME_SAMPLE_FMTS, 2,
                                    LAME_SAMPLE_RATES, 9, LAME_LAYOUTS,     2};

int libmp3lame_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                                const void **out, int *count)
{
    return config_lists_answer(LAME_LISTS, kind, out, count);
}

// LAME reports through callbacks without a context: its messages go to our log unattributed
// rather than straight to standard error.
void lame_error(const char *fmt, va_list args)
{
    log_message_v(nullptr, LOG_ERROR, fmt, args);
}

void lame_debug(const char *fmt, va_list args)
{
    log_message_v(nullptr, LOG_DEBUG, fmt, args);
}

int configure(CodecContext *ctx, LameEncoderState *st)
{
    lame_global_flags *gf = st->gf;
    lame_set_errorf(gf, lame_error);
    lame_set_debugf(gf, lame_debug);
    lame_set_msgf(gf, lame_debug);
    const int channels = ctx->ch_layout.nb_channels;
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : st->joint_stereo ? JOINT_STEREO : STEREO);
    lame_set_in_samplerate(gf, ctx->sample_rate);
    // Setting the output rate to the input rate keeps LAME from choosing a lower one and
    // resampling, which would make the frame size and timing disagree with ctx->sample_rate.
    lame_set_out_samplerate(gf, ctx->sample_rate);
    lame_set_quality(gf, ctx->compression_level < 0 ? 5 : ctx->compression_level);
    // Constant quality wins over a bit rate. The scale is LAME's VBR quality, where lower is
    // better: a global_quality of 472 gives 472 / 118 = 4.0. With neither set, LAME's own default
    // rate stays.
    if (ctx->flags & CODEC_FLAG_QSCALE) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, float(ctx->global_quality) / QP_LAMBDA);
    } else if (ctx->bit_rate > 0) {
        // LAME counts in kbit/s, so 128000 becomes 128 and a remainder below 1000 is dropped.
        const int kbps = int(ctx->bit_rate / 1000);
        if (st->abr) {
            lame_set_VBR(gf, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps(gf, kbps);
        } else {
            lame_set_brate(gf, kbps);
        }
    }
    lame_set_bWriteVbrTag(gf, 0); // a tag frame needs rewriting the file's start
    lame_set_disable_reservoir(gf, !st->reservoir);
    // This call checks the settings and puts them into effect, so every setter has to come before
    // it.
    if (lame_init_params(gf) < 0) {
        log_message(ctx, LOG_ERROR, "LAME refused the settings (bit rate %lld, rate %d)\n",
                    static_cast<long long>(ctx->bit_rate), ctx->sample_rate);
        return -EINVAL;
    }
    return 0;
}

int libmp3lame_init(CodecContext *ctx)
{
    auto *st = static_cast<LameEncoderState *>(ctx->priv_data);
    if (ctx->ch_layout.nb_channels < 1 || ctx->ch_layout.nb_channels > 2) {
        log_message(ctx, LOG_ERROR, "MP3 codes 1 or 2 channels\n");
        return -EINVAL;
    }
    st->bytes = new (std::nothrow) std::vector<uint8_t>;
    st->gf = lame_init();
    // If just one of the two was made, it stays in the state, where libmp3lame_close releases it.
    if (!st->bytes || !st->gf)
        return -ENOMEM;
    int ret = configure(ctx, st);
    if (ret < 0)
        return ret;
    ctx->frame_size = lame_get_framesize(st->gf);
    // The padding is the encoder's delay plus the decoder's: with LAME's usual 576 samples, 576 +
    // 529 = 1105.
    ctx->initial_padding = lame_get_encoder_delay(st->gf) + DECODER_DELAY;
    // Read back after configure(), since LAME may have picked the rate itself.
    ctx->bit_rate = int64_t{lame_get_brate(st->gf)} * 1000;
    audio_clock_init(&st->clock, ctx->initial_padding, 0);
    return 0;
}

// Runs LAME on one frame (or flushes it) and keeps what it wrote.
int run_lame(CodecContext *ctx, LameEncoderState *st, const Frame *frame)
{
    const int samples = frame ? frame->nb_samples : 0;
    // For 1152 samples this is 1440 + 7200 = 8640 bytes; a flush has 0 samples and gets 7200.
    const size_t room = size_t(samples) * 5 / 4 + 7200; // LAME's worst case
    std::vector<uint8_t> &bytes = *st->bytes;
    const size_t at = bytes.size();
    bytes.resize(at + room);
    // Taken after the resize, which may move the vector's storage.
    uint8_t *out = bytes.data() + at;
    int n;
    if (!frame) {
        n = lame_encode_flush(st->gf, out, int(room));
    } else if (ctx->sample_fmt == SAMPLE_FMT_FLTP) {
        const auto *l = reinterpret_cast<const float *>(frame->extended_data[0]);
        // For mono the left channel is passed twice, as LAME's call takes two pointers. This
        // variant expects floats scaled to -1..1.
        const auto *r = ctx->ch_layout.nb_channels > 1
                            ? reinterpret_cast<const float *>(frame->extended_data[1])
                            : l;
        n = lame_encode_buffer_ieee_float(st->gf, l, r, samples, out, int(room));
    } else {
        const auto *l = reinterpret_cast<const short *>(frame->extended_data[0]);
        const auto *r = ctx->ch_layout.nb_channels > 1
                            ? reinterpret_cast<const short *>(frame->extended_data[1])
                            : l;
        n = lame_encode_buffer(st->gf, l, r, samples, out, int(room));
    }
    if (n < 0) {
        // Drops the room added above, so the vector again ends with the last bytes LAME really
        // wrote.
        bytes.resize(at);
        log_message(ctx, LOG_ERROR, "LAME encoding error %d\n", n);
        return ERR_EXTERNAL;
    }
    bytes.resize(at + size_t(n));
    return 0;
}

// The next whole frame at the start of the kept bytes: 1 with its size, 0 when incomplete.
int next_frame(CodecContext *ctx, LameEncoderState *st, Mp3FrameInfo *info)
{
    const std::vector<uint8_t> &bytes = *st->bytes;
    if (bytes.size() < MP3_HEADER_SIZE)
        return 0;
    // The vector starts on a frame boundary because libmp3lame_encode removes whole frames. A
    // header that doesn't parse therefore means that the two have fallen out of step.
    if (!mp3_frame_info(bytes.data(), info)) {
        log_message(ctx, LOG_ERROR, "LAME wrote no frame header\n");
        return ERR_BUG;
    }
    return bytes.size() >= size_t(info->bytes) ? 1 : 0;
}

int libmp3lame_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<LameEncoderState *>(ctx->priv_data);
    int ret;
    if (frame) {
        if ((ret = audio_frame_check(ctx, frame)) < 0)
            return ret;
        audio_clock_input(&st->clock, frame, frame->nb_samples);
        if ((ret = run_lame(ctx, st, frame)) < 0)
            return ret;
    } else if (!st->flushed) {
        // Set before the flush, so that later null-frame calls skip LAME and just hand out what is
        // kept, one frame per call, until none is whole.
        st->flushed = true;
        if ((ret = run_lame(ctx, st, nullptr)) < 0)
            return ret;
    }
    Mp3FrameInfo info;
    if ((ret = next_frame(ctx, st, &info)) <= 0)
        return ret;
    ret = audio_clock_emit(ctx, &st->clock, pkt, st->bytes->data(), info.bytes, info.samples);
    // Must follow audio_clock_emit, which is given a pointer into this vector. It also runs when
    // that call fails: the frame is lost, but the vector still starts at a header.
    st->bytes->erase(st->bytes->begin(), st->bytes->begin() + info.bytes);
    if (ret < 0)
        return ret;
    *got_packet = 1;
    return 0;
}

int libmp3lame_close(CodecContext *ctx)
{
    auto *st = static_cast<LameEncoderState *>(ctx->priv_data);
    // Copes with a partly finished init, and the nulls stored afterwards make a second call do
    // nothing.
    if (st->gf)
        lame_close(st->gf);
    st->gf = nullptr;
    delete st->bytes;
    st->bytes = nullptr;
    return 0;
}

// A default bit rate of 0 lets configure() tell "not set" from a chosen rate.
constexpr CodecDefault LAME_DEFAULTS[] = {
    {"b", "0"},
    {nullptr, nullptr},
};

constexpr Codec libmp3lame_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_AUDIO, CODEC_ID_MP3, "libmp3lame",
                              "libmp3lame MP3 (MPEG audio layer 3)", sizeof(LameEncoderState),
                              &LAME_CLASS, {libmp3lame_init, libmp3lame_close, nullptr},
                              libmp3lame_encode);
    // run_lame goes by nb_samples, so a last frame shorter than frame_size needs no padding first.
    c.capabilities |= CODEC_CAP_SMALL_LAST_FRAME;
    c.defaults = LAME_DEFAULTS;
    c.get_supported_config = libmp3lame_supported_config;
    return c;
}

} // namespace

const Codec libmp3lame_encoder = libmp3lame_encoder_record();

} // namespace zm::detail
