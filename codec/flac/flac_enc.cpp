/*
 * Encodes PCM to FLAC through libFLAC, whose output arrives in callbacks rather than as return
 * values. Init configures the encoder and turns the STREAMINFO written at start-up into extradata.
 * After that, feed converts and submits each input frame, write_cb queues the finished FLAC
 * frames, and libflac_encode hands out at most one queued frame per call. A null frame finishes
 * the encoder once, and further null calls empty the queue.
 */
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/audio_encoder_clock.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/external/xiph_channels.h"
#include "codec/flac/flac_codecs.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace zm::detail {

namespace {

constexpr int MAX_LEVEL = 8;
constexpr int DEFAULT_BLOCKSIZE = 4096;

// One FLAC frame waiting to become a packet; the sample count drives its timestamp and duration.
struct CodedFrame {
    std::vector<uint8_t> bytes;
    int samples;
};

// Everything libFLAC's callbacks fill, apart from the C-shaped private context.
struct FlacOutput {
    std::vector<uint8_t> header; // "fLaC" and the metadata blocks
    std::deque<CodedFrame> frames;
    std::vector<FLAC__int32> samples; // one frame of input, interleaved
};

// The option table addresses this struct by offsetof, so the C++ containers sit behind the out
// pointer. That object is created in init and deleted in close.
struct FlacEncoderState {
    const Class *av_class;
    int exhaustive;
    FLAC__StreamEncoder *enc;
    FlacOutput *out;
    AudioEncoderClock clock;
    int shift; // input bits above the coded ones
    // Set once draining starts; from then on input frames are refused.
    bool finished;
};

constexpr int FLAC_FLAGS = OPTION_ENCODING | OPTION_AUDIO;
constexpr Option FLAC_OPTIONS[] = {
    {"exhaustive_model_search",
     "Try every LPC order and precision",
     offsetof(FlacEncoderState, exhaustive),
     OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     FLAC_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class FLAC_CLASS = codec_private_class("libflac", FLAC_OPTIONS);

constexpr int FLAC_SAMPLE_FMTS[] = {SAMPLE_FMT_S16, SAMPLE_FMT_S32, SAMPLE_FMT_NONE};
// The count of 2 leaves out the end marker. Null lists place no restriction here, though configure
// still checks the sample rate and channel count.
constexpr ConfigLists FLAC_LISTS = {nullptr, 0, FLAC_SAMPLE_FMTS, 2, nullptr, 0, nullptr, 0};

int libflac_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return config_lists_answer(FLAC_LISTS, kind, out, count);
}

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t samples, uint32_t, void *opaque)
{
    auto *st = static_cast<FlacEncoderState *>(opaque);
    // An exception must not pass through libFLAC's C code, so running out of memory becomes a
    // fatal write status.
    try {
        // libFLAC passes a sample count of 0 for metadata, which separates the stream header from
        // coded frames.
        if (samples == 0)
            st->out->header.insert(st->out->header.end(), buffer, buffer + bytes);
        else
            st->out->frames.push_back({std::vector<uint8_t>(buffer, buffer + bytes), int(samples)});
    } catch (const std::bad_alloc &) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The STREAMINFO block (without "fLaC" and the block header) becomes the extradata.
int take_stream_info(CodecContext *ctx, const std::vector<uint8_t> &header)
{
    constexpr size_t AT = 8; // "fLaC" and the block header
    // The first block must be STREAMINFO, type 0 once the last-block flag is masked off.
    if (header.size() < AT + FLAC_STREAMINFO_SIZE || (header[4] & 0x7F) != 0)
        return ERR_EXTERNAL;
    mem_free(ctx->extradata);
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(FLAC_STREAMINFO_SIZE + PACKET_PADDING));
    // Cleared before the allocation is tested, so a failure does not leave a size beside a null
    // pointer.
    ctx->extradata_size = 0;
    if (!ctx->extradata)
        return -ENOMEM;
    std::memcpy(ctx->extradata, header.data() + AT, FLAC_STREAMINFO_SIZE);
    ctx->extradata_size = FLAC_STREAMINFO_SIZE;
    return 0;
}

int coded_bits(CodecContext *ctx)
{
    if (ctx->sample_fmt == SAMPLE_FMT_S16)
        return 16;
    // S32 input is coded with 17 to 24 bits, and 24 if the depth is not given: 20 stays 20, 32
    // becomes 24 and 16 becomes 17.
    const int bits = ctx->bits_per_raw_sample > 0 ? ctx->bits_per_raw_sample : 24;
    return bits > 24 ? 24 : bits < 17 ? 17 : bits; // libFLAC codes at most 24 bits
}

int configure(CodecContext *ctx, FlacEncoderState *st)
{
    const int channels = ctx->ch_layout.nb_channels;
    if (channels < 1 || channels > FLAC_MAX_CHANNELS) {
        log_message(ctx, LOG_ERROR, "FLAC codes 1 to 8 channels, not %d\n", channels);
        return -EINVAL;
    }
    if (ctx->sample_rate < 1 || ctx->sample_rate > 655350) {
        log_message(ctx, LOG_ERROR, "Sample rate %d is out of FLAC's range\n", ctx->sample_rate);
        return -EINVAL;
    }
    // A negative level means unset and selects 5.
    const int level = ctx->compression_level < 0 ? 5 : ctx->compression_level;
    if (level > MAX_LEVEL) {
        log_message(ctx, LOG_ERROR, "Compression level %d is out of range 0..%d\n", level,
                    MAX_LEVEL);
        return -EINVAL;
    }
    const int blocksize = ctx->frame_size > 0 ? ctx->frame_size : DEFAULT_BLOCKSIZE;
    if (blocksize < 16 || blocksize > 65535) {
        log_message(ctx, LOG_ERROR, "Block size %d is out of range 16..65535\n", blocksize);
        return -EINVAL;
    }
    const int bits = coded_bits(ctx);
    // S32 samples carry their value in the top bits, so 24 coded bits give a shift of 8 and 20
    // give 12.
    st->shift = ctx->sample_fmt == SAMPLE_FMT_S16 ? 0 : 32 - bits;
    // The order matters: setting the compression level also sets the model search, so the
    // exhaustive option has to come after it to take effect. The chain stops at the first setting
    // libFLAC refuses.
    bool ok =
        FLAC__stream_encoder_set_channels(st->enc, unsigned(channels)) &&
        FLAC__stream_encoder_set_bits_per_sample(st->enc, unsigned(bits)) &&
        FLAC__stream_encoder_set_sample_rate(st->enc, unsigned(ctx->sample_rate)) &&
        FLAC__stream_encoder_set_compression_level(st->enc, unsigned(level)) &&
        FLAC__stream_encoder_set_blocksize(st->enc, unsigned(blocksize)) &&
        FLAC__stream_encoder_set_do_exhaustive_model_search(st->enc, st->exhaustive != 0) &&
        FLAC__stream_encoder_set_streamable_subset(st->enc, ctx->strict > COMPLIANCE_UNOFFICIAL);
    if (!ok)
        return ERR_EXTERNAL;
    // The values really used are published, and audio_frame_check later holds input frames to this
    // block size.
    ctx->frame_size = blocksize;
    ctx->bits_per_raw_sample = bits;
    return 0;
}

int libflac_encode_init(CodecContext *ctx)
{
    auto *st = static_cast<FlacEncoderState *>(ctx->priv_data);
    st->out = new (std::nothrow) FlacOutput;
    st->enc = FLAC__stream_encoder_new();
    // Whichever of the two was created stays in the state, and close releases it.
    if (!st->out || !st->enc)
        return -ENOMEM;
    int ret = configure(ctx, st);
    if (ret < 0)
        return ret;
    // libFLAC writes the metadata during this call, so the header is complete when
    // take_stream_info reads it. With no seek callback it cannot rewrite STREAMINFO at the end,
    // and the extradata keeps the values known at the start.
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(st->enc, write_cb, nullptr, nullptr, nullptr, st);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        log_message(ctx, LOG_ERROR, "Unable to start the FLAC encoder: %s\n",
                    FLAC__StreamEncoderInitStatusString[init]);
        // Settings outside the streamable subset are the caller's choice, so they count as an
        // invalid argument and not as a library failure.
        return init == FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE ? -EINVAL : ERR_EXTERNAL;
    }
    // FLAC has no priming samples, and the decoder's output rate equals the input rate.
    audio_clock_init(&st->clock, 0, 0);
    return take_stream_info(ctx, st->out->header);
}

int feed(CodecContext *ctx, FlacEncoderState *st, const Frame *frame)
{
    const int channels = ctx->ch_layout.nb_channels;
    if (int ret = audio_frame_check(ctx, frame); ret < 0)
        return ret;
    // Counts the samples of all channels, while libFLAC is later given the count per channel: 4096
    // stereo samples make 8192 values.
    const size_t n = size_t(frame->nb_samples) * channels;
    std::vector<FLAC__int32> &in = st->out->samples;
    in.resize(n);
    if (ctx->sample_fmt == SAMPLE_FMT_S16) {
        const auto *src = reinterpret_cast<const int16_t *>(frame->data[0]);
        for (size_t i = 0; i < n; i++)
            in[i] = src[i];
    } else {
        const auto *src = reinterpret_cast<const int32_t *>(frame->data[0]);
        // Undoes the alignment to the top bits: with a shift of 8, 256 becomes 1. Bits below the
        // coded depth are dropped.
        for (size_t i = 0; i < n; i++)
            in[i] = src[i] >> st->shift;
    }
    audio_clock_input(&st->clock, frame, frame->nb_samples);
    if (!FLAC__stream_encoder_process_interleaved(st->enc, in.data(),
                                                  unsigned(frame->nb_samples))) {
        log_message(ctx, LOG_ERROR, "FLAC encoding failed: %s\n",
                    FLAC__stream_encoder_get_resolved_state_string(st->enc));
        return ERR_EXTERNAL;
    }
    return 0;
}

int libflac_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<FlacEncoderState *>(ctx->priv_data);
    int ret;
    if (frame) {
        if (st->finished)
            return -EINVAL;
        if ((ret = feed(ctx, st, frame)) < 0)
            return ret;
    } else if (!st->finished) {
        // Set before finishing, so a failure is not followed by a second attempt on the next call.
        st->finished = true;
        // Finishing codes the samples still held as a shorter last block: 10000 samples in blocks
        // of 4096 end with one of 1808.
        if (!FLAC__stream_encoder_finish(st->enc)) {
            log_message(ctx, LOG_ERROR, "FLAC encoding failed at the end of the stream\n");
            return ERR_EXTERNAL;
        }
    }
    // No packet is a normal result: libFLAC needs more input or, when draining, everything has
    // been handed out.
    if (st->out->frames.empty())
        return 0;
    const CodedFrame &coded = st->out->frames.front();
    ret = audio_clock_emit(ctx, &st->clock, pkt, coded.bytes.data(), int64_t(coded.bytes.size()),
                           coded.samples);
    // Popped only after the emit because coded refers to the queue's front element. The frame is
    // removed even when the emit failed.
    st->out->frames.pop_front();
    if (ret < 0)
        return ret;
    // Each FLAC frame decodes without the ones before it, so every packet is a key packet.
    pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

int libflac_encode_close(CodecContext *ctx)
{
    auto *st = static_cast<FlacEncoderState *>(ctx->priv_data);
    // The encoder goes before the output object, because its write callback stores into that
    // object.
    if (st->enc)
        FLAC__stream_encoder_delete(st->enc);
    st->enc = nullptr;
    delete st->out;
    st->out = nullptr;
    return 0;
}

constexpr Codec libflac_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_AUDIO, CODEC_ID_FLAC, "libflac", "libFLAC FLAC",
                              sizeof(FlacEncoderState), &FLAC_CLASS,
                              {libflac_encode_init, libflac_encode_close, nullptr}, libflac_encode);
    // The last input frame may be shorter than frame_size, since audio_frame_check sets only an
    // upper limit.
    c.capabilities |= CODEC_CAP_SMALL_LAST_FRAME;
    c.get_supported_config = libflac_supported_config;
    return c;
}

} // namespace

const Codec libflac_encoder = libflac_encoder_record();

} // namespace zm::detail
