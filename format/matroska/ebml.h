// EBML, the binary element syntax Matroska and WebM are written in: variable-length ids and
// sizes, typed payloads, reading from a bounded span or a byte stream, and writing into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IOContext;

namespace zm::ebml {

// Size value of an element whose writer did not know its length (live streams).
inline constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;
inline constexpr int MAX_ID_LENGTH = 4;
inline constexpr int MAX_SIZE_LENGTH = 8;

struct Element {
    uint32_t id = 0;
    const uint8_t *data = nullptr; // payload, inside the span it came from
    uint64_t size = 0;
};

// A bounded view over bytes that elements are read from in order.
struct Span {
    const uint8_t *p = nullptr;
    const uint8_t *end = nullptr;

    size_t left() const { return static_cast<size_t>(end - p); }
    bool empty() const { return p >= end; }
};

// The next element of `span`: 1 with `*e` filled and the span moved past it, 0 at the end, or
// ERR_INVALIDDATA for a malformed id, an unknown size or a size past the span.
int next(Span &span, Element *e);

// A vint (marker bit kept for ids, dropped for sizes) at `p`, at most `left` bytes; its length in
// bytes, or 0 when malformed or truncated.
int read_id(const uint8_t *p, size_t left, uint32_t *id);
int read_size(const uint8_t *p, size_t left, uint64_t *size);
// A signed vint (EBML lacing differences).
int read_signed(const uint8_t *p, size_t left, int64_t *value);

// Payload readers; they return false for a payload that does not fit the type.
bool as_uint(const Element &e, uint64_t *v);
bool as_sint(const Element &e, int64_t *v);
bool as_float(const Element &e, double *v);
// Text payloads end at their first zero byte.
std::string as_string(const Element &e);

// Element headers read straight from a stream: id and size, with the header's own length.
int read_header(IOContext *pb, uint32_t *id, uint64_t *size, int *header_length);

// Appends elements to a byte vector. Masters get an 8-byte size, patched when they end.
class Writer {
public:
    std::vector<uint8_t> bytes;

    void put_id(uint32_t id);
    // The shortest encoding, or exactly `length` bytes when given (1-8).
    void put_size(uint64_t size, int length = 0);
    void put_uint(uint32_t id, uint64_t v);
    void put_sint(uint32_t id, int64_t v);
    void put_float(uint32_t id, double v);
    void put_string(uint32_t id, const std::string &s);
    void put_binary(uint32_t id, const uint8_t *data, size_t size);
    // Returns where the master's size sits, for end_master.
    size_t begin_master(uint32_t id);
    void end_master(size_t at);
    // A Void element of exactly `total` bytes (at least 2).
    void put_void(size_t total);
};

// Bytes an id takes.
int id_length(uint32_t id);
// The shortest size encoding's length (1-8).
int size_length(uint64_t size);

} // namespace zm::ebml
