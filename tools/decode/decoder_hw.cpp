/*
 * Picks a hardware device for a decoder, answers the codec's format negotiation and copies
 * hardware frames into software ones. The steps share state in the Decoder: dec_hw_setup stores
 * the device in the codec context and its type in hwaccel_device_type, dec_get_format takes only
 * hardware formats of that type and records its choice in hwaccel_pix_fmt, and dec_hw_download
 * acts only on frames in that format. Setup therefore has to come before negotiation, and
 * negotiation before download.
 */
#include "tools/decode/decoder_hw.h"

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tools/decode/decoder.h"
#include "tools/hw_device.h"
#include "tools/input/input_file.h"
#include "tools/options/settings.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"

namespace {

const char *type_name(int type)
{
    const char *name = hwdevice_get_type_name(type);
    return name ? name : "none";
}

bool is_hw_format(int fmt)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    return desc && (desc->flags & PIXFMT_FLAG_HWACCEL);
}

bool codec_uses_device_type(const Codec *codec, int type)
{
    for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(codec, i); i++)
        if (cfg->device_type == type && (cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    return false;
}

// Takes a new reference, so the caller keeps its own and must release it if it was temporary. The
// type stored here is what dec_get_format later matches formats against; in auto mode it is the
// type that was found.
int attach_device(Decoder *dp, BufferRef *device_ref, int type)
{
    dp->dec_ctx->hw_device_ctx = buffer_ref(device_ref);
    if (!dp->dec_ctx->hw_device_ctx)
        return -ENOMEM;
    dp->hwaccel_device_type = type;
    return 0;
}

// Auto mode: the first device type the codec can use that has, or can get, a device.
int setup_auto(Decoder *dp, HWDevice *named)
{
    const Codec *codec = dp->dec_ctx->codec;
    for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(codec, i); i++) {
        if (!(cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX))
            continue;
        int type = cfg->device_type;
        const char *tname = type_name(type);
        if (named && named->type == type) {
            log_message(dp, LOG_VERBOSE, "Using auto hwaccel type %s with existing device %s.\n",
                        tname, named->name);
            return attach_device(dp, named->device_ref, type);
        }
        // With a named device of another type, only derivation from it is tried; a failure moves
        // on to the next config, never to an unrelated device. If the configs list types 2 and 1
        // and the named device has type 1, a derived type 2 device is tried first and the named
        // one serves if that fails.
        if (named) {
            BufferRef *derived = nullptr;
            if (hwdevice_ctx_create_derived(&derived, type, named->device_ref, 0) < 0)
                continue;
            log_message(dp, LOG_VERBOSE,
                        "Using auto hwaccel type %s with new device created from %s.\n", tname,
                        named->name);
            int ret = attach_device(dp, derived, type);
            // The codec context holds its own reference by now, or attaching failed; either way
            // this one is surplus.
            buffer_unref(&derived);
            return ret;
        }
        if (HWDevice *dev = hw_device_get_by_type(type)) {
            log_message(dp, LOG_VERBOSE, "Using auto hwaccel type %s with existing device %s.\n",
                        tname, dev->name);
            return attach_device(dp, dev->device_ref, type);
        }
        HWDevice *dev = nullptr;
        if (hw_device_init_from_type(type, nullptr, &dev) < 0)
            continue;
        log_message(dp, LOG_VERBOSE, "Using auto hwaccel type %s with new default device.\n",
                    tname);
        return attach_device(dp, dev->device_ref, type);
    }
    log_message(dp, LOG_INFO, "Auto hwaccel disabled: no device found.\n");
    // Clearing the mode makes dec_get_format skip hardware formats, unless hwaccel_no_cvt is set.
    dp->hwaccel_mode = HWACCEL_NONE;
    return 0;
}

int setup_named_type(Decoder *dp, HWDevice *dev)
{
    int type = dp->hwaccel_device_type;
    const Codec *codec = dp->dec_ctx->codec;
    if (!dev)
        dev = hw_device_get_by_type(type);
    // A new device is made only if the codec lists this type; otherwise dev stays null and the
    // error below names both type and codec.
    if (!dev && codec_uses_device_type(codec, type)) {
        int ret = hw_device_init_from_type(type, nullptr, &dev);
        if (ret < 0) {
            log_message(dp, LOG_ERROR, "Hardware device setup failed for decoder: %s\n",
                        zm::err_str(ret).text);
            return ret;
        }
    }
    if (!dev) {
        log_message(dp, LOG_ERROR,
                    "No device available for decoder: device type %s needed for codec %s.\n",
                    type_name(type), codec->name);
        return -EINVAL;
    }
    return attach_device(dp, dev->device_ref, type);
}

} // namespace

int dec_hw_setup(Decoder *dp, const char *device_name)
{
    if (dp->hwaccel_mode == HWACCEL_NONE || !dp->dec_ctx->codec)
        return 0;
    HWDevice *named = nullptr;
    if (device_name) {
        named = hw_device_get_by_name(device_name);
        if (!named) {
            log_message(dp, LOG_ERROR, "Hardware device setup failed for decoder: %s\n",
                        zm::err_str(-EINVAL).text);
            return -EINVAL;
        }
        // Auto mode accepts a device of any type, since setup_auto can derive another type from
        // it.
        if (dp->hwaccel_mode != HWACCEL_AUTO && named->type != dp->hwaccel_device_type) {
            log_message(dp, LOG_ERROR,
                        "Invalid hwaccel device specified for decoder: device %s of type %s is not "
                        "usable with hwaccel %s.\n",
                        named->name, type_name(named->type), type_name(dp->hwaccel_device_type));
            return -EINVAL;
        }
    }
    return dp->hwaccel_mode == HWACCEL_AUTO ? setup_auto(dp, named) : setup_named_type(dp, named);
}

// Takes the first acceptable entry of a list that ends at -1. With {hardware, software, -1}, mode
// none and hwaccel_no_cvt off, the hardware entry is skipped and the software one returned,
// leaving hwaccel_pix_fmt as it was. A hardware entry that matches no config is passed over
// without an error.
int dec_get_format(CodecContext *ctx, const int *fmts)
{
    auto *dp = static_cast<Decoder *>(ctx->opaque);
    if (dp->views_named && zm::detail::multiview_setup(dp, ctx) < 0)
        return -1;
    for (const int *p = fmts; *p != -1; p++) {
        if (!is_hw_format(*p))
            return *p;
        if (dp->hwaccel_mode == HWACCEL_NONE && !hwaccel_no_cvt)
            continue;
        for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(ctx->codec, i); i++) {
            if (cfg->pix_fmt != *p)
                continue;
            bool device = cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX;
            bool internal = hwaccel_no_cvt && (cfg->methods & HW_CONFIG_METHOD_INTERNAL);
            if (internal)
                log_message(dp, LOG_DEBUG,
                            "no_cvt_hw so trying pix_fmt %d with codec internal hwaccel\n", *p);
            if ((device || internal) && cfg->device_type == dp->hwaccel_device_type) {
                dp->hwaccel_pix_fmt = *p;
                return *p;
            }
        }
    }
    return -1;
}

int dec_hw_download(Decoder *dp, Frame *frame)
{
    if (dp->hwaccel_pix_fmt < 0 || frame->format != dp->hwaccel_pix_fmt || hwaccel_no_cvt ||
        dp->hwaccel_output_format == frame->format)
        return 0;
    Frame *out = frame_alloc();
    if (!out)
        return -ENOMEM;
    // The first format the frames can be transferred to.
    out->format = -1;
    int ret = hwframe_transfer_data(out, frame, 0);
    if (ret < 0) {
        log_message(dp, LOG_ERROR, "Failed to transfer data to output frame: %d.\n", ret);
        frame_free(&out);
        return ret;
    }
    // `frame` keeps its hardware picture until both steps succeed, so an error leaves it in place.
    if ((ret = frame_copy_props(out, frame)) < 0) {
        frame_free(&out);
        return ret;
    }
    // Moving overwrites the target without releasing it, so the hardware buffers are dropped
    // first. The last free then only disposes of the emptied shell.
    frame_unref(frame);
    frame_move_ref(frame, out);
    frame_free(&out);
    return 0;
}
