/*
 * Keeps the global list of complex filtergraphs and connects their inputs to other graphs'
 * outputs, loopback decoders or input file streams. fg_create_complex_hook appends one graph per
 * description; fg_bind_complex_hook later runs over the whole list, first promising free outputs
 * to inputs, then rejecting outputs nobody takes, then binding the inputs. Outputs meant for
 * anything other than a graph input must therefore be bound before that hook runs, and
 * fg_find_output looks up such unbound outputs by label. fg_free_all releases the graphs and the
 * list.
 */
#include "tools/filter/complex_graphs.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/cli/stream_specifier.h"
#include "tools/decode/decoder.h"
#include "tools/decode/loopback_decoder.h"
#include "tools/filter/filtergraph.h"
#include "tools/output/stream_map.h"
#include "tools/input/input_file.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"

// Growing the list may move this array, but not the graphs it points to; a graph's position here
// is the index given to fg_create_complex.
FilterGraph **filtergraphs = nullptr;
int nb_filtergraphs = 0;

namespace {

// A labelled input: "file index" optionally followed by ":" and a stream specifier.
int bind_labelled(FilterGraph *fg, InputFilter *ifp)
{
    // For "1:a:0" strtol stops at the colon, giving file 1 and the specifier "a:0". A plain "1"
    // leaves an empty specifier, which accepts the first stream of a fitting type, while "1x" is
    // refused below. Base 0 also allows hexadecimal and octal indexes.
    const char *label = ifp->label.c_str();
    char *end = nullptr;
    const long file = strtol(label, &end, 0);
    // No digits at all leaves end at the label's start; that case is logged as index -1, since
    // strtol's 0 would look like a real file.
    if (end == label || file < 0 || file >= nb_input_files) {
        log_message(fg, LOG_FATAL, "Invalid file index %ld in filtergraph description %s.\n",
                    end == label ? -1L : file, fg->desc);
        return -EINVAL;
    }
    const char *spec = *end == ':' ? end + 1 : end;
    if (*end && *end != ':') {
        log_message(fg, LOG_ERROR, "Invalid stream specifier: %s\n", end);
        return -EINVAL;
    }
    InputFile *f = input_files[file];
    for (int i = 0; i < f->nb_streams; i++) {
        InputStream *ist = f->streams[i];
        const int type = ist->par->codec_type;
        // Subtitle streams may also feed a video input, so a label such as "0:s" can match one.
        const bool subtitles = type == MEDIA_TYPE_SUBTITLE && ifp->type == MEDIA_TYPE_VIDEO;
        if ((type != ifp->type && !subtitles) || ist->user_discard == DISCARD_ALL)
            continue;
        const StreamSpecContainer *c = &f->view.streams;
        // A negative result is a malformed specifier and ends the search, zero is no match, and
        // positive is a match. The first match decides the outcome, even if binding it fails.
        const int m = spec[0] ? check_stream_spec(c, &c->streams[i], spec) : 1;
        if (m < 0) {
            log_message(fg, LOG_ERROR, "Invalid stream specifier: %s\n", spec);
            return m;
        }
        if (!m)
            continue;
        log_message(fg, LOG_VERBOSE, "Binding input with label '%s' to input stream %d:%d\n",
                    label, f->index, ist->index);
        int ret = ifilter_bind_ist(ifp, ist);
        if (ret < 0)
            log_message(fg, LOG_ERROR,
                        "Error binding an input stream to complex filtergraph input %s.\n", label);
        return ret;
    }
    log_message(fg, LOG_FATAL,
                "Stream specifier '%s' in filtergraph description %s matches no streams.\n", spec,
                fg->desc);
    return -EINVAL;
}

// "dec:N" optionally followed by a view specifier: the output of loopback decoder N.
int bind_decoder(FilterGraph *fg, InputFilter *ifp)
{
    // The caller has already checked the four-character "dec:" prefix. For "dec:0" the index is 0,
    // and whatever follows the digits is left to the view specifier parser.
    const char *p = ifp->label.c_str() + 4;
    char *end = nullptr;
    const long idx = strtol(p, &end, 10);
    if (end == p || idx < 0 || idx >= nb_loopback_decoders) {
        log_message(fg, LOG_ERROR, "Invalid decoder index %ld in filtergraph description %s\n",
                    end == p ? -1L : idx, fg->desc);
        return -EINVAL;
    }
    const char *view_text = end;
    ViewSpecifier vs = {};
    int ret = parse_view_specifier(&view_text, &vs);
    if (ret < 0)
        return ret;
    Decoder *dec = loopback_decoders[idx];
    // Checked before dec_filter_add, so a type mismatch does not touch the decoder.
    if (dec->type != ifp->type) {
        log_message(fg, LOG_ERROR, "Tried to connect %s decoder to %s filtergraph input\n",
                    media_type_string(dec->type), media_type_string(ifp->type));
        return -EINVAL;
    }
    SchedulerNode src;
    char name[32];
    ret = dec_filter_add(dec, vs.type == VIEW_SPECIFIER_TYPE_NONE ? nullptr : &vs, &src, name,
                         sizeof name);
    if (ret >= 0)
        ret = ifilter_bind_source(ifp, src, name);
    if (ret < 0)
        log_message(fg, LOG_ERROR, "Error binding a decoder to filtergraph input %s\n",
                    ifp->label.c_str());
    return ret;
}

// Takes the first stream, in file order and then stream order, whose type equals the input's and
// whose discard is nonzero. Unlike a labelled input, an unlabelled video input does not accept
// subtitles.
int bind_unlabelled(FilterGraph *fg, InputFilter *ifp)
{
    for (int i = 0; i < nb_input_files; i++) {
        InputFile *f = input_files[i];
        for (int j = 0; j < f->nb_streams; j++) {
            InputStream *ist = f->streams[j];
            if (ist->par->codec_type != ifp->type || !ist->discard ||
                ist->user_discard == DISCARD_ALL)
                continue;
            log_message(fg, LOG_VERBOSE, "Binding unlabeled input %d to input stream %d:%d\n",
                        ifp->index, f->index, ist->index);
            return ifilter_bind_ist(ifp, ist);
        }
    }
    log_message(fg, LOG_FATAL,
                "Cannot find an unused %s input stream to feed the unlabeled input pad %s.\n",
                media_type_string(ifp->type), ifp->label.c_str());
    return -EINVAL;
}

// The first unbound, unpromised output of another complex graph that input `ifp` can take: one
// with its label, or any for an unlabeled input.
OutputFilter *other_graph_output(const InputFilter *ifp)
{
    for (int i = 0; i < nb_filtergraphs; i++) {
        // A graph's own outputs are skipped, so it is not connected to itself here.
        if (filtergraphs[i] == ifp->graph)
            continue;
        for (int j = 0; j < filtergraphs[i]->nb_outputs; j++) {
            OutputFilter *ofp = filtergraphs[i]->outputs[j];
            if (ofp->bound || ofp->claimed || (!ifp->label.empty() && ofp->label != ifp->label))
                continue;
            return ofp;
        }
    }
    return nullptr;
}

// A label naming an output that is already taken: clearer than reading it as a file index.
bool label_already_taken(const InputFilter *ifp)
{
    // Without this, an empty label would equal that of any unlabelled output.
    if (ifp->label.empty())
        return false;
    for (int i = 0; i < nb_filtergraphs; i++)
        for (int j = 0; j < filtergraphs[i]->nb_outputs; j++)
            if (filtergraphs[i] != ifp->graph && filtergraphs[i]->outputs[j]->label == ifp->label)
                return true;
    return false;
}

int bind_to_graph_output(FilterGraph *fg, InputFilter *ifp, OutputFilter *ofp)
{
    if (ifp->label.empty())
        log_message(fg, LOG_VERBOSE, "Binding unlabeled filtergraph input to filtergraph output %d:%d\n",
                    ofp->graph->index, ofp->index);
    else
        log_message(fg, LOG_VERBOSE, "Binding input with label '%s' to filtergraph output %d:%d\n",
                    ifp->label.c_str(), ofp->graph->index, ofp->index);
    int ret = ofilter_bind_ifilter(ofp, ifp);
    if (ret >= 0)
        return ret;
    if (ifp->label.empty())
        log_message(fg, LOG_ERROR, "Error binding filtergraph input %d:%d\n", fg->index,
                    ifp->index);
    else
        log_message(fg, LOG_ERROR, "Error binding filtergraph input %s\n", ifp->label.c_str());
    return ret;
}

// The order of the tests sets the precedence: a promised graph output wins over input files, so an
// unlabelled input falls back to a file stream only when no other graph had a free output.
int bind_complex_input(FilterGraph *fg, InputFilter *ifp)
{
    if (!ifp->label.compare(0, 4, "dec:"))
        return bind_decoder(fg, ifp);
    if (ifp->feed)
        return bind_to_graph_output(fg, ifp, ifp->feed);
    if (ifp->label.empty())
        return bind_unlabelled(fg, ifp);
    // An output with this label that was still free would have become the feed in the first pass,
    // so a match here is bound or promised to another input. If two inputs in later graphs both
    // ask for "a", the first gets it and the second ends here.
    if (label_already_taken(ifp)) {
        log_message(fg, LOG_FATAL,
                    "Filtergraph output with label '%s' is already used elsewhere; an output "
                    "feeds one input only.\n",
                    ifp->label.c_str());
        return -EINVAL;
    }
    return bind_labelled(fg, ifp);
}

} // namespace

int fg_create_complex_hook(void *, Scheduler *sch, const char *desc)
{
    auto *grown = static_cast<FilterGraph **>(
        mem_realloc_array(filtergraphs, size_t(nb_filtergraphs) + 1, sizeof(*filtergraphs)));
    if (!grown)
        return -ENOMEM;
    // Stored before the graph is created, because the old array may be gone even if creation
    // fails. The count grows only on success, so a failed attempt leaves a spare slot that is not
    // read.
    filtergraphs = grown;
    FilterGraph *fg = nullptr;
    int ret = fg_create_complex(&fg, desc, sch, nb_filtergraphs);
    if (ret < 0) {
        fg_free(&fg);
        return ret;
    }
    filtergraphs[nb_filtergraphs++] = fg;
    return 0;
}

// The passes cannot be merged: the check for unconnected outputs needs all promises made, and it
// comes before any binding done here.
int fg_bind_complex_hook(void *, Scheduler *)
{
    // Outputs that other graphs will take are not unconnected.
    for (int i = 0; i < nb_filtergraphs; i++)
        for (int j = 0; j < filtergraphs[i]->nb_inputs; j++) {
            InputFilter *ifp = filtergraphs[i]->inputs[j];
            if (ifp->bound || !ifp->label.compare(0, 4, "dec:"))
                continue;
            // Claimed at once, because bound does not change during this pass and the next input
            // would otherwise be offered the same output.
            if ((ifp->feed = other_graph_output(ifp)))
                ifp->feed->claimed = 1;
        }
    for (int i = nb_filtergraphs - 1; i >= 0; i--) {
        FilterGraph *fg = filtergraphs[i];
        for (int j = 0; j < fg->nb_outputs; j++) {
            OutputFilter *ofp = fg->outputs[j];
            if (ofp->bound || ofp->claimed)
                continue;
            log_message(fg, LOG_FATAL, "Filter '%s' has output %d (%s) unconnected\n", ofp->name,
                        j, ofp->label.empty() ? "unlabeled" : ofp->label.c_str());
            return -EINVAL;
        }
    }
    for (int i = 0; i < nb_filtergraphs; i++) {
        FilterGraph *fg = filtergraphs[i];
        for (int j = 0; j < fg->nb_inputs; j++) {
            InputFilter *ifp = fg->inputs[j];
            if (ifp->bound)
                continue;
            int ret = bind_complex_input(fg, ifp);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

OutputFilter *fg_find_output(const char *label)
{
    for (int i = 0; i < nb_filtergraphs; i++)
        for (int j = 0; j < filtergraphs[i]->nb_outputs; j++) {
            OutputFilter *ofp = filtergraphs[i]->outputs[j];
            // A null label asks for the first unbound output that has no label. Bound outputs are
            // passed over, so the result depends on what has been bound so far.
            if (!ofp->bound && (label ? ofp->label == label : ofp->label.empty()))
                return ofp;
        }
    return nullptr;
}

void fg_free_all()
{
    for (int i = 0; i < nb_filtergraphs; i++)
        fg_free(&filtergraphs[i]);
    // The graphs go first, since the array holds the pointers to them; the zero count then makes
    // later loops over the list do nothing.
    mem_freep(&filtergraphs);
    nb_filtergraphs = 0;
}
