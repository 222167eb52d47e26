// The open container: FormatContext with its streams, stream groups, programs and chapters,
// their classes and option tables, and the per-stream seek index. Demuxing and muxing both work
// on this record.
#pragma once

#include <cstdint>

#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/format.h"
#include "format/io/url.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/rational.h"

struct IOContext;

// FormatContext::flags ("fflags").
inline constexpr int FMT_FLAG_GENPTS = 0x1;
inline constexpr int FMT_FLAG_IGNIDX = 0x2;
inline constexpr int FMT_FLAG_IGNDTS = 0x8;
inline constexpr int FMT_FLAG_NOFILLIN = 0x10;
inline constexpr int FMT_FLAG_NOPARSE = 0x20;
inline constexpr int FMT_FLAG_NOBUFFER = 0x40;
// Set by the core when the caller supplied `pb`.
inline constexpr int FMT_FLAG_CUSTOM_IO = 0x80;
inline constexpr int FMT_FLAG_DISCARD_CORRUPT = 0x100;
inline constexpr int FMT_FLAG_FLUSH_PACKETS = 0x200;
inline constexpr int FMT_FLAG_BITEXACT = 0x400;
inline constexpr int FMT_FLAG_SORT_DTS = 0x10000;
inline constexpr int FMT_FLAG_FAST_SEEK = 0x80000;
inline constexpr int FMT_FLAG_AUTO_BSF = 0x200000;

// FormatContext::ctx_flags: streams may appear after the header was read.
inline constexpr int CTX_FLAG_NOHEADER = 1;
// FormatContext::event_bits
inline constexpr int FMT_EVENT_METADATA_UPDATED = 1;
// Stream::event_bits
inline constexpr int STREAM_EVENT_METADATA_UPDATED = 1;
inline constexpr int STREAM_EVENT_NEW_PACKETS = 2;

// "fdebug"
inline constexpr int FMT_DEBUG_TS = 1;
inline constexpr int FMT_DEBUG_ID3V2 = 2;

// Packet flag: the demuxer found the data damaged.
inline constexpr int PKT_FLAG_CORRUPT = 2;

// Base that stream clocks count from until their first real timestamp is known.
inline constexpr int64_t RELATIVE_TIME_ORIGIN = INT64_MAX - (int64_t{1} << 48);
inline bool is_relative_ts(int64_t ts)
{
    return ts != INT64_MIN && ts > RELATIVE_TIME_ORIGIN - (int64_t{1} << 48);
}

inline constexpr int DISPOSITION_DEFAULT = 0x1;
inline constexpr int DISPOSITION_DUB = 0x2;
inline constexpr int DISPOSITION_ORIGINAL = 0x4;
inline constexpr int DISPOSITION_COMMENT = 0x8;
inline constexpr int DISPOSITION_LYRICS = 0x10;
inline constexpr int DISPOSITION_KARAOKE = 0x20;
inline constexpr int DISPOSITION_FORCED = 0x40;
inline constexpr int DISPOSITION_HEARING_IMPAIRED = 0x80;
inline constexpr int DISPOSITION_VISUAL_IMPAIRED = 0x100;
inline constexpr int DISPOSITION_CLEAN_EFFECTS = 0x200;
inline constexpr int DISPOSITION_ATTACHED_PIC = 0x400;
inline constexpr int DISPOSITION_TIMED_THUMBNAILS = 0x800;
inline constexpr int DISPOSITION_NON_DIEGETIC = 0x1000;
inline constexpr int DISPOSITION_CAPTIONS = 0x10000;
inline constexpr int DISPOSITION_DESCRIPTIONS = 0x20000;
inline constexpr int DISPOSITION_METADATA = 0x40000;
inline constexpr int DISPOSITION_DEPENDENT = 0x80000;
inline constexpr int DISPOSITION_STILL_IMAGE = 0x100000;
inline constexpr int DISPOSITION_MULTILAYER = 0x200000;

// The disposition bits of a name, or -EINVAL.
int disposition_from_string(const char *name);
// The name of the lowest named bit set, or null.
const char *disposition_to_string(int disposition);

inline constexpr int DISCARD_NONE = -16;
inline constexpr int DISCARD_DEFAULT = 0;
inline constexpr int DISCARD_NONREF = 8;
inline constexpr int DISCARD_BIDIR = 16;
inline constexpr int DISCARD_NONINTRA = 24;
inline constexpr int DISCARD_NONKEY = 32;
inline constexpr int DISCARD_ALL = 48;

inline constexpr int INDEX_FLAG_KEYFRAME = 1;
inline constexpr int INDEX_FLAG_DISCARD_FRAME = 2;
inline constexpr int INDEX_MAX_SIZE = 0x3FFFFFFF;

struct IndexEntry {
    int64_t pos;
    int64_t timestamp; // stream time base
    int flags : 2;
    int size : 30;
    int min_distance; // bytes back to the previous key frame
};

struct Stream {
    const Class *av_class;
    int index;
    int id;
    CodecParameters *codecpar;
    void *priv_data;
    Rational time_base;
    int64_t start_time;
    int64_t duration;
    int64_t nb_frames;
    int disposition;
    int discard;
    Rational sample_aspect_ratio;
    Dictionary *metadata;
    Rational avg_frame_rate;
    Packet attached_pic;
    int event_bits;
    Rational r_frame_rate;
    int wrap_bits;
};

inline constexpr int STREAM_GROUP_IAMF_AUDIO_ELEMENT = 1;
inline constexpr int STREAM_GROUP_IAMF_MIX_PRESENTATION = 2;
inline constexpr int STREAM_GROUP_TILE_GRID = 3;
inline constexpr int STREAM_GROUP_LCEVC = 4;
inline constexpr int STREAM_GROUP_TREF = 5;
inline constexpr int STREAM_GROUP_LAYERED = 6;

struct StreamGroup {
    const Class *av_class;
    void *priv_data;
    unsigned index;
    int64_t id;
    int type;
    // The kind's own parameter record (format/stream_group.h), or null.
    void *params;
    Dictionary *metadata;
    unsigned nb_streams;
    Stream **streams;
    int disposition;
    // Set by the reader of an input when none of the group's streams is used.
    int discard;
};

struct Program {
    int id;
    int flags;
    int discard;
    unsigned *stream_index;
    unsigned nb_stream_indexes;
    Dictionary *metadata;
    int program_num;
    int pmt_pid;
    int pcr_pid;
    int pmt_version;
    int64_t start_time;
    int64_t end_time;
    int64_t pts_wrap_reference;
    int pts_wrap_behavior;
};

struct Chapter {
    int64_t id;
    Rational time_base;
    int64_t start, end;
    Dictionary *metadata;
};

struct FormatContext {
    const Class *av_class;
    const InputFormat *iformat;
    const OutputFormat *oformat;
    void *priv_data;
    IOContext *pb;

    int ctx_flags;
    unsigned nb_streams;
    Stream **streams;
    unsigned nb_stream_groups;
    StreamGroup **stream_groups;
    unsigned chapter_count;
    Chapter **chapters;
    char *url;

    int64_t start_time;
    int64_t duration;
    int64_t bit_rate;

    unsigned packet_size;
    int max_delay;
    int flags;
    int64_t probesize;
    int64_t max_analyze_duration;
    uint8_t *key;
    int keylen;
    unsigned nb_programs;
    Program **programs;
    int video_codec_id;
    int audio_codec_id;
    int subtitle_codec_id;
    int data_codec_id;
    Dictionary *metadata;
    int64_t start_time_realtime;
    int fps_probe_size;
    int error_recognition;
    InterruptCallback interrupt_callback;
    int debug;
    int max_streams;
    unsigned max_index_size;
    unsigned max_picture_buffer;
    int64_t max_interleave_delta;
    int max_ts_probe;
    int max_chunk_duration;
    int max_chunk_size;
    int max_probe_packets;
    int strict_std_compliance;
    int event_bits;
    int avoid_negative_ts;
    int audio_preload;
    int use_wallclock_as_timestamps;
    int skip_estimate_duration_from_pts;
    int avio_flags;
    int duration_estimation_method;
    int64_t skip_initial_bytes;
    unsigned correct_ts_overflow;
    int seek2any;
    int flush_packets;
    int probe_score;
    int format_probesize;
    char *codec_whitelist;
    char *format_whitelist;
    char *protocol_whitelist;
    char *protocol_blacklist;
    int metadata_header_padding;
    int64_t output_ts_offset;
    char *dump_separator;
    int64_t duration_probesize;

    int (*io_open)(FormatContext *s, IOContext **pb, const char *url, int flags,
                   Dictionary **options);
    int (*io_close)(FormatContext *s, IOContext *pb);
};

extern const Class format_context_class;
extern const Class stream_class;
extern const Class stream_group_class;

// A context with the option defaults, the default io_open/io_close and its scratch packets.
FormatContext *format_alloc_context();
// Frees the context, its streams, groups, programs, chapters and private data (not `pb`).
void format_free_context(FormatContext *s);

Stream *new_stream(FormatContext *s);
StreamGroup *new_stream_group(FormatContext *s, int type, Dictionary **options);
int stream_group_add_stream(StreamGroup *group, Stream *st);
Program *new_program(FormatContext *s, int id);
void program_add_stream_index(FormatContext *s, int program_id, unsigned stream_index);
Chapter *new_chapter(FormatContext *s, int64_t id, Rational time_base, int64_t start,
                       int64_t end, const char *title);
// Reads `size` bytes of extradata into `par`.
int read_extradata(CodecParameters *par, IOContext *pb, int size);
// The stream packets of a stream index -1 refer to: the first video stream that is not a
// cover picture, else the first audio stream, else 0; -1 without streams.
int find_default_stream_index(FormatContext *s);

// Seek index of a stream.
int index_add(Stream *st, int64_t pos, int64_t timestamp, int size, int distance, int flags);
int index_lookup(Stream *st, int64_t timestamp, int flags);
void thin_index(FormatContext *s, int stream_index);
int index_entry_count(const Stream *st);
const IndexEntry *index_entry(const Stream *st, int idx);
