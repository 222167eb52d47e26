/*
 * Wraps the OpenH264 decoder object behind a plain handle and translates its results into
 * OpenH264Picture. Decoding and flushing share one translation step, so readiness and damage mean
 * the same for both. The planes of a returned picture are the library's memory and must be copied
 * before the next call on the handle.
 */
#include "codec/openh264/openh264_library.h"

#include <wels/codec_api.h>

#include <new>

namespace zm::detail {

struct OpenH264Decoder {
    ISVCDecoder *dec;
};

namespace {

void take_picture(DECODING_STATE state, unsigned char *planes[3], const SBufferInfo &info,
                  OpenH264Picture *pic)
{
    *pic = {};
    // Set even when no picture came out, because openh264_decode builds its return value from it.
    // A pending frame is not an error.
    pic->damaged = state != dsErrorFree && state != dsFramePending;
    // Status 1 means a picture is ready; otherwise sizes, planes and strides stay zero.
    if (info.iBufferStatus != 1)
        return;
    const SSysMEMBuffer &buf = info.UsrData.sSystemBuffer;
    pic->ready = true;
    pic->width = buf.iWidth;
    pic->height = buf.iHeight;
    for (int i = 0; i < 3; i++)
        pic->planes[i] = planes[i];
    pic->strides[0] = buf.iStride[0];
    pic->strides[1] = buf.iStride[1];
    pic->timestamp = info.uiOutYuvTimeStamp;
}

} // namespace

OpenH264Decoder *openh264_open()
{
    ISVCDecoder *dec = nullptr;
    if (WelsCreateDecoder(&dec) != 0 || !dec)
        return nullptr;
    int level = WELS_LOG_QUIET;
    dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
    SDecodingParam param = {};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
    // Conceal damaged slices from the previous picture rather than failing whole pictures.
    param.eEcActiveIdc = ERROR_CON_SLICE_MV_COPY_CROSS_IDR_FREEZE_RES_CHANGE;
    // Failure paths undo just what succeeded: here only creation, below also the initialization.
    if (dec->Initialize(&param) != 0) {
        WelsDestroyDecoder(dec);
        return nullptr;
    }
    auto *out = new (std::nothrow) OpenH264Decoder{dec};
    if (!out) {
        dec->Uninitialize();
        WelsDestroyDecoder(dec);
    }
    return out;
}

void openh264_close(OpenH264Decoder *dec)
{
    if (!dec)
        return;
    dec->dec->Uninitialize();
    WelsDestroyDecoder(dec->dec);
    delete dec;
}

bool openh264_decode(OpenH264Decoder *dec, const uint8_t *data, int size, uint64_t timestamp,
                     OpenH264Picture *pic)
{
    unsigned char *planes[3] = {};
    SBufferInfo info = {};
    info.uiInBsTimeStamp = timestamp;
    const DECODING_STATE state = dec->dec->DecodeFrameNoDelay(data, size, planes, &info);
    take_picture(state, planes, info, pic);
    // An error with a concealed picture gives true, as does clean input that yields no picture
    // yet; an error alone gives false.
    return pic->ready || !pic->damaged;
}

void openh264_flush(OpenH264Decoder *dec, OpenH264Picture *pic)
{
    unsigned char *planes[3] = {};
    SBufferInfo info = {};
    const DECODING_STATE state = dec->dec->FlushFrame(planes, &info);
    take_picture(state, planes, info, pic);
}

} // namespace zm::detail
