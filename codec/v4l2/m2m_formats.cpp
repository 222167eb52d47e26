/*
 * Translates between the identifiers used by V4L2 and those used by the rest of the program. Codes
 * for pictures and for codecs share one table, searched linearly in both directions, while DRM
 * layer codes have a table of their own. Colour goes from the driver to a decoded frame through
 * colour_from_format and from an input frame to the driver through colour_of_frame. Nothing here
 * keeps state or calls the device, and an unknown value yields a "none" result instead of an
 * error.
 */
#include "codec/v4l2/m2m_formats.h"

#include "codec/codec_id.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::v4l2 {

namespace {

// The array size of five admits only literals of four characters plus the terminator, so a shorter
// code has to be padded, as "Y16 " is.
constexpr uint32_t fcc(const char (&t)[5]) { return fourcc(t); }

struct FormatEntry {
    int pix_fmt;  // -1 for a codec entry
    int codec_id; // CODEC_ID_RAWVIDEO for a picture entry
    uint32_t fourcc;
};

constexpr int RAW = CODEC_ID_RAWVIDEO;

// Lookup order matters: the first match wins in either direction.
constexpr FormatEntry kFormats[] = {
    {PIX_FMT_RGB555LE, RAW, fcc("RGBO")},
    {PIX_FMT_RGB555BE, RAW, fcc("RGBQ")},
    {PIX_FMT_RGB565LE, RAW, fcc("RGBP")},
    {PIX_FMT_RGB565BE, RAW, fcc("RGBR")},
    {PIX_FMT_BGR24, RAW, fcc("BGR3")},
    {PIX_FMT_RGB24, RAW, fcc("RGB3")},
    {PIX_FMT_BGR0, RAW, fcc("BGR4")},
    {PIX_FMT_0RGB, RAW, fcc("RGB4")},
    {PIX_FMT_BGR0, RAW, fcc("RX24")},
    {PIX_FMT_RGB0, RAW, fcc("XB24")},
    {PIX_FMT_0BGR, RAW, fcc("XR24")},
    {PIX_FMT_0RGB, RAW, fcc("BX24")},
    {PIX_FMT_BGRA, RAW, fcc("RA24")},
    {PIX_FMT_RGBA, RAW, fcc("AB24")},
    {PIX_FMT_ABGR, RAW, fcc("AR24")},
    {PIX_FMT_ARGB, RAW, fcc("BA24")},
    {PIX_FMT_GRAY, RAW, fcc("GREY")},
    {PIX_FMT_YUV420P, RAW, fcc("YU12")},
    {PIX_FMT_YUYV422, RAW, fcc("YUYV")},
    {PIX_FMT_UYVY422, RAW, fcc("UYVY")},
    {PIX_FMT_YUV422P, RAW, fcc("422P")},
    {PIX_FMT_YUV411P, RAW, fcc("411P")},
    {PIX_FMT_YUV410P, RAW, fcc("YUV9")},
    {PIX_FMT_YUV410P, RAW, fcc("YVU9")},
    {PIX_FMT_NV12, RAW, fcc("NV12")},
    {PIX_FMT_P010LE, RAW, fcc("P010")},
    {-1, CODEC_ID_MJPEG, fcc("MJPG")},
    {-1, CODEC_ID_MJPEG, fcc("JPEG")},
    {PIX_FMT_BAYER_BGGR8, RAW, fcc("BA81")},
    {PIX_FMT_BAYER_GBRG8, RAW, fcc("GBRG")},
    {PIX_FMT_BAYER_GRBG8, RAW, fcc("GRBG")},
    {PIX_FMT_BAYER_RGGB8, RAW, fcc("RGGB")},
    {PIX_FMT_GRAY16LE, RAW, fcc("Y16 ")},
    {PIX_FMT_NV12, RAW, fcc("NM12")},
    {PIX_FMT_NV21, RAW, fcc("NM21")},
    {PIX_FMT_YUV420P, RAW, fcc("YM12")},
    {PIX_FMT_NV16, RAW, fcc("NM16")},
    {-1, CODEC_ID_H263, fcc("H263")},
    {-1, CODEC_ID_H264, fcc("H264")},
    {-1, CODEC_ID_MPEG4, fcc("MPG4")},
    {-1, CODEC_ID_CPIA, fcc("CPIA")},
    {-1, CODEC_ID_DVVIDEO, fcc("dvsd")},
    {-1, CODEC_ID_MPEG1VIDEO, fcc("MPG1")},
    {-1, CODEC_ID_MPEG2VIDEO, fcc("MPG2")},
    {-1, CODEC_ID_VP8, fcc("VP80")},
    {-1, CODEC_ID_VP9, fcc("VP90")},
    {-1, CODEC_ID_HEVC, fcc("HEVC")},
    {-1, CODEC_ID_VC1, fcc("VC1G")},
    {-1, CODEC_ID_FWHT, fcc("FWHT")},
};

struct DrmLayerEntry {
    int pix_fmt;
    uint32_t fourcc;
};

// Kept apart from kFormats because the same letters can mean another layout: PIX_FMT_BGRA is
// "RA24" there and "AR24" here, and PIX_FMT_ABGR is the other way round. A code from one table
// must not be looked up in the other.
constexpr DrmLayerEntry kDrmLayers[] = {
    {PIX_FMT_YUV420P, fcc("YU12")}, {PIX_FMT_NV12, fcc("NV12")},  {PIX_FMT_NV21, fcc("NV21")},
    {PIX_FMT_YUYV422, fcc("YUYV")}, {PIX_FMT_RGB24, fcc("RG24")}, {PIX_FMT_BGR24, fcc("BG24")},
    {PIX_FMT_ARGB, fcc("BA24")},    {PIX_FMT_RGBA, fcc("AB24")},  {PIX_FMT_ABGR, fcc("RA24")},
    {PIX_FMT_BGRA, fcc("AR24")},    {PIX_FMT_0RGB, fcc("BX24")},  {PIX_FMT_RGB0, fcc("XB24")},
    {PIX_FMT_0BGR, fcc("RX24")},    {PIX_FMT_BGR0, fcc("XR24")},
};

} // namespace

// Steps through the codes of one pixel format when each result is passed back as `after`. For
// PIX_FMT_NV12 the calls give "NV12", then "NM12", then 0. An `after` that is not listed for this
// format also gives 0, because `passed` never becomes true.
uint32_t fourcc_of_pix_fmt(int pix_fmt, uint32_t after)
{
    bool passed = !after;
    for (const FormatEntry &e : kFormats) {
        if (e.codec_id != RAW || e.pix_fmt != pix_fmt)
            continue;
        if (passed)
            return e.fourcc;
        // Set on the entry equal to `after`, so the next entry of the same pixel format is the one
        // returned.
        passed = e.fourcc == after;
    }
    return 0;
}

uint32_t fourcc_of_codec(int codec_id)
{
    // The sign test keeps CODEC_ID_RAWVIDEO from matching the first picture entry. CODEC_ID_MJPEG
    // has two codes and gets "MJPG", the earlier one.
    for (const FormatEntry &e : kFormats)
        if (e.pix_fmt < 0 && e.codec_id == codec_id)
            return e.fourcc;
    return 0;
}

// Several codes can lead to one pixel format: "NV12" and "NM12" both give PIX_FMT_NV12, so the
// plane arrangement is lost and the code cannot be recovered from the result.
int pix_fmt_of_fourcc(uint32_t fourcc)
{
    for (const FormatEntry &e : kFormats)
        if (e.codec_id == RAW && e.fourcc == fourcc)
            return e.pix_fmt;
    return -1;
}

int codec_of_fourcc(uint32_t fourcc)
{
    for (const FormatEntry &e : kFormats)
        if (e.pix_fmt < 0 && e.fourcc == fourcc)
            return e.codec_id;
    return CODEC_ID_NONE;
}

uint32_t drm_layer_fourcc(int pix_fmt)
{
    for (const DrmLayerEntry &e : kDrmLayers)
        if (e.pix_fmt == pix_fmt)
            return e.fourcc;
    return 0;
}

FourccText fourcc_text(uint32_t fourcc)
{
    // Zeroing the struct supplies the terminator in the fifth byte.
    FourccText t{};
    for (int i = 0; i < 4; i++) {
        // The first character is in the lowest byte, so 0x3231564E reads "NV12". Bytes from 0x80
        // up become '.' whether char is signed (they fail c >= 32) or unsigned (they fail c <
        // 127).
        const auto c = char((fourcc >> (8 * i)) & 0xFF);
        t.text[i] = c >= 32 && c < 127 ? c : '.';
    }
    return t;
}

void colour_from_format(Frame *frame, uint32_t quantization, uint32_t ycbcr_enc, uint32_t colorspace,
                        uint32_t xfer_func)
{
    frame->color_range = quantization == V4L2_QUANTIZATION_FULL_RANGE ? 2
                         : quantization == V4L2_QUANTIZATION_LIM_RANGE ? 1
                                                                       : 0;

    int primaries;
    // The Y'CbCr encoding has priority here and the colour space is only the fallback.
    // V4L2_YCBCR_ENC_709 therefore gives 1 even when the colour space is V4L2_COLORSPACE_BT2020.
    switch (ycbcr_enc) {
    case V4L2_YCBCR_ENC_601:
    case V4L2_YCBCR_ENC_XV601: primaries = 4; break;
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: primaries = 1; break;
    default:
        switch (colorspace) {
        case V4L2_COLORSPACE_SMPTE170M: primaries = 6; break;
        case V4L2_COLORSPACE_SMPTE240M: primaries = 7; break;
        case V4L2_COLORSPACE_470_SYSTEM_BG: primaries = 5; break;
        case V4L2_COLORSPACE_BT2020: primaries = 9; break;
        default: primaries = 2; break;
        }
    }
    frame->color_primaries = primaries;

    int trc;
    // An explicit transfer function wins; otherwise the colour space decides, and after that the
    // two XV encodings give 12.
    switch (xfer_func) {
    case V4L2_XFER_FUNC_709: trc = 1; break;
    case V4L2_XFER_FUNC_SRGB: trc = 13; break;
    case V4L2_XFER_FUNC_SMPTE240M: trc = 7; break;
    case V4L2_XFER_FUNC_NONE: trc = 8; break;
    case V4L2_XFER_FUNC_SMPTE2084: trc = 16; break;
    default:
        switch (colorspace) {
        case V4L2_COLORSPACE_SMPTE170M: trc = 6; break;
        case V4L2_COLORSPACE_SMPTE240M: trc = 7; break;
        case V4L2_COLORSPACE_470_SYSTEM_M: trc = 4; break;
        case V4L2_COLORSPACE_470_SYSTEM_BG: trc = 5; break;
        default:
            trc = ycbcr_enc == V4L2_YCBCR_ENC_XV601 || ycbcr_enc == V4L2_YCBCR_ENC_XV709 ? 12 : 2;
        }
    }
    frame->color_trc = trc;

    int matrix;
    // The matrix follows the colour space; the encoding matters only for BT.2020, where it
    // separates constant luminance (10) from the rest (9).
    switch (colorspace) {
    case V4L2_COLORSPACE_SMPTE170M: matrix = 6; break;
    case V4L2_COLORSPACE_SMPTE240M: matrix = 7; break;
    case V4L2_COLORSPACE_REC709: matrix = 1; break;
    case V4L2_COLORSPACE_470_SYSTEM_M: matrix = 4; break;
    case V4L2_COLORSPACE_470_SYSTEM_BG: matrix = 5; break;
    case V4L2_COLORSPACE_SRGB: matrix = 0; break;
    case V4L2_COLORSPACE_BT2020: matrix = ycbcr_enc == V4L2_YCBCR_ENC_BT2020_CONST_LUM ? 10 : 9; break;
    default: matrix = 2; break;
    }
    frame->colorspace = matrix;
}

// Primaries provide a first guess for encoding and colour space, and the frame's matrix then
// overrides the colour space where it has a case. With color_primaries 9 and colorspace 2 the
// switch falls to the default and the candidate 10 is used.
V4l2Colour colour_of_frame(const Frame *frame)
{
    static constexpr uint32_t kEncodingOfPrimaries[9] = {2, 0, 0, 1, 0, 0, 0, 0, 0};
    static constexpr uint32_t kColorspaceOfPrimaries[9] = {3, 0, 0, 5, 6, 1, 2, 0, 10};
    V4l2Colour c{};
    const int p = frame->color_primaries;
    uint32_t candidate = 0;
    // The tables start at primaries 1, hence the p - 1; values outside 1 to 9 leave both fields at
    // 0.
    if (p >= 1 && p <= 9) {
        c.ycbcr_enc = kEncodingOfPrimaries[p - 1];
        candidate = kColorspaceOfPrimaries[p - 1];
    }
    switch (frame->colorspace) {
    case 0: c.colorspace = 8; break;
    case 1: c.colorspace = 3; break;
    case 4: c.colorspace = 5; break;
    case 5: c.colorspace = 6; break;
    case 6: c.colorspace = 1; break;
    case 7: c.colorspace = 2; break;
    case 9: c.colorspace = 10; break;
    case 10:
        c.colorspace = 10;
        c.ycbcr_enc = 7;
        break;
    default: c.colorspace = candidate; break;
    }
    // The two sides number the ranges in opposite order, so 1 and 2 swap.
    c.quantization = frame->color_range == 1 ? 2 : frame->color_range == 2 ? 1 : 0;
    c.xfer_func = 0;
    return c;
}

} // namespace zm::v4l2
