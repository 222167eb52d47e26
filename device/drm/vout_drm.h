// "vout_drm": a display output registered like a muxer. It takes one stream of wrapped frames
// (DRM PRIME, or hardware frames that map to it) and shows them on a plane of the active
// display pipe without copying pixels.
#pragma once

#include "format/format.h"

extern const OutputFormat vout_drm_muxer;
