// Library-level remux: a NUT file of 1080p yuv420p raw frames demuxed and muxed back into NUT,
// file to file, against cp of the same file in the same run; and packets per second for
// 1024-sample PCM packets through demux and mux into a sink that only counts bytes, so the
// figure is the libraries' own cost per packet. Files live in $ZM_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/io/dyn_buffer.h"
#include "format/mux/mux.h"
#include "format/io/url.h"
#include "util/dict.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// 1920 * 1080 * 3 / 2 = 3,110,400 bytes, and 345 such frames make 1,073,088,000 bytes.
constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kVideoFrames = 345; // about 1 GiB
constexpr int kPcmSamples = 1024, kPcmPackets = 200000;

// An unset variable falls back to /tmp. The directory is not created here, so it must already
// exist.
std::string bench_path(const char *name)
{
    const char *dir = getenv("ZM_BENCH_DIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

using StreamSetup = void (*)(Stream *);

// One tick of the 1/25 time base is one frame, which is why the video source is written with a
// duration of 1.
void setup_video(Stream *st)
{
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_RAWVIDEO;
    st->codecpar->format = PIX_FMT_YUV420P;
    st->codecpar->width = kWidth;
    st->codecpar->height = kHeight;
    st->time_base = {1, 25};
    st->avg_frame_rate = {25, 1};
}

// One tick of the 1/48000 time base is one sample, so a 1024-sample packet lasts 1024 ticks. A
// block of 4 bytes is two channels of two bytes each.
void setup_pcm(Stream *st)
{
    st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = CODEC_ID_PCM_S16LE;
    st->codecpar->format = SAMPLE_FMT_S16;
    st->codecpar->sample_rate = 48000;
    st->codecpar->ch_layout.nb_channels = 2;
    st->codecpar->block_align = 4;
    st->time_base = {1, 48000};
}

// An empty path writes into a sink that only counts bytes.
FormatContext *open_nut_output(const std::string &path, const Stream *copy_from,
                                 StreamSetup setup)
{
    FormatContext *o = nullptr;
    // The muxer is chosen by the name "nut", so the missing file name of the counting sink does no
    // harm.
    if (alloc_output_context(&o, nullptr, "nut", path.empty() ? nullptr : path.c_str()) < 0)
        return nullptr;
    Stream *st = new_stream(o);
    // For a remux the parameters and time base come from the input stream, so timestamps can pass
    // through without rescaling. setup is called just when there is no stream to copy, and remux
    // passes null for it.
    if (copy_from) {
        codec_parameters_copy(st->codecpar, copy_from->codecpar);
        st->time_base = copy_from->time_base;
    } else {
        setup(st);
    }
    // The output has to be open before write_header, which already writes to it.
    const int opened =
        path.empty() ? io_open_null_buf(&o->pb) : format_output_open(o, path.c_str(), nullptr);
    if (opened < 0 || write_header(o, nullptr) < 0) {
        format_free_context(o);
        return nullptr;
    }
    return o;
}

// The order is fixed: the trailer still needs the open output, and the output is reached through
// the context. null_sink must match how the output was opened, because the counting sink has its
// own close function.
void close_output(FormatContext *o, bool null_sink = false)
{
    write_trailer(o);
    if (null_sink)
        io_close_null_buf(o->pb);
    else
        io_close_and_null(&o->pb);
    format_free_context(o);
}

// Writes `count` packets of `size` bytes, `duration` time-base units apart.
bool write_source(const std::string &path, StreamSetup setup, int count, int size,
                  int64_t duration)
{
    FormatContext *o = open_nut_output(path, nullptr, setup);
    if (!o)
        return false;
    Packet *pkt = packet_alloc();
    // Each packet gets a fresh buffer and is not released here, since av_interleaved_write_frame
    // takes over its reference.
    for (int i = 0; i < count; i++) {
        packet_new(pkt, size);
        // Packet 2 gets pts 2 in the video file and pts 2048 in the PCM file.
        pkt->pts = pkt->dts = i * duration;
        pkt->duration = duration;
        // Raw pictures and PCM blocks do not depend on earlier packets, so each one is a key
        // packet.
        pkt->flags = PKT_FLAG_KEY;
        av_interleaved_write_frame(o, pkt);
    }
    packet_free(&pkt);
    close_output(o);
    return true;
}

// Demuxes `in` and muxes every packet into `out`; returns the packets moved.
int64_t remux(const std::string &in, const std::string &out)
{
    // An input that does not open gives -1 and an output that does not open gives 0. Both differ
    // from the packet count the callers expect, so either failure shows up as an error.
    FormatContext *s = nullptr;
    if (format_open_input(&s, in.c_str(), nullptr, nullptr) < 0)
        return -1;
    FormatContext *o = open_nut_output(out, s->streams[0], nullptr);
    int64_t packets = 0;
    Packet *pkt = packet_alloc();
    // Any negative result ends the loop, end of file and read errors alike; a file cut short is
    // noticed through the lower count.
    while (o && read_frame(s, pkt) >= 0) {
        // Unlike the interleaved call in write_source, this one leaves the packet with the caller,
        // hence the unref that follows.
        av_write_frame(o, pkt);
        packet_unref(pkt);
        packets++;
    }
    packet_free(&pkt);
    if (o)
        close_output(o, out.empty());
    close_input(&s);
    return packets;
}

// The file is written on the first call, when the static is initialised; later calls just return
// the path. The source stays on disk afterwards.
const std::string &video_source()
{
    static const std::string path = [] {
        std::string p = bench_path("zembra-remux-video.nut");
        write_source(p, setup_video, kVideoFrames, kFrameBytes, 1);
        return p;
    }();
    return path;
}

// Works like video_source. Each packet holds 1024 * 4 = 4096 bytes, so 200,000 of them carry
// 819,200,000 bytes of payload.
const std::string &pcm_source()
{
    static const std::string path = [] {
        std::string p = bench_path("zembra-remux-pcm.nut");
        write_source(p, setup_pcm, kPcmPackets, kPcmSamples * 4, kPcmSamples);
        return p;
    }();
    return path;
}

void BM_RemuxVideoNut(benchmark::State &state)
{
    const std::string out = bench_path("zembra-remux-out.nut");
    // Called ahead of the loop so that writing the source file is not timed.
    video_source();
    for (auto _ : state) {
        if (remux(video_source(), out) != kVideoFrames)
            state.SkipWithError("remux lost packets");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVideoFrames) * kFrameBytes);
    // Frees the disk space of the output, which is about as large as the source.
    remove(out.c_str());
}
// Three fixed iterations bound the run, as each one moves about 1 GiB. Real time is used because
// waiting for the disk does not show up as CPU time.
BENCHMARK(BM_RemuxVideoNut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CpVideoNut(benchmark::State &state)
{
    const std::string out = bench_path("zembra-remux-out.nut");
    // Building the command here also creates the source file before timing begins. The single
    // quotes keep a directory name with spaces in one argument.
    const std::string command = "cp '" + video_source() + "' '" + out + "'";
    for (auto _ : state) {
        if (system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVideoFrames) * kFrameBytes);
    remove(out.c_str());
}
// cp runs in a child process, whose work this process's CPU time would miss, so real time is
// needed here too.
BENCHMARK(BM_CpVideoNut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemuxPcmPackets(benchmark::State &state)
{
    // The empty path makes open_nut_output choose the counting sink and makes remux close it in
    // the matching way.
    const std::string out;
    pcm_source();
    for (auto _ : state) {
        if (remux(pcm_source(), out) != kPcmPackets)
            state.SkipWithError("remux lost packets");
    }
    // kIsRate divides the total by the elapsed time, so with three iterations 600,000 packets are
    // spread over the measured seconds.
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()) * kPcmPackets,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemuxPcmPackets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
