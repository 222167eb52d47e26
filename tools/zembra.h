// The program's outermost control: start-up, the run, cleanup and the exit status.
#pragma once

#include "util/error.h"

inline constexpr const char *PROGRAM_NAME = "zembra";
inline constexpr const char *ZEMBRA_VERSION = "0.1.0";

// Returned by a decoder when its error rate limit is exceeded.
inline constexpr int ERR_ERROR_RATE_EXCEEDED = err_tag('E', 'R', 'E', 'D');

int zembra_main(int argc, char **argv);
