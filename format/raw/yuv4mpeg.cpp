// The "yuv4mpegpipe" demuxer and muxer: a text header, then planar frames each behind a
// "FRAME" line.
#include <algorithm>
#include <climits>
#include <cstring>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/containers.h"
#include "format/format_context.h"
#include "format/raw/raw_framing.h"
#include "format/raw/y4m_header.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

// Bytes of the frame line writers emit: "FRAME" and its newline, with no parameters.
constexpr int64_t kPlainFrameLine = 6;

// Used by both directions; the muxer needs only header and frame_size. In the demuxer, frames is
// the number of the next picture, so whatever moves the input must set it to match.
struct Y4mContext {
    Y4mHeader header;
    int64_t frame_size;
    int64_t frames;
    int64_t first_frame_pos;
};

int y4m_probe(const ProbeData *pd)
{
    // The size is tested first, so that memcmp does not read past a short probe buffer.
    return pd->buf_size >= 9 && !std::memcmp(pd->buf, "YUV4MPEG2", 9) ? SCORE_CERTAIN : 0;
}

int y4m_read_header(FormatContext *s)
{
    auto *y = static_cast<Y4mContext *>(s->priv_data);
    char line[Y4M_MAX_LINE];
    int n = y4m_read_line(s->pb, line);
    if (n < 0) {
        log_message(s, LOG_ERROR, "Invalid YUV4MPEG2 header line\n");
        // An input that ends before its header is broken, not finished, so the end of file is not
        // passed on as such.
        return n == ERR_EOF ? ERR_INVALIDDATA : n;
    }
    int ret = y4m_parse_header(line, static_cast<size_t>(n), &y->header, s);
    if (ret < 0)
        return ret;
    y->frame_size = y4m_frame_size(&y->header);
    // y4m_read_packet casts the size to int and the seeks divide by it plus the line length, so
    // both rely on this check.
    if (y->frame_size <= 0 || y->frame_size > INT_MAX)
        return ERR_INVALIDDATA;
    // The header line has just been consumed, so this is the start of the first FRAME line and the
    // base of all seek offsets.
    y->first_frame_pos = io_tell(s->pb);
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    const Y4mHeader &h = y->header;
    CodecParameters *par = st->codecpar;
    par->codec_type = MEDIA_TYPE_VIDEO;
    par->codec_id = CODEC_ID_RAWVIDEO;
    par->width = h.width;
    par->height = h.height;
    par->format = h.pix_fmt;
    par->field_order = h.field_order;
    par->chroma_location = h.chroma_location;
    par->color_range = h.color_range;
    // 0:0 in the header is an unknown aspect, which parameters spell 0/1.
    const Rational sar = h.sample_aspect_ratio.num > 0 ? h.sample_aspect_ratio : Rational{0, 1};
    par->sample_aspect_ratio = sar;
    par->framerate = h.framerate;
    // Large pictures at absurd rates overflow; such a rate is then not told.
    const int64_t bit_rate = rescale(y->frame_size * 8, h.framerate.num, h.framerate.den);
    par->bit_rate = bit_rate > 0 ? bit_rate : 0;
    st->sample_aspect_ratio = sar;
    st->avg_frame_rate = st->r_frame_rate = h.framerate;
    // One tick is one frame, so the frame counter serves as timestamp.
    st->time_base = Rational{h.framerate.den, h.framerate.num};
    // Writers emit plain frame lines, so the size of the data tells the frame count.
    const int64_t total = io_size(s->pb);
    // With frames of 152064 bytes a unit is 152070 bytes, and 1520700 bytes of data give 10
    // frames. Longer frame lines make the result too high, not too low.
    if (total > y->first_frame_pos)
        st->duration = (total - y->first_frame_pos) / (y->frame_size + kPlainFrameLine);
    return 0;
}

int y4m_read_packet(FormatContext *s, Packet *pkt)
{
    auto *y = static_cast<Y4mContext *>(s->priv_data);
    // Taken before the frame line is read, so that the packet's position is that of its FRAME line
    // and not of the picture bytes.
    const int64_t pos = io_tell(s->pb);
    char line[Y4M_MAX_LINE];
    const int n = y4m_read_line(s->pb, line);
    // The end of the input in front of a frame line is the normal end of the stream and passes
    // through as ERR_EOF.
    if (n < 0)
        return n;
    if (!y4m_is_frame_line(line, static_cast<size_t>(n))) {
        log_message(s, LOG_ERROR, "Expected a FRAME header\n");
        return ERR_INVALIDDATA;
    }
    // The number comes from the counter because frame lines may differ in length, so the position
    // does not tell it.
    int ret = read_picture_packet(s, pkt, static_cast<int>(y->frame_size), pos, y->frames);
    // A failed or truncated picture is not counted.
    if (ret >= 0)
        y->frames++;
    return ret;
}

// Frames behind parameter-free frame lines lie at fixed offsets; the line found there tells
// whether that held for this file (the end of the data counts as a frame boundary).
bool seek_fixed_offset(FormatContext *s, const Y4mContext *y, int64_t index)
{
    const int64_t unit = y->frame_size + kPlainFrameLine;
    // Keeps the offset computed below from overflowing for huge timestamps on inputs of unknown
    // size.
    if (index > (INT64_MAX - y->first_frame_pos) / unit)
        return false;
    // With the first frame at byte 60 and units of 152070 bytes, frame 3 lies at 60 + 3 * 152070 =
    // 456270.
    const int64_t pos = y->first_frame_pos + index * unit;
    if (io_seek(s->pb, pos, IO_SEEK_SET) < 0)
        return false;
    char line[Y4M_MAX_LINE];
    const int n = y4m_read_line(s->pb, line);
    // The length must be exactly 5, the bare word: a frame line with parameters shows that the
    // fixed distance does not hold.
    const bool plain = n == ERR_EOF || (n == kPlainFrameLine - 1 && y4m_is_frame_line(line, n));
    // The test has consumed the line, which y4m_read_packet expects to read itself.
    return plain && io_seek(s->pb, pos, IO_SEEK_SET) >= 0;
}

// Frame lines with parameters differ in length: walk from the first frame, line by line.
int seek_by_walking(FormatContext *s, Y4mContext *y, int64_t index)
{
    if (io_seek(s->pb, y->first_frame_pos, IO_SEEK_SET) < 0)
        return -EIO;
    const int64_t total = io_size(s->pb);
    int64_t frame = 0;
    for (; frame < index; frame++) {
        const int64_t pos = io_tell(s->pb);
        char line[Y4M_MAX_LINE];
        const int n = y4m_read_line(s->pb, line);
        // Stops at the end, at a line that is no frame line, or at a picture the file does not
        // hold in full. Going back to the start of that line lets the next read report the cause.
        if (n < 0 || !y4m_is_frame_line(line, static_cast<size_t>(n)) ||
            (total > 0 && io_tell(s->pb) + y->frame_size > total)) {
            if (io_seek(s->pb, pos, IO_SEEK_SET) < 0)
                return -EIO;
            break;
        }
        if (io_skip(s->pb, y->frame_size) < 0)
            return -EIO;
    }
    // This may be less than the index asked for: the walk ends behind the last whole frame.
    y->frames = frame;
    return 0;
}

int y4m_read_seek(FormatContext *s, int, int64_t timestamp, int)
{
    auto *y = static_cast<Y4mContext *>(s->priv_data);
    int64_t index = timestamp < 0 ? 0 : timestamp;
    const int64_t total = io_size(s->pb);
    // A frame takes at least frame_size + 6 bytes, so this bound is not below the true frame count
    // and cuts off no existing frame.
    if (total > y->first_frame_pos)
        index = std::min(index, (total - y->first_frame_pos) / (y->frame_size + kPlainFrameLine));
    // The direct jump is tried first because walking reads every frame line before the target. A
    // failed try may leave the input anywhere, but the walk starts over from the first frame.
    if (seek_fixed_offset(s, y, index)) {
        y->frames = index;
        return 0;
    }
    return seek_by_walking(s, y, index);
}

// Takes the first usable rate: the codec parameters, the stream's average, the inverse of the time
// base (1/30 gives 30), then 25. The result is positive in every case, as y4m_format_header
// demands.
Rational stream_frame_rate(const Stream *st)
{
    const CodecParameters *par = st->codecpar;
    if (par->framerate.num > 0 && par->framerate.den > 0)
        return par->framerate;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        return st->avg_frame_rate;
    if (st->time_base.num > 0 && st->time_base.den > 0)
        return Rational{st->time_base.den, st->time_base.num};
    return Rational{25, 1};
}

// Refuses, by name, a format the stream cannot carry; a big-endian one is never written as if its
// bytes were little-endian.
int check_pixel_format(FormatContext *s, int pix_fmt)
{
    if (y4m_carries_format(pix_fmt))
        return 0;
    const char *name = pix_fmt_name(pix_fmt);
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(pix_fmt);
    const int twin = pix_fmt_swap_endianness(pix_fmt);
    // The hint to convert is given only if the little-endian twin can be carried: yuv420p10be
    // leads to yuv420p10le.
    if (desc && (desc->flags & PIXFMT_FLAG_BE) && twin >= 0 && y4m_carries_format(twin))
        log_message(s, LOG_ERROR,
                    "Pixel format %s is big-endian; YUV4MPEG2 stores samples wider than 8 bits "
                    "little-endian (convert to %s)\n",
                    name, pix_fmt_name(twin));
    else
        log_message(s, LOG_ERROR, "Pixel format %s is not supported by YUV4MPEG2\n",
                    name ? name : "none");
    return -EINVAL;
}

int y4m_write_header(FormatContext *s)
{
    auto *y = static_cast<Y4mContext *>(s->priv_data);
    // The count is tested first, so streams[0] is not touched when there is none.
    if (s->nb_streams != 1 || s->streams[0]->codecpar->codec_id != CODEC_ID_RAWVIDEO) {
        log_message(s, LOG_ERROR, "YUV4MPEG2 carries exactly one raw video stream\n");
        return -EINVAL;
    }
    Stream *st = s->streams[0];
    const CodecParameters *par = st->codecpar;
    // With the format settled here, a refusal by y4m_format_header comes from the size or the
    // rate, as the message below says.
    int ret = check_pixel_format(s, par->format);
    if (ret < 0)
        return ret;
    Y4mHeader &h = y->header;
    h.width = par->width;
    h.height = par->height;
    h.pix_fmt = par->format;
    h.framerate = stream_frame_rate(st);
    h.sample_aspect_ratio =
        par->sample_aspect_ratio.num > 0 ? par->sample_aspect_ratio : st->sample_aspect_ratio;
    h.field_order = par->field_order;
    h.chroma_location = par->chroma_location;
    h.color_range = par->color_range;
    char line[Y4M_MAX_LINE];
    const int n = y4m_format_header(&h, line, sizeof line);
    if (n < 0) {
        log_message(s, LOG_ERROR, "Picture size or frame rate not supported by YUV4MPEG2\n");
        return n;
    }
    y->frame_size = y4m_frame_size(&h);
    // The length includes the newline but not the terminator, which must not reach the file.
    io_write(s->pb, reinterpret_cast<const uint8_t *>(line), n);
    return 0;
}

int y4m_write_packet(FormatContext *s, Packet *pkt)
{
    auto *y = static_cast<Y4mContext *>(s->priv_data);
    if (skip_partial_picture(s, pkt, y->frame_size))
        return 0;
    // Short pictures have been dropped above, so only oversized ones fail here. Written, the extra
    // bytes would stand where the next FRAME line is expected.
    if (pkt->size != y->frame_size) {
        log_message(s, LOG_ERROR, "Frame of %d bytes where %lld were expected\n", pkt->size,
                    static_cast<long long>(y->frame_size));
        return -EINVAL;
    }
    static constexpr char kFrameLine[] = "FRAME\n";
    // Leaves out the terminator, which gives the 6 bytes of kPlainFrameLine; the duration and
    // direct seeks of the demuxer count on that length.
    io_write(s->pb, reinterpret_cast<const uint8_t *>(kFrameLine), sizeof kFrameLine - 1);
    io_write(s->pb, pkt->data, pkt->size);
    return 0;
}

} // namespace

// There are no options, unlike for headerless video: the stream header supplies size, format and
// rate.
const InputFormat yuv4mpegpipe_demuxer = {
    .name = "yuv4mpegpipe",
    .long_name = "YUV4MPEG pipe",
    .flags = 0,
    .extensions = "y4m",
    .priv_data_size = sizeof(Y4mContext),
    .read_probe = y4m_probe,
    .read_header = y4m_read_header,
    .read_packet = y4m_read_packet,
    .read_seek = y4m_read_seek,
};

const OutputFormat yuv4mpegpipe_muxer = {
    .name = "yuv4mpegpipe",
    .long_name = "YUV4MPEG pipe",
    .extensions = "y4m",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_RAWVIDEO,
    .priv_data_size = sizeof(Y4mContext),
    .internal_flags = FORMAT_INTERNAL_MAX_ONE_OF_EACH,
    .write_header = y4m_write_header,
    .write_packet = y4m_write_packet,
};
