// The payload of one HEVC NAL unit without its two header bytes and without emulation
// prevention, with a bit reader over it. Shared by the parameter-set, SEI and slice readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/h2645/bit_reader.h"
#include "codec/h2645/nal.h"

struct HevcSps;
struct HevcShortTermRps;

struct HevcRbsp {
    std::vector<uint8_t> bytes;
    BitReader br;
    HevcRbsp(const uint8_t *nal, size_t size)
    {
        if (size > 2)
            nal_unescape(nal + 2, size - 2, &bytes);
        bit_reader_init(&br, bytes.data(), bytes.size());
    }
};

// st_ref_pic_set(idx): idx == sps->num_short_term_rps reads the set coded in a slice header.
int hevc_parse_st_rps(BitReader *br, int idx, const HevcSps *sps, HevcShortTermRps *rps);
