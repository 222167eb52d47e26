// Stand-in codec, container, scaler and resampler classes for the routing tests.
#pragma once

#include "tools/cli/option_routing.h"
#include "util/opt/opt.h"

// b accepts video and audio while g is video only, which lets tests see media filtering. gray is a
// named constant tied to the flags option through the shared unit name.
inline const Option kTestCodecOptions[] = {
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
// Kept out of the codec table so that finding preset proves that child classes are searched.
inline const Option kTestPrivateOptions[] = {
    {"preset", "speed", 0, OPT_TYPE_STRING, {.str = nullptr}, 0, 0, OPTION_ENCODING | OPTION_VIDEO},
    {nullptr},
};
// flags repeats a codec option name, so one use has to reach both dictionaries; probesize exists
// only here.
inline const Option kTestFormatOptions[] = {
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
// sws_flags is accepted, whereas srcw is listed so that its refusal can be told apart from an
// unknown name.
inline const Option kTestScalerOptions[] = {
    {"sws_flags", "scaler flags", 0, OPT_TYPE_FLAGS, {.i64 = 0}, 0, 1e9, OPTION_VIDEO},
    {"srcw", "source width", 8, OPT_TYPE_INT, {.i64 = 0}, 0, 1e9, OPTION_VIDEO},
    {nullptr},
};
inline const Option kTestResamplerOptions[] = {
    {"dither_method", "dither", 0, OPT_TYPE_INT, {.i64 = 0}, 0, 9, OPTION_AUDIO},
    {nullptr},
};

// Reached through the codec class's iterator or passed directly as the private class of an
// encoder.
inline const Class kTestPrivateClass = {"testenc", nullptr, kTestPrivateOptions};

// Yields one child. The first call finds *iter null, stores a marker and returns the class; the
// next call sees the marker and returns null, which ends the walk.
inline const Class *test_codec_child(void **iter)
{
    if (*iter)
        return nullptr;
    *iter = const_cast<Class *>(&kTestPrivateClass);
    return &kTestPrivateClass;
}

// The last member is the child iterator; without it preset could not be found from the codec
// class.
inline const Class kTestCodecClass = {
    "CodecContext", nullptr, kTestCodecOptions, 0, 0, 0, CLASS_CATEGORY_ENCODER, nullptr,
    nullptr,          nullptr, test_codec_child};
inline const Class kTestFormatClass = {"FormatContext", nullptr, kTestFormatOptions};
inline const Class kTestScalerClass = {"SWScaler", nullptr, kTestScalerOptions};
inline const Class kTestResamplerClass = {"SWResampler", nullptr, kTestResamplerOptions};

// Fills all four slots so that each option family has a destination. Callers undo it with
// set_routing_classes(nullptr) when the test ends.
inline void install_test_routing()
{
    const RoutingClasses classes{&kTestCodecClass, &kTestFormatClass, &kTestScalerClass,
                                 &kTestResamplerClass};
    set_routing_classes(&classes);
}
