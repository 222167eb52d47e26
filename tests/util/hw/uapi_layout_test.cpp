// The device requests this build sends, with the sizes of their argument structures folded into
// their numbers. x86_64 and arm64 share the 64-bit layouts, so the emulated devices written on
// one serve the other: the same table must hold on both.
#include <gtest/gtest.h>

#include <drm.h>
#include <drm_mode.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <linux/media.h>
#include <linux/videodev2.h>

namespace {

struct Request {
    const char *name;
    unsigned long value, want;
};

#define REQUEST(name, want)                                                                        \
    {                                                                                              \
#name, static_cast < unsigned long>(name), want                                            \
    }
const Request kRequests[] = {
    REQUEST(VIDIOC_QUERYCAP, 0x80685600),
    REQUEST(VIDIOC_S_FMT, 0xc0d05605),
    REQUEST(VIDIOC_REQBUFS, 0xc0145608),
    REQUEST(VIDIOC_QUERYBUF, 0xc0585609),
    REQUEST(VIDIOC_QBUF, 0xc058560f),
    REQUEST(VIDIOC_DQBUF, 0xc0585611),
    REQUEST(VIDIOC_EXPBUF, 0xc0405610),
    REQUEST(VIDIOC_STREAMON, 0x40045612),
    REQUEST(VIDIOC_S_EXT_CTRLS, 0xc0205648),
    REQUEST(VIDIOC_DQEVENT, 0x80885659),
    REQUEST(VIDIOC_G_SELECTION, 0xc040565e),
    REQUEST(VIDIOC_ENCODER_CMD, 0xc028564d),
    REQUEST(VIDIOC_DECODER_CMD, 0xc0485660),
    REQUEST(MEDIA_IOC_REQUEST_ALLOC, 0x80047c05),
    REQUEST(MEDIA_REQUEST_IOC_QUEUE, 0x7c80),
    REQUEST(DMA_BUF_IOCTL_SYNC, 0x40086200),
    REQUEST(DMA_HEAP_IOCTL_ALLOC, 0xc0184800),
    REQUEST(DRM_IOCTL_MODE_ADDFB2, 0xc06864b8),
    REQUEST(DRM_IOCTL_MODE_SETPLANE, 0xc03064b7),
    REQUEST(DRM_IOCTL_PRIME_FD_TO_HANDLE, 0xc00c642e),
    REQUEST(DRM_IOCTL_MODE_CREATE_DUMB, 0xc02064b2),
    REQUEST(DRM_IOCTL_WAIT_VBLANK, 0xc018643a),
};
#undef REQUEST

TEST(UapiLayout, RequestNumbersAreThoseOfThe64BitLayout)
{
    for (const Request &r : kRequests)
        EXPECT_EQ(r.value, r.want) << r.name;
}

} // namespace
