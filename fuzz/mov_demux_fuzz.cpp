// The MP4/QuickTime reader over hostile bytes.
#include "fuzz/demux_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::demux_bytes("mov", data, size);
    return 0;
}
