// Stream-group kinds by name, and the parameter records of the kinds that carry one: the tile
// grid (one picture coded as several tile streams), the IAMF audio element and mix presentation,
// and layered video (a base stream with an enhancement stream). A group owns its record;
// stream_group_params_free releases it by kind.
#pragma once

#include <cstdint>

#include "codec/packet/packet_side_data.h"
#include "format/format_context.h"
#include "util/audio/channel_layout.h"

// The kind's name as users write it ("iamf_audio_element", "tile_grid", ...), or null.
const char *stream_group_type_name(int type);
// The kind of a name, or -EINVAL.
int stream_group_type_from_name(const char *name);

struct TileGridTile {
    unsigned idx; // into the group's streams
    int horizontal, vertical;
};

struct TileGrid {
    unsigned nb_tiles;
    TileGridTile *tiles; // in the same allocation as the record
    int coded_width, coded_height;
    // The visible part of the coded canvas.
    int horizontal_offset, vertical_offset;
    int width, height;
    uint8_t background[4]; // R, G, B, A
    // Side data of the whole picture (a display matrix, light levels, ...), owned.
    PacketSideData *coded_side_data;
    int nb_coded_side_data;
};

// A zeroed grid with room for `nb_tiles` tiles, as one block; null when out of memory or
// when the count is too large.
TileGrid *tile_grid_alloc(unsigned nb_tiles);

// A parameter block (demixing or reconstruction gain) of an audio element.
struct IAMFParamDefinition {
    const Class *av_class;
    unsigned parameter_id;
    unsigned parameter_rate;
    unsigned duration;
    unsigned constant_subblock_duration;
};

struct IAMFLayer {
    const Class *av_class;
    ChannelLayout ch_layout;
    int output_gain_flags;
    int output_gain;
    int ambisonics_mode;
};

struct IAMFAudioElement {
    IAMFLayer **layers;
    unsigned nb_layers;
    IAMFParamDefinition *demixing_info;
    IAMFParamDefinition *recon_gain_info;
};

// One audio element group mixed, by its identifier.
struct IAMFSubmixElement {
    int64_t audio_element_id;
    Dictionary *annotations;
};

inline constexpr int IAMF_LAYOUT_LOUDSPEAKERS = 2;
inline constexpr int IAMF_LAYOUT_BINAURAL = 3;

// A layout the mix is rendered for.
struct IAMFSubmixLayout {
    int type; // IAMF_LAYOUT_*
    ChannelLayout sound_system;
};

struct IAMFSubmix {
    const Class *av_class;
    IAMFSubmixElement *elements;
    unsigned nb_elements;
    IAMFSubmixLayout *layouts;
    unsigned nb_layouts;
    double default_mix_gain;
};

struct IAMFMixPresentation {
    Dictionary *annotations;
    IAMFSubmix **submixes;
    unsigned nb_submixes;
};

// STREAM_GROUP_LCEVC and STREAM_GROUP_LAYERED: a base stream and an enhancement stream.
struct LayeredVideo {
    unsigned enhancement_index; // position of the enhancement stream in the group
    int width, height;
};

extern const Class iamf_layer_class;
extern const Class iamf_param_definition_class;
extern const Class iamf_submix_class;

// Each adds a record with its option defaults to the group's record (created on first use);
// null when out of memory or when the group is of another kind.
IAMFLayer *iamf_audio_element_add_layer(StreamGroup *g);
IAMFParamDefinition *iamf_audio_element_param(StreamGroup *g, bool demixing);
IAMFSubmix *iamf_mix_presentation_add_submix(StreamGroup *g);
// 0 or -ENOMEM.
int iamf_submix_add_element(IAMFSubmix *s, int64_t audio_element_id);
// A loudspeaker layout.
int iamf_submix_add_layout(IAMFSubmix *s, const ChannelLayout *layout);

// Frees the group's record according to its kind and clears `params`.
void stream_group_params_free(StreamGroup *g);
