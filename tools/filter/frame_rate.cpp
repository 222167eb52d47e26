/*
 * Turns frame timestamps into output ticks and decides how many times each frame is emitted, so
 * that a stream fits the chosen frame rate mode. frc_init resets the state, frc_exact_pts gives a
 * position with its fraction, and frc_decide compares that position with next_pts to drop, keep or
 * repeat. The state carries over between calls, so frames must come in output order. frc_decide
 * reads frame_number but does not advance it, and in constant rate mode it does not step next_pts
 * past the emitted frames.
 */
#include "tools/filter/frame_rate.h"

#include <bit>
#include <cinttypes>
#include <cmath>

#include "util/log.h"
#include "util/timestamp.h"

namespace {

constexpr uint64_t kFirstDupWarning = 1000;

int64_t round_ll(double v)
{
    return static_cast<int64_t>(std::llround(v));
}

} // namespace

// Leaves drop_threshold and dts_error_threshold untouched, though frc_decide reads both, so they
// need setting separately.
void frc_init(FrameRateControl *c, int mode)
{
    c->mode = mode;
    c->next_pts = NOPTS;
    c->frame_number = 0;
    c->dup_history[0] = c->dup_history[1] = c->dup_history[2] = 0;
    c->last_dropped = 0;
    c->dropped_keyframe = 0;
    c->dup_warning = kFirstDupWarning;
    c->nb_dup.store(0);
    c->nb_drop.store(0);
}

double frc_exact_pts(int64_t pts, Rational tb_in, Rational tb_out, int64_t start_us,
                     int64_t *pts_out)
{
    // Adds up to 16 fractional bits while keeping the enlarged denominator below 2^30, so it still
    // fits an int: 25 gets 16 bits, 90000 gets 13.
    int shift = 29 - (int(std::bit_width(unsigned(tb_out.den > 0 ? tb_out.den : 1))) - 1);
    shift = shift < 0 ? 0 : shift > 16 ? 16 : shift;
    Rational fine = tb_out;
    fine.den <<= shift;
    const int64_t fine_start = rescale_q(start_us, TIME_BASE_Q, fine);
    const int64_t fine_pts = rescale_q(pts, tb_in, fine);
    double f = double(fine_pts - fine_start) / double(int64_t{1} << shift);
    // Values that fall exactly between two ticks round the same way every time.
    if (f != std::floor(f))
        f += f > 0 ? 1.0 / (1 << 17) : -1.0 / (1 << 17);
    *pts_out = rescale_q(pts, tb_in, tb_out) - rescale_q(start_us, TIME_BASE_Q, tb_out);
    return f;
}

FrameRateDecision frc_decide(FrameRateControl *c, void *logctx, double float_pts, double duration,
                             bool have_frame, bool key_frame)
{
    FrameRateDecision d = {0, 0, 1};
    const bool first = c->next_pts == NOPTS;
    if (first)
        c->next_pts = 0;
    if (have_frame) {
        double delta0 = float_pts - double(c->next_pts);
        double delta = delta0 + duration;
        if (delta0 < 0 && delta > 0 && c->mode != FPS_MODE_PASSTHROUGH) {
            // The frame starts early but ends after next_pts, so its overlap is cut: with next_pts
            // 10, a start of 9.7 and duration 1 become 10 and 0.7. delta stays 0.7, as the end has
            // not moved.
            if (delta0 < -0.6)
                log_message(logctx, LOG_VERBOSE, "Past duration %f too large\n", -delta0);
            else
                log_message(logctx, LOG_DEBUG, "Clipping frame in rate conversion by %f\n",
                            -delta0);
            float_pts = double(c->next_pts);
            duration += delta0;
            delta0 = 0;
        }
        int mode = c->mode;
        if (mode == FPS_MODE_VSCFR) {
            // Moving next_pts to the first frame keeps a late start from being filled with
            // duplicates.
            if (c->frame_number == 0 && delta0 >= 0.5) {
                log_message(logctx, LOG_DEBUG, "Not duplicating %d initial frames\n",
                            int(std::lrint(delta0)));
                delta = duration;
                delta0 = 0;
                c->next_pts = round_ll(float_pts);
            }
            mode = FPS_MODE_CFR;
        }
        switch (mode) {
        case FPS_MODE_PASSTHROUGH:
            c->next_pts = round_ll(float_pts);
            d.duration = round_ll(duration);
            d.nb = 1;
            break;
        case FPS_MODE_VFR:
            if (delta <= -0.6) {
                d.nb = 0;
            } else {
                d.nb = 1;
                // Smaller deviations leave next_pts alone, so they add up until a frame is dropped
                // or next_pts is set again.
                if (delta > 0.6)
                    c->next_pts = round_ll(float_pts);
            }
            d.duration = round_ll(duration);
            break;
        default: // CFR
            if ((c->drop_threshold != 0 && delta < c->drop_threshold && c->frame_number > 0) ||
                delta < -1.1) {
                d.nb = 0;
            } else if (delta > 1.1) {
                d.nb = round_ll(delta);
                // nb0 is the share of nb that repeats the previous frame: delta0 2 and delta 3
                // give nb 3 and nb0 1.
                if (delta0 > 1.1)
                    d.nb0 = round_ll(delta0 - 0.6);
            } else {
                d.nb = 1;
            }
            d.duration = 1;
            break;
        }
    }
    c->dup_history[2] = c->dup_history[1];
    c->dup_history[1] = c->dup_history[0];
    c->dup_history[0] = d.nb0;

    // A drop is counted one call late, because the held frame may still be used to fill a gap
    // through nb0.
    if (d.nb0 == 0 && c->last_dropped) {
        c->nb_drop.fetch_add(1);
        log_message(logctx, LOG_VERBOSE, "*** dropping frame %" PRId64 " at ts %" PRId64 "\n",
                    c->frame_number, c->next_pts);
    }
    // First uses are not duplicates: nb 3 with nb0 1 adds two, or one if the previous frame had
    // not been emitted yet.
    const int64_t counted = (c->last_dropped && d.nb0 > 0) + (d.nb > d.nb0);
    if (d.nb > counted) {
        if (d.nb > 30 * int64_t(c->dts_error_threshold)) {
            log_message(logctx, LOG_ERROR, "%" PRId64 " frame duplication too large, skipping\n",
                        d.nb - 1);
            c->nb_drop.fetch_add(1);
            d.nb = d.nb0 = 0;
            return d;
        }
        const uint64_t total = c->nb_dup.fetch_add(uint64_t(d.nb - counted)) + uint64_t(d.nb - counted);
        log_message(logctx, LOG_VERBOSE, "*** %" PRId64 " dup!\n", d.nb - 1);
        if (total > c->dup_warning) {
            log_message(logctx, LOG_WARNING, "More than %" PRIu64 " frames duplicated\n",
                        c->dup_warning);
            c->dup_warning *= 10;
        }
    }
    c->last_dropped = d.nb == d.nb0 && have_frame;
    if (c->last_dropped && key_frame)
        c->dropped_keyframe = 1;
    return d;
}
