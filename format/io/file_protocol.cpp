// The local protocols: "file" (paths), "pipe" (inherited descriptors by number) and "fd"
// (a descriptor given as an option).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "format/io/io_context.h"
#include "format/io/protocols.h"
#include "format/io/write_behind.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/text_buffer.h"

namespace {

constexpr char kFilePrefix[] = "file:";
constexpr char kPipePrefix[] = "pipe:";
constexpr mode_t kCreateMode = 0666;
constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kNsPerUs = 1000;
// How often a wait on a FIFO looks at the interrupt callback.
constexpr int kInterruptCheckMs = 50;

// Private data of one open file or directory. The option table fills truncate, blocksize,
// pkt_size, follow and seekable through their offsets; the remaining fields are set while opening.
struct FileContext {
    const Class *av_class;
    int fd;
    int truncate;
    int blocksize;
    int pkt_size;
    // With 1, the end of the file means "no data yet": reads answer -EAGAIN, and size and
    // end-relative seeks are refused.
    int follow;
    // 0 marks the context as streamed; -1, the default, leaves that to the kind of file.
    int seekable;
    DIR *dir;
    int fifo; // reads wait in short polls, so that the interrupt callback is heard
    WriteBehind *behind; // writes of a regular output file, when it has its own thread
};

// "pipe" and "fd".
struct PipeContext {
    const Class *av_class;
    // Before opening, the descriptor asked for by option, or -1 for none; after a successful open,
    // a private duplicate.
    int fd;
    int blocksize;
};

const char *strip_file_prefix(const char *url)
{
    // sizeof counts the terminating zero, hence the - 1: "file:a.png" gives "a.png", and a path
    // without the prefix is returned unchanged.
    return std::strncmp(url, kFilePrefix, sizeof kFilePrefix - 1) ? url
                                                                  : url + sizeof kFilePrefix - 1;
}

int negated_errno()
{
    // A failure with errno at 0 still has to come out negative, or callers would take it for
    // success.
    return errno ? -errno : -EIO;
}

// ---- transfers shared by the three ----

int descriptor_read(int fd, int blocksize, bool follow, uint8_t *buf, int size)
{
    // Returns before read(), whose 0 for an empty request would look like the end of the file.
    if (size <= 0)
        return 0;
    // One call moves at most blocksize bytes and may move fewer; the caller gets the count and has
    // to ask again for the rest.
    const ssize_t n = ::read(fd, buf, std::min(size, blocksize));
    if (n == 0)
        return follow ? -EAGAIN : ERR_EOF;
    return n < 0 ? negated_errno() : static_cast<int>(n);
}

int descriptor_write(int fd, int blocksize, const uint8_t *buf, int size)
{
    if (size <= 0)
        return 0;
    // May write less than size, either through the blocksize limit or because the kernel took
    // less; the count tells the caller where to go on.
    const ssize_t n = ::write(fd, buf, std::min(size, blocksize));
    return n < 0 ? negated_errno() : static_cast<int>(n);
}

int64_t descriptor_seek(int fd, bool follow, int64_t offset, int whence)
{
    // A size query looks at the descriptor's status and leaves the file position alone. A FIFO has
    // no size and reports 0.
    if (whence == IO_SEEK_SIZE) {
        if (follow)
            return -ENOSYS;
        struct stat st;
        if (fstat(fd, &st) < 0)
            return negated_errno();
        return S_ISFIFO(st.st_mode) ? 0 : st.st_size;
    }
    // While a file is being followed its end keeps moving, so a position counted from it means
    // nothing stable.
    if (follow && whence == IO_SEEK_END)
        return -ENOSYS;
    const off_t pos = lseek(fd, offset, whence);
    return pos < 0 ? negated_errno() : pos;
}

int descriptor_close(int fd)
{
    // A negative descriptor means nothing was opened, which is not an error.
    if (fd < 0)
        return 0;
    return ::close(fd) < 0 ? negated_errno() : 0;
}

// A private duplicate, closed on exec, so the caller's descriptor stays its own.
int duplicate_descriptor(URLContext *h, int fd)
{
    const int dup_fd = dup(fd);
    if (dup_fd < 0)
        return negated_errno();
    // Failing to set the flag is logged and not fatal: the duplicate still works in this process.
    if (fcntl(dup_fd, F_SETFD, FD_CLOEXEC) < 0)
        log_message(h, LOG_DEBUG, "Failed to set close on exec\n");
    return dup_fd;
}

int check_path(const char *path, int mask)
{
    if (access(path, F_OK) < 0)
        return negated_errno();
    // The result is the part of mask that is granted. A path that exists but allows none of it
    // gives 0, while a missing one gives a negative error.
    int ret = 0;
    if ((mask & URL_FLAG_READ) && access(path, R_OK) == 0)
        ret |= URL_FLAG_READ;
    if ((mask & URL_FLAG_WRITE) && access(path, W_OK) == 0)
        ret |= URL_FLAG_WRITE;
    return ret;
}

// ---- file ----

FileContext *file_of(URLContext *h)
{
    return static_cast<FileContext *>(h->priv_data);
}

int open_flags(int flags, bool truncate)
{
    int access;
    // Both bits are tested first, because flags for reading and writing would also pass the plain
    // write test below and lose read access.
    if ((flags & URL_FLAG_READ_WRITE) == URL_FLAG_READ_WRITE)
        access = O_CREAT | O_RDWR;
    else if (flags & URL_FLAG_WRITE)
        access = O_CREAT | O_WRONLY;
    else
        access = O_RDONLY;
    // Truncation needs write access, so the truncate option, on by default, leaves a file opened
    // for reading untouched.
    if ((flags & URL_FLAG_WRITE) && truncate)
        access |= O_TRUNC;
    return access | O_CLOEXEC;
}

// Waits until `fd` is ready for `events` (or its other end went away), looking at the interrupt
// callback between short polls: a plain blocking call would wait in the kernel out of its reach.
int wait_ready(URLContext *h, int fd, short events)
{
    for (;;) {
        if (check_interrupt(&h->interrupt))
            return ERR_EXIT;
        pollfd p = {fd, events, 0};
        // poll also reports a hang-up or an error without being asked. That counts as ready here,
        // and the read that follows sees the end or the failure itself.
        const int n = ::poll(&p, 1, kInterruptCheckMs);
        if (n > 0)
            return 0;
        // A signal that interrupts the poll just starts another round, which looks at the
        // interrupt callback again.
        if (n < 0 && errno != EINTR)
            return negated_errno();
    }
}

// Before a read from a descriptor that blocks; one set non-blocking answers EAGAIN at once and
// the transfer loop looks at the interrupt callback itself.
int wait_readable(URLContext *h, int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    // If the flags cannot be read, the wait is skipped and the read reports what is wrong with the
    // descriptor.
    return fl < 0 || (fl & O_NONBLOCK) ? 0 : wait_ready(h, fd, POLLIN);
}

int set_blocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    // The other status flags are read first and written back, so that only O_NONBLOCK changes.
    return fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0 ? negated_errno() : 0;
}

// Opening a FIFO blocks until the other end is opened. Opened non-blocking instead, a reader
// waits in polls for the first data (or the writer's end); a writer retries while no reader is
// there (ENXIO). Either way the interrupt callback ends the wait.
int open_fifo(URLContext *h, const char *path, int oflags)
{
    // Read-write access counts as writing: such an open waits for no first data.
    const bool writing = (oflags & O_ACCMODE) != O_RDONLY;
    int fd;
    while ((fd = ::open(path, oflags | O_NONBLOCK, kCreateMode)) < 0) {
        if (!writing || errno != ENXIO)
            return negated_errno();
        if (check_interrupt(&h->interrupt))
            return ERR_EXIT;
        // Without the pause a writer would spin on open() until a reader turns up.
        std::this_thread::sleep_for(std::chrono::milliseconds(kInterruptCheckMs));
    }
    int ret = writing ? 0 : wait_ready(h, fd, POLLIN);
    // O_NONBLOCK was needed just for opening. Left on, wait_readable would skip its wait and an
    // empty FIFO would answer reads with EAGAIN.
    if (ret >= 0)
        ret = set_blocking(fd);
    // Covers an interrupted wait as well as a failed flag change; the descriptor has not been
    // handed out yet, so it is closed here.
    if (ret < 0) {
        ::close(fd);
        return ret;
    }
    return fd;
}

// A descriptor, or a negative error.
int open_path(URLContext *h, const char *path, int oflags)
{
    struct stat st;
    // The check comes before open(), since a plain open of a FIFO is the call that may block. When
    // stat fails, for instance because an output file does not exist yet, the normal open creates
    // the file or reports the error.
    if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return open_fifo(h, path, oflags);
    const int fd = ::open(path, oflags, kCreateMode);
    return fd < 0 ? negated_errno() : fd;
}

// Opens the path, then sets the packet and buffer sizes in the URL context by the kind of file
// found. The order of the cases matters: a FIFO first, then an explicit pkt_size, then the
// defaults for writing and for reading regular files.
int file_open(URLContext *h, const char *url, int flags)
{
    FileContext *c = file_of(h);
    const int fd = open_path(h, strip_file_prefix(url), open_flags(flags, c->truncate == 1));
    if (fd < 0)
        return fd;
    c->fd = fd;
    const bool writing = flags & URL_FLAG_WRITE;
    struct stat st;
    // Taken from the open descriptor, so it describes the file actually opened even if the path
    // has changed since. If it fails, the file is treated as neither FIFO nor regular.
    const bool have_stat = fstat(fd, &st) == 0;
    if (have_stat && S_ISFIFO(st.st_mode)) {
        h->streamed = 1;
        // Makes file_read wait in polls before each read, since set_blocking has made the
        // descriptor blocking again.
        c->fifo = 1;
        if (c->pkt_size)
            h->max_packet_size = c->pkt_size;
    } else if (c->pkt_size) {
        // With pkt_size 1316, a file opened for writing gets 1316 as both its largest packet and
        // its smallest write, whereas a FIFO gets just the upper limit.
        h->max_packet_size = c->pkt_size;
        if (writing)
            h->min_write_size = c->pkt_size;
    } else if (writing) {
        h->max_packet_size = h->min_write_size = FILE_MIN_WRITE_SIZE;
    } else if (have_stat && S_ISREG(st.st_mode)) {
        h->read_buffer_size = FILE_READ_BUFFER_SIZE;
    }
    // A file only written to goes through a writer thread; one also read keeps plain writes.
    // A reader of a file this process is writing sees everything written so far.
    if (have_stat && S_ISREG(st.st_mode)) {
        // Comparing with both bits masked is true for write without read. In the other cases
        // c->behind stays null and file_write goes straight to the descriptor.
        if ((flags & URL_FLAG_READ_WRITE) == URL_FLAG_WRITE)
            c->behind = write_behind_start(fd, c->blocksize);
        else
            write_behind_drain_file_of(fd);
    }
    // Applies to regular files too, which are otherwise not marked as streamed here.
    if (c->seekable == 0)
        h->streamed = 1;
    return 0;
}

int file_read(URLContext *h, uint8_t *buf, int size)
{
    FileContext *c = file_of(h);
    // An empty request skips the wait, which could otherwise last until a writer sends something
    // nobody asked for.
    if (c->fifo && size > 0)
        if (int ret = wait_readable(h, c->fd); ret < 0)
            return ret;
    return descriptor_read(c->fd, c->blocksize, c->follow == 1, buf, size);
}

int file_write(URLContext *h, const uint8_t *buf, int size)
{
    FileContext *c = file_of(h);
    if (c->behind)
        return write_behind_write(c->behind, buf, size);
    return descriptor_write(c->fd, c->blocksize, buf, size);
}

// Positions and sizes are those of everything written so far.
int64_t file_seek(URLContext *h, int64_t offset, int whence)
{
    FileContext *c = file_of(h);
    if (c->behind) {
        // Queued writes depend on the descriptor's position and change the file's size, so they
        // must be finished before lseek or fstat runs. A failed drain is returned in place of a
        // position.
        const int ret = write_behind_drain(c->behind);
        if (ret < 0)
            return ret;
    }
    return descriptor_seek(c->fd, c->follow == 1, offset, whence);
}

int file_close(URLContext *h)
{
    FileContext *c = file_of(h);
    // The writer has to stop before its descriptor is closed, or it would write to a closed or
    // reused number.
    const int written = write_behind_stop(&c->behind);
    const int closed = descriptor_close(c->fd);
    // The descriptor is closed in either case, but a write error is reported ahead of a close
    // error, because it means data was lost.
    return written < 0 ? written : closed;
}

// Whoever uses the descriptor itself finds the file as written so far.
int file_get_handle(URLContext *h)
{
    FileContext *c = file_of(h);
    if (c->behind)
        write_behind_drain(c->behind);
    return c->fd;
}

int file_check(URLContext *h, int mask)
{
    return check_path(strip_file_prefix(h->filename), mask);
}

int file_delete(URLContext *h)
{
    const char *path = strip_file_prefix(h->filename);
    // rmdir goes first and doubles as the type test: ENOTDIR says the path is no directory, and
    // then it is unlinked. Other failures, such as a directory that is not empty, are returned as
    // they are.
    if (rmdir(path) == 0)
        return 0;
    if (errno != ENOTDIR)
        return negated_errno();
    return unlink(path) < 0 ? negated_errno() : 0;
}

int file_move(URLContext *src, URLContext *dst)
{
    // rename() replaces an existing target and works within one file system; a move across two
    // comes back as an error and no copy is tried.
    return rename(strip_file_prefix(src->filename), strip_file_prefix(dst->filename)) < 0
               ? negated_errno()
               : 0;
}

int file_open_dir(URLContext *h)
{
    FileContext *c = file_of(h);
    c->dir = opendir(strip_file_prefix(h->filename));
    return c->dir ? 0 : negated_errno();
}

int entry_type(mode_t mode)
{
    // The mask drops the permission bits, leaving the file type to compare.
    switch (mode & S_IFMT) {
    case S_IFBLK: return DIR_ENTRY_BLOCK_DEVICE;
    case S_IFCHR: return DIR_ENTRY_CHARACTER_DEVICE;
    case S_IFDIR: return DIR_ENTRY_DIRECTORY;
    case S_IFIFO: return DIR_ENTRY_NAMED_PIPE;
    case S_IFLNK: return DIR_ENTRY_SYMBOLIC_LINK;
    case S_IFSOCK: return DIR_ENTRY_SOCKET;
    case S_IFREG: return DIR_ENTRY_FILE;
    default: return DIR_ENTRY_UNKNOWN;
    }
}

int64_t microseconds(const struct timespec &t)
{
    // 2 s and 1500 ns give 2000001: the part below a microsecond is cut off.
    return t.tv_sec * kUsPerSecond + t.tv_nsec / kNsPerUs;
}

void describe_entry(DirectoryEntry *entry, const char *dir, const char *name)
{
    TextBuffer path;
    text_buffer_init(&path, 0, TEXT_BUFFER_UNLIMITED);
    text_buffer_printf(&path, "%s/%s", dir, name);
    struct stat st;
    // A vanished entry keeps its unknown values.
    if (text_buffer_is_complete(&path) && lstat(path.str, &st) == 0) {
        entry->type = entry_type(st.st_mode);
        entry->size = st.st_size;
        entry->modification_timestamp = microseconds(st.st_mtim);
        entry->access_timestamp = microseconds(st.st_atim);
        entry->status_change_timestamp = microseconds(st.st_ctim);
        entry->user_id = st.st_uid;
        entry->group_id = st.st_gid;
        // Keeps the read, write and execute bits for owner, group and others, without the type or
        // the set-id and sticky bits.
        entry->filemode = st.st_mode & 0777;
    }
    text_buffer_finalize(&path, nullptr);
}

// Hands out one entry per call, owned by the caller along with its name. The end of the directory
// is a return of 0 with *next null, so callers must check both.
int file_read_dir(URLContext *h, DirectoryEntry **next)
{
    FileContext *c = file_of(h);
    *next = nullptr;
    struct dirent *de;
    do {
        // readdir returns null at the end and on failure alike; errno, cleared just before, tells
        // them apart.
        errno = 0;
        de = readdir(c->dir);
        if (!de)
            return errno ? negated_errno() : 0;
    } while (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, ".."));
    auto *entry = static_cast<DirectoryEntry *>(mem_allocz(sizeof(DirectoryEntry)));
    if (!entry)
        return -ENOMEM;
    // -1 stands for unknown, since 0 is a real size, time and user id. describe_entry replaces
    // these values if it can look at the entry.
    entry->size = entry->modification_timestamp = entry->access_timestamp =
        entry->status_change_timestamp = -1;
    entry->user_id = entry->group_id = entry->filemode = -1;
    // The name is copied because the directory stream may reuse de for the next entry.
    if (!(entry->name = mem_strdup(de->d_name))) {
        mem_free(entry);
        return -ENOMEM;
    }
    describe_entry(entry, strip_file_prefix(h->filename), de->d_name);
    *next = entry;
    return 0;
}

int file_close_dir(URLContext *h)
{
    FileContext *c = file_of(h);
    if (c->dir)
        closedir(c->dir);
    // Cleared so that a second close does nothing.
    c->dir = nullptr;
    return 0;
}

// ---- pipe and fd ----

PipeContext *pipe_of(URLContext *h)
{
    return static_cast<PipeContext *>(h->priv_data);
}

int standard_descriptor(int flags)
{
    return (flags & URL_FLAG_WRITE) ? STDOUT_FILENO : STDIN_FILENO;
}

// "pipe:" alone is standard input or output; "pipe:N" is descriptor N, nothing after it.
int pipe_descriptor_from_url(const char *url, int flags, int *fd)
{
    // A URL without the prefix is treated like "pipe:" alone: rest points at its terminating zero.
    const char *rest = std::strncmp(url, kPipePrefix, sizeof kPipePrefix - 1)
                           ? url + std::strlen(url)
                           : url + sizeof kPipePrefix - 1;
    if (!*rest) {
        *fd = standard_descriptor(flags);
        return 0;
    }
    // strtol would also accept leading spaces and a sign, so the first character must be a digit.
    if (*rest < '0' || *rest > '9')
        return -EINVAL;
    char *end;
    errno = 0;
    const long v = std::strtol(rest, &end, 10);
    // "pipe:3" gives 3; "pipe:3x" stops at the x and is refused, as is a number that does not fit
    // an int.
    if (*end || errno == ERANGE || v > INT_MAX)
        return -EINVAL;
    *fd = static_cast<int>(v);
    return 0;
}

int pipe_open(URLContext *h, const char *url, int flags)
{
    PipeContext *c = pipe_of(h);
    int fd = c->fd;
    // A descriptor set by option wins, and then the URL's number is not even looked at.
    if (fd == -1) {
        int ret = pipe_descriptor_from_url(url, flags, &fd);
        if (ret < 0)
            return ret;
    }
    const int dup_fd = duplicate_descriptor(h, fd);
    if (dup_fd < 0) {
        // c->fd may still hold the caller's descriptor; with -1, pipe_close leaves that one open.
        c->fd = -1;
        return dup_fd;
    }
    c->fd = dup_fd;
    h->streamed = 1;
    return 0;
}

int fd_open(URLContext *h, const char *url, int flags)
{
    PipeContext *c = pipe_of(h);
    // The URL has to be exactly "fd:"; the number comes from the option, or else from the
    // direction of the transfer.
    if (std::strcmp(url, "fd:")) {
        log_message(h, LOG_ERROR,
                    "Doesn't support pass file descriptor via URL, please set it via -fd {num}\n");
        return -EINVAL;
    }
    const int fd = c->fd == -1 ? standard_descriptor(flags) : c->fd;
    struct stat st;
    if (fstat(fd, &st) < 0)
        return negated_errno();
    // Regular files and block devices can seek, so they are not marked as streamed; terminals,
    // sockets and pipes are.
    h->streamed = !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    const int dup_fd = duplicate_descriptor(h, fd);
    if (dup_fd < 0) {
        // As in pipe_open, closing must not reach the descriptor that belongs to the caller.
        c->fd = -1;
        return dup_fd;
    }
    c->fd = dup_fd;
    return 0;
}

// Pipes, terminals and sockets can hold a read in the kernel for ever: the wait before it stays
// within reach of the interrupt callback.
int pipe_read(URLContext *h, uint8_t *buf, int size)
{
    PipeContext *c = pipe_of(h);
    // An empty request must not wait for data, so it goes straight to descriptor_read, which
    // returns 0.
    if (size > 0)
        if (int ret = wait_readable(h, c->fd); ret < 0)
            return ret;
    return descriptor_read(c->fd, c->blocksize, false, buf, size);
}

int pipe_write(URLContext *h, const uint8_t *buf, int size)
{
    PipeContext *c = pipe_of(h);
    return descriptor_write(c->fd, c->blocksize, buf, size);
}

int64_t fd_seek(URLContext *h, int64_t offset, int whence)
{
    // Follow mode is an option of files alone, hence the false.
    return descriptor_seek(pipe_of(h)->fd, false, offset, whence);
}

int pipe_close(URLContext *h)
{
    return descriptor_close(pipe_of(h)->fd);
}

int pipe_get_handle(URLContext *h)
{
    return pipe_of(h)->fd;
}

// The descriptor is only chosen at open, so there is no path to look at: either way is allowed.
int pipe_check(URLContext *, int mask)
{
    return mask & URL_FLAG_READ_WRITE;
}

// ---- option tables ----

constexpr int D = OPTION_DECODING;
constexpr int E = OPTION_ENCODING;

// The offsets tie each option to a FileContext field, so a renamed or retyped field must be
// changed here as well. The minimum of 1 for blocksize keeps the transfer size above 0, and the
// empty entry ends the table.
const Option file_options[] = {
    {.name = "truncate",
     .help = "truncate existing files on write",
     .offset = offsetof(FileContext, truncate),
     .type = OPT_TYPE_BOOL,
     .default_value = {.i64 = 1},
     .min = 0,
     .max = 1,
     .flags = E},
    {.name = "blocksize",
     .help = "set I/O operation maximum block size",
     .offset = offsetof(FileContext, blocksize),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = INT_MAX},
     .min = 1,
     .max = INT_MAX,
     .flags = E},
    {.name = "follow",
     .help = "Follow a file as it is being written",
     .offset = offsetof(FileContext, follow),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = 1,
     .flags = D},
    {.name = "seekable",
     .help = "Sets if the file is seekable",
     .offset = offsetof(FileContext, seekable),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = -1},
     .min = -1,
     .max = 0,
     .flags = D | E},
    {.name = "pkt_size",
     .help = "Maximum packet size",
     .offset = offsetof(FileContext, pkt_size),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = INT_MAX,
     .flags = D | E},
    {},
};

// Shared by "pipe" and "fd", which both keep a PipeContext. The default of -1 for fd means that
// none was given.
const Option pipe_options[] = {
    {.name = "blocksize",
     .help = "set I/O operation maximum block size",
     .offset = offsetof(PipeContext, blocksize),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = INT_MAX},
     .min = 1,
     .max = INT_MAX,
     .flags = E},
    {.name = "fd",
     .help = "set file descriptor",
     .offset = offsetof(PipeContext, fd),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = -1},
     .min = -1,
     .max = INT_MAX,
     .flags = E},
    {},
};

const Class file_class = {
    .name = "file",
    .instance_name_fn = default_instance_name,
    .options = file_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class pipe_class = {
    .name = "pipe",
    .instance_name_fn = default_instance_name,
    .options = pipe_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class fd_class = {
    .name = "fd",
    .instance_name_fn = default_instance_name,
    .options = pipe_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

} // namespace

const ProtocolDescriptor file_protocol = {
    .name = "file",
    .open = file_open,
    .read = file_read,
    .write = file_write,
    .seek = file_seek,
    .close = file_close,
    .get_file_handle = file_get_handle,
    .priv_class = &file_class,
    .priv_size = sizeof(FileContext),
    .check = file_check,
    .open_dir = file_open_dir,
    .read_dir = file_read_dir,
    .close_dir = file_close_dir,
    .remove = file_delete,
    .move = file_move,
    .default_whitelist = "file,crypto,data",
};

// Has no seek entry, in line with pipe_open marking its context as streamed.
const ProtocolDescriptor pipe_protocol = {
    .name = "pipe",
    .open = pipe_open,
    .read = pipe_read,
    .write = pipe_write,
    .close = pipe_close,
    .get_file_handle = pipe_get_handle,
    .priv_class = &pipe_class,
    .priv_size = sizeof(PipeContext),
    .check = pipe_check,
    .default_whitelist = "crypto,data",
};

// Takes over the pipe functions except open; fd_seek is added because the descriptor given may be
// a regular file.
const ProtocolDescriptor fd_protocol = {
    .name = "fd",
    .open = fd_open,
    .read = pipe_read,
    .write = pipe_write,
    .seek = fd_seek,
    .close = pipe_close,
    .get_file_handle = pipe_get_handle,
    .priv_class = &fd_class,
    .priv_size = sizeof(PipeContext),
    .check = pipe_check,
    .default_whitelist = "crypto,data",
};
