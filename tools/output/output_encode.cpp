// Encoded output streams: the encoder chosen for a stream, its scheduler node, and the simple
// filtergraph that feeds it from the input stream.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_desc.h"
#include "tools/decode/decoder.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "tools/cli/option_routing.h"
#include "tools/encode/encoder.h"
#include "tools/filter/filtergraph.h"
#include "tools/options/settings.h"
#include "tools/options/zembra_opt.h"
#include "tools/output/output_file_internal.h"
#include "util/audio/sample_format.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/parse/parse.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace {

// The codec name is appended directly, so the trailing space is part of the prefix. The bitexact
// form carries no version number, which keeps the tag the same from one version to the next.
constexpr const char *kEncoderIdent = "Zmcd63.1.100 ";
constexpr const char *kEncoderIdentBitexact = "Zmcd ";

// Called with the stream as the opaque pointer set in setup_encoded_stream. It passes the opened
// encoder's context on, so that the container stream gets its parameters.
int stream_ready_hook(void *opaque, const CodecContext *enc_ctx)
{
    auto *ost = static_cast<OutputStream *>(opaque);
    return of_stream_ready(ost->file, ost, enc_ctx);
}

// An explicit mode is returned as it is. For auto, formats with a variable rate get VFR, or
// passthrough if they store no timestamps, and the others get CFR or VSCFR.
int resolve_fps_mode(const OutputFile *of, const OutputStream *ost, int mode)
{
    if (mode != FPS_MODE_AUTO)
        return mode;
    const int flags = of->ctx->oformat->flags;
    if (flags & FORMAT_VARIABLE_RATE)
        return flags & FORMAT_NO_TIMESTAMPS ? FPS_MODE_PASSTHROUGH : FPS_MODE_VFR;
    mode = FPS_MODE_CFR;
    // One input with one stream of each type and no offsets: the output starts where the
    // input's first frame is instead of padding up to it.
    const OfInputs *inputs = of->inputs;
    // A stream without an input stream, such as one fed by a complex filtergraph, stays at CFR.
    if (ost->ist && inputs && inputs->nb_files == 1) {
        const OfInputFile *f = &inputs->files[0];
        int per_type[MEDIA_TYPE_NB] = {};
        bool single = true;
        for (int i = 0; i < f->nb_streams; i++) {
            const int t = f->streams[i].st ? f->streams[i].st->codecpar->codec_type : -1;
            // A second stream of one type ends the simple case: one video and one audio stream
            // qualify, one video and two audio streams do not. Entries without a stream or with a
            // type out of range are not counted.
            if (t >= 0 && t < MEDIA_TYPE_NB && ++per_type[t] > 1)
                single = false;
        }
        if (single && f->ts_offset == 0)
            mode = FPS_MODE_VSCFR;
    }
    return mode;
}

int parse_rate(OutputStream *ost, const char *text, const char *what, Rational *out)
{
    if (parse_video_rate(out, text) < 0) {
        log_message(ost, LOG_FATAL, "Invalid %s value: %s\n", what, text);
        return -EINVAL;
    }
    return 0;
}

// The per-stream options that shape what the graph gives the encoder.
int apply_filter_requests(OutputFile *of, FileOptions *o, OutputStream *ost,
                          const zm::detail::ContainerSpecView &view, OutputFilter *ofp)
{
    const StreamSpecContainer *c = &view.container;
    const StreamSpecStream *s = view.stream(ost->index);
    const char *text = nullptr;
    // The graph does the trimming for encoded streams, which is why the muxer does not apply the
    // copy window to them. An unset start is passed on as unset for the trim but counts as 0 for
    // the offset.
    ofp->trim_start_us = of->start_time;
    ofp->trim_duration_us = of->recording_time;
    ofp->ts_offset_us = of->start_time == NOPTS ? 0 : of->start_time;
    if (ost->type == MEDIA_TYPE_VIDEO) {
        if (stream_option_string(ost, &o->frame_sizes, c, s, &text) &&
            parse_video_size(&ofp->width, &ofp->height, text) < 0) {
            log_message(ost, LOG_FATAL, "Invalid frame size: %s.\n", text);
            return -EINVAL;
        }
        // Scaling is on unless the option turns it off.
        int autoscale = 1;
        stream_option_int(ost, &o->autoscale, c, s, &autoscale);
        ofp->autoscale = autoscale;
        if (stream_option_string(ost, &o->frame_pix_fmts, c, s, &text)) {
            ofp->format = pix_fmt_from_name(text);
            if (ofp->format < 0) {
                log_message(ost, LOG_FATAL, "Unknown pixel format requested: %s.\n", text);
                return -EINVAL;
            }
        }
        int ret;
        // The text pointer is reused for each option, so every value has to be parsed before the
        // next lookup overwrites it.
        const bool have_r = stream_option_string(ost, &o->frame_rates, c, s, &text);
        if (have_r && (ret = parse_rate(ost, text, "framerate", &ofp->framerate)) < 0)
            return ret;
        const bool have_max = stream_option_string(ost, &o->max_frame_rates, c, s, &text);
        if (have_max && (ret = parse_rate(ost, text, "maximum framerate", &ofp->max_framerate)) < 0)
            return ret;
        // Checked after both were parsed, so a malformed value is reported before the conflict.
        if (have_r && have_max) {
            log_message(ost, LOG_ERROR, "Only one of -fpsmax and -r can be set for a stream.\n");
            return -EINVAL;
        }
        int mode = FPS_MODE_AUTO;
        if (stream_option_string(ost, &o->fps_mode, c, s, &text) &&
            (ret = parse_fps_mode(text, &mode, of->index, ost->index)) < 0)
            return ret;
        // A fixed or capped rate makes sense only with a constant frame rate. Auto is let through
        // here, since the user has not asked for a conflicting mode.
        if ((have_r || have_max) && mode != FPS_MODE_AUTO && mode != FPS_MODE_CFR) {
            log_message(ost, LOG_FATAL,
                        "One of -r/-fpsmax was specified together a non-CFR -vsync/-fps_mode. "
                        "This is contradictory.\n");
            return -EINVAL;
        }
        // The frame rate control is initialised first and its thresholds are set afterwards, so
        // that the initialisation cannot overwrite them.
        frc_init(&ofp->frc, resolve_fps_mode(of, ost, mode));
        ofp->frc.drop_threshold = frame_drop_threshold;
        ofp->frc.dts_error_threshold = dts_error_threshold;
    } else {
        if (stream_option_string(ost, &o->sample_fmts, c, s, &text)) {
            ofp->format = sample_fmt_from_name(text);
            if (ofp->format < 0) {
                log_message(ost, LOG_FATAL, "Invalid sample format '%s'\n", text);
                return -EINVAL;
            }
        }
        stream_option_int(ost, &o->audio_sample_rate, c, s, &ofp->sample_rate);
        int channels = 0;
        // Zero or negative counts are ignored and leave the layout as it was.
        if (stream_option_int(ost, &o->audio_channels, c, s, &channels) && channels > 0)
            layout_default(&ofp->ch_layout, channels);
        if (stream_option_string(ost, &o->apad, c, s, &text))
            ost->apad = text;
    }
    // Applies to audio and video alike. The words "demux" and "filter" select a source that is
    // resolved later; anything else must be a positive ratio such as 1/25.
    if (stream_option_string(ost, &o->enc_time_bases, c, s, &text)) {
        if (!strcmp(text, "demux")) {
            ofp->enc_time_base_mode = ENC_TIME_BASE_DEMUX;
        } else if (!strcmp(text, "filter")) {
            ofp->enc_time_base_mode = ENC_TIME_BASE_FILTER;
        } else {
            Rational q;
            if (parse_ratio(&q, text, INT_MAX, 0, ost) < 0 || q.num <= 0 || q.den <= 0) {
                log_message(ost, LOG_FATAL, "Invalid time base: %s\n", text);
                return -EINVAL;
            }
            // Mode 1 stands for an explicit ratio, which is then read from enc_time_base.
            ofp->enc_time_base_mode = 1;
            ofp->enc_time_base = q;
        }
    }
    return 0;
}

// What the encoder itself takes from the per-stream options.
int apply_encoder_options(FileOptions *o, OutputStream *ost,
                          const zm::detail::ContainerSpecView &view, Encoder *enc)
{
    const StreamSpecContainer *c = &view.container;
    const StreamSpecStream *s = view.stream(ost->index);
    const char *text = nullptr;
    if (ost->type == MEDIA_TYPE_VIDEO && stream_option_string(ost, &o->frame_aspect_ratios, c, s, &text)) {
        Rational q;
        // The parser may accept a zero on either side, which is no usable aspect ratio, so both
        // parts are tested as well.
        if (parse_ratio(&q, text, 255, 0, ost) < 0 || q.num <= 0 || q.den <= 0) {
            log_message(ost, LOG_FATAL, "Invalid aspect ratio: %s\n", text);
            return -EINVAL;
        }
        enc->frame_aspect_ratio = q;
    }
    stream_option_int(ost, &o->bits_per_raw_sample, c, s, &enc->bits_per_raw_sample);
    // Pairs the path and format options with the statistics they fill, so the pre-encode and
    // post-encode sides share one loop.
    struct Side {
        const SpecifierValueList *path, *format;
        EncStats *stats;
        bool pre;
    };
    const Side sides[] = {
        {&o->enc_stats_pre, &o->enc_stats_pre_fmt, &enc->stats_pre, true},
        {&o->enc_stats_post, &o->enc_stats_post_fmt, &enc->stats_post, false},
    };
    for (const Side &side : sides) {
        const char *path = nullptr, *format = nullptr;
        // Without a path no statistics are wanted for this side, and a format given alone has no
        // effect.
        if (!stream_option_string(ost, side.path, c, s, &path))
            continue;
        // The format is optional and stays null when not given.
        stream_option_string(ost, side.format, c, s, &format);
        int ret = enc_stats_init(side.stats, ost, path, format, side.pre, ost->ist != nullptr);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The input stream an encoded stream decodes; null with a message when there is none.
InputStream *decodable_input(OutputFile *of, OutputStream *ost)
{
    // The lookup goes through a callback that may be absent. A missing input stream, a missing
    // callback and a refused stream all end in the same message.
    InputStream *ist = ost->ist && of->inputs->decodable
                           ? of->inputs->decodable(of->inputs->opaque, ost->ist)
                           : nullptr;
    if (!ist)
        log_message(ost, LOG_ERROR, "Error binding an input stream\n");
    return ist;
}

// Subtitles skip filtering: the decoder's output feeds the encoder.
int connect_subtitle_source(OutputFile *of, OutputStream *ost, Encoder *enc, const Codec *codec)
{
    InputStream *ist = decodable_input(of, ost);
    if (!ist)
        return -EINVAL;
    const CodecDescriptor *in = codec_descriptor_get(ist->par->codec_id);
    const CodecDescriptor *out = codec_descriptor_get(codec->id);
    constexpr int kKinds = CODEC_PROP_TEXT_SUB | CODEC_PROP_BITMAP_SUB;
    // Rejects a pair only when both codecs state their kind and share none: text to bitmap fails,
    // text to text passes. A codec without a descriptor or without either property is let through.
    if (in && out && (in->props & kKinds) && (out->props & kKinds) &&
        !(in->props & out->props & kKinds)) {
        log_message(ost, LOG_ERROR,
                    "Subtitle encoding currently only possible from text to text or bitmap to "
                    "bitmap\n");
        return -EINVAL;
    }
    SchedulerNode src;
    // Registers this output as a user of the decoder and fills src with the scheduler node to
    // connect from.
    int ret = ist_use(ist, DECODING_FOR_OST, &src);
    if (ret < 0)
        return ret;
    enc->input_width = ist->par->width;
    enc->input_height = ist->par->height;
    // The subtitle header is handed over only if the decoder context exists at this point;
    // otherwise the encoder's header fields stay as they are.
    if (ist->decoder && ist->decoder->dec_ctx) {
        enc->dec_subtitle_header = ist->decoder->dec_ctx->subtitle_header;
        enc->dec_subtitle_header_size = ist->decoder->dec_ctx->subtitle_header_size;
    }
    return scheduler_connect(of->sch, src, sch_enc(enc->sch_idx));
}

} // namespace

namespace zm::detail {

// Does nothing for copied streams, which have no encoder to force key frames in, and for types
// other than video.
int prepare_forced_keyframes(OutputFile *of, FileOptions *o, OutputStream *ost)
{
    if (!ost->enc || ost->type != MEDIA_TYPE_VIDEO)
        return 0;
    ContainerSpecView view(of->ctx);
    const char *text = nullptr;
    if (!stream_option_string(ost, &o->forced_key_frames, &view.container, view.stream(ost->index),
                              &text))
        return 0;
    // The chapters are passed along because the option text may refer to them.
    int ret = kf_parse(&ost->enc->kf, ost, text, of->ctx->chapters, of->ctx->chapter_count);
    if (ret < 0)
        log_message(ost, LOG_FATAL, "Error processing forced keyframes\n");
    return ret;
}


// A return of 0 with a null result means that the stream is copied, so callers must test the
// pointer as well as the code. That happens for "copy" and for types that cannot be encoded when
// no name is given.
int choose_encoder(OutputFile *of, FileOptions *o, OutputStream *ost,
                   const ContainerSpecView &view, const Codec **out)
{
    *out = nullptr;
    const char *name = nullptr;
    stream_option_string(ost, &o->codec_names, &view.container, view.stream(ost->index), &name);
    if (name && !strcmp(name, "copy"))
        return 0;
    const bool av = ost->type == MEDIA_TYPE_VIDEO || ost->type == MEDIA_TYPE_AUDIO ||
                    ost->type == MEDIA_TYPE_SUBTITLE;
    int ret = 0;
    if (!av) {
        if (!name)
            return 0;
        // A named encoder for such a stream is an error and does not fall back to copying, because
        // the user's request could not be met.
        log_message(ost, LOG_FATAL,
                    "Encoder '%s' specified, but only '-codec copy' supported for %s streams\n",
                    name, media_type_string(ost->type));
        ret = -ENOSYS;
    } else if (!name) {
        const OutputFormat *fmt = of->ctx->oformat;
        // The guess uses the format, the file name and the stream type. An id of 0 means that
        // there is no default codec, which ends in the same error as a codec without an encoder.
        const int id = guess_muxer_codec(fmt, nullptr, of->url, nullptr, ost->type);
        *out = id ? find_encoder(id) : nullptr;
        if (!*out) {
            log_message(ost, LOG_FATAL,
                        "Automatic encoder selection failed Default encoder for format %s (codec "
                        "%s) is probably disabled. Please choose an encoder manually.\n",
                        fmt->name, codec_get_name(id));
            ret = ERR_ENCODER_NOT_FOUND;
        }
    } else {
        ret = find_codec_by_name(ost, name, ost->type, 1, out);
    }
    if (ret < 0)
        log_message(ost, LOG_ERROR, "Error selecting an encoder\n");
    return ret;
}

// Builds the chain from its end backwards: the encoder and its options, its scheduler node, the
// link to the muxer, and last the source that feeds it. The source needs enc->sch_idx, so the node
// must exist first. A null ofp means that no complex filtergraph feeds the stream.
int setup_encoded_stream(OutputFile *of, FileOptions *o, OutputStream *ost,
                         const ContainerSpecView &view, const Codec *codec, OutputFilter *ofp)
{
    const StreamSpecContainer *c = &view.container;
    const StreamSpecStream *s = view.stream(ost->index);
    Encoder *enc = nullptr;
    int ret = enc_alloc(&enc, codec, of->sch, 0, ost, ost->type, of->index, ost->index);
    if (ret < 0)
        return ret;
    // Stored before anything else can fail, so the encoder stays reachable through the stream
    // after an early return.
    ost->enc = enc;
    enc->recording_time = of->recording_time;
    enc->start_time = of->start_time;
    enc->bitexact = of->bitexact;
    // The hook and its argument have to be set before the encoder becomes a scheduler node below.
    enc->stream_ready = stream_ready_hook;
    enc->stream_ready_opaque = ost;
    enc->has_input = ost->ist != nullptr;
    // The user's options come first. The thread default below looks for an existing entry, and the
    // global header flag is appended to flags the user may have given.
    if (o->g && o->g->codec_opts &&
        (ret = codec_options_for_stream(o->g->codec_opts, c, true, s, true, codec->priv_class,
                                        &enc->opts, &of->enc_opts_used)) < 0)
        return ret;
    // Encoders with threads of their own use them unless the user says otherwise.
    if (!dict_get(enc->opts, "threads", nullptr, 0) &&
        (ret = dict_set(&enc->opts, "threads", "auto", 0)) < 0)
        return ret;
    // Containers that keep codec headers in their own header ask the encoder for them.
    if ((of->ctx->oformat->flags & FORMAT_GLOBAL_HEADER) &&
        (ret = dict_set(&enc->opts, "flags", "+global_header", DICT_APPEND)) < 0)
        return ret;
    if ((ret = apply_encoder_options(o, ost, view, enc)) < 0)
        return ret;
    const bool av = ost->type == MEDIA_TYPE_VIDEO || ost->type == MEDIA_TYPE_AUDIO;
    // Only audio and video get an open callback. A non-negative result is the new node's index,
    // which becomes sch_idx.
    ret = add_encoder(of->sch, enc_thread, enc, av ? enc_open : nullptr);
    if (ret < 0)
        return ret;
    enc->sch_idx = unsigned(ret);
    ret = scheduler_connect(of->sch, sch_enc(enc->sch_idx),
                            sch_mux_stream(unsigned(of->sch_idx), unsigned(ost->sch_idx)));
    if (ret < 0)
        return ret;

    char ident[128];
    // With the encoder name "abc" a bitexact file is tagged "Zmcd abc". A longer name is cut to
    // the buffer.
    snprintf(ident, sizeof ident, "%s%s", of->bitexact ? kEncoderIdentBitexact : kEncoderIdent,
             codec->name);
    // A tag that is already present, for instance one set by the user, is kept.
    dict_set(&ost->st->metadata, "encoder", ident, DICT_DONT_OVERWRITE);

    // Subtitles leave here, before any filter option is looked at.
    if (ost->type == MEDIA_TYPE_SUBTITLE)
        return connect_subtitle_source(of, ost, enc, codec);
    if (!av)
        return 0;
    const char *desc = nullptr;
    const bool have_desc = stream_option_string(ost, &o->filters, c, s, &desc);
    if (ofp) {
        // The complex graph already produces this stream's frames, so a simple chain for the same
        // stream has no place to go.
        if (have_desc) {
            log_message(ost, LOG_ERROR,
                        "Filtergraph '%s' was specified for a stream fed from a complex "
                        "filtergraph. Simple and complex filtering cannot be used together for "
                        "the same stream.\n",
                        desc);
            return -EINVAL;
        }
        // The output is tied to its encoder first and then given the per-stream requests, in the
        // same order as for a simple graph below.
        if ((ret = ofilter_bind_encoder(ofp, ost, enc->sch_idx, codec)) < 0)
            return ret;
        return apply_filter_requests(of, o, ost, view, ofp);
    }
    InputStream *ist = decodable_input(of, ost);
    if (!ist)
        return -EINVAL;
    // The pass-through filters keep an unfiltered stream on the same path, so that trimming,
    // scaling and format requests still have a graph to act in.
    if (!have_desc)
        desc = ost->type == MEDIA_TYPE_VIDEO ? "null" : "anull";
    ret = fg_create_simple(&ost->fg, ost, ist, desc, of->sch, enc->sch_idx, codec);
    if (ret < 0)
        return ret;
    // A simple graph feeds this one stream, so its first output receives the requests.
    return apply_filter_requests(of, o, ost, view, ost->fg->outputs[0]);
}

} // namespace zm::detail
