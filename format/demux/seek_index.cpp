// The per-stream seek index: entries sorted by strictly increasing timestamp.
#include <cerrno>
#include <cstring>

#include "format/format_internal.h"
#include "util/mem.h"
#include "util/timestamp.h"

using zm::detail::StreamInternal;

namespace {

// Entries an index may hold before its byte size overflows an unsigned int.
constexpr int64_t INDEX_MAX_ENTRIES = 178956969;
// thin_index divides the byte limit max_index_size by this to get a limit in entries.
constexpr int INDEX_ENTRY_BYTES = 24;

// Position of the last entry <= timestamp (backward) or the first >= timestamp; -1 when none.
int search(const IndexEntry *e, int n, int64_t timestamp, bool backward)
{
    // Positions up to a hold timestamps <= the target and positions from b on hold timestamps >=
    // it, so -1 and n stand for no such entry. An exact match moves both to the same position and
    // ends the loop. For entries 10, 20, 30 and target 25 the loop ends with a = 1 and b = 2:
    // backward gives 1, forward gives 2.
    int a = -1, b = n;
    // Fast path for appending.
    if (n && e[n - 1].timestamp < timestamp)
        a = n - 1;
    while (b - a > 1) {
        const int m = (a + b) >> 1;
        if (e[m].timestamp >= timestamp)
            b = m;
        if (e[m].timestamp <= timestamp)
            a = m;
    }
    const int m = backward ? a : b;
    return m >= 0 && m < n ? m : -1;
}

// A timestamp made absolute and corrected for one wrap of the stream's clock.
int64_t settle_timestamp(const StreamInternal *sti, int64_t ts)
{
    if (is_relative_ts(ts))
        ts -= RELATIVE_TIME_ORIGIN;
    const int bits = sti->pub.wrap_bits;
    if (sti->wrap_reference != NOPTS && bits < 63 && sti->wrap_mode) {
        // The bits < 63 test keeps this shift inside a signed 64-bit value. With 33 bits the
        // period is 8589934592, so in a positive mode a timestamp of 100 below the reference
        // becomes 8589934692.
        const int64_t period = int64_t{1} << bits;
        if (sti->wrap_mode > 0 && ts < sti->wrap_reference)
            ts += period;
        else if (sti->wrap_mode < 0 && ts >= sti->wrap_reference)
            ts -= period;
    }
    return ts;
}

} // namespace

int index_add(Stream *st, int64_t pos, int64_t timestamp, int size, int distance, int flags)
{
    StreamInternal *sti = zm::detail::stream_internal(st);
    if (timestamp == NOPTS || size < 0 || size > INDEX_MAX_SIZE)
        return -EINVAL;
    if (sti->nb_index_entries + 1 >= INDEX_MAX_ENTRIES)
        return -ENOMEM;
    // The search must see the settled value, since the stored timestamps were settled the same way
    // and the order depends on comparing like with like.
    timestamp = settle_timestamp(sti, timestamp);

    IndexEntry *entries = sti->index_entries;
    int n = sti->nb_index_entries;
    int idx = search(entries, n, timestamp, false);
    // Only a new timestamp grows the array. An equal one overwrites its entry in place, which
    // keeps the timestamps strictly increasing.
    if (idx < 0 || entries[idx].timestamp != timestamp) {
        auto *grown = static_cast<IndexEntry *>(
            mem_realloc_array(entries, static_cast<size_t>(n) + 1, sizeof(IndexEntry)));
        if (!grown)
            return -ENOMEM;
        // Nothing in the stream changes before the allocation has succeeded, and the old pointer
        // must not be used after it because the array may have moved.
        sti->index_entries = entries = grown;
        sti->index_entries_allocated_size = static_cast<unsigned>((n + 1) * sizeof(IndexEntry));
        if (idx < 0)
            idx = n;
        else
            std::memmove(entries + idx + 1, entries + idx, sizeof(IndexEntry) * (n - idx));
        sti->nb_index_entries = ++n;
    } else if (entries[idx].pos == pos && distance < entries[idx].min_distance) {
        // The same packet seen again keeps the larger distance.
        distance = entries[idx].min_distance;
    }
    IndexEntry &e = entries[idx];
    e.pos = pos;
    e.timestamp = timestamp;
    e.min_distance = distance;
    e.size = size;
    e.flags = flags & 3;
    return idx;
}

int index_lookup(Stream *st, int64_t timestamp, int flags)
{
    const StreamInternal *sti = zm::detail::stream_internal(st);
    const IndexEntry *e = sti->index_entries;
    const int n = sti->nb_index_entries;
    const bool backward = flags & SEEK_FLAG_BACKWARD;
    // Each loop below moves away from the requested time, so a backward lookup does not return a
    // later entry than the one found here. Running off either end means no match.
    int m = search(e, n, timestamp, backward);
    // Entries marked discard are not targets: move on in the search direction.
    while (m >= 0 && m < n && (e[m].flags & INDEX_FLAG_DISCARD_FRAME))
        m += backward ? -1 : 1;
    if (m < 0 || m >= n)
        return -1;
    if (!(flags & SEEK_FLAG_ANY)) {
        while (m >= 0 && m < n && !(e[m].flags & INDEX_FLAG_KEYFRAME))
            m += backward ? -1 : 1;
        if (m < 0 || m >= n)
            return -1;
    }
    return m;
}

void thin_index(FormatContext *s, int stream_index)
{
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= s->nb_streams)
        return;
    StreamInternal *sti = zm::detail::stream_internal(s->streams[stream_index]);
    const unsigned max_entries = s->max_index_size / INDEX_ENTRY_BYTES;
    if (static_cast<unsigned>(sti->nb_index_entries) < max_entries || sti->nb_index_entries < 2)
        return;
    int kept = 0;
    // Every second entry is kept, so five entries leave positions 0, 2 and 4. Copying in place
    // works because kept never passes i, and the order survives. The allocation is not shrunk.
    for (int i = 0; i < sti->nb_index_entries; i += 2)
        sti->index_entries[kept++] = sti->index_entries[i];
    sti->nb_index_entries = kept;
}

int index_entry_count(const Stream *st)
{
    return zm::detail::stream_internal(st)->nb_index_entries;
}

const IndexEntry *index_entry(const Stream *st, int idx)
{
    const StreamInternal *sti = zm::detail::stream_internal(st);
    // The pointer refers into the stream's own array, so a later index_add can invalidate it.
    return idx >= 0 && idx < sti->nb_index_entries ? &sti->index_entries[idx] : nullptr;
}
