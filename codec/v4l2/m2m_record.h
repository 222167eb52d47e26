// What every memory-to-memory codec record and its private class share.
#pragma once

#include "codec/codec.h"
#include "codec/private_class.h"
#include "util/class.h"

namespace zm::v4l2 {

// The fields decoders and encoders fill alike.
constexpr Codec base_record(const char *name, const char *long_name, int id, const Class *cls)
{
    Codec c{};
    c.name = name;
    c.long_name = long_name;
    c.type = MEDIA_TYPE_VIDEO;
    c.id = id;
    c.priv_class = cls;
    c.caps_internal = CODEC_CAP_INTERNAL_INIT_CLEANUP;
    c.wrapper_name = "v4l2m2m";
    return c;
}

} // namespace zm::v4l2
