#include "format/io/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/io/io_context.h"
#include "format/io/url.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;

std::vector<uint8_t> numbered(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
    return v;
}

// Writes a numbered chunk to `out` and appends it to what the file should hold.
void write_chunk(IOContext *out, std::vector<uint8_t> &expected, size_t size, unsigned seed)
{
    const std::vector<uint8_t> chunk = numbered(size, seed);
    io_write(out, chunk.data(), static_cast<int>(chunk.size()));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
}

// A file output written through its thread in writes of every size, small, block-sized and
// larger, with seeks back to patch earlier bytes and a size query on the way, as muxers that
// rewrite their header do: the file holds exactly what a plain writer would have left.
TEST(WriteBehind, FileOutputKeepsOrderAcrossSeeksAndSizes)
{
    TempDir dir;
    const std::string path = dir.file("out.bin");
    IOContext *out = nullptr;
    ASSERT_EQ(io_open(&out, path.c_str(), URL_FLAG_WRITE, nullptr, nullptr), 0);
    std::vector<uint8_t> expected;
    const size_t sizes[] = {1, 4096, 100, 262144, 262145, 7, 1000000, 3, 524288, 65536};
    unsigned seed = 0;
    for (size_t size : sizes)
        write_chunk(out, expected, size, seed++);
    io_flush(out);
    EXPECT_EQ(io_size(out), static_cast<int64_t>(expected.size()));
    const uint8_t patch[] = {0xde, 0xad, 0xbe, 0xef};
    for (int64_t at : {int64_t{2}, int64_t{300000}, static_cast<int64_t>(expected.size()) - 4}) {
        ASSERT_EQ(io_seek(out, at, IO_SEEK_SET), at);
        io_write(out, patch, sizeof patch);
        std::memcpy(expected.data() + at, patch, sizeof patch);
    }
    const auto end = static_cast<int64_t>(expected.size());
    ASSERT_EQ(io_seek(out, end, IO_SEEK_SET), end);
    io_write(out, patch, sizeof patch);
    expected.insert(expected.end(), patch, patch + sizeof patch);
    EXPECT_EQ(io_close(out), 0);
    EXPECT_EQ(read_bytes(path), expected);
}

// A muxer that reads its own output back (to move data within it) finds everything it handed
// over, although the output is still open and its writes may not have reached the file yet.
TEST(WriteBehind, ReaderOfAnOpenOutputSeesWhatWasWritten)
{
    TempDir dir;
    const std::string path = dir.file("open.bin");
    IOContext *out = nullptr;
    ASSERT_EQ(io_open(&out, path.c_str(), URL_FLAG_WRITE, nullptr, nullptr), 0);
    std::vector<uint8_t> written;
    for (unsigned i = 0; i < 6; i++)
        write_chunk(out, written, 300000, i);
    io_flush(out);
    IOContext *in = nullptr;
    ASSERT_EQ(io_open(&in, path.c_str(), URL_FLAG_READ, nullptr, nullptr), 0);
    std::vector<uint8_t> back(written.size() + 1);
    EXPECT_EQ(io_read(in, back.data(), static_cast<int>(back.size())),
              static_cast<int>(written.size()));
    back.pop_back();
    EXPECT_EQ(back, written);
    io_close(in);
    EXPECT_EQ(io_close(out), 0);
}

// A write that fails on the thread comes back from the calls after it, and from the last one.
TEST(WriteBehind, FailedWriteIsReportedByLaterCalls)
{
    TempDir dir;
    const std::string path = dir.file("ro.bin");
    zm::test::write_file(path, std::vector<uint8_t>(10));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteBehind *wb = write_behind_start(fd, 0);
    ASSERT_NE(wb, nullptr);
    const std::vector<uint8_t> data(5000, 1);
    const int first = write_behind_write(wb, data.data(), static_cast<int>(data.size()));
    EXPECT_TRUE(first == 5000 || first == -EBADF) << first;
    EXPECT_EQ(write_behind_drain(wb), -EBADF);
    EXPECT_EQ(write_behind_write(wb, data.data(), 10), -EBADF);
    EXPECT_EQ(write_behind_stop(&wb), -EBADF);
    EXPECT_EQ(wb, nullptr);
    EXPECT_EQ(write_behind_stop(&wb), 0);
    ::close(fd);
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(10));
}

// More data than all blocks together hold, from a producer faster than the disk: the writer
// waits for free blocks and nothing is lost or reordered.
TEST(WriteBehind, ProducerWaitsForBlocksAndLosesNothing)
{
    TempDir dir;
    const std::string path = dir.file("many.bin");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Small system writes make the thread the slow side.
    WriteBehind *wb = write_behind_start(fd, 512);
    ASSERT_NE(wb, nullptr);
    std::vector<uint8_t> expected;
    for (unsigned i = 0; i < 400; i++) {
        const std::vector<uint8_t> chunk = numbered(1000 + i * 37, i);
        ASSERT_EQ(write_behind_write(wb, chunk.data(), static_cast<int>(chunk.size())),
                  static_cast<int>(chunk.size()));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(write_behind_stop(&wb), 0);
    ::close(fd);
    EXPECT_EQ(read_bytes(path), expected);
}

} // namespace
