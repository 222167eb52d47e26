// The V4L2 memory-to-memory decoders: open (device, configuration, profile and capture format),
// the receive loop that balances feeding packets against waiting for pictures, flush and close.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_codecs.h"
#include "codec/v4l2/m2m_extradata.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_record.h"
#include "codec/v4l2/m2m_session.h"
#include "util/class.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::v4l2 {

namespace {

// Drives a V4L2 memory-to-memory decoder through the receive-frame interface. Opening creates the
// session, reads the stream configuration, checks the profile and agrees a capture format with the
// caller. After that, each receive call alternates between a source step, which fetches and queues
// packets, and a picture step, which dequeues a decoded frame; an estimate of the pictures still
// in the device sets how eagerly it feeds and how long it waits. The session is the shared state:
// it carries a packet that found no free buffer, the drain and running flags, and the
// configuration to send ahead of the next packet. A flush resets this state so that decoding can
// start again on the same session.
struct M2mDecoder {
    const Class *av_class;
    M2mSession *session;
    int num_output_buffers;
    int num_capture_buffers;
    int pixel_format;
    char *dmabuf_alloc;
};

constexpr int kDecFlags = OPTION_DECODING | OPTION_VIDEO;

// The option system writes the values straight into M2mDecoder through these offsets, so the table
// and the struct must change together. The entry with a null name ends the table.
constexpr Option kDecoderOptions[] = {
    {"num_output_buffers", "Number of buffers in the output context", offsetof(M2mDecoder, num_output_buffers),
     OPT_TYPE_INT, {.i64 = 16}, 2, INT_MAX, kDecFlags, nullptr},
    {"num_capture_buffers", "Number of buffers in the capture context",
     offsetof(M2mDecoder, num_capture_buffers), OPT_TYPE_INT, {.i64 = 20}, 2, INT_MAX, kDecFlags, nullptr},
    {"pixel_format", "Pixel format to be used by the decoder", offsetof(M2mDecoder, pixel_format),
     OPT_TYPE_PIXEL_FMT, {.i64 = -1}, -1, 272, kDecFlags, nullptr},
    {"dmabuf_alloc", "Dmabuf alloc method", offsetof(M2mDecoder, dmabuf_alloc), OPT_TYPE_STRING,
     {.str = nullptr}, 0, 0, kDecFlags, nullptr},
    {nullptr, nullptr, 0, 0, {.i64 = 0}, 0, 0, 0, nullptr},
};

// What a source step achieved. Negative errors share the same int, and v4l2_receive_frame tests
// for the range from SRC_OK to SRC_DRAINING, so the order of the values matters: a picture is
// looked for only within that range.
enum SrcResult : int {
    SRC_OK = 0,
    // No input buffer was free; the packet stays held for the next attempt.
    SRC_Q_FULL = 1,
    SRC_EMPTY = 2,
    // No packet was fetched, because the device still has enough work.
    SRC_NONE = 3,
    SRC_DRAINING = 4,
    // Input cannot run, so there is no point in waiting for a picture.
    SRC_DEAD = 5,
    SRC_END_CALL = 6, // fetching said try-again: the call ends at once
};

// Bounds the search for a packet with a payload, so a source that delivers nothing but side data
// cannot keep the call busy for ever.
constexpr int kMaxSideDataOnly = 256;
constexpr int kMaxRetries = 256;
constexpr int kDrainTimeoutMs = 300;
// Stands in for an endless wait, so that a caller who keeps all pictures cannot block the decoder
// indefinitely.
constexpr int kCondWaitMs = 3000;
constexpr int kMaxCaptureFormats = 1024;
constexpr int kMacroblockLimitBcm = 8192;

M2mSession *session_of(CodecContext *ctx) { return static_cast<M2mDecoder *>(ctx->priv_data)->session; }

// ---- open ----

int store_config(CodecContext *ctx, M2mSession *s, const uint8_t *data, int size, const char *failure)
{
    // Running out of memory is fatal and leaves the old configuration in place. Extradata that
    // merely fails to parse clears it and lets decoding go on, since the stream may carry its own
    // headers.
    uint8_t *config = nullptr;
    int config_size = 0;
    const int ret = config_from_extradata(ctx->codec_id, data, size, &config, &config_size);
    if (ret == -ENOMEM) {
        log_message(ctx, LOG_ERROR, failure, err_str(ret).text);
        return ret;
    }
    mem_freep(&s->config);
    s->config_size = 0;
    if (ret < 0) {
        log_message(ctx, LOG_WARNING, "Extradata does not parse. Playback may fail\n");
        return 0;
    }
    // The session owns the parsed copy from here on; the next call frees it.
    s->config = config;
    s->config_size = config_size;
    return 0;
}

// Recognises drivers by name. The resulting quirk bits change how check_size judges a format, so
// this has to run before choose_capture_format.
int read_quirks(CodecContext *ctx, M2mSession *s)
{
    struct v4l2_capability cap {};
    const int ret = kernel_ioctl(s->fd, VIDIOC_QUERYCAP, &cap);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "V4L2: Failed to get capabilities: %s\n", err_str(ret).text);
        return ret;
    }
    const char *driver = reinterpret_cast<const char *>(cap.driver);
    if (!strcmp(driver, "meson-vdec"))
        s->quirks = kQuirkMeson1 | kQuirkMeson2;
    else if (!strcmp(driver, "bcm2835-codec"))
        s->quirks = kQuirkBcm2835;
    log_message(ctx, LOG_DEBUG, "Driver '%s': Quirks=%#x\n", driver, s->quirks);
    return 0;
}

// Pairs a profile number of the codec context with an entry in the device's menu.
struct ProfileMap {
    int profile, menu;
};

// The device's H.264 profile menu. "Multiview High" (118) maps to the menu's multiview entry.
constexpr ProfileMap kH264Profiles[] = {
    {66, 0}, {578, 1}, {77, 2}, {88, 3}, {100, 4}, {110, 5}, {122, 6}, {244, 7}, {2158, 8},
    {2170, 9}, {2292, 10}, {44, 11}, {128, 15}, {118, 16},
};

int h264_profile_menu(int profile)
{
    for (const ProfileMap &m : kH264Profiles)
        if (m.profile == profile)
            return m.menu;
    // Stands for a profile outside the table; with a menu that starts at 0 it fails the range test
    // in check_profile.
    return -1;
}

// Gives the id of the device control that lists the profiles of a codec. Zero means there is no
// mapping, and check_profile then skips its test.
uint32_t profile_control(int codec_id)
{
    switch (codec_id) {
    case CODEC_ID_MPEG2VIDEO: return 0x990A0F;
    case CODEC_ID_MPEG4: return 0x990A96;
    case CODEC_ID_H264: return 0x990A6B;
    case CODEC_ID_VP8: return 0x990AFF;
    case CODEC_ID_VP9: return 0x990B00;
    default: return 0;
    }
}

// Refuses a stream only when the device clearly lacks its profile. An unknown profile, an unmapped
// codec or a driver without the control all pass, because none of them proves that decoding would
// fail.
int check_profile(CodecContext *ctx, M2mSession *s)
{
    if (ctx->profile <= 0) {
        log_message(ctx, LOG_VERBOSE, "Profile %d <= 0 - check skipped\n", ctx->profile);
        return 0;
    }
    const uint32_t id = profile_control(ctx->codec_id);
    if (!id) {
        log_message(ctx, LOG_VERBOSE, "Can't map profile for codec id %d; profile check skipped\n", ctx->codec_id);
        return 0;
    }
    struct v4l2_queryctrl query {};
    query.id = id;
    if (kernel_ioctl(s->fd, VIDIOC_QUERYCTRL, &query) < 0) {
        log_message(ctx, LOG_VERBOSE, "Query profile ctrl (%#x) not supported: assume OK\n", id);
        return 0;
    }
    log_message(ctx, LOG_DEBUG, "%s: Control supported: %#x\n", "check_profile", id);
    // H.264 needs translating into the menu's numbering, for example profile 100 into entry 4; the
    // other codecs compare the profile number directly.
    const int value = ctx->codec_id == CODEC_ID_H264 ? h264_profile_menu(ctx->profile) : ctx->profile;
    bool ok = value >= query.minimum && value <= query.maximum;
    // A menu may have gaps between its minimum and maximum, so the exact entry is queried as well.
    if (ok && query.type == V4L2_CTRL_TYPE_MENU) {
        struct v4l2_querymenu menu {};
        menu.id = id;
        menu.index = uint32_t(value);
        ok = kernel_ioctl(s->fd, VIDIOC_QUERYMENU, &menu) >= 0;
    }
    if (!ok) {
        log_message(ctx, LOG_WARNING, "Profile %d not supported by decode\n", ctx->profile);
        return -ENOENT;
    }
    return 0;
}

// Tests whether a size lies on the device's grid, which counts from the minimum. With minimum 16
// and step 16, a width of 1920 fits because 1904 is a multiple of 16, while a height of 1080 does
// not because 1064 is not. A step of 0 allows the minimum alone.
bool size_in_enum(const struct v4l2_frmsizeenum &e, int w, int h)
{
    const auto &sw = e.stepwise;
    const auto in = [](int v, uint32_t lo, uint32_t hi, uint32_t step) {
        if (v < int(lo) || v > int(hi))
            return false;
        return step ? (uint32_t(v) - lo) % step == 0 : uint32_t(v) == lo;
    };
    return in(w, sw.min_width, sw.max_width, sw.step_width) && in(h, sw.min_height, sw.max_height, sw.step_height);
}

// Tells whether the device can produce this pixel format at the coded size. It asks with a trial
// format first and then searches the list of frame sizes; a driver that supports neither query is
// given the benefit of the doubt.
bool check_size(CodecContext *ctx, M2mSession *s, uint32_t fourcc)
{
    const int w = ctx->coded_width, h = ctx->coded_height;
    const FourccText fcc_name = fourcc_text(fourcc);
    const char *name = fcc_name.text;
    // With the size or format still unknown there is nothing to test, so the format stays in the
    // running.
    if (!w || !h || !fourcc) {
        log_message(ctx, LOG_DEBUG, "%s: Size %dx%d or fcc %s empty\n", "check_size", w, h, name);
        return true;
    }
    // Counted in 16 by 16 blocks, rounded up: 1920x1080 gives 120 * 68 = 8160 and passes,
    // 2048x1088 gives 128 * 68 = 8704 and is refused. The product is taken in 64 bits.
    if ((s->quirks & kQuirkBcm2835) && int64_t((w + 15) / 16) * ((h + 15) / 16) > kMacroblockLimitBcm) {
        log_message(ctx, LOG_DEBUG, "%s: %d x %d > 8192 macroblocks (quirk)\n", "check_size", w, h);
        return false;
    }
    struct v4l2_format fmt {};
    fmt.type = s->capture.type;
    if (s->mplane) {
        fmt.fmt.pix_mp.width = uint32_t(w);
        fmt.fmt.pix_mp.height = uint32_t(h);
        fmt.fmt.pix_mp.pixelformat = fourcc;
    } else {
        fmt.fmt.pix.width = uint32_t(w);
        fmt.fmt.pix.height = uint32_t(h);
        fmt.fmt.pix.pixelformat = fourcc;
    }
    int ret = kernel_ioctl(s->fd, VIDIOC_TRY_FMT, &fmt);
    // A missing trial call says nothing about the size, so the enumeration below decides.
    if (ret == -ENOTTY) {
        log_message(ctx, LOG_DEBUG, "%s: Try FMT not supported\n", "check_size");
    } else if (ret < 0) {
        log_message(ctx, LOG_WARNING, "%s: Try FMT failed\n", "check_size");
        return false;
    } else {
        const int gw = int(s->mplane ? fmt.fmt.pix_mp.width : fmt.fmt.pix.width);
        const int gh = int(s->mplane ? fmt.fmt.pix_mp.height : fmt.fmt.pix.height);
        const uint32_t gf = s->mplane ? fmt.fmt.pix_mp.pixelformat : fmt.fmt.pix.pixelformat;
        log_message(ctx, LOG_TRACE, "%s: requested %s %dx%d TRY_FMT %s %dx%d\n", "check_size", name, w, h,
                    fourcc_text(gf).text, gw, gh);
        // The driver may round a size up, for instance 1080 to 1088, but a smaller size or another
        // format means it cannot do what was asked.
        if (gw < w || gh < h || gf != fourcc) {
            log_message(ctx, LOG_DEBUG, "%s: TRY_FMT returned incompatible size\n", "check_size");
            return false;
        }
    }
    if (s->quirks & kQuirkMeson1) {
        log_message(ctx, LOG_DEBUG, "%s: Skipped (quirk): Size %dx%d, fcc %s\n", "check_size", w, h, name);
        return true;
    }
    for (uint32_t index = 0;; index++) {
        struct v4l2_frmsizeenum e {};
        e.index = index;
        e.pixel_format = fourcc;
        ret = kernel_ioctl(s->fd, VIDIOC_ENUM_FRAMESIZES, &e);
        // EINVAL marks the end of the list, so no entry matched.
        if (ret == -EINVAL) {
            log_message(ctx, LOG_WARNING, "Failed to find Size=%dx%d, fmt=%s in %u frame size enums\n", w, h, name,
                        index);
            return false;
        }
        // ENOTTY on the first entry means that the driver has no such list, which is not a
        // refusal.
        if (ret == -ENOTTY && index == 0) {
            log_message(ctx, LOG_DEBUG, "Framesize enum not supported\n");
            return true;
        }
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Failed to enum framesizes: %s", err_str(ret).text);
            return false;
        }
        const auto &sw = e.stepwise;
        switch (e.type) {
        case V4L2_FRMSIZE_TYPE_DISCRETE:
            log_message(ctx, LOG_TRACE, "%s[%d]: Discrete: %dx%d\n", name, int(index), int(e.discrete.width),
                        int(e.discrete.height));
            if (int(e.discrete.width) == w && int(e.discrete.height) == h)
                return true;
            break;
        case V4L2_FRMSIZE_TYPE_CONTINUOUS:
        case V4L2_FRMSIZE_TYPE_STEPWISE: {
            const bool continuous = e.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
            log_message(ctx, LOG_TRACE,
                        continuous ? "%s[%d]: Continuous: Min: %dx%d Max: %dx%d, Step: %dx%d\n"
                                   : "%s[%d]: Stepwise: Min: %dx%d Max: %dx%d, Step: %dx%d\n",
                        name, int(index), int(sw.min_width), int(sw.min_height), int(sw.max_width),
                        int(sw.max_height), int(sw.step_width), int(sw.step_height));
            struct v4l2_frmsizeenum any = e;
            // A continuous range is treated as a grid with step 1, so the same test serves both
            // kinds.
            if (continuous)
                any.stepwise.step_width = any.stepwise.step_height = 1;
            if (size_in_enum(any, w, h))
                return true;
            break;
        }
        default: log_message(ctx, LOG_ERROR, "Unexpected framesize enum: %d", int(e.type)); return false;
        }
    }
}

// Builds the list of formats offered to the caller, lets zm_get_format choose, and sets the
// capture queue accordingly. The list begins with DRM_PRIME, followed by the device's formats that
// pass check_size.
int choose_capture_format(CodecContext *ctx, M2mSession *s)
{
    // The three extra places are for the DRM_PRIME entry, the repeated preferred format and the
    // closing -1.
    int fmts[kMaxCaptureFormats + 3];
    int n = 0;
    fmts[n++] = PIX_FMT_DRM_PRIME;
    // Position 1, the first usable device format, is preferred unless the pixel_format option
    // names another one in the list.
    int wanted_pos = 1;
    const int wanted = static_cast<M2mDecoder *>(ctx->priv_data)->pixel_format;
    for (int index = 0; index < kMaxCaptureFormats; index++) {
        struct v4l2_fmtdesc desc {};
        desc.index = uint32_t(index);
        desc.type = s->capture.type;
        if (kernel_ioctl(s->fd, VIDIOC_ENUM_FMT, &desc) < 0)
            break;
        const int fmt = pix_fmt_of_fourcc(desc.pixelformat);
        log_message(ctx, LOG_TRACE, "VLC pix %s -> %s\n", fourcc_text(desc.pixelformat).text,
                    fmt >= 0 ? pix_fmt_name(fmt) : "none");
        if (fmt < 0 || !check_size(ctx, s, desc.pixelformat))
            continue;
        if (fmt == wanted)
            wanted_pos = n;
        fmts[n++] = fmt;
    }
    // Only the DRM_PRIME entry is there, so the device offered nothing usable.
    if (n == 1) {
        log_message(ctx, LOG_DEBUG, "%s: No usable formats found\n", "choose_capture_format");
        return -ENOENT;
    }
    // With two or more device formats, the preferred one is swapped to the front and repeated at
    // the end. If DRM, NV12, YUV420P were found and YUV420P is wanted, the list becomes DRM,
    // YUV420P, NV12, YUV420P.
    if (n >= 3) {
        const int chosen = fmts[wanted_pos];
        fmts[wanted_pos] = fmts[1];
        fmts[1] = chosen;
        fmts[n++] = chosen;
    }
    fmts[n] = -1;
    // Read before the callback runs, since a context already set to DRM_PRIME forces DRM output
    // below whatever format is returned.
    const int requested = ctx->pix_fmt;
    const int got = zm_get_format(ctx, fmts);
    log_message(ctx, LOG_DEBUG, "avctx requested=%d (%s) %dx%d; get_format requested=%d (%s)\n", requested,
                requested >= 0 ? pix_fmt_name(requested) : "none", ctx->coded_width, ctx->coded_height, got,
                got >= 0 ? pix_fmt_name(got) : "none");
    if (got < 0)
        return -ENOENT;
    if (got == PIX_FMT_DRM_PRIME || requested == PIX_FMT_DRM_PRIME) {
        s->output_drm = true;
        // DRM frames still need a real pixel layout underneath. Without a usable one in the
        // context, the preferred device format is taken.
        if (ctx->sw_pix_fmt < 0 || ctx->sw_pix_fmt == PIX_FMT_DRM_PRIME)
            ctx->sw_pix_fmt = fmts[1];
        s->capture.pix_fmt = ctx->sw_pix_fmt;
        ctx->pix_fmt = PIX_FMT_DRM_PRIME;
    } else {
        s->output_drm = false;
        ctx->pix_fmt = got;
        s->capture.pix_fmt = got;
    }
    int ret = queue_try_format(&s->capture, false);
    if (ret >= 0)
        ret = queue_set_format(&s->capture);
    return ret;
}

// The source-change event reports the picture size once the device has parsed the stream, so
// lacking it is fatal only if the size was not given at opening. Lacking the end-of-stream event
// is tolerated; picture_step then ends a drain by timeout.
int subscribe_events(CodecContext *ctx, M2mSession *s)
{
    int ret = subscribe_event(s, V4L2_EVENT_SOURCE_CHANGE);
    if (ret < 0 && (!s->output.width || !s->output.height)) {
        log_message(ctx, LOG_ERROR,
                    "the v4l2 driver does not support VIDIOC_SUBSCRIBE_EVENT\nyou must provide codec_height and "
                    "codec_width on input\n");
        return ret;
    }
    if (subscribe_event(s, V4L2_EVENT_EOS) < 0)
        log_message(ctx, LOG_WARNING, "the v4l2 driver does not support end of stream VIDIOC_SUBSCRIBE_EVENT\n");
    return 0;
}

int v4l2_decode_init(CodecContext *ctx)
{
    auto *priv = static_cast<M2mDecoder *>(ctx->priv_data);
    M2mSession *s = session_create(ctx, true);
    if (!s)
        return -ENOMEM;
    // Stored before the next step that can fail, so that v4l2_decode_close can find the session.
    priv->session = s;
    s->held_packet = packet_alloc();
    if (!s->held_packet)
        return -ENOMEM;
    // The configuration sets the profile, so this must run before check_profile. Headers that do
    // not parse leave the context's own values in place.
    if ((ctx->codec_id == CODEC_ID_H264 || ctx->codec_id == CODEC_ID_HEVC) && ctx->extradata) {
        StreamFacts facts{};
        if (stream_facts(ctx->codec_id, ctx->extradata, ctx->extradata_size, &facts) >= 0) {
            ctx->profile = facts.profile;
            ctx->level = facts.level;
            s->reorder_depth = facts.reorder_depth;
        }
    }
    track_reset(s);
    s->pixel_format_option = priv->pixel_format;
    s->output.codec_id = ctx->codec_id;
    s->capture.codec_id = CODEC_ID_RAWVIDEO;
    s->capture.raw = true;
    // Room for one compressed packet, computed in 64 bits: 1920x1080 gives 1555200 + 65536 =
    // 1620736 bytes. An unknown size of 0 still leaves 65536.
    s->output.min_buffer_size =
        uint32_t(int64_t(ctx->coded_width) * ctx->coded_height * 3 / 4 + 65536);
    s->output.requested_buffers = priv->num_output_buffers;
    s->capture.requested_buffers = priv->num_capture_buffers;

    const char *alloc = priv->dmabuf_alloc;
    if (alloc && !strcmp(alloc, "cma")) {
        // The contiguous-memory provider is not part of this build.
        log_message(ctx, LOG_ERROR, "Can't open dmabuf provider '%s'\n", alloc);
        return -ENOMEM;
    }
    // Leaving the option unset has the same effect as naming v4l2.
    if (alloc && strcmp(alloc, "v4l2")) {
        log_message(ctx, LOG_ERROR, "Unknown dmabuf alloc method: '%s'\n", alloc);
        return -EINVAL;
    }
    // Opened whichever output format is chosen later; zm_v4l2_context_frames_set allocates its
    // frames contexts from this device.
    int ret = hwdevice_ctx_create(&s->drm_device, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0);
    if (ret < 0)
        return ret;
    if ((ret = probe(s)) < 0) {
        log_message(ctx, LOG_ERROR, "can't configure decoder\n");
        return ret;
    }
    if ((ret = store_config(ctx, s, ctx->extradata, ctx->extradata_size,
                            "Failed to copy extradata from context: %s\n")) < 0)
        return ret;
    // The order matters: the quirks steer the size checks made while the capture format is chosen,
    // and a profile the device lacks ends the opening before any format is set.
    if ((ret = read_quirks(ctx, s)) < 0 || (ret = check_profile(ctx, s)) < 0 ||
        (ret = choose_capture_format(ctx, s)) < 0)
        return ret;
    return subscribe_events(ctx, s);
}

// ---- feeding ----

int start_input(CodecContext *ctx, M2mSession *s)
{
    // Makes the call cheap to repeat, so queue_held_packet can use it before and after queueing.
    if (s->output.streamon)
        return 0;
    int ret = zm_v4l2_context_set_status(&s->output, int(VIDIOC_STREAMON));
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "VIDIOC_STREAMON on output context: %s\n", err_str(ret).text);
        return ret;
    }
    struct v4l2_decoder_cmd cmd {};
    cmd.cmd = V4L2_DEC_CMD_START;
    ret = kernel_ioctl(s->fd, VIDIOC_DECODER_CMD, &cmd);
    // The start command is only logged when it fails, because the queue is already streaming at
    // this point.
    if (ret < 0)
        log_message(ctx, LOG_WARNING, "VIDIOC_DECODER_CMD start error: %s\n", err_str(ret).text);
    else
        log_message(ctx, LOG_TRACE, "VIDIOC_DECODER_CMD start OK\n");
    return 0;
}

// A device that has been told to stop takes no more input until a flush, so the packet is dropped.
// Returning SRC_DRAINING keeps the receive loop collecting the remaining pictures.
int drop_while_draining(CodecContext *ctx, M2mSession *s)
{
    log_message(ctx, LOG_WARNING, "Unexpected input whilst draining\n");
    packet_unref(s->held_packet);
    return SRC_DRAINING;
}

// Sends the held packet, preceded by the configuration if that has not gone out since opening, a
// flush or new extradata.
int queue_held_packet(CodecContext *ctx, M2mSession *s)
{
    int ret = start_input(ctx, s);
    if (ret < 0)
        return ret;
    ret = zm_v4l2_context_enqueue_packet(&s->output, s->held_packet, s->config_sent ? nullptr : s->config,
                                         s->config_sent ? 0 : s->config_size);
    // Leaves the packet and the configuration flag alone, so the next attempt sends exactly the
    // same data.
    if (ret == -EAGAIN)
        return SRC_Q_FULL;
    // From here on the packet is given up, even when queueing failed, so a bad packet is not tried
    // again.
    packet_unref(s->held_packet);
    s->config_sent = true;
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Packet enqueue failure: err=%d\n", ret);
        return ret;
    }
    if ((ret = start_input(ctx, s)) < 0) {
        log_message(ctx, LOG_DEBUG, "Start failure: err=%d\n", ret);
        return ret == -ENOMEM ? ret : SRC_DEAD;
    }
    return SRC_OK;
}

// Tells whether an earlier packet is still waiting for a free buffer.
bool held_has_data(const M2mSession *s) { return s->held_packet->data || s->held_packet->size; }

int end_of_input(CodecContext *ctx, M2mSession *s, int fetch_ret)
{
    log_message(ctx, LOG_TRACE, "--- EOS req: ret=%d, size=%d, started=%d, drain=%d\n", fetch_ret,
                s->held_packet->size, s->output.streamon ? 1 : 0, s->draining ? 1 : 0);
    // With the input queue off, the device has nothing to decode, so the end is reported at once
    // without a drain.
    if (!s->output.streamon) {
        log_message(ctx, LOG_DEBUG, "EOS on flushed stream\n");
        s->capture.done = true;
        s->draining = true;
        return ERR_EOF;
    }
    // The stop request has already been sent; only the remaining pictures are awaited.
    if (s->draining)
        return SRC_DRAINING;
    // A packet of size 0 makes zm_v4l2_context_enqueue_packet send the stop command, which also
    // sets the draining flag.
    Packet empty{};
    empty.pts = empty.dts = NOPTS;
    const int ret = zm_v4l2_context_enqueue_packet(&s->output, &empty, nullptr, 0);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Failed to start drain: ret=%d\n", ret);
        return ret;
    }
    return SRC_DRAINING;
}

int take_new_extradata(CodecContext *ctx, M2mSession *s)
{
    size_t size = 0;
    const uint8_t *data = packet_get_side_data(s->held_packet, PKT_DATA_NEW_EXTRADATA, &size);
    if (!data)
        return 0;
    log_message(ctx, LOG_DEBUG, "New extradata\n");
    // store_config takes the size as an int, so a larger one is refused before the conversion.
    if (size > size_t(INT_MAX))
        return ERR_INVALIDDATA;
    const int ret = store_config(ctx, s, data, int(size), "Failed to copy new extra data: %s\n");
    // The new configuration then goes out in front of the next packet, which is the one that
    // carried this side data if it has a payload.
    s->config_sent = false;
    return ret;
}

int try_enqueue_src(CodecContext *ctx, M2mSession *s, int i)
{
    // A held packet goes first, which keeps the packets in stream order.
    if (held_has_data(s))
        return s->draining ? drop_while_draining(ctx, s) : queue_held_packet(ctx, s);
    for (int side_only = 0;; side_only++) {
        if (side_only >= kMaxSideDataOnly) {
            log_message(ctx, LOG_ERROR, "Too many side-data only packets\n");
            return -EIO;
        }
        packet_unref(s->held_packet);
        int ret = zm_decode_get_packet(ctx, s->held_packet);
        if (ret == -EAGAIN) {
            // Nothing was ever queued, so no picture can come and waiting for one would be
            // pointless.
            if (!s->output.streamon) {
                log_message(ctx, LOG_TRACE, "%s: receive_frame before 1st coded packet\n", "try_enqueue_src");
                return SRC_DEAD;
            }
            // On the first round, with no picture returned by the previous call, the loop may
            // still look for one. Otherwise the call ends at once so that the caller can supply
            // another packet.
            return i == 0 && s->req_pkt == 0 ? SRC_EMPTY : SRC_END_CALL;
        }
        if (ret == ERR_EOF)
            return end_of_input(ctx, s, ret);
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Failed to get coded packet: err=%d\n", ret);
            return ret;
        }
        if ((ret = take_new_extradata(ctx, s)) < 0)
            return ret;
        if (s->held_packet->size)
            break;
        // A packet with neither payload nor side data is taken as the end of the stream, while one
        // with side data alone lets the loop fetch the next.
        if (!s->held_packet->side_data_elems) {
            log_message(ctx, LOG_WARNING, "Empty pkt from zm_decode_get_packet - treating as EOF\n");
            return end_of_input(ctx, s, ERR_EOF);
        }
    }
    return s->draining ? drop_while_draining(ctx, s) : queue_held_packet(ctx, s);
}

// Holds back new input while the device is busy: on the first round, with more than 4 pictures
// pending and fewer than 3 returned in a row, no packet is fetched. With 5 pending and no run of
// pictures, the result is SRC_NONE unless a packet is already held, and that one is still sent.
// Later rounds fetch as usual.
int source_step(CodecContext *ctx, M2mSession *s, int i, int pending)
{
    if (i == 0 && pending > 4 && s->req_pkt < 3) {
        if (!held_has_data(s))
            return SRC_NONE;
        return s->draining ? drop_while_draining(ctx, s) : queue_held_packet(ctx, s);
    }
    return try_enqueue_src(ctx, s, i);
}

// ---- pictures ----

int picture_timeout(const M2mSession *s, int src_rv, int pending)
{
    // A free input buffer can only come from the device making progress, so this wait has no
    // limit.
    if (src_rv == SRC_Q_FULL)
        return -1;
    if (src_rv == SRC_DRAINING)
        return kDrainTimeoutMs;
    // With so few pictures pending the decoder may simply need more input, so the queue is only
    // glanced at.
    if (pending <= 4)
        return 0;
    // A long backlog on a decoder that has already delivered pictures justifies a longer wait;
    // before the first picture the wait stays at 5 ms.
    return s->running && pending > 31 ? 100 : 5;
}

// Nothing is queued on the capture side: wait (bounded) until a released picture is requeued.
int wait_for_capture(CodecContext *ctx, M2mSession *s, int timeout_ms)
{
    M2mQueue *cap = &s->capture;
    std::unique_lock<std::mutex> lock(cap->mutex);
    const int wait = timeout_ms < 0 ? kCondWaitMs : timeout_ms;
    // Switching the queue off also ends the wait, because no buffer would be requeued after that.
    if (!cap->cond.wait_for(lock, std::chrono::milliseconds(wait),
                            [cap] { return cap->queued.load() > 0 || !cap->streamon; })) {
        log_message(ctx, LOG_DEBUG, "Cond wait failure: %s\n", err_str(-ETIMEDOUT).text);
        return -ETIMEDOUT;
    }
    return 0;
}

// Tries to get one picture and turns the result into what the receive loop expects: 0, -EAGAIN,
// end of stream or an error.
int picture_step(CodecContext *ctx, M2mSession *s, Frame *frame, int src_rv, int pending)
{
    const int timeout = picture_timeout(s, src_rv, pending);
    int ret = dequeue_frame(&s->capture, frame, timeout);
    if (ret == -ENOSPC) {
        // Whether a buffer came back or the wait ran out, one more attempt decides.
        wait_for_capture(ctx, s, timeout);
        ret = dequeue_frame(&s->capture, frame, timeout);
        if (ret == -ENOSPC)
            ret = -EAGAIN; // every picture is still held by the caller
    }
    if (ret == 0) {
        // The guess uses the dts restored from the ring, so it must be made before the next line
        // overwrites that value with the pts.
        frame->guessed_pts = pts_stats_guess(s, frame->pts, frame->pkt_dts);
        frame->pkt_dts = frame->pts;
        log_message(ctx, LOG_TRACE, "Out PTS=%ld/%ld, DTS=%ld\n", long(frame->pts), long(frame->guessed_pts),
                    long(frame->pkt_dts));
        if (!s->running) {
            s->running = true;
            log_message(ctx, LOG_VERBOSE, "Decode running\n");
        }
    } else if (ret == -EAGAIN && src_rv == SRC_DRAINING) {
        log_message(ctx, LOG_WARNING, "Timeout in drain - assume EOF");
        s->capture.done = true;
        ret = ERR_EOF;
    } else if (ret == ERR_EOF && (s->draining || s->capture.done)) {
        log_message(ctx, LOG_DEBUG, "Dequeue EOF: draining=%d, cap.done=%d\n", s->draining ? 1 : 0,
                    s->capture.done ? 1 : 0);
    } else if (ret != -EAGAIN) {
        log_message(ctx, LOG_ERROR, "Packet dequeue failure: draining=%d, cap.done=%d, err=%d\n",
                    s->draining ? 1 : 0, s->capture.done ? 1 : 0, ret);
    }
    return ret;
}

int v4l2_receive_frame(CodecContext *ctx, Frame *frame)
{
    M2mSession *s = session_of(ctx);
    // dst_rv starts at 1, meaning that no picture has been tried for yet; 0 means the frame is
    // filled and negative values are errors.
    int src_rv = SRC_NONE, prev_src = -1, dst_rv = 1;
    bool ended_in_source = false;
    for (int i = 0;;) {
        const int pending = pending_estimate(s);
        log_message(ctx, LOG_TRACE, "Pending=%d, src_rv=%d, req_pkt=%d\n", pending, src_rv, s->req_pkt);
        src_rv = source_step(ctx, s, i, pending);
        if (src_rv == SRC_END_CALL) {
            ended_in_source = true;
            break;
        }
        // The endless wait after a full queue returned, yet there was still no free buffer.
        // Stopping here avoids spinning on the same state.
        if (src_rv == SRC_Q_FULL && prev_src == SRC_Q_FULL) {
            log_message(ctx, LOG_WARNING, "Poll thinks src Q has space; none found\n");
            ended_in_source = true;
            break;
        }
        prev_src = src_rv;
        // Once a picture has been obtained no second one is dequeued, as that would overwrite the
        // frame, but feeding may go on.
        if (dst_rv != 0 && src_rv >= SRC_OK && src_rv <= SRC_DRAINING)
            dst_rv = picture_step(ctx, s, frame, src_rv, pending);
        if (++i >= kMaxRetries) {
            log_message(ctx, LOG_ERROR, "Unexpectedly large retry count: %d\n", i);
            // A picture already in hand is still returned; only a call without one fails.
            if (dst_rv == 0)
                break;
            frame_unref(frame);
            s->req_pkt = 0;
            return -EIO;
        }
        // Goes on while packets are being accepted, which fills the device even after a picture
        // has arrived. Without a picture, it also goes on after a full queue or a skipped fetch.
        // For example, 6 pending gives SRC_NONE, and if the short wait brings no picture, the
        // second round fetches a packet.
        if (!(src_rv == SRC_OK || (dst_rv == -EAGAIN && (src_rv == SRC_Q_FULL || src_rv == SRC_NONE))))
            break;
    }
    if (dst_rv == 0) {
        // Counts pictures returned in a row; source_step and try_enqueue_src read it to decide
        // whether more input is due. A call without a picture sets it back to 0.
        s->req_pkt++;
        return 0;
    }
    frame_unref(frame);
    s->req_pkt = 0;
    if (ended_in_source)
        return dst_rv < 0 ? dst_rv : -EAGAIN;
    // An error from feeding takes precedence over the result of the last dequeue, but a picture
    // obtained in the same call comes before both.
    if (src_rv < 0)
        return src_rv;
    return dst_rv < 0 ? dst_rv : -EAGAIN;
}

// ---- flush and close ----

void v4l2_decode_flush(CodecContext *ctx)
{
    M2mSession *s = session_of(ctx);
    if (!s)
        return;
    log_message(ctx, LOG_TRACE, "<<< %s: streamon=%d\n", "v4l2_decode_flush", s->output.streamon ? 1 : 0);
    // Switching the input off makes the device give up the packets still queued; start_input
    // switches it on again with the next packet.
    zm_v4l2_context_set_status(&s->output, int(VIDIOC_STREAMOFF));
    packet_unref(s->held_packet);
    // The capture side is restarted only if its last buffer has been seen. Otherwise it keeps
    // running, and next_result sends back the pictures that the ring reports as flushed.
    if (s->capture.last) {
        zm_v4l2_context_set_status(&s->capture, int(VIDIOC_STREAMOFF));
        zm_v4l2_context_set_status(&s->capture, int(VIDIOC_STREAMON));
    }
    track_reset(s);
    // The device starts afresh, so the configuration must precede the next packet again.
    s->config_sent = false;
    s->draining = false;
    s->running = false;
    s->output.done = false;
    s->capture.done = false;
    log_message(ctx, LOG_TRACE, ">>> %s\n", "v4l2_decode_flush");
}

int v4l2_decode_close(CodecContext *ctx)
{
    auto *priv = static_cast<M2mDecoder *>(ctx->priv_data);
    log_message(ctx, LOG_TRACE, "<<< %s\n", "v4l2_decode_close");
    const int ret = session_close(priv->session);
    // Cleared so that a later flush finds no session and returns without doing anything.
    priv->session = nullptr;
    log_message(ctx, LOG_TRACE, ">>> %s: rv=%d\n", "v4l2_decode_close", ret);
    return ret;
}

constexpr CodecHWConfig kDrmPrime = {PIX_FMT_DRM_PRIME, HW_CONFIG_METHOD_INTERNAL, HWDEVICE_TYPE_NONE, nullptr};
// The null entry ends the list.
constexpr const CodecHWConfig *kHwConfigs[] = {&kDrmPrime, nullptr};

} // namespace

namespace {
// Each decoder has a class of its own, so it carries its own name, while all of them share one
// option table.
constexpr Class kH264DecClass = zm::detail::codec_private_class("h264_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kHevcDecClass = zm::detail::codec_private_class("hevc_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kMpeg1DecClass = zm::detail::codec_private_class("mpeg1_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kMpeg2DecClass = zm::detail::codec_private_class("mpeg2_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kMpeg4DecClass = zm::detail::codec_private_class("mpeg4_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kH263DecClass = zm::detail::codec_private_class("h263_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kVc1DecClass = zm::detail::codec_private_class("vc1_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kVp8DecClass = zm::detail::codec_private_class("vp8_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kVp9DecClass = zm::detail::codec_private_class("vp9_v4l2m2m_decoder", kDecoderOptions);
constexpr Class kFwhtDecClass = zm::detail::codec_private_class("fwht_v4l2m2m_decoder", kDecoderOptions);

// Builds the record of one decoder. Name, id, class and bitstream filters differ between them; the
// callbacks, the capabilities and the private data are common to all.
constexpr Codec decoder_record(const char *name, const char *long_name, int id, const Class *cls, const char *bsfs)
{
    Codec c = base_record(name, long_name, id, cls);
    // The delay capability tells callers that pictures lag behind their packets and that the
    // decoder must be drained at the end.
    c.capabilities = CODEC_CAP_DELAY | CODEC_CAP_AVOID_PROBING | CODEC_CAP_HARDWARE;
    c.cb_type = CODEC_CB_RECEIVE_FRAME;
    c.is_decoder = 1;
    // Must be the size of the struct that the option offsets refer to.
    c.priv_data_size = sizeof(M2mDecoder);
    c.init = v4l2_decode_init;
    c.cb.receive_frame = v4l2_receive_frame;
    c.close = v4l2_decode_close;
    c.flush = v4l2_decode_flush;
    c.bsfs = bsfs;
    c.hw_configs = kHwConfigs;
    return c;
}
} // namespace

} // namespace zm::v4l2

namespace zm::detail {
using zm::v4l2::decoder_record;
// The filter rewrites length-prefixed MP4 packets into the start-code form; HEVC below needs the
// same treatment, while the other decoders take their packets unfiltered.
const Codec h264_v4l2m2m_decoder = decoder_record("h264_v4l2m2m", "V4L2 mem2mem H.264 decoder wrapper", CODEC_ID_H264,
                                                  &zm::v4l2::kH264DecClass, "h264_mp4toannexb");
const Codec hevc_v4l2m2m_decoder = decoder_record("hevc_v4l2m2m", "V4L2 mem2mem HEVC decoder wrapper", CODEC_ID_HEVC,
                                                  &zm::v4l2::kHevcDecClass, "hevc_mp4toannexb");
const Codec mpeg1_v4l2m2m_decoder = decoder_record("mpeg1_v4l2m2m", "V4L2 mem2mem MPEG1 decoder wrapper",
                                                   CODEC_ID_MPEG1VIDEO, &zm::v4l2::kMpeg1DecClass, nullptr);
const Codec mpeg2_v4l2m2m_decoder = decoder_record("mpeg2_v4l2m2m", "V4L2 mem2mem MPEG2 decoder wrapper",
                                                   CODEC_ID_MPEG2VIDEO, &zm::v4l2::kMpeg2DecClass, nullptr);
const Codec mpeg4_v4l2m2m_decoder = decoder_record("mpeg4_v4l2m2m", "V4L2 mem2mem MPEG4 decoder wrapper",
                                                   CODEC_ID_MPEG4, &zm::v4l2::kMpeg4DecClass, nullptr);
const Codec h263_v4l2m2m_decoder = decoder_record("h263_v4l2m2m", "V4L2 mem2mem H.263 decoder wrapper", CODEC_ID_H263,
                                                  &zm::v4l2::kH263DecClass, nullptr);
const Codec vc1_v4l2m2m_decoder = decoder_record("vc1_v4l2m2m", "V4L2 mem2mem VC1 decoder wrapper", CODEC_ID_VC1,
                                                 &zm::v4l2::kVc1DecClass, nullptr);
const Codec vp8_v4l2m2m_decoder = decoder_record("vp8_v4l2m2m", "V4L2 mem2mem VP8 decoder wrapper", CODEC_ID_VP8,
                                                 &zm::v4l2::kVp8DecClass, nullptr);
const Codec vp9_v4l2m2m_decoder = decoder_record("vp9_v4l2m2m", "V4L2 mem2mem VP9 decoder wrapper", CODEC_ID_VP9,
                                                 &zm::v4l2::kVp9DecClass, nullptr);
const Codec fwht_v4l2m2m_decoder = decoder_record("fwht_v4l2m2m", "V4L2 mem2mem FWHT decoder wrapper", CODEC_ID_FWHT,
                                                  &zm::v4l2::kFwhtDecClass, nullptr);
} // namespace zm::detail
