/*
 * Exercises the URL layer from name lookup to close, at two levels: io_open gives a buffered
 * IOContext, and zmurl_open or urlctx_create gives the raw URLContext that sits beneath it. A URL
 * is first resolved to a protocol, then checked against white and black lists, then given its
 * options, and after that it transfers data. Options that were recognised leave the caller's
 * dictionary, so several tests look at what remains in it. The tests work on real files, FIFOs and
 * pipes that they set up themselves, and share no fixture. LogCapture changes the global log
 * level, so it must be alive before the call whose message is checked.
 */
#include "format/io/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format/io/io_context.h"
#include "format/io/protocols.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// Keeps every message at any level while the global level is set to `level`.
struct LogCapture : zm::test::LogCapture {
    // The level passed here goes to the global setting alone; what the capture keeps is governed
    // by kEveryLevel, so the two can differ.
    explicit LogCapture(int level = LOG_DEBUG)
        : zm::test::LogCapture(
              {.max_level = zm::test::LogCaptureOptions::kEveryLevel, .set_level = level})
    {
    }
    static bool has(const char *part) { return contains(part); }
};

using zm::test::TempDir;

// Test bytes that reveal a wrong offset. The factor 13 makes neighbours differ and repeats after
// 256 bytes; adding i >> 9 shifts the values by one from one 512-byte block to the next, so the
// whole sequence repeats only after 131072 bytes. Offset 512, for example, gives 6656 + 1, which
// is 1 as a byte, where offset 0 gives 0.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return v;
}

using zm::test::write_file;

TEST(UrlResolution, SchemesPathsAndNestedNames)
{
    // Held in a named string because the table stores just its c_str() pointer, which must stay
    // valid through the loop.
    const std::string long_scheme = std::string(200, 'a') + ":x";
    struct Case {
        const char *url;
        const char *protocol;
    };
    // A colon counts as the end of a scheme only when what precedes it looks like one: "/tmp/a:b"
    // is a path. Matching is case-sensitive, so "HTTP" finds nothing while "http" does. The part
    // before a plus sign selects crypto, yet "tcp+udp" matches nothing, so the nested form is not
    // open to every name.
    const Case cases[] = {
        {"movie.mkv", "file"},
        {"/tmp/a:b", "file"},
        {"file:movie.mkv", "file"},
        {"file,1.nut", "file"},
        {"pipe:", "pipe"},
        {"pipe:3", "pipe"},
        {"fd:", "fd"},
        {"http://example.com/a", "http"},
        {"crypto+file:x", "crypto"},
        {"subfile,,start,1,:x", "subfile"},
        {"tcp+udp://x", nullptr},
        {"HTTP://x", nullptr},
        {"nosuch:x", nullptr},
        {":x", nullptr},
        {long_scheme.c_str(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const char *name = io_find_protocol_name(c.url);
        if (c.protocol)
            EXPECT_STREQ(name, c.protocol);
        else
            EXPECT_EQ(name, nullptr);
    }
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(io_find_protocol_name("https://x"), nullptr);
    EXPECT_TRUE(log.has("https or dtls protocol not found"));
    // An unknown scheme has an error of its own, distinct from the -ENOSYS that a listed but
    // unimplemented protocol such as http returns in the next test.
    IOContext *io;
    EXPECT_EQ(io_open(&io, "nosuch:x", URL_FLAG_READ, nullptr, nullptr), ERR_PROTOCOL_NOT_FOUND);
}

TEST(UrlProtocols, ListKeepsEveryNameAndUnimplementedOnesFailWithEnosys)
{
    int count = 0;
    // The list has no stored length; a null entry ends it.
    for (const ProtocolDescriptor *const *p = protocol_list(); *p; p++)
        count++;
    // A fixed number, repeated for the unfiltered list in the whitelist test. Adding or removing a
    // protocol means changing both.
    EXPECT_EQ(count, 30);
    std::set<std::string> writers;
    // The iterator starts as null and is null again when the names run out, which the check below
    // confirms, so the same variable could start another round.
    void *it = nullptr;
    while (const char *name = io_enum_protocols(&it, 1))
        writers.insert(name);
    EXPECT_TRUE(writers.count("file") && writers.count("pipe") && writers.count("icecast"));
    EXPECT_FALSE(writers.count("data"));
    EXPECT_EQ(it, nullptr);
    ASSERT_NE(io_protocol_class("file"), nullptr);
    EXPECT_STREQ(io_protocol_class("file")->name, "file");
    EXPECT_EQ(io_protocol_class("http"), nullptr);

    LogCapture log(LOG_ERROR);
    // Left unset on purpose of the check below: a failed open must itself write null into the
    // pointer.
    IOContext *io;
    EXPECT_EQ(io_open(&io, "http://example.com/", URL_FLAG_READ, nullptr, nullptr), -ENOSYS);
    EXPECT_EQ(io, nullptr);
    EXPECT_TRUE(log.has("'http' is not implemented"));
    // The direction matters too: icecast is among the writers listed above, and opening it for
    // reading gives -EIO with a message of its own, not the -ENOSYS of the http case. The data
    // protocol, absent from the writers, fails the same way for writing.
    EXPECT_EQ(io_open(&io, "icecast://x", URL_FLAG_READ, nullptr, nullptr), -EIO);
    EXPECT_TRUE(log.has("Impossible to open the 'icecast' protocol for reading"));
    EXPECT_EQ(io_open(&io, "data:abc", URL_FLAG_WRITE, nullptr, nullptr), -EIO);
    EXPECT_EQ(url_delete("ftp://host/x"), -ENOSYS);
}

TEST(UrlLists, WhitelistBlacklistAndInheritance)
{
    TempDir dir;
    const std::string path = dir.file("in.bin");
    write_file(path, pattern(100));
    IOContext *io;
    {
        LogCapture log(LOG_ERROR);
        // The whitelist is the argument before the blacklist. Its refusal, -EINVAL, comes ahead of
        // the -ENOSYS that http gives when no list is in the way.
        EXPECT_EQ(
            io_open_whitelisted(&io, "http://x/", URL_FLAG_READ, nullptr, nullptr, "file", nullptr),
            -EINVAL);
        EXPECT_TRUE(log.has("Protocol 'http' not on whitelist 'file'!"));
        // The path carries no scheme, so the blacklist must be compared with the resolved protocol
        // name and not with the text of the URL.
        EXPECT_EQ(io_open_whitelisted(&io, path.c_str(), URL_FLAG_READ, nullptr, nullptr, nullptr,
                                      "file,pipe"),
                  -EINVAL);
        EXPECT_TRUE(log.has("Protocol 'file' on blacklist 'file,pipe'!"));
    }
    // Without a whitelist a file adopts its default, and a connection opened through it inherits
    // it.
    URLContext *file;
    ASSERT_EQ(
        zmurl_open(&file, path.c_str(), URL_FLAG_READ, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    EXPECT_STREQ(file->protocol_whitelist, "file,crypto,data");
    URLContext *nested;
    // The last argument is the parent connection. The call names no list, so the refusal of http
    // can come only from the parent's "file,crypto,data"; the file URL opened next passes the same
    // list.
    EXPECT_EQ(
        zmurl_open(&nested, "http://x/", URL_FLAG_READ, nullptr, nullptr, nullptr, nullptr, file),
        -EINVAL);
    EXPECT_EQ(nested, nullptr);
    ASSERT_EQ(zmurl_open(&nested, ("file:" + path).c_str(), URL_FLAG_READ, nullptr, nullptr,
                         nullptr, nullptr, file),
              0);
    urlctx_close(&nested);
    urlctx_close(&file);

    // An explicit list that contradicts the options is refused, not asserted.
    Dictionary *opts = nullptr;
    dict_set(&opts, "protocol_whitelist", "file", 0);
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(
            io_open_whitelisted(&io, path.c_str(), URL_FLAG_READ, nullptr, &opts, "pipe", nullptr),
            -EINVAL);
    }
    // The dictionary is filled again right away through the same variable, which relies on
    // dict_free leaving an empty one behind.
    dict_free(&opts);
    dict_set(&opts, "protocol_whitelist", "file,pipe", 0);
    dict_set(&opts, "unknown_key", "1", 0);
    // One entry is an option and is consumed, the other is unknown. The open succeeds all the
    // same, and it is up to the caller to notice the leftover.
    ASSERT_EQ(io_open(&io, path.c_str(), URL_FLAG_READ, nullptr, &opts), 0);
    EXPECT_STREQ(io->protocol_whitelist, "file,pipe");
    EXPECT_EQ(dict_count(opts), 1); // what was not an option stays for the caller
    EXPECT_NE(dict_get(opts, "unknown_key", nullptr, 0), nullptr);
    EXPECT_EQ(io_close(io), 0);
    dict_free(&opts);

    // The result follows the order of the protocol list, not that of the whitelist, hence fd
    // before file. The array ends with null and belongs to the caller, who frees the array but not
    // the descriptors it points to.
    const ProtocolDescriptor **list = protocols_filtered("file,pipe,fd", "pipe");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    EXPECT_STREQ(list[0]->name, "fd");
    EXPECT_STREQ(list[1]->name, "file");
    EXPECT_EQ(list[2], nullptr);
    mem_free(list);
    list = protocols_filtered("", nullptr);
    int n = 0;
    while (list[n])
        n++;
    EXPECT_EQ(n, 30);
    mem_free(list);
}

// Inline options are parsed when the context is created, so their values and errors can be tested
// without connecting, which subfile answers with -ENOSYS.
TEST(UrlInlineOptions, OnlyForSubfile)
{
    URLContext *h;
    // The options stand between the scheme and the colon as key,value pairs, with a comma also
    // after the last value. Here start,100 and end,200 are read and cut out, which leaves
    // "subfile:in.nut" as the filename.
    ASSERT_EQ(urlctx_create(&h, "subfile,,start,100,end,200,:in.nut", URL_FLAG_READ, nullptr), 0);
    // Mirrors the beginning of the protocol's private data: the class pointer, then two 64-bit
    // offsets. The cast below reads through this layout, so a change of those fields in the
    // protocol must be repeated here.
    struct Subfile {
        const Class *cls;
        int64_t start, end;
    };
    auto *priv = static_cast<Subfile *>(h->priv_data);
    EXPECT_EQ(priv->start, 100);
    EXPECT_EQ(priv->end, 200);
    EXPECT_STREQ(h->filename, "subfile:in.nut");
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(urlctx_connect(h, nullptr), -ENOSYS);
    }
    urlctx_close(&h);

    LogCapture log(LOG_ERROR);
    EXPECT_EQ(urlctx_create(&h, "subfile,,bogus,1,:in.nut", URL_FLAG_READ, nullptr), -EINVAL);
    EXPECT_TRUE(log.has("Key 'bogus' not found."));
    EXPECT_TRUE(log.has("Error parsing options string"));
    // Without the comma before the colon the last pair is not closed, and the string is refused.
    // The next line has the right form but a value that is no number.
    EXPECT_EQ(urlctx_create(&h, "subfile,,start,1:in.nut", URL_FLAG_READ, nullptr), -EINVAL);
    EXPECT_EQ(urlctx_create(&h, "subfile,,start,x,:in.nut", URL_FLAG_READ, nullptr), -EINVAL);
    EXPECT_EQ(h, nullptr);
    // A comma in a plain path is just a path.
    ASSERT_EQ(urlctx_create(&h, "file,1.nut", URL_FLAG_READ, nullptr), 0);
    EXPECT_STREQ(h->filename, "file,1.nut");
    urlctx_close(&h);
}

// Writes 600000 patterned bytes through the buffered layer, then reopens the same file to compare
// bytes after seeks and finally the whole content. The first close must come before the reopening,
// since it writes out what is still buffered.
TEST(FileProtocol, WriteBlockSizesAndReadBackWithSeeks)
{
    TempDir dir;
    const std::string path = dir.file("out.bin");
    const std::vector<uint8_t> data = pattern(600000);
    IOContext *out;
    ASSERT_EQ(io_open(&out, path.c_str(), URL_FLAG_WRITE, nullptr, nullptr), 0);
    EXPECT_EQ(out->min_flush_size, FILE_MIN_WRITE_SIZE);
    EXPECT_EQ(out->max_packet_size, FILE_MIN_WRITE_SIZE);
    EXPECT_EQ(out->buffer_capacity, FILE_MIN_WRITE_SIZE);
    // Page-aligned, for the kernel's copies into its cache.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out->buffer) % 4096, 0u);
    io_write(out, data.data(), static_cast<int>(data.size()));
    {
        // The statistics are logged while the context closes, so the capture has to exist before
        // io_close.
        LogCapture log(LOG_VERBOSE);
        EXPECT_EQ(io_close(out), 0);
        // Three writeouts mean full blocks with a shorter last one: the count depends on the write
        // block size, and a block smaller than 200000 bytes would need a fourth.
        EXPECT_TRUE(log.has("Statistics: 600000 bytes written, 0 seeks, 3 writeouts"));
    }

    Dictionary *opts = nullptr;
    dict_set(&opts, "pkt_size", "4096", 0);
    ASSERT_EQ(io_open(&out, dir.file("small.bin").c_str(), URL_FLAG_WRITE, nullptr, &opts), 0);
    EXPECT_EQ(out->min_flush_size, 4096);
    // The one entry was recognised and taken out, and a dictionary emptied this way becomes null,
    // so there is nothing to free.
    EXPECT_EQ(opts, nullptr);
    io_close(out);

    IOContext *in;
    ASSERT_EQ(io_open(&in, ("file:" + path).c_str(), URL_FLAG_READ, nullptr, nullptr), 0);
    EXPECT_EQ(in->seekable, IO_SEEKABLE_NORMAL);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(in->buffer) % 4096, 0u);
    // A regular file is read in large blocks; the buffer size is no packet size.
    EXPECT_EQ(in->buffer_capacity, FILE_READ_BUFFER_SIZE);
    EXPECT_EQ(in->max_packet_size, 0);
    EXPECT_EQ(io_size(in), 600000);
    struct Step {
        int64_t target;
    };
    // The order mixes short and long jumps in both directions, because a target may lie in the
    // buffer or need a real seek. Offset 599999 is the last byte of the file.
    const Step steps[] = {{10}, {5}, {40000}, {500000}, {1000}, {599999}, {0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.target);
        ASSERT_EQ(io_seek(in, s.target, IO_SEEK_SET), s.target);
        EXPECT_EQ(io_read_byte(in), data[s.target]);
    }
    EXPECT_EQ(io_seek(in, 0, IO_SEEK_END), -EINVAL);
    std::vector<uint8_t> back(data.size());
    // The loop ended by reading the byte at offset 0, which left the position at 1. The full
    // comparison needs to start from 0 again.
    ASSERT_EQ(io_seek(in, 0, IO_SEEK_SET), 0);
    EXPECT_EQ(io_read(in, back.data(), static_cast<int>(back.size())), 600000);
    EXPECT_EQ(back, data);
    {
        LogCapture log(LOG_VERBOSE);
        EXPECT_EQ(io_close(in), 0);
        EXPECT_TRUE(log.has(" bytes read, ")) << log.text();
        EXPECT_FALSE(log.has("writeouts"));
    }
}

TEST(FileProtocol, CheckDeleteMoveAndListing)
{
    TempDir dir;
    const std::string ro = dir.file("ro.bin");
    write_file(ro, pattern(10));
    chmod(ro.c_str(), 0444);
    // The superuser may write anything, so only the read bit is certain there.
    EXPECT_EQ(io_check(ro.c_str(), URL_FLAG_READ_WRITE),
              geteuid() == 0 ? URL_FLAG_READ_WRITE : URL_FLAG_READ);
    EXPECT_EQ(io_check(dir.file("missing").c_str(), URL_FLAG_READ), -ENOENT);
    EXPECT_EQ(io_check("pipe:", URL_FLAG_WRITE), URL_FLAG_WRITE);

    const std::string sub = dir.file("sub");
    mkdir(sub.c_str(), 0755);
    // Source and destination are resolved separately, so a URL with the file scheme and a bare
    // path count as the same protocol. The later move to "pipe:1" crosses protocols and is
    // refused.
    ASSERT_EQ(url_move(("file:" + ro).c_str(), dir.file("moved.bin").c_str()), 0);
    EXPECT_EQ(access(dir.file("moved.bin").c_str(), F_OK), 0);
    EXPECT_EQ(url_move(dir.file("moved.bin").c_str(), "pipe:1"), -ENOSYS);

    IoDirContext *d;
    ASSERT_EQ(io_open_dir(&d, ("file:" + dir.path()).c_str(), nullptr), 0);
    std::set<std::string> names;
    DirectoryEntry *e;
    // The end of the directory is reported as success with a null entry, so both conditions are
    // needed. Entries handed out belong to the caller, who frees them one at a time.
    while (io_read_dir(d, &e) == 0 && e) {
        names.insert(e->name);
        if (!std::strcmp(e->name, "sub")) {
            EXPECT_EQ(e->type, DIR_ENTRY_DIRECTORY);
        }
        if (!std::strcmp(e->name, "moved.bin")) {
            EXPECT_EQ(e->type, DIR_ENTRY_FILE);
            EXPECT_EQ(e->size, 10);
            // The mode set on ro.bin before the move is still there under the new name.
            EXPECT_EQ(e->filemode, 0444);
            EXPECT_GT(e->modification_timestamp, 0);
        }
        io_free_dir_entry(&e);
    }
    // An exact comparison: "." and ".." must not be reported, and the old name ro.bin must be
    // gone.
    EXPECT_EQ(names, (std::set<std::string>{"moved.bin", "sub"}));
    EXPECT_EQ(io_close_dir(&d), 0);
    EXPECT_EQ(io_open_dir(&d, "pipe:", nullptr), -ENOSYS);

    // The same call removes a directory, which is empty here, and a regular file.
    EXPECT_EQ(url_delete(sub.c_str()), 0);
    EXPECT_EQ(url_delete(("file:" + dir.file("moved.bin")).c_str()), 0);
    EXPECT_EQ(access(dir.file("moved.bin").c_str(), F_OK), -1);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(file_rename(dir.file("none").c_str(), dir.file("other").c_str(), nullptr), -ENOENT);
    EXPECT_TRUE(log.has("failed to rename file"));
}

// With follow set, the end of the file means waiting for more. The first read returns the 100
// bytes present although 200 were asked for, the second the 3 appended ones, and the third gets
// nothing until rw_timeout runs out and gives -EIO. The size is refused with -ENOSYS in this mode.
TEST(FileProtocol, FollowReturnsAppendedDataAndTimesOut)
{
    TempDir dir;
    const std::string path = dir.file("grow.bin");
    write_file(path, pattern(100));
    Dictionary *opts = nullptr;
    dict_set(&opts, "follow", "1", 0);
    dict_set(&opts, "rw_timeout", "50000", 0);
    URLContext *h;
    ASSERT_EQ(
        zmurl_open(&h, path.c_str(), URL_FLAG_READ, nullptr, &opts, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(h->rw_timeout, 50000);
    uint8_t buf[200];
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), 100);
    FILE *f = std::fopen(path.c_str(), "ab");
    std::fputs("xyz", f);
    // Closing flushes the stdio buffer; without it the three bytes might not be in the file when
    // the next read looks for them.
    std::fclose(f);
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), 3);
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), -EIO);
    EXPECT_EQ(urlctx_seek(h, 0, IO_SEEK_SIZE), -ENOSYS);
    urlctx_close(&h);
}

int always_interrupt(void *)
{
    return 1;
}

TEST(UrlTransfer, InterruptAndHostileSizes)
{
    TempDir dir;
    const std::string path = dir.file("a.bin");
    write_file(path, pattern(100));
    const InterruptCallback stop = {always_interrupt, nullptr};
    URLContext *h;
    // The open goes through although the callback asks to stop at once; for this regular file the
    // interrupt shows up in the read.
    ASSERT_EQ(
        zmurl_open(&h, path.c_str(), URL_FLAG_READ, &stop, nullptr, nullptr, nullptr, nullptr), 0);
    uint8_t buf[16];
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), ERR_EXIT);
    // Clearing the callback makes the same connection usable again, so the interrupted read did no
    // lasting damage and consumed nothing that the size checks depend on.
    h->interrupt = {};
    EXPECT_EQ(urlctx_read(h, buf, 0), 0);
    EXPECT_EQ(urlctx_read(h, buf, -5), 0);
    EXPECT_EQ(zmurl_write(h, buf, 1), -EIO);
    EXPECT_EQ(urlctx_read_full(h, buf, sizeof buf), 16);
    EXPECT_EQ(urlctx_size(h), 100);
    EXPECT_EQ(urlctx_file_handle(h) >= 0, true);
    int *handles;
    int count;
    // The array is allocated for the caller and must be freed, but the descriptors in it still
    // belong to the connection.
    ASSERT_EQ(urlctx_file_handles(h, &handles, &count), 0);
    EXPECT_EQ(count, 1);
    mem_free(handles);
    EXPECT_EQ(urlctx_shutdown(h, 0), -ENOSYS);
    EXPECT_EQ(urlctx_short_seek(h), -ENOSYS);
    URLContext *client = nullptr;
    EXPECT_EQ(urlctx_accept(h, &client), -EBADF);
    urlctx_close(&h);

    ASSERT_EQ(zmurl_open(&h, dir.file("w.bin").c_str(), URL_FLAG_WRITE, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              0);
    // One byte more than the packet limit. The raw layer refuses such a write as a whole, whereas
    // io_write in the earlier test accepts 600000 bytes and splits them.
    std::vector<uint8_t> big(FILE_MIN_WRITE_SIZE + 1);
    EXPECT_EQ(zmurl_write(h, big.data(), static_cast<int>(big.size())), -EIO);
    EXPECT_EQ(urlctx_read(h, buf, 1), -EIO);
    urlctx_close(&h);
}

// Lets a set number of polls pass, then asks to stop. Starting from 3, the counter becomes 2, 1
// and 0, which return false, and the fourth call makes it -1 and returns true. An open that ends
// this way must have polled repeatedly.
int interrupt_after_calls(void *opaque)
{
    return --*static_cast<int *>(opaque) < 0;
}

// Opening a FIFO waits for its other end in the kernel; the interrupt callback must still end
// the wait. A FIFO with data opens and reads as before.
TEST(FileProtocol, FifoOpensWaitWithinReachOfTheInterrupt)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int flags : {URL_FLAG_READ, URL_FLAG_WRITE}) {
        SCOPED_TRACE(flags);
        // Declared inside the loop so that reading and writing both start with three polls.
        int calls = 3;
        const InterruptCallback stop = {interrupt_after_calls, &calls};
        URLContext *h = nullptr;
        EXPECT_EQ(zmurl_open(&h, fifo.c_str(), flags, &stop, nullptr, nullptr, nullptr, nullptr),
                  ERR_EXIT);
        EXPECT_EQ(h, nullptr);
    }
    // The other end is there and holds data: both opens go through without waiting.
    const int other = open(fifo.c_str(), O_RDWR);
    // On Linux, opening a FIFO with O_RDWR does not wait and counts as both ends, so this one
    // descriptor serves as writer for the first open below and as reader for the second.
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "abc", 3), 3);
    URLContext *h = nullptr;
    ASSERT_EQ(
        zmurl_open(&h, fifo.c_str(), URL_FLAG_READ, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    uint8_t buf[3];
    EXPECT_EQ(urlctx_read_full(h, buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    // However the open waited, the caller gets a blocking descriptor, as it did not pass
    // URL_FLAG_NONBLOCK.
    EXPECT_EQ(fcntl(urlctx_file_handle(h), F_GETFL) & O_NONBLOCK, 0);
    urlctx_close(&h);
    ASSERT_EQ(
        zmurl_open(&h, fifo.c_str(), URL_FLAG_WRITE, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    urlctx_close(&h);
    close(other);
}

TEST(PipeProtocol, ReadsDescriptorsAndSeeksOnlyForward)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> data = pattern(40000);
    // Nobody reads yet, so the data must fit into the pipe or this write would block the test.
    // 40000 bytes fit the usual Linux capacity of 65536.
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // With the last write end closed, the reader meets the end after 40000 bytes instead of
    // waiting for more.
    close(fds[1]);
    IOContext *in;
    const std::string url = "pipe:" + std::to_string(fds[0]);
    ASSERT_EQ(io_open(&in, url.c_str(), URL_FLAG_READ, nullptr, nullptr), 0);
    close(fds[0]); // the context reads its own duplicate
    EXPECT_EQ(in->seekable, 0);
    EXPECT_EQ(in->buffer_capacity, 2 * DEFAULT_IO_BUFFER_SIZE);
    // Requested before the first read, so that the 20001 bytes consumed next are kept and offset
    // 100 stays within reach.
    ASSERT_EQ(io_ensure_seekback(in, 30000), 0);
    EXPECT_EQ(io_seek(in, 20000, IO_SEEK_SET), 20000); // forward by reading
    EXPECT_EQ(io_read_byte(in), data[20000]);
    EXPECT_EQ(io_seek(in, 100, IO_SEEK_SET), 100); // kept for seeking back
    EXPECT_EQ(io_read_byte(in), data[100]);
    EXPECT_EQ(io_size(in), -ENOSYS);
    std::vector<uint8_t> rest(40000);
    // The position is 101 after the seek to 100 and one byte read, so a request for 40000 bytes
    // gets the remaining 39899.
    EXPECT_EQ(io_read(in, rest.data(), 40000), 40000 - 101);
    EXPECT_TRUE(io_at_end(in));
    EXPECT_EQ(io_close(in), 0);

    LogCapture log(LOG_ERROR);
    EXPECT_EQ(io_open(&in, "pipe:3x", URL_FLAG_READ, nullptr, nullptr), -EINVAL);
    EXPECT_EQ(io_open(&in, "pipe:-1", URL_FLAG_READ, nullptr, nullptr), -EINVAL);
    // Too large for an int, so it is refused while parsing, like trailing text and a negative
    // number. The next value parses well and fails later with -EBADF, because no such descriptor
    // is open.
    EXPECT_EQ(io_open(&in, "pipe:99999999999", URL_FLAG_READ, nullptr, nullptr), -EINVAL);
    EXPECT_EQ(io_open(&in, "pipe:987654", URL_FLAG_READ, nullptr, nullptr), -EBADF);
}

// A pipe holding `data`, opened for reading through the buffered layer.
IOContext *open_pipe_with(const std::vector<uint8_t> &data)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    // The seek table puts in 200000 bytes before anything reads them. The usual 65536-byte pipe
    // would block that write for good, so the capacity is raised to 1 MiB.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    if (write(fds[1], data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return nullptr;
    close(fds[1]);
    // The result of io_open is not looked at; the pointer stays null on failure, and callers test
    // that.
    IOContext *in = nullptr;
    io_open(&in, ("pipe:" + std::to_string(fds[0])).c_str(), URL_FLAG_READ, nullptr, nullptr);
    close(fds[0]);
    return in;
}

TEST(PipeProtocol, SeekTable)
{
    const std::vector<uint8_t> data = pattern(200000);
    struct Case {
        const char *what;
        int64_t first_read;
        int64_t target;
        int whence;
        int64_t expect;
    };
    // Non-negative expectations are the resulting offsets: 1000 bytes read plus 500 relative gives
    // 1500. After 70000 bytes offset 10 has left the buffer, and a pipe cannot fetch it again.
    // 300000 lies beyond the 200000 bytes available, so reading forward hits the end.
    const Case cases[] = {
        {"inside the buffer", 1000, 10, IO_SEEK_SET, 10},
        {"forward by reading", 1000, 150000, IO_SEEK_SET, 150000},
        {"relative forward", 1000, 500, IO_SEEK_CUR, 1500},
        {"back before the buffer", 70000, 10, IO_SEEK_SET, -ENOSYS},
        {"from the end", 10, 0, IO_SEEK_END, -EINVAL},
        {"past the end", 10, 300000, IO_SEEK_SET, ERR_EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new pipe for each case, since its data can be read just once.
        IOContext *in = open_pipe_with(data);
        ASSERT_NE(in, nullptr);
        std::vector<uint8_t> tmp(c.first_read);
        ASSERT_EQ(io_read(in, tmp.data(), static_cast<int>(tmp.size())), c.first_read);
        EXPECT_EQ(io_seek(in, c.target, c.whence), c.expect);
        if (c.expect >= 0) {
            EXPECT_EQ(io_read_byte(in), data[c.expect]);
        }
        EXPECT_EQ(io_size(in), -ENOSYS);
        io_close(in);
    }
}

TEST(PipeProtocol, StandardDescriptorsAndFdOption)
{
    URLContext *h;
    ASSERT_EQ(zmurl_open(&h, "pipe:", URL_FLAG_WRITE, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // A writing "pipe:" without a number means standard output. The descriptor numbers may differ,
    // so the inodes are compared to show that both lead to the same object.
    struct stat a, b;
    fstat(urlctx_file_handle(h), &a);
    fstat(STDOUT_FILENO, &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_TRUE(fcntl(urlctx_file_handle(h), F_GETFD) & FD_CLOEXEC);
    urlctx_close(&h);

    TempDir dir;
    const std::string path = dir.file("f.bin");
    write_file(path, pattern(1000));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Dictionary *opts = nullptr;
    dict_set_int(&opts, "fd", fd, 0);
    IOContext *in;
    ASSERT_EQ(io_open(&in, "fd:", URL_FLAG_READ, nullptr, &opts), 0);
    // The size and data checks below still work after this, so the context holds a duplicate and
    // the caller remains owner of the original.
    close(fd);
    EXPECT_EQ(in->seekable, IO_SEEKABLE_NORMAL); // a regular file behind the descriptor
    EXPECT_EQ(io_size(in), 1000);
    EXPECT_EQ(io_seek(in, 500, IO_SEEK_SET), 500);
    EXPECT_EQ(io_read_byte(in), pattern(1000)[500]);
    EXPECT_EQ(io_close(in), 0);

    LogCapture log(LOG_ERROR);
    EXPECT_EQ(io_open(&in, "fd:5", URL_FLAG_READ, nullptr, nullptr), -EINVAL);
    EXPECT_TRUE(
        log.has("Doesn't support pass file descriptor via URL, please set it via -fd {num}"));
}

TEST(UrlOptions, NestedOpensInheritAndCopyConnectionOptions)
{
    TempDir dir;
    const std::string path = dir.file("a.bin");
    write_file(path, pattern(10));
    Dictionary *opts = nullptr;
    // The two options live at different levels: rw_timeout in the URLContext, blocksize in the
    // protocol's private data. One dictionary sets both and ends up empty, but io_copy_url_options
    // later hands on rw_timeout alone.
    dict_set(&opts, "rw_timeout", "123", 0);
    dict_set(&opts, "blocksize", "7", 0);
    IOContext *io;
    ASSERT_EQ(io_open(&io, path.c_str(), URL_FLAG_READ, nullptr, &opts), 0);
    EXPECT_EQ(opts, nullptr);
    URLContext *h = url_context_of(io);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rw_timeout, 123);
    Dictionary *copied = nullptr;
    ASSERT_EQ(io_copy_url_options(io, &copied), 0);
    EXPECT_EQ(dict_count(copied), 1);
    const DictionaryEntry *e = dict_get(copied, "rw_timeout", nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "123");
    dict_free(&copied);
    // Option searches reach the protocol's own options through the connection.
    char *text = nullptr;
    ASSERT_EQ(opt_get(io, "blocksize", SEARCH_CHILDREN, &text), 0);
    EXPECT_STREQ(text, "7");
    mem_free(text);
    std::vector<std::string> classes;
    void *iter = nullptr;
    while (const Class *c = child_class_next(&url_context_class, &iter))
        classes.push_back(c->name);
    EXPECT_EQ(classes, (std::vector<std::string>{"fd", "file", "pipe", "subfile"}));
    // Another class needs a fresh iteration, so the iterator goes back to null. The buffered
    // context has the connection class as its single child, and that is the path by which the
    // blocksize search above got through.
    iter = nullptr;
    ASSERT_EQ(child_class_next(&io_context_class, &iter), &url_context_class);
    EXPECT_EQ(child_class_next(&io_context_class, &iter), nullptr);

    URLContext *nested;
    // No options are passed, so the timeout of 123 comes from the parent h.
    ASSERT_EQ(
        zmurl_open(&nested, path.c_str(), URL_FLAG_READ, nullptr, nullptr, nullptr, nullptr, h), 0);
    EXPECT_EQ(nested->rw_timeout, 123);
    EXPECT_STREQ(nested->protocol_whitelist, "file,crypto,data");
    urlctx_close(&nested);
    // A small block size still delivers every byte through the retries.
    uint8_t buf[10];
    // With a block size of 7, ten bytes take more than one raw read.
    EXPECT_EQ(io_read(io, buf, 10), 10);
    EXPECT_EQ(io_close(io), 0);

    // The variable is null since the first open consumed both entries, so this starts a new
    // dictionary. A negative timeout is out of range, and the open fails without leaving a
    // context.
    dict_set(&opts, "rw_timeout", "-5", 0);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(io_open(&io, path.c_str(), URL_FLAG_READ, nullptr, &opts), -ERANGE);
    EXPECT_EQ(io, nullptr);
    dict_free(&opts);
    EXPECT_EQ(io_close(nullptr), 0);
    EXPECT_EQ(urlctx_close(nullptr), 0);
}

TEST(UrlTransfer, WouldBlockReturnsAtOnceWhenNonBlockingElseTimesOut)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The flag belongs to the open pipe end and is shared by duplicates of the descriptor. Without
    // it a read on the empty pipe would block in the kernel, and neither the -EAGAIN nor the
    // timeout could be observed.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string url = "pipe:" + std::to_string(fds[0]);
    URLContext *h;
    ASSERT_EQ(zmurl_open(&h, url.c_str(), URL_FLAG_READ | URL_FLAG_NONBLOCK, nullptr, nullptr,
                         nullptr, nullptr, nullptr),
              0);
    uint8_t buf[8];
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), -EAGAIN);
    urlctx_close(&h);

    Dictionary *opts = nullptr;
    dict_set(&opts, "rw_timeout", "20000", 0);
    ASSERT_EQ(zmurl_open(&h, url.c_str(), URL_FLAG_READ, nullptr, &opts, nullptr, nullptr, nullptr),
              0);
    // Same empty pipe, but without URL_FLAG_NONBLOCK: the read is retried until rw_timeout
    // expires. The timeout does not spoil the connection, as the two bytes written next are
    // delivered.
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), -EIO);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    EXPECT_EQ(urlctx_read(h, buf, sizeof buf), 2);
    urlctx_close(&h);
    // Kept open until now because both URLs name this descriptor by number; closing a connection
    // does not close it.
    close(fds[0]);
    close(fds[1]);
}

} // namespace
