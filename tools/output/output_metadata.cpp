/*
 * Fills the output container with metadata, chapters, stream groups and programs taken from the
 * inputs and the options. Manual metadata maps run first and note in ManualMarks which levels they
 * name; chapter copying and the automatic copies then consult these marks and leave those levels
 * alone. A map is parsed into two MetadataSpec records, one for the source and one for the
 * destination, and its entries are copied without replacing tags already there. The first error
 * ends the work and is returned, with whatever was added so far left in the container.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/format_context.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/zembra_opt.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::detail {
namespace {

// Picks the first input that has chapters, which need not be input 0.
constexpr int kChaptersFromFirstInput = INT_MAX;

// Which automatic copies a manual metadata map replaces.
struct ManualMarks {
    bool global = false, streams = false, chapters = false;
};

// "g", "s[:stream specifier]", "c[:index]" or "p[:index]".
struct MetadataSpec {
    char type;
    const char *rest; // stream specifier text after "s:"
    int index;        // chapter or program index
};

int parse_metadata_spec(const char *text, MetadataSpec *out)
{
    // Empty text means global metadata, so a map without a specifier works on the whole file.
    out->type = text[0] ? text[0] : 'g';
    out->rest = "";
    out->index = 0;
    const char *arg = text[0] && text[1] == ':' ? text + 2 : nullptr;
    switch (out->type) {
    case 'g': return 0;
    case 's':
        // Text after the letter must begin with ':': "s:0" gives the stream specifier "0", while
        // "s0" is refused. A bare "s" leaves an empty specifier.
        if (text[0] && text[1] && !arg) {
            log_message(nullptr, LOG_FATAL, "Invalid metadata specifier %s.\n", text);
            return -EINVAL;
        }
        out->rest = arg ? arg : "";
        return 0;
    case 'c':
    case 'p':
        if (text[1] && !arg) {
            log_message(nullptr, LOG_FATAL, "Invalid metadata specifier %s.\n", text);
            return -EINVAL;
        }
        out->index = arg ? atoi(arg) : 0;
        return 0;
    default:
        log_message(nullptr, LOG_FATAL, "Invalid metadata type %c.\n", out->type);
        return -EINVAL;
    }
}

// Gives the address of the dictionary pointer rather than its value, so that a copy into an empty
// dictionary can store the new one in the chapter or program.
Dictionary **indexed_metadata(FormatContext *ctx, const MetadataSpec &spec, const char *what)
{
    bool chapter = spec.type == 'c';
    unsigned count = chapter ? ctx->chapter_count : ctx->nb_programs;
    if (spec.index < 0 || unsigned(spec.index) >= count) {
        log_message(nullptr, LOG_FATAL, "Invalid %s index %d while processing metadata maps.\n",
                    chapter ? "chapter" : "program", spec.index);
        (void)what;
        return nullptr;
    }
    return chapter ? &ctx->chapters[spec.index]->metadata : &ctx->programs[spec.index]->metadata;
}

int source_metadata(const FormatContext *in, const MetadataSpec &spec, const Dictionary **out)
{
    // The cast is there because indexed_metadata serves sources and destinations alike; a source
    // is not modified here.
    auto *ctx = const_cast<FormatContext *>(in);
    if (spec.type == 'g') {
        *out = ctx->metadata;
        return 0;
    }
    if (spec.type == 's') {
        ContainerSpecView view(ctx);
        for (int i = 0; i < view.container.nb_streams; i++) {
            int m = check_stream_spec(&view.container, view.stream(i), spec.rest);
            if (m < 0)
                return m;
            // The first matching stream supplies the tags, whereas a destination specifier applies
            // to each stream it matches.
            if (m > 0) {
                *out = ctx->streams[i]->metadata;
                return 0;
            }
        }
        log_message(nullptr, LOG_FATAL, "Stream specifier %s does not match  any streams.\n",
                    spec.rest);
        return -EINVAL;
    }
    Dictionary **m = indexed_metadata(ctx, spec, "source");
    if (!m)
        return -EINVAL;
    *out = *m;
    return 0;
}

int copy_into_destination(OutputFile *of, const MetadataSpec &dst, const Dictionary *src)
{
    if (dst.type == 'g')
        return dict_copy(&of->ctx->metadata, src, DICT_DONT_OVERWRITE);
    if (dst.type == 's') {
        ContainerSpecView view(of->ctx);
        for (int i = 0; i < view.container.nb_streams; i++) {
            int m = check_stream_spec(&view.container, view.stream(i), dst.rest);
            if (m < 0)
                return m;
            if (m > 0) {
                int ret = dict_copy(&of->ctx->streams[i]->metadata, src, DICT_DONT_OVERWRITE);
                if (ret < 0)
                    return ret;
            }
        }
        // A destination specifier that matches no stream is not an error, unlike a source
        // specifier.
        return 0;
    }
    Dictionary **m = indexed_metadata(of->ctx, dst, "destination");
    return m ? dict_copy(m, src, DICT_DONT_OVERWRITE) : -EINVAL;
}

// A 'p' map sets no mark, as there is no automatic copy of program metadata to replace.
void mark_manual(ManualMarks *marks, char type)
{
    marks->global |= type == 'g';
    marks->streams |= type == 's';
    marks->chapters |= type == 'c';
}

int apply_metadata_map(OutputFile *of, const SpecifierValue &sv, const OfInputs *inputs,
                       ManualMarks *marks)
{
    MetadataSpec dst, src;
    int ret = parse_metadata_spec(sv.specifier ? sv.specifier : "", &dst);
    if (ret < 0)
        return ret;
    char *end;
    // The value is a file index, optionally followed by ',' and a source specifier: "1,s:0" reads
    // from the first stream of input 1, and plain "1" from its global metadata.
    long file = strtol(sv.u.str, &end, 0);
    const char *src_text = *end == ',' ? end + 1 : "";
    if ((ret = parse_metadata_spec(src_text, &src)) < 0)
        return ret;
    if (file >= inputs->nb_files) {
        log_message(nullptr, LOG_FATAL,
                    "Invalid input file index %ld while processing metadata maps\n", file);
        return -EINVAL;
    }
    // Marks are set before the test for a negative index, so a map from file -1 copies nothing but
    // still turns off the automatic copy of the levels it names.
    mark_manual(marks, dst.type);
    mark_manual(marks, src.type);
    if (file < 0 || !inputs->files[file].ctx)
        return 0;
    const Dictionary *from = nullptr;
    if ((ret = source_metadata(inputs->files[file].ctx, src, &from)) < 0)
        return ret;
    return copy_into_destination(of, dst, from);
}

int copy_chapters(OutputFile *of, const OfInputFile &in, bool copy_metadata)
{
    const FormatContext *is = in.ctx;
    int64_t start = of->start_time == NOPTS ? 0 : of->start_time;
    for (unsigned i = 0; i < is->chapter_count; i++) {
        const Chapter *ic = is->chapters[i];
        // The output's start on the input's own clock, in chapter units. With a start of 10 s, no
        // offset and a 1/1000 time base, o is 10000; a 20 s recording time makes r 20000. A
        // chapter from 5000 to 15000 then becomes 0 to 5000, and one from 25000 to 40000 becomes
        // 15000 to 20000.
        int64_t o = rescale_q(ts_sub_sat(start, in.ts_offset), TIME_BASE_Q, ic->time_base);
        int64_t r = of->recording_time == INT64_MAX
                        ? INT64_MAX
                        : rescale_q(of->recording_time, TIME_BASE_Q, ic->time_base);
        if (ic->end < o)
            continue;
        // The first chapter that starts past the window ends the loop, which relies on chapters
        // being in order of start time. The sum is taken in 128 bits because o + r may not fit in
        // 64.
        if (r != INT64_MAX && static_cast<__int128>(ic->start) > static_cast<__int128>(o) + r)
            break;
        int64_t s = ts_sub_sat(ic->start, o) < 0 ? 0 : ts_sub_sat(ic->start, o);
        int64_t e = ts_sub_sat(ic->end, o);
        if (r < e)
            e = r;
        Chapter *oc = new_chapter(of->ctx, ic->id, ic->time_base, s, e, nullptr);
        if (!oc)
            return -ENOMEM;
        // False when a manual map named chapters; the chapters themselves are still created.
        if (copy_metadata) {
            int ret = dict_copy(&oc->metadata, ic->metadata, 0);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

int map_chapters(OutputFile *of, FileOptions *o, const OfInputs *inputs, bool copy_metadata)
{
    // A negative index from the options copies no chapters, and so does the automatic choice when
    // no input has any.
    int idx = o->chapters_input_file;
    if (idx == kChaptersFromFirstInput) {
        idx = -1;
        for (int i = 0; i < inputs->nb_files; i++)
            if (inputs->files[i].ctx && inputs->files[i].ctx->chapter_count) {
                idx = i;
                break;
            }
    } else if (idx >= inputs->nb_files) {
        log_message(nullptr, LOG_FATAL, "Invalid input file index %d in chapter mapping.\n", idx);
        return -EINVAL;
    }
    if (idx < 0 || !inputs->files[idx].ctx)
        return 0;
    return copy_chapters(of, inputs->files[idx], copy_metadata);
}

void copy_automatic_metadata(OutputFile *of, const OfInputs *inputs, const ManualMarks &marks)
{
    // Global tags come from the first input alone, even when the streams come from others.
    if (!marks.global && inputs->nb_files > 0 && inputs->files[0].ctx) {
        dict_copy(&of->ctx->metadata, inputs->files[0].ctx->metadata, DICT_DONT_OVERWRITE);
        for (const char *key : {"creation_time", "company_name", "product_name", "product_version"})
            dict_set(&of->ctx->metadata, key, nullptr, 0);
        // With a recording time limit the output may be shorter than the input, so the input's
        // duration tag would no longer fit.
        if (of->recording_time != INT64_MAX)
            dict_set(&of->ctx->metadata, "duration", nullptr, 0);
    }
    // A single map that names streams turns this copy off for every stream, not just for those it
    // matched.
    if (marks.streams)
        return;
    for (int i = 0; i < of->nb_streams; i++) {
        OutputStream *ost = of->streams[i];
        // Attachments and streams fed by a complex graph may have no input stream to copy from.
        if (ost->ist && ost->ist->st)
            dict_copy(&ost->st->metadata, ost->ist->st->metadata, DICT_DONT_OVERWRITE);
    }
}

// Example: "title=News:st=0:st=1" as the first program gives number 1, the title "News" and output
// streams 0 and 1. DICT_MULTIKEY keeps the repeated "st" entries apart. A "program_num" entry
// replaces the number derived from the position, and the last one wins.
int add_program(OutputFile *of, const char *spec, int position)
{
    Dictionary *d = nullptr;
    int ret = dict_parse_string(&d, spec, "=", ":", DICT_MULTIKEY);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Error parsing program specification %s\n", spec);
        dict_free(&d);
        return ret;
    }
    int num = position;
    const char *title = nullptr;
    std::vector<int> streams;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(d, e));) {
        int v = 0;
        if (!strcmp(e->key, "title")) {
            // Points into the dictionary, which therefore has to outlive the use of the title
            // below.
            title = e->value;
        } else if (!strcmp(e->key, "program_num") || !strcmp(e->key, "st")) {
            bool is_num = e->key[0] == 'p';
            if (parse_int_exact(e->value, &v) < 0 ||
                (!is_num && (v < 0 || unsigned(v) >= of->ctx->nb_streams))) {
                log_message(nullptr, LOG_FATAL, "Invalid %s %s in program specification %s\n",
                            is_num ? "program number" : "stream index", e->value, spec);
                dict_free(&d);
                return -EINVAL;
            }
            if (is_num)
                num = v;
            else
                streams.push_back(v);
        } else {
            log_message(nullptr, LOG_FATAL, "Unknown program key %s.\n", e->key);
            dict_free(&d);
            return -EINVAL;
        }
    }
    // The program is created after the whole text was checked, so a bad entry adds no program, and
    // "program_num" may come after the "st" entries.
    Program *p = new_program(of->ctx, num);
    if (!p || (title && dict_set(&p->metadata, "title", title, 0) < 0)) {
        dict_free(&d);
        return -ENOMEM;
    }
    for (int st : streams)
        program_add_stream_index(of->ctx, num, unsigned(st));
    dict_free(&d);
    return 0;
}

} // namespace

int copy_metadata_and_programs(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    ManualMarks marks;
    for (int i = 0; i < o->metadata_map.nb_opt; i++) {
        int ret = apply_metadata_map(of, o->metadata_map.opt[i], inputs, &marks);
        if (ret < 0)
            return ret;
    }
    // All maps have been applied by now, so the marks are complete for this step and the next.
    int ret = map_chapters(of, o, inputs, !marks.chapters);
    if (ret < 0)
        return ret;
    copy_automatic_metadata(of, inputs, marks);
    if ((ret = add_stream_groups(of, o, inputs)) < 0)
        return ret;
    // Programs without a number of their own are numbered from 1 in option order.
    for (int i = 0; i < o->program.nb_opt; i++)
        if ((ret = add_program(of, o->program.opt[i].u.str, i + 1)) < 0)
            return ret;
    return 0;
}

} // namespace zm::detail
