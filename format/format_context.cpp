// Classes, option tables and the life of FormatContext and its streams, stream groups,
// programs and chapters.
#include "format/format_context.h"
#include "format/stream_group.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "codec/packet/packet_pool.h"
#include "format/io/io_context.h"
#include "format/demux/demux_internal.h"
#include "format/format_registry.h"
#include "format/io/io_options.h"
#include "format/mux/mux_internal.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using zm::detail::FormatInternal;
using zm::detail::StreamInternal;

namespace {

constexpr int D = OPTION_DECODING;
constexpr int E = OPTION_ENCODING;
// INT64_MAX has no exact double, so this rounds up to 2^63, one more than an int64_t can hold;
// INT64_MIN is a power of two and converts exactly.
constexpr double I64_MAX = static_cast<double>(INT64_MAX);
constexpr double I64_MIN = static_cast<double>(INT64_MIN);

constexpr Option num(const char *name, const char *help, size_t offset, int type, int64_t def,
                       double min, double max, int flags, const char *unit = nullptr)
{
    return {.name = name,
            .help = help,
            .offset = static_cast<int>(offset),
            .type = type,
            .default_value = {.i64 = def},
            .min = min,
            .max = max,
            .flags = flags,
            .unit = unit};
}

constexpr Option text(const char *name, const char *help, size_t offset, const char *def,
                        int flags)
{
    return {.name = name,
            .help = help,
            .offset = static_cast<int>(offset),
            .type = OPT_TYPE_STRING,
            .default_value = {.str = def},
            .min = CHAR_MIN,
            .max = CHAR_MAX,
            .flags = flags};
}

constexpr Option konst(const char *name, const char *help, int64_t value, int flags,
                         const char *unit)
{
    return {.name = name,
            .help = help,
            .type = OPT_TYPE_CONST,
            .default_value = {.i64 = value},
            .min = INT_MIN,
            .max = INT_MAX,
            .flags = flags,
            .unit = unit};
}

#define OFF(field) offsetof(FormatContext, field)

const Option format_options[] = {
    num("avioflags", nullptr, OFF(avio_flags), OPT_TYPE_FLAGS, 0, INT_MIN, INT_MAX, D | E,
        "avioflags"),
    konst("direct", "reduce buffering", URL_FLAG_DIRECT, D | E, "avioflags"),
    num("probesize", "set probing size", OFF(probesize), OPT_TYPE_INT64, 5000000, 32, I64_MAX, D),
    num("formatprobesize", "number of bytes to probe file format", OFF(format_probesize),
        OPT_TYPE_INT, PROBE_SIZE_LIMIT, 0, INT_MAX, D),
    num("packetsize", "set packet size", OFF(packet_size), OPT_TYPE_INT, 0, 0, INT_MAX, E),
    num("fflags", nullptr, OFF(flags), OPT_TYPE_FLAGS, FMT_FLAG_AUTO_BSF, INT_MIN, INT_MAX, D | E,
        "fflags"),
    konst("flush_packets", "reduce the latency by flushing out packets immediately",
          FMT_FLAG_FLUSH_PACKETS, E, "fflags"),
    konst("ignidx", "ignore index", FMT_FLAG_IGNIDX, D, "fflags"),
    konst("genpts", "generate pts", FMT_FLAG_GENPTS, D, "fflags"),
    konst("nofillin", "do not fill in missing values that can be exactly calculated",
          FMT_FLAG_NOFILLIN, D, "fflags"),
    konst("noparse", "disable parsers, this needs nofillin too", FMT_FLAG_NOPARSE, D, "fflags"),
    konst("igndts", "ignore dts", FMT_FLAG_IGNDTS, D, "fflags"),
    konst("discardcorrupt", "discard corrupted frames", FMT_FLAG_DISCARD_CORRUPT, D, "fflags"),
    konst("sortdts", "try to interleave outputted packets by dts", FMT_FLAG_SORT_DTS, D, "fflags"),
    konst("fastseek", "fast but inaccurate seeks", FMT_FLAG_FAST_SEEK, D, "fflags"),
    konst("nobuffer", "reduce the latency introduced by optional buffering", FMT_FLAG_NOBUFFER, D,
          "fflags"),
    konst("bitexact", "do not write random/volatile data", FMT_FLAG_BITEXACT, E, "fflags"),
    konst("autobsf", "add needed bsfs automatically", FMT_FLAG_AUTO_BSF, E, "fflags"),
    num("seek2any", "allow seeking to non-keyframes on demuxer level when supported", OFF(seek2any),
        OPT_TYPE_BOOL, 0, 0, 1, D),
    num("analyzeduration", "specify how many microseconds are analyzed to probe the input",
        OFF(max_analyze_duration), OPT_TYPE_INT64, 0, 0, I64_MAX, D),
    {.name = "cryptokey",
     .help = "decryption key",
     .offset = static_cast<int>(OFF(key)),
     .type = OPT_TYPE_BINARY,
     .default_value = {.str = nullptr},
     .flags = D},
    num("indexmem", "max memory used for timestamp index (per stream)", OFF(max_index_size),
        OPT_TYPE_INT, 1 << 20, 0, INT_MAX, D),
    num("rtbufsize", "max memory used for buffering real-time frames", OFF(max_picture_buffer),
        OPT_TYPE_INT, 3041280, 0, INT_MAX, D),
    num("fdebug", "print specific debug info", OFF(debug), OPT_TYPE_FLAGS, 0, 0, INT_MAX, D | E,
        "fdebug"),
    konst("ts", nullptr, FMT_DEBUG_TS, D | E, "fdebug"),
    konst("id3v2", nullptr, FMT_DEBUG_ID3V2, D | E, "fdebug"),
    num("max_delay", "maximum muxing or demuxing delay in microseconds", OFF(max_delay),
        OPT_TYPE_INT, -1, -1, INT_MAX, D | E),
    num("start_time_realtime", "wall-clock time when stream begins (PTS==0)",
        OFF(start_time_realtime), OPT_TYPE_INT64, NOPTS, I64_MIN, I64_MAX, E),
    num("fpsprobesize", "number of frames used to probe fps", OFF(fps_probe_size), OPT_TYPE_INT, -1,
        -1, INT_MAX, D),
    num("audio_preload", "microseconds by which audio packets should be interleaved earlier",
        OFF(audio_preload), OPT_TYPE_INT, 0, 0, INT_MAX, E),
    num("chunk_duration", "microseconds for each chunk", OFF(max_chunk_duration), OPT_TYPE_INT, 0,
        0, INT_MAX, E),
    num("chunk_size", "size in bytes for each chunk", OFF(max_chunk_size), OPT_TYPE_INT, 0, 0,
        INT_MAX, E),
    num("f_err_detect", "set error detection flags", OFF(error_recognition), OPT_TYPE_FLAGS, 1,
        INT_MIN, INT_MAX, D, "fdebug_err"),
    num("err_detect", "set error detection flags", OFF(error_recognition), OPT_TYPE_FLAGS, 1,
        INT_MIN, INT_MAX, D, "fdebug_err"),
    konst("crccheck", nullptr, 0x1, D, "fdebug_err"),
    konst("bitstream", nullptr, 0x2, D, "fdebug_err"),
    konst("buffer", nullptr, 0x4, D, "fdebug_err"),
    konst("explode", nullptr, 0x8, D, "fdebug_err"),
    konst("ignore_err", nullptr, 0x8000, D, "fdebug_err"),
    konst("careful", nullptr, 0x10000, D, "fdebug_err"),
    konst("compliant", nullptr, 0x30000, D, "fdebug_err"),
    konst("aggressive", nullptr, 0x70000, D, "fdebug_err"),
    num("use_wallclock_as_timestamps", "use wallclock as timestamps",
        OFF(use_wallclock_as_timestamps), OPT_TYPE_BOOL, 0, 0, 1, D),
    num("skip_initial_bytes", "set number of bytes to skip before reading header and frames",
        OFF(skip_initial_bytes), OPT_TYPE_INT64, 0, 0, I64_MAX, D),
    num("correct_ts_overflow", "correct single timestamp overflows", OFF(correct_ts_overflow),
        OPT_TYPE_BOOL, 1, 0, 1, D),
    num("flush_packets", "enable flushing of the I/O context after each packet", OFF(flush_packets),
        OPT_TYPE_INT, -1, -1, 1, E),
    num("metadata_header_padding",
        "set number of bytes to be written as padding in a metadata "
        "header",
        OFF(metadata_header_padding), OPT_TYPE_INT, -1, -1, INT_MAX, E),
    num("output_ts_offset", "set output timestamp offset", OFF(output_ts_offset), OPT_TYPE_DURATION,
        0, I64_MIN, I64_MAX, E),
    num("max_interleave_delta", "maximum buffering duration for interleaving",
        OFF(max_interleave_delta), OPT_TYPE_INT64, 10000000, 0, I64_MAX, E),
    num("f_strict", "how strictly to follow the standards", OFF(strict_std_compliance),
        OPT_TYPE_INT, 0, INT_MIN, INT_MAX, D | E, "strict"),
    num("strict", "how strictly to follow the standards", OFF(strict_std_compliance), OPT_TYPE_INT,
        0, INT_MIN, INT_MAX, D | E, "strict"),
    konst("very", nullptr, 2, D | E, "strict"),
    konst("strict", nullptr, 1, D | E, "strict"),
    konst("normal", nullptr, 0, D | E, "strict"),
    konst("unofficial", nullptr, -1, D | E, "strict"),
    konst("experimental", nullptr, -2, D | E, "strict"),
    num("max_ts_probe", "maximum number of packets to read while waiting for the first timestamp",
        OFF(max_ts_probe), OPT_TYPE_INT, 50, 0, INT_MAX, D),
    num("avoid_negative_ts", "shift timestamps so they start at 0", OFF(avoid_negative_ts),
        OPT_TYPE_INT, -1, -1, 2, E, "avoid_negative_ts"),
    konst("auto", nullptr, -1, E, "avoid_negative_ts"),
    konst("disabled", nullptr, 0, E, "avoid_negative_ts"),
    konst("make_non_negative", nullptr, 1, E, "avoid_negative_ts"),
    konst("make_zero", nullptr, 2, E, "avoid_negative_ts"),
    text("dump_separator", "set information dump field separator", OFF(dump_separator), ", ",
         D | E),
    text("codec_whitelist", "List of decoders that are allowed to be used", OFF(codec_whitelist),
         nullptr, D),
    text("format_whitelist", "List of demuxers that are allowed to be used", OFF(format_whitelist),
         nullptr, D),
    text("protocol_whitelist", "List of protocols that are allowed to be used",
         OFF(protocol_whitelist), nullptr, D),
    text("protocol_blacklist", "List of protocols that are not allowed to be used",
         OFF(protocol_blacklist), nullptr, D),
    num("max_streams", "maximum number of streams", OFF(max_streams), OPT_TYPE_INT, 1000, 0,
        INT_MAX, D),
    num("skip_estimate_duration_from_pts", "skip duration calculation in estimate_timings_from_pts",
        OFF(skip_estimate_duration_from_pts), OPT_TYPE_BOOL, 0, 0, 1, D),
    num("max_probe_packets", "Maximum number of packets to probe a codec", OFF(max_probe_packets),
        OPT_TYPE_INT, 2500, 0, INT_MAX, D),
    num("duration_probesize",
        "Maximum number of bytes to probe the durations of the streams in "
        "estimate_timings_from_pts",
        OFF(duration_probesize), OPT_TYPE_INT64, 0, 0, I64_MAX, D),
    {},
};

#undef OFF

const char *format_instance_name(void *ptr)
{
    auto *s = static_cast<FormatContext *>(ptr);
    if (s->iformat)
        return s->iformat->name;
    if (s->oformat)
        return s->oformat->name;
    const char *protocol = s->url ? io_find_protocol_name(s->url) : nullptr;
    return protocol ? protocol : "NULL";
}

void *format_child_next(void *obj, void *prev)
{
    auto *s = static_cast<FormatContext *>(obj);
    const Class *priv_class = s->iformat   ? s->iformat->priv_class
                                : s->oformat ? s->oformat->priv_class
                                             : nullptr;
    if (!prev && s->priv_data && priv_class)
        return s->priv_data;
    if (s->pb && s->pb->av_class && prev != s->pb)
        return s->pb;
    return nullptr;
}

// The I/O class, then the muxers' classes, then the demuxers' classes.
const Class *format_child_class_next(void **iter)
{
    auto index = reinterpret_cast<uintptr_t>(*iter);
    const Class *found = nullptr;
    if (index == 0) {
        found = &io_context_class;
        index = 1;
    } else {
        uintptr_t pos = 1;
        void *it = nullptr;
        while (const OutputFormat *f = muxer_iterate(&it)) {
            if (!f->priv_class)
                continue;
            if (pos++ == index) {
                found = f->priv_class;
                break;
            }
        }
        it = nullptr;
        while (!found) {
            const InputFormat *f = demuxer_iterate(&it);
            if (!f)
                break;
            if (!f->priv_class)
                continue;
            if (pos++ == index)
                found = f->priv_class;
        }
        if (found)
            index++;
    }
    *iter = reinterpret_cast<void *>(index);
    return found;
}

ClassCategory format_category(void *ptr)
{
    auto *s = static_cast<FormatContext *>(ptr);
    return s->iformat ? CLASS_CATEGORY_DEMUXER : CLASS_CATEGORY_MUXER;
}

// Shared by the flags option and its constants in disposition_table, so the two cannot drift
// apart.
constexpr const char *disposition_unit = "disposition";

struct DispositionName {
    const char *name;
    int value;
};
// Serves the option tables and both string conversions below. Order matters: disposition_to_string
// returns the first entry whose bit is set, so moving a row can change the name given to a
// combined mask.
constexpr DispositionName disposition_names[] = {
    {"default", DISPOSITION_DEFAULT},
    {"dub", DISPOSITION_DUB},
    {"original", DISPOSITION_ORIGINAL},
    {"comment", DISPOSITION_COMMENT},
    {"lyrics", DISPOSITION_LYRICS},
    {"karaoke", DISPOSITION_KARAOKE},
    {"forced", DISPOSITION_FORCED},
    {"hearing_impaired", DISPOSITION_HEARING_IMPAIRED},
    {"visual_impaired", DISPOSITION_VISUAL_IMPAIRED},
    {"clean_effects", DISPOSITION_CLEAN_EFFECTS},
    {"attached_pic", DISPOSITION_ATTACHED_PIC},
    {"timed_thumbnails", DISPOSITION_TIMED_THUMBNAILS},
    {"non_diegetic", DISPOSITION_NON_DIEGETIC},
    {"captions", DISPOSITION_CAPTIONS},
    {"descriptions", DISPOSITION_DESCRIPTIONS},
    {"metadata", DISPOSITION_METADATA},
    {"dependent", DISPOSITION_DEPENDENT},
    {"still_image", DISPOSITION_STILL_IMAGE},
    {"multilayer", DISPOSITION_MULTILAYER},
};
constexpr size_t NB_DISPOSITIONS = std::size(disposition_names);

// A table of the "disposition" flags field at `offset` with its named constants, then `rest`,
// then the terminator.
template <size_t N>
constexpr std::array<Option, N + NB_DISPOSITIONS + 2>
disposition_table(size_t offset, std::array<Option, N> rest)
{
    std::array<Option, N + NB_DISPOSITIONS + 2> out{};
    size_t n = 0;
    out[n++] =
        num("disposition", nullptr, offset, OPT_TYPE_FLAGS, 0, 0, INT_MAX, D | E, disposition_unit);
    for (const auto &d : disposition_names)
        out[n++] = konst(d.name, nullptr, d.value, D | E, disposition_unit);
    for (const auto &o : rest)
        out[n++] = o;
    return out;
}

constexpr auto stream_options =
    disposition_table<8>(offsetof(Stream, disposition),
                         {
                             num("discard", nullptr, offsetof(Stream, discard), OPT_TYPE_INT,
                                 DISCARD_DEFAULT, INT_MIN, INT_MAX, D, "avdiscard"),
                             konst("none", nullptr, DISCARD_NONE, D, "avdiscard"),
                             konst("default", nullptr, DISCARD_DEFAULT, D, "avdiscard"),
                             konst("noref", nullptr, DISCARD_NONREF, D, "avdiscard"),
                             konst("bidir", nullptr, DISCARD_BIDIR, D, "avdiscard"),
                             konst("nointra", nullptr, DISCARD_NONINTRA, D, "avdiscard"),
                             konst("nokey", nullptr, DISCARD_NONKEY, D, "avdiscard"),
                             konst("all", nullptr, DISCARD_ALL, D, "avdiscard"),
                         });

constexpr auto stream_group_options = disposition_table<1>(
    offsetof(StreamGroup, disposition),
    {num("id", "Set group id", offsetof(StreamGroup, id), OPT_TYPE_INT64, 0, 0, I64_MAX, E)});

int default_io_open(FormatContext *s, IOContext **pb, const char *url, int flags,
                    Dictionary **options)
{
    const bool own_url = s->url && url && !std::strcmp(url, s->url);
    const bool image2 = (s->iformat && !std::strcmp(s->iformat->name, "image2")) ||
                        (s->oformat && !std::strcmp(s->oformat->name, "image2"));
    log_message(s, own_url || image2 ? LOG_DEBUG : LOG_INFO, "Opening '%s' for %s\n", url,
                (flags & URL_FLAG_WRITE) ? "writing" : "reading");
    return io_open_whitelisted(pb, url, flags, &s->interrupt_callback, options,
                               s->protocol_whitelist, s->protocol_blacklist);
}

int default_io_close(FormatContext *, IOContext *pb)
{
    return io_close(pb);
}

void free_stream(Stream **pst)
{
    Stream *st = *pst;
    if (!st)
        return;
    StreamInternal *sti = zm::detail::stream_internal(st);
    zm::detail::stream_analysis_free(sti);
    codec_parameters_free(&st->codecpar);
    packet_unref(&st->attached_pic);
    dict_free(&st->metadata);
    mem_freep(&st->priv_data);
    mem_freep(&sti->index_entries);
    mem_freep(&sti->probe_buf);
    codec_context_free(&sti->avctx);
    bsf_destroy(&sti->extract_bsf);
    zm::detail::detach_parser(sti);
    mem_freep(pst);
}

// A group remembers its context, so that streams of another context are refused.
struct StreamGroupInternal {
    StreamGroup pub;
    FormatContext *owner;
};

// Makes room for one more pointer but leaves the count alone and the new slot unset. With 3
// entries it asks for 4 slots; the caller stores the entry and raises the count once the object is
// complete. If the caller fails in between, the array merely has a spare slot and the next call
// asks for the same size again. On failure the old array stays in place.
template <class T> bool grow_array(T ***array, unsigned count)
{
    auto *grown = static_cast<T **>(mem_realloc_array(*array, count + 1, sizeof(T *)));
    if (!grown)
        return false;
    *array = grown;
    return true;
}

} // namespace

const Class format_context_class = {
    .name = "FormatContext",
    .instance_name_fn = format_instance_name,
    .options = format_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_MUXER,
    .category_fn = format_category,
    .next_child_fn = format_child_next,
    .next_child_class_fn = format_child_class_next,
};

const Class stream_class = {
    .name = "Stream",
    .instance_name_fn = default_instance_name,
    .options = stream_options.data(),
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class stream_group_class = {
    .name = "StreamGroup",
    .instance_name_fn = default_instance_name,
    .options = stream_group_options.data(),
    .layout_version = LIBUTIL_VERSION_INT,
};

// Accepts a single exact name; a combination such as "default+forced" matches no row and gives
// -EINVAL, like null.
int disposition_from_string(const char *name)
{
    if (!name)
        return -EINVAL;
    for (const auto &d : disposition_names)
        if (!std::strcmp(d.name, name))
            return d.value;
    return -EINVAL;
}

// Names just one bit. A mask with both the default and forced bits gives "default", the earlier
// row; a caller that wants every name must clear the bit found and ask again. Zero, or only
// unlisted bits, gives null.
const char *disposition_to_string(int disposition)
{
    for (const auto &d : disposition_names)
        if (disposition & d.value)
            return d.name;
    return nullptr;
}

FormatContext *format_alloc_context()
{
    static_assert(std::is_standard_layout_v<FormatInternal>);
    auto *fi = static_cast<FormatInternal *>(mem_allocz(sizeof(FormatInternal)));
    if (!fi)
        return nullptr;
    FormatContext *s = &fi->pub;
    s->av_class = &format_context_class;
    s->io_open = default_io_open;
    s->io_close = default_io_close;
    opt_set_defaults(s);
    fi->scratch = packet_alloc();
    fi->parse_scratch = packet_alloc();
    if (!fi->scratch || !fi->parse_scratch) {
        format_free_context(s);
        return nullptr;
    }
    return s;
}

void format_free_context(FormatContext *s)
{
    if (!s)
        return;
    zm::detail::mux_state_free(s);
    FormatInternal *fi = zm::detail::format_internal(s);
    const Class *priv_class = s->iformat   ? s->iformat->priv_class
                                : s->oformat ? s->oformat->priv_class
                                             : nullptr;
    if (s->priv_data && priv_class)
        opt_free(s->priv_data);
    mem_freep(&s->priv_data);
    for (unsigned i = 0; i < s->nb_streams; i++)
        free_stream(&s->streams[i]);
    mem_freep(&s->streams);
    for (unsigned i = 0; i < s->nb_stream_groups; i++) {
        StreamGroup *g = s->stream_groups[i];
        opt_free(g);
        dict_free(&g->metadata);
        mem_free(g->streams);
        stream_group_params_free(g);
        mem_free(g);
    }
    mem_freep(&s->stream_groups);
    for (unsigned i = 0; i < s->nb_programs; i++) {
        dict_free(&s->programs[i]->metadata);
        mem_free(s->programs[i]->stream_index);
        mem_free(s->programs[i]);
    }
    mem_freep(&s->programs);
    for (unsigned i = 0; i < s->chapter_count; i++) {
        dict_free(&s->chapters[i]->metadata);
        mem_free(s->chapters[i]);
    }
    mem_freep(&s->chapters);
    dict_free(&s->metadata);
    dict_free(&fi->id3_metadata);
    zm::detail::id3v2_free_pictures(fi);
    mem_freep(&s->url);
    zm::detail::packet_list_free(&fi->raw_queue);
    zm::detail::packet_list_free(&fi->parse_queue);
    zm::detail::packet_list_free(&fi->packet_buffer);
    packet_free(&fi->scratch);
    packet_free(&fi->parse_scratch);
    packet_pool_free(&fi->payload_pool);
    opt_free(s);
    mem_free(fi);
}

Stream *new_stream(FormatContext *s)
{
    if (s->nb_streams >= static_cast<unsigned>(s->max_streams)) {
        log_message(s, LOG_ERROR,
                    "Number of streams exceeds max_streams parameter (%d), see the "
                    "documentation if you wish to increase it\n",
                    s->max_streams);
        return nullptr;
    }
    if (!grow_array(&s->streams, s->nb_streams))
        return nullptr;
    static_assert(std::is_standard_layout_v<StreamInternal>);
    auto *sti = static_cast<StreamInternal *>(mem_allocz(sizeof(StreamInternal)));
    if (!sti)
        return nullptr;
    Stream *st = &sti->pub;
    st->av_class = &stream_class;
    st->codecpar = codec_parameters_alloc();
    packet_unref(&st->attached_pic);
    if (!st->codecpar) {
        mem_free(sti);
        return nullptr;
    }
    opt_set_defaults(st);
    sti->owner = s;
    if (s->iformat) {
        if (!(sti->avctx = codec_context_alloc(nullptr))) {
            codec_parameters_free(&st->codecpar);
            mem_free(sti);
            return nullptr;
        }
        // A 90 kHz clock with 33-bit wrap until the demuxer says otherwise.
        st->time_base = {1, 90000};
        st->wrap_bits = 33;
        sti->cur_dts = RELATIVE_TIME_ORIGIN;
    } else {
        st->wrap_bits = 33;
        sti->cur_dts = NOPTS;
    }
    st->index = static_cast<int>(s->nb_streams);
    st->start_time = NOPTS;
    st->duration = NOPTS;
    st->sample_aspect_ratio = {0, 1};
    sti->first_dts = NOPTS;
    sti->last_ref_pts = NOPTS;
    sti->wrap_reference = NOPTS;
    sti->order_check_dts = NOPTS;
    sti->first_discard_sample = 0;
    sti->last_discard_sample = 0;
    sti->probe_packets = s->max_probe_packets;
    sti->params_changed = 1;
    // Streams that appear after the header get their analysis context at their first packet.
    sti->need_context_update = 1;
    for (auto &p : sti->reorder_pts)
        p = NOPTS;
    s->streams[s->nb_streams++] = st;
    return st;
}

StreamGroup *new_stream_group(FormatContext *s, int type, Dictionary **options)
{
    if (type < STREAM_GROUP_IAMF_AUDIO_ELEMENT || type > STREAM_GROUP_LAYERED)
        return nullptr;
    if (!grow_array(&s->stream_groups, s->nb_stream_groups))
        return nullptr;
    auto *gi = static_cast<StreamGroupInternal *>(mem_allocz(sizeof(StreamGroupInternal)));
    if (!gi)
        return nullptr;
    gi->owner = s;
    StreamGroup *g = &gi->pub;
    g->av_class = &stream_group_class;
    opt_set_defaults(g);
    g->type = type;
    g->index = s->nb_stream_groups;
    if (options && opt_set_dict(g, options) < 0) {
        opt_free(g);
        mem_free(g);
        return nullptr;
    }
    s->stream_groups[s->nb_stream_groups++] = g;
    return g;
}

int stream_group_add_stream(StreamGroup *g, Stream *st)
{
    const StreamInternal *sti = zm::detail::stream_internal(st);
    if (reinterpret_cast<StreamGroupInternal *>(g)->owner != sti->owner)
        return -EINVAL;
    for (unsigned i = 0; i < g->nb_streams; i++)
        if (g->streams[i] == st)
            return -EEXIST;
    if (!grow_array(&g->streams, g->nb_streams))
        return -ENOMEM;
    g->streams[g->nb_streams++] = st;
    return 0;
}

Program *new_program(FormatContext *s, int id)
{
    for (unsigned i = 0; i < s->nb_programs; i++)
        if (s->programs[i]->id == id)
            return s->programs[i];
    if (!grow_array(&s->programs, s->nb_programs))
        return nullptr;
    auto *p = static_cast<Program *>(mem_allocz(sizeof(Program)));
    if (!p)
        return nullptr;
    p->id = id;
    p->discard = DISCARD_NONE;
    p->pts_wrap_reference = NOPTS;
    p->start_time = NOPTS;
    p->end_time = NOPTS;
    s->programs[s->nb_programs++] = p;
    return p;
}

void program_add_stream_index(FormatContext *s, int program_id, unsigned stream_index)
{
    if (stream_index >= s->nb_streams)
        return;
    for (unsigned i = 0; i < s->nb_programs; i++) {
        Program *p = s->programs[i];
        if (p->id != program_id)
            continue;
        for (unsigned j = 0; j < p->nb_stream_indexes; j++)
            if (p->stream_index[j] == stream_index)
                return;
        auto *grown = static_cast<unsigned *>(
            mem_realloc_array(p->stream_index, p->nb_stream_indexes + 1, sizeof(unsigned)));
        if (!grown)
            return;
        p->stream_index = grown;
        p->stream_index[p->nb_stream_indexes++] = stream_index;
        zm::detail::stream_internal(s->streams[stream_index])->in_program = 1;
        return;
    }
}

Chapter *new_chapter(FormatContext *s, int64_t id, Rational time_base, int64_t start,
                       int64_t end, const char *title)
{
    if (end != NOPTS && start != NOPTS && end < start) {
        log_message(s, LOG_ERROR, "Chapter end time %ld before start %ld\n", static_cast<long>(end),
                    static_cast<long>(start));
        return nullptr;
    }
    Chapter *ch = nullptr;
    for (unsigned i = 0; i < s->chapter_count; i++)
        if (s->chapters[i]->id == id)
            ch = s->chapters[i];
    if (!ch) {
        if (!grow_array(&s->chapters, s->chapter_count))
            return nullptr;
        ch = static_cast<Chapter *>(mem_allocz(sizeof(Chapter)));
        if (!ch)
            return nullptr;
        s->chapters[s->chapter_count++] = ch;
    }
    dict_set(&ch->metadata, "title", title, 0);
    ch->id = id;
    ch->time_base = time_base;
    ch->start = start;
    ch->end = end;
    return ch;
}

int read_extradata(CodecParameters *par, IOContext *pb, int size)
{
    mem_freep(&par->extradata);
    par->extradata_size = 0;
    if (size < 0 || size >= INT32_MAX - PACKET_PADDING)
        return -EINVAL;
    auto *buf = static_cast<uint8_t *>(mem_allocz(static_cast<size_t>(size) + PACKET_PADDING));
    if (!buf)
        return -ENOMEM;
    const int got = size ? io_read(pb, buf, size) : 0;
    if (got != size) {
        mem_free(buf);
        log_message(pb, LOG_ERROR, "Failed to read extradata of size %d\n", size);
        return got < 0 ? got : ERR_INVALIDDATA;
    }
    par->extradata = buf;
    par->extradata_size = size;
    return 0;
}

int find_default_stream_index(FormatContext *s)
{
    if (s->nb_streams == 0)
        return -1;
    int audio = -1;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const Stream *st = s->streams[i];
        if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO &&
            !(st->disposition & DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
        if (audio < 0 && st->codecpar->codec_type == MEDIA_TYPE_AUDIO)
            audio = static_cast<int>(i);
    }
    return audio >= 0 ? audio : 0;
}
