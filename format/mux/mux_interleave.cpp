// The interleaving queue: packets of all streams held in dts order until every stream that takes
// part has one queued, or until a silent stream would hold the others back too long.
#include <cstdlib>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/mux/mux_internal.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::detail {
namespace {

Stream *stream_of(FormatContext *s, const Packet *pkt)
{
    return s->streams[pkt->stream_index];
}

bool is_audio(const Stream *st)
{
    return st->codecpar->codec_type == MEDIA_TYPE_AUDIO;
}

// Streams that never take part in interleaving.
bool is_interleaving_exempt(const Stream *st)
{
    return st->codecpar->codec_type == MEDIA_TYPE_ATTACHMENT ||
           st->codecpar->codec_id == CODEC_ID_SMPTE_2038;
}

// Streams whose silence does not count towards the delay rule: output waits for them.
bool is_awaited_when_empty(const Stream *st)
{
    const int id = st->codecpar->codec_id;
    return st->codecpar->codec_type == MEDIA_TYPE_ATTACHMENT || id == CODEC_ID_VP8 ||
           id == CODEC_ID_VP9 || id == CODEC_ID_SMPTE_2038;
}

// Sign of (dts_a * tb_a - preload_a) - (dts_b * tb_b - preload_b), preloads in microseconds, exact.
int compare_with_preload(int64_t dts_a, Rational tb_a, int64_t preload_a, int64_t dts_b,
                         Rational tb_b, int64_t preload_b)
{
    using I128 = __int128;
    // Scaling each side by the other's denominator avoids rounding. Audio at dts 48000 in 1/48000
    // with a preload of 500000, against video at dts 1 in 1/2, gives a cross of 48000; lhs and rhs
    // both come to 48000000000, a tie.
    const I128 cross = I128(dts_a) * tb_a.num * tb_b.den - I128(dts_b) * tb_b.num * tb_a.den;
    // Beyond this the preload term cannot change the sign (it stays below 2^94).
    constexpr I128 cross_limit = I128(1) << 100;
    // Returning here also keeps the multiplication by TIME_BASE below within 128 bits.
    if (cross > cross_limit || cross < -cross_limit)
        return cross > 0 ? 1 : -1;
    const I128 lhs = cross * TIME_BASE;
    const I128 rhs = I128(preload_a - preload_b) * tb_a.den * tb_b.den;
    return lhs > rhs ? 1 : lhs < rhs ? -1 : 0;
}

// With a preload set, audio is ordered as if it were due that many microseconds earlier than other
// media. Unequal microsecond values settle the order; ties, and times that do not rescale, go to
// the exact comparison.
int compare_dts(FormatContext *s, const Packet *a, const Packet *b)
{
    const Stream *sa = stream_of(s, a);
    const Stream *sb = stream_of(s, b);
    // Two audio packets would have the same preload on both sides, which cancels out, and a
    // missing dts cannot be shifted, so these cases take the plain comparison.
    const bool preload =
        s->audio_preload > 0 && is_audio(sa) != is_audio(sb) && a->dts != NOPTS && b->dts != NOPTS;
    if (!preload)
        return compare_ts(a->dts, sa->time_base, b->dts, sb->time_base);
    const int64_t pa = is_audio(sa) ? s->audio_preload : 0;
    const int64_t pb = is_audio(sb) ? s->audio_preload : 0;
    const int64_t ta = rescale_q(a->dts, sa->time_base, TIME_BASE_Q);
    const int64_t tb = rescale_q(b->dts, sb->time_base, TIME_BASE_Q);
    if (ta != NOPTS && tb != NOPTS) {
        const int64_t da = sub_saturated(ta, pa);
        const int64_t db = sub_saturated(tb, pb);
        if (da != db)
            return da > db ? 1 : -1;
    }
    return compare_with_preload(a->dts, sa->time_base, pa, b->dts, sb->time_base, pb);
}

// Chunk accounting; marks the packet that opens a new chunk.
void account_chunk(FormatContext *s, const Stream *st, MuxStream *ms, Packet *pkt)
{
    ms->chunk_bytes = ts_add_saturating(ms->chunk_bytes, pkt->size);
    ms->chunk_duration = ts_add_saturating(ms->chunk_duration, pkt->duration);
    int64_t max = 0;
    if (s->max_chunk_duration > 0) {
        // The limit in stream ticks, rounded up: 1000000 microseconds in a 1/25 time base become
        // 25 ticks.
        max = rescale_rnd(s->max_chunk_duration, st->time_base.den,
                          TIME_BASE * int64_t{st->time_base.num}, ROUND_UP);
        // Zero switches the duration limit off when it cannot be expressed in ticks.
        if (max == NOPTS)
            max = 0;
    }
    const bool size_over = s->max_chunk_size > 0 && ms->chunk_bytes > s->max_chunk_size;
    const bool duration_over = max > 0 && ms->chunk_duration > max;
    if (!size_over && !duration_over)
        return;
    // The packet that exceeds a limit opens the new chunk, but its own size is not carried into
    // the new count.
    ms->chunk_bytes = 0;
    pkt->flags |= PKT_FLAG_CHUNK_START;
    if (!duration_over || pkt->dts == NOPTS) {
        ms->chunk_duration = 0;
        return;
    }
    // Restart relative to the nearest sync point, so chunks stay aligned to whole durations.
    const int64_t sync_offset = st->codecpar->codec_type == MEDIA_TYPE_VIDEO ? max / 2 : 0;
    const int64_t periods = rescale(ts_add_saturating(pkt->dts, sync_offset), 1, max);
    const __int128 sync_to = __int128(periods) * max - sync_offset;
    // Feeding back an eighth of the distance to the sync point corrects the alignment gradually.
    // For audio with max 100, an accumulated duration of 110 and dts 240, the sync point is 200
    // and the count restarts at 110 + 40 / 8 - 100 = 15, so the next chunk fills sooner.
    const __int128 restart = __int128(ms->chunk_duration) + (pkt->dts - sync_to) / 8 - max;
    ms->chunk_duration = restart > INT64_MAX   ? INT64_MAX
                         : restart < INT64_MIN ? TS_LOWEST
                                               : static_cast<int64_t>(restart);
}

// Requires a non-empty queue. The packet's content passes to `out`, and only the list entry is
// freed.
void release_head(FormatContext *s, MuxState *state, Packet *out)
{
    PacketListEntry *head = state->queue.head;
    MuxStream *ms = mux_stream(s, head->pkt.stream_index);
    // If the head was also the stream's last entry, the stream now has nothing queued. A stale
    // pointer would make the next insertion start from freed memory.
    if (ms && ms->last_queued == head)
        ms->last_queued = nullptr;
    state->queue.head = head->next;
    if (!state->queue.head)
        state->queue.tail = nullptr;
    packet_move_ref(out, &head->pkt);
    mem_free(head);
}

// The largest distance, in microseconds, between the queue head and the last queued packet of a
// stream other than subtitles.
int64_t queued_span(FormatContext *s, MuxState *state)
{
    const Packet *head = &state->queue.head->pkt;
    const int64_t top = rescale_q(head->dts, stream_of(s, head)->time_base, TIME_BASE_Q);
    // This value survives when no stream can be measured, and being below any positive limit it
    // never forces output.
    int64_t span = INT64_MIN;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const MuxStream *ms = &state->streams[i];
        const Stream *st = s->streams[i];
        if (!ms->last_queued || st->codecpar->codec_type == MEDIA_TYPE_SUBTITLE)
            continue;
        const int64_t last = rescale_q(ms->last_queued->pkt.dts, st->time_base, TIME_BASE_Q);
        if (last == NOPTS || top == NOPTS)
            continue;
        const int64_t d = sub_saturated(last, top);
        if (d > span)
            span = d;
    }
    return span;
}

} // namespace

int interleave_sorts_after(FormatContext *s, const Packet *a, const Packet *b)
{
    const int c = compare_dts(s, a, b);
    if (c)
        return c > 0;
    // On equal times the lower stream index leaves first. Two packets of one stream compare as not
    // after, so they keep their arrival order.
    return a->stream_index > b->stream_index;
}

// On success the queue owns the packet's content and `pkt` is left blank. The entry is allocated
// before chunk accounting, so a failed allocation does not disturb the chunk counters.
int interleave_add_packet(FormatContext *s, Packet *pkt,
                          int (*sorts_after)(FormatContext *, const Packet *, const Packet *))
{
    MuxState *state = mux_state(s);
    MuxStream *ms = mux_stream(s, pkt->stream_index);
    if (!state || !ms)
        return -ENOMEM;
    // The packet can stay queued after this call returns, so its data must not depend on a buffer
    // the caller may reuse.
    int ret = packet_make_refcounted(pkt);
    if (ret < 0)
        return ret;
    auto *entry = static_cast<PacketListEntry *>(mem_allocz(sizeof(PacketListEntry)));
    if (!entry)
        return -ENOMEM;
    const Stream *st = stream_of(s, pkt);
    const bool chunked = s->max_chunk_size > 0 || s->max_chunk_duration > 0;
    if (chunked)
        account_chunk(s, st, ms, pkt);
    packet_move_ref(&entry->pkt, pkt);

    PacketList &queue = state->queue;
    // Starting behind the stream's own last entry keeps its packets in order and shortens the
    // search. Pointing at the link rather than the entry lets the head be replaced without a
    // special case.
    PacketListEntry **point = ms->last_queued ? &ms->last_queued->next : &queue.head;
    // A packet that continues a chunk skips the search and goes directly behind its stream's last
    // entry, which keeps the chunk contiguous.
    const bool placed_here = chunked && !(entry->pkt.flags & PKT_FLAG_CHUNK_START);
    if (!placed_here) {
        if (queue.tail && sorts_after(s, &queue.tail->pkt, &entry->pkt)) {
            // Stops at the first entry that should leave later: with 10, 20 and 40 queued in one
            // time base, 30 goes before 40. With chunking, only chunk openers are candidates, so
            // no chunk is split, and the scan may run off the end.
            while (*point && ((chunked && !((*point)->pkt.flags & PKT_FLAG_CHUNK_START)) ||
                              !sorts_after(s, &(*point)->pkt, &entry->pkt)))
                point = &(*point)->next;
        } else {
            point = queue.tail ? &queue.tail->next : &queue.head;
        }
    }
    entry->next = *point;
    *point = entry;
    if (!entry->next)
        queue.tail = entry;
    ms->last_queued = entry;
    return 0;
}

// Queues the incoming packet, then reuses `pkt` for output. Returns 1 with a packet released, 0
// when nothing may leave yet, or a negative error; at most one packet leaves per call.
int interleave_by_dts(FormatContext *s, Packet *pkt, int flush, int has_packet)
{
    if (has_packet) {
        int ret = interleave_add_packet(s, pkt, interleave_sorts_after);
        if (ret < 0)
            return ret;
    }
    MuxState *state = mux_state(s);
    // Asking for the last stream grows the state to cover all streams, which the direct indexing
    // below relies on.
    if (!state || !mux_stream(s, static_cast<int>(s->nb_streams) - 1))
        return s->nb_streams ? -ENOMEM : 0;

    int queued = 0;
    int waiting_silent = 0;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const Stream *st = s->streams[i];
        // With three participating streams and two queued, a silent audio stream gives 2 + 1 = 3,
        // so the delay rule may apply; a silent VP9 stream gives 2 + 0, and output keeps waiting
        // for it.
        if (state->streams[i].last_queued)
            queued += !is_interleaving_exempt(st);
        else if (!is_awaited_when_empty(st))
            waiting_silent++;
    }

    // Once every participating stream has a packet queued, the head can leave without waiting for
    // a silent one.
    if (queued && queued == state->interleaved_stream_count)
        flush = 1;
    if (!flush && s->max_interleave_delta > 0 && state->queue.head &&
        state->queue.head->pkt.dts != NOPTS &&
        state->interleaved_stream_count == queued + waiting_silent) {
        const int64_t span = queued_span(s, state);
        if (span > s->max_interleave_delta) {
            log_message(s, LOG_DEBUG,
                        "Delay between the first packet and last packet in the muxing queue is "
                        "%ld > %ld: forcing output\n",
                        static_cast<long>(span), static_cast<long>(s->max_interleave_delta));
            flush = 1;
        }
    }
    if (!flush || !state->queue.head)
        return 0;
    release_head(s, state, pkt);
    return 1;
}

// Nothing is held back, so `flush` has nothing to drain and the packet stays in place for the
// caller.
int interleave_passthrough(FormatContext *, Packet *, int, int has_packet)
{
    return has_packet ? 1 : 0;
}

void interleave_queue_free(MuxState *state)
{
    for (PacketListEntry *e = state->queue.head; e;) {
        PacketListEntry *next = e->next;
        packet_unref(&e->pkt);
        mem_free(e);
        e = next;
    }
    state->queue = {};
    // These pointers refer to the entries just freed, so they must be cleared before anything is
    // queued again.
    for (unsigned i = 0; i < state->nb_streams; i++)
        state->streams[i].last_queued = nullptr;
}

} // namespace zm::detail
