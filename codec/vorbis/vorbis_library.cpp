/*
 * Starts and clears the libvorbis parts that decoder and encoder share, with flags that let a
 * partly built state be released.
 */
#include "codec/vorbis/vorbis_library.h"

namespace zm::detail {

void vorbis_library_start(VorbisLibrary *lib)
{
    vorbis_info_init(&lib->vi);
    vorbis_comment_init(&lib->vc);
    lib->info_ready = true;
}

void vorbis_library_clear(VorbisLibrary *lib)
{
    // Clears in reverse order of setup, as the block refers to the dsp state and that to the info.
    if (lib->block_ready)
        vorbis_block_clear(&lib->vb);
    if (lib->dsp_ready)
        vorbis_dsp_clear(&lib->vd);
    if (lib->info_ready) {
        vorbis_comment_clear(&lib->vc);
        vorbis_info_clear(&lib->vi);
    }
    lib->block_ready = lib->dsp_ready = lib->info_ready = false;
}

} // namespace zm::detail
