// The protocol list. Every name of the build is listed, so that URL resolution and the lists
// behave the same whichever protocols are implemented; a protocol without an implementation
// has stand-in operations that fail with ENOSYS, its open saying so.
#include "format/io/protocols.h"

#include <climits>
#include <cstddef>

#include "util/error.h"
#include "util/log.h"
#include "util/opt/opt.h"

namespace {

int unavailable_open(URLContext *h, const char *, int)
{
    log_message(h, LOG_ERROR, "Protocol '%s' is not implemented in this build\n",
                h->protocol->name);
    return -ENOSYS;
}

int unavailable_accept(URLContext *, URLContext **)
{
    return -ENOSYS;
}
// Serves every operation that takes just the connection: handshake, short seek, opening and
// closing a directory, and delete.
int unavailable_step(URLContext *)
{
    return -ENOSYS;
}
int unavailable_read(URLContext *, uint8_t *, int)
{
    return -ENOSYS;
}
int unavailable_write(URLContext *, const uint8_t *, int)
{
    return -ENOSYS;
}
int64_t unavailable_seek(URLContext *, int64_t, int)
{
    return -ENOSYS;
}
// Also stands in for shutdown, which has the same parameters.
int unavailable_pause(URLContext *, int)
{
    return -ENOSYS;
}
int64_t unavailable_time_seek(URLContext *, int, int64_t, int)
{
    return -ENOSYS;
}
int unavailable_handles(URLContext *, int **, int *)
{
    return -ENOSYS;
}
int unavailable_read_dir(URLContext *, DirectoryEntry **)
{
    return -ENOSYS;
}
int unavailable_move(URLContext *, URLContext *)
{
    return -ENOSYS;
}

// Operation sets of the table, as bits.
enum : unsigned {
    // Each value is a distinct bit, so a table row can combine them with `|` and unavailable can
    // test them one by one.
    R = 1 << 0,       // read
    W = 1 << 1,       // write
    S = 1 << 2,       // seek
    ACCEPT = 1 << 3,  // accept and handshake
    SHORT = 1 << 4,   // short seek
    SHUT = 1 << 5,    // shutdown
    PAUSE = 1 << 6,   // pause
    TSEEK = 1 << 7,   // time seek
    HANDLES = 1 << 8, // multiple file handles
    FSOPS = 1 << 9,   // directory listing, delete, move
};

// Derives a descriptor from its operation bits at compile time. With R | W, for instance, `read`
// and `write` are set while `seek`, `accept` and the directory operations stay null. A null
// pointer is meaningful to callers: io_enum_protocols lists a protocol as input or output by it,
// and io_open_over_url installs its pause and time seek callbacks by it.
constexpr ProtocolDescriptor unavailable(const char *name, unsigned ops, int flags,
                                         const char *whitelist, const Class *priv_class = nullptr,
                                         int priv_size = 0)
{
    // Value-initialisation makes each member not assigned below null or zero.
    ProtocolDescriptor p{};
    p.name = name;
    p.open = unavailable_open;
    // One bit covers accept and handshake, since a server needs both to take a client.
    p.accept = ops & ACCEPT ? unavailable_accept : nullptr;
    p.handshake = ops & ACCEPT ? unavailable_step : nullptr;
    p.read = ops & R ? unavailable_read : nullptr;
    p.write = ops & W ? unavailable_write : nullptr;
    p.seek = ops & S ? unavailable_seek : nullptr;
    p.read_pause = ops & PAUSE ? unavailable_pause : nullptr;
    p.read_seek = ops & TSEEK ? unavailable_time_seek : nullptr;
    p.get_multi_file_handle = ops & HANDLES ? unavailable_handles : nullptr;
    p.get_short_seek = ops & SHORT ? unavailable_step : nullptr;
    p.shutdown = ops & SHUT ? unavailable_pause : nullptr;
    p.priv_class = priv_class;
    p.priv_size = priv_size;
    p.flags = flags;
    // The directory functions are set together, which satisfies the test in io_open_dir; the
    // listing then fails with -ENOSYS when `open_dir` is called.
    p.open_dir = ops & FSOPS ? unavailable_step : nullptr;
    p.read_dir = ops & FSOPS ? unavailable_read_dir : nullptr;
    p.close_dir = ops & FSOPS ? unavailable_step : nullptr;
    p.remove = ops & FSOPS ? unavailable_step : nullptr;
    p.move = ops & FSOPS ? unavailable_move : nullptr;
    p.default_whitelist = whitelist;
    return p;
}

// Short form for the flags column of the rows below.
constexpr int NET = PROTOCOL_FLAG_NETWORK;

// "subfile" takes its options inline ("subfile,,start,100,end,200,:path"), so its option table
// is part of the layer even without the protocol itself.
struct SubfileContext {
    const Class *av_class;
    // The option table writes this field and `end` through their offsets as OPT_TYPE_INT64, so
    // both must remain 64-bit integers.
    int64_t start;
    int64_t end;
};

// Both options accept values from 0 up and default to 0. The empty entry at the end closes the
// list and has to stay last.
const Option subfile_options[] = {
    {.name = "start",
     .help = "start offset",
     .offset = offsetof(SubfileContext, start),
     .type = OPT_TYPE_INT64,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = static_cast<double>(INT64_MAX),
     .flags = OPTION_DECODING},
    {.name = "end",
     .help = "end offset",
     .offset = offsetof(SubfileContext, end),
     .type = OPT_TYPE_INT64,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = static_cast<double>(INT64_MAX),
     .flags = OPTION_DECODING},
    {},
};

// Links the option table to the name "subfile". io_protocol_class returns this object for that
// name, which makes the options visible without opening anything.
const Class subfile_class = {
    .name = "subfile",
    .instance_name_fn = default_instance_name,
    .options = subfile_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// The descriptors from here on differ only in their arguments: operation bits, flags, and the
// default whitelist of protocols for nested connections. A null whitelist sets no default.
constexpr ProtocolDescriptor async_protocol = unavailable("async", R | S, 0, nullptr);
constexpr ProtocolDescriptor cache_protocol = unavailable("cache", R | S, 0, nullptr);
// The whitelist names "concat" itself as well as the file protocols, so one such URL may contain
// another.
constexpr ProtocolDescriptor concat_protocol =
    unavailable("concat", R | S, 0, "concat,file,subfile");
constexpr ProtocolDescriptor concatf_protocol =
    unavailable("concatf", R | S, 0, "concatf,concat,file,subfile");
// The only row here with PROTOCOL_FLAG_NESTED_SCHEME.
constexpr ProtocolDescriptor crypto_protocol =
    unavailable("crypto", R | W | S, PROTOCOL_FLAG_NESTED_SCHEME, nullptr);
constexpr ProtocolDescriptor data_protocol = unavailable("data", R, 0, nullptr);
constexpr ProtocolDescriptor zmrtmphttp_protocol =
    unavailable("zmrtmphttp", R | W, NET, "https,http,tcp,tls");
constexpr ProtocolDescriptor ftp_protocol =
    unavailable("ftp", R | W | S | SHUT | FSOPS, NET, "tcp");
constexpr ProtocolDescriptor gopher_protocol = unavailable("gopher", R | W, NET, "gopher,tcp");
// ACCEPT lets this protocol act as a server, and the long whitelist covers what it may open
// underneath, the proxy included.
constexpr ProtocolDescriptor http_protocol =
    unavailable("http", R | W | S | ACCEPT | SHORT | SHUT, NET,
                "http,https,tls,rtp,tcp,udp,crypto,httpproxy,data");
constexpr ProtocolDescriptor httpproxy_protocol = unavailable("httpproxy", R | W, NET, nullptr);
constexpr ProtocolDescriptor icecast_protocol = unavailable("icecast", W, NET, nullptr);
constexpr ProtocolDescriptor mmsh_protocol = unavailable("mmsh", R | S | TSEEK, NET, "http,tcp");
constexpr ProtocolDescriptor mmst_protocol = unavailable("mmst", R, NET, nullptr);
// Write-only, so it shows up when outputs are enumerated but not among the inputs.
constexpr ProtocolDescriptor md5_protocol = unavailable("md5", W, 0, nullptr);
constexpr ProtocolDescriptor prompeg_protocol = unavailable("prompeg", W, NET, nullptr);
constexpr ProtocolDescriptor rtmp_protocol =
    unavailable("rtmp", R | W | PAUSE | TSEEK, NET, nullptr);
constexpr ProtocolDescriptor rtmpt_protocol =
    unavailable("rtmpt", R | W | PAUSE | TSEEK, NET, nullptr);
constexpr ProtocolDescriptor rtp_protocol = unavailable("rtp", R | W | HANDLES, NET, nullptr);
constexpr ProtocolDescriptor shared_protocol = unavailable("shared", R | S | SHORT, 0, nullptr);
constexpr ProtocolDescriptor srtp_protocol = unavailable("srtp", R | W | HANDLES, NET, nullptr);
// The only row that passes an option class. The size of SubfileContext goes with it because the
// option offsets refer to a private block of that layout.
constexpr ProtocolDescriptor subfile_protocol =
    unavailable("subfile", R | S, 0, "file", &subfile_class, sizeof(SubfileContext));
constexpr ProtocolDescriptor tee_protocol =
    unavailable("tee", W, 0, "crypto,file,http,https,httpproxy,rtmp,tcp,tls");
constexpr ProtocolDescriptor tcp_protocol =
    unavailable("tcp", R | W | ACCEPT | SHORT | SHUT, NET, nullptr);
constexpr ProtocolDescriptor udp_protocol = unavailable("udp", R | W, NET, nullptr);
constexpr ProtocolDescriptor udplite_protocol = unavailable("udplite", R | W, NET, nullptr);
constexpr ProtocolDescriptor unix_protocol = unavailable("unix", R | W, NET, nullptr);

// The closing null ends the loops in io_enum_protocols and io_protocol_class, so new entries go
// before it. The order is also the order of enumeration, and an iterator holds an index into this
// array. The entries for fd, file and pipe are not made by unavailable.
const ProtocolDescriptor *const kProtocols[] = {
    &async_protocol,  &cache_protocol, &concat_protocol,     &concatf_protocol, &crypto_protocol,
    &data_protocol,   &fd_protocol,    &zmrtmphttp_protocol, &file_protocol,    &ftp_protocol,
    &gopher_protocol, &http_protocol,  &httpproxy_protocol,  &icecast_protocol, &mmsh_protocol,
    &mmst_protocol,   &md5_protocol,   &pipe_protocol,       &prompeg_protocol, &rtmp_protocol,
    &rtmpt_protocol,  &rtp_protocol,   &shared_protocol,     &srtp_protocol,    &subfile_protocol,
    &tee_protocol,    &tcp_protocol,   &udp_protocol,        &udplite_protocol, &unix_protocol,
    nullptr,
};

} // namespace

// The array is constant and lives as long as the program, so callers keep no copy and free
// nothing.
const ProtocolDescriptor *const *protocol_list()
{
    return kProtocols;
}

// Compares the open function instead of keeping a flag, so a descriptor with any other `open`
// counts as implemented. Null gives false, which lets the result of a failed lookup be passed in
// directly.
bool protocol_is_implemented(const ProtocolDescriptor *protocol)
{
    return protocol && protocol->open != unavailable_open;
}
