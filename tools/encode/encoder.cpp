/*
 * Runs one encoder as a scheduler thread: it receives frames, encodes them and sends the packets
 * on with timing records and statistics. enc_alloc prepares an unopened context, and enc_open
 * completes it, for audio and video from the first frame, for subtitles and data without one.
 * Audio and video then pass through submit and a receive loop, while a subtitle event is encoded
 * in a single call per packet; both ways end in deliver, which does the labelling and counting.
 * The counters live in the Encoder, while the -vstats file is shared by the encoders behind a
 * lock. After the last frame, the audio and video encoders are drained.
 */
#include "tools/encode/encoder.h"

#include <pthread.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "codec/subtitle.h"
#include "tools/benchmark.h"
#include "tools/decode/decoder.h"
#include "tools/frame_data.h"
#include "tools/hw_device.h"
#include "tools/options/settings.h"
#include "tools/pipeline/scheduler.h"
#include "tools/pipeline/worker_time.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/buffer/buffer.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

// Linux takes thread names of at most 15 characters and a terminator and refuses longer ones, so
// name_thread cuts to this size: enc0:1:libmp3lame becomes enc0:1:libmp3la.
constexpr int kThreadNameSize = 16;
// Room for one encoded subtitle event.
constexpr int kSubtitleBufferSize = 1 << 20;

const char *encoder_item_name(void *obj)
{
    return static_cast<Encoder *>(obj)->log_name;
}

// ---- opening ----

int open_audio(Encoder *e, const Frame *frame, const FrameData *fd)
{
    CodecContext *ctx = e->enc_ctx;
    if (frame->format < 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
        log_message(e, LOG_ERROR, "Invalid audio parameters in the first frame\n");
        return -EINVAL;
    }
    ctx->sample_fmt = frame->format;
    ctx->sample_rate = frame->sample_rate;
    int ret = layout_copy(&ctx->ch_layout, &frame->ch_layout);
    if (ret < 0)
        return ret;
    // A frame size that is already set is kept. Otherwise an encoder that needs equal frames, or
    // was asked for them, takes the sample count of the first frame.
    if (!ctx->frame_size && (!(ctx->codec->capabilities & CODEC_CAP_VARIABLE_FRAME_SIZE) ||
                             (ctx->flags2 & CODEC_FLAG2_FIXED_FRAME_SIZE)))
        ctx->frame_size = frame->nb_samples;
    const int sample_bits = bytes_per_sample(ctx->sample_fmt) * 8;
    // An explicit setting wins. Otherwise the source's depth is capped by what the sample format
    // can hold: 24-bit audio converted to 16-bit samples gives 16, but stays 24 in 32-bit samples.
    ctx->bits_per_raw_sample = e->bits_per_raw_sample
                                   ? e->bits_per_raw_sample
                                   : std::min(fd->bits_per_raw_sample, sample_bits);
    return 0;
}

int field_order_of(const CodecContext *ctx, const Frame *frame)
{
    // Either interlaced coding flag of the encoder is enough, so a frame tagged progressive still
    // gets a field order then. Without the top-first flag, it counts as bottom field first.
    const bool interlaced = (frame->flags & FRAME_FLAG_INTERLACED) ||
                            (ctx->flags & (CODEC_FLAG_INTERLACED_DCT | CODEC_FLAG_INTERLACED_ME));
    if (!interlaced)
        return FIELD_PROGRESSIVE;
    const bool mjpeg = ctx->codec_id == CODEC_ID_MJPEG;
    if (frame->flags & FRAME_FLAG_TOP_FIELD_FIRST)
        return mjpeg ? FIELD_TT : FIELD_TB;
    return mjpeg ? FIELD_BB : FIELD_BT;
}

int open_video(Encoder *e, const Frame *frame, const FrameData *fd)
{
    CodecContext *ctx = e->enc_ctx;
    if (frame->width <= 0 || frame->height <= 0) {
        log_message(e, LOG_ERROR, "Invalid picture size in the first frame\n");
        return -EINVAL;
    }
    ctx->width = frame->width;
    ctx->height = frame->height;
    ctx->pix_fmt = frame->format;
    // The forced value is the display aspect, so it is divided by the picture's shape: 16:9 at
    // 720x576 gives 16/9 * 576/720 = 64/45. Without one, the frame's own sample aspect is used.
    if (e->frame_aspect_ratio.num > 0)
        ctx->sample_aspect_ratio =
            rational_mul(e->frame_aspect_ratio, Rational{ctx->height, ctx->width});
    else
        ctx->sample_aspect_ratio = frame->sample_aspect_ratio;
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(ctx->pix_fmt);
    // The first component stands for the whole format. The depth caps the source's value, so a
    // 10-bit source converted to 8 bits is announced as 8.
    const int depth = desc ? desc->comp[0].depth : 0;
    ctx->bits_per_raw_sample =
        e->bits_per_raw_sample ? e->bits_per_raw_sample : std::min(fd->bits_per_raw_sample, depth);
    ctx->color_range = frame->color_range;
    ctx->color_primaries = frame->color_primaries;
    ctx->color_trc = frame->color_trc;
    ctx->colorspace = frame->colorspace;
    ctx->alpha_mode = frame->alpha_mode;
    // A location chosen beforehand is kept even when the frame disagrees; the mismatch is only
    // logged.
    if (ctx->chroma_sample_location == CHROMA_LOC_UNSPECIFIED)
        ctx->chroma_sample_location = frame->chroma_location;
    else if (ctx->chroma_sample_location != frame->chroma_location)
        log_message(e, LOG_WARNING,
                    "Requested chroma sample location '%s' does not match the frame tagged sample "
                    "location '%s'; result may be incorrect.\n",
                    chroma_location_name(ctx->chroma_sample_location),
                    chroma_location_name(frame->chroma_location));
    ctx->field_order = field_order_of(ctx, frame);
    return 0;
}

int open_subtitle(Encoder *e)
{
    CodecContext *ctx = e->enc_ctx;
    // No frame is at hand when subtitle encoders open, so the time base is fixed to microseconds
    // instead of being taken from one.
    ctx->time_base = Rational{1, 1000000};
    // Only a missing width brings in the input's size, and it then replaces the height as well, so
    // both come from the same source.
    if (!ctx->width && e->has_input) {
        ctx->width = e->input_width;
        ctx->height = e->input_height;
    }
    if (e->dec_subtitle_header && e->dec_subtitle_header_size > 0) {
        // Encoders read it as text, so it ends with a zero.
        auto *header = static_cast<uint8_t *>(mem_allocz(size_t(e->dec_subtitle_header_size) + 1));
        if (!header)
            return -ENOMEM;
        std::memcpy(header, e->dec_subtitle_header, size_t(e->dec_subtitle_header_size));
        mem_free(ctx->subtitle_header);
        ctx->subtitle_header = header;
        // The size leaves out the terminating zero that was added.
        ctx->subtitle_header_size = e->dec_subtitle_header_size;
    }
    return 0;
}

// The input's frames context when the encoder takes frames of that format, else the only
// registered device of the first device type the encoder can use.
int setup_hardware(Encoder *e, const Frame *frame)
{
    CodecContext *ctx = e->enc_ctx;
    const Codec *codec = ctx->codec;
    if (frame && frame->hw_frames_ctx) {
        const auto *frames = reinterpret_cast<const HWFramesContext *>(frame->hw_frames_ctx->data);
        // The frames context is shared only when its format is the one the encoder was set to,
        // which open_video took from this same frame. A configuration without a pixel format of
        // its own accepts any.
        for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(codec, i); i++) {
            if (!(cfg->methods & HW_CONFIG_METHOD_HW_FRAMES_CTX) || frames->format != ctx->pix_fmt)
                continue;
            if (cfg->pix_fmt != PIX_FMT_NONE && cfg->pix_fmt != ctx->pix_fmt)
                continue;
            if (!(ctx->hw_frames_ctx = buffer_ref(frame->hw_frames_ctx)))
                return -ENOMEM;
            log_message(e, LOG_VERBOSE, "Using input frames context (format %s) with %s encoder.\n",
                        pix_fmt_name(frames->format), codec->name);
            return 0;
        }
    }
    for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(codec, i); i++) {
        if (!(cfg->methods & HW_CONFIG_METHOD_HW_DEVICE_CTX))
            continue;
        HWDevice *dev = hw_device_get_by_type(cfg->device_type);
        // The search stops at the first configuration that takes a device, even when no such
        // device is registered. That is no error here: codec_open then runs without a device
        // context.
        if (!dev)
            return 0;
        if (!(ctx->hw_device_ctx = buffer_ref(dev->device_ref))) {
            log_message(e, LOG_ERROR, "Encoding hardware device setup failed: %s\n",
                        zm::err_str(-ENOMEM).text);
            return -ENOMEM;
        }
        log_message(e, LOG_VERBOSE, "Using device %s (type %s) with %s encoder.\n", dev->name,
                    hwdevice_get_type_name(dev->type), codec->name);
        return 0;
    }
    return 0;
}

// ---- statistics ----

char picture_type_letter(int type)
{
    switch (type) {
    case PICTURE_TYPE_I: return 'I';
    case PICTURE_TYPE_P: return 'P';
    case PICTURE_TYPE_B: return 'B';
    case PICTURE_TYPE_S: return 'S';
    case PICTURE_TYPE_SI: return 'i';
    case PICTURE_TYPE_SP: return 'p';
    case PICTURE_TYPE_BI: return 'b';
    default: return '?';
    }
}

// Guards the pointer and the writing. The file is opened by the first video packet that needs it
// and closed by enc_close_vstats.
std::mutex g_vstats_lock;
FILE *g_vstats_file;

// Quality, picture type and PSNR from the packet's statistics side data.
struct PacketQuality {
    // The defaults mean "not known": a negative PSNR is left out of the record, and
    // PICTURE_TYPE_NONE prints as '?'.
    int quality = -1;
    int pict_type = PICTURE_TYPE_NONE;
    double psnr = -1;
};

PacketQuality packet_quality(const Encoder *e, const Packet *pkt)
{
    PacketQuality q;
    size_t size = 0;
    const uint8_t *sd = packet_get_side_data(pkt, PKT_DATA_QUALITY_STATS, &size);
    // Quality and picture type take the first five bytes; anything shorter leaves the defaults.
    if (!sd || size < 5)
        return q;
    // The quality is stored little-endian, put together by bytes so that the host's byte order
    // does not matter: EC 00 00 00 gives 236, which write_vstats shows as 236 / 118 = 2.0.
    q.quality =
        int(uint32_t(sd[0]) | uint32_t(sd[1]) << 8 | uint32_t(sd[2]) << 16 | uint32_t(sd[3]) << 24);
    q.pict_type = sd[4];
    const int errors = size >= 6 ? sd[5] : 0;
    const CodecContext *ctx = e->enc_ctx;
    // PSNR needs the encoder flag, at least one error sum and the 16 bytes that reach to the end
    // of the first sum.
    if ((ctx->flags & CODEC_FLAG_PSNR) && errors > 0 && size >= 16) {
        uint64_t error = 0;
        for (int b = 0; b < 8; b++)
            error |= uint64_t(sd[8 + b]) << (8 * b);
        // The mean squared error per pixel relative to the 8-bit peak of 255. A ratio of 0.001
        // gives 30 dB; 0 gives infinity, which is still printed, and a ratio outside 0 to 1 counts
        // as unknown.
        const double ratio = double(error) / (double(ctx->width) * ctx->height * 255.0 * 255.0);
        q.psnr = ratio >= 0 && ratio <= 1 ? -10.0 * std::log10(ratio) : -1;
    }
    return q;
}

int write_vstats(const Encoder *e, const Packet *pkt, const PacketQuality &q)
{
    // Held for the whole record, because it is written in several calls that another encoder's
    // output could otherwise split.
    std::lock_guard<std::mutex> guard(g_vstats_lock);
    if (!g_vstats_file) {
        g_vstats_file = std::fopen(vstats_filename, "w");
        if (!g_vstats_file) {
            // Saved first, since perror may change errno.
            const int err = errno;
            std::perror("fopen");
            return -err;
        }
    }
    FILE *f = g_vstats_file;
    const double quality = q.quality / 118.0; // the encoders' lambda scale
    if (vstats_version <= 1)
        std::fprintf(f, "frame= %5" PRIu64 " q= %2.1f ", e->packets_encoded, quality);
    else
        std::fprintf(f, "out= %2d st= %2d frame= %5" PRIu64 " q= %2.1f ", e->file_index,
                     e->stream_index, e->packets_encoded, quality);
    if (q.psnr >= 0)
        std::fprintf(f, "PSNR= %6.2f ", q.psnr);
    std::fprintf(f, "f_size= %6d ", pkt->size);
    const double tb = rational_to_double(e->enc_ctx->time_base);
    // Kept at 0.01 s or more, so a first packet at dts 0 or below does not divide by zero or turn
    // the average negative.
    const double time = std::max(double(pkt->dts) * tb, 0.01);
    // Counts the packet as lasting one tick of the time base: 4000 bytes at 1/25 give 4000 * 8 *
    // 25 / 1000 = 800 kbits/s.
    const double bitrate = pkt->size * 8.0 / tb / 1000.0;
    const double avg = double(e->bytes_encoded) * 8.0 / time / 1000.0;
    std::fprintf(f, "s_size= %8.0fKiB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 double(e->bytes_encoded) / 1024, time, bitrate, avg);
    std::fprintf(f, "type= %c\n", picture_type_letter(q.pict_type));
    return 0;
}

int update_video_stats(Encoder *e, const Packet *pkt)
{
    const PacketQuality q = packet_quality(e, pkt);
    // Stored for each video packet, so one without statistics sets it back to -1.
    e->quality.store(q.quality);
    return vstats_filename ? write_vstats(e, pkt, q) : 0;
}

// ---- encoding ----

const char *type_name(const Encoder *e)
{
    return media_type_string(e->type);
}

// Takes a snapshot of the counters. Callers pass either a frame or a packet and null for the
// other, which is how enc_stats_write tells the sides apart.
EncStatsLine stats_line(const Encoder *e, uint64_t number, const Frame *frame, const Packet *pkt)
{
    return {e->file_index,    e->stream_index, number, e->samples_encoded,
            e->bytes_encoded, frame,           pkt};
}

int submit(Encoder *e, Frame *frame)
{
    CodecContext *ctx = e->enc_ctx;
    // A null frame asks the encoder to drain and has nothing to stamp, count or print.
    if (frame) {
        if (FrameData *fd = frame_data(frame))
            fd->wallclock[CLOCK_ENCODE_START] = wallclock_us();
        // Written before the counters move, so the first frame has number 0 and the sample count
        // covers only the frames before it.
        enc_stats_write(&e->stats_pre, stats_line(e, e->frames_encoded, frame, nullptr));
        e->frames_encoded++;
        e->samples_encoded += uint64_t(std::max(frame->nb_samples, 0));
        if (debug_ts)
            log_message(e, LOG_INFO,
                        "encoder <- type:%s frame_pts:%s frame_pts_time:%s "
                        "time_base:%d/%d\n",
                        type_name(e), ts_to_string(frame->pts).text,
                        ts_to_time_string(frame->pts, frame->time_base).text, frame->time_base.num,
                        frame->time_base.den);
        // Lets the aspect follow changes between frames, unless a display aspect was forced; that
        // one was worked out in open_video and must not be overwritten.
        if (frame->sample_aspect_ratio.num && !e->frame_aspect_ratio.num)
            ctx->sample_aspect_ratio = frame->sample_aspect_ratio;
    }
    update_benchmark(nullptr);
    int ret = encode_send_frame(ctx, frame);
    // ERR_EOF on a drain request means the encoder was already drained. It passes here, and the
    // receive loop then reports the end.
    if (ret < 0 && !(ret == ERR_EOF && !frame)) {
        log_message(e, LOG_ERROR, "Error submitting %s frame to the encoder\n", type_name(e));
        return ret;
    }
    return 0;
}

// Stamps, labels and counts an encoded packet, then hands it on.
int deliver(Encoder *e, Packet *pkt)
{
    CodecContext *ctx = e->enc_ctx;
    FrameData *fd = packet_data(pkt);
    if (!fd)
        return -ENOMEM;
    fd->wallclock[CLOCK_ENCODE_END] = wallclock_us();
    // The record may still carry parameters from earlier on. They are dropped so that only this
    // encoder's first packet brings any, and only when attach_par asks for them.
    codec_parameters_free(&fd->par_enc);
    if (e->attach_par && !e->packets_encoded) {
        fd->par_enc = codec_parameters_alloc();
        if (!fd->par_enc)
            return -ENOMEM;
        int ret = codec_parameters_from_context(fd->par_enc, ctx);
        if (ret < 0)
            return ret;
    }
    pkt->flags |= PKT_FLAG_TRUSTED;
    if (e->type == MEDIA_TYPE_VIDEO) {
        int ret = update_video_stats(e, pkt);
        if (ret < 0)
            return ret;
    }
    enc_stats_write(&e->stats_post, stats_line(e, e->packets_encoded, nullptr, pkt));
    if (debug_ts)
        log_message(e, LOG_INFO,
                    "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s "
                    "duration:%s duration_time:%s\n",
                    type_name(e), ts_to_string(pkt->pts).text,
                    ts_to_time_string(pkt->pts, pkt->time_base).text, ts_to_string(pkt->dts).text,
                    ts_to_time_string(pkt->dts, pkt->time_base).text,
                    ts_to_string(pkt->duration).text,
                    ts_to_time_string(pkt->duration, pkt->time_base).text);
    // Raised after the statistics, so those lines number packets from 0 and their byte total
    // excludes the packet itself.
    e->bytes_encoded += uint64_t(pkt->size);
    e->packets_encoded++;
    // An ERR_EOF from the scheduler travels up through the callers to run, which takes it as an
    // orderly end.
    return encoder_send(e->sch, e->sch_idx, pkt);
}

// Encodes one frame, or drains the encoder for none. 0, ERR_EOF once drained, or an error.
int encode_frame(Encoder *e, Frame *frame, Packet *pkt)
{
    int ret = submit(e, frame);
    if (ret < 0)
        return ret;
    // One frame can give no packet, one or several. The loop goes on until the encoder wants more
    // input (-EAGAIN), is drained (ERR_EOF) or something fails.
    for (;;) {
        ret = encode_receive_packet(e->enc_ctx, pkt);
        update_benchmark("%s_%s %d.%d", frame ? "encode" : "flush", type_name(e), e->file_index,
                         e->stream_index);
        // Set before deliver runs, as its log and statistics convert the timestamps with the
        // packet's own time base.
        pkt->time_base = e->enc_ctx->time_base;
        if (ret == -EAGAIN)
            return 0;
        if (ret == ERR_EOF)
            return ret;
        if (ret < 0) {
            log_message(e, LOG_ERROR, "%s encoding failed\n", type_name(e));
            return ret;
        }
        ret = deliver(e, pkt);
        if (ret < 0)
            return ret;
    }
}

int packets_per_event(const Encoder *e, const Subtitle *sub)
{
    if (e->enc_ctx->codec_id == CODEC_ID_DVB_SUBTITLE)
        return 2; // show, then clear
    // One packet per rectangle: an event with three gives three packets of equal pts and duration.
    if (e->enc_ctx->codec_id == CODEC_ID_ASS)
        return int(sub->num_rects);
    return 1;
}

// One event becomes one or more packets, each with its start moved into the pts.
int encode_subtitle_event(Encoder *e, const Subtitle *sub, Packet *pkt)
{
    const int64_t start = e->start_time == NOPTS ? 0 : e->start_time;
    const int count = packets_per_event(e, sub);
    for (int i = 0; i < count; i++) {
        // The limit counts from the start time: with a start of 5 s and a recording time of 10 s,
        // an event at 15 s ends the encoding.
        if (e->recording_time != INT64_MAX && sub->pts - start >= e->recording_time)
            return ERR_EOF;
        // The encoded size is unknown beforehand, so the packet starts at full size and is shrunk
        // once encode_subtitle has returned the real one.
        int ret = packet_new(pkt, kSubtitleBufferSize);
        if (ret < 0)
            return ret;
        // A shallow copy: the rectangles still belong to `sub`, so only top-level fields may
        // change and nothing in it may be freed.
        Subtitle local = *sub;
        // An event at 2 s shown from 500 to 3000 ms becomes one at 2.5 s shown from 0 to 2500 ms.
        local.pts += rescale_q(sub->start_display_time, Rational{1, 1000}, TIME_BASE_Q);
        local.end_display_time -= sub->start_display_time;
        local.start_display_time = 0;
        const bool dvb = e->enc_ctx->codec_id == CODEC_ID_DVB_SUBTITLE;
        // The second DVB packet is the same event without rectangles, which clears the screen.
        if (dvb && i == 1)
            local.num_rects = 0;
        if (e->enc_ctx->codec_id == CODEC_ID_ASS) {
            local.num_rects = 1;
            local.rects = sub->rects + i;
        }
        e->frames_encoded++;
        const int size = encode_subtitle(e->enc_ctx, pkt->data, pkt->size, &local);
        if (size < 0) {
            log_message(e, LOG_FATAL, "Subtitle encoding failed\n");
            packet_unref(pkt);
            return size;
        }
        packet_shrink(pkt, size);
        pkt->time_base = TIME_BASE_Q;
        // For the event at 2 s shown from 500 to 3000 ms, the DVB packets get 2.5 s to show and 5
        // s to clear, while other codecs keep 2 s. The duration is the end offset, 3 s, in either
        // case.
        pkt->pts = sub->pts;
        if (dvb)
            pkt->pts += rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time,
                                  Rational{1, 1000}, TIME_BASE_Q);
        pkt->duration = rescale_q(sub->end_display_time, Rational{1, 1000}, TIME_BASE_Q);
        pkt->dts = pkt->pts;
        ret = deliver(e, pkt);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int encode_subtitle_frame(Encoder *e, const Frame *frame, Packet *pkt)
{
    const Subtitle *sub = frame_subtitle(frame);
    // Frames without a subtitle or with an empty one give no packet and do not count as errors.
    if (!sub || !sub->num_rects)
        return 0;
    // An event without a time cannot be placed, so it is dropped, or ends the thread when
    // exit_on_error is set.
    if (sub->pts == NOPTS) {
        log_message(e, LOG_ERROR, "Subtitle packets must have a pts\n");
        return exit_on_error ? -EINVAL : 0;
    }
    // The event's own pts decides, so one that begins before the start time is dropped even if it
    // would still be showing then.
    if (e->start_time != NOPTS && sub->pts < e->start_time)
        return 0;
    return encode_subtitle_event(e, sub, pkt);
}

// A frame on its way to the encoder: the recording time, parameter changes the encoder cannot
// follow, quality and forced key frames.
int encode_av_frame(Encoder *e, Frame *frame, Packet *pkt)
{
    CodecContext *ctx = e->enc_ctx;
    // The limit itself is excluded: with 10 s and a time base of 1/25, pts 249 is encoded and pts
    // 250 ends the encoding. Frames without a pts cannot be judged and pass.
    if (e->recording_time != INT64_MAX && frame->pts != NOPTS &&
        compare_ts(frame->pts, frame->time_base, e->recording_time, TIME_BASE_Q) >= 0)
        return ERR_EOF;
    if (e->type == MEDIA_TYPE_AUDIO && frame->ch_layout.nb_channels != ctx->ch_layout.nb_channels &&
        !(ctx->codec->capabilities & CODEC_CAP_PARAM_CHANGE)) {
        log_message(e, LOG_ERROR,
                    "Audio channel count changed and encoder does not support parameter "
                    "changes\n");
        // Only this frame is dropped; the thread carries on with the next one.
        return 0;
    }
    if (e->type == MEDIA_TYPE_VIDEO) {
        frame->quality = ctx->global_quality;
        // Replaces whatever picture type the frame arrived with, so that an earlier coding does
        // not steer this one. PICTURE_TYPE_NONE leaves the choice to the encoder.
        frame->pict_type = kf_force(&e->kf, e, frame) ? PICTURE_TYPE_I : PICTURE_TYPE_NONE;
    }
    return encode_frame(e, frame, pkt);
}

void name_thread(const Encoder *e)
{
    char name[kThreadNameSize];
    snprintf(name, sizeof name, "enc%d:%d:%s", e->file_index, e->stream_index,
             e->enc_ctx->codec->name);
    pthread_setname_np(pthread_self(), name); // cut to what the system keeps
}

int run(Encoder *e, Frame *frame, Packet *pkt)
{
    // These types need nothing from a frame, so they open before the first one arrives. The loop
    // below never opens audio or video encoders: enc_open must have been called with their first
    // frame before they encode it.
    if (e->type == MEDIA_TYPE_SUBTITLE || e->type == MEDIA_TYPE_DATA) {
        int ret = enc_open(e, nullptr);
        if (ret < 0)
            return ret;
    }
    bool named = false;
    for (;;) {
        int ret = encoder_receive(e->sch, e->sch_idx, frame);
        if (ret == ERR_EOF) {
            log_message(e, LOG_VERBOSE, "Encoder thread received EOF\n");
            // The stream ended without a first frame to open from, so there is no encoder to drain
            // and no usable output stream.
            if (!e->opened) {
                log_message(e, LOG_ERROR, "Could not open encoder before EOF\n");
                return -EINVAL;
            }
            break;
        }
        if (ret < 0) {
            log_message(e, LOG_ERROR, "Error receiving a frame for encoding: %s\n",
                        zm::err_str(ret).text);
            return ret;
        }
        if (!named) {
            name_thread(e);
            named = true;
        }
        ret = e->type == MEDIA_TYPE_SUBTITLE ? encode_subtitle_frame(e, frame, pkt)
                                             : encode_av_frame(e, frame, pkt);
        // Released before the result is looked at, so no way out of the loop keeps a reference.
        frame_unref(frame);
        if (ret == ERR_EOF) {
            log_message(e, LOG_VERBOSE, "Encoder returned EOF, finishing\n");
            // Leaves the loop instead of returning, so packets the encoder still holds are drained
            // when the recording time has run out.
            break;
        }
        if (ret < 0) {
            log_message(e, LOG_ERROR, "Error encoding a frame: %s\n", zm::err_str(ret).text);
            return ret;
        }
    }
    // Each event was encoded completely when it arrived, so there is nothing to drain.
    if (e->type == MEDIA_TYPE_SUBTITLE)
        return 0;
    int ret = encode_frame(e, nullptr, pkt);
    // ERR_EOF is how a complete drain ends; a 0 passes as well.
    if (ret < 0 && ret != ERR_EOF) {
        log_message(e, LOG_ERROR, "Error flushing encoder: %s\n", zm::err_str(ret).text);
        return ret;
    }
    return 0;
}

} // namespace

const Class encoder_class = {"Encoder", encoder_item_name, nullptr, LIBUTIL_VERSION_INT};

int enc_alloc(Encoder **out, const Codec *codec, Scheduler *sch, int attach_par, OutputStream *ost,
              int type, int file_index, int stream_index)
{
    *out = nullptr;
    auto *e = new (std::nothrow) Encoder{};
    if (!e)
        return -ENOMEM;
    e->av_class = &encoder_class;
    e->quality.store(-1);
    e->sch = sch;
    e->attach_par = attach_par;
    e->ost = ost;
    e->type = type;
    e->file_index = file_index;
    e->stream_index = stream_index;
    // Zero would be a real time in these fields, so being unset has its own marks: NOPTS for no
    // time, INT64_MAX for no limit.
    e->kf.ref_pts = NOPTS;
    e->recording_time = INT64_MAX;
    e->start_time = NOPTS;
    char name[64];
    snprintf(name, sizeof name, "enc:%s", codec->name);
    e->log_name = mem_strdup(name);
    e->enc_ctx = codec_context_alloc(codec);
    // Both allocations are checked together. enc_free can take the half-built object because every
    // member started out zeroed.
    if (!e->log_name || !e->enc_ctx) {
        enc_free(&e);
        return -ENOMEM;
    }
    *out = e;
    return 0;
}

void enc_free(Encoder **penc)
{
    Encoder *e = *penc;
    if (!e)
        return;
    codec_context_free(&e->enc_ctx);
    kf_uninit(&e->kf);
    // Frees the components only; the statistics files stay open for other writers until
    // enc_stats_close_files.
    enc_stats_uninit(&e->stats_pre);
    enc_stats_uninit(&e->stats_post);
    dict_free(&e->opts);
    mem_free(e->log_name);
    delete e;
    *penc = nullptr;
}

namespace {

// The first frame's side data becomes the encoder's stream side data: what describes the whole
// stream (a display matrix, mastering display) reaches the container.
int take_frame_side_data(CodecContext *ctx, const Frame *frame)
{
    for (int i = 0; i < frame->nb_side_data; i++)
        if (int ret = side_data_clone(&ctx->decoded_side_data, &ctx->nb_decoded_side_data,
                                      frame->side_data[i], SD_UNIQUE);
            ret < 0)
            return ret;
    return 0;
}

} // namespace

int enc_open(void *arg, const Frame *frame)
{
    auto *e = static_cast<Encoder *>(arg);
    // A repeated call does nothing and returns 0, for audio too, so the frame size comes from the
    // opening call alone.
    if (e->opened)
        return 0;
    CodecContext *ctx = e->enc_ctx;
    const bool av = e->type == MEDIA_TYPE_AUDIO || e->type == MEDIA_TYPE_VIDEO;
    const FrameData *fd = frame ? frame_data_c(frame) : nullptr;
    // The frame rate and the source's bit depth are read from this record, so audio and video
    // cannot be opened without it.
    if (av && !fd) {
        log_message(e, LOG_ERROR, "The first frame carries no timing record\n");
        return ERR_BUG;
    }
    int ret = 0;
    if (av) {
        if ((ret = take_frame_side_data(ctx, frame)) < 0)
            return ret;
        ctx->time_base = frame->time_base;
        ctx->framerate = fd->frame_rate_filter;
        ret = e->type == MEDIA_TYPE_AUDIO ? open_audio(e, frame, fd) : open_video(e, frame, fd);
    } else if (e->type == MEDIA_TYPE_SUBTITLE) {
        ret = open_subtitle(e);
    }
    if (ret < 0)
        return ret;
    if (e->bitexact)
        ctx->flags |= CODEC_FLAG_BITEXACT;
    // Encoders that can do so hand each frame's opaque fields over to the packet made from it,
    // even when packets leave in another order.
    if (ctx->codec->capabilities & CODEC_CAP_ENCODER_REORDERED_OPAQUE)
        ctx->flags |= CODEC_FLAG_COPY_OPAQUE;
    ctx->flags |= CODEC_FLAG_FRAME_DURATION;
    // Has to come after the pixel format is known and before codec_open, which is where the
    // encoder picks up the hardware contexts.
    if ((ret = setup_hardware(e, frame)) < 0)
        return ret;
    ret = codec_open(ctx, ctx->codec, &e->opts);
    if (ret < 0) {
        // This error is returned without the general hint, because the parameters are not its
        // cause.
        if (ret != ERR_EXPERIMENTAL)
            log_message(e, LOG_ERROR,
                        "Error while opening encoder - maybe incorrect parameters such as "
                        "bit_rate, rate, width or height.\n");
        return ret;
    }
    // Set only after codec_open succeeded; run checks it at the end of the stream.
    e->opened = 1;
    // Catches values such as 128 meant as kbits/s. Codec2 is left out because its real rates go
    // below 1000 bits/s.
    if (ctx->bit_rate > 0 && ctx->bit_rate < 1000 && ctx->codec_id != CODEC_ID_CODEC2)
        log_message(e, LOG_WARNING,
                    "The bitrate parameter is set too low. It takes bits/s as argument, not "
                    "kbits/s\n");
    // Called only now because codec_open may still change the context; the callback sees the final
    // parameters.
    if (e->stream_ready && (ret = e->stream_ready(e->stream_ready_opaque, ctx)) < 0)
        return ret;
    // Audio callers learn how many samples a frame must have; 0 means no fixed size.
    return e->type == MEDIA_TYPE_AUDIO ? ctx->frame_size : 0;
}

int enc_thread(void *arg)
{
    auto *e = static_cast<Encoder *>(arg);
    Frame *frame = frame_alloc();
    Packet *pkt = packet_alloc();
    // One frame and one packet serve the whole run. If either is missing, the thread ends with
    // -ENOMEM and both are still freed below.
    const int ret = frame && pkt ? run(e, frame, pkt) : -ENOMEM;
    frame_free(&frame);
    packet_free(&pkt);
    return ret;
}

void enc_close_vstats()
{
    std::lock_guard<std::mutex> guard(g_vstats_lock);
    if (g_vstats_file)
        std::fclose(g_vstats_file);
    // Cleared so that a second call does nothing. A later packet would open the file again with
    // "w" and empty it, so the encoders must have finished first.
    g_vstats_file = nullptr;
}
