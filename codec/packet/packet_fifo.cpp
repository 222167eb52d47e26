#include "codec/packet/packet_fifo.h"

#include "codec/packet/packet.h"

ContainerFifo *container_fifo_alloc_packet(unsigned flags)
{
    using PacketOps = zm::detail::ContainerOps<Packet, packet_alloc, packet_unref, packet_free,
                                               packet_ref, packet_move_ref>;
    return PacketOps::alloc(flags);
}
