// Colours from user text: names, hexadecimal values, random colours and an alpha suffix.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

#include "util/log.h"
#include "util/parse/parse.h"

namespace {

// Holds no alpha: a named colour is opaque unless the text has an "@alpha" suffix.
struct NamedColor {
    const char *name;
    uint8_t r, g, b;
};

// Sorted case-insensitively: looked up by binary search.
constexpr NamedColor kColors[] = {
    {"AliceBlue", 0xF0, 0xF8, 0xFF},
    {"AntiqueWhite", 0xFA, 0xEB, 0xD7},
    {"Aqua", 0x00, 0xFF, 0xFF},
    {"Aquamarine", 0x7F, 0xFF, 0xD4},
    {"Azure", 0xF0, 0xFF, 0xFF},
    {"Beige", 0xF5, 0xF5, 0xDC},
    {"Bisque", 0xFF, 0xE4, 0xC4},
    {"Black", 0x00, 0x00, 0x00},
    {"BlanchedAlmond", 0xFF, 0xEB, 0xCD},
    {"Blue", 0x00, 0x00, 0xFF},
    {"BlueViolet", 0x8A, 0x2B, 0xE2},
    {"Brown", 0xA5, 0x2A, 0x2A},
    {"BurlyWood", 0xDE, 0xB8, 0x87},
    {"CadetBlue", 0x5F, 0x9E, 0xA0},
    {"Chartreuse", 0x7F, 0xFF, 0x00},
    {"Chocolate", 0xD2, 0x69, 0x1E},
    {"Coral", 0xFF, 0x7F, 0x50},
    {"CornflowerBlue", 0x64, 0x95, 0xED},
    {"Cornsilk", 0xFF, 0xF8, 0xDC},
    {"Crimson", 0xDC, 0x14, 0x3C},
    {"Cyan", 0x00, 0xFF, 0xFF},
    {"DarkBlue", 0x00, 0x00, 0x8B},
    {"DarkCyan", 0x00, 0x8B, 0x8B},
    {"DarkGoldenRod", 0xB8, 0x86, 0x0B},
    {"DarkGray", 0xA9, 0xA9, 0xA9},
    {"DarkGreen", 0x00, 0x64, 0x00},
    {"DarkKhaki", 0xBD, 0xB7, 0x6B},
    {"DarkMagenta", 0x8B, 0x00, 0x8B},
    {"DarkOliveGreen", 0x55, 0x6B, 0x2F},
    {"Darkorange", 0xFF, 0x8C, 0x00},
    {"DarkOrchid", 0x99, 0x32, 0xCC},
    {"DarkRed", 0x8B, 0x00, 0x00},
    {"DarkSalmon", 0xE9, 0x96, 0x7A},
    {"DarkSeaGreen", 0x8F, 0xBC, 0x8F},
    {"DarkSlateBlue", 0x48, 0x3D, 0x8B},
    {"DarkSlateGray", 0x2F, 0x4F, 0x4F},
    {"DarkTurquoise", 0x00, 0xCE, 0xD1},
    {"DarkViolet", 0x94, 0x00, 0xD3},
    {"DeepPink", 0xFF, 0x14, 0x93},
    {"DeepSkyBlue", 0x00, 0xBF, 0xFF},
    {"DimGray", 0x69, 0x69, 0x69},
    {"DodgerBlue", 0x1E, 0x90, 0xFF},
    {"FireBrick", 0xB2, 0x22, 0x22},
    {"FloralWhite", 0xFF, 0xFA, 0xF0},
    {"ForestGreen", 0x22, 0x8B, 0x22},
    {"Fuchsia", 0xFF, 0x00, 0xFF},
    {"Gainsboro", 0xDC, 0xDC, 0xDC},
    {"GhostWhite", 0xF8, 0xF8, 0xFF},
    {"Gold", 0xFF, 0xD7, 0x00},
    {"GoldenRod", 0xDA, 0xA5, 0x20},
    {"Gray", 0x80, 0x80, 0x80},
    {"Green", 0x00, 0x80, 0x00},
    {"GreenYellow", 0xAD, 0xFF, 0x2F},
    {"HoneyDew", 0xF0, 0xFF, 0xF0},
    {"HotPink", 0xFF, 0x69, 0xB4},
    {"IndianRed", 0xCD, 0x5C, 0x5C},
    {"Indigo", 0x4B, 0x00, 0x82},
    {"Ivory", 0xFF, 0xFF, 0xF0},
    {"Khaki", 0xF0, 0xE6, 0x8C},
    {"Lavender", 0xE6, 0xE6, 0xFA},
    {"LavenderBlush", 0xFF, 0xF0, 0xF5},
    {"LawnGreen", 0x7C, 0xFC, 0x00},
    {"LemonChiffon", 0xFF, 0xFA, 0xCD},
    {"LightBlue", 0xAD, 0xD8, 0xE6},
    {"LightCoral", 0xF0, 0x80, 0x80},
    {"LightCyan", 0xE0, 0xFF, 0xFF},
    {"LightGoldenRodYellow", 0xFA, 0xFA, 0xD2},
    {"LightGreen", 0x90, 0xEE, 0x90},
    {"LightGrey", 0xD3, 0xD3, 0xD3},
    {"LightPink", 0xFF, 0xB6, 0xC1},
    {"LightSalmon", 0xFF, 0xA0, 0x7A},
    {"LightSeaGreen", 0x20, 0xB2, 0xAA},
    {"LightSkyBlue", 0x87, 0xCE, 0xFA},
    {"LightSlateGray", 0x77, 0x88, 0x99},
    {"LightSteelBlue", 0xB0, 0xC4, 0xDE},
    {"LightYellow", 0xFF, 0xFF, 0xE0},
    {"Lime", 0x00, 0xFF, 0x00},
    {"LimeGreen", 0x32, 0xCD, 0x32},
    {"Linen", 0xFA, 0xF0, 0xE6},
    {"Magenta", 0xFF, 0x00, 0xFF},
    {"Maroon", 0x80, 0x00, 0x00},
    {"MediumAquaMarine", 0x66, 0xCD, 0xAA},
    {"MediumBlue", 0x00, 0x00, 0xCD},
    {"MediumOrchid", 0xBA, 0x55, 0xD3},
    {"MediumPurple", 0x93, 0x70, 0xD8},
    {"MediumSeaGreen", 0x3C, 0xB3, 0x71},
    {"MediumSlateBlue", 0x7B, 0x68, 0xEE},
    {"MediumSpringGreen", 0x00, 0xFA, 0x9A},
    {"MediumTurquoise", 0x48, 0xD1, 0xCC},
    {"MediumVioletRed", 0xC7, 0x15, 0x85},
    {"MidnightBlue", 0x19, 0x19, 0x70},
    {"MintCream", 0xF5, 0xFF, 0xFA},
    {"MistyRose", 0xFF, 0xE4, 0xE1},
    {"Moccasin", 0xFF, 0xE4, 0xB5},
    {"NavajoWhite", 0xFF, 0xDE, 0xAD},
    {"Navy", 0x00, 0x00, 0x80},
    {"OldLace", 0xFD, 0xF5, 0xE6},
    {"Olive", 0x80, 0x80, 0x00},
    {"OliveDrab", 0x6B, 0x8E, 0x23},
    {"Orange", 0xFF, 0xA5, 0x00},
    {"OrangeRed", 0xFF, 0x45, 0x00},
    {"Orchid", 0xDA, 0x70, 0xD6},
    {"PaleGoldenRod", 0xEE, 0xE8, 0xAA},
    {"PaleGreen", 0x98, 0xFB, 0x98},
    {"PaleTurquoise", 0xAF, 0xEE, 0xEE},
    {"PaleVioletRed", 0xD8, 0x70, 0x93},
    {"PapayaWhip", 0xFF, 0xEF, 0xD5},
    {"PeachPuff", 0xFF, 0xDA, 0xB9},
    {"Peru", 0xCD, 0x85, 0x3F},
    {"Pink", 0xFF, 0xC0, 0xCB},
    {"Plum", 0xDD, 0xA0, 0xDD},
    {"PowderBlue", 0xB0, 0xE0, 0xE6},
    {"Purple", 0x80, 0x00, 0x80},
    {"Red", 0xFF, 0x00, 0x00},
    {"RosyBrown", 0xBC, 0x8F, 0x8F},
    {"RoyalBlue", 0x41, 0x69, 0xE1},
    {"SaddleBrown", 0x8B, 0x45, 0x13},
    {"Salmon", 0xFA, 0x80, 0x72},
    {"SandyBrown", 0xF4, 0xA4, 0x60},
    {"SeaGreen", 0x2E, 0x8B, 0x57},
    {"SeaShell", 0xFF, 0xF5, 0xEE},
    {"Sienna", 0xA0, 0x52, 0x2D},
    {"Silver", 0xC0, 0xC0, 0xC0},
    {"SkyBlue", 0x87, 0xCE, 0xEB},
    {"SlateBlue", 0x6A, 0x5A, 0xCD},
    {"SlateGray", 0x70, 0x80, 0x90},
    {"Snow", 0xFF, 0xFA, 0xFA},
    {"SpringGreen", 0x00, 0xFF, 0x7F},
    {"SteelBlue", 0x46, 0x82, 0xB4},
    {"Tan", 0xD2, 0xB4, 0x8C},
    {"Teal", 0x00, 0x80, 0x80},
    {"Thistle", 0xD8, 0xBF, 0xD8},
    {"Tomato", 0xFF, 0x63, 0x47},
    {"Turquoise", 0x40, 0xE0, 0xD0},
    {"Violet", 0xEE, 0x82, 0xEE},
    {"Wheat", 0xF5, 0xDE, 0xB3},
    {"White", 0xFF, 0xFF, 0xFF},
    {"WhiteSmoke", 0xF5, 0xF5, 0xF5},
    {"Yellow", 0xFF, 0xFF, 0x00},
    {"YellowGreen", 0x9A, 0xCD, 0x32},
};

// Longest colour text considered; the rest is ignored.
constexpr size_t kMaxColorText = 127;
// Serves as the default alpha, as the scale for fractional alpha and as the upper limit for
// hexadecimal alpha.
constexpr uint8_t kOpaque = 255;

bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked the character with is_hex_digit, since other input gives a
// meaningless number. Setting bit 0x20 turns 'A'..'F' into 'a'..'f', so 'B' and 'b' both give 11.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// True for empty text as well, so callers that need digits must check the length themselves.
bool all_hex(std::string_view s)
{
    for (char c : s) {
        if (!is_hex_digit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

uint32_t random_seed()
{
    uint32_t seed = 0;
    // GRND_NONBLOCK makes the call fail rather than wait when the system's random pool is not
    // ready yet. A failed or short read falls through to the clock.
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
        return seed;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are multiplied by a large odd number so that a change of one second alters many
    // bits before the nanoseconds are mixed in. Only the low 32 bits are kept.
    return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec * 2654435761u);
}

const NamedColor *find_color(const char *name)
{
    // The search range is half open, lo included and hi excluded, and is empty when lo meets hi. A
    // new entry must be placed in strcasecmp order, or this search may miss it and others.
    size_t lo = 0, hi = std::size(kColors);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int order = strcasecmp(name, kColors[mid].name);
        if (order == 0)
            return &kColors[mid];
        if (order < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// RRGGBB or RRGGBBAA into rgba; false for any other form.
bool parse_hex_color(uint8_t *rgba, std::string_view hex)
{
    // The length check comes before the loop below, which reads digits in pairs and so needs an
    // even count.
    if ((hex.size() != 6 && hex.size() != 8) || !all_hex(hex))
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Two digits make one byte: "8F" gives 8 * 16 + 15 = 143.
        int byte = hex_value(static_cast<unsigned char>(hex[i])) * 16 +
                   hex_value(static_cast<unsigned char>(hex[i + 1]));
        // Six digits fill only R, G and B, and rgba[3] keeps the value the caller put there. Eight
        // digits replace it too.
        rgba[i / 2] = static_cast<uint8_t>(byte);
    }
    return true;
}

// "0xAA" or a decimal fraction in [0, 1]; false when the text is not wholly one of them.
bool parse_alpha(const char *text, uint8_t *alpha)
{
    // Hexadecimal must be told apart first, because "0x80" is a byte value here and not a
    // fraction.
    if (strncmp(text, "0x", 2) == 0) {
        std::string_view digits(text + 2);
        if (digits.empty() || !all_hex(digits))
            return false;
        unsigned value = 0;
        for (char c : digits) {
            value = value * 16 + hex_value(static_cast<unsigned char>(c));
            // Checked after each digit, so value cannot overflow however long the text is. Leading
            // zeros are harmless: "0x0080" is 128, while "0x100" reaches 256 and is refused.
            if (value > kOpaque)
                return false;
        }
        *alpha = static_cast<uint8_t>(value);
        return true;
    }
    char *end = nullptr;
    double v = strtod(text, &end);
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too. The scaled result is cut, not rounded: 0.5 * 255 = 127.5 is stored as 127.
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    *alpha = static_cast<uint8_t>(v * kOpaque);
    return true;
}

} // namespace

// Splits the text into a colour and an optional alpha, resolves the colour as random, hexadecimal
// or a name, then applies the alpha. rgba may be partly written when an error is returned.
int parse_color(uint8_t *rgba, const char *str, int slen, void *log_ctx)
{
    if (!rgba || !str)
        return -EINVAL;
    // With a length given, the text ends at slen or at a terminator, whichever comes first, so str
    // need not be terminated.
    std::string_view text(str, slen < 0 ? strlen(str) : strnlen(str, static_cast<size_t>(slen)));
    bool prefixed = false;
    if (text.starts_with('#')) {
        text.remove_prefix(1);
        prefixed = true;
    } else if (text.starts_with("0x")) {
        text.remove_prefix(2);
        prefixed = true;
    }
    char color[kMaxColorText + 1];
    // The text is copied because the string functions below need a terminator and the '@' is
    // overwritten. The limit leaves one byte of the buffer for that terminator.
    size_t len = std::min(text.size(), kMaxColorText);
    memcpy(color, text.data(), len);
    color[len] = '\0';
    char *alpha_text = strchr(color, '@');
    if (alpha_text)
        *alpha_text++ = '\0';

    // Set before the colour is resolved, since names and six-digit values do not touch alpha.
    rgba[3] = kOpaque;
    if (strcasecmp(color, "random") == 0 || strcasecmp(color, "bikeshed") == 0) {
        uint32_t seed = random_seed();
        // The seed is spread from its top byte down: 0x11223344 gives R 0x11, G 0x22, B 0x33 and A
        // 0x44. Alpha is therefore random too, unless a suffix replaces it below.
        for (int i = 0; i < 4; i++)
            rgba[i] = static_cast<uint8_t>(seed >> (24 - 8 * i));
    } else if (prefixed || all_hex(color)) {
        // Text made only of hex digits comes here without a prefix, as in "FF8000", and prefixed
        // text is never looked up as a name, so "#red" is an error. An empty colour, as in "@0.5",
        // also counts as all hex and fails on its length.
        if (!parse_hex_color(rgba, color)) {
            log_message(log_ctx, LOG_ERROR, "Invalid 0xRRGGBB[AA] color string: '%s'\n", color);
            return -EINVAL;
        }
    } else {
        const NamedColor *named = find_color(color);
        if (!named) {
            log_message(log_ctx, LOG_ERROR, "Cannot find color '%s'\n", color);
            return -EINVAL;
        }
        rgba[0] = named->r;
        rgba[1] = named->g;
        rgba[2] = named->b;
    }

    // Applied last, so a suffix wins over alpha digits: "#11223380@1" ends up with 255, not 0x80.
    // A bare "@" has no number after it and is refused.
    if (alpha_text && !parse_alpha(alpha_text, &rgba[3])) {
        // The message prints from the original text, because color now ends where the '@' was. The
        // explicit length is needed as that text may lack a terminator.
        log_message(log_ctx, LOG_ERROR, "Invalid alpha value specifier '%s' in '%.*s'\n",
                    alpha_text, static_cast<int>(len), text.data());
        return -EINVAL;
    }
    return 0;
}

const char *color_name_at(int index, uint8_t *rgb)
{
    // Null past the end lets a caller list the whole table by counting up from 0.
    if (index < 0 || static_cast<size_t>(index) >= std::size(kColors))
        return nullptr;
    const NamedColor &c = kColors[index];
    if (rgb) {
        rgb[0] = c.r;
        rgb[1] = c.g;
        rgb[2] = c.b;
    }
    // The name is a string literal in the table: it stays valid for the whole run and must not be
    // freed.
    return c.name;
}
