// A fake multi-view video decoder for the decoder tests: it reports the views of its stream in
// "view_ids_available" / "view_pos_available" (set by the test before opening), negotiates its
// format once, and turns every packet into one 4x2 gray picture per view listed in
// "view_ids" (only view 0 when that is empty), each filled with the view id and carrying the
// id as side data.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "codec/codec_par.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "support/test_codec.h"
#include "util/frame.h"
#include "util/frame_side_data.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixfmt.h"

namespace zm_test {

struct MultiviewPriv {
    const Class *av_class;
    int *view_ids;
    unsigned nb_view_ids;
    unsigned *ids_available;
    unsigned nb_ids_available;
    int *pos_available;
    unsigned nb_pos_available;
    Packet *pkt;
    unsigned next_view;
    int negotiated;
};

// What the next opened decoder reports; null leaves the option empty.
struct MultiviewStream {
    const char *ids = nullptr;
    const char *positions = nullptr;
};
inline MultiviewStream multiview_stream;

inline constexpr ArrayOptionDef kNoViews = {nullptr, 0, 0, ','};
inline constexpr int kMvFlags = OPTION_DECODING | OPTION_VIDEO;

inline const Option multiview_options[] = {
    {"view_ids",
     "views to decode",
     offsetof(MultiviewPriv, view_ids),
     OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY,
     {.arr = &kNoViews},
     -1,
     INT32_MAX,
     kMvFlags,
     nullptr},
    {"view_ids_available",
     "views in the stream",
     offsetof(MultiviewPriv, ids_available),
     OPT_TYPE_UINT | OPT_TYPE_FLAG_ARRAY,
     {.arr = &kNoViews},
     0,
     UINT32_MAX,
     kMvFlags | OPTION_EXPORT,
     nullptr},
    {"view_pos_available",
     "view positions in the stream",
     offsetof(MultiviewPriv, pos_available),
     OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY,
     {.arr = &kNoViews},
     0,
     3,
     kMvFlags | OPTION_EXPORT,
     nullptr},
    {},
};

inline const Class multiview_class = {
    .name = "zmtest_mv", .options = multiview_options, .layout_version = LIBUTIL_VERSION_INT};

inline int multiview_init(CodecContext *ctx)
{
    auto *p = static_cast<MultiviewPriv *>(ctx->priv_data);
    if (!(p->pkt = packet_alloc()))
        return -ENOMEM;
    int ret = 0;
    if (multiview_stream.ids)
        ret = opt_set(p, "view_ids_available", multiview_stream.ids, 0);
    if (ret >= 0 && multiview_stream.positions)
        ret = opt_set(p, "view_pos_available", multiview_stream.positions, 0);
    return ret;
}

inline int multiview_close(CodecContext *ctx)
{
    packet_free(&static_cast<MultiviewPriv *>(ctx->priv_data)->pkt);
    return 0;
}

inline int multiview_picture(CodecContext *ctx, MultiviewPriv *p, Frame *frame)
{
    const int id = p->nb_view_ids ? p->view_ids[p->next_view] : 0;
    FrameSideData *sd = frame_new_side_data(frame, FRAME_DATA_VIEW_ID, sizeof(int32_t));
    if (!sd)
        return -ENOMEM;
    memcpy(sd->data, &id, sizeof id);
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    for (int y = 0; y < frame->height; y++)
        memset(frame->data[0] + y * frame->linesize[0], id, size_t(frame->width));
    frame->pts = p->pkt->pts;
    return 0;
}

inline int multiview_receive_frame(CodecContext *ctx, Frame *frame)
{
    auto *p = static_cast<MultiviewPriv *>(ctx->priv_data);
    if (!p->negotiated) {
        const int fmts[] = {PIX_FMT_GRAY, -1};
        if (zm_get_format(ctx, fmts) < 0)
            return -EINVAL;
        p->negotiated = 1;
    }
    if (!p->pkt->data) {
        int ret = zm_decode_get_packet(ctx, p->pkt);
        if (ret < 0)
            return ret;
        p->next_view = 0;
    }
    int ret = multiview_picture(ctx, p, frame);
    const unsigned nb_views = p->nb_view_ids ? p->nb_view_ids : 1;
    if (ret < 0 || ++p->next_view == nb_views)
        packet_unref(p->pkt);
    return ret;
}

inline Codec make_multiview_codec()
{
    Codec c = zm::test::test_codec("zmtest_mv", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, true,
                                   CODEC_CAP_DR1, CODEC_CB_RECEIVE_FRAME);
    c.priv_class = &multiview_class;
    c.priv_data_size = sizeof(MultiviewPriv);
    c.init = multiview_init;
    c.close = multiview_close;
    c.cb.receive_frame = multiview_receive_frame;
    return c;
}

inline const Codec multiview_codec = make_multiview_codec();

// The parameters of the fake decoder's stream (also what the raw video decoder reads).
inline CodecParameters *gray_params()
{
    CodecParameters *par = codec_parameters_alloc();
    par->codec_type = MEDIA_TYPE_VIDEO;
    par->codec_id = CODEC_ID_RAWVIDEO;
    par->format = PIX_FMT_GRAY;
    par->width = 4;
    par->height = 2;
    return par;
}

} // namespace zm_test
