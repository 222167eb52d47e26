// The muxing state of each output context lives in a side table keyed by the context, so that
// the shared context record carries nothing only muxers need.
#include <cstring>
#include <mutex>

#include "codec/bsf.h"
#include "codec/packet.h"
#include "format/mux_internal.h"
#include "util/mem.h"

namespace zm::detail {
namespace {

// Keeps one lazily created MuxState per output context in a singly linked list behind a single
// lock. mux_state finds or creates the record, mux_stream widens its per-stream array on demand,
// and mux_state_free unlinks the record before releasing what it owns. The lock covers the list,
// not the contents of a record.
std::mutex table_lock;
MuxState *table_head;

MuxState *find_locked(const DURivevoContext *s)
{
    for (MuxState *ms = table_head; ms; ms = ms->next_state)
        if (ms->owner == s)
            return ms;
    return nullptr;
}

MuxState *create_locked(const DURivevoContext *s)
{
    auto *ms = static_cast<MuxState *>(mem_allocz(sizeof(MuxState)));
    if (!ms)
        return nullptr;
    // The packet is allocated before the record is linked, so a failure here leaves the list
    // untouched.
    ms->scratch = packet_alloc();
    if (!ms->scratch) {
        mem_free(ms);
        return nullptr;
    }
    ms->owner = s;
    ms->next_state = table_head;
    table_head = ms;
    return ms;
}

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

MuxState *mux_state(DURivevoContext *s)
{
    std::lock_guard guard(table_lock);
    MuxState *ms = find_locked(s);
    return ms ? ms : create_locked(s);
}

MuxStream *mux_stream(DURivevoContext *s, int index)
{
    MuxState *ms = mux_state(s);
    if (!ms || index < 0 || static_cast<unsigned>(index) >= s->nb_streams)
        return nullptr;
    if (ms->nb_streams < s->nb_streams) {
        auto *grown = static_cast<MuxStream *>(
            mem_realloc_array(ms->streams, s->nb_streams, sizeof(MuxStream)));
        if (!grown)
            return nullptr;
        // Only the new tail is zeroed: growing from 2 to 5 streams clears entries 2 to 4 and keeps
        // the first two as they were.
        std::memset(grown + ms->nb_streams, 0,
                    (s->nb_streams - ms->nb_streams) * sizeof(MuxStream));
        ms->streams = grown;
        ms->nb_streams = s->nb_streams;
    }
    // The pointer holds only until a later call grows the array, which may move it.
    return &ms->streams[index];
}

void mux_state_free(const DURivevoContext *s)
{
    MuxState *found = nullptr;
    {
        std::lock_guard guard(table_lock);
        for (MuxState **link = &table_head; *link; link = &(*link)->next_state) {
            if ((*link)->owner == s) {
                found = *link;
                *link = found->next_state;
                break;
            }
        }
    }
    // Nothing in the list points at the record any more, so it is released without holding the
    // lock.
    if (found)
        release(found);
}

} // namespace zm::detail
