/*
 * Runs the life of a bitstream filter context, from creation by descriptor to destruction, and
 * looks filters up by name. The caller fills params_in and tb_in after bsf_create, calls
 * bsf_setup, then alternates bsf_put and bsf_take. A single pending packet links the two sides:
 * bsf_put fills it, and the filter's run callback empties it through bsf_pending_packet or
 * bsf_pending_move. The at_end flag makes an empty slot mean end of stream instead of "send more",
 * until bsf_reset clears it.
 */
#include "codec/bsf/bsf.h"

#include <cerrno>
#include <cstring>

#include "codec/bsf/bsf_internal.h"
#include "codec/codec_desc.h"
#include "codec/packet/packet.h"
#include "codec/registry.h"
#include "util/class.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// Filters are listed here once they are implemented, in registry order.
const BSFDescriptor *const builtin_filters[] = {
    &zm::detail::bsf_extract_extradata, &zm::detail::bsf_h264_annexbtomp4,
    &zm::detail::bsf_h264_mp4toannexb, &zm::detail::bsf_hevc_annexbtomp4,
    &zm::detail::bsf_hevc_mp4toannexb, &zm::detail::bsf_null_filter, nullptr};
// Only the pointer is kept, so the registered array must outlive its use.
const BSFDescriptor *const *test_filters = nullptr;

const char *bsf_instance_name(void *obj)
{
    auto *ctx = static_cast<BSFContext *>(obj);
    return ctx->descriptor ? ctx->descriptor->name : "NULL";
}

// A context has at most one child, its private state, so any non-null prev ends the walk. State
// without an options class is not offered, as it need not start with a class pointer.
void *bsf_child_next(void *obj, void *prev)
{
    auto *ctx = static_cast<BSFContext *>(obj);
    if (prev || !ctx->impl_state || !ctx->descriptor->options_class)
        return nullptr;
    return ctx->impl_state;
}

// Skips filters without options; iter keeps the registry position between calls.
const Class *bsf_child_class_next(void **iter)
{
    const BSFDescriptor *d;
    while ((d = bsf_next(iter)))
        if (d->options_class)
            return d->options_class;
    return nullptr;
}

const Class bsf_class = {
    .name = "BSFContext",
    .instance_name_fn = bsf_instance_name,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_BITSTREAM_FILTER,
    .next_child_fn = bsf_child_next,
    .next_child_class_fn = bsf_child_class_next,
};

// A packet with side data but no payload is not empty, so it passes through and does not end the
// stream.
bool packet_is_empty(const Packet *pkt)
{
    return !pkt->data && !pkt->side_data_elems;
}

bool accepts_codec(const BSFDescriptor *d, int id)
{
    if (!d->codecs)
        return true;
    for (const int *c = d->codecs; *c; c++)
        if (*c == id)
            return true;
    return false;
}

void log_unsupported_codec(BSFContext *ctx, int id)
{
    const CodecDescriptor *desc = codec_descriptor_get(id);
    log_message(ctx, LOG_ERROR,
                "Codec '%s' (%d) is not supported by the bitstream filter '%s'. Supported codecs "
                "are: ",
                desc ? desc->name : "unknown", id, ctx->descriptor->name);
    // The list is not null here: accepts_codec takes any codec when there is none.
    for (const int *c = ctx->descriptor->codecs; *c; c++) {
        desc = codec_descriptor_get(*c);
        log_message(ctx, LOG_ERROR, "%s (%d) ", desc ? desc->name : "unknown", *c);
    }
    log_message(ctx, LOG_ERROR, "\n");
}

} // namespace

void zm::detail::bsf_register_for_tests(const BSFDescriptor *const *extra)
{
    test_filters = extra;
}

const BSFDescriptor *bsf_next(void **cursor)
{
    return zm::detail::registry_next(cursor, builtin_filters, test_filters);
}

const BSFDescriptor *bsf_find(const char *name)
{
    if (!name)
        return nullptr;
    void *cursor = nullptr;
    while (const BSFDescriptor *d = bsf_next(&cursor))
        if (!std::strcmp(d->name, name))
            return d;
    return nullptr;
}

const Class *bsf_get_class()
{
    return &bsf_class;
}

int bsf_create(const BSFDescriptor *descriptor, BSFContext **out)
{
    *out = nullptr;
    if (!descriptor || !descriptor->run)
        return -EINVAL;
    auto *ctx = static_cast<BSFContext *>(mem_allocz(sizeof(BSFContext)));
    if (!ctx)
        return -ENOMEM;
    ctx->av_class = &bsf_class;
    ctx->descriptor = descriptor;
    // 0/1 marks a time base that has not been set.
    ctx->tb_in = ctx->tb_out = Rational{0, 1};
    ctx->params_in = codec_parameters_alloc();
    ctx->params_out = codec_parameters_alloc();
    ctx->pending = packet_alloc();
    bool ok = ctx->params_in && ctx->params_out && ctx->pending;
    if (ok && descriptor->priv_data_size > 0) {
        ctx->impl_state = mem_allocz(static_cast<size_t>(descriptor->priv_data_size));
        ok = ctx->impl_state != nullptr;
        // The class pointer must be the first field of the private state, and it is stored first
        // because opt_set_defaults finds the options through it.
        if (ok && descriptor->options_class) {
            *static_cast<const Class **>(ctx->impl_state) = descriptor->options_class;
            opt_set_defaults(ctx->impl_state);
        }
    }
    // bsf_destroy also takes a half-built context, in which some members are still null.
    if (!ok) {
        bsf_destroy(&ctx);
        return -ENOMEM;
    }
    *out = ctx;
    return 0;
}

int bsf_setup(BSFContext *ctx)
{
    if (!accepts_codec(ctx->descriptor, ctx->params_in->codec_id)) {
        log_unsupported_codec(ctx, ctx->params_in->codec_id);
        return -EINVAL;
    }
    // The output starts as a copy of the input before setup runs, so a filter changes only what
    // differs, such as the extradata.
    int ret = codec_parameters_copy(ctx->params_out, ctx->params_in);
    if (ret < 0)
        return ret;
    ctx->tb_out = ctx->tb_in;
    if (ctx->descriptor->setup) {
        ret = ctx->descriptor->setup(ctx);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int bsf_put(BSFContext *ctx, Packet *pkt)
{
    // The end can be signalled while a packet is still pending; that packet is delivered first.
    if (!pkt || packet_is_empty(pkt)) {
        ctx->at_end = 1;
        if (pkt)
            packet_unref(pkt);
        return 0;
    }
    if (ctx->at_end) {
        log_message(ctx, LOG_ERROR, "A non-NULL packet sent after an EOF.\n");
        return -EINVAL;
    }
    // The slot is taken. The caller keeps its packet and can offer it again after bsf_take.
    if (!packet_is_empty(ctx->pending))
        return -EAGAIN;
    // Done before the move, so a failure leaves the slot empty and the packet with the caller.
    int ret = packet_make_refcounted(pkt);
    if (ret < 0)
        return ret;
    packet_move_ref(ctx->pending, pkt);
    return 0;
}

int bsf_take(BSFContext *ctx, Packet *pkt)
{
    return ctx->descriptor->run(ctx, pkt);
}

// Parameters and options stay as they are, so no new bsf_setup is needed.
void bsf_reset(BSFContext *ctx)
{
    ctx->at_end = 0;
    packet_unref(ctx->pending);
    if (ctx->descriptor->reset)
        ctx->descriptor->reset(ctx);
}

void bsf_destroy(BSFContext **pctx)
{
    BSFContext *ctx = pctx ? *pctx : nullptr;
    if (!ctx)
        return;
    // Teardown comes first, while the options and the memory are still there; the options go next,
    // the block last. It also runs when bsf_setup was never called, so a filter has to cope with
    // state that is still zeroed.
    if (ctx->impl_state) {
        if (ctx->descriptor->teardown)
            ctx->descriptor->teardown(ctx);
        if (ctx->descriptor->options_class)
            opt_free(ctx->impl_state);
        mem_freep(&ctx->impl_state);
    }
    packet_free(&ctx->pending);
    codec_parameters_free(&ctx->params_in);
    codec_parameters_free(&ctx->params_out);
    mem_freep(pctx);
}

// A packet still buffered when the stream ended is handed out before the end is reported.
int bsf_pending_packet(BSFContext *ctx, Packet **pkt)
{
    if (packet_is_empty(ctx->pending))
        return ctx->at_end ? ERR_EOF : -EAGAIN;
    // The replacement is allocated before the handover, so running out of memory loses no packet
    // and pending does not become null.
    Packet *fresh = packet_alloc();
    if (!fresh)
        return -ENOMEM;
    *pkt = ctx->pending;
    ctx->pending = fresh;
    return 0;
}

int bsf_pending_move(BSFContext *ctx, Packet *pkt)
{
    if (packet_is_empty(ctx->pending))
        return ctx->at_end ? ERR_EOF : -EAGAIN;
    // Moves the contents only; the emptied packet stays as the slot for the next bsf_put.
    packet_move_ref(pkt, ctx->pending);
    return 0;
}

int bsf_passthrough(BSFContext **out)
{
    return bsf_create(&zm::detail::bsf_null_filter, out);
}
