// The display output's per-frame cost on the emulated display: the time to hand over and show
// one DRM PRIME frame of a recycled surface, the calls through the platform seam per shown
// frame (the target is two: vblank wait and plane update), and the CPU mappings of frame
// memory per frame (0: pixels are never touched, so never copied).
#include <benchmark/benchmark.h>

#include <drm_fourcc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/wrapped/wrapped_frame.h"
#include "device/drm/vout_drm.h"
#include "fakes/fake_display.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/hw/drm_frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::atomic<int> g_mmaps{0};
const KernelInterface *g_below = nullptr;

void *counting_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    g_mmaps++;
    return g_below->mmap(addr, length, prot, flags, fd, offset);
}

Frame *nv12_frame(int fd, int64_t pts)
{
    DRMFrameDescriptor d = {};
    d.nb_objects = 1;
    d.objects[0] = {fd, size_t(kWidth * kHeight * 3 / 2), DRM_FORMAT_MOD_LINEAR};
    d.nb_layers = 1;
    d.layers[0].format = DRM_FORMAT_NV12;
    d.layers[0].nb_planes = 2;
    d.layers[0].planes[0] = {0, 0, kWidth};
    d.layers[0].planes[1] = {0, kWidth * kHeight, kWidth};
    Frame *f = frame_alloc();
    f->format = PIX_FMT_DRM_PRIME;
    f->width = kWidth;
    f->height = kHeight;
    f->pts = pts;
    f->buf[0] = buffer_allocz(sizeof d);
    std::memcpy(f->buf[0]->data, &d, sizeof d);
    f->data[0] = f->buf[0]->data;
    return f;
}

void BM_ShowPrimeFrame(benchmark::State &state)
{
    set_log_level(LOG_ERROR);
    zm::fake::FakeDisplay display;
    // Mappings are counted beneath the fake's own table.
    g_below = &kernel_interface();
    KernelInterface counting = *g_below;
    counting.mmap = counting_mmap;
    kernel_set_interface(&counting);

    // Four recycled surfaces, as a decoder's pool hands them out.
    int fds[4];
    for (int &fd : fds) {
        fd = memfd_create("bench-dmabuf", MFD_CLOEXEC);
        if (ftruncate(fd, kWidth * kHeight * 3 / 2) != 0)
            state.SkipWithError("ftruncate");
    }
    FormatContext *s = nullptr;
    alloc_output_context(&s, &vout_drm_muxer, nullptr, nullptr);
    Stream *st = new_stream(s);
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_WRAPPED_FRAME;
    st->codecpar->width = kWidth;
    st->codecpar->height = kHeight;
    st->time_base = {1, 25};
    Dictionary *opts = nullptr;
    dict_set(&opts, "show_all", "1", 0);
    if (write_header(s, &opts) < 0)
        state.SkipWithError("header");
    dict_free(&opts);

    int64_t pts = 0;
    auto show_next = [&] {
        Frame *f = nv12_frame(fds[pts % 4], pts);
        Packet *pkt = packet_alloc();
        wrapped_frame_wrap(pkt, f);
        pkt->pts = pkt->dts = pts++;
        av_write_frame(s, pkt);
        packet_free(&pkt);
        frame_free(&f);
    };
    // Each surface's first showing makes its framebuffer; the steady state starts after.
    for (int i = 0; i < 8; i++)
        show_next();
    const size_t warm = display.shown().size() + 1; // the last one may still be on its way
    const int calls_before = display.calls();
    const int mmaps_before = g_mmaps.load();
    for (auto _ : state)
        show_next();
    write_trailer(s);
    format_free_context(s);
    const double shown = double(display.shown().size() - warm);
    // Device calls per frame, with the shutdown's (one removal per kept framebuffer) spread
    // over the run: 2 in the steady state, a vblank wait and a plane update.
    state.counters["seam_calls_per_frame"] = (display.calls() - calls_before) / shown;
    state.counters["cpu_maps_per_frame"] = (g_mmaps.load() - mmaps_before) / shown;
    state.counters["shown"] = shown;
    kernel_set_interface(g_below);
    for (int fd : fds)
        close(fd);
}
BENCHMARK(BM_ShowPrimeFrame)->UseRealTime();

} // namespace
