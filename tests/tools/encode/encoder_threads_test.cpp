// The encoder worker through the scheduler: frames from a graph output, the built-in raw
// encoders, packets into a recording muxer.
#include "tools/encode/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_par.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/output/recording_muxer.h"
#include "tests/tools/pipeline/thread_log.h"
#include "tools/frame_data.h"
#include "tools/options/settings.h"
#include "tools/pipeline/scheduler.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace {

// What the graph output sends: `count` frames, one of them (at `odd_one`) with two channels.
struct Source {
    Scheduler *sch = nullptr;
    unsigned fg = 0;
    int type = MEDIA_TYPE_VIDEO;
    int count = 0;
    // No frame index equals -1, so by default every audio frame is mono.
    int odd_one = -1;
};

Frame *make_frame(const Source &s, int i)
{
    Frame *f = frame_alloc();
    if (s.type == MEDIA_TYPE_VIDEO) {
        f->format = PIX_FMT_YUV420P;
        f->width = 16;
        f->height = 8;
        f->time_base = {1, 25};
    } else {
        f->format = SAMPLE_FMT_S16;
        f->sample_rate = 8000;
        f->nb_samples = 64;
        layout_default(&f->ch_layout, i == s.odd_one ? 2 : 1);
        f->time_base = {1, 8000};
    }
    // frame_free also sets f to null, which is how the check below notices that the allocation
    // failed.
    if (frame_get_buffer(f, 32) < 0)
        frame_free(&f);
    if (!f)
        return nullptr;
    // Timestamps count in the frame's own time base: one tick per picture, or 64 samples per audio
    // frame, so audio frame 2 starts at 128.
    f->pts = s.type == MEDIA_TYPE_VIDEO ? i : i * 64;
    FrameData *fd = frame_data(f);
    // These values travel with the frame rather than in it. The encoder takes its raw sample depth
    // and frame rate from them when it opens, as the first test checks.
    fd->bits_per_raw_sample = 8;
    fd->frame_rate_filter = {25, 1};
    return f;
}

// Body of the filtergraph node. It sends the frames in order on output 0, then a null frame to
// mark the end, whose result becomes the worker's own.
int source_worker(void *arg)
{
    auto *s = static_cast<Source *>(arg);
    for (int i = 0; i < s->count; i++) {
        Frame *f = make_frame(*s, i);
        if (!f)
            return -ENOMEM;
        const int ret = filter_send(s->sch, s->fg, 0, f);
        // The frame shell is released here whatever the send returned, so the early exits below
        // leak nothing.
        frame_free(&f);
        // End of file from the send means the receiver wants no more frames, for example after a
        // recording time limit. That is a normal stop, not an error.
        if (ret == ERR_EOF)
            break;
        if (ret < 0)
            return ret;
    }
    return filter_send(s->sch, s->fg, 0, nullptr);
}

// Wires one source, one encoder and one recording muxer into a scheduler. A test calls build,
// adjusts enc or source, calls run, and only then reads mux, log and the encoder counters, because
// worker threads use them during the run.
struct EncoderRun : testing::Test {
    Scheduler *sch = scheduler_create();
    Source source;
    Encoder *enc = nullptr;
    zm_test::RecordingMuxer mux;
    ThreadLog log;

    ~EncoderRun() override
    {
        // The scheduler's nodes were given enc, source and mux as arguments, so it is destroyed
        // while all of them still exist.
        scheduler_destroy(&sch);
        enc_free(&enc);
    }
    // Installed in the encoder by build, with the muxer as opaque; it reports stream 0 of that
    // muxer as ready to the scheduler.
    static int stream_ready(void *opaque, const CodecContext *)
    {
        auto *m = static_cast<zm_test::RecordingMuxer *>(opaque);
        return muxer_stream_ready(m->sch, m->idx, 0);
    }
    // graph output -> encoder -> muxer
    void build(const char *encoder, int type, int count)
    {
        // This replaces the whole struct and so resets odd_one to -1; a test that wants an odd
        // frame must set it after build. The worker gets the address of source, so later changes
        // still reach it.
        source = {sch, 0, type, count};
        source.fg = unsigned(add_filtergraph(sch, 0, 1, source_worker, &source));
        ASSERT_EQ(enc_alloc(&enc, find_encoder_by_name(encoder), sch, 0, nullptr, type, 0, 0), 0);
        // The returned index identifies the encoder node in the connections below.
        enc->sch_idx = unsigned(add_encoder(sch, enc_thread, enc, enc_open));
        enc->stream_ready = stream_ready;
        enc->stream_ready_opaque = &mux;
        mux.sch = sch;
        mux.idx = unsigned(
            add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &mux, 0, 0));
        add_muxer_stream(sch, mux.idx);
        ASSERT_EQ(scheduler_connect(sch, sch_filter_out(source.fg, 0), sch_enc(enc->sch_idx)), 0);
        ASSERT_EQ(scheduler_connect(sch, sch_enc(enc->sch_idx), sch_mux_stream(mux.idx, 0)), 0);
    }
    int run()
    {
        int ret = scheduler_start(sch);
        if (ret < 0)
            return ret;
        // Loops until the wait reports that the run has finished; each call gives up after its
        // timeout and is simply repeated.
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        // The result of the stop carries a worker's failure out to the test, such as the -EINVAL
        // of a stream without frames.
        return scheduler_stop(sch, nullptr);
    }
};

TEST_F(EncoderRun, OpensFromTheFirstFrameAndEncodesEveryFrame)
{
    zm::test::TempDir dir;
    build("rawvideo", MEDIA_TYPE_VIDEO, 10);
    // The statistics hang on the encoder, so they are set up after build has created it and before
    // run starts its thread.
    ASSERT_EQ(
        enc_stats_init(&enc->stats_pre, enc, dir.file("pre").c_str(), "{n} {pts}", true, false), 0);
    ASSERT_EQ(enc_stats_init(&enc->stats_post, enc, dir.file("post").c_str(), "{n} {dts} {size}",
                             false, false),
              0);
    ASSERT_EQ(run(), 0) << log.str();
    const CodecContext *ctx = enc->enc_ctx;
    EXPECT_EQ(ctx->width, 16);
    EXPECT_EQ(ctx->height, 8);
    EXPECT_EQ(ctx->pix_fmt, PIX_FMT_YUV420P);
    // Compares one tick of each time base by value, so an equal but unreduced fraction would pass
    // too.
    EXPECT_EQ(compare_ts(1, ctx->time_base, 1, Rational{1, 25}), 0);
    EXPECT_EQ(ctx->framerate.num, 25);
    EXPECT_EQ(ctx->field_order, FIELD_PROGRESSIVE);
    EXPECT_EQ(ctx->bits_per_raw_sample, 8);
    ASSERT_EQ(mux.got.size(), 10u);
    // A 16x8 picture in YUV 4:2:0 has 128 luma bytes and two chroma planes of 32, 192 in total.
    EXPECT_EQ(mux.got[9].size, 16 * 8 * 3 / 2);
    EXPECT_TRUE(mux.got[0].flags & PKT_FLAG_TRUSTED);
    EXPECT_EQ(enc->frames_encoded, 10u);
    EXPECT_EQ(enc->packets_encoded, 10u);
    EXPECT_EQ(enc->bytes_encoded, 10u * 192);
    enc_stats_uninit(&enc->stats_pre);
    enc_stats_uninit(&enc->stats_post);
    enc_stats_close_files();
    const std::string pre = zm::test::read_text(dir.file("pre"));
    EXPECT_EQ(pre.substr(0, 8), "0 0\n1 1\n");
    // The 14 characters compared end inside the second line's size, hence "19" and not "192".
    EXPECT_EQ(zm::test::read_text(dir.file("post")).substr(0, 14), "0 0 192\n1 1 19");
}

TEST_F(EncoderRun, RecordingTimeEndsTheStream)
{
    build("rawvideo", MEDIA_TYPE_VIDEO, 25);
    // 200000 microseconds is 0.2 s. Frames 0 to 4 start at 0 to 0.16 s; frame 5 starts exactly at
    // the limit and is already out.
    enc->recording_time = 200000; // 5 frames at 25 fps
    ASSERT_EQ(run(), 0) << log.str();
    EXPECT_EQ(mux.got.size(), 5u);
    EXPECT_TRUE(log.contains("Encoder returned EOF, finishing\n"));
}

TEST_F(EncoderRun, EndWithoutAnyFrameFails)
{
    build("rawvideo", MEDIA_TYPE_VIDEO, 0);
    // The encoder opens from its first frame, so a stream that ends at once never gives it the
    // parameters it needs.
    EXPECT_EQ(run(), -EINVAL);
    EXPECT_TRUE(log.contains("Could not open encoder before EOF\n"));
}

TEST_F(EncoderRun, AudioFrameWithAnotherChannelCountIsDropped)
{
    build("pcm_s16le", MEDIA_TYPE_AUDIO, 5);
    // Set after build, which resets this field. The third frame becomes stereo when the encoder is
    // already open for mono.
    source.odd_one = 2;
    ASSERT_EQ(run(), 0) << log.str();
    EXPECT_EQ(mux.got.size(), 4u);
    // 64 mono samples of 2 bytes each.
    EXPECT_EQ(mux.got[0].size, 128);
    EXPECT_TRUE(log.contains(
        "Audio channel count changed and encoder does not support parameter changes\n"));
    EXPECT_EQ(enc->enc_ctx->ch_layout.nb_channels, 1);
}

TEST_F(EncoderRun, VideoStatisticsFileHasALinePerPacket)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("vstats");
    // The setting is a global pointer into path, so path must outlive the run, and the pointer is
    // cleared below to keep later tests from using it.
    vstats_filename = const_cast<char *>(path.c_str());
    vstats_version = 2;
    build("rawvideo", MEDIA_TYPE_VIDEO, 3);
    ASSERT_EQ(run(), 0) << log.str();
    // Closing the file before the read makes sure buffered lines have reached it.
    enc_close_vstats();
    vstats_filename = nullptr;
    const std::string text = zm::test::read_text(path);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("out=  0 st=  0 frame=     0 q= -0.0 f_size=    192 s_size=", 0), 0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("type= ?\n"), std::string::npos);
}

} // namespace
