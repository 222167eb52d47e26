// The request decoder against the emulated stateless device: x265 streams through the front end,
// every picture submitted in requests and completed by the poll thread, in each decode mode; and
// the failures (stuck requests, failed polls, driver errors, empty pictures) end every wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/h2645/nal.h"
#include "codec/v4l2request/hevc_request_decoder.h"
#include "tests/fakes/fake_dma_heap.h"
#include "tests/fakes/fake_request.h"
#include "tests/support/de265_reference.h"
#include "tests/support/files.h"
#include "tests/support/hevc_request_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"
#include "util/error.h"


using zm::fake::FakeDmaHeaps;
using zm::fake::FakeHeapConfig;
using zm::fake::FakeRequestConfig;
using zm::fake::FakeRequestControl;
using zm::fake::FakeRequestDevice;
using zm::test::LogCapture;
using zm::test::TempDir;

namespace {

// What is kept of one output picture after the decoder that made it is gone.
struct Outcome {
    int64_t timestamp;
    // 0 for a picture that completed, 1 for one that failed or timed out; tests add these up to
    // count corrupt pictures.
    int corrupt;
    // True when the buffer could be mapped, its first byte fits the timestamp and the exported
    // descriptor agrees with the mapping.
    bool luma_ok;
    std::vector<uint8_t> nv12; // the capture buffer
    int pitch, height;
};

// An open failure is kept in `open_ret` instead of stopping here, so each test decides whether it
// is fatal.
struct DecodeRun {
    int open_ret = 0;
    std::vector<Outcome> out; // in output order
    int submit_errors = 0;
};

// Decodes `stream` the way the HEVC decoder drives the device; `timeout_ms` bounds each wait.
DecodeRun decode(const std::vector<uint8_t> &stream, int timeout_ms = HEVC_REQUEST_TIMEOUT_MS)
{
    DecodeRun run;
    // The callback runs for each output picture while the decoder still exists, which is when the
    // capture buffer can be mapped.
    const zm::test::HevcRequestRun r = zm::test::hevc_request_run(
        stream, timeout_ms,
        [&](HevcRequestDecoder *dec, const HevcRequestPicture &pic, int64_t id, int corrupt,
            const DRMFrameDescriptor &desc) {
            const uint8_t *data = nullptr;
            int pitch = 0, height = 0;
            const bool mapped = hevc_request_map(dec, &pic, &data, &pitch, &height) == 0;
            // The emulated device's luma value depends on the timestamp, so a buffer delivered for
            // the wrong picture shows up here. The chroma plane must start right after the luma
            // rows: with a pitch of 128 and a height of 64, at offset 8192. A failed mapping stops
            // the test before `data` is read.
            const bool luma = mapped && data[0] == FakeRequestDevice::luma_of(uint64_t(id)) &&
                              drm_frame_descriptor_check(&desc) == 0 &&
                              desc.layers[0].planes[1].offset == ptrdiff_t(pitch) * height;
            // The pixels are copied because tests compare them after this function has returned.
            // NV12 takes one and a half times the luma size, so 128 by 64 gives 12288 bytes.
            std::vector<uint8_t> copy;
            if (mapped)
                copy.assign(data, data + size_t(pitch) * size_t(height) * 3 / 2);
            run.out.push_back({id, corrupt, luma, std::move(copy), pitch, height});
        });
    run.open_ret = r.open_ret;
    run.submit_errors = r.submit_errors;
    return run;
}

// Returns an empty vector when encoding fails, which callers must check before decoding. The file
// is read whole before the temporary directory goes out of scope. The default 66x50 is not a
// multiple of eight, so the coded picture is larger than the visible one.
std::vector<uint8_t> x265_stream(const std::string &args, int width = 66, int height = 50)
{
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    if (!zm::test::make_x265_stream(path, args, width, height))
        return {};
    return zm::test::read_bytes(path);
}

// Returns the default controls with the one named `id` changed or, with `present` false, removed.
// Which arguments count depends on the control: a plain 32-bit one takes `min` and `max` and
// ignores `dims0`, an array or larger structure takes `dims0` and ignores the range. An id that is
// not in the list leaves the defaults as they are.
std::vector<FakeRequestControl> controls_with(uint32_t id, int64_t min, int64_t max, uint32_t dims0,
                                              bool present = true)
{
    std::vector<FakeRequestControl> list = FakeRequestConfig::default_controls();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id != id)
            continue;
        if (!present) {
            // Erasing invalidates the iterator, so the loop has to be left at once.
            list.erase(it);
            break;
        }
        // Four bytes and no array dimension mark a plain value, such as the decode mode; passing 1
        // and 1 leaves the decoder no other choice than mode 1.
        if (it->elem_size == 4 && !it->dims0) {
            it->minimum = min;
            it->maximum = max;
        } else {
            // A dimension of 0 turns the slice parameters from an array into a single structure,
            // so a request can carry just one slice.
            it->dims0 = dims0;
        }
        break;
    }
    return list;
}

} // namespace

// The decoder picks its way of submitting slices from the controls the device offers, so each mode
// is forced by editing that list, never by an option to the decoder.
TEST(HevcRequestDecoder, EveryPictureCompletesInOutputOrderInEachMode)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    struct Mode {
        const char *what;
        std::vector<FakeRequestControl> controls;
        const char *args;
    };
    const Mode modes[] = {
        {"slice arrays, start codes", FakeRequestConfig::default_controls(), "--slices 3 --bframes 3 --b-pyramid"},
        {"frame based, bare slices",
         [] {
             // Two controls have to change for this mode: the decode mode is pinned to 1, frame
             // based, and the start code to 0, none.
             auto c = controls_with(V4L2_CID_STATELESS_HEVC_DECODE_MODE, 1, 1, 0);
             for (auto &x : c)
                 if (x.id == V4L2_CID_STATELESS_HEVC_START_CODE)
                     x.minimum = x.maximum = 0;
             return c;
         }(),
         "--slices 2 --bframes 2"},
        {"one slice per request, capture held", controls_with(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, 0, 0, 0),
         "--slices 3 --bframes 2"},
        {"no slice parameters", controls_with(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, 0, 0, 0, false),
         "--wpp --bframes 2"},
        {"scaling lists", FakeRequestConfig::default_controls(),
         "--scaling-list default --bframes 2"},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.what);
        const std::vector<uint8_t> stream = x265_stream(m.args);
        ASSERT_FALSE(stream.empty());
        FakeRequestConfig config;
        config.controls = m.controls;
        // The device has to exist before decode() opens it, and a fresh one per mode keeps the
        // statistics of the modes apart.
        FakeRequestDevice fake(config);
        const DecodeRun run = decode(stream);
        ASSERT_EQ(run.open_ret, 0);
        EXPECT_EQ(run.submit_errors, 0);
        // Every stream here has twelve pictures, so a lost or repeated output changes the count.
        ASSERT_EQ(run.out.size(), 12u);
        for (const Outcome &o : run.out) {
            EXPECT_EQ(o.corrupt, 0) << o.timestamp;
            EXPECT_TRUE(o.luma_ok) << o.timestamp;
        }
        const auto stats = fake.stats();
        EXPECT_EQ(stats.bad_slices, 0);
        // A picture has at least one slice, so twelve is the lower bound that holds in all modes;
        // zero bad slices would mean little if few had been checked.
        EXPECT_GE(stats.slices_checked, 12);
        EXPECT_EQ(stats.control_rejects, 0);
        EXPECT_EQ(fake.completed().size(), 12u);
        // decode() has already closed its decoder, so anything still open or mapped here is a
        // leak.
        EXPECT_EQ(stats.open_fds, 0);
        EXPECT_EQ(stats.live_mappings, 0);
    }
}

#ifdef ZM_FAKE_HEVC_DECODES
using zm::test::decode_directly;
using zm::test::Reference;

// Compares the visible area of an NV12 capture buffer with the planar reference. Rows of the
// buffer are `pitch` bytes apart while the reference is packed, so padding to the right and below
// is ignored.
bool same_picture(const Reference &ref, const Outcome &o)
{
    // Chroma starts after the buffer's own height, which can exceed the picture's; using
    // `ref.height` would read padding rows as chroma.
    const uint8_t *uv = o.nv12.data() + size_t(o.pitch) * size_t(o.height);
    for (int y = 0; y < ref.height; y++)
        for (int x = 0; x < ref.width; x++)
            if (o.nv12[size_t(y) * size_t(o.pitch) + size_t(x)] != ref.planes[0][size_t(y * ref.width + x)])
                return false;
    // The two chroma planes are interleaved in the buffer: for a 50x34 picture they are 25x17
    // samples each, and sample x = 3 is found at bytes 6 and 7 of its row.
    const int cw = ref.width / 2;
    for (int y = 0; y < ref.height / 2; y++)
        for (int x = 0; x < cw; x++)
            if (uv[size_t(y) * size_t(o.pitch) + size_t(2 * x)] != ref.planes[1][size_t(y * cw + x)] ||
                uv[size_t(y) * size_t(o.pitch) + size_t(2 * x + 1)] != ref.planes[2][size_t(y * cw + x)])
                return false;
    return true;
}
#endif

// Every stream runs in every mode, because a wrongly filled control may matter just for one coding
// tool or one way of splitting slices.
TEST(HevcRequestDecoder, StreamsDecodeBitExactAgainstLibde265)
{
#ifndef ZM_FAKE_HEVC_DECODES
    GTEST_SKIP() << "libde265 is not installed: the emulated device cannot decode";
#else
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    struct Stream {
        const char *name, *args;
        int width, height;
    };
    // The sizes are not all alike, so pitch and height differ from the visible size in various
    // ways; 50x34, for one, is a multiple of eight in neither direction.
    const Stream streams[] = {
        {"b_pyramid", "--bframes 3 --b-pyramid", 66, 50},
        {"open_gop", "--keyint 6 --min-keyint 6 --open-gop --bframes 3", 66, 50},
        {"slices", "--slices 3 --bframes 2", 66, 64},
        {"wavefront", "--wpp --bframes 2", 98, 66},
        {"odd_size", "--no-wpp --bframes 0", 50, 34},
        {"intra_only", "--keyint 1", 66, 50},
        {"scaling_lists", "--scaling-list default --bframes 2", 66, 50},
        {"weighted", "--weightp --weightb --bframes 2 --ref 3", 66, 50},
    };
    struct Mode {
        const char *what;
        std::vector<FakeRequestControl> controls;
    };
    // Bare slices need both changes, the pinned decode mode and the start code range narrowed to
    // 0, as in the test above.
    auto frame_bare = [] {
        auto c = controls_with(V4L2_CID_STATELESS_HEVC_DECODE_MODE, 1, 1, 0);
        for (auto &x : c)
            if (x.id == V4L2_CID_STATELESS_HEVC_START_CODE)
                x.minimum = x.maximum = 0;
        return c;
    };
    const Mode modes[] = {
        {"slice based, start codes", FakeRequestConfig::default_controls()},
        {"frame based, bare slices", frame_bare()},
        {"one slice per request", controls_with(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, 0, 0, 0)},
    };
    for (const Stream &st : streams) {
        SCOPED_TRACE(st.name);
        const std::vector<uint8_t> stream = x265_stream(st.args, st.width, st.height);
        ASSERT_FALSE(stream.empty());
        // The reference does not depend on the mode, so it is made once per stream and shared by
        // the three runs.
        const std::vector<Reference> ref = decode_directly(stream);
        ASSERT_EQ(ref.size(), 12u);
        for (const Mode &m : modes) {
            SCOPED_TRACE(m.what);
            FakeRequestConfig config;
            config.controls = m.controls;
            // With this set the device produces real pictures, so the pixels are compared and
            // `luma_ok` is left unchecked.
            config.decode = true;
            FakeRequestDevice fake(config);
            const DecodeRun run = decode(stream);
            ASSERT_EQ(run.open_ret, 0);
            // The counts must match before the loop, which pairs pictures by index; both lists are
            // in output order.
            ASSERT_EQ(run.out.size(), ref.size());
            for (size_t i = 0; i < ref.size(); i++) {
                EXPECT_EQ(run.out[i].corrupt, 0) << "picture " << i;
                EXPECT_TRUE(same_picture(ref[i], run.out[i])) << "picture " << i;
            }
        }
    }
#endif
}

TEST(HevcRequestDecoder, StuckRequestsTimeOutCorruptAndAreNeverRefilled)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    // With intra pictures alone no picture waits for another as a reference, so the timeouts come
    // from the stuck requests themselves.
    const std::vector<uint8_t> stream = x265_stream("--bframes 0 --keyint 1");
    ASSERT_FALSE(stream.empty());
    FakeRequestDevice fake;
    fake.set_requests_stick(true);
    LogCapture log;
    // Several waits run to their limit here, so 50 ms keeps the test short.
    const DecodeRun run = decode(stream, 50);
    ASSERT_EQ(run.open_ret, 0);
    // Four requests time out and stay held by the driver; later pictures find none free.
    int corrupt = 0;
    for (const Outcome &o : run.out)
        corrupt += o.corrupt;
    // Each corrupt picture adds 1, so equality with the number of outputs means that not one was
    // reported as good.
    EXPECT_EQ(corrupt, int(run.out.size()));
    // Once the requests are used up, starting or submitting a picture fails, and the run counts
    // that apart from corrupt output.
    EXPECT_GT(run.submit_errors, 0);
    // A fifth queued request would mean that one still held by the driver had been taken again.
    EXPECT_EQ(fake.stats().requests_queued, 4);
    EXPECT_EQ(fake.stats().control_rejects, 0); // no queued request was filled again
    EXPECT_NE(log.text().find("Timeout"), std::string::npos);
    EXPECT_NE(log.text().find("Failed to alloc media request"), std::string::npos);
    EXPECT_EQ(fake.stats().open_fds, 0);
}

TEST(HevcRequestDecoder, FailedPollsAndDriverErrorsMarkPicturesCorrupt)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    const std::vector<uint8_t> stream = x265_stream("--bframes 0");
    ASSERT_FALSE(stream.empty());
    {
        // Requests that never complete, and no poll thread to time them out: every picture
        // still ends, corrupt.
        FakeRequestDevice fake;
        fake.set_requests_stick(true);
        // With polling broken, the poll thread cannot report completions or timeouts, so the
        // decoder must end the waits some other way.
        fake.set_polls_fail(true);
        LogCapture log;
        const DecodeRun run = decode(stream, 50);
        ASSERT_EQ(run.open_ret, 0);
        // Without this check an empty output would let the loop below pass without testing
        // anything.
        ASSERT_FALSE(run.out.empty());
        for (const Outcome &o : run.out)
            EXPECT_EQ(o.corrupt, 1);
        EXPECT_NE(log.text().find("Poll error"), std::string::npos);
        EXPECT_EQ(fake.stats().open_fds, 0);
    }
    {
        FakeRequestDevice fake;
        fake.fail_next_picture();
        LogCapture log;
        const DecodeRun run = decode(stream);
        ASSERT_EQ(run.out.size(), 12u);
        // Without B-frames output order equals decoding order, so the first picture submitted, the
        // one that fails, is also the first one out. Later pictures stay at 0 although they may
        // refer to it: the mark belongs to a single picture and is not passed on through
        // references.
        EXPECT_EQ(run.out[0].corrupt, 1);
        for (size_t i = 1; i < run.out.size(); i++)
            EXPECT_EQ(run.out[i].corrupt, 0);
        EXPECT_NE(log.text().find("Decode fail"), std::string::npos);
    }
}

namespace {

// The smallest description the decoder opens with in these tests: 4:2:0, 8 bits, 64x48. No stream
// is parsed, so fields that are not set here stay zero. Both dimensions are multiples of the
// 8-sample minimum coding block, 1 << 3.
HevcSps tiny_sps()
{
    HevcSps sps{};
    sps.max_sub_layers = 1;
    sps.chroma_format_idc = 1;
    sps.width = 64;
    sps.height = 48;
    sps.bit_depth_luma = sps.bit_depth_chroma = 8;
    sps.max_dec_pic_buffering[0] = 2;
    sps.log2_max_poc_lsb = 8;
    sps.log2_min_cb_size = 3;
    sps.log2_min_tb_size = 2;
    return sps;
}

} // namespace

TEST(HevcRequestDecoder, PictureWithoutSlicesIsInvalid)
{
    const HevcSps sps = tiny_sps();
    FakeRequestConfig config;
    config.create_bufs = false; // the capture queue cannot grow
    FakeRequestDevice fake(config);
    LogCapture log;
    HevcRequestDecoder *dec = nullptr;
    ASSERT_EQ(hevc_request_decoder_open(nullptr, &sps, 4, &dec), 0);
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    HevcRequestPicture pic;
    // Starting a picture already takes a capture buffer, before any slice is known.
    ASSERT_EQ(hevc_request_start_frame(dec, &pic, hevc_request_timestamp(1)), 0);
    // The front end was just initialised and has no slices, so there is nothing to submit.
    EXPECT_EQ(hevc_request_end_frame(dec, &pic, &fe), ERR_INVALIDDATA);
    DRMFrameDescriptor desc;
    // A picture that was never submitted must still end its wait, reported as corrupt, or the
    // caller would hang.
    EXPECT_EQ(hevc_request_wait(dec, &pic, &desc), 1);
    // Gives the buffer back; without this one of the four starts below would find none free.
    hevc_request_release(dec, &pic);
    // All four capture buffers can be taken and given back; a fifth waits and fails, bounded.
    hevc_request_decoder_set_timeout(dec, 20);
    HevcRequestPicture held[5];
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(hevc_request_start_frame(dec, &held[i], hevc_request_timestamp(uint64_t(i) + 2)), 0);
    EXPECT_EQ(hevc_request_start_frame(dec, &held[4], hevc_request_timestamp(9)), -ENOMEM);
    EXPECT_NE(log.text().find("Failed to get dst buffer"), std::string::npos);
    // This includes the fifth picture, whose start failed, so release has to accept a picture that
    // holds no buffer.
    for (auto &p : held)
        hevc_request_release(dec, &p);
    // The decoder is freed before the checks because its descriptors and mappings last as long as
    // it does.
    hevc_request_decoder_free(&dec);
    EXPECT_EQ(fake.stats().open_fds, 0);
    EXPECT_EQ(fake.stats().live_mappings, 0);
}

// Values copied out of the heaps, the log and the device, so tests can examine them after those
// objects are gone.
struct HeapRun {
    std::string log;
    std::vector<std::pair<std::string, uint64_t>> allocations;
    uint32_t source_size = 0; // the source format's size the device was given
};

// Decodes `stream` through the device with those heaps: libde265's pictures, none corrupt, and
// nothing of the device's or the heaps' left open.
HeapRun decode_with_heaps(const std::vector<uint8_t> &stream, const FakeHeapConfig &heap_config,
                          uint32_t caps_removed = 0)
{
    const std::vector<Reference> ref = decode_directly(stream);
    FakeRequestConfig config;
    config.decode = true;
    // Clears the given capability bits, so passing the dma-buf bit makes a device that takes no
    // imported buffers.
    config.buf_caps &= ~caps_removed;
    FakeRequestDevice fake(config);
    HeapRun out;
    {
        // The heaps exist before the decoder opens and last until it has been freed, since its
        // source buffers come from them.
        FakeDmaHeaps heaps(heap_config);
        LogCapture log;
        const DecodeRun run = decode(stream);
        EXPECT_EQ(run.open_ret, 0);
        EXPECT_EQ(run.out.size(), ref.size());
        for (size_t i = 0; i < ref.size() && i < run.out.size(); i++)
            EXPECT_TRUE(run.out[i].corrupt == 0 && same_picture(ref[i], run.out[i])) << i;
        // decode() has returned, so the decoder should have closed every buffer it allocated.
        EXPECT_EQ(heaps.buffers_open(), 0);
        // Collected inside the block because the heaps and the log end with it.
        out = {log.text(), heaps.allocations(), fake.stats().source_size};
    }
    EXPECT_EQ(fake.stats().open_fds, 0);
    EXPECT_EQ(fake.stats().live_mappings, 0);
    EXPECT_EQ(fake.stats().bad_slices, 0);
    return out;
}

TEST(HevcRequestDecoder, SourcesAreDmabufsFromTheFirstHeapOrUdmabufElseTheDriversOwn)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "libde265 is not installed: the emulated device cannot decode";
    const std::vector<uint8_t> stream = x265_stream("--bframes 2");
    ASSERT_FALSE(stream.empty());
    struct Case {
        const char *what;
        FakeHeapConfig heaps;
        uint32_t caps_removed;
        const char *heap; // the sources' allocator; null: the driver's mmap buffers
    };
    // The order of the heap list does not decide: the first case takes the last name in it. A
    // "system" heap is never used for sources; with it alone the decoder goes on to udmabuf, or to
    // the driver's own buffers if that is missing too. The last case has a usable heap but a
    // driver that refuses dma-bufs.
    const Case cases[] = {
        // The device's driver is newer than 6.1.56: the cached video heap comes first.
        {"video heap", {{"reserved", "linux,cma", "vidbuf_cached"}, true}, 0, "vidbuf_cached"},
        {"contiguous heap", {{"system", "linux,cma"}, true}, 0, "linux,cma"},
        {"udmabuf", {{"system"}, true}, 0, "udmabuf"},
        {"nothing", {{"system"}, false}, 0, nullptr},
        {"dma-bufs refused", {{"linux,cma"}, false}, V4L2_BUF_CAP_SUPPORTS_DMABUF, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HeapRun run = decode_with_heaps(stream, c.heaps, c.caps_removed);
        EXPECT_NE(run.log.find(c.heap ? "buffers: src DMABuf" : "buffers: src MMap"),
                  std::string::npos)
            << run.log;
        // One page tells which allocator exists; six sources follow when the driver takes them.
        // Dma-buf sources are replaced by bigger ones on demand, so they start at a quarter of
        // the estimate; the driver's own buffers never grow and get at least 256 KiB.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // The stream is 66x50; rounded up to blocks of eight that is 72x56, the size the estimate
        // must be based on.
        const size_t quarter = hevc_request_source_size(72, 56, 8) / 4; // in whole coding blocks
        int sources = 0;
        // Counts the allocations of exactly the expected size from the expected allocator. The
        // size is rounded up to whole pages: with 4096-byte pages, 10000 bytes would become 12288.
        // Without a heap nothing counts, so the sum stays 0.
        for (const auto &[name, bytes] : run.allocations)
            sources += c.heap && name == c.heap && bytes == (quarter + page - 1) / page * page;
        EXPECT_EQ(sources, c.heap ? 6 : 0);
        // The device is told the unrounded quarter; page rounding applies to the allocation alone.
        EXPECT_EQ(run.source_size, c.heap ? quarter : size_t(262144));
    }
}

TEST(HevcRequestDecoder, ADmabufSourceTooSmallForAPictureIsReplacedByABiggerOne)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "libde265 is not installed: the emulated device cannot decode";
    // Nearly lossless noise: the pictures outgrow the quarter of the estimate the sources start at.
    const std::vector<uint8_t> stream = x265_stream("--qp 0 --bframes 0 --keyint 1", 480, 400);
    // Makes sure the input is big enough to provoke the growth: more than 786432 bytes in total.
    // If the encoder compressed better, the checks below would fail for a reason unrelated to the
    // decoder.
    ASSERT_GT(stream.size(), 3u * 262144u);
    const HeapRun run = decode_with_heaps(stream, FakeHeapConfig{{"linux,cma"}, false});
    EXPECT_NE(run.log.find("Overrun"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("; trying "), std::string::npos) << run.log;
    // Seven is one probing page and six first sources, so an eighth allocation has to be a
    // replacement.
    EXPECT_GT(run.allocations.size(), 7u);
}

// No slices are submitted: starting and releasing pictures is enough to take and return capture
// buffers.
TEST(HevcRequestDecoder, CaptureQueueGrowsOneBufferAtATimeWhileTheDriverAllows)
{
    FakeRequestConfig config;
    // Opening asks for four buffers, which leaves room for two more.
    config.max_capture_buffers = 6;
    FakeRequestDevice fake(config);
    LogCapture log;
    const HevcSps sps = tiny_sps();
    HevcRequestDecoder *dec = nullptr;
    ASSERT_EQ(hevc_request_decoder_open(nullptr, &sps, 4, &dec), 0);
    // One start below is expected to wait in vain, and 20 ms bounds that wait.
    hevc_request_decoder_set_timeout(dec, 20);
    EXPECT_EQ(fake.stats().capture_buffers, 4);
    HevcRequestPicture held[7];
    // The first four starts use the buffers made at opening, so the count stays at 4; the fifth
    // start (i = 4) raises it to 5 and the sixth to 6.
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(hevc_request_start_frame(dec, &held[i], hevc_request_timestamp(uint64_t(i) + 1)), 0);
        EXPECT_EQ(fake.stats().capture_buffers, std::max(4, i + 1));
    }
    // The driver's limit: the next one waits for a free buffer, bounded.
    EXPECT_EQ(hevc_request_start_frame(dec, &held[6], hevc_request_timestamp(7)), -ENOMEM);
    EXPECT_NE(log.text().find("Failed to get dst buffer"), std::string::npos);
    // A picture started twice would lose the buffer it waits on.
    const int dst = held[5].dst;
    // The refusal must come before a new buffer is chosen, so that the picture keeps the one it
    // has and can still release it.
    EXPECT_EQ(hevc_request_start_frame(dec, &held[5], hevc_request_timestamp(8)), -EBUSY);
    EXPECT_NE(log.text().find("Request buffer already waiting on start"), std::string::npos);
    EXPECT_EQ(held[5].dst, dst);
    // Every buffer, old or added, comes back and can be taken again.
    for (auto &p : held)
        hevc_request_release(dec, &p);
    // The second round uses timestamps 9 to 14, none of which occurred before, so no picture can
    // be mistaken for an earlier one.
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(hevc_request_start_frame(dec, &held[i], hevc_request_timestamp(uint64_t(i) + 9)), 0);
    for (auto &p : held)
        hevc_request_release(dec, &p);
    hevc_request_decoder_free(&dec);
    EXPECT_EQ(fake.stats().open_fds, 0);
    EXPECT_EQ(fake.stats().live_mappings, 0);
}

TEST(HevcRequestDecoder, AStreamNeedingMoreCaptureBuffersThanGivenStillDecodes)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    const std::vector<uint8_t> stream = x265_stream("--bframes 3 --b-pyramid");
    ASSERT_FALSE(stream.empty());
    FakeRequestDevice fake;
    LogCapture log;
    std::vector<int64_t> order;
    int wrong = 0;
    const zm::test::HevcRequestRun run = zm::test::hevc_request_run(
        stream, HEVC_REQUEST_TIMEOUT_MS,
        [&](HevcRequestDecoder *dec, const HevcRequestPicture &pic, int64_t id, int, const DRMFrameDescriptor &) {
            const uint8_t *data = nullptr;
            int pitch = 0, height = 0;
            // Adds 1 for a picture that cannot be mapped or holds another picture's luma; `data`
            // is read only if the mapping worked.
            wrong += hevc_request_map(dec, &pic, &data, &pitch, &height) != 0 ||
                     data[0] != FakeRequestDevice::luma_of(uint64_t(id));
            order.push_back(id);
        },
        1);
    ASSERT_EQ(run.open_ret, 0);
    EXPECT_EQ(run.pictures, 12);
    EXPECT_EQ(run.corrupt, 0);
    EXPECT_EQ(run.submit_errors, 0);
    EXPECT_EQ(wrong, 0);
    // With B-frames the pictures come out in another order than they were decoded, so the ids are
    // sorted first. They must then be the timestamps numbered from 1 without a gap or a repeat.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(order[i], hevc_request_timestamp(i + 1));
    // References and reordering held more pictures than the one buffer asked for.
    EXPECT_GT(fake.stats().capture_buffers, 2);
    EXPECT_EQ(fake.stats().open_fds, 0);
}

TEST(HevcRequestDecoder, DmabufSourcesAreAtLeastTheSizeTheDriverSettlesOn)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    const std::vector<uint8_t> stream = x265_stream("--bframes 0");
    ASSERT_FALSE(stream.empty());
    FakeRequestConfig config;
    // The device raises smaller source sizes to this floor, so the decoder must allocate by the
    // size the driver reports back and not by the size it asked for.
    config.source_size_floor = 65536;
    FakeRequestDevice fake(config);
    // Declared after the device but before decoding, so the heap is there when the decoder looks
    // for one.
    FakeDmaHeaps heaps(FakeHeapConfig{{"linux,cma"}, false});
    LogCapture log;
    const DecodeRun run = decode(stream);
    ASSERT_EQ(run.open_ret, 0);
    EXPECT_EQ(run.out.size(), 12u);
    for (const Outcome &o : run.out)
        EXPECT_EQ(o.corrupt, 0);
    int sources = 0;
    // Looks for the floor size exactly; a buffer allocated from the decoder's own smaller estimate
    // would not be counted, and the sum would fall short of the six sources.
    for (const auto &[name, bytes] : heaps.allocations())
        sources += bytes == 65536;
    EXPECT_EQ(sources, 6);
    EXPECT_EQ(fake.stats().open_fds, 0);
}
