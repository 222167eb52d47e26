// RIFF WAVE headers: the "fmt " chunk (plain, with a size extension, or WAVE_FORMAT_EXTENSIBLE
// with a channel mask), the chunk walk that finds the sample data, and writing both.
#pragma once

#include <cstdint>

#include "codec/codec_par.h"

struct AVIOContext;

// Where the samples are: [data_start, data_end); data_end -1 means "until the input ends"
// (streamed writers leave the size unset).
struct WavDataRange {
    int64_t data_start;
    int64_t data_end;
};

// Reads a "fmt " chunk body of `size` bytes into `par`: type, codec, tag, channels and layout,
// rate, block size, bits. ERR_INVALIDDATA for a body that is too short or inconsistent.
int wav_read_fmt(AVIOContext *pb, int64_t size, CodecParameters *par);

// Reads "RIFF"/"WAVE" and the chunks up to "data", filling `par` from "fmt ". Every chunk size
// is bounded by what remains of a sized input; a data chunk longer than the input is cut to it.
int wav_read_header(AVIOContext *pb, CodecParameters *par, WavDataRange *range, void *log_ctx);

// Writes a "fmt " chunk for a PCM, float, A-law or mu-law stream; the extensible form when the
// layout needs a mask or the samples are wider than 16 bits or more than two channels.
// EINVAL for a codec WAVE cannot carry.
int wav_write_fmt(AVIOContext *pb, const CodecParameters *par);
