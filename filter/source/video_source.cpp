/*
 * Checks the shared video options and turns them into link settings and an end time;
 * video_source_init must come first, as the rate it accepts is inverted later, and each source
 * raises pts itself.
 */
#include "filter/source/video_source.h"

#include <cerrno>

int video_source_init(FilterContext *ctx, VideoSourceCommon *c)
{
    if (c->frame_rate.num <= 0 || c->frame_rate.den <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid frame rate\n");
        return -EINVAL;
    }
    if (c->w <= 0 || c->h <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid size %dx%d\n", c->w, c->h);
        return -EINVAL;
    }
    c->pts = 0;
    // Rounded up so that a partial frame counts: 1.01 s at 25 fps is 25.25, so 26 frames.
    c->end_pts = c->duration >= 0 ? rescale_q_rnd(c->duration, TIME_BASE_Q, rational_invert(c->frame_rate), ROUND_UP) : NOPTS;
    return 0;
}

void video_source_config(FilterLink *out, const VideoSourceCommon *c)
{
    out->w = c->w;
    out->h = c->h;
    out->time_base = rational_invert(c->frame_rate);
    out->frame_rate = c->frame_rate;
    out->sample_aspect_ratio = make_q(1, 1);
}

bool video_source_finished(FilterLink *out, VideoSourceCommon *c)
{
    if (c->end_pts == NOPTS || c->pts < c->end_pts)
        return false;
    outlink_set_status(out, ERR_EOF, c->pts);
    return true;
}
