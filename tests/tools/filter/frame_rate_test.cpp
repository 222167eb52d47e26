#include "tools/filter/frame_rate.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/timestamp.h"

namespace {

TEST(FrameRateControl, ModesTable)
{
    struct Case {
        const char *name;
        int mode;
        int frames;
        double start, step;
        int64_t emitted;
        uint64_t dup, drop;
    };
    const Case cases[] = {
        // Halving the rate drops every second frame once the output lags more than 1.1 frames.
        {"cfr 50->25", FPS_MODE_CFR, 50, 0, 0.5, 27, 0, 23},
        // Doubling it copies each frame once.
        {"cfr 12.5->25", FPS_MODE_CFR, 10, 0, 2.0, 20, 10, 0},
        {"cfr same rate", FPS_MODE_CFR, 25, 0, 1.0, 25, 0, 0},
        // A one-second gap at the start: CFR fills it, VSCFR starts where the input does.
        {"cfr gap", FPS_MODE_CFR, 5, 25, 1.0, 30, 25, 0},
        {"vscfr gap", FPS_MODE_VSCFR, 5, 25, 1.0, 5, 0, 0},
        {"vfr keeps each frame", FPS_MODE_VFR, 10, 0, 2.0, 10, 0, 0},
        {"passthrough", FPS_MODE_PASSTHROUGH, 10, 0, 0.5, 10, 0, 0},
    };
    for (const Case &c : cases) {
        FrameRateControl frc;
        frc_init(&frc, c.mode);
        frc.drop_threshold = 0;
        frc.dts_error_threshold = 3600;
        int64_t emitted = 0;
        for (int i = 0; i < c.frames; i++) {
            FrameRateDecision d =
                frc_decide(&frc, nullptr, c.start + i * c.step, c.step, true, false);
            emitted += d.nb;
            frc.next_pts += d.nb;
            frc.frame_number += d.nb;
        }
        EXPECT_EQ(emitted, c.emitted) << c.name;
        EXPECT_EQ(frc.nb_dup.load(), c.dup) << c.name;
        EXPECT_EQ(frc.nb_drop.load(), c.drop) << c.name;
    }
}

TEST(FrameRateControl, VfrDropsFramesThatGoBackwards)
{
    FrameRateControl c;
    frc_init(&c, FPS_MODE_VFR);
    c.dts_error_threshold = 3600;
    const double pts[] = {0, 1, 2, 1.2, 3};
    std::vector<int64_t> nb;
    for (double p : pts) {
        FrameRateDecision d = frc_decide(&c, nullptr, p, 1.0, true, false);
        nb.push_back(d.nb);
        c.next_pts += d.nb;
    }
    EXPECT_EQ(nb, (std::vector<int64_t>{1, 1, 1, 0, 1}));
}

TEST(FrameRateControl, TooLargeDuplicationIsSkipped)
{
    FrameRateControl c;
    frc_init(&c, FPS_MODE_CFR);
    c.dts_error_threshold = 1; // at most 30 copies
    frc_decide(&c, nullptr, 0, 1.0, true, false);
    c.next_pts = 1;
    FrameRateDecision d = frc_decide(&c, nullptr, 100, 1.0, true, false);
    EXPECT_EQ(d.nb, 0);
    EXPECT_EQ(c.nb_drop.load(), 1u);
}

TEST(FrameRateControl, ExactPtsKeepsSubTickPrecision)
{
    int64_t pts = 0;
    // 1/50 s frames into a 1/25 time base: half ticks are kept in the float value.
    double f = frc_exact_pts(3, Rational{1, 50}, Rational{1, 25}, 0, &pts);
    EXPECT_NEAR(f, 1.5, 1e-4);
    EXPECT_EQ(pts, 2);
    // The output start offset (µs) is taken off.
    f = frc_exact_pts(50, Rational{1, 25}, Rational{1, 25}, 1000000, &pts);
    EXPECT_DOUBLE_EQ(f, 25.0);
    EXPECT_EQ(pts, 25);
}

} // namespace
