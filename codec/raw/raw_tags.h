// Four-character tags of raw pictures and the pixel formats they stand for, plus the formats
// that containers without tags imply by their bits per coded sample.
#pragma once

#include <cstdint>

// A tag from its four bytes in stored order (the first byte is the lowest).
constexpr uint32_t make_tag(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a & 0xff) | (b & 0xff) << 8 | (c & 0xff) << 16 | (d & 0xff) << 24;
}

struct PixelFormatTag {
    int pix_fmt;
    uint32_t tag;
};

// Bits-per-sample tables: AVI-style streams and QuickTime-style streams.
enum RawBitsTable : int {
    RAW_BITS_AVI,
    RAW_BITS_MOV,
};

// The main table in search order, ending with {PIX_FMT_NONE, 0}.
const PixelFormatTag *raw_pix_fmt_tags();
// The format of the first entry with `tag`, or PIX_FMT_NONE.
int raw_pix_fmt_from_tag(uint32_t tag);
// The tag of the first entry with `pix_fmt`, or 0.
uint32_t raw_tag_from_pix_fmt(int pix_fmt);
// The format a bit depth implies in a table, or PIX_FMT_NONE.
int raw_pix_fmt_from_bits(RawBitsTable table, int bits);
