// Metadata of MP4/QuickTime files: the iTunes-style item list (udta/meta/ilst) both ways, the
// QuickTime text boxes of udta, and Nero chapters (chpl).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/mov/mov_box.h"

struct Dictionary;
struct FormatContext;

namespace zm::mov {

// The item code of a metadata key, or 0 when the key has no item.
uint32_t item_for_key(const char *key);
// The key of an item code, or null.
const char *key_for_item(uint32_t item);

// Reads a udta box body: ilst items, QuickTime text boxes and chpl chapters.
int read_udta(FormatContext *s, Reader r, Dictionary **metadata);
// A udta box with an ilst of the mapped keys of `metadata` and the context's chapters as chpl.
void write_udta(Writer &w, const FormatContext *s, const Dictionary *metadata);

} // namespace zm::mov
