// Shared between the output set-up files: stream creation and the stream selection steps.
#pragma once

#include "tools/output_file.h"

struct FileOptions;

namespace zm::detail {

// Media types switched off by "-vn", "-an", "-dn", "-sn", indexed by MediaType.
struct DisabledTypes {
    bool type[5];
};

// Creates an output stream of `type` fed by `ist` (null for attachments).
int add_output_stream(OutputFile *of, FileOptions *o, int type, const OfInputStream *ist,
                      OutputStream **out);

// Explicit "-map" entries in order.
int map_explicit(OutputFile *of, FileOptions *o, const OfInputs *inputs,
                 const DisabledTypes &disabled);
// Automatic selection for the enabled media types.
int map_auto(OutputFile *of, FileOptions *o, const OfInputs *inputs, const DisabledTypes &disabled);

// Metadata maps, chapters, automatic metadata and programs, in this order.
int copy_metadata_and_programs(OutputFile *of, FileOptions *o, const OfInputs *inputs);

} // namespace zm::detail
