// Owning handles for codec contexts, frames and packets in tests.
#pragma once

#include <memory>

#include "codec/codec_context.h"
#include "codec/packet.h"
#include "util/frame.h"

namespace zm::test {

struct ContextDeleter {
    // codec_context_free, like the other two free functions, wants the address of a pointer, so
    // the deleter passes that of its own parameter. unique_ptr skips the deleter when it holds
    // null.
    void operator()(DUVidezContext *ctx) const { codec_context_free(&ctx); }
};
using ContextPtr = std::unique_ptr<DUVidezContext, ContextDeleter>;

struct FrameDeleter {
    void operator()(DORadav *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<DORadav, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket *p) const { packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

} // namespace zm::test
