// Writes bits MSB first, with Exp-Golomb codes, then the RBSP stop bit; adds emulation
// prevention so the result is a real NAL unit behind the header bytes given.
#pragma once

#include <cstdint>
#include <vector>

namespace zm::test {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit = 0;
    void put(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (bit == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - bit));
            bit = (bit + 1) & 7;
        }
    }
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            len++;
        put(0, len);
        put(x, len + 1);
    }
    void se(int v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    std::vector<uint8_t> nal(std::vector<uint8_t> header)
    {
        put(1, 1);
        while (bit)
            put(0, 1);
        std::vector<uint8_t> out = std::move(header);
        int zeros = 0;
        for (uint8_t b : bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b ? 0 : zeros + 1;
        }
        return out;
    }
    std::vector<uint8_t> nal(uint8_t header) { return nal(std::vector<uint8_t>{header}); }
};

} // namespace zm::test
