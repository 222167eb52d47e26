// The "image2" demuxer (one picture per file: a numbered sequence such as img%03d.png, or a
// single file) and the "image2pipe" demuxer (PNG or JPEG pictures back to back in one stream).
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/containers.h"
#include "format/format_internal.h"
#include "format/format_registry.h"
#include "format/image2/frame_filename.h"
#include "format/image2/image_split.h"
#include "format/io/io_context.h"
#include "format/io/url.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// Larger pictures are refused rather than read into memory.
constexpr int64_t MAX_PICTURE_BYTES = 256 << 20;
// The smallest amount fill_pipe_buffer asks for in one read.
constexpr int PIPE_READ_CHUNK = 64 << 10;
// Counts the terminating NUL; frame_filename refuses an expanded name that does not fit.
constexpr size_t NAME_SIZE = 4096;

// Shared by both demuxers. image2 steps next from first to last, while image2pipe works on buf,
// whose first fill bytes are valid out of capacity allocated.
struct Image2Context {
    const Class *av_class;
    Rational framerate;
    int loop;
    int start_number;
    int start_number_range;
    // state
    int first, last, next;
    int pattern; // the URL names a numbered sequence
    // Counts the pictures returned so far, in ticks of one frame.
    int64_t pts;
    int codec_id;
    uint8_t *buf; // image2pipe: bytes read but not yet returned
    size_t fill, capacity;
    // Once set, the pipe is not read again and further calls report the end.
    int input_ended;
};

constexpr int D = OPTION_DECODING | OPTION_VIDEO;

const Option image2_options[] = {
    {.name = "framerate",
     .help = "set the video framerate",
     .offset = offsetof(Image2Context, framerate),
     .type = OPT_TYPE_VIDEO_RATE,
     .default_value = {.str = "25"},
     .min = 0,
     .max = INT_MAX,
     .flags = D},
    {.name = "loop",
     .help = "force loop over input file sequence",
     .offset = offsetof(Image2Context, loop),
     .type = OPT_TYPE_BOOL,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = 1,
     .flags = D},
    {.name = "start_number",
     .help = "set first number in the sequence",
     .offset = offsetof(Image2Context, start_number),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 0},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = D},
    {.name = "start_number_range",
     .help = "set range for looking at the first sequence number",
     .offset = offsetof(Image2Context, start_number_range),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 5},
     .min = 1,
     .max = INT_MAX,
     .flags = D},
    {},
};

// Borrows the framerate entry, whose offset holds because both demuxers use Image2Context as
// private data.
const Option image2pipe_options[] = {
    image2_options[0],
    {},
};

const Class image2_class = {
    .name = "image2 demuxer",
    .instance_name_fn = default_instance_name,
    .options = image2_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class image2pipe_class = {
    .name = "image2pipe demuxer",
    .instance_name_fn = default_instance_name,
    .options = image2pipe_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// A name that cannot be built counts as a missing file, just like one that io_check does not
// confirm.
bool file_exists(const char *pattern, int64_t number)
{
    char name[NAME_SIZE];
    return frame_filename(name, sizeof name, pattern, number) == 0 &&
           io_check(name, URL_FLAG_READ) > 0;
}

// The first existing number within the start range, then the run of numbers after it. Both
// scans may be long (a wide range, a huge sequence), so an interrupt ends them.
int find_sequence(FormatContext *s, Image2Context *c)
{
    // Computed in 64 bits because a start number near INT_MAX plus the range would overflow an
    // int. The end is exclusive: the defaults 0 and 5 try the numbers 0 to 4.
    const int64_t range_end = int64_t{c->start_number} + c->start_number_range;
    int64_t first = c->start_number;
    while (first < range_end && !file_exists(s->url, first)) {
        if (check_interrupt(&s->interrupt_callback))
            return ERR_EXIT;
        first++;
    }
    if (first >= range_end) {
        log_message(s, LOG_ERROR,
                    "Could find no file with path '%s' and index in the range %d-%d\n", s->url,
                    c->start_number, static_cast<int>(range_end - 1));
        return -ENOENT;
    }
    // The run stops at the first gap: with files 1, 2 and 4 it ends at 2 and file 4 is not played.
    // The INT_MAX test keeps last within the int field it is stored in.
    int64_t last = first;
    while (last < INT_MAX && file_exists(s->url, last + 1)) {
        if (check_interrupt(&s->interrupt_callback))
            return ERR_EXIT;
        last++;
    }
    c->first = static_cast<int>(first);
    c->last = static_cast<int>(last);
    return 0;
}

// The time base is the inverse of the frame rate, so one tick is one picture: 25/1 gives 1/25. The
// packet readers rely on this when they raise pts by one and set a duration of 1.
Stream *add_picture_stream(FormatContext *s, const Image2Context *c)
{
    Stream *st = new_stream(s);
    if (!st)
        return nullptr;
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = c->codec_id;
    st->codecpar->framerate = c->framerate;
    st->avg_frame_rate = st->r_frame_rate = c->framerate;
    st->time_base = Rational{c->framerate.den, c->framerate.num};
    return st;
}

// Both parts must be positive because add_picture_stream swaps them to form the time base, where a
// zero numerator would become a zero denominator.
bool valid_rate(FormatContext *s, Rational r)
{
    if (r.num > 0 && r.den > 0)
        return true;
    log_message(s, LOG_ERROR, "Invalid frame rate\n");
    return false;
}

int image2_read_header(FormatContext *s)
{
    auto *c = static_cast<Image2Context *>(s->priv_data);
    if (!valid_rate(s, c->framerate))
        return -EINVAL;
    // Without a pattern no search is made and first and last are left as they are; equal values
    // make the single file a run of one picture.
    c->pattern = filename_number_test(s->url);
    if (c->pattern) {
        if (int ret = find_sequence(s, c); ret < 0)
            return ret;
    }
    c->next = c->first;
    // The extension alone decides the codec here; no picture has been opened by this function.
    c->codec_id = image_codec_from_filename(s->url);
    if (!c->codec_id) {
        log_message(s, LOG_ERROR, "Cannot tell the image type of '%s' from its extension\n",
                    s->url);
        return -EINVAL;
    }
    Stream *st = add_picture_stream(s, c);
    if (!st)
        return -ENOMEM;
    st->start_time = 0;
    // A looping sequence has no end, so its length stays unset. Otherwise both ends count: 3 to 7
    // is 5 pictures.
    if (!c->loop)
        st->duration = st->nb_frames = int64_t{c->last} - c->first + 1;
    return 0;
}

// Reads one complete picture into a new packet. The size must be known beforehand, so an input
// that cannot report it fails, with io_size's own error if that is negative. After a failed read
// the packet is released and the caller has nothing to clean up.
int read_whole(FormatContext *s, IOContext *pb, Packet *pkt, const char *name)
{
    const int64_t size = io_size(pb);
    if (size <= 0 || size > MAX_PICTURE_BYTES) {
        log_message(s, LOG_ERROR, size <= 0 ? "Empty or unsized image file %s\n"
                                            : "Image file %s is too large\n",
                    name);
        return size < 0 ? static_cast<int>(size) : ERR_INVALIDDATA;
    }
    // The limit above is far below INT_MAX, so the cast keeps the value.
    int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(size));
    if (ret < 0)
        return ret;
    ret = io_read_exact(pb, pkt->data, pkt->size);
    if (ret != pkt->size) {
        packet_unref(pkt);
        log_message(s, LOG_ERROR, "Could not read image file %s\n", name);
        // A file that ends early becomes -EIO; passing ERR_EOF on would look like the normal end
        // of the sequence.
        return ret < 0 && ret != ERR_EOF ? ret : -EIO;
    }
    return 0;
}

// Opens through the context's io_open callback and closes through io_close whether or not the read
// succeeded.
int read_named(FormatContext *s, const char *name, Packet *pkt)
{
    IOContext *pb = nullptr;
    int ret = s->io_open(s, &pb, name, URL_FLAG_READ, nullptr);
    if (ret < 0) {
        log_message(s, LOG_ERROR, "Could not open file : %s\n", name);
        return ret;
    }
    ret = read_whole(s, pb, pkt, name);
    s->io_close(s, pb);
    return ret;
}

int read_numbered(FormatContext *s, const Image2Context *c, Packet *pkt)
{
    char name[NAME_SIZE];
    if (frame_filename(name, sizeof name, s->url, c->next) < 0)
        return -EINVAL;
    return read_named(s, name, pkt);
}

// A single file: the one the probe opened, read again from its start.
int read_single(FormatContext *s, Packet *pkt)
{
    // Without an open input the file is opened by name for each read.
    if (!s->pb)
        return read_named(s, s->url, pkt);
    // Probing or an earlier pass of the loop may have moved the position away from the start.
    if (io_seek(s->pb, 0, IO_SEEK_SET) < 0) {
        log_message(s, LOG_ERROR, "Could not rewind %s\n", s->url);
        return -EIO;
    }
    return read_whole(s, s->pb, pkt, s->url);
}

int image2_read_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<Image2Context *>(s->priv_data);
    // Past the last picture, either the stream ends or next wraps to the first number.
    if (c->next > c->last) {
        if (!c->loop)
            return ERR_EOF;
        c->next = c->first;
    }
    const int ret = c->pattern ? read_numbered(s, c, pkt) : read_single(s, pkt);
    if (ret < 0)
        return ret;
    // Advanced after a successful read, so a picture that failed is tried again by the next call.
    c->next++;
    pkt->stream_index = 0;
    pkt->flags |= PKT_FLAG_KEY;
    // Timestamps keep rising across loops: in a run of three, the first picture has pts 0 and then
    // 3.
    pkt->pts = pkt->dts = c->pts++;
    pkt->duration = 1;
    return 0;
}

// A numbered name with an image extension is certain; a plain file only when its bytes are the
// picture its extension names, so that raw data with an image extension (.rgb) stays raw.
int image2_read_probe(const ProbeData *pd)
{
    if (!pd->filename || !image_codec_from_filename(pd->filename))
        return 0;
    if (filename_number_test(pd->filename))
        return SCORE_CERTAIN;
    if (!pd->buf_size)
        return 0;
    const int codec = image_codec_of_data(pd->buf, static_cast<size_t>(pd->buf_size));
    // Both sides must name the same codec, so a JPEG stored under a .png name scores 0 here.
    return codec && codec == image_codec_from_filename(pd->filename) ? SCORE_EXTENSION_MATCH : 0;
}

// Serves both demuxers, though the buffer is filled by image2pipe alone.
int image2_read_close(FormatContext *s)
{
    auto *c = static_cast<Image2Context *>(s->priv_data);
    mem_freep(&c->buf);
    return 0;
}

// Reads more of the pipe into the buffer; 0 at its end.
int fill_pipe_buffer(FormatContext *s, Image2Context *c)
{
    // Asks for as much as is already held, with a minimum of one chunk. image_size_in scans from
    // the start after each refill, and doubling keeps the number of rescans small for large
    // pictures: 100 KiB held asks for another 100 KiB.
    const size_t want = c->fill > PIPE_READ_CHUNK ? c->fill : PIPE_READ_CHUNK;
    if (c->fill + want > static_cast<size_t>(MAX_PICTURE_BYTES)) {
        log_message(s, LOG_ERROR, "Picture larger than %lld bytes in the pipe\n",
                    static_cast<long long>(MAX_PICTURE_BYTES));
        return ERR_INVALIDDATA;
    }
    if (c->fill + want > c->capacity) {
        // The old pointer is replaced after success; if growing fails, c->buf still owns the old
        // block and image2_read_close frees it.
        auto *grown = static_cast<uint8_t *>(mem_realloc(c->buf, c->fill + want));
        if (!grown)
            return -ENOMEM;
        c->buf = grown;
        c->capacity = c->fill + want;
    }
    const int got = io_read(s->pb, c->buf + c->fill, static_cast<int>(want));
    // The end of input becomes 0, so callers can tell it from a real error, which stays negative.
    if (got == ERR_EOF)
        return 0;
    if (got < 0)
        return got;
    c->fill += static_cast<size_t>(got);
    return got;
}

int image2pipe_read_header(FormatContext *s)
{
    auto *c = static_cast<Image2Context *>(s->priv_data);
    if (!valid_rate(s, c->framerate))
        return -EINVAL;
    int ret;
    // Short reads are repeated until the eight bytes of a PNG signature are present. An end or
    // error stops the loop, and three bytes can still identify a JPEG. What was read stays
    // buffered as the start of the first picture.
    while (c->fill < 8 && (ret = fill_pipe_buffer(s, c)) > 0) {
    }
    c->codec_id = image_codec_of_data(c->buf, c->fill);
    if (!c->codec_id) {
        log_message(s, LOG_ERROR, "The pipe holds neither PNG nor JPEG pictures\n");
        return ERR_INVALIDDATA;
    }
    return add_picture_stream(s, c) ? 0 : -ENOMEM;
}

// Alternates between measuring the picture at the front of the buffer and reading more, until a
// whole picture is there or the pipe ends. Several pictures may arrive in one read; they are
// returned one per call without touching the pipe.
int image2pipe_read_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<Image2Context *>(s->priv_data);
    for (;;) {
        // Positive is the length of a complete picture, 0 means more bytes are needed, negative
        // means the data is malformed.
        const int64_t size = c->fill ? image_size_in(c->codec_id, c->buf, c->fill) : 0;
        if (size < 0) {
            log_message(s, LOG_ERROR, "Invalid picture data in the pipe\n");
            // Drops the malformed bytes, so that the next call starts with fresh input instead of
            // failing on them again.
            c->fill = 0;
            return ERR_INVALIDDATA;
        }
        if (size > 0) {
            // If this fails the buffer is unchanged and the picture is still at its front.
            int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(size));
            if (ret < 0)
                return ret;
            std::memcpy(pkt->data, c->buf, static_cast<size_t>(size));
            c->fill -= static_cast<size_t>(size);
            // Moves the remainder to the front, where the next picture must begin. The ranges may
            // overlap, hence memmove, and fill is lowered first because it is the count to move:
            // 100 bytes less a picture of 30 leaves 70.
            std::memmove(c->buf, c->buf + size, c->fill);
            pkt->stream_index = 0;
            pkt->flags |= PKT_FLAG_KEY;
            pkt->pts = pkt->dts = c->pts++;
            pkt->duration = 1;
            return 0;
        }
        const int got = c->input_ended ? 0 : fill_pipe_buffer(s, c);
        if (got < 0)
            return got;
        if (!got) {
            c->input_ended = 1;
            if (c->fill)
                log_message(s, LOG_WARNING, "Truncated picture at the end of the pipe dropped\n");
            // Emptying the buffer also keeps the warning from repeating on later calls.
            c->fill = 0;
            return ERR_EOF;
        }
    }
}

// PNG or JPEG at the start of the data; below the extension score of "image2", which keeps
// single image files.
int image2pipe_read_probe(const ProbeData *pd)
{
    return image_codec_of_data(pd->buf, static_cast<size_t>(pd->buf_size))
               ? SCORE_EXTENSION_MATCH - 1
               : 0;
}

} // namespace

// The packet reader opens numbered files itself, so s->pb may be null; read_single handles both
// cases.
const InputFormat image2_demuxer = {
    .name = "image2",
    .long_name = "image2 sequence",
    .flags = FORMAT_OWN_IO,
    .extensions = "png,jpg,jpeg",
    .priv_class = &image2_class,
    .priv_data_size = sizeof(Image2Context),
    .read_probe = image2_read_probe,
    .read_header = image2_read_header,
    .read_packet = image2_read_packet,
    .read_close = image2_read_close,
};

// The header reader can fail with the pipe buffer already allocated, so the close function has to
// run after a failure too.
const InputFormat image2pipe_demuxer = {
    .name = "image2pipe",
    .long_name = "piped image2 sequence",
    .priv_class = &image2pipe_class,
    .priv_data_size = sizeof(Image2Context),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_probe = image2pipe_read_probe,
    .read_header = image2pipe_read_header,
    .read_packet = image2pipe_read_packet,
    .read_close = image2_read_close,
};
