// The resampling context: configuration, the pipeline (format conversion, remix, soxr, output
// queue, dither) and timestamp compensation.
#include "resample/resample.h"

#include <cerrno>
#include <climits>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "resample/output_pool.h"
#include "resample/rate_stage.h"
#include "resample/remix.h"
#include "resample/sample_convert.h"
#include "util/audio/sample_format.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// Sizes the arrays of plane pointers that the pipeline keeps on the stack. check_layout rejects
// larger input or output layouts before a pipeline is built, which keeps the loops over channels
// inside those arrays.
constexpr int kMaxChannels = 64;
constexpr int kChunk = 4096; // input samples converted at a time

// The conversion of one configuration, in float or double.
class PipelineBase {
public:
    // ResampleState deletes the pipeline through a pointer to this base, so the destructor has to
    // be virtual.
    virtual ~PipelineBase() = default;
    // Takes n samples per channel and leaves the result queued for pop. Returns 0, or a negative
    // error code.
    virtual int push(const uint8_t *const *in, int n) = 0;
    virtual int push_silence(int64_t n) = 0;
    virtual bool can_convert_directly() const = 0;
    virtual void convert_directly(uint8_t *const *out, const uint8_t *const *in, int n) = 0;
    virtual int flush() = 0;
    // Writes up to n queued samples per channel and returns how many it wrote, which is fewer when
    // the queue runs short.
    virtual int pop(uint8_t *const *out, int n) = 0;
    virtual int64_t queued() const = 0;
    // Samples held inside the rate stage, counted at the output rate so that callers can add them
    // to queued().
    virtual double soxr_delay() const = 0;
    virtual double ratio() const = 0;
    // A factor above 1 makes more output from the same input, below 1 less. The caller takes 0 as
    // accepted.
    virtual int stretch(double factor, size_t slew) = 0;
    int64_t skip = 0; // input samples still to drop (trimming)
};

// Filled in by resample_init and then held unchanged by the pipeline, so a new setting takes
// effect only through a new pipeline.
struct Config {
    int in_fmt, out_fmt, in_ch, out_ch, in_rate, out_rate;
    // Depth limit for s32 output, 0 for none. resample_init leaves it 0 for other formats.
    int bits;
    bool dither;
    int dither_method;
    double dither_scale;
    std::vector<double> matrix; // out_ch rows of in_ch
    // Lets process pass plane pointers through unmixed. It implies in_ch == out_ch, as
    // matrix_is_identity requires equal counts.
    bool identity;
    int precision;
    double cutoff;
    bool variable; // drift compensation may stretch the output
};

// T is the working sample type. Input becomes planar T, is trimmed, mixed and resampled, then
// waits in queue_ until pop converts it to the output format. Mixing comes before resampling, so
// the rate stage runs on out_ch channels.
template <typename T> class Pipeline final : public PipelineBase {
public:
    explicit Pipeline(Config c) : c_(std::move(c)) {}

    // Has to succeed before samples are pushed. Buffers are sized here rather than in the
    // constructor so that running out of memory comes back as an error code.
    int open(void *log)
    {
        try {
            in_.assign(size_t(c_.in_ch) * kChunk, T(0));
            mixed_.assign(size_t(c_.out_ch) * kChunk, T(0));
            queue_.resize(size_t(c_.out_ch));
            dither_.resize(size_t(c_.out_ch));
        } catch (const std::bad_alloc &) {
            return -ENOMEM;
        }
        for (int ch = 0; ch < c_.out_ch; ch++) {
            dither_[size_t(ch)].method = c_.dither_method;
            dither_[size_t(ch)].scale = c_.dither_scale;
            // Multiplying by an odd constant modulo 2^32 gives each channel a different, nonzero
            // seed, so the channels do not share one noise sequence.
            dither_[size_t(ch)].seed = 0x9E3779B9u * uint32_t(ch + 1);
        }
        // Equal rates still need the rate stage when the output may be stretched, since stretching
        // happens there. Otherwise the stage stays closed and process queues the mixed samples
        // directly.
        if (c_.in_rate != c_.out_rate || c_.variable) {
            const char *why = "";
            if (int ret = rate_.open(c_.in_rate, c_.out_rate, c_.out_ch, sizeof(T) == 8,
                                     c_.precision, c_.cutoff, c_.variable, &why);
                ret < 0) {
                log_message(log, LOG_ERROR, "Cannot resample %d Hz to %d Hz: %s\n", c_.in_rate,
                            c_.out_rate, why);
                return ret;
            }
        }
        return 0;
    }

    int push(const uint8_t *const *in, int n) override
    {
        // Works in pieces that fit the scratch planes: 10000 samples run as 4096, 4096 and 1808.
        for (int done = 0; done < n;) {
            const int m = n - done < kChunk ? n - done : kChunk;
            T *planes[kMaxChannels];
            for (int ch = 0; ch < c_.in_ch; ch++) {
                planes[ch] = &in_[size_t(ch) * kChunk];
                samples_to_work<T>(planes[ch], in, c_.in_fmt, c_.in_ch, ch, done, m);
            }
            if (int ret = process(planes, m); ret < 0)
                return ret;
            done += m;
        }
        return 0;
    }

    // Straight from input to output when nothing waits and nothing resamples or mixes.
    bool can_convert_directly() const override
    {
        // Queued samples have to leave before newer ones, and skip is applied only in process, so
        // either one forces the normal route through the queue.
        return !rate_.open() && c_.identity && queued() == 0 && skip == 0;
    }

    void convert_directly(uint8_t *const *out, const uint8_t *const *in, int n) override
    {
        const bool in_planar = sample_fmt_is_planar(c_.in_fmt);
        const bool out_planar = sample_fmt_is_planar(c_.out_fmt);
        // The bit limit and the dither are applied by work_to_samples, so the shortcuts below are
        // open only when neither is in use.
        if (!c_.dither && !c_.bits) {
            // Samples convert the same whatever their channel: whole planes at once.
            if (in_planar == out_planar) {
                const int planes = in_planar ? c_.in_ch : 1;
                // For 1024 stereo samples, planar data is two runs of 1024 values and packed data
                // one run of 2048.
                const int64_t count = int64_t(n) * (in_planar ? 1 : c_.in_ch);
                for (int p = 0; p < planes; p++)
                    convert_contiguous(out[p], c_.out_fmt, in[p], c_.in_fmt, count);
                return;
            }
            // Here only the planar or packed arrangement differs, so values are moved without
            // passing through T.
            if (packed_sample_fmt(c_.in_fmt) == packed_sample_fmt(c_.out_fmt)) {
                reorder_channels(out, c_.out_fmt, in, c_.in_fmt, c_.in_ch, n);
                return;
            }
        }
        for (int done = 0; done < n;) {
            const int m = n - done < kChunk ? n - done : kChunk;
            for (int ch = 0; ch < c_.in_ch; ch++) {
                T *work = &in_[size_t(ch) * kChunk];
                // The matrix is the identity on this route, so input channel ch is also output
                // channel ch and uses that channel's dither state.
                samples_to_work<T>(work, in, c_.in_fmt, c_.in_ch, ch, done, m);
                work_to_samples<T>(out, c_.out_fmt, c_.out_ch, ch, done, work, m, c_.bits,
                                   c_.dither ? &dither_[size_t(ch)] : nullptr);
            }
            done += m;
        }
    }

    int push_silence(int64_t n) override
    {
        T *planes[kMaxChannels];
        for (int ch = 0; ch < c_.in_ch; ch++) {
            planes[ch] = &in_[size_t(ch) * kChunk];
            // Clearing once is enough: process only reads these planes and mixes into mixed_, so
            // the same zeros serve each chunk.
            memset(planes[ch], 0, sizeof(T) * kChunk);
        }
        for (int64_t done = 0; done < n;) {
            const int m = n - done < kChunk ? int(n - done) : kChunk;
            // Silence takes the same path as real input, so pending trimming, mixing and the
            // filter apply to it too.
            if (int ret = process(planes, m); ret < 0)
                return ret;
            done += m;
        }
        return 0;
    }

    int flush() override
    {
        // With no rate stage nothing is held back; whatever is queued stays there for pop.
        if (!rate_.open())
            return 0;
        // Null input asks the rate stage for the output it still holds, which lands at the end of
        // the queue.
        return taken(rate_.process(nullptr, 0, [this](void *const *out, size_t made) {
            append(reinterpret_cast<T *const *>(out), made);
        }));
    }

    int pop(uint8_t *const *out, int n) override
    {
        const int64_t avail = queued();
        const int m = avail < n ? int(avail) : n;
        if (m == 0)
            return 0;
        for (int ch = 0; ch < c_.out_ch; ch++)
            work_to_samples<T>(out, c_.out_fmt, c_.out_ch, ch, 0, queue_[size_t(ch)].data() + head_,
                               m, c_.bits, c_.dither ? &dither_[size_t(ch)] : nullptr);
        head_ += size_t(m);
        // Once everything is consumed the queues restart from the front. clear() keeps their
        // capacity, so a steady stream reuses the same memory.
        if (head_ == queue_[0].size()) {
            for (auto &q : queue_)
                q.clear();
            head_ = 0;
        }
        return m;
    }

    // Channels are appended and popped by the same counts, so the first queue's length stands for
    // them all.
    int64_t queued() const override { return queue_.empty() ? 0 : int64_t(queue_[0].size() - head_); }
    double soxr_delay() const override { return rate_.delay(); }
    // Output samples per input sample: 44100 Hz to 48000 Hz gives about 1.088. Stretching is not
    // included.
    double ratio() const override { return double(c_.out_rate) / c_.in_rate; }
    int stretch(double factor, size_t slew) override { return rate_.set_stretch(factor, slew); }

private:
    int process(T *const *planes, int n)
    {
        // Trimming drops input before it reaches the filter.
        int offset = 0;
        if (skip > 0) {
            // With skip at 5000 and chunks of 4096, the first chunk is dropped whole and leaves
            // 904, and the second is used from sample 904 on.
            offset = skip < n ? int(skip) : n;
            skip -= offset;
            if (offset == n)
                return 0;
        }
        const T *in[kMaxChannels];
        for (int ch = 0; ch < c_.in_ch; ch++)
            in[ch] = planes[ch] + offset;
        const int m = n - offset;
        const T *mixed[kMaxChannels];
        if (c_.identity) {
            // No copy is made; the rate stage or the queue reads straight from the input planes.
            for (int ch = 0; ch < c_.out_ch; ch++)
                mixed[ch] = in[ch];
        } else {
            T *out[kMaxChannels];
            for (int ch = 0; ch < c_.out_ch; ch++)
                out[ch] = &mixed_[size_t(ch) * kChunk];
            // c_.matrix is stored without padding, so its row stride is the input channel count.
            apply_matrix<T>(out, c_.out_ch, in, c_.in_ch, c_.matrix.data(), c_.in_ch, m);
            for (int ch = 0; ch < c_.out_ch; ch++)
                mixed[ch] = out[ch];
        }
        if (!rate_.open())
            return append(mixed, size_t(m));
        // The callback drops append's return value. A failure there is kept in error_, and taken
        // turns it into the result once the run is over.
        return taken(rate_.process(reinterpret_cast<const void *const *>(mixed), size_t(m),
                                   [this](void *const *out, size_t made) {
                                       append(reinterpret_cast<T *const *>(out), made);
                                   }));
    }

    // The result of a filter run, or the failure of queueing its output.
    int taken(int ret)
    {
        // A failure of the filter itself wins over a queueing failure. error_ is cleared in both
        // cases so that it cannot leak into the next run.
        if (ret >= 0 && error_)
            ret = error_;
        error_ = 0;
        return ret;
    }

    int append(const T *const *planes, size_t n)
    {
        try {
            // Drops consumed samples only when they make up at least half of the queue, so a
            // compaction never moves more samples than were popped. With head_ at 600 of 1000, 400
            // are moved.
            if (head_ > 0 && head_ >= queue_[0].size() / 2) {
                for (auto &q : queue_)
                    q.erase(q.begin(), q.begin() + ptrdiff_t(head_));
                head_ = 0;
            }
            for (int ch = 0; ch < c_.out_ch; ch++)
                queue_[size_t(ch)].insert(queue_[size_t(ch)].end(), planes[ch], planes[ch] + n);
        } catch (const std::bad_alloc &) {
            error_ = -ENOMEM;
            return -ENOMEM;
        }
        return 0;
    }

    Config c_;
    // Scratch planes of kChunk samples each: in_ has one per input channel, mixed_ one per output
    // channel.
    std::vector<T> in_, mixed_;
    // One queue per output channel, after mixing and resampling but still in T; dither and the
    // final conversion wait until pop.
    std::vector<std::vector<T>> queue_;
    // Samples at the front of each queue that pop has already delivered.
    size_t head_ = 0;
    std::vector<Dither> dither_;
    RateStage rate_;
    // Queueing failure noted by append during a filter run, for taken to report.
    int error_ = 0;
};

} // namespace

struct ResampleState {
    // Null until resample_init succeeds, and reset at the start of each new attempt.
    std::unique_ptr<PipelineBase> pipeline;
    SampleOutputPool outputs;
    // Rows of custom_stride coefficients, one row per output channel. Empty means that
    // build_matrix picks the coefficients.
    std::vector<double> custom_matrix;
    int custom_stride = 0;
    bool initialized = false;
    // Timestamp compensation: the timestamp of the next output sample, counted on as samples
    // leave; NOPTS until resample_next_pts is first called.
    int64_t out_next = NOPTS;
    // Last factor the rate stage accepted, kept so that an unchanged factor is not set again.
    double stretch = 1;
};

namespace {

bool valid_format(int fmt)
{
    return fmt >= 0 && fmt < SAMPLE_FMT_NB;
}

int check_layout(void *ctx, const ChannelLayout *l, const char *which)
{
    if (!layout_check(l) || l->nb_channels <= 0 || l->nb_channels > kMaxChannels) {
        log_message(ctx, LOG_ERROR, "%s channel layout is invalid or has more than %d channels\n",
                    which, kMaxChannels);
        return -EINVAL;
    }
    return 0;
}

int check_config(ResampleContext *ctx)
{
    if (!valid_format(ctx->in_sample_fmt)) {
        log_message(ctx, LOG_ERROR, "Requested input sample format %d is invalid\n", ctx->in_sample_fmt);
        return -EINVAL;
    }
    if (!valid_format(ctx->out_sample_fmt)) {
        log_message(ctx, LOG_ERROR, "Requested output sample format %d is invalid\n", ctx->out_sample_fmt);
        return -EINVAL;
    }
    if (ctx->in_sample_rate <= 0 || ctx->out_sample_rate <= 0) {
        log_message(ctx, LOG_ERROR, "Requested sample rates %d -> %d are invalid\n",
                    ctx->in_sample_rate, ctx->out_sample_rate);
        return -EINVAL;
    }
    if (int ret = check_layout(ctx, &ctx->in_chlayout, "Input"); ret < 0)
        return ret;
    if (int ret = check_layout(ctx, &ctx->out_chlayout, "Output"); ret < 0)
        return ret;
    // The bits limit s32 output only: other formats have their own depth (the tool asks for
    // 24 bits whatever format negotiation picks later).
    if (ctx->output_sample_bits && ctx->output_sample_bits < 8) {
        log_message(ctx, LOG_ERROR, "output_sample_bits %d is below 8\n", ctx->output_sample_bits);
        return -EINVAL;
    }
    return 0;
}

// Picks the coefficients in order of priority: the caller's matrix, the identity for equal
// layouts, then the standard mix. Needs in_ch and out_ch set in c.
int build_matrix(ResampleContext *ctx, Config &c)
{
    ResampleState &s = *ctx->state;
    try {
        c.matrix.assign(size_t(c.in_ch) * size_t(c.out_ch), 0.0);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    if (!s.custom_matrix.empty()) {
        for (int o = 0; o < c.out_ch; o++)
            for (int i = 0; i < c.in_ch; i++)
                c.matrix[size_t(o * c.in_ch + i)] = s.custom_matrix[size_t(o * s.custom_stride + i)];
    } else if (av_channel_layout_compare(&ctx->in_chlayout, &ctx->out_chlayout) == 0) {
        for (int ch = 0; ch < c.in_ch; ch++)
            c.matrix[size_t(ch * c.in_ch + ch)] = 1;
    } else {
        const bool integer_out = sample_format_is_integer(ctx->out_sample_fmt);
        const MixLevels lv{ctx->center_mix_level, ctx->surround_mix_level, ctx->lfe_mix_level,
                           ctx->matrix_encoding, ctx->rematrix_volume,
                           ctx->rematrix_maxval > 0 ? ctx->rematrix_maxval : integer_out ? 1.0 : 0.0};
        if (build_mix_matrix(&ctx->in_chlayout, &ctx->out_chlayout, lv, c.matrix.data(), c.in_ch) < 0) {
            log_message(ctx, LOG_ERROR, "Cannot mix %d channels into %d without a matrix\n", c.in_ch,
                        c.out_ch);
            return -EINVAL;
        }
    }
    // Tested on the finished matrix, so a custom matrix that happens to be the identity also skips
    // mixing.
    c.identity = matrix_is_identity(c.matrix.data(), c.in_ch, c.in_ch, c.out_ch);
    return 0;
}

template <typename T> int make_pipeline(ResampleContext *ctx, Config c)
{
    auto p = std::unique_ptr<Pipeline<T>>(new (std::nothrow) Pipeline<T>(std::move(c)));
    if (!p)
        return -ENOMEM;
    if (int ret = p->open(ctx); ret < 0)
        return ret;
    // Installed only after open succeeds, so a failed attempt never leaves a half-built pipeline
    // in the context.
    ctx->state->pipeline = std::move(p);
    return 0;
}

// Creates the state on first use, because a matrix may be set before resample_init. Returns null
// when memory runs out; resample_free_context deletes it.
ResampleState *state_of(ResampleContext *ctx)
{
    if (!ctx->state)
        ctx->state = new (std::nothrow) ResampleState;
    return ctx->state;
}

// Every plane is there and line size 0 covers the samples of one plane.
bool frame_holds_samples(const Frame *f)
{
    if (f->nb_samples < 0 || !f->extended_data)
        return false;
    const bool planar = sample_fmt_is_planar(f->format);
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    // 1024 stereo s16 samples need 4096 bytes in the single packed plane, or 2048 bytes in each
    // planar one.
    const int64_t need = int64_t(f->nb_samples) * bytes_per_sample(f->format) *
                         (planar ? 1 : f->ch_layout.nb_channels);
    if (f->nb_samples && f->linesize[0] < need)
        return false;
    for (int p = 0; p < planes; p++)
        if (!f->extended_data[p])
            return false;
    return true;
}

void count_output(ResampleState &s, int n)
{
    if (s.out_next != NOPTS)
        s.out_next += n;
}

int64_t rescale_samples(int64_t n, int64_t to, int64_t from)
{
    // Rounds to the nearest sample: 100 samples at 48000 Hz become 91.875 at 44100 Hz, hence 92.
    return static_cast<int64_t>(std::llround(double(n) * double(to) / double(from)));
}

} // namespace

ResampleContext *resample_alloc_context()
{
    auto *ctx = static_cast<ResampleContext *>(mem_allocz(sizeof(ResampleContext)));
    if (!ctx)
        return nullptr;
    ctx->av_class = &resample_context_class;
    opt_set_defaults(ctx);
    return ctx;
}

void resample_free_context(ResampleContext **ctx)
{
    if (!ctx || !*ctx)
        return;
    delete (*ctx)->state;
    opt_free(*ctx);
    mem_freep(ctx);
}

// The array must hold stride values for each output channel, the last row included, and padding
// values must be finite too. The values are copied.
int resample_set_matrix(ResampleContext *ctx, const double *matrix, int stride)
{
    if (!ctx || !matrix || stride < ctx->in_chlayout.nb_channels || ctx->in_chlayout.nb_channels <= 0 ||
        ctx->out_chlayout.nb_channels <= 0 || ctx->out_chlayout.nb_channels > kMaxChannels) {
        if (ctx)
            log_message(ctx, LOG_ERROR, "A mix matrix needs both layouts set and a stride of at least the input channels\n");
        return -EINVAL;
    }
    ResampleState *s = state_of(ctx);
    if (!s)
        return -ENOMEM;
    for (int i = 0; i < stride * ctx->out_chlayout.nb_channels; i++)
        if (!std::isfinite(matrix[i])) {
            log_message(ctx, LOG_ERROR, "The mix matrix holds a value that is not finite\n");
            return -EINVAL;
        }
    try {
        s->custom_matrix.assign(matrix, matrix + size_t(stride) * size_t(ctx->out_chlayout.nb_channels));
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    s->custom_stride = stride;
    // The running pipeline still has the old coefficients, so conversion is refused until
    // resample_init is called again.
    s->initialized = false;
    return 0;
}

int resample_init(ResampleContext *ctx)
{
    if (!ctx)
        return -EINVAL;
    ResampleState *s = state_of(ctx);
    if (!s)
        return -ENOMEM;
    // The old pipeline goes first, with its queued samples and filter history. If a later step
    // fails, the context stays uninitialized. A custom matrix is kept.
    s->pipeline.reset();
    s->initialized = false;
    s->out_next = NOPTS;
    s->stretch = 1;
    if (int ret = check_config(ctx); ret < 0)
        return ret;
    Config c{};
    c.in_fmt = ctx->in_sample_fmt;
    c.out_fmt = ctx->out_sample_fmt;
    c.in_ch = ctx->in_chlayout.nb_channels;
    c.out_ch = ctx->out_chlayout.nb_channels;
    c.in_rate = ctx->in_sample_rate;
    c.out_rate = ctx->out_sample_rate;
    c.bits = packed_sample_fmt(ctx->out_sample_fmt) == SAMPLE_FMT_S32 ? ctx->output_sample_bits : 0;
    c.precision = ctx->precision;
    c.cutoff = ctx->cutoff;
    // Soft compensation can ask for stretching at any time, so the rate stage must be opened for
    // it now, even at equal rates.
    c.variable = ctx->async > 1 || ctx->max_soft_comp > 0;
    c.dither_method = ctx->dither_method;
    c.dither_scale = ctx->dither_scale;
    const int in_depth = sample_format_depth(c.in_fmt, 0);
    const int out_depth = sample_format_depth(c.out_fmt, c.bits);
    // Dither only where depth is lost into an integer format.
    c.dither = c.dither_method != RESAMPLE_DITHER_NONE && sample_format_is_integer(c.out_fmt) &&
               out_depth < in_depth;
    if (int ret = build_matrix(ctx, c); ret < 0)
        return ret;
    // A float has a 24-bit significand, so deeper samples or a higher filter precision need double
    // as the working type.
    const bool doubles = in_depth > 24 || out_depth > 24 || ctx->precision > 24;
    const int ret = doubles ? make_pipeline<double>(ctx, std::move(c)) : make_pipeline<float>(ctx, std::move(c));
    if (ret < 0)
        return ret;
    s->initialized = true;
    return 0;
}

int resample_is_initialized(const ResampleContext *ctx)
{
    return ctx && ctx->state && ctx->state->initialized;
}

// A matching setup returns at once and keeps queued samples and filter history. Any difference
// goes through resample_init, which discards both.
int resample_config_frame(ResampleContext *ctx, const Frame *out, const Frame *in)
{
    if (!ctx || !out || !in)
        return -EINVAL;
    const bool same = resample_is_initialized(ctx) && ctx->in_sample_fmt == in->format &&
                      ctx->in_sample_rate == in->sample_rate &&
                      ctx->out_sample_fmt == out->format &&
                      ctx->out_sample_rate == (out->sample_rate ? out->sample_rate : in->sample_rate) &&
                      !av_channel_layout_compare(&ctx->in_chlayout, &in->ch_layout) &&
                      !av_channel_layout_compare(&ctx->out_chlayout, out->ch_layout.nb_channels ? &out->ch_layout : &in->ch_layout);
    if (same)
        return 0;
    ctx->in_sample_fmt = in->format;
    ctx->out_sample_fmt = out->format >= 0 ? out->format : in->format;
    ctx->in_sample_rate = in->sample_rate;
    ctx->out_sample_rate = out->sample_rate ? out->sample_rate : in->sample_rate;
    int ret = layout_copy(&ctx->in_chlayout, &in->ch_layout);
    if (ret >= 0)
        ret = layout_copy(&ctx->out_chlayout, out->ch_layout.nb_channels ? &out->ch_layout : &in->ch_layout);
    return ret < 0 ? ret : resample_init(ctx);
}

// Null input flushes the rate stage. All input is accepted even when the output is too small: 1024
// samples at equal rates with room for 512 return 512 and leave the rest for later calls.
int resample_convert(ResampleContext *ctx, uint8_t *const *out, int out_count,
                     const uint8_t *const *in, int in_count)
{
    if (!resample_is_initialized(ctx)) {
        if (ctx)
            log_message(ctx, LOG_ERROR, "Context has not been initialized\n");
        return -EINVAL;
    }
    if (in_count < 0 || out_count < 0 || (in && in_count > 0 && !in[0]) || (out_count > 0 && (!out || !out[0])))
        return -EINVAL;
    ResampleState &s = *ctx->state;
    PipelineBase &p = *s.pipeline;
    if (in && in_count <= out_count && p.can_convert_directly()) {
        p.convert_directly(out, in, in_count);
        count_output(s, in_count);
        return in_count;
    }
    int ret = in ? p.push(in, in_count) : p.flush();
    if (ret < 0)
        return ret;
    // With out_count 0 nothing is popped, and out may be null; the call then only feeds the
    // pipeline.
    const int got = out_count ? p.pop(out, out_count) : 0;
    count_output(s, got);
    return got;
}

int resample_convert_frame(ResampleContext *ctx, Frame *out, const Frame *in)
{
    if (!ctx || !out)
        return -EINVAL;
    if (in) {
        if (int ret = resample_config_frame(ctx, out, in); ret < 0)
            return ret;
        if (!frame_holds_samples(in)) {
            log_message(ctx, LOG_ERROR, "The input frame's planes do not hold its %d samples\n",
                        in->nb_samples);
            return -EINVAL;
        }
    } else if (!resample_is_initialized(ctx)) {
        return -EINVAL;
    }
    const int in_count = in ? in->nb_samples : 0;
    // A frame without buffers receives everything that is queued. One with buffers uses nb_samples
    // as its capacity, and the surplus stays queued.
    if (!out->data[0]) {
        out->format = ctx->out_sample_fmt;
        out->sample_rate = ctx->out_sample_rate;
        if (int ret = layout_copy(&out->ch_layout, &ctx->out_chlayout); ret < 0)
            return ret;
        // Convert first so that the frame is sized to what came out.
        ResampleState &s = *ctx->state;
        int ret = in ? s.pipeline->push(in->extended_data, in_count) : s.pipeline->flush();
        if (ret < 0)
            return ret;
        const int64_t avail = s.pipeline->queued();
        if (avail > INT_MAX)
            return -ENOMEM;
        out->nb_samples = int(avail);
        if (!avail)
            return 0;
        if ((ret = s.outputs.get(out, 32)) < 0)
            return ret;
        out->nb_samples = s.pipeline->pop(out->extended_data, int(avail));
        count_output(s, out->nb_samples);
        return 0;
    }
    const int ret = resample_convert(ctx, out->extended_data, out->nb_samples,
                                     in ? in->extended_data : nullptr, in_count);
    if (ret < 0)
        return ret;
    out->nb_samples = ret;
    return 0;
}

// Delay in units of 1/base seconds, rounded up: 480 samples at 48000 Hz with base 1000 give 10.
// Samples waiting to be trimmed are not subtracted.
int64_t resample_get_delay(ResampleContext *ctx, int64_t base)
{
    if (!resample_is_initialized(ctx) || base <= 0)
        return 0;
    const PipelineBase &p = *ctx->state->pipeline;
    const double out_samples = double(p.queued()) + p.soxr_delay();
    return static_cast<int64_t>(std::ceil(out_samples * double(base) / ctx->out_sample_rate));
}

int resample_get_out_samples(ResampleContext *ctx, int in_count)
{
    if (!resample_is_initialized(ctx) || in_count < 0)
        return -EINVAL;
    const PipelineBase &p = *ctx->state->pipeline;
    // An estimate with 16 samples to spare. With nothing held, 1024 samples from 44100 Hz to 48000
    // Hz give 1114.56 + 16, reported as 1131.
    const double n = double(p.queued()) + p.soxr_delay() + double(in_count) * p.ratio() + 16;
    return n > INT_MAX ? INT_MAX : int(std::ceil(n));
}

// Takes the timestamp of the next input, counted in output samples, and returns that of the next
// output. Call it before converting that input, since silence and trimming must come ahead of it.
// NOPTS only queries.
int64_t resample_next_pts(ResampleContext *ctx, int64_t pts)
{
    if (!resample_is_initialized(ctx))
        return NOPTS;
    ResampleState &s = *ctx->state;
    PipelineBase &p = *s.pipeline;
    if (pts == NOPTS)
        return s.out_next;
    // Output samples still to come before those of the next input: queued, inside the filter,
    // less what is waiting to be trimmed.
    const double pending = double(p.queued()) + p.soxr_delay() -
                           double(p.skip) * ctx->out_sample_rate / ctx->in_sample_rate;
    const bool first = s.out_next == NOPTS;
    // Without first_pts the gap below comes out as 0. With first_pts 0 and a first pts of 1000,
    // the gap is 1000 and silence fills the start.
    if (first)
        s.out_next = (ctx->first_pts != NOPTS ? ctx->first_pts : pts) - int64_t(std::llround(pending));
    const int64_t expected = s.out_next + int64_t(std::llround(pending));
    const int64_t gap = pts - expected; // output samples: positive is a hole, negative an overlap
    const double seconds = std::fabs(double(gap)) / ctx->out_sample_rate;
    const bool hard = (first && ctx->first_pts != NOPTS) ||
                      (ctx->async >= 1 && seconds > ctx->min_hard_comp && seconds > ctx->min_comp);
    if (gap && hard) {
        // The gap is counted at the output rate, but silence and trimming act on input, so it is
        // converted first.
        const int64_t in_samples = rescale_samples(gap > 0 ? gap : -gap, ctx->in_sample_rate, ctx->out_sample_rate);
        if (gap > 0) {
            log_message(ctx, LOG_VERBOSE, "Filling a gap of %" PRId64 " samples\n", gap);
            if (p.push_silence(in_samples) < 0)
                return NOPTS;
        } else {
            log_message(ctx, LOG_VERBOSE, "Trimming an overlap of %" PRId64 " samples\n", -gap);
            // Only noted here; process drops the samples as input arrives. Until then the skip
            // lowers pending, so the overlap is not counted twice.
            p.skip += in_samples;
        }
    } else if (ctx->async > 1 || ctx->max_soft_comp > 0) {
        // Soft compensation: make the drift up over "comp_duration" seconds, stretching or
        // squeezing by at most "max_soft_comp" (else "async" samples per second).
        const double limit = ctx->max_soft_comp > 0 ? double(ctx->max_soft_comp) * ctx->out_sample_rate
                                                    : double(ctx->async);
        const double duration = ctx->comp_duration > 0 ? double(ctx->comp_duration) : 1.0;
        const double wanted = double(gap) / duration;
        const double per_second = wanted > limit ? limit : wanted < -limit ? -limit : wanted;
        // At 48000 Hz with async 1000, one second of duration and no max_soft_comp, a gap of 480
        // gives 1.01, while 4800 is held to 1000 per second, about 1.021. Drift within min_comp
        // returns the factor to 1.
        const double factor = seconds > ctx->min_comp ? 1 + per_second / ctx->out_sample_rate : 1;
        // The second argument is 10 ms worth of output samples. A refused factor is not recorded,
        // so the next call tries again.
        if (factor != s.stretch && p.stretch(factor, size_t(ctx->out_sample_rate / 100)) == 0)
            s.stretch = factor;
    } else if (ctx->async < 1) {
        // No compensation: the output follows the input's timestamps.
        s.out_next = pts - int64_t(std::llround(pending));
    }
    return s.out_next;
}
