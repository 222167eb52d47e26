// Allocation, opening, flushing, closing and freeing of codec contexts.
#include "codec/codec_context.h"

#include <cerrno>
#include <mutex>

#include "codec/codec_internal.h"
#include "codec/codec_par_context.h"
#include "codec/packet/packet.h"
#include "codec/sample_bits.h"
#include "codec/thread/thread_settings.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"
#include "util/parse/token.h"

namespace {

// Extradata must stay below 2^28 bytes with room for its padding.
constexpr int MAX_EXTRADATA_SIZE = (1 << 28) - 64;
constexpr int MAX_CHANNELS = 512;

// Codecs that manage their own coded size: the picture size is not taken from it.
constexpr int own_coded_size_codecs[] = {CODEC_ID_H264, CODEC_ID_VP6F, CODEC_ID_DXV};

// Serialises the init of codecs that touch global state.
std::mutex init_mutex;

bool manages_own_coded_size(int id)
{
    for (int own : own_coded_size_codecs)
        if (own == id)
            return true;
    return false;
}

const char *direction_word(const Codec *codec, bool capital)
{
    if (codec_is_decoder(codec))
        return capital ? "Decoder" : "decoder";
    return capital ? "Encoder" : "encoder";
}

// Options carrying the media bit of the codec's type get their defaults. A context without a
// codec (or of another type) gets every default: leaving limits such as "max_pixels" at 0 would
// refuse every picture once a codec is attached at open.
void apply_media_defaults(CodecContext *ctx)
{
    switch (ctx->codec_type) {
    case MEDIA_TYPE_VIDEO: opt_set_defaults_masked(ctx, OPTION_VIDEO, OPTION_VIDEO); break;
    case MEDIA_TYPE_AUDIO: opt_set_defaults_masked(ctx, OPTION_AUDIO, OPTION_AUDIO); break;
    case MEDIA_TYPE_SUBTITLE: opt_set_defaults_masked(ctx, OPTION_SUBTITLE, OPTION_SUBTITLE); break;
    default: opt_set_defaults(ctx); break;
    }
}

// The codec's private context, with its class and option defaults; nothing for a codec without.
int alloc_private_data(CodecContext *ctx, const Codec *codec)
{
    // Both codec_context_alloc and codec_open come through here. Private data that already exists
    // is kept, so options set on it between the two calls survive the open.
    if (ctx->priv_data || codec->priv_data_size <= 0)
        return 0;
    ctx->priv_data = mem_allocz(static_cast<size_t>(codec->priv_data_size));
    if (!ctx->priv_data)
        return -ENOMEM;
    if (codec->priv_class) {
        // The private structure has to begin with its class pointer: it is written at offset 0
        // here, and the option calls find the option table through it.
        zm_assert(codec->priv_data_size >= static_cast<int>(sizeof(const Class *)));
        *static_cast<const Class **>(ctx->priv_data) = codec->priv_class;
        opt_set_defaults(ctx->priv_data);
    }
    return 0;
}

// Needs ctx->codec still set, since its priv_class decides whether the data holds option values to
// release. codec_close therefore clears ctx->codec only afterwards.
void free_private_data(CodecContext *ctx)
{
    if (ctx->priv_data && ctx->codec && ctx->codec->priv_class)
        opt_free(ctx->priv_data);
    mem_freep(&ctx->priv_data);
}

// The codec's own overrides of the context defaults are constant data: one that does not apply
// is a mistake in the codec.
void apply_codec_defaults(CodecContext *ctx, const Codec *codec)
{
    for (const CodecDefault *d = codec->defaults; d && d->key; d++) {
        int ret = opt_set(ctx, d->key, d->value, 0);
        zm_assert(ret >= 0);
    }
}

// The order counts: av_class and codec_type are set before apply_media_defaults, which depends on
// them, and the codec's own defaults come last so that they override the generic ones.
// open_internal does not repeat this, so a codec first given at open brings its private data but
// not its defaults table.
int init_context(CodecContext *ctx, const Codec *codec)
{
    ctx->av_class = &codec_context_class;
    ctx->codec_type = codec ? codec->type : MEDIA_TYPE_UNKNOWN;
    ctx->codec = codec;
    ctx->codec_id = codec ? codec->id : CODEC_ID_NONE;
    apply_media_defaults(ctx);

    ctx->ch_layout = ChannelLayout{};
    ctx->time_base = ctx->pkt_timebase = ctx->framerate = ctx->sample_aspect_ratio = Rational{0, 1};
    ctx->pix_fmt = ctx->sw_pix_fmt = PIX_FMT_NONE;
    ctx->sample_fmt = SAMPLE_FMT_NONE;
    ctx->get_format = codec_default_get_format;
    ctx->get_buffer2 = codec_default_get_buffer2;
    ctx->get_encode_buffer = codec_default_get_encode_buffer;
    ctx->execute = codec_default_execute;
    ctx->execute2 = codec_default_execute2;

    if (!codec)
        return 0;
    int ret = alloc_private_data(ctx, codec);
    if (ret < 0)
        return ret;
    apply_codec_defaults(ctx, codec);
    return 0;
}

// ---- Opening ----

int check_codec_identity(CodecContext *ctx, const Codec **codec)
{
    if (!*codec && !ctx->codec) {
        log_message(ctx, LOG_ERROR, "No codec provided to codec_open()\n");
        return -EINVAL;
    }
    if (*codec && ctx->codec && *codec != ctx->codec) {
        log_message(ctx, LOG_ERROR,
                    "This CodecContext was allocated for %s, but %s passed to codec_open()\n",
                    ctx->codec->name, (*codec)->name);
        return -EINVAL;
    }
    if (!*codec)
        *codec = ctx->codec;

    // MEDIA_TYPE_UNKNOWN and CODEC_ID_NONE match any codec, as in a context allocated without one.
    // codec_close leaves type and id in place, so a context opened again still accepts only the
    // same type and id.
    if ((ctx->codec_type != MEDIA_TYPE_UNKNOWN && ctx->codec_type != (*codec)->type) ||
        (ctx->codec_id != CODEC_ID_NONE && ctx->codec_id != (*codec)->id)) {
        log_message(ctx, LOG_ERROR, "Codec type or id mismatches\n");
        return -EINVAL;
    }
    ctx->codec_type = (*codec)->type;
    ctx->codec_id = (*codec)->id;
    return 0;
}

// The whitelist has to be in force before anything of the codec is set up, so its entry is read
// ahead of apply_options and left in the dictionary. Without a whitelist every codec passes.
int check_whitelist(CodecContext *ctx, const Codec *codec, Dictionary *options)
{
    if (const DictionaryEntry *e = dict_get(options, "codec_whitelist", nullptr, 0)) {
        int ret = opt_set(ctx, "codec_whitelist", e->value, 0);
        if (ret < 0)
            return ret;
    }
    if (ctx->codec_whitelist && !match_name(codec->name, ctx->codec_whitelist)) {
        log_message(ctx, LOG_ERROR, "Codec (%s) not on whitelist '%s'\n", codec->name,
                    ctx->codec_whitelist);
        return -EINVAL;
    }
    return 0;
}

int create_internal(CodecContext *ctx, const Codec *codec)
{
    auto *internal = static_cast<CodecInternal *>(mem_allocz(sizeof(CodecInternal)));
    if (!internal)
        return -ENOMEM;
    // Attached before the two buffers are allocated, so that after a failure codec_close finds and
    // frees whichever of them exists.
    ctx->internal = internal;
    internal->is_decoder = codec_is_decoder(codec);
    internal->buffer_frame = frame_alloc();
    internal->buffer_pkt = packet_alloc();
    return internal->buffer_frame && internal->buffer_pkt ? 0 : -ENOMEM;
}

// Applies the caller's options to the context and its private context. On success the caller's
// dictionary keeps only what nothing took.
int apply_options(CodecContext *ctx, Dictionary **options)
{
    if (!options || !*options)
        return 0;
    // Works on a copy, so the caller's dictionary is unchanged when an option is refused.
    Dictionary *rest = nullptr;
    int ret = dict_copy(&rest, *options, 0);
    if (ret >= 0)
        ret = opt_set_dict_search(ctx, &rest, SEARCH_CHILDREN);
    if (ret < 0) {
        dict_free(&rest);
        return ret;
    }
    dict_free(options);
    *options = rest;
    return 0;
}

bool size_is_valid(const CodecContext *ctx, int w, int h)
{
    return image_check_size2(static_cast<unsigned>(w), static_cast<unsigned>(h), ctx->max_pixels,
                             PIX_FMT_NONE, 0, const_cast<CodecContext *>(ctx)) >= 0;
}

void settle_dimensions(CodecContext *ctx, const Codec *codec)
{
    bool coded_set = ctx->coded_width && ctx->coded_height;
    bool picture_set = ctx->width && ctx->height;
    // For a codec outside own_coded_size_codecs a complete coded size wins: coded 1920x1088 with
    // picture 1920x1080 makes both 1920x1088. When only a picture size is given, it becomes the
    // coded size too.
    if (coded_set && (!picture_set || !manages_own_coded_size(codec->id))) {
        ctx->width = ctx->coded_width;
        ctx->height = ctx->coded_height;
    } else if (picture_set) {
        ctx->coded_width = ctx->width;
        ctx->coded_height = ctx->height;
    }

    // One non-zero value is enough to trigger the check, so a half-set pair such as 640x0 is
    // tested as well. A bad size clears all four values but does not fail the open.
    bool any_set = ctx->coded_width || ctx->coded_height || ctx->width || ctx->height;
    if (any_set && (!size_is_valid(ctx, ctx->coded_width, ctx->coded_height) ||
                    !size_is_valid(ctx, ctx->width, ctx->height))) {
        log_message(ctx, LOG_WARNING, "Ignoring invalid width/height values\n");
        ctx->coded_width = ctx->coded_height = ctx->width = ctx->height = 0;
    }

    // The ratio is tested only against a usable size. A bad one becomes 0/1, meaning unknown, and
    // the open goes on.
    if (ctx->width > 0 && ctx->height > 0 &&
        image_check_sar(static_cast<unsigned>(ctx->width), static_cast<unsigned>(ctx->height),
                        ctx->sample_aspect_ratio) < 0) {
        log_message(ctx, LOG_WARNING, "ignoring invalid SAR: %u/%u\n",
                    static_cast<unsigned>(ctx->sample_aspect_ratio.num),
                    static_cast<unsigned>(ctx->sample_aspect_ratio.den));
        ctx->sample_aspect_ratio = Rational{0, 1};
    }
}

// A layout with channels must be a valid one of at most MAX_CHANNELS.
int check_layout(CodecContext *ctx)
{
    if (!ctx->ch_layout.nb_channels)
        return 0;
    if (!layout_check(&ctx->ch_layout)) {
        log_message(ctx, LOG_ERROR, "Invalid channel layout\n");
        return -EINVAL;
    }
    if (ctx->ch_layout.nb_channels > MAX_CHANNELS) {
        log_message(ctx, LOG_ERROR, "Too many channels: %d\n", ctx->ch_layout.nb_channels);
        return -EINVAL;
    }
    return 0;
}

int check_audio_parameters(CodecContext *ctx, const Codec *codec)
{
    bool audio = ctx->codec_type == MEDIA_TYPE_AUDIO;
    // An audio codec must know its rate and channels before init unless it has
    // CODEC_CAP_CHANNEL_CONF. A rate of 0 therefore passes for video or for such a codec, while a
    // negative one is refused for every media type.
    bool needs_config = audio && !(codec->capabilities & CODEC_CAP_CHANNEL_CONF);
    if (ctx->ar < 0 || (ctx->ar == 0 && needs_config)) {
        log_message(ctx, LOG_ERROR, "Invalid sample rate: %d\n", ctx->ar);
        return -EINVAL;
    }
    if (ctx->block_align < 0) {
        log_message(ctx, LOG_ERROR, "Invalid block align: %d\n", ctx->block_align);
        return -EINVAL;
    }
    if (needs_config && !ctx->ch_layout.nb_channels) {
        log_message(ctx, LOG_ERROR, "%s requires channel layout to be set\n",
                    direction_word(codec, true));
        return -EINVAL;
    }
    return check_layout(ctx);
}

int check_experimental(CodecContext *ctx, const Codec *codec)
{
    // A lower strict value is more permissive, so any value at or below COMPLIANCE_EXPERIMENTAL
    // enables these codecs.
    if (!(codec->capabilities & CODEC_CAP_EXPERIMENTAL) || ctx->strict <= COMPLIANCE_EXPERIMENTAL)
        return 0;
    const char *word = direction_word(codec, false);
    log_message(ctx, LOG_ERROR,
                "The %s '%s' is experimental but experimental codecs are not enabled, add "
                "'-strict %d' if you want to use it.\n",
                word, codec->name, COMPLIANCE_EXPERIMENTAL);
    const Codec *first =
        codec_is_decoder(codec) ? find_decoder(codec->id) : find_encoder(codec->id);
    if (first && !(first->capabilities & CODEC_CAP_EXPERIMENTAL))
        log_message(ctx, LOG_ERROR, "Alternatively use the non experimental %s '%s'.\n", word,
                    first->name);
    return ERR_EXPERIMENTAL;
}

int setup_threads_and_init(CodecContext *ctx, const Codec *codec)
{
    CodecInternal *internal = ctx->internal;
    // frame_thread_encoder_init ran earlier in open_internal. If it created a frame encoder, the
    // threading is already settled and no other mode is chosen.
    if (!internal->frame_encoder) {
        zm::detail::choose_thread_mode(ctx);
        int ret = zm::detail::thread_init(ctx);
        if (ret < 0)
            return ret;
    }
    // With frame-thread workers the decoder state lives in the threads' copies, which have their
    // own init. This context's init is skipped, needs_close stays false, and release_internal does
    // not call close for it.
    if (!codec->init || internal->frame_thread_workers)
        return 0;
    int ret = codec->init(ctx);
    // After a failed init, close runs only for codecs that declare their init needs it.
    internal->needs_close = ret >= 0 || (codec->caps_internal & CODEC_CAP_INTERNAL_INIT_CLEANUP);
    return ret < 0 ? ret : 0;
}

// Multiplies sample rate, bits per sample and channels: 48000, 16 and 2 give 1536000. An overflow
// yields 0, the same value as a bit rate that was never set.
int64_t audio_bit_rate(const CodecContext *ctx)
{
    int64_t bits = codec_bits_per_sample(ctx->codec_id);
    int64_t rate = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(ctx->ar), bits, &rate) ||
        __builtin_mul_overflow(rate, static_cast<int64_t>(ctx->ch_layout.nb_channels), &rate))
        return 0;
    return rate;
}

// Init may have changed the rate, layout or sample size, so they are examined after it. The layout
// check repeats the one made before init.
int check_decoder_after_init(CodecContext *ctx)
{
    if (ctx->codec_type == MEDIA_TYPE_AUDIO) {
        if (!ctx->bit_rate)
            ctx->bit_rate = audio_bit_rate(ctx);
        if (!ctx->frame_size && (ctx->flags2 & CODEC_FLAG2_FIXED_FRAME_SIZE)) {
            log_message(ctx, LOG_ERROR, "Fixed frame size requested but no frame_size value set\n");
            return -EINVAL;
        }
    }
    int ret = check_layout(ctx);
    if (ret < 0)
        return ret;
    return ctx->bits_per_coded_sample < 0 ? -EINVAL : 0;
}

// Catches an init that overwrote the class pointer, which opt_free still needs when
// free_private_data runs.
void check_private_class(CodecContext *avctx, const Codec *codec)
{
    zm_assert(avctx->priv_data);
    zm_assert(*(const Class **)avctx->priv_data == codec->priv_class);
}

// Steps from the internal state on; a failure leaves the closing to the caller.
int open_internal(CodecContext *ctx, const Codec *codec, Dictionary **options)
{
    int ret = create_internal(ctx, codec);
    if (ret < 0)
        return ret;
    // Set before the private data exists, because free_private_data looks at ctx->codec when a
    // later step fails.
    ctx->codec = codec;
    if ((ret = alloc_private_data(ctx, codec)) < 0 || (ret = apply_options(ctx, options)) < 0)
        return ret;

    // The options are applied first, since they can change the sizes, rates and strictness that
    // the following checks read.
    settle_dimensions(ctx, codec);
    if ((ret = check_audio_parameters(ctx, codec)) < 0)
        return ret;

    ctx->frame_num = 0;
    ctx->codec_descriptor = codec_descriptor_get(ctx->codec_id);
    if ((ret = check_experimental(ctx, codec)) < 0)
        return ret;

    // Without a sample rate yet (a decoder that learns it from the stream) the unit stays unset
    // rather than becoming 1/0.
    if (ctx->codec_type == MEDIA_TYPE_AUDIO && (!ctx->time_base.num || !ctx->time_base.den) &&
        ctx->ar > 0)
        ctx->time_base = Rational{1, ctx->ar};

    bool decoder = codec_is_decoder(codec);
    ret = decoder ? zm::detail::decode_preinit(ctx) : zm::detail::encode_preinit(ctx);
    if (ret < 0)
        return ret;
    if (!decoder && (ret = zm::detail::frame_thread_encoder_init(ctx)) < 0)
        return ret;

    if (codec->caps_internal & CODEC_CAP_INTERNAL_NOT_INIT_THREADSAFE) {
        // Held over thread set-up as well as init. The mutex is not recursive, so an init running
        // under it must not open another codec with this flag on the same thread.
        std::lock_guard lock(init_mutex);
        ret = setup_threads_and_init(ctx, codec);
    } else {
        ret = setup_threads_and_init(ctx, codec);
    }
    if (ret < 0)
        return ret;

    if (decoder && (ret = check_decoder_after_init(ctx)) < 0)
        return ret;

    if (codec->priv_class)
        check_private_class(ctx, codec);
    return 0;
}

// The frame encoder and the threads go first, so that no worker is still using the codec when its
// close runs. ctx->internal goes last, because the calls before it are given ctx and may still
// need it.
void release_internal(CodecContext *ctx)
{
    CodecInternal *internal = ctx->internal;
    if (!internal)
        return;
    if (internal->frame_encoder)
        zm::detail::frame_thread_encoder_free(ctx);
    if (internal->thread_ctx)
        zm::detail::thread_free(ctx);
    if (internal->needs_close && ctx->codec && ctx->codec->close)
        ctx->codec->close(ctx);
    frame_free(&internal->buffer_frame);
    packet_free(&internal->buffer_pkt);
    if (internal->pipeline)
        zm::detail::pipeline_uninit(ctx);
    zm::detail::hwaccel_uninit(ctx);
    mem_freep(&ctx->internal);
}

// codec_close runs this, so strings such as codec_whitelist last for one open only. mem_freep also
// nulls them, which keeps the later opt_free from freeing them twice.
void free_option_strings(CodecContext *ctx)
{
    mem_freep(&ctx->sub_charenc);
    mem_freep(&ctx->dump_separator);
    mem_freep(&ctx->codec_whitelist);
}

} // namespace

CodecContext *codec_context_alloc(const Codec *codec)
{
    auto *ctx = static_cast<CodecContext *>(mem_allocz(sizeof(CodecContext)));
    if (!ctx)
        return nullptr;
    if (init_context(ctx, codec) < 0) {
        codec_context_free(&ctx);
        return nullptr;
    }
    return ctx;
}

void codec_context_free(CodecContext **pctx)
{
    CodecContext *ctx = pctx ? *pctx : nullptr;
    if (!ctx)
        return;
    // Called even for a context that was never opened, since codec_close also releases the private
    // data made at allocation. It may already have freed some of the fields below, but those are
    // null by then.
    codec_close(ctx);
    mem_freep(&ctx->extradata);
    ctx->extradata_size = 0;
    mem_freep(&ctx->subtitle_header);
    mem_freep(&ctx->intra_matrix);
    mem_freep(&ctx->inter_matrix);
    mem_freep(&ctx->chroma_intra_matrix);
    mem_freep(&ctx->rc_override);
    // The remaining option values: the channel layout and the side-data preference list.
    opt_free(ctx);
    layout_uninit(&ctx->ch_layout);
    mem_freep(pctx);
}

// ctx->internal exists from create_internal to release_internal and serves as the open flag.
bool codec_is_open(const CodecContext *ctx)
{
    return ctx && ctx->internal;
}

int codec_open(CodecContext *ctx, const Codec *codec, Dictionary **options)
{
    if (!ctx)
        return -EINVAL;
    // Opening twice is not an error: the second call returns 0 without looking at codec or
    // options.
    if (codec_is_open(ctx))
        return 0;
    int ret = check_codec_identity(ctx, &codec);
    if (ret < 0)
        return ret;
    if (ctx->extradata_size < 0 || ctx->extradata_size >= MAX_EXTRADATA_SIZE)
        return -EINVAL;
    if ((ret = check_whitelist(ctx, codec, options ? *options : nullptr)) < 0)
        return ret;

    // The checks above return without closing. From here a failure goes through codec_close, which
    // also drops the private data and ctx->codec, so a retry has to name the codec again.
    ret = open_internal(ctx, codec, options);
    if (ret < 0)
        codec_close(ctx);
    return ret;
}

void codec_flush(CodecContext *ctx)
{
    if (!codec_is_open(ctx))
        return;
    CodecInternal *internal = ctx->internal;
    if (internal->is_decoder) {
        zm::detail::decode_flush(ctx);
    } else if (ctx->codec->capabilities & CODEC_CAP_ENCODER_FLUSH) {
        zm::detail::encode_flush(ctx);
    } else {
        log_message(ctx, LOG_WARNING,
                    "Ignoring attempt to flush encoder that doesn't support it\n");
        return;
    }

    // Leaves the end-of-stream state, so that new input can follow, and drops what was buffered
    // before the flush.
    internal->draining = false;
    internal->draining_done = false;
    frame_unref(internal->buffer_frame);
    packet_unref(internal->buffer_pkt);

    // With frame threading the decoder state is in the threads' copies, so thread_flush takes the
    // place of calling the codec's flush on this context.
    if ((ctx->active_thread_type & THREAD_FRAME) && internal->thread_ctx)
        zm::detail::thread_flush(ctx);
    else if (ctx->codec->flush)
        ctx->codec->flush(ctx);
}

int codec_close(CodecContext *ctx)
{
    if (!ctx)
        return 0;
    // Comes first, because the codec's close may use the private data and hardware contexts
    // released below.
    release_internal(ctx);

    side_data_array_free(&ctx->coded_side_data, &ctx->nb_coded_side_data);
    side_data_free(&ctx->decoded_side_data, &ctx->nb_decoded_side_data);
    buffer_unref(&ctx->hw_frames_ctx);
    buffer_unref(&ctx->hw_device_ctx);
    free_private_data(ctx);
    free_option_strings(ctx);

    // An encoder's extradata and a decoder's subtitle_header are results of the codec, so they go
    // with it. A decoder's extradata is input from the caller and stays until codec_context_free.
    // This has to happen before ctx->codec is cleared.
    if (ctx->codec && codec_is_encoder(ctx->codec)) {
        mem_freep(&ctx->extradata);
        ctx->extradata_size = 0;
    } else if (ctx->codec && codec_is_decoder(ctx->codec)) {
        mem_freep(&ctx->subtitle_header);
        ctx->subtitle_header_size = 0;
    }

    ctx->codec = nullptr;
    ctx->active_thread_type = 0;
    return 0;
}

int codec_parameters_from_context(CodecParameters *par, const CodecContext *ctx)
{
    return zm::detail::parameters_from_context(par, ctx);
}

int codec_parameters_to_context(CodecContext *ctx, const CodecParameters *par)
{
    return zm::detail::parameters_to_context(ctx, par);
}

// Runs the jobs one after another on the calling thread. Job i gets the argument at byte offset i
// * size, so with size 16 job 3 starts at byte 48; the ptrdiff_t cast keeps that product from
// overflowing an int. The return value is 0 whatever the jobs return, so their errors show only in
// ret, which may be null.
int codec_default_execute(CodecContext *ctx, ExecuteJobFn func, void *arg, int *ret, int count,
                          int size)
{
    for (int i = 0; i < count; i++) {
        int r = func(ctx, static_cast<char *>(arg) + static_cast<ptrdiff_t>(i) * size);
        if (ret)
            ret[i] = r;
    }
    return 0;
}

// Every job gets the same arg and finds its share by the index i. The final 0 is the thread
// number, as one thread runs them all.
int codec_default_execute2(CodecContext *ctx, Execute2JobFn func, void *arg, int *ret, int count)
{
    for (int i = 0; i < count; i++) {
        int r = func(ctx, arg, i, 0);
        if (ret)
            ret[i] = r;
    }
    return 0;
}
