/*
 * Runs several bitstream filters one after another behind a single filter context. A chain gathers
 * configured filters, one at a time or from a text such as "a=x,b", and chain_seal turns it into
 * one context: the sole member itself, or a "bsf_list" filter that takes over the members.
 * list_setup then passes stream parameters from member to member, and list_run moves packets
 * through them, keeping its place in position between calls. A filter belongs to the chain once
 * chain_add succeeds, and to the sealed context afterwards.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codec/bsf/bsf_internal.h"
#include "codec/packet/packet.h"
#include "util/class.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/text_buffer.h"
#include "util/parse/token.h"

namespace {

struct ListState {
    const Class *av_class;
    BSFContext **members;
    int count;
    int position;    // members that currently have work pending
    char *item_name; // built on first use
};

ListState *list_state(BSFContext *ctx)
{
    return static_cast<ListState *>(ctx->impl_state);
}

// Gives for example "bsf_list(null,extract_extradata)" and keeps it in item_name until
// list_teardown. A list without members answers "null" and caches nothing, so the real name can
// still be built later.
const char *list_instance_name(void *obj)
{
    auto *s = static_cast<ListState *>(obj);
    if (!s->count)
        return "null";
    if (s->item_name)
        return s->item_name;
    TextBuffer buf;
    text_buffer_init(&buf, 0, TEXT_BUFFER_UNLIMITED);
    text_buffer_printf(&buf, "bsf_list(");
    for (int i = 0; i < s->count; i++)
        text_buffer_printf(&buf, "%s%s", i ? "," : "", s->members[i]->descriptor->name);
    text_buffer_printf(&buf, ")");
    char *name = nullptr;
    if (text_buffer_is_complete(&buf) && text_buffer_finalize(&buf, &name) >= 0)
        s->item_name = name;
    else
        text_buffer_finalize(&buf, nullptr);
    return s->item_name ? s->item_name : "bsf_list";
}

const Class list_class = {
    .name = "bsf_list",
    .instance_name_fn = list_instance_name,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_BITSTREAM_FILTER,
};

// Each member's output is the next one's input; the chain's output is the last member's.
int list_setup(BSFContext *ctx)
{
    ListState *s = list_state(ctx);
    const CodecParameters *par = ctx->params_in;
    Rational tb = ctx->tb_in;
    for (int i = 0; i < s->count; i++) {
        BSFContext *m = s->members[i];
        int ret = codec_parameters_copy(m->params_in, par);
        if (ret < 0)
            return ret;
        m->tb_in = tb;
        if ((ret = bsf_setup(m)) < 0)
            return ret;
        // bsf_setup has just filled these two, so the members have to be set up strictly in order.
        par = m->params_out;
        tb = m->tb_out;
    }
    ctx->tb_out = tb;
    return codec_parameters_copy(ctx->params_out, par);
}

// With position p the next packet comes from member p - 1, or from the list's own input when p is
// 0, and goes to member p, or to the caller when p equals count. With two members a packet passes
// 0, 1, 2 and is returned at 2. The next call resumes at 2, so member 1 can give further output
// before new input is read.
int list_run(BSFContext *ctx, Packet *out)
{
    ListState *s = list_state(ctx);
    bool at_end = false;
    for (;;) {
        int p = s->position;
        int ret = p == 0 ? bsf_pending_move(ctx, out) : bsf_take(s->members[p - 1], out);
        if (ret == -EAGAIN) {
            if (p == 0)
                return ret;
            // The member before p needs more input to go on, so step back and fetch some for it.
            s->position--;
            continue;
        }
        if (ret == ERR_EOF)
            at_end = true;
        else if (ret < 0)
            return ret;

        if (p == s->count)
            return at_end ? ERR_EOF : 0;
        // A null packet tells the member that its input has ended. at_end is cleared afterwards
        // because the member may still hold packets; the end is noted again once it reports
        // ERR_EOF itself.
        ret = bsf_put(s->members[p], at_end ? nullptr : out);
        if (ret < 0) {
            packet_unref(out);
            return ret;
        }
        s->position++;
        at_end = false;
    }
}

void list_reset(BSFContext *ctx)
{
    ListState *s = list_state(ctx);
    for (int i = 0; i < s->count; i++)
        bsf_reset(s->members[i]);
    s->position = 0;
}

void list_teardown(BSFContext *ctx)
{
    ListState *s = list_state(ctx);
    for (int i = 0; i < s->count; i++)
        bsf_destroy(&s->members[i]);
    mem_freep(&s->members);
    s->count = 0;
    std::free(s->item_name); // from text_buffer_finalize
    s->item_name = nullptr;
}

// Creates the named filter, lets `configure` set it up, and appends it; nothing is left behind
// on failure.
template <class Configure>
int add_configured(BSFChain *chain, const char *name, Configure configure)
{
    const BSFDescriptor *d = bsf_find(name);
    if (!d)
        return ERR_BSF_NOT_FOUND;
    BSFContext *ctx;
    int ret = bsf_create(d, &ctx);
    if (ret < 0)
        return ret;
    if ((ret = configure(ctx)) >= 0)
        ret = chain_add(chain, ctx);
    if (ret < 0)
        bsf_destroy(&ctx);
    return ret < 0 ? ret : 0;
}

int set_text_options(BSFContext *ctx, const char *options)
{
    if (!options)
        return 0;
    if (!ctx->descriptor->options_class) {
        // Options nobody reads would be dropped silently.
        log_message(ctx, LOG_ERROR, "The bitstream filter '%s' takes no options\n",
                    ctx->descriptor->name);
        return -EINVAL;
    }
    // A lone value after "=" sets the filter's first option.
    const Option *first = opt_next(ctx->impl_state, nullptr);
    // For "extract_extradata=1" the options are "1", which sets "remove", the first entry in that
    // filter's option table.
    const char *shorthand[] = {first ? first->name : nullptr, nullptr};
    return opt_set_from_string(ctx->impl_state, options, shorthand, "=", ":");
}

// One "name=options" item; the options are absent without a "=".
int add_from_text(BSFChain *chain, char *item)
{
    // Splits at the first "=" only, writing into item: "extract_extradata=remove=1" leaves
    // "remove=1" as the options.
    char *options = std::strchr(item, '=');
    if (options)
        *options++ = 0;
    if (!*item)
        return -EINVAL;
    return add_configured(chain, item,
                          [&](BSFContext *ctx) { return set_text_options(ctx, options); });
}

} // namespace

namespace zm::detail {

const BSFDescriptor bsf_list_filter = {
    .name = "bsf_list",
    .options_class = &list_class,
    .priv_data_size = sizeof(ListState),
    .setup = list_setup,
    .run = list_run,
    .teardown = list_teardown,
    .reset = list_reset,
};

// Overwrites the list's members without freeing them, so the list must be newly created. Emptying
// the chain keeps chain_destroy from destroying filters the list now owns.
void bsf_list_take_members(BSFContext *list, BSFChain *chain)
{
    ListState *s = list_state(list);
    s->members = chain->members;
    s->count = chain->count;
    chain->members = nullptr;
    chain->count = 0;
}

} // namespace zm::detail

BSFChain *chain_create()
{
    return static_cast<BSFChain *>(mem_allocz(sizeof(BSFChain)));
}

void chain_destroy(BSFChain **chain)
{
    if (!chain || !*chain)
        return;
    for (int i = 0; i < (*chain)->count; i++)
        bsf_destroy(&(*chain)->members[i]);
    mem_freep(&(*chain)->members);
    mem_freep(chain);
}

// Takes ownership of ctx only on success. The grown array is stored after the null check, so on
// failure the chain keeps its old members and the caller still has to destroy ctx.
int chain_add(BSFChain *chain, BSFContext *ctx)
{
    auto *grown = static_cast<BSFContext **>(
        mem_realloc_array(chain->members, static_cast<size_t>(chain->count) + 1, sizeof(ctx)));
    if (!grown)
        return -ENOMEM;
    chain->members = grown;
    chain->members[chain->count++] = ctx;
    return 0;
}

int chain_add_named(BSFChain *chain, const char *name, Dictionary **options)
{
    return add_configured(chain, name, [&](BSFContext *ctx) {
        return options ? opt_set_dict_search(ctx, options, SEARCH_CHILDREN) : 0;
    });
}

// Uses up the chain on success and on failure alike, leaving *chain null. The count is zeroed for
// a sole member so that chain_destroy frees the array but not the filter being returned.
int chain_seal(BSFChain **chain, BSFContext **out)
{
    *out = nullptr;
    if ((*chain)->count == 1) {
        *out = (*chain)->members[0];
        (*chain)->count = 0;
        chain_destroy(chain);
        return 0;
    }
    BSFContext *list;
    int ret = bsf_create(&zm::detail::bsf_list_filter, &list);
    if (ret >= 0) {
        zm::detail::bsf_list_take_members(list, *chain);
        *out = list;
    }
    chain_destroy(chain);
    return ret;
}

int chain_parse(const char *text, BSFContext **out)
{
    *out = nullptr;
    if (!text)
        return bsf_passthrough(out);
    BSFChain *chain = chain_create();
    if (!chain)
        return -ENOMEM;
    const char *cursor = text;
    int ret = 0;
    // The body runs at least once, so an empty text is treated as an item without a name and
    // refused by add_from_text. A trailing comma, as in "null,", just ends the loop.
    do {
        char *item = get_token(&cursor, ",");
        if (!item) {
            ret = -ENOMEM;
            break;
        }
        ret = add_from_text(chain, item);
        mem_free(item);
        if (*cursor)
            cursor++; // the ","
    } while (ret >= 0 && *cursor);
    if (ret < 0) {
        chain_destroy(&chain);
        return ret;
    }
    return chain_seal(&chain, out);
}
