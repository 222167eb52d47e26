// Channel layouts: how many audio channels there are and what each one is. A layout is in one of
// four orders: native (a bit mask of named positions, in bit order), custom (an explicit list of
// channel ids with optional labels), ambisonic (ambisonic channels first, then an optional mask)
// or unspecified (only a count). Also the text syntax for layouts and channels.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextBuffer;

enum ChannelOrder : int {
    CHANNEL_ORDER_UNSPEC = 0,
    CHANNEL_ORDER_NATIVE = 1,
    CHANNEL_ORDER_CUSTOM = 2,
    CHANNEL_ORDER_AMBISONIC = 3,
};

// Channel ids. 0..62 are positions, one bit each in a native mask; 18..28 and 45..60 are unnamed.
// Other ids not listed are user channels.
enum Channel : int {
    CHAN_NONE = -1,
    CHAN_FRONT_LEFT = 0,
    CHAN_FRONT_RIGHT = 1,
    CHAN_FRONT_CENTER = 2,
    CHAN_LOW_FREQUENCY = 3,
    CHAN_BACK_LEFT = 4,
    CHAN_BACK_RIGHT = 5,
    CHAN_FRONT_LEFT_OF_CENTER = 6,
    CHAN_FRONT_RIGHT_OF_CENTER = 7,
    CHAN_BACK_CENTER = 8,
    CHAN_SIDE_LEFT = 9,
    CHAN_SIDE_RIGHT = 10,
    CHAN_TOP_CENTER = 11,
    CHAN_TOP_FRONT_LEFT = 12,
    CHAN_TOP_FRONT_CENTER = 13,
    CHAN_TOP_FRONT_RIGHT = 14,
    CHAN_TOP_BACK_LEFT = 15,
    CHAN_TOP_BACK_CENTER = 16,
    CHAN_TOP_BACK_RIGHT = 17,
    CHAN_DOWNMIX_LEFT = 29,
    CHAN_DOWNMIX_RIGHT = 30,
    CHAN_WIDE_LEFT = 31,
    CHAN_WIDE_RIGHT = 32,
    CHAN_SURROUND_DIRECT_LEFT = 33,
    CHAN_SURROUND_DIRECT_RIGHT = 34,
    CHAN_LOW_FREQUENCY_2 = 35,
    CHAN_TOP_SIDE_LEFT = 36,
    CHAN_TOP_SIDE_RIGHT = 37,
    CHAN_BOTTOM_FRONT_CENTER = 38,
    CHAN_BOTTOM_FRONT_LEFT = 39,
    CHAN_BOTTOM_FRONT_RIGHT = 40,
    CHAN_SIDE_SURROUND_LEFT = 41,
    CHAN_SIDE_SURROUND_RIGHT = 42,
    CHAN_TOP_SURROUND_LEFT = 43,
    CHAN_TOP_SURROUND_RIGHT = 44,
    CHAN_BINAURAL_LEFT = 61,
    CHAN_BINAURAL_RIGHT = 62,
    CHAN_UNUSED = 512,
    CHAN_UNKNOWN = 768,
    // Ambisonic channel number n is id CHAN_AMBISONIC_BASE + n.
    CHAN_AMBISONIC_BASE = 1024,
    CHAN_AMBISONIC_END = 2047,
};

// Masks of the standard layouts.
inline constexpr uint64_t CH_LAYOUT_MONO = 0x4;
inline constexpr uint64_t CH_LAYOUT_STEREO = 0x3;
inline constexpr uint64_t CH_LAYOUT_2POINT1 = 0xb;
inline constexpr uint64_t CH_LAYOUT_3POINT0 = 0x7;
inline constexpr uint64_t CH_LAYOUT_3POINT0_BACK = 0x103;
inline constexpr uint64_t CH_LAYOUT_4POINT0 = 0x107;
inline constexpr uint64_t CH_LAYOUT_QUAD = 0x33;
inline constexpr uint64_t CH_LAYOUT_QUAD_SIDE = 0x603;
inline constexpr uint64_t CH_LAYOUT_3POINT1 = 0xf;
inline constexpr uint64_t CH_LAYOUT_5POINT0 = 0x37;
inline constexpr uint64_t CH_LAYOUT_5POINT0_SIDE = 0x607;
inline constexpr uint64_t CH_LAYOUT_4POINT1 = 0x10f;
inline constexpr uint64_t CH_LAYOUT_5POINT1 = 0x3f;
inline constexpr uint64_t CH_LAYOUT_5POINT1_SIDE = 0x60f;
inline constexpr uint64_t CH_LAYOUT_6POINT0 = 0x707;
inline constexpr uint64_t CH_LAYOUT_6POINT0_FRONT = 0x6c3;
inline constexpr uint64_t CH_LAYOUT_3POINT1POINT2 = 0x500f;
inline constexpr uint64_t CH_LAYOUT_HEXAGONAL = 0x137;
inline constexpr uint64_t CH_LAYOUT_6POINT1 = 0x70f;
inline constexpr uint64_t CH_LAYOUT_6POINT1_BACK = 0x13f;
inline constexpr uint64_t CH_LAYOUT_6POINT1_FRONT = 0x6cb;
inline constexpr uint64_t CH_LAYOUT_7POINT0 = 0x637;
inline constexpr uint64_t CH_LAYOUT_7POINT0_FRONT = 0x6c7;
inline constexpr uint64_t CH_LAYOUT_7POINT1 = 0x63f;
inline constexpr uint64_t CH_LAYOUT_7POINT1_WIDE = 0xff;
inline constexpr uint64_t CH_LAYOUT_7POINT1_WIDE_SIDE = 0x6cf;
inline constexpr uint64_t CH_LAYOUT_5POINT1POINT2 = 0x560f;
inline constexpr uint64_t CH_LAYOUT_5POINT1POINT2_BACK = 0x503f;
inline constexpr uint64_t CH_LAYOUT_OCTAGONAL = 0x737;
inline constexpr uint64_t CH_LAYOUT_CUBE = 0x2d033;
inline constexpr uint64_t CH_LAYOUT_5POINT1POINT4 = 0x2d60f;
inline constexpr uint64_t CH_LAYOUT_7POINT1POINT2 = 0x563f;
inline constexpr uint64_t CH_LAYOUT_7POINT1POINT4 = 0x2d63f;
inline constexpr uint64_t CH_LAYOUT_7POINT2POINT3 = 0x80001563f;
inline constexpr uint64_t CH_LAYOUT_9POINT1POINT4 = 0x2d6ff;
inline constexpr uint64_t CH_LAYOUT_9POINT1POINT6 = 0x300002d6ff;
inline constexpr uint64_t CH_LAYOUT_HEXADECAGONAL = 0x18003f737;
inline constexpr uint64_t CH_LAYOUT_BINAURAL = 0x6000000000000000;
inline constexpr uint64_t CH_LAYOUT_DOWNMIX = 0x60000000;
inline constexpr uint64_t CH_LAYOUT_22POINT2 = 0x1f80003ffff;

// Labels hold up to this many characters plus the terminator.
inline constexpr int CHANNEL_LABEL_MAX = 15;

struct CustomChannel {
    int id;                           // a Channel id
    char name[CHANNEL_LABEL_MAX + 1]; // label, empty for none
    void *opaque;                     // the user's
};

// All zeroes is the empty layout (unspecified order, no channels).
struct ChannelLayout {
    ChannelOrder order;
    int nb_channels;
    union {
        uint64_t mask;      // native and ambisonic orders
        CustomChannel *map; // custom order: nb_channels entries, owned by the layout
    };
    void *opaque; // the user's
};

// A native layout of `mask` (no allocation), for initialisers.
constexpr ChannelLayout layout_native(uint64_t mask)
{
    return ChannelLayout{CHANNEL_ORDER_NATIVE, __builtin_popcountll(mask), {mask}, nullptr};
}

// Flags of layout_retype.
inline constexpr int RETYPE_LOSSLESS = 1;  // refuse a conversion that loses information
inline constexpr int RETYPE_CANONICAL = 2; // ignore the order: the simplest equivalent order

// ---- Channels ----

// The short name ("FL", "AMBI3", "USR70", ...) / description ("front left", ...) of a channel into
// `buf` (truncated to `size`). Return the length of the full text plus 1, -EINVAL for a null
// `buf` with a nonzero size, -ERANGE when the length does not fit.
int channel_name(char *buf, size_t size, int id);
int channel_description(char *buf, size_t size, int id);
// The id named by `s` ("FL", "AMBI3", "UNK", "UNSD", "USR7"), or CHAN_NONE.
int channel_from_string(const char *s);

// ---- Building layouts ----
// Functions that fill a layout, except layout_copy, take its storage as uninitialised (they free
// nothing in it) and leave it empty when they fail.

// Native order with the bits of `mask`; -EINVAL for mask 0.
int layout_from_mask(ChannelLayout *l, uint64_t mask);
// Custom order with n channels of id CHAN_UNKNOWN; -EINVAL for n <= 0, -ENOMEM.
int layout_custom_init(ChannelLayout *l, int n);
// Parses the layout syntax: a standard name ("5.1"), "ambisonic N" optionally followed by "+" and
// a layout, a channel list ("FL+FR", "FL@left+USR5") optionally in the form "2 channels (...)",
// a mask ("0x3"), "Nc" (the default layout of N channels), "NC" or "N channels" (N unspecified
// channels). Returns 0, -EINVAL or -ENOMEM.
int layout_from_string(ChannelLayout *l, const char *s);
// The first standard layout with n channels, else unspecified order with n channels.
void layout_default(ChannelLayout *l, int n);
// Iterates the standard layouts: start with *opaque null; null after the last one.
const ChannelLayout *layout_standard(void **opaque);
// Copies `src` into `dst`, duplicating a custom map. `dst` must hold a layout (or all zeroes):
// it is uninitialised first. Returns 0, -EINVAL (a custom layout without a map) or -ENOMEM.
int layout_copy(ChannelLayout *dst, const ChannelLayout *src);
// Frees a custom map and empties the layout.
void layout_uninit(ChannelLayout *l);

// ---- Describing and comparing ----

// The layout as text, parseable again by layout_from_string, into `buf` (truncated to `size`).
// Returns the length of the full text plus 1, -EINVAL for an unknown or malformed order or a
// null `buf` with a nonzero size, -ERANGE when the length does not fit.
int layout_describe(const ChannelLayout *l, char *buf, size_t size);
// The same text appended to a TextBuffer; returns 0 or -EINVAL.
int layout_describe_text(const ChannelLayout *l, TextBuffer *out);
// 1 when the layout is valid, else 0.
int layout_check(const ChannelLayout *l);
// 0 when the layouts are equal, 1 when they differ (labels are ignored).
int av_channel_layout_compare(const ChannelLayout *a, const ChannelLayout *b);

// ---- Looking channels up ----

// The id of the channel at position `idx`, or CHAN_NONE.
int layout_channel_from_index(const ChannelLayout *l, unsigned idx);
// The position of channel `id`, or -EINVAL when the layout does not hold it.
int layout_index_from_channel(const ChannelLayout *l, int id);
// As above with a channel string; in a custom layout "name@label" (or "@label") selects by label.
// layout_index_from_string returns a position or -EINVAL; layout_channel_from_string an id, or
// CHAN_NONE when the layout does not hold it, or -EINVAL for an unknown name before "@".
int layout_index_from_string(const ChannelLayout *l, const char *s);
int layout_channel_from_string(const ChannelLayout *l, const char *s);
// The bits of `mask` whose channels the layout holds.
uint64_t layout_subset(const ChannelLayout *l, uint64_t mask);
// The ambisonic order n: (n+1)^2 ambisonic channels lead the layout. -EINVAL when it has none,
// when their count is not a square, or (custom) when they are not AMBI0, AMBI1, ... in order.
int ambisonic_order(const ChannelLayout *l);
// Converts the layout to `order` (or, with RETYPE_CANONICAL, a custom layout to its simplest
// equivalent order). Returns 0 (exact), 1 (converted with loss), -ENOSYS when impossible or when
// RETYPE_LOSSLESS refuses a loss (layout unchanged), -EINVAL for an invalid layout or order,
// -ENOMEM.
int layout_retype(ChannelLayout *l, int order, int flags);
