#include "codec/packet_fifo.h"

#include "codec/packet.h"

namespace {

void *packet_make(void *)
{
    return packet_alloc();
}
void packet_reset(void *, void *obj)
{
    packet_unref(static_cast<AVPacket *>(obj));
}
void packet_release(void *, void *obj)
{
    AVPacket *pkt = static_cast<AVPacket *>(obj);
    packet_free(&pkt);
}
int packet_transfer(void *, void *dst, void *src, unsigned flags)
{
    auto *d = static_cast<AVPacket *>(dst);
    auto *s = static_cast<AVPacket *>(src);
    if (flags & CONTAINER_FIFO_FLAG_REF)
        return packet_ref(d, s);
    packet_move_ref(d, s);
    return 0;
}

} // namespace

ContainerFifo *container_fifo_alloc_packet(unsigned flags)
{
    return container_fifo_alloc(nullptr, packet_make, packet_reset, packet_release, packet_transfer,
                                flags);
}
