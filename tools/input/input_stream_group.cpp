/*
 * Mirrors the container's stream groups as records of the input. For a tile grid it also writes
 * the filtergraph text that stacks the tiles, and notes the joined picture's size and display
 * matrix. Validation, text and picture properties all happen while the record is added, so a bad
 * grid makes adding the groups fail. Later, once consumers have claimed their streams, the discard
 * flags of the streams decide which groups the container may skip.
 */
#include "tools/input/input_stream_group.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/format_context.h"
#include "format/stream_group.h"
#include "tools/input/input_file.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/text_buffer.h"

namespace {

const char *group_item_name(void *obj)
{
    return static_cast<InputStreamGroup *>(obj)->name;
}

// Tile labels "[file:g:group:stream]", the stacking filter with one offset per tile and the
// background colour, a crop when the visible picture is smaller than the coded canvas, and the
// output label "[file:g:group]".
void write_tile_graph(TextBuffer *tb, int file_index, const StreamGroup *stg,
                      const TileGrid *grid)
{
    // A tile's idx counts within the group, while the label needs the stream's index in the
    // container. With file 0, group 1 and a tile whose idx 2 is container stream 5, the label is
    // "[0:g:1:5]".
    for (unsigned i = 0; i < grid->nb_tiles; i++)
        text_buffer_printf(tb, "[%d:g:%u:%d]", file_index, stg->index,
                           stg->streams[grid->tiles[i].idx]->index);
    text_buffer_printf(tb, "xstack=inputs=%u:layout=", grid->nb_tiles);
    // The last tile is left out because a "|" follows each offset here. Two tiles at (0,0) and
    // (512,0) give "0_0|" from the loop and "512_0" after it. Taking nb_tiles - 1 relies on the
    // caller having refused an empty grid.
    for (unsigned i = 0; i + 1 < grid->nb_tiles; i++)
        text_buffer_printf(tb, "%d_%d|", grid->tiles[i].horizontal, grid->tiles[i].vertical);
    const TileGridTile &last = grid->tiles[grid->nb_tiles - 1];
    const uint8_t *bg = grid->background;
    text_buffer_printf(tb, "%d_%d:fill=0x%02X%02X%02X@0x%02X", last.horizontal, last.vertical,
                       bg[0], bg[1], bg[2], bg[3]);
    if (grid->coded_width != grid->width || grid->coded_height != grid->height)
        text_buffer_printf(tb, ",crop=w=%d:h=%d:x=%d:y=%d", grid->width, grid->height,
                           grid->horizontal_offset, grid->vertical_offset);
    text_buffer_printf(tb, "[%d:g:%u]", file_index, stg->index);
}

// Must pass before the graph is written, since the writer indexes the group's streams with each
// idx unchecked.
bool tiles_are_valid(const StreamGroup *stg, const TileGrid *grid)
{
    if (!grid || !grid->nb_tiles)
        return false;
    for (unsigned i = 0; i < grid->nb_tiles; i++)
        if (grid->tiles[i].idx >= stg->nb_streams)
            return false;
    return true;
}

int setup_tile_grid(InputStreamGroup *g)
{
    // This call comes first because it also validates the grid; the reads of params below depend
    // on that.
    int ret = zm::detail::tile_grid_graph_desc(g, g->file->index, g->stg, &g->graph_desc);
    if (ret < 0)
        return ret;
    const auto *grid = static_cast<const TileGrid *>(g->stg->params);
    g->width = grid->width;
    g->height = grid->height;
    const PacketSideData *sd = side_data_array_get(grid->coded_side_data,
                                                   grid->nb_coded_side_data, PKT_DATA_DISPLAYMATRIX);
    // A block shorter than nine 32-bit values, 36 bytes, is ignored, so the copy never reads past
    // its end.
    if (sd && sd->size >= sizeof g->display_matrix) {
        g->has_display_matrix = 1;
        memcpy(g->display_matrix, sd->data, sizeof g->display_matrix);
    }
    return 0;
}

int add_group(InputFile *f, StreamGroup *stg)
{
    auto *g = static_cast<InputStreamGroup *>(mem_allocz(sizeof(InputStreamGroup)));
    if (!g)
        return -ENOMEM;
    g->av_class = &input_stream_group_class;
    g->file = f;
    g->index = int(stg->index);
    g->stg = stg;
    const char *kind = stream_group_type_name(stg->type);
    snprintf(g->name, sizeof g->name, "istg#%d:%d/%s", f->index, g->index, kind ? kind : "unknown");
    // The record is stored in the input before the grid setup that can fail, so on an error it is
    // still reachable through f. There is no bounds check: the array has one slot per container
    // group and this runs once for each.
    f->stream_groups[f->nb_stream_groups++] = g;
    return stg->type == STREAM_GROUP_TILE_GRID ? setup_tile_grid(g) : 0;
}

} // namespace

const Class input_stream_group_class = {
    .name = "InputStreamGroup",
    .instance_name_fn = group_item_name,
    .default_category = CLASS_CATEGORY_DEMUXER,
};

int ifile_add_stream_groups(InputFile *f)
{
    unsigned n = f->ctx->nb_stream_groups;
    if (!n)
        return 0;
    f->stream_groups = static_cast<InputStreamGroup **>(mem_calloc(n, sizeof(InputStreamGroup *)));
    if (!f->stream_groups)
        return -ENOMEM;
    for (unsigned i = 0; i < n; i++)
        if (int ret = add_group(f, f->ctx->stream_groups[i]); ret < 0)
            return ret;
    return 0;
}

// Frees the description and the record and clears the caller's pointer. The StreamGroup itself is
// left alone.
void istg_free(InputStreamGroup **pg)
{
    if (!*pg)
        return;
    mem_free((*pg)->graph_desc);
    mem_freep(pg);
}

namespace zm::detail {

int tile_grid_graph_desc(void *logctx, int file_index, const StreamGroup *stg, char **out)
{
    const auto *grid = static_cast<const TileGrid *>(stg->params);
    if (!tiles_are_valid(stg, grid)) {
        log_message(logctx, LOG_FATAL,
                    "A demuxer exported an invalid tile group stream group. This is a bug, please "
                    "report it.\n");
        return ERR_BUG;
    }
    TextBuffer tb;
    text_buffer_init(&tb, 0, TEXT_BUFFER_UNLIMITED);
    write_tile_graph(&tb, file_index, stg, grid);
    // The buffer has no size limit, so an incomplete text means an allocation failed. Finalizing
    // with a null output just releases it.
    if (!text_buffer_is_complete(&tb)) {
        text_buffer_finalize(&tb, nullptr);
        return -ENOMEM;
    }
    return text_buffer_finalize(&tb, out);
}

// Call it after outputs and filtergraphs have taken their streams, because it reads the discard
// flag that a consumer clears. One used stream keeps the whole group.
void discard_unused_groups(InputFile *f)
{
    for (int i = 0; i < f->nb_stream_groups; i++) {
        StreamGroup *stg = f->stream_groups[i]->stg;
        bool used = false;
        for (unsigned s = 0; s < stg->nb_streams && !used; s++) {
            const int idx = stg->streams[s]->index;
            // A container stream with no record in the input counts as unused; the bound check
            // also keeps the lookup inside the array.
            used = idx < f->nb_streams && !f->streams[idx]->discard;
        }
        stg->discard = used ? DISCARD_NONE : DISCARD_ALL;
    }
}

} // namespace zm::detail
