// Visiting the NAL units of one Annex B access unit in order, stopping when the visitor asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/h2645/nal.h"

// fn(nal, size) returns false to stop. Trailing zero bytes are not part of a unit.
template <class Fn> void for_each_nal(const uint8_t *data, size_t size, Fn &&fn)
{
    size_t sc = find_start_code(data, size, 0);
    while (sc < size) {
        const size_t begin = sc + 3;
        const size_t next = find_start_code(data, size, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0)
            end--;
        if (end > begin && !fn(data + begin, end - begin))
            return;
        sc = next;
    }
}
