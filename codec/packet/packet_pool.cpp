#include "codec/packet/packet_pool.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "util/buffer/buffer_pool.h"
#include "util/mem.h"

namespace {

// Two classes per octave (2^k and 1.5 * 2^k bytes) waste at most a third of a block. Payloads
// above the largest class are rare (uncompressed pictures) and get memory of their own.
constexpr int kSmallestClassBits = 10;
constexpr int kLargestClassBits = 24;
constexpr int kClassCount = 2 * (kLargestClassBits - kSmallestClassBits) + 1;

// Block size of a class: even classes are 2^k, odd ones 1.5 * 2^k.
size_t class_bytes(int cls)
{
    const size_t octave = size_t{1} << (kSmallestClassBits + cls / 2);
    return cls % 2 ? octave + octave / 2 : octave;
}

// The smallest class whose blocks hold `needed` bytes, or -1.
int class_of(size_t needed)
{
    if (needed > class_bytes(kClassCount - 1))
        return -1;
    if (needed <= class_bytes(0))
        return 0;
    // 2^(k-1) < needed <= 2^k: the class of 1.5 * 2^(k-1) if that is enough, else of 2^k.
    const int k = static_cast<int>(std::bit_width(needed - 1));
    const size_t lower = size_t{1} << (k - 1);
    return needed <= lower + lower / 2 ? 2 * (k - 1 - kSmallestClassBits) + 1
                                       : 2 * (k - kSmallestClassBits);
}

} // namespace

struct PacketPool {
    BufferPool *classes[kClassCount] = {};
};

PacketPool *packet_pool_alloc()
{
    void *mem = mem_alloc(sizeof(PacketPool));
    return mem ? new (mem) PacketPool() : nullptr;
}

void packet_pool_free(PacketPool **pool)
{
    if (!pool || !*pool)
        return;
    for (BufferPool *&p : (*pool)->classes)
        buffer_pool_uninit(&p);
    (*pool)->~PacketPool();
    mem_freep(pool);
}

int packet_new_pooled(Packet *pkt, int size, PacketPool *pool)
{
    if (size < 0 || size > INT_MAX - PACKET_PADDING - 1)
        return packet_new(pkt, size);
    const int cls = pool ? class_of(static_cast<size_t>(size) + PACKET_PADDING) : -1;
    if (cls < 0)
        return packet_new(pkt, size);
    packet_unref(pkt);
    BufferPool *&blocks = pool->classes[cls];
    if (!blocks && !(blocks = buffer_pool_init(class_bytes(cls), nullptr)))
        return -ENOMEM;
    BufferRef *buf = buffer_pool_get(blocks);
    if (!buf)
        return -ENOMEM;
    std::memset(buf->data + size, 0, PACKET_PADDING);
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size = size;
    return 0;
}
