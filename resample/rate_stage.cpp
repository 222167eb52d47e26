// soxr behind a streaming interface: input pieces of any size, output handed over as it comes.
#include "resample/rate_stage.h"

#include <soxr.h>

#include <cerrno>
#include <cstdlib>

namespace zm::detail {
namespace {

constexpr size_t kOutputChunk = 8192;

unsigned long recipe_for(int precision)
{
    return precision <= 16 ? SOXR_16_BITQ
           : precision <= 20 ? SOXR_20_BITQ
           : precision <= 24 ? SOXR_24_BITQ
           : precision <= 28 ? SOXR_28_BITQ
                             : SOXR_32_BITQ;
}

} // namespace

RateStage::~RateStage()
{
    soxr_delete(s_);
    free(buffer_);
}

// The largest stretch a variable stage is set up for.
constexpr double kMaxStretch = 1.25;

int RateStage::open(int in_rate, int out_rate, int channels, bool doubles, int precision,
                    double cutoff, bool variable, const char **why)
{
    variable_ = variable;
    io_ratio_ = double(in_rate) / out_rate;
    channels_ = channels;
    doubles_ = doubles;
    ratio_ = double(out_rate) / in_rate;
    soxr_datatype_t type = doubles ? SOXR_FLOAT64_S : SOXR_FLOAT32_S;
    soxr_io_spec_t io = soxr_io_spec(type, type);
    soxr_quality_spec_t q = soxr_quality_spec(recipe_for(precision), variable ? SOXR_VR : 0);
    q.precision = precision;
    if (cutoff > 0)
        q.passband_end = cutoff;
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    // A variable stage is created for its largest input/output ratio and then set to the
    // wanted one.
    if (variable)
        s_ = soxr_create(io_ratio_ * kMaxStretch, 1, static_cast<unsigned>(channels), &err, &io, &q, &rt);
    else
        s_ = soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &err, &io, &q, &rt);
    if (s_ && !err && variable)
        err = soxr_set_io_ratio(s_, io_ratio_, 0);
    if (!s_ || err) {
        *why = err ? err : "soxr refused the rates";
        return -EINVAL;
    }
    capacity_ = kOutputChunk;
    const size_t sample = doubles ? sizeof(double) : sizeof(float);
    buffer_ = malloc(capacity_ * sample * size_t(channels));
    if (!buffer_)
        return -ENOMEM;
    for (int c = 0; c < channels; c++)
        out_[c] = static_cast<char *>(buffer_) + capacity_ * sample * size_t(c);
    return 0;
}

int RateStage::run(const void *const *in, size_t n, size_t *used, size_t *made)
{
    if (in && flushed_) {
        // A new stream after a flush starts from a clean filter.
        soxr_clear(s_);
        flushed_ = false;
    }
    soxr_error_t err;
    if (in)
        err = soxr_process(s_, in, n, used, out_, capacity_, made);
    else {
        err = soxr_process(s_, nullptr, 0, used, out_, capacity_, made);
        flushed_ = true;
    }
    return err ? -EINVAL : 0;
}

int RateStage::set_stretch(double factor, size_t slew)
{
    if (!variable_ || !(factor > 1 / kMaxStretch && factor < kMaxStretch))
        return -EINVAL;
    return soxr_set_io_ratio(s_, io_ratio_ / factor, slew) ? -EINVAL : 0;
}

double RateStage::delay() const
{
    return s_ ? soxr_delay(s_) : 0;
}

} // namespace zm::detail
