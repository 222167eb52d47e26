// The protocol layer: a URL resolved to a protocol implementation and opened as a connection
// (URLContext), with white- and blacklists that nested connections inherit, an interrupt
// callback, retries of would-block transfers bounded by a timeout, and the file-system
// operations (check, delete, move, directory listing).
#pragma once

#include <cstdint>

#include "util/class.h"
#include "util/dict.h"

struct IOContext;

inline constexpr int URL_FLAG_READ = 1;
inline constexpr int URL_FLAG_WRITE = 2;
inline constexpr int URL_FLAG_READ_WRITE = 3;
inline constexpr int URL_FLAG_NONBLOCK = 8;
inline constexpr int URL_FLAG_DIRECT = 0x8000;

inline constexpr int PROTOCOL_FLAG_NESTED_SCHEME = 1;
inline constexpr int PROTOCOL_FLAG_NETWORK = 2;

// Smallest write-out file outputs want, so that they write in large blocks.
inline constexpr int FILE_MIN_WRITE_SIZE = 262144;
// Read buffer of regular input files: long sequential reads cost a system call per block.
inline constexpr int FILE_READ_BUFFER_SIZE = 262144;

struct InterruptCallback {
    int (*callback)(void *opaque);
    void *opaque;
};

struct ProtocolDescriptor;

struct URLContext {
    const Class *av_class;
    const ProtocolDescriptor *protocol;
    void *priv_data;
    char *filename;
    int flags;
    int max_packet_size;
    int streamed;
    int connected;
    InterruptCallback interrupt;
    int64_t rw_timeout;
    char *protocol_whitelist;
    char *protocol_blacklist;
    int min_write_size;
    // Read buffer the connection prefers when it is larger than the default; 0 for none.
    int read_buffer_size;
};

enum DirectoryEntryType {
    DIR_ENTRY_UNKNOWN = 0,
    DIR_ENTRY_BLOCK_DEVICE = 1,
    DIR_ENTRY_CHARACTER_DEVICE = 2,
    DIR_ENTRY_DIRECTORY = 3,
    DIR_ENTRY_NAMED_PIPE = 4,
    DIR_ENTRY_SYMBOLIC_LINK = 5,
    DIR_ENTRY_SOCKET = 6,
    DIR_ENTRY_FILE = 7,
};

struct DirectoryEntry {
    char *name;
    int type;
    int utf8;
    // Microseconds since the epoch for the times; -1 = unknown for all seven.
    int64_t size;
    int64_t modification_timestamp;
    int64_t access_timestamp;
    int64_t status_change_timestamp;
    int64_t user_id;
    int64_t group_id;
    int64_t filemode;
};

struct ProtocolDescriptor {
    const char *name;
    int (*open)(URLContext *h, const char *url, int flags);
    int (*open_with_options)(URLContext *h, const char *url, int flags, Dictionary **options);
    int (*accept)(URLContext *server, URLContext **client);
    int (*handshake)(URLContext *h);
    int (*read)(URLContext *h, uint8_t *buf, int size);
    int (*write)(URLContext *h, const uint8_t *buf, int size);
    int64_t (*seek)(URLContext *h, int64_t offset, int whence);
    int (*close)(URLContext *h);
    int (*read_pause)(URLContext *h, int pause);
    int64_t (*read_seek)(URLContext *h, int stream_index, int64_t timestamp, int flags);
    int (*get_file_handle)(URLContext *h);
    int (*get_multi_file_handle)(URLContext *h, int **handles, int *count);
    int (*get_short_seek)(URLContext *h);
    int (*shutdown)(URLContext *h, int flags);
    const Class *priv_class;
    int priv_size;
    int flags;
    int (*check)(URLContext *h, int mask);
    int (*open_dir)(URLContext *h);
    int (*read_dir)(URLContext *h, DirectoryEntry **next);
    int (*close_dir)(URLContext *h);
    // Deleting the resource (the operation named "delete").
    int (*remove)(URLContext *h);
    int (*move)(URLContext *src, URLContext *dst);
    const char *default_whitelist;
};

extern const Class url_context_class;

// ---- connection level ----

// The protocol that serves `url`, or null (after the https/tls/dtls hint where it applies).
const ProtocolDescriptor *url_find_protocol(const char *url);
int urlctx_create(URLContext **out, const char *url, int flags, const InterruptCallback *interrupt);
int urlctx_connect(URLContext *h, Dictionary **options);
int zmurl_open(URLContext **out, const char *url, int flags, const InterruptCallback *interrupt,
               Dictionary **options, const char *whitelist, const char *blacklist,
               URLContext *parent);
int urlctx_read(URLContext *h, uint8_t *buf, int size);
int urlctx_read_full(URLContext *h, uint8_t *buf, int size);
int zmurl_write(URLContext *h, const uint8_t *buf, int size);
int64_t urlctx_seek(URLContext *h, int64_t offset, int whence);
int64_t urlctx_size(URLContext *h);
int urlctx_close(URLContext **h);
int urlctx_file_handle(URLContext *h);
int urlctx_file_handles(URLContext *h, int **handles, int *count);
int urlctx_short_seek(URLContext *h);
int urlctx_shutdown(URLContext *h, int flags);
int urlctx_accept(URLContext *server, URLContext **client);
int urlctx_handshake(URLContext *h);
int check_interrupt(const InterruptCallback *interrupt);
// A new null-terminated array (mem_free) of the protocols both lists allow.
const ProtocolDescriptor **protocols_filtered(const char *whitelist, const char *blacklist);
// The list checks of a connection, shared with the container layer's nested opens: 0 or -EINVAL
// with the message logged on `log_ctx`.
int url_check_protocol_lists(void *log_ctx, const char *name, const char *whitelist,
                             const char *blacklist);

// ---- buffered level ----

int io_open(IOContext **out, const char *url, int flags, const InterruptCallback *interrupt,
            Dictionary **options);
int io_open_whitelisted(IOContext **out, const char *url, int flags,
                        const InterruptCallback *interrupt, Dictionary **options,
                        const char *whitelist, const char *blacklist);
int io_open_over_url(IOContext **out, URLContext *h);
int io_close(IOContext *s);
int io_close_and_null(IOContext **s);
URLContext *url_context_of(IOContext *s);
int io_check(const char *url, int flags);
const char *io_find_protocol_name(const char *url);
const char *io_enum_protocols(void **iterator, int output);
const Class *io_protocol_class(const char *name);
int io_accept(IOContext *server, IOContext **client);
int io_handshake(IOContext *client);
// Copies the connection options a nested open should keep ("headers", "user_agent", ...).
int io_copy_url_options(void *src, Dictionary **options);

struct IoDirContext {
    URLContext *url_context;
};

int io_open_dir(IoDirContext **out, const char *url, Dictionary **options);
// A null entry means the end; on error the caller frees what it was given.
int io_read_dir(IoDirContext *s, DirectoryEntry **next);
int io_close_dir(IoDirContext **s);
void io_free_dir_entry(DirectoryEntry **entry);
int url_delete(const char *url);
int url_move(const char *src, const char *dst);
int file_rename(const char *src, const char *dst, void *log_ctx);
