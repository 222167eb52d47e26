/*
 * Copies each coded picture into a packet of its own, so the library's buffer need not outlive the
 * call.
 */
#include "codec/external/coded_queue.h"

#include <cerrno>
#include <cstring>

#include "codec/encode/encode.h"

namespace zm::detail {

int coded_queue_push(CodecContext *ctx, CodedQueue *queue, const void *data, size_t size,
                     int64_t pts, int64_t duration, bool key)
{
    Packet *pkt = packet_alloc();
    if (!pkt || zm_get_encode_buffer(ctx, pkt, int64_t(size), 0) < 0) {
        packet_free(&pkt);
        return -ENOMEM;
    }
    std::memcpy(pkt->data, data, size);
    pkt->pts = pkt->dts = pts;
    pkt->duration = duration;
    if (key)
        pkt->flags |= PKT_FLAG_KEY;
    // From here the queue owns the packet, until coded_queue_pop takes it out or the queue's
    // destructor frees it.
    queue->packets.push_back(pkt);
    return 0;
}

} // namespace zm::detail
