/*
 * Slice threading is tested from two sides: whole streams must decode to the same pictures as on
 * one thread, and batches of jobs given to the context's execute calls must each run once. The job
 * tests pass a shared record as the job argument; jobs write into it, and the test thread reads it
 * once the call has returned, so the checks rely on the call waiting for its jobs. Contexts come
 * from one helper that asks for slice threading.
 */
#include "codec/thread/slice_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codec/codec_internal.h"
#include "tests/codec/thread/model_decoders.h"

namespace {

using namespace zm::test::model;
using zm::test::ContextPtr;

ContextPtr open_slices(int threads, const Codec *codec = &slice_decoder)
{
    return open_decoder(codec, threads, THREAD_SLICE);
}

TEST(SliceThreads, DecodedPicturesAreIdenticalForEveryThreadCount)
{
    std::vector<std::vector<uint8_t>> stream;
    for (int i = 0; i < 12; i++)
        stream.push_back(packet_bytes(i * 5, 0));
    const Output single = decode_with(&slice_decoder, 1, stream, THREAD_SLICE);
    // An empty reference would match an equally empty threaded run, so the single-thread output is
    // checked first.
    ASSERT_TRUE(single.errors.empty());
    ASSERT_EQ(single.pictures.size(), 12u);
    for (int threads : {2, 3, 8, 16}) {
        ContextPtr ctx = open_slices(threads);
        ASSERT_TRUE(ctx);
        // A silent fall back to one thread would still produce matching pictures, so the type and
        // count are checked too.
        EXPECT_EQ(ctx->active_thread_type, THREAD_SLICE);
        EXPECT_EQ(ctx->threads, threads);
        const Output out = decode_stream(ctx.get(), stream);
        EXPECT_TRUE(out.errors.empty()) << threads; // job results and thread numbers checked
        EXPECT_EQ(out.pictures, single.pictures) << threads;
    }
}

// Jobs that record where they ran: every job once, its return value stored, thread numbers in
// range, and the work spread over more than one thread when jobs take time.
struct Probe {
    // Indexed by job number, so a batch may hold at most 64 jobs; the largest here is 40.
    std::atomic<int> runs[64];
    // One bit for each thread number seen: thread 2 sets 1 << 2 = 4.
    std::atomic<int> thread_mask{0};
    // A plain int that the jobs read, so it must be set before the batch starts.
    int nb_threads;
};

int probe_job(CodecContext *, void *arg, int jobnr, int threadnr)
{
    auto *p = static_cast<Probe *>(arg);
    p->runs[jobnr]++;
    if (threadnr >= 0 && threadnr < p->nb_threads)
        p->thread_mask |= 1 << threadnr;
    // The pause gives other threads time to take jobs before one thread has run them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Differs from the -1 the result array starts with, so a slot that was not written shows up.
    return 100 + jobnr;
}

struct Arg {
    int value;
    int result;
};

// This form gets no job number: job i receives a pointer to element i of the argument array,
// stepped by the size passed to execute.
int double_arg(CodecContext *, void *arg)
{
    auto *a = static_cast<Arg *>(arg);
    a->result = a->value * 2;
    return a->value;
}

TEST(SliceThreads, ExecuteRunsEveryJobOnceAndStoresItsResult)
{
    ContextPtr ctx = open_slices(4);
    ASSERT_TRUE(ctx);
    // Batches smaller than, equal to and larger than the four threads.
    for (int count : {1, 3, 4, 9, 40}) {
        Probe probe{};
        probe.nb_threads = ctx->threads;
        std::vector<int> rets(static_cast<size_t>(count), -1);
        EXPECT_EQ(ctx->execute2(ctx.get(), probe_job, &probe, rets.data(), count), 0);
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(probe.runs[i], 1) << count << " jobs, job " << i;
            EXPECT_EQ(rets[static_cast<size_t>(i)], 100 + i);
        }
        // With fewer jobs than threads the spread is not asserted.
        if (count >= 4)
            EXPECT_GT(__builtin_popcount(probe.thread_mask.load()), 1) << count << " jobs";

        std::vector<Arg> args(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            args[static_cast<size_t>(i)].value = i + 1;
        EXPECT_EQ(ctx->execute(ctx.get(), double_arg, args.data(), nullptr, count, sizeof(Arg)),
                  0);
        for (int i = 0; i < count; i++)
            EXPECT_EQ(args[static_cast<size_t>(i)].result, 2 * (i + 1));
    }
    // No jobs: nothing runs, nothing is written.
    int untouched = 7;
    // probe_job dereferences its argument, so a job run by mistake would crash on the null
    // pointer.
    EXPECT_EQ(ctx->execute2(ctx.get(), probe_job, nullptr, &untouched, 0), 0);
    EXPECT_EQ(ctx->execute2(ctx.get(), probe_job, nullptr, &untouched, -3), 0);
    EXPECT_EQ(untouched, 7);
}

// A global counter, because the main function receives only the context.
std::atomic<int> main_runs{0};

void main_function(CodecContext *)
{
    main_runs++;
}

constexpr Codec main_function_record()
{
    Codec c = slice_decoder_record();
    c.name = "zmtest_slice_main";
    c.caps_internal = CODEC_CAP_INTERNAL_SLICE_THREAD_HAS_MF;
    return c;
}
const Codec main_function_decoder = main_function_record();

TEST(SliceThreads, AMainFunctionRunsOnTheCallerWhileThePoolTakesTheJobs)
{
    ContextPtr ctx = open_slices(3, &main_function_decoder);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->threads, 3);
    Probe probe{};
    probe.nb_threads = ctx->threads;
    std::vector<int> rets(12, -1);
    main_runs = 0;
    EXPECT_EQ(slice_thread_execute_with_main(ctx.get(), probe_job, main_function, &probe,
                                             rets.data(), 12),
              0);
    EXPECT_EQ(main_runs, 1);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(probe.runs[i], 1);
        EXPECT_EQ(rets[static_cast<size_t>(i)], 100 + i);
    }
}

TEST(SliceThreads, OneThreadRunsTheJobsInOrderOnTheCaller)
{
    ContextPtr ctx = open_slices(1);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->active_thread_type, 0);
    // Plain members without locks suffice only because the jobs run on one thread.
    struct Order {
        std::vector<int> jobs;
        std::thread::id caller;
        bool elsewhere = false;
    } order{{}, std::this_thread::get_id()};
    // The lambda captures nothing so that it converts to a function pointer; its state travels
    // through arg.
    auto job = [](CodecContext *, void *arg, int jobnr, int) {
        auto *o = static_cast<Order *>(arg);
        o->jobs.push_back(jobnr);
        o->elsewhere |= std::this_thread::get_id() != o->caller;
        return 0;
    };
    ctx->execute2(ctx.get(), job, &order, nullptr, 5);
    EXPECT_EQ(order.jobs, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(order.elsewhere);
}

} // namespace
