// The checksum functions the byte I/O context folds its spans with: the CRC-32 of polynomial
// 0x04C11DB7 processed most significant bit first, its bit-reflected form 0xEDB88320, and the
// reflected CRC-16 0xA001. None of them inverts its input or output; callers choose the initial
// value.
#include <array>

#include "format/io/io_context.h"

namespace {

using Table32 = std::array<uint32_t, 256>;

constexpr Table32 msb_first_table(uint32_t poly)
{
    Table32 table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ poly : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr Table32 reflected_table(uint32_t poly)
{
    Table32 table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr Table32 kCrc32Ieee = msb_first_table(0x04C11DB7u);
constexpr Table32 kCrc32IeeeLe = reflected_table(0xEDB88320u);
constexpr Table32 kCrc16AnsiLe = reflected_table(0xA001u);

unsigned long reflected(const Table32 &table, unsigned long crc, const uint8_t *buf, unsigned size)
{
    auto c = static_cast<uint32_t>(crc);
    for (unsigned i = 0; i < size; i++)
        c = table[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace

unsigned long io_crc32_ieee(unsigned long checksum, const uint8_t *buf, unsigned size)
{
    auto c = static_cast<uint32_t>(checksum);
    for (unsigned i = 0; i < size; i++)
        c = kCrc32Ieee[(c >> 24) ^ buf[i]] ^ (c << 8);
    return c;
}

unsigned long io_crc32_ieee_le(unsigned long checksum, const uint8_t *buf, unsigned size)
{
    return reflected(kCrc32IeeeLe, checksum, buf, size);
}

unsigned long io_crc16_ansi_le(unsigned long checksum, const uint8_t *buf, unsigned size)
{
    return reflected(kCrc16AnsiLe, checksum & 0xFFFF, buf, size) & 0xFFFF;
}
