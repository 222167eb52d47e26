#include "codec/codec_list.h"

#include "codec/pcm_codecs.h"

namespace zm::detail {

// Lookups return the first match, so the order is part of the behaviour: encoders in their fixed
// order, then decoders in theirs. Only implemented codecs appear here.
const Codec *const builtin_codec_list[] = {
    &pcm_s8_encoder,           &pcm_s8_planar_encoder,    &pcm_s16be_encoder,
    &pcm_s16be_planar_encoder, &pcm_s16le_encoder,        &pcm_s16le_planar_encoder,
    &pcm_s24daud_encoder,      &pcm_s24be_encoder,        &pcm_s24le_encoder,
    &pcm_s24le_planar_encoder, &pcm_s32be_encoder,        &pcm_s32le_encoder,
    &pcm_s32le_planar_encoder, &pcm_s64be_encoder,        &pcm_s64le_encoder,
    &pcm_u8_encoder,           &pcm_u16be_encoder,        &pcm_u16le_encoder,
    &pcm_u24be_encoder,        &pcm_u24le_encoder,        &pcm_u32be_encoder,
    &pcm_u32le_encoder,        &pcm_f32be_encoder,        &pcm_f32le_encoder,
    &pcm_f64be_encoder,        &pcm_f64le_encoder,        &pcm_alaw_encoder,
    &pcm_mulaw_encoder,        &pcm_vidc_encoder,         &pcm_s8_decoder,
    &pcm_s8_planar_decoder,    &pcm_s16be_decoder,        &pcm_s16be_planar_decoder,
    &pcm_s16le_decoder,        &pcm_s16le_planar_decoder, &pcm_s24daud_decoder,
    &pcm_s24be_decoder,        &pcm_s24le_decoder,        &pcm_s24le_planar_decoder,
    &pcm_s32be_decoder,        &pcm_s32le_decoder,        &pcm_s32le_planar_decoder,
    &pcm_s64be_decoder,        &pcm_s64le_decoder,        &pcm_sga_decoder,
    &pcm_u8_decoder,           &pcm_u16be_decoder,        &pcm_u16le_decoder,
    &pcm_u24be_decoder,        &pcm_u24le_decoder,        &pcm_u32be_decoder,
    &pcm_u32le_decoder,        &pcm_f32be_decoder,        &pcm_f32le_decoder,
    &pcm_f64be_decoder,        &pcm_f64le_decoder,        &pcm_lxf_decoder,
    &pcm_alaw_decoder,         &pcm_mulaw_decoder,        &pcm_vidc_decoder,
    &pcm_f16le_decoder,        &pcm_f24le_decoder,        nullptr,
};

} // namespace zm::detail
