// The NUT reader over files whose packet framing is always right: the input is a list of pieces
// (a kind byte, a 16-bit length, the bytes), and each header piece becomes a packet with its
// start code, forward pointer and checksums filled in. Mutations then change what packets say,
// not whether their lengths add up, so they reach the header, syncpoint, index and info parsers.
#include <cstring>
#include <vector>

#include "format/io/io_context.h"
#include "fuzz/demux_common.h"
#include "fuzz/nut_packets.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_be(Bytes &out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put_varlen(Bytes &out, uint64_t v)
{
    int groups = 1;
    while (groups < 10 && v >> (7 * groups))
        groups++;
    for (int i = groups - 1; i >= 0; i--)
        out.push_back(uint8_t(((v >> (7 * i)) & 0x7f) | (i ? 0x80 : 0)));
}

uint32_t crc(const uint8_t *p, size_t n)
{
    return uint32_t(io_crc32_ieee(0, p, unsigned(n)));
}

void put_packet(Bytes &out, int kind, const uint8_t *payload, size_t n)
{
    const size_t start = out.size();
    put_be(out, zm::fuzz::NUT_PACKET_STARTCODES[kind], NUT_STARTCODE_SIZE);
    const uint64_t forward = n + 4;
    put_varlen(out, forward);
    if (forward > 4096)
        put_be(out, crc(out.data() + start, out.size() - start), 4);
    out.insert(out.end(), payload, payload + n);
    put_be(out, crc(payload, n), 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes file(NUT_ID_STRING, NUT_ID_STRING + sizeof NUT_ID_STRING);
    zm::fuzz::FuzzInput in{data, size};
    while (in.size) {
        const uint8_t kind = in.u8();
        const size_t n = std::min<size_t>(in.u16(), in.size);
        if (kind < zm::fuzz::NUT_PACKET_KINDS)
            put_packet(file, kind, in.data, n);
        else
            file.insert(file.end(), in.data, in.data + n);
        in.data += n;
        in.size -= n;
    }
    // The last input byte still picks the demuxing steps.
    file.push_back(size ? data[size - 1] : 0);
    zm::fuzz::demux_bytes("nut", file.data(), file.size());
    return 0;
}
