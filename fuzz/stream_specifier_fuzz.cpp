// Stream specifiers over hostile text: parsing, then matching against a small fixed container.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/cli/stream_specifier.h"

namespace {

// Keys and values alternate, and the null pointer ends the list.
const char *const english[] = {"language", "eng", "title", "main", nullptr};
const StreamSpecStream streams[] = {
    {0, 0x100, SPEC_MEDIA_VIDEO, 0, english, 640, 480, 0, 0, 0, -1},
    {1, 0x101, SPEC_MEDIA_AUDIO, 1, nullptr, 0, 0, -1, 48000, 2, 1},
    {2, 7, SPEC_MEDIA_VIDEO, SPEC_DISPOSITION_ATTACHED_PIC, english, 0, 0, -1, 0, 0, -1},
    {3, -1, SPEC_MEDIA_SUBTITLE, 0, nullptr, 0, 0, -1, 0, 0, -1},
};
// The 9 matches none of the four streams. The group below shares this array with a count of 2, so
// it stops before that entry.
const int program_streams[] = {1, 0, 9};
const StreamSpecSet programs[] = {{3, program_streams, 3}, {-5, nullptr, 0}};
const StreamSpecSet groups[] = {{0x20, program_streams, 2}};
// The counts are written by hand and must follow the arrays above when entries are added.
const StreamSpecContainer container = {streams, 4, programs, 2, groups, 1};

} // namespace

// Every text is parsed both with and without a remainder allowed, each time into a fresh specifier
// that is released even when parsing failed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = zm::fuzz::FuzzInput{data, size}.rest_text();
    for (int allow_remainder : {0, 1}) {
        StreamSpec ss;
        if (parse_stream_spec(&ss, text.c_str(), allow_remainder, nullptr) >= 0) {
            for (const StreamSpecStream &st : streams)
                match_stream_spec(&ss, &container, &st, nullptr);
        }
        stream_spec_uninit(&ss);
    }
    check_stream_spec(&container, &streams[0], text.c_str());
    return 0;
}
