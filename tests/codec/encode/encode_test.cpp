/*
 * Tests the encoding half of the codec library by running small purpose-built encoders through the
 * public API and comparing return codes, packets and log text. The fixture swaps in a private
 * codec list before a test looks an encoder up by name; contexts get their parameters, are opened,
 * are fed frames, and end with a null frame. Two families of encoders do the work: one-frame
 * encoders that copy samples straight into a packet, and encoders built on Reorderer that hold
 * pictures back and emit them in coding order. Encoders that break the callback contract stay out
 * of the list and are opened by pointer at the end.
 */
#include "codec/encode/encode.h"

#include <gtest/gtest.h>

#include "tests/support/test_codec.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode_internal.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "codec/supported_config.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "util/pixfmt/color_props.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::PacketPtr;

// ---- Test-only encoders ----

constexpr int64_t FAILING_PTS = 666; // the one-frame encoders refuse frames with this pts
// The frame size audio_init falls back to; the padding and discard counts expected below are
// worked out from it.
constexpr int AUDIO_FRAME_SIZE = 1024;

// This list and the four after it each end in a terminator entry, which list_of leaves out of the
// reported count.
const int video_formats[] = {PIX_FMT_YUV420P, PIX_FMT_YUVJ420P, PIX_FMT_YUVA420P, PIX_FMT_NONE};
const int alpha_modes[] = {ALPHA_MODE_PREMULTIPLIED, -1};
const int sample_formats[] = {SAMPLE_FMT_S16, SAMPLE_FMT_NONE};
const int sample_rates[] = {44100, 48000, 0};
const ChannelLayout layouts[] = {layout_native(CH_LAYOUT_STEREO), layout_native(CH_LAYOUT_MONO),
                                 ChannelLayout{}};

// N is deduced with the terminator included, so the count is N - 1: video_formats has four entries
// and reports 3. A list added without a terminator would lose its last real value.
template <class T, size_t N> int list_of(const T (&list)[N], const void **out, int *count)
{
    *out = list;
    *count = static_cast<int>(N) - 1;
    return 0;
}

// Answers which values an encoder takes for one kind of parameter. The array itself is handed out,
// not a copy, so the lists must have static lifetime. For a kind without a list, the outputs are
// left as the caller set them and the result is still 0.
int supported_lists(const CodecContext *, const Codec *, int kind, unsigned, const void **out,
                    int *count)
{
    switch (kind) {
    case CODEC_CONFIG_PIX_FORMAT: return list_of(video_formats, out, count);
    case CODEC_CONFIG_ALPHA_MODE: return list_of(alpha_modes, out, count);
    case CODEC_CONFIG_SAMPLE_FORMAT: return list_of(sample_formats, out, count);
    case CODEC_CONFIG_SAMPLE_RATE: return list_of(sample_rates, out, count);
    case CODEC_CONFIG_CHANNEL_LAYOUT: return list_of(layouts, out, count);
    default: return 0;
    }
}

// Audio: packed s16 samples copied into a counted packet.
int audio_init(CodecContext *ctx)
{
    // A frame size chosen before opening is kept; zero is replaced by 1024.
    if (!ctx->frame_size)
        ctx->frame_size = AUDIO_FRAME_SIZE;
    return 0;
}

// Encodes in one step and reads data[0] alone, so the samples must be packed, or have a single
// channel, where both layouts look the same in memory.
int audio_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got)
{
    // Checked before the packet is touched, so a refused frame leaves nothing behind in it.
    if (frame->pts == FAILING_PTS)
        return ERR_INVALIDDATA;
    // Two bytes per s16 sample, widened to 64 bits before multiplying so that the product cannot
    // overflow an int: 1024 stereo samples give 1024 * 2 * 2 = 4096 bytes.
    int64_t size = int64_t{frame->nb_samples} * frame->ch_layout.nb_channels * 2;
    int ret = zm_get_encode_buffer(ctx, pkt, size, 0);
    if (ret < 0)
        return ret;
    // Copies exactly the sample bytes; the packet's padding lies beyond size and is not written
    // here.
    std::memcpy(pkt->data, frame->data[0], static_cast<size_t>(size));
    *got = 1;
    return 0;
}

// Video: the luma rows written into the context's scratch memory; the reconstruction is the
// input picture itself.
int video_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got)
{
    if (frame->pts == FAILING_PTS)
        return ERR_INVALIDDATA;
    // Unlike audio_encode, this asks for the context's scratch memory, so the packet has no
    // counted buffer yet when the callback returns. OneFramePacketsAreCountedKeyedAndTimed checks
    // that the payload ends up in one.
    int ret = zm_alloc_packet(ctx, pkt, int64_t{frame->width} * frame->height);
    if (ret < 0)
        return ret;
    // Rows are copied one at a time because linesize may exceed the width, while the packet holds
    // them back to back: a 16x8 picture makes 128 bytes.
    for (int y = 0; y < frame->height; y++)
        std::memcpy(pkt->data + y * frame->width, frame->data[0] + y * frame->linesize[0],
                    static_cast<size_t>(frame->width));
    // The pointer is null unless the context keeps a reconstruction, so a context without one
    // skips this step.
    if (Frame *recon = zm::detail::encode_state(ctx)->recon_frame) {
        // The picture of the previous call is released first, since the same frame object is
        // reused for the new reference.
        frame_unref(recon);
        if ((ret = frame_ref(recon, frame)) < 0)
            return ret;
    }
    *got = 1;
    return 0;
}

// Holds up to two pictures and sends them in coding order: of two, the later one first (it is
// the reference of the earlier), then the earlier one.
struct Reorderer {
    // Allocated by reorder_init and released by reorder_close; between those calls the frame
    // objects stay and just their contents come and go.
    Frame *held[2];
    // Number of filled slots, and therefore also the index where the next picture goes.
    int count;
    bool earlier_pending; // held[0] waits behind the reference already sent
    bool input_ended;
    // Starts at -1 because one picture is sent ahead of an earlier one. Pictures 0 and 1 leave as
    // pts 1 with dts -1, then pts 0 with dts 0, so dts does not pass pts.
    int64_t next_dts;
};

// The next picture to code, moved into `out`; false when none is due yet.
bool reorder_next(Reorderer *r, bool at_end, Frame *out)
{
    // An earlier picture whose reference has gone out comes before anything else; then a full pair
    // sends its later picture. A lone picture waits, unless the input has ended. With pictures 0
    // to 4 fed one by one the picks give 1, 0, 3, 2, 4, the last one through the at_end case.
    int pick = -1;
    if (r->earlier_pending || (at_end && r->count == 1))
        pick = 0;
    else if (r->count == 2)
        pick = 1;
    // Nothing is due: either no picture is held, or a single one still waits for a partner.
    if (pick < 0)
        return false;
    // Moving the reference empties the slot, so it can take a new picture without a separate
    // unref.
    frame_move_ref(out, r->held[pick]);
    // Sending slot 1 means slot 0 is owed next; sending slot 0 settles that debt.
    r->earlier_pending = pick == 1;
    // Keeps the held pictures packed from slot 0. This happens when a new picture arrived while
    // the earlier one was pending: held {0, 2} sends 0, and 2 moves down to slot 0. It must run
    // before count drops.
    if (pick == 0 && r->count == 2)
        frame_move_ref(r->held[0], r->held[1]);
    r->count--;
    return true;
}

// A packet that carries the picture's pts; the encoder numbers the decoding order itself.
int emit_reordered(CodecContext *ctx, Packet *pkt, Reorderer *r, Frame *picture)
{
    // The payload is just the 8 bytes of the picture's pts, which lets a packet be tied back to
    // its picture.
    int ret = zm_get_encode_buffer(ctx, pkt, sizeof(int64_t), 0);
    if (ret >= 0) {
        std::memcpy(pkt->data, &picture->pts, sizeof(int64_t));
        pkt->pts = picture->pts;
        // The counter moves on success alone, so a failed allocation leaves no gap in the decoding
        // order.
        pkt->dts = r->next_dts++;
    }
    // The picture is consumed on failure too; the caller cannot retry with it.
    frame_unref(picture);
    return ret;
}

// Sets up the two slots and the dts counter. The count and both flags are not assigned here, so
// they rely on priv_data starting out zeroed.
int reorder_init(CodecContext *ctx)
{
    auto *r = static_cast<Reorderer *>(ctx->priv_data);
    r->held[0] = frame_alloc();
    r->held[1] = frame_alloc();
    r->next_dts = -1;
    // If one allocation fails, the other frame remains in priv_data, where reorder_close finds it.
    return r->held[0] && r->held[1] ? 0 : -ENOMEM;
}

// Releases the frame objects themselves, along with whatever pictures they still hold.
int reorder_close(CodecContext *ctx)
{
    auto *r = static_cast<Reorderer *>(ctx->priv_data);
    frame_free(&r->held[0]);
    frame_free(&r->held[1]);
    return 0;
}

// Returns to the state after reorder_init but keeps the two frame objects, so encoding can
// continue without another init. Held pictures are dropped, not emitted.
void reorder_flush(CodecContext *ctx)
{
    auto *r = static_cast<Reorderer *>(ctx->priv_data);
    frame_unref(r->held[0]);
    frame_unref(r->held[1]);
    r->count = 0;
    r->earlier_pending = r->input_ended = false;
    // Without this reset, a run after a flush would carry on numbering where the last one stopped.
    r->next_dts = -1;
}

// The one-call form of the reorderer: a frame goes in, at most one packet comes out, and a null
// frame stands for the end of input. Leaving *got alone with a result of 0 says that no packet
// came out this time.
int delay_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got)
{
    auto *r = static_cast<Reorderer *>(ctx->priv_data);
    if (frame) {
        // The slot index is 0 or 1, because reorder_next hands a picture out whenever two are
        // held. A new reference is taken, so the caller keeps its own frame.
        int ret = frame_ref(r->held[r->count], frame);
        if (ret < 0)
            return ret;
        // Counted after the reference succeeded, so a failure does not leave an empty slot that
        // looks filled.
        r->count++;
    }
    FramePtr picture(frame_alloc());
    // A null frame doubles as the at_end signal, which releases a last picture that has no
    // partner.
    if (!picture || !reorder_next(r, !frame, picture.get()))
        return 0;
    *got = 1;
    return emit_reordered(ctx, pkt, r, picture.get());
}

// The pulling form of the reorderer: it fetches frames itself until a picture is due, then emits
// one packet. The packet order matches delay_encode, although an earlier picture follows its
// reference at once here instead of waiting for another frame.
int reorder_receive_packet(CodecContext *ctx, Packet *pkt)
{
    auto *r = static_cast<Reorderer *>(ctx->priv_data);
    FramePtr picture(frame_alloc());
    if (!picture)
        return -ENOMEM;
    // Trying reorder_next before pulling guarantees a free slot: when it returns false, at most
    // one picture is held and none is pending.
    while (!reorder_next(r, r->input_ended, picture.get())) {
        if (r->input_ended)
            return ERR_EOF;
        // On the end of input the loop goes round once more, so a lone held picture is still sent
        // before ERR_EOF is returned. Other errors, -EAGAIN among them, go straight to the caller
        // with the held pictures intact, and the next call resumes from there.
        int ret = zm_encode_get_frame(ctx, r->held[r->count]);
        if (ret == ERR_EOF)
            r->input_ended = true;
        else if (ret < 0)
            return ret;
        else
            r->count++;
    }
    return emit_reordered(ctx, pkt, r, picture.get());
}

// Writes the text of the first rectangle without its terminating zero and returns the byte count.
// Further rectangles are ignored.
int subtitle_encode(CodecContext *, uint8_t *buf, int size, const Subtitle *sub)
{
    if (!sub->num_rects || !sub->rects[0]->text)
        return ERR_INVALIDDATA;
    size_t len = std::strlen(sub->rects[0]->text);
    // Text that fills the buffer exactly is accepted, because no terminator is added.
    if (len > static_cast<size_t>(size))
        return -ENOSPC;
    std::memcpy(buf, sub->rects[0]->text, len);
    return static_cast<int>(len);
}

// Claims a packet every time, but never writes one.
int empty_encode(CodecContext *, Packet *, const Frame *, int *got)
{
    *got = 1;
    return 0;
}

// Breaks the rule that an encode callback returns zero or a negative error; EncodeDeath expects an
// assertion to catch it.
int positive_encode(CodecContext *, Packet *, const Frame *, int *)
{
    return 1;
}

// Returns a packet whose data points at static storage while buf stays null, which breaks the rule
// that a receive-packet encoder delivers counted payloads.
int uncounted_receive_packet(CodecContext *ctx, Packet *pkt)
{
    static uint8_t bytes[8 + PACKET_PADDING];
    Frame *frame = frame_alloc();
    // A frame is taken first, so that the bad packet appears once there is input and errors such
    // as -EAGAIN pass through as usual.
    int ret = zm_encode_get_frame(ctx, frame);
    frame_free(&frame);
    if (ret < 0)
        return ret;
    pkt->data = bytes;
    pkt->size = 8;
    return 0;
}

// Common base of the encoders here. It installs supported_lists for them all, so an encoder meant
// to take any format must set that callback back to null afterwards.
constexpr Codec make_encoder(const char *name, int type, int id, int caps, unsigned kind)
{
    Codec c = zm::test::test_codec(name, type, id, false, caps, kind);
    c.get_supported_config = supported_lists;
    return c;
}

// The audio encoders share their callbacks and differ in name and capabilities, so a difference in
// how they pad comes from the capabilities.
constexpr Codec audio_codec(const char *name, int caps)
{
    Codec c = make_encoder(name, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE, caps, CODEC_CB_ENCODE);
    c.init = audio_init;
    c.cb.encode = audio_encode;
    return c;
}

// Builds a Reorderer encoder of either callback kind. The codec id and the internal capabilities
// matter here, since they decide whether the dts values from emit_reordered survive.
constexpr Codec reorder_codec(const char *name, int id, unsigned kind, unsigned internal_caps = 0)
{
    Codec c =
        make_encoder(name, MEDIA_TYPE_VIDEO, id, CODEC_CAP_DELAY | CODEC_CAP_ENCODER_FLUSH, kind);
    c.caps_internal = internal_caps;
    // No list means no restriction; HardwareFramesContextMustMatchTheFormats needs this to open
    // with a hardware format.
    c.get_supported_config = nullptr;
    // Makes the library provide the Reorderer storage that the callbacks reach through priv_data.
    c.priv_data_size = sizeof(Reorderer);
    c.init = reorder_init;
    c.close = reorder_close;
    c.flush = reorder_flush;
    if (kind == CODEC_CB_ENCODE)
        c.cb.encode = delay_encode;
    else
        c.cb.receive_packet = reorder_receive_packet;
    return c;
}

// Declares the capabilities that the recon_frame and copy_opaque flags ask for. The audio encoders
// lack both, and the tests use them to see those flags refused.
constexpr Codec video_codec()
{
    Codec c = make_encoder("zmtest_video", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO,
                           CODEC_CAP_ENCODER_RECON_FRAME | CODEC_CAP_ENCODER_FLUSH |
                               CODEC_CAP_ENCODER_REORDERED_OPAQUE,
                           CODEC_CB_ENCODE);
    c.cb.encode = video_encode;
    return c;
}

constexpr Codec subtitle_codec()
{
    Codec c = make_encoder("zmtest_subtitle", MEDIA_TYPE_SUBTITLE, CODEC_ID_SUBRIP, 0,
                           CODEC_CB_ENCODE_SUB);
    c.cb.encode_sub = subtitle_encode;
    return c;
}

// Without a small-last-frame capability, short frames sent to this encoder are padded.
const Codec audio_enc = audio_codec("zmtest_audio", 0);
// Takes a short last frame as it is, and can be flushed, which zmtest_audio does not offer.
const Codec audio_small_enc =
    audio_codec("zmtest_audio_small", CODEC_CAP_SMALL_LAST_FRAME | CODEC_CAP_ENCODER_FLUSH);
const Codec video_enc = video_codec();
// Reordering codec ids keep the decoding order the encoder gives; others get dts = pts.
const Codec delay_enc = reorder_codec("zmtest_delay", CODEC_ID_H264, CODEC_CB_ENCODE);
const Codec delay_plain_enc = reorder_codec("zmtest_delay_vp8", CODEC_ID_VP8, CODEC_CB_ENCODE);
// Same codec id as zmtest_delay, so a difference in dts between the two is due to the internal
// capability.
const Codec delay_eof_enc =
    reorder_codec("zmtest_delay_eof", CODEC_ID_H264, CODEC_CB_ENCODE, CODEC_CAP_INTERNAL_EOF_FLUSH);
const Codec receive_enc = reorder_codec("zmtest_receive", CODEC_ID_H264, CODEC_CB_RECEIVE_PACKET);
const Codec subtitle_enc = subtitle_codec();

// Ends in null, as the list carries no length.
const Codec *const test_list[] = {&audio_enc,   &audio_small_enc, &video_enc,
                                  &delay_enc,   &delay_plain_enc, &delay_eof_enc,
                                  &receive_enc, &subtitle_enc,    nullptr};

// ---- Fixture ----

constexpr uint8_t SAMPLE_BYTE = 0x11; // every byte of a test frame's samples
// Base of the luma fill; video_frame adds the pts so that a payload shows which picture it came
// from.
constexpr uint8_t LUMA_BYTE = 0x40;

// Builds a frame with its own buffers. The properties must be set before frame_get_buffer, which
// sizes the buffers from them.
FramePtr audio_frame(int nb_samples, int64_t pts = 0, int channels = 2, int fmt = SAMPLE_FMT_S16)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->nb_samples = nb_samples;
    layout_default(&f->ch_layout, channels);
    f->sample_rate = 48000;
    f->pts = pts;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    // Planar audio has one plane per channel, packed audio a single plane. The fill runs to
    // linesize, so zeros found after the samples in a packet must come from the padding step.
    for (int i = 0; i < (sample_fmt_is_planar(fmt) ? channels : 1); i++)
        std::memset(f->extended_data[i], SAMPLE_BYTE, static_cast<size_t>(f->linesize[0]));
    return f;
}

// Fills the first w bytes of each row in plane 0 and leaves the chroma planes unset, since
// video_encode reads luma alone.
FramePtr video_frame(int64_t pts, int w = 16, int h = 8, int fmt = PIX_FMT_YUV420P)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    f->pts = pts;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    // memset keeps the low byte of the value: pts 5 gives 0x45, while pts 666 gives 730, which is
    // stored as 218.
    for (int y = 0; y < h; y++)
        std::memset(f->data[0] + y * f->linesize[0], LUMA_BYTE + static_cast<int>(pts),
                    static_cast<size_t>(w));
    return f;
}

// Receives packets into `out` until a result other than a packet, which must be `want_end`.
void collect(CodecContext *ctx, std::vector<PacketPtr> *out, int want_end)
{
    for (;;) {
        PacketPtr pkt(packet_alloc());
        int ret = encode_receive_packet(ctx, pkt.get());
        // Returns on any error, expected or not, so a wrong code is reported once and cannot loop
        // forever. Packets are appended, so several calls can gather one sequence.
        if (ret < 0) {
            EXPECT_EQ(ret, want_end);
            return;
        }
        out->push_back(std::move(pkt));
    }
}

// Shared setup for tests that find encoders by name. The helpers return contexts that are filled
// in but not yet open, so that a test can change parameters first.
class Encode : public ::testing::Test {
  protected:
    // Must come before a lookup by name, as the encoders here are known through this list;
    // TearDown passes null to lift the override again.
    void SetUp() override { zm::detail::codec_list_override(test_list); }
    void TearDown() override { zm::detail::codec_list_override(nullptr); }

    static ContextPtr alloc(const char *name)
    {
        const Codec *codec = find_encoder_by_name(name);
        // EXPECT is used because googletest allows ASSERT in functions returning void and this one
        // returns a context.
        EXPECT_NE(codec, nullptr) << name;
        return ContextPtr(codec_context_alloc(codec));
    }

    // 48 kHz stereo s16 in 1/48000.
    static ContextPtr audio(const char *name = "zmtest_audio")
    {
        ContextPtr ctx = alloc(name);
        ctx->sample_fmt = SAMPLE_FMT_S16;
        // No time base is set for audio. The tests expect timestamps counted in samples, so 1024
        // samples last 1024.
        ctx->ar = 48000;
        ctx->ch_layout = layout_native(CH_LAYOUT_STEREO);
        return ctx;
    }

    // 16x8 yuv420p in 1/25.
    static ContextPtr video(const char *name = "zmtest_video")
    {
        ContextPtr ctx = alloc(name);
        ctx->pix_fmt = PIX_FMT_YUV420P;
        ctx->width = 16;
        ctx->height = 8;
        ctx->time_base = Rational{1, 25};
        return ctx;
    }

    // Opens with the codec the context was allocated for. Options are key=value pairs separated by
    // colons, such as "flags=+recon_frame".
    static int open(CodecContext *ctx, const char *options = nullptr)
    {
        Dictionary *dict = nullptr;
        if (options)
            EXPECT_GE(dict_parse_string(&dict, options, "=", ":", 0), 0);
        int ret = codec_open(ctx, nullptr, &dict);
        // Frees whatever codec_open leaves in the dictionary, on failure as well.
        dict_free(&dict);
        return ret;
    }

    // Every packet still to come: what is ready, then the rest after the end of input.
    static std::vector<PacketPtr> drain(CodecContext *ctx)
    {
        std::vector<PacketPtr> out;
        // Expects -EAGAIN first, so the context must not have been given the end of input already.
        // Afterwards it is drained, and more frames need a flush.
        collect(ctx, &out, -EAGAIN);
        EXPECT_EQ(encode_send_frame(ctx, nullptr), 0);
        collect(ctx, &out, ERR_EOF);
        return out;
    }

    // For places where a packet must be ready. A failure is recorded but the packet is still
    // returned, empty.
    static PacketPtr receive(CodecContext *ctx)
    {
        PacketPtr pkt(packet_alloc());
        EXPECT_EQ(encode_receive_packet(ctx, pkt.get()), 0);
        return pkt;
    }

    static SkipSamples skip_samples_of(const Packet *pkt)
    {
        // With the side data missing, size stays 0 and the read is expected to fail, which reports
        // the message and returns zeros.
        size_t size = 0;
        const uint8_t *data = packet_get_side_data(pkt, PKT_DATA_SKIP_SAMPLES, &size);
        SkipSamples s{};
        EXPECT_EQ(skip_samples_read(data, size, &s), 0) << "no Skip Samples side data";
        return s;
    }
};

// ---- Sending and receiving ----

TEST_F(Encode, SendAndReceiveFollowTheTryAgainAndEndOfStreamRules)
{
    PacketPtr pkt(packet_alloc());
    FramePtr f0 = video_frame(0), f1 = video_frame(1), f2 = video_frame(2);

    // A context that was not opened is refused in both directions, and so is a null context.
    ContextPtr closed = video();
    EXPECT_EQ(encode_send_frame(closed.get(), f0.get()), -EINVAL);
    EXPECT_EQ(encode_receive_packet(closed.get(), pkt.get()), -EINVAL);
    EXPECT_EQ(encode_send_frame(nullptr, f0.get()), -EINVAL);

    ContextPtr ctx = video();
    ASSERT_EQ(open(ctx.get()), 0);
    struct Step {
        const Frame *send; // null with `receive` false: the end of input
        bool receive;
        int want;
        int64_t want_pts; // of the packet received
    };
    // Follows one packet slot and one frame slot. f0 is encoded at once and f1 waits, so f2 gets
    // -EAGAIN until packets 0 and 1 are taken. After the end of input, sending gives ERR_EOF even
    // though packet 2 can still be received, and ERR_EOF then repeats.
    const Step steps[] = {
        {nullptr, true, -EAGAIN, 0},   {f0.get(), false, 0, 0}, // encoded ahead
        {f1.get(), false, 0, 0},                                // waits in the buffer
        {f2.get(), false, -EAGAIN, 0}, {nullptr, true, 0, 0},
        {nullptr, true, 0, 1},         {nullptr, true, -EAGAIN, 0},
        {f2.get(), false, 0, 0},       {nullptr, false, 0, 0}, // start draining
        {nullptr, false, ERR_EOF, 0},  {f0.get(), false, ERR_EOF, 0},
        {nullptr, true, 0, 2},         {nullptr, true, ERR_EOF, 0},
        {nullptr, true, ERR_EOF, 0},
    };
    int index = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        if (s.receive) {
            // The same packet object is reused throughout, so a failed receive must also clear
            // what the previous step left in it.
            ASSERT_EQ(encode_receive_packet(ctx.get(), pkt.get()), s.want);
            if (s.want == 0)
                EXPECT_EQ(pkt->pts, s.want_pts);
            else
                EXPECT_EQ(pkt->data, nullptr); // unreferenced first
        } else {
            // A refused send must not advance frame_num; the total after the loop depends on that.
            EXPECT_EQ(encode_send_frame(ctx.get(), s.send), s.want);
        }
    }
    EXPECT_EQ(ctx->frame_num, 4); // three frames and the end of input
}

TEST_F(Encode, OneFramePacketsAreCountedKeyedAndTimed)
{
    ContextPtr ctx = video();
    // Has to be set before opening, where the flag is checked against the encoder's capabilities.
    ctx->flags |= CODEC_FLAG_COPY_OPAQUE;
    ASSERT_EQ(open(ctx.get()), 0);
    FramePtr f = video_frame(7);
    f->duration = 3;
    // The address merely serves as a recognisable pointer; nothing reads through it.
    f->opaque = &ctx;
    f->opaque_ref = buffer_allocz(4);
    ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
    PacketPtr pkt = receive(ctx.get());
    ASSERT_NE(pkt->buf, nullptr); // the scratch payload was moved into a counted buffer
    ASSERT_EQ(pkt->size, 16 * 8);
    // The fill for pts 7 is 0x47. Checking the first and last bytes shows that the whole 128-byte
    // picture arrived.
    EXPECT_EQ(pkt->data[0], LUMA_BYTE + 7);
    EXPECT_EQ(pkt->data[pkt->size - 1], LUMA_BYTE + 7);
    for (int i = 0; i < PACKET_PADDING; i++)
        ASSERT_EQ(pkt->data[pkt->size + i], 0);
    EXPECT_EQ(pkt->flags & PKT_FLAG_KEY, PKT_FLAG_KEY); // rawvideo is intra-only
    EXPECT_EQ(pkt->pts, 7);
    EXPECT_EQ(pkt->dts, 7);
    EXPECT_EQ(pkt->duration, 0); // the frame's duration is dropped without "frame_duration"
    EXPECT_EQ(pkt->opaque, &ctx);
    ASSERT_NE(pkt->opaque_ref, nullptr);
    // The same underlying buffer shows that the packet took a reference and not a copy of the
    // contents.
    EXPECT_EQ(pkt->opaque_ref->buffer, f->opaque_ref->buffer);

    ContextPtr timed = video();
    ASSERT_EQ(open(timed.get(), "flags=+frame_duration"), 0);
    ASSERT_EQ(encode_send_frame(timed.get(), f.get()), 0);
    EXPECT_EQ(receive(timed.get())->duration, 3);
}

TEST_F(Encode, EncoderErrorsAreReturnedAndLeaveTheContextUsable)
{
    ContextPtr ctx = video();
    ASSERT_EQ(open(ctx.get()), 0);
    FramePtr bad = video_frame(FAILING_PTS);
    // The error surfaces from the send because the packet slot is free and the frame is encoded
    // right away.
    EXPECT_EQ(encode_send_frame(ctx.get(), bad.get()), ERR_INVALIDDATA); // encoding ahead
    PacketPtr pkt(packet_alloc());
    // The failed frame has been used up: the receive asks for more input and does not report the
    // old error again.
    EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()), -EAGAIN);
    FramePtr good = video_frame(1);
    ASSERT_EQ(encode_send_frame(ctx.get(), good.get()), 0);
    EXPECT_EQ(receive(ctx.get())->pts, 1);
    std::vector<PacketPtr> rest = drain(ctx.get());
    EXPECT_TRUE(rest.empty());
}

TEST_F(Encode, HostileFramesAreRefused)
{
    ContextPtr v = video();
    ASSERT_EQ(open(v.get()), 0);
    FramePtr wide = video_frame(0, 32, 8);
    FramePtr rgb = video_frame(0, 16, 8, PIX_FMT_RGB24);
    FramePtr empty(frame_alloc());
    {
        // The block ends this capture before the audio half starts its own.
        LogCapture log;
        EXPECT_EQ(encode_send_frame(v.get(), wide.get()), -EINVAL);
        // Read after the first refusal, while the log holds that one message.
        EXPECT_EQ(log.text(), "Frame yuv420p 32x8 differs from the encoder's yuv420p 16x8\n");
        EXPECT_EQ(encode_send_frame(v.get(), rgb.get()), -EINVAL);
        EXPECT_EQ(encode_send_frame(v.get(), empty.get()), -EINVAL);
    }

    ContextPtr a = audio();
    ASSERT_EQ(open(a.get()), 0);
    FramePtr mono = audio_frame(1024, 0, 1);
    FramePtr planar = audio_frame(1024, 0, 2, SAMPLE_FMT_S16P);
    FramePtr lying = audio_frame(16);
    lying->nb_samples = 1024; // more samples than its buffers hold
    FramePtr none = audio_frame(16);
    none->nb_samples = 0;
    LogCapture log;
    // The mono and planar frames both fail the format comparison, hence a count of 2. The third
    // claims 4096 bytes of samples on buffers made for 16, and the last one is empty.
    for (const Frame *f : {mono.get(), planar.get(), lying.get(), none.get()})
        EXPECT_EQ(encode_send_frame(a.get(), f), -EINVAL);
    EXPECT_EQ(LogCapture::count("differs from the encoder's s16 with 2 channels\n"), 2);
    EXPECT_EQ(LogCapture::count("Frame of 1024 samples does not fit its buffers\n"), 1);
    // Nothing was taken: a proper frame still goes through.
    FramePtr good = audio_frame(1024);
    ASSERT_EQ(encode_send_frame(a.get(), good.get()), 0);
    EXPECT_EQ(receive(a.get())->size, 1024 * 4);
}

// ---- Audio frame sizes ----

TEST_F(Encode, ShortLastFrameIsPaddedAndItsPacketDiscardsThePadding)
{
    ContextPtr ctx = audio();
    ASSERT_EQ(open(ctx.get()), 0);
    ASSERT_EQ(ctx->frame_size, AUDIO_FRAME_SIZE);
    // The second frame starts where the first ends, at 1024, and is 24 samples short.
    FramePtr full = audio_frame(1024, 0), last = audio_frame(1000, 1024);
    ASSERT_EQ(encode_send_frame(ctx.get(), full.get()), 0);
    ASSERT_EQ(encode_send_frame(ctx.get(), last.get()), 0);
    std::vector<PacketPtr> pkts = drain(ctx.get());
    ASSERT_EQ(pkts.size(), 2u);

    EXPECT_EQ(pkts[0]->duration, 1024);
    EXPECT_EQ(packet_get_side_data(pkts[0].get(), PKT_DATA_SKIP_SAMPLES, nullptr), nullptr);

    const Packet *p = pkts[1].get();
    ASSERT_EQ(p->size, 1024 * 4); // padded to frame_size
    // Byte 3999 is the last of the 1000 real stereo samples, so the silence must begin exactly at
    // byte 4000.
    EXPECT_EQ(p->data[1000 * 4 - 1], SAMPLE_BYTE);
    for (int i = 1000 * 4; i < p->size; i++)
        ASSERT_EQ(p->data[i], 0) << i; // silence
    EXPECT_EQ(p->pts, 1024);
    EXPECT_EQ(p->duration, 1000); // the real samples
    SkipSamples s = skip_samples_of(p);
    EXPECT_EQ(s.skip_start, 0u);
    // 1024 - 1000 = 24 samples for the decoder to drop from the end.
    EXPECT_EQ(s.discard_end, 24u);
}

TEST_F(Encode, FrameSizeViolationsAreRefused)
{
    ContextPtr ctx = audio();
    ASSERT_EQ(open(ctx.get()), 0);
    FramePtr big = audio_frame(1025), shorter = audio_frame(1000), full = audio_frame(1024);
    LogCapture log;
    EXPECT_EQ(encode_send_frame(ctx.get(), big.get()), -EINVAL);
    EXPECT_EQ(log.text(), "nb_samples (1025) > frame_size (1024)\n");
    // A short frame is accepted, but it marks the stream as finished: a full frame after it is
    // refused.
    ASSERT_EQ(encode_send_frame(ctx.get(), shorter.get()), 0);
    receive(ctx.get());
    log.clear();
    EXPECT_EQ(encode_send_frame(ctx.get(), full.get()), -EINVAL);
    EXPECT_EQ(log.text(), "frame_size (1024) was not respected for a non-last frame\n");
    EXPECT_EQ(encode_send_frame(ctx.get(), nullptr), 0); // the end of input is still accepted
}

TEST_F(Encode, PaddingFollowsTheCapabilityTheFlagAndPadSamples)
{
    struct Case {
        const char *codec;
        const char *options;
        int pad_samples;
        int nb_samples;
        int want_samples;
        uint32_t want_discard; // 0: no Skip Samples side data
    };
    // Without pad_samples, padding goes up to frame_size unless the encoder takes small last
    // frames, and the fixed_frame_size flag overrides that capability. With pad_samples 256, 600
    // rounds up to 3 * 256 = 768 and 168 samples are discarded; 768 is already a multiple, so
    // nothing is added.
    const Case cases[] = {
        {"zmtest_audio_small", nullptr, 0, 1000, 1000, 0},
        {"zmtest_audio_small", "flags2=+fixed_frame_size", 0, 1000, 1024, 24},
        {"zmtest_audio", nullptr, 256, 600, 768, 168},
        {"zmtest_audio", nullptr, 256, 768, 768, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.nb_samples);
        ContextPtr ctx = audio(c.codec);
        ASSERT_EQ(open(ctx.get(), c.options), 0);
        // Written straight into the internal state after opening, before the first frame makes use
        // of it.
        zm::detail::encode_state(ctx.get())->pad_samples = c.pad_samples;
        FramePtr f = audio_frame(c.nb_samples);
        ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
        PacketPtr pkt = receive(ctx.get());
        EXPECT_EQ(pkt->size, c.want_samples * 4);
        if (c.want_discard)
            EXPECT_EQ(skip_samples_of(pkt.get()).discard_end, c.want_discard);
        else
            EXPECT_EQ(packet_get_side_data(pkt.get(), PKT_DATA_SKIP_SAMPLES, nullptr), nullptr);
    }
}

TEST_F(Encode, InitialPaddingShiftsTimestampsAndShortensTheDiscard)
{
    struct Case {
        int initial_padding;
        int64_t want_duration;
        uint32_t want_discard; // 0: no Skip Samples side data
    };
    // The last frame lacks 24 samples. With padding 10 its packet starts at 1014 and lasts 1000 +
    // 10 = 1010, ending at 2024, the number of real input samples, with 24 - 10 = 14 discarded.
    // With padding 100 the sum of 1100 is capped at the 1024 samples of the packet and nothing is
    // left to discard.
    for (Case c : {Case{10, 1010, 14}, Case{100, 1024, 0}}) {
        SCOPED_TRACE(c.initial_padding);
        ContextPtr ctx = audio();
        ctx->initial_padding = c.initial_padding;
        ASSERT_EQ(open(ctx.get()), 0);
        FramePtr first = audio_frame(1024, 0), last = audio_frame(1000, 1024);
        ASSERT_EQ(encode_send_frame(ctx.get(), first.get()), 0);
        // Timestamps move back by the padding, so the first packet starts before zero.
        EXPECT_EQ(receive(ctx.get())->pts, -c.initial_padding);
        ASSERT_EQ(encode_send_frame(ctx.get(), last.get()), 0);
        PacketPtr pkt = receive(ctx.get());
        EXPECT_EQ(pkt->pts, 1024 - c.initial_padding);
        EXPECT_EQ(pkt->duration, c.want_duration);
        if (c.want_discard)
            EXPECT_EQ(skip_samples_of(pkt.get()).discard_end, c.want_discard);
        else
            EXPECT_EQ(packet_get_side_data(pkt.get(), PKT_DATA_SKIP_SAMPLES, nullptr), nullptr);
    }
}

TEST_F(Encode, FrameSideDataReachesTheContextAndThePacket)
{
    ContextPtr ctx = audio();
    ASSERT_EQ(open(ctx.get()), 0);
    FramePtr f = audio_frame(1024);
    FrameSideData *ast = frame_new_side_data(f.get(), FRAME_DATA_AUDIO_SERVICE_TYPE, 4);
    ASSERT_NE(ast, nullptr);
    // The service type travels as a 32-bit integer in the 4-byte side data and should arrive in
    // the context field.
    int32_t karaoke = 8;
    std::memcpy(ast->data, &karaoke, 4);
    FrameSideData *skip = frame_new_side_data(f.get(), FRAME_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    ASSERT_NE(skip, nullptr);
    // The frame is full, so no padding alters these values and all four fields should come through
    // unchanged.
    skip_samples_write(skip->data, SkipSamples{312, 0, 1, 2});
    ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
    EXPECT_EQ(ctx->audio_service_type, 8);
    SkipSamples s = skip_samples_of(receive(ctx.get()).get());
    EXPECT_EQ(s.skip_start, 312u);
    EXPECT_EQ(s.discard_end, 0u);
    EXPECT_EQ(s.skip_reason, 1);
    EXPECT_EQ(s.discard_reason, 2);
}

// ---- Delay, reordering and decoding timestamps ----

std::vector<std::pair<int64_t, int64_t>> pts_dts(const std::vector<PacketPtr> &pkts)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const PacketPtr &p : pkts)
        out.emplace_back(p->pts, p->dts);
    return out;
}

// Sends pictures 0..count-1, receiving whatever is ready after each, then drains.
std::vector<PacketPtr> encode_pictures(CodecContext *ctx, int count)
{
    std::vector<PacketPtr> out;
    for (int i = 0; i < count; i++) {
        FramePtr f = video_frame(i);
        EXPECT_EQ(encode_send_frame(ctx, f.get()), 0);
        // Emptying the encoder after each frame keeps room for the next one, so the sends here are
        // expected to succeed.
        collect(ctx, &out, -EAGAIN);
    }
    EXPECT_EQ(encode_send_frame(ctx, nullptr), 0);
    collect(ctx, &out, ERR_EOF);
    return out;
}

using Order = std::vector<std::pair<int64_t, int64_t>>;

// The four encoders share the Reorderer, so the packet order is the same for all; what varies is
// whether the dts written by emit_reordered is kept or replaced by the pts.
TEST_F(Encode, ReorderingDelayEncodersKeepTheirDecodingTimestamps)
{
    // Coding order 1 0 3 2 4; the reordering encoder numbers decoding order from -1.
    const Order own = {{1, -1}, {0, 0}, {3, 1}, {2, 2}, {4, 3}};
    const Order pts_as_dts = {{1, 1}, {0, 0}, {3, 3}, {2, 2}, {4, 4}};
    struct Case {
        const char *codec;
        const Order *want;
    };
    const Case cases[] = {
        {"zmtest_delay", &own},
        {"zmtest_receive", &own},          // receive-packet encoders are left alone
        {"zmtest_delay_vp8", &pts_as_dts}, // no reordering in the format
        {"zmtest_delay_eof", &pts_as_dts}, // flushed at the end: the pipeline times it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        ContextPtr ctx = video(c.codec);
        ASSERT_EQ(open(ctx.get()), 0);
        EXPECT_EQ(pts_dts(encode_pictures(ctx.get(), 5)), *c.want);
        // The end of the stream must be reported again, not just the first time.
        PacketPtr pkt(packet_alloc());
        EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()), ERR_EOF);
    }
}

TEST_F(Encode, ReceivePacketEncodersPullFramesAndDrain)
{
    ContextPtr ctx = video("zmtest_receive");
    ASSERT_EQ(open(ctx.get()), 0);
    PacketPtr pkt(packet_alloc());
    FramePtr f0 = video_frame(0), f1 = video_frame(1), f2 = video_frame(2);
    ASSERT_EQ(encode_send_frame(ctx.get(), f0.get()), 0); // pulled into the encoder
    ASSERT_EQ(encode_send_frame(ctx.get(), f1.get()), 0); // completes a pair: a packet is ready
    ASSERT_EQ(encode_send_frame(ctx.get(), f2.get()), 0); // waits
    // Packet 1 fills the packet slot and f2 the frame slot, so there is no room for another frame.
    EXPECT_EQ(encode_send_frame(ctx.get(), f0.get()), -EAGAIN);
    EXPECT_EQ(receive(ctx.get())->pts, 1);
    EXPECT_EQ(receive(ctx.get())->pts, 0);
    EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()),
              -EAGAIN); // picture 2 waits for a partner
    ASSERT_EQ(encode_send_frame(ctx.get(), nullptr), 0);
    // The end of input sets input_ended, which lets the lone picture go without a partner.
    EXPECT_EQ(receive(ctx.get())->pts, 2);
    EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()), ERR_EOF);
    EXPECT_EQ(encode_send_frame(ctx.get(), f0.get()), ERR_EOF);

    // A flushable encoder starts over.
    codec_flush(ctx.get());
    // The dts restarts at -1. Without the reset in reorder_flush, these two packets would carry 2
    // and 3, since three were numbered before.
    EXPECT_EQ(pts_dts(encode_pictures(ctx.get(), 2)), (Order{{1, -1}, {0, 0}}));
}

// ---- Reconstructed frames and flushing ----

TEST_F(Encode, ReconstructedFramesWhenRequested)
{
    ContextPtr plain = video();
    ASSERT_EQ(open(plain.get()), 0);
    FramePtr out(frame_alloc());
    // Not asking for reconstruction is a usage error, while having none yet, as below, is -EAGAIN.
    EXPECT_EQ(encode_receive_recon_frame(plain.get(), out.get()), -EINVAL);

    ContextPtr ctx = video();
    ASSERT_EQ(open(ctx.get(), "flags=+recon_frame"), 0);
    EXPECT_EQ(encode_receive_recon_frame(ctx.get(), out.get()), -EAGAIN);
    FramePtr f = video_frame(5);
    ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
    receive(ctx.get());
    ASSERT_EQ(encode_receive_recon_frame(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->pts, 5);
    EXPECT_EQ(out->data[0][0], LUMA_BYTE + 5);
    // A reconstruction is handed out once; a second request waits for the next encoded picture.
    EXPECT_EQ(encode_receive_recon_frame(ctx.get(), out.get()), -EAGAIN);
    drain(ctx.get());
    // After draining, no further picture can come, so the answer changes from -EAGAIN to ERR_EOF.
    EXPECT_EQ(encode_receive_recon_frame(ctx.get(), out.get()), ERR_EOF);

    ContextPtr audio_ctx = audio();
    LogCapture log;
    EXPECT_EQ(open(audio_ctx.get(), "flags=+recon_frame"), -ENOSYS);
    EXPECT_EQ(log.text(),
              "Reconstructed frame output requested from an encoder not supporting it\n");
}

TEST_F(Encode, FlushReturnsToAcceptingFrames)
{
    ContextPtr ctx = video();
    ASSERT_EQ(open(ctx.get(), "flags=+recon_frame"), 0);
    FramePtr f0 = video_frame(0), f1 = video_frame(1);
    ASSERT_EQ(encode_send_frame(ctx.get(), f0.get()), 0);
    ASSERT_EQ(encode_send_frame(ctx.get(), f1.get()), 0);
    // With the packet and frame slots both full, even the end of input has to wait.
    ASSERT_EQ(encode_send_frame(ctx.get(), nullptr), -EAGAIN);
    codec_flush(ctx.get()); // drops the buffered frame, packet and picture
    FramePtr out(frame_alloc());
    EXPECT_EQ(encode_receive_recon_frame(ctx.get(), out.get()), -EAGAIN);
    PacketPtr pkt(packet_alloc());
    // -EAGAIN shows that neither the ready packet nor the waiting frame outlived the flush.
    EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()), -EAGAIN);
    drain(ctx.get());
    // This second flush starts from the drained state, where sends would otherwise give ERR_EOF.
    codec_flush(ctx.get());
    ASSERT_EQ(encode_send_frame(ctx.get(), f1.get()), 0);
    EXPECT_EQ(receive(ctx.get())->pts, 1);

    // A short last frame no longer blocks full frames after a flush.
    ContextPtr a = audio("zmtest_audio_small");
    ASSERT_EQ(open(a.get()), 0);
    FramePtr shorter = audio_frame(100), full = audio_frame(1024);
    ASSERT_EQ(encode_send_frame(a.get(), shorter.get()), 0);
    // Needs an encoder that declares CODEC_CAP_ENCODER_FLUSH, hence the small-frame one.
    codec_flush(a.get());
    EXPECT_EQ(encode_send_frame(a.get(), full.get()), 0);
}

// ---- Validation at open ----

TEST_F(Encode, OpenRefusesUnsupportedParametersWithTheirListings)
{
    // Each case starts from a context that would open and spoils it through adjust, a plain
    // function pointer that the lambdas convert to because they capture nothing.
    struct Case {
        const char *codec;
        void (*adjust)(CodecContext *);
        int want;
        const char *message;
    };
    const Case cases[] = {
        {"zmtest_video",
         [](CodecContext *c) {
             c->time_base = Rational{0, 1};
         },
         -EINVAL, "The encoder timebase is not set.\n"},
        {"zmtest_video",
         [](CodecContext *c) {
             c->time_base = Rational{1, -25};
         },
         -EINVAL, "The encoder timebase is not set.\n"},
        {"zmtest_audio", [](CodecContext *c) { c->bit_rate = -1; }, -EINVAL,
         "The encoder bitrate is negative.\n"},
        {"zmtest_audio", [](CodecContext *c) { c->flags |= CODEC_FLAG_COPY_OPAQUE; }, -EINVAL,
         "The copy_opaque flag is set, but the encoder does not support it.\n"},
        {"zmtest_video", [](CodecContext *c) { c->pix_fmt = 9999; }, -EINVAL,
         "Invalid video pixel format: 9999\n"},
        {"zmtest_video", [](CodecContext *c) { c->pix_fmt = PIX_FMT_RGB24; }, -EINVAL,
         "Specified pixel format rgb24 is not supported by the zmtest_video encoder.\n"
         "Supported pixel formats:\n  yuv420p\n  yuvj420p\n  yuva420p\n"},
        {"zmtest_video",
         [](CodecContext *c) {
             // Both fields are needed: the mode is compared with the list only when the pixel
             // format has alpha.
             c->pix_fmt = PIX_FMT_YUVA420P;
             c->alpha_mode = ALPHA_MODE_STRAIGHT;
         },
         -EINVAL,
         "Specified alpha mode 'straight' is not supported by the zmtest_video encoder.\n"
         "Supported alpha modes:\n  premultiplied\n"},
        {"zmtest_video", [](CodecContext *c) { c->width = c->height = 0; }, -EINVAL,
         "dimensions not set\n"},
        {"zmtest_audio", [](CodecContext *c) { c->sample_fmt = 99; }, -EINVAL,
         "Invalid audio sample format: 99\n"},
        {"zmtest_audio", [](CodecContext *c) { c->sample_fmt = SAMPLE_FMT_FLTP; }, -EINVAL,
         "Specified sample format fltp is not supported by the zmtest_audio encoder\n"
         "Supported sample formats:\n  s16\n"},
        {"zmtest_audio", [](CodecContext *c) { c->ar = 22050; }, -EINVAL,
         "Specified sample rate 22050 is not supported by the zmtest_audio encoder\n"
         "Supported sample rates:\n  44100\n  48000\n"},
        {"zmtest_audio", [](CodecContext *c) { c->ch_layout = layout_native(CH_LAYOUT_5POINT1); },
         -EINVAL,
         "Specified channel layout '5.1' is not supported by the zmtest_audio encoder\n"
         "Supported channel layouts:\n  stereo\n  mono\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Picks the matching base context by name; a case for a third encoder would need its own
        // branch here.
        ContextPtr ctx = std::string(c.codec) == "zmtest_video" ? video() : audio();
        c.adjust(ctx.get());
        LogCapture log;
        EXPECT_EQ(open(ctx.get()), c.want);
        // The comparison covers the whole log, so an extra message from another check would fail
        // the case too.
        EXPECT_EQ(log.text(), c.message);
        EXPECT_FALSE(codec_is_open(ctx.get()));
    }
}

TEST_F(Encode, OpenSettlesParametersTheCodecCanTake)
{
    ContextPtr jpeg = video();
    // The yuvj formats imply full range, so opening should fill in color_range by itself.
    jpeg->pix_fmt = PIX_FMT_YUVJ420P;
    // 10 bits cannot fit a format of depth 8; the value is lowered with a message and the open
    // still succeeds.
    jpeg->bits_per_raw_sample = 10;
    LogCapture log;
    ASSERT_EQ(open(jpeg.get()), 0);
    EXPECT_EQ(jpeg->color_range, COLOR_RANGE_PC);
    EXPECT_EQ(jpeg->bits_per_raw_sample, 8);
    EXPECT_EQ(log.text(),
              "Specified bit depth 10 not possible with the specified pixel formats depth 8\n");

    // One channel: the planar twin of the supported format is as good.
    ContextPtr mono = audio();
    mono->ch_layout = layout_native(CH_LAYOUT_MONO);
    mono->sample_fmt = SAMPLE_FMT_S16P;
    ASSERT_EQ(open(mono.get()), 0);
    // With one channel, packed and planar samples lie in memory the same way, so the context is
    // switched to the format the encoder lists.
    EXPECT_EQ(mono->sample_fmt, SAMPLE_FMT_S16);
    EXPECT_EQ(mono->bits_per_raw_sample, 16);
    FramePtr planar = audio_frame(1024, 0, 1, SAMPLE_FMT_S16P); // as the caller asked
    ASSERT_EQ(encode_send_frame(mono.get(), planar.get()), 0);
    // One channel of 2-byte samples gives 2048 bytes, so the planar frame is accepted despite the
    // switched format.
    EXPECT_EQ(receive(mono.get())->size, 1024 * 2);

    log.clear();
    ContextPtr low = audio();
    low->bit_rate = 500;
    // An unset initial occupancy becomes three quarters of the buffer size: 1000 gives 750.
    low->bufsize = 1000;
    ASSERT_EQ(open(low.get()), 0);
    EXPECT_EQ(log.text(), "Bitrate 500 is extremely low, maybe you mean 500k\n");
    EXPECT_EQ(low->rc_init_occupancy, 750);

    // Alpha modes are checked only for formats with alpha, and only when one is set.
    ContextPtr alpha = video();
    alpha->pix_fmt = PIX_FMT_YUVA420P;
    alpha->alpha_mode = ALPHA_MODE_PREMULTIPLIED;
    EXPECT_EQ(open(alpha.get()), 0);
    ContextPtr opaque = video();
    opaque->alpha_mode = ALPHA_MODE_STRAIGHT;
    EXPECT_EQ(open(opaque.get()), 0);
}

TEST_F(Encode, StreamSideDataIsExportedToCodedSideData)
{
    ContextPtr ctx = video();
    // Entries placed in decoded_side_data before opening stand for properties of the whole stream,
    // which opening should copy to coded_side_data.
    FrameSideData *matrix = side_data_new(&ctx->decoded_side_data, &ctx->nb_decoded_side_data,
                                          FRAME_DATA_DISPLAYMATRIX, 36, 0);
    ASSERT_NE(matrix, nullptr);
    // A marker byte, to show that the contents are carried over and not just the type and size.
    matrix->data[0] = 0x5a;
    ASSERT_NE(side_data_new(&ctx->decoded_side_data, &ctx->nb_decoded_side_data,
                            FRAME_DATA_ICC_PROFILE, 8, 0),
              nullptr);
    ASSERT_NE(side_data_new(&ctx->decoded_side_data, &ctx->nb_decoded_side_data,
                            FRAME_DATA_SEI_UNREGISTERED, 8, 0),
              nullptr);
    // Clashes on purpose with the 8-byte profile above; the different size of 3 tells which of the
    // two survived.
    PacketSideData *own = side_data_array_new(&ctx->coded_side_data, &ctx->nb_coded_side_data,
                                              PKT_DATA_ICC_PROFILE, 3, 0);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(open(ctx.get()), 0);

    ASSERT_EQ(ctx->nb_coded_side_data, 2); // not the per-frame type
    const PacketSideData *dm =
        side_data_array_get(ctx->coded_side_data, ctx->nb_coded_side_data, PKT_DATA_DISPLAYMATRIX);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->size, 36u);
    EXPECT_EQ(dm->data[0], 0x5a);
    const PacketSideData *icc =
        side_data_array_get(ctx->coded_side_data, ctx->nb_coded_side_data, PKT_DATA_ICC_PROFILE);
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(icc->size, 3u); // the caller's own entry stays
}

TEST_F(Encode, HardwareFramesContextMustMatchTheFormats)
{
    struct Case {
        int pix_fmt;
        int sw_pix_fmt;
        const char *message; // null: opens
    };
    // The first case disagrees on the hardware format itself, the second on the software format
    // beneath it. In the third the software format is unset, so opening takes it from the frames
    // context.
    const Case cases[] = {
        {PIX_FMT_YUV420P, PIX_FMT_NONE,
         "Mismatching CodecContext.pix_fmt and HWFramesContext.format\n"},
        {PIX_FMT_DRM_PRIME, PIX_FMT_NV12,
         "Mismatching CodecContext.sw_pix_fmt (nv12) and HWFramesContext.sw_format "
         "(yuv420p)\n"},
        {PIX_FMT_DRM_PRIME, PIX_FMT_NONE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sw_pix_fmt);
        ContextPtr ctx = video("zmtest_delay"); // takes any format
        ctx->pix_fmt = c.pix_fmt;
        ctx->sw_pix_fmt = c.sw_pix_fmt;
        // A zeroed block is enough here, with just the two formats filled in; the context owns the
        // buffer through this reference.
        ctx->hw_frames_ctx = buffer_allocz(sizeof(HWFramesContext));
        auto *frames = reinterpret_cast<HWFramesContext *>(ctx->hw_frames_ctx->data);
        frames->format = PIX_FMT_DRM_PRIME;
        frames->sw_format = PIX_FMT_YUV420P;
        LogCapture log;
        if (c.message) {
            EXPECT_EQ(open(ctx.get()), -EINVAL);
            EXPECT_EQ(log.text(), c.message);
        } else {
            ASSERT_EQ(open(ctx.get()), 0);
            EXPECT_EQ(ctx->sw_pix_fmt, PIX_FMT_YUV420P);
        }
    }
}

TEST_F(Encode, SupportedConfigurationQuery)
{
    const void *list = nullptr;
    // Starts at -1 so that a count of 0 is seen to have been written.
    int count = -1;
    EXPECT_EQ(
        codec_get_supported_config(nullptr, &video_enc, CODEC_CONFIG_PIX_FORMAT, 0, &list, &count),
        0);
    // Compares addresses: the caller gets the encoder's own table, and the count of 3 excludes its
    // terminator.
    EXPECT_EQ(list, video_formats);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(
        codec_get_supported_config(nullptr, &delay_enc, CODEC_CONFIG_PIX_FORMAT, 0, &list, &count),
        0);
    EXPECT_EQ(list, nullptr); // anything
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codec_get_supported_config(nullptr, &video_enc, 1, 0, &list, &count), -EINVAL);
    EXPECT_EQ(codec_get_supported_config(nullptr, nullptr, 0, 0, &list, &count), -EINVAL);
}

// ---- Packet buffers ----

int no_buffer(CodecContext *, Packet *, int)
{
    // Claims success without providing a buffer, so the caller must check the packet as well as
    // the result.
    return 0;
}

// Provides a real buffer of exactly pkt->size bytes, so data is present but the required
// PACKET_PADDING is not.
int short_buffer(CodecContext *, Packet *pkt, int)
{
    pkt->buf = buffer_alloc(static_cast<size_t>(pkt->size)); // without the padding
    pkt->data = pkt->buf ? pkt->buf->data : nullptr;
    return pkt->buf ? 0 : -ENOMEM;
}

TEST_F(Encode, PacketBuffersAreCheckedAndPadded)
{
    ContextPtr ctx = video();
    ASSERT_EQ(open(ctx.get()), 0);
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(zm_get_encode_buffer(ctx.get(), pkt.get(), 100, 0), 0);
    EXPECT_EQ(pkt->size, 100);
    ASSERT_NE(pkt->buf, nullptr);
    // The buffer may be larger than asked for, but must hold the payload plus its padding.
    EXPECT_GE(pkt->buf->size, 100u + PACKET_PADDING);
    packet_unref(pkt.get());

    LogCapture log;
    // One byte over the limit: the largest size allowed is INT_MAX - 64 = 2147483583, which leaves
    // room for the padding.
    EXPECT_EQ(zm_get_encode_buffer(ctx.get(), pkt.get(), INT_MAX - 63, 0), -EINVAL);
    EXPECT_EQ(zm_get_encode_buffer(ctx.get(), pkt.get(), -1, 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("get_encode_buffer() failed\n"), 2);

    log.clear();
    // Any non-null pointer will do, as the function must refuse before using it. It is cleared
    // again below because the packet does not own it.
    pkt->data = reinterpret_cast<uint8_t *>(&ctx);
    EXPECT_EQ(codec_default_get_encode_buffer(ctx.get(), pkt.get(), 0), -EINVAL);
    EXPECT_EQ(log.text(), "avpkt->{data,buf} != NULL in codec_default_get_encode_buffer()\n");
    pkt->data = nullptr;

    for (GetEncodeBufferFn callback : {no_buffer, short_buffer}) {
        log.clear();
        // Replacing the callback on an open context takes effect with the next request.
        ctx->get_encode_buffer = callback;
        EXPECT_EQ(zm_get_encode_buffer(ctx.get(), pkt.get(), 16, 0), -EINVAL);
        EXPECT_EQ(log.text(),
                  "No buffer returned by get_encode_buffer()\nget_encode_buffer() failed\n");
        // The undersized buffer must be released and the packet left empty, so that it can be used
        // for the next callback.
        EXPECT_EQ(pkt->buf, nullptr);
        EXPECT_EQ(pkt->data, nullptr);
    }

    // A failing callback fails the encode and leaves the context usable.
    FramePtr f = video_frame(0);
    // video_encode writes to scratch memory without trouble; the failure comes when the payload is
    // to be moved into a counted buffer through the callback.
    EXPECT_EQ(encode_send_frame(ctx.get(), f.get()), -EINVAL);
    ctx->get_encode_buffer = codec_default_get_encode_buffer;
    f = video_frame(1);
    ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
    EXPECT_EQ(receive(ctx.get())->pts, 1);

    log.clear();
    EXPECT_EQ(zm_alloc_packet(ctx.get(), pkt.get(), int64_t{INT_MAX}), -EINVAL);
    EXPECT_EQ(log.text(),
              "Invalid minimum required packet size 2147483647 (max allowed is 2147483583)\n");
    ASSERT_EQ(zm_alloc_packet(ctx.get(), pkt.get(), 10), 0);
    EXPECT_EQ(pkt->buf, nullptr); // scratch memory of the context
    // The byte just after the payload must be zero in scratch memory too.
    EXPECT_EQ(pkt->data[10], 0);
    // The memory belongs to the context, so the packet lets go of it before the two are destroyed.
    pkt->data = nullptr;
}

// ---- Subtitles ----

TEST_F(Encode, SubtitlesStartAtOnceAndCountFrames)
{
    ContextPtr ctx = alloc("zmtest_subtitle");
    ctx->time_base = Rational{1, 1000};
    ASSERT_EQ(open(ctx.get()), 0);
    // A writable array, since rect.text takes a non-const pointer. The text, rectangle and
    // subtitle live on the stack and nothing here frees them.
    char text[] = "hello";
    SubtitleRect rect{};
    rect.type = SUBTITLE_TEXT;
    rect.text = text;
    SubtitleRect *rects[] = {&rect};
    Subtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    uint8_t buf[16] = {};
    // The result is the number of bytes written, 5 for "hello", without a terminator.
    EXPECT_EQ(encode_subtitle(ctx.get(), buf, sizeof buf, &sub), 5);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(ctx->frame_num, 1);

    sub.start_display_time = 40;
    LogCapture log;
    EXPECT_EQ(encode_subtitle(ctx.get(), buf, sizeof buf, &sub), -1);
    EXPECT_EQ(log.text(), "start_display_time must be 0.\n");
    // A refused subtitle does not advance the frame count.
    EXPECT_EQ(ctx->frame_num, 1);

    // Frames are not for subtitle encoders, nor subtitles for others.
    FramePtr f = video_frame(0);
    EXPECT_EQ(encode_send_frame(ctx.get(), f.get()), -EINVAL);
    ContextPtr v = video();
    ASSERT_EQ(open(v.get()), 0);
    // Set back to 0 so that the encoder's type is the reason for the refusal, not the display
    // time.
    sub.start_display_time = 0;
    EXPECT_EQ(encode_subtitle(v.get(), buf, sizeof buf, &sub), -EINVAL);
}

// ---- Broken encoders ----

const Codec positive_enc = [] {
    Codec c =
        make_encoder("zmtest_positive", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, 0, CODEC_CB_ENCODE);
    // Formats are left unrestricted, so the faulty callback is what the test runs into.
    c.get_supported_config = nullptr;
    c.cb.encode = positive_encode;
    return c;
}();
// Built on the receive-packet path, where the payload check differs from that of plain encode
// callbacks.
const Codec uncounted_enc = [] {
    Codec c = make_encoder("zmtest_uncounted", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, 0,
                           CODEC_CB_RECEIVE_PACKET);
    c.get_supported_config = nullptr;
    c.cb.receive_packet = uncounted_receive_packet;
    return c;
}();

// Declares a delay, so it is called for more output after the end of input. As it claims a packet
// each time, draining must stop on the empty packet itself.
const Codec empty_enc = [] {
    Codec c = make_encoder("zmtest_empty", MEDIA_TYPE_VIDEO, CODEC_ID_VP8, CODEC_CAP_DELAY,
                           CODEC_CB_ENCODE);
    c.get_supported_config = nullptr;
    c.cb.encode = empty_encode;
    return c;
}();

// A 16x8 yuv420p context of the codec, opened (or null).
ContextPtr opened_video(const Codec *codec)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->pix_fmt = PIX_FMT_YUV420P;
    ctx->width = 16;
    ctx->height = 8;
    ctx->time_base = Rational{1, 25};
    // A failed open gives a null context, which the callers check before use.
    if (codec_open(ctx.get(), nullptr, nullptr) < 0)
        ctx.reset();
    return ctx;
}

// Needs no fixture, because the codec is passed by pointer and no lookup takes place.
TEST(EncodeBroken, EmptyPacketsEndTheDraining)
{
    ContextPtr ctx = opened_video(&empty_enc);
    ASSERT_NE(ctx, nullptr);
    FramePtr f = video_frame(0);
    ASSERT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
    ASSERT_EQ(encode_send_frame(ctx.get(), nullptr), 0);
    PacketPtr pkt(packet_alloc());
    // The claimed but empty packets are not delivered, neither for the frame nor while draining,
    // so the first receive already reports the end.
    EXPECT_EQ(encode_receive_packet(ctx.get(), pkt.get()), ERR_EOF);
}

// Wraps setup and one send in a single statement for EXPECT_DEATH. If the context does not open,
// nothing is sent, the process survives and the death test fails.
void encode_one(const Codec *codec)
{
    ContextPtr ctx = opened_video(codec);
    FramePtr f = video_frame(0);
    if (ctx)
        encode_send_frame(ctx.get(), f.get());
}

TEST(EncodeDeath, BrokenEncoderResultsAreAssertions)
{
    // The send alone reaches the callback because frames are encoded ahead, so no receive is
    // needed. EXPECT_DEATH runs the statement in a child process and matches its error output as a
    // regular expression, hence the escaped bars below.
    EXPECT_DEATH(encode_one(&positive_enc), "Assertion ret <= 0 failed");
    EXPECT_DEATH(encode_one(&uncounted_enc), "Assertion !avpkt->data \\|\\| avpkt->buf failed");
}

} // namespace
