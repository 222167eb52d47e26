// Shared NUT pieces: number coding, packet framing, start-code search, the frame-code table
// coder, codec tags and metadata names.
#include "format/nut/nut.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <strings.h>

#include "codec/codec_id.h"
#include "format/codec_tag.h"
#include "format/wav/riff_tags.h"
#include "util/error.h"
#include "util/log.h"

namespace zm::nut {

// ---- numbers ----

int v_length(uint64_t value)
{
    // Starts at 1 because zero still takes a byte. 127 needs one byte, 128 needs two and
    // UINT64_MAX needs ten.
    int n = 1;
    while (value >>= 7)
        n++;
    return n;
}

// Writes groups of 7 bits, highest first, with the top bit set on each byte but the last. 300 has
// length 2 and becomes 0x82 0x2C: 300 >> 7 is 2, and the low 7 bits are 44.
void ByteWriter::put_v(uint64_t value)
{
    for (int i = v_length(value) - 1; i > 0; i--)
        put_byte(static_cast<int>(0x80 | ((value >> (7 * i)) & 0x7F)));
    put_byte(static_cast<int>(value & 0x7F));
}

void ByteWriter::put_s(int64_t value)
{
    put_v(s_to_v(value));
}

// Folds the time base index into the timestamp, so the index must be below the count for the two
// to come apart again. With 3 time bases, pts 10 in time base 2 gives 32; 32 / 3 is 10 and 32 % 3
// is 2.
void ByteWriter::put_t(int64_t pts, int time_base_index, int time_base_count)
{
    put_v(static_cast<uint64_t>(pts) * static_cast<uint64_t>(time_base_count) +
          static_cast<uint64_t>(time_base_index));
}

// The length prefix counts bytes and no terminating zero is written, so text may itself contain
// zero bytes.
void ByteWriter::put_str(std::string_view text)
{
    put_v(text.size());
    put_bytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The source must not lie inside `bytes` itself, since inserting may move the vector's storage
// while it is being copied.
void ByteWriter::put_bytes(const uint8_t *data, size_t size)
{
    bytes.insert(bytes.end(), data, data + size);
}

void ByteWriter::put_u32be(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        put_byte(static_cast<int>((value >> shift) & 0xFF));
}

void ByteWriter::put_u64be(uint64_t value)
{
    put_u32be(static_cast<uint32_t>(value >> 32));
    put_u32be(static_cast<uint32_t>(value));
}

// Past the end this yields zeros and leaves the cursor alone. No method here clears `overrun`, so
// a caller can do a series of reads and test the flag once afterwards, as read_frame_codes does.
int ByteReader::get_byte()
{
    if (cursor >= end) {
        overrun = true;
        return 0;
    }
    return *cursor++;
}

namespace {
// The largest value that can still be shifted left by 7 without losing bits, 2^57 - 1. Both the
// memory and the stream decoder test against it before each shift.
constexpr uint64_t kVarlenHeadroom = UINT64_MAX >> 7;
} // namespace

// Collects 7 bits per byte until one has its top bit clear. Leading 0x80 bytes add nothing, so
// 0x80 0x05 decodes to 5 just as 0x05 does.
uint64_t ByteReader::get_v()
{
    uint64_t v = 0;
    int c;
    do {
        c = get_byte();
        // Has to come before the shift, because afterwards the lost high bits could not be
        // detected.
        if (v > kVarlenHeadroom) {
            // Does not fit 64 bits: as damaged as running off the end.
            overrun = true;
            return 0;
        }
        v = (v << 7) | (c & 0x7F);
    } while ((c & 0x80) && !overrun);
    // A number cut off by the end of the data gives 0 instead of its leading part.
    return overrun ? 0 : v;
}

int64_t ByteReader::get_s()
{
    return v_to_s(get_v());
}

// Returns 64 bits so that a caller can shift the result up without a cast. If the data ends inside
// the number, the missing low bytes are zero and `overrun` is set, so test the flag before using
// the value.
uint64_t ByteReader::get_u32be()
{
    uint64_t v = 0;
    for (int i = 0; i < 4; i++)
        v = (v << 8) | static_cast<uint64_t>(get_byte());
    return v;
}

uint64_t ByteReader::get_u64be()
{
    return (get_u32be() << 32) | get_u32be();
}

bool ByteReader::skip(uint64_t n)
{
    // Compares the count with what is left instead of adding it to the cursor, so a huge n cannot
    // wrap the pointer.
    if (n > static_cast<uint64_t>(remaining())) {
        cursor = end;
        overrun = true;
        return false;
    }
    cursor += n;
    return true;
}

// The length is checked against the remaining bytes before anything is copied, so a false length
// costs no memory. On failure `out` and `kept` are not written. A string of exactly max_keep bytes
// is kept.
bool ByteReader::get_str(size_t max_keep, std::string &out, bool &kept)
{
    const uint64_t len = get_v();
    if (overrun || len > static_cast<uint64_t>(remaining())) {
        overrun = true;
        return false;
    }
    kept = len <= max_keep;
    if (kept)
        out.assign(reinterpret_cast<const char *>(cursor), len);
    else
        out.clear();
    // Moves on even when the string was too long to keep, so the next read starts at the following
    // field.
    cursor += len;
    return true;
}

namespace {
// A byte of the stream, or -1 at end of input.
int io_next_byte(IOContext *pb)
{
    // The buffer is refilled only once it is used up. The test is repeated below because a refill
    // may bring nothing, and that case is reported as end of input whatever caused it.
    if (pb->cursor >= pb->data_end)
        zm::detail::io_refill(pb);
    return pb->cursor < pb->data_end ? *pb->cursor++ : -1;
}
} // namespace

// The stream counterpart of ByteReader::get_v, which tells end of input apart from an oversized
// number. On failure *value is not written, and the bytes already taken are not given back.
int io_get_v(IOContext *pb, uint64_t *value)
{
    uint64_t v = 0;
    int c;
    do {
        c = io_next_byte(pb);
        if (c < 0)
            return ERR_EOF;
        if (v > kVarlenHeadroom)
            return ERR_INVALIDDATA;
        v = (v << 7) | static_cast<uint64_t>(c & 0x7F);
    } while (c & 0x80);
    *value = v;
    return 0;
}

int io_get_s(IOContext *pb, int64_t *value)
{
    uint64_t v;
    const int ret = io_get_v(pb, &v);
    if (ret >= 0)
        *value = v_to_s(v);
    return ret;
}

// Passing an earlier result as `initial` continues a checksum over further data. The loop does the
// same between chunks, because the length argument is an unsigned int and a size_t may exceed it.
uint32_t crc(const uint8_t *data, size_t size, uint32_t initial)
{
    uint32_t c = initial;
    constexpr size_t kChunk = 1u << 30;
    while (size > 0) {
        const size_t n = std::min(size, kChunk);
        c = static_cast<uint32_t>(io_crc32_ieee(c, data, static_cast<unsigned>(n)));
        data += n;
        size -= n;
    }
    return c;
}

// ---- packet framing ----

namespace {
// Used by the writer and by the check in read_packet_header, so both compute the header checksum
// over the same bytes. The reader encodes the decoded pointer again, so the check matches only the
// minimal coding that put_v produces.
void header_bytes(ByteWriter &h, uint64_t startcode, uint64_t forward_ptr)
{
    h.put_u64be(startcode);
    h.put_v(forward_ptr);
}
} // namespace

// Must mirror put_packet byte for byte. 100 payload bytes give a forward pointer of 104 and a
// length of 8 + 1 + 104 = 113. 5000 bytes give 5004, which takes two bytes and adds a header
// checksum: 8 + 2 + 4 + 5004 = 5018.
int64_t packet_length(int64_t payload_size)
{
    const int64_t forward_ptr = payload_size + NUT_CHECKSUM_SIZE;
    return NUT_STARTCODE_SIZE + v_length(static_cast<uint64_t>(forward_ptr)) +
           (forward_ptr > NUT_HEADER_CHECKSUM_THRESHOLD ? NUT_CHECKSUM_SIZE : 0) + forward_ptr;
}

void put_packet(IOContext *pb, uint64_t startcode, const ByteWriter &payload)
{
    // Counts the payload and its checksum but not the optional header checksum, which is why
    // packet_length adds that separately.
    const uint64_t forward_ptr = payload.bytes.size() + NUT_CHECKSUM_SIZE;
    // Kept between calls: muxers write a syncpoint every few frames.
    thread_local ByteWriter h;
    h.bytes.clear();
    header_bytes(h, startcode, forward_ptr);
    // The limit applies to the forward pointer, not the payload: 4092 payload bytes give 4096 and
    // no header checksum, while 4093 bytes give one.
    if (forward_ptr > NUT_HEADER_CHECKSUM_THRESHOLD)
        h.put_u32be(crc(h.bytes.data(), h.bytes.size()));
    io_write(pb, h.bytes.data(), static_cast<int>(h.bytes.size()));
    const uint8_t *p = payload.bytes.data();
    // io_write is given an int length, so a large payload goes out in pieces of at most 2^30
    // bytes. An empty payload skips the loop and still gets its checksum.
    for (size_t left = payload.bytes.size(); left > 0;) {
        const int n = static_cast<int>(std::min<size_t>(left, 1u << 30));
        io_write(pb, p, n);
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Covers the payload alone. It is stored high byte first, which makes the checksum over
    // payload and stored sum together come out as zero; get_packet relies on that.
    const uint32_t sum = crc(payload.bytes.data(), payload.bytes.size());
    const uint8_t c[NUT_CHECKSUM_SIZE] = {uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8),
                                          uint8_t(sum)};
    io_write(pb, c, NUT_CHECKSUM_SIZE);
}

namespace {
// Fuzzing builds take every checksum as good, so that mutated packets reach the parsers behind
// them (a real file can carry any content with matching checksums).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckChecksums = false;
#else
constexpr bool kCheckChecksums = true;
#endif

// Reads the forward pointer and, for long packets, checks the header checksum.
int read_packet_header(IOContext *pb, uint64_t startcode, uint64_t *forward_ptr)
{
    // Expects the stream just after the start code, and on success leaves it at the first payload
    // byte.
    const int ret = io_get_v(pb, forward_ptr);
    if (ret < 0)
        return ret;
    // The lower bound guarantees room for the trailing checksum, which get_packet cuts off without
    // a further test. The upper bound keeps the later casts to int64_t positive.
    if (*forward_ptr < NUT_CHECKSUM_SIZE || *forward_ptr > static_cast<uint64_t>(INT64_MAX / 2))
        return ERR_INVALIDDATA;
    if (*forward_ptr > NUT_HEADER_CHECKSUM_THRESHOLD) {
        ByteWriter h;
        header_bytes(h, startcode, *forward_ptr);
        uint8_t stored[NUT_CHECKSUM_SIZE];
        if (io_read(pb, stored, NUT_CHECKSUM_SIZE) != NUT_CHECKSUM_SIZE)
            return ERR_EOF;
        // With the stored checksum appended to the bytes it covers, an intact header gives a crc
        // of zero, so the sum need not be decoded for a comparison.
        h.put_bytes(stored, NUT_CHECKSUM_SIZE);
        if (kCheckChecksums && crc(h.bytes.data(), h.bytes.size()) != 0)
            return ERR_INVALIDDATA;
    }
    return 0;
}

} // namespace

int read_bytes(IOContext *pb, uint64_t n, std::vector<uint8_t> &out)
{
    constexpr uint64_t kStep = 1u << 20;
    // Bytes already buffered are in the file: only longer claims need its size.
    const int64_t buffered = pb->write_flag ? 0 : pb->data_end - pb->cursor;
    // The size is asked for only when the claim exceeds the buffered bytes. A negative result
    // skips the early test, and the loop below then discovers a short input by itself.
    const int64_t size = n > static_cast<uint64_t>(buffered) ? io_size(pb) : -1;
    if (size >= 0) {
        const int64_t here = io_tell(pb);
        // A position beyond the reported size counts as nothing left. `out` still has its earlier
        // contents on this return, as it is cleared only afterwards.
        if (here >= 0 && n > static_cast<uint64_t>(std::max<int64_t>(size - here, 0)))
            return ERR_EOF;
    }
    out.clear();
    while (out.size() < n) {
        const size_t old = out.size();
        // Grows by at most 1 MiB per round, so a false length costs one step beyond the data that
        // really arrived. With n of zero the loop does not run and the result is an empty success.
        const auto want = static_cast<size_t>(std::min<uint64_t>(n - old, kStep));
        out.resize(old + want);
        const int got = io_read(pb, out.data() + old, static_cast<int>(want));
        if (got < static_cast<int>(want)) {
            // Trims the unread part of the step, so after a short read `out` has exactly the bytes
            // that arrived. A negative result from io_read counts as none and is also reported as
            // ERR_EOF.
            out.resize(old + static_cast<size_t>(std::max(got, 0)));
            return ERR_EOF;
        }
    }
    return 0;
}

int get_packet(IOContext *pb, uint64_t startcode, PacketPayload *out)
{
    uint64_t forward_ptr;
    int ret = read_packet_header(pb, startcode, &forward_ptr);
    if (ret < 0)
        return ret;
    out->forward_ptr = static_cast<int64_t>(forward_ptr);
    // Only the vector growth in read_bytes is expected to throw here; it is turned into an error
    // code so that callers deal with return values alone.
    try {
        ret = read_bytes(pb, forward_ptr, out->bytes);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    if (ret < 0)
        return ret;
    // A bad payload checksum is not an error at this level. It is recorded for the caller, and the
    // stream already stands after the packet.
    out->checksum_ok = !kCheckChecksums || crc(out->bytes.data(), out->bytes.size()) == 0;
    // Cannot underflow, because read_packet_header refused forward pointers below the checksum
    // size.
    out->bytes.resize(out->bytes.size() - NUT_CHECKSUM_SIZE);
    return 0;
}

int skip_packet(IOContext *pb, uint64_t startcode)
{
    uint64_t forward_ptr;
    const int ret = read_packet_header(pb, startcode, &forward_ptr);
    if (ret < 0)
        return ret;
    // The forward pointer includes the payload checksum, so a single skip lands on the byte after
    // the packet.
    return io_skip(pb, static_cast<int64_t>(forward_ptr)) < 0 ? ERR_EOF : 0;
}

// ---- start codes ----

bool is_startcode(uint64_t code)
{
    // All five codes share the first byte 'N', which find_any_startcode uses as a quick filter. A
    // new code has to begin with it too.
    return code == NUT_MAIN_STARTCODE || code == NUT_STREAM_STARTCODE ||
           code == NUT_SYNCPOINT_STARTCODE || code == NUT_INDEX_STARTCODE ||
           code == NUT_INFO_STARTCODE;
}

uint64_t find_any_startcode(IOContext *pb, int64_t pos)
{
    // A failed seek returns the same 0 as end of input, which cannot be mistaken for a start code.
    if (pos >= 0 && io_seek(pb, pos, IO_SEEK_SET) < 0)
        return 0;
    // The window begins empty on each call, so a code is found only if all 8 of its bytes lie at
    // or after the starting point.
    uint64_t state = 0;
    for (;;) {
        const int c = io_next_byte(pb);
        if (c < 0)
            return 0;
        // Shifting in one byte at a time finds a code at any alignment, and the oldest byte drops
        // out at the top.
        state = (state << 8) | static_cast<uint64_t>(c);
        // The cheap test of the oldest byte spares most positions the five full comparisons.
        if ((state >> 56) == NUT_STARTCODE_BYTE && is_startcode(state))
            return state;
    }
}

// Other start codes met on the way are passed over. Their packets are not parsed, so the search
// goes on through their contents.
int64_t find_startcode(IOContext *pb, uint64_t code, int64_t pos)
{
    for (;;) {
        const uint64_t found = find_any_startcode(pb, pos);
        // The stream stands just after the code, so stepping back by its size gives the position
        // of its first byte.
        if (found == code)
            return io_tell(pb) - NUT_STARTCODE_SIZE;
        if (found == 0)
            return -1;
        // Later rounds go on from the current position. Seeking to the given one again would find
        // the same code forever.
        pos = -1;
    }
}

// ---- frame-code table ----

namespace {
// Written to fill the seventh field when the eighth is needed, since fields can only be left out
// from the end. read_frame_codes reads that field and drops it.
constexpr uint64_t kNoMatch = 0xC000000000000001ULL;

// A run shares every compared field except size_lsb, which must grow by one per entry. `offset` is
// the number of entries already in the run, not the distance in the table.
bool continues_run(const FrameCode &first, const FrameCode &next, int64_t offset)
{
    return next.flags == first.flags && next.stream_id == first.stream_id &&
           next.size_mul == first.size_mul && next.pts_delta == first.pts_delta &&
           next.header_idx == first.header_idx && next.size_lsb == first.size_lsb + offset;
}
} // namespace

// Codes the table as runs, leaving out trailing fields that read_frame_codes can infer. pts_delta,
// size_mul, stream_id and header_idx carry over from the previous run, while size_lsb starts at 0
// each time.
void write_frame_codes(ByteWriter &w, const FrameCode (&table)[256])
{
    // These starting values must equal those of read_frame_codes, or fields omitted from the first
    // run would be read back differently.
    FrameCode prev{};
    prev.size_mul = 1;
    for (int i = 0; i < 256;) {
        if (i == NUT_STARTCODE_BYTE) {
            i++;
            continue;
        }
        const FrameCode &fc = table[i];
        int64_t count = 1;
        int next = i + 1;
        // The bound keeps entry 255 out of earlier runs, so it is written as a run of its own.
        while (next < 255) {
            // The 'N' slot is stepped over without being counted. If entry 77 has size_lsb 5,
            // entry 79 continues the run with 6.
            if (next == NUT_STARTCODE_BYTE) {
                next++;
                continue;
            }
            if (!continues_run(fc, table[next], count))
                break;
            count++;
            next++;
        }
        // Picks the smallest field count that conveys everything, testing from the last field
        // backwards because a count implies all the fields before it. If only pts_delta differs
        // from the previous run, size_lsb is 0 and the run has size_mul entries, one field is
        // enough.
        int fields = 0;
        if (fc.header_idx != prev.header_idx)
            fields = 8;
        else if (count != fc.size_mul - fc.size_lsb)
            fields = 6;
        else if (fc.size_lsb != 0)
            fields = 4;
        else if (fc.stream_id != prev.stream_id)
            fields = 3;
        else if (fc.size_mul != prev.size_mul)
            fields = 2;
        else if (fc.pts_delta != prev.pts_delta)
            fields = 1;
        w.put_v(static_cast<uint64_t>(fc.flags));
        w.put_v(static_cast<uint64_t>(fields));
        if (fields > 0)
            w.put_s(fc.pts_delta);
        if (fields > 1)
            w.put_v(static_cast<uint64_t>(fc.size_mul));
        if (fields > 2)
            w.put_v(static_cast<uint64_t>(fc.stream_id));
        if (fields > 3)
            w.put_v(static_cast<uint64_t>(fc.size_lsb));
        if (fields > 4)
            w.put_v(0);
        if (fields > 5)
            w.put_v(static_cast<uint64_t>(count));
        if (fields > 6)
            w.put_v(kNoMatch);
        if (fields > 7)
            w.put_v(static_cast<uint64_t>(fc.header_idx));
        // Every entry of a run has the same carried-over fields, so its first entry stands for the
        // whole run.
        prev = fc;
        i = next;
    }
}

// The inverse of write_frame_codes. Values too large for their field are first capped or marked,
// then refused by the range checks further down, so no arithmetic in between can overflow.
int read_frame_codes(void *log_ctx, ByteReader &r, int stream_count, FrameCode (&table)[256])
{
    // Declared outside the loop because a run that omits these fields inherits them from the run
    // before.
    int64_t pts_delta = 0, size_mul = 1, stream_id = 0, header_idx = 0;
    for (int i = 0; i < 256;) {
        const uint64_t flags = r.get_v();
        const uint64_t fields = r.get_v();
        if (r.overrun) {
            log_message(log_ctx, LOG_ERROR, "reached EOF while decoding main header\n");
            return ERR_INVALIDDATA;
        }
        if (static_cast<int32_t>(fields) < 0 || fields > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "fields %d is invalid\n", static_cast<int32_t>(fields));
            return ERR_INVALIDDATA;
        }
        // Reset for each run, unlike the four values above.
        uint64_t size_lsb = 0, reserved = 0;
        if (fields > 0)
            pts_delta = r.get_s();
        if (fields > 1) {
            const uint64_t mul = r.get_v();
            // -1 marks a multiplier out of range. It fails the size check below, or already the
            // count check when the count is derived from it.
            size_mul = mul > INT32_MAX ? -1 : static_cast<int64_t>(mul);
        }
        if (fields > 2) {
            const uint64_t id = r.get_v();
            stream_id = id > INT32_MAX ? INT32_MAX : static_cast<int64_t>(id);
        }
        if (fields > 3)
            size_lsb = r.get_v();
        if (fields > 4)
            reserved = r.get_v();
        int64_t count;
        if (fields > 5) {
            const uint64_t c = r.get_v();
            // 257 is more than any run may have, so an oversized count is refused without being
            // cast.
            count = c > 256 ? 257 : static_cast<int64_t>(c);
        } else {
            // Without an explicit count the run extends size_lsb up to size_mul: a size_mul of 4
            // and a size_lsb of 1 give 3 entries. The cap makes an oversized size_lsb produce a
            // count below 1.
            count = size_mul - static_cast<int64_t>(std::min<uint64_t>(size_lsb, INT32_MAX + 1ULL));
        }
        if (fields > 6)
            r.get_s();
        if (fields > 7) {
            const uint64_t idx = r.get_v();
            header_idx = idx > INT32_MAX ? INT32_MAX : static_cast<int64_t>(idx);
        }
        // Fields beyond the eight known ones are read and ignored. Stopping on overrun keeps a
        // huge field count from spinning long after the data has ended.
        for (uint64_t j = 8; j < fields && !r.overrun; j++)
            r.get_v();
        if (r.overrun) {
            log_message(log_ctx, LOG_ERROR, "reached EOF while decoding main header\n");
            return ERR_INVALIDDATA;
        }
        // The 'N' slot takes no entry, so a run starting at or before it has one place fewer: 255
        // at index 0, 177 at index 78 and 177 at index 79.
        const int left = 256 - i - (i <= NUT_STARTCODE_BYTE ? 1 : 0);
        if (count < 1 || count > left) {
            log_message(log_ctx, LOG_ERROR, "illegal count %d at %d\n",
                        static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)), i);
            return ERR_INVALIDDATA;
        }
        // Also refuses the default stream 0 when there are no streams.
        if (stream_id >= stream_count) {
            log_message(log_ctx, LOG_ERROR, "illegal stream number %d >= %d\n",
                        static_cast<int>(stream_id), stream_count);
            return ERR_INVALIDDATA;
        }
        if (size_mul < 0 || size_lsb > INT32_MAX ||
            static_cast<int64_t>(size_lsb) + count > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "illegal size\n");
            return ERR_INVALIDDATA;
        }
        for (int64_t j = 0; j < count; j++, i++) {
            // Fills the reserved slot and takes back the loop's step of j, so the slot uses up a
            // table index but none of the run's entries, and the sizes go on without a gap.
            if (i == NUT_STARTCODE_BYTE) {
                table[i] = FrameCode{FLAG_INVALID, 0, 1, 0, 0, 0, 0};
                j--;
                continue;
            }
            table[i] = FrameCode{static_cast<int64_t>(flags & 0xFFFFFFFF),
                                 stream_id,
                                 size_mul,
                                 static_cast<int64_t>(size_lsb) + j,
                                 pts_delta,
                                 static_cast<int64_t>(std::min<uint64_t>(reserved, INT32_MAX)),
                                 header_idx};
        }
    }
    return 0;
}

// ---- codec tags ----

namespace {
// The array type admits only literals of exactly four characters plus the terminator. Tags with a
// zero or numeric byte use make_tag directly.
constexpr uint32_t tag4(const char (&t)[5])
{
    return make_tag(t[0], t[1], t[2], t[3]);
}

// Takes unsigned bytes in file order, since values such as 0xBA do not fit a signed char.
constexpr CodecTagEntry raw_tag(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return {CODEC_ID_RAWVIDEO, make_tag(static_cast<char>(a), static_cast<char>(b),
                                        static_cast<char>(c), static_cast<char>(d))};
}

// Many tags share CODEC_ID_RAWVIDEO, so the codec id alone cannot say which one a stream needs;
// codec_tag_for therefore prefers the tag it is asked for. The entry with CODEC_ID_NONE ends the
// table.
constexpr CodecTagEntry kVideoTags[] = {
    {CODEC_ID_GIF, make_tag('G', 'I', 'F', 0)},
    {CODEC_ID_XFACE, tag4("XFAC")},
    {CODEC_ID_VP9, tag4("VP90")},
    {CODEC_ID_HEVC, tag4("HEVC")},
    {CODEC_ID_CPIA, tag4("CPiA")},
    // Raw video: the raw video decoder maps each tag to its pixel format.
    raw_tag(0x52, 0x47, 0x42, 0x0F),
    raw_tag(0x42, 0x47, 0x52, 0x0F),
    raw_tag(0x52, 0x47, 0x42, 0x10),
    raw_tag(0x42, 0x47, 0x52, 0x10),
    raw_tag(0x0F, 0x42, 0x47, 0x52),
    raw_tag(0x0F, 0x52, 0x47, 0x42),
    raw_tag(0x10, 0x42, 0x47, 0x52),
    raw_tag(0x10, 0x52, 0x47, 0x42),
    raw_tag(0x52, 0x47, 0x42, 0x0C),
    raw_tag(0x42, 0x47, 0x52, 0x0C),
    raw_tag(0x0C, 0x42, 0x47, 0x52),
    raw_tag(0x0C, 0x52, 0x47, 0x42),
    raw_tag(0x52, 0x47, 0x42, 0x41),
    raw_tag(0x52, 0x47, 0x42, 0x00),
    raw_tag(0x42, 0x47, 0x52, 0x41),
    raw_tag(0x42, 0x47, 0x52, 0x00),
    raw_tag(0x41, 0x42, 0x47, 0x52),
    raw_tag(0x00, 0x42, 0x47, 0x52),
    raw_tag(0x41, 0x52, 0x47, 0x42),
    raw_tag(0x00, 0x52, 0x47, 0x42),
    raw_tag(0x52, 0x47, 0x42, 0x18),
    raw_tag(0x42, 0x47, 0x52, 0x18),
    raw_tag(0x34, 0x31, 0x31, 0x50),
    raw_tag(0x34, 0x32, 0x32, 0x50),
    raw_tag(0x34, 0x34, 0x30, 0x50),
    raw_tag(0x34, 0x34, 0x34, 0x50),
    raw_tag(0x42, 0x31, 0x57, 0x30),
    raw_tag(0x42, 0x30, 0x57, 0x31),
    raw_tag(0x42, 0x47, 0x52, 0x08),
    raw_tag(0x52, 0x47, 0x42, 0x08),
    raw_tag(0x42, 0x47, 0x52, 0x04),
    raw_tag(0x52, 0x47, 0x42, 0x04),
    raw_tag(0x42, 0x34, 0x42, 0x59),
    raw_tag(0x52, 0x34, 0x42, 0x59),
    raw_tag(0x42, 0x47, 0x52, 0x30),
    raw_tag(0x52, 0x47, 0x42, 0x30),
    raw_tag(0x30, 0x42, 0x47, 0x52),
    raw_tag(0x30, 0x52, 0x47, 0x42),
    raw_tag(0x52, 0x42, 0x41, 0x40),
    raw_tag(0x42, 0x52, 0x41, 0x40),
    raw_tag(0x40, 0x52, 0x42, 0x41),
    raw_tag(0x40, 0x42, 0x52, 0x41),
    raw_tag(0x59, 0x33, 0x0B, 0x09),
    raw_tag(0x09, 0x0B, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0A, 0x09),
    raw_tag(0x09, 0x0A, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x00, 0x09),
    raw_tag(0x09, 0x00, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0B, 0x0A),
    raw_tag(0x0A, 0x0B, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0A, 0x0A),
    raw_tag(0x0A, 0x0A, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x00, 0x0A),
    raw_tag(0x0A, 0x00, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0B, 0x0C),
    raw_tag(0x0C, 0x0B, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0A, 0x0C),
    raw_tag(0x0C, 0x0A, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x00, 0x0C),
    raw_tag(0x0C, 0x00, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0B, 0x0E),
    raw_tag(0x0E, 0x0B, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0A, 0x0E),
    raw_tag(0x0E, 0x0A, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x00, 0x0E),
    raw_tag(0x0E, 0x00, 0x33, 0x59),
    raw_tag(0x59, 0x31, 0x00, 0x10),
    raw_tag(0x10, 0x00, 0x31, 0x59),
    raw_tag(0x59, 0x33, 0x0B, 0x10),
    raw_tag(0x10, 0x0B, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x0A, 0x10),
    raw_tag(0x10, 0x0A, 0x33, 0x59),
    raw_tag(0x59, 0x33, 0x00, 0x10),
    raw_tag(0x10, 0x00, 0x33, 0x59),
    raw_tag(0x59, 0x34, 0x0B, 0x08),
    raw_tag(0x59, 0x34, 0x0A, 0x08),
    raw_tag(0x59, 0x34, 0x00, 0x08),
    raw_tag(0x59, 0x32, 0x00, 0x08),
    raw_tag(0x59, 0x31, 0x00, 0x09),
    raw_tag(0x09, 0x00, 0x31, 0x59),
    raw_tag(0x59, 0x34, 0x0B, 0x09),
    raw_tag(0x09, 0x0B, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x0A, 0x09),
    raw_tag(0x09, 0x0A, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x00, 0x09),
    raw_tag(0x09, 0x00, 0x34, 0x59),
    raw_tag(0x59, 0x31, 0x00, 0x0A),
    raw_tag(0x0A, 0x00, 0x31, 0x59),
    raw_tag(0x59, 0x34, 0x0B, 0x0A),
    raw_tag(0x0A, 0x0B, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x0A, 0x0A),
    raw_tag(0x0A, 0x0A, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x00, 0x0A),
    raw_tag(0x0A, 0x00, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x00, 0x0C),
    raw_tag(0x0C, 0x00, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x0A, 0x0C),
    raw_tag(0x0C, 0x0A, 0x34, 0x59),
    raw_tag(0x59, 0x31, 0x00, 0x0C),
    raw_tag(0x0C, 0x00, 0x31, 0x59),
    raw_tag(0x59, 0x34, 0x0B, 0x10),
    raw_tag(0x10, 0x0B, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x0A, 0x10),
    raw_tag(0x10, 0x0A, 0x34, 0x59),
    raw_tag(0x59, 0x34, 0x00, 0x10),
    raw_tag(0x10, 0x00, 0x34, 0x59),
    raw_tag(0x59, 0x31, 0x00, 0x0E),
    raw_tag(0x0E, 0x00, 0x31, 0x59),
    raw_tag(0x47, 0x33, 0x00, 0x08),
    raw_tag(0x47, 0x33, 0x00, 0x09),
    raw_tag(0x09, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x0A),
    raw_tag(0x0A, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x0C),
    raw_tag(0x0C, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x0E),
    raw_tag(0x0E, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x10),
    raw_tag(0x10, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x11),
    raw_tag(0x11, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x33, 0x00, 0x21),
    raw_tag(0x21, 0x00, 0x33, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x08),
    raw_tag(0x47, 0x34, 0x00, 0x0A),
    raw_tag(0x0A, 0x00, 0x34, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x0C),
    raw_tag(0x0C, 0x00, 0x34, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x0E),
    raw_tag(0x0E, 0x00, 0x34, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x10),
    raw_tag(0x10, 0x00, 0x34, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x11),
    raw_tag(0x11, 0x00, 0x34, 0x47),
    raw_tag(0x47, 0x34, 0x00, 0x21),
    raw_tag(0x21, 0x00, 0x34, 0x47),
    raw_tag(0x58, 0x59, 0x5A, 0x24),
    raw_tag(0x24, 0x5A, 0x59, 0x58),
    raw_tag(0x50, 0x41, 0x4C, 0x08),
    raw_tag(0xBA, 0x42, 0x47, 0x08),
    raw_tag(0xBA, 0x42, 0x47, 0x10),
    raw_tag(0x10, 0x47, 0x42, 0xBA),
    raw_tag(0xBA, 0x52, 0x47, 0x08),
    raw_tag(0xBA, 0x52, 0x47, 0x10),
    raw_tag(0x10, 0x47, 0x52, 0xBA),
    raw_tag(0xBA, 0x47, 0x42, 0x08),
    raw_tag(0xBA, 0x47, 0x42, 0x10),
    raw_tag(0x10, 0x42, 0x47, 0xBA),
    raw_tag(0xBA, 0x47, 0x52, 0x08),
    raw_tag(0xBA, 0x47, 0x52, 0x10),
    raw_tag(0x10, 0x52, 0x47, 0xBA),
    {CODEC_ID_NONE, 0},
};

// Little-endian formats have three letters followed by the sample width in bits, and big-endian
// ones have the same bytes reversed. A new entry has to keep to that order, or the two byte orders
// become indistinguishable.
constexpr CodecTagEntry kRawAudioTags[] = {
    {CODEC_ID_PCM_F32BE, make_tag(32, 'D', 'F', 'P')},
    {CODEC_ID_PCM_F32LE, make_tag('P', 'F', 'D', 32)},
    {CODEC_ID_PCM_F64BE, make_tag(64, 'D', 'F', 'P')},
    {CODEC_ID_PCM_F64LE, make_tag('P', 'F', 'D', 64)},
    {CODEC_ID_PCM_S16BE, make_tag(16, 'D', 'S', 'P')},
    {CODEC_ID_PCM_S16LE, make_tag('P', 'S', 'D', 16)},
    {CODEC_ID_PCM_S24BE, make_tag(24, 'D', 'S', 'P')},
    {CODEC_ID_PCM_S24LE, make_tag('P', 'S', 'D', 24)},
    {CODEC_ID_PCM_S32BE, make_tag(32, 'D', 'S', 'P')},
    {CODEC_ID_PCM_S32LE, make_tag('P', 'S', 'D', 32)},
    {CODEC_ID_PCM_S64BE, make_tag(64, 'D', 'S', 'P')},
    {CODEC_ID_PCM_S64LE, make_tag('P', 'S', 'D', 64)},
    {CODEC_ID_PCM_S8, make_tag('P', 'S', 'D', 8)},
    {CODEC_ID_PCM_U16BE, make_tag(16, 'D', 'U', 'P')},
    {CODEC_ID_PCM_U16LE, make_tag('P', 'U', 'D', 16)},
    {CODEC_ID_PCM_U24BE, make_tag(24, 'D', 'U', 'P')},
    {CODEC_ID_PCM_U24LE, make_tag('P', 'U', 'D', 24)},
    {CODEC_ID_PCM_U32BE, make_tag(32, 'D', 'U', 'P')},
    {CODEC_ID_PCM_U32LE, make_tag('P', 'U', 'D', 32)},
    {CODEC_ID_PCM_U8, make_tag('P', 'U', 'D', 8)},
    {CODEC_ID_PCM_S8_PLANAR, make_tag('P', 'S', 'P', 8)},
    {CODEC_ID_PCM_S16LE_PLANAR, make_tag('P', 'S', 'P', 16)},
    {CODEC_ID_PCM_S16BE_PLANAR, make_tag(16, 'P', 'S', 'P')},
    {CODEC_ID_PCM_S24LE_PLANAR, make_tag('P', 'S', 'P', 24)},
    {CODEC_ID_PCM_S32LE_PLANAR, make_tag('P', 'S', 'P', 32)},
    {CODEC_ID_NONE, 0},
};

// ASS is listed under two tags, so either one leads back to the same codec id.
constexpr CodecTagEntry kSubtitleTags[] = {
    {CODEC_ID_TEXT, tag4("UTF8")},
    {CODEC_ID_ASS, make_tag('S', 'S', 'A', 0)},
    {CODEC_ID_ASS, make_tag('A', 'S', 'S', 0)},
    {CODEC_ID_DVD_SUBTITLE, tag4("DVDS")},
    {CODEC_ID_DVB_SUBTITLE, tag4("DVBS")},
    {CODEC_ID_DVB_TELETEXT, tag4("DVBT")},
    {CODEC_ID_NONE, 0},
};

// Searched after the shared wave-format table, so these entries serve codecs and tags that the
// earlier tables do not settle.
constexpr CodecTagEntry kExtraAudioTags[] = {
    {CODEC_ID_COMFORTNOISE, tag4("3389")},
    {CODEC_ID_PCM_ALAW, tag4("ALAW")},
    {CODEC_ID_PCM_MULAW, tag4("ULAW")},
    {CODEC_ID_MP3, make_tag('M', 'P', '3', ' ')},
    {CODEC_ID_OPUS, tag4("Opus")},
    {CODEC_ID_WAVPACK, tag4("wvpk")},
    {CODEC_ID_NONE, 0},
};

constexpr CodecTagEntry kDataTags[] = {
    {CODEC_ID_TEXT, tag4("UTF8")},
    {CODEC_ID_NONE, 0},
};

} // namespace
} // namespace zm::nut

// The search order: the shared bitmap-header and wave-format tables sit between NUT's own.
const CodecTagEntry *const nut_codec_tags[] = {
    zm::nut::kVideoTags, zm::nut::kRawAudioTags,   zm::nut::kSubtitleTags, riff_bitmap_tags(),
    riff_wave_tags(),    zm::nut::kExtraAudioTags, zm::nut::kDataTags,     nullptr};

namespace zm::nut {

int codec_id_for_tag(uint32_t tag)
{
    return codec_get_id(nut_codec_tags, tag);
}

// Keeps the wanted tag only if it maps back to the same codec, so that a reader looking it up
// arrives at this codec id. A wanted tag of 0 means no preference.
uint32_t codec_tag_for(int codec_id, uint32_t wanted_tag)
{
    if (wanted_tag && codec_id_for_tag(wanted_tag) == codec_id)
        return wanted_tag;
    return codec_get_tag(nut_codec_tags, codec_id);
}

// ---- metadata names ----

namespace {
// Pairs a metadata key as written in the container with the name used outside it.
struct KeyPair {
    const char *file;
    const char *generic;
};
// Order matters where a generic name occurs twice, as the first usable match wins. "date" has two
// file names, both excluded from writing by read_only_name.
constexpr KeyPair kKeyNames[] = {
    {"Author", "artist"},           {"X-CreationTime", "date"}, {"CreationTime", "date"},
    {"SourceFilename", "filename"}, {"X-Language", "language"}, {"X-Disposition", "disposition"},
    {"X-Replaces", "replaces"},     {"X-Depends", "depends"},   {"X-Uses", "uses"},
    {"X-UsesFont", "usesfont"},
};
// Names that map one way only, to the generic name.
constexpr bool read_only_name(const KeyPair &k)
{
    return std::string_view(k.file) == "X-CreationTime" ||
           std::string_view(k.file) == "CreationTime";
}

constexpr std::pair<const char *, int> kDispositions[] = {
    {"default", 0x1}, {"dub", 0x2},     {"original", 0x4},
    {"comment", 0x8}, {"lyrics", 0x10}, {"karaoke", 0x20},
};
} // namespace

// Ignores case, so "author" also becomes "artist". An unknown key comes back as the caller's own
// pointer, so the result may live no longer than the argument.
const char *key_from_file(const char *key)
{
    for (const KeyPair &k : kKeyNames)
        if (!strcasecmp(key, k.file))
            return k.generic;
    return key;
}

// Not a full inverse of key_from_file: "artist" becomes "Author", but "date" stays "date" because
// both of its file names are skipped. Unknown keys are returned as the same pointer here too.
const char *key_to_file(const char *key)
{
    for (const KeyPair &k : kKeyNames)
        if (!read_only_name(k) && !strcasecmp(key, k.generic))
            return k.file;
    return key;
}

// Unlike the key lookups this one is case-sensitive. An unknown name gives 0, so it can be or-ed
// into a set of flags without effect.
int disposition_bit(std::string_view name)
{
    for (const auto &[n, bit] : kDispositions)
        if (name == n)
            return bit;
    return 0;
}

// The span views a constant table with static lifetime, so callers may hold on to it.
std::span<const std::pair<const char *, int>> named_dispositions()
{
    return kDispositions;
}

} // namespace zm::nut
