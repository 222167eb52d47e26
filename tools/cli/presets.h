// Preset files: lines of key=value options for a codec ("-vpre", "-apre", "-spre") found in the
// data directories, or a file named directly ("-fpre").
#pragma once

#include <cstddef>
#include <cstdio>

#include "tools/cli/cmdutils.h"
#include "tools/cli/option_groups.h"

inline constexpr size_t PRESET_PATH_MAX = 1000;
inline constexpr int PRESET_MAX_DEPTH = 3;

// The first preset file that opens: `preset_name` itself when `is_path`, else
// "<base>/<name>.zmpreset" then "<base>/<codec>-<name>.zmpreset" for each base directory
// (ZEMBRA_DATADIR, $HOME/.zembra, the installed data directory). A path that does not fit
// `filename_size` is skipped. The opened path is left in `filename`.
FILE *find_preset_file(char *filename, size_t filename_size, const char *preset_name, int is_path,
                       const char *codec_name);

// What a preset needs from the per-file record it is applied to.
struct PresetContext {
    // Nesting depth of presets being read for this record.
    int *depth;
    // Routed options from the preset go into this group's sets.
    ParsedGroup *group;
    // The "codec" values given so far; the preset's media type picks the codec name.
    const SpecifierValueList *codec_names;
    const ToolOption *options;
};

// Applies preset `arg` for option `opt` (its first letter is the media type, 'f' a path) to
// `optctx`. Returns 0 or an error.
int read_preset(void *optctx, const PresetContext *pc, const char *opt, const char *arg);
