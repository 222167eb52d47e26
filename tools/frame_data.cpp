#include "tools/frame_data.h"

#include <new>

#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "util/buffer/buffer.h"
#include "util/buffer/buffer_pool.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

void frame_data_free(void *, uint8_t *data)
{
    auto *fd = reinterpret_cast<FrameData *>(data);
    codec_parameters_free(&fd->par_enc);
    fd->~FrameData();
    mem_free(data);
}

// A zeroed record whose block frees its encoder parameters with it.
BufferRef *frame_data_alloc(size_t = sizeof(FrameData))
{
    auto *fd = static_cast<FrameData *>(mem_allocz(sizeof(FrameData)));
    if (!fd)
        return nullptr;
    new (fd) FrameData{};
    BufferRef *buf = buffer_create(reinterpret_cast<uint8_t *>(fd), sizeof(FrameData),
                                   frame_data_free, nullptr, 0);
    if (!buf)
        mem_free(fd);
    return buf;
}

// A blank record in `buf`, new or reused from a pool (whatever the last user left goes).
BufferRef *frame_data_init(BufferRef *buf)
{
    if (!buf)
        return nullptr;
    auto *fd = reinterpret_cast<FrameData *>(buf->data);
    codec_parameters_free(&fd->par_enc);
    *fd = FrameData{};
    fd->dts_est = NOPTS;
    fd->dec_pts = NOPTS;
    fd->dec_tb = {0, 1};
    for (int64_t &w : fd->wallclock)
        w = NOPTS;
    return buf;
}

// A private copy of a shared record: the encoder parameters are copied, not shared.
BufferRef *frame_data_copy(const FrameData *src)
{
    BufferRef *buf = frame_data_alloc();
    if (!buf)
        return nullptr;
    auto *fd = reinterpret_cast<FrameData *>(buf->data);
    *fd = *src;
    fd->par_enc = nullptr;
    if (src->par_enc) {
        fd->par_enc = codec_parameters_alloc();
        if (!fd->par_enc || codec_parameters_copy(fd->par_enc, src->par_enc) < 0) {
            buffer_unref(&buf);
            return nullptr;
        }
    }
    return buf;
}

// The record behind `ref`, made private to its holder; a missing one comes from `pool` (or is
// allocated when there is none).
FrameData *ensure_private(BufferRef **ref, BufferPool *pool = nullptr)
{
    if (!*ref) {
        *ref = frame_data_init(pool ? buffer_pool_get(pool) : frame_data_alloc());
    } else if (!buffer_is_writable(*ref)) {
        BufferRef *copy = frame_data_copy(reinterpret_cast<const FrameData *>((*ref)->data));
        if (!copy)
            return nullptr;
        buffer_unref(ref);
        *ref = copy;
    }
    return *ref ? reinterpret_cast<FrameData *>((*ref)->data) : nullptr;
}

} // namespace

FrameData *packet_data(Packet *pkt)
{
    return ensure_private(&pkt->opaque_ref);
}

FrameData *packet_data_pooled(Packet *pkt, BufferPool *pool)
{
    return ensure_private(&pkt->opaque_ref, pool);
}

BufferPool *frame_data_pool_init()
{
    return buffer_pool_init(sizeof(FrameData), frame_data_alloc);
}

FrameData *frame_data(Frame *frame)
{
    return ensure_private(&frame->opaque_ref);
}

const FrameData *packet_data_c(const Packet *pkt)
{
    return pkt->opaque_ref ? reinterpret_cast<const FrameData *>(pkt->opaque_ref->data) : nullptr;
}

const FrameData *frame_data_c(const Frame *frame)
{
    return frame->opaque_ref ? reinterpret_cast<const FrameData *>(frame->opaque_ref->data)
                             : nullptr;
}
