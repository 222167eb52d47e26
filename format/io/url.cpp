/*
 * Turns a URL into a protocol descriptor, builds a URLContext around it and routes transfers
 * through the descriptor's function pointers. A context is created first, then given its options,
 * then connected; zmurl_open runs these steps in that order and releases everything if one fails.
 * Private data belongs to the context and is reached by the protocol through it. Reads and writes
 * share one retry loop, which polls the interrupt callback and obeys the context's flags and
 * timeout. Closing also accepts a context that was created but not connected.
 */
#include "format/io/url.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "format/io/io_context.h"
#include "format/io/io_options.h"
#include "format/io/protocols.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/token.h"

using namespace zm::detail;

namespace {

// The plus sign is included so that a nested scheme is taken whole. The comma is not, so the scan
// of "subfile,..." stops after "subfile".
constexpr char kSchemeChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
constexpr size_t kMaxSchemeLength = 127;
constexpr char kSubfilePrefix[] = "subfile,";
constexpr int kFastRetries = 5;
constexpr int kRetriesAfterProgress = 2;
constexpr auto kRetrySleep = std::chrono::microseconds(1000);

bool starts_with(const char *s, const char *prefix)
{
    return !std::strncmp(s, prefix, std::strlen(prefix));
}

// The steady clock does not jump when the system time is set, so differences between two readings
// are usable for timeouts.
int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Inline options of "subfile,<sep>key<sep>value<sep>...:path": set on the private context, then
// removed from the stored URL, which becomes "subfile:path".
int parse_inline_options(URLContext *h)
{
    // The first character after the prefix is the separator. With "subfile,,start,32,end,64,:path"
    // it is a comma, the pairs are start=32 and end=64, and the loop ends with p at ":path".
    char *options = h->filename + std::strlen(kSubfilePrefix);
    const char sep = *options;
    // "subfile,:path" carries no options.
    char *p = sep == ':' ? options : options + 1;
    int ret = sep ? 0 : -EINVAL;
    while (!ret && *p != ':') {
        char *key_end = std::strchr(p, sep);
        char *value_end = key_end ? std::strchr(key_end + 1, sep) : nullptr;
        char *colon = std::strchr(p, ':');
        // Both separators must come before the next colon, so neither a key nor a value can
        // contain one. Text that runs out before a colon also ends here, because no further
        // separator is found.
        if (!value_end || !colon || value_end > colon) {
            ret = -EINVAL;
            break;
        }
        *key_end = *value_end = 0;
        // Key and value are terminated in place for this call only. The separators are put back
        // afterwards so that the error message below shows the whole string.
        ret = opt_set(h->priv_data, p, key_end + 1, 0);
        if (ret == ERR_OPTION_NOT_FOUND)
            log_message(h, LOG_ERROR, "Key '%s' not found.\n", p);
        *key_end = *value_end = sep;
        p = value_end + 1;
    }
    if (ret < 0) {
        log_message(h, LOG_ERROR, "Error parsing options string %s\n", options);
        return -EINVAL;
    }
    // Starting one character before the options overwrites the comma of the prefix, which joins
    // "subfile" and ":path". The ranges may overlap, hence memmove, and the extra byte carries the
    // terminator. The name only gets shorter, so it still fits its allocation.
    std::memmove(options - 1, p, std::strlen(p) + 1);
    return 0;
}

// The retry loop of every transfer: would-block answers are retried, a few times at once and
// then every millisecond until rw_timeout; interrupted calls are retried at once.
template <typename Op> int retry_transfer(URLContext *h, int size, int minimum, Op op)
{
    int fast_retries = kFastRetries;
    int64_t wait_since = 0;
    int done = 0;
    // A minimum of 1 returns after the first bytes arrive; a minimum equal to the size goes on
    // until the buffer is done.
    while (done < minimum) {
        // Polled before each attempt, including those after an interrupted call or a sleep. Bytes
        // already moved are not reported when it fires.
        if (check_interrupt(&h->interrupt))
            return ERR_EXIT;
        int ret = op(done, size - done);
        if (ret == -EINTR)
            continue;
        // A non-blocking caller gets the first answer as it is, be it a short count, zero or
        // would-block.
        if (h->flags & URL_FLAG_NONBLOCK)
            return ret;
        // Zero means "nothing yet" here, not the end; a protocol has to return ERR_EOF to end the
        // stream.
        if (ret == -EAGAIN || ret == 0) {
            if (fast_retries) {
                fast_retries--;
            } else {
                // The clock starts at the first slow retry, so the immediate ones do not count. A
                // timeout of zero waits without limit, until data, an error or an interrupt comes.
                if (h->rw_timeout) {
                    if (!wait_since)
                        wait_since = now_us();
                    else if (now_us() > wait_since + h->rw_timeout)
                        return -EIO;
                }
                std::this_thread::sleep_for(kRetrySleep);
            }
            continue;
        }
        // Only a full read can have bytes in hand here, and it returns them as a short count.
        // Other errors below discard the count.
        if (ret == ERR_EOF)
            return done > 0 ? done : ERR_EOF;
        if (ret < 0)
            return ret;
        // Progress tops the immediate retries up to at least two: 0 becomes 2, while 5 stays 5.
        // Clearing the start time makes the timeout measure a stall rather than the whole
        // transfer.
        fast_retries = std::max(fast_retries, kRetriesAfterProgress);
        wait_since = 0;
        // The clamp keeps the offset within the buffer even if the callback reports more than it
        // was asked for.
        done += std::min(ret, size - done);
    }
    return done;
}

int read_transfer(URLContext *h, uint8_t *buf, int size, bool full)
{
    if (!(h->flags & URL_FLAG_READ))
        return -EIO;
    // An empty request ends here, without an interrupt check or a call into the protocol.
    if (size <= 0)
        return 0;
    return retry_transfer(h, size, full ? size : 1, [&](int done, int left) {
        return h->protocol->read(h, buf + done, left);
    });
}

} // namespace

// ---- resolution and creation ----

const ProtocolDescriptor *url_find_protocol(const char *url)
{
    char scheme[kMaxSchemeLength + 1];
    const size_t len = std::strspn(url, kSchemeChars);
    // A scheme counts only if a colon follows directly: "/tmp/a:b" stops at the slash and becomes
    // "file". The subfile form is tested apart because a comma follows its name and the colon
    // comes later.
    if (url[len] == ':' || (starts_with(url, kSubfilePrefix) && std::strchr(url, ':'))) {
        const size_t kept = std::min(len, kMaxSchemeLength);
        std::memcpy(scheme, url, kept);
        scheme[kept] = 0;
    } else {
        std::strcpy(scheme, "file");
    }
    // For "abc+def" this is 3, so a protocol named "abc" matches if it carries the nested-scheme
    // flag. Without a plus sign it is the full length and only the exact comparison can succeed.
    const size_t outer_len = std::strcspn(scheme, "+");
    for (const ProtocolDescriptor *const *p = protocol_list(); *p; p++) {
        const char *name = (*p)->name;
        if (!std::strcmp(scheme, name))
            return *p;
        if (((*p)->flags & PROTOCOL_FLAG_NESTED_SCHEME) && scheme[outer_len] == '+' &&
            std::strlen(name) == outer_len && !std::strncmp(scheme, name, outer_len))
            return *p;
    }
    // Reached only when no listed protocol matched.
    if (starts_with(url, "https:") || starts_with(url, "tls:") || starts_with(url, "dtls:"))
        log_message(nullptr, LOG_WARNING,
                    "https or dtls protocol not found, recompile Zembra with openssl, gnutls or "
                    "securetransport "
                    "enabled.\n");
    return nullptr;
}

int urlctx_create(URLContext **out, const char *url, int flags, const InterruptCallback *interrupt)
{
    *out = nullptr;
    const ProtocolDescriptor *p = url_find_protocol(url);
    if (!p)
        return ERR_PROTOCOL_NOT_FOUND;
    // Checked before anything is allocated. A read-write open must pass both this test and the
    // next.
    if ((flags & URL_FLAG_READ) && !p->read) {
        log_message(nullptr, LOG_ERROR, "Impossible to open the '%s' protocol for reading\n",
                    p->name);
        return -EIO;
    }
    if ((flags & URL_FLAG_WRITE) && !p->write) {
        log_message(nullptr, LOG_ERROR, "Impossible to open the '%s' protocol for writing\n",
                    p->name);
        return -EIO;
    }
    const size_t url_len = std::strlen(url);
    // The context and its copy of the URL share one block, so freeing the context frees the name
    // too. Zero filling leaves the connected flag and the pointers clear, which lets urlctx_close
    // take a half-built context.
    auto *h = static_cast<URLContext *>(mem_allocz(sizeof(URLContext) + url_len + 1));
    if (!h)
        return -ENOMEM;
    h->av_class = &url_context_class;
    h->protocol = p;
    h->filename = reinterpret_cast<char *>(h + 1);
    std::memcpy(h->filename, url, url_len + 1);
    h->flags = flags;
    // The class pointer has to be set before this, since the defaults are found through it.
    opt_set_defaults(h);
    if (p->priv_size) {
        h->priv_data = mem_allocz(p->priv_size);
        if (!h->priv_data) {
            urlctx_close(&h);
            return -ENOMEM;
        }
        if (p->priv_class) {
            *static_cast<const Class **>(h->priv_data) = p->priv_class;
            // The private struct must begin with its class pointer, stored just above. Defaults go
            // in before the inline options, which would otherwise be overwritten.
            opt_set_defaults(h->priv_data);
            if (!std::strcmp(p->name, "subfile") && starts_with(h->filename, kSubfilePrefix)) {
                int ret = parse_inline_options(h);
                if (ret < 0) {
                    urlctx_close(&h);
                    return ret;
                }
            }
        }
    }
    // The struct is copied, so the caller's own may go away, but what its opaque pointer refers to
    // must outlive the context.
    if (interrupt)
        h->interrupt = *interrupt;
    *out = h;
    return 0;
}

int url_check_protocol_lists(void *log_ctx, const char *name, const char *whitelist,
                             const char *blacklist)
{
    // A null list places no restriction. An empty string is still matched here, unlike in
    // protocols_filtered, which treats it as no list.
    if (whitelist && !match_name(name, whitelist)) {
        log_message(log_ctx, LOG_ERROR, "Protocol '%s' not on whitelist '%s'!\n", name, whitelist);
        return -EINVAL;
    }
    if (blacklist && match_name(name, blacklist)) {
        log_message(log_ctx, LOG_ERROR, "Protocol '%s' on blacklist '%s'!\n", name, blacklist);
        return -EINVAL;
    }
    return 0;
}

int urlctx_connect(URLContext *h, Dictionary **options)
{
    const ProtocolDescriptor *p = h->protocol;
    int ret = url_check_protocol_lists(h, p->name, h->protocol_whitelist, h->protocol_blacklist);
    if (ret < 0)
        return ret;
    // The default comes after the check above, so it does not judge this protocol itself; it
    // limits what the connection opens in turn. It is duplicated because the context owns its list
    // strings.
    if (!h->protocol_whitelist) {
        if (p->default_whitelist) {
            log_message(h, LOG_DEBUG, "Setting default whitelist '%s'\n", p->default_whitelist);
            if (!(h->protocol_whitelist = mem_strdup(p->default_whitelist)))
                return -ENOMEM;
        } else {
            log_message(h, LOG_DEBUG, "No default whitelist set\n");
        }
    }
    // Everything this connection opens inherits its lists.
    if (options) {
        if ((ret = dict_set(options, "protocol_whitelist", h->protocol_whitelist, 0)) < 0 ||
            (ret = dict_set(options, "protocol_blacklist", h->protocol_blacklist, 0)) < 0)
            return ret;
    }
    // The variant with options is preferred; a protocol with only the plain open never sees the
    // dictionary. Both list entries are set back to null afterwards, whether or not the open
    // succeeded.
    ret = p->open_with_options ? p->open_with_options(h, h->filename, h->flags, options)
                               : p->open(h, h->filename, h->flags);
    if (options) {
        dict_set(options, "protocol_whitelist", nullptr, 0);
        dict_set(options, "protocol_blacklist", nullptr, 0);
    }
    // Only zero is success; a positive result is turned into an error.
    if (ret)
        return ret < 0 ? ret : -EINVAL;
    // From here on urlctx_close calls the protocol's close; after a failed open it does not. The
    // probe below also marks a protocol without a seek function as streamed, because urlctx_seek
    // then fails.
    h->connected = 1;
    // Only outputs and local files are probed: a seek may be slow elsewhere.
    if (((h->flags & URL_FLAG_WRITE) || p == &file_protocol) && !h->streamed &&
        urlctx_seek(h, 0, IO_SEEK_SET) < 0)
        h->streamed = 1;
    return 0;
}

namespace {

// An explicit list argument must agree with the same option in the dictionary.
int store_list(URLContext *h, Dictionary **options, const char *key, const char *value)
{
    if (!value)
        return 0;
    const DictionaryEntry *e = dict_get(*options, key, nullptr, 0);
    if (e && std::strcmp(e->value, value)) {
        log_message(h, LOG_ERROR, "Conflicting %s: '%s' given and '%s' in the options\n", key,
                    value, e->value);
        return -EINVAL;
    }
    return dict_set(options, key, value, 0);
}

int apply_options(URLContext *h, Dictionary **options)
{
    int ret = opt_set_dict(h, options);
    // Without a private class the data has no class pointer at its start, so it must not be handed
    // to the option code.
    if (ret >= 0 && h->priv_data && h->protocol->priv_class)
        ret = opt_set_dict(h->priv_data, options);
    return ret;
}

} // namespace

int zmurl_open(URLContext **out, const char *url, int flags, const InterruptCallback *interrupt,
               Dictionary **options, const char *whitelist, const char *blacklist,
               URLContext *parent)
{
    Dictionary *local = nullptr;
    // The lists travel through a dictionary even when the caller passes none, so a local one
    // stands in and is freed below.
    if (!options)
        options = &local;
    URLContext *h;
    int ret = urlctx_create(&h, url, flags, interrupt);
    if (ret < 0) {
        *out = nullptr;
        return ret;
    }
    // The parent's values go in first so that the caller's options, applied next, override them.
    if (parent)
        ret = url_opt_copy(h, parent);
    if (ret >= 0)
        ret = apply_options(h, options);
    if (ret >= 0)
        ret = store_list(h, options, "protocol_whitelist", whitelist);
    if (ret >= 0)
        ret = store_list(h, options, "protocol_blacklist", blacklist);
    // Applied a second time to move the lists just stored into the context, where urlctx_connect
    // checks them.
    if (ret >= 0)
        ret = apply_options(h, options);
    if (ret >= 0)
        ret = urlctx_connect(h, options);
    dict_free(&local);
    if (ret < 0) {
        urlctx_close(&h);
        *out = nullptr;
        return ret;
    }
    *out = h;
    return 0;
}

// ---- transfers ----

int check_interrupt(const InterruptCallback *interrupt)
{
    return interrupt && interrupt->callback ? interrupt->callback(interrupt->opaque) : 0;
}

int urlctx_read(URLContext *h, uint8_t *buf, int size)
{
    return read_transfer(h, buf, size, false);
}

// In blocking mode a positive result below the requested size means the stream ended early.
int urlctx_read_full(URLContext *h, uint8_t *buf, int size)
{
    return read_transfer(h, buf, size, true);
}

int zmurl_write(URLContext *h, const uint8_t *buf, int size)
{
    if (!(h->flags & URL_FLAG_WRITE))
        return -EIO;
    // An oversized packet is refused rather than split. Zero means no limit.
    if (h->max_packet_size && size > h->max_packet_size)
        return -EIO;
    if (size <= 0)
        return 0;
    return retry_transfer(
        h, size, size, [&](int done, int left) { return h->protocol->write(h, buf + done, left); });
}

int64_t urlctx_seek(URLContext *h, int64_t offset, int whence)
{
    if (!h->protocol->seek)
        return -ENOSYS;
    // The force bit is stripped, so protocols see only the plain seek mode.
    return h->protocol->seek(h, offset, whence & ~IO_SEEK_FORCE);
}

int64_t urlctx_size(URLContext *h)
{
    int64_t size = urlctx_seek(h, 0, IO_SEEK_SIZE);
    if (size >= 0)
        return size;
    const int64_t pos = urlctx_seek(h, 0, IO_SEEK_CUR);
    if (pos < 0)
        return pos;
    // Fallback for protocols that cannot report a size: seek to the last byte and add one. With
    // 1000 bytes the seek gives 999 and the result is 1000. The earlier position is restored
    // afterwards.
    size = urlctx_seek(h, -1, IO_SEEK_END);
    if (size < 0)
        return size;
    urlctx_seek(h, pos, IO_SEEK_SET);
    return size + 1;
}

int urlctx_close(URLContext **ph)
{
    if (!ph || !*ph)
        return 0;
    URLContext *h = *ph;
    int ret = 0;
    // The protocol closes first, while its private data still exists. Option strings are freed
    // before the structs that hold their pointers. The memory is released and the caller's pointer
    // cleared even if close reports an error.
    if (h->connected && h->protocol->close)
        ret = h->protocol->close(h);
    if (h->priv_data) {
        if (h->protocol->priv_class)
            opt_free(h->priv_data);
        mem_free(h->priv_data);
    }
    opt_free(h);
    mem_freep(ph);
    return ret;
}

// ---- other operations ----

int urlctx_file_handle(URLContext *h)
{
    return h && h->protocol->get_file_handle ? h->protocol->get_file_handle(h) : -1;
}

int urlctx_file_handles(URLContext *h, int **handles, int *count)
{
    *handles = nullptr;
    *count = 0;
    if (h->protocol->get_multi_file_handle)
        return h->protocol->get_multi_file_handle(h, handles, count);
    // A protocol with a single handle is presented as a one-element array, which the caller has to
    // free.
    if (!h->protocol->get_file_handle)
        return -ENOSYS;
    *handles = static_cast<int *>(mem_alloc(sizeof(int)));
    if (!*handles)
        return -ENOMEM;
    **handles = h->protocol->get_file_handle(h);
    *count = 1;
    return 0;
}

int urlctx_short_seek(URLContext *h)
{
    return h && h->protocol->get_short_seek ? h->protocol->get_short_seek(h) : -ENOSYS;
}

int urlctx_shutdown(URLContext *h, int flags)
{
    return h->protocol->shutdown ? h->protocol->shutdown(h, flags) : -ENOSYS;
}

int urlctx_accept(URLContext *server, URLContext **client)
{
    // The caller must pass a null client pointer, so that an existing connection is not
    // overwritten.
    if (*client)
        return -EINVAL;
    if (!server->protocol->accept)
        return -EBADF;
    return server->protocol->accept(server, client);
}

int urlctx_handshake(URLContext *h)
{
    // A protocol without a handshake counts as finished at once. Any nonzero result is passed on
    // and leaves the connected flag as it was.
    int ret = h->protocol->handshake ? h->protocol->handshake(h) : 0;
    if (ret == 0)
        h->connected = 1;
    return ret;
}

const ProtocolDescriptor **protocols_filtered(const char *whitelist, const char *blacklist)
{
    const ProtocolDescriptor *const *list = protocol_list();
    size_t n = 0;
    while (list[n])
        n++;
    // The extra slot holds the terminator, so the array is large enough even if nothing is
    // filtered out. It contains pointers to the shared descriptors, not copies.
    auto *out = static_cast<const ProtocolDescriptor **>(
        mem_alloc_array(n + 1, sizeof(ProtocolDescriptor *)));
    if (!out)
        return nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        const char *name = list[i]->name;
        if ((whitelist && *whitelist && !match_name(name, whitelist)) ||
            (blacklist && *blacklist && match_name(name, blacklist)))
            continue;
        out[kept++] = list[i];
    }
    out[kept] = nullptr;
    return out;
}
