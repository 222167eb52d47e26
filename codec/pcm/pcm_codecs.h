// The codec records of the PCM family.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

// Declares one record per direction of each PCM format, so other files can refer to a codec by
// symbol without seeing how its record is built. These are declarations only, so a record that
// gets used needs exactly one definition elsewhere. A const object at namespace scope has internal
// linkage by default in C++; the file defining a record must therefore see its extern declaration,
// or say extern itself, or the symbol stays private to that file and linking fails.
extern const Codec pcm_s8_encoder;
extern const Codec pcm_s8_planar_encoder;
extern const Codec pcm_s16be_encoder;
extern const Codec pcm_s16be_planar_encoder;
extern const Codec pcm_s16le_encoder;
extern const Codec pcm_s16le_planar_encoder;
extern const Codec pcm_s24daud_encoder;
extern const Codec pcm_s24be_encoder;
extern const Codec pcm_s24le_encoder;
extern const Codec pcm_s24le_planar_encoder;
extern const Codec pcm_s32be_encoder;
extern const Codec pcm_s32le_encoder;
extern const Codec pcm_s32le_planar_encoder;
extern const Codec pcm_s64be_encoder;
extern const Codec pcm_s64le_encoder;
extern const Codec pcm_u8_encoder;
extern const Codec pcm_u16be_encoder;
extern const Codec pcm_u16le_encoder;
extern const Codec pcm_u24be_encoder;
extern const Codec pcm_u24le_encoder;
extern const Codec pcm_u32be_encoder;
extern const Codec pcm_u32le_encoder;
extern const Codec pcm_f32be_encoder;
extern const Codec pcm_f32le_encoder;
extern const Codec pcm_f64be_encoder;
extern const Codec pcm_f64le_encoder;
extern const Codec pcm_alaw_encoder;
extern const Codec pcm_mulaw_encoder;
extern const Codec pcm_vidc_encoder;

// Each encoder above has a decoder of the same format here, so a format added to the encoders
// normally needs an entry in both lists.
extern const Codec pcm_s8_decoder;
extern const Codec pcm_s8_planar_decoder;
extern const Codec pcm_s16be_decoder;
extern const Codec pcm_s16be_planar_decoder;
extern const Codec pcm_s16le_decoder;
extern const Codec pcm_s16le_planar_decoder;
extern const Codec pcm_s24daud_decoder;
extern const Codec pcm_s24be_decoder;
extern const Codec pcm_s24le_decoder;
extern const Codec pcm_s24le_planar_decoder;
extern const Codec pcm_s32be_decoder;
extern const Codec pcm_s32le_decoder;
extern const Codec pcm_s32le_planar_decoder;
extern const Codec pcm_s64be_decoder;
extern const Codec pcm_s64le_decoder;
// Decode only: there is no matching encoder record.
extern const Codec pcm_sga_decoder;
extern const Codec pcm_u8_decoder;
extern const Codec pcm_u16be_decoder;
extern const Codec pcm_u16le_decoder;
extern const Codec pcm_u24be_decoder;
extern const Codec pcm_u24le_decoder;
extern const Codec pcm_u32be_decoder;
extern const Codec pcm_u32le_decoder;
extern const Codec pcm_f32be_decoder;
extern const Codec pcm_f32le_decoder;
extern const Codec pcm_f64be_decoder;
extern const Codec pcm_f64le_decoder;
// Also without an encoder counterpart.
extern const Codec pcm_lxf_decoder;
extern const Codec pcm_alaw_decoder;
extern const Codec pcm_mulaw_decoder;
extern const Codec pcm_vidc_decoder;
// This and the 24-bit float entry after it can be read but not written, whereas the 32-bit and
// 64-bit float formats go both ways.
extern const Codec pcm_f16le_decoder;
extern const Codec pcm_f24le_decoder;

} // namespace zm::detail
