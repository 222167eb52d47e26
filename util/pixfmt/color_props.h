// Colour properties carried by frames and codec contexts: value ranges, primaries, transfer
// characteristics, matrix coefficients, chroma sample location and alpha mode, with their names.
#pragma once

enum ColorRange : int {
    COLOR_RANGE_UNSPECIFIED = 0,
    COLOR_RANGE_TV = 1, // limited ("mpeg") range
    COLOR_RANGE_PC = 2, // full ("jpeg") range
    COLOR_RANGE_NB,
};

enum ColorPrimaries : int {
    COLOR_PRI_RESERVED0 = 0,
    COLOR_PRI_BT709 = 1,
    COLOR_PRI_UNSPECIFIED = 2,
    COLOR_PRI_RESERVED = 3,
    COLOR_PRI_BT470M = 4,
    COLOR_PRI_BT470BG = 5,
    COLOR_PRI_SMPTE170M = 6,
    COLOR_PRI_SMPTE240M = 7,
    COLOR_PRI_FILM = 8,
    COLOR_PRI_BT2020 = 9,
    COLOR_PRI_SMPTE428 = 10,
    COLOR_PRI_SMPTE431 = 11,
    COLOR_PRI_SMPTE432 = 12,
    COLOR_PRI_EBU3213 = 22,
    COLOR_PRI_NB,
    // Values outside the coded range, for camera gamuts.
    COLOR_PRI_V_GAMUT = 256,
};

enum ColorTransfer : int {
    COLOR_TRC_RESERVED0 = 0,
    COLOR_TRC_BT709 = 1,
    COLOR_TRC_UNSPECIFIED = 2,
    COLOR_TRC_RESERVED = 3,
    COLOR_TRC_BT470M = 4,  // gamma 2.2
    COLOR_TRC_BT470BG = 5, // gamma 2.8
    COLOR_TRC_SMPTE170M = 6,
    COLOR_TRC_SMPTE240M = 7,
    COLOR_TRC_LINEAR = 8,
    COLOR_TRC_LOG100 = 9,
    COLOR_TRC_LOG316 = 10,
    COLOR_TRC_IEC61966_2_4 = 11,
    COLOR_TRC_BT1361E = 12,
    COLOR_TRC_IEC61966_2_1 = 13, // sRGB
    COLOR_TRC_BT2020_10 = 14,
    COLOR_TRC_BT2020_12 = 15,
    COLOR_TRC_SMPTE2084 = 16, // PQ
    COLOR_TRC_SMPTE428 = 17,
    COLOR_TRC_ARIB_STD_B67 = 18, // HLG
    COLOR_TRC_NB,
    COLOR_TRC_V_LOG = 256,
};

enum ColorSpace : int {
    COLOR_SPACE_RGB = 0, // "gbr"
    COLOR_SPACE_BT709 = 1,
    COLOR_SPACE_UNSPECIFIED = 2,
    COLOR_SPACE_RESERVED = 3,
    COLOR_SPACE_FCC = 4,
    COLOR_SPACE_BT470BG = 5,
    COLOR_SPACE_SMPTE170M = 6,
    COLOR_SPACE_SMPTE240M = 7,
    COLOR_SPACE_YCGCO = 8,
    COLOR_SPACE_BT2020_NCL = 9,
    COLOR_SPACE_BT2020_CL = 10,
    COLOR_SPACE_SMPTE2085 = 11,
    COLOR_SPACE_CHROMA_DERIVED_NCL = 12,
    COLOR_SPACE_CHROMA_DERIVED_CL = 13,
    COLOR_SPACE_ICTCP = 14,
    COLOR_SPACE_IPT_C2 = 15,
    COLOR_SPACE_YCGCO_RE = 16,
    COLOR_SPACE_YCGCO_RO = 17,
    COLOR_SPACE_NB,
};

enum ChromaLocation : int {
    CHROMA_LOC_UNSPECIFIED = 0,
    CHROMA_LOC_LEFT = 1,
    CHROMA_LOC_CENTER = 2,
    CHROMA_LOC_TOPLEFT = 3,
    CHROMA_LOC_TOP = 4,
    CHROMA_LOC_BOTTOMLEFT = 5,
    CHROMA_LOC_BOTTOM = 6,
    CHROMA_LOC_NB,
};

enum AlphaMode : int {
    ALPHA_MODE_UNSPECIFIED = 0,
    ALPHA_MODE_PREMULTIPLIED = 1,
    ALPHA_MODE_STRAIGHT = 2,
    ALPHA_MODE_NB,
};

// Value -> name: null when out of range or an unnamed slot.
// Name -> value: the first value with that name, or -EINVAL.
const char *color_range_name(int range);
int color_range_from_name(const char *name);
const char *color_primaries_name(int primaries);
int color_primaries_from_name(const char *name);
const char *color_transfer_name(int transfer);
int color_transfer_from_name(const char *name);
const char *color_space_name(int space);
int color_space_from_name(const char *name);
const char *chroma_location_name(int location);
int chroma_location_from_name(const char *name);
const char *alpha_mode_name(int mode);
int alpha_mode_from_name(const char *name);

// Position of chroma location 1..6 in 1/256 of a luma sample from the top-left luma sample;
// -EINVAL for other locations.
int chroma_location_enum_to_pos(int *xpos, int *ypos, int location);
// The first location with exactly that position, else CHROMA_LOC_UNSPECIFIED.
int chroma_location_pos_to_enum(int xpos, int ypos);
