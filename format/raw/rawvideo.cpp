// The "rawvideo" demuxer and muxer: pictures one after another with nothing between them; the
// size, format and rate come from the "video_size", "pixel_format" and "framerate" options.
#include <climits>
#include <cstddef>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/containers.h"
#include "format/raw/raw_framing.h"
#include "util/error.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// The options fill the size, format and rate before the header is read; rawvideo_read_header then
// derives frame_size and data_start, on which reading and seeking depend.
struct RawVideoContext {
    const Class *av_class;
    // The video_size option is registered at the offset of width and no entry names height, so the
    // two must stay adjacent and in this order.
    int width, height;
    int pixel_format;
    Rational framerate;
    int frame_size;
    int64_t data_start;
};

constexpr int D = OPTION_DECODING | OPTION_VIDEO;

// Only video_size has no default, so rawvideo_read_header refuses to go on until it is set. The
// empty entry at the end closes the table.
const Option rawvideo_options[] = {
    {.name = "video_size",
     .help = "set frame size",
     .offset = offsetof(RawVideoContext, width),
     .type = OPT_TYPE_IMAGE_SIZE,
     .default_value = {.str = nullptr},
     .min = 0,
     .max = 0,
     .flags = D},
    {.name = "pixel_format",
     .help = "set pixel format",
     .offset = offsetof(RawVideoContext, pixel_format),
     .type = OPT_TYPE_PIXEL_FMT,
     .default_value = {.i64 = PIX_FMT_YUV420P},
     .min = -1,
     .max = INT_MAX,
     .flags = D},
    {.name = "framerate",
     .help = "set frame rate",
     .offset = offsetof(RawVideoContext, framerate),
     .type = OPT_TYPE_VIDEO_RATE,
     .default_value = {.str = "25"},
     .min = 0,
     .max = INT_MAX,
     .flags = D},
    {},
};

const Class rawvideo_class = {
    .name = "rawvideo demuxer",
    .instance_name_fn = default_instance_name,
    .options = rawvideo_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// Checks all settings before it creates the stream, so a refused setting leaves no half-filled
// stream behind. Nothing is read from the input: its position is only noted.
int rawvideo_read_header(FormatContext *s)
{
    auto *c = static_cast<RawVideoContext *>(s->priv_data);
    if (c->width <= 0 || c->height <= 0) {
        log_message(s, LOG_ERROR, "A picture size is needed (video_size)\n");
        return -EINVAL;
    }
    if (c->framerate.num <= 0 || c->framerate.den <= 0) {
        log_message(s, LOG_ERROR, "Invalid frame rate\n");
        return -EINVAL;
    }
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(c->pixel_format);
    // Hardware formats refer to surfaces rather than to bytes that could lie in a file.
    if (!desc || pix_fmt_is_hwaccel(c->pixel_format) || pix_fmt_is_sand(c->pixel_format)) {
        log_message(s, LOG_ERROR, "Unsupported pixel format\n");
        return -EINVAL;
    }
    // Alignment 1 means rows without padding. A 352x288 picture in the default format takes 352 *
    // 288 * 3 / 2 = 152064 bytes.
    const int size = image_get_buffer_size(c->pixel_format, c->width, c->height, 1);
    if (size <= 0) {
        log_message(s, LOG_ERROR, "Invalid picture size %dx%d\n", c->width, c->height);
        // A negative size is already an error code and is passed on; 0 is not, and returned as it
        // is it would look like success.
        return size < 0 ? size : -EINVAL;
    }
    c->frame_size = size;
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    CodecParameters *par = st->codecpar;
    par->codec_type = MEDIA_TYPE_VIDEO;
    par->codec_id = CODEC_ID_RAWVIDEO;
    par->width = c->width;
    par->height = c->height;
    par->format = c->pixel_format;
    par->framerate = c->framerate;
    // 152064 bytes at 25 pictures per second give 152064 * 8 * 25 = 30412800 bits per second.
    par->bit_rate = int64_t{size} * 8 * c->framerate.num / c->framerate.den;
    st->avg_frame_rate = st->r_frame_rate = c->framerate;
    // The inverse of the rate makes one tick one picture, which is why packets can use the picture
    // index as timestamp and 1 as duration.
    st->time_base = Rational{c->framerate.den, c->framerate.num};
    c->data_start = io_tell(s->pb);
    const int64_t total = io_size(s->pb);
    // The division drops a partial last picture, as reading does. An input of unknown size reports
    // 0 and gets no duration.
    if (total > c->data_start)
        st->duration = (total - c->data_start) / size;
    return 0;
}

int rawvideo_read_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<RawVideoContext *>(s->priv_data);
    const int64_t pos = io_tell(s->pb);
    // The index comes from the position, not from a counter, so a seek has nothing to update: with
    // pictures of 152064 bytes from offset 0, position 456192 is picture 3.
    return read_picture_packet(s, pkt, c->frame_size, pos, (pos - c->data_start) / c->frame_size);
}

int rawvideo_read_seek(FormatContext *s, int, int64_t timestamp, int)
{
    auto *c = static_cast<RawVideoContext *>(s->priv_data);
    // The timestamp already is a picture index because of the time base. The file size is not
    // passed as a bound; a read beyond the end of a sized input gives ERR_EOF.
    return seek_to_unit(s->pb, c->data_start, -1, c->frame_size, timestamp);
}

struct RawVideoMuxContext {
    int64_t frame_size; // of a raw picture, 0 for other codecs
};

int rawvideo_write_header(FormatContext *s)
{
    auto *c = static_cast<RawVideoMuxContext *>(s->priv_data);
    const CodecParameters *par = s->streams[0]->codecpar;
    // For compressed video no picture size can be told in advance, so the check for short packets
    // has to stay off.
    if (par->codec_id == CODEC_ID_RAWVIDEO && !pix_fmt_is_hwaccel(par->format)) {
        const int size = image_get_buffer_size(par->format, par->width, par->height, 1);
        // A size that cannot be computed also turns the check off instead of failing the header.
        c->frame_size = size > 0 ? size : 0;
    }
    return 0;
}

int rawvideo_write_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<RawVideoMuxContext *>(s->priv_data);
    // A dropped picture counts as success, so that writing goes on with the next one.
    if (c->frame_size && skip_partial_picture(s, pkt, c->frame_size))
        return 0;
    return raw_write_packet(s, pkt);
}

} // namespace

const InputFormat rawvideo_demuxer = {
    .name = "rawvideo",
    .long_name = "raw video",
    .flags = FORMAT_NO_BINARY_SEEK,
    // Headerless data has nothing to probe: the usual raw picture extensions choose it.
    .extensions = "yuv,cif,qcif,rgb",
    .priv_class = &rawvideo_class,
    .raw_codec_id = CODEC_ID_RAWVIDEO,
    .priv_data_size = sizeof(RawVideoContext),
    .read_header = rawvideo_read_header,
    .read_packet = rawvideo_read_packet,
    .read_seek = rawvideo_read_seek,
};

// Payloads are written without any header, so size, format and rate are lost and must be given
// again as options when the file is read.
const OutputFormat rawvideo_muxer = {
    .name = "rawvideo",
    .long_name = "raw video",
    .extensions = "yuv,rgb",
    .audio_codec = CODEC_ID_NONE,
    .video_codec = CODEC_ID_RAWVIDEO,
    .flags = FORMAT_NO_TIMESTAMPS,
    .priv_data_size = sizeof(RawVideoMuxContext),
    .internal_flags = FORMAT_INTERNAL_MAX_ONE_OF_EACH,
    .write_header = rawvideo_write_header,
    .write_packet = rawvideo_write_packet,
};
