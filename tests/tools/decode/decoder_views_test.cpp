/*
 * Tests how requests for views of a multi-view stream become numbered decoder outputs, and how
 * those outputs are tied to the views the stream really has. Requests come first and are taken
 * without knowing the stream; format negotiation then matches them with the available views, sets
 * the codec's view_ids option and fills the view map, or fails. After that the buffer hook puts a
 * mask of outputs on each frame, with one bit per output, and routing reads it back. The tests
 * drive these steps by hand with a fake codec, so no packet is decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_par.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/decode/multiview_codec.h"
#include "tools/decode/decoder.h"
#include "tools/decode/decoder_hw.h"
#include "tools/pipeline/scheduler.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"

namespace {

using zm_test::multiview_codec;
using zm_test::multiview_stream;

ViewSpecifier parse(const char *text)
{
    ViewSpecifier vs;
    // A fatal assertion can't be used in a function that returns a value, so a bad specifier is
    // reported here and the test goes on.
    EXPECT_EQ(parse_view_specifier(&text, &vs), 0) << text;
    return vs;
}

// A decoder of the fake multi-view codec (or another) registered with an unstarted scheduler.
struct ViewDecoder {
    Scheduler *sch = scheduler_create();
    Decoder *dp = nullptr;

    explicit ViewDecoder(const char *ids, const char *positions = nullptr,
                         const char *view_ids = nullptr, const Codec *codec = &multiview_codec)
    {
        // The fake codec's stream is described by a global that is cleared again at the end of the
        // constructor. It has to be set before dec_open, since the codec takes it in while it is
        // being opened.
        multiview_stream = {ids, positions};
        CodecParameters *par = zm_test::gray_params();
        Dictionary *opts = nullptr;
        if (view_ids)
            dict_set(&opts, "view_ids", view_ids, 0);
        DecoderOptions o{};
        o.codec = codec;
        o.name = "0:0";
        EXPECT_GE(dec_open(&dp, par, {1, 25}, &opts, &o, sch), 0);
        dict_free(&opts);
        codec_parameters_free(&par);
        multiview_stream = {};
    }
    ~ViewDecoder()
    {
        dec_free(&dp);
        scheduler_destroy(&sch);
    }
    int request(const char *spec, unsigned *out = nullptr)
    {
        SchedulerNode src{};
        ViewSpecifier vs = spec ? parse(spec) : ViewSpecifier{VIEW_SPECIFIER_TYPE_NONE, 0};
        // A null specifier asks for the decoder's output without naming a view. The output number
        // is passed on only on success, so after a failure the caller's variable keeps its old
        // value.
        int ret = dec_request_view(dp, spec ? &vs : nullptr, &src);
        if (ret >= 0 && out)
            *out = src.idx_stream;
        return ret;
    }
    int negotiate()
    {
        // Offers a single software format, so the outcome depends on the view selection that runs
        // as part of negotiation.
        const int fmts[] = {PIX_FMT_GRAY, -1};
        return dec_get_format(dp->dec_ctx, fmts);
    }
    std::string view_ids()
    {
        char *text = nullptr;
        // The option belongs to the codec, not to the context, so the search has to include the
        // children. The text returned is the caller's to free.
        EXPECT_EQ(opt_get(dp->dec_ctx, "view_ids", SEARCH_CHILDREN, &text), 0);
        std::string s = text ? text : "";
        mem_free(text);
        return s;
    }
};

TEST(DecoderViews, RequestsShareOutputsPerDistinctView)
{
    ViewDecoder d("10,20");
    unsigned out = 99;
    EXPECT_EQ(d.request(nullptr, &out), 0);
    EXPECT_EQ(out, 0u);
    // No specifier is the view with index 0.
    EXPECT_EQ(d.request("vidx:0", &out), 0);
    EXPECT_EQ(out, 0u);
    // Outputs are numbered in the order in which distinct views are first asked for; a repeated
    // request gets the number it had before.
    EXPECT_EQ(d.request("view:20", &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(d.request("view:all", &out), 0);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(d.request("view:20", &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(d.dp->nb_views_requested, 3);

    // Three requests are in place, so ids from 100 on take outputs 3 to 63. The limit of 64 fits
    // the uint64_t masks, which have one bit for each output.
    for (unsigned id = 100; d.dp->nb_views_requested < DEC_MAX_VIEW_REQUESTS; id++)
        ASSERT_EQ(d.request(("view:" + std::to_string(id)).c_str(), &out), 0);
    EXPECT_EQ(out, 63u);
    LogCapture log;
    EXPECT_EQ(d.request("view:5000"), -EINVAL);
    EXPECT_NE(log.str().find("Too many view specifiers\n"), std::string::npos);
    // One already requested still has its output.
    EXPECT_EQ(d.request("view:all", &out), 0);
    EXPECT_EQ(out, 2u);
}

TEST(DecoderViews, ManualViewIdsRefuseSpecifiers)
{
    LogCapture log(LOG_WARNING);
    ViewDecoder d("10,20", nullptr, "20");
    EXPECT_NE(log.str().find("Manually selecting views with -view_ids is not recommended, use "
                             "view specifiers instead\n"),
              std::string::npos);
    unsigned out = 99;
    // A request that names no view doesn't conflict with the manual choice, so it still gets
    // output 0.
    EXPECT_EQ(d.request(nullptr, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(d.request("view:20"), -EINVAL);
    EXPECT_NE(log.str().find("Manually selecting views with -view_ids cannot be combined with "
                             "view selection via stream specifiers. It is strongly recommended "
                             "you always use stream specifiers only.\n"),
              std::string::npos);
    // The user's choice reaches the decoder untouched.
    EXPECT_EQ(d.negotiate(), PIX_FMT_GRAY);
    EXPECT_EQ(d.view_ids(), "20");
}

TEST(DecoderViews, NegotiationChoosesTheRequestedViews)
{
    // Bit n of a mask stands for output n, which belongs to the nth request. In the third case
    // vpos:right is output 0 and view:all is output 1: view 10 goes to the second only, mask 2,
    // and view 20 goes to both, mask 1 + 2 = 3. Views that nobody asked for are left out of the
    // map, as in the first case.
    struct Case {
        const char *ids;
        const char *positions;
        std::vector<const char *> requests;
        const char *view_ids;
        std::vector<uint64_t> masks; // per chosen view, in stream order
    } cases[] = {
        {"10,20", "1,2", {"vidx:1"}, "20", {1}},
        {"10,20", "1,2", {"view:10", "vpos:right"}, "10,20", {1, 2}},
        {"10,20", "1,2", {"vpos:right", "view:all"}, "10,20", {2, 3}},
        // Without view information the stream is one view, id 0.
        {nullptr, nullptr, {"vidx:0"}, "0", {1}},
    };
    for (const Case &c : cases) {
        ViewDecoder d(c.ids, c.positions);
        for (const char *r : c.requests)
            ASSERT_EQ(d.request(r), 0);
        EXPECT_EQ(d.negotiate(), PIX_FMT_GRAY) << c.requests[0];
        EXPECT_EQ(d.view_ids(), c.view_ids);
        ASSERT_EQ(d.dp->nb_view_map, int(c.masks.size()));
        for (size_t i = 0; i < c.masks.size(); i++)
            EXPECT_EQ(d.dp->view_map[i].out_mask, c.masks[i]) << c.view_ids << " " << i;
    }
}

TEST(DecoderViews, UnavailableViewsFailNegotiation)
{
    // Holds the ids 0 to 31. The table below keeps a pointer into this string, so it must live,
    // unchanged, as long as the table.
    std::string many;
    for (int i = 0; i < 32; i++)
        many += (i ? "," : "") + std::to_string(i);
    const Codec *rawvideo = find_decoder(CODEC_ID_RAWVIDEO);
    ASSERT_NE(rawvideo, nullptr);
    struct Case {
        const char *ids;
        const char *positions;
        const char *request;
        const char *message;
        const Codec *codec = &multiview_codec;
    } cases[] = {
        {"10,20", "1,2", "vidx:2",
         "View with index 2 requested, but only 2 views available in current video sequence "
         "(more views may or may not be available in later sequences).\n"},
        {"10,20", "1,2", "view:7",
         "View with ID 7 requested, but is not available in the video sequence\n"},
        // Positions the decoder does not report are not known.
        {"10,20", nullptr, "vpos:left",
         "View position 'left' requested, but is not available in the video sequence\n"},
        {many.c_str(), nullptr, "vidx:0", "Too many views in video: 32\n"},
        {nullptr, nullptr, "vidx:0",
         "Multiview decoding requested, but decoder 'rawvideo' does not support it\n", rawvideo},
    };
    for (const Case &c : cases) {
        ViewDecoder d(c.ids, c.positions, nullptr, c.codec);
        // The request itself succeeds even for a view the stream lacks; only negotiation can tell.
        ASSERT_EQ(d.request(c.request), 0);
        LogCapture log;
        EXPECT_EQ(d.negotiate(), -1) << c.request;
        EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        EXPECT_NE(log.str().find("Error setting up multiview decoding: "), std::string::npos);
        EXPECT_EQ(d.dp->nb_view_map, 0);
    }
}

TEST(DecoderViews, BufferHookCarriesTheViewsOutputsUntilRouting)
{
    ViewDecoder d("10,20", "1,2");
    ASSERT_EQ(d.request("view:10"), 0);
    ASSERT_EQ(d.request("vpos:right"), 0);
    ASSERT_EQ(d.request("view:all"), 0);
    ASSERT_EQ(d.negotiate(), PIX_FMT_GRAY);
    for (int id : {10, 20}) {
        Frame *f = frame_alloc();
        f->format = PIX_FMT_GRAY;
        f->width = 4;
        f->height = 2;
        // The hook finds the view through this side data, so it must be on the frame before
        // dec_get_buffer is called.
        FrameSideData *sd = frame_new_side_data(f, FRAME_DATA_VIEW_ID, sizeof(int32_t));
        memcpy(sd->data, &id, sizeof id);
        ASSERT_EQ(zm::detail::dec_get_buffer(d.dp->dec_ctx, f, 0), 0);
        ASSERT_NE(f->data[0], nullptr);
        // The requests above are outputs 0, 1 and 2. View 10 matches view:10 and view:all, bits 0
        // and 2; view 20 is the right one and matches vpos:right and view:all, bits 1 and 2.
        const uint64_t want = id == 10 ? 0b101 : 0b110;
        EXPECT_EQ(uintptr_t(f->opaque), want);
        // Reading the mask also clears it from the frame, so that it can't be taken for the user's
        // opaque value further on.
        EXPECT_EQ(zm::detail::frame_outputs(d.dp, f), want);
        EXPECT_EQ(f->opaque, nullptr);
        frame_free(&f);
    }
}

} // namespace
