/*
 * Parses big-endian box data through a bounded cursor and builds boxes in a growing byte vector.
 * Wider reads are composed from `u8`, so its bounds check covers them, and `fail` moves the cursor
 * to the end so that later byte reads fail too. `next_box` splits a parent span into child
 * readers, while `read_box_header` decodes the same size forms from a stream. When writing,
 * `begin` leaves a zero size that `end` patches once the content is in.
 */
#include "format/mov/mov_box.h"

#include <cctype>

#include "format/io/io_context.h"
#include "util/error.h"

namespace zm::mov {

uint8_t Reader::u8()
{
    if (left() < 1) {
        fail();
        return 0;
    }
    return *p_++;
}

uint16_t Reader::u16()
{
    // The high part gets its own statement because C++ does not order the operands of `|`; two
    // calls in one expression could swap the bytes.
    const uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
}

uint32_t Reader::u24()
{
    const uint32_t hi = u16();
    return hi << 8 | u8();
}

uint32_t Reader::u32()
{
    const uint32_t hi = u16();
    return hi << 16 | u16();
}

uint64_t Reader::u64()
{
    const uint64_t hi = u32();
    return hi << 32 | u32();
}

bool Reader::skip(size_t n)
{
    if (left() < n) {
        fail();
        return false;
    }
    p_ += n;
    return true;
}

Reader Reader::take(size_t n)
{
    if (left() < n) {
        fail();
        // The failure is recorded on the parent; the empty reader returned here still has `ok()`
        // true.
        return Reader();
    }
    Reader sub(p_, n);
    p_ += n;
    return sub;
}

int next_box(Reader &r, Box *box)
{
    if (r.left() == 0)
        return 0;
    if (r.left() < 8)
        return ERR_INVALIDDATA;
    uint64_t size = r.u32();
    box->type = r.u32();
    size_t header = 8;
    if (size == 1) {
        if (r.left() < 8)
            return ERR_INVALIDDATA;
        size = r.u64();
        header = 16;
    } else if (size == 0) {
        size = r.left() + header; // to the end of the parent
    }
    // The lower bound is tested first so the subtraction cannot wrap: size 24 with an 8-byte
    // header needs 16 bytes left, and size 5 is rejected.
    if (size < header || size - header > r.left())
        return ERR_INVALIDDATA;
    box->body = r.take(static_cast<size_t>(size - header));
    return 1;
}

int read_box_header(IOContext *pb, uint32_t *type, int64_t *size, int *header_length)
{
    const uint64_t small = io_read_u32be(pb);
    *type = io_read_u32be(pb);
    if (pb->at_eof)
        return pb->error < 0 ? pb->error : ERR_EOF;
    *header_length = 8;
    uint64_t total = small;
    if (small == 1) {
        total = io_read_u64be(pb);
        *header_length = 16;
        if (pb->at_eof)
            return ERR_EOF;
    } else if (small == 0) {
        *size = -1;
        return 0;
    }
    if (total < static_cast<uint64_t>(*header_length) || total > uint64_t{INT64_MAX} / 2)
        return ERR_INVALIDDATA;
    *size = static_cast<int64_t>(total) - *header_length;
    return 0;
}

void Writer::u16(uint16_t v)
{
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
}

void Writer::u24(uint32_t v)
{
    u8(static_cast<uint8_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void Writer::u32(uint32_t v)
{
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void Writer::u64(uint64_t v)
{
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
}

size_t Writer::begin(uint32_t type)
{
    const size_t at = bytes.size();
    u32(0);
    u32(type);
    return at;
}

size_t Writer::begin_full(uint32_t type, uint8_t version, uint32_t flags)
{
    const size_t at = begin(type);
    u8(version);
    u24(flags);
    return at;
}

void Writer::end(size_t at)
{
    // The size counts from the start of the header, so call this after all content is written,
    // inner boxes before outer ones.
    patch_u32(at, static_cast<uint32_t>(bytes.size() - at));
}

void Writer::patch_u32(size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

std::string fourcc_text(uint32_t type)
{
    std::string s;
    for (int i = 3; i >= 0; i--) {
        const auto c = static_cast<unsigned char>(type >> (8 * i));
        s += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    return s;
}

} // namespace zm::mov
