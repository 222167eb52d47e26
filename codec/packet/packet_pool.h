// Payload memory for a producer that makes packets over and over (a demuxer): blocks come in a
// few size classes and return to their class when the last packet referencing them goes, so a
// steady stream of packets allocates no payload memory after the first few.
#pragma once

#include "codec/packet/packet.h"

struct PacketPool;

// An empty pool, or null.
PacketPool *packet_pool_alloc();
// Clears *pool and gives up the owner's share: payloads still held elsewhere stay valid and
// free their memory when their last reference goes. Null is accepted.
void packet_pool_free(PacketPool **pool);
// packet_new with the payload drawn from the pool; sizes beyond the largest class, and a null
// pool, get a payload of their own as with packet_new. Must be called from one thread at a
// time; the payloads may be released on any thread.
int packet_new_pooled(Packet *pkt, int size, PacketPool *pool);
