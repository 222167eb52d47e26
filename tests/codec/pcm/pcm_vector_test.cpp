// The vector bodies (SSE2 on x86_64, NEON on arm64) against plain per-sample references, over
// counts around every vector width so that both the body and the hand-over to the tail loop
// are covered.
#include "codec/pcm/pcm_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using VectorBody = size_t (*)(const uint8_t *, uint8_t *, size_t);
using Reference = void (*)(const uint8_t *src, uint8_t *dst); // one sample

void swap32(const uint8_t *s, uint8_t *d)
{
    for (int b = 0; b < 4; b++)
        d[b] = s[3 - b];
}
void swap64(const uint8_t *s, uint8_t *d)
{
    for (int b = 0; b < 8; b++)
        d[b] = s[7 - b];
}
// The three bytes go into the top of the word with the low byte zero: 1, 2, 3 gives 0x03020100.
// Shifts fix the value whatever the host byte order, and the copy stores it natively.
void s24le_to_s32(const uint8_t *s, uint8_t *d)
{
    const uint32_t v = (uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24);
    std::memcpy(d, &v, 4);
}
// Drops the low 8 bits without rounding, so 0x030201FF and 0x03020100 both give 1, 2, 3.
void s32_to_s24le(const uint8_t *s, uint8_t *d)
{
    uint32_t v;
    std::memcpy(&v, s, 4);
    d[0] = uint8_t(v >> 8);
    d[1] = uint8_t(v >> 16);
    d[2] = uint8_t(v >> 24);
}

// Pairs a vector body with its one-sample reference. The body returns how many samples it
// converted from the front, which may be fewer than asked, and the two sizes are the bytes per
// sample used to step through input and output.
struct Kernel {
    const char *name;
    VectorBody body;
    Reference reference;
    size_t in_size, out_size;
};

const Kernel kKernels[] = {
    {"swap32", zm::detail::pcm_swap32_words, swap32, 4, 4},
    {"swap64", zm::detail::pcm_swap64_words, swap64, 8, 8},
    {"s24le_to_s32", zm::detail::pcm_s24le_to_s32, s24le_to_s32, 3, 4},
    {"s32_to_s24le", zm::detail::pcm_s32_to_s24le, s32_to_s24le, 4, 3},
};

TEST(PcmVector, BodiesMatchThePlainReferenceAndLeaveTheTailAlone)
{
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const Kernel &k : kKernels) {
        for (size_t count = 0; count <= 70; count++) {
            std::vector<uint8_t> in(count * k.in_size);
            for (uint8_t &b : in)
                b = uint8_t(rng());
            std::vector<uint8_t> out(count * k.out_size + 16, 0xA5), want(k.out_size);
            const size_t done = k.body(in.data(), out.data(), count);
            ASSERT_LE(done, count) << k.name;
            for (size_t i = 0; i < done; i++) {
                k.reference(in.data() + i * k.in_size, want.data());
                ASSERT_EQ(std::memcmp(out.data() + i * k.out_size, want.data(), k.out_size), 0)
                    << k.name << " sample " << i << " of " << count;
            }
            // Checking starts where the body says it stopped, not at the end of the run, because
            // the tail loop takes over there. Four packed 24-bit samples take 12 bytes, so storing
            // a full 16-byte vector for them would be caught here.
            for (size_t b = done * k.out_size; b < out.size(); b++)
                ASSERT_EQ(out[b], 0xA5) << k.name << " wrote past its prefix, count " << count;
        }
    }
}

#if defined(__SSE2__) || defined(__ARM_NEON)
// A body that converts nothing and returns 0 satisfies the test above. This one demands at least
// 48 of 64 samples, leaving room for bodies that stop a little early.
TEST(PcmVector, BodiesConvertAllWholeVectors)
{
    // Eight bytes per sample is the widest entry in the table, so both buffers are large enough
    // for each kernel.
    std::vector<uint8_t> in(64 * 8), out(64 * 8);
    for (const Kernel &k : kKernels)
        EXPECT_GE(k.body(in.data(), out.data(), 64), 48u)
            << k.name << " fell back to the tail loop";
}
#endif

} // namespace
