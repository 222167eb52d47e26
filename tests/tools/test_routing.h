// Stand-in codec, container, scaler and resampler classes for the routing tests.
#pragma once

#include "tools/option_routing.h"
#include "util/opt.h"

// The offsets follow the value sizes: b is 64 bits wide at 0, flags sits at 8 and g at 16. The
// gray constant belongs to flags through the shared unit name. Only g is restricted to encoding
// video, which the check for unused options relies on.
inline const AVOption kTestCodecOptions[] = {
    {"b",
     "bitrate",
     0,
     OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     1e18,
     OPTION_ENCODING | OPTION_VIDEO | OPTION_AUDIO},
    {"flags",
     "flags",
     8,
     OPT_TYPE_FLAGS,
     {.i64 = 0},
     0,
     1e9,
     OPTION_ENCODING | OPTION_DECODING | OPTION_VIDEO},
    {"gray", "gray", 0, OPT_TYPE_CONST, {.i64 = 1}, 0, 0, OPTION_VIDEO, "flags"},
    {"g", "gop size", 16, OPT_TYPE_INT, {.i64 = 12}, 0, 1e9, OPTION_ENCODING | OPTION_VIDEO},
    {nullptr},
};
inline const AVOption kTestPrivateOptions[] = {
    {"preset", "speed", 0, OPT_TYPE_STRING, {.str = nullptr}, 0, 0, OPTION_ENCODING | OPTION_VIDEO},
    {nullptr},
};
// flags appears here and in the codec table on purpose, so that one name belongs to two classes.
inline const AVOption kTestFormatOptions[] = {
    {"probesize", "probe size", 0, OPT_TYPE_INT64, {.i64 = 0}, 32, 1e18, OPTION_DECODING},
    {"flags",
     "format flags",
     8,
     OPT_TYPE_FLAGS,
     {.i64 = 0},
     0,
     1e9,
     OPTION_DECODING | OPTION_ENCODING},
    {nullptr},
};
inline const AVOption kTestScalerOptions[] = {
    {"sws_flags", "scaler flags", 0, OPT_TYPE_FLAGS, {.i64 = 0}, 0, 1e9, OPTION_VIDEO},
    {"srcw", "source width", 8, OPT_TYPE_INT, {.i64 = 0}, 0, 1e9, OPTION_VIDEO},
    {nullptr},
};
inline const AVOption kTestResamplerOptions[] = {
    {"dither_method", "dither", 0, OPT_TYPE_INT, {.i64 = 0}, 0, 9, OPTION_AUDIO},
    {nullptr},
};

inline const AVClass kTestPrivateClass = {"testenc", nullptr, kTestPrivateOptions};

// Walks a list of one: the first call finds *iter null, stores a marker and returns the private
// class; the second sees the marker and returns null, which ends the walk.
inline const AVClass *test_codec_child(void **iter)
{
    if (*iter)
        return nullptr;
    *iter = const_cast<AVClass *>(&kTestPrivateClass);
    return &kTestPrivateClass;
}

inline const AVClass kTestCodecClass = {
    "AVCodecContext", nullptr, kTestCodecOptions, 0, 0, 0, CLASS_CATEGORY_ENCODER, nullptr,
    nullptr,          nullptr, test_codec_child};
inline const AVClass kTestFormatClass = {"AVFormatContext", nullptr, kTestFormatOptions};
inline const AVClass kTestScalerClass = {"SWScaler", nullptr, kTestScalerOptions};
inline const AVClass kTestResamplerClass = {"SWResampler", nullptr, kTestResamplerOptions};

// Replaces process-wide state, so a test that calls this should call set_routing_classes(nullptr)
// when it ends, as the fixtures do.
inline void install_test_routing()
{
    const RoutingClasses classes{&kTestCodecClass, &kTestFormatClass, &kTestScalerClass,
                                 &kTestResamplerClass};
    set_routing_classes(&classes);
}
