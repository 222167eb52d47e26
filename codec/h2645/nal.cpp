#include "codec/h2645/nal.h"

#include <cstring>

size_t find_start_code(const uint8_t *data, size_t size, size_t from)
{
    // Look for the 01 with memchr and check the two zeros before it: scanning at memchr speed
    // matters more than the rare false hits.
    size_t i = from + 2;
    while (i < size) {
        const void *hit = std::memchr(data + i, 1, size - i);
        if (!hit)
            return size;
        i = static_cast<size_t>(static_cast<const uint8_t *>(hit) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0)
            return i - 2;
        i++;
    }
    return size;
}

std::vector<NalUnit> split_annexb(const uint8_t *data, size_t size)
{
    std::vector<NalUnit> out;
    size_t sc = find_start_code(data, size, 0);
    while (sc < size) {
        const size_t begin = sc + 3;
        const size_t next = find_start_code(data, size, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0)
            end--;
        // A four-byte start code: its leading zero was trimmed from the unit before.
        const size_t code_pos = sc > 0 && data[sc - 1] == 0 ? sc - 1 : sc;
        if (end > begin)
            out.push_back({data + begin, end - begin, code_pos});
        sc = next;
    }
    return out;
}

void nal_unescape(const uint8_t *data, size_t size, std::vector<uint8_t> *out)
{
    out->resize(size);
    uint8_t *dst = out->data();
    size_t n = 0;
    int zeros = 0;
    for (size_t i = 0; i < size; i++) {
        const uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        dst[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    out->resize(n);
}

void annexb_append(std::vector<uint8_t> *out, const uint8_t *nal, size_t size)
{
    static constexpr uint8_t code[4] = {0, 0, 0, 1};
    out->insert(out->end(), code, code + 4);
    out->insert(out->end(), nal, nal + size);
}
