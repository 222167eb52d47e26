// Packets an encoder library gave in one call beyond the one the pipeline takes (libvpx and
// libaom drain their look-ahead several packets at a time): they wait here in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "codec/packet/packet.h"

struct CodecContext;
struct Frame;

namespace zm::detail {

struct CodedQueue {
    std::deque<Packet *> packets;
    CodedQueue() = default;
    CodedQueue(const CodedQueue &) = delete;
    CodedQueue &operator=(const CodedQueue &) = delete;
    ~CodedQueue()
    {
        for (Packet *p : packets)
            packet_free(&p);
    }
};

// Queues a copy of one coded picture (pts = dts: these libraries do not reorder packets).
int coded_queue_push(CodecContext *ctx, CodedQueue *queue, const void *data, size_t size,
                     int64_t pts, int64_t duration, bool key);

// Moves the oldest waiting packet into `pkt` and sets *got_packet; nothing when none waits.
inline void coded_queue_pop(CodedQueue *queue, Packet *pkt, int *got_packet)
{
    if (queue->packets.empty())
        return;
    Packet *next = queue->packets.front();
    queue->packets.pop_front();
    packet_move_ref(pkt, next);
    packet_free(&next);
    *got_packet = 1;
}

// The encode call of a library that drains in bursts: `run(frame)` feeds a picture (or, with
// null, asks for what the library still holds) and queues its packets; once draining gives
// nothing, *flushed is set. Then the oldest waiting packet goes out.
template <class Run>
int coded_queue_encode(CodedQueue *queue, bool *flushed, const Frame *frame, Packet *pkt,
                       int *got_packet, Run run)
{
    if (frame || (queue->packets.empty() && !*flushed)) {
        const int ret = run(frame);
        if (ret < 0)
            return ret;
        if (!frame && queue->packets.empty())
            *flushed = true;
    }
    coded_queue_pop(queue, pkt, got_packet);
    return 0;
}

} // namespace zm::detail
