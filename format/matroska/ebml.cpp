/*
 * Turns EBML bytes into elements and back. Reading from memory goes through next, which takes an
 * id with read_id and a size with read_size and hands out a view into the caller's buffer; the as_
 * functions then decode that payload. read_header takes the same two steps on a stream, but passes
 * an unknown size on instead of refusing it. Writer appends to one byte vector, where a master
 * opened with begin_master must be closed with end_master, which patches the size reserved for it.
 */
#include "format/matroska/ebml.h"

#include <bit>
#include <cstring>

#include "format/io/io_context.h"
#include "util/error.h"

namespace zm::ebml {

namespace {

constexpr uint32_t kVoidId = 0xEC;

// Length of the vint whose first byte is `b` (1-8), or 0 for the invalid zero byte.
int vint_length(uint8_t b)
{
    // The leading zero bits give the length: 0x1A is 00011010, so three zeros and a length of 4.
    return b ? std::countl_zero(b) + 1 : 0;
}

} // namespace

int read_id(const uint8_t *p, size_t left, uint32_t *id)
{
    if (!left)
        return 0;
    const int n = vint_length(p[0]);
    if (!n || n > MAX_ID_LENGTH || static_cast<size_t>(n) > left)
        return 0;
    // The marker bit stays in the value, so the bytes 1A 45 DF A3 read as the id 0x1A45DFA3.
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    *id = v;
    return n;
}

int read_size(const uint8_t *p, size_t left, uint64_t *size)
{
    if (!left)
        return 0;
    const int n = vint_length(p[0]);
    if (!n || static_cast<size_t>(n) > left)
        return 0;
    // The mask drops the length marker: 40 7F has n = 2, starts from 0 and yields 127. With n = 8
    // the first byte holds no value bits, and all_ones starts out true.
    uint64_t v = p[0] & (0xFF >> n);
    bool all_ones = v == (0xFFu >> n);
    for (int i = 1; i < n; i++) {
        v = v << 8 | p[i];
        all_ones = all_ones && p[i] == 0xFF;
    }
    *size = all_ones ? UNKNOWN_SIZE : v;
    return n;
}

int read_signed(const uint8_t *p, size_t left, int64_t *value)
{
    uint64_t raw;
    // A one-byte vint has a bias of 63, so BF (raw 63) means 0 and 81 (raw 1) means -62.
    const int n = read_size(p, left, &raw);
    if (!n || raw == UNKNOWN_SIZE)
        return 0;
    // Signed vints are stored with a bias of half the range.
    const int64_t bias = (int64_t{1} << (7 * n - 1)) - 1;
    *value = static_cast<int64_t>(raw) - bias;
    return n;
}

int next(Span &span, Element *e)
{
    if (span.empty())
        return 0;
    const int n = read_id(span.p, span.left(), &e->id);
    if (!n)
        return ERR_INVALIDDATA;
    const int m = read_size(span.p + n, span.left() - n, &e->size);
    // Both header parts lie inside the span by now, so the subtraction cannot wrap. The span is
    // moved only on success.
    if (!m || e->size == UNKNOWN_SIZE || e->size > span.left() - n - m)
        return ERR_INVALIDDATA;
    e->data = span.p + n + m;
    span.p = e->data + e->size;
    return 1;
}

bool as_uint(const Element &e, uint64_t *v)
{
    // Nothing is written on refusal, so a default the caller put in *v survives. An empty payload
    // gives 0.
    if (e.size > 8)
        return false;
    uint64_t r = 0;
    for (uint64_t i = 0; i < e.size; i++)
        r = r << 8 | e.data[i];
    *v = r;
    return true;
}

bool as_sint(const Element &e, int64_t *v)
{
    uint64_t u;
    if (!as_uint(e, &u))
        return false;
    // Sign extension: the single byte FE becomes -2. Eight bytes already fill the value, and a
    // shift by 64 would be undefined.
    if (e.size > 0 && e.size < 8 && (e.data[0] & 0x80))
        u |= ~uint64_t{0} << (8 * e.size);
    *v = static_cast<int64_t>(u);
    return true;
}

bool as_float(const Element &e, double *v)
{
    uint64_t u;
    if (e.size == 0) {
        *v = 0;
        return true;
    }
    if ((e.size != 4 && e.size != 8) || !as_uint(e, &u))
        return false;
    if (e.size == 4)
        *v = std::bit_cast<float>(static_cast<uint32_t>(u));
    else
        *v = std::bit_cast<double>(u);
    return true;
}

std::string as_string(const Element &e)
{
    const void *zero = std::memchr(e.data, 0, e.size);
    const size_t n = zero ? static_cast<const uint8_t *>(zero) - e.data : e.size;
    return std::string(reinterpret_cast<const char *>(e.data), n);
}

int read_header(IOContext *pb, uint32_t *id, uint64_t *size, int *header_length)
{
    uint8_t buf[MAX_ID_LENGTH + MAX_SIZE_LENGTH];
    int b = io_read_byte(pb);
    if (b < 0 || pb->at_eof)
        return pb->error < 0 ? pb->error : ERR_EOF;
    buf[0] = static_cast<uint8_t>(b);
    const int n = vint_length(buf[0]);
    if (!n || n > MAX_ID_LENGTH)
        return ERR_INVALIDDATA;
    // Only as many bytes are taken as the first byte of each vint calls for, which leaves the
    // stream exactly at the payload.
    if (n > 1 && io_read(pb, buf + 1, n - 1) != n - 1)
        return ERR_EOF;
    read_id(buf, n, id);
    b = io_read_byte(pb);
    if (pb->at_eof)
        return ERR_EOF;
    buf[n] = static_cast<uint8_t>(b);
    const int m = vint_length(buf[n]);
    if (!m)
        return ERR_INVALIDDATA;
    if (m > 1 && io_read(pb, buf + n + 1, m - 1) != m - 1)
        return ERR_EOF;
    read_size(buf + n, m, size);
    *header_length = n + m;
    return 0;
}

int id_length(uint32_t id)
{
    return id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
}

int size_length(uint64_t size)
{
    // 126 takes one byte, but 127 would be seven ones and so takes two.
    int n = 1;
    // All ones at a length means "unknown", so a size needs a value below that.
    while (n < 8 && size >= (uint64_t{1} << (7 * n)) - 1)
        n++;
    return n;
}

void Writer::put_id(uint32_t id)
{
    for (int i = id_length(id) - 1; i >= 0; i--)
        bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

void Writer::put_size(uint64_t size, int length)
{
    const int n = length ? length : size_length(size);
    // The marker goes just above the value bits: 500 in two bytes is 0x4000 | 0x1F4, written as 41
    // F4. A given length must be able to hold the size, or its bits run into the marker.
    const uint64_t v = size | uint64_t{1} << (7 * n);
    for (int i = n - 1; i >= 0; i--)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::put_uint(uint32_t id, uint64_t v)
{
    int n = 1;
    while (n < 8 && v >> (8 * n))
        n++;
    put_id(id);
    put_size(n);
    for (int i = n - 1; i >= 0; i--)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::put_sint(uint32_t id, int64_t v)
{
    int n = 1;
    // 127 fits one byte, while 128 needs two (00 80) so that its top bit is not read back as a
    // sign.
    while (n < 8 && (v < -(int64_t{1} << (8 * n - 1)) || v >= (int64_t{1} << (8 * n - 1))))
        n++;
    put_id(id);
    put_size(n);
    const auto u = static_cast<uint64_t>(v);
    for (int i = n - 1; i >= 0; i--)
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void Writer::put_float(uint32_t id, double v)
{
    put_id(id);
    put_size(8);
    const auto u = std::bit_cast<uint64_t>(v);
    for (int i = 7; i >= 0; i--)
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void Writer::put_string(uint32_t id, const std::string &s)
{
    put_binary(id, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

void Writer::put_binary(uint32_t id, const uint8_t *data, size_t size)
{
    put_id(id);
    put_size(size);
    if (size)
        bytes.insert(bytes.end(), data, data + size);
}

size_t Writer::begin_master(uint32_t id)
{
    put_id(id);
    // An offset rather than a pointer, since the vector may move as the children are appended.
    const size_t at = bytes.size();
    bytes.resize(at + 8);
    return at;
}

void Writer::end_master(size_t at)
{
    const uint64_t size = bytes.size() - at - 8;
    const uint64_t v = size | uint64_t{1} << 56;
    for (int i = 0; i < 8; i++)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}

// A total of 9 is 1 + 1 + 7 bytes and a total of 10 is 1 + 8 + 1. Below 2 the subtraction would
// wrap.
void Writer::put_void(size_t total)
{
    // One id byte, then a size of whatever length leaves the payload filling the rest.
    const size_t n = total >= 10 ? 8 : 1;
    put_id(kVoidId);
    put_size(total - 1 - n, static_cast<int>(n));
    bytes.resize(bytes.size() + (total - 1 - n), 0);
}

} // namespace zm::ebml
