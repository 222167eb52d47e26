/*
 * Builds and releases the parameter records behind a stream group's params pointer, and maps group
 * kinds to names and back. The IAMF adders fetch the group's record through params_of, which
 * checks the kind and creates a zeroed record on first use, then make a child with new_record and
 * store it. A new submix is then filled with elements and layouts through its own adders.
 * stream_group_params_free picks the cleanup from g->type, so the type must not change while
 * params is set.
 */
#include "format/stream_group.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "util/dict.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

struct KindName {
    int type;
    const char *name;
};

constexpr KindName kind_names[] = {
    {STREAM_GROUP_IAMF_AUDIO_ELEMENT, "iamf_audio_element"},
    {STREAM_GROUP_IAMF_MIX_PRESENTATION, "iamf_mix_presentation"},
    {STREAM_GROUP_TILE_GRID, "tile_grid"},
    {STREAM_GROUP_LCEVC, "lcevc"},
    {STREAM_GROUP_TREF, "tref"},
    {STREAM_GROUP_LAYERED, "layered"},
};

constexpr int E = OPTION_ENCODING | OPTION_DECODING | OPTION_AUDIO;

// Every default is zero (no layout for the channel layout).
constexpr Option number(const char *name, const char *help, size_t offset, int type, double min,
                          double max)
{
    return {name, help, int(offset), type, {.i64 = 0}, min, max, E, nullptr};
}

// The null name marks the end of an option table, so this entry has to stay last.
constexpr Option kEnd = {nullptr, nullptr, 0, 0, {.i64 = 0}, 0, 0, 0, nullptr};

// The output gain is fixed point with 8 fractional bits: 256 means 1 dB, and the limits are -128
// dB and just under +128 dB. The flags limit of 63 allows six bits.
constexpr Option layer_options[] = {
    number("ch_layout", "the layer's channel layout", offsetof(IAMFLayer, ch_layout),
           OPT_TYPE_CHLAYOUT, 0, 0),
    number("output_gain_flags", "channels the output gain applies to",
           offsetof(IAMFLayer, output_gain_flags), OPT_TYPE_FLAGS, 0, 63),
    number("output_gain", "output gain (Q7.8 dB)", offsetof(IAMFLayer, output_gain), OPT_TYPE_INT,
           -32768, 32767),
    number("ambisonics_mode", "ambisonics mode (0 mono, 1 projection)",
           offsetof(IAMFLayer, ambisonics_mode), OPT_TYPE_INT, 0, 1),
    kEnd,
};

constexpr Option ticks(const char *name, const char *help, size_t offset)
{
    return number(name, help, offset, OPT_TYPE_UINT, 0, UINT32_MAX);
}

constexpr Option param_options[] = {
    ticks("parameter_id", "parameter identifier", offsetof(IAMFParamDefinition, parameter_id)),
    ticks("parameter_rate", "ticks per second", offsetof(IAMFParamDefinition, parameter_rate)),
    ticks("duration", "duration in ticks", offsetof(IAMFParamDefinition, duration)),
    ticks("constant_subblock_duration", "subblock duration in ticks",
          offsetof(IAMFParamDefinition, constant_subblock_duration)),
    kEnd,
};

constexpr Option submix_options[] = {
    number("default_mix_gain", "gain of the whole mix (dB)", offsetof(IAMFSubmix, default_mix_gain),
           OPT_TYPE_DOUBLE, -128, 128),
    kEnd,
};

// The option calls find a record's table through the class pointer at its start, so T needs
// av_class as its first member, set before opt_set_defaults runs. Fields without an option, such
// as a submix's arrays and counts, stay zero from the allocation.
template <class T> T *new_record(const Class *cls)
{
    auto *r = static_cast<T *>(mem_allocz(sizeof(T)));
    if (!r)
        return nullptr;
    r->av_class = cls;
    opt_set_defaults(r);
    return r;
}

// A null record is skipped, so optional members can be passed unchecked. opt_free works on the
// live record and must run before the block is released; mem_freep then clears the caller's
// pointer.
template <class T> void free_record(T **r)
{
    if (!*r)
        return;
    opt_free(*r);
    mem_freep(r);
}

// Grows the array by one slot and stores value by plain assignment. On failure the array pointer
// and count are unchanged and the caller still owns whatever value holds. Growth may move the
// array, so pointers to its slots don't survive a later append.
template <class T> bool append(T **array, unsigned *count, T value)
{
    auto *grown = static_cast<T *>(mem_realloc_array(*array, size_t(*count) + 1, sizeof(T)));
    if (!grown)
        return false;
    grown[(*count)++] = value;
    *array = grown;
    return true;
}

// The kind check is what makes the cast valid. Null means either a wrong kind or a failed
// allocation; in the second case params stays null and a later call can try again.
template <class T> T *params_of(StreamGroup *g, int type)
{
    if (g->type != type)
        return nullptr;
    if (!g->params)
        g->params = mem_allocz(sizeof(T));
    return static_cast<T *>(g->params);
}

// Layouts and annotations are released one by one before the arrays that hold them.
void free_submix(IAMFSubmix *s)
{
    for (unsigned i = 0; i < s->nb_layouts; i++)
        layout_uninit(&s->layouts[i].sound_system);
    mem_free(s->layouts);
    for (unsigned i = 0; i < s->nb_elements; i++)
        dict_free(&s->elements[i].annotations);
    mem_free(s->elements);
    free_record(&s);
}

} // namespace

const Class iamf_layer_class = {
    .name = "IAMFLayer",
    .instance_name_fn = default_instance_name,
    .options = layer_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const Class iamf_param_definition_class = {
    .name = "IAMFParamDefinition",
    .instance_name_fn = default_instance_name,
    .options = param_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// Only the mix gain is an option, so the element and layout arrays are outside the table and
// free_submix has to release them.
const Class iamf_submix_class = {
    .name = "IAMFSubmix",
    .instance_name_fn = default_instance_name,
    .options = submix_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

const char *stream_group_type_name(int type)
{
    for (const KindName &k : kind_names)
        if (k.type == type)
            return k.name;
    return nullptr;
}

// A null name matches no entry and gives -EINVAL, like an unknown one.
int stream_group_type_from_name(const char *name)
{
    for (const KindName &k : kind_names)
        if (name && !std::strcmp(k.name, name))
            return k.type;
    return -EINVAL;
}

TileGrid *tile_grid_alloc(unsigned nb_tiles)
{
    size_t tiles_size;
    // Both the product for the tiles and its sum with the record size are checked, so the block
    // can't come out smaller than nb_tiles needs.
    if (size_mult(nb_tiles, sizeof(TileGridTile), &tiles_size) < 0 ||
        tiles_size > SIZE_MAX - sizeof(TileGrid))
        return nullptr;
    auto *grid = static_cast<TileGrid *>(mem_allocz(sizeof(TileGrid) + tiles_size));
    if (!grid)
        return nullptr;
    grid->nb_tiles = nb_tiles;
    // The tiles begin right behind the record and must not be freed or reallocated on their own.
    grid->tiles = nb_tiles ? reinterpret_cast<TileGridTile *>(grid + 1) : nullptr;
    return grid;
}

IAMFLayer *iamf_audio_element_add_layer(StreamGroup *g)
{
    auto *ae = params_of<IAMFAudioElement>(g, STREAM_GROUP_IAMF_AUDIO_ELEMENT);
    IAMFLayer *layer = ae ? new_record<IAMFLayer>(&iamf_layer_class) : nullptr;
    // free_record clears layer, so a failed append returns null.
    if (layer && !append(&ae->layers, &ae->nb_layers, layer))
        free_record(&layer);
    return layer;
}

IAMFParamDefinition *iamf_audio_element_param(StreamGroup *g, bool demixing)
{
    auto *ae = params_of<IAMFAudioElement>(g, STREAM_GROUP_IAMF_AUDIO_ELEMENT);
    if (!ae)
        return nullptr;
    // A reference to the slot in the record, so the first call fills it and later calls return the
    // same parameter block.
    IAMFParamDefinition *&p = demixing ? ae->demixing_info : ae->recon_gain_info;
    if (!p)
        p = new_record<IAMFParamDefinition>(&iamf_param_definition_class);
    return p;
}

IAMFSubmix *iamf_mix_presentation_add_submix(StreamGroup *g)
{
    auto *mp = params_of<IAMFMixPresentation>(g, STREAM_GROUP_IAMF_MIX_PRESENTATION);
    IAMFSubmix *s = mp ? new_record<IAMFSubmix>(&iamf_submix_class) : nullptr;
    // free_submix takes the pointer by value and can't clear it here, hence the explicit null.
    if (s && !append(&mp->submixes, &mp->nb_submixes, s))
        free_submix(s), s = nullptr;
    return s;
}

int iamf_submix_add_element(IAMFSubmix *s, int64_t audio_element_id)
{
    return append(&s->elements, &s->nb_elements, IAMFSubmixElement{audio_element_id, nullptr})
               ? 0
               : -ENOMEM;
}

int iamf_submix_add_layout(IAMFSubmix *s, const ChannelLayout *layout)
{
    IAMFSubmixLayout copy = {IAMF_LAYOUT_LOUDSPEAKERS, {}};
    int ret = layout_copy(&copy.sound_system, layout);
    if (ret < 0)
        return ret;
    // A successful append hands the copied layout to the array; only on failure does it still
    // belong to this function.
    if (!append(&s->layouts, &s->nb_layouts, copy)) {
        layout_uninit(&copy.sound_system);
        return -ENOMEM;
    }
    return 0;
}

void stream_group_params_free(StreamGroup *g)
{
    if (!g->params)
        return;
    // Children go first, then the arrays that list them, then the record. Other kinds match no
    // branch and only have their block freed.
    if (g->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT) {
        auto *ae = static_cast<IAMFAudioElement *>(g->params);
        for (unsigned i = 0; i < ae->nb_layers; i++)
            free_record(&ae->layers[i]);
        mem_free(ae->layers);
        free_record(&ae->demixing_info);
        free_record(&ae->recon_gain_info);
    } else if (g->type == STREAM_GROUP_IAMF_MIX_PRESENTATION) {
        auto *mp = static_cast<IAMFMixPresentation *>(g->params);
        for (unsigned i = 0; i < mp->nb_submixes; i++)
            free_submix(mp->submixes[i]);
        mem_free(mp->submixes);
        dict_free(&mp->annotations);
    } else if (g->type == STREAM_GROUP_TILE_GRID) {
        auto *grid = static_cast<TileGrid *>(g->params);
        side_data_array_free(&grid->coded_side_data, &grid->nb_coded_side_data);
    }
    // The records themselves are single blocks.
    mem_freep(&g->params);
}
