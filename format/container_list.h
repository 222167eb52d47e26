// The built-in container lists in registry order, null-terminated.
#pragma once

#include "format/format.h"

const InputFormat *const *builtin_demuxer_list();
const OutputFormat *const *builtin_muxer_list();
