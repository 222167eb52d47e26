/*
 * Translates between codec ids and 32-bit tags and renders tags as text. Both lookups walk a
 * null-terminated array of tables, each closed by an entry with id 0, so the first match in that
 * order wins. A null array or no match gives 0.
 */
#include "format/codec_tag.h"

#include <cstdio>

namespace {

uint8_t upper(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

uint32_t upper_tag(uint32_t tag)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= uint32_t(upper(static_cast<uint8_t>(tag >> shift))) << shift;
    return out;
}

template <class Match> int find_id(const CodecTagEntry *const *tables, Match match)
{
    for (; tables && *tables; tables++)
        for (const CodecTagEntry *e = *tables; e->id; e++)
            if (match(e->tag))
                return e->id;
    return 0;
}

} // namespace

uint32_t codec_get_tag(const CodecTagEntry *const *tables, int codec_id)
{
    for (; tables && *tables; tables++)
        for (const CodecTagEntry *e = *tables; e->id; e++)
            if (e->id == codec_id)
                return e->tag;
    return 0;
}

int codec_get_id(const CodecTagEntry *const *tables, uint32_t tag)
{
    const int exact = find_id(tables, [tag](uint32_t t) { return t == tag; });
    if (exact)
        return exact;
    // Both sides are folded, ASCII letters only, so a tag "AVC1" finds an entry stored as "avc1".
    const uint32_t wanted = upper_tag(tag);
    return find_id(tables, [wanted](uint32_t t) { return upper_tag(t) == wanted; });
}

FourccText fourcc_to_string(uint32_t tag)
{
    FourccText out{};
    size_t used = 0;
    for (int i = 0; i < 4; i++, tag >>= 8) {
        const unsigned c = tag & 0xFF;
        const bool printable = c >= 0x20 && c < 0x7F;
        // A byte takes at most five characters, as in "[255]", so four need 20 plus the terminator
        // and fit in text.
        const int n = printable ? std::snprintf(out.text + used, sizeof out.text - used, "%c", c)
                                : std::snprintf(out.text + used, sizeof out.text - used, "[%u]", c);
        used += static_cast<size_t>(n);
    }
    return out;
}
