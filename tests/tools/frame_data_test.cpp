/*
 * Checks the record that packets and frames carry in opaque_ref: when it is shared, when it is
 * copied and what a new one holds. The first test goes through packet_data, the others take
 * records from a buffer pool through packet_data_pooled. expect_blank and scribble work as a pair:
 * one checks the unset values, the other overwrites them, so that a block reused without a reset
 * would show.
 */
#include "tools/frame_data.h"

#include "tests/support/codec_objects.h"
#include <gtest/gtest.h>

#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "util/buffer/buffer.h"
#include "util/buffer/buffer_pool.h"
#include "util/frame.h"
#include "util/timestamp.h"

namespace {

TEST(FrameData, PrivateCopyOwnsItsEncoderParameters)
{
    Packet *a = packet_alloc();
    ASSERT_EQ(packet_new(a, 4), 0);
    FrameData *fd = packet_data(a);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->dec_pts, NOPTS);
    fd->par_enc = codec_parameters_alloc();
    fd->par_enc->sample_rate = 8000;
    fd->dts_est = 5;

    Packet *b = packet_alloc();
    ASSERT_EQ(packet_ref(b, a), 0);
    EXPECT_EQ(packet_data_c(b), fd); // shared until someone changes it
    // packet_data gives write access, so a record with a second reference is copied first. The
    // parameters are copied too, since two records pointing at one par_enc would both own it.
    FrameData *mine = packet_data(b);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, fd);
    EXPECT_EQ(mine->dts_est, 5);
    ASSERT_NE(mine->par_enc, nullptr);
    EXPECT_NE(mine->par_enc, fd->par_enc);
    EXPECT_EQ(mine->par_enc->sample_rate, 8000);

    // A frame takes the record by reference, as the decoder's opaque copy does.
    Frame *f = frame_alloc();
    f->opaque_ref = buffer_ref(b->opaque_ref);
    EXPECT_EQ(frame_data_c(f), mine);
    packet_free(&a);
    packet_free(&b);
    EXPECT_EQ(frame_data(f), mine); // the last reference is private already
    frame_free(&f);
}

using zm::test::PacketPtr;

// buffer_pool_uninit wants the address of a pointer; the deleter's own parameter serves for that.
struct PoolDeleter {
    void operator()(BufferPool *pool) const { buffer_pool_uninit(&pool); }
};
using PoolPtr = std::unique_ptr<BufferPool, PoolDeleter>;

// Unset does not mean zero bytes: the time base is 0/1 and the timestamps are NOPTS, so clearing
// the block would not be enough.
void expect_blank(const FrameData *fd)
{
    EXPECT_EQ(fd->dts_est, NOPTS);
    EXPECT_EQ(fd->dec_frame_num, 0u);
    EXPECT_EQ(fd->dec_pts, NOPTS);
    EXPECT_EQ(fd->dec_tb.num, 0);
    EXPECT_EQ(fd->dec_tb.den, 1);
    EXPECT_EQ(fd->bits_per_raw_sample, 0);
    for (int64_t w : fd->wallclock)
        EXPECT_EQ(w, NOPTS);
    EXPECT_EQ(fd->par_enc, nullptr);
}

void scribble(FrameData *fd)
{
    fd->dts_est = 1;
    fd->dec_frame_num = 2;
    fd->dec_pts = 3;
    fd->dec_tb = {1, 4};
    fd->bits_per_raw_sample = 5;
    for (int64_t &w : fd->wallclock)
        w = 6;
    fd->par_enc = codec_parameters_alloc(); // freed when the block is reused or freed
}

TEST(FrameData, ARecordReusedFromThePoolStartsBlank)
{
    PoolPtr pool(frame_data_pool_init());
    ASSERT_TRUE(pool);
    PacketPtr pkt(packet_alloc());
    FrameData *fd = packet_data_pooled(pkt.get(), pool.get());
    ASSERT_NE(fd, nullptr);
    expect_blank(fd);
    scribble(fd);
    // Kept only to compare addresses after the unref. Had another block come back, blank fields
    // would prove nothing about the reset.
    const uint8_t *block = pkt->opaque_ref->data;
    packet_unref(pkt.get());

    fd = packet_data_pooled(pkt.get(), pool.get());
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(pkt->opaque_ref->data, block); // the same block came back
    expect_blank(fd);
}

TEST(FrameData, ASharedRecordIsCopiedBeforeItChanges)
{
    PoolPtr pool(frame_data_pool_init());
    PacketPtr pkt(packet_alloc()), copy(packet_alloc());
    FrameData *fd = packet_data_pooled(pkt.get(), pool.get());
    ASSERT_NE(fd, nullptr);
    fd->dts_est = 42;
    ASSERT_EQ(packet_ref(copy.get(), pkt.get()), 0);

    FrameData *own = packet_data_pooled(copy.get(), pool.get());
    ASSERT_NE(own, nullptr);
    // Writing 7 through the copy must leave the first packet's 42 alone.
    own->dts_est = 7;
    EXPECT_EQ(fd->dts_est, 42);
    EXPECT_NE(copy->opaque_ref->data, pkt->opaque_ref->data);
}

TEST(FrameData, RecordsOutliveTheirPool)
{
    PoolPtr pool(frame_data_pool_init());
    PacketPtr pkt(packet_alloc());
    FrameData *fd = packet_data_pooled(pkt.get(), pool.get());
    ASSERT_NE(fd, nullptr);
    // The packet still holds a block here, so giving up the pool must not free it.
    pool.reset();
    fd->dts_est = 9; // still valid memory: the sanitizers would say otherwise
    EXPECT_EQ(reinterpret_cast<const FrameData *>(pkt->opaque_ref->data)->dts_est, 9);
}

} // namespace
