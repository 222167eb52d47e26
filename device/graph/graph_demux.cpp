// The "graph" input device: runs a filter graph description made only of sources and delivers
// each open output as a stream of raw pictures or PCM samples.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "device/device_list.h"
#include "filter/buffer/buffersink.h"
#include "filter/graph_parser.h"
#include "format/format_context.h"
#include "util/audio/sample_format.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/text_buffer.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"

namespace {

// Turns a graph of sources into packets. The header call parses the description in the URL, ties a
// buffer sink to each open output pad, configures the graph, and only then reads the negotiated
// properties into one stream per sink. A read call picks the sink that is furthest behind, pulls
// one frame into the shared `frame`, copies its bytes into a new packet and releases the frame.
// Streams are numbered in the order in which the parser lists the open outputs.
struct GraphSink {
    FilterContext *sink;
    int stream_index;
    int64_t last_pts; // in the sink's time base, for the read order
    bool done;
};

// Owns the graph, the sink array and the reused frame. The filters that the array points to belong
// to the graph, so freeing the array alone releases none of them.
struct GraphDemuxContext {
    const Class *cls;
    char *graph_file_unused;
    FilterGraphContext *graph;
    GraphSink *sinks;
    int nb_sinks;
    Frame *frame;
};

const Option graph_demux_options[] = {{nullptr}};
const Class graph_demux_class = {
    .name = "graph indev",
    .instance_name_fn = default_instance_name,
    .options = graph_demux_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_DEVICE_INPUT,
};

// Packed sample formats and the PCM codecs that carry them.
struct PcmMapping {
    int sample_fmt;
    int codec_id;
};
// Keep this table in step with the `sample_formats` list in add_sink: a format allowed there but
// absent here would give a stream with CODEC_ID_NONE.
constexpr PcmMapping pcm_mappings[] = {
    {SAMPLE_FMT_U8, CODEC_ID_PCM_U8},     {SAMPLE_FMT_S16, CODEC_ID_PCM_S16LE},
    {SAMPLE_FMT_S32, CODEC_ID_PCM_S32LE}, {SAMPLE_FMT_FLT, CODEC_ID_PCM_F32LE},
    {SAMPLE_FMT_DBL, CODEC_ID_PCM_F64LE},
};

int pcm_codec_of(int sample_fmt)
{
    for (const PcmMapping &m : pcm_mappings)
        if (m.sample_fmt == sample_fmt)
            return m.codec_id;
    return CODEC_ID_NONE;
}

// Raw pictures must be storable as plain bytes: no hardware or column-tiled formats.
void video_sink_formats(TextBuffer *tb)
{
    text_buffer_printf(tb, "pixel_formats=");
    // The loop may skip the first formats, so a flag and not the index decides when a separator is
    // due.
    bool first = true;
    for (int f = 0; f < PIX_FMT_NB; f++) {
        if (pix_fmt_is_hwaccel(f) || pix_fmt_is_sand(f) || !pix_fmt_desc_get(f)->nb_components)
            continue;
        text_buffer_printf(tb, "%s%s", first ? "" : "|", pix_fmt_name(f));
        first = false;
    }
}

// Creates a sink called out0, out1 and so on, links the open pad to it and appends it to the
// array. It must run before graph_config, because the sink's format list takes part in the
// negotiation.
int add_sink(FormatContext *s, GraphDemuxContext *c, OpenPad *pad)
{
    FilterContext *src = pad->filter_ctx;
    int type = src->output_pads[pad->pad_idx].type;
    char name[32];
    snprintf(name, sizeof(name), "out%d", c->nb_sinks);
    FilterContext *sink = nullptr;
    TextBuffer args;
    text_buffer_init(&args, 0, TEXT_BUFFER_UNLIMITED);
    if (type == MEDIA_TYPE_VIDEO)
        video_sink_formats(&args);
    else
        text_buffer_printf(&args, "sample_formats=u8|s16|s32|flt|dbl");
    // A text buffer that ran out of memory holds a cut-off list, which must not reach the filter
    // as its arguments.
    int ret = text_buffer_is_complete(&args) ? 0 : -ENOMEM;
    if (ret >= 0)
        ret = graph_create_filter(&sink, filter_get_by_name(type == MEDIA_TYPE_VIDEO ? "buffersink" : "abuffersink"),
                                  name, args.str, c->graph);
    // Frees the text on success and failure alike; the filter has been created from it by now.
    text_buffer_finalize(&args, nullptr);
    if (ret < 0)
        return ret;
    if ((ret = link(src, static_cast<unsigned>(pad->pad_idx), sink, 0)) < 0)
        return ret;
    // The result goes to a separate pointer so that, if growing fails, `c->sinks` still holds the
    // old array for graph_read_close to free.
    auto *grown = static_cast<GraphSink *>(mem_realloc_array(c->sinks, c->nb_sinks + 1, sizeof(GraphSink)));
    if (!grown)
        return -ENOMEM;
    c->sinks = grown;
    // The stream index stays -1 until describe_stream sets it, and NOPTS makes next_sink serve a
    // new sink before those that already have a timestamp.
    c->sinks[c->nb_sinks++] = {sink, -1, NOPTS, false};
    return 0;
}

// Only valid after graph_config: size, format, rate and time base are results of the negotiation.
int describe_stream(FormatContext *s, GraphSink *gs)
{
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    FilterContext *sink = gs->sink;
    CodecParameters *par = st->codecpar;
    st->time_base = buffersink_get_time_base(sink);
    if (buffersink_get_type(sink) == MEDIA_TYPE_VIDEO) {
        par->codec_type = MEDIA_TYPE_VIDEO;
        par->codec_id = CODEC_ID_RAWVIDEO;
        par->format = buffersink_get_format(sink);
        par->width = buffersink_get_w(sink);
        par->height = buffersink_get_h(sink);
        par->sample_aspect_ratio = buffersink_get_sample_aspect_ratio(sink);
        par->color_range = buffersink_get_color_range(sink);
        par->color_space = buffersink_get_colorspace(sink);
        Rational fr = buffersink_get_frame_rate(sink);
        // A rate with a zero term means unknown or variable, and the stream's rate fields are then
        // left alone.
        if (fr.num > 0 && fr.den > 0) {
            par->framerate = fr;
            st->avg_frame_rate = st->r_frame_rate = fr;
        }
    } else {
        par->codec_type = MEDIA_TYPE_AUDIO;
        int fmt = buffersink_get_format(sink);
        par->codec_id = pcm_codec_of(fmt);
        par->format = fmt;
        par->sample_rate = buffersink_get_sample_rate(sink);
        int ret = buffersink_get_ch_layout(sink, &par->ch_layout);
        if (ret < 0)
            return ret;
        par->bits_per_coded_sample = bytes_per_sample(fmt) * 8;
        // For stereo S16 at 48000 Hz: 2 bytes * 2 channels = 4 bytes per sample block, and 4 * 8 *
        // 48000 = 1536000 bits per second. The cast keeps the product in 64 bits.
        par->block_align = bytes_per_sample(fmt) * par->ch_layout.nb_channels;
        par->bit_rate = static_cast<int64_t>(par->block_align) * 8 * par->sample_rate;
    }
    gs->stream_index = st->index;
    return 0;
}

int graph_read_header(FormatContext *s)
{
    auto *c = static_cast<GraphDemuxContext *>(s->priv_data);
    c->graph = graph_alloc();
    c->frame = frame_alloc();
    // The early returns free nothing; the context keeps whatever was allocated, and
    // graph_read_close releases it.
    if (!c->graph || !c->frame)
        return -ENOMEM;
    c->graph->nb_threads = 1;
    OpenPad *inputs = nullptr, *outputs = nullptr;
    int ret = graph_parse_all(c->graph, s->url ? s->url : "", &inputs, &outputs);
    if (ret >= 0 && inputs) {
        log_message(s, LOG_ERROR, "The graph has an open input pad (%s); a graph input takes only sources.\n",
                    inputs->filter_ctx->name);
        ret = -EINVAL;
    }
    if (ret >= 0 && !outputs) {
        log_message(s, LOG_ERROR, "The graph has no open output pad.\n");
        ret = -EINVAL;
    }
    // A failure ends the loop but not the function, so that both pad lists below are freed on
    // either path.
    for (OpenPad *p = outputs; p && ret >= 0; p = p->next)
        ret = add_sink(s, c, p);
    openpad_free(&inputs);
    openpad_free(&outputs);
    if (ret >= 0)
        ret = graph_config(c->graph, s);
    for (int i = 0; i < c->nb_sinks && ret >= 0; i++)
        ret = describe_stream(s, &c->sinks[i]);
    return ret;
}

// Copies one frame into a packet of its own, so the caller may release the frame at once. On
// failure the packet holds no data.
int frame_to_packet(GraphSink *gs, const Frame *f, Packet *pkt)
{
    int size;
    bool video = buffersink_get_type(gs->sink) == MEDIA_TYPE_VIDEO;
    if (video) {
        // Alignment 1 means rows without padding, and the copy below must use the same value to
        // fit the size. A 4x2 yuv420p picture takes 8 + 2 + 2 = 12 bytes.
        size = image_get_buffer_size(f->format, f->width, f->height, 1);
    } else {
        int64_t bytes = static_cast<int64_t>(f->nb_samples) * bytes_per_sample(f->format) * f->ch_layout.nb_channels;
        // Multiplied in 64 bits and then checked, as packet sizes are int. 1024 stereo S16 samples
        // give 4096 bytes; an empty frame is an error.
        size = bytes > 0 && bytes < INT32_MAX ? static_cast<int>(bytes) : -EINVAL;
    }
    if (size < 0)
        return size;
    int ret = packet_new(pkt, size);
    if (ret < 0)
        return ret;
    // Audio needs only the first plane, because the sinks accept packed formats alone and those
    // interleave the channels there.
    if (video)
        ret = image_copy_to_buffer(pkt->data, size, f->data, f->linesize, f->format, f->width, f->height, 1);
    else
        memcpy(pkt->data, f->data[0], static_cast<size_t>(size));
    if (ret < 0) {
        packet_unref(pkt);
        return ret;
    }
    pkt->stream_index = gs->stream_index;
    // No rescaling: describe_stream gave the stream the sink's own time base.
    pkt->pts = pkt->dts = f->pts;
    pkt->duration = f->duration;
    pkt->flags |= 1; // every raw picture and block of samples stands alone
    return 0;
}

// The open sink furthest behind in time reads next, so that streams stay interleaved.
GraphSink *next_sink(GraphDemuxContext *c)
{
    GraphSink *best = nullptr;
    for (int i = 0; i < c->nb_sinks; i++) {
        GraphSink *gs = &c->sinks[i];
        if (gs->done)
            continue;
        // Timestamps are compared across time bases: 48000 in 1/48000 (1 s) comes before 30 in
        // 1/25 (1.2 s). On a tie the earlier sink stays chosen.
        if (!best || gs->last_pts == NOPTS ||
            (best->last_pts != NOPTS &&
             compare_ts(gs->last_pts, buffersink_get_time_base(gs->sink), best->last_pts,
                        buffersink_get_time_base(best->sink)) < 0))
            best = gs;
        // Nothing can beat a sink without a timestamp, so the search may end here.
        if (best->last_pts == NOPTS)
            break;
    }
    return best;
}

int graph_read_packet(FormatContext *s, Packet *pkt)
{
    auto *c = static_cast<GraphDemuxContext *>(s->priv_data);
    // A finished sink is marked and the search repeats, so the caller sees the end only once the
    // last sink is done.
    for (;;) {
        GraphSink *gs = next_sink(c);
        if (!gs)
            return ERR_EOF;
        int ret = buffersink_get_frame(gs->sink, c->frame);
        if (ret == ERR_EOF || ret == -EAGAIN) {
            // Only sources feed the graph: "nothing now" cannot change, so it ends too.
            gs->done = true;
            continue;
        }
        if (ret < 0)
            return ret;
        // Must be saved before the frame is released; next_sink orders the next read by it.
        gs->last_pts = c->frame->pts;
        ret = frame_to_packet(gs, c->frame, pkt);
        frame_unref(c->frame);
        return ret;
    }
}

// Also has to cope with a header that failed half way, when some of these pointers are still null
// and the array may hold fewer sinks than there are outputs.
int graph_read_close(FormatContext *s)
{
    auto *c = static_cast<GraphDemuxContext *>(s->priv_data);
    graph_free(&c->graph);
    frame_free(&c->frame);
    mem_freep(&c->sinks);
    c->nb_sinks = 0;
    return 0;
}

} // namespace

const InputFormat graph_demuxer = {
    .name = "graph",
    .long_name = "Filter graph input device",
    .flags = FORMAT_OWN_IO,
    .priv_class = &graph_demux_class,
    .priv_data_size = sizeof(GraphDemuxContext),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_header = graph_read_header,
    .read_packet = graph_read_packet,
    .read_close = graph_read_close,
};
