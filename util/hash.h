// Checksums of byte spans: MD5 (RFC 1321), incremental, and the standard CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5 {
    uint32_t state[4];
    uint64_t length; // bytes fed so far
    uint8_t block[64];
};

void md5_init(Md5 *ctx);
void md5_update(Md5 *ctx, const uint8_t *data, size_t size);
void md5_final(Md5 *ctx, uint8_t digest[16]);
// The digest of one span.
void md5_sum(uint8_t digest[16], const uint8_t *data, size_t size);

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial and final value inverted), as
// zlib and PNG compute it; `crc` is the result over the previous spans (0 to start).
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t size);
