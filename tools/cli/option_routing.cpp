/*
 * Finds which library layer knows an option, and later picks the codec options that fit one
 * stream. During the split, route_unknown_option searches the installed classes and stores the
 * word in the pending sets that the next finished group takes over. Codec entries keep their
 * stream specifier, which codec_options_for_stream tests against a stream later.
 * set_routing_classes must run before routing, since empty classes match nothing.
 */
#include "tools/cli/option_routing.h"

#include <cerrno>
#include <cstring>

#include "tools/cli/cmdutils.h"
#include "tools/cli/option_groups.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

RoutingClasses g_classes;

constexpr size_t kStrippedNameMax = 128;

const char *const kScalerGeometryOptions[] = {"srcw", "srch",       "dstw",
                                              "dsth", "src_format", "dst_format"};

// Flags-typed values given as "+x" or "-x" add to what is already set.
int store_routed(Dictionary **set, const char *name, const char *arg, const Option *o)
{
    // The type matters: "-5" for a numeric option also starts with a dash but is not appended.
    bool append = o->type == OPT_TYPE_FLAGS && (arg[0] == '+' || arg[0] == '-');
    return dict_set(set, name, arg, append ? DICT_APPEND : 0);
}

bool is_scaler_geometry(const char *name)
{
    for (const char *g : kScalerGeometryOptions)
        if (!strcmp(g, name))
            return true;
    return false;
}

const Option *find_codec_option(const char *name, const char *stripped)
{
    if (const Option *o = find_class_option(g_classes.codec, stripped, 0, true))
        return o;
    // strchr also finds the terminator, so the name[0] test keeps an empty name from being read
    // past its end. A name such as "ab" is retried as "b", without child classes.
    if (strchr("vas", name[0]) && name[0])
        return find_class_option(g_classes.codec, name + 1, 0, false);
    return nullptr;
}

int route_to_codec(const char *opt, const char *arg, const Option *o)
{
    RoutedOptions *pending = pending_routed_options();
    int ret = store_routed(&pending->codec_opts, opt, arg, o);
    if (ret < 0)
        return ret;
    // A name both layers know goes into both sets, and each layer's own option type decides
    // whether the value appends.
    if (const Option *fo = find_class_option(g_classes.format, opt, 0, true)) {
        if ((ret = store_routed(&pending->format_opts, opt, arg, fo)) < 0)
            return ret;
        log_message(nullptr, LOG_VERBOSE, "Routing option %s to both codec and muxer layer\n", opt);
    }
    return 0;
}

int search_flags_for(int media_type, bool is_output, char *prefix)
{
    // The media bit is added to the direction bit, and lookups require both. Other media types get
    // prefix 0, which turns off the prefix match in take_codec_option.
    int flags = is_output ? OPTION_ENCODING : OPTION_DECODING;
    *prefix = 0;
    switch (media_type) {
    case SPEC_MEDIA_VIDEO: *prefix = 'v'; return flags | OPTION_VIDEO;
    case SPEC_MEDIA_AUDIO: *prefix = 'a'; return flags | OPTION_AUDIO;
    case SPEC_MEDIA_SUBTITLE: *prefix = 's'; return flags | OPTION_SUBTITLE;
    default: return flags;
    }
}

// One entry of codec_options_for_stream: 1 taken, 0 skipped, or a parse error.
int take_codec_option(const DictionaryEntry *e, const StreamSpecContainer *s,
                      const StreamSpecStream *st, bool has_codec, const Class *codec_class,
                      int flags, char prefix, Dictionary **dst)
{
    // A copy is cut at the colon because the caller still records the full e->key in *used.
    char *key = mem_strdup(e->key);
    if (!key)
        return -ENOMEM;
    int ret = 1;
    if (char *colon = strchr(key, ':')) {
        ret = check_stream_spec(s, st, colon + 1);
        *colon = 0;
    }
    if (ret > 0) {
        const char *taken = nullptr;
        // Without a codec the name is taken unchanged, prefix included. With one, "vb" on a video
        // stream is tried whole, then as "b"; on an audio stream the prefix is 'a', so "vb" is
        // skipped unless a class knows the whole name.
        if (find_class_option(g_classes.codec, key, flags, false) || !has_codec ||
            (codec_class && find_class_option(codec_class, key, flags, false)))
            taken = key;
        else if (prefix && key[0] == prefix &&
                 find_class_option(g_classes.codec, key + 1, flags, false))
            taken = key + 1;
        ret = taken ? dict_set(dst, taken, e->value, 0) : 0;
        if (taken && ret >= 0)
            ret = 1;
    }
    // taken points into key, so the copy must live until dict_set has returned.
    mem_free(key);
    return ret;
}

} // namespace

void set_routing_classes(const RoutingClasses *classes)
{
    g_classes = classes ? *classes : RoutingClasses{};
}

const RoutingClasses *routing_classes()
{
    return &g_classes;
}

const Option *find_class_option(const Class *cls, const char *name, int opt_flags,
                                  bool children)
{
    if (!cls)
        return nullptr;
    // A pointer to a class pointer stands for an object of that class.
    void *fake = const_cast<Class **>(&cls);
    return opt_find(fake, name, nullptr, opt_flags,
                    SEARCH_FAKE_OBJECT | (children ? SEARCH_CHILDREN : 0));
}

int route_unknown_option(const char *opt, const char *arg)
{
    // These two set the log level at once but are still routed below like other names.
    if (!strcmp(opt, "debug") || !strcmp(opt, "fdebug"))
        set_log_level(LOG_DEBUG);

    char stripped[kStrippedNameMax];
    size_t len = strcspn(opt, ":");
    // For "b:v:0" the length is 1 and stripped becomes "b"; longer names are cut to 127
    // characters. Only the codec search uses it, while the other layers get the whole word.
    len = len < sizeof(stripped) - 1 ? len : sizeof(stripped) - 1;
    memcpy(stripped, opt, len);
    stripped[len] = 0;

    RoutedOptions *pending = pending_routed_options();
    if (const Option *o = find_codec_option(opt, stripped))
        return route_to_codec(opt, arg, o);
    if (const Option *o = find_class_option(g_classes.format, opt, 0, true))
        return store_routed(&pending->format_opts, opt, arg, o);
    if (const Option *o = find_class_option(g_classes.scaler, opt, 0, false)) {
        // Returning -EINVAL here stops the split, where ERR_OPTION_NOT_FOUND would let it go on to
        // the "no" form.
        if (is_scaler_geometry(opt)) {
            log_message(nullptr, LOG_ERROR,
                        "Directly using swscale dimensions/format options is not supported, "
                        "please use the -s or -pix_fmt options\n");
            return -EINVAL;
        }
        return store_routed(&pending->sws_dict, opt, arg, o);
    }
    if (const Option *o = find_class_option(g_classes.resampler, opt, 0, false))
        return store_routed(&pending->swr_opts, opt, arg, o);
    return ERR_OPTION_NOT_FOUND;
}

int codec_options_for_stream(const Dictionary *opts, const StreamSpecContainer *s, bool is_output,
                             const StreamSpecStream *st, bool has_codec, const Class *codec_class,
                             Dictionary **dst, Dictionary **used)
{
    char prefix;
    int flags = search_flags_for(st->media_type, is_output, &prefix);
    Dictionary *result = nullptr;
    for (const DictionaryEntry *e = dict_iterate(opts, nullptr); e; e = dict_iterate(opts, e)) {
        int ret = take_codec_option(e, s, st, has_codec, codec_class, flags, prefix, &result);
        if (ret > 0 && used)
            ret = dict_set(used, e->key, "", 0);
        if (ret < 0) {
            // *dst is written only on success, so the caller's pointer is untouched here, but
            // entries already added to *used stay.
            dict_free(&result);
            return ret;
        }
    }
    *dst = result;
    return 0;
}

Dictionary **stream_info_options(const StreamSpecContainer *s, const Dictionary *opts)
{
    // A container without streams also gives null, so null alone does not prove a failure.
    if (s->nb_streams <= 0)
        return nullptr;
    auto **sets =
        static_cast<Dictionary **>(mem_calloc(size_t(s->nb_streams), sizeof(Dictionary *)));
    if (!sets)
        return nullptr;
    for (int i = 0; i < s->nb_streams; i++) {
        if (codec_options_for_stream(opts, s, false, &s->streams[i], false, nullptr, &sets[i],
                                     nullptr) < 0) {
            // Slots start null and a failing call leaves its slot alone, so the whole array can be
            // released, including slots not reached.
            stream_info_options_free(&sets, s->nb_streams);
            return nullptr;
        }
    }
    return sets;
}

void stream_info_options_free(Dictionary ***sets, int nb_streams)
{
    if (!*sets)
        return;
    // nb_streams must be the count the array was allocated with.
    for (int i = 0; i < nb_streams; i++)
        dict_free(&(*sets)[i]);
    mem_freep(sets);
}
