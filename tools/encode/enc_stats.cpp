/*
 * Compiles a statistics format into a list of components once, then prints one text line per frame
 * or packet from that list. Parsing rejects directives the chosen side cannot supply, which lets
 * the printing code read the frame or the packet without testing for null. Writers naming the same
 * path share one file object, looked up in a global list with its own lock. A line is put together
 * without a lock and written under the lock of its file. Writers merely borrow the file pointer,
 * so the files may be closed only after the last write.
 */
#include "tools/encode/enc_stats.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/io/url.h"
#include "tools/frame_data.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/rational.h"

struct EncStatsFile {
    std::string path;
    IOContext *io;
    std::mutex lock; // one per file, shared by all its writers
};

namespace {

// Bits that check_side tests separately; ANY sets none and passes. PRE_ONLY and POST_ONLY keep
// put_value from reaching through a null frame or packet.
enum Side : unsigned { ANY = 0, PRE_ONLY = 1, POST_ONLY = 2, NEEDS_INPUT = 4 };

struct Directive {
    const char *name;
    int type;
    unsigned side;
};

constexpr Directive kDirectives[] = {
    {"fidx", ENC_STATS_FILE_IDX, ANY},
    {"sidx", ENC_STATS_STREAM_IDX, ANY},
    {"n", ENC_STATS_FRAME_NUM, ANY},
    {"ni", ENC_STATS_FRAME_NUM_IN, NEEDS_INPUT},
    {"tb", ENC_STATS_TIMEBASE, ANY},
    {"tbi", ENC_STATS_TIMEBASE_IN, NEEDS_INPUT},
    {"pts", ENC_STATS_PTS, ANY},
    {"t", ENC_STATS_PTS_TIME, ANY},
    {"ptsi", ENC_STATS_PTS_IN, NEEDS_INPUT},
    {"ti", ENC_STATS_PTS_TIME_IN, NEEDS_INPUT},
    {"dts", ENC_STATS_DTS, POST_ONLY},
    {"dt", ENC_STATS_DTS_TIME, POST_ONLY},
    {"sn", ENC_STATS_SAMPLE_NUM, PRE_ONLY},
    {"samp", ENC_STATS_NB_SAMPLES, PRE_ONLY},
    {"size", ENC_STATS_PKT_SIZE, POST_ONLY},
    {"br", ENC_STATS_BITRATE, POST_ONLY},
    {"abr", ENC_STATS_AVG_BITRATE, POST_ONLY},
    {"key", ENC_STATS_KEYFRAME, POST_ONLY},
};

std::mutex g_files_lock;
std::vector<EncStatsFile *> g_files;

int open_file(void *logctx, const char *path, EncStatsFile **out)
{
    // Held across both the search and the open, so two streams naming one path at the same time
    // cannot each open it.
    std::lock_guard<std::mutex> guard(g_files_lock);
    // Paths are compared as text, so two spellings of the same file count as two files.
    for (EncStatsFile *f : g_files)
        if (f->path == path) {
            *out = f;
            return 0;
        }
    auto *f = new (std::nothrow) EncStatsFile{path, nullptr, {}};
    if (!f)
        return -ENOMEM;
    int ret = io_open(&f->io, path, URL_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) {
        log_message(logctx, LOG_ERROR, "Error opening stats file '%s': %s\n", path,
                    zm::err_str(ret).text);
        delete f;
        return ret;
    }
    // Listed only once the open succeeded, so the list holds open files and a path that failed is
    // tried again by the next writer.
    g_files.push_back(f);
    *out = f;
    return 0;
}

int add_component(EncStats *es, int type, const std::string &text)
{
    void *grown =
        mem_realloc_array(es->components, size_t(es->nb_components) + 1, sizeof *es->components);
    if (!grown)
        return -ENOMEM;
    // The old pointer stays in place until the new array is known to exist, so after a failed
    // growth the caller can still free what was parsed.
    es->components = static_cast<EncStatsComponent *>(grown);
    EncStatsComponent &c = es->components[es->nb_components];
    c = {type, nullptr};
    if (type == ENC_STATS_LITERAL && !(c.str = mem_strdup(text.c_str())))
        return -ENOMEM;
    // Counted last, so a component whose text could not be copied stays outside the range that is
    // freed or printed.
    es->nb_components++;
    return 0;
}

const Directive *find_directive(const std::string &name)
{
    for (const Directive &d : kDirectives)
        if (name == d.name)
            return &d;
    return nullptr;
}

int check_side(void *logctx, const Directive &d, bool pre, bool has_input)
{
    // A mismatch means the directive belongs to the opposite side, hence the swapped words: {size}
    // with `pre` set is reported as usable only post-encoding.
    if ((d.side & PRE_ONLY && !pre) || (d.side & POST_ONLY && pre)) {
        log_message(logctx, LOG_ERROR, "Format directive '%s' may only be used %s-encoding\n",
                    d.name, pre ? "post" : "pre");
        return -EINVAL;
    }
    // A warning and no error: the directive is kept, and put_value prints a substitute when there
    // is no decoder record.
    if (d.side & NEEDS_INPUT && !has_input)
        log_message(logctx, LOG_WARNING,
                    "Format directive '%s' is unavailable, because this output stream has no "
                    "associated input stream\n",
                    d.name);
    return 0;
}

// Literal text up to the next '{' (a backslash takes the next character as it is), then the
// directive up to its '}'.
int parse_format(EncStats *es, void *logctx, const char *format, bool pre, bool has_input)
{
    const char *p = format;
    while (*p) {
        std::string literal;
        while (*p && *p != '{') {
            // For a\{b{n} the literal becomes a{b and the directive is n. A backslash at the very
            // end has nothing to take and stays as text.
            if (*p == '\\' && p[1])
                p++;
            literal += *p++;
        }
        // Adjacent directives such as {n}{t} have no text between them and give two components,
        // not three.
        if (!literal.empty()) {
            int ret = add_component(es, ENC_STATS_LITERAL, literal);
            if (ret < 0)
                return ret;
        }
        if (!*p)
            break;
        // Steps over the '{' first. The name runs to the first '}'; backslashes have no meaning
        // inside it.
        const char *close = std::strchr(++p, '}');
        if (!close) {
            log_message(logctx, LOG_ERROR, "Missing closing brace in: %s\n", format);
            return -EINVAL;
        }
        const std::string name(p, close);
        if (name.empty()) {
            log_message(logctx, LOG_ERROR, "Empty formatting directive in: %s\n", format);
            return -EINVAL;
        }
        const Directive *d = find_directive(name);
        if (!d) {
            log_message(logctx, LOG_ERROR, "Invalid format directive: %s\n", name.c_str());
            return -EINVAL;
        }
        int ret = check_side(logctx, *d, pre, has_input);
        if (ret >= 0)
            ret = add_component(es, d->type, {});
        if (ret < 0)
            return ret;
        p = close + 1;
    }
    return 0;
}

// The decoder's view of the frame or packet, or null.
const FrameData *input_data(const EncStatsLine &line)
{
    return line.frame ? frame_data_c(line.frame) : packet_data_c(line.pkt);
}

void put_value(std::string &out, const EncStatsComponent &c, const EncStatsLine &line)
{
    // Holds any single number or fraction printed below. Literals can have any length, so they are
    // appended directly and bypass it.
    char buf[64];
    const Rational tb = line.frame ? line.frame->time_base : line.pkt->time_base;
    const int64_t pts = line.frame ? line.frame->pts : line.pkt->pts;
    const FrameData *fd = input_data(line);
    const double tb_d = rational_to_double(tb);
    switch (c.type) {
    case ENC_STATS_LITERAL: out += c.str; return;
    case ENC_STATS_FILE_IDX: snprintf(buf, sizeof buf, "%d", line.file_index); break;
    case ENC_STATS_STREAM_IDX: snprintf(buf, sizeof buf, "%d", line.stream_index); break;
    case ENC_STATS_FRAME_NUM: snprintf(buf, sizeof buf, "%" PRIu64, line.number); break;
    // Without a decoder record the input directives print fixed substitutes: the largest 64-bit
    // value for numbers and timestamps, 0/1 for the time base and inf for the time.
    case ENC_STATS_FRAME_NUM_IN:
        snprintf(buf, sizeof buf, "%" PRIu64, fd ? fd->dec_frame_num : UINT64_MAX);
        break;
    case ENC_STATS_TIMEBASE: snprintf(buf, sizeof buf, "%d/%d", tb.num, tb.den); break;
    case ENC_STATS_TIMEBASE_IN:
        snprintf(buf, sizeof buf, "%d/%d", fd ? fd->dec_tb.num : 0, fd ? fd->dec_tb.den : 1);
        break;
    case ENC_STATS_PTS: snprintf(buf, sizeof buf, "%" PRId64, pts); break;
    case ENC_STATS_PTS_TIME: snprintf(buf, sizeof buf, "%g", double(pts) * tb_d); break;
    case ENC_STATS_PTS_IN:
        snprintf(buf, sizeof buf, "%" PRId64, fd ? fd->dec_pts : INT64_MAX);
        break;
    case ENC_STATS_PTS_TIME_IN:
        snprintf(buf, sizeof buf, "%g",
                 fd ? double(fd->dec_pts) * rational_to_double(fd->dec_tb) : INFINITY);
        break;
    case ENC_STATS_DTS: snprintf(buf, sizeof buf, "%" PRId64, line.pkt->dts); break;
    case ENC_STATS_DTS_TIME: snprintf(buf, sizeof buf, "%g", double(line.pkt->dts) * tb_d); break;
    case ENC_STATS_SAMPLE_NUM: snprintf(buf, sizeof buf, "%" PRIu64, line.samples_done); break;
    case ENC_STATS_NB_SAMPLES: snprintf(buf, sizeof buf, "%d", line.frame->nb_samples); break;
    case ENC_STATS_PKT_SIZE: snprintf(buf, sizeof buf, "%d", line.pkt->size); break;
    case ENC_STATS_BITRATE: {
        // An unset duration counts as one tick, which avoids a division by zero. A packet of 1000
        // bytes lasting 2 ticks of 1/50 s gives 8000 / 0.04 = 200000 bits/s.
        const int64_t duration = line.pkt->duration > 1 ? line.pkt->duration : 1;
        snprintf(buf, sizeof buf, "%g", line.pkt->size * 8.0 / (tb_d * double(duration)));
        break;
    }
    case ENC_STATS_AVG_BITRATE: {
        const double time = tb_d * double(line.pkt->dts);
        // No average exists until the dts is past zero, so a first packet at dts 0 prints -1.
        snprintf(buf, sizeof buf, "%g", time > 0 ? double(line.bytes_done) * 8.0 / time : -1.0);
        break;
    }
    case ENC_STATS_KEYFRAME: out += (line.pkt->flags & PKT_FLAG_KEY) ? "K" : "N"; return;
    default: return;
    }
    out += buf;
}

} // namespace

int enc_stats_init(EncStats *es, void *logctx, const char *path, const char *format, bool pre,
                   bool has_input)
{
    *es = {};
    // The format is parsed before the file is opened, so a bad format never creates a file.
    int ret = parse_format(es, logctx, format ? format : ENC_STATS_DEFAULT_FORMAT, pre, has_input);
    if (ret >= 0 && path)
        ret = open_file(logctx, path, &es->file);
    // Frees the components parsed before the failure and leaves `es` empty.
    if (ret < 0)
        enc_stats_uninit(es);
    return ret;
}

void enc_stats_uninit(EncStats *es)
{
    for (int i = 0; i < es->nb_components; i++)
        mem_free(es->components[i].str);
    mem_freep(&es->components);
    es->nb_components = 0;
    es->file = nullptr; // files are closed together, after the run
}

void enc_stats_write(const EncStats *es, const EncStatsLine &line)
{
    if (!es->file)
        return;
    std::string text;
    for (int i = 0; i < es->nb_components; i++)
        put_value(text, es->components[i], line);
    text += '\n';
    // Taken after the text is complete, so writers hold it only for the output. The newline
    // belongs to the same write, which keeps lines of different threads from mixing.
    std::lock_guard<std::mutex> guard(es->file->lock);
    io_write(es->file->io, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
    io_flush(es->file->io);
}

void enc_stats_close_files()
{
    std::lock_guard<std::mutex> guard(g_files_lock);
    // EncStats objects that still point to these files are not told, so no writer may run from
    // here on.
    for (EncStatsFile *f : g_files) {
        io_close(f->io);
        delete f;
    }
    g_files.clear();
}
