/*
 * Turns a map argument into records appended to a StreamMapList, or marks earlier records as
 * disabled when the argument starts with '-'. An argument whose next character is '[' is handled
 * as a filtergraph label; otherwise it is read as file index, stream specifier, view specifier and
 * an optional trailing '?'. A source map is expanded at once into one record per matching stream,
 * so the inputs it names must already be open. Records are flagged rather than removed, and label
 * strings belong to the list until it is uninitialised.
 */
#include "tools/output/stream_map.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/cli/grow_array.h"
#include "tools/options/zembra_opt.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/token.h"

namespace {

bool starts_with(const char *s, const char *prefix)
{
    return !strncmp(s, prefix, strlen(prefix));
}

// A non-negative number that fits `max`, with base prefixes; advances *p.
bool read_number(const char **p, long long max, long long *out)
{
    // Requiring a digit first rejects the signs and leading blanks that strtoll would accept, so
    // "-1" fails here. Base 0 then reads "0x10" as 16 and "010" as 8.
    if (**p < '0' || **p > '9')
        return false;
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long long v = strtoll(*p, &end, 0);
    if (errno == ERANGE || v > max)
        return false;
    *out = v;
    *p = end;
    return true;
}

int invalid_view(const char *text)
{
    log_message(nullptr, LOG_ERROR, "Invalid view specifier: %s\n", text);
    return -EINVAL;
}

// Copies the record as it is, so a `linklabel` in it passes to the list only on success; on
// failure the caller still owns it.
int append_map(StreamMapList *list, const StreamMap &map)
{
    if (int ret = grow_array(&list->maps, list->nb_maps); ret < 0)
        return ret;
    list->maps[list->nb_maps++] = map;
    return 0;
}

int group_index_of(const StreamSpec &ss)
{
    // An index too large for the record's int field gives -1, the same value as when no group was
    // selected by index.
    return ss.stream_list == STREAM_LIST_GROUP_IDX && ss.list_id <= INT_MAX ? int(ss.list_id) : -1;
}

// "file:spec[view]" inside a label, for graphs built from stream groups. Fills `map` only when
// the whole text has that form.
void read_label_source(const char *label, StreamMap *map)
{
    const char *p = label;
    long long file_index;
    if (!read_number(&p, INT_MAX, &file_index) || *p != ':' || file_index >= nb_input_views())
        return;
    StreamSpec ss;
    if (parse_stream_spec(&ss, p + 1, 1, nullptr) < 0)
        return;
    const char *rest = ss.remainder ? ss.remainder : "";
    ViewSpecifier vs;
    // A label that fails to parse as a source is not an error: the map keeps its -1 indexes and is
    // still identified by its label.
    if (parse_view_specifier(&rest, &vs) >= 0 && (!*rest || !strcmp(rest, "]"))) {
        map->file_index = int(file_index);
        map->stream_index = ss.idx;
        map->group_index = group_index_of(ss);
        map->vs = vs;
    }
    stream_spec_uninit(&ss);
}

int parse_label_map(StreamMapList *list, const char *map_text, const char *arg, bool negative)
{
    const char *p = arg + 1;
    char *label = get_token(&p, "]");
    if (!label)
        return -ENOMEM;
    if (*p != ']') {
        mem_free(label);
        log_message(nullptr, LOG_ERROR, "Invalid output link label: %s.\n", map_text);
        return -EINVAL;
    }
    if (negative) {
        // A negative label map takes back earlier maps of the same label.
        for (int i = 0; i < list->nb_maps; i++)
            if (list->maps[i].linklabel && !strcmp(list->maps[i].linklabel, label))
                list->maps[i].disabled = 1;
        mem_free(label);
        return 0;
    }
    // The indexes start at -1 so that a plain label such as "[out]" names no input stream.
    StreamMap map{0, -1, -1, -1, {VIEW_SPECIFIER_TYPE_NONE, 0}, label};
    read_label_source(label, &map);
    int ret = append_map(list, map);
    if (ret < 0)
        mem_free(label);
    return ret;
}

struct SourceSpec {
    int file_index;
    StreamSpec ss;
    ViewSpecifier vs;
    bool optional;
};

// Splits "0:v:0?" into file 0 and the specifier text "v:0?", then reads the view and '?' from what
// the specifier parser left over. The caller must uninitialise `src->ss` on failure too, since
// errors after the specifier is parsed leave it filled.
int parse_source(const char *arg, SourceSpec *src)
{
    const char *p = arg;
    long long file_index;
    if (!read_number(&p, INT_MAX, &file_index) || file_index >= nb_input_views()) {
        // read_number moves `p` only on success, so `p == arg` means there was no usable number
        // and -1 is shown; otherwise the number was read but lies beyond the open inputs.
        log_message(nullptr, LOG_FATAL, "Invalid input file index: %d.\n",
                    p == arg ? -1 : int(strtol(arg, nullptr, 0)));
        return -EINVAL;
    }
    src->file_index = int(file_index);
    const char *spec = *p == ':' ? p + 1 : "";
    int ret = parse_stream_spec(&src->ss, spec, 1, nullptr);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Invalid stream specifier: %s\n", spec);
        return ret;
    }
    // Without ':' whatever follows the index is the remainder.
    const char *rest = *p == ':' ? (src->ss.remainder ? src->ss.remainder : "") : p;
    // For "0?" there is no ':', so `rest` is "?" taken straight from the argument, and the map is
    // still recognised as optional.
    if ((ret = parse_view_specifier(&rest, &src->vs)) < 0)
        return ret;
    src->optional = !strcmp(rest, "?");
    if (*rest && !src->optional) {
        log_message(nullptr, LOG_ERROR, "Trailing garbage after stream specifier: %s\n", rest);
        return -EINVAL;
    }
    return 0;
}

// The one place maps meet real streams: whether stream `index` of input `in` is selected.
bool stream_selected(const SourceSpec &src, const InputFileView *in, int index)
{
    // The index may come from a stored map, so it is checked before it is used on the stream
    // array.
    if (index < 0 || index >= in->streams.nb_streams)
        return false;
    return match_stream_spec(&src.ss, &in->streams, &in->streams.streams[index], nullptr) > 0;
}

// Tests the negative specifier against the concrete stream in each stored record, so "-0:a" can
// take back part of what "0" added. The count includes records that were already disabled.
int disable_maps(StreamMapList *list, const SourceSpec &src, const InputFileView *in)
{
    int disabled = 0;
    for (int i = 0; i < list->nb_maps; i++) {
        StreamMap &m = list->maps[i];
        // Label maps are left alone even if their label names an input stream; they are taken back
        // by label in parse_label_map.
        if (m.linklabel || m.file_index != src.file_index || m.stream_index < 0)
            continue;
        if (stream_selected(src, in, m.stream_index)) {
            m.disabled = 1;
            disabled++;
        }
    }
    return disabled;
}

// Returns the number of records added or a negative error. Records appended before an error stay
// in the list.
int add_maps(StreamMapList *list, const SourceSpec &src, const InputFileView *in,
             bool *only_discarded)
{
    int added = 0;
    bool discarded = false;
    for (int i = 0; i < in->streams.nb_streams; i++) {
        if (!stream_selected(src, in, i))
            continue;
        if (in->stream_info && in->stream_info[i].user_discarded) {
            // Remembered so that, when nothing was added, the caller can tell a disabled stream
            // from a specifier that matched nothing.
            discarded = true;
            continue;
        }
        StreamMap map{0, src.file_index, i, group_index_of(src.ss), src.vs, nullptr};
        if (int ret = append_map(list, map); ret < 0)
            return ret;
        added++;
    }
    *only_discarded = !added && discarded;
    return added;
}

int parse_source_map(StreamMapList *list, const char *map_text, const char *arg, bool negative)
{
    SourceSpec src{};
    int ret = parse_source(arg, &src);
    const InputFileView *in = ret >= 0 ? input_view(src.file_index) : nullptr;
    if (ret >= 0 && !in)
        ret = -EINVAL;
    int had_maps = list->nb_maps;
    bool only_discarded = false;
    if (ret >= 0)
        ret = negative ? disable_maps(list, src, in) : add_maps(list, src, in, &only_discarded);
    // Runs on the error paths as well; `src` was zero-initialised, so the specifier has a defined
    // state even if parsing stopped at the file index.
    stream_spec_uninit(&src.ss);
    // A positive result is a count of records, which callers must see as plain success; only zero
    // goes on to the messages for no match.
    if (ret != 0)
        return ret < 0 ? ret : 0;

    if (src.optional || (negative && !had_maps)) {
        log_message(nullptr, LOG_VERBOSE, "Stream map '%s' matches no streams; ignoring.\n",
                    map_text);
        return 0;
    }
    if (only_discarded)
        log_message(nullptr, LOG_FATAL,
                    "Stream map '%s' matches disabled streams.\nTo ignore this, add a trailing "
                    "'?' to the map.\n",
                    map_text);
    else
        log_message(nullptr, LOG_FATAL,
                    "Stream map '%s' matches no streams.\nTo ignore this, add a trailing '?' to "
                    "the map.\n",
                    map_text);
    return -EINVAL;
}

} // namespace

int parse_view_specifier(const char **text, ViewSpecifier *vs)
{
    *vs = ViewSpecifier{VIEW_SPECIFIER_TYPE_NONE, 0};
    // Works on a copy of the position, so *text moves only on success and the error messages can
    // show the whole specifier. For "vpos:left?" the result is type POS with value 1, and *text is
    // left at "?".
    const char *p = *text;
    long long v;
    if (starts_with(p, "view:")) {
        p += strlen("view:");
        if (starts_with(p, "all")) {
            *vs = {VIEW_SPECIFIER_TYPE_ALL, 0};
            p += strlen("all");
        } else if (read_number(&p, UINT_MAX, &v)) {
            *vs = {VIEW_SPECIFIER_TYPE_ID, unsigned(v)};
        } else {
            return invalid_view(*text);
        }
    } else if (starts_with(p, "vidx:")) {
        p += strlen("vidx:");
        if (!read_number(&p, UINT_MAX, &v))
            return invalid_view(*text);
        *vs = {VIEW_SPECIFIER_TYPE_IDX, unsigned(v)};
    } else if (starts_with(p, "vpos:")) {
        p += strlen("vpos:");
        if (starts_with(p, "left")) {
            *vs = {VIEW_SPECIFIER_TYPE_POS, VIEW_POS_LEFT};
            p += strlen("left");
        } else if (starts_with(p, "right")) {
            *vs = {VIEW_SPECIFIER_TYPE_POS, VIEW_POS_RIGHT};
            p += strlen("right");
        } else {
            return invalid_view(*text);
        }
    }
    *text = p;
    return 0;
}

int parse_stream_map(StreamMapList *list, const char *arg)
{
    const char *map_text = arg;
    bool negative = arg[0] == '-';
    if (negative)
        arg++;
    if (arg[0] == '[')
        return parse_label_map(list, map_text, arg, negative);
    return parse_source_map(list, map_text, arg, negative);
}

void stream_map_list_uninit(StreamMapList *list)
{
    // The labels have to be freed before the array that holds their pointers. Resetting the count
    // makes a second call skip this loop.
    for (int i = 0; i < list->nb_maps; i++)
        mem_free(list->maps[i].linklabel);
    mem_freep(&list->maps);
    list->nb_maps = 0;
}
