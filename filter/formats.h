// Format lists of negotiation: shared lists of formats, rates, colour properties and channel
// layouts that filters fill in their format queries, and the merges that join two of them.
#pragma once
#include "filter/filter.h"

struct FilterFormats {
    unsigned nb_formats;
    int *formats;
    unsigned refcount;
    FilterFormats ***refs;
    // Sample rates only: any rate is accepted (the list itself is empty then).
    int all_rates;
};

struct FilterChannelLayouts {
    ChannelLayout *channel_layouts;
    int nb_channel_layouts;
    int all_layouts; // any layout is accepted
    int all_counts;  // a layout known only by its channel count is accepted
    unsigned refcount;
    FilterChannelLayouts ***refs;
};

// ---- building lists (a new list has no references: give it one or free it) ----
FilterFormats *make_format_list(const int *fmts); // ends with -1
int add_format(FilterFormats **list, int fmt);
// Every pixel format (video) or sample format (audio).
FilterFormats *all_formats(int type);
FilterFormats *all_samplerates();
FilterFormats *all_color_spaces();
FilterFormats *all_color_ranges();
FilterFormats *all_alpha_modes();
FilterChannelLayouts *all_channel_layouts();
FilterChannelLayouts *all_channel_counts();
int add_channel_layout(FilterChannelLayouts **list, const ChannelLayout *layout);
// The layouts up to the first with zero channels.
FilterChannelLayouts *make_channel_layout_list(const ChannelLayout *layouts);
void formats_free_unused(FilterFormats *list);
void channel_layouts_free_unused(FilterChannelLayouts *list);

// ---- references ----
int formats_ref(FilterFormats *list, FilterFormats **ref);
void formats_unref(FilterFormats **ref);
int channel_layouts_ref(FilterChannelLayouts *list, FilterChannelLayouts **ref);
void channel_layouts_unref(FilterChannelLayouts **ref);
void formats_config_unref(FilterFormatsConfig *cfg);

// ---- query helpers: the list goes to every link of the filter whose list is still unset ----
int set_common_formats(FilterContext *ctx, FilterFormats *list);
int set_common_formats_from_list(FilterContext *ctx, const int *fmts);
int set_common_samplerates(FilterContext *ctx, FilterFormats *list);
int set_common_samplerates_from_list(FilterContext *ctx, const int *rates);
int set_common_channel_layouts(FilterContext *ctx, FilterChannelLayouts *list);
int set_common_color_spaces(FilterContext *ctx, FilterFormats *list);
int set_common_color_ranges(FilterContext *ctx, FilterFormats *list);
int set_common_alpha_modes(FilterContext *ctx, FilterFormats *list);
// Sets every unset list to the defaults of the filter's media type.
int default_query_formats(FilterContext *ctx);

// ---- merges (Pixel formats, sample rates, layouts, ...); 1 = merged, 0 = impossible ----
int can_merge_formats(const FilterFormats *a, const FilterFormats *b);
int merge_formats(FilterFormats *a, FilterFormats *b);
int can_merge_samplerates(const FilterFormats *a, const FilterFormats *b);
int merge_samplerates(FilterFormats *a, FilterFormats *b);
int can_merge_channel_layouts(const FilterChannelLayouts *a, const FilterChannelLayouts *b);
int merge_channel_layouts(FilterChannelLayouts *a, FilterChannelLayouts *b);

// Checks a list a query returned: "Empty %s list" / "Duplicated %s" (EINVAL).
int check_format_list(void *log_ctx, const FilterFormats *list, const char *kind);
int check_channel_layout_list(void *log_ctx, const FilterChannelLayouts *list);
