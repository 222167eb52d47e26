// A test muxer, inputs made of real container streams, and a command-line run that opens the
// output file through of_open, for the output file and muxer tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "tests/tools/test_inputs.h"
#include "tools/output/output_file.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/settings.h"
#include "tools/options/zembra_opt.h"
#include "util/audio/channel_layout.h"
#include "util/media_type.h"

namespace zm::test {

inline std::atomic<int> g_packets_written{0};
inline std::atomic<int64_t> g_last_dts{0};

inline int tmx_write_header(FormatContext *)
{
    return 0;
}
inline int tmx_write_packet(FormatContext *s, Packet *pkt)
{
    if (!pkt)
        return 0;
    g_packets_written++;
    g_last_dts = pkt->dts;
    // Real bytes, so that the file size grows.
    uint8_t byte = 0;
    for (int i = 0; i < pkt->size; i++)
        io_write(s->pb, &byte, 1);
    return 0;
}
inline int tmx_write_trailer(FormatContext *)
{
    return 0;
}

inline OutputFormat make_format(const char *name, const char *ext, int video, int audio, int flags)
{
    OutputFormat f{};
    f.name = name;
    f.long_name = name;
    f.extensions = ext;
    f.video_codec = video;
    f.audio_codec = audio;
    f.flags = flags;
    f.write_header = tmx_write_header;
    f.write_packet = tmx_write_packet;
    f.write_trailer = tmx_write_trailer;
    return f;
}

inline const OutputFormat kTestMuxer =
    make_format("tmx", "tmx", CODEC_ID_RAWVIDEO, CODEC_ID_PCM_S16LE, FORMAT_TS_NONSTRICT);
inline const OutputFormat kAudioMuxer = make_format("tma", "tma", 0, CODEC_ID_PCM_S16LE, 0);
inline const OutputFormat *const kTestMuxers[] = {&kTestMuxer, &kAudioMuxer, nullptr};

struct FakePacket {
    int stream;
    int64_t pts, dts;
    bool key = true;
    int size = 100;
    int64_t duration = 0;
};

// A demuxer thread that sends its packets in order, then ends.
struct FakeDemuxer {
    Scheduler *sch;
    unsigned idx;
    std::vector<FakePacket> packets;
    std::vector<Rational> time_bases;

    static int run(void *arg)
    {
        auto *d = static_cast<FakeDemuxer *>(arg);
        for (const FakePacket &p : d->packets) {
            Packet *pkt = packet_alloc();
            if (!pkt || packet_new(pkt, p.size) < 0) {
                packet_free(&pkt);
                return -ENOMEM;
            }
            pkt->stream_index = p.stream;
            pkt->pts = p.pts;
            pkt->dts = p.dts;
            pkt->flags = p.key ? PKT_FLAG_KEY : 0;
            pkt->duration = p.duration;
            pkt->time_base = d->time_bases[size_t(p.stream)];
            int ret = demuxer_send(d->sch, d->idx, pkt, 0);
            packet_free(&pkt);
            if (ret == ERR_EXIT)
                return 0;
        }
        return 0;
    }
};

struct FakeStream {
    int type;
    int width = 0, height = 0; // video
    int channels = 0;          // audio
    int disposition = 0;
    bool new_packets = false;
    int user_discarded = 0;
};

inline FakeStream video(int w, int h, int disposition = 0, bool new_packets = false)
{
    return {MEDIA_TYPE_VIDEO, w, h, 0, disposition, new_packets};
}
inline FakeStream audio(int channels, int disposition = 0)
{
    return {MEDIA_TYPE_AUDIO, 0, 0, channels, disposition};
}

// Inputs whose streams exist as container streams (for the output) and as views (for maps).
class FakeInputs {
  public:
    FakeInputs()
    {
        zm::detail::format_lists_override(nullptr, kTestMuxers);
        sch_ = scheduler_create();
    }
    ~FakeInputs()
    {
        scheduler_destroy(&sch_);
        for (OutputFile *&of : outputs)
            of_free(&of);
        for (Input &in : inputs_)
            format_free_context(in.ctx);
        zm::detail::format_lists_override(nullptr, nullptr);
        // The command lines set process-wide settings; later tests expect the defaults.
        file_overwrite = saved_overwrite_;
        no_file_overwrite = saved_no_overwrite_;
        abort_on_flags = saved_abort_on_;
        ignore_unknown_streams = saved_ignore_unknown_;
        copy_unknown_streams = saved_copy_unknown_;
    }

    void add(const std::vector<FakeStream> &streams, std::vector<FakePacket> packets = {})
    {
        Input &in = inputs_.emplace_back();
        in.ctx = format_alloc_context();
        std::vector<TestStream> views;
        FakeDemuxer &dm = demuxers_.emplace_back();
        int demux = add_demuxer(sch_, FakeDemuxer::run, &dm);
        dm.sch = sch_;
        dm.idx = unsigned(demux);
        dm.packets = std::move(packets);
        for (const FakeStream &f : streams) {
            Stream *st = new_stream(in.ctx);
            CodecParameters *par = st->codecpar;
            par->codec_type = f.type;
            if (f.type == MEDIA_TYPE_VIDEO) {
                par->codec_id = CODEC_ID_RAWVIDEO;
                par->width = f.width;
                par->height = f.height;
                par->format = 0;
            } else if (f.type == MEDIA_TYPE_AUDIO) {
                par->codec_id = CODEC_ID_PCM_S16LE;
                layout_default(&par->ch_layout, f.channels);
                par->sample_rate = 48000;
                par->format = 1;
            }
            st->time_base = f.type == MEDIA_TYPE_AUDIO ? make_q(1, 48000) : make_q(1, 25);
            dm.time_bases.push_back(st->time_base);
            st->disposition = f.disposition;
            st->event_bits = f.new_packets ? STREAM_EVENT_NEW_PACKETS : 0;
            int idx = add_demuxer_stream(sch_, unsigned(demux));
            in.streams.push_back({int(inputs_.size()) - 1, int(in.streams.size()), st,
                                  f.user_discarded,
                                  sch_demux_stream(unsigned(demux), unsigned(idx)), nullptr,
                                  nullptr});
            TestStream v{f.type};
            v.user_discarded = f.user_discarded;
            v.disposition = unsigned(f.disposition);
            views.push_back(v);
        }
        views_.add("in" + std::to_string(inputs_.size() - 1), views);
        demux_idx_.push_back(demux);
        rebuild_files();
    }

    // A tile grid of input `file` over its `streams`, joined by a generated graph into a w x h
    // picture.
    void add_tile_grid(size_t file, const std::vector<int> &streams, int w, int h,
                       int disposition = 0)
    {
        Input &in = inputs_.at(file);
        StreamGroup *g = new_stream_group(in.ctx, STREAM_GROUP_TILE_GRID, nullptr);
        ASSERT_NE(g, nullptr);
        g->disposition = disposition;
        for (int s : streams)
            ASSERT_EQ(stream_group_add_stream(g, in.ctx->streams[s]), 0);
        in.groups.push_back({int(g->index), g, 1, w, h});
        rebuild_files();
    }

    // Runs the command line (without program name); outputs land in `outputs`.
    int run(std::vector<std::string> words)
    {
        std::vector<char *> argv{const_cast<char *>("zembra")};
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        TranscoderHooks h = *views_.hooks();
        current() = this;
        h.open_output = [](void *, Scheduler *sch, FileOptions *fo, const char *url) {
            FakeInputs *self = current();
            OfInputs ins{self->files_.data(), int(self->files_.size())};
            OutputFile *of = nullptr;
            int ret = of_open(&ins, fo, url, sch, int(self->outputs.size()), &of);
            if (ret >= 0)
                self->outputs.push_back(of);
            return ret;
        };
        return zembra_parse_options(int(argv.size()) - 1, argv.data(), sch_, &h);
    }

    // "file:stream" of each output stream's source.
    std::vector<std::string> mapped(size_t out = 0) const
    {
        std::vector<std::string> r;
        const OutputFile *of = outputs.at(out);
        for (int i = 0; i < of->nb_streams; i++) {
            const OfInputStream *ist = of->streams[i]->ist;
            r.push_back(ist ? std::to_string(ist->file_index) + ":" + std::to_string(ist->index)
                            : "none");
        }
        return r;
    }

    // Starts the scheduler, waits until every output finished and stops it.
    int run_pipeline()
    {
        int ret = scheduler_start(sch_);
        if (ret < 0)
            return ret;
        while (!scheduler_wait(sch_, 100000, nullptr)) {
        }
        return scheduler_stop(sch_, nullptr);
    }

    Scheduler *sch() { return sch_; }
    FormatContext *input_ctx(size_t i) { return inputs_.at(i).ctx; }
    int demuxer(size_t i) const { return demux_idx_.at(i); }
    std::vector<OutputFile *> outputs;

  private:
    static FakeInputs *&current()
    {
        static FakeInputs *p = nullptr;
        return p;
    }
    struct Input {
        FormatContext *ctx = nullptr;
        std::vector<OfInputStream> streams;
        std::vector<OfInputGroup> groups;
    };
    void rebuild_files()
    {
        files_.clear();
        for (Input &i : inputs_)
            files_.push_back({int(files_.size()), i.streams.data(), int(i.streams.size()), i.ctx, 0,
                              i.groups.data(), int(i.groups.size())});
    }
    std::deque<Input> inputs_;
    std::deque<FakeDemuxer> demuxers_;
    std::vector<OfInputFile> files_;
    std::vector<int> demux_idx_;
    TestInputs views_;
    Scheduler *sch_ = nullptr;
    int saved_overwrite_ = file_overwrite;
    int saved_no_overwrite_ = no_file_overwrite;
    int saved_abort_on_ = abort_on_flags;
    int saved_ignore_unknown_ = ignore_unknown_streams;
    int saved_copy_unknown_ = copy_unknown_streams;
};

} // namespace zm::test
