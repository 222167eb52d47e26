#include "codec/pcm/pcm_tables.h"

#include <array>

namespace {

constexpr int SIGN_BIT = 0x80;
constexpr int QUANT_MASK = 0x0f;
constexpr int SEG_MASK = 0x70;
constexpr int SEG_SHIFT = 4;
constexpr int ALAW_TOGGLE = 0x55;
constexpr int MULAW_BIAS = 0x84;

// Codes are stored with these bits flipped; the table construction walks codes in the order of
// growing magnitude by xor-ing with the mask.
constexpr int ALAW_MASK = 213;
constexpr int MULAW_MASK = 255;

constexpr int HALF_TABLE = PCM_COMPRESS_TABLE_SIZE / 2;

using ExpandTable = std::array<int16_t, 256>;
using CompressTable = std::array<uint8_t, PCM_COMPRESS_TABLE_SIZE>;

template <int (*Expand)(uint8_t)> ExpandTable make_expand_table()
{
    ExpandTable t{};
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<int16_t>(Expand(static_cast<uint8_t>(i)));
    return t;
}

// Each code covers the sample values from the midpoint below it to the midpoint above it
// (index units are 4 sample values, hence the shift by 3 of the summed neighbours).
CompressTable build_compress_table(int (*expand)(uint8_t), int mask)
{
    CompressTable t{};
    t[HALF_TABLE] = static_cast<uint8_t>(mask);
    int j = 1;
    for (int i = 0; i < 127; i++) {
        const int e = (expand(static_cast<uint8_t>(i ^ mask)) +
                       expand(static_cast<uint8_t>((i + 1) ^ mask)) + 4) >>
                      3;
        for (; j < e && j < HALF_TABLE; j++) {
            t[HALF_TABLE - j] = static_cast<uint8_t>((i ^ mask) ^ SIGN_BIT);
            t[HALF_TABLE + j] = static_cast<uint8_t>(i ^ mask);
        }
    }
    for (; j < HALF_TABLE; j++) {
        t[HALF_TABLE - j] = static_cast<uint8_t>(255 ^ mask);
        t[HALF_TABLE + j] = static_cast<uint8_t>(127 ^ mask);
    }
    t[0] = t[1];
    return t;
}

// A mu-law code in the VIDC layout: the same curve, magnitude bits moved up by one, the sign
// in bit 0 (set for negative) and no bit inversion.
uint8_t mulaw_code_to_vidc(uint8_t mulaw)
{
    const unsigned u = static_cast<uint8_t>(~mulaw);
    return static_cast<uint8_t>(((u & 0x7f) << 1) | (u >> 7));
}

CompressTable build_vidc_table(const CompressTable &mulaw)
{
    CompressTable t{};
    for (int i = 0; i < PCM_COMPRESS_TABLE_SIZE; i++)
        t[i] = mulaw_code_to_vidc(mulaw[i]);
    return t;
}

const CompressTable &mulaw_compress()
{
    static const CompressTable table = build_compress_table(mulaw_to_linear, MULAW_MASK);
    return table;
}

} // namespace

int alaw_to_linear(uint8_t code)
{
    const int a = code ^ ALAW_TOGGLE;
    int t = (a & QUANT_MASK) << 4;
    const int seg = (a & SEG_MASK) >> SEG_SHIFT;
    if (seg)
        t = (t + 0x108) << (seg - 1);
    else
        t += 8;
    return (a & SIGN_BIT) ? t : -t;
}

int mulaw_to_linear(uint8_t code)
{
    const int u = static_cast<uint8_t>(~code);
    const int t = (((u & QUANT_MASK) << 3) + MULAW_BIAS) << ((u & SEG_MASK) >> SEG_SHIFT);
    return (u & SIGN_BIT) ? MULAW_BIAS - t : t - MULAW_BIAS;
}

int vidc_to_linear(uint8_t code)
{
    const int m = (code >> 1) & 15;
    const int s = (code >> 5) & 7;
    const int t = (m * 8 + MULAW_BIAS) << s;
    return (code & 1) ? MULAW_BIAS - t : t - MULAW_BIAS;
}

const int16_t *pcm_expand_table(PcmLaw law)
{
    static const ExpandTable alaw = make_expand_table<alaw_to_linear>();
    static const ExpandTable mulaw = make_expand_table<mulaw_to_linear>();
    static const ExpandTable vidc = make_expand_table<vidc_to_linear>();
    switch (law) {
    case PCM_LAW_ALAW: return alaw.data();
    case PCM_LAW_MULAW: return mulaw.data();
    case PCM_LAW_VIDC: return vidc.data();
    }
    return mulaw.data();
}

const uint8_t *pcm_compress_table(PcmLaw law)
{
    static const CompressTable alaw = build_compress_table(alaw_to_linear, ALAW_MASK);
    static const CompressTable vidc = build_vidc_table(mulaw_compress());
    switch (law) {
    case PCM_LAW_ALAW: return alaw.data();
    case PCM_LAW_MULAW: return mulaw_compress().data();
    case PCM_LAW_VIDC: return vidc.data();
    }
    return mulaw_compress().data();
}
