// "aresample": sample-format, layout and rate conversion over the resampling library, with its
// timestamp compensation. Negotiation inserts it where two audio links have no layout, rate or
// sample format in common. Every "SWResampler" option is set on the library's context, which
// is this filter's child object.
#include <cerrno>
#include <climits>

#include "filter/common/activate_util.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "resample/resample.h"
#include "util/audio/sample_format.h"
#include "util/log.h"

namespace {

// Feeds input frames to the resampling library and sends on what it returns, which may be more or
// fewer samples than went in. The library context is created in preinit, limits the output formats
// in query, and receives the negotiated formats in config_output, which also starts it. While
// running, activate passes frames to convert_and_send, and at the end of the input it drains the
// samples the library still holds. `next_pts` links these steps: it dates output that has no
// timestamp of its own and the end of the stream.
struct AresampleContext {
    const Class *cls;
    int sample_rate;
    ResampleContext *rc;
    int64_t next_pts; // output time base (1/out rate)
};

#define OFF(x) offsetof(AresampleContext, x)
const Option aresample_options[] = {
    {"sample_rate", "set sample rate", OFF(sample_rate), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef OFF

ZM_FILTER_CLASS_WITH_CHILD(aresample_class, "aresample", aresample_options, AresampleContext, rc, resample_context_class);

// The library context must exist before options are applied, because they are set on it as the
// child object.
int preinit(FilterContext *ctx)
{
    auto *s = static_cast<AresampleContext *>(ctx->priv);
    s->rc = resample_alloc_context();
    return s->rc ? 0 : -ENOMEM;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<AresampleContext *>(ctx->priv);
    // The filter's own rate, when given, overrides an output rate set directly on the library
    // context.
    if (s->sample_rate > 0)
        s->rc->out_sample_rate = s->sample_rate;
    s->next_pts = NOPTS;
    return 0;
}

void uninit(FilterContext *ctx)
{
    resample_free_context(&static_cast<AresampleContext *>(ctx->priv)->rc);
}

// Takes a list straight from the call that builds it: null becomes -ENOMEM, and a list that could
// not be referenced is freed. This lets query chain its calls without separate checks.
template <typename List>
int ref_or_fail(List *list, List **ref, int (*ref_fn)(List *, List **), void (*free_fn)(List *))
{
    if (!list)
        return -ENOMEM;
    int ret = ref_fn(list, ref);
    if (ret < 0)
        free_fn(list);
    return ret;
}

int ref_formats(FilterFormats *list, FilterFormats **ref)
{
    return ref_or_fail(list, ref, formats_ref, formats_free_unused);
}

int ref_layouts(FilterChannelLayouts *list, FilterChannelLayouts **ref)
{
    return ref_or_fail(list, ref, channel_layouts_ref, channel_layouts_free_unused);
}

FilterFormats *single(int value)
{
    FilterFormats *list = nullptr;
    // A failure is reported as null, which ref_or_fail turns into -ENOMEM.
    return add_format(&list, value) < 0 ? nullptr : list;
}

// Input and output get separate lists, so the two sides may settle on different formats. The input
// takes anything; the output is pinned to a format, rate or layout that was set on the library
// context and is open otherwise.
int query(const FilterContext *ctx, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out)
{
    const ResampleContext *rc = static_cast<const AresampleContext *>(ctx->priv)->rc;
    int ret;
    if ((ret = ref_formats(all_formats(MEDIA_TYPE_AUDIO), &cfg_in[0]->formats)) < 0 ||
        (ret = ref_formats(all_samplerates(), &cfg_in[0]->samplerates)) < 0 ||
        (ret = ref_layouts(all_channel_counts(), &cfg_in[0]->channel_layouts)) < 0)
        return ret;
    // A negative sample format means that none was requested.
    FilterFormats *fmts = rc->out_sample_fmt >= 0 ? single(rc->out_sample_fmt) : all_formats(MEDIA_TYPE_AUDIO);
    FilterFormats *rates = rc->out_sample_rate > 0 ? single(rc->out_sample_rate) : all_samplerates();
    if ((ret = ref_formats(fmts, &cfg_out[0]->formats)) < 0 ||
        (ret = ref_formats(rates, &cfg_out[0]->samplerates)) < 0)
        return ret;
    // Zero channels means that no output layout was requested.
    if (!rc->out_chlayout.nb_channels)
        return ref_layouts(all_channel_counts(), &cfg_out[0]->channel_layouts);
    FilterChannelLayouts *layouts = nullptr;
    if (add_channel_layout(&layouts, &rc->out_chlayout) < 0)
        layouts = nullptr;
    return ref_layouts(layouts, &cfg_out[0]->channel_layouts);
}

int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<AresampleContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    ResampleContext *rc = s->rc;
    // The negotiated values replace the requested ones. Both sides have to be filled in before
    // resample_init, which sets up the conversion from them.
    rc->in_sample_fmt = in->format;
    rc->out_sample_fmt = out->format;
    rc->in_sample_rate = in->sample_rate;
    rc->out_sample_rate = out->sample_rate;
    // Releases the layouts held so far, such as one set by option, before they are replaced.
    layout_uninit(&rc->in_chlayout);
    layout_uninit(&rc->out_chlayout);
    int ret;
    if ((ret = layout_copy(&rc->in_chlayout, &in->ch_layout)) < 0 ||
        (ret = layout_copy(&rc->out_chlayout, &out->ch_layout)) < 0 || (ret = resample_init(rc)) < 0)
        return ret;
    // One tick per output sample, so a count of samples can be used directly as a duration.
    out->time_base = make_q(1, out->sample_rate);
    char in_l[128], out_l[128];
    layout_describe(&in->ch_layout, in_l, sizeof(in_l));
    layout_describe(&out->ch_layout, out_l, sizeof(out_l));
    log_message(ctx, LOG_VERBOSE, "ch:%d chl:%s fmt:%s r:%dHz -> ch:%d chl:%s fmt:%s r:%dHz\n",
                in->ch_layout.nb_channels, in_l, sample_fmt_name(in->format), in->sample_rate,
                out->ch_layout.nb_channels, out_l, sample_fmt_name(out->format), out->sample_rate);
    return 0;
}

// Converts `in` (null: the delayed tail) and sends what came out; 0 samples send nothing.
int convert_and_send(FilterContext *ctx, const Frame *in, int *produced)
{
    auto *s = static_cast<AresampleContext *>(ctx->priv);
    FilterLink *inlink = ctx->inputs[0], *out = ctx->outputs[0];
    *produced = 0;
    // The library reads what it was configured for: a frame in another shape would be misread.
    if (in && (in->format != inlink->format || in->sample_rate != inlink->sample_rate ||
               in->ch_layout.nb_channels != inlink->ch_layout.nb_channels)) {
        log_message(ctx, LOG_ERROR, "Input frame is %s %d Hz %d channels, the link is %s %d Hz %d channels\n",
                    sample_fmt_name(in->format), in->sample_rate, in->ch_layout.nb_channels,
                    sample_fmt_name(inlink->format), inlink->sample_rate, inlink->ch_layout.nb_channels);
        return -EINVAL;
    }
    // A frame without a timestamp, and the tail, continue where the last output ended.
    int64_t pts = s->next_pts;
    if (in && in->pts != NOPTS)
        pts = resample_next_pts(s->rc, rescale_q(in->pts, inlink->time_base, out->time_base));
    // An upper bound that includes samples held back from earlier calls; the true count is known
    // only after the conversion.
    int room = resample_get_out_samples(s->rc, in ? in->nb_samples : 0);
    if (room < 0)
        return room;
    // Allocates at least one sample so that a bound of 0 does not ask for an empty buffer; the
    // library is still told the real room.
    Frame *o = get_audio_buffer(out, room > 0 ? room : 1);
    if (!o)
        return -ENOMEM;
    // A null input with 0 samples makes the library give out its delayed samples.
    int n = resample_convert(s->rc, o->extended_data, room, in ? in->extended_data : nullptr,
                             in ? in->nb_samples : 0);
    if (n <= 0) {
        frame_free(&o);
        return n;
    }
    // Copied first, because the assignments below must replace the input's timing and rate with
    // those of the output.
    if (in)
        frame_copy_props(o, in);
    // The buffer was sized for `room`, so the frame is cut to what was really written.
    o->nb_samples = n;
    o->pts = pts;
    o->duration = n;
    o->time_base = out->time_base;
    o->sample_rate = out->sample_rate;
    // With pts 4800 and 1114 samples out, the next output is expected at 5914. An unknown time
    // stays unknown.
    s->next_pts = pts == NOPTS ? NOPTS : pts + n;
    *produced = n;
    return filter_frame(out, o);
}

// The tail may take several calls; the first one that yields nothing ends the loop.
int flush(FilterContext *ctx)
{
    for (;;) {
        int produced;
        int ret = convert_and_send(ctx, nullptr, &produced);
        if (ret < 0 || !produced)
            return ret;
    }
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<AresampleContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0], *out = ctx->outputs[0];
    if (forward_status_back(out, in))
        return 0;
    Frame *frame = nullptr;
    int ret = inlink_consume_frame(in, &frame);
    if (ret < 0)
        return ret;
    if (ret > 0) {
        int produced;
        ret = convert_and_send(ctx, frame, &produced);
        // convert_and_send only reads the frame, so it is freed here whether or not that worked.
        frame_free(&frame);
        // More frames, or the end of the input, may already be waiting.
        filter_set_ready(ctx, 100);
        return ret;
    }
    int status;
    int64_t pts;
    if (inlink_acknowledge_status(in, &status, &pts)) {
        // The tail has to go out before the status is set, as no frame may follow it. After an
        // error status the held samples are dropped.
        ret = status == ERR_EOF ? flush(ctx) : 0;
        // Computed after the flush, so that the end time includes the tail. The input's own end
        // time serves only when no output time is known.
        int64_t end = s->next_pts != NOPTS ? s->next_pts
                      : pts == NOPTS       ? NOPTS
                                           : rescale_q(pts, in->time_base, out->time_base);
        outlink_set_status(out, status, end);
        return ret;
    }
    if (forward_wanted(out, in))
        return 0;
    return ERR_NOT_READY;
}

const FilterPad aresample_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO}};
// Configuration hangs on the output pad because it needs the negotiated properties of both links.
const FilterPad aresample_out[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .config_props = config_output}};

} // namespace

const FilterDescriptor aresample_filter = {
    .name = "aresample",
    .description = "Resample audio data.",
    .inputs = aresample_in,
    .outputs = aresample_out,
    .priv_class = &aresample_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .preinit = preinit,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func2 = query},
    .priv_size = sizeof(AresampleContext),
    .activate = activate,
};
