// The HEVC SEI messages the front end acts on: recovery points (random access into open-GOP
// streams) and decoded picture hashes (checking a decoder's output).
#pragma once

#include <cstddef>
#include <cstdint>

struct HevcSei {
    int has_recovery_point;
    int recovery_poc_cnt;
    int exact_match;
    int broken_link;
    int has_picture_hash;
    int hash_type; // 0 MD5, 1 CRC, 2 checksum
    uint8_t md5[3][16];
    uint32_t crc_or_checksum[3];
};

// Reads the messages of one prefix or suffix SEI NAL unit (header bytes included) into `sei`,
// keeping earlier findings. `components` is 1 for monochrome, else 3. Messages it does not know
// are skipped; a message running past the payload gives ERR_INVALIDDATA.
int hevc_parse_sei(const uint8_t *nal, size_t size, int components, HevcSei *sei);
