// The container summary: heading, metadata, duration line, chapters, programs, stream groups and
// one line per stream.
#include "format/summary/summary.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/format_internal.h"
#include "format/stream_group.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

using zm::detail::stream_internal;

namespace {

constexpr int64_t DURATION_ROUNDING = 5000; // µs, to the nearest hundredth
constexpr int METADATA_PIECE_MAX = 255;
constexpr size_t STREAM_DESCRIPTION_SIZE = 256;
constexpr size_t GROUP_DESCRIPTION_SIZE = 512;
constexpr int64_t DAR_MAX = 1024 * 1024;

struct Disposition {
    int bit;
    const char *text;
};
// Table order is print order, and a stream with several bits set gets several words on its line.
constexpr Disposition DISPOSITION_WORDS[] = {
    {DISPOSITION_DEFAULT, " (default)"},
    {DISPOSITION_DUB, " (dub)"},
    {DISPOSITION_ORIGINAL, " (original)"},
    {DISPOSITION_COMMENT, " (comment)"},
    {DISPOSITION_LYRICS, " (lyrics)"},
    {DISPOSITION_KARAOKE, " (karaoke)"},
    {DISPOSITION_FORCED, " (forced)"},
    {DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
    {DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
    {DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
    {DISPOSITION_ATTACHED_PIC, " (attached pic)"},
    {DISPOSITION_TIMED_THUMBNAILS, " (timed thumbnails)"},
    {DISPOSITION_CAPTIONS, " (captions)"},
    {DISPOSITION_DESCRIPTIONS, " (descriptions)"},
    {DISPOSITION_METADATA, " (metadata)"},
    {DISPOSITION_DEPENDENT, " (dependent)"},
    {DISPOSITION_STILL_IMAGE, " (still image)"},
    {DISPOSITION_NON_DIEGETIC, " (non-diegetic)"},
    {DISPOSITION_MULTILAYER, " (multilayer)"},
};

void print_dispositions(int disposition, int level)
{
    for (const Disposition &d : DISPOSITION_WORDS)
        if (disposition & d.bit)
            log_message(nullptr, level, "%s", d.text);
}

bool is_value_separator(char c)
{
    return c == '\b' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writes a value in pieces split at control characters. A line feed starts a new line with an
// empty key column, so continued text lines up under the first line; a carriage return becomes a
// space; backspace, vertical tab and form feed are dropped. "a\nb" thus takes two aligned lines.
void print_value(const char *value, const char *indent, int level)
{
    const char *p = value;
    while (*p) {
        const size_t len = std::strcspn(p, "\b\n\v\f\r");
        // The cast gives "%.*s" the int it needs. At most 255 bytes of a run are printed, while p
        // still moves past the whole run.
        log_message(nullptr, level, "%.*s",
                    static_cast<int>(std::min<size_t>(len, METADATA_PIECE_MAX)), p);
        p += len;
        if (*p == '\r')
            log_message(nullptr, level, " ");
        if (*p == '\n')
            log_message(nullptr, level, "\n%s  %-16s: ", indent, "");
        // Steps over one separator per round, so adjacent ones are each handled. At the end of the
        // string p must stay on the terminator for the loop to stop.
        if (*p && is_value_separator(*p))
            p++;
    }
}

void dump_dictionary(const Dictionary *m, const char *indent, int level, const char *title)
{
    const int n = dict_count(m);
    if (!m || n == 0)
        return;
    // The language is printed on the stream's own line by dump_stream, so a dictionary holding
    // nothing else would leave a heading with no entries.
    if (n == 1 && dict_get(m, "language", nullptr, 0))
        return;
    log_message(nullptr, level, "%s%s:\n", indent, title);
    for (const DictionaryEntry *e = dict_iterate(m, nullptr); e; e = dict_iterate(m, e)) {
        if (!std::strcmp(e->key, "language"))
            continue;
        log_message(nullptr, level, "%s  %-16s: ", indent, e->key);
        print_value(e->value, indent, level);
        log_message(nullptr, level, "\n");
    }
}

void dump_metadata(const Dictionary *m, const char *indent, int level = LOG_INFO)
{
    dump_dictionary(m, indent, level, "Metadata");
}

// Picks the shortest fitting form from the rate in rounded hundredths. 29.97 gives 2997 and keeps
// two decimals; 25 gives 2500 and prints whole; 90000 gives a multiple of 100000 and prints as
// "90k"; 0.001 rounds to 0 and prints with four decimals.
void print_rate(double d, const char *suffix, int level)
{
    const float scaled = static_cast<float>(d * 100);
    // lrintf has no defined result for infinities, NaN or values outside long, so these take 0 and
    // go to the four-decimal form.
    const long v = std::isfinite(scaled) && std::fabs(scaled) < 9e18f ? std::lrintf(scaled) : 0;
    if (!v)
        log_message(nullptr, level, "%1.4f %s", d, suffix);
    else if (v % 100)
        log_message(nullptr, level, "%3.2f %s", d, suffix);
    else if (v % (100 * 1000))
        log_message(nullptr, level, "%1.0f %s", d, suffix);
    else
        log_message(nullptr, level, "%1.0fk %s", d / 1000, suffix);
}

struct CodecContextDeleter {
    // The free function wants the address of a pointer, and the by-value parameter supplies one.
    void operator()(CodecContext *c) const { codec_context_free(&c); }
};
using CodecContextPtr = std::unique_ptr<CodecContext, CodecContextDeleter>;

// A codec context describing the stream, with what the analysis context knows on top.
CodecContextPtr describing_context(const FormatContext *ic, const Stream *st)
{
    // Returns null on a failed allocation or copy, and callers then print nothing for the stream.
    // The analysis fields are applied after the parameters, so that the copy cannot overwrite
    // them.
    CodecContextPtr c(codec_context_alloc(nullptr));
    if (!c || codec_parameters_to_context(c.get(), st->codecpar) < 0)
        return nullptr;
    if (const CodecContext *a = stream_internal(st)->avctx) {
        c->codec = a->codec;
        c->qmin = a->qmin;
        c->qmax = a->qmax;
        c->coded_width = a->coded_width;
        c->coded_height = a->coded_height;
    }
    if (ic->dump_separator) {
        // The context gets its own duplicate, not the format context's pointer, since the two have
        // separate lifetimes. Duplicating comes before freeing, so a failed copy leaves the old
        // separator in place for the deleter.
        char *sep = mem_strdup(ic->dump_separator);
        if (!sep)
            return nullptr;
        mem_free(c->dump_separator);
        c->dump_separator = sep;
    }
    c->time_base = st->time_base;
    return c;
}

// Both parts must be non-zero: a zero denominator has no value, and print_video_rates divides by
// the time base.
bool rate_set(Rational r)
{
    return r.num && r.den;
}

// Each suffix carries a comma only if another rate follows. With all three set, the result reads
// like "25 fps, 25 tbr, 90k tbn", the last being the inverse of a 1/90000 time base.
void print_video_rates(const CodecContext *c, const Stream *st, int level)
{
    const bool fps = rate_set(st->avg_frame_rate);
    const bool tbr = rate_set(st->r_frame_rate);
    const bool tbn = rate_set(st->time_base);
    if (!fps && !tbr && !tbn)
        return;
    log_message(nullptr, level, "%s", c->dump_separator ? c->dump_separator : ", ");
    if (fps)
        print_rate(rational_to_double(st->avg_frame_rate), tbr || tbn ? "fps, " : "fps", level);
    if (tbr)
        print_rate(rational_to_double(st->r_frame_rate), tbn ? "tbr, " : "tbr", level);
    if (tbn)
        print_rate(1 / rational_to_double(st->time_base), "tbn", level);
}

// Builds one stream line from many log calls without a break, then prints metadata and side data
// below it. The context comes first, so a failure there leaves no half-written line.
void dump_stream(const FormatContext *ic, unsigned i, int index, bool in_group, int level)
{
    const Stream *st = ic->streams[i];
    const CodecContextPtr c = describing_context(ic, st);
    if (!c)
        return;
    char desc[STREAM_DESCRIPTION_SIZE];
    // An output format makes the description use encoder details, such as the quantiser range and
    // pass numbers.
    codec_description(desc, sizeof desc, c.get(), ic->oformat != nullptr);
    const int flags = ic->iformat ? ic->iformat->flags : ic->oformat ? ic->oformat->flags : 0;
    log_message(nullptr, level, "%s  Stream #%d:%u", in_group ? "  " : "", index, i);
    if (flags & FORMAT_SHOW_IDS)
        log_message(nullptr, level, "[0x%x]", st->id);
    // Goes straight after the stream number, which is why dump_dictionary skips this key.
    if (const DictionaryEntry *lang = dict_get(st->metadata, "language", nullptr, 0))
        log_message(nullptr, level, "(%s)", lang->value);
    // Stays at debug level whatever level the caller asked for.
    log_message(nullptr, LOG_DEBUG, ", %d, %d/%d", stream_internal(st)->analysed_packets,
                st->time_base.num, st->time_base.den);
    log_message(nullptr, level, ": %s", desc);
    const Rational sar = st->sample_aspect_ratio;
    // Printed when the stream's own ratio differs from the one in its codec parameters; repeating
    // an equal ratio would add nothing.
    if (sar.num && rational_cmp(sar, st->codecpar->sample_aspect_ratio)) {
        int dar_num = 0, dar_den = 0;
        rational_reduce(&dar_num, &dar_den, int64_t{st->codecpar->width} * sar.num,
                        int64_t{st->codecpar->height} * sar.den, DAR_MAX);
        log_message(nullptr, level, ", SAR %d:%d DAR %d:%d", sar.num, sar.den, dar_num, dar_den);
    }
    if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO)
        print_video_rates(c.get(), st, level);
    // A start of zero is the usual case and is not shown. The time base test avoids scaling by an
    // undefined value.
    if (st->start_time != NOPTS && st->start_time != 0 && rate_set(st->time_base))
        log_message(nullptr, level, ", start %.6f",
                    static_cast<double>(st->start_time) * rational_to_double(st->time_base));
    print_dispositions(st->disposition, level);
    log_message(nullptr, level, "\n");
    const char *indent = in_group ? "      " : "    ";
    dump_metadata(st->metadata, indent, level);
    zm::detail::dump_side_data(st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data,
                               indent, level, st->codecpar->width, st->codecpar->height,
                               st->avg_frame_rate);
}

void print_duration_line(const FormatContext *ic)
{
    log_message(nullptr, LOG_INFO, "  Duration: ");
    if (ic->duration == NOPTS) {
        log_message(nullptr, LOG_INFO, "N/A");
    } else {
        int64_t d = ic->duration;
        // Adds half a hundredth so that the later truncation rounds: 61.237 s becomes 61.242 s and
        // prints as 00:01:01.24. Close to INT64_MAX the addition would overflow, so it is left out
        // there.
        if (d <= INT64_MAX - DURATION_ROUNDING)
            d += DURATION_ROUNDING;
        const bool negative = d < 0;
        // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, which has
        // no positive int64_t counterpart.
        const uint64_t ad = negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
        const uint64_t secs = ad / TIME_BASE;
        const uint64_t us = ad % TIME_BASE;
        log_message(nullptr, LOG_INFO, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%02" PRIu64,
                    negative ? "-" : "", secs / 3600, secs / 60 % 60, secs % 60,
                    100 * us / TIME_BASE);
    }
    if (ic->start_time != NOPTS) {
        const int64_t t = ic->start_time;
        // Same unsigned negation as for the duration. The sign is printed separately, so a start
        // between -1 and 0 seconds keeps its minus.
        const uint64_t at = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
        // Whole seconds in 64 bits: a start beyond 68 years must not wrap.
        log_message(nullptr, LOG_INFO, ", start: %s%" PRIu64 ".%06d", t < 0 ? "-" : "",
                    at / TIME_BASE, static_cast<int>(at % TIME_BASE));
    }
    log_message(nullptr, LOG_INFO, ", bitrate: ");
    // Zero stands for an unknown rate.
    if (ic->bit_rate)
        log_message(nullptr, LOG_INFO, "%" PRId64 " kb/s", ic->bit_rate / 1000);
    else
        log_message(nullptr, LOG_INFO, "N/A");
    log_message(nullptr, LOG_INFO, "\n");
}

void print_chapters(const FormatContext *ic, int index)
{
    if (!ic->chapter_count)
        return;
    log_message(nullptr, LOG_INFO, "  Chapters:\n");
    for (unsigned i = 0; i < ic->chapter_count; i++) {
        const Chapter *ch = ic->chapters[i];
        // Each chapter has its own time base, so the factor to seconds is worked out per chapter.
        const double tb = rational_to_double(ch->time_base);
        log_message(nullptr, LOG_INFO, "    Chapter #%d:%u: ", index, i);
        log_message(nullptr, LOG_INFO, "start %f, ", static_cast<double>(ch->start) * tb);
        log_message(nullptr, LOG_INFO, "end %f\n", static_cast<double>(ch->end) * tb);
        dump_metadata(ch->metadata, "      ");
    }
}

void print_programs(const FormatContext *ic, int index, bool *printed)
{
    if (!ic->nb_programs)
        return;
    // Counts index entries, not distinct streams, so a stream listed in two programs counts twice.
    // The 64-bit sum cannot wrap in practice.
    uint64_t entries = 0;
    for (unsigned j = 0; j < ic->nb_programs; j++) {
        const Program *p = ic->programs[j];
        const DictionaryEntry *name = dict_get(p->metadata, "name", nullptr, 0);
        log_message(nullptr, LOG_INFO, "  Program %d %s\n", p->id, name ? name->value : "");
        dump_metadata(p->metadata, "    ");
        for (unsigned k = 0; k < p->nb_stream_indexes; k++) {
            const unsigned si = p->stream_index[k];
            // An index outside the stream array would read past both ic->streams and printed.
            if (si >= ic->nb_streams)
                continue;
            dump_stream(ic, si, index, false, LOG_INFO);
            // A stream may appear under several programs; the mark just keeps it out of the final
            // list in dump_format.
            printed[si] = true;
        }
        entries += p->nb_stream_indexes;
    }
    // Fewer entries than streams means that some belong to no program; this line introduces them.
    if (entries < ic->nb_streams)
        log_message(nullptr, LOG_INFO, "  No Program\n");
}

// Finds a stream by pointer identity. The result nb_streams means not found, and callers must test
// for it before indexing.
unsigned stream_position(const FormatContext *ic, const Stream *st)
{
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (ic->streams[i] == st)
            return i;
    return ic->nb_streams;
}

void print_group_stream(const FormatContext *ic, const Stream *st, int index, bool *printed,
                        int level)
{
    const unsigned si = stream_position(ic, st);
    if (si >= ic->nb_streams)
        return;
    dump_stream(ic, si, index, true, level);
    // Marked whatever the level, so a stream sent to the log at verbose is not listed again by
    // dump_format, even if the log hides it.
    printed[si] = true;
}

void print_group_streams(const FormatContext *ic, const StreamGroup *g, int index,
                         bool *printed, int level, bool only_unprinted)
{
    for (unsigned k = 0; k < g->nb_streams; k++) {
        const unsigned si = stream_position(ic, g->streams[k]);
        // With only_unprinted set, streams already shown are skipped; otherwise they are repeated
        // under the group.
        if (si < ic->nb_streams && !(only_unprinted && printed[si]))
            print_group_stream(ic, g->streams[k], index, printed, level);
    }
}

// The description of a stream from its first space on, for a picture of the group's size.
void print_group_description(const FormatContext *ic, const Stream *st, int width, int height,
                             int coded_width, int coded_height)
{
    // Works on a temporary context, so replacing the size here leaves the stream's parameters
    // untouched.
    const CodecContextPtr c = describing_context(ic, st);
    if (!c)
        return;
    c->width = width;
    c->height = height;
    c->coded_width = coded_width;
    c->coded_height = coded_height;
    char desc[GROUP_DESCRIPTION_SIZE];
    codec_description(desc, sizeof desc, c.get(), 0);
    // Cuts the leading media type: "Video: hevc" becomes " hevc", which continues the group
    // heading that is still open on the same line.
    if (const char *space = std::strchr(desc, ' '))
        log_message(nullptr, LOG_INFO, "%s", space);
}

void print_layout(const ChannelLayout *layout)
{
    char text[128];
    if (layout_describe(layout, text, sizeof text) > 0)
        log_message(nullptr, LOG_INFO, " %s", text);
}

// The input format takes precedence; with neither format set there are no flags, so no ids are
// shown.
int format_flags(const FormatContext *ic)
{
    return ic->iformat ? ic->iformat->flags : ic->oformat ? ic->oformat->flags : 0;
}

void print_group_heading(const FormatContext *ic, unsigned gi, int index)
{
    // Leaves the line open, so the caller can add the group's type and description to it.
    log_message(nullptr, LOG_INFO, "  Stream group #%d:%u", index, gi);
    if (format_flags(ic) & FORMAT_SHOW_IDS)
        log_message(nullptr, LOG_INFO, "[0x%" PRIx64 "]", ic->stream_groups[gi]->id);
    log_message(nullptr, LOG_INFO, ":");
}

// Each layer lists the streams, from the first on, that carry its channels.
void dump_audio_element(const FormatContext *ic, const StreamGroup *g, int index, bool *printed)
{
    // The cast relies on dump_stream_group having checked the group type. Null params end the loop
    // before its first round.
    const auto *e = static_cast<const IAMFAudioElement *>(g->params);
    for (unsigned j = 0; e && e->layers && j < e->nb_layers; j++) {
        log_message(nullptr, LOG_INFO, "    Layer %u:", j);
        print_layout(&e->layers[j]->ch_layout);
        log_message(nullptr, LOG_INFO, "\n");
        // Counts down the layer's channels as streams are listed. A 6-channel layer over streams
        // of 2, 2, 1 and 1 channels lists four. Each layer starts again at the first stream, so
        // lower streams recur under higher layers.
        int64_t channels = e->layers[j]->ch_layout.nb_channels;
        for (unsigned k = 0; channels > 0 && k < g->nb_streams; k++) {
            print_group_stream(ic, g->streams[k], index, printed, LOG_VERBOSE);
            channels -= g->streams[k]->codecpar->ch_layout.nb_channels;
        }
    }
}

// The first audio-element group with the given id, or nb_stream_groups.
unsigned audio_element_group(const FormatContext *ic, unsigned id)
{
    for (unsigned i = 0; i < ic->nb_stream_groups; i++) {
        const StreamGroup *o = ic->stream_groups[i];
        if (o->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT && o->id == id)
            return i;
    }
    // One past the last index signals no match, which dump_submix checks before indexing
    // stream_groups.
    return ic->nb_stream_groups;
}

void dump_submix(const FormatContext *ic, const IAMFSubmix &m, int index)
{
    constexpr const char *element_indent = "        ";
    for (unsigned k = 0; m.elements && k < m.nb_elements; k++) {
        // A submix names its elements by id, while the heading shows the group's index, so the id
        // is looked up first. Elements without a matching group are skipped.
        const unsigned gi = audio_element_group(ic, m.elements[k].audio_element_id);
        if (gi == ic->nb_stream_groups)
            continue;
        log_message(nullptr, LOG_INFO, "      IAMF Audio Element #%d:%u", index, gi);
        if (format_flags(ic) & FORMAT_SHOW_IDS)
            log_message(nullptr, LOG_INFO, "[0x%" PRIx64 "]", ic->stream_groups[gi]->id);
        log_message(nullptr, LOG_INFO, "\n");
        dump_dictionary(m.elements[k].annotations, element_indent, LOG_INFO, "Annotations");
    }
    for (unsigned k = 0; m.layouts && k < m.nb_layouts; k++) {
        log_message(nullptr, LOG_INFO, "      Layout #%u:", k);
        const int type = m.layouts[k].type;
        // For the other layout types no channel layout is printed, just the numbered heading.
        if (type == IAMF_LAYOUT_LOUDSPEAKERS || type == IAMF_LAYOUT_BINAURAL)
            print_layout(&m.layouts[k].sound_system);
        log_message(nullptr, LOG_INFO, "\n");
    }
}

void dump_mix_presentation(const FormatContext *ic, const StreamGroup *g, int index)
{
    const auto *p = static_cast<const IAMFMixPresentation *>(g->params);
    // Without params the heading and metadata already printed are all that appears.
    if (!p)
        return;
    dump_dictionary(p->annotations, "    ", LOG_INFO, "Annotations");
    for (unsigned j = 0; p->submixes && j < p->nb_submixes; j++) {
        log_message(nullptr, LOG_INFO, "    Submix %u:\n", j);
        dump_submix(ic, *p->submixes[j], index);
    }
}

void dump_tile_grid(const FormatContext *ic, const StreamGroup *g, int index, bool *printed)
{
    const auto *grid = static_cast<const TileGrid *>(g->params);
    // The first stream supplies the codec details, while the dimensions are those of the assembled
    // grid.
    if (grid && g->nb_streams)
        print_group_description(ic, g->streams[0], grid->width, grid->height, grid->coded_width,
                                grid->coded_height);
    print_dispositions(g->disposition, LOG_INFO);
    log_message(nullptr, LOG_INFO, "\n");
    dump_metadata(g->metadata, "    ");
    if (grid) {
        zm::detail::dump_side_data(grid->coded_side_data, grid->nb_coded_side_data, "    ",
                                   LOG_INFO, grid->width, grid->height, Rational{0, 1});
        for (unsigned i = 0; grid->tiles && i < grid->nb_tiles; i++) {
            // A tile's idx counts within the group, not within the container, so it is checked
            // against the group and then mapped to the container's position.
            const unsigned idx = grid->tiles[i].idx;
            if (idx >= g->nb_streams)
                continue;
            const unsigned si = stream_position(ic, g->streams[idx]);
            // Several tiles can use one stream, and the printed test keeps it from being listed
            // once per tile.
            if (si < ic->nb_streams && !printed[si])
                print_group_stream(ic, g->streams[idx], index, printed, LOG_VERBOSE);
        }
    }
    // Runs after the tiles, so streams used by tiles stay at verbose level and the remaining ones,
    // used by no tile, appear at info level.
    print_group_streams(ic, g, index, printed, LOG_INFO, true);
}

// The base layer's description at the group's size, then every stream of the group.
void dump_layered(const FormatContext *ic, const StreamGroup *g, int index, bool *printed)
{
    const auto *layers = static_cast<const LayeredVideo *>(g->params);
    // The base layer can be told apart only in a pair: if the enhancement is stream 0 the base is
    // 1, otherwise it is 0.
    if (layers && g->nb_streams == 2) {
        const Stream *base = g->streams[layers->enhancement_index == 0 ? 1 : 0];
        print_group_description(ic, base, layers->width, layers->height, layers->width,
                                layers->height);
    }
    log_message(nullptr, LOG_INFO, "\n");
    // Lists all streams of the group, including those a program has already shown.
    print_group_streams(ic, g, index, printed, LOG_VERBOSE, false);
}

// Completes the open heading according to the group's type. Each branch casts params to its own
// structure, so a new type needs its own case and not just a new label on an existing one.
void dump_stream_group(const FormatContext *ic, unsigned gi, int index, bool *printed)
{
    const StreamGroup *g = ic->stream_groups[gi];
    print_group_heading(ic, gi, index);
    switch (g->type) {
    // The two audio types share heading, dispositions and metadata, and part ways only for the
    // body.
    case STREAM_GROUP_IAMF_AUDIO_ELEMENT:
    case STREAM_GROUP_IAMF_MIX_PRESENTATION:
        log_message(nullptr, LOG_INFO, "%s",
                    g->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT ? " IAMF Audio Element:"
                                                               : " IAMF Mix Presentation:");
        print_dispositions(g->disposition, LOG_INFO);
        log_message(nullptr, LOG_INFO, "\n");
        dump_metadata(g->metadata, "    ");
        if (g->type == STREAM_GROUP_IAMF_AUDIO_ELEMENT)
            dump_audio_element(ic, g, index, printed);
        else
            dump_mix_presentation(ic, g, index);
        return;
    case STREAM_GROUP_TILE_GRID:
        log_message(nullptr, LOG_INFO, " Tile Grid:");
        dump_tile_grid(ic, g, index, printed);
        return;
    case STREAM_GROUP_LCEVC:
    case STREAM_GROUP_LAYERED:
        log_message(nullptr, LOG_INFO,
                    " %s:", g->type == STREAM_GROUP_LCEVC ? "LCEVC" : "Dolby Vision");
        dump_layered(ic, g, index, printed);
        return;
    case STREAM_GROUP_TREF:
        log_message(nullptr, LOG_INFO, " Track Reference:\n");
        print_group_streams(ic, g, index, printed, LOG_INFO, false);
        return;
    default: return;
    }
}

} // namespace

// Prints the general parts first, then streams by program, then by group, and last those not yet
// marked. The shared printed array links these steps, so the final loop must stay at the end.
void dump_format(FormatContext *ic, int index, const char *url, int is_output)
{
    if (!ic)
        return;
    std::unique_ptr<bool[]> printed;
    if (ic->nb_streams) {
        // The trailing parentheses set all flags to false. If the allocation fails, the function
        // returns before printing anything. Without streams the array stays null, which is fine
        // because the bounds checks in the helpers then reject each index.
        printed.reset(new (std::nothrow) bool[ic->nb_streams]());
        if (!printed)
            return;
    }
    const char *name =
        is_output ? (ic->oformat ? ic->oformat->name : "") : (ic->iformat ? ic->iformat->name : "");
    log_message(nullptr, LOG_INFO, "%s #%d, %s, %s '%s':\n", is_output ? "Output" : "Input", index,
                name, is_output ? "to" : "from", url ? url : "");
    dump_metadata(ic->metadata, "  ");
    // Duration, start and bit rate are reported for inputs only.
    if (!is_output)
        print_duration_line(ic);
    print_chapters(ic, index);
    print_programs(ic, index, printed.get());
    for (unsigned g = 0; g < ic->nb_stream_groups; g++)
        dump_stream_group(ic, g, index, printed.get());
    // Picks up the streams that neither a program nor a group has shown.
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (!printed[i])
            dump_stream(ic, i, index, false, LOG_INFO);
}
