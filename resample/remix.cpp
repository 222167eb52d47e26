// Downmix and upmix coefficients. A channel the output lacks is folded into its nearest
// neighbours: the centre into left and right at the centre level, surrounds into the fronts at
// the surround level (Dolby and Pro Logic II encodings put them in opposite phase), the LFE at
// its level, a mono output takes left and right at -3 dB.
#include "resample/remix.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "resample/resample.h"

namespace zm::detail {
namespace {

constexpr double kHalfPower = 0.7071067811865476;     // -3 dB
constexpr double kSqrt3Over2 = 0.8660254037844386;

uint64_t bit(int ch)
{
    // The shift is done in 64 bits because channel ids go up to 63.
    return uint64_t(1) << ch;
}

// Mixing between native masks; rows and columns are channel ids.
struct MaskMatrix {
    // Rows are outputs and columns are inputs, and cells left at zero mean no contribution. The
    // table takes 32 KiB, which is why build_mix_matrix puts it on the heap.
    double m[64][64] = {};
    uint64_t in, out;
    void add(int to, int from, double k) { m[to][from] += k; }
    bool has_out(int ch) const { return out & bit(ch); }
    bool has_in(int ch) const { return in & bit(ch); }
    // Passing the same id twice tests a single channel, which fold_pair uses for its centre
    // targets.
    bool out_pair(int l, int r) const { return has_out(l) && has_out(r); }
};

// A surround pair into the fronts, in the phase the encoding asks for.
void surround_into_fronts(MaskMatrix &mm, int left, int right, double slev, int encoding)
{
    // Both matrix encodings put the two surrounds negative into the left and positive into the
    // right. With slev 0.7071, Dolby uses 0.5 throughout, while Pro Logic II raises the same-side
    // gain to about 0.612 and keeps 0.5 for the opposite side.
    if (encoding == MATRIX_ENCODING_DOLBY || encoding == MATRIX_ENCODING_DPLII) {
        const double near_k = encoding == MATRIX_ENCODING_DPLII ? kSqrt3Over2 : kHalfPower;
        mm.add(CHAN_FRONT_LEFT, left, -slev * near_k);
        mm.add(CHAN_FRONT_LEFT, right, -slev * kHalfPower);
        mm.add(CHAN_FRONT_RIGHT, left, slev * kHalfPower);
        mm.add(CHAN_FRONT_RIGHT, right, slev * near_k);
    } else {
        mm.add(CHAN_FRONT_LEFT, left, slev);
        mm.add(CHAN_FRONT_RIGHT, right, slev);
    }
}

// A left/right pair whose output is missing: into another pair, the fronts or the centre.
void fold_pair(MaskMatrix &mm, int left, int right, const int (*targets)[2], int nb_targets,
               double slev, int encoding)
{
    // Targets are tried in order of preference and the first one the output has takes the whole
    // pair. Returning there keeps the pair from also being mixed into the fronts.
    for (int t = 0; t < nb_targets; t++)
        if (mm.out_pair(targets[t][0], targets[t][1])) {
            // Equal ids mark a single-channel target, so both sides are added to it at -3 dB
            // instead of being kept apart.
            if (targets[t][0] == targets[t][1]) {
                mm.add(targets[t][0], left, kHalfPower);
                mm.add(targets[t][0], right, kHalfPower);
            } else {
                mm.add(targets[t][0], left, 1);
                mm.add(targets[t][1], right, 1);
            }
            return;
        }
    // Last resort after the listed targets. If the output has neither both fronts nor a centre,
    // the pair is dropped.
    if (mm.out_pair(CHAN_FRONT_LEFT, CHAN_FRONT_RIGHT))
        surround_into_fronts(mm, left, right, slev, encoding);
    else if (mm.has_out(CHAN_FRONT_CENTER)) {
        mm.add(CHAN_FRONT_CENTER, left, slev * kHalfPower);
        mm.add(CHAN_FRONT_CENTER, right, slev * kHalfPower);
    }
}

// Each rule reads only the two masks and adds straight to channels the output has, so no rule
// depends on the result of another. Pairs are folded only when both sides are in the input and
// absent from the output; a lone side gets no fold.
void fold_missing(MaskMatrix &mm, const MixLevels &lv)
{
    const uint64_t missing = mm.in & ~mm.out;
    auto gone = [&](int ch) { return (missing & bit(ch)) != 0; };
    const bool fronts = mm.out_pair(CHAN_FRONT_LEFT, CHAN_FRONT_RIGHT);

    if (gone(CHAN_FRONT_CENTER)) {
        if (fronts) {
            mm.add(CHAN_FRONT_LEFT, CHAN_FRONT_CENTER, lv.center);
            mm.add(CHAN_FRONT_RIGHT, CHAN_FRONT_CENTER, lv.center);
        }
    }
    // The usual mono case: left and right each reach the centre at 0.7071.
    if (gone(CHAN_FRONT_LEFT) && gone(CHAN_FRONT_RIGHT) && mm.has_out(CHAN_FRONT_CENTER)) {
        mm.add(CHAN_FRONT_CENTER, CHAN_FRONT_LEFT, kHalfPower);
        mm.add(CHAN_FRONT_CENTER, CHAN_FRONT_RIGHT, kHalfPower);
    }
    if (gone(CHAN_BACK_CENTER)) {
        // The back pair is preferred to the side pair, and `done` keeps the channel from being
        // added to both.
        const int pairs[][2] = {{CHAN_BACK_LEFT, CHAN_BACK_RIGHT}, {CHAN_SIDE_LEFT, CHAN_SIDE_RIGHT}};
        bool done = false;
        for (auto &p : pairs)
            if (!done && mm.out_pair(p[0], p[1])) {
                mm.add(p[0], CHAN_BACK_CENTER, kHalfPower);
                mm.add(p[1], CHAN_BACK_CENTER, kHalfPower);
                done = true;
            }
        if (!done && fronts) {
            // With any matrix encoding the left side is negated, matching the phase used for
            // surround pairs. A surround level of 0.7071 then gives -0.5 on the left and 0.5 on
            // the right.
            const bool matrixed = lv.encoding != MATRIX_ENCODING_NONE;
            mm.add(CHAN_FRONT_LEFT, CHAN_BACK_CENTER, (matrixed ? -1 : 1) * lv.surround * kHalfPower);
            mm.add(CHAN_FRONT_RIGHT, CHAN_BACK_CENTER, lv.surround * kHalfPower);
        } else if (!done && mm.has_out(CHAN_FRONT_CENTER))
            mm.add(CHAN_FRONT_CENTER, CHAN_BACK_CENTER, lv.surround * kHalfPower);
    }
    if (gone(CHAN_BACK_LEFT) && gone(CHAN_BACK_RIGHT)) {
        // Back channels move to the sides at full level when the output has those, so a layout
        // that merely names its surrounds differently loses nothing.
        const int targets[][2] = {{CHAN_SIDE_LEFT, CHAN_SIDE_RIGHT}, {CHAN_BACK_CENTER, CHAN_BACK_CENTER}};
        fold_pair(mm, CHAN_BACK_LEFT, CHAN_BACK_RIGHT, targets, 2, lv.surround, lv.encoding);
    }
    if (gone(CHAN_SIDE_LEFT) && gone(CHAN_SIDE_RIGHT)) {
        const int targets[][2] = {{CHAN_BACK_LEFT, CHAN_BACK_RIGHT}, {CHAN_BACK_CENTER, CHAN_BACK_CENTER}};
        fold_pair(mm, CHAN_SIDE_LEFT, CHAN_SIDE_RIGHT, targets, 2, lv.surround, lv.encoding);
    }
    if (gone(CHAN_FRONT_LEFT_OF_CENTER) && gone(CHAN_FRONT_RIGHT_OF_CENTER)) {
        if (fronts) {
            mm.add(CHAN_FRONT_LEFT, CHAN_FRONT_LEFT_OF_CENTER, 1);
            mm.add(CHAN_FRONT_RIGHT, CHAN_FRONT_RIGHT_OF_CENTER, 1);
        } else if (mm.has_out(CHAN_FRONT_CENTER)) {
            mm.add(CHAN_FRONT_CENTER, CHAN_FRONT_LEFT_OF_CENTER, kHalfPower);
            mm.add(CHAN_FRONT_CENTER, CHAN_FRONT_RIGHT_OF_CENTER, kHalfPower);
        }
    }
    if (gone(CHAN_LOW_FREQUENCY)) {
        // The centre takes the LFE even when the fronts are present. Without a centre it is split
        // over the fronts at -3 dB each.
        if (mm.has_out(CHAN_FRONT_CENTER))
            mm.add(CHAN_FRONT_CENTER, CHAN_LOW_FREQUENCY, lv.lfe);
        else if (fronts) {
            mm.add(CHAN_FRONT_LEFT, CHAN_LOW_FREQUENCY, lv.lfe * kHalfPower);
            mm.add(CHAN_FRONT_RIGHT, CHAN_LOW_FREQUENCY, lv.lfe * kHalfPower);
        }
    }
}

// Native masks of the two layouts; unspecified orders take the default layout of their count.
int native_mask(const ChannelLayout *l, uint64_t *mask)
{
    if (l->order == CHANNEL_ORDER_NATIVE) {
        *mask = l->mask;
        return 0;
    }
    if (l->order == CHANNEL_ORDER_UNSPEC) {
        ChannelLayout def{};
        layout_default(&def, l->nb_channels);
        // A channel count whose default is not a native layout has no mask to mix by, so it is
        // refused like the custom orders.
        if (def.order != CHANNEL_ORDER_NATIVE)
            return -EINVAL;
        *mask = def.mask;
        return 0;
    }
    return -EINVAL;
}

int index_of(uint64_t mask, int ch)
{
    // Counts the mask's channels below ch, which is the channel's position in native order. For
    // mask 0b1011 and channel 3, two bits lie below, so the index is 2. The result is meaningful
    // only if ch itself is in the mask.
    return __builtin_popcountll(mask & (bit(ch) - 1));
}

} // namespace

// Fills one row per output channel, rows `stride` doubles apart, with one column per input
// channel. Matching channels pass at 1, fold_missing adds the rest, and the 64 by 64 table is then
// packed down to the channels in use.
int build_mix_matrix(const ChannelLayout *in, const ChannelLayout *out, const MixLevels &lv,
                     double *matrix, int stride)
{
    // Clears just the columns in use, so any padding up to the stride keeps its old content.
    for (int o = 0; o < out->nb_channels; o++)
        memset(matrix + o * stride, 0, sizeof(double) * size_t(in->nb_channels));
    uint64_t in_mask, out_mask;
    if (native_mask(in, &in_mask) < 0 || native_mask(out, &out_mask) < 0) {
        // Custom or ambisonic orders mix only channel for channel.
        if (in->nb_channels != out->nb_channels)
            return -EINVAL;
        // Channels are matched by position alone, and neither the volume nor the maxval limit
        // applies on this path.
        for (int c = 0; c < in->nb_channels; c++)
            matrix[c * stride + c] = 1;
        return 0;
    }
    auto mm = std::make_unique<MaskMatrix>();
    mm->in = in_mask;
    mm->out = out_mask;
    for (int ch = 0; ch < 64; ch++)
        if (in_mask & out_mask & bit(ch))
            mm->add(ch, ch, 1);
    fold_missing(*mm, lv);

    // The largest sum of absolute gains in a row is the highest peak that output can reach when
    // every input is at full scale.
    double worst = 0;
    for (int o = 0; o < 64; o++) {
        if (!(out_mask & bit(o)))
            continue;
        double sum = 0;
        for (int i = 0; i < 64; i++)
            if (in_mask & bit(i)) {
                matrix[index_of(out_mask, o) * stride + index_of(in_mask, i)] = mm->m[o][i] * lv.volume;
                sum += std::fabs(mm->m[o][i] * lv.volume);
            }
        worst = sum > worst ? sum : worst;
    }
    // One factor scales the whole matrix, so the balance between outputs is kept. A left output
    // made of 1 + 0.7071 + 0.7071 sums to 2.414; with maxval 1 every gain is multiplied by 0.414.
    // A maxval of 0 or less turns the limit off.
    if (lv.maxval > 0 && worst > lv.maxval)
        for (int o = 0; o < out->nb_channels; o++)
            for (int i = 0; i < in->nb_channels; i++)
                matrix[o * stride + i] *= lv.maxval / worst;
    return 0;
}

bool matrix_is_identity(const double *matrix, int stride, int in_ch, int out_ch)
{
    if (in_ch != out_ch)
        return false;
    // The comparison is exact, so even a slight volume change or scaling makes the answer false.
    for (int o = 0; o < out_ch; o++)
        for (int i = 0; i < in_ch; i++)
            if (matrix[o * stride + i] != (o == i ? 1.0 : 0.0))
                return false;
    return true;
}

// Builds each output from the inputs with a nonzero gain. Outputs must not share memory with
// inputs, since a finished row would change what later rows read.
template <typename T>
void apply_matrix(T *const *out, int out_ch, const T *const *in, int in_ch, const double *matrix,
                  int stride, int n)
{
    for (int o = 0; o < out_ch; o++) {
        T *dst = out[o];
        bool first = true;
        for (int c = 0; c < in_ch; c++) {
            const T k = T(matrix[o * stride + c]);
            if (k == 0)
                continue;
            const T *src = in[c];
            // The first contributing input overwrites the output and later ones add to it, so the
            // buffer needs no clearing beforehand.
            if (first)
                for (int i = 0; i < n; i++)
                    dst[i] = k * src[i];
            else
                for (int i = 0; i < n; i++)
                    dst[i] += k * src[i];
            first = false;
        }
        // No input contributed, so the output is filled with silence instead of keeping old
        // samples.
        if (first)
            memset(dst, 0, sizeof(T) * size_t(n));
    }
}

// The template body lives in this source file, so a sample type used from elsewhere needs its own
// instantiation here to link.
template void apply_matrix<float>(float *const *, int, const float *const *, int, const double *,
                                  int, int);
template void apply_matrix<double>(double *const *, int, const double *const *, int,
                                   const double *, int, int);

} // namespace zm::detail
