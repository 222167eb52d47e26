/*
 * Feeds H.264 packets to the OpenH264 wrapper as start-code data and returns the decoded pictures
 * as YUV 4:2:0 frames. Each picture is copied into a frame and passes through one queue; a decode
 * call hands out at most one frame from its front, so order holds even when one packet releases
 * several. When a packet brings a changed sequence parameter set, the pictures the library still
 * holds are queued before that packet is decoded. A seek empties both the library and the queue
 * but keeps the recorded parameter set.
 */
#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/nal_units.h"
#include "codec/external/video_output.h"
#include "codec/h2645/nal.h"
#include "codec/openh264/openh264_codecs.h"
#include "codec/openh264/openh264_library.h"
#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

struct OpenH264State {
    OpenH264Decoder *dec;
    // Set from the avcC header while init runs; decode_packet reads it to decide whether a packet
    // must be converted.
    int length_size; // of MP4-style packets; 0 for start-code packets
    // Holds the latest start-code conversion. The next conversion overwrites it, so pointers into
    // it last only for the current packet.
    std::vector<uint8_t> *scratch;
    std::vector<uint8_t> *sps;   // the last sequence parameter set seen
    // Owns its frames until a decode call moves one out, or a flush or close frees them.
    std::deque<Frame *> *ready;  // pictures taken out ahead of their call
};

// Parameter sets from the stream header go to the library before any picture.
int feed_parameter_sets(CodecContext *ctx, OpenH264State *st)
{
    OpenH264Picture pic;
    // Extradata that is not avcC is taken as start-code data and goes in unchanged.
    if (!is_avcc(ctx->extradata, ctx->extradata_size)) {
        if (ctx->extradata_size > 0)
            openh264_decode(st->dec, ctx->extradata, ctx->extradata_size, 0, &pic);
        return 0;
    }
    if (avcc_to_annexb(ctx->extradata, ctx->extradata_size, st->scratch, &st->length_size) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid avcC extradata\n");
        return ERR_INVALIDDATA;
    }
    // The timestamp of 0 reaches no frame, because whatever lands in this local picture is
    // dropped.
    openh264_decode(st->dec, st->scratch->data(), int(st->scratch->size()), 0, &pic);
    return 0;
}

int libopenh264_init(CodecContext *ctx)
{
    auto *st = static_cast<OpenH264State *>(ctx->priv_data);
    st->scratch = new (std::nothrow) std::vector<uint8_t>;
    st->sps = new (std::nothrow) std::vector<uint8_t>;
    st->ready = new (std::nothrow) std::deque<Frame *>;
    // The nothrow allocations are checked together; those that succeeded stay in the state, where
    // libopenh264_close can free them.
    if (!st->scratch || !st->sps || !st->ready)
        return -ENOMEM;
    st->dec = openh264_open();
    if (!st->dec) {
        log_message(ctx, LOG_ERROR, "Unable to start the OpenH264 decoder\n");
        return ERR_EXTERNAL;
    }
    ctx->pix_fmt = PIX_FMT_YUV420P;
    return feed_parameter_sets(ctx, st);
}

// Fills a frame from a library picture. The library reports one stride for both chroma planes,
// hence strides[1] twice.
int output(CodecContext *ctx, Frame *frame, const OpenH264Picture &p)
{
    const LibraryPicture pic = {p.width,
                                p.height,
                                PIX_FMT_YUV420P,
                                {p.planes[0], p.planes[1], p.planes[2]},
                                {p.strides[0], p.strides[1], p.strides[1]}};
    int ret = video_output_picture(ctx, frame, pic);
    if (ret < 0)
        return ret;
    // The timestamp is the packet's pts, passed through the library as unsigned; casting back
    // restores negative values too.
    frame->pts = static_cast<int64_t>(p.timestamp);
    // A reordered picture may come from an earlier packet, so no decoding time is claimed for it.
    frame->pkt_dts = NOPTS;
    if (p.damaged)
        frame->flags |= FRAME_FLAG_CORRUPT;
    return 0;
}

// A changed sequence parameter set starts a new sequence. OpenH264 drops the last picture it
// holds for reordering when the size changes, so those pictures are taken out first.
bool starts_new_sequence(OpenH264State *st, const uint8_t *data, int size)
{
    // Only the first sequence parameter set in the packet is compared; both outcomes return from
    // inside the loop.
    for (const NalUnit &n : split_annexb(data, static_cast<size_t>(size))) {
        // The low five bits of the first byte are the NAL unit type, and 7 is a sequence parameter
        // set: 0x67 & 0x1F = 7. Empty units are skipped before that byte is read.
        if (!n.size || (n.data[0] & 0x1F) != 7)
            continue;
        // Streams often repeat the same set before each key frame; an identical copy must not
        // force the held pictures out.
        if (st->sps->size() == n.size && std::equal(n.data, n.data + n.size, st->sps->begin()))
            return false;
        // Read before the assignment below, which would make the answer true every time. The first
        // set recorded returns false.
        const bool had_one = !st->sps->empty();
        st->sps->assign(n.data, n.data + n.size);
        return had_one;
    }
    return false;
}

// Copies a picture out of the library into the queue of pictures to hand out.
int queue_picture(CodecContext *ctx, OpenH264State *st, const OpenH264Picture &pic)
{
    Frame *f = frame_alloc();
    if (!f)
        return -ENOMEM;
    // On failure the frame is not in the queue yet, so it has to be freed here.
    if (int ret = output(ctx, f, pic); ret < 0) {
        frame_free(&f);
        return ret;
    }
    st->ready->push_back(f);
    return 0;
}

// Queues every picture the library still holds.
int take_held_pictures(CodecContext *ctx, OpenH264State *st)
{
    // Each flush yields at most one picture. It is copied before the next flush, since its planes
    // point into the library's memory.
    for (;;) {
        OpenH264Picture pic;
        openh264_flush(st->dec, &pic);
        if (!pic.ready)
            return 0;
        if (int ret = queue_picture(ctx, st, pic); ret < 0)
            return ret;
    }
}

int decode_packet(CodecContext *ctx, OpenH264State *st, const Packet *pkt, OpenH264Picture *pic)
{
    const uint8_t *data = pkt->data;
    int size = pkt->size;
    if (st->length_size) {
        // The converted packet replaces the scratch contents, and data and size are redirected to
        // it, so the steps below see start codes in either case.
        if (length_prefixed_to_annexb(data, size, st->length_size, st->scratch) < 0) {
            log_message(ctx, LOG_ERROR, "NAL unit lengths overrun the packet\n");
            return ERR_INVALIDDATA;
        }
        data = st->scratch->data();
        size = int(st->scratch->size());
    }
    // Must come before the decode call: once the library has seen the new size, the last held
    // picture is gone. Queuing here also puts the old sequence's pictures ahead of this packet's.
    if (starts_new_sequence(st, data, size)) {
        if (int ret = take_held_pictures(ctx, st); ret < 0)
            return ret;
    }
    // A damaged packet that still gave a picture counts as success; the frame is then flagged
    // corrupt in output.
    if (!openh264_decode(st->dec, data, size, static_cast<uint64_t>(pkt->pts), pic)) {
        log_message(ctx, LOG_ERROR, "OpenH264 could not decode the packet\n");
        return ERR_INVALIDDATA;
    }
    return 0;
}

int libopenh264_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<OpenH264State *>(ctx->priv_data);
    OpenH264Picture pic;
    if (!pkt->size) { // draining: the pictures held back for reordering
        if (st->ready->empty())
            openh264_flush(st->dec, &pic);
    } else if (int ret = decode_packet(ctx, st, pkt, &pic); ret < 0) {
        // Frames queued before the failure stay in the queue, and a later call hands them out.
        return ret;
    }
    if (pic.ready) {
        if (int ret = queue_picture(ctx, st, pic); ret < 0)
            return ret;
    }
    if (!st->ready->empty()) {
        Frame *f = st->ready->front();
        st->ready->pop_front();
        // The caller's frame takes over the contents, and only the emptied shell is freed.
        frame_move_ref(frame, f);
        frame_free(&f);
        *got_frame = 1;
    }
    // The packet is consumed whole, even when no frame came out.
    return pkt->size;
}

// A seek: what the library and the queue hold belongs to the old position.
void libopenh264_flush(CodecContext *ctx)
{
    auto *st = static_cast<OpenH264State *>(ctx->priv_data);
    // The comma expression flushes first and then tests the result, so the loop ends at the first
    // flush without a picture.
    for (OpenH264Picture pic; openh264_flush(st->dec, &pic), pic.ready;) {
    }
    for (Frame *f : *st->ready)
        frame_free(&f);
    // The loop above freed the frames through a copy of each pointer, so the stale entries must go
    // too.
    st->ready->clear();
}

// Copes with a state that init left half built: openh264_close accepts null, deleting null does
// nothing, and the queue is tested before it is walked.
int libopenh264_close(CodecContext *ctx)
{
    auto *st = static_cast<OpenH264State *>(ctx->priv_data);
    openh264_close(st->dec);
    st->dec = nullptr;
    delete st->scratch;
    st->scratch = nullptr;
    delete st->sps;
    st->sps = nullptr;
    if (st->ready)
        for (Frame *f : *st->ready)
            frame_free(&f);
    delete st->ready;
    st->ready = nullptr;
    return 0;
}

constexpr Codec libopenh264_decoder_record()
{
    Codec c =
        library_decoder(MEDIA_TYPE_VIDEO, CODEC_ID_H264, "libopenh264",
                        "OpenH264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", sizeof(OpenH264State),
                        {libopenh264_init, libopenh264_close, libopenh264_flush}, libopenh264_decode);
    // Reordering holds pictures past the last packet, so empty packets are needed to fetch the
    // rest.
    c.capabilities |= CODEC_CAP_DELAY;
    // The output function sets the timestamps itself, because a picture need not belong to the
    // packet just sent.
    c.caps_internal |= CODEC_CAP_INTERNAL_SETS_FRAME_PROPS;
    return c;
}

} // namespace

const Codec libopenh264_decoder = libopenh264_decoder_record();

} // namespace zm::detail
