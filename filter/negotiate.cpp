/*
 * Settles the media parameters of each link in a filter graph, in stages that graph_query_formats
 * runs in a fixed order. query_one has a filter fill the lists on its own ends of its links, and
 * merge_links joins the two ends of a link or puts a conversion filter between them. reduce_all
 * then carries choices that are down to one value from a filter's inputs to its outputs, and
 * pick_all writes final values into the links and releases the lists. The stages hand results on
 * through incfg and outcfg, so later ones depend on the narrowing and ordering done before them.
 */
#include "filter/negotiate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/formats.h"
#include "util/audio/sample_format.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/text_buffer.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

enum ListKind { KIND_FORMATS, KIND_RATES, KIND_LAYOUTS };

// One negotiated property, held as data so that merging and logging can loop over a table. The
// member pointers select the list from either end's config and the conversion filter's option
// string from the graph.
struct Merger {
    const char *name;
    ListKind kind;
    FilterFormats *FilterFormatsConfig::*field; // unused for layouts
    const char *conversion;
    char *FilterGraphContext::*options; // null: no options
};

// Row order matters: first_unmergeable returns the lowest failing index, and that row names the
// filter to insert. A link that differs in both pixel format and alpha mode gets scale (row 0),
// not premultiply_dynamic (row 3).
const Merger video_mergers[] = {
    {"Pixel formats", KIND_FORMATS, &FilterFormatsConfig::formats, "scale", &FilterGraphContext::scale_sws_opts},
    {"Color spaces", KIND_FORMATS, &FilterFormatsConfig::color_spaces, "scale", &FilterGraphContext::scale_sws_opts},
    {"Color ranges", KIND_FORMATS, &FilterFormatsConfig::color_ranges, "scale", &FilterGraphContext::scale_sws_opts},
    {"Alpha modes", KIND_FORMATS, &FilterFormatsConfig::alpha_modes, "premultiply_dynamic", nullptr},
};
const Merger audio_mergers[] = {
    {"Channel layouts", KIND_LAYOUTS, nullptr, "aresample", &FilterGraphContext::aresample_swr_opts},
    {"Sample rates", KIND_RATES, &FilterFormatsConfig::samplerates, "aresample", &FilterGraphContext::aresample_swr_opts},
    {"Sample formats", KIND_FORMATS, &FilterFormatsConfig::formats, "aresample", &FilterGraphContext::aresample_swr_opts},
};

struct MergerSet {
    const Merger *list;
    int count;
};

// The counts are written by hand and must follow the table lengths when a row is added. Any type
// other than audio gets the video rows.
MergerSet mergers_for(int type)
{
    if (type == MEDIA_TYPE_AUDIO)
        return {audio_mergers, 3};
    return {video_mergers, 4};
}

const char *name_of(const FilterContext *f)
{
    return f->name ? f->name : f->filter->name;
}

// Kept apart from merge so that first_unmergeable can go through the whole table before a list is
// joined.
int can_merge(const Merger &m, FilterLink *l)
{
    switch (m.kind) {
    case KIND_LAYOUTS: return can_merge_channel_layouts(l->incfg.channel_layouts, l->outcfg.channel_layouts);
    case KIND_RATES: return can_merge_samplerates(l->incfg.*m.field, l->outcfg.*m.field);
    default: return can_merge_formats(l->incfg.*m.field, l->outcfg.*m.field);
    }
}

int merge(const Merger &m, FilterLink *l)
{
    switch (m.kind) {
    case KIND_LAYOUTS: return merge_channel_layouts(l->incfg.channel_layouts, l->outcfg.channel_layouts);
    case KIND_RATES: return merge_samplerates(l->incfg.*m.field, l->outcfg.*m.field);
    default: return merge_formats(l->incfg.*m.field, l->outcfg.*m.field);
    }
}

// Tests only the pointers, so a list that is present but empty still counts as complete.
bool cfg_complete(const FilterFormatsConfig &c, int type)
{
    if (type == MEDIA_TYPE_AUDIO)
        return c.formats && c.samplerates && c.channel_layouts;
    return c.formats && c.color_spaces && c.color_ranges && c.alpha_modes;
}

// A filter fills the outcfg of its input links and the incfg of its output links, so those are the
// ends tested here. The opposite ends are up to its neighbours.
bool filter_complete(const FilterContext *f)
{
    for (unsigned i = 0; i < f->nb_inputs; i++)
        if (!cfg_complete(f->inputs[i]->outcfg, f->inputs[i]->type))
            return false;
    for (unsigned i = 0; i < f->nb_outputs; i++)
        if (!cfg_complete(f->outputs[i]->incfg, f->outputs[i]->type))
            return false;
    return true;
}

// ---- describing lists for the logs ----

void describe_value(TextBuffer *tb, const char *kind, int v)
{
    // kind is compared as text with the strings that kind_of returns, so the spelling must agree
    // in both places. A sample rate matches no branch and is printed as a number, such as 48000,
    // and so is a value whose lookup gives no name.
    const char *name = nullptr;
    if (!strcmp(kind, "pixel format"))
        name = pix_fmt_name(v);
    else if (!strcmp(kind, "sample format"))
        name = sample_fmt_name(v);
    else if (!strcmp(kind, "color space"))
        name = color_space_name(v);
    else if (!strcmp(kind, "color range"))
        name = color_range_name(v);
    else if (!strcmp(kind, "alpha mode"))
        name = alpha_mode_name(v);
    if (name)
        text_buffer_printf(tb, "%s", name);
    else
        text_buffer_printf(tb, "%d", v);
}

void describe_formats(TextBuffer *tb, const FilterFormats *f, const char *kind)
{
    if (!f) {
        text_buffer_printf(tb, "(unset)");
        return;
    }
    if (f->all_rates) {
        text_buffer_printf(tb, "any");
        return;
    }
    for (unsigned i = 0; i < f->nb_formats; i++) {
        if (i)
            text_buffer_printf(tb, " ");
        describe_value(tb, kind, f->formats[i]);
    }
}

void describe_layouts(TextBuffer *tb, const FilterChannelLayouts *l)
{
    if (!l) {
        text_buffer_printf(tb, "(unset)");
        return;
    }
    // Without explicit entries the flags carry the meaning. all_counts also admits layouts known
    // only by their channel count, which is why it prints the wider "any".
    if (l->all_layouts && !l->nb_channel_layouts) {
        text_buffer_printf(tb, l->all_counts ? "any" : "any layout");
        return;
    }
    for (int i = 0; i < l->nb_channel_layouts; i++) {
        if (i)
            text_buffer_printf(tb, " ");
        layout_describe_text(&l->channel_layouts[i], tb);
    }
}

const char *kind_of(const Merger &m, int type)
{
    if (m.kind == KIND_RATES)
        return "sample rate";
    // Audio and video keep their formats in the same field, so only the link type can tell which
    // name applies.
    if (m.field == &FilterFormatsConfig::formats)
        return type == MEDIA_TYPE_AUDIO ? "sample format" : "pixel format";
    if (m.field == &FilterFormatsConfig::color_spaces)
        return "color space";
    if (m.field == &FilterFormatsConfig::color_ranges)
        return "color range";
    return "alpha mode";
}

void describe_side(TextBuffer *tb, const Merger &m, const FilterFormatsConfig &c, int type)
{
    // The layout row has a null field pointer, so it must be caught before c.*m.field is
    // evaluated.
    if (m.kind == KIND_LAYOUTS)
        describe_layouts(tb, c.channel_layouts);
    else
        describe_formats(tb, c.*m.field, kind_of(m, type));
}

void log_link_lists(void *log_ctx, FilterLink *l)
{
    MergerSet ms = mergers_for(l->type);
    log_message(log_ctx, LOG_ERROR, "Link '%s.%s' -> '%s.%s':\n", name_of(l->src),
                l->srcpad->name, name_of(l->dst), l->dstpad->name);
    for (int i = 0; i < ms.count; i++) {
        TextBuffer src, dst;
        text_buffer_init(&src, 0, TEXT_BUFFER_UNLIMITED);
        text_buffer_init(&dst, 0, TEXT_BUFFER_UNLIMITED);
        describe_side(&src, ms.list[i], l->incfg, l->type);
        describe_side(&dst, ms.list[i], l->outcfg, l->type);
        log_message(log_ctx, LOG_ERROR, "  %s:\n", ms.list[i].name);
        log_message(log_ctx, LOG_ERROR, "    src: %s\n", src.str);
        log_message(log_ctx, LOG_ERROR, "    dst: %s\n", dst.str);
        text_buffer_finalize(&src, nullptr);
        text_buffer_finalize(&dst, nullptr);
    }
}

void log_filter_lists(FilterContext *f)
{
    // Leaves early because describing the lists takes work even when the messages would be
    // dropped.
    if (get_log_level() < LOG_DEBUG)
        return;
    log_message(f, LOG_DEBUG, "Filter '%s' formats:\n", name_of(f));
    for (unsigned side = 0; side < 2; side++) {
        unsigned n = side ? f->nb_outputs : f->nb_inputs;
        for (unsigned i = 0; i < n; i++) {
            FilterLink *l = side ? f->outputs[i] : f->inputs[i];
            // Side 0 walks the inputs and side 1 the outputs, each time showing the end of the
            // link that this filter fills.
            const FilterFormatsConfig &c = side ? l->incfg : l->outcfg;
            const char *pad = side ? f->output_pads[i].name : f->input_pads[i].name;
            log_message(f, LOG_DEBUG, side ? "  out[%d] '%s':\n" : "  in[%d] '%s':\n", i, pad);
            MergerSet ms = mergers_for(l->type);
            for (int k = 0; k < ms.count; k++) {
                TextBuffer tb;
                text_buffer_init(&tb, 0, TEXT_BUFFER_UNLIMITED);
                describe_side(&tb, ms.list[k], c, l->type);
                log_message(f, LOG_DEBUG, "    %s: %s\n", kind_of(ms.list[k], l->type), tb.str);
                text_buffer_finalize(&tb, nullptr);
            }
        }
    }
}

// ---- querying ----

int check_side(FilterContext *f, const FilterFormatsConfig &c, int type)
{
    // Each check runs only if the previous one gave a nonnegative result, so ret ends up holding
    // the first failure.
    int ret = check_format_list(f, c.formats, type == MEDIA_TYPE_AUDIO ? "sample format" : "pixel format");
    if (ret >= 0 && type == MEDIA_TYPE_AUDIO) {
        ret = check_format_list(f, c.samplerates, "sample rate");
        if (ret >= 0)
            ret = check_channel_layout_list(f, c.channel_layouts);
    } else if (ret >= 0) {
        if ((ret = check_format_list(f, c.color_spaces, "color space")) >= 0 &&
            (ret = check_format_list(f, c.color_ranges, "color range")) >= 0)
            ret = check_format_list(f, c.alpha_modes, "alpha mode");
    }
    return ret;
}

// Lets the filter fill its lists, checks them on every pad, and then applies the defaults. A
// filter with neither kind of query function goes straight to the checks with ret still 0. -EAGAIN
// is passed on without an error message because graph_query_formats treats it as a delay, not a
// failure.
int query_one(FilterContext *f)
{
    int ret = 0;
    const FilterDescriptor *d = f->filter;
    if (d->formats_state == FILTER_FORMATS_QUERY_FUNC) {
        ret = d->formats.query_func(f);
    } else if (d->formats_state == FILTER_FORMATS_QUERY_FUNC2) {
        FilterFormatsConfig *in[256], *out[256];
        FilterFormatsConfig **cin = in, **cout = out;
        FilterFormatsConfig **heap_in = nullptr, **heap_out = nullptr;
        // The stack arrays serve up to 256 pads a side. If either side has more, both move to the
        // heap.
        if (f->nb_inputs > 256 || f->nb_outputs > 256) {
            // The extra entry keeps the request above zero elements for a side without pads, as
            // with 300 inputs and no outputs, so that a null result can be read as out of memory.
            heap_in = static_cast<FilterFormatsConfig **>(mem_calloc(f->nb_inputs + 1, sizeof(*heap_in)));
            heap_out = static_cast<FilterFormatsConfig **>(mem_calloc(f->nb_outputs + 1, sizeof(*heap_out)));
            if (!heap_in || !heap_out) {
                mem_free(heap_in);
                mem_free(heap_out);
                return -ENOMEM;
            }
            cin = heap_in;
            cout = heap_out;
        }
        // The callback gets pointers to the configs inside the links, so what it stores there
        // needs no copying back.
        for (unsigned i = 0; i < f->nb_inputs; i++)
            cin[i] = &f->inputs[i]->outcfg;
        for (unsigned i = 0; i < f->nb_outputs; i++)
            cout[i] = &f->outputs[i]->incfg;
        ret = d->formats.query_func2(f, cin, cout);
        mem_free(heap_in);
        mem_free(heap_out);
    }
    if (ret < 0) {
        if (ret != -EAGAIN)
            log_message(f, LOG_ERROR, "Query format failed for '%s': %s\n", name_of(f), zm::err_str(ret).text);
        return ret;
    }
    for (unsigned i = 0; i < f->nb_inputs && ret >= 0; i++)
        ret = check_side(f, f->inputs[i]->outcfg, f->inputs[i]->type);
    for (unsigned i = 0; i < f->nb_outputs && ret >= 0; i++)
        ret = check_side(f, f->outputs[i]->incfg, f->outputs[i]->type);
    if (ret >= 0)
        ret = default_query_formats(f);
    if (ret >= 0)
        log_filter_lists(f);
    return ret;
}

// ---- merging, with conversion where needed ----

int merge_all(FilterLink *l)
{
    MergerSet ms = mergers_for(l->type);
    // Stops at the first failing row. Rows merged before it are not rolled back, so the callers
    // turn a 0 into an error that ends the negotiation.
    for (int i = 0; i < ms.count; i++)
        if (!merge(ms.list[i], l))
            return 0;
    return 1;
}

int first_unmergeable(FilterLink *l)
{
    // The returned index is only meaningful in the table for this link type; merge_links looks it
    // up there again through mergers_for.
    MergerSet ms = mergers_for(l->type);
    for (int i = 0; i < ms.count; i++)
        if (!can_merge(ms.list[i], l))
            return i;
    return -1;
}

// Puts one filter on the link, queries it, and merges the two links it now sits between. All
// properties are merged on both links, so the new filter has to bridge every mismatch, not just
// the one described by m.
int insert_conversion(FilterGraphContext *graph, FilterLink *l, const Merger &m, void *log_ctx)
{
    if (graph->disable_auto_convert) {
        log_message(log_ctx, LOG_ERROR,
                    "The filters '%s' and '%s' do not have a common format and automatic "
                    "conversion is disabled.\n",
                    name_of(l->src), name_of(l->dst));
        return -EINVAL;
    }
    const FilterDescriptor *conv = filter_get_by_name(m.conversion);
    if (!conv) {
        log_message(log_ctx, LOG_ERROR, "'%s' filter not present, cannot convert formats.\n",
                    m.conversion);
        return -EINVAL;
    }
    char name[64];
    // The counter keeps the generated names distinct within a graph: at 0, a scale filter becomes
    // auto_scale_0 and the next conversion gets the suffix 1.
    snprintf(name, sizeof(name), "auto_%s_%u", m.conversion, graph->auto_convert_counter++);
    FilterContext *c = nullptr;
    int ret = graph_create_filter(&c, conv, name, m.options ? graph->*m.options : nullptr, graph);
    if (ret < 0)
        return ret;
    if ((ret = insert_filter(l, c, 0, 0)) < 0)
        return ret;
    // The new filter must have its lists before merge_all can join them with those of its
    // neighbours.
    if ((ret = query_one(c)) < 0)
        return ret;
    FilterLink *in = c->inputs[0], *out = c->outputs[0];
    if (!merge_all(in) || !merge_all(out)) {
        log_message(log_ctx, LOG_ERROR,
                    "Impossible to convert between the formats supported by the filter '%s' and "
                    "the filter '%s'\n",
                    name_of(in->src), name_of(out->dst));
        log_link_lists(log_ctx, in);
        log_link_lists(log_ctx, out);
        return -ENOSYS;
    }
    return 0;
}

// Progress of one graph_query_formats call. queried and merged decide whether another round can
// help, while done only feeds the debug message.
struct PassCounts {
    int queried, merged, done, delayed;
};

// Reaches each link through the filter that takes it as input, so a link is not handled a second
// time from its source side.
int merge_links(FilterGraphContext *graph, PassCounts *pc, void *log_ctx)
{
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        for (unsigned j = 0; j < f->nb_inputs; j++) {
            FilterLink *l = f->inputs[j];
            // An incomplete end usually belongs to a delayed filter. The link is skipped here and
            // can be merged in a later round.
            if (!cfg_complete(l->incfg, l->type) || !cfg_complete(l->outcfg, l->type))
                continue;
            // This compares pointers, not contents: two ends holding the same list object count as
            // merged. The remaining properties are not compared, because merge_all joins all rows
            // of a link together.
            if (l->incfg.formats == l->outcfg.formats && (l->type != MEDIA_TYPE_AUDIO ||
                l->incfg.channel_layouts == l->outcfg.channel_layouts)) {
                pc->done++;
                continue;
            }
            // All rows are tested before the first is merged, since merge_all cannot undo a
            // partial merge. After a positive test, a failing merge is therefore reported as out
            // of memory.
            int bad = first_unmergeable(l);
            if (bad < 0) {
                if (!merge_all(l))
                    return -ENOMEM;
                pc->merged++;
                continue;
            }
            int ret = insert_conversion(graph, l, mergers_for(l->type).list[bad], log_ctx);
            if (ret < 0)
                return ret;
            pc->merged++;
        }
    }
    return 0;
}

// ---- reduction ----

int narrow_formats(FilterFormats **list, int v)
{
    // Cuts the list down to v and returns 1 if that changed it, 0 if not, or a negative error.
    // With v = 48000, {44100, 48000} becomes {48000}. A list without v, or with a single entry,
    // stays as it is.
    FilterFormats *f = *list;
    if (!f)
        return 0;
    // An open list has no entry to search for, so it becomes a concrete one by dropping the flag
    // and adding v.
    if (f->all_rates) {
        f->all_rates = 0;
        return add_format(list, v) < 0 ? -ENOMEM : 1;
    }
    if (f->nb_formats <= 1)
        return 0;
    for (unsigned k = 0; k < f->nb_formats; k++)
        if (f->formats[k] == v) {
            // The edit is made in place, so every link end holding this same list object sees the
            // choice.
            f->formats[0] = v;
            f->nb_formats = 1;
            return 1;
        }
    return 0;
}

// The counterpart of narrow_formats for channel layouts, with the same return values.
int narrow_layouts(FilterChannelLayouts *l, const ChannelLayout &v)
{
    if (!l)
        return 0;
    if (l->all_layouts && !l->nb_channel_layouts) {
        // A layout of unspecified order is no more than a channel count. A list that is open to
        // any layout but lacks all_counts does not admit it, and stays open.
        if (v.order == CHANNEL_ORDER_UNSPEC && !l->all_counts)
            return 0;
        if (add_channel_layout(&l, &v) < 0)
            return -ENOMEM;
        // Cleared only once the add has succeeded, so that a failure leaves the flags as they
        // were.
        l->all_layouts = l->all_counts = 0;
        return 1;
    }
    if (l->nb_channel_layouts <= 1)
        return 0;
    for (int k = 0; k < l->nb_channel_layouts; k++)
        if (!av_channel_layout_compare(&l->channel_layouts[k], &v)) {
            // A layout can own memory, so the match is swapped to the front instead of copied over
            // entry 0. Each layout then still sits in exactly one slot, and the loop below
            // releases all but the kept one.
            ChannelLayout keep = l->channel_layouts[k];
            l->channel_layouts[k] = l->channel_layouts[0];
            l->channel_layouts[0] = keep;
            for (int r = 1; r < l->nb_channel_layouts; r++)
                layout_uninit(&l->channel_layouts[r]);
            l->nb_channel_layouts = 1;
            return 1;
        }
    return 0;
}

// Carries settled choices across a filter. Where an input's list is down to one value, each output
// of the same media type that offers this value is narrowed to it. The result is nonzero if a list
// changed, which tells reduce_all to go round again.
int reduce_filter(FilterContext *f)
{
    int changed = 0;
    for (unsigned i = 0; i < f->nb_inputs; i++) {
        FilterLink *in = f->inputs[i];
        for (unsigned j = 0; j < f->nb_outputs; j++) {
            FilterLink *out = f->outputs[j];
            if (out->type != in->type)
                continue;
            int r = 0;
            // Channel layouts use another list type and are handled after this loop. Fields that
            // are null on the input side are skipped.
            FilterFormats *FilterFormatsConfig::*fields[] = {
                &FilterFormatsConfig::formats, &FilterFormatsConfig::samplerates,
                &FilterFormatsConfig::color_spaces, &FilterFormatsConfig::color_ranges,
                &FilterFormatsConfig::alpha_modes};
            for (auto field : fields) {
                FilterFormats *src = in->outcfg.*field;
                // If both sides hold the same list object there is nothing to carry over, and an
                // open list offers no single value to pass on.
                if (src && src->nb_formats == 1 && !src->all_rates && out->incfg.*field != src) {
                    r = narrow_formats(&(out->incfg.*field), src->formats[0]);
                    if (r < 0)
                        return r;
                    changed |= r;
                }
            }
            FilterChannelLayouts *sl = in->outcfg.channel_layouts;
            if (sl && sl->nb_channel_layouts == 1 && out->incfg.channel_layouts != sl) {
                r = narrow_layouts(out->incfg.channel_layouts, sl->channel_layouts[0]);
                if (r < 0)
                    return r;
                changed |= r;
            }
        }
    }
    return changed;
}

// Scores a conversion, lower being better. From 2 bytes packed, 4 bytes packed gives 2 * 2 + 1 = 5
// and 4 bytes planar gives 6, while 1 byte packed gives 100 + 2 + 1 = 103. Losing width thus costs
// more than any ordinary widening.
int sample_fmt_distance(int from, int to)
{
    if (from == to)
        return 0;
    int db = bytes_per_sample(to) - bytes_per_sample(from);
    int score = db >= 0 ? db * 2 : 100 - db * 2;
    if (sample_fmt_is_planar(from) != sample_fmt_is_planar(to))
        score += 1;
    // The added 1 reserves 0 for the identical format. Two different formats of equal width and
    // planarity score 1.
    return score + 1;
}

// Moves the entry with the lowest score to the front and shifts those before it up by one, so the
// others keep their order. For a reference of 48000, {22050, 44100, 96000} becomes {44100, 22050,
// 96000}. On a tie the earlier entry wins. n must be at least 1, as values[0] is always read.
template <class Score> void move_best_first(int *values, unsigned n, Score score)
{
    unsigned best = 0;
    for (unsigned k = 1; k < n; k++)
        if (score(values[k]) < score(values[best]))
            best = k;
    int v = values[best];
    memmove(values + 1, values, best * sizeof(int));
    values[0] = v;
}

// Prepares lists that reduce_all could not narrow, by putting the entry closest to the first
// input's settled value in front. Nothing is removed; the order matters because picking falls back
// on entry 0.
void reorder_audio_outputs(FilterContext *f)
{
    if (!f->nb_inputs || f->inputs[0]->type != MEDIA_TYPE_AUDIO)
        return;
    FilterLink *in = f->inputs[0];
    for (unsigned j = 0; j < f->nb_outputs; j++) {
        FilterLink *out = f->outputs[j];
        if (out->type != MEDIA_TYPE_AUDIO)
            continue;
        FilterFormats *ir = in->outcfg.samplerates, *orr = out->incfg.samplerates;
        if (ir && ir->nb_formats == 1 && orr && orr->nb_formats > 1) {
            int ref = ir->formats[0];
            move_best_first(orr->formats, orr->nb_formats, [ref](int v) { return abs(v - ref); });
        }
        FilterFormats *ifm = in->outcfg.formats, *ofm = out->incfg.formats;
        if (ifm && ifm->nb_formats == 1 && ofm && ofm->nb_formats > 1) {
            int ref = ifm->formats[0];
            move_best_first(ofm->formats, ofm->nb_formats, [ref](int v) { return sample_fmt_distance(ref, v); });
        }
        FilterChannelLayouts *il = in->outcfg.channel_layouts, *ol = out->incfg.channel_layouts;
        if (il && il->nb_channel_layouts == 1 && ol && ol->nb_channel_layouts > 1) {
            const ChannelLayout &ref = il->channel_layouts[0];
            int best = 0, best_score = 1 << 30;
            for (int k = 0; k < ol->nb_channel_layouts; k++) {
                const ChannelLayout &c = ol->channel_layouts[k];
                // An exact match scores 0. With a stereo reference, another two-channel layout
                // scores 1 and a six-channel one 1 + 4 * 4 = 17, so the channel count outweighs
                // the arrangement.
                int s = !av_channel_layout_compare(&c, &ref) ? 0 : 1 + 4 * abs(c.nb_channels - ref.nb_channels);
                if (s < best_score) {
                    best_score = s;
                    best = k;
                }
            }
            ChannelLayout t = ol->channel_layouts[best];
            // The structs are moved as raw bytes, which carries along any memory they own without
            // copying or releasing it.
            memmove(ol->channel_layouts + 1, ol->channel_layouts, best * sizeof(ChannelLayout));
            ol->channel_layouts[0] = t;
        }
    }
}

int reduce_all(FilterGraphContext *graph)
{
    int changed;
    // A choice may have to travel through several filters, and the graph's order need not follow
    // the links, so passes repeat until one changes nothing. This ends because a list that has
    // been cut to one entry is not changed again.
    do {
        changed = 0;
        for (unsigned i = 0; i < graph->nb_filters; i++) {
            int r = reduce_filter(graph->filters[i]);
            if (r < 0)
                return r;
            changed |= r;
        }
    } while (changed);
    for (unsigned i = 0; i < graph->nb_filters; i++)
        reorder_audio_outputs(graph->filters[i]);
    return 0;
}

// ---- picking ----

bool list_has(const FilterFormats *f, int v)
{
    // A null list is treated as an empty one.
    for (unsigned i = 0; f && i < f->nb_formats; i++)
        if (f->formats[i] == v)
            return true;
    return false;
}

// Takes the first entry, which is where the earlier ordering has its effect. A list that is still
// open and has no entries gives -EINVAL, as it holds no concrete value.
int pick_one(FilterFormats *f, int *out)
{
    if (!f || !f->nb_formats)
        return -EINVAL;
    *out = f->formats[0];
    f->nb_formats = 1;
    return 0;
}

// Records a choice in the list itself, so that other links sharing the list can no longer pick a
// different value.
void narrow_to(FilterFormats *f, int v)
{
    if (f && !f->all_rates) {
        f->formats[0] = v;
        f->nb_formats = 1;
    }
}

int pick_pixel_format(FilterLink *l, const FilterLink *ref)
{
    FilterFormats *f = l->incfg.formats;
    if (!f || !f->nb_formats)
        return -EINVAL;
    int best = f->formats[0];
    // The reference only counts if its own format has been chosen; otherwise the first entry
    // stands.
    if (ref && ref->type == MEDIA_TYPE_VIDEO && ref->format >= 0) {
        const PixelFormatDescriptor *rd = pix_fmt_desc_get(ref->format);
        int has_alpha = rd && (rd->flags & PIXFMT_FLAG_ALPHA) ? 1 : 0;
        // Starting from none, the loop keeps the better of the current best and the next
        // candidate, judged by what is lost from the reference format. has_alpha makes the loss of
        // an alpha channel count.
        best = PIX_FMT_NONE;
        for (unsigned i = 0; i < f->nb_formats; i++)
            best = pix_fmt_best_of_2(best, f->formats[i], ref->format, has_alpha, nullptr);
        if (best == PIX_FMT_NONE)
            best = f->formats[0];
        log_message(l->src, LOG_DEBUG, "picking %s out of %d ref:%s alpha:%d\n", pix_fmt_name(best),
                    f->nb_formats, pix_fmt_name(ref->format), has_alpha);
    }
    narrow_to(f, best);
    l->format = best;
    return 0;
}

// Needs l->format to be set, because the pixel format decides which color properties are looked up
// in the lists and which are fixed.
int pick_video_colors(FilterLink *l)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(l->format);
    bool rgb = d && (d->flags & PIXFMT_FLAG_RGB);
    const char *a = name_of(l->src), *b = name_of(l->dst);
    if (rgb) {
        // For RGB a missing value is no error: the link gets RGB and full range if they are
        // listed, and unspecified otherwise.
        l->colorspace = list_has(l->incfg.color_spaces, COLOR_SPACE_RGB) ? COLOR_SPACE_RGB : COLOR_SPACE_UNSPECIFIED;
        l->color_range = list_has(l->incfg.color_ranges, COLOR_RANGE_PC) ? COLOR_RANGE_PC : COLOR_RANGE_UNSPECIFIED;
        narrow_to(l->incfg.color_spaces, l->colorspace);
        narrow_to(l->incfg.color_ranges, l->color_range);
    } else {
        if (pick_one(l->incfg.color_spaces, &l->colorspace) < 0) {
            log_message(l->src, LOG_ERROR, "Cannot select color space for the link between filters %s and %s.\n", a, b);
            return -EINVAL;
        }
        // The yuvj formats, such as yuvj420p, imply full range by definition, so the range list is
        // not consulted for them.
        bool full_only = d && d->name && !strncmp(d->name, "yuvj", 4);
        if (full_only) {
            l->color_range = COLOR_RANGE_PC;
        } else if (pick_one(l->incfg.color_ranges, &l->color_range) < 0) {
            log_message(l->src, LOG_ERROR, "Cannot select color range for the link between filters %s and %s.\n", a, b);
            return -EINVAL;
        }
    }
    // Only a format with an alpha channel needs an alpha mode. Others get 0, and an empty list
    // does not fail the link.
    if (d && (d->flags & PIXFMT_FLAG_ALPHA)) {
        if (pick_one(l->incfg.alpha_modes, &l->alpha_mode) < 0) {
            log_message(l->src, LOG_ERROR, "Cannot select alpha mode for the link between filters %s and %s.\n", a, b);
            return -EINVAL;
        }
    } else {
        l->alpha_mode = 0;
    }
    return 0;
}

// Chooses the sample format by its distance to the reference, but takes the first entry for rate
// and layout, relying there on the order left by reorder_audio_outputs.
int pick_audio(FilterLink *l, const FilterLink *ref)
{
    FilterFormats *f = l->incfg.formats;
    const char *a = name_of(l->src), *b = name_of(l->dst);
    if (!f || !f->nb_formats)
        return -EINVAL;
    int best = f->formats[0];
    if (ref && ref->type == MEDIA_TYPE_AUDIO && ref->format >= 0) {
        // Strictly less, so the earlier entry stays on equal scores.
        for (unsigned i = 1; i < f->nb_formats; i++)
            if (sample_fmt_distance(ref->format, f->formats[i]) < sample_fmt_distance(ref->format, best))
                best = f->formats[i];
        log_message(l->src, LOG_DEBUG, "picking %s out of %d ref:%s\n", sample_fmt_name(best),
                    f->nb_formats, sample_fmt_name(ref->format));
    }
    narrow_to(f, best);
    l->format = best;
    if (pick_one(l->incfg.samplerates, &l->sample_rate) < 0) {
        log_message(l->src, LOG_ERROR, "Cannot select sample rate for the link between filters %s and %s.\n", a, b);
        return -EINVAL;
    }
    FilterChannelLayouts *cl = l->incfg.channel_layouts;
    if (!cl || !cl->nb_channel_layouts) {
        log_message(l->src, LOG_ERROR, "Cannot select channel layout for the link between filters %s and %s.\n", a, b);
        if (!cl || !cl->all_counts)
            log_message(l->src, LOG_ERROR,
                        "Unknown channel layouts not supported, try specifying a channel layout "
                        "using 'aformat=channel_layouts=something'.\n");
        return -EINVAL;
    }
    narrow_layouts(cl, cl->channel_layouts[0]);
    // Releases what the link's layout held before the copy overwrites it.
    layout_uninit(&l->ch_layout);
    return layout_copy(&l->ch_layout, &cl->channel_layouts[0]);
}

int pick_format(FilterLink *l, const FilterLink *ref)
{
    if (l->format >= 0 && !l->incfg.formats)
        return 0;
    // The format must come first, since pick_video_colors reads it from the link.
    int ret = l->type == MEDIA_TYPE_AUDIO ? pick_audio(l, ref) : pick_pixel_format(l, ref);
    if (ret >= 0 && l->type == MEDIA_TYPE_VIDEO)
        ret = pick_video_colors(l);
    // The lists are released on failure too. A link with a format but no list then counts as
    // settled, which is what the early return above and pick_all test for.
    formats_config_unref(&l->incfg);
    formats_config_unref(&l->outcfg);
    return ret;
}

// The first pass takes filters with exactly one input, which serves as the reference for their
// outputs. The second pass covers the rest, without a reference, and skips links already settled.
int pick_all(FilterGraphContext *graph)
{
    for (int pass = 0; pass < 2; pass++)
        for (unsigned i = 0; i < graph->nb_filters; i++) {
            FilterContext *f = graph->filters[i];
            bool single = f->nb_inputs == 1;
            if (pass == 0 && !single)
                continue;
            for (unsigned j = 0; j < f->nb_outputs; j++) {
                FilterLink *l = f->outputs[j];
                if (!l->incfg.formats && l->format >= 0)
                    continue;
                int ret = pick_format(l, single ? f->inputs[0] : nullptr);
                if (ret < 0)
                    return ret;
            }
        }
    return 0;
}

} // namespace

// Queries the incomplete filters, merges what is ready, and goes on to reducing and picking only
// when no filter is delayed. Filters completed by an earlier call are not queried again, so
// repeated calls build on the lists already in the links.
int graph_query_formats(FilterGraphContext *graph, void *log_ctx)
{
    PassCounts pc = {};
    char *delayed_names = nullptr;
    TextBuffer delayed;
    text_buffer_init(&delayed, 0, TEXT_BUFFER_UNLIMITED);
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        if (filter_complete(f))
            continue;
        int ret = query_one(f);
        // A delayed filter does not stop the loop, because the others may supply the lists it is
        // waiting for.
        if (ret == -EAGAIN) {
            text_buffer_printf(&delayed, "%s%s", pc.delayed ? ", " : "", name_of(f));
            pc.delayed++;
            continue;
        }
        if (ret < 0) {
            text_buffer_finalize(&delayed, nullptr);
            return ret;
        }
        pc.queried++;
    }
    int ret = merge_links(graph, &pc, log_ctx);
    if (ret < 0) {
        text_buffer_finalize(&delayed, nullptr);
        return ret;
    }
    log_message(graph, LOG_DEBUG, "query_formats: %d queried, %d merged, %d already done, %d delayed\n",
                pc.queried, pc.merged, pc.done, pc.delayed);
    if (pc.delayed) {
        text_buffer_finalize(&delayed, &delayed_names);
        // Another round is worthwhile only if this one queried or merged something. Without
        // progress the same filters would be delayed again, so the call fails with their names.
        if (pc.queried || pc.merged) {
            free(delayed_names);
            return -EAGAIN;
        }
        log_message(log_ctx, LOG_ERROR,
                    "The following filters could not choose their formats: %s\n"
                    "Consider inserting the (a)format filter near their input or output.\n",
                    delayed_names ? delayed_names : "");
        free(delayed_names);
        return -EIO;
    }
    text_buffer_finalize(&delayed, nullptr);
    // Reducing has to precede picking, which releases the lists that reduce_all works on.
    if ((ret = reduce_all(graph)) < 0)
        return ret;
    return pick_all(graph);
}
