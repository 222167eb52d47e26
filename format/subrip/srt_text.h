// The SubRip text format: cues of a counter, a timing line and text lines, separated by blank
// lines. Parsing a whole document into cues, and writing one cue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zm::srt {

struct Cue {
    int64_t start_ms;
    int64_t end_ms;
    int64_t pos; // byte offset of the cue in the document
    std::string text; // lines joined by "\n", without the final line break
};

// "HH:MM:SS,mmm --> HH:MM:SS,mmm" (also with '.' before the milliseconds, and with trailing
// position fields); false when the line is not a timing line.
bool parse_timing(std::string_view line, int64_t *start_ms, int64_t *end_ms);

// Every well-formed cue of `doc` in file order; cues whose timing line is broken are skipped
// and counted in *skipped.
std::vector<Cue> parse_document(std::string_view doc, int *skipped);

// "N\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n\n".
std::string format_cue(int counter, int64_t start_ms, int64_t end_ms, std::string_view text);

} // namespace zm::srt
