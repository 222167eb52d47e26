/*
 * Decides which input streams feed an output file and adds an output stream for each. Explicit
 * maps are followed in order, each resolved to a filtergraph output or an input stream and checked
 * before it is added. Automatic mapping instead asks which codec the output format would take for
 * a media type, then ranks video and audio candidates by score, while subtitle and data streams
 * are searched in input order. Both routes end in add_output_stream, and the first negative result
 * stops the mapping, leaving earlier output streams in place.
 */
#include <cerrno>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "tools/filter/complex_graphs.h"
#include "tools/filter/filtergraph.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/settings.h"
#include "tools/options/zembra_opt.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {
namespace {

// Far above real picture areas, so a stream that has delivered packets outranks one that has not:
// 7680x4320 is 33177600, and even with the default bonus it reaches only 38177600.
constexpr int64_t kNewPacketsBonus = 100000000;
// Added to the pixel count, so it can be outweighed. A default 640x360 stream scores 230400 +
// 5000000 = 5230400, which beats 1920x1080 at 2073600 but loses to 3840x2160 at 8294400.
constexpr int64_t kDefaultBonus = 5000000;
// Packs the characters with 'A' in the lowest byte, the byte order the comparison with the muxer's
// tag table relies on.
constexpr uint32_t kAttachedPicTag = 'A' | ('P' << 8) | ('I' << 16) | (uint32_t{'C'} << 24);

bool is_usable(const OfInputStream &ist, int type)
{
    // `st` is tested before `codecpar` is read, so an entry without a stream is skipped rather
    // than dereferenced.
    return !ist.user_discarded && ist.st && ist.st->codecpar->codec_type == type;
}

int64_t common_bonus(const Stream *st)
{
    int64_t score = 0;
    if (st->event_bits & STREAM_EVENT_NEW_PACKETS)
        score += kNewPacketsBonus;
    if (st->disposition & DISPOSITION_DEFAULT)
        score += kDefaultBonus;
    return score;
}

bool is_enhancement_layer(const Stream *st)
{
    const CodecDescriptor *d = codec_descriptor_get(st->codecpar->codec_id);
    return d && (d->props & CODEC_PROP_ENHANCEMENT);
}

const char *guess_url(const OutputFile *of)
{
    // The context's own URL takes precedence; the output file's copy is used when the context has
    // none.
    return of->ctx->url ? of->ctx->url : of->url;
}

// Returns 0 when the format has no codec to offer for `type`, which the callers take as a reason
// to skip that type.
int guessed_codec(const OutputFile *of, int type)
{
    return guess_muxer_codec(of->ctx->oformat, nullptr, guess_url(of), nullptr, type);
}

// The output format's default video codec is asked for a cover-picture tag.
bool attached_picture_mode(const OutputFormat *fmt)
{
    // The format's tag list is a null-terminated array of tables, each ended by an entry with id
    // 0. Without a list or a default video codec there is nothing to look up.
    if (!fmt->codec_tag || !fmt->video_codec)
        return false;
    for (const CodecTagEntry *const *table = fmt->codec_tag; *table; table++)
        for (const CodecTagEntry *e = *table; e->id; e++)
            if (e->id == fmt->video_codec && e->tag == kAttachedPicTag)
                return true;
    return false;
}

// The best candidate so far, either a stream or a tile grid; the pointers borrow from the inputs.
// The score starts at -1 so that a candidate scoring 0, such as video with unknown dimensions, can
// still be chosen.
struct Choice {
    const OfInputStream *ist = nullptr;
    const OfInputGroup *group = nullptr;
    int64_t score = -1;
};

// Finding no candidate is not an error: the output simply gets no stream of this type. Only `ist`
// is looked at, so a caller that may have picked a group must deal with it first.
int add_chosen(OutputFile *of, FileOptions *o, int type, const Choice &c)
{
    if (!c.ist)
        return 0;
    OutputStream *ost;
    return add_output_stream(of, o, type, c.ist, &ost);
}

// Tile grids whose tiles a generated graph joins compete with the file's video streams.
int64_t group_score(const OfInputGroup &g)
{
    // Widened to 64 bits before multiplying, so large grid dimensions cannot overflow int.
    int64_t score = int64_t{g.width} * g.height;
    for (unsigned i = 0; i < g.stg->nb_streams; i++)
        if (g.stg->streams[i]->event_bits & STREAM_EVENT_NEW_PACKETS) {
            score += kNewPacketsBonus;
            // One active tile is enough; adding the bonus per tile would let a grid win by its
            // number of tiles.
            break;
        }
    if (g.stg->disposition & DISPOSITION_DEFAULT)
        score += kDefaultBonus;
    return score;
}

// Considers only groups that are tile grids and have a graph. On equal scores the earlier group
// stays, because the comparison is strict.
Choice best_tile_grid(const OfInputFile &file)
{
    Choice best;
    for (int i = 0; i < file.nb_groups; i++) {
        const OfInputGroup &g = file.groups[i];
        if (!g.has_graph || g.stg->type != STREAM_GROUP_TILE_GRID)
            continue;
        if (int64_t score = group_score(g); score > best.score)
            best = {nullptr, &g, score};
    }
    return best;
}

// Picks one winner in two rounds: the best candidate within each file, then the best among files.
// Ties go to the earlier candidate in both rounds.
int map_auto_video(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    if (!guessed_codec(of, MEDIA_TYPE_VIDEO))
        return 0;
    bool apic_mode = attached_picture_mode(of->ctx->oformat);
    Choice best;
    int best_file = -1;
    for (int f = 0; f < inputs->nb_files; f++) {
        const OfInputFile &file = inputs->files[f];
        // The file's best grid sets the score to beat, so a single stream replaces it only with a
        // strictly higher score.
        Choice file_best = best_tile_grid(file);
        bool file_best_plain_apic = false;
        for (int i = 0; i < file.nb_streams; i++) {
            const OfInputStream &ist = file.streams[i];
            if (!is_usable(ist, MEDIA_TYPE_VIDEO) || is_enhancement_layer(ist.st))
                continue;
            bool apic = ist.st->disposition & DISPOSITION_ATTACHED_PIC;
            int64_t score =
                int64_t{ist.st->codecpar->width} * ist.st->codecpar->height + common_bonus(ist.st);
            // Cover art counts as ordinary video only when the muxer wants cover pictures.
            // Otherwise its score is forced to 1, so it loses to real video of any normal size but
            // can still be used when a file has nothing else.
            bool plain_apic = apic && !apic_mode;
            if (plain_apic)
                score = 1;
            // A cover-picture muxer takes attached pictures only, so ordinary video streams are
            // passed over.
            if (apic_mode && !apic)
                continue;
            if (score > file_best.score) {
                file_best = {&ist, nullptr, score};
                file_best_plain_apic = plain_apic;
            }
        }
        if (!file_best.ist && !file_best.group)
            continue;
        // The default bonus only ranks candidates within one file.
        const int disposition =
            file_best.group ? file_best.group->stg->disposition : file_best.ist->st->disposition;
        // With the bonus removed, a default 640x360 stream drops back to 230400 and loses to
        // 1920x1080 from another file. Plain cover art is exempt because its score of 1 never held
        // the bonus; subtracting it would give -4999999, below the starting -1, and the picture
        // could not be chosen.
        if (!file_best_plain_apic && (disposition & DISPOSITION_DEFAULT))
            file_best.score -= kDefaultBonus;
        if (file_best.score > best.score) {
            best = file_best;
            best_file = f;
        }
    }
    if (best.group) {
        // The joining graph is made once filtergraphs exist; until then nothing could feed the
        // stream, and silently taking one tile instead is not what the user asked for.
        log_message(of, LOG_ERROR,
                    "Stream group #%d:%d needs a filtergraph to join its tiles; filtergraphs "
                    "are not available in this build\n",
                    best_file, best.group->index);
        return -ENOSYS;
    }
    return add_chosen(of, o, MEDIA_TYPE_VIDEO, best);
}

// Uses the same two rounds as video, with the channel count in place of the picture area.
int map_auto_audio(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    if (!guessed_codec(of, MEDIA_TYPE_AUDIO))
        return 0;
    Choice best;
    for (int f = 0; f < inputs->nb_files; f++) {
        const OfInputFile &file = inputs->files[f];
        Choice file_best;
        for (int i = 0; i < file.nb_streams; i++) {
            const OfInputStream &ist = file.streams[i];
            if (!is_usable(ist, MEDIA_TYPE_AUDIO))
                continue;
            // Within a file, default stereo scores 5000002 and beats six channels at 6. Once the
            // bonus is removed for the comparison between files, the same stereo stream counts as
            // 2 and loses.
            int64_t score = ist.st->codecpar->ch_layout.nb_channels + common_bonus(ist.st);
            if (score > file_best.score)
                file_best = {&ist, nullptr, score};
        }
        if (!file_best.ist)
            continue;
        if (file_best.ist->st->disposition & DISPOSITION_DEFAULT)
            file_best.score -= kDefaultBonus;
        if (file_best.score > best.score)
            best = file_best;
    }
    return add_chosen(of, o, MEDIA_TYPE_AUDIO, best);
}

// Text and bitmap subtitles cannot stand in for each other, so both codecs must share one of these
// kinds. A descriptor with no properties says nothing about its kind and is accepted, but a
// missing descriptor is refused.
bool subtitle_kinds_match(int in_id, int out_id)
{
    const CodecDescriptor *in = codec_descriptor_get(in_id);
    const CodecDescriptor *out = codec_descriptor_get(out_id);
    if (!in || !out)
        return false;
    constexpr int kinds = CODEC_PROP_TEXT_SUB | CODEC_PROP_BITMAP_SUB;
    if ((in->props & out->props & kinds) != 0)
        return true;
    return in->props == 0 || out->props == 0;
}

int map_auto_subtitle(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    int out_id = of->ctx->oformat->subtitle_codec;
    bool has_default_encoder = out_id && find_encoder(out_id);
    bool codec_given = last_codec_name_for_type(&o->codec_names, 's') != nullptr;
    // A codec named by the user is enough to go on, even if the format has no default subtitle
    // codec or no encoder exists for it.
    if (!has_default_encoder && !codec_given)
        return 0;
    for (int f = 0; f < inputs->nb_files; f++) {
        const OfInputFile &file = inputs->files[f];
        for (int i = 0; i < file.nb_streams; i++) {
            const OfInputStream &ist = file.streams[i];
            if (!is_usable(ist, MEDIA_TYPE_SUBTITLE))
                continue;
            // The kinds are compared only for the format's default codec; a codec the user named
            // is taken without this check.
            if (!codec_given && !subtitle_kinds_match(ist.st->codecpar->codec_id, out_id))
                return 0;
            OutputStream *ost;
            return add_output_stream(of, o, MEDIA_TYPE_SUBTITLE, &ist, &ost);
        }
    }
    return 0;
}

// Unlike the other automatic mappers, this adds every usable stream that matches, across all
// inputs, and matches on the exact codec id instead of ranking.
int map_auto_data(OutputFile *of, FileOptions *o, const OfInputs *inputs)
{
    int id = guessed_codec(of, MEDIA_TYPE_DATA);
    if (!id)
        return 0;
    for (int f = 0; f < inputs->nb_files; f++) {
        const OfInputFile &file = inputs->files[f];
        for (int i = 0; i < file.nb_streams; i++) {
            const OfInputStream &ist = file.streams[i];
            if (!is_usable(ist, MEDIA_TYPE_DATA) || ist.st->codecpar->codec_id != id)
                continue;
            OutputStream *ost;
            int ret = add_output_stream(of, o, MEDIA_TYPE_DATA, &ist, &ost);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

// Returns null for an index out of range. Negative values need the check because -1 marks an unset
// index in a map.
const OfInputStream *find_input_stream(const OfInputs *inputs, int file, int stream)
{
    if (file < 0 || file >= inputs->nb_files)
        return nullptr;
    const OfInputFile &f = inputs->files[file];
    if (stream < 0 || stream >= f.nb_streams)
        return nullptr;
    return &f.streams[stream];
}

int map_one(OutputFile *of, FileOptions *o, const OfInputs *inputs, const StreamMap &map,
            const DisabledTypes &disabled)
{
    // Labels are resolved first, as such a map may hold -1 for both indexes. The output stream
    // then takes its type from the filter output and has no input stream.
    if (map.linklabel) {
        if (OutputFilter *ofp = fg_find_output(map.linklabel)) {
            log_message(nullptr, LOG_VERBOSE,
                        "Creating output stream from an explicitly mapped complex filtergraph %d, "
                        "output [%s]\n",
                        ofp->graph->index, map.linklabel);
            OutputStream *ost;
            return add_output_stream(of, o, ofp->type, nullptr, &ost, ofp);
        }
        log_message(nullptr, LOG_FATAL,
                    "Output with label '%s' does not exist in any defined filter graph, or was "
                    "already used elsewhere.\n",
                    map.linklabel);
        return -EINVAL;
    }
    const OfInputStream *ist = find_input_stream(inputs, map.file_index, map.stream_index);
    if (!ist || !ist->st) {
        log_message(nullptr, LOG_FATAL, "Invalid input stream #%d:%d\n", map.file_index,
                    map.stream_index);
        return -EINVAL;
    }
    if (ist->user_discarded) {
        log_message(nullptr, LOG_FATAL, "Stream #%d:%d is disabled and cannot be mapped.\n",
                    map.file_index, map.stream_index);
        return -EINVAL;
    }
    int type = ist->st->codecpar->codec_type;
    // The range test comes first because `type` indexes the array of disabled types. A disabled
    // type drops the map without an error, except for attachments, which go on when mapped
    // explicitly.
    if (type >= 0 && type < MEDIA_TYPE_NB && type != MEDIA_TYPE_ATTACHMENT && disabled.type[type])
        return 0;
    bool known = type >= 0 && type < MEDIA_TYPE_NB;
    // Copying wins if both options are set, since the ignore option is looked at only inside this
    // branch. With neither set, the map fails.
    if (!known && !copy_unknown_streams) {
        log_message(nullptr, ignore_unknown_streams ? LOG_WARNING : LOG_FATAL,
                    "Cannot map stream #%d:%d - unsupported type.\n", map.file_index,
                    map.stream_index);
        if (ignore_unknown_streams)
            return 0;
        log_message(nullptr, LOG_FATAL,
                    "If you want unsupported types ignored instead of failing, please use the "
                    "-ignore_unknown option\nIf you want them copied, please use -copy_unknown\n");
        return -EINVAL;
    }
    // Views apply to video only, so the map is refused here before an output stream is created for
    // it.
    if (map.vs.type != VIEW_SPECIFIER_TYPE_NONE && type != MEDIA_TYPE_VIDEO) {
        const char *name = media_type_string(type);
        log_message(nullptr, LOG_ERROR, "View specifier given for mapping a %s input stream\n",
                    name ? name : "unknown");
        return -EINVAL;
    }
    OutputStream *ost;
    return add_output_stream(of, o, type, ist, &ost);
}

} // namespace

// Output streams are created in map order. Maps that are disabled or dropped add nothing and still
// count as success, so a return of 0 does not prove that a stream was added.
int map_explicit(OutputFile *of, FileOptions *o, const OfInputs *inputs,
                 const DisabledTypes &disabled)
{
    log_message(nullptr, LOG_VERBOSE, "Adding streams from explicit maps...\n");
    for (int i = 0; i < o->maps.nb_maps; i++) {
        const StreamMap &map = o->maps.maps[i];
        if (map.disabled)
            continue;
        int ret = map_one(of, o, inputs, map, disabled);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int map_auto(OutputFile *of, FileOptions *o, const OfInputs *inputs, const DisabledTypes &disabled)
{
    log_message(nullptr, LOG_VERBOSE, "No explicit maps, mapping streams automatically...\n");
    struct Mapper {
        int type;
        int (*run)(OutputFile *, FileOptions *, const OfInputs *);
    };
    // The mappers run in table order, which also sets the order in which output streams of
    // different types are added.
    static constexpr Mapper mappers[] = {
        {MEDIA_TYPE_VIDEO, map_auto_video},
        {MEDIA_TYPE_AUDIO, map_auto_audio},
        {MEDIA_TYPE_DATA, map_auto_data},
        {MEDIA_TYPE_SUBTITLE, map_auto_subtitle},
    };
    for (const Mapper &m : mappers) {
        // Skipping here keeps the mapper from running at all, so a disabled type cannot raise an
        // error either.
        if (disabled.type[m.type])
            continue;
        int ret = m.run(of, o, inputs);
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace zm::detail
