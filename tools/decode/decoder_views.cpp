// Multi-view decoding for the decoder worker: the views consumers ask for, the choice of views
// when the decoder negotiates its format, the output mask each frame carries from buffer
// allocation to routing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "tools/decode/decoder.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/frame_side_data.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/text_buffer.h"

namespace {

// The view entries kept of a decoder's list; more than DEC_MAX_VIEWS are refused, and entries
// past these are only counted.
constexpr unsigned kMaxViewEntries = 64;

bool same_view(const ViewSpecifier &a, const ViewSpecifier &b)
{
    return a.type == b.type && (a.type == VIEW_SPECIFIER_TYPE_ALL || a.val == b.val);
}

const char *view_pos_name(unsigned pos)
{
    switch (pos) {
    case VIEW_POS_LEFT: return "left";
    case VIEW_POS_RIGHT: return "right";
    default: return "unspecified";
    }
}

struct ViewList {
    unsigned val[kMaxViewEntries];
    unsigned count; // may exceed what val holds
};

// A decoder's array option as numbers. ERR_OPTION_NOT_FOUND when the decoder has no such
// option; ERR_INVALIDDATA for an entry that is not a number.
int read_view_list(CodecContext *ctx, const char *name, ViewList *out)
{
    out->count = 0;
    char *text = nullptr;
    int ret = opt_get(ctx, name, SEARCH_CHILDREN, &text);
    if (ret < 0)
        return ret;
    for (const char *p = text; *p && ret >= 0;) {
        char *end;
        errno = 0;
        unsigned long v = strtoul(p, &end, 10);
        if (end == p || errno || v > UINT32_MAX || (*end && *end != ','))
            ret = ERR_INVALIDDATA;
        else if (out->count++ < kMaxViewEntries)
            out->val[out->count - 1] = unsigned(v);
        p = *end ? end + 1 : end;
    }
    mem_free(text);
    return ret < 0 ? ret : 0;
}

struct AvailableViews {
    ViewList ids;
    ViewList pos;
    uint64_t mask[DEC_MAX_VIEWS];
};

int read_available_views(Decoder *dp, CodecContext *ctx, AvailableViews *v)
{
    int ret = read_view_list(ctx, "view_ids_available", &v->ids);
    if (ret == ERR_OPTION_NOT_FOUND) {
        log_message(dp, LOG_ERROR,
                    "Multiview decoding requested, but decoder '%s' does not support it\n",
                    ctx->codec->name);
        return -ENOSYS;
    }
    if (ret < 0)
        return ret;
    if (v->ids.count > unsigned(DEC_MAX_VIEWS)) {
        log_message(dp, LOG_ERROR, "Too many views in video: %u\n", v->ids.count);
        return -ENOSYS;
    }
    if (!v->ids.count) {
        // A stream without view information is one view of no particular position.
        v->ids.count = 1;
        v->ids.val[0] = 0;
        v->pos.count = 1;
        v->pos.val[0] = VIEW_POS_UNSPEC;
        return 0;
    }
    // Positions that do not line up with the ids are not known.
    if (read_view_list(ctx, "view_pos_available", &v->pos) < 0 || v->pos.count != v->ids.count) {
        v->pos.count = v->ids.count;
        for (unsigned i = 0; i < v->pos.count; i++)
            v->pos.val[i] = VIEW_POS_UNSPEC;
    }
    return 0;
}

// Marks the first view whose entry in `list` is `val`; false when there is none.
bool mark_first(const ViewList &list, unsigned val, uint64_t bit, uint64_t *mask)
{
    for (unsigned i = 0; i < list.count; i++)
        if (list.val[i] == val) {
            mask[i] |= bit;
            return true;
        }
    return false;
}

// Marks the views one request selects with its output bit.
int match_request(Decoder *dp, const DecViewRequest &req, AvailableViews *v)
{
    const uint64_t bit = uint64_t(1) << req.out_idx;
    const unsigned n = v->ids.count;
    switch (req.vs.type) {
    case VIEW_SPECIFIER_TYPE_IDX:
        if (req.vs.val >= n) {
            log_message(dp, LOG_ERROR,
                        "View with index %u requested, but only %u views available in current "
                        "video sequence (more views may or may not be available in later "
                        "sequences).\n",
                        req.vs.val, n);
            return -EINVAL;
        }
        v->mask[req.vs.val] |= bit;
        return 0;
    case VIEW_SPECIFIER_TYPE_ID:
        if (mark_first(v->ids, req.vs.val, bit, v->mask))
            return 0;
        log_message(dp, LOG_ERROR,
                    "View with ID %u requested, but is not available in the video sequence\n",
                    req.vs.val);
        return -EINVAL;
    case VIEW_SPECIFIER_TYPE_POS:
        if (mark_first(v->pos, req.vs.val, bit, v->mask))
            return 0;
        log_message(dp, LOG_ERROR,
                    "View position '%s' requested, but is not available in the video sequence\n",
                    view_pos_name(req.vs.val));
        return -EINVAL;
    case VIEW_SPECIFIER_TYPE_ALL:
        for (unsigned i = 0; i < n; i++)
            v->mask[i] |= bit;
        return 0;
    default: return ERR_BUG;
    }
}

// Fills the view map from the marked views and tells the decoder which ids to decode.
int choose_views(Decoder *dp, CodecContext *ctx, const AvailableViews *v)
{
    TextBuffer ids;
    text_buffer_init(&ids, 0, TEXT_BUFFER_UNLIMITED);
    dp->nb_view_map = 0;
    for (unsigned i = 0; i < v->ids.count; i++) {
        if (!v->mask[i])
            continue;
        dp->view_map[dp->nb_view_map++] = {v->ids.val[i], v->mask[i]};
        text_buffer_printf(&ids, "%s%u", dp->nb_view_map > 1 ? "," : "", v->ids.val[i]);
    }
    int ret = 0;
    if (!dp->nb_view_map) {
        log_message(dp, LOG_ERROR, "No views were selected for decoding\n");
        ret = -EINVAL;
    } else if (!text_buffer_is_complete(&ids)) {
        ret = -ENOMEM;
    } else {
        ret = opt_set(ctx, "view_ids", ids.str, SEARCH_CHILDREN);
    }
    text_buffer_finalize(&ids, nullptr);
    if (ret < 0)
        dp->nb_view_map = 0;
    return ret;
}

int clone_to(Decoder *dp, unsigned out, const Frame *frame)
{
    Frame *copy = frame_alloc();
    if (!copy)
        return -ENOMEM;
    int ret = frame_ref(copy, frame);
    if (ret >= 0)
        ret = decoder_send(dp->sch, unsigned(dp->sch_idx), out, copy);
    frame_free(&copy);
    return ret;
}

} // namespace

int dec_request_view(Decoder *dp, const ViewSpecifier *vs, SchedulerNode *src)
{
    const bool named = vs && vs->type != VIEW_SPECIFIER_TYPE_NONE;
    if (dp->multiview_user_config) {
        if (named) {
            log_message(dp, LOG_ERROR,
                        "Manually selecting views with -view_ids cannot be combined with view "
                        "selection via stream specifiers. It is strongly recommended you always "
                        "use stream specifiers only.\n");
            return -EINVAL;
        }
        *src = sch_dec_out(unsigned(dp->sch_idx), 0);
        return 0;
    }
    const ViewSpecifier want = named ? *vs : ViewSpecifier{VIEW_SPECIFIER_TYPE_IDX, 0};
    for (int i = 0; i < dp->nb_views_requested; i++) {
        if (same_view(dp->views_requested[i].vs, want)) {
            dp->views_named |= named;
            *src = sch_dec_out(unsigned(dp->sch_idx), dp->views_requested[i].out_idx);
            return 0;
        }
    }
    if (dp->nb_views_requested >= DEC_MAX_VIEW_REQUESTS) {
        log_message(dp, LOG_ERROR, "Too many view specifiers\n");
        return -EINVAL;
    }
    unsigned out_idx = 0;
    // The first view uses the output every decoder has.
    if (dp->nb_views_requested > 0) {
        if (!dp->sch)
            return -EINVAL;
        int ret = add_decoder_output(dp->sch, unsigned(dp->sch_idx));
        if (ret < 0)
            return ret;
        out_idx = unsigned(ret);
    }
    dp->views_requested[dp->nb_views_requested++] = {want, out_idx};
    dp->views_named |= named;
    *src = sch_dec_out(unsigned(dp->sch_idx), out_idx);
    return 0;
}

int dec_filter_add(Decoder *dp, const ViewSpecifier *vs, SchedulerNode *src, char *name,
                   size_t name_size)
{
    snprintf(name, name_size, "dec%d", dp->index);
    return dec_request_view(dp, vs, src);
}

namespace zm::detail {

int multiview_setup(Decoder *dp, CodecContext *ctx)
{
    auto *v = static_cast<AvailableViews *>(mem_allocz(sizeof(AvailableViews)));
    if (!v)
        return -ENOMEM;
    int ret = read_available_views(dp, ctx, v);
    for (int i = 0; ret >= 0 && i < dp->nb_views_requested; i++)
        ret = match_request(dp, dp->views_requested[i], v);
    if (ret >= 0)
        ret = choose_views(dp, ctx, v);
    mem_free(v);
    if (ret < 0) {
        dp->nb_view_map = 0;
        log_message(dp, LOG_ERROR, "Error setting up multiview decoding: %s\n",
                    zm::err_str(ret).text);
    }
    return ret;
}

int dec_get_buffer(CodecContext *ctx, Frame *frame, int flags)
{
    auto *dp = static_cast<Decoder *>(ctx->opaque);
    if (dp->nb_view_map) {
        // A frame without a view id is the base view.
        unsigned id = 0;
        if (const FrameSideData *sd = frame_get_side_data(frame, FRAME_DATA_VIEW_ID);
            sd && sd->size >= sizeof(int32_t))
            memcpy(&id, sd->data, sizeof id);
        uint64_t mask = 0;
        for (int i = 0; i < dp->nb_view_map; i++)
            if (dp->view_map[i].id == id)
                mask = dp->view_map[i].out_mask;
        frame->opaque = reinterpret_cast<void *>(uintptr_t(mask));
    }
    return codec_default_get_buffer2(ctx, frame, flags);
}

uint64_t frame_outputs(Decoder *dp, Frame *frame)
{
    if (!dp->nb_view_map)
        return 1;
    uint64_t mask = uint64_t(reinterpret_cast<uintptr_t>(frame->opaque));
    // The mask served routing only; consumers read the opaque value as a frame mark.
    frame->opaque = nullptr;
    return mask;
}

int send_to_outputs(Decoder *dp, Frame *frame, uint64_t outputs)
{
    const int nb_outputs = dp->nb_views_requested > 0 ? dp->nb_views_requested : 1;
    const uint64_t all = nb_outputs >= 64 ? ~uint64_t(0) : (uint64_t(1) << nb_outputs) - 1;
    outputs &= all & ~dp->outputs_done;
    int last = 63;
    while (last >= 0 && !(outputs >> last & 1))
        last--;
    for (int i = 0; i <= last; i++) {
        if (!(outputs >> i & 1))
            continue;
        int ret = i < last ? clone_to(dp, unsigned(i), frame)
                           : decoder_send(dp->sch, unsigned(dp->sch_idx), unsigned(i), frame);
        if (ret == ERR_EOF)
            dp->outputs_done |= uint64_t(1) << i;
        else if (ret < 0) {
            frame_unref(frame);
            return ret;
        }
    }
    // A view no output (still) wants goes nowhere.
    frame_unref(frame);
    return (dp->outputs_done & all) == all ? ERR_EOF : 0;
}

} // namespace zm::detail
