/*
 * Checks the I/O contexts that write into growing memory, and the null variant that just counts.
 * The tests open a context, write and seek through the ordinary io_ calls, then close it to
 * receive a block and its size. A closed context is gone and the block belongs to the caller, who
 * releases it with mem_free; zero padding follows the data and is not part of the size. Errors
 * stored on the way come out at close.
 */
#include "format/io/dyn_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/error.h"
#include "util/mem.h"

namespace {

TEST(DynBuffer, GrowsSeeksAndPadsAtClose)
{
    IOContext *io;
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    io_write(io, data.data(), 3000);
    uint8_t *peek;
    // Peeking leaves the context open, and the next write goes on at byte 3000.
    EXPECT_EQ(io_get_dyn_buf(io, &peek), 3000);
    io_write(io, data.data() + 3000, 2000);
    // Patch a header far behind the buffer.
    EXPECT_EQ(io_seek(io, 10, IO_SEEK_SET), 10);
    io_write_u32be(io, 0xDEADBEEF);
    EXPECT_EQ(io_seek(io, 5000, IO_SEEK_SET), 5000);
    uint8_t *block;
    int size = io_close_dyn_buf(io, &block);
    ASSERT_EQ(size, 5000);
    EXPECT_EQ(block[10], 0xDE);
    // Bytes 10 to 13 hold the patched header, so the comparison starts at 14.
    EXPECT_EQ(0, std::memcmp(block + 14, data.data() + 14, 5000 - 14));
    for (int i = 0; i < DYN_BUFFER_PADDING; i++)
        EXPECT_EQ(block[5000 + i], 0);
    mem_free(block);
}

TEST(DynBuffer, CloseWhileMovedBackKeepsTheData)
{
    IOContext *io;
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    io_fill(io, 0xAA, 100);
    ASSERT_EQ(io_seek(io, 10, IO_SEEK_SET), 10);
    io_write_u32be(io, 0x01020304);
    uint8_t *block;
    // The position is 14 at this point, yet the size is the furthest byte written, 100.
    ASSERT_EQ(io_close_dyn_buf(io, &block), 100);
    EXPECT_EQ(block[13], 0x04);
    EXPECT_EQ(block[14], 0xAA);
    EXPECT_EQ(block[99], 0xAA);
    EXPECT_EQ(block[100], 0);
    mem_free(block);
}

TEST(DynBuffer, EmptyAndFastPathAndReset)
{
    IOContext *io;
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    uint8_t *block;
    EXPECT_EQ(io_get_dyn_buf(io, &block), 0);
    io_write_byte(io, 7);
    EXPECT_EQ(io_get_dyn_buf(io, &block), 1);
    EXPECT_EQ(block, io->buffer); // nothing written out yet: the I/O buffer itself
    // Reset drops the byte 7 but keeps the context usable. Closing it empty still gives a padded
    // block to free, while closing a null context gives a null block.
    io_reset_dyn_buf(io);
    EXPECT_EQ(io_tell(io), 0);
    EXPECT_EQ(io_close_dyn_buf(io, &block), 0);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < DYN_BUFFER_PADDING; i++)
        EXPECT_EQ(block[i], 0);
    mem_free(block);
    EXPECT_EQ(io_close_dyn_buf(nullptr, &block), 0);
    EXPECT_EQ(block, nullptr);
}

TEST(DynBuffer, PacketsCarryLengthsAndRefuseSeeks)
{
    IOContext *io;
    EXPECT_EQ(io_open_dyn_packet_buf(&io, 0), -EINVAL);
    EXPECT_EQ(io_open_dyn_packet_buf(&io, -5), -EINVAL);
    ASSERT_EQ(io_open_dyn_packet_buf(&io, 4), 0);
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    io_write(io, six, 6);
    EXPECT_EQ(io_seek(io, 0, IO_SEEK_SET), -EPIPE);
    uint8_t *block;
    int size = io_close_dyn_buf(io, &block);
    // With a limit of 4, six bytes become packets of 4 and 2, each behind a 32-bit big-endian
    // length: 4 + 4 + 4 + 2 = 14 bytes.
    const uint8_t expect[] = {0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 5, 6};
    ASSERT_EQ(size, static_cast<int>(sizeof expect));
    EXPECT_EQ(0, std::memcmp(block, expect, sizeof expect));
    mem_free(block);
}

TEST(DynBuffer, StoredErrorFreesBlockAndIsReturned)
{
    IOContext *io;
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    io_write_byte(io, 1);
    // Set by hand to stand for a failed write; close must then hand out no block.
    io->error = -EIO;
    uint8_t *block;
    EXPECT_EQ(io_close_dyn_buf(io, &block), -EIO);
    EXPECT_EQ(block, nullptr);

    // The close above used up the context even though it failed, so a new one is opened.
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    io_write_byte(io, 1);
    io_free_dyn_buf(&io);
    EXPECT_EQ(io, nullptr);
}

TEST(DynBuffer, HostileSizesNeverOverflow)
{
    IOContext *io;
    ASSERT_EQ(io_open_dyn_buf(&io), 0);
    EXPECT_EQ(io_seek(io, INT64_C(1) << 40, IO_SEEK_SET), -ERANGE);
    // INT32_MAX is still a valid position, but one byte written there would end at 2^31, so the
    // flush stores -ERANGE.
    EXPECT_EQ(io_seek(io, INT32_MAX, IO_SEEK_SET), INT32_MAX);
    io_write_byte(io, 1);
    io_flush(io);
    EXPECT_EQ(io->error, -ERANGE);
    io_free_dyn_buf(&io);
    // A packet size beyond the allocator's ceiling is refused, not attempted.
    EXPECT_EQ(io_open_dyn_packet_buf(&io, INT32_MAX), -ENOMEM);
    EXPECT_EQ(io, nullptr);
}

TEST(NullBuffer, CountsWhatWouldBeWritten)
{
    IOContext *io;
    ASSERT_EQ(io_open_null_buf(&io), 0);
    io_fill(io, 0, 3000);
    io_write_u64be(io, 1);
    ASSERT_EQ(io_seek(io, 10, IO_SEEK_SET), 10);
    io_write_byte(io, 1);
    // 3000 + 8 bytes; the single byte rewritten at offset 10 adds nothing.
    EXPECT_EQ(io_close_null_buf(io), 3008);
}

} // namespace
