/*
 * Checks reference-counted frames from allocation to release: default state, buffer layout for
 * pictures and audio, sharing and copying, side data, and cropping. make_video and make_audio set
 * format and size first and then call frame_get_buffer, because those fields decide what gets
 * allocated. The frames sit in a FramePtr, so a test that stops early still frees them. fill and
 * same_picture work on visible pixels only, so row padding never affects a comparison.
 * Table-driven tests carry their expected numbers beside the inputs.
 */
#include "util/frame.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "util/dict.h"
#include "util/error.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/buffer/refobject.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

namespace {

struct FrameDeleter {
    // frame_free wants the address of a pointer, so it is given the address of this local copy.
    // unique_ptr does not call the deleter for null.
    void operator()(Frame *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<Frame, FrameDeleter>;

// The fields must be set before frame_get_buffer, which derives the planes from them. A failure is
// recorded with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value; the caller still gets the frame.
FramePtr make_video(int fmt, int w, int h, int align = 32)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    EXPECT_EQ(frame_get_buffer(f.get(), align), 0);
    return f;
}

// A sample count and a channel layout, with no width or height set, make this an audio request.
FramePtr make_audio(int fmt, int channels, int samples)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->nb_samples = samples;
    layout_default(&f->ch_layout, channels);
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    return f;
}

// Integers allow the alignment test by remainder and the ordering of addresses without pointer
// arithmetic.
uintptr_t addr(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

TEST(Frame, AllocatesInTheDefaultState)
{
    FramePtr f(frame_alloc());
    // The frame points into itself here, which is why moving a frame has to adjust this field.
    EXPECT_EQ(f->extended_data, f->data);
    EXPECT_EQ(f->format, -1);
    EXPECT_EQ(f->sample_aspect_ratio.num, 0);
    EXPECT_EQ(f->sample_aspect_ratio.den, 1);
    EXPECT_EQ(f->pts, NOPTS);
    EXPECT_EQ(f->pkt_dts, NOPTS);
    EXPECT_EQ(f->guessed_pts, NOPTS);
    EXPECT_EQ(f->time_base.den, 1);
    EXPECT_EQ(f->color_primaries, 2);
    EXPECT_EQ(f->color_trc, 2);
    EXPECT_EQ(f->colorspace, 2);
    EXPECT_EQ(f->color_range, 0);
    EXPECT_EQ(f->buf[0], nullptr);
    // With no buffer there is nothing the frame owns, so it does not count as writable.
    EXPECT_EQ(frame_is_writable(f.get()), 0);
}

// One request and the bytes per row expected for each plane, with 0 for a plane that does not
// exist.
struct LayoutCase {
    int fmt, width, height, align;
    int linesize[4];
};

TEST(FrameGetBuffer, VideoLayouts)
{
    // A 100-wide YUV420P row takes 128 bytes at alignment 32, and its 50-wide chroma takes 64;
    // alignment 1 leaves 100 and 50. Ten RGB24 pixels are 30 bytes, yet the row is 48: that is 16
    // whole pixels of 3 bytes, whereas 32 would end inside a pixel. NV12 at width 33 has 17 chroma
    // pairs, 34 bytes, padded to 64.
    const LayoutCase cases[] = {
        {PIX_FMT_GRAY, 1, 1, 32, {32, 0, 0, 0}},
        {PIX_FMT_YUV420P, 100, 50, 32, {128, 64, 64, 0}},
        {PIX_FMT_YUV420P, 100, 50, 64, {128, 64, 64, 0}},
        {PIX_FMT_YUV420P, 100, 50, 1, {100, 50, 50, 0}},
        {PIX_FMT_RGB24, 10, 3, 16, {48, 0, 0, 0}},
        {PIX_FMT_NV12, 33, 17, 32, {64, 64, 0, 0}},
        {PIX_FMT_PAL8, 20, 2, 32, {32, 4, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fmt << " " << c.width << "x" << c.height << " @" << c.align);
        FramePtr f = make_video(c.fmt, c.width, c.height, c.align);
        ASSERT_NE(f->buf[0], nullptr);
        // A picture has a single block for its planes, unlike planar audio, which gets one buffer
        // per channel.
        EXPECT_EQ(f->buf[1], nullptr);
        EXPECT_EQ(f->extended_data, f->data);
        const BufferRef *block = f->buf[0];
        const uintptr_t end = addr(block->data) + block->size;
        // Carries the end of the previous plane, so each plane must start at or after it and none
        // can overlap.
        uintptr_t prev_end = addr(block->data);
        for (int i = 0; i < 4; i++) {
            // The palette is a table and not rows of pixels, so its line size is not compared.
            if (c.fmt != PIX_FMT_PAL8 || i != 1) {
                EXPECT_EQ(f->linesize[i], c.linesize[i]) << "plane " << i;
            }
            if (!f->data[i])
                continue;
            EXPECT_EQ(addr(f->data[i]) % c.align, 0u) << "plane " << i;
            EXPECT_GE(addr(f->data[i]), prev_end) << "plane " << i;
            EXPECT_EQ(frame_get_plane_buffer(f.get(), i), block);
            // Rows cover the padded height: 32 rows (subsampled for chroma), or the palette.
            const bool palette = c.fmt == PIX_FMT_PAL8 && i == 1;
            const int chroma_rows = c.fmt == PIX_FMT_GRAY || c.fmt == PIX_FMT_RGB24 ? 32 : 16;
            // A palette is 256 entries of 4 bytes. For YUV420P at 100x50 and alignment 32, luma
            // counts 128 * 32 = 4096 bytes and each chroma plane 64 * 16 = 1024.
            const size_t bytes = palette ? 1024 : size_t(f->linesize[i]) * (i ? chroma_rows : 32);
            prev_end = addr(f->data[i]) + bytes;
            EXPECT_LE(prev_end, end) << "plane " << i;
        }
        // Asking for a plane past the last one gives null and not the shared block.
        EXPECT_EQ(frame_get_plane_buffer(f.get(), 4), nullptr);
        EXPECT_EQ(frame_is_writable(f.get()), 1);
    }
}

TEST(FrameGetBuffer, RejectsBadRequestsAndLeavesTheFrame)
{
    // Zero and INT_MIN matter here because both pass the usual n & (n - 1) test for a power of
    // two, so the sign and zero need their own check. 3 and 48 are positive but not powers of two.
    for (int align : {0, -32, 3, 48, INT_MIN}) {
        FramePtr f(frame_alloc());
        f->format = PIX_FMT_YUV420P;
        // The picture itself is valid, so only the alignment can cause the error.
        f->width = f->height = 16;
        EXPECT_EQ(frame_get_buffer(f.get(), align), -EINVAL) << align;
        EXPECT_EQ(f->format, PIX_FMT_YUV420P);
        EXPECT_EQ(f->buf[0], nullptr);
    }
    // Each row breaks one requirement of an otherwise plausible request. INT_MAX by INT_MAX has a
    // byte count far beyond an int, so the size must be checked before it is used.
    struct {
        int fmt, w, h, samples;
    } const bad[] = {
        {-1, 16, 16, 0},             // no format
        {PIX_FMT_YUV420P, 0, 16, 0}, // neither video nor audio
        {9999, 16, 16, 0},           // no descriptor
        {PIX_FMT_GRAY, INT_MAX, INT_MAX, 0},
        {SAMPLE_FMT_S16, 0, 0, 10}, // audio without a layout
    };
    for (const auto &b : bad) {
        FramePtr f(frame_alloc());
        f->format = b.fmt;
        f->width = b.w;
        f->height = b.h;
        f->nb_samples = b.samples;
        EXPECT_EQ(frame_get_buffer(f.get(), 32), -EINVAL) << b.fmt;
        EXPECT_EQ(f->buf[0], nullptr);
    }
}

TEST(FrameGetBuffer, OutOfMemoryLeavesNothingAllocated)
{
    // The limit applies outside this frame too, so it is saved and put back straight after the
    // failing call, before another frame is allocated or another test runs.
    const size_t old = get_max_alloc();
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_YUV420P;
    // 256 * 256 is 65536 luma bytes, well over the 4096 allowed below.
    f->width = f->height = 256;
    f->pts = 3;
    set_max_alloc(4096);
    EXPECT_EQ(frame_get_buffer(f.get(), 32), -ENOMEM);
    set_max_alloc(old);
    EXPECT_EQ(f->buf[0], nullptr);
    EXPECT_EQ(f->data[0], nullptr);
    EXPECT_EQ(f->linesize[0], 0);
    EXPECT_EQ(f->pts, 3); // the first allocation failed: nothing else changed
    // Audio fails after its first plane: the frame is emptied.
    FramePtr a(frame_alloc());
    a->format = SAMPLE_FMT_FLTP;
    // Each plane needs at least 1000 * 4 = 4000 bytes, while ten plane pointers take 80 bytes with
    // 8-byte pointers. The failure therefore comes when some state is already set up.
    a->nb_samples = 1000;
    layout_default(&a->ch_layout, 10);
    set_max_alloc(128); // the pointer arrays fit, a plane does not
    EXPECT_EQ(frame_get_buffer(a.get(), 32), -ENOMEM);
    set_max_alloc(old);
    EXPECT_EQ(a->buf[0], nullptr);
    EXPECT_EQ(a->extended_data, a->data);
    // Unlike the video case above, the frame is back in its default state, so a caller has to set
    // the format again before retrying.
    EXPECT_EQ(a->format, -1);
}

TEST(FrameGetBuffer, KeepsPresetLineSizes)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_GRAY;
    f->width = 10;
    f->height = 4;
    // Ten gray pixels would otherwise give a row of 32 bytes. A line size already set by the
    // caller is kept.
    f->linesize[0] = 96;
    ASSERT_EQ(frame_get_buffer(f.get(), 32), 0);
    EXPECT_EQ(f->linesize[0], 96);
}

TEST(FrameGetBuffer, AudioBeyondEightPlanes)
{
    // Planar float with ten channels needs ten planes, two more than the fixed arrays hold. The
    // first eight buffers go to buf and the last two to extended_buf, while extended_data becomes
    // a separate array listing all ten.
    FramePtr f = make_audio(SAMPLE_FMT_FLTP, 10, 100);
    ASSERT_NE(f->extended_data, f->data);
    for (int i = 0; i < 8; i++) {
        EXPECT_NE(f->buf[i], nullptr);
        EXPECT_EQ(f->data[i], f->extended_data[i]);
    }
    ASSERT_EQ(f->nb_extended_buf, 2);
    for (int i = 0; i < 10; i++) {
        ASSERT_NE(f->extended_data[i], nullptr);
        EXPECT_EQ(addr(f->extended_data[i]) % 32, 0u);
        const BufferRef *owner = frame_get_plane_buffer(f.get(), i);
        // Plane 9, for example, belongs to extended_buf[1].
        EXPECT_EQ(owner, i < 8 ? f->buf[i] : f->extended_buf[i - 8]);
        EXPECT_GE(owner->size, size_t(f->linesize[0]));
    }
    // 100 samples of 4 bytes is 400, and padding may add to it. For audio only linesize[0] is
    // used, as the size of each plane.
    EXPECT_GE(f->linesize[0], 400);
    EXPECT_EQ(frame_get_plane_buffer(f.get(), 10), nullptr);

    // Interleaved samples need one plane whatever the channel count: 7 samples * 2 channels * 2
    // bytes = 28.
    FramePtr packed = make_audio(SAMPLE_FMT_S16, 2, 7);
    EXPECT_EQ(packed->extended_data, packed->data);
    EXPECT_NE(packed->buf[0], nullptr);
    EXPECT_EQ(packed->buf[1], nullptr);
    EXPECT_GE(packed->linesize[0], 28);
    EXPECT_EQ(frame_get_plane_buffer(packed.get(), 1), nullptr);
}

// Gives plane i the value seed + i, so mixed-up planes show. The halved chroma sizes fit 4:2:0
// planar pictures with even dimensions, which is what the callers pass.
void fill(Frame *f, uint8_t seed)
{
    for (int i = 0; i < 4 && f->data[i]; i++)
        for (int y = 0; y < (i ? f->height / 2 : f->height); y++)
            memset(f->data[i] + y * f->linesize[i], seed + i, i ? f->width / 2 : f->width);
}

// Compares three 4:2:0 planes, taking the size from the first frame. Each side steps by its own
// line size, so the two may be padded differently, but the second must be at least as large.
bool same_picture(const Frame *a, const Frame *b)
{
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < (i ? a->height / 2 : a->height); y++)
            if (memcmp(a->data[i] + y * a->linesize[i], b->data[i] + y * b->linesize[i],
                       i ? a->width / 2 : a->width))
                return false;
    return true;
}

TEST(Frame, RefCloneAndWritability)
{
    FramePtr a = make_video(PIX_FMT_YUV420P, 64, 32);
    fill(a.get(), 10);
    a->pts = 77;
    a->opaque_ref = buffer_allocz(8);
    // This is a refcounted object and not a BufferRef. Holders share one pointer, so it is
    // compared directly below, while buffers are compared through their inner buffer field.
    a->private_ref = refobj_alloc(16);
    FrameSideData *sd = frame_new_side_data(a.get(), FRAME_DATA_AFD, 1);
    ASSERT_NE(sd, nullptr);
    FramePtr b(frame_clone(a.get()));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->nb_side_data, 1);
    EXPECT_EQ(b->side_data[0]->buf->buffer, sd->buf->buffer); // references share side data
    EXPECT_EQ(b->data[0], a->data[0]);
    EXPECT_EQ(b->pts, 77);
    EXPECT_EQ(b->opaque_ref->buffer, a->opaque_ref->buffer);
    EXPECT_EQ(b->private_ref, a->private_ref);
    // Two frames now refer to the same pixels, so writing through either would change the other.
    EXPECT_EQ(frame_is_writable(a.get()), 0);

    // The block is shared, so b gets a fresh copy and gives up its reference. That leaves a as the
    // sole owner, which is why a is writable again below without a call of its own.
    ASSERT_EQ(frame_make_writable(b.get()), 0);
    EXPECT_NE(b->data[0], a->data[0]);
    EXPECT_TRUE(same_picture(a.get(), b.get()));
    EXPECT_EQ(b->pts, 77);
    EXPECT_EQ(frame_is_writable(a.get()), 1);
    EXPECT_EQ(frame_is_writable(b.get()), 1);

    frame_unref(a.get());
    EXPECT_EQ(a->buf[0], nullptr);
    EXPECT_EQ(a->private_ref, nullptr);
    EXPECT_EQ(a->format, -1);
    // Unreferencing a dropped its share of the object, leaving b as the only holder.
    EXPECT_EQ(refobj_is_writable(b->private_ref), 1);
}

TEST(Frame, MakeWritableFailureLeavesTheFrame)
{
    // A tiled picture has no generic layout to copy into.
    FramePtr a(frame_alloc());
    a->format = PIX_FMT_SAND128;
    a->width = 64;
    a->height = 16;
    // 64 bytes by 16 luma rows plus 8 chroma rows is 1536 bytes; the chroma starts at 1024.
    a->buf[0] = buffer_allocz(64 * 24);
    a->data[0] = a->buf[0]->data;
    a->data[1] = a->data[0] + 64 * 16;
    a->linesize[0] = a->linesize[1] = 64;
    // The clone makes the buffer shared. Without it the frame would already be writable and
    // nothing would be copied.
    FramePtr b(frame_clone(a.get()));
    ASSERT_NE(b, nullptr);
    EXPECT_LT(frame_make_writable(b.get()), 0);
    // The original reference is given up only once a copy exists, so the failed call leaves b
    // usable.
    EXPECT_EQ(b->data[0], a->data[0]);
    EXPECT_EQ(b->buf[0]->buffer, a->buf[0]->buffer);
    EXPECT_EQ(b->width, 64);
}

TEST(Frame, RefOfAFrameWithoutDataCopiesItsProperties)
{
    FramePtr src(frame_alloc());
    src->pts = 12;
    src->opaque_ref = buffer_allocz(1);
    FramePtr dst(frame_alloc());
    // There is no picture to share, which is not an error: the properties and the opaque reference
    // are still taken over.
    ASSERT_EQ(frame_ref(dst.get(), src.get()), 0);
    EXPECT_EQ(dst->pts, 12);
    EXPECT_EQ(dst->buf[0], nullptr);
    EXPECT_EQ(dst->opaque_ref->buffer, src->opaque_ref->buffer);
}

TEST(Frame, RefOfUncountedDataMakesAnOwnedCopy)
{
    // These arrays belong to no BufferRef, so the frame neither counts nor frees them. Static
    // storage keeps them valid for as long as the frames point at them.
    static uint8_t y[16 * 8], u[8 * 4], v[8 * 4];
    memset(y, 1, sizeof(y));
    memset(u, 2, sizeof(u));
    memset(v, 3, sizeof(v));
    FramePtr src(frame_alloc());
    src->format = PIX_FMT_YUV420P;
    src->width = 16;
    src->height = 8;
    src->data[0] = y;
    src->data[1] = u;
    src->data[2] = v;
    src->linesize[0] = 16;
    src->linesize[1] = src->linesize[2] = 8;
    FramePtr dst(frame_alloc());
    // With no count to raise, sharing could not keep the pixels alive. The result is a new
    // writable block with the same picture.
    ASSERT_EQ(frame_ref(dst.get(), src.get()), 0);
    ASSERT_NE(dst->buf[0], nullptr);
    EXPECT_NE(dst->data[0], y);
    EXPECT_EQ(frame_is_writable(dst.get()), 1);
    EXPECT_TRUE(same_picture(src.get(), dst.get()));

    // frame_replace takes the same road.
    FramePtr other = make_video(PIX_FMT_GRAY, 4, 4);
    // The destination starts as a 4x4 gray picture, so its old format and buffer must give way to
    // those of the source.
    ASSERT_EQ(frame_replace(other.get(), src.get()), 0);
    EXPECT_EQ(other->format, PIX_FMT_YUV420P);
    EXPECT_TRUE(same_picture(src.get(), other.get()));
}

TEST(Frame, ReplaceReusesReferencesToTheSameBlocks)
{
    FramePtr a = make_audio(SAMPLE_FMT_FLTP, 10, 16);
    FramePtr b(frame_alloc());
    ASSERT_EQ(frame_replace(b.get(), a.get()), 0);
    // Remembers the reference object itself, to tell a kept reference from one released and taken
    // again; the count would be 2 either way.
    BufferRef *record = b->buf[0];
    EXPECT_EQ(av_buffer_get_ref_count(a->buf[0]), 2);
    ASSERT_EQ(frame_replace(b.get(), a.get()), 0);
    EXPECT_EQ(b->buf[0], record); // same block: the reference is kept
    EXPECT_EQ(av_buffer_get_ref_count(a->buf[0]), 2);
    EXPECT_EQ(b->nb_extended_buf, 2);
    // The pointer list is private to each frame although the planes it names are shared. If both
    // used one array, freeing one frame would leave the other with a dangling list.
    EXPECT_NE(b->extended_data, a->extended_data);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(b->extended_data[i], a->extended_data[i]);
    // Replacing a frame with itself is refused, as releasing the old content would destroy the
    // source.
    EXPECT_EQ(frame_replace(b.get(), b.get()), -EINVAL);

    // Replacing with a frame of fewer planes drops the extra references.
    FramePtr stereo = make_audio(SAMPLE_FMT_FLTP, 2, 16);
    ASSERT_EQ(frame_replace(b.get(), stereo.get()), 0);
    EXPECT_EQ(b->nb_extended_buf, 0);
    EXPECT_EQ(b->extended_buf, nullptr);
    EXPECT_EQ(b->extended_data, b->data);
    // b has let go of the ten-plane audio, so a is the only holder again.
    EXPECT_EQ(av_buffer_get_ref_count(a->buf[0]), 1);
}

TEST(Frame, MoveRefRepointsExtendedData)
{
    FramePtr a = make_video(PIX_FMT_GRAY, 8, 8);
    uint8_t *plane = a->data[0];
    FramePtr b(frame_alloc());
    // A plain copy of the fields would leave b->extended_data pointing at the array inside a. It
    // has to be redirected to b's own array, and a returns to its default state.
    frame_move_ref(b.get(), a.get());
    EXPECT_EQ(b->extended_data, b->data);
    EXPECT_EQ(b->data[0], plane);
    EXPECT_EQ(a->buf[0], nullptr);
    EXPECT_EQ(a->extended_data, a->data);
}

TEST(Frame, CopyPropsDropsPanScanBetweenSizes)
{
    // Pan-scan data describes a region of a picture of one size, so it is kept for the 16x16
    // target and dropped for the 8x16 one. The display matrix goes to both.
    FramePtr src = make_video(PIX_FMT_GRAY, 16, 16);
    FrameSideData *pan = frame_new_side_data(src.get(), FRAME_DATA_PANSCAN, 4);
    FrameSideData *dm = frame_new_side_data(src.get(), FRAME_DATA_DISPLAYMATRIX, 36);
    ASSERT_TRUE(pan && dm);
    memset(dm->data, 9, 36);
    dict_set(&dm->metadata, "rotate", "90", 0);
    dict_set(&src->metadata, "title", "t", 0);
    src->crop_left = 2;
    src->alpha_mode = 2;

    FramePtr same = make_video(PIX_FMT_GRAY, 16, 16);
    ASSERT_EQ(frame_copy_props(same.get(), src.get()), 0);
    EXPECT_EQ(same->nb_side_data, 2);

    FramePtr other = make_video(PIX_FMT_GRAY, 8, 16);
    ASSERT_EQ(frame_copy_props(other.get(), src.get()), 0);
    ASSERT_EQ(other->nb_side_data, 1);
    const FrameSideData *copy = frame_get_side_data(other.get(), FRAME_DATA_DISPLAYMATRIX);
    ASSERT_NE(copy, nullptr);
    // Copying properties duplicates side data, whereas a clone shares the buffer, as the clone
    // test shows.
    EXPECT_NE(copy->data, dm->data); // its own bytes
    // Index 35 is the last of the 36 bytes, so the whole entry was copied.
    EXPECT_EQ(copy->data[35], 9);
    EXPECT_STREQ(dict_get(copy->metadata, "rotate", nullptr, 0)->value, "90");
    EXPECT_STREQ(dict_get(other->metadata, "title", nullptr, 0)->value, "t");
    EXPECT_EQ(other->crop_left, 2u);
    EXPECT_EQ(other->alpha_mode, 2);
}

TEST(Frame, SideDataOfFrames)
{
    FramePtr f(frame_alloc());
    // Entries of this type may repeat: the second call adds one and does not replace the first.
    EXPECT_NE(frame_new_side_data(f.get(), FRAME_DATA_SEI_UNREGISTERED, 4), nullptr);
    EXPECT_NE(frame_new_side_data(f.get(), FRAME_DATA_SEI_UNREGISTERED, 4), nullptr);
    BufferRef *buf = buffer_allocz(2);
    FrameSideData *entry = frame_new_side_data_from_buf(f.get(), FRAME_DATA_VIEW_ID, buf);
    ASSERT_NE(entry, nullptr);
    // The entry takes over the reference it is given, so the test does not release buf.
    EXPECT_EQ(entry->buf, buf);
    EXPECT_EQ(f->nb_side_data, 3);
    // Removal takes out both entries of the type, 3 down to 1. The remaining entry keeps its
    // address, so the pointer held above is still valid.
    frame_remove_side_data(f.get(), FRAME_DATA_SEI_UNREGISTERED);
    EXPECT_EQ(f->nb_side_data, 1);
    EXPECT_EQ(frame_get_side_data(f.get(), FRAME_DATA_VIEW_ID), entry);
}

TEST(Frame, CopyChecksFormatsAndSizes)
{
    FramePtr big = make_video(PIX_FMT_YUV420P, 32, 32);
    FramePtr small = make_video(PIX_FMT_YUV420P, 16, 16);
    FramePtr gray = make_video(PIX_FMT_GRAY, 32, 32);
    fill(small.get(), 40);
    // The destination may be larger than the source but not smaller.
    EXPECT_EQ(frame_copy(small.get(), big.get()), -EINVAL);
    EXPECT_EQ(frame_copy(gray.get(), big.get()), -EINVAL);
    ASSERT_EQ(frame_copy(big.get(), small.get()), 0);
    // Column 15 is the last luma pixel of the 16-wide source, and column 7 the last of its 8-wide
    // chroma, which fill set to 40 + 1.
    EXPECT_EQ(big->data[0][15], 40);
    EXPECT_EQ(big->data[1][7], 41);

    FramePtr a = make_audio(SAMPLE_FMT_S16, 2, 8);
    FramePtr b = make_audio(SAMPLE_FMT_S16, 2, 8);
    FramePtr c = make_audio(SAMPLE_FMT_S16, 1, 8);
    // 8 samples * 2 channels * 2 bytes = 32 bytes.
    memset(a->data[0], 5, 32);
    ASSERT_EQ(frame_copy(b.get(), a.get()), 0);
    EXPECT_EQ(b->data[0][31], 5);
    EXPECT_EQ(frame_copy(c.get(), a.get()), -EINVAL);
}

// Crop amounts for a 128x32 picture, with the size expected afterwards and the number of bytes by
// which the first two plane pointers move.
struct CropCase {
    const char *what;
    int fmt;
    size_t top, bottom, left, right;
    int flags;
    int result;
    int width, height;    // after
    int offset0, offset1; // data[0], data[1] moves
};

TEST(FrameCropping, Cases)
{
    // Adding 1 to this wraps to 0, so a sum of left and right would look like no crop. Likewise 32
    // minus (big - 2) wraps to 35. Each amount has to be checked without relying on such sums.
    const size_t big = SIZE_MAX;
    // The left crop moves plane pointers, so it is reduced until each plane stays 32-byte aligned.
    // A crop of 96 would move chroma by 48, so 64 is used, moving luma by 64 and chroma by 32. A
    // crop of 48 moves chroma by 24 and falls to 0. With two-byte samples, 16 pixels are 32 bytes
    // and survive. Right and bottom crops only shrink the size. In the case with top 2 and left
    // 64, luma moves 2 * 128 + 64 = 320 bytes.
    const CropCase cases[] = {
        {"small left crop dropped for alignment", PIX_FMT_YUV420P, 0, 0, 3, 2, 0, 0, 126, 32, 0, 0},
        {"unaligned keeps it", PIX_FMT_YUV420P, 0, 0, 3, 2, FRAME_CROP_UNALIGNED, 0, 123, 32, 3, 1},
        {"aligned left crop", PIX_FMT_YUV420P, 2, 0, 64, 0, 0, 0, 64, 30, 2 * 128 + 64, 64 + 32},
        {"left crop cut to what stays aligned", PIX_FMT_YUV420P, 0, 0, 96, 0, 0, 0, 64, 32, 64, 32},
        {"chroma would lose alignment", PIX_FMT_YUV420P, 0, 0, 48, 0, 0, 0, 128, 32, 0, 0},
        {"two-byte samples", PIX_FMT_GRAY16LE, 0, 0, 1, 0, 0, 0, 128, 32, 0, 0},
        {"two-byte samples at 16", PIX_FMT_GRAY16LE, 0, 0, 16, 0, 0, 0, 112, 32, 32, 0},
        {"bottom only", PIX_FMT_YUV420P, 0, 8, 0, 0, 0, 0, 128, 24, 0, 0},
        {"whole width", PIX_FMT_YUV420P, 0, 0, 64, 64, 0, -ERANGE, 128, 32, 0, 0},
        {"whole height", PIX_FMT_YUV420P, 16, 16, 0, 0, 0, -ERANGE, 128, 32, 0, 0},
        {"huge right does not wrap", PIX_FMT_YUV420P, 0, 0, 1, big, 0, -ERANGE, 128, 32, 0, 0},
        {"huge bottom does not wrap", PIX_FMT_YUV420P, 0, big - 2, 0, 0, 0, -ERANGE, 128, 32, 0, 0},
        {"INT_MAX left", PIX_FMT_YUV420P, 0, 0, INT_MAX, 0, 0, -ERANGE, 128, 32, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FramePtr f = make_video(c.fmt, 128, 32);
        uint8_t *d0 = f->data[0], *d1 = f->data[1];
        f->crop_top = c.top;
        f->crop_bottom = c.bottom;
        f->crop_left = c.left;
        f->crop_right = c.right;
        ASSERT_EQ(frame_apply_cropping(f.get(), c.flags), c.result);
        EXPECT_EQ(f->width, c.width);
        EXPECT_EQ(f->height, c.height);
        EXPECT_EQ(f->data[0] - d0, c.offset0);
        // Gray formats have no second plane, so there is no offset to take.
        if (d1) {
            EXPECT_EQ(f->data[1] - d1, c.offset1);
        }
        if (c.result == 0) {
            // Success clears the crop fields even when part of the left crop was dropped, so a
            // second call would not crop again.
            EXPECT_EQ(f->crop_left + f->crop_right + f->crop_top + f->crop_bottom, 0u);
            for (int i = 0; i < 4 && f->data[i] && !(c.flags & FRAME_CROP_UNALIGNED); i++)
                EXPECT_EQ(addr(f->data[i]) % 32, 0u) << i;
        }
    }
}

TEST(FrameCropping, TiledHardwareAndBadFrames)
{
    FramePtr f(frame_alloc());
    f->width = 64;
    f->height = 32;
    f->crop_left = 4;
    f->crop_right = 4;
    f->crop_bottom = 2;
    // A tiled picture cannot be cropped by moving a pointer, so the call succeeds and leaves both
    // size and crop fields alone.
    f->format = PIX_FMT_SAND128;
    EXPECT_EQ(frame_apply_cropping(f.get(), 0), 0);
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(f->crop_left, 4u);

    // A hardware surface has no plane pointers to move. Right and bottom come off the size, 64 - 4
    // and 32 - 2, while the left crop stays in its field for a later user of the surface.
    f->format = PIX_FMT_VAAPI;
    EXPECT_EQ(frame_apply_cropping(f.get(), 0), 0);
    EXPECT_EQ(f->width, 60);
    EXPECT_EQ(f->height, 30);
    EXPECT_EQ(f->crop_left, 4u);
    EXPECT_EQ(f->crop_right, 0u);
    EXPECT_EQ(f->crop_bottom, 0u);

    f->format = 9999;
    EXPECT_EQ(frame_apply_cropping(f.get(), 0), ERR_BUG);
    // The format is still unknown here, so -EINVAL shows that the size is checked before the
    // descriptor is looked up.
    f->width = 0;
    EXPECT_EQ(frame_apply_cropping(f.get(), 0), -EINVAL);
}

} // namespace
