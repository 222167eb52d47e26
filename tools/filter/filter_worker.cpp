// The filtergraph worker: frames in from the scheduler, the graph built and rebuilt from their
// parameters, filtered frames timed and sent to the encoders.
#include <pthread.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/filter.h"
#include "tools/filter/filter_command.h"
#include "tools/filter/filtergraph.h"
#include "tools/filter/sub2video.h"
#include "tools/frame_data.h"
#include "tools/options/settings.h"
#include "tools/pipeline/scheduler.h"
#include "tools/pipeline/worker_time.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/frame_side_data.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

// Used for constant-rate video when neither the output, the sink nor a maximum gives a rate.
constexpr Rational kDefaultFramerate = {25, 1};

struct Worker {
    FilterGraph *fg;
    Frame *frame;
    // Passed to filter_receive as the input to wait for. want_unknown_input sets it before the
    // graph exists, read_outputs afterwards.
    unsigned wanted; // input index, nb_inputs = any
};

// Tells frames with a payload from the bare ones that carry only an end mark or parameters.
bool has_data(const Frame *f)
{
    return f->buf[0] != nullptr || f->hw_frames_ctx != nullptr;
}

bool all_outputs_ended(const FilterGraph *fg)
{
    for (int i = 0; i < fg->nb_outputs; i++)
        if (!fg->outputs[i]->eof)
            return false;
    return true;
}

// A negative format marks an input whose parameters have not arrived; create_pads starts each
// input at -1.
bool all_inputs_known(const FilterGraph *fg)
{
    for (int i = 0; i < fg->nb_inputs; i++)
        if (fg->inputs[i]->format < 0)
            return false;
    return true;
}

// Before the graph exists the worker waits on an input that still lacks its parameters.
void want_unknown_input(Worker *w)
{
    const FilterGraph *fg = w->fg;
    // Ended inputs are passed over because waiting on them would yield nothing. If none qualifies,
    // `wanted` keeps its value.
    for (int i = 0; i < fg->nb_inputs; i++)
        if (fg->inputs[i]->format < 0 && !fg->inputs[i]->eof) {
            w->wanted = unsigned(i);
            return;
        }
}

// ---- output timing ----

int choose_time_base(OutputFilter *ofp, const Frame *frame)
{
    // Runs on an output's first frame. fr_chosen and tb_out then stay fixed even when the graph is
    // rebuilt, since the timestamps sent to the encoder are counted in tb_out.
    if (ofp->type == MEDIA_TYPE_VIDEO) {
        Rational fr = ofp->framerate.num > 0 ? ofp->framerate : ofp->out_framerate;
        const bool cfr = ofp->frc.mode == FPS_MODE_CFR || ofp->frc.mode == FPS_MODE_VSCFR;
        if (cfr && fr.num <= 0 && ofp->max_framerate.num <= 0) {
            fr = kDefaultFramerate;
            log_message(ofp->ost, LOG_WARNING,
                        "No information about the input framerate is available. Falling back to "
                        "a default value of 25fps. Use the -r option if you want a different "
                        "framerate.\n");
        }
        // The maximum caps a constant rate, or supplies it when the rate has no positive
        // denominator: 60 fps with a maximum of 30 gives 30, while 24 stays 24.
        if (cfr && ofp->max_framerate.num > 0 &&
            (fr.den <= 0 || rational_to_double(ofp->max_framerate) < rational_to_double(fr)))
            fr = ofp->max_framerate;
        ofp->fr_chosen = fr;
    }
    Rational tb = {0, 0};
    switch (ofp->enc_time_base_mode) {
    case ENC_TIME_BASE_DEMUX: {
        const FrameData *fd = frame_data_c(frame);
        if (!fd || fd->dec_tb.num <= 0 || fd->dec_tb.den <= 0) {
            log_message(ofp->ost, LOG_ERROR,
                        "Demuxing timebase not available - cannot use it for encoding\n");
            log_message(ofp->ost, LOG_ERROR, "Could not choose an output time base\n");
            return -EINVAL;
        }
        tb = fd->dec_tb;
        break;
    }
    case ENC_TIME_BASE_FILTER:
        tb = frame->time_base;
        if (ofp->type == MEDIA_TYPE_AUDIO && tb.num == 0)
            tb = Rational{1, frame->sample_rate};
        break;
    // One tick per audio sample, or one per video frame, so 30000/1001 fps gives 1001/30000.
    case 0:
        if (ofp->type == MEDIA_TYPE_AUDIO)
            tb = Rational{1, frame->sample_rate};
        else if (ofp->fr_chosen.num > 0 && ofp->fr_chosen.den > 0)
            tb = rational_invert(ofp->fr_chosen);
        break;
    default:
        tb = ofp->enc_time_base;
        break;
    }
    // Reached when the mode produced nothing usable, for example video of unknown rate without a
    // constant-rate mode. The inverse rate is tried first, then the frame's own time base.
    if (tb.num <= 0 || tb.den <= 0)
        tb = ofp->fr_chosen.num > 0 && ofp->fr_chosen.den > 0 ? rational_invert(ofp->fr_chosen)
                                                             : frame->time_base;
    ofp->tb_out = tb;
    ofp->tb_locked = 1;
    return 0;
}

int send_to_encoder(FilterGraph *fg, OutputFilter *ofp, Frame *frame)
{
    // ERR_EOF from the scheduler means the consumer has finished. It is turned into `eof` and
    // success, so the other outputs keep running.
    int ret = filter_send(fg->sch, fg->sch_idx, unsigned(ofp->index), frame);
    if (ret == ERR_EOF) {
        ofp->eof = 1;
        return 0;
    }
    return ret;
}

int send_audio(FilterGraph *fg, OutputFilter *ofp, Frame *frame)
{
    FrameRateControl *c = &ofp->frc;
    // A frame without a timestamp continues where the previous one ended, or starts at 0. next_pts
    // is already in tb_out, so it needs neither rescaling nor the offset.
    if (frame->pts == NOPTS)
        frame->pts = c->next_pts == NOPTS ? 0 : c->next_pts;
    else
        frame->pts = rescale_q(frame->pts, frame->time_base, ofp->tb_out) -
                     rescale_q(ofp->ts_offset_us, TIME_BASE_Q, ofp->tb_out);
    frame->time_base = ofp->tb_out;
    // The length comes from the sample count: 1024 samples at 48000 Hz in a 1/48000 base last 1024
    // ticks, so pts 2048 makes next_pts 3072.
    frame->duration = rescale_q(frame->nb_samples, Rational{1, frame->sample_rate}, ofp->tb_out);
    c->next_pts = frame->pts + frame->duration;
    ofp->got_frame = 1;
    return send_to_encoder(fg, ofp, frame);
}

int send_video(FilterGraph *fg, OutputFilter *ofp, Frame *frame)
{
    FrameRateControl *c = &ofp->frc;
    double float_pts = 0, duration = 0;
    if (frame) {
        // Length in output ticks, kept fractional: 512 in a 1/12800 base is 0.04 s, which is 1.0
        // in a 1/25 base.
        duration = frame->duration * rational_to_double(frame->time_base) /
                   rational_to_double(ofp->tb_out);
        int64_t pts = 0;
        if (frame->pts != NOPTS) {
            float_pts = frc_exact_pts(frame->pts, frame->time_base, ofp->tb_out,
                                      ofp->ts_offset_us, &pts);
        } else {
            float_pts = double(c->next_pts == NOPTS ? 0 : c->next_pts);
            pts = int64_t(float_pts);
        }
        if (debug_ts)
            log_message(ofp->ost, LOG_INFO,
                        "filter -> pts:%" PRId64 " pts_time:%f exact:%f time_base:%d/%d\n", pts,
                        double(pts) * rational_to_double(ofp->tb_out), float_pts,
                        ofp->tb_out.num, ofp->tb_out.den);
        frame->pts = pts;
        frame->time_base = ofp->tb_out;
    }
    const bool key = frame && (frame->flags & FRAME_FLAG_KEY);
    FrameRateDecision d = frc_decide(c, ofp->ost, float_pts, duration, frame != nullptr, key);
    // The first nb0 of the nb frames repeat the previous picture, if there is one, and the rest
    // show the new one. With nb 3 and nb0 2, last_frame goes out twice and `frame` once; with nb 0
    // nothing is sent, yet the frame still becomes last_frame below.
    for (int64_t i = 0; i < d.nb; i++) {
        const bool copy_last = i < d.nb0 && ofp->last_frame && has_data(ofp->last_frame);
        const Frame *src = copy_last ? ofp->last_frame : frame;
        if (!src)
            break;
        Frame *out = frame_alloc();
        if (!out || frame_ref(out, src) < 0) {
            frame_free(&out);
            return -ENOMEM;
        }
        // The timestamp is the running counter, not the frame's own pts; each frame sent advances
        // it by one tick.
        out->pts = c->next_pts;
        out->duration = d.duration;
        out->time_base = ofp->tb_out;
        // A pending dropped_keyframe marks the next frame sent as a key frame, once.
        if (c->dropped_keyframe) {
            out->flags |= FRAME_FLAG_KEY;
            c->dropped_keyframe = 0;
        }
        int ret = send_to_encoder(fg, ofp, out);
        frame_free(&out);
        if (ret < 0)
            return ret;
        c->next_pts++;
        c->frame_number++;
        ofp->got_frame = 1;
        // Only the first copy of a new key frame keeps the flag; its repeats, now or later from
        // last_frame, must not be marked too.
        if (!copy_last)
            frame->flags &= ~FRAME_FLAG_KEY;
        // The consumer has ended, so neither the remaining copies nor a saved last_frame would be
        // used.
        if (ofp->eof)
            return 0;
    }
    if (frame) {
        if (!ofp->last_frame && !(ofp->last_frame = frame_alloc()))
            return -ENOMEM;
        frame_unref(ofp->last_frame);
        frame_move_ref(ofp->last_frame, frame);
    }
    return 0;
}

// A parameter-only frame so that the encoder of an output that got nothing can still open.
int send_parameters_only(FilterGraph *fg, OutputFilter *ofp)
{
    log_message(ofp->ost, LOG_WARNING,
                "No filtered frames for output stream, trying to initialize anyway.\n");
    Frame *f = frame_alloc();
    if (!f)
        return -ENOMEM;
    // These were read back from the sink at the last configuration. If no graph was ever built,
    // they are still what the output was created with.
    f->format = ofp->out_format;
    f->width = ofp->out_width;
    f->height = ofp->out_height;
    f->sample_aspect_ratio = ofp->out_sar;
    f->sample_rate = ofp->out_sample_rate;
    int ret = layout_copy(&f->ch_layout, &ofp->out_ch_layout);
    // Without a first frame no output time base was chosen, so the sink's serves instead. Audio
    // counts in samples whenever the rate is known.
    f->time_base = ofp->tb_locked ? ofp->tb_out : ofp->out_time_base;
    if (ofp->type == MEDIA_TYPE_AUDIO && f->sample_rate > 0)
        f->time_base = Rational{1, f->sample_rate};
    FrameData *fd = ret >= 0 ? frame_data(f) : nullptr;
    if (!fd) {
        frame_free(&f);
        return -ENOMEM;
    }
    fd->frame_rate_filter = ofp->out_framerate;
    ret = send_to_encoder(fg, ofp, f);
    frame_free(&f);
    return ret;
}

int close_output(FilterGraph *fg, OutputFilter *ofp)
{
    if (ofp->eof)
        return 0;
    // An output that never sent a frame gets the parameter-only frame first and the end, a null
    // frame, after it.
    if (!ofp->got_frame) {
        int ret = send_parameters_only(fg, ofp);
        if (ret < 0)
            return ret;
    }
    // Set before the send, so a second close, for instance from filter_thread after read_sinks,
    // does nothing.
    ofp->eof = 1;
    int ret = filter_send(fg->sch, fg->sch_idx, unsigned(ofp->index), nullptr);
    return ret == ERR_EOF ? 0 : ret;
}

// True if each filter between sources and sinks is flagged as metadata only. Sources lack inputs
// and sinks lack outputs, so they do not count.
bool graph_is_meta(const FilterGraphContext *g)
{
    for (unsigned i = 0; i < g->nb_filters; i++) {
        const FilterContext *f = g->filters[i];
        if (!(f->filter->flags & FILTER_FLAG_METADATA_ONLY) && f->nb_outputs && f->nb_inputs)
            return false;
    }
    return true;
}

int output_frame(FilterGraph *fg, OutputFilter *ofp, Frame *frame)
{
    frame->time_base = buffersink_get_time_base(ofp->sink);
    if (debug_ts)
        log_message(ofp->ost, LOG_INFO, "filter_raw -> pts:%" PRId64 " time_base:%d/%d\n",
                    frame->pts, frame->time_base.num, frame->time_base.den);
    if (!ofp->tb_locked) {
        int ret = choose_time_base(ofp, frame);
        if (ret < 0)
            return ret;
    }
    FrameData *fd = frame_data(frame);
    if (!fd)
        return -ENOMEM;
    fd->wallclock[CLOCK_FILTER_END] = wallclock_us();
    // Filters may have changed the sample depth, so the incoming value survives only a
    // metadata-only graph.
    if (!graph_is_meta(fg->graph))
        fd->bits_per_raw_sample = 0;
    if (ofp->type == MEDIA_TYPE_VIDEO) {
        // A frame without a length lasts one frame period: at 25 fps in a 1/12800 base, 512 ticks.
        if (frame->duration <= 0 && ofp->out_framerate.num > 0)
            frame->duration = rescale_q(1, rational_invert(ofp->out_framerate), frame->time_base);
        fd->frame_rate_filter = ofp->fr_chosen;
        return send_video(fg, ofp, frame);
    }
    return send_audio(fg, ofp, frame);
}

// Takes what the sinks hold; `draining` keeps outputs open at the sinks' end (the graph is
// being replaced).
int read_sinks(Worker *w, bool draining)
{
    FilterGraph *fg = w->fg;
    for (int i = 0; i < fg->nb_outputs; i++) {
        OutputFilter *ofp = fg->outputs[i];
        for (;;) {
            // Takes queued frames without asking the graph for more; the callers make the requests
            // through graph_request_oldest.
            int ret = buffersink_get_frame_flags(ofp->sink, w->frame, BUFFERSINK_FLAG_NO_REQUEST);
            if (ret == ERR_EOF) {
                if (!draining && (ret = close_output(fg, ofp)) < 0)
                    return ret;
                break;
            }
            if (ret == -EAGAIN)
                break;
            if (ret < 0) {
                log_message(fg, LOG_WARNING,
                            "Error in retrieving a frame from the filtergraph: %s\n",
                            zm::err_str(ret).text);
                return 0;
            }
            // A consumer that stopped early: its frames are dropped, or they would pile up in
            // the sink and keep the graph answering requests without progress.
            ret = ofp->eof ? 0 : output_frame(fg, ofp, w->frame);
            frame_unref(w->frame);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

// Alternates between emptying the sinks and asking for another frame until the graph is starved or
// ended. Returns 0 with `wanted` updated when input is needed, ERR_EOF when nothing more will
// come, or an error.
int read_outputs(Worker *w)
{
    FilterGraph *fg = w->fg;
    if (!fg->graph)
        return 0;
    for (;;) {
        int ret = read_sinks(w, false);
        if (ret < 0)
            return ret;
        if (all_outputs_ended(fg))
            return ERR_EOF;
        ret = graph_request_oldest(fg->graph);
        if (ret == -EAGAIN) {
            // The source with the most failed requests is what holds the graph up: counts of 0, 3
            // and 1 select input 1, and a tie goes to the lower index. Ended inputs count as 0.
            // With no failed request, the single input or any input will do.
            unsigned best = 0, most = 0;
            for (int i = 0; i < fg->nb_inputs; i++) {
                InputFilter *ifp = fg->inputs[i];
                unsigned n = ifp->eof ? 0 : buffersrc_get_nb_failed_requests(ifp->source);
                if (n > most) {
                    most = n;
                    best = unsigned(i);
                }
            }
            w->wanted = most ? best : (fg->nb_inputs == 1 ? 0 : unsigned(fg->nb_inputs));
            return 0;
        }
        if (ret == ERR_EOF) {
            log_message(fg, LOG_VERBOSE, "Filtergraph returned EOF, finishing\n");
            // The end may have released last frames into the sinks, so they are read once more
            // before finishing.
            if ((ret = read_sinks(w, false)) < 0)
                return ret;
            return ERR_EOF;
        }
        if (ret < 0) {
            log_message(fg, LOG_ERROR, "Error requesting a frame from the filtergraph: %s\n",
                        zm::err_str(ret).text);
            return ret;
        }
    }
}

// Flushes the graph that is about to be replaced into the encoders.
int drain_graph(Worker *w)
{
    FilterGraph *fg = w->fg;
    // The sources end at the end of their last frame, so the graph's filters get a reliable end
    // time.
    for (int i = 0; i < fg->nb_inputs; i++)
        if (!fg->inputs[i]->eof)
            buffersrc_add_frame(fg->inputs[i]->source, nullptr, BUFFERSRC_FLAG_PUSH);
    for (;;) {
        int ret = read_sinks(w, true);
        if (ret < 0)
            return ret;
        // After the sources have ended no more input can come, so -EAGAIN ends the drain just as
        // ERR_EOF does.
        ret = graph_request_oldest(fg->graph);
        if (ret == ERR_EOF || ret == -EAGAIN)
            return read_sinks(w, true);
        if (ret < 0)
            return ret;
    }
}

// ---- inputs ----

const int32_t *frame_displaymatrix(const Frame *f)
{
    const FrameSideData *sd = side_data_get(f->side_data, f->nb_side_data, FRAME_DATA_DISPLAYMATRIX);
    // A matrix is nine 32-bit values, 36 bytes. Shorter side data is treated as absent, so users
    // of the pointer can count on all nine.
    return sd && sd->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t *>(sd->data)
                                                 : nullptr;
}

bool displaymatrix_changed(const InputFilter *ifp, const Frame *f)
{
    const int32_t *m = frame_displaymatrix(f);
    // A matrix that appears or vanishes counts as a change; values are compared only when both
    // sides have one.
    if (!m != !ifp->has_displaymatrix)
        return true;
    return m && memcmp(m, ifp->displaymatrix, sizeof ifp->displaymatrix) != 0;
}

bool media_parameters_changed(const InputFilter *ifp, const Frame *f)
{
    if (ifp->type == MEDIA_TYPE_AUDIO)
        return ifp->format != f->format || ifp->sample_rate != f->sample_rate ||
               av_channel_layout_compare(&ifp->ch_layout, &f->ch_layout) != 0;
    return ifp->format != f->format || ifp->width != f->width || ifp->height != f->height ||
           rational_cmp(ifp->sample_aspect_ratio, f->sample_aspect_ratio) != 0 ||
           ifp->color_space != f->colorspace || ifp->color_range != f->color_range ||
           ifp->alpha_mode != f->alpha_mode;
}

bool parameters_changed(const InputFilter *ifp, const Frame *f)
{
    // The format test makes an input that was never filled in count as changed, which sends its
    // first frame through take_parameters.
    return ifp->format < 0 || media_parameters_changed(ifp, f) ||
           (ifp->type == MEDIA_TYPE_VIDEO && displaymatrix_changed(ifp, f));
}

// What changed, for the reconfiguration message; each reason ends with ", ".
std::string change_reasons(const InputFilter *ifp, const Frame *f)
{
    // Must run before take_parameters, which overwrites the old values compared here.
    char buf[256];
    std::string reasons;
    if (ifp->type == MEDIA_TYPE_AUDIO && media_parameters_changed(ifp, f)) {
        char layout[128] = "unknown";
        layout_describe(&f->ch_layout, layout, sizeof layout);
        const char *fmt = sample_fmt_name(f->format);
        snprintf(buf, sizeof buf, "audio parameters changed to %d Hz, %s, %s, ", f->sample_rate,
                 layout, fmt ? fmt : "unknown");
        reasons += buf;
    }
    if (ifp->type == MEDIA_TYPE_VIDEO && media_parameters_changed(ifp, f)) {
        const char *fmt = pix_fmt_name(f->format);
        const char *range = color_range_name(f->color_range);
        const char *space = color_space_name(f->colorspace);
        const char *alpha = alpha_mode_name(f->alpha_mode);
        snprintf(buf, sizeof buf, "video parameters changed to %s(%s, %s), %dx%d, %s alpha, ",
                 fmt ? fmt : "unknown", range ? range : "unknown", space ? space : "unknown",
                 f->width, f->height, alpha ? alpha : "unknown");
        reasons += buf;
    }
    if (ifp->type == MEDIA_TYPE_VIDEO && displaymatrix_changed(ifp, f))
        reasons += "display matrix changed, ";
    return reasons;
}

int take_parameters(InputFilter *ifp, const Frame *f)
{
    // Makes the input describe the frame: fg_configure builds the source from these fields, and
    // later frames are compared with them. On failure some fields may already be new.
    ifp->format = f->format;
    if (ifp->type == MEDIA_TYPE_AUDIO) {
        ifp->sample_rate = f->sample_rate;
        ifp->time_base = Rational{1, f->sample_rate};
        return layout_copy(&ifp->ch_layout, &f->ch_layout);
    }
    ifp->width = f->width;
    ifp->height = f->height;
    int ret = buffer_replace(&ifp->hw_frames_ctx, f->hw_frames_ctx);
    if (ret < 0)
        return ret;
    const int32_t *m = frame_displaymatrix(f);
    ifp->has_displaymatrix = m != nullptr;
    if (m)
        memcpy(ifp->displaymatrix, m, sizeof ifp->displaymatrix);
    ifp->sample_aspect_ratio = f->sample_aspect_ratio;
    ifp->color_space = f->colorspace;
    ifp->color_range = f->color_range;
    ifp->alpha_mode = f->alpha_mode;
    // A forced constant input rate sets the time base to one tick per frame, so 25 fps gives 1/25.
    const bool cfr = (ifp->opts.flags & IFILTER_FLAG_CFR) && ifp->opts.framerate.num > 0;
    ifp->time_base = cfr ? rational_invert(ifp->opts.framerate) : f->time_base;
    if (ifp->time_base.num <= 0 || ifp->time_base.den <= 0)
        ifp->time_base = TIME_BASE_Q;
    // A rate that is already known stays through later parameter changes. Otherwise the input
    // option comes first and the rate sent by a feeding graph second.
    if (ifp->framerate.num <= 0)
        ifp->framerate = ifp->opts.framerate;
    // Fed by another graph: the rate that graph's output settled on.
    const FrameData *fd = frame_data_c(f);
    if (ifp->framerate.num <= 0 && fd && fd->frame_rate_filter.num > 0 &&
        fd->frame_rate_filter.den > 0)
        ifp->framerate = fd->frame_rate_filter;
    return 0;
}

int push_frame(FilterGraph *fg, InputFilter *ifp, Frame *frame)
{
    // The source was configured with the input's time base, so pts and duration must be in it
    // before the frame goes in. NOPTS is a marker, not a time, and must not be rescaled.
    if (frame->pts != NOPTS)
        frame->pts = rescale_q(frame->pts, frame->time_base, ifp->time_base);
    if (frame->duration > 0)
        frame->duration = rescale_q(frame->duration, frame->time_base, ifp->time_base);
    frame->time_base = ifp->time_base;
    // The graph's own filters already turn the picture; a matrix left on the frame could make a
    // later stage turn it again.
    if (ifp->rotation_applied)
        side_data_remove(&frame->side_data, &frame->nb_side_data, FRAME_DATA_DISPLAYMATRIX);
    if (FrameData *fd = frame_data(frame))
        fd->wallclock[CLOCK_FILTER_START] = wallclock_us();
    int ret = buffersrc_add_frame(ifp->source, frame, BUFFERSRC_FLAG_PUSH);
    frame_unref(frame);
    // ERR_EOF is not logged because it only means the source takes no more; run passes that on to
    // the scheduler.
    if (ret < 0 && ret != ERR_EOF)
        log_message(fg, LOG_ERROR, "Error while filtering: %s\n", zm::err_str(ret).text);
    return ret;
}

int configure_and_replay(Worker *w, const char *failure)
{
    FilterGraph *fg = w->fg;
    // Builds the graph, then feeds it what waited: the queued frames of each input in arrival
    // order, followed by the end for inputs that have finished. ERR_EOF from a frame is ignored so
    // that the other inputs are still replayed.
    int ret = fg_configure(fg);
    if (ret < 0) {
        log_message(fg, LOG_ERROR, "%s", failure);
        return ret;
    }
    bool any_ended = false;
    for (int i = 0; i < fg->nb_inputs; i++) {
        InputFilter *ifp = fg->inputs[i];
        while (!ifp->queued.empty()) {
            Frame *f = ifp->queued.front();
            ifp->queued.pop_front();
            ret = ifp->sub2video ? sub2video_frame(ifp, f) : push_frame(fg, ifp, f);
            frame_free(&f);
            if (ret < 0 && ret != ERR_EOF)
                return ret;
        }
        // An input that ended under an earlier graph gets its end again, because the new graph has
        // new sources.
        if (ifp->eof) {
            if (ifp->sub2video)
                sub2video_frame(ifp, nullptr);
            else
                buffersrc_add_frame(ifp->source, nullptr, BUFFERSRC_FLAG_PUSH);
            any_ended = true;
        }
    }
    if (any_ended) {
        // Makes the ends just sent travel through the graph. -EAGAIN and ERR_EOF are normal
        // answers here, since read_outputs collects the results later.
        ret = graph_request_oldest(fg->graph);
        if (ret < 0 && ret != -EAGAIN && ret != ERR_EOF)
            return ret;
    }
    return 0;
}

int send_input(Worker *w, InputFilter *ifp, Frame *frame)
{
    FilterGraph *fg = w->fg;
    bool changed = parameters_changed(ifp, frame);
    if (changed && fg->graph) {
        // DROPCHANGED keeps the running graph and discards the frame. The first drop is logged as
        // a warning and the rest as debug messages; filter_thread reports the total.
        if (ifp->opts.flags & IFILTER_FLAG_DROPCHANGED) {
            ifp->nb_dropped++;
            log_message(fg, ifp->drop_logged ? LOG_DEBUG : LOG_WARNING,
                        "Avoiding reinit; dropping frame pts: %s bound for %s\n",
                        frame->pts == NOPTS ? "NOPTS" : std::to_string(frame->pts).c_str(),
                        ifp->opts.name);
            ifp->drop_logged = 1;
            frame_unref(frame);
            return 0;
        }
        // With `changed` cleared, the stored parameters stay as they were and the running graph
        // receives the frame as it is. The first build is not affected, as this branch needs an
        // existing graph.
        if (!(ifp->opts.flags & IFILTER_FLAG_REINIT) || hwaccel_no_cvt)
            changed = false;
    }
    std::string reasons;
    if (changed) {
        // Before its first parameters the format is still negative, and there is nothing to
        // compare with.
        if (ifp->format >= 0)
            reasons = change_reasons(ifp, frame);
        int ret = take_parameters(ifp, frame);
        if (ret < 0)
            return ret;
    }
    // Some input still lacks parameters, so no graph can be built. The frame is moved to this
    // input's queue, and the wait turns to an input that can unblock the build.
    if (!all_inputs_known(fg)) {
        Frame *copy = frame_alloc();
        if (!copy)
            return -ENOMEM;
        frame_move_ref(copy, frame);
        ifp->queued.push_back(copy);
        want_unknown_input(w);
        return 0;
    }
    if (changed || !fg->graph) {
        if (fg->graph) {
            if (all_outputs_ended(fg))
                return 0;
            int ret = drain_graph(w);
            if (ret < 0)
                return ret;
            // Cuts the comma and space that end the last reason.
            if (!reasons.empty())
                reasons.resize(reasons.size() - 2);
            log_message(fg, LOG_INFO, "Reconfiguring filter graph%s%s\n",
                        reasons.empty() ? "" : " because ", reasons.c_str());
        }
        int ret = configure_and_replay(w, "Error reinitializing filters!\n");
        if (ret < 0)
            return ret;
    }
    return push_frame(fg, ifp, frame);
}

// A parameter-only frame from a graph that produced nothing: what to build the input with if
// no real frame follows.
int remember_parameters(InputFilter *ifp, const Frame *f)
{
    // A parameter frame matters only while the input is still unknown; end_input falls back on it
    // if the stream ends without a real frame. A newer one replaces the older.
    if (ifp->format >= 0 || f->format < 0 || !ifp->opts.fallback)
        return 0;
    frame_unref(ifp->opts.fallback);
    return frame_ref(ifp->opts.fallback, f);
}

int end_input(Worker *w, InputFilter *ifp, const Frame *eof)
{
    FilterGraph *fg = w->fg;
    // Set first, so that configure_and_replay below also ends this input's source.
    ifp->eof = 1;
    if (fg->graph) {
        // The end time is put into the source's time base, as push_frame does with pts; without a
        // usable base it stays NOPTS.
        int64_t pts = eof->pts == NOPTS || eof->time_base.num <= 0
                          ? NOPTS
                          : rescale_q(eof->pts, eof->time_base, ifp->time_base);
        return buffersrc_close(ifp->source, pts, BUFFERSRC_FLAG_PUSH);
    }
    if (ifp->format < 0) {
        const Frame *fb = ifp->opts.fallback;
        // No real frame ever came, so the remembered parameter frame is the last way to learn the
        // format. Without it the graph cannot be built and the run fails.
        if (!fb || fb->format < 0) {
            log_message(fg, LOG_ERROR, "Cannot determine format of input %s after EOF\n",
                        ifp->opts.name);
            return ERR_INVALIDDATA;
        }
        int ret = take_parameters(ifp, fb);
        if (ret < 0)
            return ret;
    }
    if (!all_inputs_known(fg)) {
        want_unknown_input(w);
        return 0;
    }
    return configure_and_replay(w, "Error initializing filters!\n");
}

// Subtitles for a video input: drawn once the graph exists, kept as copies until then.
int send_subtitle(Worker *w, InputFilter *ifp, Frame *frame)
{
    FilterGraph *fg = w->fg;
    const bool end = !has_data(frame) &&
                     reinterpret_cast<intptr_t>(frame->opaque) == FRAME_EOF;
    if (end) {
        // Without a graph the common path applies, as this end may be what lets the graph be
        // built.
        if (!fg->graph)
            return end_input(w, ifp, frame);
        ifp->eof = 1;
        return sub2video_frame(ifp, nullptr);
    }
    if (fg->graph)
        return sub2video_frame(ifp, frame);
    Frame *copy = frame_alloc();
    // The queue needs its own reference because run releases the received frame right after this
    // call.
    if (!copy || frame_ref(copy, frame) < 0) {
        frame_free(&copy);
        return -ENOMEM;
    }
    ifp->queued.push_back(copy);
    return 0;
}

// On Linux a thread name holds 16 bytes with its terminator and pthread_setname_np rejects longer
// ones, hence the cut to 15 characters.
void name_thread(const FilterGraph *fg)
{
    char name[16];
    snprintf(name, sizeof name, "%.15s", fg->name); // what the system keeps
    pthread_setname_np(pthread_self(), name);
}

int run(Worker *w)
{
    FilterGraph *fg = w->fg;
    // Built early when no input has to report its parameters first; otherwise the build waits for
    // send_input or end_input.
    if (fg->nb_inputs == 0 || all_inputs_known(fg)) {
        int ret = fg_configure(fg);
        if (ret < 0) {
            log_message(fg, LOG_ERROR, "Error configuring filter graph: %s\n",
                        zm::err_str(ret).text);
            return ret;
        }
    }
    // A graph of sources only: nothing to receive.
    while (fg->nb_inputs == 0) {
        int ret = read_outputs(w);
        if (ret == ERR_EOF || all_outputs_ended(fg))
            return 0;
        if (ret < 0)
            return ret;
    }
    want_unknown_input(w);
    for (;;) {
        // The index goes in as the wanted input and comes back as the one that delivered.
        unsigned idx = w->wanted;
        int ret = filter_receive(fg->sch, fg->sch_idx, &idx, w->frame);
        if (ret == ERR_EOF) {
            log_message(fg, LOG_VERBOSE, "Filtering thread received EOF\n");
            break;
        }
        // Nothing was received, yet the graph may still be able to move; read_outputs also picks a
        // new input to wait for.
        if (ret == -EAGAIN) {
            ret = read_outputs(w);
            if (ret == ERR_EOF)
                break;
            if (ret < 0)
                return ret;
            continue;
        }
        if (ret < 0)
            return ret;
        // An index past the inputs marks a command frame, not media.
        if (idx >= unsigned(fg->nb_inputs)) {
            filter_command_execute(fg, w->frame);
            frame_unref(w->frame);
            continue;
        }
        InputFilter *ifp = fg->inputs[idx];
        if (ifp->sub2video)
            ret = send_subtitle(w, ifp, w->frame);
        else if (has_data(w->frame))
            ret = send_input(w, ifp, w->frame);
        else if (reinterpret_cast<intptr_t>(w->frame->opaque) == FRAME_EOF)
            ret = end_input(w, ifp, w->frame);
        else
            ret = remember_parameters(ifp, w->frame);
        frame_unref(w->frame);
        // The source is closed, so the scheduler is told that this input is done. It is not a
        // failure: the other inputs go on.
        if (ret == ERR_EOF) {
            log_message(fg, LOG_VERBOSE, "Input %u no longer accepts new data\n", idx);
            filter_receive_done(fg->sch, fg->sch_idx, idx);
        } else if (ret < 0) {
            return ret;
        }
        // Collecting after each frame keeps the sinks from filling up and makes `wanted` reflect
        // what the graph lacks now.
        ret = read_outputs(w);
        if (ret == ERR_EOF || all_outputs_ended(fg)) {
            log_message(fg, LOG_VERBOSE, "All consumers returned EOF\n");
            break;
        }
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace

int filter_thread(void *arg)
{
    auto *fg = static_cast<FilterGraph *>(arg);
    name_thread(fg);
    Worker w = {fg, frame_alloc(), fg->nb_inputs == 1 ? 0u : unsigned(fg->nb_inputs)};
    if (!w.frame)
        return -ENOMEM;
    int ret = run(&w);
    // However the run ended, each output is closed so that its consumer is not left waiting;
    // close_output skips those already ended.
    for (int i = 0; i < fg->nb_outputs; i++) {
        // After a failure the encoders only learn that nothing more comes.
        if (ret < 0)
            fg->outputs[i]->got_frame = 1;
        int r = close_output(fg, fg->outputs[i]);
        // The first error wins; a close failure counts only if the run itself succeeded.
        if (r < 0 && ret >= 0) {
            log_message(fg, LOG_ERROR, "Error sending frames to consumers: %s\n",
                        zm::err_str(r).text);
            ret = r;
        }
    }
    for (int i = 0; i < fg->nb_inputs; i++)
        if (fg->inputs[i]->nb_dropped)
            log_message(fg, LOG_INFO, "Total changed input frames dropped : %ld\n",
                        long(fg->inputs[i]->nb_dropped));
    frame_free(&w.frame);
    return ret;
}
