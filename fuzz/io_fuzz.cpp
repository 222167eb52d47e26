// The byte reader every demuxer stands on, driven by hostile bytes: the first half of the input
// is a list of operations with their sizes, run over a source holding the second half.
#include <cstdint>
#include <cstdlib>

#include "format/io/io_context.h"
#include "fuzz/fuzz_input.h"
#include "util/mem.h"
#include "util/parse/text_buffer.h"

namespace {

// Each step takes one operation byte and a 16-bit size from the list, and some cases take more.
// Return values are mostly dropped, since an operation that fails or reads short is an ordinary
// outcome here and the next one runs on whatever state it left.
void run_one(IOContext *pb, zm::fuzz::FuzzInput &ops, uint8_t *scratch, int scratch_size)
{
    const uint8_t op = ops.u8();
    // The modulus is one more than the buffer size, so n runs from 0 to scratch_size inclusive:
    // with 1024 bytes of scratch, 1024 stays 1024 and 1025 becomes 0. Reads into scratch rely on
    // this bound.
    const int n = static_cast<int>(ops.u16() % (scratch_size + 1));
    char text[512];
    switch (op % 28) {
    case 0: io_read(pb, scratch, n); break;
    case 1: io_read_partial(pb, scratch, n); break;
    case 2: io_read_exact(pb, scratch, n); break;
    case 3: {
        const uint8_t *view = nullptr;
        io_read_view(pb, scratch, n, &view);
        break;
    }
    case 4:
        io_read_byte(pb);
        io_read_u16le(pb);
        io_read_u16be(pb);
        io_read_u24le(pb);
        io_read_u24be(pb);
        io_read_u32le(pb);
        io_read_u32be(pb);
        io_read_u64le(pb);
        io_read_u64be(pb);
        break;
    case 5: io_read_varlen(pb); break;
    case 6: io_read_leb128(pb); break;
    // The text size passed is 1 to 512, never zero and never more than the array holds: n = 511
    // gives 512, and n = 512 wraps to 1.
    case 7: io_get_str(pb, n, text, 1 + n % static_cast<int>(sizeof text)); break;
    case 8: io_get_str16le(pb, n, text, 1 + n % static_cast<int>(sizeof text)); break;
    case 9: io_get_str16be(pb, n, text, 1 + n % static_cast<int>(sizeof text)); break;
    case 10: io_get_line(pb, text, 1 + n % static_cast<int>(sizeof text)); break;
    case 11: io_get_chomp_line(pb, text, 1 + n % static_cast<int>(sizeof text)); break;
    case 12:
    case 13:
    case 14:
    case 15: {
        TextBuffer t;
        text_buffer_init(&t, 0, 1 + n * 4);
        // Operation 12 covers two calls, and the low bit of n picks between them.
        if (op % 28 == 12 && n & 1)
            io_read_line_to_text_overwrite(pb, &t);
        else if (op % 28 == 12)
            io_read_line_to_text(pb, &t);
        else if (op % 28 == 13)
            io_read_string_to_text(pb, &t, n);
        else if (op % 28 == 14)
            io_read_string_to_text_overwrite(pb, &t, n);
        else
            io_read_to_text(pb, &t, n);
        text_buffer_finalize(&t, nullptr);
        break;
    }
    // The cast makes the offset signed, so relative seeks go backwards as well as forwards, from
    // -32768 to 32767.
    case 16: io_seek(pb, static_cast<int16_t>(ops.u16()), IO_SEEK_CUR); break;
    case 17: io_seek(pb, n, IO_SEEK_SET); break;
    case 18: io_seek(pb, -n, IO_SEEK_END); break;
    case 19: io_skip(pb, n); break;
    case 20: io_ensure_seekback(pb, n); break;
    case 21:
        io_size(pb);
        io_at_end(pb);
        io_tell(pb);
        break;
    case 22: {
        static const IoChecksumFn sums[] = {io_crc32_ieee_le, io_crc32_ieee, io_crc16_ansi_le};
        io_init_checksum(pb, sums[n % 3], 0);
        break;
    }
    case 23: io_get_checksum(pb); break;
    case 24: io_limit(pb, n); break;
    case 25: io_realloc_buffer(pb, 1 + n); break;
    case 26: {
        // What a probe read before the demuxer starts, handed back for reading again.
        auto *probe = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(n) + 1));
        // The extra byte in the allocation keeps its size above zero when n is 0. A failed
        // allocation just skips the operation.
        if (probe) {
            const int got = io_read(pb, probe, n);
            io_rewind_with_probe_data(pb, &probe, got > 0 ? got : 0); // takes the buffer
        }
        break;
    }
    default:
        io_pause(pb, n & 1);
        io_seek_time(pb, 0, n, 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An odd size gives its spare byte to the source: 5 bytes split into 2 of operations and 3 of
    // content.
    const size_t half = size / 2;
    zm::fuzz::FuzzInput ops{data, half};
    const uint8_t mode = ops.u8();
    const bool seekable = mode & 1;
    // Gives 1 to 4081 bytes, so a buffer of a single byte is among the cases.
    const int buffer_size = 1 + ops.u8() * 16;
    zm::fuzz::ByteSource src{data + half, static_cast<int64_t>(size - half)};
    // Sources that return less than asked, or fail with an I/O error part-way.
    src.short_reads = mode & 2;
    // The failure position is read only when its mode bit is set, so that bit also shifts where
    // the operation list begins by two bytes.
    if (mode & 4)
        src.fail_at = ops.u16();
    IOContext *pb = src.open(buffer_size, seekable);
    if (!pb)
        return 0;
    uint8_t scratch[1024];
    // At most 64 operations run per input, which bounds the time spent when the list is long.
    for (int i = 0; i < 64 && ops.size; i++)
        run_one(pb, ops, scratch, sizeof scratch);
    io_free_context(&pb);
    return 0;
}
