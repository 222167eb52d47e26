// The "srt" demuxer and muxer. The reader takes the whole document (text subtitles are small;
// the size is capped) and hands out its cues in time order; the writer numbers the cues it is
// given.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "format/containers.h"
#include "format/format_internal.h"
#include "format/io/io_context.h"
#include "format/subrip/srt_text.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace {

// 64 MiB, or 67,108,864 bytes.
constexpr int64_t kMaxDocument = 64 << 20;
constexpr Rational kMillisecond = {1, 1000};

// The parsed cues, sorted by start time, and the index of the one to hand out next.
struct SrtDemuxer {
    std::vector<zm::srt::Cue> cues;
    size_t next = 0;
};

// The private data is requested only by size, so the object with the vector sits behind a pointer,
// created in srt_read_header and deleted in srt_read_close.
struct SrtDemuxPrivate {
    SrtDemuxer *impl;
};

// Number of the last cue written.
struct SrtMuxPrivate {
    int counter;
};

// Looks for a timing line among the first three complete lines. On the first or second it scores
// three quarters of certain; on the third, only as much as a matching extension. A line without a
// newline ends the search with 0.
int srt_probe(const ProbeData *pd)
{
    std::string_view text(reinterpret_cast<const char *>(pd->buf), pd->buf_size);
    // Skips a UTF-8 byte order mark, which would otherwise be part of the first line.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // A counter line (optional), then a timing line, among the first lines.
    for (int line = 0; line < 3 && !text.empty(); line++) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            return 0;
        int64_t a, b;
        if (zm::srt::parse_timing(text.substr(0, nl), &a, &b))
            return line <= 1 ? SCORE_CERTAIN * 3 / 4 : SCORE_EXTENSION_MATCH;
        text.remove_prefix(nl + 1);
    }
    return 0;
}

int read_document(FormatContext *s, std::string *doc)
{
    char buf[65536];
    for (;;) {
        const int n = io_read(s->pb, reinterpret_cast<uint8_t *>(buf), sizeof buf);
        // End of input is success, whether reported as 0 or ERR_EOF; other negative values go back
        // to the caller.
        if (n <= 0)
            return n == 0 || n == ERR_EOF ? 0 : n;
        // Checked before appending, so the document never grows past the cap.
        if (static_cast<int64_t>(doc->size()) + n > kMaxDocument) {
            log_message(s, LOG_ERROR, "Subtitle file larger than %lld bytes\n",
                        static_cast<long long>(kMaxDocument));
            return ERR_INVALIDDATA;
        }
        doc->append(buf, n);
    }
}

// Parses and sorts the entire input up front, then describes it as one stream in milliseconds. The
// error returns leave impl in the private data, where srt_read_close can delete it.
int srt_read_header(FormatContext *s)
{
    auto *priv = static_cast<SrtDemuxPrivate *>(s->priv_data);
    priv->impl = new (std::nothrow) SrtDemuxer;
    if (!priv->impl)
        return -ENOMEM;
    std::string doc;
    int ret = read_document(s, &doc);
    if (ret < 0)
        return ret;
    int skipped = 0;
    priv->impl->cues = zm::srt::parse_document(doc, &skipped);
    if (skipped)
        log_message(s, LOG_WARNING, "%d cues without a valid timing line skipped\n", skipped);
    // Files may list cues out of order, and the binary search in srt_read_seek needs them sorted.
    // The stable sort keeps cues with equal starts in file order.
    std::stable_sort(priv->impl->cues.begin(), priv->impl->cues.end(),
                     [](const zm::srt::Cue &a, const zm::srt::Cue &b) {
                         return a.start_ms < b.start_ms;
                     });
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    st->codecpar->codec_type = MEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = CODEC_ID_SUBRIP;
    st->time_base = kMillisecond;
    if (!priv->impl->cues.empty()) {
        // The last cue to start need not be the last to end: cues at 0 to 10 s and 5 to 7 s give
        // 10,000 ms.
        int64_t end = 0;
        for (const zm::srt::Cue &c : priv->impl->cues)
            end = std::max(end, c.end_ms);
        st->duration = end;
    }
    return 0;
}

int srt_read_packet(FormatContext *s, Packet *pkt)
{
    SrtDemuxer *d = static_cast<SrtDemuxPrivate *>(s->priv_data)->impl;
    if (!d || d->next >= d->cues.size())
        return ERR_EOF;
    const zm::srt::Cue &c = d->cues[d->next++];
    int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(c.text.size()));
    if (ret < 0)
        return ret;
    // An empty cue still yields a packet, but there is nothing to copy.
    if (!c.text.empty())
        std::memcpy(pkt->data, c.text.data(), c.text.size());
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = c.start_ms;
    // A cue that ends before it starts gets duration 0 instead of a negative one.
    pkt->duration = std::max<int64_t>(0, c.end_ms - c.start_ms);
    pkt->pos = c.pos;
    pkt->flags |= PKT_FLAG_KEY;
    return 0;
}

// Cues are all in memory: a seek picks the last cue starting at or before the target, or the
// first after it.
int srt_read_seek(FormatContext *s, int, int64_t timestamp, int flags)
{
    SrtDemuxer *d = static_cast<SrtDemuxPrivate *>(s->priv_data)->impl;
    if (!d)
        return -1;
    // Finds the first cue starting after the target. For cues at 1000, 5000 and 9000 and a target
    // of 6000 that is index 2; a backward seek steps back to the cue at 5000.
    const auto it = std::upper_bound(
        d->cues.begin(), d->cues.end(), timestamp,
        [](int64_t t, const zm::srt::Cue &c) { return t < c.start_ms; });
    size_t i = static_cast<size_t>(it - d->cues.begin());
    if ((flags & SEEK_FLAG_BACKWARD) && i > 0)
        i--;
    // This may equal the number of cues, in which case the next read reports the end of the file.
    d->next = i;
    return 0;
}

// Deleting null is harmless, so this also works when the header never created the object. Clearing
// the pointer makes later reads and seeks fail cleanly.
int srt_read_close(FormatContext *s)
{
    auto *priv = static_cast<SrtDemuxPrivate *>(s->priv_data);
    delete priv->impl;
    priv->impl = nullptr;
    return 0;
}

int srt_write_header(FormatContext *s)
{
    if (s->nb_streams != 1 || (s->streams[0]->codecpar->codec_id != CODEC_ID_SUBRIP &&
                               s->streams[0]->codecpar->codec_id != CODEC_ID_TEXT)) {
        log_message(s, LOG_ERROR, "SRT supports only a single subtitles stream.\n");
        return -EINVAL;
    }
    // Fixes the time base so that srt_write_packet can pass packet times to format_cue as
    // milliseconds.
    s->streams[0]->time_base = kMillisecond;
    return 0;
}

// Needs a start, from pts or else dts, and a positive duration, because each cue is written with
// both a start and an end time.
int srt_write_packet(FormatContext *s, Packet *pkt)
{
    auto *m = static_cast<SrtMuxPrivate *>(s->priv_data);
    const int64_t start = pkt->pts != NOPTS ? pkt->pts : pkt->dts;
    if (start == NOPTS || pkt->duration <= 0) {
        log_message(s, LOG_ERROR, "Insufficient timestamps in event number %d.\n", m->counter + 1);
        return -EINVAL;
    }
    // The counter advances only after the checks, so a rejected packet leaves no gap in the
    // numbering.
    const std::string cue = zm::srt::format_cue(
        ++m->counter, start, start + pkt->duration,
        std::string_view(reinterpret_cast<const char *>(pkt->data), pkt->size));
    io_write(s->pb, reinterpret_cast<const uint8_t *>(cue.data()), static_cast<int>(cue.size()));
    // The write's result is taken from the I/O context, where a failure shows up as a negative
    // error.
    return s->pb->error < 0 ? s->pb->error : 0;
}

} // namespace

const InputFormat srt_demuxer = {
    .name = "srt",
    .long_name = "SubRip subtitle",
    .extensions = "srt",
    .priv_data_size = sizeof(SrtDemuxPrivate),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_probe = srt_probe,
    .read_header = srt_read_header,
    .read_packet = srt_read_packet,
    .read_close = srt_read_close,
    .read_seek = srt_read_seek,
};

const OutputFormat srt_muxer = {
    .name = "srt",
    .long_name = "SubRip subtitle",
    .mime_type = "application/x-subrip",
    .extensions = "srt",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_NONE,
    .subtitle_codec = CODEC_ID_SUBRIP,
    .flags = FORMAT_VARIABLE_RATE | FORMAT_TS_NONSTRICT,
    .priv_data_size = sizeof(SrtMuxPrivate),
    .write_header = srt_write_header,
    .write_packet = srt_write_packet,
};
