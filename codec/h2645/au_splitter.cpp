#include "codec/h2645/au_splitter.h"

#include <cstring>

#include "codec/h2645/nal.h"

namespace {

// Where the next access unit starts in `buf`: a position (negative when it lies in the carried
// bytes), or PARSER_END_NOT_FOUND. A zero byte right before a start code goes with it, so the
// split is the same whatever pieces the stream arrives in. Leaves the carry for the next input.
int find_boundary(AuSplitter *sp, const uint8_t *buf, int size)
{
    const int need = 3 + sp->header_bytes;
    const int old = sp->carry_len;
    const bool zeros_only = sp->carry_zeros_only;
    int prev_zeros = 0;
    while (prev_zeros < old && !sp->carry[old - 1 - prev_zeros])
        prev_zeros++;
    sp->carry_len = 0;
    sp->carry_zeros_only = true;
    // Start codes that began in the previous input.
    if (old) {
        uint8_t tmp[sizeof sp->carry + 8];
        const int take = size < 8 ? size : 8;
        std::memcpy(tmp, sp->carry, old);
        std::memcpy(tmp + old, buf, take);
        const int n = old + take;
        for (int i = 0; i + 2 < n && i < old; i++) {
            if (tmp[i] || tmp[i + 1] || tmp[i + 2] != 1)
                continue;
            const int from = i > 0 && !tmp[i - 1] ? i - 1 : i;
            if (i + need > n) {
                // Still incomplete (the input was tiny): carry it on with its zero byte.
                sp->carry_len = n - from;
                sp->carry_zeros_only = false;
                std::memcpy(sp->carry, tmp + from, sp->carry_len);
                return PARSER_END_NOT_FOUND;
            }
            if (sp->starts_au(tmp + i + 3, &sp->has_vcl)) {
                // Seen again, as the new unit's first, once the boundary is taken.
                sp->carry_len = old - from;
                sp->carry_zeros_only = false;
                std::memcpy(sp->carry, tmp + from, sp->carry_len);
                return from - old;
            }
        }
    }
    size_t from = 0;
    for (;;) {
        const size_t sc = find_start_code(buf, size, from);
        if (sc >= size_t(size))
            break;
        const size_t begin = sc > 0 && !buf[sc - 1] ? sc - 1 : sc;
        if (sc + need > size_t(size)) {
            // Its zero byte may have ended the last input.
            const int lead = sc == 0 && zeros_only && prev_zeros ? 1 : 0;
            sp->carry[0] = 0;
            sp->carry_len = lead + size - int(begin);
            sp->carry_zeros_only = false;
            std::memcpy(sp->carry + lead, buf + begin, size - begin);
            return PARSER_END_NOT_FOUND;
        }
        if (sp->starts_au(buf + sc + 3, &sp->has_vcl)) {
            if (sc == 0 && zeros_only && prev_zeros)
                return -1; // its zero byte ended the last input
            return int(begin);
        }
        from = sc + 3;
    }
    // Trailing zeros may begin a start code completed by the next input.
    int z = 0;
    while (z < 3 && z < size && buf[size - 1 - z] == 0)
        z++;
    if (z == size && zeros_only)
        z = z + prev_zeros < 3 ? z + prev_zeros : 3;
    sp->carry_len = z;
    std::memset(sp->carry, 0, z);
    return PARSER_END_NOT_FOUND;
}

} // namespace

void au_splitter_init(AuSplitter *sp, AuStartsFn starts_au, int header_bytes)
{
    *sp = {};
    sp->starts_au = starts_au;
    sp->header_bytes = header_bytes;
}

void au_splitter_free(AuSplitter *sp)
{
    frame_assembly_free(&sp->fa);
}

int au_split(AuSplitter *sp, const uint8_t **out, int *out_size, const uint8_t *buf, int size)
{
    int next = size ? find_boundary(sp, buf, size) : PARSER_END_NOT_FOUND;
    const uint8_t *data = buf;
    int len = size;
    if (assemble_frame(&sp->fa, next, &data, &len) < 0) {
        *out = nullptr;
        *out_size = 0;
        return size;
    }
    if (next == PARSER_END_NOT_FOUND)
        next = size; // flushing
    sp->has_vcl = false;
    *out = data;
    *out_size = len;
    return next < 0 ? 0 : next;
}

int annexb_parse_step(ParserState *s, AuSplitter *sp, const uint8_t **out, int *out_size,
                      const uint8_t *buf, int size)
{
    if (s->flags & PARSER_FLAG_COMPLETE_FRAMES) {
        *out = buf;
        *out_size = size;
        return size;
    }
    return au_split(sp, out, out_size, buf, size);
}
