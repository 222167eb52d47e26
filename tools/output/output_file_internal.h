// Shared between the output set-up files: stream creation and the stream selection steps.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/output/output_file.h"
#include "tools/cli/stream_specifier.h"

struct FileOptions;
struct Codec;
struct OutputFilter;

namespace zm::detail {

// A container's streams as stream specifiers see them.
struct ContainerSpecView {
    std::vector<StreamSpecStream> streams;
    StreamSpecContainer container = {};

    explicit ContainerSpecView(const FormatContext *ctx);
    const StreamSpecStream *stream(int index) const { return &streams[size_t(index)]; }
};

// a - b for timestamps from files, saturated instead of wrapping (NOPTS stays reserved).
constexpr int64_t ts_sub_sat(int64_t a, int64_t b)
{
    __int128 d = static_cast<__int128>(a) - b;
    if (d > INT64_MAX)
        return INT64_MAX;
    if (d <= INT64_MIN)
        return INT64_MIN + 1;
    return static_cast<int64_t>(d);
}

// A whole int with base prefixes; values that do not fit are -EINVAL.
int parse_int_exact(const char *text, int *out);

// Media types switched off by "-vn", "-an", "-dn", "-sn", indexed by MediaType.
struct DisabledTypes {
    bool type[5];
};

// Creates an output stream of `type` fed by `ist` or by the complex graph output `ofp` (both
// null for attachments).
int add_output_stream(OutputFile *of, FileOptions *o, int type, const OfInputStream *ist,
                      OutputStream **out, OutputFilter *ofp = nullptr);

// The encoder of `ost` from its "codec" value or the container's default; null for stream
// copy. 0 or an error with a message.
int choose_encoder(OutputFile *of, FileOptions *o, OutputStream *ost,
                   const ContainerSpecView &view, const Codec **out);
// The encoder of `ost`, its scheduler node feeding the muxer stream, and for audio and video
// the simple filtergraph from the input stream. 0 or an error with a message.
int setup_encoded_stream(OutputFile *of, FileOptions *o, OutputStream *ost,
                         const ContainerSpecView &view, const Codec *codec, OutputFilter *ofp);

// "-force_key_frames" of an encoded video stream, once the chapters are known. 0 or an error.
int prepare_forced_keyframes(OutputFile *of, FileOptions *o, OutputStream *ost);

// Explicit "-map" entries in order.
int map_explicit(OutputFile *of, FileOptions *o, const OfInputs *inputs,
                 const DisabledTypes &disabled);
// Automatic selection for the enabled media types.
int map_auto(OutputFile *of, FileOptions *o, const OfInputs *inputs, const DisabledTypes &disabled);

// Metadata maps, chapters, automatic metadata, stream groups and programs, in this order.
int copy_metadata_and_programs(OutputFile *of, FileOptions *o, const OfInputs *inputs);

// The "-stream_group" specifications, in order, as groups of the output container.
int add_stream_groups(OutputFile *of, FileOptions *o, const OfInputs *inputs);

} // namespace zm::detail
