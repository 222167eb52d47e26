// "-map": which input streams (or filtergraph outputs) an output takes, parsed into StreamMap
// records against the inputs opened so far.
#pragma once

#include <cstdint>

enum ViewSpecifierType {
    VIEW_SPECIFIER_TYPE_NONE = 0,
    // "vidx:N": the view at position N of the stream's view list
    VIEW_SPECIFIER_TYPE_IDX = 1,
    // "view:N": the view with identifier N
    VIEW_SPECIFIER_TYPE_ID = 2,
    // "vpos:left" / "vpos:right"
    VIEW_SPECIFIER_TYPE_POS = 3,
    // "view:all"
    VIEW_SPECIFIER_TYPE_ALL = 4,
};

inline constexpr unsigned VIEW_POS_LEFT = 1;
inline constexpr unsigned VIEW_POS_RIGHT = 2;

struct ViewSpecifier {
    ViewSpecifierType type;
    unsigned val;
};

struct StreamMap {
    // Set by a later negative map that matches this stream.
    int disabled;
    int file_index;
    int stream_index;
    // Stream group the specifier selected by index; -1 none.
    int group_index;
    ViewSpecifier vs;
    // Filtergraph output label for "[label]" maps; null otherwise.
    char *linklabel;
};

struct StreamMapList {
    StreamMap *maps;
    int nb_maps;
};

// Reads an optional view specifier at *text and advances past it; without one the type is
// NONE. Returns 0 or -EINVAL (with a message).
int parse_view_specifier(const char **text, ViewSpecifier *vs);

// Adds the maps of one "-map" argument to `list`, or disables earlier ones for a negative map.
// Returns 0 or an error (with a message).
int parse_stream_map(StreamMapList *list, const char *arg);

void stream_map_list_uninit(StreamMapList *list);
