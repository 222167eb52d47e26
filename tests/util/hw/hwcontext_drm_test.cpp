/*
 * Tests the DRM hardware context: opening devices, filtering V4L2 formats, mapping surfaces into
 * memory, and transfers in both directions. The fixture creates dma-buf objects through a fake
 * that records sync calls, and a surface is a pool buffer holding a DRMFrameDescriptor that names
 * those objects. Mapping issues a start sync and releasing the mapped frame issues the matching
 * end, so many tests check the pair only after the frame is gone. Device and frames context must
 * exist before a surface is requested.
 */
#include "util/hw/hwcontext_drm.h"

#include <gtest/gtest.h>

#include <drm_fourcc.h>
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fakes/fake_dmabuf.h"
#include "support/log_capture.h"
#include "support/sand_picture.h"
#include "util/dict.h"
#include "util/hw/drm_frame.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::FakeDmaBufs;
using zm::fake::SyncCall;
using zm::test::LogCapture;
using zm::test::SandPicture;

// 64-bit, to match the flags recorded for each sync call.
constexpr uint64_t kSyncStartRead = DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ;
constexpr uint64_t kSyncEndRead = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;

// Puts the first character in the lowest byte, so "NV12" becomes 0x3231564E. The cast to uint8_t
// keeps a character above 127 from spreading its sign bit into the others. Four characters are
// read, so shorter strings must be padded.
uint32_t fourcc(const char *s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

TEST(DrmDevice, ANodeThatIsNotDrmIsRefusedWithItsMessage)
{
    LogCapture log;
    BufferRef *ref = nullptr;
    // /dev/null can be opened but is not a DRM node, so the version query fails and the result is
    // -EINVAL. A missing path below reports the error from opening instead. In the first case no
    // device reference is handed out.
    EXPECT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, "/dev/null", nullptr, 0), -EINVAL);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(LogCapture::count("Failed to get version information from /dev/null: probably not "
                                "a DRM device?\n"),
              1);
    EXPECT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, "/nonexistent/dri/card0", nullptr, 0),
              -ENOENT);
}

TEST(DrmDevice, ADrmNodeIsOpenedAndClosedWithTheDevice)
{
    // Any node answers the version query like a DRM driver.
    static KernelInterface drm_like = kernel_system_interface;
    // Only the version query is replaced; opening and closing still reach the system, so the
    // descriptor checks below are real. The table is static because the kernel layer is given a
    // pointer to it.
    drm_like.drm_get_version = [](int, DrmVersionInfo *out) {
        *out = {1, 2, 3, "vkms"};
        return 0;
    };
    const KernelInterface *previous = kernel_set_interface(&drm_like);
    const int level = get_log_level();
    // The message about the opened device is expected at verbose level, so the level is raised for
    // the call.
    set_log_level(LOG_VERBOSE);
    LogCapture log;
    BufferRef *ref = nullptr;
    const int ret = hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, "/dev/null", nullptr, 0);
    // Level and interface are restored before the first ASSERT, since a failing ASSERT returns at
    // once and would leave them changed for later tests.
    set_log_level(level);
    kernel_set_interface(previous);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(LogCapture::count("Opened DRM device /dev/null: driver vkms version 1.2.3.\n"), 1);
    // The number is copied out while the context exists, because it has to be checked after the
    // device is gone.
    const int fd =
        static_cast<DRMDeviceContext *>(reinterpret_cast<HWDeviceContext *>(ref->data)->hwctx)
            ->fd;
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    buffer_unref(&ref);
    // F_GETFD fails on a closed descriptor, so this shows that releasing the device closed the
    // node.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(DrmDevice, V4l2FormatListKeepsFourCharacterCodes)
{
    LogCapture log;
    Dictionary *opts = nullptr;
    // Codes are separated by slashes. "XYZ" has three characters, so it is logged and skipped,
    // while the two valid codes stay in force.
    ASSERT_EQ(dict_set(&opts, "v4l2fmts", "NV12/NC12/XYZ", 0), 0);
    BufferRef *ref = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, nullptr, opts, 0), 0);
    dict_free(&opts);
    EXPECT_EQ(LogCapture::count("Bad V4L2 fourcc: 'XYZ'\n"), 1);
    // Matching the shorter text once as well shows that no other code was reported.
    EXPECT_EQ(LogCapture::count("Bad V4L2 fourcc"), 1);
    EXPECT_EQ(drm_device_accepts_v4l2_format(ref, fourcc("NV12")), 1);
    EXPECT_EQ(drm_device_accepts_v4l2_format(ref, fourcc("NC12")), 1);
    EXPECT_EQ(drm_device_accepts_v4l2_format(ref, fourcc("YU12")), 0);
    EXPECT_EQ(drm_device_accepts_v4l2_format(ref, fourcc("XYZ\0")), 0);
    buffer_unref(&ref);

    // No device means no format is accepted, unlike a device with an empty list, which accepts
    // any.
    EXPECT_EQ(drm_device_accepts_v4l2_format(nullptr, fourcc("NV12")), 0);
}

// A list from which nothing usable remains sets no restriction, so a wholly bad option behaves as
// if it were absent.
TEST(DrmDevice, NoUsableCodeMeansAnyFormat)
{
    for (const char *value : {"XYZ", ""}) {
        Dictionary *opts = nullptr;
        ASSERT_EQ(dict_set(&opts, "v4l2fmts", value, 0), 0);
        BufferRef *ref = nullptr;
        ASSERT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, nullptr, opts, 0), 0);
        EXPECT_EQ(drm_device_accepts_v4l2_format(ref, fourcc("YU12")), 1) << value;
        buffer_unref(&ref);
        dict_free(&opts);
    }
}

// A DRM device and an initialised "drm_prime" frames context whose descriptor buffers come
// from a pool, with dma-buf objects made by the fake.
class DrmFramesTest : public testing::Test {
  protected:
    FakeDmaBufs fake;
    BufferRef *device_ref = nullptr;
    BufferRef *frames_ref = nullptr;
    // Descriptors made by object() stay open until TearDown, so surfaces can name them for the
    // whole test.
    std::vector<int> fds;

    // Sets format, size and pool between allocating and initialising the context. The ASSERTs
    // leave only this helper when they fail, not the calling test.
    void make_frames(int sw_format, int w, int h)
    {
        ASSERT_EQ(hwdevice_ctx_create(&device_ref, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
        frames_ref = hwframe_ctx_alloc(device_ref);
        auto *ctx = reinterpret_cast<HWFramesContext *>(frames_ref->data);
        ctx->format = PIX_FMT_DRM_PRIME;
        ctx->sw_format = sw_format;
        ctx->width = w;
        ctx->height = h;
        // Each pool buffer has room for exactly one descriptor, which becomes data[0] of a
        // surface.
        ctx->pool = buffer_pool_init(sizeof(DRMFrameDescriptor), nullptr);
        ASSERT_EQ(hwframe_ctx_init(frames_ref), 0);
    }
    void TearDown() override
    {
        // The frames context goes before its device, and the descriptors are closed last, once no
        // context is left. Tests free their own frames.
        buffer_unref(&frames_ref);
        buffer_unref(&device_ref);
        for (int fd : fds)
            close(fd);
    }
    // Returns a dma-buf with the given contents. The fixture keeps ownership, so callers must not
    // close it.
    int object(const std::vector<uint8_t> &contents)
    {
        int fd = fake.create(contents.size());
        fds.push_back(fd);
        EXPECT_EQ(pwrite(fd, contents.data(), contents.size(), 0), ssize_t(contents.size()));
        return fd;
    }
    // A surface of the frames context described by `desc`, `w` x `h`.
    Frame *surface(const DRMFrameDescriptor &desc, int w, int h)
    {
        Frame *frame = frame_alloc();
        EXPECT_EQ(hwframe_get_buffer(frames_ref, frame, 0), 0);
        // Overwrites the pool buffer with the test's descriptor. The size is set afterwards
        // because hwframe_get_buffer fills the frame first, and a test may want a size other than
        // the context's. The caller frees the frame.
        memcpy(frame->data[0], &desc, sizeof desc);
        frame->width = w;
        frame->height = h;
        return frame;
    }
};

// NV12 of w x h in one object: luma rows of `pitch` bytes, then the chroma rows.
DRMFrameDescriptor nv12_descriptor(int fd, size_t size, int pitch, int h)
{
    DRMFrameDescriptor d = {};
    d.nb_objects = 1;
    d.objects[0] = {fd, size, DRM_FORMAT_MOD_LINEAR};
    d.nb_layers = 1;
    d.layers[0].format = DRM_FORMAT_NV12;
    d.layers[0].nb_planes = 2;
    // Plane fields are object index, offset and pitch. With pitch 64 and 16 rows, chroma starts at
    // 1024 and its 8 rows end at 1536, which is the 64 * 24 that the tests use as object size.
    d.layers[0].planes[0] = {0, 0, pitch};
    d.layers[0].planes[1] = {0, ptrdiff_t(pitch) * h, pitch};
    return d;
}

// The tiled picture in one object: luma at the start, chroma after the luma rows.
DRMFrameDescriptor sand_descriptor(int fd, const SandPicture &pic, uint64_t modifier,
                                   ptrdiff_t pitch)
{
    DRMFrameDescriptor d = {};
    d.nb_objects = 1;
    d.objects[0] = {fd, pic.bytes.size(), modifier};
    d.nb_layers = 1;
    // Chroma offset comes from the picture. The pitch value can stand for the column height when
    // the modifier gives none, so callers choose it separately.
    d.layers[0] = {DRM_FORMAT_NV12, 2, {{0, 0, pitch}, {0, ptrdiff_t(pic.chroma_offset()), pitch}}};
    return d;
}

// An allocated software frame, or one to be allocated by a download when `allocate` is false.
Frame *software_frame(int fmt, int w, int h, bool allocate = true)
{
    Frame *f = frame_alloc();
    f->format = fmt;
    // Without allocation the size stays unset too, so the transfer decides it.
    if (allocate) {
        f->width = w;
        f->height = h;
        EXPECT_EQ(frame_get_buffer(f, 32), 0);
    }
    return f;
}

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    // i * 31 alone repeats after 256 bytes, which is four rows of 64. Adding i >> 8 makes those
    // blocks differ, so reading from a wrong row is noticed.
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(i * 31 + (i >> 8));
    return bytes;
}

TEST_F(DrmFramesTest, MapForReadSeesTheObjectAndSyncsAroundAccess)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const std::vector<uint8_t> bytes = pattern(64 * 24);
    const int fd = object(bytes);
    Frame *hw = surface(nv12_descriptor(fd, bytes.size(), 64, 16), 64, 16);
    hw->pts = 77;

    Frame *map = frame_alloc();
    // The mapped frame has no format set and takes the software format of the context, along with
    // the surface's size and timestamp.
    ASSERT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), 0);
    EXPECT_EQ(map->format, PIX_FMT_NV12);
    EXPECT_EQ(map->width, 64);
    EXPECT_EQ(map->height, 16);
    EXPECT_EQ(map->pts, 77);
    EXPECT_EQ(map->linesize[0], 64);
    EXPECT_EQ(map->linesize[1], 64);
    EXPECT_EQ(memcmp(map->data[0], bytes.data(), 64 * 16), 0);
    EXPECT_EQ(memcmp(map->data[1], bytes.data() + 64 * 16, 64 * 8), 0);
    std::vector<SyncCall> calls = fake.sync_calls();
    // Only the start has been issued: the access lasts as long as the mapping does.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fd, fd);
    EXPECT_EQ(calls[0].flags, kSyncStartRead);

    // The mapping keeps the surface: it outlives the caller's reference.
    frame_free(&hw);
    EXPECT_EQ(map->data[0][5], bytes[5]);
    // Releasing the last reference to the mapping issues the end sync with the same direction as
    // the start.
    frame_free(&map);
    calls = fake.sync_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].flags, kSyncEndRead);
}

TEST_F(DrmFramesTest, MapFlagsChooseTheSyncDirections)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const int fd = object(pattern(64 * 24));
    Frame *hw = surface(nv12_descriptor(fd, 64 * 24, 64, 16), 64, 16);

    Frame *map = frame_alloc();
    // OVERWRITE alone asks for neither reading nor writing. The request fails before a sync, and
    // the destination keeps its default state.
    EXPECT_EQ(hwframe_map(map, hw, HWFRAME_MAP_OVERWRITE), -EINVAL);
    EXPECT_EQ(map->format, -1);
    EXPECT_EQ(map->buf[0], nullptr);
    EXPECT_TRUE(fake.sync_calls().empty());

    ASSERT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ | HWFRAME_MAP_WRITE), 0);
    map->data[0][0] = 0xAB;
    // The mapping ends before the file is read, so the write is already bracketed by both syncs.
    frame_unref(map);
    const std::vector<SyncCall> calls = fake.sync_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, uint64_t(DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW));
    EXPECT_EQ(calls[1].flags, uint64_t(DMA_BUF_SYNC_END | DMA_BUF_SYNC_RW));
    uint8_t first = 0;
    EXPECT_EQ(pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 0xAB);

    // A format other than the surfaces' own is not a view of them.
    map->format = PIX_FMT_YUV420P;
    EXPECT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), -EINVAL);
    // The requested format is left as the caller set it after the refusal.
    EXPECT_EQ(map->format, PIX_FMT_YUV420P);
    frame_free(&map);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, MappingBackGivesTheOriginalSurface)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const int fd = object(pattern(64 * 24));
    Frame *hw = surface(nv12_descriptor(fd, 64 * 24, 64, 16), 64, 16);
    Frame *map = frame_alloc();
    ASSERT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), 0);
    // A software view that names its frames context can be mapped back.
    map->hw_frames_ctx = buffer_ref(frames_ref);

    Frame *back = frame_alloc();
    // The destination asks for the hardware format in the same frames context, which makes this an
    // unmap and not a new mapping.
    back->format = PIX_FMT_DRM_PRIME;
    back->hw_frames_ctx = buffer_ref(frames_ref);
    ASSERT_EQ(hwframe_map(back, map, 0), 0);
    // The result refers to the very descriptor of the source surface; no second one is made.
    EXPECT_EQ(back->data[0], hw->data[0]);
    EXPECT_EQ(back->buf[0]->buffer, hw->buf[0]->buffer);

    // An ordinary frame in that context carries no mapping.
    LogCapture log;
    // It names the frames context but was allocated as plain memory, so there is no source surface
    // to go back to.
    Frame *plain = software_frame(PIX_FMT_NV12, 16, 16);
    plain->hw_frames_ctx = buffer_ref(frames_ref);
    EXPECT_EQ(hwframe_map(back, plain, 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("Invalid mapping found when attempting unmap.\n"), 1);

    frame_free(&plain);
    frame_free(&back);
    frame_free(&map);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, ObjectsThatCannotBeMappedAreUndone)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    LogCapture log;
    const int good = object(pattern(64 * 16));
    // Starts from the one-object layout and then moves chroma to a second object, so the first
    // maps and the second fails.
    DRMFrameDescriptor d = nv12_descriptor(good, 64 * 16, 64, 16);
    d.nb_objects = 2;
    // A directory cannot be memory-mapped: the second object fails.
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    d.objects[1] = {dir, 64 * 8, DRM_FORMAT_MOD_LINEAR};
    d.layers[0].planes[1] = {1, 0, 64};
    Frame *hw = surface(d, 64, 16);
    Frame *map = frame_alloc();
    EXPECT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), -ENODEV);
    // 19 is ENODEV on Linux, the error mmap gives for a file that cannot be mapped, and it is
    // returned unchanged.
    EXPECT_EQ(LogCapture::count("Failed to map DRM object 1 to memory: 19.\n"), 1);
    const std::vector<SyncCall> calls = fake.sync_calls();
    // The start and end belong to the first object, which had been mapped and had to be released
    // when the second failed.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, kSyncStartRead);
    EXPECT_EQ(calls[1].flags, kSyncEndRead);
    EXPECT_EQ(map->buf[0], nullptr);
    close(dir);
    frame_free(&map);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, AFailedSyncIsNotFatal)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    LogCapture log;
    // A memfd the fake does not know: the sync request reaches the system and fails there.
    int fd = memfd_create("plain", MFD_CLOEXEC);
    // The size must cover the picture so that mapping works and the sync is the only step that
    // fails.
    ASSERT_EQ(ftruncate(fd, 64 * 24), 0);
    fds.push_back(fd);
    Frame *hw = surface(nv12_descriptor(fd, 64 * 24, 64, 16), 64, 16);
    Frame *map = frame_alloc();
    // A sync failure is logged, but the mapping is still handed out.
    EXPECT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), 0);
    EXPECT_NE(LogCapture::text().find("Failed to synchronise"), std::string::npos);
    frame_free(&map);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, DownloadOfATiledSurfaceGivesPlanarPicture)
{
    // The context is larger than the picture; the download has the picture's size.
    make_frames(PIX_FMT_SAND128, 320, 48);
    // The columns are 64 rows high, the same number the modifier below carries. Width 300 needs
    // three columns of 128, the last partly filled.
    SandPicture pic(300, 40, 64);
    const int fd = object(pic.bytes);
    Frame *hw = surface(
        sand_descriptor(fd, pic, DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(64), 300), 300, 40);
    hw->crop_right = 4;
    hw->pts = 9;

    // No format is requested, and planar 4:2:0 is chosen for the tiled surface.
    Frame *out = frame_alloc();
    ASSERT_EQ(hwframe_transfer_data(out, hw, 0), 0);
    EXPECT_EQ(out->format, PIX_FMT_YUV420P);
    EXPECT_EQ(out->width, 300);
    EXPECT_EQ(out->height, 40);
    EXPECT_EQ(out->pts, 9);
    EXPECT_EQ(out->crop_right, 4u); // the picture is whole, its crop still applies
    EXPECT_EQ(out->hw_frames_ctx, nullptr);
    // Each pixel is checked, since a mistake in the column arithmetic could show only past x = 127
    // or in the partly filled column.
    for (unsigned y = 0; y < 40; y++)
        for (unsigned x = 0; x < 300; x++)
            ASSERT_EQ(out->data[0][y * out->linesize[0] + x], SandPicture::luma(x, y));
    for (unsigned y = 0; y < 20; y++)
        for (unsigned x = 0; x < 150; x++) {
            ASSERT_EQ(out->data[1][y * out->linesize[1] + x], SandPicture::u(x, y));
            ASSERT_EQ(out->data[2][y * out->linesize[2] + x], SandPicture::v(x, y));
        }
    const std::vector<SyncCall> calls = fake.sync_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, kSyncStartRead);
    EXPECT_EQ(calls[1].flags, kSyncEndRead);

    // Without a column height in the modifier the plane pitch gives it.
    auto *desc = reinterpret_cast<DRMFrameDescriptor *>(hw->data[0]);
    // Edits the descriptor inside the surface, so the next transfer of the same frame sees the new
    // modifier and pitch.
    desc->objects[0].format_modifier = DRM_FORMAT_MOD_LINEAR;
    desc->layers[0].planes[0].pitch = desc->layers[0].planes[1].pitch = 64;
    Frame *nv12 = software_frame(PIX_FMT_NV12, 0, 0, false);
    ASSERT_EQ(hwframe_transfer_data(nv12, hw, 0), 0);
    EXPECT_EQ(nv12->data[0][39 * nv12->linesize[0] + 299], SandPicture::luma(299, 39));
    // NV12 stores U and V in pairs, so V of chroma column 149 is at byte 2 * 149 + 1 = 299. With
    // row 19 this is the last chroma sample of the picture.
    EXPECT_EQ(nv12->data[1][19 * nv12->linesize[1] + 2 * 149 + 1], SandPicture::v(149, 19));

    LogCapture log;
    // The tiled surface converts to the two 4:2:0 layouts used above; a 4:2:2 target is refused.
    Frame *wrong = software_frame(PIX_FMT_YUV422P, 0, 0, false);
    EXPECT_EQ(hwframe_transfer_data(wrong, hw, 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("drm_transfer_data_from: Incompatible output pixfmt for sand\n"),
              1);
    frame_free(&wrong);
    frame_free(&nv12);
    frame_free(&out);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, DownloadOfALinearSurfaceCopiesTheSmallerPicture)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const std::vector<uint8_t> bytes = pattern(64 * 24);
    const int fd = object(bytes);
    Frame *hw = surface(nv12_descriptor(fd, bytes.size(), 64, 16), 64, 16);

    // The destination already has a size, 32x8, so only the top left part of the 64x16 surface is
    // copied and that size is kept.
    Frame *out = software_frame(PIX_FMT_NV12, 32, 8);
    ASSERT_EQ(hwframe_transfer_data(out, hw, 0), 0);
    EXPECT_EQ(out->width, 32);
    EXPECT_EQ(out->height, 8);
    for (int y = 0; y < 8; y++)
        ASSERT_EQ(memcmp(out->data[0] + y * out->linesize[0], bytes.data() + y * 64, 32), 0);

    // A surface claiming more than its context holds downloads only what was allocated.
    Frame *whole = frame_alloc();
    const int big = object(pattern(128 * 24));
    // The descriptor and object are consistent for a width of 128, so mapping has no reason to
    // refuse it. The context width of 64 is what limits the download.
    Frame *oversized = surface(nv12_descriptor(big, 128 * 24, 128, 16), 128, 16);
    ASSERT_EQ(hwframe_transfer_data(whole, oversized, 0), 0);
    EXPECT_EQ(whole->width, 64);
    EXPECT_EQ(whole->height, 16);
    frame_free(&oversized);
    frame_free(&whole);

    LogCapture log;
    // A linear surface is copied without conversion, so another format fails.
    Frame *other = software_frame(PIX_FMT_YUV420P, 0, 0, false);
    EXPECT_EQ(hwframe_transfer_data(other, hw, 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("drm_transfer_data_from: Copy fail\n"), 1);
    frame_free(&other);
    frame_free(&out);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, UploadWritesThroughAWriteMapping)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const int fd = object(std::vector<uint8_t>(64 * 24, 0));
    Frame *hw = surface(nv12_descriptor(fd, 64 * 24, 64, 16), 64, 16);

    Frame *sw = software_frame(PIX_FMT_NV12, 64, 16);
    // Luma rows get 1 to 16 and chroma rows 0x80 to 0x87, so a value read back tells which row it
    // came from.
    for (int y = 0; y < 16; y++)
        memset(sw->data[0] + y * sw->linesize[0], y + 1, 64);
    for (int y = 0; y < 8; y++)
        memset(sw->data[1] + y * sw->linesize[1], 0x80 + y, 64);
    ASSERT_EQ(hwframe_transfer_data(hw, sw, 0), 0);

    std::vector<uint8_t> written(64 * 24);
    ASSERT_EQ(pread(fd, written.data(), written.size(), 0), ssize_t(written.size()));
    // The start of the last luma row holds 15 + 1.
    EXPECT_EQ(written[64 * 15], 16);
    // Chroma starts at 64 * 16, and its row 7 holds 0x80 + 7.
    EXPECT_EQ(written[64 * 16 + 64 * 7 + 3], 0x87);
    const std::vector<SyncCall> calls = fake.sync_calls();
    ASSERT_EQ(calls.size(), 2u);
    // An upload syncs for writing only, as nothing is read from the surface.
    EXPECT_EQ(calls[0].flags, uint64_t(DMA_BUF_SYNC_START | DMA_BUF_SYNC_WRITE));
    EXPECT_EQ(calls[1].flags, uint64_t(DMA_BUF_SYNC_END | DMA_BUF_SYNC_WRITE));

    // Between two surfaces there is no copy.
    Frame *twin = surface(nv12_descriptor(fd, 64 * 24, 64, 16), 64, 16);
    EXPECT_EQ(hwframe_transfer_data(twin, hw, 0), -ENOSYS);
    frame_free(&twin);

    LogCapture log;
    // Wider than the 64-wide surface. An upload does not cut the picture to fit but reports both
    // sizes.
    Frame *big = software_frame(PIX_FMT_NV12, 80, 16);
    EXPECT_EQ(hwframe_transfer_data(hw, big, 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("drm_transfer_data_to: H/w mismatch: 80/64, 16/16\n"), 1);
    frame_free(&big);
    frame_free(&sw);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, UploadIntoATiledSurfaceIsNotImplemented)
{
    make_frames(PIX_FMT_SAND128, 64, 16);
    // 16 luma rows and 8 chroma rows make columns of 24, passed below as the pitch because the
    // linear modifier carries no height.
    SandPicture pic(64, 16, 24);
    const int fd = object(pic.bytes);
    Frame *hw = surface(sand_descriptor(fd, pic, DRM_FORMAT_MOD_LINEAR, 24), 64, 16);
    Frame *sw = software_frame(PIX_FMT_YUV420P, 64, 16);
    EXPECT_EQ(hwframe_transfer_data(hw, sw, 0), -ENOSYS);
    frame_free(&sw);
    frame_free(&hw);
}

TEST_F(DrmFramesTest, UnusableDescriptorsAreRefusedBeforeMapping)
{
    make_frames(PIX_FMT_NV12, 64, 16);
    const int fd = object(pattern(64 * 24));
    struct Case {
        const char *what;
        // Changes one valid descriptor in place, so each case fails for its own reason.
        std::function<void(DRMFrameDescriptor &)> spoil;
    };
    // The valid picture needs 64 * 16 + 64 * 8 = 1536 bytes. Chroma at 64 * 17 = 1088 would end at
    // 1600, and at 64 * 24 it would start at the very end. An object of 64 * 20 = 1280 is too
    // small. Two layers with 2 and 3 planes pass the limit per layer but make five in total, more
    // than the four allowed.
    const Case cases[] = {
        {"no objects", [](DRMFrameDescriptor &d) { d.nb_objects = 0; }},
        {"five objects", [](DRMFrameDescriptor &d) { d.nb_objects = 5; }},
        {"no layers", [](DRMFrameDescriptor &d) { d.nb_layers = 0; }},
        {"five layers", [](DRMFrameDescriptor &d) { d.nb_layers = 5; }},
        {"object index past the objects",
         [](DRMFrameDescriptor &d) { d.layers[0].planes[1].object_index = 1; }},
        {"negative object index",
         [](DRMFrameDescriptor &d) { d.layers[0].planes[0].object_index = -1; }},
        {"five planes", [](DRMFrameDescriptor &d) { d.layers[0].nb_planes = 5; }},
        {"five planes over two layers",
         [](DRMFrameDescriptor &d) {
             d.nb_layers = 2;
             d.layers[1] = d.layers[0];
             d.layers[1].nb_planes = 3;
         }},
        {"zero pitch", [](DRMFrameDescriptor &d) { d.layers[0].planes[0].pitch = 0; }},
        {"pitch shorter than a row",
         [](DRMFrameDescriptor &d) { d.layers[0].planes[0].pitch = 63; }},
        {"negative offset", [](DRMFrameDescriptor &d) { d.layers[0].planes[1].offset = -64; }},
        {"offset past the object",
         [](DRMFrameDescriptor &d) { d.layers[0].planes[1].offset = 64 * 24; }},
        {"chroma running past the object",
         [](DRMFrameDescriptor &d) { d.layers[0].planes[1].offset = 64 * 17; }},
        {"object smaller than the picture",
         [](DRMFrameDescriptor &d) { d.objects[0].size = 64 * 20; }},
        {"one plane for a two-plane format",
         [](DRMFrameDescriptor &d) { d.layers[0].nb_planes = 1; }},
        {"closed descriptor", [](DRMFrameDescriptor &d) { d.objects[0].fd = -1; }},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one change does not carry over into the next.
        DRMFrameDescriptor d = nv12_descriptor(fd, 64 * 24, 64, 16);
        c.spoil(d);
        Frame *hw = surface(d, 64, 16);
        Frame *map = frame_alloc();
        EXPECT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), -EINVAL);
        EXPECT_EQ(map->buf[0], nullptr);
        frame_free(&map);
        frame_free(&hw);
    }
    // Checked once after the loop: none of the cases got as far as a sync.
    EXPECT_TRUE(fake.sync_calls().empty());
}

TEST_F(DrmFramesTest, TiledColumnHeightsAreCheckedAgainstTheObject)
{
    LogCapture log;
    make_frames(PIX_FMT_SAND128, 256, 16);
    SandPicture pic(256, 16, 24);
    const int fd = object(pic.bytes);
    struct Case {
        const char *what;
        uint64_t modifier;
        int result;
    };
    // A width of 256 is two columns of 128 bytes, so height 24 needs 2 * 128 * 24 = 6144 bytes and
    // height 25 needs 6400. Height 8 cannot hold the 16 luma rows. In the last case only the low
    // 32 bits count, which again give 24.
    const Case cases[] = {
        {"fits", DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(24), 0},
        {"columns past the object", DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(25), -EINVAL},
        {"columns shorter than the picture", DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(8),
         -EINVAL},
        {"height beyond 32 bits is not read",
         DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT((uint64_t(1) << 32) | 24), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pitch of 1 would be useless as a column height, so the cases that succeed must have
        // read it from the modifier.
        Frame *hw = surface(sand_descriptor(fd, pic, c.modifier, 1), 256, 16);
        Frame *map = frame_alloc();
        ASSERT_EQ(hwframe_map(map, hw, HWFRAME_MAP_READ), c.result);
        if (c.result == 0) {
            // For tiled frames the first two line sizes hold the column width in bytes, and
            // entries 3 and 4 carry the column height for luma and chroma.
            EXPECT_EQ(map->linesize[0], 128);
            EXPECT_EQ(map->linesize[1], 128);
            EXPECT_EQ(map->linesize[3], 24);
            EXPECT_EQ(map->linesize[4], 24);
        }
        frame_free(&map);
        frame_free(&hw);
    }
}

} // namespace
