/*
 * Turns a filter description into pads, and later into a running graph. Creation parses the text
 * once to learn the open pads, makes an InputFilter or OutputFilter for each and registers the
 * graph with the scheduler; binding then sets names and limits and connects the pads. The worker
 * calls fg_configure, possibly many times, which parses the same text again and relies on the open
 * pads coming back in the same order. What must outlast a rebuild lives in the InputFilter and
 * OutputFilter objects, since the sources and sinks die with each graph.
 */
#include "tools/filter/filtergraph.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "codec/codec.h"
#include "codec/supported_config.h"
#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/filter.h"
#include "filter/graph_parser.h"
#include "tools/filter/hw_filters.h"
#include "tools/filter/filter_command.h"
#include "tools/filter/graph_description.h"
#include "tools/filter/sub2video.h"
#include "tools/options/settings.h"
#include "tools/output/output_file.h"
#include "tools/pipeline/scheduler.h"
#include "util/audio/sample_format.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

const char *fg_item_name(void *obj)
{
    return static_cast<FilterGraph *>(obj)->name;
}

const char *type_name(int type)
{
    const char *n = media_type_string(type);
    return n ? n : "unknown";
}

int pad_type(const OpenPad *p, bool input)
{
    // pad_idx counts within one direction only, so the caller must say whether the pad came from
    // the list of open inputs or of open outputs.
    const FilterPad *pads = input ? p->filter_ctx->input_pads : p->filter_ctx->output_pads;
    return pads[p->pad_idx].type;
}

// Parses the description once and creates an InputFilter and an OutputFilter for each open pad.
int create_pads(FilterGraph *fg)
{
    // This graph serves only to find the open pads and is freed at the end; the InputFilter and
    // OutputFilter objects copy the names they need out of it.
    FilterGraphContext *g = graph_alloc();
    if (!g)
        return -ENOMEM;
    OpenPad *ins = nullptr, *outs = nullptr;
    int ret = fg_parse_description(fg, g, fg->desc, &ins, &outs);
    int nb_in = 0, nb_out = 0;
    for (OpenPad *p = ins; p; p = p->next)
        nb_in++;
    for (OpenPad *p = outs; p; p = p->next)
        nb_out++;
    if (ret >= 0) {
        // One slot more than needed, so a graph without inputs does not ask for zero bytes and a
        // null result means out of memory.
        fg->inputs = static_cast<InputFilter **>(mem_allocz((size_t(nb_in) + 1) * sizeof(InputFilter *)));
        fg->outputs = static_cast<OutputFilter **>(mem_allocz((size_t(nb_out) + 1) * sizeof(OutputFilter *)));
        if (!fg->inputs || !fg->outputs)
            ret = -ENOMEM;
    }
    for (OpenPad *p = ins; ret >= 0 && p; p = p->next) {
        const int type = pad_type(p, true);
        if (type != MEDIA_TYPE_VIDEO && type != MEDIA_TYPE_AUDIO) {
            log_message(fg, LOG_FATAL, "Only video and audio filters supported currently.\n");
            ret = -ENOSYS;
            break;
        }
        auto *ifp = new (std::nothrow) InputFilter{};
        // The input joins fg->inputs only at the end of the loop body, so a failure here must
        // delete the half-made object itself.
        if (!ifp || !(ifp->opts.fallback = frame_alloc())) {
            delete ifp;
            ret = -ENOMEM;
            break;
        }
        ifp->graph = fg;
        ifp->index = fg->nb_inputs;
        ifp->type = type;
        // -1 means no parameters yet: the worker builds no graph while an input has it.
        ifp->format = -1;
        ifp->label = p->name ? p->name : "";
        // The filter's name when it has several inputs, else "filter:pad".
        ifp->name = p->filter_ctx->name ? p->filter_ctx->name : "";
        if (p->filter_ctx->nb_inputs <= 1)
            ifp->name += std::string(":") + p->filter_ctx->input_pads[p->pad_idx].name;
        fg->inputs[fg->nb_inputs++] = ifp;
    }
    for (OpenPad *p = outs; ret >= 0 && p; p = p->next) {
        auto *ofp = new (std::nothrow) OutputFilter{};
        if (!ofp) {
            ret = -ENOMEM;
            break;
        }
        ofp->graph = fg;
        ofp->index = fg->nb_outputs;
        ofp->type = pad_type(p, false);
        ofp->format = -1;
        // No start and an endless length are the values for which insert_trim adds no filter.
        ofp->trim_start_us = NOPTS;
        ofp->trim_duration_us = INT64_MAX;
        ofp->label = p->name ? p->name : "";
        // A provisional name; binding to an encoder or to another graph overwrites it.
        snprintf(ofp->name, sizeof ofp->name, "%co%d", media_type_letter(ofp->type), ofp->index);
        frc_init(&ofp->frc, FPS_MODE_AUTO);
        fg->outputs[fg->nb_outputs++] = ofp;
    }
    openpad_free(&ins);
    openpad_free(&outs);
    graph_free(&g);
    if (ret >= 0 && fg->nb_outputs == 0) {
        log_message(fg, LOG_FATAL, "A filtergraph has zero outputs, this is not supported\n");
        ret = -ENOSYS;
    }
    return ret;
}

FilterGraph *fg_alloc(const char *desc, Scheduler *sch)
{
    auto *fg = new (std::nothrow) FilterGraph{};
    if (!fg)
        return nullptr;
    fg->av_class = &filtergraph_class;
    // Stays -1 for a simple graph; fg_create_complex replaces it.
    fg->index = -1;
    fg->sch = sch;
    // -1 leaves the graph's own thread count in place, see apply_graph_threads.
    fg->nb_threads = -1;
    fg->desc = mem_strdup(desc);
    if (!fg->desc) {
        delete fg;
        return nullptr;
    }
    return fg;
}

// Appends "key=a|b|c:" for a list ending with `end` (nothing for a null list).
template <typename T, typename F>
void append_list(std::string &s, const char *key, const T *list, T end, F name)
{
    if (!list)
        return;
    // A list of two values named a and b gives "key=a|b:". The trailing colon lets the caller
    // append the next option directly.
    s += key;
    for (const T *v = list; *v != end; v++) {
        if (v != list)
            s += '|';
        s += name(*v);
    }
    s += ':';
}

// Adds one filter behind the chain's current end and moves `last` and `pad` on to its output 0, so
// calls can be stacked. On failure the end is not moved, though the new filter may already be in
// the graph.
int create_and_link(FilterGraphContext *g, const char *filter, const char *name,
                    const std::string &args, FilterContext **last, unsigned *pad)
{
    const FilterDescriptor *d = filter_get_by_name(filter);
    if (!d)
        return ERR_FILTER_NOT_FOUND;
    FilterContext *ctx = nullptr;
    int ret = graph_create_filter(&ctx, d, name, args.empty() ? nullptr : args.c_str(), g);
    if (ret < 0)
        return ret;
    if ((ret = link(*last, *pad, ctx, 0)) < 0)
        return ret;
    *last = ctx;
    *pad = 0;
    return 0;
}

int insert_trim(FilterGraphContext *g, int type, int64_t start, int64_t duration,
                const char *name, FilterContext **last, unsigned *pad)
{
    if (start == NOPTS && duration == INT64_MAX)
        return 0;
    const char *filter = type == MEDIA_TYPE_VIDEO ? "trim" : "atrim";
    if (!filter_get_by_name(filter)) {
        log_message(nullptr, LOG_ERROR, "%s filter not present, cannot limit recording time.\n",
                    filter);
        return ERR_FILTER_NOT_FOUND;
    }
    std::string args;
    // Start 1500000 and duration 2000000 give "durationi=2000000us:starti=1500000us"; a value left
    // at its default is not mentioned.
    if (duration != INT64_MAX)
        args += "durationi=" + std::to_string(duration) + "us";
    if (start != NOPTS)
        args += std::string(args.empty() ? "" : ":") + "starti=" + std::to_string(start) + "us";
    int ret = create_and_link(g, filter, name, args, last, pad);
    if (ret < 0)
        log_message(nullptr, LOG_ERROR, "Error configuring the %s filter", filter);
    return ret;
}

std::string source_args(const InputFilter *ifp)
{
    char buf[512];
    if (ifp->type == MEDIA_TYPE_VIDEO) {
        // An aspect ratio or frame rate without a positive denominator is passed as 0/1, so
        // neither option holds a zero denominator.
        Rational sar = ifp->sample_aspect_ratio.den > 0 ? ifp->sample_aspect_ratio : Rational{0, 1};
        Rational fr = ifp->framerate.num > 0 && ifp->framerate.den > 0 ? ifp->framerate
                                                                       : Rational{0, 1};
        snprintf(buf, sizeof buf,
                 "video_size=%dx%d:pix_fmt=%s:time_base=%d/%d:pixel_aspect=%d/%d:frame_rate=%d/%d"
                 ":colorspace=%d:range=%d",
                 ifp->width, ifp->height, pix_fmt_name(ifp->format), ifp->time_base.num,
                 ifp->time_base.den, sar.num, sar.den, fr.num, fr.den, ifp->color_space,
                 ifp->color_range);
        return buf;
    }
    snprintf(buf, sizeof buf, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s", ifp->time_base.num,
             ifp->time_base.den, ifp->sample_rate, sample_fmt_name(ifp->format));
    std::string s = buf;
    char layout[128];
    // A layout of unspecified order names no speakers, so only its number of channels is passed,
    // for example "channels=6". The same happens if the description fails.
    if (ifp->ch_layout.order != CHANNEL_ORDER_UNSPEC &&
        layout_describe(&ifp->ch_layout, layout, sizeof layout) >= 0)
        s += std::string(":channel_layout=") + layout;
    else
        s += ":channels=" + std::to_string(ifp->ch_layout.nb_channels);
    return s;
}

// A source of hardware frames learns their frames context before it initialises.
int create_hw_source(FilterGraphContext *g, const FilterDescriptor *d, const char *name,
                     InputFilter *ifp)
{
    // Allocated without being initialised, because the frames context has to be set between the
    // two steps; init_str below completes the work.
    if (!(ifp->source = graph_alloc_filter(g, d, name)))
        return -ENOMEM;
    BufferSrcParameters *par = buffersrc_parameters_alloc();
    // A failed reference frees the parameters and leaves `par` null, so the one check below covers
    // both failures.
    if (par && !(par->hw_frames_ctx = buffer_ref(ifp->hw_frames_ctx)))
        buffersrc_parameters_free(&par);
    if (!par)
        return -ENOMEM;
    int ret = buffersrc_parameters_set(ifp->source, par);
    buffersrc_parameters_free(&par);
    return ret < 0 ? ret : init_str(ifp->source, source_args(ifp).c_str());
}

// The display matrix's rotation in degrees, in [0, 360).
double display_rotation(const int32_t m[9])
{
    // Entries are 16.16 fixed point, 65536 being 1.0. For m[0]=0, m[1]=65536, m[3]=-65536 and
    // m[4]=0 both scales are 1 and atan2(1, 0) gives 90 degrees.
    const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    const double sx = std::hypot(a, c), sy = std::hypot(b, d);
    // A column of zeros has no direction and would cause a division by zero; it counts as no
    // rotation.
    if (sx == 0 || sy == 0)
        return 0;
    double theta = std::round(std::atan2(b / sy, a / sx) * 180 / M_PI);
    // Brings the angle into range: for -90, floor(-0.2475) is -1 and the result 270. The angle is
    // a whole number here, so the extra 0.9 does not push 359 over the edge: floor(0.9997) is 0.
    return theta - 360 * std::floor(theta / 360 + 0.9 / 360);
}

// The filters that show the picture the way its display matrix asks.
int insert_rotation(FilterGraphContext *g, const int32_t m[9], FilterContext **last,
                    unsigned *pad)
{
    const double theta = display_rotation(m);
    auto add = [&](const char *filter, const std::string &args) {
        return create_and_link(g, filter, filter, args, last, pad);
    };
    // The sign of m[3] tells a plain quarter turn from a mirrored one: at 90 degrees a negative
    // value gives "clock", a positive one "cclock_flip".
    if (std::fabs(theta - 90) < 1)
        return add("transpose", m[3] > 0 ? "cclock_flip" : "clock");
    if (std::fabs(theta - 180) < 1) {
        // A half turn is a flip on both axes. If only m[0] is negative the matrix is a horizontal
        // mirror, and one flip is enough.
        int ret = m[0] < 0 ? add("hflip", "") : 0;
        return ret >= 0 && m[4] < 0 ? add("vflip", "") : ret;
    }
    if (std::fabs(theta - 270) < 1)
        return add("transpose", m[3] < 0 ? "clock_flip" : "cclock");
    // Other angles go to rotate as an expression in radians: 45 gives "45.000000*PI/180".
    if (std::fabs(theta) > 1) {
        char angle[64];
        snprintf(angle, sizeof angle, "%f*PI/180", theta);
        return add("rotate", angle);
    }
    // An angle of 0 or 1 is not rotated; what can remain is a vertical mirror, shown by a negative
    // m[4].
    return m[4] < 0 ? add("vflip", "") : 0;
}

int insert_input_geometry(FilterGraphContext *g, InputFilter *ifp, FilterContext **last,
                          unsigned *pad)
{
    const InputFilterOptions &o = ifp->opts;
    if (o.flags & IFILTER_FLAG_CROP) {
        char args[160];
        // For 1920x1080 with 10 off the left, 20 off the right and 4 off both top and bottom, this
        // keeps 1890x1072 starting at 10,4.
        snprintf(args, sizeof args, "w=iw-%u-%u:h=ih-%u-%u:x=%u:y=%u", o.crop_left,
                 o.crop_right, o.crop_top, o.crop_bottom, o.crop_left, o.crop_top);
        int ret = create_and_link(g, "crop", "crop", args, last, pad);
        if (ret < 0)
            return ret;
    }
    // Reset on each configuration, because push_frame may remove the display matrix from frames
    // only if the current graph turns them.
    ifp->rotation_applied = 0;
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(ifp->format);
    // Hardware formats are left alone, as the rotation filters used here work on frames in system
    // memory. Such frames keep their matrix.
    if (!(o.flags & IFILTER_FLAG_AUTOROTATE) || !ifp->has_displaymatrix ||
        (desc && (desc->flags & PIXFMT_FLAG_HWACCEL)))
        return 0;
    int ret = insert_rotation(g, ifp->displaymatrix, last, pad);
    if (ret >= 0)
        ifp->rotation_applied = 1;
    return ret;
}

int configure_input(FilterGraph *fg, InputFilter *ifp, OpenPad *pad)
{
    FilterGraphContext *g = fg->graph;
    const bool video = ifp->type == MEDIA_TYPE_VIDEO;
    char name[128];
    if (video)
        snprintf(name, sizeof name, "graph %d input from stream %s", fg->index, ifp->opts.name);
    else
        snprintf(name, sizeof name, "graph_%d_in_%s", fg->index, ifp->opts.name);
    const FilterDescriptor *d = filter_get_by_name(video ? "buffer" : "abuffer");
    if (!d)
        return ERR_FILTER_NOT_FOUND;
    if (ifp->sub2video)
        sub2video_reset(ifp);
    int ret = video && ifp->hw_frames_ctx
                  ? create_hw_source(g, d, name, ifp)
                  : graph_create_filter(&ifp->source, d, name, source_args(ifp).c_str(), g);
    if (ret < 0)
        return ret;
    // From here `last` and `last_pad` name the open end of the chain, which grows from the source
    // through crop, rotation and trim to the pad the description left open.
    FilterContext *last = ifp->source;
    unsigned last_pad = 0;
    // Crop comes before rotation, so its margins refer to the picture as stored.
    if (video && (ret = insert_input_geometry(g, ifp, &last, &last_pad)) < 0)
        return ret;
    if (video)
        snprintf(name, sizeof name, "trim_in_%s", ifp->opts.name);
    else
        snprintf(name, sizeof name, "trim for input stream %s", ifp->opts.name);
    ret = insert_trim(g, ifp->type, ifp->opts.trim_start_us, ifp->opts.trim_end_us, name, &last,
                      &last_pad);
    if (ret < 0)
        return ret;
    return link(last, last_pad, pad->filter_ctx, unsigned(pad->pad_idx));
}

std::string format_args(const OutputFilter *ofp)
{
    std::string s;
    if (ofp->type == MEDIA_TYPE_VIDEO) {
        // A single fixed format wins over the encoder's list, so once pinned a rebuilt graph must
        // deliver the same one. With neither, the option is left out and the graph is free to
        // choose.
        if (ofp->format >= 0)
            s += std::string("pix_fmts=") + pix_fmt_name(ofp->format) + ":";
        else
            append_list(s, "pix_fmts=", ofp->formats, -1, pix_fmt_name);
        return s;
    }
    if (ofp->format >= 0)
        s += std::string("sample_fmts=") + sample_fmt_name(ofp->format) + ":";
    else
        append_list(s, "sample_fmts=", ofp->formats, -1, sample_fmt_name);
    if (ofp->sample_rate > 0)
        s += "sample_rates=" + std::to_string(ofp->sample_rate) + ":";
    else
        append_list(s, "sample_rates=", ofp->sample_rates, 0,
                    [](int v) { return std::to_string(v); });
    char layout[128];
    if (ofp->ch_layout.nb_channels > 0 &&
        layout_describe(&ofp->ch_layout, layout, sizeof layout) >= 0) {
        s += std::string("channel_layouts=") + layout + ":";
    } else if (ofp->ch_layouts) {
        s += "channel_layouts=";
        // An entry with zero channels ends the list.
        for (const ChannelLayout *l = ofp->ch_layouts; l->nb_channels; l++) {
            if (l != ofp->ch_layouts)
                s += '|';
            if (layout_describe(l, layout, sizeof layout) >= 0)
                s += layout;
        }
        s += ':';
    }
    return s;
}

int configure_output(FilterGraph *fg, OutputFilter *ofp, OpenPad *pad)
{
    FilterGraphContext *g = fg->graph;
    const bool video = ofp->type == MEDIA_TYPE_VIDEO;
    char name[128];
    snprintf(name, sizeof name, "out_%s", ofp->name);
    const FilterDescriptor *d = filter_get_by_name(video ? "buffersink" : "abuffersink");
    if (!d)
        return ERR_FILTER_NOT_FOUND;
    int ret = graph_create_filter(&ofp->sink, d, name, nullptr, g);
    if (ret < 0)
        return ret;
    // The chain grows from the description's open pad through scale, upload, format, apad and
    // trim, and is linked to the sink at the very end.
    FilterContext *last = pad->filter_ctx;
    unsigned last_pad = unsigned(pad->pad_idx);
    // Without a size the output takes whatever the graph gives. After pinning, a rebuilt graph is
    // scaled to the size of the first one.
    if (video && ofp->autoscale && ofp->width > 0 && ofp->height > 0) {
        snprintf(name, sizeof name, "scaler_out_%s", ofp->name);
        const std::string size = std::to_string(ofp->width) + ":" + std::to_string(ofp->height);
        if ((ret = create_and_link(g, "scale", name, size, &last, &last_pad)) < 0) {
            if (ret == ERR_FILTER_NOT_FOUND)
                log_message(fg, LOG_ERROR, "No such filter: '%s'\n", "scale");
            return ret;
        }
    }
    // Placed after the scaler, which therefore works on frames as the described graph delivers
    // them, and before the format filter.
    if ((ret = fg_insert_upload(fg, ofp, &last, &last_pad)) < 0)
        return ret;
    std::string fmt = format_args(ofp);
    // Without any restriction the string is empty and no format filter is needed.
    if (!fmt.empty()) {
        if (video)
            snprintf(name, sizeof name, "format");
        else
            snprintf(name, sizeof name, "format_out_%s", ofp->name);
        if ((ret = create_and_link(g, video ? "format" : "aformat", name, fmt, &last,
                                   &last_pad)) < 0)
            return ret;
    }
    // apad must precede the trim: the padding may go on without end, and the trim behind it sets
    // the limit.
    if (!video && ofp->apad) {
        log_message(fg, LOG_INFO, "-apad is forwarded to zmfgr similarly to -af apad=%s.\n",
                    ofp->apad->c_str());
        if ((ret = create_and_link(g, "apad", "apad", *ofp->apad, &last, &last_pad)) < 0)
            return ret;
    }
    if (video)
        snprintf(name, sizeof name, "trim_out_%s", ofp->name);
    else
        snprintf(name, sizeof name, "trim for output %s", ofp->name);
    ret = insert_trim(g, ofp->type, ofp->trim_start_us, ofp->trim_duration_us, name, &last,
                      &last_pad);
    if (ret < 0)
        return ret;
    return link(last, last_pad, ofp->sink, 0);
}

void read_back(OutputFilter *ofp)
{
    FilterContext *sink = ofp->sink;
    ofp->out_format = buffersink_get_format(sink);
    ofp->out_width = buffersink_get_w(sink);
    ofp->out_height = buffersink_get_h(sink);
    ofp->out_sample_rate = buffersink_get_sample_rate(sink);
    ofp->out_sar = buffersink_get_sample_aspect_ratio(sink);
    Rational fr = buffersink_get_frame_rate(sink);
    // An output with its own rate leaves out_framerate alone, and a sink that knows no rate does
    // not erase the earlier value.
    if (ofp->framerate.num <= 0 && fr.num > 0 && fr.den > 0)
        ofp->out_framerate = fr;
    ofp->out_time_base = buffersink_get_time_base(sink);
    layout_uninit(&ofp->out_ch_layout);
    buffersink_get_ch_layout(sink, &ofp->out_ch_layout);
}

// After the first configuration an encoder's output keeps what the encoder opens with: later
// graphs convert to that format (and, with autoscale, size) instead of handing the encoder
// frames it cannot take.
int pin_encoder_parameters(OutputFilter *ofp)
{
    // Outputs that feed another graph have no stream and stay free; the receiving input has REINIT
    // set, so that graph can follow a change.
    if (!ofp->ost || ofp->pinned)
        return 0;
    ofp->pinned = 1;
    // Values fixed beforehand win; only the open ones are taken from the sink.
    if (ofp->format < 0)
        ofp->format = ofp->out_format;
    if (ofp->type == MEDIA_TYPE_VIDEO) {
        if (ofp->autoscale && ofp->width <= 0 && ofp->height <= 0) {
            ofp->width = ofp->out_width;
            ofp->height = ofp->out_height;
        }
        return 0;
    }
    if (ofp->sample_rate <= 0)
        ofp->sample_rate = ofp->out_sample_rate;
    if (ofp->ch_layout.nb_channels > 0)
        return 0;
    layout_uninit(&ofp->ch_layout);
    return layout_copy(&ofp->ch_layout, &ofp->out_ch_layout);
}

void apply_graph_threads(FilterGraph *fg)
{
    // The global option wins over the graph's own number. For the latter 0 is passed on as a
    // value, and only a negative one leaves the default.
    if (filter_nbthreads)
        opt_set(fg->graph, "threads", filter_nbthreads, 0);
    else if (fg->nb_threads >= 0)
        fg->graph->nb_threads = fg->nb_threads;
    if (filter_buffered_frames > 0)
        fg->graph->max_buffered_frames = unsigned(filter_buffered_frames);
}

} // namespace

const Class filtergraph_class = {
    "FilterGraph", fg_item_name, nullptr, LIBUTIL_VERSION_INT, 0, 0, CLASS_CATEGORY_FILTER,
};

int fg_configure(FilterGraph *fg)
{
    // These point into the graph freed below and would dangle if the build failed before setting
    // them anew.
    for (int i = 0; i < fg->nb_inputs; i++)
        fg->inputs[i]->source = nullptr;
    for (int i = 0; i < fg->nb_outputs; i++)
        fg->outputs[i]->sink = nullptr;
    graph_free(&fg->graph);
    if (!(fg->graph = graph_alloc()))
        return -ENOMEM;
    apply_graph_threads(fg);
    OpenPad *ins = nullptr, *outs = nullptr;
    int ret = fg_parse_description(fg, fg->graph, fg->desc, &ins, &outs);
    OpenPad *p = ins;
    for (int i = 0; ret >= 0 && p && i < fg->nb_inputs; i++, p = p->next)
        ret = configure_input(fg, fg->inputs[i], p);
    p = outs;
    for (int i = 0; ret >= 0 && p && i < fg->nb_outputs; i++, p = p->next)
        ret = configure_output(fg, fg->outputs[i], p);
    openpad_free(&ins);
    openpad_free(&outs);
    if (ret >= 0) {
        // Comes before graph_config, since that is where missing conversions would be inserted.
        if (!auto_conversion_filters)
            graph_set_auto_convert(fg->graph, AUTO_CONVERT_NONE);
        ret = graph_config(fg->graph, nullptr);
    }
    // The graph is dropped on failure, as the worker takes a non-null fg->graph for a configured
    // one.
    if (ret < 0) {
        graph_free(&fg->graph);
        return ret;
    }
    // Formats and sizes are settled only by graph_config, so they are read now. Pinning uses what
    // read_back stored and must follow it.
    for (int i = 0; i < fg->nb_outputs; i++) {
        read_back(fg->outputs[i]);
        if ((ret = pin_encoder_parameters(fg->outputs[i])) < 0)
            return ret;
    }
    return 0;
}

int ofilter_bind_encoder(OutputFilter *ofp, OutputStream *ost, unsigned enc_idx, const Codec *enc)
{
    FilterGraph *fg = ofp->graph;
    // An output feeds a single consumer; a second binding would overwrite the first.
    if (ofp->bound) {
        log_message(fg, LOG_ERROR, "Filtergraph output %s is already bound\n", ofp->name);
        return -EINVAL;
    }
    ofp->bound = 1;
    ofp->ost = ost;
    ofp->enc_idx = enc_idx;
    ost->filter = ofp;
    if (fg->is_simple)
        snprintf(ofp->name, sizeof ofp->name, "%s", fg->name);
    else
        snprintf(ofp->name, sizeof ofp->name, "->#%d:%d", ost->file_index, ost->index);
    const void *list = nullptr;
    int count = 0;
    const int kind =
        ofp->type == MEDIA_TYPE_VIDEO ? CODEC_CONFIG_PIX_FORMAT : CODEC_CONFIG_SAMPLE_FORMAT;
    // If the query fails, or succeeds with a null list, formats names no restriction and
    // append_list writes nothing.
    if (codec_get_supported_config(nullptr, enc, kind, 0, &list, &count) >= 0)
        ofp->formats = static_cast<const int *>(list);
    if (ofp->type == MEDIA_TYPE_VIDEO) {
        int ret = fg_prepare_upload_device(ofp->formats);
        if (ret < 0)
            return ret;
    }
    if (ofp->type == MEDIA_TYPE_AUDIO) {
        if (codec_get_supported_config(nullptr, enc, CODEC_CONFIG_SAMPLE_RATE, 0, &list, &count) >= 0)
            ofp->sample_rates = static_cast<const int *>(list);
        if (codec_get_supported_config(nullptr, enc, CODEC_CONFIG_CHANNEL_LAYOUT, 0, &list,
                                       &count) >= 0)
            ofp->ch_layouts = static_cast<const ChannelLayout *>(list);
    }
    return scheduler_connect(fg->sch, sch_filter_out(fg->sch_idx, unsigned(ofp->index)),
                             sch_enc(enc_idx));
}

int ofilter_bind_ifilter(OutputFilter *ofp, InputFilter *ifp)
{
    FilterGraph *fg = ifp->graph;
    if (ofp->bound || ofp->type != ifp->type) {
        log_message(fg, LOG_ERROR, "Tried to connect %s output to %s input\n",
                    type_name(ofp->type), type_name(ifp->type));
        return -EINVAL;
    }
    ofp->bound = 1;
    // Named after the receiving side: an output bound to input 1 of graph 2 is called "fg:2:1".
    snprintf(ofp->name, sizeof ofp->name, "fg:%d:%d", fg->index, ifp->index);
    // Another graph takes the frames as they come: timing is decided where they are encoded.
    frc_init(&ofp->frc, FPS_MODE_PASSTHROUGH);
    return ifilter_bind_source(ifp, sch_filter_out(ofp->graph->sch_idx, unsigned(ofp->index)),
                               ofp->name);
}

int ifilter_bind_ist(InputFilter *ifp, InputStream *ist)
{
    FilterGraph *fg = ifp->graph;
    const int ist_type = ist->par->codec_type;
    // Subtitles may feed a video input, since they are drawn into pictures there; any other
    // mismatch is refused.
    const bool subtitles = ist_type == MEDIA_TYPE_SUBTITLE && ifp->type == MEDIA_TYPE_VIDEO;
    if (ist_type != ifp->type && !subtitles) {
        log_message(fg, LOG_ERROR, "Tried to connect %s stream to %s filtergraph input\n",
                    type_name(ist_type), type_name(ifp->type));
        return -EINVAL;
    }
    SchedulerNode src;
    // Runs before the lines below because it fills ifp->opts and `src`, from which the frame rate,
    // the canvas size and the connection are taken.
    int ret = ist_filter_add(ist, fg->is_simple, &ifp->opts, &src);
    if (ret < 0)
        return ret;
    ifp->bound = 1;
    ifp->ist = ist;
    ifp->framerate = ifp->opts.framerate;
    if (subtitles &&
        (ret = sub2video_prepare(ifp, ifp->opts.sub2video_width, ifp->opts.sub2video_height)) < 0)
        return ret;
    return scheduler_connect(fg->sch, src, sch_filter_in(fg->sch_idx, unsigned(ifp->index)));
}

int ifilter_bind_source(InputFilter *ifp, SchedulerNode src, const char *name)
{
    FilterGraph *fg = ifp->graph;
    ifp->bound = 1;
    snprintf(ifp->opts.name, sizeof ifp->opts.name, "%s", name);
    // These values make insert_trim add nothing on this side. REINIT below lets this graph be
    // rebuilt when the feeding graph's output changes its parameters.
    ifp->opts.trim_start_us = NOPTS;
    ifp->opts.trim_end_us = INT64_MAX;
    ifp->opts.flags |= IFILTER_FLAG_REINIT;
    return scheduler_connect(fg->sch, src, sch_filter_in(fg->sch_idx, unsigned(ifp->index)));
}

int fg_send_command(FilterGraph *fg, double time, const char *target, const char *command,
                    const char *arg, int all)
{
    Frame *f = frame_alloc();
    // The frame gets its own copies of the strings, so the caller's need not outlive this call.
    int ret = f ? filter_command_pack(f, time, target, command, arg, all) : -ENOMEM;
    if (ret >= 0)
        ret = filter_send_command(fg->sch, fg->sch_idx, f);
    frame_free(&f);
    return ret;
}

int fg_register(FilterGraph *fg)
{
    // The pad counts are handed over here, so create_pads must have run already.
    int idx = add_filtergraph(fg->sch, unsigned(fg->nb_inputs), unsigned(fg->nb_outputs),
                              filter_thread, fg);
    if (idx < 0)
        return idx;
    fg->sch_idx = unsigned(idx);
    return 0;
}

int fg_create_simple(FilterGraph **out, OutputStream *ost, InputStream *ist, const char *desc,
                     Scheduler *sch, unsigned enc_idx, const Codec *enc)
{
    // The result is stored before anything else can fail, so after a later error the partly built
    // graph is still there for fg_free.
    FilterGraph *fg = *out = fg_alloc(desc, sch);
    if (!fg)
        return -ENOMEM;
    fg->is_simple = 1;
    snprintf(fg->name, sizeof fg->name, "%cf#%d:%d", media_type_letter(ost->type), ost->file_index,
             ost->index);
    int ret = create_pads(fg);
    if (ret < 0)
        return ret;
    if (fg->nb_inputs != 1 || fg->nb_outputs != 1) {
        log_message(fg, LOG_ERROR,
                    "Simple filtergraph '%s' was expected to have exactly 1 input and 1 output. "
                    "However, it had %d input(s) and %d output(s). Please adjust, or use a complex "
                    "filtergraph (-filter_complex) instead.\n",
                    desc, fg->nb_inputs, fg->nb_outputs);
        return -EINVAL;
    }
    if (fg->outputs[0]->type != ost->type) {
        log_message(fg, LOG_ERROR,
                    "Filtergraph has a %s output, cannot connect it to %s output stream\n",
                    type_name(fg->outputs[0]->type), type_name(ost->type));
        return -EINVAL;
    }
    // Must come before the two bind calls, which use sch_idx to connect the graph's ends in the
    // scheduler.
    if ((ret = fg_register(fg)) < 0)
        return ret;
    if ((ret = ifilter_bind_ist(fg->inputs[0], ist)) < 0) {
        log_message(ost, LOG_ERROR, "Error binding an input stream\n");
        return ret;
    }
    return ofilter_bind_encoder(fg->outputs[0], ost, enc_idx, enc);
}

int fg_create_complex(FilterGraph **out, const char *desc, Scheduler *sch, int index)
{
    FilterGraph *fg = *out = fg_alloc(desc, sch);
    if (!fg)
        return -ENOMEM;
    fg->index = index;
    snprintf(fg->name, sizeof fg->name, "fc#%d", index);
    int ret = create_pads(fg);
    if (ret < 0)
        return ret;
    return fg_register(fg);
}

void fg_free(FilterGraph **pfg)
{
    FilterGraph *fg = *pfg;
    if (!fg)
        return;
    graph_free(&fg->graph);
    // create_pads raises the counts as it stores each object, so a graph whose creation failed
    // halfway is freed correctly too.
    for (int i = 0; i < fg->nb_inputs; i++) {
        InputFilter *ifp = fg->inputs[i];
        // Frames still waiting because the graph was never built or the worker stopped early.
        for (Frame *f : ifp->queued)
            frame_free(&f);
        frame_free(&ifp->opts.fallback);
        frame_free(&ifp->s2v_canvas);
        layout_uninit(&ifp->ch_layout);
        buffer_unref(&ifp->hw_frames_ctx);
        delete ifp;
    }
    for (int i = 0; i < fg->nb_outputs; i++) {
        OutputFilter *ofp = fg->outputs[i];
        frame_free(&ofp->last_frame);
        layout_uninit(&ofp->ch_layout);
        layout_uninit(&ofp->out_ch_layout);
        delete ofp;
    }
    mem_free(fg->inputs);
    mem_free(fg->outputs);
    mem_free(fg->desc);
    delete fg;
    *pfg = nullptr;
}
