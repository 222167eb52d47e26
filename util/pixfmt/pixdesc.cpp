// Lookups and queries over the pixel format table.
#include "util/pixfmt/pixdesc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

#include "util/pixfmt/pixdesc_table.h"

using zm::detail::pix_fmt_table;

namespace {

// Answers questions about pixel formats from the constant pix_fmt_table, whose index is the format
// number. Queries by number go through pix_fmt_desc_get, which turns an out-of-range number into
// null, and each caller turns that null into its own failure value. Queries by name scan the table
// in number order through find_name, so the lowest matching number wins. No state is kept, so
// calls may come in any order. The sand test is a plain range check and holds only while those
// formats keep neighbouring numbers.
constexpr PixelFormat FIRST_SAND = PIX_FMT_SAND128;
constexpr PixelFormat LAST_SAND = PIX_FMT_TLX4_10;

// candidate == name + suffix, without building the joined text.
bool is_name(std::string_view candidate, std::string_view name, std::string_view suffix)
{
    // The length test keeps name and suffix from sharing characters: without it "able" would pass
    // as "able" + "le".
    return candidate.size() == name.size() + suffix.size() && candidate.starts_with(name) &&
           candidate.ends_with(suffix);
}

// True when `alias_list` (comma-separated) holds name + suffix.
bool alias_list_has(const char *alias_list, std::string_view name, std::string_view suffix)
{
    if (!alias_list)
        return false;
    std::string_view rest = alias_list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (is_name(rest.substr(0, comma), name, suffix))
            return true;
        // Leaving here is what ends the loop: npos + 1 wraps to 0, so remove_prefix would drop
        // nothing and the last alias would be tested forever.
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

enum class Aliases { no, yes };

// The first format called name + suffix.
int find_name(std::string_view name, std::string_view suffix, Aliases aliases)
{
    for (int i = 0; i < PIX_FMT_NB; i++) {
        const PixelFormatDescriptor &d = pix_fmt_table[i];
        // A slot that nothing filled has a null name, which must not reach the string_view
        // constructor.
        if (!d.name)
            continue;
        if (is_name(d.name, name, suffix) ||
            (aliases == Aliases::yes && alias_list_has(d.alias, name, suffix)))
            return i;
    }
    return PIX_FMT_NONE;
}

} // namespace

const PixelFormatDescriptor *pix_fmt_desc_get(int fmt)
{
    if (fmt < 0 || fmt >= PIX_FMT_NB)
        return nullptr;
    return &pix_fmt_table[fmt];
}

int pix_fmt_desc_get_id(const PixelFormatDescriptor *desc)
{
    if (desc < pix_fmt_table.data() || desc >= pix_fmt_table.data() + PIX_FMT_NB)
        return PIX_FMT_NONE;
    return static_cast<int>(desc - pix_fmt_table.data());
}

const PixelFormatDescriptor *pix_fmt_desc_next(const PixelFormatDescriptor *prev)
{
    int next = prev ? pix_fmt_desc_get_id(prev) + 1 : 0;
    // A real entry gives at least 1 here, so 0 can only come from PIX_FMT_NONE (-1) plus one.
    if (prev && next == 0)
        return nullptr; // not an entry of the table
    for (; next < PIX_FMT_NB; next++) {
        if (pix_fmt_table[next].name)
            return &pix_fmt_table[next];
    }
    return nullptr;
}

const char *pix_fmt_name(int fmt)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    return desc ? desc->name : nullptr;
}

int pix_fmt_from_name(const char *name)
{
    if (!name)
        return PIX_FMT_NONE;
    std::string_view n = name;
    // On a little-endian target a 32-bit word with blue in its low byte lies in memory as B, G, R,
    // A, hence "bgra".
    if (n == "rgb32")
        n = "bgra";
    else if (n == "bgr32")
        n = "rgba";
    // The exact spelling goes first, so "gray" finds the 8-bit format; "gray16" misses and is then
    // found as "gray16le", and "y16" through the alias "y16le".
    const int found = find_name(n, "", Aliases::yes);
    if (found != PIX_FMT_NONE)
        return found;
    // Without an endianness suffix the little-endian form is meant, the target's own order.
    return find_name(n, "le", Aliases::yes);
}

int pix_fmt_swap_endianness(int fmt)
{
    const char *name = pix_fmt_name(fmt);
    if (!name)
        return PIX_FMT_NONE;
    const std::string_view n = name;
    // A shorter name would make size() - 2 wrap around in the substr below.
    if (n.size() < 2)
        return PIX_FMT_NONE;
    const std::string_view stem = n.substr(0, n.size() - 2);
    if (n.ends_with("be"))
        return find_name(stem, "le", Aliases::no);
    if (n.ends_with("le"))
        return find_name(stem, "be", Aliases::no);
    return PIX_FMT_NONE;
}

int av_pix_fmt_count_planes(int fmt)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    if (!desc)
        return -EINVAL;
    bool used[4] = {};
    // Only component planes are counted: nv12 gives 2, and pal8 gives 1 although its palette
    // occupies data[1].
    for (int c = 0; c < desc->nb_components; c++)
        used[desc->comp[c].plane] = true;
    return static_cast<int>(std::count(std::begin(used), std::end(used), true));
}

int chroma_sub_sample(int fmt, int *h_shift, int *v_shift)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    if (!desc)
        return -ENOSYS;
    if (h_shift)
        *h_shift = desc->log2_chroma_w;
    if (v_shift)
        *v_shift = desc->log2_chroma_h;
    return 0;
}

namespace {
// Components 1 and 2 are the subsampled ones; luma and alpha are at full resolution.
bool is_chroma(int c)
{
    return c == 1 || c == 2;
}
} // namespace

int bits_per_pixel(const PixelFormatDescriptor *desc)
{
    if (!desc)
        return 0;
    // Sums are taken over a block of 1 << s pixels, which holds one sample of each chroma
    // component. For yuv420p s is 2: 8 * 4 + 8 + 8 = 48 bits, and 48 >> 2 = 12 per pixel.
    const int s = desc->log2_chroma_w + desc->log2_chroma_h;
    int bits = 0;
    for (int c = 0; c < desc->nb_components; c++)
        bits += desc->comp[c].depth << (is_chroma(c) ? 0 : s);
    return bits >> s;
}

int padded_bits_per_pixel(const PixelFormatDescriptor *desc)
{
    if (!desc)
        return 0;
    const int s = desc->log2_chroma_w + desc->log2_chroma_h;
    int steps[4] = {};
    for (int c = 0; c < desc->nb_components; c++) {
        const ComponentDescriptor &comp = desc->comp[c];
        // Components sharing a plane overwrite each other instead of adding up, because a step
        // already spans its neighbours. For nv12 the planes give 4 and 2 bytes per four pixels: 48
        // bits, so 12 per pixel.
        steps[comp.plane] = comp.step << (is_chroma(c) ? 0 : s);
    }
    int bits = steps[0] + steps[1] + steps[2] + steps[3];
    if (!(desc->flags & PIXFMT_FLAG_BITSTREAM))
        bits *= 8;
    return bits >> s;
}

bool pix_fmt_is_sand(int fmt)
{
    return fmt >= FIRST_SAND && fmt <= LAST_SAND;
}

bool pix_fmt_is_hwaccel(int fmt)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    return desc && (desc->flags & PIXFMT_FLAG_HWACCEL);
}

int pix_fmt_listing_line(const PixelFormatDescriptor *desc, char *buf, size_t size)
{
    if (!desc || !desc->name)
        return -EINVAL;
    // As snprintf does, this returns the full length even when `size` cut the text short, so a
    // result of `size` or more means truncation.
    return snprintf(buf, size, "%-11s %7d %10d", desc->name, desc->nb_components,
                    bits_per_pixel(desc));
}
