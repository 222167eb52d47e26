// The parameter records of stream groups, one per kind: IAMF audio elements and mix
// presentations, tile grids, and layered video (a base stream with an enhancement stream).
// new_stream_group allocates the record of its kind into `params`; the context frees it.
#pragma once

#include <cstdint>

#include "codec/packet_side_data.h"
#include "util/channel_layout.h"
#include "util/dict.h"

struct IamfLayer {
    ChannelLayout ch_layout;
};

// STREAM_GROUP_IAMF_AUDIO_ELEMENT: the layers, each adding channels to the one before.
struct IamfAudioElement {
    IamfLayer *layers; // mem_alloc'd array
    unsigned nb_layers;
};

struct IamfSubmixElement {
    unsigned audio_element_id; // the id of an audio-element group
    Dictionary *annotations;
};

inline constexpr int IAMF_LAYOUT_LOUDSPEAKERS = 2;
inline constexpr int IAMF_LAYOUT_BINAURAL = 3;

struct IamfSubmixLayout {
    int type;
    ChannelLayout sound_system;
};

struct IamfSubmix {
    IamfSubmixElement *elements;
    unsigned nb_elements;
    IamfSubmixLayout *layouts;
    unsigned nb_layouts;
};

// STREAM_GROUP_IAMF_MIX_PRESENTATION.
struct IamfMixPresentation {
    Dictionary *annotations;
    IamfSubmix *submixes;
    unsigned nb_submixes;
};

struct TileGridOffset {
    unsigned idx; // position of the tile's stream in the group
    int horizontal, vertical;
};

// STREAM_GROUP_TILE_GRID: tiles composed into one picture of width x height.
struct TileGrid {
    unsigned nb_tiles;
    int coded_width, coded_height;
    TileGridOffset *offsets; // nb_tiles entries
    uint8_t background[4];
    int horizontal_offset, vertical_offset;
    int width, height;
    PacketSideData *coded_side_data;
    int nb_coded_side_data;
};

// STREAM_GROUP_LCEVC and STREAM_GROUP_LAYERED: a base stream and an enhancement stream.
struct LayeredVideo {
    unsigned enhancement_index; // position of the enhancement stream in the group
    int width, height;
};

namespace zm::detail {
// The zeroed record of a kind (null for kinds without one, or on allocation failure: *failed).
void *stream_group_params_alloc(int type, bool *failed);
void stream_group_params_free(int type, void *params);
} // namespace zm::detail
