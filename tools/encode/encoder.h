// The encoder worker: one per encoded output stream, on its own thread. It opens its encoder
// from the first frame (so that the filtergraph decides formats and sizes), forces key frames,
// stops at the output's recording time, encodes, writes the statistics files and hands packets
// to the scheduler, which delivers them to the muxer and to loopback decoders.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/encode/enc_stats.h"
#include "tools/encode/forced_keyframes.h"
#include "util/rational.h"

struct Class;
struct Codec;
struct CodecContext;
struct Dictionary;
struct Frame;
struct OutputStream;
struct Scheduler;

struct Encoder {
    const Class *av_class;
    char *log_name; // "enc:%s"

    CodecContext *enc_ctx;
    int opened;
    Scheduler *sch;
    unsigned sch_idx;
    // The first packet carries a copy of the encoder's parameters (a loopback decoder reads it).
    int attach_par;

    uint64_t frames_encoded, samples_encoded, packets_encoded, bytes_encoded;
    std::atomic<int> quality; // of the last packet, -1 unknown; read by the progress report

    // The output stream and what its set-up decided for encoding.
    OutputStream *ost;
    int type; // MediaType
    int file_index, stream_index;
    Dictionary *opts;            // the encoder options, applied at open
    Rational frame_aspect_ratio; // -aspect; 0/0 none
    int bits_per_raw_sample;     // forced; 0 none
    int bitexact;
    KeyframeForce kf;
    EncStats stats_pre, stats_post;
    // Subtitles: the decoder's header and the input picture size, when the stream has one.
    int has_input;
    const uint8_t *dec_subtitle_header;
    int dec_subtitle_header_size;
    int input_width, input_height;
    // The output's recording window, microseconds (INT64_MAX / NOPTS when unset).
    int64_t recording_time;
    int64_t start_time;
    // Tells the muxer the stream is ready once the encoder is open (the output set-up points it
    // at the muxer's stream-ready step).
    int (*stream_ready)(void *opaque, const CodecContext *enc_ctx);
    void *stream_ready_opaque;
};

extern const Class encoder_class;

// Creates the encoder of `ost` around a context for `codec`. The caller (the output set-up)
// registers the scheduler node with enc_thread and, for audio and video, enc_open, both with
// the encoder as their argument, and stores the node index in sch_idx.
int enc_alloc(Encoder **out, const Codec *codec, Scheduler *sch, int attach_par, OutputStream *ost,
              int type, int file_index, int stream_index);
void enc_free(Encoder **enc);

// The scheduler's open callback: opens the encoder from the first frame (or, for subtitles and
// data, without one). 0, the fixed audio frame size every frame must have, or an error.
int enc_open(void *arg, const Frame *frame);

// The encoder thread.
int enc_thread(void *arg);

// Closes the video statistics file (after the run).
void enc_close_vstats();
