// The SubRip reader over hostile bytes.
#include "fuzz/demux_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::demux_bytes("srt", data, size);
    return 0;
}
