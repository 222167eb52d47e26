/*
 * Five input formats for the core's tests, built on one small container. The four working ones
 * share ts_read_header, ts_read_packet and ts_read_close, and differ in which seek callback or
 * flag they carry; the fifth fails in its header. Tests steer them through the globals below and
 * read the callback counts from ts_calls. Nothing here resets those globals, so a value set by one
 * test stays for the next.
 */
#include "tests/format/ts_demuxer.h"

#include <cstring>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "util/error.h"
#include "util/media_type.h"

namespace zm_test {

// Empty by default, which ts_read_header treats as success; otherwise the hook's result becomes
// the result of read_header, so a test can also make opening fail.
std::function<int(FormatContext *)> ts_configure;
int ts_late_codec = CODEC_ID_MPEG4;
TsCalls ts_calls;
int ts_read_seek_result = -1;

namespace {

int ts_probe(const ProbeData *pd)
{
    // The size is checked first, so a buffer under four bytes scores 0 without being compared.
    return pd->buf_size >= 4 && !std::memcmp(pd->buf, "ZMTS", 4) ? SCORE_CERTAIN : 0;
}

// Consumes 5 bytes plus 5 per stream: with two streams the first record starts 15 bytes after the
// tag's start.
int ts_read_header(FormatContext *s)
{
    uint8_t magic[4];
    if (io_read(s->pb, magic, 4) != 4 || std::memcmp(magic, "ZMTS", 4))
        return ERR_INVALIDDATA;
    const int n = io_read_byte(s->pb);
    for (int i = 0; i < n; i++) {
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        st->codecpar->codec_type = io_read_byte(s->pb);
        st->codecpar->codec_id = static_cast<int>(io_read_u32le(s->pb));
    }
    return ts_configure ? ts_configure(s) : 0;
}

struct Record {
    int stream, flags;
    int64_t pts, dts;
    uint32_t duration, size;
};

// Reads a record header at the current position.
int read_record(IOContext *pb, Record *r)
{
    uint8_t magic[4];
    const int got = io_read(pb, magic, 4);
    // Nothing left at a record boundary is a normal end; one to three stray bytes are invalid data
    // instead.
    if (got == 0 || got == ERR_EOF)
        return ERR_EOF;
    if (got != 4 || std::memcmp(magic, "PKT!", 4))
        return ERR_INVALIDDATA;
    r->stream = io_read_byte(pb);
    r->flags = io_read_byte(pb);
    r->pts = static_cast<int64_t>(io_read_u64le(pb));
    r->dts = static_cast<int64_t>(io_read_u64le(pb));
    r->duration = io_read_u32le(pb);
    r->size = io_read_u32le(pb);
    // A record that promises a payload with nothing behind it is invalid, while one of size 0 may
    // be the last thing in the file.
    return io_at_end(pb) && r->size ? ERR_INVALIDDATA : 0;
}

int ts_read_packet(FormatContext *s, Packet *pkt)
{
    // Taken before the header is read, so pkt->pos points at the "PKT!" tag, the same kind of
    // offset ts_read_timestamp reports.
    const int64_t pos = io_tell(s->pb);
    Record r;
    int ret = read_record(s->pb, &r);
    if (ret < 0)
        return ret;
    // No size is trusted past what remains.
    const int64_t remaining = io_size(s->pb) - io_tell(s->pb);
    // The cap of 1 << 24 bytes bounds the allocation and keeps the cast to int below in range.
    if (r.size > remaining || r.size > 1 << 24)
        return ERR_INVALIDDATA;
    if ((ret = packet_new(pkt, static_cast<int>(r.size))) < 0)
        return ret;
    // An empty payload passes whatever io_read returns for zero bytes.
    if (io_read(s->pb, pkt->data, pkt->size) != pkt->size && pkt->size)
        return ERR_INVALIDDATA;
    // With streams that may appear later, a record of the next stream index creates it.
    if ((s->ctx_flags & CTX_FLAG_NOHEADER) && r.stream == static_cast<int>(s->nb_streams)) {
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = ts_late_codec;
    }
    pkt->stream_index = r.stream;
    pkt->flags = r.flags;
    pkt->pts = r.pts;
    pkt->dts = r.dts;
    pkt->duration = r.duration;
    pkt->pos = pos;
    return 0;
}

int ts_read_close(FormatContext *)
{
    ts_calls.read_close++;
    return 0;
}

// Finds the first record of the stream in [*ppos, limit) that has a dts and flag bit 0 set, and
// returns that dts with *ppos moved to its tag. When it returns NOPTS, *ppos is unchanged.
int64_t ts_read_timestamp(FormatContext *s, int stream_index, int64_t *ppos, int64_t limit)
{
    ts_calls.read_timestamp++;
    int64_t p = *ppos;
    while (p < limit) {
        if (io_seek(s->pb, p, IO_SEEK_SET) < 0)
            return NOPTS;
        uint8_t magic[4];
        if (io_read(s->pb, magic, 4) != 4)
            return NOPTS;
        // The start may lie inside a record, so the scan moves one byte at a time until it meets a
        // tag.
        if (std::memcmp(magic, "PKT!", 4)) {
            p++;
            continue;
        }
        // read_record checks the tag itself, so the four bytes just read must be given back.
        io_seek(s->pb, p, IO_SEEK_SET);
        Record r;
        if (read_record(s->pb, &r) < 0)
            return NOPTS;
        if (r.stream == stream_index && r.dts != NOPTS && (r.flags & 1)) {
            *ppos = p;
            return r.dts;
        }
        // Steps over the whole record: one at 15 with 16 payload bytes leads to 15 + 30 + 16 = 61.
        p += TS_RECORD_HEADER + r.size;
    }
    return NOPTS;
}

// Only notes the call and its target; the read position does not move, even when the result
// reports success.
int ts_read_seek(FormatContext *, int, int64_t ts, int)
{
    ts_calls.read_seek++;
    ts_calls.last_seek_ts = ts;
    return ts_read_seek_result;
}

int ts_failing_header(FormatContext *)
{
    return -EIO;
}

} // namespace

// The only one of the five with a probe, so the others cannot be found by content.
const InputFormat ts_demuxer = {.name = "zmts",
                                .long_name = "test timestamps",
                                .extensions = "zmts",
                                .internal_flags = FORMAT_INTERNAL_ID3V2_AUTO,
                                .read_probe = ts_probe,
                                .read_header = ts_read_header,
                                .read_packet = ts_read_packet,
                                .read_close = ts_read_close};
const InputFormat ts_index_demuxer = {.name = "zmts_index",
                                      .long_name = "test timestamps with a generic index",
                                      .flags = FORMAT_BUILD_INDEX,
                                      .read_header = ts_read_header,
                                      .read_packet = ts_read_packet,
                                      .read_close = ts_read_close};
const InputFormat ts_binary_demuxer = {.name = "zmts_binary",
                                       .long_name = "test timestamps with binary search",
                                       .read_header = ts_read_header,
                                       .read_packet = ts_read_packet,
                                       .read_close = ts_read_close,
                                       .read_timestamp = ts_read_timestamp};
const InputFormat ts_seeking_demuxer = {.name = "zmts_seek",
                                        .long_name = "test timestamps with its own seek",
                                        .flags = FORMAT_NO_LINEAR_SEEK,
                                        .read_header = ts_read_header,
                                        .read_packet = ts_read_packet,
                                        .read_close = ts_read_close,
                                        .read_seek = ts_read_seek};
// Its header fails before creating a stream, so ts_calls.read_close shows whether the core closed
// it after the failure.
const InputFormat ts_failing_demuxer = {.name = "zmts_fail",
                                        .long_name = "test header failure",
                                        .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
                                        .read_header = ts_failing_header,
                                        .read_close = ts_read_close};

} // namespace zm_test
