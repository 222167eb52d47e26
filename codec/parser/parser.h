// Parsers: split a codec's byte stream into whole frames, report per-frame properties and carry
// the input packets' timestamps to the frames that start in them.
#pragma once

#include <cstdint>

struct CodecContext;
struct ParserState;

inline constexpr int PARSER_MAX_CODEC_IDS = 7;
inline constexpr int PARSER_RING_SIZE = 4;

// ParserState::flags
// Every input packet is exactly one frame.
inline constexpr int PARSER_FLAG_COMPLETE_FRAMES = 0x1;
inline constexpr int PARSER_FLAG_ONCE = 0x2;
// The first input offset has been taken from the caller's position.
inline constexpr int PARSER_FLAG_FETCHED_OFFSET = 0x4;
inline constexpr int PARSER_FLAG_USE_CODEC_TS = 0x1000;

// assemble_frame: no frame boundary in this input.
inline constexpr int PARSER_END_NOT_FOUND = -100;
// A parse result at or below this is a broken parser.
inline constexpr int PARSER_RESULT_MIN = -0x1FFFFFFF;

struct ParserDescriptor {
    int codec_ids[PARSER_MAX_CODEC_IDS]; // unused slots 0
    int priv_data_size;
    int (*open)(ParserState *s); // optional
    // Returns the bytes consumed; *out/*out_size give a complete frame or size 0.
    int (*parse)(ParserState *s, CodecContext *ctx, const uint8_t **out, int *out_size,
                 const uint8_t *buf, int size);
    void (*close)(ParserState *s);                                   // optional
    int (*split)(CodecContext *ctx, const uint8_t *buf, int size); // optional, unused here
};

struct ParserState {
    void *impl_state; // owned
    const ParserDescriptor *descriptor;
    int64_t frame_start;  // byte offset of the current frame
    int64_t input_offset; // offset of the next input byte
    int64_t next_frame_start;
    int picture_type; // 1 = I
    int repeat_count;
    int64_t pts; // of the current frame
    int64_t dts;
    int64_t prev_pts;
    int64_t prev_dts;
    int timestamps_due;
    int ring_index;
    // The last four input packets: where they start, and their timestamps.
    int64_t ring_offset[PARSER_RING_SIZE];
    int64_t ring_pts[PARSER_RING_SIZE];
    int64_t ring_dts[PARSER_RING_SIZE];
    int flags;
    // Offset of the frame start from the start of the packet that gave its timestamps.
    int64_t frame_byte_offset;
    int64_t ring_end[PARSER_RING_SIZE];
    int is_key; // -1 unknown
    int sync_point;
    int ref_dts_delta;
    int pts_dts_gap;
    int64_t ring_pos[PARSER_RING_SIZE];
    int64_t pos; // -1 unknown
    int64_t prev_pos;
    int duration;
    int field_order;
    int picture_structure;
    int output_number;
    int width;
    int height;
    int coded_width;
    int coded_height;
    int format; // -1 unknown
};

// State of parsers that find frame boundaries themselves (see assemble_frame).
struct FrameAssembly {
    uint8_t *buffer; // owned, the bytes of a frame being assembled, then 64 zero bytes
    int held;
    int prev_held;
    unsigned capacity;
    uint32_t recent32; // the last four bytes seen
    int start_found;
    int overread; // bytes of the next frame already consumed
    int overread_pos;
    uint64_t recent64; // the last eight bytes seen
};

// Registry order from *cursor (start at null); null at the end.
const ParserDescriptor *parser_next(void **cursor);
// A parser for the codec, or null (none registered, id 0, out of memory, open failed).
ParserState *parser_open(int codec_id);
// Feeds `size` bytes (0 flushes) with the packet's timestamps and position; returns the bytes
// consumed, -EINVAL for a negative size or missing bytes. *out_data/*out_size give a frame or
// null/0.
int parser_feed(ParserState *s, CodecContext *ctx, const uint8_t **out_data, int *out_size,
                const uint8_t *buf, int size, int64_t pts, int64_t dts, int64_t pos);
void parser_free(ParserState *s);

// For parser implementations.
// Gives the current frame the timestamps of the input packet `off` bytes past the input offset.
void take_timestamps(ParserState *s, int64_t off, int remove, int fuzzy);
// Collects the bytes of one frame across calls. `next`: where the next frame starts in this
// input (PARSER_END_NOT_FOUND, or negative when the boundary lay before it). Returns 0 with
// *buf/*size giving the whole frame, -1 when more input is needed, or an error.
int assemble_frame(FrameAssembly *fa, int next, const uint8_t **buf, int *size);
void frame_assembly_free(FrameAssembly *fa);

namespace zm::detail {
// Tests add parsers of their own after the built-in ones (null-terminated; null removes them).
void parser_register_for_tests(const ParserDescriptor *const *extra);
} // namespace zm::detail
