#include "codec/parser/parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "codec/codec_context.h"
#include "codec/h264/h264_parser.h"
#include "codec/hevc/hevc_parser.h"
#include "codec/parser/parser_context.h"
#include "codec/registry.h"
#include "util/assert.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// Parsers are listed here once they are implemented, in registry order.
const ParserDescriptor *const builtin_parsers[] = {&h264_parser, &hevc_parser, nullptr};
const ParserDescriptor *const *test_parsers = nullptr;

// A flush reads this instead of the caller's bytes, so parsers may look past the end.
constexpr uint8_t flush_block[64] = {};
constexpr int ASSEMBLY_PADDING = 64;

bool lists_codec(const ParserDescriptor *p, int codec_id)
{
    return std::find(std::begin(p->codec_ids), std::end(p->codec_ids), codec_id) !=
           std::end(p->codec_ids);
}

// Starts a new ring slot unless this input is the rest of the packet already registered.
void register_packet(ParserState *s, int size, int64_t pts, int64_t dts, int64_t pos)
{
    if (s->input_offset + size == s->ring_end[s->ring_index])
        return;
    int i = s->ring_index = (s->ring_index + 1) % PARSER_RING_SIZE;
    s->ring_offset[i] = s->input_offset;
    s->ring_end[i] = s->input_offset + size;
    s->ring_pts[i] = pts;
    s->ring_dts[i] = dts;
    s->ring_pos[i] = pos;
}

int grow_assembly(FrameAssembly *fa, int64_t needed)
{
    if (needed <= fa->capacity)
        return 0;
    uint8_t *grown =
        needed <= INT_MAX
            ? static_cast<uint8_t *>(mem_realloc(fa->buffer, static_cast<size_t>(needed)))
            : nullptr;
    if (!grown) {
        log_message(nullptr, LOG_ERROR, "Failed to reallocate parser buffer to %d\n",
                    static_cast<int>(std::min<int64_t>(needed, INT_MAX)));
        fa->held = 0;
        return -ENOMEM;
    }
    fa->buffer = grown;
    fa->capacity = static_cast<unsigned>(needed);
    return 0;
}

// Moves the bytes of the next frame that the last call already consumed to the buffer's start.
int take_back_overread(FrameAssembly *fa)
{
    if (!fa->overread)
        return 0;
    int64_t end = int64_t(fa->overread_pos) + fa->overread;
    if (fa->overread < 0 || fa->overread_pos < 0 || end > fa->capacity ||
        int64_t(fa->held) + fa->overread > fa->capacity)
        return -EINVAL;
    for (; fa->overread > 0; fa->overread--)
        fa->buffer[fa->held++] = fa->buffer[fa->overread_pos++];
    return 0;
}

} // namespace

void zm::detail::parser_register_for_tests(const ParserDescriptor *const *extra)
{
    test_parsers = extra;
}

const ParserDescriptor *parser_next(void **cursor)
{
    return zm::detail::registry_next(cursor, builtin_parsers, test_parsers);
}

ParserState *parser_open(int codec_id)
{
    if (codec_id == 0)
        return nullptr;
    const ParserDescriptor *desc = nullptr;
    void *cursor = nullptr;
    while ((desc = parser_next(&cursor)) && !lists_codec(desc, codec_id)) {
    }
    if (!desc)
        return nullptr;

    auto *s = static_cast<ParserState *>(mem_allocz(sizeof(ParserState)));
    if (!s)
        return nullptr;
    s->descriptor = desc;
    if (desc->priv_data_size > 0 &&
        !(s->impl_state = mem_allocz(static_cast<size_t>(desc->priv_data_size)))) {
        mem_free(s);
        return nullptr;
    }
    s->timestamps_due = 1;
    s->picture_type = 1;
    if (desc->open && desc->open(s)) {
        mem_free(s->impl_state);
        mem_free(s);
        return nullptr;
    }
    s->is_key = -1;
    s->sync_point = INT32_MIN;
    s->ref_dts_delta = INT32_MIN;
    s->pts_dts_gap = INT32_MIN;
    s->format = -1;
    return s;
}

int parser_feed(ParserState *s, CodecContext *ctx, const uint8_t **out_data, int *out_size,
                const uint8_t *buf, int size, int64_t pts, int64_t dts, int64_t pos)
{
    *out_data = nullptr;
    *out_size = 0;
    if (size < 0 || (size > 0 && !buf))
        return -EINVAL;
    if (!(s->flags & PARSER_FLAG_FETCHED_OFFSET)) {
        s->next_frame_start = s->input_offset = pos;
        s->flags |= PARSER_FLAG_FETCHED_OFFSET;
    }
    if (size == 0)
        buf = flush_block;
    else
        register_packet(s, size, pts, dts, pos);

    if (s->timestamps_due) {
        s->timestamps_due = 0;
        s->prev_pts = s->pts;
        s->prev_dts = s->dts;
        s->prev_pos = s->pos;
        take_timestamps(s, 0, 0, 0);
    }

    int consumed = s->descriptor->parse(s, ctx, out_data, out_size, buf, size);
    zm_assert(consumed >= PARSER_RESULT_MIN);
    if (ctx)
        zm::detail::parser_fill_context(s, ctx);

    if (*out_size) {
        s->frame_start = s->next_frame_start;
        s->next_frame_start = s->input_offset + consumed;
        s->timestamps_due = 1;
    } else {
        *out_data = nullptr;
    }
    s->input_offset += std::max(consumed, 0);
    return consumed;
}

void parser_free(ParserState *s)
{
    if (!s)
        return;
    if (s->descriptor->close)
        s->descriptor->close(s);
    mem_free(s->impl_state);
    mem_free(s);
}

void take_timestamps(ParserState *s, int64_t off, int remove, int fuzzy)
{
    if (!fuzzy) {
        s->pts = s->dts = NOPTS;
        s->pos = -1;
        s->frame_byte_offset = 0;
    }
    const int64_t at = s->input_offset + off;
    for (int i = 0; i < PARSER_RING_SIZE; i++) {
        bool started_here =
            s->frame_start < s->ring_offset[i] || (!s->frame_start && !s->next_frame_start);
        if (at < s->ring_offset[i] || !started_here || !s->ring_end[i])
            continue;
        if (!fuzzy || s->ring_dts[i] != NOPTS) {
            s->pts = s->ring_pts[i];
            s->dts = s->ring_dts[i];
            s->pos = s->ring_pos[i];
            s->frame_byte_offset = s->next_frame_start - s->ring_offset[i];
        }
        if (remove)
            s->ring_offset[i] = INT64_MAX;
        if (at < s->ring_end[i])
            break;
    }
}

int assemble_frame(FrameAssembly *fa, int next, const uint8_t **buf, int *size)
{
    int ret = take_back_overread(fa);
    if (ret < 0)
        return ret;
    if (next > *size)
        return -EINVAL;
    if (!*size && next == PARSER_END_NOT_FOUND)
        next = 0;
    fa->prev_held = fa->held;

    if (next == PARSER_END_NOT_FOUND) {
        if ((ret = grow_assembly(fa, int64_t(fa->held) + *size + ASSEMBLY_PADDING)) < 0)
            return ret;
        if (*size)
            std::memcpy(fa->buffer + fa->held, *buf, static_cast<size_t>(*size));
        std::memset(fa->buffer + fa->held + *size, 0, ASSEMBLY_PADDING);
        fa->held += *size;
        return -1;
    }

    // A boundary before this input lies inside the bytes already held.
    if (next < 0 && (!fa->buffer || fa->held + next < 0))
        return -EINVAL;
    *size = fa->overread_pos = fa->held + next;
    if (fa->held) {
        if ((ret = grow_assembly(fa, int64_t(next) + fa->held + ASSEMBLY_PADDING)) < 0) {
            fa->overread_pos = 0;
            return ret;
        }
        if (next > -ASSEMBLY_PADDING)
            std::memcpy(fa->buffer + fa->held, *buf, static_cast<size_t>(next + ASSEMBLY_PADDING));
        fa->held = 0;
        *buf = fa->buffer;
    }

    if (next < -8) {
        fa->overread += -8 - next;
        next = -8;
    }
    for (; next < 0; next++) {
        uint8_t byte = fa->buffer[fa->prev_held + next];
        fa->recent32 = (fa->recent32 << 8) | byte;
        fa->recent64 = (fa->recent64 << 8) | byte;
        fa->overread++;
    }
    return 0;
}

void frame_assembly_free(FrameAssembly *fa)
{
    mem_freep(&fa->buffer);
    *fa = FrameAssembly{};
}
