// The program's outermost control: start-up, the run, cleanup and the exit status.
#pragma once

#include "util/error.h"

inline constexpr const char *PROGRAM_NAME = "zembra";
inline constexpr const char *ZEMBRA_VERSION = "0.1.0";

// Returned by a decoder when its error rate limit is exceeded.
inline constexpr int ERR_ERROR_RATE_EXCEEDED = err_tag('E', 'R', 'E', 'D');

// An overwrite the user refused: nothing asked for was written, so the run ends with status 1
// (the low byte of this code) and without an error message.
inline constexpr int ERR_OVERWRITE_REFUSED = err_tag(0xFF, 'O', 'V', 'W');
static_assert((ERR_OVERWRITE_REFUSED & 0xFF) == 1);

int zembra_main(int argc, char **argv);
