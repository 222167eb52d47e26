// "testpattern": colour bars that scroll one step per frame, with the frame number drawn in the
// top-left corner, so that frames tell themselves apart. Frame n is the same in every run.
#include <cerrno>
#include <climits>
#include <cstring>

#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/source/video_source.h"
#include "filter/video/planes.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr int BARS = 8;
// Left to right in the unshifted pattern: white, yellow, cyan, green, magenta, red, blue, black.
constexpr uint8_t bar_rgba[BARS][4] = {
    {235, 235, 235, 255}, {235, 235, 16, 255}, {16, 235, 235, 255}, {16, 235, 16, 255},
    {235, 16, 235, 255},  {235, 16, 16, 255},  {16, 16, 235, 255},  {16, 16, 16, 255},
};
constexpr uint8_t white[4] = {255, 255, 255, 255};
constexpr uint8_t black[4] = {0, 0, 0, 255};

// 3x5 digits, one row per 3 bits (bit 2 = left column).
constexpr uint8_t font[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

struct TestPatternContext {
    const Class *cls;
    VideoSourceCommon common;
    int pix_fmt;
    // Per plane: the component value of each bar, when every component has its own 8-bit plane.
    bool fast;
    // Indexed by component, then bar. Read only when fast is set, because the values are cut to 8
    // bits.
    uint8_t bar_value[4][BARS];
};

#define OFF(x) offsetof(TestPatternContext, x)
const Option testpattern_options[] = {
    ZM_VIDEO_SOURCE_OPTIONS(TestPatternContext, "320x240"),
    {"pix_fmt", "set pixel format", OFF(pix_fmt), OPT_TYPE_PIXEL_FMT, {.i64 = PIX_FMT_YUV420P}, -1, INT_MAX, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(testpattern_class, "testpattern", testpattern_options);

// Requires component c to sit alone in plane c, so that draw_bars_fast can use one index for the
// component, its plane and its row in bar_value. Planar 8-bit YUV passes; packed RGB does not.
bool one_byte_planes(const PixelFormatDescriptor *d)
{
    for (int c = 0; c < d->nb_components; c++)
        if (d->comp[c].step != 1 || d->comp[c].depth != 8 || d->comp[c].shift || d->comp[c].plane != c)
            return false;
    return true;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<TestPatternContext *>(ctx->priv);
    int ret = video_source_init(ctx, &s->common);
    if (ret < 0)
        return ret;
    // Comes before the descriptor is used, because the option admits -1, which has no descriptor
    // to read.
    if (!pix_fmt_is_plain(s->pix_fmt)) {
        log_message(ctx, LOG_ERROR, "Unsupported pixel format %s\n", pix_fmt_name(s->pix_fmt) ? pix_fmt_name(s->pix_fmt) : "none");
        return -EINVAL;
    }
    const PixelFormatDescriptor *d = pix_fmt_desc_get(s->pix_fmt);
    s->fast = one_byte_planes(d);
    // Converts the bar colours once here, so that drawing a frame needs no colour conversion in
    // the fast path.
    for (int b = 0; b < BARS; b++) {
        int v[4];
        rgba_to_components(s->pix_fmt, 0, bar_rgba[b], v);
        for (int c = 0; c < 4; c++)
            s->bar_value[c][b] = static_cast<uint8_t>(v[c]);
    }
    return 0;
}

int query(FilterContext *ctx)
{
    auto *s = static_cast<TestPatternContext *>(ctx->priv);
    int fmts[] = {s->pix_fmt, -1};
    return set_common_formats_from_list(ctx, fmts);
}

int config_props(FilterLink *out)
{
    video_source_config(out, &static_cast<TestPatternContext *>(out->src->priv)->common);
    return 0;
}

// Maps a column to its bar: x = 100 at width 320 gives 800 / 320 = 2. The product is taken in 64
// bits so that a wide picture cannot overflow it.
int bar_at(int x, int w)
{
    return static_cast<int>((static_cast<int64_t>(x) * BARS / w) % BARS);
}

// The scroll of frame n, in pixels.
int shift_of(int64_t n, int w)
{
    // At least one pixel, or pictures narrower than 64 would stand still. Width 320 moves 5 pixels
    // a frame, so frame 70 is shifted by 350 % 320 = 30 and the pattern repeats every 64 frames.
    int step = w / 64 > 0 ? w / 64 : 1;
    return static_cast<int>((n * step) % w);
}

// Works out the first row of each plane as runs, fills it, then copies it down the plane.
void draw_bars_fast(TestPatternContext *s, Frame *f, int shift)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(f->format);
    int w = f->width;
    struct Run {
        int start, len;
        uint8_t value;
    };
    // A row is a few runs of one value; writing them with memset keeps this at memory speed.
    for (int c = 0; c < d->nb_components; c++) {
        int hs = c == 1 || c == 2 ? d->log2_chroma_w : 0, vs = c == 1 || c == 2 ? d->log2_chroma_h : 0;
        // Negating around the shift rounds up: width 5 at a shift of 1 gives 3, so the last odd
        // column still gets its chroma sample.
        int pw = -((-w) >> hs), ph = -((-f->height) >> vs);
        // A row crosses at most nine stretches, the eight bars plus the one split by the wrap, so
        // the array has room to spare.
        Run runs[2 * BARS + 2];
        int nb = 0;
        // The bar changes only at its boundaries; divide there, not at every pixel.
        int pos = shift % w, bar = bar_at(pos, w);
        // The first column of the next bar, rounded up to agree with bar_at: at width 100 bar 0
        // ends at 107 / 8 = 13, and bar_at gives 0 for column 12 and 1 for column 13.
        int64_t next = (static_cast<int64_t>(bar + 1) * w + BARS - 1) / BARS;
        // x counts samples of this plane and pos full-size columns, so a half-width chroma plane
        // moves pos by 2 and takes the colour at the left column of each pair.
        for (int x = 0; x < pw; x++, pos += 1 << hs) {
            if (pos >= w) {
                pos -= w;
                bar = bar_at(pos, w);
                next = (static_cast<int64_t>(bar + 1) * w + BARS - 1) / BARS;
            } else if (pos >= next) {
                // Looked up again instead of adding one, because on a very narrow picture a chroma
                // step can jump over a whole bar.
                bar = bar_at(pos, w);
                next = (static_cast<int64_t>(bar + 1) * w + BARS - 1) / BARS;
            }
            uint8_t v = s->bar_value[c][bar];
            if (nb && runs[nb - 1].value == v)
                runs[nb - 1].len++;
            else if (nb < 2 * BARS + 2)
                runs[nb++] = {x, 1, v};
            else
                runs[nb - 1].len++;
        }
        uint8_t *plane = f->data[c];
        for (int r = 0; r < nb; r++)
            memset(plane + runs[r].start, runs[r].value, static_cast<size_t>(runs[r].len));
        // Every row is the first one: copy the rows done so far onto the next ones, doubling.
        ptrdiff_t stride = f->linesize[c];
        // For 240 rows, done goes 1, 2, 4 and so on to 128, then 240: eight copies instead of 239.
        for (int done = 1; done < ph;) {
            int n = done < ph - done ? done : ph - done;
            // n never exceeds done, so source and destination do not overlap. The size stops at
            // the last visible byte of the last row and leaves the padding after it alone.
            memcpy(plane + done * stride, plane, static_cast<size_t>((n - 1) * stride + pw));
            done += n;
        }
    }
}

// The path for packed or deeper formats: each bar is one rectangle, or two when it crosses the
// right edge.
void draw_bars_generic(Frame *f, int shift)
{
    int w = f->width;
    for (int b = 0; b < BARS; b++) {
        // Bar b spans [b*w/8, (b+1)*w/8) of the unshifted pattern.
        int x0 = static_cast<int>(static_cast<int64_t>(b) * w / BARS), x1 = static_cast<int>(static_cast<int64_t>(b + 1) * w / BARS);
        int a = x0 - shift, e = x1 - shift;
        // The shift is below w, so one addition is enough. At width 320 and shift 30, bar 0 goes
        // from [-30, 10) to [290, 330) and is filled as [290, 320) and [0, 10).
        if (a < 0)
            a += w, e += w;
        fill_rect_rgba(f, a, 0, (e < w ? e : w) - a, f->height, bar_rgba[b]);
        if (e > w)
            fill_rect_rgba(f, 0, 0, e - w, f->height, bar_rgba[b]);
    }
}

// n must not be negative, since every character is used as an index into font. The source's clock
// starts at 0 and only rises.
void draw_counter(Frame *f, int64_t n)
{
    char digits[24];
    int len = snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(n));
    int cell = f->height / 40 > 0 ? f->height / 40 : 1;
    // A digit takes three cells and a gap, plus one cell of margin on the left; five rows plus two
    // margins make seven. At height 240 a cell is 6 pixels, so "42" gets a box of 54 by 42.
    int box_w = (len * 4 + 1) * cell, box_h = 7 * cell;
    if (box_w > f->width)
        box_w = f->width;
    if (box_h > f->height)
        box_h = f->height;
    fill_rect_rgba(f, 0, 0, box_w, box_h, black);
    for (int i = 0; i < len; i++)
        for (int r = 0; r < 5; r++)
            for (int col = 0; col < 3; col++) {
                if (!(font[digits[i] - '0'][r] & (4 >> col)))
                    continue;
                int x = (1 + i * 4 + col) * cell, y = (1 + r) * cell;
                // Cells that do not fit whole are dropped, so a long number on a small picture
                // loses digits but never draws outside it.
                if (x + cell <= f->width && y + cell <= f->height)
                    fill_rect_rgba(f, x, y, cell, cell, white);
            }
}

int request_frame_testpattern(FilterLink *out)
{
    auto *s = static_cast<TestPatternContext *>(out->src->priv);
    if (video_source_finished(out, &s->common))
        return 0;
    Frame *f = get_video_buffer(out, out->w, out->h);
    if (!f)
        return -ENOMEM;
    // The same number sets the scroll, the drawn digits and the timestamp, so it is read before
    // pts is raised.
    int64_t n = s->common.pts;
    int shift = shift_of(n, out->w);
    if (s->fast)
        draw_bars_fast(s, f, shift);
    else
        draw_bars_generic(f, shift);
    // Drawn after the bars, which cover the whole picture and would wipe it out.
    draw_counter(f, n);
    f->pts = s->common.pts++;
    f->duration = 1;
    f->time_base = out->time_base;
    f->flags |= FRAME_FLAG_KEY;
    f->pict_type = PICTURE_TYPE_I;
    f->sample_aspect_ratio = make_q(1, 1);
    return filter_frame(out, f);
}

const FilterPad testpattern_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .request_frame = request_frame_testpattern, .config_props = config_props}};

} // namespace

const FilterDescriptor testpattern_filter = {
    .name = "testpattern",
    .description = "Generate a moving test pattern with a frame counter.",
    .outputs = testpattern_out,
    .priv_class = &testpattern_class,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .formats = {.query_func = query},
    .priv_size = sizeof(TestPatternContext),
};
