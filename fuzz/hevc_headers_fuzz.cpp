// The HEVC front end over hostile NAL units: parameter sets, SEI, slice headers, the reference
// sets and the picture buffer. The input is a sequence of NAL units, each prefixed by a 16-bit
// length; an x265-made VPS/SPS/PPS in the corpus gets the slice parsing far.
#include <vector>

#include "codec/hevc/hevc_frontend.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::FuzzInput in{data, size};
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    int64_t id = 0;
    while (in.size >= 2) {
        const size_t n = std::min<size_t>(in.u16(), in.size);
        std::vector<uint8_t> nal(in.data, in.data + n);
        in.data += n;
        in.size -= n;
        hevc_frontend_nal(&fe, nal.data(), nal.size(), id++);
        if (fe.output.size() > 64)
            fe.output.clear();
    }
    hevc_frontend_flush(&fe);
    return 0;
}
