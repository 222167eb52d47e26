// Byte builders of the WAVE tests: little-endian chunks, "fmt " bodies and whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/wav/riff_tags.h"

namespace zm_test::riff {

// All ones in a size field; in RF64 it means that the real size is in the ds64 chunk.
constexpr uint32_t kUnset = 0xFFFFFFFF;

// Each builder appends to b and returns the object, so calls chain and end with .b to take the
// bytes.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &tag(const char *t)
    {
        // Copies exactly four bytes, so t needs at least that many.
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Bytes &u16(unsigned v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        return u16(v >> 16);
    }
    Bytes &u64(uint64_t v)
    {
        u32(uint32_t(v));
        return u32(uint32_t(v >> 32));
    }
    Bytes &raw(const std::vector<uint8_t> &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes &text(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A chunk with its true size, padded to a word.
    Bytes &chunk(const char *id, const std::vector<uint8_t> &body)
    {
        // The size leaves out the pad: a 3-byte body gives size 3 but 12 bytes in all.
        tag(id).u32(uint32_t(body.size())).raw(body);
        if (body.size() & 1)
            b.push_back(0);
        return *this;
    }
};

struct Fmt {
    unsigned tag, channels;
    uint32_t rate;
    unsigned bits;
    // Extensible: sub-format tag, mask and valid bits; sub_tag 0 means a plain chunk.
    unsigned sub_tag = 0;
    uint32_t mask = 0;
    unsigned valid_bits = 0;
};

inline uint32_t le32_at(const std::vector<uint8_t> &b, size_t at)
{
    // No bounds check: at + 4 must not exceed b.size(). The top byte is widened first because
    // shifting it by 24 as an int could overflow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

inline std::vector<uint8_t> fmt_body(const Fmt &f)
{
    Bytes b;
    // Bits round up to whole bytes, so 12-bit stereo gives 2 * 2 = 4 bytes per block.
    const unsigned align = f.channels * ((f.bits + 7) / 8);
    b.u16(f.tag).u16(f.channels).u32(f.rate).u32(f.rate * align).u16(align).u16(f.bits);
    if (f.tag == WAVE_FORMAT_EXTENSIBLE) {
        // 22 counts what follows it: 2 bytes of valid bits, 4 of mask and 16 of sub-format, of
        // which sub_tag is the first 4.
        b.u16(22).u16(f.valid_bits ? f.valid_bits : f.bits).u32(f.mask).u32(f.sub_tag);
        b.raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    } else if (f.tag != WAVE_FORMAT_PCM) {
        b.u16(0);
    }
    return b.b;
}

// data_size_field is written as given and may disagree with data; a fmt_size_field of 0 means the
// true size. Neither chunk is padded.
inline std::vector<uint8_t> wav_bytes(const std::vector<uint8_t> &fmt,
                                      const std::vector<uint8_t> &data, uint32_t data_size_field,
                                      uint32_t fmt_size_field = 0)
{
    Bytes b;
    b.tag("RIFF").u32(kUnset).tag("WAVE");
    b.tag("LIST").u32(4).tag("INFO"); // a chunk readers must step over
    b.tag("fmt ").u32(fmt_size_field ? fmt_size_field : uint32_t(fmt.size())).raw(fmt);
    b.tag("data").u32(data_size_field).raw(data);
    return b.b;
}

} // namespace zm_test::riff
