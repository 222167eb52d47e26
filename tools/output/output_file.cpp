/*
 * Builds one output from its command-line options and takes it down again. of_open runs a fixed
 * chain of steps: the recording window and options, the container, the scheduler's muxer, the
 * streams, the output I/O, then metadata, dispositions, sync queues and stream copy setup. The
 * first negative code stops the chain and hands the partly built object to of_free. Streams from
 * filtergraphs, mappings and attachments go through add_output_stream, which keeps the
 * OutputStream list in step with the container's own streams. Option steps look streams up by
 * specifier through ContainerSpecView, a snapshot that has to be taken after the stream in
 * question was added.
 */
#include "tools/output/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec/bsf/bsf.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/codec_tag.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "format/summary/summary.h"
#include "format/io/url.h"
#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tools/encode/encoder.h"
#include "tools/filter/complex_graphs.h"
#include "tools/filter/filtergraph.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "tools/cli/stream_specifier.h"
#include "tools/pipeline/sync_queue.h"
#include "tools/options/zembra_opt.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

namespace {

// This is INT_MAX minus the 64 bytes of padding: 2147483647 - 64 = 2147483583. Sizes at or above
// it are refused, so the largest accepted file, 2147483582 bytes, still gives a padded size of
// 2147483646 that fits an int.
constexpr int64_t kAttachmentSizeLimit = 2147483583;
constexpr int kAttachmentPadding = 64;

const char *output_file_name(void *ctx)
{
    return static_cast<OutputFile *>(ctx)->log_name;
}
const char *output_stream_name(void *ctx)
{
    return static_cast<OutputStream *>(ctx)->log_name;
}

const Class output_file_class = {
    "OutputFile", output_file_name, nullptr, LIBUTIL_VERSION_INT, 0, 0, CLASS_CATEGORY_MUXER,
};
const Class output_stream_class = {
    "OutputStream", output_stream_name, nullptr, LIBUTIL_VERSION_INT, 0, 0, CLASS_CATEGORY_MUXER,
};

const char *type_name(int type)
{
    const char *name = media_type_string(type);
    return name ? name : "unknown";
}

// Replaces *name with the formatted text; keeps the old name when memory runs out.
__attribute__((format(printf, 2, 3))) void set_log_name(char **name, const char *fmt, ...)
{
    // Longer names are cut to 255 characters plus the terminator; vsnprintf does not write past
    // the buffer.
    char buf[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (char *copy = mem_strdup(buf)) {
        mem_free(*name);
        *name = copy;
    }
}

// Looks the stream up in the streamid dictionary by its decimal output index, so stream 2 uses the
// entry with key "2". A stream without an entry keeps its id. It has to run before a
// ContainerSpecView is taken, because the view copies st->id and specifiers may match on it.
int apply_stream_id(OutputFile *of, FileOptions *o, OutputStream *ost)
{
    char key[16];
    snprintf(key, sizeof key, "%d", ost->index);
    const DictionaryEntry *e = dict_get(o->streamid, key, nullptr, 0);
    if (!e)
        return 0;
    if (zm::detail::parse_int_exact(e->value, &ost->st->id) < 0) {
        log_message(of, LOG_FATAL, "Invalid stream id: %s\n", e->value);
        return -EINVAL;
    }
    return 0;
}

// Applies per-stream options to encoded streams, stream copies and attachments alike; a null
// ost->enc marks the cases without an encoder. add_output_stream calls it last, once enc is
// settled. The max_frames value stored here later decides in setup_sync_queue whether a queue is
// needed.
int apply_copy_options(OutputFile *of, FileOptions *o, OutputStream *ost,
                       const zm::detail::ContainerSpecView &view)
{
    const StreamSpecContainer *c = &view.container;
    const StreamSpecStream *s = view.stream(ost->index);
    stream_option_int(ost, &o->copy_initial_nonkeyframes, c, s, &ost->copy_initial_nonkeyframes);
    stream_option_int(ost, &o->copy_prior_start, c, s, &ost->copy_prior_start);
    if (stream_option_int64(ost, &o->max_frames, c, s, &ost->max_frames) &&
        ost->type != MEDIA_TYPE_VIDEO) {
        // The hint concerns options written without a specifier. One message is enough, so the
        // scan ends at the first such entry.
        for (int i = 0; i < o->max_frames.nb_opt; i++)
            if (!o->max_frames.opt[i].specifier[0]) {
                log_message(ost, LOG_WARNING,
                            "Applying unspecific -frames to non video streams, maybe you meant "
                            "-vframes ?\n");
                break;
            }
    }
    const char *text = nullptr;
    if (!ost->enc && stream_option_string(ost, &o->frame_aspect_ratios, c, s, &text))
        log_message(ost, LOG_WARNING,
                    "Overriding aspect ratio with stream copy may produce invalid files\n");
    // Copied packets are not decoded, so there are no frames a filter could work on; the request
    // is refused instead of being dropped silently.
    if (!ost->enc && stream_option_string(ost, &o->filters, c, s, &text)) {
        log_message(ost, LOG_ERROR,
                    "Filtergraph '%s' was specified, but codec copy was selected. Filtering and "
                    "streamcopy cannot be used together.\n",
                    text);
        return -EINVAL;
    }
    if (stream_option_string(ost, &o->time_bases, c, s, &text)) {
        Rational q;
        int num = 0, den = 0;
        char tail = 0;
        // The extra %c catches trailing text: "1/25" converts two items and passes, "1/25x"
        // converts three and "25" one, so both are refused. Zero or negative parts are refused
        // too, which keeps the rational usable for rescaling.
        if (sscanf(text, "%d/%d%c", &num, &den, &tail) != 2 || num <= 0 || den <= 0) {
            log_message(ost, LOG_FATAL, "Invalid time base: %s\n", text);
            return -EINVAL;
        }
        q = make_q(num, den);
        // For a stream copy, init_copy_stream reads this value back as the forced time base and
        // prefers it to the input's.
        ost->st->time_base = q;
    }
    // An empty filter string counts as no filter, leaving ost->bsf as it was.
    if (stream_option_string(ost, &o->bitstream_filters, c, s, &text) && text[0]) {
        int ret = chain_parse(text, &ost->bsf);
        if (ret < 0) {
            log_message(ost, LOG_ERROR, "Error parsing bitstream filter sequence '%s': %s\n", text,
                        zm::err_str(ret).text);
            return ret;
        }
    }
    // stats_format stays null when statistics are asked for without a format option.
    const char *stats_path = nullptr, *stats_format = nullptr;
    if (stream_option_string(ost, &o->mux_stats, c, s, &stats_path)) {
        stream_option_string(ost, &o->mux_stats_fmt, c, s, &stats_format);
        int ret = enc_stats_init(&ost->stats_mux, ost, stats_path, stats_format, false,
                                 ost->ist != nullptr);
        if (ret < 0)
            return ret;
    }
    // Attachments have no scheduler stream and keep sch_idx at -1, so there is no queue to size
    // for them.
    if (ost->sch_idx >= 0) {
        int packets = SCH_DEFAULT_BUFFER_PACKETS;
        int64_t bytes = int64_t{SCH_DEFAULT_BUFFER_BYTES};
        stream_option_int(ost, &o->max_muxing_queue_size, c, s, &packets);
        stream_option_int64(ost, &o->muxing_queue_data_threshold, c, s, &bytes);
        // A negative byte threshold is raised to 0 first; converted directly to size_t it would
        // turn into a huge limit.
        set_muxer_stream_buffering(of->sch, unsigned(of->sch_idx), unsigned(ost->sch_idx),
                                   size_t(bytes < 0 ? 0 : bytes), packets);
    }
    return 0;
}

// Makes room for one more stream pointer without changing nb_streams. add_output_stream raises the
// count when it stores the pointer, so a failure in between leaves no unset slot for of_free to
// visit.
int grow_streams(OutputFile *of)
{
    auto *grown = static_cast<OutputStream **>(
        mem_realloc_array(of->streams, size_t(of->nb_streams) + 1, sizeof(*of->streams)));
    if (!grown)
        return -ENOMEM;
    of->streams = grown;
    return 0;
}

// Registers the stream with the scheduler's muxer and records both directions of the numbering:
// sch_stream_map leads from scheduler index to output index, ost->sch_idx leads back. The two
// numberings can differ because attachments are not registered.
int add_sch_stream(OutputFile *of, OutputStream *ost)
{
    int idx = add_muxer_stream(of->sch, unsigned(of->sch_idx));
    if (idx < 0)
        return idx;
    auto *map = static_cast<int *>(
        mem_realloc_array(of->sch_stream_map, size_t(idx) + 1, sizeof(*of->sch_stream_map)));
    if (!map)
        return -ENOMEM;
    // The reallocated block is stored at once, since the old pointer may no longer be valid. The
    // index in ost is set after that, so it is not left pointing past the map when memory runs
    // out.
    of->sch_stream_map = map;
    map[idx] = ost->index;
    of->nb_sch_streams = idx + 1;
    ost->sch_idx = idx;
    return 0;
}

// Stream copy: the demuxer stream feeds the muxer stream.
int connect_copy_source(OutputFile *of, OutputStream *ost, const OfInputs *inputs)
{
    // The input stream's own scheduler node is the default source; the optional use_stream
    // callback may put another node in its place or fail the connection.
    SchedulerNode src = ost->ist->src;
    if (inputs->use_stream) {
        int ret = inputs->use_stream(inputs->opaque, ost->ist, &src);
        if (ret < 0)
            return ret;
    }
    return scheduler_connect(of->sch, src,
                             sch_mux_stream(unsigned(of->sch_idx), unsigned(ost->sch_idx)));
}

// Releases what hangs on one output stream and clears the caller's pointer; a null entry is
// accepted. ost->st is left alone because the container owns it, and of_free releases the
// container after the streams.
void output_stream_free(OutputStream **post)
{
    OutputStream *ost = *post;
    if (!ost)
        return;
    fg_free(&ost->fg);
    enc_free(&ost->enc);
    bsf_destroy(&ost->bsf);
    packet_free(&ost->bsf_pkt);
    enc_stats_uninit(&ost->stats_mux);
    mem_free(ost->log_name);
    delete ost;
    *post = nullptr;
}

} // namespace

namespace zm::detail {

// Copies the fields that specifiers are matched against, so the view does not follow later changes
// to the container. Code that adds a stream or changes its id or type needs a new view afterwards.
ContainerSpecView::ContainerSpecView(const FormatContext *ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        const Stream *st = ctx->streams[i];
        const CodecParameters *par = st->codecpar;
        StreamSpecStream s = {};
        s.index = static_cast<int>(i);
        s.id = st->id;
        s.media_type = par->codec_type;
        s.disposition = static_cast<unsigned>(st->disposition);
        s.width = par->width;
        s.height = par->height;
        // Video and audio share one format field in the codec parameters; the media type tells
        // which of the two meanings applies.
        s.pix_fmt = s.sample_fmt = par->format;
        s.sample_rate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        streams.push_back(s);
    }
    // The pointer is taken after the last push_back, because a growing vector may move its
    // storage. It points into this object, so the container description must not outlive the view.
    container.streams = streams.data();
    container.nb_streams = static_cast<int>(streams.size());
}

// Parses a whole string as an int and leaves *out untouched on failure. Base 0 follows the C
// prefixes: "16" and "0x10" both give 16, "010" gives 8. Empty text and trailing characters such
// as in "12a" are refused.
int parse_int_exact(const char *text, int *out)
{
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for a failure of this call.
    errno = 0;
    long long v = strtoll(text, &end, 0);
    // Values that do not fit are refused rather than cut down.
    if (!*text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return -EINVAL;
    *out = static_cast<int>(v);
    return 0;
}

// Creates one stream in the container and in OutputFile, picks an encoder or copy, and connects
// the source. The source is an input stream (ist), a filtergraph output (ofp), or neither for an
// attachment. *out is written on success alone; a stream that fails after it was stored in
// of->streams stays there until of_free releases it.
int add_output_stream(OutputFile *of, FileOptions *o, int type, const OfInputStream *ist,
                      OutputStream **out, OutputFilter *ofp)
{
    int ret = grow_streams(of);
    if (ret < 0)
        return ret;
    Stream *st = new_stream(of->ctx);
    auto *ost = new (std::nothrow) OutputStream();
    if (!st || !ost) {
        // Either allocation may have failed: deleting a null ost does nothing, and a created st
        // stays with the container.
        delete ost;
        return -ENOMEM;
    }
    ost->av_class = &output_stream_class;
    ost->file = of;
    ost->type = type;
    ost->file_index = of->index;
    // The next free slot is also the index of the container stream just made, as both lists grow
    // together here. view.stream(ost->index) relies on that.
    ost->index = of->nb_streams;
    ost->ist = ist;
    ost->st = st;
    // These are the "not set" values: INT64_MAX stands for no frame limit, and -1 for no scheduler
    // stream or no place in the packet sync queue. Later steps test for exactly these.
    ost->max_frames = INT64_MAX;
    ost->sch_idx = -1;
    ost->sq_idx_mux = -1;
    ost->ts_rescale_delta_last = NOPTS;
    // The type has to be in place before the view is built below, or specifiers by media type
    // could not match this stream.
    st->codecpar->codec_type = type;
    set_log_name(&ost->log_name, "%cost#%d:%d", media_type_letter(type), of->index, ost->index);
    // From here on the file owns ost, so the error returns below do not free it.
    of->streams[of->nb_streams++] = ost;

    if ((ist || ofp) && (ret = add_sch_stream(of, ost)) < 0)
        return ret;
    if ((ret = apply_stream_id(of, o, ost)) < 0)
        return ret;
    zm::detail::ContainerSpecView view(of->ctx);
    const Codec *codec = nullptr;
    if ((ret = zm::detail::choose_encoder(of, o, ost, view, &codec)) < 0)
        return ret;
    // The name is set a second time now that the codec is known, so messages from here on show the
    // encoder name or "copy".
    set_log_name(&ost->log_name, "%cost#%d:%d/%s", media_type_letter(type), of->index,
                 ost->index, codec ? codec->name : "copy");
    if (!codec && ofp) {
        log_message(ost, LOG_ERROR,
                    "Streamcopy requested for output stream fed from a complex filtergraph. "
                    "Filtering and streamcopy cannot be used together.\n");
        return -EINVAL;
    }
    // An encoder needs frames from somewhere; with neither an input stream nor a filter output
    // there is nothing to feed it. An attachment therefore has to end up without an encoder.
    if (codec && !ist && !ofp) {
        log_message(ost, LOG_ERROR, "Error binding an input stream\n");
        return -EINVAL;
    }
    if (codec)
        ret = zm::detail::setup_encoded_stream(of, o, ost, view, codec, ofp);
    else if (ist)
        ret = connect_copy_source(of, ost, of->inputs);
    if (ret < 0)
        return ret;
    if (ofp)
        log_message(ost, LOG_VERBOSE, "Created %s stream from complex filtergraph %d:[%s]\n",
                    type_name(type), ofp->graph->index, ofp->label.c_str());
    else if (ist)
        log_message(ost, LOG_VERBOSE, "Created %s stream from input stream %d:%d\n",
                    type_name(type), ist->file_index, ist->index);
    else
        log_message(ost, LOG_VERBOSE, "Created %s stream from attached file\n", type_name(type));
    if ((ret = apply_copy_options(of, o, ost, view)) < 0)
        return ret;
    *out = ost;
    return 0;
}

} // namespace zm::detail

namespace {

// Seconds from an option in microseconds, saturated at 0 and `max` (NaN gives 0).
int64_t seconds_to_us(double seconds, int64_t max)
{
    // The test is written as !(us > 0) because comparisons with NaN are false, so NaN lands here
    // together with zero and negatives. For the upper end, 3000 seconds with max INT_MAX is
    // 3000000000 and becomes 2147483647. The cast below is thus reached with values that fit.
    double us = seconds * 1e6;
    if (!(us > 0))
        return 0;
    return us >= static_cast<double>(max) ? max : static_cast<int64_t>(us);
}

// "-t", "-to" and "-ss" into the recording window.
int set_recording_window(OutputFile *of, const FileOptions *o)
{
    of->recording_time = o->recording_time;
    of->start_time = o->start_time;
    if (o->stop_time != INT64_MAX && o->recording_time != INT64_MAX) {
        log_message(nullptr, LOG_WARNING, "-t and -to cannot be used together; using -t.\n");
    } else if (o->stop_time != INT64_MAX) {
        // An end position turns into a length: start 10000000 and stop 25000000 give a recording
        // time of 15000000. An end at or before the start is refused, so the length stays above
        // zero. A missing start counts as 0 here, while of->start_time keeps NOPTS.
        int64_t start = o->start_time == NOPTS ? 0 : o->start_time;
        if (o->stop_time <= start) {
            log_message(nullptr, LOG_ERROR, "-to value smaller than -ss; aborting.\n");
            return -EINVAL;
        }
        of->recording_time = o->stop_time - start;
    }
    of->limit_filesize = o->limit_filesize;
    return 0;
}

// Evaluates the user's "fflags" string into a local variable to see whether it includes the
// bitexact flag. The container's flags are not changed and the option stays in the dictionary. A
// missing or unparsable value counts as false.
bool fflags_bitexact(FormatContext *ctx, const Dictionary *opts)
{
    const DictionaryEntry *e = dict_get(opts, "fflags", nullptr, 0);
    if (!e)
        return false;
    const Option *opt = opt_find(ctx, "fflags", nullptr, 0, 0);
    int flags = 0;
    return opt && opt_eval_flags(ctx, opt, e->value, &flags) >= 0 && (flags & FMT_FLAG_BITEXACT);
}

// Allocates the format context and gives it the settings known so far. It needs recording_time and
// of->opts filled in beforehand, for the duration and for the bitexact test.
int create_container(OutputFile *of, FileOptions *o, const char *url)
{
    int ret = alloc_output_context(&of->ctx, nullptr, o->format, url);
    if (ret < 0) {
        log_message(of, LOG_FATAL, "Error initializing the muxer for %s: %s\n", url,
                    zm::err_str(ret).text);
        return ret;
    }
    set_log_name(&of->log_name, "out#%d/%s", of->index, of->ctx->oformat->name);
    if (of->recording_time != INT64_MAX)
        of->ctx->duration = of->recording_time;
    // open_output_io passes this same callback to io_open, so a signal can also interrupt opening
    // the output.
    of->ctx->interrupt_callback = {transcode_interrupt_test, nullptr};
    if (o->bitexact) {
        of->ctx->flags |= FMT_FLAG_BITEXACT;
        of->bitexact = 1;
    } else {
        of->bitexact = fflags_bitexact(of->ctx, of->opts);
    }
    return 0;
}

// Reads the whole file into a padded buffer.
int read_attachment(const char *path, uint8_t **data, int64_t *size)
{
    IOContext *pb = nullptr;
    int ret = io_open(&pb, path, URL_FLAG_READ, nullptr, nullptr);
    if (ret < 0) {
        log_message(nullptr, LOG_FATAL, "Could not open attachment file %s.\n", path);
        return ret;
    }
    int64_t len = io_size(pb);
    // An empty file is an error as well: a negative length is passed on as the error code, a
    // length of 0 becomes ERR_INVALIDDATA.
    if (len <= 0) {
        log_message(nullptr, LOG_FATAL, "Could not get size of the attachment %s.\n", path);
        io_close(pb);
        return len < 0 ? static_cast<int>(len) : ERR_INVALIDDATA;
    }
    if (len >= kAttachmentSizeLimit) {
        log_message(nullptr, LOG_FATAL, "Attachment %s too large.\n", path);
        io_close(pb);
        return -ERANGE;
    }
    *data = static_cast<uint8_t *>(mem_allocz(size_t(len) + kAttachmentPadding));
    // The buffer was allocated zeroed, so the padding behind the file's bytes reads as zeros.
    if (!*data) {
        io_close(pb);
        return -ENOMEM;
    }
    // The size check above keeps len within int, which makes this cast exact.
    ret = io_read(pb, *data, static_cast<int>(len));
    io_close(pb);
    if (ret < 0) {
        log_message(nullptr, LOG_FATAL, "Error reading attachment file %s: %s\n", path,
                    zm::err_str(ret).text);
    } else if (ret != len) {
        log_message(nullptr, LOG_FATAL, "Could not read all %ld bytes for attachment file %s\n",
                    static_cast<long>(len), path);
        // A short read becomes an error code so that the shared cleanup below frees the buffer.
        // The caller sees either a complete attachment or a null pointer.
        ret = -EIO;
    }
    if (ret < 0) {
        mem_freep(data);
        return ret;
    }
    *size = len;
    return 0;
}

// Turns each attachment path into a stream whose extradata is the file's content. The file is read
// first, so an unreadable attachment adds no stream.
int add_attachments(OutputFile *of, FileOptions *o)
{
    for (int i = 0; i < o->nb_attachments; i++) {
        const char *path = o->attachments[i];
        uint8_t *data = nullptr;
        int64_t size = 0;
        int ret = read_attachment(path, &data, &size);
        if (ret < 0)
            return ret;
        log_message(nullptr, LOG_VERBOSE, "Creating attachment stream from file %s\n", path);
        OutputStream *ost;
        ret = zm::detail::add_output_stream(of, o, MEDIA_TYPE_ATTACHMENT, nullptr, &ost);
        if (ret < 0) {
            // The buffer has not been handed to the stream yet, so it has to be freed here.
            mem_free(data);
            return ret;
        }
        CodecParameters *par = ost->st->codecpar;
        // Ownership of data passes to the codec parameters; extradata already present is released
        // first so that it does not leak.
        mem_free(par->extradata);
        par->extradata = data;
        par->extradata_size = static_cast<int>(size);
        // The name is stored without its directory: "fonts/a.ttf" becomes "a.ttf". A metadata
        // option for the same key, applied later in finish_setup, replaces it.
        const char *slash = strrchr(path, '/');
        dict_set(&ost->st->metadata, "filename", slash ? slash + 1 : path, DICT_DONT_OVERWRITE);
    }
    return 0;
}

// Settles how the output is opened: numbered file names are checked first, then formats that do
// their own I/O return without opening anything, and for the rest pb is opened here. The overwrite
// check comes before the open, when an existing file can still be kept.
int open_output_io(OutputFile *of, const char *url)
{
    const OutputFormat *fmt = of->ctx->oformat;
    if ((fmt->flags & FORMAT_NEEDS_NUMBER) && !filename_number_test(url)) {
        log_message(of, LOG_FATAL,
                    "Output filename '%s' does not contain a numeric pattern like '%%d', which "
                    "is required by output format '%s'.\n",
                    url, fmt->name);
        return -EINVAL;
    }
    // A single picture file is written by the muxer itself, but it still replaces a file.
    if (!std::strcmp(fmt->name, "image2") && !filename_number_test(url))
        return check_file_overwrite(url);
    if (fmt->flags & FORMAT_OWN_IO)
        return 0;
    int ret = check_file_overwrite(url);
    if (ret < 0)
        return ret;
    ret = io_open(&of->ctx->pb, url, URL_FLAG_WRITE, &of->ctx->interrupt_callback, &of->opts);
    // A signal that ended the open is no failure of the output: it ends the run quietly, as it
    // does for inputs.
    if (ret < 0 && ret != ERR_EXIT)
        log_message(of, LOG_FATAL, "Error opening output %s: %s\n", url, zm::err_str(ret).text);
    return ret < 0 ? ret : 0;
}

// "-metadata[:specifier] key=value" on the file, its streams, chapters or programs.
int apply_metadata_option(OutputFile *of, const SpecifierValue &sv)
{
    const char *arg = sv.u.str;
    const char *eq = strchr(arg, '=');
    if (!eq) {
        log_message(nullptr, LOG_FATAL, "No '=' character in metadata string %s.\n", arg);
        return -EINVAL;
    }
    // The first '=' ends the key, so "comment=a=b" gives key "comment" and value "a=b". With
    // nothing after the sign, as in "title=", the value is passed as null and not as an empty
    // string.
    char *key = mem_strndup(arg, size_t(eq - arg));
    if (!key)
        return -ENOMEM;
    const char *value = eq[1] ? eq + 1 : nullptr;
    const char *spec = sv.specifier ? sv.specifier : "";
    int ret = 0;
    if (!spec[0] || spec[0] == 'g') {
        ret = dict_set(&of->ctx->metadata, key, value, 0);
    } else if (spec[0] == 's') {
        // What follows "s" or "s:" is an ordinary stream specifier: "s:a:0" is matched as "a:0",
        // and a bare "s" as an empty specifier.
        const char *sspec = spec[1] == ':' ? spec + 2 : spec + 1;
        zm::detail::ContainerSpecView view(of->ctx);
        for (int i = 0; i < of->nb_streams && ret >= 0; i++) {
            int m = check_stream_spec(&view.container, view.stream(i), sspec);
            if (m < 0)
                ret = m;
            else if (m > 0)
                ret = dict_set(&of->streams[i]->st->metadata, key, value, 0);
        }
    } else if (spec[0] == 'c' || spec[0] == 'p') {
        // Chapters and programs are addressed by position: "c:1" means index 1 and a bare "c"
        // index 0. The range check below also turns down index 0 when the container has no
        // chapters or programs.
        int idx = spec[1] == ':' ? atoi(spec + 2) : 0;
        bool chapter = spec[0] == 'c';
        unsigned count = chapter ? of->ctx->chapter_count : of->ctx->nb_programs;
        if (idx < 0 || unsigned(idx) >= count) {
            log_message(nullptr, LOG_FATAL, "Invalid %s index %d in metadata specifier.\n",
                        chapter ? "chapter" : "program", idx);
            ret = -EINVAL;
        } else {
            Dictionary **m =
                chapter ? &of->ctx->chapters[idx]->metadata : &of->ctx->programs[idx]->metadata;
            ret = dict_set(m, key, value, 0);
        }
    } else {
        log_message(nullptr, LOG_FATAL, "Invalid metadata specifier %s.\n", spec);
        ret = -EINVAL;
    }
    mem_free(key);
    return ret;
}

// Gives streams their disposition in two passes: first the input's flags, overridden by the option
// where it matches, then automatic defaults. A single matching option turns the second pass off
// for the whole file, so explicit choices are not mixed with automatic ones.
int set_dispositions(OutputFile *of, FileOptions *o)
{
    zm::detail::ContainerSpecView view(of->ctx);
    bool any_given = false;
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        if (ost->ist && ost->ist->st)
            ost->st->disposition = ost->ist->st->disposition;
        const char *text = nullptr;
        if (stream_option_string(ost, &o->disposition, &view.container, view.stream(i), &text)) {
            any_given = true;
            if (opt_set(ost->st, "disposition", text, 0) < 0) {
                log_message(ost, LOG_FATAL, "Error setting output stream dispositions\n");
                return -EINVAL;
            }
        }
    }
    if (any_given)
        return 0;
    // Players need one default stream per type when there is a choice.
    for (int type = 0; type < MEDIA_TYPE_NB; type++) {
        int count = 0, have_default = 0;
        for (int i = 0; i < of->nb_streams; i++)
            if (of->streams[i]->type == type) {
                count++;
                have_default |= of->streams[i]->st->disposition & DISPOSITION_DEFAULT;
            }
        // A lone stream needs no mark, and one inherited default is enough. With two audio streams
        // and no default, the loop below marks the first.
        if (count < 2 || have_default)
            continue;
        for (int i = 0; i < of->nb_streams; i++) {
            Stream *st = of->streams[i]->st;
            // Attached pictures are passed over, so cover art does not become the default video;
            // if a type has nothing else, no stream is marked.
            if (of->streams[i]->type == type && !(st->disposition & DISPOSITION_ATTACHED_PIC)) {
                st->disposition |= DISPOSITION_DEFAULT;
                break;
            }
        }
    }
    return 0;
}

// Stream copy has no encoders: a packet queue serves "-shortest" and "-frames".
// An audio encoder that takes frames of one size only; the sync queue cuts them for it.
bool needs_fixed_frame_size(const OutputStream *ost)
{
    if (!ost->enc || ost->type != MEDIA_TYPE_AUDIO)
        return false;
    const CodecContext *ctx = ost->enc->enc_ctx;
    // Either condition suffices: the codec cannot take varying sizes, or the context's flag asks
    // for a fixed size although the codec could vary.
    return !(ctx->codec->capabilities & CODEC_CAP_VARIABLE_FRAME_SIZE) ||
           (ctx->flags2 & CODEC_FLAG2_FIXED_FRAME_SIZE);
}

// Encoded subtitles do not count here. setup_sync_queue therefore sees them as interleaved but not
// encoded, and they are handled by the packet queue.
bool encoded_av(const OutputStream *ost)
{
    return ost->enc && (ost->type == MEDIA_TYPE_AUDIO || ost->type == MEDIA_TYPE_VIDEO);
}

// Frames in front of the encoders: for "shortest" across encoded streams, frame limits and
// encoders of a fixed audio frame size.
int setup_encoder_sync_queue(OutputFile *of, int64_t buf_us)
{
    int sq = add_encoder_sync_queue(of->sch, buf_us, of);
    if (sq < 0)
        return sq;
    for (int i = 0; i < of->nb_streams; i++) {
        const OutputStream *ost = of->streams[i];
        if (!encoded_av(ost))
            continue;
        // With "shortest" each attached stream may end the others; otherwise just those with a
        // frame limit do. Streams attached for their frame size alone do not limit the rest.
        const bool limiting = of->shortest || ost->max_frames != INT64_MAX;
        int ret = attach_encoder_to_sync_queue(of->sch, unsigned(sq), ost->enc->sch_idx, limiting,
                                               ost->max_frames);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Puts a queue of packets in front of the muxer that takes in encoded streams as well as copied
// ones, since the copied streams have to be cut against them. Attachments stay out and keep
// sq_idx_mux at -1. After a failure, of_free releases whatever was allocated.
int setup_packet_sync_queue(OutputFile *of, int64_t buf_us)
{
    of->sq_mux = sq_alloc(SYNC_QUEUE_PACKETS, buf_us, of);
    of->sq_pkt = packet_alloc();
    if (!of->sq_mux || !of->sq_pkt)
        return -ENOMEM;
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        if (ost->type == MEDIA_TYPE_ATTACHMENT)
            continue;
        int idx = sq_add_stream(of->sq_mux, of->shortest || ost->max_frames != INT64_MAX);
        if (idx < 0)
            return idx;
        ost->sq_idx_mux = idx;
        if (ost->max_frames != INT64_MAX)
            sq_limit_frames(of->sq_mux, unsigned(idx), uint64_t(ost->max_frames));
    }
    return 0;
}

// Decides which queues are needed. With "shortest", no frame limits and no fixed frame sizes,
// encoded video plus encoded audio gives interleaved 2 and encoded 2: encoder queue alone. Two
// copied streams give 2 and 0: packet queue alone. Encoded video with copied audio gives 2 and 1:
// packet queue alone, as a single encoder has no other to wait for.
int setup_sync_queue(OutputFile *of, double buf_duration)
{
    int interleaved = 0, encoded = 0, fixed_size = 0;
    bool limited = false, limited_encoded = false;
    for (int i = 0; i < of->nb_streams; i++) {
        const OutputStream *ost = of->streams[i];
        if (ost->type == MEDIA_TYPE_ATTACHMENT)
            continue;
        interleaved++;
        limited |= ost->max_frames != INT64_MAX;
        if (encoded_av(ost)) {
            encoded++;
            limited_encoded |= ost->max_frames != INT64_MAX;
        }
        fixed_size += needs_fixed_frame_size(ost);
    }
    // A fixed audio frame size is reason enough for a queue, even with one stream and no limits,
    // because the queue does the cutting into frames.
    if (!((of->shortest && interleaved > 1) || (limited && interleaved > 0) || fixed_size))
        return 0;
    const int64_t buf_us = seconds_to_us(buf_duration, INT64_MAX);
    if ((of->shortest && encoded > 1) || limited_encoded || fixed_size) {
        int ret = setup_encoder_sync_queue(of, buf_us);
        if (ret < 0)
            return ret;
    }
    // Some stream bypasses the audio and video encoders, so the encoder queue cannot see it and
    // the cut has to happen on packets.
    if (interleaved > encoded)
        return setup_packet_sync_queue(of, buf_us);
    return 0;
}

// Fills the output stream from its input and reports it ready. It also runs for attachments, which
// have no input stream and go straight to the last two steps.
int init_copy_stream(OutputFile *of, OutputStream *ost)
{
    Stream *st = ost->st;
    if (ost->ist && ost->ist->st) {
        const Stream *in = ost->ist->st;
        Rational forced_tb = st->time_base;
        // What the user added (a display matrix) and input bitstream filters changed is kept.
        const CodecParameters *in_par = ost->ist->par ? ost->ist->par : in->codecpar;
        if (codec_parameters_copy(st->codecpar, in_par) < 0) {
            log_message(ost, LOG_FATAL, "Error initializing the output stream codec parameters.\n");
            return -ENOMEM;
        }
        // The input's tag survives when the muxer's tables map it back to the same codec: a
        // raw video tag carries the pixel layout.
        const CodecTagEntry *const *tables = of->ctx->oformat->codec_tag;
        CodecParameters *par = st->codecpar;
        // The tag is cleared when the muxer has tag tables, they map the tag to a different codec,
        // and they know another tag for this codec. Without tables, or without a replacement, the
        // input's tag is kept.
        if (tables && codec_get_id(tables, par->codec_tag) != par->codec_id &&
            codec_get_tag(tables, par->codec_id))
            par->codec_tag = 0;
        st->time_base = forced_tb.num > 0 && forced_tb.den > 0 ? forced_tb : in->time_base;
        st->avg_frame_rate = in->avg_frame_rate;
        st->r_frame_rate = in->r_frame_rate;
        st->sample_aspect_ratio = in->sample_aspect_ratio;
        // Durations count ticks of the time base, so the value has to follow a change: 90000 ticks
        // of 1/90000 become 1000 ticks of 1/1000.
        if (in->duration != NOPTS && in->time_base.num > 0 && st->time_base.num > 0)
            st->duration = rescale_q(in->duration, in->time_base, st->time_base);
    }
    ost->ts_copy_start = of->start_time == NOPTS ? 0 : of->start_time;
    // This comes last because parameters, time base and start position have to be final before the
    // stream is reported ready.
    return of_stream_ready(of, ost);
}

// Padding only makes sense when -shortest ends the audio with the video; otherwise it is
// dropped.
void forward_apad(OutputFile *of)
{
    // The search for video finishes before anything is forwarded, since the video stream may come
    // after the audio. For the same reason this runs once the stream list is complete.
    bool video = false;
    for (int i = 0; i < of->nb_streams; i++)
        video |= of->streams[i]->type == MEDIA_TYPE_VIDEO;
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        if (of->shortest && video && ost->type == MEDIA_TYPE_AUDIO && ost->filter)
            ost->filter->apad = ost->apad;
        ost->apad.reset();
    }
}

// Creates the streams in a fixed order: unlabeled complex filtergraph outputs, then mapped or
// automatically chosen inputs, then attachments. The order determines the stream indices in the
// container.
int open_streams(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    zm::detail::DisabledTypes disabled = {};
    disabled.type[MEDIA_TYPE_VIDEO] = o->video_disable;
    disabled.type[MEDIA_TYPE_AUDIO] = o->audio_disable;
    disabled.type[MEDIA_TYPE_DATA] = o->data_disable;
    disabled.type[MEDIA_TYPE_SUBTITLE] = o->subtitle_disable;
    // Asks again after each new stream and ends when no unlabeled output is left.
    for (OutputFilter *ofp; (ofp = fg_find_output(nullptr));) {
        log_message(of, LOG_VERBOSE,
                    "Creating output stream from unlabeled output of complex filtergraph %d.",
                    ofp->graph->index);
        if (!o->maps.nb_maps)
            log_message(of, LOG_VERBOSE, " This overrides automatic %s mapping.",
                        type_name(ofp->type));
        log_message(of, LOG_VERBOSE, "\n");
        OutputStream *ost;
        int ret = zm::detail::add_output_stream(of, o, ofp->type, nullptr, &ost, ofp);
        if (ret < 0)
            return ret;
        // A type served by a filtergraph is marked disabled, which tells the mapping step that
        // follows not to pick an input stream for it as well.
        disabled.type[ofp->type] = true;
    }
    int ret = o->maps.nb_maps ? zm::detail::map_explicit(of, o, inputs, disabled)
                              : zm::detail::map_auto(of, o, inputs, disabled);
    if (ret < 0)
        return ret;
    if ((ret = add_attachments(of, o)) < 0)
        return ret;
    forward_apad(of);
    // Checked after the attachments, so a file made of attachments alone is accepted. Formats
    // flagged as needing no streams may stay empty.
    if (of->nb_streams == 0 && !(of->ctx->oformat->flags & FORMAT_NO_STREAMS)) {
        dump_format(of->ctx, of->index, of->url, 1);
        log_message(of, LOG_ERROR, "Output file does not contain any stream\n");
        return -EINVAL;
    }
    return 0;
}

// Applies what depends on the complete stream list. Copied metadata comes before the metadata
// options so that the user's values win, and copied streams are reported ready last, when
// dispositions and sync queues are in place.
int finish_setup(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    if (o->mux_preload != 0.0f)
        dict_set_int(&of->opts, "preload", seconds_to_us(o->mux_preload, INT64_MAX), 0);
    // max_delay is an int, hence the lower cap: 0.5 seconds gives 500000, and values beyond about
    // 2147 seconds are held at INT_MAX.
    of->ctx->max_delay = static_cast<int>(seconds_to_us(o->mux_max_delay, INT_MAX));
    int ret = zm::detail::copy_metadata_and_programs(of, o, inputs);
    if (ret < 0)
        return ret;
    for (int i = 0; i < o->metadata.nb_opt; i++) {
        int ret = apply_metadata_option(of, o->metadata.opt[i]);
        if (ret < 0)
            return ret;
    }
    if ((ret = set_dispositions(of, o)) < 0)
        return ret;
    for (int i = 0; i < of->nb_streams; i++)
        if ((ret = zm::detail::prepare_forced_keyframes(of, o, of->streams[i])) < 0)
            return ret;
    if ((ret = setup_sync_queue(of, o->shortest_buf_duration)) < 0) {
        log_message(of, LOG_FATAL, "Error setting up output sync queues\n");
        return ret;
    }
    for (int i = 0; i < of->nb_streams; i++)
        if (!of->streams[i]->enc && (ret = init_copy_stream(of, of->streams[i])) < 0)
            return ret;
    return 0;
}

} // namespace

// Creates the output and returns it in *out, which is written on success alone. Each step is
// skipped once ret is negative, so the chain ends in one place that does the cleanup. From
// add_muxer on, ret may be a positive index, which is why the later tests use >= 0 and not == 0.
int of_open(const OfInputs *inputs, FileOptions *o, const char *url, Scheduler *sch, int index,
            OutputFile **out)
{
    auto *of = new (std::nothrow) OutputFile();
    if (!of)
        return -ENOMEM;
    of->av_class = &output_file_class;
    of->index = index;
    of->sch = sch;
    // Until add_muxer returns an index, -1 marks the file as not registered with the scheduler.
    of->sch_idx = -1;
    of->filesize.store(-1);
    of->muxed_until_us.store(NOPTS);
    of->shortest = o->shortest;
    of->inputs = inputs;
    set_log_name(&of->log_name, "out#%d", index);
    if (!strcmp(url, "-"))
        url = "pipe:";
    of->url = mem_strdup(url);
    int ret = of->url && of->log_name ? 0 : -ENOMEM;
    if (ret == 0)
        ret = set_recording_window(of, o);
    // The options are copied because this file changes its own set, for example by adding
    // "preload". They have to be present before create_container, which looks for "fflags" in
    // them.
    if (ret == 0 && o->g && o->g->format_opts)
        ret = dict_copy(&of->opts, o->g->format_opts, 0);
    if (ret == 0)
        ret = create_container(of, o, url);
    if (ret == 0) {
        int is_rtp = !strcmp(of->ctx->oformat->name, "rtp");
        // The muxer is registered before the streams are opened, because add_sch_stream needs its
        // index.
        ret = add_muxer(sch, muxer_thread, mux_check_init, of, is_rtp,
                        unsigned(o->thread_queue_size > 0 ? o->thread_queue_size : 0));
        of->sch_idx = ret;
    }
    if (ret >= 0)
        ret = open_streams(of, o, inputs);
    // Runs when the streams exist but the output is not yet open, so a rejected codec option ends
    // the run before an existing file is touched.
    if (ret >= 0 && o->g)
        ret = check_codec_options_used(o->g->codec_opts, of->enc_opts_used, of, 0);
    if (ret >= 0)
        ret = open_output_io(of, url);
    if (ret >= 0)
        ret = finish_setup(of, o, inputs);
    // The inputs are borrowed for the length of this call; clearing the pointer keeps later code
    // from using them after of_open has returned.
    of->inputs = nullptr;
    if (ret < 0) {
        of_free(&of);
        return ret;
    }
    *out = of;
    return 0;
}

// Releases a finished or a partly built file, which is why ctx may still be null here. The streams
// go before the container, whose stream objects they point to, and the caller's pointer is cleared
// at the end.
void of_free(OutputFile **pof)
{
    OutputFile *of = *pof;
    if (!of)
        return;
    for (int i = 0; i < of->nb_streams; i++)
        output_stream_free(&of->streams[i]);
    mem_free(of->streams);
    mem_free(of->sch_stream_map);
    sq_free(&of->sq_mux);
    packet_free(&of->sq_pkt);
    if (of->ctx) {
        // pb is closed here just for formats that leave I/O to this code, matching open_output_io.
        // It has to happen before the context that holds the pointer is freed.
        if (of->ctx->pb && !(of->ctx->oformat->flags & FORMAT_OWN_IO))
            io_close_and_null(&of->ctx->pb);
        format_free_context(of->ctx);
    }
    dict_free(&of->opts);
    dict_free(&of->enc_opts_used);
    mem_free(of->url);
    mem_free(of->log_name);
    delete of;
    *pof = nullptr;
}
