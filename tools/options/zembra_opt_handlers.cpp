/*
 * Callbacks that the option table runs for options met on the command line, with the name as typed
 * and its argument. Process-wide handlers store into globals such as abort_on_flags, while
 * per-file ones cast optctx to the FileOptions record being filled. Some handlers just rewrite an
 * option under another name and send it back through parse_option, so the table entry of that name
 * does the storing; others write straight to the codec dictionary of the file's option group.
 * Handlers that set a global parse the argument into a local first, so a rejected argument leaves
 * the former setting in place.
 */
#include "tools/options/zembra_opt_handlers.h"

#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "codec/bsf/bsf.h"
#include "codec/codec_context.h"
#include "format/format_context.h"
#include "format/io/url.h"
#include "tools/cli/grow_array.h"
#include "tools/cli/help.h"
#include "tools/cli/help_pages.h"
#include "tools/hw_device.h"
#include "tools/cli/presets.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "tools/options/zembra_opt.h"
#include "util/cpu.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/parse.h"

using TT = ToolOptionType;

namespace {

// Starts empty as static data, grows through opt_filter_complex and is emptied by
// filtergraph_descs_uninit.
FiltergraphDescs g_descs;

// Size of the stack buffers for option names, terminator included; opt_alias adds two bytes for
// the colon and the specifier letter.
constexpr size_t kNameMax = 128;
// "index:value" of "-streamid" as the muxer takes it.
constexpr size_t kStreamIdMax = 15;

FileOptions *file_options(void *optctx)
{
    return static_cast<FileOptions *>(optctx);
}

// The option name as typed, without any ":suffix".
void base_name(char *dst, size_t size, const char *opt)
{
    // strcspn gives the length up to the first colon, or the whole length without one, so "vtag:0"
    // yields "vtag".
    snprintf(dst, size, "%.*s", int(strcspn(opt, ":")), opt);
}

// Appends a private copy of the text. The count rises after both allocations have succeeded, so a
// failure leaves the number of valid entries unchanged.
int append_text(char ***list, int *count, const char *text)
{
    char *copy = mem_strdup(text);
    if (!copy)
        return -ENOMEM;
    // Until it is in the list the copy belongs to this function alone, so a failed growth has to
    // free it here.
    if (int ret = grow_array(list, *count); ret < 0) {
        mem_free(copy);
        return ret;
    }
    (*list)[(*count)++] = copy;
    return 0;
}

// Stores the key as given, stream specifier included, in the codec options of the file's group. A
// record without a group gives -EINVAL.
int set_codec_option(FileOptions *o, const char *key, const char *value)
{
    if (!o || !o->g)
        return -EINVAL;
    return dict_set(&o->g->codec_opts, key, value, 0);
}

struct Alias {
    const char *name;
    const char *expansion;
};

// Names are compared whole, so "vf" becomes "filter:v" and nothing else starting with "vf"
// matches. The tag options are missing here because opt_alias derives them from their first
// letter.
constexpr Alias kAliases[] = {
    {"vcodec", "codec:v"},   {"acodec", "codec:a"},   {"scodec", "codec:s"},
    {"dcodec", "codec:d"},   {"vframes", "frames:v"}, {"aframes", "frames:a"},
    {"dframes", "frames:d"}, {"vf", "filter:v"},      {"af", "filter:a"},
    {"aq", "q:a"},
};

// The flag names "-abort_on" takes, through the option system's flag syntax.
constexpr Option kAbortOnOptions[] = {
    {"abort_on", "", 0, OPT_TYPE_FLAGS, {.i64 = 0}, 0, INT_MAX, 0, "flags"},
    {"empty_output", "", 0, OPT_TYPE_CONST, {.i64 = ABORT_ON_FLAG_EMPTY_OUTPUT}, 0, 0, 0, "flags"},
    {"empty_output_stream",
     "",
     0,
     OPT_TYPE_CONST,
     {.i64 = ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM},
     0,
     0,
     0,
     "flags"},
    {nullptr},
};
constexpr Class kAbortOnClass = {"abort_on", default_instance_name, kAbortOnOptions,
                                   LIBUTIL_VERSION_INT};

} // namespace

FiltergraphDescs *filtergraph_descs()
{
    return &g_descs;
}

// Frees the texts before the array that points to them. The count goes back to zero, so a second
// call has no entries to free and a later parse starts from an empty list.
void filtergraph_descs_uninit()
{
    for (int i = 0; i < g_descs.nb_descs; i++)
        mem_free(g_descs.descs[i]);
    mem_freep(&g_descs.descs);
    g_descs.nb_descs = 0;
}

void print_hw_device_types(const char *title)
{
    printf("%s\n", title);
    // HWDEVICE_TYPE_NONE serves both as the value that starts the iteration and as the one that
    // ends it.
    for (int type = HWDEVICE_TYPE_NONE;
         (type = hwdevice_iterate_types(type)) != HWDEVICE_TYPE_NONE;)
        printf("%s\n", hwdevice_get_type_name(type));
    printf("\n");
}

int opt_help(void *, const char *, const char *arg)
{
    // "-h full" lists these library classes with their child classes (codec and container
    // private options among them).
    static const HelpClass kClasses[] = {
        {&codec_context_class, OPTION_ENCODING | OPTION_DECODING},
        {&format_context_class, OPTION_ENCODING | OPTION_DECODING},
        {bsf_get_class(), OPTION_BSF | OPTION_VIDEO | OPTION_AUDIO},
    };
    // Pages and classes are registered before show_help, which is the call that produces the
    // output. kClasses is static, so the pointer passed on stays valid after this handler returns.
    set_help_pages(zembra_help_pages());
    set_help_classes(kClasses, int(std::size(kClasses)));
    return show_help(zembra_options, arg);
}

int opt_cpuflags(void *, const char *opt, const char *arg)
{
    // The flags this build knows for the arm64 target.
    static constexpr Option kCpuFlags[] = {
        {"flags", "", 0, OPT_TYPE_FLAGS, {.i64 = 0}, 0, INT_MAX, 0, "flags"},
        {"armv8", "", 0, OPT_TYPE_CONST, {.i64 = 1 << 0}, 0, 0, 0, "flags"},
        {"neon", "", 0, OPT_TYPE_CONST, {.i64 = 1 << 1}, 0, 0, 0, "flags"},
        {"vfp", "", 0, OPT_TYPE_CONST, {.i64 = 1 << 2}, 0, 0, 0, "flags"},
        {"dotprod", "", 0, OPT_TYPE_CONST, {.i64 = 1 << 3}, 0, 0, 0, "flags"},
        {"i8mm", "", 0, OPT_TYPE_CONST, {.i64 = 1 << 4}, 0, 0, 0, "flags"},
        {nullptr},
    };
    static constexpr Class kCpuFlagsClass = {"cpuflags", default_instance_name, kCpuFlags,
                                               LIBUTIL_VERSION_INT};
    // This object is there to carry the class pointer. Its own flags member is not read back; the
    // result arrives in the separate local below.
    struct {
        const Class *cls = &kCpuFlagsClass;
        int flags = 0;
    } obj;
    int flags = 0;
    int ret = opt_eval_flags(&obj, &kCpuFlags[0], arg, &flags);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Invalid value '%s' for option '%s'.\n", arg, opt);
        return ret;
    }
    // Replaces the whole mask. The names are single bits, so armv8 together with neon is 1 | 2 =
    // 3.
    forced_cpu_flags = flags;
    return 0;
}

int opt_cpucount(void *, const char *opt, const char *arg)
{
    double count;
    int ret = parse_number(opt, arg, TT::OPT_TYPE_INTEGER, -1, INT_MAX, &count);
    if (ret < 0)
        return ret;
    // The bounds given to parse_number keep the value within int, and a double holds each int
    // exactly, so the cast loses nothing.
    forced_cpu_count = int(count);
    cpu_force_count(forced_cpu_count);
    return 0;
}

int opt_progress(void *, const char *, const char *arg)
{
    // "-" stands for standard output, which the I/O layer knows as "pipe:".
    const char *url = strcmp(arg, "-") ? arg : "pipe:";
    const InterruptCallback interrupt = {transcode_interrupt_test, nullptr};
    IOContext *avio = nullptr;
    // The new destination is opened before the old one is closed, so a failed open leaves the
    // former progress output working. The interrupt callback lets a blocking open be broken off.
    int ret = io_open(&avio, url, URL_FLAG_WRITE, &interrupt, nullptr);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Failed to open progress URL \"%s\": %s\n", url,
                    zm::err_str(ret).text);
        return ret;
    }
    // A second "-progress" replaces the first destination.
    io_close_and_null(&progress_avio);
    progress_avio = avio;
    return 0;
}

int opt_timelimit(void *, const char *opt, const char *arg)
{
    double seconds;
    int ret = parse_number(opt, arg, TT::OPT_TYPE_INTEGER64, 0, INT_MAX, &seconds);
    if (ret < 0)
        return ret;
    const rlim_t limit = rlim_t(seconds);
    // At the soft limit the system sends SIGXCPU, and at the hard limit, one second later, it
    // kills the process. An argument of 60 gives 60 and 61 seconds of CPU time, not of elapsed
    // time.
    struct rlimit rl = {limit, limit + 1};
    // A refused limit is reported but does not stop the run; the handler still returns 0.
    if (setrlimit(RLIMIT_CPU, &rl))
        perror("setrlimit");
    return 0;
}

int opt_abort_on(void *, const char *, const char *arg)
{
    struct {
        const Class *cls = &kAbortOnClass;
        int flags = 0;
    } obj;
    int flags = 0;
    int ret = opt_eval_flags(&obj, &kAbortOnOptions[0], arg, &flags);
    if (ret < 0)
        return ret;
    // Assigns rather than adds, so a later "-abort_on" replaces the flags of an earlier one.
    abort_on_flags = flags;
    return 0;
}

int opt_filter_complex(void *, const char *, const char *arg)
{
    // The text is kept unparsed here; create_filtergraphs hands it on once the global options have
    // been applied.
    return append_text(&g_descs.descs, &g_descs.nb_descs, arg);
}

int opt_stats_period(void *, const char *, const char *arg)
{
    int64_t period;
    // The last argument 1 asks for a duration, where opt_timestamp passes 0 for a point in time.
    // The result is in microseconds, so "0.5" gives 500000.
    int ret = parse_time(&period, arg, 1);
    if (ret < 0)
        return ret;
    if (period <= 0) {
        log_message(nullptr, LOG_ERROR, "stats_period %s must be positive.\n", arg);
        return -EINVAL;
    }
    stats_period = period;
    log_message(nullptr, LOG_INFO, "zembra stats and -progress period set to %s.\n", arg);
    return 0;
}

int opt_vstats(void *, const char *, const char *)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char name[64];
    // Built from the local time of day without the date: 09:05:07 gives "vstats_090507.log".
    snprintf(name, sizeof(name), "vstats_%02d%02d%02d.log", tm.tm_hour, tm.tm_min, tm.tm_sec);
    char *copy = mem_strdup(name);
    if (!copy)
        return -ENOMEM;
    // The old name is released after the new copy exists, so running out of memory keeps the
    // former name.
    mem_free(vstats_filename);
    vstats_filename = copy;
    return 0;
}

int opt_init_hw_device(void *, const char *, const char *arg)
{
    if (!strcmp(arg, "list")) {
        print_hw_device_types("Supported hardware device types:");
        // ERR_EXIT stops the parse after the listing, and zembra_parse_options prints no error
        // line for it.
        return ERR_EXIT;
    }
    return hw_device_init_from_string(arg, nullptr);
}

int opt_filter_hw_device(void *, const char *, const char *arg)
{
    return hw_device_set_filter_device(arg);
}

int opt_map(void *optctx, const char *, const char *arg)
{
    return parse_stream_map(&file_options(optctx)->maps, arg);
}

int opt_attach(void *optctx, const char *, const char *arg)
{
    FileOptions *o = file_options(optctx);
    return append_text(&o->attachments, &o->nb_attachments, arg);
}

int opt_streamid(void *optctx, const char *opt, const char *arg)
{
    FileOptions *o = file_options(optctx);
    // A value cut to fit would name another stream or identifier.
    if (strlen(arg) > kStreamIdMax) {
        log_message(nullptr, LOG_FATAL, "Value '%s' for option '%s' is too long.\n", arg, opt);
        return -EINVAL;
    }
    char idx_str[kStreamIdMax + 1];
    snprintf(idx_str, sizeof(idx_str), "%s", arg);
    // Splits at the first colon by writing a terminator over it, so one buffer serves as both key
    // and value: "0:33" becomes key "0" and value "33".
    char *colon = strchr(idx_str, ':');
    if (!colon) {
        log_message(nullptr, LOG_FATAL,
                    "Invalid value '%s' for option '%s', required syntax is 'index:value'\n", arg,
                    opt);
        return -EINVAL;
    }
    *colon = 0;
    return dict_set(&o->streamid, idx_str, colon + 1, 0);
}

int opt_timestamp(void *optctx, const char *opt, const char *arg)
{
    int64_t us;
    int ret = parse_time(&us, arg, 0);
    if (ret < 0)
        return ret;
    // Whole seconds are enough because the text below has no fraction; 1500000 microseconds become
    // 1.
    time_t seconds = time_t(us / 1000000);
    struct tm tm;
    // gmtime_r returns null when the year does not fit struct tm.
    if (!gmtime_r(&seconds, &tm))
        return -EINVAL;
    char text[128];
    if (!strftime(text, sizeof(text), "creation_time=%Y-%m-%dT%H:%M:%S%z", &tm))
        return -EINVAL;
    // Goes through the "metadata" option as if the user had typed it. One second after the epoch
    // is passed as "creation_time=1970-01-01T00:00:01+0000".
    ret = parse_option(optctx, "metadata", text, zembra_options);
    if (ret < 0)
        return ret;
    log_message(nullptr, LOG_WARNING,
                "%s is deprecated, set the 'creation_time' metadata tag instead.\n", opt);
    return 0;
}

// Records the timecode twice, as global metadata of the file and as the codec option
// "gop_timecode". The codec option is set once the metadata has been accepted.
int opt_timecode(void *optctx, const char *, const char *arg)
{
    char text[1024];
    // snprintf returns the length the full text needs, so a result of 1024 or more means it was
    // cut. With nine characters for "timecode=", the argument may have up to 1014.
    if (snprintf(text, sizeof(text), "timecode=%s", arg) >= int(sizeof(text)))
        return -EINVAL;
    int ret = parse_option(optctx, "metadata:g", text, zembra_options);
    if (ret < 0)
        return ret;
    return set_codec_option(file_options(optctx), "gop_timecode", arg);
}

int opt_preset(void *optctx, const char *opt, const char *arg)
{
    FileOptions *o = file_options(optctx);
    // Points at fields of the file's record instead of copying them, so changes read_preset makes
    // to the depth outlast this call.
    const PresetContext pc{&o->preset_depth, o->g, &o->codec_names, zembra_options};
    return read_preset(optctx, &pc, opt, arg);
}

int opt_alias(void *optctx, const char *opt, const char *arg)
{
    char name[kNameMax];
    base_name(name, sizeof(name), opt);
    for (const Alias &a : kAliases)
        if (!strcmp(name, a.name))
            return parse_option(optctx, a.expansion, arg, zembra_options);
    // "vtag", "atag", "stag": the name without its first letter, specified by that letter.
    char expansion[kNameMax + 2];
    // For "vtag", name + 1 is "tag" and name[0] is 'v', which gives "tag:v".
    snprintf(expansion, sizeof(expansion), "%s:%c", name + 1, name[0]);
    return parse_option(optctx, expansion, arg, zembra_options);
}

// The bare name falls back to video with a warning. With a specifier, the part after "qscale" is
// kept, so "qscale:a" becomes "q:a".
int opt_qscale(void *optctx, const char *opt, const char *arg)
{
    if (!strcmp(opt, "qscale")) {
        log_message(nullptr, LOG_WARNING, "Please use -q:a or -q:v, -qscale is ambiguous\n");
        return parse_option(optctx, "q:v", arg, zembra_options);
    }
    char name[kNameMax + 2];
    snprintf(name, sizeof(name), "q%s", opt + strlen("qscale"));
    return parse_option(optctx, name, arg, zembra_options);
}

// The bare "b" means video and is warned about, and "ab" means audio. Other spellings, such as
// "b:a:1", are already valid keys and are stored unchanged.
int opt_bitrate(void *optctx, const char *opt, const char *arg)
{
    FileOptions *o = file_options(optctx);
    if (!strcmp(opt, "b")) {
        log_message(nullptr, LOG_WARNING, "Please use -b:a or -b:v, -b is ambiguous\n");
        return set_codec_option(o, "b:v", arg);
    }
    if (!strcmp(opt, "ab"))
        return set_codec_option(o, "b:a", arg);
    return set_codec_option(o, opt, arg);
}

// Follows the pattern of opt_bitrate: the bare name becomes "profile:v" with a warning, and a name
// with a specifier is used as the key as it stands.
int opt_profile(void *optctx, const char *opt, const char *arg)
{
    FileOptions *o = file_options(optctx);
    if (!strcmp(opt, "profile")) {
        log_message(nullptr, LOG_WARNING,
                    "Please use -profile:a or -profile:v, -profile is ambiguous\n");
        return set_codec_option(o, "profile:v", arg);
    }
    return set_codec_option(o, opt, arg);
}
