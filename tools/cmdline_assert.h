// Table inconsistencies and impossible states of the command-line code are programming errors:
// they stop the program with the system's assertion message.
#pragma once

#include <cstdlib>

#include "util/log.h"

#define CMDLINE_ASSERT_TEXT(cond, text)                                                            \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            log_message(nullptr, LOG_PANIC, "Assertion %s failed at %s:%d\n", text, __FILE__,      \
                        __LINE__);                                                                 \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

#define CMDLINE_ASSERT(cond) CMDLINE_ASSERT_TEXT(cond, #cond)
