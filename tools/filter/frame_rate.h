// Frame-rate control of a video graph output: how many copies of each filtered frame reach the
// encoder (none, one, or several with earlier copies of the previous frame) under the output's
// fps mode, and the counters the progress report reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/rational.h"

// "-fps_mode" values; FPS_MODE_AUTO is resolved at output set-up.
enum FpsMode : int {
    FPS_MODE_AUTO = -1,
    FPS_MODE_PASSTHROUGH = 0,
    FPS_MODE_CFR = 1,
    FPS_MODE_VFR = 2,
    FPS_MODE_VSCFR = 3,
};

struct FrameRateControl {
    int mode;
    int64_t next_pts;       // output time base; NOPTS before the first frame
    int64_t frame_number;   // frames sent so far
    int64_t dup_history[3]; // copies of the previous frame, newest first
    int last_dropped;
    int dropped_keyframe;
    uint64_t dup_warning; // warn when duplicates exceed it; grows tenfold each time
    float drop_threshold;  // "-frame_drop_threshold"
    float dts_error_threshold;
    std::atomic<uint64_t> nb_dup, nb_drop;
};

// What to emit for one frame: `nb` frames, the first `nb0` of them copies of the previous frame;
// `duration` is the duration each emitted frame gets; `next_pts` the first one's timestamp.
struct FrameRateDecision {
    int64_t nb;
    int64_t nb0;
    int64_t duration;
};

void frc_init(FrameRateControl *c, int mode);

// The frame's timestamp in `tb_out` with extra precision, less the output's start offset
// (microseconds); *pts_out gets the integral value.
double frc_exact_pts(int64_t pts, Rational tb_in, Rational tb_out, int64_t start_us,
                     int64_t *pts_out);

// Decides for a frame at `float_pts` lasting `duration` (both in the output time base) and
// updates the counters, history and next_pts. `logctx` receives the messages.
FrameRateDecision frc_decide(FrameRateControl *c, void *logctx, double float_pts, double duration,
                             bool have_frame, bool key_frame);
