// Names of the colour properties, indexed by value.
#include "util/pixfmt/color_props.h"

#include <cerrno>
#include <cstring>
#include <span>

namespace {

// The value is stored beside the name because the numbering has gaps, so a table position can't
// stand in for it: the primaries go from 12 to 22 and then to 256.
struct NamedValue {
    int value;
    const char *name;
};

// Slots without a name are left out; lookups go by value.
constexpr NamedValue range_names[] = {{0, "unknown"}, {1, "tv"}, {2, "pc"}};

// "reserved" stands at both 0 and 3, and value_of takes the first hit, so that name reads back as
// 0. Keep the entries in this order.
constexpr NamedValue primaries_names[] = {
    {0, "reserved"},  {1, "bt709"},     {2, "unknown"},   {3, "reserved"}, {4, "bt470m"},
    {5, "bt470bg"},   {6, "smpte170m"}, {7, "smpte240m"}, {8, "film"},     {9, "bt2020"},
    {10, "smpte428"}, {11, "smpte431"}, {12, "smpte432"}, {22, "ebu3213"}, {256, "vgamut"},
};

constexpr NamedValue transfer_names[] = {
    {0, "reserved"},   {1, "bt709"},         {2, "unknown"},       {3, "reserved"},
    {4, "bt470m"},     {5, "bt470bg"},       {6, "smpte170m"},     {7, "smpte240m"},
    {8, "linear"},     {9, "log100"},        {10, "log316"},       {11, "iec61966-2-4"},
    {12, "bt1361e"},   {13, "iec61966-2-1"}, {14, "bt2020-10"},    {15, "bt2020-12"},
    {16, "smpte2084"}, {17, "smpte428"},     {18, "arib-std-b67"}, {256, "vlog"},
};

// Value 0 has a name of its own here, so "reserved" reads back as 3, unlike in the primaries and
// transfer tables.
constexpr NamedValue space_names[] = {
    {0, "gbr"},
    {1, "bt709"},
    {2, "unknown"},
    {3, "reserved"},
    {4, "fcc"},
    {5, "bt470bg"},
    {6, "smpte170m"},
    {7, "smpte240m"},
    {8, "ycgco"},
    {9, "bt2020nc"},
    {10, "bt2020c"},
    {11, "smpte2085"},
    {12, "chroma-derived-nc"},
    {13, "chroma-derived-c"},
    {14, "ictcp"},
    {15, "ipt-c2"},
    {16, "ycgco-re"},
    {17, "ycgco-ro"},
};

constexpr NamedValue location_names[] = {
    {0, "unspecified"}, {1, "left"},       {2, "center"}, {3, "topleft"},
    {4, "top"},         {5, "bottomleft"}, {6, "bottom"},
};

constexpr NamedValue alpha_mode_names[] = {
    {0, "unspecified"}, {1, "premultiplied"}, {2, "straight"}};

// Scans the whole table and returns null for a value it lacks, such as 13 among the primaries. The
// returned name is a string literal, so callers must not free it.
const char *name_of(std::span<const NamedValue> table, int value)
{
    for (const NamedValue &entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return nullptr;
}

// The comparison is exact and case-sensitive: "BT709" is not found. Since every table value is
// zero or more, a negative result can only mean failure.
int value_of(std::span<const NamedValue> table, const char *name)
{
    if (!name)
        return -EINVAL;
    for (const NamedValue &entry : table) {
        if (strcmp(entry.name, name) == 0)
            return entry.value;
    }
    return -EINVAL;
}

// Chroma sample positions in 1/256 of a luma sample.
constexpr int HALF = 128;
constexpr int FULL = 256;

} // namespace

const char *color_range_name(int range)
{
    return name_of(range_names, range);
}
int color_range_from_name(const char *name)
{
    return value_of(range_names, name);
}
const char *color_primaries_name(int primaries)
{
    return name_of(primaries_names, primaries);
}
// "unknown" gives 2 here and for transfer and space, but 0 for the range, so a result is only
// meaningful with its own property.
int color_primaries_from_name(const char *name)
{
    return value_of(primaries_names, name);
}
const char *color_transfer_name(int transfer)
{
    return name_of(transfer_names, transfer);
}
int color_transfer_from_name(const char *name)
{
    return value_of(transfer_names, name);
}
const char *color_space_name(int space)
{
    return name_of(space_names, space);
}
int color_space_from_name(const char *name)
{
    return value_of(space_names, name);
}
const char *chroma_location_name(int location)
{
    return name_of(location_names, location);
}
int chroma_location_from_name(const char *name)
{
    return value_of(location_names, name);
}
const char *alpha_mode_name(int mode)
{
    return name_of(alpha_mode_names, mode);
}
int alpha_mode_from_name(const char *name)
{
    return value_of(alpha_mode_names, name);
}

int chroma_location_enum_to_pos(int *xpos, int *ypos, int location)
{
    // The arithmetic below would yield a position for 0 or 7 as well, so such values must be
    // stopped here. The outputs are then left untouched.
    if (location <= CHROMA_LOC_UNSPECIFIED || location >= CHROMA_LOC_NB)
        return -EINVAL;
    // Odd locations sit on the left luma column, even ones between two columns.
    const int x = (location & 1) ? 0 : HALF;
    // Locations come in pairs by row: 1 and 2 give 128, 3 and 4 give 0, 5 and 6 give 256. Location
    // 3 is thus (0, 0) and location 6 is (128, 256).
    const int y = location <= CHROMA_LOC_CENTER ? HALF : location <= CHROMA_LOC_TOP ? 0 : FULL;
    if (xpos)
        *xpos = x;
    if (ypos)
        *ypos = y;
    return 0;
}

// Runs the forward mapping over each location, so the two directions can't drift apart. The six
// positions differ, so at most one matches: (128, 128) gives location 2, and (64, 0) gives
// CHROMA_LOC_UNSPECIFIED.
int chroma_location_pos_to_enum(int xpos, int ypos)
{
    for (int location = CHROMA_LOC_LEFT; location < CHROMA_LOC_NB; location++) {
        int x = 0, y = 0;
        chroma_location_enum_to_pos(&x, &y, location);
        if (x == xpos && y == ypos)
            return location;
    }
    return CHROMA_LOC_UNSPECIFIED;
}
