// Decoders through the scheduler: a loopback decoder fed by a fake encoder, and a multi-view
// decoder whose views reach different consumers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "tests/tools/decode/multiview_codec.h"
#include "tests/tools/output/recording_muxer.h"
#include "tests/tools/pipeline/thread_log.h"
#include "tools/decode/decoder.h"
#include "tools/frame_data.h"
#include "tools/decode/loopback_decoder.h"
#include "tools/pipeline/scheduler.h"
#include "tools/cli/stream_specifier.h"
#include "tools/options/zembra_opt.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

namespace {

// An encoder that ignores its input and sends `payload` in packets of `packet_size` bytes, the
// first one carrying `par` as its encoder parameters (when given).
struct SourceEnc {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    // Stays the test's own and must outlive the run; the worker only copies from it. Null leaves
    // the packets without parameters.
    const CodecParameters *par = nullptr;
    std::string payload;
    int packet_size = 0;
    int64_t step = 0; // packet duration in `tb`
    Rational tb = {1, 1};
};

// The input is drained to its end before the first packet goes out. The payload's length has to be
// a multiple of packet_size, because each round copies a full packet. A failure at any step ends
// the loop and becomes the worker's result.
int source_enc_worker(void *arg)
{
    auto *c = static_cast<SourceEnc *>(arg);
    Frame *frame = frame_alloc();
    while (encoder_receive(c->sch, c->idx, frame) >= 0)
        frame_unref(frame);
    frame_free(&frame);
    int ret = 0;
    for (size_t pos = 0, i = 0; ret >= 0 && pos < c->payload.size();
         pos += size_t(c->packet_size), i++) {
        Packet *pkt = packet_alloc();
        ret = packet_new(pkt, c->packet_size);
        if (ret >= 0) {
            memcpy(pkt->data, c->payload.data() + pos, size_t(c->packet_size));
            // Timestamps follow from the packet's number alone: with a step of 160 the packets
            // start at 0, 160, 320 and so on.
            pkt->pts = pkt->dts = int64_t(i) * c->step;
            pkt->duration = c->step;
            pkt->time_base = c->tb;
        }
        // Only the first packet carries the parameters, which is where the loopback decoder gets
        // them to open itself. They are copied, so the packet has its own set, apart from the
        // test's.
        if (ret >= 0 && i == 0 && c->par) {
            FrameData *fd = packet_data(pkt);
            fd->par_enc = codec_parameters_alloc();
            ret = codec_parameters_copy(fd->par_enc, c->par);
        }
        if (ret >= 0)
            ret = encoder_send(c->sch, c->idx, pkt);
        packet_free(&pkt);
    }
    return ret;
}

// A graph without inputs that ends its output at once.
int ending_graph_worker(void *arg)
{
    // The argument is the scheduler itself, so the graph's indices are fixed at 0, 0. That fits a
    // scheduler with one graph of one output, as loopback() builds it.
    auto *sch = static_cast<Scheduler *>(arg);
    return filter_send(sch, 0, 0, nullptr);
}

// An encoder that records the frames it is given.
struct SinkEnc {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    std::vector<int64_t> pts;
    std::vector<Rational> tbs;
    std::string bytes; // the pictures' rows or the audio samples, in order
    int eof_marks = 0;
    int64_t eof_pts = NOPTS;
    int marked = 0; // frames with an opaque value
};

int sink_enc_worker(void *arg)
{
    auto *c = static_cast<SinkEnc *>(arg);
    Frame *f = frame_alloc();
    while (encoder_receive(c->sch, c->idx, f) >= 0) {
        // The end mark is a frame without a buffer whose opaque holds FRAME_EOF rather than a
        // pointer. Its pts is the time at which the stream ends. The buffer is tested too, since a
        // frame with data may carry an opaque value of its own.
        if (!f->buf[0] && reinterpret_cast<intptr_t>(f->opaque) == FRAME_EOF) {
            c->eof_marks++;
            c->eof_pts = f->pts;
        } else {
            c->marked += f->opaque != nullptr;
            c->pts.push_back(f->pts);
            c->tbs.push_back(f->time_base);
            // Two bytes a sample: this fits mono 16-bit audio, the only audio these tests send.
            if (f->nb_samples)
                c->bytes.append(reinterpret_cast<char *>(f->data[0]), size_t(f->nb_samples) * 2);
            // Audio frames have a height of 0 and skip this loop. Rows are taken by width, not by
            // linesize, so that padding between them stays out of the comparison.
            for (int y = 0; y < f->height; y++)
                c->bytes.append(reinterpret_cast<char *>(f->data[0] + y * f->linesize[0]),
                                size_t(f->width));
        }
        frame_unref(f);
    }
    frame_free(&f);
    return 0;
}

// One output file whose stream 0 is copied and stream 1 is encoded by `enc_index`.
struct FakeOutputs {
    int enc_index = 0;
    // Written through the pointer that stream() hands out; creating a loopback decoder sets it to
    // ask the encoder to attach its parameters.
    int attach_params = 0;
    StreamSpecStream streams[2] = {{0, 0, MEDIA_TYPE_AUDIO}, {1, 0, MEDIA_TYPE_AUDIO}};
    StreamSpecContainer container = {streams, 2};

    static int nb_files(void *) { return 1; }
    static int nb_streams(void *, int) { return 2; }
    // Stream 0 reports the encoder index -1, as it is copied and has none. The pointers handed out
    // lead into this object.
    static int stream(void *opaque, int, int index, LoopbackStream *out)
    {
        auto *o = static_cast<FakeOutputs *>(opaque);
        *out = {o->streams[index].media_type, index == 1 ? o->enc_index : -1, &o->attach_params,
                &o->container, &o->streams[index]};
        return 0;
    }
    // The view holds a pointer to this object, which must therefore stay in place while the view
    // is used.
    LoopbackOutputs view() { return {this, nb_files, nb_streams, stream}; }
};

struct DecoderPipeline : testing::Test {
    Scheduler *sch = scheduler_create();
    zm_test::RecordingMuxer mux;
    // The scheduler's workers keep the address of their sink, and add_sink returns references. A
    // deque leaves its elements where they are when it grows at the end; a vector would move them.
    std::deque<SinkEnc> sinks;
    SourceEnc source;
    FakeOutputs outputs;
    FileOptions opts{};
    ThreadLog log;

    DecoderPipeline() { file_options_init(&opts, nullptr); }
    ~DecoderPipeline() override
    {
        // The scheduler goes while the sinks and the source, which its workers point to, are still
        // alive as members. The loopback decoders are in a global list that has to be emptied, or
        // the next test would find this one's decoder at index 0.
        scheduler_destroy(&sch);
        loopback_decoders_free();
        file_options_uninit(&opts);
    }
    SinkEnc &add_sink()
    {
        SinkEnc &s = sinks.emplace_back();
        s.sch = sch;
        s.idx = unsigned(add_encoder(sch, sink_enc_worker, &s, nullptr));
        return s;
    }
    // Muxer streams: one per sink, plus the source's when there is one.
    void add_mux(unsigned nb_streams)
    {
        // Call this after the last add_sink: sink n is connected to stream n here, and a sink
        // added later would get no stream. nb_streams may exceed the number of sinks, in which
        // case the caller connects the rest.
        mux.sch = sch;
        mux.nb_streams = int(nb_streams);
        mux.idx = unsigned(
            add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &mux, 0, 0));
        for (unsigned s = 0; s < nb_streams; s++)
            add_muxer_stream(sch, mux.idx);
        for (unsigned s = 0; s < sinks.size(); s++)
            ASSERT_EQ(scheduler_connect(sch, sch_enc(sinks[s].idx), sch_mux_stream(mux.idx, s)), 0);
        for (unsigned s = 0; s < nb_streams; s++)
            muxer_stream_ready(sch, mux.idx, s);
    }
    // graph -> source encoder -> (muxer, loopback decoder "0:1") -> sink -> muxer
    Decoder *loopback(const CodecParameters *par, std::string payload, int packet_size,
                      int64_t step, Rational tb)
    {
        // The source has to be filled in before the run starts, because its worker reads
        // everything from it through the pointer given to add_encoder.
        source = {sch, 0, par, std::move(payload), packet_size, step, tb};
        int fg = add_filtergraph(sch, 0, 1, ending_graph_worker, sch);
        source.idx = unsigned(add_encoder(sch, source_enc_worker, &source, nullptr));
        EXPECT_EQ(scheduler_connect(sch, sch_filter_out(unsigned(fg), 0), sch_enc(source.idx)), 0);
        // Must be set before the decoder is created: "0:1" is looked up through the view, and this
        // index is what ties that stream to the source encoder.
        outputs.enc_index = int(source.idx);
        LoopbackOutputs view = outputs.view();
        EXPECT_EQ(dec_create_loopback(&view, &opts, "0:1", sch), 0);
        // The list is empty if creation failed early; the result is then null and the tests stop
        // on it.
        Decoder *dp = nb_loopback_decoders ? loopback_decoders[0] : nullptr;
        SinkEnc &sink = add_sink();
        if (dp)
            EXPECT_EQ(
                scheduler_connect(sch, sch_dec_out(unsigned(dp->sch_idx), 0), sch_enc(sink.idx)),
                0);
        // Stream 0 is the sink's and is connected by add_mux; stream 1 is left for the source
        // encoder's own packets, so its output goes two ways.
        add_mux(2);
        EXPECT_EQ(scheduler_connect(sch, sch_enc(source.idx), sch_mux_stream(mux.idx, 1)), 0);
        return dp;
    }
    int run()
    {
        // Gives the error of a failed start, or else what scheduler_stop reports for the whole
        // run. The wait returns after a time limit as well, hence the loop until it says that the
        // run is over.
        int ret = scheduler_start(sch);
        if (ret < 0)
            return ret;
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        return scheduler_stop(sch, nullptr);
    }
};

// Mono 16-bit samples at 8 kHz, so a packet of 320 bytes is 160 samples. The caller frees the
// result.
CodecParameters *pcm_params()
{
    CodecParameters *par = codec_parameters_alloc();
    par->codec_type = MEDIA_TYPE_AUDIO;
    par->codec_id = CODEC_ID_PCM_S16LE;
    par->format = SAMPLE_FMT_S16;
    par->sample_rate = 8000;
    layout_default(&par->ch_layout, 1);
    return par;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The step of 7 has no factor in common with 256, so the bytes repeat only after 256 of them.
    // Neighbouring packets of 320 bytes therefore differ, and a lost or swapped one shows up.
    for (size_t i = 0; i < n; i++)
        s[i] = char(i * 7 + 3);
    return s;
}

TEST_F(DecoderPipeline, LoopbackDecoderOpensFromTheEncodersParameters)
{
    CodecParameters *par = pcm_params();
    const std::string samples = pattern(5 * 320);
    // 1600 bytes in packets of 320 make five packets of 160 samples. The last starts at 640, so
    // the end mark is expected at 640 + 160 = 800.
    Decoder *dp = loopback(par, samples, 320, 160, {1, 8000});
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(outputs.attach_params, 1);
    EXPECT_EQ(run(), 0);
    const SinkEnc &sink = sinks[0];
    EXPECT_EQ(sink.bytes, samples);
    EXPECT_EQ(sink.pts, (std::vector<int64_t>{0, 160, 320, 480, 640}));
    EXPECT_EQ(sink.tbs.back().den, 8000);
    EXPECT_EQ(sink.eof_marks, 1);
    EXPECT_EQ(sink.eof_pts, 800);
    EXPECT_EQ(mux.got.size(), 5u); // the encoder's packets still reach the muxer
    EXPECT_STREQ(dp->log_name, "dec:pcm_s16le");
    EXPECT_EQ(dp->frames_decoded, 5u);
    codec_parameters_free(&par);
}

TEST_F(DecoderPipeline, LoopbackDecoderTakesTheForcedDecoderAndVideo)
{
    // The decoder is looked up while the loopback decoder is created, so the option must be set
    // before loopback() is called.
    ASSERT_GT(parse_option(&opts, "c", "rawvideo", zembra_options), 0);
    outputs.streams[1].media_type = MEDIA_TYPE_VIDEO;
    CodecParameters *par = zm_test::gray_params();
    // Three pictures of 8 bytes, one to a packet. Raw video comes out as it went in, so the sink's
    // bytes can be compared with the payload directly.
    const std::string pictures = pattern(3 * 8);
    Decoder *dp = loopback(par, pictures, 8, 1, {1, 25});
    ASSERT_NE(dp, nullptr);
    EXPECT_NE(dp->standalone_codec, nullptr);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(sinks[0].bytes, pictures);
    EXPECT_EQ(sinks[0].pts, (std::vector<int64_t>{0, 1, 2}));
    codec_parameters_free(&par);
}

TEST_F(DecoderPipeline, ForcedDecoderMustExistAndBindingNamesTheInput)
{
    source.idx = unsigned(add_encoder(sch, source_enc_worker, &source, nullptr));
    LoopbackOutputs view = outputs.view();
    ASSERT_GT(parse_option(&opts, "c", "nosuch", zembra_options), 0);
    EXPECT_EQ(dec_create_loopback(&view, &opts, "0:1", sch), ERR_DECODER_NOT_FOUND);
    EXPECT_TRUE(log.contains("No such decoder: nosuch\n"));

    // Starts again with clean options, since the forced name would otherwise make the second
    // creation fail as well.
    file_options_uninit(&opts);
    file_options_init(&opts, nullptr);
    ASSERT_EQ(dec_create_loopback(&view, &opts, "0:1", sch), 0);
    // The decoder that failed has kept its place in the list, so the good one is number 1 and is
    // named "dec1".
    ASSERT_EQ(nb_loopback_decoders, 2);
    char name[16];
    SchedulerNode src{};
    EXPECT_EQ(dec_filter_add(loopback_decoders[1], nullptr, &src, name, sizeof name), 0);
    EXPECT_STREQ(name, "dec1");
    EXPECT_EQ(src.type, SchNodeType::DEC);
    EXPECT_EQ(src.idx, unsigned(loopback_decoders[1]->sch_idx));
    EXPECT_EQ(src.idx_stream, 0u);
}

struct LoopbackFailure {
    const char *name;
    bool packets; // the encoder sends packets, but without its parameters
    int ret;
    const char *message;
};

// Joins the pipeline fixture with a parameter, so each failure case gets a scheduler and a decoder
// list of its own.
struct LoopbackFailureTest : DecoderPipeline, testing::WithParamInterface<LoopbackFailure> {};

TEST_P(LoopbackFailureTest, RunEndsWithTheDecodersError)
{
    const LoopbackFailure &c = GetParam();
    // No parameters are given in either case. An empty payload makes the source end without a
    // packet, so the decoder never gets anything to open from; 320 bytes make one packet, which
    // arrives without the parameters it should carry.
    ASSERT_NE(loopback(nullptr, c.packets ? pattern(320) : "", 320, 160, {1, 8000}), nullptr);
    EXPECT_EQ(run(), c.ret);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
    EXPECT_TRUE(sinks[0].pts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, LoopbackFailureTest,
    testing::Values(
        LoopbackFailure{"NoPacket", false, -EINVAL, "Cannot initialize a standalone decoder\n"},
        LoopbackFailure{"NoParameters", true, ERR_BUG, "Error processing packet in decoder: "}),
    [](const testing::TestParamInfo<LoopbackFailure> &info) { return info.param.name; });

// A demuxer that sends `nb` packets of one byte, 40 ms apart.
struct PacketSource {
    Scheduler *sch;
    unsigned idx;
    int nb;
};

int packet_source_worker(void *arg)
{
    auto *c = static_cast<PacketSource *>(arg);
    int ret = 0;
    for (int i = 0; ret >= 0 && i < c->nb; i++) {
        Packet *pkt = packet_alloc();
        ret = packet_new(pkt, 1);
        pkt->pts = pkt->dts = i * 40;
        pkt->duration = 40;
        pkt->time_base = {1, 1000};
        if (ret >= 0)
            ret = demuxer_send(c->sch, c->idx, pkt, 0);
        packet_free(&pkt);
    }
    // ERR_EOF from the send means that nobody wants more packets, which is a normal end for a
    // demuxer and not a failure of the run.
    return ret == ERR_EOF ? 0 : ret;
}

TEST_F(DecoderPipeline, EachViewReachesTheOutputsThatAskedForIt)
{
    // Set for the time of dec_open only, and cleared right after it so that the global doesn't
    // reach other tests.
    zm_test::multiview_stream = {"10,20", "1,2"};
    CodecParameters *par = zm_test::gray_params();
    PacketSource demux{sch, 0, 3};
    demux.idx = unsigned(add_demuxer(sch, packet_source_worker, &demux));
    add_demuxer_stream(sch, demux.idx);
    Dictionary *dec_opts = nullptr;
    DecoderOptions o{};
    o.codec = &zm_test::multiview_codec;
    o.name = "0:0";
    Decoder *dp = nullptr;
    ASSERT_GE(dec_open(&dp, par, {1, 1000}, &dec_opts, &o, sch), 0);
    zm_test::multiview_stream = {};
    ASSERT_EQ(
        scheduler_connect(sch, sch_demux_stream(demux.idx, 0), sch_dec_in(unsigned(dp->sch_idx))),
        0);
    const char *specs[] = {"view:20", "vpos:left", "view:all"};
    for (const char *text : specs) {
        // Each request gives a scheduler node with its own output number, and connecting that node
        // to a new sink ties sink n to the nth specifier. This has to be done before the run
        // starts.
        ViewSpecifier vs;
        ASSERT_EQ(parse_view_specifier(&text, &vs), 0);
        SchedulerNode src;
        ASSERT_EQ(dec_request_view(dp, &vs, &src), 0);
        ASSERT_EQ(scheduler_connect(sch, src, sch_enc(add_sink().idx)), 0);
    }
    add_mux(3);
    EXPECT_EQ(run(), 0);
    // Each picture has 8 bytes, all equal to its view's id, so the bytes tell which view a sink
    // was given. Every packet yields one picture of each view, and view:all gets both in stream
    // order.
    const std::string v10(8, char(10)), v20(8, char(20));
    EXPECT_EQ(sinks[0].bytes, v20 + v20 + v20);
    EXPECT_EQ(sinks[1].bytes, v10 + v10 + v10);
    EXPECT_EQ(sinks[2].bytes, v10 + v20 + v10 + v20 + v10 + v20);
    for (const SinkEnc &s : sinks) {
        EXPECT_EQ(s.marked, 0); // the output mask never leaves the decoder
        EXPECT_EQ(s.eof_marks, 1);
    }
    // This decoder was opened directly and isn't in the loopback list, so the fixture's destructor
    // won't free it.
    dec_free(&dp);
    codec_parameters_free(&par);
}

} // namespace
