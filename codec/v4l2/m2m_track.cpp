// The track ring: timestamps do not cross the device, a sequence number does.
#include <cstdlib>

#include "codec/codec_context.h"
#include "codec/v4l2/m2m_session.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace zm::v4l2 {

namespace {

// Base for splitting a track number into the seconds and microseconds of a buffer timestamp.
constexpr int64_t kMicro = 1000000;
// The count of calls since the last new timestamp stops here, and at this limit no timestamp is
// extrapolated and no interval measured.
constexpr unsigned kStatsWindow = 64;
constexpr int kMaxGuessAhead = 63;
constexpr int kDiscardBias = 16;

// A track overwrites the one kTrackRingSize before it, so a reader has to compare the stored track
// number.
TrackEntry &entry_of(M2mSession *s, int64_t track) { return s->ring[uint64_t(track) % kTrackRingSize]; }

} // namespace

int64_t track_next(M2mSession *s)
{
    // Numbers start at 1 because track_find treats zero and below as lost.
    s->last_track = s->last_track == kNoTrack ? 1 : s->last_track + 1;
    return s->last_track;
}

void track_add(M2mSession *s, int64_t track, int64_t pts, int64_t dts, int64_t duration)
{
    entry_of(s, track) = {0, 1, pts, dts, duration, track};
}

// The entry is copied out for a discarded track too. Consuming only clears pending, so a later
// lookup still finds the entry.
TrackLookup track_find(M2mSession *s, int64_t track, TrackEntry *out, bool consume)
{
    if (track <= 0)
        return TRACK_LOST;
    TrackEntry &e = entry_of(s, track);
    if (e.track != track)
        return TRACK_LOST;
    *out = e;
    if (e.discard)
        return TRACK_DISCARD;
    if (consume)
        e.pending = 0;
    return TRACK_FOUND;
}

void track_reset(M2mSession *s)
{
    // Track numbers stay, so that results of flushed submissions are recognised and dropped.
    for (TrackEntry &e : s->ring) {
        e.discard = 1;
        e.pending = 0;
    }
    s->last_pts = NOPTS;
}

void buffer_set_track(M2mBuffer *b, int64_t track)
{
    // Track 1000001 becomes 1 s and 1 us, which buffer_track joins again.
    b->track = track;
    b->buf.timestamp.tv_sec = time_t(track / kMicro);
    b->buf.timestamp.tv_usec = suseconds_t(track % kMicro);
}

int64_t buffer_track(const M2mBuffer *b)
{
    return int64_t(b->buf.timestamp.tv_sec) * kMicro + int64_t(b->buf.timestamp.tv_usec);
}

// With no interval yet, 1000, NOPTS, 3000 gives 2000 / 2 = 1000 as interval, so a following NOPTS
// returns 3000 + 1000 = 4000.
int64_t pts_stats_guess(M2mSession *s, int64_t pts, int64_t pkt_dts)
{
    PtsStats &st = s->pts_stats;
    if (pts == NOPTS || pts == st.head) {
        if (st.count < kStatsWindow)
            st.count++;
        if (st.head != NOPTS && st.interval && st.count < kStatsWindow)
            return st.head + int64_t(st.count - 1) * st.interval;
        return pkt_dts;
    }
    if (st.head != NOPTS) {
        const int64_t d = pts - st.head;
        // The count is at least 1 once head is set, so the division is defined. A backward step, a
        // huge one or a full window clears the interval instead.
        if (d >= 0 && d <= (int64_t(1) << 30) - 1 && st.count < kStatsWindow) {
            const int64_t interval = d / st.count;
            if (interval != st.interval)
                log_message(s->avctx, LOG_DEBUG, "%s: %s: New interval: %u->%ld/%d=%ld\n", "pts_stats_add",
                            "decoder", unsigned(st.interval), long(d), int(st.count), long(interval));
            st.interval = interval;
        } else if (st.interval) {
            log_message(s->avctx, LOG_DEBUG, "%s: %s: Bad interval: %ld/%d\n", "pts_stats_add", "decoder",
                        long(d), int(st.count));
            st.interval = 0;
        }
    }
    st.count = 1;
    st.head = pts;
    return pts;
}

int pending_estimate(const M2mSession *s)
{
    const PtsStats &st = s->pts_stats;
    const bool now_known = st.head != NOPTS;
    // The estimated output position: head moved on by one interval for each call since.
    const int64_t now = st.count >= 2 ? st.head + int64_t(st.count - 1) * st.interval : st.head;
    if (s->last_track == kNoTrack)
        return 0;
    int i = 0;
    int64_t newest_dts = NOPTS;
    int unknown_newer = 0;
    for (int n = 0; n < kTrackRingSize; n++) {
        // Before the first track the walk meets never-used entries, which count as discarded.
        const int64_t track = s->last_track - n;
        const TrackEntry &e = s->ring[uint64_t(track) % kTrackRingSize];
        if (e.discard)
            return i - kDiscardBias;
        if (!e.pending)
            break;
        if (now_known && e.dts != NOPTS) {
            if (newest_dts == NOPTS)
                newest_dts = e.dts;
            // Entries at or before the output position should already be out, so counting stops.
            if (e.dts <= now)
                break;
        } else if (newest_dts == NOPTS) {
            unknown_newer++;
        }
        i++;
    }
    if (now_known && st.interval && s->reorder_depth && newest_dts != NOPTS) {
        const int64_t k = (newest_dts - now) / st.interval;
        if (k >= 1 && k <= kMaxGuessAhead) {
            // With k = 5, depth 2 and nothing unknown the guess is 3. The walked count i caps it,
            // and it can be negative.
            const int64_t guess = k - s->reorder_depth + unknown_newer;
            return int(guess < i ? guess : i);
        }
    }
    return i;
}

} // namespace zm::v4l2
