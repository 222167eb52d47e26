#include "format/probe.h"

#include <algorithm>
#include <cstring>

#include "format/io/io_context.h"
#include "format/format_registry.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/token.h"

namespace {

enum class Id3State {
    None,
    BeyondBuffer,
    AlmostBeyondBuffer,
    BeyondProbeLimit,
};

// Extension matches may only say little while a leading tag hides the content.
constexpr int SCORE_EXTENSION_BEHIND_TAG = SCORE_UNTRUSTED - 1;

// Moves pd past complete leading tags, so that probes see the content behind them, and reports how
// far a tag still hides it. With 2048 bytes, a 1500-byte tag is skipped but gives
// AlmostBeyondBuffer, as 2048 is below 2 * 1500 + 16; a 3000-byte tag gives BeyondBuffer and stays
// in place.
Id3State skip_id3_tags(ProbeData *pd)
{
    Id3State state = Id3State::None;
    while (pd->buf_size > ID3V2_HEADER_SIZE && id3v2_match(pd->buf, pd->buf_size)) {
        const int64_t len = id3v2_tag_length(pd->buf);
        if (len + 16 >= pd->buf_size) {
            state = len >= PROBE_SIZE_LIMIT ? Id3State::BeyondProbeLimit : Id3State::BeyondBuffer;
            break;
        }
        if (pd->buf_size < 2 * len + 16)
            state = Id3State::AlmostBeyondBuffer;
        pd->buf += len;
        pd->buf_size -= static_cast<int>(len);
    }
    return state;
}

// Formats that do their own I/O compete only when no source is open, the others only when one is.
// "image2" competes in both cases, unless it is flagged experimental.
bool considered(const InputFormat *f, int is_opened)
{
    if (f->flags & FORMAT_EXPERIMENTAL)
        return false;
    if (f->name && !std::strcmp(f->name, "image2"))
        return true;
    const bool own_io = f->flags & FORMAT_OWN_IO;
    return is_opened ? !own_io : own_io;
}

// Raises a probe's score for a matching extension and never lowers it. If the content was visible,
// the extension is worth only 1, enough to beat formats scoring 0; if a tag exceeds the probe
// limit, no further reading can help, so the extension gets its full weight.
int extension_score(const InputFormat *f, const ProbeData *pd, int score, Id3State id3)
{
    if (!f->extensions || !match_extension(pd->filename, f->extensions))
        return score;
    switch (id3) {
    case Id3State::None: return std::max(score, 1);
    case Id3State::BeyondBuffer:
    case Id3State::AlmostBeyondBuffer: return std::max(score, SCORE_EXTENSION_BEHIND_TAG);
    case Id3State::BeyondProbeLimit: return std::max(score, SCORE_EXTENSION_MATCH);
    }
    return score;
}

int score_format(const InputFormat *f, const ProbeData *pd, Id3State id3)
{
    int score = 0;
    if (f->read_probe) {
        score = f->read_probe(pd);
        if (score)
            log_message(nullptr, LOG_TRACE, "Probing %s score:%d size:%d\n", f->name, score,
                        pd->buf_size);
        score = extension_score(f, pd, score, id3);
    } else if (f->extensions && match_extension(pd->filename, f->extensions)) {
        score = SCORE_EXTENSION_MATCH;
    }
    // The bonus is added even to a score of 0, so a MIME type alone can select a format; the sum
    // is capped at SCORE_CERTAIN.
    if (pd->mime_type && f->mime_type && match_name(pd->mime_type, f->mime_type)) {
        const int raised = std::min(score + SCORE_MIME_MATCH, SCORE_CERTAIN);
        log_message(nullptr, LOG_DEBUG, "Probing %s score:%d increased to %d due to MIME type\n",
                    f->name, score, raised);
        score = raised;
    }
    return score;
}

// The mime type the source's protocol reports, cut at its parameters.
char *source_mime_type(IOContext *pb)
{
    if (!pb->av_class)
        return nullptr;
    char *mime = nullptr;
    if (opt_get(pb, "mime_type", SEARCH_CHILDREN, &mime) < 0)
        return nullptr;
    if (char *semicolon = std::strchr(mime, ';'))
        *semicolon = '\0';
    return mime;
}

// Stands in for a null buffer, so that a probe looking at the zero tail still has readable bytes.
constexpr uint8_t zero_tail[PROBE_TAIL_ZEROS] = {};

} // namespace

// The size test comes first because all ten header bytes may be read. A set high bit in a size
// byte rules a tag out, since the length uses seven bits per byte.
int id3v2_match(const uint8_t *buf, int size)
{
    if (!buf || size < ID3V2_HEADER_SIZE)
        return 0;
    return buf[0] == 'I' && buf[1] == 'D' && buf[2] == '3' && buf[3] != 0xFF && buf[4] != 0xFF &&
           !((buf[6] | buf[7] | buf[8] | buf[9]) & 0x80);
}

// Reads ten bytes unchecked, so id3v2_match must have accepted them. Size bytes 0, 0, 2, 1 give 2
// * 128 + 1 = 257, plus 10 for the header: 267, or 277 when the footer flag is set.
int64_t id3v2_tag_length(const uint8_t *buf)
{
    int64_t len = ((buf[6] & 0x7F) << 21) | ((buf[7] & 0x7F) << 14) | ((buf[8] & 0x7F) << 7) |
                  (buf[9] & 0x7F);
    len += ID3V2_HEADER_SIZE;
    if (buf[5] & 0x10)
        len += ID3V2_HEADER_SIZE;
    return len;
}

const InputFormat *probe_format(const ProbeData *pd_in, int is_opened, int *score_out)
{
    // Works on a copy: skipping tags moves buf and buf_size, which the caller's ProbeData must not
    // see.
    ProbeData pd = *pd_in;
    if (!pd.buf) {
        pd.buf = zero_tail;
        pd.buf_size = 0;
    }
    if (!pd.filename)
        pd.filename = "";
    const Id3State id3 = skip_id3_tags(&pd);

    const InputFormat *best = nullptr;
    int best_score = 0;
    void *it = nullptr;
    while (const InputFormat *f = demuxer_iterate(&it)) {
        if (!considered(f, is_opened))
            continue;
        const int score = score_format(f, &pd, id3);
        if (score > best_score) {
            best_score = score;
            best = f;
        } else if (score == best_score) {
            best = nullptr; // a tie leaves the format undecided
        }
    }
    // The cap keeps the score under the threshold of probe_buffer's early rounds, so it reads on
    // instead of deciding on a tag. Only the score is limited; best stays as found.
    if (id3 == Id3State::BeyondBuffer)
        best_score = std::min(best_score, SCORE_EXTENSION_BEHIND_TAG);
    if (score_out)
        *score_out = best_score;
    return best;
}

// After a tie *score_max can rise although the result is null, so callers must test the pointer
// and not the score.
const InputFormat *probe_format_min(const ProbeData *pd, int is_opened, int *score_max)
{
    int score = 0;
    const InputFormat *f = probe_format(pd, is_opened, &score);
    if (score > *score_max) {
        *score_max = score;
        return f;
    }
    return nullptr;
}

const InputFormat *probe_format_any(const ProbeData *pd, int is_opened)
{
    int score = 0;
    return probe_format_min(pd, is_opened, &score);
}

int probe_buffer(IOContext *pb, const InputFormat **fmt, const char *filename, void *log_ctx,
                 unsigned offset, unsigned max_probe_size)
{
    if (!max_probe_size)
        max_probe_size = PROBE_SIZE_LIMIT;
    if (max_probe_size < PROBE_SIZE_START) {
        log_message(log_ctx, LOG_ERROR, "Specified probe size value %u cannot be < %u\n",
                    max_probe_size, PROBE_SIZE_START);
        return -EINVAL;
    }
    if (offset >= max_probe_size)
        return -EINVAL;
    if (*fmt)
        return 0;

    char *mime = source_mime_type(pb);
    ProbeData pd = {filename ? filename : "", nullptr, 0, mime};
    uint8_t *buf = nullptr;
    int64_t filled = 0;
    int score = 0;
    int ret = 0;
    bool ended = false;
    for (int64_t probe_size = PROBE_SIZE_START; probe_size <= max_probe_size && !*fmt && !ended;
         probe_size =
             std::min<int64_t>(2 * probe_size, std::max<int64_t>(max_probe_size, probe_size + 1))) {
        score = probe_size < max_probe_size ? SCORE_UNTRUSTED : 0;
        auto *grown = static_cast<uint8_t *>(mem_realloc(buf, probe_size + PROBE_TAIL_ZEROS));
        if (!grown) {
            ret = -ENOMEM;
            break;
        }
        buf = grown;
        const int n = io_read(pb, buf + filled, static_cast<int>(probe_size - filled));
        if (n < 0) {
            if (n != ERR_EOF) {
                ret = n;
                break;
            }
            score = 0;
            ended = true;
        } else {
            filled += n;
        }
        if (filled < offset)
            continue;
        std::memset(buf + filled, 0, PROBE_TAIL_ZEROS);
        pd.buf = buf + offset;
        pd.buf_size = static_cast<int>(filled - offset);
        *fmt = probe_format_min(&pd, 1, &score);
        if (*fmt) {
            if (score <= SCORE_UNTRUSTED)
                log_message(log_ctx, LOG_WARNING,
                            "Format %s detected only with low score of %d, misdetection "
                            "possible!\n",
                            (*fmt)->name, score);
            else
                log_message(log_ctx, LOG_DEBUG, "Format %s probed with size=%d and score=%d\n",
                            (*fmt)->name, static_cast<int>(probe_size), score);
        }
    }
    if (!*fmt && ret >= 0)
        ret = ERR_INVALIDDATA;
    // The source reads the same bytes again, without a seek: this is what makes pipes work.
    const int rewound = io_rewind_with_probe_data(pb, &buf, static_cast<int>(filled));
    if (ret >= 0 && rewound < 0)
        ret = rewound;
    mem_free(mime);
    return ret < 0 ? ret : score;
}

int probe_buffer_quiet(IOContext *pb, const InputFormat **fmt, const char *filename,
                       void *log_ctx, unsigned offset, unsigned max_probe_size)
{
    const int ret = probe_buffer(pb, fmt, filename, log_ctx, offset, max_probe_size);
    return ret < 0 ? ret : 0;
}
