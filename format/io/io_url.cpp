// Buffered contexts over connections, and the URL-level file-system operations.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/io/io_context.h"
#include "format/io/protocols.h"
#include "format/io/url.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// Puts a buffered IOContext on top of a URLContext and performs URL operations such as check,
// delete, move and directory listing. The context keeps the connection in `opaque`, and its
// callbacks pass reads, writes and seeks on to it. Opening runs from zmurl_open through
// io_open_over_url, and io_close undoes both in reverse order. The file-system operations create a
// connection object, call the matching function of its protocol and close the object again; only a
// directory listing keeps it until io_close_dir.
constexpr int kMaxStreamedPacket = 0x3fffffff;

// The callbacks of a buffered context over a connection; the read callback also recognises
// such contexts.
int url_read_callback(void *opaque, uint8_t *buf, int size)
{
    return urlctx_read(static_cast<URLContext *>(opaque), buf, size);
}

int url_write_callback(void *opaque, const uint8_t *buf, int size)
{
    return zmurl_write(static_cast<URLContext *>(opaque), buf, size);
}

int64_t url_seek_callback(void *opaque, int64_t offset, int whence)
{
    return urlctx_seek(static_cast<URLContext *>(opaque), offset, whence);
}

// Calls through the protocol's pointer without a test, so it may be installed only when
// `read_pause` is set; io_open_over_url sees to that, and does the same for `read_seek`.
int url_pause_callback(void *opaque, int pause)
{
    auto *h = static_cast<URLContext *>(opaque);
    return h->protocol->read_pause(h, pause);
}

int64_t url_seek_time_callback(void *opaque, int stream_index, int64_t timestamp, int flags)
{
    auto *h = static_cast<URLContext *>(opaque);
    return h->protocol->read_seek(h, stream_index, timestamp, flags);
}

int url_short_seek_callback(void *opaque)
{
    return urlctx_short_seek(static_cast<URLContext *>(opaque));
}

// A null source leaves `*dst` untouched and counts as success, so only a failed copy gives
// -ENOMEM.
int copy_list(char **dst, const char *src)
{
    if (src && !(*dst = mem_strdup(src)))
        return -ENOMEM;
    return 0;
}

// Buffers over connections start on a page boundary. The kernel copies between them and its
// page cache, and on some processors a buffer 16 bytes into a page (where the allocator puts
// large blocks) makes each of those copies markedly slower.
constexpr size_t kIoBufferAlignment = 4096;

// Returns uninitialised memory, or null both when the size exceeds the allocation limit and when
// the allocation itself fails.
uint8_t *alloc_io_buffer(size_t size)
{
    void *p = nullptr;
    if (size > get_max_alloc() || posix_memalign(&p, kIoBufferAlignment, size) != 0)
        return nullptr;
    return static_cast<uint8_t *>(p);
}

// Only creates the object; io_check connects it afterwards where needed, while deleting and moving
// work without connecting.
int create_for(URLContext **out, const char *url, int flags)
{
    return urlctx_create(out, url, flags, nullptr);
}

} // namespace

// Ownership of `h` passes to the new context only on success. On failure `*out` stays null and the
// connection is left open for the caller to close, as io_open_whitelisted and io_accept do.
int io_open_over_url(IOContext **out, URLContext *h)
{
    *out = nullptr;
    const bool writing = h->flags & URL_FLAG_WRITE;
    // The packet size sets the buffer size when the protocol has one. A streamed read with packets
    // of 1500 bytes gets 3000; a seekable read may instead be enlarged to the connection's
    // `read_buffer_size`; a writer keeps the base size.
    int64_t buffer_size = h->max_packet_size ? h->max_packet_size : DEFAULT_IO_BUFFER_SIZE;
    // A stream cannot seek back, so it reads with room to keep what it has read.
    if (!writing && h->streamed) {
        // The size is doubled next and later cast to int: twice 0x3fffffff is 0x7ffffffe, which
        // still fits.
        if (h->max_packet_size > kMaxStreamedPacket)
            return -EINVAL;
        buffer_size *= 2;
    } else if (!writing && h->read_buffer_size > buffer_size) {
        buffer_size = h->read_buffer_size;
    }
    uint8_t *buffer = alloc_io_buffer(static_cast<size_t>(buffer_size));
    if (!buffer)
        return -ENOMEM;
    IOContext *s = io_alloc_context(buffer, static_cast<int>(buffer_size), writing, h,
                                      url_read_callback, url_write_callback, url_seek_callback);
    if (!s) {
        mem_free(buffer);
        return -ENOMEM;
    }
    // Set before the lists are copied, because from here on the failure path releases only the
    // context and no longer the buffer by itself.
    s->owns_buffer = 1;
    if (copy_list(&s->protocol_whitelist, h->protocol_whitelist) < 0 ||
        copy_list(&s->protocol_blacklist, h->protocol_blacklist) < 0) {
        io_free_context(&s);
        return -ENOMEM;
    }
    s->direct = (h->flags & URL_FLAG_DIRECT) ? 1 : 0;
    // This assignment has to precede the `|=` below. A streamed connection whose protocol has
    // `read_seek` ends up with IO_SEEKABLE_TIME alone.
    s->seekable = h->streamed ? 0 : IO_SEEKABLE_NORMAL;
    s->max_packet_size = h->max_packet_size;
    s->min_flush_size = h->min_write_size;
    if (h->protocol->read_pause)
        s->pause_fn = url_pause_callback;
    if (h->protocol->read_seek) {
        s->seek_time_fn = url_seek_time_callback;
        s->seekable |= IO_SEEKABLE_TIME;
    }
    s->near_seek_query = url_short_seek_callback;
    s->av_class = &io_context_class;
    *out = s;
    return 0;
}

int io_open_whitelisted(IOContext **out, const char *url, int flags,
                        const InterruptCallback *interrupt, Dictionary **options,
                        const char *whitelist, const char *blacklist)
{
    *out = nullptr;
    URLContext *h;
    int ret = zmurl_open(&h, url, flags, interrupt, options, whitelist, blacklist, nullptr);
    if (ret < 0)
        return ret;
    ret = io_open_over_url(out, h);
    if (ret < 0) {
        // The context was not made, so the connection still belongs to this function and would
        // leak without the close.
        urlctx_close(&h);
        return ret;
    }
    return 0;
}

int io_open(IOContext **out, const char *url, int flags, const InterruptCallback *interrupt,
            Dictionary **options)
{
    return io_open_whitelisted(out, url, flags, interrupt, options, nullptr, nullptr);
}

// The read callback serves as the type mark: `opaque` is cast only if the context was built here,
// since with other callbacks it may point to something else. A null context also gives null.
URLContext *url_context_of(IOContext *s)
{
    return s && s->read_fn == url_read_callback ? static_cast<URLContext *>(s->opaque) : nullptr;
}

int io_close(IOContext *s)
{
    if (!s)
        return 0;
    // The flush comes first because buffered output still travels through `opaque` to the open
    // connection. The connection is then taken out of the context, the context freed, and the
    // connection closed last.
    io_flush(s);
    URLContext *h = url_context_of(s);
    s->opaque = nullptr;
    if (s->write_flag)
        log_message(s, LOG_VERBOSE, "Statistics: %ld bytes written, %d seeks, %d writeouts\n",
                    static_cast<long>(s->written_total), s->seeks_done, s->writeouts_done);
    else
        log_message(s, LOG_VERBOSE, "Statistics: %ld bytes read, %d seeks\n",
                    static_cast<long>(s->read_total), s->seeks_done);
    // Saved before the context is freed. A failure to close takes precedence over it in the
    // result.
    const int error = s->error;
    io_free_context(&s);
    const int ret = urlctx_close(&h);
    return ret < 0 ? ret : error;
}

int io_close_and_null(IOContext **s)
{
    int ret = io_close(*s);
    *s = nullptr;
    return ret;
}

// Returns a negative error or the access flags. Without a `check` operation the URL is really
// connected to, and success is reported as the full set of requested flags.
int io_check(const char *url, int flags)
{
    URLContext *h;
    int ret = create_for(&h, url, flags);
    if (ret < 0)
        return ret;
    if (h->protocol->check) {
        ret = h->protocol->check(h, flags);
    } else {
        ret = urlctx_connect(h, nullptr);
        if (ret >= 0)
            ret = flags;
    }
    urlctx_close(&h);
    return ret;
}

const char *io_find_protocol_name(const char *url)
{
    const ProtocolDescriptor *p = url_find_protocol(url);
    return p ? p->name : nullptr;
}

const char *io_enum_protocols(void **iterator, int output)
{
    const ProtocolDescriptor *const *list = protocol_list();
    // The iterator stores the index of the next entry as a pointer value, so a walk starts with
    // null and needs no memory. Asking for outputs first returns "crypto" at index 4 and stores 5.
    // After the last match it is null again, and a further call would start over.
    auto index = reinterpret_cast<uintptr_t>(*iterator);
    for (; list[index]; index++) {
        const ProtocolDescriptor *p = list[index];
        if (output ? p->write != nullptr : p->read != nullptr) {
            *iterator = reinterpret_cast<void *>(index + 1);
            return p->name;
        }
    }
    *iterator = nullptr;
    return nullptr;
}

// Null means either that the name is unknown or that the protocol has no option class.
const Class *io_protocol_class(const char *name)
{
    for (const ProtocolDescriptor *const *p = protocol_list(); *p; p++)
        if (!std::strcmp((*p)->name, name))
            return (*p)->priv_class;
    return nullptr;
}

int io_accept(IOContext *server, IOContext **client)
{
    *client = nullptr;
    URLContext *sh = url_context_of(server);
    if (!sh)
        return -EINVAL;
    URLContext *ch = nullptr;
    int ret = urlctx_accept(sh, &ch);
    if (ret < 0)
        return ret;
    ret = io_open_over_url(client, ch);
    // The accepted connection has no context to own it if the wrapping fails, so it is closed
    // here. The handshake is left to a separate call of io_handshake.
    if (ret < 0)
        urlctx_close(&ch);
    return ret;
}

int io_handshake(IOContext *client)
{
    URLContext *h = url_context_of(client);
    return h ? urlctx_handshake(h) : -EINVAL;
}

// ---- directories and files ----

int io_open_dir(IoDirContext **out, const char *url, Dictionary **options)
{
    *out = nullptr;
    URLContext *h;
    int ret = create_for(&h, url, URL_FLAG_READ);
    if (ret < 0)
        return ret;
    const ProtocolDescriptor *p = h->protocol;
    // All three operations are required up front, so a listing that opens can also be read and
    // closed. From here `ret` carries the first failure, and later steps are skipped once it is
    // negative.
    if (!p->open_dir || !p->read_dir || !p->close_dir)
        ret = -ENOSYS;
    // Options are applied before `open_dir` so that it can use them.
    if (ret >= 0 && options && h->priv_data && p->priv_class)
        ret = opt_set_dict(h->priv_data, options);
    if (ret >= 0)
        ret = p->open_dir(h);
    auto *dir = ret >= 0 ? static_cast<IoDirContext *>(mem_allocz(sizeof(IoDirContext))) : nullptr;
    if (ret >= 0 && !dir) {
        // The listing is already open when the allocation fails, so it must be closed before the
        // common error path closes the connection object.
        p->close_dir(h);
        ret = -ENOMEM;
    }
    if (ret < 0) {
        urlctx_close(&h);
        return ret;
    }
    h->connected = 1;
    dir->url_context = h;
    *out = dir;
    return 0;
}

int io_read_dir(IoDirContext *s, DirectoryEntry **next)
{
    if (!s || !s->url_context)
        return -EINVAL;
    return s->url_context->protocol->read_dir(s->url_context, next);
}

int io_close_dir(IoDirContext **ps)
{
    if (!ps || !*ps)
        return -EINVAL;
    URLContext *h = (*ps)->url_context;
    if (h) {
        h->protocol->close_dir(h);
        // The listing is closed; the connection itself was never opened.
        h->connected = 0;
        urlctx_close(&h);
    }
    mem_freep(ps);
    return 0;
}

void io_free_dir_entry(DirectoryEntry **entry)
{
    if (!entry || !*entry)
        return;
    mem_free((*entry)->name);
    mem_freep(entry);
}

int url_delete(const char *url)
{
    URLContext *h;
    int ret = create_for(&h, url, 0);
    if (ret < 0)
        return ret;
    ret = h->protocol->remove ? h->protocol->remove(h) : -ENOSYS;
    urlctx_close(&h);
    return ret;
}

int url_move(const char *src, const char *dst)
{
    URLContext *hs;
    // Starts as null because both objects are closed at the end even when creating the destination
    // failed.
    URLContext *hd = nullptr;
    int ret = create_for(&hs, src, 0);
    if (ret < 0)
        return ret;
    ret = create_for(&hd, dst, 0);
    if (ret >= 0)
        ret = hs->protocol == hd->protocol && hs->protocol->move ? hs->protocol->move(hs, hd)
                                                                 : -ENOSYS;
    urlctx_close(&hs);
    urlctx_close(&hd);
    return ret;
}

int file_rename(const char *src, const char *dst, void *log_ctx)
{
    int ret = url_move(src, dst);
    if (ret < 0)
        log_message(log_ctx, LOG_ERROR, "failed to rename file %s to %s: %s\n", src, dst,
                    zm::err_str(ret).text);
    return ret;
}
