// Per-frame and per-packet statistics lines of the encoders and muxers (-stats_enc_pre,
// -stats_enc_post, -stats_mux_pre): a format of literal text and {directive}s, written to a
// file shared by every writer that names it.
#pragma once

#include <cstdint>

struct Frame;
struct Packet;
struct Rational;
struct EncStatsFile;

enum EncStatsType : int {
    ENC_STATS_LITERAL = 0,
    ENC_STATS_FILE_IDX,
    ENC_STATS_STREAM_IDX,
    ENC_STATS_FRAME_NUM,
    ENC_STATS_FRAME_NUM_IN,
    ENC_STATS_TIMEBASE,
    ENC_STATS_TIMEBASE_IN,
    ENC_STATS_PTS,
    ENC_STATS_PTS_TIME,
    ENC_STATS_PTS_IN,
    ENC_STATS_PTS_TIME_IN,
    ENC_STATS_DTS,
    ENC_STATS_DTS_TIME,
    ENC_STATS_SAMPLE_NUM,
    ENC_STATS_NB_SAMPLES,
    ENC_STATS_PKT_SIZE,
    ENC_STATS_BITRATE,
    ENC_STATS_AVG_BITRATE,
    ENC_STATS_KEYFRAME,
};

struct EncStatsComponent {
    int type;  // EncStatsType
    char *str; // the literal text
};

struct EncStats {
    EncStatsComponent *components;
    int nb_components;
    EncStatsFile *file; // null: not written
};

// The default format.
inline constexpr const char *ENC_STATS_DEFAULT_FORMAT = "{fidx} {sidx} {n} {t}";

// Parses `format` (null: the default) for the pre- or post-encoding side and opens `path` for
// writing, once per distinct path. `has_input`: the stream has an input stream, without which
// the input directives print as unavailable. 0, -EINVAL with the message logged on `logctx`,
// or the open error.
int enc_stats_init(EncStats *es, void *logctx, const char *path, const char *format, bool pre,
                   bool has_input);
void enc_stats_uninit(EncStats *es);

// What one line is about. `frame` for pre-encoding lines, `pkt` for post-encoding ones; the
// time base is the frame's or packet's.
struct EncStatsLine {
    int file_index, stream_index;
    uint64_t number;       // frame or packet number
    uint64_t samples_done; // samples encoded so far (pre-encoding)
    uint64_t bytes_done;   // bytes encoded so far (post-encoding)
    const Frame *frame;
    const Packet *pkt;
};

// Writes and flushes the line under the file's lock. Nothing for a writer without a file.
void enc_stats_write(const EncStats *es, const EncStatsLine &line);

// Closes every statistics file (after the run).
void enc_stats_close_files();
