// Destination buffers kept by the scaling context: a caller that passes frames without buffers
// gets blocks back from a pool, so a steady run of frames allocates nothing.
#pragma once

struct BufferPool;
struct Frame;

namespace zm::detail {

class OutputPool {
public:
    OutputPool() = default;
    OutputPool(const OutputPool &) = delete;
    OutputPool &operator=(const OutputPool &) = delete;
    ~OutputPool();

    // Gives `frame` (format, width and height set, no buffers) a pooled picture laid out as
    // frame_get_buffer(frame, align) would; the pool is remade when the shape changes.
    int get(Frame *frame, int align);

private:
    int remake(const Frame *frame, int align);

    BufferPool *pool_ = nullptr;
    int format_ = -1, width_ = 0, height_ = 0, align_ = 0;
    int linesize_[4] = {};
    long offsets_[4] = {}; // plane starts from the first plane's
    int planes_ = 0;
};

} // namespace zm::detail
