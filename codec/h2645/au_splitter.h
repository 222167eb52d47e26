// Splitting an Annex B byte stream into access units for the H.264 and HEVC parsers. Start codes
// are found with memchr; only the NAL header bytes after each start code are looked at, and a
// start code split across inputs is carried over. The AU bytes are collected with the parser
// framework's assemble_frame, so each AU keeps the timestamps of the input it starts in.
#pragma once

#include <cstdint>

#include "codec/parser/parser.h"

// Decides from the bytes after a start code (`header_bytes` of them) whether this NAL unit
// begins a new access unit, given whether the current one already holds a picture's slice.
// Updates *has_vcl for the NAL unit's own access unit.
using AuStartsFn = bool (*)(const uint8_t *header, bool *has_vcl);

struct AuSplitter {
    FrameAssembly fa;
    AuStartsFn starts_au;
    int header_bytes; // after the start code: 2 for H.264, 3 for HEVC
    bool has_vcl;
    uint8_t carry[8]; // the unresolved start of a start code at the end of the last input
    int carry_len;
    bool carry_zeros_only; // the carry is trailing zeros, not a start code
};

void au_splitter_init(AuSplitter *sp, AuStartsFn starts_au, int header_bytes);
void au_splitter_free(AuSplitter *sp);
// A parser's parse step: returns the bytes of `buf` consumed; *out/*out_size give one whole
// access unit or null/0. Size 0 flushes what is held.
int au_split(AuSplitter *sp, const uint8_t **out, int *out_size, const uint8_t *buf, int size);

// The parse step of the Annex B parsers: each input is one frame when the caller says so, else
// access units come from the splitter. Returns the bytes consumed; *out_size is 0 without a frame.
int annexb_parse_step(ParserState *s, AuSplitter *sp, const uint8_t **out, int *out_size,
                      const uint8_t *buf, int size);
