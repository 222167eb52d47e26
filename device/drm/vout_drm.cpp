/*
 * Presents a display as a muxer: each packet carries a whole frame, which ends up on a hardware
 * plane instead of in a file. The init callback opens the device, finds the display pipe and
 * starts a thread. vout_drm_write_packet then turns each frame into a DRM PRIME reference and puts
 * it in a one-frame Mailbox, from which display_loop takes it and passes it to drm_scanout_show.
 * The writer therefore waits for the display only when show_all is set; otherwise it drops frames
 * that come too fast. Deinit must end the thread before it releases the framebuffers and closes
 * the device.
 */
#include "device/drm/vout_drm.h"

#include <drm.h>
#include <pthread.h>

#include <cinttypes>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/wrapped/wrapped_frame.h"
#include "device/drm/drm_scanout.h"
#include "format/format_context.h"
#include "util/class.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/drm_frame.h"
#include "util/hw/hwcontext.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr uint32_t kRepaintMessage = 0x52455041; // "REPA", the window-repaint request

// The writer and the display thread hand over one frame at a time.
struct Mailbox {
    // Guards frame and quit, and also Display::dropped, which both threads increase.
    std::mutex mutex;
    std::condition_variable changed;
    Frame *frame = nullptr; // a frame waiting for the display thread
    bool quit = false;
};

// The scanout belongs to the display thread from its start until it is joined, so it needs no
// lock. received is touched by the writer alone and read with dropped once the thread has ended.
struct Display {
    Mailbox mailbox;
    DrmScanout scanout = {};
    std::thread thread;
    int64_t received = 0; // frames handed to write_packet
    int64_t dropped = 0;  // writer side (busy or corrupt) and display side
};

// The muxer table gives only the size of this struct, so it holds plain data; the mutex and
// thread, which need constructors, live in the separately allocated Display. The options write
// show_all and drm_module through their offsets.
struct VoutDrm {
    const Class *av_class;
    int show_all;
    char *drm_module;
    int drm_fd; // -1 when closed
    Display *display;
};

VoutDrm *priv_of(FormatContext *s) { return static_cast<VoutDrm *>(s->priv_data); }

// ---- display thread ----

Frame *take_frame(Mailbox &box)
{
    std::unique_lock<std::mutex> lock(box.mutex);
    // The frame is tested before quit matters: with both set, this call returns the frame and the
    // next one returns null, which ends display_loop.
    box.changed.wait(lock, [&] { return box.frame || box.quit; });
    // A frame handed over before the quit is still shown.
    Frame *frame = box.frame;
    if (!frame)
        return nullptr;
    box.frame = nullptr;
    // Emptying the box before the frame is shown lets the writer queue the next one during the
    // vblank wait.
    box.changed.notify_all(); // the slot is free again
    return frame;
}

void display_loop(FormatContext *s, Display *d)
{
    pthread_setname_np(pthread_self(), "vout_drm");
    while (Frame *frame = take_frame(d->mailbox)) {
        if (!drm_scanout_show(s, &d->scanout, frame)) {
            std::lock_guard<std::mutex> lock(d->mailbox.mutex);
            d->dropped++;
        }
    }
}

// ---- writer side ----

// Waits for the slot (show_all) or gives up at once when it is busy; ownership of `frame`
// passes in either way.
void hand_over(VoutDrm *v, Frame *frame)
{
    Mailbox &box = v->display->mailbox;
    std::unique_lock<std::mutex> lock(box.mutex);
    if (v->show_all)
        box.changed.wait(lock, [&] { return !box.frame || box.quit; });
    // Without show_all the newest frame loses: while frame 1 is being shown and frame 2 waits in
    // the box, frame 3 is dropped. With show_all this branch is taken only after a quit.
    if (box.frame || box.quit) {
        v->display->dropped++;
        // Releasing a frame may take time, so the lock is given up first and the display thread is
        // not held back.
        lock.unlock();
        frame_free(&frame);
        return;
    }
    box.frame = frame;
    box.changed.notify_all();
}

// Each test protects the subtraction in the next, and at least one pixel must remain. For width
// 1920, crop_left 1900 leaves 20, so a crop_right of 30 is refused instead of wrapping in
// frame_layout.
bool crop_fits(const Frame *f)
{
    return f->width > 0 && f->height > 0 && f->crop_left < size_t(f->width) &&
           f->crop_right < size_t(f->width) - f->crop_left && f->crop_top < size_t(f->height) &&
           f->crop_bottom < size_t(f->height) - f->crop_top;
}

// Framebuffer requests carry pitches and offsets in 32 bits.
bool planes_fit_request(const DRMFrameDescriptor *desc)
{
    for (int l = 0; l < desc->nb_layers; l++)
        for (int p = 0; p < desc->layers[l].nb_planes; p++)
            if (uint64_t(desc->layers[l].planes[p].pitch) > UINT32_MAX ||
                uint64_t(desc->layers[l].planes[p].offset) > UINT32_MAX)
                return false;
    return true;
}

bool usable_descriptor(const Frame *frame)
{
    // The size is tested before the data is read as a descriptor, and the descriptor is checked
    // before its layers are walked. drm_scanout_show repeats none of this and relies on it.
    if (!frame->data[0] || !frame->buf[0] || frame->buf[0]->size < sizeof(DRMFrameDescriptor))
        return false;
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]);
    return drm_frame_descriptor_check(desc) >= 0 && planes_fit_request(desc) && crop_fits(frame);
}

// A new reference to `src` as a "drm_prime" frame, mapping other hardware frames.
int prime_frame(FormatContext *s, const Frame *src, Frame **out)
{
    Frame *frame = frame_alloc();
    if (!frame)
        return -ENOMEM;
    int ret;
    // A frame already in the right format only gains a reference. Others need a hardware context
    // to be mapped from, so a frame in ordinary memory is refused with -EINVAL.
    if (src->format == PIX_FMT_DRM_PRIME) {
        ret = frame_ref(frame, src);
    } else if (src->hw_frames_ctx) {
        frame->format = PIX_FMT_DRM_PRIME;
        if ((ret = hwframe_map(frame, src, HWFRAME_MAP_READ)) < 0) {
            log_message(s, LOG_ERROR, "Failed to map frame (format=%d) to DRM_PRiME\n",
                        src->format);
            ret = -EINVAL;
        }
    } else {
        log_message(s, LOG_ERROR, "Frame (format=%d) not DRM_PRiME\n", src->format);
        ret = -EINVAL;
    }
    if (ret >= 0 && !usable_descriptor(frame)) {
        log_message(s, LOG_ERROR, "Invalid DRM frame descriptor.\n");
        ret = -EINVAL;
    }
    if (ret < 0)
        frame_free(&frame);
    *out = frame;
    return ret;
}

int vout_drm_write_packet(FormatContext *s, Packet *pkt)
{
    VoutDrm *v = priv_of(s);
    const Frame *src = wrapped_frame_of(pkt);
    if (!src) {
        log_message(s, LOG_ERROR, "Packet does not carry a wrapped frame\n");
        return -EINVAL;
    }
    // Counted before the corrupt test, so the closing "dropped of received" message includes
    // corrupt frames on both sides.
    v->display->received++;
    if (src->flags & FRAME_FLAG_CORRUPT) {
        log_message(s, LOG_WARNING, "Discard corrupt frame: fmt=%d, ts=%ld\n", src->format,
                    long(src->pts));
        std::lock_guard<std::mutex> lock(v->display->mailbox.mutex);
        v->display->dropped++;
        // A dropped frame is not an error for the caller: returning 0 here, as after hand_over,
        // lets the stream go on.
        return 0;
    }
    Frame *frame = nullptr;
    int ret = prime_frame(s, src, &frame);
    if (ret < 0)
        return ret;
    hand_over(v, frame);
    return 0;
}

int vout_drm_write_header(FormatContext *s)
{
    if (s->nb_streams != 1 || s->streams[0]->codecpar->codec_type != MEDIA_TYPE_VIDEO ||
        s->streams[0]->codecpar->codec_id != CODEC_ID_WRAPPED_FRAME) {
        log_message(s, LOG_ERROR, "Only supports one wrapped avframe stream\n");
        return -EINVAL;
    }
    return 0;
}

// Nothing to write; a frame still waiting in the mailbox is shown during deinit.
int vout_drm_write_trailer(FormatContext *) { return 0; }

// A repaint request is accepted without any action, and other messages are reported as
// unsupported.
int vout_drm_control_message(FormatContext *, int type, void *, size_t)
{
    return uint32_t(type) == kRepaintMessage ? 0 : -ENOSYS;
}

int vout_drm_write_uncoded_frame(FormatContext *s, int stream_index, Frame **, unsigned flags)
{
    log_message(s, LOG_ERROR, "%s: NIF: idx=%d, flags=%#x\n", "drm_vout_write_frame",
                stream_index, flags);
    return -ENOSYS;
}

// ---- set-up and shutdown ----

int start_display(FormatContext *s, VoutDrm *v)
{
    DrmDisplayPipe pipe;
    int ret = drm_find_display_pipe(s, v->drm_fd, &pipe);
    if (ret < 0)
        return ret;
    v->display = new (std::nothrow) Display;
    if (!v->display)
        return -ENOMEM;
    // The scanout must be complete before the thread starts, since the thread reads it without a
    // lock.
    v->display->scanout.fd = v->drm_fd;
    v->display->scanout.pipe = pipe;
    try {
        v->display->thread = std::thread(display_loop, s, v->display);
    } catch (const std::system_error &e) {
        log_message(s, LOG_ERROR, "Failed to create display thread: %s\n",
                    zm::err_str(-e.code().value()).text);
        delete v->display;
        // Cleared so that a later deinit does not try to join a thread that never started.
        v->display = nullptr;
        return -e.code().value();
    }
    return 0;
}

int vout_drm_init(FormatContext *s)
{
    VoutDrm *v = priv_of(s);
    // Set before anything can fail: deinit closes any descriptor from 0 upwards, so -1 must mark
    // the device as not open.
    v->drm_fd = -1;
    const char *module = v->drm_module ? v->drm_module : "";
    int fd = kernel_drm_open(module);
    if (fd < 0) {
        log_message(s, LOG_ERROR, "Failed to drmOpen %s: %s\n", module, zm::err_str(fd).text);
        return fd;
    }
    v->drm_fd = fd;
    // Primary planes are listed only when asked for: without them a display that has no
    // overlay planes (vkms, many desktop cards) would offer none.
    if (kernel_drm_set_client_cap(fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1) < 0)
        log_message(s, LOG_DEBUG, "All planes not available; overlay planes only\n");
    // Whatever went wrong inside, the caller gets -EINVAL; the specific reason is only in the log.
    if (start_display(s, v) < 0) {
        log_message(s, LOG_ERROR, "failed to find valid mode\n");
        kernel_close(v->drm_fd);
        v->drm_fd = -1;
        return -EINVAL;
    }
    return 0;
}

void stop_display(FormatContext *s, Display *d)
{
    {
        // The lock ends with this block, before the join. Holding it longer would deadlock,
        // because the thread needs the mutex to see quit.
        std::lock_guard<std::mutex> lock(d->mailbox.mutex);
        d->mailbox.quit = true;
        d->mailbox.changed.notify_all();
    }
    d->thread.join();
    frame_free(&d->mailbox.frame);
    drm_scanout_release(s, &d->scanout);
    log_message(s, d->dropped ? LOG_INFO : LOG_VERBOSE,
                "%" PRId64 " of %" PRId64 " frames dropped\n", d->dropped, d->received);
}

// Also works after a failed init, when display is null and drm_fd is -1. The descriptor is closed
// last because stop_display still removes framebuffers through it.
void vout_drm_deinit(FormatContext *s)
{
    VoutDrm *v = priv_of(s);
    if (v->display) {
        stop_display(s, v->display);
        delete v->display;
        v->display = nullptr;
    }
    if (v->drm_fd >= 0)
        kernel_close(v->drm_fd);
    v->drm_fd = -1;
}

constexpr int E = OPTION_ENCODING;

// With show_all at its default of 0 the writer never waits for the display. The empty entry ends
// the list.
const Option vout_drm_options[] = {
    {.name = "show_all",
     .help = "show all frames",
     .offset = offsetof(VoutDrm, show_all),
     .type = OPT_TYPE_BOOL,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = 1,
     .flags = E},
    {.name = "drm_module",
     .help = "drm_module name to use, default=vc4",
     .offset = offsetof(VoutDrm, drm_module),
     .type = OPT_TYPE_STRING,
     .default_value = {.str = "vc4"},
     .min = 0,
     .max = 0,
     .flags = E},
    {},
};

const Class vout_drm_class = {
    .name = "drm vid outdev",
    .options = vout_drm_options,
    .default_category = CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT,
};

} // namespace

// The write path uses a frame's timestamp only in a log message; frames are paced by the vertical
// blank.
const OutputFormat vout_drm_muxer = {
    .name = "vout_drm",
    .long_name = "Drm video output device",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_WRAPPED_FRAME,
    .subtitle_codec = CODEC_ID_NONE,
    .flags = FORMAT_OWN_IO | FORMAT_VARIABLE_RATE | FORMAT_NO_TIMESTAMPS,
    .priv_class = &vout_drm_class,
    .priv_data_size = sizeof(VoutDrm),
    .write_header = vout_drm_write_header,
    .write_packet = vout_drm_write_packet,
    .write_trailer = vout_drm_write_trailer,
    .control_message = vout_drm_control_message,
    .write_uncoded_frame = vout_drm_write_uncoded_frame,
    .init = vout_drm_init,
    .deinit = vout_drm_deinit,
};
