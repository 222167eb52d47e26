// "-stream_group": groups of output streams described as key=value pairs separated by ':'. A
// group is created in the output container; the IAMF keys fill its parameter records, whose own
// entries are key=value pairs separated by ','. "map" rebuilds an input group as such a text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "format/format_context.h"
#include "format/stream_group.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/zembra_opt.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace zm::detail {
namespace {

// Lets a parsed dictionary be released on every return path. The pointer comes by value, so
// dict_free clears the local copy.
struct DictFree {
    void operator()(Dictionary *d) const { dict_free(&d); }
};
using DictPtr = std::unique_ptr<Dictionary, DictFree>;

// Kinds a user may create; tile grids and layered groups come only from demuxers.
constexpr int kUserKinds[] = {STREAM_GROUP_IAMF_AUDIO_ELEMENT, STREAM_GROUP_IAMF_MIX_PRESENTATION,
                              STREAM_GROUP_LCEVC, STREAM_GROUP_TREF};

// A valid group type that is missing from kUserKinds is refused in the same way as an unknown
// name.
int user_kind(const char *name)
{
    int type = stream_group_type_from_name(name);
    for (int k : kUserKinds)
        if (k == type)
            return type;
    return -EINVAL;
}

// A whole number in [0, limit); `*value` gets it for the message (0 when the text is none).
bool parse_index(const char *text, long limit, long *value)
{
    int v = 0;
    const bool whole = parse_int_exact(text, &v) >= 0;
    *value = v;
    // With a limit of 3, "2" passes while "3" and "-1" fail. The limit is the number of items that
    // may be referred to, so a pass also makes the index fit for array access.
    return whole && v >= 0 && v < limit;
}

int parse_entries(const char *text, const char *pairs_sep, int flags, DictPtr *out)
{
    Dictionary *d = nullptr;
    int ret = dict_parse_string(&d, text, "=", pairs_sep, flags);
    // Ownership passes to the caller before the result is looked at, so entries left by a failed
    // parse are freed too.
    out->reset(d);
    return ret;
}

int add_streams_of(StreamGroup *g, const StreamGroup *from)
{
    for (unsigned i = 0; i < from->nb_streams; i++) {
        int ret = stream_group_add_stream(g, from->streams[i]);
        // A stream that is already a member is fine, which lets "st" and "stg" entries overlap.
        if (ret < 0 && ret != -EEXIST)
            return ret;
    }
    return 0;
}

// Sets the entries of `text` on `record`; `what` names the record in messages.
int set_record_options(void *record, const char *text, const char *what)
{
    DictPtr d;
    int ret = parse_entries(text, ",", 0, &d);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Error parsing group specification %s\n", text);
        return ret;
    }
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(d.get(), e));) {
        ret = opt_set(record, e->key, e->value, 0);
        // An unknown key is told apart from a bad value so that the message names the right
        // culprit; the caller sees -EINVAL rather than the option code.
        if (ret == ERR_OPTION_NOT_FOUND) {
            log_message(nullptr, LOG_FATAL, "Unknown %s key %s.\n", what, e->key);
            return -EINVAL;
        }
        if (ret < 0) {
            log_message(nullptr, LOG_FATAL, "Invalid value '%s' for %s key %s.\n", e->value, what,
                        e->key);
            return ret;
        }
    }
    return 0;
}

int add_layer(StreamGroup *g, const char *text)
{
    // The layer joins the group first and is filled in place. If an entry is bad the layer stays
    // there, and the error ends the set-up of the groups.
    IAMFLayer *layer = iamf_audio_element_add_layer(g);
    return layer ? set_record_options(layer, text, "layer") : -ENOMEM;
}

int set_param(StreamGroup *g, const char *key, const char *text)
{
    // The flag chooses between the two parameter records: set_group_key calls this for "demixing"
    // and "recon_gain" and nothing else. The key also names the record in messages.
    IAMFParamDefinition *p = iamf_audio_element_param(g, !strcmp(key, "demixing"));
    return p ? set_record_options(p, text, key) : -ENOMEM;
}

// "element" names an earlier audio element group of this output by its index.
int add_submix_element(const FormatContext *oc, const StreamGroup *g, IAMFSubmix *s,
                       const char *text)
{
    long idx;
    // The limit is this group's own index, so group 2 may name groups 0 and 1 but neither itself
    // nor a later one. The range test must come first, as it guards the array access after it.
    if (!parse_index(text, long(g->index), &idx) ||
        oc->stream_groups[idx]->type != STREAM_GROUP_IAMF_AUDIO_ELEMENT) {
        log_message(nullptr, LOG_FATAL, "Invalid stream group index %ld\n", idx);
        return -EINVAL;
    }
    // The submix refers to the element by its id; the index is merely how the user names it.
    return iamf_submix_add_element(s, oc->stream_groups[idx]->id);
}

int add_submix_layout(IAMFSubmix *s, const char *text)
{
    ChannelLayout layout = {};
    int ret = layout_from_string(&layout, text);
    if (ret < 0) {
        log_message(nullptr, LOG_FATAL, "Unknown channel layout: %s\n", text);
        return ret;
    }
    ret = iamf_submix_add_layout(s, &layout);
    // The local layout is released whether or not the submix took it.
    layout_uninit(&layout);
    return ret;
}

int add_submix(const FormatContext *oc, StreamGroup *g, const char *text)
{
    IAMFSubmix *s = iamf_mix_presentation_add_submix(g);
    if (!s)
        return -ENOMEM;
    DictPtr d;
    // Repeated keys are kept, so that "element=0,element=1,layout=stereo" adds two elements and
    // one layout to the same submix.
    int ret = parse_entries(text, ",", DICT_MULTIKEY, &d);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Error parsing group specification %s\n", text);
        return ret;
    }
    // The test of ret stops at the first entry that fails, and its code becomes the result.
    for (const DictionaryEntry *e = nullptr; ret >= 0 && (e = dict_iterate(d.get(), e));) {
        if (!strcmp(e->key, "element")) {
            ret = add_submix_element(oc, g, s, e->value);
        } else if (!strcmp(e->key, "layout")) {
            // Entries other than "element" and "layout" are options of the submix record itself.
            ret = add_submix_layout(s, e->value);
        } else if ((ret = opt_set(s, e->key, e->value, 0)) == ERR_OPTION_NOT_FOUND) {
            log_message(nullptr, LOG_FATAL, "Unknown submix key %s.\n", e->key);
            ret = -EINVAL;
        }
    }
    return ret;
}

int add_stream_by_index(FormatContext *oc, StreamGroup *g, const char *text)
{
    long idx;
    // Indexes count the output's streams, which must therefore exist before the groups are made.
    if (!parse_index(text, long(oc->nb_streams), &idx)) {
        log_message(nullptr, LOG_FATAL, "Invalid stream index %ld\n", idx);
        return -EINVAL;
    }
    int ret = stream_group_add_stream(g, oc->streams[idx]);
    return ret == -EEXIST ? 0 : ret;
}

int add_streams_of_group(FormatContext *oc, StreamGroup *g, const char *text)
{
    long idx;
    // As with "element", just the groups created before this one can be named, though of any kind.
    // Their streams are added to this group; their parameters are not taken over.
    if (!parse_index(text, long(g->index), &idx)) {
        log_message(nullptr, LOG_FATAL, "Invalid stream group index %ld\n", idx);
        return -EINVAL;
    }
    return add_streams_of(g, oc->stream_groups[idx]);
}

// Handles one entry of a group specification. Keys that add streams or nested records are picked
// out first, and the rest goes to the group's options. "layer", "demixing", "recon_gain" and
// "submix" are special in the group type they belong to; in another type they reach opt_set like
// any other key.
int set_group_key(FormatContext *oc, StreamGroup *g, const DictionaryEntry *e)
{
    const char *key = e->key;
    const bool element = g->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT;
    // create_group has already used the type to choose the kind of group.
    if (!strcmp(key, "type"))
        return 0;
    if (!strcmp(key, "st"))
        return add_stream_by_index(oc, g, e->value);
    if (!strcmp(key, "stg"))
        return add_streams_of_group(oc, g, e->value);
    if (element && !strcmp(key, "layer"))
        return add_layer(g, e->value);
    if (element && (!strcmp(key, "demixing") || !strcmp(key, "recon_gain")))
        return set_param(g, key, e->value);
    if (g->type == STREAM_GROUP_IAMF_MIX_PRESENTATION && !strcmp(key, "submix"))
        return add_submix(oc, g, e->value);
    int ret = opt_set(g, key, e->value, 0);
    if (ret == ERR_OPTION_NOT_FOUND) {
        log_message(nullptr, LOG_FATAL, "Unknown group key %s.\n", key);
        return -EINVAL;
    }
    if (ret < 0)
        log_message(nullptr, LOG_FATAL, "Invalid value '%s' for group key %s.\n", e->value, key);
    return ret;
}

// Runs after all entries, since a layer or submix may stand anywhere in the text. The params
// pointer is tested before the cast record is read. Kinds other than these two need no nested
// record.
int check_records(const StreamGroup *g, const char *spec)
{
    if (g->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT &&
        (!g->params || !static_cast<const IAMFAudioElement *>(g->params)->nb_layers)) {
        log_message(nullptr, LOG_FATAL, "No layer in audio element specification\n");
        return -EINVAL;
    }
    if (g->type == STREAM_GROUP_IAMF_MIX_PRESENTATION &&
        (!g->params || !static_cast<const IAMFMixPresentation *>(g->params)->nb_submixes)) {
        log_message(nullptr, LOG_FATAL, "No submix in mix presentation specification \"%s\"\n",
                    spec);
        return -EINVAL;
    }
    return 0;
}

// Appends ":key=" and the record's options joined by ','.
int append_record(std::string *text, const char *key, void *record)
{
    char *opts = nullptr;
    // The separators match what set_record_options parses: ',' between the record's entries, which
    // leaves ':' to end the record when create_group splits the text again.
    int ret = opt_serialize(record, 0, 0, &opts, '=', ',');
    if (ret < 0)
        return ret;
    *text += std::string(":") + key + "=" + (opts ? opts : "");
    mem_free(opts);
    return 0;
}

// The output group index holding the audio element `id`, or -1.
int output_group_with_id(const FormatContext *oc, int64_t id)
{
    // Finds an element if its group was created earlier in this output under the same id, so audio
    // elements have to be mapped before the mix presentations that use them.
    for (unsigned i = 0; i < oc->nb_stream_groups; i++)
        if (oc->stream_groups[i]->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT &&
            oc->stream_groups[i]->id == id)
            return int(i);
    return -1;
}

int append_submix(std::string *text, const FormatContext *oc, IAMFSubmix *s)
{
    int ret = append_record(text, "submix", s);
    for (unsigned i = 0; ret >= 0 && i < s->nb_elements; i++) {
        // The input refers to elements by id, but the text needs output group indexes: an id held
        // by output group 1 becomes ",element=1". An element with no group in this output is left
        // out of the text.
        int idx = output_group_with_id(oc, s->elements[i].audio_element_id);
        if (idx >= 0)
            *text += ",element=" + std::to_string(idx);
    }
    for (unsigned i = 0; ret >= 0 && i < s->nb_layouts; i++) {
        char desc[128];
        // The description is written in the form that add_submix_layout later hands to
        // layout_from_string.
        if ((ret = layout_describe(&s->layouts[i].sound_system, desc, sizeof desc)) >= 0)
            *text += std::string(",layout=") + desc;
    }
    // A description may yield a positive result; callers get 0 for success.
    return ret < 0 ? ret : 0;
}

// Adds the nested records that the group's own options do not cover, under the same keys that
// set_group_key accepts. A group of another kind, or one without parameters, adds nothing.
int append_params(std::string *text, const FormatContext *oc, const StreamGroup *in)
{
    int ret = 0;
    if (in->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT && in->params) {
        auto *ae = static_cast<IAMFAudioElement *>(in->params);
        for (unsigned i = 0; ret >= 0 && i < ae->nb_layers; i++)
            ret = append_record(text, "layer", ae->layers[i]);
        if (ret >= 0 && ae->demixing_info)
            ret = append_record(text, "demixing", ae->demixing_info);
        if (ret >= 0 && ae->recon_gain_info)
            ret = append_record(text, "recon_gain", ae->recon_gain_info);
    } else if (in->type == STREAM_GROUP_IAMF_MIX_PRESENTATION && in->params) {
        auto *mp = static_cast<IAMFMixPresentation *>(in->params);
        for (unsigned i = 0; ret >= 0 && i < mp->nb_submixes; i++)
            ret = append_submix(text, oc, mp->submixes[i]);
    }
    return ret;
}

// Declared ahead because the two functions call each other: create_group passes a "map" entry to
// map_input_group, which calls it again with a text it builds without that key, so the recursion
// ends there.
int create_group(OutputFile *of, const char *spec, const OfInputs *inputs, StreamGroup **out);

// "map=FILE=GROUP": the input group as the text a user would have written, output streams fed
// from its streams included.
int map_input_group(OutputFile *of, const Dictionary *d, const char *value, const char *type,
                    const OfInputs *inputs)
{
    // A mapped group takes its settings from the input, so entries besides "type" and "map" are
    // refused rather than ignored.
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(d, e));)
        if (strcmp(e->key, "type") && strcmp(e->key, "map")) {
            log_message(nullptr, LOG_FATAL,
                        "Unexpected extra parameters when mapping a stream group\n");
            return -EINVAL;
        }
    char *end;
    // The dictionary split at the first '=', so "map=0=1" arrives here as "0=1": strtol reads file
    // 0 and stops at '=', and the text after it names group 1.
    long file = strtol(value, &end, 0);
    const char *group_text = *end == '=' ? end + 1 : "";
    // "map==0" names no input file: it is not file 0.
    if (end == value || file < 0 || file >= inputs->nb_files || !inputs->files[file].ctx) {
        log_message(nullptr, LOG_FATAL, "Invalid input file index: %d.\n", int(file));
        return -EINVAL;
    }
    const FormatContext *ic = inputs->files[file].ctx;
    long group;
    if (!parse_index(group_text, long(ic->nb_stream_groups), &group)) {
        log_message(nullptr, LOG_FATAL, "Invalid input stream group index: %d.\n", int(group));
        return -EINVAL;
    }
    StreamGroup *in = ic->stream_groups[group];
    const char *kind = stream_group_type_name(in->type);
    // The type the user wrote must match the input group's, because the rebuilt text starts with
    // it and create_group makes the group from it.
    if (strcmp(kind ? kind : "", type)) {
        log_message(nullptr, LOG_FATAL, "Input stream group %ld:%ld is of type %s, not %s\n", file,
                    group, kind ? kind : "unknown", type);
        return -EINVAL;
    }
    std::string text = std::string("type=") + type;
    char *opts = nullptr;
    // These are keys of the group itself, hence ':' between them, where append_record uses ','.
    int ret = opt_serialize(in, 0, OPT_SERIALIZE_SKIP_DEFAULTS, &opts, '=', ':');
    if (ret < 0)
        return ret;
    // An empty list is skipped so that no stray ':' gets into the text.
    if (opts && *opts)
        text += std::string(":") + opts;
    mem_free(opts);
    // Translates the input group's members into output stream indexes. If they feed outputs 0 and
    // 2 the text gets ":st=0:st=2". A member with no output is left out, and one that feeds
    // several outputs adds each of them.
    for (unsigned i = 0; i < in->nb_streams; i++)
        for (int s = 0; s < of->nb_streams; s++) {
            const OfInputStream *ist = of->streams[s]->ist;
            if (ist && ist->file_index == file && ist->st == in->streams[i])
                text += ":st=" + std::to_string(s);
        }
    if ((ret = append_params(&text, of->ctx, in)) < 0)
        return ret;
    // The new group is needed back because metadata is not part of the text and has to be copied
    // afterwards.
    StreamGroup *g = nullptr;
    if ((ret = create_group(of, text.c_str(), inputs, &g)) < 0)
        return ret;
    return dict_copy(&g->metadata, in->metadata, DICT_DONT_OVERWRITE);
}

int create_group(OutputFile *of, const char *spec, const OfInputs *inputs, StreamGroup **out)
{
    DictPtr d;
    // DICT_MULTIKEY keeps repeated entries such as several "st" or "layer" keys.
    int ret = parse_entries(spec, ":", DICT_MULTIKEY, &d);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Error parsing group specification %s\n", spec);
        return ret;
    }
    // Looked up before the other entries are applied, so "type" may stand anywhere in the text.
    const DictionaryEntry *type = dict_get(d.get(), "type", nullptr, 0);
    if (!type) {
        log_message(nullptr, LOG_FATAL, "No type specified for Stream Group in \"%s\"\n", spec);
        return -EINVAL;
    }
    const int kind = user_kind(type->value);
    if (kind < 0) {
        log_message(nullptr, LOG_FATAL, "Invalid group type \"%s\"\n", type->value);
        return -EINVAL;
    }
    // This path leaves *out unset. The caller that passes `out` is map_input_group, and its text
    // has no "map" entry.
    if (const DictionaryEntry *map = dict_get(d.get(), "map", nullptr, 0))
        return map_input_group(of, d.get(), map->value, type->value, inputs);
    StreamGroup *g = new_stream_group(of->ctx, kind, nullptr);
    if (!g)
        return -ENOMEM;
    // Entries take effect in the order written. After an error the partly filled group remains in
    // the container.
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(d.get(), e));)
        if ((ret = set_group_key(of->ctx, g, e)) < 0)
            return ret;
    if ((ret = check_records(g, spec)) < 0)
        return ret;
    if (out)
        *out = g;
    return 0;
}

} // namespace

int add_stream_groups(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    // Each specification is finished before the next one starts, which is what lets later groups
    // refer to earlier ones by index.
    for (int i = 0; i < o->stream_groups.nb_opt; i++) {
        int ret = create_group(of, o->stream_groups.opt[i].u.str, inputs, nullptr);
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace zm::detail
