/*
 * Checks the buffered I/O context from both sides: reading, seeking, checksums and text on input,
 * and buffering, markers and errors on output. Reader joins a context to a MemorySource with known
 * bytes, and Writer joins one to a Sink that records each write-out, so tests can compare the data
 * and also how the callbacks were used. Some tests read plain arrays through a memory reader
 * instead. Written bytes may stay in the context's buffer, so tests flush before they look at the
 * sink.
 */
#include "format/io/io_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "tests/format/format_test_support.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/text_buffer.h"

namespace {

using zm_test::MemorySource;

// The i >> 8 term keeps the bytes from repeating every 256, so a read that is off by a whole block
// is noticed: byte 0 is 0 and byte 256 is 1.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return v;
}

// A read context over a generated source. The context keeps a pointer to src, so a Reader must
// stay where it was built. With seekable false it gets no seek callback and acts as a stream.
struct Reader {
    MemorySource src;
    uint8_t *buffer;
    IOContext *io;
    Reader(size_t size, int capacity = 4096, bool seekable = true)
    {
        src.data = pattern(size);
        buffer = static_cast<uint8_t *>(mem_alloc(capacity));
        io = io_alloc_context(buffer, capacity, 0, &src, MemorySource::read, nullptr,
                              seekable ? MemorySource::seek : nullptr);
        // Makes io_free_context release the buffer as well. The context may replace its buffer
        // when it grows, so tests should go through io->buffer, not this struct's pointer.
        io->owns_buffer = 1;
    }
    ~Reader() { io_free_context(&io); }
};

// A sink that records every write-out.
struct Sink {
    std::vector<uint8_t> data;
    // Where the next write lands. It can lie before the end of data, as after a seek back to patch
    // something.
    int64_t pos = 0;
    std::vector<int> writes;
    std::vector<int> markers;
    static int write(void *opaque, const uint8_t *buf, int size)
    {
        auto *s = static_cast<Sink *>(opaque);
        // Grows only when the write ends past the data, so a patch in the middle keeps the tail.
        // After a seek beyond the end, the gap is filled with zeros.
        if (s->data.size() < static_cast<size_t>(s->pos + size))
            s->data.resize(s->pos + size);
        std::memcpy(s->data.data() + s->pos, buf, size);
        s->pos += size;
        s->writes.push_back(size);
        return size;
    }
    static int write_marker(void *opaque, const uint8_t *buf, int size, int kind, int64_t)
    {
        // The kind is noted before the bytes go to write, so markers and writes stay in step, one
        // entry each per call.
        static_cast<Sink *>(opaque)->markers.push_back(kind);
        return write(opaque, buf, size);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *s = static_cast<Sink *>(opaque);
        // Size queries are refused too, so a size reported for a Writer has to come from the
        // context's own count.
        if (whence != IO_SEEK_SET)
            return -ENOSYS;
        s->pos = offset;
        return offset;
    }
};

// A write context over a Sink. The buffer is part of the struct and owns_buffer is not set, so
// freeing the context leaves it alone. Its 64 bytes are few enough that a few hundred bytes force
// several write-outs.
struct Writer {
    Sink sink;
    uint8_t buffer[64];
    IOContext *io;
    explicit Writer(bool seekable = true)
    {
        io = io_alloc_context(buffer, sizeof buffer, 1, &sink, nullptr, Sink::write,
                              seekable ? Sink::seek : nullptr);
    }
    ~Writer() { io_free_context(&io); }
};

TEST(IoReadWrite, EveryWidthRoundTrips)
{
    Writer w;
    IOContext *o = w.io;
    io_write_byte(o, 0xA5);
    io_write_u16le(o, 0x1234);
    io_write_u24le(o, 0x563412);
    io_write_u32le(o, 0x89ABCDEF);
    io_write_u64le(o, 0x0123456789ABCDEFull);
    io_write_u16be(o, 0x1234);
    io_write_u24be(o, 0x123456);
    io_write_u32be(o, 0x89ABCDEF);
    io_write_u64be(o, 0xFEDCBA9876543210ull);
    // Seven bits per byte, lowest first: 127 takes one byte, 128 takes two, 300 becomes 0xAC 0x02
    // and 0xFFFFFFFF takes five.
    for (uint64_t v : {0ull, 127ull, 128ull, 300ull, 0xFFFFFFFFull})
        io_write_leb128(o, v);
    // The count includes the terminator, and a null string is written as an empty one.
    EXPECT_EQ(io_put_str(o, "hi"), 3);
    EXPECT_EQ(io_put_str(o, nullptr), 1);
    // Two bytes for 'a', two for U+00E9, four for the surrogate pair of U+1F600 and two for the
    // terminator make 10.
    EXPECT_EQ(avio_put_str16le(o, "a\xC3\xA9\xF0\x9F\x98\x80"), 10);
    EXPECT_EQ(avio_put_str16be(o, ""), 2);
    // Everything so far is 62 bytes and fits the 64-byte buffer, so this flush is what brings it
    // to the sink.
    io_flush(o);
    // The documented byte orders.
    const uint8_t head[] = {0xA5, 0x34, 0x12, 0x12, 0x34, 0x56, 0xEF, 0xCD, 0xAB, 0x89};
    ASSERT_GE(w.sink.data.size(), sizeof head);
    EXPECT_EQ(0, std::memcmp(w.sink.data.data(), head, sizeof head));

    IOContext in;
    io_init_memory_reader(&in, w.sink.data.data(), static_cast<int>(w.sink.data.size()));
    EXPECT_EQ(io_read_byte(&in), 0xA5);
    EXPECT_EQ(io_read_u16le(&in), 0x1234u);
    EXPECT_EQ(io_read_u24le(&in), 0x563412u);
    EXPECT_EQ(io_read_u32le(&in), 0x89ABCDEFu);
    EXPECT_EQ(io_read_u64le(&in), 0x0123456789ABCDEFull);
    EXPECT_EQ(io_read_u16be(&in), 0x1234u);
    EXPECT_EQ(io_read_u24be(&in), 0x123456u);
    EXPECT_EQ(io_read_u32be(&in), 0x89ABCDEFu);
    EXPECT_EQ(io_read_u64be(&in), 0xFEDCBA9876543210ull);
    for (unsigned v : {0u, 127u, 128u, 300u, 0xFFFFFFFFu})
        EXPECT_EQ(io_read_leb128(&in), v);
    char text[16];
    // The result is the number of bytes consumed with the terminator, not the length of the text.
    EXPECT_EQ(io_get_str(&in, 100, text, sizeof text), 3);
    EXPECT_STREQ(text, "hi");
    EXPECT_EQ(io_get_str(&in, 100, text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(io_get_str16le(&in, 100, text, sizeof text), 10);
    EXPECT_STREQ(text, "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(io_get_str16be(&in, 100, text, sizeof text), 2);
    EXPECT_STREQ(text, "");
    // Exhausted: zeros and the end.
    EXPECT_EQ(io_read_u32be(&in), 0u);
    // A zero from a read may be real data or the end of input, so the end has to be asked for
    // separately.
    EXPECT_TRUE(io_at_end(&in));
}

TEST(IoReadWrite, VariableLengthAndStringEdges)
{
    // Nine bytes carry the continuation bit, but the reader gives up after eight, so a broken
    // number cannot run through the input.
    const uint8_t nine[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x05};
    IOContext in;
    io_init_memory_reader(&in, nine, sizeof nine);
    io_read_leb128(&in);
    EXPECT_EQ(io_tell(&in), 8);

    const uint8_t varlen[] = {0x81, 0x80, 0x01};
    io_init_memory_reader(&in, varlen, sizeof varlen);
    // Unlike LEB128 the first byte is the most significant: 1 << 14, then 0 << 7, then 1.
    EXPECT_EQ(io_read_varlen(&in), (1ull << 14) | 1);

    // Kept part truncated, the rest read up to the terminator.
    const uint8_t str[] = {'a', 'b', 'c', 'd', 0, 'x'};
    io_init_memory_reader(&in, str, sizeof str);
    char dst[3];
    EXPECT_EQ(io_get_str(&in, 100, dst, sizeof dst), 5);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(io_read_byte(&in), 'x');
    // A size of zero leaves no room even for the terminator.
    EXPECT_EQ(io_get_str(&in, 100, dst, 0), -EINVAL);

    // A lone low surrogate ends the string.
    const uint8_t utf16[] = {'a', 0, 0x00, 0xDC, 'b', 0, 0, 0};
    io_init_memory_reader(&in, utf16, sizeof utf16);
    char u8[16];
    // Two bytes for 'a' and two for the surrogate were consumed; 'b' stays unread.
    EXPECT_EQ(io_get_str16le(&in, sizeof utf16, u8, sizeof u8), 4);
    EXPECT_STREQ(u8, "a");

    // Invalid UTF-8 is skipped with the byte that broke it; the rest is still written.
    set_log_level(LOG_QUIET);
    Writer w;
    EXPECT_EQ(avio_put_str16le(w.io, "a\xE2Zb"), -EINVAL);
    EXPECT_EQ(avio_put_str16be(w.io, "a\xC3"), -EINVAL);
    io_flush(w.io);
    // 0xE2 opens a three-byte sequence that 'Z' breaks, so both are dropped and 'a', 'b' and a
    // terminator remain in little endian. The second string breaks off after 0xC3 and leaves 'a'
    // and a terminator in big endian.
    const uint8_t expect[] = {'a', 0, 'b', 0, 0, 0, 0, 'a', 0, 0};
    ASSERT_EQ(w.sink.data.size(), sizeof expect);
    EXPECT_EQ(0, std::memcmp(w.sink.data.data(), expect, sizeof expect));
    // The log level is shared by the whole program, so it is put back for the tests that follow.
    set_log_level(LOG_INFO);
}

TEST(IoReadWrite, LinesAndText)
{
    const char text[] = "one\r\ntwo\rthree\nlong line here\n  pad \t\n";
    IOContext in;
    io_init_memory_reader(&in, reinterpret_cast<const uint8_t *>(text), sizeof text - 1);
    char line[8];
    // The line keeps its '\r' and the '\n' after it is swallowed without being counted. After
    // "two\r" the next byte is no '\n', so it must stay for the next line.
    EXPECT_EQ(io_get_line(&in, line, sizeof line), 4);
    EXPECT_STREQ(line, "one\r");
    EXPECT_EQ(io_get_line(&in, line, sizeof line), 4);
    EXPECT_STREQ(line, "two\r");
    EXPECT_EQ(io_get_chomp_line(&in, line, sizeof line), 5);
    EXPECT_STREQ(line, "three");
    // Here the result is the stored length, 7, not the bytes consumed. The rest of the long line
    // is still read away, as the next call starts at "  pad".
    EXPECT_EQ(io_get_line(&in, line, sizeof line), 7);
    EXPECT_STREQ(line, "long li");
    TextBuffer tb;
    text_buffer_init(&tb, 0, TEXT_BUFFER_UNLIMITED);
    EXPECT_EQ(io_read_line_to_text(&in, &tb), 8);
    EXPECT_STREQ(tb.str, "  pad \t\n");
    // With nothing left the call reports the end, not an empty line.
    EXPECT_EQ(io_read_line_to_text_overwrite(&in, &tb), ERR_EOF);

    const uint8_t strings[] = {'a', 'b', 0, 'c', 'd', 'e'};
    io_init_memory_reader(&in, strings, sizeof strings);
    // A limit of -1 means up to the terminator, which is consumed but not stored. With the limit 2
    // below, the string stops at "cd" and leaves 'e'.
    EXPECT_EQ(io_read_string_to_text_overwrite(&in, &tb, -1), 2);
    EXPECT_STREQ(tb.str, "ab");
    EXPECT_EQ(io_read_string_to_text_overwrite(&in, &tb, 2), 2);
    EXPECT_STREQ(tb.str, "cd");
    text_buffer_clear(&tb);
    // Fewer bytes than the 100 asked for is no error, and the result is 0, not a count.
    EXPECT_EQ(io_read_to_text(&in, &tb, 100), 0);
    EXPECT_STREQ(tb.str, "e");
    text_buffer_finalize(&tb, nullptr);

    Writer w;
    // Each of the three line endings becomes the given one, and the last line gets one although
    // the input had none.
    io_write_lines(w.io, "a\nb\r\nc\rd", -1, "\r\n");
    // The null entry ends the array; the strings are joined with nothing between them.
    const char *parts[] = {"x", "yz", nullptr};
    io_write_string_array(w.io, parts);
    EXPECT_EQ(io_printf(w.io, "%d-%s", 42, "q"), 4);
    io_flush(w.io);
    EXPECT_EQ(std::string(w.sink.data.begin(), w.sink.data.end()), "a\r\nb\r\nc\r\nd\r\nxyz42-q");
}

TEST(IoRead, MemoryReaderEndsAndSeeksInside)
{
    const uint8_t data[] = {1, 2, 3, 4, 5};
    IOContext in;
    io_init_memory_reader(&in, data, sizeof data);
    uint8_t out[8];
    // A short read returns what there was; the end is reported by the next call, which gets
    // nothing.
    EXPECT_EQ(io_read(&in, out, 8), 5);
    EXPECT_EQ(io_read(&in, out, 8), ERR_EOF);
    EXPECT_EQ(io_seek(&in, 2, IO_SEEK_SET), 2);
    EXPECT_EQ(io_read_byte(&in), 3);
    EXPECT_EQ(io_seek(&in, 100, IO_SEEK_SET), ERR_EOF);
    EXPECT_EQ(io_seek(&in, 0, IO_SEEK_END), -EINVAL);
    // A memory reader has no seek callback to ask, so its size is unknown.
    EXPECT_EQ(io_seek(&in, 0, IO_SEEK_SIZE), -ENOSYS);
    EXPECT_EQ(io_size(&in), -ENOSYS);
    // No more than two bytes can be left here, and an exact read treats too few as bad data
    // instead of returning a short count.
    EXPECT_EQ(io_read_exact(&in, out, 3), ERR_INVALIDDATA);
    EXPECT_EQ(io_read_partial(&in, out, -1), -EINVAL);
    EXPECT_EQ(io_seek(nullptr, 0, IO_SEEK_SET), -EINVAL);
    EXPECT_EQ(io_at_end(nullptr), 0);
}

TEST(IoSeek, TableOverSeekableAndStreamedSources)
{
    // first_read sets the starting position, and expect_seek_fn says whether the source's seek
    // callback must run or the context has to manage with its buffer and plain reads.
    struct Case {
        const char *what;
        bool seekable;
        int64_t first_read;
        int64_t target;
        int whence;
        int64_t expect_pos;
        bool expect_seek_fn;
    };
    const Case cases[] = {
        {"inside the buffer", true, 100, 10, IO_SEEK_SET, 10, false},
        {"short forward by reading", true, 100, 20000, IO_SEEK_SET, 20000, false},
        {"far forward seeks", true, 100, 200000, IO_SEEK_SET, 200000, true},
        {"far forward on a stream reads", false, 100, 200000, IO_SEEK_SET, 200000, false},
        {"backward before the buffer", true, 10000, 10, IO_SEEK_SET, 10, true},
        {"relative forward", true, 100, 50, IO_SEEK_CUR, 150, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(300000, 4096, c.seekable);
        std::vector<uint8_t> tmp(c.first_read);
        ASSERT_EQ(io_read(r.io, tmp.data(), static_cast<int>(tmp.size())), c.first_read);
        // Counted after the first read, so the comparison sees just the seek under test.
        const int seeks = r.src.seeks;
        EXPECT_EQ(io_seek(r.io, c.target, c.whence), c.expect_pos);
        EXPECT_EQ(r.src.seeks > seeks, c.expect_seek_fn);
        EXPECT_EQ(io_tell(r.io), c.expect_pos);
        // The position could be right while the buffer holds the wrong bytes, so the data is
        // checked too.
        EXPECT_EQ(io_read_byte(r.io), r.src.data[c.expect_pos]);
    }
}

TEST(IoSeek, SizeEndAndErrors)
{
    Reader r(5000);
    EXPECT_EQ(io_size(r.io), 5000);
    EXPECT_EQ(io_seek(r.io, 0, IO_SEEK_SIZE), 5000);
    EXPECT_EQ(io_seek(r.io, 0, IO_SEEK_END), -EINVAL);
    EXPECT_EQ(io_seek(r.io, -1, IO_SEEK_SET), -EINVAL);
    // The force flag is combined with the whence value and must not hide it.
    EXPECT_EQ(io_seek(r.io, 3, IO_SEEK_SET | IO_SEEK_FORCE), 3);
    // The position is 3, so adding INT64_MAX would overflow, and the step of -4 on the next line
    // would land at -1. Both are refused and the position stays.
    EXPECT_EQ(io_seek(r.io, INT64_MAX, IO_SEEK_CUR), -EINVAL);
    EXPECT_EQ(io_seek(r.io, -4, IO_SEEK_CUR), -EINVAL);
    EXPECT_EQ(io_seek(r.io, 6000, IO_SEEK_SET), ERR_EOF); // near: served by reading
    // This one is far enough to go to the source, which accepts a position past its end, so the
    // end shows up in the next read.
    EXPECT_EQ(io_seek(r.io, 100000, IO_SEEK_SET), 100000);
    uint8_t b;
    EXPECT_EQ(io_read(r.io, &b, 1), ERR_EOF);
    // A successful seek clears the end.
    EXPECT_EQ(io_seek(r.io, 4999, IO_SEEK_SET), 4999);
    EXPECT_EQ(io_read(r.io, &b, 1), 1);
    EXPECT_EQ(b, r.src.data[4999]);

    Reader stream(5000, 4096, false);
    uint8_t tmp[3000];
    ASSERT_EQ(io_read(stream.io, tmp, sizeof tmp), 3000);
    ASSERT_EQ(io_read(stream.io, tmp, sizeof tmp), 2000);
    // Byte 0 has left the buffer and there is no seek callback to fetch it again.
    EXPECT_EQ(io_seek(stream.io, 0, IO_SEEK_SET), -EPIPE);
    EXPECT_EQ(io_size(stream.io), -ENOSYS);
}

TEST(IoSeek, SmallStepBackOnSlowSourceRereadsWindow)
{
    Reader r(100000, 8192);
    // The source hands out at most 4096 bytes a call, so the 8192-byte buffer is not filled at
    // once.
    r.src.chunk = 4096;
    std::vector<uint8_t> tmp(4096 * 3);
    ASSERT_EQ(io_read(r.io, tmp.data(), static_cast<int>(tmp.size())),
              static_cast<int>(tmp.size()));
    // The buffer now starts at 8192 and holds 4096 bytes: step back 100 bytes before it.
    int64_t target = io_tell(r.io) - 4096 - 100;
    EXPECT_EQ(io_seek(r.io, target, IO_SEEK_SET), target);
    EXPECT_EQ(io_read_byte(r.io), r.src.data[target]);
}

TEST(IoSeek, EnsureSeekbackServesBackwardSeeksOnAStream)
{
    Reader r(200000, 4096, false);
    r.src.chunk = 1000;
    // Asks that the next 50000 bytes stay reachable backwards, far more than the 4096-byte buffer
    // can keep without growing.
    ASSERT_EQ(io_ensure_seekback(r.io, 50000), 0);
    std::vector<uint8_t> tmp(50000);
    ASSERT_EQ(io_read(r.io, tmp.data(), 1), 1);
    // The promise counts from the position at the call, now 1. That is why the test goes back to
    // byte 1 and not to 0.
    ASSERT_EQ(io_ensure_seekback(r.io, 50000), 0);
    ASSERT_EQ(io_read(r.io, tmp.data(), 49999), 49999);
    EXPECT_EQ(io_seek(r.io, 1, IO_SEEK_SET), 1);
    EXPECT_EQ(io_read_byte(r.io), r.src.data[1]);
    EXPECT_EQ(r.src.seeks, 0);
    EXPECT_EQ(io_ensure_seekback(r.io, INT64_MAX), -EINVAL);
    EXPECT_EQ(io_ensure_seekback(r.io, INT32_MAX), -EINVAL);
}

TEST(IoRead, ChecksumSpansRefillsAndSeeks)
{
    Reader r(100000, 1024);
    r.src.chunk = 700;
    uint8_t tmp[5000];
    ASSERT_EQ(io_read(r.io, tmp, 10), 10);
    io_init_checksum(r.io, io_crc32_ieee_le, 0xFFFFFFFF);
    ASSERT_EQ(io_read(r.io, tmp, 5000), 5000); // larger than the buffer, still through it
    // Skipped bytes belong to the checksum as well, so the skip has to pass them through it.
    ASSERT_EQ(io_skip(r.io, 3000), 5010 + 3000);
    ASSERT_EQ(io_read(r.io, tmp, 90), 90);
    unsigned long got = io_get_checksum(r.io);
    // The span starts after the ten bytes read before init and covers 5000 + 3000 + 90 = 8090.
    unsigned long expect = io_crc32_ieee_le(0xFFFFFFFF, r.src.data.data() + 10, 8090);
    EXPECT_EQ(got, expect);

    // Writing: the checksum covers exactly the bytes between init and get, across flushes.
    Writer w;
    io_write_byte(w.io, 1);
    io_init_checksum(w.io, io_crc32_ieee, 0);
    // 500 bytes pass through the 64-byte buffer in several write-outs, and the byte written before
    // init must not count.
    std::vector<uint8_t> data = pattern(500);
    io_write(w.io, data.data(), 500);
    EXPECT_EQ(io_get_checksum(w.io), io_crc32_ieee(0, data.data(), 500));
}

TEST(IoChecksum, KnownVectors)
{
    const auto *s = reinterpret_cast<const uint8_t *>("123456789");
    // The function neither sets the starting value nor inverts the result, so the caller does both
    // to get the common CRC-32.
    EXPECT_EQ(io_crc32_ieee_le(0xFFFFFFFF, s, 9) ^ 0xFFFFFFFF, 0xCBF43926u);
    EXPECT_EQ(io_crc32_ieee(0, s, 9), 0x89A1897Fu);
    EXPECT_EQ(io_crc16_ansi_le(0, s, 9), 0xBB3Du);
}

TEST(IoRead, StickyErrorAndDirectReads)
{
    Reader r(10000, 1024);
    r.src.fail_at = 2048;
    r.src.chunk = 1024;
    std::vector<uint8_t> tmp(4000);
    // The bytes that arrived before the failure are returned first; the error comes with the next
    // call and then stays.
    EXPECT_EQ(io_read(r.io, tmp.data(), 4000), 2048);
    EXPECT_EQ(io_read(r.io, tmp.data(), 10), -EIO);
    EXPECT_EQ(r.io->error, -EIO);
    // A single-byte read cannot report an error and gives 0, so callers have to look at io->error.
    EXPECT_EQ(io_read_byte(r.io), 0);

    Reader big(10000, 1024);
    ASSERT_EQ(io_read(big.io, tmp.data(), 4000), 4000);
    EXPECT_EQ(big.src.reads, 1); // larger than the buffer: straight from the callback
    EXPECT_EQ(0, std::memcmp(tmp.data(), big.src.data.data(), 4000));
    const uint8_t *view;
    uint8_t scratch[16];
    // The view may point into the context's buffer instead of scratch, so the data is read through
    // view.
    EXPECT_EQ(io_read_view(big.io, scratch, 16, &view), 16);
    EXPECT_EQ(0, std::memcmp(view, big.src.data.data() + 4000, 16));
}

TEST(IoBuffer, RewindWithProbeDataRereadsFromStart)
{
    Reader r(10000, 1024);
    r.src.chunk = 600;
    uint8_t probe_src[2048];
    // With a 1024-byte buffer the first bytes are gone by now, so the rewind needs the probe copy
    // to serve them again.
    ASSERT_EQ(io_read(r.io, probe_src, 2048), 2048);
    // A mem_alloc block, because the context takes it over on success and clears the caller's
    // pointer.
    auto *probe = static_cast<uint8_t *>(mem_alloc(2048));
    std::memcpy(probe, probe_src, 2048);
    ASSERT_EQ(io_rewind_with_probe_data(r.io, &probe, 2048), 0);
    EXPECT_EQ(probe, nullptr);
    std::vector<uint8_t> all(10000);
    EXPECT_EQ(io_read(r.io, all.data(), 10000), 10000);
    EXPECT_EQ(all, r.src.data);

    Writer w;
    auto *owned = static_cast<uint8_t *>(mem_alloc(16));
    EXPECT_EQ(io_rewind_with_probe_data(w.io, &owned, 16), -EINVAL);
    // Probe data that does not reach the buffer is refused.
    Reader far(10000, 1024);
    ASSERT_EQ(io_seek(far.io, 5000, IO_SEEK_SET), 5000);
    io_read_byte(far.io);
    auto *short_probe = static_cast<uint8_t *>(mem_alloc(16));
    // The probe covers bytes 0 to 15 while the buffer starts at 5000, and the gap could not be
    // filled.
    EXPECT_EQ(io_rewind_with_probe_data(far.io, &short_probe, 16), -EINVAL);
}

TEST(IoBuffer, ReallocKeepsDataAndCallerMemoryIsNotFreed)
{
    uint8_t caller[32];
    MemorySource src;
    src.data = pattern(1000);
    IOContext *io =
        io_alloc_context(caller, sizeof caller, 0, &src, MemorySource::read, nullptr, nullptr);
    ASSERT_NE(io, nullptr);
    // Loads the buffer, so that the reallocation has unread bytes to carry over.
    EXPECT_EQ(io_read_byte(io), src.data[0]);
    ASSERT_EQ(io_realloc_buffer(io, 4096), 0);
    EXPECT_NE(io->buffer, caller);
    uint8_t tmp[100];
    ASSERT_EQ(io_read(io, tmp, 100), 100);
    EXPECT_EQ(0, std::memcmp(tmp, src.data.data() + 1, 100));
    io_free_context(&io); // frees its own grown buffer, not `caller`
    EXPECT_EQ(io, nullptr);
    // A capacity of 16 without any memory behind it is refused.
    EXPECT_EQ(io_alloc_context(nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(IoBuffer, LimitTruncatesToKnownSize)
{
    Reader r(1000);
    ASSERT_EQ(io_seek(r.io, 990, IO_SEEK_SET), 990);
    set_log_level(LOG_QUIET);
    // 1000 - 990 leaves 10 bytes.
    EXPECT_EQ(io_limit(r.io, 100), 10);
    ASSERT_EQ(io_seek(r.io, 1000, IO_SEEK_SET), 1000);
    // At the very end the result is 1, not 0, so it cannot be taken as the number of bytes left.
    EXPECT_EQ(io_limit(r.io, 100), 1);
    EXPECT_EQ(io_limit(r.io, 1), 1);
    set_log_level(LOG_INFO);
}

TEST(IoWrite, SeekBackInsideBufferWritesOneBlock)
{
    Writer w;
    // A placeholder for a length that is filled in after the data, the pattern muxers use.
    io_write_u32be(w.io, 0);
    io_write(w.io, reinterpret_cast<const uint8_t *>("abcdefgh"), 8);
    EXPECT_EQ(io_seek(w.io, 0, IO_SEEK_SET), 0);
    io_write_u32be(w.io, 0x11223344);
    EXPECT_EQ(io_seek(w.io, 12, IO_SEEK_SET), 12);
    io_write_byte(w.io, 'z');
    io_flush(w.io);
    // Neither seek wrote anything out, since both stayed within the buffered bytes: 4 + 8 + 1 = 13
    // in one block.
    ASSERT_EQ(w.sink.writes.size(), 1u);
    EXPECT_EQ(w.sink.writes[0], 13);
    EXPECT_EQ(w.sink.data[0], 0x11);
    EXPECT_EQ(w.sink.data[12], 'z');

    // Flushing while moved back leaves the stream at the logical position.
    io_write(w.io, reinterpret_cast<const uint8_t *>("0123"), 4);
    EXPECT_EQ(io_seek(w.io, 14, IO_SEEK_SET), 14);
    // All four bytes at 13 to 16 go out, although the position is 14. The sink is then at 17, so
    // it has to be moved back before the 'X'.
    io_flush(w.io);
    EXPECT_EQ(io_tell(w.io), 14);
    io_write_byte(w.io, 'X');
    io_flush(w.io);
    EXPECT_EQ(std::string(w.sink.data.begin() + 13, w.sink.data.end()), "0X23");
    // The furthest byte written counts, 13 + 4, not the current position.
    EXPECT_EQ(io_size(w.io), 17);
}

TEST(IoWrite, MarkersAndDirectWrites)
{
    Writer w;
    // Replaces the plain write callback, so each write-out arrives with the kind of data it holds.
    w.io->write_marker_fn = Sink::write_marker;
    io_write_marker(w.io, NOPTS, MarkHeader);
    io_write_byte(w.io, 1);
    io_write_marker(w.io, NOPTS, MarkHeader); // merges
    io_write_byte(w.io, 2);
    io_write_marker(w.io, 0, MarkSyncPoint);
    io_write_byte(w.io, 3);
    io_write_marker(w.io, 1, MarkUnknown); // continues the sync point's data
    io_write_byte(w.io, 4);
    io_write_marker(w.io, NOPTS, MarkTrailer);
    io_write_byte(w.io, 5);
    io_flush(w.io);
    EXPECT_EQ(w.sink.markers, (std::vector<int>{MarkHeader, MarkSyncPoint, MarkTrailer}));
    // A write-out happens where the kind changes: two header bytes, two from the sync point on,
    // one trailer byte.
    EXPECT_EQ(w.sink.writes, (std::vector<int>{2, 2, 1}));

    Writer d;
    // Direct mode passes the caller's data on without collecting it in the buffer, cut at
    // max_packet_size.
    d.io->direct = 1;
    d.io->max_packet_size = 100;
    std::vector<uint8_t> data = pattern(250);
    io_write(d.io, data.data(), 250);
    EXPECT_EQ(d.sink.writes, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(d.sink.data, data);
    EXPECT_EQ(io_tell(d.io), 250);
}

TEST(IoWrite, MemoryWriterKeepsItsBytesAndReportsNoRoom)
{
    uint8_t mem[4];
    IOContext out;
    io_init_memory_writer(&out, mem, sizeof mem);
    io_write_u32be(&out, 0x01020304);
    // The fifth byte has no room. It sets the error and is lost, while the four before it stay as
    // they were.
    io_write_byte(&out, 9);
    EXPECT_EQ(out.error, -ENOSPC);
    EXPECT_EQ(mem[0], 1);
    EXPECT_EQ(mem[3], 4);
}

TEST(IoHostile, NegativeAndHugeSizesAreRefusedOrIgnored)
{
    Reader r(1000);
    uint8_t buf[8];
    EXPECT_EQ(io_read(r.io, buf, -1), -EINVAL);
    EXPECT_EQ(io_read_partial(r.io, buf, 0), 0);
    // The size is rejected first, so the null view pointer does no harm.
    EXPECT_EQ(io_read_view(r.io, buf, -3, nullptr), -EINVAL);
    char line[4];
    EXPECT_EQ(io_get_line(r.io, line, 0), -EINVAL);
    EXPECT_EQ(io_get_str16be(r.io, 10, line, -1), -EINVAL);
    EXPECT_EQ(io_get_str(r.io, -5, line, sizeof line), 0);
    // A negative size for growing or for seeking back asks for nothing and succeeds.
    EXPECT_EQ(io_realloc_buffer(r.io, -1), 0);
    EXPECT_EQ(io_ensure_seekback(r.io, -100), 0);
    EXPECT_EQ(io_seek(r.io, INT64_MIN, IO_SEEK_CUR), -EINVAL);
    uint8_t *probe = static_cast<uint8_t *>(mem_alloc(4));
    EXPECT_EQ(io_rewind_with_probe_data(r.io, &probe, -1), -EINVAL);
    // None of the calls above may have moved the position.
    EXPECT_EQ(io_tell(r.io), 0);

    Writer w;
    io_write(w.io, buf, -1);
    io_fill(w.io, 0, -10);
    EXPECT_EQ(io_tell(w.io), 0);
    // Reading from a write context is an error for the partial read, while io_read just returns no
    // bytes.
    EXPECT_EQ(io_read_partial(w.io, buf, 4), -EINVAL);
    EXPECT_EQ(io_read(w.io, buf, 4), 0);
}

TEST(IoWrite, FlushMarkerWaitsForMinimumAndReallocKeepsWrittenBytes)
{
    Writer w;
    // Two pending bytes are below this, so the first flush marker writes nothing; at four the
    // second one does.
    w.io->min_flush_size = 4;
    io_write_u16be(w.io, 0x0102);
    io_write_marker(w.io, NOPTS, MarkFlush);
    EXPECT_TRUE(w.sink.writes.empty());
    io_write_u16be(w.io, 0x0304);
    // The four pending bytes must move along to the new buffer, or the write-out below would lose
    // them.
    ASSERT_EQ(io_realloc_buffer(w.io, 1024), 0);
    EXPECT_EQ(w.io->buffer_capacity, 1024);
    io_write_marker(w.io, NOPTS, MarkFlush);
    ASSERT_EQ(w.sink.writes, (std::vector<int>{4}));
    EXPECT_EQ(w.sink.data, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Without the matching callbacks both calls report that they are not supported.
    EXPECT_EQ(io_pause(w.io, 1), -ENOSYS);
    EXPECT_EQ(io_seek_time(w.io, 0, 0, 0), -ENOSYS);
}

TEST(IoWrite, StickyWriteErrorKeepsCounting)
{
    struct Failing {
        static int write(void *, const uint8_t *, int) { return -ENOSPC; }
    };
    uint8_t buffer[16];
    IOContext *io =
        io_alloc_context(buffer, sizeof buffer, 1, nullptr, nullptr, Failing::write, nullptr);
    io_fill(io, 1, 40);
    EXPECT_EQ(io->error, -ENOSPC);
    // The position goes on counting all 40 bytes, so a caller's offsets stay consistent, while
    // written_total counts only what the sink accepted.
    EXPECT_EQ(io_tell(io), 40);
    EXPECT_EQ(io->written_total, 0);
    io_free_context(&io);
}

TEST(IoRead, PartialReadsServeTheBufferFirst)
{
    Reader r(5000, 1024);
    r.src.chunk = 300;
    uint8_t tmp[2000];
    // A partial read returns what one call to the source gives, 300 bytes, and does not wait for
    // the 2000 asked for.
    EXPECT_EQ(io_read_partial(r.io, tmp, 2000), 300);
    EXPECT_EQ(io_read_partial(r.io, tmp, 2000), 300);
    EXPECT_EQ(0, std::memcmp(tmp, r.src.data.data() + 300, 300));
    ASSERT_EQ(io_seek(r.io, 4990, IO_SEEK_SET), 4990);
    // Ten bytes are left after 4990; the end is reported only once nothing remains.
    EXPECT_EQ(io_read_partial(r.io, tmp, 2000), 10);
    EXPECT_EQ(io_read_partial(r.io, tmp, 2000), ERR_EOF);
}

TEST(IoReadWrite, LongLinesAndStringsCrossChunks)
{
    std::string text(3000, 'x');
    text += "\nrest";
    // Appended by itself, since a zero inside a string literal would end the append.
    text.push_back('\0');
    text += std::string(2500, 'y');
    IOContext in;
    io_init_memory_reader(&in, reinterpret_cast<const uint8_t *>(text.data()),
                          static_cast<int>(text.size()));
    TextBuffer tb;
    text_buffer_init(&tb, 0, TEXT_BUFFER_UNLIMITED);
    // 3000 characters and the newline, which is kept in the text.
    EXPECT_EQ(io_read_line_to_text(&in, &tb), 3001);
    EXPECT_EQ(std::string(tb.str), std::string(3000, 'x') + "\n");
    EXPECT_EQ(io_read_string_to_text_overwrite(&in, &tb, -1), 4);
    EXPECT_STREQ(tb.str, "rest");
    // The last string has no terminator and ends with the input, but it is still returned whole;
    // only the call after it sees the end.
    EXPECT_EQ(io_read_string_to_text_overwrite(&in, &tb, -1), 2500);
    EXPECT_EQ(std::string(tb.str), std::string(2500, 'y'));
    EXPECT_EQ(io_read_string_to_text_overwrite(&in, &tb, -1), ERR_EOF);
    text_buffer_finalize(&tb, nullptr);

    // A bounded text buffer that cannot hold the line reports it.
    io_init_memory_reader(&in, reinterpret_cast<const uint8_t *>(text.data()),
                          static_cast<int>(text.size()));
    // This mode keeps to the storage inside the struct, which is too small for the 3001-byte line.
    text_buffer_init(&tb, 0, TEXT_BUFFER_INPLACE_ONLY);
    EXPECT_EQ(io_read_line_to_text_overwrite(&in, &tb), -ENOMEM);
    text_buffer_finalize(&tb, nullptr);
}

TEST(IoWrite, IgnoredBoundaryMarkersDoNotSplitWrites)
{
    Writer w;
    w.io->write_marker_fn = Sink::write_marker;
    // The marker is dropped, so the bytes on both sides of it leave in one write of two.
    w.io->ignore_boundary_markers = 1;
    io_write_byte(w.io, 1);
    io_write_marker(w.io, 5, MarkBoundary);
    io_write_byte(w.io, 2);
    io_flush(w.io);
    EXPECT_EQ(w.sink.writes, (std::vector<int>{2}));
    w.io->ignore_boundary_markers = 0;
    io_write_marker(w.io, 5, MarkBoundary);
    io_write_byte(w.io, 3);
    io_flush(w.io);
    EXPECT_EQ(w.sink.markers.back(), MarkBoundary);
    EXPECT_EQ(w.io->current_marker, MarkUnknown); // used up by the write-out
}

} // namespace
