// The demuxer and muxer lists: built-in formats first, then the device library's lists, with
// lookups by name and the guess of an output format from a name, a file name or a MIME type.
#pragma once

#include "format/format.h"

// List order from *iterator (start at null); null at the end.
const InputFormat *demuxer_iterate(void **iterator);
const OutputFormat *muxer_iterate(void **iterator);
// Installs the device lists (null-terminated, or null), returned after the built-in formats.
void register_device_lists(const OutputFormat *const *output_devices,
                           const InputFormat *const *input_devices);

// The first demuxer whose name list contains `short_name`, or null.
const InputFormat *find_demuxer(const char *short_name);
// 1 when the text after the last '.' of `filename` is in the comma-separated `extensions`.
int match_extension(const char *filename, const char *extensions);
// 1 when `filename` holds a frame-number pattern ("%d", "%03d", ...).
int filename_number_test(const char *filename);
// The image codec an image sequence of this file name holds, by its extension (0 = none).
int image_codec_from_filename(const char *filename);

const OutputFormat *guess_muxer(const char *short_name, const char *filename,
                                const char *mime_type);
// The codec id a muxer uses for a media type when the user names none (0 = none).
int guess_muxer_codec(const OutputFormat *fmt, const char *short_name, const char *filename,
                      const char *mime_type, int type);

namespace zm::detail {
// Tests replace the built-in lists with their own (null-terminated; null restores them).
void format_lists_override(const InputFormat *const *demuxers, const OutputFormat *const *muxers);
} // namespace zm::detail
