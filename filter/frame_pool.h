// The link's picture pool: equally sized blocks reused for every frame of one format and size,
// so that a steady stream allocates nothing once running.
#pragma once
#include "filter/filter.h"

// A frame of the pool's shape, or null when the format cannot be pooled (hardware, tiled,
// paletted) or memory runs out; the pool is made or remade to fit.
Frame *frame_pool_get_video(FramePool **pool, int format, int w, int h);
void frame_pool_free(FramePool **pool);
