// Audio copies end to end through the real binary: channel positions a WAV leaves unknown stay
// unknown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra_batch;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

void put_le(std::string *s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s->push_back(char(v >> (8 * i)));
}

// A WAVE_FORMAT_EXTENSIBLE file of 16-bit PCM with the given channel mask.
std::string extensible_wav(int channels, uint32_t mask, const std::string &data)
{
    static const uint8_t kPcmGuid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                         0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    std::string fmt;
    put_le(&fmt, 0xFFFE, 2);
    put_le(&fmt, channels, 2);
    put_le(&fmt, 48000, 4);
    put_le(&fmt, 48000 * 2 * channels, 4);
    put_le(&fmt, 2 * channels, 2);
    put_le(&fmt, 16, 2);
    put_le(&fmt, 22, 2);
    put_le(&fmt, 16, 2);
    put_le(&fmt, mask, 4);
    fmt.append(reinterpret_cast<const char *>(kPcmGuid), sizeof kPcmGuid);
    std::string body = "WAVEfmt ";
    put_le(&body, fmt.size(), 4);
    body += fmt + "data";
    put_le(&body, data.size(), 4);
    body += data;
    std::string file = "RIFF";
    put_le(&file, body.size(), 4);
    return file + body;
}

// The channel count and mask of the first extensible fmt chunk of a WAV file.
std::pair<int, uint32_t> wav_channels_and_mask(const std::string &wav)
{
    const size_t fmt = wav.find("fmt ");
    if (fmt == std::string::npos || wav.size() < fmt + 32)
        return {-1, 0};
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= uint32_t(uint8_t(wav[at + i])) << (8 * i);
        return v;
    };
    const size_t body = fmt + 8;
    const bool extensible = le(body, 2) == 0xFFFE;
    return {int(le(body + 2, 2)), extensible ? le(body + 20, 4) : ~0u};
}

TEST(AudioCopy, UnknownChannelPositionsStayUnknown)
{
    TempDir dir;
    const int block = 2 * 3;
    write_file(dir.file("in.wav"), extensible_wav(3, 0, random_bytes(4800 * block, 5)));
    struct Chain {
        const char *what;
        std::vector<std::string> steps; // outputs in order, the last a WAV
    } chains[] = {{"wav to wav", {"out.wav"}}, {"through nut", {"mid.nut", "out.wav"}}};
    for (const Chain &c : chains) {
        SCOPED_TRACE(c.what);
        std::string in = dir.file("in.wav");
        for (const std::string &step : c.steps) {
            auto r = run_zembra_batch({"-i", in, "-c", "copy", dir.file(step)});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err.find("Guessed Channel Layout"), std::string::npos) << r.err;
            // The layout's name would follow the rate ("48000 Hz, 2.1"); the speed may hold "2.1".
            EXPECT_EQ(r.err.find("Hz, 2.1"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("3 channels"), std::string::npos) << r.err;
            in = dir.file(step);
        }
        const auto out = read_file(dir.file("out.wav"));
        EXPECT_EQ(wav_channels_and_mask(out), (std::pair<int, uint32_t>{3, 0}));
    }
}

} // namespace
