// The fields every record of the raw and PCM codecs fills the same way. They obtain their
// buffers themselves (raw_codec_buffers.h), so none declares direct rendering.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

constexpr Codec raw_codec_record(int type, int id, const char *name, const char *long_name,
                                 bool decoder, int priv_data_size)
{
    Codec c{};
    c.name = name;
    c.long_name = long_name;
    c.type = type;
    c.id = id;
    c.cb_type = decoder ? CODEC_CB_DECODE : CODEC_CB_ENCODE;
    c.is_decoder = decoder;
    c.priv_data_size = priv_data_size;
    return c;
}

} // namespace zm::detail
