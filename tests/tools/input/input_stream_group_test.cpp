/*
 * Checks how a container's tile grid becomes a filtergraph description that joins its tiles, and
 * how the group records of an input are built, discarded and weighed against ordinary video
 * streams. GridContainer supplies a bare container for the description tests. GroupedInput wraps
 * one in a hand-made input file for the record tests, where records must be added before unused
 * groups are discarded. The selection tests run whole command lines against fake inputs and look
 * at what was mapped.
 */
#include "tools/input/input_stream_group.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/format_context.h"
#include "format/stream_group.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "tools/input/input_file.h"
#include "util/error.h"
#include "util/mem.h"

namespace {

using zm::test::FakeInputs;
using zm::test::TempDir;
using zm::test::video;

// A container with `n` streams whose group 0 is a tile grid over all of them.
struct GridContainer {
    // The context is the only thing the destructor frees; the group is created inside it and is
    // not released separately.
    FormatContext *ctx = format_alloc_context();
    StreamGroup *grid_group = nullptr;

    // Streams join the group in reverse: with n = 4, group stream 0 is container stream 3. A
    // mix-up of the two numberings therefore shows in the expected pad labels.
    explicit GridContainer(unsigned n)
    {
        for (unsigned i = 0; i < n; i++)
            new_stream(ctx);
        grid_group = new_stream_group(ctx, STREAM_GROUP_TILE_GRID, nullptr);
        // Tiles listed in the group's own order, which need not be the streams' order.
        for (unsigned i = n; i-- > 0;)
            stream_group_add_stream(grid_group, ctx->streams[i]);
    }
    ~GridContainer() { format_free_context(ctx); }

    // The grid is handed to the group, and the returned pointer is only for filling it in. Call
    // this once per container, as a second call would overwrite the pointer to the first grid.
    TileGrid *set_grid(unsigned tiles)
    {
        TileGrid *grid = tile_grid_alloc(tiles);
        grid_group->params = grid;
        return grid;
    }

    // Folds both outcomes into one string, so a test compares either the description or "error N".
    // The text is read only when the call succeeded.
    std::string desc(int file_index = 0)
    {
        char *text = nullptr;
        int ret = zm::detail::tile_grid_graph_desc(nullptr, file_index, grid_group, &text);
        std::string s = ret < 0 ? "error " + std::to_string(ret) : text;
        mem_free(text);
        return s;
    }
};

TEST(TileGridGraph, DescriptionJoinsEveryTile)
{
    GridContainer c(4);
    TileGrid *grid = c.set_grid(4);
    // Column is i % 2 and row is i / 2, so tile 3 lands at 512_512. Its idx of 3 is a position in
    // the group, which is container stream 0 and gives the label g:0:0.
    for (unsigned i = 0; i < 4; i++)
        grid->tiles[i] = {i, int(i % 2) * 512, int(i / 2) * 512};
    grid->coded_width = grid->width = 1024;
    grid->coded_height = grid->height = 1024;
    // Bytes 0 to 2 form the fill colour and byte 3 the opacity after the @. Byte 2 is left
    // untouched and appears as 00.
    grid->background[0] = 0x10;
    grid->background[1] = 0xAB;
    grid->background[3] = 0xFF;
    EXPECT_EQ(c.desc(2), "[2:g:0:3][2:g:0:2][2:g:0:1][2:g:0:0]xstack=inputs=4:layout="
                         "0_0|512_0|0_512|512_512:fill=0x10AB00@0xFF[2:g:0]");

    // A visible picture smaller than the coded canvas is cut out of it.
    grid->width = 1000;
    grid->height = 750;
    grid->horizontal_offset = 8;
    grid->vertical_offset = 4;
    EXPECT_EQ(c.desc(), "[0:g:0:3][0:g:0:2][0:g:0:1][0:g:0:0]xstack=inputs=4:layout="
                        "0_0|512_0|0_512|512_512:fill=0x10AB00@0xFF,crop=w=1000:h=750:x=8:y=4"
                        "[0:g:0]");
}

TEST(TileGridGraph, SingleTileHasNoSeparator)
{
    GridContainer c(1);
    TileGrid *grid = c.set_grid(1);
    // Visible and coded sizes are equal, so no crop is appended. The untouched tile and background
    // give 0_0 and a zero fill.
    grid->coded_width = grid->width = 64;
    grid->coded_height = grid->height = 48;
    EXPECT_EQ(c.desc(), "[0:g:0:0]xstack=inputs=1:layout=0_0:fill=0x000000@0x00[0:g:0]");
}

TEST(TileGridGraph, GridsWithoutUsableTilesAreADemuxerBug)
{
    const std::string bug = "A demuxer exported an invalid tile group stream group. This is a "
                            "bug, please report it.\n";
    GridContainer no_params(2);
    GridContainer no_tiles(2);
    no_tiles.set_grid(0);
    GridContainer stray(2);
    // The group has streams 0 and 1, so index 2 is the first one out of range.
    stray.set_grid(1)->tiles[0].idx = 2; // past the group's streams
    for (GridContainer *c : {&no_params, &no_tiles, &stray}) {
        // A new capture for each container lets the whole log be compared with exactly one
        // message.
        LogCapture log;
        EXPECT_EQ(c->desc(), "error " + std::to_string(ERR_BUG));
        EXPECT_EQ(log.str(), bug);
    }
}

// An input whose container has a tile grid (group 0) and a track reference (group 1).
struct GroupedInput {
    GridContainer c{3};
    InputFile *f = static_cast<InputFile *>(mem_allocz(sizeof(InputFile)));
    // The streams live in this struct and f->streams only points at them, so the destructor frees
    // the group records, their array and `f`, but no stream. The container goes last, after the
    // destructor's body.
    InputStream streams[3] = {};
    InputStream *stream_ptrs[3] = {&streams[0], &streams[1], &streams[2]};

    GroupedInput()
    {
        TileGrid *grid = c.set_grid(2);
        // Tiles 0 and 1 are group positions, hence container streams 2 and 1. Stream 0 belongs to
        // the grid group as well but has no tile.
        grid->tiles[0] = {0, 0, 0};
        grid->tiles[1] = {1, 32, 0};
        grid->width = grid->coded_width = 64;
        grid->height = grid->coded_height = 16;
        PacketSideData *matrix = side_data_array_new(
            &grid->coded_side_data, &grid->nb_coded_side_data, PKT_DATA_DISPLAYMATRIX, 36, 0);
        const int32_t unit = 1 << 30;
        // The matrix is nine 32-bit values, 36 bytes in all; byte 32 is entry 8, which the record
        // must show as display_matrix[8].
        memcpy(matrix->data + 32, &unit, sizeof unit);
        StreamGroup *tref = new_stream_group(c.ctx, STREAM_GROUP_TREF, nullptr);
        stream_group_add_stream(tref, c.ctx->streams[0]);
        f->index = 1;
        f->ctx = c.ctx;
        f->streams = stream_ptrs;
        f->nb_streams = 3;
        // Every stream starts out unused; a test clears the flag on the ones it wants used.
        for (InputStream &s : streams)
            s.discard = 1;
    }
    ~GroupedInput()
    {
        for (int i = 0; i < f->nb_stream_groups; i++)
            istg_free(&f->stream_groups[i]);
        mem_free(f->stream_groups);
        mem_free(f);
    }
};

TEST(InputStreamGroups, RecordsPerGroupWithTheGridGraph)
{
    GroupedInput in;
    ASSERT_EQ(ifile_add_stream_groups(in.f), 0);
    ASSERT_EQ(in.f->nb_stream_groups, 2);
    const InputStreamGroup *grid = in.f->stream_groups[0];
    EXPECT_STREQ(grid->name, "istg#1:0/tile_grid");
    EXPECT_STREQ(input_stream_group_class.instance_name_fn(const_cast<InputStreamGroup *>(grid)),
                 "istg#1:0/tile_grid");
    ASSERT_NE(grid->graph_desc, nullptr);
    EXPECT_STREQ(grid->graph_desc,
                 "[1:g:0:2][1:g:0:1]xstack=inputs=2:layout=0_0|32_0:fill=0x000000@0x00[1:g:0]");
    EXPECT_EQ(grid->width, 64);
    EXPECT_EQ(grid->height, 16);
    EXPECT_TRUE(grid->has_display_matrix);
    EXPECT_EQ(grid->display_matrix[8], 1 << 30);
    // A group that is not a tile grid still gets a record and a name, but no graph.
    const InputStreamGroup *tref = in.f->stream_groups[1];
    EXPECT_STREQ(tref->name, "istg#1:1/tref");
    EXPECT_EQ(tref->graph_desc, nullptr);
}

TEST(InputStreamGroups, GroupsWithoutUsedStreamsAreDiscarded)
{
    GroupedInput in;
    ASSERT_EQ(ifile_add_stream_groups(in.f), 0);
    // Only stream 1 is used: it belongs to the grid, not to the track reference.
    in.streams[1].discard = 0;
    zm::detail::discard_unused_groups(in.f);
    EXPECT_EQ(in.c.ctx->stream_groups[0]->discard, DISCARD_NONE);
    // The track reference holds only stream 0, which is still marked as discarded, so the whole
    // group is dropped.
    EXPECT_EQ(in.c.ctx->stream_groups[1]->discard, DISCARD_ALL);
}

// A tile grid competes with the file's video streams by its joined picture; the winner cannot be
// fed before filtergraphs exist, which is said rather than taking one tile instead.
TEST(InputStreamGroups, TileGridsCompeteInAutomaticVideoSelection)
{
    TempDir dir;
    {
        FakeInputs in;
        in.add({video(512, 512), video(512, 512), video(640, 480)});
        // The joined picture has 1024 * 512 = 524288 pixels against 640 * 480 = 307200, so the
        // grid wins and the run fails.
        in.add_tile_grid(0, {0, 1}, 1024, 512);
        LogCapture log;
        EXPECT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tmx"}), -ENOSYS);
        EXPECT_NE(log.str().find("Stream group #0:0 needs a filtergraph to join its tiles; "
                                 "filtergraphs are not available in this build\n"),
                  std::string::npos)
            << log.str();
    }
    {
        // The default bonus ranks a grid inside its file only: a slightly larger picture of
        // the next file wins.
        FakeInputs in;
        in.add({video(512, 512), video(512, 512)});
        // 800 * 700 = 560000 pixels is just above the grid's 524288, so a bonus carried across
        // files would change the result.
        in.add({video(800, 700)});
        in.add_tile_grid(0, {0, 1}, 1024, 512, DISPOSITION_DEFAULT);
        ASSERT_EQ(in.run({"-y", "-i", "in0", "-i", "in1", "-c", "copy", dir.path() + "/b.tmx"}), 0);
        EXPECT_EQ(in.mapped(), std::vector<std::string>{"1:0"});
    }
    {
        // A larger stream of the same file beats the grid.
        FakeInputs in;
        in.add({video(512, 512), video(512, 512), video(1920, 1080)});
        // 1920 * 1080 = 2073600 pixels is well above 524288, so stream 2 is mapped and no
        // filtergraph is needed.
        in.add_tile_grid(0, {0, 1}, 1024, 512);
        ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/c.tmx"}), 0);
        EXPECT_EQ(in.mapped(), std::vector<std::string>{"0:2"});
    }
}

} // namespace
