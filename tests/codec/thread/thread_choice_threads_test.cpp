// Which kind of threading a decoder gets at open, and with how many threads.
#include "codec/thread/thread_settings.h"

#include <gtest/gtest.h>

#include <atomic>

#include "codec/codec_internal.h"
#include "support/log_capture.h"
#include "tests/codec/thread/model_decoders.h"
#include "util/cpu.h"
#include "util/dict.h"

namespace {

using namespace zm::test::model;
using zm::test::ContextPtr;
using zm::test::LogCapture;

// Counts the init calls of the caller's context and the thread copies together; atomic in case
// they come from different threads.
std::atomic<int> inits{0};

int counting_init(CodecContext *ctx)
{
    inits++;
    return ref_init(ctx);
}

constexpr Codec both_kinds_record()
{
    Codec c = ref_decoder_record();
    c.name = "zmtest_bothkinds";
    c.capabilities |= CODEC_CAP_SLICE_THREADS;
    c.init = counting_init;
    return c;
}
const Codec both_kinds = both_kinds_record();

// A receive-frame decoder cannot be driven packet by packet from worker threads.
constexpr Codec receive_frame_record()
{
    Codec c = both_kinds_record();
    c.name = "zmtest_recvboth";
    c.cb_type = CODEC_CB_RECEIVE_FRAME;
    // The tests here only open this decoder and send no packets, so the callback is not needed.
    c.cb.receive_frame = nullptr;
    return c;
}
const Codec receive_frame_kinds = receive_frame_record();

// Options are written as "key=value:key=value". The checks are EXPECT because ASSERT cannot return
// from a function with a result; the context comes back even if opening failed.
ContextPtr open_with(const Codec *codec, const char *options)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = kWidth;
    ctx->height = kHeight;
    Dictionary *dict = nullptr;
    EXPECT_GE(dict_parse_string(&dict, options, "=", ":", 0), 0);
    int ret = codec_open(ctx.get(), codec, &dict);
    // Frees whatever entries remain in the dictionary after the open.
    dict_free(&dict);
    EXPECT_EQ(ret, 0) << options;
    return ctx;
}

TEST(ThreadChoice, FrameThreadsWhenPossibleElseSliceThreads)
{
    struct Case {
        const Codec *codec;
        const char *options;
        int want_type;
        int want_threads;
        int want_inits; // frame threads initialise one copy each, the caller's never
    };
    // Low delay rules out frame threads, so the second kind is used. In the fourth case only frame
    // threads are asked for and the chunks flag rules them out, which leaves no kind: the count
    // drops from 3 to 1 and init runs once.
    const Case cases[] = {
        {&both_kinds, "threads=4", THREAD_FRAME, 4, 4},
        {&both_kinds, "threads=4:thread_type=slice", THREAD_SLICE, 4, 1},
        {&both_kinds, "threads=4:flags=+low_delay", THREAD_SLICE, 4, 1},
        {&both_kinds, "threads=3:thread_type=frame:flags2=+chunks", 0, 1, 1},
        {&receive_frame_kinds, "threads=4", THREAD_SLICE, 4, 1},
    };
    for (const Case &c : cases) {
        inits = 0;
        ContextPtr ctx = open_with(c.codec, c.options);
        EXPECT_EQ(ctx->active_thread_type, c.want_type) << c.codec->name << " " << c.options;
        EXPECT_EQ(ctx->threads, c.want_threads) << c.codec->name << " " << c.options;
        EXPECT_EQ(inits, c.want_inits) << c.codec->name << " " << c.options;
    }
}

TEST(ThreadChoice, AutomaticCountFollowsTheCores)
{
    for (int cores : {1, 2, 6, 40}) {
        // Automatic choice gives one thread more than the cores, up to 16: 2 cores give 3, 6 give
        // 7, 40 give 16. A single core gets one thread and no threading.
        cpu_force_count(cores);
        ContextPtr ctx = open_with(&both_kinds, "threads=auto");
        // The override matters only during the open, so it ends before the checks.
        cpu_force_count(0);
        EXPECT_EQ(ctx->threads, cores < 2 ? 1 : std::min(cores + 1, 16)) << cores;
        EXPECT_EQ(ctx->active_thread_type, cores < 2 ? 0 : THREAD_FRAME) << cores;
    }
}

// The third thread's init fails: opening fails with its error, and only the copies whose init
// ran to the end (or that clean up after a failed init) are closed.
std::atomic<int> failing_inits{0}, closes{0}, copy_inits{0};

int third_fails_init(CodecContext *ctx)
{
    // The atomic increment returns the new value, so exactly one call sees 3. It returns before
    // ref_init has set anything up.
    if (++failing_inits == 3)
        return -ENOSPC;
    return ref_init(ctx);
}

int counting_close(CodecContext *ctx)
{
    closes++;
    auto *p = static_cast<RefPriv *>(ctx->priv_data);
    // Slots may be empty, above all when the copy being closed failed its init, so only those
    // holding a frame are freed.
    for (ThreadFrame &r : p->refs)
        if (r.f)
            free_thread_frame(&r);
    return 0;
}

int count_copy_init(CodecContext *)
{
    copy_inits++;
    return 0;
}

// The two records differ only in the internal flags, which decide whether a copy whose init failed
// is closed.
constexpr Codec failing_init_record(unsigned internal_caps)
{
    Codec c = ref_decoder_record();
    c.name = "zmtest_failinit";
    c.caps_internal = internal_caps;
    c.init = third_fails_init;
    c.close = counting_close;
    c.init_thread_copy = count_copy_init;
    return c;
}
const Codec failing_init = failing_init_record(0);
const Codec failing_init_cleanup = failing_init_record(CODEC_CAP_INTERNAL_INIT_CLEANUP);

TEST(ThreadChoice, AFailedInitInOneThreadAbortsTheStartUp)
{
    for (const Codec *codec : {&failing_init, &failing_init_cleanup}) {
        failing_inits = closes = copy_inits = 0;
        ContextPtr ctx(codec_context_alloc(codec));
        ctx->width = kWidth;
        ctx->height = kHeight;
        ctx->threads = 4;
        EXPECT_EQ(codec_open(ctx.get(), codec, nullptr), -ENOSPC);
        // Four threads are asked for, but the fourth is never initialised after the third fails.
        EXPECT_EQ(failing_inits, 3);
        EXPECT_EQ(copy_inits, 2); // after each init that succeeded
        // Copies 1 and 2 are closed in both cases; the cleanup flag adds the failed third.
        EXPECT_EQ(closes, codec == &failing_init ? 2 : 3);
        EXPECT_FALSE(codec_is_open(ctx.get()));
    }
}

TEST(ThreadChoice, ManyThreadsWarnButOpen)
{
    LogCapture log({.max_level = LOG_WARNING});
    ContextPtr ctx = open_with(&both_kinds, "threads=32");
    EXPECT_EQ(log.text(),
              "Application has requested 32 threads. Using a thread count greater than 16 "
              "is not recommended.\n");
    // The limit of 16 binds only the automatic choice; an explicit 32 is kept.
    EXPECT_EQ(ctx->threads, 32);
    // With frame threads output lags by one picture for each thread beyond the first: 32 - 1 = 31.
    EXPECT_EQ(ctx->delay, 31);
}

} // namespace
