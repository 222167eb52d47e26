/*
 * Passes whole frames through the packet interface without coding them. The encoder clones the
 * frame reference and stores the pointer to the clone as the packet's payload, in a buffer marked
 * with a private tag. The decoder checks that mark, reads the pointer back and takes a reference
 * of its own. The packet's buffer owns the clone, and its free callback releases it.
 */
#include "codec/wrapped/wrapped_frame.h"

#include <cstring>

#include "codec/codec_context.h"
#include "codec/external/config_lists.h"
#include "codec/packet/packet.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// The opaque value of every wrapping buffer: what tells a wrapped frame from payload bytes.
const char kWrapTag = 0;

// Free callback of the wrapping buffer: it releases the clone first, while the block that holds
// its pointer still exists. The pointer is copied out with memcpy because the block is plain
// bytes.
void free_wrapped(void *, uint8_t *data)
{
    Frame *frame;
    std::memcpy(&frame, data, sizeof frame);
    frame_free(&frame);
    mem_free(data);
}

int wrapped_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    int ret = wrapped_frame_wrap(pkt, frame);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Failed to wrap frame: %s\n", zm::err_str(ret).text);
        return ret;
    }
    // Each packet holds a complete picture and depends on no other, so each is a key packet.
    pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

int wrapped_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    const Frame *wrapped = wrapped_frame_of(pkt);
    if (!wrapped) {
        log_message(ctx, LOG_ERROR, "Packet does not carry a wrapped frame\n");
        return -EINVAL;
    }
    // The wrapped frame belongs to the packet, so the output takes its own reference and outlives
    // it.
    int ret = frame_ref(frame, wrapped);
    if (ret < 0)
        return ret;
    *got_frame = 1;
    // Reports the whole payload as consumed.
    return pkt->size;
}

// The display that reads these packets scans out DRM PRIME frames only; saying so lets the
// tool upload software pictures before they get here.
constexpr int kEncoderFormats[] = {PIX_FMT_DRM_PRIME, PIX_FMT_NONE};
using zm::detail::ConfigLists;
// The count of 1 leaves out the closing PIX_FMT_NONE.
constexpr ConfigLists kEncoderLists = {kEncoderFormats, 1, nullptr, 0, nullptr, 0, nullptr, 0};

int wrapped_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return zm::detail::config_lists_answer(kEncoderLists, kind, out, count);
}

// One builder serves both directions. cb_type has to agree with the cb member that is set, and
// only the encoder announces a format list.
constexpr Codec wrapped_record(bool decoder)
{
    Codec c{};
    c.name = "wrapped_frame";
    c.long_name = "wrapped frame";
    c.type = MEDIA_TYPE_VIDEO;
    c.id = CODEC_ID_WRAPPED_FRAME;
    c.cb_type = decoder ? CODEC_CB_DECODE : CODEC_CB_ENCODE;
    c.is_decoder = decoder;
    if (decoder)
        c.cb.decode = wrapped_decode;
    else
        c.cb.encode = wrapped_encode;
    if (!decoder)
        c.get_supported_config = wrapped_supported_config;
    return c;
}

} // namespace

int wrapped_frame_wrap(Packet *pkt, const Frame *frame)
{
    Frame *clone = frame_clone(frame);
    // The payload is the pointer itself, not the frame: 8 bytes on a 64-bit system, followed by
    // zeroed padding.
    auto *block = static_cast<uint8_t *>(mem_allocz(sizeof clone + PACKET_PADDING));
    BufferRef *buf = block ? buffer_create(block, sizeof clone + PACKET_PADDING, free_wrapped,
                                           const_cast<char *>(&kWrapTag), 0)
                           : nullptr;
    if (!clone || !buf) {
        frame_free(&clone);
        mem_free(block);
        return -ENOMEM;
    }
    std::memcpy(block, &clone, sizeof clone);
    pkt->buf = buf;
    pkt->data = block;
    // The size leaves out the padding and must equal sizeof(Frame *), or wrapped_frame_of refuses
    // the packet.
    pkt->size = int(sizeof clone);
    return 0;
}

// The tag is compared by address, so no payload content can imitate it. The data and size tests
// reject a packet that no longer covers exactly the wrapped pointer. The result is borrowed: it
// lasts only as long as the packet's buffer.
const Frame *wrapped_frame_of(const Packet *pkt)
{
    if (!pkt || !pkt->buf || buffer_get_opaque(pkt->buf) != &kWrapTag ||
        pkt->data != pkt->buf->data || pkt->size != int(sizeof(Frame *)))
        return nullptr;
    const Frame *frame;
    std::memcpy(&frame, pkt->data, sizeof frame);
    return frame;
}

namespace zm::detail {

const Codec wrapped_frame_encoder = wrapped_record(false);
const Codec wrapped_frame_decoder = wrapped_record(true);

} // namespace zm::detail
