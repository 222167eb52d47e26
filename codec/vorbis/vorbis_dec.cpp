/*
 * Decodes Vorbis packets to planar float audio. Init rebuilds the three stream headers from the
 * extradata, feeds them to libvorbis, then sets up the synthesis and block states and publishes
 * the stream's layout, rate and sample format on the context. Each packet then passes through the
 * block into the synthesis state, and whatever samples come out are copied to a frame in the codec
 * layer's channel order. Ready flags in the shared library state record how far init got, so that
 * close clears only that much.
 */
#include <vorbis/codec.h>

#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/xiph_channels.h"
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

namespace zm::detail {

namespace {

struct VorbisDecoderState {
    VorbisLibrary lib;
    int64_t packetno;
};

// Feeds the headers in stream order, since libvorbis refuses a comment header before the
// identification one and a setup header before both.
int read_headers(CodecContext *ctx, VorbisDecoderState *st)
{
    VorbisHeaders h;
    if (vorbis_headers_split(ctx->extradata, ctx->extradata_size, &h) < 0) {
        log_message(ctx, LOG_ERROR, "Vorbis extradata is not the three stream headers\n");
        return ERR_INVALIDDATA;
    }
    for (int i = 0; i < 3; i++) {
        ogg_packet op = {};
        op.packet = const_cast<unsigned char *>(h.data[i]);
        op.bytes = h.size[i];
        // libvorbis accepts the identification header only from a packet marked as the beginning
        // of the stream.
        op.b_o_s = i == 0;
        op.packetno = i;
        if (vorbis_synthesis_headerin(&st->lib.vi, &st->lib.vc, &op) < 0) {
            log_message(ctx, LOG_ERROR, "Vorbis header %d is invalid\n", i + 1);
            return ERR_INVALIDDATA;
        }
    }
    // The channel count is used later to pick a layout and index the channel order, so it has to
    // be within 1 to 8 before init goes on.
    if (st->lib.vi.channels < 1 || st->lib.vi.channels > VORBIS_MAX_CHANNELS ||
        st->lib.vi.rate <= 0) {
        log_message(ctx, LOG_ERROR, "Vorbis with %d channels is not supported\n",
                    st->lib.vi.channels);
        return ERR_PATCHWELCOME;
    }
    // Audio packets continue the numbering after headers 0, 1 and 2.
    st->packetno = 3;
    return 0;
}

int libvorbis_decode_init(CodecContext *ctx)
{
    auto *st = static_cast<VorbisDecoderState *>(ctx->priv_data);
    vorbis_library_start(&st->lib);
    int ret = read_headers(ctx, st);
    if (ret < 0)
        return ret;
    if (vorbis_synthesis_init(&st->lib.vd, &st->lib.vi) != 0)
        return ERR_INVALIDDATA;
    st->lib.dsp_ready = true;
    if (vorbis_block_init(&st->lib.vd, &st->lib.vb) != 0)
        return -ENOMEM;
    st->lib.block_ready = true;
    // The stream headers decide the layout, so whatever the context held before is released and
    // replaced.
    layout_uninit(&ctx->ch_layout);
    layout_from_mask(&ctx->ch_layout, xiph_channel_mask(st->lib.vi.channels));
    ctx->sample_rate = int(st->lib.vi.rate);
    ctx->sample_fmt = SAMPLE_FMT_FLTP;
    return 0;
}

int libvorbis_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<VorbisDecoderState *>(ctx->priv_data);
    ogg_packet op = {};
    op.packet = pkt->data;
    op.bytes = pkt->size;
    // -1 tells libvorbis that the packet's position is unknown.
    op.granulepos = -1;
    op.packetno = st->packetno++;
    // The first call decodes the packet into the block; the second overlaps that block with the
    // previous one, which is what makes samples available.
    if (vorbis_synthesis(&st->lib.vb, &op) != 0 ||
        vorbis_synthesis_blockin(&st->lib.vd, &st->lib.vb) != 0) {
        log_message(ctx, LOG_ERROR, "Invalid Vorbis packet\n");
        return ERR_INVALIDDATA;
    }
    float **pcm = nullptr;
    const int samples = vorbis_synthesis_pcmout(&st->lib.vd, &pcm);
    if (samples <= 0) // the first packet only primes the overlap
        return pkt->size;
    frame->nb_samples = samples;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    const int channels = st->lib.vi.channels;
    // `ch` counts the frame's planes, and the lookup gives the libvorbis channel that belongs in
    // each. Planes hold 4-byte floats, so 1024 samples copy 4096 bytes per channel.
    for (int ch = 0; ch < channels; ch++)
        std::memcpy(frame->extended_data[ch], pcm[vorbis_channel_of(channels, ch)],
                    size_t(samples) * sizeof(float));
    // The pcm pointers lead into the library's own buffer, so the samples are marked as consumed
    // only after the copy.
    vorbis_synthesis_read(&st->lib.vd, samples);
    *got_frame = 1;
    return pkt->size;
}

int libvorbis_decode_close(CodecContext *ctx)
{
    auto *st = static_cast<VorbisDecoderState *>(ctx->priv_data);
    vorbis_library_clear(&st->lib);
    return 0;
}

// Restarting drops the stored overlap, so the next packet primes it again and yields no samples.
// The headers stay loaded, and packet numbers simply carry on.
void libvorbis_decode_flush(CodecContext *ctx)
{
    auto *st = static_cast<VorbisDecoderState *>(ctx->priv_data);
    if (st->lib.dsp_ready)
        vorbis_synthesis_restart(&st->lib.vd);
}

constexpr Codec libvorbis_decoder_record()
{
    Codec c = library_decoder(
        MEDIA_TYPE_AUDIO, CODEC_ID_VORBIS, "libvorbis", "libvorbis", sizeof(VorbisDecoderState),
        {libvorbis_decode_init, libvorbis_decode_close, libvorbis_decode_flush}, libvorbis_decode);
    c.capabilities |= CODEC_CAP_CHANNEL_CONF;
    return c;
}

} // namespace

const Codec libvorbis_decoder = libvorbis_decoder_record();

} // namespace zm::detail
