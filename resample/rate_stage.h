// The soxr stage: streaming sample-rate conversion of planar float or double samples.
#pragma once

#include <cstddef>

struct soxr;

namespace zm::detail {

class RateStage {
public:
    RateStage() = default;
    RateStage(const RateStage &) = delete;
    RateStage &operator=(const RateStage &) = delete;
    ~RateStage();

    // `precision` in bits (soxr's quality recipes), `cutoff` the passband end (0 = soxr's).
    // `variable`: the ratio can be changed while running (set_stretch), for drift compensation.
    int open(int in_rate, int out_rate, int channels, bool doubles, int precision, double cutoff,
             bool variable, const char **why);
    // Makes the output run `factor` times as long as the rates say, changing over `slew` output
    // samples. Only for a variable stage.
    int set_stretch(double factor, size_t slew);
    // Consumes all `n` input samples (null input flushes); calls sink(out, count) for every
    // piece of output.
    template <typename Sink> int process(const void *const *in, size_t n, Sink &&sink);
    double delay() const;
    bool open() const { return s_ != nullptr; }
    double ratio() const { return ratio_; }

private:
    int run(const void *const *in, size_t n, size_t *used, size_t *made);

    soxr *s_ = nullptr;
    double ratio_ = 1;
    double io_ratio_ = 1;
    bool variable_ = false;
    int channels_ = 0;
    bool doubles_ = false;
    bool flushed_ = false;
    void *out_[64] = {};
    void *buffer_ = nullptr;
    size_t capacity_ = 0; // output samples per channel the buffer holds

    friend struct RateStageAccess;
};

template <typename Sink> int RateStage::process(const void *const *in, size_t n, Sink &&sink)
{
    size_t offset = 0;
    const size_t sample = doubles_ ? sizeof(double) : sizeof(float);
    for (;;) {
        const void *ptrs[64];
        if (in)
            for (int c = 0; c < channels_; c++)
                ptrs[c] = static_cast<const char *>(in[c]) + offset * sample;
        size_t used = 0, made = 0;
        if (int ret = run(in ? ptrs : nullptr, n - offset, &used, &made); ret < 0)
            return ret;
        if (made)
            sink(out_, made);
        offset += used;
        // Done when all input is taken and the output buffer was not filled.
        if (offset >= n && made < capacity_)
            return 0;
    }
}

} // namespace zm::detail
