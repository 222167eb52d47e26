// "hevc_v4l2request": the accelerator of the "hevc" decoder that submits its pictures to a
// stateless V4L2 decoder and returns them as "drm_prime" frames over the capture buffers.
#pragma once

#include "codec/codec.h"

extern const HWAccel hevc_v4l2request_hwaccel;
