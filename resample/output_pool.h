// Output buffers kept by the resampling context, so that frames converted without buffers of
// their own reuse released blocks instead of allocating each time.
#pragma once

struct BufferPool;
struct Frame;

namespace zm::detail {

class SampleOutputPool {
public:
    SampleOutputPool() = default;
    SampleOutputPool(const SampleOutputPool &) = delete;
    SampleOutputPool &operator=(const SampleOutputPool &) = delete;
    ~SampleOutputPool();

    // Gives `frame` (format, ch_layout and nb_samples set, no buffers) pooled planes laid out
    // as frame_get_buffer(frame, align) would. Blocks hold a power of two of samples, so the
    // small changes of count from one frame to the next keep the same pool.
    int get(Frame *frame, int align);

private:
    int remake(int format, int channels, int nb_samples, int align);

    BufferPool *pool_ = nullptr;
    int format_ = -1, channels_ = 0, capacity_ = 0, align_ = 0;
};

} // namespace zm::detail
