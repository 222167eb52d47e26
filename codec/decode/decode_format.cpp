// Pixel-format negotiation between a decoder's offer and the caller's get_format, with the
// hardware configurations and accelerators that a hardware format needs.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/decode/decode.h"
#include "codec/decode/decode_internal.h"
#include "util/assert.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Gives the log calls a string even for a format without a name, since %s must not receive null.
const char *name_of(int fmt)
{
    const char *n = pix_fmt_name(fmt);
    return n ? n : "none";
}

// A format without a descriptor counts as not being a hardware one.
bool is_hw_format(int fmt)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    return desc && (desc->flags & PIXFMT_FLAG_HWACCEL);
}

// Null means the codec lists no hardware set-up for the format, which zm_get_format takes as
// software decoding. With several entries for one format, the first wins.
const CodecHWConfig *find_hw_config(const Codec *codec, int fmt)
{
    for (int i = 0;; i++) {
        const CodecHWConfig *cfg = codec_get_hw_config(codec, i);
        if (!cfg)
            return nullptr;
        if (cfg->pix_fmt == fmt)
            return cfg;
    }
}

int device_type_of(const BufferRef *ref)
{
    return reinterpret_cast<const HWDeviceContext *>(ref->data)->type;
}

// Whether the configuration's set-up is met by what the caller provided.
bool hw_config_usable(CodecContext *ctx, const CodecHWConfig *cfg, int fmt)
{
    // A frames context is considered before a device context. A mismatch in either fails at once,
    // without falling back to the methods further down.
    if ((cfg->methods & HW_CONFIG_METHOD_HW_FRAMES_CTX) && ctx->hw_frames_ctx) {
        auto *frames = reinterpret_cast<const HWFramesContext *>(ctx->hw_frames_ctx->data);
        if (frames->format != fmt) {
            log_message(ctx, LOG_ERROR,
                        "Invalid setup for format %s: does not match the format of the provided "
                        "frames context.\n",
                        name_of(fmt));
            return false;
        }
        return true;
    }
    if ((cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX) && ctx->hw_device_ctx) {
        if (device_type_of(ctx->hw_device_ctx) != cfg->device_type) {
            log_message(ctx, LOG_ERROR,
                        "Invalid setup for format %s: does not match the type of the provided "
                        "device context.\n",
                        name_of(fmt));
            return false;
        }
        return true;
    }
    // These methods need no context from the caller.
    if (cfg->methods & (HW_CONFIG_METHOD_INTERNAL | HW_CONFIG_METHOD_AD_HOC))
        return true;
    log_message(ctx, LOG_ERROR, "Invalid setup for format %s: missing configuration.\n",
                name_of(fmt));
    return false;
}

// Returns false with ctx->hwaccel unset on every failure, so zm_get_format can go on to another
// format.
bool hwaccel_init(CodecContext *ctx, const HWAccel *hwaccel, int fmt)
{
    log_message(ctx, LOG_DEBUG, "Format %s requires hwaccel %s initialisation.\n", name_of(fmt),
                hwaccel->name);
    // Higher `strict` values are stricter, so the caller has to lower it to the experimental level
    // to permit these.
    if ((hwaccel->capabilities & HWACCEL_CAP_EXPERIMENTAL) &&
        ctx->strict > COMPLIANCE_EXPERIMENTAL) {
        log_message(ctx, LOG_WARNING, "Ignoring experimental hwaccel: %s\n", hwaccel->name);
        return false;
    }
    if (hwaccel->priv_data_size > 0) {
        ctx->internal->hwaccel_priv_data = mem_allocz(hwaccel->priv_data_size);
        if (!ctx->internal->hwaccel_priv_data)
            return false;
    }
    // Set before init runs, as is the private data, so that init finds both in the context.
    ctx->hwaccel = hwaccel;
    if (hwaccel->init && hwaccel->init(ctx) < 0) {
        log_message(ctx, LOG_ERROR,
                    "Failed setup for format %s: hwaccel initialisation returned error.\n",
                    name_of(fmt));
        mem_freep(&ctx->internal->hwaccel_priv_data);
        // With the pointer cleared, a later hwaccel_uninit won't call uninit on an accelerator
        // whose init failed.
        ctx->hwaccel = nullptr;
        return false;
    }
    return true;
}

// The terminating -1 is not counted.
int count_formats(const int *fmts)
{
    int n = 0;
    while (fmts[n] != PIX_FMT_NONE)
        n++;
    return n;
}

} // namespace

namespace zm::detail {

void hwaccel_uninit(CodecContext *ctx)
{
    CodecInternal *internal = ctx->internal;
    // The callback comes first, while the accelerator's private data still exists.
    if (ctx->hwaccel && ctx->hwaccel->uninit)
        ctx->hwaccel->uninit(ctx);
    mem_freep(&internal->hwaccel_priv_data);
    ctx->hwaccel = nullptr;
    // A frames context the accelerator made goes with it.
    if (internal->hw_frames_ctx && ctx->hw_frames_ctx &&
        ctx->hw_frames_ctx->data == internal->hw_frames_ctx->data)
        buffer_unref(&ctx->hw_frames_ctx);
    buffer_unref(&internal->hw_frames_ctx);
}

} // namespace zm::detail

// Tries three choices in turn: a hardware format matching the caller's device, the first software
// format, and finally one that needs no set-up by the caller.
int codec_default_get_format(CodecContext *ctx, const int *fmts)
{
    if (!fmts)
        return PIX_FMT_NONE;
    if (ctx->hw_device_ctx && ctx->codec) {
        const int dev_type = device_type_of(ctx->hw_device_ctx);
        for (const int *p = fmts; *p != PIX_FMT_NONE; p++) {
            const CodecHWConfig *cfg = find_hw_config(ctx->codec, *p);
            if (cfg && (cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
                cfg->device_type == dev_type)
                return *p;
        }
    }
    for (const int *p = fmts; *p != PIX_FMT_NONE; p++)
        if (pix_fmt_desc_get(*p) && !is_hw_format(*p))
            return *p;
    // Reached only when the list has no known software format.
    for (const int *p = fmts; *p != PIX_FMT_NONE; p++) {
        const CodecHWConfig *cfg = ctx->codec ? find_hw_config(ctx->codec, *p) : nullptr;
        if (!cfg || (cfg->methods & HW_CONFIG_METHOD_INTERNAL))
            return *p;
    }
    return PIX_FMT_NONE;
}

// Asks get_format repeatedly, striking each format that can't be set up from the list, until one
// works or the callback gives up. An answer outside the list ends the negotiation.
int zm_get_format(CodecContext *ctx, const int *fmts)
{
    const int n = count_formats(fmts);
    zm_assert_text(n >= 1, "n >= 1");
    // Software formats come last in the offer, so the last entry is the software counterpart of
    // the hardware ones.
    if (!is_hw_format(fmts[n - 1]))
        ctx->sw_pix_fmt = fmts[n - 1];

    // A private copy, because refused formats are removed from it. The extra element is the
    // terminator.
    int *choices = static_cast<int *>(mem_memdup(fmts, (n + 1) * sizeof(int)));
    if (!choices)
        return PIX_FMT_NONE;
    int ret = PIX_FMT_NONE;
    for (;;) {
        // Every round starts without an accelerator, whether it came from an earlier negotiation
        // or a failed attempt.
        zm::detail::hwaccel_uninit(ctx);
        const int fmt = ctx->get_format(ctx, choices);
        if (fmt == PIX_FMT_NONE)
            break;
        if (!pix_fmt_desc_get(fmt)) {
            log_message(ctx, LOG_ERROR, "Invalid format returned by get_format() callback.\n");
            break;
        }
        log_message(ctx, LOG_DEBUG, "Format %s chosen by get_format().\n", name_of(fmt));
        // If nothing matches, `pos` lands on the terminator. It can be read safely and differs
        // from `fmt`, which is not -1 here.
        int *pos = std::find(choices, choices + count_formats(choices), fmt);
        if (*pos != fmt) {
            log_message(ctx, LOG_ERROR,
                        "Invalid return from get_format(): %s not in possible list.\n",
                        name_of(fmt));
            break;
        }
        const CodecHWConfig *cfg = find_hw_config(ctx->codec, fmt);
        if (!cfg) {
            ret = fmt; // software decoding
            break;
        }
        bool usable = hw_config_usable(ctx, cfg, fmt);
        if (usable && cfg->hwaccel)
            usable = hwaccel_init(ctx, cfg->hwaccel, fmt);
        if (usable) {
            ret = fmt;
            break;
        }
        log_message(ctx, LOG_DEBUG, "Format %s not usable, retrying get_format() without it.\n",
                    name_of(fmt));
        // Closes the gap and moves the terminator along: removing B from {A, B, C, -1} moves two
        // ints and leaves {A, C, -1}. The list shrinks each time, so the loop ends.
        std::memmove(pos, pos + 1, (count_formats(pos + 1) + 1) * sizeof(int));
    }
    if (ret < 0)
        zm::detail::hwaccel_uninit(ctx);
    mem_free(choices);
    return ret;
}

int zm_decode_get_hw_frames_ctx(CodecContext *ctx, int dev_type)
{
    // A frames context that is already set is used as it stands.
    if (ctx->hw_frames_ctx)
        return 0;
    if (!ctx->hw_device_ctx) {
        log_message(ctx, LOG_ERROR,
                    "A hardware frames or device context is required for hardware accelerated "
                    "decoding.\n");
        return -EINVAL;
    }
    const int have = device_type_of(ctx->hw_device_ctx);
    if (have != dev_type) {
        const char *want_name = hwdevice_get_type_name(dev_type);
        const char *have_name = hwdevice_get_type_name(have);
        log_message(ctx, LOG_ERROR, "Device type %s expected for hardware decoding, but got %s.\n",
                    want_name ? want_name : "none", have_name ? have_name : "none");
        return -EINVAL;
    }
    if (!ctx->hwaccel || !ctx->hwaccel->frame_params)
        return -ENOSYS;
    BufferRef *frames_ref = hwframe_ctx_alloc(ctx->hw_device_ctx);
    if (!frames_ref)
        return -ENOMEM;
    // The parameters and pool size have to be settled before hwframe_ctx_init uses them.
    int ret = ctx->hwaccel->frame_params(ctx, frames_ref);
    if (ret >= 0) {
        auto *frames = reinterpret_cast<HWFramesContext *>(frames_ref->data);
        // Zero means no fixed pool, so nothing is added. Example: 16 from the accelerator, 4
        // extra, 8 frame threads and the constant 3 give 31.
        if (frames->initial_pool_size) {
            // Room for the frames the caller holds, the frame threads and the decoder's refs.
            if (ctx->extra_hw_frames > 0)
                frames->initial_pool_size += ctx->extra_hw_frames;
            if (ctx->active_thread_type & THREAD_FRAME)
                frames->initial_pool_size += ctx->threads;
            frames->initial_pool_size += 3;
        }
        ret = hwframe_ctx_init(frames_ref);
    }
    if (ret < 0) {
        buffer_unref(&frames_ref);
        return ret;
    }
    // The context and `internal` each hold a reference. hwaccel_uninit compares the two to
    // recognise a context made here and drop both.
    ctx->hw_frames_ctx = buffer_ref(frames_ref);
    if (!ctx->hw_frames_ctx) {
        buffer_unref(&frames_ref);
        return -ENOMEM;
    }
    ctx->internal->hw_frames_ctx = frames_ref;
    return 0;
}
