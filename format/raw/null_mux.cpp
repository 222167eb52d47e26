// The "null" muxer: takes every packet and writes nothing, for runs that only measure or test.
#include "codec/codec_id.h"
#include "format/containers.h"
#include "format/format_context.h"

namespace {

int null_write_packet(FormatContext *, Packet *)
{
    return 0;
}

} // namespace

const OutputFormat null_muxer = {
    .name = "null",
    .long_name = "raw null video",
    .audio_codec = CODEC_ID_PCM_S16LE,
    .video_codec = CODEC_ID_RAWVIDEO,
    .flags = FORMAT_OWN_IO | FORMAT_VARIABLE_RATE | FORMAT_NO_TIMESTAMPS,
    .write_packet = null_write_packet,
};
