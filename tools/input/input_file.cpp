/*
 * Opens inputs from their options, prepares the state the demuxer thread works on, connects
 * streams to their consumers and frees everything at the end. ifile_open registers the thread with
 * the scheduler and then runs ifile_open_steps, whose order matters: the container is opened and
 * analysed, the start is sought, and then the stream views, streams and groups are built. Streams
 * begin discarded; ist_use switches one on and creates its decoder when needed, and ist_filter_add
 * goes through ist_use before it describes the stream to a filter. The global list owns each input
 * that opened completely, and its length supplies the index of the next one.
 */
#include "tools/input/input_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "codec/bsf/bsf.h"
#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/demux/demux.h"
#include "format/format_registry.h"
#include "format/demux/stream_info.h"
#include "format/summary/summary.h"
#include "tools/decode/decoder.h"
#include "tools/input/input_side_data.h"
#include "tools/input/input_stream_group.h"
#include "tools/cli/option_routing.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "tools/cli/stream_specifier.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/parse.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

// Owns the inputs. An input's `index` is its position here, so entries are added at the end and
// released together by ifile_close_all.
InputFile **input_files = nullptr;
int nb_input_files = 0;

namespace {

const char *input_file_item_name(void *ctx)
{
    return static_cast<InputFile *>(ctx)->name;
}
const char *input_stream_item_name(void *ctx)
{
    return static_cast<InputStream *>(ctx)->name;
}

// Three frames at 23 fps: a decoder with a delay needs them before the wanted start.
constexpr int64_t kSeekPreroll = 130434;
// Seconds of media that may be read at full speed before pacing begins.
constexpr double kDefaultBurst = 0.5;
// Without "-readrate_catchup" a lag is made up 5% faster than the read rate: rate 2 catches up at
// 2.1.
constexpr double kDefaultCatchupFactor = 1.05;

// The container is opened before any stream is known, so specifiers cannot be matched yet and the
// last value given wins. Returns null when the option was not used.
template <typename T> const T *last_value(const SpecifierValueList &l, T SpecifierValueData::*m)
{
    return l.nb_opt ? &(l.opt[l.nb_opt - 1].u.*m) : nullptr;
}

// Last "codec:X" value for a media letter; mirrors the forced-decoder rule of the option table.
int find_forced_decoder(const InputFile *f, const FileOptions *o, char media, int type,
                        const Codec **out)
{
    *out = nullptr;
    const char *name = last_codec_name_for_type(&o->codec_names, media);
    if (!name)
        return 0;
    return find_codec_by_name(const_cast<InputFile *>(f), name, type, 0, out);
}

// An option the chosen container does not know is skipped without an error. While the format is
// still to be detected it is set anyway, and report_unknown_options names it if nothing takes it.
int set_format_option(Dictionary **opts, const InputFormat *fmt, const char *key, const char *val)
{
    if (fmt && fmt->priv_class && !find_class_option(fmt->priv_class, key, 0, false))
        return 0;
    return dict_set(opts, key, val, 0);
}

// Step 5: stream options that containers of raw data take as their own.
int container_options_from_stream_options(const FileOptions *o, const InputFormat *fmt,
                                          Dictionary **opts)
{
    char buf[32];
    int ret = 0;
    if (const int *ar = last_value(o->audio_sample_rate, &SpecifierValueData::i)) {
        snprintf(buf, sizeof buf, "%d", *ar);
        ret = dict_set(opts, "sample_rate", buf, 0);
    }
    // Without a "-f" format there is no class to ask, so no channel option is passed on.
    bool has_layout =
        fmt && fmt->priv_class && find_class_option(fmt->priv_class, "ch_layout", 0, false);
    if (ret >= 0 && has_layout) {
        if (const int *ac = last_value(o->audio_channels, &SpecifierValueData::i)) {
            // A count of 6 becomes the text "6C".
            snprintf(buf, sizeof buf, "%dC", *ac);
            ret = dict_set(opts, "ch_layout", buf, 0);
        }
        // Set after the count under the same key, so an explicit layout replaces it.
        if (char *const *l = last_value(o->audio_ch_layouts, &SpecifierValueData::str);
            ret >= 0 && l)
            ret = dict_set(opts, "ch_layout", *l, 0);
    }
    if (char *const *r = last_value(o->frame_rates, &SpecifierValueData::str); ret >= 0 && r)
        ret = set_format_option(opts, fmt, "framerate", *r);
    if (char *const *s = last_value(o->frame_sizes, &SpecifierValueData::str); ret >= 0 && s)
        ret = dict_set(opts, "video_size", *s, 0);
    if (char *const *p = last_value(o->frame_pix_fmts, &SpecifierValueData::str); ret >= 0 && p)
        ret = dict_set(opts, "pixel_format", *p, 0);
    return ret < 0 ? ret : 0;
}

// The recording duration from "-t"/"-to"; -EINVAL when "-to" lies before the start.
int recording_duration(const InputFile *f, const FileOptions *o, int64_t *out)
{
    *out = o->recording_time;
    // INT64_MAX stands for an option that was not given, both here and for the recording time.
    if (o->stop_time == INT64_MAX)
        return 0;
    if (o->recording_time != INT64_MAX) {
        log_message(const_cast<InputFile *>(f), LOG_WARNING,
                    "-t and -to cannot be used together; using -t.\n");
        return 0;
    }
    // Without "-ss" the stop time counts from 0; "-ss" 10 s with "-to" 25 s records 15 s.
    int64_t start = o->start_time == NOPTS ? 0 : o->start_time;
    if (o->stop_time <= start) {
        log_message(const_cast<InputFile *>(f), LOG_FATAL,
                    "-to value smaller than -ss; aborting.\n");
        return -EINVAL;
    }
    *out = o->stop_time - start;
    return 0;
}

// Any pipe or descriptor URL counts, not just the one of standard input. The result switches off
// keyboard interaction and keeps the input from being viewed as a file.
bool is_stdin_url(std::string_view url)
{
    return url == "-" || url.starts_with("pipe:") || url.starts_with("fd:") ||
           url.starts_with("/dev/stdin");
}

// Step 12: "-sseof" turns into a start relative to the end.
int apply_sseof(InputFile *f, const FileOptions *o, int64_t *start)
{
    if (o->start_time_eof == NOPTS)
        return 0;
    if (*start != NOPTS) {
        log_message(f, LOG_WARNING, "Cannot use -ss and -sseof both, using -ss\n");
        return 0;
    }
    // A value that is not negative is a usage error and stops the opening, while an unknown
    // duration or a start before the file just leaves the option without effect.
    if (o->start_time_eof >= 0) {
        log_message(f, LOG_ERROR, "-sseof value must be negative; aborting\n");
        return -EINVAL;
    }
    if (f->ctx->duration <= 0 || f->ctx->duration == NOPTS) {
        log_message(f, LOG_WARNING, "Cannot use -sseof, file duration not known\n");
        return 0;
    }
    // The option is negative, so a 60 s file with -10 s starts at 50 s.
    int64_t s = f->ctx->duration + o->start_time_eof;
    if (s < 0) {
        log_message(f, LOG_WARNING, "-sseof value seeks to before start of file; ignored\n");
        return 0;
    }
    *start = s;
    return 0;
}

// Step 13: seeks to the start; returns the seek target (µs). Every pass of a looped input
// starts where the first one did, so the passes join without overlapping.
int64_t seek_to_start(InputFile *f, const FileOptions *o, int64_t start)
{
    FormatContext *ic = f->ctx;
    int64_t timestamp = start == NOPTS ? 0 : start;
    // "-ss" normally counts from the container's start: 5 s in a file starting at 1.4 s means 6.4
    // s. With "-seek_timestamp" the value is a container time already.
    if (!o->seek_timestamp && ic->start_time != NOPTS)
        timestamp += ic->start_time;
    // Used when no seek is wanted or when the seek fails; a successful seek replaces it below.
    f->loop_start = ic->start_time == NOPTS ? 0 : ic->start_time;
    if (start == NOPTS)
        return timestamp;
    int64_t seek_ts = timestamp;
    // Where seeking does not go by pts, one stream with reordered frames is enough to seek
    // earlier: 6.4 s becomes 6.269566 s. The returned target stays at 6.4 s, so the timestamp
    // offset is not affected.
    if (!(ic->iformat->flags & FORMAT_SEEK_BY_PTS)) {
        for (unsigned i = 0; i < ic->nb_streams; i++)
            if (ic->streams[i]->codecpar->video_delay) {
                seek_ts -= kSeekPreroll;
                break;
            }
    }
    // A failed seek is only a warning, and the input is then read from where it stands.
    if (seek_file(ic, -1, INT64_MIN, seek_ts, seek_ts, 0) < 0)
        log_message(f, LOG_WARNING, "could not seek to position %0.3f\n",
                    double(timestamp) / TIME_BASE);
    else
        f->loop_start = seek_ts;
    return timestamp;
}

// Step 15: the read-rate settings.
int setup_readrate(InputFile *f, const FileOptions *o)
{
    f->readrate = o->readrate;
    if (f->readrate < 0) {
        log_message(f, LOG_ERROR, "Option -readrate is %0.3f; it must be non-negative.\n",
                    double(f->readrate));
        return -EINVAL;
    }
    // "-re" is short for a read rate of 1; an explicit "-readrate" keeps its value.
    if (o->rate_emu) {
        if (f->readrate == 0)
            f->readrate = 1;
        else
            log_message(f, LOG_WARNING, "Both -readrate and -re set. Using -readrate %0.3f.\n",
                        double(f->readrate));
    }
    // A rate of 0 means no pacing, so handle_packet never asks for a delay and the two companion
    // options have no effect.
    if (f->readrate == 0) {
        if (o->readrate_initial_burst)
            log_message(f, LOG_WARNING,
                        "Option -readrate_initial_burst ignored since neither -readrate nor -re "
                        "were given\n");
        if (o->readrate_catchup)
            log_message(f, LOG_WARNING,
                        "Option -readrate_catchup ignored since neither -readrate nor -re were "
                        "given\n");
        return 0;
    }
    if (o->readrate_initial_burst < 0) {
        log_message(f, LOG_ERROR,
                    "Option -readrate_initial_burst is %0.3f; it must be non-negative.\n",
                    o->readrate_initial_burst);
        return -EINVAL;
    }
    // 0 counts as not given for the burst and for the catch-up rate, and brings in the defaults.
    f->readrate_initial_burst =
        o->readrate_initial_burst ? o->readrate_initial_burst : kDefaultBurst;
    f->readrate_catchup =
        o->readrate_catchup ? o->readrate_catchup : float(f->readrate * kDefaultCatchupFactor);
    // A catch-up rate below the normal rate would let the lag grow instead of shrink.
    if (f->readrate_catchup < f->readrate) {
        log_message(f, LOG_ERROR,
                    "Option -readrate_catchup is %0.3f; it must be at least equal to %0.3f.\n",
                    double(f->readrate_catchup), double(f->readrate));
        return -EINVAL;
    }
    return 0;
}

struct DiscardName {
    const char *name;
    int value;
};
constexpr DiscardName kDiscardNames[] = {
    {"none", DISCARD_NONE},   {"default", DISCARD_DEFAULT},  {"noref", DISCARD_NONREF},
    {"bidir", DISCARD_BIDIR}, {"nointra", DISCARD_NONINTRA}, {"nokey", DISCARD_NONKEY},
    {"all", DISCARD_ALL},
};

// Names must match exactly, including case; for an unknown one `out` keeps its value.
int parse_discard(const char *text, int *out)
{
    for (const DiscardName &d : kDiscardNames)
        if (!strcmp(text, d.name)) {
            *out = d.value;
            return 0;
        }
    return -EINVAL;
}

struct CropName {
    const char *name;
    int mode;
};
constexpr CropName kCropNames[] = {{"none", CROP_DISABLED},
                                   {"all", CROP_ALL},
                                   {"codec", CROP_CODEC},
                                   {"container", CROP_CONTAINER}};

int parse_crop_mode(const char *text, int *out)
{
    for (const CropName &c : kCropNames)
        if (!strcmp(text, c.name)) {
            *out = c.mode;
            return 0;
        }
    // Otherwise the whole text must be a number in the range of the modes, so trailing characters
    // make it invalid.
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end != text && !*end && v >= CROP_DISABLED && v <= CROP_CONTAINER) {
        *out = int(v);
        return 0;
    }
    return -EINVAL;
}

// A number, or up to four characters packed little-endian.
uint32_t parse_codec_tag(const char *text)
{
    char *end = nullptr;
    // Base 0 accepts decimal, hexadecimal with "0x" and octal with a leading 0. Text made of
    // digits alone is therefore a number, not four characters.
    unsigned long v = strtoul(text, &end, 0);
    if (end != text && !*end)
        return uint32_t(v);
    // "avc1" gives 0x31637661: the first character goes into the lowest byte. Characters after the
    // fourth are ignored, shorter text leaves the upper bytes 0.
    uint32_t tag = 0;
    for (int i = 0; i < 4 && text[i]; i++)
        tag |= uint32_t(static_cast<unsigned char>(text[i])) << (8 * i);
    return tag;
}

bool type_disabled(const FileOptions *o, int type)
{
    switch (type) {
    case MEDIA_TYPE_VIDEO: return o->video_disable;
    case MEDIA_TYPE_AUDIO: return o->audio_disable;
    case MEDIA_TYPE_SUBTITLE: return o->subtitle_disable;
    case MEDIA_TYPE_DATA: return o->data_disable;
    // Attachments and unknown types have no switch of their own.
    default: return false;
    }
}

// The stream table stream specifiers and the option code work on.
int build_views(InputFile *f)
{
    // Runs before the stream analysis and again after the seek, since it copies stream parameters
    // and start times that change in between. analyse_streams frees the first tables.
    FormatContext *ic = f->ctx;
    // At least one element is requested, so a null result means a lack of memory and not an input
    // without streams.
    f->spec_streams = static_cast<StreamSpecStream *>(
        mem_calloc(ic->nb_streams ? ic->nb_streams : 1, sizeof(StreamSpecStream)));
    f->view_streams = static_cast<InputStreamView *>(
        mem_calloc(ic->nb_streams ? ic->nb_streams : 1, sizeof(InputStreamView)));
    if (!f->spec_streams || !f->view_streams)
        return -ENOMEM;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const Stream *st = ic->streams[i];
        const CodecParameters *par = st->codecpar;
        StreamSpecStream &s = f->spec_streams[i];
        s.index = int(i);
        s.id = st->id;
        s.media_type = par->codec_type;
        s.disposition = unsigned(st->disposition);
        s.width = par->width;
        s.height = par->height;
        // `format` holds a pixel format for video and a sample format for audio, so each field
        // takes it for its own type and is -1 otherwise.
        s.pix_fmt = par->codec_type == MEDIA_TYPE_VIDEO ? par->format : -1;
        s.sample_rate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        s.sample_fmt = par->codec_type == MEDIA_TYPE_AUDIO ? par->format : -1;
        // Each stream starts as discarded but not by the user's wish; ist_use and ist_add update
        // the two marks.
        f->view_streams[i] = {st->time_base, st->start_time, 1, 0};
    }
    InputFileView &v = f->view;
    v.url = f->url;
    // A real file needs an open byte stream, a URL that is no pipe or descriptor, and no "://" in
    // it.
    v.is_file = ic->pb && !is_stdin_url(f->url) && !strstr(f->url, "://");
    v.streams.streams = f->spec_streams;
    v.streams.nb_streams = int(ic->nb_streams);
    v.stream_info = f->view_streams;
    v.start_time = ic->start_time;
    v.start_time_realtime = ic->start_time_realtime;
    v.ts_discont = !!(ic->iformat->flags & FORMAT_TS_DISCONTINUOUS);
    v.recording_start = f->start_time;
    v.input_ts_offset = f->input_ts_offset;
    v.input_sync_ref = f->input_sync_ref;
    // These two are pointers into the InputFile, so users of the view share the live values
    // instead of a copy.
    v.start_time_effective = &f->start_time_effective;
    v.ts_offset = &f->ts_offset;
    return 0;
}

// Bundles what an option lookup needs for one stream, with `ist` as the log context. The methods
// tell whether a value was found; callers that ignore the result set the default beforehand.
struct StreamLookup {
    InputStream *ist;
    const StreamSpecContainer *s;
    const StreamSpecStream *st;

    bool str(const SpecifierValueList &l, const char **out) const
    {
        return stream_option_string(ist, &l, s, st, out);
    }
    bool i32(const SpecifierValueList &l, int *out) const
    {
        return stream_option_int(ist, &l, s, st, out);
    }
    bool dbl(const SpecifierValueList &l, double *out) const
    {
        return stream_option_double(ist, &l, s, st, out);
    }
};

// The first decoder of the codec that can use the requested device type.
const Codec *decoder_for_device(int codec_id, int device_type)
{
    // When several decoders qualify, the order of the codec registry decides; null makes
    // choose_decoder fall back to the usual decoder.
    void *it = nullptr;
    while (const Codec *c = codec_iterate(&it)) {
        if (c->id != codec_id || !codec_is_decoder(c))
            continue;
        for (int i = 0; const CodecHWConfig *cfg = codec_get_hw_config(c, i); i++)
            if (cfg->device_type == device_type)
                return c;
    }
    return nullptr;
}

// A decoder named by the user comes first, then one that fits the requested device, then the
// default for the codec. hwaccel_options must have run, because the second case reads its device
// type.
int choose_decoder(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    CodecParameters *par = ist->st->codecpar;
    const char *name = nullptr;
    if (q.str(o->codec_names, &name) && name) {
        const Codec *c = nullptr;
        int ret = find_codec_by_name(ist, name, par->codec_type, 0, &c);
        if (ret < 0)
            return ret;
        // The stream takes the codec of the named decoder, so later lookups and the copied
        // parameters agree with it.
        par->codec_id = c->id;
        if (recast_media && par->codec_type != c->type)
            par->codec_type = c->type;
        ist->dec = c;
        return 0;
    }
    if (par->codec_type == MEDIA_TYPE_VIDEO && ist->hwaccel_device_type != HWDEVICE_TYPE_NONE) {
        if ((ist->dec = decoder_for_device(par->codec_id, ist->hwaccel_device_type))) {
            log_message(ist, LOG_VERBOSE,
                        "Selecting decoder '%s' because of requested hwaccel method %s\n",
                        ist->dec->name, ist->hwaccel_name);
            return 0;
        }
    }
    // The result may be null. That is no error yet, since the stream may be copied or unused;
    // ist_use refuses it when decoding is requested.
    ist->dec = find_decoder(par->codec_id);
    return 0;
}

int audio_stream_options(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    ChannelLayout &cl = ist->st->codecpar->ch_layout;
    const char *layout = nullptr;
    if (q.str(o->audio_ch_layouts, &layout) && layout) {
        ChannelLayout want{};
        int ret = layout_from_string(&want, layout);
        if (ret < 0)
            return ret;
        // A layout may name the channels but not change their number: 6 channels for a stereo
        // input are refused. An input with an unknown count accepts any layout.
        if (cl.nb_channels > 0 && want.nb_channels != cl.nb_channels) {
            log_message(ist, LOG_ERROR,
                        "Specified channel layout '%s' has %d channels, but input has %d "
                        "channels.\n",
                        layout, want.nb_channels, cl.nb_channels);
            layout_uninit(&want);
            return -EINVAL;
        }
        // The struct copy hands over whatever `want` owns, so `want` must not be released
        // afterwards, unlike in the error branch above.
        layout_uninit(&cl);
        cl = want;
        return 0;
    }
    // Only a decoder gets a guessed layout: a copy keeps the positions unknown, as the input has
    // them, rather than naming channels (an LFE) the input never named.
    ist->guess_layout_max = INT32_MAX;
    q.i32(o->guess_layout_max, &ist->guess_layout_max);
    return 0;
}

// The parameters a decoder opens with: an unknown layout of few enough channels becomes the
// usual one for the count.
int decoder_parameters(InputStream *ist, CodecParameters *par)
{
    // Works on a separate copy, so a guessed layout reaches the decoder but not ist->par, which
    // stream copy relies on.
    int ret = codec_parameters_copy(par, ist->par);
    if (ret < 0)
        return ret;
    ChannelLayout &cl = par->ch_layout;
    // A limit below the channel count prevents the guess: with a maximum of 2, a 6-channel stream
    // stays without positions.
    if (par->codec_type != MEDIA_TYPE_AUDIO || cl.order != CHANNEL_ORDER_UNSPEC ||
        cl.nb_channels <= 0 || cl.nb_channels > ist->guess_layout_max)
        return 0;
    layout_default(&cl, cl.nb_channels);
    char desc[128];
    layout_describe(&cl, desc, sizeof desc);
    log_message(ist, LOG_WARNING, "Guessed Channel Layout: %s\n", desc);
    return 0;
}

// Runs after choose_decoder, which may have recast the media type, and before ist_add copies the
// parameters, because the audio branch writes its layout into st->codecpar.
int type_stream_options(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    const char *text = nullptr;
    switch (ist->st->codecpar->codec_type) {
    case MEDIA_TYPE_VIDEO:
        // A forced rate is kept in ist->framerate, where predict_dts, the decoder and the filter
        // options pick it up.
        if (q.str(o->frame_rates, &text) && text && parse_video_rate(&ist->framerate, text) < 0) {
            log_message(ist, LOG_ERROR, "Error parsing framerate %s.\n", text);
            return -EINVAL;
        }
        return 0;
    case MEDIA_TYPE_AUDIO: return audio_stream_options(ist, o, q);
    case MEDIA_TYPE_SUBTITLE:
    case MEDIA_TYPE_DATA:
        q.i32(o->fix_sub_duration, &ist->fix_sub_duration);
        if (q.str(o->canvas_sizes, &text) && text &&
            parse_video_size(&ist->canvas_width, &ist->canvas_height, text) < 0) {
            log_message(ist, LOG_FATAL, "Invalid canvas size: %s.\n", text);
            return -EINVAL;
        }
        return 0;
    default: return 0;
    }
}

struct HwOutputDefault {
    const char *hwaccel;
    int pix_fmt;
    bool deprecated;
};
// Old command lines relied on these decoders' own frame formats without saying so.
constexpr HwOutputDefault kHwOutputDefaults[] = {
    {"cuvid", PIX_FMT_CUDA, true},
    {"qsv", PIX_FMT_QSV, true},
    {"mediacodec", PIX_FMT_MEDIACODEC, false},
};

// `hw` is the name as the user wrote it. The table knows "cuvid", so this must run before
// hwaccel_options turns that name into "cuda".
int hwaccel_output_format(InputStream *ist, const FileOptions *o, const StreamLookup &q,
                          const char *hw)
{
    const char *name = nullptr;
    if (q.str(o->hwaccel_output_formats, &name) && name) {
        ist->hwaccel_output_format = pix_fmt_from_name(name);
        if (ist->hwaccel_output_format < 0) {
            // An unknown format name stops the opening; just leaving the option out leads to the
            // table of defaults.
            log_message(ist, LOG_FATAL, "Unrecognised hwaccel output format: %s", name);
            return -EINVAL;
        }
        return 0;
    }
    for (const HwOutputDefault &d : kHwOutputDefaults) {
        if (strcmp(hw, d.hwaccel))
            continue;
        ist->hwaccel_output_format = d.pix_fmt;
        if (d.deprecated)
            log_message(ist, LOG_WARNING,
                        "Defaulting the hwaccel output format to %s for -hwaccel %s; this default "
                        "is deprecated, set -hwaccel_output_format explicitly.\n",
                        pix_fmt_name(d.pix_fmt), hw);
    }
    return 0;
}

int hwaccel_options(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    const char *hw = nullptr;
    // -1 means that no output format was asked for.
    ist->hwaccel_output_format = -1;
    if (ist->st->codecpar->codec_type != MEDIA_TYPE_VIDEO)
        return 0;
    if (!q.str(o->hwaccels, &hw) || !hw)
        return 0;
    // The name is kept as given for log messages, while the local `hw` may be replaced by the
    // device type's name below.
    ist->hwaccel_name = hw;
    if (int ret = hwaccel_output_format(ist, o, q, hw); ret < 0)
        return ret;
    // Both names stand for decoders on the same device type, so they share the generic path
    // through "cuda".
    if (!strcmp(hw, "nvdec") || !strcmp(hw, "cuvid"))
        hw = "cuda";
    if (!strcmp(hw, "none")) {
        ist->hwaccel_mode = HWACCEL_NONE;
    } else if (!strcmp(hw, "auto")) {
        ist->hwaccel_mode = HWACCEL_AUTO;
    } else {
        int type = hwdevice_find_type_by_name(hw);
        // The error also lists the device types this build knows, as the names are easily
        // mistyped.
        if (type == HWDEVICE_TYPE_NONE) {
            log_message(ist, LOG_FATAL, "Unrecognized hwaccel: %s.\n", hw);
            log_message(ist, LOG_FATAL, "Supported hwaccels: ");
            for (int t = hwdevice_iterate_types(HWDEVICE_TYPE_NONE); t != HWDEVICE_TYPE_NONE;
                 t = hwdevice_iterate_types(t))
                log_message(ist, LOG_FATAL, "%s ", hwdevice_get_type_name(t));
            log_message(ist, LOG_FATAL, "\n");
            return -EINVAL;
        }
        ist->hwaccel_mode = HWACCEL_GENERIC;
        ist->hwaccel_device_type = type;
    }
    q.str(o->hwaccel_devices, &ist->hwaccel_device);
    return 0;
}

// Stores the bytes in ist->par and then adds the name to the decoder options. ist->par must
// therefore exist already, and this must come before create_decoder uses the options.
int attach_user_side_data(InputStream *ist, int type, const uint8_t *bytes, int size,
                          const char *prefer_name)
{
    int ret = stream_side_data_set(ist->par, type, bytes, size);
    return ret < 0 ? ret : prefer_packet_side_data(&ist->decoder_opts, prefer_name);
}

int user_display_matrix(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    // Any one of the three options is enough to build a matrix; those not given count as no
    // rotation and no flip.
    double rotation = NAN;
    int hflip = 0, vflip = 0;
    bool has_rotation = q.dbl(o->display_rotations, &rotation);
    bool has_hflip = q.i32(o->display_hflips, &hflip);
    bool has_vflip = q.i32(o->display_vflips, &vflip);
    if (!has_rotation && !has_hflip && !has_vflip)
        return 0;
    int32_t m[9];
    uint8_t bytes[DISPLAY_MATRIX_SIZE];
    // The angle is passed with the opposite sign: a display rotation of 90 calls the function with
    // -90.
    if (!display_matrix_make(m, has_rotation ? -rotation : 0.0, hflip, vflip)) {
        log_message(ist, LOG_ERROR, "Failed to generate a display matrix!\n");
        return -EINVAL;
    }
    display_matrix_to_bytes(m, bytes);
    return attach_user_side_data(ist, PKT_DATA_DISPLAYMATRIX, bytes, sizeof bytes, "displaymatrix");
}

// One row per option whose text is parsed into a fixed block of side data. `option` selects the
// list in FileOptions, and `parse` must fill `size` bytes.
struct TextSideData {
    SpecifierValueList FileOptions::*option;
    int (*parse)(const char *text, uint8_t *out);
    int type;
    int size;
    const char *prefer_name;
    const char *error;
};
constexpr TextSideData kTextSideData[] = {
    {&FileOptions::mastering_displays, mastering_display_parse, PKT_DATA_MASTERING_DISPLAY_METADATA,
     MASTERING_DISPLAY_SIZE, "mastering_display_metadata",
     "Failed to parse mastering display option\n"},
    {&FileOptions::content_lights, content_light_parse, PKT_DATA_CONTENT_LIGHT_LEVEL,
     CONTENT_LIGHT_SIZE, "content_light_level", "Failed to parse content light option\n"},
};

// Rotation, flips, mastering display and content light given by the user become stream side
// data that the decoder prefers over what packets carry.
int user_side_data(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    if (int ret = user_display_matrix(ist, o, q); ret < 0)
        return ret;
    for (const TextSideData &d : kTextSideData) {
        const char *text = nullptr;
        if (!q.str(o->*d.option, &text) || !text)
            continue;
        // The buffer is sized for the larger of the two kinds. A new row with a bigger block needs
        // a bigger buffer and its own check here.
        static_assert(CONTENT_LIGHT_SIZE <= MASTERING_DISPLAY_SIZE);
        uint8_t bytes[MASTERING_DISPLAY_SIZE];
        if (d.parse(text, bytes) < 0) {
            log_message(ist, LOG_ERROR, "%s", d.error);
            return -EINVAL;
        }
        if (int ret = attach_user_side_data(ist, d.type, bytes, d.size, d.prefer_name); ret < 0)
            return ret;
    }
    return 0;
}

// "-bsf": the filters' output parameters replace the stream's.
int setup_bsf(InputStream *ist, const FileOptions *o, const StreamLookup &q)
{
    const char *text = nullptr;
    if (!q.str(o->bitstream_filters, &text) || !text)
        return 0;
    int ret = chain_parse(text, &ist->bsf);
    if (ret < 0) {
        log_message(ist, LOG_ERROR, "Error parsing bitstream filter sequence '%s': %s\n", text,
                    zm::err_str(ret).text);
        return ret;
    }
    // The filter needs its input parameters and time base before bsf_setup, which works out the
    // output side from them. After a failure ist_free releases the chain, as it is already stored
    // in `ist`.
    ret = codec_parameters_copy(ist->bsf->params_in, ist->par);
    if (ret >= 0) {
        ist->bsf->tb_in = ist->st->time_base;
        ret = bsf_setup(ist->bsf);
    }
    if (ret < 0) {
        log_message(ist, LOG_ERROR, "Error initializing bitstream filters: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    // Decoder and stream copy get packets that went through the filters, so they must see the
    // filtered parameters.
    return codec_parameters_copy(ist->par, ist->bsf->params_out);
}

// Sets the defaults first and then overrides them with the options that match the stream. The
// steps depend on each other: device before decoder, decoder before its options, changes to
// st->codecpar before the copy into ist->par.
int ist_add(InputFile *f, const FileOptions *o, Stream *st)
{
    auto *ist = static_cast<InputStream *>(mem_allocz(sizeof(InputStream)));
    if (!ist)
        return -ENOMEM;
    // Entered in the list before anything else can fail, so ifile_free releases a half-built
    // stream too.
    f->streams[f->nb_streams++] = ist;
    ist->av_class = &input_stream_class;
    ist->file = f;
    ist->index = st->index;
    ist->st = st;
    // Nobody uses the stream yet; ist_use clears this and connects it. The -1 values below
    // likewise mean "not connected" and "no decoder".
    ist->discard = 1;
    ist->user_discard = DISCARD_NONE;
    ist->sch_stream = -1;
    ist->dec_index = -1;
    ist->ts_scale = 1.0;
    ist->autorotate = 1;
    ist->apply_cropping = CROP_ALL;
    // -1 means not given, which differs from an explicit 0 in the drop_changed checks below.
    ist->reinit_filters = -1;
    ist->first_dts = ist->dts = ist->next_dts = NOPTS;
    // The demuxer itself may also skip the stream's packets until ist_use sets the level the user
    // wants.
    st->discard = DISCARD_ALL;
    CodecParameters *par = st->codecpar;
    snprintf(ist->name, sizeof ist->name, "%cist#%d:%d/%s", media_type_letter(par->codec_type),
             f->index, st->index, codec_get_name(par->codec_id));

    // The lookup points into the tables of build_views, which must therefore be in place before
    // any stream is added.
    StreamLookup q{ist, &f->view.streams, &f->spec_streams[st->index]};
    q.dbl(o->ts_scale, &ist->ts_scale);
    q.i32(o->autorotate, &ist->autorotate);
    const char *text = nullptr;
    if (q.str(o->apply_cropping, &text) && text &&
        parse_crop_mode(text, &ist->apply_cropping) < 0) {
        log_message(ist, LOG_ERROR, "Invalid apply_cropping value '%s'.\n", text);
        return -EINVAL;
    }
    bool user_tag = q.str(o->codec_tags, &text) && text;
    if (user_tag)
        par->codec_tag = parse_codec_tag(text);
    if (int ret = hwaccel_options(ist, o, q); ret < 0)
        return ret;
    if (int ret = choose_decoder(ist, o, q); ret < 0)
        return ret;

    q.i32(o->reinit_filters, &ist->reinit_filters);
    q.i32(o->drop_changed, &ist->drop_changed);
    // Dropping changed frames and rebuilding the filters for them exclude each other. An explicit
    // request for both is an error; when reinit_filters was not given, it is turned off.
    if (ist->drop_changed && ist->reinit_filters > 0) {
        log_message(ist, LOG_ERROR,
                    "drop_changed and reinit_filters both enabled. These are mutually "
                    "exclusive.\n");
        return -EINVAL;
    }
    if (ist->drop_changed && ist->reinit_filters < 0)
        ist->reinit_filters = 0;

    // The switch for a whole media type comes first, so a "-discard" that matches the stream can
    // replace it.
    if (type_disabled(o, par->codec_type))
        ist->user_discard = DISCARD_ALL;
    if (q.str(o->discard, &text) && text && parse_discard(text, &ist->user_discard) < 0) {
        log_message(ist, LOG_ERROR, "Error parsing discard %s.\n", text);
        return -EINVAL;
    }
    // Tells the code that picks streams through the view that this one must not be used; ist_use
    // also refuses it.
    f->view_streams[st->index].user_discarded = ist->user_discard == DISCARD_ALL;

    if (ist->dec) {
        // Which options were used is not judged per stream: an option may fit another stream, so
        // ifile_open_steps checks them all together.
        Dictionary *used = nullptr;
        int ret =
            codec_options_for_stream(o->g ? o->g->codec_opts : nullptr, &f->view.streams, false,
                                     q.st, true, ist->dec->priv_class, &ist->decoder_opts, &used);
        dict_free(&used);
        if (ret < 0)
            return ret;
    }
    // DICT_APPEND adds to "flags" the user may have set instead of replacing them.
    if (o->bitexact)
        dict_set(&ist->decoder_opts, "flags", "+bitexact", DICT_APPEND);
    // An attached picture is a single frame, so frame threading would bring delay without any
    // gain.
    if (st->disposition & DISPOSITION_ATTACHED_PIC)
        dict_set(&ist->decoder_opts, "thread_type", "-frame", 0);

    if (int ret = type_stream_options(ist, o, q); ret < 0)
        return ret;

    // The stream's own copy: side data and filters change this one and leave the container's
    // parameters alone.
    ist->par = codec_parameters_alloc();
    if (!ist->par || codec_parameters_copy(ist->par, par) < 0) {
        log_message(ist, LOG_ERROR, "Error exporting stream parameters.\n");
        return -ENOMEM;
    }
    if (int ret = user_tag ? 0 : user_side_data(ist, o, q); ret < 0)
        return ret;
    return setup_bsf(ist, o, q);
}

int create_streams(InputFile *f, const FileOptions *o)
{
    unsigned n = f->ctx->nb_streams;
    f->streams = static_cast<InputStream **>(mem_calloc(n ? n : 1, sizeof(InputStream *)));
    if (!f->streams)
        return -ENOMEM;
    for (unsigned i = 0; i < n; i++)
        if (int ret = ist_add(f, o, f->ctx->streams[i]); ret < 0)
            return ret;
    // Streams known at this point are not reported as new; packet_stream warns from this index on.
    f->nb_streams_warn = int(n);
    return 0;
}

// Steps 7 and 8: the container itself.
int open_container(InputFile *f, const FileOptions *o, const InputFormat *fmt,
                   Dictionary **format_opts)
{
    FormatContext *ic = format_alloc_context();
    if (!ic)
        return -ENOMEM;
    // Reads may then return -EAGAIN instead of blocking, which read_loop answers with a short
    // pause.
    ic->avio_flags |= URL_FLAG_NONBLOCK;
    if (o->bitexact)
        ic->flags |= FMT_FLAG_BITEXACT;
    // Lets an interrupt from the user end a blocking open or read.
    ic->interrupt_callback = {transcode_interrupt_test, nullptr};
    bool scan_set = false;
    // The default is added when the user gave no value of their own, and `scan_set` remembers that
    // it is ours.
    if (!dict_get(*format_opts, "scan_all_pmts", nullptr, DICT_MATCH_CASE)) {
        dict_set(format_opts, "scan_all_pmts", "1", DICT_DONT_OVERWRITE);
        scan_set = true;
    }
    const Codec *forced[4] = {};
    static constexpr struct {
        char letter;
        int type;
    } kForced[] = {{'v', MEDIA_TYPE_VIDEO},
                   {'a', MEDIA_TYPE_AUDIO},
                   {'s', MEDIA_TYPE_SUBTITLE},
                   {'d', MEDIA_TYPE_DATA}};
    // The forced decoders must be known before opening, because the container uses their codec ids
    // while it sets up its streams.
    for (int i = 0; i < 4; i++)
        if (int ret = find_forced_decoder(f, o, kForced[i].letter, kForced[i].type, &forced[i]);
            ret < 0) {
            format_free_context(ic);
            return ret;
        }
    // 0 means that nothing is forced for the type.
    ic->video_codec_id = forced[0] ? forced[0]->id : 0;
    ic->audio_codec_id = forced[1] ? forced[1]->id : 0;
    ic->subtitle_codec_id = forced[2] ? forced[2]->id : 0;
    ic->data_codec_id = forced[3] ? forced[3]->id : 0;

    int ret = format_open_input(&ic, f->url, fmt, format_opts);
    if (ret < 0) {
        // An open broken off by the user is not reported as an error.
        if (ret != ERR_EXIT) {
            log_message(f, LOG_ERROR, "Error opening input: %s\n", zm::err_str(ret).text);
            if (ret == ERR_PROTOCOL_NOT_FOUND)
                log_message(f, LOG_ERROR, "Did you mean file:%s?\n", f->url);
        }
        return ret;
    }
    f->ctx = ic;
    // Formats without this option leave it in the dictionary. Without the removal,
    // report_unknown_options would blame the user for an option they never gave.
    if (scan_set)
        dict_set(format_opts, "scan_all_pmts", nullptr, DICT_MATCH_CASE);

    // Step 10: a forced decoder names the codec of every stream of its type.
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        CodecParameters *par = ic->streams[i]->codecpar;
        for (int k = 0; k < 4; k++)
            if (forced[k] && par->codec_type == kForced[k].type)
                par->codec_id = forced[k]->id;
    }
    return 0;
}

int report_unknown_options(InputFile *f, const Dictionary *left)
{
    // Whatever opening the container did not take is unknown to it. One leftover is enough to
    // fail, and the first is named.
    const DictionaryEntry *e = dict_iterate(left, nullptr);
    if (!e)
        return 0;
    log_message(f, LOG_ERROR, "Option %s not found.\n", e->key);
    return ERR_OPTION_NOT_FOUND;
}

int analyse_streams(InputFile *f, const FileOptions *o)
{
    if (!o->find_stream_info)
        return 0;
    FormatContext *ic = f->ctx;
    unsigned n = ic->nb_streams;
    Dictionary **opts = nullptr;
    if (n) {
        // Stream specifiers need the streams as they are before analysis.
        if (int ret = build_views(f); ret < 0)
            return ret;
        opts = stream_info_options(&f->view.streams, o->g ? o->g->codec_opts : nullptr);
        if (!opts)
            return -ENOMEM;
        // The tables describe the streams before analysis, which may add streams or fill in
        // parameters. ifile_open_steps builds them again later.
        mem_freep(&f->spec_streams);
        mem_freep(&f->view_streams);
    }
    int ret = format_find_stream_info(ic, opts);
    // The count from before the analysis is used, because the array was made for that many
    // streams.
    stream_info_options_free(&opts, int(n));
    if (ret < 0) {
        log_message(f, LOG_FATAL, "could not find codec parameters\n");
        // Incomplete parameters are tolerated as long as there are streams to work with.
        if (!ic->nb_streams)
            return ret;
    }
    return 0;
}

void set_timestamp_offset(InputFile *f, int64_t seek_target)
{
    // Without "-copyts" the seek target moves to 0: with a target of 6.4 s the offset is -6.4 s
    // plus the user's own. With "-copyts" the times stay, apart from the container's start under
    // "-start_at_zero".
    f->ts_offset = f->input_ts_offset;
    if (!copy_ts)
        f->ts_offset -= seek_target;
    else if (start_at_zero && f->ctx->start_time != NOPTS)
        f->ts_offset -= f->ctx->start_time;
}

int grow_input_list(InputFile *f)
{
    void *p = mem_realloc_array(input_files, size_t(nb_input_files) + 1, sizeof(InputFile *));
    if (!p)
        return -ENOMEM;
    // The list is replaced after the allocation succeeded, so on failure the old one stays valid
    // and ifile_open frees the new input itself.
    input_files = static_cast<InputFile **>(p);
    input_files[nb_input_files++] = f;
    return 0;
}

// A tag may name a file only in the current folder and not as a hidden file.
bool safe_filename(const char *name)
{
    // The leading dot also rules out "..", and the characters allowed below include no path
    // separator.
    if (!*name || name[0] == '.')
        return false;
    for (const char *p = name; *p; p++) {
        // isalnum is undefined for negative values, which bytes above 127 would be with a signed
        // char.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

int dump_attachment(InputStream *ist, const char *filename)
{
    const CodecParameters *par = ist->st->codecpar;
    // An attachment without content is no reason to fail the whole input.
    if (par->extradata_size <= 0 || !par->extradata) {
        log_message(ist, LOG_WARNING, "No extradata to dump.\n");
        return 0;
    }
    // Without a name from the user, the file's own tag is used. It comes from the input, so it is
    // checked, while a name given by the user is taken as it is.
    if (!*filename) {
        const DictionaryEntry *e = dict_get(ist->st->metadata, "filename", nullptr, 0);
        if (!e) {
            log_message(ist, LOG_FATAL, "No filename specified and no 'filename' tag");
            return -EINVAL;
        }
        filename = e->value;
        if (!safe_filename(filename)) {
            log_message(ist, LOG_ERROR, "Filename %s is unsafe\n", filename);
            return -EINVAL;
        }
    }
    if (int ret = check_file_overwrite(filename); ret < 0)
        return ret;
    FILE *fp = fopen(filename, "wb");
    if (!fp) {
        log_message(ist, LOG_FATAL, "Could not open file %s for writing.\n", filename);
        return -errno;
    }
    size_t n = fwrite(par->extradata, 1, size_t(par->extradata_size), fp);
    // fclose runs in either case and comes first, since buffered data may fail to be written as
    // late as here.
    if (fclose(fp) != 0 || n != size_t(par->extradata_size))
        return -EIO;
    log_message(ist, LOG_INFO, "Wrote attachment (%d bytes) to '%s'\n", par->extradata_size,
                filename);
    return 0;
}

int dump_attachments(InputFile *f, const FileOptions *o)
{
    for (int i = 0; i < o->dump_attachment.nb_opt; i++) {
        const SpecifierValue &v = o->dump_attachment.opt[i];
        for (int k = 0; k < f->nb_streams; k++) {
            InputStream *ist = f->streams[k];
            if (ist->st->codecpar->codec_type != MEDIA_TYPE_ATTACHMENT)
                continue;
            // A negative result is an invalid specifier and ends the opening, 0 means no match.
            // One option can match several attachments.
            int match = check_stream_spec(&f->view.streams, &f->spec_streams[k],
                                          v.specifier ? v.specifier : "");
            if (match < 0)
                return match;
            if (match) {
                if (int ret = dump_attachment(ist, v.u.str ? v.u.str : ""); ret < 0)
                    return ret;
            }
        }
    }
    return 0;
}

// The first failure is returned as it is. Nothing is undone here, because ifile_open frees
// whatever the steps had built.
int ifile_open_steps(InputFile *f, const FileOptions *o, const char *url)
{
    int ret = recording_duration(f, o, &f->recording_time);
    if (ret < 0)
        return ret;
    const InputFormat *fmt = nullptr;
    if (o->format && !(fmt = find_demuxer(o->format))) {
        log_message(f, LOG_FATAL, "Unknown input format: '%s'\n", o->format);
        return -EINVAL;
    }
    // The pointer is kept, not a copy of the text, so the caller's string must live as long as the
    // input.
    f->url = !strcmp(url, "-") ? "fd:" : url;
    // Standard input that delivers media cannot serve for key commands as well.
    if (is_stdin_url(url))
        stdin_interaction = 0;

    Dictionary *format_opts = nullptr;
    // Works on a copy, because opening the container takes entries out of the dictionary while the
    // option group is still needed for other steps.
    if (o->g)
        dict_copy(&format_opts, o->g->format_opts, 0);
    ret = container_options_from_stream_options(o, fmt, &format_opts);
    if (ret >= 0)
        ret = open_container(f, o, fmt, &format_opts);
    if (ret >= 0) {
        // Some formats carry a list of names; "mov,mp4,m4a" of input 0 is shortened to "in#0/mov".
        snprintf(f->name, sizeof f->name, "in#%d/%s", f->index, f->ctx->iformat->name);
        if (char *comma = strchr(f->name + 4, ','))
            *comma = 0;
        ret = report_unknown_options(f, format_opts);
    }
    dict_free(&format_opts);
    if (ret < 0)
        return ret;

    if ((ret = analyse_streams(f, o)) < 0)
        return ret;
    int64_t start = o->start_time;
    if ((ret = apply_sseof(f, o, &start)) < 0)
        return ret;
    // Keeps the start as resolved from "-ss" or "-sseof"; copied_start, trim_start and the view
    // read it from here.
    f->start_time = start;
    int64_t target = seek_to_start(f, o, start);
    set_timestamp_offset(f, target);
    f->start_time_effective = f->ctx->start_time;
    if ((ret = setup_readrate(f, o)) < 0)
        return ret;
    // Comes after the offsets are set and before the streams, which look their options up through
    // these tables.
    if ((ret = build_views(f)) < 0)
        return ret;
    if ((ret = create_streams(f, o)) < 0)
        return ret;
    if ((ret = ifile_add_stream_groups(f)) < 0)
        return ret;
    dump_format(f->ctx, f->index, url, 0);
    if (o->g) {
        // Collects the options that any stream's decoder took; a codec option in none of them can
        // then be reported as unused.
        Dictionary *used = nullptr;
        for (int i = 0; i < f->nb_streams; i++)
            dict_copy(&used, f->streams[i]->decoder_opts, 0);
        ret = check_codec_options_used(o->g->codec_opts, used, f, 1);
        dict_free(&used);
        if (ret < 0)
            return ret;
    }
    return dump_attachments(f, o);
}

// Also handles an empty slot and a stream whose setup stopped halfway. The container's Stream is
// not freed here, as it belongs to the FormatContext.
void ist_free(InputStream **pist)
{
    InputStream *ist = *pist;
    if (!ist)
        return;
    dec_free(&ist->decoder);
    bsf_destroy(&ist->bsf);
    codec_parameters_free(&ist->par);
    dict_free(&ist->decoder_opts);
    mem_freep(pist);
}

// Copes with an input at any stage of opening, as all fields start zeroed. The container is closed
// after the streams, which hold pointers into it.
void ifile_free(InputFile *f)
{
    for (int i = 0; i < f->nb_streams; i++)
        ist_free(&f->streams[i]);
    mem_freep(&f->streams);
    for (int i = 0; i < f->nb_stream_groups; i++)
        istg_free(&f->stream_groups[i]);
    mem_freep(&f->stream_groups);
    mem_freep(&f->spec_streams);
    mem_freep(&f->view_streams);
    packet_free(&f->pkt_heartbeat);
    close_input(&f->ctx);
    mem_free(f);
}

void print_input_stats(const InputFile *f)
{
    void *ctx = const_cast<InputFile *>(f);
    uint64_t total_packets = 0, total_size = 0;
    log_message(ctx, LOG_VERBOSE, "Input file #%d (%s):\n", f->index, f->ctx->url);
    for (int i = 0; i < f->nb_streams; i++) {
        const InputStream *ist = f->streams[i];
        int type = ist->par->codec_type;
        // Streams that nobody used have nothing to count, and attachments are not read as packets.
        if (ist->discard || type == MEDIA_TYPE_ATTACHMENT)
            continue;
        total_packets += ist->nb_packets;
        total_size += ist->data_size;
        log_message(ctx, LOG_VERBOSE, "  Input stream #%d:%d (%s): ", f->index, i,
                    media_type_string(type) ? media_type_string(type) : "unknown");
        log_message(ctx, LOG_VERBOSE, "%" PRIu64 " packets read (%" PRIu64 " bytes); ",
                    ist->nb_packets, ist->data_size);
        if (const Decoder *d = ist->decoder) {
            log_message(ctx, LOG_VERBOSE, "%" PRIu64 " frames decoded; %" PRIu64 " decode errors",
                        d->frames_decoded, d->decode_errors);
            if (type == MEDIA_TYPE_AUDIO)
                log_message(ctx, LOG_VERBOSE, " (%" PRIu64 " samples)", d->samples_decoded);
            log_message(ctx, LOG_VERBOSE, "; ");
        }
        log_message(ctx, LOG_VERBOSE, "\n");
    }
    log_message(ctx, LOG_VERBOSE, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) demuxed\n",
                total_packets, total_size);
}

// Returns the flags and also fills in d->framerate, preferring the rate forced by the user to the
// container's average.
int decoder_flags(const InputStream *ist, DecoderOptions *d)
{
    const InputFile *f = ist->file;
    const FormatContext *ic = f->ctx;
    int type = ist->par->codec_type;
    int flags = 0;
    // In a looped input the exact end of the audio is needed to place the next pass; it comes back
    // through loop_input.
    if (f->loop && type == MEDIA_TYPE_AUDIO)
        flags |= DECODER_FLAG_SEND_END_TS;
    if (ist->fix_sub_duration)
        flags |= DECODER_FLAG_FIX_SUB_DURATION;
    // Times made from the wall clock are usable even when the format itself carries none.
    if ((ic->iformat->flags & FORMAT_NO_TIMESTAMPS) && !ic->use_wallclock_as_timestamps)
        flags |= DECODER_FLAG_TS_UNRELIABLE;
    if (f->bitexact)
        flags |= DECODER_FLAG_BITEXACT;
    d->framerate = ist->st->avg_frame_rate;
    if (ist->framerate.num > 0 && ist->framerate.den > 0) {
        flags |= DECODER_FLAG_FRAMERATE_FORCED;
        d->framerate = ist->framerate;
    }
    return flags;
}

// Once per stream: the decoder node, fed by the demuxer stream.
int create_decoder(InputStream *ist, SchedulerNode demux)
{
    InputFile *f = ist->file;
    // d.name points to this buffer, which ends with the function.
    char name[32];
    snprintf(name, sizeof name, "%d:%d", f->index, ist->index);
    // The codec crops only in the modes that trust what the codec says.
    if (ist->par->codec_type == MEDIA_TYPE_VIDEO && ist->apply_cropping != CROP_ALL &&
        ist->apply_cropping != CROP_CODEC) {
        if (int ret = dict_set(&ist->decoder_opts, "apply_cropping", "0", 0); ret < 0)
            return ret;
    }
    DecoderOptions d{};
    d.flags = decoder_flags(ist, &d);
    d.codec = ist->dec;
    d.name = name;
    d.hwaccel_mode = ist->hwaccel_mode;
    d.hwaccel_device_type = ist->hwaccel_device_type;
    d.hwaccel_device = ist->hwaccel_device;
    d.hwaccel_output_format = ist->hwaccel_output_format;
    CodecParameters *par = codec_parameters_alloc();
    if (!par)
        return -ENOMEM;
    int ret = decoder_parameters(ist, par);
    // dec_open returns the decoder's index in the scheduler or an error, which is why `ret` is
    // stored as dec_index below.
    if (ret >= 0)
        ret = dec_open(&ist->decoder, par, ist->st->time_base, &ist->decoder_opts, &d, f->sch);
    codec_parameters_free(&par);
    if (ret < 0)
        return ret;
    ist->dec_index = ret;
    if (f->sch &&
        (ret = scheduler_connect(f->sch, demux, sch_dec_in(unsigned(ist->dec_index)))) < 0)
        return ret;
    // From now on track_range leaves packet durations out of the measured pass length.
    if (ist->par->codec_type == MEDIA_TYPE_AUDIO)
        f->audio_decoder_present = 1;
    return 0;
}

} // namespace

const Class input_file_class = {
    .name = "InputFile",
    .instance_name_fn = input_file_item_name,
    .default_category = CLASS_CATEGORY_INPUT,
};
const Class input_stream_class = {
    .name = "InputStream",
    .instance_name_fn = input_stream_item_name,
    .default_category = CLASS_CATEGORY_INPUT,
};

// Adds an input with the next free index. On failure everything is released and the global list
// stays as it was, so the index is free again.
int ifile_open(const FileOptions *o, const char *url, Scheduler *sch)
{
    auto *f = static_cast<InputFile *>(mem_allocz(sizeof(InputFile)));
    if (!f)
        return -ENOMEM;
    f->av_class = &input_file_class;
    f->index = nb_input_files;
    snprintf(f->name, sizeof f->name, "in#%d", f->index);
    f->sch = sch;
    // -1 stays when there is no scheduler; ist_use then passes 0 as the demuxer number.
    f->sch_index = -1;
    f->start_time = NOPTS;
    f->input_ts_offset = o->input_ts_offset;
    f->accurate_seek = o->accurate_seek;
    f->input_sync_ref = o->input_sync_ref;
    f->loop = o->loop;
    f->time_base = {1, 1};
    // NOPTS marks "nothing seen yet" for the loop range and the discontinuity check; the 0 from
    // the allocation would pass for a real time.
    f->min_pts = f->max_pts = NOPTS;
    f->min_pts_tb = f->max_pts_tb = {1, 1};
    f->last_ts = NOPTS;
    f->start_time_effective = NOPTS;
    f->exit_on_error = exit_on_error;
    f->bitexact = o->bitexact;
    if (sch) {
        // Registers the thread without running it, so the container can still be opened and the
        // streams connected.
        int idx = add_demuxer(sch, input_thread, f);
        if (idx < 0) {
            // Nothing but the struct itself has been allocated at this point, so the full cleanup
            // is not needed.
            mem_free(f);
            return idx;
        }
        f->sch_index = idx;
    }
    int ret = ifile_open_steps(f, o, url);
    if (ret >= 0)
        ret = grow_input_list(f);
    if (ret < 0) {
        // The scheduler keeps a pointer to us; it is never started after a failed open.
        ifile_free(f);
        return ret;
    }
    return 0;
}

void ifile_close(InputFile **pf)
{
    InputFile *f = *pf;
    if (!f)
        return;
    // An input whose thread never began reading has no statistics to print.
    if (f->read_started)
        print_input_stats(f);
    ifile_free(f);
    *pf = nullptr;
}

void ifile_close_all()
{
    for (int i = 0; i < nb_input_files; i++)
        ifile_close(&input_files[i]);
    mem_freep(&input_files);
    nb_input_files = 0;
}

// Connects a stream to a new consumer and returns in `src` where its data comes from: the
// decoder's output or the demuxer stream. It may be called several times for one stream; the
// scheduler stream and the decoder are created once and then shared.
int ist_use(InputStream *ist, int decoding_needed, SchedulerNode *src)
{
    InputFile *f = ist->file;
    if (ist->user_discard == DISCARD_ALL) {
        log_message(ist, LOG_ERROR, "Cannot %s a disabled input stream\n",
                    decoding_needed ? "decode" : "streamcopy");
        return -EINVAL;
    }
    if (decoding_needed && !ist->dec) {
        log_message(ist, LOG_ERROR, "Decoding requested, but no decoder found for: %s\n",
                    codec_get_name(ist->par->codec_id));
        return -EINVAL;
    }
    // First use of the stream. The count rises just here, and deliver compares it with the
    // finished streams to find the end of the input.
    if (ist->sch_stream < 0) {
        if (f->sch) {
            int ret = add_demuxer_stream(f->sch, unsigned(f->sch_index));
            if (ret < 0)
                return ret;
            ist->sch_stream = ret;
        } else {
            // Without a scheduler the streams are simply numbered in the order of first use.
            ist->sch_stream = f->nb_streams_used;
        }
        f->nb_streams_used++;
        ist->discard = 0;
        // Lifts the full discard from ist_add, but keeps a partial level such as "nokey" for the
        // demuxer.
        ist->st->discard = ist->user_discard;
        f->view_streams[ist->index].discarded = 0;
    }
    // The needs add up, so one stream can be decoded for a filter and copied to an output at the
    // same time.
    ist->decoding_needed |= decoding_needed;
    ist->streamcopy_needed |= !decoding_needed;
    SchedulerNode demux =
        sch_demux_stream(unsigned(f->sch_index < 0 ? 0 : f->sch_index), unsigned(ist->sch_stream));
    if (decoding_needed && !ist->decoder) {
        int ret = create_decoder(ist, demux);
        if (ret < 0)
            return ret;
    }
    *src = decoding_needed ? sch_dec_out(unsigned(ist->dec_index), 0) : demux;
    return 0;
}

namespace {

// Subtitles without a size of their own are drawn on at least a PAL frame.
constexpr int kMinCanvasWidth = 720;
constexpr int kMinCanvasHeight = 576;
// Four 32-bit values: top, bottom, left and right.
constexpr size_t kCropSideDataSize = 16;

// Reads byte by byte, so neither the alignment of the data nor the byte order of the machine
// matters.
uint32_t read_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Container crop values from the stream's side data; values that leave no picture are ignored.
void container_crop(const InputStream *ist, InputFilterOptions *opts)
{
    if (ist->apply_cropping != CROP_ALL && ist->apply_cropping != CROP_CONTAINER)
        return;
    const CodecParameters *par = ist->par;
    const PacketSideData *sd =
        side_data_array_get(par->coded_side_data, par->nb_coded_side_data, PKT_DATA_FRAME_CROPPING);
    if (!sd || sd->size < kCropSideDataSize)
        return;
    // 64 bits are used so that the sums below cannot wrap: two 32-bit values near the maximum
    // would otherwise add up to a small number.
    uint64_t top = read_le32(sd->data), bottom = read_le32(sd->data + 4);
    uint64_t left = read_le32(sd->data + 8), right = read_le32(sd->data + 12);
    if (!(top | bottom | left | right))
        return;
    // For a picture 1920 wide, 1000 left and 920 right leave nothing, so the cropping is ignored
    // with a warning.
    if (left + right >= uint64_t(par->width) || top + bottom >= uint64_t(par->height)) {
        log_message(const_cast<InputStream *>(ist), LOG_WARNING,
                    "Invalid container cropping %" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64
                    " for %dx%d; ignored\n",
                    left, right, top, bottom, par->width, par->height);
        return;
    }
    opts->crop_top = unsigned(top);
    opts->crop_bottom = unsigned(bottom);
    opts->crop_left = unsigned(left);
    opts->crop_right = unsigned(right);
    opts->flags |= IFILTER_FLAG_CROP;
}

// The user's canvas size comes first, then the stream's own, then the largest video of the same
// input with a lower limit. A 1280x534 video gives 1280x576.
void subtitle_canvas(InputStream *ist, InputFilterOptions *opts)
{
    const InputFile *f = ist->file;
    int w = ist->canvas_width, h = ist->canvas_height;
    if (!w || !h) {
        w = ist->par->width;
        h = ist->par->height;
    }
    if (!w || !h) {
        for (int i = 0; i < f->nb_streams; i++) {
            const CodecParameters *p = f->streams[i]->par;
            if (p->codec_type == MEDIA_TYPE_VIDEO) {
                w = std::max(w, p->width);
                h = std::max(h, p->height);
            }
        }
        w = std::max(w, kMinCanvasWidth);
        h = std::max(h, kMinCanvasHeight);
    }
    opts->sub2video_width = w;
    opts->sub2video_height = h;
}

// NOPTS means no trimming: either no start was asked for, or the seek position is good enough for
// the user. Otherwise it is 0 without "-copyts", because the offset has already moved the start
// there.
int64_t trim_start(const InputFile *f)
{
    if (f->start_time == NOPTS || !f->accurate_seek)
        return NOPTS;
    return zm::detail::copied_start(f);
}

// Gives a filter the stream's format from the decoder, for use when no frame has supplied one.
// Without an open decoder the frame stays as it was.
void fallback_params(const InputStream *ist, Frame *fb)
{
    if (!fb || !ist->decoder || !ist->decoder->dec_ctx)
        return;
    const CodecContext *c = ist->decoder->dec_ctx;
    fb->time_base = c->pkt_timebase;
    if (c->codec_type == MEDIA_TYPE_AUDIO) {
        fb->format = c->sample_fmt;
        fb->sample_rate = c->sample_rate;
        // The old layout may own memory, so it is released before the copy.
        layout_uninit(&fb->ch_layout);
        layout_copy(&fb->ch_layout, &c->ch_layout);
    } else if (c->codec_type == MEDIA_TYPE_VIDEO) {
        fb->format = c->pix_fmt;
        fb->width = c->width;
        fb->height = c->height;
        fb->sample_aspect_ratio = c->sample_aspect_ratio;
        fb->colorspace = c->colorspace;
        fb->color_range = c->color_range;
        fb->alpha_mode = c->alpha_mode;
    }
}

} // namespace

int ist_filter_add(InputStream *ist, int is_simple, InputFilterOptions *opts, SchedulerNode *src)
{
    InputFile *f = ist->file;
    // Has to come first, because fallback_params reads the decoder that this call creates.
    int ret = ist_use(ist, is_simple ? DECODING_FOR_OST : DECODING_FOR_FILTER, src);
    if (ret < 0)
        return ret;
    int type = ist->par->codec_type;
    if (type == MEDIA_TYPE_VIDEO) {
        if (ist->framerate.num > 0 && ist->framerate.den > 0) {
            // A rate forced by the user is also binding for the filter, hence the constant-rate
            // flag; a rate from the container is just a hint.
            opts->framerate = ist->framerate;
            opts->flags |= IFILTER_FLAG_CFR;
        } else {
            opts->framerate =
                ist->st->avg_frame_rate.num > 0 ? ist->st->avg_frame_rate : ist->st->r_frame_rate;
        }
        container_crop(ist, opts);
    } else if (type == MEDIA_TYPE_SUBTITLE) {
        subtitle_canvas(ist, opts);
        // One packet is shared by all subtitle streams of the input. Its existence is what makes
        // send_packet send heartbeats.
        if (!f->pkt_heartbeat && !(f->pkt_heartbeat = packet_alloc()))
            return -ENOMEM;
        ist->sub2video = 1;
    }
    fallback_params(ist, opts->fallback);
    opts->trim_start_us = trim_start(f);
    opts->trim_end_us = f->recording_time;
    snprintf(opts->name, sizeof opts->name, "%d:%d", f->index, ist->index);
    if (ist->autorotate)
        opts->flags |= IFILTER_FLAG_AUTOROTATE;
    // The default of -1 counts as on; an explicit 0, or drop_changed, turns it off.
    if (ist->reinit_filters)
        opts->flags |= IFILTER_FLAG_REINIT;
    if (ist->drop_changed)
        opts->flags |= IFILTER_FLAG_DROPCHANGED;
    return 0;
}

int ifile_open_hook(void *, Scheduler *sch, FileOptions *o, const char *url)
{
    return ifile_open(o, url, sch);
}

int ifile_count_hook(void *)
{
    return nb_input_files;
}

// An index out of range gives null. The view sits inside the InputFile, so the pointer stays valid
// when the list grows and ends with the input.
const InputFileView *ifile_view_hook(void *, int index)
{
    return index >= 0 && index < nb_input_files ? &input_files[index]->view : nullptr;
}
