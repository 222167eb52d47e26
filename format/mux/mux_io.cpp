// Muxing helpers around the output's byte stream and metadata: opening the output, shifting
// written data to make room at the front, chained writes, the creation time tag.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/mux/mux.h"
#include "format/mux/mux_internal.h"
#include "format/io/url.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/parse.h"
#include "util/timestamp.h"

namespace {

// Gives muxers small operations on an output context, with no state kept here between calls. The
// context supplies the byte stream, the open and close callbacks, the stream list and the
// metadata. Shifting opens a second, reading view of the output, from which copy_shifted pumps
// blocks to the writer. Chained writes retime a packet and pass it to the ordinary write
// functions. The creation time is parsed in one step and, when asked, written back in a uniform
// format under the same key.
constexpr int64_t MICROSECONDS = 1000000;

bool valid_stream(const FormatContext *s, int index)
{
    return s && index >= 0 && static_cast<unsigned>(index) < s->nb_streams;
}

// Reads block after block from `in` and writes each one only after the next has been read, so
// a forward shift never overwrites bytes still to be read.
int copy_shifted(IOContext *in, IOContext *out, uint8_t *buf[2], int block)
{
    int filled[2] = {io_read(in, buf[0], block), 0};
    int current = 0;
    while (filled[current] > 0) {
        // Flips between 0 and 1, so the two buffers swap roles on each pass.
        const int next = current ^ 1;
        filled[next] = io_read(in, buf[next], block);
        io_write(out, buf[current], filled[current]);
        current = next;
    }
    // The loop stops at an empty or failed read. End of file is the normal end; another negative
    // code is returned, after the blocks read before it were written.
    const int last = filled[current];
    return last < 0 && last != ERR_EOF ? last : 0;
}

} // namespace

int format_output_open(FormatContext *s, const char *url, Dictionary **options)
{
    if (!s || !s->oformat)
        return -EINVAL;
    // Such a format handles its own output, so s->pb is left as it is.
    if (s->oformat->flags & FORMAT_OWN_IO)
        return 0;
    return s->io_open(s, &s->pb, url, URL_FLAG_WRITE, options);
}

int format_shift_data(FormatContext *s, int64_t read_start, int shift_size)
{
    if (!s || !s->pb || read_start < 0 || shift_size <= 0 || shift_size > INT32_MAX / 2)
        return -EINVAL;
    // The block size has to match the shift. With a shift of 100, the first write covers bytes 100
    // to 199 after read_start, which the second read has already fetched.
    auto *block = static_cast<uint8_t *>(mem_alloc(2 * static_cast<size_t>(shift_size)));
    if (!block)
        return -ENOMEM;
    // Bytes still buffered in the writer must go out first, or the reader would not see them.
    io_flush(s->pb);
    IOContext *reader = nullptr;
    int ret = s->io_open(s, &reader, s->url, URL_FLAG_READ, nullptr);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Unable to re-open %s output file for shifting data\n", s->url);
        mem_free(block);
        return ret;
    }
    uint8_t *buf[2] = {block, block + shift_size};
    // A failed seek on either side skips the copy and becomes the result. After a full copy the
    // writer stands at the end of the moved data.
    int64_t pos = io_seek(reader, read_start, IO_SEEK_SET);
    if (pos >= 0)
        pos = io_seek(s->pb, read_start + shift_size, IO_SEEK_SET);
    ret = pos < 0 ? static_cast<int>(pos) : copy_shifted(reader, s->pb, buf, shift_size);
    io_flush(s->pb);
    if (ret >= 0 && s->pb->error < 0)
        ret = s->pb->error;
    s->io_close(s, reader);
    mem_free(block);
    return ret;
}

int write_chained(FormatContext *dst, int dst_stream, Packet *pkt, FormatContext *src,
                  int interleave)
{
    if (!pkt || !valid_stream(dst, dst_stream) || !valid_stream(src, pkt->stream_index))
        return -EINVAL;
    const Packet saved = *pkt;
    const Rational src_tb = src->streams[pkt->stream_index]->time_base;
    const Rational dst_tb = dst->streams[dst_stream]->time_base;
    pkt->stream_index = dst_stream;
    packet_rescale_ts(pkt, src_tb, dst_tb);
    const int ret = interleave ? av_interleaved_write_frame(dst, pkt) : av_write_frame(dst, pkt);
    // av_write_frame works on its own reference, so the caller's fields are put back. The
    // interleaving call takes the packet over, which leaves nothing to restore.
    if (!interleave) {
        pkt->pts = saved.pts;
        pkt->dts = saved.dts;
        pkt->duration = saved.duration;
        pkt->stream_index = saved.stream_index;
    }
    return ret;
}

int uncoded_frame_query(FormatContext *s, int stream_index)
{
    if (!valid_stream(s, stream_index) || !s->oformat)
        return -EINVAL;
    if (!s->oformat->write_uncoded_frame)
        return -ENOSYS;
    // Asking with no frame is how a muxer tells whether it would take one.
    return s->oformat->write_uncoded_frame(s, stream_index, nullptr, WRITE_UNCODED_FRAME_QUERY);
}

// Returns 1 with *timestamp set, 0 without the tag, or a negative code if parsing fails; the last
// two leave *timestamp untouched.
int parse_creation_time(FormatContext *s, int64_t *timestamp, int return_seconds)
{
    const DictionaryEntry *e = dict_get(s->metadata, "creation_time", nullptr, 0);
    if (!e)
        return 0;
    int64_t when = 0;
    int ret = parse_time(&when, e->value, 0);
    if (ret < 0) {
        log_message(s, LOG_WARNING, "Failed to parse creation_time %s\n", e->value);
        return ret;
    }
    *timestamp = return_seconds ? when / MICROSECONDS : when;
    return 1;
}

int standardize_creation_time(FormatContext *s)
{
    int64_t when = 0;
    int ret = parse_creation_time(s, &when, 0);
    if (ret <= 0)
        return ret;
    // Floor division, so times before 1970 keep a non-negative fraction.
    int64_t whole = when / MICROSECONDS;
    int64_t micros = when % MICROSECONDS;
    // For -1 the division gives 0 and -1, corrected to second -1 and 999999 microseconds:
    // 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        whole--;
        micros += MICROSECONDS;
    }
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm))
        return -EINVAL;
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(micros));
    return dict_set(&s->metadata, "creation_time", text, 0);
}
