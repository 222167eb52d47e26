#include "codec/packet/packet.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "util/assert.h"
#include "util/mem.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// The largest payload a packet takes with its padding in an int-sized block.
constexpr int MAX_PAYLOAD = INT_MAX - PACKET_PADDING - 1;

// Field by field: every packet passes here several times on its way, and plain stores beat a
// block fill of the record.
void set_defaults(Packet *pkt)
{
    pkt->buf = nullptr;
    pkt->pts = NOPTS;
    pkt->dts = NOPTS;
    pkt->data = nullptr;
    pkt->size = 0;
    pkt->stream_index = 0;
    pkt->flags = 0;
    pkt->side_data = nullptr;
    pkt->side_data_elems = 0;
    pkt->duration = 0;
    pkt->pos = -1;
    pkt->opaque = nullptr;
    pkt->opaque_ref = nullptr;
    pkt->time_base = Rational{0, 1};
}

void zero_padding(Packet *pkt)
{
    memset(pkt->data + pkt->size, 0, PACKET_PADDING);
}

// A new reallocatable buffer of size + padding, with the padding zeroed.
int alloc_payload(BufferRef **buf, int size)
{
    if (size < 0 || size > MAX_PAYLOAD)
        return -EINVAL;
    int ret = buffer_realloc(buf, static_cast<size_t>(size) + PACKET_PADDING);
    if (ret < 0)
        return ret;
    memset((*buf)->data + size, 0, PACKET_PADDING);
    return 0;
}

// Copies the payload into a new padded buffer of the packet's own.
int copy_payload(Packet *pkt)
{
    if (pkt->size && !pkt->data)
        return -EINVAL;
    BufferRef *buf = nullptr;
    int ret = alloc_payload(&buf, pkt->size);
    if (ret < 0)
        return ret;
    if (pkt->size)
        memcpy(buf->data, pkt->data, pkt->size);
    buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = buf->data;
    return 0;
}

int grow_buffer(Packet *pkt, int64_t needed)
{
    if (!pkt->data)
        pkt->data = pkt->buf->data;
    const int64_t offset = pkt->data - pkt->buf->data;
    if (offset > INT_MAX - needed)
        return -ENOMEM;
    const int64_t in_place = offset + needed;
    if (static_cast<uint64_t>(in_place) <= pkt->buf->size && buffer_is_writable(pkt->buf))
        return 0;
    // A little head room keeps repeated small growths from copying every time.
    const int64_t roomy = in_place + needed / 16;
    uint8_t *old_data = pkt->data;
    int ret = buffer_realloc(&pkt->buf, roomy < INT_MAX ? roomy : in_place);
    if (ret < 0) {
        pkt->data = old_data;
        return ret;
    }
    pkt->data = pkt->buf->data + offset;
    return 0;
}

int grow_unowned(Packet *pkt, int64_t needed)
{
    BufferRef *buf = nullptr;
    int ret = buffer_realloc(&buf, needed);
    if (ret < 0)
        return ret;
    if (pkt->size && pkt->data)
        memcpy(buf->data, pkt->data, pkt->size);
    pkt->buf = buf;
    pkt->data = buf->data;
    return 0;
}

PacketSideData *find_side_data(const Packet *pkt, int type)
{
    for (int i = 0; i < pkt->side_data_elems; i++)
        if (pkt->side_data[i].type == type)
            return &pkt->side_data[i];
    return nullptr;
}

} // namespace

Packet *packet_alloc()
{
    auto *pkt = static_cast<Packet *>(mem_allocz(sizeof(Packet)));
    if (pkt)
        set_defaults(pkt);
    return pkt;
}

void packet_free(Packet **pkt)
{
    if (!pkt || !*pkt)
        return;
    packet_unref(*pkt);
    mem_freep(pkt);
}

void packet_unref(Packet *pkt)
{
    if (!pkt)
        return;
    // Most packets carry a payload and nothing else; the checks spare the calls.
    if (pkt->side_data || pkt->side_data_elems)
        packet_free_side_data(pkt);
    if (pkt->opaque_ref)
        buffer_unref(&pkt->opaque_ref);
    if (pkt->buf)
        buffer_unref(&pkt->buf);
    set_defaults(pkt);
}

int packet_new(Packet *pkt, int size)
{
    packet_unref(pkt);
    BufferRef *buf = nullptr;
    int ret = alloc_payload(&buf, size);
    if (ret < 0)
        return ret;
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size = size;
    return 0;
}

void packet_shrink(Packet *pkt, int size)
{
    if (size < 0 || size >= pkt->size)
        return;
    pkt->size = size;
    zero_padding(pkt);
}

int packet_grow(Packet *pkt, int grow_by)
{
    if (grow_by < 0)
        return -EINVAL;
    zm_assert((unsigned)pkt->size <= 0x7fffffff - 64);
    if (grow_by > INT_MAX - PACKET_PADDING - pkt->size)
        return -ENOMEM;
    const int64_t needed = static_cast<int64_t>(pkt->size) + grow_by + PACKET_PADDING;
    int ret = pkt->buf ? grow_buffer(pkt, needed) : grow_unowned(pkt, needed);
    if (ret < 0)
        return ret;
    pkt->size += grow_by;
    zero_padding(pkt);
    return 0;
}

int packet_from_data(Packet *pkt, uint8_t *data, int size)
{
    if (size < 0 || size > MAX_PAYLOAD)
        return -EINVAL;
    BufferRef *buf = buffer_create(data, static_cast<size_t>(size) + PACKET_PADDING,
                                   buffer_default_free, nullptr, 0);
    if (!buf)
        return -ENOMEM;
    buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = data;
    pkt->size = size;
    return 0;
}

int packet_copy_props(Packet *dst, const Packet *src)
{
    dst->pts = src->pts;
    dst->dts = src->dts;
    dst->stream_index = src->stream_index;
    dst->flags = src->flags;
    dst->duration = src->duration;
    dst->pos = src->pos;
    dst->opaque = src->opaque;
    dst->time_base = src->time_base;
    dst->opaque_ref = nullptr;
    dst->side_data = nullptr;
    dst->side_data_elems = 0;
    if (src->opaque_ref && !(dst->opaque_ref = buffer_ref(src->opaque_ref)))
        return -ENOMEM;
    for (int i = 0; i < src->side_data_elems; i++) {
        const PacketSideData &sd = src->side_data[i];
        uint8_t *copy = packet_new_side_data(dst, sd.type, sd.size);
        if (!copy) {
            buffer_unref(&dst->opaque_ref);
            packet_free_side_data(dst);
            return -ENOMEM;
        }
        if (sd.size)
            memcpy(copy, sd.data, sd.size);
    }
    return 0;
}

int packet_ref(Packet *dst, const Packet *src)
{
    dst->buf = nullptr;
    int ret = packet_copy_props(dst, src);
    if (ret >= 0) {
        dst->size = src->size;
        dst->data = src->data;
        if (src->buf) {
            dst->buf = buffer_ref(src->buf);
            ret = dst->buf ? 0 : -ENOMEM;
        } else {
            ret = copy_payload(dst);
        }
    }
    if (ret < 0)
        packet_unref(dst);
    return ret;
}

void packet_move_ref(Packet *dst, Packet *src)
{
    *dst = *src;
    set_defaults(src);
}

Packet *packet_clone(const Packet *src)
{
    Packet *pkt = packet_alloc();
    if (pkt && packet_ref(pkt, src) < 0)
        packet_free(&pkt);
    return pkt;
}

int packet_make_refcounted(Packet *pkt)
{
    return pkt->buf ? 0 : copy_payload(pkt);
}

int packet_make_writable(Packet *pkt)
{
    if (pkt->buf && buffer_is_writable(pkt->buf))
        return 0;
    return copy_payload(pkt);
}

void packet_rescale_ts(Packet *pkt, Rational src_tb, Rational dst_tb)
{
    if (pkt->pts != NOPTS)
        pkt->pts = rescale_q(pkt->pts, src_tb, dst_tb);
    if (pkt->dts != NOPTS)
        pkt->dts = rescale_q(pkt->dts, src_tb, dst_tb);
    if (pkt->duration > 0)
        pkt->duration = rescale_q(pkt->duration, src_tb, dst_tb);
}

uint8_t *packet_new_side_data(Packet *pkt, int type, size_t size)
{
    uint8_t *data = alloc_padded(size, true);
    if (!data)
        return nullptr;
    if (packet_add_side_data(pkt, type, data, size) < 0) {
        mem_free(data);
        return nullptr;
    }
    return data;
}

int packet_add_side_data(Packet *pkt, int type, uint8_t *data, size_t size)
{
    bool full;
    if (side_data_array_put(&pkt->side_data, &pkt->side_data_elems, type, data, size, PKT_DATA_NB,
                            &full))
        return 0;
    return full ? -ERANGE : -ENOMEM;
}

uint8_t *packet_get_side_data(const Packet *pkt, int type, size_t *size)
{
    const PacketSideData *sd = find_side_data(pkt, type);
    if (size)
        *size = sd ? sd->size : 0;
    return sd ? sd->data : nullptr;
}

int packet_shrink_side_data(Packet *pkt, int type, size_t size)
{
    PacketSideData *sd = find_side_data(pkt, type);
    if (!sd)
        return -ENOENT;
    if (size > sd->size)
        return -ENOMEM;
    sd->size = size;
    // The block keeps its zero padding right after the new end.
    memset(sd->data + size, 0, PACKET_PADDING);
    return 0;
}

void packet_free_side_data(Packet *pkt)
{
    side_data_array_free(&pkt->side_data, &pkt->side_data_elems);
}

int packet_set_prft(Packet *pkt, int64_t timestamp)
{
    size_t size;
    uint8_t *data = packet_get_side_data(pkt, PKT_DATA_PRFT, &size);
    if (!data)
        data = packet_new_side_data(pkt, PKT_DATA_PRFT, sizeof(ProducerReferenceTime));
    else if (size < sizeof(ProducerReferenceTime))
        return -ENOMEM;
    if (!data)
        return -ENOMEM;
    ProducerReferenceTime prft{};
    prft.wallclock = timestamp;
    prft.flags = 0;
    memcpy(data, &prft, sizeof(prft));
    return 0;
}
