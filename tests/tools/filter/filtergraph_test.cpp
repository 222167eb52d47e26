// The real graph a tool filtergraph builds for its inputs: the crop and rotation filters put in
// front of the description, and the picture size that comes out.
#include "tools/filter/filtergraph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/buffer/buffersink.h"
#include "filter/filter.h"
#include "tools/input/input_side_data.h"
#include "tools/pipeline/scheduler.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// A zero size means that no graph was built, which fails the size checks of the tests.
struct Built {
    std::vector<std::string> inserted; // filters between the source and the description
    int width = 0, height = 0;
};

// Configures "null" for a 64x48 input prepared by `prepare`.
template <typename F>
Built configure(F prepare)
{
    Built b;
    Scheduler *sch = scheduler_create();
    FilterGraph *fg = nullptr;
    EXPECT_EQ(fg_create_complex(&fg, "null", sch, 0), 0);
    InputFilter *ifp = fg->inputs[0];
    ifp->format = PIX_FMT_YUV420P;
    ifp->width = 64;
    ifp->height = 48;
    ifp->sample_aspect_ratio = {1, 1};
    ifp->time_base = {1, 25};
    // These two values leave both ends open, so no trim filter joins the inserted ones.
    ifp->opts.trim_start_us = NOPTS;
    ifp->opts.trim_end_us = INT64_MAX;
    snprintf(ifp->opts.name, sizeof ifp->opts.name, "0:0");
    // Runs after the defaults and before the graph is built, so a test can override any input
    // property.
    prepare(ifp);
    EXPECT_EQ(fg_configure(fg), 0);
    if (fg->graph) {
        for (unsigned i = 0; i < fg->graph->nb_filters; i++) {
            const FilterContext *f = fg->graph->filters[i];
            const std::string kind = f->filter->name;
            // Skips the end points, the description's own "null" and the format filter. What
            // remains was added for the input and is recorded as filter@instance in graph order.
            if (kind != "buffer" && kind != "buffersink" && kind != "null" && kind != "format")
                b.inserted.push_back(kind + "@" + f->name);
        }
        // "null" leaves the size alone, so a change at the sink comes from the inserted filters.
        b.width = buffersink_get_w(fg->outputs[0]->sink);
        b.height = buffersink_get_h(fg->outputs[0]->sink);
    }
    fg_free(&fg);
    scheduler_destroy(&sch);
    return b;
}

TEST(FilterGraphInput, ContainerCropComesFirst)
{
    Built b = configure([](InputFilter *ifp) {
        ifp->opts.flags |= IFILTER_FLAG_CROP;
        ifp->opts.crop_left = 4;
        ifp->opts.crop_right = 2;
        ifp->opts.crop_top = 2;
        ifp->opts.crop_bottom = 6;
    });
    EXPECT_EQ(b.inserted, std::vector<std::string>{"crop@crop"});
    // The margins come off both sides: 64 - 4 - 2 = 58 wide and 48 - 2 - 6 = 40 high.
    EXPECT_EQ(b.width, 58);
    EXPECT_EQ(b.height, 40);
}

TEST(FilterGraphInput, DisplayMatrixPicksTheTurningFilters)
{
    // Quarter turns, with or without a flip, need one transpose and swap 64x48 to 48x64. A half
    // turn becomes two flips, a lone mirror one flip, and other angles use rotate, which keeps the
    // size. The identity matrix inserts nothing.
    struct Case {
        double degrees;
        bool hflip, vflip;
        std::vector<std::string> filters;
        int width, height;
    } const cases[] = {
        {-90, false, false, {"transpose@transpose"}, 48, 64},
        {90, false, false, {"transpose@transpose"}, 48, 64},
        {-90, true, false, {"transpose@transpose"}, 48, 64},
        {180, false, false, {"hflip@hflip", "vflip@vflip"}, 64, 48},
        {0, true, false, {"hflip@hflip"}, 64, 48},
        {0, false, true, {"vflip@vflip"}, 64, 48},
        {-30, false, false, {"rotate@rotate"}, 64, 48},
        {0, false, false, {}, 64, 48},
    };
    for (const Case &c : cases) {
        Built b = configure([&](InputFilter *ifp) {
            ifp->opts.flags |= IFILTER_FLAG_AUTOROTATE;
            ifp->has_displaymatrix = 1;
            ASSERT_TRUE(display_matrix_make(ifp->displaymatrix, c.degrees, c.hflip, c.vflip));
        });
        EXPECT_EQ(b.inserted, c.filters) << c.degrees << " " << c.hflip << c.vflip;
        EXPECT_EQ(b.width, c.width) << c.degrees;
        EXPECT_EQ(b.height, c.height) << c.degrees;
    }
    // Without autorotation the matrix is left to the consumer.
    Built b = configure([](InputFilter *ifp) {
        // Only the matrix is set here, not the autorotate flag, so the same -90 degrees that gave
        // a transpose above must leave the graph and the width of 64 untouched.
        ifp->has_displaymatrix = 1;
        display_matrix_make(ifp->displaymatrix, -90, false, false);
    });
    EXPECT_TRUE(b.inserted.empty());
    EXPECT_EQ(b.width, 64);
}

} // namespace
