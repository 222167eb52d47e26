// The description every test codec starts from; callers add their callbacks and the rest.
#pragma once

#include "codec/codec.h"

namespace zm::test {

constexpr Codec test_codec(const char *name, int type, int id, bool decoder, int caps,
                           unsigned cb_type)
{
    Codec c{};
    c.name = name;
    c.long_name = name;
    c.type = type;
    c.id = id;
    c.capabilities = caps;
    c.is_decoder = decoder;
    c.cb_type = cb_type;
    return c;
}

} // namespace zm::test
