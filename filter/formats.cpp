/*
 * Builds, shares and merges the lists of values that filters accept on their links, such as
 * formats, sample rates and channel layouts. Each list stores the addresses of the pointers that
 * refer to it, so a merge can redirect every holder to the surviving list and free the other. The
 * set_common functions attach one list to the consumer side of a filter's inputs and the source
 * side of its outputs, so narrowing it on one link narrows it on all of them. The can_merge
 * functions only test, while the merge functions change the lists and return 1 on success and 0 on
 * failure. A list nobody refers to belongs to its creator; after that, dropping the last reference
 * frees it.
 */
#include "filter/formats.h"

#include <cerrno>
#include <cstring>

#include "util/audio/sample_format.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Zeroed memory is a valid empty list: no entries, no references and no "all" flags.
template <class List> List *new_list()
{
    return static_cast<List *>(mem_allocz(sizeof(List)));
}

// Lists the values from first up to but not including end, leaving out skip; a skip of -1 leaves
// out nothing when first is 0. For example, (0, 3, 1) gives 0 and 2.
FilterFormats *range_list(int first, int end, int skip)
{
    FilterFormats *list = nullptr;
    for (int v = first; v < end; v++)
        if (v != skip && add_format(&list, v) < 0) {
            // add_format has already freed the list and reset the pointer when it fails here, so
            // this call receives null and does nothing.
            formats_free_unused(list);
            return nullptr;
        }
    return list;
}

// Stores the address of the holder's pointer, so the holder must stay at the same place in memory
// while it refers to the list. Any old value in *ref is overwritten without being released. On
// failure the list and *ref are unchanged.
template <class List> int add_ref(List *list, List **ref)
{
    List ***refs = static_cast<List ***>(
        mem_realloc_array(list->refs, list->refcount + 1, sizeof(*list->refs)));
    if (!refs)
        return -ENOMEM;
    list->refs = refs;
    list->refs[list->refcount++] = ref;
    *ref = list;
    return 0;
}

template <class List> void free_list(List *list);

template <> void free_list(FilterFormats *list)
{
    mem_free(list->formats);
    mem_free(list->refs);
    mem_free(list);
}

template <> void free_list(FilterChannelLayouts *list)
{
    for (int i = 0; i < list->nb_channel_layouts; i++)
        layout_uninit(&list->channel_layouts[i]);
    mem_free(list->channel_layouts);
    mem_free(list->refs);
    mem_free(list);
}

// Finds the reference by its address, not by its value, since several holders point to the same
// list. A null pointer is accepted, so unreferencing twice does no harm.
template <class List> void drop_ref(List **ref)
{
    List *list = *ref;
    if (!list)
        return;
    for (unsigned i = 0; i < list->refcount; i++)
        if (list->refs[i] == ref) {
            // Closes the gap in the array: with 4 references and i = 1, the last 2 move down one
            // place.
            memmove(list->refs + i, list->refs + i + 1,
                    (list->refcount - i - 1) * sizeof(*list->refs));
            list->refcount--;
            break;
        }
    *ref = nullptr;
    if (!list->refcount)
        free_list(list);
}

// Every place that referred to `from` refers to `to` afterwards; `from` is freed.
template <class List> int move_refs(List *to, List *from)
{
    if (to == from)
        return 0;
    // Growing the array is the only step that can fail, and it comes first, so a failure leaves
    // both lists and all their holders as they were.
    List ***refs = static_cast<List ***>(mem_realloc_array(
        to->refs, to->refcount + from->refcount, sizeof(*to->refs)));
    if (!refs)
        return -ENOMEM;
    to->refs = refs;
    // The holders' own pointers are rewritten as well as the array; otherwise they would still
    // point to the list freed below.
    for (unsigned i = 0; i < from->refcount; i++) {
        *from->refs[i] = to;
        to->refs[to->refcount++] = from->refs[i];
    }
    from->refcount = 0;
    free_list(from);
    return 0;
}

bool contains(const FilterFormats *list, int v)
{
    for (unsigned i = 0; i < list->nb_formats; i++)
        if (list->formats[i] == v)
            return true;
    return false;
}

unsigned count_common(const FilterFormats *a, const FilterFormats *b)
{
    unsigned n = 0;
    for (unsigned i = 0; i < a->nb_formats; i++)
        n += contains(b, a->formats[i]);
    return n;
}

// Keeps the values of `a` that `b` has, in a's order, then joins b's references to `a`.
int intersect_into(FilterFormats *a, FilterFormats *b)
{
    unsigned n = 0;
    // Works in place because n never passes i, so only entries already read are overwritten. With
    // a = 5, 3, 8 and b = 8, 5, a becomes 5, 8.
    for (unsigned i = 0; i < a->nb_formats; i++)
        if (contains(b, a->formats[i]))
            a->formats[n++] = a->formats[i];
    a->nb_formats = n;
    return move_refs(a, b) < 0 ? 0 : 1;
}

bool layout_unknown_order(const ChannelLayout &l)
{
    return l.order == CHANNEL_ORDER_UNSPEC;
}

bool layouts_has(const FilterChannelLayouts *list, const ChannelLayout &l)
{
    for (int i = 0; i < list->nb_channel_layouts; i++)
        if (!av_channel_layout_compare(&list->channel_layouts[i], &l))
            return true;
    return false;
}

// A layout of `a` that `b` accepts: equal, or by count when one side has an unknown order and
// that side accepts counts.
bool layout_accepted(const ChannelLayout &la, const FilterChannelLayouts *a,
                     const FilterChannelLayouts *b, ChannelLayout *keep)
{
    // The first entry of b that matches, exactly or by count, decides the result, so b's order
    // matters when several layouts share a channel count.
    for (int j = 0; j < b->nb_channel_layouts; j++) {
        const ChannelLayout &lb = b->channel_layouts[j];
        if (!av_channel_layout_compare(&la, &lb)) {
            *keep = la;
            return true;
        }
        if (la.nb_channels != lb.nb_channels)
            continue;
        // A layout known only by its count takes the named layout of the same count.
        if (layout_unknown_order(la) && !layout_unknown_order(lb)) {
            *keep = lb;
            return true;
        }
        if (layout_unknown_order(lb) && !layout_unknown_order(la)) {
            *keep = la;
            return true;
        }
    }
    return false;
}

// Counts the layouts of a that b accepts and, if out is given, collects the results there. With
// null for out it is a pure test.
int explicit_layout_common(const FilterChannelLayouts *a, const FilterChannelLayouts *b,
                           FilterChannelLayouts *out)
{
    int n = 0;
    for (int i = 0; i < a->nb_channel_layouts; i++) {
        // This is a plain struct copy that may share data with its source list, so it is never
        // uninitialised here. add_channel_layout makes the copy that out owns.
        ChannelLayout keep;
        if (!layout_accepted(a->channel_layouts[i], a, b, &keep))
            continue;
        // Two entries can lead to the same result: if a has an unknown 2-channel layout and
        // stereo, and b has stereo, both give stereo. It is stored once, though n becomes 2.
        if (out && !layouts_has(out, keep) && add_channel_layout(&out, &keep) < 0)
            return -ENOMEM;
        n++;
    }
    return n;
}

// Drops the layouts a side without count acceptance cannot take.
void drop_unknown_orders(FilterChannelLayouts *list)
{
    int n = 0;
    // Kept entries move down by plain struct copy, which leaves old copies behind the new end.
    // Lowering the count keeps free_list from uninitialising the same layout twice.
    for (int i = 0; i < list->nb_channel_layouts; i++) {
        if (layout_unknown_order(list->channel_layouts[i]))
            layout_uninit(&list->channel_layouts[i]);
        else
            list->channel_layouts[n++] = list->channel_layouts[i];
    }
    list->nb_channel_layouts = n;
}

int count_known_orders(const FilterChannelLayouts *list)
{
    int n = 0;
    for (int i = 0; i < list->nb_channel_layouts; i++)
        n += !layout_unknown_order(list->channel_layouts[i]);
    return n;
}

// The flag alone is not enough: a list with entries is treated as an explicit list even if the
// flag is set.
bool is_all(const FilterChannelLayouts *l)
{
    return l->all_layouts && !l->nb_channel_layouts;
}

// Attaches list to the chosen field on all links of the filter, or only on those of only_type when
// it is not negative. It takes over the list, and a null list is reported as -ENOMEM, so callers
// can pass an allocation result straight in.
template <class List, class Field>
int set_common(FilterContext *ctx, List *list, Field field, int only_type)
{
    if (!list)
        return -ENOMEM;
    int ret = 0;
    for (unsigned i = 0; i < ctx->nb_inputs && ret >= 0; i++) {
        FilterLink *l = ctx->inputs[i];
        // Fields that already have a list are skipped, so a choice made earlier for a single link
        // is kept.
        if (l && !(l->outcfg.*field) && (only_type < 0 || l->type == only_type))
            ret = add_ref(list, &(l->outcfg.*field));
    }
    for (unsigned i = 0; i < ctx->nb_outputs && ret >= 0; i++) {
        FilterLink *l = ctx->outputs[i];
        if (l && !(l->incfg.*field) && (only_type < 0 || l->type == only_type))
            ret = add_ref(list, &(l->incfg.*field));
    }
    // No link took the list, so nobody else would free it. After a failure partway through, the
    // links already attached keep it alive.
    if (!list->refcount)
        free_list(list);
    return ret;
}

// The first input decides, then the first output; a filter with no pads at all counts as video.
int filter_media_type(const FilterContext *ctx)
{
    if (ctx->nb_inputs)
        return ctx->input_pads[0].type;
    if (ctx->nb_outputs)
        return ctx->output_pads[0].type;
    return MEDIA_TYPE_VIDEO;
}

} // namespace

// Expects an array that ends with -1. A null array gives an empty list, not null.
FilterFormats *make_format_list(const int *fmts)
{
    FilterFormats *list = new_list<FilterFormats>();
    if (!list)
        return nullptr;
    // add_format frees the unreferenced list when it fails, so returning null here leaks nothing.
    for (; fmts && *fmts != -1; fmts++)
        if (add_format(&list, *fmts) < 0)
            return nullptr;
    return list;
}

// Creates the list on first use. If growing it fails, an unreferenced list is freed and *plist
// becomes null; a referenced list stays with its holders and only the caller's pointer is cleared.
int add_format(FilterFormats **plist, int fmt)
{
    if (!*plist && !(*plist = new_list<FilterFormats>()))
        return -ENOMEM;
    FilterFormats *list = *plist;
    int *grown = static_cast<int *>(
        mem_realloc_array(list->formats, list->nb_formats + 1, sizeof(int)));
    if (!grown) {
        if (!list->refcount)
            free_list(list);
        *plist = nullptr;
        return -ENOMEM;
    }
    list->formats = grown;
    list->formats[list->nb_formats++] = fmt;
    return 0;
}

FilterFormats *all_formats(int type)
{
    if (type == MEDIA_TYPE_VIDEO)
        return range_list(0, PIX_FMT_NB, -1);
    return range_list(0, SAMPLE_FMT_NB, -1);
}

// The list has no entries; the flag stands for any rate, and the merge functions and
// check_format_list treat it separately from an empty list.
FilterFormats *all_samplerates()
{
    FilterFormats *list = new_list<FilterFormats>();
    if (list)
        list->all_rates = 1;
    return list;
}

FilterFormats *all_color_spaces()
{
    // Unspecified first: a YUV link that nothing pins down is picked as unspecified, not RGB.
    FilterFormats *list = nullptr;
    if (add_format(&list, COLOR_SPACE_UNSPECIFIED) < 0)
        return nullptr;
    // The unspecified value is already first in the list, and adding it again would make
    // check_format_list report a duplicate.
    for (int v = 0; v < COLOR_SPACE_NB; v++)
        if (v != COLOR_SPACE_RESERVED && v != COLOR_SPACE_UNSPECIFIED && add_format(&list, v) < 0)
            return nullptr;
    return list;
}

FilterFormats *all_color_ranges()
{
    return range_list(0, COLOR_RANGE_NB, -1);
}

FilterFormats *all_alpha_modes()
{
    return range_list(0, ALPHA_MODE_NB, -1);
}

FilterChannelLayouts *all_channel_layouts()
{
    FilterChannelLayouts *list = new_list<FilterChannelLayouts>();
    if (list)
        list->all_layouts = 1;
    return list;
}

// Also accepts layouts known only by their channel count, which a list from all_channel_layouts
// refuses.
FilterChannelLayouts *all_channel_counts()
{
    FilterChannelLayouts *list = all_channel_layouts();
    if (list)
        list->all_counts = 1;
    return list;
}

// Unlike add_format, a failure leaves the list in place, and the caller must free it.
int add_channel_layout(FilterChannelLayouts **plist, const ChannelLayout *layout)
{
    if (!*plist && !(*plist = new_list<FilterChannelLayouts>()))
        return -ENOMEM;
    FilterChannelLayouts *list = *plist;
    ChannelLayout *grown = static_cast<ChannelLayout *>(mem_realloc_array(
        list->channel_layouts, list->nb_channel_layouts + 1, sizeof(ChannelLayout)));
    if (!grown)
        return -ENOMEM;
    list->channel_layouts = grown;
    ChannelLayout *dst = &list->channel_layouts[list->nb_channel_layouts];
    // The grown memory is uninitialised, so the slot is cleared before layout_copy writes to it.
    memset(dst, 0, sizeof(*dst));
    int ret = layout_copy(dst, layout);
    if (ret < 0)
        return ret;
    // Counted only after the copy succeeded, so free_list never uninitialises a half-filled slot.
    list->nb_channel_layouts++;
    return 0;
}

// The input array ends at the first entry with zero channels.
FilterChannelLayouts *make_channel_layout_list(const ChannelLayout *layouts)
{
    FilterChannelLayouts *list = new_list<FilterChannelLayouts>();
    for (; list && layouts && layouts->nb_channels; layouts++)
        if (add_channel_layout(&list, layouts) < 0) {
            free_list(list);
            return nullptr;
        }
    return list;
}

void formats_free_unused(FilterFormats *list)
{
    if (list && !list->refcount)
        free_list(list);
}

void channel_layouts_free_unused(FilterChannelLayouts *list)
{
    if (list && !list->refcount)
        free_list(list);
}

// A null list gives -ENOMEM, so the result of a list builder can be passed in without its own
// check. If adding the reference fails, the list is not freed.
int formats_ref(FilterFormats *list, FilterFormats **ref)
{
    return list ? add_ref(list, ref) : -ENOMEM;
}

void formats_unref(FilterFormats **ref)
{
    drop_ref(ref);
}

int channel_layouts_ref(FilterChannelLayouts *list, FilterChannelLayouts **ref)
{
    return list ? add_ref(list, ref) : -ENOMEM;
}

void channel_layouts_unref(FilterChannelLayouts **ref)
{
    drop_ref(ref);
}

void formats_config_unref(FilterFormatsConfig *cfg)
{
    formats_unref(&cfg->formats);
    formats_unref(&cfg->samplerates);
    channel_layouts_unref(&cfg->channel_layouts);
    formats_unref(&cfg->color_spaces);
    formats_unref(&cfg->color_ranges);
    formats_unref(&cfg->alpha_modes);
}

// Only links of the filter's main media type get the list, because pixel and sample formats are
// both plain integers and would be confused on the other links.
int set_common_formats(FilterContext *ctx, FilterFormats *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::formats, filter_media_type(ctx));
}

int set_common_formats_from_list(FilterContext *ctx, const int *fmts)
{
    return set_common_formats(ctx, make_format_list(fmts));
}

int set_common_samplerates(FilterContext *ctx, FilterFormats *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::samplerates, MEDIA_TYPE_AUDIO);
}

int set_common_samplerates_from_list(FilterContext *ctx, const int *rates)
{
    return set_common_samplerates(ctx, make_format_list(rates));
}

int set_common_channel_layouts(FilterContext *ctx, FilterChannelLayouts *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::channel_layouts, MEDIA_TYPE_AUDIO);
}

int set_common_color_spaces(FilterContext *ctx, FilterFormats *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::color_spaces, MEDIA_TYPE_VIDEO);
}

int set_common_color_ranges(FilterContext *ctx, FilterFormats *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::color_ranges, MEDIA_TYPE_VIDEO);
}

int set_common_alpha_modes(FilterContext *ctx, FilterFormats *list)
{
    return set_common(ctx, list, &FilterFormatsConfig::alpha_modes, MEDIA_TYPE_VIDEO);
}

// Fills in whatever the filter has not chosen itself: formats from its descriptor, and every
// possible value for the remaining properties. Lists already set on a link stay, because
// set_common skips them.
int default_query_formats(FilterContext *ctx)
{
    const FilterDescriptor *f = ctx->filter;
    int type = filter_media_type(ctx);
    FilterFormats *formats;
    switch (f->formats_state) {
    case FILTER_FORMATS_PIXFMT_LIST: formats = make_format_list(f->formats.pixels_list); break;
    case FILTER_FORMATS_SAMPLEFMTS_LIST: formats = make_format_list(f->formats.samples_list); break;
    case FILTER_FORMATS_SINGLE_PIXFMT:
    case FILTER_FORMATS_SINGLE_SAMPLEFMT: {
        // The second element is the end marker that make_format_list looks for.
        int one[2] = {f->formats.pix_fmt, -1};
        formats = make_format_list(one);
        break;
    }
    default: formats = all_formats(type); break;
    }
    int ret = set_common_formats(ctx, formats);
    // Links of the other media type (concat) get every format of their own type.
    int other = type == MEDIA_TYPE_VIDEO ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
    if (ret >= 0)
        ret = set_common(ctx, all_formats(other), &FilterFormatsConfig::formats, other);
    if (ret >= 0)
        ret = set_common_color_spaces(ctx, all_color_spaces());
    if (ret >= 0)
        ret = set_common_color_ranges(ctx, all_color_ranges());
    if (ret >= 0)
        ret = set_common_alpha_modes(ctx, all_alpha_modes());
    // On a filter without audio links nothing takes this list; set_common then frees it and still
    // reports success. The layouts below work the same way.
    if (ret >= 0)
        ret = set_common_samplerates(ctx, all_samplerates());
    if (ret >= 0)
        ret = set_common_channel_layouts(ctx, all_channel_counts());
    return ret;
}

int can_merge_formats(const FilterFormats *a, const FilterFormats *b)
{
    if (a == b)
        return 1;
    return count_common(a, b) > 0;
}

int merge_formats(FilterFormats *a, FilterFormats *b)
{
    if (a == b)
        return 1;
    // Tested before anything is changed, so a failed match leaves both lists intact and the caller
    // can still try something else, such as a conversion.
    if (!count_common(a, b))
        return 0;
    return intersect_into(a, b);
}

int can_merge_samplerates(const FilterFormats *a, const FilterFormats *b)
{
    if (a == b || a->all_rates || b->all_rates)
        return 1;
    return count_common(a, b) > 0;
}

int merge_samplerates(FilterFormats *a, FilterFormats *b)
{
    if (a == b)
        return 1;
    // The list with explicit rates survives, since it is the narrower one. If both accept all
    // rates, b survives and still accepts all.
    if (a->all_rates)
        return move_refs(b, a) < 0 ? 0 : 1;
    if (b->all_rates)
        return move_refs(a, b) < 0 ? 0 : 1;
    if (!count_common(a, b))
        return 0;
    return intersect_into(a, b);
}

int can_merge_channel_layouts(const FilterChannelLayouts *a, const FilterChannelLayouts *b)
{
    if (a == b)
        return 1;
    if (is_all(a) && is_all(b))
        return 1;
    // A side that accepts all layouts but not bare counts needs at least one known layout on the
    // other side. Against a list holding only an unknown 2-channel layout the answer is 0.
    if (is_all(a))
        return a->all_counts ? b->nb_channel_layouts > 0 : count_known_orders(b) > 0;
    if (is_all(b))
        return b->all_counts ? a->nb_channel_layouts > 0 : count_known_orders(a) > 0;
    return explicit_layout_common(a, b, nullptr) > 0;
}

int merge_channel_layouts(FilterChannelLayouts *a, FilterChannelLayouts *b)
{
    if (a == b)
        return 1;
    if (!can_merge_channel_layouts(a, b))
        return 0;
    if (is_all(a) && is_all(b)) {
        // The merged list accepts bare counts only if both sides did.
        a->all_counts = a->all_counts && b->all_counts;
        return move_refs(a, b) < 0 ? 0 : 1;
    }
    if (is_all(a) || is_all(b)) {
        // The explicit list survives and the "all" list is freed. Dropping the unknown layouts
        // cannot empty it, because can_merge_channel_layouts has already found a known one.
        FilterChannelLayouts *all = is_all(a) ? a : b, *other = is_all(a) ? b : a;
        if (!all->all_counts)
            drop_unknown_orders(other);
        return move_refs(other, all) < 0 ? 0 : 1;
    }
    // The result is built in a separate list, so a and b stay unchanged if an allocation fails
    // here.
    FilterChannelLayouts *common = new_list<FilterChannelLayouts>();
    if (!common || explicit_layout_common(a, b, common) < 0) {
        if (common)
            free_list(common);
        return 0;
    }
    for (int i = 0; i < a->nb_channel_layouts; i++)
        layout_uninit(&a->channel_layouts[i]);
    mem_free(a->channel_layouts);
    // Only the layout array moves into a; a keeps its own references, so its holders need no
    // update.
    a->channel_layouts = common->channel_layouts;
    a->nb_channel_layouts = common->nb_channel_layouts;
    a->all_layouts = a->all_counts = 0;
    // Ownership of the array has passed to a, so the pointer is cleared before free_list would
    // release it.
    common->channel_layouts = nullptr;
    common->nb_channel_layouts = 0;
    free_list(common);
    return move_refs(a, b) < 0 ? 0 : 1;
}

// A null list means nothing was set and passes. An empty list passes only with all_rates, and a
// repeated value is an error.
int check_format_list(void *log_ctx, const FilterFormats *list, const char *kind)
{
    if (!list)
        return 0;
    if (!list->nb_formats && !list->all_rates) {
        log_message(log_ctx, LOG_ERROR, "Empty %s list\n", kind);
        return -EINVAL;
    }
    for (unsigned i = 0; i < list->nb_formats; i++)
        for (unsigned j = i + 1; j < list->nb_formats; j++)
            if (list->formats[i] == list->formats[j]) {
                log_message(log_ctx, LOG_ERROR, "Duplicated %s\n", kind);
                return -EINVAL;
            }
    return 0;
}

// Applies the same rules to layouts. A layout known only by its count and a named one with the
// same count do not compare equal, so they may appear together.
int check_channel_layout_list(void *log_ctx, const FilterChannelLayouts *list)
{
    if (!list)
        return 0;
    if (!list->nb_channel_layouts && !list->all_layouts) {
        log_message(log_ctx, LOG_ERROR, "Empty %s list\n", "channel layout");
        return -EINVAL;
    }
    for (int i = 0; i < list->nb_channel_layouts; i++)
        for (int j = i + 1; j < list->nb_channel_layouts; j++)
            if (!av_channel_layout_compare(&list->channel_layouts[i], &list->channel_layouts[j])) {
                log_message(log_ctx, LOG_ERROR, "Duplicated %s\n", "channel layout");
                return -EINVAL;
            }
    return 0;
}
