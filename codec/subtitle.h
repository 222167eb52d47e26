// Decoded subtitles: one event shown from start to end display time, made of rectangles of
// bitmap or text.
#pragma once

#include <cstdint>

enum SubtitleType : int {
    SUBTITLE_NONE = 0,
    SUBTITLE_BITMAP = 1,
    SUBTITLE_TEXT = 2, // plain text in `text`
    SUBTITLE_ASS = 3,  // an ASS dialogue line in `ass`
};

inline constexpr int SUBTITLE_FLAG_FORCED = 1;

struct SubtitleRect {
    int x, y, w, h; // bitmaps: position and size
    int nb_colors;  // bitmaps: palette entries in data[1]
    uint8_t *data[4];
    int linesize[4];
    int flags;
    int type; // SubtitleType
    char *text;
    char *ass;
};

struct Subtitle {
    uint16_t format;             // 0 bitmap, 1 text
    uint32_t start_display_time; // ms after pts
    uint32_t end_display_time;   // ms after pts
    unsigned num_rects;
    SubtitleRect **rects;
    int64_t pts; // microseconds
};
