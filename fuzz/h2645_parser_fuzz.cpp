// The "h264" and "hevc" parsers fed hostile bytes in pieces whose sizes come from the input,
// checking that the frames they give join back into exactly the bytes fed.
#include <cstdlib>
#include <vector>

#include "codec/codec_id.h"
#include "codec/parser/parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::FuzzInput in{data, size};
    const int codec = in.u8() & 1 ? CODEC_ID_HEVC : CODEC_ID_H264;
    const size_t chunk = 1 + in.u16() % 4096;
    ParserState *s = parser_open(codec);
    if (!s)
        return 0;
    std::vector<uint8_t> stream(in.data, in.data + in.size), joined;
    size_t pos = 0;
    for (;;) {
        const size_t n = std::min(chunk, stream.size() - pos);
        std::vector<uint8_t> piece(stream.begin() + long(pos), stream.begin() + long(pos + n));
        piece.resize(n + 64);
        size_t off = 0;
        const uint8_t *out = nullptr;
        int out_size = 0;
        do {
            const int used = parser_feed(s, nullptr, &out, &out_size, piece.data() + off,
                                         int(n - off), 0, 0, int64_t(pos + off));
            if (used < 0)
                std::abort();
            joined.insert(joined.end(), out, out + out_size);
            off += size_t(used);
        } while (off < n || (n == 0 && out_size));
        pos += n;
        if (n == 0)
            break;
    }
    parser_free(s);
    if (joined != stream)
        std::abort();
    return 0;
}
