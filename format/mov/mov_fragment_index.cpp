/*
 * Reads and writes the random access index (mfra) at the tail of a fragmented MP4, which maps each
 * track's times to fragment positions. Reading starts from the closing mfro box, steps back by the
 * size it gives, checks that an mfra begins there and gathers the entries of its tfra tables. An
 * index that fails a check yields no entries at all, so callers get a whole index or none. Writing
 * produces the same layout, with mfro last so that it can be found from the end.
 */
#include "format/mov/mov_fragment_index.h"

#include <algorithm>

#include "format/io/io_context.h"
#include "format/mov/mov_box.h"
#include "util/error.h"
#include "util/log.h"

namespace zm::mov {

namespace {

// An index larger than this is not believed, whatever the file's size.
constexpr int64_t kMaxIndex = 64 << 20;

// One tfra's entries; false when its table does not fit the box or points outside the media.
bool parse_tfra(Reader r, int64_t limit, std::vector<FragmentEntry> *entries)
{
    const uint8_t version = r.u8();
    r.skip(3);
    const uint32_t track_id = r.u32();
    const uint32_t lengths = r.u32();
    const uint32_t count = r.u32();
    // Each two-bit field holds a byte length minus one, hence the 3 added: lengths of 0 gives 3
    // bytes, 0x3F gives 12.
    const size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
    const size_t per = (version == 1 ? 16 : 8) + numbers;
    // Checked before the loop, so a huge count is refused before any entry is stored; the product
    // is taken in 64 bits to avoid wrapping.
    if (!r.ok() || uint64_t{count} * per > r.left())
        return false;
    int64_t last_time = INT64_MIN, last_pos = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t time = version == 1 ? r.u64() : r.u32();
        const uint64_t pos = version == 1 ? r.u64() : r.u32();
        r.skip(numbers);
        // Bounding both values here keeps the signed casts below from turning negative.
        if (time > INT64_MAX / 4 || pos >= static_cast<uint64_t>(limit))
            return false;
        const auto t = static_cast<int64_t>(time), p = static_cast<int64_t>(pos);
        if (t < last_time || p < last_pos)
            return false; // an index out of order cannot be searched
        last_time = t;
        last_pos = p;
        entries->push_back({track_id, t, p});
    }
    return r.ok();
}

// Returns 0 so that a caller can log and report "no index" in one statement.
int refuse(void *log_ctx, const char *why)
{
    log_message(log_ctx, LOG_WARNING, "The fragment index (mfra) %s; fragments are scanned\n", why);
    return 0;
}

} // namespace

// Returns 1 with entries grouped by track, or 0 with none. The read position of pb is moved and
// not restored.
int read_fragment_index(void *log_ctx, IOContext *pb, int64_t file_size,
                        std::vector<FragmentEntry> *entries)
{
    entries->clear();
    if (file_size < 16 + 16 || io_seek(pb, file_size - 16, IO_SEEK_SET) < 0)
        return 0;
    const uint32_t mfro_size = io_read_u32be(pb), mfro_type = io_read_u32be(pb);
    io_read_u32be(pb); // version and flags
    const uint32_t mfra_size = io_read_u32be(pb);
    // A file without an index is ordinary, so this returns without a warning.
    if (pb->at_eof || mfro_size != 16 || mfro_type != fourcc("mfro"))
        return 0;
    if (mfra_size < 16 + 8 || mfra_size > file_size || mfra_size > kMaxIndex)
        return refuse(log_ctx, "has a size the file cannot hold");
    const int64_t start = file_size - mfra_size;
    if (io_seek(pb, start, IO_SEEK_SET) < 0)
        return 0;
    uint32_t type;
    int64_t size;
    int header;
    if (read_box_header(pb, &type, &size, &header) < 0 || type != fourcc("mfra") ||
        size + header != mfra_size)
        return refuse(log_ctx, "is not where its mfro says");
    std::vector<uint8_t> body;
    if (size > 0) {
        body.resize(static_cast<size_t>(size));
        if (io_read(pb, body.data(), static_cast<int>(size)) != size)
            return refuse(log_ctx, "is cut short");
    }
    Reader r(body.data(), body.size());
    Box b;
    int ret;
    // Entries from earlier tables are already stored when a later one fails, so both failure paths
    // clear them.
    while ((ret = next_box(r, &b)) > 0)
        if (b.type == fourcc("tfra") && !parse_tfra(b.body, start, entries)) {
            entries->clear();
            return refuse(log_ctx, "has a table that does not fit the file");
        }
    if (ret < 0) {
        entries->clear();
        return refuse(log_ctx, "is damaged");
    }
    // Stability keeps each track's entries in the order they were read.
    std::stable_sort(
        entries->begin(), entries->end(),
        [](const FragmentEntry &a, const FragmentEntry &b) { return a.track_id < b.track_id; });
    return entries->empty() ? 0 : 1;
}

// Entries of one track must already ascend in time and position, or the reader will refuse the
// result.
void write_fragment_index(const std::vector<FragmentEntry> &entries, std::vector<uint8_t> *out)
{
    Writer w;
    const size_t mfra = w.begin(fourcc("mfra"));
    std::vector<uint32_t> tracks;
    for (const FragmentEntry &e : entries)
        if (std::find(tracks.begin(), tracks.end(), e.track_id) == tracks.end())
            tracks.push_back(e.track_id);
    for (uint32_t id : tracks) {
        const size_t tfra = w.begin_full(fourcc("tfra"), 1, 0);
        w.u32(id);
        w.u32(0); // traf, trun and sample numbers of one byte each
        const size_t count_at = w.bytes.size();
        w.u32(0);
        uint32_t count = 0;
        for (const FragmentEntry &e : entries) {
            if (e.track_id != id)
                continue;
            w.u64(static_cast<uint64_t>(e.time));
            w.u64(static_cast<uint64_t>(e.moof_pos));
            w.u8(1);
            w.u8(1);
            w.u8(1);
            count++;
        }
        w.patch_u32(count_at, count);
        w.end(tfra);
    }
    const size_t mfro = w.begin_full(fourcc("mfro"), 0, 0);
    // The 4 counts this field itself: with no entries, 8 + 12 + 4 = 24, the smallest size the
    // reader accepts.
    w.u32(static_cast<uint32_t>(w.bytes.size() - mfra + 4));
    w.end(mfro);
    w.end(mfra);
    out->insert(out->end(), w.bytes.begin(), w.bytes.end());
}

} // namespace zm::mov
