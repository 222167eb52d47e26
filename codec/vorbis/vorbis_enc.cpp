/*
 * Encodes planar float audio to Vorbis packets. Init picks quality or bit-rate mode, starts the
 * analysis state and stores the three stream headers as extradata. Each frame is copied into
 * libvorbis' buffer, after which every finished packet is moved to a queue together with its
 * decoded length. An encode call hands out at most one packet from that queue, so the rest wait
 * for later calls, and a null frame ends the input and drains what is left.
 */
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/audio_encoder_clock.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/packet/packet.h"
#include "codec/vorbis/vorbis_codecs.h"
#include "codec/vorbis/vorbis_headers.h"
#include "codec/vorbis/vorbis_library.h"
#include "codec/external/vorbis_order.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace zm::detail {

namespace {

// Divides global_quality down to the Vorbis scale: 590 / 118 gives quality 5.
constexpr int QP_LAMBDA = 118;
constexpr float DEFAULT_QUALITY = 3.0f; // on Vorbis' -1..10 scale

// Owns a copy of the bytes, because the library's packet memory is reused as encoding goes on.
struct CodedPacket {
    std::vector<uint8_t> bytes;
    int samples; // what the decoder gives for it
};

struct VorbisEncoderState {
    VorbisLibrary lib;
    bool flushed;
    long last_blocksize; // 0 before the first packet
    AudioEncoderClock clock;
    std::deque<CodedPacket> *queue;
};

constexpr int VORBIS_SAMPLE_FMTS[] = {SAMPLE_FMT_FLTP, SAMPLE_FMT_NONE};
// The format count of 1 leaves out the closing SAMPLE_FMT_NONE.
constexpr ConfigLists VORBIS_LISTS = {nullptr, 0, VORBIS_SAMPLE_FMTS, 1, nullptr, 0, nullptr, 0};

int libvorbis_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                               const void **out, int *count)
{
    return config_lists_answer(VORBIS_LISTS, kind, out, count);
}

int setup_library(CodecContext *ctx, VorbisEncoderState *st)
{
    const int channels = ctx->ch_layout.nb_channels;
    if (channels < 1 || channels > VORBIS_MAX_CHANNELS) {
        log_message(ctx, LOG_ERROR, "Vorbis codes 1 to 8 channels, not %d\n", channels);
        return -EINVAL;
    }
    vorbis_library_start(&st->lib);
    int ret;
    // An explicit quality wins over a bit rate, and with neither the default quality applies.
    // libvorbisenc wants the quality in tenths of the scale, so 3.0 is passed as 0.3.
    if (ctx->flags & CODEC_FLAG_QSCALE || ctx->bit_rate <= 0) {
        const float q = ctx->flags & CODEC_FLAG_QSCALE ? float(ctx->global_quality) / QP_LAMBDA
                                                       : DEFAULT_QUALITY;
        ret = vorbis_encode_init_vbr(&st->lib.vi, channels, ctx->sample_rate, q / 10.0f);
    } else {
        // Only the nominal rate is given; -1 leaves the maximum and minimum unset.
        ret = vorbis_encode_init(&st->lib.vi, channels, ctx->sample_rate, -1, long(ctx->bit_rate),
                                 -1);
    }
    if (ret != 0) {
        log_message(ctx, LOG_ERROR, "libvorbis refused %d channels at %d Hz with these rates\n",
                    channels, ctx->sample_rate);
        return -EINVAL;
    }
    if (vorbis_analysis_init(&st->lib.vd, &st->lib.vi) != 0)
        return ERR_EXTERNAL;
    st->lib.dsp_ready = true;
    if (vorbis_block_init(&st->lib.vd, &st->lib.vb) != 0)
        return -ENOMEM;
    st->lib.block_ready = true;
    return 0;
}

// Needs the analysis state from setup_library. The header packets belong to the library, so they
// are joined into a block of their own before being stored.
int write_headers(CodecContext *ctx, VorbisEncoderState *st)
{
    ogg_packet h[3];
    if (vorbis_analysis_headerout(&st->lib.vd, &st->lib.vc, &h[0], &h[1], &h[2]) != 0)
        return ERR_EXTERNAL;
    VorbisHeaders headers;
    for (int i = 0; i < 3; i++) {
        headers.data[i] = h[i].packet;
        headers.size[i] = int(h[i].bytes);
    }
    const std::vector<uint8_t> block = vorbis_headers_join(headers);
    mem_free(ctx->extradata);
    // The size is zeroed along with the free, so a failed allocation leaves no old size beside a
    // null pointer.
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(block.size() + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    std::memcpy(ctx->extradata, block.data(), block.size());
    // The size counts the headers alone; the zeroed padding behind them is left out.
    ctx->extradata_size = int(block.size());
    return 0;
}

int libvorbis_encode_init(CodecContext *ctx)
{
    auto *st = static_cast<VorbisEncoderState *>(ctx->priv_data);
    st->queue = new (std::nothrow) std::deque<CodedPacket>;
    if (!st->queue)
        return -ENOMEM;
    int ret = setup_library(ctx, st);
    if (ret < 0)
        return ret;
    audio_clock_init(&st->clock, 0, 0);
    ctx->frame_size = 0; // any frame size
    return write_headers(ctx, st);
}

// Moves finished packets into the queue with the samples a decoder gives for each.
int collect(VorbisEncoderState *st)
{
    ogg_packet op;
    while (vorbis_analysis_blockout(&st->lib.vd, &st->lib.vb) == 1) {
        // No packet is requested from the analysis call, since the bitrate manager takes the block
        // and releases finished packets through the flush loop below.
        if (vorbis_analysis(&st->lib.vb, nullptr) != 0 || vorbis_bitrate_addblock(&st->lib.vb) != 0)
            return ERR_EXTERNAL;
        while (vorbis_bitrate_flushpacket(&st->lib.vd, &op) == 1) {
            // A decoder outputs a quarter of the previous block plus a quarter of the current one:
            // after a 256 block, a 2048 block gives 64 + 512 = 576 samples. The first packet has
            // no predecessor and counts 0, matching the decoder, which only primes its overlap
            // with it.
            const long blocksize = vorbis_packet_blocksize(&st->lib.vi, &op);
            const int samples =
                st->last_blocksize ? int(st->last_blocksize / 4 + blocksize / 4) : 0;
            st->last_blocksize = blocksize;
            try {
                st->queue->push_back(
                    {std::vector<uint8_t>(op.packet, op.packet + op.bytes), samples});
            } catch (const std::bad_alloc &) {
                return -ENOMEM;
            }
        }
    }
    return 0;
}

int feed(CodecContext *ctx, VorbisEncoderState *st, const Frame *frame)
{
    if (!frame) {
        // Writing zero samples tells libvorbis that the input has ended, which lets it release the
        // remaining blocks.
        vorbis_analysis_wrote(&st->lib.vd, 0);
        return collect(st);
    }
    int ret = audio_frame_check(ctx, frame);
    if (ret < 0)
        return ret;
    const int channels = ctx->ch_layout.nb_channels;
    // Asks the library for room for this many samples per channel; the write call below then says
    // how many were filled in.
    float **buffer = vorbis_analysis_buffer(&st->lib.vd, frame->nb_samples);
    for (int ch = 0; ch < channels; ch++)
        std::memcpy(buffer[vorbis_channel_of(channels, ch)], frame->extended_data[ch],
                    size_t(frame->nb_samples) * sizeof(float));
    if (vorbis_analysis_wrote(&st->lib.vd, frame->nb_samples) != 0)
        return ERR_EXTERNAL;
    audio_clock_input(&st->clock, frame, frame->nb_samples);
    return collect(st);
}

int libvorbis_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<VorbisEncoderState *>(ctx->priv_data);
    int ret;
    // The end of input is passed on once. Later null frames skip feeding and only empty the queue:
    // if the flush leaves three packets, three null calls return them and a fourth returns none.
    if (frame || !st->flushed) {
        st->flushed = !frame;
        if ((ret = feed(ctx, st, frame)) < 0)
            return ret;
    }
    if (st->queue->empty())
        return 0;
    const CodedPacket &coded = st->queue->front();
    ret = audio_clock_emit(ctx, &st->clock, pkt, coded.bytes.data(), int64_t(coded.bytes.size()),
                           coded.samples);
    // Popped only after the emit, as `coded` refers to the front element. A packet whose emit
    // failed is dropped as well.
    st->queue->pop_front();
    if (ret < 0)
        return ret;
    *got_packet = 1;
    return 0;
}

// Packets still queued are discarded. Nulling the pointer makes a second close harmless, as
// deleting null does nothing.
int libvorbis_encode_close(CodecContext *ctx)
{
    auto *st = static_cast<VorbisEncoderState *>(ctx->priv_data);
    vorbis_library_clear(&st->lib);
    delete st->queue;
    st->queue = nullptr;
    return 0;
}

// A bit rate of 0 by default sends setup_library to the quality mode unless the user sets a rate.
constexpr CodecDefault VORBIS_DEFAULTS[] = {
    {"b", "0"},
    {nullptr, nullptr},
};

constexpr Codec libvorbis_encoder_record()
{
    Codec c = library_encoder(
        MEDIA_TYPE_AUDIO, CODEC_ID_VORBIS, "libvorbis", "libvorbis", sizeof(VorbisEncoderState),
        nullptr, {libvorbis_encode_init, libvorbis_encode_close, nullptr}, libvorbis_encode);
    c.capabilities |= CODEC_CAP_VARIABLE_FRAME_SIZE | CODEC_CAP_SMALL_LAST_FRAME;
    c.defaults = VORBIS_DEFAULTS;
    c.get_supported_config = libvorbis_supported_config;
    return c;
}

} // namespace

const Codec libvorbis_encoder = libvorbis_encoder_record();

} // namespace zm::detail
