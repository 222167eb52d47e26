// Stream specifiers: the small language that selects streams in option names and mappings
// ("v:0", "p:3:a", "m:language:eng", "#0x100", ...), its parser and its matcher.
#pragma once

#include <cstdint>

enum StreamListKind {
    STREAM_LIST_ALL = 0,
    STREAM_LIST_STREAM_ID = 1,
    STREAM_LIST_PROGRAM = 2,
    STREAM_LIST_GROUP_ID = 3,
    STREAM_LIST_GROUP_IDX = 4,
};

// Media types as specifiers name them; -1 is "any".
inline constexpr int SPEC_MEDIA_ANY = -1;
inline constexpr int SPEC_MEDIA_VIDEO = 0;
inline constexpr int SPEC_MEDIA_AUDIO = 1;
inline constexpr int SPEC_MEDIA_DATA = 2;
inline constexpr int SPEC_MEDIA_SUBTITLE = 3;
inline constexpr int SPEC_MEDIA_ATTACHMENT = 4;

// The letter that names a media type in specifiers and in stream names ("vist#0:1"); '?' for any
// other value.
constexpr char media_type_letter(int type)
{
    switch (type) {
    case SPEC_MEDIA_VIDEO: return 'v';
    case SPEC_MEDIA_AUDIO: return 'a';
    case SPEC_MEDIA_DATA: return 'd';
    case SPEC_MEDIA_SUBTITLE: return 's';
    case SPEC_MEDIA_ATTACHMENT: return 't';
    default: return '?';
    }
}

inline constexpr unsigned SPEC_DISPOSITION_ATTACHED_PIC = 0x400;

struct StreamSpec {
    // Index among the matching candidates; -1 = none.
    int idx;
    StreamListKind stream_list;
    int64_t list_id;
    int media_type;
    uint8_t no_apic;
    uint8_t usable_only;
    // Dispositions the stream must all have; 0 = no test.
    unsigned disposition;
    // Metadata test; a null key means none, a null value matches any value.
    char *meta_key;
    char *meta_val;
    // Text after the specifier when the caller allowed one.
    char *remainder;
};

// Parses `spec` into `ss` (initialised here). Without `allow_remainder` any text left over is an
// error. Returns 0, -EINVAL with a message on `logctx`, or -ENOMEM.
int parse_stream_spec(StreamSpec *ss, const char *spec, int allow_remainder, void *logctx);
void stream_spec_uninit(StreamSpec *ss);

// The value of a disposition name from the stream disposition table, or -1.
int64_t disposition_from_name(const char *name, int len);

// What the matcher needs to know about one stream of a container.
struct StreamSpecStream {
    int index;
    int64_t id;
    int media_type;
    unsigned disposition;
    // Key/value pairs, ended by a null key; may be null.
    const char *const *metadata;
    // Parameters that make a stream usable; a format of -1 is unknown.
    int width, height, pix_fmt;
    int sample_rate, channels, sample_fmt;
};

// A program or a stream group: an identifier and its member streams in order.
struct StreamSpecSet {
    int64_t id;
    const int *stream_index;
    int nb_stream_indexes;
};

struct StreamSpecContainer {
    const StreamSpecStream *streams;
    int nb_streams;
    const StreamSpecSet *programs;
    int nb_programs;
    const StreamSpecSet *stream_groups;
    int nb_stream_groups;
};

// 1 when `st` (a stream of `s`) is selected by `ss`, else 0.
int match_stream_spec(const StreamSpec *ss, const StreamSpecContainer *s,
                      const StreamSpecStream *st, void *logctx);
// Parses `spec` (no remainder) and matches it: 1, 0 or a parse error.
int check_stream_spec(const StreamSpecContainer *s, const StreamSpecStream *st, const char *spec);
