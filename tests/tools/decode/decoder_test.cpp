/*
 * Exercises the decoder's internal steps one at a time, without a scheduler or a codec: timestamp
 * repair for video and audio, subtitle holding and copying, and the error rate limit. Each test
 * starts from a Decoder in its state before the first frame and passes hand-made frames through a
 * function of zm::detail. What one call leaves in the Decoder (last pts, time base, duration
 * estimate, held subtitle) decides the result of the next, so the order of the calls is part of
 * each test.
 */
#include "tools/decode/decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/decode/decode.h"
#include "codec/subtitle.h"
#include "tests/tools/log_capture.h"
#include "tools/zembra.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// NOPTS in the two timestamp fields means that no frame has been seen yet; a plain zero there
// would read as a real timestamp. The rate limit of 2/3 is the one the error rate test counts on.
Decoder fresh_decoder(int flags = 0)
{
    Decoder dp{};
    dp.av_class = &decoder_class;
    dp.index = -1;
    dp.flags = flags;
    dp.last_frame_pts = NOPTS;
    dp.last_frame_tb = {1, 1};
    dp.last_filter_in_rescale_delta = NOPTS;
    dp.max_error_rate = 2.0f / 3;
    snprintf(dp.log_name, sizeof dp.log_name, "dec:test");
    return dp;
}

Frame video_frame(int64_t pts, int64_t duration, Rational tb)
{
    Frame f{};
    f.guessed_pts = pts;
    f.pts = pts;
    f.duration = duration;
    f.time_base = tb;
    return f;
}

TEST(DecoderTiming, ContainerDurationOfOneGivesWayToTimestampSteps)
{
    Decoder dp = fresh_decoder();
    // The first frame has no predecessor, so its container duration of 1 is all there is. From the
    // second on, the step between timestamps wins: 3000 - 0, 6000 - 3000 and so on.
    int64_t want[] = {1, 3000, 3000, 3000};
    for (int i = 0; i < 4; i++) {
        Frame f = video_frame(i * 3000, 1, {1, 90000});
        zm::detail::video_ts_process(&dp, &f);
        EXPECT_EQ(f.pts, i * 3000);
        EXPECT_EQ(dp.last_frame_duration_est, want[i]) << i;
    }
}

TEST(DecoderTiming, FrameWithoutPtsContinuesFromTheLastOne)
{
    Decoder dp = fresh_decoder();
    Frame f = video_frame(100, 40, {1, 1000});
    zm::detail::video_ts_process(&dp, &f);
    EXPECT_EQ(dp.last_frame_duration_est, 40);
    // With no pts of its own the frame starts where the last one ended: 100 + 40 = 140.
    Frame g = video_frame(NOPTS, 0, {1, 1000});
    zm::detail::video_ts_process(&dp, &g);
    EXPECT_EQ(g.pts, 140);
    // The first frame of all without a pts starts at 0.
    Decoder fresh = fresh_decoder();
    Frame h = video_frame(NOPTS, 0, {1, 1000});
    zm::detail::video_ts_process(&fresh, &h);
    EXPECT_EQ(h.pts, 0);
}

TEST(DecoderTiming, ExtremeTimestampsSaturate)
{
    Decoder dp = fresh_decoder();
    // Jumping between the two ends of the range makes both the difference of neighbouring
    // timestamps and the sum of pts and duration too large for int64_t, so plain arithmetic would
    // overflow here.
    for (int64_t pts : {INT64_MIN + 1, INT64_MAX - 1, INT64_MIN + 1}) {
        Frame f = video_frame(pts, INT64_MAX, {1, 90000});
        zm::detail::video_ts_process(&dp, &f);
    }
    Frame g = video_frame(NOPTS, 0, {1, 90000});
    zm::detail::video_ts_process(&dp, &g);
    EXPECT_NE(g.pts, NOPTS);
}

TEST(DecoderTiming, ForcedFramerateCountsFrames)
{
    Decoder dp = fresh_decoder(DECODER_FLAG_FRAMERATE_FORCED);
    dp.framerate_in = {25, 1};
    for (int i = 0; i < 3; i++) {
        // The frames come 7 ms apart, far less than the 40 ms of one frame at 25 fps. Rescaled
        // timestamps would not give 0, 1, 2, so the result shows that the frames are counted.
        Frame f = video_frame(i * 7, 7, {1, 1000});
        zm::detail::video_ts_process(&dp, &f);
        EXPECT_EQ(f.pts, i);
        EXPECT_EQ(f.time_base.den, 25);
        EXPECT_EQ(f.duration, 1);
    }
}

TEST(DecoderTiming, AudioRateChangeKeepsTimestampsExact)
{
    Decoder dp = fresh_decoder();
    Frame f{};
    f.sample_rate = 48000;
    f.nb_samples = 1024;
    f.pts = 0;
    f.time_base = {1, 48000};
    zm::detail::audio_ts_process(&dp, &f);
    EXPECT_EQ(dp.last_frame_tb.den, 48000);
    EXPECT_EQ(f.duration, 1024);

    // The second frame has another rate and no pts, so its start has to come from the end of the
    // first. 7056000 is the least common multiple of 48000 and 44100, and one sample at 48 kHz is
    // 147 ticks of it. The end of the first frame, 1024 * 147 = 150528, is thus exact there, while
    // at 44.1 kHz it would be 940.8 samples.
    Frame g{};
    g.sample_rate = 44100;
    g.nb_samples = 1024;
    g.pts = NOPTS;
    g.time_base = {1, 44100};
    zm::detail::audio_ts_process(&dp, &g);
    EXPECT_EQ(dp.last_frame_tb.den, 7056000);
    // 1024 samples at 48 kHz in the new base, then shown at 44.1 kHz.
    EXPECT_EQ(dp.last_frame_pts, 1024 * 147);
    EXPECT_EQ(g.pts, rescale_q(1024 * 147, {1, 7056000}, {1, 44100}));
    EXPECT_EQ(g.time_base.den, 44100);
}

TEST(DecoderTiming, AudioWithoutHistoryOrPtsStartsAtZero)
{
    Decoder dp = fresh_decoder();
    Frame f{};
    f.sample_rate = 8000;
    f.nb_samples = 160;
    f.pts = NOPTS;
    f.time_base = {1, 8000};
    zm::detail::audio_ts_process(&dp, &f);
    EXPECT_EQ(f.pts, 0);
    // The copy takes over the pts of 0 that f has just been given, so it must be cleared again
    // before the call can continue from 0 + 160.
    Frame g = f;
    g.pts = NOPTS;
    zm::detail::audio_ts_process(&dp, &g);
    EXPECT_EQ(g.pts, 160);
}

// Wraps an otherwise empty subtitle in a new frame. Start times are in microseconds but the
// display time is in milliseconds. The tests hand the frame on to subtitle_hold and do not free it
// themselves.
Frame *subtitle_at(Decoder *dp, int64_t pts_us, uint32_t end_ms)
{
    Subtitle sub{};
    sub.pts = pts_us;
    sub.end_display_time = end_ms;
    Frame *f = frame_alloc();
    EXPECT_EQ(zm::detail::subtitle_wrap(dp, &sub, f), 0);
    return f;
}

uint32_t end_of(const Frame *f)
{
    return reinterpret_cast<const Subtitle *>(f->buf[0]->data)->end_display_time;
}

TEST(DecoderSubtitles, HeldSubtitleEndsWhereTheNextStarts)
{
    Decoder dp = fresh_decoder(DECODER_FLAG_FIX_SUB_DURATION);
    LogCapture log(LOG_DEBUG);
    Frame *out = nullptr;
    ASSERT_EQ(zm::detail::subtitle_hold(&dp, subtitle_at(&dp, 0, 5000), &out), 0);
    EXPECT_EQ(out, nullptr); // nothing for the first one
    // The new subtitle pushes out the held one, cut to the gap between their starts: 2000000 us is
    // 2000 ms, less than the 5000 ms it asked for.
    ASSERT_EQ(zm::detail::subtitle_hold(&dp, subtitle_at(&dp, 2000000, 3000), &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(end_of(out), 2000u);
    EXPECT_EQ(out->time_base.den, 1000000);
    frame_free(&out);
    EXPECT_NE(log.str().find("Subtitle duration reduced from 5000 to 2000\n"), std::string::npos);
    // The next one starts at the same time: the held one is dropped.
    ASSERT_EQ(zm::detail::subtitle_hold(&dp, subtitle_at(&dp, 2000000, 1000), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(log.str().find("Subtitle duration reduced from 3000 to 0, dropping it\n"),
              std::string::npos);
    // At the end the last one goes out as it is.
    ASSERT_EQ(zm::detail::subtitle_hold(&dp, nullptr, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(end_of(out), 1000u);
    frame_free(&out);
    EXPECT_EQ(dp.sub_prev, nullptr);
}

TEST(DecoderSubtitles, DeepCopyOwnsEverything)
{
    Subtitle sub{};
    sub.pts = 123;
    sub.end_display_time = 900;
    sub.num_rects = 2;
    sub.rects = static_cast<SubtitleRect **>(mem_calloc(2, sizeof(SubtitleRect *)));
    for (int i = 0; i < 2; i++)
        sub.rects[i] = static_cast<SubtitleRect *>(mem_allocz(sizeof(SubtitleRect)));
    SubtitleRect *bmp = sub.rects[0];
    bmp->type = SUBTITLE_BITMAP;
    bmp->w = 4, bmp->h = 2, bmp->linesize[0] = 4, bmp->nb_colors = 2;
    bmp->data[0] = static_cast<uint8_t *>(mem_allocz(8));
    bmp->data[1] = static_cast<uint8_t *>(mem_allocz(8));
    // Byte 7 is the last of the bitmap's 4 * 2 bytes, so a copy that stops short loses it.
    bmp->data[0][7] = 5;
    sub.rects[1]->type = SUBTITLE_TEXT;
    sub.rects[1]->text = mem_strdup("hello");

    Subtitle copy{};
    ASSERT_EQ(zm::detail::subtitle_copy(&sub, &copy), 0);
    // The source is freed before the copy is read, so a pointer shared between the two would now
    // point to freed memory.
    subtitle_free(&sub);
    ASSERT_EQ(copy.num_rects, 2u);
    EXPECT_EQ(copy.pts, 123);
    EXPECT_EQ(copy.end_display_time, 900u);
    EXPECT_EQ(copy.rects[0]->data[0][7], 5);
    EXPECT_STREQ(copy.rects[1]->text, "hello");
    subtitle_free(&copy);
}

TEST(DecoderErrors, ErrorRateLimit)
{
    struct Case {
        uint64_t frames, errors;
        int ret;
        // The rate is errors / (frames + errors): 10 / 20 = 0.5 stays below the limit, 30 / 40 =
        // 0.75 is above 2/3. With nothing decoded and no errors the sum is 0, which has to pass
        // without a message.
        const char *message;
    } cases[] = {
        {0, 0, 0, nullptr},
        {10, 10, 0, "Decode error rate 0.5\n"},
        {10, 30, ERR_ERROR_RATE_EXCEEDED, "Decode error rate 0.75 exceeds maximum 0.666667\n"},
    };
    for (const Case &c : cases) {
        LogCapture log(LOG_VERBOSE);
        Decoder dp = fresh_decoder();
        dp.frames_decoded = c.frames;
        dp.decode_errors = c.errors;
        EXPECT_EQ(zm::detail::check_error_rate(&dp), c.ret);
        if (c.message)
            EXPECT_EQ(log.str(), c.message);
        else
            EXPECT_EQ(log.str(), "");
    }
}

} // namespace
