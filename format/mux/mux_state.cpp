// The muxing state of an output context: created at first use, released with the context or
// at the trailer. The context record itself carries only a pointer to it.
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/packet/packet.h"
#include "format/format_internal.h"
#include "format/mux/mux_internal.h"
#include "util/mem.h"

namespace zm::detail {
namespace {

void release(MuxState *ms)
{
    interleave_queue_free(ms);
    for (unsigned i = 0; i < ms->nb_streams; i++)
        bsf_destroy(&ms->streams[i].bsf);
    mem_free(ms->streams);
    packet_free(&ms->scratch);
    mem_free(ms);
}

} // namespace

MuxState *mux_state_create(FormatContext *s)
{
    auto *ms = static_cast<MuxState *>(mem_allocz(sizeof(MuxState)));
    if (!ms)
        return nullptr;
    ms->scratch = packet_alloc();
    if (!ms->scratch) {
        mem_free(ms);
        return nullptr;
    }
    format_internal(s)->mux = ms;
    return ms;
}

MuxStream *mux_stream_grow(FormatContext *s, int index)
{
    MuxState *ms = mux_state(s);
    if (!ms || index < 0 || static_cast<unsigned>(index) >= s->nb_streams)
        return nullptr;
    if (ms->nb_streams < s->nb_streams) {
        auto *grown = static_cast<MuxStream *>(
            mem_realloc_array(ms->streams, s->nb_streams, sizeof(MuxStream)));
        if (!grown)
            return nullptr;
        std::memset(grown + ms->nb_streams, 0,
                    (s->nb_streams - ms->nb_streams) * sizeof(MuxStream));
        ms->streams = grown;
        ms->nb_streams = s->nb_streams;
    }
    return &ms->streams[index];
}

void mux_state_free(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    if (fi->mux)
        release(fi->mux);
    fi->mux = nullptr;
}

} // namespace zm::detail
