// The status and request hand-overs that one-input, one-output filters with their own
// activation share.
#pragma once
#include "filter/filter.h"

// The output was closed downstream: stop reading the input. True when it acted.
inline bool forward_status_back(FilterLink *out, FilterLink *in)
{
    if (!outlink_get_status(out))
        return false;
    inlink_set_status(in, outlink_get_status(out));
    return true;
}

// The input ended: end the output at the same time (rescaled). True when it acted.
inline bool forward_status(FilterLink *in, FilterLink *out)
{
    int status;
    int64_t pts;
    if (!inlink_acknowledge_status(in, &status, &pts))
        return false;
    outlink_set_status(out, status, pts == NOPTS ? NOPTS : rescale_q(pts, in->time_base, out->time_base));
    return true;
}

// The output wants a frame: ask the input. True when it acted.
inline bool forward_wanted(FilterLink *out, FilterLink *in)
{
    if (!outlink_frame_wanted(out))
        return false;
    inlink_request_frame(in);
    return true;
}
