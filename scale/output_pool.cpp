#include "scale/output_pool.h"

#include <cerrno>
#include <cstdint>

#include "util/buffer/buffer_pool.h"
#include "util/frame.h"

namespace zm::detail {

OutputPool::~OutputPool()
{
    buffer_pool_uninit(&pool_);
}

// Lays out one frame the ordinary way and keeps its plane offsets. A block needs `align` more
// bytes than the template's buffer, since its start need not be aligned like the template's.
int OutputPool::remake(const Frame *frame, int align)
{
    buffer_pool_uninit(&pool_);
    format_ = -1;
    Frame *shape = frame_alloc();
    if (!shape)
        return -ENOMEM;
    shape->format = frame->format;
    shape->width = frame->width;
    shape->height = frame->height;
    int ret = frame_get_buffer(shape, align);
    if (ret >= 0 && (shape->buf[1] || !shape->buf[0]))
        ret = -ENOSYS; // a layout over several buffers is left to frame_get_buffer
    if (ret >= 0) {
        planes_ = 0;
        for (int p = 0; p < 4; p++) {
            linesize_[p] = shape->linesize[p];
            offsets_[p] = shape->data[p] ? long(shape->data[p] - shape->data[0]) : 0;
            if (shape->data[p])
                planes_ = p + 1;
        }
        pool_ = buffer_pool_init(shape->buf[0]->size + size_t(align), nullptr);
        if (!pool_)
            ret = -ENOMEM;
    }
    frame_free(&shape);
    if (ret < 0)
        return ret;
    format_ = frame->format;
    width_ = frame->width;
    height_ = frame->height;
    align_ = align;
    return 0;
}

int OutputPool::get(Frame *frame, int align)
{
    if (frame->linesize[0]) // the caller chose its own layout
        return frame_get_buffer(frame, align);
    if (!pool_ || frame->format != format_ || frame->width != width_ ||
        frame->height != height_ || align != align_) {
        if (int ret = remake(frame, align); ret == -ENOSYS)
            return frame_get_buffer(frame, align);
        else if (ret < 0)
            return ret;
    }
    frame->buf[0] = buffer_pool_get(pool_);
    if (!frame->buf[0])
        return -ENOMEM;
    const auto start = reinterpret_cast<uintptr_t>(frame->buf[0]->data);
    uint8_t *base = frame->buf[0]->data + ((uintptr_t(align) - start % uintptr_t(align)) % uintptr_t(align));
    for (int p = 0; p < 4; p++) {
        frame->data[p] = p < planes_ ? base + offsets_[p] : nullptr;
        frame->linesize[p] = linesize_[p];
    }
    frame->extended_data = frame->data;
    return 0;
}

} // namespace zm::detail
