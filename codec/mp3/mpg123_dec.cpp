/*
 * Decodes MP3 packets to interleaved float with libmpg123's feed interface. libmpg123_receive asks
 * the library for a frame and, when it has none, lets feed() fetch and pass on the next packet. As
 * frames come out later than their packets went in, feed() queues a copy of the packet's
 * properties and output_frame() takes the oldest entry for the frame it fills. The handle and this
 * queue must stay in step, so a flush empties both.
 */
#include <mpg123.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <new>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/mp3/mp3_codecs.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {

namespace {

// One MP3 frame per packet, but libmpg123 hands a frame out only once it has seen the next
// one: the properties (timing, Skip Samples) of fed packets wait here for their frames.
struct PendingProps {
    std::deque<Packet *> queue;
    void clear()
    {
        for (Packet *p : queue)
            packet_free(&p);
        // The loop freed the packets through copies of the pointers, so the queue still holds the
        // old addresses until it is cleared here.
        queue.clear();
    }
    ~PendingProps() { clear(); }
};

constexpr size_t MAX_PENDING = 64; // frames libmpg123 may hold back (resyncing over garbage)

struct Mpg123DecoderState {
    mpg123_handle *mh;
    Packet *pkt;
    PendingProps *pending;
};

int libmpg123_init(CodecContext *ctx)
{
    auto *st = static_cast<Mpg123DecoderState *>(ctx->priv_data);
    st->pkt = packet_alloc();
    st->pending = new (std::nothrow) PendingProps;
    if (!st->pkt || !st->pending)
        return -ENOMEM;
    int err = MPG123_OK;
    // The library must be initialised before a handle can be made. On failure, whatever exists
    // stays in the state for libmpg123_close.
    if (mpg123_init() != MPG123_OK || !(st->mh = mpg123_new(nullptr, &err))) {
        log_message(ctx, LOG_ERROR, "Unable to create the MP3 decoder: %s\n",
                    mpg123_plain_strerror(err));
        return ERR_EXTERNAL;
    }
    // Every rate and channel count, always as interleaved float; no printing; the caller trims
    // priming from container or side-data information, so no gapless guessing here.
    mpg123_param(st->mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(st->mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Starts from an empty format list, then allows float alone for each rate the library knows.
    // Without this, libmpg123 could choose another encoding, such as 16-bit.
    mpg123_format_none(st->mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(st->mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(st->mh) != MPG123_OK)
        return ERR_EXTERNAL;
    ctx->sample_fmt = SAMPLE_FMT_FLT;
    return 0;
}

int take_format(CodecContext *ctx, Mpg123DecoderState *st)
{
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(st->mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
        return ERR_INVALIDDATA;
    ctx->sample_rate = int(rate);
    // The layout is replaced only when the channel count differs, so one that already fits is
    // kept.
    if (ctx->ch_layout.nb_channels != channels) {
        layout_uninit(&ctx->ch_layout);
        layout_default(&ctx->ch_layout, channels);
    }
    ctx->sample_fmt = SAMPLE_FMT_FLT;
    return 0;
}

int output_frame(CodecContext *ctx, Mpg123DecoderState *st, Frame *frame, const uint8_t *audio,
                 size_t bytes)
{
    const size_t unit = sizeof(float) * size_t(ctx->ch_layout.nb_channels);
    // bytes counts all channels: 9216 bytes of stereo are 9216 / 8 = 1152 samples per channel.
    frame->nb_samples = int(bytes / unit);
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    // The audio lies in libmpg123's own buffer, which later decoding overwrites, hence the copy.
    std::memcpy(frame->data[0], audio, size_t(frame->nb_samples) * unit);
    std::deque<Packet *> &queue = st->pending->queue;
    // With no properties waiting, the frame still goes out, just without packet timing.
    if (queue.empty())
        return 0;
    Packet *props = queue.front();
    queue.pop_front();
    ret = zm_decode_frame_props_from_pkt(ctx, frame, props);
    packet_free(&props);
    return ret;
}

// Feeds the next packet; ERR_EOF at the end of the input.
int feed(CodecContext *ctx, Mpg123DecoderState *st)
{
    packet_unref(st->pkt);
    int ret = zm_decode_get_packet(ctx, st->pkt);
    if (ret < 0)
        return ret;
    std::deque<Packet *> &queue = st->pending->queue;
    // At 64 entries the oldest is dropped, so input that yields no frames can't make the queue
    // grow without end.
    if (queue.size() >= MAX_PENDING) {
        Packet *oldest = queue.front();
        queue.pop_front();
        packet_free(&oldest);
    }
    Packet *props = packet_alloc();
    if (!props || packet_copy_props(props, st->pkt) < 0) {
        packet_free(&props);
        return -ENOMEM;
    }
    // Queued in feeding order, which is the order output_frame() takes them in.
    queue.push_back(props);
    if (mpg123_feed(st->mh, st->pkt->data, size_t(st->pkt->size)) != MPG123_OK)
        return -ENOMEM;
    return 0;
}

int libmpg123_receive(CodecContext *ctx, Frame *frame)
{
    auto *st = static_cast<Mpg123DecoderState *>(ctx->priv_data);
    for (;;) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int ret = mpg123_decode_frame(st->mh, &num, &audio, &bytes);
        // The library reports a new format before it gives out audio in it. The context must be
        // updated first, because output_frame() computes the sample size from its channel count.
        if (ret == MPG123_NEW_FORMAT) {
            if (int err = take_format(ctx, st); err < 0) {
                log_message(ctx, LOG_ERROR, "Unsupported MP3 output format\n");
                return err;
            }
            continue;
        }
        if (ret == MPG123_OK && bytes > 0)
            return output_frame(ctx, st, frame, audio, bytes);
        // No audio this time, so a packet is needed. Any negative result of feed(), the end of
        // input included, goes straight to the caller.
        if (ret == MPG123_OK || ret == MPG123_NEED_MORE || ret == MPG123_DONE) {
            if (int err = feed(ctx, st); err < 0)
                return err;
            continue;
        }
        log_message(ctx, LOG_ERROR, "MP3 decoding error: %s\n", mpg123_strerror(st->mh));
        return ERR_INVALIDDATA;
    }
}

int libmpg123_close(CodecContext *ctx)
{
    auto *st = static_cast<Mpg123DecoderState *>(ctx->priv_data);
    if (st->mh)
        mpg123_delete(st->mh);
    st->mh = nullptr;
    packet_free(&st->pkt);
    delete st->pending;
    st->pending = nullptr;
    return 0;
}

void libmpg123_flush(CodecContext *ctx)
{
    auto *st = static_cast<Mpg123DecoderState *>(ctx->priv_data);
    // Reopening the feed keeps the handle and the formats chosen at init.
    if (st->mh)
        mpg123_open_feed(st->mh); // drops what was fed
    if (st->pending)
        st->pending->clear();
}

constexpr Codec libmpg123_decoder_record()
{
    Codec c = library_decoder(MEDIA_TYPE_AUDIO, CODEC_ID_MP3, "libmpg123", "libmpg123 MP3",
                              sizeof(Mpg123DecoderState),
                              {libmpg123_init, libmpg123_close, libmpg123_flush}, nullptr);
    c.capabilities |= CODEC_CAP_CHANNEL_CONF | CODEC_CAP_DELAY;
    // mpg123_init sets up state shared by the whole process, and output_frame() fills in the frame
    // properties itself, hence these two flags.
    c.caps_internal |= CODEC_CAP_INTERNAL_NOT_INIT_THREADSAFE | CODEC_CAP_INTERNAL_SETS_FRAME_PROPS;
    // Packets and frames don't pair up one to one per call, so the receive callback replaces the
    // null decode function passed above.
    c.cb_type = CODEC_CB_RECEIVE_FRAME;
    c.cb.receive_frame = libmpg123_receive;
    return c;
}

} // namespace

const Codec libmpg123_decoder = libmpg123_decoder_record();

} // namespace zm::detail
