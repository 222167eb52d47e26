// Subtitles feeding a video graph input: each subtitle is drawn on a transparent canvas that is
// pushed into the graph when it appears and again at the heartbeats between subtitles, so that
// filters such as "overlay" always have a current picture to combine.
#pragma once

#include <cstdint>

struct Frame;
struct InputFilter;

// The input's parameters for a subtitle source: a bgra canvas of the given size in
// microseconds. 0 or an error.
int sub2video_prepare(InputFilter *ifp, int width, int height);
// Before each graph build: nothing drawn yet.
void sub2video_reset(InputFilter *ifp);
// A subtitle frame, a heartbeat (no data, marked FRAME_SUB_HEARTBEAT) or, with null, the end.
// 0 or an error (ERR_EOF when the source no longer takes frames).
int sub2video_frame(InputFilter *ifp, Frame *frame);
