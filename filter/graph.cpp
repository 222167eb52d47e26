// The graph object: its options, the filters it owns, configuration, running, the sink heap and
// commands.
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <thread>

#include "filter/filter.h"
#include "filter/frame_queue.h"
#include "filter/negotiate.h"
#include "filter/slice_pool.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

constexpr int F = OPTION_FILTERING;
constexpr int V = OPTION_VIDEO;
constexpr int A = OPTION_AUDIO;

#define OFF(x) offsetof(FilterGraphContext, x)
// The default of 0 threads means automatic, resolved in graph_ensure_thread_pool, and 0 for
// max_buffered_frames leaves the queue limit alone. Named constants belong to the option with the
// same unit string in the last field.
const Option graph_options[] = {
    {"thread_type", "Allowed thread types", OFF(thread_type), OPT_TYPE_FLAGS, {.i64 = THREAD_SLICE}, 0, INT_MAX, F | V | A, "thread_type"},
    {"slice", nullptr, 0, OPT_TYPE_CONST, {.i64 = THREAD_SLICE}, 0, 0, F | V | A, "thread_type"},
    {"threads", "Maximum number of threads", OFF(nb_threads), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, F | V | A, "threads"},
    {"auto", "autodetect a suitable number of threads to use", 0, OPT_TYPE_CONST, {.i64 = 0}, 0, 0, F | V | A, "threads"},
    {"scale_sws_opts", "default scale filter options", OFF(scale_sws_opts), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, F | V, nullptr},
    {"aresample_swr_opts", "default aresample filter options", OFF(aresample_swr_opts), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, F | A, nullptr},
    {"max_buffered_frames", "maximum number of buffered frames allowed", OFF(max_buffered_frames), OPT_TYPE_UINT, {.i64 = 0}, 0, UINT_MAX, F | V | A, nullptr},
    {nullptr},
};
#undef OFF

const Class graph_class = {
    .name = "FilterGraphContext",
    .instance_name_fn = default_instance_name,
    .options = graph_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_FILTER,
};

int thread_execute(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs)
{
    return slice_pool_execute(ctx->graph->thread_pool, ctx, job, arg, ret, nb_jobs);
}

const char *pad_owner_name(const FilterContext *f)
{
    return f->name ? f->name : f->filter->name;
}

// Stops at the first unconnected pad. Later steps of graph_config follow these link pointers
// without testing them, so this has to run first.
int check_validity(FilterGraphContext *graph, void *log_ctx)
{
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        for (unsigned j = 0; j < f->nb_inputs; j++)
            if (!f->inputs[j] || !f->inputs[j]->src) {
                log_message(log_ctx, LOG_ERROR,
                            "Input pad \"%s\" with type %s of the filter instance \"%s\" of %s not "
                            "connected to any source\n",
                            f->input_pads[j].name, filter_media_type_name(f->input_pads[j].type),
                            pad_owner_name(f), f->filter->name);
                return -EINVAL;
            }
        for (unsigned j = 0; j < f->nb_outputs; j++)
            if (!f->outputs[j] || !f->outputs[j]->dst) {
                log_message(log_ctx, LOG_ERROR,
                            "Output pad \"%s\" with type %s of the filter instance \"%s\" of %s "
                            "not connected to any destination\n",
                            f->output_pads[j].name, filter_media_type_name(f->output_pads[j].type),
                            pad_owner_name(f), f->filter->name);
                return -EINVAL;
            }
    }
    return 0;
}

// Configuration starts from the filters without outputs. graph_config checks afterwards that every
// output link reached init_state 2, so a link left out here is reported there.
int config_sinks(FilterGraphContext *graph)
{
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        if (f->nb_outputs)
            continue;
        int ret = config_links(f);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Each link stores its own heap position in age_index, through which graph_update_heap and
// heap_remove find it, so slots and indices must change together.
void heap_swap(FilterGraphContext *g, int a, int b)
{
    FilterLink *t = g->sink_links[a];
    g->sink_links[a] = g->sink_links[b];
    g->sink_links[b] = t;
    g->sink_links[a]->age_index = a;
    g->sink_links[b]->age_index = b;
}

// Smaller time first; an unknown time counts as the earliest so that it is served.
bool earlier(const FilterLink *a, const FilterLink *b)
{
    return a->current_pts_us < b->current_pts_us;
}

// Moves an entry towards the root until its parent is not later. Slot 4 has parent (4 - 1) / 2 =
// 1, whose children are slots 3 and 4.
void heap_bubble_up(FilterGraphContext *g, int i)
{
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (!earlier(g->sink_links[i], g->sink_links[parent]))
            break;
        heap_swap(g, i, parent);
        i = parent;
    }
}

// Swaps the entry with the earlier of its children until neither child is earlier than it.
void heap_bubble_down(FilterGraphContext *g, int i)
{
    for (;;) {
        int l = 2 * i + 1, r = l + 1, m = i;
        if (l < g->sink_links_count && earlier(g->sink_links[l], g->sink_links[m]))
            m = l;
        if (r < g->sink_links_count && earlier(g->sink_links[r], g->sink_links[m]))
            m = r;
        if (m == i)
            return;
        heap_swap(g, i, m);
        i = m;
    }
}

// Collects the input links of every filter without outputs. They are inserted one at a time, so
// heap order holds after each step and the earliest sink ends up in slot 0.
int build_sink_heap(FilterGraphContext *graph)
{
    int n = 0;
    for (unsigned i = 0; i < graph->nb_filters; i++)
        if (!graph->filters[i]->nb_outputs)
            n += static_cast<int>(graph->filters[i]->nb_inputs);
    mem_freep(&graph->sink_links);
    // The count doubles as the next insertion slot, and must be zero if the allocation below
    // fails, since the old array is gone.
    graph->sink_links_count = 0;
    if (!n)
        return 0;
    graph->sink_links = static_cast<FilterLink **>(mem_calloc(n, sizeof(FilterLink *)));
    if (!graph->sink_links)
        return -ENOMEM;
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        if (f->nb_outputs)
            continue;
        for (unsigned j = 0; j < f->nb_inputs; j++) {
            FilterLink *l = f->inputs[j];
            l->age_index = graph->sink_links_count;
            graph->sink_links[graph->sink_links_count++] = l;
            heap_bubble_up(graph, l->age_index);
        }
    }
    return 0;
}

// Fills the hole with the last entry. The age_index of -1 makes a second removal, or a later
// graph_update_heap on this link, do nothing.
void heap_remove(FilterGraphContext *g, FilterLink *link)
{
    int i = link->age_index;
    if (i < 0)
        return;
    link->age_index = -1;
    g->sink_links_count--;
    if (i == g->sink_links_count)
        return;
    g->sink_links[i] = g->sink_links[g->sink_links_count];
    g->sink_links[i]->age_index = i;
    // The moved entry may come from another branch, so it can be earlier than its new parent or
    // later than its new children. If it rises, its former parent fills slot i and the downward
    // pass changes nothing.
    heap_bubble_up(g, i);
    heap_bubble_down(g, g->sink_links[i]->age_index);
}

// Matches the instance name or the filter type, so one target can select several filters.
bool target_matches(const FilterContext *f, const char *target)
{
    return !strcmp(target, "all") || (f->name && !strcmp(target, f->name)) ||
           !strcmp(target, f->filter->name);
}

} // namespace

namespace zm::detail {

// On failure the old array and count are untouched and the filter has not been added.
int graph_insert_filter_slot(FilterGraphContext *graph, FilterContext *ctx)
{
    auto **grown = static_cast<FilterContext **>(
        mem_realloc_array(graph->filters, graph->nb_filters + 1, sizeof(*graph->filters)));
    if (!grown)
        return -ENOMEM;
    graph->filters = grown;
    graph->filters[graph->nb_filters++] = ctx;
    return 0;
}

// Closes the gap so that the remaining filters keep their order, which graph_run_once uses to
// break ties. The filter itself is not freed.
void graph_remove_filter(FilterGraphContext *graph, FilterContext *ctx)
{
    for (unsigned i = 0; i < graph->nb_filters; i++)
        if (graph->filters[i] == ctx) {
            memmove(graph->filters + i, graph->filters + i + 1,
                    (graph->nb_filters - i - 1) * sizeof(*graph->filters));
            graph->nb_filters--;
            return;
        }
}

void graph_update_heap(FilterGraphContext *graph, FilterLink *link)
{
    if (link->age_index < 0 || link->age_index >= graph->sink_links_count)
        return;
    // Moving up rewrites age_index, so the second call reads it afresh.
    heap_bubble_up(graph, link->age_index);
    heap_bubble_down(graph, link->age_index);
}

// Creates the pool at most once, and not at all when the graph has an execute callback or the
// count comes to one. The automatic choice is capped at 16, an explicit count is not: with 24
// hardware threads it gives 16, while nb_threads = 24 gives 24.
int graph_ensure_thread_pool(FilterGraphContext *graph)
{
    if (graph->thread_pool || graph->execute)
        return 0;
    int threads = graph->nb_threads;
    if (threads <= 0) {
        unsigned hw = std::thread::hardware_concurrency();
        threads = hw ? static_cast<int>(hw) : 1;
        if (threads > 16)
            threads = 16;
    }
    if (threads <= 1)
        return 0;
    graph->thread_pool = slice_pool_create(threads);
    if (!graph->thread_pool) {
        log_message(graph, LOG_ERROR, "Error initializing threading: %s.\n", zm::err_str(-ENOMEM).text);
        return -ENOMEM;
    }
    graph->thread_execute = thread_execute;
    return 0;
}

// Ends with success when no filter is ready or a buffer source has run empty; other errors pass
// through.
int graph_run_until_drained(FilterGraphContext *graph)
{
    for (;;) {
        int ret = graph_run_once(graph);
        if (ret == -EAGAIN || ret == ERR_BUFFERSRC_EMPTY)
            return 0;
        if (ret < 0)
            return ret;
    }
}

} // namespace zm::detail

FilterGraphContext *graph_alloc()
{
    auto *g = static_cast<FilterGraphContext *>(mem_allocz(sizeof(FilterGraphContext)));
    if (!g)
        return nullptr;
    // The option defaults are found through av_class, so it is set first.
    g->av_class = &graph_class;
    opt_set_defaults(g);
    frame_queue_global_init(&g->frame_queues);
    return g;
}

void graph_free(FilterGraphContext **pgraph)
{
    FilterGraphContext *g = *pgraph;
    if (!g)
        return;
    // Relies on filter_free taking the filter out of the list, or the loop would not finish. The
    // filter array goes afterwards, because that removal still works on it.
    while (g->nb_filters)
        filter_free(g->filters[g->nb_filters - 1]);
    slice_pool_free(&g->thread_pool);
    mem_free(g->sink_links);
    mem_free(g->filters);
    opt_free(g);
    mem_free(g);
    *pgraph = nullptr;
}

void graph_set_auto_convert(FilterGraphContext *graph, unsigned flags)
{
    graph->disable_auto_convert = static_cast<int>(flags);
}

FilterContext *graph_get_filter(FilterGraphContext *graph, const char *name)
{
    for (unsigned i = 0; i < graph->nb_filters; i++)
        if (graph->filters[i]->name && !strcmp(name, graph->filters[i]->name))
            return graph->filters[i];
    return nullptr;
}

// The order is fixed: connections are checked, formats agreed, links configured from the sinks,
// and only then is the sink heap built. The first failure ends it.
int graph_config(FilterGraphContext *graph, void *log_ctx)
{
    if (!log_ctx)
        log_ctx = graph;
    if (graph->max_buffered_frames)
        graph->frame_queues.max_queued = graph->max_buffered_frames;
    int ret = check_validity(graph, log_ctx);
    if (ret < 0)
        return ret;
    // -EAGAIN asks for another round, so negotiation repeats until it succeeds or fails for good.
    while ((ret = graph_query_formats(graph, log_ctx)) == -EAGAIN)
        log_message(graph, LOG_DEBUG, "query_formats not finished\n");
    if (ret < 0)
        return ret;
    if ((ret = config_sinks(graph)) < 0)
        return ret;
    if ((ret = build_sink_heap(graph)) < 0)
        return ret;
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        for (unsigned j = 0; j < f->nb_outputs; j++)
            if (f->outputs[j]->init_state != 2) {
                log_message(log_ctx, LOG_ERROR, "Not all input and output are properly linked (%d).\n", j);
                return -EINVAL;
            }
    }
    return 0;
}

// Activates the filter with the highest ready value. Zero is never chosen, and ties go to the one
// added first: values 0, 100, 300, 300 pick the third.
int graph_run_once(FilterGraphContext *graph)
{
    FilterContext *best = nullptr;
    for (unsigned i = 0; i < graph->nb_filters; i++)
        if (graph->filters[i]->ready > (best ? best->ready : 0))
            best = graph->filters[i];
    if (!best)
        return -EAGAIN;
    return filter_activate(best);
}

// Serves the sink with the earliest time, found at the root of the heap. Sinks at end of file are
// dropped and the next one is tried; with none left the result is ERR_EOF.
int graph_request_oldest(FilterGraphContext *graph)
{
    while (graph->sink_links_count) {
        FilterLink *oldest = graph->sink_links[0];
        int ret;
        if (oldest->dst->filter->activate) {
            // A sink with its own activate is only peeked at, and any answer but end of file goes
            // straight back without entering the loop below.
            ret = zm::detail::buffersink_peek(oldest->dst);
            if (ret != ERR_EOF)
                return ret;
        } else {
            ret = request_frame(oldest);
        }
        if (ret == ERR_EOF) {
            log_message(oldest->dst, LOG_DEBUG, "EOF on sink link %s:%s.\n",
                        oldest->dst->name ? oldest->dst->name : oldest->dst->filter->name,
                        oldest->dstpad->name ? oldest->dstpad->name : "");
            heap_remove(graph, oldest);
            continue;
        }
        if (ret < 0)
            return ret;
        // A changed frame_count_out shows that the link has delivered a frame; until then filters
        // are run one at a time.
        int64_t count = oldest->frame_count_out;
        while (count == oldest->frame_count_out) {
            ret = graph_run_once(graph);
            if (ret == ERR_BUFFERSRC_EMPTY)
                ret = 0;
            // Nothing is ready and the request is gone without a frame, a block or an end, so it
            // is made again. End of file then leaves the loop with 0, and the sink stays in the
            // heap until a later call finds it finished.
            if (ret == -EAGAIN && !oldest->frame_wanted_out && !oldest->frame_blocked_in &&
                !oldest->status_in) {
                ret = request_frame(oldest);
                if (ret < 0 && ret != ERR_EOF)
                    return ret;
                if (ret == ERR_EOF)
                    break;
            } else if (ret < 0) {
                return ret;
            }
        }
        return 0;
    }
    return ERR_EOF;
}

// Filters that answer -ENOSYS are skipped. The loop stops at the first error or, with
// CMD_FLAG_ONE, at the first filter that handles the command. The result comes from the last
// filter that handled it, or is -ENOSYS if none did.
int graph_send_command(FilterGraphContext *graph, const char *target, const char *cmd,
                       const char *arg, char *res, int res_len, int flags)
{
    if (!graph || !target || !cmd)
        return -EINVAL;
    int ret = -ENOSYS;
    // With CMD_FLAG_ONE a pass restricted by CMD_FLAG_FAST comes first, and only -ENOSYS leads on
    // to the ordinary pass. The added flag also stops further recursion.
    if ((flags & CMD_FLAG_ONE) && !(flags & CMD_FLAG_FAST)) {
        ret = graph_send_command(graph, target, cmd, arg, res, res_len, flags | CMD_FLAG_FAST);
        if (ret != -ENOSYS)
            return ret;
    }
    if (res_len > 0 && res)
        res[0] = 0;
    int result = -ENOSYS;
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        if (!target_matches(f, target))
            continue;
        ret = process_command(f, cmd, arg, res, res_len, flags);
        if (ret == -ENOSYS)
            continue;
        result = ret;
        if ((flags & CMD_FLAG_ONE) || ret < 0)
            break;
    }
    return result;
}

// Gives each matching filter its own copy of the command. No match still returns 0.
int graph_queue_command(FilterGraphContext *graph, const char *target, const char *cmd,
                        const char *arg, int flags, double ts)
{
    if (!graph || !target || !cmd)
        return -EINVAL;
    for (unsigned i = 0; i < graph->nb_filters; i++) {
        FilterContext *f = graph->filters[i];
        if (!target_matches(f, target))
            continue;
        auto *c = static_cast<FilterCommand *>(mem_allocz(sizeof(FilterCommand)));
        if (!c)
            return -ENOMEM;
        c->time = ts;
        c->command = mem_strdup(cmd);
        c->arg = mem_strdup(arg ? arg : "");
        c->flags = flags;
        if (!c->command || !c->arg) {
            mem_free(c->command);
            mem_free(c->arg);
            mem_free(c);
            return -ENOMEM;
        }
        FilterCommand **slot = &f->command_queue;
        // The <= puts a command after others of the same time, so they stay in the order queued:
        // 2.0 added to 1.0, 2.0, 3.0 goes just before 3.0.
        while (*slot && (*slot)->time <= ts)
            slot = &(*slot)->next;
        c->next = *slot;
        *slot = c;
        if (flags & CMD_FLAG_ONE)
            return 0;
    }
    return 0;
}
