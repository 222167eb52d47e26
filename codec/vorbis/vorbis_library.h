// The libvorbis state both directions hold, and its release.
#pragma once

#include <vorbis/codec.h>

namespace zm::detail {

struct VorbisLibrary {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    bool info_ready, dsp_ready, block_ready; // which parts were initialised
};

// Initialises the info and comment parts.
void vorbis_library_start(VorbisLibrary *lib);
// Clears what was initialised; safe to call twice.
void vorbis_library_clear(VorbisLibrary *lib);

} // namespace zm::detail
