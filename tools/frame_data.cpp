#include "tools/frame_data.h"

#include <new>

#include "codec/packet.h"
#include "util/buffer.h"
#include "util/timestamp.h"

namespace {

BufferRef *frame_data_alloc()
{
    BufferRef *buf = buffer_allocz(sizeof(FrameData));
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

} // namespace

FrameData *packet_data(AVPacket *pkt)
{
    if (!pkt->opaque_ref) {
        pkt->opaque_ref = frame_data_alloc();
        if (!pkt->opaque_ref)
            return nullptr;
    } else if (buffer_make_writable(&pkt->opaque_ref) < 0) {
        return nullptr;
    }
    return reinterpret_cast<FrameData *>(pkt->opaque_ref->data);
}
