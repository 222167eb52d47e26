// The output context's life: allocation, stream set-up and its checks, header and trailer.
#include "format/mux/mux.h"

#include <cmath>
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/codec_desc.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/sample_bits.h"
#include "format/io/io_context.h"
#include "format/codec_tag.h"
#include "format/format_registry.h"
#include "format/mux/mux_internal.h"
#include "format/stream_group.h"
#include "util/assert.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// Tag checks compare against "normal" strictness.
constexpr int STRICT_NORMAL = 0;
// The largest relative difference of the two aspect ratios that still counts as equal.
constexpr double SAR_TOLERANCE = 0.004;
constexpr uint32_t RAW_TAG = make_tag('r', 'a', 'w', ' ');

// Gates the position markers: a muxer flagged FORMAT_OWN_IO gets none, even when s->pb is set.
bool is_file_based(const FormatContext *s)
{
    return !(s->oformat->flags & FORMAT_OWN_IO);
}

// Called from alloc_output_context and again from apply_options. The priv_data test makes the
// second call do nothing, so private options set on the context in between are not reset to their
// defaults.
int alloc_priv_data(FormatContext *s)
{
    const OutputFormat *of = s->oformat;
    if (s->priv_data || of->priv_data_size <= 0)
        return 0;
    s->priv_data = mem_allocz(static_cast<size_t>(of->priv_data_size));
    if (!s->priv_data)
        return -ENOMEM;
    // The class pointer must be in the first bytes of the block before opt_set_defaults runs,
    // because the option code finds the option table through it.
    if (of->priv_class) {
        *static_cast<const Class **>(s->priv_data) = of->priv_class;
        opt_set_defaults(s->priv_data);
    }
    return 0;
}

// A time base counts as chosen only when both parts are positive, and then wrap_bits is left alone
// too. Otherwise audio gets one tick per sample, so 48000 Hz gives 1/48000, and everything else
// gets 1/90000 with a 33-bit wrap. Audio without a sample rate also takes the second branch, but
// check_audio then refuses it.
void set_default_time_base(Stream *st)
{
    const CodecParameters *par = st->codecpar;
    if (st->time_base.num > 0 && st->time_base.den > 0)
        return;
    if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        st->time_base = {1, par->sample_rate};
        st->wrap_bits = 64;
    } else {
        st->time_base = {1, 90000};
        st->wrap_bits = 33;
    }
}

int check_audio(FormatContext *s, Stream *st)
{
    CodecParameters *par = st->codecpar;
    if (par->sample_rate <= 0) {
        log_message(s, LOG_ERROR, "sample rate not set\n");
        return -EINVAL;
    }
    if (!par->block_align) {
        // Bytes per sample frame: 2 channels of 16 bits give 2 * 16 / 8 = 4. The product is 64-bit
        // so that it cannot overflow before the range test, and a result of 0 or above INT32_MAX
        // leaves block_align at 0.
        const int64_t align =
            int64_t{par->ch_layout.nb_channels} * codec_bits_per_sample(par->codec_id) / 8;
        par->block_align = align > 0 && align <= INT32_MAX ? static_cast<int>(align) : 0;
    }
    return 0;
}

bool aspect_ratios_conflict(Rational a, Rational b)
{
    // A zero in either part means that side's ratio is unknown, so there is nothing to conflict
    // with. The test also keeps zero denominators out of the divisions below.
    if (!a.num || !a.den || !b.num || !b.den || rational_cmp(a, b) == 0)
        return false;
    const double sa = static_cast<double>(a.num) / a.den;
    const double sb = static_cast<double>(b.num) / b.den;
    // The tolerance scales with the first ratio: 1/1 against 1003/1000 differs by 0.003 and
    // passes, while 1/1 against 1005/1000 differs by 0.005 and conflicts.
    return std::fabs(sa - sb) > SAR_TOLERANCE * std::fabs(sa);
}

int check_video(FormatContext *s, Stream *st)
{
    const CodecParameters *par = st->codecpar;
    if ((par->width <= 0 || par->height <= 0) && !(s->oformat->flags & FORMAT_NO_DIMENSIONS)) {
        log_message(s, LOG_ERROR, "dimensions not set\n");
        return -EINVAL;
    }
    if (aspect_ratios_conflict(st->sample_aspect_ratio, par->sample_aspect_ratio)) {
        log_message(s, LOG_ERROR,
                    "Aspect ratio mismatch between muxer (%d/%d) and encoder layer (%d/%d)\n",
                    st->sample_aspect_ratio.num, st->sample_aspect_ratio.den,
                    par->sample_aspect_ratio.num, par->sample_aspect_ratio.den);
        return -EINVAL;
    }
    return 0;
}

// CODEC_ID_NONE doubles as "no codec for this type": check_stream_limits refuses such a stream,
// and query_codec turns it into a definite no.
int default_codec_for(const OutputFormat *of, int type)
{
    switch (type) {
    case MEDIA_TYPE_VIDEO: return of->video_codec;
    case MEDIA_TYPE_AUDIO: return of->audio_codec;
    case MEDIA_TYPE_SUBTITLE: return of->subtitle_codec;
    default: return CODEC_ID_NONE;
    }
}

// Muxers limited to one stream per type, or to their default codecs.
int check_stream_limits(FormatContext *s)
{
    const OutputFormat *of = s->oformat;
    const int limits = of->internal_flags &
                       (FORMAT_INTERNAL_MAX_ONE_OF_EACH | FORMAT_INTERNAL_ONLY_DEFAULT_CODECS);
    if (!limits)
        return 0;
    // Indexed directly by media type. A type outside the video to subtitle range gets
    // CODEC_ID_NONE below and is refused before the increment, so the index stays within the
    // array.
    int seen[MEDIA_TYPE_SUBTITLE + 1] = {};
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const CodecParameters *par = s->streams[i]->codecpar;
        const int type = par->codec_type;
        const char *type_name = media_type_string(type) ? media_type_string(type) : "unknown";
        const bool listed = type >= MEDIA_TYPE_VIDEO && type <= MEDIA_TYPE_SUBTITLE;
        const int codec = listed ? default_codec_for(of, type) : CODEC_ID_NONE;
        const char *refusal = nullptr;
        if (!codec)
            refusal = "any";
        else if ((limits & FORMAT_INTERNAL_MAX_ONE_OF_EACH) && ++seen[type] > 1)
            refusal = "more than one";
        // Tested only when nothing was refused above, so a second video stream with the wrong
        // codec is reported as "more than one" when both limits are set, not as a codec mismatch.
        if (!refusal && (limits & FORMAT_INTERNAL_ONLY_DEFAULT_CODECS) && par->codec_id != codec) {
            log_message(s, LOG_ERROR, "%s muxer supports only codec %s for type %s\n", of->name,
                        codec_get_name(codec), type_name);
            return -EINVAL;
        }
        if (refusal) {
            log_message(s, LOG_ERROR, "%s muxer does not support %s stream of type %s\n", of->name,
                        refusal, type_name);
            return -EINVAL;
        }
    }
    return 0;
}

// A group the user asked for must not vanish from the file without a word.
int check_stream_groups(FormatContext *s)
{
    // One group is enough to fail, so the message names only the first.
    if (!s->nb_stream_groups || (s->oformat->internal_flags & FORMAT_INTERNAL_STREAM_GROUPS))
        return 0;
    const StreamGroup *g = s->stream_groups[0];
    const char *kind = stream_group_type_name(g->type);
    log_message(s, LOG_ERROR, "Stream group #%u (%s) cannot be stored in the %s format\n", g->index,
                kind ? kind : "unknown", s->oformat->name);
    return -EINVAL;
}

// A tag found in the muxer's tables decides alone: it is valid only if it maps to the stream's own
// codec. A tag the tables do not know passes if the codec has no listed tag either, or if
// strict_std_compliance is below STRICT_NORMAL.
bool tag_is_valid(const FormatContext *s, const CodecParameters *par)
{
    const CodecTagEntry *const *tables = s->oformat->codec_tag;
    const int tagged = codec_get_id(tables, par->codec_tag);
    if (tagged)
        return tagged == par->codec_id;
    const uint32_t listed = codec_get_tag(tables, par->codec_id);
    return !(listed && listed != par->codec_tag && s->strict_std_compliance >= STRICT_NORMAL);
}

int check_codec_tag(FormatContext *s, Stream *st)
{
    const CodecTagEntry *const *tables = s->oformat->codec_tag;
    CodecParameters *par = st->codecpar;
    if (!tables)
        return 0;
    const uint32_t listed = codec_get_tag(tables, par->codec_id);
    // An unset tag takes the table's value without further checks; for a codec that is not in the
    // table it stays 0, which is not an error here.
    if (!par->codec_tag) {
        par->codec_tag = listed;
        return 0;
    }
    if (tag_is_valid(s, par))
        return 0;
    // Raw video tags describe the pixel layout; a table without its own tag takes any.
    if (par->codec_id == CODEC_ID_RAWVIDEO && (!listed || listed == RAW_TAG)) {
        par->codec_tag = listed;
        return 0;
    }
    log_message(s, LOG_ERROR, "Tag %s incompatible with output codec id '%d' (%s)\n",
                fourcc_to_string(par->codec_tag).text, par->codec_id,
                fourcc_to_string(listed).text);
    return ERR_INVALIDDATA;
}

// Decides which streams count towards the choice of interleaver. One video stream plus an
// attachment counts as one, so init_muxer still picks interleave_passthrough unless the muxer
// brings its own function.
bool is_interleaved_stream(const Stream *st)
{
    return st->codecpar->codec_type != MEDIA_TYPE_ATTACHMENT &&
           st->codecpar->codec_id != CODEC_ID_SMPTE_2038;
}

int setup_stream(FormatContext *s, MuxState *state, Stream *st)
{
    set_default_time_base(st);
    int ret = 0;
    if (st->codecpar->codec_type == MEDIA_TYPE_AUDIO)
        ret = check_audio(s, st);
    else if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO)
        ret = check_video(s, st);
    if (ret < 0)
        return ret;
    MuxStream *ms = mux_stream(s, st->index);
    if (!ms)
        return -ENOMEM;
    // A codec without a descriptor is not refused; both flags simply end up false.
    const CodecDescriptor *desc = codec_descriptor_get(st->codecpar->codec_id);
    ms->reorders = desc && (desc->props & CODEC_PROP_REORDER);
    ms->intra_only = desc && (desc->props & CODEC_PROP_INTRA_ONLY);
    ret = check_codec_tag(s, st);
    if (ret < 0)
        return ret;
    state->interleaved_stream_count += is_interleaved_stream(st);
    return 0;
}

// The context's own options are applied first, then the muxer's private ones, which need the
// private data allocated in between. Both passes work on the same dictionary, and what is left in
// it afterwards is what init_muxer hands back to the caller.
int apply_options(FormatContext *s, Dictionary **tmp)
{
    int ret = opt_set_dict(s, tmp);
    if (ret >= 0)
        ret = alloc_priv_data(s);
    if (ret >= 0 && s->priv_data && s->oformat->priv_class)
        ret = opt_set_dict_search(s->priv_data, tmp, SEARCH_CHILDREN);
    return ret;
}

void set_encoder_metadata(FormatContext *s)
{
    if (s->flags & FMT_FLAG_BITEXACT)
        dict_set(&s->metadata, "encoder", nullptr, 0);
    else
        dict_set(&s->metadata, "encoder", MUXER_IDENT, 0);
    // Per-stream encoder notes of other tools do not describe this output.
    const DictionaryEntry *e;
    while ((e = dict_get(s->metadata, "encoder-", nullptr, DICT_IGNORE_SUFFIX))) {
        // The key is copied because e->key belongs to the entry that is about to be deleted.
        // DICT_DONT_COPY_KEY passes the copy to the dictionary, so it is not freed here. Each pass
        // removes one entry, which is what ends the loop. If the copy fails, the remaining entries
        // stay and no error is reported.
        char *key = mem_strdup(e->key);
        if (!key)
            return;
        dict_set(&s->metadata, key, nullptr, DICT_DONT_COPY_KEY);
    }
}

// Clearing the flags keeps the muxer's deinit from running twice for one initialization. It also
// means that a write_header after a failed one goes through init_muxer again.
void deinit_muxer(FormatContext *s, MuxState *state)
{
    if (state->initialized && s->oformat->deinit)
        s->oformat->deinit(s);
    state->initialized = 0;
    state->streams_initialized = 0;
}

int run_format_init(FormatContext *s, MuxState *state)
{
    state->initialized = 1;
    state->streams_initialized = 0;
    if (!s->oformat->init)
        return STREAM_INIT_IN_WRITE_HEADER;
    int ret = s->oformat->init(s);
    if (ret < 0) {
        // deinit also runs after a failed init, so a muxer's deinit has to cope with state that
        // was only partly set up.
        if (s->oformat->deinit)
            s->oformat->deinit(s);
        state->initialized = 0;
        return ret;
    }
    // An init result of 0 says the streams are final, so the timestamps can be set up right away.
    // A positive result leaves that to write_header, which calls init_pts after the muxer's own
    // header callback; a muxer without init takes the same route.
    state->streams_initialized = ret == 0;
    if (!state->streams_initialized)
        return STREAM_INIT_IN_WRITE_HEADER;
    ret = init_pts(s);
    return ret < 0 ? ret : STREAM_INIT_IN_INIT_OUTPUT;
}

int init_muxer(FormatContext *s, MuxState *state, Dictionary **options)
{
    Dictionary *tmp = nullptr;
    // Works on a copy, so a failure in any check below leaves the caller's dictionary as it was.
    int ret = options ? dict_copy(&tmp, *options, 0) : 0;
    if (ret >= 0)
        ret = apply_options(s, &tmp);
    // From here on s->url is not null, even for a context that was allocated without a filename.
    if (ret >= 0 && !s->url && !(s->url = mem_strdup("")))
        ret = -ENOMEM;
    state->interleaved_stream_count = 0;
    // The first failing stream ends the loop, and each later step is skipped once ret is negative,
    // so the first error is the one that reaches the cleanup below.
    for (unsigned i = 0; ret >= 0 && i < s->nb_streams; i++)
        ret = setup_stream(s, state, s->streams[i]);
    if (ret >= 0)
        ret = check_stream_limits(s);
    if (ret >= 0)
        ret = check_stream_groups(s);
    if (ret >= 0 && !s->nb_streams && !(s->oformat->flags & FORMAT_NO_STREAMS)) {
        log_message(s, LOG_ERROR, "No streams to mux were specified\n");
        ret = -EINVAL;
    }
    if (ret < 0) {
        dict_free(&tmp);
        return ret;
    }
    // Has to follow the stream loop, because setup_stream builds up the count. A muxer's own
    // function wins; otherwise ordering by dts is used only when at least two streams need
    // interleaving.
    state->interleave_fn = s->oformat->interleave_packet         ? s->oformat->interleave_packet
                           : state->interleaved_stream_count > 1 ? interleave_by_dts
                                                                 : interleave_passthrough;
    set_encoder_metadata(s);
    // The checks have passed, so the caller's dictionary is replaced by the options that were not
    // used. This happens before the muxer's init runs, so the caller sees the replacement even if
    // that init fails.
    if (options) {
        dict_free(options);
        *options = tmp;
    } else {
        dict_free(&tmp);
    }
    return run_format_init(s, state);
}

// The muxing state of a context that has a format.
int state_for(FormatContext *s, MuxState **state)
{
    if (!s || !s->oformat)
        return -EINVAL;
    *state = mux_state(s);
    return *state ? 0 : -ENOMEM;
}

void free_stream_private(FormatContext *s)
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        Stream *st = s->streams[i];
        StreamInternal *sti = stream_internal(st);
        mem_freep(&st->priv_data);
        // The entry count and allocated size are reset together with the array, so the stream does
        // not claim entries that are already freed.
        mem_freep(&sti->index_entries);
        sti->nb_index_entries = 0;
        sti->index_entries_allocated_size = 0;
    }
    // Must come before the block itself is freed: the option values are reached through the class
    // pointer and fields stored in it.
    if (s->priv_data && s->oformat->priv_class)
        opt_free(s->priv_data);
    mem_freep(&s->priv_data);
}

// Ends every stream filter and writes what they still hold.
int flush_stream_filters(FormatContext *s)
{
    // A failing filter does not stop the others from being flushed; the first error is kept and
    // returned at the end. Only missing per-stream state ends the loop early.
    int ret = 0;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        MuxStream *ms = mux_stream(s, static_cast<int>(i));
        if (!ms)
            return -ENOMEM;
        if (!ms->bsf)
            continue;
        const int r = write_packets_from_bsf(s, s->streams[i], nullptr, 1);
        if (ret >= 0 && r < 0)
            ret = r;
    }
    return ret;
}

} // namespace

int alloc_output_context(FormatContext **ctx, const OutputFormat *oformat,
                         const char *format_name, const char *filename)
{
    *ctx = nullptr;
    FormatContext *s = format_alloc_context();
    if (!s) {
        log_message(nullptr, LOG_ERROR, "Out of memory\n");
        return -ENOMEM;
    }
    if (!oformat) {
        // A given format name decides alone: if it is unknown, the filename is not tried as a
        // fallback. An oformat passed by the caller skips the guessing altogether.
        oformat = format_name ? guess_muxer(format_name, nullptr, nullptr)
                              : guess_muxer(nullptr, filename, nullptr);
        if (!oformat) {
            if (format_name)
                log_message(s, LOG_ERROR, "Requested output format '%s' is not known.\n",
                            format_name);
            else
                log_message(s, LOG_ERROR,
                            "Unable to choose an output format for '%s'; use a standard extension "
                            "for the filename or specify the format manually.\n",
                            filename ? filename : "");
            format_free_context(s);
            return -EINVAL;
        }
    }
    s->oformat = oformat;
    // A context freed without its trailer may have left state under the same address.
    mux_state_free(s);
    // The muxing state is created here already, so running out of memory for it shows up at
    // allocation. The steps stop at the first failure, and the cleanup releases whatever the
    // earlier ones made.
    if (alloc_priv_data(s) < 0 || (filename && !(s->url = mem_strdup(filename))) || !mux_state(s)) {
        log_message(s, LOG_ERROR, "Out of memory\n");
        mux_state_free(s);
        format_free_context(s);
        return -ENOMEM;
    }
    *ctx = s;
    return 0;
}

int init_output(FormatContext *s, Dictionary **options)
{
    MuxState *state = nullptr;
    if (int ret = state_for(s, &state); ret < 0)
        return ret;
    // A repeated call does no work and ignores its options; it only reports again at which stage
    // the streams are set up.
    if (state->initialized)
        return state->streams_initialized ? STREAM_INIT_IN_INIT_OUTPUT
                                          : STREAM_INIT_IN_WRITE_HEADER;
    return init_muxer(s, state, options);
}

int write_header(FormatContext *s, Dictionary **options)
{
    MuxState *state = nullptr;
    if (int ret = state_for(s, &state); ret < 0)
        return ret;
    // Read before init_muxer can change the flags, because the return value tells whether an
    // earlier init_output finished the streams. When this call does the initialization itself, the
    // result is STREAM_INIT_IN_WRITE_HEADER even if the muxer's init completed them.
    const bool set_up_earlier = state->initialized && state->streams_initialized;
    if (!state->initialized) {
        int ret = init_muxer(s, state, options);
        if (ret < 0)
            return ret;
    }
    const OutputFormat *of = s->oformat;
    if (of->write_header) {
        if (is_file_based(s) && s->pb)
            io_write_marker(s->pb, NOPTS, MarkHeader);
        int ret = of->write_header(s);
        // The callback can report success although a write failed underneath, so the error
        // recorded in the I/O context is taken over as the result.
        if (ret >= 0 && s->pb && s->pb->error < 0)
            ret = s->pb->error;
        if (ret < 0) {
            deinit_muxer(s, state);
            return ret;
        }
        apply_flush_policy(s);
    }
    if (is_file_based(s) && s->pb)
        io_write_marker(s->pb, NOPTS, MarkUnknown);
    // Reached when the muxer's init left the streams unfinished or does not exist; otherwise
    // run_format_init has already called init_pts, and it must not run a second time.
    if (!state->streams_initialized) {
        int ret = init_pts(s);
        if (ret < 0) {
            deinit_muxer(s, state);
            return ret;
        }
        state->streams_initialized = 1;
    }
    return set_up_earlier ? STREAM_INIT_IN_INIT_OUTPUT : STREAM_INIT_IN_WRITE_HEADER;
}

int write_trailer(FormatContext *s)
{
    MuxState *state = nullptr;
    if (int ret = state_for(s, &state); ret < 0)
        return ret;
    // What the filters still hold has to be written before the interleaving queue is drained, and
    // both come before the trailer. An error does not skip the later steps: each one runs, and ret
    // keeps the first failure.
    int ret = flush_stream_filters(s);
    const int drained = interleaved_write_packet(s, state->scratch, 1, 0);
    packet_unref(state->scratch);
    if (ret >= 0)
        ret = drained;
    if (s->oformat->write_trailer) {
        if (is_file_based(s) && s->pb)
            io_write_marker(s->pb, NOPTS, MarkTrailer);
        const int r = s->oformat->write_trailer(s);
        if (ret >= 0)
            ret = r;
    }
    // The muxer's deinit runs while its private data still exists, since free_stream_private
    // releases that below. The flush comes after it, so bytes written during deinit are flushed
    // too and a write error still reaches the result. The muxing state goes last because
    // deinit_muxer writes to it.
    deinit_muxer(s, state);
    if (s->pb) {
        io_flush(s->pb);
        if (ret >= 0 && s->pb->error < 0)
            ret = s->pb->error;
    }
    free_stream_private(s);
    mux_state_free(s);
    return ret;
}

int shift_by_presentation_times(FormatContext *s)
{
    MuxState *state = mux_state(s);
    if (!state)
        return -ENOMEM;
    state->negative_ts_use_pts = 1;
    return 0;
}

int attach_stream_filter(Stream *st, const char *name, const char *args)
{
    FormatContext *s = stream_internal(st)->owner;
    MuxStream *ms = mux_stream(s, st->index);
    if (!ms)
        return -ENOMEM;
    // A stream has room for one filter; attaching a second would overwrite the pointer and leak
    // the first.
    zm_assert_text(!ms->bsf, "!sti->bsfc");
    const BSFDescriptor *desc = bsf_find(name);
    if (!desc) {
        log_message(s, LOG_ERROR, "Unknown bitstream filter '%s'\n", name ? name : "");
        return ERR_BSF_NOT_FOUND;
    }
    BSFContext *bsf = nullptr;
    int ret = bsf_create(desc, &bsf);
    if (ret < 0)
        return ret;
    ret = codec_parameters_copy(bsf->params_in, st->codecpar);
    // Parameters, time base and options must all be in place before bsf_setup, which prepares the
    // filter from them. Arguments for a filter without an options class are skipped without an
    // error.
    bsf->tb_in = st->time_base;
    if (ret >= 0 && args && desc->options_class && bsf->impl_state)
        ret = set_options_string(bsf->impl_state, args, "=", ":");
    if (ret >= 0)
        ret = bsf_setup(bsf);
    if (ret < 0) {
        bsf_destroy(&bsf);
        return ret;
    }
    // The stream's mux state holds the filter from here on, and flush_stream_filters drains it at
    // the trailer. Until this point a failure has to destroy it here.
    ms->bsf = bsf;
    log_message(s, LOG_VERBOSE, "Automatically inserted bitstream filter '%s'; args='%s'\n", name,
                args ? args : "");
    return 1;
}

// Returns 1 for a supported codec, 0 for one that is not, and ERR_PATCHWELCOME when the muxer's
// description cannot tell. The muxer's own callback has the last word. Without one, a listed tag
// or a default codec can only confirm support; a codec found in neither place goes on to the limit
// flags.
int query_codec(const OutputFormat *ofmt, int codec_id, int std_compliance)
{
    if (!ofmt)
        return ERR_PATCHWELCOME;
    if (ofmt->query_codec)
        return ofmt->query_codec(codec_id, std_compliance);
    if (ofmt->codec_tag && codec_get_tag(ofmt->codec_tag, codec_id))
        return 1;
    if (codec_id != CODEC_ID_NONE &&
        (codec_id == ofmt->video_codec || codec_id == ofmt->audio_codec ||
         codec_id == ofmt->subtitle_codec))
        return 1;
    if (ofmt->internal_flags & FORMAT_INTERNAL_ONLY_DEFAULT_CODECS)
        return 0;
    // A type without a default codec is a definite no, as check_stream_limits would refuse it;
    // with a default codec, this flag says nothing about other codecs of that type.
    if (ofmt->internal_flags & FORMAT_INTERNAL_MAX_ONE_OF_EACH)
        return default_codec_for(ofmt, codec_get_type(codec_id)) ? ERR_PATCHWELCOME : 0;
    return ERR_PATCHWELCOME;
}

int get_muxer_ts_offset(FormatContext *s, int stream_index, int64_t *offset)
{
    if (!s || stream_index < 0 || static_cast<unsigned>(stream_index) >= s->nb_streams)
        return -EINVAL;
    const MuxStream *ms = mux_stream(s, stream_index);
    if (!ms)
        return -ENOMEM;
    // The user's offset is converted to the stream's time base before it is added to the muxer's
    // own. A conversion that yields NOPTS counts as no offset, and the sum saturates instead of
    // wrapping around.
    const int64_t extra =
        rescale_q(s->output_ts_offset, TIME_BASE_Q, s->streams[stream_index]->time_base);
    *offset = ts_add_saturating(ms->mux_ts_offset, extra == NOPTS ? 0 : extra);
    return 0;
}

const Packet *interleaved_peek(FormatContext *s, int stream_index)
{
    MuxState *state = mux_state(s);
    if (!state)
        return nullptr;
    // The first match in queue order is returned in place, not as a copy, so the pointer holds
    // only while that packet stays queued. A null result means either no packet for the stream or
    // no muxing state.
    for (const PacketListEntry *e = state->queue.head; e; e = e->next)
        if (e->pkt.stream_index == stream_index)
            return &e->pkt;
    return nullptr;
}
