// The stateless HEVC request decoder's own CPU time per 1080p picture (front-end parsing,
// controls, requests, buffer handling and the poll thread), through the emulated device with
// decoding replaced by the copy of the slice data (target: under 0.3 ms per picture). The
// device's share runs in the same process, so the figure is an upper bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/h2645/nal.h"
#include "codec/v4l2request/hevc_request_decoder.h"
#include "fakes/fake_request.h"

namespace {

const std::vector<uint8_t> &stream_1080p()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        const char *dir = std::getenv("TMPDIR");
        const std::string base = std::string(dir ? dir : "/tmp") + "/zm_hevc_request_bench";
        const int frames = 16;
        std::vector<uint8_t> picture(size_t(1920) * 1080 * 3 / 2 * frames);
        // Moving gradients with a little noise: coded pictures of an ordinary size.
        uint32_t seed = 11;
        const size_t frame = size_t(1920) * 1080 * 3 / 2;
        for (size_t i = 0; i < picture.size(); i++) {
            seed = seed * 1103515245 + 12345;
            const size_t f = i / frame, p = i % frame;
            picture[i] = uint8_t((p % 1920) / 8 + (p / 1920) / 8 + f * 3 + ((seed >> 24) & 7));
        }
        std::ofstream(base + ".yuv", std::ios::binary)
            .write(reinterpret_cast<const char *>(picture.data()), std::streamsize(picture.size()));
        const std::string cmd = "x265 --log-level none --preset ultrafast --input " + base +
                                ".yuv --input-res 1920x1080 --fps 25 --frames 16 --bframes 3 --slices 4 -o " +
                                base + ".hevc >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(base + ".hevc", std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove((base + ".yuv").c_str());
        std::remove((base + ".hevc").c_str());
        return out;
    }();
    return bytes;
}

bool ends_picture(const uint8_t *nal, size_t size)
{
    const int type = (nal[0] >> 1) & 0x3F;
    if (hevc_is_vcl(type))
        return size > 2 && (nal[2] & 0x80);
    return type >= HEVC_NAL_VPS && type <= HEVC_NAL_AUD;
}

// Decodes the stream once; returns the pictures decoded, or -1.
int decode_once(const std::vector<NalUnit> &nals)
{
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    HevcRequestDecoder *dec = nullptr;
    std::map<int64_t, HevcRequestPicture> pics;
    HevcRequestPicture *cur = nullptr;
    uint64_t counter = 0;
    int done = 0;
    auto output = [&](bool all) {
        for (int64_t id : fe.output) {
            auto it = pics.find(id);
            if (it == pics.end())
                continue;
            DRMFrameDescriptor desc;
            done += hevc_request_wait(dec, &it->second, &desc) == 0;
            it->second.timestamp = -1;
        }
        fe.output.clear();
        for (auto it = pics.begin(); it != pics.end();) {
            bool ref = false;
            for (const HevcPicture &p : fe.dpb.pics)
                ref |= p.in_use && p.id == it->first;
            if (it->second.timestamp == -1 && (all || !ref)) {
                hevc_request_release(dec, &it->second);
                it = pics.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (const NalUnit &nal : nals) {
        if (ends_picture(nal.data, nal.size) && cur) {
            hevc_request_end_frame(dec, cur, &fe);
            cur = nullptr;
            output(false);
        }
        const int64_t id = hevc_request_timestamp(counter + 1);
        if (hevc_frontend_nal(&fe, nal.data, nal.size, id) != HEVC_FE_SLICE)
            continue;
        if (fe.sh.first_slice_segment_in_pic) {
            if (!dec && hevc_request_decoder_open(nullptr, fe.active_sps, 16, &dec) < 0)
                return -1;
            counter++;
            cur = &pics[id];
            if (hevc_request_start_frame(dec, cur, id) < 0)
                return -1;
        }
        if (cur)
            hevc_request_decode_slice(dec, cur, &fe, nal.data, nal.size);
    }
    if (cur)
        hevc_request_end_frame(dec, cur, &fe);
    hevc_frontend_flush(&fe);
    output(true);
    hevc_request_decoder_free(&dec);
    return done;
}

void BM_RequestDecoder1080p(benchmark::State &state)
{
    const std::vector<uint8_t> &stream = stream_1080p();
    if (stream.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    const std::vector<NalUnit> nals = split_annexb(stream.data(), stream.size());
    zm::fake::FakeRequestConfig config;
    config.opaque = true;
    zm::fake::FakeRequestDevice fake(config);
    int64_t pictures = 0;
    for (auto _ : state) {
        const int n = decode_once(nals);
        if (n < 0) {
            state.SkipWithError("the decoder failed");
            return;
        }
        pictures += n;
    }
    state.counters["pictures"] = double(pictures);
    // Inverted rate of pictures per microsecond: CPU microseconds per picture.
    state.counters["cpu_us_per_picture"] = benchmark::Counter(
        double(pictures) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestDecoder1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
