// Filter instances: allocation, options, initialisation, pads, commands and the timeline.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "filter/filter.h"
#include "filter/formats.h"
#include "filter/frame_queue.h"
#include "filter/slice_pool.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/expr.h"
#include "util/timestamp.h"
#include <cstdio>

namespace {

// Manages a filter instance from allocation to release. graph_alloc_filter builds the context,
// private data and pads and enters it in the graph; init_str or init_dict then applies options,
// chooses how jobs run, parses the timeline expression and calls the filter's init, once per
// instance. While frames flow, queued commands are run by timestamp and the timeline expression
// decides whether the filter is disabled. filter_free undoes all this and also accepts a
// half-built instance, which is how creation cleans up after a failure.
constexpr int F = OPTION_FILTERING;

#define OFF(x) offsetof(FilterContext, x)
// Options of the instance itself, whatever the filter. The constants are named values for the
// option that shares their last field. A value of -1 for extra_hw_frames means not set, which
// init_hw_frames tells apart from 0.
const Option filter_options[] = {
    {"thread_type", "Allowed thread types", OFF(thread_type), OPT_TYPE_FLAGS, {.i64 = THREAD_SLICE}, 0, INT_MAX, F, "thread_type"},
    {"slice", nullptr, 0, OPT_TYPE_CONST, {.i64 = THREAD_SLICE}, 0, 0, F, "thread_type"},
    {"enable", "set enable expression", OFF(enable_str), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, F | OPTION_RUNTIME, nullptr},
    {"threads", "Allowed number of threads", OFF(nb_threads), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, F, "threads"},
    {"auto", "autodetect a suitable number of threads to use", 0, OPT_TYPE_CONST, {.i64 = 0}, 0, 0, F, "threads"},
    {"extra_hw_frames", "Number of extra hardware frames to allocate for the user", OFF(extra_hw_frames), OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX, F, nullptr},
    {nullptr},
};
#undef OFF

const char *filter_item_name(void *obj)
{
    auto *ctx = static_cast<FilterContext *>(obj);
    return ctx->name ? ctx->name : ctx->filter->name;
}

// Offers the private context as the only child, so that option searches can reach it. It needs a
// private class, because the search reads a class pointer from the start of the object.
void *filter_child_next(void *obj, void *prev)
{
    auto *ctx = static_cast<FilterContext *>(obj);
    if (!prev && ctx->filter && ctx->filter->priv_class && ctx->priv)
        return ctx->priv;
    return nullptr;
}

const Class *filter_child_class_next(void **iter)
{
    while (const FilterDescriptor *f = filter_iterate(iter))
        if (f->priv_class)
            return f->priv_class;
    return nullptr;
}

const Class filter_instance_class = {
    .name = "Filter",
    .instance_name_fn = filter_item_name,
    .options = filter_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .level_offset_pos = 0,
    .parent_context_pos = 0,
    .default_category = CLASS_CATEGORY_FILTER,
    .category_fn = nullptr,
    .ranges_fn = nullptr,
    .next_child_fn = filter_child_next,
    .next_child_class_fn = filter_child_class_next,
    .state_flags_pos = offsetof(FilterContext, state_flags),
};

// The order must match the indexes that filter_eval_timeline writes in var_values.
const char *const timeline_var_names[] = {"t", "n", "w", "h", nullptr};

// Runs the jobs one after another on the calling thread. A job's failure shows up only in ret, if
// the caller gave one; the return value stays 0.
int sequential_execute(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs)
{
    for (int i = 0; i < nb_jobs; i++) {
        int r = job(ctx, arg, i, nb_jobs);
        if (ret)
            ret[i] = r;
    }
    return 0;
}

// Each instance gets its own copy, which can grow and own names without touching the shared
// descriptor. If one of the two allocations fails, the other stays in the context for filter_free.
int copy_pads(FilterPad **dst, const FilterPad *src, unsigned n, FilterLink ***links)
{
    if (!n)
        return 0;
    *dst = static_cast<FilterPad *>(mem_memdup(src, n * sizeof(FilterPad)));
    *links = static_cast<FilterLink **>(mem_calloc(n, sizeof(FilterLink *)));
    return *dst && *links ? 0 : -ENOMEM;
}

// Append pads before linking: a link finds its slot by the distance from its pad to the start of
// the array, and growing may move the array. Each grown array is stored at once because the old
// pointer is no longer valid, while the count rises only when both have room. On failure an owned
// name is freed here, so callers must not free it.
int append_pad(FilterContext *ctx, FilterPad *pad, bool input)
{
    FilterPad **pads = input ? &ctx->input_pads : &ctx->output_pads;
    FilterLink ***links = input ? &ctx->inputs : &ctx->outputs;
    unsigned *count = input ? &ctx->nb_inputs : &ctx->nb_outputs;
    auto *np = static_cast<FilterPad *>(mem_realloc_array(*pads, *count + 1, sizeof(FilterPad)));
    if (np)
        *pads = np;
    auto *nl = np ? static_cast<FilterLink **>(mem_realloc_array(*links, *count + 1, sizeof(FilterLink *)))
                  : nullptr;
    if (nl)
        *links = nl;
    if (!np || !nl) {
        if (pad->flags & PAD_FLAG_FREE_NAME)
            mem_free(const_cast<char *>(pad->name));
        return -ENOMEM;
    }
    np[*count] = *pad;
    nl[*count] = nullptr;
    (*count)++;
    return 0;
}

void free_commands(FilterContext *ctx)
{
    while (FilterCommand *c = ctx->command_queue) {
        ctx->command_queue = c->next;
        mem_free(c->command);
        mem_free(c->arg);
        mem_free(c);
    }
}

// Clears the slot at both ends before freeing, so the filter on the other side keeps no pointer to
// a dead link. The index comes from the pad's position in its array.
void unlink_and_free(FilterLink **slot)
{
    FilterLink *l = *slot;
    if (!l)
        return;
    if (l->src)
        l->src->outputs[l->srcpad - l->src->output_pads] = nullptr;
    if (l->dst)
        l->dst->inputs[l->dstpad - l->dst->input_pads] = nullptr;
    link_free(&l);
}

// Names copied from descriptors are not heap memory, so the flag decides which ones to free.
void free_pad_names(FilterPad *pads, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        if (pads[i].flags & PAD_FLAG_FREE_NAME)
            mem_free(const_cast<char *>(pads[i].name));
}

// Parses before replacing anything, so a bad expression leaves the earlier one active.
int set_timeline_expr(FilterContext *ctx, const char *text)
{
    Expr *old = ctx->enable;
    Expr *parsed = nullptr;
    int ret = expr_parse(&parsed, text, timeline_var_names, nullptr, nullptr, nullptr, nullptr, 0,
                         ctx);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error when evaluating the expression '%s' for enable\n",
                    text);
        return ret;
    }
    ctx->enable = parsed;
    expr_free(old);
    // init_dict passes enable_str itself; copying is needed only for text from elsewhere, such as
    // a command.
    if (ctx->enable_str != text) {
        char *copy = mem_strdup(text);
        if (!copy)
            return -ENOMEM;
        mem_free(ctx->enable_str);
        ctx->enable_str = copy;
    }
    return 0;
}

// The next option of the private class a positional value goes to: constants and aliases of
// the option before are skipped.
const Option *next_positional(const Class *cls, const Option *o)
{
    if (!cls)
        return nullptr;
    // opt_next wants an object that begins with a class pointer, and the address of this local
    // serves as one without a real context.
    const void *fake = &cls;
    int offset = o ? o->offset : -1;
    const Option *n = o;
    // After "expr" of settb, the alias "tb" has the same offset and is passed over. With no
    // previous option the offset is not compared.
    do {
        n = opt_next(fake, n);
    } while (n && (n->type == OPT_TYPE_CONST || (o && n->offset == offset)));
    return n;
}

// Sets the dictionary entries that `obj`'s own table knows; the rest stay in `*options`.
int apply_known(FilterContext *ctx, void *obj, Dictionary **options, int search)
{
    Dictionary *left = nullptr;
    const DictionaryEntry *e = nullptr;
    int ret = 0;
    while ((e = dict_iterate(*options, e)) && ret >= 0) {
        // Unknown keys are collected and not refused, so that the next table can try them;
        // init_str reports what nobody took.
        if (!opt_find(obj, e->key, nullptr, 0, search)) {
            ret = dict_set(&left, e->key, e->value, 0);
            continue;
        }
        log_message(ctx, LOG_DEBUG, "Setting '%s' to value '%s'\n", e->key, e->value);
        ret = opt_set(obj, e->key, e->value, search);
        if (ret < 0)
            log_message(ctx, LOG_ERROR, "Unable to parse '%s': %s\n", e->value,
                        zm::err_str(ret).text);
    }
    // The old dictionary is freed after the loop because the iterator points into it.
    dict_free(options);
    *options = left;
    return ret;
}

} // namespace

const Class *filter_class()
{
    return &filter_instance_class;
}

const char *filter_media_type_name(int type)
{
    const char *s = media_type_string(type);
    return s ? s : "unknown";
}

// Each step runs only if the ones before it succeeded, and all failures share one exit that
// returns null. The zeroed allocation is what lets filter_free handle whatever was reached.
FilterContext *graph_alloc_filter(FilterGraphContext *graph, const FilterDescriptor *filter,
                                  const char *name)
{
    if (!graph || !filter)
        return nullptr;
    auto *ctx = static_cast<FilterContext *>(mem_allocz(sizeof(FilterContext)));
    if (!ctx)
        return nullptr;
    // Must precede opt_set_defaults, which finds the option table through this pointer.
    ctx->av_class = &filter_instance_class;
    ctx->filter = filter;
    ctx->graph = graph;
    ctx->name = name ? mem_strdup(name) : nullptr;
    opt_set_defaults(ctx);
    bool ok = !name || ctx->name;
    if (ok && filter->priv_size) {
        ctx->priv = mem_allocz(static_cast<size_t>(filter->priv_size));
        ok = ctx->priv != nullptr;
    }
    // Runs before the private defaults are set, so a preinit can't rely on option values. The
    // class pointer is filled in early for it.
    if (ok && filter->preinit) {
        if (filter->priv_class)
            *static_cast<const Class **>(ctx->priv) = filter->priv_class;
        ok = filter->preinit(ctx) >= 0;
        if (ok)
            ctx->state_flags |= zm::detail::FILTER_STATE_PREINIT_DONE;
    }
    if (ok && filter->priv_class) {
        *static_cast<const Class **>(ctx->priv) = filter->priv_class;
        opt_set_defaults(ctx->priv);
    }
    ok = ok && copy_pads(&ctx->input_pads, filter->inputs, filter->nb_inputs, &ctx->inputs) >= 0;
    ok = ok && copy_pads(&ctx->output_pads, filter->outputs, filter->nb_outputs, &ctx->outputs) >= 0;
    // The counts are set once the pad arrays exist, so cleanup after a failed copy does not walk
    // missing arrays.
    if (ok) {
        ctx->nb_inputs = filter->nb_inputs;
        ctx->nb_outputs = filter->nb_outputs;
        ctx->execute = sequential_execute;
    }
    ok = ok && zm::detail::graph_insert_filter_slot(graph, ctx) >= 0;
    if (!ok) {
        // The instance did not get into the graph, so filter_free must not try to take it out.
        ctx->graph = nullptr;
        filter_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Releases things in order of dependence: out of the graph, then the filter's own uninit while
// private data and links still exist, then links, pad names, options and the memory itself.
void filter_free(FilterContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->graph)
        zm::detail::graph_remove_filter(ctx->graph, ctx);
    // A filter without a preinit gets its uninit even if init failed or never ran, so uninit must
    // cope with zeroed members. With a failed preinit it is skipped.
    if (ctx->filter->uninit && ((ctx->state_flags & OPT_STATE_INITIALIZED) ||
                                (ctx->state_flags & zm::detail::FILTER_STATE_PREINIT_DONE) ||
                                !ctx->filter->preinit))
        if (!ctx->filter->priv_size || ctx->priv)
            ctx->filter->uninit(ctx);
    for (unsigned i = 0; ctx->inputs && i < ctx->nb_inputs; i++)
        unlink_and_free(&ctx->inputs[i]);
    for (unsigned i = 0; ctx->outputs && i < ctx->nb_outputs; i++)
        unlink_and_free(&ctx->outputs[i]);
    if (ctx->input_pads)
        free_pad_names(ctx->input_pads, ctx->nb_inputs);
    if (ctx->output_pads)
        free_pad_names(ctx->output_pads, ctx->nb_outputs);
    // Frees the option strings inside the private block, so it has to come before the block is
    // freed.
    if (ctx->filter->priv_class && ctx->priv)
        opt_free(ctx->priv);
    buffer_unref(&ctx->hw_device_ctx);
    mem_free(ctx->name);
    mem_free(ctx->input_pads);
    mem_free(ctx->output_pads);
    mem_free(ctx->inputs);
    mem_free(ctx->outputs);
    mem_free(ctx->priv);
    free_commands(ctx);
    expr_free(ctx->enable);
    // Releases the instance's own option strings, such as enable_str, and so comes just before the
    // context goes.
    opt_free(ctx);
    mem_free(ctx);
}

int filter_args_to_dict(FilterContext *ctx, const char *args, Dictionary **options)
{
    return zm::detail::filter_opt_parse(ctx, ctx->filter->priv_class, args, options);
}

// Splits "value:key=value" text into dictionary entries. Values without a key take the options in
// table order, so "a:b" for settings x and y gives x=a and y=b, but none may follow a named one:
// "outputs=3:5" fails at the 5. Entries added before an error stay in the dictionary for the
// caller to free.
int zm::detail::filter_opt_parse(void *log_ctx, const Class *cls, const char *args, Dictionary **options)
{
    void *ctx = log_ctx;
    const Option *o = nullptr;
    bool named_seen = false;
    const char *p = args;
    while (p && *p) {
        char *key = nullptr, *value = nullptr;
        const char *item = p;
        int ret = get_key_value(&p, "=", ":", OPT_FLAG_IMPLICIT_KEY, &key, &value);
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "No option name near '%s'\n", item);
            return -EINVAL;
        }
        // Steps over the ':' that ended this item.
        if (*p)
            p++;
        if (key) {
            named_seen = true;
        } else if (!cls) {
            // An unknown filter fails at creation with its own message.
            mem_free(value);
            continue;
        } else {
            o = named_seen ? nullptr : next_positional(cls, o);
            if (!o) {
                log_message(ctx, LOG_ERROR, "No option name near '%s'\n", item);
                mem_free(value);
                return -EINVAL;
            }
            key = mem_strdup(o->name);
        }
        // The flags hand key and value to the dictionary without copying, so the value is freed
        // here only if no key could be made.
        ret = key ? dict_set(options, key, value, DICT_DONT_COPY_KEY | DICT_DONT_COPY_VALUE)
                  : -ENOMEM;
        if (!key)
            mem_free(value);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The order matters: options first, because the thread choice and the enable text come from them,
// and the filter's init last, so that it sees the final settings. Entries that no table knows stay
// in the dictionary for the caller.
int init_dict(FilterContext *ctx, Dictionary **options)
{
    if (ctx->state_flags & OPT_STATE_INITIALIZED) {
        log_message(ctx, LOG_ERROR, "Filter already initialized\n");
        return -EINVAL;
    }
    int ret = 0;
    if (options && (ret = zm::detail::filter_apply_options(ctx, options)) < 0)
        return ret;
    FilterGraphContext *g = ctx->graph;
    // Slice threading needs the filter's support and the consent of both the instance and the
    // graph. The pool is requested at this point, so a graph without such filters never asks for
    // one here.
    if ((ctx->filter->flags & FILTER_FLAG_SLICE_THREADS) && (ctx->thread_type & g->thread_type & THREAD_SLICE)) {
        int ret2 = zm::detail::graph_ensure_thread_pool(g);
        if (ret2 < 0)
            return ret2;
        if (g->thread_execute)
            ctx->execute = g->thread_execute;
    } else {
        ctx->thread_type = 0;
    }
    // An execute function set on the graph overrides both the pool and the sequential default.
    if (g->execute)
        ctx->execute = g->execute;
    if (ctx->enable_str) {
        if (!(ctx->filter->flags & FILTER_FLAG_TIMELINE)) {
            log_message(ctx, LOG_ERROR, "Timeline ('enable' option) not supported with filter '%s'\n",
                        ctx->filter->name);
            return -EINVAL;
        }
        ret = set_timeline_expr(ctx, ctx->enable_str);
        if (ret < 0)
            return ret;
    }
    if (ctx->filter->init) {
        ret = ctx->filter->init(ctx);
        if (ret < 0)
            return ret;
    }
    // Set only after complete success; a second call is then refused.
    ctx->state_flags |= OPT_STATE_INITIALIZED;
    return 0;
}

// Generic options go first, so a name known to both tables reaches the instance and not the
// private context. The private pass also searches child objects, such as a wrapped library
// context.
int zm::detail::filter_apply_options(FilterContext *ctx, Dictionary **options)
{
    int ret = apply_known(ctx, ctx, options, 0);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error applying generic filter options.\n");
        return ret;
    }
    if (ctx->priv && ctx->filter->priv_class)
        ret = apply_known(ctx, ctx->priv, options, SEARCH_CHILDREN);
    return ret;
}

int init_str(FilterContext *ctx, const char *args)
{
    Dictionary *options = nullptr;
    int ret = 0;
    if (args && *args)
        ret = filter_args_to_dict(ctx, args, &options);
    if (ret >= 0)
        ret = init_dict(ctx, &options);
    // apply_known leaves a null dictionary when every entry was used, so anything here is an
    // unknown option. The filter's init has already run by then, and only the first such entry is
    // reported.
    if (ret >= 0 && options) {
        const DictionaryEntry *e = dict_iterate(options, nullptr);
        log_message(ctx, LOG_ERROR, "No such option: %s.\n", e->key);
        ret = ERR_OPTION_NOT_FOUND;
    }
    dict_free(&options);
    return ret;
}

// On failure the instance is already freed and *out is null, so the caller has nothing to release.
int graph_create_filter(FilterContext **out, const FilterDescriptor *filter, const char *name,
                        const char *args, FilterGraphContext *graph)
{
    *out = graph_alloc_filter(graph, filter, name);
    if (!*out)
        return -ENOMEM;
    int ret = init_str(*out, args);
    if (ret < 0) {
        filter_free(*out);
        *out = nullptr;
    }
    return ret;
}

// Works on a copy with the flag cleared, so a name the caller keeps, often a literal, is not freed
// with the pads.
int append_inpad(FilterContext *ctx, const FilterPad *pad)
{
    FilterPad copy = *pad;
    copy.flags &= ~PAD_FLAG_FREE_NAME;
    return append_pad(ctx, &copy, true);
}

// Takes over the name, which must be heap memory, even when the call fails.
int append_inpad_free_name(FilterContext *ctx, FilterPad *pad)
{
    pad->flags |= PAD_FLAG_FREE_NAME;
    return append_pad(ctx, pad, true);
}

int append_outpad(FilterContext *ctx, const FilterPad *pad)
{
    FilterPad copy = *pad;
    copy.flags &= ~PAD_FLAG_FREE_NAME;
    return append_pad(ctx, &copy, false);
}

int append_outpad_free_name(FilterContext *ctx, FilterPad *pad)
{
    pad->flags |= PAD_FLAG_FREE_NAME;
    return append_pad(ctx, pad, false);
}

// A prefix of "output" and a count of 2 give output0 and output1. Names are duplicated because the
// pads outlive the local buffer. If one fails, the pads already added stay until filter_free.
int append_numbered_pads(FilterContext *ctx, bool input, int count, int type, const char *prefix)
{
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof(name), "%s%d", prefix, i);
        FilterPad pad = {};
        pad.type = type;
        pad.name = mem_strdup(name);
        if (!pad.name)
            return -ENOMEM;
        int ret = input ? append_inpad_free_name(ctx, &pad) : append_outpad_free_name(ctx, &pad);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The graph's count caps the filter's own: 8 with a graph limit of 4 gives 4, and 8 with no limit
// stays 8. A filter count of 0 takes the graph's number, which may itself be 0.
int get_nb_threads(FilterContext *ctx)
{
    int graph_threads = ctx->graph ? ctx->graph->nb_threads : 0;
    if (ctx->nb_threads > 0)
        return graph_threads > 0 && graph_threads < ctx->nb_threads ? graph_threads : ctx->nb_threads;
    return graph_threads;
}

// Treats the command as the name of a private option and sets it if it is marked for runtime
// change. Nothing derived from the option is rebuilt, so a filter that keeps a parsed form needs a
// handler of its own.
int filter_process_command(FilterContext *ctx, const char *cmd, const char *arg, char *res,
                           int res_len, int flags)
{
    if (!ctx->filter->priv_class)
        return -ENOSYS;
    const Option *o = opt_find(ctx->priv, cmd, nullptr, OPTION_RUNTIME | OPTION_FILTERING, 0);
    if (!o)
        return -ENOSYS;
    return opt_set(ctx->priv, cmd, arg, 0);
}

// "ping" and "enable" are answered here for all filters and never reach the filter's own handler.
int process_command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len,
                    int flags)
{
    if (!strcmp(cmd, "ping")) {
        char line[256];
        snprintf(line, sizeof(line), "pong from:%s %s\n", ctx->filter->name,
                 ctx->name ? ctx->name : "");
        if (res && res_len > 0)
            snprintf(res, static_cast<size_t>(res_len), "%s", line);
        else
            log_message(ctx, LOG_INFO, "%s", line);
        return 0;
    }
    if (!strcmp(cmd, "enable")) {
        if (!(ctx->filter->flags & FILTER_FLAG_TIMELINE)) {
            log_message(ctx, LOG_ERROR, "Timeline ('enable' option) not supported with filter '%s'\n",
                        ctx->filter->name);
            return -EINVAL;
        }
        return set_timeline_expr(ctx, arg ? arg : "");
    }
    if (ctx->filter->process_command)
        return ctx->filter->process_command(ctx, cmd, arg, res, res_len, flags);
    return -ENOSYS;
}

void filter_eval_timeline(FilterContext *ctx, FilterLink *link, const Frame *frame)
{
    if (!ctx->enable)
        return;
    ctx->var_values[0] = frame->pts == NOPTS ? NAN : frame->pts * rational_to_double(link->time_base);
    // Makes n zero-based: a count of 1 gives 0.
    ctx->var_values[1] = static_cast<double>(link->frame_count_out - 1);
    ctx->var_values[2] = link->w;
    ctx->var_values[3] = link->h;
    // Values strictly between -0.5 and 0.5 disable the filter, so 0.4 does and -1 does not. NaN
    // fails the comparison and leaves it enabled.
    ctx->is_disabled = fabs(expr_eval(ctx->enable, ctx->var_values, nullptr)) < 0.5;
}

void inlink_process_commands(FilterLink *link, const Frame *frame)
{
    FilterContext *ctx = link->dst;
    double t = frame->pts == NOPTS ? NAN : frame->pts * rational_to_double(link->time_base);
    while (FilterCommand *c = ctx->command_queue) {
        // Stops at the first command not yet due, which relies on the queue being in time order.
        // The negated test also stops when the frame has no timestamp, so commands wait for the
        // next frame with one.
        if (!(c->time <= t))
            break;
        log_message(ctx, LOG_DEBUG, "Processing command time:%f command:%s arg:%s\n", c->time,
                    c->command, c->arg);
        process_command(ctx, c->command, c->arg, nullptr, 0, c->flags);
        // Taken off the queue after it has run, whatever the result, so a failing command is not
        // tried again.
        ctx->command_queue = c->next;
        mem_free(c->command);
        mem_free(c->arg);
        mem_free(c);
    }
}

int filter_execute(FilterContext *ctx, FilterJobFn job, void *arg, int *ret, int nb_jobs)
{
    return ctx->execute(ctx, job, arg, ret, nb_jobs);
}

int init_hw_frames(FilterContext *ctx, FilterLink *link, int default_pool_size)
{
    if (!link->hw_frames_ctx)
        return -EINVAL;
    auto *frames = reinterpret_cast<HWFramesContext *>(link->hw_frames_ctx->data);
    // A pool size of 0 is left alone, as it stands for a pool that grows on demand.
    if (frames->initial_pool_size == 0)
        return 0;
    // A count set by the user is added to the present size, so 20 with 4 extra gives 24. When it
    // is unset, the caller's default replaces the size.
    if (ctx->extra_hw_frames >= 0)
        frames->initial_pool_size += ctx->extra_hw_frames;
    else
        frames->initial_pool_size = default_pool_size;
    return 0;
}
