/*
 * Turns bitmap subtitles into BGRA pictures for a buffer source. sub2video_frame sorts its input:
 * a subtitle is drawn by update, a heartbeat repeats the current canvas or blanks it once the
 * subtitle has ended, and null closes the source. The canvas and the s2v_ fields live in the
 * InputFilter and carry what is shown, and until when, from call to call. sub2video_prepare must
 * have allocated the canvas and sub2video_reset must have set the times before the first frame.
 */
#include "tools/filter/sub2video.h"

#include <cerrno>
#include <cstring>

#include "codec/subtitle.h"
#include "filter/buffer/buffersrc.h"
#include "tools/filter/filtergraph.h"
#include "tools/frame_data.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace {

constexpr int64_t kNever = INT64_MAX;
constexpr int kCanvasAlign = 32;

// Dropping the old buffer and allocating another means that a picture the graph still holds from
// an earlier push is not drawn over. The size is read from the input each time, so a new width or
// height takes effect here.
int blank_canvas(InputFilter *ifp)
{
    Frame *c = ifp->s2v_canvas;
    frame_unref(c);
    c->format = PIX_FMT_BGRA;
    c->width = ifp->width;
    c->height = ifp->height;
    if (frame_get_buffer(c, kCanvasAlign) < 0) {
        log_message(ifp->graph, LOG_ERROR, "Impossible to get a blank canvas.\n");
        return -ENOMEM;
    }
    for (int y = 0; y < c->height; y++)
        memset(c->data[0] + ptrdiff_t(y) * c->linesize[0], 0, size_t(c->width) * 4);
    return 0;
}

// One palette bitmap onto the 32-bit canvas.
void draw_rect(InputFilter *ifp, const SubtitleRect *r)
{
    Frame *c = ifp->s2v_canvas;
    if (r->type != SUBTITLE_BITMAP) {
        log_message(ifp->graph, LOG_WARNING, "sub2video: non-bitmap subtitle\n");
        return;
    }
    // The sums are made in 64 bits so that large coordinates cannot overflow. A rectangle that
    // does not fit is dropped whole, not clipped: on a canvas 720 wide, x 700 with w 40 reaches
    // 740 and is skipped.
    if (r->x < 0 || r->y < 0 || r->w < 0 || r->h < 0 || int64_t(r->x) + r->w > c->width ||
        int64_t(r->y) + r->h > c->height) {
        log_message(ifp->graph, LOG_WARNING, "sub2video: rectangle (%d %d %d %d) overflowing %d %d\n",
                    r->x, r->y, r->w, r->h, c->width, c->height);
        return;
    }
    const auto *palette = reinterpret_cast<const uint32_t *>(r->data[1]);
    for (int y = 0; y < r->h; y++) {
        const uint8_t *src = r->data[0] + ptrdiff_t(y) * r->linesize[0];
        auto *dst = reinterpret_cast<uint32_t *>(c->data[0] + ptrdiff_t(r->y + y) * c->linesize[0]) + r->x;
        // Pixels are replaced, not blended, so where rectangles overlap the later one wins. An
        // index beyond the palette becomes 0, which is transparent.
        for (int x = 0; x < r->w; x++)
            dst[x] = src[x] < r->nb_colors ? palette[src[x]] : 0;
    }
}

int push_canvas(InputFilter *ifp, int64_t pts)
{
    Frame *c = ifp->s2v_canvas;
    c->pts = pts;
    c->time_base = ifp->time_base;
    // KEEP_REF leaves the canvas with the input, which lets a later heartbeat push the same
    // picture again.
    int ret = buffersrc_add_frame(ifp->source, c, BUFFERSRC_FLAG_KEEP_REF | BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != ERR_EOF)
        log_message(ifp->graph, LOG_WARNING, "Error while add the frame to buffer source(%s).\n",
                    zm::err_str(ret).text);
    // Other failures are logged and turned into 0, so one refused picture does not end the stream;
    // only ERR_EOF reaches the caller.
    return ret == ERR_EOF ? ret : 0;
}

// Shows `sub` (or, with null, nothing from `heartbeat_pts` or the previous end on).
int update(InputFilter *ifp, int64_t heartbeat_pts, const Subtitle *sub)
{
    int64_t pts, end;
    if (sub) {
        // Display times are milliseconds counted from sub->pts, which is in microseconds. A pts of
        // 2000000 with times 0 and 3000 shows the subtitle from 2000000 to 5000000.
        pts = rescale_q(sub->pts + int64_t(sub->start_display_time) * 1000, TIME_BASE_Q,
                        ifp->time_base);
        end = rescale_q(sub->pts + int64_t(sub->end_display_time) * 1000, TIME_BASE_Q,
                        ifp->time_base);
    } else {
        // The blank picture starts where the last subtitle ended, not where the heartbeat happened
        // to fall. Right after a reset there is no such end, so the heartbeat's time is used.
        pts = ifp->s2v_initialize ? heartbeat_pts : ifp->s2v_end_pts;
        end = kNever;
    }
    int ret = blank_canvas(ifp);
    if (ret < 0)
        return ret;
    for (unsigned i = 0; sub && i < sub->num_rects; i++)
        draw_rect(ifp, sub->rects[i]);
    ret = push_canvas(ifp, pts);
    ifp->s2v_last_pts = pts;
    ifp->s2v_end_pts = end;
    ifp->s2v_initialize = 0;
    return ret;
}

int heartbeat(InputFilter *ifp, int64_t pts, Rational tb)
{
    if (pts == NOPTS || tb.num <= 0)
        return 0;
    // Subtitles are usually muxed ahead of the pictures: one tick earlier stays behind them.
    const int64_t at = rescale_q(pts, tb, ifp->time_base) - 1;
    if (at <= ifp->s2v_last_pts)
        return 0;
    // Adding 1 undoes the tick taken off above, so the first blank picture starts at the
    // heartbeat's own time.
    if (at >= ifp->s2v_end_pts || ifp->s2v_initialize)
        return update(ifp, at + 1, nullptr);
    return push_canvas(ifp, at);
}

} // namespace

int sub2video_prepare(InputFilter *ifp, int width, int height)
{
    if (!ifp->s2v_canvas && !(ifp->s2v_canvas = frame_alloc()))
        return -ENOMEM;
    ifp->sub2video = 1;
    ifp->format = PIX_FMT_BGRA;
    ifp->width = width;
    ifp->height = height;
    ifp->sample_aspect_ratio = Rational{0, 1};
    ifp->time_base = TIME_BASE_Q;
    log_message(ifp->graph, LOG_VERBOSE, "sub2video: using %dx%d canvas\n", width, height);
    return 0;
}

void sub2video_reset(InputFilter *ifp)
{
    ifp->s2v_last_pts = INT64_MIN;
    // An end this early makes sub2video_frame push a blank picture before closing a source that
    // never had a subtitle.
    ifp->s2v_end_pts = INT64_MIN;
    ifp->s2v_initialize = 1;
}

int sub2video_frame(InputFilter *ifp, Frame *frame)
{
    if (!frame) {
        if (ifp->s2v_end_pts < kNever) {
            int ret = update(ifp, kNever, nullptr);
            // ERR_EOF is let through here so that the source is still given its closing null.
            if (ret < 0 && ret != ERR_EOF)
                return ret;
        }
        return buffersrc_add_frame(ifp->source, nullptr, BUFFERSRC_FLAG_PUSH);
    }
    if (reinterpret_cast<intptr_t>(frame->opaque) == FRAME_SUB_HEARTBEAT && !frame->buf[0])
        return heartbeat(ifp, frame->pts, frame->time_base);
    if (!frame->buf[0])
        return 0;
    if (frame->width > 0 && frame->height > 0) {
        ifp->width = frame->width;
        ifp->height = frame->height;
    }
    // The -1 is never used, since update reads the heartbeat time only when it has no subtitle.
    return update(ifp, -1, reinterpret_cast<const Subtitle *>(frame->buf[0]->data));
}
