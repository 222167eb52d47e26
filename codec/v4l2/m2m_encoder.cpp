// The V4L2 memory-to-memory encoders: open (device and codec controls), frame submission
// (software frames copied row by row, "drm_prime" frames imported as dma-bufs) and the packet
// loop with the stream-header rules.
#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_codecs.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_record.h"
#include "codec/v4l2/m2m_session.h"
#include "util/class.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/drm_frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::v4l2 {

namespace {

// Private data of each encoder instance. The option table writes the two buffer counts through
// their offsets, and v4l2_encode_init creates the session that the other entry points fetch
// through session_of.
struct M2mEncoder {
    const Class *av_class;
    M2mSession *session;
    int num_output_buffers;
    int num_capture_buffers;
};

constexpr int kEncFlags = OPTION_ENCODING | OPTION_VIDEO;

// The option system stores values by offsetof, so a field that is renamed or changes type must be
// changed here too. The capture count defaults to 8 and cannot be set lower, and the null entry
// ends the table.
constexpr Option kEncoderOptions[] = {
    {"num_output_buffers", "Number of buffers in the output context", offsetof(M2mEncoder, num_output_buffers),
     OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, kEncFlags, nullptr},
    {"num_capture_buffers", "Number of buffers in the capture context",
     offsetof(M2mEncoder, num_capture_buffers), OPT_TYPE_INT, {.i64 = 8}, 8, INT_MAX, kEncFlags, nullptr},
    {nullptr, nullptr, 0, 0, {.i64 = 0}, 0, 0, 0, nullptr},
};

// -1 means "not set by the user": set_quantisers tests for >= 0, so 0 stays a real request.
constexpr CodecDefault kEncoderDefaults[] = {{"qmin", "-1"}, {"qmax", "-1"}, {nullptr, nullptr}};

constexpr uint32_t kCidBFrames = 0x9909CA;
constexpr uint32_t kCidGopSize = 0x9909CB;
constexpr uint32_t kCidBitrate = 0x9909CF;
constexpr uint32_t kCidFrameRc = 0x9909D7;
constexpr uint32_t kCidHeaderMode = 0x9909D8;
constexpr uint32_t kCidForceKey = 0x9909E5;
constexpr uint32_t kCidMpeg4Profile = 0x990A96;
constexpr uint32_t kCidMpeg4Qpel = 0x990A97;
constexpr uint32_t kCidH264Profile = 0x990A6B;
// While the profile holds this value no profile control is sent and the device keeps its own
// choice.
constexpr int kUnknownProfile = -99;
// Longest wait, in milliseconds, for the device to hand back an input buffer when all of them are
// queued.
constexpr int kNeedsSlotWaitMs = 500;
// Wait in milliseconds used by dequeue, both for a packet while draining and for an input buffer
// when none is free.
constexpr int kDrainWaitMs = 300;
constexpr uint64_t kNoModifier = 0x00FFFFFFFFFFFFFFull;
constexpr int kSandColumnWidth = 128;

M2mSession *session_of(CodecContext *ctx) { return static_cast<M2mEncoder *>(ctx->priv_data)->session; }

// Keeps bits 16 to 27 of a control id, which name its class: 0x9909CA gives 0x990000.
uint32_t ctrl_class(uint32_t id) { return id & 0x0FFF0000; }

// One control through the extended-control ioctls (`request` S_EXT_CTRLS or G_EXT_CTRLS).
int ext_ctrl(M2mSession *s, unsigned long request, uint32_t id, int *value)
{
    struct v4l2_ext_control ctrl {};
    ctrl.id = id;
    ctrl.value = *value;
    struct v4l2_ext_controls ctrls {};
    ctrls.ctrl_class = ctrl_class(id);
    ctrls.count = 1;
    ctrls.controls = &ctrl;
    const int ret = kernel_ioctl(s->fd, request, &ctrls);
    // The driver may adjust the value it was given, so it is copied back. On failure the caller's
    // value stays as it was.
    if (ret >= 0)
        *value = ctrl.value;
    return ret;
}

// Sets one control and logs the value the driver settled on, which can differ from the one asked
// for. The adjusted value does not reach the caller, so code that depends on it must read it back
// with get_ctrl. `optional` only lowers the log level for -EINVAL; other errors still warn, and
// the error is returned either way.
int set_ctrl(CodecContext *ctx, M2mSession *s, uint32_t id, int value, const char *name, bool optional)
{
    const int ret = ext_ctrl(s, VIDIOC_S_EXT_CTRLS, id, &value);
    if (ret < 0) {
        log_message(ctx, optional && ret == -EINVAL ? LOG_DEBUG : LOG_WARNING, "Failed to set %s: %s\n", name,
                    err_str(ret).text);
        return ret;
    }
    log_message(ctx, LOG_DEBUG, "Encoder: %s = %d\n", name, value);
    return 0;
}

int get_ctrl(CodecContext *ctx, M2mSession *s, uint32_t id, int *value, const char *name)
{
    const int ret = ext_ctrl(s, VIDIOC_G_EXT_CTRLS, id, value);
    if (ret < 0)
        log_message(ctx, ret == -EINVAL ? LOG_DEBUG : LOG_WARNING, "Failed to get %s\n", name);
    return ret;
}

// Pairs a codec profile number with the menu value the V4L2 profile control expects.
struct ProfileMap {
    int profile, value;
};

constexpr ProfileMap kH264Profiles[] = {{66, 0},  {578, 1},  {77, 2},    {88, 3},    {100, 4},   {110, 5},
                                        {122, 6}, {244, 7}, {2158, 8}, {2170, 9}, {2292, 10}};
constexpr ProfileMap kMpeg4Profiles[] = {{0, 0}, {1, 3}, {2, 2}, {11, 4}, {15, 1}};

// Returns the menu value for a profile, or -1 if the table has none. For H.264, profile 100 gives
// 4 and 578 gives 1. Since 0 is a valid result, callers must test for < 0.
template <size_t N> int map_profile(const ProfileMap (&table)[N], int profile)
{
    for (const ProfileMap &m : table)
        if (m.profile == profile)
            return m.value;
    return -1;
}

// Control ids for the two quantiser bounds, and the codec's full range used for a bound the user
// leaves open.
struct QuantControls {
    uint32_t min_id, max_id;
    int lo, hi;
};

// Starts from the codec's full range and narrows it with the bounds the user gave. With H.264 (0
// to 51), qmin 10 and no qmax sends 10 and 51. If both are given but reversed, a warning is logged
// and the full range is sent. A bound the user did not set is sent as optional, so a device
// without that control causes no warning.
void set_quantisers(CodecContext *ctx, M2mSession *s, const QuantControls &q)
{
    int qmin = q.lo, qmax = q.hi;
    const bool min_set = ctx->qmin >= 0, max_set = ctx->qmax >= 0;
    if (min_set && max_set) {
        if (ctx->qmax < ctx->qmin)
            log_message(ctx, LOG_WARNING, "Invalid qmin:%d qmax:%d. qmin should not exceed qmax\n", ctx->qmin,
                        ctx->qmax);
        else {
            qmin = ctx->qmin;
            qmax = ctx->qmax;
        }
    } else if (min_set) {
        qmin = ctx->qmin;
    } else if (max_set) {
        qmax = ctx->qmax;
    }
    set_ctrl(ctx, s, q.min_id, qmin, "minimum video quantizer scale", !min_set);
    set_ctrl(ctx, s, q.max_id, qmax, "maximum video quantizer scale", !max_set);
}

// Sends the controls that differ between codecs. Failures are logged by set_ctrl and otherwise
// ignored, so a device that lacks one of them still encodes with its own setting.
void set_codec_controls(CodecContext *ctx, M2mSession *s)
{
    switch (ctx->codec_id) {
    case CODEC_ID_H263: set_quantisers(ctx, s, {0x990A2F, 0x990A30, 1, 31}); break;
    case CODEC_ID_MPEG4:
        if (ctx->profile != kUnknownProfile) {
            const int v = map_profile(kMpeg4Profiles, ctx->profile);
            if (v < 0)
                log_message(ctx, LOG_WARNING, "mpeg4 profile not found\n");
            else
                set_ctrl(ctx, s, kCidMpeg4Profile, v, "mpeg4 profile", false);
        }
        if (ctx->flags & CODEC_FLAG_QPEL)
            set_ctrl(ctx, s, kCidMpeg4Qpel, 1, "qpel", false);
        set_quantisers(ctx, s, {0x990A93, 0x990A94, 1, 31});
        break;
    case CODEC_ID_H264:
        if (ctx->profile != kUnknownProfile) {
            const int v = map_profile(kH264Profiles, ctx->profile);
            if (v < 0)
                log_message(ctx, LOG_WARNING, "h264 profile not found\n");
            else
                set_ctrl(ctx, s, kCidH264Profile, v, "h264 profile", false);
        }
        set_quantisers(ctx, s, {0x990A61, 0x990A62, 0, 51});
        break;
    case CODEC_ID_VP8: set_quantisers(ctx, s, {0x990AFB, 0x990AFC, 0, 127}); break;
    // HEVC and FWHT end up here and get only the common controls sent by v4l2_encode_init.
    default: break;
    }
}

int check_b_frames(CodecContext *ctx, M2mSession *s)
{
    if (ctx->bf)
        log_message(ctx, LOG_WARNING, "Encoder does not support %d b-frames yet\n", ctx->bf);
    // The result of the set is ignored on purpose, because the value read back below decides. If a
    // request of 2 is turned into 0 by the driver, encoding goes on with 0; if the driver keeps 2,
    // opening fails. When the read fails, ctx->bf keeps the requested value and is judged by that.
    set_ctrl(ctx, s, kCidBFrames, ctx->bf, "number of B-frames", false);
    int value = ctx->bf;
    if (get_ctrl(ctx, s, kCidBFrames, &value, "number of B-frames") >= 0)
        ctx->bf = value;
    if (ctx->bf) {
        report_missing_feature(ctx, "DTS/PTS calculation for V4L2 encoding");
        return ERR_PATCHWELCOME;
    }
    return 0;
}

void set_frame_rate(CodecContext *ctx, M2mSession *s)
{
    // Only a rate of 0/0 counts as unset and leaves the device's default in place.
    if (!ctx->framerate.num && !ctx->framerate.den)
        return;
    struct v4l2_streamparm parm {};
    parm.type = s->output.type;
    // V4L2 wants the time per frame, the inverse of the rate, so numerator and denominator swap:
    // 30/1 is sent as 1/30.
    parm.parm.output.timeperframe.numerator = uint32_t(ctx->framerate.den);
    parm.parm.output.timeperframe.denominator = uint32_t(ctx->framerate.num);
    if (kernel_ioctl(s->fd, VIDIOC_S_PARM, &parm) < 0)
        log_message(ctx, LOG_WARNING, "Failed to set timeperframe");
}

// The visible area of the input pictures (the device may have rounded the format up).
void apply_crop(CodecContext *ctx, M2mSession *s, const struct v4l2_rect &r)
{
    // With 1920x1080 pictures on a format rounded up to 1920x1088, r is 1920x1080 at 0,0 and the 8
    // extra rows stay out of the picture. A failure is only logged, and encoding continues without
    // the crop.
    struct v4l2_selection sel {};
    sel.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    sel.target = V4L2_SEL_TGT_CROP;
    sel.r = r;
    const int ret = kernel_ioctl(s->fd, VIDIOC_S_SELECTION, &sel);
    if (ret < 0)
        log_message(ctx, LOG_WARNING, "S_SELECTION (CROP) %dx%d @ %d,%d failed: %s\n", int(r.width), int(r.height),
                    r.left, r.top, err_str(ret).text);
    else
        log_message(ctx, LOG_TRACE, "S_SELECTION (CROP) %dx%d @ %d,%d OK\n", int(r.width), int(r.height), r.left,
                    r.top);
}

int v4l2_encode_init(CodecContext *ctx)
{
    auto *priv = static_cast<M2mEncoder *>(ctx->priv_data);
    log_message(ctx, LOG_VERBOSE, " <<< %s: fmt=%d/%d\n", "v4l2_encode_init", ctx->pix_fmt, ctx->sw_pix_fmt);
    M2mSession *s = session_create(ctx, false);
    if (!s)
        return -ENOMEM;
    // Stored before the later steps that can fail, so that v4l2_encode_close can find the session
    // and release it.
    priv->session = s;
    s->pending_frame = frame_alloc();
    if (!s->pending_frame)
        return -ENOMEM;
    track_reset(s);
    M2mQueue *out = &s->output, *cap = &s->capture;
    out->raw = true;
    out->codec_id = CODEC_ID_RAWVIDEO;
    out->pix_fmt = ctx->pix_fmt;
    // A "drm_prime" format says nothing about the pixels inside, so the device is probed with the
    // software format beneath it, or YUV420P if none is given. This is provisional:
    // setup_drm_input replaces the format once the first frame shows its real layout.
    if (ctx->pix_fmt == PIX_FMT_DRM_PRIME) {
        s->input_drm = true;
        out->pix_fmt = ctx->sw_pix_fmt >= 0 ? ctx->sw_pix_fmt : int(PIX_FMT_YUV420P);
        out->memory = V4L2_MEMORY_DMABUF;
    }
    out->width = cap->width = ctx->width;
    out->height = cap->height = ctx->height;
    cap->codec_id = ctx->codec_id;
    out->requested_buffers = priv->num_output_buffers;
    cap->requested_buffers = priv->num_capture_buffers;
    int ret = probe(s);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "can't configure encoder\n");
        return ret;
    }
    // Checked after probe, since the queue's format may no longer be the one asked for. Software
    // frames are not converted here, so a different format has to be refused. For "drm_prime"
    // input the two differ by design.
    if (!s->input_drm && out->pix_fmt != ctx->pix_fmt) {
        log_message(ctx, LOG_ERROR, "Encoder requires %s pixel format.\n", pix_fmt_name(out->pix_fmt));
        return -EINVAL;
    }
    if (subscribe_event(s, V4L2_EVENT_EOS) < 0)
        log_message(ctx, LOG_WARNING, "the v4l2 driver does not support end of stream VIDIOC_SUBSCRIBE_EVENT\n");
    // A device that rounds the size up would encode rows the pictures do not have: the visible
    // area says what the stream shows.
    if (!s->input_drm && (queue_format_width(out) > ctx->width || queue_format_height(out) > ctx->height))
        apply_crop(ctx, s, {0, 0, uint32_t(ctx->width), uint32_t(ctx->height)});
    // Must succeed before the remaining controls matter: the packet loop has no timestamp handling
    // for reordered pictures.
    if ((ret = check_b_frames(ctx, s)) < 0)
        return ret;
    set_frame_rate(ctx, s);
    // Only a device that knows the header-mode control sends the header in a buffer of its own;
    // on others (vicodec) the first packet is a picture.
    s->separate_header = set_ctrl(ctx, s, kCidHeaderMode, 0, "header mode", true) >= 0;
    // The control value is an int, so a larger 64-bit bit rate is capped at INT_MAX instead of
    // wrapping.
    set_ctrl(ctx, s, kCidBitrate, int(ctx->bit_rate > INT_MAX ? INT_MAX : ctx->bit_rate), "bit rate", false);
    set_ctrl(ctx, s, kCidFrameRc, 1, "frame level rate control", true);
    set_ctrl(ctx, s, kCidGopSize, ctx->g, "gop size", false);
    log_message(ctx, LOG_DEBUG,
                "Encoder Context: id (%d), profile (%d), frame rate(%d/%d), number b-frames (%d), gop size (%d), bit "
                "rate (%ld), qmin (%d), qmax (%d)\n",
                ctx->codec_id, ctx->profile, ctx->framerate.num, ctx->framerate.den, ctx->bf, ctx->g,
                long(ctx->bit_rate), ctx->qmin, ctx->qmax);
    set_codec_controls(ctx, s);
    return 0;
}

// ---- "drm_prime" input: the output format follows the first frame's layout ----

struct DrmLayout {
    uint32_t fourcc;
    int width, height;
    uint32_t bytesperline;
};

// Both 0 (linear) and the "invalid" modifier, which exporters use when they state no layout, are
// taken as plain rows.
bool no_modifier(uint64_t m) { return m == 0 || m == kNoModifier; }

// The top byte must be 0x07 and the low byte 4; the bits between are a parameter.
// 0x0700000000043804 matches, and layout_from_drm extracts 0x438 (1080) from it.
bool sand_modifier(uint64_t m) { return (m >> 56) == 0x07 && (m & 0xFF) == 4; }

int layout_from_drm(const DRMFrameDescriptor *d, DrmLayout *out)
{
    // Only frames held in one dma-buf object and described by one layer are accepted. A null
    // descriptor is refused here too.
    if (!d || drm_frame_descriptor_check(d) < 0 || d->nb_objects != 1 || d->nb_layers != 1)
        return -EINVAL;
    // Format, modifier and plane count must all agree before a V4L2 format is chosen; any other
    // combination is refused, not guessed at.
    const DRMLayer &l = d->layers[0];
    const uint64_t mod = d->objects[0].format_modifier;
    const auto is = [&](const char (&t)[5]) { return l.format == fourcc(t); };
    bool tiled = false;
    if (is("YU12") && no_modifier(mod) && l.nb_planes == 3)
        out->fourcc = fourcc("YU12");
    else if (is("NV12") && no_modifier(mod) && l.nb_planes == 2)
        out->fourcc = fourcc("NV12");
    else if (is("NV12") && sand_modifier(mod) && l.nb_planes == 2)
        out->fourcc = fourcc("NC12"), tiled = true;
    else if (is("P030") && sand_modifier(mod) && l.nb_planes == 2)
        out->fourcc = fourcc("NC30"), tiled = true;
    else
        return -EINVAL;
    // Pitch and plane offsets come from outside: a zero pitch or an offset that is not a whole
    // number of rows cannot describe a picture.
    const ptrdiff_t pitch = l.planes[0].pitch;
    if (pitch <= 0 || l.planes[1].offset <= 0 || l.planes[1].object_index != 0)
        return -EINVAL;
    // The descriptor has no picture size, so it is derived from the plane layout. For linear NV12
    // with pitch 1920 and the second plane at 2088960, the height is 2088960 / 1920 = 1088. This
    // is the allocated height, padding included, which is why setup_drm_input applies a crop
    // afterwards.
    int64_t height = l.planes[1].offset / pitch;
    if (tiled)
        height /= kSandColumnWidth;
    // NC30 takes half the pitch as its width, so a pitch of 3840 gives 1920. The other formats use
    // the pitch itself, which may exceed the visible width.
    int64_t width = out->fourcc == fourcc("NC30") ? pitch / 2 : pitch;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return -EINVAL;
    out->width = int(width);
    out->height = int(height);
    out->bytesperline = tiled ? uint32_t((mod >> 8) & 0xFFFFFFFF) : uint32_t(pitch);
    return 0;
}

// Gives the output queue the layout of the frame, then rebuilds its buffers and sets the visible
// area. It is called only while the output queue is not streaming, so the first frame's layout
// holds for the frames that follow.
int setup_drm_input(CodecContext *ctx, M2mSession *s, const Frame *frame)
{
    M2mQueue *out = &s->output;
    DrmLayout layout{};
    if (layout_from_drm(reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]), &layout) < 0) {
        log_message(ctx, LOG_ERROR, "Failed to get V4L2 format from DRM_PRIME frame\n");
        return -EINVAL;
    }
    memset(&out->format, 0, sizeof out->format);
    out->format.type = out->type;
    if (queue_is_mplane(out)) {
        auto &mp = out->format.fmt.pix_mp;
        mp.pixelformat = layout.fourcc;
        mp.width = uint32_t(layout.width);
        mp.height = uint32_t(layout.height);
        mp.num_planes = 1;
        mp.plane_fmt[0].bytesperline = layout.bytesperline;
    } else {
        auto &p = out->format.fmt.pix;
        p.pixelformat = layout.fourcc;
        p.width = uint32_t(layout.width);
        p.height = uint32_t(layout.height);
        p.bytesperline = layout.bytesperline;
    }
    int ret = kernel_ioctl(s->fd, VIDIOC_S_FMT, &out->format);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Failed to set V4L2 format\n");
        return ret;
    }
    // VIDIOC_S_FMT can succeed and still substitute another pixel format. The device would then
    // misread the imported memory, so the result is compared with the request.
    if (queue_fourcc(out) != layout.fourcc) {
        log_message(ctx, LOG_ERROR, "Format mismatch after setup\n");
        return -EINVAL;
    }
    // Signed 64-bit arithmetic lets a crop larger than the frame show up as a negative size, which
    // becomes 0 below instead of a huge unsigned number. A 1920x1088 frame with crop_bottom 8
    // gives 1920x1080.
    const int64_t cw = int64_t(frame->width) - int64_t(frame->crop_left) - int64_t(frame->crop_right);
    const int64_t ch = int64_t(frame->height) - int64_t(frame->crop_top) - int64_t(frame->crop_bottom);
    struct v4l2_selection sel {};
    sel.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    sel.target = V4L2_SEL_TGT_CROP;
    sel.r = {int(frame->crop_left), int(frame->crop_top), uint32_t(cw > 0 ? cw : 0), uint32_t(ch > 0 ? ch : 0)};
    queue_release_buffers(out);
    if ((ret = queue_init_buffers(out, out->requested_buffers)) < 0) {
        log_message(ctx, LOG_ERROR, "Failed to (re)init context\n");
        return ret;
    }
    apply_crop(ctx, s, sel.r);
    return 0;
}

// Queues one frame, or the end-of-stream request when `frame` is null. -EAGAIN means the frame was
// not taken and must be offered again; feed relies on this to keep it.
int v4l2_send_frame(CodecContext *ctx, const Frame *frame)
{
    M2mSession *s = session_of(ctx);
    M2mQueue *out = &s->output;
    const bool needs_slot = out->queued.load() == out->num_buffers;
    log_message(ctx, LOG_TRACE, "<<< %s; needs_slot=%d\n", "v4l2_send_frame", needs_slot ? 1 : 0);
    if (!frame) {
        log_message(ctx, LOG_TRACE, "--- %s: EOS\n", "v4l2_send_frame");
        return enqueue_frame(out, nullptr);
    }
    // Collects input buffers the device has finished with. It waits only when every buffer is
    // queued; otherwise a quick check is enough.
    int ret = reclaim(out, needs_slot ? kNeedsSlotWaitMs : 0);
    if (ret < 0) {
        log_message(ctx, LOG_WARNING, "Failed to get buffer for src frame: %s\n", err_str(ret).text);
        return ret;
    }
    if (frame->format == PIX_FMT_DRM_PRIME && !out->streamon && (ret = setup_drm_input(ctx, s, frame)) < 0)
        return ret;
    // Sent just before the frame is queued so that the request applies to this frame. The control
    // works as a button: setting it triggers the key frame, and the value 0 carries no meaning.
    if (frame->pict_type == PICTURE_TYPE_I)
        set_ctrl(ctx, s, kCidForceKey, 0, "force key frame", false);
    ret = enqueue_frame(out, frame);
    if (ret < 0 && ret != -EAGAIN)
        log_message(ctx, LOG_ERROR, "Enqueue frame failed: %s\n", err_str(ret).text);
    return ret;
}

// Turns on whichever queue is not yet streaming, so it can be called after each frame and does
// nothing once both run.
int start_streams(CodecContext *ctx, M2mSession *s)
{
    int ret;
    if (!s->output.streamon && (ret = zm_v4l2_context_set_status(&s->output, int(VIDIOC_STREAMON))) < 0) {
        log_message(ctx, LOG_ERROR, "VIDIOC_STREAMON failed on output context\n");
        return ret;
    }
    if (!s->capture.streamon && (ret = zm_v4l2_context_set_status(&s->capture, int(VIDIOC_STREAMON))) < 0) {
        log_message(ctx, LOG_ERROR, "VIDIOC_STREAMON failed on capture context\n");
        return ret;
    }
    return 0;
}

int feed(CodecContext *ctx, M2mSession *s)
{
    Frame *frame = s->pending_frame;
    // A frame still held here was refused with -EAGAIN on an earlier call. It is sent again before
    // a new one is fetched, so no input is lost or reordered.
    if (!frame->buf[0]) {
        const int ret = zm_encode_get_frame(ctx, frame);
        if (ret < 0 && ret != ERR_EOF)
            return ret;
    }
    // At the end of input the frame has no buffer, and null is sent to start the drain.
    const int ret = v4l2_send_frame(ctx, frame->buf[0] ? frame : nullptr);
    // The frame is released once it has been queued or has failed for good; only -EAGAIN keeps it
    // for the next call.
    if (ret != -EAGAIN)
        frame_unref(frame);
    if (ret < 0 && ret != -EAGAIN)
        return ret;
    // Also reached after -EAGAIN, which lets v4l2_receive_packet go on to dequeue a packet even
    // though no input was accepted.
    return start_streams(ctx, s);
}

// Fetches one packet, waiting according to how full the input side is. With free input buffers it
// does not wait, so the caller can supply more frames; with none free, progress has to come from
// the device.
int dequeue(M2mSession *s, Packet *pkt)
{
    M2mQueue *out = &s->output, *cap = &s->capture;
    for (;;) {
        if (out->queued.load() == out->num_buffers) {
            const int ret = dequeue_packet(cap, pkt, -1);
            if (ret != -EAGAIN) {
                reclaim(out, 0);
                return ret;
            }
            // No packet came, but if an input buffer becomes free within the wait the situation
            // has changed, so the loop looks again. Otherwise -EAGAIN goes back to the caller.
            if (reclaim(out, kDrainWaitMs) == 0)
                continue;
            return ret;
        }
        const int ret = dequeue_packet(cap, pkt, s->draining ? kDrainWaitMs : 0);
        reclaim(out, 0);
        // While draining no more input will come, so a wait that ends without a packet is reported
        // as the end of the stream instead of "try again".
        return ret == -EAGAIN && s->draining ? ERR_EOF : ret;
    }
}

int replace_bytes(uint8_t **dst, int *dst_size, const uint8_t *src, int size)
{
    // Adds 64 zeroed bytes after the data that *dst_size does not count: a 30-byte header occupies
    // 94 bytes and reports 30. The old block is freed only after the copy succeeds, so a failed
    // allocation leaves it intact.
    auto *copy = static_cast<uint8_t *>(mem_allocz(size_t(size) + 64));
    if (!copy)
        return -ENOMEM;
    memcpy(copy, src, size_t(size));
    mem_freep(dst);
    *dst = copy;
    *dst_size = size;
    return 0;
}

// A new payload for `pkt`: `prefix` followed by its data (or its data alone).
int rebuild_payload(Packet *pkt, const uint8_t *prefix, int prefix_size)
{
    // Only buf, data and size are replaced at the end, so the packet's timestamps, flags and side
    // data survive. A 30-byte prefix and 1000 bytes of data make a payload of 1030.
    Packet fresh{};
    int ret = packet_new(&fresh, prefix_size + pkt->size);
    if (ret < 0)
        return ret;
    if (prefix_size)
        memcpy(fresh.data, prefix, size_t(prefix_size));
    memcpy(fresh.data + prefix_size, pkt->data, size_t(pkt->size));
    // The old buffer may be dropped only now, since pkt->data pointed into it during the copy.
    buffer_unref(&pkt->buf);
    pkt->buf = fresh.buf;
    pkt->data = fresh.data;
    pkt->size = fresh.size;
    return 0;
}

// Stores the stream header where the caller wants it: in extradata with the global-header flag,
// otherwise in s->header, which finish_packet puts before key frames. Clearing s->header in the
// first case keeps the header out of the packets. The packet is released even on failure, leaving
// it free for the next dequeue.
int take_header(CodecContext *ctx, M2mSession *s, Packet *pkt)
{
    int ret;
    if (ctx->flags & CODEC_FLAG_GLOBAL_HEADER) {
        ret = replace_bytes(&ctx->extradata, &ctx->extradata_size, pkt->data, pkt->size);
        mem_freep(&s->header);
        s->header_size = 0;
    } else {
        ret = replace_bytes(&s->header, &s->header_size, pkt->data, pkt->size);
    }
    packet_unref(pkt);
    return ret;
}

int finish_packet(CodecContext *ctx, M2mSession *s, Packet *pkt)
{
    // Set after the header was taken, so this is the first picture of the stream: it is marked as
    // a key frame and carries the extradata, if there is any, as side data.
    if (s->mark_next_key) {
        s->mark_next_key = false;
        pkt->flags |= PKT_FLAG_KEY;
        if (ctx->extradata) {
            uint8_t *side = packet_new_side_data(pkt, PKT_DATA_NEW_EXTRADATA, size_t(ctx->extradata_size));
            if (!side)
                return -ENOMEM;
            memcpy(side, ctx->extradata, size_t(ctx->extradata_size));
        }
    }
    // This path already moves the payload into a new buffer, so the check for scarce capture
    // buffers below is not needed.
    if ((pkt->flags & PKT_FLAG_KEY) && s->header)
        return rebuild_payload(pkt, s->header, s->header_size);
    // With fewer than two buffers queued the device is close to having nowhere to write. Copying
    // the payload lets the packet give up the buffer it arrived in.
    if (s->capture.queued.load() < 2)
        return rebuild_payload(pkt, nullptr, 0);
    return 0;
}

int v4l2_receive_packet(CodecContext *ctx, Packet *pkt)
{
    M2mSession *s = session_of(ctx);
    log_message(ctx, LOG_TRACE, "<<< %s: qlen out %d cap %d\n", "v4l2_receive_packet", s->output.queued.load(),
                s->capture.queued.load());
    reclaim(&s->output, 0);
    int ret;
    // Once draining has begun no more frames are requested, and later calls only collect the
    // remaining packets.
    if (!s->draining && (ret = feed(ctx, s)) < 0)
        return ret;
    if ((ret = dequeue(s, pkt)) < 0)
        return ret;
    // Read and cleared only after a successful dequeue, so an earlier -EAGAIN does not use up the
    // "first buffer" state.
    const bool first = s->capture.first_buf;
    s->capture.first_buf = false;
    if (first && s->separate_header) {
        // Header mode 0: the device sends the stream header on its own first.
        if ((ret = take_header(ctx, s, pkt)) < 0) {
            log_message(ctx, LOG_ERROR, "Rx pkt failed: No memory\n");
            return ret;
        }
        // Set before the next dequeue, which does not wait. If the picture is not ready, -EAGAIN
        // is returned and the mark stays in the session for the picture delivered by a later call.
        s->mark_next_key = true;
        if ((ret = dequeue_packet(&s->capture, pkt, 0)) < 0)
            return ret;
    }
    if ((ret = finish_packet(ctx, s, pkt)) < 0) {
        log_message(ctx, LOG_ERROR, "Rx pkt failed: No memory\n");
        packet_unref(pkt);
        return ret;
    }
    return 0;
}

int v4l2_encode_close(CodecContext *ctx)
{
    auto *priv = static_cast<M2mEncoder *>(ctx->priv_data);
    const int ret = session_close(priv->session);
    // Cleared so that the private data does not keep a pointer to the closed session.
    priv->session = nullptr;
    return ret;
}

} // namespace

namespace {
// Each encoder has a class of its own so that it carries its own name, while all of them share one
// option table.
constexpr Class kH264EncClass = zm::detail::codec_private_class("h264_v4l2m2m_encoder", kEncoderOptions);
constexpr Class kHevcEncClass = zm::detail::codec_private_class("hevc_v4l2m2m_encoder", kEncoderOptions);
constexpr Class kMpeg4EncClass = zm::detail::codec_private_class("mpeg4_v4l2m2m_encoder", kEncoderOptions);
constexpr Class kH263EncClass = zm::detail::codec_private_class("h263_v4l2m2m_encoder", kEncoderOptions);
constexpr Class kVp8EncClass = zm::detail::codec_private_class("vp8_v4l2m2m_encoder", kEncoderOptions);
constexpr Class kFwhtEncClass = zm::detail::codec_private_class("fwht_v4l2m2m_encoder", kEncoderOptions);

// Builds the record shared by all the encoders; only names, codec id and class differ. The
// receive-packet callback type must match the cb member filled in below. The delay capability
// tells callers that packets can still arrive after the last frame, so they must drain the
// encoder.
constexpr Codec encoder_record(const char *name, const char *long_name, int id, const Class *cls)
{
    Codec c = base_record(name, long_name, id, cls);
    c.capabilities = CODEC_CAP_DELAY | CODEC_CAP_HARDWARE;
    c.cb_type = CODEC_CB_RECEIVE_PACKET;
    c.priv_data_size = sizeof(M2mEncoder);
    c.defaults = kEncoderDefaults;
    c.init = v4l2_encode_init;
    c.cb.receive_packet = v4l2_receive_packet;
    c.close = v4l2_encode_close;
    return c;
}
} // namespace

} // namespace zm::v4l2

namespace zm::detail {
using zm::v4l2::encoder_record;
// The codec id given in each record is what set_codec_controls later switches on, so a new encoder
// that needs its own controls also needs a case there.
const Codec h264_v4l2m2m_encoder =
    encoder_record("h264_v4l2m2m", "V4L2 mem2mem H.264 encoder wrapper", CODEC_ID_H264, &zm::v4l2::kH264EncClass);
const Codec hevc_v4l2m2m_encoder =
    encoder_record("hevc_v4l2m2m", "V4L2 mem2mem HEVC encoder wrapper", CODEC_ID_HEVC, &zm::v4l2::kHevcEncClass);
const Codec mpeg4_v4l2m2m_encoder =
    encoder_record("mpeg4_v4l2m2m", "V4L2 mem2mem MPEG4 encoder wrapper", CODEC_ID_MPEG4, &zm::v4l2::kMpeg4EncClass);
const Codec h263_v4l2m2m_encoder =
    encoder_record("h263_v4l2m2m", "V4L2 mem2mem H.263 encoder wrapper", CODEC_ID_H263, &zm::v4l2::kH263EncClass);
const Codec vp8_v4l2m2m_encoder =
    encoder_record("vp8_v4l2m2m", "V4L2 mem2mem VP8 encoder wrapper", CODEC_ID_VP8, &zm::v4l2::kVp8EncClass);
const Codec fwht_v4l2m2m_encoder =
    encoder_record("fwht_v4l2m2m", "V4L2 mem2mem FWHT encoder wrapper", CODEC_ID_FWHT, &zm::v4l2::kFwhtEncClass);
} // namespace zm::detail
