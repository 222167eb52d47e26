/*
 * Checks stream groups from three sides: the mapping between type numbers and names, the memory
 * layout of a tile grid, and the helpers that add IAMF records to a group. Groups are created
 * inside a FormatContext, and freeing that context ends the tests that use one, so records hung on
 * a group are not freed separately. The helpers signal refusal with a null pointer, while name
 * lookup and option setting return a negative error code.
 */
#include <gtest/gtest.h>

#include <climits>

#include "format/format_context.h"
#include "format/stream_group.h"
#include "util/error.h"
#include "util/opt/opt.h"

namespace {

TEST(StreamGroup, KindNamesRoundTrip)
{
    // Counting by integer relies on the type values being contiguous between these two ends; a gap
    // would give a null name and stop the test.
    for (int type = STREAM_GROUP_IAMF_AUDIO_ELEMENT; type <= STREAM_GROUP_LAYERED; type++) {
        const char *name = stream_group_type_name(type);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(stream_group_type_from_name(name), type);
    }
    EXPECT_STREQ(stream_group_type_name(STREAM_GROUP_TILE_GRID), "tile_grid");
    EXPECT_EQ(stream_group_type_name(0), nullptr);
    EXPECT_EQ(stream_group_type_from_name("nosuch"), -EINVAL);
    EXPECT_EQ(stream_group_type_from_name(nullptr), -EINVAL);
}

TEST(StreamGroup, TileGridIsOneBlock)
{
    TileGrid *grid = tile_grid_alloc(3);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->nb_tiles, 3u);
    // The tile array starts right behind the header, so a single free releases both.
    EXPECT_EQ(reinterpret_cast<void *>(grid->tiles), reinterpret_cast<void *>(grid + 1));
    grid->tiles[2] = {2, 512, 0};
    // The context frees the record with the group.
    FormatContext *ctx = format_alloc_context();
    StreamGroup *g = new_stream_group(ctx, STREAM_GROUP_TILE_GRID, nullptr);
    ASSERT_NE(g, nullptr);
    g->params = grid;
    format_free_context(ctx);
    EXPECT_EQ(tile_grid_alloc(UINT_MAX), nullptr);
}

TEST(StreamGroup, IamfRecordsBelongToTheirKind)
{
    FormatContext *ctx = format_alloc_context();
    StreamGroup *element = new_stream_group(ctx, STREAM_GROUP_IAMF_AUDIO_ELEMENT, nullptr);
    StreamGroup *mix = new_stream_group(ctx, STREAM_GROUP_IAMF_MIX_PRESENTATION, nullptr);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(mix, nullptr);
    IAMFLayer *layer = iamf_audio_element_add_layer(element);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(opt_set(layer, "ch_layout", "5.1", 0), 0);
    EXPECT_EQ(layer->ch_layout.nb_channels, 6);
    EXPECT_EQ(opt_set(layer, "output_gain", "40000", 0), -ERANGE);
    IAMFParamDefinition *demix = iamf_audio_element_param(element, true);
    ASSERT_NE(demix, nullptr);
    // The first call creates the definition and a repeated call returns the same one; the flag
    // picks between two separate definitions.
    EXPECT_EQ(iamf_audio_element_param(element, true), demix);
    EXPECT_NE(iamf_audio_element_param(element, false), demix);
    // Records of one kind cannot be added to a group of another.
    EXPECT_EQ(iamf_audio_element_add_layer(mix), nullptr);
    EXPECT_EQ(iamf_mix_presentation_add_submix(element), nullptr);
    IAMFSubmix *submix = iamf_mix_presentation_add_submix(mix);
    ASSERT_NE(submix, nullptr);
    EXPECT_EQ(iamf_submix_add_element(submix, 7), 0);
    ChannelLayout stereo = {};
    ASSERT_EQ(layout_from_string(&stereo, "stereo"), 0);
    EXPECT_EQ(iamf_submix_add_layout(submix, &stereo), 0);
    EXPECT_EQ(submix->nb_elements, 1u);
    EXPECT_EQ(submix->nb_layouts, 1u);
    format_free_context(ctx);
}

} // namespace
