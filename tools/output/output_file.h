// Output files: the OutputFile and OutputStream records, their set-up from an output group
// (container, stream selection, stream copy parameters, metadata, dispositions, limits, I/O,
// scheduler registration) and the muxer worker that writes the packets, the header and the
// trailer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/encode/enc_stats.h"
#include "tools/pipeline/scheduler.h"
#include "util/class.h"
#include "util/rational.h"

struct BSFContext;
struct Packet;
struct Stream;
struct StreamGroup;
struct CodecContext;
struct CodecParameters;
struct Dictionary;
struct FormatContext;
struct FileOptions;
struct OutputFile;
struct SyncQueue;
struct Encoder;
struct FilterGraph;
struct OutputFilter;
struct InputStream;

// What an output needs of one opened input stream; filled from the input file by its owner.
struct OfInputStream {
    int file_index;
    int index;
    // The container stream: codec parameters, time base, metadata, disposition, event bits.
    const Stream *st;
    // "-discard all" on this stream.
    int user_discarded;
    // The demuxer stream that feeds stream copy (see OfInputs::use_stream).
    SchedulerNode src;
    // The input's own record, for use_stream.
    void *owner;
    // What stream copy takes: the container's parameters with the user's side data and the
    // input bitstream filters' changes; null for the container's own.
    const CodecParameters *par;
};

// What an output needs of one input stream group.
struct OfInputGroup {
    int index;
    const StreamGroup *stg;
    // A tile grid joined by a generated filtergraph, with that graph's picture size.
    int has_graph;
    int width, height;
};

struct OfInputFile {
    int index;
    const OfInputStream *streams;
    int nb_streams;
    // For metadata and chapters; may be null.
    const FormatContext *ctx;
    // Added to the input's timestamps (microseconds).
    int64_t ts_offset;
    const OfInputGroup *groups;
    int nb_groups;
};

// The inputs opened before this output.
struct OfInputs {
    const OfInputFile *files;
    int nb_files;
    // Makes the stream available for stream copy and gives the node to connect; null means
    // `src` is ready as it is.
    int (*use_stream)(void *opaque, const OfInputStream *ist, SchedulerNode *src);
    void *opaque;
    // The input stream to decode for an encoded output; null (or a null hook) when the
    // stream cannot be decoded here.
    InputStream *(*decodable)(void *opaque, const OfInputStream *ist);
};

struct OutputStream {
    const Class *av_class;
    OutputFile *file;
    int type; // MediaType
    int file_index;
    int index;
    char *log_name;

    // Source; null for attachments.
    const OfInputStream *ist;
    Stream *st;

    BSFContext *bsf;
    Packet *bsf_pkt;

    // Encoded streams: the encoder and the simple filtergraph in front of it (owned).
    Encoder *enc;
    FilterGraph *fg;
    // The graph output that feeds the encoder (of `fg` or of a complex graph).
    OutputFilter *filter;
    // "-apad": the padding the graph output gets under -shortest with video.
    std::optional<std::string> apad;

    int64_t max_frames; // INT64_MAX unlimited
    int copy_initial_nonkeyframes;
    int copy_prior_start;
    int64_t ts_copy_start; // microseconds
    int streamcopy_started;
    int64_t ts_rescale_delta_last;

    // Muxer scheduler stream, -1 none; packet sync queue stream, -1 none.
    int sch_idx;
    int sq_idx_mux;

    int64_t last_mux_dts;
    int have_mux_dts;
    int finished;

    int64_t data_size_mux;
    std::atomic<int64_t> packets_written;
    // -stats_mux_pre: one line per packet handed to the muxer.
    EncStats stats_mux;
};

struct OutputFile {
    const Class *av_class;
    int index;
    char *log_name;
    char *url;

    FormatContext *ctx;
    OutputStream **streams;
    int nb_streams;

    int64_t recording_time; // microseconds, INT64_MAX unlimited
    int64_t start_time;     // microseconds, NOPTS unset
    int64_t limit_filesize; // bytes, INT64_MAX unlimited
    int shortest;
    int bitexact;
    Dictionary *opts;
    // The codec options some encoder took.
    Dictionary *enc_opts_used;

    Scheduler *sch;
    int sch_idx;
    // Scheduler stream index -> output stream index.
    int *sch_stream_map;
    int nb_sch_streams;

    SyncQueue *sq_mux;
    Packet *sq_pkt;

    int header_written;
    std::atomic<int64_t> filesize;
    // End (µs) of the furthest packet handed to the muxer, NOPTS before the first; the report's
    // time.
    std::atomic<int64_t> muxed_until_us;

    // The inputs, while of_open runs.
    const OfInputs *inputs;
};

// The inputs as outputs see them, rebuilt from the opened input files.
const OfInputs *of_inputs_from_input_files();
// The outputs opened so far, in command-line order.
extern OutputFile **output_files;
extern int nb_output_files;
// The top-level parse's open_output operation: of_open over the opened inputs, the new file
// appended to output_files.
int of_open_hook(void *opaque, Scheduler *sch, FileOptions *o, const char *url);
// Outputs whose header was written and summary printed; the progress report waits for all.
extern std::atomic<int> nb_output_dumped;
// Frees every output file.
void of_free_all();

// Opens output file `index` for the group in `o`: creates the container and its streams (copied,
// or encoded behind a simple filtergraph), opens the I/O and registers the muxer, encoders and
// graphs with `sch`. On success *out owns the file (free with of_free).
int of_open(const OfInputs *inputs, FileOptions *o, const char *url, Scheduler *sch, int index,
            OutputFile **out);
void of_free(OutputFile **of);

// The muxer thread body and header callback registered with the scheduler (arg: the file).
int muxer_thread(void *arg);
int mux_check_init(void *arg);
// The stream's codec parameters are final (from `enc_ctx` for an encoded stream): passes them to
// the container stream (through the bitstream filter) and reports the stream ready.
int of_stream_ready(OutputFile *of, OutputStream *ost, const CodecContext *enc_ctx = nullptr);
// Main thread, after the scheduler stopped.
int of_write_trailer(OutputFile *of);
int64_t of_filesize(const OutputFile *of);

namespace zm::detail {
// The muxer's timestamp repair for one packet already in the stream time base: "Invalid DTS"
// and non-monotonic dts. `allow_equal`: the format accepts equal consecutive timestamps.
// Returns 0 or -EINVAL (with "-xerror": the packet must be dropped).
int mux_fix_timestamps(void *logctx, int media_type, int allow_equal, int xerror, int64_t *pts,
                       int64_t *dts, int have_last, int64_t last_dts);
// Median of three without sums that can overflow.
int64_t median3(int64_t a, int64_t b, int64_t c);
} // namespace zm::detail
