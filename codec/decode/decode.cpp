// Sending packets, receiving frames and the loop that drives a decoder implementation; the
// decoder's set-up at open, flush and release.
#include "codec/decode/decode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/codec_par_context.h"
#include "codec/decode/decode_internal.h"
#include "codec/packet/packet.h"
#include "codec/packet/side_data_map.h"
#include "codec/thread/frame_thread.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/buffer/refobject.h"
#include "util/audio/samples.h"
#include "util/timestamp.h"

using zm::detail::decode_state;
using zm::detail::DecodeState;

namespace {

// Bits of the flags word that starts PARAM_CHANGE side data; each one set says that its values
// follow.
constexpr int PARAM_CHANGE_SAMPLE_RATE = 4;
constexpr int PARAM_CHANGE_DIMENSIONS = 8;
constexpr int ERR_DETECT_EXPLODE = 8;
// Errors tolerated while draining, on top of one per frame thread; see draining_limit.
constexpr int DRAINING_ERROR_ALLOWANCE = 20;
constexpr Rational kBsfTimeBase = {1, 90000};
constexpr int EXPORT_SIDE_DATA_MVS = 1;
// Highest packet side data type that side_data_prefer_packet may name.
constexpr int MAX_PACKET_SIDE_DATA_TYPE = 42;

uint32_t read_le32(const uint8_t *p)
{
    // The bytes 01 02 00 00 give 0x0201, or 513. The top byte is cast first because shifting a
    // value of 128 or more by 24 would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool packet_has_payload(const Packet *pkt)
{
    // A packet with side data but no bytes still counts as input; one with neither stands for the
    // end of the stream.
    return pkt->data || pkt->side_data_elems;
}

int64_t add_saturated(int64_t a, int64_t b)
{
    int64_t r;
    // Overflow needs both operands to have the same sign, so the sign of b tells which limit was
    // passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// ---- parameter changes ----

int apply_param_change(CodecContext *ctx, const Packet *pkt)
{
    // The block is a flags word, then a 4-byte sample rate if its bit is set, then 4-byte width
    // and height if theirs is. Flags of 12 therefore need 4 + 4 + 8 = 16 bytes. Lengths are
    // checked before each read.
    size_t size = 0;
    const uint8_t *data = packet_get_side_data(pkt, PKT_DATA_PARAM_CHANGE, &size);
    if (!data)
        return 0;
    // The size or rate must not change under a decoder that has not declared it can follow.
    if (!(ctx->codec->capabilities & CODEC_CAP_PARAM_CHANGE)) {
        log_message(ctx, LOG_ERROR,
                    "This decoder does not support parameter changes, but PARAM_CHANGE side data "
                    "was sent to it.\n");
        return -EINVAL;
    }
    const uint8_t *end = data + size;
    auto too_small = [ctx] {
        log_message(ctx, LOG_ERROR, "PARAM_CHANGE side data too small.\n");
        return ERR_INVALIDDATA;
    };
    if (end - data < 4)
        return too_small();
    const uint32_t flags = read_le32(data);
    data += 4;
    if (flags & PARAM_CHANGE_SAMPLE_RATE) {
        if (end - data < 4)
            return too_small();
        const auto rate = static_cast<int32_t>(read_le32(data));
        data += 4;
        // The rate was read as unsigned and converted to signed, so values from 0x80000000 up are
        // negative here and are refused along with 0.
        if (rate <= 0) {
            log_message(ctx, LOG_ERROR, "Invalid sample rate\n");
            return ERR_INVALIDDATA;
        }
        ctx->ar = rate;
    }
    if (flags & PARAM_CHANGE_DIMENSIONS) {
        if (end - data < 8)
            return too_small();
        const uint32_t w = read_le32(data);
        const uint32_t h = read_le32(data + 4);
        // A size that could not be addressed never reaches the context.
        int ret = image_check_size2(w, h, ctx->max_pixels, PIX_FMT_NONE, 0, ctx);
        if (ret < 0)
            return ret;
        ctx->width = ctx->coded_width = static_cast<int>(w);
        ctx->height = ctx->coded_height = static_cast<int>(h);
    }
    return 0;
}

// ---- audio sample skipping ----

// 0 keeps the frame, -EAGAIN drops it; every dropped sample is added to *discarded.
int skip_and_discard_samples(CodecContext *ctx, Frame *frame, int64_t *discarded)
{
    DecodeState *ds = decode_state(ctx);
    int64_t discard_padding = 0;
    uint8_t skip_reason = 0, discard_reason = 0;
    FrameSideData *sd = frame_get_side_data(frame, FRAME_DATA_SKIP_SAMPLES);
    if (sd && sd->size >= SKIP_SAMPLES_SIZE) {
        const auto skip = static_cast<int32_t>(read_le32(sd->data));
        // A nonzero count replaces the one still pending, with negative counts taken as 0; a zero
        // count leaves the pending skip as it was.
        if (skip)
            ds->skip_samples = std::max(skip, 0);
        discard_padding = static_cast<int32_t>(read_le32(sd->data + 4));
        log_message(ctx, LOG_DEBUG, "skip %d / discard %d samples due to side data\n", skip,
                    static_cast<int>(discard_padding));
        skip_reason = sd->data[8];
        discard_reason = sd->data[9];
    }

    // In manual mode the frame keeps its samples, and the pending skip and the padding are written
    // to its side data for the caller to apply. The pending count is then cleared so that it is
    // not reported again on the next frame.
    if (ctx->flags2 & CODEC_FLAG2_SKIP_MANUAL) {
        // skip_samples_write needs a full-size block, so a shorter one is removed and, if there is
        // something to report, replaced.
        if (sd && sd->size < SKIP_SAMPLES_SIZE) {
            frame_remove_side_data(frame, FRAME_DATA_SKIP_SAMPLES);
            sd = nullptr;
        }
        if (!sd && (ds->skip_samples || discard_padding))
            sd = frame_new_side_data(frame, FRAME_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
        if (sd) {
            const SkipSamples s = {static_cast<uint32_t>(ds->skip_samples),
                                   static_cast<uint32_t>(discard_padding), skip_reason,
                                   discard_reason};
            skip_samples_write(sd->data, s);
        }
        ds->skip_samples = 0;
        return 0;
    }
    // The values are already in locals. Removing the block keeps a later consumer from trimming
    // the same samples twice, and sd must not be used after this.
    frame_remove_side_data(frame, FRAME_DATA_SKIP_SAMPLES);

    if (frame->flags & FRAME_FLAG_DISCARD) {
        // A frame dropped for another reason still uses up the skip: with 1500 pending, a dropped
        // frame of 1024 leaves 476.
        ds->skip_samples = std::max<int64_t>(0, ds->skip_samples - frame->nb_samples);
        *discarded += frame->nb_samples;
        return -EAGAIN;
    }

    // Without a packet time base and a sample rate, a sample count cannot be turned into timestamp
    // ticks; trimming still happens, but the times stay as they are.
    const bool can_retime = ctx->pkt_timebase.num && ctx->ar > 0;
    const Rational sample_tb = {1, ctx->ar > 0 ? ctx->ar : 1};
    if (ds->skip_samples > 0) {
        // With 1500 samples to skip and frames of 1024, the first frame is dropped whole and 476
        // remain. The second frame then loses its first 476 and keeps 548.
        if (ds->skip_samples >= frame->nb_samples) {
            ds->skip_samples -= frame->nb_samples;
            *discarded += frame->nb_samples;
            log_message(ctx, LOG_DEBUG, "skip whole frame, skip left: %d\n",
                        static_cast<int>(ds->skip_samples));
            return -EAGAIN;
        }
        const int skip = static_cast<int>(ds->skip_samples);
        // Moves the samples that are kept to the front of the same planes; nb_samples is only
        // lowered afterwards, since the length passed here is computed from the old count.
        int ret =
            samples_copy(frame->extended_data, frame->extended_data, 0, skip,
                         frame->nb_samples - skip, frame->ch_layout.nb_channels, frame->format);
        if (ret < 0)
            return ret;
        if (can_retime) {
            // 480 samples at 48000 Hz in a 1/1000 time base make 10 ticks: pts and dts move on by
            // 10 and the duration shrinks by 10.
            const int64_t diff = rescale_q(skip, sample_tb, ctx->pkt_timebase);
            if (diff == NOPTS) {
                frame->pts = frame->pkt_dts = NOPTS;
                frame->duration = 0;
            } else {
                if (frame->pts != NOPTS)
                    frame->pts = add_saturated(frame->pts, diff);
                if (frame->pkt_dts != NOPTS)
                    frame->pkt_dts = add_saturated(frame->pkt_dts, diff);
                // A duration shorter than the skipped time is left alone, so it cannot go
                // negative.
                if (frame->duration >= diff)
                    frame->duration -= diff;
            }
        } else {
            log_message(ctx, LOG_WARNING, "Could not update timestamps for skipped samples.\n");
        }
        log_message(ctx, LOG_DEBUG, "skip %d/%d samples\n", skip, frame->nb_samples);
        *discarded += skip;
        frame->nb_samples -= skip;
        ds->skip_samples = 0;
    }

    // The padding is measured against what the skip above left over. A padding larger than that is
    // ignored.
    if (discard_padding > 0 && discard_padding <= frame->nb_samples) {
        if (discard_padding == frame->nb_samples) {
            *discarded += frame->nb_samples;
            return -EAGAIN;
        }
        const int remaining = frame->nb_samples - static_cast<int>(discard_padding);
        // Only the end is cut, so the start times stand and the duration is computed anew: 1024
        // samples less 256 leave 768, which is 16 ticks at 48000 Hz in a 1/1000 time base.
        if (can_retime)
            frame->duration = rescale_q(remaining, sample_tb, ctx->pkt_timebase);
        else
            log_message(ctx, LOG_WARNING, "Could not update timestamps for discarded samples.\n");
        log_message(ctx, LOG_DEBUG, "discard %d/%d samples\n", static_cast<int>(discard_padding),
                    frame->nb_samples);
        *discarded += discard_padding;
        frame->nb_samples = remaining;
    }
    return 0;
}

// ---- the decode loop ----

void apply_intra_only(const DecodeState *ds, Frame *frame)
{
    // Runs before the decoder's callback, so a decoder that sets the key flag or picture type
    // itself has the last word.
    if (!ds->intra_only_flag)
        return;
    frame->flags |= ds->intra_only_flag;
    if (ds->intra_only_pict_type)
        frame->pict_type = ds->intra_only_pict_type;
}

// Gives 21 without frame threading and 28 with eight frame threads, as each thread may still hold
// a packet that fails.
int draining_limit(const CodecContext *ctx)
{
    return DRAINING_ERROR_ALLOWANCE +
           ((ctx->active_thread_type & THREAD_FRAME) ? std::max(ctx->threads, 1) : 1);
}

// One call of a decode-one-packet decoder. 0 (with or without a frame) or an error.
int decode_simple_step(CodecContext *ctx, Frame *frame, int64_t *discarded)
{
    CodecInternal *internal = ctx->internal;
    DecodeState *ds = decode_state(ctx);
    const Codec *codec = ctx->codec;
    Packet *pkt = ds->in_pkt;

    // Bytes left over from the previous step are decoded first; a new packet is fetched only when
    // none remain. ERR_EOF is let through because a decoder with delay still has frames to give.
    if (!packet_has_payload(pkt) && !internal->draining) {
        int ret = zm_decode_get_packet(ctx, pkt);
        if (ret < 0 && ret != ERR_EOF)
            return ret;
    }
    // A decoder without CODEC_CAP_DELAY holds nothing back, so an empty packet ends the stream at
    // once. One with it is called with the empty packet until it yields no more frames.
    if (internal->draining_done ||
        (!packet_has_payload(pkt) && !(codec->capabilities & CODEC_CAP_DELAY))) {
        internal->draining_done = true;
        return ERR_EOF;
    }

    apply_intra_only(ds, frame);
    int got_frame = 0;
    int consumed = codec->cb.decode(ctx, frame, &got_frame, pkt);
    // In this callback style the input is supplied by this function, so a decoder has no reason to
    // ask for more.
    zm_assert_text(consumed != -EAGAIN, "consumed != (-(11))");
    if (!(codec->caps_internal & CODEC_CAP_INTERNAL_SETS_PKT_DTS))
        frame->pkt_dts = pkt->dts;

    int ret = consumed < 0 ? consumed : 0;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO) {
        // A video packet is used up by one call, whatever count a successful decoder returned;
        // audio packets may hold several frames and are consumed piece by piece.
        if (frame->flags & FRAME_FLAG_DISCARD)
            got_frame = 0;
        if (consumed >= 0)
            consumed = pkt->size;
    } else if (ctx->codec_type == MEDIA_TYPE_AUDIO && got_frame && consumed >= 0) {
        // -EAGAIN means that the trimmed frame is dropped, not that decoding failed, so ret stays
        // 0 and the consumed bytes still count.
        int r = skip_and_discard_samples(ctx, frame, discarded);
        if (r == -EAGAIN)
            got_frame = 0;
        else if (r < 0)
            ret = r, got_frame = 0;
    }
    // A call that neither consumes nor outputs would be repeated forever on the same bytes.
    if (!got_frame && consumed == 0 && ret >= 0)
        consumed = pkt->size;
    if (!got_frame)
        frame_unref(frame);
    else if (ret >= 0)
        zm_assert_text(frame->buf[0], "frame->buf[0]");

    // While draining, a call with neither a frame nor an error shows that the decoder is empty.
    // Errors do not end the draining until their number passes the limit; at a limit of 21 the
    // 22nd one does, which stops a decoder that fails forever.
    if (internal->draining && !got_frame) {
        if (ret < 0) {
            if (ds->nb_draining_errors++ >= draining_limit(ctx)) {
                log_message(ctx, LOG_ERROR,
                            "Too many errors when draining, this is a bug. Stop draining and "
                            "force EOF.\n");
                internal->draining_done = true;
                ret = ERR_BUG;
            }
        } else {
            internal->draining_done = true;
        }
    }

    // An error discards the rest of the packet, so the next step starts on new input instead of
    // failing on the same bytes.
    if (ret < 0 || consumed >= pkt->size) {
        packet_unref(pkt);
    } else {
        // If 200 of 600 bytes were used, the next step sees the remaining 400. The timestamps
        // belong to the first frame of the packet and are cleared, so later frames from it do not
        // repeat them.
        pkt->data += consumed;
        pkt->size -= consumed;
        pkt->pts = pkt->dts = NOPTS;
        if (!(codec->caps_internal & CODEC_CAP_INTERNAL_SETS_FRAME_PROPS))
            ds->last_pkt_props->pts = ds->last_pkt_props->dts = NOPTS;
    }
    return ret;
}

int decode_simple_receive(CodecContext *ctx, Frame *frame)
{
    DecodeState *ds = decode_state(ctx);
    // A step can succeed without a frame, when the decoder needs more input or the samples were
    // trimmed away, so the frame's buffer decides when to stop.
    while (!frame->buf[0]) {
        // Returns control to the caller after a long run of dropped samples. start_receive zeroes
        // the count, so the next call carries on.
        if (ds->discarded_samples > ctx->max_samples)
            return -EAGAIN;
        int ret = decode_simple_step(ctx, frame, &ds->discarded_samples);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int decode_receive_frame_cb(CodecContext *ctx, Frame *frame)
{
    DecodeState *ds = decode_state(ctx);
    for (;;) {
        // Repeated on each round because frame_unref on a dropped frame clears what was set.
        apply_intra_only(ds, frame);
        // The decoder fetches its own packets through zm_decode_get_packet, so -EAGAIN from here
        // means that input is needed and goes to the caller.
        int ret = ctx->codec->cb.receive_frame(ctx, frame);
        if (ret < 0)
            return ret;
        if (ctx->codec_type == MEDIA_TYPE_AUDIO) {
            ret = skip_and_discard_samples(ctx, frame, &ds->discarded_samples);
            if (ret < 0) {
                frame_unref(frame);
                // From the trimming step -EAGAIN means a dropped frame, and the loop asks the
                // decoder for another one.
                if (ret != -EAGAIN)
                    return ret;
                continue;
            }
        } else if (ctx->codec_type == MEDIA_TYPE_VIDEO && (frame->flags & FRAME_FLAG_DISCARD)) {
            frame_unref(frame);
            continue;
        }
        return 0;
    }
}

// Counts how often pts and dts fail to increase and returns the one with fewer faults, pts on a
// tie. With pts 10, 20, 15 and dts 1, 2, 3 the third call has one pts fault against none for dts,
// so it returns 3.
int64_t guess_correct_pts(DecodeState *ds, int64_t pts, int64_t dts)
{
    if (dts != NOPTS) {
        ds->num_faulty_dts += dts <= ds->last_dts;
        ds->last_dts = dts;
    } else if (pts != NOPTS) {
        // A missing value takes the other one's place as the last seen, so that the next
        // comparison is not made against an old time.
        ds->last_dts = pts;
    }
    if (pts != NOPTS) {
        ds->num_faulty_pts += pts <= ds->last_pts;
        ds->last_pts = pts;
    } else if (dts != NOPTS) {
        ds->last_pts = dts;
    }
    if (pts != NOPTS && (ds->num_faulty_pts <= ds->num_faulty_dts || dts == NOPTS))
        return pts;
    return dts;
}

int run_post_processing(CodecContext *ctx, Frame *frame)
{
    // Decoders with CODEC_CAP_DR1 must have attached the per-frame data that may hold a
    // post-processing step.
    if (ctx->codec->capabilities & CODEC_CAP_DR1)
        zm_assert_text(frame->private_ref, "frame->private_ref");
    int ret = 0;
    if (auto *fdd = static_cast<FrameDecodeData *>(frame->private_ref)) {
        if (fdd->post_process)
            ret = fdd->post_process(ctx, frame);
    }
    // The data is needed for this step alone and is released on failure too, so it does not reach
    // the caller with the frame.
    refobj_unref(&frame->private_ref);
    if (ret < 0)
        frame_unref(frame);
    return ret;
}

void start_receive(CodecContext *ctx, DecodeState *ds)
{
    // Done on the first receive rather than in decode_preinit. decode_flush leaves the flag set,
    // so the delay is not loaded again after a flush.
    if (!ds->skip_samples_ready) {
        // The decoder's init has run by now and declared its priming delay.
        ds->skip_samples = std::max(ctx->delay, 0);
        ds->skip_samples_ready = true;
    }
    ds->discarded_samples = 0;
}

int decode_receive_internal(CodecContext *ctx, Frame *frame)
{
    DecodeState *ds = decode_state(ctx);
    int ret;
    // Frame threads deliver frames already decoded; otherwise the decoder runs here, in the style
    // its cb_type names.
    if ((ctx->active_thread_type & THREAD_FRAME) && ctx->internal->thread_ctx) {
        ret = zm::detail::thread_receive_frame(ctx, frame);
    } else {
        start_receive(ctx, ds);
        ret = ctx->codec->cb_type == CODEC_CB_DECODE ? decode_simple_receive(ctx, frame)
                                                     : decode_receive_frame_cb(ctx, frame);
    }
    if (ret == ERR_EOF)
        ctx->internal->draining_done = true;
    if (ret < 0)
        return ret;
    // decode_worker_receive does none of these steps, so they run here for threaded and direct
    // decoding alike. The guess compares a frame with the ones before it and so depends on output
    // order.
    zm::detail::frame_defaults_from_context(ctx, frame);
    frame->guessed_pts = guess_correct_pts(ds, frame->pts, frame->pkt_dts);
    return run_post_processing(ctx, frame);
}

// Subtitle decoders are driven through decode_subtitle only: their callback has another shape.
bool is_open_decoder(const CodecContext *ctx)
{
    // The pipeline is null before decode_preinit and after decode_uninit, so this last test keeps
    // the entry points from using a missing DecodeState.
    return ctx && codec_is_open(ctx) && ctx->codec && codec_is_decoder(ctx->codec) &&
           ctx->codec->cb_type != CODEC_CB_DECODE_SUB && ctx->internal->pipeline;
}

int reject_invalid_frame(CodecContext *ctx, Frame *frame)
{
    log_message(ctx, LOG_ERROR,
                "An invalid frame was output by a decoder. This is a bug, please report it.\n");
    // Leaves the caller with an empty frame, as for other failures.
    frame_unref(frame);
    return ERR_BUG;
}

bool frame_is_valid(const CodecContext *ctx, const Frame *frame)
{
    if (!frame->buf[0] || frame->format < 0)
        return false;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        return frame->width > 0 && frame->height > 0;
    if (ctx->codec_type == MEDIA_TYPE_AUDIO)
        return layout_check(&frame->ch_layout) && frame->sample_rate > 0;
    return true;
}

bool crop_is_consistent(const Frame *f)
{
    // The fields are unsigned and size_t wide, so they are first held below INT_MAX to keep the
    // sums from wrapping. The strict comparison leaves at least one row and column: at width 1920,
    // 8 left and 1911 right pass, 8 and 1912 do not.
    return f->crop_right <= INT_MAX && f->crop_left < INT_MAX - f->crop_right &&
           f->crop_bottom <= INT_MAX && f->crop_top < INT_MAX - f->crop_bottom &&
           f->crop_left + f->crop_right < static_cast<size_t>(f->width) &&
           f->crop_top + f->crop_bottom < static_cast<size_t>(f->height);
}

int apply_cropping(CodecContext *ctx, Frame *frame)
{
    if (!crop_is_consistent(frame)) {
        log_message(ctx, LOG_WARNING,
                    "Invalid cropping information set by a decoder: %zu/%zu/%zu/%zu (frame size "
                    "%dx%d). This is a bug, please report it\n",
                    frame->crop_left, frame->crop_right, frame->crop_top, frame->crop_bottom,
                    frame->width, frame->height);
        // Bad cropping does not cost the picture: the frame is delivered at full size.
        frame->crop_left = frame->crop_right = frame->crop_top = frame->crop_bottom = 0;
        return 0;
    }
    // The crop fields stay on the frame for a caller that wants to crop by itself.
    if (!ctx->apply_cropping)
        return 0;
    return frame_apply_cropping(frame,
                                (ctx->flags & CODEC_FLAG_UNALIGNED) ? FRAME_CROP_UNALIGNED : 0);
}

// Needed wherever the timeline may restart: after a jump back, old last values would make good
// timestamps count as faults.
void reset_pts_correction(DecodeState *ds)
{
    ds->num_faulty_pts = ds->num_faulty_dts = 0;
    ds->last_pts = ds->last_dts = NOPTS;
}

// ---- pre-initialisation ----

int set_side_data_preferences(CodecContext *ctx, DecodeState *ds)
{
    const int *list = ctx->side_data_prefer_packet;
    const unsigned n = list ? ctx->nb_side_data_prefer_packet : 0;
    // A list holding just -1 prefers the packet's version for every type, so all 64 bits are set.
    if (n == 1 && list[0] == -1) {
        ds->side_data_pref_mask = ~uint64_t{0};
        return 0;
    }
    for (unsigned i = 0; i < n; i++) {
        if (list[i] < 0 || list[i] > MAX_PACKET_SIDE_DATA_TYPE) {
            log_message(ctx, LOG_ERROR, "Invalid side data type: %d\n", list[i]);
            return -EINVAL;
        }
        for (const auto &e : zm::detail::global_side_data_map()) {
            if (e.packet != list[i])
                continue;
            // The mask has 64 bits, and a shift by more than 63 would be undefined.
            if (e.frame > 63) {
                log_message(ctx, LOG_ERROR, "Side data type too big\n");
                return ERR_BUG;
            }
            // The bit is numbered by the frame type that the packet type maps to: frame type 5
            // sets the value 32. A valid type without a map entry sets nothing.
            ds->side_data_pref_mask |= uint64_t{1} << e.frame;
        }
    }
    return 0;
}

int check_subtitle_charenc(CodecContext *ctx, DecodeState *ds)
{
    if (!ctx->sub_charenc)
        return 0;
    if (ctx->codec_type != MEDIA_TYPE_SUBTITLE) {
        log_message(ctx, LOG_ERROR, "Character encoding is only supported with subtitles codecs\n");
        return -EINVAL;
    }
    const CodecDescriptor *desc = ctx->codec_descriptor;
    // Bitmap subtitles hold no text to convert, so the setting is dropped with a warning instead
    // of failing the open.
    if (desc && (desc->props & CODEC_PROP_BITMAP_SUB)) {
        log_message(ctx, LOG_WARNING,
                    "Codec '%s' is bitmap-based, subtitles character encoding will be ignored\n",
                    desc->name);
        ctx->sub_charenc_mode = zm::detail::SUB_CHARENC_DO_NOTHING;
        return 0;
    }
    // AUTO is settled as PRE_DECODER first, so the next test opens the converter for both; other
    // modes need none.
    if (ctx->sub_charenc_mode == zm::detail::SUB_CHARENC_AUTO)
        ctx->sub_charenc_mode = zm::detail::SUB_CHARENC_PRE_DECODER;
    if (ctx->sub_charenc_mode == zm::detail::SUB_CHARENC_PRE_DECODER)
        return zm::detail::subtitle_charenc_open(ctx, ds);
    return 0;
}

int build_bsf_chain(CodecContext *ctx, DecodeState *ds)
{
    const char *names = ctx->codec->bsfs;
    int ret = chain_parse(names, &ds->bsf);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error parsing decoder bitstream filters '%s': %s\n",
                    names ? names : "null", zm::err_str(ret).text);
        // The filter list comes from the codec's own record and not from the user, so a failure
        // other than lack of memory is a bug.
        return ret == -ENOMEM ? ret : ERR_BUG;
    }
    // The chain needs its input parameters and time base before bsf_setup runs.
    ret = codec_parameters_from_context(ds->bsf->params_in, ctx);
    if (ret < 0)
        return ret;
    ds->bsf->tb_in = kBsfTimeBase;
    return bsf_setup(ds->bsf);
}

} // namespace

// ---- public entry points ----

int decode_send_packet(CodecContext *ctx, const Packet *pkt)
{
    if (!is_open_decoder(ctx))
        return -EINVAL;
    // Data without a size, or a size without data, is refused. A packet with neither passes and,
    // if it has no side data, starts draining like a null one.
    if (pkt && (pkt->size < 0 || (pkt->data && !pkt->size) || (!pkt->data && pkt->size > 0)))
        return -EINVAL;
    CodecInternal *internal = ctx->internal;
    DecodeState *ds = decode_state(ctx);
    // Once the end has been signalled no packet is accepted until decode_flush clears the flag.
    if (ds->draining_started)
        return ERR_EOF;

    if (pkt && packet_has_payload(pkt)) {
        // There is room for one waiting packet. -EAGAIN means that this one was not taken: the
        // caller has to receive frames and then send it again.
        if (packet_has_payload(internal->buffer_pkt))
            return -EAGAIN;
        int ret = packet_ref(internal->buffer_pkt, pkt);
        if (ret < 0)
            return ret;
    } else {
        ds->draining_started = true;
    }

    // Decodes ahead into buffer_frame, which frees the packet slot early and lets decoding errors
    // show up at the send. -EAGAIN and ERR_EOF only say that no frame is ready yet.
    if (!internal->buffer_frame->buf[0] && !ds->draining_started) {
        int ret = decode_receive_internal(ctx, internal->buffer_frame);
        if (ret < 0 && ret != -EAGAIN && ret != ERR_EOF)
            return ret;
    }
    return 0;
}

int decode_receive_frame(CodecContext *ctx, Frame *frame)
{
    // Whatever the caller left in the frame is released first, even if the call then fails.
    frame_unref(frame);
    if (!is_open_decoder(ctx))
        return -EINVAL;
    CodecInternal *internal = ctx->internal;
    // The frame decoded ahead by decode_send_packet is older than anything decoded now, so it goes
    // out first.
    if (internal->buffer_frame->buf[0]) {
        frame_move_ref(frame, internal->buffer_frame);
    } else {
        int ret = decode_receive_internal(ctx, frame);
        if (ret < 0)
            return ret;
    }
    // Checked here because frames from both paths pass this point; the decode-ahead in
    // decode_send_packet does not check them.
    if (!frame_is_valid(ctx, frame))
        return reject_invalid_frame(ctx, frame);
    if (ctx->codec_type == MEDIA_TYPE_VIDEO) {
        int ret = apply_cropping(ctx, frame);
        if (ret < 0) {
            frame_unref(frame);
            return ret;
        }
    }
    ctx->frame_num++;
    return 0;
}

int zm_decode_get_packet(CodecContext *ctx, Packet *pkt)
{
    CodecInternal *internal = ctx->internal;
    // Workers have no filter chain of their own, since decode_worker_init sets it to null, so they
    // must leave before the code below uses it.
    if (internal->thread_worker)
        return zm::detail::thread_get_packet(ctx, pkt);
    DecodeState *ds = decode_state(ctx);
    if (internal->draining)
        return ERR_EOF;
    for (;;) {
        // Filtered packets are taken until the chain asks for input. One packet put in may give
        // several out, or none, hence the loop.
        int ret = bsf_take(ds->bsf, pkt);
        if (ret == -EAGAIN) {
            // Without a waiting packet the chain is fed only once draining has started; the empty
            // packet then tells it that the input has ended.
            if (!packet_has_payload(internal->buffer_pkt) && !ds->draining_started)
                return -EAGAIN;
            ret = bsf_put(ds->bsf, internal->buffer_pkt);
            if (ret < 0) {
                packet_unref(internal->buffer_pkt);
                return ret;
            }
            continue;
        }
        // draining_started is set when the caller signals the end; this flag follows only when the
        // chain has given out its last packet, so nothing still in the filters is lost.
        if (ret == ERR_EOF)
            internal->draining = true;
        if (ret < 0)
            return ret;

        if (!(ctx->codec->caps_internal & CODEC_CAP_INTERNAL_SETS_FRAME_PROPS)) {
            packet_unref(ds->last_pkt_props);
            // Kept because the decoder may release or advance its packet before the frame made
            // from it is ready.
            ret = packet_copy_props(ds->last_pkt_props, pkt);
            if (ret < 0) {
                packet_unref(pkt);
                return ret;
            }
        }
        // Applied just before the packet reaches the decoder, so the context already has the new
        // size or rate when its data is decoded.
        ret = apply_param_change(ctx, pkt);
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Error applying parameter changes.\n");
            // A failed change is logged and the packet decoded all the same, unless the user asked
            // for errors to be fatal.
            if (ctx->err_detect & ERR_DETECT_EXPLODE) {
                packet_unref(pkt);
                return ret;
            }
        }
        return 0;
    }
}

namespace zm::detail {

int decode_preinit(CodecContext *ctx)
{
    auto *ds = static_cast<DecodeState *>(mem_allocz(sizeof(DecodeState)));
    if (!ds)
        return -ENOMEM;
    // Attached before the steps that can fail, so decode_uninit can find and free a half-built
    // state.
    ctx->internal->pipeline = ds;

    const CodecDescriptor *desc = ctx->codec_descriptor;
    if (desc && (desc->props & CODEC_PROP_INTRA_ONLY)) {
        ds->intra_only_flag = FRAME_FLAG_KEY;
        if (ctx->codec_type == MEDIA_TYPE_VIDEO)
            ds->intra_only_pict_type = PICTURE_TYPE_I;
    }
    if (ctx->lowres > ctx->codec->max_lowres) {
        log_message(ctx, LOG_WARNING,
                    "The maximum value for lowres supported by the decoder is %d\n",
                    ctx->codec->max_lowres);
        // Clamped instead of refused: a request for 3 from a decoder that goes up to 2 gives 2.
        ctx->lowres = ctx->codec->max_lowres;
    }
    int ret = check_subtitle_charenc(ctx, ds);
    if (ret < 0)
        return ret;

    reset_pts_correction(ds);
    if (ctx->codec_type == MEDIA_TYPE_VIDEO && (ctx->flags & CODEC_FLAG_GRAY))
        log_message(ctx, LOG_WARNING,
                    "gray decoding requested but not enabled at configuration time\n");
    if (ctx->flags2 & CODEC_FLAG2_EXPORT_MVS)
        ctx->export_side_data |= EXPORT_SIDE_DATA_MVS;
    if ((ret = set_side_data_preferences(ctx, ds)) < 0)
        return ret;

    ds->in_pkt = packet_alloc();
    ds->last_pkt_props = packet_alloc();
    // Tested together: if one allocation failed, the other packet is already in the state for
    // decode_uninit to free.
    if (!ds->in_pkt || !ds->last_pkt_props)
        return -ENOMEM;
    // Comes last because it copies the parameters from the context as they stand at this point.
    return build_bsf_chain(ctx, ds);
}

int decode_worker_init(CodecContext *copy, const CodecContext *caller)
{
    auto *ds = static_cast<DecodeState *>(mem_alloc(sizeof(DecodeState)));
    if (!ds)
        return -ENOMEM;
    *ds = *decode_state(caller);
    // The struct copy also brought the caller's pointers. They are cleared so that decode_uninit
    // on the worker does not free what the caller owns.
    ds->bsf = nullptr;
    ds->pool = nullptr;
    ds->iconv = nullptr;
    copy->internal->pipeline = ds;
    // Both packet pointers are replaced before the next return, so the worker's state does not
    // leave here holding the caller's packets.
    ds->in_pkt = packet_alloc();
    ds->last_pkt_props = packet_alloc();
    if (!ds->in_pkt || !ds->last_pkt_props)
        return -ENOMEM;
    reset_pts_correction(ds);
    return 0;
}

int decode_worker_receive(CodecContext *copy, Frame *frame)
{
    DecodeState *ds = decode_state(copy);
    // Repeated for each receive so that the worker's count of dropped samples starts at zero.
    start_receive(copy, ds);
    return decode_simple_receive(copy, frame);
}

void decode_flush(CodecContext *ctx)
{
    DecodeState *ds = decode_state(ctx);
    if (!ds)
        return;
    packet_unref(ds->last_pkt_props);
    packet_unref(ds->in_pkt);
    reset_pts_correction(ds);
    // Worker states have no chain to reset.
    if (ds->bsf)
        bsf_reset(ds->bsf);
    ds->nb_draining_errors = 0;
    // Lets decode_send_packet accept packets again after the end was signalled.
    ds->draining_started = false;
}

void decode_uninit(CodecContext *ctx)
{
    DecodeState *ds = decode_state(ctx);
    if (!ds)
        return;
    packet_free(&ds->in_pkt);
    packet_free(&ds->last_pkt_props);
    bsf_destroy(&ds->bsf);
    // The pool and the converter are reached through the state, so they have to go before the
    // state itself is freed.
    frame_pool_release(ds);
    subtitle_charenc_close(ds);
    mem_free(ds);
    // Makes a second call return early and is_open_decoder refuse the context.
    ctx->internal->pipeline = nullptr;
}

} // namespace zm::detail
