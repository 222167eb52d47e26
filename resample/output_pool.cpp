/*
 * Gives audio frames their sample planes from a pool of equal blocks, one block per plane. get()
 * passes frames the pool does not suit to frame_get_buffer, and calls remake() when the format,
 * channel count or alignment changes or the samples no longer fit. The pool's description is
 * stored only once the new pool exists, so a failed remake is tried again on the next frame.
 */
#include "resample/output_pool.h"

#include <cerrno>
#include <cstdint>

#include "util/audio/sample_format.h"
#include "util/audio/samples.h"
#include "util/buffer/buffer_pool.h"
#include "util/frame.h"

namespace zm::detail {
namespace {

constexpr int kMinCapacity = 256;

int capacity_for(int nb_samples)
{
    int c = kMinCapacity;
    // Doubling stops at 2^30, before int would overflow; a larger count is used as it is. So 1000
    // gives 1024 and 1025 gives 2048.
    while (c < nb_samples && c <= (1 << 29))
        c *= 2;
    return c < nb_samples ? nb_samples : c;
}

uint8_t *aligned(uint8_t *p, int align)
{
    const auto a = uintptr_t(align);
    // The outer modulus turns a full step into 0 for an address already aligned. With align 32 and
    // an address 20 past a multiple, the step is 12.
    return p + (a - reinterpret_cast<uintptr_t>(p) % a) % a;
}

} // namespace

SampleOutputPool::~SampleOutputPool()
{
    buffer_pool_uninit(&pool_);
}

int SampleOutputPool::remake(int format, int channels, int nb_samples, int align)
{
    buffer_pool_uninit(&pool_);
    format_ = -1;
    const int capacity = capacity_for(nb_samples);
    int plane_bytes = 0;
    int ret = samples_get_buffer_size(&plane_bytes, channels, capacity, format, align);
    if (ret < 0)
        return ret;
    // The start may move by up to align - 1 bytes, which the added align bytes make room for.
    pool_ = buffer_pool_init(size_t(plane_bytes) + size_t(align), nullptr);
    if (!pool_)
        return -ENOMEM;
    format_ = format;
    channels_ = channels;
    capacity_ = capacity;
    align_ = align;
    return 0;
}

int SampleOutputPool::get(Frame *frame, int align)
{
    const int channels = frame->ch_layout.nb_channels;
    const int planes = sample_fmt_is_planar(frame->format) ? channels : 1;
    // Many planes need the frame's extended arrays; a preset line size is the caller's layout.
    if (planes > NUM_DATA_POINTERS || frame->linesize[0] || align <= 0 || frame->nb_samples <= 0)
        return frame_get_buffer(frame, align);
    if (!pool_ || frame->format != format_ || channels != channels_ ||
        frame->nb_samples > capacity_ || align != align_)
        if (int ret = remake(frame->format, channels, frame->nb_samples, align); ret < 0)
            return ret;
    // The line size comes from the frame's own count, not from the block's larger capacity.
    int ret = samples_get_buffer_size(&frame->linesize[0], channels, frame->nb_samples,
                                      frame->format, align);
    if (ret < 0)
        return ret;
    for (int p = 0; p < planes; p++) {
        frame->buf[p] = buffer_pool_get(pool_);
        if (!frame->buf[p]) {
            // Releases the planes already taken for this frame.
            frame_unref(frame);
            return -ENOMEM;
        }
        frame->data[p] = aligned(frame->buf[p]->data, align);
    }
    frame->extended_data = frame->data;
    return 0;
}

} // namespace zm::detail
