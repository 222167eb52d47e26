// YUV4MPEG2 stream and frame headers: the text line with its W, H, F, A, I, C and X tags, the
// chroma tags and the pixel formats they stand for, and the per-frame "FRAME" line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/rational.h"

struct IOContext;

// Field orders as stream parameters carry them.
inline constexpr int Y4M_FIELD_UNKNOWN = 0;
inline constexpr int Y4M_FIELD_PROGRESSIVE = 1;
inline constexpr int Y4M_FIELD_TT = 2; // top field first
inline constexpr int Y4M_FIELD_BB = 3; // bottom field first

// Longest header or frame line accepted, including its newline.
inline constexpr int Y4M_MAX_LINE = 1024;

struct Y4mHeader {
    int width;
    int height;
    Rational framerate;
    Rational sample_aspect_ratio; // 0:0 unknown
    int field_order;
    int pix_fmt;
    int chroma_location;
    int color_range;
};

// Parses a stream header line (from "YUV4MPEG2", newline excluded). Missing C means 4:2:0,
// missing A (or A0:0) an unknown aspect, missing F (or F0:0, an unknown rate) 25 frames per second
// (with a warning). ERR_INVALIDDATA for a malformed or unsupported header.
int y4m_parse_header(const char *line, size_t length, Y4mHeader *h, void *log_ctx);

// Writes the header line with its newline into `buf`; the length, or EINVAL for a format or size
// the stream cannot carry, or ENOSPC.
int y4m_format_header(const Y4mHeader *h, char *buf, size_t size);

// Whether a chroma tag stands for `pix_fmt`. Samples wider than 8 bits are little-endian in
// YUV4MPEG2, so no big-endian format is carried.
bool y4m_carries_format(int pix_fmt);

// Bytes of one frame's planes, or a negative error.
int64_t y4m_frame_size(const Y4mHeader *h);

// Reads one line up to its newline (at most Y4M_MAX_LINE bytes) into `line`, without the newline;
// its length, ERR_EOF at a clean end, ERR_INVALIDDATA when over-long or cut off.
int y4m_read_line(IOContext *pb, char line[Y4M_MAX_LINE]);

// Whether a frame line (newline excluded) is a frame header.
bool y4m_is_frame_line(const char *line, size_t length);
