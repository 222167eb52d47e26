#include "tools/frame_data.h"

#include <new>

#include "codec/packet.h"
#include "util/buffer.h"
#include "util/buffer_pool.h"
#include "util/timestamp.h"

namespace {

// A fresh record in a block of at least its size (new or reused).
BufferRef *frame_data_init(BufferRef *buf)
{
    if (!buf)
        return nullptr;
    auto *fd = new (buf->data) FrameData{};
    fd->dts_est = NOPTS;
    fd->dec_pts = NOPTS;
    fd->dec_tb = {0, 1};
    for (int64_t &w : fd->wallclock)
        w = NOPTS;
    return buf;
}

FrameData *attach(AVPacket *pkt, BufferRef *(*make)(BufferPool *), BufferPool *pool)
{
    if (!pkt->opaque_ref) {
        pkt->opaque_ref = frame_data_init(make(pool));
        if (!pkt->opaque_ref)
            return nullptr;
    } else if (buffer_make_writable(&pkt->opaque_ref) < 0) {
        return nullptr;
    }
    return reinterpret_cast<FrameData *>(pkt->opaque_ref->data);
}

BufferRef *alloc_block(BufferPool *)
{
    return buffer_allocz(sizeof(FrameData));
}

} // namespace

FrameData *packet_data(AVPacket *pkt)
{
    return attach(pkt, alloc_block, nullptr);
}

FrameData *packet_data_pooled(AVPacket *pkt, BufferPool *pool)
{
    return attach(pkt, buffer_pool_get, pool);
}

BufferPool *frame_data_pool_init()
{
    return buffer_pool_init(sizeof(FrameData), nullptr);
}
