// The "image2" muxer (each picture packet into a file of its own, named from a numbered
// pattern, or one file with "-frames:v 1" or "-update") and the "image2pipe" muxer (pictures
// back to back in one stream).
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/containers.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/image2/frame_filename.h"
#include "format/io/io_context.h"
#include "format/io/url.h"
#include "format/raw/raw_framing.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"

namespace {

constexpr size_t NAME_SIZE = 4096;

struct Image2MuxContext {
    const Class *av_class;
    int start_number;
    // Without a pattern, lets every picture overwrite the same file.
    int update;
    int64_t number; // of the next picture
    int pattern;
};

constexpr int E = OPTION_ENCODING | OPTION_VIDEO;

const Option image2_mux_options[] = {
    {.name = "update",
     .help = "continuously overwrite one file",
     .offset = offsetof(Image2MuxContext, update),
     .type = OPT_TYPE_BOOL,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = 1,
     .flags = E},
    {.name = "start_number",
     .help = "set first number in the sequence",
     .offset = offsetof(Image2MuxContext, start_number),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 1},
     .min = 0,
     .max = INT_MAX,
     .flags = E},
    {},
};

const Class image2_mux_class = {
    .name = "image2 muxer",
    .instance_name_fn = default_instance_name,
    .options = image2_mux_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// Types are checked before the count, so an extra audio stream is reported by its index and not
// just as a wrong total. A context without streams fails at the count.
int only_video(FormatContext *s)
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        if (s->streams[i]->codecpar->codec_type != MEDIA_TYPE_VIDEO) {
            log_message(s, LOG_ERROR, "Stream #%u is not video: %s holds only pictures\n", i,
                        s->oformat->name);
            return -EINVAL;
        }
    }
    if (s->nb_streams != 1) {
        log_message(s, LOG_ERROR, "%s holds exactly one video stream, not %u\n",
                    s->oformat->name, s->nb_streams);
        return -EINVAL;
    }
    return 0;
}

int image2_init(FormatContext *s)
{
    auto *c = static_cast<Image2MuxContext *>(s->priv_data);
    // picture_file_name compares number with start_number to recognise the first picture, so both
    // must start out equal.
    c->number = c->start_number;
    c->pattern = filename_number_test(s->url);
    return only_video(s);
}

// The caller's name buffer must hold NAME_SIZE bytes, as its size is not passed. A numbered
// pattern takes precedence, and update is then not consulted.
int picture_file_name(FormatContext *s, Image2MuxContext *c, char *name)
{
    if (c->pattern) {
        const int ret = frame_filename(name, NAME_SIZE, s->url, c->number);
        if (ret < 0)
            log_message(s, LOG_ERROR, "Could not get frame filename number %lld from pattern '%s'\n",
                        static_cast<long long>(c->number), s->url);
        return ret;
    }
    // A plain name has room for one picture: with start_number 1 the first packet has number 1 and
    // passes, the second has 2 and is refused unless update is set.
    if (!c->update && c->number > c->start_number) {
        log_message(s, LOG_ERROR,
                    "Could not get frame filename number %lld from pattern '%s'. Use '-frames:v "
                    "1' for a single image, or '-update' option, or use a pattern such as %%03d "
                    "within the filename.\n",
                    static_cast<long long>(c->number), s->url);
        return -EINVAL;
    }
    // snprintf returns the length the whole name needs, so NAME_SIZE or more means it was cut.
    if (std::snprintf(name, NAME_SIZE, "%s", s->url) >= static_cast<int>(NAME_SIZE))
        return -ENAMETOOLONG;
    return 0;
}

// Opens, writes and closes one file per packet, so no file stays open between calls.
int image2_write_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<Image2MuxContext *>(s->priv_data);
    char name[NAME_SIZE];
    int ret = picture_file_name(s, c, name);
    if (ret < 0)
        return ret;
    IOContext *pb = nullptr;
    ret = s->io_open(s, &pb, name, URL_FLAG_WRITE, nullptr);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Could not open file : %s\n", name);
        return ret;
    }
    io_write(pb, pkt->data, pkt->size);
    // Flushing pushes buffered bytes out now, so that a failed write shows in pb->error. That
    // value is copied before io_close, after which pb must not be used.
    io_flush(pb);
    const int error = pb->error;
    ret = s->io_close(s, pb);
    // Closing can fail after a good write, so both results count; the write error is returned
    // first because it came first.
    if (error < 0 || ret < 0) {
        log_message(s, LOG_ERROR, "Could not write file : %s\n", name);
        return error < 0 ? error : ret;
    }
    // Reached after a complete write, so a failed picture does not use up its number.
    c->number++;
    return 0;
}

} // namespace

// Has no write_header: image2_init checks the streams and sets the numbering, and each packet
// opens its own output.
const OutputFormat image2_muxer = {
    .name = "image2",
    .long_name = "image2 sequence",
    .extensions = "png,jpg,jpeg",
    .video_codec = CODEC_ID_MJPEG,
    .flags = FORMAT_OWN_IO | FORMAT_NO_TIMESTAMPS | FORMAT_NO_DIMENSIONS,
    .priv_class = &image2_mux_class,
    .priv_data_size = sizeof(Image2MuxContext),
    .write_packet = image2_write_packet,
    .init = image2_init,
};

// Needs no private data, as pictures get neither names nor numbers; the stream check runs as the
// header step and writes nothing.
const OutputFormat image2pipe_muxer = {
    .name = "image2pipe",
    .long_name = "piped image2 sequence",
    .video_codec = CODEC_ID_MJPEG,
    .flags = FORMAT_NO_TIMESTAMPS | FORMAT_NO_DIMENSIONS,
    .write_header = only_video,
    .write_packet = raw_write_packet,
};
