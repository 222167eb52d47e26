#include "tools/options/zembra_opt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "format/io/url.h"
#include "tools/cli/option_routing.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "util/assert.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using TT = ToolOptionType;

namespace {

const TranscoderHooks *g_hooks = nullptr;

constexpr size_t kOptionNameMax = 128;
constexpr const char *kFilePrefix = "file:";

// Typed access to one stored specifier value.
template <typename T> struct ValueKind;
template <> struct ValueKind<const char *> {
    static constexpr ToolOptionType type = TT::OPT_TYPE_STRING;
    static const char *get(const SpecifierValue &v) { return v.u.str; }
    static void print(std::string *s, const char *v) { *s += v ? v : ""; }
};
template <> struct ValueKind<int> {
    static constexpr ToolOptionType type = TT::OPT_TYPE_INTEGER;
    static int get(const SpecifierValue &v) { return v.u.i; }
    static void print(std::string *s, int v) { *s += std::to_string(v); }
};
template <> struct ValueKind<int64_t> {
    static constexpr ToolOptionType type = TT::OPT_TYPE_INTEGER64;
    static int64_t get(const SpecifierValue &v) { return v.u.i64; }
    static void print(std::string *s, int64_t v) { *s += std::to_string(v); }
};
template <> struct ValueKind<double> {
    static constexpr ToolOptionType type = TT::OPT_TYPE_FLOAT64;
    static double get(const SpecifierValue &v) { return v.u.dbl; }
    static void print(std::string *s, double v)
    {
        char buf[64];
        snprintf(buf, sizeof(buf), "%f", v);
        *s += buf;
    }
};

// "-codec/-c/-acodec/..." for the multiple-options warning.
std::string option_names(const ToolOption *canon)
{
    std::string names = std::string("-") + canon->name;
    if (canon->flags & OPTF_HAS_ALT)
        for (const char *const *alt = canon->u1.names_alt; *alt; alt++)
            names += std::string("/-") + *alt;
    return names;
}

template <typename T>
void warn_multiple(void *logctx, const SpecifierValueList *sol, const SpecifierValue &winner,
                   const char *what, int index)
{
    std::string value;
    ValueKind<T>::print(&value, ValueKind<T>::get(winner));
    const char *spec = winner.specifier ? winner.specifier : "";
    log_message(logctx, LOG_WARNING,
                "Multiple %s options specified for %s %d, only the last option '-%s%s%s %s' will "
                "be used.\n",
                option_names(sol->opt_canon).c_str(), what, index, sol->opt_canon->name,
                *spec ? ":" : "", spec, value.c_str());
}

// The last value `matches` accepts, warning when several did.
template <typename T, typename Match>
bool lookup(void *logctx, const SpecifierValueList *sol, const char *what, int index, T *out,
            Match matches)
{
    // A list of another type is a programming error, unless nothing was stored.
    zm_assert(!sol->nb_opt || sol->type == ValueKind<T>::type);
    const SpecifierValue *last = nullptr;
    int nb_matches = 0;
    for (int i = 0; i < sol->nb_opt; i++) {
        if (matches(sol->opt[i].stream_spec)) {
            last = &sol->opt[i];
            nb_matches++;
        }
    }
    if (!last)
        return false;
    if (nb_matches > 1 && sol->opt_canon)
        warn_multiple<T>(logctx, sol, *last, what, index);
    *out = ValueKind<T>::get(*last);
    return true;
}

template <typename T>
bool stream_lookup(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                   const StreamSpecStream *st, T *out)
{
    return lookup(logctx, sol, "stream", st->index, out,
                  [&](const StreamSpec &ss) { return match_stream_spec(&ss, s, st, logctx) > 0; });
}

bool has_metadata(const char *const *metadata, const char *key, const char *value)
{
    for (const char *const *kv = metadata; kv && kv[0]; kv += 2)
        if (!strcmp(kv[0], key))
            return !value || (kv[1] && !strcmp(kv[1], value));
    return false;
}

bool group_passes_filters(const StreamSpec &ss, const StreamGroupView &g)
{
    if (ss.meta_key && !has_metadata(g.metadata, ss.meta_key, ss.meta_val))
        return false;
    return (g.disposition & ss.disposition) == ss.disposition;
}

// A specifier selects a group only when it names one and has no index component.
bool match_group_spec(const StreamSpec &ss, const StreamGroupView *groups, int nb_groups, int index)
{
    if (ss.idx >= 0 || index < 0 || index >= nb_groups)
        return false;
    if (!group_passes_filters(ss, groups[index]))
        return false;
    if (ss.stream_list == STREAM_LIST_GROUP_ID)
        return groups[index].id == ss.list_id;
    if (ss.stream_list != STREAM_LIST_GROUP_IDX)
        return false;
    int64_t passed_before = 0;
    for (int i = 0; i < index; i++)
        passed_before += group_passes_filters(ss, groups[i]);
    return passed_before == ss.list_id;
}

template <typename T>
bool group_lookup(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                  int nb_groups, int index, T *out)
{
    return lookup(logctx, sol, "stream group", index, out, [&](const StreamSpec &ss) {
        return match_group_spec(ss, groups, nb_groups, index);
    });
}

// The path of a URL the "file" protocol handles, or null for other protocols.
const char *local_file_path(const char *url)
{
    const char *protocol = io_find_protocol_name(url);
    if (!protocol || strcmp(protocol, "file"))
        return nullptr;
    return strncmp(url, kFilePrefix, strlen(kFilePrefix)) ? url : url + strlen(kFilePrefix);
}

int ask_overwrite(const char *path)
{
    if (!stdin_interaction || no_file_overwrite) {
        log_message(nullptr, LOG_FATAL, "File '%s' already exists. Exiting.\n", path);
        return ERR_OVERWRITE_REFUSED;
    }
    fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", path);
    terminal_restore();
    signal(SIGINT, SIG_DFL);
    if (!ask_yes_no()) {
        log_message(nullptr, LOG_FATAL, "Not overwriting - exiting\n");
        return ERR_OVERWRITE_REFUSED;
    }
    terminal_setup();
    return 0;
}

// Another spelling of a path (./in.wav, an absolute path, a symlink or hard link) names the same
// regular file when device and inode agree; opening it for writing would truncate the input.
bool same_file(const char *a, const char *b)
{
    if (!strcmp(a, b))
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISREG(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int check_same_as_input(const char *path, const char *local)
{
    for (int i = 0; i < nb_input_views(); i++) {
        const InputFileView *in = input_view(i);
        const char *in_local = in->is_file && in->url ? local_file_path(in->url) : nullptr;
        if (in_local && same_file(in_local, local)) {
            log_message(nullptr, LOG_FATAL, "Output %s same as Input #%d - exiting\n", path, i);
            log_message(nullptr, LOG_WARNING, "Zembra cannot edit existing files in-place.\n");
            return -EINVAL;
        }
    }
    return 0;
}

} // namespace

void file_options_init(FileOptions *o, ParsedGroup *g)
{
    *o = FileOptions{};
    o->g = g;
    o->recording_time = INT64_MAX;
    o->stop_time = INT64_MAX;
    o->limit_filesize = INT64_MAX;
    o->start_time = NOPTS;
    o->start_time_eof = NOPTS;
    o->accurate_seek = 1;
    o->input_sync_ref = -1;
    o->find_stream_info = 1;
    o->chapters_input_file = INT_MAX;
    o->mux_max_delay = 0.7f;
    o->shortest_buf_duration = 10;
}

void file_options_uninit(FileOptions *o)
{
    // Every field an entry of the table stores into is released through that entry.
    for (const ToolOption *po = zembra_options; po->name; po++) {
        if (!(po->flags & OPTF_OFFSET))
            continue;
        void *field = reinterpret_cast<char *>(o) + po->u.off;
        if (po->flags & OPTF_SPEC)
            specifier_value_list_uninit(static_cast<SpecifierValueList *>(field));
        else if (po->type == TT::OPT_TYPE_STRING)
            mem_freep(static_cast<char **>(field));
    }
    stream_map_list_uninit(&o->maps);
    for (int i = 0; i < o->nb_attachments; i++)
        mem_free(o->attachments[i]);
    mem_freep(&o->attachments);
    o->nb_attachments = 0;
    dict_free(&o->streamid);
}

void set_transcoder_hooks(const TranscoderHooks *hooks)
{
    g_hooks = hooks;
}

const TranscoderHooks *transcoder_hooks()
{
    return g_hooks;
}

int nb_input_views()
{
    return g_hooks && g_hooks->nb_inputs ? g_hooks->nb_inputs(g_hooks->opaque) : 0;
}

const InputFileView *input_view(int index)
{
    if (index < 0 || index >= nb_input_views() || !g_hooks->input)
        return nullptr;
    return g_hooks->input(g_hooks->opaque, index);
}

bool stream_option_string(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                          const StreamSpecStream *st, const char **out)
{
    return stream_lookup(logctx, sol, s, st, out);
}

bool stream_option_int(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                       const StreamSpecStream *st, int *out)
{
    return stream_lookup(logctx, sol, s, st, out);
}

bool stream_option_int64(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                         const StreamSpecStream *st, int64_t *out)
{
    return stream_lookup(logctx, sol, s, st, out);
}

bool stream_option_double(void *logctx, const SpecifierValueList *sol, const StreamSpecContainer *s,
                          const StreamSpecStream *st, double *out)
{
    return stream_lookup(logctx, sol, s, st, out);
}

bool group_option_string(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                         int nb_groups, int index, const char **out)
{
    return group_lookup(logctx, sol, groups, nb_groups, index, out);
}

bool group_option_int(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                      int nb_groups, int index, int *out)
{
    return group_lookup(logctx, sol, groups, nb_groups, index, out);
}

bool group_option_int64(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                        int nb_groups, int index, int64_t *out)
{
    return group_lookup(logctx, sol, groups, nb_groups, index, out);
}

bool group_option_double(void *logctx, const SpecifierValueList *sol, const StreamGroupView *groups,
                         int nb_groups, int index, double *out)
{
    return group_lookup(logctx, sol, groups, nb_groups, index, out);
}

const char *last_codec_name_for_type(const SpecifierValueList *codec_names, char media)
{
    const char *name = nullptr;
    for (int i = 0; codec_names && i < codec_names->nb_opt; i++) {
        const char *spec = codec_names->opt[i].specifier;
        if (spec && spec[0] == media && !spec[1])
            name = codec_names->opt[i].u.str;
    }
    return name;
}

int parse_fps_mode(const char *text, int *mode, int file_index, int stream_index)
{
    static constexpr struct {
        const char *name;
        int mode;
    } kModes[] = {{"cfr", 1}, {"vfr", 2}, {"passthrough", 0}, {"auto", -1}};
    for (const auto &m : kModes) {
        if (text && !strcasecmp(text, m.name)) {
            *mode = m.mode;
            return 0;
        }
    }
    log_message(nullptr, LOG_FATAL, "Invalid value %s specified for fps_mode of #%d:%d.\n",
                text ? text : "", file_index, stream_index);
    return -EINVAL;
}

int find_codec_by_name(void *logctx, const char *name, int media_type, int is_encoder,
                       const Codec **codec)
{
    const char *kind = is_encoder ? "encoder" : "decoder";
    const Codec *c = is_encoder ? find_encoder_by_name(name) : find_decoder_by_name(name);
    if (!c && name) {
        if (const CodecDescriptor *desc = codec_descriptor_get_by_name(name)) {
            c = is_encoder ? find_encoder(desc->id) : find_decoder(desc->id);
            if (c)
                log_message(logctx, LOG_VERBOSE, "Matched %s '%s' for codec '%s'.\n", kind, c->name,
                            desc->name);
        }
    }
    if (!c) {
        log_message(logctx, LOG_FATAL, "Unknown %s '%s'\n", kind, name ? name : "");
        return is_encoder ? ERR_ENCODER_NOT_FOUND : ERR_DECODER_NOT_FOUND;
    }
    if (c->type != media_type && !recast_media) {
        log_message(logctx, LOG_FATAL, "Invalid %s type '%s'\n", kind, name);
        return -EINVAL;
    }
    *codec = c;
    return 0;
}

int check_file_overwrite(const char *path)
{
    if (file_overwrite && no_file_overwrite) {
        fprintf(stderr, "Error, both -y and -n supplied. Exiting.\n");
        return -EINVAL;
    }
    const char *local = local_file_path(path);
    if (!local)
        return 0;
    if (!file_overwrite && access(local, F_OK) == 0)
        if (int ret = ask_overwrite(path); ret < 0)
            return ret;
    return check_same_as_input(path, local);
}

int check_codec_options_used(const Dictionary *opts, const Dictionary *used, void *logctx,
                             int is_decoding)
{
    const RoutingClasses *rc = routing_classes();
    const int direction = is_decoding ? OPTION_DECODING : OPTION_ENCODING;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(opts, e));) {
        if (dict_get(used, e->key, nullptr, 0))
            continue;
        char name[kOptionNameMax];
        snprintf(name, sizeof(name), "%.*s", int(strcspn(e->key, ":")), e->key);
        const Option *o = find_class_option(rc->codec, name, 0, true);
        if (!o || find_class_option(rc->format, name, 0, true))
            continue;
        if (!(o->flags & direction)) {
            log_message(logctx, LOG_ERROR, "Codec Option %s (%s) is not a %s option.\n", e->key,
                        o->help ? o->help : "", is_decoding ? "decoding" : "encoding");
            return -EINVAL;
        }
        log_message(logctx, LOG_WARNING,
                    "Codec Option %s (%s) has not been used for any stream. The most likely "
                    "reason is either wrong type (e.g. a video option with no video streams) or "
                    "that it is a private option of some decoder which was not actually used for "
                    "any stream.\n",
                    e->key, o->help ? o->help : "");
    }
    return 0;
}
