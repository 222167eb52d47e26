// The decoded picture buffer on hand-made headers: long-term marking, stand-ins for missing
// references, bumping under the reorder limit, discarding at an IDR that asks for it, and RASL
// pictures after a random access.
#include <gtest/gtest.h>

#include <vector>

#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_dpb.h"
#include "util/error.h"

namespace {

struct Dpb : ::testing::Test {
    HevcSps sps{};
    HevcDpb dpb{};
    HevcPictureRefs refs{};
    std::vector<int64_t> out;

    void SetUp() override
    {
        sps.max_sub_layers = 1;
        sps.log2_max_poc_lsb = 4;
        sps.max_dec_pic_buffering[0] = 5;
        sps.max_num_reorder[0] = 0;
        hevc_dpb_init(&dpb);
    }
    // A picture of type `type` at `poc` with short-term deltas (all used) and long-term LSBs.
    int picture(int type, int poc, std::vector<int> st, std::vector<int> lt = {}, int64_t id = -1,
                int no_output_prior = 0)
    {
        HevcSliceHeader sh{};
        sh.nal_unit_type = type;
        sh.pic_order_cnt_lsb = poc & 15;
        sh.pic_output_flag = 1;
        sh.no_output_of_prior_pics = no_output_prior;
        for (int d : st) {
            const int i = sh.st_rps.num_negative + sh.st_rps.num_positive;
            sh.st_rps.delta_poc[i] = d;
            sh.st_rps.used[i] = 1;
            (d < 0 ? sh.st_rps.num_negative : sh.st_rps.num_positive)++;
        }
        for (size_t i = 0; i < lt.size(); i++) {
            sh.poc_lsb_lt[i] = lt[i];
            sh.used_by_curr_pic_lt[i] = 1;
        }
        sh.num_long_term_pics = int(lt.size());
        return hevc_dpb_start_picture(&dpb, &sps, &sh, id < 0 ? poc : id, &refs, &out);
    }
    const HevcPicture &slot(int s) const { return dpb.pics[s]; }
};

TEST_F(Dpb, LongTermReferencesStayUntilTheSetsDropThem)
{
    ASSERT_EQ(picture(HEVC_NAL_IDR_W_RADL, 0, {}), 0);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 1, {-1}), 0);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 2, {-1}, {0}), 0);
    ASSERT_EQ(refs.num_lt_curr, 1);
    EXPECT_EQ(refs.poc_lt_curr[0], 0);
    EXPECT_EQ(slot(refs.lt_curr[0]).reference, HEVC_REF_LONG);
    EXPECT_EQ(slot(refs.lt_curr[0]).id, 0);
    // Short-term sets no longer name picture 0, the long-term one still does.
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 3, {-1}, {0}), 0);
    EXPECT_EQ(refs.generated, 0);
    EXPECT_EQ(slot(refs.lt_curr[0]).id, 0);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 4, {-1}), 0);
    for (const HevcPicture &p : dpb.pics)
        EXPECT_FALSE(p.in_use && p.id == 0);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    // The POC counts on across the LSB wrap.
    for (int poc = 5; poc < 40; poc++)
        ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, poc, {-1}), 0);
    EXPECT_EQ(refs.poc, 39);
}

TEST_F(Dpb, MissingReferencesGetStandInsThatAreNeverOutput)
{
    ASSERT_EQ(picture(HEVC_NAL_IDR_N_LP, 0, {}), 0);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 3, {-1, -3}), 0); // POC 2 never came
    EXPECT_EQ(refs.generated, 1);
    ASSERT_EQ(refs.num_st_curr_before, 2);
    EXPECT_TRUE(slot(refs.st_curr_before[0]).missing);
    EXPECT_EQ(slot(refs.st_curr_before[0]).poc, 2);
    EXPECT_EQ(slot(refs.st_curr_before[1]).id, 0);
    hevc_dpb_flush(&dpb, &out);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 3}));
}

TEST_F(Dpb, ReorderedPicturesLeaveInOrderAsLateAsAllowed)
{
    sps.max_num_reorder[0] = 1;
    const int pocs[] = {0, 2, 1, 4, 3, 6, 5};
    std::vector<size_t> out_after;
    ASSERT_EQ(picture(HEVC_NAL_IDR_W_RADL, 0, {}), 0);
    for (int i = 1; i < 7; i++) {
        const int poc = pocs[i];
        std::vector<int> st;
        for (int p = 0; p < poc; p++)
            if (p >= poc - 3)
                st.push_back(p - poc);
        ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, poc, st), 0) << poc;
        out_after.push_back(out.size());
    }
    // With one picture of reordering, each new picture releases one.
    EXPECT_EQ(out_after, (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
    hevc_dpb_flush(&dpb, &out);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Dpb, IdrMayDiscardWaitingPicturesAndRaslFollowsItsAccessPoint)
{
    sps.max_num_reorder[0] = 4;
    ASSERT_EQ(picture(HEVC_NAL_IDR_W_RADL, 0, {}, {}, 100), 0);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 1, {-1}, {}, 101), 0);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(picture(HEVC_NAL_IDR_W_RADL, 0, {}, {}, 200, 1), 0);
    EXPECT_TRUE(out.empty()); // discarded, as asked
    // Without the flag, an IDR first outputs what waits.
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 1, {-1}, {}, 201), 0);
    ASSERT_EQ(picture(HEVC_NAL_IDR_W_RADL, 0, {}, {}, 300), 0);
    EXPECT_EQ(out, (std::vector<int64_t>{200, 201}));

    // Decoding that starts at a CRA skips its RASL pictures; a later CRA keeps them.
    hevc_dpb_init(&dpb);
    out.clear();
    EXPECT_EQ(picture(HEVC_NAL_TRAIL_R, 1, {-1}), ERR_INVALIDDATA); // no access point yet
    ASSERT_EQ(picture(HEVC_NAL_CRA, 8, {}), 0);
    EXPECT_EQ(picture(HEVC_NAL_RASL_R, 6, {-2, 2}), 1);
    ASSERT_EQ(picture(HEVC_NAL_TRAIL_R, 9, {-1}), 0);
    ASSERT_EQ(picture(HEVC_NAL_CRA, 12, {-3}), 0); // keeps 9 for its leading pictures
    EXPECT_EQ(picture(HEVC_NAL_RASL_R, 10, {-1, 2}), 0);
    EXPECT_EQ(refs.generated, 0);
}

} // namespace
