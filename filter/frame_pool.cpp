/*
 * Builds video frames whose pixels live in recycled blocks. A request checks the format and size,
 * remakes the pool if the shape has changed, takes one block and lays the planes out inside it.
 * The line sizes are worked out once per pool and copied into each frame.
 */
#include "filter/frame_pool.h"

#include <cerrno>
#include <cstring>

#include "util/buffer/buffer_pool.h"
#include "util/mem.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"

namespace {

constexpr int kAlign = 32;

int align_up(int v)
{
    // The mask works because kAlign is a power of two: 1921 becomes 1952, while 1920 stays.
    return (v + kAlign - 1) & ~(kAlign - 1);
}

} // namespace

struct FramePool {
    BufferPool *pool;
    int format, w, h;
    int linesize[4];
    size_t size;
};

void frame_pool_free(FramePool **pool)
{
    if (!*pool)
        return;
    buffer_pool_uninit(&(*pool)->pool);
    mem_freep(pool);
}

namespace {

int make_pool(FramePool **pool, int format, int w, int h)
{
    // The old pool goes first, so after a failure *pool is null.
    frame_pool_free(pool);
    auto *p = static_cast<FramePool *>(mem_allocz(sizeof(FramePool)));
    if (!p)
        return -ENOMEM;
    // Width and line sizes are both rounded: at one byte per pixel 1921 gives 1952, and a
    // half-width plane goes from 976 to 992.
    int ret = image_fill_linesizes(p->linesize, format, align_up(w));
    for (int i = 0; ret >= 0 && i < 4; i++)
        p->linesize[i] = align_up(p->linesize[i]);
    if (ret >= 0) {
        uint8_t *data[4];
        ret = image_fill_pointers(data, format, h, nullptr, p->linesize);
    }
    if (ret < 0) {
        mem_free(p);
        return ret;
    }
    // The extra kAlign bytes let frame_pool_get_video move the start forward by up to 31 bytes.
    p->size = static_cast<size_t>(ret) + 16 + kAlign;
    p->format = format;
    p->w = w;
    p->h = h;
    p->pool = buffer_pool_init(p->size, nullptr);
    if (!p->pool) {
        mem_free(p);
        return -ENOMEM;
    }
    *pool = p;
    return 0;
}

} // namespace

Frame *frame_pool_get_video(FramePool **pool, int format, int w, int h)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(format);
    if (!d || !d->nb_components || pix_fmt_is_hwaccel(format) || pix_fmt_is_sand(format) ||
        (d->flags & PIXFMT_FLAG_PAL) || w <= 0 || h <= 0 || av_image_check_size(w, h, 0, nullptr) < 0)
        return nullptr;
    if ((!*pool || (*pool)->format != format || (*pool)->w != w || (*pool)->h != h) &&
        make_pool(pool, format, w, h) < 0)
        return nullptr;
    FramePool *p = *pool;
    Frame *f = frame_alloc();
    if (!f)
        return nullptr;
    f->buf[0] = buffer_pool_get(p->pool);
    if (!f->buf[0]) {
        frame_free(&f);
        return nullptr;
    }
    auto base = reinterpret_cast<uintptr_t>(f->buf[0]->data);
    auto *aligned = reinterpret_cast<uint8_t *>((base + kAlign - 1) & ~uintptr_t(kAlign - 1));
    image_fill_pointers(f->data, format, h, aligned, p->linesize);
    for (int i = 0; i < 4; i++)
        f->linesize[i] = p->linesize[i];
    f->extended_data = f->data;
    f->format = format;
    f->width = w;
    f->height = h;
    return f;
}
