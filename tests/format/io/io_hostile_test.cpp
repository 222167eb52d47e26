// Byte-reader call sequences that once read outside the buffer; each came from a fuzzer input,
// whose source bytes are kept here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/io/io_context.h"
#include "format/format_test_support.h"
#include "util/mem.h"

namespace {

using zm_test::MemorySource;

// An unseekable source read through a context that owns a buffer of `capacity` bytes.
IOContext *open_owned(MemorySource &src, int capacity)
{
    auto *buf = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(capacity)));
    IOContext *pb =
        io_alloc_context(buf, capacity, 0, &src, MemorySource::read, nullptr, nullptr);
    if (pb)
        pb->owns_buffer = 1;
    return pb;
}

TEST(AvioHostile, BufferShrunkBackAtTheEndLeavesNoStalePointers)
{
    // A buffer grown for seeking back is replaced by a smaller one on the refill that then meets
    // the end of the source; the checksum fold and the reads after it must stay in the new one.
    MemorySource src;
    src.data.assign(56, 0x9b);
    src.data.insert(src.data.end(), {',', ',', ','});
    src.seekable = false;
    IOContext *pb = open_owned(src, 2321);
    ASSERT_NE(pb, nullptr);
    uint8_t scratch[64];
    char line[630];
    EXPECT_GE(io_ensure_seekback(pb, 33), 0);
    EXPECT_EQ(io_read_partial(pb, scratch, 33), 33);
    io_init_checksum(pb, io_crc32_ieee_le, 0);
    EXPECT_EQ(io_get_line(pb, line, sizeof line), 26);
    char text[345];
    io_get_str16le(pb, 344, text, sizeof text);
    EXPECT_TRUE(io_at_end(pb));
    EXPECT_EQ(io_read_byte(pb), 0);
    io_get_checksum(pb);
    io_free_context(&pb);
}

} // namespace
