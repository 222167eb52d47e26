// The V4L2 memory-to-memory codec records.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
extern const Codec h264_v4l2m2m_decoder;
extern const Codec hevc_v4l2m2m_decoder;
extern const Codec mpeg1_v4l2m2m_decoder;
extern const Codec mpeg2_v4l2m2m_decoder;
extern const Codec mpeg4_v4l2m2m_decoder;
extern const Codec h263_v4l2m2m_decoder;
extern const Codec vc1_v4l2m2m_decoder;
extern const Codec vp8_v4l2m2m_decoder;
extern const Codec vp9_v4l2m2m_decoder;
extern const Codec h264_v4l2m2m_encoder;
extern const Codec hevc_v4l2m2m_encoder;
extern const Codec mpeg4_v4l2m2m_encoder;
extern const Codec h263_v4l2m2m_encoder;
extern const Codec vp8_v4l2m2m_encoder;
// vicodec's FWHT, for the runs against the kernel's own drivers; not in the built-in list.
extern const Codec fwht_v4l2m2m_decoder;
extern const Codec fwht_v4l2m2m_encoder;
} // namespace zm::detail
