// The parts every record over a codec library fills the same way: its close runs after a failed
// init (libraries leave state behind), decoders draw frames from the pipeline, encoders hold
// samples or pictures back and are drained.
#pragma once

#include "codec/codec.h"
#include "codec/raw/raw_codec_record.h"

namespace zm::detail {

// init and close of records that keep no state between calls.
inline int library_stateless(CodecContext *)
{
    return 0;
}

struct LibraryCallbacks {
    int (*init)(CodecContext *ctx);
    int (*close)(CodecContext *ctx);
    void (*flush)(CodecContext *ctx); // or null
};

constexpr Codec library_decoder(int type, int id, const char *name, const char *long_name,
                                int priv_data_size, LibraryCallbacks cbs,
                                int (*decode)(CodecContext *, Frame *, int *, Packet *))
{
    Codec c = raw_codec_record(type, id, name, long_name, true, priv_data_size);
    c.capabilities = CODEC_CAP_DR1;
    c.caps_internal = CODEC_CAP_INTERNAL_INIT_CLEANUP;
    c.init = cbs.init;
    c.close = cbs.close;
    c.flush = cbs.flush;
    c.cb.decode = decode;
    return c;
}

constexpr Codec library_encoder(int type, int id, const char *name, const char *long_name,
                                int priv_data_size, const Class *priv_class, LibraryCallbacks cbs,
                                int (*encode)(CodecContext *, Packet *, const Frame *, int *))
{
    Codec c = raw_codec_record(type, id, name, long_name, false, priv_data_size);
    c.capabilities = CODEC_CAP_DELAY;
    c.caps_internal = CODEC_CAP_INTERNAL_INIT_CLEANUP;
    c.priv_class = priv_class;
    c.init = cbs.init;
    c.close = cbs.close;
    c.flush = cbs.flush;
    c.cb.encode = encode;
    return c;
}

// Video encoders whose libraries choose rate, key-frame distance, B-frames and quantiser range
// from their presets: the generic options stay unset unless the user gives them.
inline constexpr CodecDefault LIBRARY_VIDEO_DEFAULTS[] = {
    {"b", "0"}, {"bf", "-1"}, {"g", "-1"}, {"qmin", "-1"}, {"qmax", "-1"}, {nullptr, nullptr},
};

} // namespace zm::detail
