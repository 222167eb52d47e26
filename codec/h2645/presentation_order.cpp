/*
 * Turns a picture's order count into its place in output order and the frames between its decoding
 * and presentation; `lost` sticks once the counts do not fit.
 */
#include "codec/h2645/presentation_order.h"

#include <algorithm>
#include <climits>

namespace {
constexpr int64_t kMaxGap = 64; // beyond any DPB: the counts do not step as assumed
}

int presentation_gap(PresentationOrder *o, int64_t poc, int poc_step, bool starts_run,
                     int reorder, int *place)
{
    if (starts_run) {
        o->run_start = o->next_run;
        o->run_poc = poc;
    }
    const int64_t diff = poc - o->run_poc;
    if (poc_step <= 0 || diff % poc_step)
        o->lost = true;
    const int64_t at = o->run_start + diff / std::max(poc_step, 1);
    o->next_run = std::max(o->next_run, at + 1);
    // Place 4 for the second picture decoded, with reorder 2, gives 4 - 1 + 2 = 5.
    const int64_t gap = at - o->decoded + reorder;
    o->decoded++;
    if (gap < 0 || gap > kMaxGap)
        o->lost = true;
    *place = int(std::clamp<int64_t>(at, INT_MIN + 1, INT_MAX));
    return o->lost ? INT32_MIN : int(gap);
}
