/*
 * Parses stream specifiers into a StreamSpec and tests container streams against the result.
 * parse_stream_spec sets the defaults and runs a SpecParser, whose component method consumes one
 * part at a time and reports whether another may follow. match_stream_spec then chooses the
 * candidates, which are the whole container, one stream, or the members of a program or group, and
 * passes_filters applies the other conditions. An index counts only candidates that pass those
 * conditions. A StreamSpec owns its strings: stream_spec_uninit releases them, and
 * parse_stream_spec calls it itself when parsing fails.
 */
#include "tools/cli/stream_specifier.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/mem.h"
#include "util/parse/token.h"

namespace {

struct DispositionName {
    const char *name;
    unsigned value;
};

// Each value is a single bit, so names can be combined by OR: "default+forced" gives 0x41.
constexpr DispositionName kDispositions[] = {
    {"default", 0x1},           {"dub", 0x2},
    {"original", 0x4},          {"comment", 0x8},
    {"lyrics", 0x10},           {"karaoke", 0x20},
    {"forced", 0x40},           {"hearing_impaired", 0x80},
    {"visual_impaired", 0x100}, {"clean_effects", 0x200},
    {"attached_pic", 0x400},    {"timed_thumbnails", 0x800},
    {"non_diegetic", 0x1000},   {"captions", 0x10000},
    {"descriptions", 0x20000},  {"metadata", 0x40000},
    {"dependent", 0x80000},     {"still_image", 0x100000},
    {"multilayer", 0x200000},
};

const char *media_type_name(int type)
{
    switch (type) {
    case SPEC_MEDIA_VIDEO: return "video";
    case SPEC_MEDIA_AUDIO: return "audio";
    case SPEC_MEDIA_DATA: return "data";
    case SPEC_MEDIA_SUBTITLE: return "subtitle";
    case SPEC_MEDIA_ATTACHMENT: return "attachment";
    default: return "unknown";
    }
}

// Covers ASCII only and does not depend on the locale, as isalnum would.
bool is_alnum(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number with a base prefix ("0x" hexadecimal, leading "0" octal); values beyond 64 bits
// saturate, which no identifier or index can equal.
bool read_number(const char **p, int64_t *out)
{
    // strtoll would accept leading blanks and a sign; requiring a digit first rules both out, so
    // the result is never negative. With base 0, "0x10" gives 16 and "010" gives 8, while "09"
    // stops after the 0 and leaves the 9 unread.
    if (!is_digit(**p))
        return false;
    char *end;
    errno = 0;
    long long v = strtoll(*p, &end, 0);
    if (end == *p)
        return false;
    *out = v;
    *p = end;
    return true;
}

bool starts_with(const char *s, const char *prefix)
{
    return !strncmp(s, prefix, strlen(prefix));
}

// Names joined by '+' (a leading '+' allowed), or a plain number.
bool parse_disposition(const char *text, int len, unsigned *out)
{
    unsigned value = 0;
    int pos = 0;
    if (len == 0)
        return false;
    while (pos < len) {
        // One '+' is stepped over before each name, so "+dub" is accepted, while "dub+" and
        // "dub++lyrics" leave an empty name and fail.
        if (text[pos] == '+')
            pos++;
        int start = pos;
        while (pos < len && text[pos] != '+')
            pos++;
        if (pos == start)
            return false;
        int64_t bits = disposition_from_name(text + start, pos - start);
        if (bits < 0) {
            // strtoull needs a terminated string, but `text` may run on past this name, so the
            // digits are copied out; at most 31 characters fit. An unknown name that does not
            // start with a digit fails here.
            char buf[32];
            if (pos - start >= int(sizeof(buf)) || !is_digit(text[start]))
                return false;
            memcpy(buf, text + start, pos - start);
            buf[pos - start] = 0;
            char *end;
            unsigned long long v = strtoull(buf, &end, 0);
            // Refuses leftover characters, as in "12ab", and values that do not fit the
            // disposition mask.
            if (*end || v > UINT_MAX)
                return false;
            bits = int64_t(v);
        }
        value |= unsigned(bits);
    }
    *out = value;
    return true;
}

// Makes one pass over one specifier: `p_` moves forward while the fields of `ss_` fill up. Those
// fields also record what was already given, which is how repeated parts are detected. It owns
// neither the text nor the result, so both must outlive it.
class SpecParser {
  public:
    SpecParser(StreamSpec *ss, const char *spec, void *logctx) : ss_(ss), p_(spec), log_(logctx) {}

    int run(int allow_remainder);

  private:
    // kContinue allows another part to follow, kStop makes the part just read the last one, and
    // kNoMatch means that nothing was consumed and the text left over is a remainder.
    enum Step { kContinue, kStop, kNoMatch };

    int component(Step *step);
    int parse_index();
    int parse_media_type();
    int parse_group();
    int parse_designator(int skip, StreamListKind kind, const char *missing, const char *parsed);
    int parse_disposition_spec();
    int parse_metadata();
    int set_list(StreamListKind kind, int64_t id);
    int read_list_number(StreamListKind kind, const char *missing, int64_t *v);
    // Logs and returns the error code so that callers can do both in one statement. A `fmt` with a
    // %s needs a non-null `arg`.
    int fail(const char *fmt, const char *arg = nullptr)
    {
        log_message(log_, LOG_ERROR, fmt, arg);
        return -EINVAL;
    }

    StreamSpec *ss_;
    const char *p_;
    void *log_;
};

int SpecParser::set_list(StreamListKind kind, int64_t id)
{
    // STREAM_LIST_ALL doubles as "no designator yet", so in "p:1:g:0" the second designator is
    // refused.
    if (ss_->stream_list != STREAM_LIST_ALL)
        return fail("Cannot combine multiple program/group designators in a single stream "
                    "specifier\n");
    ss_->stream_list = kind;
    ss_->list_id = id;
    return 0;
}

// The number of a program, group or stream identifier, which only one designator may give.
int SpecParser::read_list_number(StreamListKind kind, const char *missing, int64_t *v)
{
    if (!read_number(&p_, v))
        return fail(missing, p_);
    return set_list(kind, *v);
}

// Called only when component has seen a digit, so read_number succeeds. A value above INT_MAX is
// clamped, since narrowing it could produce a small index that matches, or a negative one that
// means no index.
int SpecParser::parse_index()
{
    int64_t v = 0;
    read_number(&p_, &v);
    ss_->idx = v > INT_MAX ? INT_MAX : int(v);
    log_message(log_, LOG_TRACE, "Parsed index: %d; remainder: %s\n", ss_->idx, p_);
    return 0;
}

int SpecParser::parse_media_type()
{
    if (ss_->media_type != SPEC_MEDIA_ANY)
        return fail("Stream type specified multiple times\n");
    // component lets only these six letters through, so no default case is needed. 'V' is video
    // without attached pictures.
    switch (*p_) {
    case 'v': ss_->media_type = SPEC_MEDIA_VIDEO; break;
    case 'V':
        ss_->media_type = SPEC_MEDIA_VIDEO;
        ss_->no_apic = 1;
        break;
    case 'a': ss_->media_type = SPEC_MEDIA_AUDIO; break;
    case 's': ss_->media_type = SPEC_MEDIA_SUBTITLE; break;
    case 'd': ss_->media_type = SPEC_MEDIA_DATA; break;
    case 't': ss_->media_type = SPEC_MEDIA_ATTACHMENT; break;
    }
    p_++;
    log_message(log_, LOG_TRACE, "Parsed media type: %s; remainder: %s\n",
                media_type_name(ss_->media_type), p_);
    return 0;
}

int SpecParser::parse_group()
{
    p_ += 2;
    StreamListKind kind = STREAM_LIST_GROUP_IDX;
    // With "#" or "i:" the number is a group's ID, otherwise its position in the container's list:
    // "g:1" is the second group, and "g:#1" is the group whose ID is 1.
    if (*p_ == '#' || starts_with(p_, "i:")) {
        p_ += *p_ == '#' ? 1 : 2;
        kind = STREAM_LIST_GROUP_ID;
    }
    int64_t v;
    if (int ret = read_list_number(kind, "Expected stream group idx/ID, got: %s\n", &v); ret < 0)
        return ret;
    log_message(log_, LOG_TRACE, "Parsed stream group %s: %ld; remainder: %s\n",
                kind == STREAM_LIST_GROUP_ID ? "ID" : "index", long(v), p_);
    return 0;
}

// `skip` is the length of the prefix to pass over. `missing` and `parsed` are format strings: the
// first takes the text found as a %s, the second a %ld and then a %s.
int SpecParser::parse_designator(int skip, StreamListKind kind, const char *missing,
                                 const char *parsed)
{
    p_ += skip;
    int64_t v;
    if (int ret = read_list_number(kind, missing, &v); ret < 0)
        return ret;
    log_message(log_, LOG_TRACE, parsed, long(v), p_);
    return 0;
}

int SpecParser::parse_disposition_spec()
{
    if (ss_->disposition)
        return fail("Multiple disposition specifiers\n");
    p_ += 5;
    int len = 0;
    // Takes the longest run of characters a disposition list can contain; a ':' or the end of the
    // string closes it.
    while (is_alnum(p_[len]) || p_[len] == '+' || p_[len] == '_')
        len++;
    unsigned value = 0;
    // A zero result would read as "no test" and match everything.
    if (!parse_disposition(p_, len, &value) || !value)
        return fail("Invalid disposition specifier\n");
    ss_->disposition = value;
    p_ += len;
    log_message(log_, LOG_TRACE, "Parsed disposition: 0x%x; remainder: %s\n", value, p_);
    return 0;
}

int SpecParser::parse_metadata()
{
    p_ += 2;
    // "m:language:eng" gives the key "language" and the value "eng"; "m:language" leaves the value
    // null. Both strings belong to the StreamSpec, so a key read before a failed value is released
    // by parse_stream_spec.
    ss_->meta_key = get_token(&p_, ":");
    if (!ss_->meta_key)
        return -ENOMEM;
    if (*p_ == ':') {
        p_++;
        ss_->meta_val = get_token(&p_, ":");
        if (!ss_->meta_val)
            return -ENOMEM;
    }
    log_message(log_, LOG_TRACE, "Parsed metadata: %s:%s; remainder: %s\n", ss_->meta_key,
                ss_->meta_val ? ss_->meta_val : "<any value>", p_);
    return 0;
}

int SpecParser::component(Step *step)
{
    const char c = *p_;
    *step = kContinue;
    // An index is the last part because it counts what the parts before it select: "v:0" is the
    // first video stream.
    if (is_digit(c)) {
        *step = kStop;
        return parse_index();
    }
    // strchr also finds the terminator, hence the test of `c`. The letter must stand alone, so the
    // 'd' of "disp:" is not taken for the data type and reaches its own test below.
    if (strchr("vVasdt", c) && c && !is_alnum(p_[1]))
        return parse_media_type();
    if (starts_with(p_, "g:"))
        return parse_group();
    if (starts_with(p_, "p:"))
        return parse_designator(2, STREAM_LIST_PROGRAM, "Expected program ID, got: %s\n",
                                "Parsed program ID: %ld; remainder: %s\n");
    if (starts_with(p_, "disp:"))
        return parse_disposition_spec();
    *step = kStop;
    if (c == '#' || starts_with(p_, "i:"))
        return parse_designator(c == '#' ? 1 : 2, STREAM_LIST_STREAM_ID,
                                "Expected stream ID, got: %s\n",
                                "Parsed stream ID: %ld; remainder: %s\n");
    if (starts_with(p_, "m:"))
        return parse_metadata();
    // A 'u' counts only as a whole part; in "ux" it is left unread and becomes a remainder.
    if (c == 'u' && (p_[1] == ':' || !p_[1])) {
        ss_->usable_only = 1;
        p_++;
        log_message(log_, LOG_TRACE, "Parsed 'usable only'\n");
        return 0;
    }
    *step = kNoMatch;
    return 0;
}

int SpecParser::run(int allow_remainder)
{
    log_message(log_, LOG_TRACE, "Parsing stream specifier: %s\n", p_);
    // An empty specifier never enters the loop and keeps the defaults, which match any stream.
    while (*p_) {
        Step step;
        if (int ret = component(&step); ret < 0)
            return ret;
        if (step != kContinue)
            break;
        // Drops the separator before the next part. A final ':' goes the same way, so "v:" parses
        // like "v".
        if (*p_ == ':')
            p_++;
    }
    if (!*p_)
        return 0;
    if (!allow_remainder)
        return fail("Trailing garbage at the end of a stream specifier: %s\n", p_);
    // After a part that ends the specifier, the separator is still there. With a remainder
    // allowed, "v:0:rest" leaves "rest".
    if (*p_ == ':')
        p_++;
    ss_->remainder = mem_strdup(p_);
    return ss_->remainder ? 0 : -ENOMEM;
}

const char *metadata_value(const char *const *metadata, const char *key)
{
    // The array is flat, with keys and values in turn. A null value is returned as "", so a null
    // result means only that the key is absent. The first entry with the key wins.
    for (; metadata && metadata[0]; metadata += 2)
        if (!strcmp(metadata[0], key))
            return metadata[1] ? metadata[1] : "";
    return nullptr;
}

bool is_usable(const StreamSpecStream *st)
{
    // Sizes, rates and channel counts must be positive, but format 0 is valid, so formats are
    // compared with >= 0. Other media types only need to be known.
    switch (st->media_type) {
    case SPEC_MEDIA_VIDEO: return st->width > 0 && st->height > 0 && st->pix_fmt >= 0;
    case SPEC_MEDIA_AUDIO: return st->sample_rate > 0 && st->channels > 0 && st->sample_fmt >= 0;
    default: return st->media_type != SPEC_MEDIA_ANY;
    }
}

bool passes_filters(const StreamSpec *ss, const StreamSpecStream *st)
{
    if (ss->media_type != SPEC_MEDIA_ANY && ss->media_type != st->media_type)
        return false;
    if (ss->no_apic && (st->disposition & SPEC_DISPOSITION_ATTACHED_PIC))
        return false;
    if (ss->meta_key) {
        const char *value = metadata_value(st->metadata, ss->meta_key);
        if (!value || (ss->meta_val && strcmp(value, ss->meta_val)))
            return false;
    }
    if (ss->usable_only && !is_usable(st))
        return false;
    // The stream must have each requested bit: for a request of 0x41, a stream with 0x43 passes
    // and one with 0x1 fails. A request of 0 passes for any stream.
    return (st->disposition & ss->disposition) == ss->disposition;
}

const StreamSpecSet *find_set(const StreamSpecSet *sets, int nb, int64_t key, bool by_index)
{
    // By index, `key` is a position and is checked against the bounds while still 64 bits wide, so
    // a huge number cannot wrap into range. By ID, the first set with that ID is used.
    if (by_index)
        return key >= 0 && key < nb ? &sets[key] : nullptr;
    for (int i = 0; i < nb; i++)
        if (sets[i].id == key)
            return &sets[i];
    return nullptr;
}

// Walks the candidates up to `st`; matches when `st` passes and, with an index, exactly `idx`
// passing candidates came before it.
template <typename Next>
int walk_candidates(const StreamSpec *ss, const StreamSpecStream *st, int count, Next next)
{
    // For "v:1" and the streams video, audio, video: the first passes and raises the count to 1,
    // the audio stream adds nothing, and the third meets a count of 1 and matches.
    int passed = 0;
    for (int i = 0; i < count; i++) {
        const StreamSpecStream *candidate = next(i);
        if (!candidate)
            continue;
        bool ok = passes_filters(ss, candidate);
        // Candidates are compared by address, so a copy of a stream is not found; `st` must point
        // into the container's own array.
        if (candidate == st)
            return ok && (ss->idx < 0 || ss->idx == passed);
        passed += ok;
    }
    // `st` is not a member of the chosen program or group.
    return 0;
}

} // namespace

int64_t disposition_from_name(const char *name, int len)
{
    // `name` need not end at `len`, so the lengths are compared too; strncmp alone would accept
    // "de" for "default".
    for (const DispositionName &d : kDispositions)
        if (int(strlen(d.name)) == len && !strncmp(d.name, name, len))
            return d.value;
    return -1;
}

void stream_spec_uninit(StreamSpec *ss)
{
    mem_freep(&ss->meta_key);
    mem_freep(&ss->meta_val);
    mem_freep(&ss->remainder);
}

int parse_stream_spec(StreamSpec *ss, const char *spec, int allow_remainder, void *logctx)
{
    *ss = StreamSpec{};
    // Zero would mean index 0 and the video type, so the two "none" values have to be set by hand.
    ss->idx = -1;
    ss->media_type = SPEC_MEDIA_ANY;
    int ret = SpecParser(ss, spec, logctx).run(allow_remainder);
    // Strings read before the error are released here, so a caller owes stream_spec_uninit only
    // after success.
    if (ret < 0)
        stream_spec_uninit(ss);
    return ret;
}

int match_stream_spec(const StreamSpec *ss, const StreamSpecContainer *s,
                      const StreamSpecStream *st, void *logctx)
{
    // A member index outside the container gives null, which walk_candidates skips without
    // counting it.
    auto stream_at = [s](int index) {
        return index >= 0 && index < s->nb_streams ? &s->streams[index] : nullptr;
    };
    switch (ss->stream_list) {
    case STREAM_LIST_ALL:
        // Without an index there is nothing to count, so the filters alone decide.
        if (ss->idx < 0)
            return passes_filters(ss, st);
        return walk_candidates(ss, st, s->nb_streams, [&](int i) { return &s->streams[i]; });
    case STREAM_LIST_STREAM_ID:
        // The only candidate is `st` itself, once its ID has matched.
        return st->id == ss->list_id && walk_candidates(ss, st, 1, [&](int) { return st; });
    case STREAM_LIST_PROGRAM: {
        const StreamSpecSet *prog = find_set(s->programs, s->nb_programs, ss->list_id, false);
        // The specifier is well formed but names something this container lacks, so this is a
        // warning and a plain "no match" rather than an error.
        if (!prog) {
            log_message(logctx, LOG_WARNING,
                        "No program with ID %ld exists, stream specifier can never match\n",
                        long(ss->list_id));
            return 0;
        }
        return walk_candidates(ss, st, prog->nb_stream_indexes,
                               [&](int i) { return stream_at(prog->stream_index[i]); });
    }
    case STREAM_LIST_GROUP_ID:
    case STREAM_LIST_GROUP_IDX: {
        bool by_index = ss->stream_list == STREAM_LIST_GROUP_IDX;
        const StreamSpecSet *group =
            find_set(s->stream_groups, s->nb_stream_groups, ss->list_id, by_index);
        if (!group) {
            log_message(logctx, LOG_WARNING,
                        "No stream group with group %s %ld exists, stream specifier can never "
                        "match\n",
                        by_index ? "index" : "ID", long(ss->list_id));
            return 0;
        }
        return walk_candidates(ss, st, group->nb_stream_indexes,
                               [&](int i) { return stream_at(group->stream_index[i]); });
    }
    }
    return 0;
}

int check_stream_spec(const StreamSpecContainer *s, const StreamSpecStream *st, const char *spec)
{
    StreamSpec ss;
    int ret = parse_stream_spec(&ss, spec, 0, nullptr);
    if (ret < 0)
        return ret;
    ret = match_stream_spec(&ss, s, st, nullptr);
    stream_spec_uninit(&ss);
    return ret;
}
