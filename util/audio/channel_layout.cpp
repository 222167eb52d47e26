/*
 * Names channels and builds, parses, describes, compares and converts channel layouts. A layout
 * has one of four orders: a bare count, a 64-bit mask, an ambisonic block followed by a mask, or
 * an allocated map with an id and a label per channel. Only the custom order owns memory, so
 * whatever changes an order must release the map first. Text enters through parse_layout, which
 * tries one notation after another, and leaves through layout_describe_text, which prefers the
 * shortest form that loses nothing. Code that needs ids regardless of order asks
 * layout_channel_from_index.
 */
#include "util/audio/channel_layout.h"

#include "util/mem.h"
#include "util/parse/text_buffer.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

using std::string_view;

namespace {

// ---- Tables ----

struct NamedChannel {
    int id;
    const char *name;
    const char *description;
};

// Searched by id to print a channel and by exact, case-sensitive name to parse one. Ids without a
// row are written as AMBI or USR with a number.
constexpr NamedChannel kNamedChannels[] = {
    {CHAN_FRONT_LEFT, "FL", "front left"},
    {CHAN_FRONT_RIGHT, "FR", "front right"},
    {CHAN_FRONT_CENTER, "FC", "front center"},
    {CHAN_LOW_FREQUENCY, "LFE", "low frequency"},
    {CHAN_BACK_LEFT, "BL", "back left"},
    {CHAN_BACK_RIGHT, "BR", "back right"},
    {CHAN_FRONT_LEFT_OF_CENTER, "FLC", "front left-of-center"},
    {CHAN_FRONT_RIGHT_OF_CENTER, "FRC", "front right-of-center"},
    {CHAN_BACK_CENTER, "BC", "back center"},
    {CHAN_SIDE_LEFT, "SL", "side left"},
    {CHAN_SIDE_RIGHT, "SR", "side right"},
    {CHAN_TOP_CENTER, "TC", "top center"},
    {CHAN_TOP_FRONT_LEFT, "TFL", "top front left"},
    {CHAN_TOP_FRONT_CENTER, "TFC", "top front center"},
    {CHAN_TOP_FRONT_RIGHT, "TFR", "top front right"},
    {CHAN_TOP_BACK_LEFT, "TBL", "top back left"},
    {CHAN_TOP_BACK_CENTER, "TBC", "top back center"},
    {CHAN_TOP_BACK_RIGHT, "TBR", "top back right"},
    {CHAN_DOWNMIX_LEFT, "DL", "downmix left"},
    {CHAN_DOWNMIX_RIGHT, "DR", "downmix right"},
    {CHAN_WIDE_LEFT, "WL", "wide left"},
    {CHAN_WIDE_RIGHT, "WR", "wide right"},
    {CHAN_SURROUND_DIRECT_LEFT, "SDL", "surround direct left"},
    {CHAN_SURROUND_DIRECT_RIGHT, "SDR", "surround direct right"},
    {CHAN_LOW_FREQUENCY_2, "LFE2", "low frequency 2"},
    {CHAN_TOP_SIDE_LEFT, "TSL", "top side left"},
    {CHAN_TOP_SIDE_RIGHT, "TSR", "top side right"},
    {CHAN_BOTTOM_FRONT_CENTER, "BFC", "bottom front center"},
    {CHAN_BOTTOM_FRONT_LEFT, "BFL", "bottom front left"},
    {CHAN_BOTTOM_FRONT_RIGHT, "BFR", "bottom front right"},
    {CHAN_SIDE_SURROUND_LEFT, "SSL", "side surround left"},
    {CHAN_SIDE_SURROUND_RIGHT, "SSR", "side surround right"},
    {CHAN_TOP_SURROUND_LEFT, "TTL", "top surround left"},
    {CHAN_TOP_SURROUND_RIGHT, "TTR", "top surround right"},
    {CHAN_BINAURAL_LEFT, "BIL", "binaural left"},
    {CHAN_BINAURAL_RIGHT, "BIR", "binaural right"},
    {CHAN_NONE, "NONE", "none"},
    {CHAN_UNUSED, "UNSD", "unused"},
    {CHAN_UNKNOWN, "UNK", "unknown"},
};

struct StandardLayout {
    const char *name;
    ChannelLayout layout;
};

// In table order: the first layout of a count is the default for that count, and the first of a
// mask names it.
constexpr StandardLayout kStandardLayouts[] = {
    {"mono", layout_native(CH_LAYOUT_MONO)},
    {"stereo", layout_native(CH_LAYOUT_STEREO)},
    {"2.1", layout_native(CH_LAYOUT_2POINT1)},
    {"3.0", layout_native(CH_LAYOUT_3POINT0)},
    {"3.0(back)", layout_native(CH_LAYOUT_3POINT0_BACK)},
    {"4.0", layout_native(CH_LAYOUT_4POINT0)},
    {"quad", layout_native(CH_LAYOUT_QUAD)},
    {"quad(side)", layout_native(CH_LAYOUT_QUAD_SIDE)},
    {"3.1", layout_native(CH_LAYOUT_3POINT1)},
    {"5.0", layout_native(CH_LAYOUT_5POINT0)},
    {"5.0(side)", layout_native(CH_LAYOUT_5POINT0_SIDE)},
    {"4.1", layout_native(CH_LAYOUT_4POINT1)},
    {"5.1", layout_native(CH_LAYOUT_5POINT1)},
    {"5.1(side)", layout_native(CH_LAYOUT_5POINT1_SIDE)},
    {"6.0", layout_native(CH_LAYOUT_6POINT0)},
    {"6.0(front)", layout_native(CH_LAYOUT_6POINT0_FRONT)},
    {"3.1.2", layout_native(CH_LAYOUT_3POINT1POINT2)},
    {"hexagonal", layout_native(CH_LAYOUT_HEXAGONAL)},
    {"6.1", layout_native(CH_LAYOUT_6POINT1)},
    {"6.1(back)", layout_native(CH_LAYOUT_6POINT1_BACK)},
    {"6.1(front)", layout_native(CH_LAYOUT_6POINT1_FRONT)},
    {"7.0", layout_native(CH_LAYOUT_7POINT0)},
    {"7.0(front)", layout_native(CH_LAYOUT_7POINT0_FRONT)},
    {"7.1", layout_native(CH_LAYOUT_7POINT1)},
    {"7.1(wide)", layout_native(CH_LAYOUT_7POINT1_WIDE)},
    {"7.1(wide-side)", layout_native(CH_LAYOUT_7POINT1_WIDE_SIDE)},
    {"5.1.2", layout_native(CH_LAYOUT_5POINT1POINT2)},
    {"5.1.2(back)", layout_native(CH_LAYOUT_5POINT1POINT2_BACK)},
    {"octagonal", layout_native(CH_LAYOUT_OCTAGONAL)},
    {"cube", layout_native(CH_LAYOUT_CUBE)},
    {"5.1.4", layout_native(CH_LAYOUT_5POINT1POINT4)},
    {"7.1.2", layout_native(CH_LAYOUT_7POINT1POINT2)},
    {"7.1.4", layout_native(CH_LAYOUT_7POINT1POINT4)},
    {"7.2.3", layout_native(CH_LAYOUT_7POINT2POINT3)},
    {"9.1.4", layout_native(CH_LAYOUT_9POINT1POINT4)},
    {"9.1.6", layout_native(CH_LAYOUT_9POINT1POINT6)},
    {"hexadecagonal", layout_native(CH_LAYOUT_HEXADECAGONAL)},
    {"binaural", layout_native(CH_LAYOUT_BINAURAL)},
    {"downmix", layout_native(CH_LAYOUT_DOWNMIX)},
    {"22.2", layout_native(CH_LAYOUT_22POINT2)},
};

constexpr int kMaxNativeId = 62; // highest id a native mask is built from
// Lookups go through all 64 bits, although increasing_mask stops at bit 62, because a mask can
// also be given directly as a number.
constexpr int kMaskBits = 64;
// The highest number after "AMBI". Both ends of the range are valid ids, so the range holds one
// channel more than this.
constexpr int kMaxAmbisonicNumber = CHAN_AMBISONIC_END - CHAN_AMBISONIC_BASE;
// The trailing space belongs to the prefix, so the order number comes first once it is removed.
constexpr string_view kAmbisonicPrefix = "ambisonic ";

constexpr ChannelLayout kEmptyLayout = {};

const NamedChannel *named_channel(int id)
{
    for (const NamedChannel &c : kNamedChannels)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Needs an exact match of the whole mask; null tells describe_mask to spell the channels out.
const char *standard_name(uint64_t mask)
{
    for (const StandardLayout &s : kStandardLayouts)
        if (s.layout.mask == mask)
            return s.name;
    return nullptr;
}

// The default layout of a channel count: the first standard layout with that count.
const ChannelLayout *standard_of_count(int n)
{
    for (const StandardLayout &s : kStandardLayouts)
        if (s.layout.nb_channels == n)
            return &s.layout;
    return nullptr;
}

bool is_ambisonic_id(int id)
{
    return id >= CHAN_AMBISONIC_BASE && id <= CHAN_AMBISONIC_END;
}

// ---- Numbers ----

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than any base, so one comparison in parse_number stops at foreign characters and at
    // digits too big for the base.
    return INT_MAX;
}

// Reads an unsigned number at the start of `s`: decimal, or with `any_base` also "0x" hex and
// "0" octal. Returns the characters used (0 when there is no number); *overflow tells a value
// beyond 64 bits.
size_t parse_number(string_view s, bool any_base, uint64_t *value, bool *overflow)
{
    unsigned base = 10;
    size_t pos = 0;
    // A hex digit has to follow the "x". Otherwise "0xg" is read as octal, giving 0 with one
    // character used.
    if (any_base && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        digit_value(s[2]) < 16) {
        base = 16;
        pos = 2;
    } else if (any_base && !s.empty() && s[0] == '0') {
        // The leading zero is not skipped but read as a digit, so "0" alone is still a number and
        // "017" gives 15.
        base = 8;
    }
    uint64_t v = 0;
    *overflow = false;
    size_t start = pos;
    for (; pos < s.size() && unsigned(digit_value(s[pos])) < base; pos++) {
        // The scan goes on after an overflow, so the returned length covers the whole number; the
        // value itself is then meaningless.
        if (__builtin_mul_overflow(v, base, &v) ||
            __builtin_add_overflow(v, uint64_t(digit_value(s[pos])), &v))
            *overflow = true;
    }
    *value = v;
    return pos > start ? pos : 0;
}

// The whole of `s` as a number no larger than `max`.
bool parse_whole(string_view s, bool any_base, uint64_t max, uint64_t *value)
{
    bool overflow;
    size_t used = parse_number(s, any_base, value, &overflow);
    // Leftover characters are a failure: "12c" uses 2 of 3. The value may have been written even
    // when the answer is false.
    return used && used == s.size() && !overflow && *value <= max;
}

// ---- Channels ----

int channel_from_view(string_view s)
{
    uint64_t n;
    // The prefix decides: a bad number after it gives CHAN_NONE without trying the other forms.
    // Hex and octal are accepted, so "AMBI0x10" is ambisonic channel 16.
    if (s.starts_with("AMBI"))
        return parse_whole(s.substr(4), true, kMaxAmbisonicNumber, &n)
                   ? CHAN_AMBISONIC_BASE + int(n)
                   : CHAN_NONE;
    for (const NamedChannel &c : kNamedChannels)
        if (s == c.name)
            return c.id; // "NONE" gives CHAN_NONE, the answer for no channel anyway
    // Decimal only, and the number is the id itself, so "USR5" gives the same id as a named
    // channel numbered 5 would.
    if (s.starts_with("USR") && parse_whole(s.substr(3), false, INT_MAX, &n))
        return int(n);
    return CHAN_NONE;
}

// Turns the result of snprintf into the size needed with the terminator: "FL" gives 3. A text cut
// short is no error, so callers can compare the result with their size. INT_MAX has no room for
// the extra 1.
int finish_snprintf(int n)
{
    if (n < 0)
        return -EINVAL;
    if (n == INT_MAX)
        return -ERANGE;
    return n + 1;
}

// The short name or the description of a channel into `buf`.
int channel_text(char *buf, size_t size, int id, bool description)
{
    // A null buffer is accepted with size 0, which measures the text without writing it.
    if (!buf && size)
        return -EINVAL;
    if (const NamedChannel *c = named_channel(id))
        return finish_snprintf(snprintf(buf, size, "%s", description ? c->description : c->name));
    if (is_ambisonic_id(id)) {
        int acn = id - CHAN_AMBISONIC_BASE;
        return finish_snprintf(description ? snprintf(buf, size, "ambisonic ACN %d", acn)
                                           : snprintf(buf, size, "AMBI%d", acn));
    }
    // Takes whatever id is left, negative ones included.
    return finish_snprintf(description ? snprintf(buf, size, "user %d", id)
                                       : snprintf(buf, size, "USR%d", id));
}

// The view points into the entry and lives no longer than its map. The length is bounded by the
// field, so a label without a terminator does not run on into the next entry.
string_view label_of(const CustomChannel &c)
{
    return {c.name, strnlen(c.name, sizeof c.name)};
}

// Does not check the length: the label and its terminator must fit the field. parse_channel_list
// rejects labels that are too long before it gets here.
void set_label(CustomChannel *c, string_view label)
{
    label.copy(c->name, label.size());
    c->name[label.size()] = '\0';
}

// ---- Custom maps ----

bool has_labels(const CustomChannel *map, int n)
{
    for (int i = 0; i < n; i++)
        if (map[i].name[0])
            return true;
    return false;
}

// The mask of strictly increasing ids 0..62 (0 for no entries); false when they are not.
bool increasing_mask(const CustomChannel *map, int n, uint64_t *mask)
{
    uint64_t m = 0;
    // Starting at -1 makes the first comparison reject negative ids. Because ids must rise
    // strictly, there are no duplicates and the mask has exactly n bits. Ids 0, 1, 3 give binary
    // 1011; 0, 3, 1 fail and leave *mask untouched.
    int last = -1;
    for (int i = 0; i < n; i++) {
        if (map[i].id <= last || map[i].id > kMaxNativeId)
            return false;
        last = map[i].id;
        m |= uint64_t(1) << last;
    }
    *mask = m;
    return true;
}

// Entries at the start that are AMBI0, AMBI1, ... in order.
int leading_ambisonic(const CustomChannel *map, int n)
{
    int k = 0;
    // The bound on k ends the run at the last ambisonic id, so the comparison cannot go past the
    // range.
    while (k < n && k <= kMaxAmbisonicNumber && map[k].id == CHAN_AMBISONIC_BASE + k)
        k++;
    return k;
}

// n for a count of (n+1)^2 channels, else -EINVAL.
int order_of_count(int64_t count)
{
    if (count <= 0)
        return -EINVAL;
    int64_t root = 0;
    // Finds the whole square root by counting up, in 64 bits so the square cannot overflow for an
    // int count. A count of 9 gives root 3 and order 2; 10 stops at root 3 too, but 9 is not 10,
    // so it fails.
    while ((root + 1) * (root + 1) <= count)
        root++;
    return root * root == count ? int(root - 1) : -EINVAL;
}

// Whether a custom map is an ambisonic block followed by strictly increasing positions (*mask).
bool ambisonic_with_mask(const CustomChannel *map, int n, uint64_t *mask)
{
    int k = leading_ambisonic(map, n);
    // A map without a leading AMBI0 has k = 0, which order_of_count refuses. With AMBI0 to AMBI3,
    // FL, FR the block is 4, order 1, and the mask is built from the last two entries.
    return order_of_count(k) >= 0 && increasing_mask(map + k, n - k, mask);
}

// Looser than ambisonic_with_mask: the channels after the block may come in any sequence, as long
// as none of them is ambisonic. Describing can thus use the ambisonic form for maps that cannot be
// retyped to that order.
int custom_ambisonic_order(const CustomChannel *map, int n)
{
    int k = leading_ambisonic(map, n);
    for (int i = k; i < n; i++)
        if (is_ambisonic_id(map[i].id))
            return -EINVAL;
    return order_of_count(k);
}

// The mask accounts for the other channels, so 6 channels with 2 mask bits leave 4. The result is
// negative when the mask has more bits than the layout has channels, and callers have to expect
// that.
int ambisonic_count(const ChannelLayout *l)
{
    return l->order == CHANNEL_ORDER_AMBISONIC ? l->nb_channels - std::popcount(l->mask) : 0;
}

// The id of the n-th set bit of `mask`, or CHAN_NONE.
int nth_set_bit(uint64_t mask, unsigned n)
{
    for (int id = 0; id < kMaskBits; id++) {
        if (!(mask >> id & 1))
            continue;
        // Counts from 0 and uses up one per set bit: with mask 1011 and n = 2, bits 0 and 1 are
        // passed over and 3 is returned.
        if (n-- == 0)
            return id;
    }
    return CHAN_NONE;
}

// ---- Describing ----

void append(TextBuffer *out, string_view s)
{
    text_buffer_append(out, s.data(), s.size());
}

void append_channel(TextBuffer *out, int id, string_view label)
{
    // Room enough for the table names and for AMBI or USR with any int.
    char name[32];
    channel_name(name, sizeof name, id);
    append(out, name);
    // Written as name@label, the form parse_item splits again.
    if (!label.empty()) {
        append(out, "@");
        append(out, label);
    }
}

void describe_mask(TextBuffer *out, uint64_t mask)
{
    if (const char *name = standard_name(mask)) {
        append(out, name);
        return;
    }
    // A mask that no table row has becomes a count and a list in bit order, such as "2 channels
    // (A+B)"; an empty one stops after the count.
    text_buffer_printf(out, "%d channels", std::popcount(mask));
    if (!mask)
        return;
    append(out, " (");
    // Empty for the first channel and "+" from then on, since the position of the first set bit is
    // not known beforehand.
    const char *sep = "";
    for (int id = 0; id < kMaskBits; id++) {
        if (mask >> id & 1) {
            append(out, sep);
            append_channel(out, id, {});
            sep = "+";
        }
    }
    append(out, ")");
}

// Keeps the order of the map and its labels, neither of which a mask can express.
void describe_list(TextBuffer *out, const CustomChannel *map, int n)
{
    text_buffer_printf(out, "%d channels", n);
    if (!n)
        return;
    append(out, " (");
    for (int i = 0; i < n; i++) {
        if (i)
            append(out, "+");
        append_channel(out, map[i].id, label_of(map[i]));
    }
    append(out, ")");
}

// A custom run without an ambisonic start: its native form when nothing is lost, else the list.
void describe_plain(TextBuffer *out, const CustomChannel *map, int n)
{
    uint64_t mask;
    if (n && !has_labels(map, n) && increasing_mask(map, n, &mask))
        describe_mask(out, mask);
    else
        describe_list(out, map, n);
}

void describe_custom(TextBuffer *out, const CustomChannel *map, int n)
{
    int order = custom_ambisonic_order(map, n);
    // The number of channels in the block, 4 for order 1, or 0 when the map does not begin with a
    // full ambisonic block.
    int block = order < 0 ? 0 : (order + 1) * (order + 1);
    // Labels on ambisonic channels have no place in the ambisonic form.
    if (!block || has_labels(map, block)) {
        describe_plain(out, map, n);
        return;
    }
    text_buffer_printf(out, "ambisonic %d", order);
    // Only the part after the block is described here, so AMBI0 to AMBI3, FL, FR becomes
    // "ambisonic 1+stereo".
    if (block < n) {
        append(out, "+");
        describe_plain(out, map + block, n - block);
    }
}

// ---- Parsing ----

constexpr int kNoResult = 1;

// Splits "channel@label"; false when the channel is not a channel string.
bool parse_item(string_view item, int *id, string_view *label)
{
    // The first "@" separates, so a label may itself contain one. The label is a view into the
    // input string.
    size_t at = item.find('@');
    *label = at == string_view::npos ? string_view{} : item.substr(at + 1);
    *id = channel_from_view(item.substr(0, at));
    return *id != CHAN_NONE;
}

// Calls f(index, id, label) for each "+"-separated item while the items are channel strings;
// false when one is not.
template <typename F> bool for_each_item(string_view list, F f)
{
    for (size_t start = 0, i = 0;; i++) {
        // Without a further "+" the search gives npos, which the minimum turns into the end of the
        // list. An empty list therefore has one empty item, which is refused.
        size_t end = std::min(list.find('+', start), list.size());
        int id;
        string_view label;
        if (!parse_item(list.substr(start, end - start), &id, &label))
            return false;
        // Runs before the later items have been looked at, so f may already have been called when
        // the function returns false.
        f(i, id, label);
        if (end == list.size())
            return true;
        start = end + 1;
    }
}

// A "+"-separated channel list, bare or as "N channels (list)". kNoResult when an item is not a
// channel string.
int parse_channel_list(ChannelLayout *l, string_view s)
{
    uint64_t declared = 0;
    bool overflow, counted = false;
    size_t digits = parse_number(s, false, &declared, &overflow);
    constexpr string_view kOpen = " channels (";
    // The count is stripped only if " channels (" follows it; otherwise the digits stay part of
    // the list. "3 channels (FL+FR+LFE)" leaves "FL+FR+LFE" with 3 declared.
    if (digits && s.substr(digits).starts_with(kOpen)) {
        s.remove_prefix(digits + kOpen.size());
        if (s.empty() || s.back() != ')')
            return -EINVAL;
        s.remove_suffix(1);
        counted = true;
    }
    // One channel more than there are separators. Held in 64 bits, so a very long string cannot
    // overflow it before the limit is tested.
    int64_t n = 1;
    for (char c : s)
        n += c == '+';
    if (counted && (overflow || declared != uint64_t(n)))
        return -EINVAL;
    if (n >= INT_MAX)
        return -EINVAL;

    bool long_label = false;
    // The first pass only looks. Unknown channels and overlong labels are found before the map is
    // allocated, so nothing has to be released for them.
    bool channels = for_each_item(s, [&](size_t, int, string_view label) {
        long_label |= label.size() > size_t(CHANNEL_LABEL_MAX);
    });
    if (!channels)
        return kNoResult;
    if (long_label)
        return -EINVAL;

    int ret = layout_custom_init(l, int(n));
    if (ret < 0)
        return ret;
    // Cannot fail, as the same string has just passed, and the index stays below the n allocated
    // above.
    for_each_item(s, [&](size_t i, int id, string_view label) {
        l->map[i].id = id;
        set_label(&l->map[i], label);
    });
    // The order argument is ignored with this flag. "FL+FR" ends as a native mask, while labels or
    // an unusual sequence keep the custom map.
    layout_retype(l, CHANNEL_ORDER_UNSPEC, RETYPE_CANONICAL);
    return 0;
}

// The custom form of "ambisonic N+rest" when the rest is not a native layout.
int ambisonic_custom(ChannelLayout *l, int block, const ChannelLayout *rest)
{
    if (block > kMaxAmbisonicNumber + 1)
        return -EINVAL; // ambisonic ids would run past the ambisonic range
    int ret = layout_custom_init(l, block + rest->nb_channels);
    if (ret < 0)
        return ret;
    for (int i = 0; i < block; i++)
        l->map[i].id = CHAN_AMBISONIC_BASE + i;
    for (int i = 0; i < rest->nb_channels; i++) {
        CustomChannel *c = &l->map[block + i];
        // A custom entry is copied whole, label included. For a rest with only a count, the
        // entries keep the CHAN_UNKNOWN from layout_custom_init, so "ambisonic 1+2C" has 4
        // ambisonic and 2 unknown channels.
        if (rest->order == CHANNEL_ORDER_CUSTOM) {
            *c = rest->map[i];
        } else if (rest->order != CHANNEL_ORDER_UNSPEC) {
            c->id = layout_channel_from_index(rest, unsigned(i));
        }
        // An ambisonic id after the block would contradict the order the text declared. The map is
        // released here because layout_from_string clears failed layouts without freeing them.
        if (is_ambisonic_id(c->id)) {
            layout_uninit(l);
            return -EINVAL;
        }
    }
    return 0;
}

// Declared early because parse_ambisonic and parse_layout call each other.
int parse_layout(ChannelLayout *l, string_view s);

int parse_ambisonic(ChannelLayout *l, string_view s)
{
    uint64_t n;
    bool overflow;
    size_t used = parse_number(s, true, &n, &overflow);
    constexpr uint64_t kMaxOrder = 46339; // (46339 + 1)^2 is the largest square below INT_MAX
    if (!used || overflow || n > kMaxOrder)
        return -EINVAL;
    // Order 2 gives 3 * 3 = 9 channels. The limit above keeps the product within int.
    int block = int((n + 1) * (n + 1));
    s.remove_prefix(used);
    if (s.empty()) {
        *l = ChannelLayout{CHANNEL_ORDER_AMBISONIC, block, {0}, nullptr};
        return 0;
    }
    // A second "ambisonic" can only bring ambisonic channels into the rest.
    if (s[0] != '+' || s.substr(1).starts_with(kAmbisonicPrefix))
        return -EINVAL;
    ChannelLayout rest = {};
    // The rest may use any other notation. The check above keeps a second prefix out, so the
    // recursion goes one level deep.
    int ret = parse_layout(&rest, s.substr(1));
    if (ret < 0)
        return ret;
    // The sum is formed in 64 bits before the test. A list such as "AMBI0" also arrives here as an
    // ambisonic layout and is refused.
    if (int64_t(block) + rest.nb_channels >= INT_MAX || rest.order == CHANNEL_ORDER_AMBISONIC)
        ret = -EINVAL;
    else if (rest.order == CHANNEL_ORDER_NATIVE)
        *l = ChannelLayout{CHANNEL_ORDER_AMBISONIC, block + rest.nb_channels, {rest.mask}, nullptr};
    else
        ret = ambisonic_custom(l, block, &rest);
    // The rest has been copied or rejected by now, and a custom one still owns its map.
    layout_uninit(&rest);
    return ret;
}

// "Nc", "NC", "N channels".
int parse_count(ChannelLayout *l, string_view s)
{
    uint64_t n;
    bool overflow;
    size_t used = parse_number(s, false, &n, &overflow);
    if (!used || overflow || n == 0 || n > INT_MAX)
        return -EINVAL;
    string_view suffix = s.substr(used);
    // The lower-case form picks real positions: "6c" is the first six-channel row, 5.1. The other
    // two forms record just a number of channels, and a count without a row fails only for "c".
    if (suffix == "c") {
        const ChannelLayout *std_layout = standard_of_count(int(n));
        if (!std_layout)
            return -EINVAL;
        *l = *std_layout;
        return 0;
    }
    if (suffix == "C" || suffix == " channels") {
        *l = ChannelLayout{CHANNEL_ORDER_UNSPEC, int(n), {0}, nullptr};
        return 0;
    }
    return -EINVAL;
}

int parse_layout(ChannelLayout *l, string_view s)
{
    // Exact names come first, so the digits in "5.1" are never taken for a number.
    for (const StandardLayout &std_layout : kStandardLayouts) {
        if (s == std_layout.name) {
            *l = std_layout.layout;
            return 0;
        }
    }
    if (s.starts_with(kAmbisonicPrefix))
        return parse_ambisonic(l, s.substr(kAmbisonicPrefix.size()));
    int ret = parse_channel_list(l, s);
    // Only kNoResult lets the other notations have a try. A string that is a channel list but a
    // wrong one fails at once.
    if (ret != kNoResult)
        return ret;
    uint64_t mask;
    // A bare number is a mask, not a count: "6" sets bits 1 and 2, two channels. Zero is passed on
    // to parse_count, which rejects it.
    if (parse_whole(s, true, UINT64_MAX, &mask) && mask)
        return layout_from_mask(l, mask);
    return parse_count(l, s);
}

// ---- Retyping ----

void set_order(ChannelLayout *l, ChannelOrder order, int nb_channels, uint64_t mask)
{
    // The old order tells whether there is a map to free, so this comes before the new values are
    // stored. A mask derived from the map has to be computed by the caller beforehand.
    if (l->order == CHANNEL_ORDER_CUSTOM)
        mem_freep(&l->map);
    l->order = order;
    l->nb_channels = nb_channels;
    l->mask = mask;
}

bool all_unknown(const CustomChannel *map, int n)
{
    for (int i = 0; i < n; i++)
        if (map[i].id != CHAN_UNKNOWN)
            return false;
    return true;
}

int retype_canonical(ChannelLayout *l)
{
    // The other orders are already in their simplest form, and labels would be lost outside a map.
    if (l->order != CHANNEL_ORDER_CUSTOM || has_labels(l->map, l->nb_channels))
        return 0;
    uint64_t mask;
    // Tried from the simplest form to the most complex. A map that fits none of them stays custom,
    // which is a success too.
    if (all_unknown(l->map, l->nb_channels))
        set_order(l, CHANNEL_ORDER_UNSPEC, l->nb_channels, 0);
    else if (increasing_mask(l->map, l->nb_channels, &mask))
        set_order(l, CHANNEL_ORDER_NATIVE, l->nb_channels, mask);
    else if (ambisonic_with_mask(l->map, l->nb_channels, &mask))
        set_order(l, CHANNEL_ORDER_AMBISONIC, l->nb_channels, mask);
    return 0;
}

int retype_to_custom(ChannelLayout *l)
{
    size_t bytes;
    if (size_mult(size_t(l->nb_channels), sizeof(CustomChannel), &bytes) < 0)
        return -ENOMEM;
    auto *map = static_cast<CustomChannel *>(mem_allocz(bytes));
    if (!map)
        return -ENOMEM;
    // The new map is filled while the layout still has its old order, because
    // layout_channel_from_index reads the ids through it. The layout changes only after this loop,
    // so a failed allocation leaves it as it was.
    for (int i = 0; i < l->nb_channels; i++)
        map[i].id = l->order == CHANNEL_ORDER_UNSPEC ? CHAN_UNKNOWN
                                                     : layout_channel_from_index(l, unsigned(i));
    l->order = CHANNEL_ORDER_CUSTOM;
    l->map = map;
    return 0;
}

// Native or ambisonic from custom: `possible` tells whether the ids allow it at all.
int retype_from_custom(ChannelLayout *l, ChannelOrder order, bool possible, uint64_t mask,
                       int flags)
{
    if (l->order != CHANNEL_ORDER_CUSTOM || !possible)
        return -ENOSYS;
    // Evaluated before set_order frees the map. The result is 1 when labels were dropped and 0
    // when nothing was lost.
    bool lossy = has_labels(l->map, l->nb_channels);
    if (lossy && (flags & RETYPE_LOSSLESS))
        return -ENOSYS;
    set_order(l, order, l->nb_channels, mask);
    return lossy;
}

int retype_to_unspec(ChannelLayout *l, int flags)
{
    // Only unlabelled unknown channels carry no more than their count. Anything else loses
    // positions or labels, which gives 1, or -ENOSYS if the caller insists on a lossless change.
    bool exact = l->order == CHANNEL_ORDER_CUSTOM && all_unknown(l->map, l->nb_channels) &&
                 !has_labels(l->map, l->nb_channels);
    if (!exact && (flags & RETYPE_LOSSLESS))
        return -ENOSYS;
    set_order(l, CHANNEL_ORDER_UNSPEC, l->nb_channels, 0);
    return !exact;
}

} // namespace

// ---- Channels ----

int channel_name(char *buf, size_t size, int id)
{
    return channel_text(buf, size, id, false);
}

int channel_description(char *buf, size_t size, int id)
{
    return channel_text(buf, size, id, true);
}

int channel_from_string(const char *s)
{
    return s ? channel_from_view(s) : CHAN_NONE;
}

// ---- Building layouts ----

int layout_from_mask(ChannelLayout *l, uint64_t mask)
{
    // Earlier contents are overwritten without being released, so a layout that owns a map needs
    // layout_uninit first. A zero mask leaves the layout empty and fails.
    if (!l)
        return -EINVAL;
    *l = mask ? layout_native(mask) : kEmptyLayout;
    return mask ? 0 : -EINVAL;
}

// Gives the layout a map of n unknown channels for the caller to fill in and later release with
// layout_uninit. It does not free a previous map, and on failure the layout is left empty.
int layout_custom_init(ChannelLayout *l, int n)
{
    if (!l)
        return -EINVAL;
    *l = kEmptyLayout;
    if (n <= 0)
        return -EINVAL;
    auto *map = static_cast<CustomChannel *>(mem_calloc(size_t(n), sizeof(CustomChannel)));
    if (!map)
        return -ENOMEM;
    for (int i = 0; i < n; i++)
        map[i].id = CHAN_UNKNOWN;
    l->order = CHANNEL_ORDER_CUSTOM;
    l->nb_channels = n;
    l->map = map;
    return 0;
}

int layout_from_string(ChannelLayout *l, const char *s)
{
    if (!l)
        return -EINVAL;
    *l = kEmptyLayout;
    if (!s)
        return -EINVAL;
    int ret = parse_layout(l, s);
    if (ret < 0)
        *l = kEmptyLayout; // every failing path has released what it allocated
    // Success is reduced to 0. As in layout_from_mask, a map held before the call is not freed.
    return ret < 0 ? ret : 0;
}

void layout_default(ChannelLayout *l, int n)
{
    // Six channels give 5.1, the first row of that size. A count without a row, whatever its
    // value, becomes an unspecified layout.
    const ChannelLayout *std_layout = standard_of_count(n);
    *l = std_layout ? *std_layout : ChannelLayout{CHANNEL_ORDER_UNSPEC, n, {0}, nullptr};
}

const ChannelLayout *layout_standard(void **opaque)
{
    // The caller's pointer holds the next index rather than an address, so a null one starts at
    // the first row. At the end it stays unchanged, and further calls return null again. The
    // layouts returned belong to the static table.
    auto i = reinterpret_cast<uintptr_t>(*opaque);
    if (i >= std::size(kStandardLayouts))
        return nullptr;
    *opaque = reinterpret_cast<void *>(i + 1);
    return &kStandardLayouts[i].layout;
}

int layout_copy(ChannelLayout *dst, const ChannelLayout *src)
{
    if (!dst || !src)
        return -EINVAL;
    // Must come before the release below, which would otherwise destroy the source.
    if (dst == src)
        return 0;
    // The target is released, so it has to be initialised before the call. Whatever fails from
    // here on leaves it empty.
    layout_uninit(dst);
    // Copies the fields, map pointer included; for a custom layout the pointer is then replaced by
    // a duplicate, so each layout frees its own map.
    ChannelLayout copy = *src;
    if (src->order == CHANNEL_ORDER_CUSTOM) {
        size_t bytes;
        if (!src->map || src->nb_channels <= 0) {
            *dst = kEmptyLayout;
            return -EINVAL;
        }
        if (size_mult(size_t(src->nb_channels), sizeof(CustomChannel), &bytes) < 0 ||
            !(copy.map = static_cast<CustomChannel *>(mem_memdup(src->map, bytes)))) {
            *dst = kEmptyLayout;
            return -ENOMEM;
        }
    }
    *dst = copy;
    return 0;
}

void layout_uninit(ChannelLayout *l)
{
    if (!l)
        return;
    // The order is reset afterwards, so a second call finds no map to free.
    if (l->order == CHANNEL_ORDER_CUSTOM)
        mem_freep(&l->map);
    *l = kEmptyLayout;
}

// ---- Describing and comparing ----

int layout_describe_text(const ChannelLayout *l, TextBuffer *out)
{
    if (!l || !out || l->nb_channels < 0)
        return -EINVAL;
    switch (l->order) {
    case CHANNEL_ORDER_UNSPEC: text_buffer_printf(out, "%d channels", l->nb_channels); return 0;
    case CHANNEL_ORDER_NATIVE: describe_mask(out, l->mask); return 0;
    case CHANNEL_ORDER_CUSTOM:
        if (!l->map)
            return -EINVAL;
        describe_custom(out, l->map, l->nb_channels);
        return 0;
    case CHANNEL_ORDER_AMBISONIC: {
        // Checked before anything is written: a block whose size is not a full square has no such
        // text.
        int order = ambisonic_order(l);
        if (order < 0)
            return order;
        text_buffer_printf(out, "ambisonic %d", order);
        // With 11 channels and the stereo mask the block is 9, giving "ambisonic 2+stereo".
        if (l->mask) {
            append(out, "+");
            describe_mask(out, l->mask);
        }
        return 0;
    }
    }
    return -EINVAL;
}

int layout_describe(const ChannelLayout *l, char *buf, size_t size)
{
    if (!buf && size)
        return -EINVAL;
    TextBuffer text;
    // The text is built at full length first, so the size needed is known even if the caller's
    // buffer is too small.
    text_buffer_init(&text, 0, TEXT_BUFFER_UNLIMITED);
    int ret = layout_describe_text(l, &text);
    if (ret >= 0 && text.len >= unsigned(INT_MAX))
        ret = -ERANGE;
    else if (ret >= 0 && size > text.size && !text_buffer_is_complete(&text))
        ret = -ENOMEM; // the text could not be held whole
    if (ret >= 0 && size) {
        // Cuts the text to leave room for the terminator. With size 3, "5.1" is stored as "5." and
        // the function returns 4, which tells the caller how much was needed.
        size_t n = std::min<size_t>(text.len, size - 1);
        memcpy(buf, text.str, n);
        buf[n] = '\0';
    }
    if (ret >= 0)
        ret = int(text.len) + 1;
    // Reached on failure as well, since nothing returns between the initialisation and here.
    text_buffer_finalize(&text, nullptr);
    return ret;
}

// Decides whether the fields agree with each other. A native mask must have one bit per channel,
// an ambisonic layout needs at least one channel outside its mask, and a map may hold unknown
// channels but not CHAN_NONE.
int layout_check(const ChannelLayout *l)
{
    if (!l || l->nb_channels <= 0)
        return 0;
    switch (l->order) {
    case CHANNEL_ORDER_UNSPEC: return 1;
    case CHANNEL_ORDER_NATIVE: return std::popcount(l->mask) == l->nb_channels;
    case CHANNEL_ORDER_CUSTOM:
        if (!l->map)
            return 0;
        for (int i = 0; i < l->nb_channels; i++)
            if (l->map[i].id == CHAN_NONE)
                return 0;
        return 1;
    case CHANNEL_ORDER_AMBISONIC: return std::popcount(l->mask) < l->nb_channels;
    }
    return 0;
}

int av_channel_layout_compare(const ChannelLayout *a, const ChannelLayout *b)
{
    // The result is 0 for equal and 1 for different, and a null layout equals nothing.
    if (!a || !b || a->nb_channels != b->nb_channels)
        return 1;
    bool unspec_a = a->order == CHANNEL_ORDER_UNSPEC, unspec_b = b->order == CHANNEL_ORDER_UNSPEC;
    // Two bare counts of the same size are equal, but a bare count never equals a layout with
    // known positions.
    if (unspec_a || unspec_b)
        return unspec_a != unspec_b;
    if (a->order == b->order &&
        (a->order == CHANNEL_ORDER_NATIVE || a->order == CHANNEL_ORDER_AMBISONIC))
        return a->mask != b->mask;
    // Compares id by id across different orders, so a custom FL, FR equals native stereo. Labels
    // play no part.
    for (int i = 0; i < a->nb_channels; i++)
        if (layout_channel_from_index(a, unsigned(i)) != layout_channel_from_index(b, unsigned(i)))
            return 1;
    return 0;
}

// ---- Looking channels up ----

int layout_channel_from_index(const ChannelLayout *l, unsigned idx)
{
    if (!l || l->nb_channels <= 0 || idx >= unsigned(l->nb_channels))
        return CHAN_NONE;
    switch (l->order) {
    case CHANNEL_ORDER_CUSTOM: return l->map ? l->map[idx].id : CHAN_NONE;
    case CHANNEL_ORDER_AMBISONIC: {
        int block = ambisonic_count(l);
        if (block > 0 && idx < unsigned(block)) {
            // Added in 64 bits, because a large index would overflow int; such a channel has no
            // id.
            int64_t id = int64_t(CHAN_AMBISONIC_BASE) + idx;
            return id <= INT_MAX ? int(id) : CHAN_NONE;
        }
        // Positions after the block count through the mask: with a block of 4, index 5 is the
        // second set bit. A negative block is treated as none.
        return nth_set_bit(l->mask, idx - unsigned(std::max(block, 0)));
    }
    case CHANNEL_ORDER_NATIVE: return nth_set_bit(l->mask, idx);
    default: return CHAN_NONE;
    }
}

int layout_index_from_channel(const ChannelLayout *l, int id)
{
    if (!l)
        return -EINVAL;
    if (l->order == CHANNEL_ORDER_CUSTOM) {
        // With duplicate ids the first entry is the answer.
        for (int i = 0; l->map && i < l->nb_channels; i++)
            if (l->map[i].id == id)
                return i;
        return -EINVAL;
    }
    if (l->order != CHANNEL_ORDER_NATIVE && l->order != CHANNEL_ORDER_AMBISONIC)
        return -EINVAL;
    int block = ambisonic_count(l);
    if (block < 0)
        return -EINVAL;
    if (id >= CHAN_AMBISONIC_BASE && int64_t(id) - CHAN_AMBISONIC_BASE < block)
        return id - CHAN_AMBISONIC_BASE;
    // The range is tested before the shift, which is undefined for 64 or more.
    if (id < 0 || id >= kMaskBits || !(l->mask >> id & 1))
        return -EINVAL;
    // The index is the number of set bits below this one: mask 1011 and id 3 leave 011, so 2, plus
    // the ambisonic channels in front.
    return block + std::popcount(l->mask & ((uint64_t(1) << id) - 1));
}

namespace {

// The position of "name@label" in a custom layout: -EINVAL for an unknown name before the "@",
// CHAN_NONE when no entry matches.
int find_labelled(const ChannelLayout *l, string_view s, size_t at)
{
    string_view name = s.substr(0, at), label = s.substr(at + 1);
    // "@label" without a name matches on the label alone; with a name, both have to agree.
    int id = name.empty() ? CHAN_NONE : channel_from_view(name);
    if (!name.empty() && id == CHAN_NONE)
        return -EINVAL;
    for (int i = 0; l->map && i < l->nb_channels; i++)
        if (label_of(l->map[i]) == label && (name.empty() || l->map[i].id == id))
            return i;
    return CHAN_NONE;
}

size_t label_separator(const ChannelLayout *l, string_view s)
{
    // Only maps have labels. In the other orders the "@" stays in the string, which then fails as
    // a channel name.
    return l->order == CHANNEL_ORDER_CUSTOM ? s.find('@') : string_view::npos;
}

} // namespace

int layout_index_from_string(const ChannelLayout *l, const char *s)
{
    if (!l || !s)
        return -EINVAL;
    size_t at = label_separator(l, s);
    if (at != string_view::npos) {
        int idx = find_labelled(l, s, at);
        return idx >= 0 ? idx : -EINVAL;
    }
    int id = channel_from_string(s);
    return id == CHAN_NONE ? -EINVAL : layout_index_from_channel(l, id);
}

int layout_channel_from_string(const ChannelLayout *l, const char *s)
{
    if (!l || !s)
        return CHAN_NONE;
    size_t at = label_separator(l, s);
    if (at != string_view::npos) {
        int idx = find_labelled(l, s, at);
        return idx >= 0 ? l->map[idx].id : idx;
    }
    int id = channel_from_string(s);
    // A valid name is not enough; the channel has to be present in this layout.
    if (id == CHAN_NONE || layout_index_from_channel(l, id) < 0)
        return CHAN_NONE;
    return id;
}

uint64_t layout_subset(const ChannelLayout *l, uint64_t mask)
{
    if (!l)
        return 0;
    if (l->order == CHANNEL_ORDER_NATIVE || l->order == CHANNEL_ORDER_AMBISONIC)
        return l->mask & mask;
    uint64_t found = 0;
    if (l->order == CHANNEL_ORDER_CUSTOM)
        for (int i = 0; l->map && i < l->nb_channels; i++)
            if (l->map[i].id >= 0 && l->map[i].id < kMaskBits)
                found |= mask & (uint64_t(1) << l->map[i].id);
    return found;
}

int ambisonic_order(const ChannelLayout *l)
{
    if (!l)
        return -EINVAL;
    if (l->order == CHANNEL_ORDER_AMBISONIC)
        return order_of_count(ambisonic_count(l));
    if (l->order == CHANNEL_ORDER_CUSTOM && l->map)
        return custom_ambisonic_order(l->map, l->nb_channels);
    return -EINVAL;
}

int layout_retype(ChannelLayout *l, int order, int flags)
{
    // The helpers rely on this check for a positive count and, in a custom layout, a map that is
    // not null.
    if (!layout_check(l))
        return -EINVAL;
    if (flags & RETYPE_CANONICAL)
        return retype_canonical(l);
    if (order < CHANNEL_ORDER_UNSPEC || order > CHANNEL_ORDER_AMBISONIC)
        return -EINVAL;
    if (order == l->order)
        return 0;
    uint64_t mask = 0;
    bool custom = l->order == CHANNEL_ORDER_CUSTOM;
    switch (order) {
    case CHANNEL_ORDER_CUSTOM: return retype_to_custom(l);
    case CHANNEL_ORDER_NATIVE: {
        // The left operand keeps the map from being read in other orders. Native and ambisonic
        // layouts cannot be turned into each other directly, so they end in -ENOSYS.
        bool possible = custom && increasing_mask(l->map, l->nb_channels, &mask);
        return retype_from_custom(l, CHANNEL_ORDER_NATIVE, possible, mask, flags);
    }
    case CHANNEL_ORDER_AMBISONIC: {
        bool possible = custom && ambisonic_with_mask(l->map, l->nb_channels, &mask);
        return retype_from_custom(l, CHANNEL_ORDER_AMBISONIC, possible, mask, flags);
    }
    default: return retype_to_unspec(l, flags);
    }
}
