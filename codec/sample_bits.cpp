/*
 * Looks up the sample size of a codec id in a constant table and remembers the last answer per
 * thread, so repeated questions about one stream skip the search.
 */
#include "codec/sample_bits.h"

#include "codec/codec_id.h"

namespace {

struct FixedSampleSize {
    int id;
    int bits;
};

constexpr FixedSampleSize fixed_sizes[] = {
    {CODEC_ID_PCM_S8, 8},
    {CODEC_ID_PCM_U8, 8},
    {CODEC_ID_PCM_MULAW, 8},
    {CODEC_ID_PCM_ALAW, 8},
    {CODEC_ID_PCM_S8_PLANAR, 8},
    {CODEC_ID_PCM_VIDC, 8},
    {CODEC_ID_PCM_SGA, 8},
    {CODEC_ID_PCM_S16LE, 16},
    {CODEC_ID_PCM_S16BE, 16},
    {CODEC_ID_PCM_U16LE, 16},
    {CODEC_ID_PCM_U16BE, 16},
    {CODEC_ID_PCM_S16LE_PLANAR, 16},
    {CODEC_ID_PCM_S16BE_PLANAR, 16},
    {CODEC_ID_PCM_F16LE, 16},
    {CODEC_ID_PCM_S24LE, 24},
    {CODEC_ID_PCM_S24BE, 24},
    {CODEC_ID_PCM_U24LE, 24},
    {CODEC_ID_PCM_U24BE, 24},
    {CODEC_ID_PCM_S24LE_PLANAR, 24},
    {CODEC_ID_PCM_F24LE, 24},
    {CODEC_ID_PCM_S32LE, 32},
    {CODEC_ID_PCM_S32BE, 32},
    {CODEC_ID_PCM_U32LE, 32},
    {CODEC_ID_PCM_U32BE, 32},
    {CODEC_ID_PCM_S32LE_PLANAR, 32},
    {CODEC_ID_PCM_F32LE, 32},
    {CODEC_ID_PCM_F32BE, 32},
    {CODEC_ID_PCM_S64LE, 64},
    {CODEC_ID_PCM_S64BE, 64},
    {CODEC_ID_PCM_F64LE, 64},
    {CODEC_ID_PCM_F64BE, 64},
};

} // namespace

int codec_bits_per_sample(int id)
{
    // Asked for every packet of a stream: the last answer is kept.
    thread_local int last_id = -1, last_bits = 0;
    // The memory is per thread, so no lock is needed. Ids that are not in the table are remembered
    // too, with 0 bits.
    if (id == last_id)
        return last_bits;
    int bits = 0;
    // The loop runs to the end without a break, so if an id were listed twice the later entry
    // would win.
    for (const FixedSampleSize &entry : fixed_sizes)
        if (entry.id == id)
            bits = entry.bits;
    last_id = id;
    last_bits = bits;
    return bits;
}
