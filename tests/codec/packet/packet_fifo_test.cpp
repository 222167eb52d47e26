/*
 * Checks both ways of writing to a packet FIFO: by reference, where the caller keeps its packet
 * and the payload gains a second holder, and by move, which empties the caller's packet.
 */
#include "codec/packet/packet_fifo.h"

#include <gtest/gtest.h>

#include "codec/packet/packet.h"

namespace {

TEST(PacketFifo, MovesAndReferencesPackets)
{
    ContainerFifo *cf = container_fifo_alloc_packet(0);
    ASSERT_NE(cf, nullptr);
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 16), 0);
    pkt->pts = 9;
    const uint8_t *payload = pkt->data;
    ASSERT_EQ(container_fifo_write(cf, pkt, CONTAINER_FIFO_FLAG_REF), 0);
    EXPECT_EQ(pkt->data, payload);
    EXPECT_EQ(av_buffer_get_ref_count(pkt->buf), 2);
    ASSERT_EQ(container_fifo_write(cf, pkt, 0), 0);
    EXPECT_EQ(pkt->buf, nullptr);
    EXPECT_EQ(av_container_fifo_can_read(cf), 2u);

    // The packet emptied by the move is reused as the target of the read.
    ASSERT_EQ(container_fifo_read(cf, pkt), 0);
    EXPECT_EQ(pkt->pts, 9);
    EXPECT_EQ(pkt->data, payload); // shared, never copied
    packet_unref(pkt);
    container_fifo_free(&cf); // the second packet goes with it
    packet_free(&pkt);
}

} // namespace
