/*
 * Decodes HEVC through a hardware accelerator or through libde265, and settles which on the first
 * slice. hevc_receive hands out finished pictures and otherwise pulls packets through take_packet.
 * While the mode is undecided, packets are kept and parsed by a probe; at the first slice
 * negotiate picks the way and enter replays the kept packets. In hardware, the front end parses
 * each NAL unit and tracks the picture buffer, the accelerator gets the slices, and collect moves
 * output pictures to the ready list. A change of picture shape negotiates again and may move the
 * stream to software for good.
 */
#include "codec/hevc/hevc_decoder.h"

#include <cerrno>
#include <deque>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_frontend.h"
#include "codec/hevc/hevc_software.h"
#include "codec/packet/packet.h"
#include "codec/v4l2request/hevc_v4l2request.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

enum class Mode { Undecided, Hardware, Software };

// What the accelerator was set up for; a new sequence of another shape sets it up again.
struct StreamShape {
    int width, height, depth, chroma;
    bool operator==(const StreamShape &) const = default;
};

StreamShape shape_of(const HevcSps *sps)
{
    return {sps->width, sps->height, sps->bit_depth_luma, sps->chroma_format_idc};
}

// Owns the packets and frames it points to; free_packets, reset_hardware and hevc_close release
// them.
struct HevcState {
    Mode mode = Mode::Undecided;
    Packet *pkt = nullptr;
    // Undecided: the packets so far, replayed once the first picture's parameters chose the way.
    std::vector<Packet *> pending;
    HevcFrontEnd *probe = nullptr;
    HevcSoftware *sw = nullptr;
    // Set when the packet source reports its end; `drained` follows once the hardware pictures are
    // flushed.
    bool draining = false;
    // Hardware.
    HevcFrontEnd *fe = nullptr;
    std::vector<Packet *> held; // packets whose slices the open picture still points into
    std::map<int64_t, Frame *> pictures; // decoded and still in the front end's buffer
    std::deque<Frame *> ready;            // in output order
    // Counts first slices, also those whose picture failed to start, and keeps running across a
    // flush.
    uint64_t counter = 0;
    StreamShape shape{};
    // True from a successful start_frame until end_frame or abort_frame, and the condition for
    // calling either at a picture's end or a reset.
    bool in_picture = false;
    bool drained = false;
};

// The state sits behind a pointer because its containers need construction and destruction, done
// with new in hevc_init and delete in hevc_close.
struct HevcPriv {
    HevcDecoderPicture view; // first: accelerators read it
    HevcState *st;
};

HevcState *state_of(CodecContext *ctx) { return static_cast<HevcPriv *>(ctx->priv_data)->st; }

void free_packets(std::vector<Packet *> *list)
{
    for (Packet *&p : *list)
        packet_free(&p);
    list->clear();
}

int software_format(const HevcSps *sps)
{
    const int fmt = hevc_pixel_format(sps->chroma_format_idc, sps->bit_depth_luma);
    // PIX_FMT_NONE would end negotiate's format list early, so an unmapped combination is offered
    // as 4:2:0 instead.
    return fmt == PIX_FMT_NONE ? PIX_FMT_YUV420P : fmt;
}

// ---- hardware ----

void finish_picture(CodecContext *ctx, HevcState *st)
{
    // The held packets go only after end_frame, since the slices handed over point into them. A
    // failure is logged and the picture stays in the map, so it can still be output.
    if (st->in_picture && ctx->hwaccel->end_frame(ctx) < 0)
        log_message(ctx, LOG_ERROR, "HEVC picture %llu not decoded\n",
                    static_cast<unsigned long long>(st->counter));
    st->in_picture = false;
    free_packets(&st->held);
}

bool in_buffer(const HevcFrontEnd *fe, int64_t id)
{
    for (const HevcPicture &p : fe->dpb.pics)
        if (p.in_use && p.id == id)
            return true;
    return false;
}

// Moves the pictures the front end output to the ready list and lets go of the ones it dropped.
int collect(HevcState *st, bool all)
{
    int ret = 0;
    // Output is handled before the release below: a picture can be output and leave the buffer in
    // the same step, and must still be in the map then.
    for (int64_t id : st->fe->output) {
        auto it = st->pictures.find(id);
        if (it == st->pictures.end())
            continue; // not decoded (its start failed)
        Frame *out = frame_alloc();
        if (!out || frame_ref(out, it->second) < 0) {
            frame_free(&out);
            ret = -ENOMEM;
            continue;
        }
        st->ready.push_back(out);
    }
    st->fe->output.clear();
    for (auto it = st->pictures.begin(); it != st->pictures.end();) {
        // `all` releases every picture, for when the stream ends or leaves the hardware.
        if (all || !in_buffer(st->fe, it->first)) {
            frame_free(&it->second);
            it = st->pictures.erase(it);
        } else {
            ++it;
        }
    }
    return ret;
}

int start_picture(CodecContext *ctx, HevcState *st, const Packet *pkt, int64_t id)
{
    const HevcSps *sps = st->fe->active_sps;
    // The context takes the full coded size; the conformance window goes into the frame's crop
    // fields below.
    ctx->width = ctx->coded_width = sps->width;
    ctx->height = ctx->coded_height = sps->height;
    Frame *frame = frame_alloc();
    if (!frame)
        return -ENOMEM;
    int ret = zm_decode_frame_props_from_pkt(ctx, frame, pkt);
    if (ret >= 0)
        ret = zm_get_buffer(ctx, frame, 0);
    if (ret >= 0) {
        frame->crop_left = size_t(sps->conf_win_left);
        frame->crop_right = size_t(sps->conf_win_right);
        frame->crop_top = size_t(sps->conf_win_top);
        frame->crop_bottom = size_t(sps->conf_win_bottom);
        if (st->fe->refs.irap)
            frame->flags |= FRAME_FLAG_KEY;
        frame->pict_type = st->fe->refs.irap ? PICTURE_TYPE_I : PICTURE_TYPE_NONE;
        auto *priv = static_cast<HevcPriv *>(ctx->priv_data);
        priv->view = {st->fe, frame};
        ret = ctx->hwaccel->start_frame(ctx, nullptr, 0);
    }
    // A picture that fails here never enters the map, so collect passes over its id if the front
    // end outputs it.
    if (ret < 0) {
        frame_free(&frame);
        return ret;
    }
    st->pictures[id] = frame;
    st->in_picture = true;
    return 0;
}

Mode negotiate(CodecContext *ctx, const HevcSps *sps);

// A sequence of another size, depth or chroma format: the pictures of the old one leave, the
// accelerator starts again for the new one, or libde265 takes over from this packet (which
// carries the new sequence's parameter sets) when it cannot. Returns the way the decoding goes.
Mode change_shape(CodecContext *ctx, HevcState *st, const Packet *pkt)
{
    const HevcSps *sps = st->fe->active_sps;
    log_message(ctx, LOG_VERBOSE, "HEVC stream now %dx%d, %d bits: accelerator set up again\n",
                sps->width, sps->height, sps->bit_depth_luma);
    auto *priv = static_cast<HevcPriv *>(ctx->priv_data);
    priv->view = {st->fe, nullptr};
    const Mode mode = negotiate(ctx, sps);
    if (mode == Mode::Hardware) {
        st->shape = shape_of(sps);
        return mode;
    }
    // The old pictures go to the ready list, which hevc_receive empties before it asks libde265,
    // so they stay ahead of the new sequence. The new picture has no frame in the map yet;
    // libde265 gets it with the whole packet.
    hevc_frontend_flush(st->fe);
    int ret = collect(st, true);
    if (ret >= 0)
        ret = hevc_software_open(ctx, &st->sw);
    if (ret >= 0)
        ret = hevc_software_push(ctx, st->sw, pkt);
    if (ret < 0)
        log_message(ctx, LOG_ERROR, "HEVC software decoding not started: %s\n",
                    zm::err_str(ret).text);
    st->mode = Mode::Software;
    return mode;
}

int hardware_packet(CodecContext *ctx, HevcState *st, const Packet *pkt)
{
    int ret = 0;
    for (const NalUnit &nal : split_annexb(pkt->data, size_t(pkt->size))) {
        // The previous picture is ended before the front end parses a unit that may change the
        // state it was started with.
        if (hevc_begins_access_unit(nal.data, nal.size)) {
            finish_picture(ctx, st);
            if ((ret = collect(st, false)) < 0)
                return ret;
        }
        // With the counter at 4 the id is made from 5; the counter itself moves only once a first
        // slice is seen.
        const int64_t id = hevc_decoder_picture_id(st->counter + 1);
        if (hevc_frontend_nal(st->fe, nal.data, nal.size, id) != HEVC_FE_SLICE)
            continue;
        if (st->fe->sh.first_slice_segment_in_pic) {
            st->counter++;
            finish_picture(ctx, st);
            if (!(shape_of(st->fe->active_sps) == st->shape)) {
                if ((ret = collect(st, false)) < 0)
                    return ret;
                // change_shape hands libde265 the whole packet, so the units left in it must not
                // be decoded here as well.
                if (change_shape(ctx, st, pkt) == Mode::Software)
                    return 0;
            }
            if ((ret = start_picture(ctx, st, pkt, id)) < 0) {
                log_message(ctx, LOG_ERROR, "HEVC picture %llu not started\n",
                            static_cast<unsigned long long>(st->counter));
                if (ret == -ENOMEM)
                    return ret;
                // in_picture is false here, so the picture's remaining slices are skipped below.
                continue;
            }
        }
        if (!st->in_picture)
            continue;
        auto *priv = static_cast<HevcPriv *>(ctx->priv_data);
        priv->view.fe = st->fe;
        if (ctx->hwaccel->decode_slice(ctx, nal.data, uint32_t(nal.size)) < 0) {
            // One failed slice drops the rest of the picture: with in_picture false, nothing more
            // is sent until a new picture starts.
            ctx->hwaccel->abort_frame(ctx);
            st->in_picture = false;
        }
    }
    // The picture may go on in the next packet while its slices point into this one, so a clone is
    // kept until finish_picture or a reset.
    if (st->in_picture) {
        Packet *ref = packet_clone(pkt);
        if (!ref)
            return -ENOMEM;
        st->held.push_back(ref);
    }
    return 0;
}

int hardware_drain(CodecContext *ctx, HevcState *st)
{
    // The open picture is ended first, so that its decoding is complete before the flush outputs
    // it.
    finish_picture(ctx, st);
    hevc_frontend_flush(st->fe);
    st->drained = true;
    return collect(st, true);
}

// ---- choosing the way ----

// Negotiates the output format for the stream of `sps`; the accelerator is set up when the
// pipeline takes its format.
Mode negotiate(CodecContext *ctx, const HevcSps *sps)
{
    const int sw = software_format(sps);
    const int fmts[] = {PIX_FMT_DRM_PRIME, sw, PIX_FMT_NONE};
    ctx->width = ctx->coded_width = sps->width;
    ctx->height = ctx->coded_height = sps->height;
    const int fmt = zm_get_format(ctx, fmts);
    // The chosen format alone is not enough: without an accelerator in the context the stream goes
    // to software.
    if (fmt == PIX_FMT_DRM_PRIME && ctx->hwaccel) {
        ctx->pix_fmt = PIX_FMT_DRM_PRIME;
        return Mode::Hardware;
    }
    ctx->pix_fmt = sw;
    return Mode::Software;
}

// The first slice of the packets seen so far decides; Undecided while there is none.
Mode choose(CodecContext *ctx, HevcState *st, const Packet *pkt, bool at_end)
{
    if (!st->probe) {
        st->probe = new (std::nothrow) HevcFrontEnd;
        if (!st->probe)
            return Mode::Software;
        hevc_frontend_init(st->probe);
    }
    if (pkt) {
        for (const NalUnit &nal : split_annexb(pkt->data, size_t(pkt->size))) {
            // Id 0 serves for every unit, because the probe's pictures are never decoded; the
            // packets are replayed through another decoder or front end.
            if (hevc_frontend_nal(st->probe, nal.data, nal.size, 0) == HEVC_FE_SLICE &&
                st->probe->active_sps) {
                // An accelerator starting now reads the parameters here.
                static_cast<HevcPriv *>(ctx->priv_data)->view = {st->probe, nullptr};
                const Mode mode = negotiate(ctx, st->probe->active_sps);
                // enter deletes the probe, so the view must not keep pointing at it.
                static_cast<HevcPriv *>(ctx->priv_data)->view = {};
                // Stored so that the first picture of the replay does not look like a change of
                // shape.
                st->shape = shape_of(st->probe->active_sps);
                return mode;
            }
        }
    }
    return at_end ? Mode::Software : Mode::Undecided;
}

int enter(CodecContext *ctx, HevcState *st, Mode mode)
{
    delete st->probe;
    st->probe = nullptr;
    st->mode = mode;
    int ret = 0;
    if (mode == Mode::Hardware) {
        st->fe = new (std::nothrow) HevcFrontEnd;
        if (!st->fe)
            return -ENOMEM;
        hevc_frontend_init(st->fe);
        // The packet that decided the mode is among these, so it is not fed separately.
        for (Packet *p : st->pending)
            if (ret >= 0)
                ret = hardware_packet(ctx, st, p);
    } else {
        ret = hevc_software_open(ctx, &st->sw);
        for (Packet *p : st->pending)
            if (ret >= 0)
                ret = hevc_software_push(ctx, st->sw, p);
    }
    free_packets(&st->pending);
    return ret;
}

int take_packet(CodecContext *ctx, HevcState *st)
{
    packet_unref(st->pkt);
    int ret = zm_decode_get_packet(ctx, st->pkt);
    if (ret == ERR_EOF) {
        st->draining = true;
        if (st->mode == Mode::Undecided)
            return enter(ctx, st, choose(ctx, st, nullptr, true));
        if (st->mode == Mode::Software)
            hevc_software_drain(st->sw);
        return st->mode == Mode::Hardware ? hardware_drain(ctx, st) : 0;
    }
    if (ret < 0)
        return ret;
    switch (st->mode) {
    case Mode::Hardware: return hardware_packet(ctx, st, st->pkt);
    case Mode::Software: return hevc_software_push(ctx, st->sw, st->pkt);
    case Mode::Undecided: break;
    }
    // st->pkt is emptied on the next call, so the replay needs a packet of its own.
    Packet *copy = packet_clone(st->pkt);
    if (!copy)
        return -ENOMEM;
    st->pending.push_back(copy);
    const Mode mode = choose(ctx, st, st->pkt, false);
    return mode == Mode::Undecided ? 0 : enter(ctx, st, mode);
}

int hevc_receive(CodecContext *ctx, Frame *frame)
{
    HevcState *st = state_of(ctx);
    for (;;) {
        // Pictures the accelerator decoded come first, also after libde265 took over.
        if (!st->ready.empty()) {
            Frame *out = st->ready.front();
            st->ready.pop_front();
            frame_move_ref(frame, out);
            frame_free(&out);
            return 0;
        }
        if (st->mode == Mode::Software) {
            if (!st->sw)
                return st->draining ? ERR_EOF : ERR_EXTERNAL;
            const int ret = hevc_software_receive(ctx, st->sw, frame);
            // EAGAIN means that libde265 wants more input or, once draining, that nothing is left.
            if (ret != -EAGAIN || st->draining)
                return ret == -EAGAIN ? ERR_EOF : ret;
        } else if (st->drained || (st->draining && st->mode == Mode::Hardware)) {
            return ERR_EOF;
        }
        // Success only means that a packet was taken, not that a picture is ready, so the loop
        // looks again. Errors, including a lack of input, go to the caller.
        const int ret = take_packet(ctx, st);
        if (ret < 0)
            return ret;
    }
}

void reset_hardware(CodecContext *ctx, HevcState *st)
{
    // Aborted before the packets and frames are freed, as the open picture uses both. Outside
    // hardware mode in_picture is false, so hwaccel is not touched when hevc_close calls this.
    if (st->in_picture)
        ctx->hwaccel->abort_frame(ctx);
    st->in_picture = false;
    free_packets(&st->held);
    for (auto &entry : st->pictures)
        frame_free(&entry.second);
    st->pictures.clear();
    for (Frame *&f : st->ready)
        frame_free(&f);
    st->ready.clear();
}

int hevc_init(CodecContext *ctx)
{
    auto *priv = static_cast<HevcPriv *>(ctx->priv_data);
    priv->st = new (std::nothrow) HevcState;
    if (!priv->st)
        return -ENOMEM;
    priv->st->pkt = packet_alloc();
    return priv->st->pkt ? 0 : -ENOMEM;
}

int hevc_close(CodecContext *ctx)
{
    auto *priv = static_cast<HevcPriv *>(ctx->priv_data);
    HevcState *st = priv->st;
    if (!st)
        return 0;
    reset_hardware(ctx, st);
    free_packets(&st->pending);
    packet_free(&st->pkt);
    hevc_software_free(&st->sw);
    delete st->probe;
    delete st->fe;
    delete st;
    priv->st = nullptr;
    priv->view = {};
    return 0;
}

void hevc_flush(CodecContext *ctx)
{
    HevcState *st = state_of(ctx);
    // Cleared so that packets are taken again after the end was reached.
    st->draining = st->drained = false;
    free_packets(&st->pending);
    if (st->mode == Mode::Software) {
        hevc_software_reset(st->sw);
    } else if (st->mode == Mode::Hardware) {
        reset_hardware(ctx, st);
        // Streams need not repeat their parameter sets at the pictures a seek lands on.
        HevcParamSets ps = std::move(st->fe->ps);
        hevc_frontend_init(st->fe);
        st->fe->ps = std::move(ps);
    }
}

const CodecHWConfig kDrmConfig = {PIX_FMT_DRM_PRIME, HW_CONFIG_METHOD_HW_DEVICE_CTX,
                                  HWDEVICE_TYPE_DRM, &hevc_v4l2request_hwaccel};
const CodecHWConfig *const kHwConfigs[] = {&kDrmConfig, nullptr};

constexpr Codec hevc_decoder_record()
{
    Codec c = zm::detail::library_decoder(MEDIA_TYPE_VIDEO, CODEC_ID_HEVC, "hevc",
                                          "HEVC (High Efficiency Video Coding)", sizeof(HevcPriv),
                                          {hevc_init, hevc_close, hevc_flush}, nullptr);
    // Pictures come out later than their packets, some only after the last one.
    c.capabilities |= CODEC_CAP_DELAY;
    c.caps_internal |= CODEC_CAP_INTERNAL_SETS_FRAME_PROPS;
    c.cb_type = CODEC_CB_RECEIVE_FRAME;
    c.cb.receive_frame = hevc_receive;
    // split_annexb needs start codes; this filter turns length-prefixed packets into Annex B.
    c.bsfs = "hevc_mp4toannexb";
    c.hw_configs = kHwConfigs;
    return c;
}

} // namespace

namespace zm::detail {
const Codec hevc_decoder = hevc_decoder_record();
} // namespace zm::detail
