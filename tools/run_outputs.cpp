/*
 * Connects a run to its output files through callbacks that all receive the same RunOutputs as an
 * opaque pointer. transcode_outputs builds that record on its stack, binds the SDP writer, the
 * report source and the filter command sink, and then hands control to transcode. During the run,
 * the hooks describe the stream mapping, count the files and write trailers, while
 * report_from_outputs samples the atomic counters of files, streams, encoders and filters. Filter
 * commands are the exception: they walk the global file and graph lists instead of the record.
 */
#include "tools/run_outputs.h"

#include <cerrno>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_desc.h"
#include "format/format_context.h"
#include "tools/encode/encoder.h"
#include "tools/filter/complex_graphs.h"
#include "tools/filter/filtergraph.h"
#include "tools/input/input_file.h"
#include "tools/keys.h"
#include "tools/output/output_file.h"
#include "tools/progress.h"
#include "tools/pipeline/scheduler.h"
#include "tools/output/sdp_output.h"
#include "tools/options/settings.h"
#include "util/dict.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace {

const RunOutputs *outputs_of(void *opaque)
{
    return static_cast<const RunOutputs *>(opaque);
}

const char *attachment_name(const OutputStream *ost)
{
    const DictionaryEntry *e = dict_get(ost->st->metadata, "filename", nullptr, 0);
    return e ? e->value : "?";
}

// Streams without a source are attachments; the others are copied or encoded.
MappingOutput mapping_line(const OutputFile *of, const OutputStream *ost)
{
    MappingOutput m = {};
    m.out_file = of->index;
    m.out_stream = ost->index;
    // The order of the tests matters: a filter without an input stream means a complex graph's
    // output, and only what has neither is an attachment. A filtered stream that does have an
    // input stream is listed as a plain stream mapping. A graph output must have an encoder, as it
    // is read here unchecked.
    if (!ost->ist && ost->filter) {
        m.kind = MappingKind::GRAPH;
        m.graph_output = ost->filter->name;
        m.graph_index = ost->filter->graph->index;
        m.encoder = ost->enc->enc_ctx->codec->name;
        return m;
    }
    if (!ost->ist) {
        m.kind = MappingKind::ATTACHMENT;
        m.attachment = attachment_name(ost);
        return m;
    }
    m.kind = MappingKind::STREAM;
    m.in_file = ost->ist->file_index;
    m.in_stream = ost->ist->index;
    m.copy = ost->enc == nullptr;
    // For a stream copy the codec and coder names stay null from the initialisation above. The
    // decoder name is also null when the input stream has no owner or no decoder.
    if (ost->enc) {
        // The run's outputs see input streams through views owned by the input files.
        const auto *ist = static_cast<const InputStream *>(ost->ist->owner);
        m.in_codec = codec_get_name(ost->ist->st->codecpar->codec_id);
        m.decoder = ist && ist->dec ? ist->dec->name : nullptr;
        const Codec *enc = ost->enc->enc_ctx->codec;
        m.out_codec = codec_get_name(enc->id);
        m.encoder = enc->name;
    }
    return m;
}

void describe_mapping(void *opaque, StreamMapping *map)
{
    const RunOutputs *outs = outputs_of(opaque);
    for (int i = 0; i < outs->nb_files; i++) {
        const OutputFile *of = outs->files[i];
        for (int s = 0; s < of->nb_streams; s++)
            map->outputs.push_back(mapping_line(of, of->streams[s]));
    }
    map->nb_complex_graphs = nb_filtergraphs;
    for (int g = 0; g < nb_filtergraphs; g++) {
        const FilterGraph *fg = filtergraphs[g];
        for (int i = 0; i < fg->nb_inputs; i++) {
            const InputFilter *ifp = fg->inputs[i];
            // Inputs not bound to an input stream have nothing to show on a mapping line and are
            // skipped.
            if (ifp->ist)
                map->graph_inputs.push_back({ifp->ist->file->index, ifp->ist->index,
                                             ifp->ist->dec ? ifp->ist->dec->name : nullptr,
                                             ifp->name.c_str(), g});
        }
    }
}

int count_output_files(void *opaque)
{
    return outputs_of(opaque)->nb_files;
}

int write_trailer_of(void *opaque, int index)
{
    return of_write_trailer(outputs_of(opaque)->files[index]);
}

} // namespace

RunHooks run_hooks_for_outputs(const RunOutputs *outs)
{
    // The const is dropped only to fit the hooks' untyped pointer; outputs_of puts it back, so the
    // callbacks here never change the record.
    return {const_cast<RunOutputs *>(outs), describe_mapping, count_output_files, write_trailer_of};
}

void report_from_outputs(void *opaque, ReportSnapshot *snap)
{
    const RunOutputs *outs = outputs_of(opaque);
    // Without output files the size keeps its default of -1, which the report prints as N/A.
    if (outs->nb_files > 0)
        snap->total_size = outs->files[0]->filesize.load();
    snap->nb_output_files = outs->nb_files;
    snap->nb_output_dumped = nb_output_dumped.load();
    // Giving the optional a value, even NOPTS, tells print_report to use it instead of the
    // caller's time. It must be set before the loop, which dereferences it.
    snap->muxed_until_us = NOPTS;
    for (int i = 0; i < outs->nb_files; i++) {
        const OutputFile *of = outs->files[i];
        const int64_t until = of->muxed_until_us.load();
        // Keeps the furthest end over all files; NOPTS gives way to the first real time. Files at
        // NOPTS, 4000000 and 2500000 give 4000000.
        if (until != NOPTS && (*snap->muxed_until_us == NOPTS || until > *snap->muxed_until_us))
            snap->muxed_until_us = until;
        for (int s = 0; s < of->nb_streams; s++) {
            const OutputStream *ost = of->streams[s];
            // Zeroed first, so a stream without encoder or filter reports no encoder and no
            // duplicated or dropped frames.
            ReportStream r = {};
            r.file_index = of->index;
            r.index = ost->index;
            r.is_video = ost->type == MEDIA_TYPE_VIDEO;
            r.packets_written = ost->packets_written.load();
            if (ost->enc) {
                r.has_encoder = 1;
                r.quality = ost->enc->quality.load();
            }
            if (ost->filter) {
                const FrameRateControl &frc = ost->filter->frc;
                r.nb_frames_dup = int64_t(frc.nb_dup.load());
                r.nb_frames_drop = int64_t(frc.nb_drop.load());
            }
            snap->streams.push_back(r);
        }
    }
}

namespace {

// Typed commands go to every output stream's simple graph, then to every complex graph.
void send_filter_command(void *, const FilterCommand *cmd, int all)
{
    for (int i = 0; i < nb_output_files; i++)
        for (int j = 0; j < output_files[i]->nb_streams; j++)
            if (FilterGraph *fg = output_files[i]->streams[j]->fg)
                fg_send_command(fg, cmd->time, cmd->target, cmd->command, cmd->arg, all);
    for (int i = 0; i < nb_filtergraphs; i++)
        fg_send_command(filtergraphs[i], cmd->time, cmd->target, cmd->command, cmd->arg, all);
}

} // namespace

int transcode_outputs(Scheduler *sch, OutputFile *const *files, int nb_files)
{
    RunOutputs outs = {files, nb_files};
    RunHooks hooks = run_hooks_for_outputs(&outs);
    // Done before the report source is bound, so this early return leaves no pointer to outs
    // behind in the report.
    if (sdp_filename && set_sdp_filename(sch, sdp_filename) < 0)
        return -ENOMEM;
    set_sdp_writer(sch, print_sdp, &outs);
    set_report_source(report_from_outputs, &outs);
    set_filter_command_sink(send_filter_command, nullptr);
    int ret = transcode(sch, &hooks);
    // The source points at outs on this stack frame, so it has to be unbound before returning,
    // whether or not the run succeeded. A report printed after this has no streams and an unknown
    // size.
    set_report_source(nullptr, nullptr);
    return ret;
}
