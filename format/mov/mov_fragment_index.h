// The random access index of fragmented files: mfra at the end of the file (its size in the
// closing mfro), one tfra per track listing fragments by time and moof position.
#pragma once

#include <cstdint>
#include <vector>

struct IOContext;

namespace zm::mov {

struct FragmentEntry {
    uint32_t track_id;
    int64_t time;     // decoding time of the entry's sample, in the track's time scale
    int64_t moof_pos; // of the moof holding it
};

// Reads the index of a seekable input of `file_size` bytes. 1 with `*entries` filled (by track,
// then time); 0 when there is none or it does not fit the file (a warning says so); negative on
// allocation failure. The read position is left anywhere.
int read_fragment_index(void *log_ctx, IOContext *pb, int64_t file_size,
                        std::vector<FragmentEntry> *entries);

// Appends the mfra for `entries` (one tfra per track, in the order of first appearance) and its
// mfro to `out`.
void write_fragment_index(const std::vector<FragmentEntry> &entries, std::vector<uint8_t> *out);

} // namespace zm::mov
