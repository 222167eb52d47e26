// The singly linked packet queues of the demuxing core.
#include <cerrno>

#include "format/format_internal.h"
#include "util/mem.h"

namespace zm::detail {

int packet_list_put(PacketList *list, Packet *pkt, bool copy)
{
    auto *e = static_cast<PacketListEntry *>(mem_allocz(sizeof(PacketListEntry)));
    if (!e)
        return -ENOMEM;
    packet_unref(&e->pkt);
    if (copy) {
        const int ret = packet_ref(&e->pkt, pkt);
        if (ret < 0) {
            mem_free(e);
            return ret;
        }
    } else {
        const int ret = packet_make_refcounted(pkt);
        if (ret < 0) {
            mem_free(e);
            return ret;
        }
        packet_move_ref(&e->pkt, pkt);
    }
    if (list->tail)
        list->tail->next = e;
    else
        list->head = e;
    list->tail = e;
    return 0;
}

int packet_list_get(PacketList *list, Packet *pkt)
{
    PacketListEntry *e = list->head;
    if (!e)
        return -EAGAIN;
    packet_move_ref(pkt, &e->pkt);
    list->head = e->next;
    if (!list->head)
        list->tail = nullptr;
    mem_free(e);
    return 0;
}

void packet_list_free(PacketList *list)
{
    PacketListEntry *e = list->head;
    while (e) {
        PacketListEntry *next = e->next;
        packet_unref(&e->pkt);
        mem_free(e);
        e = next;
    }
    list->head = list->tail = nullptr;
}

} // namespace zm::detail
