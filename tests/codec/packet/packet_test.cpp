/*
 * Covers the life of a packet: allocation, payload growth and shrinking, sharing, moving,
 * timestamp conversion and side data. Many tests build a packet in one of two states, with a
 * payload owned by its reference-counted buf or with data pointing at outside memory and buf null,
 * because the calls must copy in the second case and may share or work in place in the first.
 * Throughout, the payload must be followed by PACKET_PADDING zero bytes that size does not count.
 * Refused calls are checked for what they leave behind as well as for their error code.
 */
#include "codec/packet/packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "util/error.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// packet_free takes the address of the pointer, so the deleter passes that of its own parameter.
struct PacketDeleter {
    void operator()(Packet *pkt) const { packet_free(&pkt); }
};
using PacketPtr = std::unique_ptr<Packet, PacketDeleter>;

PacketPtr make_packet()
{
    return PacketPtr(packet_alloc());
}

bool padding_is_zero(const Packet *pkt)
{
    for (int i = 0; i < PACKET_PADDING; i++)
        if (pkt->data[pkt->size + i] != 0)
            return false;
    return true;
}

// The blank state expected of a new packet, and also of one whose packet_new failed or whose
// contents were moved away. Unset timestamps are NOPTS and an unset position is -1, since 0 is a
// real value for both.
void expect_default(const Packet *pkt)
{
    EXPECT_EQ(pkt->buf, nullptr);
    EXPECT_EQ(pkt->data, nullptr);
    EXPECT_EQ(pkt->size, 0);
    EXPECT_EQ(pkt->pts, NOPTS);
    EXPECT_EQ(pkt->dts, NOPTS);
    EXPECT_EQ(pkt->pos, -1);
    EXPECT_EQ(pkt->time_base.num, 0);
    EXPECT_EQ(pkt->time_base.den, 1);
    EXPECT_EQ(pkt->side_data_elems, 0);
}

TEST(Packet, AllocatesInTheDefaultState)
{
    PacketPtr pkt = make_packet();
    expect_default(pkt.get());
}

TEST(Packet, NewGivesAPaddedPayloadAndChecksTheSize)
{
    PacketPtr pkt = make_packet();
    ASSERT_EQ(packet_new(pkt.get(), 0), 0);
    ASSERT_NE(pkt->data, nullptr);
    EXPECT_EQ(pkt->size, 0);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
    // Shows that packet_new resets the other fields too and does not just swap the payload.
    pkt->pts = 5;
    ASSERT_EQ(packet_new(pkt.get(), 100), 0);
    EXPECT_EQ(pkt->pts, NOPTS);
    EXPECT_TRUE(padding_is_zero(pkt.get()));

    // The last value brings size plus padding to exactly INT_MAX, which is already refused. The
    // packet held 100 bytes before the first bad call, so failure must blank it as well.
    for (int bad : {-1, INT_MIN, INT_MAX - PACKET_PADDING}) {
        EXPECT_EQ(packet_new(pkt.get(), bad), -EINVAL) << bad;
        expect_default(pkt.get());
    }
}

TEST(Packet, ShrinkRezeroesThePadding)
{
    PacketPtr pkt = make_packet();
    ASSERT_EQ(packet_new(pkt.get(), 32), 0);
    // Fills the bytes that become padding after the shrink; without this they would be zero
    // anyway.
    memset(pkt->data, 0xAB, 32);
    packet_shrink(pkt.get(), 8);
    EXPECT_EQ(pkt->size, 8);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
    packet_shrink(pkt.get(), 16); // not smaller: nothing
    packet_shrink(pkt.get(), -1);
    EXPECT_EQ(pkt->size, 8);
}

TEST(Packet, GrowKeepsTheBytesInFrontWhenItReallocates)
{
    PacketPtr pkt = make_packet();
    ASSERT_EQ(packet_new(pkt.get(), 20), 0);
    for (int i = 0; i < 20; i++)
        pkt->data[i] = static_cast<uint8_t>(i);
    // The payload now starts 10 bytes into its block, as after stripping a header. Growing has to
    // keep that offset and also carry over the 10 bytes in front of data.
    pkt->data += 10;
    pkt->size = 10;
    BufferRef *other = buffer_ref(pkt->buf); // shared: growing must copy
    ASSERT_EQ(packet_grow(pkt.get(), 1000), 0);
    EXPECT_NE(pkt->buf->buffer, other->buffer);
    ASSERT_EQ(pkt->data - pkt->buf->data, 10);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(pkt->buf->data[i], i);
    EXPECT_EQ(pkt->size, 1010);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
    buffer_unref(&other);

    // Writable with room to spare: in place.
    uint8_t *before = pkt->data;
    // The packet is the only holder again and its block has room for 1010 bytes, so going from 500
    // to 600 must not move the data.
    packet_shrink(pkt.get(), 500);
    ASSERT_EQ(packet_grow(pkt.get(), 100), 0);
    EXPECT_EQ(pkt->data, before);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
}

TEST(Packet, GrowCopiesMemoryOwnedElsewhere)
{
    // Stack memory with no padding and no buf: growing cannot extend it and must move the bytes to
    // a buffer of the packet's own.
    uint8_t outside[4] = {1, 2, 3, 4};
    PacketPtr pkt = make_packet();
    pkt->data = outside;
    pkt->size = 4;
    ASSERT_EQ(packet_grow(pkt.get(), 4), 0);
    ASSERT_NE(pkt->buf, nullptr);
    EXPECT_NE(pkt->data, outside);
    EXPECT_EQ(memcmp(pkt->data, outside, 4), 0);
    EXPECT_EQ(pkt->size, 8);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
}

TEST(Packet, GrowRefusesBadAmountsAndLeavesThePacket)
{
    PacketPtr pkt = make_packet();
    ASSERT_EQ(packet_new(pkt.get(), 16), 0);
    uint8_t *data = pkt->data;
    EXPECT_EQ(packet_grow(pkt.get(), -1), -EINVAL);
    // 16 bytes held plus this amount plus the padding is INT_MAX + 1, the first total that no
    // longer fits. A sum that is too large gives -ENOMEM, while a negative amount gives -EINVAL.
    EXPECT_EQ(packet_grow(pkt.get(), INT_MAX - PACKET_PADDING - 15), -ENOMEM);
    const size_t old = get_max_alloc();
    // With a limit of 1 MiB the 2 MiB request passes the range checks and fails in the allocator
    // instead. The old limit is put back before anything else allocates.
    set_max_alloc(1 << 20);
    // A second holder rules out growing in place, so a new block is needed.
    BufferRef *other = buffer_ref(pkt->buf);
    EXPECT_EQ(packet_grow(pkt.get(), 2 << 20), -ENOMEM);
    set_max_alloc(old);
    EXPECT_EQ(pkt->data, data);
    EXPECT_EQ(pkt->size, 16);
    buffer_unref(&other);
}

TEST(Packet, FromDataWrapsTheCallersBlock)
{
    PacketPtr pkt = make_packet();
    // The caller provides the padding as part of the block. After success the packet owns the
    // block, which is why the test never frees it.
    auto *data = static_cast<uint8_t *>(mem_allocz(10 + PACKET_PADDING));
    ASSERT_EQ(packet_from_data(pkt.get(), data, 10), 0);
    EXPECT_EQ(pkt->data, data);
    EXPECT_EQ(pkt->buf->size, 10u + PACKET_PADDING);
    // A refused call must not free the block, which the packet is already holding.
    EXPECT_EQ(packet_from_data(pkt.get(), data, -1), -EINVAL);
    EXPECT_EQ(packet_from_data(pkt.get(), data, INT_MAX - PACKET_PADDING), -EINVAL);
}

TEST(Packet, RefSharesOrCopiesAndCopiesProps)
{
    uint8_t outside[3] = {7, 8, 9};
    Packet src{};
    // Zeroed memory is not the default state, as pts would be 0 and not NOPTS; the unref sets the
    // defaults.
    packet_unref(&src); // defaults
    // With no buf there is nothing to share, so packet_ref has to copy the three bytes.
    src.data = outside;
    src.size = 3;
    src.pts = 11;
    src.flags = PKT_FLAG_KEY;
    src.opaque_ref = buffer_allocz(4);
    uint8_t *sd = packet_new_side_data(&src, PKT_DATA_SKIP_SAMPLES, 10);
    sd[0] = 42;

    PacketPtr copy = make_packet();
    ASSERT_EQ(packet_ref(copy.get(), &src), 0);
    ASSERT_NE(copy->buf, nullptr); // its own writable copy
    EXPECT_EQ(buffer_is_writable(copy->buf), 1);
    EXPECT_EQ(memcmp(copy->data, outside, 3), 0);
    EXPECT_TRUE(padding_is_zero(copy.get()));
    EXPECT_EQ(copy->pts, 11);
    EXPECT_EQ(copy->flags, PKT_FLAG_KEY);
    // The opaque reference is shared between the packets, whereas side data is duplicated: the
    // pointers differ and the contents match.
    EXPECT_EQ(copy->opaque_ref->buffer, src.opaque_ref->buffer);
    size_t size;
    uint8_t *copied = packet_get_side_data(copy.get(), PKT_DATA_SKIP_SAMPLES, &size);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, sd);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(copied[0], 42);

    // This time the source has a buf, so the clone shares it and neither packet may write until
    // packet_make_writable gives the clone its own block.
    PacketPtr shared(packet_clone(copy.get()));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->buf->buffer, copy->buf->buffer);
    EXPECT_EQ(shared->data, copy->data);
    EXPECT_EQ(buffer_is_writable(copy->buf), 0);
    ASSERT_EQ(packet_make_writable(shared.get()), 0);
    EXPECT_NE(shared->data, copy->data);
    EXPECT_EQ(memcmp(shared->data, outside, 3), 0);
    // src lives on the stack without a deleter, so its opaque reference and side data are released
    // by hand.
    packet_unref(&src);
}

TEST(Packet, MoveRefAndMakeRefcounted)
{
    uint8_t outside[2] = {5, 6};
    PacketPtr a = make_packet(), b = make_packet();
    a->data = outside;
    a->size = 2;
    a->dts = 3;
    // Gives the packet its own copy first, so that the move passes on a buffer and not a pointer
    // to the local array.
    ASSERT_EQ(packet_make_refcounted(a.get()), 0);
    ASSERT_NE(a->buf, nullptr);
    EXPECT_EQ(memcmp(a->data, outside, 2), 0);
    packet_move_ref(b.get(), a.get());
    expect_default(a.get());
    EXPECT_EQ(b->dts, 3);
    EXPECT_EQ(b->size, 2);
}

TEST(Packet, RescaleLeavesUnsetAndNonPositiveValues)
{
    PacketPtr pkt = make_packet();
    pkt->dts = 90000;
    pkt->duration = -5;
    // 90000 ticks of 1/90000 are one second, thus 1000 ticks of 1/1000. The unset pts must stay
    // NOPTS and not be scaled as a number.
    packet_rescale_ts(pkt.get(), Rational{1, 90000}, Rational{1, 1000});
    EXPECT_EQ(pkt->pts, NOPTS);
    EXPECT_EQ(pkt->dts, 1000);
    EXPECT_EQ(pkt->duration, -5);
    pkt->duration = 0;
    // This converts dts once more too; from here on only the duration is of interest.
    packet_rescale_ts(pkt.get(), Rational{1, 90000}, Rational{1, 1000});
    EXPECT_EQ(pkt->duration, 0);
    pkt->duration = 180;
    packet_rescale_ts(pkt.get(), Rational{1, 90000}, Rational{1, 1000});
    // 180 * 1000 / 90000 = 2.
    EXPECT_EQ(pkt->duration, 2);
    // The call converts the values but does not record the new time base in the packet.
    EXPECT_EQ(pkt->time_base.den, 1);
}

TEST(PacketSideData, ReplacesByTypeAndHoldsAtMostOneEntryPerType)
{
    PacketPtr pkt = make_packet();
    // Fills the packet with one entry of every type, so that the next calls can only replace an
    // entry or be refused.
    for (int type = 0; type < PKT_DATA_NB; type++)
        ASSERT_NE(packet_new_side_data(pkt.get(), type, 1), nullptr) << type;
    EXPECT_EQ(pkt->side_data_elems, PKT_DATA_NB);
    uint8_t *again = packet_new_side_data(pkt.get(), PKT_DATA_PALETTE, 1024);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pkt->side_data_elems, PKT_DATA_NB);
    size_t size;
    EXPECT_EQ(packet_get_side_data(pkt.get(), PKT_DATA_PALETTE, &size), again);
    EXPECT_EQ(size, 1024u);

    auto *mine = static_cast<uint8_t *>(mem_allocz(4 + PACKET_PADDING));
    // Type 100 would need an entry beyond the full set. A refused add does not take the block
    // over, so the test frees it.
    EXPECT_EQ(packet_add_side_data(pkt.get(), 100, mine, 4), -ERANGE);
    mem_free(mine); // still the caller's
    EXPECT_EQ(packet_get_side_data(pkt.get(), 100, &size), nullptr);
    // A failed lookup also sets the size, which still held 1024.
    EXPECT_EQ(size, 0u);
    // So close to SIZE_MAX that adding the padding would wrap round to a tiny allocation.
    EXPECT_EQ(packet_new_side_data(pkt.get(), 1, SIZE_MAX - 10), nullptr);
}

TEST(PacketSideData, Shrink)
{
    PacketPtr pkt = make_packet();
    uint8_t *data = packet_new_side_data(pkt.get(), PKT_DATA_A53_CC, 16);
    memset(data, 0xFF, 16);
    // Shrinking cannot enlarge: 17 is more than the 16 bytes held. A missing type has its own
    // error.
    EXPECT_EQ(packet_shrink_side_data(pkt.get(), PKT_DATA_A53_CC, 17), -ENOMEM);
    EXPECT_EQ(packet_shrink_side_data(pkt.get(), PKT_DATA_AFD, 1), -ENOENT);
    ASSERT_EQ(packet_shrink_side_data(pkt.get(), PKT_DATA_A53_CC, 4), 0);
    size_t size;
    packet_get_side_data(pkt.get(), PKT_DATA_A53_CC, &size);
    EXPECT_EQ(size, 4u);
    // Shrinking works in place, so data is still valid here; bytes 4 onwards were 0xFF and must
    // now read as zero padding.
    for (int i = 0; i < PACKET_PADDING; i++)
        EXPECT_EQ(data[4 + i], 0);
}

TEST(PacketSideData, NamesCoverEveryType)
{
    EXPECT_STREQ(packet_side_data_name(PKT_DATA_PALETTE), "Palette");
    EXPECT_STREQ(packet_side_data_name(PKT_DATA_PRFT), "Producer Reference Time");
    // 42 is the last type with a name and 43 the first without. The loop below fails when a type
    // is added but not named.
    EXPECT_STREQ(packet_side_data_name(42), "HEVC enhancement-layer decoder configuration");
    EXPECT_EQ(packet_side_data_name(43), nullptr);
    EXPECT_EQ(packet_side_data_name(-1), nullptr);
    for (int type = 0; type < PKT_DATA_NB; type++)
        EXPECT_NE(packet_side_data_name(type), nullptr);
}

TEST(PacketSideData, ProducerReferenceTime)
{
    PacketPtr pkt = make_packet();
    ASSERT_EQ(packet_set_prft(pkt.get(), 123456789), 0);
    size_t size;
    uint8_t *data = packet_get_side_data(pkt.get(), PKT_DATA_PRFT, &size);
    ASSERT_EQ(size, 16u);
    ProducerReferenceTime prft;
    // Side data is plain bytes, so the structure is copied out and not accessed through a cast
    // pointer.
    memcpy(&prft, data, sizeof(prft));
    EXPECT_EQ(prft.wallclock, 123456789);
    EXPECT_EQ(prft.flags, 0);
    // Cuts the 16-byte entry to 8, too short for the structure. Setting the time again then fails
    // instead of putting a new entry in its place.
    ASSERT_EQ(packet_shrink_side_data(pkt.get(), PKT_DATA_PRFT, 8), 0);
    EXPECT_EQ(packet_set_prft(pkt.get(), 1), -ENOMEM);
}

TEST(PacketSideData, SkipSamplesLayout)
{
    // The layout is 4 + 4 + 1 + 1 = 10 bytes with the low byte first, so 0x01020304 is stored as
    // 4, 3, 2, 1. The second value has its top bit set, which would expose a sign error on the way
    // back.
    const SkipSamples in{0x01020304, 0xA0B0C0D0, 7, 9};
    uint8_t bytes[SKIP_SAMPLES_SIZE];
    skip_samples_write(bytes, in);
    const uint8_t expected[SKIP_SAMPLES_SIZE] = {4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 7, 9};
    EXPECT_EQ(memcmp(bytes, expected, sizeof(bytes)), 0);
    SkipSamples out{};
    ASSERT_EQ(skip_samples_read(bytes, sizeof(bytes), &out), 0);
    EXPECT_EQ(out.skip_start, in.skip_start);
    EXPECT_EQ(out.discard_end, in.discard_end);
    EXPECT_EQ(out.skip_reason, 7);
    EXPECT_EQ(out.discard_reason, 9);
    // One byte short of the full layout.
    EXPECT_EQ(skip_samples_read(bytes, 9, &out), -EINVAL);
}

TEST(StreamSideData, ArraysReplaceAppendAndRemove)
{
    PacketSideData *arr = nullptr;
    int n = 0;
    PacketSideData *a = side_data_array_new(&arr, &n, PKT_DATA_DISPLAYMATRIX, 36, 0);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < PACKET_PADDING; i++)
        EXPECT_EQ(a->data[36 + i], 0);
    ASSERT_NE(side_data_array_new(&arr, &n, PKT_DATA_STEREO3D, 8, 0), nullptr);
    // The type is present already, so the 36-byte entry is replaced and the count stays at 2.
    ASSERT_NE(side_data_array_new(&arr, &n, PKT_DATA_DISPLAYMATRIX, 4, 0), nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(side_data_array_get(arr, n, PKT_DATA_DISPLAYMATRIX)->size, 4u);
    auto *mine = static_cast<uint8_t *>(mem_allocz(2 + PACKET_PADDING));
    // After success the block belongs to the array and is freed with it.
    ASSERT_NE(side_data_array_add(&arr, &n, PKT_DATA_AFD, mine, 2, 0), nullptr);
    side_data_array_remove(arr, &n, PKT_DATA_DISPLAYMATRIX);
    EXPECT_EQ(n, 2);
    // Removal fills the gap with the last entry: display matrix, stereo, AFD becomes AFD, stereo.
    // The order of entries is therefore not kept.
    EXPECT_EQ(arr[0].type, PKT_DATA_AFD);
    EXPECT_EQ(side_data_array_get(arr, n, PKT_DATA_DISPLAYMATRIX), nullptr);
    side_data_array_remove(arr, &n, PKT_DATA_PALETTE); // absent: nothing
    EXPECT_EQ(n, 2);
    side_data_array_free(&arr, &n);
    EXPECT_EQ(arr, nullptr);
    EXPECT_EQ(n, 0);
}

} // namespace
