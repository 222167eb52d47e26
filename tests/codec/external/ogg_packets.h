// The packets of the first logical stream of an Ogg file, for feeding peer tools' files to our
// decoders without a container.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zm::test {

// last_granule stays -1 until a page of the stream carries a position; valid turns true only if
// the pages end exactly at the end of the file.
struct OggStream {
    std::vector<std::vector<uint8_t>> packets;
    int64_t last_granule = -1;
    bool valid = false;
};

// Walks the pages and joins segments into packets. `partial` outlives a page, so a packet may run
// on into the stream's next one.
inline OggStream ogg_packets(const std::vector<uint8_t> &file)
{
    OggStream out;
    std::vector<uint8_t> partial;
    size_t at = 0;
    uint32_t serial = 0;
    bool first = true;
    while (at + 27 <= file.size()) {
        const uint8_t *page = file.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0)
            return out;
        const int segments = page[26];
        if (at + 27 + size_t(segments) > file.size())
            return out;
        uint32_t page_serial;
        std::memcpy(&page_serial, page + 14, 4);
        int64_t granule;
        std::memcpy(&granule, page + 6, 8);
        size_t body = at + 27 + segments;
        const bool ours = first || page_serial == serial;
        if (first)
            serial = page_serial, first = false;
        for (int i = 0; i < segments; i++) {
            const int len = page[27 + i];
            if (body + len > file.size())
                return out;
            if (ours) {
                partial.insert(partial.end(), file.begin() + long(body),
                               file.begin() + long(body + len));
                // A segment of 255 bytes means the packet goes on. One of 600 bytes is laced 255,
                // 255, 90, and one of 510 ends with an empty segment: 255, 255, 0.
                if (len < 255) {
                    out.packets.push_back(std::move(partial));
                    partial.clear();
                }
            }
            // Segments of other streams are stepped over too, or the next page would not be found.
            body += len;
        }
        // A granule of -1 marks a page on which no packet ends.
        if (ours && granule >= 0)
            out.last_granule = granule;
        at = body;
    }
    out.valid = at == file.size();
    return out;
}

} // namespace zm::test
