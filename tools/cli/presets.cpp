/*
 * Finds a preset file and applies its key=value lines to an options context. read_preset picks a
 * codec name for the media letter, find_preset_file tries the candidate paths, and
 * apply_preset_file passes each line to apply_preset_line, which tries the tool's own option table
 * first and the group's routed sets second. The first bad line ends the read, and options applied
 * before it stay applied.
 */
#include "tools/cli/presets.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/error.h"
#include "util/log.h"

namespace {

constexpr const char *kInstalledDataDir = "/usr/local/share/zembra";
constexpr size_t kLineMax = 1000;

struct PresetLocation {
    const char *base;
    const char *subdir;
};

// `written` is the result of the snprintf that built `filename`. A negative result or one without
// room for the terminator gives null, just like a file that cannot be opened; with a size of 1000,
// 999 still fits.
FILE *open_if_fits(char *filename, size_t size, int written)
{
    // A path that does not fit is skipped, never opened truncated.
    if (written < 0 || size_t(written) >= size)
        return nullptr;
    return fopen(filename, "r");
}

// The codec named by the last "codec" value for media letter `type` (or for all streams).
const char *codec_for_type(const SpecifierValueList *codec_names, char type)
{
    // Each match overwrites the one before. For 'v', the specifiers "", "v" and "v:0" match and
    // "vx" does not. Null means no codec was given, and find_preset_file then skips the
    // codec-prefixed name.
    const char *name = nullptr;
    for (int i = 0; codec_names && i < codec_names->nb_opt; i++) {
        const char *spec = codec_names->opt[i].specifier;
        if (!spec[0] || (spec[0] == type && (!spec[1] || spec[1] == ':')))
            name = codec_names->opt[i].u.str;
    }
    return name;
}

const char *codec_key_for(const char *key)
{
    static constexpr const char *kCodecKeys[][2] = {
        {"acodec", "codec:a"}, {"vcodec", "codec:v"}, {"scodec", "codec:s"}, {"dcodec", "codec:d"}};
    for (const auto &k : kCodecKeys)
        if (!strcmp(key, k[0]))
            return k[1];
    return key;
}

bool is_tool_option(const ToolOption *options, const char *key)
{
    if (find_option(options, key))
        return true;
    // The "no" prefix counts only for booleans: "nofoo" is known when "foo" is a boolean option,
    // not when "foo" takes a value.
    const ToolOption *po = key[0] == 'n' && key[1] == 'o' ? find_option(options, key + 2) : nullptr;
    return po && po->type == ToolOptionType::OPT_TYPE_BOOLEAN;
}

// Releases `src` whether or not the copy succeeded, so the caller keeps nothing to free in it.
int merge_set(Dictionary **dst, Dictionary **src)
{
    int ret = dict_copy(dst, *src, 0);
    dict_free(src);
    return ret;
}

// Routes key=value with the pending sets set aside, then hands what was collected to `group`.
int route_into_group(ParsedGroup *group, const char *key, const char *value)
{
    // The pending sets are shared state. Emptying them first separates what this key adds from
    // options already waiting, which are put back before the result is checked.
    RoutedOptions *pending = pending_routed_options();
    RoutedOptions saved = *pending;
    *pending = RoutedOptions{};
    int ret = route_unknown_option(key, value);
    RoutedOptions collected = *pending;
    *pending = saved;
    if (ret >= 0)
        ret = merge_set(&group->codec_opts, &collected.codec_opts);
    if (ret >= 0)
        ret = merge_set(&group->format_opts, &collected.format_opts);
    if (ret >= 0)
        ret = merge_set(&group->sws_dict, &collected.sws_dict);
    if (ret >= 0)
        ret = merge_set(&group->swr_opts, &collected.swr_opts);
    // After a failed route or merge, the sets not yet merged are still held here and are freed
    // now.
    routed_options_uninit(&collected);
    return ret;
}

void strip_line_end(char *line)
{
    line[strcspn(line, "\r\n")] = 0;
}

int apply_preset_line(void *optctx, const PresetContext *pc, const char *filename, char *line)
{
    strip_line_end(line);
    char *eq = strchr(line, '=');
    // Key and value must both be non-empty, so "k", "=1" and "k=" are refused. Only the first '='
    // splits: "k=a=b" has the value "a=b".
    if (!eq || eq == line || !eq[1]) {
        log_message(nullptr, LOG_FATAL, "%s: Invalid syntax: '%s'\n", filename, line);
        return -EINVAL;
    }
    // The split below overwrites the '=' in `line`, so the error message needs its own copy.
    char original[kLineMax];
    snprintf(original, sizeof(original), "%s", line);
    *eq = 0;
    const char *key = codec_key_for(line);
    const char *value = eq + 1;
    log_message(nullptr, LOG_DEBUG, "zmpreset[%s]: set '%s' = '%s'\n", filename, key, value);
    // A key the tool does not know gets -1, so it takes the same path as a failed parse: a second
    // try in the group's sets, if there is a group.
    int ret = is_tool_option(pc->options, key) ? parse_option(optctx, key, value, pc->options) : -1;
    if (ret < 0 && pc->group)
        ret = route_into_group(pc->group, key, value);
    if (ret < 0) {
        log_message(nullptr, LOG_FATAL,
                    "%s: Invalid option or argument: '%s', parsed as '%s' = '%s'\n", filename,
                    original, key, value);
        return -EINVAL;
    }
    return 0;
}

// Reads one line into `line`; a longer line is consumed to its end and reported as too long.
bool read_line(FILE *f, char *line, size_t size, bool *too_long)
{
    if (!fgets(line, int(size), f))
        return false;
    *too_long = !strchr(line, '\n') && !feof(f);
    for (int c = 0; *too_long && c != '\n' && c != EOF;)
        c = fgetc(f);
    return true;
}

int apply_preset_file(void *optctx, const PresetContext *pc, FILE *f, const char *filename)
{
    char line[kLineMax];
    bool too_long;
    while (read_line(f, line, sizeof(line), &too_long)) {
        // This comes before the length test, so a comment may be longer than the buffer. A line of
        // spaces is not blank here and fails as invalid syntax.
        if (line[0] == '#' || line[strspn(line, "\r\n")] == 0)
            continue;
        // The rest of an over-long line would otherwise be read as a line of its own.
        if (too_long) {
            log_message(nullptr, LOG_FATAL, "%s: Invalid syntax: '%s'\n", filename, line);
            return -EINVAL;
        }
        if (int ret = apply_preset_line(optctx, pc, filename, line); ret < 0)
            return ret;
    }
    return 0;
}

} // namespace

FILE *find_preset_file(char *filename, size_t filename_size, const char *preset_name, int is_path,
                       const char *codec_name)
{
    if (is_path)
        return open_if_fits(filename, filename_size,
                            snprintf(filename, filename_size, "%s", preset_name));
    const PresetLocation locations[] = {
        {getenv("ZEMBRA_DATADIR"), ""}, {getenv("HOME"), "/.zembra"}, {kInstalledDataDir, ""}};
    for (const PresetLocation &loc : locations) {
        // getenv gives null for an unset variable, and that base is then passed over.
        if (!loc.base)
            continue;
        int n = snprintf(filename, filename_size, "%s%s/%s.zmpreset", loc.base, loc.subdir,
                         preset_name);
        if (FILE *f = open_if_fits(filename, filename_size, n))
            return f;
        if (!codec_name)
            continue;
        n = snprintf(filename, filename_size, "%s%s/%s-%s.zmpreset", loc.base, loc.subdir,
                     codec_name, preset_name);
        if (FILE *f = open_if_fits(filename, filename_size, n))
            return f;
    }
    return nullptr;
}

int read_preset(void *optctx, const PresetContext *pc, const char *opt, const char *arg)
{
    // Nested reads for one record share this counter, so depths 0, 1 and 2 may open a file and
    // depth 3 is refused. Without it, a preset naming itself would recurse without end.
    if (*pc->depth >= PRESET_MAX_DEPTH) {
        log_message(nullptr, LOG_ERROR, "too deep recursion\n");
        return -EINVAL;
    }
    char filename[PRESET_PATH_MAX];
    const char type = opt[0];
    FILE *f = find_preset_file(filename, sizeof(filename), arg, type == 'f',
                               codec_for_type(pc->codec_names, type));
    if (!f) {
        if (!strncmp(arg, "libx264-lossless", strlen("libx264-lossless")))
            log_message(nullptr, LOG_FATAL, "Please use -preset <speed> -qp 0\n");
        else
            log_message(nullptr, LOG_FATAL, "File for preset '%s' not found\n", arg);
        return -ENOENT;
    }
    ++*pc->depth;
    int ret = apply_preset_file(optctx, pc, f, filename);
    --*pc->depth;
    fclose(f);
    return ret;
}
