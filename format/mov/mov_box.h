// ISO base media / QuickTime boxes ("atoms"): a bounded big-endian reader over a span of bytes,
// box headers read from it or from a stream, and a writer that builds boxes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IOContext;

namespace zm::mov {

constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// Reads that run past the end return zeros and mark the reader failed; callers check `ok()`.
class Reader {
public:
    Reader() = default;
    Reader(const uint8_t *p, size_t size) : p_(p), end_(p + size) {}

    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool ok() const { return ok_; }
    const uint8_t *data() const { return p_; }
    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    bool skip(size_t n);
    // A sub-reader over the next `n` bytes, moved past.
    Reader take(size_t n);
    void fail() { ok_ = false; p_ = end_; }

private:
    const uint8_t *p_ = nullptr;
    const uint8_t *end_ = nullptr;
    bool ok_ = true;
};

struct Box {
    uint32_t type = 0;
    Reader body;
};

// The next box of `r`: 1 with `*box` filled, 0 at the end, ERR_INVALIDDATA for a size that does
// not fit what is left.
int next_box(Reader &r, Box *box);

// A box header from a stream: type, the payload size (-1: up to the end of the file) and the
// header's own length.
int read_box_header(IOContext *pb, uint32_t *type, int64_t *size, int *header_length);

class Writer {
public:
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void tag(uint32_t fourcc) { u32(fourcc); }
    void zeros(size_t n) { bytes.resize(bytes.size() + n, 0); }
    void append(const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    void append(const std::vector<uint8_t> &v) { append(v.data(), v.size()); }
    // Box start: returns where its size goes; full boxes add version and flags.
    size_t begin(uint32_t type);
    size_t begin_full(uint32_t type, uint8_t version, uint32_t flags);
    void end(size_t at);
    // Fills in a 32-bit field written earlier at `at`, such as a count known only later.
    void patch_u32(size_t at, uint32_t v);
};

std::string fourcc_text(uint32_t type);

} // namespace zm::mov
