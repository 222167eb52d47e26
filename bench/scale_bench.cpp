// The scaling library against libyuv and zimg called directly on the same buffers, and slice
// threads against one thread. Compare each "Ours" figure with the "Direct" one beside it.
#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <zimg.h>

#include <cstdlib>
#include <cstring>

#include "scale/scale.h"
#include "util/frame.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Allocates a picture of uniform content, which the caller frees. It serves for sources and
// destinations alike.
Frame *picture(int fmt, int w, int h)
{
    Frame *f = frame_alloc();
    f->format = fmt;
    f->width = w;
    f->height = h;
    frame_get_buffer(f, 64);
    // Fills whole buffers, padding included, so the memory of sources and destinations has been
    // touched before timing starts. Unused entries of buf are null and are skipped.
    for (BufferRef *b : f->buf)
        if (b)
            memset(b->data, 0x60, b->size);
    // Marks the picture as limited-range BT.709, the same colours that the direct libyuv and zimg
    // calls are told to use.
    f->colorspace = COLOR_SPACE_BT709;
    f->color_range = COLOR_RANGE_TV;
    return f;
}

// Our conversion of src into dst, configured once and reused.
void run_ours(benchmark::State &state, int src_fmt, int sw, int sh, int dst_fmt, int dw, int dh,
              const char *flags, int threads)
{
    Frame *src = picture(src_fmt, sw, sh), *dst = picture(dst_fmt, dw, dh);
    ScaleContext *sc = scale_alloc_context();
    // The options go in before the first scale_frame. There is no separate init call, so any
    // set-up the library does for these formats falls into the first iteration.
    opt_set(sc, "sws_flags", flags, 0);
    opt_set_int(sc, "threads", threads, 0);
    for (auto _ : state)
        if (scale_frame(sc, dst, src) < 0)
            state.SkipWithError("conversion failed");
    // Shows which path the library took, or "-" when it reports none. It is read after the loop,
    // once conversions have run, and before the context is freed.
    state.SetLabel(scale_path_name(sc) ? scale_path_name(sc) : "-");
    state.SetItemsProcessed(state.iterations());
    scale_free_context(&sc);
    frame_free(&src);
    frame_free(&dst);
}

void BM_Yuv420pToRgba1080p_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_RGBA, 1920, 1080, "bicubic", 1);
}
BENCHMARK(BM_Yuv420pToRgba1080p_Ours)->Unit(benchmark::kMillisecond);

void BM_Yuv420pToRgba1080p_LibyuvDirect(benchmark::State &state)
{
    Frame *src = picture(PIX_FMT_YUV420P, 1920, 1080), *dst = picture(PIX_FMT_RGBA, 1920, 1080);
    // The chroma planes are passed in swapped order together with the YVU constants. libyuv's ARGB
    // is B, G, R, A in memory, and the double swap turns it into the R, G, B, A order of the
    // destination.
    for (auto _ : state)
        libyuv::I420ToARGBMatrix(src->data[0], src->linesize[0], src->data[2], src->linesize[2],
                                 src->data[1], src->linesize[1], dst->data[0], dst->linesize[0],
                                 &libyuv::kYvuH709Constants, 1920, 1080);
    state.SetItemsProcessed(state.iterations());
    frame_free(&src);
    frame_free(&dst);
}
BENCHMARK(BM_Yuv420pToRgba1080p_LibyuvDirect)->Unit(benchmark::kMillisecond);

void BM_Scale1080pTo720pBilinear_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, 1280, 720, "bilinear", 1);
}
BENCHMARK(BM_Scale1080pTo720pBilinear_Ours)->Unit(benchmark::kMillisecond);

// The same resize with a slice thread per plane (Arg: threads).
void BM_Scale1080pTo720pBilinear_Threads(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, 1280, 720, "bilinear", int(state.range(0)));
}
// Three threads match the three planes. Work done on other threads is missing from the main
// thread's CPU time, so real time is reported.
BENCHMARK(BM_Scale1080pTo720pBilinear_Threads)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same resize by zimg ("accurate_rnd" skips the libyuv path).
void BM_Scale1080pTo720pBilinearAccurate_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, 1280, 720, "bilinear+accurate_rnd", 1);
}
BENCHMARK(BM_Scale1080pTo720pBilinearAccurate_Ours)->Unit(benchmark::kMillisecond);

// The direct counterpart of BM_Scale1080pTo720pBilinear_Ours. One call scales the three planes,
// each with its own line size.
void BM_Scale1080pTo720pBilinear_LibyuvDirect(benchmark::State &state)
{
    Frame *src = picture(PIX_FMT_YUV420P, 1920, 1080), *dst = picture(PIX_FMT_YUV420P, 1280, 720);
    for (auto _ : state)
        libyuv::I420Scale(src->data[0], src->linesize[0], src->data[1], src->linesize[1],
                          src->data[2], src->linesize[2], 1920, 1080, dst->data[0],
                          dst->linesize[0], dst->data[1], dst->linesize[1], dst->data[2],
                          dst->linesize[2], 1280, 720, libyuv::kFilterBilinear);
    state.SetItemsProcessed(state.iterations());
    frame_free(&src);
    frame_free(&dst);
}
BENCHMARK(BM_Scale1080pTo720pBilinear_LibyuvDirect)->Unit(benchmark::kMillisecond);

// zimg converting planar pictures it reads in place, as a caller of zimg would.
void run_zimg_direct(benchmark::State &state, const zimg_image_format &in,
                     const zimg_image_format &out, const zimg_graph_builder_params &params,
                     Frame *src, Frame *dst, const int src_planes[3], const int dst_planes[3])
{
    // The graph is built once before the loop, so the timing covers processing alone.
    zimg_filter_graph *graph = zimg_filter_graph_build(&in, &out, &params);
    size_t tmp_size = 0;
    zimg_filter_graph_get_tmp_size(graph, &tmp_size);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size zimg asks for is
    // rounded up: 100 becomes 128, while 64 stays 64.
    void *tmp = aligned_alloc(64, (tmp_size + 63) / 64 * 64);
    zimg_image_buffer_const ib = {ZIMG_API_VERSION, {}};
    zimg_image_buffer ob = {ZIMG_API_VERSION, {}};
    // The two index tables map zimg's plane order to the order in the frame. ZIMG_BUFFER_MAX says
    // that the buffer holds the whole plane rather than a ring of a few lines.
    for (int p = 0; p < 3; p++) {
        ib.plane[p] = {src->data[src_planes[p]], src->linesize[src_planes[p]], ZIMG_BUFFER_MAX};
        ob.plane[p] = {dst->data[dst_planes[p]], dst->linesize[dst_planes[p]], ZIMG_BUFFER_MAX};
    }
    for (auto _ : state)
        if (zimg_filter_graph_process(graph, &ib, &ob, tmp, nullptr, nullptr, nullptr, nullptr))
            state.SkipWithError("zimg failed");
    state.SetItemsProcessed(state.iterations());
    free(tmp);
    zimg_filter_graph_free(graph);
}

// Describes a limited-range BT.709 4:2:0 picture. Depth is given apart from the pixel type because
// 10-bit samples are stored in 16-bit words.
zimg_image_format yuv_format(unsigned w, unsigned h, zimg_pixel_type_e type, unsigned depth)
{
    zimg_image_format f;
    // Has to come first: it fills in the version and the defaults that the assignments below then
    // override.
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = w;
    f.height = h;
    f.pixel_type = type;
    f.depth = depth;
    // Subsampling is given as a power of two, so 1 halves both directions and 1920x1080 luma goes
    // with 960x540 chroma.
    f.subsample_w = f.subsample_h = 1;
    f.color_family = ZIMG_COLOR_YUV;
    f.matrix_coefficients = ZIMG_MATRIX_709;
    f.pixel_range = ZIMG_RANGE_LIMITED;
    return f;
}

void BM_Scale1080pTo720pLanczos_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, 1280, 720, "lanczos", 1);
}
BENCHMARK(BM_Scale1080pTo720pLanczos_Ours)->Unit(benchmark::kMillisecond);

void BM_Scale1080pTo720pLanczos_ZimgDirect(benchmark::State &state)
{
    Frame *src = picture(PIX_FMT_YUV420P, 1920, 1080), *dst = picture(PIX_FMT_YUV420P, 1280, 720);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // zimg keeps a separate filter for chroma, so both are set; otherwise the chroma planes would
    // be resized with the default one.
    params.resample_filter = params.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
    // For Lanczos this parameter is the number of taps.
    params.filter_param_a = params.filter_param_a_uv = 3;
    // Both pictures are planar YUV in the order zimg expects, so one identity table serves source
    // and destination.
    const int planes[3] = {0, 1, 2};
    run_zimg_direct(state, yuv_format(1920, 1080, ZIMG_PIXEL_BYTE, 8),
                    yuv_format(1280, 720, ZIMG_PIXEL_BYTE, 8), params, src, dst, planes, planes);
    frame_free(&src);
    frame_free(&dst);
}
BENCHMARK(BM_Scale1080pTo720pLanczos_ZimgDirect)->Unit(benchmark::kMillisecond);

// Goes from semi-planar 10-bit input to packed 16-bit RGB, so it includes the repacking on both
// ends that the planar pair below does without.
void BM_P010ToRgb48_1080p_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_P010LE, 1920, 1080, PIX_FMT_RGB48LE, 1920, 1080, "bicubic", 1);
}
BENCHMARK(BM_P010ToRgb48_1080p_Ours)->Unit(benchmark::kMillisecond);

// zimg reads neither semi-planar nor packed pictures: the nearest direct call converts the
// planar 10-bit picture into planar 16-bit RGB.
void BM_Yuv420p10ToGbrp16_1080p_ZimgDirect(benchmark::State &state)
{
    Frame *src = picture(PIX_FMT_YUV420P10LE, 1920, 1080), *dst = picture(PIX_FMT_GBRP16LE, 1920, 1080);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // The luma size does not change here, but chroma has to grow from 960x540 to 1920x1080, so the
    // chroma filter is the one that matters.
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    zimg_image_format out = yuv_format(1920, 1080, ZIMG_PIXEL_WORD, 16);
    // Starts from the YUV description and turns it into full-range RGB. RGB planes all have the
    // full size, so the subsampling is reset.
    out.subsample_w = out.subsample_h = 0;
    out.color_family = ZIMG_COLOR_RGB;
    out.matrix_coefficients = ZIMG_MATRIX_RGB;
    out.pixel_range = ZIMG_RANGE_FULL;
    // zimg takes planes as R, G, B, while GBRP stores G, B, R. R therefore goes to data[2], G to
    // data[0] and B to data[1].
    const int src_planes[3] = {0, 1, 2}, dst_planes[3] = {2, 0, 1};
    run_zimg_direct(state, yuv_format(1920, 1080, ZIMG_PIXEL_WORD, 10), out, params, src, dst,
                    src_planes, dst_planes);
    frame_free(&src);
    frame_free(&dst);
}
BENCHMARK(BM_Yuv420p10ToGbrp16_1080p_ZimgDirect)->Unit(benchmark::kMillisecond);

// Uses the same formats and size as the direct zimg benchmark above, so these two figures belong
// side by side.
void BM_Yuv420p10ToGbrp16_1080p_Ours(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P10LE, 1920, 1080, PIX_FMT_GBRP16LE, 1920, 1080, "bicubic", 1);
}
BENCHMARK(BM_Yuv420p10ToGbrp16_1080p_Ours)->Unit(benchmark::kMillisecond);

// 2160p conversions by one thread and by four (Arg: threads).
void BM_Yuv420pToBgra2160p_Threads(benchmark::State &state)
{
    // A 3840x2160 picture has 8,294,400 pixels, four times a 1080p one. The argument goes straight
    // to the "threads" option.
    run_ours(state, PIX_FMT_YUV420P, 3840, 2160, PIX_FMT_BGRA, 3840, 2160, "bicubic", int(state.range(0)));
}
BENCHMARK(BM_Yuv420pToBgra2160p_Threads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Size and chroma layout stay the same, so the work is the reduction from 10 to 8 bits.
void BM_Yuv420p10ToYuv420p2160p_Threads(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P10LE, 3840, 2160, PIX_FMT_YUV420P, 3840, 2160, "bicubic", int(state.range(0)));
}
BENCHMARK(BM_Yuv420p10ToYuv420p2160p_Threads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1080p planar RGB conversion at four times the pixels; its Arg 1 row is the base for judging
// the gain from four threads.
void BM_Yuv420p10ToGbrp16_2160p_Threads(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P10LE, 3840, 2160, PIX_FMT_GBRP16LE, 3840, 2160, "bicubic", int(state.range(0)));
}
BENCHMARK(BM_Yuv420p10ToGbrp16_2160p_Threads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The threaded form of BM_P010ToRgb48_1080p_Ours, with unpacking and packing in the work shared
// out.
void BM_P010ToRgb48_2160p_Threads(benchmark::State &state)
{
    run_ours(state, PIX_FMT_P010LE, 3840, 2160, PIX_FMT_RGB48LE, 3840, 2160, "bicubic", int(state.range(0)));
}
BENCHMARK(BM_P010ToRgb48_2160p_Threads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Halves both directions, so each output pixel stands for four input pixels and the filter reads
// far more than it writes.
void BM_Scale2160pTo1080pLanczos_Threads(benchmark::State &state)
{
    run_ours(state, PIX_FMT_YUV420P, 3840, 2160, PIX_FMT_YUV420P, 1920, 1080, "lanczos", int(state.range(0)));
}
BENCHMARK(BM_Scale2160pTo1080pLanczos_Threads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
