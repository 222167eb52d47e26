// Sample-format, layout and rate conversion: tones, sample counts across calls, flushing,
// downmix coefficients, dither, timestamp compensation and refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "resample/resample.h"
#include "util/audio/sample_format.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

namespace {

// Lets unique_ptr release a context through a function that takes the address of a pointer. The
// parameter is a copy, so its address can be passed without touching the unique_ptr's own member.
struct ResampleFree {
    void operator()(ResampleContext *c) const { resample_free_context(&c); }
};
using ResamplePtr = std::unique_ptr<ResampleContext, ResampleFree>;

constexpr double kPi = 3.14159265358979323846;

// Returns a context that is configured but not initialised, so a test can set more options or a
// matrix before it calls resample_init. `extra` holds key=value pairs separated by colons. The
// checks are EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
// value.
ResamplePtr make(int in_fmt, int out_fmt, int in_rate, int out_rate, uint64_t in_mask,
                 uint64_t out_mask, const char *extra = nullptr)
{
    ResamplePtr rc(resample_alloc_context());
    EXPECT_GE(opt_set_sample_fmt(rc.get(), "in_sample_fmt", in_fmt, 0), 0);
    EXPECT_GE(opt_set_sample_fmt(rc.get(), "out_sample_fmt", out_fmt, 0), 0);
    EXPECT_GE(opt_set_int(rc.get(), "in_sample_rate", in_rate, 0), 0);
    EXPECT_GE(opt_set_int(rc.get(), "out_sample_rate", out_rate, 0), 0);
    const ChannelLayout in = layout_native(in_mask), out = layout_native(out_mask);
    EXPECT_GE(opt_set_chlayout(rc.get(), "in_chlayout", &in, 0), 0);
    EXPECT_GE(opt_set_chlayout(rc.get(), "out_chlayout", &out, 0), 0);
    if (extra)
        EXPECT_GE(set_options_string(rc.get(), extra, "=", ":"), 0);
    return rc;
}

// Planar double sine of `n` samples.
std::vector<double> tone(double freq, double rate, double amplitude, int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = amplitude * std::sin(2 * kPi * freq * i / rate);
    return v;
}

// Amplitude, and signal-to-residual ratio in dB, of the best-fitting sine at `freq`.
struct Fit {
    // An smaller-is-noisier ratio: `snr_db` compares the energy of the fitted sine with what it
    // leaves over, and `amplitude` is the peak value whatever the phase.
    double amplitude, snr_db;
};
Fit fit_sine(const double *x, int n, double freq, double rate)
{
    // Fits a * sin + b * cos by least squares: the loop gathers the sums for two equations in a
    // and b, which are then solved through the determinant. Because the phase is free, a test can
    // start the fit in the middle of the output without knowing the resampler's delay. The
    // determinant must not be 0, so the range has to cover a good part of a period.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int i = 0; i < n; i++) {
        const double s = std::sin(2 * kPi * freq * i / rate), c = std::cos(2 * kPi * freq * i / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (int i = 0; i < n; i++) {
        const double fitted = a * std::sin(2 * kPi * freq * i / rate) + b * std::cos(2 * kPi * freq * i / rate);
        signal += fitted * fitted;
        noise += (x[i] - fitted) * (x[i] - fitted);
    }
    // The two parts are at right angles in phase, so hypot gives the amplitude: a = 0.3 and b =
    // 0.4 make 0.5.
    return {std::hypot(a, b), 10 * std::log10(signal / noise)};
}

// Runs the whole input through in pieces of `piece` samples, then flushes; planar doubles out.
std::vector<double> run_mono(ResampleContext *rc, const std::vector<double> &in, int piece)
{
    std::vector<double> out;
    // Has room for a doubled rate and some more. Output beyond that is not lost, since the context
    // keeps it for a later call or for the flush.
    std::vector<double> buf(size_t(piece) * 2 + 4096);
    for (size_t pos = 0; pos < in.size(); pos += size_t(piece)) {
        const int n = int(std::min(in.size() - pos, size_t(piece)));
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in.data() + pos)};
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(buf.data())};
        const int got = resample_convert(rc, dst, int(buf.size()), src, n);
        EXPECT_GE(got, 0);
        // EXPECT does not stop the function, so a negative error code is raised to 0 here;
        // otherwise the end iterator would lie before the start.
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
    }
    for (;;) {
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(buf.data())};
        // A null source with count 0 asks for the samples still held in the filter. It is repeated
        // until nothing comes back, because one buffer may not take them all. An error ends the
        // loop too.
        const int got = resample_convert(rc, dst, int(buf.size()), nullptr, 0);
        EXPECT_GE(got, 0);
        if (got <= 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

// Silences the log during a test and sets it to LOG_INFO afterwards, whatever it was before. The
// aliases below give this one fixture several suite names, which group the tests in the output.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override { set_log_level(LOG_QUIET); }
    void TearDown() override { set_log_level(LOG_INFO); }
};

using ResampleRate = QuietLog;

TEST_F(ResampleRate, ToneKeepsItsFrequencyAndLevel)
{
    struct Case {
        int in_rate, out_rate, precision;
        double min_snr_db;
    };
    // The minimum ratios follow the precision: 110 dB is asked for at 20 bits and 130 dB at 28.
    // The rate pairs go down slightly, up by more than two and up by exactly six.
    const Case cases[] = {{48000, 44100, 20, 110}, {48000, 44100, 28, 130}, {44100, 96000, 28, 130},
                          {8000, 48000, 20, 110}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + " at " +
                     std::to_string(c.precision) + " bits");
        ResamplePtr rc = make(SAMPLE_FMT_DBLP, SAMPLE_FMT_DBLP, c.in_rate, c.out_rate,
                              CH_LAYOUT_MONO, CH_LAYOUT_MONO);
        // Has to come before resample_init, which builds the filter from the options set by then.
        ASSERT_GE(opt_set_int(rc.get(), "precision", c.precision, 0), 0);
        ASSERT_EQ(resample_init(rc.get()), 0);
        // As many samples as the input rate make one second, so the output should have as many as
        // the output rate, give or take one.
        const std::vector<double> in = tone(1000, c.in_rate, 0.5, c.in_rate);
        const std::vector<double> out = run_mono(rc.get(), in, 1000);
        EXPECT_NEAR(double(out.size()), double(c.out_rate), 1.0);
        // Skip the filter's start and end transients.
        const int margin = c.out_rate / 10;
        const Fit f = fit_sine(out.data() + margin, int(out.size()) - 2 * margin, 1000, c.out_rate);
        // 0.01 dB is a change in level of about 0.1 percent.
        EXPECT_NEAR(20 * std::log10(f.amplitude / 0.5), 0.0, 0.01);
        EXPECT_GT(f.snr_db, c.min_snr_db);
        // The wrong frequency leaves most of the signal unexplained.
        EXPECT_LT(fit_sine(out.data() + margin, int(out.size()) - 2 * margin, 1010, c.out_rate).snr_db, 10);
    }
}

TEST_F(ResampleRate, PassbandIsFlatToNinetyPercentOfNyquist)
{
    // 48 kHz -> 44.1 kHz: the lower Nyquist frequency is 22.05 kHz.
    for (double freq : {100.0, 5000.0, 15000.0, 0.9 * 22050}) {
        ResamplePtr rc = make(SAMPLE_FMT_DBLP, SAMPLE_FMT_DBLP, 48000, 44100, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
        ASSERT_EQ(resample_init(rc.get()), 0);
        // Half a second of input gives about 22050 samples. The fit leaves out 2205 at each end,
        // 4410 together, to keep clear of the filter's edges.
        const std::vector<double> out = run_mono(rc.get(), tone(freq, 48000, 0.5, 24000), 4800);
        const Fit f = fit_sine(out.data() + 2205, int(out.size()) - 4410, freq, 44100);
        // The highest tone is 19845 Hz. 0.1 dB allows a level error of a little over 1 percent.
        EXPECT_NEAR(20 * std::log10(f.amplitude / 0.5), 0.0, 0.1) << freq;
    }
}

TEST_F(ResampleRate, ManySmallCallsGiveWhatOneLargeCallGives)
{
    // The 17 extra samples keep the length from being a multiple of 7, 441 or 1023, so those runs
    // end on a short piece.
    const std::vector<double> in = tone(440, 48000, 0.3, 48000 + 17);
    ResamplePtr whole = make(SAMPLE_FMT_DBLP, SAMPLE_FMT_DBLP, 48000, 44100, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
    ASSERT_EQ(resample_init(whole.get()), 0);
    const std::vector<double> one = run_mono(whole.get(), in, int(in.size()));
    // With pieces of 1 and 7 samples many calls bring less input than the filter spans, so the
    // context has to carry its history and position from call to call. Any slip there changes the
    // length or the values.
    for (int piece : {1, 7, 441, 1023}) {
        ResamplePtr rc = make(SAMPLE_FMT_DBLP, SAMPLE_FMT_DBLP, 48000, 44100, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
        ASSERT_EQ(resample_init(rc.get()), 0);
        const std::vector<double> many = run_mono(rc.get(), in, piece);
        // The lengths must match before the loop, which indexes both vectors with the size of one
        // of them.
        ASSERT_EQ(many.size(), one.size()) << piece;
        for (size_t i = 0; i < one.size(); i++)
            ASSERT_NEAR(many[i], one[i], 1e-12) << piece << " at " << i;
    }
}

// Each call brings 4410 frames but has room for 100 out, so in ten calls at most 1000 of the
// roughly 48000 output frames can leave. The rest must wait inside the context and come out in the
// flush.
TEST_F(ResampleRate, SmallOutputBuffersLoseNothingAndFlushReturnsTheTail)
{
    ResamplePtr rc = make(SAMPLE_FMT_S16, SAMPLE_FMT_FLT, 44100, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
    ASSERT_EQ(resample_init(rc.get()), 0);
    std::vector<int16_t> in(2 * 4410, 1000);
    std::vector<float> out(2 * 100);
    int total = 0;
    for (int i = 0; i < 10; i++) {
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in.data())};
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};
        const int got = resample_convert(rc.get(), dst, 100, src, 4410);
        ASSERT_GE(got, 0);
        EXPECT_LE(got, 100);
        total += got;
    }
    EXPECT_GT(resample_get_delay(rc.get(), 48000), 0);
    // With no new input this is a bound on what can still come out, so it must cover the frames
    // not yet delivered.
    EXPECT_GE(resample_get_out_samples(rc.get(), 0), 48000 - total);
    // The pointer array is a temporary vector. It lives until the end of the full expression,
    // which is long enough for the call that reads it.
    for (int got; (got = resample_convert(rc.get(), std::vector<uint8_t *>{reinterpret_cast<uint8_t *>(out.data())}.data(), 100, nullptr, 0)) > 0;)
        total += got;
    EXPECT_NEAR(total, 48000, 1);
    // After the flush neither queued output nor filter history may count as delay.
    EXPECT_EQ(resample_get_delay(rc.get(), 48000), 0);
}

using ResampleFormats = QuietLog;

TEST_F(ResampleFormats, SampleFormatsRoundTripThroughEveryFormat)
{
    // s16 survives every format at least as deep as itself exactly; u8 keeps the top 8 bits.
    const int16_t values[] = {0, 1, -1, 255, -256, 12345, -12345, 32767, -32768};
    const int n = int(std::size(values));
    for (int fmt = 0; fmt < SAMPLE_FMT_NB; fmt++) {
        SCOPED_TRACE(sample_fmt_name(fmt));
        ResamplePtr to = make(SAMPLE_FMT_S16, fmt, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
        ResamplePtr back = make(fmt, SAMPLE_FMT_S16P, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
        ASSERT_EQ(resample_init(to.get()), 0);
        ASSERT_EQ(resample_init(back.get()), 0);
        std::vector<int16_t> in;
        for (int16_t v : values)
            in.insert(in.end(), {v, int16_t(-v - 1)});
        // Each half must hold either layout in the widest format: interleaved needs 9 * 2 * 8 =
        // 144 bytes in the first pointer, planar 72 bytes in each of the two. The buffer is 288
        // bytes, so both fit.
        std::vector<uint8_t> mid(size_t(n) * 2 * 8 * 2);
        uint8_t *mid_planes[] = {mid.data(), mid.data() + mid.size() / 2};
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in.data())};
        ASSERT_EQ(resample_convert(to.get(), mid_planes, n, src, n), n);
        std::vector<int16_t> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(left.data()), reinterpret_cast<uint8_t *>(right.data())};
        // The cast adds const at both pointer levels, which C++ does not do implicitly for an
        // array of plain pointers.
        ASSERT_EQ(resample_convert(back.get(), dst, n, const_cast<const uint8_t *const *>(mid_planes), n), n);
        const bool u8 = fmt == SAMPLE_FMT_U8 || fmt == SAMPLE_FMT_U8P;
        for (int i = 0; i < n; i++) {
            // With 8 bits the value is rounded to a step of 256 and capped: 12345 + 128 = 12473,
            // which is masked to 12288. The tolerance of one step covers other ways of rounding;
            // deeper formats have to give the exact value back.
            const int want_l = u8 ? (std::min(values[i] + 128, 32767) & ~0xFF) : values[i];
            EXPECT_NEAR(left[size_t(i)], want_l, u8 ? 256 : 0) << i;
            EXPECT_NEAR(right[size_t(i)], -values[i] - 1, u8 ? 256 : 0) << i;
        }
    }
}

TEST_F(ResampleFormats, FloatOutOfRangeSaturates)
{
    ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_S16, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
    ASSERT_EQ(resample_init(rc.get()), 0);
    const float in[] = {2.0f, -2.0f, 1.0f, -1.0f, 0.5f};
    int16_t out[5];
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in)};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out)};
    ASSERT_EQ(resample_convert(rc.get(), dst, 5, src, 5), 5);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{32767, -32768, 32767, -32768, 16384}));
}

// The vector loops (16 and 8 at a time) and the scalar tail round and clip alike: every
// position of a long run sees ties, extremes and values far out of range.
TEST_F(ResampleFormats, FloatToS16RoundsAndClipsAtEveryPosition)
{
    ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_S16, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
    ASSERT_EQ(resample_init(rc.get()), 0);
    const float values[] = {0.5f / 32768, 1.5f / 32768, -0.5f / 32768, -2.5f / 32768, 1.0f,
                            -1.0f,        1e9f,         -1e9f,         32767.5f / 32768, 0.3f,
                            -0.7f,        -1.0f - 1.0f / 32768};
    // Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and -2.5 gives -2. 0.3 * 32768 =
    // 9830.4 rounds to 9830, and -0.7 * 32768 = -22937.6 to -22938. 32767.5 would round to 32768
    // and so clips.
    const int16_t expect[] = {0, 2, 0, -2, 32767, -32768, 32767, -32768, 32767, 9830, -22938, -32768};
    // 61 is 3 * 16 + 8 + 5, so a run passes through both vector widths and leaves a scalar tail.
    // With 12 shifts, each of the 12 values visits each of the 61 positions.
    constexpr int kN = 12, kRun = 61;
    for (int shift = 0; shift < kN; shift++) {
        float in[kRun];
        int16_t want[kRun], out[kRun];
        for (int i = 0; i < kRun; i++) {
            in[i] = values[(i + shift) % kN];
            want[i] = expect[(i + shift) % kN];
        }
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in)};
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out)};
        ASSERT_EQ(resample_convert(rc.get(), dst, kRun, src, kRun), kRun);
        for (int i = 0; i < kRun; i++)
            ASSERT_EQ(out[i], want[i]) << "sample " << i << " of run " << shift;
    }
    // A run far larger than the caches (written past them) into an unaligned buffer.
    constexpr int kLong = (4 << 20) + 101;
    std::vector<float> in(kLong);
    std::vector<int16_t> out(kLong + 1);
    for (int i = 0; i < kLong; i++)
        in[size_t(i)] = values[i % kN];
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in.data())};
    // Starting one sample in puts the output two bytes off the start of the vector's storage. The
    // extra element in `out` makes room for this, and the check below reads from the same offset.
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data() + 1)};
    ASSERT_EQ(resample_convert(rc.get(), dst, kLong, src, kLong), kLong);
    for (int i = 0; i < kLong; i++)
        ASSERT_EQ(out[size_t(i) + 1], expect[i % kN]) << "sample " << i << " of the long run";
}

// 24 significant bits in a 32-bit sample leave the low 8 bits at zero. The result must still be
// rounded and clipped at that depth.
TEST_F(ResampleFormats, OutputSampleBitsKeepsTheTopBits)
{
    ResamplePtr rc = make(SAMPLE_FMT_DBL, SAMPLE_FMT_S32, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO,
                          "output_sample_bits=24");
    ASSERT_EQ(resample_init(rc.get()), 0);
    const double in[] = {0.123456789, -0.987654321, 1.0};
    int32_t out[3];
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in)};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out)};
    ASSERT_EQ(resample_convert(rc.get(), dst, 3, src, 3), 3);
    for (int32_t v : out)
        EXPECT_EQ(v & 0xFF, 0);
    // The largest 24-bit value, 0x7FFFFF, moved up by 8 bits. Clipping at 32 bits would give
    // 0x7FFFFFFF and break the zero low byte.
    EXPECT_EQ(out[2], 0x7FFFFF00);
    // One step of a 24-bit sample is 1 / 2^23 of full scale.
    EXPECT_NEAR(out[0] / 2147483648.0, in[0], 1.0 / (1 << 23));

    // Other formats keep their own depth: the tool asks for 24 bits before formats are known.
    ResamplePtr s16 = make(SAMPLE_FMT_DBL, SAMPLE_FMT_S16, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO,
                           "output_sample_bits=24");
    ASSERT_EQ(resample_init(s16.get()), 0);
    int16_t short_out[3];
    // `dst` is pointed at the 16-bit buffer while `src` stays the same, so both contexts convert
    // the same three values.
    dst[0] = reinterpret_cast<uint8_t *>(short_out);
    ASSERT_EQ(resample_convert(s16.get(), dst, 3, src, 3), 3);
    EXPECT_EQ(short_out[2], 32767);
}

TEST_F(ResampleFormats, DitherOnlyWhenTheDepthShrinks)
{
    struct Case {
        int in_fmt, out_fmt;
        bool dithered;
    };
    // Dither belongs to conversions into a shallower integer format. Equal or greater depth gets
    // none, even though the rate change computes new values in between, and neither does double to
    // float.
    const Case cases[] = {{SAMPLE_FMT_S16, SAMPLE_FMT_S16P, false},
                          {SAMPLE_FMT_S16, SAMPLE_FMT_S32, false},
                          {SAMPLE_FMT_FLT, SAMPLE_FMT_S16, true},
                          {SAMPLE_FMT_S32, SAMPLE_FMT_S16, true},
                          {SAMPLE_FMT_S32, SAMPLE_FMT_U8, true},
                          {SAMPLE_FMT_DBL, SAMPLE_FMT_FLT, false}};
    for (const char *method : {"rectangular", "triangular", "triangular_hp"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(method) + " " + sample_fmt_name(c.in_fmt) + " -> " + sample_fmt_name(c.out_fmt));
            // The same input with and without dither, across a rate change.
            std::vector<uint8_t> outputs[2];
            // Round 0 leaves the dither method at its default and round 1 sets it; nothing else
            // differs between the two contexts.
            for (int d = 0; d < 2; d++) {
                ResamplePtr rc = make(c.in_fmt, c.out_fmt, 48000, 44100, CH_LAYOUT_MONO, CH_LAYOUT_MONO);
                if (d)
                    ASSERT_GE(opt_set(rc.get(), "dither_method", method, 0), 0);
                ASSERT_EQ(resample_init(rc.get()), 0);
                // Eight bytes per sample suffice for the widest input format, so one buffer serves
                // all cases.
                std::vector<uint8_t> in(4800 * 8);
                for (int i = 0; i < 4800; i++) {
                    // A quarter of full scale leaves headroom, so neither the integer conversions
                    // here nor added dither can clip.
                    const double v = 0.25 * std::sin(i * 0.05);
                    switch (c.in_fmt) {
                    case SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(in.data())[i] = int16_t(v * 32767); break;
                    case SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(in.data())[i] = int32_t(v * 2147483647.0); break;
                    case SAMPLE_FMT_FLT: reinterpret_cast<float *>(in.data())[i] = float(v); break;
                    default: reinterpret_cast<double *>(in.data())[i] = v; break;
                    }
                }
                // 4800 samples at 44100 / 48000 make at most about 4410, so 5000 is enough room.
                // The unwritten rest is zero in both buffers and cannot cause a difference.
                outputs[d].resize(5000 * 8);
                const uint8_t *src[] = {in.data()};
                uint8_t *dst[] = {outputs[d].data()};
                ASSERT_GT(resample_convert(rc.get(), dst, 5000, src, 4800), 0);
            }
            // The whole buffers are compared: a difference shows that dither was added, and
            // equality that the option had no effect.
            EXPECT_EQ(outputs[0] != outputs[1], c.dithered);
        }
}

using ResampleMix = QuietLog;

TEST_F(ResampleMix, DownmixCoefficientsFromFivePointOne)
{
    // One impulse per input channel: each output sample shows one coefficient.
    const double h = std::sqrt(0.5);
    struct Case {
        int out_fmt;
        const char *options;
        double left[6], right[6]; // FL FR FC LFE BL BR
    };
    // The sum of one output's coefficients is 1 + h + h, about 2.414: front, centre and one
    // surround channel. Dividing by it gives 0.414 for the front channel and lets full scale on
    // all three add up to exactly 1.
    const double norm = 1 / (1 + h + h);
    // The second row shows that the centre and surround levels are used as given, while the LFE
    // level is multiplied by h for each side. In the Dolby row both surround channels go to both
    // outputs at h * h = 0.5, negative on the left and positive on the right.
    const Case cases[] = {
        {SAMPLE_FMT_DBL, nullptr, {1, 0, h, 0, h, 0}, {0, 1, h, 0, 0, h}},
        {SAMPLE_FMT_DBL, "center_mix_level=0.5:surround_mix_level=0.25:lfe_mix_level=1",
         {1, 0, 0.5, h, 0.25, 0}, {0, 1, 0.5, h, 0, 0.25}},
        {SAMPLE_FMT_DBL, "matrix_encoding=dolby", {1, 0, h, 0, -h * h, -h * h}, {0, 1, h, 0, h * h, h * h}},
        // Integer output is normalised so that no sum can clip.
        {SAMPLE_FMT_S32, nullptr, {norm, 0, h * norm, 0, h * norm, 0}, {0, norm, h * norm, 0, 0, h * norm}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options ? c.options : sample_fmt_name(c.out_fmt));
        ResamplePtr rc = make(SAMPLE_FMT_DBLP, c.out_fmt, 48000, 48000, CH_LAYOUT_5POINT1, CH_LAYOUT_STEREO, c.options);
        ASSERT_EQ(resample_init(rc.get()), 0);
        double in[6][6] = {};
        for (int ch = 0; ch < 6; ch++)
            in[ch][ch] = 0.5;
        const uint8_t *src[6];
        for (int ch = 0; ch < 6; ch++)
            src[ch] = reinterpret_cast<const uint8_t *>(in[ch]);
        // Six stereo frames of up to 8 bytes per sample.
        std::vector<uint8_t> out(6 * 2 * 8);
        uint8_t *dst[] = {out.data()};
        ASSERT_EQ(resample_convert(rc.get(), dst, 6, src, 6), 6);
        for (int i = 0; i < 6; i++) {
            double l, r;
            if (c.out_fmt == SAMPLE_FMT_DBL) {
                l = reinterpret_cast<double *>(out.data())[2 * i];
                r = reinterpret_cast<double *>(out.data())[2 * i + 1];
            } else {
                // Dividing by 2^31 brings 32-bit samples to the same scale as the doubles. The
                // centre impulse, for example, should read 0.5 * 0.414 * 0.707, about 0.146.
                l = reinterpret_cast<int32_t *>(out.data())[2 * i] / 2147483648.0;
                r = reinterpret_cast<int32_t *>(out.data())[2 * i + 1] / 2147483648.0;
            }
            EXPECT_NEAR(l, 0.5 * c.left[i], 1e-6) << "input channel " << i;
            EXPECT_NEAR(r, 0.5 * c.right[i], 1e-6) << "input channel " << i;
        }
    }
}

TEST_F(ResampleMix, MonoUpAndDownAndACustomMatrix)
{
    ResamplePtr down = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_MONO);
    ASSERT_EQ(resample_init(down.get()), 0);
    const float stereo[] = {0.5f, 0.25f};
    float mono = 0;
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(stereo)};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(&mono)};
    ASSERT_EQ(resample_convert(down.get(), dst, 1, src, 1), 1);
    // Both channels are weighted by sqrt(0.5): (0.5 + 0.25) * 0.7071 is about 0.530. The weights
    // add up to more than 1, which float output may keep.
    EXPECT_NEAR(mono, 0.75 * std::sqrt(0.5), 1e-6);

    ResamplePtr custom = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
    // A row holds the weights for one output channel, and the stride of 3 skips one unused number
    // after the two inputs. Row {0, 1} takes the right input for the left output and row {1, 0}
    // the reverse.
    const double swap[] = {0, 1, 0, 1, 0, 0};
    // The matrix is set before resample_init, so that the initialisation uses it in place of the
    // default mix.
    ASSERT_EQ(resample_set_matrix(custom.get(), swap, 3), 0);
    ASSERT_EQ(resample_init(custom.get()), 0);
    float out[2];
    dst[0] = reinterpret_cast<uint8_t *>(out);
    ASSERT_EQ(resample_convert(custom.get(), dst, 1, src, 1), 1);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.5f);
    const double bad[] = {NAN, 0, 0, 0};
    // A weight that is not a number is refused when the matrix is set, so it cannot spread through
    // the samples.
    EXPECT_EQ(resample_set_matrix(custom.get(), bad, 2), -EINVAL);
}

using ResampleTiming = QuietLog;

TEST_F(ResampleTiming, AsyncFillsGapsAndTrimsOverlaps)
{
    ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO,
                          "async=1:min_hard_comp=0.01");
    ASSERT_EQ(resample_init(rc.get()), 0);
    std::vector<float> frame(4800, 0.5f), out(48000);
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(frame.data())};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};

    // Each frame's timestamp is given before its samples. The call returns the timestamp of the
    // next output sample, which here counts output samples without a break.
    EXPECT_EQ(resample_next_pts(rc.get(), 0), 0);
    ASSERT_EQ(resample_convert(rc.get(), dst, 48000, src, 4800), 4800);
    // The next frame comes 2400 samples late: silence fills the gap.
    EXPECT_EQ(resample_next_pts(rc.get(), 7200), 4800);
    // The output stood at 4800 and the frame claims 7200, a gap of 2400 samples and so above the
    // threshold. Silence and frame together bring the output to 12000.
    ASSERT_EQ(resample_convert(rc.get(), dst, 48000, src, 4800), 2400 + 4800);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2399], 0.0f);
    EXPECT_EQ(out[2400], 0.5f);
    // The next one overlaps by 1200 samples: they are dropped.
    EXPECT_EQ(resample_next_pts(rc.get(), 12000 - 1200), 12000);
    // The frame starts at 10800 while the output is at 12000, so 1200 of its 4800 samples are
    // dropped and the output reaches 15600.
    EXPECT_EQ(resample_convert(rc.get(), dst, 48000, src, 4800), 3600);
    // A drift below the threshold is left alone: the output stays continuous.
    EXPECT_EQ(resample_next_pts(rc.get(), 15600 + 100), 15600);
    // An offset of 100 samples is below the 480 of the threshold, so the full frame comes out
    // unchanged.
    EXPECT_EQ(resample_convert(rc.get(), dst, 48000, src, 4800), 4800);
}

// Runs the same drift with and without stretching. After 100 frames the timestamps have moved 2400
// samples, 0.05 seconds, ahead of the sample count. That is far below the hard limit of 10
// seconds, so silence cannot be what closes the distance.
TEST_F(ResampleTiming, AsyncAboveOneStretchesToFollowADrift)
{
    // Frames whose timestamps run 0.5% ahead of their sample count: 24 samples per frame, 240
    // per second, within the 1000 samples per second "async" allows and below the hard limit.
    for (float async : {0.0f, 1000.0f}) {
        ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_MONO,
                              CH_LAYOUT_MONO, "min_hard_comp=10");
        ASSERT_GE(opt_set_double(rc.get(), "async", async, 0), 0);
        ASSERT_EQ(resample_init(rc.get()), 0);
        std::vector<float> frame(4800, 0.25f), out(20000);
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(frame.data())};
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};
        int64_t total = 0;
        for (int i = 0; i < 100; i++) {
            resample_next_pts(rc.get(), int64_t(i) * 4824);
            const int got = resample_convert(rc.get(), dst, 20000, src, 4800);
            ASSERT_GE(got, 0);
            total += got;
        }
        // Adds the samples still inside, since the stretching stage may hold some back and the
        // total would otherwise fall short by them.
        total += resample_get_delay(rc.get(), 48000);
        if (async > 1)
            EXPECT_NEAR(double(total), 100 * 4824.0, 600.0) << total; // close to the timestamps
        else
            EXPECT_EQ(total, 100 * 4800);
    }
}

// Frames whose timestamps run 0.5% ahead of their samples (24 per 4800-sample frame): the
// samples that came out after `frames` frames, plus those still inside.
int64_t drifting_output(const char *options, int frames)
{
    // The sum of delivered and delayed samples lets the callers compare option strings without
    // flushing. Without compensation the result is 4800 per frame; following the timestamps fully
    // would bring it near 4824.
    ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_MONO,
                          CH_LAYOUT_MONO, options);
    EXPECT_EQ(resample_init(rc.get()), 0);
    std::vector<float> frame(4800, 0.25f), out(20000);
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(frame.data())};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};
    int64_t total = 0;
    for (int i = 0; i < frames; i++) {
        resample_next_pts(rc.get(), int64_t(i) * 4824);
        const int got = resample_convert(rc.get(), dst, 20000, src, 4800);
        EXPECT_GE(got, 0);
        total += got;
    }
    return total + resample_get_delay(rc.get(), 48000);
}

TEST_F(ResampleTiming, SoftCompensationThresholdsAreOptions)
{
    // "min_comp" above the drift: nothing is compensated, not even by "async".
    // (The stretching stage keeps a little inside that the delay rounds.)
    EXPECT_NEAR(double(drifting_output("async=1000:min_hard_comp=10:min_comp=100", 100)),
                100 * 4800.0, 200.0);
    // "max_soft_comp" alone stretches, by at most 48 samples per second here (1 per 1000),
    // well short of the 240 the timestamps ask for.
    const int64_t capped = drifting_output("max_soft_comp=0.001:min_hard_comp=10", 100) - 100 * 4800;
    EXPECT_GT(capped, 250);
    EXPECT_LT(capped, 600);
    // A shorter "comp_duration" follows the timestamps more closely early on.
    const int64_t wanted = 20 * 4824;
    const int64_t slow = drifting_output("async=1000:min_hard_comp=10:comp_duration=4", 20);
    const int64_t quick = drifting_output("async=1000:min_hard_comp=10:comp_duration=0.1", 20);
    // Compares distances from the wanted total, so overshooting counts as much as falling short.
    EXPECT_LT(std::llabs(wanted - quick), std::llabs(wanted - slow)) << quick << " " << slow;
}

// "first_pts=0" fixes where the output begins. A first frame at 480 gets 480 samples of silence in
// front and gives 1440; one at -480 loses its first 480 samples and gives 480. In both cases the
// next output timestamp is 0.
TEST_F(ResampleTiming, FirstPtsPadsOrTrimsTheStart)
{
    for (int64_t start : {int64_t(480), int64_t(-480)}) {
        ResamplePtr rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 48000, CH_LAYOUT_MONO, CH_LAYOUT_MONO,
                              "first_pts=0");
        ASSERT_EQ(resample_init(rc.get()), 0);
        std::vector<float> frame(960, 0.5f), out(4000);
        const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(frame.data())};
        uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};
        EXPECT_EQ(resample_next_pts(rc.get(), start), 0);
        EXPECT_EQ(resample_convert(rc.get(), dst, 4000, src, 960), 960 + start);
    }
}

using ResampleBadInput = QuietLog;

// A refusal must leave the context uninitialised, and a later conversion must then return an error
// as well instead of running on half-built state.
TEST_F(ResampleBadInput, RefusalsNameWhatWasRefused)
{
    struct Case {
        const char *what;
        int in_fmt, out_fmt, in_rate, out_rate;
        const char *extra;
    };
    const Case cases[] = {
        {"no input format", SAMPLE_FMT_NONE, SAMPLE_FMT_S16, 48000, 48000, nullptr},
        {"unknown output format", SAMPLE_FMT_S16, 99, 48000, 48000, nullptr},
        {"zero rate", SAMPLE_FMT_S16, SAMPLE_FMT_S16, 0, 48000, nullptr},
        {"too few bits", SAMPLE_FMT_S16, SAMPLE_FMT_S32, 48000, 48000, "output_sample_bits=4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResamplePtr rc(resample_alloc_context());
        // The values are written straight into the fields instead of through the option setters,
        // so that it is resample_init that has to refuse them.
        rc->in_sample_fmt = c.in_fmt;
        rc->out_sample_fmt = c.out_fmt;
        rc->in_sample_rate = c.in_rate;
        rc->out_sample_rate = c.out_rate;
        rc->in_chlayout = rc->out_chlayout = layout_native(CH_LAYOUT_STEREO);
        if (c.extra)
            ASSERT_GE(set_options_string(rc.get(), c.extra, "=", ":"), 0);
        EXPECT_EQ(resample_init(rc.get()), -EINVAL);
        EXPECT_FALSE(resample_is_initialized(rc.get()));
        uint8_t buf[64];
        uint8_t *dst[] = {buf};
        // No input is passed, which on a working context would be a flush; here it must fail
        // because the initialisation did.
        EXPECT_EQ(resample_convert(rc.get(), dst, 4, nullptr, 0), -EINVAL);
    }
    ResamplePtr rc(resample_alloc_context());
    EXPECT_EQ(resample_init(rc.get()), -EINVAL); // no layouts
    // Unknown names and values out of range are refused when the option is set, before any
    // initialisation.
    EXPECT_LT(opt_set(rc.get(), "dither_method", "loud", 0), 0);
    EXPECT_LT(opt_set(rc.get(), "matrix_encoding", "quad", 0), 0);
    EXPECT_LT(opt_set(rc.get(), "precision", "64", 0), 0);
    EXPECT_LT(opt_set(rc.get(), "in_chlayout", "17 speakers", 0), 0);

    // Custom layouts with different channels have no mixing rule.
    ResamplePtr mix = make(SAMPLE_FMT_S16, SAMPLE_FMT_S16, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
    ChannelLayout custom{};
    ASSERT_EQ(layout_custom_init(&custom, 3), 0);
    ASSERT_GE(opt_set_chlayout(mix.get(), "out_chlayout", &custom, 0), 0);
    // The custom layout is released before resample_init reads the option, so the context must not
    // depend on this local's storage.
    layout_uninit(&custom);
    EXPECT_EQ(resample_init(mix.get()), -EINVAL);

    // Negative counts and missing buffers.
    ResamplePtr ok = make(SAMPLE_FMT_S16, SAMPLE_FMT_S16, 48000, 48000, CH_LAYOUT_STEREO, CH_LAYOUT_STEREO);
    ASSERT_EQ(resample_init(ok.get()), 0);
    // One small array serves as source and destination, since both calls below have to fail before
    // they touch it.
    int16_t samples[8] = {};
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(samples)};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(samples)};
    EXPECT_EQ(resample_convert(ok.get(), dst, 4, src, -1), -EINVAL);
    EXPECT_EQ(resample_convert(ok.get(), nullptr, 4, src, 4), -EINVAL);
}

// The context is neither configured nor initialised by hand: the first conversion takes formats,
// rates and layouts from the two frames. 441 samples at 44.1 kHz last 10 ms, which is 480 samples
// at 48 kHz, spread over the conversion and the flush.
TEST_F(ResampleBadInput, FramesConfigureTheContext)
{
    ResamplePtr rc(resample_alloc_context());
    Frame *in = frame_alloc(), *out = frame_alloc();
    in->format = SAMPLE_FMT_S16;
    in->sample_rate = 44100;
    in->ch_layout = layout_native(CH_LAYOUT_5POINT1);
    in->nb_samples = 441;
    ASSERT_EQ(frame_get_buffer(in, 32), 0);
    // frame_get_buffer does not promise cleared memory. 16-bit interleaved samples lie in one
    // plane, so clearing data[0] covers all six channels.
    memset(in->data[0], 0, size_t(in->linesize[0]));
    out->format = SAMPLE_FMT_FLTP;
    out->sample_rate = 48000;
    out->ch_layout = layout_native(CH_LAYOUT_STEREO);
    ASSERT_EQ(resample_convert_frame(rc.get(), out, in), 0);
    EXPECT_EQ(out->format, SAMPLE_FMT_FLTP);
    EXPECT_EQ(out->ch_layout.nb_channels, 2);
    int total = out->nb_samples;
    frame_unref(out);
    // frame_unref also clears the frame's parameters, so they are set again to match the
    // configured context.
    out->format = SAMPLE_FMT_FLTP;
    out->sample_rate = 48000;
    out->ch_layout = layout_native(CH_LAYOUT_STEREO);
    // A null input frame flushes: the samples still held in the filter come out in `out`.
    ASSERT_EQ(resample_convert_frame(rc.get(), out, nullptr), 0);
    total += out->nb_samples;
    EXPECT_NEAR(total, 480, 1);

    // A frame claiming more samples than its planes hold.
    in->nb_samples = 100000;
    frame_unref(out);
    // The planes were allocated for 441 samples, so the claimed count has to be checked against
    // the buffer size before the conversion reads them.
    EXPECT_EQ(resample_convert_frame(rc.get(), out, in), -EINVAL);
    frame_free(&in);
    frame_free(&out);
}

using ResamplePool = QuietLog;

// Output frames without buffers take pooled ones: a steady run allocates no sample block, and
// a frame still held keeps its samples while later frames come out.
TEST_F(ResamplePool, OutputFramesReuseReleasedBuffersAndKeepHeldOnes)
{
    constexpr int kIn = 4096; // 16 KiB per output plane
    ResamplePtr rc(resample_alloc_context());
    Frame *in = frame_alloc();
    in->format = SAMPLE_FMT_FLTP;
    in->sample_rate = 48000;
    in->ch_layout = layout_native(CH_LAYOUT_STEREO);
    in->nb_samples = kIn;
    ASSERT_EQ(frame_get_buffer(in, 32), 0);
    int64_t pos = 0;
    // Overwrites the input frame with the next stretch of two tones, 440 Hz on the left and 540 Hz
    // on the right. `pos` runs on, so the content changes from frame to frame, and writing over a
    // held output buffer would show in the comparison below.
    auto next_input = [&]() {
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < kIn; i++)
                reinterpret_cast<float *>(in->data[c])[i] =
                    float(0.5 * std::sin(2 * kPi * (440 + 100 * c) * double(pos + i) / 48000));
        pos += kIn;
    };
    // The output frame gets parameters but no buffers, which is what makes the conversion take
    // them from the pool. The caller owns the frame, and freeing it gives its buffers back.
    auto convert = [&]() {
        Frame *out = frame_alloc();
        out->format = SAMPLE_FMT_FLTP;
        out->sample_rate = 44100;
        out->ch_layout = layout_native(CH_LAYOUT_STEREO);
        next_input();
        EXPECT_EQ(resample_convert_frame(rc.get(), out, in), 0);
        return out;
    };
    // Two rounds under the normal allocation limit let the context build its filter and fill the
    // pool before allocations are restricted.
    for (int i = 0; i < 2; i++) {
        Frame *warm = convert();
        frame_free(&warm);
    }
    const size_t ceiling = get_max_alloc();
    // 4096 input samples make about 3763 output samples, roughly 15 KB per plane. A limit of 4 KB
    // therefore stops a new sample block from being allocated but still lets small objects such as
    // the frames through.
    set_max_alloc(4096);
    for (int i = 0; i < 4; i++) {
        Frame *out = convert();
        EXPECT_GT(out->nb_samples, 3000) << "frame " << i;
        ASSERT_TRUE(out->buf[0] && out->buf[1]);
        // Planar output has one buffer per channel, with 4 bytes for each float sample.
        EXPECT_GE(out->buf[1]->size, size_t(out->nb_samples) * 4);
        frame_free(&out);
    }
    // The limit is lifted again before a frame is held, since the later frames then cannot reuse
    // its buffers and may need new ones.
    set_max_alloc(ceiling);

    Frame *held = convert();
    // Copies the right plane, so that its content can be compared after three further conversions
    // while the frame is still held.
    const std::vector<float> kept(reinterpret_cast<float *>(held->data[1]),
                                  reinterpret_cast<float *>(held->data[1]) + held->nb_samples);
    for (int i = 0; i < 3; i++) {
        Frame *later = convert();
        for (int c = 0; c < 2; c++)
            EXPECT_NE(later->data[c], held->data[0]);
        frame_free(&later);
    }
    EXPECT_EQ(memcmp(kept.data(), held->data[1], kept.size() * sizeof(float)), 0);
    frame_free(&held);
    frame_free(&in);
}

} // namespace
