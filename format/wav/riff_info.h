// RIFF LIST/INFO metadata: the four-character INFO ids and the metadata keys they stand for,
// reading a LIST chunk into a dictionary and writing a dictionary as one LIST/INFO chunk.
#pragma once

#include <cstdint>

struct IOContext;
struct Dictionary;

// Longest INFO value read or written; longer ones are skipped with a warning.
inline constexpr int64_t RIFF_INFO_MAX_VALUE = 1 << 20;

// The metadata key of an INFO id ("INAM" -> "title"), or null when the id has no common name.
const char *riff_info_key(const char id[4]);

// The INFO id a metadata key is written under (case-insensitive; "title" -> "INAM", and a key
// that is itself an INFO id such as "IPRT" as it stands), or null when INFO cannot carry it.
const char *riff_info_id(const char *key, char id[5]);

// Reads the body of a LIST chunk of `size` bytes, its list type first. An INFO list adds its
// entries to `metadata` (unknown ids under their id); lists of other types are skipped. Entries
// are bounded by the list; one that runs past it ends the list with a warning. Leaves the
// position at the end of the body (the caller skips the chunk's pad byte). 0, or an I/O error.
int riff_read_list(IOContext *pb, int64_t size, Dictionary **metadata, void *log_ctx);

// Writes the entries of `metadata` INFO can carry as one LIST/INFO chunk: values NUL-terminated,
// each entry padded to an even size; the first entry of an id wins. Writes nothing when no entry
// maps. The bytes written (even).
int64_t riff_write_info(IOContext *pb, const Dictionary *metadata, void *log_ctx);
