/*
 * Converts audio samples between the byte layouts stored in packets and the native samples held in
 * frames. One-sample readers and writers are bound at compile time into bulk kernels, and a
 * constant table joins each codec id to its kernels, sizes and frame format. A caller fetches a
 * table row by id and passes it to the sizing, decoding or encoding function, which turns samples
 * and channels into kernel calls: one for a whole interleaved packet, or one per channel for
 * planar data. The integer-word codecs bypass the kernels and go through a scaling loop of their
 * own.
 */
#include "codec/pcm/pcm.h"

#include <bit>
#include <climits>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/pcm/pcm_tables.h"
#include "codec/pcm/pcm_vector.h"
#include "util/audio/sample_format.h"

namespace {

// Stored byte orders. Whole words go through memcpy and a byte swap where the order differs
// from the machine's, which compilers turn into single loads and stores.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Packet pointers carry no alignment guarantee, and reading them through a cast U pointer would
// also break the aliasing rules; copying the bytes avoids both.
template <typename U> inline U load(const uint8_t *p)
{
    U v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename U> inline void store(uint8_t *p, U v)
{
    std::memcpy(p, &v, sizeof v);
}
// Written with shifts and masks so that loops of it vectorise even without a byte-shuffle
// instruction in the baseline instruction set.
template <typename U> inline U byte_swap(U v)
{
    if constexpr (sizeof(U) == 2) {
        // The operand is promoted to int, so the shifted-out byte survives until the cast drops
        // it: 0x1234 becomes 0x123412, then 0x3412.
        return U(v << 8 | v >> 8);
    } else if constexpr (sizeof(U) == 4) {
        // Swaps the bytes inside each half, then the halves: 0x11223344 becomes 0x22114433, then
        // 0x44332211.
        v = U((v & 0x00FF00FFu) << 8 | (v >> 8 & 0x00FF00FFu));
        return U(v << 16 | v >> 16);
    } else {
        // Each 32-bit half is swapped by itself and the two trade places, so the low half ends up
        // on top.
        return U(uint64_t(byte_swap(uint32_t(v))) << 32 | byte_swap(uint32_t(v >> 32)));
    }
}
// Swapping is its own inverse, so the writers below use this function and from_be for the
// native-to-stored direction too.
template <typename U> inline U from_le(U v)
{
    return kLittleEndian ? v : byte_swap(v);
}
template <typename U> inline U from_be(U v)
{
    return kLittleEndian ? byte_swap(v) : v;
}

inline uint32_t rd16be(const uint8_t *p)
{
    return from_be(load<uint16_t>(p));
}
inline uint32_t rd16le(const uint8_t *p)
{
    return from_le(load<uint16_t>(p));
}
// The top byte of the result is zero, not a sign extension; the signed readers deal with the sign
// themselves.
inline uint32_t rd24be(const uint8_t *p)
{
    return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}
inline uint32_t rd24le(const uint8_t *p)
{
    return uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
}
inline uint32_t rd32be(const uint8_t *p)
{
    return from_be(load<uint32_t>(p));
}
inline uint32_t rd32le(const uint8_t *p)
{
    return from_le(load<uint32_t>(p));
}
inline uint64_t rd64be(const uint8_t *p)
{
    return from_be(load<uint64_t>(p));
}
inline uint64_t rd64le(const uint8_t *p)
{
    return from_le(load<uint64_t>(p));
}

inline void wr16be(uint8_t *p, uint32_t v)
{
    store(p, from_be(uint16_t(v)));
}
inline void wr16le(uint8_t *p, uint32_t v)
{
    store(p, from_le(uint16_t(v)));
}
// Bits 24 to 31 of the value are dropped, so a caller must first move the wanted bits down into
// the low 24.
inline void wr24be(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
}
inline void wr24le(uint8_t *p, uint32_t v)
{
    p[2] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[0] = uint8_t(v);
}
inline void wr32be(uint8_t *p, uint32_t v)
{
    store(p, from_be(v));
}
inline void wr32le(uint8_t *p, uint32_t v)
{
    store(p, from_le(v));
}
inline void wr64be(uint8_t *p, uint64_t v)
{
    store(p, from_be(v));
}
inline void wr64le(uint8_t *p, uint64_t v)
{
    store(p, from_le(v));
}

// Frame samples are native (little-endian on every target of this build, but go through
// memcpy so that nothing depends on alignment).
template <typename T> inline void put(uint8_t *dst, size_t i, T v)
{
    std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
}
// The index counts samples, not bytes; the byte offset is scaled by the size of T.
template <typename T> inline T get(const uint8_t *src, size_t i)
{
    T v;
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    return v;
}

// A vector body converts a prefix of the samples and returns how many (see pcm_vector.h).
using VectorBody = size_t (*)(const uint8_t *src, uint8_t *dst, size_t count);
// Reports no samples converted, which leaves the whole run to the scalar loop, so Layout needs no
// special case for codecs without a vector body.
inline size_t no_vector(const uint8_t *, uint8_t *, size_t)
{
    return 0;
}

// One codec's stored layout: Bytes per stored sample, the frame's sample type, the conversions
// of one sample in each direction, and optional vector bodies doing the same to many.
template <int Bytes, typename Sample, Sample (*Read)(const uint8_t *),
          void (*Write)(uint8_t *, Sample), VectorBody DecodeBody = no_vector,
          VectorBody EncodeBody = no_vector>
struct Layout {
    static void decode(const uint8_t *src, uint8_t *dst, size_t count)
    {
        // The scalar loop resumes at the sample where the vector body stopped, so the body must
        // return at most count and give the same values as Read.
        for (size_t i = DecodeBody(src, dst, count); i < count; i++)
            put<Sample>(dst, i, Read(src + i * Bytes));
    }
    static void encode(const uint8_t *src, uint8_t *dst, size_t count)
    {
        // Here src holds frame samples and dst stored bytes, the reverse of decode, so the Bytes
        // stride applies to dst.
        for (size_t i = EncodeBody(src, dst, count); i < count; i++)
            Write(dst + i * Bytes, get<Sample>(src, i));
    }
};

// Sample readers and writers per stored layout.
uint8_t rd_u8(const uint8_t *p)
{
    return p[0];
}
void wr_u8(uint8_t *p, uint8_t v)
{
    p[0] = v;
}
uint8_t rd_s8(const uint8_t *p)
{
    // Frames hold unsigned 8-bit samples, so flipping the top bit moves the zero level: -128
    // becomes 0, 0 becomes 128 and 127 becomes 255. The writer undoes it with the same flip.
    return uint8_t(p[0] ^ 0x80);
}
void wr_s8(uint8_t *p, uint8_t v)
{
    p[0] = uint8_t(v ^ 0x80);
}

int16_t rd_s16le(const uint8_t *p)
{
    return int16_t(rd16le(p));
}
void wr_s16le(uint8_t *p, int16_t v)
{
    wr16le(p, uint16_t(v));
}
int16_t rd_s16be(const uint8_t *p)
{
    return int16_t(rd16be(p));
}
void wr_s16be(uint8_t *p, int16_t v)
{
    wr16be(p, uint16_t(v));
}
int16_t rd_u16le(const uint8_t *p)
{
    // Unsigned storage has its zero level at 0x8000; flipping the top bit turns 0x8000 into 0 and
    // 0x0000 into -32768.
    return int16_t(rd16le(p) ^ 0x8000);
}
void wr_u16le(uint8_t *p, int16_t v)
{
    wr16le(p, uint16_t(v) ^ 0x8000);
}
int16_t rd_u16be(const uint8_t *p)
{
    return int16_t(rd16be(p) ^ 0x8000);
}
void wr_u16be(uint8_t *p, int16_t v)
{
    wr16be(p, uint16_t(v) ^ 0x8000);
}

// 24-bit samples live in the top 24 bits of 32-bit ones.
int32_t rd_s24le(const uint8_t *p)
{
    // The shift brings the stored sign bit, bit 23, to bit 31, so no separate sign extension is
    // needed: 0xFFFFFF becomes 0xFFFFFF00, which is -256.
    return int32_t(rd24le(p) << 8);
}
void wr_s24le(uint8_t *p, int32_t v)
{
    // The low 8 bits are cut off, not rounded. The shift is done unsigned so that no copies of the
    // sign bit come in from above.
    wr24le(p, uint32_t(v) >> 8);
}
int32_t rd_s24be(const uint8_t *p)
{
    return int32_t(rd24be(p) << 8);
}
void wr_s24be(uint8_t *p, int32_t v)
{
    wr24be(p, uint32_t(v) >> 8);
}
int32_t rd_u24le(const uint8_t *p)
{
    // The sign flip happens at bit 23, before the shift; 0x800000 therefore decodes to 0.
    return int32_t((rd24le(p) ^ 0x800000) << 8);
}
void wr_u24le(uint8_t *p, int32_t v)
{
    // Reverses the reader's steps in opposite order: shift down first, then flip bit 23.
    wr24le(p, (uint32_t(v) >> 8) ^ 0x800000);
}
int32_t rd_u24be(const uint8_t *p)
{
    return int32_t((rd24be(p) ^ 0x800000) << 8);
}
void wr_u24be(uint8_t *p, int32_t v)
{
    wr24be(p, (uint32_t(v) >> 8) ^ 0x800000);
}

int32_t rd_s32le(const uint8_t *p)
{
    return int32_t(rd32le(p));
}
void wr_s32le(uint8_t *p, int32_t v)
{
    wr32le(p, uint32_t(v));
}
int32_t rd_s32be(const uint8_t *p)
{
    return int32_t(rd32be(p));
}
void wr_s32be(uint8_t *p, int32_t v)
{
    wr32be(p, uint32_t(v));
}
int32_t rd_u32le(const uint8_t *p)
{
    // All 32 bits are used, so the flip is at bit 31 and no shift is needed: stored 0x80000000
    // decodes to 0.
    return int32_t(rd32le(p) ^ 0x80000000u);
}
void wr_u32le(uint8_t *p, int32_t v)
{
    wr32le(p, uint32_t(v) ^ 0x80000000u);
}
int32_t rd_u32be(const uint8_t *p)
{
    return int32_t(rd32be(p) ^ 0x80000000u);
}
void wr_u32be(uint8_t *p, int32_t v)
{
    wr32be(p, uint32_t(v) ^ 0x80000000u);
}

int64_t rd_s64le(const uint8_t *p)
{
    return int64_t(rd64le(p));
}
void wr_s64le(uint8_t *p, int64_t v)
{
    wr64le(p, uint64_t(v));
}
int64_t rd_s64be(const uint8_t *p)
{
    return int64_t(rd64be(p));
}
void wr_s64be(uint8_t *p, int64_t v)
{
    wr64be(p, uint64_t(v));
}


// Stored bytes are sign and magnitude, moved to an unsigned sample centred on 128: 0x7f gives 255
// and 0xff gives 1. Both 0x00 and 0x80 give 128, and 0 is never produced.
uint8_t rd_sga(const uint8_t *p)
{
    const int magnitude = p[0] & 0x7f;
    return uint8_t((p[0] & 0x80) ? 128 - magnitude : 128 + magnitude);
}

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x01 goes to 0x10, 0x40 and finally 0x80.
uint8_t reverse_bits(uint8_t b)
{
    b = uint8_t((b & 0xf0) >> 4 | (b & 0x0f) << 4);
    b = uint8_t((b & 0xcc) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

// The 16 audio bits sit in bits 4..19 of the big-endian word, least significant bit first.
int16_t rd_s24daud(const uint8_t *p)
{
    const uint32_t w = rd24be(p);
    // Bits 4..11, reversed, form the high byte and bits 12..19 the low byte, so bit 4 of the word
    // is the sample's sign: 0x000010 decodes to -32768. The four bits at either end of the word
    // are ignored.
    return int16_t(reverse_bits(uint8_t(w >> 4)) << 8 | reverse_bits(uint8_t(w >> 12)));
}
void wr_s24daud(uint8_t *p, int16_t v)
{
    const auto u = uint16_t(v);
    // Puts each reversed byte back where the reader takes it from, leaving the outer four bits at
    // each end zero; -32768 is stored as the bytes 00 00 10.
    wr24be(p, uint32_t(reverse_bits(uint8_t(u >> 8))) << 4 | uint32_t(reverse_bits(uint8_t(u)))
                                                                 << 12);
}

// Kernels for one-byte logarithmic codecs, with the same signatures as those of Layout. They go
// through lookup tables chosen by Law, so there is no per-sample reader or writer.
template <PcmLaw Law> struct Companded {
    static void decode(const uint8_t *src, uint8_t *dst, size_t count)
    {
        // Fetched once per call, outside the loop. The raw stored byte is the index, so the table
        // must cover 0 to 255.
        const int16_t *table = pcm_expand_table(Law);
        for (size_t i = 0; i < count; i++)
            put<int16_t>(dst, i, table[src[i]]);
    }
    static void encode(const uint8_t *src, uint8_t *dst, size_t count)
    {
        const uint8_t *table = pcm_compress_table(Law);
        for (size_t i = 0; i < count; i++)
            dst[i] = pcm_compress(table, get<int16_t>(src, i));
    }
};

// Two 20-bit samples per 5 bytes, the first in the low bits of the little-endian 40-bit group;
// each lands in the top bits of a 32-bit sample. `count` counts groups.
void decode_20bit_pairs(const uint8_t *src, uint8_t *dst, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const uint8_t *g = src + 5 * i;
        // Bytes 01 00 20 00 00 give the group 0x200001, whose low 20 bits are 1 and next 20 bits
        // are 2; after the shift by 12 the outputs are 4096 and 8192. That shift also brings each
        // sample's bit 19 to the sign position.
        const uint64_t w = uint64_t(rd32le(g)) | uint64_t(g[4]) << 32;
        put<int32_t>(dst, 2 * i, int32_t(uint32_t(w & 0xfffff) << 12));
        put<int32_t>(dst, 2 * i + 1, int32_t(uint32_t(w >> 20 & 0xfffff) << 12));
    }
}

using U8 = Layout<1, uint8_t, rd_u8, wr_u8>;
using S8 = Layout<1, uint8_t, rd_s8, wr_s8>;
using S16LE = Layout<2, int16_t, rd_s16le, wr_s16le>;
using S16BE = Layout<2, int16_t, rd_s16be, wr_s16be>;
using U16LE = Layout<2, int16_t, rd_u16le, wr_u16le>;
using U16BE = Layout<2, int16_t, rd_u16be, wr_u16be>;
// Byte swaps and 24-bit little-endian moves have vector bodies on little-endian machines.
constexpr VectorBody kSwap32 = kLittleEndian ? zm::detail::pcm_swap32_words : no_vector;
// Like the 32-bit body, it is passed for both directions below, since reversing the bytes twice
// restores them.
constexpr VectorBody kSwap64 = kLittleEndian ? zm::detail::pcm_swap64_words : no_vector;
constexpr VectorBody kFromS24le = kLittleEndian ? zm::detail::pcm_s24le_to_s32 : no_vector;
constexpr VectorBody kToS24le = kLittleEndian ? zm::detail::pcm_s32_to_s24le : no_vector;

using S24LE = Layout<3, int32_t, rd_s24le, wr_s24le, kFromS24le, kToS24le>;
using S24BE = Layout<3, int32_t, rd_s24be, wr_s24be>;
using U24LE = Layout<3, int32_t, rd_u24le, wr_u24le>;
using U24BE = Layout<3, int32_t, rd_u24be, wr_u24be>;
using S32LE = Layout<4, int32_t, rd_s32le, wr_s32le>;
using S32BE = Layout<4, int32_t, rd_s32be, wr_s32be, kSwap32, kSwap32>;
using U32LE = Layout<4, int32_t, rd_u32le, wr_u32le>;
using U32BE = Layout<4, int32_t, rd_u32be, wr_u32be>;
using S64LE = Layout<8, int64_t, rd_s64le, wr_s64le>;
using S64BE = Layout<8, int64_t, rd_s64be, wr_s64be, kSwap64, kSwap64>;
// Floating-point samples only change byte order, so they move as integers of their width.
using F32LE = Layout<4, uint32_t, rd32le, wr32le>;
using F32BE = Layout<4, uint32_t, rd32be, wr32be, kSwap32, kSwap32>;
using F64LE = Layout<8, uint64_t, rd64le, wr64le>;
using F64BE = Layout<8, uint64_t, rd64be, wr64be, kSwap64, kSwap64>;
using S24DAUD = Layout<3, int16_t, rd_s24daud, wr_s24daud>;
// A plain loop instead of a Layout, which would require a writer as well; this codec's table row
// has a null encoder.
void decode_sga(const uint8_t *src, uint8_t *dst, size_t count)
{
    for (size_t i = 0; i < count; i++)
        dst[i] = rd_sga(src + i);
}

// clang-format off
constexpr PcmCodecInfo PCM_CODECS[] = {
    {CODEC_ID_PCM_S8,           SAMPLE_FMT_U8,   1, 1, 0,  8,  false, S8::decode,    S8::encode},
    {CODEC_ID_PCM_S8_PLANAR,    SAMPLE_FMT_U8P,  1, 1, 0,  8,  true,  S8::decode,    S8::encode},
    {CODEC_ID_PCM_S16BE,        SAMPLE_FMT_S16,  2, 1, 0,  16, false, S16BE::decode, S16BE::encode},
    {CODEC_ID_PCM_S16BE_PLANAR, SAMPLE_FMT_S16P, 2, 1, 0,  16, true,  S16BE::decode, S16BE::encode},
    {CODEC_ID_PCM_S16LE,        SAMPLE_FMT_S16,  2, 1, 0,  16, false, S16LE::decode, S16LE::encode},
    {CODEC_ID_PCM_S16LE_PLANAR, SAMPLE_FMT_S16P, 2, 1, 0,  16, true,  S16LE::decode, S16LE::encode},
    {CODEC_ID_PCM_S24DAUD,      SAMPLE_FMT_S16,  3, 1, 0,  24, false, S24DAUD::decode, S24DAUD::encode},
    {CODEC_ID_PCM_S24BE,        SAMPLE_FMT_S32,  3, 1, 24, 24, false, S24BE::decode, S24BE::encode},
    {CODEC_ID_PCM_S24LE,        SAMPLE_FMT_S32,  3, 1, 24, 24, false, S24LE::decode, S24LE::encode},
    {CODEC_ID_PCM_S24LE_PLANAR, SAMPLE_FMT_S32P, 3, 1, 24, 24, true,  S24LE::decode, S24LE::encode},
    {CODEC_ID_PCM_S32BE,        SAMPLE_FMT_S32,  4, 1, 32, 32, false, S32BE::decode, S32BE::encode},
    {CODEC_ID_PCM_S32LE,        SAMPLE_FMT_S32,  4, 1, 32, 32, false, S32LE::decode, S32LE::encode},
    {CODEC_ID_PCM_S32LE_PLANAR, SAMPLE_FMT_S32P, 4, 1, 32, 32, true,  S32LE::decode, S32LE::encode},
    {CODEC_ID_PCM_S64BE,        SAMPLE_FMT_S64,  8, 1, 0,  64, false, S64BE::decode, S64BE::encode},
    {CODEC_ID_PCM_S64LE,        SAMPLE_FMT_S64,  8, 1, 0,  64, false, S64LE::decode, S64LE::encode},
    {CODEC_ID_PCM_SGA,          SAMPLE_FMT_U8,   1, 1, 0,  8,  false, decode_sga,    nullptr},
    {CODEC_ID_PCM_U8,           SAMPLE_FMT_U8,   1, 1, 0,  8,  false, U8::decode,    U8::encode},
    {CODEC_ID_PCM_U16BE,        SAMPLE_FMT_S16,  2, 1, 0,  16, false, U16BE::decode, U16BE::encode},
    {CODEC_ID_PCM_U16LE,        SAMPLE_FMT_S16,  2, 1, 0,  16, false, U16LE::decode, U16LE::encode},
    {CODEC_ID_PCM_U24BE,        SAMPLE_FMT_S32,  3, 1, 24, 24, false, U24BE::decode, U24BE::encode},
    {CODEC_ID_PCM_U24LE,        SAMPLE_FMT_S32,  3, 1, 24, 24, false, U24LE::decode, U24LE::encode},
    {CODEC_ID_PCM_U32BE,        SAMPLE_FMT_S32,  4, 1, 32, 32, false, U32BE::decode, U32BE::encode},
    {CODEC_ID_PCM_U32LE,        SAMPLE_FMT_S32,  4, 1, 32, 32, false, U32LE::decode, U32LE::encode},
    {CODEC_ID_PCM_F32BE,        SAMPLE_FMT_FLT,  4, 1, 0,  32, false, F32BE::decode, F32BE::encode},
    {CODEC_ID_PCM_F32LE,        SAMPLE_FMT_FLT,  4, 1, 0,  32, false, F32LE::decode, F32LE::encode},
    {CODEC_ID_PCM_F64BE,        SAMPLE_FMT_DBL,  8, 1, 0,  64, false, F64BE::decode, F64BE::encode},
    {CODEC_ID_PCM_F64LE,        SAMPLE_FMT_DBL,  8, 1, 0,  64, false, F64LE::decode, F64LE::encode},
    {CODEC_ID_PCM_LXF,          SAMPLE_FMT_S32P, 5, 2, 0,  20, true,  decode_20bit_pairs, nullptr},
    {CODEC_ID_PCM_ALAW,         SAMPLE_FMT_S16,  1, 1, 0,  8,  false, Companded<PCM_LAW_ALAW>::decode,  Companded<PCM_LAW_ALAW>::encode},
    {CODEC_ID_PCM_MULAW,        SAMPLE_FMT_S16,  1, 1, 0,  8,  false, Companded<PCM_LAW_MULAW>::decode, Companded<PCM_LAW_MULAW>::encode},
    {CODEC_ID_PCM_VIDC,         SAMPLE_FMT_S16,  1, 1, 0,  8,  false, Companded<PCM_LAW_VIDC>::decode,  Companded<PCM_LAW_VIDC>::encode},
    {CODEC_ID_PCM_F16LE,        SAMPLE_FMT_FLT,  4, 1, 0,  16, false, nullptr, nullptr, true},
    {CODEC_ID_PCM_F24LE,        SAMPLE_FMT_FLT,  4, 1, 0,  24, false, nullptr, nullptr, true},
};
// clang-format on

constexpr size_t NB_PCM_CODECS = sizeof(PCM_CODECS) / sizeof(PCM_CODECS[0]);

// Pointers to the table rows in table order, with one slot more than there are rows for the null
// that ends the list.
struct InfoList {
    const PcmCodecInfo *entries[NB_PCM_CODECS + 1];
    constexpr InfoList() : entries{}
    {
        for (size_t i = 0; i < NB_PCM_CODECS; i++)
            entries[i] = &PCM_CODECS[i];
        entries[NB_PCM_CODECS] = nullptr;
    }
};
// Built at compile time, so it can be read during static initialisation, and it lives as long as
// the program.
constexpr InfoList PCM_CODEC_LIST;

} // namespace

// Scans the table from the start, so row order does not affect lookup as long as ids are unique.
// The result points into constant static storage and must not be freed.
const PcmCodecInfo *pcm_codec_info(int codec_id)
{
    for (const PcmCodecInfo &info : PCM_CODECS)
        if (info.codec_id == codec_id)
            return &info;
    return nullptr;
}

const PcmCodecInfo *const *pcm_codec_infos()
{
    return PCM_CODEC_LIST.entries;
}

int64_t pcm_packet_size(const PcmCodecInfo &info, int64_t nb_samples, int channels)
{
    // These limits also keep the arithmetic below inside 64 bits: under 2^31 samples times under
    // 2^28 channels times at most 8 bytes stays below 2^62.
    if (nb_samples < 0 || channels <= 0 || nb_samples > INT_MAX || channels > INT_MAX / 8)
        return 0;
    // With 20-bit pairs, 1000 samples in 2 channels make 1000 units of 5 bytes, so 5000 bytes; for
    // the other rows a unit is one sample.
    const int64_t units = nb_samples * channels / info.samples_per_unit;
    const int64_t size = units * info.stored_bytes;
    return size > INT_MAX ? 0 : size;
}

void pcm_decode_samples(const PcmCodecInfo &info, const uint8_t *src, int nb_samples, int channels,
                        uint8_t *const *dst, float scale)
{
    if (nb_samples <= 0 || channels <= 0)
        return;
    // Has to come before the kernel check, because the rows with int_words set have null kernels.
    // Their words are interleaved and all go to the first plane.
    if (info.int_words) {
        pcm_int_words_to_float(src, reinterpret_cast<float *>(dst[0]),
                               static_cast<size_t>(nb_samples) * static_cast<size_t>(channels),
                               scale);
        return;
    }
    // A row without a kernel leaves the destination untouched, and the caller is not told.
    if (!info.decode)
        return;
    // Kernels count stored units, not samples: 1000 samples per channel of 20-bit pairs are 500
    // units.
    const size_t units = static_cast<size_t>(nb_samples) / info.samples_per_unit;
    if (!info.planar) {
        info.decode(src, dst[0], units * static_cast<size_t>(channels));
        return;
    }
    // Size of one channel's run in the packet. With 500 units of 5 bytes, channel 1 starts at byte
    // 2500.
    const size_t block = units * static_cast<size_t>(info.stored_bytes);
    for (int ch = 0; ch < channels; ch++)
        info.decode(src + block * ch, dst[ch], units);
}

// No division by samples_per_unit is needed here, because the one row that packs two samples in a
// unit has no encoder and returns at the first check.
void pcm_encode_samples(const PcmCodecInfo &info, const uint8_t *const *src, int nb_samples,
                        int channels, uint8_t *dst)
{
    if (nb_samples <= 0 || channels <= 0 || !info.encode)
        return;
    const size_t count = static_cast<size_t>(nb_samples);
    if (!info.planar) {
        info.encode(src[0], dst, count * static_cast<size_t>(channels));
        return;
    }
    // Channel blocks are written back to back without padding: 1024 samples of 16-bit planar data
    // put channel 1 at byte 2048.
    const size_t block = count * static_cast<size_t>(info.stored_bytes);
    for (int ch = 0; ch < channels; ch++)
        info.encode(src[ch], dst + block * ch, count);
}

void pcm_int_words_to_float(const uint8_t *src, float *dst, size_t count, float scale)
{
    for (size_t i = 0; i < count; i++) {
        // Reads a signed little-endian word and scales it: 4194304 with a scale of 1/8388608 gives
        // 0.5. A float holds integers of up to 24 significant bits exactly, so words within that
        // range lose nothing in the conversion.
        const float v = static_cast<float>(static_cast<int32_t>(rd32le(src + 4 * i))) * scale;
        put<float>(reinterpret_cast<uint8_t *>(dst), i, v);
    }
}
