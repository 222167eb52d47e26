// Presentation times for H.264 and HEVC streams that carry none (raw Annex B), from picture
// order counts. Within a run of pictures counted from one random-access point, a picture's place
// in output order is its count's distance from that point's, divided by what the count steps a
// frame (1 in HEVC, 2 in H.264 frames, as encoders count); the next run starts after the highest
// place given. With decoding times one frame apart and `reorder` frames behind, a picture is
// presented (place - decoded + reorder) frames after it is decoded.
#pragma once

#include <cstdint>

struct PresentationOrder {
    int64_t decoded = 0; // pictures so far
    int64_t run_start = 0, next_run = 0;
    int64_t run_poc = 0;
    bool lost = false; // the counts broke the assumptions: no more gaps
};

// The gap in frames (and the place in output order in *place), or INT32_MIN once lost.
int presentation_gap(PresentationOrder *o, int64_t poc, int poc_step, bool starts_run,
                     int reorder, int *place);
// A picture whose count is not known: every later gap would be off, so none is given.
inline void presentation_lost(PresentationOrder *o)
{
    o->lost = true;
}
