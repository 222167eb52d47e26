/*
 * Turns a textual description into filters in a graph, in stages: the text becomes a segment of
 * chains of parsed filters, which are then created, given options, initialised and linked. A
 * parsed filter carries its state from stage to stage, its name until it is created and its
 * options until they are consumed. Pads that find no partner become OpenPad lists, which the parse
 * functions return, join to the caller's lists or drop. A segment owns only the parsed data; the
 * filters made from it belong to the graph and outlive it.
 */
#include "filter/graph_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/token.h"

namespace {

constexpr const char *WHITESPACES = " \n\t\r";

// Grows by one element. On failure the old array stays valid and the item is still the caller's to
// free.
template <class T> int append(T ***arr, unsigned *n, T *item)
{
    T **grown = static_cast<T **>(mem_realloc_array(*arr, *n + 1, sizeof(T *)));
    if (!grown)
        return -ENOMEM;
    *arr = grown;
    (*arr)[(*n)++] = item;
    return 0;
}

void free_labels(char **labels, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        mem_free(labels[i]);
    mem_free(labels);
}

// Leaves p->filter alone, since the graph owns it. Half-built entries are fine too, because the
// struct starts zeroed.
void free_parsed_filter(ParsedFilter *p)
{
    if (!p)
        return;
    mem_free(p->filter_name);
    mem_free(p->instance_name);
    dict_free(&p->opts);
    free_labels(p->inputs, p->nb_inputs);
    free_labels(p->outputs, p->nb_outputs);
    mem_free(p);
}

void free_chain(ParsedChain *c)
{
    for (unsigned i = 0; i < c->nb_filters; i++)
        free_parsed_filter(c->filters[i]);
    mem_free(c->filters);
    mem_free(c);
}

// Reads any number of bracketed labels: from "[a] [b]scale" it collects a and b and stops at
// "scale". Without a leading '[' it succeeds and reads nothing. On an error, labels already read
// stay in the array for the caller to free.
int parse_labels(void *log_ctx, const char **buf, char ***labels, unsigned *nb)
{
    while (**buf == '[') {
        const char *start = *buf;
        (*buf)++;
        char *name = get_token(buf, "]");
        if (!name)
            return -ENOMEM;
        if (!name[0]) {
            log_message(log_ctx, LOG_ERROR, "Bad (empty?) label found in the following: \"%s\".\n", start);
            mem_free(name);
            return -EINVAL;
        }
        // The token can also end with the text, so the closing bracket has to be checked.
        if (**buf != ']') {
            log_message(log_ctx, LOG_ERROR, "Mismatched '[' found in the following: \"%s\".\n", start);
            mem_free(name);
            return -EINVAL;
        }
        (*buf)++;
        if (append(labels, nb, name) < 0) {
            mem_free(name);
            return -ENOMEM;
        }
        *buf += strspn(*buf, WHITESPACES);
    }
    return 0;
}

// Parses one filter and leaves *buf on the separator or the end. "[a]scale@s=1:2[b]," gives input
// label a, filter name scale, instance name s, options from 1:2 and output label b, and stops at
// the comma. Failure frees everything gathered and leaves *out unset.
int parse_filter(void *log_ctx, const char **buf, ParsedFilter **out)
{
    auto *p = static_cast<ParsedFilter *>(mem_allocz(sizeof(ParsedFilter)));
    if (!p)
        return -ENOMEM;
    int ret = parse_labels(log_ctx, buf, &p->inputs, &p->nb_inputs);
    if (ret >= 0) {
        p->filter_name = get_token(buf, "=,;[ \n\t\r");
        ret = p->filter_name ? 0 : -ENOMEM;
    }
    if (ret >= 0) {
        // Cuts the name in place: filter_name now ends before the '@' and the rest becomes the
        // instance name.
        if (char *at = strchr(p->filter_name, '@')) {
            *at = 0;
            p->instance_name = mem_strdup(at + 1);
            ret = p->instance_name ? 0 : -ENOMEM;
        }
    }
    if (ret >= 0 && **buf == '=') {
        (*buf)++;
        char *args = get_token(buf, "[],; \n\t\r");
        if (!args) {
            ret = -ENOMEM;
        } else {
            // An unknown name is not refused here: its options are parsed without a class, and
            // graph_segment_create_filters reports the name.
            const FilterDescriptor *f = filter_get_by_name(p->filter_name);
            ret = zm::detail::filter_opt_parse(log_ctx, f ? f->priv_class : nullptr, args, &p->opts);
            mem_free(args);
        }
    }
    if (ret >= 0)
        ret = parse_labels(log_ctx, buf, &p->outputs, &p->nb_outputs);
    if (ret >= 0) {
        *buf += strspn(*buf, WHITESPACES);
        // Only the end, ',' or ';' may follow, since parse_chain takes the next character as the
        // separator.
        if (**buf && **buf != ',' && **buf != ';') {
            log_message(log_ctx, LOG_ERROR, "Trailing garbage after a filter: %s\n", *buf);
            ret = -EINVAL;
        }
    }
    if (ret < 0) {
        free_parsed_filter(p);
        return ret;
    }
    *out = p;
    return 0;
}

// Collects filters until a ';' or the end and swallows the separator. For "a,b;c" the first call
// returns a chain of two and leaves *buf at "c". A finished chain holds at least one filter, which
// graph_parse_simple relies on.
int parse_chain(void *log_ctx, const char **buf, ParsedChain **out)
{
    auto *chain = static_cast<ParsedChain *>(mem_allocz(sizeof(ParsedChain)));
    if (!chain)
        return -ENOMEM;
    const char *chain_start = *buf;
    for (;;) {
        *buf += strspn(*buf, WHITESPACES);
        const char *filter_start = *buf;
        ParsedFilter *p = nullptr;
        int ret = parse_filter(log_ctx, buf, &p);
        if (ret >= 0 && (ret = append(&chain->filters, &chain->nb_filters, p)) < 0)
            free_parsed_filter(p);
        if (ret < 0) {
            log_message(log_ctx, LOG_ERROR, "Error parsing a filter description around: %s\n", filter_start);
            log_message(log_ctx, LOG_ERROR, "Error parsing filterchain '%s' around: %s\n", chain_start, *buf);
            free_chain(chain);
            return ret;
        }
        char c = **buf;
        if (c)
            (*buf)++;
        if (c != ',')
            break;
    }
    *out = chain;
    return 0;
}

// An entry with a name but no filter is pending and stops the later stages; one with neither
// counts as disabled and passes.
int check_pending(GraphSegment *seg, const char *op)
{
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (!p->filter && p->filter_name) {
                log_message(seg->graph, LOG_ERROR,
                            "A creation-pending filter '%s' present in the segment. All filters "
                            "must be created or disabled before calling %s().\n",
                            p->filter_name, op);
                return -EINVAL;
            }
        }
    return 0;
}

// Adds to the end, so open pads keep the order of the text, and copies the label, because the
// entry outlives the segment. A null label makes an unlabelled pad.
int push_pad(OpenPad **list, const char *label, FilterContext *f, unsigned pad)
{
    OpenPad *e = openpad_alloc();
    if (!e)
        return -ENOMEM;
    if (label && !(e->name = mem_strdup(label))) {
        mem_free(e);
        return -ENOMEM;
    }
    e->filter_ctx = f;
    e->pad_idx = static_cast<int>(pad);
    OpenPad **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    return 0;
}

struct Position {
    unsigned chain, filter;
};

// The first filter from `from` onwards (this chain, then later ones) with a free pad of the
// given direction carrying `label`; its pad index in *pad.
ParsedFilter *find_labelled(GraphSegment *seg, Position from, const char *label, bool want_output,
                            unsigned *pad)
{
    // The search only looks forward. Earlier filters have had their turn and searched from their
    // own place, so a labelled pair is joined by whichever end comes first in the text.
    for (unsigned c = from.chain; c < seg->nb_chains; c++) {
        ParsedChain *ch = seg->chains[c];
        for (unsigned f = c == from.chain ? from.filter : 0; f < ch->nb_filters; f++) {
            ParsedFilter *p = ch->filters[f];
            if (!p->filter)
                continue;
            char **labels = want_output ? p->outputs : p->inputs;
            unsigned n = want_output ? p->nb_outputs : p->nb_inputs;
            // A later filter may carry more labels than pads; it is refused when its turn comes.
            unsigned pads = want_output ? p->filter->nb_outputs : p->filter->nb_inputs;
            if (n > pads)
                n = pads;
            for (unsigned k = 0; k < n; k++) {
                FilterLink *existing = want_output ? p->filter->outputs[k] : p->filter->inputs[k];
                // Linked pads are passed over, so a label used twice goes to the next free pad.
                if (!existing && !strcmp(labels[k], label)) {
                    *pad = k;
                    return p;
                }
            }
        }
    }
    return nullptr;
}

// Pairs label i with input pad i and looks for an output of that name from this filter onwards.
// Inputs without a label or a partner go to the open list; pads linked in an earlier filter's turn
// are skipped.
int link_inputs(GraphSegment *seg, Position pos, ParsedFilter *p, OpenPad **open_in)
{
    FilterContext *f = p->filter;
    if (p->nb_inputs > f->nb_inputs) {
        log_message(seg->graph, LOG_ERROR,
                    "More input link labels specified for filter '%s' than it has inputs: %u > %d\n",
                    f->filter->name, p->nb_inputs, f->nb_inputs);
        return -EINVAL;
    }
    for (unsigned i = 0; i < f->nb_inputs; i++) {
        if (f->inputs[i])
            continue;
        const char *label = i < p->nb_inputs ? p->inputs[i] : nullptr;
        int ret;
        if (label) {
            unsigned pad;
            ParsedFilter *src = find_labelled(seg, pos, label, true, &pad);
            ret = src ? link(src->filter, pad, f, i) : push_pad(open_in, label, f, i);
        } else {
            ret = push_pad(open_in, nullptr, f, i);
        }
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Passes over entries without a filter, so the neighbours of a disabled filter join directly.
ParsedFilter *next_created(ParsedChain *ch, unsigned from)
{
    for (unsigned i = from; i < ch->nb_filters; i++)
        if (ch->filters[i]->filter)
            return ch->filters[i];
    return nullptr;
}

// Labels occupy the first pads, so only pads past them qualify: with two inputs and one label, pad
// 0 is kept for its label and pad 1 takes the previous filter's output.
int first_free_unlabelled_input(const ParsedFilter *p)
{
    for (unsigned i = 0; i < p->filter->nb_inputs; i++)
        if (!p->filter->inputs[i] && i >= p->nb_inputs)
            return static_cast<int>(i);
    return -1;
}

// A labelled output looks ahead for a matching input. An unlabelled one goes to the next created
// filter of the same chain, or to the open list if there is none or it has no free unlabelled
// input.
int link_outputs(GraphSegment *seg, Position pos, ParsedFilter *p, OpenPad **open_out)
{
    FilterContext *f = p->filter;
    if (p->nb_outputs > f->nb_outputs) {
        log_message(seg->graph, LOG_ERROR,
                    "More output link labels specified for filter '%s' than it has outputs: %u > %d\n",
                    f->filter->name, p->nb_outputs, f->nb_outputs);
        return -EINVAL;
    }
    for (unsigned i = 0; i < f->nb_outputs; i++) {
        if (f->outputs[i])
            continue;
        const char *label = i < p->nb_outputs ? p->outputs[i] : nullptr;
        int ret;
        if (label) {
            unsigned pad;
            ParsedFilter *dst = find_labelled(seg, pos, label, false, &pad);
            ret = dst ? link(f, i, dst->filter, pad) : push_pad(open_out, label, f, i);
        } else {
            ParsedFilter *next = next_created(seg->chains[pos.chain], pos.filter + 1);
            int in = next ? first_free_unlabelled_input(next) : -1;
            ret = in >= 0 ? link(f, i, next->filter, static_cast<unsigned>(in))
                          : push_pad(open_out, nullptr, f, i);
        }
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Takes the entry labelled `name` out of `list`.
OpenPad *extract_label(OpenPad **list, const char *name)
{
    for (OpenPad **p = list; *p; p = &(*p)->next)
        if ((*p)->name && !strcmp((*p)->name, name)) {
            OpenPad *e = *p;
            *p = e->next;
            // openpad_free frees a whole list, so a single entry must be cut off first.
            e->next = nullptr;
            return e;
        }
    return nullptr;
}

void append_list(OpenPad **list, OpenPad *more)
{
    while (*list)
        list = &(*list)->next;
    *list = more;
}

// Names just one pad; a second unlabelled one stays nameless and is refused by check_unlabelled.
void name_first_unlabelled(OpenPad *list, const char *name)
{
    for (; list; list = list->next)
        if (!list->name) {
            list->name = mem_strdup(name);
            return;
        }
}

// Links the text's open inputs to the caller's open outputs (and the text's open outputs to the
// caller's open inputs) by label; what stays open is left in the lists.
int match_caller_lists(FilterGraphContext *graph, OpenPad **text_in, OpenPad **text_out,
                       OpenPad **caller_out, OpenPad **caller_in)
{
    for (OpenPad **p = text_in; *p;) {
        OpenPad *src = (*p)->name ? extract_label(caller_out, (*p)->name) : nullptr;
        if (!src) {
            p = &(*p)->next;
            continue;
        }
        // The caller's open output is the source here; in the second loop the text's output is.
        int ret = link(src->filter_ctx, static_cast<unsigned>(src->pad_idx), (*p)->filter_ctx,
                       static_cast<unsigned>((*p)->pad_idx));
        // Freed only after linking, which reads its pad. On an error the text's own entry remains
        // in its list for the caller to free.
        openpad_free(&src);
        if (ret < 0)
            return ret;
        OpenPad *done = *p;
        *p = done->next;
        done->next = nullptr;
        openpad_free(&done);
    }
    for (OpenPad **p = text_out; *p;) {
        OpenPad *dst = (*p)->name ? extract_label(caller_in, (*p)->name) : nullptr;
        if (!dst) {
            p = &(*p)->next;
            continue;
        }
        int ret = link((*p)->filter_ctx, static_cast<unsigned>((*p)->pad_idx), dst->filter_ctx,
                       static_cast<unsigned>(dst->pad_idx));
        openpad_free(&dst);
        if (ret < 0)
            return ret;
        OpenPad *done = *p;
        *p = done->next;
        done->next = nullptr;
        openpad_free(&done);
    }
    return 0;
}

int check_unlabelled(void *log_ctx, const char *text, OpenPad *in, OpenPad *out)
{
    for (; in; in = in->next)
        if (!in->name) {
            log_message(log_ctx, LOG_ERROR, "Not enough inputs specified for the \"%s\" filter.\n",
                        in->filter_ctx->filter->name);
            return -EINVAL;
        }
    for (; out; out = out->next)
        if (!out->name) {
            log_message(log_ctx, LOG_ERROR,
                        "Invalid filterchain containing an unlabelled output pad: \"%s\"\n", text);
            return -EINVAL;
        }
    return 0;
}

// Called after ERR_OPTION_NOT_FOUND, when opts holds what the filters did not accept. Only the
// first such option in text order is reported.
void log_first_leftover(GraphSegment *seg)
{
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (const DictionaryEntry *e = dict_iterate(p->opts, nullptr)) {
                log_message(seg->graph, LOG_ERROR,
                            "Could not set non-existent option '%s' to value '%s'\n", e->key, e->value);
                return;
            }
        }
}

} // namespace

OpenPad *openpad_alloc()
{
    return static_cast<OpenPad *>(mem_allocz(sizeof(OpenPad)));
}

// Frees the whole list and leaves *list null, so freeing again does nothing.
void openpad_free(OpenPad **list)
{
    while (OpenPad *e = *list) {
        *list = e->next;
        mem_free(e->name);
        mem_free(e);
    }
}

// Only reads the text: no filter is created and the graph is not changed. Null text is read as
// empty, and an empty description is an error. On failure *out stays null.
int graph_segment_parse(FilterGraphContext *graph, const char *text, int flags, GraphSegment **out)
{
    *out = nullptr;
    if (flags)
        return -ENOSYS;
    auto *seg = static_cast<GraphSegment *>(mem_allocz(sizeof(GraphSegment)));
    if (!seg)
        return -ENOMEM;
    seg->graph = graph;
    const char *p = text ? text : "";
    p += strspn(p, WHITESPACES);
    int ret = 0;
    if (!strncmp(p, "sws_flags=", 10)) {
        const char *end = strchr(p, ';');
        if (!end) {
            log_message(graph, LOG_ERROR, "sws_flags not terminated with ';'.\n");
            ret = -EINVAL;
        } else {
            // Skips "sws_" but keeps the option name: "sws_flags=bicubic;scale" stores the 13
            // characters "flags=bicubic", and parsing goes on at "scale".
            seg->scale_sws_opts = mem_strndup(p + 4, static_cast<size_t>(end - p - 4));
            ret = seg->scale_sws_opts ? 0 : -ENOMEM;
            p = end + 1;
        }
    }
    while (ret >= 0) {
        p += strspn(p, WHITESPACES);
        if (!*p)
            break;
        ParsedChain *chain = nullptr;
        ret = parse_chain(graph, &p, &chain);
        if (ret >= 0 && (ret = append(&seg->chains, &seg->nb_chains, chain)) < 0)
            free_chain(chain);
    }
    if (ret >= 0 && !seg->nb_chains) {
        log_message(graph, LOG_ERROR, "No filters specified in the graph description\n");
        ret = -EINVAL;
    }
    if (ret < 0) {
        graph_segment_free(&seg);
        return ret;
    }
    *out = seg;
    return 0;
}

// Skips entries already created or disabled. On an error the filters made so far stay in the
// graph, which is why graph_parse_all cleans up after it.
int graph_segment_create_filters(GraphSegment *seg, int flags)
{
    if (flags)
        return -ENOSYS;
    FilterGraphContext *g = seg->graph;
    if (seg->scale_sws_opts) {
        char *copy = mem_strdup(seg->scale_sws_opts);
        if (!copy)
            return -ENOMEM;
        mem_free(g->scale_sws_opts);
        g->scale_sws_opts = copy;
    }
    size_t counter = 0;
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (p->filter || !p->filter_name)
                continue;
            const FilterDescriptor *f = filter_get_by_name(p->filter_name);
            if (!f) {
                log_message(g, LOG_ERROR, "No such filter: '%s'\n", p->filter_name);
                return ERR_FILTER_NOT_FOUND;
            }
            char name[512];
            if (p->instance_name)
                snprintf(name, sizeof(name), "%s@%s", p->filter_name, p->instance_name);
            else
                snprintf(name, sizeof(name), "Parsed_%s_%zu", p->filter_name, counter);
            // Named filters count too: "scale@a,fps" gives "scale@a" and "Parsed_fps_1".
            counter++;
            p->filter = graph_alloc_filter(g, f, name);
            if (!p->filter)
                return -ENOMEM;
            // Set before graph_segment_apply_opts runs, so options in the text can override these
            // defaults.
            if (!strcmp(f->name, "scale") && g->scale_sws_opts) {
                int ret = set_options_string(p->filter, g->scale_sws_opts, "=", ":");
                if (ret < 0)
                    return ret;
            }
            mem_freep(&p->filter_name);
        }
    return 0;
}

// Goes through all filters even when some options stay unused, and only then returns
// ERR_OPTION_NOT_FOUND. Accepted options are already set by that time, and a non-null opts marks a
// filter with leftovers.
int graph_segment_apply_opts(GraphSegment *seg, int flags)
{
    if (flags)
        return -ENOSYS;
    int ret = check_pending(seg, "graph_segment_apply_opts");
    if (ret < 0)
        return ret;
    int leftover = 0;
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (!p->filter || !p->opts)
                continue;
            if ((ret = zm::detail::filter_apply_options(p->filter, &p->opts)) < 0)
                return ret;
            leftover |= p->opts != nullptr;
        }
    return leftover ? ERR_OPTION_NOT_FOUND : 0;
}

// Skips filters already initialised, so a caller may initialise some by hand between the stages.
int graph_segment_init(GraphSegment *seg, int flags)
{
    if (flags)
        return -ENOSYS;
    int ret = check_pending(seg, "graph_segment_init");
    if (ret < 0)
        return ret;
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (!p->filter || (p->filter->state_flags & OPT_STATE_INITIALIZED))
                continue;
            if ((ret = init_dict(p->filter, &p->opts)) < 0)
                return ret;
        }
    return 0;
}

// Visits filters in text order, inputs before outputs, because find_labelled looks only ahead of
// the current place. The caller gets the lists only on success; after a failure both are null.
int graph_segment_link(GraphSegment *seg, int flags, OpenPad **inputs, OpenPad **outputs)
{
    *inputs = *outputs = nullptr;
    if (flags)
        return -ENOSYS;
    int ret = check_pending(seg, "graph_segment_link");
    if (ret < 0)
        return ret;
    OpenPad *in = nullptr, *out = nullptr;
    for (unsigned c = 0; c < seg->nb_chains && ret >= 0; c++)
        for (unsigned f = 0; f < seg->chains[c]->nb_filters && ret >= 0; f++) {
            ParsedFilter *p = seg->chains[c]->filters[f];
            if (!p->filter)
                continue;
            Position pos = {c, f};
            if ((ret = link_inputs(seg, pos, p, &in)) >= 0)
                ret = link_outputs(seg, pos, p, &out);
        }
    if (ret < 0) {
        openpad_free(&in);
        openpad_free(&out);
        return ret;
    }
    // Inputs that a later label linked are no longer open.
    for (OpenPad **p = &in; *p;) {
        if ((*p)->filter_ctx->inputs[(*p)->pad_idx]) {
            OpenPad *done = *p;
            *p = done->next;
            done->next = nullptr;
            openpad_free(&done);
        } else {
            p = &(*p)->next;
        }
    }
    *inputs = in;
    *outputs = out;
    return 0;
}

// Linking comes last because it reads the pad counts as they stand after initialising. A failure
// before that stage leaves *inputs and *outputs untouched, so callers set them to null first.
int graph_segment_apply(GraphSegment *seg, int flags, OpenPad **inputs, OpenPad **outputs)
{
    int ret = graph_segment_create_filters(seg, flags);
    if (ret < 0) {
        log_message(seg->graph, LOG_ERROR, "Error creating filters\n");
        return ret;
    }
    ret = graph_segment_apply_opts(seg, flags);
    if (ret < 0) {
        if (ret == ERR_OPTION_NOT_FOUND)
            log_first_leftover(seg);
        log_message(seg->graph, LOG_ERROR, "Error applying filter options\n");
        return ret;
    }
    ret = graph_segment_init(seg, flags);
    if (ret < 0) {
        log_message(seg->graph, LOG_ERROR, "Error initializing filters\n");
        return ret;
    }
    ret = graph_segment_link(seg, flags, inputs, outputs);
    if (ret < 0) {
        log_message(seg->graph, LOG_ERROR, "Error linking filters\n");
        return ret;
    }
    return 0;
}

// A null segment is accepted, which the parse functions use after a failed parse.
void graph_segment_free(GraphSegment **pseg)
{
    GraphSegment *seg = *pseg;
    if (!seg)
        return;
    for (unsigned i = 0; i < seg->nb_chains; i++)
        free_chain(seg->chains[i]);
    mem_free(seg->chains);
    mem_free(seg->scale_sws_opts);
    mem_freep(pseg);
}

// After a failure both lists are empty and the graph holds the filters it had before.
int graph_parse_all(FilterGraphContext *graph, const char *text, OpenPad **inputs, OpenPad **outputs)
{
    *inputs = *outputs = nullptr;
    // New filters are appended to the graph, so those at or beyond this count come from this call.
    unsigned before = graph->nb_filters;
    GraphSegment *seg = nullptr;
    int ret = graph_segment_parse(graph, text, 0, &seg);
    if (ret >= 0)
        ret = graph_segment_apply(seg, 0, inputs, outputs);
    graph_segment_free(&seg);
    if (ret < 0) {
        openpad_free(inputs);
        openpad_free(outputs);
        // Only what this call created goes; the caller's earlier filters stay.
        while (graph->nb_filters > before)
            filter_free(graph->filters[graph->nb_filters - 1]);
    }
    return ret;
}

// Joins the text to pads the caller already has: a text input named "in" takes the caller's open
// output of that name. What remains open on either side is returned in the caller's lists, text
// entries first.
int graph_parse_with_lists(FilterGraphContext *graph, const char *text, OpenPad **inputs,
                           OpenPad **outputs, void *log_ctx)
{
    OpenPad *text_in = nullptr, *text_out = nullptr;
    GraphSegment *seg = nullptr;
    int ret = graph_segment_parse(graph, text, 0, &seg);
    if (ret >= 0)
        ret = graph_segment_apply(seg, 0, &text_in, &text_out);
    graph_segment_free(&seg);
    if (ret >= 0) {
        // One open unlabelled pad on each side is thus matched as if it had been written "[in]" or
        // "[out]".
        name_first_unlabelled(text_in, "in");
        name_first_unlabelled(text_out, "out");
        ret = check_unlabelled(log_ctx ? log_ctx : graph, text, text_in, text_out);
    }
    if (ret >= 0)
        ret = match_caller_lists(graph, &text_in, &text_out, outputs, inputs);
    if (ret < 0) {
        openpad_free(&text_in);
        openpad_free(&text_out);
        return ret;
    }
    append_list(&text_in, *inputs);
    append_list(&text_out, *outputs);
    *inputs = text_in;
    *outputs = text_out;
    return 0;
}

// Runs the stages itself rather than through graph_segment_apply, because labels have to be added
// between initialising and linking. Both of the caller's lists are used up whatever the result, so
// they must not be touched again.
int graph_parse_simple(FilterGraphContext *graph, const char *text, OpenPad *inputs,
                       OpenPad *outputs, void *log_ctx)
{
    if (!log_ctx)
        log_ctx = graph;
    OpenPad *text_in = nullptr, *text_out = nullptr;
    GraphSegment *seg = nullptr;
    int ret = graph_segment_parse(graph, text, 0, &seg);
    if (ret >= 0 && (ret = graph_segment_create_filters(seg, 0)) >= 0 &&
        (ret = graph_segment_apply_opts(seg, 0)) >= 0 && (ret = graph_segment_init(seg, 0)) >= 0) {
        // Parsing guarantees at least one chain and a filter in each, so these indices exist. Head
        // and tail may be the same filter.
        ParsedChain *first = seg->chains[0], *last = seg->chains[seg->nb_chains - 1];
        ParsedFilter *head = first->filters[0], *tail = last->filters[last->nb_filters - 1];
        // A sole input without a label is called "in", as a sole output below is called "out", so
        // "scale" is linked like "[in]scale[out]". With several pads, or with labels given,
        // nothing is added.
        if (head->filter && head->filter->nb_inputs == 1 && !head->nb_inputs) {
            char *label = mem_strdup("in");
            if (!label || append(&head->inputs, &head->nb_inputs, label) < 0) {
                mem_free(label);
                ret = -ENOMEM;
            }
        }
        if (ret >= 0 && tail->filter && tail->filter->nb_outputs == 1 && !tail->nb_outputs) {
            char *label = mem_strdup("out");
            if (!label || append(&tail->outputs, &tail->nb_outputs, label) < 0) {
                mem_free(label);
                ret = -ENOMEM;
            }
        }
        if (ret >= 0)
            ret = graph_segment_link(seg, 0, &text_in, &text_out);
        if (ret >= 0)
            ret = match_caller_lists(graph, &text_in, &text_out, &inputs, &outputs);
        // Pads left open stay so; configuring the graph names them.
    } else if (ret == ERR_OPTION_NOT_FOUND && seg) {
        log_first_leftover(seg);
    }
    if (ret < 0)
        log_message(log_ctx, LOG_ERROR, "Error processing filtergraph: %s\n", zm::err_str(ret).text);
    graph_segment_free(&seg);
    openpad_free(&text_in);
    openpad_free(&text_out);
    openpad_free(&inputs);
    openpad_free(&outputs);
    return ret;
}
