// The stream groups of an input as the transcoder sees them ("istg#%d:%d/%s"). A tile grid (one
// picture coded as several tile streams) gets the description of the complex filtergraph that
// puts its tiles back together; the graph is made from it like any "-filter_complex" graph.
#pragma once

#include <cstdint>

#include "util/class.h"

struct StreamGroup;
struct InputFile;

struct InputStreamGroup {
    const Class *av_class;
    InputFile *file;
    int index;
    char name[64];
    StreamGroup *stg;

    // Tile grids: the joining graph's description (owned), or null for other kinds.
    char *graph_desc;
    // What the joining graph's output gives.
    int width, height;
    int has_display_matrix;
    int32_t display_matrix[9];
};

extern const Class input_stream_group_class;

// Creates the records of every group of the input's container, in order. 0 or an error; a tile
// grid without tiles is ERR_BUG.
int ifile_add_stream_groups(InputFile *f);
void istg_free(InputStreamGroup **g);

namespace zm::detail {
// The filtergraph description joining the tiles of `stg`, a tile grid of input `file_index`.
// *out gets an owned text (mem_free).
int tile_grid_graph_desc(void *logctx, int file_index, const StreamGroup *stg, char **out);
// Before reading: groups none of whose streams is used are marked discarded in the container.
void discard_unused_groups(InputFile *f);
} // namespace zm::detail
