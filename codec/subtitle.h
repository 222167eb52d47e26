// Decoded subtitles: one event with its display times and its rectangles (bitmaps or text).
#pragma once

#include <cstdint>

enum SubtitleType : int {
    SUBTITLE_NONE = 0,
    SUBTITLE_BITMAP = 1,
    SUBTITLE_TEXT = 2, // plain text in `text`
    SUBTITLE_ASS = 3,  // one event line in `ass`
};

struct SubtitleRect {
    int x, y, w, h;
    int nb_colors;
    uint8_t *data[4]; // owned; bitmap and palette
    int linesize[4];
    int type; // SubtitleType
    char *text; // owned, UTF-8
    char *ass;  // owned, UTF-8
    int flags;
};

struct AVSubtitle {
    uint16_t format; // 0 graphics, 1 text
    uint32_t start_display_time; // ms after pts
    uint32_t end_display_time;
    unsigned num_rects;
    SubtitleRect **rects; // owned
    int64_t pts; // microseconds
};

// Frees the rectangles and resets the subtitle.
void subtitle_free(AVSubtitle *sub);
