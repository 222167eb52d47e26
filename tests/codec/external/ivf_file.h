// IVF, the plain frame container of the VP8/VP9/AV1 tools: writing our packets for them and
// reading theirs back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zm::test {

inline void put_le(std::vector<uint8_t> *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> ivf_file(const char fourcc[4], int width, int height,
                                     const std::vector<std::vector<uint8_t>> &frames)
{
    std::vector<uint8_t> out = {'D', 'K', 'I', 'F'};
    put_le(&out, 0, 2);
    put_le(&out, 32, 2);
    out.insert(out.end(), fourcc, fourcc + 4);
    put_le(&out, uint64_t(width), 2);
    put_le(&out, uint64_t(height), 2);
    put_le(&out, 25, 4);
    put_le(&out, 1, 4);
    put_le(&out, frames.size(), 4);
    put_le(&out, 0, 4);
    for (size_t i = 0; i < frames.size(); i++) {
        put_le(&out, frames[i].size(), 4);
        put_le(&out, i, 8);
        out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    return out;
}

// The frames of an IVF file; empty for a malformed one.
inline std::vector<std::vector<uint8_t>> ivf_frames(const std::vector<uint8_t> &file)
{
    std::vector<std::vector<uint8_t>> frames;
    if (file.size() < 32 || std::memcmp(file.data(), "DKIF", 4) != 0)
        return frames;
    size_t at = 32;
    while (at + 12 <= file.size()) {
        uint32_t size;
        std::memcpy(&size, &file[at], 4);
        at += 12;
        if (size > file.size() - at)
            return {};
        frames.emplace_back(file.begin() + long(at), file.begin() + long(at + size));
        at += size;
    }
    return frames;
}

} // namespace zm::test
