// RIFF WAVE headers: the "fmt " chunk (plain, with a size extension, or WAVE_FORMAT_EXTENSIBLE
// with a channel mask), the chunk walk that finds the sample data, and writing both.
#pragma once

#include <cstdint>

#include "codec/codec_par.h"

struct IOContext;
struct Dictionary;

// Where the samples are: [data_start, data_end); data_end -1 means "until the input ends"
// (streamed writers leave the size unset).
struct WavDataRange {
    int64_t data_start;
    int64_t data_end;
    int64_t sample_count; // from an RF64 "ds64" chunk, -1 when not given
};

// Reads a "fmt " chunk body of `size` bytes into `par`: type, codec, tag, channels and layout,
// rate, block size, bits. ERR_INVALIDDATA for a body that is too short or inconsistent.
int wav_read_fmt(IOContext *pb, int64_t size, CodecParameters *par);

// Reads "RIFF"/"WAVE" (or "RF64"/"BW64" with their "ds64" chunk) and the chunks up to "data",
// filling `par` from "fmt " and `metadata` (may be null) from LIST/INFO. Every chunk size is
// bounded by what remains of a sized input; a data chunk longer than the input is cut to it; an
// RF64 data size of 0xFFFFFFFF defers to "ds64".
int wav_read_header(IOContext *pb, CodecParameters *par, WavDataRange *range,
                    Dictionary **metadata, void *log_ctx);

// Walks the chunks from `from` (the end of the samples) to the end of a seekable input and adds
// what LIST/INFO chunks hold to `metadata`. Stops at the first chunk that does not fit.
int wav_read_trailing_chunks(IOContext *pb, int64_t from, Dictionary **metadata, void *log_ctx);

// Whether a file's first tag starts a WAVE file: "RIFF", or "RF64"/"BW64" for 64-bit sizes.
bool wav_is_riff_tag(const uint8_t tag[4]);

// Writes a "fmt " chunk for a PCM, float, A-law or mu-law stream; the extensible form when the
// layout needs a mask or the samples are wider than 16 bits or more than two channels.
// EINVAL for a codec WAVE cannot carry.
int wav_write_fmt(IOContext *pb, const CodecParameters *par);

namespace zm::detail {
// Tests lower the size from which the muxer needs 64-bit sizes (0xFFFFFFFF; 0 restores it), so
// that a small file takes the paths of a file past 4 GiB.
void wav_set_size_limit(int64_t limit);
} // namespace zm::detail
