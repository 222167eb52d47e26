// The raw "h264" and "hevc" demuxers, with their parsers and the extradata filter, over hostile
// bytes: the first byte picks the format.
#include "fuzz/demux_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    zm::fuzz::demux_bytes(data[0] & 1 ? "hevc" : "h264", data + 1, size - 1);
    return 0;
}
