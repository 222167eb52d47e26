/*
 * Encodes 16-bit interleaved PCM to AAC-LC through the VisualOn library, 1024 samples per channel
 * at a time. Init checks the settings, opens the library and writes the stream configuration to
 * extradata. Each encode call then feeds one whole frame, padded with silence if need be, and
 * takes one coded frame back. The audio clock in the private state is told of every input frame,
 * decides how long draining goes on and turns the coded bytes into the packet.
 */
#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "codec/aac/aac_codecs.h"
#include "codec/aac/aac_config.h"
#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/audio_encoder_clock.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace zm::detail {

namespace {

constexpr int AAC_FRAME = 1024;
// The transform's overlap with the frame before (1024) and the encoder's look-ahead (576).
constexpr int ENCODER_DELAY = 1600;
constexpr int MAX_FRAME_BYTES = 6144 / 8 * 2; // the most an AAC frame of 2 channels may use

// The memory operators live here, not on init's stack, because the library is given their address.
// The silence buffer is owned by this state: init creates it and close deletes it.
struct VoAacState {
    VO_AUDIO_CODECAPI api;
    VO_HANDLE handle;
    VO_MEM_OPERATOR mem;
    AudioEncoderClock clock;
    std::vector<int16_t> *silence;
};

constexpr int VO_SAMPLE_FMTS[] = {SAMPLE_FMT_S16, SAMPLE_FMT_NONE};
constexpr int VO_SAMPLE_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  0};
constexpr ChannelLayout VO_LAYOUTS[] = {layout_native(CH_LAYOUT_MONO),
                                        layout_native(CH_LAYOUT_STEREO), ChannelLayout{}};
// The counts leave out the closing entry of each list: 1 format, 12 rates, 2 layouts.
constexpr ConfigLists VO_LISTS = {nullptr,         0,  VO_SAMPLE_FMTS, 1,
                                  VO_SAMPLE_RATES, 12, VO_LAYOUTS,     2};

int libvo_aacenc_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                                  const void **out, int *count)
{
    return config_lists_answer(VO_LISTS, kind, out, count);
}

int write_config(CodecContext *ctx)
{
    mem_free(ctx->extradata);
    // Cleared before the allocation, so a failure leaves a null pointer with size 0 and not a
    // stale length.
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(AAC_LC_CONFIG_SIZE + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    // The result can be ignored: init has already refused rates outside the table and channel
    // counts other than 1 or 2.
    aac_lc_config_write(ctx->extradata, ctx->sample_rate, ctx->ch_layout.nb_channels);
    ctx->extradata_size = AAC_LC_CONFIG_SIZE;
    return 0;
}

int libvo_aacenc_init(CodecContext *ctx)
{
    auto *st = static_cast<VoAacState *>(ctx->priv_data);
    const int channels = ctx->ch_layout.nb_channels;
    if (channels < 1 || channels > 2 || aac_sample_rate_index(ctx->sample_rate) < 0) {
        log_message(ctx, LOG_ERROR, "VisualOn AAC codes 1 or 2 channels at the MPEG-4 rates\n");
        return -EINVAL;
    }
    // With no bit rate set, each channel gets 64000, so stereo runs at 128000. The range check
    // below covers the default too.
    const int64_t bit_rate = ctx->bit_rate > 0 ? ctx->bit_rate : 64000 * channels;
    if (bit_rate < 8000 || bit_rate > 320000) {
        log_message(ctx, LOG_ERROR, "Bit rate %lld is out of range 8000..320000\n",
                    static_cast<long long>(bit_rate));
        return -EINVAL;
    }
    st->silence = new (std::nothrow) std::vector<int16_t>(size_t(AAC_FRAME) * channels);
    if (!st->silence)
        return -ENOMEM;
    // Fills the function table, so it must come before any call through st->api.
    voGetAACEncAPI(&st->api);
    st->mem = {cmnMemAlloc, cmnMemFree, cmnMemSet, cmnMemCopy, cmnMemCheck, nullptr, nullptr};
    VO_CODEC_INIT_USERDATA user = {};
    user.memflag = VO_IMF_USERMEMOPERATOR;
    user.memData = &st->mem;
    if (st->api.Init(&st->handle, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE) {
        // Close calls Uninit on any non-null handle, so a failed Init must leave null here.
        st->handle = nullptr;
        return ERR_EXTERNAL;
    }
    // The final 0 turns ADTS headers off. The packets are raw AAC, and a decoder needs the
    // configuration from extradata.
    AACENC_PARAM params = {ctx->sample_rate, int(bit_rate), short(channels), 0};
    if (st->api.SetParam(st->handle, VO_PID_AAC_ENCPARAM, &params) != VO_ERR_NONE) {
        log_message(ctx, LOG_ERROR, "Unable to set the encoding parameters\n");
        return -EINVAL;
    }
    ctx->bit_rate = bit_rate;
    ctx->frame_size = AAC_FRAME;
    ctx->initial_padding = ENCODER_DELAY;
    audio_clock_init(&st->clock, ctx->initial_padding, 0);
    return write_config(ctx);
}

// The frame's samples, padded with silence to a whole AAC frame when it is short.
const int16_t *frame_input(CodecContext *ctx, VoAacState *st, const Frame *frame)
{
    std::vector<int16_t> &pad = *st->silence;
    // Cleared on each call, as an earlier short frame may have left its samples here.
    std::fill(pad.begin(), pad.end(), int16_t{0});
    if (!frame)
        return pad.data();
    // A full frame is handed over in place, without a copy.
    if (frame->nb_samples == AAC_FRAME)
        return reinterpret_cast<const int16_t *>(frame->data[0]);
    // The buffer holds one AAC frame, so nb_samples must not exceed 1024. For 400 stereo samples
    // this copies 1600 bytes and the other 2496 stay zero.
    std::memcpy(pad.data(), frame->data[0],
                size_t(frame->nb_samples) * ctx->ch_layout.nb_channels * sizeof(int16_t));
    return pad.data();
}

// A null frame means draining: each such call pushes a frame of silence to bring out delayed
// audio, for as long as the clock still owes output.
int libvo_aacenc_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<VoAacState *>(ctx->priv_data);
    int ret;
    if (frame) {
        if ((ret = audio_frame_check(ctx, frame)) < 0)
            return ret;
        audio_clock_input(&st->clock, frame, frame->nb_samples);
    } else if (!audio_clock_owes(&st->clock)) {
        // Nothing is owed any more: returning 0 with got_packet untouched reports that no packet
        // was made.
        return 0;
    }
    VO_CODECBUFFER input = {};
    // The library's buffer type takes a non-const pointer, hence the cast. The length is in bytes
    // and always a whole frame, 4096 for stereo.
    input.Buffer = reinterpret_cast<VO_PBYTE>(const_cast<int16_t *>(frame_input(ctx, st, frame)));
    input.Length = VO_U32(AAC_FRAME * ctx->ch_layout.nb_channels * sizeof(int16_t));
    st->api.SetInputData(st->handle, &input);
    uint8_t out[MAX_FRAME_BYTES * 2];
    VO_CODECBUFFER output = {};
    output.Buffer = out;
    output.Length = sizeof(out);
    VO_AUDIO_OUTPUTINFO info = {};
    if (st->api.GetOutputData(st->handle, &output, &info) != VO_ERR_NONE) {
        log_message(ctx, LOG_ERROR, "Unable to encode frame\n");
        return ERR_EXTERNAL;
    }
    // The library updated output.Length to the bytes it wrote; the clock receives that size along
    // with the 1024 samples the packet stands for.
    if ((ret = audio_clock_emit(ctx, &st->clock, pkt, out, output.Length, AAC_FRAME)) < 0)
        return ret;
    *got_packet = 1;
    return 0;
}

// Uninit runs while the memory operators in the state still exist, since the library frees through
// them. Nulling both pointers makes a repeated close harmless.
int libvo_aacenc_close(CodecContext *ctx)
{
    auto *st = static_cast<VoAacState *>(ctx->priv_data);
    if (st->handle)
        st->api.Uninit(st->handle);
    st->handle = nullptr;
    delete st->silence;
    st->silence = nullptr;
    return 0;
}

// A default of 0 lets init choose the bit rate from the channel count.
constexpr CodecDefault VO_DEFAULTS[] = {
    {"b", "0"},
    {nullptr, nullptr},
};

constexpr Codec libvo_aacenc_encoder_record()
{
    Codec c =
        library_encoder(MEDIA_TYPE_AUDIO, CODEC_ID_AAC, "libvo_aacenc",
                        "Android VisualOn AAC (Advanced Audio Coding)", sizeof(VoAacState), nullptr,
                        {libvo_aacenc_init, libvo_aacenc_close, nullptr}, libvo_aacenc_encode);
    // A short last frame can be accepted because frame_input pads it.
    c.capabilities |= CODEC_CAP_SMALL_LAST_FRAME;
    c.defaults = VO_DEFAULTS;
    c.get_supported_config = libvo_aacenc_supported_config;
    return c;
}

} // namespace

const Codec libvo_aacenc_encoder = libvo_aacenc_encoder_record();

} // namespace zm::detail
