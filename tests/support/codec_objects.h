// Owning handles for codec contexts, frames and packets in tests.
#pragma once

#include <memory>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "util/frame.h"

namespace zm::test {

// codec_context_free takes the address of a pointer, so it gets that of the by-value parameter and
// cannot reach the one unique_ptr stores. The frame and packet deleters below work the same way.
struct ContextDeleter {
    void operator()(CodecContext *ctx) const { codec_context_free(&ctx); }
};
using ContextPtr = std::unique_ptr<CodecContext, ContextDeleter>;

struct FrameDeleter {
    void operator()(Frame *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<Frame, FrameDeleter>;

struct PacketDeleter {
    void operator()(Packet *p) const { packet_free(&p); }
};
using PacketPtr = std::unique_ptr<Packet, PacketDeleter>;

} // namespace zm::test
