// Container format records: one constant InputFormat per demuxer and one OutputFormat per muxer,
// the flags they share, and the data a probe function looks at.
#pragma once

#include <cstddef>
#include <cstdint>

struct Class;
struct Packet;
struct Stream;
struct Frame;
struct FormatContext;
struct DeviceInfoList;

// Format flags; demuxers and muxers share the numbering.
inline constexpr int FORMAT_OWN_IO = 0x1;
inline constexpr int FORMAT_NEEDS_NUMBER = 0x2;
inline constexpr int FORMAT_EXPERIMENTAL = 0x4;
inline constexpr int FORMAT_SHOW_IDS = 0x8;
inline constexpr int FORMAT_GLOBAL_HEADER = 0x40;
inline constexpr int FORMAT_NO_TIMESTAMPS = 0x80;
inline constexpr int FORMAT_BUILD_INDEX = 0x100;
inline constexpr int FORMAT_TS_DISCONTINUOUS = 0x200;
inline constexpr int FORMAT_VARIABLE_RATE = 0x400;
inline constexpr int FORMAT_NO_DIMENSIONS = 0x800;
inline constexpr int FORMAT_NO_STREAMS = 0x1000;
inline constexpr int FORMAT_NO_BINARY_SEEK = 0x2000;
inline constexpr int FORMAT_NO_LINEAR_SEEK = 0x4000;
inline constexpr int FORMAT_NO_BYTE_SEEK = 0x8000;
inline constexpr int FORMAT_TS_NONSTRICT = 0x20000;
inline constexpr int FORMAT_TS_NEGATIVE = 0x40000;
inline constexpr int FORMAT_SEEK_BY_PTS = 0x4000000;

// InputFormat::internal_flags
// read_close runs also after a failed read_header.
inline constexpr int FORMAT_INTERNAL_CLOSE_ON_FAIL = 1;
inline constexpr int FORMAT_INTERNAL_PREFER_CODEC_FRAMERATE = 2;
// The core reads a leading ID3v2 tag before read_header.
inline constexpr int FORMAT_INTERNAL_ID3V2_AUTO = 4;

// OutputFormat::internal_flags
inline constexpr int FORMAT_INTERNAL_ALLOW_FLUSH = 2;
inline constexpr int FORMAT_INTERNAL_MAX_ONE_OF_EACH = 4;
inline constexpr int FORMAT_INTERNAL_ONLY_DEFAULT_CODECS = 8;
// The muxer writes the context's stream groups; others refuse a context that has any.
inline constexpr int FORMAT_INTERNAL_STREAM_GROUPS = 16;

// Probe scores.
inline constexpr int SCORE_CERTAIN = 100;
inline constexpr int SCORE_EXTENSION_MATCH = 50;
inline constexpr int SCORE_MIME_MATCH = 30;
// A detection at or below this is not trusted while more data can be read.
inline constexpr int SCORE_UNTRUSTED = 25;

// Zero bytes that always follow probe data, so probe functions may read a little past the end.
inline constexpr int PROBE_TAIL_ZEROS = 32;
inline constexpr int PROBE_SIZE_START = 2048;
inline constexpr int PROBE_SIZE_LIMIT = 1 << 20;

// Seek flags.
inline constexpr int SEEK_FLAG_BACKWARD = 1;
inline constexpr int SEEK_FLAG_BYTE = 2;
inline constexpr int SEEK_FLAG_ANY = 4;
inline constexpr int SEEK_FLAG_FRAME = 8;

struct ProbeData {
    const char *filename; // "" when unknown, never null while probing
    const uint8_t *buf;   // followed by PROBE_TAIL_ZEROS zero bytes
    int buf_size;
    const char *mime_type; // or null
};

// One codec id <-> 32-bit tag pair; a table ends with codec id 0.
struct CodecTagEntry {
    int id;
    uint32_t tag;
};

struct InputFormat {
    const char *name; // comma-separated short names, the first is the display name
    const char *long_name;
    int flags;
    const char *extensions;                // comma-separated, no dots, or null
    const CodecTagEntry *const *codec_tag; // null-terminated, or null
    const Class *priv_class;
    const char *mime_type; // comma-separated, or null
    int raw_codec_id;
    int priv_data_size;
    int internal_flags;
    int (*read_probe)(const ProbeData *pd);
    int (*read_header)(FormatContext *s);
    int (*read_packet)(FormatContext *s, Packet *pkt);
    int (*read_close)(FormatContext *s);
    int (*read_seek)(FormatContext *s, int stream_index, int64_t timestamp, int flags);
    int64_t (*read_timestamp)(FormatContext *s, int stream_index, int64_t *pos,
                              int64_t pos_limit);
    int (*read_play)(FormatContext *s);
    int (*read_pause)(FormatContext *s);
    int (*read_seek2)(FormatContext *s, int stream_index, int64_t min_ts, int64_t ts,
                      int64_t max_ts, int flags);
    int (*get_device_list)(FormatContext *s, DeviceInfoList *list);
};

struct OutputFormat {
    const char *name;
    const char *long_name;
    const char *mime_type;
    const char *extensions;
    int audio_codec;
    int video_codec;
    int subtitle_codec;
    int flags;
    const CodecTagEntry *const *codec_tag;
    const Class *priv_class;
    int priv_data_size;
    int internal_flags;
    int (*write_header)(FormatContext *s);
    // A null packet means "flush" for muxers with FORMAT_INTERNAL_ALLOW_FLUSH.
    int (*write_packet)(FormatContext *s, Packet *pkt);
    int (*write_trailer)(FormatContext *s);
    int (*interleave_packet)(FormatContext *s, Packet *pkt, int flush, int has_packet);
    int (*query_codec)(int codec_id, int strictness);
    void (*get_output_timestamp)(FormatContext *s, int stream, int64_t *dts, int64_t *wall);
    int (*control_message)(FormatContext *s, int type, void *data, size_t size);
    int (*write_uncoded_frame)(FormatContext *s, int stream_index, Frame **frame,
                               unsigned flags);
    int (*get_device_list)(FormatContext *s, DeviceInfoList *list);
    int (*init)(FormatContext *s);
    void (*deinit)(FormatContext *s);
    int (*check_bitstream)(FormatContext *s, Stream *st, const Packet *pkt);
};
