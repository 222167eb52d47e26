// Loopback decoders ("-dec file:stream"): decoders fed by the encoder of an output stream, so
// that filtergraphs can take what an encoder produced. The decoder is created while the
// command line is parsed and opened by its thread from the parameters the encoder attaches to
// its first packet.
#pragma once

struct Decoder;
struct FileOptions;
struct Scheduler;
struct StreamSpecContainer;
struct StreamSpecStream;

// What a loopback decoder needs of an output stream.
struct LoopbackStream {
    int type; // MediaType
    // The encoder's scheduler index; -1 when the stream has no encoder (stream copy).
    int enc_index;
    // Set to 1 so that the encoder attaches its parameters to its first packet; may be null.
    int *attach_params;
    // The output's streams as stream specifiers see them, for the group's per-stream options.
    const StreamSpecContainer *container;
    const StreamSpecStream *stream;
};

// The outputs opened so far.
struct LoopbackOutputs {
    void *opaque;
    int (*nb_files)(void *opaque);
    int (*nb_streams)(void *opaque, int file);
    // Fills *out for a valid stream; 0 or an error.
    int (*stream)(void *opaque, int file, int index, LoopbackStream *out);
};

// The loopback decoders created so far; a decoder's index is its position here.
extern Decoder **loopback_decoders;
extern int nb_loopback_decoders;

// Creates the loopback decoder `arg` names (output file index, one separator character, output
// stream index) with the options of group `o`, connected to that stream's encoder. 0, -EINVAL
// or ERR_DECODER_NOT_FOUND with a message, or -ENOMEM.
int dec_create_loopback(const LoopbackOutputs *outputs, const FileOptions *o, const char *arg,
                        Scheduler *sch);
// Frees every loopback decoder (after the scheduler stopped).
void loopback_decoders_free();

// The top-level parse's create_decoder operation, over the opened output files.
int loopback_decoder_hook(void *opaque, Scheduler *sch, FileOptions *o, const char *arg);
