// The "hevc" decoder's software side against libde265 called directly, in one run, on the same
// access units of a 640x360 x265 stream (60 pictures). Compare Record with Direct: the record
// adds the front-end-free packet path and one copy of each picture into its frame.
#include <benchmark/benchmark.h>
#include <libde265/de265.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "util/frame.h"

namespace {

// The x265 command below repeats these three values as text, so they must be changed together.
constexpr int kWidth = 640, kHeight = 360, kFrames = 60;

// The stream's access units, made once by the x265 program; empty without it.
const std::vector<std::vector<uint8_t>> &access_units()
{
    // Built on the first call and shared by both benchmarks, so they decode identical data and the
    // encoding stays out of the timed loops.
    static const std::vector<std::vector<uint8_t>> units = [] {
        std::vector<std::vector<uint8_t>> out;
        const char *dir = std::getenv("TMPDIR");
        const std::string base = std::string(dir ? dir : "/tmp") + "/zm_hevc_decoder_bench";
        std::vector<uint8_t> pictures(size_t(kWidth) * kHeight * 3 / 2 * kFrames);
        uint32_t seed = 7;
        for (size_t i = 0; i < pictures.size(); i++) {
            seed = seed * 1103515245 + 12345;
            // A gradient with noise of 0 to 15. For i = 1000 the column is 360 and the row 1,
            // giving 90 + 1 plus noise. The largest sum is 159 + 63 + 15 = 237, so the gradient
            // has no wrap-around edges.
            pictures[i] = uint8_t((i % kWidth) / 4 + (i / kWidth) % 64 + ((seed >> 24) & 15));
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // x265 reads it.
        std::ofstream(base + ".yuv", std::ios::binary)
            .write(reinterpret_cast<const char *>(pictures.data()), std::streamsize(pictures.size()));
        const std::string cmd = "x265 --log-level none --preset ultrafast --input " + base +
                                ".yuv --input-res 640x360 --fps 25 --frames 60 --bframes 3 -o " +
                                base + ".hevc >/dev/null 2>&1";
        std::vector<uint8_t> stream;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(base + ".hevc", std::ios::binary);
            stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove((base + ".yuv").c_str());
        std::remove((base + ".hevc").c_str());
        // Cut before every unit that opens an access unit.
        size_t start = 0;
        // start marks the beginning of the access unit being collected. It moves forward only when
        // a cut is made, so the units cover the stream without gaps or overlaps.
        for (const NalUnit &nal : split_annexb(stream.data(), stream.size())) {
            // The position test excludes the unit at start itself, which would give an empty
            // range.
            if (hevc_begins_access_unit(nal.data, nal.size) && nal.start_code_pos > start) {
                // Several units in a row can qualify as openers, such as the parameter sets before
                // a picture. Cutting at each would produce pieces without a picture, so the range
                // collected so far must hold a slice. With VPS, SPS, PPS, slice, slice of the next
                // picture, the first cut falls before the last slice.
                bool slice_seen = false;
                for (const NalUnit &n : split_annexb(stream.data() + start, nal.start_code_pos - start))
                    slice_seen |= hevc_is_vcl((n.data[0] >> 1) & 0x3F);
                if (slice_seen) {
                    // The copied range keeps its start codes, so both decoders receive byte-stream
                    // data.
                    out.emplace_back(stream.begin() + long(start), stream.begin() + long(nal.start_code_pos));
                    start = nal.start_code_pos;
                }
            }
        }
        // The last access unit has no successor to trigger a cut, so the remainder is added here.
        if (start < stream.size())
            out.emplace_back(stream.begin() + long(start), stream.end());
        return out;
    }();
    return units;
}

// The reference: libde265 with no wrapper. It starts no worker threads, so decoding runs in the
// calling thread. Creating and freeing the decoder is inside the timed loop, as it is for the
// record.
void BM_HevcDecodeDirect(benchmark::State &state)
{
    const auto &units = access_units();
    if (units.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        de265_decoder_context *dec = de265_new_decoder();
        // Decodes until the library wants more input or reports no more work, taking finished
        // pictures after every step so that they do not hold up its picture buffer.
        auto drain = [&] {
            for (int more = 1; more;) {
                const de265_error err = de265_decode(dec, &more);
                while (const de265_image *img = de265_get_next_picture(dec)) {
                    int stride;
                    benchmark::DoNotOptimize(de265_get_image_plane(img, 0, &stride)[0]);
                    pictures++;
                }
                // Running out of input is the normal end after one access unit. Without this exit
                // the loop could spin, as more may still be set.
                if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA)
                    break;
            }
        };
        for (const auto &u : units) {
            de265_push_data(dec, u.data(), int(u.size()), 0, nullptr);
            drain();
        }
        // Marks the end of the stream, so the pictures held back for reordering come out in the
        // drain that follows.
        de265_flush_data(dec);
        drain();
        de265_free_decoder(dec);
    }
    // A total over all iterations, not a rate: 10 iterations that each deliver 60 pictures show
    // 600. Equal counts per iteration on both sides show that the same work was compared.
    state.counters["pictures"] = double(pictures);
    state.SetItemsProcessed(pictures);
}

// The same units through the codec interface, with one context per iteration. Lookup of the
// decoder happens once, outside the timing.
void BM_HevcDecodeRecord(benchmark::State &state)
{
    const auto &units = access_units();
    if (units.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    const Codec *codec = find_decoder_by_name("hevc");
    int64_t pictures = 0;
    for (auto _ : state) {
        CodecContext *ctx = codec_context_alloc(codec);
        codec_open(ctx, codec, nullptr);
        Packet *pkt = packet_alloc();
        Frame *f = frame_alloc();
        auto drain = [&] {
            // Zero means a frame was delivered. Any other result, whether more input is needed or
            // the stream is over, ends the drain.
            while (decode_receive_frame(ctx, f) == 0) {
                benchmark::DoNotOptimize(f->data[0][0]);
                frame_unref(f);
                pictures++;
            }
        };
        for (const auto &u : units) {
            // The packet gets its own buffer and a copy of the unit, so this allocation and copy
            // count towards the record's time, whereas the direct side passes a pointer to the
            // unit.
            packet_new(pkt, int(u.size()));
            std::memcpy(pkt->data, u.data(), u.size());
            decode_send_packet(ctx, pkt);
            packet_unref(pkt);
            drain();
        }
        // A null packet signals the end of the stream; the last drain then collects the delayed
        // pictures.
        decode_send_packet(ctx, nullptr);
        drain();
        frame_free(&f);
        packet_free(&pkt);
        codec_context_free(&ctx);
    }
    state.counters["pictures"] = double(pictures);
    state.SetItemsProcessed(pictures);
}

} // namespace

BENCHMARK(BM_HevcDecodeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevcDecodeRecord)->Unit(benchmark::kMillisecond);
