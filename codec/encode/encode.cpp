// Sending frames to and receiving packets from an encoder: buffering, last-frame padding, the two
// encoder interface kinds, packet buffers and the timing filled in for encoders.
#include "codec/encode/encode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode_internal.h"
#include "codec/packet/packet.h"
#include "codec/thread/frame_thread_encoder.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/audio/sample_format.h"
#include "util/audio/samples.h"
#include "util/timestamp.h"

namespace {

using zm::detail::encode_state;
using zm::detail::EncodeState;

// The largest payload: its padding must still fit an int.
constexpr int64_t MAX_PACKET_SIZE = INT_MAX - PACKET_PADDING;
// Line alignment of the padded last audio frame.
constexpr int PADDED_FRAME_ALIGN = 32;
// "Audio Service Type" side data holds one 32-bit value.
constexpr size_t AUDIO_SERVICE_TYPE_SIZE = 4;

// The internal state of an open encoder that takes frames, or null.
CodecInternal *frame_encoder_internal(CodecContext *ctx)
{
    if (!codec_is_open(ctx) || !ctx->codec || !codec_is_encoder(ctx->codec) || !encode_state(ctx))
        return nullptr;
    // Encoders with another callback kind, such as subtitle ones, can't go through the send and
    // receive calls.
    unsigned kind = ctx->codec->cb_type;
    return kind == CODEC_CB_ENCODE || kind == CODEC_CB_RECEIVE_PACKET ? ctx->internal : nullptr;
}

// A counted buffer marks a frame slot as occupied. The send and encode steps rely on slots being
// emptied by a move or an unref.
bool holds_frame(const Frame *frame)
{
    return frame->buf[0] != nullptr;
}

// Side data alone makes a packet worth returning, even without a payload.
bool holds_packet(const Packet *pkt)
{
    return pkt->data || pkt->side_data_elems;
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t r;
    // Overflow needs both operands to have the same sign, so the sign of `b` tells which end was
    // passed. The lower result stops one above INT64_MIN.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN + 1;
    return r;
}

// ---- Frames from the caller ----

// Audio formats the context accepts: its own, and for one channel the twin (same layout).
bool sample_format_matches(const CodecContext *ctx, int fmt)
{
    if (fmt == ctx->sample_fmt)
        return true;
    // With a single channel, planar and packed samples are laid out alike, so either form can be
    // read. The name lookup rejects format numbers that are not known before they are converted.
    return ctx->ch_layout.nb_channels == 1 && sample_fmt_name(fmt) &&
           alt_sample_fmt(fmt, sample_fmt_is_planar(ctx->sample_fmt)) == ctx->sample_fmt;
}

// The planes must hold nb_samples samples of every channel.
bool audio_planes_fit(const Frame *frame)
{
    // Packed stereo of 1024 16-bit samples needs 4096 bytes in the one plane; planar needs 2048 in
    // each of two, and both pointers must be set. Only linesize[0] is consulted, as it holds for
    // all audio planes.
    int channels = frame->ch_layout.nb_channels;
    bool planar = sample_fmt_is_planar(frame->format);
    int64_t per_plane = static_cast<int64_t>(frame->nb_samples) * bytes_per_sample(frame->format) *
                        (planar ? 1 : channels);
    if (!frame->extended_data || per_plane > frame->linesize[0])
        return false;
    for (int i = 0; i < (planar ? channels : 1); i++)
        if (!frame->extended_data[i])
            return false;
    return true;
}

int check_audio_frame(CodecContext *ctx, const Frame *frame)
{
    // The format is compared first, so that the size computation in audio_planes_fit works on a
    // format known to match the encoder's.
    if (!sample_format_matches(ctx, frame->format) ||
        frame->ch_layout.nb_channels != ctx->ch_layout.nb_channels) {
        const char *name = sample_fmt_name(frame->format);
        log_message(ctx, LOG_ERROR,
                    "Frame sample format %s with %d channels differs from the encoder's %s with "
                    "%d channels\n",
                    name ? name : "?", frame->ch_layout.nb_channels,
                    sample_fmt_name(ctx->sample_fmt), ctx->ch_layout.nb_channels);
        return -EINVAL;
    }
    if (frame->nb_samples < 1 || !audio_planes_fit(frame)) {
        log_message(ctx, LOG_ERROR, "Frame of %d samples does not fit its buffers\n",
                    frame->nb_samples);
        return -EINVAL;
    }
    return 0;
}

int check_video_frame(CodecContext *ctx, const Frame *frame)
{
    if (frame->format == ctx->pix_fmt && frame->width == ctx->width && frame->height == ctx->height)
        return 0;
    // The format number comes from the caller and may have no name, hence the "?" fallback.
    const char *name = pix_fmt_name(frame->format);
    log_message(ctx, LOG_ERROR, "Frame %s %dx%d differs from the encoder's %s %dx%d\n",
                name ? name : "?", frame->width, frame->height, pix_fmt_name(ctx->pix_fmt),
                ctx->width, ctx->height);
    return -EINVAL;
}

// Frames that disagree with what the encoder was opened with would be read out of bounds.
int check_frame(CodecContext *ctx, const Frame *frame)
{
    if (!frame->buf[0] && !frame->data[0]) {
        log_message(ctx, LOG_ERROR, "Frame without data\n");
        return -EINVAL;
    }
    if (ctx->codec_type == MEDIA_TYPE_AUDIO)
        return check_audio_frame(ctx, frame);
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        return check_video_frame(ctx, frame);
    return 0;
}

void take_audio_service_type(CodecContext *ctx, const Frame *frame)
{
    const FrameSideData *sd = frame_get_side_data(frame, FRAME_DATA_AUDIO_SERVICE_TYPE);
    // Missing or short side data leaves the context's current value in place.
    if (!sd || sd->size < AUDIO_SERVICE_TYPE_SIZE)
        return;
    int32_t type;
    std::memcpy(&type, sd->data, sizeof type);
    ctx->audio_service_type = type;
}

int attach_skip_samples(Frame *frame, int discard)
{
    // frame_copy_props may have brought over an entry from the source frame; it goes first, so
    // that the frame ends up with a single one.
    frame_remove_side_data(frame, FRAME_DATA_SKIP_SAMPLES);
    FrameSideData *sd = frame_new_side_data(frame, FRAME_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!sd)
        return -ENOMEM;
    skip_samples_write(sd->data, SkipSamples{0, static_cast<uint32_t>(discard), 0, 0});
    return 0;
}

// `dst` becomes `src` extended with silence to `target` samples, marked so that the added
// samples are discarded after decoding.
int make_padded_frame(Frame *dst, const Frame *src, int target)
{
    // Format, sample count and layout must be set before frame_get_buffer, which sizes the planes
    // from them. Padding 500 samples to 1024 copies 500, silences 524 and records 524 to discard.
    // After a failure `dst` is empty again, so the slot doesn't look occupied.
    int channels = src->ch_layout.nb_channels;
    dst->format = src->format;
    dst->nb_samples = target;
    int ret = layout_copy(&dst->ch_layout, &src->ch_layout);
    if (ret >= 0)
        ret = frame_get_buffer(dst, PADDED_FRAME_ALIGN);
    if (ret >= 0)
        ret = frame_copy_props(dst, src);
    if (ret >= 0)
        ret = samples_copy(dst->extended_data, src->extended_data, 0, 0, src->nb_samples, channels,
                           src->format);
    if (ret >= 0)
        ret = samples_set_silence(dst->extended_data, src->nb_samples, target - src->nb_samples,
                                  channels, src->format);
    if (ret >= 0)
        ret = attach_skip_samples(dst, target - src->nb_samples);
    if (ret < 0)
        frame_unref(dst);
    return ret;
}

// The target size of a short last frame: a multiple of pad_samples, or frame_size.
int64_t padded_size(const CodecContext *ctx, int nb_samples)
{
    int64_t multiple =
        encode_state(ctx)->pad_samples > 0 ? encode_state(ctx)->pad_samples : ctx->frame_size;
    // Rounds up: 500 samples give 1024 with a frame_size of 1024, or 512 with pad_samples of 256.
    // The divisor can't be zero, since check_frame_size asks for padding only when frame_size is
    // positive.
    return (nb_samples + multiple - 1) / multiple * multiple;
}

// Applies the frame-size rules; sets *pad when the frame is a last frame that needs padding.
int check_frame_size(CodecContext *ctx, const Frame *frame, bool *pad)
{
    *pad = false;
    // Without a fixed frame size, frames of any length are accepted and none is padded.
    if (ctx->frame_size <= 0)
        return 0;
    // A short frame is taken to be the last one, so whatever follows it is refused until
    // encode_flush clears the mark.
    if (encode_state(ctx)->last_audio_frame) {
        log_message(ctx, LOG_ERROR, "frame_size (%d) was not respected for a non-last frame\n",
                    ctx->frame_size);
        return -EINVAL;
    }
    if (frame->nb_samples > ctx->frame_size) {
        log_message(ctx, LOG_ERROR, "nb_samples (%d) > frame_size (%d)\n", frame->nb_samples,
                    ctx->frame_size);
        return -EINVAL;
    }
    *pad = frame->nb_samples < ctx->frame_size &&
           (!(ctx->codec->capabilities & CODEC_CAP_SMALL_LAST_FRAME) ||
            (ctx->flags2 & CODEC_FLAG2_FIXED_FRAME_SIZE));
    return 0;
}

// Puts either a reference to the caller's frame or a padded copy into the buffer slot.
int buffer_audio_frame(CodecContext *ctx, const Frame *frame, Frame *out)
{
    take_audio_service_type(ctx, frame);
    bool pad = false;
    int ret = check_frame_size(ctx, frame, &pad);
    if (ret < 0)
        return ret;
    int64_t target = pad ? padded_size(ctx, frame->nb_samples) : frame->nb_samples;
    if (target > INT_MAX)
        return -EINVAL;
    // Even when padding was asked for, the size may already be a multiple of pad_samples; 512
    // samples with 256 need no copy and get no discard mark.
    ret = target != frame->nb_samples ? make_padded_frame(out, frame, static_cast<int>(target))
                                      : frame_ref(out, frame);
    // Marked only once the frame is stored, so that a failed attempt can be repeated with the same
    // short frame.
    if (ret >= 0 && ctx->frame_size > 0 && frame->nb_samples < ctx->frame_size)
        encode_state(ctx)->last_audio_frame = true;
    return ret;
}

int buffer_frame(CodecContext *ctx, const Frame *frame)
{
    Frame *out = ctx->internal->buffer_frame;
    int ret = check_frame(ctx, frame);
    if (ret < 0)
        return ret;
    ret = ctx->codec_type == MEDIA_TYPE_AUDIO ? buffer_audio_frame(ctx, frame, out)
                                              : frame_ref(out, frame);
    if (ret < 0)
        return ret;
    // Durations are passed on only if the caller opted in. Otherwise 0 makes set_packet_timing
    // derive an audio duration from the sample count.
    if (!(ctx->flags & CODEC_FLAG_FRAME_DURATION))
        out->duration = 0;
    return 0;
}

// ---- Packet timing ----

// The padded last frame lasts as long as its real samples plus the encoder's priming, at most
// the whole frame, and discards the rest of the frame. The frame's own sample count stands for
// frame_size: with pad_samples the frame may be shorter, and a discard beyond it would cut
// samples of earlier packets.
void settle_last_frame_discard(CodecContext *ctx, Packet *pkt, const Frame *frame,
                               int64_t *discard)
{
    // With a time base of one sample, a 1024-sample frame with 524 to discard keeps 500. A priming
    // of 200 gives a duration of 700 and a discard of 324; a priming of 1024 reaches the cap of
    // 1024 and leaves nothing to discard.
    Rational sample_tb{1, ctx->ar};
    Rational tb = ctx->time_base;
    int64_t kept = std::max<int64_t>(frame->nb_samples - *discard, 0);
    // Without a duration of its own the padded frame would count its silence too.
    int64_t duration = frame->duration ? pkt->duration : rescale_q(kept, sample_tb, tb);
    duration = saturating_add(duration, rescale_q(ctx->initial_padding, sample_tb, tb));
    // Keeps the duration within the frame, however large the priming is.
    duration = std::min(duration, rescale_q(frame->nb_samples, sample_tb, tb));
    pkt->duration = duration;
    *discard = std::max<int64_t>(frame->nb_samples - rescale_q(duration, tb, sample_tb), 0);
}

// Turns the frame's skip mark into packet side data. A missing or unreadable mark is ignored, and
// nothing is attached when there is nothing left to skip or discard.
int carry_skip_samples(CodecContext *ctx, Packet *pkt, const Frame *frame)
{
    const FrameSideData *sd = frame_get_side_data(frame, FRAME_DATA_SKIP_SAMPLES);
    SkipSamples in{};
    if (!sd || skip_samples_read(sd->data, sd->size, &in) < 0)
        return 0;
    int64_t skip = in.skip_start;
    int64_t discard = in.discard_end;
    // Only the last frame is adjusted; a discard that the caller put on a full-size frame passes
    // through unchanged.
    if (discard > 0 && ctx->frame_size > 0 && encode_state(ctx)->last_audio_frame)
        settle_last_frame_discard(ctx, pkt, frame, &discard);
    if (skip <= 0 && discard <= 0)
        return 0;
    uint8_t *out = packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!out)
        return -ENOMEM;
    skip_samples_write(out, SkipSamples{static_cast<uint32_t>(skip), static_cast<uint32_t>(discard),
                                        in.skip_reason, in.discard_reason});
    return 0;
}

// Fills only what the encoder left unset: a pts or a nonzero duration already on the packet is
// kept.
int set_packet_timing(CodecContext *ctx, Packet *pkt, const Frame *frame)
{
    bool audio = ctx->codec_type == MEDIA_TYPE_AUDIO && ctx->ar > 0;
    // A rate of 1 stands in when there is no audio, to keep the denominator nonzero; it isn't used
    // for conversion then.
    Rational sample_tb{1, audio ? ctx->ar : 1};
    if (pkt->pts == NOPTS) {
        pkt->pts = frame->pts;
        // The first packets carry the encoder's priming, so their time moves back: a frame at 0
        // with 1024 samples of priming and a per-sample time base gives -1024. An unknown time
        // must not be shifted, or it would turn into a bogus one.
        if (audio && pkt->pts != NOPTS)
            pkt->pts = saturating_add(pkt->pts,
                                      -rescale_q(ctx->initial_padding, sample_tb, ctx->time_base));
    }
    if (!pkt->duration) {
        if (frame->duration)
            pkt->duration = frame->duration;
        else if (audio)
            pkt->duration = rescale_q(frame->nb_samples, sample_tb, ctx->time_base);
    }
    // Has to follow the duration step, because the discard of the last frame is worked out from
    // pkt->duration.
    if (audio) {
        int ret = carry_skip_samples(ctx, pkt, frame);
        if (ret < 0)
            return ret;
    }
    if (ctx->flags & CODEC_FLAG_COPY_OPAQUE) {
        pkt->opaque = frame->opaque;
        int ret = buffer_replace(&pkt->opaque_ref, frame->opaque_ref);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// A payload written into the context's scratch memory moves into a counted buffer.
int make_counted(CodecContext *ctx, Packet *pkt)
{
    // The pointer is kept aside and the packet's fields are cleared, since zm_get_encode_buffer
    // expects a packet without data. The scratch memory itself stays with the context for the next
    // packet.
    const uint8_t *scratch = pkt->data;
    int size = pkt->size;
    pkt->data = nullptr;
    pkt->size = 0;
    int ret = zm_get_encode_buffer(ctx, pkt, size, 0);
    if (ret < 0)
        return ret;
    if (size > 0)
        std::memcpy(pkt->data, scratch, static_cast<size_t>(size));
    return 0;
}

// Runs after a successful encode callback. The frame is null while draining, and timing can then
// not be taken from it.
int finish_packet(CodecContext *ctx, Packet *pkt, const Frame *frame)
{
    if (pkt->data && !pkt->buf) {
        int ret = make_counted(ctx, pkt);
        if (ret < 0)
            return ret;
    }
    const Codec *codec = ctx->codec;
    bool delay = codec->capabilities & CODEC_CAP_DELAY;
    bool eof_flush = codec->caps_internal & CODEC_CAP_INTERNAL_EOF_FLUSH;
    // A delaying encoder may return a packet that belongs to an earlier frame, so the current
    // frame's times would be wrong; it has to set them itself.
    if (frame && (!delay || eof_flush)) {
        int ret = set_packet_timing(ctx, pkt, frame);
        if (ret < 0)
            return ret;
    }
    // Only an encoder that reorders and keeps its own delay knows the decoding order.
    bool reorder = ctx->codec_descriptor && (ctx->codec_descriptor->props & CODEC_PROP_REORDER);
    if (!reorder || !delay || eof_flush)
        pkt->dts = pkt->pts;
    return 0;
}

// ---- The two encoder kinds ----

int receive_from_encoder(CodecContext *ctx, Packet *pkt)
{
    // Such an encoder pulls its frames itself, as through zm_encode_get_frame, so no input is
    // passed here.
    int ret = ctx->codec->cb.receive_packet(ctx, pkt);
    if (ret >= 0) {
        const Packet *avpkt = pkt;
        zm_assert_text(!avpkt->data || avpkt->buf, "!avpkt->data || avpkt->buf");
        pkt->flags |= encode_state(ctx)->intra_only_flag;
        return 0;
    }
    // The encoder may have filled part of the packet before failing; none of it may reach the
    // caller.
    packet_unref(pkt);
    if (ret == ERR_EOF)
        ctx->internal->draining_done = true;
    return ret;
}

// One step of an encode-one-frame encoder: at most one call, which may yield no packet.
int encode_one_step(CodecContext *ctx, Packet *pkt)
{
    CodecInternal *internal = ctx->internal;
    EncodeState *st = encode_state(ctx);
    Frame *frame = st->in_frame;
    // Once draining, no new input is fetched. None can be left behind, as encode_send_frame
    // refuses to start draining while a frame is still buffered.
    if (!holds_frame(frame) && !internal->draining) {
        int ret = zm_encode_get_frame(ctx, frame);
        if (ret < 0 && ret != ERR_EOF)
            return ret;
    }
    bool have_frame = holds_frame(frame);
    // Frames still in the frame-threaded encoder's tasks come out while draining.
    bool threaded = internal->frame_encoder;
    // The input has ended and this encoder holds nothing back, so calling it without a frame would
    // be pointless.
    if (!have_frame && !(ctx->codec->capabilities & CODEC_CAP_DELAY) && !threaded) {
        internal->draining_done = true;
        return ERR_EOF;
    }
    int got = 0;
    Frame *in = have_frame ? frame : nullptr;
    int ret = threaded ? zm::detail::frame_thread_encode(ctx, pkt, in, &got)
                       : zm_encode_encode_cb(ctx, pkt, in, &got);
    // An empty packet counts as none: a drained encoder that keeps answering with empty
    // packets must not keep the loop going.
    if (internal->draining && (!got || !holds_packet(pkt)))
        internal->draining_done = true;
    if (ret < 0)
        return ret;
    if (got)
        pkt->flags |= st->intra_only_flag;
    return 0;
}

int receive_one_frame_kind(CodecContext *ctx, Packet *pkt)
{
    // A delaying encoder may take several frames before it yields a packet. The loop ends with a
    // packet, with ERR_EOF, or with the -EAGAIN that encode_one_step passes on when no frame is
    // buffered.
    while (!holds_packet(pkt)) {
        if (ctx->internal->draining_done)
            return ERR_EOF;
        int ret = encode_one_step(ctx, pkt);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int receive_internal(CodecContext *ctx, Packet *pkt)
{
    // The end is remembered, so repeated calls keep answering ERR_EOF without entering the encoder
    // again.
    if (ctx->internal->draining_done)
        return ERR_EOF;
    if (ctx->codec->cb_type == CODEC_CB_RECEIVE_PACKET)
        return receive_from_encoder(ctx, pkt);
    return receive_one_frame_kind(ctx, pkt);
}

} // namespace

// ---- Pipeline state ----

namespace zm::detail {

EncodeState *encode_state(const CodecContext *ctx)
{
    // `pipeline` is an untyped pointer that holds a DecodeState in a decoder's context, so the
    // kind must be checked before the cast.
    if (!ctx || !ctx->internal || ctx->internal->is_decoder)
        return nullptr;
    return static_cast<EncodeState *>(ctx->internal->pipeline);
}

// Drops queued input and reconstructed output. Clearing last_audio_frame lets audio continue after
// a short frame; byte_buffer is kept, since it is only scratch memory.
void encode_flush(CodecContext *ctx)
{
    EncodeState *st = encode_state(ctx);
    if (!st)
        return;
    frame_unref(st->in_frame);
    frame_unref(st->recon_frame);
    st->last_audio_frame = false;
    frame_thread_encoder_discard(ctx);
}

void encode_uninit(CodecContext *ctx)
{
    EncodeState *st = encode_state(ctx);
    if (!st)
        return;
    frame_free(&st->in_frame);
    frame_free(&st->recon_frame);
    mem_freep(&st->byte_buffer);
    mem_free(st);
    // With the pointer cleared, encode_state returns null and a second call ends early.
    ctx->internal->pipeline = nullptr;
}

} // namespace zm::detail

// ---- Public entry points ----

int encode_send_frame(CodecContext *ctx, const Frame *frame)
{
    CodecInternal *internal = frame_encoder_internal(ctx);
    if (!internal)
        return -EINVAL;
    // After a null frame has started draining, nothing more is accepted, not even a second null.
    if (internal->draining)
        return ERR_EOF;
    // There is one slot for input. The caller has to receive packets until the encoder has taken
    // the frame, then send the same one again; this also holds for the null frame.
    if (holds_frame(internal->buffer_frame))
        return -EAGAIN;

    if (frame) {
        int ret = buffer_frame(ctx, frame);
        if (ret < 0)
            return ret;
    } else {
        internal->draining = true;
    }

    // Encode ahead, so that the caller's next receive finds a packet ready.
    if (!holds_packet(internal->buffer_pkt)) {
        // -EAGAIN and ERR_EOF only say that no packet is ready yet or that none will follow; the
        // sent frame itself was accepted.
        int ret = receive_internal(ctx, internal->buffer_pkt);
        if (ret < 0 && ret != -EAGAIN && ret != ERR_EOF)
            return ret;
    }
    ctx->frame_num++;
    return 0;
}

int encode_receive_packet(CodecContext *ctx, Packet *pkt)
{
    if (!pkt)
        return -EINVAL;
    packet_unref(pkt);
    CodecInternal *internal = frame_encoder_internal(ctx);
    if (!internal)
        return -EINVAL;
    // The packet encoded ahead by encode_send_frame is older than anything the encoder could give
    // now, so it must go out first to keep the order.
    if (holds_packet(internal->buffer_pkt)) {
        packet_move_ref(pkt, internal->buffer_pkt);
        return 0;
    }
    int ret = receive_internal(ctx, pkt);
    return ret < 0 ? ret : 0;
}

int encode_receive_recon_frame(CodecContext *ctx, Frame *frame)
{
    CodecInternal *internal = frame_encoder_internal(ctx);
    EncodeState *st = internal ? encode_state(ctx) : nullptr;
    if (!frame || !st || !st->recon_frame)
        return -EINVAL;
    // The frame is moved out, so each reconstructed frame is returned once. The caller's frame is
    // cleared only when there is something to replace it.
    if (holds_frame(st->recon_frame)) {
        frame_unref(frame);
        frame_move_ref(frame, st->recon_frame);
        return 0;
    }
    return internal->draining_done ? ERR_EOF : -EAGAIN;
}

// Hands the buffered frame over and empties the slot, which lets the next encode_send_frame
// succeed.
int zm_encode_get_frame(CodecContext *ctx, Frame *frame)
{
    CodecInternal *internal = ctx->internal;
    if (holds_frame(internal->buffer_frame)) {
        frame_move_ref(frame, internal->buffer_frame);
        return 0;
    }
    return internal->draining ? ERR_EOF : -EAGAIN;
}

// Calls the encoder once and completes its packet. The frame is released even on failure, so a
// frame that can't be encoded is dropped, not tried again, and the packet is empty whenever
// `*got_packet` is 0.
int zm_encode_encode_cb(CodecContext *ctx, Packet *pkt, Frame *frame, int *got_packet)
{
    *got_packet = 0;
    int ret = ctx->codec->cb.encode(ctx, pkt, frame, got_packet);
    zm_assert(ret <= 0);
    // Must come before the frame is released, as the timing and opaque data are read from it.
    if (ret >= 0 && *got_packet)
        ret = finish_packet(ctx, pkt, frame);
    if (ret < 0 || !*got_packet) {
        packet_unref(pkt);
        *got_packet = 0;
    }
    if (frame)
        frame_unref(frame);
    return ret;
}

// ---- Packet buffers ----

int zm_get_encode_buffer(CodecContext *ctx, Packet *avpkt, int64_t size, int flags)
{
    int ret = -EINVAL;
    if (size >= 0 && size <= MAX_PACKET_SIZE) {
        // A payload still attached would be lost when the callback sets its own, so the packet
        // must come in empty.
        zm_assert(!avpkt->data && !avpkt->buf);
        // The callback learns the wanted payload size, without padding, from this field.
        avpkt->size = static_cast<int>(size);
        ret = ctx->get_encode_buffer(ctx, avpkt, flags);
        // The callback must give the payload with its padding inside a counted buffer.
        bool fits = avpkt->buf && avpkt->data && avpkt->data >= avpkt->buf->data &&
                    static_cast<size_t>(avpkt->data - avpkt->buf->data) + size + PACKET_PADDING <=
                        avpkt->buf->size;
        if (ret >= 0 && !fits) {
            log_message(ctx, LOG_ERROR, "No buffer returned by get_encode_buffer()\n");
            ret = -EINVAL;
        }
    }
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "get_encode_buffer() failed\n");
        packet_unref(avpkt);
        return ret;
    }
    // Readers may run a little past the payload, so the padding is zeroed here, whichever callback
    // supplied the buffer.
    std::memset(avpkt->data + size, 0, PACKET_PADDING);
    return 0;
}

int codec_default_get_encode_buffer(CodecContext *ctx, Packet *avpkt, int)
{
    if (avpkt->size < 0 || avpkt->size > MAX_PACKET_SIZE)
        return -EINVAL;
    if (avpkt->data || avpkt->buf) {
        log_message(ctx, LOG_ERROR,
                    "avpkt->{data,buf} != NULL in codec_default_get_encode_buffer()\n");
        return -EINVAL;
    }
    // The padding is allocated on top of avpkt->size, which stays the bare payload size;
    // zm_get_encode_buffer clears it.
    int ret = buffer_realloc(&avpkt->buf, static_cast<size_t>(avpkt->size) + PACKET_PADDING);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Failed to allocate packet of size %d\n", avpkt->size);
        return ret;
    }
    avpkt->data = avpkt->buf->data;
    return 0;
}

// Gives the packet memory borrowed from the context, for encoders that know only an upper bound of
// their output. It has no counted buffer, which is how finish_packet recognises it and copies just
// the final size. The next call reuses the memory, so the payload must be moved out before then.
int zm_alloc_packet(CodecContext *ctx, Packet *avpkt, int64_t size)
{
    if (size < 0 || size > MAX_PACKET_SIZE) {
        log_message(ctx, LOG_ERROR,
                    "Invalid minimum required packet size %ld (max allowed is %d)\n",
                    static_cast<long>(size), static_cast<int>(MAX_PACKET_SIZE));
        return -EINVAL;
    }
    zm_assert(!avpkt->data);
    EncodeState *st = encode_state(ctx);
    size_t need = static_cast<size_t>(size) + PACKET_PADDING;
    if (st && st->byte_buffer_size < need) {
        // Grow with some headroom: encoders ask for similar sizes packet after packet.
        size_t grown = need + need / 16;
        auto *bigger = static_cast<uint8_t *>(mem_realloc(st->byte_buffer, grown));
        // The old pointer and size are replaced only on success; otherwise the state stays
        // consistent and the size check below reports the failure.
        if (bigger) {
            st->byte_buffer = bigger;
            st->byte_buffer_size = grown;
        }
    }
    if (!st || st->byte_buffer_size < need) {
        log_message(ctx, LOG_ERROR, "Failed to allocate packet of size %ld\n",
                    static_cast<long>(size));
        return -ENOMEM;
    }
    avpkt->data = st->byte_buffer;
    avpkt->size = static_cast<int>(size);
    std::memset(avpkt->data + size, 0, PACKET_PADDING);
    return 0;
}
