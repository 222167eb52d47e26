// The transcoding run: prints the stream mapping, starts the scheduler, keeps the main thread
// waiting, reading keys and reporting progress until the pipeline ends or is stopped, then
// stops it, writes every output's trailer and prints the final report.
#pragma once

#include <vector>

struct KeyboardInput;
struct Scheduler;

// One line of the "Stream mapping:" block for a stream that feeds a complex filtergraph.
struct MappingGraphInput {
    int file_index;
    int stream_index;
    const char *decoder; // null: "?"
    const char *graph_input;
    int graph_index;
};

enum class MappingKind { ATTACHMENT, GRAPH, STREAM };

// One line for an output stream.
struct MappingOutput {
    MappingKind kind;
    int out_file, out_stream;
    const char *attachment;   // ATTACHMENT: the file attached
    const char *graph_output; // GRAPH: the filtergraph output's name
    int graph_index;
    int in_file, in_stream; // STREAM
    int copy;               // STREAM: stream copy
    // Codec names from the descriptors (null: "?") and implementation names.
    const char *in_codec, *decoder, *out_codec, *encoder;
};

struct StreamMapping {
    std::vector<MappingGraphInput> graph_inputs;
    std::vector<MappingOutput> outputs;
    int nb_complex_graphs = 0;
};

// What the run needs of the output records.
struct RunHooks {
    void *opaque;
    // Fills the mapping; null: no mapping lines beyond the heading.
    void (*describe_mapping)(void *opaque, StreamMapping *map);
    // Output files, in order, and the writing of one file's trailer.
    int (*nb_output_files)(void *opaque);
    int (*write_trailer)(void *opaque, int file_index);
};

void print_stream_mapping(const StreamMapping &map);

// Folds one trailer result into the run's result.
int combine_trailer_result(int ret, int trailer_ret);

// The run. `keys` may be null (no key reading); the program passes standard input when stdin
// interaction is on and it is a terminal. Returns 0, a positive value or a negative error.
int run_transcoding(Scheduler *sch, const RunHooks *hooks, KeyboardInput *keys);

// The program's run: hooks bound to the output records once they are registered, keys from
// standard input as the settings allow.
int transcode(Scheduler *sch, const RunHooks *hooks);
