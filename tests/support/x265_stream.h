// HEVC test streams made by the x265 command-line encoder from a few frames of noise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zm::test {

inline bool have_x265()
{
    return std::system("command -v x265 >/dev/null 2>&1") == 0;
}

// Encodes `frames` pictures of `width`x`height` noise with the extra x265 arguments into
// `path`; false when x265 failed.
inline bool make_x265_stream(const std::string &path, const std::string &args, int width = 66,
                             int height = 50, int frames = 12)
{
    const std::string yuv = path + ".yuv";
    std::vector<uint8_t> noise(size_t(width) * height * 3 / 2 * frames + width * height);
    uint32_t seed = 12345;
    for (uint8_t &b : noise) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 24);
    }
    // Written here: the test binaries read and write files through helpers of their own.
    std::ofstream(yuv, std::ios::binary)
        .write(reinterpret_cast<const char *>(noise.data()), std::streamsize(noise.size()));
    const std::string cmd = "x265 --log-level none --input '" + yuv + "' --input-res " +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " --fps 25 --no-scenecut --frames " + std::to_string(frames) +
                            " --ctu 16 " + args + " -o '" + path + "' >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    std::remove(yuv.c_str());
    return ok;
}

} // namespace zm::test
